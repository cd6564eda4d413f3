// Settings store over the registry and the kernel's registry helpers. Readers never fail
// (missing values read as 0, the default or a zeroed buffer); writers report E_FAIL. Values
// are named by the id's magnitude with a type prefix; the id's sign picks the key.
#include "kernel/foundation/metric.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "kernel/foundation/kwstring.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/registry.h"

// Keeps each open settings location as two registry keys and passes the typed calls through a few
// shared helpers. A numbered call turns the kernel's pseudo handle into the real one, picks the
// key by the id, builds the value name, then reads or writes through ReadDword, ReadTyped or
// WriteValue. Either key may be null when it could not be created, so it is tested before use. The
// kernel's handle is shared state, opened on first use or at start-up under a lock. The deletes of
// whole settings keys and the COM unregistration both end in the recursive KwRegDeleteKey.
struct tKWMETRIC {
    char machinePath[MAX_PATH];
    HKEY machineKey;
    char userPath[MAX_PATH];
    HKEY userKey;
};

namespace {

constexpr const char* kAppFormat = "Software\\Vantorel\\%s\\%d.%d\\Metrics";
constexpr const char* kServiceFormat = "SYSTEM\\CurrentControlSet\\Services\\%s\\%d.%d\\Metrics";

// Held while g_kernel is opened or closed. It is not recursive, so nothing called under it may
// come back through Resolve with KWMETRIC_KERNEL.
std::mutex g_kernelLock;
HKWMETRIC g_kernel = nullptr;

// The version packs the major number in its top byte and the minor in the next; the low 16 bits do
// not reach the path. 0x04000000 gives 4 and 0, hence "4.0".
int Major(DWORD version) { return static_cast<int>((version >> 24) & 0xFF); }
int Minor(DWORD version) { return static_cast<int>((version >> 16) & 0xFF); }

void FormatPath(char* out, const char* format, const char* name, DWORD version, const char* subKey) {
    int n = std::snprintf(out, MAX_PATH, format, name ? name : "", Major(version), Minor(version));
    // snprintf returns the length it needed, so the sub key is appended only when the base path
    // fitted whole. The kernel's own arguments give a path ending in "\4.0\Metrics\Kernel".
    if (subKey && n >= 0 && n < MAX_PATH) std::snprintf(out + n, static_cast<size_t>(MAX_PATH - n), "\\%s", subKey);
}

// Ordinary handles, null included, pass through without the lock. The kernel's handle is used
// after the lock is released, so KwMetric_CloseKernel must not run while another thread is inside
// a settings call on it.
HKWMETRIC Resolve(HKWMETRIC h) {
    if (h != KWMETRIC_KERNEL) return h;
    std::lock_guard<std::mutex> guard(g_kernelLock);
    // A failed open leaves g_kernel null and the next use tries again. KwMetric_OpenKernel opens
    // with the same arguments; change both together, or the location depends on which runs first.
    if (!g_kernel) KwMetric_Open(&g_kernel, "TREL", 0x04000000, "Kernel");
    return g_kernel;
}

// The key an id lives in: per machine for negative ids, per user otherwise.
HKEY KeyFor(HKWMETRIC h, LONG id) {
    // A null handle, from the caller or from a failed kernel open, becomes a null key, which the
    // callers and read helpers test for.
    if (!h) return nullptr;
    return id < 0 ? h->machineKey : h->userKey;
}

void ValueName(char* out, const char* prefix, LONG id) {
    // Widening before the negation keeps the lowest LONG right: -2147483648 becomes 2147483648,
    // which 32 signed bits cannot hold. Id -5 with prefix "S" gives "S5".
    const unsigned long long mag = id < 0 ? 0ull - static_cast<long long>(id) : static_cast<unsigned long long>(id);
    std::snprintf(out, 24, "%s%llu", prefix, mag);
}

// Each type has its own name, so one id can hold several values side by side: id 7 may exist as
// "7", "S7", "B7" and "Z7". Codes outside the switch count as multi-strings, and RegTypeFor has to
// follow the same mapping.
const char* PrefixFor(DWORD typeCode) {
    switch (typeCode) {
        case KWMETRIC_STRING: return "S";
        case KWMETRIC_BINARY: return "B";
        case KWMETRIC_DWORD: return "";
        default: return "Z";
    }
}

DWORD RegTypeFor(DWORD typeCode) {
    switch (typeCode) {
        case KWMETRIC_STRING: return REG_SZ;
        case KWMETRIC_BINARY: return REG_BINARY;
        case KWMETRIC_DWORD: return REG_DWORD;
        default: return REG_MULTI_SZ;
    }
}

// Reads a DWORD value; false when missing or of another type or size.
bool ReadDword(HKEY key, const char* name, LONG* out) {
    if (!key) return false;
    DWORD type = 0, value = 0, size = sizeof value;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
        return false;
    // The result is stored only after this check, so on false *out keeps what the caller put
    // there.
    if (type != REG_DWORD || size != 4) return false;
    *out = static_cast<LONG>(value);
    return true;
}

HRESULT WriteValue(HKWMETRIC h, LONG id, const char* prefix, DWORD type, const void* data, DWORD size,
                   bool refuseKernel) {
    // This test must precede Resolve, which swaps the pseudo handle for the real one. KwSetMetric
    // passes false and may write kernel numbers; the string and binary setters pass true and are
    // refused.
    if (refuseKernel && h == KWMETRIC_KERNEL) return E_FAIL;
    h = Resolve(h);
    HKEY key = KeyFor(h, id);
    if (!key) return E_FAIL;
    char name[24];
    ValueName(name, prefix, id);
    return RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Reads a typed value into the buffer; returns the bytes read, 0 when missing, too large or
// of another type. *tooLarge receives the full size when the buffer was too small.
DWORD ReadTyped(HKEY key, const char* name, DWORD wantType, void* buffer, DWORD size, DWORD* tooLarge) {
    if (tooLarge) *tooLarge = 0;
    if (!key) return 0;
    // got goes in as the buffer's capacity and comes back as the value's stored length, which is
    // how the full size is known after ERROR_MORE_DATA.
    DWORD type = 0, got = size;
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, static_cast<BYTE*>(buffer), &got);
    if (rc == ERROR_MORE_DATA) {
        if (tooLarge && type == wantType) *tooLarge = got;
        return 0;
    }
    if (rc != ERROR_SUCCESS || type != wantType) return 0;
    return got > size ? 0 : got;
}

int GetStringLike(HKWMETRIC h, LONG id, const char* prefix, DWORD regType, char* buffer, DWORD size, const char* def,
                  BOOL keepEmpty, bool multi) {
    if (!buffer || size == 0) return 0;
    h = Resolve(h);
    char name[24];
    ValueName(name, prefix, id);
    // A missing value, one of another type and one too large for the buffer each count 0 bytes
    // here, and so end in the default, or in a zeroed buffer without one.
    DWORD count = ReadTyped(KeyFor(h, id), name, regType, buffer, size, nullptr);
    // Clears the tail along with anything a failed read left behind. The subtraction cannot wrap,
    // since ReadTyped does not return more than size.
    std::memset(buffer + count, 0, size - count);
    // A text read without its terminator is cut to keep the buffer terminated.
    if (count == size && buffer[size - 1] != 0) {
        buffer[size - 1] = 0;
        // A multi-string closes with two zeros, so cutting one costs its last two bytes.
        if (multi && size >= 2) buffer[size - 2] = 0;
    }
    // The terminator is not counted: "abc" is stored as 4 bytes and gives 3. For a multi-string
    // the zeros between its parts are counted.
    if (count > 1) return static_cast<int>(count - 1);
    // One byte is an empty stored string. With keepEmpty it stands as the answer; otherwise the
    // default replaces it, as for a missing value.
    if (count == 1 && keepEmpty) return 0;
    if (def) {
        std::memset(buffer, 0, size);
        // Holding back one byte for a multi-string leaves the zeroed last byte as its second
        // terminator.
        KwStrCopyN(buffer, def, static_cast<int>(multi && size >= 2 ? size - 1 : size));
        return static_cast<int>(std::strlen(buffer));
    }
    return 0;
}

HRESULT OpenPaths(HKWMETRIC* out, const char* format, const char* name, DWORD version, const char* subKey,
                  HKEY userRoot) {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    auto* h = static_cast<tKWMETRIC*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(tKWMETRIC)));
    if (!h) return E_OUTOFMEMORY;
    FormatPath(h->machinePath, format, name, version, subKey);
    std::strcpy(h->userPath, h->machinePath);
    // A key that cannot be created does not fail the open. An account without write access to
    // HKEY_LOCAL_MACHINE still gets a handle whose per-user ids work, while writes to negative ids
    // give E_FAIL.
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, h->machinePath, &h->machineKey) != ERROR_SUCCESS) h->machineKey = nullptr;
    if (RegCreateKeyA(userRoot, h->userPath, &h->userKey) != ERROR_SUCCESS) h->userKey = nullptr;
    *out = h;
    return S_OK;
}

}  // namespace

HRESULT KwMetric_Open(HKWMETRIC* out, const char* application, DWORD version, const char* subKey) {
    return OpenPaths(out, kAppFormat, application, version, subKey, HKEY_CURRENT_USER);
}

HRESULT KwMetric_OpenService(HKWMETRIC* out, const char* service, DWORD version, const char* subKey) {
    // Both keys get the same root and path, so the sign of an id makes no difference on a service
    // handle: 5 and -5 name the same value.
    return OpenPaths(out, kServiceFormat, service, version, subKey, HKEY_LOCAL_MACHINE);
}

// The new handle sits beside the parent's sub key, not below it: from "\4.0\Metrics\Kernel", sub
// key "X" opens "\4.0\Metrics\X".
HRESULT KwMetric_OpenSubKey(HKWMETRIC* out, HKWMETRIC parent, const char* subKey) {
    if (out) *out = nullptr;
    if (!parent || parent == KWMETRIC_KERNEL || !out) return E_FAIL;
    // Read the application and version back from "Software\Vantorel\<app>\<major>.<minor>\...".
    const char* prefix = "Software\\Vantorel\\";
    const size_t plen = std::strlen(prefix);
    // Service paths begin differently, so a handle from KwMetric_OpenService is refused here.
    if (std::strncmp(parent->userPath, prefix, plen) != 0) return E_FAIL;
    const char* app = parent->userPath + plen;
    const char* slash = std::strchr(app, '\\');
    if (!slash) return E_FAIL;
    char name[MAX_PATH];
    KwStrCopyN(name, app, static_cast<int>(slash - app) + 1);
    char* endMajor = nullptr;
    const long major = std::strtol(slash + 1, &endMajor, 10);
    if (*endMajor != '.') return E_FAIL;
    char* endMinor = nullptr;
    const long minor = std::strtol(endMajor + 1, &endMinor, 10);
    if (*endMinor != '\\' && *endMinor != 0) return E_FAIL;
    // Rebuilds the packed form that Major and Minor take apart: 4 and 10 give 0x040A0000.
    const DWORD version = (static_cast<DWORD>(major & 0xFF) << 24) | (static_cast<DWORD>(minor & 0xFF) << 16);
    return KwMetric_Open(out, name, version, subKey);
}

HRESULT KwMetric_Close(HKWMETRIC h) {
    // The pseudo handle owns nothing; the real kernel handle is released by KwMetric_CloseKernel.
    if (!h || h == KWMETRIC_KERNEL) return 0;
    if (h->userKey) RegCloseKey(h->userKey);
    if (h->machineKey) RegCloseKey(h->machineKey);
    HeapFree(GetProcessHeap(), 0, h);
    return 0;
}

HRESULT KwMetric_CloseAndDeleteKey(HKWMETRIC h) {
    if (!h || h == KWMETRIC_KERNEL) return E_FAIL;
    // The keys are closed before the deletes because the platform keeps a deleted key until its
    // last handle closes. The paths live inside the handle, so its memory goes last.
    if (h->userKey) RegCloseKey(h->userKey);
    if (h->machineKey) RegCloseKey(h->machineKey);
    KwRegDeleteKey(HKEY_CURRENT_USER, h->userPath);
    KwRegDeleteKey(HKEY_LOCAL_MACHINE, h->machinePath);
    HeapFree(GetProcessHeap(), 0, h);
    return 0;
}

HRESULT KwMetric_DeleteAll(const char* application, DWORD version) { return KwMetric_DeleteKey(application, version, nullptr); }

// Without a sub key the path ends at Metrics, so the delete takes in that key and its sub keys;
// the version and application keys above it stay.
HRESULT KwMetric_DeleteKey(const char* application, DWORD version, const char* subKey) {
    char path[MAX_PATH];
    FormatPath(path, kAppFormat, application, version, subKey);
    KwRegDeleteKey(HKEY_LOCAL_MACHINE, path);
    KwRegDeleteKey(HKEY_CURRENT_USER, path);
    return 0;
}

HRESULT KwMetric_DeleteAllService(const char* service, DWORD version) {
    return KwMetric_DeleteKeyService(service, version, nullptr);
}

HRESULT KwMetric_DeleteKeyService(const char* service, DWORD version, const char* subKey) {
    char path[MAX_PATH];
    FormatPath(path, kServiceFormat, service, version, subKey);
    KwRegDeleteKey(HKEY_LOCAL_MACHINE, path);
    return 0;
}

LONG KwGetMetric(HKWMETRIC h, LONG id) {
    h = Resolve(h);
    char name[24];
    ValueName(name, "", id);
    LONG v = 0;
    return ReadDword(KeyFor(h, id), name, &v) ? v : 0;
}

LONG KwGetMetricEx(HKWMETRIC h, LONG id, LONG minimum, LONG maximum, LONG def) {
    h = Resolve(h);
    HKEY key = KeyFor(h, id);
    if (!key) return def;
    char name[24];
    ValueName(name, "", id);
    LONG v = def;
    if (!ReadDword(key, name, &v)) v = def;
    // Equal limits, such as 0 and 0, switch limiting off. With limits 1 to 10, a stored 25 reads
    // as 10 and a default of 0 for a missing value reads as 1; the early return without a key
    // gives def unlimited.
    if (minimum == maximum) return v;
    if (v < minimum) return minimum;
    if (v > maximum) return maximum;
    return v;
}

BOOL KwGetMetricBool(HKWMETRIC h, LONG id, BOOL def) {
    h = Resolve(h);
    HKEY key = KeyFor(h, id);
    if (!key) return def;
    char name[24];
    ValueName(name, "", id);
    LONG v = 0;
    if (!ReadDword(key, name, &v)) return def != 0;
    return v != 0;
}

HRESULT KwSetMetric(HKWMETRIC h, LONG id, LONG value) {
    const DWORD v = static_cast<DWORD>(value);
    return WriteValue(h, id, "", REG_DWORD, &v, sizeof v, false);
}

DWORD KwGetMetricBinary(HKWMETRIC h, LONG id, void* buffer, DWORD size) {
    if (!buffer) return 0;
    h = Resolve(h);
    char name[24];
    ValueName(name, "B", id);
    const DWORD got = ReadTyped(KeyFor(h, id), name, REG_BINARY, buffer, size, nullptr);
    // After a miss got is 0 and the whole buffer is cleared. A result of 0 does not tell a missing
    // value from one too large; KwGetMetricBinaryEx does.
    std::memset(static_cast<BYTE*>(buffer) + got, 0, size - got);
    return got;
}

HRESULT KwGetMetricBinaryEx(HKWMETRIC h, LONG id, void* buffer, DWORD size, DWORD* outSize) {
    if (!outSize) return E_INVALIDARG;
    *outSize = 0;
    h = Resolve(h);
    HKEY key = KeyFor(h, id);
    if (!key) return KWERR_NOKEY;
    char name[24];
    ValueName(name, "B", id);
    DWORD full = 0;
    const DWORD got = ReadTyped(key, name, REG_BINARY, buffer, buffer ? size : 0, &full);
    // A 40-byte value read into a 16-byte buffer arrives here with full at 40, so the caller
    // learns what size to retry with.
    if (full) {
        *outSize = full;
        return KWERR_BUFFERTOOSMALL;
    }
    if (buffer) std::memset(static_cast<BYTE*>(buffer) + got, 0, size - got);
    *outSize = got;
    if (!got) {
        // An empty stored value is present; tell it from a missing one.
        DWORD type = 0, len = 0;
        if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &len) == ERROR_SUCCESS && type == REG_BINARY &&
            len == 0)
            return S_OK;
        return S_FALSE;
    }
    return S_OK;
}

HRESULT KwSetMetricBinary(HKWMETRIC h, LONG id, const void* bytes, DWORD size) {
    if (!h) return E_FAIL;
    return WriteValue(h, id, "B", REG_BINARY, bytes, size, true);
}

int KwGetMetricStringEx(HKWMETRIC h, LONG id, char* buffer, DWORD size, const char* def, BOOL keepEmpty) {
    return GetStringLike(h, id, "S", REG_SZ, buffer, size, def, keepEmpty, false);
}

HRESULT KwSetMetricString(HKWMETRIC h, LONG id, const char* text) {
    if (!h || !text) return E_FAIL;
    // The terminator is stored too, so an empty text takes one byte, the case keepEmpty looks for
    // when reading.
    return WriteValue(h, id, "S", REG_SZ, text, static_cast<DWORD>(std::strlen(text) + 1), true);
}

int KwGetMetricMultiStringEx(HKWMETRIC h, LONG id, char* buffer, DWORD size, const char* def, BOOL keepEmpty) {
    return GetStringLike(h, id, "Z", REG_MULTI_SZ, buffer, size, def, keepEmpty, true);
}

// The bytes are stored as given, so size must cover the zeros between the strings and the closing
// pair.
HRESULT KwSetMetricMultiString(HKWMETRIC h, LONG id, const void* data, DWORD size) {
    if (!h) return E_FAIL;
    return WriteValue(h, id, "Z", REG_MULTI_SZ, data, size, true);
}

HRESULT KwDoesMetricExist(HKWMETRIC h, LONG id, DWORD typeCode) {
    h = Resolve(h);
    HKEY key = KeyFor(h, id);
    if (!key) return S_FALSE;
    char name[24];
    ValueName(name, PrefixFor(typeCode), id);
    BYTE one[1];
    DWORD type = 0, size = sizeof one;
    // One byte of room is enough: ERROR_MORE_DATA still proves the value exists and still reports
    // its type.
    const LONG rc = RegQueryValueExA(key, name, nullptr, &type, one, &size);
    return (rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) && type == RegTypeFor(typeCode) ? S_OK : S_FALSE;
}

HRESULT KwDeleteMetric(HKWMETRIC h, LONG id, DWORD typeCode) {
    h = Resolve(h);
    HKEY key = KeyFor(h, id);
    if (!key) return S_FALSE;
    char name[24];
    ValueName(name, PrefixFor(typeCode), id);
    // The stored type is not checked, just the prefixed name. A missing value gives E_FAIL, while
    // a missing key gave S_FALSE above.
    return RegDeleteValueA(key, name) == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// Named values sit on the per-user side and get no prefix, so the name "7" reaches the same value
// as id 7.
LONG KwGetMetricUsingName(HKWMETRIC h, const char* name) {
    h = Resolve(h);
    LONG v = 0;
    return h && name && ReadDword(h->userKey, name, &v) ? v : 0;
}

HRESULT KwSetMetricUsingName(HKWMETRIC h, const char* name, LONG value) {
    h = Resolve(h);
    if (!h || !h->userKey || !name) return E_FAIL;
    const DWORD v = static_cast<DWORD>(value);
    return RegSetValueExA(h->userKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) == ERROR_SUCCESS
               ? S_OK
               : E_FAIL;
}

LONG KwRegGetSubKeyCount(HKEY root, const char* path, DWORD* longestPlusOne) {
    // Set before anything can fail, so a caller sizing a name buffer by it gets at least room for
    // a terminator.
    if (longestPlusOne) *longestPlusOne = 1;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return -1;
    DWORD count = 0, longest = 0;
    const LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, &longest, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return -1;
    if (longestPlusOne) *longestPlusOne = longest + 1;
    return static_cast<LONG>(count);
}

LONG KwRegDeleteKey(HKEY root, const char* path) {
    LONG result = ERROR_SUCCESS;
    // Deleting shifts the enumeration, so one pass may leave sub keys behind and the passes
    // repeat; a pass that removes nothing (a key without delete rights) ends the loop.
    for (;;) {
        // A key that cannot be opened counts -1, which also enters the branch below, where the
        // open's own error is returned.
        const LONG subKeys = KwRegGetSubKeyCount(root, path, nullptr);
        if (subKeys != 0) {
            HKEY key = nullptr;
            const LONG rc = RegOpenKeyA(root, path, &key);
            if (rc != ERROR_SUCCESS) return rc;
            char name[MAX_PATH + 1];
            // With sub keys A, B and C, index 0 removes A, index 1 then finds C and index 2 finds
            // nothing. B waits for the next pass, which runs because the count fell from 3 to 1.
            for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
                char child[2 * MAX_PATH + 2];
                std::snprintf(child, sizeof child, "%s\\%s", path, name);
                KwRegDeleteKey(root, child);
            }
            RegCloseKey(key);
        }
        result = RegDeleteKeyA(root, path);
        HKEY still = nullptr;
        // Whether the key still opens, not the delete's result, decides if the work is done.
        if (RegOpenKeyA(root, path, &still) != ERROR_SUCCESS) return result;
        RegCloseKey(still);
        const LONG left = KwRegGetSubKeyCount(root, path, nullptr);
        if (left < 0 || left >= subKeys) return result != ERROR_SUCCESS ? result : static_cast<LONG>(ERROR_ACCESS_DENIED);
    }
}

BOOL KwIsPowerUser() {
    const char* path = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\~KwTestLoginPrivilege";
    HKEY key = nullptr;
    // The right to write per machine is tested by using it: a scratch key is created and removed
    // again.
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, path, &key) != ERROR_SUCCESS) return FALSE;
    RegCloseKey(key);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
    return TRUE;
}

HRESULT KwGuidToString(REFGUID g, char* buffer, int size) {
    char text[40];
    // Gives 36 lower-case characters without braces, the form KwGuidFromString reads;
    // KwRegisterServer adds braces and capitals itself.
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    if (buffer && size > 0) KwStrCopyN(buffer, text, size);
    return 0;
}

HRESULT KwGuidFromString(const char* text, GUID* out) {
    if (!text || !out) return E_FAIL;
    unsigned d1 = 0, d2 = 0, d3 = 0, d4 = 0, b[6] = {};
    int used = 0;
    if (std::sscanf(text, "%8x-%4x-%4x-%4x-%2x%2x%2x%2x%2x%2x%n", &d1, &d2, &d3, &d4, &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5], &used) != 10)
        return E_FAIL;
    out->Data1 = d1;
    out->Data2 = static_cast<WORD>(d2);
    out->Data3 = static_cast<WORD>(d3);
    // The fourth group is read as one number and split high byte first: "c0a1" gives c0, then a1.
    out->Data4[0] = static_cast<BYTE>(d4 >> 8);
    out->Data4[1] = static_cast<BYTE>(d4);
    for (int i = 0; i < 6; ++i) out->Data4[2 + i] = static_cast<BYTE>(b[i]);
    return S_OK;
}

HRESULT KwRegisterServer(HMODULE module, REFCLSID clsid, const char* description, BOOL doRegister) {
    char id[40], braced[44];
    KwGuidToString(clsid, id, sizeof id);
    std::snprintf(braced, sizeof braced, "{%s}", id);
    for (char* p = braced; *p; ++p)
        if (*p >= 'a' && *p <= 'f') *p = static_cast<char>(*p - 32);  // the platform's braced form
    HKEY clsidKey = nullptr;
    if (RegOpenKeyA(HKEY_CLASSES_ROOT, "CLSID", &clsidKey) != ERROR_SUCCESS &&
        RegCreateKeyA(HKEY_CLASSES_ROOT, "CLSID", &clsidKey) != ERROR_SUCCESS)
        return E_FAIL;
    HRESULT hr = S_OK;
    if (!doRegister) {
        char path[64];
        std::snprintf(path, sizeof path, "CLSID\\%s", braced);
        // The delete has to be recursive because the class key holds InProcServer32. Its result is
        // not used, so unregistering a class that is not there still succeeds.
        KwRegDeleteKey(HKEY_CLASSES_ROOT, path);
    } else {
        HKEY key = nullptr, server = nullptr;
        if (RegCreateKeyA(clsidKey, braced, &key) != ERROR_SUCCESS) {
            hr = E_FAIL;
        } else {
            const char* desc = description ? description : "";
            RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(desc),
                           static_cast<DWORD>(std::strlen(desc) + 1));
            char file[MAX_PATH] = "";
            GetModuleFileNameA(module, file, sizeof file);
            if (RegCreateKeyA(key, "InProcServer32", &server) == ERROR_SUCCESS) {
                RegSetValueExA(server, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(file),
                               static_cast<DWORD>(std::strlen(file) + 1));
                // The size of 5 is the four letters and the terminator.
                RegSetValueExA(server, "ThreadingModel", 0, REG_SZ, reinterpret_cast<const BYTE*>("Both"), 5);
                RegCloseKey(server);
            }
            RegCloseKey(key);
        }
    }
    RegCloseKey(clsidKey);
    return hr;
}

HRESULT KwMetric_OpenKernel() {
    std::lock_guard<std::mutex> guard(g_kernelLock);
    if (g_kernel) return S_OK;
    return KwMetric_Open(&g_kernel, "TREL", 0x04000000, "Kernel");
}

void KwMetric_CloseKernel() {
    std::lock_guard<std::mutex> guard(g_kernelLock);
    // Closing null does nothing, so a second call is harmless. Clearing the pointer afterwards
    // lets a later use of KWMETRIC_KERNEL open a new handle.
    KwMetric_Close(g_kernel);
    g_kernel = nullptr;
}

// The text lies inside the handle and is valid until that handle is closed.
const char* KwMetric_UserPath(HKWMETRIC h) {
    h = Resolve(h);
    return h ? h->userPath : "";
}
const char* KwMetric_MachinePath(HKWMETRIC h) {
    h = Resolve(h);
    return h ? h->machinePath : "";
}
