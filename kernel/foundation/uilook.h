// The shared look of the user interface: the UI colour table by index, cached brushes, pens,
// fonts and cursors by id, RGB <-> hue/saturation/lightness, and bitmap helpers (recoloured
// resource bitmaps, transparency masks, marker flags). Every object handed out belongs to the
// kernel: callers use it and never delete it. UI-thread use; the caches take no locks.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/gdi.h"
#include "platform/window.h"

struct tKWLANG;
using HKWLANG = tKWLANG*;

// Colours: 0-24 system colours, 100-158 the UI colour table (entries tagged 0x04 in the top
// byte are system colours, 0x05 adjusted system colours); a negative index reads the defaults.
KWAPI COLORREF KwGetUIColorAbsolute(int index);
KWAPI COLORREF KwGetUIColor(int index);
KWAPI BOOL KwSetUIColor(int index, COLORREF color);
KWAPI COLORREF KwAdjustSysColor(int sysColorIndex);
KWAPI void KwLightenColor(COLORREF* color);
KWAPI DWORD KwRGBtoHSL(COLORREF color);  // hue bits 0-7, saturation 8-15, lightness 16-23 (0-240)
KWAPI COLORREF KwHSLtoRGB(DWORD hsl);
// 1: the current table from the defaults; 0: every cached brush and pen deleted.
KWAPI BOOL KwUIColors_Reset(int flag);

// Brushes (0-24, 100-158, 10000 the kernel's pattern bitmap, 10001-10016 fixed patterns) and
// pens (same colour indices; style 0 solid, 1 dotted, 2 solid lightened). Fallbacks are the
// stock black brush and pen.
KWAPI HBRUSH KwGetUIBrush(int index);
KWAPI HPEN KwGetUIPenWithStyle(int index, int style);
KWAPI HPEN KwGetUIPen(int index);

// Fonts by id (stock 10-17 except 15; cached 100, 102, 104, 110, 112, 120, 129, 130, 134,
// 140-146), sizes of "0".
KWAPI HFONT KwGetUIFont(int id);
KWAPI int KwGetUIFontMetrics(int stockFont, char* face, int faceSize, int* pointSize);
KWAPI int KwGetUIFontCharset();
KWAPI BOOL KwGetFontSize(HFONT font, SIZE* out);
KWAPI const SIZE* KwGetUIFontSize(int id);
KWAPI BOOL KwGetTextExtent(HFONT font, const char* text, int length, SIZE* out);
KWAPI void KwUIFonts_Free();

// Cursors by id: 32512 and up system, 100-149 the program's, below 56 the kernel's.
KWAPI HCURSOR KwGetUICursor(int id);
KWAPI void KwFreeUICursors();

// Bitmaps.
KWAPI BOOL KwBitmapColorTranslate(HDC dc, const BITMAP* bitmap, COLORREF color);
KWAPI HBITMAP KwLoadUIBitmapEx(HKWLANG lang, LPCSTR name, COLORREF black, COLORREF lightGrey, COLORREF darkGrey,
                               COLORREF white, COLORREF yellow, COLORREF green);
KWAPI HBITMAP KwCreateBitmapMask(HDC dc, HBITMAP bitmap, COLORREF transparent);
KWAPI int KwMarker_Create(HDC dc, const RECT* rect, int kind, COLORREF color, COLORREF light, COLORREF dark);
