// Windows and messages of the in-process window system: window classes, windows, per-thread
// message queues, timers, painting bookkeeping, input state (capture, focus, activation, keys,
// cursor, caret) and a minimal non-client area. Drawing itself is GDI's (platform/gdi.h).
// Load: one UI thread handling a few thousand messages per second; worker threads post and
// send to it. Every window belongs to the thread that created it; its procedure runs there.
#pragma once

#include "platform/types.h"

using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void (*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL (*)(HWND, LPARAM);
using HDWP = void*;

// ---- Window styles ------------------------------------------------------------------------
#define WS_OVERLAPPED 0x00000000u
// The top bit, so a style held in a signed LONG, as in CREATESTRUCTA, is negative for a popup.
// Test styles with a mask, not by comparison.
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_MAXIMIZE 0x01000000u
// Two bits, WS_BORDER and WS_DLGFRAME together. A window with just a border also gives a non-zero
// result for style & WS_CAPTION, so compare the masked value with WS_CAPTION itself.
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
// WS_GROUP and WS_TABSTOP share their bits with WS_MINIMIZEBOX and WS_MAXIMIZEBOX. By convention
// the first pair is meant for child controls and the second for framed windows, so look at the
// kind of window before reading these bits.
#define WS_GROUP 0x00020000u
#define WS_TABSTOP 0x00010000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_SIZEBOX WS_THICKFRAME
#define WS_CHILDWINDOW WS_CHILD
// Comes to 0x00CF0000. WS_OVERLAPPED adds nothing as it is zero, so an overlapped window is
// recognised by lacking WS_POPUP and WS_CHILD.
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_POPUPWINDOW (WS_POPUP | WS_BORDER | WS_SYSMENU)

// Extended styles form a word of their own, and their bits reuse numbers from the WS_ set:
// WS_EX_CONTROLPARENT equals WS_TABSTOP. Keep them in the exStyle argument and under GWL_EXSTYLE.
#define WS_EX_DLGMODALFRAME 0x00000001u
#define WS_EX_NOPARENTNOTIFY 0x00000004u
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_ACCEPTFILES 0x00000010u
#define WS_EX_TRANSPARENT 0x00000020u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_WINDOWEDGE 0x00000100u
#define WS_EX_CLIENTEDGE 0x00000200u
#define WS_EX_CONTEXTHELP 0x00000400u
#define WS_EX_STATICEDGE 0x00020000u
#define WS_EX_APPWINDOW 0x00040000u
#define WS_EX_CONTROLPARENT 0x00010000u
#define WS_EX_NOACTIVATE 0x08000000u

#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u
#define CS_OWNDC 0x0020u
#define CS_CLASSDC 0x0040u
#define CS_PARENTDC 0x0080u
#define CS_NOCLOSE 0x0200u
#define CS_SAVEBITS 0x0800u
#define CS_GLOBALCLASS 0x4000u

// The smallest int, so it cannot be mistaken for a real coordinate, not even a negative one.
#define CW_USEDEFAULT (static_cast<int>(0x80000000u))
#define HWND_DESKTOP (static_cast<HWND>(nullptr))
// The same null value as HWND_DESKTOP; the parameter it is passed to decides the meaning. The
// HWND_ values here are markers, not windows, so they must not be dereferenced.
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<LONG_PTR>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<LONG_PTR>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2)))
#define HWND_MESSAGE (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3)))
#define HWND_BROADCAST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(0xffff)))

// ---- Window and class longs ---------------------------------------------------------------
#define GWLP_WNDPROC (-4)
// Negative indexes name the window's built-in fields. Indexes from zero up address the extra bytes
// that the class asked for with cbWndExtra, which is where DWLP_MSGRESULT points.
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)
// The old names have the same index values but do not make a call pointer-safe: GetWindowLongA
// returns a 32-bit LONG, which cuts off a 64-bit procedure or object pointer. Use the LongPtr
// functions for those.
#define GWL_WNDPROC GWLP_WNDPROC
#define GWL_HINSTANCE GWLP_HINSTANCE
#define GWL_HWNDPARENT GWLP_HWNDPARENT
#define GWL_ID GWLP_ID
#define GWL_USERDATA GWLP_USERDATA
#define DWLP_MSGRESULT 0

// Several class indexes repeat window indexes: -8 is GCLP_MENUNAME here and GWLP_HWNDPARENT above.
// Passing one to the other family's function compiles and reaches a different field.
#define GCLP_MENUNAME (-8)
#define GCLP_HBRBACKGROUND (-10)
#define GCLP_HCURSOR (-12)
#define GCLP_HICON (-14)
#define GCLP_HMODULE (-16)
#define GCL_CBWNDEXTRA (-18)
#define GCL_CBCLSEXTRA (-20)
#define GCLP_WNDPROC (-24)
#define GCL_STYLE (-26)
#define GCLP_HICONSM (-34)
#define GCW_ATOM (-32)

// ---- GetWindow relations, ShowWindow commands, SetWindowPos flags ---------------------------
#define GW_HWNDFIRST 0
#define GW_HWNDLAST 1
#define GW_HWNDNEXT 2
#define GW_HWNDPREV 3
#define GW_OWNER 4
#define GW_CHILD 5
#define GW_ENABLEDPOPUP 6
// The GA_ values are for GetAncestor and number separately from GW_: 1 is GA_PARENT here but
// GW_HWNDLAST for GetWindow.
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10

// The SWP_NO flags switch parts of SetWindowPos off, so flags of zero ask for a move, a resize, a
// new place in the z-order and activation all at once. A call that changes one thing has to name
// everything it leaves alone.
#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define SWP_NOCOPYBITS 0x0100u
#define SWP_NOOWNERZORDER 0x0200u
#define SWP_NOSENDCHANGING 0x0400u
#define SWP_DRAWFRAME SWP_FRAMECHANGED
#define SWP_NOREPOSITION SWP_NOOWNERZORDER
#define SWP_DEFERERASE 0x2000u
#define SWP_ASYNCWINDOWPOS 0x4000u

// ---- Messages -----------------------------------------------------------------------------
#define WM_NULL 0x0000u
#define WM_CREATE 0x0001u
#define WM_DESTROY 0x0002u
#define WM_MOVE 0x0003u
#define WM_SIZE 0x0005u
#define WM_ACTIVATE 0x0006u
#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_ENABLE 0x000Au
#define WM_SETREDRAW 0x000Bu
#define WM_SETTEXT 0x000Cu
#define WM_GETTEXT 0x000Du
#define WM_GETTEXTLENGTH 0x000Eu
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
// By Win32 convention this ends a message loop: GetMessageA returns zero for it, so it is not
// dispatched to a window.
#define WM_QUIT 0x0012u
#define WM_ERASEBKGND 0x0014u
#define WM_SYSCOLORCHANGE 0x0015u
#define WM_SHOWWINDOW 0x0018u
#define WM_SETTINGCHANGE 0x001Au
// The same number as WM_SETTINGCHANGE; a switch that lists both names does not compile.
#define WM_WININICHANGE WM_SETTINGCHANGE
#define WM_ACTIVATEAPP 0x001Cu
#define WM_CANCELMODE 0x001Fu
#define WM_SETCURSOR 0x0020u
#define WM_MOUSEACTIVATE 0x0021u
#define WM_CHILDACTIVATE 0x0022u
#define WM_GETMINMAXINFO 0x0024u
#define WM_DRAWITEM 0x002Bu
#define WM_MEASUREITEM 0x002Cu
#define WM_SETFONT 0x0030u
#define WM_GETFONT 0x0031u
#define WM_WINDOWPOSCHANGING 0x0046u
#define WM_WINDOWPOSCHANGED 0x0047u
#define WM_KEYF1 0x004Du  // posted behind the key-down of F1; the default procedure asks for help
#define WM_COPYDATA 0x004Au
#define WM_NOTIFY 0x004Eu
#define WM_HELP 0x0053u
#define WM_CONTEXTMENU 0x007Bu
#define WM_STYLECHANGING 0x007Cu
#define WM_STYLECHANGED 0x007Du
#define WM_GETICON 0x007Fu
#define WM_SETICON 0x0080u
// Comes before WM_CREATE in Win32, and WM_NCDESTROY comes after WM_DESTROY. A window's attached
// object is therefore best set up in the first and released in the last.
#define WM_NCCREATE 0x0081u
#define WM_NCDESTROY 0x0082u
#define WM_NCCALCSIZE 0x0083u
#define WM_NCHITTEST 0x0084u
#define WM_NCPAINT 0x0085u
#define WM_NCACTIVATE 0x0086u
#define WM_GETDLGCODE 0x0087u
#define WM_NCMOUSEMOVE 0x00A0u
#define WM_NCLBUTTONDOWN 0x00A1u
#define WM_NCLBUTTONUP 0x00A2u
#define WM_NCLBUTTONDBLCLK 0x00A3u
#define WM_NCRBUTTONDOWN 0x00A4u
#define WM_NCRBUTTONUP 0x00A5u
#define WM_NCRBUTTONDBLCLK 0x00A6u
#define WM_NCMBUTTONDOWN 0x00A7u
#define WM_NCMBUTTONUP 0x00A8u
#define WM_NCMBUTTONDBLCLK 0x00A9u
// WM_KEYFIRST and WM_KEYLAST are bounds for the message filters of GetMessageA and PeekMessageA;
// WM_KEYFIRST has the same number as WM_KEYDOWN.
#define WM_KEYFIRST 0x0100u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_DEADCHAR 0x0103u
#define WM_SYSKEYDOWN 0x0104u
#define WM_SYSKEYUP 0x0105u
#define WM_SYSCHAR 0x0106u
#define WM_KEYLAST 0x0109u
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_TIMER 0x0113u
#define WM_HSCROLL 0x0114u
#define WM_VSCROLL 0x0115u
#define WM_INITMENU 0x0116u
#define WM_INITMENUPOPUP 0x0117u
#define WM_MENUSELECT 0x011Fu
#define WM_ENTERIDLE 0x0121u
#define WM_CTLCOLORBTN 0x0135u
#define WM_CTLCOLORDLG 0x0136u
#define WM_CTLCOLORSTATIC 0x0138u
#define WM_MOUSEFIRST 0x0200u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_RBUTTONDBLCLK 0x0206u
#define WM_MBUTTONDOWN 0x0207u
#define WM_MBUTTONUP 0x0208u
#define WM_MBUTTONDBLCLK 0x0209u
#define WM_MOUSEWHEEL 0x020Au
#define WM_XBUTTONDOWN 0x020Bu
#define WM_XBUTTONUP 0x020Cu
#define WM_XBUTTONDBLCLK 0x020Du
// The range ends at the wheel, so code that also wants the X buttons must ask for 0x020B to 0x020D
// itself.
#define WM_MOUSELAST 0x020Au
#define WM_PARENTNOTIFY 0x0210u
#define WM_ENTERMENULOOP 0x0211u
#define WM_EXITMENULOOP 0x0212u
#define WM_SIZING 0x0214u
#define WM_CAPTURECHANGED 0x0215u
#define WM_MOVING 0x0216u
#define WM_ENTERSIZEMOVE 0x0231u
#define WM_EXITSIZEMOVE 0x0232u
#define WM_MOUSEHOVER 0x02A1u
#define WM_MOUSELEAVE 0x02A3u
// Application commands (media keys): lParam's high word holds the command and, in its top four
// bits, the device; DefWindowProc passes an unhandled one to the parent window.
#define WM_APPCOMMAND 0x0319u
#define FAPPCOMMAND_MASK 0xF000u
// Removes the device bits from the high word: 0x800B & ~0xF000 leaves 0x000B, which is 11,
// APPCOMMAND_MEDIA_NEXTTRACK.
#define GET_APPCOMMAND_LPARAM(l) (static_cast<short>(HIWORD(l) & ~FAPPCOMMAND_MASK))
#define APPCOMMAND_MEDIA_NEXTTRACK 11
#define APPCOMMAND_MEDIA_PREVIOUSTRACK 12
#define APPCOMMAND_MEDIA_STOP 13
#define APPCOMMAND_MEDIA_PLAY_PAUSE 14
#define WM_CUT 0x0300u
#define WM_COPY 0x0301u
#define WM_PASTE 0x0302u
#define WM_CLEAR 0x0303u
#define WM_UNDO 0x0304u
#define WM_QUERYNEWPALETTE 0x030Fu
#define WM_PALETTEISCHANGING 0x0310u
#define WM_PALETTECHANGED 0x0311u
#define WM_PRINT 0x0317u
#define WM_PRINTCLIENT 0x0318u
// Numbers from here to below WM_APP are private to a window class, and controls define their own
// messages in it. The same number can mean different things to two windows, so do not broadcast
// them.
#define WM_USER 0x0400u
#define WM_APP 0x8000u

// WM_ACTIVATE states, WM_SIZE kinds, WM_MOUSEACTIVATE answers.
#define WA_INACTIVE 0
#define WA_ACTIVE 1
#define WA_CLICKACTIVE 2
#define SIZE_RESTORED 0
#define SIZE_MINIMIZED 1
#define SIZE_MAXIMIZED 2
#define MA_ACTIVATE 1
// The "and eat" answers drop the mouse click that caused the question, so it does not also reach
// the window as a button message.
#define MA_ACTIVATEANDEAT 2
#define MA_NOACTIVATE 3
#define MA_NOACTIVATEANDEAT 4

// WM_HELP: lParam points to a HELPINFO. A window's help comes from F1 (the focus window asks)
// or from a program that builds the record itself; the default procedure passes it on to the
// parent of a child window or the owner of a top-level window.
#define HELPINFO_WINDOW 0x0001
#define HELPINFO_MENUITEM 0x0002
// dwContextId and the handle are pointer-sized, which adds padding behind iCtrlId on 64-bit
// builds. A program that builds the record itself should take cbSize from sizeof.
struct HELPINFO {
    UINT cbSize;
    int iContextType;     // HELPINFO_WINDOW or HELPINFO_MENUITEM
    int iCtrlId;          // control id of the window, or the menu item's command id
    HANDLE hItemHandle;   // the window, or the menu
    DWORD_PTR dwContextId;
    POINT MousePos;       // screen coordinates of the mouse when help was asked for
};
using LPHELPINFO = HELPINFO*;

// WM_SIZING edges.
#define WMSZ_LEFT 1
// The values add up: left is 1, right is 2, top adds 3 and bottom adds 6, so the bottom right
// corner is 6 + 2 = 8. Adding 9 gives the matching hit-test answer: WMSZ_BOTTOMRIGHT 8 and
// HTBOTTOMRIGHT 17.
#define WMSZ_RIGHT 2
#define WMSZ_TOP 3
#define WMSZ_TOPLEFT 4
#define WMSZ_TOPRIGHT 5
#define WMSZ_BOTTOM 6
#define WMSZ_BOTTOMLEFT 7
#define WMSZ_BOTTOMRIGHT 8

// WM_SYSCOMMAND codes.
#define SC_SIZE 0xF000u
// In Win32 the low four bits of wParam may carry extra detail, so mask before comparing: 0xF012 &
// 0xFFF0 is 0xF010, SC_MOVE.
#define SC_MOVE 0xF010u
#define SC_MINIMIZE 0xF020u
#define SC_MAXIMIZE 0xF030u
#define SC_CLOSE 0xF060u
#define SC_RESTORE 0xF120u
#define SC_MOUSEMENU 0xF090u

// WM_NCHITTEST answers.
#define HTERROR (-2)
// This and HTERROR are negative, so keep a hit-test answer in a signed type. Zero is HTNOWHERE,
// not the client area.
#define HTTRANSPARENT (-1)
#define HTNOWHERE 0
#define HTCLIENT 1
#define HTCAPTION 2
#define HTSYSMENU 3
#define HTMENU 5
#define HTHSCROLL 6
#define HTVSCROLL 7
#define HTMINBUTTON 8
#define HTMAXBUTTON 9
// The eight values from here to HTBOTTOMRIGHT follow the order of the WMSZ_ edges; changing one
// set would break arithmetic between the two.
#define HTLEFT 10
#define HTRIGHT 11
#define HTTOP 12
#define HTTOPLEFT 13
#define HTTOPRIGHT 14
#define HTBOTTOM 15
#define HTBOTTOMLEFT 16
#define HTBOTTOMRIGHT 17
#define HTBORDER 18
#define HTCLOSE 20

// Mouse key state in wParam of mouse messages.
#define MK_LBUTTON 0x0001u
#define MK_RBUTTON 0x0002u
#define MK_SHIFT 0x0004u
#define MK_CONTROL 0x0008u
#define MK_MBUTTON 0x0010u
#define WHEEL_DELTA 120
// The high word is signed: 0xFF88 reads as -120, one notch back. Divide by WHEEL_DELTA for
// notches, and carry the remainder forward, since devices with fine steps send smaller amounts.
#define GET_WHEEL_DELTA_WPARAM(w) (static_cast<short>(HIWORD(w)))
// The cast to short restores the sign: a low word of 0xFFFB becomes -5, where LOWORD alone would
// give 65531. Negative coordinates occur while the mouse is captured and outside the client area.
#define GET_X_LPARAM(lp) (static_cast<int>(static_cast<short>(LOWORD(lp))))
#define GET_Y_LPARAM(lp) (static_cast<int>(static_cast<short>(HIWORD(lp))))

// PeekMessage, message waits and queue status.
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define PM_NOYIELD 0x0002u
#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_HOTKEY 0x0080u
#define QS_ALLPOSTMESSAGE 0x0100u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY)
// Comes to 0xBF and leaves out messages sent by other threads. QS_ALLINPUT below adds
// QS_SENDMESSAGE and comes to 0xFF; neither includes QS_ALLPOSTMESSAGE.
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY | QS_SENDMESSAGE)
// The queue bits move into the upper half of PeekMessageA's flags, next to PM_REMOVE in the lower
// half: QS_INPUT is 7, so this is 0x00070000.
#define PM_QS_INPUT (QS_INPUT << 16)
#define PM_QS_POSTMESSAGE ((QS_POSTMESSAGE | QS_HOTKEY | QS_TIMER) << 16)
#define PM_QS_PAINT (QS_PAINT << 16)
#define PM_QS_SENDMESSAGE (QS_SENDMESSAGE << 16)
// These go into the flags of MsgWaitForMultipleObjectsEx; the plain MsgWaitForMultipleObjects has
// a BOOL parameter for wait-all instead.
#define MWMO_WAITALL 0x0001u
#define MWMO_ALERTABLE 0x0002u
// Lets the wait return for input that is already in the queue but was seen by an earlier peek.
// Without it, Win32 wakes the wait for new input only, and a message left behind can sit
// unnoticed.
#define MWMO_INPUTAVAILABLE 0x0004u

#define SMTO_NORMAL 0x0000u
#define SMTO_BLOCK 0x0001u
#define SMTO_ABORTIFHUNG 0x0002u
#define SMTO_NOTIMEOUTIFNOTHUNG 0x0008u

// RedrawWindow flags.
#define RDW_INVALIDATE 0x0001u
// Most flags come in opposing pairs: RDW_INVALIDATE with RDW_VALIDATE, RDW_ERASE with RDW_NOERASE,
// RDW_FRAME with RDW_NOFRAME. Leaving out both of a pair is not the same as passing the negative
// one.
#define RDW_INTERNALPAINT 0x0002u
#define RDW_ERASE 0x0004u
#define RDW_VALIDATE 0x0008u
#define RDW_NOINTERNALPAINT 0x0010u
#define RDW_NOERASE 0x0020u
#define RDW_NOCHILDREN 0x0040u
#define RDW_ALLCHILDREN 0x0080u
#define RDW_UPDATENOW 0x0100u
#define RDW_ERASENOW 0x0200u
#define RDW_FRAME 0x0400u
#define RDW_NOFRAME 0x0800u

// ScrollWindowEx flags.
#define SW_SCROLLCHILDREN 0x0001u
// These share the SW_ prefix with the ShowWindow commands and also their numbers: SW_INVALIDATE
// and SW_SHOWMINIMIZED are both 2. The compiler will not notice a mix-up.
#define SW_INVALIDATE 0x0002u
#define SW_ERASE 0x0004u
#define SW_SMOOTHSCROLL 0x0010u

// TrackMouseEvent.
#define TME_HOVER 0x00000001u
#define TME_LEAVE 0x00000002u
#define TME_NONCLIENT 0x00000010u
#define TME_QUERY 0x40000000u
// Combined with the kind of tracking to stop: TME_CANCEL | TME_LEAVE ends a pending leave request.
#define TME_CANCEL 0x80000000u
#define HOVER_DEFAULT 0xFFFFFFFFu

// MapVirtualKey kinds.
#define MAPVK_VK_TO_VSC 0
#define MAPVK_VSC_TO_VK 1
#define MAPVK_VK_TO_CHAR 2
#define MAPVK_VSC_TO_VK_EX 3

// ---- Virtual keys -------------------------------------------------------------------------
#define VK_LBUTTON 0x01
// Letters and digits have no names here because their key codes are their ASCII capitals and
// digits: 'A' is 0x41. Key codes are not characters, though: 0x2E is VK_DELETE, while a full stop
// is 0x2E in ASCII.
#define VK_RBUTTON 0x02
#define VK_CANCEL 0x03
#define VK_MBUTTON 0x04
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_CLEAR 0x0C
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_CAPITAL 0x14
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_SNAPSHOT 0x2C
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_HELP 0x2F
#define VK_LWIN 0x5B
#define VK_RWIN 0x5C
#define VK_APPS 0x5D
// Keypad digits are consecutive, so the digit is the code minus VK_NUMPAD0: 0x64 - 0x60 = 4.
#define VK_NUMPAD0 0x60
#define VK_NUMPAD9 0x69
#define VK_NUMPAD4 0x64
#define VK_NUMPAD6 0x66
#define VK_MULTIPLY 0x6A
#define VK_ADD 0x6B
#define VK_SEPARATOR 0x6C
#define VK_SUBTRACT 0x6D
#define VK_DECIMAL 0x6E
#define VK_DIVIDE 0x6F
// Function keys are consecutive: Fn is VK_F1 + n - 1, so F12 is 0x70 + 11 = 0x7B.
#define VK_F1 0x70
#define VK_F2 0x71
#define VK_F3 0x72
#define VK_F4 0x73
#define VK_F5 0x74
#define VK_F6 0x75
#define VK_F7 0x76
#define VK_F8 0x77
#define VK_F9 0x78
#define VK_F10 0x79
#define VK_F11 0x7A
#define VK_F12 0x7B
#define VK_NUMLOCK 0x90
#define VK_SCROLL 0x91
// In Win32, key messages carry the side-neutral VK_SHIFT, VK_CONTROL or VK_MENU; the left and
// right codes are for asking the key state.
#define VK_LSHIFT 0xA0
#define VK_RSHIFT 0xA1
#define VK_LCONTROL 0xA2
#define VK_RCONTROL 0xA3
#define VK_LMENU 0xA4
#define VK_RMENU 0xA5
#define VK_OEM_1 0xBA
#define VK_OEM_PLUS 0xBB
#define VK_OEM_COMMA 0xBC
#define VK_OEM_MINUS 0xBD
#define VK_OEM_PERIOD 0xBE
#define VK_OEM_2 0xBF
#define VK_OEM_3 0xC0
// The four media keys run in the order of the APPCOMMAND_MEDIA_ commands: 0xB0 to 0xB3 stand for
// 11 to 14.
#define VK_MEDIA_NEXT_TRACK 0xB0
#define VK_MEDIA_PREV_TRACK 0xB1
#define VK_MEDIA_STOP 0xB2
#define VK_MEDIA_PLAY_PAUSE 0xB3
#define VK_OEM_4 0xDB
#define VK_OEM_5 0xDC
#define VK_OEM_6 0xDD
#define VK_OEM_7 0xDE

// Standard cursor names for LoadCursorA with a null instance.
#define IDC_ARROW MAKEINTRESOURCEA(32512)
// These are numbers in pointer form, so they may be passed to LoadCursorA but not read or printed
// as strings.
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_UPARROW MAKEINTRESOURCEA(32516)
#define IDC_SIZENWSE MAKEINTRESOURCEA(32642)
#define IDC_SIZENESW MAKEINTRESOURCEA(32643)
#define IDC_SIZEWE MAKEINTRESOURCEA(32644)
#define IDC_SIZENS MAKEINTRESOURCEA(32645)
#define IDC_SIZEALL MAKEINTRESOURCEA(32646)
#define IDC_NO MAKEINTRESOURCEA(32648)
#define IDC_HAND MAKEINTRESOURCEA(32649)

// ---- Records ------------------------------------------------------------------------------
struct WNDCLASSEXA {
    // The size of this struct, set before the call. Apart from this field and hIconSm, the members
    // are those of WNDCLASSA in the same order.
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    // Bytes added to every window of the class, reached through the window-long functions with
    // offsets from zero. A stored pointer needs sizeof(void*) bytes, which is 8 on 64-bit builds,
    // not 4.
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
    HICON hIconSm;
};
struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCSTR lpszMenuName;
    LPCSTR lpszClassName;
};

// WM_COPYDATA's record: the data is valid only during the sent message.
struct COPYDATASTRUCT {
    // A free value for the two sides to agree on, typically the kind of data. A receiver that
    // needs the bytes later has to copy cbData of them before it returns.
    ULONG_PTR dwData;
    DWORD cbData;
    void* lpData;
};
using PCOPYDATASTRUCT = COPYDATASTRUCT*;

// One retrieved message on its way from GetMessageA or PeekMessageA through TranslateMessage to
// DispatchMessageA. hwnd is null for a message posted to a thread, so dispatching it reaches no
// window procedure.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

// The fields run backwards through the arguments of CreateWindowExA, from param to exStyle. Height
// therefore comes before width and y before x, which matters when the record is filled by
// position.
struct CREATESTRUCTA {
    // The last argument of CreateWindowExA, passed on untouched. A window procedure commonly takes
    // its object pointer from here and stores it under GWLP_USERDATA.
    LPVOID lpCreateParams;
    HINSTANCE hInstance;
    HMENU hMenu;
    HWND hwndParent;
    int cy;
    int cx;
    int y;
    int x;
    LONG style;
    LPCSTR lpszName;
    LPCSTR lpszClass;
    DWORD dwExStyle;
};
using LPCREATESTRUCTA = CREATESTRUCTA*;

// Mirrors the arguments of SetWindowPos. During WM_WINDOWPOSCHANGING the handler may edit it to
// alter the move; by WM_WINDOWPOSCHANGED it describes what has happened.
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x;
    int y;
    int cx;
    int cy;
    UINT flags;
};
struct NCCALCSIZE_PARAMS {
    // Used in both directions: on entry rgrc[0] is the proposed window rectangle, and on return
    // the handler has replaced it with the client rectangle.
    RECT rgrc[3];
    WINDOWPOS* lppos;
};
// Comes filled with defaults for WM_GETMINMAXINFO; a handler overwrites just the limits it wants
// to change and leaves the others as they are.
struct MINMAXINFO {
    POINT ptReserved;
    POINT ptMaxSize;
    POINT ptMaxPosition;
    POINT ptMinTrackSize;
    POINT ptMaxTrackSize;
};
// Filled by BeginPaint and handed back unchanged to EndPaint, so the two calls must use the same
// record.
struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};
using LPPAINTSTRUCT = PAINTSTRUCT*;
struct TRACKMOUSEEVENT {
    DWORD cbSize;
    DWORD dwFlags;
    HWND hwndTrack;
    DWORD dwHoverTime;
};
// Monitors. The layer offers no multi-monitor functions (callers look them up by name and
// use a single-monitor stand-in); these are the records those functions take.
#define MONITOR_DEFAULTTONULL 0
#define MONITOR_DEFAULTTOPRIMARY 1
#define MONITOR_DEFAULTTONEAREST 2
#define MONITORINFOF_PRIMARY 1
struct MONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
// Repeats the fields of MONITORINFO at the same offsets, so its address can be passed as an
// LPMONITORINFO after a cast. cbSize tells which it is: 40 bytes for the short form, 72 with the
// device name.
struct MONITORINFOEXA {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
    CHAR szDevice[32];
};
using LPMONITORINFO = MONITORINFO*;
using MONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, LPRECT rect, LPARAM data);

struct WINDOWPLACEMENT {
    UINT length;
    UINT flags;
    UINT showCmd;
    POINT ptMinPosition;
    POINT ptMaxPosition;
    RECT rcNormalPosition;
};

extern "C" {
// ---- Classes ------------------------------------------------------------------------------
PLATFORM_API ATOM RegisterClassExA(const WNDCLASSEXA* wc);
PLATFORM_API ATOM RegisterClassA(const WNDCLASSA* wc);
PLATFORM_API BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance);
PLATFORM_API BOOL GetClassInfoA(HINSTANCE instance, LPCSTR className, WNDCLASSA* out);
PLATFORM_API BOOL GetClassInfoExA(HINSTANCE instance, LPCSTR className, WNDCLASSEXA* out);
PLATFORM_API ULONG_PTR GetClassLongPtrA(HWND hwnd, int index);
PLATFORM_API ULONG_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value);
PLATFORM_API int GetClassNameA(HWND hwnd, LPSTR buffer, int size);

// ---- Windows ------------------------------------------------------------------------------
PLATFORM_API HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                                  int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
PLATFORM_API BOOL DestroyWindow(HWND hwnd);
PLATFORM_API BOOL IsWindow(HWND hwnd);
PLATFORM_API BOOL IsWindowVisible(HWND hwnd);
PLATFORM_API BOOL IsWindowEnabled(HWND hwnd);
PLATFORM_API BOOL IsChild(HWND parent, HWND hwnd);
PLATFORM_API BOOL IsIconic(HWND hwnd);
PLATFORM_API BOOL IsZoomed(HWND hwnd);
// For a top-level popup Win32 answers with the owner here, whereas GetAncestor with GA_PARENT
// stays with the real parent. Choose by which relation is needed.
PLATFORM_API HWND GetParent(HWND hwnd);
PLATFORM_API HWND SetParent(HWND hwnd, HWND newParent);
PLATFORM_API HWND GetAncestor(HWND hwnd, UINT flags);
PLATFORM_API HWND GetWindow(HWND hwnd, UINT relation);
PLATFORM_API HWND GetTopWindow(HWND hwnd);
PLATFORM_API HWND GetDesktopWindow();
PLATFORM_API HWND GetLastActivePopup(HWND hwnd);
PLATFORM_API HWND GetDlgItem(HWND parent, int id);
PLATFORM_API int GetDlgCtrlID(HWND hwnd);
PLATFORM_API BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param);
PLATFORM_API BOOL EnumWindows(WNDENUMPROC proc, LPARAM param);
PLATFORM_API HWND FindWindowA(LPCSTR className, LPCSTR windowName);
PLATFORM_API DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId);

PLATFORM_API LONG_PTR GetWindowLongPtrA(HWND hwnd, int index);
// Returns the previous value, and zero can be a valid one. To tell failure apart, call
// SetLastError(0) first and look at GetLastError afterwards.
PLATFORM_API LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value);
PLATFORM_API LONG GetWindowLongA(HWND hwnd, int index);
PLATFORM_API LONG SetWindowLongA(HWND hwnd, int index, LONG value);
PLATFORM_API BOOL SetWindowTextA(HWND hwnd, LPCSTR text);
PLATFORM_API int GetWindowTextA(HWND hwnd, LPSTR buffer, int size);
PLATFORM_API int GetWindowTextLengthA(HWND hwnd);
PLATFORM_API BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data);
PLATFORM_API HANDLE GetPropA(HWND hwnd, LPCSTR name);
// Gives back the stored handle without freeing what it stands for; that remains the caller's job.
PLATFORM_API HANDLE RemovePropA(HWND hwnd, LPCSTR name);

// For subclassing: a replacement procedure passes messages it does not handle to the one
// SetWindowLongPtrA returned when it was installed. Calling the window's current procedure instead
// would come back to itself.
PLATFORM_API LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
PLATFORM_API LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---- Position, size, visibility -----------------------------------------------------------
PLATFORM_API BOOL ShowWindow(HWND hwnd, int command);
PLATFORM_API BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
PLATFORM_API BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
PLATFORM_API BOOL BringWindowToTop(HWND hwnd);
PLATFORM_API HDWP BeginDeferWindowPos(int count);
// Continue with the handle this returns, not the one passed in, because the batch may have moved
// to grow. Nothing is positioned until EndDeferWindowPos.
PLATFORM_API HDWP DeferWindowPos(HDWP info, HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
PLATFORM_API BOOL EndDeferWindowPos(HDWP info);
PLATFORM_API BOOL GetWindowRect(HWND hwnd, LPRECT rect);
PLATFORM_API BOOL GetClientRect(HWND hwnd, LPRECT rect);
// Null for a window means screen coordinates. A RECT can be converted in one call as two points
// with a count of 2.
PLATFORM_API int MapWindowPoints(HWND from, HWND to, LPPOINT points, UINT count);
PLATFORM_API BOOL ScreenToClient(HWND hwnd, LPPOINT point);
PLATFORM_API BOOL ClientToScreen(HWND hwnd, LPPOINT point);
PLATFORM_API BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle);
PLATFORM_API BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement);
PLATFORM_API BOOL SetWindowPlacement(HWND hwnd, const WINDOWPLACEMENT* placement);
PLATFORM_API HWND WindowFromPoint(POINT point);
// Window regions (window coordinates): the window shows and takes the mouse only inside it.
// SetWindowRgn owns the region from then on; the headless screen honours the shape.
PLATFORM_API int SetWindowRgn(HWND hwnd, HRGN region, BOOL redraw);
// Copies into a region the caller has already created and still owns, unlike SetWindowRgn, which
// takes the region over.
PLATFORM_API int GetWindowRgn(HWND hwnd, HRGN region);
PLATFORM_API HWND ChildWindowFromPoint(HWND parent, POINT point);

// ---- Messages -----------------------------------------------------------------------------
PLATFORM_API BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax);
PLATFORM_API BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags);
// Returns without waiting for the message to be handled, so pointers in the parameters must stay
// valid until then. Data on the sender's stack belongs in SendMessageA.
PLATFORM_API BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
PLATFORM_API BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam);
// Waits for the window procedure's answer. To a window of another thread this blocks until that
// thread handles messages, so two threads sending to each other while holding locks can hang.
PLATFORM_API LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
PLATFORM_API LRESULT SendMessageTimeoutA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                                         DWORD_PTR* result);
PLATFORM_API BOOL SendNotifyMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
PLATFORM_API BOOL InSendMessage();
PLATFORM_API BOOL ReplyMessage(LRESULT result);
PLATFORM_API void PostQuitMessage(int exitCode);
// Turns key-down messages into character messages in the queue; without this call in the loop,
// windows receive no WM_CHAR from the keyboard.
PLATFORM_API BOOL TranslateMessage(const MSG* msg);
PLATFORM_API LRESULT DispatchMessageA(const MSG* msg);
PLATFORM_API BOOL WaitMessage();
PLATFORM_API DWORD GetQueueStatus(UINT flags);
PLATFORM_API BOOL GetInputState();
// By Win32 convention a return of WAIT_OBJECT_0 + count means messages are waiting, not one of the
// handles. Empty the queue before waiting again.
PLATFORM_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                             DWORD wakeMask);
PLATFORM_API DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD milliseconds,
                                               DWORD wakeMask, DWORD flags);
PLATFORM_API UINT RegisterWindowMessageA(LPCSTR name);
// Packs screen coordinates into one value; unpack it with GET_X_LPARAM and GET_Y_LPARAM so
// negative positions survive.
PLATFORM_API DWORD GetMessagePos();
PLATFORM_API LONG GetMessageTime();

// ---- Timers -------------------------------------------------------------------------------
PLATFORM_API UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
PLATFORM_API BOOL KillTimer(HWND hwnd, UINT_PTR id);

// ---- Painting bookkeeping -----------------------------------------------------------------
PLATFORM_API BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
PLATFORM_API BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase);
PLATFORM_API BOOL ValidateRect(HWND hwnd, const RECT* rect);
PLATFORM_API BOOL ValidateRgn(HWND hwnd, HRGN region);
// Paints at once if part of the window is invalid, where InvalidateRect just marks the area and
// leaves WM_PAINT for later.
PLATFORM_API BOOL UpdateWindow(HWND hwnd);
PLATFORM_API BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags);
PLATFORM_API BOOL GetUpdateRect(HWND hwnd, LPRECT rect, BOOL erase);
PLATFORM_API int GetUpdateRgn(HWND hwnd, HRGN region, BOOL erase);
// Moves the pixels of a client area (or of `scroll` within it, limited to `clip`) by dx, dy;
// the part left uncovered is reported through `update` / `updateRect` and, with SW_INVALIDATE,
// invalidated. The invalid region inside moves with the pixels. Answers the update region's
// kind (NULLREGION, SIMPLEREGION, COMPLEXREGION) or ERROR.
PLATFORM_API int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update,
                                LPRECT updateRect, UINT flags);
PLATFORM_API BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip);
// The caption rectangle's flight from `from` to `to` (IDANI_CAPTION) as a window opens or
// closes. No animation is drawn here; FALSE for another kind, a missing rectangle or a window
// that does not exist.
#define IDANI_CAPTION 3
PLATFORM_API BOOL DrawAnimatedRects(HWND hwnd, int animation, const RECT* from, const RECT* to);
PLATFORM_API HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT paint);
// Call it for every BeginPaint, also when nothing was drawn. A WM_PAINT handler that leaves the
// area invalid gets the message again and again.
PLATFORM_API BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
PLATFORM_API HDC GetDC(HWND hwnd);
PLATFORM_API HDC GetWindowDC(HWND hwnd);
// Pairs with GetDC and GetWindowDC; a device context from BeginPaint goes back through EndPaint
// instead.
PLATFORM_API int ReleaseDC(HWND hwnd, HDC dc);

// ---- Capture, focus, activation, enabling -------------------------------------------------
PLATFORM_API HWND SetCapture(HWND hwnd);
PLATFORM_API BOOL ReleaseCapture();
PLATFORM_API HWND GetCapture();
PLATFORM_API HWND SetFocus(HWND hwnd);
PLATFORM_API HWND GetFocus();
PLATFORM_API HWND SetActiveWindow(HWND hwnd);
PLATFORM_API HWND GetActiveWindow();
PLATFORM_API BOOL SetForegroundWindow(HWND hwnd);
PLATFORM_API HWND GetForegroundWindow();
PLATFORM_API BOOL EnableWindow(HWND hwnd, BOOL enable);
PLATFORM_API BOOL TrackMouseEvent(TRACKMOUSEEVENT* track);

// ---- Cursor, keyboard, caret --------------------------------------------------------------
PLATFORM_API BOOL GetCursorPos(LPPOINT point);
PLATFORM_API BOOL SetCursorPos(int x, int y);
PLATFORM_API BOOL ClipCursor(const RECT* rect);
PLATFORM_API BOOL GetClipCursor(LPRECT rect);
PLATFORM_API HCURSOR SetCursor(HCURSOR cursor);
PLATFORM_API HCURSOR GetCursor();
// Moves a display counter up or down rather than setting a state, so each hide needs one matching
// show.
PLATFORM_API int ShowCursor(BOOL show);
// The top bit means the key is down, which makes the SHORT negative, and the lowest bit is the
// toggle state of keys such as Caps Lock. Test with < 0 or & 1, not against TRUE.
PLATFORM_API SHORT GetKeyState(int virtualKey);
PLATFORM_API SHORT GetAsyncKeyState(int virtualKey);
// The caller supplies 256 bytes, one for each virtual key code.
PLATFORM_API BOOL GetKeyboardState(BYTE* state);
PLATFORM_API UINT MapVirtualKeyA(UINT code, UINT mapType);
PLATFORM_API int GetKeyNameTextA(LONG lParam, LPSTR buffer, int size);
PLATFORM_API UINT GetDoubleClickTime();
// A bitmap (not 1, the grey caret) gives the caret its size and shape: its white pixels invert
// what lies under them. The caret keeps a copy; the caller may delete its bitmap at once.
PLATFORM_API BOOL CreateCaret(HWND hwnd, HBITMAP bitmap, int width, int height);
PLATFORM_API BOOL DestroyCaret();
PLATFORM_API BOOL ShowCaret(HWND hwnd);
// Hiding adds up in Win32: after two calls it takes two of ShowCaret before the caret is seen
// again.
PLATFORM_API BOOL HideCaret(HWND hwnd);
PLATFORM_API BOOL SetCaretPos(int x, int y);
PLATFORM_API BOOL GetCaretPos(LPPOINT point);
PLATFORM_API UINT GetCaretBlinkTime();
// 0 or INFINITE switches blinking off: a shown caret then stays drawn.
PLATFORM_API BOOL SetCaretBlinkTime(UINT milliseconds);
}
