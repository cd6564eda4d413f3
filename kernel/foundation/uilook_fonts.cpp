// The kernel's fonts by id (made from the GUI font of the screen, fixed faces and the
// system's non-client fonts, cached with the size of their "0"), text extents, and cursors by
// id (system, program and kernel cursors, cached). Not colours, brushes or bitmaps.
// Load: asked for on every paint and WM_SETCURSOR; each object is made once.
#include <cmath>
#include <cstring>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/uilook.h"
#include "platform/module.h"
#include "platform/resource.h"

namespace {

// Maps font and cursor ids to GDI handles that are created on first use and kept in static slots.
// A font id is looked up in this list, built by Create from the current screen settings and
// measured on request by selecting it into a screen DC. KwUIFonts_Free empties the font slots
// together with the brush and pen caches, after which the next request builds again. Cursors have
// slots of their own and are dropped by KwFreeUICursors.
const int kFontIds[16] = {100, 102, 104, 110, 112, 120, 129, 130, 134, 140, 141, 142, 143, 144, 145, 146};
// The fonts, sizes and flags share the positions of kFontIds: id 110 uses slot 3 in each.
HFONT g_fonts[16] = {};
SIZE g_fontSizes[16] = {};
bool g_fontSized[16] = {};
SIZE g_stockSizes[18] = {};
bool g_stockSized[18] = {};

HCURSOR g_sysCursors[15] = {};
HCURSOR g_kernelCursors[56] = {};
HCURSOR g_appCursors[50] = {};

// a * b / c rounded half away from zero, as the system's MulDiv.
int MulDivRound(int a, int b, int c) {
    if (c == 0) return -1;
    // The product is formed in double, so it cannot overflow an int. (-11, 96, 72) is -14.67 and
    // gives -15.
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

int SlotOf(int id) {
    for (int i = 0; i < 16; ++i)
        if (kFontIds[i] == id) return i;
    return -1;
}

// Ties the screen DC to a scope, so the early returns release it too. A font selected into it must
// be swapped out before the scope ends.
struct ScreenDC {
    HDC dc = GetDC(nullptr);
    ~ScreenDC() { ReleaseDC(nullptr, dc); }
};

int Dpi() {
    ScreenDC s;
    int dpi = GetDeviceCaps(s.dc, LOGPIXELSY);
    return dpi > 0 ? dpi : 96;
}

// Face and character height of the GUI font of the screen.
void GuiFont(char* face, int* charHeight, int* points) {
    int pt = 0;
    // The metrics call returns the height negated; the sign is turned back here, and Create
    // negates it again for CreateFontA.
    int negHeight = KwGetUIFontMetrics(DEFAULT_GUI_FONT, face, LF_FACESIZE, &pt);
    *charHeight = -negHeight;
    *points = pt;
}

// A negative height asks CreateFontA for a character height, without internal leading; a positive
// one would mean the cell height.
HFONT Make(int height, int weight, DWORD out, DWORD pitchFamily, const char* face) {
    return CreateFontA(height, 0, 0, 0, weight, FALSE, FALSE, FALSE, static_cast<DWORD>(KwGetUIFontCharset()), out,
                       CLIP_DEFAULT_PRECIS, PROOF_QUALITY, pitchFamily, face);
}

// Takes lf by value, so the caller's copy keeps its own character set and quality.
HFONT MakeIndirect(LOGFONTA lf) {
    lf.lfCharSet = static_cast<BYTE>(KwGetUIFontCharset());
    lf.lfQuality = PROOF_QUALITY;
    return CreateFontIndirectA(&lf);
}

HFONT Create(int id) {
    char face[LF_FACESIZE] = "";
    int guiHeight = 0, guiPoints = 0;
    GuiFont(face, &guiHeight, &guiPoints);
    const int dpi = Dpi();
    switch (id) {
        case 100:
        case 104:
            return Make(-guiHeight, id == 104 ? FW_BOLD : 0, OUT_DEFAULT_PRECIS, VARIABLE_PITCH | FF_SWISS, face);
        case 102:
        case 120: {
            int p = 0;
            KwGetUIFontMetrics(ANSI_FIXED_FONT, nullptr, 0, &p);
            // Makes the font one point (102) or two points (120) smaller than the stock fixed
            // font. With p = 9 at 96 dpi, 102 gets -8 points, or -11 pixels, and 120 gets -9
            // pixels.
            return Make(MulDivRound((id == 102 ? 1 : 2) - p, dpi, 72), 0, OUT_TT_PRECIS, FIXED_PITCH | FF_MODERN,
                        "Courier New");
        }
        case 110:
        case 112: {
            int height = MulDivRound(1 - guiPoints, dpi, 72);
            // Heights are negative, so >= -9 means nine pixels or fewer. An 8 point GUI font gives
            // -9 at 96 dpi and takes Small Fonts; at 120 dpi it gives -12 and keeps its face.
            const char* use = height >= -9 ? "Small Fonts" : face;
            return Make(height, id == 112 ? FW_BOLD : 0, OUT_TT_PRECIS, VARIABLE_PITCH | FF_SWISS, use);
        }
        case 129:
            return Make(MulDivRound(-11, dpi, 72), FW_BOLD, OUT_TT_ONLY_PRECIS, VARIABLE_PITCH, "Tahoma");
        case 130:
            return Make(MulDivRound(-12, dpi, 72), 500, OUT_TT_ONLY_PRECIS, VARIABLE_PITCH | FF_SWISS, face);
        case 134:
            return Make(MulDivRound(-12, dpi, 72), FW_BOLD, OUT_TT_ONLY_PRECIS, VARIABLE_PITCH, face);
        case 140:
        case 141:
        case 142:
        case 143:
        case 144: {
            NONCLIENTMETRICSA m{};
            // The system call checks this size and fails without it.
            m.cbSize = sizeof m;
            if (!SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) return nullptr;
            const LOGFONTA* pick[] = {&m.lfCaptionFont, &m.lfSmCaptionFont, &m.lfMenuFont, &m.lfStatusFont,
                                      &m.lfMessageFont};
            return MakeIndirect(*pick[id - 140]);
        }
        case 145:
        case 146: {
            LOGFONTA lf{};
            if (!SystemParametersInfoA(SPI_GETICONTITLELOGFONT, sizeof lf, &lf, 0)) return nullptr;
            if (id == 146) {
                lf.lfWidth = 0;
                // Id 146 must stand out from 145 even when the icon font is already bold, so it
                // then goes to 800.
                lf.lfWeight = lf.lfWeight >= FW_BOLD ? 800 : FW_BOLD;
            }
            return MakeIndirect(lf);
        }
        default:
            return nullptr;
    }
}

bool IsStockFontId(int id) {
    // Stock object 15 is the default palette, not a font.
    return id >= 10 && id <= 17 && id != 15;
}

}  // namespace

// Returns null for an unknown id. If creation fails, a stock font is returned but not stored, so
// the next call tries again.
HFONT KwGetUIFont(int id) {
    if (IsStockFontId(id)) return static_cast<HFONT>(GetStockObject(id));
    int slot = SlotOf(id);
    if (slot < 0) return nullptr;
    if (!g_fonts[slot]) {
        g_fonts[slot] = Create(id);
        if (!g_fonts[slot]) {
            // Fixed faces fall back to the fixed stock font, the rest to the GUI font.
            return static_cast<HFONT>(GetStockObject(id == 102 || id == 120 ? ANSI_FIXED_FONT : DEFAULT_GUI_FONT));
        }
    }
    return g_fonts[slot];
}

int KwGetUIFontMetrics(int stockFont, char* face, int faceSize, int* pointSize) {
    ScreenDC s;
    HGDIOBJ old = SelectObject(s.dc, GetStockObject(stockFont));
    if (face && faceSize > 0) {
        // Leaves an empty string if GetTextFaceA fails.
        face[0] = 0;
        GetTextFaceA(s.dc, faceSize, face);
    }
    TEXTMETRICA tm{};
    GetTextMetricsA(s.dc, &tm);
    SelectObject(s.dc, old);
    // Without internal leading this is the character height: 13 - 2 = 11 pixels is 8 points at 96
    // dpi, and -11 is returned.
    int height = tm.tmHeight - tm.tmInternalLeading;
    int dpi = GetDeviceCaps(s.dc, LOGPIXELSY);
    if (pointSize) *pointSize = MulDivRound(height, 72, dpi > 0 ? dpi : 96);
    return -height;
}

int KwGetUIFontCharset() {
    ScreenDC s;
    return GetTextCharset(s.dc);
}

BOOL KwGetFontSize(HFONT font, SIZE* out) {
    return KwGetTextExtent(font, "0", 1, out);
}

// The result points into the cache and must not be freed. Ids 0 to 17 are tried as stock objects,
// and those that are not fonts give null.
const SIZE* KwGetUIFontSize(int id) {
    if (id >= 0 && id <= 17) {
        if (!g_stockSized[id]) {
            HGDIOBJ stock = GetStockObject(id);
            if (!stock || GetObjectType(stock) != OBJ_FONT) return nullptr;
            if (!KwGetFontSize(static_cast<HFONT>(stock), &g_stockSizes[id])) return nullptr;
            g_stockSized[id] = true;
        }
        return &g_stockSizes[id];
    }
    int slot = SlotOf(id);
    if (slot < 0) return nullptr;
    if (!g_fontSized[slot]) {
        HFONT f = KwGetUIFont(id);
        if (!f || !KwGetFontSize(f, &g_fontSizes[slot])) return nullptr;
        // Set only after a successful measurement, so a failed one is repeated on the next call.
        g_fontSized[slot] = true;
    }
    return &g_fontSizes[slot];
}

// A length of 0 or less means the whole string, and a null font measures with the system font.
BOOL KwGetTextExtent(HFONT font, const char* text, int length, SIZE* out) {
    if (!text || !out) return FALSE;
    if (length <= 0) length = static_cast<int>(std::strlen(text));
    ScreenDC s;
    HGDIOBJ old = SelectObject(s.dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    BOOL ok = GetTextExtentPoint32A(s.dc, text, length, out);
    SelectObject(s.dc, old);
    return ok;
}

void KwUIFonts_Free() {
    KwUIColors_Reset(0);
    for (int i = 0; i < 16; ++i) {
        if (g_fonts[i]) DeleteObject(g_fonts[i]);
        g_fonts[i] = nullptr;
        g_fontSized[i] = false;
    }
    for (bool& sized : g_stockSized) sized = false;
}

HCURSOR KwGetUICursor(int id) {
    HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR* slot = nullptr;
    HMODULE from = nullptr;
    int load = id;
    // Ids 32512 to 32526 use slots 0 to 14 and 32642 to 32651 slots 5 to 14; other ids from 32512
    // up get the arrow.
    if (id >= 32512) {
        if (id <= 32526)
            slot = &g_sysCursors[id - 32512];
        else if (id >= 32642 && id <= 32651)
            slot = &g_sysCursors[id - 32637];
        else
            slot = &g_sysCursors[0], load = 32512;
    } else if (id >= 100 && id <= 149) {
        slot = &g_appCursors[id - 100];
        from = GetModuleHandleA(nullptr);
    } else if (id >= 1 && id < 56) {
        slot = &g_kernelCursors[id];
        from = kwf::KernelModule();
    }
    if (!slot) return arrow;
    if (*slot) return *slot;
    // A null module would make LoadCursorA look among the system cursors, which is right only for
    // ids from 32512 up.
    if (id < 32512 && !from) return arrow;
    HCURSOR c = LoadCursorA(from, MAKEINTRESOURCEA(load));
    if (!c) return arrow;
    *slot = c;
    return c;
}

void KwFreeUICursors() {
    // The arrow is set first, so the cursor on screen no longer comes from the slots emptied
    // below.
    SetCursor(LoadCursorA(nullptr, IDC_ARROW));
    // Resource cursors are shared by their modules: the slots are emptied, the system ones kept.
    for (HCURSOR& c : g_kernelCursors) c = nullptr;
    for (HCURSOR& c : g_appCursors) c = nullptr;
}
