// Glue between the menu units and the window manager's non-client code: the menu bar's
// place in a frame, its drawing and its tracking. Only platform/src includes it.
#pragma once

#include <vector>

#include "platform/menu.h"

namespace kwplat::menu {

constexpr int kBarHeight = 20;

// The bar's rectangle in window coordinates (empty when the window shows no bar).
RECT BarRect(HWND frame);
void RepaintBar(HWND frame);
void LayoutBar(HMENU menu, HDC dc, const RECT& barRect, std::vector<RECT>& rects);
void DrawBar(HWND frame, HMENU menu, HDC dc, const RECT& barRect);
// Runs the menu loop on the bar: item selected first (-1: the first), its pop-up opened.
void TrackBar(HWND frame, HMENU menu, int item, bool open, bool byKeyboard);
int BarItemForChar(HMENU menu, char c);

}  // namespace kwplat::menu
