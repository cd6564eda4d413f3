#include "app/shell/netpubhost.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/engine_services.h"
#include "app/shell/fileopendlg.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/plugins/comhelpers.h"
#include "kwnetmedia/ikwnetmedia.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

constexpr char16_t kHive[] = u"Software\\Vantorel\\TREL\\4.0";
constexpr char kHiveA[] = "Software\\Vantorel\\TREL\\4.0";
constexpr char16_t kIdentity[] = u"trelpro";
constexpr DWORD kAppId = 40;
constexpr DWORD kFileBuffer = 33280;

struct NetPubHost {
    IKwNetMedia* media = nullptr;
    HMODULE mediaLibrary = nullptr;
    HKWMETRIC mediaSettings = nullptr;
};

NetPubHost g_host;
std::string g_libraryFolder;

// Every "*.ext" pattern of the readable formats and the program's own types, as ".ext|".
std::u16string ExtensionList() {
    std::string list;
    auto add = [&](const std::string& patterns) {
        size_t at = 0;
        while (at < patterns.size()) {
            size_t end = patterns.find(';', at);
            if (end == std::string::npos) end = patterns.size();
            const std::string p = patterns.substr(at, end - at);
            at = end + 1;
            if (p.size() > 2 && p[0] == '*' && p[1] == '.' && p != "*.*") {
                std::string ext = p.substr(1) + "|";
                if (list.find(ext) == std::string::npos) list += ext;
            }
        }
    };
    char* filter = nullptr;
    LONG index = 0;
    KWFILE_DLG_PARAMS params{};
    params.kind = KWFILEDLG_KIND_ALL;
    FileDlg_BuildFilter(&params, &filter, &index);
    if (filter) {
        // "label\0patterns\0" pairs, ended by an empty label.
        for (const char* at = filter; *at;) {
            const char* patterns = at + strlen(at) + 1;
            add(patterns);
            at = patterns + strlen(patterns) + 1;
        }
        GlobalFree(filter);
    }
    add("*.cda;*.mid;*.smf;*.rmi;*.trd-zip;*.zip;*.trd;*.trd-bak");
    std::u16string wide(list.size() + 1, u'\0');
    MultiByteToWideChar(CP_UTF8, 0, list.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

}  // namespace

HRESULT NetPub_LoadComponents() {
    if (g_host.media) return S_OK;
    char path[MAX_PATH];
    if (!g_libraryFolder.empty()) {
        snprintf(path, sizeof path, "%skwnetmedia.so", g_libraryFolder.c_str());
    } else {
        const DWORD n = KwGetModulePath(nullptr, path, sizeof path);
        if (n == 0 || n + 16 >= sizeof path) return E_FAIL;
        strcat(path, "kwnetmedia.so");
    }
    g_host.mediaLibrary = LoadLibraryA(path);
    if (!g_host.mediaLibrary) return static_cast<HRESULT>(0x8004E007u);
    // The machine key the component reads its deployment settings from.
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kHiveA, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
    HRESULT hr = KwMetric_OpenSubKey(&g_host.mediaSettings, g_app.settings, "KwNetMedia");
    if (SUCCEEDED(hr))
        hr = KwDllCreateInstance(g_host.mediaLibrary, CLSID_KwNetMedia, nullptr, IID_IKwNetMedia,
                                 reinterpret_cast<void**>(&g_host.media));
    if (SUCCEEDED(hr)) {
        hr = g_host.media->Init(kHive, g_host.mediaSettings, kIdentity, kAppId);
        if (FAILED(hr)) {
            g_host.media->Release();
            g_host.media = nullptr;
        } else {
            g_host.media->InitVersionInfo(4, 0, 215);
            g_host.media->ImportParentIcon(nullptr);
        }
    }
    return hr;
}

void NetPub_Destroy() {
    if (g_host.media) g_host.media->Release();
    g_host.media = nullptr;
    if (g_host.mediaSettings) KwMetric_Close(g_host.mediaSettings);
    g_host.mediaSettings = nullptr;
    if (g_host.mediaLibrary) FreeLibrary(g_host.mediaLibrary);
    g_host.mediaLibrary = nullptr;
}

void NetPub_SetLibraryFolderForTests(const char* folder) {
    g_libraryFolder = folder ? folder : "";
}

BOOL NetPub_HasMediaComponent() {
    return g_host.media != nullptr;
}

void NetPub_ShowError(HWND owner, HRESULT result) {
    const char* text = nullptr;
    switch (static_cast<DWORD>(result)) {
        case 0x8004E0AEu:
            text = "There are no publishing sites currently available.";
            break;
        case 0x8004E0B1u:
            text = "There are no media sites currently available.";
            break;
        case 0x8004E0ECu:
            text = "$(AppName) did not detect an Internet connection. Please connect to the Internet and try again.";
            break;
        case 0x8004E0F5u:
            text = "$(AppName) was unable to connect to the server.  Please try again later.";
            break;
        default:
            return;
    }
    KwMsgBox(owner, MB_OK | MB_ICONEXCLAMATION, "%s", text);
}

HRESULT NetPub_GetMediaFromWeb(HWND owner) {
    if (!g_host.media) {
        KwMsgBox(owner, MB_OK | MB_ICONEXCLAMATION, "%s", "Download Media component failed to initialize.");
        return 1;
    }
    TransportUI_StopAll(1);
    const std::u16string extensions = ExtensionList();
    std::u16string folder(MAX_PATH, u'\0');
    const AppPrefs* prefs = Prefs_Get();
    MultiByteToWideChar(CP_UTF8, 0, prefs ? prefs->renderFolder : "", -1, folder.data(), MAX_PATH);
    std::vector<char16_t> files(kFileBuffer, u'\0');
    DWORD size = kFileBuffer;
    const HRESULT hr =
        g_host.media->ShowNetMediaDlg(owner, files.data(), &size, extensions.c_str(), folder.c_str(), nullptr, 0);
    if (SUCCEEDED(hr) && files[0]) {
        OpenList* list = nullptr;
        for (const char16_t* f = files.data(); *f; f += std::char_traits<char16_t>::length(f) + 1) {
            char path[MAX_PATH];
            if (WideCharToMultiByte(CP_UTF8, 0, f, -1, path, sizeof path, nullptr, nullptr) > 0)
                OpenList_AddFile(&list, path);
        }
        if (list) {
            if (hr == S_OK) OpenList_OpenEntries(list);
            OpenList_Free(list);
        }
    }
    if (FAILED(hr)) NetPub_ShowError(owner, hr);
    return hr;
}
