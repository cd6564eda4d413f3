// The media explorer pane from the program's start-up: View > Explorer shows the kernel explorer
// over a folder that a private mount table names as a fixed volume; the filter of media files;
// opening a file adds a track; the item menu's states; the view state, favourites and patterns
// kept across a restart; and the project's media kept consistent when files it uses are renamed
// or deleted from the explorer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/output/mediapreview.h"
#include "app/output/transportui.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/bgops.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/document/projsave.h"
#include "app/record/recorddlg.h"
#include "app/shell/explorerpane.h"
#include "app/shell/renderas.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/media/chunks/summary.h"
#include "platform/mmvirtual.h"
#include "testing/tools.h"
#include "app/shell/openlist.h"
#include "app/shell/tests/shellrig.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/launcher.h"
#include "kernel/foundation/metric.h"
#include "platform/commctrl_views.h"
#include "platform/dialog.h"
#include "platform/spacefault.h"

namespace fs = std::filesystem;
using shelltest::PumpUntil;

namespace {

std::string MakeWav(const std::string& path, const char* seconds) {
    const std::string cmd = "sox -n -r 44100 -c 1 -b 16 '" + path + "' synth " + seconds + " sine 440 >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0 ? path : std::string();
}

class ExplorerPane : public shelltest::RunningShell {
protected:
    void SetUp() override {
        t_ = fs::canonical(kwtest::MakeTempDir("explorerpane")).string() + "/T";
        fs::create_directories(t_ + "/Loops/Sub");
        fs::create_directories(t_ + "/Loop2");
        std::ofstream(t_ + "/a.wav", std::ios::binary) << std::string(10, 'a');
        std::ofstream(t_ + "/B.wav", std::ios::binary) << std::string(2000, 'B');
        std::ofstream(t_ + "/.hidden.wav") << "h";
        std::ofstream(t_ + "/notes.txt") << "notes";
        haveSox_ = !MakeWav(t_ + "/loop.wav", "2").empty();
        const std::string table = t_ + "/../mountinfo";
        std::ofstream(table) << "22 1 8:1 / /nonexistent-root rw - ext4 /dev/nosuchdisk0 rw\n"
                             << "40 22 8:2 / " << t_ << " rw - ext4 /dev/nosuchdisk1 rw\n";
        fs::create_directories(t_ + "/../ids");
        PlatformFiles_SetMountTable(table.c_str(), (t_ + "/../ids").c_str());
        shelltest::RunningShell::SetUp();
    }
    void TearDown() override {
        shelltest::RunningShell::TearDown();
        PlatformFiles_SetMountTable(nullptr, nullptr);
    }
    // View > Explorer (the stored layout may have opened it at start-up already).
    HWND OpenPane() {
        if (!MediaExplorer_Window()) Command(40411, 1);
        PumpUntil([] { return MediaExplorer_Window() != nullptr; });
        return MediaExplorer_Window();
    }
    // Shows a folder (or selects a file) by its tree path.
    void Select(HWND explorer, const std::string& treePath) {
        // The start-up navigation first: it would otherwise show its folder over ours.
        PumpUntil([&] { return SendMessageA(GetDlgItem(explorer, EXPPART_LIST), LVM_GETITEMCOUNT, 0, 0) > 0; });
        tKWLIST* paths = nullptr;
        KwList_CreateExZ(&paths, sizeof(void*), 4, 4, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
        KwList_AllocAndInsertItem(paths, treePath.c_str(), treePath.size() + 1, -1, nullptr);
        SendMessageA(explorer, WM_EXPLORER_SELECT_FILES, 0, reinterpret_cast<LPARAM>(paths));
        KwList_Destroy(paths);
        kwtest::PumpMessages();
    }
    static std::vector<std::string> ListNames(HWND explorer) {
        HWND list = GetDlgItem(explorer, EXPPART_LIST);
        std::vector<std::string> names;
        const int n = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[260] = {};
            LVITEMA it{};
            it.iSubItem = 0;
            it.pszText = text;
            it.cchTextMax = sizeof text;
            SendMessageA(list, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(&it));
            names.emplace_back(text);
        }
        return names;
    }
    static ExpFileRecord Record(const std::string& path) {
        ExpFileRecord r{};
        std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
        return r;
    }
    tKWTRACK* AddTrack(const std::string& path) {
        tKWPROJECT* p = Project_GetCurrent();
        const LONG before = Project_GetTrackCount(p);
        EXPECT_EQ(OpenList_OpenFile(path.c_str()), S_OK);
        PumpUntil([&] { return Project_GetTrackCount(p) > before; });
        return Project_GetTrackCount(p) > before ? Project_GetTrack(p, before) : nullptr;
    }

    std::string t_;
    bool haveSox_ = false;
};

const char* const kTreeT = "Desktop\\My Computer\\T";

TEST_F(ExplorerPane, ViewExplorerShowsTheVolumeAndOpensFilesIntoTheProject) {
    // View > Explorer closes an open pane and opens it again.
    if (MediaExplorer_Window()) Command(40411);
    ASSERT_EQ(MediaExplorer_Window(), nullptr);
    Command(40411);
    HWND explorer = MediaExplorer_Window();
    ASSERT_NE(explorer, nullptr);
    ASSERT_NE(Frame_FindPane(kExplorerPaneId), nullptr);
    Select(explorer, kTreeT);
    // Media only: folders, then names case-blind; no text file, no hidden file.
    const std::vector<std::string> expected =
        haveSox_ ? std::vector<std::string>{"Loop2", "Loops", "a.wav", "B.wav", "loop.wav"}
                 : std::vector<std::string>{"Loop2", "Loops", "a.wav", "B.wav"};
    EXPECT_EQ(ListNames(explorer), expected);
    SendMessageA(explorer, WM_COMMAND, EXPCMD_DETAILS, 0);
    kwtest::PumpMessages();
    ASSERT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("explorerpane") + "/explorer_on_t.png"));
    // All files shows the text file too.
    SendMessageA(explorer, WM_COMMAND, EXPCMD_KNOWNTYPES, 0);
    kwtest::PumpMessages();
    EXPECT_NE(std::find(ListNames(explorer).begin(), ListNames(explorer).end(), "notes.txt"), ListNames(explorer).end());
    SendMessageA(explorer, WM_COMMAND, EXPCMD_KNOWNTYPES, 0);

    if (!haveSox_) GTEST_SKIP() << "sox is not installed";
    // Enter on loop.wav adds a track that plays it.
    tKWPROJECT* p = Project_GetCurrent();
    const LONG before = Project_GetTrackCount(p);
    Select(explorer, std::string(kTreeT) + "\\loop.wav");
    HWND list = GetDlgItem(explorer, EXPPART_LIST);
    SetFocus(list);
    SendMessageA(list, WM_KEYDOWN, VK_RETURN, 0);
    ASSERT_TRUE(PumpUntil([&] { return Project_GetTrackCount(p) > before; }));
    EXPECT_EQ(std::string(Project_GetTrack(p, before)->media->fileName), t_ + "/loop.wav");
    // A second View > Explorer closes the pane.
    Command(40411);
    kwtest::PumpMessages();
    EXPECT_EQ(MediaExplorer_Window(), nullptr);
}

TEST_F(ExplorerPane, FilterShowsMediaAndShortcutsToMediaOrFolders) {
    ASSERT_NE(OpenPane(), nullptr);
    const struct {
        const char* name;
        LONG shown;
    } cases[] = {{"loop.wav", 1}, {"LOOP.WAV", 1}, {"notes.txt", 0}, {"song.trd", 1}, {"loop.wav.lnk", 1},
                 {"folder.lnk", 1}, {"doc.txt.lnk", 0},  {"beat.mid", 1}, {"noext", 0}};
    for (const auto& c : cases) EXPECT_EQ(MediaExplorer_FilterFile(nullptr, 0, 1, c.name), c.shown) << c.name;
    EXPECT_EQ(MediaExplorer_FilterFile(nullptr, 0, 0, "notes.txt"), 1);  // all files
}

TEST_F(ExplorerPane, AFolderOfShortcutsShowsThoseToMediaAndFolders) {
    fs::create_directories(t_ + "/Links");
    fs::create_symlink(t_ + "/a.wav", t_ + "/Links/loop.wav.lnk");
    fs::create_directory_symlink(t_ + "/Loops", t_ + "/Links/folder.lnk");
    fs::create_symlink(t_ + "/notes.txt", t_ + "/Links/doc.txt.lnk");
    HWND explorer = OpenPane();
    ASSERT_NE(explorer, nullptr);
    Select(explorer, std::string(kTreeT) + "\\Links");
    const std::vector<std::string> names = ListNames(explorer);
    auto has = [&](const char* n) { return std::find(names.begin(), names.end(), n) != names.end(); };
    EXPECT_TRUE(has("loop.wav.lnk"));
    EXPECT_TRUE(has("folder.lnk"));
    EXPECT_FALSE(has("doc.txt.lnk"));
}

// The pane's explorer window is the one its preview plays for: Start Preview on a selected loop
// plays it through the transport, Stop Preview ends it, and closing the pane lets it go.
TEST_F(ExplorerPane, StartPreviewPlaysTheSelectedFileThroughTheTransport) {
    HWND explorer = OpenPane();
    ASSERT_NE(explorer, nullptr);
    EXPECT_EQ(MediaExplorer_PreviewWindow(), explorer);
    if (!haveSox_) GTEST_SKIP() << "sox is not installed";
    Select(explorer, std::string(kTreeT) + "\\loop.wav");
    SendMessageA(explorer, WM_COMMAND, EXPCMD_STARTPREVIEW, 0);
    EXPECT_TRUE(PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; }));
    SendMessageA(explorer, WM_COMMAND, EXPCMD_STOPPREVIEW, 0);
    EXPECT_TRUE(PumpUntil([] { return TransportUI_IsPreviewing() == FALSE; }));
    Command(40411);
    kwtest::PumpMessages();
    EXPECT_EQ(MediaExplorer_PreviewWindow(), nullptr);
}

// Edit with the second editor program hands it each file of the selection, shortcuts resolved;
// editor 0 starts nothing.
TEST_F(ExplorerPane, EditWithHandsEachFileToTheChosenEditor) {
    ASSERT_NE(OpenPane(), nullptr);
    const std::string script = t_ + "/editor.sh", out = t_ + "/args.txt";
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"" << out << "\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    lstrcpynA(Prefs_Get()->externalEditor2, script.c_str(), MAX_PATH);
    kwf::SetRunSynchronouslyForTest(true);
    tKWLIST* files = nullptr;
    ExpFileList_Create(&files);
    std::filesystem::create_symlink(t_ + "/loop.wav", t_ + "/short.wav.lnk");
    for (const char* name : {"notes.txt", "short.wav.lnk"}) {
        ExpFileRecord r = Record(t_ + "/" + name);
        KwList_InsertList(files, -1, &r, 1);
    }
    EXPECT_EQ(MediaExplorer_EditWith(0, files), S_OK);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(MediaExplorer_EditWith(2, files), S_OK);
    kwf::SetRunSynchronouslyForTest(false);
    KwList_Destroy(files);
    std::ifstream in(out);
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(args, "[" + t_ + "/notes.txt][" + t_ + "/loop.wav]");
}

TEST_F(ExplorerPane, PlayIsGreyedForACdTrackAndAddNeedsMedia) {
    ASSERT_NE(OpenPane(), nullptr);
    std::ofstream(t_ + "/Track01.cda", std::ios::binary) << std::string(44, '\0');
    auto stateOf = [&](const std::vector<std::string>& names) {
        tKWLIST* files = nullptr;
        ExpFileList_Create(&files);
        for (const std::string& n : names) {
            ExpFileRecord r = Record(t_ + "/" + n);
            KwList_InsertList(files, -1, &r, 1);
        }
        const MediaExplorerMenuState st = MediaExplorer_ItemMenuState(files);
        KwList_Destroy(files);
        return st;
    };
    const MediaExplorerMenuState text = stateOf({"notes.txt"});
    EXPECT_TRUE(text.addGreyed);
    EXPECT_TRUE(text.playGreyed);
    // Properties needs exactly one item, of any kind.
    EXPECT_FALSE(text.propertiesGreyed);
    std::ofstream(t_ + "/more.txt") << "x";
    EXPECT_TRUE(stateOf({"notes.txt", "more.txt"}).propertiesGreyed);
    const MediaExplorerMenuState cd = stateOf({"Track01.cda"});
    if (cd.kinds & OpenList_KindBit(kOpenKindCdTrack)) {
        EXPECT_TRUE(cd.playGreyed);
        EXPECT_FALSE(cd.addGreyed);
    }
    if (!haveSox_) GTEST_SKIP() << "sox is not installed";
    const MediaExplorerMenuState wav = stateOf({"loop.wav"});
    EXPECT_FALSE(wav.playGreyed);
    EXPECT_TRUE(wav.addIsDefault);
    const MediaExplorerMenuState both = stateOf({"loop.wav", "Track01.cda"});
    if (both.kinds & OpenList_KindBit(kOpenKindCdTrack)) {
        EXPECT_TRUE(both.playGreyed);
    }
}

class ExplorerPaneSettings : public ExplorerPane {
protected:
    void SeedSettings() override {
        // A stored state of the wrong size, favourites and a pattern.
        HKWMETRIC settings = nullptr;
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
        const BYTE wrong[10] = {0xFF};
        KwSetMetricBinary(settings, kSetExplorerState, wrong, sizeof wrong);
        const std::string fav = "*" + t_ + "/Loops*" + std::string(1, '\0') + "Loops" + std::string(1, '\0');
        KwSetMetricBinary(settings, kSetExplorerFavorites, fav.data(), DWORD(fav.size()));
        const std::string patterns = std::string("*.wav") + '\0';
        KwSetMetricBinary(settings, kSetExplorerPatterns, patterns.data(), DWORD(patterns.size()));
        KwMetric_Close(settings);
    }
};

TEST_F(ExplorerPaneSettings, StateFavouritesAndPatternsSurviveARestart) {
    HWND explorer = OpenPane();
    ASSERT_NE(explorer, nullptr);
    ExplorerViewState s{};
    SendMessageA(explorer, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&s));
    // The defaults (the selection preview bit follows setting 10439 at every creation and is
    // not part of what the window reports).
    EXPECT_EQ(s.flags & 0x3FF, 0x17u);
    ASSERT_NE(s.patterns, nullptr);
    ASSERT_EQ(s.patterns->nItems, 1);
    EXPECT_STREQ(static_cast<const char*>(KwList_Word(s.patterns, 0)), "*.wav");
    // The favourite is listed under My Favorites.
    Select(explorer, "Desktop\\*My Favorites*");
    EXPECT_EQ(ListNames(explorer), std::vector<std::string>{"Loops"});
    // The tree off: kept over the restart.
    SendMessageA(explorer, WM_COMMAND, EXPCMD_TOGGLETREE, 0);
    Exit();
    HKWMETRIC settings = nullptr;
    ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
    BYTE state[2048] = {};
    EXPECT_EQ(KwGetMetricBinary(settings, kSetExplorerState, state, sizeof state), DWORD(kExplorerViewStateStoredSize));
    ExplorerViewState back{};
    ASSERT_TRUE(ExplorerViewState_Load(state, kExplorerViewStateStoredSize, &back));
    EXPECT_EQ(back.flags & EXPVS_SHOWTREE, 0u);
    char fav[2048] = {};
    const DWORD favSize = KwGetMetricBinary(settings, kSetExplorerFavorites, fav, sizeof fav);
    EXPECT_EQ(std::string(fav, favSize), "*" + t_ + "/Loops*" + std::string(1, '\0') + "Loops" + std::string(1, '\0'));
    KwMetric_Close(settings);
}

TEST_F(ExplorerPane, FolderListsKeepOnlyWholeEntriesWithin2048Bytes) {
    ASSERT_NE(OpenPane(), nullptr);
    tKWLIST* favorites = nullptr;
    ExpFavoriteList_Create(&favorites);
    // 40 pairs of 59 bytes: 34 fit whole (2,006 bytes), the 35th would pass 2,048.
    for (int i = 0; i < 40; ++i) {
        char path[64], name[16];
        std::snprintf(path, sizeof path, "*/media/folder/number/%02d/%s*", i, std::string(25, 'x').c_str());
        std::snprintf(name, sizeof name, "Fav %02d", i);
        ExpFavorite_Append(favorites, path, name);
    }
    const DWORD pair = DWORD(std::strlen(ExpFavorite_Path(ExpFavorite_At(favorites, 0))) + 1 +
                             std::strlen(ExpFavorite_Name(ExpFavorite_At(favorites, 0))) + 1);
    MediaExplorer_SaveFolderList(favorites);
    KwList_Destroy(favorites);
    char block[4096] = {};
    const DWORD size = KwGetMetricBinary(g_app.settings, kSetExplorerFavorites, block, sizeof block);
    EXPECT_EQ(size, (2048 / pair) * pair);
    tKWLIST* back = MediaExplorer_LoadFolderList();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->nItems, LONG(2048 / pair));
    KwList_Destroy(back);
    // Patterns the same way.
    tKWLIST* patterns = nullptr;
    KwList_CreateExZ(&patterns, sizeof(void*), 8, 8, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
    const std::string long100(99, 'p');
    for (int i = 0; i < 25; ++i) KwList_AllocAndInsertItem(patterns, long100.c_str(), 100, -1, nullptr);
    MediaExplorer_SaveFolderHistory(patterns);
    KwList_Destroy(patterns);
    EXPECT_EQ(KwGetMetricBinary(g_app.settings, kSetExplorerPatterns, block, sizeof block), 2000u);
}

// ---- files the project uses ------------------------------------------------------------------

TEST_F(ExplorerPane, RenamingAUsedFileTakesItsSideFilesAndTheTrackAlong) {
    if (!haveSox_) GTEST_SKIP() << "sox is not installed";
    ASSERT_NE(OpenPane(), nullptr);
    ASSERT_FALSE(MakeWav(t_ + "/x.wav", "0.5").empty());
    tKWTRACK* track = AddTrack(t_ + "/x.wav");
    ASSERT_NE(track, nullptr);
    std::ofstream(t_ + "/x.kwk") << "peaks";
    // A wave file's side files drop its extension; others keep it.
    const std::string from = t_ + "/x.wav", to = t_ + "/y.wav";
    ExplorerRenameRecord r{};
    r.flags = EXPN_RENAMING;
    r.oldPath = from.c_str();
    r.newPath = to.c_str();
    EXPECT_EQ(MediaExplorer_RenameMediaFile(&r), 1);
    EXPECT_EQ(r.flags, EXPRENAME_DONE);
    ASSERT_NE(r.suffixes, nullptr);
    KwList_Destroy(r.suffixes);
    EXPECT_TRUE(fs::exists(t_ + "/y.wav"));
    EXPECT_TRUE(fs::exists(t_ + "/y.kwk"));
    EXPECT_FALSE(fs::exists(t_ + "/x.kwk"));
    EXPECT_EQ(std::string(Project_GetTrack(Project_GetCurrent(), 0)->media->fileName), to);

    std::ofstream(t_ + "/s.aif") << "aiff";
    std::ofstream(t_ + "/s.aif.kwk") << "peaks";
    const std::string s = t_ + "/s.aif", u = t_ + "/t.aif";
    r = ExplorerRenameRecord{};
    r.oldPath = s.c_str();
    r.newPath = u.c_str();
    EXPECT_EQ(MediaExplorer_RenameMediaFile(&r), 1);
    if (r.suffixes) KwList_Destroy(r.suffixes);
    EXPECT_TRUE(fs::exists(t_ + "/t.aif.kwk"));
    // A rename onto an existing file fails: the window is told to go on itself, nothing moved.
    std::ofstream(t_ + "/taken.wav") << "taken";
    const std::string taken = t_ + "/taken.wav";
    r = ExplorerRenameRecord{};
    r.oldPath = to.c_str();
    r.newPath = taken.c_str();
    EXPECT_EQ(MediaExplorer_RenameMediaFile(&r), 1);
    EXPECT_NE(r.flags, EXPRENAME_DONE);
    EXPECT_TRUE(fs::exists(to));
}

TEST_F(ExplorerPane, DeletingUsedFilesAsksAndTakesOnlyTheirMediaOffline) {
    if (!haveSox_) GTEST_SKIP() << "sox is not installed";
    HWND explorer = OpenPane();
    ASSERT_NE(explorer, nullptr);
    ASSERT_FALSE(MakeWav(t_ + "/Loops/in.wav", "0.3").empty());
    ASSERT_FALSE(MakeWav(t_ + "/Loop2/other.wav", "0.3").empty());
    tKWTRACK* inLoops = AddTrack(t_ + "/Loops/in.wav");
    tKWTRACK* inLoop2 = AddTrack(t_ + "/Loop2/other.wav");
    ASSERT_NE(inLoops, nullptr);
    ASSERT_NE(inLoop2, nullptr);
    tKWMEDIA* a = inLoops->media;
    tKWMEDIA* b = inLoop2->media;

    // One used file: asked; No cancels.
    tKWLIST* items = nullptr;
    ExpItemList_Create(&items);
    ExpItem_Append(items, 0, -1, -1, nullptr, (t_ + "/Loops/in.wav").c_str(), nullptr, nullptr);
    ExplorerNotify n{};
    n.extra = 1;
    n.data = reinterpret_cast<ULONG_PTR>(ExpItem_At(items, 0));
    Prefs_Get()->confirmMediaDelete = TRUE;
    App_SetMsgBoxHook([](void*, HWND, const char* text, const char*, unsigned) {
        shelltest::Boxes().emplace_back(text);
        return int(IDNO);
    }, nullptr);
    shelltest::Boxes().clear();
    EXPECT_EQ(MediaExplorer_BeforeDelete(explorer, &n), 3);
    ASSERT_EQ(shelltest::Boxes().size(), 1u);
    EXPECT_NE(shelltest::Boxes()[0].find("currently being used"), std::string::npos);
    EXPECT_NE(a->reader, nullptr);
    // Yes: offline.
    App_SetMsgBoxHook([](void*, HWND, const char*, const char*, unsigned) { return int(IDYES); }, nullptr);
    EXPECT_EQ(MediaExplorer_BeforeDelete(explorer, &n), 1);
    EXPECT_EQ(a->reader, nullptr);
    EXPECT_EQ(a->flags & 0x82u, 0x82u);
    MediaExplorer_AfterChange(explorer, &n);
    EXPECT_NE(a->reader, nullptr);
    shelltest::Boxes().clear();
    App_SetMsgBoxHook(shelltest::RecordBox, nullptr);
    // The folder Loops: with the confirmation off nothing is asked; Loop2's media stays online
    // (a match over the folder name's length would take it too).
    Prefs_Get()->confirmMediaDelete = FALSE;
    tKWLIST* folder = nullptr;
    ExpItemList_Create(&folder);
    ExpItem_Append(folder, EXPITEM_CONTAINER | 0x10, -1, -1, nullptr, (t_ + "/Loops").c_str(), nullptr, nullptr);
    n.data = reinterpret_cast<ULONG_PTR>(ExpItem_At(folder, 0));
    EXPECT_EQ(MediaExplorer_BeforeDelete(explorer, &n), 1);
    EXPECT_TRUE(shelltest::Boxes().empty());
    EXPECT_EQ(a->reader, nullptr);
    EXPECT_NE(b->reader, nullptr);
    // The delete failed: the media opens again.
    MediaExplorer_AfterChange(explorer, &n);
    EXPECT_NE(a->reader, nullptr);
    // Files no track uses ask nothing.
    Prefs_Get()->confirmMediaDelete = TRUE;
    ExpItem_Append(items, 0, -1, -1, nullptr, (t_ + "/B.wav").c_str(), nullptr, nullptr);
    n.extra = 1;
    n.data = reinterpret_cast<ULONG_PTR>(ExpItem_At(items, 1));
    EXPECT_EQ(MediaExplorer_BeforeDelete(explorer, &n), 1);
    EXPECT_TRUE(shelltest::Boxes().empty());
    Prefs_Get()->confirmMediaDelete = TRUE;
    KwList_Destroy(folder);
    KwList_Destroy(items);
}

// A region as another program writes it into a WAV file: a cue point, its label and its
// length ("ltxt"), appended to the file's RIFF form.
void AppendRegion(const std::string& path, uint32_t frame, uint32_t frames, const std::string& name) {
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    auto le32 = [](std::string& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
    };
    auto chunk = [&](std::string& b, const char* id, const std::string& data) {
        b.append(id, 4);
        le32(b, uint32_t(data.size()));
        b += data;
        if (data.size() & 1) b.push_back(0);
    };
    std::string cue, list = "adtl", ltxt, labl;
    le32(cue, 1);
    le32(cue, 1);
    le32(cue, frame);
    cue += "data";
    le32(cue, 0);
    le32(cue, 0);
    le32(cue, frame);
    le32(ltxt, 1);
    le32(ltxt, frames);
    ltxt += "rgn ";
    ltxt.append(8, '\0');
    chunk(list, "ltxt", ltxt);
    le32(labl, 1);
    labl += name;
    labl.push_back(0);
    chunk(list, "labl", labl);
    chunk(file, "cue ", cue);
    chunk(file, "LIST", list);
    const uint32_t form = uint32_t(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = char(form >> (8 * i));
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
}

std::string RegionCell(HWND list, int item, int column) {
    char text[260] = {};
    LVITEMA it{};
    it.iSubItem = column;
    it.pszText = text;
    it.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(item), reinterpret_cast<LPARAM>(&it));
    return text;
}

// A WAV file's regions are listed under the pane's file list with their start, end and
// length; a region dragged onto the track view becomes a track whose one event is that part
// of the file (its start the event's media offset, its length the event's).
TEST_F(ExplorerPane, TheRegionsOfAWaveFileAreListedAndARegionDropsAsThatPartOfTheFile) {
    if (!haveSox_) GTEST_SKIP() << "sox is not installed";
    const std::string path = MakeWav(t_ + "/song.wav", "6");
    ASSERT_FALSE(path.empty());
    AppendRegion(path, 44100, 88200, "Verse");  // 1 s to 3 s
    HWND explorer = OpenPane();
    ASSERT_NE(explorer, nullptr);
    Select(explorer, std::string(kTreeT) + "\\song.wav");
    HWND regions = GetDlgItem(explorer, EXPPART_REGIONS);
    ASSERT_TRUE(PumpUntil([&] { return RegionCell(regions, 0, 0) == "Verse"; })) << RegionCell(regions, 0, 0);
    // Start, End and Length as clock times: 1 s, 3 s and 2 s.
    const std::string start = RegionCell(regions, 0, 1), end = RegionCell(regions, 0, 2), length = RegionCell(regions, 0, 3);
    EXPECT_NE(start.find('1'), std::string::npos) << start;
    EXPECT_NE(end.find('3'), std::string::npos) << end;
    EXPECT_NE(length.find('2'), std::string::npos) << length;
    EXPECT_EQ(SendMessageA(regions, LVM_GETITEMCOUNT, 0, 0), 1);
    SendMessageA(explorer, WM_COMMAND, EXPCMD_STOPPREVIEW, 0);

    // The region's drag ends over the track area, as the window reports it to the pane.
    tKWPROJECT* p = Project_GetCurrent();
    const LONG before = Project_GetTrackCount(p);
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    POINT at{view->trackArea.pane.rect.right - 40, view->trackArea.pane.rect.bottom - 40};
    ClientToScreen(context_->trackViewWindow, &at);
    auto regionList = [&] {
        tKWLIST* files = nullptr;
        EXPECT_EQ(ExpFileList_Create(&files), S_OK);
        ExpFileRecord r = Record(path);
        r.entryFlags = EXPFILE_REGION;
        r.regionStart = 10000000;
        r.regionLength = 20000000;
        if (files) KwList_InsertList(files, -1, &r, 1);
        return files;
    };
    auto notify = [&](UINT code, tKWLIST* files) {
        ExplorerNotify n{};
        n.hdr.hwndFrom = explorer;
        n.hdr.idFrom = UINT_PTR(GetDlgCtrlID(explorer));
        n.hdr.code = code;
        n.x = at.x;
        n.y = at.y;
        n.data = reinterpret_cast<ULONG_PTR>(files);
        return SendMessageA(GetParent(explorer), WM_NOTIFY, n.hdr.idFrom, reinterpret_cast<LPARAM>(&n));
    };
    tKWLIST* hovered = regionList();
    EXPECT_NE(notify(EXPN_DRAGBEGIN, hovered), 0);
    KwList_Destroy(hovered);
    notify(EXPN_DRAGDROP, regionList());  // the pane frees the dropped list
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    ASSERT_EQ(Project_GetTrackCount(p), before + 1);
    tKWTRACK* t = Project_GetTrack(p, before);
    ASSERT_EQ(Track_GetEventCount(t), 1);
    const tKWEVENT* e = Track_GetEvent(t, 0);
    EXPECT_EQ(EventProps_GetStartOffset(e), 10000000);
    // It spans the region's part of the file, to a tick's rounding: a six-second file opens as a
    // loop, whose ticks count at the loop's own tempo.
    ASSERT_EQ(t->trackType, KWTRACKTYPE_LOOP);
    EXPECT_NEAR(double(Track_TicksToTimeAtOwnTempo(t, Event_GetLengthTicks(e))), 20000000.0, 1000.0);
}

// What the program writes shows in the open explorer at once, with no refresh by the user: a
// render, a saved project and a recorded take, each into the folder the explorer shows. With the
// refresh setting off the list stays as it was (so it is the program's notice that shows them).
class ExplorerWrites : public ExplorerPane {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(
            VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no;input=sine:1000"));
        ExplorerPane::SetUp();
    }
    void TearDown() override {
        if (HWND d = RecordDlg_GetWindow()) DestroyWindow(d);
        ExplorerPane::TearDown();
        MediaPool_DestroyGlobal();
        VirtualAudio_Configure("");
    }
    static bool Listed(HWND explorer, const std::string& name) {
        const std::vector<std::string> names = ListNames(explorer);
        return std::find(names.begin(), names.end(), name) != names.end();
    }
    // Renders the project's first four seconds to `path` as the publishing host asks for it.
    static void Render(const std::string& path) {
        RenderRequest r{};
        std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
        std::snprintf(r.fileType, sizeof r.fileType, "Wave");
        std::snprintf(r.templateName, sizeof r.templateName, "44,100 Hz 16 Bit Stereo, PCM");
        r.length = 40000000;
        ASSERT_EQ(Render_QueueRequest(&r), S_OK);
        KwSummary_Free(&r.summary);
        BgOps_WaitUntilIdle();
        ASSERT_EQ(BgOps_GetLastOutcome(), 0);
    }
public:
    // A take of half a second through the record dialog (Ctrl+R's dialog), kept with Stop.
    void Record(const std::string& name) {
        Project_SetRecordFolder(Project_GetCurrent(), (t_ + "/").c_str());
        HWND dialog = RecordDlg_Create(frame_);
        ASSERT_NE(dialog, nullptr);
        SetDlgItemTextA(dialog, KWRECDLG_NAME, name.c_str());
        auto click = [dialog](int id) {
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
        };
        CheckRadioButton(dialog, KWRECDLG_ATSTART, KWRECDLG_ATPOSITION, KWRECDLG_ATSTART);
        click(KWRECDLG_START);
        ASSERT_TRUE(PumpUntil([] { return Transport_IsRecording() != FALSE; }));
        for (DWORD done = 0; done < 22050; done += 441) {
            VirtualAudio_Advance(441);
            kwtest::PumpMessages();
        }
        click(KWRECDLG_START);
        ASSERT_TRUE(PumpUntil([] { return !RecordDlg_IsOpen() && !Transport_IsRecording(); }));
    }
};

TEST_F(ExplorerWrites, ARenderASavedProjectAndATakeShowAtOnce) {
    HWND explorer = OpenPane();
    ASSERT_NE(explorer, nullptr);
    ASSERT_NE(AddTrack(t_ + "/loop.wav"), nullptr);
    // The render's progress window closes by itself when it is done.
    Prefs_Get()->closeRenderDialogOnComplete = TRUE;
    const struct {
        const char* what;
        const char* file;
        std::function<void(ExplorerWrites*, const std::string&)> write;
    } writers[] = {
        {"render", "Mix.wav", [](ExplorerWrites*, const std::string& path) { Render(path); }},
        {"save", "Song.trd",
         [](ExplorerWrites*, const std::string& path) {
             ASSERT_EQ(Save_SaveProject(Project_GetCurrent(), path.c_str(), FALSE, FALSE), S_OK);
             BgOps_WaitUntilIdle();
         }},
        {"take", "Take", [](ExplorerWrites* self, const std::string& name) { self->Record(name); }},
    };
    for (const bool refresh : {false, true}) {
        Prefs_Get()->setting10243 = refresh;
        for (const auto& w : writers) {
            SCOPED_TRACE(std::string(w.what) + (refresh ? " with the refresh" : " without the refresh"));
            Select(explorer, kTreeT);
            const std::string name = std::string(refresh ? "On" : "Off") + w.file;
            const std::string shown = w.what == std::string("take") ? name + ".wav" : name;
            ASSERT_FALSE(Listed(explorer, shown));
            w.write(this, w.what == std::string("take") ? name : t_ + "/" + name);
            if (HasFatalFailure()) return;
            ASSERT_TRUE(fs::exists(t_ + "/" + shown));
            // The explorer lists a folder on a worker of its own: the new file comes when that
            // is done. Without the notice nothing lists the folder again.
            if (refresh) {
                EXPECT_TRUE(PumpUntil([&] { return Listed(explorer, shown); }));
            }
            else {
                for (int i = 0; i < 50; ++i) {
                    kwtest::PumpMessages();
                    Sleep(10);
                }
                EXPECT_FALSE(Listed(explorer, shown));
            }
        }
    }
    Prefs_Get()->setting10243 = TRUE;
    ASSERT_TRUE(kwtest::SaveWindowPng(frame_, kwtest::ScreenshotDir("explorerpane") + "/written_files.png"));
}

}  // namespace
