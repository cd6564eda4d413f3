// The track view's time rulers and beat grid: the step rules that pick major ticks and their
// subdivisions per time format and zoom, the beat ruler (measures and beats) and the main
// view's time ruler, drawn section by section between tempo map changes, the beat grid lines
// over the track area, scrolling by dragging a ruler and the format commands. UI thread.
#pragma once

#include "app/trackview/trackview.h"
#include "kernel/foundation/smpte.h"

// The metrics of a UI font (100, 104, 110, 130), which size the bars and rulers.
TEXTMETRICA TrackView_UIFontMetrics(int id);

// --- Step rules (pure) ---
// A "nice" step of at least v: 1, 2 or 5 times a power of ten; its subdivisions.
double Ruler_NiceStep(double v, int* subdivisions);
// Twice the highest power of two in v, at least 1; 4 subdivisions.
LONGLONG Ruler_PowerOfTwoStep(LONGLONG v, int* subdivisions);
// The step of a clock split into hours, minutes, seconds and frames at `rate` frames a second
// (the fields are rounded up to the step in place); the step in seconds.
double Ruler_TimeStep(double rate, _smpteval* split, int* subdivisions);
// A musical step of at least `ticks` in the format's time signature, in ticks (at least 1).
LONGLONG Ruler_MusicalStep(const AppPosFormat* format, LONGLONG ticks, int* shortLabels, int* subdivisions);
// A step of at least `ticks` for measures and beats in views whose positions are times.
LONGLONG Ruler_TickStepForTime(int* subdivisions, LONGLONG ticks, int* shortLabels);
// The major step in 100-ns units of a time format for a minimal spacing in 100-ns units.
double Ruler_GetTickStep(const AppPosFormat* format, double minimumStep, int* shortLabels, int* subdivisions);
// Frame rate of a format (stored in words 2 and 3); 30 where the record holds none usable.
double Ruler_FrameRate(const AppPosFormat* format);
// Numerator and denominator of a packed signature, each 4 where the record holds 0.
void Ruler_SplitTimeSig(DWORD timeSig, LONGLONG* numerator, LONGLONG* denominator);

// --- Time texts through the kernel (tvrulertext.cpp) ---
void RulerText_SplitClock(LONGLONG time, double frameRate, _smpteval* out);
void RulerText_SplitSmpte(LONGLONG time, DWORD smpteFormat, _smpteval* out);
// `format` is the program's position format record; times are shown less its time offset.
int RulerText_Time(char* out, const void* format, LONGLONG time, int shortForm);
// Measures and beats of a tick count.
int RulerText_Ticks(char* out, const void* format, LONGLONG ticks, int shortForm);
// A typed time in the format (without its offset); 0 when the text holds none.
int RulerText_Parse(const char* text, const void* format, LONGLONG* time);
// A typed time as the format reads it, its offset added back (flags 2: a length); 0 when no
// character of the text could be read.
int RulerText_ParseToken(const char* text, const void* format, DWORD flags, LONGLONG* time);
// The format's time offset (100 ns; words 8 and 10 of the record, stored with the project), which
// the time texts subtract.
LONGLONG Ruler_TimeOffset(const AppPosFormat* format);
void Ruler_SetTimeOffset(AppPosFormat* format, LONGLONG offset);

// --- Drawing ---
// Label routine: the text of a position; its length.
using RulerLabelProc = int (*)(TrackViewWnd* view, char* out, double position, DWORD flags);
int Ruler_LabelBeats(TrackViewWnd* view, char* out, double position, DWORD flags);
int Ruler_LabelTime(TrackViewWnd* view, char* out, double position, DWORD flags);
// (position - the view's origin) x the view's tempo as ticks, in measures and beats.
int Ruler_LabelMediaBeats(TrackViewWnd* view, char* out, double position, DWORD flags);

// Pane flags of the rulers.
constexpr DWORD KWRULER_TICKSATTOP = 0x2;
constexpr DWORD KWRULER_MEASURES = 0x8;
// View flag while a ruler drag scrolls.
constexpr DWORD KWTV_RULERDRAG = 0x400;
// Pane indexes of the two rulers.
constexpr int KWTV_PANE_BEATRULER = 6;
constexpr int KWTV_PANE_TIMERULER = 7;

// One tempo section of a ruler; positions are ticks. `measureOrigin` counts musical steps,
// `timeOrigin` (the section start's time) places time steps.
struct RulerSection {
    LONGLONG start;
    LONGLONG length;
    LONGLONG measureOrigin;
    LONGLONG startTime;
};
void Ruler_DrawTicks(TrackViewWnd* view, const RECT* rect, const RulerSection& section, LONGLONG extentEnd,
                     DWORD paneFlags, HDC dc, const RECT* clip, RulerLabelProc label, const AppPosFormat* format,
                     int musical, int* labelDrawn, int lastSection, int* labelBound);
// The label width W the rulers last measured (0 before the first paint).
int Ruler_LabelWidth(TrackViewWnd* view);
int Ruler_MeasureLabelWidth(TrackViewWnd* view, RulerLabelProc label, LONGLONG extentEnd);

int Ruler_Layout(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
int Ruler_LayoutTimeRuler(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
void Ruler_DrawBeatRuler(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
void Ruler_DrawTimeRuler(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
int Ruler_GetCursor(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
LRESULT Ruler_OnMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT Ruler_OnTimeRulerMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
void Ruler_ScrollByPixels(TrackViewWnd* view, int dx, int dy);
// 40550 to 40567 pick the format (command - 40550); 42859 sets the time at the cursor; other
// ids: 0.
int Ruler_OnFormatCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command);
int Ruler_SetFormat(TrackViewWnd* view, int unused, UINT command);

// --- Menus, time at the cursor, selection drags, view and level rulers (tvrulerextra.cpp) ---
// The format menu (built in code) with the view's format checked; the main view's adds "Set Time
// at Cursor".
HMENU Ruler_BuildFormatMenu(TrackViewWnd* view);
void Ruler_CheckFormatMenu(TrackViewWnd* view, HMENU menu);
// The format menu outside a ruler; the command chosen (run) or 0.
UINT Ruler_FormatMenu(TrackViewWnd* view, HWND owner, const POINT* screenPoint);
void Ruler_FormatContextMenu(TrackViewWnd* view, TrackViewPane* pane, LPARAM screenPoint);
// The in-place editor over the cursor on the time ruler; a typed time makes the cursor read it
// (the format's time offset).
void Ruler_SetTimeAtCursor(TrackViewWnd* view, TrackViewPane* pane);
// Time selection by dragging (drag states 16 pending and 17 selecting).
void Ruler_BeginSelectDrag(TrackViewWnd* view, WPARAM keys, int x, int y, DWORD hitCode);
void Ruler_TrackSelectDrag(TrackViewWnd* view, TrackViewPane* pane, WPARAM keys, int x, int y);
void Ruler_EndSelectDrag(TrackViewWnd* view, TrackViewPane* pane, int x, int y, int cancelled);
LRESULT Ruler_SelectDragMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM keys, LPARAM point);
// The loop editor views' ruler: the whole extent as one section.
void Ruler_DrawViewRuler(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
// The level ruler of waveform views.
int Ruler_LayoutLevelRuler(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
void Ruler_DrawLevelRuler(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
LRESULT Ruler_OnLevelRulerMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
// Divisions of a half band (100, 50, 25, 20, 10, 5, 4, 2 or 1) and a level's label.
int Ruler_LevelDivisions(int halfBandPixels, LONG fullScale, int fontHeight);
int Ruler_LevelLabel(char* out, int size, int percent, int decibels);
const TrackViewPaneOps* Ruler_LevelRulerOps();
const TrackViewPaneOps* Ruler_ViewRulerOps();

// The beat grid over the track area (`bottomBand` pixels at the bottom drawn darker).
void Ruler_DrawGridSection(TrackViewWnd* view, const RECT* rect, LONGLONG start, LONGLONG length, LONGLONG extent,
                           LONGLONG measureOrigin, HDC dc, const RECT* clip, const AppPosFormat* format,
                           double* gridSpacing, int bottomBand);

// The beat and time ruler tables the main view installs.
const TrackViewPaneOps* Ruler_BeatRulerOps();
const TrackViewPaneOps* Ruler_TimeRulerOps();
