// Drawing helpers shared by the panes: a frame of given thickness painted with a raster
// operation, a button cell with an image-list glyph, a centred label and an empty drawing
// callback. UI thread; called from paints.
#pragma once

#include "platform/commctrl.h"
#include "platform/gdi.h"

void UiDraw_PatFrame(HDC dc, const RECT* rect, int w, int h, DWORD rop);
void UiDraw_NoOp(void*, void*);
void UiDraw_ImageButton(HDC dc, const RECT* cell, int x, int y, int image, HIMAGELIST normal, HIMAGELIST hot,
                        LPARAM ignored, BOOL enabled, BOOL isHot, BOOL pressed, BOOL checked);
void UiDraw_CenteredLabel(HDC dc, const char* text, const RECT* rect);
// A pane opening or closing: its caption flies from `source` to the window's rectangle, drawn
// through one kept popup ("Static", zero size) that carries the caption; made on first use.
void UiDraw_AnimateWindowRect(HWND window, const char* caption, const RECT* source);
// Destroys the kept popup (at shutdown).
void UiDraw_DestroyAnimationWindow();
