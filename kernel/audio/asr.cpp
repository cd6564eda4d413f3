// Envelope preparation and placement: durations to frames (half a frame rounds up), levels
// scaled for the mixer that reads integer samples unscaled, and per-phase ramp coefficients.
// Called once per envelope and once per phase change; a handful of double operations.
#include "kernel/audio/asr.h"

#include <cstdint>

namespace {

// Durations outside what a frame count can hold are clamped before the conversion.
int64_t DurationToFrames(int64_t t, double rate) {
    // The cast below drops the fraction, so adding one half first rounds a non-negative duration:
    // 10000 units at 44100 Hz make 44.1 frames, 44.6 after the addition, stored as 44.
    const double f = double(t) * 0.0000001 * rate + 0.5;
    // Converting a double outside the int64_t range is undefined, so both limits sit just inside
    // it. The negated test also catches NaN.
    if (!(f > -9.2e18)) return INT64_MIN;
    if (f >= 9.2e18) return INT64_MAX;
    return static_cast<int64_t>(f);
}

int32_t ClampFrames32(int64_t f) { return f < 0 ? 0 : (f > INT32_MAX ? INT32_MAX : int32_t(f)); }

// Types not listed, floating point among them, keep factor 1.
double TypeFactor(KWSAMPLETYPE t) {
    switch (t) {
        case KWST_PCM8:
        case KWST_PCM8S: return 1.0 / 128.0;
        case KWST_PCM16: return 1.0 / 32768.0;
        case KWST_PCM24:
        case KWST_PCM24IN32: return 1.0 / 8388608.0;
        case KWST_PCM32: return 1.0 / 2147483648.0;
        default: return 1.0;
    }
}

}  // namespace

void KwAudio_ASRCook(const WAVEFORMATEX* format, const tKWASR* env, tKWASRCOOKED* cooked, int64_t position,
                     int64_t length, double gain) {
    const double rate = double(uint32_t(format->nSamplesPerSec));
    const double scale = gain * TypeFactor(KwAudio_GetSampleType(format));
    cooked->sustainGain = double(env->sustainLevel) * scale;
    cooked->attackGain = double(env->attackLevel) * scale;
    cooked->releaseGain = double(env->releaseLevel) * scale;
    cooked->attackCurve = env->attackCurve;
    cooked->releaseCurve = env->releaseCurve;
    cooked->attackFrames = ClampFrames32(DurationToFrames(env->attackTime, rate));
    cooked->releaseFrames = ClampFrames32(DurationToFrames(env->releaseTime, rate));
    int64_t total = DurationToFrames(length, rate);
    if (total < 0) total = 0;
    // The ramps are added in 64 bits because two int32_t lengths near their limit would overflow.
    const int64_t sustain = total - (int64_t(cooked->attackFrames) + cooked->releaseFrames);
    if (sustain < 0) {
        // Too short for both ramps: split the envelope between them.
        cooked->sustainFrames = 0;
        // An odd frame goes to the attack: a total of 101 gives release 50 and attack 51. The
        // total is below the sum of two int32_t lengths here, so both halves fit.
        cooked->releaseFrames = int32_t(total / 2);
        cooked->attackFrames = int32_t(total - cooked->releaseFrames);
    } else {
        cooked->sustainFrames = sustain;
    }
    // Placement reads the frame counts and gains stored above, so it comes last.
    KwAudio_ASRReCook(cooked, position);
}

void KwAudio_ASRReCook(tKWASRCOOKED* c, int64_t p) {
    c->position = p;
    double from, to;
    int64_t length, x;
    int32_t curve;
    if (p < c->attackFrames) {
        from = c->attackGain, to = c->sustainGain, length = c->attackFrames, x = p, curve = c->attackCurve;
    } else {
        x = p - c->attackFrames;
        if (x < c->sustainFrames) {
            c->remaining = c->sustainFrames - x;
            c->gain = c->sustainGain;
            c->gainStep = c->stepChange = 0.0;
            return;
        }
        x -= c->sustainFrames;
        if (x >= c->releaseFrames) {
            c->gain = c->releaseGain;
            c->remaining = INT64_MAX;
            c->gainStep = c->stepChange = 0.0;
            return;
        }
        from = c->sustainGain, to = c->releaseGain, length = c->releaseFrames, curve = c->releaseCurve;
    }
    c->remaining = length - x;
    const double r = 1.0 / double(length);
    double k = (to - from) * r;
    double base, X, m;
    if (curve >= 0) {
        base = from, X = double(x), m = 1.0;
    } else {
        // A negative curve measures from the end of the ramp, so X shrinks by one per frame and
        // both k and m change sign.
        base = to, k = -k, X = double(length - x), m = -1.0;
    }
    double d = 0.0;
    if (curve > 1 || curve < -1) {
        // For a squared ramp m becomes the next square minus this one, which needs X before it is
        // squared. From 0 to 1 over 4 frames with curve 2 at x = 0, k ends as 1/16, gain is 0,
        // gainStep 1/16 and stepChange 2/16, giving 0, 1/16, 4/16, 9/16.
        m = (m + X) * (m + X) - X * X;
        k = k * r;
        X = X * X;
        d = 2.0;
    }
    c->gain = k * X + base;
    c->gainStep = m * k;
    c->stepChange = k * d;
}
