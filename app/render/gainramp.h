// Gain ramps: envelope segments and stretch-segment gains turned into per-frame gains by
// forward differences, the ramp mixing kernels and the pan ramps of every pan law.
// Not the constant-gain kernels (mixkernels.h) nor the envelope walkers that cut blocks.
// Real-time: no allocation, no locks; called per sub-block on the mixing thread.
#pragma once

#include <cstdint>

#include "platform/types.h"

// Envelope point curve codes.
enum : int32_t {
    KWCURVE_HOLD = 0,
    KWCURVE_LINEAR = 1,
    KWCURVE_FAST = 2,
    KWCURVE_SLOW = -2,
    KWCURVE_SMOOTH = 4,
    KWCURVE_SHARP = -4,
};

// One envelope segment as the ramp kernels see it.
struct EnvelopeRamp {
    int32_t curve;
    int32_t unused;
    float startValue;
    float endValue;
    float startPan;  // pan ramps only
    float endPan;
    int64_t position;  // frame of the segment where the block starts
    int32_t length;    // frames of the segment; treated as at least 1
};

// The gain record of the stretch segment kernels.
struct GainRamp {
    int32_t startOffset;  // the ramp position of the first frame is minus this
    float startGain;
    int32_t length;  // frames; 0 or less means a constant gain
    float endGain;
    int32_t curve;
    int32_t reserved[3];
};

// Value and forward differences of `ramp` at its position. Any output may be null.
void MixDsp_RampCoefficients(const EnvelopeRamp* ramp, double* first, double* second, double* third, double* value);

// Gain and differences of a stretch segment's gain record at its first frame; `value`
// brings the scale in and takes the gain out. Only slow, linear and fast curves ramp.
void MixDsp_RampFromEnvelope(double* value, double* first, double* second, const GainRamp* ramp);

// Differences measured over steps of `s` frames back to per-frame differences.
void MixDsp_RampStepDifferences(double s, double value, double a, double b, double* outValue, double* outFirst,
                                double* outSecond);

double MixDsp_DbFromRatio(double ratio, double floorDb);
double MixDsp_RatioFromDb(double db, double floorDb);

// Ramp kernels over interleaved stereo float; `add` nonzero adds into `out`.
void MixDsp_MixRampBoth(const EnvelopeRamp* ramp, const float* src, float* out, int frames, int add);
void MixDsp_MixRampRightRatioLeft(const EnvelopeRamp* ramp, const float* src, float* out, int frames, double ratio,
                                  int add);
void MixDsp_MixRampLeftRatioRight(const EnvelopeRamp* ramp, const float* src, float* out, int frames, double ratio,
                                  int add);
void MixDsp_MixRampLeftConstRight(const EnvelopeRamp* ramp, const float* src, float* out, int frames, double constant,
                                  int add);
void MixDsp_MixRampRightConstLeft(const EnvelopeRamp* ramp, const float* src, float* out, int frames, double constant,
                                  int add);

// Pan ramps: `direct` carries the curve, position, length and the two end pans; the ramps
// of the law are built into `direct` and `cross` (which serves as scratch). gains[0] is the
// left static gain A, gains[1] the right B.
void MixDsp_MixPanRamp(EnvelopeRamp* direct, EnvelopeRamp* cross, const float* src, float* out, int frames,
                       const float gains[2], int add, int leftOfCentre, int law);
void MixDsp_MixPanRampLinearLeft(const EnvelopeRamp* direct, const EnvelopeRamp* cross, const float* src, float* out,
                                 int frames, const float gains[2], int add);
void MixDsp_MixPanRampLinearRight(const EnvelopeRamp* direct, const EnvelopeRamp* cross, const float* src, float* out,
                                  int frames, const float gains[2], int add);
void MixDsp_MixPanRampConstantPower(const EnvelopeRamp* angle, const float* src, float* out, int frames,
                                    const float gains[2], int add);
void MixDsp_MixPanRampCentreLevel(const EnvelopeRamp* left, const EnvelopeRamp* right, const float* src, float* out,
                                  int frames, int add);
