// The FX chain window's pane in the real frame, headless: a track of three of the plug-in
// host's test effects opens docked with a tab each and the first effect's page; the frame's
// show command with its close flag takes the pane down; a track without effects (whose chooser
// is cancelled) opens no pane; a bus target follows its bus.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/fxchain/chooser.h"
#include "app/fxchain/fxchainwnd.h"
#include "app/fxchain/fxtarget.h"
#include "app/fxchain/plugintree.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/trackfx.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/chrome/dock.h"
#include "app/shell/statusbar.h"
#include "app/shell/tests/mainviewrig.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/explorer/explorer.h"
#include "platform/commctrl_views.h"
#include "kernel/plugins/tests/fxtest.h"
#include "platform/dialog.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

using mainviewtest::MainView;

TEST_F(MainView, FxChainPaneOpensDockedOnATracksChain) {
    const CLSID gain = TestFx_ClassId(kFxGain), dc = TestFx_ClassId(kFxDc);
    TestFx_Register(kFxGain, "gain");
    TestFx_ListAsEffect(gain, "gain");
    TestFx_Register(kFxDc, "dc");
    TestFx_ListAsEffect(dc, "dc");
    // The program's list names the tabs.
    for (const auto& [clsid, name] : {std::pair{gain, "Gain"}, std::pair{dc, "DC Offset"}}) {
        tKWPLUGIN_LIST_NODE* node = KwPlugIn_NewNode(clsid, KWPLUGIN_F_VALID, 0, name);
        node->type = KWPLUGIN_TYPE_AUDIOFX;
        node->next = PlugInList_Get();
        PlugInList_Set(node);
    }
    // Without effects: the chooser, cancelled, and no pane.
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        HWND chooser = GetActiveWindow();
        char title[64] = "";
        if (chooser) GetWindowTextA(chooser, title, sizeof title);
        if (std::strncmp(title, "Plug-In Chooser", 15) != 0) return;
        KillTimer(nullptr, id);
        PostMessageA(chooser, WM_COMMAND, IDCANCEL, 0);
    });
    FxChain_ShowForObject(nullptr, tracks[0], nullptr, nullptr, FALSE, TRUE);
    EXPECT_EQ(Frame_FindPane(kFxChainPaneId), nullptr);
    EXPECT_EQ(FxChain_GetWindow(), nullptr);

    ASSERT_EQ(Track_AddFxByClsid(p, tracks[0], gain), S_OK);
    ASSERT_EQ(Track_AddFxByClsid(p, tracks[0], dc), S_OK);
    ASSERT_EQ(Track_AddFxByClsid(p, tracks[0], gain), S_OK);
    FxChain_SetRememberedPosition(kFxKindTrack, 0);
    const POINT anchor{40, 60};
    FxChain_ShowForObject(nullptr, tracks[0], &anchor, nullptr, FALSE, TRUE);
    PaneRecord* pane = Frame_FindPane(kFxChainPaneId);
    ASSERT_NE(pane, nullptr);
    // Docked or floating as the stored layout says; docked here for the picture.
    if ((pane->flags & kPaneKindMask) != kPaneDocked) Dock_ChangeDockState(pane, kPaneFloating ^ kPaneDocked, nullptr, FALSE);
    ASSERT_EQ(pane->flags & kPaneKindMask, kPaneDocked);
    Dock_ActivatePane(pane);
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind, kFxKindTrack);
    EXPECT_EQ(Track_GetFxCount(tracks[0]), 3);
    EXPECT_EQ(w->tabCount, 3);
    EXPECT_EQ(w->current, 0);
    EXPECT_STREQ(w->caption, "T0");
    char text[64] = {};
    EXPECT_EQ(GetParent(w->content), pane->window);
    EXPECT_EQ(SendMessageA(w->tabs, KWTCM_GETITEMCOUNT, 0, 0), 3);
    SendMessageA(w->tabs, KWTCM_GETITEMTEXT, 1, reinterpret_cast<LPARAM>(text));
    EXPECT_STREQ(text, "DC Offset");
    kwtest::PumpMessages();
    UpdateWindow(frame_);
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("fxchain") + "/fxchain_docked.png"));

    // The dc effect has no page: its tab shows the first effect's page.
    SendMessageA(w->content, WM_COMMAND, MAKEWPARAM(kFxPlugInTabsId, 1), LPARAM(w->tabs));
    EXPECT_EQ(w->current, 0);

    EXPECT_EQ(FxChain_ShowWindow(frame_, TRUE), 0);
    EXPECT_EQ(Frame_FindPane(kFxChainPaneId), nullptr);
    EXPECT_EQ(FxChain_GetWindow(), nullptr);
}

// Opened with no target (View > Plug-In Chain) while the track view has the focus, the window
// shows the focus track's chain.
TEST_F(MainView, TheChainWindowWithoutATargetTakesTheFocusTrack) {
    const CLSID gain = TestFx_ClassId(kFxGain);
    TestFx_Register(kFxGain, "gain");
    TestFx_ListAsEffect(gain, "gain");
    ASSERT_EQ(Track_AddFxByClsid(p, tracks[1], gain), S_OK);
    TrackList_SelectTrack(view, 1, 0, TRUE);
    ASSERT_EQ(TrackView_GetFocusTrack(view), 1);
    SetFocus(hwnd);
    ASSERT_TRUE(GetFocus() == hwnd || IsChild(hwnd, GetFocus()));
    EXPECT_EQ(FxChain_ShowWindow(frame_, FALSE), 1);
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind, kFxKindTrack);
    EXPECT_EQ(w->track, tracks[1]);
    EXPECT_STREQ(w->caption, "T1");
    EXPECT_EQ(FxChain_ShowWindow(frame_, TRUE), 0);
}

}  // namespace

namespace {

// A bus target finds its bus again by kind and number: gone with the bus, valid again once a
// bus of that kind and number with effects exists; its version is its own.
TEST_F(MainView, ABusTargetLivesWhileABusOfItsKindAndNumberExists) {
    const CLSID gain = TestFx_ClassId(kFxGain);
    TestFx_Register(kFxGain, "gain");
    TestFx_ListAsEffect(gain, "gain");
    const auto addFxBus = [&] {
        IKWGraphBuilder* graph = nullptr;
        ASSERT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
        ASSERT_EQ(graph->AddFilter(gain, u"Gain", nullptr), S_OK);
        ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_FX, graph, nullptr, FALSE), S_OK);
        graph->Release();
    };
    addFxBus();
    IKWMixerIn* bus = ProjMixer_GetFxBus(p, 0);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(FxTarget_BusFxCount(bus), 1);
    FxChainTarget* target = FxTarget_ForBus(p, bus);
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->IsValid());
    DWORD version = 7;
    EXPECT_EQ(target->GetVersion(&version), S_OK);
    EXPECT_EQ(version, 0u);
    target->BumpVersion();
    target->GetVersion(&version);
    EXPECT_EQ(version, 1u);

    ASSERT_EQ(ProjMixer_RemoveBus(p, bus->GetNumber(), KWBUS_FX, FALSE), S_OK);
    EXPECT_FALSE(target->IsValid());
    BOOL muted = FALSE;
    EXPECT_EQ(target->IsFxMuted(&muted), E_UNEXPECTED);
    addFxBus();  // the same kind and number again
    EXPECT_TRUE(target->IsValid());
    target->Release();
}

// A new assignable FX bus made of what is chosen in the chooser (Add, then OK) opens in the
// window; removing its last plug-in removes the bus, and one undo brings bus and chain back.
TEST_F(MainView, ANewAssignableFxBusGoesWithItsLastPlugInAndComesBackWithUndo) {
    const CLSID gain = TestFx_ClassId(kFxGain);
    TestFx_Register(kFxGain, "gain");
    TestFx_ListAsEffect(gain, "gain");
    tKWPLUGIN_LIST_NODE* node = KwPlugIn_NewNode(gain, KWPLUGIN_F_VALID, 0, "Gain");
    node->type = KWPLUGIN_TYPE_AUDIOFX;
    node->next = PlugInList_Get();
    PlugInList_Set(node);
    static PlugInTreeNode entry{};
    entry.info.classId = gain;
    std::snprintf(entry.info.name, sizeof entry.info.name, "Gain");
    static std::string shot;
    shot = kwtest::ScreenshotDir("fxchain") + "/chooser_newfxbus.png";
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        HWND dialog = GetActiveWindow();
        auto* c = dialog ? PlugInChooser_FromWindow(dialog) : nullptr;
        char title[64] = "";
        if (dialog) GetWindowTextA(dialog, title, sizeof title);
        if (!c || std::strncmp(title, "Plug-In Chooser", 15) != 0) return;
        KillTimer(nullptr, id);
        PlugInChooser_Add(c, {&entry}, FALSE);
        PlugInChooser_Add(c, {&entry}, FALSE);
        kwtest::PumpMessages();
        UpdateWindow(dialog);
        kwtest::SaveWindowPng(dialog, shot);
        PostMessageA(dialog, WM_COMMAND, 214, 0);  // OK
    });
    ASSERT_EQ(FxChain_InsertAssignableFx(), S_OK);
    ASSERT_EQ(ProjMixer_GetNumFxBuses(p), 1);
    FxChainWindow* w = FxChain_GetWindow();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind, kFxKindFxBus);
    EXPECT_EQ(w->tabCount, 2);
    ASSERT_EQ(FxChain_RemovePlugIn(w, 1), S_OK);
    Undo_Reset(Project_GetUndoStore(p));
    ASSERT_EQ(FxChain_RemovePlugIn(w, 0), S_OK);
    EXPECT_EQ(ProjMixer_GetNumFxBuses(p), 0);
    EXPECT_EQ(w->kind, kFxKindNone);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_EQ(ProjMixer_GetNumFxBuses(p), 1);
    EXPECT_EQ(FxTarget_BusFxCount(ProjMixer_GetFxBus(p, 0)), 1);
    FxChain_ShowWindow(frame_, TRUE);
}

}  // namespace

namespace {

// A bus's chain opens the chooser with the bus as its target, so the bus's FX envelopes
// follow the chain's edits (a track's chain has its track; a new assignable FX none).
TEST_F(MainView, TheChooserOfABusChainHasTheBusAsItsTarget) {
    const CLSID gain = TestFx_ClassId(kFxGain);
    TestFx_Register(kFxGain, "gain");
    TestFx_ListAsEffect(gain, "gain");
    IKWGraphBuilder* graph = nullptr;
    ASSERT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
    ASSERT_EQ(graph->AddFilter(gain, u"Gain", nullptr), S_OK);
    ASSERT_EQ(ProjMixer_AddBus(p, KWBUS_FX, graph, nullptr, FALSE), S_OK);
    graph->Release();
    IKWMixerIn* bus = ProjMixer_GetFxBus(p, 0);
    ASSERT_NE(bus, nullptr);

    static void* seenTarget;
    static BOOL seenIsTrack;
    static int runs;
    static bool inPane;
    static std::vector<std::string> statusTexts;
    statusTexts.clear();
    inPane = false;
    seenTarget = nullptr;
    seenIsTrack = TRUE;
    runs = 0;
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        HWND dialog = GetActiveWindow();
        char title[64] = "";
        if (dialog) GetWindowTextA(dialog, title, sizeof title);
        if (std::strncmp(title, "Plug-In Chooser", 15) != 0) return;
        KillTimer(nullptr, id);
        if (auto* c = PlugInChooser_FromWindow(dialog)) {
            seenTarget = c->target;
            // The chooser's controls sit in one inner window of the pane's dialog.
            inPane = c->dialog == dialog && c->window && GetParent(c->window) == dialog;
            seenIsTrack = c->targetIsTrack;
            ++runs;
            // The explorer menu's items say what they do in the frame's status bar.
            HMENU menu = PlugInChooser_BuildExplorerMenu(c, nullptr);
            for (UINT id : {kChooserCmdDelete, kChooserCmdRename, kChooserCmdRefreshTree, kChooserCmdNewFolder}) {
                SendMessageA(c->window, WM_MENUSELECT, MAKEWPARAM(id, MF_STRING), reinterpret_cast<LPARAM>(menu));
                statusTexts.emplace_back(StatusBar_GetText());
            }
            DestroyMenu(menu);
            // Pictured over the frame: a plug-in dragged to the chain's end, the status text below.
            PlugInTreeNode* all = c->tree ? PlugInTree_FindByClassId(c->tree, PIN_CLSID_ALL) : nullptr;
            if (all && !all->children.empty() && c->chainBox) {
                RECT box{};
                GetWindowRect(c->chainBox, &box);
                PlugInChooser_BeginDrag(c, {all->children.front()});
                PlugInChooser_DragOver(c, POINT{box.right - 4, box.top + 4});
                UpdateWindow(dialog);
                UpdateWindow(GetWindow(dialog, GW_OWNER));
                kwtest::SaveScreenPng(kwtest::ScreenshotDir("fxchainwnd") + "/chooser_status.png");
                PlugInChooser_CancelDrag(c);
            }
        }
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    FxChain_ShowForBus(bus, nullptr, TRUE, TRUE);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(seenTarget, static_cast<void*>(bus));
    EXPECT_FALSE(seenIsTrack);
    EXPECT_TRUE(inPane);
    ASSERT_EQ(statusTexts.size(), 4u);
    for (const std::string& text : statusTexts) {
        EXPECT_FALSE(text.empty());
        EXPECT_LE(text.size(), 80u) << text;
    }
    EXPECT_EQ(statusTexts[0], "Deletes the selected folder or chain package.");
    FxChain_ShowWindow(frame_, TRUE);
}

}  // namespace

namespace {

// The chooser opened on a track browses the plug-in folders in the kernel's explorer window: a
// plug-in dragged from the explorer's list onto the chain bar joins the chain, and a user folder
// renamed in the explorer's tree is renamed in the plug-in tree.
TEST_F(MainView, TheChooserBrowsesThePlugInFoldersInTheExplorer) {
    const CLSID gain = TestFx_ClassId(kFxGain);
    TestFx_Register(kFxGain, "gain");
    TestFx_ListAsEffect(gain, "gain");
    tKWPLUGIN_LIST_NODE* listed = KwPlugIn_NewNode(gain, KWPLUGIN_F_VALID, 0, "Gain");
    listed->type = KWPLUGIN_TYPE_AUDIOFX;
    listed->next = PlugInList_Get();
    PlugInList_Set(listed);
    static std::string explorerClass, shownFolder, renamed;
    static std::vector<int> toolbarImages;
    toolbarImages.clear();
    static size_t chainBefore, chainAfter;
    static int runs;
    explorerClass.clear();
    shownFolder.clear();
    renamed.clear();
    chainBefore = chainAfter = 0;
    runs = 0;
    SetTimer(nullptr, 0, 10, [](HWND, UINT, UINT_PTR id, DWORD) {
        HWND dialog = GetActiveWindow();
        char title[64] = "";
        if (dialog) GetWindowTextA(dialog, title, sizeof title);
        if (std::strncmp(title, "Plug-In Chooser", 15) != 0) return;
        KillTimer(nullptr, id);
        PlugInChooser* c = PlugInChooser_FromWindow(dialog);
        if (c && c->explorer) {
            ++runs;
            char cls[64] = "";
            GetClassNameA(c->explorer, cls, sizeof cls);
            explorerClass = cls;
            ExplorerViewState v{};
            SendMessageA(c->explorer, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&v));
            shownFolder = v.folder;
            kwtest::PumpMessages();
            UpdateWindow(dialog);
            kwtest::SaveWindowPng(dialog, kwtest::ScreenshotDir("fxchainwnd") + "/chooser_explorer.png");
            // The explorer's toolbar draws the skin's explorer glyphs: ten in each of the three lists.
            if (HWND toolbar = GetDlgItem(c->explorer, EXPPART_TOOLBAR)) {
                for (UINT get : {UINT(TB_GETIMAGELIST), UINT(TB_GETHOTIMAGELIST), UINT(TB_GETDISABLEDIMAGELIST)}) {
                    auto* images = reinterpret_cast<HIMAGELIST>(SendMessageA(toolbar, get, 0, 0));
                    toolbarImages.push_back(images ? ImageList_GetImageCount(images) : 0);
                }
                kwtest::SaveWindowPng(toolbar, kwtest::ScreenshotDir("fxchainwnd") + "/chooser_explorer_toolbar.png");
            }

            // The gain entry selected in the list and dragged onto the chain bar.
            PlugInTreeNode* all = PlugInTree_FindByClassId(c->tree, PIN_CLSID_ALL);
            PlugInTreeNode* entry = all ? PlugInTree_FindByClassId(all, TestFx_ClassId(kFxGain)) : nullptr;
            HWND list = GetDlgItem(c->explorer, EXPPART_LIST);

            if (entry && list && PlugInChooser_SelectEntry(c, entry)) {
                chainBefore = c->chain.entries.size();
                NMLISTVIEW begin{};
                begin.hdr.hwndFrom = list;
                begin.hdr.idFrom = EXPPART_LIST;
                begin.hdr.code = LVN_BEGINDRAG;
                begin.iItem = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
                SendMessageA(c->explorer, WM_NOTIFY, EXPPART_LIST, reinterpret_cast<LPARAM>(&begin));
                RECT bar{};
                GetWindowRect(c->chainBox, &bar);
                POINT at{bar.right - 4, (bar.top + bar.bottom) / 2};
                ScreenToClient(c->window, &at);
                SendMessageA(c->window, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(at.x, at.y));
                SendMessageA(c->window, WM_LBUTTONUP, 0, MAKELPARAM(at.x, at.y));
                chainAfter = c->chain.entries.size();
            }

            // A user folder, named in the explorer's tree.
            PlugInTreeNode* folder = all ? PlugInTree_NewFolder(all) : nullptr;
            HWND tree = GetDlgItem(c->explorer, EXPPART_TREE);
            if (folder && tree) {
                SendMessageA(c->explorer, WM_EXPLORER_FILE_CHANGED, 0, 0);
                PlugInChooser_SelectEntry(c, folder);
                auto* item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
                HWND edit = reinterpret_cast<HWND>(SendMessageA(tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(item)));
                if (edit) {
                    SetWindowTextA(edit, "Strings");
                    SendMessageA(tree, TVM_ENDEDITLABELNOW, FALSE, 0);
                }
                renamed = folder->info.name;
                PlugInTree_DeleteItem(c->tree, folder);
                SendMessageA(c->explorer, WM_EXPLORER_FILE_CHANGED, 0, 0);
            }
        }
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
    });
    FxChain_ShowForObject(nullptr, tracks[0], nullptr, nullptr, FALSE, TRUE);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(explorerClass, kExplorerClassName);
    EXPECT_EQ(shownFolder.rfind("Audio FX", 0), 0u) << shownFolder;
    EXPECT_EQ(chainAfter, chainBefore + 1);
    EXPECT_EQ(renamed, "Strings");
    EXPECT_EQ(toolbarImages, std::vector<int>({10, 10, 10}));
    FxChain_ShowWindow(frame_, TRUE);
}

}  // namespace
