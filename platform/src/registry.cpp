// The registry functions: key handles, key paths and the value rules callers rely on
// (size queries, ERROR_MORE_DATA, string terminators, enumeration by index, delete rules).
// A key handle names its hive and path rather than a tree node, because another process's
// save can replace the tree; a key removed meanwhile gives ERROR_KEY_DELETED.
// Does not own the files or the tree's text form (registry_store.cpp, registry_format.cpp).
#include "platform/registry.h"

#include <cstring>
#include <unordered_set>

#include "platform/src/registry_internal.h"

namespace kwplat::reg {
namespace {

// Implements the registry calls over a tree of keys that the store loads and saves. An exported
// call takes StoreLock, and Resolve turns its handle into a Target. Reads go through ReadKey and
// value changes through ChangeKey, which check the rights, find the key in the current tree and
// run the caller's lambda on it; a change reports through persist whether it needs saving.
// Creating and deleting keys use ChangeHive directly, as one checks rights later and the other
// needs the root. LiveHandles is shared by the calls and is touched here only with StoreLock held.
constexpr size_t kMaxKeyNameLength = 255;
constexpr size_t kMaxValueNameLength = 16383;

// access holds the rights asked for at opening, which ReadKey and ChangeKey test on each later
// call. NewHandle allocates the object and enters it in LiveHandles; whoever takes it out of that
// set must delete it.
struct KeyHandle {
    Hive hive;
    std::vector<std::string> path;
    REGSAM access;
};

// Membership is tested on the pointer value alone, so a stale or made-up handle is rejected
// without being dereferenced. The set is not destroyed, so calls made during static destruction
// still find it.
std::unordered_set<KeyHandle*>& LiveHandles() {
    static auto* live = new std::unordered_set<KeyHandle*>();  // lives until exit
    return *live;
}

// What a handle stands for, checked: the hive, the key's path and the rights it was opened
// with (the predefined roots have every right).
struct Target {
    Hive hive;
    // Points into the handle itself, or at kNoPath for a root, so a Target may be used only while
    // StoreLock is held and the handle stays open.
    const std::vector<std::string>* path;
    REGSAM access;
};

const std::vector<std::string> kNoPath;

// Predefined values are compared as numbers before any pointer use: 0x80000002 picks roots[2],
// kLocalMachine, with an empty path.
LONG Resolve(HKEY key, Target* out) {
    auto value = reinterpret_cast<ULONG_PTR>(key);
    if (value >= 0x80000000u && value <= 0x80000003u) {
        static const Hive roots[] = {kClassesRoot, kCurrentUser, kLocalMachine, kUsers};
        *out = Target{roots[value - 0x80000000u], &kNoPath, KEY_ALL_ACCESS};
        return ERROR_SUCCESS;
    }
    auto* handle = reinterpret_cast<KeyHandle*>(key);
    if (!key || LiveHandles().count(handle) == 0) return static_cast<LONG>(ERROR_INVALID_HANDLE);
    *out = Target{handle->hive, &handle->path, handle->access};
    return ERROR_SUCCESS;
}

// Splits a sub key path at '\'. A single trailing '\' is allowed; a leading one or an empty
// name inside is not. Null and "" give no components.
LONG SplitPath(LPCSTR subKey, std::vector<std::string>* parts) {
    parts->clear();
    if (!subKey || !*subKey) return ERROR_SUCCESS;
    std::string_view rest(subKey);
    // "A\B\" gives A and B. Only one trailing separator is removed, so "A\\" leaves an empty part
    // and fails, and "\" alone is empty after the cut and fails too.
    if (rest.back() == '\\') rest.remove_suffix(1);
    if (rest.empty() || rest.front() == '\\') return static_cast<LONG>(ERROR_BAD_PATHNAME);
    while (true) {
        size_t cut = rest.find('\\');
        std::string_view part = rest.substr(0, cut);
        if (part.empty()) return static_cast<LONG>(ERROR_BAD_PATHNAME);
        if (part.size() > kMaxKeyNameLength) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
        parts->emplace_back(part);
        if (cut == std::string_view::npos) return ERROR_SUCCESS;
        rest.remove_prefix(cut + 1);
    }
}

Key* Walk(Key* key, const std::vector<std::string>& path) {
    for (const std::string& part : path) {
        if (!key) return nullptr;
        key = key->FindSub(part);
    }
    return key;
}

// The key a handle stands for in a refreshed tree, or an error.
LONG FindKey(Key* root, const Target& t, Key** out) {
    *out = Walk(root, *t.path);
    return *out ? ERROR_SUCCESS : static_cast<LONG>(ERROR_KEY_DELETED);
}

// Runs a read-only operation on the handle's key.
template <class F>
LONG ReadKey(HKEY key, REGSAM need, F&& f) {
    Target t{};
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    // Every needed right must be present. A need of 0 passes for any live handle, which is how
    // OpenKey uses it.
    if ((t.access & need) != need) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    LONG rc = ERROR_SUCCESS;
    Key* root = ReadHive(t.hive, &rc);
    if (!root) return rc;
    Key* k = nullptr;
    if (rc = FindKey(root, t, &k); rc != ERROR_SUCCESS) return rc;
    return f(*k);
}

// Runs a change on the handle's key under the hive's cross-process lock.
template <class F>
LONG ChangeKey(HKEY key, REGSAM need, F&& f) {
    Target t{};
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    if ((t.access & need) != need) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    return ChangeHive(t.hive, [&](Key& root, bool* persist) -> LONG {
        Key* k = nullptr;
        if (LONG rc = FindKey(&root, t, &k); rc != ERROR_SUCCESS) return rc;
        return f(*k, persist);
    });
}

HKEY NewHandle(Hive hive, std::vector<std::string> path, REGSAM access) {
    auto* h = new KeyHandle{hive, std::move(path), access};
    LiveHandles().insert(h);
    return reinterpret_cast<HKEY>(h);
}

std::vector<std::string> JoinPath(const Target& t, const std::vector<std::string>& parts) {
    std::vector<std::string> full = *t.path;
    full.insert(full.end(), parts.begin(), parts.end());
    return full;
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Copies a value's data by the size-query rules: no buffer answers the size; a short buffer
// gives ERROR_MORE_DATA with the size needed; a string stored without its terminator gets one
// when the buffer has room (the size reported stays the stored one).
LONG CopyData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (data && !dataSize) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    if (type) *type = v.type;
    DWORD needed = static_cast<DWORD>(v.data.size());
    if (!data) {
        if (dataSize) *dataSize = needed;
        return ERROR_SUCCESS;
    }
    if (*dataSize < needed) {
        *dataSize = needed;
        return static_cast<LONG>(ERROR_MORE_DATA);
    }
    if (needed) std::memcpy(data, v.data.data(), needed);
    // "abc" stored as 3 bytes and read into a buffer of 10 gets a zero at data[3], and the size
    // still says 3. With a buffer of exactly 3 no zero is added and the call still succeeds.
    if (IsStringType(v.type) && *dataSize > needed && (needed == 0 || v.data.back() != '\0')) data[needed] = 0;
    *dataSize = needed;
    return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer counted in characters with the terminator; on
// success the count becomes the name's length.
LONG CopyName(const std::string& name, LPSTR buffer, LPDWORD size) {
    if (!buffer || !size) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    // "abc" needs a count of at least 4 and sets it to 3. On ERROR_MORE_DATA the count stays as it
    // was, unlike in CopyData; RegQueryInfoKeyA gives the longest name instead.
    if (*size <= name.size()) return static_cast<LONG>(ERROR_MORE_DATA);
    std::memcpy(buffer, name.data(), name.size());
    buffer[name.size()] = 0;
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Makes a handle only after the whole path has been found, and leaves *result null on failure. The
// new handle's rights are those in sam, not the parent's.
LONG OpenKey(HKEY key, LPCSTR subKey, REGSAM sam, PHKEY result) {
    if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    std::vector<std::string> parts;
    if (LONG rc = SplitPath(subKey, &parts); rc != ERROR_SUCCESS) return rc;
    Target t{};
    LONG rc = ReadKey(key, 0, [&](Key& k) -> LONG {
        return Walk(&k, parts) ? ERROR_SUCCESS : static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    });
    if (rc != ERROR_SUCCESS) return rc;
    // ReadKey keeps its Target to itself, so the handle is resolved again. This cannot fail, since
    // ReadKey has just accepted the handle under the same lock.
    Resolve(key, &t);
    *result = NewHandle(t.hive, JoinPath(t, parts), sam);
    return ERROR_SUCCESS;
}

// Opens the key when the whole path exists, otherwise creates the missing tail; the handle needs
// KEY_CREATE_SUB_KEY only in the second case. The disposition is written only on success.
LONG CreateKey(HKEY key, LPCSTR subKey, DWORD options, REGSAM sam, PHKEY result, LPDWORD disposition) {
    if (!result) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    *result = nullptr;
    std::vector<std::string> parts;
    if (LONG rc = SplitPath(subKey, &parts); rc != ERROR_SUCCESS) return rc;
    Target t{};
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    if (t.path->size() + parts.size() > kMaxKeyDepth) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    bool wantVolatile = (options & REG_OPTION_VOLATILE) != 0;
    bool created = false;
    LONG rc = ChangeHive(t.hive, [&](Key& root, bool* persist) -> LONG {
        Key* k = nullptr;
        if (LONG e = FindKey(&root, t, &k); e != ERROR_SUCCESS) return e;
        // Check the whole path before creating anything, so a refusal leaves no partial keys.
        Key* probe = k;
        bool volatileAbove = k->isVolatile;
        size_t existing = 0;
        // Afterwards probe is the deepest existing key and existing the number of parts found.
        // With "A\B\C" and only A present, existing is 1, and B and C are added below A.
        // volatileAbove covers the handle's key and each key passed.
        for (; existing < parts.size(); ++existing) {
            Key* next = probe->FindSub(parts[existing]);
            if (!next) break;
            probe = next;
            volatileAbove = volatileAbove || probe->isVolatile;
        }
        if (existing == parts.size()) return ERROR_SUCCESS;
        if ((t.access & KEY_CREATE_SUB_KEY) == 0) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        // A key that is to be saved cannot hang below one that is not, as its parent would be
        // missing after a reload.
        if (volatileAbove && !wantVolatile) return static_cast<LONG>(ERROR_CHILD_MUST_BE_VOLATILE);
        for (size_t i = existing; i < parts.size(); ++i) {
            probe->Touch();
            probe = probe->AddSub(parts[i]);
            probe->isVolatile = wantVolatile;
        }
        created = true;
        *persist = !wantVolatile;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS) return rc;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(t.hive, JoinPath(t, parts), sam);
    return ERROR_SUCCESS;
}

// Opens the sub key a handle-plus-path names, for the older calls that take both; the
// handle itself when the path is empty. The caller closes what it got when it differs.
LONG OpenForOldCall(HKEY key, LPCSTR subKey, bool create, HKEY* out) {
    // An empty path hands back the same handle with its own rights; otherwise the new one has
    // KEY_ALL_ACCESS. Callers compare the result with key, because releasing the first kind would
    // destroy a handle their own caller still uses.
    if (!subKey || !*subKey) {
        *out = key;
        return ERROR_SUCCESS;
    }
    return create ? CreateKey(key, subKey, 0, KEY_ALL_ACCESS, out, nullptr) : OpenKey(key, subKey, KEY_ALL_ACCESS, out);
}

}  // namespace
}  // namespace kwplat::reg

using namespace kwplat::reg;

extern "C" {

// StoreLock is a plain std::mutex, so an exported call that holds it must not call another one
// that takes it. OpenKey and CreateKey take no lock and expect it to be held.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD /*options*/, REGSAM sam, PHKEY result) {
    std::lock_guard<std::mutex> guard(StoreLock());
    return OpenKey(key, subKey, sam, result);
}

LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    std::lock_guard<std::mutex> guard(StoreLock());
    return OpenKey(key, subKey, KEY_ALL_ACCESS, result);
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR /*className*/, DWORD options, REGSAM sam,
                     LPSECURITY_ATTRIBUTES /*sa*/, PHKEY result, LPDWORD disposition) {
    if (reserved != 0) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(StoreLock());
    return CreateKey(key, subKey, options, sam, result, disposition);
}

LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result) {
    std::lock_guard<std::mutex> guard(StoreLock());
    return CreateKey(key, subKey, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, result, nullptr);
}

LONG RegCloseKey(HKEY key) {
    std::lock_guard<std::mutex> guard(StoreLock());
    Target t{};
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    auto* handle = reinterpret_cast<KeyHandle*>(key);
    // The entry leaves the set before the object is deleted, so a second close fails in Resolve
    // until a new handle happens to reuse the address.
    if (LiveHandles().erase(handle)) delete handle;  // the predefined roots are not closed
    return ERROR_SUCCESS;
}

void RegBeginWriteGroup() {
    std::lock_guard<std::mutex> guard(StoreLock());
    BeginWriteGroup();
}

LONG RegEndWriteGroup() {
    std::lock_guard<std::mutex> guard(StoreLock());
    return EndWriteGroup();
}

LONG RegFlushKey(HKEY key) {
    // Every change outside a write group is already on disk when its call returns; only the
    // handle is checked.
    std::lock_guard<std::mutex> guard(StoreLock());
    Target t{};
    return Resolve(key, &t);
}

// A null valueName means the default value, stored under the empty name. A caller can pass null
// data to learn the size and then allocate, but must still expect ERROR_MORE_DATA, as the value
// may change between the two calls.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    if (reserved) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(StoreLock());
    return ReadKey(key, KEY_QUERY_VALUE, [&](Key& k) -> LONG {
        const Value* v = k.FindValue(valueName ? valueName : "");
        if (!v) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        return CopyData(*v, type, data, dataSize);
    });
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize) {
    if (reserved != 0) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    if (!data && dataSize != 0) return static_cast<LONG>(ERROR_NOACCESS);
    std::string_view name = valueName ? valueName : "";
    if (name.size() > kMaxValueNameLength) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(StoreLock());
    return ChangeKey(key, KEY_SET_VALUE, [&](Key& k, bool* persist) -> LONG {
        std::string bytes(reinterpret_cast<const char*>(data), dataSize);
        // Type and bytes must both match for the early return, which leaves persist unset and
        // skips Touch.
        if (Value* v = k.FindValue(name)) {
            // Writing what is already there changes nothing worth a save: settings written
            // back unchanged at every start and exit cost no disk flushes.
            if (v->type == type && v->data == bytes) return ERROR_SUCCESS;
            v->type = type;
            v->data = std::move(bytes);
        } else {
            k.values.push_back(Value{std::string(name), type, std::move(bytes)});
        }
        k.Touch();
        *persist = !k.isVolatile;
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueA(HKEY key, LPCSTR subKey, LPSTR data, PLONG dataSize) {
    std::lock_guard<std::mutex> guard(StoreLock());
    HKEY target = nullptr;
    if (LONG rc = OpenForOldCall(key, subKey, false, &target); rc != ERROR_SUCCESS) return rc;
    LONG rc = ReadKey(target, KEY_QUERY_VALUE, [&](Key& k) -> LONG {
        if (data && !dataSize) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
        // A key without a default value reads as the empty text.
        Value empty{"", REG_SZ, std::string(1, '\0')};
        const Value* v = k.FindValue("");
        if (!v) v = &empty;
        if (v->type != REG_SZ && v->type != REG_EXPAND_SZ) return static_cast<LONG>(ERROR_INVALID_DATA);
        // The count is a signed LONG here, and a negative one is taken as no room. CopyData works
        // on the copy in size, which is then written back: "abc" with its terminator and a count
        // of 2 gives ERROR_MORE_DATA and a count of 4.
        DWORD size = dataSize ? static_cast<DWORD>(*dataSize < 0 ? 0 : *dataSize) : 0;
        LONG e = CopyData(*v, nullptr, reinterpret_cast<LPBYTE>(data), dataSize ? &size : nullptr);
        if (dataSize) *dataSize = static_cast<LONG>(size);
        return e;
    });
    // RegCloseKey would lock StoreLock a second time, so the temporary handle is removed by hand.
    // rc is kept until then, because a failed read must release the handle too.
    if (target != key) {
        auto* handle = reinterpret_cast<KeyHandle*>(target);
        LiveHandles().erase(handle);
        delete handle;
    }
    return rc;
}

// The length comes from strlen, so data must be NUL-terminated and dataSize is ignored. A missing
// sub key is created first, which needs the create right on key.
LONG RegSetValueA(HKEY key, LPCSTR subKey, DWORD type, LPCSTR data, DWORD /*dataSize*/) {
    if (type != REG_SZ || !data) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(StoreLock());
    HKEY target = nullptr;
    if (LONG rc = OpenForOldCall(key, subKey, true, &target); rc != ERROR_SUCCESS) return rc;
    LONG rc = ChangeKey(target, KEY_SET_VALUE, [&](Key& k, bool* persist) -> LONG {
        std::string bytes(data, std::strlen(data) + 1);  // the text with its terminator
        if (Value* v = k.FindValue("")) {
            v->type = REG_SZ;
            v->data = std::move(bytes);
        } else {
            k.values.push_back(Value{"", REG_SZ, std::move(bytes)});
        }
        k.Touch();
        *persist = !k.isVolatile;
        return ERROR_SUCCESS;
    });
    if (target != key) {
        auto* handle = reinterpret_cast<KeyHandle*>(target);
        LiveHandles().erase(handle);
        delete handle;
    }
    return rc;
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    std::lock_guard<std::mutex> guard(StoreLock());
    return ChangeKey(key, KEY_SET_VALUE, [&](Key& k, bool* persist) -> LONG {
        // Removing a value that does not exist is an error, and persist stays unset.
        if (!k.RemoveValue(valueName ? valueName : "")) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        k.Touch();
        *persist = !k.isVolatile;
        return ERROR_SUCCESS;
    });
}

// An empty subKey names the handle's own key. Handles open on a deleted key can still be closed,
// but reads and changes through them give ERROR_KEY_DELETED unless a key is created again at the
// same path.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    std::vector<std::string> parts;
    if (LONG rc = SplitPath(subKey, &parts); rc != ERROR_SUCCESS) return rc;
    std::lock_guard<std::mutex> guard(StoreLock());
    Target t{};
    if (LONG rc = Resolve(key, &t); rc != ERROR_SUCCESS) return rc;
    std::vector<std::string> full = JoinPath(t, parts);
    if (full.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);  // a hive's root stays
    return ChangeHive(t.hive, [&](Key& root, bool* persist) -> LONG {
        Key* k = nullptr;
        if (LONG e = FindKey(&root, t, &k); e != ERROR_SUCCESS) return e;
        Key* victim = Walk(k, parts);
        if (!victim) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
        if (!victim->subkeys.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
        // The parent is looked up from the root because, with an empty subKey, it lies above k.
        // For a full path of A, B the walk covers just A; full is not empty here, so end() - 1 is
        // valid.
        Key* parent = Walk(&root, std::vector<std::string>(full.begin(), full.end() - 1));
        *persist = !victim->isVolatile;
        parent->RemoveSub(full.back());
        parent->Touch();
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR className,
                   LPDWORD classSize, LPFILETIME lastWrite) {
    if (reserved) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(StoreLock());
    return ReadKey(key, KEY_ENUMERATE_SUB_KEYS, [&](Key& k) -> LONG {
        // The index is a position in the present list, not in a snapshot, so adding or removing
        // keys between calls can make an enumeration skip or repeat one.
        if (index >= k.subkeys.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        const Key& sub = *k.subkeys[index];
        if (LONG rc = CopyName(sub.name, name, nameSize); rc != ERROR_SUCCESS) return rc;
        if (className && classSize && *classSize > 0) className[0] = 0;  // keys carry no class
        if (classSize) *classSize = 0;
        if (lastWrite) *lastWrite = sub.lastWrite;
        return ERROR_SUCCESS;
    });
}

LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameSize) {
    // The count is a local copy, so the caller gets the terminated name but not its length.
    DWORD size = nameSize;
    return RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD dataSize) {
    if (reserved) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(StoreLock());
    return ReadKey(key, KEY_QUERY_VALUE, [&](Key& k) -> LONG {
        if (index >= k.values.size()) return static_cast<LONG>(ERROR_NO_MORE_ITEMS);
        const Value& v = k.values[index];
        // On success valueNameSize becomes the name's length, so the caller must set it again
        // before each call: a buffer of 16 that received "abc" leaves 3, and with 3 the same name
        // no longer fits. That also holds when the data then gives ERROR_MORE_DATA.
        if (LONG rc = CopyName(v.name, valueName, valueNameSize); rc != ERROR_SUCCESS) return rc;
        return CopyData(v, type, data, dataSize);
    });
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR className, LPDWORD classSize, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                      LPDWORD maxValueLen, LPDWORD securityDescriptor, LPFILETIME lastWrite) {
    if (reserved) return static_cast<LONG>(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::mutex> guard(StoreLock());
    return ReadKey(key, KEY_QUERY_VALUE, [&](Key& k) -> LONG {
        if (className && classSize && *classSize > 0) className[0] = 0;
        if (classSize) *classSize = 0;
        // The name lengths leave out the terminator: a longest name of "abc" reports 3, while
        // CopyName wants 4. The data length counts stored bytes, and a key without entries reports
        // 0.
        size_t longestKey = 0, longestName = 0, longestData = 0;
        for (const auto& sub : k.subkeys) longestKey = std::max(longestKey, sub->name.size());
        for (const Value& v : k.values) {
            longestName = std::max(longestName, v.name.size());
            longestData = std::max(longestData, v.data.size());
        }
        if (subKeys) *subKeys = static_cast<DWORD>(k.subkeys.size());
        if (maxSubKeyLen) *maxSubKeyLen = static_cast<DWORD>(longestKey);
        if (maxClassLen) *maxClassLen = 0;
        if (values) *values = static_cast<DWORD>(k.values.size());
        if (maxValueNameLen) *maxValueNameLen = static_cast<DWORD>(longestName);
        if (maxValueLen) *maxValueLen = static_cast<DWORD>(longestData);
        if (securityDescriptor) *securityDescriptor = 0;
        if (lastWrite) *lastWrite = k.lastWrite;
        return ERROR_SUCCESS;
    });
}

}  // extern "C"
