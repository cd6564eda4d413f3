// The kernel's custom controls: the class names, the registration of all classes at kernel
// attach, the private message numbers 1536 to 1600 every control answers, the scroll-report
// shapes and notification records the value controls share, and the solid fill. Each control's
// own header adds its record and its windowless (Inst_) family. UI thread only.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "platform/dialog.h"
#include "platform/window.h"

// Class names, in the order KwControls_Initialize registers them.
#define KWFADER_CLASSNAME "KwKrn_Fader_Class"
#define KWTRACKBAR_CLASSNAME "KwKrn_Trackbar_Class"
#define KWSPINNER_CLASSNAME "KwKrn_Spinner_Class"
#define KWPAN_CLASSNAME "KwKrn_Pan_Class"
#define KWENVELOPE_CLASSNAME "KwKrn_Envelope_Class"
#define KWTABCONTROL_CLASSNAME "KwKrn_TabControl_Class"
#define KWMETER_CLASSNAME "KwKrn_Meter_Class"
#define KWDONEBAR_CLASSNAME "KwKrn_DoneBar_Class"
#define KWSTATIC_CLASSNAME "KwKrn_Static_Class"
#define KWPLEXIGLAS_CLASSNAME "KwKrn_Plexiglas_Class"
#define KWSPREAD_CLASSNAME "KwKrn_Spread_Class"
#define KWCOLORPICK_CLASSNAME "KwKrn_ColorPick_Class"
#define KWPLACEMENT_CLASSNAME "KwKrn_Placement_Class"

// Registers every class that exists so far (a failing one does not stop the others); returns 1.
KWAPI int KwControls_Initialize(HMODULE module);
// Unregisters them and frees what registration made; returns 1.
KWAPI int KwControls_Terminate(HMODULE module);
// WM_SYSCOLORCHANGE rebuilds the spinner's glyphs; any other message does nothing.
KWAPI void KwControls_UserPrefChanges(LPARAM reserved, UINT message);

// Fills (x, y, x + width, y + height) with the DC's background colour.
KWAPI BOOL Controls_FillSolid(HDC dc, int x, int y, int width, int height);
// Fills the rectangle with the DC's background colour.
KWAPI BOOL KwFillRectOpaque(HDC dc, const RECT* rect);

// Scroll codes: the system's SB_* (0 to 8) and the kernel's start of a burst of reports.
constexpr int KWSB_BEGINSCROLL = 9;

// The value controls' report hooks (their results are not used).
using KWSCROLLPROC5 = LRESULT (*)(void* record, UINT id, LPARAM scrollData, int code, int position);
using KWSCROLLPROC6 = LRESULT (*)(void* record, UINT id, LPARAM scrollData, int code, int* positions, UINT mask);

// WM_COMMAND codes of the controls with a notify-commands style.
constexpr WORD KWCN_SETFOCUS = 1;
constexpr WORD KWCN_KILLFOCUS = 2;
constexpr WORD KWCN_BUTTONDOWN = 3;
constexpr WORD KWCN_BUTTONUP = 4;

// WM_NOTIFY codes.
constexpr int KWN_KEY = -102;
constexpr int KWN_MENUHELP = -103;
constexpr int KWN_SCROLL = -104;
constexpr int KWN_LINKCLICK = -105;
constexpr int KWN_CUSTOMDRAW = -106;
constexpr int KWN_LOCKCHANGE = -107;

// Sent with WM_NOTIFY (code -104) by a fader with its notify style and by the pan.
struct KWFADERNOTIFY {
    NMHDR hdr;
    LPARAM scrollData;
    int thumbs;
    UINT mask;
    int code;
    int* positions;
};

// Sent with WM_NOTIFY (code -102) for keys the fader, trackbar or pan does not handle.
struct KWKEYNOTIFY {
    NMHDR hdr;
    UINT virtualKey;
    UINT repeat;  // low word of the key message's lParam
    UINT flags;   // its high word
};

// The block every fader, trackbar and spinner answers alike.
constexpr UINT KWCM_GETPOS = 1546;
constexpr UINT KWCM_GETRANGEMIN = 1547;
constexpr UINT KWCM_GETRANGEMAX = 1548;
constexpr UINT KWCM_SETRANGE = 1549;     // lParam MAKELONG(min, max), signed halves; wParam repaint
constexpr UINT KWCM_SETRANGEMIN = 1550;  // wParam repaint
constexpr UINT KWCM_SETRANGEMAX = 1551;  // wParam repaint
constexpr UINT KWCM_SETPOS = 1552;       // wParam repaint; answers the stored position
constexpr UINT KWCM_SETDEFPOS = 1553;    // clamped to the range; answers it
// Fader and trackbar.
constexpr UINT KWCM_SETBKCOLOR = 1575;
constexpr UINT KWCM_GETBKCOLOR = 1576;
constexpr UINT KWCM_SETSCROLLDATA = 1577;
constexpr UINT KWCM_GETSCROLLDATA = 1578;

// Fader.
constexpr UINT KWFDM_SETUP = 1581;
constexpr UINT KWFDM_SELECTTHUMBS = 1582;
constexpr UINT KWFDM_SETTHUMBPOS = 1583;
constexpr UINT KWFDM_GETTHUMBPOS = 1584;
constexpr UINT KWFDM_SETGANGTHUMBS = 1585;
constexpr UINT KWFDM_GETGANGTHUMBS = 1586;
constexpr UINT KWFDM_SETNOGANGZONE = 1587;
constexpr UINT KWFDM_GETNOGANGZONE = 1588;
// Trackbar.
constexpr UINT KWTBM_GETTRACKINFO = 1566;
constexpr UINT KWTBM_SETFILLFROMDEF = 1567;
constexpr UINT KWTBM_SETVALUEFILL = 1568;
// Spinner.
constexpr UINT KWSPM_GETDRAGLENGTH = 1566;
constexpr UINT KWSPM_SETDRAGLENGTH = 1567;
constexpr UINT KWSPM_GETNOTIFYWND = 1568;
constexpr UINT KWSPM_SETNOTIFYWND = 1569;
constexpr UINT KWSPM_SETSTYLE = 1570;
constexpr UINT KWSPM_GETBUDDY = 1571;
constexpr UINT KWSPM_SETBUDDY = 1572;
// Pan.
constexpr UINT KWPNM_GETLEVELS = 1536;
constexpr UINT KWPNM_GETSTATE = 1537;
constexpr UINT KWPNM_SETSTATE = 1538;
constexpr UINT KWPNM_GETMUTED = 1539;
constexpr UINT KWPNM_SETMUTED = 1540;
constexpr UINT KWPNM_GETCHANNELS = 1541;
constexpr UINT KWPNM_SETCHANNELS = 1542;
constexpr UINT KWPNM_GETTEXT = 1543;
constexpr UINT KWPNM_GETMODEMUTED = 1544;
constexpr UINT KWPNM_SETMODEMUTED = 1545;
constexpr UINT KWPNM_GETPOS = 1546;
constexpr UINT KWPNM_SETPOS = 1547;
constexpr UINT KWPNM_SETIMAGES = 1548;
constexpr UINT KWPNM_GETLOCK = 1549;
constexpr UINT KWPNM_SETLOCK = 1550;
// Level meter.
constexpr UINT KWMTR_GETLEVELS = 1546;
constexpr UINT KWMTR_GETFULLSCALE = 1547;
constexpr UINT KWMTR_SETLEVELS = 1548;
constexpr UINT KWMTR_SETFULLSCALE = 1549;
constexpr UINT KWMTR_GETRANGE = 1550;
constexpr UINT KWMTR_SETRANGE = 1551;
constexpr UINT KWMTR_GETSTYLE = 1552;
constexpr UINT KWMTR_SETSTYLEBITS = 1553;
constexpr UINT KWMTR_GETCHANNELS = 1554;
constexpr UINT KWMTR_SETCHANNELS = 1555;
constexpr UINT KWMTR_GETFORMAT = 1556;
constexpr UINT KWMTR_SETFORMAT = 1557;
constexpr UINT KWMTR_GETCLIPS = 1558;
constexpr UINT KWMTR_SETCLIPS = 1559;
constexpr UINT KWMTR_RESETCLIPS = 1560;
constexpr UINT KWMTR_RESETHOLDS = 1561;
constexpr UINT KWMTR_GETTHICKNESS = 1562;
constexpr UINT KWMTR_SETCOLORS = 1563;
constexpr UINT KWMTR_GETCHANNELRECT = 1564;
constexpr UINT KWMTR_SETOFF = 1565;
constexpr UINT KWMTR_SETOVERTEXT = 1566;
// Done bar.
constexpr UINT KWDBM_GETPOS = 1546;
constexpr UINT KWDBM_GETRANGE = 1547;
constexpr UINT KWDBM_SETPOS = 1548;
constexpr UINT KWDBM_SETRANGE = 1549;
// Static.
constexpr UINT KWSTM_LOADBITMAP = 1546;
constexpr UINT KWSTM_SETBITMAP = 1547;
constexpr UINT KWSTM_SETDIB = 1548;
constexpr UINT KWSTM_SETTEXTCOLOR = 1549;
// Tab control.
constexpr UINT KWTCM_GETCURSEL = 1537;
constexpr UINT KWTCM_SETCURSEL = 1538;
constexpr UINT KWTCM_GETITEMTEXT = 1539;
constexpr UINT KWTCM_SETITEMTEXT = 1540;
constexpr UINT KWTCM_GETITEMDATA = 1541;
constexpr UINT KWTCM_SETITEMDATA = 1542;
constexpr UINT KWTCM_GETITEMS = 1543;
constexpr UINT KWTCM_SETITEMS = 1544;
constexpr UINT KWTCM_SETDEFERUPDATE = 1545;
constexpr UINT KWTCM_SETSTYLE = 1546;
constexpr UINT KWTCM_HITTEST = 1547;
constexpr UINT KWTCM_INSERTHITTEST = 1548;
constexpr UINT KWTCM_SETINSERTMARK = 1549;
constexpr UINT KWTCM_REMOVEINSERTMARK = 1550;
constexpr UINT KWTCM_SETMOVABLE = 1551;
constexpr UINT KWTCM_ISDRAGGING = 1552;
constexpr UINT KWTCM_SETBKCOLOR = 1553;
constexpr UINT KWTCM_GETITEMCOUNT = 1554;
// Envelope control.
constexpr UINT KWECM_RESET = 1536;
constexpr UINT KWECM_SETCAPACITY = 1537;
constexpr UINT KWECM_GETCAPACITY = 1538;
constexpr UINT KWECM_GETPOINTS = 1539;
constexpr UINT KWECM_SETPOINTS = 1540;
constexpr UINT KWECM_GETYMIN = 1542;
constexpr UINT KWECM_SETYMIN = 1543;
constexpr UINT KWECM_GETYMAX = 1544;
constexpr UINT KWECM_SETYMAX = 1545;
constexpr UINT KWECM_GETXMIN = 1546;
constexpr UINT KWECM_SETXMIN = 1547;
constexpr UINT KWECM_GETXMAX = 1548;
constexpr UINT KWECM_SETXMAX = 1549;
constexpr UINT KWECM_SETBITMAP = 1550;
constexpr UINT KWECM_SETMINPOINTS = 1551;
constexpr UINT KWECM_GETMINPOINTS = 1552;
constexpr UINT KWECM_LOCKPOINT = 1553;
constexpr UINT KWECM_SETNOTIFY = 1554;
constexpr UINT KWECM_SETPOINTYLOW = 1555;
constexpr UINT KWECM_SETPOINTYHIGH = 1556;
constexpr UINT KWECM_SETPOINTXLOW = 1557;
constexpr UINT KWECM_SETPOINTXHIGH = 1558;
constexpr UINT KWECM_REMOVEPOINTRANGE = 1559;
constexpr UINT KWECM_SETTRACKWINDOW = 1560;
constexpr UINT KWECM_SETDIAGONAL = 1561;
constexpr UINT KWECM_SETLINECOLOR = 1562;
constexpr UINT KWECM_SETBKCOLOR = 1563;
constexpr UINT KWECM_SETXGRID = 1564;
constexpr UINT KWECM_SETYGRID = 1565;
constexpr UINT KWECM_SETCTRLMOVE = 1566;
constexpr UINT KWECM_SETREADONLY = 1567;
constexpr UINT KWECM_VALIDATE = 1568;
constexpr UINT KWECM_ENABLEENDMARKER = 1569;
constexpr UINT KWECM_SETENDMARKER = 1570;
constexpr UINT KWECM_SETENDMARKERNOTIFY = 1571;
constexpr UINT KWECM_GETENDMARKER = 1572;

// The plexiglas cover: a transparent window over busy controls; Escape cancels its parent.
KWAPI BOOL PlexiglasInitialize(HMODULE module, LPCSTR className);
KWAPI BOOL PlexiglasTerminate(HMODULE module, LPCSTR className);
KWAPI BOOL DoneBarInitialize(HMODULE module, LPCSTR className);
KWAPI BOOL DoneBarTerminate(HMODULE module, LPCSTR className);
