// Internals of the resource units: the checked, parsed form of a resource container and the
// way from a module handle to it. Shared by the resource units and the module loader (for
// language libraries loaded as data). Not for use outside platform/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace kwplat::res {

// A type or name: a number (below 0x10000) or an upper-case text.
struct ResId {
    uint32_t number = 0;  // 0 when 'text' is used
    std::string text;
};

struct Entry {
    const char* typeText = nullptr;  // into the name pool, or null for a numbered type
    const char* nameText = nullptr;
    uint32_t type = 0;
    uint32_t name = 0;
    WORD language = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

struct Container {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    std::vector<Entry> entries;
};

// Checks every field of the container at 'bytes' (which must stay alive and 4-byte aligned)
// and fills 'out'. False for anything malformed; nothing beyond 'size' is read.
bool ParseContainer(const uint8_t* bytes, size_t size, Container& out);

// A resource type or name argument as given by a caller: MAKEINTRESOURCE numbers, "#123"
// texts and plain texts. False for a null text or an empty one.
bool ReadResId(const char* arg, ResId& out);
bool Matches(const ResId& id, uint32_t number, const char* text);

// The container of a module: the linked-in block of a real module (found by its exported
// symbol), a language library's container, or null when the module has no resources.
// A null module means the program. The container stays valid until the module is freed.
const Container* ContainerOf(HMODULE module);
// Live containers are registered so that a resource handle can be checked before use.
void RegisterContainer(const Container* c);
void UnregisterContainer(const Container* c);
// The container holding this entry, or null when it is no live entry.
const Container* ContainerOfEntry(const void* entry);
// When 'p' lies inside a live resource's data: true, with the bytes from 'p' to its end.
bool ResourceBytesLeft(const void* p, size_t& left);
// Called by the loader when a real module goes away.
void ForgetModule(HMODULE module);
// Called when a container goes away, so that objects cached by entry are dropped.
void ForgetCachedObjects(const Container* c);

// Finds an entry with the language fall-back order of FindResourceExA.
const Entry* FindEntry(const Container* c, const ResId& type, const ResId& name, WORD language);

// UTF-16 units to UTF-8 (unpaired surrogates become U+FFFD).
std::string Utf16ToUtf8(const char16_t* s, size_t n);

}  // namespace kwplat::res
