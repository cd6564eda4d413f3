// The surround panner's speaker field drawing, under the pan control: each corner and the
// centre speaker's gain as a pie whose area follows the gain, with its level in decibels, the
// pan law's grid and name, and the trail of the pan automation around the cursor. The gains
// are those the mixing computes (MixDsp_GetPanGains). UI thread.
#pragma once

#include "app/console/panner/panner.h"
#include "platform/gdi.h"

struct EnvelopeSet;

// Each 8-bit channel a + (b - a) k / 256 with k = truncated (t x 255) AND 0xFF.
COLORREF Panner_BlendColor(COLORREF a, COLORREF b, double t);

// The gains of front left, front right, back left, back right and centre at the state, under
// a law (normalised: a law outside 0..4 is law 0).
enum { KWPANSPK_FL, KWPANSPK_FR, KWPANSPK_BL, KWPANSPK_BR, KWPANSPK_C, KWPANSPK_COUNT };
void Panner_ComputeSpeakerGains(const SurroundPanState* state, LONG law, double gains[KWPANSPK_COUNT]);

// A slice of radius R over `sweep` radians centred on `direction` (from the positive x axis
// toward the screen's bottom), a second one whose area is the gain's share of it, and an arc
// at half the area. `face` is the background the colours blend from.
void Panner_DrawGainPie(HDC dc, POINT centre, double radius, double gain, double direction, double sweep,
                        COLORREF face);

// Dotted lines where the law gives +6, 0 and -6 dB left/right and front/rear; any other law a
// quarter grid with two circles.
void Panner_DrawGrid(HDC dc, const RECT* field, LONG law, float centre);

// The pan trail's point position of the cursor among the n points of the pan envelope: n - 1
// past the last point, else between the points around it.
double Panner_TrailPosition(const EnvelopeSet* set, LONGLONG cursor);

// Everything under the pan control: pies and their levels for the speakers of `ringMask`, the
// grid, the law's name, and the trail when `set` has pan points.
struct PannerFieldInput {
    SurroundPanState state;
    LONG law;
    DWORD ringMask;
    const EnvelopeSet* set;  // null: no trail
    LONGLONG cursor;
};
void Panner_DrawField(HDC dc, const RECT* field, const PannerFieldInput* input);
