// The UI colour table (defaults and the current copy), hue/saturation/lightness conversions,
// and the caches of solid and pattern brushes and of pens by colour index. Not fonts, cursors
// or bitmaps (uilook_fonts.cpp, uilook_bitmaps.cpp). Load: every paint asks for brushes and
// pens by index, so each is made once and handed out from its slot.
#include <algorithm>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"

namespace {

// Turns colour indices into COLORREF values, and into GDI brushes and pens that are made on first
// request and kept in static slots. A table entry is resolved at each lookup, because its top byte
// may redirect it to a system colour. A brush or pen keeps the colour it was made with, so a
// changed entry reaches it after KwUIColors_Reset(0) has emptied the slots. The slots own the
// handles, so callers must not delete them.
constexpr int kFirstUI = 100;
constexpr int kUICount = 59;  // 100 .. 158
constexpr int kSysCount = 25;

// Packs red into the low byte, as COLORREF wants: C(0, 72, 0) is 0x004800. The top byte stays 0,
// which marks a plain colour in KwGetUIColorAbsolute.
constexpr COLORREF C(int r, int g, int b) {
    return static_cast<COLORREF>(r | (g << 8) | (b << 16));
}

// Position is meaning here: entry n belongs to index 100 + n, so index 137 reads entry 37, C(0, 0,
// 255).
const COLORREF kDefaults[kUICount] = {
    C(0, 0, 100),     C(0, 0, 200),     C(0, 0, 100),     C(0, 0, 200),   C(255, 255, 255),
    C(0, 0, 0),       C(0, 0, 240),     C(192, 192, 192), C(128, 128, 0), C(255, 0, 255),  // 100-109
    C(100, 0, 0),     C(200, 0, 0),     C(100, 0, 0),     C(200, 0, 0),   C(255, 255, 255),
    C(0, 0, 0),       C(0, 0, 240),     C(192, 192, 192), C(128, 128, 0), C(255, 0, 255),  // 110-119
    C(0, 72, 0),      C(0, 193, 0),     C(0, 72, 0),      C(0, 193, 0),   C(255, 255, 255),
    C(0, 0, 0),       C(0, 0, 240),     C(192, 192, 192), C(128, 128, 0), C(255, 0, 255),  // 120-129
    C(219, 142, 87),  C(84, 158, 101),  C(0, 128, 128),   C(0, 128, 0),   C(0, 128, 0),
    C(0, 128, 128),   C(255, 0, 0),     C(0, 0, 255),     C(0, 128, 128), C(0, 255, 255),  // 130-139
    C(92, 92, 92),    C(255, 0, 0),     C(0, 0, 255),     C(0, 128, 255), C(255, 255, 255),
    C(192, 192, 192), C(255, 0, 0),     C(56, 95, 125),   C(56, 95, 125), C(189, 87, 219),  // 140-149
    C(219, 87, 87),   C(0, 0, 128),     C(249, 244, 0),   C(33, 97, 255), C(253, 210, 181),
    C(146, 0, 114),   C(255, 255, 255), C(230, 230, 230), C(33, 97, 255),  // 150-158
};

COLORREF g_table[kUICount] = {};
bool g_tableSet = false;  // filled from the defaults at start-up, or on first use

// The 16 fixed 8 x 8 patterns (one byte per row; the bitmaps repeat it in both bytes).
const BYTE kPatterns[16][8] = {
    {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00},
    {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0x00},
    {0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00},
    {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}, {0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC},
    {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}, {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88},
    {0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0, 0xF0}, {0xCC, 0xCC, 0x33, 0x33, 0xCC, 0xCC, 0x33, 0x33},
    {0xF0, 0xF0, 0xF0, 0xF0, 0x0F, 0x0F, 0x0F, 0x0F}, {0xF8, 0x7C, 0x3E, 0x1F, 0x8F, 0xC7, 0xE3, 0xF1},
};

HBRUSH g_sysBrush[kSysCount] = {};
HBRUSH g_uiBrush[kUICount] = {};
HBRUSH g_kernelPatternBrush = nullptr;
HBRUSH g_patternBrush[16] = {};
// The second subscript is the style, 0 to 2, of KwGetUIPenWithStyle.
HPEN g_sysPen[kSysCount][3] = {};
HPEN g_uiPen[kUICount][3] = {};

// Access goes through here so that the defaults are in place before the first read or write; a
// direct write to g_table before that would be overwritten by the copy.
COLORREF* Table() {
    if (!g_tableSet) {
        std::copy(std::begin(kDefaults), std::end(kDefaults), g_table);
        g_tableSet = true;
    }
    return g_table;
}

template <typename T>
void DeleteAll(T* objects, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (objects[i]) {
            DeleteObject(objects[i]);
            // Emptying the slot makes the next request create the object again and keeps a second
            // call from deleting the same handle twice.
            objects[i] = nullptr;
        }
}

// Reads the depth from a 1 x 1 bitmap compatible with the screen. On failure it returns 0, which
// KwAdjustSysColor treats like a screen of 8 bits or fewer.
int BitsPerPixelOfScreen() {
    HDC screen = GetDC(nullptr);
    HBITMAP probe = CreateCompatibleBitmap(screen, 1, 1);
    int bits = 0;
    BITMAP bm{};
    if (probe && GetObjectA(probe, sizeof bm, &bm)) bits = bm.bmPlanes * bm.bmBitsPixel;
    if (probe) DeleteObject(probe);
    ReleaseDC(nullptr, screen);
    return bits;
}

// One channel of the HSL to RGB conversion (0 to 240 scale).
int HueToChannel(int m1, int m2, int h) {
    // KwHSLtoRGB passes a hue byte shifted by up to 80, so h lies between -80 and 335 and a single
    // wrap is enough.
    if (h >= 240) h -= 240;
    if (h < 0) h += 240;
    // The channel climbs from m1 to m2 over 40 hue steps, and the 20 rounds the division: m1 = 0,
    // m2 = 240, h = 20 gives 4820 / 40 = 120.
    if (h < 40) return m1 + ((m2 - m1) * h + 20) / 40;
    if (h < 120) return m2;
    if (h < 160) return m1 + ((m2 - m1) * (160 - h) + 20) / 40;
    return m1;
}

COLORREF ColourOfIndex(int index) {
    return index < kSysCount ? GetSysColor(index) : KwGetUIColorAbsolute(index);
}

// Rejects the gap from 25 to 99 as well, which has no slot in the pen arrays.
bool IsColourIndex(int index) {
    return (index >= 0 && index < kSysCount) || (index >= kFirstUI && index < kFirstUI + kUICount);
}

}  // namespace

// A negative index asks for the default and ignores what KwSetUIColor stored: -137 reads
// kDefaults[37]. Indices whose magnitude is below 100 go straight to the system.
COLORREF KwGetUIColorAbsolute(int index) {
    const bool defaults = index < 0;
    if (defaults) index = -index;
    if (index < kFirstUI) return GetSysColor(index);
    // This value is the marker for an index above 158; KwGetUIColor tests for it before it calls
    // GDI.
    if (index >= kFirstUI + kUICount) return 0xFFFFFFFFu;
    COLORREF entry = defaults ? kDefaults[index - kFirstUI] : Table()[index - kFirstUI];
    // The top byte selects how the low 24 bits are read: 0x0400000F yields system colour 15 as it
    // is now, and 0x0500000F the same colour after KwAdjustSysColor.
    switch (entry >> 24) {
        case 0x04:
            return GetSysColor(static_cast<int>(entry & 0xFFFFFF));
        case 0x05:
            return KwAdjustSysColor(static_cast<int>(entry & 0xFFFFFF));
        default:
            return entry;
    }
}

COLORREF KwGetUIColor(int index) {
    COLORREF c = KwGetUIColorAbsolute(index);
    if (c == 0xFFFFFFFFu) return c;
    HDC screen = GetDC(nullptr);
    COLORREF nearest = GetNearestColor(screen, c);
    ReleaseDC(nullptr, screen);
    // If GDI finds no nearest colour, the unmapped one is returned.
    return nearest == CLR_INVALID ? c : nearest;
}

// Stores the value unresolved, top byte included, so an entry can follow a system colour. Brushes
// and pens already made keep their old colour.
BOOL KwSetUIColor(int index, COLORREF color) {
    if (index < kFirstUI || index >= kFirstUI + kUICount) return FALSE;
    Table()[index - kFirstUI] = color;
    return TRUE;
}

COLORREF KwAdjustSysColor(int sysColorIndex) {
    COLORREF c = GetSysColor(sysColorIndex);
    if (BitsPerPixelOfScreen() <= 8) return c;
    DWORD hsl = KwRGBtoHSL(c);
    DWORD s = (hsl >> 8) & 0xFF, l = (hsl >> 16) & 0xFF;
    // Mid greys are pushed apart from the face colour so that edges stay visible.
    if (s < 20 && l >= 91 && l <= 149) {
        // Mid grey (128, 128, 128) has s = 0 and l = 120, so l becomes 90 and the result is (95,
        // 95, 95). A lightness of 121 would go up to 150.
        l = l > 120 ? 150 : 90;
        return KwHSLtoRGB((hsl & 0xFFFF) | (l << 16));
    }
    return c;
}

// Averages each channel with the mean of the three and with 192, which also pulls the colour
// towards grey. Black becomes 64 in each channel, while white drops to 234.
void KwLightenColor(COLORREF* color) {
    if (!color) return;
    int r = GetRValue(*color), g = GetGValue(*color), b = GetBValue(*color);
    int a = (r + g + b) / 3;
    *color = RGB((a + r + 192) / 3, (a + g + 192) / 3, (a + b + 192) / 3);
}

// Packs hue, saturation and lightness from the low byte up, on a 0 to 240 scale. Pure red gives h
// = 0, s = 240, l = 120; green has hue 80 and blue 160.
DWORD KwRGBtoHSL(COLORREF color) {
    int r = GetRValue(color), g = GetGValue(color), b = GetBValue(color);
    int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    int sum = mx + mn;
    int l = (sum * 240 + 256) / 512;
    int delta = mx - mn;
    // Greys keep these values: they have no hue, and delta = 0 must not reach the divisions below.
    int h = 160, s = 0;
    if (delta != 0) {
        int d = l <= 120 ? sum : 512 - sum;
        s = (delta * 240 + d / 2) / d;
        // Each distance from the largest channel is scaled to 0 to 40, so their difference moves
        // the hue at most 40 either way from 0, 80 or 160.
        int rd = ((mx - r) * 40 + delta / 2) / delta;
        int gd = ((mx - g) * 40 + delta / 2) / delta;
        int bd = ((mx - b) * 40 + delta / 2) / delta;
        if (r == mx)
            h = bd - gd;
        else if (g == mx)
            h = rd - bd + 80;
        else
            h = gd - rd + 160;
        // Magenta (255, 0, 255) takes the red branch with bd = 0 and gd = 40, so -40 wraps to 200.
        if (h < 0) h += 240;
        if (h > 240) h -= 240;
    }
    return static_cast<DWORD>(h) | static_cast<DWORD>(s) << 8 | static_cast<DWORD>(l) << 16;
}

COLORREF KwHSLtoRGB(DWORD hsl) {
    int h = static_cast<int>(hsl & 0xFF), s = static_cast<int>((hsl >> 8) & 0xFF),
        l = static_cast<int>((hsl >> 16) & 0xFF);
    if (s == 0) {
        int v = l * 255 / 240;
        return RGB(v, v, v);
    }
    // m2 and m1 are the highest and lowest channel levels. For h = 0, s = 240, l = 120 they are
    // 240 and 0; the hues 80, 0 and -80 then give 240, 0 and 0, which scale to RGB(255, 0, 0).
    int m2 = l <= 120 ? (l * (240 + s) + 120) / 240 : l + s - (l * s + 120) / 240;
    int m1 = 2 * l - m2;
    int r = (HueToChannel(m1, m2, h + 80) * 255 + 120) / 240;
    int g = (HueToChannel(m1, m2, h) * 255 + 120) / 240;
    int b = (HueToChannel(m1, m2, h - 80) * 255 + 120) / 240;
    return RGB(r, g, b);
}

// Flag 1 restores the colours but leaves the cached objects, and flag 0 frees the objects but
// leaves the colours; showing the defaults in brushes and pens takes both. Handles obtained before
// a call with 0 must not be used after it.
BOOL KwUIColors_Reset(int flag) {
    if (flag == 1) {
        std::copy(std::begin(kDefaults), std::end(kDefaults), g_table);
        g_tableSet = true;
    } else if (flag == 0) {
        DeleteAll(g_sysBrush, kSysCount);
        DeleteAll(g_uiBrush, kUICount);
        DeleteAll(&g_kernelPatternBrush, 1);
        DeleteAll(g_patternBrush, 16);
        DeleteAll(&g_sysPen[0][0], kSysCount * 3);
        DeleteAll(&g_uiPen[0][0], kUICount * 3);
    }
    return TRUE;
}

// Indices 0 to 24 and 100 to 158 give solid brushes, 10000 the bitmap pattern and 10001 to 10016
// the fixed patterns.
HBRUSH KwGetUIBrush(int index) {
    HBRUSH* slot = nullptr;
    if (index >= 0 && index < kSysCount)
        slot = &g_sysBrush[index];
    else if (index >= kFirstUI && index < kFirstUI + kUICount)
        slot = &g_uiBrush[index - kFirstUI];
    else if (index == 10000)
        slot = &g_kernelPatternBrush;
    else if (index > 10000 && index <= 10016)
        slot = &g_patternBrush[index - 10001];
    if (!slot) return static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    if (*slot) return *slot;
    HBRUSH made = nullptr;
    if (index == 10000) {
        HBITMAP bm = KwLoadBitmap(kwf::KernelLang(), MAKEINTRESOURCEA(101));
        if (bm) {
            made = CreatePatternBrush(bm);
            // Deleting a pattern brush does not delete its bitmap, so the bitmap has to be
            // released here.
            DeleteObject(bm);
        }
    } else if (index > 10000) {
        WORD rows[8];
        for (int i = 0; i < 8; ++i) {
            BYTE v = kPatterns[index - 10001][i];
            // CreateBitmap expects word-aligned rows, hence 16 pixels. With equal bytes, 0xAA
            // becoming 0xAAAA, the byte order does not matter.
            rows[i] = static_cast<WORD>(v | v << 8);
        }
        HBITMAP bm = CreateBitmap(16, 8, 1, 1, rows);
        if (bm) {
            made = CreatePatternBrush(bm);
            DeleteObject(bm);
        }
    } else {
        made = CreateSolidBrush(ColourOfIndex(index));
    }
    // The stock brush is not put in the slot, so the next call tries again and DeleteAll does not
    // meet it.
    if (!made) return static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    *slot = made;
    return made;
}

// Style 0 is solid, 1 dotted and 2 solid in the lightened colour; anything else gets the stock
// black pen.
HPEN KwGetUIPenWithStyle(int index, int style) {
    if (!IsColourIndex(index) || style < 0 || style > 2) return static_cast<HPEN>(GetStockObject(BLACK_PEN));
    HPEN& slot = index < kSysCount ? g_sysPen[index][style] : g_uiPen[index - kFirstUI][style];
    if (slot) return slot;
    COLORREF c = ColourOfIndex(index);
    if (style == 2) KwLightenColor(&c);
    // The width has to stay 1, since PS_DOT draws dots only in pens no wider than that.
    HPEN made = CreatePen(style == 1 ? PS_DOT : PS_SOLID, 1, c);
    if (!made) return static_cast<HPEN>(GetStockObject(BLACK_PEN));
    slot = made;
    return made;
}

HPEN KwGetUIPen(int index) {
    return KwGetUIPenWithStyle(index, 0);
}
