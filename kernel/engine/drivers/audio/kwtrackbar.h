// The kernel's trackbar control as far as the wave settings page uses it: its class name, the
// private messages for range and position, and the default scroll procedure. Until the
// kernel's own UI controls carry the trackbar, the class is the platform's horizontal scroll
// bar under the kernel's name (registered only when no class of that name exists yet).
// UI thread only.
#pragma once

#include "platform/window.h"

#define KWTRACKBAR_CLASSNAME "KwKrn_Trackbar_Class"

constexpr UINT KWCM_GETPOS = 1546;       // answers the position
constexpr UINT KWCM_SETRANGEMIN = 1550;  // lParam: the minimum; wParam 1: redraw
constexpr UINT KWCM_SETRANGEMAX = 1551;  // lParam: the maximum; wParam 1: redraw
constexpr UINT KWCM_SETPOS = 1552;       // lParam: the position; wParam 1: notify the owner

// Registers the stand-in class unless a class of that name is registered already.
bool KwTrackbar_Register();

// The new position for a WM_HSCROLL from the trackbar (lParam), moved by the line or page
// step or to the thumb, kept within the range and set on the trackbar.
int Trackbar_DefScrollProc(UINT message, WPARAM wParam, LPARAM lParam, int lineStep, int pageStep);
