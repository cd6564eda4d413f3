// A MIDI track host's output settings that the UI and the project change: which of the 16
// channels sound (solo, mute and the silenced mask they leave), the per-channel transposition
// and the key the track follows, the track and channel volume and pan offsets, and the host
// filter its sequence asks for every event. Channel n is bit n of each mask. UI thread; the
// scheduler reads the words as they stand at its next event.
#pragma once

#include "app/midi/miditrackhost.h"

// Channel 0-15, or negative for all; channels above 15 change nothing. 0.
HRESULT MidiTrackHost_SetSolo(MidiTrackHost* host, LONG channel, BOOL on);
HRESULT MidiTrackHost_SetMute(MidiTrackHost* host, LONG channel, BOOL on);
HRESULT MidiTrackHost_SetSilenced(MidiTrackHost* host, LONG channel, BOOL on);
// 0 when the channel's bit is set (a negative channel: any bit), 1 otherwise.
HRESULT MidiTrackHost_IsSolo(const MidiTrackHost* host, LONG channel);
HRESULT MidiTrackHost_IsMute(const MidiTrackHost* host, LONG channel);
HRESULT MidiTrackHost_IsSilenced(const MidiTrackHost* host, LONG channel);

// The channel's semitones; a negative channel gives channel 0's, one above 15 gives 0.
LONG MidiTrackHost_GetChannelTranspose(const MidiTrackHost* host, LONG channel);
// The key the track is in (0-11, KWMIDI_KEY_NONE for none).
HRESULT MidiTrackHost_SetKey(MidiTrackHost* host, LONG key);
LONG MidiTrackHost_GetKey(const MidiTrackHost* host);
// Semitones that bring a note of the channel from the track's key into the project's key in
// force where it plays, within -6..+5; 0 without either key and on the drum channel (9).
LONG MidiTrackHost_KeyShift(const MidiTrackHost* host, LONG channel, LONG projectKey);

// Offsets as fractions of full scale (1.0 adds 127 to the controller): a channel 0-15 has
// its own, any other channel names the track's. A change arms the volume and pan resend.
float MidiTrackHost_GetVolume(const MidiTrackHost* host, LONG channel);
HRESULT MidiTrackHost_SetVolume(MidiTrackHost* host, float value, LONG channel);
float MidiTrackHost_GetPan(const MidiTrackHost* host, LONG channel);
HRESULT MidiTrackHost_SetPan(MidiTrackHost* host, float value, LONG channel);

// The host filter: 0 drops a channel message of a blocked channel or an event of a blocked
// source track, 1 lets it through.
BOOL MidiTrackHost_PassesHostFilter(const MidiTrackHost* host, const KWMIDIEVENT* event);
