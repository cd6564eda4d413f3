// Property sheets: pages made from dialog templates (resource or in-memory) and shown in a
// sheet with a tab strip and OK/Cancel/Apply/Help, or as a wizard with Back/Next/Finish;
// modal or modeless; the PSN_* notifications pages answer and the PSM_* messages they send.
// Load: one or two sheets open at a time on the UI thread, a dozen pages at most.
#pragma once

#include <cstddef>

#include "platform/commctrl.h"
#include "platform/dialog.h"

struct PropSheetPage;  // our page record behind an HPROPSHEETPAGE
using HPROPSHEETPAGE = PropSheetPage*;

struct PROPSHEETPAGEA;
using LPFNPSPCALLBACKA = UINT (*)(HWND, UINT, PROPSHEETPAGEA*);

struct PROPSHEETPAGEA {
    DWORD dwSize;  // a caller may append data of its own; the page keeps dwSize bytes
    DWORD dwFlags;
    HINSTANCE hInstance;
    union {
        LPCSTR pszTemplate;
        LPCDLGTEMPLATEA pResource;  // PSP_DLGINDIRECT
    };
    union {
        HICON hIcon;
        LPCSTR pszIcon;
    };
    LPCSTR pszTitle;  // PSP_USETITLE: a text or a string resource id
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    LPFNPSPCALLBACKA pfnCallback;  // PSP_USECALLBACK
    UINT* pcRefParent;             // PSP_USEREFPARENT
    LPCSTR pszHeaderTitle;
    LPCSTR pszHeaderSubTitle;
};
using LPPROPSHEETPAGEA = PROPSHEETPAGEA*;
using LPCPROPSHEETPAGEA = const PROPSHEETPAGEA*;
#define PROPSHEETPAGEA_V1_SIZE (offsetof(PROPSHEETPAGEA, pcRefParent) + sizeof(UINT*))

using PFNPROPSHEETCALLBACK = int (*)(HWND, UINT, LPARAM);

struct PROPSHEETHEADERA {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    union {
        HICON hIcon;
        LPCSTR pszIcon;
    };
    LPCSTR pszCaption;
    UINT nPages;
    union {
        UINT nStartPage;
        LPCSTR pStartPage;  // PSH_USEPSTARTPAGE: the title of the start page
    };
    union {
        LPCPROPSHEETPAGEA ppsp;  // PSH_PROPSHEETPAGE: records, each stepped by its dwSize
        HPROPSHEETPAGE* phpage;
    };
    PFNPROPSHEETCALLBACK pfnCallback;  // PSH_USECALLBACK
    union {
        HBITMAP hbmWatermark;
        LPCSTR pszbmWatermark;
    };
    HPALETTE hplWatermark;
    union {
        HBITMAP hbmHeader;
        LPCSTR pszbmHeader;
    };
};
using LPPROPSHEETHEADERA = PROPSHEETHEADERA*;
using LPCPROPSHEETHEADERA = const PROPSHEETHEADERA*;
#define PROPSHEETHEADERA_V1_SIZE (offsetof(PROPSHEETHEADERA, pfnCallback) + sizeof(PFNPROPSHEETCALLBACK))

// Page flags.
#define PSP_DEFAULT 0x00000000u
#define PSP_DLGINDIRECT 0x00000001u
#define PSP_USEHICON 0x00000002u
#define PSP_USEICONID 0x00000004u
#define PSP_USETITLE 0x00000008u
#define PSP_RTLREADING 0x00000010u
#define PSP_HASHELP 0x00000020u
#define PSP_USEREFPARENT 0x00000040u
#define PSP_USECALLBACK 0x00000080u
#define PSP_PREMATURE 0x00000400u
#define PSP_HIDEHEADER 0x00000800u
#define PSP_USEHEADERTITLE 0x00001000u
#define PSP_USEHEADERSUBTITLE 0x00002000u

// Page callback events: PSPCB_CREATE answering 0 keeps the page from being created.
#define PSPCB_ADDREF 0u
#define PSPCB_RELEASE 1u
#define PSPCB_CREATE 2u

// Sheet flags.
#define PSH_DEFAULT 0x00000000u
#define PSH_PROPTITLE 0x00000001u
#define PSH_USEHICON 0x00000002u
#define PSH_USEICONID 0x00000004u
#define PSH_PROPSHEETPAGE 0x00000008u
#define PSH_WIZARDHASFINISH 0x00000010u
#define PSH_WIZARD 0x00000020u
#define PSH_USEPSTARTPAGE 0x00000040u
#define PSH_NOAPPLYNOW 0x00000080u
#define PSH_USECALLBACK 0x00000100u
#define PSH_HASHELP 0x00000200u
#define PSH_MODELESS 0x00000400u
#define PSH_RTLREADING 0x00000800u
#define PSH_WIZARDCONTEXTHELP 0x00001000u
#define PSH_WIZARD97 0x01000000u
#define PSH_NOCONTEXTHELP 0x02000000u

// Sheet callback events.
#define PSCB_INITIALIZED 1u
#define PSCB_PRECREATE 2u

// Notifications to pages (WM_NOTIFY with a PSHNOTIFY).
#define PSN_SETACTIVE (PSN_FIRST - 0u)
#define PSN_KILLACTIVE (PSN_FIRST - 1u)
#define PSN_APPLY (PSN_FIRST - 2u)
#define PSN_RESET (PSN_FIRST - 3u)
#define PSN_HELP (PSN_FIRST - 5u)
#define PSN_WIZBACK (PSN_FIRST - 6u)
#define PSN_WIZNEXT (PSN_FIRST - 7u)
#define PSN_WIZFINISH (PSN_FIRST - 8u)
#define PSN_QUERYCANCEL (PSN_FIRST - 9u)

struct PSHNOTIFY {
    NMHDR hdr;
    LPARAM lParam;  // PSN_APPLY, PSN_RESET: TRUE when the sheet is closing (OK / Cancel)
};
using LPPSHNOTIFY = PSHNOTIFY*;

// Answers to PSN_APPLY (DWLP_MSGRESULT).
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1                 // the sheet stays and shows the page that refused
#define PSNRET_INVALID_NOCHANGEPAGE 2    // the sheet stays on the page it shows
#define PSNRET_MESSAGEHANDLED 3

// Messages to the sheet.
#define PSM_SETCURSEL (WM_USER + 101u)      // wParam index, lParam page (preferred when set)
#define PSM_REMOVEPAGE (WM_USER + 102u)     // wParam index, lParam page
#define PSM_ADDPAGE (WM_USER + 103u)        // lParam page
#define PSM_CHANGED (WM_USER + 104u)        // wParam page window
#define PSM_RESTARTWINDOWS (WM_USER + 105u)
#define PSM_REBOOTSYSTEM (WM_USER + 106u)
#define PSM_CANCELTOCLOSE (WM_USER + 107u)
#define PSM_QUERYSIBLINGS (WM_USER + 108u)
#define PSM_UNCHANGED (WM_USER + 109u)      // wParam page window
#define PSM_APPLY (WM_USER + 110u)
#define PSM_SETTITLEA (WM_USER + 111u)      // wParam PSH_PROPTITLE or 0, lParam text or id
#define PSM_SETWIZBUTTONS (WM_USER + 112u)  // lParam PSWIZB_*
#define PSM_PRESSBUTTON (WM_USER + 113u)    // wParam PSBTN_*
#define PSM_SETCURSELID (WM_USER + 114u)    // lParam template id
#define PSM_SETFINISHTEXTA (WM_USER + 115u)
#define PSM_GETTABCONTROL (WM_USER + 116u)
#define PSM_ISDIALOGMESSAGE (WM_USER + 117u)  // lParam MSG*
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118u)  // 0 once a modeless sheet has closed
#define PSM_GETRESULT (WM_USER + 135u)
#define PSM_SETTITLE PSM_SETTITLEA
#define PSM_SETFINISHTEXT PSM_SETFINISHTEXTA

#define PSWIZB_BACK 0x00000001u
#define PSWIZB_NEXT 0x00000002u
#define PSWIZB_FINISH 0x00000004u
#define PSWIZB_DISABLEDFINISH 0x00000008u

#define PSBTN_BACK 0
#define PSBTN_NEXT 1
#define PSBTN_FINISH 2
#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define PSBTN_HELP 6

// PropertySheetA answers (modal): 1 when changes were applied, 0 when not, -1 on failure;
// the restart answers when a page asked for them.
#define ID_PSRESTARTWINDOWS 0x2
#define ID_PSREBOOTSYSTEM (ID_PSRESTARTWINDOWS | 0x1)

// Control ids of the sheet's own controls.
#define IDD_PROPSHEET_TAB 0x3020
#define ID_APPLY_NOW 0x3021
#define ID_WIZBACK 0x3023
#define ID_WIZNEXT 0x3024
#define ID_WIZFINISH 0x3025

extern "C" {
PLATFORM_API HPROPSHEETPAGE CreatePropertySheetPageA(LPCPROPSHEETPAGEA page);
// Pages handed to a sheet belong to it; this is for pages never shown.
PLATFORM_API BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page);
// Modal: the answer above. Modeless (PSH_MODELESS): the sheet's window, which the caller
// destroys once PSM_GETCURRENTPAGEHWND answers 0.
PLATFORM_API INT_PTR PropertySheetA(LPCPROPSHEETHEADERA header);
}
