// The colour picker ("KwKrn_ColorPick_Class"): one colour, optionally with alpha, chosen on
// three component bars (RGB or HSL), a hue/lightness field, an alpha column, numeric edit
// fields and an eyedropper, with an optional broadcast-legal check that offers a corrected
// colour. The record, the messages and the colour model live here; layout and drawing in
// colorpick.cpp, input, edits, tooltip and screen sampling in colorpickinput.cpp. UI thread.
#pragma once

#include <cstdint>

#include "kernel/controls/kwcontrols.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwimaging.h"

constexpr DWORD KWCPS_GAMUTCHECK = 0x0002;
constexpr DWORD KWCPS_EDITS = 0x0004;
constexpr DWORD KWCPS_ALPHA = 0x0100;
constexpr DWORD KWCPS_NOCOLORSPACE = 0x0400;
constexpr DWORD KWCPS_NOTIFYFOCUS = 0x1000;
constexpr DWORD KWCPS_KEEPALPHA = 0x2000;

constexpr UINT KWCPM_GETCOLOR = 0x702;
constexpr UINT KWCPM_SETCOLOR = 0x703;
constexpr UINT KWCPM_GETHSL = 0x704;
constexpr UINT KWCPM_SETHSL = 0x705;
constexpr UINT KWCPM_GETCOLORSPACE = 0x706;
constexpr UINT KWCPM_SETCOLORSPACE = 0x707;
constexpr UINT KWCPM_ALLOWCOLORSPACE = 0x708;
constexpr UINT KWCPM_SHOWALPHA = 0x709;

constexpr WORD KWCPN_CHANGED = 0x700;

enum KWCOLORSPACE { KWCS_RGB = 0, KWCS_HSL = 1 };

enum KWCPPART {
    KWCPP_NONE = 0,
    KWCPP_COLORSPACE = 1,
    KWCPP_PICK = 2,
    KWCPP_BAR1 = 3,
    KWCPP_BAR2 = 4,
    KWCPP_BAR3 = 5,
    KWCPP_ALPHA = 6,
    KWCPP_CORRECTED = 7,
    KWCPP_FIELD = 8,
    KWCPP_EDIT1 = 9,
    KWCPP_EDIT4 = 12,
};

// Flags of the record.
constexpr DWORD KWCPF_DISABLED = 0x01;
constexpr DWORD KWCPF_ALPHA = 0x02;
constexpr DWORD KWCPF_NOTIFY = 0x10;
constexpr DWORD KWCPF_EDITS = 0x20;
constexpr DWORD KWCPF_GAMUT = 0x40;
constexpr DWORD KWCPF_KEEPALPHA = 0x80;

constexpr int KWCP_EDITID = 1000;

// A 32-bit DIB section selected into its own memory DC.
struct tKWCPIMAGE {
    HDC dc;
    HBITMAP bitmap;
    BITMAPINFOHEADER header;
    void* bits;
    HGDIOBJ previous;
};

struct tKWCOLORPICK {
    DWORD style;
    DWORD flags;
    HWND window;
    HWND owner;
    HWND tooltip;
    char tipText[260];
    BOOL tipActive;
    POINT lastMouse;
    int tipPart;
    BOOL greyDrag;
    BOOL redAtLeft;
    BOOL switching;
    int colorSpace;
    int dragPart;
    int focusPart;
    double keptHue;
    double keptSaturation;
    KWDIBPIXEL color;
    KWDIBPIXEL saved;
    RECT client;
    RECT bars[3];
    RECT field;
    RECT alphaColumn;
    RECT spaceButton;
    RECT pickButton;
    DWORD gamut;  // bit 0: outside PAL, bit 1: outside NTSC
    KWDIBPIXEL corrected;
    RECT swatch;
    RECT warning;
    RECT barLabels[3];
    RECT edits[4];
    RECT editLabels[4];
    HWND editWindows[4];
    HWND sampler;
    int labelFont;  // 0 none, 1 UI font 110, 2 UI font 100, 3 UI font 130
    int editFont;   // UI font id
    POINT dragOffset;
    tKWCPIMAGE fieldImage;
    tKWCPIMAGE spaceIcon;
    tKWCPIMAGE pickIcon;
    UINT id;
};

KWAPI BOOL KwColorPickInitialize(HMODULE module, LPCSTR className);
KWAPI BOOL KwColorPickTerminate(HMODULE module, LPCSTR className);

// Inside the control.
namespace kwcp {

// The component vector (c1, c2, c3, alpha) in the record's colour space.
void ReadVector(const tKWCOLORPICK* cp, float out[4]);
// Sets the colour from a vector: clamped, hue wrapped once in HSL.
void SetVector(tKWCOLORPICK* cp, const float in[4]);
void SetHsl(tKWCOLORPICK* cp, const KWHSL& hsl);
void GetHsl(const tKWCOLORPICK* cp, KWHSL* out);
// The field point of a colour: (hue, 1 - lightness), hue -1 for a grey.
void FieldPoint(const KWDIBPIXEL& c, double* hue, double* y);
// The colour of a field point (x -1: grey).
void SetFieldColor(tKWCOLORPICK* cp, double x, double y);
int ValueToPixel(double v, int lo, int hi);
double PixelToValue(int p, int lo, int hi);
// A drawing colour: each channel clamped to [0, 1] and then truncated to a byte.
COLORREF ToColorRef(const KWDIBPIXEL& c);
// What the edit field of a value shows: round(v x 255), half away from zero.
unsigned EditNumber(float v);
// The mean blue, green and red of `count` 32-bit pixels (truncated).
void MeanBgr(const BYTE* pixels, uint64_t count, BYTE out[3]);
void GamutCheck(tKWCOLORPICK* cp);
void RefreshEdits(tKWCOLORPICK* cp);
void Layout(tKWCOLORPICK* cp, HDC dc);
bool CreateImages(tKWCOLORPICK* cp);
void FreeImages(tKWCOLORPICK* cp);
void Paint(tKWCOLORPICK* cp, HDC dc);
void RepaintNow(tKWCOLORPICK* cp);
void PostChanged(tKWCOLORPICK* cp);
void Notify(tKWCOLORPICK* cp, WORD code);

}  // namespace kwcp
