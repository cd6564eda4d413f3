// The program's skin (see skins.h): per-slot defaults of the four built-in skins, "skins.ini"
// with its bitmap keys, BMP files checked before use, the header fallbacks, colourising of
// palette bitmaps, the skin colours, glyph lists and the drawing primitives. Loaded at frame
// creation and on skin or display changes; drawing runs on every paint of a skinned area.
#include "app/chrome/skins.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/chrome/chromeshell.h"
#include "app/chrome/menus.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/platforminfo.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/profile.h"

namespace {

// Turns a skin number and an optional ini file into bitmaps, background fills, glyph image lists
// and colours, and draws with them. Skin_LoadFrom frees the old set, resolves every slot, lets the
// header slots follow the background, and then has Skin_Recolor tint the colour tables and build
// the fills before the glyph strips are cut up. Skin_Recolor can run again on a loaded set,
// because the untinted colour tables are kept. Magenta is the transparent colour throughout, in
// glyph lists as in masks. Scaled controls go through Skin_PrepareBitmap, whose colour and mask
// pair Skin_BlitMasked then draws.
constexpr COLORREF kMagenta = 0xFF00FF;

// The tile, colorize and mask bytes become the slot's kSkin flags in LoadSlot. `extra` is the edge
// width Skin_LoadFrom falls back on when the ini file has no edge key.
struct SlotDefault {
    int resource;  // 0 none
    BYTE tile, colorize, mask, extra;
};

// The sixteen slots with a default per skin (T tile, C colourise, M mask, e edge width).
constexpr SlotDefault N_TC{0, 1, 1, 0, 0}, N_T{0, 1, 0, 0, 0}, N_C{0, 0, 1, 0, 0}, N_{0, 0, 0, 0, 0};
// Indexed directly as [slot][skin], so the rows must stay in slot order. Row 3, column 1 reads:
// resource 143, not tiled, colourised, masked, edge width 2.
const SlotDefault kPerSkin[16][4] = {
    {N_TC, N_TC, N_T, N_TC},                                                          // Background
    {N_TC, N_TC, N_T, N_TC},                                                          // TrackHeader
    {N_TC, N_TC, N_T, N_TC},                                                          // SelectedTrackHeader
    {{0, 0, 0, 0, 1}, {143, 0, 1, 1, 2}, {143, 0, 1, 1, 2}, {143, 0, 1, 1, 2}},       // ScribblePad
    {N_TC, N_TC, N_T, N_TC},                                                          // BusBackground
    {N_C, {130, 0, 1, 1, 3}, {130, 0, 0, 1, 3}, {130, 0, 1, 1, 3}},                   // HorzFaderSilk
    {N_C, {132, 0, 1, 1, 3}, {132, 0, 0, 1, 3}, {132, 0, 1, 1, 3}},                   // VertFaderSilk
    {N_C, N_, N_, N_},                                                                // VertStereoFaderSilk
    {N_C, N_, N_, N_},                                                                // HorzAssignSilk
    {N_C, N_, N_, N_},                                                                // HorzScrubSilk
    {{110, 0, 1, 0, 0}, {110, 0, 1, 0, 0}, {936, 0, 0, 0, 0}, {936, 0, 1, 0, 0}},     // HorzFaderThumb
    {{111, 0, 1, 0, 0}, {111, 0, 1, 0, 0}, {111, 0, 0, 0, 0}, {111, 0, 1, 0, 0}},     // VertFaderThumb
    {{112, 0, 1, 0, 0}, {112, 0, 1, 0, 0}, {112, 0, 0, 0, 0}, {112, 0, 1, 0, 0}},     // VertStereoFaderThumb
    {{113, 0, 1, 0, 0}, {113, 0, 1, 0, 0}, {935, 0, 0, 0, 0}, {935, 0, 1, 0, 0}},     // HorzAssignThumb
    {{113, 0, 1, 0, 0}, {113, 0, 1, 0, 0}, {935, 0, 0, 0, 0}, {935, 0, 1, 0, 0}},     // ScrubThumb
    {{115, 0, 0, 1, 0}, {115, 0, 0, 1, 0}, {115, 0, 0, 1, 0}, {115, 0, 0, 1, 0}},     // ScrubSetThumb
};
// The other slots, one default for every skin, in slot order from kSkinTrackButtonGlyphs.
const SlotDefault kShared[kSkinSlotCount - 16] = {
    {93, 0, 0, 1, 0},  {933, 0, 0, 1, 0}, {934, 0, 0, 1, 0}, {91, 0, 0, 1, 0},  {1001, 0, 0, 1, 0},
    {94, 0, 0, 1, 0},  {95, 0, 0, 1, 0},  {97, 0, 0, 1, 0},  {990, 0, 0, 1, 0}, {989, 0, 0, 1, 0},
    {784, 0, 0, 1, 0}, {786, 0, 1, 0, 0}, {787, 0, 0, 1, 0}, {788, 0, 1, 0, 0}, {961, 0, 0, 1, 0},
    {962, 0, 0, 1, 0}, {963, 0, 0, 1, 0}, {969, 0, 0, 1, 0},
};
// Each name is the slot's ini key and also the ending of its Tile, Colorize and Mask keys. The
// order must match the slot numbers, or a key would load into another slot.
const char* const kSlotNames[kSkinSlotCount] = {
    "Background", "TrackHeader", "SelectedTrackHeader", "ScribblePad", "BusBackground", "HorzFaderSilk",
    "VertFaderSilk", "VertStereoFaderSilk", "HorzAssignSilk", "HorzScrubSilk", "HorzFaderThumb", "VertFaderThumb",
    "VertStereoFaderThumb", "HorzAssignThumb", "ScrubThumb", "ScrubSetThumb", "TrackButtonGlyphs",
    "TrackPitchGlyphs", "TrackPitchHotGlyphs", "MainButtonGlyphs", "StockMenuButtonGlyphs", "ExplorerButtonGlyphs",
    "ExplorerIcons", "EnvelopeHandles", "SynthTrkExt", "SynthTrkInt", "PanSpeakers", "PanBackground",
    "PanSpeakers2", "PanBackground2", "BusButtons", "BusBlocks", "FxBlocks", "SynthBlocks",
};

// Skin_DrawEdge and Skin_GetBackgroundBrush read this set directly, whichever set the caller has
// loaded.
SkinSet g_set;
// Shared by all sets: Skin_Recolor writes these colours even when it is handed a set other than
// g_set.
SkinColors g_colors;

// Neither index is checked, so the slot must be below kSkinSlotCount and the skin from 0 to 3.
// Slot 17 becomes kShared[1], resource 933.
SlotDefault DefaultOf(int slot, int skin) { return slot < 16 ? kPerSkin[slot][skin] : kShared[slot - 16]; }

// Reads byte by byte, so the offset in the file need not be aligned. The top byte is widened to
// DWORD before the shift because a value of 0x80 or more would not fit a signed int.
DWORD LE32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }
WORD LE16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }

// A COLORREF holds red in its low byte, so index 0 is red, 1 green and 2 blue.
int Channel(COLORREF c, int i) { return static_cast<int>((c >> (8 * i)) & 0xFF); }
COLORREF MakeRgb(int r, int g, int b) {
    auto clamp = [](int v) { return static_cast<DWORD>(std::clamp(v, 0, 255)); };
    return clamp(r) | (clamp(g) << 8) | (clamp(b) << 16);
}

// Moves each channel of `a` towards `b` by weight/256: from 255 towards 0 with weight 90, the step
// is -22950 / 256 = -89, giving 166. With `boost`, colours that lie close together get a larger
// weight so that the result still stands apart from `a`.
COLORREF Blend(COLORREF a, COLORREF b, int weight, bool boost) {
    if (boost) {
        // The 0.1 keeps the division below defined when both colours are equal. A summed
        // difference of 160 gives 255 * 80 / 160.1, about 127, which replaces a weight of 64; a
        // difference under 80 gives the full 255.
        const double d = std::abs(Channel(b, 0) - Channel(a, 0)) + std::abs(Channel(b, 1) - Channel(a, 1)) +
                         std::abs(Channel(b, 2) - Channel(a, 2)) + 0.1;
        const int w = static_cast<int>(std::lround(255.0 * std::min(1.0, std::max(0.0, 80.0 / d))));
        weight = std::max(weight, w);
    }
    int c[3];
    for (int i = 0; i < 3; ++i) c[i] = Channel(a, i) + ((Channel(b, i) - Channel(a, i)) * weight) / 256;
    return MakeRgb(c[0], c[1], c[2]);
}

// Averages the two colours, then scales the result back to the brightness of `s` if it strayed by
// more than 20. Grey 128,128,128 with 0,0,128 averages to 64,64,128, mean 85; scaled by 128/85
// that becomes 96,96,192, whose mean is 128 again.
COLORREF Tint(COLORREF s, COLORREF h) {
    int m[3];
    for (int i = 0; i < 3; ++i) m[i] = (Channel(s, i) + Channel(h, i)) / 2;
    const int lS = (Channel(s, 0) + Channel(s, 1) + Channel(s, 2)) / 3;
    const int lM = (m[0] + m[1] + m[2]) / 3;
    // The test for lM above 0 guards the division, so a black average is left as it is.
    if ((lM < lS - 20 || lM > lS + 20) && lM > 0)
        for (int& c : m) c = std::min(255, c * lS / lM);
    return MakeRgb(m[0], m[1], m[2]);
}

// For up to 8 bits, a biClrUsed of 0 or one not below the full count means a full table, so a
// 4-bit bitmap with 0 has 16 entries. Deeper bitmaps have just the entries they declare, usually
// none, counted up to 256.
int ColorCount(const BITMAPINFOHEADER* dib) {
    if (dib->biBitCount > 8) return static_cast<int>(std::min<DWORD>(dib->biClrUsed, 256));
    const int full = 1 << dib->biBitCount;
    return dib->biClrUsed && dib->biClrUsed < static_cast<DWORD>(full) ? static_cast<int>(dib->biClrUsed) : full;
}

// The table starts biSize bytes in, right behind the header, whatever that header's length.
RGBQUAD* ColorTable(BITMAPINFOHEADER* dib) {
    return reinterpret_cast<RGBQUAD*>(reinterpret_cast<BYTE*>(dib) + dib->biSize);
}

// A negative biHeight marks a DIB stored top row first, so the sign is dropped wherever a size is
// needed.
LONG Height(const BITMAPINFOHEADER* dib) { return dib->biHeight < 0 ? -dib->biHeight : dib->biHeight; }

// The source row goes to GDI unchanged. For a bottom-up DIB the caller has to convert a row
// counted from the top, as Skin_DrawBitmap and Skin_PrepareBitmap do.
void DrawDib(HDC dc, int x, int y, int w, int h, int sx, int sy, int sw, int sh, const BITMAPINFOHEADER* dib) {
    StretchDIBits(dc, x, y, w, h, sx, sy, sw, sh, Skin_GetDibBits(dib), reinterpret_cast<const BITMAPINFO*>(dib),
                  DIB_RGB_COLORS, SRCCOPY);
}

// A screen-compatible bitmap holding the whole DIB.
HBITMAP DeviceBitmap(const BITMAPINFOHEADER* dib) {
    HDC screen = GetDC(nullptr);
    HBITMAP bmp = CreateCompatibleBitmap(screen, dib->biWidth, Height(dib));
    if (bmp) {
        HDC mem = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(mem, bmp);
        // Drawing the whole DIB puts its rows the right way up, so users of this bitmap count rows
        // from the top whatever the sign of biHeight. The caller deletes the bitmap.
        DrawDib(mem, 0, 0, dib->biWidth, Height(dib), 0, 0, dib->biWidth, Height(dib), dib);
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    ReleaseDC(nullptr, screen);
    return bmp;
}

// Copies header, colour table and rows as one block. An 8-bit bitmap of 10 x 4 with 256 colours
// takes 40 + 1024 + 4 * 12 = 1112 bytes. The block is returned and also stored in `*owned`,
// through which FreeSlot frees it; on failure `*owned` is left untouched.
BITMAPINFOHEADER* CopyDib(const BITMAPINFOHEADER* dib, void** owned) {
    const size_t size = static_cast<size_t>(Skin_GetDibBits(dib) - reinterpret_cast<const BYTE*>(dib)) +
                        static_cast<size_t>(Skin_DibStride(dib, 0)) * static_cast<size_t>(Height(dib));
    void* copy = std::malloc(size);
    if (!copy) return nullptr;
    std::memcpy(copy, dib, size);
    *owned = copy;
    return static_cast<BITMAPINFOHEADER*>(copy);
}

// `dib` itself is not freed, since it may point into the module or at another slot's bitmap.
// Memory belonging to this slot is reached through `owned`, which must therefore come from malloc
// or calloc.
void FreeSlot(SkinBitmap* s) {
    std::free(s->savedColors);
    if (s->gdiObject) DeleteObject(s->gdiObject);
    std::free(s->owned);
    *s = SkinBitmap{};
}

// The reset also clears the glyph width, so the widths have to be set again before new lists are
// made.
void FreeList(SkinGlyphList* list) {
    for (HIMAGELIST& l : list->lists)
        if (l) ImageList_Destroy(l), l = nullptr;
    *list = SkinGlyphList{};
}

// Keeps the trailing slash, so "a/b/skins.ini" gives "a/b/" and a file name can simply be
// appended. A null path or one without a slash gives an empty string, which leaves names relative
// to the current directory.
std::string Folder(const char* path) {
    std::string folder = path ? path : "";
    const size_t slash = folder.find_last_of('/');
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

// Appends to `bytes` and does not clear it first. An empty file counts as read; it is Skin_ReadBmp
// that turns down data that is too short.
bool ReadFile(const std::string& path, std::vector<BYTE>* bytes) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    BYTE buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

// Reads keys of one section. `section` starts as "skins", and Skin_LoadFrom may overwrite it in
// place with the name stored under UseSection before other keys are read.
struct IniReader {
    const char* path;  // null: nothing stored, every key gives its default
    char section[260];
    int Int(const char* key, int def) const {
        return path ? static_cast<int>(GetPrivateProfileIntA(section, key, def, path)) : def;
    }
    std::string Text(const char* key, DWORD size) const {
        if (!path) return {};
        // One more than `size` leaves room for the terminating null; a longer value is cut off at
        // `size` characters.
        std::vector<char> text(size + 1, 0);
        GetPrivateProfileStringA(section, key, "", text.data(), size + 1, path);
        return text.data();
    }
};

// The slot's bitmap from its key: a resource, a file (relative to the skins folder) or the
// default; TRUE when the key gave the bitmap.
bool LoadSlot(SkinBitmap* s, int slot, int skin, const IniReader& ini, const std::string& folder) {
    const SlotDefault def = DefaultOf(slot, skin);
    const std::string value = ini.Text(kSlotNames[slot], 259);
    // Starts from the slot's default flags even when the bitmap comes from elsewhere, so a skin
    // file only needs keys for what differs.
    auto setFlags = [&](bool resource) {
        s->flags = (def.tile ? kSkinTile : 0) | (def.colorize ? kSkinColorize : 0) | (def.mask ? kSkinMask : 0) |
                   (resource ? kSkinResource : 0);
    };
    bool given = false;
    // Exactly three characters beginning with a digit are tried as a resource number. "143" loads
    // resource 143, while "099" is out of range; such a value, or a number with no resource behind
    // it, goes on to be tried as a file name.
    if (value.size() == 3 && value[0] >= '0' && value[0] <= '9') {
        const int id = std::atoi(value.c_str());
        if (id >= 100 && id <= 999) {
            if (BITMAPINFOHEADER* dib = App_LoadBitmapResource(static_cast<UINT>(id), nullptr)) {
                s->dib = dib;
                setFlags(true);
                given = true;
            }
        }
    }
    if (!given && !value.empty()) {
        // A skin names its files beside its skins.ini; an absolute name is taken as it is.
        const std::string path = value[0] == '/' ? value : folder + value;
        std::vector<BYTE> bytes;
        if (ReadFile(path, &bytes))
            if (BITMAPINFOHEADER* dib = Skin_ReadBmp(bytes.data(), bytes.size())) {
                s->dib = dib;
                // `dib` and `owned` are the same block here, which makes the slot responsible for
                // freeing it.
                s->owned = dib;
                setFlags(false);
                given = true;
            }
    }
    // No key, or one that could not be loaded, ends here. The flags are set even when the slot has
    // no bitmap, and the Tile, Colorize and Mask keys are not read, as they apply to a bitmap the
    // ini file supplied.
    if (!given) {
        if (def.resource) s->dib = App_LoadBitmapResource(static_cast<UINT>(def.resource), nullptr);
        setFlags(s->dib != nullptr);
        return false;
    }
    char key[300];
    const struct {
        const char* format;
        DWORD flag;
    } keys[] = {{"Tile%s", kSkinTile}, {"Colorize%s", kSkinColorize}, {"Mask%s", kSkinMask}};
    // Builds keys such as "TileBackground". The flag's present state is the default, so an absent
    // key changes nothing, while 0 clears the flag and any other number sets it.
    for (const auto& k : keys) {
        std::snprintf(key, sizeof key, k.format, kSlotNames[slot]);
        if (ini.Int(key, (s->flags & k.flag) ? 1 : 0))
            s->flags |= k.flag;
        else
            s->flags &= ~k.flag;
    }
    return true;
}

// A colourised resource gets a copy of its own so that the module's bitmap stays as it is.
void OwnColorizedResource(SkinBitmap* s) {
    // A bitmap without a colour table has nothing to tint and needs no copy.
    if (!s->dib || !(s->flags & kSkinColorize) || !(s->flags & kSkinResource) || !ColorCount(s->dib)) return;
    if (BITMAPINFOHEADER* copy = CopyDib(s->dib, &s->owned)) {
        s->dib = copy;
        s->flags = (s->flags & ~kSkinResource) | kSkinPrivateCopy;
    } else {
        // Without a copy, tinting would write into the module's resource data, so the slot gives
        // up colourising and shows its own colours.
        s->flags &= ~kSkinColorize;
    }
}

// TrackHeader (then SelectedTrackHeader) follows `from` when it has no bitmap of its own, or
// only a built-in one while `from` came from the skin's files.
void FollowHeader(SkinBitmap* to, const SkinBitmap* from) {
    // A slot that has a bitmap from a file keeps it. A built-in one gives way only to a file
    // bitmap, so that a skin supplying just a background also changes its headers.
    const bool follow = !to->dib || ((to->flags & kSkinResource) && from->dib && !(from->flags & kSkinResource));
    if (!follow || !from->dib) return;
    FreeSlot(to);
    to->dib = from->dib;
    // The private copy and the fill belong to `from`, so their flags are not taken over. Without
    // colourising both slots then share one bitmap, which `from` alone may free.
    to->flags = from->flags & ~(kSkinPrivateCopy | kSkinBrush);
    if (to->flags & kSkinColorize) {
        // The headers are tinted differently from each other, so each needs its own colour table.
        // This runs before Skin_Recolor, while the colours copied are still the untinted ones.
        if (BITMAPINFOHEADER* copy = CopyDib(from->dib, &to->owned)) {
            to->dib = copy;
            to->flags = (to->flags & ~kSkinResource) | kSkinPrivateCopy;
        } else {
            to->flags &= ~kSkinColorize;
        }
    }
}

// Builds what the slot is painted with: a solid brush without a bitmap, otherwise a device bitmap
// of the DIB. kSkinBrush records which of the two gdiObject holds. The bitmap takes the colours
// the table has now, so it must be rebuilt after each tinting.
void MakeFill(SkinBitmap* s, int kind) {
    if (s->gdiObject) DeleteObject(s->gdiObject);
    s->gdiObject = nullptr;
    s->flags &= ~kSkinBrush;
    if (!s->dib) {
        s->gdiObject = CreateSolidBrush(kind == 3 ? g_colors.selectedHeaderColor : GetSysColor(COLOR_BTNFACE));
        if (s->gdiObject) s->flags |= kSkinBrush;
        return;
    }
    if (Prefs_Get()->skinOptionFlags & 1) {
        HDC screen = GetDC(nullptr);
        s->gdiObject = CreateDIBitmap(screen, s->dib, CBM_INIT, Skin_GetDibBits(s->dib),
                                      reinterpret_cast<const BITMAPINFO*>(s->dib), DIB_RGB_COLORS);
        ReleaseDC(nullptr, screen);
    } else {
        s->gdiObject = DeviceBitmap(s->dib);
    }
}

// Fills `r` with copies of the bitmap, beginning at the column and row `origin` names. For a width
// of 10, origin 7 and a rectangle from 0 to 25, the columns drawn are 3, 10, 10 and 2 wide.
void TileBitmap(HDC dc, const RECT& r, POINT origin, HBITMAP bmp, int w, int h) {
    if (w <= 0 || h <= 0) return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, bmp);
    // Adding h after the first remainder handles a negative origin: -3 with height 10 gives row 7.
    // Only the first strip starts inside the tile; later ones start at 0.
    int sy = (origin.y % h + h) % h;
    for (int y = r.top; y < r.bottom;) {
        const int rowH = std::min(h - sy, static_cast<int>(r.bottom - y));
        int sx = (origin.x % w + w) % w;
        for (int x = r.left; x < r.right;) {
            const int colW = std::min(w - sx, static_cast<int>(r.right - x));
            BitBlt(dc, x, y, colW, rowH, mem, sx, sy, SRCCOPY);
            x += colW;
            sx = 0;
        }
        y += rowH;
        sy = 0;
    }
    SelectObject(mem, old);
    DeleteDC(mem);
}

}  // namespace

SkinSet* Skin_Get() { return &g_set; }
const SkinColors* Skin_GetColors() { return &g_colors; }
const char* Skin_SlotName(int slot) { return slot >= 0 && slot < kSkinSlotCount ? kSlotNames[slot] : ""; }

// The pixels follow the header and 4 bytes per colour. For up to 8 bits, a biClrUsed of 0 stands
// for the full table and has to be counted as such, or the palette would be read as pixels.
BYTE* Skin_GetDibBits(const BITMAPINFOHEADER* dib) {
    if (!dib) return nullptr;
    int colors = static_cast<int>(dib->biClrUsed);
    if (!colors && dib->biBitCount <= 8) colors = 1 << dib->biBitCount;
    return const_cast<BYTE*>(reinterpret_cast<const BYTE*>(dib)) + dib->biSize + 4 * colors;
}

// Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, rounded up to 128, so 16 bytes. A
// non-zero `status` is handed back in place of the stride.
int Skin_DibStride(const BITMAPINFOHEADER* dib, int status) {
    if (status) return status;
    return ((dib->biBitCount * dib->biWidth + 31) & ~31) / 8;
}

// Checks a BMP file image in memory and repacks it as one block that starts with its header, as
// the bitmap resources do. The result comes from calloc, so the caller frees it; null means the
// data was turned down or memory ran out.
BITMAPINFOHEADER* Skin_ReadBmp(const BYTE* b, size_t size) {
    // The file header, then at least the 40-byte information header.
    if (!b || size <= 54 || b[0] != 'B' || b[1] != 'M') return nullptr;
    if (LE32(b + 2) > size) return nullptr;
    const DWORD offBits = LE32(b + 10);
    const DWORD headerSize = LE32(b + 14);
    if (headerSize < 40 || headerSize > size - 14) return nullptr;
    const LONG width = static_cast<LONG>(LE32(b + 18));
    const LONG height = static_cast<LONG>(LE32(b + 22));
    const WORD bits = LE16(b + 28);
    const DWORD compression = LE32(b + 30);
    const DWORD clrUsed = LE32(b + 46);
    // The limits also keep the later negation of a top-down height within range.
    if (width <= 0 || width > 32768 || height == 0 || height < -32768 || height > 32768) return nullptr;
    if (compression != 0) return nullptr;  // only uncompressed bitmaps are drawn
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return nullptr;
    DWORD colors = 0;
    if (bits <= 8) colors = clrUsed && clrUsed < (1u << bits) ? clrUsed : (1u << bits);
    // The sums are done in 64 bits so that a huge header value cannot wrap round and pass the test
    // below.
    const uint64_t table = 14ull + headerSize + 4ull * colors;
    const uint64_t stride = ((static_cast<uint64_t>(bits) * static_cast<uint64_t>(width) + 31) / 32) * 4;
    const uint64_t image = stride * static_cast<uint64_t>(height < 0 ? -height : height);
    // The pixels must begin behind the colour table and lie wholly in the file. offBits is
    // compared with `size` first, so the subtraction cannot go below zero. An 8-bit 10 x 4 image
    // with a full table has its pixels at 1078 or later and needs 48 bytes from there.
    if (table > size || offBits < table || offBits > size || image > size - offBits) return nullptr;
    // A packed DIB of our own: a plain 40-byte header, the colour table, the rows.
    auto* dib = static_cast<BITMAPINFOHEADER*>(std::calloc(1, 40 + 4 * colors + image));
    if (!dib) return nullptr;
    dib->biSize = 40;
    dib->biWidth = width;
    dib->biHeight = height;
    dib->biPlanes = 1;
    dib->biBitCount = bits;
    dib->biCompression = 0;
    dib->biSizeImage = static_cast<DWORD>(image);
    // Stores the count actually copied, because Skin_GetDibBits uses it to find the pixels. It is
    // 0 above 8 bits, where any palette in the file is dropped.
    dib->biClrUsed = colors;
    auto* out = reinterpret_cast<BYTE*>(dib) + 40;
    // The table is taken from behind the source header, which may be longer than 40 bytes; the
    // extra header fields are left out.
    std::memcpy(out, b + 14 + headerSize, 4 * colors);
    std::memcpy(out + 4 * colors, b + offBits, image);
    return dib;
}

// Tints the bitmap by rewriting its colour table and leaves the pixels alone, so only palette
// bitmaps change. Each entry's brightness is looked up in a ramp that runs from black through two
// system-derived colours to white. The table must be writable, which is why OwnColorizedResource
// copies resources.
void Skin_Colorize(BITMAPINFOHEADER* dib, RGBQUAD** saved, int kind, BOOL keepMagenta) {
    if (!dib || dib->biBitCount > 8) return;
    const int n = ColorCount(dib);
    RGBQUAD* table = ColorTable(dib);
    // The first call keeps the untinted table and later calls start again from it. Without that,
    // each change of system colours would tint the already tinted result.
    if (*saved)
        std::memcpy(table, *saved, 4 * n);
    else if ((*saved = static_cast<RGBQUAD*>(std::malloc(4 * n))))
        std::memcpy(*saved, table, 4 * n);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    COLORREF t = shadow, u = GetSysColor(COLOR_BTNFACE);
    // Brightness p maps to colour t and q to u. By default, 128 becomes the button shadow and 192
    // the button face.
    int p = 128, q = 192;
    if (kind == 3) {
        t = Tint(shadow, GetSysColor(COLOR_HIGHLIGHT));
        u = MakeRgb(std::min(255, 3 * Channel(t, 0) / 2), std::min(255, 3 * Channel(t, 1) / 2),
                    std::min(255, 3 * Channel(t, 2) / 2));
        bool near = true;
        for (int i = 0; i < 3; ++i) near = near && std::abs(Channel(t, i) - Channel(shadow, i)) <= 20;
        // The tint hardly differs from the plain shadow in any channel, so the anchors move
        // instead. A light shadow pushes them up, which darkens the mid-tones, and a dark shadow
        // pulls them down, which lightens them.
        if (near) {
            const int light = (Channel(shadow, 0) + Channel(shadow, 1) + Channel(shadow, 2)) / 3;
            p = light >= 128 ? 146 : 110;
            q = light >= 128 ? 204 : 180;
        }
    }
    int ramp[3][256];
    for (int c = 0; c < 3; ++c) {
        const int anchors[4] = {0, p, q, 255};
        const int values[4] = {0, Channel(t, c), Channel(u, c), 255};
        for (int a = 0; a < 3; ++a) {
            const int from = anchors[a], to = anchors[a + 1];
            ramp[c][from] = values[a];
            ramp[c][to] = values[a + 1];
            // Fills in between two anchors whose own values are set exactly above. From 0 to 128
            // with an end value of 128, brightness 64 gives 64 * 128 / 129 = 63.
            for (int k = 1; k < to - from; ++k)
                ramp[c][from + k] = values[a] + k * (values[a + 1] - values[a]) / (to - from + 1);
        }
    }
    for (int i = 0; i < n; ++i) {
        RGBQUAD& e = table[i];
        // In a masked bitmap, magenta marks the transparent pixels and has to come through
        // unchanged, or the mask made later would miss them.
        if (keepMagenta && e.rgbRed == 0xFF && e.rgbGreen == 0 && e.rgbBlue == 0xFF) continue;
        const int v = (e.rgbBlue + e.rgbGreen + e.rgbRed) / 3;
        e.rgbRed = static_cast<BYTE>(ramp[0][v]);
        e.rgbGreen = static_cast<BYTE>(ramp[1][v]);
        e.rgbBlue = static_cast<BYTE>(ramp[2][v]);
    }
}

// Cuts row `variant` out of a strip and turns it into an image list. list->width must be set
// beforehand, because the number of rows is worked out from it. If the strip has no such row, the
// list entry stays as it was.
void Skin_MakeGlyphList(const SkinBitmap* slot, SkinGlyphList* list, int variant) {
    if (!slot || !slot->dib || variant < 0 || variant > 2) return;
    const int w = slot->dib->biWidth, h = Height(slot->dib);
    const int g = std::max(1, list->width);
    // Takes glyphs to be roughly square and rounds to the nearest row count. A height of 54 with
    // width 18 gives 3 rows of 18; a height of 40 with width 16 gives 48 / 16 = 3 rows of 13.
    const int rows = (h + g / 2) / g;
    if (rows <= 0 || variant >= rows) return;
    const int rowH = h / rows;
    list->height = rowH;
    HBITMAP strip = DeviceBitmap(slot->dib);
    if (!strip) return;
    HDC screen = GetDC(nullptr);
    HBITMAP row = CreateCompatibleBitmap(screen, w, rowH);
    HDC src = CreateCompatibleDC(screen), dst = CreateCompatibleDC(screen);
    HGDIOBJ oldSrc = SelectObject(src, strip), oldDst = SelectObject(dst, row);
    BitBlt(dst, 0, 0, w, rowH, src, 0, variant * rowH, SRCCOPY);
    // ImageList_AddMasked needs a bitmap that is not selected into any device context, so both are
    // taken out before the row is added.
    SelectObject(src, oldSrc);
    SelectObject(dst, oldDst);
    DeleteDC(src);
    DeleteDC(dst);
    ReleaseDC(nullptr, screen);
    DeleteObject(strip);
    HIMAGELIST images = ImageList_Create(g, rowH, ILC_COLORDDB | ILC_MASK, std::max(1, w / g), 0);
    // The list takes as many glyphs as fit the row's width and makes magenta transparent. It keeps
    // its own copy of the pixels, so the row can be deleted afterwards.
    if (images) ImageList_AddMasked(images, row, kMagenta);
    DeleteObject(row);
    list->lists[variant] = images;
    // Only variant 0 sets the count, and the other variants are taken to hold the same number of
    // glyphs.
    if (variant == 0 && images) list->count = ImageList_GetImageCount(images);
}

// A glyph list added to SkinSet must be named here too, since the final reset would otherwise lose
// its image lists without destroying them. Bitmaps shared between header slots are freed once, by
// the slot that owns them.
void Skin_Free(SkinSet* set) {
    for (SkinBitmap& s : set->slots) FreeSlot(&s);
    for (SkinGlyphList* l : {&set->trackButtons, &set->trackPitch, &set->trackPitchHot, &set->mainButtons,
                             &set->stockMenuButtons, &set->explorerButtons, &set->explorerIcons, &set->panSpeakers,
                             &set->panSpeakers2, &set->busButtons, &set->busBlocks, &set->fxBlocks,
                             &set->synthBlocks, &set->synthTrkExt, &set->synthTrkInt})
        FreeList(l);
    *set = SkinSet{};
}

// Applies the current system colours to a loaded set: colour tables first, then the shared
// colours, then the fills, which depend on both. It can be repeated, as each tint starts from the
// saved table and MakeFill deletes the previous fill.
void Skin_Recolor(SkinSet* set) {
    SkinBitmap* s = set->slots;
    auto colorize = [](SkinBitmap& slot, int kind) {
        if (slot.dib && (slot.flags & kSkinColorize))
            Skin_Colorize(slot.dib, &slot.savedColors, kind, (slot.flags & kSkinMask) != 0);
    };
    colorize(s[kSkinBackground], 1);
    // Header slots may share a bitmap with the slot they followed. Tinting it a second time would
    // also save the tinted table as if it were the original.
    if (s[kSkinTrackHeader].dib != s[kSkinBackground].dib) colorize(s[kSkinTrackHeader], 2);
    if (s[kSkinSelectedTrackHeader].dib != s[kSkinBackground].dib &&
        s[kSkinSelectedTrackHeader].dib != s[kSkinTrackHeader].dib)
        colorize(s[kSkinSelectedTrackHeader], 3);
    for (int slot : {kSkinScribblePad, kSkinHorzFaderSilk, kSkinHorzAssignSilk, kSkinVertFaderSilk,
                     kSkinVertStereoFaderSilk, kSkinHorzScrubSilk, kSkinHorzFaderThumb, kSkinHorzAssignThumb,
                     kSkinVertFaderThumb, kSkinVertStereoFaderThumb, kSkinScrubThumb, kSkinScrubSetThumb})
        colorize(s[slot], 2);
    for (int slot : {kSkinBusBackground, kSkinPanBackground, kSkinPanBackground2}) colorize(s[slot], 1);

    const COLORREF face = GetSysColor(COLOR_BTNFACE), highlight = GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    g_colors.selectionColor = Blend(0xFFFFFF, highlight, 90, false);
    // The boost raises the weight of 64 when the highlight is close to the button face, so a
    // selected header still stands out.
    g_colors.selectedHeaderColor = Blend(face, highlight, 64, true);
    g_colors.selectionTextColor = MakeRgb((Channel(g_colors.selectionColor, 0) + Channel(text, 0)) / 2,
                                          (Channel(g_colors.selectionColor, 1) + Channel(text, 1)) / 2,
                                          (Channel(g_colors.selectionColor, 2) + Channel(text, 2)) / 2);
    // Adding can pass 255, as with 250 + 8, and MakeRgb clamps that to 255.
    g_colors.faceLight8 = MakeRgb(Channel(face, 0) + 8, Channel(face, 1) + 8, Channel(face, 2) + 8);
    g_colors.faceLight16 = MakeRgb(Channel(face, 0) + 16, Channel(face, 1) + 16, Channel(face, 2) + 16);
    g_colors.whiteColor = 0xFFFFFF;
    const COLORREF tinted = Tint(GetSysColor(COLOR_BTNSHADOW), highlight);
    // Lightens the tinted shadow by three tenths: 96 becomes 124.
    g_colors.tintedShadowColor = MakeRgb(std::min(255, Channel(tinted, 0) * 13 / 10),
                                         std::min(255, Channel(tinted, 1) * 13 / 10),
                                         std::min(255, Channel(tinted, 2) * 13 / 10));
    MakeFill(&s[kSkinBackground], 1);
    MakeFill(&s[kSkinTrackHeader], 2);
    // Without a bitmap this fill is a brush of selectedHeaderColor, so that colour must have been
    // set above.
    MakeFill(&s[kSkinSelectedTrackHeader], 3);
}

HRESULT Skin_Load(SkinSet* set, LONG id) {
    char path[MAX_PATH * 4] = "";
    KwGetModulePath(nullptr, path, sizeof path);
    KwAddSlashToPathName(path, sizeof path);
    std::string ini = std::string(path) + "skins.ini";
    // The top bit of skinOptionFlags switches the file off. A null path makes Skin_LoadFrom use
    // the built-in defaults, as does a missing file.
    const bool readIni = !(Prefs_Get()->skinOptionFlags & 0x80000000u) && GetFileAttributesA(ini.c_str()) != INVALID_FILE_ATTRIBUTES;
    return Skin_LoadFrom(set, id, readIni ? ini.c_str() : nullptr);
}

// Replaces the whole set, so pointers to its bitmaps, brushes and lists taken earlier are no
// longer valid. It also writes preferences and the shared colours, even for a set other than
// g_set. A bitmap that fails to load falls back on the slot's default and is not reported; the
// result is S_OK.
HRESULT Skin_LoadFrom(SkinSet* set, LONG id, const char* iniPath) {
    // Without high colour, skin 0 is used whatever was asked for, and BaseSkin cannot change that
    // because it applies only to 1 to 3.
    if (!KwIsHighColor()) id = 0;
    Skin_Free(set);
    IniReader ini{iniPath, "skins"};
    // The file may name another section to read. UseSection itself is looked up in "skins", which
    // also remains the section if the key is absent.
    if (iniPath) GetPrivateProfileStringA("skins", "UseSection", "skins", ini.section, sizeof ini.section, iniPath);
    const int base = ini.Int("BaseSkin", -1);
    // The file's base skin supplies defaults in place of the requested one: id 2 with BaseSkin 3
    // loads skin 3. An id of 0 stays 0.
    if (id >= 1 && id <= 3 && base >= 1 && base <= 3) id = base;
    if (id < 0 || id > 3) id = 0;
    const int skin = static_cast<int>(id);
    set->skinId = skin;
    set->frameHotButtons = ini.Int("FrameHotButtons", 1);
    set->scribblePadEdge = ini.Int("ScribblePadEdge", kPerSkin[kSkinScribblePad][skin].extra);
    set->horzFaderSilkEdge = ini.Int("HorzFaderSilkEdge", kPerSkin[kSkinHorzFaderSilk][skin].extra);
    set->horzAssignSilkEdge = ini.Int("HorzAssignSilkEdge", kPerSkin[kSkinHorzAssignSilk][skin].extra);
    set->horzScrubSilkEdge = ini.Int("HorzScrubSilkEdge", kPerSkin[kSkinHorzScrubSilk][skin].extra);
    // One width serves both vertical fader slots, so its default is the larger of the two.
    set->vertFaderSilkEdge = ini.Int("VertFaderSilkEdge", std::max(kPerSkin[kSkinVertFaderSilk][skin].extra,
                                                                    kPerSkin[kSkinVertStereoFaderSilk][skin].extra));
    // Glyph widths divide the strips: a width of 0 or less from the file means 1.
    auto width = [&](const char* key, int def) { return std::max(1, ini.Int(key, def)); };
    set->trackButtons.width = width("TrackButtonGlyphSize", 16);
    set->trackPitch.width = set->trackPitchHot.width = width("TrackPitchforkSize", 24);
    set->mainButtons.width = width("MainButtonGlyphSize", 18);
    set->stockMenuButtons.width = width("StockMenuButtonGlyphSize", 18);
    set->explorerButtons.width = width("ExplorerButtonGlyphSize", 18);
    set->explorerIcons.width = width("ExplorerIconSize", 16);
    set->panSpeakers.width = width("PanSpeakerSize", 25);
    set->panSpeakers2.width = width("PanSpeakerSize2", 9);
    set->busButtons.width = width("BusButtonWidth", 16);
    set->busBlocks.width = width("BusBlockWidth", 22);
    set->fxBlocks.width = width("FxBlockWidth", 22);
    set->synthBlocks.width = width("SynthBlockWidth", 22);
    set->synthTrkExt.width = width("SynthTrkExt", 16);
    set->synthTrkInt.width = width("SynthTrkInt", 16);
    AppPrefs* prefs = Prefs_Get();
    // The present preference is the default, so a file without the key leaves it as it is.
    prefs->timeTextColor = static_cast<DWORD>(ini.Int("TimeTextColor", static_cast<int>(prefs->timeTextColor)));
    prefs->timeBackgroundColor =
        static_cast<DWORD>(ini.Int("TimeBackColor", static_cast<int>(prefs->timeBackgroundColor)));
    const std::string face = ini.Text("TimeFontFaceName", 63);
    if (!face.empty()) std::snprintf(prefs->fontForTimeDisplay, sizeof prefs->fontForTimeDisplay, "%s", face.c_str());

    const std::string folder = Folder(iniPath);
    for (int slot = 0; slot < kSkinSlotCount; ++slot) {
        // Copies for tinting are made in the same pass, so that by the time the headers follow, a
        // bitmap marked for colourising is no longer the module's own.
        LoadSlot(&set->slots[slot], slot, skin, ini, folder);
        OwnColorizedResource(&set->slots[slot]);
    }
    // TrackHeader goes first because SelectedTrackHeader follows it and may in that way end up
    // with the background's bitmap.
    FollowHeader(&set->slots[kSkinTrackHeader], &set->slots[kSkinBackground]);
    FollowHeader(&set->slots[kSkinSelectedTrackHeader], &set->slots[kSkinTrackHeader]);
    Skin_Recolor(set);

    const SkinBitmap* s = set->slots;
    for (int v = 0; v < 3; ++v) {
        Skin_MakeGlyphList(&s[kSkinMainButtonGlyphs], &set->mainButtons, v);
        Skin_MakeGlyphList(&s[kSkinStockMenuButtonGlyphs], &set->stockMenuButtons, v);
        Skin_MakeGlyphList(&s[kSkinExplorerButtonGlyphs], &set->explorerButtons, v);
    }
    for (int v = 0; v < 2; ++v) Skin_MakeGlyphList(&s[kSkinTrackButtonGlyphs], &set->trackButtons, v);
    Skin_MakeGlyphList(&s[kSkinTrackPitchGlyphs], &set->trackPitch, 0);
    Skin_MakeGlyphList(&s[kSkinTrackPitchHotGlyphs], &set->trackPitchHot, 0);
    Skin_MakeGlyphList(&s[kSkinExplorerIcons], &set->explorerIcons, 0);
    Skin_MakeGlyphList(&s[kSkinPanSpeakers], &set->panSpeakers, 0);
    Skin_MakeGlyphList(&s[kSkinPanSpeakers2], &set->panSpeakers2, 0);
    // Block strips hold two variants: their glyphs are half the strip high.
    const struct {
        int slot;
        SkinGlyphList* list;
        // The half of the strip that goes into lists[0]. Bus buttons start with the lower half,
        // and the other strips with the upper one.
        int first;
    } blocks[] = {{kSkinBusButtons, &set->busButtons, 1},
                  {kSkinBusBlocks, &set->busBlocks, 0},
                  {kSkinFxBlocks, &set->fxBlocks, 0},
                  {kSkinSynthBlocks, &set->synthBlocks, 0}};
    for (const auto& b : blocks) {
        const SkinBitmap& slot = s[b.slot];
        if (!slot.dib) continue;
        // The height comes from halving the strip and not from the glyph width, so these glyphs
        // need not be square. An odd height loses its last row: 33 gives 16.
        const int h = Height(slot.dib) / 2;
        if (h <= 0) continue;
        SkinGlyphList* l = b.list;
        l->height = h;
        for (int k = 0; k < 2; ++k) {
            // The second pass takes the other half, so bus buttons use 1 and then 0, the rest 0
            // and then 1.
            const int variant = k == 0 ? b.first : 1 - b.first;
            HDC screen = GetDC(nullptr);
            HBITMAP strip = DeviceBitmap(slot.dib);
            HBITMAP row = CreateCompatibleBitmap(screen, slot.dib->biWidth, h);
            HDC src = CreateCompatibleDC(screen), dst = CreateCompatibleDC(screen);
            HGDIOBJ os = SelectObject(src, strip), od = SelectObject(dst, row);
            BitBlt(dst, 0, 0, slot.dib->biWidth, h, src, 0, variant * h, SRCCOPY);
            SelectObject(src, os);
            SelectObject(dst, od);
            DeleteDC(src);
            DeleteDC(dst);
            ReleaseDC(nullptr, screen);
            if (strip) DeleteObject(strip);
            l->lists[k] = ImageList_Create(l->width, h, ILC_COLORDDB | ILC_MASK, std::max(1, slot.dib->biWidth / l->width), 0);
            if (l->lists[k]) ImageList_AddMasked(l->lists[k], row, kMagenta);
            if (row) DeleteObject(row);
        }
        // The count comes from the first list alone.
        if (l->lists[0]) l->count = ImageList_GetImageCount(l->lists[0]);
    }
    for (int v = 0; v < 2; ++v) {
        Skin_MakeGlyphList(&s[kSkinSynthTrkExt], &set->synthTrkExt, v);
        Skin_MakeGlyphList(&s[kSkinSynthTrkInt], &set->synthTrkInt, v);
    }
    return S_OK;
}

// Paints `rect` from a slot. An untiled bitmap is stretched, a tiled one repeated, a slot without
// a bitmap uses its brush, and the plain button face remains as the last resort. An empty
// rectangle or null slot draws nothing.
void Skin_DrawBitmap(HDC dc, const RECT* rect, const POINT* origin, const SkinBitmap* slot) {
    if (!rect || rect->right <= rect->left || rect->bottom <= rect->top || !slot) return;
    const RECT& r = *rect;
    // With no origin, tiling starts from the rectangle's own position. At left 130 a tile 100 wide
    // begins at column 30, so areas painted separately in one window join without a seam.
    const POINT o = origin ? *origin : POINT{r.left, r.top};
    const int rw = r.right - r.left, rh = r.bottom - r.top;
    if (slot->dib) {
        const BITMAPINFOHEADER* dib = slot->dib;
        const int w = dib->biWidth, h = Height(dib);
        if (!(slot->flags & kSkinTile)) {
            // The piece taken is never larger than the bitmap. A 200-wide area with a 100-wide
            // bitmap stretches the whole width to double, while a smaller area shows its part at
            // natural size. The clamps keep the offset inside the bitmap.
            const int sw = std::min(rw, w), sh = std::min(rh, h);
            const int sx = std::clamp(static_cast<int>(o.x - r.left), 0, std::max(0, w - sw));
            const int sy = std::clamp(static_cast<int>(o.y - r.top), 0, std::max(0, h - sh));
            // Rows count from the top; a bottom-up DIB counts its source from the bottom.
            const int srcY = dib->biHeight > 0 ? h - sy - sh : sy;
            DrawDib(dc, r.left, r.top, rw, rh, sx, srcY, sw, sh, dib);
            return;
        }
        // gdiObject can also be a brush, so the flag has to be checked before it is treated as a
        // bitmap.
        if (slot->gdiObject && !(slot->flags & kSkinBrush)) {
            TileBitmap(dc, r, o, static_cast<HBITMAP>(slot->gdiObject), w, h);
            return;
        }
        const int ox = (o.x % w + w) % w, oy = (o.y % h + h) % h;
        // Without a ready device bitmap, an area inside a single tile is drawn straight from the
        // DIB. Offset 30 and width 50 fit a tile of 100; an area crossing a tile edge needs the
        // temporary bitmap below.
        if (ox + rw <= w && oy + rh <= h) {
            const int srcY = dib->biHeight > 0 ? h - oy - rh : oy;
            DrawDib(dc, r.left, r.top, rw, rh, ox, srcY, rw, rh, dib);
            return;
        }
        if (HBITMAP temp = DeviceBitmap(dib)) {
            TileBitmap(dc, r, o, temp, w, h);
            DeleteObject(temp);
        }
        return;
    }
    if (slot->gdiObject && (slot->flags & kSkinBrush)) {
        HGDIOBJ old = SelectObject(dc, slot->gdiObject);
        PatBlt(dc, r.left, r.top, rw, rh, PATCOPY);
        SelectObject(dc, old);
        return;
    }
    // DrawEdge takes a rectangle it may change, so it gets a copy of the caller's constant one.
    RECT copy = r;
    DrawEdge(dc, &copy, 0, BF_MIDDLE);
}

// Stands in for DrawEdge, with the skin's background as the interior. Without a background bitmap,
// or when no interior is asked for, the system call does it all.
void Skin_DrawEdge(HDC dc, RECT* rect, UINT edge, UINT flags) {
    const SkinBitmap& bg = g_set.slots[kSkinBackground];
    if (!bg.dib || !(flags & BF_MIDDLE)) {
        DrawEdge(dc, rect, edge, flags);
        return;
    }
    if (flags & BF_ADJUST) {
        // With BF_ADJUST, DrawEdge shrinks the rectangle to the inside of the edge, so the edge
        // comes first and the bitmap then fills just what is left. The caller gets the smaller
        // rectangle back.
        DrawEdge(dc, rect, edge, flags & ~BF_MIDDLE);
        Skin_DrawBitmap(dc, rect, nullptr, &bg);
        return;
    }
    // Here the rectangle is not shrunk, so the bitmap covers all of it and the edge has to be
    // drawn over it afterwards.
    Skin_DrawBitmap(dc, rect, nullptr, &bg);
    if (flags & ~BF_MIDDLE) DrawEdge(dc, rect, edge, flags & ~BF_MIDDLE);
}

// The brush belongs to the set or to the system and must not be deleted by the caller. A skin's
// brush lasts until the next recolour or load, so it should be fetched anew. With a background
// bitmap the result is the button face brush.
HBRUSH Skin_GetBackgroundBrush() {
    const SkinBitmap& bg = g_set.slots[kSkinBackground];
    if (!bg.dib && bg.gdiObject && (bg.flags & kSkinBrush)) return static_cast<HBRUSH>(bg.gdiObject);
    return GetSysColorBrush(COLOR_BTNFACE);
}

void Skin_FreeBitmapPair(SkinBitmapPair* pair) {
    if (pair->color) DeleteObject(pair->color);
    if (pair->mask) DeleteObject(pair->mask);
    *pair = SkinBitmapPair{};
}

// Scales a slot's bitmap to the wanted size, keeping `edge` pixels at both ends unscaled along the
// length and stretching the middle. The old pair is freed first, so it must hold valid handles or
// nulls, and it stays empty if there is no bitmap or a size is 0.
void Skin_PrepareBitmap(SkinBitmapPair* pair, int width, int height, const SkinBitmap* slot, int edge,
                        BOOL vertical) {
    Skin_FreeBitmapPair(pair);
    if (!slot || !slot->dib) return;
    const BITMAPINFOHEADER* dib = slot->dib;
    const int w = dib->biWidth, h = Height(dib);
    // A negative size asks for the bitmap's own measure, which can differ per axis.
    if (width < 0) width = w;
    if (height < 0) height = h;
    if (width == 0 || height == 0) return;
    HDC screen = GetDC(nullptr);
    HBITMAP color = CreateCompatibleBitmap(screen, width, height);
    HDC mem = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(mem, color);
    auto part = [&](int x, int y, int cw, int ch, int sx, int sy, int sw, int sh) {
        if (cw <= 0 || ch <= 0 || sw <= 0 || sh <= 0) return;
        // Callers count rows from the top; a bottom-up DIB needs them from the bottom, so row 10
        // of height 20 in a 100-high bitmap becomes 70.
        DrawDib(mem, x, y, cw, ch, sx, dib->biHeight > 0 ? h - sy - sh : sy, sw, sh, dib);
    };
    if (width == w && height == h) {
        part(0, 0, w, h, 0, 0, w, h);
    } else if (!vertical) {
        // Limits the ends to half the smaller width so that they cannot overlap: edge 3 with a
        // target width of 5 becomes 2. Normally a 20-wide bitmap with edge 3 drawn 100 wide
        // stretches its middle 14 columns to 94.
        const int e = std::clamp(edge, 0, std::min(w, width) / 2);
        part(0, 0, e, height, 0, 0, e, h);
        part(e, 0, width - 2 * e, height, e, 0, w - 2 * e, h);
        part(width - e, 0, e, height, w - e, 0, e, h);
    } else {
        const int e = std::clamp(edge, 0, std::min(h, height) / 2);
        part(0, 0, width, e, 0, 0, w, e);
        part(0, e, width, height - 2 * e, 0, e, w, h - 2 * e);
        part(0, height - e, width, e, 0, h - e, w, e);
    }
    HBITMAP mask = nullptr;
    if (slot->flags & kSkinMask) {
        mask = CreateBitmap(width, height, 1, 1, nullptr);
        HDC maskDc = CreateCompatibleDC(screen);
        HGDIOBJ oldMask = SelectObject(maskDc, mask);
        // When a colour bitmap is copied to a monochrome one, pixels equal to the source's
        // background colour turn into 1 and the rest into 0.
        SetBkColor(mem, kMagenta);
        BitBlt(maskDc, 0, 0, width, height, mem, 0, 0, SRCCOPY);  // magenta pixels become 1
        // Going back from monochrome, 1 bits take the background colour and 0 bits the text
        // colour. Black and white therefore clear the magenta pixels and leave the others as they
        // are, which Skin_BlitMasked depends on.
        SetBkColor(mem, 0x000000);
        SetTextColor(mem, 0xFFFFFF);
        BitBlt(mem, 0, 0, width, height, maskDc, 0, 0, SRCAND);  // and are blacked out
        SelectObject(maskDc, oldMask);
        DeleteDC(maskDc);
    }
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    *pair = SkinBitmapPair{color, mask, width, height};
}

// Draws a pair at natural size, with x and y choosing the part of it that lands at the rectangle's
// corner. It expects transparent pixels of the colour bitmap to be black, as Skin_PrepareBitmap
// leaves them.
void Skin_BlitMasked(HDC dc, const RECT* rect, const SkinBitmapPair* pair, int x, int y) {
    if (!pair || !pair->color || !rect) return;
    HDC mem = CreateCompatibleDC(dc);
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    if (pair->mask) {
        HGDIOBJ old = SelectObject(mem, pair->mask);
        // With these colours the mask's 0 bits become black and its 1 bits white, so the AND below
        // clears the opaque pixels and keeps the background elsewhere. The caller's colours are
        // put back right after.
        const COLORREF text = SetTextColor(dc, 0x000000), back = SetBkColor(dc, 0xFFFFFF);
        BitBlt(dc, rect->left, rect->top, w, h, mem, x, y, SRCAND);
        SetTextColor(dc, text);
        SetBkColor(dc, back);
        SelectObject(mem, pair->color);
        // Opaque pixels are now black in the target, so XOR writes their colour exactly.
        // Transparent ones are black in the source and leave the target unchanged.
        BitBlt(dc, rect->left, rect->top, w, h, mem, x, y, SRCINVERT);
        SelectObject(mem, old);
    } else {
        HGDIOBJ old = SelectObject(mem, pair->color);
        BitBlt(dc, rect->left, rect->top, w, h, mem, x, y, SRCCOPY);
        SelectObject(mem, old);
    }
    DeleteDC(mem);
}
