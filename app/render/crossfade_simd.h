// Private to the crossfade kernels: the per-frame step every variant shares, so that the
// vector files finish odd frames exactly as the scalar reference does, and the variant
// entry points the table is built from. Not for use outside this folder's crossfade files.
#pragma once

#include <cstdint>

#include "app/render/crossfade.h"

namespace mixdsp_xfade {

template <typename T>
inline double Sample(T s) {
    return static_cast<double>(s);
}

inline void Store(float* out, double v, bool add) {
    *out = add ? static_cast<float>(static_cast<double>(*out) + v) : static_cast<float>(v);
}

// One output frame of the stereo layout with folded weights.
template <typename T, bool Stereo, bool Add>
inline void FoldedFrame(float* out, const T* b, const T* a, int i, double wA, double wB) {
    if constexpr (Stereo) {
        Store(out + 2 * i, Sample(a[2 * i]) * wA + Sample(b[2 * i]) * wB, Add);
        Store(out + 2 * i + 1, Sample(a[2 * i + 1]) * wA + Sample(b[2 * i + 1]) * wB, Add);
    } else {
        const double v = Sample(a[i]) * wA + Sample(b[i]) * wB;
        Store(out + 2 * i, v, Add);
        Store(out + 2 * i + 1, v, Add);
    }
}

// Weights of the next `n` frames by the reference's forward differences, in order; the
// vector variants mix from these so that they round exactly as the scalar loop does.
struct Weights {
    double wA, dA, ddA, wB, dB, ddB;
    void Fill(double* wa, double* wb, int n, int dup) {
        for (int i = 0; i < n; ++i) {
            for (int k = 0; k < dup; ++k) {
                wa[dup * i + k] = wA;
                wb[dup * i + k] = wB;
            }
            wA += dA;
            wB += dB;
            dA += ddA;
            dB += ddB;
        }
    }
};

constexpr int kChunk = 64;  // frames whose weights are worked out ahead of one vector pass

}  // namespace mixdsp_xfade

#define MIXDSP_FOLDED_ARGS(T)                                                                              \
    float *out, const T *b, const T *a, double wB, double dB, double ddB, double wA, double dA, double ddA, \
        int32_t count

void MixDsp_CrossfadeSse16MonoToStereo(MIXDSP_FOLDED_ARGS(int16_t));
void MixDsp_CrossfadeSse16MonoToStereoAdd(MIXDSP_FOLDED_ARGS(int16_t));
void MixDsp_CrossfadeSse16StereoToStereo(MIXDSP_FOLDED_ARGS(int16_t));
void MixDsp_CrossfadeSse16StereoToStereoAdd(MIXDSP_FOLDED_ARGS(int16_t));
void MixDsp_CrossfadeSseFloatMonoToStereo(MIXDSP_FOLDED_ARGS(float));
void MixDsp_CrossfadeSseFloatMonoToStereoAdd(MIXDSP_FOLDED_ARGS(float));
void MixDsp_CrossfadeSseFloatStereoToStereo(MIXDSP_FOLDED_ARGS(float));
void MixDsp_CrossfadeSseFloatStereoToStereoAdd(MIXDSP_FOLDED_ARGS(float));

void MixDsp_Crossfade16MonoToStereo_Avx2(MIXDSP_FOLDED_ARGS(int16_t));
void MixDsp_Crossfade16MonoToStereoAdd_Avx2(MIXDSP_FOLDED_ARGS(int16_t));
void MixDsp_Crossfade16StereoToStereo_Avx2(MIXDSP_FOLDED_ARGS(int16_t));
void MixDsp_Crossfade16StereoToStereoAdd_Avx2(MIXDSP_FOLDED_ARGS(int16_t));
void MixDsp_CrossfadeFloatMonoToStereo_Avx2(MIXDSP_FOLDED_ARGS(float));
void MixDsp_CrossfadeFloatMonoToStereoAdd_Avx2(MIXDSP_FOLDED_ARGS(float));
void MixDsp_CrossfadeFloatStereoToStereo_Avx2(MIXDSP_FOLDED_ARGS(float));
void MixDsp_CrossfadeFloatStereoToStereoAdd_Avx2(MIXDSP_FOLDED_ARGS(float));
