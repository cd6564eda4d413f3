// Small kernel helpers (see filehelpers.h): each opens what it needs and lets it go before it
// returns, so nothing is held between calls.
#include "kernel/explorer/filehelpers.h"

#include <string>

#include "kernel/media/fileio/fileioifaces.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/module.h"
#include "platform/text.h"

namespace {

// Answers short questions about libraries and files, and leads from a path or a plug-in key to
// that plug-in's install wizard. The path form of the wizard entry asks the manager for a reader
// key and hands it to the key form, which creates the class object, queries it for the wizard,
// asks what the context calls for and shows it. Narrow paths are widened before they reach the
// manager. Failures come back as 0, null, 1 or an HRESULT, according to the function.
constexpr HRESULT kCannotOpen = static_cast<HRESULT>(0x8004E007u);
constexpr HRESULT kShortRead = static_cast<HRESULT>(0x8004E008u);

// Converts in two passes: the first asks for the length, the second fills the string. The length
// -1 makes the count include the terminating zero, which the last resize drops: "abc" gives n = 4
// and a string of 3. A failed count gives an empty string.
std::u16string Wide(const char* text) {
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return {};
    std::u16string out(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

}  // namespace

ULONGLONG KwGetDllVersion(const char* dllName) {
    HMODULE library = dllName ? LoadLibraryA(dllName) : nullptr;
    if (!library) return 0;
    ULONGLONG version = 0;
    if (auto get = ProcAddressAs<DLLGETVERSIONPROC>(GetProcAddress(library, "DllGetVersion"))) {
        DLLVERSIONINFO info{};
        info.cbSize = sizeof info;
        // Each half is cut to 16 bits so that a large minor number cannot run into the major.
        // Version 5.82 becomes 0x00050052, then 0x0005005200000000 after the shift.
        if (SUCCEEDED(get(&info)))
            version = static_cast<ULONGLONG>(((info.dwMajorVersion & 0xFFFFu) << 16) | (info.dwMinorVersion & 0xFFFFu))
                      << 32;
    }
    FreeLibrary(library);
    return version;
}

HRESULT KwGetFileSizeByName(const char* path, ULONGLONG* size) {
    if (size) *size = 0;
    if (!path || !size) return E_POINTER;
    // Sharing only reads means that a file another handle has open for writing ends in
    // kCannotOpen.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kCannotOpen;
    LARGE_INTEGER length{};
    const BOOL ok = GetFileSizeEx(file, &length);
    CloseHandle(file);
    if (!ok) return kShortRead;  // never a size of 0 reported as read
    *size = static_cast<ULONGLONG>(length.QuadPart);
    return S_OK;
}

HIMAGELIST KwImageList_Duplicate(HIMAGELIST list) {
    HMODULE library = LoadLibraryA("COMCTL32.DLL");
    if (!library) return nullptr;
    auto duplicate = ProcAddressAs<HIMAGELIST (*)(HIMAGELIST)>(GetProcAddress(library, "ImageList_Duplicate"));
    HIMAGELIST copy = duplicate ? duplicate(list) : nullptr;
    FreeLibrary(library);
    return copy;
}

LONG KwShowFioInstallWizard(HWND owner, IKwFileIOManager* manager, DWORD pluginKey, BOOL isReader, LONG context,
                            LONG option) {
    if (!manager) return 1;
    IUnknown* object = nullptr;
    HRESULT hr;
    if (isReader) {
        IKwReadFileClass* reader = nullptr;
        hr = manager->CreateReaderById(&reader, pluginKey);
        object = reader;
    } else {
        IKwRenderFileClass* renderer = nullptr;
        hr = manager->CreateRendererById(&renderer, pluginKey);
        object = renderer;
    }
    if (FAILED(hr) || !object) return 1;
    IKwFioInstallWizard* wizard = nullptr;
    // The HRESULT is not looked at; a pointer still null is the sign that the class offers no
    // wizard. The wizard carries its own reference, so the class object can go before it is used.
    object->QueryInterface(IID_IKwFioInstallWizard, reinterpret_cast<void**>(&wizard));
    object->Release();
    if (!wizard) return 1;
    bool wanted = true;
    switch (context) {
        case KWFIOWIZ_SECOND: wanted = wizard->AskSecond() != FALSE; break;
        case KWFIOWIZ_THIRD: wanted = wizard->AskThird() != FALSE; break;
        case KWFIOWIZ_FIRST: wanted = wizard->AskFirst() != FALSE; break;
        case KWFIOWIZ_THIRD_THEN_FIRST: wanted = wizard->AskThird() != FALSE && wizard->AskFirst() != FALSE; break;
        default: break;
    }
    const LONG result = wanted ? wizard->Show(owner, option) : 1;
    wizard->Release();
    return result;
}

LONG KwShowFioInstallWizard(HWND owner, IKwFileIOManager* manager, const char* filePath, LONG context, LONG option) {
    if (!manager || !filePath) return 1;
    HANDLE file = CreateFileA(filePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    const std::u16string wide = Wide(filePath);
    const WCHAR* name = wide.c_str();
    DWORD key = 0;
    // Contents come first. The name is tried only after a failure other than KWFIO_E_NOTMEDIA,
    // which ends the search with 1.
    HRESULT hr = manager->FindReaderForHandle(file, name, &key);
    // A plug-in that knows the format but is not set up is what the wizard is for.
    if (hr == KWFIO_E_NOTINITIALISED) hr = S_OK;
    else if (FAILED(hr) && hr != KWFIO_E_NOTMEDIA) hr = manager->FindReaderForName(name, &key);
    CloseHandle(file);
    if (FAILED(hr)) return 1;
    return KwShowFioInstallWizard(owner, manager, key, TRUE, context, option);
}

HRESULT KwFioFindLockedReader(const char* filePath, IKwFileIOManager* manager, IKwMediaFile** reader) {
    if (!reader) return E_POINTER;
    *reader = nullptr;
    if (!manager || !filePath) return E_POINTER;
    IKwFioReaderLookup* lookup = nullptr;
    HRESULT hr = manager->QueryInterface(IID_IKwFioReaderLookup, reinterpret_cast<void**>(&lookup));
    // A query that succeeds but leaves no pointer must not be returned as success, so it becomes
    // E_NOINTERFACE.
    if (FAILED(hr) || !lookup) return FAILED(hr) ? hr : E_NOINTERFACE;
    const std::u16string wide = Wide(filePath);
    hr = lookup->OpenWithLoadedReader(wide.c_str(), reader);
    lookup->Release();
    return hr;
}
