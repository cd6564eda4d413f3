// Sample types and format helpers: the decision tables between wave format records and
// KWSAMPLETYPE codes, format repair and comparison, and silence fills.
// Called per stream set-up by the engine, drivers, file readers and writers; the fills may
// run on audio threads (no allocation, no locks).
#include "kernel/audio/sampletype.h"

#include <cstring>

namespace {

// The cbSize test has to precede the cast: SubFormat lies past the end of a plain WAVEFORMATEX,
// and a shorter record would be read beyond its data.
bool IsExtensiblePcm(const WAVEFORMATEX* wfx) {
    if (wfx->wFormatTag != WAVE_FORMAT_EXTENSIBLE || wfx->cbSize < WAVEFORMATEXTENSIBLE_EXTRA_BYTES) return false;
    const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx);
    return ext->SubFormat == KSDATAFORMAT_SUBTYPE_PCM;
}

bool IsExtensibleFloat(const WAVEFORMATEX* wfx) {
    if (wfx->wFormatTag != WAVE_FORMAT_EXTENSIBLE || wfx->cbSize < WAVEFORMATEXTENSIBLE_EXTRA_BYTES) return false;
    const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx);
    return ext->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
}

}  // namespace

// Decides by tag first, then by bit width; any pair not listed gives KWST_NONE. Block alignment
// and channel count play no part, so a record can map to a type and still need KwAudio_FixBadWfx.
KWSAMPLETYPE KwAudio_GetSampleType(const WAVEFORMATEX* wfx) {
    const WORD bits = wfx->wBitsPerSample;
    switch (wfx->wFormatTag) {
        case WAVE_FORMAT_PCM:
            switch (bits) {
                case 8: return KWST_PCM8;
                case 16: return KWST_PCM16;
                case 24: return KWST_PCM24;
                case 32: return KWST_PCM32;
            }
            return KWST_NONE;
        // This tag changes the meaning of 8-bit samples alone; the wider widths map to the same
        // types as ordinary PCM.
        case KW_WAVE_FORMAT_PCM8S:
            switch (bits) {
                case 8: return KWST_PCM8S;
                case 16: return KWST_PCM16;
                case 24: return KWST_PCM24;
                case 32: return KWST_PCM32;
            }
            return KWST_NONE;
        case WAVE_FORMAT_IEEE_FLOAT:
            if (bits == 32) return KWST_FLOAT32;
            if (bits == 64) return KWST_FLOAT64;
            return KWST_NONE;
        case KW_WAVE_FORMAT_PCM24IN32:
            // Records may declare either the 24 value bits or the 32-bit word that holds them;
            // both mean the same layout.
            return (bits == 24 || bits == 32) ? KWST_PCM24IN32 : KWST_NONE;
        case KW_WAVE_FORMAT_PCMBE:
            switch (bits) {
                // A single byte has no byte order, so 8-bit data under this tag is the ordinary
                // unsigned type.
                case 8: return KWST_PCM8;
                case 16: return KWST_PCM16BE;
                case 24: return KWST_PCM24BE;
                case 32: return KWST_PCM32BE;
            }
            return KWST_NONE;
        case WAVE_FORMAT_EXTENSIBLE: {
            // Only the PCM sub-format yields a type here; an extensible float record gives
            // KWST_NONE.
            if (!IsExtensiblePcm(wfx)) return KWST_NONE;
            const auto* ext = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx);
            switch (bits) {
                case 8: return KWST_PCM8;
                case 16: return KWST_PCM16;
                case 24: return KWST_PCM24;
                case 32: {
                    // Valid bits of an extensible record sit at the top of the container, so 24
                    // valid bits in 32 read correctly as full-scale 32-bit samples. KWST_PCM24IN32
                    // would be wrong, as its value sits in the low bits. Other counts, such as 20,
                    // are refused.
                    const WORD valid = ext->Samples.wValidBitsPerSample;
                    return (valid == 24 || valid == 32) ? KWST_PCM32 : KWST_NONE;
                }
            }
            return KWST_NONE;
        }
    }
    return KWST_NONE;
}

// Together with KwAudio_BitsFromSampleType this reverses KwAudio_GetSampleType: for each type
// listed, the tag and width returned lead back to that type. The tag alone is not enough, since
// 16-bit and 24-bit PCM share one. An unknown type gives 0.
DWORD KwAudio_FormatTagFromSampleType(KWSAMPLETYPE type) {
    switch (type) {
        case KWST_PCM8:
        case KWST_PCM16:
        case KWST_PCM24:
        case KWST_PCM32: return WAVE_FORMAT_PCM;
        case KWST_FLOAT32:
        case KWST_FLOAT64: return WAVE_FORMAT_IEEE_FLOAT;
        case KWST_PCM24IN32: return KW_WAVE_FORMAT_PCM24IN32;
        case KWST_PCM8S: return KW_WAVE_FORMAT_PCM8S;
        case KWST_PCM16BE:
        case KWST_PCM24BE:
        case KWST_PCM32BE: return KW_WAVE_FORMAT_PCMBE;
        default: return 0;
    }
}

// Gives the stored width, not the value width: KWST_PCM24IN32 counts as 32 because each sample
// fills a 32-bit word. Buffer sizes derived through KwAudio_BytesFromSampleType depend on this.
DWORD KwAudio_BitsFromSampleType(KWSAMPLETYPE type) {
    switch (type) {
        case KWST_PCM8:
        case KWST_PCM8S: return 8;
        case KWST_PCM16:
        case KWST_PCM16BE: return 16;
        case KWST_PCM24:
        case KWST_PCM24BE: return 24;
        case KWST_PCM32:
        case KWST_FLOAT32:
        case KWST_PCM24IN32:
        case KWST_PCM32BE: return 32;
        case KWST_FLOAT64: return 64;
        default: return 0;
    }
}

DWORD KwAudio_BytesFromSampleType(KWSAMPLETYPE type) { return KwAudio_BitsFromSampleType(type) / 8; }

BOOL KwAudio_FixBadWfx(WAVEFORMATEX* wfx) {
    if (wfx->wFormatTag != WAVE_FORMAT_PCM) return 0;
    BOOL changed = 0;
    // Must run before the alignment is computed: 20 / 8 truncates to 2 bytes, while 24 / 8 gives
    // the 3 bytes a sample takes. A 20-bit stereo record ends up with a block alignment of 6.
    if (wfx->wBitsPerSample == 20) {
        wfx->wBitsPerSample = 24;
        changed = 1;
    }
    // In 32 bits: 16-bit samples of 32,768 channels would wrap to a frame of 0 bytes. A frame
    // too large for the field cannot be repaired; the record is reported bad and left alone.
    const DWORD align = static_cast<DWORD>(wfx->wBitsPerSample / 8) * wfx->nChannels;
    if (align > 0xFFFF) return 1;
    if (wfx->nBlockAlign != align) {
        wfx->nBlockAlign = static_cast<WORD>(align);
        changed = 1;
    }
    return changed;
}

// The extension of an extensible record is not looked at, so two such records that differ only in
// sub-format compare equal.
BOOL KwAudio_IsEqualFormat(const WAVEFORMATEX* a, const WAVEFORMATEX* b) {
    return a->nChannels == b->nChannels && a->nSamplesPerSec == b->nSamplesPerSec &&
                   a->wBitsPerSample == b->wBitsPerSample && a->wFormatTag == b->wFormatTag
               ? 1
               : 0;
}

HRESULT KwAudio_FillSilence(const WAVEFORMATEX* wfx, void* buffer, DWORD frames) {
    const DWORD bytes = static_cast<DWORD>(wfx->nBlockAlign) * frames;
    // Comes before the tag is examined, so an empty fill succeeds for an unsupported format too.
    if (bytes == 0) return S_OK;
    BYTE value;
    switch (wfx->wFormatTag) {
        case WAVE_FORMAT_PCM:
        // Unsigned 8-bit samples have their midpoint at 0x80; in the wider formats zero is all
        // zero bytes. One repeated byte value therefore serves every width.
        case KW_WAVE_FORMAT_PCMBE: value = wfx->wBitsPerSample == 8 ? 0x80 : 0; break;
        case WAVE_FORMAT_IEEE_FLOAT:
        case KW_WAVE_FORMAT_PCM24IN32:
        case KW_WAVE_FORMAT_PCM8S: value = 0; break;
        case WAVE_FORMAT_EXTENSIBLE:
            // Zero bytes are the silence of an extensible float record too; any other
            // sub-format is refused rather than reported as filled.
            if (IsExtensiblePcm(wfx)) {
                value = wfx->wBitsPerSample == 8 ? 0x80 : 0;
                break;
            }
            if (IsExtensibleFloat(wfx)) {
                value = 0;
                break;
            }
            return E_FAIL;
        default: return E_FAIL;
    }
    std::memset(buffer, value, bytes);
    return S_OK;
}

HRESULT KwAudio_FillSilenceChannel(const WAVEFORMATEX* wfx, void* buffer, DWORD channel, DWORD frames) {
    const DWORD channels = wfx->nChannels;
    // Has to come first: with no channels, channels - 1 would wrap to the largest DWORD and the
    // next test would let any channel through.
    if (channels == 0) return E_INVALIDARG;
    if (channel > channels - 1) return E_FAIL;
    if (frames == 0) return S_OK;
    // A mono buffer is one solid run, so the whole-buffer fill does the job. It also accepts
    // extensible records, which the switch below refuses for two or more channels.
    if (channels < 2) return KwAudio_FillSilence(wfx, buffer, frames);

    size_t width;
    BYTE value = 0;
    switch (wfx->wFormatTag) {
        case WAVE_FORMAT_IEEE_FLOAT:
            if (wfx->wBitsPerSample != 32 && wfx->wBitsPerSample != 64) return E_FAIL;
            width = wfx->wBitsPerSample / 8;
            break;
        case KW_WAVE_FORMAT_PCM24IN32:
            // The samples are 32-bit words whatever width the record declares.
            if (wfx->wBitsPerSample != 24 && wfx->wBitsPerSample != 32) return E_FAIL;
            width = 4;
            break;
        case WAVE_FORMAT_PCM:
        case KW_WAVE_FORMAT_PCM8S:
        case KW_WAVE_FORMAT_PCMBE:
            switch (wfx->wBitsPerSample) {
                case 8: value = wfx->wFormatTag == KW_WAVE_FORMAT_PCM8S ? 0 : 0x80; break;
                case 16:
                case 24:
                case 32: break;
                default: return E_FAIL;
            }
            width = wfx->wBitsPerSample / 8;
            break;
        default: return E_FAIL;
    }
    // The frame size comes from the sample width, not from nBlockAlign. For channel 1 of 16-bit
    // stereo, width is 2 and stride is 4, so the bytes cleared start at offsets 2, 6, 10 and so
    // on.
    const size_t stride = width * channels;
    BYTE* p = static_cast<BYTE*>(buffer) + width * channel;
    for (DWORD f = 0; f < frames; ++f, p += stride) std::memset(p, value, width);
    return S_OK;
}

// Each factor is 2 to the power bits - 1, the magnitude of the most negative sample; dividing by
// it maps integers onto -1..1. The fallback of 1.0 leaves values unscaled.
double KwAudio_GetNormalizeFactor(int bits) {
    switch (bits) {
        case 8: return 128.0;
        case 16: return 32768.0;
        case 24: return 8388608.0;
        case 32: return 2147483648.0;
        default: return 1.0;
    }
}
