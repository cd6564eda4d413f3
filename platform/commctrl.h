// The common controls: the WM_NOTIFY record and codes every common control shares, the common
// styles, and the image list, tooltip, toolbar, tab, progress and animation controls.
// List and tree views live in commctrl_views.h; property sheets and common dialogs elsewhere.
// Load: the UI thread; a few messages per mouse move or key press, redraws on change only.
#pragma once

#include "platform/gdi.h"
#include "platform/window.h"

// ---- Notification record shared by every common control ------------------------------------
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
using LPNMHDR = NMHDR*;

// Generic notification codes (negative ranges per control family, as unsigned).
#define NM_FIRST (0u - 0u)
#define NM_OUTOFMEMORY (NM_FIRST - 1u)
#define NM_CLICK (NM_FIRST - 2u)
#define NM_DBLCLK (NM_FIRST - 3u)
#define NM_RETURN (NM_FIRST - 4u)
#define NM_RCLICK (NM_FIRST - 5u)
#define NM_RDBLCLK (NM_FIRST - 6u)
#define NM_SETFOCUS (NM_FIRST - 7u)
#define NM_KILLFOCUS (NM_FIRST - 8u)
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
#define CCM_SETBKCOLOR (CCM_FIRST + 1u)
#define CCM_SETCOLORSCHEME (CCM_FIRST + 2u)
#define CCM_GETCOLORSCHEME (CCM_FIRST + 3u)
#define CCM_GETDROPTARGET (CCM_FIRST + 4u)
#define CCM_SETUNICODEFORMAT (CCM_FIRST + 5u)
#define CCM_GETUNICODEFORMAT (CCM_FIRST + 6u)
#define CCM_SETVERSION (CCM_FIRST + 7u)
#define CCM_GETVERSION (CCM_FIRST + 8u)
#define LVM_FIRST 0x1000u
#define TV_FIRST 0x1100u
#define HDM_FIRST 0x1200u
#define TCM_FIRST 0x1300u

// ---- Custom draw (shared by toolbar, list and tree views) ----------------------------------
#define CDDS_PREPAINT 0x00000001u
#define CDDS_POSTPAINT 0x00000002u
#define CDDS_PREERASE 0x00000003u
#define CDDS_POSTERASE 0x00000004u
#define CDDS_ITEM 0x00010000u
#define CDDS_ITEMPREPAINT (CDDS_ITEM | CDDS_PREPAINT)
#define CDDS_ITEMPOSTPAINT (CDDS_ITEM | CDDS_POSTPAINT)
#define CDDS_SUBITEM 0x00020000u
#define CDRF_DODEFAULT 0x00000000u
#define CDRF_NEWFONT 0x00000002u
#define CDRF_SKIPDEFAULT 0x00000004u
#define CDRF_NOTIFYPOSTPAINT 0x00000010u
#define CDRF_NOTIFYITEMDRAW 0x00000020u
#define CDRF_NOTIFYSUBITEMDRAW 0x00000020u
#define CDRF_NOTIFYPOSTERASE 0x00000040u
#define CDIS_SELECTED 0x0001u
#define CDIS_GRAYED 0x0002u
#define CDIS_DISABLED 0x0004u
#define CDIS_CHECKED 0x0008u
#define CDIS_FOCUS 0x0010u
#define CDIS_DEFAULT 0x0020u
#define CDIS_HOT 0x0040u
#define CDIS_MARKED 0x0080u
#define CDIS_INDETERMINATE 0x0100u

struct NMCUSTOMDRAW {
    NMHDR hdr;
    DWORD dwDrawStage;
    HDC hdc;
    RECT rc;
    DWORD_PTR dwItemSpec;
    UINT uItemState;
    LPARAM lItemlParam;
};
using LPNMCUSTOMDRAW = NMCUSTOMDRAW*;

// Mouse and key notification records (NM_CLICK and friends from toolbars, NM_KEYDOWN).
struct NMMOUSE {
    NMHDR hdr;
    DWORD_PTR dwItemSpec;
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

// ---- Common styles --------------------------------------------------------------------------
#define CCS_TOP 0x00000001u
#define CCS_NOMOVEY 0x00000002u
#define CCS_BOTTOM 0x00000003u
#define CCS_NORESIZE 0x00000004u
#define CCS_NOPARENTALIGN 0x00000008u
#define CCS_ADJUSTABLE 0x00000020u
#define CCS_NODIVIDER 0x00000040u
#define CCS_VERT 0x00000080u
#define CCS_LEFT (CCS_VERT | CCS_TOP)
#define CCS_RIGHT (CCS_VERT | CCS_BOTTOM)
#define CCS_NOMOVEX (CCS_VERT | CCS_NOMOVEY)

// ---- Initialisation -------------------------------------------------------------------------
struct INITCOMMONCONTROLSEX {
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
#define ICC_WIN95_CLASSES 0x000000FFu
#define ICC_DATE_CLASSES 0x00000100u
#define ICC_USEREX_CLASSES 0x00000200u
#define ICC_COOL_CLASSES 0x00000400u
#define ICC_STANDARD_CLASSES 0x00004000u

// The classes are registered with the system classes at start; these only confirm it.
PLATFORM_API BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init);
PLATFORM_API void InitCommonControls();
