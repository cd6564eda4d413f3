// The meter's record, level model and hold rule, private messages, context menu, notifications
// and the window form (see meter.h). Drawing and the cached images are meterdraw.cpp's.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kernel/controls/ctlshared.h"
#include "kernel/controls/meterdraw.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"
#include "platform/arith.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/menu.h"

namespace {

// Process-wide, UI thread only: the shared memory DC with its instance count, and the texts.
HDC g_mtMemDc = nullptr;
// Counts the meters between MtInit and MtRelease, in both forms. The shared DC is made when the
// count leaves 0 and deleted when it returns to 0, so each MtInit needs exactly one MtRelease.
int g_mtCount = 0;
HKWLANG g_mtLang = nullptr;
// True only when MeterInitialize opened g_mtLang itself; MeterTerminate closes the handle in that
// case alone and leaves a handle passed in by the caller open.
bool g_mtOwnLang = false;

// The menu's ranges as amplitude ratios (12 to 138 dB).
constexpr LONG kMtRanges[8] = {4, 16, 128, 1024, 8192, 32768, 1048576, 8388608};

bool MtHas(const tKWMETER* m, DWORD bit) { return (m->state & bit) != 0; }
void MtSet(tKWMETER* m, DWORD bit, bool on) { m->state = on ? (m->state | bit) : (m->state & ~bit); }

HWND MtOwner(const tKWMETER* m) { return kwctl::OwnerOf(m->window, m->owner); }

// A meter with a window of its own repaints its rectangle; a windowless one waits for its host.
void MtInvalidate(tKWMETER* m, bool updateNow) {
    if (MtHas(m, KWMSTATE_WINDOWLESS) || !m->window) return;
    InvalidateRect(m->window, &m->rect, FALSE);
    if (updateNow) UpdateWindow(m->window);
}

// Repaints after a menu command or a clip reset, in either form.
void MtRedraw(tKWMETER* m) {
    // Unlike MtInvalidate this also serves a windowless meter: its window is the host, and its
    // rectangle is in the host's client coordinates.
    if (m->window) InvalidateRect(m->window, &m->rect, FALSE);
}

// Derives the scale values from fullScale and the float bit, so it has to run again after either
// changes. With a full scale of 32768 in integer mode, maxLevel is 32767, smallest is 1/32768 and
// scaleLog is about -4.515. The logarithm is negative for a full scale of 2 or more, and the pixel
// calculations rely on that.
void MtSetFullScaleState(tKWMETER* m) {
    m->maxLevel = MtHas(m, KWMSTATE_FLOAT) ? KWMETER_FLOATONE : m->fullScale - 1;
    m->smallest = 1.0 / double(m->fullScale);
    m->scaleLog = std::log10(m->smallest);
}

// Shared start of both forms. A window's record gets its rectangle later from WM_SIZE, a
// windowless one from MeterInst_Init or MeterInst_Move.
void MtInit(tKWMETER* m, HWND window, const CREATESTRUCTA& cs, bool windowless) {
    std::memset(m, 0, sizeof *m);
    m->window = window;
    // The high word holds the general window styles; only the low word is the control's own.
    m->style = DWORD(cs.style) & 0xFFFF;
    // For a child window the menu handle in the creation record carries the control's id.
    m->id = UINT(reinterpret_cast<UINT_PTR>(cs.hMenu));
    MtSet(m, KWMSTATE_WINDOWLESS, windowless);
    // The host is both the window a windowless meter draws in and its owner. A real window records
    // an owner only when the creator named a window other than its actual parent.
    if (windowless) m->owner = window;
    else m->owner = (cs.hwndParent != GetParent(window)) ? cs.hwndParent : nullptr;
    m->state |= KWMSTATE_SHORTEN;
    m->fullScale = 32768;
    m->range = 0;
    // Needs fullScale and the float bit, which the clearing above left off, to be in place
    // already.
    MtSetFullScaleState(m);
    std::strcpy(m->format, "$.1f");
    m->channels = 1;
    m->maxChannels = KWMETER_MAXCHANNELS;
    MtSet(m, KWMSTATE_VERTICAL, (m->style & KWMS_VERTICAL) != 0);
    MtSet(m, KWMSTATE_TRANSPARENT, (m->style & KWMS_TRANSPARENTREADOUT) != 0);
    MtSet(m, KWMSTATE_TALLREADOUT, (m->style & KWMS_TALLREADOUT) != 0);
    MtSet(m, KWMSTATE_MANYCOLORS, kwctl::ManyColors());
    if (g_mtCount++ == 0) {
        HDC screen = GetDC(nullptr);
        g_mtMemDc = CreateCompatibleDC(screen);
        ReleaseDC(nullptr, screen);
        SetBkMode(g_mtMemDc, TRANSPARENT);
    }
}

// Gives back what MtInit and the drawing acquired, but not the record itself: the window procedure
// frees its own, and a windowless record belongs to the code that allocated it. The count test
// keeps a surplus call from taking the counter below 0.
void MtRelease(tKWMETER* m) {
    Meter_DiscardImages(m);
    if (g_mtCount > 0 && --g_mtCount == 0 && g_mtMemDc) {
        DeleteDC(g_mtMemDc);
        g_mtMemDc = nullptr;
    }
}

// The level rule for one channel.
void MtSetLevel(tKWMETER* m, tKWMETERCHANNEL& c, LONG v) {
    // A negative value puts the channel back to its start, clip included, while 0 clears only
    // level, peak and valley and leaves the clip standing. Above the maximum the level is capped
    // but the clip keeps the raw value: with maxLevel 32767, 40000 gives level 32767 and clip
    // 40000. In range, the clip follows the highest value, or the lowest for an inverted meter. In
    // float mode the values are the bits of floats; non-negative floats sort the same way as
    // integers, so the comparisons still hold.
    const bool inverted = (m->style & KWMS_INVERTED) != 0;
    if (v < 0) {
        c.level = c.peak = c.valley = 0;
        c.clip = inverted ? m->maxLevel : 0;
    } else if (v == 0) {
        c.level = c.peak = c.valley = 0;
    } else if (v > m->maxLevel) {
        if (v > c.clip) c.clip = v;
        c.level = m->maxLevel;
    } else {
        c.level = v;
        if (inverted ? v < c.clip : v > c.clip) c.clip = v;
    }
}

// KWMTR_GETLEVELS and KWMTR_GETCLIPS.
LRESULT MtGetValues(const tKWMETER* m, WPARAM wParam, LPARAM lParam, LONG tKWMETERCHANNEL::*field) {
    // A count of 0 asks for channel 0 as the direct result. Otherwise lParam is an array with room
    // for that many values; the smaller of the count and the channels is filled and returned, and
    // entries beyond it stay untouched.
    const int n = HIWORD(wParam);
    if (n == 0) return m->ch[0].*field;
    auto* out = reinterpret_cast<LONG*>(lParam);
    if (!out) return 0;
    const int count = n < m->channels ? n : m->channels;
    for (int i = 0; i < count; ++i) out[i] = m->ch[i].*field;
    return count;
}

// For changes that affect the cached images; a change of levels alone needs only MtInvalidate.
void MtDiscard(tKWMETER* m, bool updateNow) {
    Meter_DiscardImages(m);
    MtInvalidate(m, updateNow);
}

// Only "$.nf": the readout prints a double through it, so nothing else may reach the formatter.
bool MtFormatAccepted(const char* f) {
    // The tests run left to right and stop at the first mismatch, so a shorter string is not read
    // past its terminator. "$.2f" passes, "$.10f" does not. What passes is four characters long,
    // which bounds the later copy into the format field.
    return f && f[0] == '$' && f[1] == '.' && f[2] >= '0' && f[2] <= '9' && f[3] == 'f' && f[4] == 0;
}

// The point must be in the same coordinates as the meter's rectangle. The readouts take the top of
// a vertical meter and the right end of a horizontal one.
bool MtInReadoutBand(const tKWMETER* m, int x, int y) {
    const RECT& r = m->rect;
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return false;
    if (Meter_Vertical(m)) return y <= r.top + m->readoutHeight;
    return x >= r.right - m->readoutWidth;
}

// Resetting a clip means setting it to the present level, from where it can grow again. With a
// combined readout one click resets all channels in use; otherwise only the channel under the
// mouse.
void MtClipClick(tKWMETER* m, int x, int y) {
    if (!(m->style & KWMS_READOUT) || !MtInReadoutBand(m, x, y)) return;
    if (MtHas(m, KWMSTATE_COMBINED)) {
        for (int i = 0; i < m->channels; ++i) m->ch[i].clip = m->ch[i].level;
    } else {
        const bool vertical = Meter_Vertical(m);
        // The band test above has put the point inside the rectangle, so the difference is not
        // negative and the unsigned form loses nothing.
        const unsigned along = vertical ? unsigned(x - m->rect.left) : unsigned(y - m->rect.top);
        const unsigned size = unsigned(vertical ? m->rect.right - m->rect.left : m->rect.bottom - m->rect.top);
        // Splits the readout band into equal shares: 4 channels across 100 pixels and a click at
        // 60 give 60 * 4 / 100 = 2, the third channel.
        const unsigned i = size ? along * unsigned(m->channels) / size : 0;
        if (i < unsigned(m->channels)) m->ch[i].clip = m->ch[i].level;
    }
    MtRedraw(m);
}

// HTTRANSPARENT passes the mouse on to the window beneath, so a meter without a menu takes clicks
// only on its readouts, and one without either takes none.
LRESULT MtHitTest(const tKWMETER* m, LPARAM lParam) {
    if (m->style & KWMS_MENU) return HTCLIENT;
    if (!(m->style & KWMS_READOUT)) return HTTRANSPARENT;
    // The position is in screen coordinates, which can be negative left of or above the primary
    // monitor; the SHORT casts keep the sign.
    POINT pt{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))};
    ScreenToClient(m->window, &pt);
    return MtInReadoutBand(m, pt.x, pt.y) ? HTCLIENT : HTTRANSPARENT;
}

// Turns the menu's selection messages into a WM_NOTIFY for the owner, with the item's help string.
// When there is no string to load, the notification still goes out with an empty text, so the
// owner can clear what it showed before.
void MtMenuSelect(tKWMETER* m, WPARAM wParam, LPARAM lParam) {
    if (!(m->style & KWMS_MENU)) return;
    HWND owner = MtOwner(m);
    if (!owner) return;
    char text[256] = {};
    const UINT item = LOWORD(wParam), flags = HIWORD(wParam);
    const HMENU menu = reinterpret_cast<HMENU>(lParam);
    // Windows reports a closed menu with a null handle and all flag bits set.
    const bool closing = !menu && flags == 0xFFFF;
    if (!closing && !(flags & 0x2012) && item != 0 && Meter_Lang()) KwLoadString(Meter_Lang(), item, text, sizeof text);
    tKWMETERMENUHELP help{};
    help.hdr.hwndFrom = m->window;
    help.hdr.idFrom = m->id;
    help.hdr.code = UINT(KWN_MENUHELP);
    help.menu = menu;
    help.item = item;
    help.flags = flags;
    // Points at the local buffer, so the owner has to use or copy the text before it returns from
    // the notification.
    help.text = text;
    SendMessageA(owner, WM_NOTIFY, m->id, LPARAM(&help));
}

// The menu is loaded anew for each showing, which is why Meter_InitMenu may delete items from it.
// Without a language handle no menu appears.
void MtShowMenuAt(tKWMETER* m, POINT screen) {
    if (!Meter_Lang()) return;
    HMENU menu = KwLoadMenu(Meter_Lang(), MAKEINTRESOURCEA(KWMTR_MENU));
    if (!menu) return;
    if (HMENU popup = GetSubMenu(menu, 0)) {
        Meter_InitMenu(m, popup);
        // TPM_RETURNCMD makes the call return the chosen id, or 0 when the menu was dismissed, so
        // the command is carried out right here and not through a posted WM_COMMAND.
        const UINT cmd = UINT(TrackPopupMenu(popup, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, screen.x,
                                             screen.y, 0, m->window, nullptr));
        if (cmd) Meter_OnMenuCommand(m, cmd);
    }
    // Destroys the pop-up too, since it is a submenu of this menu.
    DestroyMenu(menu);
}

// A keyboard request (-1, -1) opens the menu a little inside the meter.
POINT MtMenuPoint(const tKWMETER* m, LPARAM lParam, bool clientCoords) {
    // The signed casts are what let the keyboard's -1 be recognised below.
    POINT pt{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))};
    if (pt.x == -1 && pt.y == -1) {
        pt = POINT{m->rect.left + 16, m->rect.top + 16};
        // The substitute point comes from the meter's rectangle, which is in client coordinates,
        // so it needs converting even when the caller's point was a screen one.
        clientCoords = true;
    }
    if (clientCoords) ClientToScreen(m->window, &pt);
    return pt;
}

void MtRelayout(tKWMETER* m) {
    const int w = m->rect.right - m->rect.left, h = m->rect.bottom - m->rect.top;
    const bool wasVertical = MtHas(m, KWMSTATE_VERTICAL);
    // The orientation must be settled first: the thickness check below and the comparison at the
    // end both depend on it.
    if (m->style & KWMS_AUTOORIENT) MtSet(m, KWMSTATE_VERTICAL, w < h);
    // Separate channel readouts need a minimum thickness across the bars; a smaller rectangle is
    // widened to the right or downwards.
    if (m->style & KWMS_CHANNELREADOUTS) {
        const int t = Meter_Thickness(m);
        if (Meter_Vertical(m) && w < t) m->rect.right = m->rect.left + t;
        if (!Meter_Vertical(m) && h < t) m->rect.bottom = m->rect.top + t;
    }
    // A move without a change of size or orientation keeps the cached images. Callers that changed
    // something else have to discard them themselves.
    if (w != m->width || h != m->height || wasVertical != MtHas(m, KWMSTATE_VERTICAL)) Meter_DiscardImages(m);
    m->width = w;
    m->height = h;
}

// The channel's bar rectangle relative to the meter's rectangle.
void MtChannelRect(tKWMETER* m, int i, RECT* out) {
    // A null background means nothing has been drawn since the images were last discarded, so the
    // layout is worked out now, before its fields are read below.
    if ((m->style & KWMS_CHANNELREADOUTS) && !m->background) {
        HDC dc = GetDC(m->window);
        Meter_LayoutReadouts(m, dc);
        ReleaseDC(m->window, dc);
    }
    const bool vertical = Meter_Vertical(m);
    if (m->style & KWMS_CHANNELREADOUTS) {
        // A negative inset counts as none. With a pitch of 20, a first offset of 3 and no inset,
        // channel 2 starts at 20 * 2 + 3 = 43.
        const int start = m->stripPitch * i + m->firstOffset + (m->readoutInset > 0 ? m->readoutInset : 0);
        if (vertical) *out = RECT{start, m->readoutHeight, start + m->stripWidth, m->stripHeight};
        else *out = RECT{0, start, m->readoutWidth + m->stripWidth, start + m->stripHeight};
        return;
    }
    // Shared strips: the same split as the drawing.
    const int size = vertical ? m->rect.right - m->rect.left : m->rect.bottom - m->rect.top;
    const int n = m->channels;
    // A channel's end uses the same formula as the next one's start, so the strips meet without
    // gap or overlap: 100 pixels for 3 channels split at 33 and 67. The first start and the last
    // end are set directly, so rounding cannot move them.
    const int s = i == 0 ? 0 : int(double(i) * size / n + 0.49);
    const int e = i + 1 >= n ? size : int(double(i + 1) * size / n + 0.49);
    if (vertical) *out = RECT{s, m->readoutHeight, e, m->rect.bottom - m->rect.top};
    else *out = RECT{0, s, m->rect.right - m->rect.left - m->readoutWidth, e};
}

// For most of the setting messages the low word of wParam asks for an immediate repaint, and for
// the array messages the high word is the number of values. An unknown message answers 0.
LRESULT MtPrivate(tKWMETER* m, UINT message, WPARAM wParam, LPARAM lParam) {
    const bool now = LOWORD(wParam) != 0;
    switch (message) {
    case KWMTR_GETLEVELS: return MtGetValues(m, wParam, lParam, &tKWMETERCHANNEL::level);
    case KWMTR_GETCLIPS: return MtGetValues(m, wParam, lParam, &tKWMETERCHANNEL::clip);
    case KWMTR_SETLEVELS: {
        const int n = HIWORD(wParam);
        LRESULT result = 0;
        // With a count of 0 lParam is the level itself and the answer is the level after
        // MtSetLevel's rule, which may be capped. With an array the answer is the number of
        // channels set, or 0 for a null pointer.
        if (n == 0) {
            MtSetLevel(m, m->ch[0], LONG(lParam));
            result = m->ch[0].level;
        } else if (const auto* in = reinterpret_cast<const LONG*>(lParam)) {
            const int count = n < m->channels ? n : m->channels;
            for (int i = 0; i < count; ++i) MtSetLevel(m, m->ch[i], in[i]);
            result = count;
        }
        MtInvalidate(m, now);
        return result;
    }
    case KWMTR_SETCLIPS: {
        const int n = HIWORD(wParam);
        LRESULT result = 0;
        if (n == 0) {
            // Clips are not capped at maxLevel, since a clip above it records an overload; only
            // negative values are raised to 0.
            m->ch[0].clip = LONG(lParam) < 0 ? 0 : LONG(lParam);
            result = m->ch[0].clip;
        } else if (const auto* in = reinterpret_cast<const LONG*>(lParam)) {
            const int count = n < m->channels ? n : m->channels;
            for (int i = 0; i < count; ++i) m->ch[i].clip = in[i] < 0 ? 0 : in[i];
            result = count;
        }
        MtInvalidate(m, now);
        return result;
    }
    case KWMTR_GETFULLSCALE: {
        // The flag answers -1 for float and 0 for integer mode.
        if (auto* flag = reinterpret_cast<int*>(wParam)) *flag = MtHas(m, KWMSTATE_FLOAT) ? -1 : 0;
        auto* out = reinterpret_cast<DWORD*>(lParam);
        if (!out) return m->fullScale;
        // In float mode the output receives the bits of a float holding the smallest level, for
        // instance 1/32768, and not the full scale. Without an output pointer the full scale is
        // returned in either mode.
        if (MtHas(m, KWMSTATE_FLOAT)) {
            const float smallest = float(m->smallest);
            std::memcpy(out, &smallest, sizeof *out);
        } else {
            *out = DWORD(m->fullScale);
        }
        return 0;
    }
    case KWMTR_SETFULLSCALE: {
        // A full scale of 1 would make the scale's logarithm 0 and every position a division
        // by it: two is the least that spans a range.
        const LONG fullScale = LONG(lParam) < 2 ? 2 : LONG(lParam);
        const bool floating = HIWORD(wParam) == 1;
        m->fullScale = fullScale;
        // A switch between integer and float gives the stored bits another meaning, so old levels
        // cannot be kept. The loop covers the whole array, as channels beyond the present count
        // may come into use later.
        if (floating != MtHas(m, KWMSTATE_FLOAT)) {
            MtSet(m, KWMSTATE_FLOAT, floating);
            for (tKWMETERCHANNEL& c : m->ch) c.level = 0;
        }
        // Must follow the changes of full scale and float bit and precede the loop, which reads
        // the new maxLevel.
        MtSetFullScaleState(m);
        for (tKWMETERCHANNEL& c : m->ch) {
            c.peak = c.valley = 0;
            // An inverted meter's clip tracks the lowest level, so it starts at the top; a normal
            // one starts at 0.
            c.clip = (m->style & KWMS_INVERTED) ? m->maxLevel : 0;
        }
        MtDiscard(m, now);
        return m->fullScale;
    }
    case KWMTR_GETRANGE: return m->range;
    case KWMTR_SETRANGE:
        // A range of 0 shows the whole full scale. Setting the same range again keeps the cached
        // images.
        if (LONG(lParam) != m->range) {
            m->range = LONG(lParam);
            MtDiscard(m, now);
        }
        return m->range;
    case KWMTR_GETSTYLE: return m->style & 0xFFFF;
    case KWMTR_SETSTYLEBITS: {
        const DWORD bits = LOWORD(wParam);
        // A non-zero lParam adds the given bits, zero removes them.
        const DWORD style = lParam ? (m->style | bits) : (m->style & ~bits);
        if (style != m->style) {
            m->style = style;
            // With automatic orientation the shape decides, so the present direction stays until
            // MtRelayout runs.
            if (!(style & KWMS_AUTOORIENT)) MtSet(m, KWMSTATE_VERTICAL, (style & KWMS_VERTICAL) != 0);
            MtDiscard(m, false);
        }
        return m->style & 0xFFFF;
    }
    case KWMTR_GETCHANNELS: return m->channels;
    case KWMTR_SETCHANNELS: {
        int n = int(lParam);
        // Keeps the count between 1 and maxChannels; loops and divisions elsewhere rely on at
        // least one channel.
        if (n > m->maxChannels) n = m->maxChannels;
        if (n < 1) n = 1;
        if (n != m->channels) {
            m->channels = n;
            MtDiscard(m, now);
        }
        return m->channels;
    }
    case KWMTR_GETFORMAT: {
        auto* out = reinterpret_cast<char*>(lParam);
        const size_t size = size_t(wParam);
        if (out && size > 0) {
            std::strncpy(out, m->format, size - 1);
            // strncpy writes no terminator when the text fills the space, so one is set here.
            out[size - 1] = 0;
        }
        return LRESULT(wParam);
    }
    case KWMTR_SETFORMAT: {
        // The shortening bit is taken even when the format is null or refused, so a caller can
        // change it alone.
        MtSet(m, KWMSTATE_SHORTEN, (HIWORD(wParam) & 1) != 0);
        const auto* f = reinterpret_cast<const char*>(lParam);
        if (MtFormatAccepted(f)) std::strcpy(m->format, f);
        MtInvalidate(m, now);
        return 0;
    }
    case KWMTR_RESETCLIPS:
        for (int i = 0; i < m->channels; ++i) m->ch[i].clip = m->ch[i].level;
        MtRedraw(m);
        return 0;
    case KWMTR_RESETHOLDS:
        for (tKWMETERCHANNEL& c : m->ch) c.peak = c.valley = (m->style & KWMS_INVERTED) ? KWMETER_FLOATONE : 0;
        MtDiscard(m, now);
        return 0;
    case KWMTR_GETTHICKNESS: return Meter_Thickness(m);
    case KWMTR_SETCOLORS: {
        const auto* rows = reinterpret_cast<const tKWMETERCOLOR*>(lParam);
        if (LOWORD(wParam)) {
            // Only the pointer is kept, so the caller's rows must stay valid until another table
            // replaces them. No repaint follows from here.
            m->gradientColors = rows;
            m->gradientCount = HIWORD(wParam);
        } else {
            m->flatColors = rows;
            m->flatCount = HIWORD(wParam);
        }
        return 0;
    }
    case KWMTR_GETCHANNELRECT: {
        auto* out = reinterpret_cast<RECT*>(lParam);
        const int i = HIWORD(wParam);
        // The rectangle stays unwritten when the request is not answered, and the result is 0
        // either way. The index comes from a word, so it cannot be negative.
        if (LOWORD(wParam) == 2 && out && i < m->channels) MtChannelRect(m, i, out);
        return 0;
    }
    case KWMTR_SETOFF: {
        // Answers the former state, -1 for off, so the caller can restore it.
        const LRESULT was = MtHas(m, KWMSTATE_OFF) ? -1 : 0;
        MtSet(m, KWMSTATE_OFF, lParam != 0);
        m->drawnRect = RECT{};  // the next draw shows the wells or the bars whole
        MtInvalidate(m, false);
        return was;
    }
    // The sense is reversed: a wParam of 0 switches the bit on.
    case KWMTR_SETOVERTEXT: MtSet(m, KWMSTATE_ALWAYSCLIP, wParam == 0); return 0;
    default: return 0;
    }
}

// What both forms handle alike; `handled` false leaves the message to the caller.
LRESULT MtCommon(tKWMETER* m, UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
    handled = true;
    switch (message) {
    // The font stays the sender's property and must outlive its use here.
    case WM_SETFONT: m->font = reinterpret_cast<HFONT>(wParam); return 0;
    case WM_GETFONT: return LRESULT(m->font);
    case WM_NCHITTEST: return MtHitTest(m, lParam);
    case WM_MENUSELECT: MtMenuSelect(m, wParam, lParam); return 0;
    case WM_ENTERIDLE:
        if (HWND owner = MtOwner(m)) return SendMessageA(owner, message, wParam, lParam);
        return 0;
    default: break;
    }
    // The whole range counts as handled, even numbers MtPrivate does not know, so none of them
    // reaches the default window procedure.
    if (message >= 1536 && message <= 1600) return MtPrivate(m, message, wParam, lParam);
    handled = false;
    return 0;
}

tKWMETER* MtOf(HWND hwnd) { return reinterpret_cast<tKWMETER*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA)); }

// The record hangs on the window's user data from WM_CREATE to WM_DESTROY. Messages before and
// after that find a null pointer and take the default path.
LRESULT CALLBACK MeterWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    tKWMETER* m = MtOf(hwnd);
    if (message == WM_CREATE) {
        auto* record = static_cast<tKWMETER*>(LocalAlloc(LPTR, sizeof(tKWMETER)));
        // Answering WM_CREATE with -1 makes the creation of the window fail.
        if (!record) return -1;
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, LONG_PTR(record));
        MtInit(record, hwnd, *reinterpret_cast<const CREATESTRUCTA*>(lParam), false);
        return 0;
    }
    if (!m) return DefWindowProcA(hwnd, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY:
        MtRelease(m);
        LocalFree(m);
        // Cleared because more messages, such as WM_NCDESTROY, still arrive after this one and
        // must not find the freed record.
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
        return 0;
    case WM_SIZE:
        GetClientRect(hwnd, &m->rect);
        MtRelayout(m);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        MeterInst_Draw(m, dc, nullptr, nullptr);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND: return 0;
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
        MtSet(m, KWMSTATE_MANYCOLORS, kwctl::ManyColors());
        // The discard is explicit because MtRelayout drops the images only for a new size or
        // orientation, and here colours or metrics may have changed.
        Meter_DiscardImages(m);
        MtRelayout(m);
        return 0;
    case WM_GETDLGCODE: return DLGC_STATIC;
    case WM_CONTEXTMENU:
        if (!(m->style & KWMS_MENU)) {
            if (HWND owner = MtOwner(m)) return SendMessageA(owner, message, wParam, lParam);
            return 0;
        }
        if (reinterpret_cast<HWND>(wParam) == hwnd) MtShowMenuAt(m, MtMenuPoint(m, lParam, false));
        return 0;
    // Leaves the switch without returning, so the default procedure sees the click as well.
    case WM_LBUTTONDOWN: MtClipClick(m, SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))); break;
    default: {
        bool handled = false;
        const LRESULT r = MtCommon(m, message, wParam, lParam, handled);
        if (handled) return r;
        break;
    }
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

}  // namespace

HDC Meter_MemDc() { return g_mtMemDc; }
HKWLANG Meter_Lang() { return g_mtLang; }
bool Meter_Vertical(const tKWMETER* m) { return MtHas(m, KWMSTATE_VERTICAL); }

// Gives the level as a share of full scale. In float mode the LONG carries a float's bits, copied
// out rather than converted; in integer mode 16384 on a full scale of 32768 gives 0.5.
double Meter_Fraction(const tKWMETER* m, LONG level) {
    if (MtHas(m, KWMSTATE_FLOAT)) {
        float f = 0;
        std::memcpy(&f, &level, sizeof f);
        return double(f);
    }
    return double(level) * m->smallest;
}

// Places a share of full scale on a logarithmic bar. With a full scale of 32768 and 300 pixels,
// 0.5 lies 300 / 15 = 20 pixels below the top, so the result is 280. The negated comparison also
// turns away a NaN, which would fail every ordinary test. What passes shows at least 2 pixels, and
// what lies below the smallest level shows 0.
int Meter_LevelToPixels(const tKWMETER* m, double v) {
    // A record whose full scale never spanned a range has no scale to place anything on.
    if (!(v >= m->smallest) || !(m->scaleLog < 0)) return 0;
    const int L = m->barLength;
    const int p = L - int(std::trunc(std::log10(v) * L / m->scaleLog + 0.45));
    return p < 2 ? 2 : p;
}

int Meter_BarPixels(const tKWMETER* m, LONG level) {
    // Level 1 is the smallest step, where the formula would give only its 2-pixel minimum; it gets
    // a fixed 3.
    if (!MtHas(m, KWMSTATE_FLOAT) && level == 1) return 3;
    return Meter_LevelToPixels(m, Meter_Fraction(m, level));
}

// Returns the length the bar would have if the full scale were drawn, so that the chosen range
// alone fills the visible strip. With 300 pixels, full scale 32768 and range 1024, the range
// covers 10/15 of the scale or 200 pixels, c is 100, and the result is 300 + 100 * 300 / 200 =
// 450; two thirds of that are the 300 visible pixels. A range of 0 leaves the length as it is.
int Meter_CalcBarLength(const tKWMETER* m) {
    int len = Meter_Vertical(m) ? m->stripHeight - m->readoutHeight : m->stripWidth - m->readoutWidth;
    if (!Meter_Vertical(m) && MtHas(m, KWMSTATE_WINDOWLESS)) len -= 2;
    if (len < 1) return len < 0 ? 0 : len;
    int c = 0;
    if (m->range != 0 && m->scaleLog < 0)
        c = len - int(std::trunc(std::log10(1.0 / double(m->range)) * len / m->scaleLog + 0.45));
    return len + MulDiv(c, len, len - c);
}

// Starts a hold afresh when it has expired or the level has reached it. It has to run before
// Meter_UpdateBars, which fills in the line positions, and after barLength is set.
void Meter_RestartHolds(tKWMETER* m, DWORD now) {
    for (int i = 0; i < m->channels; ++i) {
        tKWMETERCHANNEL& c = m->ch[i];
        // Differences, not sums: the tick count wraps every 49.7 days.
        if (now - c.peakTime > KWMETER_HOLDMS || c.level >= c.peak) {
            c.peak = c.level;
            c.peakTime = now;
            // Lies below any bar, so Meter_UpdateBars takes the next bar's length as the new line;
            // the valley's barLength + 1 does the same from above.
            c.peakLine = -1;
        }
        if (now - c.valleyTime > KWMETER_HOLDMS || c.level <= c.valley) {
            c.valley = c.level;
            c.valleyTime = now;
            c.valleyLine = m->barLength + 1;
        }
    }
}

// Held lines move only outwards here, the peak up and the valley down; Meter_RestartHolds is what
// lets them return.
void Meter_UpdateBars(tKWMETER* m) {
    for (int i = 0; i < m->channels; ++i) {
        tKWMETERCHANNEL& c = m->ch[i];
        c.barPixels = Meter_BarPixels(m, c.level);
        if ((m->style & KWMS_HOLDPEAKS) && c.barPixels > c.peakLine) c.peakLine = c.barPixels;
        if ((m->style & KWMS_HOLDVALLEYS) && c.barPixels < c.valleyLine) c.valleyLine = c.barPixels;
    }
}

// The null handles make a repeated call harmless and tell the drawing to build the images again,
// while the empty drawnRect makes it paint the whole meter. GDI will not delete a bitmap still
// selected into a DC, so the images must be out of the shared one by now.
void Meter_DiscardImages(tKWMETER* m) {
    m->scaleComposed = FALSE;
    m->drawnRect = RECT{};
    for (HBITMAP* b : {&m->background, &m->scale, &m->readout}) {
        if (*b) DeleteObject(*b);
        *b = nullptr;
    }
}

void Meter_InitMenu(tKWMETER* m, HMENU menu) {
    // Without readouts there is no clip to reset. The second deletion takes the item that
    // followed, which has moved up to position 0.
    if (!(m->style & KWMS_READOUT) && GetMenuItemID(menu, 0) == KWMTR_IDM_RESETCLIP) {
        DeleteMenu(menu, 0, MF_BYPOSITION);
        DeleteMenu(menu, 0, MF_BYPOSITION);
    }
    for (int i = 0; i < 8; ++i) {
        const UINT id = KWMTR_IDM_RANGE12 + UINT(i);
        // The whole quotient sorts the ranges: at full scale 32768 the two largest give 0 and are
        // removed, 32768 gives 1, and 1024 gives 32.
        const LONG q = m->fullScale / kMtRanges[i];
        bool mark = false;
        if (q < 1) {
            DeleteMenu(menu, id, MF_BYCOMMAND);
            continue;
        }
        // The range equal to full scale is also the current one when the setting is 0, the stored
        // form of "all of it".
        if (q == 1) mark = m->range == 0 || m->range == m->fullScale;
        else mark = m->range == kMtRanges[i];
        // The group's other items start unmarked; the range removals leave no fixed ends.
        if (mark) CheckMenuRadioItem(menu, id, id, id, MF_BYCOMMAND);
    }
    CheckMenuItem(menu, KWMTR_IDM_LABELS, MF_BYCOMMAND | ((m->style & KWMS_LABELS) ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(menu, KWMTR_IDM_HOLDPEAKS,
                  MF_BYCOMMAND | ((m->style & KWMS_HOLDPEAKS) ? MF_CHECKED : MF_UNCHECKED));
    CheckMenuItem(menu, KWMTR_IDM_HOLDVALLEYS,
                  MF_BYCOMMAND | ((m->style & KWMS_HOLDVALLEYS) ? MF_CHECKED : MF_UNCHECKED));
}

void Meter_OnMenuCommand(tKWMETER* m, UINT id) {
    // The range commands have consecutive ids in the order of kMtRanges, so the difference is the
    // index, and this test keeps it within the table.
    if (id >= KWMTR_IDM_RANGE12 && id < KWMTR_IDM_RANGE12 + 8) {
        const LONG ratio = kMtRanges[id - KWMTR_IDM_RANGE12];
        // A ratio that reaches full scale is stored as 0: at full scale 32768, choosing 32768
        // stores 0 and choosing 1024 stores 1024.
        const LONG range = ratio < m->fullScale ? ratio : 0;
        const bool changed = range != m->range;
        // Stored before the notification, so a receiver that asks for the range gets the new one.
        // The notification goes out even when the same range was chosen again.
        m->range = range;
        // A windowless meter's "window" is its host: the host hears of it.
        HWND to = MtHas(m, KWMSTATE_WINDOWLESS) ? m->window : GetParent(m->window);
        if (to) {
            NMHDR n{m->window, m->id, UINT(KWMN_RANGE)};
            SendMessageA(to, WM_NOTIFY, m->id, LPARAM(&n));
        }
        if (changed) Meter_DiscardImages(m);
        MtRedraw(m);
        return;
    }
    switch (id) {
    case KWMTR_IDM_FULLSCALE:
        if (m->range != 0) m->range = 0;
        Meter_DiscardImages(m);
        break;
    case KWMTR_IDM_LABELS:
        // The labels are part of the cached images, which have to be rebuilt; the hold switches
        // below need only a repaint.
        m->style ^= KWMS_LABELS;
        Meter_DiscardImages(m);
        break;
    case KWMTR_IDM_RESETCLIP:
        for (int i = 0; i < m->channels; ++i) m->ch[i].clip = m->ch[i].level;
        break;
    case KWMTR_IDM_HOLDPEAKS: m->style ^= KWMS_HOLDPEAKS; break;
    case KWMTR_IDM_HOLDVALLEYS: m->style ^= KWMS_HOLDVALLEYS; break;
    default:
        // A command the meter does not know goes to the owner as an ordinary menu command, and the
        // meter itself is not repainted.
        if (HWND owner = MtOwner(m)) SendMessageA(owner, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        return;
    }
    MtRedraw(m);
}

// Lets a host allocate a windowless meter's record itself; MeterInst_Deinit releases its contents
// but does not free that memory.
UINT MeterInst_GetSize() { return sizeof(tKWMETER); }

BOOL MeterInst_Init(tKWMETER* m, DWORD style, const RECT* rect, HWND host, UINT id) {
    if (!m) return FALSE;
    // Builds the record Windows would pass at creation, so that both forms share MtInit.
    CREATESTRUCTA cs{};
    cs.style = LONG(style);
    cs.x = rect ? rect->left : 0;
    cs.y = rect ? rect->top : 0;
    cs.cx = rect ? rect->right - rect->left : 0;
    cs.cy = rect ? rect->bottom - rect->top : 0;
    cs.hwndParent = host;
    cs.hMenu = reinterpret_cast<HMENU>(UINT_PTR(id));
    MtInit(m, host, cs, true);
    // Only stores the rectangle. Width and height stay 0, so the first MeterInst_Move to a
    // non-empty rectangle counts as a change of size.
    if (rect) m->rect = *rect;
    return TRUE;
}

void MeterInst_Deinit(tKWMETER* m) {
    if (m) MtRelease(m);
}

void MeterInst_SetOwnerHwnd(tKWMETER* m, HWND window) {
    // A meter with its own window is left alone, since its window must remain the one its record
    // hangs on.
    if (!m || !MtHas(m, KWMSTATE_WINDOWLESS)) return;
    m->window = window;
    m->owner = window;
}

void MeterInst_SetSkinDib(tKWMETER* m, const BYTE* dib, const POINT* origin) {
    if (!m) return;
    if (!dib && !origin) {
        MtSet(m, KWMSTATE_TRANSPARENT, false);
        m->skinDib = nullptr;
        return;
    }
    // Once a skin is set, a call without an origin changes nothing; another skin has to come with
    // its origin.
    if (m->skinDib && !origin) return;
    if (dib != m->skinDib) {
        Meter_DiscardImages(m);
        MtSet(m, KWMSTATE_TRANSPARENT, true);
        // Only the pointer is kept, so the caller's bitmap data must stay valid while the meter
        // uses it.
        m->skinDib = dib;
    }
    if (origin) m->skinOrigin = *origin;
}

// Does not repaint: the host invalidates the old and new places itself.
void MeterInst_Move(tKWMETER* m, const RECT* rect) {
    if (!m || !rect) return;
    m->rect = *rect;
    MtRelayout(m);
}

LRESULT MeterInst_Message(tKWMETER* m, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!m) return 0;
    switch (message) {
    case WM_CONTEXTMENU: {
        if (!(m->style & KWMS_MENU)) {
            // The host sent this message itself, so returning it to the same window would loop.
            if (HWND owner = MtOwner(m); owner && owner != m->window)
                return SendMessageA(owner, message, wParam, lParam);
            return 0;
        }
        if (reinterpret_cast<HWND>(wParam) != m->window) return 0;
        const POINT pt{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))};
        // Points are in the host's client coordinates here. The keyboard's (-1, -1) skips the
        // test, as it names no place.
        if ((pt.x != -1 || pt.y != -1) && !PtInRect(&m->rect, pt)) return 0;
        MtShowMenuAt(m, MtMenuPoint(m, lParam, true));
        return 0;
    }
    case WM_LBUTTONDOWN: MtClipClick(m, SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))); return 0;
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
        MtSet(m, KWMSTATE_MANYCOLORS, kwctl::ManyColors());
        Meter_DiscardImages(m);
        MtRelayout(m);
        return 0;
    default: {
        bool handled = false;
        const LRESULT r = MtCommon(m, message, wParam, lParam, handled);
        // An unhandled message also answers 0, so the host cannot tell the two apart from the
        // result.
        return handled ? r : 0;
    }
    }
}

// Call it before creating meter windows. A handle passed in is borrowed; with null, one is opened
// only if none is held yet. If that fails the class is still registered, and only the menu and its
// help texts are missing.
BOOL MeterInitialize(HMODULE module, HKWLANG lang, LPCSTR className) {
    if (lang) {
        g_mtLang = lang;
        g_mtOwnLang = false;
    } else if (!g_mtLang && SUCCEEDED(KwLang_Open(&g_mtLang, module, 0, 0))) {
        g_mtOwnLang = true;
    }
    WNDCLASSA wc{};
    wc.style = 0x400B;
    wc.lpfnWndProc = MeterWndProc;
    wc.hInstance = module;
    wc.hCursor = KwLoadCursor(nullptr, MAKEINTRESOURCEA(32512));
    wc.lpszClassName = className;
    return RegisterClassA(&wc) != 0;
}

BOOL MeterTerminate(HMODULE module, LPCSTR className) {
    // Must come before the two resets, which forget the handle and who owns it.
    if (g_mtOwnLang && g_mtLang) KwLang_Close(g_mtLang);
    g_mtLang = nullptr;
    g_mtOwnLang = false;
    // Windows refuses this while a window of the class still exists, so the meters have to be
    // destroyed first.
    return UnregisterClassA(className, module);
}

BOOL MeterRegisterClass(HMODULE module, LPCSTR className) {
    return MeterInitialize(module, kwf::KernelLang(), className);
}
