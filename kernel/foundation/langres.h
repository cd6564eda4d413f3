// Resources and menus through a language handle: each lookup tries the handle's language
// library in the handle's language while it is in use, then the module. Also the menu
// searches that find the (sub-)menu holding a command. Dialogs, images and the menu editing
// helpers need window objects and live with the window system.
#pragma once

#include <vector>
#include "kernel/foundation/lang.h"

#include "platform/resource.h"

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
KWAPI int KwEnumResourceLanguages(HKWLANG handle, WORD versionId, char* buffer, int size);

// Internal: a copy of a menu template (plain or extended) with the marker removed from the
// command texts inside its top-level pop-ups; empty when the template is malformed. The
// template is read within 'size' bytes.
std::vector<BYTE> KwLang_StripMenuTemplate(const BYTE* menuTemplate, size_t size);
