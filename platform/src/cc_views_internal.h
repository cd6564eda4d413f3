// Private helpers shared by the item views (header, list view, tree view, extended combo box):
// sending WM_NOTIFY records, the in-place label editor, image list drawing and the class
// registrations. Nothing outside platform/src includes it.
// Load: a few calls per user action or per drawn row.
#pragma once

#include <string>

#include "platform/commctrl_views.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/gdi.h"

namespace kwplat::views {

// Fills the record's header and sends it to `to` (the control's parent unless given).
LRESULT SendNotify(HWND from, UINT code, NMHDR* hdr, HWND to = nullptr);
// Sends a bare NMHDR notification.
LRESULT SendSimpleNotify(HWND from, UINT code);

// The font a view draws with: what WM_SETFONT gave it, else the GUI font.
HFONT ViewFont(HFONT set);
int TextWidth(HDC dc, const std::string& text);
// Height of a text row in the font, with the usual padding.
int RowHeightFor(HFONT font);
// Draws a small check box (checked or not) centred in `r`.
void DrawCheckBox(HDC dc, const RECT& r, bool checked);

// Image lists are handed to the views as opaque handles; these draw and measure them.
// An image list without images (or none) answers 0 x 0.
void ImageSize(void* list, int* cx, int* cy);
void DrawImage(void* list, int index, HDC dc, int x, int y, bool selected);

// The in-place label editor: an edit child of `owner` over `rect`, its text all selected
// and the keyboard given to it. It reports its end to `owner` as kLabelEditDone
// (wParam 1: keep the text, 0: cancel). The owner reads the text and destroys the editor.
constexpr UINT kLabelEditDone = WM_USER + 0x3F0u;
HWND CreateLabelEditor(HWND owner, const RECT& rect, const std::string& text, HFONT font);
std::string EditorText(HWND edit);

// Class registrations (called by RegisterSystemClasses).
void RegisterHeaderClass();
void RegisterListViewClass();
void RegisterTreeViewClass();
void RegisterComboBoxExClass();

}  // namespace kwplat::views
