// MIDI output and input devices and MIDI streams: the midiOut, midiIn and midiStream families.
// Devices are the ALSA sequencer's ports (when the sequencer can be opened) followed by the
// layer's virtual port pair, "Virtual MIDI Out" and "Virtual MIDI In": what is sent to the
// virtual output arrives, time-stamped, at the virtual input.
#pragma once

#include "platform/mmsystem.h"

DECLARE_HANDLE(HMIDIOUT);
DECLARE_HANDLE(HMIDIIN);
DECLARE_HANDLE(HMIDISTRM);
using LPHMIDIOUT = HMIDIOUT*;
using LPHMIDIIN = HMIDIIN*;
using LPHMIDISTRM = HMIDISTRM*;

// The device id of the MIDI mapper: the first output device. Inputs have no mapper.
#define MIDI_MAPPER (static_cast<UINT>(-1))

// MIDI result codes.
#define MIDIERR_BASE 64u
#define MIDIERR_UNPREPARED (MIDIERR_BASE + 0)
#define MIDIERR_STILLPLAYING (MIDIERR_BASE + 1)
#define MIDIERR_NOMAP (MIDIERR_BASE + 2)
#define MIDIERR_NOTREADY (MIDIERR_BASE + 3)
#define MIDIERR_NODEVICE (MIDIERR_BASE + 4)
#define MIDIERR_INVALIDSETUP (MIDIERR_BASE + 5)
#define MIDIERR_BADOPENMODE (MIDIERR_BASE + 6)
#define MIDIERR_DONT_CONTINUE (MIDIERR_BASE + 7)
#define MIDIERR_LASTERROR (MIDIERR_BASE + 7)

// Messages to the owner of an open device (callback `msg`).
#define MIM_OPEN 0x3C1u
#define MIM_CLOSE 0x3C2u
#define MIM_DATA 0x3C3u
#define MIM_LONGDATA 0x3C4u
#define MIM_ERROR 0x3C5u
#define MIM_LONGERROR 0x3C6u
#define MOM_OPEN 0x3C7u
#define MOM_CLOSE 0x3C8u
#define MOM_DONE 0x3C9u
#define MIM_MOREDATA 0x3CCu
#define MOM_POSITIONCB 0x3CAu

// Capabilities.
#define MOD_MIDIPORT 1u
#define MIDICAPS_VOLUME 0x0001u
#define MIDICAPS_LRVOLUME 0x0002u
#define MIDICAPS_CACHE 0x0004u
#define MIDICAPS_STREAM 0x0008u

struct MIDIOUTCAPSA {
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    WORD wTechnology;
    WORD wVoices;
    WORD wNotes;
    WORD wChannelMask;
    DWORD dwSupport;
};
using LPMIDIOUTCAPSA = MIDIOUTCAPSA*;

struct MIDIINCAPSA {
    WORD wMid;
    WORD wPid;
    UINT vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD dwSupport;
};
using LPMIDIINCAPSA = MIDIINCAPSA*;

// A block of MIDI data: system-exclusive bytes for midiOutLongMsg and midiInAddBuffer, stream
// events for midiStreamOut.
struct MIDIHDR {
    LPSTR lpData;
    DWORD dwBufferLength;
    DWORD dwBytesRecorded;
    DWORD_PTR dwUser;
    DWORD dwFlags;
    MIDIHDR* lpNext;
    DWORD_PTR reserved;
    DWORD dwOffset;  // offset of the event that caused MOM_POSITIONCB
    DWORD_PTR dwReserved[8];
};
using LPMIDIHDR = MIDIHDR*;

#define MHDR_DONE 0x00000001u
#define MHDR_PREPARED 0x00000002u
#define MHDR_INQUEUE 0x00000004u
#define MHDR_ISSTRM 0x00000008u

// Stream events in a MIDIHDR: delta ticks, stream id, event word, then for MEVT_F_LONG events
// the bytes (length in the low 24 bits of the event word) padded to a multiple of 4.
struct MIDIEVENT {
    DWORD dwDeltaTime;
    DWORD dwStreamID;
    DWORD dwEvent;
    DWORD dwParms[1];
};

#define MEVT_F_SHORT 0x00000000u
#define MEVT_F_LONG 0x80000000u
#define MEVT_F_CALLBACK 0x40000000u
#define MEVT_EVENTTYPE(x) static_cast<BYTE>(((x) >> 24) & 0xFF)
#define MEVT_EVENTPARM(x) static_cast<DWORD>((x) & 0x00FFFFFFu)
#define MEVT_SHORTMSG 0x00u
#define MEVT_TEMPO 0x01u
#define MEVT_NOP 0x02u
#define MEVT_LONGMSG 0x80u
#define MEVT_COMMENT 0x82u
#define MEVT_VERSION 0x84u

// Stream properties.
#define MIDIPROP_SET 0x80000000u
#define MIDIPROP_GET 0x40000000u
#define MIDIPROP_TIMEDIV 0x00000001u
#define MIDIPROP_TEMPO 0x00000002u

struct MIDIPROPTIMEDIV {
    DWORD cbStruct;
    DWORD dwTimeDiv;  // ticks per quarter note (1 to 0x7FFF)
};
struct MIDIPROPTEMPO {
    DWORD cbStruct;
    DWORD dwTempo;  // microseconds per quarter note
};

extern "C" {
PLATFORM_API UINT midiOutGetNumDevs();
PLATFORM_API MMRESULT midiOutGetDevCapsA(UINT_PTR deviceId, LPMIDIOUTCAPSA caps, UINT size);
// Callback kinds: CALLBACK_NULL, CALLBACK_FUNCTION (MOM_OPEN/MOM_DONE/MOM_CLOSE) and
// CALLBACK_EVENT (the event is set for each of them).
PLATFORM_API MMRESULT midiOutOpen(LPHMIDIOUT out, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
PLATFORM_API MMRESULT midiOutClose(HMIDIOUT out);
// A packed message: status in the low byte, then the data bytes.
PLATFORM_API MMRESULT midiOutShortMsg(HMIDIOUT out, DWORD message);
// Sends the header's bytes; the header is returned (MHDR_DONE, MOM_DONE) once they are out.
PLATFORM_API MMRESULT midiOutLongMsg(HMIDIOUT out, LPMIDIHDR header, UINT size);
PLATFORM_API MMRESULT midiOutPrepareHeader(HMIDIOUT out, LPMIDIHDR header, UINT size);
PLATFORM_API MMRESULT midiOutUnprepareHeader(HMIDIOUT out, LPMIDIHDR header, UINT size);
// Turns off every note this handle turned on; on a stream, stops it as midiStreamStop does.
PLATFORM_API MMRESULT midiOutReset(HMIDIOUT out);

PLATFORM_API UINT midiInGetNumDevs();
PLATFORM_API MMRESULT midiInGetDevCapsA(UINT_PTR deviceId, LPMIDIINCAPSA caps, UINT size);
// Messages arrive between midiInStart and midiInStop as MIM_DATA (packed message, time stamp in
// ms since midiInStart) and MIM_LONGDATA (a filled system-exclusive buffer, time stamp).
PLATFORM_API MMRESULT midiInOpen(LPHMIDIIN in, UINT deviceId, DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
PLATFORM_API MMRESULT midiInClose(HMIDIIN in);
PLATFORM_API MMRESULT midiInPrepareHeader(HMIDIIN in, LPMIDIHDR header, UINT size);
PLATFORM_API MMRESULT midiInUnprepareHeader(HMIDIIN in, LPMIDIHDR header, UINT size);
PLATFORM_API MMRESULT midiInAddBuffer(HMIDIIN in, LPMIDIHDR header, UINT size);
PLATFORM_API MMRESULT midiInStart(HMIDIIN in);
// Stops input; a partly filled system-exclusive buffer is returned.
PLATFORM_API MMRESULT midiInStop(HMIDIIN in);
// Stops input and returns every queued buffer.
PLATFORM_API MMRESULT midiInReset(HMIDIIN in);

// A stream opens paused, with 96 ticks per quarter note and 500,000 us per quarter note. Its
// handle is also an output handle (midiOutShortMsg, midiOutPrepareHeader...). Callbacks:
// CALLBACK_FUNCTION or CALLBACK_NULL; MOM_POSITIONCB for events with MEVT_F_CALLBACK.
PLATFORM_API MMRESULT midiStreamOpen(LPHMIDISTRM stream, UINT* deviceId, DWORD count, DWORD_PTR callback,
                                     DWORD_PTR instance, DWORD flags);
PLATFORM_API MMRESULT midiStreamClose(HMIDISTRM stream);
// MIDIPROP_GET or MIDIPROP_SET with MIDIPROP_TIMEDIV (MIDIPROPTIMEDIV) or MIDIPROP_TEMPO
// (MIDIPROPTEMPO).
PLATFORM_API MMRESULT midiStreamProperty(HMIDISTRM stream, LPBYTE data, DWORD property);
// Queues a prepared header of events; its first delta counts from the previous event played.
PLATFORM_API MMRESULT midiStreamOut(HMIDISTRM stream, LPMIDIHDR header, UINT size);
PLATFORM_API MMRESULT midiStreamRestart(HMIDISTRM stream);
PLATFORM_API MMRESULT midiStreamPause(HMIDISTRM stream);
// Returns every queued header, turns off sounding notes and sets the position back to 0.
PLATFORM_API MMRESULT midiStreamStop(HMIDISTRM stream);
// TIME_MS, TIME_TICKS or TIME_SMPTE (30 frames per second) of the time played; any other
// type is answered in TIME_MS. The position advances only while the stream runs and has data.
PLATFORM_API MMRESULT midiStreamPosition(HMIDISTRM stream, LPMMTIME time, UINT size);

// For tests: while held, whatever is sent to "Virtual MIDI Out" waits before it goes out, as
// with a device that stopped taking data (a stream's header is not returned meanwhile).
// Releasing lets the held senders go on.
PLATFORM_API void VirtualMidi_HoldOutput(BOOL hold);
}
