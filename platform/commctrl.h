// The common controls: the WM_NOTIFY record and codes every common control shares, the common
// styles, and the image list, tooltip, toolbar, tab, progress and animation controls.
// List and tree views live in commctrl_views.h; property sheets and common dialogs elsewhere.
// Load: the UI thread; a few messages per mouse move or key press, redraws on change only.
#pragma once

#include "platform/controls.h"
#include "platform/gdi.h"
#include "platform/registry.h"
#include "platform/window.h"

// ---- Notification record shared by every common control ------------------------------------
struct NMHDR {
    // The sending control's window. WM_NOTIFY carries a pointer to this record in its lParam, and
    // the receiver reads these three fields before it knows which larger record it has been given.
    HWND hwndFrom;
    UINT_PTR idFrom;
    // Unsigned, so compare it with the codes below as they are and not with negative ints.
    UINT code;
};
using LPNMHDR = NMHDR*;

// Generic notification codes (negative ranges per control family, as unsigned).
#define NM_FIRST (0u - 0u)
// Unsigned subtraction wraps, so this is 0xFFFFFFFF, the bit pattern of -1. Codes count downward
// from their family's first code.
#define NM_OUTOFMEMORY (NM_FIRST - 1u)
#define NM_CLICK (NM_FIRST - 2u)
#define NM_DBLCLK (NM_FIRST - 3u)
#define NM_RETURN (NM_FIRST - 4u)
#define NM_RCLICK (NM_FIRST - 5u)
#define NM_RDBLCLK (NM_FIRST - 6u)
#define NM_SETFOCUS (NM_FIRST - 7u)
#define NM_KILLFOCUS (NM_FIRST - 8u)
// Comes with an NMCUSTOMDRAW record or one that begins with it; the receiver's answer is made of
// CDRF_ values.
#define NM_CUSTOMDRAW (NM_FIRST - 12u)
#define NM_HOVER (NM_FIRST - 13u)
#define NM_NCHITTEST (NM_FIRST - 14u)
#define NM_KEYDOWN (NM_FIRST - 15u)
#define NM_RELEASEDCAPTURE (NM_FIRST - 16u)
#define NM_SETCURSOR (NM_FIRST - 17u)
#define NM_CHAR (NM_FIRST - 18u)
#define NM_TOOLTIPSCREATED (NM_FIRST - 19u)
#define NM_LAST (NM_FIRST - 99u)

// First codes of each control family's notification range.
#define LVN_FIRST (0u - 100u)
// Ranges run downward, so FIRST is the larger number: this family spans 0xFFFFFF9C (LVN_FIRST)
// down to 0xFFFFFF39. A range test needs code <= LVN_FIRST and code >= LVN_LAST.
#define LVN_LAST (0u - 199u)
#define PSN_FIRST (0u - 200u)
#define PSN_LAST (0u - 299u)
#define HDN_FIRST (0u - 300u)
#define HDN_LAST (0u - 399u)
#define TVN_FIRST (0u - 400u)
#define TVN_LAST (0u - 499u)
#define TTN_FIRST (0u - 520u)
#define TTN_LAST (0u - 549u)
#define TCN_FIRST (0u - 550u)
#define TCN_LAST (0u - 580u)
#define CDN_FIRST (0u - 601u)
#define CDN_LAST (0u - 699u)
#define TBN_FIRST (0u - 700u)
#define TBN_LAST (0u - 720u)
#define CBEN_FIRST (0u - 800u)
#define CBEN_LAST (0u - 830u)

// First message numbers of each control family (above WM_USER).
#define CCM_FIRST 0x2000u
// The CCM_ numbers are shared between control classes; the progress bar, for one, takes its
// background colour message from here (PBM_SETBKCOLOR).
#define CCM_SETBKCOLOR (CCM_FIRST + 1u)
#define CCM_SETCOLORSCHEME (CCM_FIRST + 2u)
#define CCM_GETCOLORSCHEME (CCM_FIRST + 3u)
#define CCM_GETDROPTARGET (CCM_FIRST + 4u)
#define CCM_SETUNICODEFORMAT (CCM_FIRST + 5u)
#define CCM_GETUNICODEFORMAT (CCM_FIRST + 6u)
#define CCM_SETVERSION (CCM_FIRST + 7u)
#define CCM_GETVERSION (CCM_FIRST + 8u)
// These four bases lie 0x100 apart, which gives a family 256 message numbers before it would run
// into the next one.
#define LVM_FIRST 0x1000u
#define TV_FIRST 0x1100u
#define HDM_FIRST 0x1200u
#define TCM_FIRST 0x1300u

// ---- Custom draw (shared by toolbar, list and tree views) ----------------------------------
#define CDDS_PREPAINT 0x00000001u
// The four basic stages are values, not separate bits: CDDS_PREERASE (3) has the bits of both
// PREPAINT and POSTPAINT. Compare the whole stage instead of testing it with &.
#define CDDS_POSTPAINT 0x00000002u
#define CDDS_PREERASE 0x00000003u
#define CDDS_POSTERASE 0x00000004u
#define CDDS_ITEM 0x00010000u
// An item stage is the item bit joined to a basic stage, here 0x00010001.
#define CDDS_ITEMPREPAINT (CDDS_ITEM | CDDS_PREPAINT)
#define CDDS_ITEMPOSTPAINT (CDDS_ITEM | CDDS_POSTPAINT)
// Added on top of an item stage: the prepaint of a subitem is CDDS_ITEMPREPAINT | CDDS_SUBITEM, or
// 0x00030001.
#define CDDS_SUBITEM 0x00020000u
// The CDRF_ values are what the receiver answers to NM_CUSTOMDRAW. Item stages have to be asked
// for, by answering CDRF_NOTIFYITEMDRAW at CDDS_PREPAINT.
#define CDRF_DODEFAULT 0x00000000u
#define CDRF_NEWFONT 0x00000002u
#define CDRF_SKIPDEFAULT 0x00000004u
#define CDRF_NOTIFYPOSTPAINT 0x00000010u
#define CDRF_NOTIFYITEMDRAW 0x00000020u
// The same bit as CDRF_NOTIFYITEMDRAW; the stage at which it is answered decides which of the two
// is meant.
#define CDRF_NOTIFYSUBITEMDRAW 0x00000020u
#define CDRF_NOTIFYPOSTERASE 0x00000040u
// Bits that combine in uItemState, so an item can be selected and focused at once (0x0011).
#define CDIS_SELECTED 0x0001u
#define CDIS_GRAYED 0x0002u
#define CDIS_DISABLED 0x0004u
#define CDIS_CHECKED 0x0008u
#define CDIS_FOCUS 0x0010u
#define CDIS_DEFAULT 0x0020u
#define CDIS_HOT 0x0040u
#define CDIS_MARKED 0x0080u
#define CDIS_INDETERMINATE 0x0100u

// One record serves the whole paint cycle: dwDrawStage says which step is being announced, and the
// item fields matter at the item stages.
struct NMCUSTOMDRAW {
    // The header must stay the first member here and in the other notification records, because
    // the receiver gets an NMHDR pointer and casts it to the full record.
    NMHDR hdr;
    DWORD dwDrawStage;
    HDC hdc;
    RECT rc;
    // Pointer-wide, so that it can hold a handle as well as an index or a command id.
    DWORD_PTR dwItemSpec;
    UINT uItemState;
    LPARAM lItemlParam;
};
using LPNMCUSTOMDRAW = NMCUSTOMDRAW*;

// Mouse and key notification records (NM_CLICK and friends from toolbars, NM_KEYDOWN).
struct NMMOUSE {
    NMHDR hdr;
    DWORD_PTR dwItemSpec;
    // The application's own value for the item, as opposed to dwItemSpec, which names the item.
    DWORD_PTR dwItemData;
    POINT pt;
    LPARAM dwHitInfo;
};
using LPNMMOUSE = NMMOUSE*;

struct NMKEY {
    NMHDR hdr;
    UINT nVKey;
    UINT uFlags;
};
using LPNMKEY = NMKEY*;

// Sent with NM_TOOLTIPSCREATED, giving the parent the tooltip window's handle so that it can
// adjust it.
struct NMTOOLTIPSCREATED {
    NMHDR hdr;
    HWND hwndToolTips;
};

// ---- Common styles --------------------------------------------------------------------------
#define CCS_TOP 0x00000001u
#define CCS_NOMOVEY 0x00000002u
// Has the bits of both CCS_TOP (1) and CCS_NOMOVEY (2). The low two bits are thus one value to
// compare as a whole: style & CCS_TOP is also nonzero for a bottom-aligned control.
#define CCS_BOTTOM 0x00000003u
#define CCS_NORESIZE 0x00000004u
#define CCS_NOPARENTALIGN 0x00000008u
#define CCS_ADJUSTABLE 0x00000020u
#define CCS_NODIVIDER 0x00000040u
#define CCS_VERT 0x00000080u
// CCS_VERT turns the horizontal placements into vertical ones: left is 0x81, right 0x83, and
// CCS_NOMOVEX 0x82.
#define CCS_LEFT (CCS_VERT | CCS_TOP)
#define CCS_RIGHT (CCS_VERT | CCS_BOTTOM)
#define CCS_NOMOVEX (CCS_VERT | CCS_NOMOVEY)

// ---- Initialisation -------------------------------------------------------------------------
struct INITCOMMONCONTROLSEX {
    // Set to the size of the structure by the caller before the call.
    DWORD dwSize;
    DWORD dwICC;
};
using LPINITCOMMONCONTROLSEX = INITCOMMONCONTROLSEX*;

#define ICC_LISTVIEW_CLASSES 0x00000001u
#define ICC_TREEVIEW_CLASSES 0x00000002u
#define ICC_BAR_CLASSES 0x00000004u
#define ICC_TAB_CLASSES 0x00000008u
#define ICC_UPDOWN_CLASS 0x00000010u
#define ICC_PROGRESS_CLASS 0x00000020u
#define ICC_HOTKEY_CLASS 0x00000040u
#define ICC_ANIMATE_CLASS 0x00000080u
// The union of the eight class bits above, 0x01 to 0x80.
#define ICC_WIN95_CLASSES 0x000000FFu
#define ICC_DATE_CLASSES 0x00000100u
#define ICC_USEREX_CLASSES 0x00000200u
#define ICC_COOL_CLASSES 0x00000400u
#define ICC_STANDARD_CLASSES 0x00004000u

// The classes are registered with the system classes at start; these only confirm it.
extern "C" {
PLATFORM_API BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
PLATFORM_API void InitCommonControls();
}

// Colour values of image lists and controls meaning "none" and "the default".
#define CLR_NONE 0xFFFFFFFFu
// Like CLR_NONE, this has a nonzero top byte, so it cannot be mistaken for a colour made by RGB(),
// whose top byte is zero.
#define CLR_DEFAULT 0xFF000000u
#define CLR_HILIGHT CLR_DEFAULT
// A marker with all bits set that stands in place of a text pointer. Compare with it before
// reading the text; it must not be dereferenced.
#define LPSTR_TEXTCALLBACKA (reinterpret_cast<LPSTR>(static_cast<INT_PTR>(-1)))
// Both image markers are negative, so they cannot collide with a real image index, which starts at
// 0.
#define I_IMAGECALLBACK (-1)
#define I_IMAGENONE (-2)

// ---- Image lists ----------------------------------------------------------------------------
struct IMAGELIST;
using HIMAGELIST = IMAGELIST*;

// Bit 0 asks for a mask and is combined with one of the colour depths, whose values are the bits
// per pixel: 0x18 is 24 and 0x20 is 32.
#define ILC_MASK 0x00000001u
#define ILC_COLOR 0x00000000u
// Covers the bits used by the depth values and leaves the mask bit clear.
#define ILC_COLORDDB 0x000000FEu
#define ILC_COLOR4 0x00000004u
#define ILC_COLOR8 0x00000008u
#define ILC_COLOR16 0x00000010u
#define ILC_COLOR24 0x00000018u
#define ILC_COLOR32 0x00000020u

#define ILD_NORMAL 0x00000000u
#define ILD_TRANSPARENT 0x00000001u
#define ILD_BLEND25 0x00000002u
// The focus and selected styles are other names for the blends, so a switch cannot list both names
// of a pair.
#define ILD_FOCUS ILD_BLEND25
#define ILD_BLEND50 0x00000004u
#define ILD_SELECTED ILD_BLEND50
#define ILD_BLEND ILD_BLEND50
#define ILD_MASK 0x00000010u
#define ILD_IMAGE 0x00000020u
#define ILD_ROP 0x00000040u

#define LR_DEFAULTCOLOR 0x00000000u
#define LR_MONOCHROME 0x00000001u
// Makes ImageList_LoadImageA read its name argument as a file path instead of a resource name.
#define LR_LOADFROMFILE 0x00000010u
#define LR_LOADTRANSPARENT 0x00000020u
#define LR_CREATEDIBSECTION 0x00002000u
#define LR_SHARED 0x00008000u

struct IMAGEINFO {
    // Borrowed from the list, so the caller must not delete either bitmap; rcImage picks one
    // image's cell out of them.
    HBITMAP hbmImage;  // the list's images, one below the other, owned by the list
    HBITMAP hbmMask;   // white where an image is transparent
    int Unused1;
    int Unused2;
    RECT rcImage;  // the image's cell inside those bitmaps
};

struct IMAGELISTDRAWPARAMS {
    // Set by the caller to the size of the structure before ImageList_DrawIndirect.
    DWORD cbSize;
    HIMAGELIST himl;
    int i;
    HDC hdcDst;
    int x, y, cx, cy;  // cx, cy 0: the image's size
    int xBitmap, yBitmap;
    // Besides plain colours these can take CLR_NONE or CLR_DEFAULT.
    COLORREF rgbBk, rgbFg;
    // ILD_ flags; dwRop below takes effect with ILD_ROP among them.
    UINT fStyle;
    DWORD dwRop;
    DWORD fState;
    DWORD Frame;
    COLORREF crEffect;
};

extern "C" {
// cx and cy are the size of one image, the same for the whole list. initial and grow concern room
// for images, not images already present. The list is given back with ImageList_Destroy.
PLATFORM_API HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow);
PLATFORM_API BOOL ImageList_Destroy(HIMAGELIST list);
PLATFORM_API HIMAGELIST ImageList_Duplicate(HIMAGELIST list);
PLATFORM_API int ImageList_GetImageCount(HIMAGELIST list);
PLATFORM_API BOOL ImageList_SetImageCount(HIMAGELIST list, UINT count);
PLATFORM_API BOOL ImageList_GetIconSize(HIMAGELIST list, int* cx, int* cy);
PLATFORM_API BOOL ImageList_SetIconSize(HIMAGELIST list, int cx, int cy);
PLATFORM_API COLORREF ImageList_SetBkColor(HIMAGELIST list, COLORREF color);
PLATFORM_API COLORREF ImageList_GetBkColor(HIMAGELIST list);
// A bitmap as many images as its width holds; `mask` (white = transparent) may be null.
PLATFORM_API int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// Pixels of `maskColor` become transparent (and black in the stored image).
PLATFORM_API int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColor);
PLATFORM_API BOOL ImageList_Replace(HIMAGELIST list, int index, HBITMAP image, HBITMAP mask);
// index -1 appends; returns the index used, or -1.
PLATFORM_API int ImageList_ReplaceIcon(HIMAGELIST list, int index, HICON icon);
// Appending is a replacement at index -1, so the result is the new image's index, or -1 on
// failure.
#define ImageList_AddIcon(list, icon) ImageList_ReplaceIcon(list, -1, icon)
// index -1 removes every image.
PLATFORM_API BOOL ImageList_Remove(HIMAGELIST list, int index);
#define ImageList_RemoveAll(list) ImageList_Remove(list, -1)
PLATFORM_API BOOL ImageList_Copy(HIMAGELIST dst, int iDst, HIMAGELIST src, int iSrc, UINT flags);
PLATFORM_API BOOL ImageList_Draw(HIMAGELIST list, int index, HDC dc, int x, int y, UINT style);
PLATFORM_API BOOL ImageList_DrawEx(HIMAGELIST list, int index, HDC dc, int x, int y, int dx, int dy, COLORREF bk,
                                   COLORREF fg, UINT style);
PLATFORM_API BOOL ImageList_DrawIndirect(IMAGELISTDRAWPARAMS* params);
PLATFORM_API BOOL ImageList_GetImageInfo(HIMAGELIST list, int index, IMAGEINFO* info);
// Bitmap resources (uType IMAGE_BITMAP) of `cx`-wide images; mask colour CLR_NONE: no mask,
// CLR_DEFAULT: the top-left pixel's colour. LR_LOADFROMFILE reads a .bmp file by path.
PLATFORM_API HIMAGELIST ImageList_LoadImageA(HINSTANCE instance, LPCSTR name, int cx, int grow, COLORREF mask,
                                             UINT type, UINT flags);
// Fixes the type to a bitmap and the flags to 0, so LR_LOADFROMFILE and the other load options
// need a direct call to ImageList_LoadImageA.
#define ImageList_LoadBitmap(inst, name, cx, grow, mask) \
    ImageList_LoadImageA(inst, name, cx, grow, mask, IMAGE_BITMAP, 0)

// Drag images: one per process, drawn over the locked window's contents.
PLATFORM_API BOOL ImageList_BeginDrag(HIMAGELIST list, int index, int dxHotspot, int dyHotspot);
// The last step of a drag, which runs BeginDrag, DragEnter, DragMove as the mouse moves,
// DragLeave, EndDrag.
PLATFORM_API void ImageList_EndDrag();
// Coordinates relative to the window's top-left corner (its window rectangle).
PLATFORM_API BOOL ImageList_DragEnter(HWND lock, int x, int y);
// Takes coordinates relative to the window given to ImageList_DragEnter, so screen or client
// positions must be converted first.
PLATFORM_API BOOL ImageList_DragMove(int x, int y);
PLATFORM_API BOOL ImageList_DragLeave(HWND lock);
// Hides or shows the drag image without ending the drag, so that the window beneath can be redrawn
// and not leave traces of the image.
PLATFORM_API BOOL ImageList_DragShowNolock(BOOL show);
}  // extern "C"

// ---- Tooltips -------------------------------------------------------------------------------
#define TOOLTIPS_CLASSA "tooltips_class32"

#define TTS_ALWAYSTIP 0x01u
#define TTS_NOPREFIX 0x02u
#define TTS_NOANIMATE 0x10u
#define TTS_NOFADE 0x20u
#define TTS_BALLOON 0x40u

// Says that uId holds a window handle; the tool is then that whole window and not the area in
// rect.
#define TTF_IDISHWND 0x0001u
#define TTF_CENTERTIP 0x0002u
#define TTF_RTLREADING 0x0004u
// Lets the tooltip watch the tool window's mouse messages itself; without it the owner has to
// forward them with TTM_RELAYEVENT.
#define TTF_SUBCLASS 0x0010u
// The application, not the mouse, controls such a tip: TTM_TRACKACTIVATE shows or hides it and
// TTM_TRACKPOSITION moves it.
#define TTF_TRACK 0x0020u
#define TTF_ABSOLUTE 0x0080u
#define TTF_TRANSPARENT 0x0100u
#define TTF_PARSELINKS 0x1000u

// Selects which delay TTM_SETDELAYTIME and TTM_GETDELAYTIME refer to; AUTOMATIC sets the other
// three together.
#define TTDT_AUTOMATIC 0
#define TTDT_RESHOW 1
#define TTDT_AUTOPOP 2
#define TTDT_INITIAL 3

// cbSize: sizeof(TOOLINFOA); 44, the size older callers give, is taken as the same record.
struct TOOLINFOA {
    // With four-byte pointers the fields up to lParam take 4+4+4+4+16+4+4+4 = 44 bytes, so a
    // record of that size ends before lpReserved.
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;
    // Identifies the tool together with hwnd, so two tools of one window need different ids.
    UINT_PTR uId;
    RECT rect;
    HINSTANCE hinst;
    LPSTR lpszText;  // text, LPSTR_TEXTCALLBACKA, or a string id with hinst
    LPARAM lParam;
    void* lpReserved;
};
using TTTOOLINFOA = TOOLINFOA;
using LPTOOLINFOA = TOOLINFOA*;

// Tooltip, toolbar and progress messages are each numbered from WM_USER, so their values overlap:
// TTM_ACTIVATE, TB_ENABLEBUTTON and PBM_SETRANGE are the same number. The class of the receiving
// window decides the meaning, and a message sent to the wrong control is taken for another one.
#define TTM_ACTIVATE (WM_USER + 1)
#define TTM_SETDELAYTIME (WM_USER + 3)
#define TTM_ADDTOOLA (WM_USER + 4)
#define TTM_DELTOOLA (WM_USER + 5)
#define TTM_NEWTOOLRECTA (WM_USER + 6)
#define TTM_RELAYEVENT (WM_USER + 7)
#define TTM_GETTOOLINFOA (WM_USER + 8)
#define TTM_SETTOOLINFOA (WM_USER + 9)
#define TTM_HITTESTA (WM_USER + 10)
#define TTM_GETTEXTA (WM_USER + 11)
#define TTM_UPDATETIPTEXTA (WM_USER + 12)
#define TTM_GETTOOLCOUNT (WM_USER + 13)
#define TTM_ENUMTOOLSA (WM_USER + 14)
#define TTM_GETCURRENTTOOLA (WM_USER + 15)
#define TTM_WINDOWFROMPOINT (WM_USER + 16)
#define TTM_TRACKACTIVATE (WM_USER + 17)
#define TTM_TRACKPOSITION (WM_USER + 18)
#define TTM_SETTIPBKCOLOR (WM_USER + 19)
#define TTM_SETTIPTEXTCOLOR (WM_USER + 20)
#define TTM_GETDELAYTIME (WM_USER + 21)
#define TTM_GETTIPBKCOLOR (WM_USER + 22)
#define TTM_GETTIPTEXTCOLOR (WM_USER + 23)
#define TTM_SETMAXTIPWIDTH (WM_USER + 24)
#define TTM_GETMAXTIPWIDTH (WM_USER + 25)
#define TTM_POP (WM_USER + 28)
#define TTM_UPDATE (WM_USER + 29)
#define TTM_POPUP (WM_USER + 34)
#define TTM_ADDTOOL TTM_ADDTOOLA
#define TTM_DELTOOL TTM_DELTOOLA
#define TTM_NEWTOOLRECT TTM_NEWTOOLRECTA
#define TTM_GETTOOLINFO TTM_GETTOOLINFOA
#define TTM_SETTOOLINFO TTM_SETTOOLINFOA
#define TTM_UPDATETIPTEXT TTM_UPDATETIPTEXTA
#define TTM_GETTEXT TTM_GETTEXTA

#define TTN_GETDISPINFOA (TTN_FIRST - 0u)
#define TTN_SHOW (TTN_FIRST - 1u)
#define TTN_POP (TTN_FIRST - 2u)
// A second name for TTN_GETDISPINFOA, so one switch cannot have a case for each.
#define TTN_NEEDTEXTA TTN_GETDISPINFOA
#define TTN_GETDISPINFO TTN_GETDISPINFOA
#define TTN_NEEDTEXT TTN_NEEDTEXTA

struct NMTTDISPINFOA {
    NMHDR hdr;
    // A text placed elsewhere than in szText must outlive the notification handler, since the
    // tooltip reads it after the handler returns.
    LPSTR lpszText;   // the text to show; may point into szText, or be a string id with hinst
    // Holds 79 characters and the terminator; a longer text has to go through lpszText.
    char szText[80];  // room the receiver may fill
    HINSTANCE hinst;
    UINT uFlags;
    LPARAM lParam;
};
using TOOLTIPTEXTA = NMTTDISPINFOA;
using LPNMTTDISPINFOA = NMTTDISPINFOA*;
// Set in uFlags by the receiver to have the tooltip keep the answer instead of asking again for
// this tool.
#define TTF_DI_SETITEM 0x8000u

// ---- Toolbar --------------------------------------------------------------------------------
#define TOOLBARCLASSNAMEA "ToolbarWindow32"

// Button styles go into the one-byte fsStyle, so they end at 0x80. The window styles below share
// the TBSTYLE_ prefix but start at 0x0100, which keeps the two sets apart.
#define TBSTYLE_BUTTON 0x0000u
#define TBSTYLE_SEP 0x0001u
#define TBSTYLE_CHECK 0x0002u
#define TBSTYLE_GROUP 0x0004u
// Both bits together, 0x0006: the button stays down when pressed, and pressing it releases the
// others in its group.
#define TBSTYLE_CHECKGROUP (TBSTYLE_GROUP | TBSTYLE_CHECK)
#define TBSTYLE_DROPDOWN 0x0008u
#define TBSTYLE_AUTOSIZE 0x0010u
#define TBSTYLE_NOPREFIX 0x0020u
#define BTNS_BUTTON TBSTYLE_BUTTON
#define BTNS_SEP TBSTYLE_SEP
#define BTNS_CHECK TBSTYLE_CHECK
#define BTNS_GROUP TBSTYLE_GROUP
#define BTNS_CHECKGROUP TBSTYLE_CHECKGROUP
#define BTNS_DROPDOWN TBSTYLE_DROPDOWN
#define BTNS_AUTOSIZE TBSTYLE_AUTOSIZE
#define BTNS_NOPREFIX TBSTYLE_NOPREFIX
#define BTNS_SHOWTEXT 0x0040u
#define BTNS_WHOLEDROPDOWN 0x0080u

// Window styles of the toolbar.
#define TBSTYLE_TOOLTIPS 0x0100u
#define TBSTYLE_WRAPABLE 0x0200u
#define TBSTYLE_ALTDRAG 0x0400u
#define TBSTYLE_FLAT 0x0800u
#define TBSTYLE_LIST 0x1000u
#define TBSTYLE_CUSTOMERASE 0x2000u
#define TBSTYLE_TRANSPARENT 0x8000u
// Extended styles are set with TB_SETEXTENDEDSTYLE, not in the window style, where their bits mean
// something else: 0x8 there is CCS_NOPARENTALIGN.
#define TBSTYLE_EX_DRAWDDARROWS 0x00000001u
#define TBSTYLE_EX_MIXEDBUTTONS 0x00000008u
#define TBSTYLE_EX_HIDECLIPPEDBUTTONS 0x00000010u

#define TBSTATE_CHECKED 0x01u
#define TBSTATE_PRESSED 0x02u
// A button needs this bit to be usable, so a zeroed fsState gives a disabled button.
#define TBSTATE_ENABLED 0x04u
#define TBSTATE_HIDDEN 0x08u
#define TBSTATE_INDETERMINATE 0x10u
#define TBSTATE_WRAP 0x20u
#define TBSTATE_ELLIPSES 0x40u
#define TBSTATE_MARKED 0x80u

// One button as the application gives and reads it (iString: a string index or a text).
struct TBBUTTON {
    int iBitmap;
    int idCommand;
    BYTE fsState;
    BYTE fsStyle;
    // Fills the record up to its pointer-sized fields: 4+4+1+1+6 = 16 bytes, so dwData is aligned
    // and the record is 32 bytes with eight-byte pointers.
    BYTE bReserved[6];
    DWORD_PTR dwData;
    // Pointer-wide because it carries either a small string index or the address of a text.
    INT_PTR iString;
};
using LPTBBUTTON = TBBUTTON*;
using LPCTBBUTTON = const TBBUTTON*;

struct TBADDBITMAP {
    HINSTANCE hInst;  // null: nID is a bitmap handle
    UINT_PTR nID;
};
// A marker, not a loaded module: in hInst it makes nID choose one of the control library's own
// bitmaps.
#define HINST_COMMCTRL (reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(-1)))

// Tells TB_SAVERESTOREA where the toolbar's layout is kept: the value pszValueName in the key
// pszSubKey under hkr.
struct TBSAVEPARAMSA {
    HKEY hkr;
    LPCSTR pszSubKey;
    LPCSTR pszValueName;
};

// The TBIF_ bits in dwMask say which fields of TBBUTTONINFOA are read or filled; fields without
// their bit are left out.
#define TBIF_IMAGE 0x00000001u
#define TBIF_TEXT 0x00000002u
#define TBIF_STATE 0x00000004u
#define TBIF_STYLE 0x00000008u
#define TBIF_LPARAM 0x00000010u
#define TBIF_COMMAND 0x00000020u
#define TBIF_SIZE 0x00000040u
// Not a field bit: it makes the message's button argument a position instead of a command id.
#define TBIF_BYINDEX 0x80000000u

struct TBBUTTONINFOA {
    // Set by the caller to the size of the structure before the record is sent.
    UINT cbSize;
    DWORD dwMask;
    int idCommand;
    int iImage;
    BYTE fsState;
    BYTE fsStyle;
    WORD cx;
    DWORD_PTR lParam;
    LPSTR pszText;
    // When text is being read, the size of the buffer the caller supplies in pszText.
    int cchText;
};

#define TB_ENABLEBUTTON (WM_USER + 1)
#define TB_CHECKBUTTON (WM_USER + 2)
#define TB_PRESSBUTTON (WM_USER + 3)
#define TB_HIDEBUTTON (WM_USER + 4)
#define TB_INDETERMINATE (WM_USER + 5)
#define TB_ISBUTTONENABLED (WM_USER + 9)
#define TB_ISBUTTONCHECKED (WM_USER + 10)
#define TB_ISBUTTONPRESSED (WM_USER + 11)
#define TB_ISBUTTONHIDDEN (WM_USER + 12)
#define TB_SETSTATE (WM_USER + 17)
#define TB_GETSTATE (WM_USER + 18)
#define TB_ADDBITMAP (WM_USER + 19)
#define TB_ADDBUTTONSA (WM_USER + 20)
#define TB_INSERTBUTTONA (WM_USER + 21)
#define TB_DELETEBUTTON (WM_USER + 22)
#define TB_GETBUTTON (WM_USER + 23)
#define TB_BUTTONCOUNT (WM_USER + 24)
#define TB_COMMANDTOINDEX (WM_USER + 25)
#define TB_SAVERESTOREA (WM_USER + 26)
#define TB_CUSTOMIZE (WM_USER + 27)
#define TB_ADDSTRINGA (WM_USER + 28)
#define TB_GETITEMRECT (WM_USER + 29)
// Tells the toolbar sizeof(TBBUTTON), so it belongs before the first buttons are added.
#define TB_BUTTONSTRUCTSIZE (WM_USER + 30)
#define TB_SETBUTTONSIZE (WM_USER + 31)
#define TB_SETBITMAPSIZE (WM_USER + 32)
#define TB_AUTOSIZE (WM_USER + 33)
#define TB_GETTOOLTIPS (WM_USER + 35)
#define TB_SETTOOLTIPS (WM_USER + 36)
#define TB_SETPARENT (WM_USER + 37)
#define TB_SETROWS (WM_USER + 39)
#define TB_GETROWS (WM_USER + 40)
#define TB_SETCMDID (WM_USER + 42)
#define TB_CHANGEBITMAP (WM_USER + 43)
#define TB_GETBITMAP (WM_USER + 44)
#define TB_GETBUTTONTEXTA (WM_USER + 45)
#define TB_REPLACEBITMAP (WM_USER + 46)
#define TB_SETINDENT (WM_USER + 47)
#define TB_SETIMAGELIST (WM_USER + 48)
#define TB_GETIMAGELIST (WM_USER + 49)
// The list is not in strict number order (70 stands between 49 and 51), so look through all of it
// before giving a new message a number.
#define TB_SETDRAWTEXTFLAGS (WM_USER + 70)
#define TB_GETRECT (WM_USER + 51)
#define TB_SETHOTIMAGELIST (WM_USER + 52)
#define TB_GETHOTIMAGELIST (WM_USER + 53)
#define TB_SETDISABLEDIMAGELIST (WM_USER + 54)
#define TB_GETDISABLEDIMAGELIST (WM_USER + 55)
#define TB_SETSTYLE (WM_USER + 56)
#define TB_GETSTYLE (WM_USER + 57)
#define TB_GETBUTTONSIZE (WM_USER + 58)
#define TB_SETBUTTONWIDTH (WM_USER + 59)
#define TB_SETMAXTEXTROWS (WM_USER + 60)
#define TB_GETTEXTROWS (WM_USER + 61)
#define TB_GETHOTITEM (WM_USER + 71)
#define TB_SETHOTITEM (WM_USER + 72)
#define TB_GETBUTTONINFOA (WM_USER + 65)
#define TB_SETBUTTONINFOA (WM_USER + 66)
#define TB_HITTEST (WM_USER + 69)
#define TB_SETEXTENDEDSTYLE (WM_USER + 84)
#define TB_GETEXTENDEDSTYLE (WM_USER + 85)
#define TB_GETPADDING (WM_USER + 86)
#define TB_SETPADDING (WM_USER + 87)
#define TB_GETIDEALSIZE (WM_USER + 99)
#define TB_ADDBUTTONS TB_ADDBUTTONSA
#define TB_INSERTBUTTON TB_INSERTBUTTONA
#define TB_SAVERESTORE TB_SAVERESTOREA
#define TB_ADDSTRING TB_ADDSTRINGA
#define TB_GETBUTTONTEXT TB_GETBUTTONTEXTA
#define TB_GETBUTTONINFO TB_GETBUTTONINFOA
#define TB_SETBUTTONINFO TB_SETBUTTONINFOA

#define TBN_GETBUTTONINFOA (TBN_FIRST - 0u)
#define TBN_BEGINDRAG (TBN_FIRST - 1u)
#define TBN_ENDDRAG (TBN_FIRST - 2u)
#define TBN_BEGINADJUST (TBN_FIRST - 3u)
#define TBN_ENDADJUST (TBN_FIRST - 4u)
#define TBN_RESET (TBN_FIRST - 5u)
#define TBN_QUERYINSERT (TBN_FIRST - 6u)
#define TBN_QUERYDELETE (TBN_FIRST - 7u)
#define TBN_TOOLBARCHANGE (TBN_FIRST - 8u)
#define TBN_CUSTHELP (TBN_FIRST - 9u)
// The receiver answers with one of the TBDDRET_ values below, which tell the toolbar whether the
// drop-down was handled.
#define TBN_DROPDOWN (TBN_FIRST - 10u)
#define TBN_HOTITEMCHANGE (TBN_FIRST - 13u)
#define TBN_GETBUTTONINFO TBN_GETBUTTONINFOA
#define TBDDRET_DEFAULT 0
#define TBDDRET_NODEFAULT 1
#define TBDDRET_TREATPRESSED 2

// Shared by several TBN_ notifications; which fields beyond hdr and iItem carry something depends
// on the code.
struct NMTOOLBARA {
    NMHDR hdr;
    int iItem;
    TBBUTTON tbButton;
    int cchText;
    LPSTR pszText;
    RECT rcButton;
};
using LPNMTOOLBARA = NMTOOLBARA*;
using NMTOOLBAR = NMTOOLBARA;
using LPNMTOOLBAR = NMTOOLBARA*;

struct NMTBCUSTOMDRAW {
    // First in the record, with its own NMHDR first inside it, so one pointer can be read as
    // NMHDR, NMCUSTOMDRAW or NMTBCUSTOMDRAW.
    NMCUSTOMDRAW nmcd;
    HBRUSH hbrMonoDither;
    HBRUSH hbrLines;
    HPEN hpenLines;
    // The receiver may change the colours from here on during an item's prepaint stage, and the
    // toolbar then draws the button with them.
    COLORREF clrText;
    COLORREF clrMark;
    COLORREF clrTextHighlight;
    COLORREF clrBtnFace;
    COLORREF clrBtnHighlight;
    COLORREF clrHighlightHotTrack;
    RECT rcText;
    int nStringBkMode;
    int nHLStringBkMode;
    int iListGap;
};

// ---- Tab control ----------------------------------------------------------------------------
#define WC_TABCONTROLA "SysTabControl32"

#define TCS_BOTTOM 0x0002u
#define TCS_FORCEICONLEFT 0x0010u
#define TCS_FORCELABELLEFT 0x0020u
#define TCS_BUTTONS 0x0100u
#define TCS_MULTILINE 0x0200u
#define TCS_FIXEDWIDTH 0x0400u
#define TCS_FOCUSNEVER 0x8000u
#define TCS_TOOLTIPS 0x4000u
#define TCS_FOCUSONBUTTONDOWN 0x1000u

// The TCIF_ bits go into TCITEMA's mask and choose which of its fields a get or set message
// touches.
#define TCIF_TEXT 0x0001u
#define TCIF_IMAGE 0x0002u
#define TCIF_RTLREADING 0x0004u
#define TCIF_PARAM 0x0008u
#define TCIF_STATE 0x0010u

struct TCITEMA {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPSTR pszText;
    // The size of the caller's pszText buffer when an item is read; it does not matter when the
    // text is being set.
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
using LPTCITEMA = TCITEMA*;
using TCITEM = TCITEMA;

#define TCM_GETIMAGELIST (TCM_FIRST + 2)
#define TCM_SETIMAGELIST (TCM_FIRST + 3)
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_GETITEMA (TCM_FIRST + 5)
#define TCM_SETITEMA (TCM_FIRST + 6)
#define TCM_INSERTITEMA (TCM_FIRST + 7)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETITEMRECT (TCM_FIRST + 10)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
#define TCM_HITTEST (TCM_FIRST + 13)
// Converts between the tab control's window rectangle and its page area; wParam gives the
// direction, nonzero going from page area to window.
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
#define TCM_SETITEMSIZE (TCM_FIRST + 41)
#define TCM_GETROWCOUNT (TCM_FIRST + 44)
#define TCM_GETCURFOCUS (TCM_FIRST + 47)
#define TCM_SETCURFOCUS (TCM_FIRST + 48)
#define TCM_GETITEM TCM_GETITEMA
#define TCM_SETITEM TCM_SETITEMA
#define TCM_INSERTITEM TCM_INSERTITEMA

#define TCHT_NOWHERE 0x0001u
#define TCHT_ONITEMICON 0x0002u
#define TCHT_ONITEMLABEL 0x0004u
// Either of the two item bits (0x0006), so test for it with & and not for equality.
#define TCHT_ONITEM (TCHT_ONITEMICON | TCHT_ONITEMLABEL)
struct TCHITTESTINFO {
    POINT pt;
    // Filled in by TCM_HITTEST from the point the caller puts in pt.
    UINT flags;
};

#define TCN_KEYDOWN (TCN_FIRST - 0u)
#define TCN_SELCHANGE (TCN_FIRST - 1u)
// Comes before the selection moves, and a nonzero answer keeps the old tab; TCN_SELCHANGE follows
// once the change is made.
#define TCN_SELCHANGING (TCN_FIRST - 2u)

// ---- Progress bar ---------------------------------------------------------------------------
#define PROGRESS_CLASSA "msctls_progress32"

#define PBS_SMOOTH 0x01u
#define PBS_VERTICAL 0x04u

// Packs both limits into 16-bit halves of lParam. A limit such as 100000 does not fit there and
// needs PBM_SETRANGE32, which gives each limit a parameter of its own.
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)
#define PBM_SETBARCOLOR (WM_USER + 9)
#define PBM_SETBKCOLOR CCM_SETBKCOLOR
#define PBM_GETSTEP (WM_USER + 13)
#define PBM_GETBKCOLOR (WM_USER + 14)
#define PBM_GETBARCOLOR (WM_USER + 15)

// Receives both limits from PBM_GETRANGE, whose return value has room for only one of them.
struct PBRANGE {
    int iLow;
    int iHigh;
};

// ---- Animation ------------------------------------------------------------------------------
// Our animations are strips of frames: a bitmap resource (or a .bmp file) holding square
// frames side by side, as many as its width holds its height. The first pixel's colour is
// transparent with ACS_TRANSPARENT.
#define ANIMATE_CLASSA "SysAnimate32"

// As an example of the strip layout, a bitmap 480 wide and 48 high holds 10 frames, which play in
// two thirds of a second at 15 frames per second.
#define ACS_CENTER 0x0001u
#define ACS_TRANSPARENT 0x0002u
#define ACS_AUTOPLAY 0x0004u
#define ACS_TIMER 0x0008u

#define ACM_OPENA (WM_USER + 100)
#define ACM_PLAY (WM_USER + 101)
#define ACM_STOP (WM_USER + 102)
#define ACM_ISPLAYING (WM_USER + 104)
#define ACM_OPEN ACM_OPENA
// These small positive codes arrive through WM_COMMAND, not as WM_NOTIFY codes like those of the
// other controls here.
#define ACN_START 1
#define ACN_STOP 2

// The strip's frame rate: frames per second of playing.
#define ANIMATE_FRAMES_PER_SECOND 15

// Passes no instance with the name; Animate_OpenEx is the form that names the module holding the
// resource.
#define Animate_Open(hwnd, name) SendMessageA(hwnd, ACM_OPENA, 0, reinterpret_cast<LPARAM>(name))
#define Animate_OpenEx(hwnd, inst, name) \
    SendMessageA(hwnd, ACM_OPENA, reinterpret_cast<WPARAM>(inst), reinterpret_cast<LPARAM>(name))
// The two frame numbers share one 32-bit value, 16 bits each: frames 5 to 9 become 0x00090005. A
// to of -1 turns into 0xFFFF, meaning the last frame, and a rep of -1 repeats until stopped.
#define Animate_Play(hwnd, from, to, rep) \
    SendMessageA(hwnd, ACM_PLAY, static_cast<WPARAM>(rep), static_cast<LPARAM>(MAKELONG(from, to)))
#define Animate_Stop(hwnd) SendMessageA(hwnd, ACM_STOP, 0, 0)
// Closing is opening with a null name, which makes the control drop its current animation.
#define Animate_Close(hwnd) Animate_Open(hwnd, nullptr)
// Plays a range of one frame once, which leaves that frame on show. The macro uses its frame
// argument twice, so an expression with side effects must not be passed.
#define Animate_Seek(hwnd, frame) Animate_Play(hwnd, frame, frame, 1)
