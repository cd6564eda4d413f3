// SSE2 form of the 16383-based bilinear arithmetic: the four neighbours' channels widened to
// 16 bits, times 32, multiplied by the weights keeping the high half, added with unsigned
// saturation, shifted by 3 and packed with saturation. Same results as the scalar reference.
#include "kernel/imaging/scale_internal.h"

#if defined(__SSE2__)
#include <emmintrin.h>

namespace kwscale {

void BilinearQuad_Sse2(BYTE* out, const BYTE* p00, const BYTE* p01, const BYTE* p10, const BYTE* p11, int fx,
                       int fy) {
    const auto w00 = static_cast<short>(((16383 - fy) * (16383 - fx)) >> 14);
    const auto w01 = static_cast<short>(((16383 - fy) * fx) >> 14);
    const auto w10 = static_cast<short>((fy * (16383 - fx)) >> 14);
    const auto w11 = static_cast<short>((fx * fy) >> 14);
    int a, b, c, d;
    std::memcpy(&a, p00, 4);
    std::memcpy(&b, p01, 4);
    std::memcpy(&c, p10, 4);
    std::memcpy(&d, p11, 4);
    const __m128i zero = _mm_setzero_si128();
    // Low half: p00 and p01; high half: p10 and p11.
    const __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b)), zero);
    const __m128i bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(c), _mm_cvtsi32_si128(d)), zero);
    const __m128i wTop = _mm_set_epi16(w01, w01, w01, w01, w00, w00, w00, w00);
    const __m128i wBottom = _mm_set_epi16(w11, w11, w11, w11, w10, w10, w10, w10);
    const __m128i t0 = _mm_mulhi_epi16(_mm_slli_epi16(top, 5), wTop);
    const __m128i t1 = _mm_mulhi_epi16(_mm_slli_epi16(bottom, 5), wBottom);
    // Same order of saturating additions as the reference: p00 + p01, + p10, + p11.
    __m128i sum = _mm_adds_epu16(t0, _mm_srli_si128(t0, 8));
    sum = _mm_adds_epu16(sum, t1);
    sum = _mm_adds_epu16(sum, _mm_srli_si128(t1, 8));
    sum = _mm_srli_epi16(sum, 3);
    const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(sum, zero));
    std::memcpy(out, &packed, 4);
}

}  // namespace kwscale
#endif
