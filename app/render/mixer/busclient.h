// The records windows attach to an engine bus (BusClientRecord: the mixing console's strip, key
// 2, and the track view's bus row, key 3), the bus's list of them (held by the bus for the
// program: its client list), and their stored forms: a bus state's client streams are
// re-created as records when it is applied and written from the records when it is captured.
// Owners register the reader of their key; a stream whose owner is not there yet is kept on
// the bus (the client list's data word) as it was read and written back unchanged, so nothing
// is lost. UI thread; the mixing thread only looks records up (ProjMixer_FindBusClient) under
// the project's read lock.
#pragma once

#include "app/render/mixer/busstate.h"
#include "kernel/engine/bus.h"

// Client keys; 0 and 5 are never valid.
constexpr LONG KWBUSCLIENT_CONSOLE = 2;
constexpr LONG KWBUSCLIENT_TRACKVIEW = 3;

// Change codes handed to the records' "changed" operation.
constexpr LONG KWBUSCHANGE_NAME = 0;
constexpr LONG KWBUSCHANGE_CHANNELGAINS = 2;
constexpr LONG KWBUSCHANGE_GAINS = 3;
constexpr LONG KWBUSCHANGE_MUTE = 4;
constexpr LONG KWBUSCHANGE_SOLO = 6;
constexpr LONG KWBUSCHANGE_ROUTING = 8;
constexpr LONG KWBUSCHANGE_PAN = 9;
constexpr LONG KWBUSCHANGE_RECREATED = 10;

struct BusClientRecord;

// The operations of a record, in table order.
struct BusClientOps {
    // Bit 0 of `free`: the record's memory is released too.
    void (*destroy)(BusClientRecord* record, LONG free);
    HRESULT (*setUp)(BusClientRecord* record);
    LONG (*changed)(BusClientRecord* record, LONG code);
    // The base writes the key (4 bytes); owners write their data behind it.
    HRESULT (*persist)(BusClientRecord* record, IStream* stream, LONG flags);
    HRESULT (*owner)(BusClientRecord* record, IStream* stream, LONG_PTR arg);
};

// The fields every kind of record begins with.
struct BusClientRecord {
    const BusClientOps* ops;
    LONG key;
    IKWMixerIn* bus;  // the owner bus, set when attached (not counted: the bus holds the record)
};

// The base table: destroy releases the memory (global heap) with bit 0, persist writes the
// key, the others do nothing. An owner's destroy leaves this table behind.
extern const BusClientOps ProjMixer_BaseClientOps;
HRESULT ProjMixer_PersistClientKey(BusClientRecord* record, IStream* stream);

// The bus's record with the key, or null (null for keys 0 and 5).
BusClientRecord* ProjMixer_FindBusClient(IKWMixerIn* bus, LONG key);
// Replaces the bus's record of the same key (destroying the old one), makes the bus's list
// when it has none, sets the owner bus and appends. E_UNEXPECTED for keys 0 and 5.
HRESULT ProjMixer_AttachBusClient(IKWMixerIn* bus, BusClientRecord* record);
// 0 when removed and destroyed, 1 when there was none, E_UNEXPECTED for keys 0 and 5.
HRESULT ProjMixer_DetachBusClient(IKWMixerIn* bus, LONG key);
// "changed" on every record whose key is not `skipKey`; a skip key of 5 notifies nobody (1).
LONG ProjMixer_NotifyBusClients(IKWMixerIn* bus, LONG skipKey, LONG code);
// Destroys every record and kept stream and the lists (the bus goes away or its records are
// replaced); the bus's client list is cleared.
void ProjMixer_DestroyBusClients(IKWMixerIn* bus);
// The bus's list of records (null when it has none), and the list made when it has none.
tKWLIST* ProjMixer_GetBusClients(IKWMixerIn* bus);
HRESULT ProjMixer_EnsureBusClients(IKWMixerIn* bus);

// What the owner of one key offers the mixer: the reader of its stored record (stream after
// the key, bus, arg, record out: S_OK with a record; S_FALSE when the owner cannot make one now,
// and the stream is kept; a failure when the stored record is damaged, and the stream is
// dropped), and for the track view's key the bus's envelope set held in the record.
struct EnvelopeSet;
struct tKWBUSCLIENTKIND {
    HRESULT (*read)(IStream* stream, IKWMixerIn* bus, LONG_PTR arg, BusClientRecord** out);
    EnvelopeSet* (*envelopes)(BusClientRecord* record);
};
void ProjMixer_InstallBusClientKind(LONG key, const tKWBUSCLIENTKIND* kind);
// The bus's envelopes: those of its track view record, null without one.
EnvelopeSet* ProjMixer_GetBusEnvelopes(IKWMixerIn* bus);

// Re-creates one client record from its stream (rewound first) and attaches it: S_OK when
// attached, S_FALSE when the stream is to be kept as it is, a failure when it is to be dropped.
HRESULT ProjMixer_ReadBusClient(IStream* stream, IKWMixerIn* bus);
// An owner that appears after its streams were kept: the kept stream of `key` is read again and,
// when its reader makes the record, dropped from the kept list (S_OK); S_FALSE when none waits.
HRESULT ProjMixer_ReadKeptBusClient(IKWMixerIn* bus, LONG key);
// An owner that goes away: its record of `key` is written into a kept stream (replacing one kept
// before) and then detached and destroyed, so its stored form outlives it.
HRESULT ProjMixer_KeepAndDetachBusClient(IKWMixerIn* bus, LONG key);
// Turns a bus state's client streams into records on the bus; the streams S_FALSE kept stay
// on the bus. The state's stream list is emptied.
void ProjMixer_ApplyBusClients(BusStateRecord* state, IKWMixerIn* bus);
// The client streams a capture of the bus stores: each record's persisted form in client
// order, then the kept streams whose key no record has. A new list (null when empty).
HRESULT ProjMixer_CaptureBusClients(IKWMixerIn* bus, tKWLIST** streams);
// Frees a stream list of ProjMixer_CaptureBusClients.
void ProjMixer_FreeClientStreams(tKWLIST* streams);


// A soft-synth bus whose synth is not installed runs the built-in synth in its place, or no
// synth when that cannot be made either; the bus keeps the synth choice and state its bus
// state brought, so that a capture writes the user's synth back unchanged for as long as the
// stand-in (null: none) plays. Keep takes both over (the choice is left cleared, *state null)
// and replaces what was kept; Copy gives a copy and a reference when `current` is the kept
// stand-in (S_FALSE when the bus keeps none, or plays another synth since).
HRESULT ProjMixer_KeepBusSynth(IKWMixerIn* bus, IKWSoftSynth* standIn, tKWSYNTHCHOICE* choice, IStream** state);
HRESULT ProjMixer_CopyKeptBusSynth(IKWMixerIn* bus, IKWSoftSynth* current, tKWSYNTHCHOICE* choice,
                                   IStream** state);
