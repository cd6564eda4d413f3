// Sample types of the audio code: the KWSAMPLETYPE codes, the mapping between wave format
// records and those codes, and the small format helpers (repair, compare, silence, scale).
// Pure functions of their arguments, callable from any thread, no allocation; the
// conversion, mix and peak kernels that act on the types live in their own units.
#pragma once

#include "platform/mmreg.h"
#include "platform/types.h"

using tWAVEFORMATEX = WAVEFORMATEX;

// The codes are passed between libraries and stored in other records: never renumber.
enum KWSAMPLETYPE : int32_t {
    KWST_NONE = 0,
    KWST_PCM8 = 16,        // unsigned 8-bit, offset binary
    KWST_PCM16 = 17,       // signed 16-bit little-endian
    KWST_PCM24 = 18,       // signed 24-bit packed in 3 bytes, little-endian
    KWST_PCM32 = 19,       // signed 32-bit little-endian
    KWST_FLOAT32 = 32,     // IEEE single
    KWST_FLOAT64 = 33,     // IEEE double
    KWST_PCM24IN32 = 48,   // signed 24-bit value sign-extended into a 32-bit word
    KWST_PCM8S = 49,       // signed 8-bit
    KWST_PCM16BE = 64,     // signed 16-bit big-endian
    KWST_PCM24BE = 65,     // signed 24-bit packed big-endian
    KWST_PCM32BE = 66,     // signed 32-bit big-endian
};

// Private format tags for the layouts the public tags cannot describe.
constexpr WORD KW_WAVE_FORMAT_PCM24IN32 = 0xFE00;
constexpr WORD KW_WAVE_FORMAT_PCM8S = 0xFE01;
constexpr WORD KW_WAVE_FORMAT_PCMBE = 0xFE02;

KWSAMPLETYPE KwAudio_GetSampleType(const WAVEFORMATEX* wfx);
DWORD KwAudio_FormatTagFromSampleType(KWSAMPLETYPE type);
DWORD KwAudio_BitsFromSampleType(KWSAMPLETYPE type);
DWORD KwAudio_BytesFromSampleType(KWSAMPLETYPE type);

// Repairs a PCM record (20 bits read as 24, block alignment from bits and channels);
// nonzero when something changed.
BOOL KwAudio_FixBadWfx(WAVEFORMATEX* wfx);

// 1 when channels, rate, bits and tag agree; the block alignment is not compared.
BOOL KwAudio_IsEqualFormat(const WAVEFORMATEX* a, const WAVEFORMATEX* b);

// Fills nBlockAlign x frames bytes with the format's silence.
HRESULT KwAudio_FillSilence(const WAVEFORMATEX* wfx, void* buffer, DWORD frames);

// Silences one channel of an interleaved buffer. E_FAIL for a channel beyond the last,
// E_INVALIDARG for a record without channels.
HRESULT KwAudio_FillSilenceChannel(const WAVEFORMATEX* wfx, void* buffer, DWORD channel, DWORD frames);

// Full scale of a bit depth (8, 16, 24, 32); 1.0 for anything else.
double KwAudio_GetNormalizeFactor(int bits);
