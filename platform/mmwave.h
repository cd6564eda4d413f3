// Wave output and input devices (waveOut*, waveIn*) and the system sounds (PlaySoundA,
// sndPlaySoundA; MessageBeep is declared with the message box in platform/dialog.h).
//
// Devices come from the layer's back ends, listed in this order: the virtual audio device
// when VANTOREL_VIRTUAL_AUDIO configures it (platform/mmvirtual.h describes the variable),
// then the ALSA PCM devices of the name hints (or of VANTOREL_ALSA_DEVICES, a comma-separated
// list of ALSA PCM names that replaces the hints). WAVE_MAPPER opens the virtual device when
// it is configured, else ALSA's "default". The list is read once per process.
//
// Semantics the callers rely on:
// - An output device plays written buffers at once unless paused; pause, write, restart
//   pre-rolls. A buffer gets WHDR_DONE (and loses WHDR_INQUEUE) only once its last frame was
//   consumed; the flags are written before the event is set or the callback called.
// - The event of CALLBACK_EVENT is also set on open and on close.
// - When the queue runs dry the device plays silence and the position stands still; the
//   position only goes back to 0 through a reset.
// - waveInStop and waveInReset return every queued buffer at once, a partial one with the
//   bytes recorded so far; waveInStop keeps the position, waveInReset sets it to 0.
// - Callbacks run on the device's clock thread (or, with the virtual device's hand-advanced
//   clock, on the thread that advances it) and on the thread of the call that returned the
//   buffers (waveOutReset, waveInStop, waveInReset), never with a lock of the layer held. A
//   callback may ask for positions; it must not queue, reset or close the device it reports on.
#pragma once

#include "platform/mmsystem.h"

DECLARE_HANDLE(HWAVEOUT);
DECLARE_HANDLE(HWAVEIN);
using LPHWAVEOUT = HWAVEOUT*;
using LPHWAVEIN = HWAVEIN*;
using MMVERSION = UINT;

#define WAVE_MAPPER (static_cast<UINT>(-1))

// waveOutOpen and waveInOpen flags (beside the CALLBACK_* kinds).
#define WAVE_FORMAT_QUERY 0x0001u
#define WAVE_ALLOWSYNC 0x0002u
#define WAVE_MAPPED 0x0004u
#define WAVE_FORMAT_DIRECT 0x0008u

// Results of the wave functions beside MMSYSERR_*.
#define WAVERR_BASE 32u
#define WAVERR_BADFORMAT (WAVERR_BASE + 0)
#define WAVERR_STILLPLAYING (WAVERR_BASE + 1)
#define WAVERR_UNPREPARED (WAVERR_BASE + 2)
#define WAVERR_SYNC (WAVERR_BASE + 3)

// Messages to the callback function (the event of CALLBACK_EVENT is set instead).
#define MM_WOM_OPEN 0x3BBu
#define MM_WOM_CLOSE 0x3BCu
#define MM_WOM_DONE 0x3BDu
#define MM_WIM_OPEN 0x3BEu
#define MM_WIM_CLOSE 0x3BFu
#define MM_WIM_DATA 0x3C0u
#define WOM_OPEN MM_WOM_OPEN
#define WOM_CLOSE MM_WOM_CLOSE
#define WOM_DONE MM_WOM_DONE
#define WIM_OPEN MM_WIM_OPEN
#define WIM_CLOSE MM_WIM_CLOSE
#define WIM_DATA MM_WIM_DATA

// One buffer of wave data, owned by the caller from prepare to unprepare.
struct WAVEHDR {
    LPSTR lpData;           // the samples
    DWORD dwBufferLength;   // bytes to play, or room to record into
    DWORD dwBytesRecorded;  // input: bytes recorded
    DWORD_PTR dwUser;       // the caller's value
    DWORD dwFlags;          // WHDR_*
    DWORD dwLoops;          // not used: every buffer plays once
    WAVEHDR* lpNext;        // reserved
    DWORD_PTR reserved;     // reserved
};
using PWAVEHDR = WAVEHDR*;
using LPWAVEHDR = WAVEHDR*;

#define WHDR_DONE 0x00000001u
#define WHDR_PREPARED 0x00000002u
#define WHDR_BEGINLOOP 0x00000004u
#define WHDR_ENDLOOP 0x00000008u
#define WHDR_INQUEUE 0x00000010u

// Standard-format bits of the capability records: rate (11.025, 22.05, 44.1, 48, 96 kHz),
// mono or stereo, 8 or 16 bits.
#define WAVE_FORMAT_1M08 0x00000001u
#define WAVE_FORMAT_1S08 0x00000002u
#define WAVE_FORMAT_1M16 0x00000004u
#define WAVE_FORMAT_1S16 0x00000008u
#define WAVE_FORMAT_2M08 0x00000010u
#define WAVE_FORMAT_2S08 0x00000020u
#define WAVE_FORMAT_2M16 0x00000040u
#define WAVE_FORMAT_2S16 0x00000080u
#define WAVE_FORMAT_4M08 0x00000100u
#define WAVE_FORMAT_4S08 0x00000200u
#define WAVE_FORMAT_4M16 0x00000400u
#define WAVE_FORMAT_4S16 0x00000800u
#define WAVE_FORMAT_48M08 0x00001000u
#define WAVE_FORMAT_48S08 0x00002000u
#define WAVE_FORMAT_48M16 0x00004000u
#define WAVE_FORMAT_48S16 0x00008000u
#define WAVE_FORMAT_96M08 0x00010000u
#define WAVE_FORMAT_96S08 0x00020000u
#define WAVE_FORMAT_96M16 0x00040000u
#define WAVE_FORMAT_96S16 0x00080000u

// dwSupport bits of WAVEOUTCAPSA.
#define WAVECAPS_PITCH 0x0001u
#define WAVECAPS_PLAYBACKRATE 0x0002u
#define WAVECAPS_VOLUME 0x0004u
#define WAVECAPS_LRVOLUME 0x0008u
#define WAVECAPS_SYNC 0x0010u
#define WAVECAPS_SAMPLEACCURATE 0x0020u

// Manufacturer id of devices that belong to no registered manufacturer.
#define MM_UNMAPPED 0xFFFFu

// Capabilities. szPname is at most 31 characters, stable from run to run and unique among
// the devices of one direction, because settings are kept under it.
struct WAVEOUTCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
    DWORD dwSupport;
};
using LPWAVEOUTCAPSA = WAVEOUTCAPSA*;

struct WAVEINCAPSA {
    WORD wMid;
    WORD wPid;
    MMVERSION vDriverVersion;
    CHAR szPname[MAXPNAMELEN];
    DWORD dwFormats;
    WORD wChannels;
    WORD wReserved1;
};
using LPWAVEINCAPSA = WAVEINCAPSA*;

// PlaySoundA and sndPlaySoundA flags.
#define SND_SYNC 0x00000000u
#define SND_ASYNC 0x00000001u
#define SND_NODEFAULT 0x00000002u
#define SND_MEMORY 0x00000004u
#define SND_LOOP 0x00000008u
#define SND_NOSTOP 0x00000010u
#define SND_PURGE 0x00000040u
#define SND_APPLICATION 0x00000080u
#define SND_NOWAIT 0x00002000u
#define SND_ALIAS 0x00010000u
#define SND_FILENAME 0x00020000u
#define SND_RESOURCE 0x00040004u

extern "C" {
// Formats: PCM with 8, 16, 24 (packed) or 32 bits, IEEE float with 32 bits, and the
// extensible form of both (32-bit containers may carry 24 valid bits). A format the device
// does not take answers WAVERR_BADFORMAT; a device another program holds, MMSYSERR_ALLOCATED.
PLATFORM_API UINT waveOutGetNumDevs();
PLATFORM_API MMRESULT waveOutGetDevCapsA(UINT_PTR deviceId, LPWAVEOUTCAPSA caps, UINT size);
PLATFORM_API MMRESULT waveOutOpen(LPHWAVEOUT out, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                                  DWORD_PTR instance, DWORD flags);
PLATFORM_API MMRESULT waveOutClose(HWAVEOUT wave);
PLATFORM_API MMRESULT waveOutPrepareHeader(HWAVEOUT wave, LPWAVEHDR header, UINT size);
PLATFORM_API MMRESULT waveOutUnprepareHeader(HWAVEOUT wave, LPWAVEHDR header, UINT size);
PLATFORM_API MMRESULT waveOutWrite(HWAVEOUT wave, LPWAVEHDR header, UINT size);
PLATFORM_API MMRESULT waveOutPause(HWAVEOUT wave);
PLATFORM_API MMRESULT waveOutRestart(HWAVEOUT wave);
// Returns every queued buffer (done) and sets the position to 0; a paused device stays paused.
PLATFORM_API MMRESULT waveOutReset(HWAVEOUT wave);
// TIME_BYTES, TIME_SAMPLES and TIME_MS; any other kind is answered in bytes with wType changed.
PLATFORM_API MMRESULT waveOutGetPosition(HWAVEOUT wave, LPMMTIME time, UINT size);
// The layer's own: the position in bytes as 64 bits, which does not wrap after 4 GB.
PLATFORM_API MMRESULT waveOutGetPosition64(HWAVEOUT wave, ULONGLONG* bytes);

PLATFORM_API UINT waveInGetNumDevs();
PLATFORM_API MMRESULT waveInGetDevCapsA(UINT_PTR deviceId, LPWAVEINCAPSA caps, UINT size);
PLATFORM_API MMRESULT waveInOpen(LPHWAVEIN in, UINT deviceId, LPCWAVEFORMATEX format, DWORD_PTR callback,
                                 DWORD_PTR instance, DWORD flags);
PLATFORM_API MMRESULT waveInClose(HWAVEIN wave);
PLATFORM_API MMRESULT waveInPrepareHeader(HWAVEIN wave, LPWAVEHDR header, UINT size);
PLATFORM_API MMRESULT waveInUnprepareHeader(HWAVEIN wave, LPWAVEHDR header, UINT size);
PLATFORM_API MMRESULT waveInAddBuffer(HWAVEIN wave, LPWAVEHDR header, UINT size);
PLATFORM_API MMRESULT waveInStart(HWAVEIN wave);
PLATFORM_API MMRESULT waveInStop(HWAVEIN wave);
PLATFORM_API MMRESULT waveInReset(HWAVEIN wave);
PLATFORM_API MMRESULT waveInGetPosition(HWAVEIN wave, LPMMTIME time, UINT size);
PLATFORM_API MMRESULT waveInGetPosition64(HWAVEIN wave, ULONGLONG* bytes);

// System sounds, played on the wave mapper. A name is a sound alias (the WAV file named by
// the default value of HKEY_CURRENT_USER\AppEvents\Schemes\Apps\.Default\<alias>\.Current)
// or a WAV file path; SND_ALIAS or SND_FILENAME restricts it to one. A null name stops the
// sound that plays. A new sound stops the one before unless SND_NOSTOP is given. Memory
// images, resources and looping are not offered (FALSE). TRUE when the sound was played
// (SND_ASYNC: when it was started).
PLATFORM_API BOOL PlaySoundA(LPCSTR sound, HMODULE module, DWORD flags);
PLATFORM_API BOOL sndPlaySoundA(LPCSTR sound, UINT flags);
}
