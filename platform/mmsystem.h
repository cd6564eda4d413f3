// The multimedia interface: result codes, time records and callback kinds shared by the wave
// devices (mmwave.h), the MIDI devices and streams (mmmidi.h) and the multimedia timers
// (mmtimer.h), which this header brings in together.
#pragma once

#include "platform/clock.h"
#include "platform/mmreg.h"
#include "platform/types.h"

// Result codes of the device functions.
#define MMSYSERR_NOERROR 0u
#define MMSYSERR_BASE 0u
#define MMSYSERR_ERROR (MMSYSERR_BASE + 1)
#define MMSYSERR_BADDEVICEID (MMSYSERR_BASE + 2)
#define MMSYSERR_NOTENABLED (MMSYSERR_BASE + 3)
#define MMSYSERR_ALLOCATED (MMSYSERR_BASE + 4)
#define MMSYSERR_INVALHANDLE (MMSYSERR_BASE + 5)
#define MMSYSERR_NODRIVER (MMSYSERR_BASE + 6)
#define MMSYSERR_NOMEM (MMSYSERR_BASE + 7)
#define MMSYSERR_NOTSUPPORTED (MMSYSERR_BASE + 8)
#define MMSYSERR_BADERRNUM (MMSYSERR_BASE + 9)
#define MMSYSERR_INVALFLAG (MMSYSERR_BASE + 10)
#define MMSYSERR_INVALPARAM (MMSYSERR_BASE + 11)
#define MMSYSERR_HANDLEBUSY (MMSYSERR_BASE + 12)
#define MMSYSERR_INVALIDALIAS (MMSYSERR_BASE + 13)
#define MMSYSERR_BADDB (MMSYSERR_BASE + 14)
#define MMSYSERR_KEYNOTFOUND (MMSYSERR_BASE + 15)
#define MMSYSERR_READERROR (MMSYSERR_BASE + 16)
#define MMSYSERR_WRITEERROR (MMSYSERR_BASE + 17)
#define MMSYSERR_DELETEERROR (MMSYSERR_BASE + 18)
#define MMSYSERR_VALNOTFOUND (MMSYSERR_BASE + 19)
#define MMSYSERR_NODRIVERCB (MMSYSERR_BASE + 20)
#define MMSYSERR_MOREDATA (MMSYSERR_BASE + 21)
#define MMSYSERR_LASTERROR (MMSYSERR_BASE + 21)

// Name lengths of the capability records (including the terminating zero).
#define MAXPNAMELEN 32
#define MAXERRORLENGTH 256

// How an open device reports to its owner (the high word of the open flags).
#define CALLBACK_TYPEMASK 0x00070000ul
#define CALLBACK_NULL 0x00000000ul
#define CALLBACK_WINDOW 0x00010000ul
#define CALLBACK_TASK 0x00020000ul
#define CALLBACK_THREAD CALLBACK_TASK
#define CALLBACK_FUNCTION 0x00030000ul
#define CALLBACK_EVENT 0x00050000ul

// A position in one of several units; wType says which member holds it.
#define TIME_MS 0x0001u
#define TIME_SAMPLES 0x0002u
#define TIME_BYTES 0x0004u
#define TIME_SMPTE 0x0008u
#define TIME_MIDI 0x0010u
#define TIME_TICKS 0x0020u

struct MMTIME {
    UINT wType;
    union {
        DWORD ms;
        DWORD sample;
        DWORD cb;
        DWORD ticks;
        struct {
            BYTE hour, min, sec, frame, fps, dummy;
            BYTE pad[2];
        } smpte;
        struct {
            DWORD songptrpos;
        } midi;
    } u;
};
using PMMTIME = MMTIME*;
using LPMMTIME = MMTIME*;

// Owner callback of a device opened with CALLBACK_FUNCTION.
using DRVCALLBACK = void (*)(HANDLE device, UINT msg, DWORD_PTR instance, DWORD_PTR param1,
                             DWORD_PTR param2);
using LPDRVCALLBACK = DRVCALLBACK;

#include "platform/mmmidi.h"
#include "platform/mmtimer.h"
#include "platform/mmwave.h"
