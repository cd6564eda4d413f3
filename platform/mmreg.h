// Wave format records of the multimedia interface: the format tags, WAVEFORMATEX and its
// extensible form, and the sub-format GUIDs that the audio code recognises.
// Declarations only; nothing here is written to a file as a struct (file readers and
// writers go field by field), so the in-memory layout is the compiler's natural one.
#pragma once

#include "platform/types.h"

constexpr WORD WAVE_FORMAT_UNKNOWN = 0x0000;
constexpr WORD WAVE_FORMAT_PCM = 0x0001;
constexpr WORD WAVE_FORMAT_IEEE_FLOAT = 0x0003;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

struct WAVEFORMATEX {
    WORD wFormatTag;       // format tag (WAVE_FORMAT_*)
    WORD nChannels;        // channels, interleaved in a frame
    DWORD nSamplesPerSec;  // frames per second
    DWORD nAvgBytesPerSec; // bytes per second
    WORD nBlockAlign;      // bytes of one frame
    WORD wBitsPerSample;   // container width of one sample
    WORD cbSize;           // bytes of extra format data behind this record
};
using PWAVEFORMATEX = WAVEFORMATEX*;
using LPWAVEFORMATEX = WAVEFORMATEX*;
using LPCWAVEFORMATEX = const WAVEFORMATEX*;

struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    union {
        WORD wValidBitsPerSample;  // bits of real precision in the container
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;  // speaker positions of the channels
    GUID SubFormat;
};
using PWAVEFORMATEXTENSIBLE = WAVEFORMATEXTENSIBLE*;

// Size of the extra data of an extensible record (cbSize).
constexpr WORD WAVEFORMATEXTENSIBLE_EXTRA_BYTES = 22;

inline constexpr GUID KSDATAFORMAT_SUBTYPE_PCM = {
    0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
inline constexpr GUID KSDATAFORMAT_SUBTYPE_IEEE_FLOAT = {
    0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
