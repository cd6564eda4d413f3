// Envelope lookup and evaluation (see envelope.h). A segment's shape is the one the ramp
// kernels give it (MixDsp_RampCoefficients), so an evaluated point lies on the curve the
// walkers mix.
#include "app/render/envelope.h"

#include <algorithm>

#include "app/render/gainramp.h"

const Envelope* Envelope_Find(const EnvelopeSet* set, int32_t id) {
    if (!set || !set->items) return nullptr;
    for (int32_t i = 0; i < set->count; ++i)
        if (set->items[i].id == id) return &set->items[i];
    return nullptr;
}

double Envelope_ValueAt(const Envelope* e, int64_t ticks) {
    if (!e || e->count <= 0 || !e->points) return 0.0;
    const EnvelopePoint* p = e->points;
    if (ticks <= p[0].ticks) return p[0].value;
    for (int32_t i = 0; i + 1 < e->count; ++i) {
        if (ticks >= p[i + 1].ticks) continue;
        const int64_t span = p[i + 1].ticks - p[i].ticks;
        if (span <= 0) return p[i + 1].value;
        // Ramp positions are frames; ticks stand in for them (the curve is the same shape).
        const int64_t scale = std::max<int64_t>(1, span / (int64_t(1) << 30) + 1);
        EnvelopeRamp r{};
        r.curve = p[i].curve;
        r.startValue = p[i].value;
        r.endValue = p[i + 1].value;
        r.position = (ticks - p[i].ticks) / scale;
        r.length = static_cast<int32_t>(span / scale);
        double value = 0.0;
        MixDsp_RampCoefficients(&r, nullptr, nullptr, nullptr, &value);
        return value;
    }
    return p[e->count - 1].value;
}

void Envelope_EvalPanAndVolume(const Envelope* pan, const Envelope* frontRear, const Envelope* volume, float* panOut,
                               float* frontRearOut, float* volumeOut, int64_t ticks) {
    if (pan && panOut) *panOut = static_cast<float>(Envelope_ValueAt(pan, ticks));
    if (frontRear && frontRearOut) *frontRearOut = static_cast<float>(Envelope_ValueAt(frontRear, ticks));
    if (volume && volumeOut) *volumeOut = static_cast<float>(Envelope_ValueAt(volume, ticks));
}
