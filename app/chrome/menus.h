// Menus, pictures and in-place edits of the program's windows: resources of the language module,
// pop-up menus tracked to the command chosen, and an edit field over a window's rectangle. UI
// thread only.
#pragma once

#include "platform/gdi.h"

// Resources of the language module.
BITMAPINFOHEADER* App_LoadBitmapResource(UINT id, SIZE* size);
// Sub-menu `position` of menu resource `id`, detached from the rest (which is destroyed).
HMENU App_LoadPopupMenu(UINT id, int position);
// Tracks a pop-up menu at `point` (null: the last message's position), destroys it and answers
// the command chosen (0 for none or a null menu). App_IsTrackingMenu is TRUE meanwhile.
UINT App_TrackPopupMenu(HWND owner, HMENU menu, const POINT* point, UINT flags);
BOOL App_IsTrackingMenu();

// An edit field over `rect` of `parent` holding `buffer` until the user ends it: Enter, Tab or
// a click elsewhere (which still reaches its window) accept and copy the text into `buffer`
// (of `size` bytes); Escape cancels and leaves it. 0 accepted, 1 cancelled, E_OUTOFMEMORY.
HRESULT App_RunInPlaceEdit(HWND parent, UINT id, const RECT* rect, int font, char* buffer, int size, DWORD style);
HRESULT App_InPlaceEditText(HWND parent, UINT id, const RECT* rect, int font, char* buffer, int size);

