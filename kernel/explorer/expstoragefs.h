// The file-system storage of the explorer: the namespace of the Desktop (the XDG desktop
// folder), My Computer (the mounted volumes that hold files), My Documents (the XDG documents
// folder), My Favorites (folders the host keeps) and one extra root folder the host may add,
// with the file operations the explorer window asks for. There is no network here: no
// Network Neighborhood is listed and a search for a computer finds nothing.
// Requests come on the explorer window's thread; listings also from its background worker.
#pragma once

#include "kernel/explorer/expstorage.h"
#include "platform/commctrl.h"

// The host's names and icons at creation; any field may be null (the storage's own then).
struct _initexpstorage {
    HIMAGELIST images;          // 14 icons in the order of the own icons
    const char* desktopName;
    const char* documentsName;
    const char* favoritesName;
    const char* entireNetworkName;
    const char* systemFolderText;
    const char* columnSets[3];  // header texts of column sets 0, 1 and 2
};

// Asked first with every request; a non-zero answer makes the request answer *result.
using ExpStorageCallback = LONG (*)(IExpStorage* storage, _EXPMSG* message, ULONG_PTR user, HRESULT* result);

// A new storage with reference count 0 (the creator adds the first), null when memory is short.
KWAPI IExpStorage* GetCExpStorageFS(ExpStorageCallback callback, ULONG_PTR user, const _initexpstorage* settings);

// The nodes of drives and file-system items.
struct ExpDriveNode {
    DWORD kind;          // EXPNODE_DRIVE
    DWORD number;        // the volume's place in the mount table's order
    ULONGLONG total;
    ULONGLONG free;
};
struct ExpFileNode {
    DWORD kind;          // EXPNODE_FILE
    ULONGLONG size;      // sizes of at most 1,024 bytes count as 1,024; 0 for folders
    FILETIME lastWrite;  // UTC
};

// Own icons, after the copied system icons.
enum : int {
    EXPICON_DESKTOP = 0,
    EXPICON_MYCOMPUTER = 1,
    EXPICON_NETWORK = 2,
    EXPICON_ENTIRENETWORK = 3,
    EXPICON_PROVIDER = 4,
    EXPICON_DOMAIN = 5,
    EXPICON_SERVER = 6,
    EXPICON_CDROM = 7,
    EXPICON_FAVORITE = 8,
    EXPICON_FAVORITEOPEN = 9,
    EXPICON_SHARE = 10,
    EXPICON_FILE = 11,
    EXPICON_COUNT = 14,
};

// One favourite, a heap item of a favourites list: the path text ('*', target, '*') with its
// zero, the name with its zero, and one more zero; both lengths count their zero.
struct ExpFavorite {
    WORD pathLength;
    WORD nameLength;
    char data[4];
};
// A new heap list for favourites.
KWAPI HRESULT ExpFavoriteList_Create(tKWLIST** list);
// Appends a favourite made of its path text and its name.
KWAPI HRESULT ExpFavorite_Append(tKWLIST* list, const char* pathText, const char* name);
KWAPI ExpFavorite* ExpFavorite_At(tKWLIST* list, LONG index);
KWAPI const char* ExpFavorite_Path(const ExpFavorite* favorite);
KWAPI const char* ExpFavorite_Name(const ExpFavorite* favorite);
// The block's size in bytes (both lengths and 5).
KWAPI DWORD ExpFavorite_Size(const ExpFavorite* favorite);

// The order of names in listings: case-blind first, then small letters before capitals; digits
// and signs by their code.
KWAPI int ExpCompareNames(const char* a, const char* b);
