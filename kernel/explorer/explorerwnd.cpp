// The explorer window as a whole: its class, creation and the view record, the client messages
// and commands, layout and focus, and destruction (which stops a running navigation's worker
// before anything it reads is freed). The parts' own handling lives in their files. UI thread.
#include "kernel/explorer/explorerwnd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/dialog.h"
#include "platform/text.h"

namespace {

// Indexed by part number, which is also each part's control id and timer id. Slot 0 is null
// because part numbers start at 1, so the loops over the table run from 1 to 6 and dispatch checks
// that range before it indexes.
constexpr ExpPartProc kParts[7] = {nullptr,        ExpToolbar_Part, ExpLocation_Part, ExpTree_Part,
                                   ExpList_Part,   ExpSummary_Part, ExpRegions_Part};

LRESULT CALLBACK ExplorerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Takes the storage as an argument because Probe must question a storage that the window has not
// adopted yet. The record is wiped first, so a caller can reuse one _EXPMSG for several queries
// without an old answer leaking into the next. The answer comes back in the record's own fields.
HRESULT Ask(IExpStorage* storage, HWND hwnd, DWORD code, _EXPMSG* m) {
    *m = _EXPMSG{};
    m->code = code;
    m->hwnd = hwnd;
    return storage->Message(m);
}

// Translates creation styles into window flags, whose bit values differ. These flags are set once
// at creation. A later view record leaves them alone, except for EXPF_MOVEONLY, which the
// storage's drop rule can override in ApplyViewState.
DWORD StyleFlags(DWORD style) {
    DWORD f = 0;
    // Either style makes the region pane available. EXPS_SUMMARY also sets the tree-toggle flag
    // below, so style 0x80 alone gives 0x8 | 0x2000 = 0x2008.
    if (style & (EXPS_REGIONPANE | EXPS_SUMMARY)) f |= EXPF_HASREGIONS;
    if (style & EXPS_SYNCOPEN) f |= EXPF_SYNCOPEN;
    if (style & EXPS_RESERVED4) f |= EXPF_RESERVED4;
    if (style & EXPS_MOVEONLY) f |= EXPF_MOVEONLY;
    if (style & EXPS_OWNDRAG) f |= EXPF_OWNDRAG;
    if (style & EXPS_SINGLESEL) f |= EXPF_SINGLESEL;
    if (style & EXPS_SUMMARY) f |= EXPF_VIEWTOGGLESTREE;
    if (style & EXPS_LARGEICONS) f |= EXPF_LARGEICONS;
    if (style & EXPS_BROWSEONLY) f |= EXPF_BROWSEONLY;
    if (style & EXPS_NOFILEOPS) f |= EXPF_NOFILEOPS;
    if (style & EXPS_HEADERDRAG) f |= EXPF_HEADERDRAG;
    if (style & EXPS_INFOTIPS) f |= EXPF_INFOTIPS;
    return f;
}

// The window flags that a view record owns. ApplyViewState clears exactly these before it adds the
// result of FlagsFromState, so a bit mapped there but missing here could never be switched off by
// a new record.
constexpr DWORD kStateFlagBits = EXPF_KNOWNTYPES | EXPF_AUTOPREVIEW | EXPF_SUMMARYSHOWN | EXPF_DETAILS |
                                 EXPF_LISTVIEW | EXPF_ICONVIEW | EXPF_REGIONLIST | EXPF_PREVIEWSELECTION;

// The record and the window number their bits differently: 0x21 in the record (known types,
// details) becomes 0x41 in the window. Tree and region visibility are not translated here, since
// they live in the state of the two splitters.
DWORD FlagsFromState(DWORD s) {
    DWORD f = 0;
    if (s & EXPVS_KNOWNTYPES) f |= EXPF_KNOWNTYPES;
    if (s & EXPVS_AUTOPREVIEW) f |= EXPF_AUTOPREVIEW;
    if (s & EXPVS_SHOWSUMMARY) f |= EXPF_SUMMARYSHOWN;
    if (s & EXPVS_DETAILS) f |= EXPF_DETAILS;
    if (s & EXPVS_LISTVIEW) f |= EXPF_LISTVIEW;
    if (s & EXPVS_ICONVIEW) f |= EXPF_ICONVIEW;
    if (s & EXPVS_REGIONLIST) f |= EXPF_REGIONLIST;
    if (s & EXPVS_PREVIEWSELECTION) f |= EXPF_PREVIEWSELECTION;
    return f;
}

// What a new storage answers before anything of the old one is let go.
struct StorageAnswers {
    BOOL topBar;
    HIMAGELIST small;
    HIMAGELIST large;
    LONG firstOwn;
};

// Asks a candidate storage for what the window needs and changes nothing in the window, so a
// refusal costs nothing. It fails without a small image list, or without a large one when the
// window was created for large icons.
bool Probe(ExplorerWnd* w, IExpStorage* storage, StorageAnswers* out) {
    _EXPMSG m;
    *out = StorageAnswers{};
    // Only bit 0 of the answer counts. A storage that fails the query is taken to have no top bar.
    if (SUCCEEDED(Ask(storage, w->hwnd, EXPMSG_QUERY_LOCATIONBAR, &m))) out->topBar = (m.value & 1) != 0;
    HIMAGELIST small = nullptr, large = nullptr;
    m = _EXPMSG{};
    m.code = EXPMSG_GETIMAGELIST;
    m.hwnd = w->hwnd;
    // The storage writes the image lists through these two addresses and puts its first own image
    // number in index. The call's result is not looked at: a handle left null is what marks
    // failure.
    m.value = reinterpret_cast<ULONG_PTR>(&small);
    m.option = reinterpret_cast<ULONG_PTR>(&large);
    m.index = 0;
    storage->Message(&m);
    out->small = small;
    out->large = large;
    out->firstOwn = m.index;
    if (!small) return false;
    if ((w->flags & EXPF_LARGEICONS) && !large) return false;
    return true;
}

// Must run while w->storage is still the storage that supplied the nodes, because the walk frees
// them with it. The walk also needs the tree items, so these are deleted only afterwards.
// Redrawing is off meanwhile so the tree does not paint items whose nodes are gone.
void ReleaseTree(ExplorerWnd* w) {
    HWND tree = w->parts[EXPPART_TREE];
    if (!tree) return;
    SendMessageA(tree, WM_SETREDRAW, FALSE, 0);
    ExpTree_WalkNodes(w->storage, tree, nullptr, ExpTree_FreeNode);
    ExpTree_DeleteChildren(tree, nullptr, nullptr);
    ExpTree_ResetRoot(w);
    SendMessageA(tree, WM_SETREDRAW, TRUE, 0);
}

// Applies a view record. False when the record has no storage or the storage is unusable; the
// window then keeps what it had (a new storage is checked before the old one is released).
bool ApplyViewState(ExplorerWnd* w, const ExplorerViewState* s) {
    if (!s || !s->storage) return false;
    StorageAnswers a;
    if (!Probe(w, s->storage, &a)) return false;
    // The reference is taken before the old storage is released. A client may hand back the record
    // it got from GetState, with the same storage in it, and the object must not reach a count of
    // zero in between.
    s->storage->AddRef();
    if (w->storage) {
        ReleaseTree(w);
        if (w->parts[EXPPART_LIST]) {
            SendMessageA(w->parts[EXPPART_LIST], WM_SETREDRAW, FALSE, 0);
            // The list shows entries that belong to the old storage, so it is emptied before that
            // storage is released.
            ExpList_Clear(w, FALSE);
            SendMessageA(w->parts[EXPPART_LIST], WM_SETREDRAW, TRUE, 0);
        }
        w->storage->Release();
    }
    w->storage = s->storage;
    DWORD state = s->flags;
    // Record-owned bits and the two top bar bits are rebuilt from nothing, while the style bits
    // set in OnCreate survive.
    w->flags = (w->flags & ~(kStateFlagBits | EXPF_TOPBAR | EXPF_PATHTYPING)) | FlagsFromState(state);
    // -1 means no column set is in use yet. The column order messages test for a set of 0 or more
    // before they index orders with it.
    w->currentSet = -1;
    w->busy = FALSE;
    for (int i = 0; i < 8; ++i) {
        w->sets[i] = s->columnSets[i];
        // Zero stands for the default in a record, so a zeroed record is usable: widths become 100
        // and the sort key 1. The key is signed and 1-based, so a negative value passes through
        // unchanged.
        for (WORD& width : w->sets[i].widths)
            if (!width) width = 100;
        if (!w->sets[i].sortKey) w->sets[i].sortKey = 1;
    }
    if (a.topBar) {
        w->flags |= EXPF_TOPBAR | EXPF_PATHTYPING;
    } else {
        // Without a top bar the tree is forced on and the region pane off, whatever the record
        // asks. A record with only EXPVS_SHOWREGIONS (0x8) ends up as EXPVS_SHOWTREE (0x4).
        state = (state | EXPVS_SHOWTREE) & ~EXPVS_SHOWREGIONS;
    }
    w->smallImages = a.small;
    w->largeImages = a.large;
    w->firstOwnImage = a.firstOwn;
    RECT rc{};
    GetClientRect(w->hwnd, &rc);
    const int frame = ExpWnd_FrameWidth();
    // The tree splitter's extent is the client height and the region splitter's is the client
    // width, the same pairing that WM_SIZE keeps up. The -1 says that no remembered position
    // exists, so GetState reports the current one.
    w->tree = ExpSplit{s->treeWidth, -1, s->treeWidth + frame, rc.bottom, 1u | ((state & EXPVS_SHOWTREE) ? EXPSPLIT_SHOWN : 0)};
    // The record can only show a region pane that the creation styles made available.
    const bool regions = (state & EXPVS_SHOWREGIONS) && (w->flags & EXPF_HASREGIONS);
    w->region = ExpSplit{s->splitPosition, -1, s->splitPosition + frame, rc.right, 2u | (regions ? EXPSPLIT_SHOWN : 0)};
    // A delay of 0 in the record selects 1000 instead. WM_EXPLORER_SET_PREVIEW_DELAY stores its
    // value as given, without this default.
    w->previewDelay = s->previewDelay ? s->previewDelay : 1000;
    w->selectionPreviewDelay = s->selectionPreviewDelay ? s->selectionPreviewDelay : 1000;
    // The window takes ownership of the pattern list and destroys it in OnDestroy or when another
    // replaces it. The pointer comparison matters when a client returns a record from GetState:
    // the list in it is the window's own and must not be destroyed here.
    if (s->patterns != w->patterns) {
        if (w->patterns) KwList_Destroy(w->patterns);
        w->patterns = s->patterns;
    }
    w->clientValue = s->clientValue;
    w->filter = s->filter;
    w->previewPath[0] = 0;
    _EXPMSG m;
    // When the storage answers, its rule replaces the move-only style in both directions. When the
    // query fails, the style from creation stands.
    if (SUCCEEDED(Ask(w->storage, w->hwnd, EXPMSG_QUERY_DROPRULE, &m))) {
        w->flags = (m.value & 1) ? (w->flags | EXPF_MOVEONLY) : (w->flags & ~EXPF_MOVEONLY);
    }
    // Cleared first, so that a failed query leaves drop feedback off.
    w->flags &= ~EXPF_DROPFEEDBACK;
    if (SUCCEEDED(Ask(w->storage, w->hwnd, EXPMSG_QUERY_STORAGEDROP, &m)) && (m.value & 1)) w->flags |= EXPF_DROPFEEDBACK;
    return true;
}

// Runs on creation and again for a new view record, so a part's create handler may be given a
// window that already exists in w->parts[p]. Parts are created in the order of their numbers.
void CreateParts(ExplorerWnd* w, const ExplorerViewState* s) {
    for (UINT p = 1; p <= 6; ++p) w->handlers[p](w, w->parts[p], EXPPART_CREATE, p, reinterpret_cast<LPARAM>(s));
}

// Opens the start folder: in the background, or at once (EXPS_SYNCOPEN, or no start folder).
void OpenStart(ExplorerWnd* w) {
    if (w->startFolder[0] && !(w->flags & EXPF_SYNCOPEN)) {
        ExpNav_Start(w);
        return;
    }
    // In the synchronous case the window is disabled while the folder opens. The enabled state
    // doubles as the ready mark: state changes, refreshes, file notices and file selection are
    // refused while it is off, and GetState then reports the start folder.
    EnableWindow(w->hwnd, FALSE);
    if (w->startFolder[0])
        ExpTree_SelectPath(w, w->startFolder, TRUE, TRUE);
    else
        ExpTree_ShowDefault(w);
    EnableWindow(w->hwnd, TRUE);
}

// Runs after CreateParts and before OpenStart, which reads the start folder stored here. A focus
// part above 6 becomes 0, meaning none, because the number is later used as an index into the
// parts.
void TakeStart(ExplorerWnd* w, const ExplorerViewState* s) {
    w->focusPart = s->focusPart <= 6 ? s->focusPart : 0;
    w->lastFocus = w->focusPart;
    // A folder that does not fit is refused rather than cut.
    if (strnlen(s->folder, sizeof s->folder) < sizeof w->startFolder)
        std::memcpy(w->startFolder, s->folder, sizeof w->startFolder);
    else
        w->startFolder[0] = 0;
}

// Builds the window from the ExplorerViewState passed as the creation parameter. Returning -1
// makes the window creation fail, and the system then destroys the window. The user data is still
// null at that point, so the WM_DESTROY that follows goes to the default procedure and nothing is
// freed twice.
int OnCreate(HWND hwnd, const CREATESTRUCTA* cs) {
    const auto* s = cs ? static_cast<const ExplorerViewState*>(cs->lpCreateParams) : nullptr;
    if (!s || !s->storage) return -1;
    auto* w = new (std::nothrow) ExplorerWnd();
    if (!w) return -1;
    w->module = cs->hInstance;
    w->hwnd = hwnd;
    w->notify = cs->hwndParent;
    w->handlers = kParts;
    // For a child window the menu slot carries the control id. ExpWnd_Notify sends it as the
    // sender id in WM_NOTIFY.
    w->id = UINT(reinterpret_cast<UINT_PTR>(cs->hMenu));
    // The low 16 bits of a window style belong to the class, which is where the EXPS_ values lie.
    w->flags = StyleFlags(DWORD(cs->style & 0xFFFF));
    w->currentSet = -1;
    w->hoverSplit = -1;
    w->lastHover = -2;
    // -1 means no list row is highlighted as a drop target.
    w->dropList = -1;
    // Starts each column set in its natural order, with column i at position i.
    for (auto& order : w->orders)
        for (int i = 0; i < 24; ++i) order[i] = i;
    if (!ApplyViewState(w, s)) {
        if (w->storage) w->storage->Release();
        delete w;
        return -1;
    }
    // Stored before the parts are created, because ExplorerProc finds the object only through this
    // slot. Messages that the children send during their creation would otherwise go to the
    // default procedure.
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
    CreateParts(w, s);
    TakeStart(w, s);
    KwList_CreateExZ(&w->selectionPreview, 4, 2, 16, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0, 0);
    OpenStart(w);
    return 0;
}

// Tears down in order of dependence: the worker first, then a drag and auto-scroll in progress,
// then the parts, and last the lists and the storage that the parts relied on.
void OnDestroy(ExplorerWnd* w) {
    // A navigation still running: its worker may be inside the storage; it is woken with the
    // stop mark and joined before anything it reads goes.
    ExpNav_StopWorker(w);
    if (!IsWindowEnabled(w->hwnd)) EnableWindow(w->hwnd, TRUE);
    if (w->mouseState == 2) ExpDrag_Cancel(w);
    if (KwWheel_AutoScrollInProgress(&w->autoScroll)) KwWheel_AutoScrollTerminate(&w->autoScroll);
    // The parts are taken down while the storage is still held, so their handlers can still give
    // back what they got from it.
    for (UINT p = 1; p <= 6; ++p) w->handlers[p](w, w->parts[p], EXPPART_DESTROY, p, 0);
    if (w->patterns) KwList_Destroy(w->patterns);
    if (w->selectionPreview) KwList_Destroy(w->selectionPreview);
    if (w->storage) w->storage->Release();
    // Cleared before the object is deleted. The window still receives messages after WM_DESTROY,
    // and its children are destroyed later than this; with a null slot those messages reach the
    // default procedure instead of freed memory.
    SetWindowLongPtrA(w->hwnd, GWLP_USERDATA, 0);
    delete w;
}

// Fills a record that can be given back through WM_EXPLORER_SET_STATE. The storage and the pattern
// list are lent, not handed over: no reference is added, so the caller must not release or destroy
// them and must not use them once the window has dropped them.
void GetState(ExplorerWnd* w, ExplorerViewState* s) {
    std::memset(s, 0, sizeof *s);
    s->storage = w->storage;
    s->focusPart = w->lastFocus;
    // A remembered position of 0 or more takes precedence over the current one, here and for the
    // region splitter.
    s->treeWidth = w->tree.remembered >= 0 ? w->tree.remembered : w->tree.position;
    s->splitPosition = w->region.remembered >= 0 ? w->region.remembered : w->region.position;
    s->previewDelay = w->previewDelay;
    s->selectionPreviewDelay = w->selectionPreviewDelay;
    DWORD f = 0;
    if (w->tree.state & EXPSPLIT_SHOWN) f |= EXPVS_SHOWTREE;
    if (w->region.state & EXPSPLIT_SHOWN) f |= EXPVS_SHOWREGIONS;
    if (w->flags & EXPF_KNOWNTYPES) f |= EXPVS_KNOWNTYPES;
    if (w->flags & EXPF_AUTOPREVIEW) f |= EXPVS_AUTOPREVIEW;
    if (w->flags & EXPF_SUMMARYSHOWN) f |= EXPVS_SHOWSUMMARY;
    if (w->flags & EXPF_DETAILS) f |= EXPVS_DETAILS;
    if (w->flags & EXPF_LISTVIEW) f |= EXPVS_LISTVIEW;
    if (w->flags & EXPF_ICONVIEW) f |= EXPVS_ICONVIEW;
    if (w->flags & EXPF_REGIONLIST) f |= EXPVS_REGIONLIST;
    s->flags = f;
    s->patterns = w->patterns;
    // Must come before the copy below, since it brings the widths now in the list control into
    // w->sets.
    ExpList_StoreWidths(w);
    std::memcpy(s->columnSets, w->sets, sizeof s->columnSets);
    ExpRegions_GetState(w, s);
    // A disabled window is still opening its folder, so the tree's selection is not yet meaningful
    // and the requested start folder is reported instead. The copy uses the record's size, while
    // TakeStart uses the window's, so both folder arrays must keep the same length.
    if (!IsWindowEnabled(w->hwnd)) {
        std::memcpy(s->folder, w->startFolder, sizeof s->folder);
    } else {
        HWND tree = w->parts[EXPPART_TREE];
        auto* sel = tree ? reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) : nullptr;
        // An item whose path cannot be built in the buffer yields an empty folder rather than a
        // partial one.
        if (sel && ExpTree_GetItemPath(tree, sel, s->folder, sizeof s->folder) < 0) s->folder[0] = 0;
    }
}

// Changes the splitter state and the window's visibility but moves nothing. The caller runs
// ExpWnd_Layout afterwards so that the other parts take up or give back the space.
void ShowTree(ExplorerWnd* w, bool show) {
    w->tree.state = show ? (w->tree.state | EXPSPLIT_SHOWN) : (w->tree.state & ~EXPSPLIT_SHOWN);
    if (w->parts[EXPPART_TREE]) ShowWindow(w->parts[EXPPART_TREE], show ? SW_SHOW : SW_HIDE);
}

void ShowRegions(ExplorerWnd* w, bool show) {
    // Without a region pane a request to show it turns into a request to hide it, so toggle
    // commands need no check of their own.
    if (!(w->flags & EXPF_HASREGIONS)) show = false;
    w->region.state = show ? (w->region.state | EXPSPLIT_SHOWN) : (w->region.state & ~EXPSPLIT_SHOWN);
    if (w->parts[EXPPART_REGIONS]) ShowWindow(w->parts[EXPPART_REGIONS], show ? SW_SHOW : SW_HIDE);
}

// Focus often sits in a child of a part, such as the edit field of a label being renamed, so
// descendants count as the part itself. Null means that the focus is outside the six parts.
HWND FocusedPartWindow(ExplorerWnd* w) {
    HWND focus = GetFocus();
    for (UINT p = 1; p <= 6; ++p)
        if (w->parts[p] && (focus == w->parts[p] || IsChild(w->parts[p], focus))) return w->parts[p];
    return nullptr;
}

void Command(ExplorerWnd* w, UINT id) {
    HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    HWND focused = FocusedPartWindow(w);
    switch (id) {
        case IDOK:
            // A label edit in the tree has first claim on Enter. TVM_ENDEDITLABELNOW with FALSE
            // keeps the typed text, while the TRUE used for Escape and refresh discards it.
            if (tree && SendMessageA(tree, TVM_GETEDITCONTROL, 0, 0))
                SendMessageA(tree, TVM_ENDEDITLABELNOW, FALSE, 0);
            else if (focused == w->parts[EXPPART_LOCATION])
                ExpLocation_Typed(w);
            else if (focused == list)
                ExpList_Open(w, -1);
            return;
        case IDCANCEL:
            if (tree && SendMessageA(tree, TVM_GETEDITCONTROL, 0, 0)) SendMessageA(tree, TVM_ENDEDITLABELNOW, TRUE, 0);
            // Escape cancels a running drag as well as a label edit.
            if (w->mouseState == 2) ExpDrag_Cancel(w);
            return;
        case EXPCMD_UP:
            ExpTree_UpOneLevel(w);
            return;
        case EXPCMD_REFRESH:
            if (!IsWindowEnabled(w->hwnd)) return;
            // Open label edits are dropped first, because the refresh can replace the items being
            // edited.
            if (tree) SendMessageA(tree, TVM_ENDEDITLABELNOW, TRUE, 0);
            if (list) SendMessageA(list, LVM_CANCELEDITLABEL, 0, 0);
            ExpTree_RefreshAll(w);
            return;
        case EXPCMD_NEWFOLDER: {
            auto* sel = tree ? reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) : nullptr;
            ExpItem* e = sel ? ExpTree_GetItemEntry(tree, sel) : nullptr;
            // Sent with wParam 0, so the folder is created in the tree's selected folder and not
            // in one selected in the list. An entry with EXPITEM_NONEWFOLDER refuses without a
            // message.
            if (e && !(e->flags & EXPITEM_NONEWFOLDER)) SendMessageA(w->hwnd, WM_EXPLORER_NEW_FOLDER, 0, 0);
            return;
        }
        case EXPCMD_DELETE:
            SendMessageA(w->hwnd, WM_EXPLORER_DELETE, 0, 0);
            return;
        case EXPCMD_ADDFAVORITE:
            SendMessageA(w->hwnd, WM_EXPLORER_ADD_FAVORITE, 0, 0);
            return;
        case EXPCMD_STARTPREVIEW:
            ExpPreview_Start(w, FALSE);
            return;
        case EXPCMD_STOPPREVIEW:
            ExpPreview_Stop(w, FALSE);
            return;
        case EXPCMD_AUTOPREVIEW: {
            HWND tb = w->parts[EXPPART_TOOLBAR];
            // The flag follows the toolbar button's check mark and is not flipped here. Without a
            // toolbar the command therefore switches automatic preview off.
            const bool on = tb && SendMessageA(tb, TB_ISBUTTONCHECKED, EXPCMD_AUTOPREVIEW, 0);
            w->flags = on ? (w->flags | EXPF_AUTOPREVIEW) : (w->flags & ~EXPF_AUTOPREVIEW);
            if (on)
                ExpPreview_Start(w, TRUE);
            else
                ExpPreview_Stop(w, FALSE);
            return;
        }
        case EXPCMD_VIEWS:
            // With a separate region pane the command steps through four layouts: both panes,
            // regions only, neither, tree only, then both again. Otherwise it only toggles the
            // tree.
            if ((w->flags & EXPF_HASREGIONS) && !(w->flags & EXPF_VIEWTOGGLESTREE)) {
                const bool t = w->tree.state & EXPSPLIT_SHOWN, r = w->region.state & EXPSPLIT_SHOWN;
                if (t && r) ShowTree(w, false);
                else if (t) ShowRegions(w, true);
                else if (r) ShowRegions(w, false);
                else ShowTree(w, true);
            } else {
                ShowTree(w, !(w->tree.state & EXPSPLIT_SHOWN));
            }
            ExpWnd_Layout(w);
            return;
        case EXPCMD_TOGGLETREE:
            ShowTree(w, !(w->tree.state & EXPSPLIT_SHOWN));
            ExpWnd_Layout(w);
            return;
        case EXPCMD_TOGGLEREGIONS:
            ShowRegions(w, !(w->region.state & EXPSPLIT_SHOWN));
            ExpWnd_Layout(w);
            return;
        case EXPCMD_TOGGLESUMMARY:
            w->flags ^= EXPF_SUMMARYSHOWN;
            // The summary part is created or removed by running its create handler again after the
            // flag has flipped. This call passes no view record, so that handler must accept an
            // lParam of 0.
            w->handlers[EXPPART_SUMMARY](w, w->parts[EXPPART_SUMMARY], EXPPART_CREATE, EXPPART_SUMMARY, 0);
            ExpWnd_Layout(w);
            return;
        case EXPCMD_DETAILS:
            // The three view flags exclude each other. In a window with large icons this command
            // selects details outright; without them it toggles, so details goes to list view and
            // anything else goes to details.
            if ((w->flags & EXPF_LARGEICONS) || !(w->flags & EXPF_DETAILS))
                w->flags = (w->flags | EXPF_DETAILS) & ~(EXPF_LISTVIEW | EXPF_ICONVIEW);
            else
                w->flags = (w->flags | EXPF_LISTVIEW) & ~(EXPF_DETAILS | EXPF_ICONVIEW);
            ExpList_ApplyView(w);
            return;
        case EXPCMD_LISTVIEW:
            w->flags = (w->flags | EXPF_LISTVIEW) & ~(EXPF_DETAILS | EXPF_ICONVIEW);
            ExpList_ApplyView(w);
            return;
        case EXPCMD_ICONVIEW:
            // Probe insists on a large image list only for windows created with EXPS_LARGEICONS,
            // so without that flag the command falls back to list view.
            if (w->flags & EXPF_LARGEICONS)
                w->flags = (w->flags | EXPF_ICONVIEW) & ~(EXPF_DETAILS | EXPF_LISTVIEW);
            else
                w->flags = (w->flags | EXPF_LISTVIEW) & ~(EXPF_DETAILS | EXPF_ICONVIEW);
            ExpList_ApplyView(w);
            return;
        case EXPCMD_KNOWNTYPES:
            // The flag affects which files are listed, so the folders are read again to apply it.
            w->flags ^= EXPF_KNOWNTYPES;
            ExpTree_RefreshAll(w);
            return;
        case EXPCMD_RENAME:
            SendMessageA(w->hwnd, WM_EXPLORER_RENAME, 0, 0);
            return;
        // Ids not handled above go to the client, with the command in extra. That is how buttons
        // and menu items of the client's own work.
        default: {
            ExplorerNotify n{};
            n.storage = reinterpret_cast<ULONG_PTR>(w->storage);
            n.extra = id;
            ExpWnd_Notify(w, w->hwnd, EXPN_COMMAND, &n);
            return;
        }
    }
}

// Only opens the label editor; the name change itself happens when that edit ends. In the list the
// focused row is preferred and the first selected row is the fallback.
void Rename(ExplorerWnd* w) {
    HWND focused = FocusedPartWindow(w);
    HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    if (focused == list && list) {
        int i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_FOCUSED));
        if (i < 0) i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
        if (i >= 0) SendMessageA(list, LVM_EDITLABELA, i, 0);
    } else if (tree) {
        // An item recorded in contextItem takes precedence over the tree's selection. Delete,
        // GetFolder and the favorite message follow the same rule, so they agree on their target.
        HTREEITEM item = w->contextItem ? w->contextItem
                                        : reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
        if (item) SendMessageA(tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(item));
    }
}

// Creates a folder under the tree's selected item or, when inSelected is nonzero, inside the
// container selected in the file list. It returns the storage's result, or E_FAIL when there is no
// usable target.
LRESULT NewFolder(ExplorerWnd* w, WPARAM inSelected) {
    HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    if (!tree) return E_FAIL;
    auto* item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (!item) return E_FAIL;
    if (inSelected && list) {
        const int i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED));
        char name[260];
        // A list row is not an index into shownList: sorting can move rows, so the entry index is
        // read from the row's parameter.
        ExpItem* e = i >= 0 ? ExpItem_At(w->shownList, ExpList_GetItemParam(list, i)) : nullptr;
        if (e && (e->flags & EXPITEM_CONTAINER)) {
            ExpItem_GetNameField(e, name, sizeof name);
            if (HTREEITEM child = ExpTree_FindChild(tree, item, name)) {
                // The child must have its own entry list before the code below can fetch it and
                // add a folder to it.
                ExpTree_EnsureListed(w, child);
                item = child;
            }
        }
    }
    tKWLIST* nodeList = ExpTree_GetItemList(tree, item);
    char treePath[520], real[520] = {};
    if (!nodeList || ExpTree_GetItemPath(tree, item, treePath, sizeof treePath) < 0) return E_FAIL;
    tKWLIST* parentList = nullptr;
    const LONG index = ExpTree_GetItemIndex(tree, item, &parentList);
    _EXPMSG m{};
    m.code = EXPMSG_GETPATH;
    m.hwnd = w->hwnd;
    m.list = parentList;
    m.index = index;
    m.text = treePath;
    m.buffer = real;
    // Asks the storage for the real path behind the tree path. The result is not checked: if real
    // stays empty, the tree path is used in the request below.
    ExpWnd_Send(w, &m);
    // Counted before the request, so that growth of the list shows whether the storage really
    // added an entry. Success alone does not put an item into the tree.
    const LONG before = nodeList->nItems;
    m = _EXPMSG{};
    m.code = EXPMSG_NEWFOLDER;
    m.hwnd = w->hwnd;
    m.list = nodeList;
    m.text = real[0] ? real : treePath;
    m.buffer = treePath;
    const HRESULT hr = ExpWnd_Send(w, &m);
    if (SUCCEEDED(hr) && nodeList->nItems > before) ExpTree_InsertNewItem(w, item);
    return hr;
}

void Delete(ExplorerWnd* w) {
    HWND focused = FocusedPartWindow(w);
    if (focused == w->parts[EXPPART_LIST]) {
        ExpList_Delete(w);
    } else if (HWND tree = w->parts[EXPPART_TREE]) {
        HTREEITEM item = w->contextItem ? w->contextItem
                                        : reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
        if (item) ExpTree_DeleteItem(w, item);
    }
}

// Reports the current folder through two optional outputs: its node through wParam, and a file
// record appended to the client's list through lParam. A return of 1 means that a folder item
// exists; the list stays unchanged if its path could not be obtained.
LRESULT GetFolder(ExplorerWnd* w, WPARAM wParam, LPARAM lParam) {
    HWND tree = w->parts[EXPPART_TREE];
    HTREEITEM item = w->contextItem;
    if (!item && tree) item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (!item) return 0;
    ExpItem* e = ExpTree_GetItemEntry(tree, item);
    if (wParam) *reinterpret_cast<ExpNode**>(wParam) = e ? e->node : nullptr;
    if (lParam) {
        tKWLIST* parent = nullptr;
        const LONG index = ExpTree_GetItemIndex(tree, item, &parent);
        char treePath[520];
        ExpFileRecord r{};
        if (ExpTree_GetItemPath(tree, item, treePath, sizeof treePath) >= 0 &&
            SUCCEEDED(ExpWnd_MakeFileRecord(w, parent, index, treePath, &r)))
            KwList_InsertList(reinterpret_cast<tKWLIST*>(lParam), -1, &r, 1);
    }
    return 1;
}

// Refreshes as little as possible after a file changed: the selected folder if the file lies in
// it, else the one folder found by path, else the whole tree. An empty path means that anything
// may have changed.
void FileChanged(ExplorerWnd* w, const char* path) {
    HWND tree = w->parts[EXPPART_TREE];
    if (!tree) return;
    SendMessageA(tree, TVM_ENDEDITLABELNOW, TRUE, 0);
    if (!path || !*path) {
        ExpTree_RefreshAll(w);
        // If the refresh leaves nothing selected, the first root item is selected so that the
        // window still has a current folder.
        if (!SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) {
            if (auto* first = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)))
                SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first));
        }
        return;
    }
    // The path's folder against the shown folder, both with a separator appended. Real paths
    // of this system separate with '/'; a backslash is taken as one too.
    char folder[520], shown[520] = {};
    // A path that does not fit is ignored, since a cut one could name a different folder.
    if (std::snprintf(folder, sizeof folder, "%s", path) >= int(sizeof folder)) return;
    // The later of the two separators ends the folder part and is kept as the one to append. From
    // "/media/a.wav" the folder becomes "/media/"; a bare "a.wav" gives "/".
    char* cut = std::strrchr(folder, '/');
    if (char* back = std::strrchr(folder, '\\'); back && (!cut || back > cut)) cut = back;
    const char separator[2] = {cut ? *cut : '/', 0};
    if (cut) cut[1] = 0; else std::snprintf(folder, sizeof folder, "%s", separator);
    auto* sel = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    if (sel) {
        tKWLIST* parent = nullptr;
        const LONG index = ExpTree_GetItemIndex(tree, sel, &parent);
        char treePath[520];
        if (ExpTree_GetItemPath(tree, sel, treePath, sizeof treePath) >= 0) {
            _EXPMSG m{};
            m.code = EXPMSG_GETPATH;
            m.hwnd = w->hwnd;
            m.list = parent;
            m.index = index;
            m.text = treePath;
            m.buffer = shown;
            ExpWnd_Send(w, &m);
            // Limits the text to 518 characters, which leaves room in the 520 bytes for the
            // appended separator and the terminator.
            shown[sizeof shown - 2] = 0;
            const size_t n = std::strlen(shown);
            if (n && shown[n - 1] != '/' && shown[n - 1] != '\\') std::strcat(shown, separator);
        }
    }
    // Folder paths compare with the separator appended and, as the file system does, by case.
    if (sel && shown[0] && std::strcmp(shown, folder) == 0) {
        ExpTree_RefreshItem(w, sel, 0);
        return;
    }
    // When folders can be looked up by path, a folder that is not found needs no work here.
    // Otherwise the folder cannot be located and the tree is refreshed as a whole.
    if (w->flags & EXPF_PATHTYPING) {
        if (HTREEITEM item = ExpLocation_FindFolder(w, folder)) ExpTree_RefreshItem(w, item, -1);
        return;
    }
    ExpTree_RefreshAll(w);
}

// Refreshes one folder and tries to keep the user's place. The selection's path and expansion are
// saved first, because the refresh can remove the selected item.
void FolderChanged(ExplorerWnd* w, const char* path) {
    HWND tree = w->parts[EXPPART_TREE];
    if (!tree || !path) return;
    HTREEITEM item = ExpLocation_FindFolder(w, path);
    if (!item) return;
    auto* sel = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    char selPath[520] = {};
    if (sel) ExpTree_GetItemPath(tree, sel, selPath, sizeof selPath);
    const BOOL expanded = sel && ExpTree_IsExpanded(tree, sel);
    ExpTree_RefreshItem(w, item, -1);
    auto* now = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    // The old handle is only compared, not used, since its item may be gone. If the selection
    // moved, the saved path is selected again.
    if (sel && now != sel && selPath[0]) ExpTree_SelectPath(w, selPath, TRUE, expanded);
    now = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    // The file list shows the selected folder, so it is refilled only if that is the folder that
    // changed.
    if (now == item) ExpList_Fill(w, ExpTree_GetItemList(tree, item), FALSE);
}

// Takes a point in screen coordinates and looks in the list first, then in the tree. It returns 1
// for a hit on an item. Over the list's empty space it returns 0 but still gives the folder, with
// index -1, so a caller can tell that from a complete miss.
LRESULT HitTest(ExplorerWnd* w, LPARAM screenPoint, ExplorerHit* hit) {
    if (!hit) return 0;
    POINT pt{GET_X_LPARAM(screenPoint), GET_Y_LPARAM(screenPoint)};
    hit->folderList = nullptr;
    hit->treePath = nullptr;
    HWND list = w->parts[EXPPART_LIST], tree = w->parts[EXPPART_TREE];
    char folder[520] = {};
    if (tree) {
        auto* sel = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
        if (sel) ExpTree_GetItemPath(tree, sel, folder, sizeof folder);
    }
    if (list && IsWindowVisible(list)) {
        LVHITTESTINFO h{};
        h.pt = pt;
        ScreenToClient(list, &h.pt);
        const int i = int(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&h)));
        if (i >= 0 && w->shownList) {
            hit->folderList = w->shownList;
            // index is the entry's position in folderList, while item is the row on screen; the
            // two can differ.
            hit->index = ExpList_GetItemParam(list, i);
            hit->item = ULONG_PTR(i);
            char name[260];
            ExpItem_GetNameField(ExpItem_At(w->shownList, hit->index), name, sizeof name);
            // A path that would be cut is returned as an empty string.
            if (hit->path && std::snprintf(hit->path, 520, "%s\\%s", folder, name) >= 520) hit->path[0] = 0;
            return 1;
        }
    }
    if (tree && IsWindowVisible(tree)) {
        TVHITTESTINFO h{};
        h.pt = pt;
        ScreenToClient(tree, &h.pt);
        auto* item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&h)));
        if (item) {
            hit->index = ExpTree_GetItemIndex(tree, item, &hit->folderList);
            hit->item = reinterpret_cast<ULONG_PTR>(item);
            if (hit->path) {
                ExpTree_GetItemPath(tree, item, hit->path, 520);
                // treePath points into the caller's own buffer and is valid only as long as that
                // buffer is.
                hit->treePath = hit->path;
            }
            return 1;
        }
    }
    RECT rc{};
    if (list && GetWindowRect(list, &rc) && PtInRect(&rc, pt)) {
        hit->folderList = w->shownList;
        hit->index = -1;
        if (hit->path) std::snprintf(hit->path, 520, "%s", folder);
    }
    return 0;
}

// Selects the given files in the list. The first path alone decides which folder is opened, and
// paths in other folders then match nothing.
LRESULT SelectFiles(ExplorerWnd* w, tKWLIST* paths) {
    HWND tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    if (!tree || !list || !paths || paths->nItems < 1) return 0;
    auto* old = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    char folder[520];
    if (std::snprintf(folder, sizeof folder, "%s", static_cast<const char*>(KwList_Word(paths, 0))) >= int(sizeof folder))
        return 0;
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, 0);
    bool wasFolder = true;
    HTREEITEM item = nullptr;
    // Shortens the path from the right until the tree can select what remains. For "C:\a\b.wav"
    // the first try fails, the text is cut to "C:\a", and wasFolder becomes false to record that
    // the last part names a file.
    while (folder[0] && !(item = ExpTree_SelectPath(w, folder, TRUE, TRUE))) {
        wasFolder = false;
        char* cut = std::strrchr(folder, '\\');
        if (!cut) break;
        *cut = 0;
    }
    if (!item) {
        // The selection was cleared above, so it is put back when no part of the path could be
        // opened.
        if (old) SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(old));
        return 0;
    }
    ExpList_Fill(w, ExpTree_GetItemList(tree, item), FALSE);
    // The first path was itself a folder, so opening it completes the request. No rows are
    // selected and no selection notice is sent.
    if (wasFolder) {
        SetFocus(tree);
        return 0;
    }
    const int count = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    int selected = 0, first = -1;
    char path[520], name[260];
    for (int i = 0; i < count; ++i) {
        ExpItem_GetNameField(ExpItem_At(w->shownList, ExpList_GetItemParam(list, i)), name, sizeof name);
        if (std::snprintf(path, sizeof path, "%s\\%s", folder, name) >= int(sizeof path)) continue;
        // Whole paths are compared without regard to case. Leaving the loop at the first match
        // keeps a path given twice from counting its row twice.
        for (LONG k = 0; k < paths->nItems; ++k)
            if (lstrcmpiA(path, static_cast<const char*>(KwList_Word(paths, k))) == 0) {
                LVITEMA it{};
                it.stateMask = it.state = LVIS_SELECTED;
                SendMessageA(list, LVM_SETITEMSTATE, i, reinterpret_cast<LPARAM>(&it));
                if (first < 0) first = i;
                ++selected;
                break;
            }
    }
    if (first >= 0) SendMessageA(list, LVM_ENSUREVISIBLE, first, FALSE);
    // Sent even if no row matched, with 0 as the count.
    ExplorerNotify n{};
    n.data = ULONG_PTR(selected);
    ExpWnd_Notify(w, list, EXPN_SELECTION, &n);
    SetFocus(list);
    return 0;
}

// Handles the client messages. Some of them act only while the window is enabled, so they do not
// disturb a folder that is still being opened.
LRESULT OnMessage(ExplorerWnd* w, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND hwnd = w->hwnd;
    const bool enabled = IsWindowEnabled(hwnd);
    switch (message) {
        case WM_EXPLORER_SELECT_LOCATION:
            if (LONG(wParam) != -1) ExpLocation_SelectEntry(w, int(wParam));
            return 0;
        case WM_EXPLORER_PARENT_CHANGED:
            w->notify = reinterpret_cast<HWND>(lParam);
            // Done after the notify window is switched, so that notices sent during the rebuild
            // reach the new client.
            ExpToolbar_Rebuild(w);
            return 0;
        case WM_EXPLORER_GET_STATE:
            if (lParam) GetState(w, reinterpret_cast<ExplorerViewState*>(lParam));
            return 0;
        case WM_EXPLORER_SET_STATE: {
            if (!enabled || !lParam) return 0;
            const auto* s = reinterpret_cast<const ExplorerViewState*>(lParam);
            ApplyViewState(w, s);
            CreateParts(w, s);
            TakeStart(w, s);
            RECT rc{};
            GetClientRect(hwnd, &rc);
            w->tree.extent = rc.bottom;
            w->region.extent = rc.right;
            ExpWnd_Layout(w);
            OpenStart(w);
            return 0;
        }
        case WM_EXPLORER_SET_PREVIEW_DELAY:
            w->previewDelay = DWORD(lParam);
            return 0;
        case WM_EXPLORER_GET_SELECTION:
            return ExpList_GetSelection(w, reinterpret_cast<tKWLIST*>(lParam), wParam == 1);
        case WM_EXPLORER_GET_COLUMN_ORDER:
            if (lParam) {
                // The user may have dragged headers since the order was last stored, so the live
                // order is read back before the sets are copied out. The caller's buffer must hold
                // the orders of all sets, not just the current one.
                if ((w->flags & EXPF_HEADERDRAG) && w->currentSet >= 0 && w->parts[EXPPART_LIST])
                    SendMessageA(w->parts[EXPPART_LIST], LVM_GETCOLUMNORDERARRAY, 24,
                                 reinterpret_cast<LPARAM>(w->orders[w->currentSet]));
                std::memcpy(reinterpret_cast<void*>(lParam), w->orders, sizeof w->orders);
            }
            return 0;
        case WM_EXPLORER_SET_COLUMN_ORDER:
            if (!enabled || !lParam) return 0;
            std::memcpy(w->orders, reinterpret_cast<const void*>(lParam), sizeof w->orders);
            for (auto& order : w->orders)
                if (order[0] == order[1])
                    for (int i = 0; i < 24; ++i) order[i] = i;
            if ((w->flags & EXPF_DETAILS) && (w->flags & EXPF_HEADERDRAG) && w->currentSet >= 0 && w->parts[EXPPART_LIST]) {
                HWND header = reinterpret_cast<HWND>(SendMessageA(w->parts[EXPPART_LIST], LVM_GETHEADER, 0, 0));
                const int n = header ? int(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)) : 0;
                // The control is given no more entries than it has columns, and no more than the
                // 24 that a set stores.
                if (n > 0)
                    SendMessageA(w->parts[EXPPART_LIST], LVM_SETCOLUMNORDERARRAY, std::min(n, 24),
                                 reinterpret_cast<LPARAM>(w->orders[w->currentSet]));
            }
            return 0;
        case WM_EXPLORER_HIT_TEST:
            return HitTest(w, LPARAM(wParam), reinterpret_cast<ExplorerHit*>(lParam));
        case WM_EXPLORER_DROP_HILITE:
            // wParam 0 addresses the list, anything else the tree. For the list the old row's
            // highlight is removed first, since the control would let several rows keep it. A
            // negative row then only clears.
            if (!wParam) {
                HWND list = w->parts[EXPPART_LIST];
                LVITEMA it{};
                it.stateMask = LVIS_DROPHILITED;
                if (list && w->dropList >= 0) SendMessageA(list, LVM_SETITEMSTATE, w->dropList, reinterpret_cast<LPARAM>(&it));
                w->dropList = LONG(lParam);
                it.state = LVIS_DROPHILITED;
                if (list && w->dropList >= 0) SendMessageA(list, LVM_SETITEMSTATE, w->dropList, reinterpret_cast<LPARAM>(&it));
            } else if (w->parts[EXPPART_TREE]) {
                SendMessageA(w->parts[EXPPART_TREE], TVM_SELECTITEM, TVGN_DROPHILITE, lParam);
            }
            w->drag |= EXPDRAG_HILITE;
            return 0;
        case WM_EXPLORER_FILE_CHANGED:
            if (enabled) FileChanged(w, reinterpret_cast<const char*>(lParam));
            return 0;
        case WM_EXPLORER_SET_USER_VALUE:
            w->userValue = ULONG_PTR(lParam);
            return 60000;
        case WM_EXPLORER_GET_FOLDER:
            return GetFolder(w, wParam, lParam);
        case WM_EXPLORER_FOLDER_CHANGED:
            if (enabled) FolderChanged(w, reinterpret_cast<const char*>(lParam));
            return 0;
        case WM_EXPLORER_RENAME:
            Rename(w);
            return 0;
        case WM_EXPLORER_DELETE:
            Delete(w);
            return 0;
        case WM_EXPLORER_SELECT_ALL:
            ExpList_SelectAll(w);
            return 0;
        case WM_EXPLORER_SELECT_FILES:
            return enabled ? SelectFiles(w, reinterpret_cast<tKWLIST*>(lParam)) : 0;
        case WM_EXPLORER_NEW_FOLDER:
            return NewFolder(w, wParam);
        case WM_EXPLORER_ADD_FAVORITE:
            if (FocusedPartWindow(w) == w->parts[EXPPART_LIST]) {
                ExpList_AddFavorites(w);
            } else if (HWND tree = w->parts[EXPPART_TREE]) {
                HTREEITEM item = w->contextItem ? w->contextItem
                                                : reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
                if (item) ExpTree_AddFavorite(w, item);
            }
            return 0;
        case WM_EXPLORER_DRAG_OVER:
            return ExpDrag_ClientOver(w, reinterpret_cast<tKWLIST*>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        case WM_EXPLORER_DROP:
        case WM_EXPLORER_DROP_MENU:
            return ExpDrag_ClientDrop(w, reinterpret_cast<tKWLIST*>(wParam), POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)},
                                      message == WM_EXPLORER_DROP_MENU);
        case WM_EXPLORER_PREVIEW:
            // Stopping first makes the message a restart when a preview is already playing.
            ExpPreview_Stop(w, FALSE);
            ExpPreview_Start(w, lParam != 0);
            return 0;
        case WM_EXPLORER_GET_ALL_FILES:
            if (!lParam) return 0;
            ExpList_GetAllItems(w, reinterpret_cast<tKWLIST*>(lParam));
            return 0;
        case WM_EXPLORER_SET_MARGINS:
            return 0;
        case WM_EXPLORER_EXPAND_DONE:
            // Arrives as a window message, so the navigation continues on the window's own thread,
            // where the tree and list may be touched.
            ExpNav_Continue(w);
            return 0;
        default:
            break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// WM_CREATE is handled before the lookup because no object exists yet. Messages that arrive before
// it, or after destruction, find a null pointer and get default handling.
LRESULT CALLBACK ExplorerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CREATE) return OnCreate(hwnd, reinterpret_cast<const CREATESTRUCTA*>(lParam));
    ExplorerWnd* w = ExpWnd_Get(hwnd);
    if (!w) return DefWindowProcA(hwnd, message, wParam, lParam);
    LRESULT result = 0;
    // Dragging sees each message first, and one that it consumes does not reach the switch.
    if (ExpDrag_Mouse(w, message, wParam, lParam, &result)) return result;
    switch (message) {
        case WM_DESTROY:
            OnDestroy(w);
            return 0;
        case WM_SIZE:
            // The tree splitter takes the height and the region splitter the width: at 800 by 600,
            // tree.extent is 600 and region.extent is 800.
            w->tree.extent = HIWORD(lParam);
            w->region.extent = LOWORD(lParam);
            ExpWnd_Layout(w);
            return 0;
        case WM_SETFOCUS: {
            // Passes the focus on to the part that last had it, then to the one named by the view
            // record, then to the list. A hidden part cannot take the focus, so the list replaces
            // it.
            const UINT p = w->lastFocus ? w->lastFocus : (w->focusPart ? w->focusPart : EXPPART_LIST);
            HWND target = p <= 6 ? w->parts[p] : nullptr;
            if (!target || !IsWindowVisible(target)) target = w->parts[EXPPART_LIST];
            if (target) SetFocus(target);
            ExplorerNotify n{};
            ExpWnd_Notify(w, hwnd, EXPN_FOCUS, &n);
            ExpToolbar_UpdateButtons(w);
            return 0;
        }
        case WM_KILLFOCUS: {
            ExplorerNotify n{};
            ExpWnd_Notify(w, hwnd, EXPN_KILLFOCUS, &n);
            ExpToolbar_UpdateButtons(w);
            return 0;
        }
        case WM_ERASEBKGND: {
            RECT rc{};
            GetClientRect(hwnd, &rc);
            FillRect(reinterpret_cast<HDC>(wParam), &rc, GetSysColorBrush(COLOR_BTNFACE));
            return 1;
        }
        case WM_SYSCOLORCHANGE:
        case WM_SETTINGCHANGE:
            // The system sends these two only to top-level windows, so common controls learn of a
            // change only if it is passed down to them.
            for (UINT p = 1; p <= 6; ++p)
                if (w->parts[p]) SendMessageA(w->parts[p], message, wParam, lParam);
            return 0;
        case WM_MENUSELECT:
        case WM_ENTERIDLE:
            return w->notify ? SendMessageA(w->notify, message, wParam, lParam) : 0;
        // Handled here because the default procedure would pass the message on to the parent
        // window.
        case WM_CONTEXTMENU:
            return 0;
        case WM_MBUTTONDOWN: {
            // Auto-scroll of the part under the pointer.
            POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            HWND under = ChildWindowFromPoint(hwnd, pt);
            // ChildWindowFromPoint returns the window itself when no child lies under the point,
            // so both results mean that there is nothing to scroll.
            if (!under || under == hwnd || KwWheel_AutoScrollInProgress(&w->autoScroll)) return 0;
            MapWindowPoints(hwnd, under, &pt, 1);
            w->autoScroll = tKWAUTOSCROLL{};
            w->autoScroll.window = under;
            w->autoScroll.instance = w->module ? w->module : GetModuleHandleA(nullptr);
            w->autoScroll.x = pt.x;
            w->autoScroll.y = pt.y;
            w->autoScroll.managed = 1;
            KwWheel_AutoScrollInit(&w->autoScroll);
            return 0;
        }
        case WM_MBUTTONUP:
            if (KwWheel_AutoScrollInProgress(&w->autoScroll)) KwWheel_AutoScrollTerminate(&w->autoScroll);
            return 0;
        case WM_MOUSEWHEEL: {
            if (KwWheel_AutoScrollInProgress(&w->autoScroll)) KwWheel_AutoScrollTerminate(&w->autoScroll);
            int id = 0;
            if (HWND control = KwWheel_GetControlWindow(wParam, lParam, &id))
                KwWheel_ScrollWindow(control, KWWHEEL_DEFAULT, GET_WHEEL_DELTA_WPARAM(wParam) < 0 ? 2 : 1, KWWHEEL_DEFAULT);
            return 105;
        }
        case WM_DRAWITEM: {
            HWND tree = w->parts[EXPPART_TREE];
            auto* sel = tree ? reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) : nullptr;
            if (sel) {
                const auto* dis = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
                _EXPMSG m{};
                m.code = EXPMSG_DRAWITEM;
                m.hwnd = hwnd;
                m.list = ExpTree_GetItemList(tree, sel);
                m.index = LONG(dis->itemData);
                m.value = ULONG_PTR(lParam);
                ExpWnd_Send(w, &m);
            }
            return 1;
        }
        case WM_MEASUREITEM: {
            _EXPMSG m{};
            m.code = EXPMSG_MEASUREITEM;
            m.hwnd = hwnd;
            m.index = LONG(wParam);
            m.value = ULONG_PTR(lParam);
            // Here the text field carries the list's window handle, not a string.
            m.text = reinterpret_cast<const char*>(w->parts[EXPPART_LIST]);
            return SUCCEEDED(ExpWnd_Send(w, &m)) ? 1 : 0;
        }
        case WM_NOTIFY: {
            const auto* h = reinterpret_cast<const NMHDR*>(lParam);
            // The window is compared as well as the id, because other senders such as tooltips can
            // use ids from 1 to 6 too.
            if (h->idFrom >= 1 && h->idFrom <= 6 && h->hwndFrom == w->parts[h->idFrom])
                return w->handlers[h->idFrom](w, h->hwndFrom, message, wParam, lParam);
            if (h->code == TTN_NEEDTEXTA) {
                ExplorerNotify n{};
                // ExpWnd_Notify keeps this id for tooltips, so the client can tell which tool
                // needs text.
                n.hdr.idFrom = h->idFrom;
                n.data = ULONG_PTR(lParam);
                ExpWnd_Notify(w, hwnd, EXPN_TOOLTIP, &n);
                return 0;
            }
            break;
        }
        case WM_TIMER:
            // Each part uses its own number as its timer id, which is enough to find the handler.
            if (wParam >= 1 && wParam <= 6) return w->handlers[wParam](w, w->parts[wParam], message, wParam, lParam);
            break;
        case WM_COMMAND:
            if (LOWORD(wParam) == EXPPART_LOCATION && lParam && reinterpret_cast<HWND>(lParam) == w->parts[EXPPART_LOCATION])
                return ExpLocation_Part(w, w->parts[EXPPART_LOCATION], message, wParam, lParam);
            // The high word is 0 for menus and button clicks and 1 for accelerators. Other codes
            // are control notifications and must not run as commands.
            if (HIWORD(wParam) == 0 || HIWORD(wParam) == 1) {
                Command(w, LOWORD(wParam));
                return 0;
            }
            break;
        default:
            if (message >= WM_EXPLORER_SELECT_LOCATION && message <= WM_EXPLORER_EXPAND_DONE)
                return OnMessage(w, message, wParam, lParam);
            break;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

ExplorerWnd* ExpWnd_Get(HWND hwnd) { return reinterpret_cast<ExplorerWnd*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)); }

// Sends a request to the adopted storage and supplies the window if the caller left it empty. Use
// Ask for a storage that is not in w yet.
HRESULT ExpWnd_Send(ExplorerWnd* w, _EXPMSG* m) {
    if (!w->storage) return E_FAIL;
    if (!m->hwnd) m->hwnd = w->hwnd;
    return w->storage->Message(m);
}

// Completes the header and sends the record synchronously, so a client can write its answer into
// it for the caller to read. Without a client the result is 0.
LRESULT ExpWnd_Notify(ExplorerWnd* w, HWND from, UINT code, ExplorerNotify* n) {
    n->hdr.hwndFrom = from ? from : w->hwnd;
    if (!n->hdr.idFrom || code != EXPN_TOOLTIP) n->hdr.idFrom = w->id;
    n->hdr.code = code;
    if (!w->notify) return 0;
    return SendMessageA(w->notify, WM_NOTIFY, w->id, reinterpret_cast<LPARAM>(n));
}

int ExpWnd_FrameWidth() { return GetSystemMetrics(SM_CXSIZEFRAME); }

// Refreshes the Shift and Ctrl bits in the drag state and returns whether either has changed since
// the last call. A negative GetKeyState value means that the key is down.
BOOL ExpWnd_UpdateKeyState(ExplorerWnd* w) {
    const DWORD before = w->drag & (EXPDRAG_SHIFT | EXPDRAG_CTRL);
    DWORD now = 0;
    if (GetKeyState(VK_SHIFT) < 0) now |= EXPDRAG_SHIFT;
    if (GetKeyState(VK_CONTROL) < 0) now |= EXPDRAG_CTRL;
    w->drag = (w->drag & ~(EXPDRAG_SHIFT | EXPDRAG_CTRL)) | now;
    return before != now;
}

// The returned result concerns only the path. Node and flags are filled in whenever the index
// names an entry, and the node pointer is borrowed from that entry.
HRESULT ExpWnd_MakeFileRecord(ExplorerWnd* w, tKWLIST* nodeList, LONG index, const char* treePath, ExpFileRecord* out) {
    std::memset(out, 0, sizeof *out);
    ExpItem* e = ExpItem_At(nodeList, index);
    _EXPMSG m{};
    m.code = EXPMSG_GETPATH;
    m.hwnd = w->hwnd;
    m.list = nodeList;
    m.index = index;
    m.text = treePath;
    m.buffer = out->path;
    const HRESULT hr = ExpWnd_Send(w, &m);
    out->path[sizeof out->path - 1] = 0;
    if (e) {
        out->node = e->node;
        out->itemFlags = e->flags;
    }
    return hr;
}

void ExpWnd_Layout(ExplorerWnd* w) {
    RECT rc{};
    GetClientRect(w->hwnd, &rc);
    // A height of 0 means no top bar and stays 0. Otherwise it follows the location bar: a
    // locationHeight of 22 gives 26.
    if (w->topHeight) w->topHeight = 4 + w->locationHeight;
    const LPARAM size = MAKELPARAM(rc.right, rc.bottom);
    // Top bar first (the location bar reads the toolbar's rectangle), then tree, list, the rest.
    static constexpr UINT kOrder[6] = {EXPPART_TOOLBAR, EXPPART_LOCATION, EXPPART_TREE, EXPPART_LIST, EXPPART_SUMMARY,
                                       EXPPART_REGIONS};
    HDWP defer = BeginDeferWindowPos(6);
    for (UINT p : kOrder) {
        int r[4] = {};
        if (!w->parts[p]) continue;
        // The handler is called before defer is tested, so it still does its own layout work if
        // the system could not provide or extend the batch. It returns nonzero when r holds a
        // position and size to apply.
        if (w->handlers[p](w, w->parts[p], EXPPART_LAYOUT, reinterpret_cast<WPARAM>(r), size) && defer)
            defer = DeferWindowPos(defer, w->parts[p], nullptr, r[0], r[1], std::max(r[2], 0), std::max(r[3], 0),
                                   SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
    }
    if (defer) EndDeferWindowPos(defer);
}

HRESULT ExpFileList_Create(tKWLIST** list) {
    return KwList_CreateExZ(list, sizeof(ExpFileRecord), 4, 16, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0);
}

ExpFileRecord* ExpFileList_At(tKWLIST* list, LONG index) {
    if (!list || index < 0 || index >= list->nItems) return nullptr;
    return static_cast<ExpFileRecord*>(KwList_ItemPtr(list, index));
}

BOOL ExplorerExInitialize(HMODULE module, LPCSTR className) {
    WNDCLASSA wc{};
    // A global class can be used by other modules in the process, so the registering module must
    // stay loaded while any such window exists.
    wc.style = CS_GLOBALCLASS | CS_NOCLOSE;
    wc.lpfnWndProc = ExplorerProc;
    wc.hInstance = module;
    wc.hCursor = KwGetUICursor(32512);
    wc.lpszClassName = className;
    return RegisterClassA(&wc) ? TRUE : FALSE;
}

BOOL ExplorerExTerminate(HMODULE module, LPCSTR className) {
    UnregisterClassA(className, module);
    return TRUE;
}

namespace {

// Copying bytes allows offsets that are not aligned for a DWORD access.
void Put32(BYTE* p, DWORD v) { std::memcpy(p, &v, 4); }
DWORD Get32(const BYTE* p) {
    DWORD v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// Writes fixed offsets rather than the struct itself, whose pointers change size with the
// platform. The slots at 4, 1036 and 1040 belong to pointers and stay zero from the memset. A
// larger buffer is accepted, but only the first 1,044 bytes are touched.
BOOL ExplorerViewState_Store(const ExplorerViewState* s, BYTE* out, int size) {
    if (!s || !out || size < kExplorerViewStateStoredSize) return FALSE;
    std::memset(out, 0, kExplorerViewStateStoredSize);
    Put32(out + 0, s->flags);
    Put32(out + 8, s->focusPart);
    Put32(out + 12, DWORD(s->treeWidth));
    Put32(out + 16, DWORD(s->splitPosition));
    Put32(out + 20, s->previewDelay);
    Put32(out + 24, s->selectionPreviewDelay);
    for (int i = 0; i < 8; ++i) {
        // One set takes 24 * 2 + 4 = 52 bytes, so set 1 starts at 80 and the eight sets end at
        // 444, where the sort directions begin.
        BYTE* set = out + 28 + i * 52;
        for (int k = 0; k < 24; ++k) {
            const WORD width = s->columnSets[i].widths[k];
            // Low byte first: a width of 300 (0x012C) is stored as 2C 01.
            set[k * 2] = BYTE(width);
            set[k * 2 + 1] = BYTE(width >> 8);
        }
        Put32(set + 48, DWORD(s->columnSets[i].sortKey));
    }
    for (int i = 0; i < 8; ++i) Put32(out + 444 + i * 4, DWORD(s->regionSortDirections[i]));
    Put32(out + 476, s->regionSortColumn);
    for (int i = 0; i < 4; ++i) Put32(out + 480 + i * 4, s->regionWidths[i]);
    std::memcpy(out + 496, s->unused, 16);
    std::memcpy(out + 512, s->folder, 520);
    out[512 + 519] = 0;
    Put32(out + 1032, s->clientValue);
    return TRUE;
}

// The exact size is required, so data of another length is rejected rather than misread. The
// pointer fields come back null, and the caller must set the storage before using the record, as
// ApplyViewState refuses one without it.
BOOL ExplorerViewState_Load(const BYTE* in, int size, ExplorerViewState* s) {
    if (!in || !s || size != kExplorerViewStateStoredSize) return FALSE;
    std::memset(s, 0, sizeof *s);
    s->flags = Get32(in + 0);
    s->focusPart = Get32(in + 8);
    s->treeWidth = LONG(Get32(in + 12));
    s->splitPosition = LONG(Get32(in + 16));
    s->previewDelay = Get32(in + 20);
    s->selectionPreviewDelay = Get32(in + 24);
    for (int i = 0; i < 8; ++i) {
        const BYTE* set = in + 28 + i * 52;
        for (int k = 0; k < 24; ++k) s->columnSets[i].widths[k] = WORD(set[k * 2] | (set[k * 2 + 1] << 8));
        // The cast restores the sign, so a key stored as -3 is read back as -3.
        s->columnSets[i].sortKey = LONG(Get32(set + 48));
    }
    for (int i = 0; i < 8; ++i) s->regionSortDirections[i] = LONG(Get32(in + 444 + i * 4));
    s->regionSortColumn = Get32(in + 476);
    for (int i = 0; i < 4; ++i) s->regionWidths[i] = Get32(in + 480 + i * 4);
    std::memcpy(s->unused, in + 496, 16);
    std::memcpy(s->folder, in + 512, 520);
    // Stored data may lack a terminator, so one is forced before the folder is used as a string.
    s->folder[519] = 0;
    s->clientValue = Get32(in + 1032);
    return TRUE;
}

