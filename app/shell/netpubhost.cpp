#include "app/shell/netpubhost.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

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
#include "app/base/appbase.h"
#include "app/project/media/bgops.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/shell/renderas.h"
#include "kernel/imaging/kwimaging.h"
#include "kernel/media/chunks/summary.h"
#include "kernel/media/images/kwimage.h"
#include "app/shell/toolbars.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "kwnetmedia/ikwnetmedia.h"
#include "kwpublish/ikwpublish.h"
#include "platform/dialog.h"
#include "platform/files.h"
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
    IKwPublish* publish = nullptr;
    HMODULE publishLibrary = nullptr;
    HKWMETRIC publishSettings = nullptr;
    std::string rendered;  // the last file rendered for publishing
    bool built = false;    // between NetPub_ConstructHost and NetPub_Destroy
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

// "<program folder><name>".
bool LibraryPath(const char* name, char* path, size_t size) {
    if (!g_libraryFolder.empty()) {
        const int n = snprintf(path, size, "%s%s", g_libraryFolder.c_str(), name);
        return n > 0 && static_cast<size_t>(n) < size;
    }
    const DWORD n = KwGetModulePath(nullptr, path, static_cast<DWORD>(size));
    if (n == 0 || n + strlen(name) + 1 >= size) return false;
    strcat(path, name);
    return true;
}

}  // namespace

void NetPub_ConstructHost() {
    if (g_host.built) NetPub_Destroy();
    g_host = NetPubHost{};
    g_host.built = true;
}

HRESULT NetPub_LoadComponents() {
    if (!g_host.built) return E_UNEXPECTED;
    if (g_host.media || g_host.publish) return S_OK;
    // The machine key the components read their deployment settings from.
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kHiveA, 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
    char path[MAX_PATH];
    if (!LibraryPath("kwpublish.so", path, sizeof path)) return E_FAIL;
    g_host.publishLibrary = LoadLibraryA(path);
    if (!g_host.publishLibrary) return static_cast<HRESULT>(0x8004E007u);
    HRESULT hr = KwMetric_OpenSubKey(&g_host.publishSettings, g_app.settings, "KwPublish");
    if (SUCCEEDED(hr))
        hr = KwDllCreateInstance(g_host.publishLibrary, CLSID_KwPublish, nullptr, IID_IKwPublish,
                                 reinterpret_cast<void**>(&g_host.publish));
    if (SUCCEEDED(hr)) {
        g_host.publish->UpdateKernelLCID(0x0409);
        hr = g_host.publish->Init(kHive, g_host.publishSettings, kIdentity, kAppId);
        if (FAILED(hr)) {
            g_host.publish->Release();
            g_host.publish = nullptr;
        } else {
            g_host.publish->InitVersionInfo(4, 0, 215);
        }
    }
    // Without the publishing component the download component is not loaded either.
    if (FAILED(hr)) return hr;

    if (!LibraryPath("kwnetmedia.so", path, sizeof path)) return E_FAIL;
    g_host.mediaLibrary = LoadLibraryA(path);
    if (!g_host.mediaLibrary) return static_cast<HRESULT>(0x8004E007u);
    hr = KwMetric_OpenSubKey(&g_host.mediaSettings, g_app.settings, "KwNetMedia");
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
            g_host.publish->ImportParentIcon(nullptr);
            NetPub_UpdateToolbar(Toolbar_PaneToolbar(Toolbar_MainPane()));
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
    if (g_host.publish) g_host.publish->Release();
    g_host.publish = nullptr;
    if (g_host.publishSettings) KwMetric_Close(g_host.publishSettings);
    g_host.publishSettings = nullptr;
    if (g_host.publishLibrary) FreeLibrary(g_host.publishLibrary);
    g_host.publishLibrary = nullptr;
    if (!g_host.rendered.empty()) DeleteFileA(g_host.rendered.c_str());
    g_host.rendered.clear();
    g_host.built = false;
}

void NetPub_SetLibraryFolderForTests(const char* folder) {
    g_libraryFolder = folder ? folder : "";
}

BOOL NetPub_HasMediaComponent() {
    return g_host.media != nullptr;
}

BOOL NetPub_HasPublishComponent() {
    return g_host.publish != nullptr;
}

void NetPub_SetPublishComponentForTests(IKwPublish* component) {
    if (component) component->AddRef();
    if (g_host.publish) g_host.publish->Release();
    g_host.publish = component;
}

BOOL NetPub_GetPublishTarget(char* out, int size) {
    if (!out || size <= 0) return FALSE;
    out[0] = 0;
    if (!g_host.publish) return FALSE;
    char16_t name[260] = {};
    DWORD count = 260;
    if (g_host.publish->GetCurrentProviderInfo(name, &count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                               nullptr, nullptr) == S_OK &&
        WideCharToMultiByte(CP_UTF8, 0, name, -1, out, size, nullptr, nullptr) <= 0)
        out[0] = 0;
    return TRUE;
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

// ---- publishing ----

namespace {

constexpr DWORD kNoAccount = 0x8004E0ADu, kNoTarget = 0x8004E0AEu, kSmallBuffer = 0x8004E03Cu;

// What the publishing target's media restrictions say about one kind of media.
struct PublishLimits {
    LONGLONG maxFileSize = 0;   // bytes, 0: none
    LONGLONG maxDuration = 0;   // 100 ns, 0: none
};

// The first element of that name below node, compared without regard to case, each child
// before its own children.
xmlNode* FindElement(xmlNode* node, const char* name, int depth = 0) {
    if (depth > 64) return nullptr;
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && strcasecmp(reinterpret_cast<const char*>(c->name), name) == 0) return c;
    for (xmlNode* c = node ? node->children : nullptr; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (xmlNode* found = FindElement(c, name, depth + 1)) return found;
    }
    return nullptr;
}

std::string ElementText(xmlNode* node) {
    if (!node) return {};
    xmlChar* t = xmlNodeGetContent(node);
    std::string out = t ? reinterpret_cast<const char*>(t) : "";
    xmlFree(t);
    return out;
}

// The restrictions document: parsed from memory without network access, entity substitution
// or DTD loading; numbers out of range are taken as absent.
PublishLimits ReadLimits(const BYTE* xml, DWORD size, bool video) {
    PublishLimits limits;
    if (!xml || size == 0 || size > 16u * 1024 * 1024) return limits;
    xmlDoc* doc = xmlReadMemory(reinterpret_cast<const char*>(xml), static_cast<int>(size), "restrictions.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) return limits;
    xmlNode top{};
    top.children = xmlDocGetRootElement(doc);
    xmlNode* section = FindElement(&top, video ? "videomedia" : "audiomedia");
    if (section) {
        const std::string size = ElementText(FindElement(section, "maxfilesize"));
        char* end = nullptr;
        const long long bytes = strtoll(size.c_str(), &end, 10);
        if (!size.empty() && end && *end == 0 && bytes > 0) limits.maxFileSize = bytes;
        const std::string duration = ElementText(FindElement(section, "maxtimeduration"));
        int h = 0, m = 0, sec = 0;
        char extra = 0;
        if (sscanf(duration.c_str(), "%d:%d:%d%c", &h, &m, &sec, &extra) == 3 && h >= 0 && h < 10000 && m >= 0 &&
            m < 60 && sec >= 0 && sec < 60)
            limits.maxDuration = (static_cast<LONGLONG>(h) * 3600 + m * 60 + sec) * 10000000LL;
    }
    xmlFreeDoc(doc);
    return limits;
}

// The account's name (its password is not asked for); the setup wizard runs once when there
// is no account or target yet.
HRESULT AskAccount(HWND owner) {
    for (int attempt = 0;; ++attempt) {
        DWORD size = 0;
        HRESULT hr = g_host.publish->GetCurrentAccountInfo(nullptr, &size, nullptr, nullptr);
        if (static_cast<DWORD>(hr) == kSmallBuffer) {
            std::u16string name(size * 2 + 2, u'\0');
            size = static_cast<DWORD>(name.size());
            hr = g_host.publish->GetCurrentAccountInfo(name.data(), &size, nullptr, nullptr);
        }
        if ((static_cast<DWORD>(hr) == kNoAccount || static_cast<DWORD>(hr) == kNoTarget) && attempt == 0) {
            const HRESULT setup = g_host.publish->ShowPublishSetupWizard(owner);
            if (FAILED(setup)) return setup;
            continue;
        }
        return hr;
    }
}

}  // namespace

void NetPub_ReadPublishLimits(const BYTE* xml, DWORD size, BOOL video, LONGLONG* maxFileSize, LONGLONG* maxDuration) {
    const PublishLimits limits = ReadLimits(xml, size, video != FALSE);
    if (maxFileSize) *maxFileSize = limits.maxFileSize;
    if (maxDuration) *maxDuration = limits.maxDuration;
}

const char* NetPub_LastRenderedFile() {
    return g_host.rendered.c_str();
}

std::u16string NetPub_BuildMetadata(tKWPROJECT* project) {
    std::u16string out;
    const _summarylisttag* summary = project ? Project_GetSummary(project) : nullptr;
    if (!summary) return out;
    const struct {
        FOURCC id;
        const char16_t* key;
    } items[] = {{FOURCC('I' | 'N' << 8 | 'A' << 16 | 'M' << 24), u"title"},
                 {FOURCC('I' | 'A' << 8 | 'R' << 16 | 'T' << 24), u"artist"},
                 {FOURCC('I' | 'E' << 8 | 'N' << 16 | 'G' << 24), u"engineer"},
                 {FOURCC('I' | 'C' << 8 | 'O' << 16 | 'P' << 24), u"copyright"}};
    for (const auto& item : items) {
        const char* text = KwSummary_GetItemText(summary, item.id);
        if (!text || !*text) continue;
        std::u16string value(strlen(text) + 1, u'\0');
        if (MultiByteToWideChar(CP_UTF8, 0, text, -1, value.data(), static_cast<int>(value.size())) <= 0) continue;
        value.resize(std::char_traits<char16_t>::length(value.c_str()));
        // The separators cannot be part of a value.
        std::u16string clean;
        for (char16_t c : value)
            if (c != u'\u00A7' && c != u'\u00C4') clean.push_back(c);
        if (clean.empty()) continue;
        out += item.key;
        out += u'\u00A7';
        out += clean;
        out += u'\u00C4';
    }
    return out;
}

HRESULT NetPub_ChoosePublishTarget(HWND owner) {
    if (!g_host.publish) {
        KwMsgBox(owner, MB_OK | MB_ICONEXCLAMATION, "%s", "The publishing component failed to initialize.");
        return 1;
    }
    TransportUI_StopAll(1);
    const HRESULT hr = g_host.publish->ShowPublishSetupWizard(owner);
    if (FAILED(hr))
        NetPub_ShowError(owner, hr);
    else
        NetPub_UpdateToolbar(Toolbar_PaneToolbar(Toolbar_MainPane()));
    return hr;
}

HRESULT NetPub_PublishProject(HWND owner) {
    if (!g_host.publish) {
        KwMsgBox(owner, MB_OK | MB_ICONEXCLAMATION, "%s", "The publishing component failed to initialize.");
        return 1;
    }
    TransportUI_StopAll(1);
    tKWPROJECT* project = Project_GetCurrent();
    if (!project) return E_FAIL;
    HRESULT hr = AskAccount(owner);
    if (FAILED(hr)) {
        NetPub_ShowError(owner, hr);
        return hr;
    }
    DWORD xmlSize = 0;
    BYTE* xml = nullptr;
    hr = g_host.publish->GetCurrentAccountMediaRestrictions(owner, &xmlSize, &xml);
    if (FAILED(hr)) {
        NetPub_ShowError(owner, hr);
        return hr;
    }
    const PublishLimits limits = ReadLimits(xml, xmlSize, false);
    CoTaskMemFree(xml);
    if (limits.maxDuration > 0 && Project_GetLengthTime(project) > limits.maxDuration) {
        KwMsgBox(owner, MB_OK | MB_ICONINFORMATION, "%s", "The project is too long.  Try to shorten your selection.");
        return E_ABORT;
    }
    // The previous upload file goes; the new one is named after the project.
    if (!g_host.rendered.empty()) DeleteFileA(g_host.rendered.c_str());
    g_host.rendered.clear();
    std::string base = "Untitled";
    if (const char* file = Project_GetFileName(project); file && *file) {
        const char* slash = strrchr(file, '/');
        base = slash ? slash + 1 : file;
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0) base.erase(dot);
    }
    std::string folder = App_GetTempFolder() ? App_GetTempFolder() : "";
    if (!folder.empty() && folder.back() != '/') folder += '/';
    RenderRequest request{};
    hr = KwCreateTempFileAndNameEx(folder.c_str(), base.c_str(), ".wav", "%d", request.path, sizeof request.path);
    if (FAILED(hr)) return hr;
    snprintf(request.fileType, sizeof request.fileType, "%s", "Wave");
    snprintf(request.templateName, sizeof request.templateName, "%s", "44,100 Hz 16 Bit Stereo, PCM");
    if (const _summarylisttag* s = Project_GetSummary(project)) {
        for (FOURCC id : {FOURCC('I' | 'N' << 8 | 'A' << 16 | 'M' << 24), FOURCC('I' | 'A' << 8 | 'R' << 16 | 'T' << 24),
                          FOURCC('I' | 'E' << 8 | 'N' << 16 | 'G' << 24), FOURCC('I' | 'C' << 8 | 'O' << 16 | 'P' << 24)})
            if (const char* text = KwSummary_GetItemText(s, id)) KwSummary_SetItem(&request.summary, id, text);
    }
    const std::string output = request.path;
    hr = Render_QueueRequest(&request);
    KwSummary_Free(&request.summary);
    if (SUCCEEDED(hr)) BgOps_WaitUntilIdle();
    struct stat st {};
    if (FAILED(hr) || BgOps_GetLastOutcome() != 0 || stat(output.c_str(), &st) != 0) {
        DeleteFileA(output.c_str());
        return FAILED(hr) ? hr : E_ABORT;
    }
    if (limits.maxFileSize > 0 && static_cast<LONGLONG>(st.st_size) > limits.maxFileSize) {
        DeleteFileA(output.c_str());
        KwMsgBox(owner, MB_OK | MB_ICONINFORMATION, "%s",
                 "Your selection is too large for publishing.  Try making it smaller by either reducing the size of "
                 "the project or by changing the 'format' on the Media Choice Wizard.");
        return E_ABORT;
    }
    g_host.rendered = output;
    std::u16string file(output.size() + 1, u'\0');
    MultiByteToWideChar(CP_UTF8, 0, output.c_str(), -1, file.data(), static_cast<int>(file.size()));
    std::u16string metadata = NetPub_BuildMetadata(project);
    if (metadata.size() > 1040) metadata.resize(1040);
    hr = g_host.publish->ShowPublishWizard(owner, file.c_str(), metadata.c_str());
    if (FAILED(hr)) NetPub_ShowError(owner, hr);
    return hr;
}

// ---- the publish button ----

namespace {

constexpr int kCellW = 18, kCellH = 17;
constexpr size_t kPictureFileMax = 4u * 1024 * 1024;
constexpr LONG kPictureSideMax = 4096;

uint32_t Le32(const BYTE* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Pixels of an uncompressed 24- or 32-bit DIB (header, then bits), top row first.
bool DibPixels(const BITMAPINFOHEADER* h, const BYTE* bits, size_t bitsSize, int* w, int* height,
               std::vector<uint32_t>* px) {
    if (!h || h->biWidth <= 0 || h->biWidth > kPictureSideMax || h->biHeight == 0 ||
        h->biHeight > kPictureSideMax || h->biHeight < -kPictureSideMax || (h->biBitCount != 24 && h->biBitCount != 32) ||
        h->biCompression != BI_RGB)
        return false;
    const LONG width = h->biWidth, rows = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    const size_t stride = ((static_cast<size_t>(width) * h->biBitCount + 31) / 32) * 4;
    if (stride * static_cast<size_t>(rows) > bitsSize) return false;
    const size_t bpp = h->biBitCount / 8;
    px->assign(static_cast<size_t>(width) * static_cast<size_t>(rows), 0);
    for (LONG y = 0; y < rows; ++y) {
        const LONG src = h->biHeight > 0 ? rows - 1 - y : y;
        const BYTE* row = bits + stride * static_cast<size_t>(src);
        for (LONG x = 0; x < width; ++x) {
            const BYTE* p = row + static_cast<size_t>(x) * bpp;
            (*px)[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
        }
    }
    *w = static_cast<int>(width);
    *height = static_cast<int>(rows);
    return true;
}

// A provider's picture: a regular file of bounded size (never a device or a pipe), BMP or PNG.
bool ReadPicture(const char* path, int* w, int* h, std::vector<uint32_t>* px) {
    struct stat st {};
    if (!path || !*path || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<size_t>(st.st_size) > kPictureFileMax)
        return false;
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    std::vector<BYTE> data(static_cast<size_t>(st.st_size));
    const size_t got = fread(data.data(), 1, data.size(), f);
    fclose(f);
    if (got != data.size()) return false;
    if (data.size() > 54 && data[0] == 'B' && data[1] == 'M') {
        const uint32_t offset = Le32(&data[10]);
        BITMAPINFOHEADER info{};
        memcpy(&info, &data[14], sizeof info < data.size() - 14 ? sizeof info : data.size() - 14);
        if (offset >= data.size() || Le32(&data[14]) < 40) return false;
        return DibPixels(&info, data.data() + offset, data.size() - offset, w, h, px);
    }
    BITMAPINFOHEADER* dib = nullptr;
    if (FAILED(KwLoadMemoryPngDib(data.data(), static_cast<DWORD>(data.size()), &dib)) || !dib) return false;
    const BYTE* bits = KwDibGetBits(dib);
    const LONG rows = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
    const bool ok = bits && DibPixels(dib, bits, static_cast<size_t>(KwDibGetStride(dib, 0)) * static_cast<size_t>(rows),
                                      w, h, px);
    KwDibFree(dib, 0);
    return ok;
}

int g_publishImage = -1;

}  // namespace

BOOL NetPub_MakeButtonCell(const char* path, DWORD cell[kCellW * kCellH]) {
    if (!cell) return FALSE;
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    if (!ReadPicture(path, &w, &h, &px)) return FALSE;
    for (int i = 0; i < kCellW * kCellH; ++i) cell[i] = 0xFF00FF;
    // Centred: a larger picture shows its middle.
    const int ox = (kCellW - w) / 2, oy = (kCellH - h) / 2;
    for (int y = 0; y < kCellH; ++y) {
        const int sy = y - oy;
        if (sy < 0 || sy >= h) continue;
        for (int x = 0; x < kCellW; ++x) {
            const int sx = x - ox;
            if (sx < 0 || sx >= w) continue;
            cell[y * kCellW + x] = px[static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)];
        }
    }
    return TRUE;
}

void NetPub_UpdateToolbar(HWND toolbar) {
    if (!toolbar || !g_host.publish) return;
    char16_t normal[MAX_PATH] = {}, hot[MAX_PATH] = {};
    DWORD nn = MAX_PATH, nh = MAX_PATH;
    if (g_host.publish->GetCurrentProviderInfo(nullptr, nullptr, normal, &nn, hot, &nh, nullptr, nullptr, nullptr,
                                               nullptr) != S_OK)
        return;
    HIMAGELIST lists[2] = {reinterpret_cast<HIMAGELIST>(SendMessageA(toolbar, TB_GETIMAGELIST, 0, 0)),
                           reinterpret_cast<HIMAGELIST>(SendMessageA(toolbar, TB_GETHOTIMAGELIST, 0, 0))};
    const char16_t* paths[2] = {normal, hot};
    DWORD cells[2][kCellW * kCellH];
    for (int i = 0; i < 2; ++i) {
        char path[MAX_PATH] = "";
        WideCharToMultiByte(CP_UTF8, 0, paths[i], -1, path, sizeof path, nullptr, nullptr);
        if (!NetPub_MakeButtonCell(path, cells[i]) || !lists[i]) return;
    }
    int index = -1;
    for (int i = 0; i < 2; ++i) {
        if (g_publishImage >= 0 && g_publishImage < ImageList_GetImageCount(lists[i]))
            ImageList_Remove(lists[i], g_publishImage);
        HBITMAP bitmap = CreateBitmap(kCellW, kCellH, 1, 32, cells[i]);
        if (!bitmap) return;
        const int at = ImageList_AddMasked(lists[i], bitmap, RGB(255, 0, 255));
        DeleteObject(bitmap);
        if (i == 0) index = at;
    }
    if (index < 0) return;
    g_publishImage = index;
    SendMessageA(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(lists[0]));
    SendMessageA(toolbar, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(lists[1]));
    Toolbar_SetPublishButtonImage(toolbar, index);
    InvalidateRect(toolbar, nullptr, TRUE);
}
