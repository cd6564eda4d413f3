// The surround master drivers: one sub-block of a track mixed into one output pair of the
// surround master (static pan gains, two gains, the volume envelope walker, the surround pan
// walker with polynomial gains, and their two-stage combinations through a second buffer).
// Not the choice among drivers or the bus routing (the track mixer's), nor the kernels.
// Real-time: mixing thread, no allocation or locks; buffers are interleaved stereo float.
#pragma once

#include <cstdint>

#include "app/render/surround.h"
#include "app/trackview/envelopes/envelope.h"
#include "platform/mmreg.h"

// Tick and time conversions of the project's tempo map (TempoMap_CurrentTicksToTime and
// TempoMap_CurrentTimeToTicks in the program); times are 100-ns units.
struct MixTrackClock {
    HRESULT (*ticksToTime)(LONGLONG ticks, LONGLONG* time);
    HRESULT (*timeToTicks)(LONGLONG time, LONGLONG* ticks);
};

// The part of a track render buffer the mixer reads: `frames` contiguous stereo float frames
// from stream position `firstFrame`.
struct TrackRenderView {
    int64_t firstFrame;
    int32_t frames;
    const float* data;
};

// One sub-block request of the track mixer.
struct MixTrackRequest {
    const TrackRenderView* track;  // null: the caller's buffer below
    const WAVEFORMATEX* format;    // the block's format (its rate converts envelope times)
    int64_t envelopePosition;      // frames
    int64_t streamPosition;        // frames of the track render buffer
    int32_t framesLeft;
    float gain1;
    float gain2;
    float pan;
    float frontBack;
    uint32_t passThrough;
    float centre;
    const Envelope* volume1;
    const Envelope* volume2;
    const Envelope* surround[3];  // pan (1), front/rear pan (2), volume (30)
    int32_t panLaw;
    int32_t mixerType;
    uint32_t panFlags;
    const float* callerBuffer;  // used when track is null
    int32_t callerFrames;
    const MixTrackClock* clock;
};

// The source frames at the request's stream position: data (null before the buffer's first
// frame or past its end) and the frames it covers, at most the frames left.
const float* MixTrack_ReadTrackBuffer(const MixTrackRequest* request, int32_t* frames);

// Frames of the output rate at a tick: trunc(time x 1e-7 x rate + 0.5).
int64_t MixTrack_TimeToFrames(const MixTrackClock* clock, int64_t ticks, uint32_t rate);
// The segment of the envelope at a frame position: points [index, index + 1) and their frames.
// index -1 before the first point; index count - 1 at or after the last one (held).
void MixTrack_FindEnvelopeSegment(const Envelope* envelope, const MixTrackClock* clock, uint32_t rate, int64_t position,
                                  int32_t* index, int64_t* segmentStart, int64_t* segmentEnd);
// Mixes up to `frames` frames with the envelope times the two static gains (the ramp runs on
// the larger gain, the other channel follows at the fixed ratio) and returns the frames
// handled: the sub-block ends at the segment's end.
int32_t MixTrack_WalkVolumeEnvelope(const Envelope* envelope, const MixTrackClock* clock, uint32_t rate,
                                    int64_t position, const float* src, float* out, int32_t frames, float gain1,
                                    float gain2, int add);

// The surround pan walker: pan gains of the mask's pair evaluated at the sub-block's start,
// middle and end, fitted as quadratics and mixed by the polynomial gain kernels. Returns the
// sub-block length (the frames when the mask names no pair; the output is then untouched).
int32_t SurroundMix_PanEnvelopes(const MixTrackRequest* r, const float* src, float* out, int32_t frames, int add,
                                 uint32_t channelMask);

// Drivers: (request, output, second buffer of framesLeft frames, add flag, channel mask) ->
// frames handled.
int32_t SurroundMix_Static(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t SurroundMix_TwoGains(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t SurroundMix_PanBlock(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t SurroundMix_VolumeBlock(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t SurroundMix_PanThenVolume(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t SurroundMix_PanVolumeSecond(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t SurroundMix_VolumeSecond(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t SurroundMix_VolumeSecondPan(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t SurroundMix_VolumePan(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
