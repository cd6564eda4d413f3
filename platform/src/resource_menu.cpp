// Menus from templates: the plain layout (version 0: flag word, id unless a pop-up, UTF-16
// text, MF_END on each level's last item) and the extended one (version 1: type, state, id,
// a flag word, the text, DWORD alignment, a help id before each pop-up's items). The parsed
// menu stands behind its HMENU until the window system adopts it. A template is read within
// its resource's bounds, nesting and item counts are capped. Load: a few menus at start-up.
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/src/resource_internal.h"
#include "platform/src/resource_objects.h"

namespace kwplat::res {
namespace {

// Turns menu template bytes into a tree of MenuRecord objects and keeps them in one process-wide
// map, where a record's address doubles as its HMENU. Reader hands out bounds-checked values,
// Builder assembles the records and owns them during the parse, and only a fully read template is
// moved into the map, so a malformed one leaves nothing behind. The exported calls look handles up
// in that map under one mutex. Links run both ways: an item's sub leads down to its pop-up and a
// record's parent leads back up.
constexpr int kMaxDepth = 32;
// Counted over the whole template, not per level, because the nested calls share Builder::items.
constexpr size_t kMaxItems = 65536;
// Bound for templates given by address outside any resource (the caller's own memory).
constexpr size_t kUnboundedTemplate = size_t(1) << 24;

// Not recursive: code that holds it must use Menus() directly, since MenuOf or MenuEdit would lock
// it again.
std::mutex& Lock() {
    static std::mutex m;
    return m;
}
// Touch the map only with Lock() held. It is allocated once and not deleted, so it outlives static
// destructors.
std::map<HMENU, std::unique_ptr<MenuRecord>>& Menus() {
    static auto* menus = new std::map<HMENU, std::unique_ptr<MenuRecord>>();
    return *menus;
}

// Little-endian cursor over the template. at_ stays at or below n_, so the unsigned n_ - at_
// cannot wrap. After a failed read the position may be partly advanced, so callers give up the
// whole parse.
class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    bool Word(uint16_t& v) {
        if (n_ - at_ < 2) return false;
        v = static_cast<uint16_t>(p_[at_] | p_[at_ + 1] << 8);
        at_ += 2;
        return true;
    }
    bool Dword(uint32_t& v) {
        uint16_t lo, hi;
        if (!Word(lo) || !Word(hi)) return false;
        v = uint32_t(lo) | uint32_t(hi) << 16;
        return true;
    }
    bool Text(std::string& out) {
        std::u16string s;
        for (uint16_t c;;) {
            if (!Word(c)) return false;  // no terminator before the end
            if (!c) break;
            s.push_back(static_cast<char16_t>(c));
        }
        out = Utf16ToUtf8(s.data(), s.size());
        return true;
    }
    // Rounds the offset from the template's start, not the memory address: 26 becomes 28, and 28
    // stays.
    bool AlignDword() {
        size_t to = (at_ + 3) & ~size_t(3);
        if (to > n_) return false;
        at_ = to;
        return true;
    }
    bool Skip(size_t k) {
        if (n_ - at_ < k) return false;
        at_ += k;
        return true;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t at_ = 0;
};

struct Builder {
    std::vector<std::unique_ptr<MenuRecord>> made;
    size_t items = 0;

    MenuRecord* New(MenuRecord* parent) {
        // The vector holds pointers, so its growth does not move the records, and addresses
        // already used as handles or parents stay good.
        made.push_back(std::make_unique<MenuRecord>());
        made.back()->parent = reinterpret_cast<HMENU>(parent);
        return made.back().get();
    }

    // Reads one level up to its MF_END item. A pop-up's items follow it directly in the stream, so
    // the recursion reads them before the next item of this level. The root is depth 0.
    bool Plain(Reader& r, MenuRecord* menu, int depth) {
        if (depth > kMaxDepth) return false;
        for (;;) {
            uint16_t flags = 0, id = 0;
            if (!r.Word(flags) || ++items > kMaxItems) return false;
            // A pop-up has no id word in the stream. Reading one would take the first unit of its
            // text.
            if (!(flags & MF_POPUP) && !r.Word(id)) return false;
            MenuItem item;
            if (!r.Text(item.text)) return false;
            item.id = id;
            item.state = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
            item.type = flags & (MF_MENUBARBREAK | MF_MENUBREAK | MF_OWNERDRAW | MF_HELP | MF_SEPARATOR);
            // An item of three zero words (flags, id, empty text) is a separator although no flag
            // says so.
            if (!(flags & MF_POPUP) && id == 0 && item.text.empty()) item.type |= MFT_SEPARATOR;
            if (flags & MF_POPUP) {
                MenuRecord* sub = New(menu);
                if (!Plain(r, sub, depth + 1)) return false;
                item.sub = reinterpret_cast<HMENU>(sub);
            }
            menu->items.push_back(std::move(item));
            // Tested only after any sub-menu was read: flags 0x90 (MF_POPUP with MF_END) still has
            // its own items in the stream, then closes this level.
            if (flags & MF_END) return true;
        }
    }

    bool Extended(Reader& r, MenuRecord* menu, int depth) {
        if (depth > kMaxDepth) return false;
        menu->extended = true;
        for (;;) {
            uint32_t type = 0, state = 0, id = 0;
            uint16_t info = 0;
            MenuItem item;
            // An item starting at offset 8 with the text "A" takes 14 bytes of fields and 4 of
            // text, ends at 26 and is padded to 28. The help id or the next item is read from
            // there.
            if (!r.Dword(type) || !r.Dword(state) || !r.Dword(id) || !r.Word(info) || !r.Text(item.text) ||
                !r.AlignDword() || ++items > kMaxItems)
                return false;
            item.type = type;
            item.state = state;
            item.id = id;
            // Bit 0x01 announces a pop-up, whose help id and items follow; bit 0x80 below marks
            // the level's last item.
            if (info & 0x01) {
                MenuRecord* sub = New(menu);
                if (!r.Dword(sub->helpId)) return false;
                item.helpId = sub->helpId;
                if (!Extended(r, sub, depth + 1)) return false;
                item.sub = reinterpret_cast<HMENU>(sub);
            }
            menu->items.push_back(std::move(item));
            if (info & 0x80) return true;
        }
    }
};

// The end of the resource holding 'p', so that a template given by address is still read
// within bounds when it came from a resource.
size_t BoundOf(const uint8_t* p) {
    size_t left = 0;
    return ResourceBytesLeft(p, left) ? left : kUnboundedTemplate;
}

// The caller holds Lock(). The record leaves the map before its items are walked, so a menu
// reached a second time is no longer found and the recursion ends; 'rec' keeps the items alive
// meanwhile.
void DestroyTree(HMENU menu, std::map<HMENU, std::unique_ptr<MenuRecord>>& menus) {
    auto it = menus.find(menu);
    if (it == menus.end()) return;
    std::unique_ptr<MenuRecord> rec = std::move(it->second);
    menus.erase(it);
    for (MenuItem& item : rec->items)
        if (item.sub) DestroyTree(item.sub, menus);
}

}  // namespace

HMENU ParseMenuTemplate(const uint8_t* bytes, size_t size) {
    if (!bytes) return nullptr;
    Reader r(bytes, size);
    uint16_t version = 0, offset = 0;
    if (!r.Word(version) || !r.Word(offset)) return nullptr;
    Builder b;
    MenuRecord* root = b.New(nullptr);
    root->popup = false;
    bool ok = false;
    if (version == 0) {
        // Here the offset counts extra bytes after the four-byte header; 0 means that the items
        // follow at once.
        ok = r.Skip(offset) && b.Plain(r, root, 0);
    } else if (version == 1) {
        // The offset counts from its own end: the help id, then anything reserved.
        ok = offset >= 4 && r.Dword(root->helpId) && r.Skip(offset - 4u) && b.Extended(r, root, 0);
    }
    if (!ok) return nullptr;
    std::lock_guard<std::mutex> g(Lock());
    for (auto& m : b.made) {
        // Taken before the move, which leaves 'm' empty. Only ownership changes hands, so 'root'
        // still points at its record afterwards.
        HMENU h = reinterpret_cast<HMENU>(m.get());
        Menus().emplace(h, std::move(m));
    }
    return reinterpret_cast<HMENU>(root);
}

// The handle is only compared as a key, so an unknown one gives null without being dereferenced.
// The lock covers the lookup, not the later use of the record.
const MenuRecord* MenuOf(HMENU menu) {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Menus().find(menu);
    return it == Menus().end() ? nullptr : it->second.get();
}

MenuRecord* MenuEdit(HMENU menu) {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Menus().find(menu);
    return it == Menus().end() ? nullptr : it->second.get();
}

HMENU NewMenu(bool popup) {
    auto rec = std::make_unique<MenuRecord>();
    rec->popup = popup;
    HMENU h = reinterpret_cast<HMENU>(rec.get());
    std::lock_guard<std::mutex> g(Lock());
    Menus().emplace(h, std::move(rec));
    return h;
}

// Sets only the upward link; an unknown 'sub' is ignored. DestroyTree follows the items' sub
// fields, so the parent's item has to be set separately.
void AdoptSubMenu(HMENU parent, HMENU sub) {
    std::lock_guard<std::mutex> g(Lock());
    auto it = Menus().find(sub);
    if (it != Menus().end()) it->second->parent = parent;
}

}  // namespace kwplat::res

using namespace kwplat::res;

extern "C" {

// When the resource is not found, the error FindResourceA left is kept; ERROR_INVALID_DATA is set
// when no menu could be parsed from it.
HMENU LoadMenuA(HINSTANCE instance, LPCSTR name) {
    HRSRC found = FindResourceA(instance, name, RT_MENU);
    if (!found) return nullptr;
    auto* data = static_cast<const uint8_t*>(LoadResource(instance, found));
    HMENU menu = ParseMenuTemplate(data, SizeofResource(instance, found));
    if (!menu) SetLastError(ERROR_INVALID_DATA);
    return menu;
}

HMENU LoadMenuIndirectA(const void* menuTemplate) {
    auto* p = static_cast<const uint8_t*>(menuTemplate);
    HMENU menu = ParseMenuTemplate(p, BoundOf(p));
    if (!menu) SetLastError(ERROR_INVALID_DATA);
    return menu;
}

BOOL DestroyMenu(HMENU menu) {
    // Held to the end, so that unlinking from the parent and removing the tree appear as one step
    // to other lookups.
    std::lock_guard<std::mutex> g(Lock());
    auto& menus = Menus();
    auto it = menus.find(menu);
    if (it == menus.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A pop-up destroyed on its own leaves its parent's item without a menu.
    if (auto parent = menus.find(it->second->parent); parent != menus.end())
        for (MenuItem& item : parent->second->items)
            if (item.sub == menu) item.sub = nullptr;
    DestroyTree(menu, menus);
    return TRUE;
}

int GetMenuItemCount(HMENU menu) {
    const MenuRecord* m = MenuOf(menu);
    if (!m) {
        SetLastError(ERROR_INVALID_HANDLE);
        return -1;
    }
    return static_cast<int>(m->items.size());
}

// Gives 0xFFFFFFFF for an unknown menu, a position out of range and a pop-up item alike, without
// setting an error.
UINT GetMenuItemID(HMENU menu, int position) {
    const MenuRecord* m = MenuOf(menu);
    if (!m || position < 0 || size_t(position) >= m->items.size()) return 0xFFFFFFFFu;
    const MenuItem& item = m->items[size_t(position)];
    return item.sub ? 0xFFFFFFFFu : item.id;
}

HMENU GetSubMenu(HMENU menu, int position) {
    const MenuRecord* m = MenuOf(menu);
    if (!m || position < 0 || size_t(position) >= m->items.size()) return nullptr;
    return m->items[size_t(position)].sub;
}

}  // extern "C"
