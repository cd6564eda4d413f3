// The FileIO manager's settings interface: wide-text access to its "FileIOManager" settings
// for plug-ins and preference pages, forwarding to the kernel's settings functions. Without an
// open settings handle reads give their defaults and writes fail. Id 10001 is the language.
#include <cstring>
#include <vector>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/media/fileio/fiomanager.h"

using namespace kwfio;

namespace {
// Passes each settings call to the kernel function of the same purpose on the shared settings_
// handle, converting text through temporary narrow buffers. Reads return zero, empty text or the
// caller's numeric default when the handle is null, setters return E_FAIL, and MetricExists and
// DeleteMetric return 1. The language id is the exception: GetMetricBinary answers it from the
// kernel's language, with or without a handle.
constexpr LONG kLanguageId = 10001;

// Returns the characters written without the terminator. A text that does not fit is cut to length
// - 1 characters.
int ToWide(const char* narrow, WCHAR* buffer, DWORD length) {
    if (length == 0) return 0;
    KwMultiByteToWide(buffer, narrow, int(length));
    buffer[length - 1] = 0;
    return KwWideLength(buffer);
}
}  // namespace

HRESULT CKwFileIOManager::MetricExists(LONG id, DWORD type) {
    return settings_ ? KwDoesMetricExist(settings_, id, type) : 1;
}
LONG CKwFileIOManager::GetMetric(LONG id) {
    return settings_ ? KwGetMetric(settings_, id) : 0;
}
LONG CKwFileIOManager::GetMetricEx(LONG id, LONG minimum, LONG maximum, LONG def) {
    return settings_ ? KwGetMetricEx(settings_, id, minimum, maximum, def) : def;
}
BOOL CKwFileIOManager::GetMetricBool(LONG id, BOOL def) {
    return settings_ ? KwGetMetricBool(settings_, id, def) : def;
}

DWORD CKwFileIOManager::GetMetricBinary(LONG id, void* buffer, DWORD size) {
    if (buffer && size) std::memset(buffer, 0, size);
    if (id == kLanguageId) {
        // The id needs four bytes. A smaller buffer gets 0 back and keeps the zeros written above.
        if (!buffer || size < 4) return 0;
        const DWORD lcid = KernelLanguageId();
        kwbytes::PutLE32(static_cast<BYTE*>(buffer), lcid);
        return 4;
    }
    return settings_ ? KwGetMetricBinary(settings_, id, buffer, size) : 0;
}

int CKwFileIOManager::GetMetricString(LONG id, WCHAR* buffer, DWORD length) {
    return GetMetricStringEx(id, buffer, length, nullptr, TRUE);
}

// Returns the character count. Without a settings handle the buffer stays empty and def is not
// used.
int CKwFileIOManager::GetMetricStringEx(LONG id, WCHAR* buffer, DWORD length, const WCHAR* def, BOOL keepEmpty) {
    if (!buffer || length == 0) return 0;
    std::memset(buffer, 0, length * sizeof(WCHAR));
    if (!settings_) return 0;
    // Two bytes per wide character: a length of 100 gives 201 zeroed bytes, of which the kernel is
    // told 200, so the last one still ends the text.
    std::vector<char> narrow(size_t(length) * 2 + 1, 0);
    std::vector<char> narrowDef;
    if (def) {
        narrowDef.assign(size_t(KwWideLength(def)) * 3 + 1, 0);
        KwWideToMultiByte(narrowDef.data(), def, int(narrowDef.size()));
    }
    const int n = KwGetMetricStringEx(settings_, id, narrow.data(), DWORD(length) * 2, def ? narrowDef.data() : nullptr,
                                      keepEmpty);
    // A count of 0 or less counts as no text only if the buffer is empty too.
    if (n <= 0 && !narrow[0]) return 0;
    return ToWide(narrow.data(), buffer, length);
}

HRESULT CKwFileIOManager::SetMetric(LONG id, DWORD value) {
    return settings_ ? KwSetMetric(settings_, id, LONG(value)) : E_FAIL;
}
HRESULT CKwFileIOManager::SetMetricBinary(LONG id, const void* bytes, DWORD size) {
    return settings_ ? KwSetMetricBinary(settings_, id, bytes, size) : E_FAIL;
}
// A null text is stored as an empty string; it does not delete the setting.
HRESULT CKwFileIOManager::SetMetricString(LONG id, const WCHAR* text) {
    if (!settings_) return E_FAIL;
    std::vector<char> narrow(size_t(text ? KwWideLength(text) : 0) * 3 + 1, 0);
    if (text) KwWideToMultiByte(narrow.data(), text, int(narrow.size()));
    return KwSetMetricString(settings_, id, narrow.data());
}
HRESULT CKwFileIOManager::DeleteMetric(LONG id, DWORD type) {
    return settings_ ? KwDeleteMetric(settings_, id, type) : 1;
}
