// Stretch segment dispatch: picks the copy, crossfade or resampling member and moves the
// output pointer so that the member's frame indexes land at the output offset.
// Real-time, reentrant, no allocation.
#include "app/render/segment_dispatch.h"

#include <cstdint>

#include "app/render/crossfade.h"
#include "app/render/segment_resample.h"

namespace {

// The output moved back by `start` frames. Done in integer arithmetic: the member never
// writes below index `start`, so the pointer is only ever used at or past `out`.
float* Shifted(float* out, uint32_t outputOffset, uint32_t start, int floatsPerFrame) {
    // Negative when the segment index is ahead of the output offset. With offset 0, start 100 and
    // two floats per frame the pointer moves back 800 bytes, and the member's first write, at
    // frame 100, lands on `out` again.
    const intptr_t frames = static_cast<intptr_t>(outputOffset) - static_cast<intptr_t>(start);
    return reinterpret_cast<float*>(reinterpret_cast<uintptr_t>(out) +
                                    static_cast<uintptr_t>(frames * floatsPerFrame * static_cast<intptr_t>(sizeof(float))));
}

}  // namespace

HRESULT MixDsp_MixCopySegment(const void* src, uint32_t start, uint32_t count, uint32_t rampPos, uint32_t rampTotal,
                              const MixDspSourceFormat* format, float* out, uint32_t outputOffset, int outputChannels,
                              int, const GainRamp* gainA, const GainRamp* gainB, int overwrite) {
    const int ow = overwrite != 0;
    // Exclusive end, in 32 bits: start + count must not wrap, or the end falls below the start and
    // the copy loops write nothing.
    const uint32_t end = start + count;
    const bool mono = format->channels == 1, is16 = format->bitsPerSample == 16;
    // Both views of the source are made here, but only the one that matches the sample size is
    // passed on.
    const auto* s16 = static_cast<const int16_t*>(src);
    const auto* sf = static_cast<const float*>(src);
    if (outputChannels == 2) {
        // The floats per frame given to Shifted must match the layout of the member chosen below,
        // since that member multiplies its frame index by the same number.
        float* o = Shifted(out, outputOffset, start, 2);
        if (is16)
            (mono ? MixDsp_Copy16MonoToStereo : MixDsp_Copy16StereoToStereo)(s16, start, end, rampPos, rampTotal, o,
                                                                             gainA, gainB, ow);
        else
            (mono ? MixDsp_CopyFloatMonoToStereo : MixDsp_CopyFloatStereoToStereo)(sf, start, end, rampPos, rampTotal,
                                                                                   o, gainA, gainB, ow);
    } else {
        // Mono output takes its gain from gainA alone. A stereo source is summed, not averaged:
        // 0.6 in both channels at gain 1 gives 1.2.
        float* o = Shifted(out, outputOffset, start, 1);
        if (is16)
            (mono ? MixDsp_Copy16MonoToMono : MixDsp_Copy16StereoToMono)(s16, start, end, rampPos, rampTotal, o, gainA,
                                                                         gainB, ow);
        else
            (mono ? MixDsp_CopyFloatMonoToMono : MixDsp_CopyFloatStereoToMono)(sf, start, end, rampPos, rampTotal, o,
                                                                               gainA, gainB, ow);
    }
    return S_OK;
}

HRESULT MixDsp_MixCrossfadeSegment(const void* srcA, const void* srcB, uint32_t start, uint32_t count,
                                   uint32_t rampPos, uint32_t rampTotal, const MixDspSourceFormat* format, float* out,
                                   uint32_t outputOffset, int outputChannels, int, const GainRamp* gainA,
                                   const GainRamp* gainB, int overwrite) {
    // The parabolic law is the shaped law's shape 1.
    return MixDsp_MixShapedCrossfadeSegment(srcA, srcB, start, count, rampPos, rampTotal, format, out, outputOffset,
                                            outputChannels, gainA, gainB, overwrite, 1.0);
}

// Both sources are read under the one format, so they must agree in sample size and channel count.
// Unlike the copy, no member is picked here: the layouts go to a single kernel as flags.
HRESULT MixDsp_MixShapedCrossfadeSegment(const void* srcA, const void* srcB, uint32_t start, uint32_t count,
                                         uint32_t rampPos, uint32_t rampTotal, const MixDspSourceFormat* format,
                                         float* out, uint32_t outputOffset, int outputChannels, const GainRamp* gainA,
                                         const GainRamp* gainB, int overwrite, double shape) {
    const bool stereo = outputChannels == 2;
    float* o = Shifted(out, outputOffset, start, stereo ? 2 : 1);
    MixDsp_CrossfadeShaped(srcA, srcB, start, start + count, rampPos, rampTotal, o, format->bitsPerSample == 16,
                           format->channels != 1, stereo, gainA, gainB, overwrite != 0, shape);
    return S_OK;
}

HRESULT MixDsp_MixResampledSegment(const void* src, uint32_t start, uint32_t count, uint32_t rampPos,
                                   uint32_t rampTotal, uint32_t sliceLength, const MixDspSourceFormat* format,
                                   float* out, uint32_t outputOffset, int outputChannels, int, const GainRamp* gainA,
                                   const GainRamp* gainB, int overwrite) {
    // Nothing is written for other layouts although S_OK is returned, so even with `overwrite` set
    // the output keeps its earlier contents.
    if (outputChannels != 2) return S_OK;
    const int ow = overwrite != 0;
    const uint32_t end = start + count;
    const bool mono = format->channels == 1;
    // `start` only places the output here. The copy members read the source at the segment index,
    // while the resampling members count source positions from src[0] by way of rampPos.
    float* o = Shifted(out, outputOffset, start, 2);
    // rampPos and rampTotal, unused by the copy members, set the source position here: the step is
    // sliceLength / rampTotal. A slice of 300 frames over 200 steps by 1.5, so a call with rampPos
    // 10 begins at source frame 15. A rampTotal of 0 writes nothing.
    if (format->bitsPerSample == 16)
        (mono ? MixDsp_Resample16MonoToStereo : MixDsp_Resample16StereoToStereo)(
            static_cast<const int16_t*>(src), start, end, rampPos, rampTotal, sliceLength, o, gainA, gainB, ow);
    else
        (mono ? MixDsp_ResampleFloatMonoToStereo : MixDsp_ResampleFloatStereoToStereo)(
            static_cast<const float*>(src), start, end, rampPos, rampTotal, sliceLength, o, gainA, gainB, ow);
    return S_OK;
}
