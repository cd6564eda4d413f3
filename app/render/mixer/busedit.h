// The project mixer's bus edits and routing queries: mute, solo, levels and pan of one engine
// bus (IKWMixerIn) with the undo steps that merge repeated fader moves, adding and removing
// sub, FX and soft-synth buses, routing, the mixer type and device, the renumbering of the
// tracks' master outputs and sends after a set-up change, and the queries of the routing
// words, port lists and formats the mixer properties block holds. Every edit tells the bus's
// client records what changed (except the caller's own key); structural edits run with the
// transport suspended and MIDI input monitoring stopped. UI thread only.
#pragma once

#include "app/render/mixer/projmixer.h"

struct IUnknown;
struct IKWSoftSynth;

// Switches of one bus; the clients hear 4 (mute) or 6 (solo) except those of skipKey.
HRESULT ProjMixer_SetBusMute(tKWPROJECT* project, IKWMixerIn* bus, BOOL mute, LONG skipKey);
HRESULT ProjMixer_SetBusSolo(tKWPROJECT* project, IKWMixerIn* bus, BOOL solo, LONG skipKey);
// Levels: the channel gains of the pairs in mask (clients hear 2) or the bus's two gains
// (clients hear 3). With undo (never for the preview bus) repeated changes of one bus merge
// into one undo step; a change of another bus makes a new one.
HRESULT ProjMixer_SetBusChannelGain(tKWPROJECT* project, IKWMixerIn* bus, const double* gains, DWORD mask,
                                    LONG skipKey, BOOL undo);
HRESULT ProjMixer_SetBusGains(tKWPROJECT* project, IKWMixerIn* bus, const double* gains, LONG skipKey, BOOL undo);
// Pan: x and four further values; the bus gets x, a, 1.0, b, c, d and 0. Phase 1 opens the undo
// step of a drag (not for the preview bus), phase 2 closes it, phase 0 is no undo step. Clients
// hear 9.
HRESULT ProjMixer_SetBusPan(tKWPROJECT* project, IKWMixerIn* bus, float x, LONG a, LONG b, LONG c, LONG d,
                            LONG skipKey, LONG phase);

// A new sub bus (kind 3, routed to the master), FX bus (kind 4, fed into the master; fx, an
// effect chain, runs on it when given) or soft-synth bus (kind 5, for synth; null: the
// built-in one). S_FALSE at the limits (26 sub buses, 32 FX or soft-synth buses) or for
// another kind, E_FAIL for a master.
HRESULT ProjMixer_AddBus(tKWPROJECT* project, LONG kind, IUnknown* fx, IKWSoftSynth* synth, BOOL undo);
// Removes sub bus `number` (1-based), FX bus or soft-synth bus `number` (0-based); the routing
// words behind it move down and words that named a removed sub bus name the master. S_FALSE
// for another kind or a bus that is not there.
HRESULT ProjMixer_RemoveBus(tKWPROJECT* project, LONG number, LONG kind, BOOL undo);
// Routes a bus: the master pair of mask (1, 2, 3, 4, 8, 12, 16, 32 or 48; on a master of seven
// channels also 0x10000 the rear centre and 0x10004 the centre with it) to a hardware output,
// a sub bus to the mix (negative word) or a hardware output, an FX or soft-synth bus into bus
// `routing` (0 the master), the preview bus to a hardware output. Clients other than key 1
// hear 8. E_UNEXPECTED for another kind, E_INVALIDARG for another master mask.
HRESULT ProjMixer_SetBusOutput(tKWPROJECT* project, LONG kind, LONG number, LONG routing, DWORD mask, BOOL undo);

// Set-up changes: 0x0004E001 when nothing would change.
HRESULT ProjMixer_SetMixerType(tKWPROJECT* project, LONG type, DWORD channels);
// Request flags: 0x1000 re-applies the mixer preferences, 0x1 and 0x2 re-apply the MIDI ports.
HRESULT ProjMixer_SetAudioDevice(tKWPROJECT* project, LONG driverModel, const char* deviceName, LONG midiDriverModel,
                                 DWORD requestFlags);
HRESULT ProjMixer_ReopenDevice(tKWPROJECT* project);
// After the project's block took a new set-up (`previous` is the block before it): the audio
// tracks' output assignments follow a pending channel-pair shift or a removed sub bus, and
// their bus or FX send entries behind a removed bus move down one.
HRESULT ProjMixer_RenumberMasterChannels(tKWPROJECT* project, const _tmixerprops* previous);

// Queries.
LONG ProjMixer_IsUserBus(IKWMixerIn* bus);
LONG ProjMixer_IsBusRoutedToMaster(tKWPROJECT* project, IKWMixerIn* bus);
// The master pair output of the pair holding channel; -1 when the channel is not used.
LONG ProjMixer_GetMasterOutput(tKWPROJECT* project, LONG channel);
// The master pair output of the pair a channel mask names (3, 12, 48 or one channel of them,
// 0x10000 or 0x10004 on seven channels; -1 while the pairs of the mask play on different ones).
LONG ProjMixer_GetMasterOutputForChannels(tKWPROJECT* project, DWORD mask);
// Routing words by 0-based index; -1 when the index is not below the count.
LONG ProjMixer_GetBusOutput(tKWPROJECT* project, LONG index);
LONG ProjMixer_GetFxBusOutput(tKWPROJECT* project, LONG index);
LONG ProjMixer_GetSynthOutput(tKWPROJECT* project, LONG index);
LONG ProjMixer_GetPreviewOutput(tKWPROJECT* project);
LONG ProjMixer_GetAudioInListCount(tKWPROJECT* project);
LONG ProjMixer_GetMidiOutListCount(tKWPROJECT* project);
LONG ProjMixer_GetMidiInListCount(tKWPROJECT* project);
void* ProjMixer_GetAudioInListItem(tKWPROJECT* project, LONG index);
void* ProjMixer_GetMidiOutListItem(tKWPROJECT* project, LONG index);
void* ProjMixer_GetMidiInListItem(tKWPROJECT* project, LONG index);
// The mix format (32-bit float stereo at the project rate) and the device format; either may
// be null.
HRESULT ProjMixer_GetAudioFormats(tKWPROJECT* project, WAVEFORMATEX* mix, WAVEFORMATEX* device);
HRESULT ProjMixer_GetDeviceFormat(tKWPROJECT* project, WAVEFORMATEX* device);
