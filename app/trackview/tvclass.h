// The track view window class as the program's start-up and exit see it: registered once
// before any view window exists, cleaned up once at exit. UI thread.
#pragma once

#include "platform/window.h"

// Class name of the track view windows.
extern const char* const kTrackViewClassName;
// Prepares the shared drawing resources and registers the class; its atom (0 on failure).
ATOM TrackView_RegisterClass(HINSTANCE instance);
// Releases what registration prepared; 1.
BOOL TrackView_CleanupClasses(HINSTANCE instance);
