// Internals of the recursive Gaussian blur: the coefficient set of one direction and the line
// filters over two interleaved channels (the portable reference and the SSE2 form, which give
// the same doubles). Not for use outside kernel/imaging.
#pragma once

namespace kwgauss {

struct Coeffs {
    double p[5];   // causal numerator
    double d[5];   // denominator, d[0] = 0
    double m[5];   // anticausal numerator, m[0] = 0
    double pe[5];  // p - e: a causal term that reaches before the line's start, times its first value
    double mf[5];  // m - f: an anticausal term beyond the end, times its last value
};

// The standard deviation at which the Gaussian falls to 1/255 of its peak |radius| + 1.5 pixels out.
double SigmaForRadius(double radius);
Coeffs CoeffsForRadius(double radius);

// Filters n positions of two interleaved channels x[2t], x[2t + 1] into out (same layout);
// plus and minus are scratch lines of 2n doubles.
using PairFilterFn = void (*)(const Coeffs& c, const double* x, int n, double* plus, double* minus, double* out);
void FilterPair_Scalar(const Coeffs& c, const double* x, int n, double* plus, double* minus, double* out);
#if defined(__SSE2__)
void FilterPair_Sse2(const Coeffs& c, const double* x, int n, double* plus, double* minus, double* out);
#endif

}  // namespace kwgauss
