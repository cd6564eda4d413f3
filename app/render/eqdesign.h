// Coefficient design of the equaliser's two-pole resonator sections: low-shelf cut and
// boost, high-shelf cut and boost, and the band section; exported by name for plug-ins.
// Only fills coefficient records; running a section is the caller's. Pure functions over
// constant tables: safe on any thread at any time, no allocation.
#pragma once

#if defined(__GNUC__)
#define KWIIR_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define KWIIR_EXPORT extern "C"
#endif

struct tKWIIR_FIND_COEFFS {
    double frequency;  // fraction of the sample rate
    double gain;       // dB
    double q;          // bandwidth = frequency / q
};

struct tKWIIR_SHELF_COEFFS {
    double state1;
    double state2;
    double a1;  // y = g x + a1 y1 - a2 y2
    double a2;
    double inputGain;
    double outputGain;  // high shelves only
    double mixA;
    double mixB;
};

struct tKWIIR_BANDPASS_COEFFS {
    double state1;
    double state2;
    double a1;
    double a2;
    double inputGain;
    double bandGain;
};

KWIIR_EXPORT void KwIIR_FindLowShelfCutCoeffs(tKWIIR_SHELF_COEFFS* out, const tKWIIR_FIND_COEFFS* req);
KWIIR_EXPORT void KwIIR_FindLowShelfBoostCoeffs(tKWIIR_SHELF_COEFFS* out, const tKWIIR_FIND_COEFFS* req);
KWIIR_EXPORT void KwIIR_FindHiShelfCutCoeffs(tKWIIR_SHELF_COEFFS* out, const tKWIIR_FIND_COEFFS* req);
KWIIR_EXPORT void KwIIR_FindHiShelfBoostCoeffs(tKWIIR_SHELF_COEFFS* out, const tKWIIR_FIND_COEFFS* req);
KWIIR_EXPORT void KwIIR_FindBandPassCoeffs(tKWIIR_BANDPASS_COEFFS* out, const tKWIIR_FIND_COEFFS* req);

// The high-shelf compensation level H(x) and the band design's frequency correction R(q, f),
// exposed for their tests.
double KwIIR_HighShelfCompensation(double x);
double KwIIR_BandCorrection(double q, double f);
