// The mouse gestures a track view runs, one record each, held by the view that runs them: a
// fade or gain handle drag, a marker or loop drag on a bar, a tempo change drag, a snap offset
// mark drag and a paint or erase stroke's auto-scroll. A gesture fills its record when it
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

// A drag on a marker bar (tvmarkerbar.cpp): a marker or region edge, the loop region or its
// edges, or a press on the empty bar. The pane is null while no bar drag runs.
struct MarkerDrag {
    TrackViewPane* pane = nullptr;
    tKWLIST* list = nullptr;
    LONG index = -1;
    DWORD hit = 0;
    bool loop = false;
    bool undoOpen = false;
    bool firstStep = true;
    bool slaved = false;
    int lastX = 0;
    // The time under the press: a step's offset is the time under the pointer less this, so a
    // marker stays under the pointer while the view scrolls.
    LONGLONG pressTime = 0;
    LONGLONG originStart = 0, originLength = 0;
};

// A tempo or time signature change dragged on the tempo bar (tvtempobar.cpp); active while a
// press on a change holds the mouse.
struct TempoDrag {
    bool active = false;
    LONG index = -1;
    bool timeSig = false;
    bool tempo = false;
    bool undoOpen = false;
    int lastX = 0;
    // The time under the press: the change follows the time under the pointer while the view
    // scrolls.
    LONGLONG pressTime = 0;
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

// A paint or erase stroke's auto-scroll (tvpainttool.cpp): the zone inside which the stroke does
// not scroll, and whether this view's stroke installed the scrolling filter.
struct PaintStroke {
    RECT zone;
    bool filterOn;
};
