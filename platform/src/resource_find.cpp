// Finding resources by type, name and language, loading and sizing them, enumerating them,
// and string loading (16 strings per block, counted UTF-16 texts). Resource handles are
// checked against the live containers before use, so a handle of another module or a stale
// one gives null, never a wild read. Load: lookups now and then; strings are cached above.
#include <cstring>

#include "platform/resource.h"
#include "platform/src/resource_internal.h"

using namespace kwplat::res;

namespace {

const Entry* EntryIn(const Container* c, HRSRC resource) {
    if (!c || !resource || ContainerOfEntry(resource) != c) return nullptr;
    return reinterpret_cast<const Entry*>(resource);
}

HRSRC Find(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
    ResId t, n;
    if (!type || !name || !ReadResId(type, t) || !ReadResId(name, n)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const Container* c = ContainerOf(module);
    if (!c) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    if (const Entry* e = FindEntry(c, t, n, language)) return reinterpret_cast<HRSRC>(const_cast<Entry*>(e));
    bool typeSeen = false;
    for (const Entry& e : c->entries) typeSeen = typeSeen || Matches(t, e.type, e.typeText);
    SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

// What an enumeration callback receives for a type or name: its number, or its text.
LPSTR AsArgument(uint32_t number, const char* text) {
    return text ? const_cast<LPSTR>(text) : MAKEINTRESOURCEA(number);
}

// Bytes of 'text' that fit in 'room' without cutting a UTF-8 sequence.
size_t FitUtf8(const std::string& text, size_t room) {
    if (text.size() <= room) return text.size();
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

extern "C" {

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
    return Find(module, type, name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
}

HRSRC FindResourceExA(HMODULE module, LPCSTR type, LPCSTR name, WORD language) {
    return Find(module, type, name, language);
}

HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
    const Entry* e = EntryIn(ContainerOf(module), resource);
    if (!e) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    // An empty resource still loads; its address is the container's, never dereferenced.
    return const_cast<uint8_t*>(e->data);
}

LPVOID LockResource(HGLOBAL resource) {
    return resource;
}

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource) {
    // The size is the entry's own, whichever module is named: callers that found a resource
    // in one module and ask another still get its true size.
    if (!resource || !ContainerOfEntry(resource)) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return reinterpret_cast<const Entry*>(resource)->size;
}

BOOL FreeResource(HGLOBAL /*resource*/) {
    return FALSE;  // nothing to free: the data lives as long as its module
}

BOOL EnumResourceNamesA(HMODULE module, LPCSTR type, ENUMRESNAMEPROCA proc, LONG_PTR param) {
    ResId t;
    if (!type || !proc || !ReadResId(type, t)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Container* c = ContainerOf(module);
    bool any = false;
    for (size_t i = 0; c && i < c->entries.size(); ++i) {
        const Entry& e = c->entries[i];
        if (!Matches(t, e.type, e.typeText)) continue;
        bool seen = false;  // a name held in several languages is told once
        for (size_t j = 0; j < i && !seen; ++j) {
            const Entry& o = c->entries[j];
            seen = Matches(t, o.type, o.typeText) && o.name == e.name &&
                   (o.nameText == e.nameText || (o.nameText && e.nameText && !std::strcmp(o.nameText, e.nameText)));
        }
        if (seen) continue;
        any = true;
        if (!proc(module, type, AsArgument(e.name, e.nameText), param)) return FALSE;
    }
    if (!any) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return any ? TRUE : FALSE;
}

BOOL EnumResourceLanguagesA(HMODULE module, LPCSTR type, LPCSTR name, ENUMRESLANGPROCA proc, LONG_PTR param) {
    ResId t, n;
    if (!type || !name || !proc || !ReadResId(type, t) || !ReadResId(name, n)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const Container* c = ContainerOf(module);
    bool any = false;
    for (size_t i = 0; c && i < c->entries.size(); ++i) {
        const Entry& e = c->entries[i];
        if (!Matches(t, e.type, e.typeText) || !Matches(n, e.name, e.nameText)) continue;
        any = true;
        if (!proc(module, type, name, e.language, param)) return FALSE;
    }
    if (!any) SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return any ? TRUE : FALSE;
}

int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size) {
    if (!buffer || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (size > 0) buffer[0] = 0;
    ResId type{6, {}}, block{(id >> 4) + 1, {}};
    if (block.number > 0xFFFF) return 0;
    const Entry* e = FindEntry(ContainerOf(instance), type, block, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL));
    if (!e) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // Skip the counted strings before ours, checking each count against the block's end.
    size_t at = 0;
    size_t length = 0;
    for (UINT i = 0; i <= (id & 15); ++i) {
        if (at + 2 > e->size) return 0;
        length = size_t(e->data[at]) | size_t(e->data[at + 1]) << 8;
        if (length * 2 > e->size - at - 2) return 0;
        if (i < (id & 15)) at += 2 + length * 2;
    }
    auto* text = reinterpret_cast<const char16_t*>(e->data + at + 2);
    if (size == 0) {
        // The caller receives a read-only pointer to the counted text itself.
        const char16_t* p = length ? text : nullptr;
        std::memcpy(buffer, &p, sizeof p);
        return static_cast<int>(length);
    }
    if (length == 0) return 0;
    std::string utf8 = Utf16ToUtf8(text, length);
    size_t n = FitUtf8(utf8, size_t(size) - 1);
    std::memcpy(buffer, utf8.data(), n);
    buffer[n] = 0;
    return static_cast<int>(n);
}

}  // extern "C"
