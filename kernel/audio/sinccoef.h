// Private to kernel/audio: the tap weights of the windowed-sinc resampler kernels, read from a
// kernel table by linear interpolation. Both resamplers weigh their taps the same way; a
// vector variant computes the same weights (the same operations per tap) several at a time.
#pragma once

namespace kwaudio {

// weights[k] for k = 0 .. taps - 1, x starting at x0 and stepped down by 1.0 per tap: with
// u = |x| x scale, table[i] + (u - i) x (table[i + 1] - table[i]) for i = (int)u when u < limit,
// else 0.
void SincWeights(const double* table, double x0, double scale, double limit, int taps, double* weights);

}  // namespace kwaudio
