// The 18-byte wave format head as the loop records keep it in memory. Owns only this
// declaration until the audio kernel's own format record exists; every field that reaches a
// file is written field by field, never by copying the struct.
#pragma once

#include <cstdint>

#ifndef KW_WAVEFORMATEX_DEFINED
#define KW_WAVEFORMATEX_DEFINED
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#endif

constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t WAVE_FORMAT_IEEE_FLOAT = 3;
