// Resources, menus and dialogs through a language handle: each lookup tries the handle's
// language library in the handle's language while it is in use, then the module. Also the
// menu searches and editing helpers (langmenu.cpp) and dialogs and images (langdialog.cpp).
#pragma once

#include <vector>
#include "kernel/foundation/lang.h"

#include "platform/resource.h"

// The dialog types, declared as platform/dialog.h does, so that users of these functions may
// include the menu header beside this one.
struct DLGTEMPLATE;
using LPCDLGTEMPLATEA = const DLGTEMPLATE*;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

KWAPI HGLOBAL KwLoadResourceCustom(HKWLANG handle, LPCSTR name, LPCSTR type, DWORD* outSize);
KWAPI HRSRC KwFindResource(HKWLANG handle, LPCSTR name, LPCSTR type);
KWAPI HGLOBAL KwLoadResource(HKWLANG handle, HRSRC info);
KWAPI DWORD KwSizeofResource(HKWLANG handle, HRSRC info);
KWAPI HMODULE KwFindResInstance(HKWLANG handle, LPCSTR name, LPCSTR type);
KWAPI HACCEL KwLoadAccelerators(HKWLANG handle, LPCSTR name);
KWAPI HBITMAP KwLoadBitmap(HKWLANG handle, LPCSTR id);
KWAPI HCURSOR KwLoadCursor(HKWLANG handle, LPCSTR id);
KWAPI HICON KwLoadIcon(HKWLANG handle, LPCSTR id);
// The menu with the marker "^*" taken off the texts of the commands inside its pop-ups.
KWAPI HMENU KwLoadMenu(HKWLANG handle, LPCSTR name);
KWAPI BOOL KwFindSubMenu(HMENU menu, UINT id, HMENU* outMenu, int* outPosition);
KWAPI HMENU KwGetSubmenuByID(HMENU menu, UINT id, int* outPosition);
// Removes (culls) or greys the commands of a zero-ended id array, at most count ids (a
// negative count: up to the 0); culling with clean also tidies the menu with KwCleanMenu.
KWAPI void KwCullMenu(HMENU menu, const UINT* ids, int count, BOOL clean);
KWAPI void KwGrayMenu(HMENU menu, const UINT* ids, int count);
// Drops doubled, leading and trailing separators and empty pop-ups; TRUE when the menu ended
// up empty and was deleted from parent at position (a null parent deletes nothing).
KWAPI BOOL KwCleanMenu(HMENU menu, HMENU parent, int position);
KWAPI HMENU KwLoadCulledMenu(HKWLANG handle, LPCSTR name, const UINT* ids, int count, BOOL clean);
// Replaces "$(Name)" print tokens in every item text; the menu's item count (-1: no menu).
KWAPI int KwMenuReplaceTokens(HMENU menu);

KWAPI HWND KwCreateDialogParam(HKWLANG handle, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param);
// The dialog's result; a library dialog ended with -1 counts as failed and the module's runs.
KWAPI INT_PTR KwDialogBoxParam(HKWLANG handle, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param);
KWAPI HWND KwCreateDialogIndirectParam(HKWLANG handle, LPCDLGTEMPLATEA dialogTemplate, HWND parent, DLGPROC proc,
                                       LPARAM param);
KWAPI INT_PTR KwDialogBoxIndirectParam(HKWLANG handle, LPCDLGTEMPLATEA dialogTemplate, HWND parent, DLGPROC proc,
                                       LPARAM param);
// The outer size of the dialog with the given template id, created once and destroyed again.
KWAPI BOOL KwGetDialogSize(HKWLANG handle, WORD id, DLGPROC proc, LPARAM param, SIZE* outSize);
// A bitmap, icon or cursor (IMAGE_BITMAP, IMAGE_ICON, IMAGE_CURSOR) of the module, or a
// system one for a null handle; never from the language library.
KWAPI HANDLE KwLoadImage(HKWLANG handle, LPCSTR name, UINT type, int width, int height, UINT flags);
// An image list of `width`-wide images cut from a bitmap of the module (ImageList_LoadImageA);
// a null handle loads with no instance. The list is the caller's (ImageList_Destroy).
KWAPI struct IMAGELIST* KwImageList_LoadImage(HKWLANG handle, LPCSTR name, int width, int grow, COLORREF mask,
                                              UINT type, UINT flags);

KWAPI int KwEnumResourceLanguages(HKWLANG handle, WORD versionId, char* buffer, int size);

// Internal: a copy of a menu template (plain or extended) with the marker removed from the
// command texts inside its top-level pop-ups; empty when the template is malformed. The
// template is read within 'size' bytes.
std::vector<BYTE> KwLang_StripMenuTemplate(const BYTE* menuTemplate, size_t size);
