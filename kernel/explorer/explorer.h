// The kernel's browse window "KwKrn_ExplorerEx_Class": a folder tree, a file list, a toolbar and
// location bar over any storage (expstorage.h). Clients create it as a child with an
// ExplorerViewState, drive it with the WM_EXPLORER_* messages and commands 40031-40049, and hear
// from it through WM_NOTIFY with an ExplorerNotify record. UI thread; each window lists in the
// background on a worker of its own while a navigation runs.
#pragma once

#include "kernel/explorer/expstorage.h"
#include "kernel/foundation/smpte.h"
#include "platform/commctrl.h"

constexpr char kExplorerClassName[] = "KwKrn_ExplorerEx_Class";

// Window styles (low 16 bits).
constexpr DWORD EXPS_REGIONPANE = 0x0001;
constexpr DWORD EXPS_SYNCOPEN = 0x0002;
constexpr DWORD EXPS_RESERVED4 = 0x0004;
constexpr DWORD EXPS_MOVEONLY = 0x0008;
constexpr DWORD EXPS_OWNDRAG = 0x0010;
constexpr DWORD EXPS_SINGLESEL = 0x0020;
constexpr DWORD EXPS_FOLLOWLINKS = 0x0040;
constexpr DWORD EXPS_SUMMARY = 0x0080;
constexpr DWORD EXPS_LARGEICONS = 0x0100;
constexpr DWORD EXPS_BROWSEONLY = 0x0200;
constexpr DWORD EXPS_NOFILEOPS = 0x0400;
constexpr DWORD EXPS_HEADERDRAG = 0x0800;
constexpr DWORD EXPS_INFOTIPS = 0x1000;
constexpr DWORD EXPS_PREVIEWLIST = 0x2000;

// Window flags.
constexpr DWORD EXPF_KNOWNTYPES = 0x1;
constexpr DWORD EXPF_AUTOPREVIEW = 0x2;
constexpr DWORD EXPF_TOPBAR = 0x4;
constexpr DWORD EXPF_HASREGIONS = 0x8;
constexpr DWORD EXPF_SUMMARYSHOWN = 0x10;
constexpr DWORD EXPF_PATHTYPING = 0x20;
constexpr DWORD EXPF_DETAILS = 0x40;
constexpr DWORD EXPF_SYNCOPEN = 0x80;
constexpr DWORD EXPF_RESERVED4 = 0x100;
constexpr DWORD EXPF_MOVEONLY = 0x200;
constexpr DWORD EXPF_DROPFEEDBACK = 0x400;
constexpr DWORD EXPF_OWNDRAG = 0x800;
constexpr DWORD EXPF_SINGLESEL = 0x1000;
constexpr DWORD EXPF_VIEWTOGGLESTREE = 0x2000;
constexpr DWORD EXPF_LARGEICONS = 0x4000;
constexpr DWORD EXPF_BROWSEONLY = 0x8000;
constexpr DWORD EXPF_LISTVIEW = 0x10000;
constexpr DWORD EXPF_ICONVIEW = 0x20000;
constexpr DWORD EXPF_CUSTOMDRAW = 0x40000;
constexpr DWORD EXPF_NOFILEOPS = 0x80000;
constexpr DWORD EXPF_HEADERDRAG = 0x100000;
constexpr DWORD EXPF_INFOTIPS = 0x200000;
constexpr DWORD EXPF_REGIONLIST = 0x400000;
constexpr DWORD EXPF_PATTERNS = 0x800000;
constexpr DWORD EXPF_PREVIEWSELECTION = 0x1000000;

// State flags of the view record.
constexpr DWORD EXPVS_KNOWNTYPES = 0x1;
constexpr DWORD EXPVS_AUTOPREVIEW = 0x2;
constexpr DWORD EXPVS_SHOWTREE = 0x4;
constexpr DWORD EXPVS_SHOWREGIONS = 0x8;
constexpr DWORD EXPVS_SHOWSUMMARY = 0x10;
constexpr DWORD EXPVS_DETAILS = 0x20;
constexpr DWORD EXPVS_LISTVIEW = 0x40;
constexpr DWORD EXPVS_ICONVIEW = 0x80;
constexpr DWORD EXPVS_REGIONLIST = 0x200;
constexpr DWORD EXPVS_PREVIEWSELECTION = 0x400;

// Messages.
enum : UINT {
    WM_EXPLORER_SELECT_LOCATION = 0x600,
    WM_EXPLORER_PARENT_CHANGED = 0x601,
    WM_EXPLORER_GET_STATE = 0x602,
    WM_EXPLORER_SET_STATE = 0x603,
    WM_EXPLORER_SET_PREVIEW_DELAY = 0x604,
    WM_EXPLORER_GET_SELECTION = 0x605,
    WM_EXPLORER_GET_COLUMN_ORDER = 0x606,
    WM_EXPLORER_SET_COLUMN_ORDER = 0x607,
    WM_EXPLORER_HIT_TEST = 0x60A,
    WM_EXPLORER_DROP_HILITE = 0x60B,
    WM_EXPLORER_FILE_CHANGED = 0x60C,
    WM_EXPLORER_SET_USER_VALUE = 0x60D,
    WM_EXPLORER_GET_FOLDER = 0x60E,
    WM_EXPLORER_FOLDER_CHANGED = 0x60F,
    WM_EXPLORER_RENAME = 0x610,
    WM_EXPLORER_DELETE = 0x611,
    WM_EXPLORER_SELECT_ALL = 0x612,
    WM_EXPLORER_SELECT_FILES = 0x613,
    WM_EXPLORER_NEW_FOLDER = 0x614,
    WM_EXPLORER_ADD_FAVORITE = 0x615,
    WM_EXPLORER_DRAG_OVER = 0x616,
    WM_EXPLORER_DROP = 0x617,
    WM_EXPLORER_DROP_MENU = 0x618,
    WM_EXPLORER_PREVIEW = 0x619,
    WM_EXPLORER_GET_ALL_FILES = 0x61A,
    WM_EXPLORER_SET_MARGINS = 0x61B,
    WM_EXPLORER_EXPAND_DONE = 0x61C,
};

// Commands (toolbar buttons and client menus).
enum : UINT {
    EXPCMD_UP = 40031,
    EXPCMD_REFRESH = 40032,
    EXPCMD_NEWFOLDER = 40033,
    EXPCMD_DELETE = 40034,
    EXPCMD_ADDFAVORITE = 40035,
    EXPCMD_STARTPREVIEW = 40036,
    EXPCMD_STOPPREVIEW = 40037,
    EXPCMD_AUTOPREVIEW = 40038,
    EXPCMD_VIEWS = 40039,
    EXPCMD_TOGGLETREE = 40040,
    EXPCMD_TOGGLEREGIONS = 40041,
    EXPCMD_TOGGLESUMMARY = 40042,
    EXPCMD_DETAILS = 40043,
    EXPCMD_KNOWNTYPES = 40044,
    EXPCMD_RENAME = 40046,
    EXPCMD_WEBMEDIA = 40047,
    EXPCMD_LISTVIEW = 40048,
    EXPCMD_ICONVIEW = 40049,
};

// Part numbers (each part's control id).
enum : UINT {
    EXPPART_TOOLBAR = 1,
    EXPPART_LOCATION = 2,
    EXPPART_TREE = 3,
    EXPPART_LIST = 4,
    EXPPART_SUMMARY = 5,
    EXPPART_REGIONS = 6,
};

// Notification codes.
enum : UINT {
    EXPN_DRAGBEGIN = 1,
    EXPN_DRAGOUTSIDE = 2,
    EXPN_DRAGDROP = 3,
    EXPN_DRAGCANCEL = 4,
    EXPN_DRAGRBUTTON = 5,
    EXPN_RDRAGBEGIN = 6,
    EXPN_RDRAGOUTSIDE = 7,
    EXPN_RDRAGDROP = 8,
    EXPN_RDRAGCANCEL = 9,
    EXPN_PREVIEWSTART = 10,
    EXPN_PREVIEWSTOP = 11,
    EXPN_LISTMENU = 12,
    EXPN_TOOLTIP = 13,
    EXPN_VIEWSMENU = 14,
    EXPN_TREEMENU = 15,
    EXPN_REGIONMENU = 16,
    EXPN_LISTDRAG = 17,
    EXPN_LISTRDRAG = 18,
    EXPN_DROPOPERATION = 19,
    EXPN_DRAGLEFT = 20,
    EXPN_DRAGBACK = 21,
    EXPN_OPEN = 30,
    EXPN_SELECTION = 31,
    EXPN_TOOLBARBUILD = 32,
    EXPN_COMMAND = 33,
    EXPN_SUMMARYWANTED = 40,
    EXPN_SUMMARYSHOWN = 41,
    EXPN_TITLE = 50,
    EXPN_FOCUS = 51,
    EXPN_KILLFOCUS = 52,
    EXPN_DELETING = 54,
    EXPN_DELETED = 55,
    EXPN_FOLDER = 60,
    EXPN_CUSTOMDRAW = 61,
    EXPN_RENAMING = 62,
    EXPN_PREVIEWNEXT = 63,
};

// The client's file filter: pattern list, client value, known-types-only flag, file name; 0 hides.
using ExpFilterProc = LONG (*)(tKWLIST* patterns, DWORD clientValue, DWORD knownTypesOnly, const char* name);

// One column set: 24 widths (0 means 100) and the signed 1-based sort key (0 means 1).
struct ExplorerColumnSet {
    WORD widths[24];
    LONG sortKey;
};

// The creation and state record. In memory its pointer fields are pointer-sized; its stored form
// (what clients keep in their settings) is 1,044 bytes, written and read field by field below.
struct ExplorerViewState {
    DWORD flags;
    IExpStorage* storage;
    DWORD focusPart;
    LONG treeWidth;
    LONG splitPosition;
    DWORD previewDelay;
    DWORD selectionPreviewDelay;
    ExplorerColumnSet columnSets[8];
    LONG regionSortDirections[8];
    DWORD regionSortColumn;
    DWORD regionWidths[4];
    BYTE unused[16];
    char folder[520];
    DWORD clientValue;
    ExpFilterProc filter;
    tKWLIST* patterns;
};

constexpr int kExplorerViewStateStoredSize = 1044;
// The stored form, pointer slots written as zero; false when size is too small.
KWAPI BOOL ExplorerViewState_Store(const ExplorerViewState* state, BYTE* out, int size);
// Reads the stored form (pointer fields left null); false when size is not the stored size.
KWAPI BOOL ExplorerViewState_Load(const BYTE* in, int size, ExplorerViewState* state);

// The notification record: the header, then five 32-bit fields at offsets 12 to 28 of the stored
// record. Here the header is pointer-sized and the pointer-carrying fields are pointer-sized too.
struct ExplorerNotify {
    NMHDR hdr;
    LONG x;                 // 12
    LONG y;                 // 16
    ULONG_PTR data;         // 20: list, path, item or record by code
    ULONG_PTR storage;      // 24: the storage, or a field by code
    ULONG_PTR extra;        // 28: command id, folder count, 1 or 2
};

// The rename record of notification 62.
constexpr DWORD EXPRENAME_DONE = 0x800;
struct ExplorerRenameRecord {
    DWORD flags;            // in: 62; out: EXPRENAME_DONE when the parent renamed the file itself
    HWND window;
    tKWLIST* suffixes;      // out: heap list of the side-file suffixes renamed along (texts)
    const char* oldPath;
    const char* newPath;
};

// The toolbar record of notification 32.
struct ExplorerToolbarBuild {
    NMHDR hdr;
    IExpStorage* storage;
    const TBBUTTON* buttons;
    int count;
    HIMAGELIST normal;
    HIMAGELIST hot;
    HIMAGELIST disabled;
};

// The hit record of WM_EXPLORER_HIT_TEST.
struct ExplorerHit {
    tKWLIST* folderList;
    LONG index;
    ULONG_PTR item;         // list index or tree item
    const char* treePath;
    char* path;             // the caller's buffer of at least 520 bytes
};

// One file leaving the window (heap-free array list records).
constexpr DWORD EXPFILE_REGION = 0x8;
constexpr DWORD EXPFILE_FOCUSED = 0x20;
struct ExpFileRecord {
    char path[520];
    ExpNode* node;
    DWORD itemFlags;
    DWORD entryFlags;
    KWNANOTIME regionStart;
    KWNANOTIME regionLength;
};
// A new array list of file records.
KWAPI HRESULT ExpFileList_Create(tKWLIST** list);
KWAPI ExpFileRecord* ExpFileList_At(tKWLIST* list, LONG index);

// Kernel start-up and shutdown: registers and unregisters the class.
KWAPI BOOL ExplorerExInitialize(HMODULE module, LPCSTR className);
KWAPI BOOL ExplorerExTerminate(HMODULE module, LPCSTR className);
