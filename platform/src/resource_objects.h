// The data behind menu, accelerator, bitmap, cursor and icon handles made from resources,
// until the window system and GDI adopt these handles as their own objects. Also how tests
// and those later units read a handle's contents. Not for use outside platform/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/resource.h"

namespace kwplat::res {

struct MenuItem {
    UINT type = 0;   // MFT_ bits (MFT_SEPARATOR for a separator)
    UINT state = 0;  // MFS_ bits as the template gave them
    UINT id = 0;     // 0 for a pop-up of a plain template
    DWORD helpId = 0;
    std::string text;     // UTF-8
    HMENU sub = nullptr;  // the pop-up's menu, owned by this menu
    ULONG_PTR data = 0;   // the application's value (an owner-drawn item's data)
    HBITMAP checked = nullptr;
    HBITMAP unchecked = nullptr;
    HBITMAP bitmap = nullptr;
    // An owner-drawn item's size as its owner measured it; asked once, again after a change.
    int measuredWidth = -1;
    int measuredHeight = 0;
};

struct MenuRecord {
    HMENU parent = nullptr;
    DWORD helpId = 0;
    bool extended = false;  // made from an extended template
    bool popup = true;      // false for a menu bar (CreateMenu)
    std::vector<MenuItem> items;
};

// Parses a plain or an extended menu template of 'size' bytes; null when it is malformed.
HMENU ParseMenuTemplate(const uint8_t* bytes, size_t size);
// The record of a live menu handle, or null. Valid until the menu is destroyed.
const MenuRecord* MenuOf(HMENU menu);
// The window system's side: a new empty menu, and a live menu's record to change. Menus are
// used by the thread that made them; the record stays valid until the menu is destroyed.
HMENU NewMenu(bool popup);
MenuRecord* MenuEdit(HMENU menu);
// Makes 'sub' a pop-up of 'parent' (it is then destroyed with it) or, with a null parent, a
// menu of its own again.
void AdoptSubMenu(HMENU parent, HMENU sub);

struct AccelRecord {
    std::vector<ACCEL> entries;
};
const AccelRecord* AccelOf(HACCEL table);
HACCEL NewAccel(std::vector<ACCEL> entries);  // a table made by the window system

enum class ImageKind { Bitmap, Cursor, Icon };

struct ImageRecord {
    ImageKind kind = ImageKind::Bitmap;
    WORD stockId = 0;  // a system image's id (no pixels), 0 for one from a resource
    int hotX = 0;      // cursors only
    int hotY = 0;
    std::vector<uint8_t> dib;  // packed DIB: BITMAPINFOHEADER, masks or colours, pixels
    bool fromFile = false;     // an icon read from a file: its owner destroys it
};
// The record behind an HBITMAP, HCURSOR or HICON made here, or null.
const ImageRecord* ImageOf(const void* handle);
// Drops a bitmap made by LoadBitmapA or an icon read from a file (cursors, resource icons and
// system images are shared and kept).
bool DestroyImage(const void* handle);
// Checks a packed DIB's header, masks, colour table and pixel size against 'size'.
bool IsValidPackedDib(const uint8_t* dib, size_t size);
// How an icon's packed DIB is laid out. An icon made from a picture holds only its colours;
// one in the classic form has a header of twice the picture's height, the colour rows, then a
// one-bit AND mask (1 = transparent). False when the data fits neither form.
struct IconLayout {
    int width = 0;
    int height = 0;  // of the picture
    bool bottomUp = true;
    size_t pixelOffset = 0;  // first colour row
    size_t maskOffset = 0;   // first mask row; 0 when there is no mask
    size_t maskStride = 0;
};
bool ReadIconLayout(const uint8_t* dib, size_t size, IconLayout* out);

}  // namespace kwplat::res
