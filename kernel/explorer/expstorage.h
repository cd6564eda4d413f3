// The explorer's storage interface and its records: the request record every storage answers,
// the item records it lists into kernel lists, the node kinds, and the small helpers that
// make and read items. A storage is reference-counted; requests come on the explorer window's
// thread, except listings, which its background navigation also sends from its worker.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "kernel/foundation/kwlist.h"
#include "platform/com.h"
#include "platform/window.h"

DEFINE_GUID(IID_IExpStorage, 0x36AB925D, 0x079A, 0x11D2, 0x8F, 0x84, 0x00, 0x00, 0xB4, 0x52, 0x9B, 0x0F);

// Request codes.
enum : DWORD {
    EXPMSG_QUERY_LOCATIONBAR = 0,
    EXPMSG_ENUMERATE = 1,
    EXPMSG_GETPATH = 2,
    EXPMSG_GETIMAGELIST = 3,
    EXPMSG_FREEITEM = 4,
    EXPMSG_RENAME = 8,
    EXPMSG_DELETE = 9,
    EXPMSG_NEWFOLDER = 10,
    EXPMSG_DROPCOPY = 11,
    EXPMSG_DROPMOVE = 12,
    EXPMSG_QUERY_DROPRULE = 13,
    EXPMSG_QUERY_STORAGEDROP = 14,
    EXPMSG_DROPEFFECT = 15,
    EXPMSG_GETCOLUMNS = 16,
    EXPMSG_COMPARE = 17,
    EXPMSG_CANDROP = 18,
    EXPMSG_CANDROPNOTSELF = 19,
    EXPMSG_ADDFAVORITE = 20,
    EXPMSG_MAKESHORTCUTS = 21,
    EXPMSG_SETEXTRAROOT = 22,
    EXPMSG_QUERY_FULLROWSELECT = 23,
    EXPMSG_GETINFOTIP = 24,
    EXPMSG_GETFAVORITES = 1024,
    EXPMSG_SETFAVORITES = 1025,
    EXPMSG_PATH_MYCOMPUTER = 1026,
    EXPMSG_PATH_NETWORK = 1027,
    EXPMSG_PATH_ENTIRENETWORK = 1028,
    EXPMSG_FINDSERVER = 1029,
    EXPMSG_GETLOCATIONTEXT = 1030,
    EXPMSG_QUERY_OWNERDRAW = 1031,
    EXPMSG_DRAGOVERLIST = 1032,
    EXPMSG_ITEMCLICK = 1033,
    EXPMSG_QUERY_TREELINES = 1034,
    EXPMSG_DRAWITEM = 1035,
    EXPMSG_MEASUREITEM = 1036,
    EXPMSG_QUERY_PREVIEWBUTTONS = 1039,
    EXPMSG_CANFAVORITE = 1040,
    EXPMSG_DRIVEADDED = 1041,
    EXPMSG_CANFAVORITEFLAGS = 1042,
    EXPMSG_QUERY_CUSTOMDRAW = 1043,
    EXPMSG_GETICONS = 1044,
    EXPMSG_PREVIEW_ENDED = 1045,
    EXPMSG_SET_AUTOPREVIEW = 1046,
    EXPMSG_STOP_PREVIEW = 1047,
    EXPMSG_START_PREVIEW = 1048,
};

// EXPMSG_DELETE's answer when some of the paths went and some stayed.
constexpr DWORD kExpDeletePartial = 299;

// Item flags (bits 0-15 are file attributes of file-system items).
constexpr DWORD EXPITEM_CONTAINER = 0x10000;
constexpr DWORD EXPITEM_HASCHILDREN = 0x20000;
constexpr DWORD EXPITEM_NONEWFOLDER = 0x40000;
constexpr DWORD EXPITEM_NODELETE = 0x80000;
constexpr DWORD EXPITEM_NORENAME = 0x100000;
constexpr DWORD EXPITEM_REORDERABLE = 0x200000;

enum ExpNodeKind : DWORD {
    EXPNODE_ROOT = 0,
    EXPNODE_DESKTOP = 1,
    EXPNODE_MYCOMPUTER = 2,
    EXPNODE_MYDOCUMENTS = 3,
    EXPNODE_NETWORK = 4,
    EXPNODE_FAVORITES = 5,
    EXPNODE_FAVORITE = 6,
    EXPNODE_DRIVE = 7,
    EXPNODE_FILE = 8,
    EXPNODE_ENTIRENETWORK = 9,
    EXPNODE_PROVIDER = 10,
    EXPNODE_DOMAIN = 11,
    EXPNODE_SERVER = 12,
    EXPNODE_SHARE = 13,
    EXPNODE_EXTRAROOT = 14,
};

// What an item is; the storage owns it (its first word is the kind; storages may put more
// behind it) and frees it on EXPMSG_FREEITEM.
struct ExpNode {
    DWORD kind;
};

// One listed item, a heap item of its list: the name (nameLength bytes with its zero) directly
// followed by the column text (textLength bytes, 0 when none). Further columns are TAB-separated.
struct ExpItem {
    DWORD flags;
    LONG image;          // -1: not known yet (asked with EXPMSG_GETICONS)
    LONG selectedImage;
    ExpNode* node;
    WORD nameLength;
    WORD textLength;
    char data[4];
};

// The request record; fields by code (see the codes above).
struct _EXPMSG {
    DWORD code;
    HWND hwnd;
    tKWLIST* list;
    LONG_PTR index;      // an index, or the target item (ExpItem*) of codes 15, 18 and 19
    ULONG_PTR value;     // code 15: the window's drag mode word (DWORD*)
    const char* text;
    char* buffer;
    ULONG_PTR option;
};

struct IExpStorage : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Message(_EXPMSG* message) = 0;
};

// The header entry of a node list (entry 0 of every list the explorer keeps per tree item).
constexpr DWORD EXPNODEHEADER_MARK = 0x10000000;
constexpr DWORD EXPNODEHEADER_LISTED = 0x1;
struct ExpNodeHeader {
    DWORD headerFlags;
    DWORD entryIndex;
    DWORD columnSet;
};

// A new heap list of item pointers, usable from any thread.
KWAPI HRESULT ExpItemList_Create(tKWLIST** list);
// Appends a new item (name and optional column text, both bounded to 0xFFFE bytes); its index
// in *index when given.
KWAPI HRESULT ExpItem_Append(tKWLIST* list, DWORD flags, LONG image, LONG selectedImage, ExpNode* node,
                             const char* name, const char* text, LONG* index);
// The item at index of a node or item list (null when out of range or a header entry).
KWAPI ExpItem* ExpItem_At(tKWLIST* list, LONG index);
KWAPI BOOL ExpItem_IsHeader(const void* entry);
// The name (up to its end) and the column text (null when none).
KWAPI const char* ExpItem_Name(const ExpItem* item);
KWAPI const char* ExpItem_Text(const ExpItem* item);
// The display name (column text, else name, up to the first TAB) and the plain name (up to its
// first TAB) into buffer; both return the length copied.
KWAPI int ExpItem_GetName(const ExpItem* item, char* buffer, int size);
KWAPI int ExpItem_GetNameField(const ExpItem* item, char* buffer, int size);
// Replaces the item at index by a copy with a new name (the column text's first field follows
// the name when the item had one).
KWAPI HRESULT ExpItem_Rename(tKWLIST* list, LONG index, const char* name);
