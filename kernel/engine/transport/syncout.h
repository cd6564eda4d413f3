// The sync output service: MIDI time code to one MIDI output device. While started, a periodic
// multimedia timer counts quarter frames off a millisecond position clock and sends them
// (0xF1) straight from its callback; full-frame messages go out on request and at close. The
// time code generator of the transport is its one caller; the timer thread is the other
// thread that touches a handle, and the position state they share is guarded by the handle's
// lock (held only for integer steps and short sends, never around the timer's cancel).
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/mmsystem.h"

struct SyncOutRecord;
using HSYNCOUT = SyncOutRecord*;

// Parameter ids of syncoutSetParam.
enum : UINT {
    SYNCOUT_FREERUN = 0,
    SYNCOUT_RESOLUTION = 1,
    SYNCOUT_PERIOD = 2,
    SYNCOUT_RATE = 3,
    SYNCOUT_HOURS = 4,
    SYNCOUT_MINUTES = 5,
    SYNCOUT_SECONDS = 6,
    SYNCOUT_FRAMES = 7,
    SYNCOUT_PIECE = 8,
    SYNCOUT_LIMIT = 10,
    SYNCOUT_HOLD = 11,
    SYNCOUT_LARGESTSTEP = 12,
};

// A new handle (all zero: closed, stopped), or null.
KWAPI HSYNCOUT syncoutAllocHandle();
// Frees a handle; a running timer is stopped and an output left open is closed first.
KWAPI void syncoutFreeHandle(HSYNCOUT handle);
// Opens a MIDI output device; 0 (and nothing done) when one is open already.
KWAPI MMRESULT syncoutOpen(HSYNCOUT handle, UINT deviceId);
// Stops, sends a full frame, closes the output. 0.
KWAPI MMRESULT syncoutClose(HSYNCOUT handle);
// Sets one parameter; unknown ids and time code fields out of their range change nothing.
KWAPI void syncoutSetParam(HSYNCOUT handle, UINT id, DWORD value);
// Starts the timer at a position (100-ns units); exact selects 30 frames a second for rate
// code 1 (else 29.97). A running timer is stopped first. 0, or -1 when no timer could be had.
KWAPI LONG syncoutStartSmpte(HSYNCOUT handle, LONGLONG position, BOOL exact);
KWAPI LONG syncoutStopSmpte(HSYNCOUT handle);
// Moves the position clock (100-ns position, 100-ns largest step).
KWAPI void syncoutUpdatePosition(HSYNCOUT handle, LONGLONG position, LONGLONG largestStep);
KWAPI void syncoutSendFFrameMsg(HSYNCOUT handle);
// The current time code as a TIME_SMPTE record; 1, or 0 for a null handle.
LONG syncoutGetSmpteTime(HSYNCOUT handle, MMTIME* time);
