// Compressor and expander of the undo history's data blocks. One hash probe per position,
// no chains: built for speed on model state, which repeats short records and long zero runs.
#include "app/project/undo/undocompress.h"

#include <cstring>

namespace {

WORD g_hash[4096];  // positions of the last three-byte prefixes seen; process-wide

// Compresses one piece into out (room for n + 1 bytes at least is not assumed: the piece is
// abandoned as soon as the output passes n). Returns the block length.
DWORD CompressPiece(const BYTE* in, DWORD n, BYTE* out) {
    for (WORD& h : g_hash) h = 0xFFFF;
    out[0] = 0x40;
    out[1] = 0;
    DWORD ctrlAt = 2, o = 4, p = 0;
    DWORD ctrl = 0, items = 0;
    bool gaveUp = false;
    auto putCtrl = [&](DWORD at, DWORD v) {
        out[at] = static_cast<BYTE>(v >> 8);
        out[at + 1] = static_cast<BYTE>(v);
    };
    while (p < n) {
        if (o > n) {
            gaveUp = true;
            break;
        }
        if (items == 16) {
            putCtrl(ctrlAt, ctrl & 0xFFFF);
            ctrlAt = o;
            o += 2;
            items = 0;
            ctrl = 0;
        }
        if (p + 1 < n && in[p] == in[p + 1]) {
            DWORD r = 1;
            const DWORD cap = (n - p) < 4095 ? (n - p) : 4095;
            while (r < cap && in[p + r] == in[p]) ++r;
            if (r >= 16) {
                out[o++] = 0;
                out[o++] = static_cast<BYTE>((r - 16) >> 8);
                out[o++] = static_cast<BYTE>((r - 16) & 0xFF);
                out[o++] = in[p];
                ctrl = (ctrl << 1) | 1;
                ++items;
                p += r;
                continue;
            }
        }
        if (p + 2 < n) {
            // 32-bit wrapping product; bits 4..15 do not depend on how the shift fills the top.
            const DWORD mix = (((DWORD(in[p]) << 4) ^ in[p + 1]) << 4) ^ in[p + 2];
            const DWORD h = ((mix * 40543u) >> 4) & 0xFFF;
            const DWORD c = g_hash[h];
            g_hash[h] = static_cast<WORD>(p);
            if (c != 0xFFFF && p - c < 4096) {
                DWORD m = 0;
                while (m < 18 && p + m < n && in[p + m] == in[c + m]) ++m;
                if (m >= 3) {
                    const DWORD word = ((p - c) << 4) | (m - 3);
                    out[o++] = static_cast<BYTE>(word >> 8);
                    out[o++] = static_cast<BYTE>(word);
                    ctrl = (ctrl << 1) | 1;
                    ++items;
                    p += m;
                    continue;
                }
            }
        }
        out[o++] = in[p++];
        ctrl <<= 1;
        ++items;
    }
    if (!gaveUp) {
        ctrl <<= (16 - items);
        putCtrl(ctrlAt, ctrl & 0xFFFF);
    }
    if (gaveUp || o > n) {
        out[0] = 0x80;
        std::memcpy(out + 1, in, n);
        return n + 1;
    }
    return o;
}

// Expands one block of length len into dest[*at..cap). false on damage.
bool ExpandBlock(const BYTE* b, DWORD len, BYTE* dest, DWORD cap, DWORD* at) {
    DWORD o = *at;
    if (len == 0) return false;
    if (b[0] == 0x80) {
        if (len - 1 > cap - o) return false;
        std::memcpy(dest + o, b + 1, len - 1);
        *at = o + len - 1;
        return true;
    }
    if (len <= 4) return true;
    const DWORD start = o;
    DWORD i = 4, ctrl = (DWORD(b[2]) << 8) | b[3], bits = 16;
    while (i < len) {
        if (bits == 0) {
            if (len - i < 2) return false;
            ctrl = (DWORD(b[i]) << 8) | b[i + 1];
            i += 2;
            bits = 16;
            if (i >= len) break;  // a control word with no items behind it
        }
        const bool special = (ctrl & 0x8000) != 0;
        ctrl <<= 1;
        --bits;
        if (!special) {
            if (o >= cap) return false;
            dest[o++] = b[i++];
            continue;
        }
        if (len - i < 2) return false;
        const DWORD b0 = b[i], b1 = b[i + 1];
        const DWORD d = b0 * 16 + (b1 >> 4);
        if (d != 0) {
            const DWORD count = (b1 & 0x0F) + 3;
            if (d > o - start || count > cap - o) return false;
            for (DWORD k = 0; k < count; ++k, ++o) dest[o] = dest[o - d];
            i += 2;
        } else {
            if (len - i < 4) return false;
            const DWORD count = b1 * 256 + b[i + 2] + 16;
            if (count > cap - o) return false;
            std::memset(dest + o, b[i + 3], count);
            o += count;
            i += 4;
        }
    }
    *at = o;
    return true;
}

}  // namespace

DWORD Undo_GetCompressBound(const BYTE*, DWORD length) {
    return length + 256;
}

HRESULT Undo_Compress(const BYTE* src, DWORD n, BYTE* dest, DWORD cap, DWORD* outLength) {
    if (outLength) *outLength = 0;
    if (!src || !dest || !outLength || cap < n + 256 || n > 0xFFFFFFFFu - 256) return E_INVALIDARG;
    DWORD total = 0, done = 0;
    while (done < n) {
        const DWORD piece = (n - done) < KWUNDO_PIECE ? (n - done) : KWUNDO_PIECE;
        // A piece's block never exceeds piece + 1 bytes (the stored form), and the running
        // total stays within the consumed input, so the block fits behind its slot.
        const DWORD len = CompressPiece(src + done, piece, dest + total + 2);
        dest[total] = static_cast<BYTE>(len);
        dest[total + 1] = static_cast<BYTE>(len >> 8);
        total += len + 2;
        done += piece;
        if (total > done) return E_FAIL;
    }
    *outLength = total;
    return S_OK;
}

HRESULT Undo_Decompress(const BYTE* src, DWORD n, BYTE* dest, DWORD cap, DWORD* outLength) {
    if (outLength) *outLength = 0;
    if (!src || !outLength || (!dest && cap)) return E_INVALIDARG;
    DWORD i = 0, o = 0;
    while (i < n) {
        if (n - i < 2) return E_FAIL;
        const DWORD len = DWORD(src[i]) | DWORD(src[i + 1]) << 8;
        i += 2;
        if (len > n - i) return E_FAIL;
        if (!ExpandBlock(src + i, len, dest, cap, &o)) return E_FAIL;
        i += len;
    }
    *outLength = o;
    return S_OK;
}
