// MPEG inspection for Video CDs: see vcdmpeg.h.
#include "cddrvs/kwcdx/burners/vcdmpeg.h"

#include <algorithm>
#include <cstring>

#include "cddrvs/kwcdx/readpool/mpegreader.h"
#include "platform/files.h"

namespace {

// Reads a file bit by bit through a 1,024-byte window. Positions are 64-bit, so a header can
// be found anywhere in a file of any size.
struct MpegBits {
    HANDLE file = INVALID_HANDLE_VALUE;
    ULONGLONG pos = 0;                 // bit position
    ULONGLONG limit = ~ULONGLONG(0);   // no reads at or past this bit
    // Both window fields start at 0, so the first Read finds its bits outside the window and loads
    // it.
    ULONGLONG windowBit = 0;           // first bit in the window
    ULONGLONG windowBits = 0;          // bits the window holds
    BYTE window[1024] = {};

    ~MpegBits() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }

    bool Load(ULONGLONG byte) {
        LARGE_INTEGER to;
        to.QuadPart = LONGLONG(byte);
        DWORD got = 0;
        if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN) || !ReadFile(file, window, sizeof window, &got, nullptr) ||
            got == 0)
            return false;
        windowBit = byte * 8;
        windowBits = ULONGLONG(got) * 8;
        return true;
    }

    // Reads n bits (at most 32) big-endian.
    HRESULT Read(DWORD n, DWORD* value) {
        // A field that would cross the limit fails whole, so a header cut by the end of its packet
        // is not completed with bytes of the next one.
        if (pos >= limit || pos + n > limit) return E_FAIL;
        if (pos < windowBit || pos + n > windowBit + windowBits) {
            if (!Load(pos / 8)) return E_FAIL;
            if (pos + n > windowBit + windowBits) return E_FAIL;
        }
        const ULONGLONG rel = pos - windowBit;
        const size_t first = size_t(rel / 8);
        const DWORD shift = DWORD(rel % 8);
        ULONGLONG v = 0;
        // The bytes the field touches, 5 at most: with shift 7 and n 32 that is 46 / 8 = 5, the 40
        // bits are shifted right by 40 - 7 - 32 = 1, and the mask then drops the 7 bits before the
        // field. That is why v has 64 bits.
        const size_t bytes = (shift + n + 7) / 8;
        for (size_t i = 0; i < bytes; ++i) v = (v << 8) | window[first + i];
        v >>= bytes * 8 - shift - n;
        *value = DWORD(v & ((ULONGLONG(1) << n) - 1));
        pos += n;
        return S_OK;
    }

    void Skip(ULONGLONG n) { pos += n; }
};

constexpr DWORD kMaxPrefixTries = 100;

// Moves bit by bit until the next 24 bits are 00 00 01, and reads past them.
HRESULT FindPrefix(MpegBits* b) {
    // The search gives up after 100 start positions, one bit apart, so a prefix more than 99 bits
    // ahead is not found.
    for (DWORD tries = 0; tries < kMaxPrefixTries; ++tries) {
        DWORD v = 0;
        const HRESULT hr = b->Read(24, &v);
        if (FAILED(hr)) return hr;
        if (v == 1) return S_OK;
        b->pos -= 23;
    }
    return E_FAIL;
}

// Reads the first sequence header (code 0xB3), then loops once more, because the start code after
// it tells MPEG-1 from MPEG-2. ParseSystem's limit keeps both inside one packet; if either is
// missing from it, the parse fails.
HRESULT ParseVideo(MpegBits* b, KWVCDMPEGHEADER* h) {
    bool sequence = false;
    for (;;) {
        HRESULT hr = FindPrefix(b);
        DWORD code = 0;
        if (SUCCEEDED(hr)) hr = b->Read(8, &code);
        if (FAILED(hr)) return hr;
        if (code > 0xB8) return E_FAIL;
        if (sequence) {
            // An extension right after the sequence header marks MPEG-2.
            h->mpeg2 = code == 0xB5 ? 1 : 0;
            h->mpeg1Sequence = code == 0xB5 ? -1 : 0;
            return S_OK;
        }
        if (code != 0xB3) continue;
        DWORD v[5] = {};
        const DWORD widths[5] = {12, 12, 4, 4, 18};
        for (int i = 0; i < 5; ++i)
            if (FAILED(hr = b->Read(widths[i], &v[i]))) return hr;
        h->width = LONG(v[0]);
        h->height = LONG(v[1]);
        h->aspect = LONG(v[2]);
        h->frameRate = LONG(v[3]);
        h->bitRate = LONG(v[4]);
        // The 12 bits between the bit rate and the matrix flags: a marker bit, 10 bits of buffer
        // size and the constrained-parameters flag. Each of the two flags that follow announces a
        // 64-byte quantiser matrix.
        b->Skip(12);
        for (int matrix = 0; matrix < 2; ++matrix) {
            DWORD present = 0;
            if (FAILED(hr = b->Read(1, &present))) return hr;
            if (present) b->Skip(64 * 8);
        }
        sequence = true;
    }
}

HRESULT ParseAudio(MpegBits* b, KWVCDMPEGHEADER* h) {
    // The frame sync is byte aligned: look for it at each byte.
    b->pos = (b->pos + 7) / 8 * 8;
    for (;;) {
        DWORD sync = 0;
        HRESULT hr = b->Read(12, &sync);
        if (FAILED(hr)) return hr;
        if (sync == 0xFFF) break;
        // 12 bits read and 4 given back move the search on by one byte. The search has no count of
        // its own: it ends at the packet's limit, where Read fails.
        b->pos -= 4;
    }
    DWORD layer = 0, rate = 0, sampling = 0;
    // After the sync come the ID bit, 2 layer bits, the protection bit, 4 bit rate bits and 2
    // sampling bits. The raw codes are kept, so Layer II is stored as 2, the value
    // VcdMpeg_GetVideoType compares with.
    b->Skip(1);
    HRESULT hr = b->Read(2, &layer);
    b->Skip(1);
    if (SUCCEEDED(hr)) hr = b->Read(4, &rate);
    if (SUCCEEDED(hr)) hr = b->Read(2, &sampling);
    if (FAILED(hr)) return hr;
    h->audioLayer = LONG(layer);
    h->audioBitRate = LONG(rate);
    h->audioSampling = LONG(sampling);
    return S_OK;
}

// Walks packs and packets until both the first video and the first audio header were read.
HRESULT ParseSystem(MpegBits* b, KWVCDMPEGHEADER* h) {
    bool video = false, audio = false;
    while (!video || !audio) {
        DWORD prefix = 0, code = 0;
        HRESULT hr = b->Read(24, &prefix);
        // Zero bytes may pad a pack before the next start code (Video CD muxers leave 20
        // after the first audio packets): step over them a byte at a time.
        while (SUCCEEDED(hr) && prefix == 0) {
            b->pos -= 16;
            hr = b->Read(24, &prefix);
        }
        if (SUCCEEDED(hr) && prefix != 1) hr = E_FAIL;
        if (SUCCEEDED(hr)) hr = b->Read(8, &code);
        if (FAILED(hr)) return hr;
        if (code == 0xBA) {
            DWORD kind = 0;
            if (FAILED(hr = b->Read(2, &kind))) return hr;
            // With the 2 bits just read, an MPEG-2 pack header has 80 bits after its start code
            // and an MPEG-1 one 64.
            b->Skip(kind != 0 ? 78 : 62);
        } else if (code == 0xC0 || code == 0xE0) {
            DWORD length = 0;
            if (FAILED(hr = b->Read(16, &length))) return hr;
            const ULONGLONG end = b->pos + ULONGLONG(length) * 8;
            DWORD v = 0;
            do {
                if (FAILED(hr = b->Read(8, &v))) return hr;
            } while (v == 0xFF);
            b->pos -= 8;
            if (FAILED(hr = b->Read(2, &v))) return hr;
            if (v == 2) {  // MPEG-2 packet header
                DWORD headerLength = 0;
                b->Skip(14);
                if (FAILED(hr = b->Read(8, &headerLength))) return hr;
                b->Skip(ULONGLONG(headerLength) * 8);
            } else {
                if (v == 1)
                    b->Skip(14);  // STD buffer
                else
                    b->pos -= 2;
                if (FAILED(hr = b->Read(4, &v))) return hr;
                // MPEG-1 time stamps: with the 4 bits just read, a PTS alone takes 40 bits, a PTS
                // with a DTS 80, and the byte that stands for neither takes 8.
                if (v == 2)
                    b->Skip(36);
                else if (v == 3)
                    b->Skip(76);
                else if (v == 0)
                    b->Skip(4);
                else
                    return E_FAIL;
            }
            const bool isVideo = code == 0xE0;
            // Later packets of a kind already parsed are jumped over. A file without audio or
            // without video fails in the end, since the loop can leave with S_OK only when both
            // were found.
            if (isVideo ? !video : !audio) {
                b->limit = end;
                hr = isVideo ? ParseVideo(b, h) : ParseAudio(b, h);
                b->limit = ~ULONGLONG(0);
                if (FAILED(hr)) return hr;
                (isVideo ? video : audio) = true;
            }
            b->pos = end;
        } else if (code >= 0xBB) {
            DWORD length = 0;
            if (FAILED(hr = b->Read(16, &length))) return hr;
            b->Skip(ULONGLONG(length) * 8);
        } else {
            return E_FAIL;
        }
    }
    return S_OK;
}

bool SkipsByLength(DWORD code) {
    return code == 0x1BB || code == 0x1BE || code == 0x1C0 || code == 0x1E0;
}

// Every pack must fit one Form 2 unit: its header and packets (zeros a muxer leaves between
// packs are not part of it: the unit's fill restores them). The first five packs must also be
// 2,304 or 2,324 bytes apart, as Video CD muxers write them.
bool PacksFit(const char* path) {
    tKWMPEGREADER r;
    if (FAILED(MpegReader_Open(&r, path))) return false;
    BYTE head[4] = {};
    DWORD got = 0;
    if (FAILED(MpegReader_Read(&r, head, 4, &got)) || got != 4 || head[0] != 0 || head[1] != 0 || head[2] != 1 ||
        head[3] != 0xBA) {
        MpegReader_Close(&r);
        return false;
    }
    bool ok = true;
    // Content is counted from the 12 bytes of an MPEG-1 pack header, and the pack at byte 0 is
    // already open when the loop starts.
    ULONGLONG packStart = 0, contentEnd = 12;
    DWORD index = 0;
    while (ok && SUCCEEDED(MpegReader_NextStartCode(&r))) {
        const ULONGLONG codeStart = MpegReader_Tell(&r) - 4;
        if (r.startCode == 0x1BA) {
            const ULONGLONG distance = codeStart - packStart;
            // A pack can be judged only when the next one begins; the last has no next and is
            // checked after the loop.
            if (contentEnd - packStart > KWVCD_PACK_BYTES) ok = false;
            if (index < 5 && distance != 2304 && distance != KWVCD_PACK_BYTES) ok = false;
            ++index;
            packStart = codeStart;
            contentEnd = codeStart + 12;
        } else if (r.startCode >= 0x1BB) {
            BYTE len[2] = {};
            if (FAILED(MpegReader_Read(&r, len, 2, &got)) || got != 2) {
                ok = false;
                break;
            }
            const DWORD n = DWORD(len[0]) << 8 | len[1];
            if (FAILED(MpegReader_Skip(&r, n))) ok = false;
            // 4 bytes of start code and 2 of length come before the n bytes. A pack with one
            // packet of 2,306 bytes ends at 12 + 6 + 2306 = 2324 and just fits.
            contentEnd = codeStart + 6 + n;
        } else {
            contentEnd = std::max(contentEnd, codeStart + 4);
        }
    }
    if (contentEnd - packStart > KWVCD_PACK_BYTES) ok = false;
    MpegReader_Close(&r);
    return ok;
}

}  // namespace

HRESULT VcdMpeg_CountPacks(const char* path, UINT* packs) {
    if (path == nullptr || packs == nullptr) return E_INVALIDARG;
    *packs = 0;
    tKWMPEGREADER r;
    const HRESULT hr = MpegReader_Open(&r, path);
    if (FAILED(hr)) return hr;
    UINT count = 0;
    while (SUCCEEDED(MpegReader_NextStartCode(&r))) {
        if (r.startCode == 0x1BA) {
            ++count;
        } else if (SkipsByLength(r.startCode)) {
            BYTE len[2] = {};
            DWORD got = 0;
            // A file cut inside a length field ends the count; the packs counted so far are still
            // answered with S_OK.
            if (FAILED(MpegReader_Read(&r, len, 2, &got)) || got != 2) break;
            MpegReader_Skip(&r, DWORD(len[0]) << 8 | len[1]);
        }
    }
    MpegReader_Close(&r);
    *packs = count;
    return S_OK;
}

HRESULT VcdMpeg_ParseHeaders(const char* path, KWVCDMPEGHEADER* header) {
    if (path == nullptr || header == nullptr) return E_INVALIDARG;
    *header = KWVCDMPEGHEADER{-1, -1, -1, -1, -1, -1, -1, -1, 3, -1};
    // The destructor closes the file on every way out. If the parse fails, the fields it had
    // already read stay in the header.
    MpegBits bits;
    bits.file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (bits.file == INVALID_HANDLE_VALUE) return KWERR_CDX_NOFILE;
    return ParseSystem(&bits, header);
}

tagKWVCD_VIDEO_TYPE VcdMpeg_GetVideoType(const char* path) {
    KWVCDMPEGHEADER h;
    if (FAILED(VcdMpeg_ParseHeaders(path, &h))) return KWVCD_VIDEO_NONE;
    // Both are 0 only after an MPEG-1 sequence header was read: MPEG-2 sets 1 and -1.
    if (h.mpeg2 != 0 || h.mpeg1Sequence != 0) return KWVCD_VIDEO_NONE;
    // In units of 400 bit/s the highest rate accepted is 2875, which is 1,150,000 bit/s; 0x3FFFF
    // is the field with all 18 bits set, the mark of a variable rate.
    if (h.bitRate == 0 || h.bitRate == 0x3FFFF || h.bitRate >= 2876) return KWVCD_VIDEO_NONE;
    // Sampling code 0 is 44.1 kHz. The bit rate is an index as well: 11, the highest accepted, is
    // 224 kbit/s in Layer II.
    if (h.audioSampling != 0 || h.audioLayer != 2 || h.audioBitRate >= 12) return KWVCD_VIDEO_NONE;
    tagKWVCD_VIDEO_TYPE type = KWVCD_VIDEO_NONE;
    if (h.width == 352 && h.height == 240 && h.frameRate == 4)
        type = KWVCD_VIDEO_NTSC;
    else if (h.width == 352 && h.height == 288 && h.frameRate == 3)
        type = KWVCD_VIDEO_PAL;
    // The pack check comes last because it has to walk through the file, while the tests above
    // need only the parsed headers.
    if (type != KWVCD_VIDEO_NONE && !PacksFit(path)) type = KWVCD_VIDEO_NONE;
    return type;
}

HRESULT KwVCD_GetFileInfo(char* path, tagKWVCD_VIDEO_TYPE* type, UINT* packs) {
    if (path == nullptr || type == nullptr || packs == nullptr) return E_INVALIDARG;
    *type = KWVCD_VIDEO_NONE;
    const HRESULT hr = VcdMpeg_CountPacks(path, packs);
    if (FAILED(hr)) return hr;
    *type = VcdMpeg_GetVideoType(path);
    return S_OK;
}
