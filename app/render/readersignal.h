// Small signal helpers kept with the media reader: the anti-alias low-pass design for a rate
// change, linear and cubic B-spline interpolation of float frames, and an equal-power
// crossfade between two float buffers. Pure functions over caller buffers; safe on any thread
// (no allocation, no locks).
#pragma once

#include <cstdint>

#include "kernel/audio/iir.h"

// Order-8 Butterworth low-pass at 0.45 x ratio (ratio below 1) or 0.45 / ratio of the sample
// rate. Returns KwIIR_Design's result.
int32_t Reader_DesignAntiAlias(double ratio, tKWIIR_FILTER* coefficients);

// For each output frame: i = trunc(position), t = its fraction; out = in[i] + (in[i+1] - in[i]) t,
// then position += step. channels 1 is mono, 2 interleaved stereo; other counts write nothing.
// The caller provides in[] up to the last index read (i + 1 when t is not 0).
void Reader_InterpolateLinear(float* out, const float* in, int32_t frames, int32_t channels, double position,
                              double step);
// The same walk with cubic B-spline weights on in[i-1] .. in[i+2]; in[i] is copied when t is 0.
void Reader_InterpolateCubic(float* out, const float* in, int32_t frames, int32_t channels, double position,
                             double step);
// f = (offset + i + 1) / total; a window of fadeLength / total centred on 0.5: a before it, b after
// it, sqrt(1 - x) a + sqrt(x) b inside. layout 1 mono, 2 interleaved stereo; other layouts
// write nothing.
void Reader_EqualPowerCrossfade(float* out, const float* a, const float* b, int64_t offset, int64_t total,
                                int64_t fadeLength, int32_t frames, int32_t layout);
