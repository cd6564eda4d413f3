// The kernel's static control ("KwKrn_Static_Class"): a bitmap, a packed DIB (the control's own
// checked copy, drawn scaled by its placement rules) or its window text with a link look, in an
// optional frame; disabled pictures show every other pixel. Window form only. UI thread only.
#pragma once

#include "kernel/controls/kwcontrols.h"

constexpr DWORD KWSS_LINK = 0x0010;
constexpr DWORD KWSS_ZOOMDIB = 0x0020;
constexpr DWORD KWSS_HITTEST = 0x0040;
constexpr DWORD KWSS_SINGLELINE = 0x0F00;
constexpr DWORD KWSS_ELLIPSIS = 0x1000;
constexpr DWORD KWSS_NOTRANSLATE = 0x2000;
constexpr DWORD KWSS_SHRINK = 0x4000;
constexpr DWORD KWSS_FIT = 0x8000;

#ifndef PC_RESERVED
#define PC_RESERVED 0x01
#endif

KWAPI BOOL StaticInitialize(HMODULE module, LPCSTR className);
KWAPI BOOL StaticTerminate(HMODULE module, LPCSTR className);

// Where a DIB of w x h lands in a client area of W x H under the style's placement rules.
RECT KwStatic_DibPlacement(DWORD style, int W, int H, int w, int h);
// The bytes a packed DIB needs (header, colour table, pixels) after checking its header, or 0
// when the header is not one the control draws; `colors` receives the colour-table entries.
size_t KwStatic_PackedDibSize(const BITMAPINFOHEADER* header, int* colors);
