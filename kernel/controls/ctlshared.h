// What the value controls share inside the module: the taper curves, the range rules (default
// position, normalised bounds, the owners' step rule), the value-pixel mapping along a travel,
// the notifications to owners and the drawing of channels and thumbs.
#pragma once

#include <cstdint>

#include "kernel/controls/kwcontrols.h"

namespace kwctl {

enum class Taper { None, Fader, Octave };

// Piecewise-linear curves on magnitudes, sign kept, identity beyond the last point.
int TaperApply(Taper taper, int v);
int TaperInverse(Taper taper, int v);

// A range never runs backwards: the bounds are swapped into order.
void NormaliseRange(int& minimum, int& maximum);
// The default position after a range change (spinnerRule: min + (max - min) / 2).
int DefaultPosition(int minimum, int maximum, bool spinnerRule);
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Which control's step rule.
enum class StepKind { Fader, Trackbar, Spinner };
// The owners' step rule: the new position for a scroll code (Ctrl multiplies the page step).
int StepRule(StepKind kind, bool vertical, int code, int position, int minimum, int maximum, int line, int page);
bool CtrlDown();
bool ShiftDown();

// The mapping between values and pixels of a travel through an optional taper.
struct Travel {
    int minimum = 0, maximum = 100;
    Taper taper = Taper::None;
    int offset = 0, span = 1;  // taper constants
    int travel = 0;            // pixels the thumb centre can move
    void ComputeTaper();
    // Pixels from the travel's low end for a value (0 for an empty range).
    int Pixels(int value) const;
    // The value at p pixels from the low end (clamped to the travel).
    int ValueAt(int p) const;
};

// The travel of a control record that keeps its range, taper constants, channel rectangle,
// margins and travel under the fader's and trackbar's field names.
template <class R>
Travel TravelOf(const R& r, Taper taper) {
    Travel t;
    t.minimum = r.minimum;
    t.maximum = r.maximum;
    t.taper = taper;
    t.offset = r.taperOffset;
    t.span = r.taperSpan;
    t.travel = r.travel;
    return t;
}

template <class R>
void ComputeTaperOf(R& r, Taper taper) {
    Travel t = TravelOf(r, taper);
    t.ComputeTaper();
    r.taperOffset = t.offset;
    r.taperSpan = t.span;
}

// The channel coordinate of a value. Stored positions may lie outside the range (callers set
// them unclamped): the pixel is taken of the clamped value so nothing is drawn outside.
template <class R>
int PixelOf(const R& r, Taper taper, bool vertical, int value) {
    const int p = TravelOf(r, taper).Pixels(Clamp(value, r.minimum, r.maximum));
    return vertical ? r.channel.bottom - r.marginY - p : r.channel.left + r.marginX + p;
}

// The value at a channel coordinate; beyond the travel's ends, the end's value.
template <class R>
int ValueAtPixelOf(const R& r, Taper taper, bool vertical, int c) {
    if (r.travel < 2) return r.minimum;
    int p = 0;
    if (vertical) {
        if (c < r.channel.top + r.marginY) return r.maximum;
        if (c > r.channel.bottom - r.marginY) return r.minimum;
        p = r.channel.top + r.marginY + r.travel - c;
    } else {
        if (c < r.channel.left + r.marginX) return r.minimum;
        if (c > r.channel.right - r.marginX) return r.maximum;
        p = c - r.channel.left - r.marginX;
    }
    return TravelOf(r, taper).ValueAt(p);
}

// The shared block's range messages (KWCM_GETRANGEMIN to KWCM_SETRANGEMAX, KWCM_SETDEFPOS) on a
// record with minimum, maximum and default position: true when `message` is one of them, its
// answer in `result`. After a range change `changed` applies the control's own rules and, when
// wParam asks for it, repaints.
template <class R, class Changed>
bool RangeMessage(R& r, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result, Changed changed) {
    switch (message) {
    case KWCM_GETRANGEMIN: result = r.minimum; return true;
    case KWCM_GETRANGEMAX: result = r.maximum; return true;
    case KWCM_SETDEFPOS:
        r.defaultPosition = Clamp(int(lParam), r.minimum, r.maximum);
        result = r.defaultPosition;
        return true;
    case KWCM_SETRANGE:
        r.minimum = SHORT(LOWORD(lParam));
        r.maximum = SHORT(HIWORD(lParam));
        break;
    case KWCM_SETRANGEMIN: r.minimum = int(lParam); break;
    case KWCM_SETRANGEMAX: r.maximum = int(lParam); break;
    default: return false;
    }
    changed(wParam != 0);
    result = 0;
    return true;
}

// A control window's range and position, read through the shared messages.
struct WindowValue {
    int minimum, maximum, position;
};
WindowValue ReadWindowValue(HWND window);
// Registers a control class (no class bytes, icon or menu).
BOOL RegisterControlClass(HMODULE module, LPCSTR className, WNDPROC proc, UINT style, int windowExtra, HCURSOR cursor,
                          HBRUSH background);
// Registers a class with double clicks, redraw on resize, global scope, one pointer of window
// bytes, the arrow and the window colour through KwRegisterClass; TRUE at once when the
// module already has it.
BOOL RegisterRecordClass(HMODULE module, LPCSTR className, WNDPROC proc);
// The class background brush of a system colour.
inline HBRUSH SysColorClassBrush(int index) { return reinterpret_cast<HBRUSH>(UINT_PTR(index + 1)); }

// The owner of a control: the override, else the window's parent.
HWND OwnerOf(HWND window, HWND ownerOverride);
void SendCommand(HWND window, HWND ownerOverride, UINT id, WORD code);
void SendKeyNotify(HWND window, HWND ownerOverride, UINT id, WPARAM key, LPARAM keyData);
void SendKillFocusNotify(HWND window, UINT id);
// Main-keyboard digits only: the keypad's are other keys.
inline bool IsDigitKey(WPARAM key) { return key >= '0' && key <= '9'; }

// Drawing, in the system colours.
COLORREF FourFifths(COLORREF c);
void FillColor(HDC dc, const RECT& r, COLORREF color);
// The default look's sunken edge: highlight right and bottom, shadow left and top.
void DrawSunkenLines(HDC dc, const RECT& r);
// The default look's thumb: face, frame outline and (with many colours) shaded rows.
void DrawDefaultThumb(HDC dc, const RECT& thumb, int insetX, int insetY, bool manyColors);
// The classic groove: a gradient from the shadow-face mean to the face along the travel.
void DrawClassicChannel(HDC dc, const RECT& channel, int marginX, int marginY, bool vertical, bool manyColors);
// A raised classic button.
void DrawClassicThumb(HDC dc, const RECT& r);
// A thumb bitmap with its optional mask (SRCAND then SRCINVERT).
void DrawThumbBitmap(HDC dc, const RECT& r, HBITMAP bitmap, HBITMAP mask);
bool ManyColors();
// A DC-backed memory bitmap for flicker-free painting of a window form.
struct MemPaint {
    HDC target = nullptr, dc = nullptr;
    HBITMAP bitmap = nullptr, old = nullptr;
    int width = 0, height = 0;
    MemPaint(HDC target, int width, int height);
    ~MemPaint();
    HDC Dc() const { return dc ? dc : target; }
    MemPaint(const MemPaint&) = delete;
    MemPaint& operator=(const MemPaint&) = delete;
};

}  // namespace kwctl
