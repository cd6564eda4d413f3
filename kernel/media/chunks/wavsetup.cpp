// WAV and Wave64 set-up and probes (see wavsetup.h).
// Format chunks are parsed field by field; a chunk shorter than the 16 fixed bytes, longer
// than a format can be or than the file still holds is refused before any allocation.
// Frame counts never exceed the samples the file really holds.
#include "kernel/media/chunks/wavsetup.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/audio/sampletype.h"
#include "kernel/media/chunks/chunkio.h"
#include "kernel/media/chunks/iff.h"
#include "platform/handle.h"

using namespace kwchunks;

namespace {

// Creates WAV and Wave64 files as a bare header in front of an empty data chunk, rewrites that
// header once samples have been streamed, and reads or replaces the format of existing files. The
// creating and inserting calls pass the record through WriterAccepts before they touch the file,
// then share one header writer per container. The reading calls go through a probe that walks the
// chunks, fills a Probe and puts the file pointer back. A streaming caller reserves a header size
// at creation and must hand the same size to the insert call, because the samples start at that
// offset.
constexpr FOURCC kWAVE = KwFourCC("WAVE");
constexpr FOURCC kFmt = KwFourCC("fmt ");
constexpr FOURCC kData = KwFourCC("data");
constexpr FOURCC kJUNK = KwFourCC("JUNK");
// The fixed 18 bytes plus the largest extension a 16-bit cbSize can announce.
constexpr DWORD kMaxFmt = 18 + 0xFFFF;

// A probed format: the record and, for extensible formats, its extension.
struct Probe {
    // Zeroed, so the extension fields read as zero when the file stores a plain record.
    WAVEFORMATEXTENSIBLE x{};
    uint64_t frames = 0;
    // Absolute file position of the first sample byte.
    uint64_t dataOffset = 0;
};

// Closes the handle on every return path. A copy would close the same handle twice, so keep it a
// local that is never copied.
struct FileCloser {
    HANDLE h;
    ~FileCloser() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

// Turns the "open" dispositions into their emptying counterparts, so that no old content stays
// behind the new, shorter header. Other values pass through, so CREATE_NEW still fails on an
// existing file.
DWORD MapDisposition(DWORD d) {
    if (d == OPEN_EXISTING) return TRUNCATE_EXISTING;
    if (d == OPEN_ALWAYS) return CREATE_ALWAYS;
    return d;
}

// Refuses records the writers cannot store as 18 bytes, or that the repair would change.
bool WriterAccepts(const WAVEFORMATEX* wfx) {
    if (!wfx || wfx->cbSize != 0) return false;
    // The repair runs on a copy because the caller's record is const and must stay as it was.
    WAVEFORMATEX copy = *wfx;
    return !KwAudio_FixBadWfx(&copy);
}

// Stores the fields one by one in little-endian order, independent of the structure's layout in
// memory.
void FmtBytes(const WAVEFORMATEX* w, BYTE out[18]) {
    PutLE16(out, w->wFormatTag);
    PutLE16(out + 2, w->nChannels);
    PutLE32(out + 4, w->nSamplesPerSec);
    PutLE32(out + 8, w->nAvgBytesPerSec);
    PutLE16(out + 12, w->nBlockAlign);
    PutLE16(out + 14, w->wBitsPerSample);
    PutLE16(out + 16, w->cbSize);
}

// Parses a format chunk of 'size' bytes (at least 16) into the record.
void ParseFmt(const BYTE* b, DWORD size, WAVEFORMATEXTENSIBLE* x) {
    WAVEFORMATEX& w = x->Format;
    w.wFormatTag = GetLE16(b);
    w.nChannels = GetLE16(b + 2);
    w.nSamplesPerSec = GetLE32(b + 4);
    w.nAvgBytesPerSec = GetLE32(b + 8);
    w.nBlockAlign = GetLE16(b + 12);
    w.wBitsPerSample = GetLE16(b + 14);
    // A 16-byte chunk ends before the cbSize field, so the size of the extension is taken as 0.
    w.cbSize = size >= 18 ? GetLE16(b + 16) : 0;
    if (w.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // The extension ends at byte 40: 18 fixed bytes and 22 more. Both the chunk size and
        // cbSize must cover it; an extensible record that fails here ends with cbSize 0, which
        // KwWfx_IsTagUnsupported then refuses.
        if (size >= 40 && w.cbSize >= WAVEFORMATEXTENSIBLE_EXTRA_BYTES) {
            x->Samples.wValidBitsPerSample = GetLE16(b + 18);
            x->dwChannelMask = GetLE32(b + 20);
            x->SubFormat = GuidFromBytes(b + 24);
        } else {
            w.cbSize = 0;  // an extension the chunk does not hold is no extension
        }
    }
}

HANDLE OpenRead(LPCSTR path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads a format chunk of 'size' bytes at the file pointer and skips its padding.
HRESULT ReadFmt(HANDLE f, uint64_t size, uint64_t pad, WAVEFORMATEXTENSIBLE* x, DWORD maxSize) {
    // The limit is tested before the cast, so a huge 64-bit size never reaches BytesLeft's
    // comparison as a negative number.
    if (size < 16 || size > maxSize || int64_t(size) > BytesLeft(f)) return KWERR_BADLENGTH;
    // At least 40 zeroed bytes, enough for every offset ParseFmt can read.
    std::vector<BYTE> buf(size_t(std::max<uint64_t>(size, 40)), 0);
    if (!ReadExact(f, buf.data(), DWORD(size))) return KWERR_READFAILED;
    SeekBy(f, int64_t(pad));
    ParseFmt(buf.data(), DWORD(size), x);
    return S_OK;
}

bool FormatOk(const WAVEFORMATEX* w, BOOL any) {
    if (any) return true;
    // The channel test is needed on its own: 0 channels with a block alignment of 0 satisfies the
    // alignment rule.
    return !KwWfx_IsTagUnsupported(w) && !KwWfx_IsBlockAlignWrong(w) && w->nChannels > 0;
}

// Expects the file pointer on the first sample. A header claiming 1000 bytes where the file holds
// 400 gives 100 frames at 4 bytes each; a partial last frame is dropped. The divisor is at least 1
// because formats accepted unchecked may have a block alignment of 0.
uint64_t FramesIn(HANDLE f, uint64_t dataSize, WORD blockAlign) {
    const uint64_t held = uint64_t(BytesLeft(f));
    return std::min(dataSize, held) / std::max<WORD>(blockAlign, 1);
}

HRESULT ProbeWav(HANDLE f, Probe* p, BOOL any) {
    const int64_t at = Tell(f);
    // The steps run in a lambda so that each early return still passes the seek that restores the
    // caller's position.
    HRESULT hr = [&]() -> HRESULT {
        DWORD form = 0;
        FOURCC type = 0;
        if (HRESULT r = RiffReadHeaderAt0(f, &form, &type); FAILED(r)) return r;
        if (type != kWAVE) return KWERR_MEDIATYPE;
        int64_t budget = form;
        DWORD size = 0;
        if (HRESULT r = RiffFind(f, kFmt, &size, &budget); FAILED(r)) return r;
        if (HRESULT r = ReadFmt(f, size, size & 1, &p->x, kMaxFmt); FAILED(r)) return r;
        // ReadFmt moved past the chunk without touching the budget, so payload and pad byte are
        // taken off here: a 17-byte chunk costs 18.
        budget -= int64_t(size) + (size & 1);
        if (!FormatOk(&p->x.Format, any)) return KWERR_MEDIATYPE;
        if (HRESULT r = RiffFind(f, kData, &size, &budget); FAILED(r)) return r;
        // Repaired before the block alignment is used to count frames.
        KwAudio_FixBadWfx(&p->x.Format);
        p->dataOffset = uint64_t(Tell(f));
        p->frames = FramesIn(f, size, p->x.Format.nBlockAlign);
        return S_OK;
    }();
    SeekTo(f, at);
    return hr;
}

HRESULT ProbeW64(HANDLE f, Probe* p, BOOL any) {
    const int64_t at = Tell(f);
    HRESULT hr = [&]() -> HRESULT {
        ULONGLONG form = 0;
        GUID type{};
        if (!SeekTo(f, 0)) return KWERR_READFAILED;
        if (HRESULT r = riff64_ReadFileID(f, &form, &type); FAILED(r)) return r;
        if (type != KWGUID_W64_WAVE) return KWERR_MEDIATYPE;
        // Capped so that the unsigned form size cannot turn negative in the signed budget.
        LONGLONG budget = LONGLONG(std::min<ULONGLONG>(form, ULONGLONG(1) << 62));
        ULONGLONG size = 0;
        if (HRESULT r = riff64_FindChunkHeader(f, KWGUID_W64_FMT, &size, &budget); FAILED(r)) return r;
        // Wave64 chunks are padded to 8 bytes: a payload of 18 takes 24, leaving 6 to skip. A size
        // so large that the sum wraps is over ReadFmt's limit and is refused there.
        const uint64_t padded = (size + 7) & ~uint64_t(7);
        if (HRESULT r = ReadFmt(f, size, padded - size, &p->x, 4096); FAILED(r)) return r;
        budget -= LONGLONG(padded);
        if (!FormatOk(&p->x.Format, any)) return KWERR_MEDIATYPE;
        if (HRESULT r = riff64_FindChunkHeader(f, KWGUID_W64_DATA, &size, &budget); FAILED(r)) return r;
        KwAudio_FixBadWfx(&p->x.Format);
        p->dataOffset = uint64_t(Tell(f));
        p->frames = FramesIn(f, size, p->x.Format.nBlockAlign);
        return S_OK;
    }();
    SeekTo(f, at);
    return hr;
}

HRESULT ProbeAiff(HANDLE f, Probe* p) {
    const int64_t at = Tell(f);
    WAVEFORMATEX w{};
    DWORD frames = 0, offset = 0;
    HRESULT hr = iff_GetAIFFWfx(f, &w, &frames, &offset);
    SeekTo(f, at);
    if (FAILED(hr)) return hr;
    if (!FormatOk(&w, FALSE)) return KWERR_MEDIATYPE;
    KwAudio_FixBadWfx(&w);
    // The result is filled in only after all checks, so a refused file leaves it untouched.
    p->x.Format = w;
    p->frames = frames;
    p->dataOffset = offset;
    return S_OK;
}

// Writes from the current position, which must be 0, and leaves the pointer at the first sample.
// The header takes 12 + 26 + 8 = 46 bytes, or at least 54 with a JUNK chunk, whose own header
// needs 8.
HRESULT WriteWavHeader(HANDLE f, const WAVEFORMATEX* wfx, DWORD formSize, DWORD junkBytes, bool junk, DWORD dataSize) {
    BYTE fmt[18];
    FmtBytes(wfx, fmt);
    if (HRESULT hr = riff_WriteFileID(f, kWAVE, formSize); FAILED(hr)) return hr;
    if (HRESULT hr = riff_WriteChunk(f, kFmt, fmt, 18, nullptr); FAILED(hr)) return hr;
    if (junk) {
        if (HRESULT hr = riff_WriteChunkHeader(f, kJUNK, junkBytes); FAILED(hr)) return hr;
        if (!WriteZeros(f, junkBytes)) return KWERR_WRITEFAILED;
    }
    return riff_WriteChunkHeader(f, kData, dataSize);
}

// The Wave64 counterpart: 40 bytes of file id, 24 + 18 padded to 48 for the format and 24 for the
// data header make 112. A junk chunk adds a 24-byte header, so the next possible size is 136.
HRESULT WriteW64Header(HANDLE f, const WAVEFORMATEX* wfx, uint64_t fileSize, uint64_t junkBytes, bool junk,
                       uint64_t dataSize) {
    BYTE fmt[18];
    FmtBytes(wfx, fmt);
    if (HRESULT hr = riff64_WriteFileID(f, KWGUID_W64_WAVE, fileSize - 24); FAILED(hr)) return hr;
    if (HRESULT hr = riff64_WriteChunk(f, KWGUID_W64_FMT, fmt, 18, nullptr); FAILED(hr)) return hr;
    if (junk) {
        if (HRESULT hr = riff64_WriteChunkHeader(f, KWGUID_W64_JUNK, junkBytes); FAILED(hr)) return hr;
        if (!WriteZeros(f, junkBytes)) return KWERR_WRITEFAILED;
    }
    return riff64_WriteChunkHeader(f, KWGUID_W64_DATA, dataSize);
}

HANDLE CreateForWrite(LPCSTR path, DWORD disposition) {
    return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, MapDisposition(disposition),
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

BOOL KwWfx_IsTagUnsupported(const WAVEFORMATEX* wfx) {
    switch (wfx->wFormatTag) {
        case WAVE_FORMAT_PCM:
        case WAVE_FORMAT_IEEE_FLOAT:
        case KW_WAVE_FORMAT_PCM24IN32:
        case KW_WAVE_FORMAT_PCM8S:
        case KW_WAVE_FORMAT_PCMBE: return FALSE;
        case WAVE_FORMAT_EXTENSIBLE: {
            // Multichannel and high-resolution files of other programs carry plain PCM or
            // float in this wrapper; anything else in it stays unsupported.
            if (wfx->cbSize < WAVEFORMATEXTENSIBLE_EXTRA_BYTES) return TRUE;
            // The cast relies on the caller's record really holding the extra bytes its cbSize
            // announces.
            const auto* x = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(wfx);
            return x->SubFormat == KSDATAFORMAT_SUBTYPE_PCM || x->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT ? FALSE
                                                                                                            : TRUE;
        }
        default: return TRUE;
    }
}

// Whole bytes per sample count: 16-bit stereo needs 4, while 12-bit stereo gives 1 x 2, so 12-bit
// samples kept in 16-bit containers are reported as wrong.
BOOL KwWfx_IsBlockAlignWrong(const WAVEFORMATEX* wfx) {
    if (KwWfx_IsTagUnsupported(wfx)) return TRUE;
    // In 32 bits, so that a frame size wrapping to the stored 16-bit value is still wrong.
    return DWORD(wfx->nBlockAlign) != DWORD(wfx->wBitsPerSample / 8) * wfx->nChannels ? TRUE : FALSE;
}

HRESULT KwInitializeWav(LPCSTR path, const WAVEFORMATEX* wfx, DWORD disposition) {
    // Checked before the file is opened, so a refused format never empties an existing file.
    if (!WriterAccepts(wfx)) return KWERR_MEDIATYPE;
    FileCloser f{CreateForWrite(path, disposition)};
    if (f.h == INVALID_HANDLE_VALUE) return KWERR_CANTOPEN;
    // 38 is the 46-byte file less the 8 bytes the RIFF size field does not count.
    return WriteWavHeader(f.h, wfx, 38, 0, false, 0);
}

HRESULT KwInitializeWav64(LPCSTR path, const WAVEFORMATEX* wfx, DWORD disposition) {
    if (!WriterAccepts(wfx)) return KWERR_MEDIATYPE;
    FileCloser f{CreateForWrite(path, disposition)};
    if (f.h == INVALID_HANDLE_VALUE) return KWERR_CANTOPEN;
    return WriteW64Header(f.h, wfx, 112, 0, false, 0);
}

HRESULT KwInitializeWavWithJunk(LPCSTR path, const WAVEFORMATEX* wfx, DWORD disposition, DWORD headerSize) {
    // Rounded up to even in 64 bits, so 0xFFFFFFFF becomes 0x100000000 and is refused below
    // instead of wrapping to 0.
    const uint64_t h = uint64_t(headerSize) + (headerSize & 1);
    if (!WriterAccepts(wfx)) return KWERR_MEDIATYPE;
    // Checked before the file is created, so a refused size never truncates an existing file.
    if (h < 46 || (h > 46 && h < 54) || h > 0xFFFFFFFFu) return E_INVALIDARG;
    FileCloser f{CreateForWrite(path, disposition)};
    if (f.h == INVALID_HANDLE_VALUE) return KWERR_CANTOPEN;
    // A header size of 4096 gives a form size of 4088 and 4042 junk bytes; 54 gives an empty JUNK
    // chunk.
    return WriteWavHeader(f.h, wfx, DWORD(h - 8), DWORD(h >= 54 ? h - 54 : 0), h >= 54, 0);
}

// Overwrites the first headerSize bytes and restores the file pointer afterwards. dataSize is the
// caller's figure and is not compared with the file's length.
HRESULT KwInsertWavHeader(HANDLE file, const WAVEFORMATEX* wfx, DWORD dataSize, DWORD headerSize) {
    const int64_t at = Tell(file);
    const int64_t length = FileLength(file);
    HRESULT hr = [&]() -> HRESULT {
        if (!WriterAccepts(wfx)) return KWERR_MEDIATYPE;
        const DWORD h = headerSize;
        // 48 to 52 are refused because the gap after the 46-byte header could not hold a JUNK
        // chunk header.
        if ((h & 1) || length < 46 || h < 46 || (h > 46 && h < 54)) return KWERR_BADLENGTH;
        // Added in 64 bits, since the form size must fit the 32-bit RIFF field.
        if (uint64_t(dataSize) + h - 8 > 0xFFFFFFFFu) return KWERR_BADLENGTH;
        if (!SeekTo(file, 0)) return KWERR_WRITEFAILED;
        return WriteWavHeader(file, wfx, dataSize + h - 8, h > 54 ? h - 54 : 0, h > 46, dataSize);
    }();
    SeekTo(file, at);
    return hr;
}

HRESULT KwInsertW64Header(HANDLE file, const WAVEFORMATEX* wfx, ULONGLONG dataSize, ULONGLONG headerSize) {
    const int64_t at = Tell(file);
    const int64_t length = FileLength(file);
    HRESULT hr = [&]() -> HRESULT {
        if (!WriterAccepts(wfx)) return KWERR_MEDIATYPE;
        const uint64_t h = headerSize;
        // The first sample must fall on an 8-byte boundary, and 120 or 128 leaves too little room
        // for a junk chunk header.
        if ((h & 7) || length < 112 || h < 112 || (h > 112 && h < 136)) return KWERR_BADLENGTH;
        if (!SeekTo(file, 0)) return KWERR_WRITEFAILED;
        return WriteW64Header(file, wfx, dataSize + h, h >= 136 ? h - 136 : 0, h >= 136, dataSize);
    }();
    SeekTo(file, at);
    return hr;
}

BOOL KwFileIsWave(LPCSTR path, BOOL acceptAnyFormat) {
    FileCloser f{OpenRead(path)};
    if (f.h == INVALID_HANDLE_VALUE) return FALSE;
    Probe p;
    // Even with any format accepted, the file must still hold a readable format chunk followed by
    // a data chunk.
    return SUCCEEDED(ProbeWav(f.h, &p, acceptAnyFormat)) ? TRUE : FALSE;
}

BOOL KwFileIsWave64(LPCSTR path, BOOL acceptAnyFormat) {
    FileCloser f{OpenRead(path)};
    if (f.h == INVALID_HANDLE_VALUE) return FALSE;
    Probe p;
    return SUCCEEDED(ProbeW64(f.h, &p, acceptAnyFormat)) ? TRUE : FALSE;
}

BOOL KwFileIsAiff(LPCSTR path) {
    FileCloser f{OpenRead(path)};
    if (f.h == INVALID_HANDLE_VALUE) return FALSE;
    return iff_IsAIFFFile(f.h, nullptr);
}

WAVEFORMATEX* KwGetFileWfx(LPCSTR path, ULONGLONG* frames, ULONGLONG* dataOffset) {
    FileCloser f{OpenRead(path)};
    if (f.h == INVALID_HANDLE_VALUE) return nullptr;
    Probe p;
    // The record is reset before each further probe, because a failed one may already have filled
    // in a format, as with a WAV that has no data chunk.
    if (FAILED(ProbeWav(f.h, &p, FALSE)) && FAILED(ProbeW64(f.h, &(p = Probe{}), FALSE)) &&
        FAILED(ProbeAiff(f.h, &(p = Probe{}))))
        return nullptr;
    const bool ext = p.x.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE;
    // Extra bytes of other formats are not read, so the returned record must not announce them.
    if (!ext) p.x.Format.cbSize = 0;
    // Allocated at the larger size for both kinds of record. Format is the first member, so the
    // returned pointer is the one to free.
    auto* out = static_cast<WAVEFORMATEXTENSIBLE*>(std::calloc(1, sizeof(WAVEFORMATEXTENSIBLE)));
    if (!out) return nullptr;
    *out = p.x;
    if (frames) *frames = p.frames;
    if (dataOffset) *dataOffset = p.dataOffset;
    return &out->Format;
}

HRESULT KwSetFileWfx(LPCSTR path, const WAVEFORMATEX* wfx) {
    if (!WriterAccepts(wfx)) return KWERR_MEDIATYPE;
    FileCloser f{CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) return KWERR_CANTOPEN;
    Probe p;
    // The probe keeps no position for the format chunk, so the chunk is searched for again. Having
    // passed the probe, it holds at least 16 bytes and size - n below cannot go negative.
    if (SUCCEEDED(ProbeWav(f.h, &p, FALSE))) {
        DWORD form = 0, size = 0;
        if (HRESULT hr = RiffReadHeaderAt0(f.h, &form, nullptr); FAILED(hr)) return hr;
        int64_t budget = form;
        if (HRESULT hr = RiffFind(f.h, kFmt, &size, &budget); FAILED(hr)) return hr;
        // The new record is written inside the old chunk's room, never over the next chunk:
        // a 16-byte chunk gets the 16 fixed bytes, a longer one 18 bytes and zeros.
        BYTE fmt[18];
        FmtBytes(wfx, fmt);
        const DWORD n = size >= 18 ? 18 : 16;
        if (!WriteExact(f.h, fmt, n) || !WriteZeros(f.h, size - n)) return KWERR_WRITEFAILED;
        return S_OK;
    }
    WAVEFORMATEX old{};
    DWORD frames = 0;
    // Also fetches the frame count, which the COMM chunk stores between channels and bits and
    // which has to be written back unchanged.
    if (HRESULT hr = iff_GetAIFFWfx(f.h, &old, &frames, nullptr); FAILED(hr)) return hr;
    if (wfx->wFormatTag != WAVE_FORMAT_PCM) return KWERR_UNSUPPORTED;
    BYTE comm[18];
    PutBE16(comm, wfx->nChannels);
    PutBE32(comm + 2, frames);
    PutBE16(comm + 6, wfx->wBitsPerSample);
    WORD ext[5];
    aiff_CreateRate(wfx->nSamplesPerSec, ext);
    // The sample rate fills the last 10 bytes as an 80-bit extended number, written as five
    // big-endian words.
    for (int i = 0; i < 5; ++i) PutBE16(comm + 8 + 2 * i, ext[i]);
    DWORD size = 0;
    if (HRESULT hr = iff_FindChunkFromStart(f.h, KwIffID("COMM"), &size); FAILED(hr)) return hr;
    // Only the 18 common bytes are replaced. A shorter chunk is refused, as the write would run
    // into the next one; anything beyond 18 stays as it was.
    if (size < 18) return KWERR_BADLENGTH;
    return WriteExact(f.h, comm, 18) ? S_OK : KWERR_WRITEFAILED;
}
