// The media explorer pane: the kernel explorer window over the file-system storage in a docking
// pane, its settings, its filter of media files, its menus and the opening of files.
#include "app/shell/explorerpane.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/output/explorerhelpers.h"
#include "app/output/mediapreview.h"
#include "app/project/media/media.h"
#include "app/project/model/media_services.h"
#include "app/project/model/shell_services.h"
#include "app/chrome/menus.h"
#include "app/shell/apputil.h"
#include "app/shell/dragdrop.h"
#include "app/shell/netpubhost.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/chrome/skins.h"
#include "app/tracklist/props/exteditmenu.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/uilook.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/menu.h"

namespace {

// Hosts the kernel's explorer control in a docking pane and connects it to the rest of the
// program. CreateExplorer makes the storage, the view state and the window, and g_pane holds the
// single live set that the other functions share. The control reports through WM_NOTIFY to
// MediaExplorer_OnNotify, which runs the menus, drags, opening, deleting and renaming; commands go
// back as messages to the window or as _EXPMSG records to the storage. File records are turned
// into an OpenList before the shell classifies, opens or routes them. PaneDestroy saves the state
// while the window and storage still exist.
constexpr DWORD kExplorerStyle = WS_CHILD | WS_VISIBLE | EXPS_OWNDRAG | EXPS_FOLLOWLINKS | EXPS_SUMMARY |
                                 EXPS_NOFILEOPS | EXPS_PREVIEWLIST;  // 0x24D0
// Used when no valid view state is stored: known file types only, automatic preview, with the tree
// and the summary shown.
constexpr DWORD kDefaultStateFlags = EXPVS_KNOWNTYPES | EXPVS_AUTOPREVIEW | EXPVS_SHOWTREE | EXPVS_SHOWSUMMARY;
constexpr UINT kMsgDefaultFloatSize = 0x61D;

// Menu commands.
enum : UINT {
    kCmdShowTree = 5209,
    kCmdShowSummary = 5211,
    kCmdDetails = 5212,
    kCmdAllFiles = 5213,
    kCmdDelete = 5214,
    kCmdRename = 5215,
    kCmdRefresh = 5216,
    kCmdNewFolder = 5217,
    kCmdProperties = 5218,
    kCmdAddFavorite = 5219,
    kCmdExplore = 5225,
    kCmdPlay = 5227,
    kCmdOpenWithPlayer = 5228,
    kCmdCopyHere = 5302,
    kCmdMoveHere = 5303,
    kCmdShortcutsHere = 5304,
    kCmdAddToProject = 5306,
};

// Describes the one explorer that can exist at a time. explorer and storage are set together after
// a successful creation and reset together in PaneDestroy, so a null explorer means that the pane
// has no content.
struct PaneState {
    PaneRecord* pane = nullptr;
    HWND explorer = nullptr;
    // Holds one reference, taken in CreateExplorer and released in PaneDestroy.
    IExpStorage* storage = nullptr;
    // The title last reported by EXPN_TITLE. It is kept here so that it can be put on another
    // container window when the explorer moves.
    char caption[260] = "Explorer";
    // The depth of MediaExplorer_OpenItems calls now running, as an open can lead to another one
    // before it returns.
    int openNesting = 0;
};
PaneState g_pane;
// The known extensions with their dots, in lstrcmpiA order. Built when the first explorer is
// created and kept when the pane closes, so reopening the pane does not build it again.
tKWLIST* g_extensions = nullptr;

HKWMETRIC Settings() { return g_app.settings; }

// ---- lists of texts -------------------------------------------------------------------------

tKWLIST* NewTextList(LONG initial) {
    tKWLIST* l = nullptr;
    KwList_CreateExZ(&l, sizeof(void*), initial, 16, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
    return l;
}

// Position -1 appends. A null list is passed over, so callers may hand on the result of a failed
// creation.
void AddText(tKWLIST* l, const char* text, LONG at = -1) {
    if (l) KwList_AllocAndInsertItem(l, text, std::strlen(text) + 1, at, nullptr);
}

const char* TextAt(tKWLIST* l, LONG i) { return static_cast<const char*>(KwList_Word(l, i)); }

// Expects the extension with its dot and ignores case. With no list built, nothing is known.
bool HasExtension(const char* ext) {
    if (!g_extensions || !ext || !*ext) return false;
    for (LONG i = 0; i < g_extensions->nItems; ++i)
        if (lstrcmpiA(TextAt(g_extensions, i), ext) == 0) return true;
    return false;
}

// Points into the name passed in, at the dot, so the caller can subtract the two. "mix.final.wav"
// gives ".wav"; a name whose only dot comes first, or a dot in a folder's name, gives null.
const char* ExtensionOf(const char* name) {
    const char* slash = std::strrchr(name, '/');
    const char* base = slash ? slash + 1 : name;
    const char* dot = std::strrchr(base, '.');
    return dot && dot != base ? dot : nullptr;
}

// ---- explorer files to open lists -----------------------------------------------------------

// A region of a file (from the region list) is that part of the file: its start and length.
OpenList* ToOpenList(tKWLIST* files) {
    // Stays null until a file is added, so no usable records means a null result and not an empty
    // list. The caller frees it.
    OpenList* list = nullptr;
    for (LONG i = 0; files && i < files->nItems; ++i) {
        const ExpFileRecord* r = ExpFileList_At(files, i);
        if (!r || !r->path[0]) continue;
        char path[MAX_PATH];
        MediaExplorer_ResolveShortcut(r->path, path);
        // Both numbers must be 0 or more for a region. Otherwise start 0 and length -1 are passed,
        // which stand for the whole file.
        const bool region = (r->entryFlags & EXPFILE_REGION) && r->regionStart >= 0 && r->regionLength >= 0;
        OpenList_AddFile(&list, path, 0, region ? r->regionStart : 0, region ? r->regionLength : -1, 0, -1, 0, TRUE);
    }
    return list;
}

POINT MenuPoint(HWND explorer, POINT at) {
    // The point 0, 0 is taken to mean that there is no mouse position; the menu then opens 4
    // pixels inside the explorer's top left corner. Any other point is already in screen
    // coordinates.
    if (at.x == 0 && at.y == 0) {
        at = POINT{4, 4};
        ClientToScreen(explorer, &at);
    }
    return at;
}

// Gives a new list on each call, which the caller destroys; null when the list can't be made.
tKWLIST* Selection(HWND explorer) {
    tKWLIST* files = nullptr;
    if (FAILED(ExpFileList_Create(&files))) return nullptr;
    SendMessageA(explorer, WM_EXPLORER_GET_SELECTION, 0, reinterpret_cast<LPARAM>(files));
    return files;
}

// The explorer's current folder as a file record (zeroed when there is none).
ExpFileRecord CurrentFolder(HWND explorer) {
    ExpFileRecord r{};
    tKWLIST* one = nullptr;
    if (FAILED(ExpFileList_Create(&one))) return r;
    SendMessageA(explorer, WM_EXPLORER_GET_FOLDER, 0, reinterpret_cast<LPARAM>(one));
    // Copied out by value because the temporary list is destroyed just below.
    if (const ExpFileRecord* got = ExpFileList_At(one, 0)) r = *got;
    KwList_Destroy(one);
    return r;
}

// Frame files as explorer file records (a new list).
tKWLIST* ToFileRecords(OpenList* list) {
    tKWLIST* files = nullptr;
    if (!list || FAILED(ExpFileList_Create(&files))) return nullptr;
    for (const OpenListEntry& e : list->entries) {
        ExpFileRecord r{};
        KwStrCopyN(r.path, e.path, sizeof r.path);
        r.itemFlags = GetFileAttributesA(e.path) & FILE_ATTRIBUTE_DIRECTORY ? (EXPITEM_CONTAINER | 0x10) : 0;
        KwList_InsertList(files, -1, &r, 1);
    }
    return files;
}

// A missing record or node counts as EXPNODE_ROOT, which NotPlainFolder does not list, so callers
// that need a real folder must test for it separately.
DWORD NodeKind(const ExpFileRecord* r) { return r && r->node ? r->node->kind : EXPNODE_ROOT; }

bool NotPlainFolder(DWORD kind) {
    return kind == EXPNODE_DESKTOP || kind == EXPNODE_MYCOMPUTER || kind == EXPNODE_NETWORK ||
           kind == EXPNODE_FAVORITES || kind == EXPNODE_SERVER || kind == EXPNODE_EXTRAROOT;
}

bool CanAddToFavorites(HWND explorer, const ExpFileRecord* r) {
    if (!r || !g_pane.storage) return false;
    _EXPMSG m{};
    // m.value works both ways: it carries the node in, and the storage's answer is read from it
    // afterwards.
    m.code = EXPMSG_CANFAVORITEFLAGS;
    m.hwnd = explorer;
    m.index = LONG_PTR(r->itemFlags);
    m.value = reinterpret_cast<ULONG_PTR>(r->node);
    g_pane.storage->Message(&m);
    return m.value != 0;
}

void Append(HMENU menu, UINT id, const char* text, bool greyed = false) {
    AppendMenuA(menu, MF_STRING | (greyed ? MF_GRAYED : 0), id, text);
}

void AppendViewItems(HMENU menu) {
    Append(menu, kCmdShowTree, "Show &Folders");
    Append(menu, kCmdShowSummary, "Show &Summary");
    Append(menu, kCmdDetails, "&Details");
    Append(menu, kCmdAllFiles, "Show &All Files");
}

// Sets the check marks just before showing, so they match the explorer's present state. The lookup
// by command also reaches a View submenu, and items that a menu lacks are passed over.
UINT Track(HWND explorer, HMENU menu, POINT at) {
    MediaExplorer_CheckViewMenu(explorer, menu);
    return App_TrackPopupMenu(explorer, menu, &at, TPM_RIGHTBUTTON);
}

void OpenWithPlayer(tKWLIST* files) {
    // Stops at the first file that fails to open, so a selection of many files does not fail once
    // for each.
    for (LONG i = 0; files && i < files->nItems; ++i)
        if (const ExpFileRecord* r = ExpFileList_At(files, i); r && !App_ShellOpenFile(r->path)) break;
}

void ExploreFolder(HWND explorer, tKWLIST* selection, const char* current) {
    std::string path;
    // A folder that comes first in the selection wins; with a file there, or nothing selected, the
    // current folder is used.
    const ExpFileRecord* first = ExpFileList_At(selection, 0);
    if (first && (first->itemFlags & EXPITEM_CONTAINER))
        path = first->path;
    else if (current && *current)
        path = current;
    if (path.empty() || !App_ShellOpenFile(path.c_str()))
        KwMsgBox(explorer, MB_OK | MB_ICONEXCLAMATION, "An error occurred while attempting to explore '%s'", path.c_str());
}

// ---- the pane -------------------------------------------------------------------------------

void LoadViewState(HWND owner, ExplorerViewState* s) {
    BYTE stored[kExplorerViewStateStoredSize + 8] = {};
    const DWORD size = KwGetMetricBinary(Settings(), kSetExplorerState, stored, sizeof stored);
    *s = ExplorerViewState{};
    // Only a value of exactly the stored size that also loads is taken. All else, such as a first
    // run with nothing stored, gets the defaults, starting from a fresh state because a failed
    // load may have filled part of it.
    if (size != DWORD(kExplorerViewStateStoredSize) || !ExplorerViewState_Load(stored, int(size), s)) {
        *s = ExplorerViewState{};
        const SIZE* font = KwGetUIFontSize(100);
        RECT rc{};
        GetClientRect(owner, &rc);
        // The tree is 30 characters wide and the split lies at half the height: with a 7 pixel
        // character and a client area 400 high, that is 210 and 200.
        s->treeWidth = 30 * (font ? font->cx : 7);
        s->splitPosition = (rc.bottom - rc.top) / 2;
        s->flags = kDefaultStateFlags;
    }
    // The preference overrides the stored flag in both directions, so a change made while the pane
    // was closed takes effect here.
    s->flags = Prefs_Get()->explorerMultiPreview ? (s->flags | EXPVS_PREVIEWSELECTION) : (s->flags & ~EXPVS_PREVIEWSELECTION);
}

HRESULT CreateExplorer(PaneRecord* pane, HWND window) {
    // Has to precede the window, since MediaExplorer_FilterFile looks names up in this list and
    // hides every file if it is missing while only known types are shown.
    if (!g_extensions) g_extensions = MediaExplorer_BuildFileFilter();
    _initexpstorage init{};
    init.desktopName = "Desktop";
    init.documentsName = "My Documents";
    init.favoritesName = "My Favorites";
    init.entireNetworkName = "Entire Network";
    init.systemFolderText = "System Folder";
    IExpStorage* storage = GetCExpStorageFS(nullptr, 0, &init);
    if (!storage) return E_OUTOFMEMORY;
    // This reference passes to g_pane on success and is released below when the window can't be
    // made.
    storage->AddRef();
    if (tKWLIST* favorites = MediaExplorer_LoadFolderList()) {
        _EXPMSG m{};
        m.code = EXPMSG_SETFAVORITES;
        m.hwnd = window;
        m.list = favorites;
        storage->Message(&m);
        // Destroyed as soon as the message returns, so the list is valid for the storage only
        // during that call.
        KwList_Destroy(favorites);
    }
    ExplorerViewState s;
    LoadViewState(window, &s);
    s.storage = storage;
    s.clientValue = 0;
    s.filter = MediaExplorer_FilterFile;
    // Once the window exists this list is left to it; only the failing path below destroys it
    // here.
    s.patterns = MediaExplorer_LoadFolderHistory();
    RECT rc{};
    GetClientRect(window, &rc);
    // Leaves a margin of 2 pixels above and below: in a container 300 high the explorer runs from
    // 2 to 298. WM_SIZE in MediaExplorer_PaneWndProc keeps the same margins, so change both
    // together.
    HWND explorer = CreateWindowExA(0, kExplorerClassName, "", kExplorerStyle, 0, 2, rc.right, std::max(0L, rc.bottom - 4L),
                                    window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kExplorerControlId)), nullptr, &s);
    if (!explorer) {
        if (s.patterns) KwList_Destroy(s.patterns);
        storage->Release();
        return E_FAIL;
    }
    // Filled in only after the window is complete. Notifications sent during its creation
    // therefore find no explorer, and MediaExplorer_OnNotify answers just the toolbar one of them.
    g_pane.pane = pane;
    g_pane.explorer = explorer;
    g_pane.storage = storage;
    // Comes last because the preview is given both the finished window and its storage;
    // PaneDestroy detaches it with nulls.
    MediaExplorer_AttachPreview(explorer, storage);
    return S_OK;
}

void PaneAttach(PaneRecord* pane, HWND window) {
    if (!window) return;  // the pane is going: its destroy routine takes the window down
    // An explorer that already exists moves into the new container instead of being made again, so
    // its folder, selection and view survive a change between docked and floating.
    if (g_pane.explorer) {
        MediaExplorer_Reparent(pane, window);
        return;
    }
    // A failure is not reported from here; MediaExplorer_Show recognises it by g_pane.explorer
    // still being null.
    CreateExplorer(pane, window);
}

HRESULT PaneCreate(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT*, LPARAM) {
    pane->value = 0;
    return S_OK;
}

void PaneDestroy(PaneRecord* pane) {
    // A pane whose explorer never came up was not entered in g_pane, so destroying it has nothing
    // to undo.
    if (g_pane.pane != pane) return;
    // The order matters: saving asks both the window and the storage, the preview lets go of them
    // next, and the window is destroyed before the storage it was created with is released.
    MediaExplorer_SaveState();
    MediaExplorer_AttachPreview(nullptr, nullptr);
    if (g_pane.explorer) DestroyWindow(g_pane.explorer);
    if (g_pane.storage) g_pane.storage->Release();
    g_pane = PaneState{};
}

LRESULT PaneDrag(PaneRecord* pane, OpenList* list, int x, int y, int code) {
    return MediaExplorer_OnFrameDrag(pane, list, x, y, code);
}

const PaneDescriptor kExplorerPane = {MediaExplorer_PaneWndProc,
                                      PaneAttach,
                                      PaneCreate,
                                      PaneDestroy,
                                      nullptr,
                                      PaneDrag,
                                      nullptr,
                                      nullptr,
                                      [](PaneRecord*, LONG skin) { MediaExplorer_ApplySkinImages(skin); }};

}  // namespace

// ---- operations -----------------------------------------------------------------------------

PaneRecord* MediaExplorer_Show(FrameContext* c, BOOL toggle) {
    // A filled slot in c->panes means that the pane is open. With toggle it is closed and null
    // returned; without, it is brought forward and given the focus.
    if (!c) return nullptr;
    if (PaneRecord* open = c->panes[kExplorerPaneId]) {
        if (toggle) {
            Dock_DestroyPane(open);
            return nullptr;
        }
        Dock_ActivatePane(open);
        if (g_pane.explorer) SetFocus(g_pane.explorer);
        return open;
    }
    PaneRecord* pane = Dock_CreatePane(kPaneDocked | kPaneRedrawH | kPaneRedrawV, 0, &kExplorerPane, "Explorer", nullptr,
                                       kExplorerPaneId, 0, 0);
    // The window is made in PaneAttach, which has no way to report a failure, so the result is
    // checked here.
    if (pane && !g_pane.explorer) {
        Dock_DestroyPane(pane);  // no explorer window: no pane
        return nullptr;
    }
    return pane;
}

// Without an explorer the answer is TRUE. A disabled window usually means that a modal box is open
// over it, and WM_CLOSE is then ignored.
BOOL MediaExplorer_IsEnabled() { return !g_pane.explorer || IsWindowEnabled(g_pane.explorer); }

HWND MediaExplorer_Window() { return g_pane.explorer; }

void MediaExplorer_ApplySkinImages(LONG) {
    HWND toolbar = g_pane.explorer ? GetDlgItem(g_pane.explorer, EXPPART_TOOLBAR) : nullptr;
    // Reads the current skin and not the argument. List 0 is normal, 1 hot and 2 disabled, the
    // same order as in the answer to EXPN_TOOLBARBUILD.
    const SkinGlyphList& glyphs = Skin_Get()->explorerButtons;
    if (!toolbar || !glyphs.lists[0]) return;  // a skin without the explorer's strip keeps the images shown
    SendMessageA(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[0]));
    SendMessageA(toolbar, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[1]));
    SendMessageA(toolbar, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[2]));
    InvalidateRect(toolbar, nullptr, TRUE);
}

void MediaExplorer_NotifyPrefs() {
    // With the pane closed there is nobody to tell; LoadViewState reads the preference when the
    // explorer is next created.
    if (!g_pane.storage || !g_pane.explorer) return;
    _EXPMSG m{};
    m.code = EXPMSG_SET_AUTOPREVIEW;
    m.hwnd = g_pane.explorer;
    m.index = Prefs_Get()->explorerMultiPreview ? 1 : 0;
    g_pane.storage->Message(&m);
}

void MediaExplorer_SaveState() {
    // Needs both halves alive: the favorites come from the storage, the patterns and the view from
    // the window.
    if (!g_pane.explorer || !g_pane.storage) return;
    tKWLIST* favorites = nullptr;
    if (SUCCEEDED(ExpFavoriteList_Create(&favorites))) {
        _EXPMSG m{};
        m.code = EXPMSG_GETFAVORITES;
        m.list = favorites;
        g_pane.storage->Message(&m);
        MediaExplorer_SaveFolderList(favorites);
        KwList_Destroy(favorites);
    }
    ExplorerViewState s{};
    SendMessageA(g_pane.explorer, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&s));
    // s.patterns is only read and not destroyed, as the explorer still uses the list it was given
    // when it was created.
    MediaExplorer_SaveFolderHistory(s.patterns);
    BYTE stored[kExplorerViewStateStoredSize] = {};
    if (ExplorerViewState_Store(&s, stored, sizeof stored))
        KwSetMetricBinary(Settings(), kSetExplorerState, stored, sizeof stored);
}

tKWLIST* MediaExplorer_BuildFileFilter() {
    tKWLIST* list = NewTextList(64);
    if (!list) return nullptr;
    // Inserts in sorted order and drops duplicates, ignoring case. With .lnk and .trd listed, .mid
    // stops at .trd, the first greater entry, and goes in at index 1; a second .MID matches and is
    // left out.
    auto add = [&](const char* ext) {
        for (LONG i = 0; i < list->nItems; ++i) {
            const int c = lstrcmpiA(TextAt(list, i), ext);
            if (c == 0) return;
            if (c > 0) {
                AddText(list, ext, i);
                return;
            }
        }
        AddText(list, ext);
    };
    // These are listed whatever the file plug-ins offer, and they form the whole list when no
    // manager or type list can be had.
    for (const char* ext : {".trd", ".lnk", ".trd-zip", ".trd-bak", ".cda", ".mid", ".rmi", ".smf"}) add(ext);
    IKwFileIOManager* manager = Media_GetFileIOManager();
    IKwFileTypeList* types = nullptr;
    if (!manager || FAILED(manager->QueryInterface(IID_IKwFileTypeList, reinterpret_cast<void**>(&types))) || !types)
        return list;
    types->Clear();
    types->SetExtensionsOnly(1);
    DWORD size = 0, count = 0;
    // Asked twice: first without a buffer to learn the size, then with one. A size of 1 would hold
    // nothing but a terminator.
    if (SUCCEEDED(types->AddClasses(nullptr, 0, 16, 0)) && SUCCEEDED(types->GetFilter(nullptr, &size, nullptr, &count)) &&
        size > 1) {
        // The two extra zero bytes make sure that the walk below ends at an empty string even if
        // the filter text fills its full size.
        std::vector<char> text(size + 2, 0);
        DWORD got = size;
        if (SUCCEEDED(types->GetFilter(text.data(), &got, nullptr, nullptr))) {
            // The text is a run of zero-terminated strings. Descriptions are walked as well as
            // patterns, but they fall out below because they do not begin with "*.".
            for (const char* p = text.data(); *p; p += std::strlen(p) + 1) {
                std::string patterns = p;
                size_t start = 0;
                while (start <= patterns.size()) {
                    // Without a further semicolon the end is the string's length. "*.wav;*.w64" is
                    // 11 long: the first part ends at 5, the second runs from 6 to 11, and start
                    // becomes 12, which ends the loop.
                    const size_t end = std::min(patterns.find(';', start), patterns.size());
                    const std::string one = patterns.substr(start, end - start);
                    // Skips the star and keeps the dot, so "*.wav" is added as ".wav". A bare "*."
                    // and the catch-all "*.*" are refused.
                    if (one.size() > 2 && one[0] == '*' && one[1] == '.' && one != "*.*") add(one.c_str() + 1);
                    start = end + 1;
                }
            }
        }
    }
    // Empties the type list and takes back the extensions-only mode set above before letting it
    // go.
    types->Clear();
    types->SetExtensionsOnly(0);
    types->Release();
    return list;
}

// Called by the explorer for each name, with 1 to show and 0 to hide. It looks in g_extensions and
// ignores the list passed in.
LONG MediaExplorer_FilterFile(tKWLIST*, DWORD, DWORD knownTypesOnly, const char* name) {
    if (!knownTypesOnly) return 1;
    if (!name) return 0;
    const char* ext = ExtensionOf(name);
    if (!ext || !HasExtension(ext)) return 0;
    if (lstrcmpiA(ext, ".lnk") != 0) return 1;
    // A shortcut: by the name inside it; one without an extension is a folder's.
    const std::string inner(name, size_t(ext - name));
    // "song.wav.lnk" is judged as "song.wav" and shown if .wav is known; "Projects.lnk" leaves no
    // extension and is shown as a folder's.
    const char* innerExt = ExtensionOf(inner.c_str());
    return !innerExt || HasExtension(innerExt) ? 1 : 0;
}

tKWLIST* MediaExplorer_LoadFolderList() {
    tKWLIST* list = nullptr;
    if (FAILED(ExpFavoriteList_Create(&list))) return nullptr;
    // The stored form is path, zero, name, zero, repeated. Two zero bytes beyond the readable size
    // keep the last string terminated even when the setting fills the block.
    char block[kSettingListBytes + 2] = {};
    const DWORD size = KwGetMetricBinary(Settings(), kSetExplorerFavorites, block, kSettingListBytes);
    const char* end = block + std::min<DWORD>(size, kSettingListBytes);
    for (const char* p = block; p < end && *p;) {
        const char* path = p;
        const char* name = path + std::strlen(path) + 1;
        // A path whose name is missing or empty ends the reading, so no half pair reaches the
        // list.
        if (name >= end || !*name) break;
        ExpFavorite_Append(list, path, name);
        p = name + std::strlen(name) + 1;
    }
    return list;
}

void MediaExplorer_SaveFolderList(tKWLIST* favorites) {
    char block[kSettingListBytes] = {};
    DWORD used = 0;
    for (LONG i = 0; favorites && i < favorites->nItems; ++i) {
        const ExpFavorite* f = ExpFavorite_At(favorites, i);
        const DWORD pl = DWORD(std::strlen(ExpFavorite_Path(f))) + 1, nl = DWORD(std::strlen(ExpFavorite_Name(f))) + 1;
        // The lengths include the terminators: "C:/a" named "A" takes 5 + 2 = 7 bytes. The first
        // pair that does not fit ends the saving, and shorter ones after it are left out too.
        if (used + pl + nl > kSettingListBytes) break;  // only whole pairs
        std::memcpy(block + used, ExpFavorite_Path(f), pl);
        std::memcpy(block + used + pl, ExpFavorite_Name(f), nl);
        used += pl + nl;
    }
    // Written even when used is 0, so that removing the last favorite also clears the stored ones.
    KwSetMetricBinary(Settings(), kSetExplorerFavorites, block, used);
}

// Reads the patterns kept by MediaExplorer_SaveFolderHistory: single strings one after another, up
// to an empty one or the end of the stored bytes.
tKWLIST* MediaExplorer_LoadFolderHistory() {
    tKWLIST* list = NewTextList(16);
    char block[kSettingListBytes + 2] = {};
    const DWORD size = KwGetMetricBinary(Settings(), kSetExplorerPatterns, block, kSettingListBytes);
    const char* end = block + std::min<DWORD>(size, kSettingListBytes);
    for (const char* p = block; p < end && *p; p += std::strlen(p) + 1) AddText(list, p);
    return list;
}

void MediaExplorer_SaveFolderHistory(tKWLIST* patterns) {
    char block[kSettingListBytes] = {};
    DWORD used = 0;
    for (LONG i = 0; patterns && i < patterns->nItems; ++i) {
        const char* text = TextAt(patterns, i);
        const DWORD n = DWORD(std::strlen(text)) + 1;
        // Stops before the first text that would be cut, so the stored block always ends with a
        // complete string.
        if (used + n > kSettingListBytes) break;
        std::memcpy(block + used, text, n);
        used += n;
    }
    KwSetMetricBinary(Settings(), kSetExplorerPatterns, block, used);
}

void MediaExplorer_Reparent(PaneRecord* pane, HWND container) {
    if (!g_pane.explorer) return;
    // The window is moved first and then told of its new container by a message of its own.
    SetParent(g_pane.explorer, container);
    SendMessageA(g_pane.explorer, WM_EXPLORER_PARENT_CHANGED, 0, reinterpret_cast<LPARAM>(container));
    SetWindowTextA(container, (pane->flags & kPaneKindMask) == kPaneFloating ? "Explorer" : g_pane.caption);
}

LRESULT MediaExplorer_OnFrameDrag(PaneRecord*, OpenList* list, int x, int y, int phase) {
    if (!g_pane.explorer) return 0;
    POINT pt{x, y};
    // The frame routes in screen coordinates, while the explorer's drag messages take a client
    // point.
    ScreenToClient(g_pane.explorer, &pt);
    // Phase 1 is sent on as a movement without files, and phase 3 is accepted without doing
    // anything. Only phases 0 and 2 carry files.
    if (phase == 1) return SendMessageA(g_pane.explorer, WM_EXPLORER_DRAG_OVER, 0, 0);
    if (phase == 3) return 1;
    if (phase != 0 && phase != 2) return 0;
    tKWLIST* files = ToFileRecords(list);
    LRESULT r = 0;
    if (phase == 0) {
        r = SendMessageA(g_pane.explorer, WM_EXPLORER_DRAG_OVER, reinterpret_cast<WPARAM>(files), MAKELONG(pt.x, pt.y));
    } else {
        SendMessageA(g_pane.explorer, WM_EXPLORER_DROP_MENU, reinterpret_cast<WPARAM>(files), MAKELONG(pt.x, pt.y));
        r = 1;
    }
    // Can be destroyed here because SendMessageA returns only after the explorer has finished with
    // it.
    if (files) KwList_Destroy(files);
    return r;
}

void MediaExplorer_DefaultFloatSize(PaneRecord* pane) {
    if (!pane || (pane->flags & kPaneKindMask) != kPaneFloating) return;
    RECT desk{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &desk, 0);
    const SIZE* font = KwGetUIFontSize(100);
    const int cw = font ? font->cx : 7, ch = font ? font->cy : 13;
    // With a work area of 1920 by 1040 and characters of 7 by 13, the full size is 1850 by 936 and
    // the usual one 1480 by 624.
    const int fullW = (desk.right - desk.left) - 10 * cw, fullH = (desk.bottom - desk.top) - 8 * ch;
    SIZE size{fullW * 4 / 5, fullH * 2 / 3};
    RECT client{};
    GetClientRect(pane->window, &client);
    // Makes repeated calls switch between two sizes: a pane already at the usual width gets the
    // full size, and one at any other width gets the usual size.
    if (client.right == size.cx) size = SIZE{fullW, fullH};
    Dock_SetPaneClientSize(pane, size);
}

// Handles the commands that the explorer carries out by itself on its own selection. FALSE tells
// the calling menu that the command is still to be done.
BOOL MediaExplorer_ViewCommand(HWND explorer, UINT command) {
    switch (command) {
        case kCmdShowTree: SendMessageA(explorer, WM_COMMAND, EXPCMD_TOGGLETREE, 0); return TRUE;
        case kCmdShowSummary: SendMessageA(explorer, WM_COMMAND, EXPCMD_TOGGLESUMMARY, 0); return TRUE;
        case kCmdDetails: SendMessageA(explorer, WM_COMMAND, EXPCMD_DETAILS, 0); return TRUE;
        case kCmdAllFiles: SendMessageA(explorer, WM_COMMAND, EXPCMD_KNOWNTYPES, 0); return TRUE;
        case kCmdDelete: SendMessageA(explorer, WM_EXPLORER_DELETE, 0, 0); return TRUE;
        case kCmdRename: SendMessageA(explorer, WM_EXPLORER_RENAME, 0, 0); return TRUE;
        case kCmdRefresh: SendMessageA(explorer, WM_EXPLORER_FILE_CHANGED, 0, reinterpret_cast<LPARAM>("")); return TRUE;
        case kCmdNewFolder: SendMessageA(explorer, WM_EXPLORER_NEW_FOLDER, 0, 0); return TRUE;
        case kCmdAddFavorite: SendMessageA(explorer, WM_EXPLORER_ADD_FAVORITE, 0, 0); return TRUE;
        case kCmdPlay: SendMessageA(explorer, WM_EXPLORER_PREVIEW, 0, 0); return TRUE;
        default: return FALSE;
    }
}

void MediaExplorer_CheckViewMenu(HWND explorer, HMENU menu) {
    ExplorerViewState s{};
    SendMessageA(explorer, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&s));
    CheckMenuItem(menu, kCmdShowTree, (s.flags & EXPVS_SHOWTREE) ? MF_CHECKED : MF_UNCHECKED);
    CheckMenuItem(menu, kCmdShowSummary, (s.flags & EXPVS_SHOWSUMMARY) ? MF_CHECKED : MF_UNCHECKED);
    CheckMenuItem(menu, kCmdDetails, (s.flags & EXPVS_DETAILS) ? MF_CHECKED : MF_UNCHECKED);
    // Inverted on purpose: the item says "Show All Files" while the flag means known types only,
    // so it is checked when the flag is off.
    CheckMenuItem(menu, kCmdAllFiles, (s.flags & EXPVS_KNOWNTYPES) ? MF_UNCHECKED : MF_CHECKED);
}

MediaExplorerMenuState MediaExplorer_ItemMenuState(tKWLIST* selection) {
    MediaExplorerMenuState st{};
    const ExpFileRecord* first = ExpFileList_At(selection, 0);
    OpenList* list = ToOpenList(selection);
    // kinds stays 0 when there is no usable file, and Add and Play are then greyed.
    if (list) OpenList_Classify(list, FALSE, &st.kinds, FALSE);
    OpenList_Free(list);
    constexpr DWORD kPlayable = 0xC1C;  // audio, video, both, MIDI, CD tracks
    // One file of a playable kind is enough, even in a mixed selection; MediaExplorer_AddToProject
    // leaves out the others.
    st.addIsDefault = (st.kinds & kPlayable) != 0;
    st.addGreyed = st.playGreyed = !st.addIsDefault;
    // A single CD track greys Play for the whole selection, although it can still be added to the
    // project.
    if (st.kinds & OpenList_KindBit(kOpenKindCdTrack)) st.playGreyed = TRUE;
    st.exploreGreyed = NotPlainFolder(NodeKind(first));
    st.propertiesGreyed = !selection || selection->nItems != 1;  // the sheet shows one file
    st.renameGreyed = !first || (first->itemFlags & EXPITEM_NORENAME);
    // Delete and Add to Favorites are offered as soon as one selected item allows them, whereas
    // Rename and Explore go by the first item alone.
    bool anyDeletable = false, anyFavorite = false;
    for (LONG i = 0; selection && i < selection->nItems; ++i) {
        const ExpFileRecord* r = ExpFileList_At(selection, i);
        if (!(r->itemFlags & EXPITEM_NODELETE)) anyDeletable = true;
        if (CanAddToFavorites(g_pane.explorer, r)) anyFavorite = true;
    }
    st.deleteGreyed = !anyDeletable;
    st.favoriteGreyed = !anyFavorite;
    return st;
}

void MediaExplorer_ItemMenu(HWND explorer, tKWLIST* selection, POINT at) {
    // Fetched for both forms of the menu: it decides the items shown without a selection and is
    // the fallback of Explore with one.
    const ExpFileRecord folder = CurrentFolder(explorer);
    HMENU menu = CreatePopupMenu();
    const bool any = selection && selection->nItems > 0;
    if (any) {
        const MediaExplorerMenuState st = MediaExplorer_ItemMenuState(selection);
        Append(menu, kCmdAddToProject, "&Add to Project", st.addGreyed);
        Append(menu, kCmdPlay, "&Play", st.playGreyed);
        Append(menu, kCmdOpenWithPlayer, "Open in &Player", st.exploreGreyed);
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        Append(menu, kCmdExplore, "E&xplore Current Folder", st.exploreGreyed);
        Append(menu, kCmdAddFavorite, "Add Folder to &Favorites", st.favoriteGreyed);
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        Append(menu, kCmdDelete, "&Delete", st.deleteGreyed);
        Append(menu, kCmdRename, "Re&name", st.renameGreyed);
        Append(menu, kCmdProperties, "P&roperties", st.propertiesGreyed);
        // The external editors take audio, audio with video and MIDI, never a CD track.
        const DWORD editable = OpenList_KindBit(kOpenKindAudio) | OpenList_KindBit(kOpenKindAudioVideo) |
                               OpenList_KindBit(kOpenKindMidi);
        if ((st.kinds & editable) && !(st.kinds & OpenList_KindBit(kOpenKindCdTrack)))
            ExtEditor_AddMenuItems(menu, (st.kinds & OpenList_KindBit(kOpenKindMidi)) ? 4 : 0);
        // Shown in bold only when the command can be used.
        if (st.addIsDefault) SetMenuDefaultItem(menu, kCmdAddToProject, FALSE);
    } else {
        HMENU view = CreatePopupMenu();
        AppendViewItems(view);
        AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(view), "&View");
        Append(menu, kCmdRefresh, "&Refresh");
        Append(menu, kCmdExplore, "E&xplore Current Folder", NotPlainFolder(NodeKind(&folder)));
        // When there is no current folder the record is zeroed and passes the kind test as
        // EXPNODE_ROOT; its empty path is then what greys New Folder.
        const bool noNew = (folder.itemFlags & EXPITEM_NONEWFOLDER) ||
                           (folder.itemFlags & 0x11) == 0x11 || NotPlainFolder(NodeKind(&folder)) || !folder.path[0];
        Append(menu, kCmdNewFolder, "New &Folder", noNew);
    }
    const UINT chosen = Track(explorer, menu, MenuPoint(explorer, at));
    // 0 means that the menu was dismissed. The commands left after this need the record list or
    // the folder and so can't go to the explorer as a plain message.
    if (!chosen || MediaExplorer_ViewCommand(explorer, chosen)) return;
    switch (chosen) {
        case kCmdAddToProject: MediaExplorer_AddToProject(selection); break;
        case kCmdExplore: ExploreFolder(explorer, selection, folder.path); break;
        case kCmdOpenWithPlayer: OpenWithPlayer(selection); break;
        case kCmdProperties: MediaExplorer_ShowFileProperties(selection, explorer); break;
        default:
            // The external editors' items use this range: 40141 becomes editor 1 and 40143 becomes
            // editor 3.
            if (chosen >= 40140 && chosen <= 40143) MediaExplorer_EditWith(LONG(chosen - 40140), selection);
            break;
    }
}

HRESULT MediaExplorer_EditWith(LONG editor, tKWLIST* files) {
    HRESULT hr = S_OK;
    // Stops at the first file that fails and returns its error. An editor number below 1 or a null
    // list does nothing and returns S_OK.
    for (LONG i = 0; editor > 0 && files && i < files->nItems && SUCCEEDED(hr); ++i) {
        char path[MAX_PATH];
        MediaExplorer_ResolveShortcut(ExpFileList_At(files, i)->path, path);
        // Editor 1 is the audio editor; higher numbers are shifted down by one, so editor 3 opens
        // program 2.
        hr = editor == 1 ? App_EditInAudioEditor(path, -1, -1, 0) : App_OpenWithProgram(path, editor - 1);
    }
    return hr;
}

void MediaExplorer_ViewButtonMenu(HWND explorer, POINT at) {
    HMENU menu = CreatePopupMenu();
    AppendViewItems(menu);
    const UINT chosen = Track(explorer, menu, MenuPoint(explorer, at));
    if (chosen) MediaExplorer_ViewCommand(explorer, chosen);
}

void MediaExplorer_RegionMenu(HWND explorer, POINT at) {
    HMENU menu = CreatePopupMenu();
    HMENU view = CreatePopupMenu();
    AppendViewItems(view);
    AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(view), "&View");
    const UINT chosen = Track(explorer, menu, MenuPoint(explorer, at));
    if (chosen) MediaExplorer_ViewCommand(explorer, chosen);
}

void MediaExplorer_TreeMenu(HWND explorer, ExpFileRecord* folder, POINT at) {
    const DWORD kind = NodeKind(folder);
    // The special roots get no menu at all. A server does get one, but with Explore greyed, since
    // it is not a folder to open.
    if (!folder || kind == EXPNODE_DESKTOP || kind == EXPNODE_MYCOMPUTER || kind == EXPNODE_NETWORK ||
        kind == EXPNODE_FAVORITES || kind == EXPNODE_EXTRAROOT)
        return;
    HMENU menu = CreatePopupMenu();
    Append(menu, kCmdExplore, "E&xplore", kind == EXPNODE_SERVER);
    Append(menu, kCmdAddFavorite, "Add Folder to &Favorites", !CanAddToFavorites(explorer, folder));
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    Append(menu, kCmdDelete, "&Delete", (folder->itemFlags & EXPITEM_NODELETE) != 0);
    Append(menu, kCmdRename, "Re&name", (folder->itemFlags & EXPITEM_NORENAME) != 0);
    const UINT chosen = Track(explorer, menu, MenuPoint(explorer, at));
    if (!chosen || MediaExplorer_ViewCommand(explorer, chosen)) return;
    // No selection is passed, so the folder clicked in the tree is opened whatever is selected in
    // the list.
    if (chosen == kCmdExplore) ExploreFolder(explorer, nullptr, folder->path);
}

// Returns the storage operation to carry out, or 0 when the menu is dismissed.
// MediaExplorer_OnNotify writes it into the notification's code as the answer.
UINT MediaExplorer_DropMenu(HWND explorer, POINT at) {
    HMENU menu = CreatePopupMenu();
    Append(menu, kCmdCopyHere, "&Copy Here");
    Append(menu, kCmdMoveHere, "&Move Here");
    Append(menu, kCmdShortcutsHere, "Create &Shortcuts Here");
    switch (App_TrackPopupMenu(explorer, menu, &at, TPM_RIGHTBUTTON)) {
        case kCmdCopyHere: return EXPMSG_DROPCOPY;
        case kCmdMoveHere: return EXPMSG_DROPMOVE;
        case kCmdShortcutsHere: return EXPMSG_MAKESHORTCUTS;
        default: return 0;
    }
}

void MediaExplorer_AddToProject(tKWLIST* files) {
    OpenList* list = ToOpenList(files);
    if (!list) return;
    OpenList_Classify(list, FALSE, nullptr, FALSE);
    auto& e = list->entries;
    // Keeps kinds 2 to 5, 11 and 12: a kind of 7 is dropped, 11 stays. Needs the classification
    // above, which fills in kind.
    e.erase(std::remove_if(e.begin(), e.end(),
                           [](const OpenListEntry& x) { return x.kind < 2 || x.kind > 12 || (x.kind >= 6 && x.kind <= 10); }),
            e.end());
    if (!e.empty()) OpenList_OpenEntries(list, TRUE);
    OpenList_Free(list);
}

void MediaExplorer_OpenItems(HWND explorer, tKWLIST* files) {
    // Opening can show message boxes, which keep handling messages, so another open may start
    // inside this one. Nine levels may run; a tenth returns at once.
    if (g_pane.openNesting >= 9) return;
    ++g_pane.openNesting;
    OpenList* list = ToOpenList(files);
    if (list) {
        OpenList_Classify(list, FALSE, nullptr, TRUE);
        const HRESULT hr = list->entries.empty() ? S_OK : OpenList_OpenEntries(list, FALSE);
        // An open may succeed and still leave an error with the handler, so that one is looked at
        // too. A failure's own code takes precedence.
        const HRESULT last = FAILED(hr) ? hr : KwErrorHandler_GetLastError();
        // Asked before the general failure message, so an unsupported file brings up the question
        // and not both boxes. The original records are then opened, not the resolved list.
        if (last == kOpenErrNotSupported) {
            if (KwMsgBox(explorer, MB_YESNO | MB_ICONQUESTION,
                         "This file cannot be added to %s projects. The file type may not be supported.\n\nWould you "
                         "like to open the file using the associated application?",
                         "TREL") == IDYES)
                OpenWithPlayer(files);
        } else if (FAILED(hr)) {
            KwMsgBox(explorer, MB_OK | MB_ICONEXCLAMATION, "An error occurred while opening one or more files.");
        }
        OpenList_Free(list);
    }
    --g_pane.openNesting;
}

// The result is never null, so the tooltip code can copy it without a test.
const char* MediaExplorer_GetToolbarTip(UINT command) {
    static const struct {
        UINT command;
        const char* text;
    } kTips[] = {{40031, "Up One Level"},  {40032, "Refresh"},       {40033, "New Folder"},
                 {40034, "Delete"},        {40035, "Add to My Favorites"}, {40036, "Start Preview"},
                 {40037, "Stop Preview"},  {40038, "Auto Preview"},  {40039, "Views"},
                 {40047, "Get Media from the Web"}};
    for (const auto& t : kTips)
        if (t.command == command) return t.text;
    return "";
}

LRESULT MediaExplorer_OnNotify(PaneRecord* pane, ExplorerNotify* n) {
    HWND explorer = g_pane.explorer;
    // Has to come before the test for an explorer: the toolbar is built while CreateWindowExA is
    // still running and g_pane.explorer is not yet set.
    if (n && n->hdr.code == EXPN_TOOLBARBUILD) {
        // Sent while the window is being made: the skin's explorer images.
        auto* build = reinterpret_cast<ExplorerToolbarBuild*>(n);
        const SkinGlyphList& glyphs = Skin_Get()->explorerButtons;
        build->normal = glyphs.lists[0];
        build->hot = glyphs.lists[1];
        build->disabled = glyphs.lists[2];
        return 0;
    }
    if (!n || !explorer) return 0;
    // Previews, the summary line and the region list are the preview's.
    if (LRESULT answer = 0; MediaExplorer_PreviewNotify(n, &answer)) return answer;
    FrameContext* c = pane ? pane->context : nullptr;
    const POINT at{n->x, n->y};
    switch (n->hdr.code) {
        case EXPN_DRAGBEGIN:
        case EXPN_RDRAGBEGIN:
        case EXPN_DRAGOUTSIDE:
        case EXPN_RDRAGOUTSIDE: {
            // Built anew for every drag event and freed before returning. The explorer's own
            // record list in n->data is left alone until the drop or the cancel.
            OpenList* list = ToOpenList(reinterpret_cast<tKWLIST*>(n->data));
            LRESULT r = 0;
            if (list && c) {
                // Only the start of a drag is evaluated. That stores kExplorerPaneId as the source
                // and sets dragOpenOnly, on which later movements and the drop rely. If it is
                // refused, r stays 0 and the start is not routed.
                if (n->hdr.code == EXPN_DRAGBEGIN || n->hdr.code == EXPN_RDRAGBEGIN)
                    r = Frame_EvaluateDraggedFiles(c, list, kExplorerPaneId, TRUE);
                if (r || n->hdr.code == EXPN_DRAGOUTSIDE || n->hdr.code == EXPN_RDRAGOUTSIDE)
                    r = Frame_RouteDragOver(c, list, n->x, n->y);
            }
            OpenList_Free(list);
            return r;
        }
        case EXPN_DRAGDROP:
        case EXPN_RDRAGDROP: {
            OpenList* list = ToOpenList(reinterpret_cast<tKWLIST*>(n->data));
            HCURSOR old = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
            if (list && c) Frame_RouteDrop(c, list, n->x, n->y, n->hdr.code == EXPN_RDRAGDROP);
            SetCursor(old);
            OpenList_Free(list);
            // The drop ends the drag, so the explorer's record list is destroyed here; a cancelled
            // drag does the same below.
            if (auto* files = reinterpret_cast<tKWLIST*>(n->data)) KwList_Destroy(files);
            if (c) Frame_SetFocusPane(c, kPaneIdTrackView);
            return 1;
        }
        case EXPN_DRAGCANCEL:
        case EXPN_RDRAGCANCEL:
            if (c) Frame_RouteDragLeave(c);
            if (auto* files = reinterpret_cast<tKWLIST*>(n->data)) KwList_Destroy(files);
            return 1;
        case EXPN_DRAGRBUTTON:
            if (c) Frame_RouteInternalDrag(c, n->x, n->y);
            return 0;
        case EXPN_LISTMENU: {
            // The menu works on the selection as it is now, in a list of its own that is destroyed
            // once the command has run.
            tKWLIST* selection = Selection(explorer);
            MediaExplorer_ItemMenu(explorer, selection, at);
            if (selection) KwList_Destroy(selection);
            return 0;
        }
        case EXPN_TOOLTIP: {
            auto* tip = reinterpret_cast<NMTTDISPINFOA*>(n);
            // 80 is the size of the szText buffer in NMTTDISPINFOA.
            KwStrCopyN(tip->szText, MediaExplorer_GetToolbarTip(UINT(tip->hdr.idFrom)), 80);
            return 0;
        }
        case EXPN_VIEWSMENU: MediaExplorer_ViewButtonMenu(explorer, at); return 0;
        case EXPN_TREEMENU: {
            ExpFileRecord folder = CurrentFolder(explorer);
            MediaExplorer_TreeMenu(explorer, &folder, at);
            return 0;
        }
        case EXPN_REGIONMENU: MediaExplorer_RegionMenu(explorer, at); return 0;
        // The answer goes back in the header's code field and not in the return value, so the code
        // must not be read again as a notification after this.
        case EXPN_DROPOPERATION: n->hdr.code = MediaExplorer_DropMenu(explorer, at); return 0;
        case EXPN_OPEN: {
            auto* files = reinterpret_cast<tKWLIST*>(n->data);
            MediaExplorer_OpenItems(explorer, files);
            // The list of an open request belongs to this handler, whether or not opening
            // succeeded.
            if (files) KwList_Destroy(files);
            return 1;
        }
        case EXPN_COMMAND:
            if (n->extra == EXPCMD_WEBMEDIA) NetPub_GetMediaFromWeb(g_app.frame);
            return 0;
        case EXPN_TITLE:
            KwStrCopyN(g_pane.caption, n->data ? reinterpret_cast<const char*>(n->data) : "", sizeof g_pane.caption);
            if (pane && (pane->flags & kPaneKindMask) == kPaneFloating) SetWindowTextA(pane->window, g_pane.caption);
            return 0;
        case EXPN_FOCUS: App_SetActiveDialog(n->hdr.hwndFrom); return 0;
        case EXPN_KILLFOCUS: App_SetActiveDialog(nullptr); return 0;
        // The value returned is the explorer's answer: 3 when the user declined to delete files in
        // use, otherwise 1.
        case EXPN_DELETING: return MediaExplorer_BeforeDelete(explorer, n);
        case EXPN_DELETED: MediaExplorer_AfterChange(explorer, n); return 0;
        case EXPN_RENAMING: return MediaExplorer_RenameMediaFile(reinterpret_cast<ExplorerRenameRecord*>(n->data));
        default: return 0;
    }
}

LRESULT MediaExplorer_PaneWndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = pane->window;
    LRESULT handled = 0;
    // Menu messages are offered to the frame first; what it handles does not reach the cases
    // below.
    if (Frame_HandleMenuMessage(window, message, wParam, lParam, &handled)) return handled;
    switch (message) {
        case WM_SIZE:
            if (g_pane.explorer) {
                const int w = LOWORD(lParam), h = HIWORD(lParam);
                // Keeps the margins of CreateExplorer: a height of 300 gives 296, and anything
                // under 4 gives 0 instead of a negative height.
                MoveWindow(g_pane.explorer, 0, 2, w, h < 4 ? 0 : h - 4, TRUE);
            }
            return 0;
        case WM_SETFOCUS:
            if (g_pane.explorer) SetFocus(g_pane.explorer);
            return 0;
        case WM_CLOSE:
            if (!MediaExplorer_IsEnabled()) return 0;
            break;
        case WM_NOTIFY: {
            auto* n = reinterpret_cast<NMHDR*>(lParam);
            // Only the explorer's control id is let through, because its notifications begin with
            // an NMHDR and can be read as the longer ExplorerNotify; others go to the default
            // handling.
            if (n && n->idFrom == kExplorerControlId) return MediaExplorer_OnNotify(pane, reinterpret_cast<ExplorerNotify*>(n));
            break;
        }
        case WM_COMMAND:
            if (LOWORD(wParam) == 2 && g_pane.explorer) {
                // WM_CANCELMODE asks a window to give up its capture and current mode, so the
                // command reaches the explorer as a cancel.
                SendMessageA(g_pane.explorer, WM_CANCELMODE, 0, 0);
                return 0;
            }
            break;
        case kMsgDefaultFloatSize: MediaExplorer_DefaultFloatSize(pane); return 0;
        case WM_ERASEBKGND: {
            RECT rc{};
            GetClientRect(window, &rc);
            // Paints the strips above and below the explorer, which its window does not cover.
            FillRect(reinterpret_cast<HDC>(wParam), &rc, GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
