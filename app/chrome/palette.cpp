// The palette messages of the program's windows (palette.h).
#include "app/chrome/palette.h"

#include "platform/gdi.h"

LRESULT App_HandlePaletteMessage(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_QUERYNEWPALETTE && message != WM_PALETTECHANGED) return 0;
    const bool changed = message == WM_PALETTECHANGED;
    // A change this window caused itself needs nothing more.
    if (changed && reinterpret_cast<HWND>(wParam) == window) return 0;
    HDC dc = GetDC(window);
    if (!dc) return 0;
    HPALETTE old = SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), changed ? TRUE : FALSE);
    const UINT realised = RealizePalette(dc);
    if (realised || changed) InvalidateRect(window, nullptr, TRUE);
    if (old) SelectPalette(dc, old, TRUE);
    ReleaseDC(window, dc);
    return static_cast<LRESULT>(realised);
}
