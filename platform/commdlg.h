// Common dialogs drawn as plain dialogs of our own over the dialog manager: file open and save
// (filters, multi-select, Explorer-style hook panels with their CDN_* notifications and CDM_*
// messages), the colour chooser, and the folder browser with its item lists. They list the real
// file system ('/' separated paths). Property sheets are in platform/prsht.h.
// Load: one dialog at a time on the UI thread; a folder listing per navigation.
#pragma once

#include <cstddef>

#include "platform/commctrl.h"
#include "platform/dialog.h"
#include "platform/window.h"

// ---- File dialogs -----------------------------------------------------------------------------
using LPOFNHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct OPENFILENAMEA {
    DWORD lStructSize;
    HWND hwndOwner;
    HINSTANCE hInstance;  // module of lpTemplateName, or the template itself (OFN_ENABLETEMPLATEHANDLE)
    LPCSTR lpstrFilter;   // pairs "label\0pattern;pattern\0", ended by an empty label
    LPSTR lpstrCustomFilter;
    DWORD nMaxCustFilter;
    DWORD nFilterIndex;  // 1-based, in and out
    LPSTR lpstrFile;     // initial name in, result out
    DWORD nMaxFile;
    LPSTR lpstrFileTitle;
    DWORD nMaxFileTitle;
    LPCSTR lpstrInitialDir;
    LPCSTR lpstrTitle;
    DWORD Flags;
    WORD nFileOffset;
    WORD nFileExtension;
    LPCSTR lpstrDefExt;
    LPARAM lCustData;
    LPOFNHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
    void* pvReserved;
    DWORD dwReserved;
    DWORD FlagsEx;
};
using LPOPENFILENAMEA = OPENFILENAMEA*;
// The older, shorter form of the record ends after lpTemplateName.
#define OPENFILENAME_SIZE_VERSION_400A (offsetof(OPENFILENAMEA, lpTemplateName) + sizeof(LPCSTR))

#define OFN_READONLY 0x00000001u
#define OFN_OVERWRITEPROMPT 0x00000002u
#define OFN_HIDEREADONLY 0x00000004u
#define OFN_NOCHANGEDIR 0x00000008u
#define OFN_SHOWHELP 0x00000010u
#define OFN_ENABLEHOOK 0x00000020u
#define OFN_ENABLETEMPLATE 0x00000040u
#define OFN_ENABLETEMPLATEHANDLE 0x00000080u
#define OFN_NOVALIDATE 0x00000100u
#define OFN_ALLOWMULTISELECT 0x00000200u
#define OFN_EXTENSIONDIFFERENT 0x00000400u
#define OFN_PATHMUSTEXIST 0x00000800u
#define OFN_FILEMUSTEXIST 0x00001000u
#define OFN_CREATEPROMPT 0x00002000u
#define OFN_SHAREAWARE 0x00004000u
#define OFN_NOREADONLYRETURN 0x00008000u
#define OFN_NOTESTFILECREATE 0x00010000u
#define OFN_NONETWORKBUTTON 0x00020000u
#define OFN_NOLONGNAMES 0x00040000u
#define OFN_EXPLORER 0x00080000u
#define OFN_NODEREFERENCELINKS 0x00100000u
#define OFN_LONGNAMES 0x00200000u
#define OFN_ENABLEINCLUDENOTIFY 0x00400000u
#define OFN_ENABLESIZING 0x00800000u
#define OFN_DONTADDTORECENT 0x02000000u
#define OFN_FORCESHOWHIDDEN 0x10000000u

// Notifications to an Explorer-style hook (WM_NOTIFY with an OFNOTIFYA).
#define CDN_INITDONE (CDN_FIRST - 0u)
#define CDN_SELCHANGE (CDN_FIRST - 1u)
#define CDN_FOLDERCHANGE (CDN_FIRST - 2u)
#define CDN_SHAREVIOLATION (CDN_FIRST - 3u)
#define CDN_HELP (CDN_FIRST - 4u)
#define CDN_FILEOK (CDN_FIRST - 5u)
#define CDN_TYPECHANGE (CDN_FIRST - 6u)
#define CDN_INCLUDEITEM (CDN_FIRST - 7u)

struct OFNOTIFYA {
    NMHDR hdr;
    LPOPENFILENAMEA lpOFN;
    LPSTR pszFile;
};
using LPOFNOTIFYA = OFNOTIFYA*;

// Messages a hook sends to the dialog (its parent). The GET forms answer the size needed
// (terminator included) and copy only when the buffer (lParam, wParam bytes) is big enough.
#define CDM_FIRST (WM_USER + 100u)
#define CDM_GETSPEC (CDM_FIRST + 0u)
#define CDM_GETFILEPATH (CDM_FIRST + 1u)
#define CDM_GETFOLDERPATH (CDM_FIRST + 2u)
#define CDM_GETFOLDERIDLIST (CDM_FIRST + 3u)
#define CDM_SETCONTROLTEXT (CDM_FIRST + 4u)
#define CDM_HIDECONTROL (CDM_FIRST + 5u)
#define CDM_SETDEFEXT (CDM_FIRST + 6u)

// Control ids of the file dialog (a hook lines its own controls up with these).
#define chx1 0x0410
#define pshHelp 0x040E
#define stc1 0x0440
#define stc2 0x0441
#define stc3 0x0442
#define stc4 0x0443
#define stc32 0x045F
#define lst1 0x0460
#define lst2 0x0461
#define cmb1 0x0470
#define cmb2 0x0471
#define edt1 0x0480

// ---- Colour chooser ---------------------------------------------------------------------------
using LPCCHOOKPROC = UINT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

struct CHOOSECOLORA {
    DWORD lStructSize;
    HWND hwndOwner;
    HWND hInstance;
    COLORREF rgbResult;
    COLORREF* lpCustColors;  // 16 custom colours, in and out
    DWORD Flags;
    LPARAM lCustData;
    LPCCHOOKPROC lpfnHook;
    LPCSTR lpTemplateName;
};
using LPCHOOSECOLORA = CHOOSECOLORA*;

#define CC_RGBINIT 0x00000001u
#define CC_FULLOPEN 0x00000002u
#define CC_PREVENTFULLOPEN 0x00000004u
#define CC_SHOWHELP 0x00000008u
#define CC_ENABLEHOOK 0x00000010u
#define CC_ENABLETEMPLATE 0x00000020u
#define CC_ENABLETEMPLATEHANDLE 0x00000040u
#define CC_SOLIDCOLOR 0x00000080u
#define CC_ANYCOLOR 0x00000100u

// ---- Extended errors (CommDlgExtendedError) --------------------------------------------------
#define CDERR_DIALOGFAILURE 0xFFFFu
#define CDERR_GENERALCODES 0x0000u
#define CDERR_STRUCTSIZE 0x0001u
#define CDERR_INITIALIZATION 0x0002u
#define CDERR_NOTEMPLATE 0x0003u
#define CDERR_NOHINSTANCE 0x0004u
#define CDERR_LOADSTRFAILURE 0x0005u
#define CDERR_FINDRESFAILURE 0x0006u
#define CDERR_LOADRESFAILURE 0x0007u
#define CDERR_LOCKRESFAILURE 0x0008u
#define CDERR_MEMALLOCFAILURE 0x0009u
#define CDERR_MEMLOCKFAILURE 0x000Au
#define CDERR_NOHOOK 0x000Bu
#define FNERR_FILENAMECODES 0x3000u
#define FNERR_SUBCLASSFAILURE 0x3001u
#define FNERR_INVALIDFILENAME 0x3002u
#define FNERR_BUFFERTOOSMALL 0x3003u
#define CCERR_CHOOSECOLORCODES 0x5000u

// ---- Folder browser ---------------------------------------------------------------------------
// An item list names one file-system folder: a single item holding the folder's path (UTF-8,
// '/' separated), then a zero size word. An empty list is the root of the file system. Lists
// come from CoTaskMemAlloc: free them with CoTaskMemFree.
#pragma pack(push, 1)
struct SHITEMID {
    USHORT cb;  // size of the item, this word included
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
#pragma pack(pop)
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;
using PIDLIST_ABSOLUTE = ITEMIDLIST*;
using PCIDLIST_ABSOLUTE = const ITEMIDLIST*;

using BFFCALLBACK = int (*)(HWND, UINT, LPARAM, LPARAM);

struct BROWSEINFOA {
    HWND hwndOwner;
    LPCITEMIDLIST pidlRoot;  // null: the root of the file system
    LPSTR pszDisplayName;    // receives the chosen folder's name (MAX_PATH bytes)
    LPCSTR lpszTitle;
    UINT ulFlags;
    BFFCALLBACK lpfn;
    LPARAM lParam;
    int iImage;
};
using LPBROWSEINFOA = BROWSEINFOA*;

#define BIF_RETURNONLYFSDIRS 0x00000001u
#define BIF_DONTGOBELOWDOMAIN 0x00000002u
#define BIF_STATUSTEXT 0x00000004u
#define BIF_RETURNFSANCESTORS 0x00000008u
#define BIF_EDITBOX 0x00000010u
#define BIF_VALIDATE 0x00000020u
#define BIF_NEWDIALOGSTYLE 0x00000040u
#define BIF_USENEWUI (BIF_NEWDIALOGSTYLE | BIF_EDITBOX)
#define BIF_NONEWFOLDERBUTTON 0x00000200u

// Callback events, and messages the callback sends to the browser.
#define BFFM_INITIALIZED 1u
#define BFFM_SELCHANGED 2u
#define BFFM_VALIDATEFAILEDA 3u
#define BFFM_SETSTATUSTEXTA (WM_USER + 100u)
#define BFFM_ENABLEOK (WM_USER + 101u)
#define BFFM_SETSELECTIONA (WM_USER + 102u)  // wParam TRUE: lParam is a path, else an item list
#define BFFM_SETSTATUSTEXT BFFM_SETSTATUSTEXTA
#define BFFM_SETSELECTION BFFM_SETSELECTIONA
#define BFFM_VALIDATEFAILED BFFM_VALIDATEFAILEDA

extern "C" {
// TRUE when the user chose; FALSE on cancel (CommDlgExtendedError 0) or failure (its code).
PLATFORM_API BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn);
PLATFORM_API BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn);
PLATFORM_API BOOL ChooseColorA(LPCHOOSECOLORA cc);
// The error of the calling thread's last common dialog (0 after success or cancel).
PLATFORM_API DWORD CommDlgExtendedError();

// The chosen folder as an item list, null on cancel.
PLATFORM_API LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA bi);
// The folder's path (at most MAX_PATH bytes with the terminator); FALSE when it has none.
PLATFORM_API BOOL SHGetPathFromIDListA(LPCITEMIDLIST pidl, LPSTR path);
// An item list for a folder path (null when the path is not an absolute one).
PLATFORM_API LPITEMIDLIST ILCreateFromPathA(LPCSTR path);
PLATFORM_API void ILFree(LPITEMIDLIST pidl);
}
