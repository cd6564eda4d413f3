// Video media profiles: entries "Key<n>" and "Attributes<n>" of section "Video Media Profiles",
// fields separated by runs of tab, line feed, carriage return, space or comma, a quoted field
// running to its closing quote. Numbers are read with the point as decimal separator whatever
// the locale (the canonical form writes them with "%f").
#include "app/project/media/videoprofiles.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "platform/com.h"
#include "platform/module.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace {

// Looks up video format attributes in numbered INI entries and fills the gaps of a format record
// with them. Apply builds a query from what is known of a file. Find tests the Key entries against
// it from the highest number down, and Read then fetches both halves of the winner, which Parse
// turns into range-checked values. Only the path is kept between calls, so each lookup reads the
// file again. Entries must be numbered from 1 without a gap, as counting stops at the first
// missing key.
constexpr const char* kSection = "Video Media Profiles";
// Longest value kept, in characters; the buffers are one larger for the terminator, and a longer
// value arrives cut.
constexpr DWORD kValueMax = 500;

// Filled on the first successful lookup and reused; a non-empty g_override wins over it.
char g_path[KW_NAME_MAX];
char g_override[KW_NAME_MAX];

bool IsSeparator(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',';
}

// Splits into fields; a quoted field without its closing quote ends the list (it is missing).
std::vector<std::string> Fields(const char* text) {
    // An unquoted field also ends at a quote, so ab"c d" gives the two fields ab and c d. Runs of
    // separators collapse, which leaves a pair of quotes as the one way to write an empty field.
    std::vector<std::string> out;
    const char* p = text;
    for (;;) {
        while (*p && IsSeparator(*p)) ++p;
        if (!*p) break;
        if (*p == '"') {
            const char* end = std::strchr(p + 1, '"');
            if (!end) break;
            out.emplace_back(p + 1, end);
            p = end + 1;
        } else {
            const char* start = p;
            while (*p && !IsSeparator(*p) && *p != '"') ++p;
            out.emplace_back(start, p);
        }
    }
    return out;
}

// from_chars takes a minus but no plus, so one leading plus is skipped first. The whole field must
// be used up: "12x", an empty field and a number too large for LONG all fail.
bool ToLong(const std::string& s, LONG* v) {
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, *v);
    return r.ec == std::errc() && r.ptr == e && b != e;
}

// As ToLong; the isfinite test is needed because from_chars also accepts "inf" and "nan".
bool ToDouble(const std::string& s, double* v) {
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+') ++b;
    auto r = std::from_chars(b, e, *v, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == e && b != e && std::isfinite(*v);
}

struct NamedValue {
    const char* name;
    LONG value;
};
// Names with a space must stand in quotes in the file, or Fields splits them in two.
constexpr NamedValue kFieldOrders[] = {{"Undefined", -1},  {"Progressive", 0}, {"Upper First", 1},
                                       {"Lower First", 2}, {"One Field", 3},   {"One Field Doubled", 4}};
constexpr NamedValue kAlphaModes[] = {
    {"Undefined", -1}, {"None", 0}, {"Straight", 1}, {"Premultiplied", 2}, {"Premultiplied Dirty", 3}};

template <size_t N>
bool ByName(const std::string& s, const NamedValue (&table)[N], LONG* v) {
    // Case is ignored; without a match *v keeps its value.
    for (const NamedValue& nv : table)
        if (lstrcmpiA(s.c_str(), nv.name) == 0) {
            *v = nv.value;
            return true;
        }
    return false;
}

// Key and 3 read the entry "Key3". A missing entry and an empty one both give false.
bool ReadValue(const char* key, LONG n, char* out) {
    char name[32];
    KwPrintFN(name, sizeof(name), "%s%d", key, int(n));
    const char* path = VideoProfiles_GetPath();
    if (!path[0]) return false;
    out[0] = 0;
    GetPrivateProfileStringA(kSection, name, "", out, kValueMax + 1, path);
    return out[0] != 0;
}

// A blank field in the entry e accepts anything, but a blank in the query q does not: an entry
// with a size never matches a query of 0 by 0.
bool Matches(const VideoMediaProfile& e, const VideoMediaProfile& q) {
    static const GUID zero{};
    if (std::memcmp(&e.formatId, &zero, sizeof(GUID)) != 0 && std::memcmp(&e.formatId, &q.formatId, sizeof(GUID)) != 0)
        return false;
    if (e.name[0] && std::strcmp(e.name, q.name) != 0) return false;
    // One nonzero side makes the size count, and then both sides must be equal.
    if ((e.width || e.height) && (e.width != q.width || e.height != q.height)) return false;
    // The tolerance lets 29.97 match 29.97003 but keeps it apart from 30.
    if (e.frameRate != 0 && std::fabs(e.frameRate - q.frameRate) > 0.005) return false;
    if (e.bitsPerPixel && e.bitsPerPixel != q.bitsPerPixel) return false;
    return true;
}

}  // namespace

// A failure returns an empty string and is not cached, so the next call tries again.
const char* VideoProfiles_GetPath() {
    if (g_override[0]) return g_override;
    if (g_path[0]) return g_path;
    char module[KW_NAME_MAX];
    const DWORD n = GetModuleFileNameA(nullptr, module, sizeof(module));
    // A result that fills the buffer means the path was cut, so it is not used.
    if (n == 0 || n >= sizeof(module)) return "";
    char folder[KW_NAME_MAX];
    if (KwGetPathNameFromFilePath(module, folder, sizeof(folder)) <= 0) return "";
    KwPrintFN(g_path, sizeof(g_path), "%sTrel Video.Profiles", folder);
    return g_path;
}

void VideoProfiles_SetPathForTests(const char* path) {
    KwStrCopyN(g_override, path ? path : "", sizeof(g_override));
}

// With Key1, Key2 and Key4 present the result is 2.
LONG VideoProfiles_Count() {
    char value[kValueMax + 1];
    LONG n = 1;
    while (ReadValue("Key", n, value)) ++n;
    return n - 1;
}

HRESULT VideoProfiles_Read(LONG n, VideoMediaProfile* out) {
    if (!out) return E_POINTER;
    char key[kValueMax + 1], attributes[kValueMax + 1];
    if (!ReadValue("Key", n, key) || !ReadValue("Attributes", n, attributes)) return static_cast<HRESULT>(0x8004E008);
    return VideoProfiles_Parse(key, attributes, out);
}

// A null half is skipped and its fields stay zero; Find uses this to test keys alone. After a
// failure the record may be partly filled.
HRESULT VideoProfiles_Parse(const char* key, const char* attributes, VideoMediaProfile* out) {
    if (!out) return E_POINTER;
    std::memset(out, 0, sizeof(*out));
    if (key) {
        const std::vector<std::string> f = Fields(key);
        if (f.size() < 6) return E_FAIL;
        // "0" leaves the id all zero, which Matches takes as any format.
        if (f[0] != "0") {
            if (f[0].size() > 39) return E_FAIL;
            // 40 zeroed characters keep a terminator behind the 39 allowed above.
            WCHAR wide[40] = {};
            // The step through unsigned char keeps bytes above 127 from being sign-extended.
            for (size_t i = 0; i < f[0].size(); ++i) wide[i] = WCHAR(static_cast<unsigned char>(f[0][i]));
            HRESULT hr = CLSIDFromString(wide, &out->formatId);
            if (FAILED(hr)) return hr;
        }
        if (lstrcmpiA(f[1].c_str(), "None") != 0) {
            if (f[1].size() > 259) return E_FAIL;
            KwStrCopyN(out->name, f[1].c_str(), sizeof(out->name));
        }
        // 0 stands for any size; otherwise 8 to 8192, so 7 fails.
        auto size = [](LONG v) { return v == 0 || (v >= 8 && v <= 8192); };
        if (!ToLong(f[2], &out->width) || !size(out->width)) return E_FAIL;
        if (!ToLong(f[3], &out->height) || !size(out->height)) return E_FAIL;
        if (!ToDouble(f[4], &out->frameRate) ||
            !(out->frameRate == 0 || (out->frameRate >= 0.05 && out->frameRate <= 100)))
            return E_FAIL;
        if (!ToLong(f[5], &out->bitsPerPixel) || out->bitsPerPixel < 0 || out->bitsPerPixel > 32) return E_FAIL;
    }
    if (attributes) {
        const std::vector<std::string> f = Fields(attributes);
        if (f.size() < 4) return E_FAIL;
        if (!ByName(f[0], kFieldOrders, &out->fieldOrder)) return E_FAIL;
        if (!ToDouble(f[1], &out->pixelAspect) || out->pixelAspect < 0.5 || out->pixelAspect > 2) return E_FAIL;
        if (!ByName(f[2], kAlphaModes, &out->alphaMode)) return E_FAIL;
        if (!ToDouble(f[3], &out->gamma) || out->gamma < 0 || out->gamma > 2) return E_FAIL;
    }
    return S_OK;
}

LONG VideoProfiles_Find(const VideoMediaProfile* query, LONG* n) {
    if (n) *n = 0;
    if (!query) return 1;
    char key[kValueMax + 1];
    // Downwards, so that a later entry overrides an earlier one that also matches.
    for (LONG i = VideoProfiles_Count(); i >= 1; --i) {
        if (!ReadValue("Key", i, key)) return 1;
        VideoMediaProfile e;
        // An entry that does not parse is passed over and the search goes on.
        if (FAILED(VideoProfiles_Parse(key, nullptr, &e))) continue;
        if (Matches(e, *query)) {
            if (n) *n = i;
            return 0;
        }
    }
    return 1;
}

// Without a match, or when the matching entry does not read completely, the record stays wholly
// untouched.
void VideoProfiles_Apply(VideoFormatInfo* info, const GUID* formatId, const char* name, LONG width, LONG height,
                         double frameRate, LONG bitsPerPixel) {
    if (!info) return;
    VideoMediaProfile q{};
    if (formatId) q.formatId = *formatId;
    if (name) KwStrCopyN(q.name, name, sizeof(q.name));
    q.width = width;
    q.height = height;
    q.frameRate = frameRate;
    q.bitsPerPixel = bitsPerPixel;
    LONG n = 0;
    VideoMediaProfile p;
    if (VideoProfiles_Find(&q, &n) != 0 || FAILED(VideoProfiles_Read(n, &p))) return;
    if (info->fieldOrder == -1) info->fieldOrder = p.fieldOrder;
    // 1.0 counts as not reported, like 0: a record at 1.0 takes a profile's 1.2, while one at 1.5
    // keeps its own.
    if (p.pixelAspect != 0 && (info->pixelAspect == 0 || info->pixelAspect == 1.0)) info->pixelAspect = p.pixelAspect;
    if (info->pixelAspect == 0) info->pixelAspect = 1.0;
    if (info->alphaMode == -1) {
        info->alphaMode = p.alphaMode;
        std::memset(info->alphaExtra, 0, sizeof(info->alphaExtra));
    }
    // Unlike the fields above, gamma is replaced whatever the record held.
    info->gamma = p.gamma;
}
