// Branding data beside a module: opening (settings extracted with the zip reader, the archive
// class as fallback), the getters with their defaults, pictures and files extracted on demand,
// and the clean-up. The extraction folder is created fresh and private for every handle, so a
// folder or link planted in the shared temporary folder is never written into or emptied.
#include "kernel/media/archives/oem.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/numparse.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/archives/archive2.h"
#include "kernel/media/archives/zipreader.h"
#include "kernel/media/images/kwimage.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace {

// Serves branding settings and pictures out of an archive beside a module. KwOem_Init works out
// the file names, creates a temporary folder and extracts the settings file into it; the getters
// read that file through Lookup, while the icon and splash getters first unpack the whole archive
// into the same folder. KwOem_Done deletes the folder, so a path returned by the icon getter is
// good only until then. The section name is one buffer for the process: a KwOem_Init call with a
// non-null out replaces it for handles already open as well.
char gSection[260];  // the preferred section, shared by all handles

// Joins whole or not at all: 259 characters plus the terminator fill the 260-byte fields of the
// handle. With 250 characters in out, a part of 9 fits, and a part of 10 returns false and leaves
// out unchanged. out must already be terminated.
bool Append(char* out, const char* part) {
    const size_t n = std::strlen(out), m = std::strlen(part);
    if (n + m > 259) return false;
    std::memcpy(out + n, part, m + 1);
    return true;
}

// value must have room for 260 bytes. The preferred section wins over "oem"; a key with an empty
// value counts as missing because the returned length is 0, so an empty entry in the preferred
// section falls through to "oem".
HRESULT Lookup(HKWOEM h, const char* key, char* value) {
    value[0] = 0;
    if (!h || !h->settingsPath[0]) return E_FAIL;
    if (gSection[0] && GetPrivateProfileStringA(gSection, key, "", value, 260, h->settingsPath) > 0) return S_OK;
    return GetPrivateProfileStringA("oem", key, "", value, 260, h->settingsPath) > 0 ? S_OK : E_FAIL;
}

// The archive class is tried when the zip reader fails at opening or part way through extraction,
// so it may write into a folder that already holds some files. Nothing records a finished run:
// each call unpacks again.
HRESULT ExtractEverything(HKWOEM h) {
    HKWZIP zip = nullptr;
    HRESULT hr = KwZip_Open(h->dataFile, 2, &zip);
    if (SUCCEEDED(hr)) {
        hr = KwZip_ExtractAll(zip, h->folder, FALSE, nullptr);
        KwZip_Close(zip);
        if (SUCCEEDED(hr)) return hr;
    }
    CArchive2 ar;
    hr = ar.Open(h->dataFile, KWARC2_MODE_READ, nullptr);
    if (FAILED(hr)) return hr;
    hr = ar.ExtractAll(h->folder, KWARC2_EXTRACT_NOASK);
    ar.Close();
    return hr;
}

// A missing key copies the default but still returns the failure code, so a caller can tell a
// default from a setting. With E_INVALIDARG the buffer isn't touched.
HRESULT Text(HKWOEM h, const char* key, char* buffer, UINT size, const char* def) {
    if (!buffer || !h || size == 0) return E_INVALIDARG;
    char value[260];
    const HRESULT hr = Lookup(h, key, value);
    KwStrCopyN(buffer, SUCCEEDED(hr) ? value : def ? def : "", static_cast<int>(size));
    return hr;
}

// Values handed on as file names: copied only whole.
HRESULT WholeText(HKWOEM h, const char* key, char* buffer, UINT size, const char* def) {
    if (!buffer || !h || size == 0) return E_INVALIDARG;
    char value[260];
    const HRESULT hr = Lookup(h, key, value);
    const char* text = SUCCEEDED(hr) ? value : def ? def : "";
    // The terminator needs a byte too: 8 characters are refused with size 8 and fit with size 9.
    if (std::strlen(text) >= size) {
        buffer[0] = 0;
        // KWARC_E_BUFFER is returned only for a setting that was found; a default that is too long
        // empties the buffer and returns the lookup's failure.
        return SUCCEEDED(hr) ? KWARC_E_BUFFER : hr;
    }
    std::strcpy(buffer, text);
    return hr;
}

// The default applies only when the lookup fails. Text that was found goes to a parser and gives
// S_OK whatever it holds.
HRESULT Number(HKWOEM h, const char* key, DWORD* out, DWORD def) {
    if (!h || !out || !key || !*key) return E_INVALIDARG;
    char value[260];
    const HRESULT hr = Lookup(h, key, value);
    if (FAILED(hr)) {
        *out = def;
        return hr;
    }
    const char* p = KwSkipSpaces(value);
    // The prefix chooses the base: "0x1F" passes "1F" to the hexadecimal parser, while "31" goes
    // to the other one whole.
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        *out = KwHexToDWordToken(p + 2, nullptr);
    else
        *out = KwTextToDWordToken(p, nullptr);
    return S_OK;
}

HRESULT Uint(HKWOEM h, const char* key, UINT* out, UINT def) {
    if (!out) return E_INVALIDARG;
    DWORD v = 0;
    const HRESULT hr = Number(h, key, &v, def);
    // Number stores the default in v when the key is missing, and that must reach the caller.
    // After E_INVALIDARG v is still the initial 0, so *out is left as it was.
    if (hr != E_INVALIDARG) *out = v;
    return hr;
}

}  // namespace

// Each failure after the allocation frees the handle, and once the temporary folder exists it is
// removed too. *out is cleared early and set last, so a caller never receives a half-built handle.
HRESULT KwOem_Init(HKWOEM* out, const char* section, DWORD, const char* dataFile, const char* settingsFile,
                   HINSTANCE module) {
    if (!out) return E_INVALIDARG;
    KwStrCopyN(gSection, section ? section : "", sizeof gSection);
    *out = nullptr;
    auto* h = static_cast<HKWOEM>(std::calloc(1, sizeof(tKWOEM)));
    if (!h) return E_OUTOFMEMORY;
    char self[1024];
    const DWORD n = GetModuleFileNameA(module, self, sizeof self);
    // A result as large as the buffer means the path was cut off, and names derived from it would
    // be wrong.
    if (n == 0 || n >= sizeof self) {
        std::free(h);
        return E_FAIL;
    }
    const std::string path(self, n);
    const size_t slash = path.find_last_of('/');
    // For "/opt/app/player.so" the folder is "/opt/app/" and the base becomes "player", giving
    // "/opt/app/player.oemdat" and "player.ini". Without a slash, npos + 1 wraps to 0: the folder
    // is empty and the base is the whole path.
    const std::string folder = path.substr(0, slash + 1);
    std::string base = path.substr(slash + 1);
    // A dot in first place is not an extension: ".player" stays whole instead of becoming an empty
    // name.
    if (const size_t dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);
    // Append needs terminated strings to add to; calloc has zeroed the fields.
    bool ok = Append(h->dataFile, folder.c_str());
    if (dataFile && *dataFile) {
        ok = ok && Append(h->dataFile, dataFile);
    } else {
        ok = ok && Append(h->dataFile, base.c_str()) && Append(h->dataFile, ".oemdat");
    }
    if (settingsFile && *settingsFile)
        ok = ok && Append(h->settingsName, settingsFile);
    else
        ok = ok && Append(h->settingsName, base.c_str()) && Append(h->settingsName, ".ini");
    if (!ok || !KwDoesFileExist(h->dataFile)) {
        std::free(h);
        return E_FAIL;
    }
    // A private folder under a fresh name (mode 0700): temp + data file name + suffix.
    char temp[260];
    const DWORD t = GetTempPathA(sizeof temp, temp);
    std::string tmpl = std::string(t ? temp : "/tmp/") + KwGetFileNamePtrA(h->dataFile) + ".XXXXXX";
    // mkdtemp needs the six X at the end and overwrites them in place, so tmpl holds the real name
    // afterwards. The limit of 250 leaves room for the slash and terminator in the 260-byte folder
    // field.
    if (tmpl.size() > 250 || !mkdtemp(tmpl.data())) {
        std::free(h);
        return E_FAIL;
    }
    std::snprintf(h->folder, sizeof h->folder, "%s/", tmpl.c_str());
    char target[1024];
    // The zip reader gets this full path, the archive class only the folder and entry name.
    // settingsPath becomes target either way, so both must put the file in the same place.
    HRESULT hr = kwarc::JoinSafeTarget(h->folder, h->settingsName, target, sizeof target);
    if (SUCCEEDED(hr)) {
        HKWZIP zip = nullptr;
        hr = KwZip_Open(h->dataFile, 2, &zip);
        if (SUCCEEDED(hr)) {
            hr = KwZip_ExtractFile(zip, h->settingsName, target, FALSE, nullptr);
            KwZip_Close(zip);
        }
        if (FAILED(hr)) {
            CArchive2 ar;
            hr = ar.Open(h->dataFile, KWARC2_MODE_READ, nullptr);
            if (SUCCEEDED(hr)) {
                hr = ar.ExtractEntry(h->settingsName, h->folder, KWARC2_EXTRACT_NOASK);
                ar.Close();
                // 1 is a success code to SUCCEEDED and FAILED; left as it is, it would give a
                // handle whose settings file was never extracted.
                if (hr == 1) hr = E_FAIL;  // nothing matched
            }
        }
    }
    // target holds up to 1023 characters but settingsPath only 259, so the length is checked
    // before the strcpy.
    if (FAILED(hr) || std::strlen(target) > 259) {
        KwDeleteDirectory(h->folder, nullptr, TRUE);
        std::free(h);
        return FAILED(hr) ? hr : KWARC_E_BUFFER;
    }
    std::strcpy(h->settingsPath, target);
    *out = h;
    return hr;
}

HRESULT KwOem_Done(HKWOEM h) {
    if (!h) return S_OK;
    if (h->settingsPath[0]) DeleteFileA(h->settingsPath);
    if (h->folder[0]) KwDeleteDirectory(h->folder, nullptr, TRUE);
    std::free(h);
    return S_OK;
}

HRESULT KwOem_GetOemName(HKWOEM h, char* b, UINT n, const char* d) {
    return Text(h, "name", b, n, d);
}
HRESULT KwOem_GetCompanyName(HKWOEM h, char* b, UINT n, const char* d) {
    return Text(h, "company", b, n, d);
}
HRESULT KwOem_GetMarquee(HKWOEM h, char* b, UINT n, const char* d) {
    return Text(h, "marquee", b, n, d);
}
HRESULT KwOem_GetExitPage(HKWOEM h, char* b, UINT n, const char* d) {
    return Text(h, "exitpage", b, n, d);
}
HRESULT KwOem_GetUDATFile(HKWOEM h, char* b, UINT n, const char* d) {
    return WholeText(h, "udatfile", b, n, d);
}
HRESULT KwOem_GetIntroProject(HKWOEM h, char* b, UINT n, const char* d) {
    return WholeText(h, "introproject", b, n, d);
}

// Selector 0 reads "homeurl" and 1 reads "brandurl". A larger one returns E_INVALIDARG yet still
// copies the default, unlike the argument errors in Text.
HRESULT KwOem_GetUrl(HKWOEM h, UINT selector, char* b, UINT n, const char* d) {
    if (selector > 1) {
        if (b && n) KwStrCopyN(b, d ? d : "", static_cast<int>(n));
        return E_INVALIDARG;
    }
    return Text(h, selector == 0 ? "homeurl" : "brandurl", b, n, d);
}

HRESULT KwOem_GetString(HKWOEM h, const char* key, char* b, UINT n, const char* d) {
    // In the Win32 profile call a null key asks for the list of key names, not for a value.
    if (!key || !*key) return E_INVALIDARG;
    return Text(h, key, b, n, d);
}

HRESULT KwOem_GetAppIconFilename(HKWOEM h, char* b, UINT n, const char* d) {
    if (!b || !h || n == 0) return E_INVALIDARG;
    char value[260];
    // Text repeats the failed lookup in order to copy the default and return the failure code.
    if (FAILED(Lookup(h, "appicon", value))) return Text(h, "appicon", b, n, d);
    const HRESULT hr = ExtractEverything(h);
    if (FAILED(hr)) return hr;
    // The value names a file inside the branding data: it may not lead out of the folder.
    char path[1024];
    if (FAILED(kwarc::JoinSafeTarget(h->folder, value, path, sizeof path))) return KWARC_E_UNSAFENAME;
    KwStrCopyN(b, path, static_cast<int>(n));
    return S_OK;
}

HRESULT KwOem_GetBuild(HKWOEM h, UINT* o, UINT d) {
    return Uint(h, "build", o, d);
}
HRESULT KwOem_GetExitPageWidth(HKWOEM h, UINT* o, UINT d) {
    return Uint(h, "exitpagewidth", o, d);
}
HRESULT KwOem_GetExitPageHeight(HKWOEM h, UINT* o, UINT d) {
    return Uint(h, "exitpageheight", o, d);
}
HRESULT KwOem_GetExitPageTimer(HKWOEM h, UINT* o, UINT d) {
    return Uint(h, "exitpagetimer", o, d);
}
HRESULT KwOem_GetGlobalPageWidth(HKWOEM h, UINT* o, UINT d) {
    return Uint(h, "globalpagewidth", o, d);
}
HRESULT KwOem_GetGlobalPageHeight(HKWOEM h, UINT* o, UINT d) {
    return Uint(h, "globalpageheight", o, d);
}
HRESULT KwOem_GetUINT(HKWOEM h, const char* key, UINT* o, UINT d) {
    return Uint(h, key, o, d);
}
HRESULT KwOem_GetDWORD(HKWOEM h, const char* key, DWORD* o, DWORD d) {
    return Number(h, key, o, d);
}

// Tells only whether the settings name a logo. Without one the result is E_FAIL with *out FALSE,
// so a failure code here is also the ordinary "no".
HRESULT KwOem_HasLogo(HKWOEM h, BOOL* out) {
    if (!h || !out) return E_INVALIDARG;
    char value[260];
    *out = SUCCEEDED(Lookup(h, "logo", value));
    return *out ? S_OK : E_FAIL;
}

HRESULT KwOem_GetSplashDib(HKWOEM h, BITMAPINFO** out) {
    if (!h || !out) return E_INVALIDARG;
    // Every outcome without a picture says so: a caller's uninitialised pointer is never left
    // to look like one (a name of another kind, a failed extraction, a picture that won't load).
    *out = nullptr;
    char value[260];
    if (FAILED(Lookup(h, "splash", value))) return E_FAIL;
    const HRESULT hr = ExtractEverything(h);
    if (FAILED(hr)) return hr;
    char path[1024];
    if (FAILED(kwarc::JoinSafeTarget(h->folder, value, path, sizeof path))) return KWARC_E_UNSAFENAME;
    const char* dot = std::strrchr(value, '.');
    // The last dot decides and case is ignored, so "a.b.PNG" loads as PNG. Another extension, such
    // as ".jpeg", leaves *out null while the result is still the success of the extraction;
    // callers must test the pointer as well.
    if (dot && lstrcmpiA(dot, ".jpg") == 0)
        *out = reinterpret_cast<BITMAPINFO*>(KwLoadDiskJpegDib(path));
    else if (dot && lstrcmpiA(dot, ".png") == 0)
        *out = reinterpret_cast<BITMAPINFO*>(KwLoadDiskPngDib(path));
    return hr;
}

HRESULT KwOem_GetLogoDib(HKWOEM h, int, BITMAPINFO** out) {
    if (!h || !out) return E_INVALIDARG;
    *out = nullptr;
    return KWARC_E_NOTFOUND;
}
