// The level meter: one to six channels as bars on a decibel scale, with peak and valley hold
// lines, clip readouts, a scale with ticks and labels and a context menu of ranges and options.
// It shows exactly the last level its host set (no ballistics; only the hold lines follow time).
// A window class ("KwKrn_Meter_Class") and a windowless family (MeterInst_) that a host window
// allocates, places, feeds and paints; a console repaints dozens at the meter rate, so a frame
// only copies rows out of two cached images (lit and unlit) built after a change. UI thread only.
#pragma once

#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/lang.h"

// Style bits (the low 16 bits of the window style, or the style given to MeterInst_Init).
constexpr DWORD KWMS_VERTICAL = 0x0001;
constexpr DWORD KWMS_INVERTED = 0x0002;  // gain reduction: clip tracks the lowest level
constexpr DWORD KWMS_MENU = 0x0004;
constexpr DWORD KWMS_TEXTREADOUT = 0x0008;
constexpr DWORD KWMS_READOUT = 0x0010;
constexpr DWORD KWMS_SHAREDSTRIP = 0x0020;
constexpr DWORD KWMS_INNERLABELS = 0x0040;
constexpr DWORD KWMS_CHANNELREADOUTS = 0x0080;
constexpr DWORD KWMS_HOLDVALLEYS = 0x0100;
constexpr DWORD KWMS_HOLDPEAKS = 0x0200;
constexpr DWORD KWMS_LABELS = 0x0400;
constexpr DWORD KWMS_AUTOORIENT = 0x0800;
constexpr DWORD KWMS_TRANSPARENTREADOUT = 0x1000;
constexpr DWORD KWMS_TALLREADOUT = 0x2000;
constexpr DWORD KWMS_COMBINEDREADOUT = 0x4000;

// WM_NOTIFY code sent to the parent when a range is picked from the menu.
constexpr int KWMN_RANGE = 1646;
// The menu's command ids.
constexpr UINT KWMTR_IDM_RANGE12 = 40001;  // 40001 to 40008: 12, 24, 42, 60, 78, 90, 120, 138 dB
constexpr UINT KWMTR_IDM_FULLSCALE = 40009;
constexpr UINT KWMTR_IDM_LABELS = 40010;
constexpr UINT KWMTR_IDM_RESETCLIP = 40011;
constexpr UINT KWMTR_IDM_HOLDPEAKS = 40012;
constexpr UINT KWMTR_IDM_HOLDVALLEYS = 40013;
constexpr UINT KWMTR_MENU = 162;

// One row of a colour table, from the loudest to the quietest.
struct tKWMETERCOLOR {
    float level;  // a fraction of full scale
    COLORREF lit;
    COLORREF unlit;
};

// One channel's state. Levels are whole numbers, or the bits of floats in floating-point mode,
// compared as signed 32-bit values either way (a negative float compares below zero).
struct tKWMETERCHANNEL {
    LONG level, peak, valley, clip;
    DWORD peakTime, valleyTime;  // GetTickCount at the holds' last restarts
    int barPixels;
    int peakLine;    // -1: none
    int valleyLine;  // bar length + 1: none
    // What the last draw showed (MeterInst_DrawChanges): the bar's top row, the peak and valley
    // rows (-1: none) and the readout's value.
    int drawnTop, drawnPeakRow, drawnValleyRow;
    LONG drawnClip;
};

constexpr int KWMETER_MAXCHANNELS = 6;

// The instance record; the window form and hosts allocate MeterInst_GetSize() zero-filled bytes.
struct tKWMETER {
    DWORD style, state;
    HWND window;
    UINT id;
    HWND owner;
    HFONT font;  // WM_SETFONT/WM_GETFONT only: drawing uses the UI font
    RECT rect;
    int width, height;
    int stripWidth, stripHeight;
    int scaleWidth, scaleHeight;
    int readoutWidth, readoutHeight;
    int digitWidth, digitHeight;
    int unlitX, unlitY;
    HBITMAP background, scale, readout;
    COLORREF readoutBackground;
    const BYTE* skinDib;
    POINT skinOrigin;
    int barLength;
    LONG fullScale, range, maxLevel;
    double smallest, scaleLog;
    char format[16];
    int channels, maxChannels;
    const tKWMETERCOLOR* flatColors;
    int flatCount;
    const tKWMETERCOLOR* gradientColors;
    int gradientCount;
    int readoutInset, firstOffset, stripPitch;
    tKWMETERCHANNEL ch[KWMETER_MAXCHANNELS];
    BOOL scaleComposed;  // the scale image's scratch strip holds the gap on the button face
    // The rectangle of the last draw, empty until the first: a later draw of the changes alone
    // is right only over what that draw left.
    RECT drawnRect;
};

// Paints what lies behind the meter in rect (the console's skin); `part` is always 1.
using KWMETER_PAINTPROC = void (*)(tKWMETER* meter, HDC dc, const RECT* rect, int part, void* context);

// WM_NOTIFY (code KWN_MENUHELP) to the owner while the meter's menu is open.
struct tKWMETERMENUHELP {
    NMHDR hdr;
    HMENU menu;
    UINT item;
    UINT flags;
    const char* text;  // empty when there is nothing to say
};

// Registers the class; the menu and texts come from `lang`, or without one from a handle this
// opens on `module` (the kernel's string table is linked into it) until MeterTerminate.
KWAPI BOOL MeterInitialize(HMODULE module, HKWLANG lang, LPCSTR className);
KWAPI BOOL MeterTerminate(HMODULE module, LPCSTR className);
// The class table's shape: MeterInitialize with the kernel's language handle when start-up
// opened it.
BOOL MeterRegisterClass(HMODULE module, LPCSTR className);

KWAPI UINT MeterInst_GetSize();
KWAPI BOOL MeterInst_Init(tKWMETER* meter, DWORD style, const RECT* rect, HWND host, UINT id);
KWAPI void MeterInst_Deinit(tKWMETER* meter);
KWAPI void MeterInst_SetOwnerHwnd(tKWMETER* meter, HWND window);
KWAPI void MeterInst_SetSkinDib(tKWMETER* meter, const BYTE* dib, const POINT* origin);
KWAPI void MeterInst_Move(tKWMETER* meter, const RECT* rect);
KWAPI LRESULT MeterInst_Message(tKWMETER* meter, UINT message, WPARAM wParam, LPARAM lParam);
KWAPI void MeterInst_Draw(tKWMETER* meter, HDC dc, KWMETER_PAINTPROC painter, void* context);
// Draws only what changed since the meter's last draw on the same surface (the rows between the
// old and new bar tops, the old and new hold lines, a readout whose value changed); the first
// draw, a moved or switched-off meter and rebuilt images draw everything, as MeterInst_Draw.
// For a meter ticking in place (the levels of a running transport) between full paints.
KWAPI void MeterInst_DrawChanges(tKWMETER* meter, HDC dc, KWMETER_PAINTPROC painter, void* context);
