// The envelope commands of the menus, the track headers and the bus rows: inserting, showing,
// hiding and removing an envelope kind on the selected tracks or on a bus, each its own undo
// step; and the FX chain edits' renumbering, remapping, purging and removal of a track's or
// bus's effect-parameter envelopes. UI thread; model changes under the project write lock.
#pragma once

#include "app/trackview/envelopes/envelope.h"

struct IKWMixerIn;
struct tKWPROJECT;
struct tKWTRACK;

// Flags of the track toggle: bit 0 hides a shown kind instead of removing it, bit 1 never inserts.
constexpr LONG KWENV_TOGGLE_HIDE = 0x1;
constexpr LONG KWENV_TOGGLE_NOINSERT = 0x2;

// What the commands need of the transport front end above them; the shell installs it (null:
// none, the removals then change only the model).
struct EnvelopeCommandHooks {
    // Discards the engine's buffered audio of the track's bus (null: every bus) so that the
    // change is heard at once.
    LONG (*flushBus)(tKWTRACK* track);
};
void Envelope_InstallCommandHooks(const EnvelopeCommandHooks* hooks);
const EnvelopeCommandHooks* Envelope_GetCommandHooks();

// Tracks: the given one when it is not selected, else every selected track.
LONG Envelope_ToggleTrackEnvelope(tKWPROJECT* project, tKWTRACK* track, LONG id, LONG flags);
BOOL Envelope_SelectionHasEnvelope(tKWPROJECT* project, tKWTRACK* track, LONG id);
HRESULT Envelope_InsertOnSelection(tKWPROJECT* project, tKWTRACK* track, LONG id);
HRESULT Envelope_RemoveFromSelection(tKWPROJECT* project, tKWTRACK* track, LONG id);

// Buses (set: the bus's envelopes).
HRESULT Envelope_ToggleBusEnvelope(tKWPROJECT* project, IKWMixerIn* bus, EnvelopeSet* set, LONG id, LONG remove);
HRESULT Envelope_AddBusEnvelope(tKWPROJECT* project, IKWMixerIn* bus, EnvelopeSet* set, LONG id);

// Effect-parameter envelopes of tracks and buses.
BOOL Envelope_TrackAutomatesPlugIn(tKWTRACK* track, LONG plugIn);
BOOL Envelope_BusAutomatesPlugIn(IKWMixerIn* bus, LONG plugIn);
struct IKWGraphBuilder;
// TRUE when a plug-in of the graph describes its parameters (IMediaParamInfo).
BOOL Envelope_GraphHasParamInfo(IKWGraphBuilder* graph);
// TRUE when the bus runs a chain with such a plug-in.
BOOL Envelope_BusHasAutomatableFx(IKWMixerIn* bus);
// TRUE when a plug-in of an audio track's FX chain offers its parameters for automation.
BOOL Envelope_TrackHasAutomatableFx(const tKWTRACK* track);
// The plug-ins of the owner's chain (a track's FX chain, a bus's graph); 0 for other owners.
LONG Envelope_GetOwnerFxCount(const EnvelopeSet* set);
// After an FX chain edit (see Envelope_RenumberPlugIns); the bus's automation feeds follow.
void Envelope_MoveTrackFxEnvelopes(tKWTRACK* track, LONG from, LONG to, LONG count);
void Envelope_MoveBusFxEnvelopes(IKWMixerIn* bus, LONG from, LONG to, LONG count, tKWPROJECT* project);
void Envelope_RemapTrackFxEnvelopes(const LONG (*pairs)[2], LONG count, tKWTRACK* track);
void Envelope_RemapBusFxEnvelopes(const LONG (*pairs)[2], LONG count, IKWMixerIn* bus, tKWPROJECT* project);
void Envelope_PurgeTrackMarked(tKWTRACK* track);
void Envelope_PurgeBusMarked(IKWMixerIn* bus);
void Envelope_UnmarkTrack(tKWTRACK* track);
void Envelope_UnmarkBus(IKWMixerIn* bus);
void Envelope_RemoveTrackFxEnvelopes(tKWTRACK* track);
void Envelope_RemoveBusFxEnvelopes(IKWMixerIn* bus);
