// The exchange engine's blend operators: twenty modes, each for the 16-bit generic path and the
// 8-bit fast path, as a single-pixel and a four-pixel form.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <array>
#include <utility>

#include "kernel/imaging/xchg_internal.h"

namespace {

using P = tKWDIBXCHGPARAMS;

// Channel access and option fields of one precision.
struct Wide {
    // Wide and Narrow offer the same static members, so each blend is written once and compiled
    // for both precisions. A member added to one is needed in the other.
    static constexpr int kFull = 65535;
    static int Get(const tKWXCHGPIXEL& p, int c) { return p.c[c]; }
    // Narrows without clamping; blends that can leave the range have to clamp or mask first.
    static void Set(tKWXCHGPIXEL& p, int c, int v) { p.c[c] = static_cast<WORD>(v); }
    static int Key(const P* o, int c) { return o->Options.KeyColor16[c]; }
    static int Tolerance(const P* o) { return o->Options.nTolerance16; }
    static int Opacity(const P* o) { return o->Options.nOpacity16; }
    static int Level(const P* o) { return o->Options.nLevel16; }
    static const void* Lut(const P* o) { return o->pLut16; }
    static int LutAt(const P* o, int i) { return o->pLut16[i]; }
    // x moved towards y by w / 65536, the quotient rounded down.
    static int L(int x, int y, int w) {
        // The product of two 16-bit quantities needs 64 bits. The shift rounds down, so a falling
        // value moves at once: from 10 towards 9 with w = 32768 gives 9.
        return static_cast<WORD>(x + static_cast<int>((static_cast<int64_t>(y - x) * w) >> 16));
    }
};

struct Narrow {
    static constexpr int kFull = 255;
    static int Get(const tKWXCHGPIXEL& p, int c) { return reinterpret_cast<const BYTE*>(p.c)[c]; }
    static void Set(tKWXCHGPIXEL& p, int c, int v) { reinterpret_cast<BYTE*>(p.c)[c] = static_cast<BYTE>(v); }
    static int Key(const P* o, int c) { return o->Options.KeyColor8[c]; }
    static int Tolerance(const P* o) { return o->Options.nTolerance8; }
    static int Opacity(const P* o) { return o->Options.nOpacity8; }
    static int Level(const P* o) { return o->Options.nLevel8; }
    static const void* Lut(const P* o) { return o->pLut8; }
    static int LutAt(const P* o, int i) { return o->pLut8[i]; }
    // The quotient rounded toward zero.
    static int L(int x, int y, int w) { return static_cast<BYTE>(x + (y - x) * w / 256); }
};

int FloorL8(int x, int y, int w) {
    // Division alone would round a negative product toward zero, so that case is negated and
    // rounded up: from 10 towards 9 with w = 128 gives 9.
    const int d = (y - x) * w;
    return static_cast<BYTE>(x + (d >= 0 ? d / 256 : -((-d + 255) / 256)));
}

template <class C>
int Clamp(int64_t v) {
    return static_cast<int>(v < 0 ? 0 : v > C::kFull ? C::kFull : v);
}

template <class C>
bool InsideKey(const tKWXCHGPIXEL& b, const P* o) {
    // Distance is the sum of the three colour differences; alpha does not count. The limit is
    // inclusive, so a tolerance of 0 matches the exact key colour only.
    int d = 0;
    for (int c = 0; c < 3; ++c) d += std::abs(C::Get(b, c) - C::Key(o, c));
    return d <= C::Tolerance(o);
}

template <class C>
int Brightest(const tKWXCHGPIXEL& p) {
    int m = C::Get(p, 0);
    if (C::Get(p, 1) > m) m = C::Get(p, 1);
    return C::Get(p, 2) > m ? C::Get(p, 2) : m;
}

template <class C>
void LerpAll(tKWXCHGPIXEL& a, const tKWXCHGPIXEL& b, int w) {
    // Alpha is blended like the colours. `a` is both the starting value and the result.
    for (int c = 0; c < 4; ++c) C::Set(a, c, C::L(C::Get(a, c), C::Get(b, c), w));
}

// How mode 3 blends on the fast path: four bits of precision on the whole word, or the blend
// step with its quotient rounded toward zero or down.
enum class Mode3 { Lerp, Packed, Floor };

void Packed3(tKWXCHGPIXEL& a, const tKWXCHGPIXEL& b, int o) {
    DWORD x, y;
    std::memcpy(&x, a.c, 4);
    std::memcpy(&y, b.c, 4);
    // Works on four channels at once, each cut to its top nibble. The weights sum to 15, so a byte
    // reaches at most 15 * 15 = 225 and cannot carry into its neighbour. At opacity 128 two
    // channels of 255 give 15 * 7 + 15 * 8 = 225. The opacity must stay within 0 to 255.
    const DWORD r = ((x >> 4) & 0x0F0F0F0Fu) * static_cast<DWORD>(15 - (o >> 4)) +
                    ((y >> 4) & 0x0F0F0F0Fu) * static_cast<DWORD>(o >> 4);
    std::memcpy(a.c, &r, 4);
}

template <class C>
int LutOr(const P* o, int v) {
    // A null table means identity. Otherwise `v` indexes it directly and must lie between 0 and
    // full scale.
    return C::Lut(o) ? C::LutAt(o, v) : v;
}

// One blend of B into A with the options of `o`. Modes 15 and 17 exist in the single form only.
template <class C, int M, Mode3 M3, bool Single>
void Blend(tKWXCHGPIXEL& a, const tKWXCHGPIXEL& b, const P* o) {
    constexpr int F = C::kFull;
    const int op = C::Opacity(o);
    if constexpr (M == 0 || M == 9 || M == 10) {
        a = b;
    } else if constexpr (M == 1) {
        // B's own alpha is the weight, and A's alpha moves towards B's by the same amount.
        const int w = C::Get(b, 3);
        LerpAll<C>(a, b, w);
    } else if constexpr (M == 2) {
        const int64_t w = int64_t{F} + 1 - C::Get(b, 3);
        constexpr int shift = F == 255 ? 8 : 16;
        for (int c = 0; c < 4; ++c) C::Set(a, c, static_cast<int>((C::Get(a, c) * w + C::Get(b, c)) >> shift));
    } else if constexpr (M == 3) {
        if constexpr (M3 == Mode3::Packed) Packed3(a, b, op);
        else if constexpr (M3 == Mode3::Floor)
            for (int c = 0; c < 4; ++c) C::Set(a, c, FloorL8(C::Get(a, c), C::Get(b, c), op));
        else LerpAll<C>(a, b, op);
    } else if constexpr (M == 4) {
        // A pixel of B near the key colour counts as transparent and leaves A as it was.
        if (!InsideKey<C>(b, o)) a = b;
    } else if constexpr (M == 5) {
        if (!InsideKey<C>(b, o)) LerpAll<C>(a, b, op);
    } else if constexpr (M == 6) {
        if (!InsideKey<C>(b, o)) {
            LerpAll<C>(a, b, op);
        } else {
            // Inside the key B acts as a shade on A: its brightest channel scales A, and the level
            // sets how far A moves there. In bytes, A = 200 with a brightest value of 127 gives
            // 200 * 128 / 255 = 100, and level 128 then yields 150. A's alpha is kept.
            const int64_t m = Brightest<C>(b) + 1;
            for (int c = 0; c < 3; ++c) {
                const int x = static_cast<int>(C::Get(a, c) * m / F);
                C::Set(a, c, C::L(C::Get(a, c), x, C::Level(o)));
            }
        }
    } else if constexpr (M == 7) {
        if (!InsideKey<C>(b, o)) {
            // Adding 1 keeps a black B from dividing by zero. The blend starts from B and moves
            // towards A scaled by the brightness ratio, so level 0 yields B's colours.
            const int64_t ma = Brightest<C>(a) + 1, mb = Brightest<C>(b) + 1;
            // A bright first pixel over a dark second one overshoots full scale: clamp it.
            for (int c = 0; c < 3; ++c)
                C::Set(a, c, C::L(C::Get(b, c), Clamp<C>(C::Get(a, c) * ma / mb), C::Level(o)));
        }
    } else if constexpr (M == 8) {
        // Alpha is differenced too, so two opaque pixels give an alpha of 0.
        for (int c = 0; c < 4; ++c) C::Set(a, c, std::abs(C::Get(a, c) - C::Get(b, c)));
    } else if constexpr (M == 11) {
        // A's colours are not used: the result is B tinted towards the key colour by the opacity,
        // with A's alpha left in place.
        for (int c = 0; c < 3; ++c) C::Set(a, c, C::L(C::Get(b, c), C::Key(o, c), op));
    } else if constexpr (M == 12) {
        // Alpha is inverted as well, so an opaque B pulls A's alpha towards 0.
        for (int c = 0; c < 4; ++c) C::Set(a, c, C::L(C::Get(a, c), F - C::Get(b, c), op));
    } else if constexpr (M == 13) {
        const int g = (C::Get(b, 0) + C::Get(b, 1) + C::Get(b, 2)) / 3;
        for (int c = 0; c < 3; ++c) C::Set(a, c, C::L(C::Get(a, c), g, op));
        C::Set(a, 3, C::L(C::Get(a, 3), C::Get(b, 3), op));
    } else if constexpr (M == 14) {
        constexpr int div = F + 1;
        for (int c = 0; c < 3; ++c) {
            const int64_t k = C::Key(o, c), x = C::Get(a, c);
            // B's offset from the key is added to A, and A is drawn to the key by B's alpha. In
            // bytes with A = 200, key 100 and B = 150, alpha 0 gives 250 and alpha 255 gives 200 +
            // 50 - 99 = 151. The sum can leave the range on either side, hence the clamp.
            C::Set(a, c, Clamp<C>(x + (C::Get(b, c) - k) + (k - x) * C::Get(b, 3) / div));
        }
    } else if constexpr (M == 15 && Single) {
        double s = 0;
        for (int c = 0; c < 3; ++c) {
            const double d = C::Get(a, c) - C::Key(o, c);
            s += d * d;
        }
        // Dividing by the root of 3 brings the largest possible distance down to full scale, which
        // keeps the table index in range. Byte differences of 30, 40 and 0 give 50 / 1.732,
        // truncated to 28.
        const int v = LutOr<C>(o, static_cast<int>(std::sqrt(s) / std::sqrt(3.0)));
        for (int c = 0; c < 3; ++c) C::Set(a, c, v);
    } else if constexpr (M == 17 && Single) {
        // The ramp rises from 0 at the level V to full scale at V + T (the tolerance), so it
        // never divides by zero; an empty ramp gives 0 at V itself.
        const double l = (C::Get(a, 0) + C::Get(a, 1) + C::Get(a, 2)) * (1.0 / 3.0);
        // In bytes, a level of 100 and a tolerance of 50 turn a mean of 125 into 25 * 255 / 50 =
        // 127.5, stored as 127 before the table is applied.
        const double lo = C::Level(o), span = C::Tolerance(o);
        double v = 0;
        if (l > lo + span) v = F;
        else if (l > lo && span > 0) v = (l - lo) * F / span;
        const int iv = static_cast<int>(v < F ? v : F);
        for (int c = 0; c < 3; ++c) C::Set(a, c, LutOr<C>(o, iv));
    } else if constexpr (M == 19) {
        constexpr int shift = F == 255 ? 8 : 16;
        for (int c = 0; c < 4; ++c)
            C::Set(a, c, (C::Get(a, c) + static_cast<int>((int64_t{C::Get(b, c)} * op) >> shift)) & F);
    }
}

template <class C, int M, Mode3 M3>
void BlendPixel(P* p) {
    // Slot 1 is blended into slot 0 of the same record, so the caller must place the second pixel
    // in slot 1 beforehand.
    Blend<C, M, M3, true>(p->aPixel[0], p->aPixel[1], p);
}

template <class C, int M, Mode3 M3>
void Blend4(P* d, P* s) {
    // The options and lookup table come from `s`, the record of the second source; those of `d`
    // are not consulted.
    for (int i = 0; i < 4; ++i) Blend<C, M, M3, false>(d->aPixel[i], s->aPixel[i], s);
}

template <class C>
void KeyMask(P* p) {
    tKWXCHGPIXEL& a = p->aPixel[0];
    // Tests slot 1 and overwrites slot 0 with the answer: the first two channels are full outside
    // the key and 0 inside, the other two are 0 either way.
    const bool outside = !InsideKey<C>(p->aPixel[1], p);
    C::Set(a, 0, outside ? C::kFull : 0);
    C::Set(a, 1, outside ? C::kFull : 0);
    C::Set(a, 2, 0);
    C::Set(a, 3, 0);
}

template <class C>
void KeyResolve2x2(P* p) {
    // One neighbour inside the key decides the result: the first such pixel in slot order is
    // copied whole. Averaging it with the others would give a colour that no longer matches the
    // key. Only four pixels outside the key are interpolated.
    for (int i = 0; i < 4; ++i)
        if (InsideKey<C>(p->aPixel[i], p)) {
            p->aPixel[0] = p->aPixel[i];
            return;
        }
    const unsigned fx = static_cast<unsigned>(p->nFracX), fy = static_cast<unsigned>(p->nFracY);
    // The order must match the slot order of the 2-by-2 readers, which fill the four slots before
    // this runs.
    const unsigned w[4] = {(16384 - fx) * (16384 - fy) / 16384, fx * (16384 - fy) / 16384, (16384 - fx) * fy / 16384,
                           fx * fy / 16384};
    int out[4];
    for (int c = 0; c < 4; ++c) {
        uint64_t s = 0;
        for (int i = 0; i < 4; ++i) s += uint64_t{w[i]} * static_cast<unsigned>(C::Get(p->aPixel[i], c));
        out[c] = static_cast<int>(s >> 14);
    }
    for (int c = 0; c < 4; ++c) C::Set(p->aPixel[0], c, out[c]);
}

struct BlendFns {
    KWXCHGPIXELFN pixel;
    KWXCHGPAIRFN four;
};

template <class C, Mode3 Single, Mode3 Four, int... M>
constexpr std::array<BlendFns, 20> Modes(std::integer_sequence<int, M...>) {
    // Position in the array equals the mode number, so the selection can index it directly.
    return {BlendFns{BlendPixel<C, M, Single>, Blend4<C, M, Four>}...};
}

template <class C, Mode3 Single, Mode3 Four>
constexpr std::array<BlendFns, 20> Set() {
    return Modes<C, Single, Four>(std::make_integer_sequence<int, 20>{});
}

// [alternative][u]: the generic variants blend mode 3 alike; the fast ones differ (see Mode3).
const std::array<BlendFns, 20> kBlends[2][4] = {
    {Set<Wide, Mode3::Lerp, Mode3::Lerp>(), Set<Wide, Mode3::Lerp, Mode3::Lerp>(),
     Set<Narrow, Mode3::Packed, Mode3::Packed>(), Set<Narrow, Mode3::Lerp, Mode3::Lerp>()},
    {Set<Wide, Mode3::Lerp, Mode3::Lerp>(), Set<Wide, Mode3::Lerp, Mode3::Lerp>(),
     Set<Narrow, Mode3::Floor, Mode3::Packed>(), Set<Narrow, Mode3::Floor, Mode3::Floor>()}};

}  // namespace

namespace kwimaging {

bool XchgSelectBlend(tKWDIBXCHGPARAMS* params, int u, bool alternative) {
    const DWORD mode = params->Options.nMode;
    // Rejected before anything is written, so the operator pointers keep their earlier values.
    if (mode >= 20) return false;
    const BlendFns& f = kBlends[alternative ? 1 : 0][u][mode];
    params->pfnBlendPixel = f.pixel;
    params->pfnBlend4 = f.four;
    // For other modes the key pointers are not touched; they are null after the table lookup,
    // which clears the record first. Variants 0 and 1 work on 16-bit slots and 2 and 3 on bytes,
    // as in kBlends.
    if (mode == 4 || mode == 5) {
        params->pfnKeyMask = u < 2 ? KeyMask<Wide> : KeyMask<Narrow>;
        params->pfnKeyResolve2x2 = u < 2 ? KeyResolve2x2<Wide> : KeyResolve2x2<Narrow>;
    }
    return true;
}

}  // namespace kwimaging
