// Files dropped on a window the old way: a window with WS_EX_ACCEPTFILES (DragAcceptFiles) and
// no OLE drop target gets WM_DROPFILES with a drop handle, a global-memory block holding a
// DROPFILES header and the file names (double-zero terminated). The receiver reads it with
// DragQueryFileA and DragQueryPoint and frees it with DragFinish.
#pragma once

#include "platform/memory.h"
#include "platform/window.h"

#define WM_DROPFILES 0x0233u

using HDROP = HGLOBAL;

// The block's header; the names start pFiles bytes from the start, ANSI (UTF-8) when fWide is
// 0, else UTF-16. pt is in the client coordinates of the window dropped on.
struct DROPFILES {
    DWORD pFiles;
    POINT pt;
    BOOL fNC;
    BOOL fWide;
};

// index 0xFFFFFFFF: the number of files. buffer null: the name's length without its zero.
// Otherwise copies at most size - 1 bytes and a zero, and answers the bytes copied. 0 for an
// index out of range. Names are read only as far as the block really goes.
PLATFORM_API UINT DragQueryFileA(HDROP drop, UINT index, char* buffer, UINT size);
// The drop point in the client coordinates of the window; TRUE when it was in the client area.
PLATFORM_API BOOL DragQueryPoint(HDROP drop, POINT* point);
PLATFORM_API void DragFinish(HDROP drop);
PLATFORM_API void DragAcceptFiles(HWND hwnd, BOOL accept);
// A drop block for `count` names (UTF-8) dropped at `point`; null when out of memory.
PLATFORM_API HDROP DragCreateDropBlock(const char* const* names, UINT count, POINT point, BOOL nonClient);
