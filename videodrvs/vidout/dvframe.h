// DV frame assembly: the frame-level routines that complete a 25 Mbit/s DV frame whose video
// blocks the codec made: audio samples per frame, audio (or silence) with its AAUX packs, the
// VAUX source packs, and the recording date, time and title time code packs of a running clock.
#pragma once

#include "platform/types.h"

// Frame geometry.
constexpr int DV_DIFBLOCK = 80;
constexpr int DV_SEQUENCE = 12000;  // 150 DIF blocks
constexpr int DV_FRAME525 = 120000;
constexpr int DV_FRAME625 = 144000;

// Result of the frame routines for a rate or format they cannot take.
constexpr HRESULT DV_E_FORMAT = static_cast<HRESULT>(0x8004E000);

// Default AAUX source and source control words.
constexpr DWORD DV_AAUX_SOURCE = 0xC0C01F40u;
constexpr DWORD DV_AAUX_CONTROL = 0xFFA0FF3Fu;

// One channel of audio for one frame.
constexpr DWORD DVAUDIO_OWNSOURCE = 1;   // use the given AAUX source data
constexpr DWORD DVAUDIO_OWNCONTROL = 2;  // use the given AAUX source control data
constexpr DWORD DVAUDIO_TWOBUFFERS = 4;  // the frame carries two buffers, one per half
struct DvAudioBuffer {
    DWORD sampleRate;
    const BYTE* samples;  // first 16-bit little-endian sample
    int step;             // bytes from one sample of this channel to the next
    int count;            // samples offered
    DWORD source;         // AAUX source pack data
    DWORD control;        // AAUX source control pack data
    DWORD flags;
    // out
    DWORD sourceWritten;
    DWORD controlWritten;
    int written;
};

// Bits forced into every VAUX source and source control pack of a frame.
struct DvVauxOverride {
    int sequences;  // 10 or 12
    DWORD sourceValue;
    DWORD controlValue;
    DWORD aauxSource;
    DWORD aauxControl;
    DWORD sourceMask;
    DWORD controlMask;
};

// A time code or recording time pack: its data and binary fields.
struct DvTimePack {
    DWORD data;
    int frames, seconds, minutes, hours;
};
struct DvDatePack {
    DWORD data;
    int day, dayOfWeek, month, year;
};

constexpr DWORD DVCLOCK_TITLE = 0x1;     // the title time code runs
constexpr DWORD DVCLOCK_ZONE = 0x8;      // the time zone is known
constexpr DWORD DVCLOCK_DAYLIGHT = 0x10; // daylight-saving rules are known

// The running recording clock of one print.
struct DvClock {
    DWORD flags;
    BOOL is625;
    int sequences;
    int daylightOffset;  // minutes added to local time to give UTC
    int standardOffset;
    int offsetInForce;
    int daylightStartMonth;  // 1..12
    int daylightEndMonth;
    ULONGLONG fileTime;  // 100-ns units since 1601; UTC when the zone is known
    DvTimePack title;
    DvTimePack recTime;
    DvDatePack recDate;
};

HRESULT DvFrame_SamplesPerFrame(DWORD sampleRate, ULONGLONG frameNumber, BOOL is625, int* samples);
HRESULT DvFrame_WriteAudio(DvAudioBuffer* first, DvAudioBuffer* second, BYTE* frame, int frameSize);
HRESULT DvFrame_WriteSilence(BYTE* frame, ULONGLONG frameNumber, DWORD sampleRate, int minimumSamples,
                             int sequencesPerHalf, DWORD source0, DWORD control0, DWORD source1, DWORD control1);
void DvFrame_OverrideVaux(const DvVauxOverride* vaux, BYTE* frame);
void DvFrame_WriteDateTime(DvClock* clock, BYTE* frame);
void DvClock_Init(DvClock* clock, BOOL is625);
void DvClock_Advance(DvClock* clock);

// Minimum and maximum samples a frame carries for a system and rate (0 for another rate).
void DvFrame_SampleLimits(DWORD sampleRate, BOOL is625, int* minimum, int* maximum);
// Steps a time code pack one frame (drop-frame counting on 525/60); TRUE when the hour changed.
BOOL DvTimePack_Step(DvTimePack* pack, BOOL is625);
// Sets a time pack's fields and writes them into its data in BCD, keeping the flag bits.
void DvTimePack_Set(DvTimePack* pack, int hours, int minutes, int seconds, int frames);
// Reads the pack at byte offset `at` of the frame: header and data word.
inline DWORD DvPackData(const BYTE* pack) {
    return DWORD(pack[1]) | DWORD(pack[2]) << 8 | DWORD(pack[3]) << 16 | DWORD(pack[4]) << 24;
}
inline void DvSetPack(BYTE* pack, BYTE header, DWORD data) {
    pack[0] = header;
    pack[1] = BYTE(data);
    pack[2] = BYTE(data >> 8);
    pack[3] = BYTE(data >> 16);
    pack[4] = BYTE(data >> 24);
}

// Preparing the audio buffers from a wave format: 0 (no channels), 1 or 2 buffers pointing into
// `samples` (block-aligned frames of that format).
struct WAVEFORMATEX;
int DvFrame_PrepareAudio(const WAVEFORMATEX* format, const BYTE* samples, int count, DvAudioBuffer* buffers);
