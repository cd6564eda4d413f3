// The multi-monitor functions the kernel and its windows use, bound at start-up to the
// system's own when it has them, else to fallbacks that present the whole screen as the one
// primary monitor. Bound once (kernel start-up, or first use); read without lock afterwards.
#pragma once

#include "kernel/foundation/kwbase.h"

constexpr DWORD KW_MONITOR_DEFAULTTONULL = 0;
constexpr DWORD KW_MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD KW_MONITOR_DEFAULTTONEAREST = 2;
constexpr DWORD KW_MONITORINFOF_PRIMARY = 1;

struct KWMONITORINFO {
    DWORD cbSize;
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags;
};
using KWMONITORENUMPROC = BOOL (*)(HMONITOR monitor, HDC dc, RECT* rect, LPARAM data);

KWAPI HMONITOR KwMonitorFromWindow(HWND window, DWORD flags);
KWAPI HMONITOR KwMonitorFromRect(const RECT* rect, DWORD flags);
KWAPI HMONITOR KwMonitorFromPoint(POINT point, DWORD flags);
KWAPI BOOL KwGetMonitorInfo(HMONITOR monitor, KWMONITORINFO* info);
KWAPI BOOL KwEnumDisplayMonitors(HDC dc, const RECT* clip, KWMONITORENUMPROC proc, LPARAM data);

// Internal: binds the five functions (kernel start-up); TRUE when all are the system's own.
BOOL KwMultiMon_Bind();
