// GDI of the platform layer: device contexts, pens, brushes, fonts, bitmaps and DIBs,
// rectangle-list regions and clipping, raster operations, lines and shapes, text and the
// rectangle helpers. Everything draws into 32-bit surfaces (windows, the screen, bitmaps).
// Does not own windows: window DCs come from the window manager (GetDC, BeginPaint) through
// the surface contract. Load: the painting path of every window; fills and blits are hot.
#pragma once

#include "platform/types.h"

// ---- Records ------------------------------------------------------------------------------

#define LF_FACESIZE 32

// The face name sits inside the record, so it can be copied by plain assignment and holds at most
// 31 bytes plus the terminating zero. The size is 60 bytes (five 4-byte LONGs, eight BYTEs, 32
// characters), and NONCLIENTMETRICSA embeds five of these, so a changed field moves everything
// there too.
struct LOGFONTA {
    // GDI reads the sign: a positive height asks for the whole cell, internal leading included, a
    // negative one for the character height without it, and 0 for a default size.
    LONG lfHeight;
    LONG lfWidth;
    LONG lfEscapement;
    LONG lfOrientation;
    LONG lfWeight;
    BYTE lfItalic;
    BYTE lfUnderline;
    BYTE lfStrikeOut;
    BYTE lfCharSet;
    BYTE lfOutPrecision;
    BYTE lfClipPrecision;
    BYTE lfQuality;
    // Two values share this byte: the pitch in the low two bits and the family in the high four.
    // FIXED_PITCH | FF_MODERN gives 0x31, so mask before comparing either part.
    BYTE lfPitchAndFamily;
    CHAR lfFaceName[LF_FACESIZE];
};
using LPLOGFONTA = LOGFONTA*;

// In GDI's terms tmHeight is tmAscent + tmDescent. Internal leading is part of that height, while
// external leading is extra space between rows that the caller adds to the line step itself.
struct TEXTMETRICA {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
    LONG tmOverhang;
    LONG tmDigitizedAspectX;
    LONG tmDigitizedAspectY;
    BYTE tmFirstChar;
    BYTE tmLastChar;
    BYTE tmDefaultChar;
    BYTE tmBreakChar;
    BYTE tmItalic;
    BYTE tmUnderlined;
    BYTE tmStruckOut;
    // The low bits here use the TMPF_ flags and not the pitch values of LOGFONTA. Only the family
    // in the high four bits is read the same way in both records.
    BYTE tmPitchAndFamily;
    BYTE tmCharSet;
};
using LPTEXTMETRICA = TEXTMETRICA*;

struct LOGPEN {
    UINT lopnStyle;
    // The width is a POINT although a pen has a single width: GDI takes x and ignores y.
    POINT lopnWidth;
    COLORREF lopnColor;
};

struct LOGBRUSH {
    UINT lbStyle;
    COLORREF lbColor;
    // The meaning follows lbStyle: an HS_ value for BS_HATCHED, a bitmap handle for BS_PATTERN. It
    // is pointer-sized so that a handle fits without being cut.
    ULONG_PTR lbHatch;
};

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    // This is the distance between rows in bytes, not the width times the pixel size. With rows
    // padded to an even count, 17 pixels at 1 bit need 3 bytes and take 4; at 32 bits they take
    // 68.
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
};

// Blue comes first in memory, the reverse of COLORREF, whose lowest byte is red. Orange as
// COLORREF 0x000080FF is stored here as bytes 00 80 FF 00, which a little-endian read sees as
// 0x00FF8000, so copying one form over the other swaps red and blue.
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};

// The layout is the 40-byte header of the DIB format, so fields cannot be moved or widened. DIB
// rows are padded to 4 bytes, as ((width * bits + 31) / 32) * 4: 5 pixels at 24 bits are 120 bits,
// which gives 16 bytes a row.
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    // The sign carries the row order: positive means the first row in memory is the bottom one,
    // negative means it is the top one. Use the absolute value when computing sizes.
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    // In the DIB format 0 means the full table for depths up to 8 bits, so an 8-bit image with 0
    // here has 256 colours and not none.
    DWORD biClrUsed;
    DWORD biClrImportant;
};
using LPBITMAPINFOHEADER = BITMAPINFOHEADER*;

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    // Declared with one entry but used as a table that runs on past the struct. A 256-colour image
    // needs 40 + 256 * 4 = 1064 bytes, while sizeof(BITMAPINFO) is only 44, so allocate by count
    // and never copy such a table by assignment.
    RGBQUAD bmiColors[1];
};
using LPBITMAPINFO = BITMAPINFO*;

// BITMAP comes first, so the start of this record can be read as a plain BITMAP. Keep that order:
// GetObjectA callers choose between the two records by the size they pass.
struct DIBSECTION {
    BITMAP dsBm;
    BITMAPINFOHEADER dsBmih;
    DWORD dsBitfields[3];
    HANDLE dshSection;
    DWORD dsOffset;
};

// Red comes first here and blue first in RGBQUAD, so entries must be converted field by field
// between a palette and a DIB colour table.
struct PALETTEENTRY {
    BYTE peRed;
    BYTE peGreen;
    BYTE peBlue;
    BYTE peFlags;
};
struct LOGPALETTE {
    WORD palVersion;
    WORD palNumEntries;
    // The first of palNumEntries entries. A 256-entry palette takes 4 + 256 * 4 = 1028 bytes,
    // though sizeof(LOGPALETTE) is 8.
    PALETTEENTRY palPalEntry[1];
};

// ---- Constants ----------------------------------------------------------------------------

#define GetRValue(c) (static_cast<BYTE>((c)&0xff))
// Shifts the wanted byte down and cuts off the rest. For 0x00336699 red is 0x99, green 0x66 and
// blue 0x33.
#define GetGValue(c) (static_cast<BYTE>(((c) >> 8) & 0xff))
#define GetBValue(c) (static_cast<BYTE>(((c) >> 16) & 0xff))
// A real colour uses the low 24 bits, so the set top byte keeps this value apart from white
// (0x00FFFFFF). Test for it before splitting: GetRValue and the other two would each return 0xFF.
#define CLR_INVALID 0xFFFFFFFFu
#define GDI_ERROR 0xFFFFFFFFu
// The cast through LONG_PTR widens -1 to the full pointer size, so every bit of the handle is set.
// It is not null, and a null check alone does not catch it.
#define HGDI_ERROR (reinterpret_cast<HGDIOBJ>(static_cast<LONG_PTR>(-1)))

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5
#define HOLLOW_BRUSH NULL_BRUSH
#define WHITE_PEN 6
#define BLACK_PEN 7
#define NULL_PEN 8
// Index 9 has no name, so a table indexed by these values needs a hole between NULL_PEN and this
// one.
#define OEM_FIXED_FONT 10
#define ANSI_FIXED_FONT 11
#define ANSI_VAR_FONT 12
#define SYSTEM_FONT 13
#define DEVICE_DEFAULT_FONT 14
#define DEFAULT_PALETTE 15
#define SYSTEM_FIXED_FONT 16
#define DEFAULT_GUI_FONT 17
// This stock brush and DC_PEN have no fixed colour: they take the one set on the DC through
// SetDCBrushColor and SetDCPenColor, which spares creating an object for each colour.
#define DC_BRUSH 18
#define DC_PEN 19

// Object types (GetObjectType).
#define OBJ_PEN 1
#define OBJ_BRUSH 2
#define OBJ_DC 3
#define OBJ_PAL 5
#define OBJ_FONT 6
#define OBJ_BITMAP 7
#define OBJ_REGION 8
#define OBJ_MEMDC 10

// Pens and brushes.
#define PS_SOLID 0
#define PS_DASH 1
#define PS_DOT 2
#define PS_DASHDOT 3
#define PS_DASHDOTDOT 4
#define PS_NULL 5
#define PS_INSIDEFRAME 6
// Keeps the low four bits of a pen style, where PS_SOLID to PS_INSIDEFRAME lie. A style word of
// 0x00010002 masks to 2, PS_DOT.
#define PS_STYLE_MASK 0x0000000F
#define BS_SOLID 0
#define BS_NULL 1
#define BS_HOLLOW BS_NULL
#define BS_HATCHED 2
#define BS_PATTERN 3
#define HS_HORIZONTAL 0
#define HS_VERTICAL 1
#define HS_FDIAGONAL 2
#define HS_BDIAGONAL 3
#define HS_CROSS 4
#define HS_DIAGCROSS 5

// Background modes, text alignment, ExtTextOut options.
#define TRANSPARENT 1
#define OPAQUE 2
#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
// Contains the TA_RIGHT bit (6 = 4 + 2), so `align & TA_RIGHT` is also true for centred text. Mask
// with TA_CENTER and compare the result: 0 is left, 2 right, 6 centre.
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
// Contains the TA_BOTTOM bit (24 = 16 + 8), so mask with TA_BASELINE and compare, as for the
// horizontal values.
#define TA_BASELINE 24
#define ETO_OPAQUE 0x0002
#define ETO_CLIPPED 0x0004

// DrawText flags.
#define DT_TOP 0x00000000
// DT_TOP and DT_LEFT are 0 and cannot be tested as bits; they hold when the centre, right and
// bottom bits are absent.
#define DT_LEFT 0x00000000
#define DT_CENTER 0x00000001
#define DT_RIGHT 0x00000002
// DrawText's rules give this and DT_BOTTOM a meaning only together with DT_SINGLELINE.
#define DT_VCENTER 0x00000004
#define DT_BOTTOM 0x00000008
#define DT_WORDBREAK 0x00000010
#define DT_SINGLELINE 0x00000020
#define DT_EXPANDTABS 0x00000040
// DrawText's rules take the tab width from bits 8-15 when this is set, the same bits as DT_NOCLIP
// to DT_EDITCONTROL and beyond. A width of 4 is 4 << 8 = 0x0400, which is also DT_CALCRECT, so
// those flags cannot be combined with it.
#define DT_TABSTOP 0x00000080
#define DT_NOCLIP 0x00000100
#define DT_EXTERNALLEADING 0x00000200
#define DT_CALCRECT 0x00000400
#define DT_NOPREFIX 0x00000800
#define DT_INTERNAL 0x00001000
#define DT_EDITCONTROL 0x00002000
#define DT_PATH_ELLIPSIS 0x00004000
#define DT_END_ELLIPSIS 0x00008000
// Asks for the shortened text to be written back to the caller's buffer, although DrawTextA takes
// an LPCSTR. The type does not warn of it, so a string literal must not be passed with this flag.
#define DT_MODIFYSTRING 0x00010000
#define DT_WORD_ELLIPSIS 0x00040000
#define DT_HIDEPREFIX 0x00100000
#define DT_PREFIXONLY 0x00200000

// Fonts.
#define FW_DONTCARE 0
#define FW_THIN 100
#define FW_LIGHT 300
#define FW_NORMAL 400
#define FW_MEDIUM 500
#define FW_SEMIBOLD 600
#define FW_BOLD 700
#define FW_HEAVY 900
#define ANSI_CHARSET 0
// The default is 1, not 0: a zero-filled LOGFONTA asks for ANSI_CHARSET.
#define DEFAULT_CHARSET 1
#define SYMBOL_CHARSET 2
#define OEM_CHARSET 255
#define OUT_DEFAULT_PRECIS 0
#define OUT_TT_PRECIS 4
#define OUT_TT_ONLY_PRECIS 7
#define CLIP_DEFAULT_PRECIS 0
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define NONANTIALIASED_QUALITY 3
#define ANTIALIASED_QUALITY 4
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define FF_DONTCARE 0x00
#define FF_ROMAN 0x10
#define FF_SWISS 0x20
#define FF_MODERN 0x30
// Reads opposite to its name: GDI sets this bit for a variable-pitch font and leaves it clear for
// a fixed-pitch one. Do not compare it with FIXED_PITCH, which has the same value.
#define TMPF_FIXED_PITCH 0x01
#define TMPF_VECTOR 0x02
#define TMPF_TRUETYPE 0x04

// Binary raster operations (SetROP2).
#define R2_BLACK 1
// Each code less one is a four-bit truth table with the pen as 1100 and the destination as 1010.
// R2_XORPEN is 7, and 6 = 0110 is their exclusive or; R2_COPYPEN is 13, and 12 = 1100 is the pen
// itself.
#define R2_NOTMERGEPEN 2
#define R2_MASKNOTPEN 3
#define R2_NOTCOPYPEN 4
#define R2_MASKPENNOT 5
#define R2_NOT 6
#define R2_XORPEN 7
#define R2_NOTMASKPEN 8
#define R2_MASKPEN 9
#define R2_NOTXORPEN 10
#define R2_NOP 11
#define R2_MERGENOTPEN 12
#define R2_COPYPEN 13
#define R2_MERGEPENNOT 14
#define R2_MERGEPEN 15
#define R2_WHITE 16

// Ternary raster operations (BitBlt, PatBlt, StretchBlt): bits 16-23 are the truth table
// over pattern (0xF0), source (0xCC) and destination (0xAA).
#define SRCCOPY 0x00CC0020u
// The table byte comes from applying the operation to the three constants: 0xCC | 0xAA = 0xEE
// here, 0xCC & 0xAA = 0x88 for SRCAND, 0xCC ^ 0xAA = 0x66 for SRCINVERT. For one pixel bit, look
// up bit 4 * pattern + 2 * source + destination of that byte.
#define SRCPAINT 0x00EE0086u
#define SRCAND 0x008800C6u
#define SRCINVERT 0x00660046u
#define SRCERASE 0x00440328u
#define NOTSRCCOPY 0x00330008u
#define NOTSRCERASE 0x001100A6u
#define MERGECOPY 0x00C000CAu
#define MERGEPAINT 0x00BB0226u
// The result ignores the source when ((t >> 2) ^ t) & 0x33 is 0 for table byte t. 0xF0 gives 0x3C
// ^ 0xF0 = 0xCC, masked to 0, so no source is needed; PATPAINT's 0xFB leaves 0x01 and does need
// one.
#define PATCOPY 0x00F00021u
#define PATPAINT 0x00FB0A09u
#define PATINVERT 0x005A0049u
#define DSTINVERT 0x00550009u
#define BLACKNESS 0x00000042u
#define WHITENESS 0x00FF0062u

// Stretch modes.
#define BLACKONWHITE 1
#define WHITEONBLACK 2
#define COLORONCOLOR 3
#define HALFTONE 4
// The aliases tell how rows and columns lost in shrinking are treated: combined by AND (dark
// pixels survive), combined by OR (light pixels survive), or dropped. HALFTONE averages them
// instead.
#define STRETCH_ANDSCANS BLACKONWHITE
#define STRETCH_ORSCANS WHITEONBLACK
#define STRETCH_DELETESCANS COLORONCOLOR
#define STRETCH_HALFTONE HALFTONE

// Bitmaps and DIBs.
#define BI_RGB 0
#define BI_BITFIELDS 3
#define DIB_RGB_COLORS 0
// With this usage a DIB's colour table holds 16-bit palette indexes instead of RGBQUADs, so its
// size and the place where the pixels start after it change too.
#define DIB_PAL_COLORS 1
#define CBM_INIT 0x04

// Regions.
#define ERROR 0
// Region calls answer with these codes. An empty result is a success with value 1, so testing for
// non-zero tells only that the call worked, not that area is left.
#define NULLREGION 1
#define SIMPLEREGION 2
#define COMPLEXREGION 3
#define RGN_ERROR ERROR
#define RGN_AND 1
#define RGN_OR 2
#define RGN_XOR 3
// The only combine mode whose result depends on the order of two operands: it keeps what is in the
// first region and not in the second. RGN_COPY takes the first and ignores the second.
#define RGN_DIFF 4
#define RGN_COPY 5

// Mapping modes (only MM_TEXT is supported).
#define MM_TEXT 1

// GetDeviceCaps.
#define DRIVERVERSION 0
#define TECHNOLOGY 2
#define HORZSIZE 4
#define VERTSIZE 6
#define HORZRES 8
#define VERTRES 10
#define BITSPIXEL 12
#define PLANES 14
#define NUMBRUSHES 16
#define NUMPENS 18
#define NUMFONTS 22
#define NUMCOLORS 24
#define RASTERCAPS 38
#define ASPECTX 40
#define ASPECTY 42
#define ASPECTXY 44
#define LOGPIXELSX 88
#define LOGPIXELSY 90
#define SIZEPALETTE 104
#define NUMRESERVED 106
#define COLORRES 108
#define VREFRESH 116
// A GetDeviceCaps answer for TECHNOLOGY, not a DrawText flag, in spite of the prefix; it has the
// same value as DT_CENTER. The RC_ values below are bits of the RASTERCAPS answer.
#define DT_RASDISPLAY 1
#define RC_BITBLT 0x0001
#define RC_BITMAP64 0x0008
#define RC_DI_BITMAP 0x0080
#define RC_PALETTE 0x0100
#define RC_DIBTODEV 0x0200
#define RC_STRETCHBLT 0x0800
#define RC_STRETCHDIB 0x2000

// System colours.
#define COLOR_SCROLLBAR 0
#define COLOR_BACKGROUND 1
#define COLOR_DESKTOP COLOR_BACKGROUND
#define COLOR_ACTIVECAPTION 2
#define COLOR_INACTIVECAPTION 3
#define COLOR_MENU 4
#define COLOR_WINDOW 5
#define COLOR_WINDOWFRAME 6
#define COLOR_MENUTEXT 7
#define COLOR_WINDOWTEXT 8
#define COLOR_CAPTIONTEXT 9
#define COLOR_ACTIVEBORDER 10
#define COLOR_INACTIVEBORDER 11
#define COLOR_APPWORKSPACE 12
#define COLOR_HIGHLIGHT 13
#define COLOR_HIGHLIGHTTEXT 14
#define COLOR_BTNFACE 15
#define COLOR_3DFACE COLOR_BTNFACE
#define COLOR_BTNSHADOW 16
#define COLOR_3DSHADOW COLOR_BTNSHADOW
#define COLOR_GRAYTEXT 17
#define COLOR_BTNTEXT 18
#define COLOR_INACTIVECAPTIONTEXT 19
#define COLOR_BTNHIGHLIGHT 20
#define COLOR_BTNHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHIGHLIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DHILIGHT COLOR_BTNHIGHLIGHT
#define COLOR_3DDKSHADOW 21
#define COLOR_3DLIGHT 22
#define COLOR_INFOTEXT 23
#define COLOR_INFOBK 24
// Index 25 has no name here, so a table of the colours needs 31 slots (0 to 30) and an answer for
// the hole.
#define COLOR_HOTLIGHT 26
#define COLOR_GRADIENTACTIVECAPTION 27
#define COLOR_GRADIENTINACTIVECAPTION 28
#define COLOR_MENUHILIGHT 29
#define COLOR_MENUBAR 30

// System metrics.
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CXVSCROLL 2
#define SM_CYHSCROLL 3
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXDLGFRAME 7
#define SM_CXFIXEDFRAME SM_CXDLGFRAME
#define SM_CYDLGFRAME 8
#define SM_CYFIXEDFRAME SM_CYDLGFRAME
#define SM_CYVTHUMB 9
#define SM_CXHTHUMB 10
#define SM_CXICON 11
#define SM_CYICON 12
#define SM_CXCURSOR 13
#define SM_CYCURSOR 14
#define SM_CYMENU 15
#define SM_CXFULLSCREEN 16
#define SM_CYFULLSCREEN 17
#define SM_MOUSEPRESENT 19
#define SM_CYVSCROLL 20
#define SM_CXHSCROLL 21
#define SM_SWAPBUTTON 23
#define SM_CXMIN 28
#define SM_CYMIN 29
#define SM_CXSIZE 30
#define SM_CYSIZE 31
#define SM_CXFRAME 32
#define SM_CXSIZEFRAME SM_CXFRAME
#define SM_CYFRAME 33
#define SM_CYSIZEFRAME SM_CYFRAME
#define SM_CXMINTRACK 34
#define SM_CYMINTRACK 35
#define SM_CXDOUBLECLK 36
#define SM_CYDOUBLECLK 37
#define SM_CXICONSPACING 38
#define SM_CYICONSPACING 39
#define SM_CMOUSEBUTTONS 43
#define SM_CXEDGE 45
#define SM_CYEDGE 46
#define SM_CXSMICON 49
#define SM_CYSMICON 50
#define SM_CYSMCAPTION 51
#define SM_CXSMSIZE 52
#define SM_CYSMSIZE 53
#define SM_CXMENUSIZE 54
#define SM_CYMENUSIZE 55
#define SM_CXMAXTRACK 59
#define SM_CYMAXTRACK 60
#define SM_CXMAXIMIZED 61
#define SM_CYMAXIMIZED 62
#define SM_CXDRAG 68
#define SM_CYDRAG 69
#define SM_CXMENUCHECK 71
#define SM_CYMENUCHECK 72
#define SM_MOUSEWHEELPRESENT 75
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
#define SM_CXFOCUSBORDER 83
#define SM_CYFOCUSBORDER 84

// DrawEdge.
#define BDR_RAISEDOUTER 0x0001
#define BDR_SUNKENOUTER 0x0002
#define BDR_RAISEDINNER 0x0004
#define BDR_SUNKENINNER 0x0008
#define BDR_OUTER 0x0003
#define BDR_INNER 0x000C
// An edge is one outer bit (mask 0x0003) and one inner bit (mask 0x000C). Raised is 0x0001 |
// 0x0004 = 0x0005, sunken 0x000A, etched 0x0006 and bump 0x0009, so the two rings can be drawn
// separately.
#define EDGE_RAISED (BDR_RAISEDOUTER | BDR_RAISEDINNER)
#define EDGE_SUNKEN (BDR_SUNKENOUTER | BDR_SUNKENINNER)
#define EDGE_ETCHED (BDR_SUNKENOUTER | BDR_RAISEDINNER)
#define EDGE_BUMP (BDR_RAISEDOUTER | BDR_SUNKENINNER)
#define BF_LEFT 0x0001
#define BF_TOP 0x0002
#define BF_RIGHT 0x0004
#define BF_BOTTOM 0x0008
#define BF_TOPLEFT (BF_TOP | BF_LEFT)
#define BF_TOPRIGHT (BF_TOP | BF_RIGHT)
#define BF_BOTTOMLEFT (BF_BOTTOM | BF_LEFT)
#define BF_BOTTOMRIGHT (BF_BOTTOM | BF_RIGHT)
#define BF_RECT (BF_LEFT | BF_TOP | BF_RIGHT | BF_BOTTOM)
#define BF_MIDDLE 0x0800
#define BF_SOFT 0x1000
// Asks for the rectangle to be shrunk to the area inside the edge, which is why DrawEdge takes a
// writable LPRECT.
#define BF_ADJUST 0x2000
#define BF_FLAT 0x4000
#define BF_MONO 0x8000

// DrawFrameControl.
#define DFC_CAPTION 1
#define DFC_MENU 2
#define DFC_SCROLL 3
#define DFC_BUTTON 4
// The low values mean something only together with the DFC_ type: 0x0001 is the minimise button, a
// check mark, a down arrow or a radio image. Switch on the type first.
#define DFCS_CAPTIONCLOSE 0x0000
#define DFCS_CAPTIONMIN 0x0001
#define DFCS_CAPTIONMAX 0x0002
#define DFCS_CAPTIONRESTORE 0x0003
#define DFCS_CAPTIONHELP 0x0004
#define DFCS_MENUARROW 0x0000
#define DFCS_MENUCHECK 0x0001
#define DFCS_MENUBULLET 0x0002
#define DFCS_SCROLLUP 0x0000
#define DFCS_SCROLLDOWN 0x0001
#define DFCS_SCROLLLEFT 0x0002
#define DFCS_SCROLLRIGHT 0x0003
#define DFCS_SCROLLCOMBOBOX 0x0005
#define DFCS_SCROLLSIZEGRIP 0x0008
#define DFCS_BUTTONCHECK 0x0000
#define DFCS_BUTTONRADIOIMAGE 0x0001
#define DFCS_BUTTONRADIOMASK 0x0002
#define DFCS_BUTTONRADIO 0x0004
#define DFCS_BUTTON3STATE 0x0008
#define DFCS_BUTTONPUSH 0x0010
// From here up the bits are modifiers outside the low byte that names the shape. A pressed push
// button is DFCS_BUTTONPUSH | DFCS_PUSHED = 0x0210.
#define DFCS_INACTIVE 0x0100
#define DFCS_PUSHED 0x0200
#define DFCS_CHECKED 0x0400
#define DFCS_TRANSPARENT 0x0800
#define DFCS_HOT 0x1000
#define DFCS_ADJUSTRECT 0x2000
#define DFCS_FLAT 0x4000
#define DFCS_MONO 0x8000

extern "C" {

// ---- Rectangles ---------------------------------------------------------------------------
PLATFORM_API BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
PLATFORM_API BOOL SetRectEmpty(LPRECT rect);
PLATFORM_API BOOL CopyRect(LPRECT dst, const RECT* src);
// Moves every side outwards, so the width grows by twice dx: 10..20 with dx 2 becomes 8..22.
// Negative values shrink.
PLATFORM_API BOOL InflateRect(LPRECT rect, int dx, int dy);
PLATFORM_API BOOL OffsetRect(LPRECT rect, int dx, int dy);
PLATFORM_API BOOL IntersectRect(LPRECT dst, const RECT* a, const RECT* b);
PLATFORM_API BOOL UnionRect(LPRECT dst, const RECT* a, const RECT* b);
// The result must be one rectangle, so Win32 cuts only when `b` covers `a` completely in one
// direction; otherwise `a` comes back whole.
PLATFORM_API BOOL SubtractRect(LPRECT dst, const RECT* a, const RECT* b);
PLATFORM_API BOOL EqualRect(const RECT* a, const RECT* b);
PLATFORM_API BOOL IsRectEmpty(const RECT* rect);
// Rectangles are half-open: left and top are inside, right and bottom are not. With 10..20 the
// point 19 is in and 20 is out, so adjoining rectangles share no pixel.
PLATFORM_API BOOL PtInRect(const RECT* rect, POINT pt);

// ---- Device contexts ----------------------------------------------------------------------
PLATFORM_API HDC CreateCompatibleDC(HDC dc);
PLATFORM_API BOOL DeleteDC(HDC dc);
PLATFORM_API int SaveDC(HDC dc);
// A positive value is a level returned by SaveDC, a negative one counts back from the newest, so
// -1 undoes the last save. Restoring an older level also discards those saved after it.
PLATFORM_API BOOL RestoreDC(HDC dc, int savedDc);
PLATFORM_API HWND WindowFromDC(HDC dc);
PLATFORM_API int GetDeviceCaps(HDC dc, int index);

// Returns the object it replaces. Keep that and select it back before deleting your own object,
// since an object must not be deleted while a DC uses it.
PLATFORM_API HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
PLATFORM_API BOOL DeleteObject(HGDIOBJ object);
PLATFORM_API HGDIOBJ GetStockObject(int index);
// The record written depends on the object's type (LOGFONTA, LOGPEN, LOGBRUSH, BITMAP or
// DIBSECTION), and `size` is the room at `out` in bytes.
PLATFORM_API int GetObjectA(HGDIOBJ object, int size, LPVOID out);
PLATFORM_API DWORD GetObjectType(HGDIOBJ object);
PLATFORM_API HGDIOBJ GetCurrentObject(HDC dc, UINT type);

// Like the other attribute setters here, it returns the previous value, so a painter can put the
// DC back as it found it.
PLATFORM_API COLORREF SetTextColor(HDC dc, COLORREF color);
PLATFORM_API COLORREF GetTextColor(HDC dc);
PLATFORM_API COLORREF SetBkColor(HDC dc, COLORREF color);
PLATFORM_API COLORREF GetBkColor(HDC dc);
PLATFORM_API int SetBkMode(HDC dc, int mode);
PLATFORM_API int GetBkMode(HDC dc);
PLATFORM_API UINT SetTextAlign(HDC dc, UINT align);
PLATFORM_API UINT GetTextAlign(HDC dc);
PLATFORM_API int SetROP2(HDC dc, int rop2);
PLATFORM_API int GetROP2(HDC dc);
PLATFORM_API int SetStretchBltMode(HDC dc, int mode);
PLATFORM_API int GetStretchBltMode(HDC dc);
PLATFORM_API int SetMapMode(HDC dc, int mode);
PLATFORM_API int GetMapMode(HDC dc);
PLATFORM_API BOOL SetBrushOrgEx(HDC dc, int x, int y, LPPOINT old);
PLATFORM_API BOOL GetBrushOrgEx(HDC dc, LPPOINT out);
PLATFORM_API COLORREF SetDCBrushColor(HDC dc, COLORREF color);
PLATFORM_API COLORREF SetDCPenColor(HDC dc, COLORREF color);

// Coordinates (MM_TEXT): device = logical - window origin + viewport origin.
PLATFORM_API BOOL SetViewportOrgEx(HDC dc, int x, int y, LPPOINT old);
PLATFORM_API BOOL GetViewportOrgEx(HDC dc, LPPOINT out);
PLATFORM_API BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, LPPOINT old);
PLATFORM_API BOOL SetWindowOrgEx(HDC dc, int x, int y, LPPOINT old);
PLATFORM_API BOOL GetWindowOrgEx(HDC dc, LPPOINT out);
PLATFORM_API BOOL OffsetWindowOrgEx(HDC dc, int dx, int dy, LPPOINT old);
// With a window origin of 20 and a viewport origin of 100, logical 50 becomes 50 - 20 + 100 = 130.
// DPtoLP reverses it: 130 - 100 + 20 = 50. Both rewrite the caller's array in place.
PLATFORM_API BOOL LPtoDP(HDC dc, LPPOINT points, int count);
PLATFORM_API BOOL DPtoLP(HDC dc, LPPOINT points, int count);

// ---- Pens, brushes, palettes, system colours ----------------------------------------------
PLATFORM_API HPEN CreatePen(int style, int width, COLORREF color);
PLATFORM_API HPEN CreatePenIndirect(const LOGPEN* pen);
PLATFORM_API HBRUSH CreateSolidBrush(COLORREF color);
PLATFORM_API HBRUSH CreateHatchBrush(int hatch, COLORREF color);
PLATFORM_API HBRUSH CreatePatternBrush(HBITMAP bitmap);
PLATFORM_API HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
PLATFORM_API DWORD GetSysColor(int index);
// The brush belongs to the system and is shared, so callers do not delete it, unlike those from
// the Create functions.
PLATFORM_API HBRUSH GetSysColorBrush(int index);
PLATFORM_API int GetSystemMetrics(int index);
// System parameters (USER's SystemParametersInfoA, declared here for its font records): the
// work area (the whole screen: no task bar here), the non-client metrics with their fonts and
// the icon title font, the keyboard's repeat delay (0-3) and speed (0-31), which the set actions
// change for the program (tests set them). Other actions answer FALSE.
#define SPI_GETKEYBOARDSPEED 0x000A
#define SPI_SETKEYBOARDSPEED 0x000B
#define SPI_GETKEYBOARDDELAY 0x0016
#define SPI_SETKEYBOARDDELAY 0x0017
#define SPI_GETICONTITLELOGFONT 0x001F
#define SPI_GETNONCLIENTMETRICS 0x0029
#define SPI_GETWORKAREA 0x0030
#define SPI_GETWHEELSCROLLLINES 0x0068
#define SPI_SETWHEELSCROLLLINES 0x0069
// A marker for "scroll a page" and not a number of lines; test for it before multiplying by the
// wheel steps.
#define WHEEL_PAGESCROLL 0xFFFFFFFFu
struct NONCLIENTMETRICSA {
    // The caller sets this to the record's size before asking, as is usual for Win32 records that
    // can grow. Here it is 340 bytes: 4 + 20 + 60 + 8 + 60 + 8 + 3 * 60.
    UINT cbSize;
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTA lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTA lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTA lfMenuFont;
    LOGFONTA lfStatusFont;
    LOGFONTA lfMessageFont;
};
PLATFORM_API BOOL SystemParametersInfoA(UINT action, UINT param, void* data, UINT winIni);
// 32-bit surfaces show every colour: the colour itself (CLR_INVALID for a bad DC).
PLATFORM_API COLORREF GetNearestColor(HDC dc, COLORREF color);
// The character set of the DC's font (texts are UTF-8 whatever it says).
PLATFORM_API int GetTextCharset(HDC dc);
PLATFORM_API HPALETTE CreatePalette(const LOGPALETTE* palette);
PLATFORM_API HPALETTE CreateHalftonePalette(HDC dc);
PLATFORM_API HPALETTE SelectPalette(HDC dc, HPALETTE palette, BOOL forceBackground);
PLATFORM_API UINT RealizePalette(HDC dc);

// ---- Bitmaps and DIBs ---------------------------------------------------------------------
PLATFORM_API HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
// The same from a description whose rows are bmWidthBytes apart (even, and long enough for a
// row of bmWidth pixels); 1 and 32 bits a pixel.
PLATFORM_API HBITMAP CreateBitmapIndirect(const BITMAP* bitmap);
PLATFORM_API HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
// `bits` receives the address of the pixels themselves, so drawing through it changes the bitmap
// at once. With a null section that memory belongs to the bitmap and ends with DeleteObject.
PLATFORM_API HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                      DWORD offset);
// The pixels in `bits` are used only when `init` has CBM_INIT; the depth and colour table of those
// pixels come from `info`, not from `header`.
PLATFORM_API HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits,
                                    const BITMAPINFO* info, UINT usage);
// `info` is not const because it is also an output. In GDI a null `bits` asks for the description
// alone, so callers can size the buffer first and then call again for the rows.
PLATFORM_API int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, LPBITMAPINFO info, UINT usage);
PLATFORM_API int SetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info,
                           UINT usage);
PLATFORM_API int SetDIBitsToDevice(HDC dc, int xDest, int yDest, DWORD width, DWORD height, int xSrc, int ySrc,
                                   UINT startScan, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage);
PLATFORM_API int StretchDIBits(HDC dc, int xDest, int yDest, int destWidth, int destHeight, int xSrc, int ySrc,
                               int srcWidth, int srcHeight, const void* bits, const BITMAPINFO* info, UINT usage,
                               DWORD rop);

// ---- Raster operations --------------------------------------------------------------------
PLATFORM_API BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop);
PLATFORM_API BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int srcWidth,
                             int srcHeight, DWORD rop);
// There is no source DC, so only operations whose table ignores the source make sense, such as
// PATCOPY, PATINVERT, DSTINVERT, BLACKNESS and WHITENESS.
PLATFORM_API BOOL PatBlt(HDC dc, int x, int y, int width, int height, DWORD rop);
PLATFORM_API COLORREF GetPixel(HDC dc, int x, int y);
PLATFORM_API COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
// Icons and cursors (DI_NORMAL: the picture with its transparency; width or height 0: its own).
#define DI_MASK 0x0001u
#define DI_IMAGE 0x0002u
#define DI_NORMAL 0x0003u
PLATFORM_API BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH background,
                             UINT flags);
// The size recorded with a bitmap (no effect on drawing); the previous one goes to `old`.
PLATFORM_API BOOL SetBitmapDimensionEx(HBITMAP bitmap, int width, int height, SIZE* old);
PLATFORM_API BOOL GetBitmapDimensionEx(HBITMAP bitmap, SIZE* size);

// ---- Filled shapes and frames -------------------------------------------------------------
PLATFORM_API int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
PLATFORM_API int FrameRect(HDC dc, const RECT* rect, HBRUSH brush);
PLATFORM_API BOOL InvertRect(HDC dc, const RECT* rect);
// Drawn by exclusive or, so a second call with the same rectangle removes it. Calls must therefore
// be paired, with an unchanged rectangle.
PLATFORM_API BOOL DrawFocusRect(HDC dc, const RECT* rect);
PLATFORM_API BOOL DrawEdge(HDC dc, LPRECT rect, UINT edge, UINT flags);
PLATFORM_API BOOL DrawFrameControl(HDC dc, LPRECT rect, UINT type, UINT state);

// ---- Lines and shapes ---------------------------------------------------------------------
PLATFORM_API BOOL MoveToEx(HDC dc, int x, int y, LPPOINT old);
PLATFORM_API BOOL GetCurrentPositionEx(HDC dc, LPPOINT out);
PLATFORM_API BOOL LineTo(HDC dc, int x, int y);
PLATFORM_API BOOL Polyline(HDC dc, const POINT* points, int count);
// `counts` has one entry for each polyline, and `points` holds them one after another. Counts of 3
// and 2 use points 0-2 and 3-4, so `points` must hold the sum of the counts.
PLATFORM_API BOOL PolyPolyline(HDC dc, const POINT* points, const DWORD* counts, DWORD polylines);
// Cubic Bezier curves: PolyBezier takes 1 + 3n points (start, then two control points and an
// end per curve), PolyBezierTo 3n from the current position, which moves to the last end. Each
// curve is flattened into a polyline of our own (its end pixel left out, as LineTo does).
PLATFORM_API BOOL PolyBezier(HDC dc, const POINT* points, DWORD count);
// Two curves take 6 points here but 7 in PolyBezier, which also needs the start.
PLATFORM_API BOOL PolyBezierTo(HDC dc, const POINT* points, DWORD count);
PLATFORM_API BOOL Polygon(HDC dc, const POINT* points, int count);
PLATFORM_API BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
PLATFORM_API BOOL RoundRect(HDC dc, int left, int top, int right, int bottom, int width, int height);
PLATFORM_API BOOL Ellipse(HDC dc, int left, int top, int right, int bottom);
// Arcs of the ellipse in the box, counter-clockwise from the radial through the start point
// to the radial through the end point (whole ellipse when they coincide).
PLATFORM_API BOOL Arc(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
PLATFORM_API BOOL Pie(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);
PLATFORM_API BOOL Chord(HDC dc, int left, int top, int right, int bottom, int xStart, int yStart, int xEnd, int yEnd);

// ---- Regions and clipping -----------------------------------------------------------------
PLATFORM_API HRGN CreateRectRgn(int left, int top, int right, int bottom);
PLATFORM_API HRGN CreateRectRgnIndirect(const RECT* rect);
// The ellipse inscribed in the box, as one rectangle per pixel row.
PLATFORM_API HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
PLATFORM_API BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom);
// `dst` must be an existing region, whose contents are replaced; it may be the same as `a` or `b`.
// Create one with CreateRectRgn(0, 0, 0, 0) to receive a result.
PLATFORM_API int CombineRgn(HRGN dst, HRGN a, HRGN b, int mode);
PLATFORM_API int OffsetRgn(HRGN region, int dx, int dy);
PLATFORM_API int GetRgnBox(HRGN region, LPRECT box);
PLATFORM_API BOOL PtInRegion(HRGN region, int x, int y);
PLATFORM_API BOOL RectInRegion(HRGN region, const RECT* rect);
PLATFORM_API BOOL EqualRgn(HRGN a, HRGN b);
PLATFORM_API BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush);
PLATFORM_API BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height);
// GDI copies the region into the DC, so the caller still owns and deletes it. A null region
// removes the clip.
PLATFORM_API int SelectClipRgn(HDC dc, HRGN region);
PLATFORM_API int ExtSelectClipRgn(HDC dc, HRGN region, int mode);
PLATFORM_API int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
PLATFORM_API int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
PLATFORM_API int GetClipBox(HDC dc, LPRECT box);
// Does not answer with a region code like its neighbours: GDI gives 1 when a clip was copied into
// `region`, 0 when the DC has none and -1 on failure.
PLATFORM_API int GetClipRgn(HDC dc, HRGN region);
PLATFORM_API BOOL PtVisible(HDC dc, int x, int y);
PLATFORM_API BOOL RectVisible(HDC dc, const RECT* rect);

// ---- Fonts and text -----------------------------------------------------------------------
PLATFORM_API HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                               DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                               DWORD quality, DWORD pitchAndFamily, LPCSTR face);
PLATFORM_API HFONT CreateFontIndirectA(const LOGFONTA* font);
PLATFORM_API BOOL GetTextMetricsA(HDC dc, LPTEXTMETRICA metrics);
PLATFORM_API int GetTextFaceA(HDC dc, int size, LPSTR face);
PLATFORM_API BOOL GetTextExtentPoint32A(HDC dc, LPCSTR text, int length, LPSIZE size);
// `length` counts bytes, and with UTF-8 text one character may take several. `dx`, when given,
// needs room for `length` entries, each the extent from the start of the text, while `fit` gets
// how much stays within `maxExtent`.
PLATFORM_API BOOL GetTextExtentExPointA(HDC dc, LPCSTR text, int length, int maxExtent, INT* fit, INT* dx, LPSIZE size);
PLATFORM_API BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length);
// Here `dx` is the advance from one character to the next, not the running extent that
// GetTextExtentExPointA fills in, so turn those into differences before passing them on: extents
// 7, 15, 20 become 7, 8, 5.
PLATFORM_API BOOL ExtTextOutA(HDC dc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT length,
                              const INT* dx);
// A length of -1 means the text ends at its zero. `rect` is writable because DT_CALCRECT stores
// the measured size in it instead of drawing.
PLATFORM_API int DrawTextA(HDC dc, LPCSTR text, int length, LPRECT rect, UINT format);
// Disabled-looking text: what 'output' draws (or, without it, the text in 'data') at (0, 0) of a
// scratch picture of width x height (0: the text's extent) shows at (x, y) as every other
// pixel of its ink in the brush's colour (a null brush: the window text colour).
typedef BOOL (*GRAYSTRINGPROC)(HDC dc, LPARAM data, int length);
PLATFORM_API BOOL GrayStringA(HDC dc, HBRUSH brush, GRAYSTRINGPROC output, LPARAM data, int length, int x, int y,
                              int width, int height);

}  // extern "C"
