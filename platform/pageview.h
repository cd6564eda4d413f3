// The page view: the window that stands where a hosted web browser would. It fetches pages
// through the layer's internet calls (http and https on a worker thread), reads "res://<module
// path>/<id>" pages from a module's HTML resources and "file://" pages from disk, and parses
// them with libxml2's HTML parser. It shows the title, text, images by their alt text, links,
// and forms with their fields (edit controls) and submit buttons; it follows links and form
// posts (url-encoded or multipart). No script runs: a page's noscript part is shown instead.
// Every navigation is announced first (BeforeNavigate2, which may cancel it), loads report
// their progress (ProgressChange) and a finished page DocumentComplete. A page that cannot be
// fetched navigates to "res://shdoclc.dll/navcancl.htm", which an owner may intercept to
// show an error page of its own.
#pragma once

#include <string>

#include "platform/window.h"

#define WC_PAGEVIEWA "KwPageView"

struct IPageViewEvents {
    virtual void BeforeNavigate2(HWND view, const char* url, const void* postData, DWORD postSize, const char* headers,
                                 BOOL* cancel) = 0;
    virtual void DocumentComplete(HWND view, const char* url) = 0;
    virtual void ProgressChange(HWND view, LONG progress, LONG progressMax) = 0;

protected:
    ~IPageViewEvents() = default;
};

struct PageViewNavigate {
    const char* url;
    const void* postData;  // null: GET
    DWORD postSize;
    const char* headers;  // extra request header lines, or null
};

// lParam: IPageViewEvents* (null to stop the events).
#define PVM_SETEVENTS (WM_USER + 0x300)
// lParam: const PageViewNavigate*. Returns TRUE when the navigation started (not cancelled).
#define PVM_NAVIGATE (WM_USER + 0x301)
#define PVM_STOP (WM_USER + 0x302)
// wParam: buffer size, lParam: buffer. Returns the text's length.
#define PVM_GETTITLE (WM_USER + 0x303)
#define PVM_GETLINKCOUNT (WM_USER + 0x304)
// wParam: link index, lParam: PageViewLink*. FALSE for an index out of range.
#define PVM_GETLINK (WM_USER + 0x305)
// wParam: link index. Follows the link as a click does.
#define PVM_FOLLOWLINK (WM_USER + 0x306)
// The address of the page shown (wParam size, lParam buffer).
#define PVM_GETURL (WM_USER + 0x307)
// The page's visible text, lines ended by '\n' (wParam size, lParam buffer); returns the length.
#define PVM_GETTEXT (WM_USER + 0x308)
// Nonzero while a page loads.
#define PVM_BUSY (WM_USER + 0x309)
// The words and headings the last paint drew: a paint draws only what its update area shows.
#define PVM_GETPAINTED (WM_USER + 0x30A)

struct PageViewLink {
    char text[256];
    char url[2084];  // absolute
    RECT rect;       // the link's first word, in the view's client coordinates
};

extern "C" {
// Registers the window class (once per process); CreateWindowExA(0, WC_PAGEVIEWA, ...) then.
PLATFORM_API BOOL PageView_Register();
}
