// Loop and stretch marker chunks in WAVE files. Chunks are scanned inside the RIFF form's
// extent (bounded by the file), sizes are checked before use, counts are capped by the
// bytes the chunk holds, and fields are read and written one by one, little-endian.
#include "app/render/loopchunks.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/render/stretchmarkers.h"
#include "kernel/media/chunks/iff.h"

namespace {

// Reads and writes the loop and stretch marker chunks of WAVE files, and finds the format and
// sample data of WAVE and uncompressed AIFF files. A form is opened first, which fixes the extent
// that chunk searches must stay in; a search leaves the file at the chunk's body, where the
// readers carry on. Sizes in chunk headers are only claims until they are cut to the form. Writers
// build their bytes in memory and hand them over in one write, and replacing a loop chunk depends
// on a strict order of writes and syncs.
constexpr uint32_t Id(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) | static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[3])) << 24;
}

// Chunk sizes are 32-bit fields and data offsets are returned in 32 bits, so longer files are
// refused.
constexpr uint64_t kMaxFile = 0xFFFFFFFFull;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened before its shift because a value of 0x80 or more would not fit a
// promoted int.
uint32_t U32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint64_t U64(const uint8_t* p) { return U32(p) | static_cast<uint64_t>(U32(p + 4)) << 32; }
// Copying the bits avoids reading an integer through a float pointer.
float F32(const uint8_t* p) {
    const uint32_t u = U32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
void Put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put64(std::vector<uint8_t>& b, uint64_t v) {
    Put32(b, static_cast<uint32_t>(v));
    Put32(b, static_cast<uint32_t>(v >> 32));
}
void PutF(std::vector<uint8_t>& b, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Put32(b, u);
}

// Turns a short read at the end of the file, which Read reports as success, into a failure.
bool ReadExact(LoopChunkFile* f, void* buf, uint32_t n) {
    uint32_t got = 0;
    return f->Read(buf, n, &got) && got == n;
}

// The chunks of a RIFF form or list: [first, end) of the file.
struct Form {
    uint64_t first = 0, end = 0;
};

// The size is the one the header claims and may run past the form; BodyInForm gives the usable
// part.
struct ChunkAt {
    uint64_t header = 0;  // position of the chunk's id
    uint32_t size = 0;
};

// Finds the first chunk `id` in the form; false when there is none or a header cannot be
// read. A chunk that claims more than the form holds ends the scan after it.
bool FindChunk(LoopChunkFile* f, const Form& form, uint32_t id, ChunkAt* out) {
    uint64_t pos = form.first;
    // Positions are 64-bit, so adding a claimed size near 4 GB cannot wrap round and send the scan
    // backwards.
    while (pos + 8 <= form.end) {
        uint8_t h[8];
        if (!f->Seek(pos) || !ReadExact(f, h, 8)) return false;
        const uint32_t size = U32(h + 4);
        if (U32(h) == id) {
            out->header = pos;
            out->size = size;
            // Callers read the body straight after a successful search and rely on this position.
            return f->Seek(pos + 8);
        }
        // Chunks start at even offsets, so an odd body has a pad byte its size does not count: a
        // 5-byte body at 12 puts the next header at 12 + 8 + 5 + 1 = 26.
        pos += 8 + static_cast<uint64_t>(size) + (size & 1);
    }
    return false;
}

// Bytes of a chunk body that really lie in the form.
uint32_t BodyInForm(const Form& form, const ChunkAt& c) {
    // A chunk at 100 claiming 50 bytes in a form ending at 130 has its body at 108 and yields 22.
    const uint64_t body = c.header + 8;
    return body >= form.end ? 0 : static_cast<uint32_t>(std::min<uint64_t>(c.size, form.end - body));
}

// Accepts a RIFF/WAVE form at the start of the file or, when positioned, a LIST of type 'wave' at
// the current position. The file is left just past the 12-byte header.
HRESULT OpenForm(LoopChunkFile* f, int positioned, Form* form, uint32_t* riffSize) {
    const uint64_t fileSize = f->Size();
    if (fileSize > kMaxFile) return KWE_TOOLARGE;
    const uint64_t at = positioned ? f->Tell() : 0;
    uint8_t h[12];
    if (!f->Seek(at)) return KWE_READ;
    uint32_t got = 0;
    // Read is called directly so that an I/O error stays distinct from a file too short to be a
    // WAVE, which ReadExact would merge.
    if (!f->Read(h, 12, &got)) return KWE_READ;
    if (got < 12) return KWE_NOTWAVE;
    const uint32_t size = U32(h + 4);
    if (positioned ? (U32(h) != Id("LIST") || U32(h + 8) != Id("wave"))
                   : (U32(h) != Id("RIFF") || U32(h + 8) != Id("WAVE")))
        return KWE_NOTWAVE;
    // The caller gets the size as stored, not the bounded extent, because
    // LoopInfo_UpdateChunkInFile may have to write it back unchanged.
    if (riffSize) *riffSize = size;
    form->first = at + 12;
    // The size field does not count the 8 bytes before it: a size of 1000 at offset 0 ends the
    // form at 1008, or at the end of a shorter file.
    form->end = std::min<uint64_t>(fileSize, at + 8 + static_cast<uint64_t>(size));
    return S_OK;
}

// At most KWLOOPCHUNK_SIZE bytes may be passed, since they are copied into a buffer of that size.
// A field is taken only when the chunk holds all of it: 20 bytes set everything up to beatUnit and
// leave tempo alone.
void HeadFromBytes(const uint8_t* b, uint32_t n, tKWLOOPCHUNK* h) {
    uint8_t full[KWLOOPCHUNK_SIZE];
    // Fields the chunk does not hold keep their values.
    std::memset(full, 0, sizeof full);
    std::memcpy(full, b, n);
    if (n >= 4) h->flags = U32(full);
    if (n >= 6) h->rootNote = U16(full + 4);
    if (n >= 8) h->reservedWord = U16(full + 6);
    if (n >= 12) h->reserved = F32(full + 8);
    if (n >= 16) h->beats = U32(full + 12);
    if (n >= 18) h->beatsPerMeasure = U16(full + 16);
    if (n >= 20) h->beatUnit = U16(full + 18);
    if (n >= 24) h->tempo = F32(full + 20);
}

// Mirrors the offsets of HeadFromBytes. The fields must add up to KWLOOPCHUNK_SIZE, the length
// both writers of this body rely on.
std::vector<uint8_t> HeadBytes(const tKWLOOPCHUNK* h) {
    std::vector<uint8_t> b;
    Put32(b, h->flags);
    Put16(b, h->rootNote);
    Put16(b, h->reservedWord);
    PutF(b, h->reserved);
    Put32(b, h->beats);
    Put16(b, h->beatsPerMeasure);
    Put16(b, h->beatUnit);
    PutF(b, h->tempo);
    return b;
}

// Format and data chunk of the form: the first 18 bytes of 'fmt ', the data's offset and
// the frames it really holds in the file.
HRESULT ReadFormatAndData(LoopChunkFile* f, const Form& form, WAVEFORMATEX* fmt, uint32_t* frames,
                          uint32_t* dataOffset) {
    ChunkAt c;
    if (!FindChunk(f, form, Id("fmt "), &c)) return KWE_READ;
    // Zero filling lets a 16-byte format chunk pass: its missing last field reads as 0.
    uint8_t b[18] = {};
    const uint32_t n = std::min<uint32_t>(18, BodyInForm(form, c));
    if (!ReadExact(f, b, n)) return KWE_READ;
    *fmt = WAVEFORMATEX{U16(b), U16(b + 2), U32(b + 4), U32(b + 8), U16(b + 12), U16(b + 14), U16(b + 16)};
    // The block size divides the data length below, so zero has to be refused here.
    if (fmt->nBlockAlign == 0) return KWE_BADFORMAT;
    ChunkAt d;
    if (!FindChunk(f, form, Id("data"), &d)) return KWE_READ;
    *dataOffset = static_cast<uint32_t>(d.header + 8);
    *frames = BodyInForm(form, d) / fmt->nBlockAlign;
    return S_OK;
}


uint16_t B16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t B32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// The first chunk `id` of a big-endian IFF form [first, end); the file stands at its body.
bool FindIffChunk(LoopChunkFile* f, const Form& form, uint32_t id, ChunkAt* out) {
    // Steps exactly like FindChunk, pad byte included; only the byte order of id and size differs.
    uint64_t pos = form.first;
    while (pos + 8 <= form.end) {
        uint8_t h[8];
        if (!f->Seek(pos) || !ReadExact(f, h, 8)) return false;
        const uint32_t size = B32(h + 4);
        if (B32(h) == id) {
            out->header = pos;
            out->size = size;
            return f->Seek(pos + 8);
        }
        pos += 8 + static_cast<uint64_t>(size) + (size & 1);
    }
    return false;
}

// An uncompressed AIFF or AIFC ('NONE') file: the big-endian sample format tags, the frames the
// sound data chunk really holds (never more than COMM says) and the offset of the first frame.
HRESULT ReadAiffFormat(LoopChunkFile* f, WAVEFORMATEX* fmt, uint32_t* frames, uint32_t* dataOffset) {
    const uint64_t fileSize = f->Size();
    if (fileSize > kMaxFile) return KWE_TOOLARGE;
    uint8_t h[12];
    if (!f->Seek(0) || !ReadExact(f, h, 12)) return KWE_NOTWAVE;
    const bool aifc = B32(h + 8) == KwIffID("AIFC");
    if (B32(h) != KwIffID("FORM") || (!aifc && B32(h + 8) != KwIffID("AIFF"))) return KWE_NOTWAVE;
    const Form form{12, std::min<uint64_t>(fileSize, 8 + static_cast<uint64_t>(B32(h + 4)))};
    ChunkAt c;
    if (!FindIffChunk(f, form, KwIffID("COMM"), &c)) return KWE_READ;
    // AIFC follows the 18 bytes common to both kinds with a 4-byte compression type, which must be
    // 'NONE' here.
    const uint32_t need = aifc ? 22 : 18;
    uint8_t comm[22];
    if (c.size < need || !ReadExact(f, comm, need)) return KWE_READ;
    if (aifc && B32(comm + 18) != KwIffID("NONE")) return KWE_BADFORMAT;
    const uint16_t channels = B16(comm), bits = B16(comm + 6);
    WORD ext[5];
    // The sample rate is a 10-byte extended float, passed to the converter as five 16-bit words.
    for (int i = 0; i < 5; ++i) ext[i] = B16(comm + 8 + 2 * i);
    const uint32_t rate = aiff_ConvertRate(ext);
    // Samples are stored in whole bytes: 12-bit samples take two.
    const uint32_t align = static_cast<uint32_t>(channels) * ((bits + 7u) / 8u);
    // Rejects what the format record cannot describe: the block size must fit its 16-bit field,
    // and a zero channel count would also make it a zero divisor.
    if (channels == 0 || bits == 0 || bits > 32 || rate == 0 || align > 0xFFFF) return KWE_BADFORMAT;
    *fmt = WAVEFORMATEX{};
    fmt->wFormatTag = static_cast<uint16_t>(bits <= 8 ? 0xFE01 : 0xFE02);
    fmt->nChannels = channels;
    fmt->nSamplesPerSec = rate;
    // The container width is stored, not the significant bits: 12-bit samples become 16, which
    // keeps the block size equal to channels times whole bytes.
    fmt->wBitsPerSample = static_cast<uint16_t>(((bits + 7u) / 8u) * 8u);
    fmt->nBlockAlign = static_cast<uint16_t>(align);
    fmt->nAvgBytesPerSec = align * rate;
    ChunkAt d;
    if (!FindIffChunk(f, form, KwIffID("SSND"), &d)) return KWE_READ;
    uint8_t s[8];
    if (d.size < 8 || !ReadExact(f, s, 8)) return KWE_READ;
    // Frames begin after the 8-byte chunk header, two 4-byte fields and the offset held in the
    // first of them: a chunk at 100 with offset 4 starts its frames at 120.
    const uint64_t first = d.header + 16 + static_cast<uint64_t>(B32(s));
    const uint64_t bodyEnd = std::min<uint64_t>(form.end, d.header + 8 + static_cast<uint64_t>(d.size));
    // An offset beyond the body gives no frames instead of a wrapped subtraction.
    const uint64_t bytes = first < bodyEnd ? bodyEnd - first : 0;
    *frames = static_cast<uint32_t>(std::min<uint64_t>(bytes / align, B32(comm + 2)));
    *dataOffset = static_cast<uint32_t>(std::min<uint64_t>(first, kMaxFile));
    return S_OK;
}
}  // namespace

// Returns 0 for a supported tag and 1 for any other, so a true result means rejection.
int LoopInfo_IsSupportedWaveTag(uint16_t tag) {
    return (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT || (tag >= 0xFE00 && tag <= 0xFE02)) ? 0 : 1;
}

// Also returns 0 for success. The block size must equal channels times whole bytes per sample:
// 16-bit stereo needs 4.
int LoopInfo_IsSupportedWaveFormat(const WAVEFORMATEX* f) {
    if (LoopInfo_IsSupportedWaveTag(f->wFormatTag)) return 1;
    return f->nBlockAlign != 0 && f->nBlockAlign == f->nChannels * (f->wBitsPerSample / 8) ? 0 : 1;
}

// Checks only the form header, not the format or data chunk, and leaves the file position moved.
HRESULT LoopInfo_CheckWaveFile(LoopChunkFile* file, uint32_t* riffSize) {
    Form form;
    return OpenForm(file, 0, &form, riffSize);
}

// Works from the start of the file whatever the current position, and restores that position on
// success and failure alike.
HRESULT LoopInfo_ReadWaveFormat(LoopChunkFile* file, WAVEFORMATEX* format, uint32_t* frames, uint32_t* dataOffset) {
    const uint64_t keep = file->Tell();
    Form form;
    HRESULT hr = OpenForm(file, 0, &form, nullptr);
    if (SUCCEEDED(hr)) {
        hr = ReadFormatAndData(file, form, format, frames, dataOffset);
        // 20-bit PCM is stored in 24-bit containers.
        if (SUCCEEDED(hr) && format->wFormatTag == WAVE_FORMAT_PCM && format->wBitsPerSample == 20) {
            // This must come before the support check, where 20 / 8 rounds down to 2 bytes; with
            // 24 bits, stereo gives the expected 6.
            format->wBitsPerSample = 24;
            format->nBlockAlign = static_cast<uint16_t>(3 * format->nChannels);
        }
        if (SUCCEEDED(hr) && LoopInfo_IsSupportedWaveFormat(format)) hr = KWE_BADFORMAT;
    }
    file->Seek(keep);
    return hr;
}

// Tries WAVE first and falls back to AIFF on any failure. The outputs are meaningful only on
// success, since a failed attempt may already have filled some of them.
HRESULT LoopInfo_ReadAudioFormat(LoopChunkFile* file, WAVEFORMATEX* format, uint32_t* frames, uint32_t* dataOffset,
                                 int* isAiff) {
    *isAiff = 0;
    HRESULT hr = LoopInfo_ReadWaveFormat(file, format, frames, dataOffset);
    if (SUCCEEDED(hr)) return hr;
    const uint64_t keep = file->Tell();
    const HRESULT aiff = ReadAiffFormat(file, format, frames, dataOffset);
    file->Seek(keep);
    // The AIFF error is reported only when the file was no WAVE at all; a damaged or unsupported
    // WAVE keeps its own, more telling error.
    if (FAILED(aiff)) return hr == KWE_NOTWAVE ? aiff : hr;
    *isAiff = 1;
    return aiff;
}

// Returns 1 when the list exists, even with no entries. The position handed back is that of the
// first entry, just past the list type, and the file's own position is restored.
int LoopInfo_FindWavePoolList(LoopChunkFile* file, uint64_t* position, uint32_t* entries) {
    if (position) *position = 0;
    if (entries) *entries = 0;
    const uint64_t keep = file->Tell();
    const uint64_t fileSize = file->Size();
    uint8_t h[12];
    int found = 0;
    if (fileSize <= kMaxFile && file->Seek(0) && ReadExact(file, h, 12) && U32(h) == Id("RIFF")) {
        uint64_t pos = 12;
        const uint64_t end = std::min<uint64_t>(fileSize, 8 + static_cast<uint64_t>(U32(h + 4)));
        // Twelve bytes are needed because the list type after id and size is read along with them.
        while (!found && pos + 12 <= end) {
            uint8_t c[12];
            if (!file->Seek(pos) || !ReadExact(file, c, 12)) break;
            const uint32_t size = U32(c + 4);
            // The list is cut to the form, so an overlong claim cannot make the count run into
            // bytes beyond it.
            const uint64_t listEnd = std::min<uint64_t>(end, pos + 8 + static_cast<uint64_t>(size));
            if (U32(c) == Id("LIST") && U32(c + 8) == Id("WVPL") && size >= 4) {
                found = 1;
                if (position) *position = pos + 12;
                // Count the entries that lie whole inside the list.
                uint64_t at = pos + 12;
                uint32_t count = 0;
                while (at + 8 <= listEnd) {
                    uint8_t e[8];
                    if (!file->Seek(at) || !ReadExact(file, e, 8)) break;
                    const uint64_t next = at + 8 + U32(e + 4) + (U32(e + 4) & 1);
                    // One byte of slack admits an odd last entry whose pad byte the list does not
                    // count: 5 bytes at offset 20 put the next entry at 34 when the list ends at
                    // 33.
                    if (next > listEnd + 1) break;
                    ++count;
                    at = next;
                }
                if (entries) *entries = count;
            }
            pos += 8 + static_cast<uint64_t>(size) + (size & 1);
        }
    }
    file->Seek(keep);
    return found;
}

// Fills the head with defaults and an estimate from the length of the audio, then lets a stored
// chunk override it. Returns S_OK when a loop chunk was read and 1 when none was found; 1 still
// passes SUCCEEDED, and the head then holds the estimate. The file position is not restored.
HRESULT LoopInfo_ReadChunk(LoopChunkFile* file, tKWLOOPCHUNK* head, uint32_t* tempo, int positioned) {
    LoopInfo_InitChunkDefaults(head);
    *tempo = 0;
    Form form;
    HRESULT hr = OpenForm(file, positioned, &form, nullptr);
    if (FAILED(hr)) return hr;
    WAVEFORMATEX fmt{};
    uint32_t frames = 0, dataOffset = 0;
    hr = ReadFormatAndData(file, form, &fmt, &frames, &dataOffset);
    if (FAILED(hr)) return hr;
    // A zero sample rate yields zero seconds, which the tests below treat like audio too short to
    // have a tempo.
    const double seconds = fmt.nSamplesPerSec ? static_cast<double>(frames) / fmt.nSamplesPerSec : 0.0;
    if (frames < 5 || seconds <= 0) {
        head->beats = 0;
        head->flags = (head->flags & ~KWLOOP_ROOTNOTE) | KWLOOP_ONESHOT;
    } else {
        head->beats = LoopInfo_EstimateBeats(head, frames, fmt.nSamplesPerSec);
        // Without beats the sound becomes a one-shot with no root note, and the tempo stays 0.
        // Otherwise 8 beats in 4 seconds give 8 / 4 * 60 = 120.
        if (head->beats == 0)
            head->flags = (head->flags & ~KWLOOP_ROOTNOTE) | KWLOOP_ONESHOT;
        else
            *tempo = static_cast<uint32_t>(head->beats / seconds * 60.0);
    }
    ChunkAt c;
    if (!FindChunk(file, form, Id("trel"), &c)) return 1;
    uint8_t b[KWLOOPCHUNK_SIZE];
    // Longer chunks are read only as far as the known fields, shorter ones only as far as they go.
    const uint32_t n = std::min(KWLOOPCHUNK_SIZE, BodyInForm(form, c));
    if (!ReadExact(file, b, n)) return KWE_READ;
    HeadFromBytes(b, n, head);
    // Stored fields are validated against the real length before the tempo is worked out from the
    // beats. The cap of 4e9 there keeps the conversion to 32 bits in range for a huge beat count.
    LoopInfo_Validate(head, frames, fmt.nSamplesPerSec, 0);
    *tempo = frames < 5 || seconds <= 0 ? 0 : static_cast<uint32_t>(std::min(head->beats / seconds * 60.0, 4e9));
    return S_OK;
}

// Expects the file at the chunk's body and the size already cut to the form. Markers added before
// a failure stay in the set, and consumed then counts the header and the records fully handled,
// not the one that failed.
HRESULT LoopInfo_ReadStretchChunk(LoopChunkFile* file, uint32_t chunkSize, tKWSTRETCHMARKERS* set,
                                  uint32_t* consumed) {
    *consumed = 0;
    uint8_t h[KWSTRCHEADER_SIZE];
    if (chunkSize < KWSTRCHEADER_SIZE || !ReadExact(file, h, KWSTRCHEADER_SIZE)) return KWE_READ;
    const uint32_t headerSize = U32(h), count = U32(h + 4);
    // A header shorter than its fixed part or longer than the chunk is not ours to guess at.
    if (headerSize < KWSTRCHEADER_SIZE || headerSize > chunkSize) return KWE_READ;
    // Dividing the room left, rather than multiplying the count, cannot overflow and bounds the
    // loop by bytes the chunk really has.
    if (count > (chunkSize - headerSize) / KWSTRCRECORD_SIZE) return KWE_READ;
    // A longer header is accepted and its extra bytes are skipped, so the records are found where
    // the header says they begin.
    if (headerSize > KWSTRCHEADER_SIZE && !file->Seek(file->Tell() + (headerSize - KWSTRCHEADER_SIZE)))
        return KWE_READ;
    set->paramA = U32(h + 8);
    set->paramB = U32(h + 12);
    set->stretchMode = U32(h + 16);
    set->sensitivity = U32(h + 20);
    set->gridResolution = U32(h + 24);
    uint32_t read = 0;
    HRESULT hr = S_OK;
    for (; read < count; ++read) {
        uint8_t r[KWSTRCRECORD_SIZE];
        if (!ReadExact(file, r, KWSTRCRECORD_SIZE)) {
            hr = KWE_READ;
            break;
        }
        const uint32_t kind = U32(r);
        const auto pos = static_cast<int64_t>(U64(r + 8));
        // Kind 2 records are beat points, with a position and a float strength at byte 24. Other
        // kinds go to the marker list and use the second position at byte 16 instead.
        if (kind == 2) {
            hr = Stretch_AddBeatPoint(set, static_cast<int32_t>(pos), F32(r + 24));
        } else {
            // The marker list is created at the first marker, so a chunk of beat points alone
            // leaves a null list null.
            if (!set->markers)
                hr = KwList_CreateExZ(&set->markers, sizeof(StretchMarker), 0, 16, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0,
                                      0, 0);
            const StretchMarker m{pos, 2, static_cast<int32_t>(U64(r + 16)), kind};
            // Tested because a failed creation has left no list to append to; the check below then
            // ends the loop.
            if (SUCCEEDED(hr)) hr = LoopList_Append(set->markers, &m);
        }
        if (FAILED(hr)) break;
    }
    *consumed = headerSize + KWSTRCRECORD_SIZE * read;
    return hr;
}

// A missing or unreadable marker chunk does not fail the call, it only leaves foundMarkers at 0.
// Errors in the form, the format or the loop chunk do fail it. A null set skips the markers.
HRESULT LoopInfo_ReadChunks(LoopChunkFile* file, tKWLOOPCHUNK* head, int* foundLoop, tKWSTRETCHMARKERS* set,
                            int* foundMarkers) {
    *foundLoop = *foundMarkers = 0;
    Form form;
    HRESULT hr = OpenForm(file, 0, &form, nullptr);
    if (FAILED(hr)) return hr;
    uint32_t tempo = 0;
    hr = LoopInfo_ReadChunk(file, head, &tempo, 0);
    if (FAILED(hr)) return hr;
    *foundLoop = hr == S_OK;
    ChunkAt c;
    // The form opened above is still valid here because it holds absolute offsets, although
    // reading the loop chunk has moved the file.
    if (set && FindChunk(file, form, Id("strc"), &c)) {
        uint32_t consumed = 0;
        *foundMarkers = SUCCEEDED(LoopInfo_ReadStretchChunk(file, BodyInForm(form, c), set, &consumed));
    }
    return S_OK;
}

// Writes at the current position and does not touch the RIFF size, which is left to the caller. A
// null head writes nothing and succeeds.
HRESULT LoopInfo_WriteChunk(LoopChunkFile* file, const tKWLOOPCHUNK* head, uint32_t* written) {
    if (written) *written = 0;
    if (!head) return S_OK;
    std::vector<uint8_t> b;
    Put32(b, Id("trel"));
    Put32(b, KWLOOPCHUNK_SIZE);
    const auto body = HeadBytes(head);
    b.insert(b.end(), body.begin(), body.end());
    if (!file->Write(b.data(), static_cast<uint32_t>(b.size()))) return KWE_WRITE;
    if (written) *written = static_cast<uint32_t>(b.size());
    return S_OK;
}

// Writes beat points first, then markers, in the layout LoopInfo_ReadStretchChunk expects. Without
// the header the id and size are left out and only the body is written; either list may be null.
HRESULT LoopInfo_WriteStretchChunk(LoopChunkFile* file, const tKWSTRETCHMARKERS* set, int withHeader,
                                   uint32_t* written) {
    if (written) *written = 0;
    const tKWLIST* bp = set->beatPoints;
    const tKWLIST* mk = set->markers;
    const uint64_t count = static_cast<uint64_t>(bp ? bp->nItems : 0) + (mk ? mk->nItems : 0);
    const uint64_t body = KWSTRCHEADER_SIZE + KWSTRCRECORD_SIZE * count;
    // The count is summed in 64 bits, so the limit is tested on the true size before the casts to
    // 32 bits.
    if (body > 0x7FFFFFF0u) return KWE_WRITE;
    std::vector<uint8_t> b;
    b.reserve(static_cast<size_t>(body) + 8);
    if (withHeader) {
        Put32(b, Id("strc"));
        Put32(b, static_cast<uint32_t>(body));
    }
    Put32(b, KWSTRCHEADER_SIZE);
    Put32(b, static_cast<uint32_t>(count));
    Put32(b, set->paramA);
    Put32(b, set->paramB);
    Put32(b, set->stretchMode);
    Put32(b, set->sensitivity);
    Put32(b, set->gridResolution);
    // Beat points are marked with kind 2, which sends them back to the right list on reading; the
    // unused second position is written as 0 to keep the records equally long.
    for (int32_t i = 0; bp && i < bp->nItems; ++i) {
        const auto* p = reinterpret_cast<const BeatPoint*>(bp->pItems + static_cast<size_t>(i) * bp->cbItem);
        Put32(b, 2);
        Put32(b, 0);
        Put64(b, static_cast<uint64_t>(static_cast<int64_t>(p->position)));
        Put64(b, 0);
        PutF(b, p->strength);
        Put32(b, 0);
    }
    for (int32_t i = 0; mk && i < mk->nItems; ++i) {
        const auto* m = reinterpret_cast<const StretchMarker*>(mk->pItems + static_cast<size_t>(i) * mk->cbItem);
        Put32(b, m->kind);
        Put32(b, 0);
        Put64(b, static_cast<uint64_t>(m->position));
        // The second position is sign-extended to 64 bits, and the reader's cast to 32 bits
        // recovers negative values.
        Put64(b, static_cast<uint64_t>(static_cast<int64_t>(m->position2)));
        Put32(b, 0);
        Put32(b, 0);
    }
    if (!file->Write(b.data(), static_cast<uint32_t>(b.size()))) return KWE_WRITE;
    if (written) *written = static_cast<uint32_t>(b.size());
    return S_OK;
}

// The total covers the chunks that were written, so when the marker chunk fails it still counts
// the loop chunk before it.
HRESULT LoopInfo_WriteChunks(LoopChunkFile* file, const tKWLOOPCHUNK* head, const tKWSTRETCHMARKERS* set,
                             uint32_t* written) {
    uint32_t a = 0, b = 0;
    HRESULT hr = LoopInfo_WriteChunk(file, head, &a);
    if (SUCCEEDED(hr) && set) hr = LoopInfo_WriteStretchChunk(file, set, 1, &b);
    if (written) *written = a + b;
    return hr;
}

// Overwrites a loop chunk of the current size in place; otherwise appends a new one and retires
// the old. A null head never writes a chunk, but an old one of another size is still retired.
HRESULT LoopInfo_UpdateChunkInFile(LoopChunkFile* file, const tKWLOOPCHUNK* head) {
    Form form;
    uint32_t riffSize = 0;
    HRESULT hr = OpenForm(file, 0, &form, &riffSize);
    if (FAILED(hr)) return hr;
    ChunkAt old;
    const bool hasOld = FindChunk(file, form, Id("trel"), &old);
    // Only an exact match can be overwritten in place: a smaller chunk has no room for the body,
    // and a larger one would keep stale bytes behind it.
    if (hasOld && old.size == KWLOOPCHUNK_SIZE) {
        if (!head) return S_OK;  // nothing to write from, and the chunk is fine as it is
        const auto body = HeadBytes(head);
        if (!file->Seek(old.header + 8) || !file->Write(body.data(), KWLOOPCHUNK_SIZE) || !file->Sync())
            return KWE_WRITE;
        return S_OK;
    }
    const uint64_t oldSize = file->Size();
    if (head) {
        // Append first (at an even offset), make the RIFF size cover it and make both
        // durable; only then retire the old chunk. A failure before that point cuts the
        // file back to what it was.
        const uint64_t at = oldSize + (oldSize & 1);
        // For a file of 101 bytes and a 24-byte body, the pad goes at 101, the chunk at 102, and
        // the new size is 134, giving a RIFF size of 126.
        const uint64_t newSize = at + 8 + KWLOOPCHUNK_SIZE;
        if (newSize > kMaxFile) return KWE_TOOLARGE;
        uint32_t written = 0;
        const uint8_t pad = 0;
        bool ok = file->Seek(oldSize) && (at == oldSize || file->Write(&pad, 1));
        ok = ok && SUCCEEDED(LoopInfo_WriteChunk(file, head, &written));
        uint8_t size[4];
        const auto riff = static_cast<uint32_t>(newSize - 8);
        for (int i = 0; i < 4; ++i) size[i] = static_cast<uint8_t>(riff >> (8 * i));
        // The first sync puts the appended chunk on disk before the RIFF size that takes it in;
        // the other way round, an interruption could leave a size covering bytes never stored.
        ok = ok && file->Sync() && file->Seek(4) && file->Write(size, 4) && file->Sync();
        if (!ok) {
            // Put the old RIFF size back before cutting the appended bytes off.
            uint8_t was[4];
            for (int i = 0; i < 4; ++i) was[i] = static_cast<uint8_t>(riffSize >> (8 * i));
            file->Seek(4);
            file->Write(was, 4);
            file->Truncate(oldSize);
            file->Sync();
            return KWE_WRITE;
        }
    }
    // Changing only the id keeps the old size, so scans still step over the chunk to what follows.
    // Until then a search would stop at the old chunk, which comes first in the file.
    if (hasOld) {
        static const uint8_t junk[4] = {'J', 'U', 'N', 'K'};
        if (!file->Seek(old.header) || !file->Write(junk, 4) || !file->Sync()) return KWE_WRITE;
    }
    return S_OK;
}
