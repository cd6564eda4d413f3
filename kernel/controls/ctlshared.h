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
