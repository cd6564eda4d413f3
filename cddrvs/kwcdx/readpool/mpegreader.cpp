// The MPEG reader: see mpegreader.h.
#include "cddrvs/kwcdx/readpool/mpegreader.h"

#include <cstdlib>
#include <cstring>

namespace {

// Refills the window from the pool; false when nothing more comes (the end or a failure,
// the latter in *hr).
bool MpegFill(tKWMPEGREADER* r, HRESULT* hr) {
    // Callers come here with left at 0. An end (S_OK with got 0) and a failure both return false,
    // and *hr is written only for the failure, so the caller must preset it to S_OK.
    DWORD got = 0;
    const BYTE* data = nullptr;
    const HRESULT res = ReadPool_Take(r->pool, &data, &got);
    r->left = 0;
    if (FAILED(res)) {
        *hr = res;
        return false;
    }
    if (got == 0) return false;  // the window stays where it was: Tell answers the end
    // The old size is added before windowSize is overwritten. With full 0x20000-byte buffers the
    // windows start at 0, 0x20000, 0x40000.
    r->windowPos = r->windowPos < 0 ? 0 : r->windowPos + r->windowSize;
    r->window = data;
    r->windowSize = got;
    r->next = 0;
    r->left = got;
    return true;
}

// Stands for the window before the first fill, so that a freshly opened reader is usable.
const BYTE kNoBytes[1] = {0};

}  // namespace

HRESULT MpegReader_Open(tKWMPEGREADER* reader, const char* path) {
    if (reader == nullptr || path == nullptr) return E_INVALIDARG;
    // The handle is set to the invalid value straight after zeroing, so that MpegReader_Close can
    // run after a failure at any step below.
    std::memset(reader, 0, sizeof *reader);
    reader->pool = KWREADPOOL_INVALID;
    reader->windowPos = -1;
    HRESULT hr = ReadPool_Create(4, KWMPEGREADER_BUFFER, &reader->pool);
    if (SUCCEEDED(hr)) hr = ReadPool_Open(reader->pool, path, 0, KWREADPOOL_TOEND, 4);
    if (SUCCEEDED(hr)) hr = ReadPool_GetLength(reader->pool, &reader->size);
    // Every other call takes a null window as "not open". This placeholder with left at 0 passes
    // that test and makes the first read fill from the pool.
    if (SUCCEEDED(hr)) reader->window = kNoBytes;
    if (FAILED(hr)) MpegReader_Close(reader);
    return hr;
}

HRESULT MpegReader_Close(tKWMPEGREADER* reader) {
    if (reader == nullptr) return E_INVALIDARG;
    if (reader->pool != nullptr && reader->pool != KWREADPOOL_INVALID) {
        ReadPool_CloseFile(reader->pool);
        ReadPool_Destroy(reader->pool);
    }
    reader->pool = KWREADPOOL_INVALID;
    // The window points into a pool buffer that has just been freed.
    reader->window = nullptr;
    reader->left = 0;
    return S_OK;
}

// A null destination consumes the bytes without copying them. After a failed refill, *got still
// holds what was consumed before it.
HRESULT MpegReader_Read(tKWMPEGREADER* reader, void* destination, DWORD bytes, DWORD* got) {
    if (got != nullptr) *got = 0;
    if (reader == nullptr || reader->window == nullptr) return E_INVALIDARG;
    BYTE* out = static_cast<BYTE*>(destination);
    DWORD done = 0;
    HRESULT hr = S_OK;
    while (done < bytes) {
        // At the end of the file hr is still S_OK, so a short read succeeds.
        if (reader->left == 0 && !MpegFill(reader, &hr)) break;
        const DWORD n = bytes - done < reader->left ? bytes - done : reader->left;
        if (out != nullptr) std::memcpy(out + done, reader->window + reader->next, n);
        reader->next += n;
        reader->left -= n;
        done += n;
    }
    if (got != nullptr) *got = done;
    return hr;
}

// The skipped data still passes through the pool; nothing seeks. Running into the end answers
// S_OK.
HRESULT MpegReader_Skip(tKWMPEGREADER* reader, DWORD bytes) {
    return MpegReader_Read(reader, nullptr, bytes, nullptr);
}

HRESULT MpegReader_NextStartCode(tKWMPEGREADER* reader) {
    if (reader == nullptr || reader->window == nullptr) return E_INVALIDARG;
    // 0, 1 and 2 count the zeros just seen, with 2 meaning two or more; 3 means 00 00 01 is
    // complete and the next byte is the code. For 00 00 00 01 B3 the states run 1, 2, 2, 3, and
    // startCode becomes 0x1B3.
    int state = 0;
    HRESULT hr = S_OK;
    for (;;) {
        if (reader->left == 0 && !MpegFill(reader, &hr)) return FAILED(hr) ? hr : E_FAIL;
        // Scan the window in place; only the state crosses a refill.
        const BYTE* p = reader->window + reader->next;
        const BYTE* end = p + reader->left;
        while (p < end) {
            const BYTE b = *p++;
            if (state == 3) {
                reader->startCode = 0x100u + b;
                const DWORD used = DWORD(p - (reader->window + reader->next));
                reader->next += used;
                reader->left -= used;
                return S_OK;
            }
            if (state < 2) {
                if (state == 0) {
                    // Most bytes are not zero: jump to the next zero of the window.
                    if (b != 0) {
                        // p lands on the zero itself, not after it, so the next round reads it and
                        // enters state 1.
                        const void* z = std::memchr(p, 0, size_t(end - p));
                        p = z != nullptr ? static_cast<const BYTE*>(z) : end;
                        continue;
                    }
                    state = 1;
                } else {
                    state = b == 0 ? 2 : 0;
                }
            } else {
                // A third zero keeps state 2, since the last two zeros can still begin a start
                // code.
                state = b == 0 ? 2 : (b == 1 ? 3 : 0);
            }
        }
        // Marking the window consumed triggers the refill and keeps MpegReader_Tell right if none
        // comes.
        reader->next += reader->left;
        reader->left = 0;
    }
}

ULONGLONG MpegReader_Tell(const tKWMPEGREADER* reader) {
    if (reader->windowPos < 0) return 0;
    return ULONGLONG(reader->windowPos) + reader->next;
}

// The count is in values, not bytes: the buffer holds 2 * count bytes. Working bytewise, it needs
// no alignment.
void Cd_SwapBytes16(void* buffer, DWORD count) {
    BYTE* p = static_cast<BYTE*>(buffer);
    for (DWORD i = 0; i < count; ++i, p += 2) {
        const BYTE t = p[0];
        p[0] = p[1];
        p[1] = t;
    }
}

// Swaps the outer pair, then the inner one: 11 22 33 44 becomes 44 33 22 11. The buffer holds 4 *
// count bytes.
void Cd_SwapBytes32(void* buffer, DWORD count) {
    BYTE* p = static_cast<BYTE*>(buffer);
    for (DWORD i = 0; i < count; ++i, p += 4) {
        BYTE t = p[0];
        p[0] = p[3];
        p[3] = t;
        t = p[1];
        p[1] = p[2];
        p[2] = t;
    }
}
