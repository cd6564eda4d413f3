// Real-time MIDI input monitoring of the project's mixer: the active engine mixer monitors its
// inputs while it is on, and the project's mixer block mirrors the state. Structural changes
// of the mixer switch it off around themselves and on again when they succeed. UI thread only.
#pragma once

#include "platform/windows.h"

struct tKWPROJECT;

// 1 while the active mixer monitors its inputs, else 0 (also without a mixer); the answer is
// stored in the project's block.
LONG ProjMixer_IsMidiInputMonitored(tKWPROJECT* project);
// Switches monitoring on when it is off (the mixer's callbacks get the client context first):
// the mixer's answer, E_UNEXPECTED without an active mixer.
HRESULT ProjMixer_StartMidiInputMonitor(tKWPROJECT* project);
// Switches monitoring off when it is on; S_OK.
HRESULT ProjMixer_StopMidiInputMonitor(tKWPROJECT* project);
// 1 when monitoring may be switched on: the transport neither plays nor records.
LONG ProjMixer_CanMonitorMidiInput();
// Starts monitoring when it is off, stops it when it is on; the UI hears of it (0x8000).
HRESULT ProjMixer_ToggleMidiInputMonitor(tKWPROJECT* project);
// After the MIDI devices changed: while the transport is idle and the audio ports are kept
// open, the mixer is prepared again (`reopen`, monitoring restarted when it was on) or
// monitoring stops and the mixer is unprepared. The UI's title is refreshed either way.
HRESULT ProjMixer_RefreshMidiInputMonitor(tKWPROJECT* project, BOOL reopen);
