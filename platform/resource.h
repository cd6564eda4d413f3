// Resources of modules and language libraries: lookup by type, name and language, string
// tables, menu and accelerator templates, bitmaps, cursors, icons and version information.
// The data is made at build time by the resource compiler (platform/tools/kwrc.cpp) and is
// read-only at run time. Window, menu and GDI objects proper belong to the window system;
// the handles made here carry parsed data that it adopts.
#pragma once

#include "platform/types.h"

#define MAKEINTRESOURCE(i) MAKEINTRESOURCEA(i)

// Resource types by number.
#define RT_CURSOR MAKEINTRESOURCEA(1)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_MENU MAKEINTRESOURCEA(4)
#define RT_DIALOG MAKEINTRESOURCEA(5)
#define RT_STRING MAKEINTRESOURCEA(6)
#define RT_FONTDIR MAKEINTRESOURCEA(7)
#define RT_FONT MAKEINTRESOURCEA(8)
#define RT_ACCELERATOR MAKEINTRESOURCEA(9)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_MESSAGETABLE MAKEINTRESOURCEA(11)
#define RT_GROUP_CURSOR MAKEINTRESOURCEA(12)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)
#define RT_VERSION MAKEINTRESOURCEA(16)
#define RT_HTML MAKEINTRESOURCEA(23)

#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define LANG_GERMAN 0x07
#define LANG_FRENCH 0x0c
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01

// System cursors, icons and bitmaps, asked for with a null instance.
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_UPARROW MAKEINTRESOURCEA(32516)
#define IDC_SIZENWSE MAKEINTRESOURCEA(32642)
#define IDC_SIZENESW MAKEINTRESOURCEA(32643)
#define IDC_SIZEWE MAKEINTRESOURCEA(32644)
#define IDC_SIZENS MAKEINTRESOURCEA(32645)
#define IDC_SIZEALL MAKEINTRESOURCEA(32646)
#define IDC_NO MAKEINTRESOURCEA(32648)
#define IDC_HAND MAKEINTRESOURCEA(32649)
#define IDC_APPSTARTING MAKEINTRESOURCEA(32650)
#define IDC_HELP MAKEINTRESOURCEA(32651)
#define IDI_APPLICATION MAKEINTRESOURCEA(32512)
#define IDI_HAND MAKEINTRESOURCEA(32513)
#define IDI_QUESTION MAKEINTRESOURCEA(32514)
#define IDI_EXCLAMATION MAKEINTRESOURCEA(32515)
#define IDI_ASTERISK MAKEINTRESOURCEA(32516)
#define OBM_CHECK 32760

// Menu item flags of the plain menu template.
#define MF_GRAYED 0x0001u
#define MF_DISABLED 0x0002u
#define MF_CHECKED 0x0008u
#define MF_POPUP 0x0010u
#define MF_MENUBARBREAK 0x0020u
#define MF_MENUBREAK 0x0040u
#define MF_END 0x0080u
#define MF_OWNERDRAW 0x0100u
#define MF_SEPARATOR 0x0800u
#define MF_HELP 0x4000u
// Item types and states of the extended template.
#define MFT_STRING 0x0000u
#define MFT_MENUBARBREAK 0x0020u
#define MFT_MENUBREAK 0x0040u
#define MFT_OWNERDRAW 0x0100u
#define MFT_RADIOCHECK 0x0200u
#define MFT_SEPARATOR 0x0800u
#define MFT_RIGHTORDER 0x2000u
#define MFT_RIGHTJUSTIFY 0x4000u
#define MFS_GRAYED 0x0003u
#define MFS_DISABLED MFS_GRAYED
#define MFS_CHECKED 0x0008u
#define MFS_HILITE 0x0080u
#define MFS_DEFAULT 0x1000u

// Accelerator flags.
#define FVIRTKEY 0x01
#define FNOINVERT 0x02
#define FSHIFT 0x04
#define FCONTROL 0x08
#define FALT 0x10

struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};
using LPACCEL = ACCEL*;

// Fixed part of a version resource, as laid out in the resource (all 32-bit fields).
struct VS_FIXEDFILEINFO {
    DWORD dwSignature;  // 0xFEEF04BD
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

using ENUMRESNAMEPROCA = BOOL (*)(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param);
using ENUMRESLANGPROCA = BOOL (*)(HMODULE module, LPCSTR type, LPCSTR name, WORD language, LONG_PTR param);

extern "C" {
// Lookup. A name or type is a number (MAKEINTRESOURCE, or a text "#123") or a text
// compared without regard to case. FindResourceExA tries the language asked for, then its
// primary language with the neutral sub-language, then the neutral language, then the
// module's first resource of that type and name, whatever its language. FindResourceA (and
// the Load functions below) ask for the neutral language, so they take the same chain.
PLATFORM_API HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
PLATFORM_API HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language);
// The data stays valid while the module is loaded; FreeResource does nothing.
PLATFORM_API HGLOBAL LoadResource(HMODULE module, HRSRC resource);
PLATFORM_API LPVOID LockResource(HGLOBAL resource);
PLATFORM_API DWORD SizeofResource(HMODULE module, HRSRC resource);
PLATFORM_API BOOL FreeResource(HGLOBAL resource);
PLATFORM_API BOOL EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA proc, LONG_PTR param);
PLATFORM_API BOOL EnumResourceLanguagesA(HMODULE module, LPCSTR type, LPCSTR name, ENUMRESLANGPROCA proc,
                                         LONG_PTR param);

// String id's text as UTF-8, cut to size - 1 bytes on a character boundary and terminated;
// returns the bytes written (0 when the string is missing or empty). A size of 0 stores a
// read-only pointer to the string's UTF-16 text (not terminated) through the buffer and
// returns its length in UTF-16 units.
PLATFORM_API int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

// Menus from plain or extended templates (told apart by the version word). Until the window
// system adopts them, a menu handle holds the parsed items only.
PLATFORM_API HMENU LoadMenuA(HINSTANCE instance, LPCSTR name);
PLATFORM_API HMENU LoadMenuIndirectA(const void* menuTemplate);
PLATFORM_API BOOL DestroyMenu(HMENU menu);
PLATFORM_API int GetMenuItemCount(HMENU menu);
PLATFORM_API UINT GetMenuItemID(HMENU menu, int position);
PLATFORM_API HMENU GetSubMenu(HMENU menu, int position);

PLATFORM_API HACCEL LoadAcceleratorsA(HINSTANCE instance, LPCSTR name);
// Copies up to 'count' entries (all when 'entries' is null, then returns the count).
PLATFORM_API int CopyAcceleratorTableA(HACCEL table, LPACCEL entries, int count);
PLATFORM_API BOOL DestroyAcceleratorTable(HACCEL table);

// Bitmaps, cursors and icons: placeholders over the resource's image data (a packed DIB,
// and a cursor's hot spot) until the window system and GDI adopt them. System ids with a
// null instance give shared stock placeholders.
PLATFORM_API HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);
PLATFORM_API HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
PLATFORM_API HICON LoadIconA(HINSTANCE instance, LPCSTR name);
// IMAGE_BITMAP (0) or IMAGE_ICON (1). With LR_LOADFROMFILE (0x10) 'name' is a path: a .bmp file
// for a bitmap, a .ico file for an icon, of which the entry nearest to cx x cy is taken (0
// takes 32 x 32); the image keeps its own size. Without it the module's resource, as
// LoadBitmapA and LoadIconA give it. Null (with the last error) for a file that cannot be
// read or holds no usable image. Images from files belong to the caller: a bitmap as one from
// LoadBitmapA, an icon is freed with DestroyIcon.
PLATFORM_API HANDLE LoadImageA(HINSTANCE instance, LPCSTR name, UINT type, int cx, int cy, UINT flags);
// Frees an icon loaded from a file; shared icons (resources, system icons) stay and give TRUE.
PLATFORM_API BOOL DestroyIcon(HICON icon);

// Version information of a module file (loaded or not) or language library.
PLATFORM_API DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle);
PLATFORM_API BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD handle, DWORD size, LPVOID data);
// "\" gives the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" the language/code-page pairs,
// "\StringFileInfo\<lang><cp>\<name>" a UTF-8 text (length in bytes with the terminator).
PLATFORM_API BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length);
}
