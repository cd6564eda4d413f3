// The explorer's top bar: the toolbar (its button tables, the parent's images and tooltips,
// button states) and the location bar (the entries down to the shown folder, typed locations
// with wildcard patterns, drop-down choices). UI thread.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/explorer/explorerwnd.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/shelllink.h"
#include "platform/text.h"

namespace {

constexpr BYTE kSep = BYTE(TBSTYLE_SEP);
constexpr BYTE kBtn = BYTE(TBSTYLE_BUTTON);

// Every row but a separator starts enabled; the check mark and the greyed states are set later
// through messages, not in the tables.
TBBUTTON B(int image, int id, BYTE style = kBtn) {
    TBBUTTON b{};
    b.iBitmap = image;
    b.idCommand = id;
    b.fsState = style == kSep ? 0 : BYTE(TBSTATE_ENABLED);
    b.fsStyle = style;
    return b;
}

// The shorter tables below pick their rows from this one by index, so a row inserted here shifts
// what they show. It must also stay above them, because they copy its values when they are
// initialised.
const TBBUTTON kFull[14] = {B(0, EXPCMD_UP),           B(1, EXPCMD_REFRESH),      B(0, 0, kSep),
                            B(2, EXPCMD_NEWFOLDER),    B(3, EXPCMD_DELETE),       B(4, EXPCMD_ADDFAVORITE),
                            B(0, 0, kSep),             B(5, EXPCMD_STARTPREVIEW), B(6, EXPCMD_STOPPREVIEW),
                            B(7, EXPCMD_AUTOPREVIEW, BYTE(TBSTYLE_CHECK)),        B(0, 0, kSep),
                            B(9, EXPCMD_WEBMEDIA),     B(0, 0, kSep),             B(8, EXPCMD_VIEWS, BYTE(TBSTYLE_DROPDOWN))};
// Leaves out rows 11 and 12, the web media button and the separator after it, so a single
// separator remains before the views button.
const TBBUTTON kBrowse[12] = {kFull[0], kFull[1], kFull[2], kFull[3], kFull[4], kFull[5],
                              kFull[6], kFull[7], kFull[8], kFull[9], kFull[10], kFull[13]};
// The browse table without rows 3 and 4. ExpToolbar_UpdateButtons relies on this: with
// EXPF_NOFILEOPS it returns before it touches the delete and new folder buttons.
const TBBUTTON kNoFileOps[10] = {kFull[0], kFull[1], kFull[2], kFull[5], kFull[6],
                                 kFull[7], kFull[8], kFull[9], kFull[10], kFull[13]};
const TBBUTTON kMinimal[7] = {kFull[0], kFull[1], kFull[2], kFull[3], kFull[4], kFull[6], kFull[13]};
const TBBUTTON kMinimalFav[8] = {kFull[0], kFull[1], kFull[2], kFull[3], kFull[4], kFull[5], kFull[6], kFull[13]};

// Heap block kept in the toolbar's GWLP_USERDATA. It outlives a single toolbar window:
// ExpToolbar_Rebuild moves it to the new one, and EXPPART_DESTROY frees it. The image lists come
// from the parent window and are only detached here, not destroyed.
struct ToolbarRecord {
    int width;
    int height;
    int count;
    HIMAGELIST hot;
    HIMAGELIST normal;
    HIMAGELIST disabled;
    HWND tooltips;
};

// Shared by every explorer window of the process (UI thread only).
bool g_dropCancelled = false;
UINT g_lastComboCode = 0;
// The entry to go back to when the drop-down closes without a selection; ExpLocation_SelectEntry
// and ComboCommand both set it.
int g_lastSelected = -1;

// Null when the record could not be allocated, so callers test it before use.
ToolbarRecord* Record(HWND tb) { return reinterpret_cast<ToolbarRecord*>(GetWindowLongPtrA(tb, GWLP_USERDATA)); }

// The order of the tests decides: a window without EXPF_HASREGIONS gets a minimal table whatever
// the other flags say, and EXPF_BROWSEONLY wins over EXPF_NOFILEOPS.
void ChooseTable(ExplorerWnd* w, const TBBUTTON** table, int* count) {
    if (!(w->flags & EXPF_HASREGIONS)) {
        bool favourites = false;
        if (w->flags & EXPF_PATHTYPING) {
            _EXPMSG m{};
            m.code = EXPMSG_QUERY_PREVIEWBUTTONS;
            // The table with the favourite button needs a successful answer with value 0; a failed
            // request falls back to the plain minimal table.
            favourites = SUCCEEDED(ExpWnd_Send(w, &m)) && m.value == 0;
        }
        *table = favourites ? kMinimalFav : kMinimal;
        *count = favourites ? 8 : 7;
    } else if (w->flags & EXPF_BROWSEONLY) {
        *table = kBrowse;
        *count = 12;
    } else if (w->flags & EXPF_NOFILEOPS) {
        *table = kNoFileOps;
        *count = 10;
    } else {
        *table = kFull;
        *count = 14;
    }
}

// Needs the buttons and images in place, since both decide the size. The result is kept in the
// record because the layout works from it without measuring again.
void SizeToolbar(HWND tb, ToolbarRecord* r) {
    SendMessageA(tb, TB_AUTOSIZE, 0, 0);
    SIZE size{};
    KwGetToolbarSize(tb, &size);
    r->width = size.cx;
    r->height = size.cy;
}

HWND MakeToolbar(ExplorerWnd* w, bool visible) {
    // The CCS_ styles stop the control from placing and sizing itself against its parent; its
    // position comes from the EXPPART_LAYOUT answer instead.
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER |
                  CCS_NOPARENTALIGN | CCS_NORESIZE | CCS_NOMOVEY;
    if (visible) style |= WS_VISIBLE;
    HWND tb = KwCreateToolbarEmpty(nullptr, w->hwnd, style, EXPPART_TOOLBAR);
    if (!tb) return nullptr;
    // Lets the drop-down button show a separate arrow; a click on it arrives as TBN_DROPDOWN in
    // ExpToolbar_Part.
    SendMessageA(tb, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
    if (HWND tips = reinterpret_cast<HWND>(SendMessageA(tb, TB_GETTOOLTIPS, 0, 0)))
        SetWindowLongPtrA(tips, GWL_STYLE, GetWindowLongPtrA(tips, GWL_STYLE) | TTS_ALWAYSTIP);
    return tb;
}

// Also called for a toolbar that already exists; then only the auto preview check and the
// visibility follow the flags, and the parent is not asked again.
void CreateToolbar(ExplorerWnd* w, HWND tb) {
    const bool visible = w->flags & EXPF_TOPBAR;
    if (tb) {
        SendMessageA(tb, TB_CHECKBUTTON, EXPCMD_AUTOPREVIEW, (w->flags & EXPF_AUTOPREVIEW) != 0);
        ShowWindow(tb, visible ? SW_SHOW : SW_HIDE);
        return;
    }
    tb = MakeToolbar(w, visible);
    w->parts[EXPPART_TOOLBAR] = tb;
    if (!tb) return;
    auto* r = static_cast<ToolbarRecord*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(ToolbarRecord)));
    if (!r) return;
    // From here on the record belongs to the window and is found through Record.
    SetWindowLongPtrA(tb, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(r));
    r->tooltips = reinterpret_cast<HWND>(SendMessageA(tb, TB_GETTOOLTIPS, 0, 0));
    ExplorerToolbarBuild build{};
    build.storage = w->storage;
    // The default table goes in before the parent is notified, so the parent can keep it, replace
    // it or change the count, and can fill in the image lists. With no parent to notify the image
    // lists stay null.
    ChooseTable(w, &build.buttons, &build.count);
    build.hdr.hwndFrom = w->hwnd;
    build.hdr.idFrom = w->id;
    build.hdr.code = EXPN_TOOLBARBUILD;
    if (w->notify) SendMessageA(w->notify, WM_NOTIFY, w->id, reinterpret_cast<LPARAM>(&build));
    // The control copies the button structures, so the parent's table only has to last until this
    // call returns.
    if (build.buttons && build.count > 0)
        SendMessageA(tb, TB_ADDBUTTONSA, WPARAM(build.count), reinterpret_cast<LPARAM>(build.buttons));
    r->count = build.count;
    // The button is found by its command id, so this works only after the buttons have been added.
    SendMessageA(tb, TB_CHECKBUTTON, EXPCMD_AUTOPREVIEW, (w->flags & EXPF_AUTOPREVIEW) != 0);
    r->normal = build.normal;
    r->hot = build.hot;
    r->disabled = build.disabled;
    SendMessageA(tb, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(r->normal));
    SendMessageA(tb, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(r->hot));
    SendMessageA(tb, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(r->disabled));
    // Comes last, when buttons and images are both known to the control.
    SizeToolbar(tb, r);
}

// Done before a toolbar is destroyed, so that the window lets go of lists it does not own;
// ExpToolbar_Rebuild gives the same lists to the next toolbar.
void DetachImages(HWND tb) {
    SendMessageA(tb, TB_SETIMAGELIST, 0, 0);
    SendMessageA(tb, TB_SETHOTIMAGELIST, 0, 0);
    SendMessageA(tb, TB_SETDISABLEDIMAGELIST, 0, 0);
}

// Room kept for the location bar: 25 times the font width, or 25 * 8 = 200 pixels when no font
// size is available.
int MinToolbarLeft() {
    const SIZE* s = KwGetUIFontSize(100);
    return 25 * (s ? s->cx : 8);
}

// Here r holds left, top, width and height in the explorer window's client coordinates. The part's
// screen rectangle is mapped to the same coordinates first; the layout messages return the answer.
bool Differs(ExplorerWnd* w, HWND part, const int* r) {
    RECT rc{};
    GetWindowRect(part, &rc);
    MapWindowPoints(nullptr, w->hwnd, reinterpret_cast<POINT*>(&rc), 2);
    return rc.left != r[0] || rc.top != r[1] || rc.right - rc.left != r[2] || rc.bottom - rc.top != r[3];
}

// ---- Location entries ------------------------------------------------------------------------

int EntryCount(HWND combo) { return int(SendMessageA(combo, CB_GETCOUNT, 0, 0)); }

// Gives the stored name, not the displayed text. The pointer leads into w->entryNames, so it is
// good only until ClearEntries runs. An entry without a name counts as a failure.
bool Entry(HWND combo, int index, char** name, int* indent) {
    COMBOBOXEXITEMA it{};
    it.mask = CBEIF_LPARAM | CBEIF_INDENT;
    it.iItem = index;
    if (!SendMessageA(combo, CBEM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) return false;
    *name = reinterpret_cast<char*>(it.lParam);
    *indent = it.iIndent;
    return *name != nullptr;
}

// Every entry goes; so do their names.
void ClearEntries(ExplorerWnd* w, HWND combo) {
    // Deleting from the end keeps the remaining indexes valid. The entries go before the names
    // because their lParam points at those names.
    for (int i = EntryCount(combo) - 1; i >= 0; --i) SendMessageA(combo, CBEM_DELETEITEM, WPARAM(i), 0);
    if (w->entryNames) KwList_DeleteList(w->entryNames, 0, -1, FALSE);
}

// Puts one entry at position `at` and keeps its own copy of the name, so the caller's text may be
// freed afterwards. The name ends at the first tab and is cut to 259 characters.
void InsertEntry(ExplorerWnd* w, HWND combo, int at, const char* text, int image, int selImage, int indent) {
    char name[260];
    std::snprintf(name, sizeof name, "%s", text);
    if (char* tab = std::strchr(name, '\t')) *tab = 0;
    COMBOBOXEXITEMA it{};
    it.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_INDENT | CBEIF_LPARAM;
    it.iItem = at;
    it.pszText = name;
    it.iImage = image;
    it.iSelectedImage = selImage;
    it.iIndent = indent;
    // The name list is made with the first entry; if that fails the entry is left out.
    if (!w->entryNames &&
        FAILED(KwList_CreateExZ(&w->entryNames, sizeof(void*), 8, 16, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0)))
        return;
    LONG at2 = -1;
    // Names are appended whatever the entry's position, so the order of the list does not follow
    // the order of the combo box. The link between the two is the entry's lParam.
    if (FAILED(KwList_AllocAndInsertItem(w->entryNames, name, std::strlen(name) + 1, -1, &at2))) return;
    it.lParam = reinterpret_cast<LPARAM>(KwList_Word(w->entryNames, at2));
    SendMessageA(combo, CBEM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

// The entry's tree path: its name preceded by the names above it with one less indent each.
int EntryPath(HWND combo, int index, char* out, int size) {
    // With entries Desktop (indent 0), My Computer (1) and C: (2), the index of C: gives
    // "Desktop\My Computer\C:". The result is the path's length, or -1 when the entry cannot be
    // read or the path does not fit.
    char* name = nullptr;
    int indent = 0;
    out[0] = 0;
    if (!Entry(combo, index, &name, &indent)) return -1;
    char path[520];
    std::snprintf(path, sizeof path, "%s", name);
    for (int i = index - 1; i >= 0 && indent > 0; --i) {
        char* above = nullptr;
        int aboveIndent = 0;
        // Siblings and entries of other branches have a different indent and are passed over; the
        // nearest entry above with exactly one less is the parent.
        if (!Entry(combo, i, &above, &aboveIndent) || aboveIndent != indent - 1) continue;
        char joined[520];
        // A path that grows too long is refused, since a cut path could name another folder.
        if (std::snprintf(joined, sizeof joined, "%s\\%s", above, path) >= int(sizeof joined)) return -1;
        std::memcpy(path, joined, sizeof path);
        indent = aboveIndent;
    }
    if (std::snprintf(out, size_t(size), "%s", path) >= size) return -1;
    return int(std::strlen(out));
}

// Appends the roots at indent 0 and leaves out header items. A null list adds nothing.
void AddRootEntries(ExplorerWnd* w, HWND combo, tKWLIST* roots) {
    for (LONG i = 0; roots && i < roots->nItems; ++i) {
        ExpItem* e = ExpItem_At(roots, i);
        if (!e || ExpItem_IsHeader(e)) continue;
        // An image of -1 means the icons are not known yet, so the storage is asked first. The
        // item is then fetched again by its index instead of trusting the pointer from before the
        // request.
        if (e->image == -1) {
            _EXPMSG m{};
            m.code = EXPMSG_GETICONS;
            m.list = roots;
            m.index = i;
            ExpWnd_Send(w, &m);
            e = ExpItem_At(roots, i);
        }
        char label[260];
        ExpItem_GetName(e, label, sizeof label);
        char field[260];
        ExpItem_GetNameField(e, field, sizeof field);
        InsertEntry(w, combo, EntryCount(combo), field, e->image, e->selectedImage, 0);
    }
}

// The list returned belongs to the caller, who gives it back through FreeRoots. Null means that
// the list could not be made or the roots could not be listed.
tKWLIST* ListRoots(ExplorerWnd* w) {
    tKWLIST* roots = nullptr;
    if (FAILED(ExpItemList_Create(&roots))) return nullptr;
    _EXPMSG m{};
    m.code = EXPMSG_ENUMERATE;
    m.value = reinterpret_cast<ULONG_PTR>(roots);
    m.text = "";
    // Only S_OK is accepted; any other success code also discards the list. What was already
    // filled in is released through the storage before the list itself goes.
    if (ExpWnd_Send(w, &m) != S_OK) {
        ExpTree_ReleaseItems(w->storage, roots, 0);
        KwList_Destroy(roots);
        return nullptr;
    }
    return roots;
}

void FreeRoots(ExplorerWnd* w, tKWLIST* roots) {
    if (!roots) return;
    ExpTree_ReleaseItems(w->storage, roots, 0);
    KwList_Destroy(roots);
}

// Creates the combo box on the first call and only shows or hides it later. In both cases the
// images are set again and the entries are built anew, or left empty while the top bar is hidden.
void CreateLocation(ExplorerWnd* w, HWND combo) {
    const bool visible = w->flags & EXPF_TOPBAR;
    if (!combo) {
        DWORD style = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_TABSTOP | CBS_DROPDOWN | CBS_AUTOHSCROLL;
        if (visible) style |= WS_VISIBLE;
        combo = CreateWindowExA(0, WC_COMBOBOXEXA, "", style, 0, 0, 200, 230, w->hwnd,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(EXPPART_LOCATION)), w->module, nullptr);
        w->parts[EXPPART_LOCATION] = combo;
        if (!combo) return;
        w->locationEdit = reinterpret_cast<HWND>(SendMessageA(combo, CBEM_GETEDITCONTROL, 0, 0));
        // The height of 230 given at creation covers the dropped list too, so the height of the
        // closed box is measured here for the layout.
        RECT rc{};
        GetWindowRect(combo, &rc);
        w->locationHeight = rc.bottom - rc.top;
    } else {
        ShowWindow(combo, visible ? SW_SHOW : SW_HIDE);
    }
    // A hidden top bar takes no height.
    w->topHeight = visible ? w->locationHeight : 0;
    SendMessageA(combo, CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(w->smallImages));
    ClearEntries(w, combo);
    if (visible) {
        tKWLIST* roots = ListRoots(w);
        AddRootEntries(w, combo, roots);
        // The list can go at once, because InsertEntry has copied the names.
        FreeRoots(w, roots);
    }
}

// Adds the active patterns to a folder name: "C:" with the patterns "*.txt" and "*.doc" becomes
// "C:\*.txt;*.doc". Nothing is added unless EXPF_PATTERNS is set.
void AppendPatterns(ExplorerWnd* w, char* text, int size) {
    if (!w->patterns || !w->patterns->nItems || !(w->flags & EXPF_PATTERNS)) return;
    size_t n = std::strlen(text);
    for (LONG i = 0; i < w->patterns->nItems; ++i) {
        const int wrote = std::snprintf(text + n, size_t(size) - n, "%s%s", i ? ";" : "\\",
                                        static_cast<const char*>(KwList_Word(w->patterns, i)));
        // Stops at the first pattern that does not fit; the text still ends with a zero inside its
        // buffer.
        if (wrote < 0 || n + size_t(wrote) >= size_t(size)) return;
        n += size_t(wrote);
    }
}

// Drawing is switched off while the path is selected, so the steps in between are not painted; the
// whole tree is redrawn afterwards. Pass null for failed when the outcome does not matter.
void OpenTreePath(ExplorerWnd* w, const char* path, bool* failed) {
    HWND tree = w->parts[EXPPART_TREE];
    if (tree) SendMessageA(tree, WM_SETREDRAW, FALSE, 0);
    const HTREEITEM item = ExpTree_SelectPath(w, path, TRUE, TRUE);
    if (tree) {
        SendMessageA(tree, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(tree, nullptr, TRUE);
    }
    if (failed) *failed = item == nullptr;
}

// Asks the storage for one text by request code; out stays empty when the request fails.
void StorageText(ExplorerWnd* w, DWORD code, char* out, int size) {
    out[0] = 0;
    char buffer[520] = {};
    _EXPMSG m{};
    m.code = code;
    m.buffer = buffer;
    if (SUCCEEDED(ExpWnd_Send(w, &m))) {
        buffer[sizeof buffer - 1] = 0;
        std::snprintf(out, size_t(size), "%s", buffer);
    }
}

// Removes trailing backslashes but keeps a first character: "C:\" becomes "C:", while "\" stays as
// it is.
void StripSlash(char* s) {
    size_t n = std::strlen(s);
    while (n > 1 && s[n - 1] == '\\') s[--n] = 0;
}

// Maps a typed folder to a tree path; *rebuild set when the tree is to be rebuilt instead.
bool MapTyped(ExplorerWnd* w, const char* folder, char* out, int size, bool* rebuild) {
    *rebuild = false;
    out[0] = 0;
    char f[520];
    if (std::snprintf(f, sizeof f, "%s", folder) >= int(sizeof f)) return false;
    // Two leading backslashes must be tested before the single one below. "\\server\docs" becomes
    // the storage's network path followed by "\server\docs".
    if (f[0] == '\\' && f[1] == '\\' && f[2]) {
        char network[520];
        StorageText(w, EXPMSG_PATH_NETWORK, network, sizeof network);
        StripSlash(f);
        return std::snprintf(out, size_t(size), "%s\\%s", network, f + 2) < size;
    }
    // A single leading backslash starts from the first three components of the current location.
    // At "Desktop\My Computer\C:\Temp", typing "\Windows" gives "Desktop\My Computer\C:\Windows",
    // and a lone "\" gives "Desktop\My Computer\C:".
    if (f[0] == '\\') {
        int pos = 0, kept = 0;
        char comp[260];
        char base[520] = {};
        while (kept < 3 && ExpPath_NextComponent(w->locationPath, &pos, comp, sizeof comp) > 0) {
            const size_t n = std::strlen(base);
            std::snprintf(base + n, sizeof base - n, "%s%s", n ? "\\" : "", comp);
            ++kept;
        }
        StripSlash(f);
        return std::snprintf(out, size_t(size), "%s%s", base, f[1] ? f : "") < size;
    }
    if (f[0] == '.' && f[1] == '.') {
        char cur[520];
        std::snprintf(cur, sizeof cur, "%s", w->locationPath);
        char* cut = std::strrchr(cur, '\\');
        // The location has only one component, so there is no parent to go to; the caller
        // refreshes the tree instead.
        if (!cut) {
            *rebuild = true;
            return false;
        }
        *cut = 0;
        // This points into f, so StripSlash on the next line shortens it too. At "Desktop\My
        // Computer", typing "..\My Documents" gives "Desktop\My Documents", and ".." alone gives
        // "Desktop".
        const char* rest = std::strchr(f, '\\');
        StripSlash(f);
        return std::snprintf(out, size_t(size), "%s%s", cur, rest && rest[1] ? rest : "") < size;
    }
    StripSlash(f);
    // A drive path hangs below the storage's My Computer path, so "C:\Temp" becomes that path
    // followed by "\C:\Temp".
    if (f[0] && f[1] == ':') {
        char computer[520];
        StorageText(w, EXPMSG_PATH_MYCOMPUTER, computer, sizeof computer);
        if (std::snprintf(out, size_t(size), "%s\\%s", computer, f) >= size) return false;
        // Typing the folder already shown asks for a refresh. The path is still filled in and the
        // result is true, so callers must look at rebuild as well.
        if (lstrcmpiA(out, w->locationPath) == 0) *rebuild = true;
        return true;
    }
    // Any other text is taken relative to the current location, or as a whole tree path when there
    // is none yet.
    if (w->locationPath[0]) return std::snprintf(out, size_t(size), "%s\\%s", w->locationPath, f) < size;
    return std::snprintf(out, size_t(size), "%s", f) < size;
}

void ComboCommand(ExplorerWnd* w, HWND combo, UINT code) {
    switch (code) {
        // The chosen entry is turned into its tree path and opened. After a cancelled drop-down
        // the change is ignored once, and the flag is cleared for the next choice.
        case CBN_SELCHANGE:
            if (!g_dropCancelled) {
                const int sel = int(SendMessageA(combo, CB_GETCURSEL, 0, 0));
                char path[520];
                if (sel >= 0 && EntryPath(combo, sel, path, sizeof path) >= 0) OpenTreePath(w, path, nullptr);
            }
            g_dropCancelled = false;
            break;
        case CBN_CLOSEUP:
        case CBN_SELENDOK: {
            const int sel = int(SendMessageA(combo, CB_GETCURSEL, 0, 0));
            // The box closed without a selection: the last known entry is selected again. The
            // message is posted, not sent, so it is handled after this notification has returned.
            if (sel < 0) {
                SendMessageA(combo, CB_SETCURSEL, WPARAM(g_lastSelected), 0);
                PostMessageA(w->hwnd, WM_EXPLORER_SELECT_LOCATION, WPARAM(-1), 0);
            } else {
                g_lastSelected = sel;
            }
            break;
        }
        case CBN_SELENDCANCEL:
            g_dropCancelled = true;
            break;
        default:
            break;
    }
    g_lastComboCode = code;
}

}  // namespace

// Splits "C:\Temp\*.TXT;*.doc" into the folder "C:\Temp\" and the patterns "*.txt" and "*.doc",
// and returns 2. The patterns are appended, so the caller empties the list beforehand.
int ExpLocation_Split(const char* text, char* folder, int folderSize, tKWLIST* patterns) {
    folder[0] = 0;
    if (!text) return 0;
    // A semicolon alone also marks patterns: "a.txt;b.txt" gives an empty folder and two patterns.
    // Text with none of the three signs is all folder.
    const char* wild = std::strpbrk(text, "*?;");
    if (!wild) {
        std::snprintf(folder, size_t(folderSize), "%s", text);
        return 0;
    }
    // The folder ends after the last colon or backslash before the first pattern sign, and keeps
    // that character.
    const char* after = text;
    for (const char* p = text; p < wild; ++p)
        if (*p == ':' || *p == '\\') after = p + 1;
    const int n = std::min<int>(int(after - text), folderSize - 1);
    std::memcpy(folder, text, size_t(n));
    folder[n] = 0;
    int count = 0;
    const char* p = after;
    while (*p) {
        const char* end = std::strchr(p, ';');
        const size_t len = end ? size_t(end - p) : std::strlen(p);
        // Empty pieces, as in "*.a;;*.b", and pieces of 260 characters or more are skipped. With a
        // null list the folder is still split off, but the count stays 0.
        if (len > 0 && len < 260 && patterns) {
            char pattern[260];
            // The cast matters: tolower is undefined for negative values, which plain char can
            // hold for characters above 127.
            for (size_t i = 0; i < len; ++i) pattern[i] = char(std::tolower(static_cast<unsigned char>(p[i])));
            pattern[len] = 0;
            if (SUCCEEDED(KwList_AllocAndInsertItem(patterns, pattern, len + 1, -1, nullptr))) ++count;
        }
        if (!end) break;
        p = end + 1;
    }
    return count;
}

// Opens what the user typed, with busy set for the whole time. Text is split into folder and
// patterns, the folder is mapped to a tree path, and that path is selected in the tree.
void ExpLocation_Typed(ExplorerWnd* w) {
    HWND combo = w->parts[EXPPART_LOCATION];
    if (!combo || !w->locationEdit) return;
    w->lastFocus = EXPPART_LOCATION;
    w->busy = TRUE;
    char text[261] = {};
    GetWindowTextA(w->locationEdit, text, sizeof text);
    char folder[520];
    std::snprintf(folder, sizeof folder, "%s", text);
    if (w->flags & EXPF_PATHTYPING) {
        if (!w->patterns)
            KwList_CreateExZ(&w->patterns, sizeof(void*), 4, 16, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
        // The old patterns and their flag go first, so a location typed without a pattern ends the
        // earlier filter.
        if (w->patterns) KwList_DeleteList(w->patterns, 0, -1, FALSE);
        w->flags &= ~EXPF_PATTERNS;
        if (ExpLocation_Split(text, folder, sizeof folder, w->patterns) > 0) w->flags |= EXPF_PATTERNS;
    }
    HCURSOR old = SetCursor(LoadCursorA(nullptr, IDC_APPSTARTING));
    char path[520];
    bool rebuild = false;
    // Nothing typed, or only patterns: the folder stays and the tree is refreshed.
    if (!folder[0]) {
        ExpTree_RefreshAll(w);
    } else if (MapTyped(w, folder, path, sizeof path, &rebuild)) {
        if (rebuild) {
            ExpTree_RefreshAll(w);
        } else {
            bool failed = false;
            OpenTreePath(w, path, &failed);
            if (failed && folder[0] == '\\' && folder[1] == '\\') {
                // Not in the tree yet: the server's provider and domain from the storage.
                char server[260] = {}, found[520] = {}, network[520];
                if (std::snprintf(server, sizeof server, "%s", folder + 2) >= int(sizeof server)) server[0] = 0;
                // Only the server's name is asked for: "\\srv\docs" leaves "srv".
                if (char* cut = std::strchr(server, '\\')) *cut = 0;
                _EXPMSG m{};
                m.code = EXPMSG_FINDSERVER;
                m.text = server;
                m.buffer = found;
                if (SUCCEEDED(ExpWnd_Send(w, &m)) && found[0]) {
                    found[sizeof found - 1] = 0;
                    StorageText(w, EXPMSG_PATH_NETWORK, network, sizeof network);
                    StripSlash(folder);
                    // For "\\srv\docs" the second try is the network path, "Entire Network", the
                    // text the storage found, and then "srv\docs".
                    if (std::snprintf(path, sizeof path, "%s\\Entire Network\\%s\\%s", network, found, folder + 2) <
                        int(sizeof path))
                        OpenTreePath(w, path, nullptr);
                }
            } else if (failed && folder[0] != '\\') {
                ExpTree_RefreshAll(w);
            }
        }
    } else if (rebuild) {
        // Reached when MapTyped gave no path but asked for a refresh, as for ".." at the top.
        ExpTree_RefreshAll(w);
    }
    SetCursor(old);
    // The edit shows the shown folder's entry with the patterns now active.
    HWND tree = w->parts[EXPPART_TREE];
    // Rewrites the edit from the tree's selection, so the typed text is replaced even when it
    // could not be opened.
    if (auto* sel = tree ? reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) : nullptr)
        ExpLocation_ShowFolder(w, sel);
    w->busy = FALSE;
}

// The counterpart of ExpLocation_Typed for a location given by the caller; openingLocation is set
// while it runs. Text that cannot be mapped changes nothing in the tree.
void ExpLocation_Go(ExplorerWnd* w, const char* text, char* treePathOut, int size) {
    w->openingLocation = TRUE;
    char folder[520];
    std::snprintf(folder, sizeof folder, "%s", text ? text : "");
    // Splits patterns off only if the pattern list already exists; it is not created here.
    if ((w->flags & EXPF_PATHTYPING) && w->patterns) {
        KwList_DeleteList(w->patterns, 0, -1, FALSE);
        w->flags &= ~EXPF_PATTERNS;
        if (ExpLocation_Split(text, folder, sizeof folder, w->patterns) > 0) w->flags |= EXPF_PATTERNS;
    }
    char path[520];
    bool rebuild = false;
    if (folder[0] && MapTyped(w, folder, path, sizeof path, &rebuild)) {
        if (rebuild) ExpTree_RefreshAll(w);
        bool failed = false;
        OpenTreePath(w, path, &failed);
        if (failed) ExpTree_RefreshAll(w);
        // The mapped path is handed back even when the tree could not open it.
        if (treePathOut && size > 0) std::snprintf(treePathOut, size_t(size), "%s", path);
    }
    w->openingLocation = FALSE;
}

// Returns 1 when path holds a folder to open. With 0, path may still hold the shortcut's target if
// that is not an existing folder; otherwise it is empty. COM must be initialised on the calling
// thread.
int ExpLocation_ResolveShortcut(ExplorerWnd* w, char* path, int size) {
    if (!path || size < 1) return 0;
    path[0] = 0;
    const char* file = w->previewPath;
    IShellLinkA* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void**>(&link))) ||
        !link)
        return 0;
    int result = 0;
    IPersistFile* persist = nullptr;
    WCHAR wide[520];
    bool loaded = false;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist))) && persist) {
        // IPersistFile takes wide text, so the path is converted first; a path that cannot be
        // converted counts as not loaded.
        loaded = MultiByteToWideChar(CP_ACP, 0, file, -1, wide, 520) > 0 && SUCCEEDED(persist->Load(wide, 0));
        persist->Release();
    }
    // SLR_NO_UI keeps Resolve from showing a dialog when the target cannot be found.
    if (loaded && FAILED(link->Resolve(w->hwnd, SLR_NO_UI))) {
        // A link whose target is gone: its own folder opens.
        if (std::snprintf(path, size_t(size), "%s", file) < size) {
            if (char* cut = std::strrchr(path, '\\')) *cut = 0;
            else if (char* slash = std::strrchr(path, '/')) *slash = 0;
            result = 1;
        } else {
            path[0] = 0;
        }
    } else if (loaded) {
        char target[520] = {};
        if (SUCCEEDED(link->GetPath(target, sizeof target, nullptr, SLGP_UNCPRIORITY)) && target[0] &&
            std::snprintf(path, size_t(size), "%s", target) < size) {
            // A folder is told by what the target is, not by a missing extension.
            const DWORD attributes = GetFileAttributesA(path);
            // A target that does not exist has no attributes and gives 0, the same as a file.
            result = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
        } else {
            path[0] = 0;
        }
    }
    link->Release();
    return result;
}

// Looks a typed folder up in the tree without selecting it; null when it cannot be mapped or is
// not there.
HTREEITEM ExpLocation_FindFolder(ExplorerWnd* w, const char* typed) {
    HWND tree = w->parts[EXPPART_TREE];
    if (!tree || !typed) return nullptr;
    char path[520];
    bool rebuild = false;
    if (!MapTyped(w, typed, path, sizeof path, &rebuild)) return nullptr;
    // The refresh comes before the search, so the item returned belongs to the refreshed tree.
    if (rebuild) ExpTree_RefreshAll(w);
    if (HTREEITEM item = ExpTree_FindPath(tree, nullptr, path)) return item;
    // A typed real path: found as is among the tree paths.
    return ExpTree_FindPath(tree, nullptr, typed);
}

// Rebuilds the location entries for a tree item, sets the window title, tells the parent and
// selects the item's entry. The roots come first, then the first root's containers, then the
// levels of the item's own path that are still absent.
void ExpLocation_ShowFolder(ExplorerWnd* w, HTREEITEM item) {
    HWND combo = w->parts[EXPPART_LOCATION], tree = w->parts[EXPPART_TREE];
    if (!combo || !tree || !item) return;
    ClearEntries(w, combo);
    if (w->flags & EXPF_TOPBAR) {
        tKWLIST* roots = ExpTree_GetItemList(tree, nullptr);
        AddRootEntries(w, combo, roots);
        bool sub = false;
        for (LONG i = 1; roots && i < roots->nItems; ++i)
            if (ExpItem* e = ExpItem_At(roots, i)) sub = sub || (e->flags & EXPITEM_HASCHILDREN);
        auto* first = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0));
        // Children are added only if some root after the first has children. They go directly
        // below the first root at indent 1, starting at position 1, which pushes the other roots
        // down.
        if (sub && first) {
            tKWLIST* children = ExpTree_GetItemList(tree, first);
            int at = 1;
            for (LONG i = 1; children && i < children->nItems; ++i) {
                ExpItem* e = ExpItem_At(children, i);
                if (!e || !(e->flags & EXPITEM_CONTAINER)) continue;
                char field[260];
                ExpItem_GetNameField(e, field, sizeof field);
                InsertEntry(w, combo, at++, field, e->image, e->selectedImage, 1);
            }
        }
    }
    // The folder's components matched from the top; deeper ones inserted one indent deeper.
    char treePath[520];
    if (ExpTree_GetItemPath(tree, item, treePath, sizeof treePath) < 0) return;
    // With Desktop (0), My Computer (1) and My Documents (1), the path "Desktop\My Computer\C:"
    // matches positions 0 and 1. C: is not found, so it goes in at position 2 with indent 2,
    // directly below its parent.
    int pos = 0, match = -1, indent = -1;
    char comp[260];
    while (ExpPath_NextComponent(treePath, &pos, comp, sizeof comp) > 0) {
        int found = -1;
        for (int i = match + 1; i < EntryCount(combo); ++i) {
            char* name = nullptr;
            int entryIndent = 0;
            if (!Entry(combo, i, &name, &entryIndent)) continue;
            // An entry no deeper than the last match ends that branch, so an equal name in another
            // branch is not taken.
            if (entryIndent <= indent) break;
            if (entryIndent == indent + 1 && lstrcmpiA(name, comp) == 0) {
                found = i;
                break;
            }
        }
        if (found < 0) {
            found = match + 1;
            InsertEntry(w, combo, found, comp, I_IMAGECALLBACK, I_IMAGECALLBACK, indent + 1);
        }
        match = found;
        ++indent;
    }
    char location[520] = {}, title[600];
    tKWLIST* parent = nullptr;
    const LONG index = ExpTree_GetItemIndex(tree, item, &parent);
    _EXPMSG m{};
    m.code = EXPMSG_GETLOCATIONTEXT;
    m.list = parent;
    m.index = index;
    m.text = treePath;
    m.buffer = location;
    // The tree path stands in when the storage has no text for the location.
    if (FAILED(ExpWnd_Send(w, &m)) || !location[0]) std::snprintf(location, sizeof location, "%s", treePath);
    location[sizeof location - 1] = 0;
    std::snprintf(title, sizeof title, "Exploring - %s", location);
    SetWindowTextA(w->hwnd, title);
    ExplorerNotify n{};
    // The text lies on this function's stack, so the receiver may use it only during the
    // notification.
    n.data = reinterpret_cast<ULONG_PTR>(location);
    ExpWnd_Notify(w, w->hwnd, EXPN_TITLE, &n);
    ExpLocation_SelectEntry(w, match);
}

// Shows an entry with the active patterns behind its name. An index out of range changes nothing.
void ExpLocation_SelectEntry(ExplorerWnd* w, int index) {
    HWND combo = w->parts[EXPPART_LOCATION];
    if (!combo || index < 0 || index >= EntryCount(combo)) return;
    char* name = nullptr;
    int indent = 0;
    if (!Entry(combo, index, &name, &indent)) return;
    char text[600];
    std::snprintf(text, sizeof text, "%s", name);
    AppendPatterns(w, text, sizeof text);
    // Selecting writes the plain name into the edit, so the text with the patterns has to be set
    // after it. CB_SETCURSEL sends no CBN_SELCHANGE, so the tree is not opened again from here.
    SendMessageA(combo, CB_SETCURSEL, WPARAM(index), 0);
    g_lastSelected = index;
    if (w->locationEdit) SetWindowTextA(w->locationEdit, text);
}

// The focus decides what the buttons act on: the selected folder in the tree or the selected items
// in the list. With the focus elsewhere all three are greyed.
void ExpToolbar_UpdateButtons(ExplorerWnd* w) {
    HWND tb = w->parts[EXPPART_TOOLBAR], tree = w->parts[EXPPART_TREE], list = w->parts[EXPPART_LIST];
    if (!tb) return;
    HWND focus = GetFocus();
    bool del = false, newFolder = false, fav = false;
    // The item's flags travel in index and its node in value; the storage's answer comes back in
    // value.
    auto canFavorite = [&](const ExpItem* e) {
        _EXPMSG m{};
        m.code = EXPMSG_CANFAVORITEFLAGS;
        m.index = LONG(e->flags);
        m.value = reinterpret_cast<ULONG_PTR>(e->node);
        return SUCCEEDED(ExpWnd_Send(w, &m)) && m.value;
    };
    auto* sel = tree ? reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0)) : nullptr;
    ExpItem* folder = sel ? ExpTree_GetItemEntry(tree, sel) : nullptr;
    if (focus && focus == tree && folder) {
        del = !(folder->flags & EXPITEM_NODELETE);
        newFolder = !(folder->flags & EXPITEM_NONEWFOLDER);
        fav = canFavorite(folder);
    } else if (focus && focus == list) {
        const int selected = int(SendMessageA(list, LVM_GETSELECTEDCOUNT, 0, 0));
        // One suitable item is enough to enable a button, so a mixed selection can still be
        // deleted or added. The storage is asked about favourites only until the first yes.
        for (int i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)); i >= 0;
             i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED))) {
            ExpItem* e = ExpItem_At(w->shownList, ExpList_GetItemParam(list, i));
            if (!e) continue;
            if (!(e->flags & EXPITEM_NODELETE)) del = true;
            if (!fav && canFavorite(e)) fav = true;
            if (selected == 1) break;
        }
        // A new folder goes into the folder selected in the tree, so the selected list items do
        // not matter.
        newFolder = folder && !(folder->flags & EXPITEM_NONEWFOLDER);
    }
    auto set = [&](UINT id, bool on) {
        // TB_SETSTATE replaces the whole state, so writing the indeterminate state also takes away
        // the enabled one.
        SendMessageA(tb, TB_SETSTATE, id, on ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE);
    };
    set(EXPCMD_ADDFAVORITE, fav);
    if (w->flags & EXPF_NOFILEOPS) return;
    set(EXPCMD_DELETE, del);
    set(EXPCMD_NEWFOLDER, newFolder);
}

// Replaces the toolbar window by a new one with the same buttons, images and record, without
// asking the parent again. At most 32 buttons are carried over.
void ExpToolbar_Rebuild(ExplorerWnd* w) {
    HWND tb = w->parts[EXPPART_TOOLBAR];
    if (!tb) return;
    ToolbarRecord* r = Record(tb);
    const int count = int(SendMessageA(tb, TB_BUTTONCOUNT, 0, 0));
    TBBUTTON buttons[32];
    const int n = std::min(count, 32);
    // Reads the buttons with their current states, which must happen before the old window is
    // destroyed.
    for (int i = 0; i < n; ++i) SendMessageA(tb, TB_GETBUTTON, WPARAM(i), reinterpret_cast<LPARAM>(&buttons[i]));
    DetachImages(tb);
    RECT rc{};
    GetWindowRect(tb, &rc);
    MapWindowPoints(nullptr, w->hwnd, reinterpret_cast<POINT*>(&rc), 2);
    // The record is unhooked from the old window because the new one takes it over.
    SetWindowLongPtrA(tb, GWLP_USERDATA, 0);
    DestroyWindow(tb);
    tb = MakeToolbar(w, true);
    w->parts[EXPPART_TOOLBAR] = tb;
    if (!tb || !r) return;
    SetWindowLongPtrA(tb, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(r));
    // The new toolbar has its own tooltip window, so the stored handle has to change.
    r->tooltips = reinterpret_cast<HWND>(SendMessageA(tb, TB_GETTOOLTIPS, 0, 0));
    if (n > 0) SendMessageA(tb, TB_ADDBUTTONSA, WPARAM(n), reinterpret_cast<LPARAM>(buttons));
    SendMessageA(tb, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(r->normal));
    SendMessageA(tb, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(r->hot));
    SendMessageA(tb, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(r->disabled));
    // Uses the old left edge and the stored width; the next layout works out the exact place.
    MoveWindow(tb, rc.left, 0, r->width, w->topHeight, TRUE);
}

LRESULT ExpToolbar_Part(ExplorerWnd* w, HWND tb, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case EXPPART_CREATE:
            CreateToolbar(w, tb);
            return 0;
        case EXPPART_DESTROY:
            if (tb) {
                DetachImages(tb);
                if (ToolbarRecord* r = Record(tb)) HeapFree(GetProcessHeap(), 0, r);
                SetWindowLongPtrA(tb, GWLP_USERDATA, 0);
                DestroyWindow(tb);
            }
            w->parts[EXPPART_TOOLBAR] = nullptr;
            return 0;
        // Here wParam points to four ints for left, top, width and height, and the low word of
        // lParam is the client width. The answer tells whether the toolbar is somewhere else now.
        case EXPPART_LAYOUT: {
            ToolbarRecord* r = tb ? Record(tb) : nullptr;
            if (!r || !(w->flags & EXPF_TOPBAR)) return 0;
            int* rect = reinterpret_cast<int*>(wParam);
            const int cw = LOWORD(lParam);
            // Aligned to the right: a client width of 800 and a toolbar of 300 give 500. With a
            // minimum of 200, a client width of 400 gives 200, and the toolbar runs past the right
            // edge.
            const int left = std::max(cw - r->width, MinToolbarLeft());
            // Centred below a margin of 4: a top height of 28 and a toolbar of 20 give (28 - 4 -
            // 20) / 2 + 4 = 6.
            const int top = std::max((w->topHeight - 4 - r->height) / 2, 0) + 4;
            rect[0] = left;
            rect[1] = top;
            rect[2] = r->width;
            rect[3] = r->height;
            // The location bar takes its width from this, so the toolbar has to be laid out first.
            w->toolbarRect = RECT{left, top, left + r->width, top + r->height};
            return Differs(w, tb, rect);
        }
        case WM_NOTIFY: {
            const auto* h = reinterpret_cast<const NMHDR*>(lParam);
            if (h->code == TBN_DROPDOWN) {
                const auto* nm = reinterpret_cast<const NMTOOLBARA*>(lParam);
                RECT rc{};
                SendMessageA(tb, TB_GETRECT, WPARAM(nm->iItem), reinterpret_cast<LPARAM>(&rc));
                MapWindowPoints(tb, nullptr, reinterpret_cast<POINT*>(&rc), 2);
                TPMPARAMS tpm{};
                tpm.cbSize = sizeof tpm;
                // Names the button's screen rectangle as the area the menu should not cover. Like
                // the notification itself, tpm lasts only for this call.
                tpm.rcExclude = rc;
                ExplorerNotify n{};
                n.x = rc.left;
                n.y = rc.bottom;
                n.data = reinterpret_cast<ULONG_PTR>(&tpm);
                ExpWnd_Notify(w, w->hwnd, EXPN_VIEWSMENU, &n);
                return 0;
            }
            return DefWindowProcA(w->hwnd, WM_NOTIFY, wParam, lParam);
        }
        default:
            return 0;
    }
}

LRESULT ExpLocation_Part(ExplorerWnd* w, HWND combo, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case EXPPART_CREATE:
            CreateLocation(w, combo);
            return 0;
        case EXPPART_DESTROY:
            if (combo) {
                // Frees the entry names as well, while the combo box still exists to have its
                // entries deleted.
                ClearEntries(w, combo);
                DestroyWindow(combo);
            }
            w->parts[EXPPART_LOCATION] = nullptr;
            w->locationEdit = nullptr;
            return 0;
        case EXPPART_LAYOUT: {
            if (!(w->flags & EXPF_TOPBAR)) return 0;
            int* rect = reinterpret_cast<int*>(wParam);
            rect[0] = 0;
            rect[1] = 4;
            // Ends 2 pixels before the toolbar: a toolbar at 500 leaves a width of 498. Relies on
            // toolbarRect from the toolbar's layout.
            rect[2] = std::max<int>(w->toolbarRect.left - 2, 0);
            rect[3] = w->locationHeight;
            return Differs(w, combo, rect);
        }
        case WM_NOTIFY: {
            const auto* h = reinterpret_cast<const NMHDR*>(lParam);
            if (h->code == CBEN_ENDEDITA) {
                // Only the Enter key opens the typed location; an edit that ends by losing the
                // focus or by Escape does not.
                if (reinterpret_cast<const NMCBEENDEDITA*>(lParam)->iWhy == CBENF_RETURN) ExpLocation_Typed(w);
                return 0;
            }
            if (h->code == CBEN_BEGINEDIT) {
                ExplorerNotify n{};
                ExpWnd_Notify(w, w->hwnd, EXPN_FOCUS, &n);
                return 0;
            }
            return DefWindowProcA(w->hwnd, WM_NOTIFY, wParam, lParam);
        }
        case WM_COMMAND:
            // The high word of wParam is the combo box's notification code.
            ComboCommand(w, combo, HIWORD(wParam));
            return 0;
        default:
            return 0;
    }
}
