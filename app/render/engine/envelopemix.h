// The stereo drivers of the track mix: one sub-block of a track's render buffer mixed into a
// bus block with its volume, send and pan envelopes walked sample-accurately (each sub-block
// ends where an envelope segment ends), or with the static gains and pan alone. Two-stage
// drivers run their unity-gain steps into a second buffer and the last step into the output.
// The request record and the volume walker are shared with the surround master drivers.
// Mixing thread: no allocation, no locks.
#pragma once

#include "app/render/surroundmix.h"

// A driver: (request, output, second buffer of at least framesLeft frames, add flag, channel
// mask) -> frames handled (at most framesLeft).
using MixTrackDriver = int32_t (*)(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);

// The pan walker: the pan envelope (request's surround[0]) negated, offset by the static pan
// and clamped to -1..1, through the pan ramp kernel of the request's law with the two static
// gains. A segment whose ends lie on both sides of centre is cut at its zero crossing. Outside
// the envelope's segments the held value goes through the law (or the plain two-gain mix
// where the law gives unity). Returns the frames handled.
int32_t MixTrack_WalkPanEnvelope(const MixTrackRequest* r, const float* src, float* out, int32_t frames, int add,
                                 uint32_t mask);

int32_t MixTrack_TwoGains(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t MixTrack_StaticPan(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t MixTrack_VolumeBlock(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t MixTrack_VolumeSecond(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t MixTrack_StaticPanThenVolume(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t MixTrack_StaticPanVolumeSecond(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t MixTrack_PanBlock(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t MixTrack_VolumePan(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);
int32_t MixTrack_VolumeSecondPan(const MixTrackRequest* r, float* out, float* second, int add, uint32_t mask);

// The driver for the request's envelopes (volume1 first, volume2 second, surround[0] pan) and
// static pan on a stereo bus.
MixTrackDriver MixTrack_ChooseDriver(const MixTrackRequest* r, uint32_t mask);
