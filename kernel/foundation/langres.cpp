// Resource and menu loading through a language handle. The library is asked first in the
// handle's language; what it lacks comes from the module. Sizes and loads of a found
// resource are asked of the module that holds it. Menu templates are rewritten before the
// platform builds the menu, so markers never reach a menu handle.
#include "kernel/foundation/langres.h"

#include <cstring>
#include <string>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "platform/module.h"

namespace {

// Finds and loads resources for a language handle, going from its language library to its main
// module when the library has no answer. A library that is absent or switched off is passed over
// by the test here. Menus take a longer path: the raw template goes through MenuRewriter, which
// walks it item by item into a cleaned copy, and the platform builds the menu from that copy. The
// submenu searches work on finished menus and need no language handle.
bool LibraryInUse(HKWLANG h) {
    return h && h->languageLibrary && h->useLanguageLibrary;
}
WORD Language(HKWLANG h) {
    return static_cast<WORD>(h->lcid & 0xFFFF);
}

// The library's resource in the handle's language, or null.
HRSRC FindInLibrary(HKWLANG h, LPCSTR name, LPCSTR type) {
    if (!LibraryInUse(h) || !name || !type) return nullptr;
    return FindResourceExA(h->languageLibrary, type, name, Language(h));
}

// Reads a menu template within its bounds and writes the copy without markers.
class MenuRewriter {
public:
    MenuRewriter(const BYTE* p, size_t n) : p_(p), n_(n) {}

    // Both header words are echoed to the output as they are read, then offset bytes follow
    // unchanged, so the copy keeps the layout of its source. Call it once per object, because
    // neither the read position nor out is reset.
    bool Run() {
        WORD version = 0, offset = 0;
        if (!Word(version) || !Word(offset)) return false;
        if (version == 0) return Copy(offset) && Plain(0);
        if (version != 1 || offset < 4) return false;
        return Copy(offset) && Extended(0);
    }
    std::vector<BYTE> out;

private:
    // Bounds the recursion for nested pop-ups: depths 0 to 32 pass, and a template nested deeper
    // is rejected instead of using up the stack.
    static constexpr int kMaxDepth = 32;

    bool Word(WORD& v) {
        if (n_ - at_ < 2) return false;
        v = kwbytes::GetLE16(p_ + at_);
        at_ += 2;
        Put(v);
        return true;
    }
    bool Dword(DWORD& v) {
        WORD lo = 0, hi = 0;
        if (!Word(lo) || !Word(hi)) return false;
        v = static_cast<DWORD>(lo) | static_cast<DWORD>(hi) << 16;
        return true;
    }
    bool Copy(size_t k) {
        if (n_ - at_ < k) return false;
        out.reserve(out.size() + k);  // also keeps GCC 12 from a false overflow warning at -O3
        out.insert(out.end(), p_ + at_, p_ + at_ + k);
        at_ += k;
        return true;
    }
    void Put(WORD v) { kwbytes::AppendLE16(out, v); }
    // The item's text; a command inside a pop-up loses a leading "^*".
    bool Text(bool strip) {
        std::vector<WORD> text;
        for (;;) {
            if (n_ - at_ < 2) return false;
            const WORD c = kwbytes::GetLE16(p_ + at_);
            at_ += 2;
            if (!c) break;
            text.push_back(c);
        }
        // The characters are gathered first because the decision needs the first two: "^*Open" is
        // written as "Open", and "^*" alone becomes an empty text. The terminating 0 is written
        // separately.
        const size_t from = strip && text.size() >= 2 && text[0] == '^' && text[1] == '*' ? 2 : 0;
        for (size_t i = from; i < text.size(); ++i) Put(text[i]);
        Put(0);
        return true;
    }
    // Input and output are padded separately, since a removed marker makes the copy four bytes
    // shorter. For an item starting on a 4-byte boundary, 14 bytes of fields and "^*Cut" end at 26
    // and skip to 28, while the copy ends at 22 and is padded to 24.
    bool Align() {
        const size_t to = (at_ + 3) & ~static_cast<size_t>(3);
        if (to > n_) return false;
        at_ = to;
        while (out.size() % 4) out.push_back(0);
        return true;
    }
    // One call handles one menu level: it returns true after the item flagged MF_END, so input
    // that runs out before that flag fails in a read. The item count runs across all levels.
    bool Plain(int depth) {
        if (depth > kMaxDepth) return false;
        for (;;) {
            WORD flags = 0, id = 0;
            if (!Word(flags) || ++items_ > kMaxItems) return false;
            const bool popup = flags & MF_POPUP;
            // A pop-up carries no id word in this format; reading one would shift everything after
            // it.
            if (!popup && !Word(id)) return false;
            if (!Text(!popup && depth > 0)) return false;
            if (popup && !Plain(depth + 1)) return false;
            if (flags & MF_END) return true;
        }
    }
    bool Extended(int depth) {
        if (depth > kMaxDepth) return false;
        for (;;) {
            DWORD type = 0, state = 0, id = 0, help = 0;
            WORD info = 0;
            if (!Dword(type) || !Dword(state) || !Dword(id) || !Word(info) || ++items_ > kMaxItems) return false;
            const bool popup = info & 0x01;
            if (!Text(!popup && depth > 0) || !Align()) return false;
            // In the extended format a pop-up has a help id between its aligned text and its
            // items. Bit 0x01 of info marks the pop-up and bit 0x80 the last item of a level.
            if (popup && (!Dword(help) || !Extended(depth + 1))) return false;
            if (info & 0x80) return true;
        }
    }

    static constexpr size_t kMaxItems = 65536;
    const BYTE* p_;
    size_t n_;
    size_t at_ = 0;
    size_t items_ = 0;
};

// The menu of one module from its template, markers removed; null when it has none.
HMENU MenuFrom(HMODULE module, HRSRC info) {
    if (!info) return nullptr;
    const void* bytes = LockResource(LoadResource(module, info));
    if (!bytes) return nullptr;
    const std::vector<BYTE> copy =
        KwLang_StripMenuTemplate(static_cast<const BYTE*>(bytes), SizeofResource(module, info));
    return copy.empty() ? nullptr : LoadMenuIndirectA(copy.data());
}

struct LanguageList {
    std::string text;
};

BOOL CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
    auto* list = reinterpret_cast<LanguageList*>(param);
    const char* abbrev = KwLang_AbbrevOf(language);
    if (!abbrev) return TRUE;  // a language without a known abbreviation adds nothing
    if (!list->text.empty()) list->text += ',';
    list->text += abbrev;
    return TRUE;
}

}  // namespace

std::vector<BYTE> KwLang_StripMenuTemplate(const BYTE* menuTemplate, size_t size) {
    if (!menuTemplate) return {};
    MenuRewriter r(menuTemplate, size);
    if (!r.Run()) return {};
    return std::move(r.out);
}

HGLOBAL KwLoadResourceCustom(HKWLANG h, LPCSTR name, LPCSTR type, DWORD* outSize) {
    if (outSize) *outSize = 0;
    if (!h) return nullptr;
    if (HRSRC info = FindInLibrary(h, name, type)) {
        // A library resource that is found but fails to load does not end the call; the module is
        // tried next, and the size stays 0 until a load succeeds.
        if (HGLOBAL data = LoadResource(h->languageLibrary, info)) {
            if (outSize) *outSize = SizeofResource(h->languageLibrary, info);
            return data;
        }
    }
    HRSRC info = FindResourceA(h->module, name, type);
    if (!info) return nullptr;
    HGLOBAL data = LoadResource(h->module, info);
    if (data && outSize) *outSize = SizeofResource(h->module, info);
    return data;
}

HRSRC KwFindResource(HKWLANG h, LPCSTR name, LPCSTR type) {
    if (!h) return nullptr;
    if (HRSRC info = FindInLibrary(h, name, type)) return info;
    return FindResourceA(h->module, name, type);
}

HGLOBAL KwLoadResource(HKWLANG h, HRSRC info) {
    if (!h || !info) return nullptr;
    // The resource handle does not tell which module it came from, so the library is asked first
    // and a null from it leads to the module.
    if (LibraryInUse(h))
        if (HGLOBAL data = LoadResource(h->languageLibrary, info)) return data;
    return LoadResource(h->module, info);
}

DWORD KwSizeofResource(HKWLANG h, HRSRC info) {
    if (!h || !info) return 0;
    // A resource the library lacked was found in the module: its size comes from there.
    if (LibraryInUse(h))
        if (const DWORD size = SizeofResource(h->languageLibrary, info)) return size;
    return SizeofResource(h->module, info);
}

HMODULE KwFindResInstance(HKWLANG h, LPCSTR name, LPCSTR type) {
    if (!h) return nullptr;
    return FindInLibrary(h, name, type) ? h->languageLibrary : h->module;
}

HACCEL KwLoadAccelerators(HKWLANG h, LPCSTR name) {
    // The module's table: key bindings stay the same in every language.
    return h ? LoadAcceleratorsA(h->module, name) : nullptr;
}

HBITMAP KwLoadBitmap(HKWLANG h, LPCSTR id) {
    return LoadBitmapA(h ? h->module : nullptr, id);
}

HCURSOR KwLoadCursor(HKWLANG h, LPCSTR id) {
    if (h) return LoadCursorA(h->module, id);
    const ULONG_PTR number = reinterpret_cast<ULONG_PTR>(id);
    // The integer test is needed because id may be a string pointer, whose address would easily
    // pass the comparison. Number 32512 loads with a null instance, 32511 from the kernel's
    // module.
    if (IS_INTRESOURCE(id) && number >= 32512) return LoadCursorA(nullptr, id);
    return LoadCursorA(kwf::KernelModule(), id);
}

HICON KwLoadIcon(HKWLANG h, LPCSTR id) {
    return LoadIconA(h ? h->module : nullptr, id);
}

HMENU KwLoadMenu(HKWLANG h, LPCSTR name) {
    if (!h || !name) return nullptr;
    if (HMENU menu = MenuFrom(h->languageLibrary, FindInLibrary(h, name, RT_MENU))) return menu;
    return MenuFrom(h->module, FindResourceA(h->module, name, RT_MENU));
}

// TRUE is returned only when the command sits directly in menu. A command deeper down gives FALSE,
// but outMenu is set to the pop-up holding it and outPosition to that pop-up's index in its
// parent, so callers clear outMenu first and test it too.
BOOL KwFindSubMenu(HMENU menu, UINT id, HMENU* outMenu, int* outPosition) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        if (HMENU sub = GetSubMenu(menu, i)) {
            if (KwFindSubMenu(sub, id, outMenu, outPosition)) {
                if (outPosition) *outPosition = i;
                return FALSE;
            }
        } else if (GetMenuItemID(menu, i) == id) {
            if (outMenu) *outMenu = menu;
            return TRUE;
        }
    }
    return FALSE;
}

HMENU KwGetSubmenuByID(HMENU menu, UINT id, int* outPosition) {
    HMENU result = nullptr;
    int position = -1;
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        HMENU sub = GetSubMenu(menu, i);
        if (!sub) {
            if (GetMenuItemID(menu, i) == id) {
                result = menu;
                position = -1;  // directly in the top menu: no parent position
                break;
            }
            continue;
        }
        HMENU deeper = nullptr;
        int at = -1;
        if (KwFindSubMenu(sub, id, &deeper, &at)) {
            result = sub;
            position = i;
            break;
        }
        // The command is nested at least two levels down: if pop-up B is item 2 of pop-up A and
        // holds the id, the result is B and the position 2, counted within A.
        if (deeper) {
            result = deeper;
            position = at;
        }
    }
    if (outPosition) *outPosition = position;
    return result;
}

int KwEnumResourceLanguages(HKWLANG h, WORD versionId, char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = 0;
    if (!LibraryInUse(h)) return 0;
    LanguageList list;
    EnumResourceLanguagesA(h->languageLibrary, RT_VERSION, MAKEINTRESOURCEA(versionId), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&list));
    if (buffer && size > 0) KwStrCopyN(buffer, list.text.c_str(), size);
    // The full length is returned even when the buffer was too small or null: two three-letter
    // abbreviations with their comma give 7.
    return static_cast<int>(list.text.size());
}
