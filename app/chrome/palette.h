// What every window of the program does with the system's palette messages. UI thread.
#pragma once

#include "platform/window.h"

// Palette messages of a window: the default palette realised in its device context; the
// window repaints when colours changed. The number of colours realised.
LRESULT App_HandlePaletteMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
