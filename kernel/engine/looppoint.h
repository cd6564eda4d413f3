// Loop position math: folding play positions into the play loop, cutting blocks at the loop
// end, converting loop times to samples, updating loop records from a setter's record, and
// the cross-fade that hides a seam when rendered audio is thrown away. Pure functions, safe
// on any thread (the mixing thread and the program's render threads call them per block).
#pragma once

#include "kernel/engine/enginetypes.h"

// Folds position into the loop's sample fields: 0 when folded, 1 when nothing changed.
KWAPI LONG KWMixer_AdjustforLoop(const _tag_looppoint& loop, LONGLONG anchor, LONGLONG& position, LONG reverse);
// The same on the 100-ns fields.
KWAPI LONG KWMixer_ntAdjustforLoop(const _tag_looppoint& loop, LONGLONG anchor, LONGLONG& position, LONG reverse);
// Shortens count so that a block from position stops at the loop end (start in reverse):
// 0 when count was shortened, 1 otherwise.
KWAPI LONG KWMixer_BoundbyLoop(const _tag_looppoint& loop, LONGLONG anchor, LONGLONG position, LONGLONG& count,
                               LONG reverse);
KWAPI LONG KWMixer_ntBoundbyLoop(const _tag_looppoint& loop, LONGLONG anchor, LONGLONG position, LONGLONG& count,
                                 LONG reverse);

// Cross-fades fresh audio from saved audio over frames frames (saved alone at the first
// frame): 32-bit float only; 64-bit float is left alone (0); other types E_FAIL.
KWAPI HRESULT KwAudio_DoFlushFade(void* fresh, const void* saved, const WAVEFORMATEX* format, LONG frames);

// Multiplies every sample by the gain of its channel (gains holds nChannels values): 32- and
// 64-bit float; other sample types E_FAIL and nothing changes.
KWAPI HRESULT KwAudio_SetGain(void* samples, const WAVEFORMATEX* format, LONG frames, const double* gains);

// Index of the first speaker pair that shares a bit with mask, 7 when none does.
LONG KwMixer_SpeakerPairIndex(DWORD mask);

// 100-ns time to sample frames at rate, rounded to nearest.
LONGLONG KwLoop_TimeToSamples(LONGLONG time, DWORD rate);
LONGLONG KwLoop_SamplesToTime(LONGLONG samples, DWORD rate);

// True when the loop is on and longer than zero.
inline bool KwLoop_IsUsable(const _tag_looppoint& loop) { return loop.enabled != 0 && loop.sampleLength > 0; }

// Applies a setter's record to target: times unless "keep", samples recomputed at rate, the
// pass limit and second flag copied, `enabled` copied (unless keep when keepEnabled is set),
// the status word cleared.
void KwLoop_Apply(_tag_looppoint& target, const _tag_looppoint& from, DWORD rate, bool keepEnabled);
