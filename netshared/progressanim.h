// The moving picture of the network components' progress windows and what replaces it at the
// end: an animation played over and over while the work runs, then a still end picture placed
// at the animation's right edge. UI thread.
#pragma once

#include "platform/windows.h"

// Opens the bitmap strip `strip` of `module` in the dialog's animation control and plays it
// repeatedly.
void NetAnim_Start(HWND dialog, int animationId, HINSTANCE module, int strip);

// Stops and hides the animation and shows the picture control with the bitmap `picture`, its
// right edge on the animation's.
void NetAnim_ShowEnd(HWND dialog, int animationId, int pictureId, HINSTANCE module, int picture);

// A progress bar of the range 0..100 made in the dialog at a rectangle in dialog units.
HWND NetAnim_MakeBar(HWND dialog, int id, int x, int y, int width, int height);

// Frees the end picture the picture control holds (the control does not own it).
void NetAnim_Release(HWND dialog, int pictureId);
