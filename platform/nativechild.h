// A native child window of the window system, for code that draws into a window of its own (a
// plug-in's editor): it covers a layer window's client rectangle inside the native top-level
// window that shows it, and follows that window's position, size, visibility and the clipping
// by its parents when NativeChild_Update is called. Back ends without native windows (the
// headless one) make none. UI thread.
#pragma once

#include "platform/types.h"

struct NativeChild;

extern "C" {
// Null where the back end has no native windows, or the window's top-level window is not shown.
PLATFORM_API NativeChild* NativeChild_Create(HWND window);
// The native window's handle as plug-in editors take it (an X11 window id).
PLATFORM_API void* NativeChild_Handle(NativeChild* child);
// Follows the layer window: place, size, shown or hidden, cut by its parents' client areas.
PLATFORM_API void NativeChild_Update(NativeChild* child);
PLATFORM_API void NativeChild_Destroy(NativeChild* child);
// The native rectangle the child covers now, relative to its top-level window's rectangle
// (which the native top-level window shows whole), and whether it is mapped (tests).
PLATFORM_API BOOL NativeChild_GetPlacement(NativeChild* child, RECT* rect, BOOL* shown);
}
