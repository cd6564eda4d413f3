// IFF and AIFF access (see iff.h).
// Sizes from the file are widened before rounding; searches advance at least a header per
// step; the marker walk is bounded by the MARK chunk and the file; AIFF block alignment of
// 0 becomes 1 so that frame counts never divide by zero.
#include "kernel/media/chunks/iff.h"

#include <algorithm>
#include <climits>

#include "kernel/audio/sampletype.h"
#include "kernel/media/chunks/chunkio.h"

using namespace kwchunks;

namespace {

// Reads and edits big-endian chunk files. Searches go through FindImpl, which leaves the file just
// behind the header of the chunk it found; the format reader, the marker walk and deletion all
// count on that position. AIFF recognition leaves an accepted file at offset 12, behind the form
// type, and the format reader starts both of its searches there. No state is kept between calls
// except the position of the handle.
constexpr DWORD kFORM = KwIffID("FORM");
constexpr DWORD kAIFF = KwIffID("AIFF");
constexpr DWORD kAIFC = KwIffID("AIFC");
constexpr DWORD kCOMM = KwIffID("COMM");
constexpr DWORD kSSND = KwIffID("SSND");
constexpr DWORD kMARK = KwIffID("MARK");
constexpr DWORD kNONE = KwIffID("NONE");

// Chunk data is padded to an even length that the size field does not count: 5 becomes 6. The
// 64-bit result keeps 0xFFFFFFFF from wrapping to 0.
int64_t EvenUp(DWORD size) { return int64_t(size) + (size & 1); }

// Must start on a chunk header. A null budget means the search ends only at a match or when a seek
// or read fails. The budget pays for headers and skipped chunks, not for the data of the chunk
// that is found.
HRESULT FindImpl(HANDLE f, DWORD id, DWORD* size, int64_t* budget) {
    for (;;) {
        if (budget && *budget < 8) return KWERR_NOTFOUND;
        BYTE h[8];
        if (!ReadExact(f, h, 8)) return KWERR_READFAILED;
        if (budget) *budget -= 8;
        const DWORD len = GetBE32(h + 4);
        if (GetBE32(h) == id) {
            if (size) *size = len;
            return S_OK;
        }
        if (!SeekBy(f, EvenUp(len))) return KWERR_READFAILED;
        // May go below zero when a chunk claims more than is left; the check at the top of the
        // loop then ends the search.
        if (budget) *budget -= EvenUp(len);
    }
}

}  // namespace

// The count is in 16-bit units, not bytes, and the buffer is changed in place.
void iff_ByteSwap16(void* buffer, DWORD count) {
    BYTE* p = static_cast<BYTE*>(buffer);
    for (DWORD i = 0; i < count; ++i, p += 2) std::swap(p[0], p[1]);
}

void iff_ByteSwap32(void* buffer, DWORD count) {
    BYTE* p = static_cast<BYTE*>(buffer);
    for (DWORD i = 0; i < count; ++i, p += 4) {
        std::swap(p[0], p[3]);
        std::swap(p[1], p[2]);
    }
}

void aiff_WriteByteSwap16(void* buffer, DWORD count) { iff_ByteSwap16(buffer, count); }
void aiff_WriteByteSwap32(void* buffer, DWORD count) { iff_ByteSwap32(buffer, count); }

HRESULT iff_ReadChunkHdr(HANDLE file, IffChunkHeader* header) {
    BYTE h[8];
    if (!ReadExact(file, h, 8)) return KWERR_READFAILED;
    header->id = GetBE32(h);
    header->size = GetBE32(h + 4);
    return S_OK;
}

HRESULT iff_ReadDWORD(HANDLE file, DWORD* value) {
    BYTE b[4];
    if (!ReadExact(file, b, 4)) return KWERR_READFAILED;
    *value = GetBE32(b);
    return S_OK;
}

HRESULT iff_ReadWORD(HANDLE file, WORD* value) {
    BYTE b[2];
    if (!ReadExact(file, b, 2)) return KWERR_READFAILED;
    *value = GetBE16(b);
    return S_OK;
}

HRESULT iff_WriteChunk(HANDLE file, const IffChunkHeader* header) {
    BYTE h[8];
    PutBE32(h, header->id);
    PutBE32(h + 4, header->size);
    return WriteExact(file, h, 8) ? S_OK : KWERR_WRITEFAILED;
}

HRESULT iff_WriteDWORD(HANDLE file, DWORD value) {
    BYTE b[4];
    PutBE32(b, value);
    return WriteExact(file, b, 4) ? S_OK : KWERR_WRITEFAILED;
}

HRESULT iff_WriteWORD(HANDLE file, WORD value) {
    BYTE b[2];
    PutBE16(b, value);
    return WriteExact(file, b, 2) ? S_OK : KWERR_WRITEFAILED;
}

// The header is handed out even when the id is not FORM, so a caller can see what was there; the
// form type is set only on success.
HRESULT iff_ReadFormType(HANDLE file, IffChunkHeader* header, DWORD* formType) {
    IffChunkHeader h;
    if (HRESULT hr = iff_ReadChunkHdr(file, &h); FAILED(hr)) return hr;
    if (header) *header = h;
    if (h.id != kFORM) return KWERR_NOTIFF;
    DWORD t;
    if (HRESULT hr = iff_ReadDWORD(file, &t); FAILED(hr)) return hr;
    if (formType) *formType = t;
    return S_OK;
}

HRESULT iff_WriteFileID(HANDLE file, DWORD formType, DWORD size) {
    BYTE h[12];
    PutBE32(h, kFORM);
    PutBE32(h + 4, size);
    PutBE32(h + 8, formType);
    return WriteExact(file, h, 12) ? S_OK : KWERR_WRITEFAILED;
}

// Returns the padded distance, 6 for a size of 5, so that a caller can take it off its own budget.
DWORD iff_SkipChunk(HANDLE file, DWORD size) {
    SeekBy(file, EvenUp(size));
    return DWORD(EvenUp(size));
}

HRESULT iff_FindChunkHeader(HANDLE file, DWORD id, DWORD* size, LONG* budget) {
    int64_t b = budget ? *budget : 0;
    HRESULT hr = FindImpl(file, id, size, budget ? &b : nullptr);
    // The search runs in 64 bits, and the rest can fall outside a LONG: a budget of 100 and a
    // skipped chunk of 0xFFFFFFFE bytes come back as INT_MIN instead of a wrapped positive number.
    if (budget) *budget = LONG(std::clamp<int64_t>(b, INT_MIN, INT_MAX));
    return hr;
}

HRESULT iff_SeekChunkHeader(HANDLE file, DWORD id, DWORD* size) { return FindImpl(file, id, size, nullptr); }

HRESULT iff_FindChunkFromStart(HANDLE file, DWORD id, DWORD* size) {
    if (size) *size = 0;
    BYTE h[8];
    if (!SeekTo(file, 0) || !ReadExact(file, h, 8)) return KWERR_READFAILED;
    BYTE t[4];
    if (GetBE32(h) != kFORM || !ReadExact(file, t, 4)) return KWERR_NORIFFHEADER;
    // Without a budget a missing id runs into the end of the file as a read error, so every search
    // failure is reported as not found.
    return SUCCEEDED(FindImpl(file, id, size, nullptr)) ? S_OK : KWERR_NOTFOUND;
}

// Accepts AIFF, and AIFC only when its compression id is NONE. For a compressed AIFC the form size
// and the AIFC flag are still filled in although the result is FALSE.
BOOL iff_IsAIFFFileEx(HANDLE file, DWORD* formSize, BOOL* isAifc) {
    if (isAifc) *isAifc = FALSE;
    if (!SeekTo(file, 0)) return FALSE;
    IffChunkHeader h{};
    DWORD type = 0;
    HRESULT hr = iff_ReadFormType(file, &h, &type);
    if (FAILED(hr)) return FALSE;
    if (formSize) *formSize = h.size;
    if (type == kAIFF) return TRUE;
    if (type != kAIFC) return FALSE;
    if (isAifc) *isAifc = TRUE;
    const int64_t at = Tell(file);
    int64_t budget = h.size;
    BOOL result = FALSE;
    DWORD size = 0;
    BYTE comm[22];
    // The compression id follows the 18 bytes that AIFF and AIFC share, hence at least 22 bytes.
    if (SUCCEEDED(FindImpl(file, kCOMM, &size, &budget)) && size >= 22 && ReadExact(file, comm, 22))
        result = GetBE32(comm + 18) == kNONE;
    // Puts the file back behind the form type, where a plain AIFF leaves it too.
    SeekTo(file, at);
    return result;
}

BOOL iff_IsAIFFFile(HANDLE file, DWORD* formSize) { return iff_IsAIFFFileEx(file, formSize, nullptr); }

HRESULT iff_GetAIFFWfx(HANDLE file, WAVEFORMATEX* wfx, DWORD* frames, DWORD* dataOffset) {
    WAVEFORMATEX local{};
    // The block alignment is needed further down for the frame count, so a caller without a format
    // buffer gets a local one.
    if (!wfx) wfx = &local;
    DWORD form = 0;
    BOOL aifc = FALSE;
    if (!iff_IsAIFFFileEx(file, &form, &aifc)) return KWERR_NOTIFF;
    const int64_t at = Tell(file);
    int64_t budget = form;
    DWORD size = 0;
    if (HRESULT hr = FindImpl(file, kCOMM, &size, &budget); FAILED(hr)) return hr;
    const DWORD need = aifc ? 22 : 18;
    BYTE c[22];
    if (size < need || !ReadExact(file, c, need)) return KWERR_READFAILED;
    const WORD channels = GetBE16(c);
    const DWORD commFrames = GetBE32(c + 2);
    const WORD bits = GetBE16(c + 6);
    WORD ext[5];
    for (int i = 0; i < 5; ++i) ext[i] = GetBE16(c + 8 + 2 * i);
    const DWORD rate = aiff_ConvertRate(ext);
    wfx->nChannels = channels;
    wfx->nSamplesPerSec = rate;
    wfx->wBitsPerSample = bits;
    wfx->wFormatTag = bits == 8 ? KW_WAVE_FORMAT_PCM8S : KW_WAVE_FORMAT_PCMBE;
    wfx->nBlockAlign = WORD((bits / 8) * channels);
    wfx->nAvgBytesPerSec = DWORD(wfx->nBlockAlign) * rate;
    // Set after the byte rate was computed, so that rate stays 0 while the division below has a
    // usable divisor.
    if (wfx->nBlockAlign == 0) wfx->nBlockAlign = 1;

    // Searches again from the first chunk, because the sound data may come before the format
    // chunk.
    SeekTo(file, at);
    budget = form;
    if (HRESULT hr = FindImpl(file, kSSND, &size, &budget); FAILED(hr)) return hr;
    BYTE s[8];
    if (!ReadExact(file, s, 8)) return KWERR_READFAILED;
    // The chunk data opens with two 32-bit words, offset and block size, which are not samples.
    int64_t remaining = int64_t(size) - 8;
    const DWORD offset = GetBE32(s);
    if (offset) remaining -= offset;
    // Never report samples the file does not hold.
    const int64_t pos = Tell(file);
    remaining = std::min<int64_t>(remaining, std::max<int64_t>(FileLength(file) - pos - offset, 0));
    if (remaining < 0) remaining = 0;
    // A chunk of 108 bytes with offset 0 leaves 100; if the file holds only 60 more, 4-byte blocks
    // give 15 frames. The frame count of the format chunk is an upper limit.
    const int64_t count = std::min<int64_t>(remaining / wfx->nBlockAlign, commFrames);
    if (frames) *frames = DWORD(count);
    if (dataOffset) *dataOffset = DWORD(pos + offset);
    return S_OK;
}

// On success the file stands at the first character of the marker's name. The caller's record is
// overwritten by each marker passed, so after a failed search it may hold another marker.
HRESULT iff_FindMarker(HANDLE file, IffMarker* marker, WORD markerId) {
    DWORD size = 0;
    if (HRESULT hr = iff_FindChunkFromStart(file, kMARK, &size); FAILED(hr)) return hr;
    WORD count = 0;
    if (size < 2 || FAILED(iff_ReadWORD(file, &count))) return KWERR_READFAILED;
    if (count == 0) return KWERR_NOTFOUND;
    int64_t left = int64_t(size) - 2;
    while (left > 0) {
        BYTE r[7];
        if (!ReadExact(file, r, 7)) return KWERR_NORIFFHEADER;
        marker->id = GetBE16(r);
        marker->position = GetBE32(r + 2);
        marker->nameLength = r[6];
        if (marker->id == markerId) return S_OK;
        // The length byte and the name together are padded to an even size: a name of 4 skips 5
        // bytes, a name of 5 skips 5.
        const int skip = r[6] + ((r[6] & 1) == 0 ? 1 : 0);
        SeekBy(file, skip);
        left -= 7 + skip;
        if (--count == 0) break;
    }
    return KWERR_NOTFOUND;
}

// Removes the first chunk with this id, header and pad byte included, by moving the rest of the
// file down over it. The form size is lowered only after the move has succeeded.
HRESULT iff_DeleteChunk(HANDLE file, DWORD id, DWORD* removed) {
    if (removed) *removed = 0;
    const int64_t length = FileLength(file);
    DWORD form = 0;
    if (!iff_IsAIFFFile(file, &form)) return KWERR_NOTIFF;
    SeekTo(file, 12);
    // The form size includes the 4-byte form type, which is already behind the file position.
    int64_t budget = form >= 4 ? form - 4 : 0;
    DWORD size = 0;
    if (HRESULT hr = FindImpl(file, id, &size, &budget); FAILED(hr)) return hr;
    const int64_t start = Tell(file) - 8;
    // A chunk may claim more than the file holds: one at 100 claiming 500 bytes in a 200-byte file
    // gives a cut of 100.
    const int64_t cut = std::min<int64_t>(EvenUp(size) + 8, length - start);
    if (HRESULT hr = MoveTailDown(file, start + cut, start, length, KWERR_READFAILED, KWERR_WRITEFAILED); FAILED(hr))
        return hr;
    BYTE b[4];
    if (!SeekTo(file, 4) || !ReadExact(file, b, 4)) return KWERR_READFAILED;
    PutBE32(b, GetBE32(b) - DWORD(cut));
    if (!SeekTo(file, 4) || !WriteExact(file, b, 4)) return KWERR_WRITEFAILED;
    // Leaves the file where the chunk was, now the start of whatever followed it.
    SeekTo(file, start);
    if (removed) *removed = DWORD(cut);
    return S_OK;
}

// Builds the fraction from the lowest word up, adds the explicit integer bit and doubles once per
// exponent step. For words 0x400E, 0xAC44 and zeros the fraction is 11332 / 32768, plus 1, doubled
// 15 times: 44100. A set sign bit yields 44100 as a default.
DWORD aiff_ConvertRate(const WORD extended[5]) {
    if (extended[0] & 0x8000) return 44100;
    double v = 0.0;
    for (int i = 4; i >= 2; --i) v = (v + extended[i]) / 65536.0;
    v = (v + (extended[1] & 0x7FFF)) / 32768.0;
    if (extended[1] & 0x8000) v += 1.0;
    const WORD e = WORD(extended[0] - 16383);
    // Doubling stops once the value passes 96000, so a huge exponent cannot give more than 192000.
    for (unsigned i = 0; i < e && v <= 96000.0; ++i) v *= 2.0;
    return DWORD(v);
}

// Halves the rate into the range 1 to 2 and counts the steps as exponent. 8000 takes 12 halvings
// to 1.953125, giving 16395 and 0xFA00. A rate of 0 leaves the integer bit clear and reads back as
// 0.
void aiff_CreateRate(DWORD rate, WORD extended[5]) {
    double v = rate;
    int count = 0;
    while (v >= 2.0) {
        v /= 2.0;
        ++count;
    }
    WORD top = 0;
    if (v >= 1.0) {
        v -= 1.0;
        top = 0x8000;
    }
    extended[0] = WORD(16383 + count);
    v *= 32768.0;
    extended[1] = WORD(top | WORD(v));
    v -= double(WORD(v));
    for (int i = 2; i < 5; ++i) {
        v *= 65536.0;
        extended[i] = WORD(v);
        v -= double(WORD(v));
    }
}
