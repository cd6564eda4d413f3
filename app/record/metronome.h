// The metronome: an accent click on the first beat of every measure and a normal click on the
// other beats, mixed into the engine's metronome bus. The clicks come from the user's own
// sound files or, when those cannot be used, from the program's WAVE resources 889 (normal)
// and 890 (accent). Settings and rebuilds run on the UI thread, which loads and converts the
// clicks without holding the metronome's lock and swaps them in; Metronome_Render runs on the
// mixing thread, only tries that lock and never allocates: the clicks are made for the play's
// format when play is prepared.
#pragma once

#include <string>
#include <vector>

#include "kernel/engine/enginetypes.h"
#include "platform/mmreg.h"
#include "platform/types.h"

constexpr UINT KWMETRONOME_NORMAL_CLICK = 889;
constexpr UINT KWMETRONOME_ACCENT_CLICK = 890;
constexpr DWORD KWMETRONOME_CLICK_RATE = 44100;

// Makes the metronome (E_OUTOFMEMORY; 1 when made) and takes it down again.
HRESULT Metronome_Create();
void Metronome_Destroy();
// The sample type of the mix (format tag and bits), which the clicks are kept in.
void Metronome_SetMixType(WORD formatTag, WORD bits);
// The user's click files ("Metronome Normal Tick", "Metronome Accent Tick"; empty: none).
// A file that cannot be used is left in place and the built-in click plays instead.
void Metronome_SetClickFiles(const std::string& normal, const std::string& accent);
void Metronome_GetClickFiles(std::string* normal, std::string* accent);
// Tempo (BPM), beats per measure, where beat 0 lies (100 ns) and whether the clicks are off;
// rebuilds the clicks.
HRESULT Metronome_SetClickTempo(double bpm, LONG beats, LONGLONG startOffset, BOOL off);
// A built-in click in format's sample type, two channels at 44.1 kHz: the frames loaded
// (0 when the resource is missing or no usable RIFF WAVE).
LONG Metronome_LoadClicks(UINT resourceId, std::vector<BYTE>* out, const WAVEFORMATEX* format);
// Makes the clicks for the output format of a play about to start (rate and sample type), off
// the mixing thread.
void Metronome_Prepare(const WAVEFORMATEX* output);
// Renders frames frames at engine position into buffer (format: the block's, two channels; a
// block of another width gets nothing); the loop is the play loop when it is on. Returns
// frames, or -2 when the block stays silent (also while the clicks are being swapped, or on
// an audio thread when they were not made for the block's format).
LONG Metronome_Render(LONGLONG position, void* buffer, LONG frames, const WAVEFORMATEX* format,
                      const _tag_looppoint* loop);
// The frame at which beat index beat starts at rate (the beat grid of the tempo).
LONGLONG Metronome_BeatStart(LONGLONG beat, DWORD rate);

// Installs the hooks through which the engine plays the metronome's clicks; the program's
// start-up and the tests that need them call it.
void Metronome_InstallRecordHooks();
