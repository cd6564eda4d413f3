// One bus of the mixer as it travels between the mixer and a stream (BusStateRecord), and
// the bus state record (version 2) that stores it: levels, pan, switches, names, client
// records, soft synth and FX graph. Client, synth, graph and track data are kept as opaque
// memory streams. The reader bounds every length by what the record and the stream hold.
// UI thread, or a load worker on a project that is not current.
#pragma once

#include "app/render/mixer/projmixer.h"
#include "kernel/engine/bus.h"
#include "platform/com.h"

// Soft-synth choice: four strings, of which the last three (flag bits 2, 4, 8) are stored.
constexpr DWORD KWSYNTHCHOICE_SIZE = 36;
struct tKWSYNTHCHOICE {
    DWORD size;  // 36
    LONG synthKind;
    DWORD flags;
    char* strings[4];  // heap texts or null
    LONG words[2];
};

struct BusStateRecord {
    LONG kind;          // KWBUS_*; 0: nothing to apply
    LONG settingsOnly;  // no soft synth, no FX graph
    LONG index;         // within the kind (sub bus number - 1)
    LONG routing;
    char outputName[KWMIXER_NAME_MAX];
    char busName[KWMIXER_NAME_MAX];
    char busLabel[KWMIXER_NAME_MAX];
    LONG number;
    tKWLIST* clientStreams;  // IStream pointers, one per client record (null entry: empty slot)
    double gains[2];
    double channelGains[3][2];  // front (mask 3), rear (mask 48), centre/LFE (mask 12)
    LONG option;
    LONG mute;
    LONG solo;
    LONG clearFx;  // the record holds no chain: one on the bus is taken away
    LONG fxGraph;  // non-zero with a graph; KWBUS_FXRAW: the data is {32-bit size, bytes}
    IStream* fxGraphStream;
    IStream* synthState;
    IStream* trackData;
    tKWSYNTHCHOICE synthChoice;
    DWORD pan[7];  // float bits; the third is always 1.0
};
constexpr LONG KWBUS_FXRAW = -2;

// Record constants.
constexpr DWORD KWBUSSTATE_VERSION = 2;
constexpr DWORD KWBUSSTATE_EXTENDED = 0x40000000u;
constexpr DWORD KWBUSSTATE_SETTINGSONLY = 0x80000000u;
constexpr DWORD KWBUSSTATE_HEADER = 140;
constexpr HRESULT KWERR_MIXERVERSION = static_cast<HRESULT>(0x8004E01Cu);

HRESULT ProjMixer_InitBusState(BusStateRecord* state);
void ProjMixer_ClearBusState(BusStateRecord* state);
// Clears, and with `freeBlock` frees a record made by ProjMixer_NewBusState.
void ProjMixer_DestroyBusState(BusStateRecord* state, BOOL freeBlock);
BusStateRecord* ProjMixer_NewBusState();
// Frees the four texts of a soft synth description (the task allocator's) and clears it, the
// size word kept.
void FxChain_FreePlugInInfoStrings(tKWSYNTHCHOICE* choice);
BOOL ProjMixer_SameSynthChoice(const tKWSYNTHCHOICE* a, const tKWSYNTHCHOICE* b);
// Replaces *to (cleared first) by a copy of *from with texts of its own.
HRESULT ProjMixer_CopySynthChoice(const tKWSYNTHCHOICE* from, tKWSYNTHCHOICE* to);

HRESULT ProjMixer_PersistBusState(const BusStateRecord* state, IStream* stream, BOOL withTrackData, BOOL settingsOnly);
// Reads into a cleared, initialised record. A version word of 1 reads nothing (kind stays 0).
HRESULT ProjMixer_CreateBusState(IStream* stream, BOOL withTrackData, BusStateRecord* state);

// The track data a sub bus (kind 3, index = number - 1) or FX bus (kind 4) record carries: a
// 32-bit count, then per track its id and its mix block record (output bus, level words and
// sends). A sub bus takes every audio track routed to it or sending to it, an FX bus every
// audio track sending to it. *out is null for other kinds.
HRESULT ProjMixer_CaptureTrackData(tKWPROJECT* project, LONG kind, LONG index, IStream** out);
// Gives every track of the project that the data names (by id) back its output bus, its five
// level words and its FX and bus sends, under the project's write lock. Entries whose track is
// gone are skipped; a damaged entry ends the walk with 0x8004E008 (what came before stays).
HRESULT ProjMixer_ApplyTrackData(tKWPROJECT* project, IStream* data);
// Between a record and the engine bus (the project's engine mixer must be open: a project
// without one keeps its states in the block's saved bus-state stream).
// Fills the record from a bus (found by kind and number when `bus` is null): routing word,
// names, gains, switches, pan; unless settings only, the client records, the soft synth's
// choice and state, and the FX graph, each in its own memory stream.
HRESULT ProjMixer_CaptureBusState(tKWPROJECT* project, BusStateRecord* state, LONG kind, LONG number, LONG routing,
                                  BOOL settingsOnly, IKWMixerIn* bus);
// The master with all three channel pairs' gains and the block's master pair outputs.
HRESULT ProjMixer_CaptureMasterState(tKWPROJECT* project, BusStateRecord* state, DWORD channels,
                                     const LONG* masterOutputs, IKWMixerIn* master);
// Re-creates or updates the engine bus the record names and stores its routing word back into
// the block; the record's streams are used up (the record is left cleared of them). A soft-synth
// bus keeps a synth of the saved choice, else gets one made from it with the saved settings
// (settings the synth refuses leave it as it is); for a synth that is not installed the
// built-in synth stands in, or none, and the bus keeps the saved choice and settings.
HRESULT ProjMixer_ApplyBusState(tKWPROJECT* project, BusStateRecord* state);
// Writes a bus as a bus state record, captured from the engine bus (routing from the block).
// With track data, a sub or FX bus of the current project's block carries its tracks' routing,
// levels and sends as they are now.
HRESULT ProjMixer_PersistEngineBus(_tmixerprops* props, IKWMixerIn* bus, IStream* stream, BOOL withTrackData,
                                   BOOL settingsOnly);
// Writes the bus state records of the block's saved bus-state stream (a block not yet opened
// into the engine); `filter` 3, 4 or 5 keeps the buses of that kind. The count comes first.
HRESULT ProjMixer_PersistSavedStates(_tmixerprops* props, IStream* stream, LONG filter, BOOL settingsOnly);

// Memory-stream helpers shared by the mixer records.
HRESULT ProjMixer_NewMemStream(IStream** out);
// Bytes of a stream from its start (its position is kept).
HRESULT ProjMixer_StreamSize(IStream* stream, ULONGLONG* size);
// Writes a stream's whole content; reads `bytes` into a new memory stream (rewound).
HRESULT ProjMixer_WriteStreamBytes(IStream* to, IStream* from);
HRESULT ProjMixer_ReadStreamBytes(IStream* from, ULONGLONG bytes, IStream** out);
// Bytes left between the stream's position and its end.
HRESULT ProjMixer_BytesLeft(IStream* stream, ULONGLONG* left);
HRESULT ProjMixer_Rewind(IStream* stream);
