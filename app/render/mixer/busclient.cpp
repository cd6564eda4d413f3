// A bus's client records and their client streams: the list operations by key, and the moves
// between the records and the streams a bus state carries.
#include "app/render/mixer/busclient.h"

#include "app/project/files/streamio.h"
#include "platform/memory.h"

namespace {

constexpr LONG kMaxKey = 8;
const tKWBUSCLIENTKIND* g_kinds[kMaxKey] = {};

bool ValidKey(LONG key) {
    return key != 0 && key != 5;
}

const tKWBUSCLIENTKIND* KindOf(LONG key) {
    return key > 0 && key < kMaxKey ? g_kinds[key] : nullptr;
}

void BaseDestroy(BusClientRecord* r, LONG free) {
    if (r && (free & 1)) GlobalFree(r);
}
HRESULT BaseSetUp(BusClientRecord*) {
    return S_OK;
}
LONG BaseChanged(BusClientRecord*, LONG) {
    return 0;
}
HRESULT BasePersist(BusClientRecord* r, IStream* s, LONG) {
    return ProjMixer_PersistClientKey(r, s);
}
HRESULT BaseOwner(BusClientRecord*, IStream*, LONG_PTR) {
    return E_NOTIMPL;
}

LONG IndexOfKey(const BusStateRecord* bus, LONG key) {
    if (!bus || !bus->clients) return -1;
    for (LONG i = 0; i < bus->clients->nItems; ++i) {
        auto* r = static_cast<BusClientRecord*>(KwList_Word(bus->clients, i));
        if (r && r->key == key) return i;
    }
    return -1;
}

// The key a client stream begins with (0 when it has none); the stream is rewound.
LONG KeyOfStream(IStream* s) {
    KwRecord<4> key;
    LONG k = 0;
    if (SUCCEEDED(ProjMixer_Rewind(s)) && SUCCEEDED(key.Read(s))) k = key.S32(0);
    ProjMixer_Rewind(s);
    return k;
}

HRESULT AppendWord(tKWLIST** list, void* word) {
    if (!*list) {
        HRESULT hr = KwList_CreateExZ(list, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
        if (FAILED(hr)) return hr;
    }
    return KwList_InsertList(*list, (*list)->nItems, &word, 1);
}

}  // namespace

const BusClientOps ProjMixer_BaseClientOps = {BaseDestroy, BaseSetUp, BaseChanged, BasePersist, BaseOwner};

HRESULT ProjMixer_PersistClientKey(BusClientRecord* r, IStream* s) {
    if (!r || !s) return E_POINTER;
    KwRecord<4> key;
    key.I32(0, static_cast<DWORD>(r->key));
    return key.Write(s);
}

void ProjMixer_InstallBusClientKind(LONG key, const tKWBUSCLIENTKIND* kind) {
    if (key > 0 && key < kMaxKey) g_kinds[key] = kind;
}

BusClientRecord* ProjMixer_FindBusClient(const BusStateRecord* bus, LONG key) {
    if (!ValidKey(key)) return nullptr;
    const LONG i = IndexOfKey(bus, key);
    return i < 0 ? nullptr : static_cast<BusClientRecord*>(KwList_Word(bus->clients, i));
}

EnvelopeSet* ProjMixer_GetBusEnvelopes(const BusStateRecord* bus) {
    const tKWBUSCLIENTKIND* kind = KindOf(KWBUSCLIENT_TRACKVIEW);
    BusClientRecord* r = ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW);
    return r && kind && kind->envelopes ? kind->envelopes(r) : nullptr;
}

HRESULT ProjMixer_AttachBusClient(BusStateRecord* bus, BusClientRecord* record) {
    if (!bus || !record) return E_POINTER;
    if (!ValidKey(record->key)) return E_UNEXPECTED;
    ProjMixer_DetachBusClient(bus, record->key);
    record->bus = bus;
    return AppendWord(&bus->clients, record);
}

HRESULT ProjMixer_DetachBusClient(BusStateRecord* bus, LONG key) {
    if (!ValidKey(key)) return E_UNEXPECTED;
    const LONG i = IndexOfKey(bus, key);
    if (i < 0) return S_FALSE;
    auto* r = static_cast<BusClientRecord*>(KwList_Word(bus->clients, i));
    KwList_DeleteList(bus->clients, i, 1, FALSE);
    r->ops->destroy(r, 1);
    return S_OK;
}

LONG ProjMixer_NotifyBusClients(BusStateRecord* bus, LONG skipKey, LONG code) {
    if (skipKey == 5) return 1;
    if (!bus || !bus->clients) return 0;
    for (LONG i = 0; i < bus->clients->nItems; ++i) {
        auto* r = static_cast<BusClientRecord*>(KwList_Word(bus->clients, i));
        if (r && r->key != skipKey) r->ops->changed(r, code);
    }
    return 0;
}

void ProjMixer_DestroyBusClients(BusStateRecord* bus) {
    if (!bus || !bus->clients) return;
    tKWLIST* list = bus->clients;
    bus->clients = nullptr;
    for (LONG i = 0; i < list->nItems; ++i)
        if (auto* r = static_cast<BusClientRecord*>(KwList_Word(list, i))) r->ops->destroy(r, 1);
    KwList_Destroy(list);
}

HRESULT ProjMixer_ReadBusClient(IStream* s, BusStateRecord* bus) {
    if (!s || !bus) return E_POINTER;
    const LONG key = KeyOfStream(s);
    const tKWBUSCLIENTKIND* kind = KindOf(key);
    // The console's and the track view's records wait for their owners; others mean nothing.
    if (!kind || !kind->read) return key == KWBUSCLIENT_CONSOLE || key == KWBUSCLIENT_TRACKVIEW ? S_FALSE : E_FAIL;
    HRESULT hr = ProjFile_Skip(s, 4);
    BusClientRecord* r = nullptr;
    if (SUCCEEDED(hr)) hr = kind->read(s, bus, 0, &r);
    if (hr != S_OK || !r) {
        ProjMixer_Rewind(s);
        return hr == S_FALSE ? S_FALSE : (FAILED(hr) ? hr : E_FAIL);
    }
    hr = ProjMixer_AttachBusClient(bus, r);
    if (FAILED(hr)) r->ops->destroy(r, 1);
    return hr;
}

void ProjMixer_ApplyBusClients(BusStateRecord* bus) {
    if (!bus || !bus->clientStreams) return;
    tKWLIST* streams = bus->clientStreams;
    bus->clientStreams = nullptr;
    for (LONG i = 0; i < streams->nItems; ++i) {
        auto* s = static_cast<IStream*>(KwList_Word(streams, i));
        if (!s) continue;
        // A failed re-creation drops only that record; the others still come back.
        if (ProjMixer_ReadBusClient(s, bus) == S_FALSE && SUCCEEDED(AppendWord(&bus->clientStreams, s))) continue;
        s->Release();
    }
    KwList_Destroy(streams);
}

void ProjMixer_FreeClientStreams(tKWLIST* streams) {
    if (!streams) return;
    for (LONG i = 0; i < streams->nItems; ++i)
        if (auto* s = static_cast<IStream*>(KwList_Word(streams, i))) s->Release();
    KwList_Destroy(streams);
}

HRESULT ProjMixer_CaptureBusClients(const BusStateRecord* bus, tKWLIST** out) {
    if (!bus || !out) return E_POINTER;
    *out = nullptr;
    tKWLIST* list = nullptr;
    HRESULT hr = S_OK;
    for (LONG i = 0; bus->clients && i < bus->clients->nItems && SUCCEEDED(hr); ++i) {
        auto* r = static_cast<BusClientRecord*>(KwList_Word(bus->clients, i));
        if (!r) continue;
        IStream* s = nullptr;
        hr = ProjMixer_NewMemStream(&s);
        if (SUCCEEDED(hr)) hr = r->ops->persist(r, s, 0);
        if (SUCCEEDED(hr)) hr = ProjMixer_Rewind(s);
        if (SUCCEEDED(hr)) hr = AppendWord(&list, s);
        if (FAILED(hr) && s) s->Release();
    }
    for (LONG i = 0; bus->clientStreams && i < bus->clientStreams->nItems && SUCCEEDED(hr); ++i) {
        auto* s = static_cast<IStream*>(KwList_Word(bus->clientStreams, i));
        // A kept stream of a key that now has a record is out of date.
        if (s && IndexOfKey(bus, KeyOfStream(s)) >= 0) continue;
        if (s) s->AddRef();
        hr = AppendWord(&list, s);
        if (FAILED(hr) && s) s->Release();
    }
    if (FAILED(hr)) {
        ProjMixer_FreeClientStreams(list);
        return hr;
    }
    *out = list;
    return S_OK;
}

HRESULT ProjMixer_PersistHeldBus(const BusStateRecord* bus, IStream* s, BOOL withTrackData, BOOL settingsOnly) {
    if (!bus || !s) return E_POINTER;
    if (!bus->clients || settingsOnly) return ProjMixer_PersistBusState(bus, s, withTrackData, settingsOnly);
    tKWLIST* streams = nullptr;
    HRESULT hr = ProjMixer_CaptureBusClients(bus, &streams);
    if (FAILED(hr)) return hr;
    // A view of the bus whose client streams are the captured ones; it owns nothing.
    BusStateRecord view = *bus;
    view.clientStreams = streams;
    view.clients = nullptr;
    hr = ProjMixer_PersistBusState(&view, s, withTrackData, settingsOnly);
    ProjMixer_FreeClientStreams(streams);
    return hr;
}
