// The pan control (see pan.h): the model (levels, muting, modes), gestures, keys, the wheel,
// the layout of speaker cells and pin lines, the drawn or host images, painting, the focus
// caret and the window form.
#include "kernel/controls/pan.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "kernel/controls/ctlshared.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/uilook.h"

namespace {

// Bits of tKWPAN::flags, read and written through PnHas and PnSet. PnFineRequested is what the
// latest mouse move asked for, PnCaretBitmap means the caret picture still matches the layout and
// selection, and clearing it is how other code asks for a rebuild.
enum : DWORD {
    PnFocused = 1u << 0,
    PnWindowless = 1u << 1,
    PnSunken = 1u << 2,
    PnHostImages = 1u << 3,
    PnFrameOverBackground = 1u << 4,
    PnCacheBackground = 1u << 5,
    PnFineRequested = 1u << 6,
    PnFine = 1u << 7,
    PnIgnoreMoves = 1u << 8,
    PnRightSwallowed = 1u << 9,
    PnCaretBitmap = 1u << 10,
};

// Values of tKWPAN::pressed besides -1, which means no press. The same numbers come out of
// PnHitTest.
constexpr int kPnPuckHit = 5;
constexpr int kPnSpeakerHit = -3;
// Mode 0 is the free puck. Modes 1 to 4 hold it on the inner left, right, front and rear line, 5
// to 8 on the outer lines in the same order, and 9 to 12 on a corner speaker. Every table indexed
// by mode needs this many entries.
constexpr int kPnModes = 13;

// Group masks by mode, without and with KWPNS_ALTSIDES, and their complements.
constexpr UINT kPnGroups[kPnModes] = {0, 0xC1, 0x1C, 0x07, 0x70, 0x41, 0x14, 0x05, 0x50, 0x01, 0x04, 0x40, 0x10};
// The inner and outer line groups change places here. Mode 1 is 0xC1 (speakers 0, 6 and 7, the
// whole left side) without the style and 0x41 (the two left corners) with it; the corner modes are
// the same in both tables.
constexpr UINT kPnGroupsAlt[kPnModes] = {0, 0x41, 0x14, 0x05, 0x50, 0xC1, 0x1C, 0x07, 0x70, 0x01, 0x04, 0x40, 0x10};
// Zero stays zero, so in mode 0 the complement switches nothing off. For other groups the bits
// above the eighth are set too, which does no harm because readers test bits 0 to 7 of present
// speakers.
constexpr UINT Complement(UINT g) { return g ? ~g : 0u; }
constexpr UINT kPnComplements[kPnModes] = {
    0,
    Complement(0xC1), Complement(0x1C), Complement(0x07), Complement(0x70), Complement(0x41), Complement(0x14),
    Complement(0x05), Complement(0x50), Complement(0x01), Complement(0x04), Complement(0x40), Complement(0x10)};
constexpr UINT kPnComplementsAlt[kPnModes] = {
    0,
    Complement(0x41), Complement(0x14), Complement(0x05), Complement(0x50), Complement(0xC1), Complement(0x1C),
    Complement(0x07), Complement(0x70), Complement(0x01), Complement(0x04), Complement(0x40), Complement(0x10)};

// Speaker b's place in the control's coordinates; even bits are corners.
constexpr double kPnSpeakerX[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
// Y grows towards the front, opposite to pixel rows, so the conversions to and from pixels run
// from the bottom line to the top line.
constexpr double kPnSpeakerY[8] = {1, 1, 1, 0, -1, -1, -1, 0};
bool IsCorner(int b) { return (b & 1) == 0; }

// Process-wide: the memory DC all pans share and how many pans exist.
HDC g_pnMemDc = nullptr;
// PnInit creates the DC when this leaves zero and PnFree deletes it when it returns to zero, so
// each PnInit needs exactly one PnFree.
int g_pnCount = 0;

// With several bits in flag this is true when at least one of them is set, while PnSet changes all
// of them together.
bool PnHas(const tKWPAN* p, DWORD flag) { return (p->flags & flag) != 0; }
void PnSet(tKWPAN* p, DWORD flag, bool on) { p->flags = on ? (p->flags | flag) : (p->flags & ~flag); }
bool Present(const tKWPAN* p, int b) { return (p->channels >> b) & 1u; }

// Not-a-number fails the first comparison and comes out as -1. Callers that take values from a
// host use SafeCoordinate, which turns it into 0 instead.
double Clamp1(double v) {
    if (!(v >= -1.0)) return v > 1.0 ? 1.0 : -1.0;  // NaN too
    return v > 1.0 ? 1.0 : v;
}

// Positions and modes from outside (hosts, stored states) are kept inside what the model knows.
double SafeCoordinate(double v) { return std::isfinite(v) ? Clamp1(v) : 0.0; }
// The mode indexes the group and complement tables unchecked later on, so an unknown value has to
// become 0 here.
int SafeMode(int mode) { return mode >= 0 && mode < kPnModes ? mode : 0; }

// Counts the low eight bits, one per speaker.
int BitCount(UINT mask) {
    int n = 0;
    for (int b = 0; b < 8; ++b) n += (mask >> b) & 1u;
    return n;
}

HWND PnNotifyWindow(const tKWPAN* p) { return kwctl::OwnerOf(p->window, p->notify); }

NMHDR PnHeader(const tKWPAN* p, int code) {
    NMHDR h{};
    h.hwndFrom = p->window;
    h.idFrom = p->id;
    h.code = UINT(code);
    return h;
}

// ---- the model ----

UINT PnOffMask(const tKWPAN* p) {
    // Outside the mode's group speakers are off by default and inside it they are on; a bit in
    // modeMuted flips that default. Mode 1 without KWPNS_ALTSIDES has group 0xC1, so modeMuted
    // 0x80 with muted 0 leaves speakers 0 and 6 on. A speaker outside the group also stays off
    // while its bit in muted is set. In mode 0 both tables give 0 and the result is muted |
    // modeMuted.
    if (p->style & KWPNS_MODEMUTE)
        return (p->muted & ~p->group[p->mode]) | (p->complement[p->mode] ^ p->modeMuted);
    return p->muted;
}

// Turns the position into the puck's centre pixel. It reads the lines and, for modes 9 to 12, the
// cell rectangles, so PnLayout must have placed them first.
void PnPuckCentre(const tKWPAN* p, int& px, int& py) {
    if (p->mode >= 9) {
        static constexpr int kCell[4] = {0, 2, 6, 4};  // front-left, front-right, rear-left, rear-right
        const RECT& r = p->cells[kCell[p->mode - 9]].rect;
        px = (r.left + r.right) / 2;
        py = (r.top + r.bottom) / 2;
        return;
    }
    // Maps -1..1 onto the travel between the inner lines: with innerL 10 and innerR 110, x = 0
    // gives 10 + floor(50.5) = 60. The rounding must be floor because the y span is negative: over
    // 100 pixels, y = 1 gives floor(-99.5) = -100 and reaches innerT, where truncation would stop
    // one pixel short.
    px = p->innerL + int(std::floor(((p->innerR - p->innerL) * (p->x + 1) + 1) / 2));
    py = p->innerB + int(std::floor(((p->innerT - p->innerB) * (p->y + 1) + 1) / 2));
    // A line mode replaces one axis by the line's pixel; the other axis still follows the
    // position.
    switch (p->mode) {
    case 1: px = p->innerL; break;
    case 2: px = p->innerR; break;
    case 3: py = p->innerT; break;
    case 4: py = p->innerB; break;
    case 5: px = p->outerL; break;
    case 6: px = p->outerR; break;
    case 7: py = p->outerT; break;
    case 8: py = p->outerB; break;
    default: break;
    }
}

// The position of a pixel. An axis without travel (the smallest controls) has no position to
// give: the coordinate stays as it is rather than dividing by zero.
void PnReverse(const tKWPAN* p, int px, int py, double& x, double& y) {
    // The inverse of PnPuckCentre for mode 0: with the lines at 10 and 110, pixel 60 gives 2 * 50
    // / 100 - 1 = 0. Pixels beyond the lines are clamped to the nearest end.
    if (p->innerR != p->innerL) x = Clamp1(2.0 * (px - p->innerL) / (p->innerR - p->innerL) - 1.0);
    if (p->innerT != p->innerB) y = Clamp1(2.0 * (py - p->innerB) / (p->innerT - p->innerB) - 1.0);
}

// For an odd size the centre pixel is the middle one: width 5 around 10 gives 8 to 13, the right
// edge being exclusive.
RECT Centred(int cx, int cy, int w, int h) {
    const int left = cx - w / 2, top = cy - h / 2;
    return RECT{left, top, left + w, top + h};
}

// Puck rectangles and levels; true when a level changed.
bool PnUpdate(tKWPAN* p) {
    // Needs finished cell rectangles for the corner modes, so PnLayout calls this after placing
    // them. The return value lets a drag step stay silent when the puck moved but no level did.
    int px = 0, py = 0;
    PnPuckCentre(p, px, py);
    p->puck = Centred(px, py, p->puckWidth, p->puckHeight);
    p->puckHit = Centred(px, py, p->puckHitWidth, p->puckHitHeight);
    const UINT off = PnOffMask(p);
    int levels[8] = {};
    int n = 0;
    for (int b = 0; b < 8; ++b) {
        // Absent speakers take no entry, so levels are packed: with channels 0x15 the entries 0, 1
        // and 2 belong to speakers 0, 2 and 4. A muted but present speaker keeps its entry, with
        // level 0.
        if (!Present(p, b)) continue;
        int level = 0;
        if (!((off >> b) & 1u)) {
            const double d = std::hypot(p->x - kPnSpeakerX[b], p->y - kPnSpeakerY[b]);
            // The greatest distance the puck can have from this speaker: corner to opposite
            // corner, or side to a far corner. That keeps d / D within 0 to 1.
            const double D = IsCorner(b) ? 2.0 * std::sqrt(2.0) : std::sqrt(5.0);
            const int* range = IsCorner(b) ? p->cornerRange : p->sideRange;
            // The level falls linearly with distance. With the range 0 to 100 and the puck at the
            // centre, a corner gets 1 - 1.414 / 2.828 = 0.5, so 50, and a side 1 - 1 / 2.236 =
            // 0.553, so 55.
            level = int(range[0] + (1.0 - d / D) * (range[1] - range[0]));
            if (level < 0) level = 0;
        }
        levels[n++] = level;
    }
    // The whole arrays can be compared because entries past n are zero in both.
    const bool changed = n != p->levelCount || std::memcmp(levels, p->levels, sizeof levels) != 0;
    std::memcpy(p->levels, levels, sizeof levels);
    p->levelCount = n;
    return changed;
}

// Covers the drawing rectangle without the frame, in the coordinates of p->window, which is the
// host's window in the windowless form.
void PnInvalidate(tKWPAN* p) {
    if (p->window) InvalidateRect(p->window, &p->drawing, FALSE);
}

void PnReport(tKWPAN* p, int code) {
    // The mask has one bit per packed level, so eight levels give 0xFF; the test for 32 avoids a
    // shift by the full width of the type. The callback gets the record's own level array, not a
    // copy.
    if (p->scrollProc)
        p->scrollProc(p, p->id, p->userData, code, p->levels, p->levelCount >= 32 ? ~0u : (1u << p->levelCount) - 1);
}

// Levels and repaint after a change of the model.
void PnChanged(tKWPAN* p) {
    // Neither the caret nor the host hears of the change here; callers add PnRefreshCaret and
    // PnReport where they need them.
    PnUpdate(p);
    PnInvalidate(p);
}

void PnText(const tKWPAN* p, char* out, int size) {
    // Truncation towards zero makes a position within one hundredth of the middle count as the
    // middle.
    const int X = int(p->x * 100), Y = int(p->y * 100);
    // Columns are left, right, centre and rows front, rear, middle. Position (-0.5, 0.25) picks
    // string 48189 with 50 and 25; position (0, -0.5) has column 2 and row 1 and picks 48196.
    const int column = X < 0 ? 0 : (X > 0 ? 1 : 2), row = Y > 0 ? 0 : (Y < 0 ? 1 : 2);
    const UINT id = UINT(48189 + column * 3 + row);
    // With x in the middle the first number is the amount of y, so a text that shows just its
    // first argument still shows the right one.
    KwPrintFN(out, size, kwf::KernelString(id), X != 0 ? std::abs(X) : std::abs(Y), std::abs(Y));
}

// ---- layout ----

struct SideMargins {
    // Margins taken from the drawing rectangle: full leads to areaA and middle to areaM. The inner
    // lines run halfway between those two areas, the outer lines halfway between areaM and the
    // drawing rectangle.
    int full, middle;
};

// One side's margins from its corner, middle, corner speakers (indices into the cells) and the
// puck's extent across it.
SideMargins PnSide(const tKWPAN* p, int c1, int mid, int c2, bool heights) {
    const bool host = PnHas(p, PnHostImages);
    const auto extent = [&](int b) {
        // Host pictures are laid out by the extents the host gave with KWPNM_SETIMAGES, which may
        // differ from the icon size of its list.
        if (host) return IsCorner(b) ? p->cornerExtent : p->sideExtent;
        return heights ? p->cells[b].height : p->cells[b].width;
    };
    // With host images the puck does not widen the margins.
    const int P = host ? 0 : (heights ? p->puckHeight : p->puckWidth);
    const bool hasMid = Present(p, mid), hasCorner = Present(p, c1) || Present(p, c2);
    int cornerMax = 0;
    if (Present(p, c1) && extent(c1) > cornerMax) cornerMax = extent(c1);
    if (Present(p, c2) && extent(c2) > cornerMax) cornerMax = extent(c2);
    SideMargins m{0, 0};
    const auto largest = [](int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); };
    // With KWPNS_ALTSIDES the side speaker stands on the outer line like the corners, so the full
    // margin is the largest extent involved.
    if (p->style & KWPNS_ALTSIDES) {
        if (hasMid) m.middle = m.full = extent(mid) > P ? extent(mid) : P;
        if (hasCorner) m.full = largest(m.full, P, cornerMax);
    } else {
        m.full = hasMid ? (extent(mid) > P ? extent(mid) : P) : 0;
        m.middle = m.full;
        // Here the side speaker stands on the inner line, further in, and needs twice its margin.
        // Side extent 20, puck 16 and corner 42 give middle 20 and full max(40, 16, 42) = 42.
        if (hasCorner) m.full = largest(2 * m.full, P, cornerMax);
    }
    // Without a side speaker both areas share this edge, and the inner line falls on it.
    if (!hasMid) m.middle = m.full;
    return m;
}

// Sets the sizes that PnSide and the placing of the cells build on. With host images the puck size
// comes from KWPNM_SETIMAGES and is left alone.
void PnCellSizes(tKWPAN* p, int w, int h) {
    if (PnHas(p, PnHostImages)) {
        int cx = 0, cy = 0;
        ImageList_GetIconSize(p->images, &cx, &cy);
        for (auto& c : p->cells) {
            c.width = cx;
            c.height = cy;
        }
    } else {
        // The smaller side decides: a drawing area of 160 x 200 gives a puck of 16, s = 20, side
        // speakers of 40 x 20 or 20 x 40 and corners of 42.
        p->puckWidth = p->puckHeight = (w / 10 < h / 10 ? w / 10 : h / 10);
        const int s = w / 8 < h / 8 ? w / 8 : h / 8;
        // The bounding box of a 2s x s bar turned by 45 degrees is 3s / sqrt(2) wide and high.
        const int corner = int(s / std::sqrt(2.0) * 3);
        for (int b = 0; b < 8; ++b) {
            auto& c = p->cells[b];
            if (b == 1 || b == 5) c.width = 2 * s, c.height = s;
            else if (b == 3 || b == 7) c.width = s, c.height = 2 * s;
            else c.width = c.height = corner;
        }
    }
    // A puck smaller than 8 pixels can still be grabbed within 8.
    p->puckHitWidth = p->puckWidth > 8 ? p->puckWidth : 8;
    p->puckHitHeight = p->puckHeight > 8 ? p->puckHeight : 8;
}

void PnBuildImages(tKWPAN* p);
void PnBuildBackground(tKWPAN* p);
void PnRefreshCaret(tKWPAN* p);

// Derives all geometry from p->rect, style, channels and images, so it must run again when one of
// these changes. Each stage feeds the next: cell sizes, margins, lines, cell places, then images,
// background, puck and caret.
void PnLayout(tKWPAN* p) {
    const RECT& r = p->rect;
    // The frame is dropped when either side is below 8 pixels. PnSunken carries the outcome to
    // PnBuildBackground.
    const bool frame = (p->style & KWPNS_FRAME) && r.right - r.left >= 8 && r.bottom - r.top >= 8;
    PnSet(p, PnSunken, frame);
    const int inset = frame ? 3 : 1;
    RECT& D = p->drawing;
    D = RECT{r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};
    // A control smaller than its insets gets an empty drawing area rather than an inverted one.
    if (D.right < D.left) D.right = D.left;
    if (D.bottom < D.top) D.bottom = D.top;
    PnCellSizes(p, D.right - D.left, D.bottom - D.top);
    // Speakers are numbered clockwise from front-left, so each side is three neighbours and shares
    // its corners with the next side.
    const SideMargins top = PnSide(p, 0, 1, 2, true), right = PnSide(p, 2, 3, 4, false);
    const SideMargins bottom = PnSide(p, 4, 5, 6, true), left = PnSide(p, 6, 7, 0, false);
    RECT& A = p->areaA;
    RECT& M = p->areaM;
    A = RECT{D.left + left.full, D.top + top.full, D.right - right.full, D.bottom - bottom.full};
    M = RECT{D.left + left.middle, D.top + top.middle / 2, D.right - right.middle, D.bottom - bottom.middle};
    p->field = RECT{A.left + p->puckWidth / 2, A.top + p->puckHeight / 2, A.right - p->puckWidth / 2,
                    A.bottom - p->puckHeight / 2};
    // With D.left 3, a full margin of 42 and a middle one of 20, A.left is 45 and M.left 23;
    // innerL becomes 34 and outerL 13.
    p->innerL = (A.left + M.left) / 2;
    p->innerT = (A.top + M.top) / 2;
    p->innerR = (A.right + M.right) / 2;
    p->innerB = (A.bottom + M.bottom) / 2;
    p->outerL = (D.left + M.left) / 2;
    p->outerT = (D.top + M.top) / 2;
    p->outerR = (D.right + M.right) / 2;
    p->outerB = (D.bottom + M.bottom) / 2;
    // Corner cells centred between D and A.
    const int cl = (D.left + A.left) / 2, cr = (A.right + D.right) / 2;
    const int ct = (D.top + A.top) / 2, cb = (A.bottom + D.bottom) / 2;
    const auto place = [&](int b, int cx, int cy) { p->cells[b].rect = Centred(cx, cy, p->cells[b].width, p->cells[b].height); };
    place(0, cl, ct);
    place(2, cr, ct);
    place(4, cr, cb);
    place(6, cl, cb);
    // Side cells on the inner lines, or the outer ones with KWPNS_ALTSIDES.
    const bool alt = (p->style & KWPNS_ALTSIDES) != 0;
    const int sl = alt ? p->outerL : p->innerL, st = alt ? p->outerT : p->innerT;
    const int sr = alt ? p->outerR : p->innerR, sb = alt ? p->outerB : p->innerB;
    // Side speakers are centred on the puck's field, not on the control, so they follow when
    // opposite margins differ.
    const int fx = (p->field.left + p->field.right) / 2, fy = (p->field.top + p->field.bottom) / 2;
    const int q = left.middle / 4;
    auto& c1 = p->cells[1];
    c1.rect.left = fx - c1.width / 2;
    // The front speaker is lifted off its line by a quarter of the left middle margin plus 2: with
    // a margin of 20 that is 7 pixels.
    c1.rect.top = st - q - 2 - c1.height / 2;
    auto& c5 = p->cells[5];
    c5.rect.left = fx - c5.width / 2;
    c5.rect.top = sb - c5.height / 2;
    auto& c7 = p->cells[7];
    c7.rect.left = sl - c7.width / 2;
    c7.rect.top = fy - c7.height / 2;
    auto& c3 = p->cells[3];
    c3.rect.left = sr - c3.width / 2;
    c3.rect.top = fy - c3.height / 2;
    // Left and top were set one by one above; right and bottom must follow because hit testing
    // uses the whole rectangle.
    for (int b : {1, 3, 5, 7}) {
        auto& c = p->cells[b];
        c.rect.right = c.rect.left + c.width;
        c.rect.bottom = c.rect.top + c.height;
    }
    // Done after the front speaker was placed from st, so the raised line affects the puck's
    // travel and the lines told to an owner, not the cell.
    p->innerT -= 2;
    PnBuildImages(p);
    PnBuildBackground(p);
    // Must follow the placing of the cells, and must precede the caret, which is drawn from the
    // puck rectangle.
    PnUpdate(p);
    PnSet(p, PnCaretBitmap, false);  // rebuilt for the new layout
    PnRefreshCaret(p);
}

// ---- images and background ----

COLORREF HalfWay(COLORREF from, COLORREF to) {
    // Works for falling channels too: from 200 to 100 gives 200 - 50 = 150.
    const auto c = [](int a, int b) { return a + (b - a) * 128 / 256; };
    return RGB(c(GetRValue(from), GetRValue(to)), c(GetGValue(from), GetGValue(to)), c(GetBValue(from), GetBValue(to)));
}

// A slanted bar in a w x h box starting at ox in the strip. For 42 x 42 the front-left corners are
// (27, 0), (41, 14), (14, 41) and (0, 27); the other form is its mirror image. Opposite corners
// share a form.
void CornerBand(HDC dc, int ox, int w, int h, bool frontLeft) {
    const int a = w / 3, b = h / 3;
    POINT pts[4];
    if (frontLeft) {
        pts[0] = {ox + w - a - 1, 0};
        pts[1] = {ox + w - 1, b};
        pts[2] = {ox + a, h - 1};
        pts[3] = {ox, h - b - 1};
    } else {
        pts[0] = {ox + a, 0};
        pts[1] = {ox + w - 1, h - b - 1};
        pts[2] = {ox + w - a - 1, h - 1};
        pts[3] = {ox, b};
    }
    Polygon(dc, pts, 4);
}

// The ten shapes of the own list into a colour strip and its mask: focus, puck, the four
// speaker shapes active, then muted.
void DrawShapes(tKWPAN* p, HDC dc, bool mask, int W) {
    const int pw = p->puckWidth, ph = p->puckHeight;
    // Both passes must draw the same outlines at the same places, since the second becomes the
    // mask of the first. The brushes created here belong to this function; the KwGetUI ones and
    // the stock pen are not deleted.
    HGDIOBJ oldPen = SelectObject(dc, mask ? GetStockObject(BLACK_PEN) : KwGetUIPenWithStyle(6, 0));
    HBRUSH highlight = mask ? nullptr : CreateSolidBrush(GetSysColor(COLOR_BTNHIGHLIGHT));
    HBRUSH shadow = mask ? nullptr : CreateSolidBrush(GetSysColor(COLOR_BTNSHADOW));
    HBRUSH face = mask ? nullptr : CreateSolidBrush(GetSysColor(COLOR_BTNFACE));
    HGDIOBJ oldBrush = SelectObject(dc, mask ? KwGetUIBrush(10001) : highlight);
    const int grow = mask ? 1 : 0;  // the focus mask is one pixel larger right and bottom
    Ellipse(dc, 0, 0, pw + grow, ph + grow);
    SelectObject(dc, mask ? KwGetUIBrush(10003) : highlight);
    Ellipse(dc, W, 0, W + pw, ph);
    for (int muted = 0; muted < 2; ++muted) {
        SelectObject(dc, mask ? KwGetUIBrush(10003) : (muted ? face : shadow));
        // Active shapes start at image 2 and muted ones at image 6, which is what PnBuildImages
        // adds to kShape.
        const int base = (2 + 4 * muted) * W;
        Rectangle(dc, base, 0, base + p->cells[1].width, p->cells[1].height);
        Rectangle(dc, base + W, 0, base + W + p->cells[3].width, p->cells[3].height);
        CornerBand(dc, base + 2 * W, p->cells[0].width, p->cells[0].height, true);
        CornerBand(dc, base + 3 * W, p->cells[2].width, p->cells[2].height, false);
    }
    // The DC must let go of the brushes before they are deleted.
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    for (HBRUSH b : {highlight, shadow, face})
        if (b) DeleteObject(b);
}

// Assigns the image numbers for the kind of list in use and, for the control's own list, redraws
// the pictures at the sizes the layout has just set.
void PnBuildImages(tKWPAN* p) {
    if (PnHas(p, PnHostImages)) {
        // The order a host list must have: puck, focus, then a muted and an active picture per
        // speaker. Speaker 3 uses images 8 and 9.
        p->puckImage = 0;
        p->focusImage = 1;
        for (int b = 0; b < 8; ++b) {
            p->cells[b].muted = 2 + 2 * b;
            p->cells[b].active = 3 + 2 * b;
        }
        return;
    }
    p->puckImage = 1;
    p->focusImage = 0;
    // Eight speakers share four shapes: speaker 2 has shape 3, so image 5 when active and 9 when
    // muted.
    static constexpr int kShape[8] = {2, 0, 3, 1, 2, 0, 3, 1};  // centre, side, corner FL/RR, corner FR/RL
    for (int b = 0; b < 8; ++b) {
        p->cells[b].active = 2 + kShape[b];
        p->cells[b].muted = 6 + kShape[b];
    }
    if (!p->images) return;
    // All images of a list have one size, so the strip's step is the largest width and height
    // among the puck and the cells, at least 1.
    int W = p->puckWidth > 1 ? p->puckWidth : 1, H = p->puckHeight > 1 ? p->puckHeight : 1;
    for (const auto& c : p->cells) {
        if (c.width > W) W = c.width;
        if (c.height > H) H = c.height;
    }
    // Setting the size also empties the list, so the ten pictures added below get the numbers 0 to
    // 9 again on every layout.
    ImageList_SetIconSize(p->images, W, H);
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateCompatibleBitmap(screen, 10 * W, H);
    ReleaseDC(nullptr, screen);
    HBITMAP mask = CreateBitmap(10 * W, H, 1, 1, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    if (colour && mask && dc) {
        HGDIOBJ old = SelectObject(dc, colour);
        PatBlt(dc, 0, 0, 10 * W, H, WHITENESS);
        DrawShapes(p, dc, false, W);
        SelectObject(dc, mask);
        // White in the mask means transparent; the shapes are then drawn over it.
        PatBlt(dc, 0, 0, 10 * W, H, WHITENESS);
        SetTextColor(dc, RGB(0, 0, 0));
        SetBkColor(dc, RGB(255, 255, 255));
        DrawShapes(p, dc, true, W);
        // A bitmap may not be selected into a DC while ImageList_Add reads it. The list keeps its
        // own copy, so both bitmaps are deleted afterwards.
        SelectObject(dc, old);
        ImageList_Add(p->images, colour, mask);
    }
    if (dc) DeleteDC(dc);
    if (colour) DeleteObject(colour);
    if (mask) DeleteObject(mask);
}

// Stretches the host's picture over the whole control, frame included. The target is (0, 0) for
// the cache and the control's origin when painting directly. A negative biHeight marks a top-down
// picture, so its absolute value is the height.
void PnStretchHostBackground(const tKWPAN* p, HDC dc, int x, int y) {
    const BITMAPINFOHEADER& h = p->hostBackground->bmiHeader;
    const int old = SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, x, y, p->rect.right - p->rect.left, p->rect.bottom - p->rect.top, 0, 0, h.biWidth,
                  h.biHeight < 0 ? -h.biHeight : h.biHeight, p->hostBits, p->hostBackground, DIB_RGB_COLORS, SRCCOPY);
    SetStretchBltMode(dc, old);
}

// The soft sunken frame, two pixels around a w x h rectangle at (0, 0).
void DrawSoftFrame(HDC dc, int w, int h) {
    // Two rings make a groove: the outer one is dark at left and top and light at right and
    // bottom, the inner one the reverse. The colour goes through the DC's background colour, which
    // is restored at the end. Later fills own the corner pixels they share with earlier ones.
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF dark = HalfWay(face, GetSysColor(COLOR_BTNSHADOW));
    const COLORREF light = HalfWay(face, GetSysColor(COLOR_BTNHIGHLIGHT));
    const COLORREF old = GetBkColor(dc);
    SetBkColor(dc, dark);
    Controls_FillSolid(dc, 0, 0, 1, h);
    Controls_FillSolid(dc, 0, 0, w, 1);
    SetBkColor(dc, light);
    Controls_FillSolid(dc, w - 1, 0, 1, h);
    Controls_FillSolid(dc, 0, h - 1, w, 1);
    Controls_FillSolid(dc, 1, 1, 1, h - 2);
    Controls_FillSolid(dc, 1, 1, w - 2, 1);
    SetBkColor(dc, dark);
    Controls_FillSolid(dc, w - 2, 1, 1, h - 2);
    Controls_FillSolid(dc, 1, h - 2, w - 2, 1);
    SetBkColor(dc, old);
}

void PnBuildBackground(tKWPAN* p) {
    if (p->cachedBackground) DeleteObject(p->cachedBackground);
    p->cachedBackground = nullptr;
    const bool host = p->hostBackground && p->hostBits;
    // Without either flag a host background is not cached; PnPaint then stretches it on each
    // paint.
    if (host && !PnHas(p, PnCacheBackground) && !PnHas(p, PnFrameOverBackground)) return;
    const int w = p->rect.right - p->rect.left, h = p->rect.bottom - p->rect.top;
    if (w <= 0 || h <= 0 || !g_pnMemDc) return;
    HDC screen = GetDC(nullptr);
    HBITMAP image = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(nullptr, screen);
    if (!image) return;
    HGDIOBJ old = SelectObject(g_pnMemDc, image);
    if (host) PnStretchHostBackground(p, g_pnMemDc, 0, 0);
    else kwctl::FillColor(g_pnMemDc, RECT{0, 0, w, h}, GetSysColor(COLOR_BTNFACE));
    // Over a host picture the frame appears when the host asked for it with frameOverBackground.
    if (PnHas(p, PnSunken) && (!host || PnHas(p, PnFrameOverBackground))) DrawSoftFrame(g_pnMemDc, w, h);
    // The memory DC is shared by all pans and a bitmap can be selected into one DC at a time, so
    // it is taken out again before it is kept.
    SelectObject(g_pnMemDc, old);
    p->cachedBackground = image;
}

// The 1 x 1 size is provisional; the PnLayout that callers run next sets the real size and adds
// the pictures. A host list that was in p->images is dropped, not destroyed, since it belongs to
// the host.
void PnOwnImageList(tKWPAN* p) {
    p->images = ImageList_Create(1, 1, ILC_COLORDDB | ILC_MASK, 17, 0);
    PnSet(p, PnHostImages, false);
}

// ---- painting ----

void PnPaint(tKWPAN* p, HDC dc) {
    // Paints from back to front: background with frame, the owner's drawing, the speakers, and the
    // puck on top.
    const int w = p->rect.right - p->rect.left, h = p->rect.bottom - p->rect.top;
    if (p->cachedBackground && g_pnMemDc) {
        HGDIOBJ old = SelectObject(g_pnMemDc, p->cachedBackground);
        BitBlt(dc, p->rect.left, p->rect.top, w, h, g_pnMemDc, 0, 0, SRCCOPY);
        SelectObject(g_pnMemDc, old);
    } else if (p->hostBackground && p->hostBits) {
        PnStretchHostBackground(p, dc, p->rect.left, p->rect.top);
    }
    // The owner draws into the same DC between background and speakers, so the speakers cover what
    // it draws. The call is synchronous because the DC is valid just during this paint. The
    // windowless form sends no such notification.
    if ((p->style & KWPNS_OWNERDRAW) && !PnHas(p, PnWindowless)) {
        if (HWND owner = PnNotifyWindow(p)) {
            KWPANCUSTOMDRAW n{};
            n.hdr = PnHeader(p, KWPNN_CUSTOMDRAW);
            n.userData = p->userData;
            n.dc = dc;
            n.drawing = p->drawing;
            n.lines = RECT{p->innerL, p->innerT, p->innerR, p->innerB};
            SendMessageA(owner, WM_NOTIFY, p->id, LPARAM(&n));
        }
    }
    if (!p->images) return;
    const UINT off = PnOffMask(p);
    for (int b = 0; b < 8; ++b) {
        if (!Present(p, b)) continue;
        const auto& c = p->cells[b];
        ImageList_Draw(p->images, ((off >> b) & 1u) ? c.muted : c.active, dc, c.rect.left, c.rect.top,
                       ILD_TRANSPARENT);
    }
    ImageList_Draw(p->images, p->puckImage, dc, p->puck.left, p->puck.top, ILD_TRANSPARENT);
}

// ---- focus caret ----

// An inverted picture of the puck, or of the selected speaker, over the drawing rectangle.
void PnPlaceCaret(tKWPAN* p) {
    // Needs the focus, since a thread's caret belongs to the focused window, and a window to own
    // it.
    if (!PnHas(p, PnFocused) || !p->window) return;
    const RECT& D = p->drawing;
    const int w = D.right - D.left, h = D.bottom - D.top;
    if (w <= 0 || h <= 0) return;
    // The picture is rebuilt when PnCaretBitmap was cleared; otherwise the caret is merely put in
    // place.
    if (!PnHas(p, PnCaretBitmap) || !p->caretBitmap) {
        if (p->caretBitmap) DeleteObject(p->caretBitmap);
        p->caretBitmap = CreateBitmap(w, h, 1, 1, nullptr);
        if (!p->caretBitmap) return;
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, p->caretBitmap);
        PatBlt(dc, 0, 0, w, h, WHITENESS);
        if (p->images) {
            if (p->selected >= 0 && p->selected < 8) {
                const auto& c = p->cells[p->selected];
                // ILD_MASK draws the shape black on the white bitmap and the DSTINVERT below turns
                // that round. A caret inverts the screen where its bitmap is white, so the shape
                // alone flips.
                ImageList_Draw(p->images, c.muted, dc, c.rect.left - D.left, c.rect.top - D.top, ILD_MASK);
            } else {
                ImageList_Draw(p->images, p->focusImage, dc, p->puck.left - D.left, p->puck.top - D.top, ILD_MASK);
            }
        }
        PatBlt(dc, 0, 0, w, h, DSTINVERT);
        SelectObject(dc, old);
        DeleteDC(dc);
        // A new caret starts hidden: shown at once unless a press holds it off.
        CreateCaret(p->window, p->caretBitmap, 0, 0);
        PnSet(p, PnCaretBitmap, true);
        if (p->pressed == -1) ShowCaret(p->window);
    }
    // The bitmap covers the whole drawing rectangle with the shape already at its place in it, so
    // the caret always sits at that corner.
    SetCaretPos(D.left, D.top);
}

void PnShowCaret(tKWPAN* p) {
    if (!PnHas(p, PnFocused)) return;
    PnPlaceCaret(p);
    // HideCaret calls add up, so the one made in PnPress needs this matching ShowCaret after the
    // release.
    ShowCaret(p->window);
}

void PnDropCaret(tKWPAN* p) {
    // The caret uses the bitmap, so it is destroyed before the bitmap is deleted.
    DestroyCaret();
    if (p->caretBitmap) DeleteObject(p->caretBitmap);
    p->caretBitmap = nullptr;
    PnSet(p, PnCaretBitmap, false);
}

// The caret follows the puck or the selection: rebuilt after each change while focused.
void PnRefreshCaret(tKWPAN* p) {
    // While the mouse is captured the caret stays as it is; PnRelease rebuilds it at the end.
    if (!PnHas(p, PnFocused) || GetCapture() == p->window) return;
    PnSet(p, PnCaretBitmap, false);
    PnPlaceCaret(p);
}

// ---- tooltip ----

void PnTipText(tKWPAN* p) { PnText(p, p->tipText, int(sizeof p->tipText)); }

// Creates a tracking tooltip for one puck drag; PnDropTip destroys it on release. With
// KWPNS_NOTOOLTIP p->tooltip stays null and PnMoveTip does nothing.
void PnShowTip(tKWPAN* p, int x, int y) {
    if (p->style & KWPNS_NOTOOLTIP) return;
    p->tooltip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP, 0, 0, 0, 0, p->window, nullptr, nullptr,
                                 nullptr);
    if (!p->tooltip) return;
    std::memset(&p->tool, 0, sizeof p->tool);
    p->tool.cbSize = sizeof p->tool;
    // The window form names its tool by window handle, the windowless one by control id within the
    // host's window; uId below must match this choice.
    p->tool.uFlags = TTF_TRACK | TTF_ABSOLUTE | (PnHas(p, PnWindowless) ? 0u : UINT(TTF_IDISHWND));
    p->tool.hwnd = p->window;
    p->tool.uId = PnHas(p, PnWindowless) ? UINT_PTR(p->id) : reinterpret_cast<UINT_PTR>(p->window);
    PnTipText(p);
    p->tool.lpszText = p->tipText;
    SendMessageA(p->tooltip, TTM_ADDTOOLA, 0, LPARAM(&p->tool));
    POINT at{x + 16, y + 16};
    ClientToScreen(p->window, &at);
    // The position travels as two signed 16-bit halves, so screens left of or above the primary
    // one, with negative coordinates, still work.
    SendMessageA(p->tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(WORD(SHORT(at.x)), WORD(SHORT(at.y))));
    SendMessageA(p->tooltip, TTM_TRACKACTIVATE, TRUE, LPARAM(&p->tool));
}

void PnMoveTip(tKWPAN* p, int x, int y) {
    if (!p->tooltip) return;
    PnTipText(p);
    p->tool.lpszText = p->tipText;
    SendMessageA(p->tooltip, TTM_UPDATETIPTEXTA, 0, LPARAM(&p->tool));
    POINT at{x + 16, y + 16};
    ClientToScreen(p->window, &at);
    // Kept inside the virtual screen: the tip is the text's width in the UI font plus 16.
    SIZE text{};
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(100));
    GetTextExtentPoint32A(dc, p->tipText, int(std::strlen(p->tipText)), &text);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    const int right = GetSystemMetrics(SM_XVIRTUALSCREEN) + GetSystemMetrics(SM_CXVIRTUALSCREEN);
    // Limits the right edge alone: with the edge at 1920 and a text of 60, a tip wanted at 1880
    // moves to 1844.
    if (at.x + text.cx + 16 > right) at.x = right - text.cx - 16;
    SendMessageA(p->tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(WORD(SHORT(at.x)), WORD(SHORT(at.y))));
}

void PnDropTip(tKWPAN* p) {
    if (p->tooltip) DestroyWindow(p->tooltip);
    p->tooltip = nullptr;
}

// ---- gestures ----

int PnHitTest(const tKWPAN* p, POINT pt, int& speaker) {
    speaker = -1;
    if (!PtInRect(&p->drawing, pt)) return -1;
    // The puck is tested before the speakers, since in modes 9 to 12 it lies on a corner cell and
    // must stay grabbable. Among overlapping speakers the lowest number wins.
    if (PtInRect(&p->puckHit, pt)) return kPnPuckHit;
    for (int b = 0; b < 8; ++b) {
        if (Present(p, b) && PtInRect(&p->cells[b].rect, pt)) {
            speaker = b;
            return kPnSpeakerHit;
        }
    }
    return -1;
}

// Holds the pointer within the drawing area for the length of a press. PnRelease,
// WM_CAPTURECHANGED and PnFree lift the limit.
void PnConfine(tKWPAN* p) {
    RECT clip = p->drawing;
    POINT tl{clip.left, clip.top}, br{clip.right, clip.bottom};
    ClientToScreen(p->window, &tl);
    ClientToScreen(p->window, &br);
    clip = RECT{tl.x, tl.y, br.x, br.y};
    ClipCursor(&clip);
}

void PnDragStep(tKWPAN* p, int px, int py, DWORD time);

// Starts a press on the puck or a speaker; elsewhere nothing happens. PnRelease ends it and undoes
// the capture, the pointer limit, the hidden caret and the tooltip.
void PnPress(tKWPAN* p, int x, int y, DWORD time) {
    int speaker = -1;
    const int hit = PnHitTest(p, POINT{x, y}, speaker);
    if (hit == -1) return;
    if (hit == kPnPuckHit) {
        int cx = 0, cy = 0;
        PnPuckCentre(p, cx, cy);
        // The distance from pointer to puck centre is kept, so the puck does not jump: pressed at
        // 57 with the centre at 60, a pointer at 70 later means a centre of 73.
        p->pressOffsetX = cx - x;
        p->pressOffsetY = cy - y;
        p->lastX = x;
        p->lastY = y;
        p->lastTime = time;
        // The starting position and mode serve Escape, the axis locks and the Shift and Alt
        // constraints of the drag.
        p->startX = p->x;
        p->startY = p->y;
        p->startMode = p->mode;
        PnShowTip(p, x, y);
    }
    if (PnHas(p, PnFocused)) HideCaret(p->window);
    SetCapture(p->window);
    p->pressed = hit;
    p->pressedSpeaker = speaker;
    PnConfine(p);
    // Sent before the first drag step, so the host sees the begin code ahead of any tracking.
    PnReport(p, KWSB_BEGINSCROLL);
    if (hit == kPnPuckHit) PnDragStep(p, x, y, time);
}

// The high bit of the key state marks a pressed key and makes the SHORT negative.
bool KeyDown(int vk) { return GetKeyState(vk) < 0; }

// A step of a puck drag. The first runs at the press point, where the pointer has not moved:
// it only repaints and reports what the levels are.
void PnDragStep(tKWPAN* p, int px, int py, DWORD time) {
    // The target is where the pointer should stand after this step. It differs from the actual
    // pointer in fine mode, when the puck moved less than the pointer did.
    int targetX = px, targetY = py;
    const bool fine = PnHas(p, PnFineRequested);
    if (px != p->lastX || py != p->lastY) {
        if (fine) {
            PnSet(p, PnFine, true);
            // Fine steps respect the mode: the puck moves along its line, and in modes 9 to 12 not
            // at all. Lock 2 holds x and lock 1 holds y.
            const bool movesX = (p->mode == 0 || (p->mode >= 3 && p->mode <= 4) || (p->mode >= 7 && p->mode <= 8)) &&
                                p->lock != 2;
            const bool movesY = (p->mode == 0 || p->mode == 1 || p->mode == 2 || p->mode == 5 || p->mode == 6) &&
                                p->lock != 1;
            // Halves the pixels, rounding away from zero: 1 and 2 become 1, 3 becomes 2. Even a
            // single pixel therefore moves the puck by 0.01.
            const auto half = [](int d) { return d >= 0 ? (d + 1) / 2 : (d - 1) / 2; };
            int cx = 0, cy = 0;
            PnPuckCentre(p, cx, cy);
            if (movesX) {
                // cx - pressOffsetX is the pointer position that fits the puck as it stands. With
                // centre 60 and offset 3 that is 57, so a pointer at 60 gives half(3) = 2 and adds
                // 0.02.
                const double nx = Clamp1(p->x + half(px - (cx - p->pressOffsetX)) * 0.01);
                if (nx != p->x) {
                    p->x = nx;
                    PnPuckCentre(p, cx, cy);
                    targetX = cx - p->pressOffsetX;
                }
            }
            if (movesY) {
                // Subtracted because pixel rows grow downwards while y grows towards the front.
                const double ny = Clamp1(p->y - half(py - (cy - p->pressOffsetY)) * 0.01);
                if (ny != p->y) {
                    p->y = ny;
                    PnPuckCentre(p, cx, cy);
                    targetY = cy - p->pressOffsetY;
                }
            }
        } else {
            // A coarse step takes the position straight from the pointer and leaves any line or
            // corner mode.
            PnSet(p, PnFine, false);
            PnReverse(p, px + p->pressOffsetX, py + p->pressOffsetY, p->x, p->y);
            p->mode = 0;
        }
        if (p->lock == 2) {
            p->x = p->startX;
        } else if (p->lock == 1) {
            p->y = p->startY;
        } else if (KeyDown(VK_MENU)) {
            // Alt keeps the puck on a circle round the centre, of the starting radius or with
            // Shift of radius 1; the pointer gives the angle alone. From (0.3, 0.4) the radius is
            // 0.5, and a pointer at (0.5, 0.5) yields about (0.35, 0.35).
            const double r = KeyDown(VK_SHIFT) ? 1.0 : std::hypot(p->startX, p->startY);
            const double a = std::atan2(p->y, p->x);
            p->x = Clamp1(r * std::cos(a));
            p->y = Clamp1(r * std::sin(a));
        } else if (KeyDown(VK_SHIFT)) {
            const double dx = p->x - p->startX, dy = p->y - p->startY;
            double angle = std::atan2(dy, dx);
            if (angle < 0) angle += 2 * M_PI;
            // Shift snaps the direction from the start to the nearest eighth of a turn and keeps
            // the distance. A move of (0.4, 0.1) has k = floor(0.31 + 0.5) = 0, so the puck goes
            // 0.41 straight to the right.
            const double k = std::floor(angle * 4 / M_PI + 0.5);
            const double distance = std::hypot(dx, dy);
            p->x = Clamp1(p->startX + distance * std::cos(k * M_PI / 4));
            p->y = Clamp1(p->startY + distance * std::sin(k * M_PI / 4));
        }
        PnMoveTip(p, targetX, targetY);
    }
    p->lastX = targetX;
    p->lastY = targetY;
    p->lastTime = time;
    if (fine && (targetX != px || targetY != py)) {
        // Moves that arrive while the control itself sets the pointer are dropped in PnCommon, or
        // they would start another step from inside this one.
        PnSet(p, PnIgnoreMoves, true);
        POINT at{targetX, targetY};
        ClientToScreen(p->window, &at);
        // Where the pointer cannot be moved (Wayland) it stays the reference of the next step;
        // the puck's pixel would make a pointer that stands still move the puck on.
        if (!SetCursorPos(at.x, at.y)) {
            p->lastX = px;
            p->lastY = py;
        }
        PnSet(p, PnIgnoreMoves, false);
    }
    const bool changed = PnUpdate(p);
    PnInvalidate(p);
    // A step that changes no level sends nothing; PnRelease reports the final state in any case.
    if (changed) PnReport(p, SB_THUMBTRACK);
}

void PnToggleSpeaker(tKWPAN* p, int b, bool solo) {
    // With KWPNS_MODEMUTE and a line or corner mode, the click flips the speaker against the
    // mode's default (see PnOffMask) and leaves the plain mute mask alone.
    UINT& mask = ((p->style & KWPNS_MODEMUTE) && p->mode != 0) ? p->modeMuted : p->muted;
    // Solo overwrites the mask: for speaker 2 it becomes 0xFB.
    if (solo) mask = 0xFFu & ~(1u << b);
    else mask ^= 1u << b;
}

void PnRelease(tKWPAN* p, int x, int y) {
    // Escape and WM_CANCELMODE come here too, with or without a press; without the capture there
    // is nothing to end.
    if (!p->window || GetCapture() != p->window) return;
    const int pressed = p->pressed;
    p->pressed = -1;  // the capture change below must not end the press again
    ReleaseCapture();
    ClipCursor(nullptr);
    if (pressed == kPnPuckHit) {
        PnDropTip(p);
        PnReport(p, SB_THUMBPOSITION);
        p->selected = -1;
    } else if (pressed == kPnSpeakerHit) {
        int speaker = -1;
        // A speaker switches when the button comes up over the one it went down on. The point (0,
        // 0) passed by a cancel misses the drawing area of a control at the origin, as the inset
        // is at least 1.
        if (PnHitTest(p, POINT{x, y}, speaker) == kPnSpeakerHit && speaker == p->pressedSpeaker) {
            PnToggleSpeaker(p, speaker, KeyDown(VK_CONTROL));
            if (p->style & KWPNS_SPEAKERKEYS) p->selected = speaker;
        }
    }
    // The levels must be current before the closing report below hands them to the host.
    PnChanged(p);
    PnSet(p, PnCaretBitmap, false);
    PnShowCaret(p);
    PnReport(p, SB_ENDSCROLL);
}

void PnSendLock(tKWPAN* p) {
    if (HWND owner = PnNotifyWindow(p)) {
        KWPANLOCKNOTIFY n{};
        n.hdr = PnHeader(p, KWPNN_LOCKCHANGED);
        n.lock = p->lock;
        SendMessageA(owner, WM_NOTIFY, p->id, LPARAM(&n));
    }
}

void PnToggleLock(tKWPAN* p, int which) {
    // Pressing the same key again frees the axis; the other key replaces the lock. 1 holds y and 2
    // holds x.
    p->lock = p->lock == which ? 0 : which;
    PnSendLock(p);
}

// A key or wheel step with its direction code; false when the mode holds the axis.
bool PnStep(tKWPAN* p, int code, double size) {
    // Codes 10 to 13 are the small steps left, up, right and down; 14 and 15 are the large ones up
    // and down, 16 and 17 those left and right.
    const bool xAxis = code == 10 || code == 12 || code == 16 || code == 17;
    const bool xHeld = p->mode == 1 || p->mode == 2 || p->mode == 5 || p->mode == 6 || p->mode >= 9;
    const bool yHeld = (p->mode >= 3 && p->mode <= 4) || (p->mode >= 7 && p->mode <= 8) || p->mode >= 9;
    if (xAxis ? xHeld : yHeld) return false;
    // A key has size 1 and the wheel delta / 120, so a wheel delta of 240 with code 14 adds 0.2 to
    // y.
    const double unit = code <= 13 ? 0.01 : 0.1;
    switch (code) {
    case 10:
    case 16: p->x = Clamp1(p->x - size * unit); break;
    case 12:
    case 17: p->x = Clamp1(p->x + size * unit); break;
    case 11:
    case 14: p->y = Clamp1(p->y + size * unit); break;
    default: p->y = Clamp1(p->y - size * unit); break;
    }
    // A step frees the puck from its line, and the mutes that were relative to that mode go with
    // it.
    if (p->mode != 0) p->modeMuted = 0;
    p->mode = 0;
    return true;
}

// Tab moves the speaker selection over the present speakers; past either end the dialog's
// focus moves on (WM_NEXTDLGCTL) and the search wraps.
bool PnMoveSelection(tKWPAN* p, bool backward) {
    // Without a present speaker the search below would find none.
    if ((p->channels & 0xFFu) == 0) return false;
    int k = p->selected;
    for (int guard = 0; guard < 20; ++guard) {
        k += backward ? -1 : 1;
        if (k > 8) k = -1;
        if (k < -1) k = 8;
        // 8 and -1 stand for the places past the ends. With channels 0x05 and speaker 2 selected,
        // going forward passes 8, posts the focus change, restarts at -1 and ends on speaker 0.
        if (k == 8 || k == -1) {
            if (HWND owner = PnNotifyWindow(p)) PostMessageA(owner, WM_NEXTDLGCTL, backward ? 1 : 0, 0);
            k = backward ? 8 : -1;
            continue;
        }
        if (Present(p, k)) break;
    }
    p->selected = k;
    PnRefreshCaret(p);
    PnInvalidate(p);
    return true;
}

void PnKey(tKWPAN* p, UINT message, WPARAM key, LPARAM keyData) {
    const bool down = message == WM_KEYDOWN;
    // During a press the keyboard serves the press alone; other keys are swallowed.
    if (p->window && GetCapture() == p->window) {
        if (down && key == VK_ESCAPE) {
            // The start values go back first, so that the release reports and paints the restored
            // position.
            p->x = p->startX;
            p->y = p->startY;
            p->mode = p->startMode;
            PnRelease(p, 0, 0);
        } else if (key == 'X') {
            PnToggleLock(p, 1);
        } else if (key == 'Y') {
            PnToggleLock(p, 2);
        }
        return;
    }
    const bool shift = KeyDown(VK_SHIFT), ctrl = KeyDown(VK_CONTROL);
    // Releasing a moving key closes the scroll that its key-down codes opened. The locks toggle on
    // release, so auto-repeat cannot flip them back and forth.
    if (!down) {
        switch (key) {
        case VK_PRIOR:
        case VK_NEXT:
        case VK_LEFT:
        case VK_UP:
        case VK_RIGHT:
        case VK_DOWN: PnReport(p, SB_ENDSCROLL); break;
        case 'X': PnToggleLock(p, 1); break;
        case 'Y': PnToggleLock(p, 2); break;
        default: break;
        }
        return;
    }
    int code = -1;
    switch (key) {
    case VK_PRIOR: code = shift ? 16 : 14; break;
    case VK_NEXT: code = shift ? 17 : 15; break;
    // Arrows make large steps, with Ctrl small ones. Page Up and Page Down move front and rear, or
    // left and right with Shift.
    case VK_LEFT: code = ctrl ? 10 : 16; break;
    case VK_UP: code = ctrl ? 11 : 14; break;
    case VK_RIGHT: code = ctrl ? 12 : 17; break;
    case VK_DOWN: code = ctrl ? 13 : 15; break;
    default: break;
    }
    if (code >= 0) {
        // The result is not used: the code is reported even when the mode holds the axis and
        // nothing moved.
        PnStep(p, code, 1);
        PnChanged(p);
        PnRefreshCaret(p);
        PnReport(p, code);
        return;
    }
    if (key >= VK_NUMPAD0 + 1 && key <= VK_NUMPAD9) {
        // The number pad is a map of the room: 1 gives k = 0 and (-1, -1), rear left; 5 gives (0,
        // 0); 9 gives (1, 1), front right. With Ctrl, 9 lands on the unit circle at about (0.71,
        // 0.71).
        const int k = int(key - VK_NUMPAD0 - 1);
        double x = k % 3 - 1, y = k / 3 - 1;
        if (ctrl) {
            const double a = std::atan2(y, x);
            x = std::cos(a);
            y = std::sin(a);
        }
        p->x = Clamp1(x);
        p->y = Clamp1(y);
        PnChanged(p);
        PnRefreshCaret(p);
        PnReport(p, SB_THUMBTRACK);
        return;
    }
    if (p->style & KWPNS_SPEAKERKEYS) {
        // Space switches the selected speaker; with none selected it falls through to the line
        // below and selects the first present one.
        if (key == VK_SPACE && p->selected >= 0) {
            PnToggleSpeaker(p, p->selected, false);
            PnChanged(p);
            return;
        }
        if ((key == VK_TAB || key == VK_SPACE) && PnMoveSelection(p, key == VK_TAB && shift)) return;
    }
    // Keys the control has no use for go on to the notify window.
    kwctl::SendKeyNotify(p->window, p->notify, p->id, key, keyData);
}

void PnWheel(tKWPAN* p, WPARAM wParam) {
    const int delta = SHORT(HIWORD(wParam));
    const bool shift = KeyDown(VK_SHIFT), ctrl = KeyDown(VK_CONTROL);
    if (KeyDown(VK_MENU)) {
        // With Alt the wheel turns the puck about the centre, one notch of 120 by 0.125 radians
        // (about 7 degrees) or 0.025 with Ctrl. Shift puts it on the unit circle.
        const double turn = delta / 120.0 * (ctrl ? 0.025 : 0.125);
        const double r = shift ? 1.0 : std::hypot(p->x, p->y);
        const double a = std::atan2(p->y, p->x) + turn;
        p->x = Clamp1(r * std::cos(a));
        p->y = Clamp1(r * std::sin(a));
    } else {
        const bool up = delta > 0;
        // Shift chooses the left-right axis and Ctrl the small step. Turning up means front, or
        // left with Shift.
        const int code = shift && ctrl ? (up ? 10 : 12) : shift ? (up ? 16 : 17) : ctrl ? (up ? 11 : 13) : (up ? 14 : 15);
        PnStep(p, code, std::abs(delta) / 120.0);
    }
    PnChanged(p);
    PnRefreshCaret(p);
    PnReport(p, SB_THUMBTRACK);
}

void PnTakeFocus(tKWPAN* p) {
    if (!(p->style & KWPNS_NOFOCUS) && p->window && GetFocus() != p->window) SetFocus(p->window);
}

LRESULT PnClick(tKWPAN* p, WPARAM wParam, int x, int y, DWORD time) {
    PnTakeFocus(p);
    // A left press while the right button is already down takes the focus but starts no drag.
    if (!(wParam & MK_RBUTTON)) PnPress(p, x, y, time);
    return 0;
}

LRESULT PnDoubleClick(tKWPAN* p, WPARAM wParam, int x, int y, DWORD time) {
    int speaker = -1;
    const int hit = PnHitTest(p, POINT{x, y}, speaker);
    if (hit == kPnPuckHit) {
        // On the puck a double click resets: the free puck goes to front centre, a puck on a line
        // to the middle of that line, and one on a corner stays.
        if (p->mode == 0) {
            p->x = 0;
            p->y = 1;
        } else if (p->mode == 1 || p->mode == 2 || p->mode == 5 || p->mode == 6) {
            p->y = 0;
        } else if (p->mode >= 3 && p->mode <= 8) {
            p->x = 0;
        }
        PnChanged(p);
        PnRefreshCaret(p);
        PnReport(p, SB_THUMBPOSITION);
        return 1;
    }
    // Beside puck and speakers the puck comes to the pointer. In mode 0 and within its travel it
    // then lies under the pointer, so the PnClick below grabs it at once.
    if (hit != kPnSpeakerHit && !(p->style & KWPNS_NOFOCUS)) {
        PnReverse(p, x, y, p->x, p->y);
        PnChanged(p);
        PnReport(p, SB_THUMBPOSITION);
    }
    return PnClick(p, wParam, x, y, time);
}

void PnSetFocus(tKWPAN* p) {
    PnSet(p, PnFocused, true);
    // Focus starts on the puck; a speaker is selected again by key or click.
    p->selected = -1;
    PnSet(p, PnCaretBitmap, false);
    PnPlaceCaret(p);
    ShowCaret(p->window);
}

void PnKillFocus(tKWPAN* p) {
    // Cleared before the notification, so nothing the owner does in answer can build a new caret.
    PnSet(p, PnFocused, false);
    if (!PnHas(p, PnWindowless)) {
        if (HWND owner = PnNotifyWindow(p)) {
            NMHDR n = PnHeader(p, NM_KILLFOCUS);
            SendMessageA(owner, WM_NOTIFY, p->id, LPARAM(&n));
        }
    }
    PnDropCaret(p);
}

// ---- private messages ----

LRESULT PnPrivate(tKWPAN* p, UINT message, WPARAM wParam, LPARAM lParam) {
    // The host's interface to the model. The setters here change and repaint the control but call
    // no PnReport, so a host does not hear its own changes back.
    switch (message) {
    case KWPNM_GETLEVELS: {
        // The high word of wParam chooses: 0 copies all packed levels, for which the buffer needs
        // up to eight ints, and k returns the k-th present speaker's level.
        const int k = HIWORD(wParam);
        if (k == 0) {
            if (int* out = reinterpret_cast<int*>(lParam)) std::memcpy(out, p->levels, sizeof(int) * size_t(p->levelCount));
            return 0;
        }
        // Only the levels of present speakers exist.
        return k <= p->levelCount ? p->levels[k - 1] : 0;
    }
    case KWPNM_GETSTATE: {
        auto* s = reinterpret_cast<KWPANSTATE*>(lParam);
        if (!s) return 0;
        *s = KWPANSTATE{p->x, p->y, p->mode, p->muted, p->channels, p->modeMuted, p->lock};
        return 0;
    }
    case KWPNM_SETSTATE: {
        const auto* s = reinterpret_cast<const KWPANSTATE*>(lParam);
        if (!s) return 0;
        p->x = SafeCoordinate(s->x);
        p->y = SafeCoordinate(s->y);
        p->mode = SafeMode(s->mode);
        p->muted = s->muted;
        p->channels = s->channels & 0xFFu;
        p->modeMuted = s->modeMuted;
        p->lock = s->lock;
        p->levelCount = BitCount(p->channels);
        p->selected = -1;
        // Margins and cells depend on which speakers are present. A zero wParam keeps the present
        // layout and recomputes levels and puck alone.
        if (wParam) PnLayout(p);
        else PnUpdate(p);
        PnInvalidate(p);
        return 0;
    }
    case KWPNM_GETMUTED: return LRESULT(p->muted);
    case KWPNM_SETMUTED:
        p->muted = UINT(lParam);
        PnChanged(p);
        return 0;
    case KWPNM_GETCHANNELS: return LRESULT(p->channels);
    case KWPNM_SETCHANNELS:
        p->channels = UINT(lParam) & 0xFFu;
        p->levelCount = BitCount(p->channels);
        p->selected = 0;
        PnLayout(p);
        PnInvalidate(p);
        return 0;
    case KWPNM_GETTEXT:
        // The caller's buffer must hold 80 characters.
        if (char* out = reinterpret_cast<char*>(lParam)) PnText(p, out, 80);
        return 0;
    case KWPNM_GETMODEMUTED: return LRESULT(p->modeMuted);
    case KWPNM_SETMODEMUTED:
        p->modeMuted = UINT(lParam);
        PnChanged(p);
        return 0;
    case KWPNM_GETPOS: {
        auto* pos = reinterpret_cast<KWPANPOS*>(lParam);
        if (!pos) return 0;
        *pos = KWPANPOS{p->x, p->y, p->mode, p->channels & ~PnOffMask(p)};
        return 0;
    }
    case KWPNM_SETPOS: {
        const auto* pos = reinterpret_cast<const KWPANPOS*>(lParam);
        if (!pos) return 0;
        p->x = SafeCoordinate(pos->x);
        p->y = SafeCoordinate(pos->y);
        p->mode = SafeMode(pos->mode);
        if ((p->style & KWPNS_MODEMUTE) && p->mode != 0) {
            // Turns the wanted active set into flips of the mode's default, the reverse of
            // PnOffMask. Mode 1 with group 0xC1, active 0x41 and all channels present gives 0x80:
            // speaker 7 is muted.
            p->modeMuted = p->channels & (p->group[p->mode] ^ pos->active);
        } else {
            p->muted = p->channels & ~pos->active;
            p->modeMuted = 0;
        }
        PnChanged(p);
        PnRefreshCaret(p);
        return 0;
    }
    case KWPNM_SETIMAGES: {
        const auto* im = reinterpret_cast<const KWPANIMAGES*>(lParam);
        if (im && im->images) {
            // The control destroys the list it made itself; a host's list stays the host's.
            if (!PnHas(p, PnHostImages) && p->images) ImageList_Destroy(p->images);
            p->images = im->images;
            PnSet(p, PnHostImages, true);
            const bool both = im->background && im->backgroundBits;
            // The pointers are kept, not the picture, so the host must keep both blocks alive
            // while they are set. One without the other counts as no background.
            p->hostBackground = both ? im->background : nullptr;
            p->hostBits = both ? im->backgroundBits : nullptr;
            p->sideExtent = im->sideExtent;
            p->cornerExtent = im->cornerExtent;
            p->puckWidth = im->puckWidth;
            p->puckHeight = im->puckHeight;
            PnSet(p, PnCacheBackground, (im->cacheBackground & 1u) != 0);
            PnSet(p, PnFrameOverBackground, (im->frameOverBackground & 1u) != 0);
        } else if (PnHas(p, PnHostImages)) {
            PnOwnImageList(p);
            p->hostBackground = nullptr;
            p->hostBits = nullptr;
            PnSet(p, PnCacheBackground | PnFrameOverBackground, false);
        }
        PnLayout(p);
        PnInvalidate(p);
        return 0;
    }
    case KWPNM_GETLOCK: return p->lock;
    // Unlike the X and Y keys, this sends no lock notification.
    case KWPNM_SETLOCK: p->lock = int(lParam); return 0;
    default: return 0;
    }
}

// Messages both forms treat alike; `handled` is cleared for the ones each form treats itself.
LRESULT PnCommon(tKWPAN* p, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    // Read as signed values, since a captured mouse can report positions left of or above the
    // window.
    const int x = SHORT(LOWORD(lParam)), y = SHORT(HIWORD(lParam));
    switch (message) {
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
        // The pictures and the background hold system colours, so a new layout redraws them.
        PnLayout(p);
        PnInvalidate(p);
        return 0;
    case WM_SETFOCUS: PnSetFocus(p); return 0;
    case WM_KILLFOCUS: PnKillFocus(p); return 0;
    case WM_ENABLE: PnInvalidate(p); return 0;
    case WM_CANCELMODE: PnRelease(p, 0, 0); return 0;
    case WM_KEYDOWN:
    case WM_KEYUP: PnKey(p, message, wParam, lParam); return 0;
    case WM_MOUSEMOVE:
        if (PnHas(p, PnIgnoreMoves)) return 0;
        if (p->pressed == kPnPuckHit && GetCapture() == p->window) {
            // Ctrl or the right button asks for fine steps, decided afresh on each move, so one
            // drag can change between fine and coarse.
            PnSet(p, PnFineRequested, (wParam & (MK_CONTROL | MK_RBUTTON)) != 0);
            PnDragStep(p, x, y, DWORD(GetMessageTime()));
        }
        return 0;
    case WM_LBUTTONDOWN: return PnClick(p, wParam, x, y, DWORD(GetMessageTime()));
    case WM_LBUTTONDBLCLK: return PnDoubleClick(p, wParam, x, y, DWORD(GetMessageTime()));
    case WM_LBUTTONUP: PnRelease(p, x, y); return 0;
    case WM_MOUSEWHEEL: PnWheel(p, wParam); return 0;
    case WM_CAPTURECHANGED:
        PnSet(p, PnRightSwallowed, false);
        ClipCursor(nullptr);
        return 0;
    default: break;
    }
    // The whole private message range ends in PnPrivate, which answers 0 to numbers it does not
    // know.
    if (message >= 1024 && message <= 32767) return PnPrivate(p, message, wParam, lParam);
    handled = false;
    return 0;
}

// The record must arrive zeroed: PnLayout deletes a cached background it finds there, and the
// flags are changed bit by bit.
void PnInit(tKWPAN* p, HWND window, HWND parent, const RECT& rect, DWORD style, UINT id, KWSCROLLPROC6 proc,
            LPARAM userData) {
    if (g_pnCount++ == 0) {
        HDC screen = GetDC(nullptr);
        g_pnMemDc = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
    }
    p->style = style;
    p->window = window;
    p->id = id;
    p->userData = userData;
    p->scrollProc = proc;
    // PanInst_Init passes the host as both window and parent, and that equality marks the
    // windowless form.
    PnSet(p, PnWindowless, window == parent);
    p->notify = window && parent != GetParent(window) ? parent : nullptr;
    const int w = rect.right - rect.left, h = rect.bottom - rect.top;
    p->rect = PnHas(p, PnWindowless) ? RECT{0, 0, w, h} : rect;
    p->sideRange[0] = p->cornerRange[0] = 0;
    p->sideRange[1] = p->cornerRange[1] = 100;
    p->pressed = -1;
    p->channels = 0xFF;
    p->levelCount = 8;
    p->muted = p->modeMuted = 0;
    p->selected = -1;
    p->x = p->y = 0;
    p->mode = 0;
    p->lock = 0;
    const bool alt = (style & KWPNS_ALTSIDES) != 0;
    // Set before PnLayout, because with KWPNS_MODEMUTE its level update already reads these
    // tables.
    p->group = alt ? kPnGroupsAlt : kPnGroups;
    p->complement = alt ? kPnComplementsAlt : kPnComplements;
    PnOwnImageList(p);
    PnLayout(p);
}

void PnFree(tKWPAN* p) {
    // Ends a press still under way, so the capture and the pointer limit do not outlive the
    // control.
    if (p->window && GetCapture() == p->window && p->pressed != -1) {
        p->pressed = -1;
        ReleaseCapture();
        ClipCursor(nullptr);
    }
    PnDropTip(p);
    if (p->cachedBackground) DeleteObject(p->cachedBackground);
    p->cachedBackground = nullptr;
    if (!PnHas(p, PnHostImages) && p->images) ImageList_Destroy(p->images);
    p->images = nullptr;
    if (p->caretBitmap) DeleteObject(p->caretBitmap);
    p->caretBitmap = nullptr;
    if (g_pnCount > 0 && --g_pnCount == 0 && g_pnMemDc) {
        DeleteDC(g_pnMemDc);
        g_pnMemDc = nullptr;
    }
}

// Null before WM_CREATE has stored the record and after WM_DESTROY has cleared it.
tKWPAN* PnOf(HWND hwnd) { return reinterpret_cast<tKWPAN*>(GetWindowLongPtrA(hwnd, 0)); }

// The window form's report: WM_NOTIFY with a KWFADERNOTIFY to the notify window.
LRESULT PnWindowReport(void* record, UINT id, LPARAM userData, int code, int* levels, UINT mask) {
    // Set as scrollProc by the window form, so both forms report through PnReport. The positions
    // point at the record's levels, and the send returns once the owner has dealt with them.
    auto* p = static_cast<tKWPAN*>(record);
    HWND owner = PnNotifyWindow(p);
    if (!owner) return 0;
    KWFADERNOTIFY n{};
    n.hdr = PnHeader(p, KWN_SCROLL);
    n.scrollData = userData;
    n.thumbs = p->levelCount;
    n.mask = mask;
    n.code = code;
    n.positions = levels;
    return SendMessageA(owner, WM_NOTIFY, id, LPARAM(&n));
}

LRESULT CALLBACK PanWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    tKWPAN* p = PnOf(hwnd);
    if (message == WM_CREATE) {
        auto* record = static_cast<tKWPAN*>(std::calloc(1, sizeof(tKWPAN)));
        // Returning -1 from WM_CREATE makes the window's creation fail.
        if (!record) return -1;
        SetWindowLongPtrA(hwnd, 0, LONG_PTR(record));
        const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        const RECT r{cs->x, cs->y, cs->x + cs->cx, cs->y + cs->cy};
        PnInit(record, hwnd, cs->hwndParent, r, DWORD(cs->style) & 0xFFFFu,
               UINT(reinterpret_cast<UINT_PTR>(cs->hMenu)), PnWindowReport, reinterpret_cast<LPARAM>(cs->lpCreateParams));
        return 0;
    }
    if (!p) return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY:
        // The window's pointer is cleared after this, because releasing the capture sends
        // WM_CAPTURECHANGED, which still needs the record.
        PnFree(p);
        std::free(p);
        SetWindowLongPtrA(hwnd, 0, 0);
        return 0;
    case WM_SIZE:
        // From here on the rectangle is in client coordinates; at creation it was the place in the
        // parent.
        GetClientRect(hwnd, &p->rect);
        PnLayout(p);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        {
            // The inner scope ends the off-screen buffer before EndPaint gives up the DC it paints
            // to.
            kwctl::MemPaint mem(dc, p->rect.right - p->rect.left, p->rect.bottom - p->rect.top);
            PnPaint(p, mem.Dc());
        }
        EndPaint(hwnd, &ps);
        if (GetCapture() != hwnd) PnRefreshCaret(p);
        return 0;
    }
    case WM_ERASEBKGND: return 0;
    case WM_GETDLGCODE:
        // During a press the control asks for all keys, so that Escape cancels the drag instead of
        // closing the dialog.
        if (GetCapture() == hwnd) return (p->style & KWPNS_SPEAKERKEYS) ? 6 : DLGC_WANTALLKEYS;
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        // The right button pressed during a left drag means fine steps. Its press and its release
        // are both kept from DefWindowProc, which would otherwise open a context menu.
        if (wParam & MK_LBUTTON) {
            PnSet(p, PnRightSwallowed, true);
            return 0;
        }
        break;
    case WM_RBUTTONUP:
        if (PnHas(p, PnRightSwallowed)) {
            PnSet(p, PnRightSwallowed, false);
            return 0;
        }
        break;
    default: {
        bool handled = false;
        const LRESULT r = PnCommon(p, message, wParam, lParam, handled);
        if (handled) return r;
        break;
    }
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

// The host allocates this many bytes, zeroes them and hands them to PanInst_Init.
UINT PanInst_GetSize() { return sizeof(tKWPAN); }

void PanInst_GetMinSize(tKWPAN*, SIZE* size) {
    if (size) *size = SIZE{1, 1};
}

BOOL PanInst_Init(tKWPAN* p, DWORD style, const RECT* rect, HWND host, UINT id, KWSCROLLPROC6 proc, LPARAM userData) {
    if (!p) return FALSE;
    PnInit(p, host, host, rect ? *rect : RECT{}, style & 0xFFFFu, id, proc, userData);
    return TRUE;
}

// Releases what the record holds; the record's memory stays with the host.
void PanInst_Deinit(tKWPAN* p) {
    if (p) PnFree(p);
}

// The rectangle is in the host window's coordinates. Nothing is invalidated here, so repainting
// the old and new place is up to the host.
void PanInst_Move(tKWPAN* p, const RECT* rect) {
    if (!p || !rect) return;
    p->rect = *rect;
    PnLayout(p);
}

void PanInst_Draw(tKWPAN* p, HDC dc) {
    if (p && dc) PnPaint(p, dc);
}

LRESULT PanInst_Message(tKWPAN* p, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!p) return 0;
    switch (message) {
    case WM_CREATE:
    case WM_DESTROY:
    case WM_SIZE:
    case WM_PAINT:
    case WM_GETDLGCODE: return 0;
    case WM_ERASEBKGND:
        // In the windowless form this message carries the DC and draws the whole control.
        if (wParam) PnPaint(p, reinterpret_cast<HDC>(wParam));
        return 0;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK: PnSet(p, PnRightSwallowed, (wParam & MK_LBUTTON) != 0); return 0;
    case WM_RBUTTONUP: {
        const bool swallowed = PnHas(p, PnRightSwallowed);
        PnSet(p, PnRightSwallowed, false);
        // 1 tells the host that the button belonged to a drag and should not open its menu.
        return swallowed ? 1 : 0;
    }
    default: {
        bool handled = false;
        return PnCommon(p, message, wParam, lParam, handled);
    }
    }
}

void PanInst_SetId(tKWPAN* p, UINT id) {
    if (p) p->id = id;
}

void PanInst_SetOwnerHwnd(tKWPAN* p, HWND window) {
    // Ignored for the window form, whose window and notify target were fixed in PnInit.
    if (!p || !PnHas(p, PnWindowless)) return;
    p->window = window;
    p->notify = window;
}

BOOL PanInitialize(HMODULE module, LPCSTR className) {
    // The extra window bytes hold the record pointer that PnOf reads.
    return kwctl::RegisterControlClass(module, className, PanWndProc, 0x400B, sizeof(void*), KwGetUICursor(32512),
                                       kwctl::SysColorClassBrush(COLOR_BTNFACE));
}

// Windows of the class must be gone first, or the call fails.
BOOL PanTerminate(HMODULE module, LPCSTR className) { return UnregisterClassA(className, module); }
