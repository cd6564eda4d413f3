// The mouse gestures a track view runs, one record each, held by the view that runs them: a
// fade or gain handle drag and a snap offset mark drag. A gesture fills its record when it
// begins and resets it when it ends or the capture goes, so two views (the main one, the
// Chopper's lanes, a clip view) never read or end each other's drag. All zero is idle, as the
// view's initialisation leaves it. Types only. UI thread.
#pragma once

#include "platform/types.h"

struct tKWLIST;
struct TrackViewPane;

// A fade or gain handle drag (tvfadeedit.cpp): what the drag keeps fixed, the handle's time at
// the press and its limits as offsets from it, the fades as they were, and the tip beside it.
struct FadeDrag {
    DWORD flags;
    LONGLONG origin;
    float pressGain;
    LONGLONG lowest, highest;
    LONGLONG savedFadeIn, savedFadeOut;
    RECT tipRect;
};

// An event's snap offset mark dragged in the track area (tvsnapmark.cpp).
struct SnapMarkDrag {
    int state;  // idle, pressed, dragging or right-pressed
    HWND window;
    POINT press;
    LONGLONG rangeMax;
    LONGLONG savedOffset;
    RECT tip;
};
