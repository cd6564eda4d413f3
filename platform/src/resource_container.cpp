// Checking and reading resource containers, and finding them through module handles:
// the block a module links in (its exported symbol) or a language library's file held by
// the loader. Every offset and size is checked once, at parse time; lookups then trust the
// parsed entries. Load: a parse per module on first use, lookups a few hundred per session.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "platform/module.h"
#include "platform/resource.h"
#include "platform/src/module_internal.h"
#include "platform/src/resource_format.h"
#include "platform/src/resource_internal.h"

// Turns raw resource blocks into checked entry tables, answers lookups over them and keeps the set
// of containers whose entry handles are accepted. ContainerOf leads from a module handle to a
// container, parsing a linked-in block on first use and caching it by address. Entries point into
// the block instead of copying it, so the block must stay mapped while its container is in use.
// The live set and the linked map share one mutex, which is released before ForgetCachedObjects is
// called because that takes the image lock.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "resource data is used in place as little-endian words");

namespace kwplat::res {
namespace {

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A type or name field: a number, or the offset of a NUL-terminated text in the pool.
bool ReadField(uint32_t v, const uint8_t* pool, uint32_t poolSize, uint32_t& number, const char*& text) {
    // The top bit tells the two forms apart: 0x80000010 is the text at pool offset 16, 0x00000010
    // is the number 16.
    if (v & kNameFlag) {
        uint32_t off = v & ~kNameFlag;
        // With an empty pool this refuses every text. The search below stops at the pool's end, so
        // an accepted text can later be compared as a plain C string.
        if (off >= poolSize) return false;
        const void* nul = std::memchr(pool + off, 0, poolSize - off);
        if (!nul || nul == pool + off) return false;  // unterminated or empty
        text = reinterpret_cast<const char*>(pool + off);
        number = 0;
        return true;
    }
    // Zero is refused because a zero number stands for "named by text" in both entries and ResId.
    if (v == 0 || v > 0xFFFF) return false;
    number = v;
    text = nullptr;
    return true;
}

// Changes ASCII letters alone; bytes of longer UTF-8 sequences pass through untouched.
char Upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::mutex& Lock() {
    static std::mutex m;
    return m;
}
std::set<const Container*>& Live() {
    // Holds bare pointers, so a container must be taken out before it is freed.
    static auto* live = new std::set<const Container*>();  // lives until exit
    return *live;
}
// Containers of real modules, by the address of their linked-in block.
std::map<const void*, std::unique_ptr<Container>>& Linked() {
    static auto* linked = new std::map<const void*, std::unique_ptr<Container>>();
    return *linked;
}

}  // namespace

// Sets bytes and size last. After a false return the output may already hold some entries and must
// be discarded.
bool ParseContainer(const uint8_t* bytes, size_t size, Container& out) {
    out = Container{};
    if (!bytes || size < kHeaderSize || size > kMaxSize) return false;
    // An aligned base together with data offsets that are multiples of 4 gives aligned addresses
    // for words read in place.
    if (reinterpret_cast<uintptr_t>(bytes) % 4 != 0) return false;
    if (std::memcmp(bytes, kMagic, 4) != 0 || Le32(bytes + 4) != kVersion) return false;
    uint32_t total = Le32(bytes + 8);
    uint32_t count = Le32(bytes + 12);
    uint32_t poolOff = Le32(bytes + 16);
    uint32_t poolSize = Le32(bytes + 20);
    // The size must match exactly, so every later check against total also bounds the real memory.
    if (total != size || count > kMaxEntries) return false;
    // Three entries end the table at 24 + 3 * 20 = 84, the lowest offset that resource data may
    // have.
    uint64_t tableEnd = uint64_t(kHeaderSize) + uint64_t(count) * kEntrySize;
    if (tableEnd > total) return false;
    // The sum is made in 64 bits so that a large offset cannot wrap round to a small one.
    if (uint64_t(poolOff) + poolSize > total || (poolSize && poolOff < tableEnd)) return false;
    const uint8_t* pool = bytes + poolOff;
    out.entries.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = bytes + kHeaderSize + size_t(i) * kEntrySize;
        Entry entry;
        if (!ReadField(Le32(e), pool, poolSize, entry.type, entry.typeText)) return false;
        if (!ReadField(Le32(e + 4), pool, poolSize, entry.name, entry.nameText)) return false;
        entry.language = Le16(e + 8);
        uint32_t off = Le32(e + 12);
        uint32_t len = Le32(e + 16);
        // An empty resource may sit exactly at the container's end.
        if (off % 4 != 0 || off < tableEnd || uint64_t(off) + len > total) return false;
        entry.data = bytes + off;
        entry.size = len;
        // The addresses of these elements serve as resource handles, so the vector must not change
        // once lookups have begun.
        out.entries.push_back(entry);
    }
    out.bytes = bytes;
    out.size = size;
    return true;
}

bool ReadResId(const char* arg, ResId& out) {
    out = ResId{};
    // A null pointer lands here as number 0 and is refused.
    if (IS_INTRESOURCE(arg)) {
        out.number = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg));
        return out.number != 0;
    }
    if (!*arg) return false;
    // "#123" means the same as the number 123; "#", "#0" and "#12a" are refused.
    if (arg[0] == '#') {
        uint32_t v = 0;
        const char* p = arg + 1;
        if (!*p) return false;
        for (; *p; ++p) {
            if (*p < '0' || *p > '9') return false;
            v = v * 10 + uint32_t(*p - '0');
            // Checking after each digit keeps v small enough that the next multiplication cannot
            // overflow.
            if (v > 0xFFFF) return false;
        }
        out.number = v;
        return v != 0;
    }
    for (const char* p = arg; *p; ++p) out.text.push_back(Upper(*p));
    return true;
}

bool Matches(const ResId& id, uint32_t number, const char* text) {
    // A number never matches an entry named by text, nor a text one named by number.
    if (id.number) return !text && number == id.number;
    return text && id.text == text;
}

const Entry* FindEntry(const Container* c, const ResId& type, const ResId& name, WORD language) {
    if (!c) return nullptr;
    const Entry* first = nullptr;
    const Entry* byLanguage[3] = {};
    // For 0x0409 the order is 0x0409, then 0x0009, then 0; failing these, the first match in table
    // order is returned.
    const WORD wanted[3] = {language, static_cast<WORD>(MAKELANGID(PRIMARYLANGID(language), SUBLANG_NEUTRAL)), 0};
    for (const Entry& e : c->entries) {
        if (!Matches(type, e.type, e.typeText) || !Matches(name, e.name, e.nameText)) continue;
        if (!first) first = &e;
        for (int i = 0; i < 3; ++i)
            if (!byLanguage[i] && e.language == wanted[i]) byLanguage[i] = &e;
    }
    for (const Entry* e : byLanguage)
        if (e) return e;
    return first;
}

void RegisterContainer(const Container* c) {
    std::lock_guard<std::mutex> g(Lock());
    Live().insert(c);
}

void UnregisterContainer(const Container* c) {
    {
        std::lock_guard<std::mutex> g(Lock());
        Live().erase(c);
    }
    // Runs once the container has left the live set and before its owner frees it, since cached
    // images are keyed by entry addresses that could be reused.
    ForgetCachedObjects(c);
}

const Container* ContainerOfEntry(const void* entry) {
    std::lock_guard<std::mutex> g(Lock());
    for (const Container* c : Live()) {
        if (c->entries.empty()) continue;
        auto* p = static_cast<const Entry*>(entry);
        // Compared as addresses: the entry may belong to no container at all.
        auto lo = reinterpret_cast<uintptr_t>(c->entries.data());
        auto hi = reinterpret_cast<uintptr_t>(c->entries.data() + c->entries.size());
        auto at = reinterpret_cast<uintptr_t>(p);
        // The remainder test refuses addresses inside an entry; only its start is a handle.
        if (at >= lo && at < hi && (at - lo) % sizeof(Entry) == 0) return c;
    }
    return nullptr;
}

bool ResourceBytesLeft(const void* p, size_t& left) {
    auto at = reinterpret_cast<uintptr_t>(p);
    std::lock_guard<std::mutex> g(Lock());
    for (const Container* c : Live()) {
        auto lo = reinterpret_cast<uintptr_t>(c->bytes);
        if (at < lo || at >= lo + c->size) continue;
        for (const Entry& e : c->entries) {
            auto start = reinterpret_cast<uintptr_t>(e.data);
            if (at >= start && at < start + e.size) {
                // For a resource of 100 bytes, a pointer 40 bytes in leaves 60.
                left = start + e.size - at;
                return true;
            }
        }
    }
    return false;
}

const Container* ContainerOf(HMODULE module) {
    if (mod::IsPseudoModule(module)) return nullptr;
    if (mod::IsDataModule(module)) return mod::DataModuleContainer(module);
    if (!module) module = GetModuleHandleA(nullptr);
    // Having no resource block is an ordinary outcome, so the failed symbol lookup must not alter
    // the caller's last error.
    DWORD saved = GetLastError();
    FARPROC sym = GetProcAddress(module, KW_RESOURCE_SYMBOL);
    SetLastError(saved);
    if (!sym) return nullptr;
    auto* block = reinterpret_cast<const uint8_t*>(sym);
    std::lock_guard<std::mutex> g(Lock());
    auto& linked = Linked();
    if (auto it = linked.find(block); it != linked.end()) return it->second.get();
    // The symbol's size bounds the block; its contents are checked like any other container.
    Dl_info info{};
    void* found = nullptr;
    if (!dladdr1(block, &info, &found, RTLD_DL_SYMENT) || !found) return nullptr;
    auto* symbol = static_cast<const ElfW(Sym)*>(found);
    auto c = std::make_unique<Container>();
    // A symbol of size zero fails here. Failures are not cached, so the next call tries again.
    if (!ParseContainer(block, symbol->st_size, *c)) return nullptr;
    const Container* result = c.get();
    Live().insert(result);
    linked.emplace(block, std::move(c));
    return result;
}

void ForgetModule(HMODULE module) {
    Dl_info info{};
    // Keeps the containers alive past the lock, so their addresses cannot be reused before the
    // image cache has dropped them.
    std::vector<std::unique_ptr<Container>> gone;
    {
        std::lock_guard<std::mutex> g(Lock());
        auto& linked = Linked();
        for (auto it = linked.begin(); it != linked.end();) {
            // dladdr finds the owner by address, so this must run while the module is still
            // mapped.
            if (dladdr(it->first, &info) && info.dli_fbase == static_cast<void*>(module)) {
                Live().erase(it->second.get());
                gone.push_back(std::move(it->second));
                it = linked.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : gone) ForgetCachedObjects(c.get());
}

std::string Utf16ToUtf8(const char16_t* s, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // UTF-8 has no form for a lone surrogate, so one becomes the replacement character, as
            // does a high half cut off at the end of the input.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace kwplat::res
