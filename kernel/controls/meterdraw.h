// Inside the meter: the state bits, the level model the drawing shares with the messages, and
// the layout and image steps of the drawing (meterdraw.cpp). Not for other modules.
#pragma once

#include <vector>

#include "kernel/controls/meter.h"

// State bits of tKWMETER::state.
enum : DWORD {
    KWMSTATE_VERTICAL = 0x001,
    KWMSTATE_SHORTEN = 0x002,  // a readout that does not fit loses its last two characters
    KWMSTATE_FLOAT = 0x004,
    KWMSTATE_WINDOWLESS = 0x008,
    KWMSTATE_MANYCOLORS = 0x010,
    KWMSTATE_TRANSPARENT = 0x040,
    KWMSTATE_TALLREADOUT = 0x080,
    KWMSTATE_COMBINED = 0x100,
    KWMSTATE_BOTHSIDES = 0x200,
    KWMSTATE_OFF = 0x400,
    KWMSTATE_ALWAYSCLIP = 0x800,
};

constexpr DWORD KWMETER_HOLDMS = 700;
constexpr LONG KWMETER_FLOATONE = 0x3F800000;  // the bits of 1.0f

// The meter's shared memory DC (one for every meter of the process).
HDC Meter_MemDc();
// The meter's texts ("-Inf.", "Clip", "+Inf.", the menu).
HKWLANG Meter_Lang();

// A level as a fraction of full scale.
double Meter_Fraction(const tKWMETER* m, LONG level);
// Pixels of the bar for a fraction of full scale: 0 below the smallest level, else at least 2.
int Meter_LevelToPixels(const tKWMETER* m, double fraction);
// A channel's bar at draw time (a whole-number level of 1 is drawn 3 pixels long).
int Meter_BarPixels(const tKWMETER* m, LONG level);
// The virtual bar length L: the whole scale, of which the range's part is visible.
int Meter_CalcBarLength(const tKWMETER* m);
bool Meter_Vertical(const tKWMETER* m);
// The hold rule: the restarts that are due at `now` (wrap-safe), before a draw.
void Meter_RestartHolds(tKWMETER* m, DWORD now);
// The bars of every channel, and the hold lines raised or lowered to them.
void Meter_UpdateBars(tKWMETER* m);
void Meter_DiscardImages(tKWMETER* m);
// The context menu's marks and removals before it shows, and a command chosen from it.
void Meter_InitMenu(tKWMETER* m, HMENU menu);
void Meter_OnMenuCommand(tKWMETER* m, UINT id);

// Where the scale's ticks go: k (3 x k dB below full scale) and whether it is labelled.
struct MeterTick {
    int k;
    bool labelled;
};
// The ticks of a scale D dB deep over S pixels with labels T pixels thick.
std::vector<MeterTick> Meter_ScaleTicks(int depthDb, int lengthPx, int labelPx);

// Layout and image steps.
SIZE Meter_MeasureReadout(const tKWMETER* m, HDC dc);
int Meter_GetScaleThickness(const tKWMETER* m);
void Meter_LayoutReadouts(tKWMETER* m, HDC dc);
bool Meter_BuildImages(tKWMETER* m, int w, int h);
// Fills rect with a gradient from `from` to `to` along the meter's axis; edge flags 1 light
// left, 2 light top, 4 dark right, 8 dark bottom.
void Meter_GradientFill(HDC dc, const RECT& rect, COLORREF from, COLORREF to, bool vertical, UINT edges);
void Meter_DrawReadout(tKWMETER* m, HDC dc, const RECT& box, LONG value);
// The thickness across the axis that the meter's channels and readouts need.
int Meter_Thickness(tKWMETER* m);
