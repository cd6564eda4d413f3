// The exchange engine's table lookup and its per-type readers and writers. Each function has its
// type's layout hard-wired, so a caller's per-pixel loop makes indirect calls only.
#include <cmath>
#include <array>
#include <cstring>
#include <utility>

#include "kernel/imaging/kwxchg.h"
#include "kernel/imaging/xchg_internal.h"

namespace {

using P = tKWDIBXCHGPARAMS;

// Channels are held in unsigned rather than WORD, so the sums and shifts that follow have
// headroom. Values stay within 0 to 65535, which Store relies on when it narrows them.
struct Px {
    unsigned b, g, r, a;
};

constexpr unsigned kFull = 65535;

// Bits per pixel, which drives all position stepping. The default of 32 covers types 22, 28, 29
// and 30; a new type of another size needs its own case or its rows will drift.
constexpr int BitsOf(int t) {
    switch (t) {
        case 16: case 17: return 1;
        case 18: return 2;
        case 19: case 23: return 4;
        case 20: case 24: return 8;
        case 21: case 25: case 26: return 16;
        case 27: return 24;
        case 31: return 64;
        case 32: return 128;
        default: return 32;
    }
}

// Assembled byte by byte with the low byte first, so the pixel may start at an odd address.
unsigned Word(const BYTE* p) {
    return p[0] | (p[1] << 8u);
}
DWORD Dword(const BYTE* p) {
    return Word(p) | (static_cast<DWORD>(Word(p + 2)) << 16);
}
void PutWord(BYTE* p, unsigned v) {
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}
float Float(const BYTE* p) {
    float f;
    // Copied instead of read through a float pointer, because a source row need not be aligned for
    // float.
    std::memcpy(&f, p, sizeof f);
    return f;
}

// A float sample to 16 bits: times 65535, clamped, truncated. NaN has no order, so it is taken
// as 0 rather than left to the conversion (whose result is undefined).
unsigned FloatTo16(float f) {
    const float v = f * 65535.0f;
    if (!(v > 0.0f)) return 0;
    if (v > 65535.0f) return kFull;
    return static_cast<unsigned>(v);
}
// Same scaling and clamping as FloatTo16 but without dropping the fraction, so the type 22 filters
// truncate once, after the weighted sum.
float Clamped16(float f) {
    const float v = f * 65535.0f;
    if (!(v > 0.0f)) return 0.0f;
    return v > 65535.0f ? 65535.0f : v;
}

// Advances a sub-byte or whole-byte position by one pixel of `bits`.
template <int Bits, class B>
void Advance(B*& p, LONG& bit) {
    // The sub-byte sizes 1, 2 and 4 all divide 8, so `bit` lands exactly on 8 at the end of a byte
    // and can restart at 0. Whole-byte types leave `bit` untouched.
    if constexpr (Bits < 8) {
        bit += Bits;
        if (bit >= 8) {
            bit = 0;
            ++p;
        }
    } else {
        p += Bits / 8;
    }
}

Px Grey(unsigned v) {
    return {v, v, v, kFull};
}
Px FromTable(const RGBQUAD* table, unsigned i) {
    // Without a colour table an indexed pixel reads as opaque black. Otherwise the table must
    // cover every index the type can form: 16 entries for type 23, 256 for type 24.
    if (!table) return {0, 0, 0, kFull};
    // Table colours are shifted whatever `Exact` says, so 255 becomes 65280 and not 65535. The
    // fourth byte of the entry is ignored and alpha is full.
    return {unsigned{table[i].rgbBlue} << 8, unsigned{table[i].rgbGreen} << 8, unsigned{table[i].rgbRed} << 8, kFull};
}

// The pixel of type T at (p, bit) expanded to 16 bits; `Exact` multiplies 8-bit values by 257.
template <int T, bool Exact>
Px Expand(const BYTE* p, LONG bit, const RGBQUAD* table) {
    constexpr int bits = T == 16 || T == 17 ? 1 : T == 18 ? 2 : 4;
    // The leftmost pixel sits in the highest bits. For type 18 at bit 2 the shift is 8 - 2 - 2 =
    // 4, so byte 0xB4 (10 11 01 00) yields 3, which is then widened to 3 * 0x5555 = 65535.
    const unsigned sub = T <= 19 || T == 23 ? (p[0] >> (8 - bits - bit)) & ((1u << bits) - 1) : 0;
    // The two widenings differ only at the low end of the word: 255 becomes 65535 with the
    // multiplication and 65280 with the shift. Both return to 255 when a writer keeps the high
    // byte.
    auto byte = [](unsigned v) { return Exact ? v * 257 : v << 8; };
    if constexpr (T == 16 || T == 17) return Grey(sub ? kFull : 0);
    else if constexpr (T == 18) return Grey(sub * 0x5555);
    else if constexpr (T == 19) return Grey(sub * 0x1111);
    else if constexpr (T == 20) return Grey(byte(p[0]));
    else if constexpr (T == 21) return Grey(Word(p));
    else if constexpr (T == 22) return Grey(FloatTo16(Float(p)));
    else if constexpr (T == 23) return FromTable(table, sub);
    else if constexpr (T == 24) return FromTable(table, p[0]);
    else if constexpr (T == 25) {
        const unsigned v = Word(p);
        // Five-bit channels are shifted up without filling the low bits, so the brightest value is
        // 31 << 11 = 63488.
        return {(v & 31) << 11, ((v >> 5) & 31) << 11, ((v >> 10) & 31) << 11, kFull};
    } else if constexpr (T == 26) {
        const unsigned v = Word(p);
        return {(v & 31) << 11, ((v >> 5) & 63) << 10, (v >> 11) << 11, kFull};
    } else if constexpr (T == 27) return {byte(p[0]), byte(p[1]), byte(p[2]), kFull};
    else if constexpr (T == 28 || T == 29) return {byte(p[0]), byte(p[1]), byte(p[2]), byte(p[3])};
    else if constexpr (T == 30) {
        const DWORD v = Dword(p);
        // Ten-bit colours top out at 1023 << 6 = 65472, while the two alpha bits spread over the
        // whole range: 0, 21845, 43690, 65535.
        return {(v & 1023) << 6, ((v >> 10) & 1023) << 6, ((v >> 20) & 1023) << 6, (v >> 30) * 0x5555};
    } else if constexpr (T == 31) return {Word(p), Word(p + 2), Word(p + 4), Word(p + 6)};
    else return {FloatTo16(Float(p)), FloatTo16(Float(p + 4)), FloatTo16(Float(p + 8)), FloatTo16(Float(p + 12))};
}

void Store(tKWXCHGPIXEL& s, const Px& v) {
    s.c[0] = static_cast<WORD>(v.b);
    s.c[1] = static_cast<WORD>(v.g);
    s.c[2] = static_cast<WORD>(v.r);
    s.c[3] = static_cast<WORD>(v.a);
}
Px Load(const tKWXCHGPIXEL& s) {
    return {s.c[0], s.c[1], s.c[2], s.c[3]};
}

// Leaves the pixel in slot 0 and the source position on the next pixel, so a loop over a row needs
// no stepping of its own.
template <int T, bool Exact>
void ReadPixel(P* p) {
    Store(p->aPixel[0], Expand<T, Exact>(p->pSrc, p->nSrcBit, p->pSrcColors));
    Advance<BitsOf(T)>(p->pSrc, p->nSrcBit);
}

// Stepping after each slot lets a group of four cross a byte boundary in the sub-byte types.
template <int T, bool Exact>
void Read4(P* p) {
    for (auto& slot : p->aPixel) {
        Store(slot, Expand<T, Exact>(p->pSrc, p->nSrcBit, p->pSrcColors));
        Advance<BitsOf(T)>(p->pSrc, p->nSrcBit);
    }
}

constexpr bool HasAlpha(int t) {
    return t >= 28;
}
// Types whose 2-by-2 reader leaves the source position on the row below.
constexpr bool MovesDown(int t) {
    return (t >= 25 && t <= 30) || t == 32;
}

// The pixel, its right-hand neighbour, the pixel below and the one below-right.
template <int T>
void Neighbours(const P* p, Px out[4]) {
    const BYTE* q = p->pSrc;
    LONG bit = p->nSrcBit;
    // Both rows are read at one column before the position moves, because they share the same bit
    // offset. The output order matches BilinearWeights. The right-hand column and the row below
    // are read even when their weight is 0, so the caller must keep them readable.
    out[0] = Expand<T, true>(q, bit, p->pSrcColors);
    out[2] = Expand<T, true>(q + p->nSrcRowStep, bit, p->pSrcColors);
    Advance<BitsOf(T)>(q, bit);
    out[1] = Expand<T, true>(q, bit, p->pSrcColors);
    out[3] = Expand<T, true>(q + p->nSrcRowStep, bit, p->pSrcColors);
}

// The column is not advanced, since Neighbours works on copies of the position. The caller steps
// sideways itself and must allow for the types that end up one row lower.
template <int T>
void Read2x2(P* p) {
    Px n[4];
    Neighbours<T>(p, n);
    for (int i = 0; i < 4; ++i) Store(p->aPixel[i], n[i]);
    if constexpr (MovesDown(T)) p->pSrc += p->nSrcRowStep;
}

// 8-bit grey samples of type 20 weighted before they are widened.
unsigned Narrow(const Px& v) {
    // Undoes the exact widening without loss, since v * 257 / 257 is v. It holds only for pixels
    // expanded with `Exact` set.
    return v.b / 257;
}

template <int T>
void ReadVertical(P* p) {
    const BYTE* q = p->pSrc;
    const Px up = Expand<T, true>(q, p->nSrcBit, p->pSrcColors);
    // Type 31 takes the upper pixel as it is; the fraction is ignored and the row below is not
    // read.
    if constexpr (T == 31) {
        Store(p->aPixel[0], up);
        return;
    }
    const Px lo = Expand<T, true>(q + p->nSrcRowStep, p->nSrcBit, p->pSrcColors);
    // The fraction is Q14 and must lie in 0 to 16384; a larger one would wrap the unsigned
    // complement.
    const unsigned fy = static_cast<unsigned>(p->nFracY), gy = 16384 - fy;
    if constexpr (T == 20) {
        // Weighting the bytes first and widening before the division keeps the fraction of the
        // blend. Samples 100 and 200 with fy = 4096 sum to 2048000, and times 257 over 16384 gives
        // 32125, which is 125 * 257.
        const unsigned v = (Narrow(up) * gy + Narrow(lo) * fy) * 257 / 16384;
        Store(p->aPixel[0], Grey(v));
    } else if constexpr (T == 22) {
        const float u = Clamped16(Float(q)), l = Clamped16(Float(q + p->nSrcRowStep));
        Store(p->aPixel[0], Grey(static_cast<unsigned>((u * gy + l * fy) / 16384.0f)));
    } else {
        auto mix = [&](unsigned a, unsigned b) { return static_cast<unsigned>((uint64_t{a} * gy + uint64_t{b} * fy) / 16384); };
        // The two weights add up to exactly 16384, so a full alpha stays full here without special
        // handling, unlike in the bilinear reader.
        Store(p->aPixel[0], {mix(up.b, lo.b), mix(up.g, lo.g), mix(up.r, lo.r), mix(up.a, lo.a)});
    }
}

struct Weights {
    unsigned w[4];
};
Weights BilinearWeights(LONG fx, LONG fy) {
    const unsigned x = static_cast<unsigned>(fx), y = static_cast<unsigned>(fy);
    // Weights in the order upper left, upper right, lower left, lower right. Halfway in both
    // directions gives 4096 four times. The divisions truncate, so the sum may fall short of
    // 16384: with both fractions 1 the weights are 16382, 0, 0, 0.
    return {{(16384 - x) * (16384 - y) / 16384, x * (16384 - y) / 16384, (16384 - x) * y / 16384, x * y / 16384}};
}

template <int T>
void ReadBilinear(P* p) {
    Px n[4];
    Neighbours<T>(p, n);
    Weights w = BilinearWeights(p->nFracX, p->nFracY);
    if constexpr (T == 31) {
        // Folds the lower row's weights into the upper row, so type 31 is filtered horizontally
        // only, in line with its vertical reader.
        w = {{w.w[0] + w.w[2], w.w[1] + w.w[3], 0, 0}};
    }
    if constexpr (T == 20) {
        unsigned s = 0;
        for (int i = 0; i < 4; ++i) s += w.w[i] * Narrow(n[i]);
        Store(p->aPixel[0], Grey(static_cast<unsigned>((uint64_t{s} * 257) >> 14)));
        return;
    } else if constexpr (T == 22) {
        // Reads the samples again as floats rather than using the expanded pixels, which have
        // already lost their fractions. The right-hand neighbour is 4 bytes on.
        const BYTE* q = p->pSrc;
        const float v[4] = {Clamped16(Float(q)), Clamped16(Float(q + 4)), Clamped16(Float(q + p->nSrcRowStep)),
                            Clamped16(Float(q + p->nSrcRowStep + 4))};
        float s = 0;
        for (int i = 0; i < 4; ++i) s += static_cast<float>(w.w[i]) * v[i];
        Store(p->aPixel[0], Grey(static_cast<unsigned>(s / 16384.0f)));
        return;
    }
    auto mix = [&](unsigned Px::*c) {
        uint64_t s = 0;
        for (int i = 0; i < 4; ++i) s += uint64_t{w.w[i]} * (n[i].*c);
        return static_cast<unsigned>(s >> 14);
    };
    // Types without alpha get it set outright, because the truncated weights could pull it down: a
    // weight sum of 16382 would turn 65535 into 65527.
    Store(p->aPixel[0], {mix(&Px::b), mix(&Px::g), mix(&Px::r), HasAlpha(T) ? mix(&Px::a) : kFull});
}

// --- writers -------------------------------------------------------------------------------

template <int Bits>
void PutSub(BYTE* p, LONG bit, unsigned v) {
    // Read, change and write back, so the other pixels in the byte survive. For two bits at bit 4
    // the shift is 2 and the mask 0x0C; bits of `v` beyond the field are masked off.
    const int shift = 8 - Bits - static_cast<int>(bit);
    const unsigned mask = ((1u << Bits) - 1) << shift;
    p[0] = static_cast<BYTE>((p[0] & ~mask) | ((v << shift) & mask));
}

constexpr float kInv16 = 1.0f / 65535.0f;

unsigned MapIndex(const BYTE* map, unsigned i) {
    return map ? map[i] : 0;
}

// Writes one pixel in the layout of T without moving the position; the callers advance. `grey` is
// the plain mean of the three colours, and `inv` packs five bits of each into an index from 0 to
// 32767, so an inverse map needs 32768 entries.
template <int T, bool Four>
void Reduce(BYTE* p, LONG bit, const Px& v, const BYTE* map) {
    const unsigned grey = (v.b + v.g + v.r) / 3;
    const unsigned inv = ((v.r >> 11) << 10) | ((v.g >> 11) << 5) | (v.b >> 11);
    // The single and four-pixel forms round differently at one point: a channel sum of 98303 sets
    // the bit in the single form, but its mean truncates to 32767 and leaves it clear in the
    // other.
    if constexpr (T == 16 || T == 17) PutSub<1>(p, bit, Four ? grey >= 32768 : v.b + v.g + v.r >= 98303);
    else if constexpr (T == 18) PutSub<2>(p, bit, grey >> 14);
    else if constexpr (T == 19) PutSub<4>(p, bit, grey >> 12);
    else if constexpr (T == 20) p[0] = static_cast<BYTE>(grey >> 8);
    else if constexpr (T == 21) PutWord(p, grey);
    else if constexpr (T == 22) {
        const float f = static_cast<float>(grey) * kInv16;
        std::memcpy(p, &f, sizeof f);
    } else if constexpr (T == 23) {
        // Only the pixel's own nibble is written, whatever the map holds.
        if (map) PutSub<4>(p, bit, MapIndex(map, inv) & 15);
    } else if constexpr (T == 24) {
        // Without a map the destination byte keeps its old value, though the caller still steps
        // past it.
        if (map) p[0] = static_cast<BYTE>(MapIndex(map, inv));
    } else if constexpr (T == 25) PutWord(p, inv);
    else if constexpr (T == 26) PutWord(p, ((v.r >> 11) << 11) | ((v.g >> 10) << 5) | (v.b >> 11));
    else if constexpr (T == 27 || T == 28 || T == 29) {
        p[0] = static_cast<BYTE>(v.b >> 8);
        p[1] = static_cast<BYTE>(v.g >> 8);
        p[2] = static_cast<BYTE>(v.r >> 8);
        if constexpr (T != 27) p[3] = static_cast<BYTE>(v.a >> 8);
    } else if constexpr (T == 30) {
        // Keeps the top ten bits of each colour and the top two of alpha. The alpha steps made by
        // the reader come back unchanged: 43690 >> 14 is 2.
        const DWORD w = (v.b >> 6) | ((v.g >> 6) << 10) | ((v.r >> 6) << 20) | (static_cast<DWORD>(v.a >> 14) << 30);
        PutWord(p, w & 0xFFFF);
        PutWord(p + 2, w >> 16);
    } else if constexpr (T == 31) {
        PutWord(p, v.b);
        PutWord(p + 2, v.g);
        PutWord(p + 4, v.r);
        PutWord(p + 6, v.a);
    } else {
        const float f[4] = {static_cast<float>(v.b) * kInv16, static_cast<float>(v.g) * kInv16,
                            static_cast<float>(v.r) * kInv16, static_cast<float>(v.a) * kInv16};
        std::memcpy(p, f, sizeof f);
    }
}

template <int T>
void WritePixel(P* p) {
    // Takes slot 0, where the single-pixel readers and blends leave their result.
    Reduce<T, false>(p->pDst, p->nDstBit, Load(p->aPixel[0]), p->pInverseMap);
    Advance<BitsOf(T)>(p->pDst, p->nDstBit);
}

template <int T>
void Write4(P* p) {
    for (const auto& slot : p->aPixel) {
        Reduce<T, true>(p->pDst, p->nDstBit, Load(slot), p->pInverseMap);
        Advance<BitsOf(T)>(p->pDst, p->nDstBit);
    }
}

// --- the fast path: four bytes per working pixel, types 24, 27, 28 and 29 ------------------

BYTE* Bytes(tKWXCHGPIXEL& s) {
    // The fast path uses only the first four bytes of a slot, as blue, green, red and alpha. The
    // 16-bit functions see two channels per WORD pair there, so a slot filled by a fast reader
    // must go to fast blends and a fast writer.
    return reinterpret_cast<BYTE*>(s.c);
}

template <int T>
void Read8(const BYTE* q, const RGBQUAD* table, BYTE out[4]) {
    if constexpr (T == 24) {
        if (table) {
            out[0] = table[q[0]].rgbBlue;
            out[1] = table[q[0]].rgbGreen;
            out[2] = table[q[0]].rgbRed;
        } else {
            out[0] = out[1] = out[2] = 0;
        }
        // Palette and 24-bit pixels carry no alpha of their own and are given an opaque one, so
        // blends weighted by alpha see them as solid.
        out[3] = 255;
    } else if constexpr (T == 27) {
        out[0] = q[0];
        out[1] = q[1];
        out[2] = q[2];
        out[3] = 255;
    } else {
        std::memcpy(out, q, 4);
    }
}

template <int T>
void Write8(BYTE* q, const BYTE in[4], const BYTE* map) {
    if constexpr (T == 24) {
        // The same 5-5-5 index as in Reduce, built from bytes: pure blue, 255, looks up entry 31.
        // A null map leaves the destination alone.
        if (map) q[0] = map[((in[2] >> 3) << 10) | ((in[1] >> 3) << 5) | (in[0] >> 3)];
    } else if constexpr (T == 27) {
        std::memcpy(q, in, 3);
    } else {
        std::memcpy(q, in, 4);
    }
}

template <int T>
void FastRead(P* p) {
    Read8<T>(p->pSrc, p->pSrcColors, Bytes(p->aPixel[0]));
    // Only whole-byte types come here, so the bit offset plays no part.
    p->pSrc += BitsOf(T) / 8;
}
template <int T>
void FastRead4(P* p) {
    for (auto& slot : p->aPixel) {
        Read8<T>(p->pSrc, p->pSrcColors, Bytes(slot));
        p->pSrc += BitsOf(T) / 8;
    }
}
template <int T>
void FastWrite(P* p) {
    Write8<T>(p->pDst, Bytes(p->aPixel[0]), p->pInverseMap);
    p->pDst += BitsOf(T) / 8;
}
template <int T>
void FastWrite4(P* p) {
    for (auto& slot : p->aPixel) {
        Write8<T>(p->pDst, Bytes(slot), p->pInverseMap);
        p->pDst += BitsOf(T) / 8;
    }
}
template <int T>
void FastNeighbours(const P* p, BYTE n[4][4]) {
    // Same slot order as Neighbours, so the weights apply unchanged. The row step is in bytes
    // here.
    constexpr int w = BitsOf(T) / 8;
    Read8<T>(p->pSrc, p->pSrcColors, n[0]);
    Read8<T>(p->pSrc + w, p->pSrcColors, n[1]);
    Read8<T>(p->pSrc + p->nSrcRowStep, p->pSrcColors, n[2]);
    Read8<T>(p->pSrc + p->nSrcRowStep + w, p->pSrcColors, n[3]);
}
template <int T>
void FastRead2x2(P* p) {
    BYTE n[4][4];
    FastNeighbours<T>(p, n);
    for (int i = 0; i < 4; ++i) std::memcpy(Bytes(p->aPixel[i]), n[i], 4);
    // Type 24 stays on its row while the others move down, which keeps the position rule of the
    // generic 2-by-2 readers (MovesDown).
    if constexpr (T != 24) p->pSrc += p->nSrcRowStep;
}
template <int T>
void FastVertical(P* p) {
    BYTE up[4], lo[4];
    Read8<T>(p->pSrc, p->pSrcColors, up);
    Read8<T>(p->pSrc + p->nSrcRowStep, p->pSrcColors, lo);
    const unsigned fy = static_cast<unsigned>(p->nFracY);
    BYTE* out = Bytes(p->aPixel[0]);
    // The weights add up to 16384, so the quotient cannot exceed 255 and the cast loses nothing.
    for (int c = 0; c < 4; ++c) out[c] = static_cast<BYTE>((up[c] * (16384 - fy) + lo[c] * fy) / 16384);
    if constexpr (T == 24 || T == 27) out[3] = 255;
}
template <int T>
void FastBilinear(P* p) {
    BYTE n[4][4];
    FastNeighbours<T>(p, n);
    const Weights w = BilinearWeights(p->nFracX, p->nFracY);
    BYTE* out = Bytes(p->aPixel[0]);
    for (int c = 0; c < 4; ++c) {
        unsigned s = 0;
        for (int i = 0; i < 4; ++i) s += w.w[i] * n[i][c];
        out[c] = static_cast<BYTE>(s >> 14);
    }
    // Needed because truncated weights may sum to less than 16384: with a sum of 16382 an alpha of
    // 255 would come out as 254.
    if constexpr (T == 24 || T == 27) out[3] = 255;
}

// Q14 rounded toward zero and away from it, as the box average needs.
LONG TruncWhole(LONG v) {
    return v / 16384;
}
LONG CeilWhole(LONG v) {
    // Division truncates, which already rounds a negative value up: -20000 gives -1. Only positive
    // values need the added 16383: 16385 gives 2.
    return v >= 0 ? (v + 16383) / 16384 : v / 16384;
}

// Box average of the whole 24-bit pixels inside the Q14 area; the row step counts pixels here.
void FastArea24(P* p) {
    // Only pixels wholly inside count: the start rounds up and the end down. A start of 8192 with
    // an extent of 40960 ends at 49152, so x0 is 1, x1 is 3 and columns 1 and 2 are averaged.
    const LONG x0 = CeilWhole(p->nFracX), x1 = TruncWhole(p->nFracX + p->nExtentX);
    const LONG y0 = CeilWhole(p->nFracY), y1 = TruncWhole(p->nFracY + p->nExtentY);
    unsigned sum[3] = {}, count = 0;
    for (LONG row = y0; row < y1; ++row)
        for (LONG col = x0; col < x1; ++col, ++count) {
            // The step is multiplied by 3 together with the column, so a caller must supply it in
            // pixels for this function and in bytes for the other readers.
            const BYTE* q = p->pSrc + (static_cast<ptrdiff_t>(p->nSrcRowStep) * row + col) * 3;
            for (int c = 0; c < 3; ++c) sum[c] += q[c];
        }
    BYTE* out = Bytes(p->aPixel[0]);
    // An area too small to hold a whole pixel has a count of 0 and gives black instead of dividing
    // by zero.
    for (int c = 0; c < 3; ++c) out[c] = static_cast<BYTE>(count ? sum[c] / count : 0);
    out[3] = 0;
}

// --- tables ----------------------------------------------------------------------------------

struct TypeFns {
    // Generic and Fast fill this by position, so the order of these members must match their
    // initializer lists.
    KWXCHGPIXELFN read, bilinear, read2x2, read4, vertical, area, write, write4;
};

template <int T, bool Filtered>
constexpr TypeFns Generic() {
    // Filtering also switches the readers to exact widening. Without it the plain reader stands in
    // for the bilinear, vertical and area readers, and that one advances the source position while
    // the filtered ones leave it where it was.
    if constexpr (Filtered)
        return {ReadPixel<T, true>, ReadBilinear<T>, Read2x2<T>, Read4<T, true>, ReadVertical<T>, ReadBilinear<T>,
                WritePixel<T>, Write4<T>};
    else
        return {ReadPixel<T, false>, ReadPixel<T, false>, Read2x2<T>, Read4<T, false>, ReadPixel<T, false>,
                ReadPixel<T, false>, WritePixel<T>, Write4<T>};
}

template <int T, bool Filtered>
constexpr TypeFns Fast() {
    // Other types yield null pointers; the lookup sets KWXCHG_GENERIC for them, so these entries
    // are not handed out.
    if constexpr (T != 24 && T != 27 && T != 28 && T != 29) return {};
    else if constexpr (Filtered)
        return {FastRead<T>, FastBilinear<T>, FastRead2x2<T>, FastRead4<T>, FastVertical<T>,
                T == 27 ? FastArea24 : FastBilinear<T>, FastWrite<T>, FastWrite4<T>};
    else
        return {FastRead<T>, FastRead<T>, FastRead2x2<T>, FastRead4<T>, FastRead<T>, FastRead<T>, FastWrite<T>,
                FastWrite4<T>};
}

// Types 16 and 17, and 28 and 29, share one function set.
constexpr int Canonical(int t) {
    return t == 17 ? 16 : t == 29 ? 28 : t;
}

template <bool Filtered, int... I>
constexpr auto Row(std::integer_sequence<int, I...>, bool fast) {
    return fast ? std::array<TypeFns, 17>{Fast<Canonical(16 + I), Filtered>()...}
                : std::array<TypeFns, 17>{Generic<Canonical(16 + I), Filtered>()...};
}

// The first index is 2 for the fast path plus 1 for filtering, the same sum that the lookup forms
// in `v`.
const std::array<TypeFns, 17> kTypes[4] = {
    Row<false>(std::make_integer_sequence<int, 17>{}, false), Row<true>(std::make_integer_sequence<int, 17>{}, false),
    Row<false>(std::make_integer_sequence<int, 17>{}, true), Row<true>(std::make_integer_sequence<int, 17>{}, true)};

bool ValidType(int t) {
    return t >= 16 && t <= 32;
}
bool HasFastPath(int t) {
    return t == 24 || t == 27 || t == 28 || t == 29;
}

}  // namespace

HRESULT KwXCHGGetFunctionPointers(int dstType, int srcType, DWORD flags, tKWDIBXCHGPARAMS* params,
                                  const tKWDIBXCHGOPTIONS* options) {
    if (!params) return E_POINTER;
    // Clears the whole record, so positions, tables and fractions must be set after this call.
    // After an invalid type the function pointers are null.
    std::memset(params, 0, sizeof *params);
    if (!ValidType(srcType) || !ValidType(dstType)) return E_INVALIDARG;
    const DWORD level = flags & KWXCHG_QUALITY_MASK;
    if (level >= 1 && level <= 4) {
        static constexpr DWORD kLevels[4] = {0x180, 0x1C0, 0x1E0, 0x1F0};
        // Each preset holds the bits of the one before plus one more. The mask lets the caller's
        // own bits in that range through: level 1 with 0x10 already set gives 0x190. Level 0 skips
        // this step and leaves the flags as passed.
        flags = (flags & 0x07FFF1F0u) | kLevels[level - 1];
    }
    // Both ends must support bytes, because reader, blend and writer share the slots and must
    // agree on the channel width.
    if (!HasFastPath(srcType) || !HasFastPath(dstType)) flags |= KWXCHG_GENERIC;
    // Stored after the adjustments, so code that tests KWXCHG_GENERIC in the record, as
    // RewritePixels does, learns the width really in use.
    params->dwFlags = flags;
    const int base = flags & KWXCHG_GENERIC ? 0 : 2;
    const int v = base + (flags & KWXCHG_FILTERED ? 1 : 0);
    // Filtering selects the readers and exact blending the operators, independently of each other,
    // but both indexes start from the same base and so share one channel width.
    const int u = base + (flags & KWXCHG_EXACTBLEND ? 1 : 0);
    params->nSrcType = static_cast<DWORD>(srcType);
    params->nDstType = static_cast<DWORD>(dstType);
    params->nUserByte = (flags >> 16) & 255;
    // Without options the blend pointers stay null and the record serves for plain conversion. A
    // mode with no operators fails before any reader or writer is set.
    if (options) {
        params->Options = *options;
        if (!kwimaging::XchgSelectBlend(params, u, (flags & KWXCHG_ALTBLEND) != 0)) return E_NOTIMPL;
    }
    const TypeFns& s = kTypes[v][srcType - 16];
    const TypeFns& d = kTypes[v][dstType - 16];
    params->pfnReadPixel = s.read;
    params->pfnReadPixelBilinear = s.bilinear;
    params->pfnRead2x2 = s.read2x2;
    params->pfnRead4 = s.read4;
    params->pfnReadPixelVertical = s.vertical;
    params->pfnReadPixelArea = s.area;
    params->pfnWritePixel = d.write;
    params->pfnWrite4 = d.write4;
    return S_OK;
}
