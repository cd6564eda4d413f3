/*
 * Loads two optional components from shared libraries, one for publishing and one for downloading
 * media, and runs the program's commands on them. NetPub_ConstructHost has to come before
 * NetPub_LoadComponents, which goes on to downloading only if publishing came up; NetPub_Destroy
 * releases both. One static record holds their interfaces, settings and libraries, and a null
 * interface there tells the commands that a component is missing. Downloaded files pass from the
 * dialog's buffer into an open list, while the provider's pictures pass through a BMP or PNG
 * reader into the toolbar's image lists.
 */
#include "app/shell/netpubhost.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/output/explorerhelpers.h"
#include "app/project/model/engine_services.h"
#include "app/shell/fileopendlg.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/plugins/comhelpers.h"
#include "app/base/appbase.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "kernel/imaging/kwimaging.h"
#include "kernel/media/images/kwimage.h"
#include "app/chrome/toolbars.h"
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

// The same key in two encodings, the wide one for the components' Init and the narrow one for the
// registry call; a change to one needs the same change to the other.
constexpr char16_t kHive[] = u"Software\\Vantorel\\TREL\\4.0";
constexpr char kHiveA[] = "Software\\Vantorel\\TREL\\4.0";
constexpr char16_t kIdentity[] = u"trelpro";
constexpr DWORD kAppId = 40;
constexpr DWORD kFileBuffer = 33280;
constexpr WORD kProgramIcon = 128;

// For each component the interface depends on its library staying loaded, so the three handles are
// kept together and given up in a fixed order by NetPub_Destroy.
struct NetPubHost {
    IKwNetMedia* media = nullptr;
    HMODULE mediaLibrary = nullptr;
    HKWMETRIC mediaSettings = nullptr;
    IKwPublish* publish = nullptr;
    HMODULE publishLibrary = nullptr;
    HKWMETRIC publishSettings = nullptr;
    HICON icon = nullptr;  // the program's, handed to both components
    bool built = false;    // between NetPub_ConstructHost and NetPub_Destroy
};

NetPubHost g_host;
// Takes the place of the program's folder when not empty. The file name is joined on directly, so
// the folder must end with its separator.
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
            // "*.wav" passes and becomes ".wav|"; "*" and "*.*" name no extension and are dropped.
            if (p.size() > 2 && p[0] == '*' && p[1] == '.' && p != "*.*") {
                std::string ext = p.substr(1) + "|";
                // The dot and the bar are part of the search, so ".trd|" is not taken as present
                // because ".trd-zip|" is.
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
            // Patterns start just past the label's ending zero, and the next label just past
            // theirs.
            const char* patterns = at + strlen(at) + 1;
            add(patterns);
            at = patterns + strlen(patterns) + 1;
        }
        // The filter block belongs to the caller of FileDlg_BuildFilter and is freed once its
        // patterns have been copied.
        GlobalFree(filter);
    }
    add("*.cda;*.mid;*.smf;*.rmi;*.trd-zip;*.zip;*.trd;*.trd-bak");
    // UTF-16 never needs more units than UTF-8 needs bytes, so the byte length plus one for the
    // ending zero is enough. The returned string keeps that zero, so it is meant to be read
    // through c_str().
    std::u16string wide(list.size() + 1, u'\0');
    MultiByteToWideChar(CP_UTF8, 0, list.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    return wide;
}

// "<program folder><name>".
bool LibraryPath(const char* name, char* path, size_t size) {
    if (!g_libraryFolder.empty()) {
        const int n = snprintf(path, size, "%s%s", g_libraryFolder.c_str(), name);
        // snprintf returns the length it needed, so a path that was cut short is reported as a
        // failure instead of being used.
        return n > 0 && static_cast<size_t>(n) < size;
    }
    const DWORD n = KwGetModulePath(nullptr, path, static_cast<DWORD>(size));
    // Checked before strcat, which has no limit of its own. For "kwpublish.so" and 260 bytes, a
    // folder of up to 246 characters is accepted.
    if (n == 0 || n + strlen(name) + 1 >= size) return false;
    strcat(path, name);
    return true;
}

}  // namespace

void NetPub_ConstructHost() {
    // A host that is still built is torn down first; resetting the record over it would lose its
    // references and library handles.
    if (g_host.built) NetPub_Destroy();
    g_host = NetPubHost{};
    g_host.built = true;
}

// Does nothing once either component is there. If publishing came up and downloading failed, a
// further call therefore returns S_OK without trying the download component again.
HRESULT NetPub_LoadComponents() {
    if (!g_host.built) return E_UNEXPECTED;
    if (g_host.media || g_host.publish) return S_OK;
    // The machine key the components read their deployment settings from.
    HKEY key = nullptr;
    // Opens the key, creating it if it is absent, and closes it at once. A failure is ignored and
    // loading goes on.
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
        // The language is passed on before Init; without a loaded language the id for US English
        // is used.
        g_host.publish->UpdateKernelLCID(g_app.lang ? KwLang_GetLCID(g_app.lang) : 0x0409);
        hr = g_host.publish->Init(kHive, g_host.publishSettings, kIdentity, kAppId);
        if (FAILED(hr)) {
            // A component that fails to initialize is released and its pointer cleared, so that
            // the null checks elsewhere treat it as missing. Its library and settings stay open
            // until NetPub_Destroy.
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
            // One icon serves both components. It stays owned by the host and is destroyed after
            // both have been released.
            if (!g_host.icon) g_host.icon = KwLoadIcon(g_app.lang, MAKEINTRESOURCEA(kProgramIcon));
            g_host.media->ImportParentIcon(g_host.icon);
            // The publishing pointer is not null here, because a failure of that component has
            // already returned above.
            g_host.publish->ImportParentIcon(g_host.icon);
            NetPub_UpdateToolbar(Toolbar_PaneToolbar(Toolbar_MainPane()));
        }
    }
    return hr;
}

// Releases the interface, then closes the settings, then unloads the library. The object's code
// lives in the library, so unloading first would leave Release calling into unmapped memory.
// Handles are cleared as they go, which lets a second call pass through.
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
    if (g_host.icon) DestroyIcon(g_host.icon);
    g_host.icon = nullptr;
    Publish_ResetState();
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

IKwPublish* NetPub_GetPublishComponent() {
    // No reference is added: the pointer is borrowed, and it ends with the host unless the caller
    // takes a reference of its own.
    return g_host.publish;
}

void NetPub_SetPublishComponentForTests(IKwPublish* component) {
    // The new reference is taken before the old one is dropped, so passing the component that is
    // already set does not destroy it.
    if (component) component->AddRef();
    if (g_host.publish) g_host.publish->Release();
    g_host.publish = component;
}

// TRUE says that a publishing component exists, not that a target is chosen: the name is empty
// when the provider gives none or when its UTF-8 form does not fit.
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

// Results without a text here show nothing, so callers can pass any failure on without filtering
// it first.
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
        case 0x8004E0F7u:
            text =
                "The server sent more than $(AppName) accepts for this request, so it was stopped.  Please try "
                "again later.";
            break;
        case 0x8004E0F8u:
            text =
                "The server tried to send $(AppName) to another site or to an address without a secure "
                "connection, so the request was stopped.  Please try again later.";
            break;
        default:
            return;
    }
    // The text is the format, so that $(AppName) becomes the program's name (an argument's
    // tokens are left as they are); none of the texts holds a '%'.
    KwMsgBox(owner, MB_OK | MB_ICONEXCLAMATION, text);
}

HRESULT NetPub_GetMediaFromWeb(HWND owner) {
    if (!g_host.media) {
        KwMsgBox(owner, MB_OK | MB_ICONEXCLAMATION, "%s", "Download Media component failed to initialize.");
        // This 1 is not a failure to the FAILED macro; the user has already been told, and a
        // caller has to compare with S_OK to notice.
        return 1;
    }
    TransportUI_StopAll(1);
    const std::u16string extensions = ExtensionList();
    std::u16string folder(MAX_PATH, u'\0');
    const AppPrefs* prefs = Prefs_Get();
    MultiByteToWideChar(CP_UTF8, 0, prefs ? prefs->renderFolder : "", -1, folder.data(), MAX_PATH);
    std::vector<char16_t> files(kFileBuffer, u'\0');
    // Passed in as the buffer's capacity in UTF-16 units, matching the vector's length.
    DWORD size = kFileBuffer;
    const HRESULT hr =
        g_host.media->ShowNetMediaDlg(owner, files.data(), &size, extensions.c_str(), folder.c_str(), nullptr, 0);
    // A success with an empty first name brought no file, so nothing is announced or opened.
    if (SUCCEEDED(hr) && files[0]) {
        // The open explorer shows the download at once; its folder is where Open looks next.
        char first[MAX_PATH];
        if (WideCharToMultiByte(CP_UTF8, 0, files.data(), -1, first, sizeof first, nullptr, nullptr) > 0) {
            MediaExplorer_NotifyFileChanged(first);
            if (AppPrefs* writable = Prefs_Get()) {
                std::string folder = first;
                const size_t cut = folder.find_last_of('/');
                // "/music/a.wav" leaves "/music" as the folder. A file directly under the root has
                // its slash at 0, and the preference then keeps its old value.
                if (cut != std::string::npos && cut > 0) {
                    folder.resize(cut);
                    KwStrCopyN(writable->openFolder, folder.c_str(), int(sizeof writable->openFolder));
                }
            }
        }
        OpenList* list = nullptr;
        // The buffer holds zero-terminated names one after another and ends with an empty one, so
        // each step skips a name and its zero. A name that does not fit the path buffer is left
        // out.
        for (const char16_t* f = files.data(); *f; f += std::char_traits<char16_t>::length(f) + 1) {
            char path[MAX_PATH];
            if (WideCharToMultiByte(CP_UTF8, 0, f, -1, path, sizeof path, nullptr, nullptr) > 0)
                OpenList_AddFile(&list, path);
        }
        if (list) {
            // With a success code other than S_OK the explorer and the folder preference are still
            // updated, but the files are not opened. The list is freed in both cases.
            if (hr == S_OK) OpenList_OpenEntries(list);
            OpenList_Free(list);
        }
    }
    if (FAILED(hr)) NetPub_ShowError(owner, hr);
    return hr;
}

HRESULT NetPub_ChoosePublishTarget(HWND owner) {
    if (!g_host.publish) {
        KwMsgBox(owner, MB_OK | MB_ICONEXCLAMATION, "%s", "The publishing component failed to initialize.");
        return 1;
    }
    TransportUI_StopAll(1);
    // Any success code refreshes the button, since the wizard may have changed the provider and
    // with it the pictures.
    const HRESULT hr = g_host.publish->ShowPublishSetupWizard(owner);
    if (FAILED(hr))
        NetPub_ShowError(owner, hr);
    else
        NetPub_UpdateToolbar(Toolbar_PaneToolbar(Toolbar_MainPane()));
    return hr;
}

// ---- the publish button ----

namespace {

constexpr int kCellW = 18, kCellH = 17;
// Limits on what a provider's picture may cost: 4194304 bytes on disk and 4096 pixels a side,
// checked before the file or the pixels get memory.
constexpr size_t kPictureFileMax = 4u * 1024 * 1024;
constexpr LONG kPictureSideMax = 4096;

// Builds the value byte by byte, so neither alignment nor the machine's byte order matters: 36 00
// 00 00 in hex gives 54.
uint32_t Le32(const BYTE* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// Pixels of an uncompressed 24- or 32-bit DIB (header, then bits), top row first.
bool DibPixels(const BITMAPINFOHEADER* h, const BYTE* bits, size_t bitsSize, int* w, int* height,
               std::vector<uint32_t>* px) {
    // A negative height is allowed and means that the top row comes first. Its lower bound is
    // tested before the sign is flipped below, so the negation cannot overflow.
    if (!h || h->biWidth <= 0 || h->biWidth > kPictureSideMax || h->biHeight == 0 ||
        h->biHeight > kPictureSideMax || h->biHeight < -kPictureSideMax || (h->biBitCount != 24 && h->biBitCount != 32) ||
        h->biCompression != BI_RGB)
        return false;
    const LONG width = h->biWidth, rows = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    // DIB rows are padded to four bytes: 18 pixels at 24 bits take 54 bytes but a stride of 56.
    const size_t stride = ((static_cast<size_t>(width) * h->biBitCount + 31) / 32) * 4;
    // Tested before any row is read; 17 such rows need 952 bytes, and a shorter buffer is refused.
    if (stride * static_cast<size_t>(rows) > bitsSize) return false;
    const size_t bpp = h->biBitCount / 8;
    px->assign(static_cast<size_t>(width) * static_cast<size_t>(rows), 0);
    for (LONG y = 0; y < rows; ++y) {
        // With a positive height the bottom row is stored first, so of 17 rows the output's row 0
        // comes from stored row 16.
        const LONG src = h->biHeight > 0 ? rows - 1 - y : y;
        const BYTE* row = bits + stride * static_cast<size_t>(src);
        for (LONG x = 0; x < width; ++x) {
            // Bytes are stored blue, green, red. They are packed as 0x00RRGGBB, and the fourth
            // byte of a 32-bit pixel is ignored.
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
    // The type and size are tested before fopen, because opening a pipe could wait for a writer.
    struct stat st {};
    if (!path || !*path || stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
        static_cast<size_t>(st.st_size) > kPictureFileMax)
        return false;
    FILE* f = fopen(path, "rb");
    if (!f) return false;
    std::vector<BYTE> data(static_cast<size_t>(st.st_size));
    const size_t got = fread(data.data(), 1, data.size(), f);
    fclose(f);
    // A short read, for instance of a file that shrank after stat, is refused rather than decoded
    // with zeros at its end.
    if (got != data.size()) return false;
    // 54 is the 14-byte file header plus the 40-byte info header; a BMP must have something after
    // them.
    if (data.size() > 54 && data[0] == 'B' && data[1] == 'M') {
        const uint32_t offset = Le32(&data[10]);
        BITMAPINFOHEADER info{};
        // Copied rather than cast, since offset 14 is not aligned for the structure.
        memcpy(&info, &data[14], sizeof info < data.size() - 14 ? sizeof info : data.size() - 14);
        // The pixel offset comes from the file and must lie inside it; the subtraction below would
        // otherwise wrap around. Info headers shorter than 40 bytes lack the fields that DibPixels
        // reads.
        if (offset >= data.size() || Le32(&data[14]) < 40) return false;
        return DibPixels(&info, data.data() + offset, data.size() - offset, w, h, px);
    }
    // Whatever does not begin as a BMP is handed to the PNG loader, which decides whether it can
    // be read.
    BITMAPINFOHEADER* dib = nullptr;
    if (FAILED(KwLoadMemoryPngDib(data.data(), static_cast<DWORD>(data.size()), &dib)) || !dib) return false;
    const BYTE* bits = KwDibGetBits(dib);
    const LONG rows = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
    const bool ok = bits && DibPixels(dib, bits, static_cast<size_t>(KwDibGetStride(dib, 0)) * static_cast<size_t>(rows),
                                      w, h, px);
    // Freed on success and failure alike; the pixels have been copied by then.
    KwDibFree(dib, 0);
    return ok;
}

// Position of the publish picture in the toolbar's image lists, or -1 until one has been added. It
// outlives a single update so that the next one can replace the picture.
int g_publishImage = -1;

}  // namespace

BOOL NetPub_ReadPicture(const char* path, int* width, int* height, std::vector<uint32_t>* pixels) {
    if (!width || !height || !pixels) return FALSE;
    return ReadPicture(path, width, height, pixels) ? TRUE : FALSE;
}

// Fills an 18 by 17 cell from the picture. If the picture cannot be read the cell is left
// untouched.
BOOL NetPub_MakeButtonCell(const char* path, DWORD cell[kCellW * kCellH]) {
    if (!cell) return FALSE;
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    if (!ReadPicture(path, &w, &h, &px)) return FALSE;
    // Magenta is the mask colour given to ImageList_AddMasked later, so parts the picture does not
    // cover stay transparent. Picture pixels of exactly this colour become transparent as well.
    for (int i = 0; i < kCellW * kCellH; ++i) cell[i] = 0xFF00FF;
    // Centred: a larger picture shows its middle.
    const int ox = (kCellW - w) / 2, oy = (kCellH - h) / 2;
    // A 32 by 32 picture gives offsets of -7 and -7, so columns 7 to 24 and rows 7 to 23 are
    // shown. A 16 by 16 one gives 1 and 0, leaving a magenta column at each side and a magenta row
    // at the bottom.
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
    // Without a current provider that can name its pictures, the button keeps the image it has.
    if (g_host.publish->GetCurrentProviderInfo(nullptr, nullptr, normal, &nn, hot, &nh, nullptr, nullptr, nullptr,
                                               nullptr) != S_OK)
        return;
    HIMAGELIST lists[2] = {reinterpret_cast<HIMAGELIST>(SendMessageA(toolbar, TB_GETIMAGELIST, 0, 0)),
                           reinterpret_cast<HIMAGELIST>(SendMessageA(toolbar, TB_GETHOTIMAGELIST, 0, 0))};
    const char16_t* paths[2] = {normal, hot};
    DWORD cells[2][kCellW * kCellH];
    // Both cells and both lists are checked before either list is changed, so a missing hot
    // picture does not leave the lists with different images.
    for (int i = 0; i < 2; ++i) {
        char path[MAX_PATH] = "";
        WideCharToMultiByte(CP_UTF8, 0, paths[i], -1, path, sizeof path, nullptr, nullptr);
        if (!NetPub_MakeButtonCell(path, cells[i]) || !lists[i]) return;
    }
    int index = -1;
    for (int i = 0; i < 2; ++i) {
        // The former picture is taken out before the new one goes in, so the lists do not grow
        // with each change of provider. The count check skips an index that the list does not
        // have.
        if (g_publishImage >= 0 && g_publishImage < ImageList_GetImageCount(lists[i]))
            ImageList_Remove(lists[i], g_publishImage);
        HBITMAP bitmap = CreateBitmap(kCellW, kCellH, 1, 32, cells[i]);
        if (!bitmap) return;
        const int at = ImageList_AddMasked(lists[i], bitmap, RGB(255, 0, 255));
        // The image list keeps its own copy, so the bitmap is deleted whether or not the image was
        // added.
        DeleteObject(bitmap);
        // A toolbar button has one image index for its normal and hot lists, so the position in
        // the normal list is used for both and the two must be kept in step.
        if (i == 0) index = at;
    }
    if (index < 0) return;
    // Remembered only after the normal list has accepted the picture; then the button is pointed
    // at it and the toolbar redrawn.
    g_publishImage = index;
    SendMessageA(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(lists[0]));
    SendMessageA(toolbar, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(lists[1]));
    Toolbar_SetPublishButtonImage(toolbar, index);
    InvalidateRect(toolbar, nullptr, TRUE);
}
