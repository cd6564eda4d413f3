// The track view's bus rows: the record the track view attaches to every bus but the master
// (its client key 3) with the row's height and minimized state, the bus's name as shown and
// the bus's envelopes; its stored form inside the mixer's client streams; the object through
// which the envelope code reaches a bus's pan lane; and the accessors from bus-area rows to
// buses. Not the drawing of the rows (the track list's), nor the mixer's list of records.
// UI thread; the envelopes are edited under the project's write lock, so the mixing thread
// reads them under its read lock.
#pragma once

#include "app/render/mixer/busclient.h"
#include "app/trackview/busrows/panlane.h"
#include "app/trackview/envelopes/envelope.h"
#include "platform/window.h"

struct TrackViewWnd;
struct tKWPROJECT;

// What the bus rows read of a track view, which lies above them: its project (null: the
// current project), its cursor and its window. The track view installs it; until then a view
// counts as one on the current project with its cursor at 0 and no window.
struct BusRowsViewAccess {
    tKWPROJECT* (*project)(const TrackViewWnd* view);
    LONGLONG (*cursor)(const TrackViewWnd* view);
    HWND (*window)(const TrackViewWnd* view);
};
void BusRows_InstallViewAccess(const BusRowsViewAccess* access);
const BusRowsViewAccess* BusRows_GetViewAccess();

// The bus rows read a track view's window and project (null: the current project). The main
// view is the one the shell's track view pane registers.
// The main view, null while the shell shows none.
TrackViewWnd* TrackView_GetMainView();
// The shell's main track view pane registers its view (null: it has gone).
void TrackView_SetMainView(TrackViewWnd* view);

// The pan lane's owner object of a bus (its `bus` member).
using BusPanLaneOwner = PanLaneOwner;
using BusPanLaneOwnerOps = PanLaneOwnerOps;

struct TrackViewBusClient {
    BusClientRecord base;  // operation table, key 3, bus
    LONG minimized;        // bit 0: the row is shown minimized
    LONG rowHeight;        // pixels
    BusPanLaneOwner* panLaneOwner;
    char name[128];  // the bus's display name
    TrackViewWnd* view;
    tKWPROJECT* project;
    void* rowLayout;  // the row's layout record (the track list's; none until it exists)
    EnvelopeSet envelopes;
    BusEnvelopeOwner* ownerInfo;
    tKWLIST* fxAutomation;  // the bus's effect automation feeds (FxAutoFeed records)
};

// The stored record behind the key: {16, version 1, flags (bit 0 minimized), row height}.
constexpr DWORD KWBUSROW_RECORD = 16;
constexpr DWORD KWBUSROW_VERSION = 1;
constexpr LONG KWBUSROW_MINIMIZED = 0x1;

// The five operations of the record (the base table's persist replaced by the record's own).
void TrackView_BusClientDestroy(BusClientRecord* record, LONG free);
HRESULT TrackView_BusClientInit(BusClientRecord* record);
LONG TrackView_BusClientRefresh(BusClientRecord* record, LONG reserved);
HRESULT TrackView_BusClientPersist(BusClientRecord* record, IStream* stream, LONG flags);
HRESULT TrackView_BusClientLoad(BusClientRecord* record, IStream* stream, LONG_PTR arg);

// Bus rows: every bus of the view's project but the first in the bus list (the master; the
// preview bus sorts before it and is never shown).
LONG TrackView_GetBusCount(TrackViewWnd* view);
IKWMixerIn* TrackView_GetBus(TrackViewWnd* view, LONG row);
TrackViewBusClient* TrackView_GetBusViewClient(TrackViewWnd* view, LONG row);
LONG TrackView_BusRowOfBus(IKWMixerIn* bus);
// Gives every bus of the view's project but the preview bus a record; existing ones are
// refreshed. The last set-up's result (E_FAIL without buses).
HRESULT TrackView_EnsureBusClients(TrackViewWnd* view);
// Gives one bus the view's record when it has none (S_FALSE when it has); a record that cannot
// be set up or attached is destroyed and the failure returned.
HRESULT TrackView_EnsureBusClient(TrackViewWnd* view, IKWMixerIn* bus);
// Prepares a record in place (table, bus, view, key 3, no automation list).
TrackViewBusClient* TrackView_InitBusClient(TrackViewBusClient* record, TrackViewWnd* view, IKWMixerIn* bus);
// A new record read from the stream behind its key (set up only without a stream); null when
// the main view does not exist or the stored record is damaged.
TrackViewBusClient* TrackView_CreateBusClientFromStream(IStream* stream, IKWMixerIn* bus, LONG_PTR arg);
// The record's list of effect automation feeds: 1 when it exists, else the result of making
// it; freeing: 1 when there is none, else the result of destroying it.
HRESULT TrackView_BusClientEnsureList(TrackViewBusClient* record);
HRESULT TrackView_BusClientFreeList(TrackViewBusClient* record);

HRESULT Envelope_BusLaneApplyPan(BusPanLaneOwner* owner, const RECT* screen);
EnvelopeSet* Envelope_BusLaneGetSet(BusPanLaneOwner* owner);
BOOL Envelope_BusLaneIsPannable(BusPanLaneOwner* owner);

// The row layout record's owner (the bus area) frees it with the record; until it installs its
// routine the records are freed as plain blocks.
void BusRows_InstallLayoutFree(void (*freeLayout)(void* layout));

// Installs the rows' client record kind and the view hooks into the project's mixer; the
// program's start-up and the tests that need them call it.
void BusRows_Install();
