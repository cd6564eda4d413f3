// Version information: the version resource of a module file (loaded or read as data
// without running it) and queries into its block. The caller's block holds the resource as
// stored (UTF-16 keys and texts), then a marked area where queried texts are converted to
// UTF-8, each at a place of its own, so earlier results stay valid. Queries walk the block
// within its recorded length. Load: an about box now and then.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "platform/module.h"
#include "platform/resource.h"
#include "platform/src/resource_internal.h"

using namespace kwplat::res;

namespace {

constexpr char kTailMarker[4] = {'K', 'W', 'V', 'A'};

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

size_t Align4(size_t v) {
    return (v + 3) & ~size_t(3);
}

size_t TailSize(size_t raw) {
    return raw * 3 / 2 + 4;
}
size_t TotalSize(size_t raw) {
    return Align4(raw) + 8 + TailSize(raw);
}

// The raw version resource of a file: from the loaded module of that name, else from the
// file read as data.
bool ReadVersionResource(LPCSTR fileName, std::vector<uint8_t>& raw) {
    if (!fileName || !*fileName) return false;
    DWORD saved = GetLastError();
    HMODULE module = GetModuleHandleA(fileName);
    bool loaded = false;
    if (!module) {
        module = LoadLibraryExA(fileName, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        loaded = module != nullptr;
    }
    SetLastError(saved);
    if (!module) return false;
    ResId type{16, {}}, one{1, {}};
    const Container* c = ContainerOf(module);
    const Entry* e = FindEntry(c, type, one, 0);
    if (!e && c)
        for (const Entry& any : c->entries)
            if (!e && any.type == 16 && !any.typeText) e = &any;
    // The block's own length must fit the resource.
    if (e && e->size >= 6 && Le16(e->data) >= 6 && Le16(e->data) <= e->size)
        raw.assign(e->data, e->data + Le16(e->data));
    if (loaded) FreeLibrary(module);
    return !raw.empty();
}

struct Node {
    size_t at = 0;     // offset of the node in the block
    size_t end = 0;    // offset just past it
    size_t value = 0;  // offset of its value
    size_t valueBytes = 0;
    bool text = false;
    size_t children = 0;  // offset of the first child
};

// Reads the node at 'at' within [0, limit) of the block; false when it does not fit.
bool ReadNode(const uint8_t* b, size_t at, size_t limit, Node& n, std::u16string& key) {
    if (at + 6 > limit) return false;
    size_t length = Le16(b + at);
    if (length < 6 || at + length > limit) return false;
    n.at = at;
    n.end = at + length;
    size_t valueLength = Le16(b + at + 2);
    n.text = Le16(b + at + 4) == 1;
    key.clear();
    size_t p = at + 6;
    for (;;) {
        if (p + 2 > n.end) return false;
        char16_t c = Le16(b + p);
        p += 2;
        if (!c) break;
        key.push_back(c);
    }
    n.value = Align4(p);
    n.valueBytes = n.text ? valueLength * 2 : valueLength;
    if (n.value > n.end || n.valueBytes > n.end - n.value) {
        // Some writers count a text's length in bytes; take what is really there.
        if (n.value > n.end) n.value = n.end;
        n.valueBytes = n.end - n.value;
    }
    n.children = Align4(n.value + n.valueBytes);
    return true;
}

bool SameKey(const std::u16string& key, const std::string& part) {
    if (key.size() != part.size()) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        char16_t a = key[i];
        char b = part[i];
        if (a < 128 && b >= 0 && std::tolower(static_cast<int>(a)) == std::tolower(static_cast<unsigned char>(b)))
            continue;
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
    if (handle) *handle = 0;
    std::vector<uint8_t> raw;
    if (!ReadVersionResource(fileName, raw)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return 0;
    }
    return static_cast<DWORD>(TotalSize(raw.size()));
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD /*handle*/, DWORD size, LPVOID data) {
    std::vector<uint8_t> raw;
    if (!data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!ReadVersionResource(fileName, raw)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return FALSE;
    }
    if (size < raw.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* out = static_cast<uint8_t*>(data);
    std::memcpy(out, raw.data(), raw.size());
    // Room for converted texts only when the whole block fits; without it text queries fail.
    if (size >= TotalSize(raw.size())) {
        size_t at = Align4(raw.size());
        std::memset(out + raw.size(), 0, at - raw.size());
        std::memcpy(out + at, kTailMarker, 4);
        auto tail = static_cast<uint32_t>(TailSize(raw.size()));
        std::memcpy(out + at + 4, &tail, 4);
        std::memset(out + at + 8, 0, tail);
    }
    return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length) {
    if (!block || !subBlock || !value) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *value = nullptr;
    if (length) *length = 0;
    auto* b = static_cast<const uint8_t*>(block);
    size_t limit = Le16(b);
    Node node;
    std::u16string key;
    if (!ReadNode(b, 0, limit, node, key)) return FALSE;

    std::string path(subBlock);
    size_t pos = 0;
    while (pos < path.size()) {
        while (pos < path.size() && path[pos] == '\\') ++pos;
        if (pos >= path.size()) break;
        size_t next = path.find('\\', pos);
        std::string part = path.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
        pos = next == std::string::npos ? path.size() : next;
        bool found = false;
        Node child;
        for (size_t at = node.children; at + 6 <= node.end; at = Align4(child.end)) {
            if (!ReadNode(b, at, node.end, child, key)) return FALSE;
            if (SameKey(key, part)) {
                found = true;
                break;
            }
        }
        if (!found) {
            SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
            return FALSE;
        }
        node = child;
    }
    if (!node.text) {
        if (node.valueBytes == 0) return FALSE;
        *value = const_cast<uint8_t*>(b + node.value);
        if (length) *length = static_cast<UINT>(node.valueBytes);
        return TRUE;
    }
    // A text: converted into the block's marked area at the place that belongs to it.
    size_t mark = Align4(limit);
    if (std::memcmp(b + mark, kTailMarker, 4) != 0 || Le32(b + mark + 4) != TailSize(limit)) return FALSE;
    size_t units = node.valueBytes / 2;
    std::u16string s;
    for (size_t i = 0; i < units; ++i) {
        char16_t c = Le16(b + node.value + 2 * i);
        if (!c) break;
        s.push_back(c);
    }
    std::string utf8 = Utf16ToUtf8(s.data(), s.size());
    auto* place = const_cast<uint8_t*>(b + mark + 8 + node.value * 3 / 2);
    std::memcpy(place, utf8.c_str(), utf8.size() + 1);
    *value = place;
    if (length) *length = static_cast<UINT>(utf8.size() + 1);
    return TRUE;
}

}  // extern "C"
