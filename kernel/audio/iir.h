// Recursive (IIR) filters: the design request, the filter record with its delay line, the
// designer and the block processors. Owns no buffers and keeps no state between calls: the
// caller owns every record. Designs run at open/reset time; the processors run on audio
// threads over whole blocks (no allocation, no locks; one record per thread at a time).
#pragma once

#include <cstdint>

enum {
    KWIIR_LOWPASS = 0,
    KWIIR_HIGHPASS = 1,
    KWIIR_BANDSTOP = 2,
    KWIIR_BANDPASS = 3,
    KWIIR_BANDSECTION = 4,
    KWIIR_LOWSHELF = 5,
    KWIIR_HIGHSHELF = 6,
};

enum {
    KWIIR_BUTTERWORTH = 0,
    KWIIR_CHEBYSHEV = 1,
    KWIIR_BESSEL = 2,
};

// Capacity of one filter record.
constexpr int KWIIR_MAXPOLES = 8;

struct tKWIIR_DESIGN {
    int32_t type;
    int32_t prototype;
    int32_t order;
    double cutoff;     // fraction of the sample rate
    double bandwidth;  // octaves; band types rewrite it (see KwIIR_Design)
    double gainDb;
};

// One direct-form II filter; copying it byte for byte copies its state.
struct tKWIIR_FILTER {
    double feedback[KWIIR_MAXPOLES];
    double feedforward[KWIIR_MAXPOLES];
    double delay[KWIIR_MAXPOLES];
    double feedforwardNow;
    int32_t poles;
    double inputGain;
    double dryGain;
};

// 0 on success; -1 for an order outside 1..10, a design of more poles than a record holds, or
// a request whose coefficients would not be finite. On -1 the filter record is unchanged.
int32_t KwIIR_Design(tKWIIR_DESIGN* design, tKWIIR_FILTER* filter);

void KwIIR_ProcessFloat(float* dst, const float* src, int32_t frames, int32_t channels, tKWIIR_FILTER* filters);
void KwIIR_ProcessDouble(double* dst, const double* src, int32_t frames, int32_t channels, tKWIIR_FILTER* filters);
void KwIIR_ProcessFloatEx(float* dst, const float* src, int32_t frames, int32_t channels, uint32_t channelMask,
                          tKWIIR_FILTER* filters);
void KwIIR_ProcessDoubleEx(double* dst, const double* src, int32_t frames, int32_t channels, uint32_t channelMask,
                           tKWIIR_FILTER* filters);
void KwIIR_ZeroDelayIfSmall(int32_t count, tKWIIR_FILTER* filters);
