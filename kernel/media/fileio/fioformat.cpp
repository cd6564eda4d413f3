// Render format records of the FileIO manager: allocation, deep copy and freeing of a record
// with its audio and video blocks, and the record's stream form at the head of every template
// (written and read field by field, little-endian). Stream input is outside data: every length
// is checked against what it describes before a block is allocated or used.
#include <cstring>

#include "kernel/foundation/bytefields.h"
#include "kernel/media/fileio/fiomanager.h"
#include "platform/memory.h"

using namespace kwbytes;
using namespace kwfio;

namespace {

constexpr DWORD kMaxHeaderBytes = 1u << 20;  // a bitmap header with the largest colour table fits easily
constexpr DWORD kMaxExtraBytes = 16u << 20;
// The 18 fixed bytes plus the largest value the 16-bit cbSize can hold, 65553 in all.
constexpr DWORD kMaxSecondFormat = 18u + 0xFFFFu;

// Returns the locked address of a zeroed movable block; callers rely on the zeros for null
// pointers and sizes. Size 0 is raised to 1, since a movable block of no bytes cannot be locked.
void* Alloc(SIZE_T size) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size ? size : 1);
    return h ? GlobalLock(h) : nullptr;
}

// Finds the handle again from the address, so p must be the start of a block from Alloc or
// AllocBlock. Null is accepted, which lets callers free partly built records.
void Free(void* p) {
    if (!p) return;
    HGLOBAL h = GlobalHandle(p);
    GlobalUnlock(h);
    GlobalFree(h);
}

template <class T>
void FreeSlot(T*& p) {
    Free(p);
    p = nullptr;
}

// A format block is never smaller than the structure, so code that reads it as one stays inside.
SIZE_T FormatBlockSize(DWORD n) {
    return n < sizeof(WAVEFORMATEX) ? sizeof(WAVEFORMATEX) : n;
}

// Bytes the format really takes: PCM and float ignore whatever cbSize holds and give 18, while
// another tag with cbSize 22 gives 40.
DWORD SecondFormatSize(const WAVEFORMATEX* w) {
    return (w->wFormatTag == WAVE_FORMAT_PCM || w->wFormatTag == WAVE_FORMAT_IEEE_FLOAT) ? 18u : 18u + w->cbSize;
}

// Reads up to offset 36, so h must hold at least that much. An 8-bit header of 40 bytes with 256
// colours used gives 40 + 4 * 256 = 1064; compression 3 adds 12 bytes of masks instead.
DWORD HeaderSize(const BYTE* h) {
    const DWORD biSize = GetLE32(h), compression = GetLE32(h + 16), used = GetLE32(h + 32);
    const ULONGLONG n = ULONGLONG(biSize) + (compression == 3 ? 12u : 4ull * used);
    // The sum is made in 64 bits so that a huge colour count cannot wrap. Anything over the limit
    // becomes limit + 1, which fails the comparison with the block length in ReadFormatRecord.
    return n > kMaxHeaderBytes ? kMaxHeaderBytes + 1 : DWORD(n);
}

// Inner blocks go first, since their addresses are kept only in the audio block. The slot ends as
// null, so a repeated call does nothing.
void FreeAudio(tKWFIOFORMAT* r) {
    if (!r->audio) return;
    FreeSlot(r->audio->second);
    FreeSlot(r->audio->extra);
    FreeSlot(r->audio);
}

void FreeVideo(tKWFIOFORMAT* r) {
    if (!r->video) return;
    FreeSlot(r->video->header1);
    FreeSlot(r->video->header2);
    FreeSlot(r->video->extra);
    FreeSlot(r->video);
}

BYTE* CopyBlock(const void* src, DWORD size) {
    auto* p = static_cast<BYTE*>(Alloc(size));
    if (p && src) std::memcpy(p, src, size);
    return p;
}

// Reuses the target block when it is large enough, with dstSize serving as its known capacity.
// After 40 bytes were copied into a block of 100, it counts as 40, and a later copy of 60
// allocates anew. When allocation fails, the old block and size are unchanged.
HRESULT CopyExtra(BYTE*& dst, DWORD& dstSize, const BYTE* src, DWORD srcSize) {
    if (!src || srcSize == 0) {
        FreeSlot(dst);
        dstSize = 0;
        return S_OK;
    }
    if (!dst || dstSize < srcSize) {
        BYTE* p = static_cast<BYTE*>(Alloc(srcSize));
        if (!p) return E_OUTOFMEMORY;
        Free(dst);
        dst = p;
    }
    std::memcpy(dst, src, srcSize);
    dstSize = srcSize;
    return S_OK;
}

// --- stream helpers ---
bool Put(IStream* s, const void* p, DWORD n) {
    ULONG done = 0;
    return SUCCEEDED(s->Write(p, n, &done)) && done == n;
}
bool Put32(IStream* s, DWORD v) {
    BYTE b[4];
    PutLE32(b, v);
    return Put(s, b, 4);
}
// Writes the whole fixed-size array, including what stands behind the terminator.
bool PutText(IStream* s, const WCHAR* t) {
    BYTE b[KWFIO_TEMPLATE_TEXT * 2];
    for (int i = 0; i < KWFIO_TEMPLATE_TEXT; ++i) PutLE16(b + 2 * i, t[i]);
    return Put(s, b, sizeof(b));
}
bool PutWfx(IStream* s, const WAVEFORMATEX& w) {
    BYTE b[18];
    PutLE16(b, w.wFormatTag);
    PutLE16(b + 2, w.nChannels);
    PutLE32(b + 4, w.nSamplesPerSec);
    PutLE32(b + 8, w.nAvgBytesPerSec);
    PutLE16(b + 12, w.nBlockAlign);
    PutLE16(b + 14, w.wBitsPerSample);
    PutLE16(b + 16, w.cbSize);
    return Put(s, b, 18);
}

// A short read is a failure, so a truncated stream is noticed at the field where it ends.
bool Get(IStream* s, void* p, DWORD n) {
    ULONG done = 0;
    return SUCCEEDED(s->Read(p, n, &done)) && done == n;
}
bool Get32(IStream* s, DWORD* v) {
    BYTE b[4];
    if (!Get(s, b, 4)) return false;
    *v = GetLE32(b);
    return true;
}
bool GetText(IStream* s, WCHAR* t) {
    BYTE b[KWFIO_TEMPLATE_TEXT * 2];
    if (!Get(s, b, sizeof(b))) return false;
    for (int i = 0; i < KWFIO_TEMPLATE_TEXT; ++i) t[i] = WCHAR(GetLE16(b + 2 * i));
    // The stream may hold no terminator, so the last character is given up for one.
    t[KWFIO_TEMPLATE_TEXT - 1] = 0;
    return true;
}
void WfxFromBytes(const BYTE* b, WAVEFORMATEX* w) {
    w->wFormatTag = GetLE16(b);
    w->nChannels = GetLE16(b + 2);
    w->nSamplesPerSec = GetLE32(b + 4);
    w->nAvgBytesPerSec = GetLE32(b + 8);
    w->nBlockAlign = GetLE16(b + 12);
    w->wBitsPerSample = GetLE16(b + 14);
    w->cbSize = GetLE16(b + 16);
}

}  // namespace

// The three blocks are requested together and checked once; Free takes null, so one cleanup line
// covers each combination of failures. On failure *out stays null.
HRESULT CKwFileIOManager::AllocFormatRecord(tKWFIOFORMAT** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* r = static_cast<tKWFIOFORMAT*>(Alloc(sizeof(tKWFIOFORMAT)));
    auto* a = static_cast<tKWFIOAUDIOFORMAT*>(Alloc(sizeof(tKWFIOAUDIOFORMAT)));
    auto* v = static_cast<tKWFIOVIDEOFORMAT*>(Alloc(sizeof(tKWFIOVIDEOFORMAT)));
    if (!r || !a || !v) {
        Free(r), Free(a), Free(v);
        return E_OUTOFMEMORY;
    }
    r->size = KWFIO_FORMAT_RECORD_SIZE;
    r->audio = a;
    r->video = v;
    *out = r;
    return S_OK;
}

HRESULT CKwFileIOManager::FreeFormatRecord(tKWFIOFORMAT* r) {
    if (!r) return S_OK;
    FreeAudio(r);
    FreeVideo(r);
    Free(r);
    return S_OK;
}

// Deep copy. The target must be a valid record, zeroed or filled, because its blocks are freed or
// reused, and it must not be the source. Running out of memory leaves it partly copied but still
// fit for FreeFormatRecord.
HRESULT CKwFileIOManager::CopyFormatRecord(tKWFIOFORMAT* d, const tKWFIOFORMAT* s) {
    if (!d || !s) return E_INVALIDARG;
    d->size = KWFIO_FORMAT_RECORD_SIZE;
    d->version = s->version;
    d->reserved = s->reserved;
    std::memcpy(d->name, s->name, sizeof(d->name));
    std::memcpy(d->description, s->description, sizeof(d->description));
    d->name[KWFIO_TEMPLATE_TEXT - 1] = d->description[KWFIO_TEMPLATE_TEXT - 1] = 0;
    if (s->audio) {
        if (!d->audio && !(d->audio = static_cast<tKWFIOAUDIOFORMAT*>(Alloc(sizeof(tKWFIOAUDIOFORMAT)))))
            return E_OUTOFMEMORY;
        tKWFIOAUDIOFORMAT* da = d->audio;
        const tKWFIOAUDIOFORMAT* sa = s->audio;
        da->wfx = sa->wfx;
        da->value = sa->value;
        FreeSlot(da->second);
        if (sa->second) {
            const DWORD n = SecondFormatSize(sa->second);
            if (!(da->second = reinterpret_cast<WAVEFORMATEX*>(Alloc(FormatBlockSize(n))))) return E_OUTOFMEMORY;
            // For 18 bytes just the first 16 are copied, which leaves cbSize at the 0 from Alloc.
            // That suits PCM and float, whose cbSize is ignored, and other formats of this size,
            // whose cbSize is 0 anyway.
            std::memcpy(da->second, sa->second, n == 18 ? 16 : n);
        }
        std::memcpy(da->settings, sa->settings, sizeof(da->settings));
        if (HRESULT hr = CopyExtra(da->extra, da->extraSize, sa->extra, sa->extraSize); FAILED(hr)) return hr;
    } else {
        FreeAudio(d);
    }
    if (s->video) {
        if (!d->video && !(d->video = static_cast<tKWFIOVIDEOFORMAT*>(Alloc(sizeof(tKWFIOVIDEOFORMAT)))))
            return E_OUTOFMEMORY;
        tKWFIOVIDEOFORMAT* dv = d->video;
        const tKWFIOVIDEOFORMAT* sv = s->video;
        FreeSlot(dv->header1);
        FreeSlot(dv->header2);
        if (sv->header1 && !(dv->header1 = CopyBlock(sv->header1, HeaderSize(sv->header1)))) return E_OUTOFMEMORY;
        if (sv->header2 && !(dv->header2 = CopyBlock(sv->header2, HeaderSize(sv->header2)))) return E_OUTOFMEMORY;
        dv->value1 = sv->value1;
        dv->value2 = sv->value2;
        std::memcpy(dv->settings1, sv->settings1, 64);
        std::memcpy(dv->settings2, sv->settings2, 64);
        if (HRESULT hr = CopyExtra(dv->extra, dv->extraSize, sv->extra, sv->extraSize); FAILED(hr)) return hr;
    } else {
        FreeVideo(d);
    }
    return S_OK;
}

// Fills a valid record, reusing its blocks where they fit. The order of reads is the stream format
// and must match WriteFormatRecord. After an error the record is partly filled but can still be
// passed to FreeFormatRecord.
HRESULT CKwFileIOManager::ReadFormatRecord(tKWFIOFORMAT* r, IStream* s, DWORD maxVersion) {
    if (!r || !s) return E_INVALIDARG;
    DWORD size = 0, version = 0;
    if (!Get32(s, &size) || !Get32(s, &version)) return KWFIO_E_CORRUPT;
    r->size = size;
    r->version = version;
    // Only the top byte of the version decides: it may exceed neither that of maxVersion nor 1.
    // Version 0x01000005 is refused under a maxVersion of 0x00FFFFFF, while differences in the
    // lower 24 bits are accepted.
    if ((version >> 24) > (maxVersion >> 24) || (version >> 24) > 1) return KWFIO_E_CORRUPT;
    if (!GetText(s, r->name) || !GetText(s, r->description)) return KWFIO_E_CORRUPT;
    DWORD flag = 0;
    if (!Get32(s, &flag)) return KWFIO_E_CORRUPT;
    if (flag) {
        if (!r->audio && !(r->audio = static_cast<tKWFIOAUDIOFORMAT*>(Alloc(sizeof(tKWFIOAUDIOFORMAT)))))
            return E_OUTOFMEMORY;
        tKWFIOAUDIOFORMAT* a = r->audio;
        BYTE w[18];
        DWORD a1 = 0, a2 = 0;
        if (!Get(s, w, 18) || !Get32(s, &a->value) || !Get32(s, &a1)) return KWFIO_E_CORRUPT;
        WfxFromBytes(w, &a->wfx);
        // The embedded structure has no room for bytes behind it, so it must not announce any; a
        // format with extra bytes lives in the second block.
        a->wfx.cbSize = 0;
        FreeSlot(a->second);
        if (a1) {
            // The block must hold the format it describes, extra bytes included.
            if (a1 < 18 || a1 > kMaxSecondFormat) return KWFIO_E_CORRUPT;
            auto* b = static_cast<BYTE*>(Alloc(FormatBlockSize(a1)));
            if (!b) return E_OUTOFMEMORY;
            if (!Get(s, b, a1)) {
                Free(b);
                return KWFIO_E_CORRUPT;
            }
            a->second = reinterpret_cast<WAVEFORMATEX*>(b);
            // Source and target are the same block: the first 18 little-endian bytes are turned
            // into structure fields in place, while the bytes behind them already stand where they
            // belong.
            WfxFromBytes(b, a->second);
            // Keeps cbSize within the bytes read, as later copies and writes size the block by it.
            // With a1 = 30 and cbSize 22 the format would claim 40 bytes, so cbSize becomes 12.
            if (SecondFormatSize(a->second) > a1) a->second->cbSize = WORD(a1 - 18);
        }
        if (!Get(s, a->settings, 32) || !Get32(s, &a2)) return KWFIO_E_CORRUPT;
        if (a2 > kMaxExtraBytes) return KWFIO_E_CORRUPT;
        if (a2 == 0) {
            FreeSlot(a->extra);
            a->extraSize = 0;
        } else {
            if (!a->extra || a2 > a->extraSize) {
                BYTE* b = static_cast<BYTE*>(Alloc(a2));
                if (!b) return E_OUTOFMEMORY;
                Free(a->extra);
                a->extra = b;
            }
            // Set before the read, so size and block agree even if the stream ends early.
            a->extraSize = a2;
            if (!Get(s, a->extra, a2)) return KWFIO_E_CORRUPT;
        }
    } else {
        FreeAudio(r);
    }
    if (!Get32(s, &flag)) return KWFIO_E_CORRUPT;
    // The video part is the last of the record, so without it reading is complete.
    if (!flag) {
        FreeVideo(r);
        return S_OK;
    }
    if (!r->video && !(r->video = static_cast<tKWFIOVIDEOFORMAT*>(Alloc(sizeof(tKWFIOVIDEOFORMAT)))))
        return E_OUTOFMEMORY;
    tKWFIOVIDEOFORMAT* v = r->video;
    // Reads one header with its length, value and 64 settings bytes; it runs twice, since the
    // stream holds both headers in the same form.
    auto readHeader = [&](BYTE*& header, DWORD& value, BYTE* settings) -> HRESULT {
        DWORD n = 0;
        if (!Get32(s, &n)) return KWFIO_E_CORRUPT;
        FreeSlot(header);
        // A length of zero is reported apart from corrupt data, as E_UNEXPECTED, and drops the
        // audio part's second format and extra block as well.
        if (n == 0) {
            if (r->audio) {
                FreeSlot(r->audio->second);
                FreeSlot(r->audio->extra);
                r->audio->extraSize = 0;
            }
            return E_UNEXPECTED;
        }
        // 40 bytes is the plain bitmap info header, and with that much HeaderSize can read its
        // fields.
        if (n < 40 || n > kMaxHeaderBytes) return KWFIO_E_CORRUPT;
        if (!(header = static_cast<BYTE*>(Alloc(n)))) return E_OUTOFMEMORY;
        // The header must fit the block it came in: with n = 40 and 256 colours used it would need
        // 1064 bytes and is refused.
        if (!Get(s, header, n) || HeaderSize(header) > n) {
            FreeSlot(header);
            return KWFIO_E_CORRUPT;
        }
        if (!Get32(s, &value) || !Get(s, settings, 64)) return KWFIO_E_CORRUPT;
        return S_OK;
    };
    if (HRESULT hr = readHeader(v->header1, v->value1, v->settings1); FAILED(hr)) return hr;
    if (HRESULT hr = readHeader(v->header2, v->value2, v->settings2); FAILED(hr)) return hr;
    DWORD v3 = 0;
    if (!Get32(s, &v3) || v3 > kMaxExtraBytes) return KWFIO_E_CORRUPT;
    if (v3 == 0) {
        FreeSlot(v->extra);
        v->extraSize = 0;
        return S_OK;
    }
    if (!v->extra || v3 > v->extraSize) {
        BYTE* b = static_cast<BYTE*>(Alloc(v3));
        if (!b) return E_OUTOFMEMORY;
        Free(v->extra);
        v->extra = b;
    }
    v->extraSize = v3;
    return Get(s, v->extra, v3) ? S_OK : KWFIO_E_CORRUPT;
}

// Writes the fields in the order ReadFormatRecord expects. Bytes go out as it proceeds, so a
// record refused at the video part has already left its first part in the stream; the caller must
// discard that.
HRESULT CKwFileIOManager::WriteFormatRecord(const tKWFIOFORMAT* r, IStream* s) {
    if (!r || !s) return E_INVALIDARG;
    if ((r->version >> 24) > 1) return KWFIO_E_CORRUPT;
    bool ok = Put32(s, KWFIO_FORMAT_RECORD_SIZE) && Put32(s, r->version) && PutText(s, r->name) &&
              PutText(s, r->description) && Put32(s, r->audio ? 1 : 0);
    if (ok && r->audio) {
        const tKWFIOAUDIOFORMAT* a = r->audio;
        WAVEFORMATEX w = a->wfx;
        w.cbSize = a->wfx.cbSize;
        ok = PutWfx(s, w) && Put32(s, a->value);
        const DWORD a1 = a->second ? SecondFormatSize(a->second) : 0;
        if (ok && a->second && a1 == 0) return E_UNEXPECTED;
        ok = ok && Put32(s, a1);
        if (ok && a1) {
            // Blocks of callers may hold just the 18 bytes of the format.
            WAVEFORMATEX fixed{};
            // Works on a local copy, since the caller's block may be shorter than the structure
            // and must not be changed.
            WfxFromBytes(reinterpret_cast<const BYTE*>(a->second), &fixed);
            // No extra bytes follow in this case, so the written cbSize has to say so, whatever a
            // PCM block held there.
            if (a1 == 18) fixed.cbSize = 0;
            ok = PutWfx(s, fixed) && (a1 == 18 || Put(s, reinterpret_cast<const BYTE*>(a->second) + 18, a1 - 18));
        }
        // Without a block the size is written as 0 even if extraSize says otherwise, because the
        // reader expects exactly as many bytes as the size announces.
        ok = ok && Put(s, a->settings, 32) && Put32(s, a->extra ? a->extraSize : 0) &&
             (!a->extra || !a->extraSize || Put(s, a->extra, a->extraSize));
    }
    ok = ok && Put32(s, r->video ? 1 : 0);
    if (ok && r->video) {
        const tKWFIOVIDEOFORMAT* v = r->video;
        // Video needs both headers with a nonzero size field; the reader treats a length of zero
        // as an error.
        if (!v->header1 || GetLE32(v->header1) == 0 || !v->header2 || GetLE32(v->header2) == 0) return E_UNEXPECTED;
        const DWORD v1 = HeaderSize(v->header1), v2 = HeaderSize(v->header2);
        ok = Put32(s, v1) && Put(s, v->header1, v1) && Put32(s, v->value1) && Put(s, v->settings1, 64) &&
             Put32(s, v2) && Put(s, v->header2, v2) && Put32(s, v->value2) && Put(s, v->settings2, 64) &&
             Put32(s, v->extra ? v->extraSize : 0) && (!v->extra || !v->extraSize || Put(s, v->extra, v->extraSize));
    }
    return ok ? S_OK : E_FAIL;
}

// Unlike Alloc, this takes the flags and size as given, so the block is zeroed only if the caller
// asks for it. Release it with FreeBlock.
void* CKwFileIOManager::AllocBlock(UINT flags, SIZE_T size) {
    HGLOBAL h = GlobalAlloc(flags, size);
    return h ? GlobalLock(h) : nullptr;
}

void CKwFileIOManager::FreeBlock(void* block) {
    Free(block);
}
