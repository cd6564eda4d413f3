// Menu objects and their items: creating menus, inserting, changing, removing and querying
// items by command or by position (by command also inside pop-ups), item states, default
// items and the item-information record. Showing and tracking menus is menu_track.cpp and
// menu_bar.cpp. Load: a few hundred calls when a menu is opened (menus are culled then).
#include <algorithm>
#include <cstring>

#include "platform/menu.h"
#include "platform/src/resource_objects.h"

using kwplat::res::MenuEdit;
using kwplat::res::MenuItem;
using kwplat::res::MenuRecord;

namespace {

// Masks that SetMenuItemInfoA puts over the caller's fType and fState, so that a bit outside them
// never reaches an item. MFT_RADIOCHECK and MFT_RIGHTORDER can be set only through the record,
// because FromFlags does not take them over.
constexpr UINT kTypeBits = MFT_BITMAP | MFT_MENUBARBREAK | MFT_MENUBREAK | MFT_OWNERDRAW | MFT_RADIOCHECK |
                           MFT_SEPARATOR | MFT_RIGHTORDER | MFT_RIGHTJUSTIFY;
// MFS_GRAYED covers two bits, MF_GRAYED and MF_DISABLED, so this mask lets the disabled bit
// through as well.
constexpr UINT kStateBits = MFS_GRAYED | MFS_CHECKED | MFS_HILITE | MFS_DEFAULT;

// Where Locate found an item: the record that really holds it, which may be a nested pop-up and
// not the menu the caller named, that menu's handle (needed as the parent when a pop-up is
// adopted) and the index in it. The index goes stale as soon as items are inserted or erased
// there.
struct Found {
    MenuRecord* menu = nullptr;
    HMENU handle = nullptr;
    size_t index = 0;
};

// By position, or by command searching the pop-ups depth first (a pop-up matches its own id
// only when no item inside has it).
bool Locate(HMENU menu, UINT item, bool byPosition, Found& out, int depth = 0) {
    MenuRecord* m = MenuEdit(menu);
    // Depths 0 to 32 are searched. The limit ends the recursion even if pop-ups contain one
    // another in a ring, since Insert refuses only a menu placed directly inside itself.
    if (!m || depth > 32) return false;
    if (byPosition) {
        // A position counts in the named menu alone; the search never descends for it.
        if (item >= m->items.size()) return false;
        out = Found{m, menu, item};
        return true;
    }
    // The first match in menu order wins when ids repeat. For a command held by the second item of
    // a pop-up, out names the pop-up's record and index 1. Separators are passed over here, so
    // they can be reached by position only.
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        if (it.sub) {
            if (Locate(it.sub, item, false, out, depth + 1)) return true;
            // Id 0 does not count for a pop-up, so a search for command 0 cannot stop at one that
            // was given no id.
            if (it.id == item && it.id != 0) {
                out = Found{m, menu, i};
                return true;
            }
        } else if (it.id == item && !(it.type & MFT_SEPARATOR)) {
            out = Found{m, menu, i};
            return true;
        }
    }
    return false;
}

// An item from the older flag form.
MenuItem FromFlags(UINT flags, UINT_PTR idOrPopup, LPCSTR text) {
    MenuItem it;
    // Keeps only the bits that describe the item. MF_BYPOSITION and MF_POPUP belong to the call
    // and are dropped; a pop-up is recognised later by its sub handle.
    it.type = flags & (MF_MENUBARBREAK | MF_MENUBREAK | MF_OWNERDRAW | MF_SEPARATOR | MF_RIGHTJUSTIFY | MF_BITMAP);
    it.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT);
    if (flags & MF_POPUP) {
        it.sub = reinterpret_cast<HMENU>(idOrPopup);
    } else {
        it.id = UINT(idOrPopup);
    }
    // What the text argument means depends on the flags, tested in this order: the owner's data
    // value for an owner-drawn item, a bitmap handle for a bitmap item, otherwise a string. Only
    // the string is copied; the other two are kept as plain values. A null string leaves the text
    // empty.
    if (flags & MF_OWNERDRAW)
        it.data = reinterpret_cast<ULONG_PTR>(text);
    else if (flags & MF_BITMAP)
        it.bitmap = reinterpret_cast<HBITMAP>(const_cast<char*>(text));
    else if (!(flags & MF_SEPARATOR) && text)
        it.text = text;
    return it;
}

// Inserts before the item named by position or command. By command the new item lands in whichever
// menu holds the match, and an unknown command appends to the outer menu instead of failing.
bool Insert(HMENU menu, UINT position, bool byPosition, MenuItem item) {
    MenuRecord* m = MenuEdit(menu);
    if (!m || (item.sub && (item.sub == menu || !MenuEdit(item.sub)))) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    HMENU target = menu;
    size_t at = m->items.size();
    if (byPosition) {
        // A position past the end is clipped: with three items, position 7 inserts at index 3.
        // AppendMenuA relies on this by passing the largest position.
        at = std::min<size_t>(position, m->items.size());
    } else if (position != 0xFFFFFFFFu) {
        Found f;
        if (Locate(menu, position, false, f)) {
            m = f.menu;
            target = f.handle;
            at = f.index;
        }
    }
    // The parent is target, the menu that receives the item, not necessarily the one the caller
    // named. This must come before the move, which gives the item away.
    if (item.sub) kwplat::res::AdoptSubMenu(target, item.sub);
    m->items.insert(m->items.begin() + ptrdiff_t(at), std::move(item));
    return true;
}

// Drops an item; its pop-up is destroyed (delete) or handed back (remove).
bool Drop(HMENU menu, UINT position, UINT flags, bool destroySub) {
    Found f;
    if (!Locate(menu, position, (flags & MF_BYPOSITION) != 0, f)) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return false;
    }
    // The handle is taken out first because erasing destroys the item that holds it.
    HMENU sub = f.menu->items[f.index].sub;
    f.menu->items.erase(f.menu->items.begin() + ptrdiff_t(f.index));
    if (sub) {
        // The pop-up loses its parent before it is destroyed or left to the caller, who then has
        // to destroy a removed one.
        kwplat::res::AdoptSubMenu(nullptr, sub);
        if (destroySub) DestroyMenu(sub);
    }
    return true;
}

}  // namespace

extern "C" {

HMENU CreateMenu() { return kwplat::res::NewMenu(false); }
HMENU CreatePopupMenu() { return kwplat::res::NewMenu(true); }
BOOL IsMenu(HMENU menu) { return MenuEdit(menu) ? TRUE : FALSE; }

BOOL InsertMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCSTR item) {
    return Insert(menu, position, (flags & MF_BYPOSITION) != 0, FromFlags(flags, idOrPopup, item)) ? TRUE : FALSE;
}

// MF_BYPOSITION in the flags has no influence here: the item goes to the end of the named menu in
// either case.
BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR idOrPopup, LPCSTR item) {
    return Insert(menu, 0xFFFFFFFFu, true, FromFlags(flags, idOrPopup, item)) ? TRUE : FALSE;
}

BOOL ModifyMenuA(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, LPCSTR item) {
    Found f;
    if (!Locate(menu, position, (flags & MF_BYPOSITION) != 0, f)) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    // The new item is built whole from the flags, so type, state, id and text that the call does
    // not give are lost, not merged with the old ones.
    MenuItem next = FromFlags(flags, idOrPopup, item);
    MenuItem& old = f.menu->items[f.index];
    // Passing the pop-up the item already has keeps it; destroying it here would leave the new
    // item with a dead handle.
    if (old.sub && old.sub != next.sub) {
        kwplat::res::AdoptSubMenu(nullptr, old.sub);
        DestroyMenu(old.sub);  // the old pop-up is replaced
    }
    if (next.sub) kwplat::res::AdoptSubMenu(f.handle, next.sub);
    // The flag form has no way to give check-mark bitmaps, so the old ones carry over. The item
    // data does too, unless the item is owner-drawn, where the text argument has just supplied it.
    next.checked = old.checked;
    next.unchecked = old.unchecked;
    if (!(flags & MF_OWNERDRAW)) next.data = old.data;
    f.menu->items[f.index] = std::move(next);
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return Drop(menu, position, flags, true) ? TRUE : FALSE; }
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return Drop(menu, position, flags, false) ? TRUE : FALSE; }

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    Found f;
    // An unknown item gives -1, which differs from the 0 returned for an item that was enabled.
    if (!Locate(menu, item, (flags & MF_BYPOSITION) != 0, f)) return -1;
    UINT& st = f.menu->items[f.index].state;
    BOOL old = BOOL(st & (MF_GRAYED | MF_DISABLED));
    // Clears both the grayed and the disabled bit, then sets what the caller asks for; flags with
    // neither bit enable the item. The check mark and the other states stay: a checked item (8)
    // grayed with MF_GRAYED (1) becomes 9, and the call returns 0.
    st = (st & ~UINT(MFS_GRAYED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    Found f;
    if (!Locate(menu, item, (flags & MF_BYPOSITION) != 0, f)) return DWORD(-1);
    UINT& st = f.menu->items[f.index].state;
    DWORD old = st & MF_CHECKED;
    // Only the check bit changes; an item marked as a radio item keeps that type. The result is
    // the former bit, 0 or MF_CHECKED.
    st = (st & ~UINT(MF_CHECKED)) | (flags & MF_CHECKED);
    return old;
}

BOOL CheckMenuRadioItem(HMENU menu, UINT first, UINT last, UINT check, UINT flags) {
    Found a, b, c;
    const bool byPos = (flags & MF_BYPOSITION) != 0;
    // By command the three items may be found in different pop-ups, so they must prove to share
    // one menu, with check between first and last, before anything is changed.
    if (!Locate(menu, first, byPos, a) || !Locate(menu, last, byPos, b) || !Locate(menu, check, byPos, c) ||
        a.menu != b.menu || a.menu != c.menu || a.index > b.index || c.index < a.index || c.index > b.index) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    // Both ends are included. Only the checked item gains the radio type; the others lose their
    // check mark but keep their type.
    for (size_t i = a.index; i <= b.index; ++i) {
        MenuItem& it = a.menu->items[i];
        if (i == c.index) {
            it.state |= MFS_CHECKED;
            it.type |= MFT_RADIOCHECK;
        } else {
            it.state &= ~UINT(MFS_CHECKED);
        }
    }
    return TRUE;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    Found f;
    if (!Locate(menu, item, (flags & MF_BYPOSITION) != 0, f)) return 0xFFFFFFFFu;
    const MenuItem& it = f.menu->items[f.index];
    UINT r = (it.state & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_HILITE | MF_DEFAULT)) | (it.type & (MF_MENUBARBREAK | MF_MENUBREAK |
                                                                              MF_OWNERDRAW | MF_SEPARATOR |
                                                                              MF_RIGHTJUSTIFY | MF_BITMAP));
    if (it.sub) {
        const MenuRecord* sub = kwplat::res::MenuOf(it.sub);
        // For a pop-up the item count sits above the low byte, so flags from 0x100 up, such as
        // MF_OWNERDRAW, MF_SEPARATOR and MF_DEFAULT, are cut off to keep them from mixing with it.
        // A grayed pop-up of five items gives 0x500, 0x01 and MF_POPUP (0x10), together 0x511.
        r = (UINT(sub ? sub->items.size() : 0) << 8) | (r & 0xFF) | MF_POPUP;
    }
    return r;
}

int GetMenuStringA(HMENU menu, UINT item, LPSTR text, int size, UINT flags) {
    Found f;
    if (!Locate(menu, item, (flags & MF_BYPOSITION) != 0, f)) return 0;
    const std::string& s = f.menu->items[f.index].text;
    // Without a buffer the full length is returned, so a caller can size one; it must add one for
    // the terminator.
    if (!text || size <= 0) return int(s.size());
    // One byte is kept for the terminator: "Open" with size 3 gives "Op" and returns 2.
    size_t n = std::min(s.size(), size_t(size - 1));
    memcpy(text, s.data(), n);
    text[n] = 0;
    return int(n);
}

BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
    MenuRecord* m = MenuEdit(menu);
    if (!m) return FALSE;
    // The item count stands for no match. Item 0xFFFFFFFF leaves it so, and the loop below then
    // clears every default. An unknown item returns before any state is touched, and of several
    // equal ids the last one wins. Pop-ups are not searched.
    size_t match = m->items.size();
    if (item != 0xFFFFFFFFu) {
        for (size_t i = 0; i < m->items.size(); ++i)
            if (byPosition ? i == item : m->items[i].id == item) match = i;
        if (match == m->items.size()) return FALSE;
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        if (i == match)
            m->items[i].state |= MFS_DEFAULT;
        else
            m->items[i].state &= ~UINT(MFS_DEFAULT);
    }
    return TRUE;
}

UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags) {
    const MenuRecord* m = kwplat::res::MenuOf(menu);
    if (!m) return 0xFFFFFFFFu;
    for (size_t i = 0; i < m->items.size(); ++i) {
        const MenuItem& it = m->items[i];
        if (!(it.state & MFS_DEFAULT)) continue;
        // A grayed or disabled default ends the search with no result, unless the caller accepts
        // disabled items.
        if ((it.state & MFS_GRAYED) && !(flags & GMDI_USEDISABLED)) return 0xFFFFFFFFu;
        if (it.sub && (flags & GMDI_GOINTOPOPUPS)) {
            // The pop-up's own default takes precedence; if it has none, the item that opens the
            // pop-up is the answer. By position, the result is then an index inside the pop-up,
            // not in the menu passed in.
            UINT inner = GetMenuDefaultItem(it.sub, byPosition, flags);
            if (inner != 0xFFFFFFFFu) return inner;
        }
        return byPosition ? UINT(i) : it.id;
    }
    return 0xFFFFFFFFu;
}

BOOL SetMenuItemBitmaps(HMENU menu, UINT position, UINT flags, HBITMAP unchecked, HBITMAP checked) {
    Found f;
    if (!Locate(menu, position, (flags & MF_BYPOSITION) != 0, f)) return FALSE;
    f.menu->items[f.index].checked = checked;
    f.menu->items[f.index].unchecked = unchecked;
    return TRUE;
}

BOOL InsertMenuItemA(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOA info) {
    // Accepts the shorter record that ends before hbmpItem. SetMenuItemInfoA checks cbSize again
    // before it reads that field.
    if (!info || info->cbSize < sizeof(MENUITEMINFOA) - sizeof(HBITMAP)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    MenuItem it;
    MenuRecord* m = MenuEdit(menu);
    if (!m) return FALSE;
    // Fill through the setter on a scratch menu so both paths read the record the same way.
    HMENU scratch = CreatePopupMenu();
    // The setter changes an existing item, so the scratch menu needs an empty one at position 0.
    MenuEdit(scratch)->items.push_back(MenuItem{});
    MENUITEMINFOA copy = *info;
    BOOL ok = SetMenuItemInfoA(scratch, 0, TRUE, &copy);
    if (ok) {
        it = MenuEdit(scratch)->items[0];
        // The scratch menu must let go of the pop-up before it is destroyed below: its item is
        // cleared and the pop-up's parent reset. Insert then adopts the pop-up into the real menu.
        MenuEdit(scratch)->items.clear();
        if (it.sub) kwplat::res::AdoptSubMenu(nullptr, it.sub);
        ok = Insert(menu, item, byPosition != FALSE, std::move(it)) ? TRUE : FALSE;
    }
    DestroyMenu(scratch);
    return ok;
}

BOOL SetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, LPCMENUITEMINFOA info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Found f;
    if (!Locate(menu, item, byPosition != FALSE, f)) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    MenuItem& it = f.menu->items[f.index];
    // Only fields named in the mask are read, so a caller need not fill in the rest.
    const UINT mask = info->fMask;
    // A change of what the item shows makes its owner measure it again.
    if (mask & (MIIM_TYPE | MIIM_FTYPE | MIIM_STRING | MIIM_DATA | MIIM_BITMAP)) it.measuredWidth = -1;
    if (mask & MIIM_TYPE) {
        // The older form: type and text (or bitmap) together.
        it.type = info->fType & kTypeBits;
        it.text.clear();
        if (!(it.type & (MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW)) && info->dwTypeData) it.text = info->dwTypeData;
        if (it.type & MFT_BITMAP) it.bitmap = reinterpret_cast<HBITMAP>(info->dwTypeData);
    }
    if (mask & MIIM_FTYPE) it.type = info->fType & kTypeBits;
    // A null pointer clears the text.
    if (mask & MIIM_STRING) it.text = info->dwTypeData ? info->dwTypeData : "";
    // The state is replaced, not merged: passing MFS_CHECKED alone also enables a grayed item and
    // takes away its default mark.
    if (mask & MIIM_STATE) it.state = info->fState & kStateBits;
    if (mask & MIIM_ID) it.id = info->wID;
    if (mask & MIIM_SUBMENU) {
        if (info->hSubMenu && (info->hSubMenu == menu || !MenuEdit(info->hSubMenu))) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // The former pop-up is detached but not destroyed, unlike in ModifyMenuA, so its handle
        // stays with the caller.
        if (it.sub && it.sub != info->hSubMenu) kwplat::res::AdoptSubMenu(nullptr, it.sub);
        it.sub = info->hSubMenu;
        // The parent is the menu in which Locate found the item, which by command may be a nested
        // pop-up.
        if (it.sub) kwplat::res::AdoptSubMenu(f.handle, it.sub);
    }
    if (mask & MIIM_CHECKMARKS) {
        it.checked = info->hbmpChecked;
        it.unchecked = info->hbmpUnchecked;
    }
    if (mask & MIIM_DATA) it.data = info->dwItemData;
    if ((mask & MIIM_BITMAP) && info->cbSize >= sizeof(MENUITEMINFOA)) it.bitmap = info->hbmpItem;
    return TRUE;
}

BOOL GetMenuItemInfoA(HMENU menu, UINT item, BOOL byPosition, LPMENUITEMINFOA info) {
    if (!info) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Found f;
    if (!Locate(menu, item, byPosition != FALSE, f)) {
        SetLastError(ERROR_MENU_ITEM_NOT_FOUND);
        return FALSE;
    }
    const MenuItem& it = f.menu->items[f.index];
    const UINT mask = info->fMask;
    if (mask & (MIIM_TYPE | MIIM_FTYPE)) info->fType = it.type;
    if (mask & MIIM_STATE) info->fState = it.state;
    if (mask & MIIM_ID) info->wID = it.id;
    if (mask & MIIM_SUBMENU) info->hSubMenu = it.sub;
    if (mask & MIIM_CHECKMARKS) {
        info->hbmpChecked = it.checked;
        info->hbmpUnchecked = it.unchecked;
    }
    if (mask & MIIM_DATA) info->dwItemData = it.data;
    // The size check keeps the write inside a shorter record that has no hbmpItem.
    if ((mask & MIIM_BITMAP) && info->cbSize >= sizeof(MENUITEMINFOA)) info->hbmpItem = it.bitmap;
    if (mask & (MIIM_TYPE | MIIM_STRING)) {
        // The text and its length (without the terminator); cch in, cut to fit.
        if ((mask & MIIM_TYPE) && (it.type & (MFT_BITMAP | MFT_OWNERDRAW | MFT_SEPARATOR))) {
            // An item asked for by type that shows no string reports length 0 and leaves the
            // buffer alone. MIIM_STRING without MIIM_TYPE still returns the stored text of such an
            // item.
            info->cch = 0;
        } else if (info->dwTypeData && info->cch > 0) {
            // On input cch counts the terminator, on output it does not: "Properties" with cch 8
            // yields "Propert" and cch 7.
            size_t n = std::min<size_t>(it.text.size(), info->cch - 1);
            memcpy(info->dwTypeData, it.text.data(), n);
            info->dwTypeData[n] = 0;
            info->cch = UINT(n);
        } else {
            // With no buffer, or cch 0, the full length is reported, 10 for "Properties"; the
            // caller needs one byte more to fetch it.
            info->cch = UINT(it.text.size());
        }
    }
    return TRUE;
}

}  // extern "C"
