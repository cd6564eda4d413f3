// A bus's client records and their client streams: the list operations by key, and the moves
// between the records and the streams a bus state carries.
#include "app/render/mixer/busclient.h"

#include <new>

#include "app/project/files/streamio.h"
#include "kernel/engine/midimixer.h"
#include "platform/memory.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Keys index the table directly, so a kind can be installed for keys 1 to 7. Slot 0 stays null,
// which suits KeyOfStream's answer of 0 for a stream without a key.
constexpr LONG kMaxKey = 8;
// The table stores the pointers it is given, not copies, so an installed kind must outlive its use
// here.
const tKWBUSCLIENTKIND* g_kinds[kMaxKey] = {};

// This is no range check: key 9 passes, so such a record can be attached and found, but no kind
// can be installed to read its stream back.
bool ValidKey(LONG key) {
    return key != 0 && key != 5;
}

const tKWBUSCLIENTKIND* KindOf(LONG key) {
    return key > 0 && key < kMaxKey ? g_kinds[key] : nullptr;
}

// Bit 0 of `free` asks for the memory as well. A record using this op must come from GlobalAlloc.
void BaseDestroy(BusClientRecord* r, LONG free) {
    if (r && (free & 1)) GlobalFree(r);
}
HRESULT BaseSetUp(BusClientRecord*) {
    return S_OK;
}
LONG BaseChanged(BusClientRecord*, LONG) {
    return 0;
}
// Writes the key alone, the four bytes that ProjMixer_ReadBusClient skips before it calls the
// kind's reader.
HRESULT BasePersist(BusClientRecord* r, IStream* s, LONG) {
    return ProjMixer_PersistClientKey(r, s);
}
HRESULT BaseOwner(BusClientRecord*, IStream*, LONG_PTR) {
    return E_NOTIMPL;
}

// The list stays the bus's own. Null stands for no bus, a failed call or no list yet, so callers
// test it before they loop.
tKWLIST* ClientsOf(IKWMixerIn* bus) {
    void* list = nullptr;
    if (!bus || FAILED(bus->GetClientList(&list, nullptr))) return nullptr;
    return static_cast<tKWLIST*>(list);
}

// What a bus keeps for the program in its client list's data word, to be written back
// unchanged: the client streams of owners that are not there yet, and the synth choice and
// state of a soft synth that is not installed with the synth that stands in for it (counted).
struct KeptData {
    // Each stream in the list holds one reference, released by FreeData or when its entry is taken
    // out.
    tKWLIST* streams = nullptr;
    // Kept data may exist for the streams alone; the three synth fields count only while this is
    // set.
    bool synthKept = false;
    tKWSYNTHCHOICE synthChoice{KWSYNTHCHOICE_SIZE, 0, 0, {}, {}};
    IStream* synthState = nullptr;
    IKWSoftSynth* standIn = nullptr;
};

KeptData* DataOf(IKWMixerIn* bus) {
    ULONG_PTR data = 0;
    if (!bus || FAILED(bus->GetClientList(nullptr, &data))) return nullptr;
    return reinterpret_cast<KeptData*>(data);
}

tKWLIST* KeptOf(IKWMixerIn* bus) {
    const KeptData* d = DataOf(bus);
    return d ? d->streams : nullptr;
}

// The bus's kept data, made when it has none; null when it cannot be made.
KeptData* EnsureData(IKWMixerIn* bus) {
    if (KeptData* d = DataOf(bus)) return d;
    auto* d = new (std::nothrow) KeptData;
    // SetClientList stores the list and the data word together, so the present list is handed back
    // with the new word.
    if (d && FAILED(bus->SetClientList(ClientsOf(bus), reinterpret_cast<ULONG_PTR>(d)))) {
        delete d;
        d = nullptr;
    }
    return d;
}

void FreeData(KeptData* d) {
    if (!d) return;
    ProjMixer_FreeClientStreams(d->streams);
    FxChain_FreePlugInInfoStrings(&d->synthChoice);
    if (d->synthState) d->synthState->Release();
    if (d->standIn) d->standIn->Release();
    delete d;
}

// The index holds only until the list next changes.
LONG IndexOfKey(IKWMixerIn* bus, LONG key) {
    tKWLIST* clients = ClientsOf(bus);
    for (LONG i = 0; clients && i < clients->nItems; ++i) {
        auto* r = static_cast<BusClientRecord*>(KwList_Word(clients, i));
        if (r && r->key == key) return i;
    }
    return -1;
}

// The key a client stream begins with (0 when it has none); the stream is rewound.
LONG KeyOfStream(IStream* s) {
    KwRecord<4> key;
    LONG k = 0;
    // A stream too short for a key leaves 0, which matches no installed kind.
    if (SUCCEEDED(ProjMixer_Rewind(s)) && SUCCEEDED(key.Read(s))) k = key.S32(0);
    ProjMixer_Rewind(s);
    return k;
}

// Stores the pointer without taking a reference: on success the list has the caller's, on failure
// the caller still owns it. A null `*list` is created first and stays with the caller even when
// the insert fails.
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
KW_INSTALL_SLOTS("mixer's bus client kinds", g_kinds[KWBUSCLIENT_CONSOLE], g_kinds[KWBUSCLIENT_TRACKVIEW]);

BusClientRecord* ProjMixer_FindBusClient(IKWMixerIn* bus, LONG key) {
    if (!ValidKey(key)) return nullptr;
    const LONG i = IndexOfKey(bus, key);
    return i < 0 ? nullptr : static_cast<BusClientRecord*>(KwList_Word(ClientsOf(bus), i));
}

tKWLIST* ProjMixer_GetBusClients(IKWMixerIn* bus) {
    return ClientsOf(bus);
}

HRESULT ProjMixer_EnsureBusClients(IKWMixerIn* bus) {
    if (!bus) return E_POINTER;
    if (ClientsOf(bus)) return S_OK;
    tKWLIST* list = nullptr;
    HRESULT hr = KwList_CreateExZ(&list, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
    // The data word is passed along because kept streams or a kept synth can be there before the
    // first client list is.
    if (SUCCEEDED(hr)) bus->SetClientList(list, reinterpret_cast<ULONG_PTR>(DataOf(bus)));
    return hr;
}

EnvelopeSet* ProjMixer_GetBusEnvelopes(IKWMixerIn* bus) {
    const tKWBUSCLIENTKIND* kind = KindOf(KWBUSCLIENT_TRACKVIEW);
    BusClientRecord* r = ProjMixer_FindBusClient(bus, KWBUSCLIENT_TRACKVIEW);
    return r && kind && kind->envelopes ? kind->envelopes(r) : nullptr;
}

// On success the bus owns the record; on failure the caller still does. The record must not be on
// this bus already, since the detach below destroys the one with its key.
HRESULT ProjMixer_AttachBusClient(IKWMixerIn* bus, BusClientRecord* record) {
    if (!bus || !record) return E_POINTER;
    if (!ValidKey(record->key)) return E_UNEXPECTED;
    ProjMixer_DetachBusClient(bus, record->key);
    HRESULT hr = ProjMixer_EnsureBusClients(bus);
    if (FAILED(hr)) return hr;
    record->bus = bus;
    // The list exists by now, so AppendWord extends the bus's own; from a null pointer it would
    // make one that only this local variable knows.
    tKWLIST* clients = ClientsOf(bus);
    return AppendWord(&clients, record);
}

HRESULT ProjMixer_DetachBusClient(IKWMixerIn* bus, LONG key) {
    if (!ValidKey(key)) return E_UNEXPECTED;
    const LONG i = IndexOfKey(bus, key);
    if (i < 0) return S_FALSE;
    tKWLIST* clients = ClientsOf(bus);
    auto* r = static_cast<BusClientRecord*>(KwList_Word(clients, i));
    // The entry leaves the list before the record is destroyed, so a lookup made from the destroy
    // op cannot find it.
    KwList_DeleteList(clients, i, 1, FALSE);
    r->ops->destroy(r, 1);
    return S_OK;
}

// A skipKey of 0 matches no attached record, since attaching refuses that key, so each one is
// told. Key 5 tells none and returns 1.
LONG ProjMixer_NotifyBusClients(IKWMixerIn* bus, LONG skipKey, LONG code) {
    if (skipKey == 5) return 1;
    tKWLIST* clients = ClientsOf(bus);
    for (LONG i = 0; clients && i < clients->nItems; ++i) {
        auto* r = static_cast<BusClientRecord*>(KwList_Word(clients, i));
        if (r && r->key != skipKey) r->ops->changed(r, code);
    }
    return 0;
}

void ProjMixer_DestroyBusClients(IKWMixerIn* bus) {
    if (!bus) return;
    tKWLIST* list = ClientsOf(bus);
    KeptData* kept = DataOf(bus);
    // Both pointers are taken first, then the bus is cleared, so destroy ops that ask the bus for
    // clients find none.
    bus->SetClientList(nullptr, 0);
    for (LONG i = 0; list && i < list->nItems; ++i)
        if (auto* r = static_cast<BusClientRecord*>(KwList_Word(list, i))) r->ops->destroy(r, 1);
    if (list) KwList_Destroy(list);
    FreeData(kept);
}

// S_OK means the record is attached, S_FALSE that the stream should wait for its owner, and a
// failure that it cannot be used. The caller keeps its stream reference in each case.
HRESULT ProjMixer_ReadBusClient(IStream* s, IKWMixerIn* bus) {
    if (!s || !bus) return E_POINTER;
    const LONG key = KeyOfStream(s);
    const tKWBUSCLIENTKIND* kind = KindOf(key);
    // The console's and the track view's records wait for their owners; others mean nothing.
    if (!kind || !kind->read) return key == KWBUSCLIENT_CONSOLE || key == KWBUSCLIENT_TRACKVIEW ? S_FALSE : E_FAIL;
    HRESULT hr = ProjFile_Skip(s, 4);
    BusClientRecord* r = nullptr;
    if (SUCCEEDED(hr)) hr = kind->read(s, bus, 0, &r);
    if (hr != S_OK || !r) {
        // The reader may have stopped midway; rewinding leaves the stream whole for whoever keeps
        // it.
        ProjMixer_Rewind(s);
        return hr == S_FALSE ? S_FALSE : (FAILED(hr) ? hr : E_FAIL);
    }
    hr = ProjMixer_AttachBusClient(bus, r);
    if (FAILED(hr)) r->ops->destroy(r, 1);
    return hr;
}

namespace {
// The index of the kept stream of a key, or -1.
LONG KeptIndexOfKey(tKWLIST* kept, LONG key) {
    for (LONG k = 0; kept && k < kept->nItems; ++k) {
        auto* s = static_cast<IStream*>(KwList_Word(kept, k));
        if (s && KeyOfStream(s) == key) return k;
    }
    return -1;
}
}  // namespace

HRESULT ProjMixer_ReadKeptBusClient(IKWMixerIn* bus, LONG key) {
    tKWLIST* kept = KeptOf(bus);
    const LONG k = KeptIndexOfKey(kept, key);
    if (k < 0) return S_FALSE;
    auto* s = static_cast<IStream*>(KwList_Word(kept, k));
    const HRESULT hr = ProjMixer_ReadBusClient(s, bus);
    // A damaged record stays kept: it is still the user's data, written back as it came.
    if (hr != S_OK) return FAILED(hr) ? hr : S_FALSE;
    // Deleting the entry does not release the stream, so the list's reference is dropped
    // separately.
    KwList_DeleteList(kept, k, 1, FALSE);
    s->Release();
    return S_OK;
}

HRESULT ProjMixer_KeepAndDetachBusClient(IKWMixerIn* bus, LONG key) {
    BusClientRecord* r = ProjMixer_FindBusClient(bus, key);
    if (!r) return S_FALSE;
    IStream* s = nullptr;
    HRESULT hr = ProjMixer_NewMemStream(&s);
    // The record is written out before the detach below destroys it. The stream must begin with
    // the key, by which it is found again.
    if (SUCCEEDED(hr)) hr = r->ops->persist(r, s, 0);
    if (SUCCEEDED(hr)) hr = ProjMixer_Rewind(s);
    KeptData* d = SUCCEEDED(hr) ? EnsureData(bus) : nullptr;
    if (SUCCEEDED(hr) && !d) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        // At most one stream is kept per key, so the older one makes way for the new.
        const LONG old = KeptIndexOfKey(d->streams, key);
        if (old >= 0) {
            static_cast<IStream*>(KwList_Word(d->streams, old))->Release();
            KwList_DeleteList(d->streams, old, 1, FALSE);
        }
        hr = AppendWord(&d->streams, s);
        // The kept list has the reference now; clearing the pointer stops the release below.
        if (SUCCEEDED(hr)) s = nullptr;
    }
    if (s) s->Release();
    // This runs even when keeping failed, so the record is gone from the bus whatever is returned.
    ProjMixer_DetachBusClient(bus, key);
    return hr;
}

void ProjMixer_ApplyBusClients(BusStateRecord* state, IKWMixerIn* bus) {
    if (!state || !state->clientStreams) return;
    tKWLIST* streams = state->clientStreams;
    // The list is taken out of the state first, so clearing the state later cannot free it a
    // second time.
    state->clientStreams = nullptr;
    for (LONG i = 0; i < streams->nItems; ++i) {
        auto* s = static_cast<IStream*>(KwList_Word(streams, i));
        if (!s) continue;
        // A failed re-creation drops only that record; the others still come back. A kept
        // stream replaces the one kept before for its key.
        KeptData* d = bus && ProjMixer_ReadBusClient(s, bus) == S_FALSE ? EnsureData(bus) : nullptr;
        if (d) {
            // A reference to the field, so that a list made by AppendWord lands in the kept data.
            tKWLIST*& kept = d->streams;
            const LONG key = KeyOfStream(s);
            for (LONG k = 0; kept && k < kept->nItems; ++k) {
                auto* old = static_cast<IStream*>(KwList_Word(kept, k));
                if (!old || KeyOfStream(old) != key) continue;
                KwList_DeleteList(kept, k, 1, FALSE);
                old->Release();
                break;
            }
            // The kept list now owns the reference, so the release below is skipped.
            if (SUCCEEDED(AppendWord(&kept, s))) continue;
        }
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

// Gives live records first, then kept streams. With a record of key K and kept streams of K and L,
// the result is K from the record and L from the kept list. With neither, it is S_OK and a null
// list.
HRESULT ProjMixer_CaptureBusClients(IKWMixerIn* bus, tKWLIST** out) {
    if (!bus || !out) return E_POINTER;
    *out = nullptr;
    tKWLIST* list = nullptr;
    tKWLIST* clients = ClientsOf(bus);
    tKWLIST* kept = KeptOf(bus);
    HRESULT hr = S_OK;
    for (LONG i = 0; clients && i < clients->nItems && SUCCEEDED(hr); ++i) {
        auto* r = static_cast<BusClientRecord*>(KwList_Word(clients, i));
        if (!r) continue;
        IStream* s = nullptr;
        hr = ProjMixer_NewMemStream(&s);
        if (SUCCEEDED(hr)) hr = r->ops->persist(r, s, 0);
        if (SUCCEEDED(hr)) hr = ProjMixer_Rewind(s);
        if (SUCCEEDED(hr)) hr = AppendWord(&list, s);
        if (FAILED(hr) && s) s->Release();
    }
    for (LONG i = 0; kept && i < kept->nItems && SUCCEEDED(hr); ++i) {
        auto* s = static_cast<IStream*>(KwList_Word(kept, i));
        // A kept stream of a key that now has a record is out of date.
        if (s && IndexOfKey(bus, KeyOfStream(s)) >= 0) continue;
        // The kept stream is shared, not copied, so both lists use one read position; KeyOfStream
        // has just rewound it.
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

// Moves the choice and state into the kept data and leaves the caller's empty. On failure nothing
// has moved and the caller still owns both.
HRESULT ProjMixer_KeepBusSynth(IKWMixerIn* bus, IKWSoftSynth* standIn, tKWSYNTHCHOICE* choice, IStream** state) {
    if (!bus || !choice || !state) return E_POINTER;
    KeptData* d = EnsureData(bus);
    if (!d) return E_OUTOFMEMORY;
    FxChain_FreePlugInInfoStrings(&d->synthChoice);
    if (d->synthState) d->synthState->Release();
    // Taken before the old reference is released, since both may be the same synth.
    if (standIn) standIn->AddRef();
    if (d->standIn) d->standIn->Release();
    d->standIn = standIn;
    // A plain copy that takes over the string pointers, so the caller's choice is reset below to
    // keep them from being freed twice.
    d->synthChoice = *choice;
    d->synthState = *state;
    d->synthKept = true;
    *choice = tKWSYNTHCHOICE{};
    choice->size = KWSYNTHCHOICE_SIZE;
    *state = nullptr;
    return S_OK;
}

HRESULT ProjMixer_CopyKeptBusSynth(IKWMixerIn* bus, IKWSoftSynth* current, tKWSYNTHCHOICE* choice,
                                   IStream** state) {
    if (!bus || !choice || !state) return E_POINTER;
    const KeptData* d = DataOf(bus);
    // Once another synth has been attached the pointers differ and the kept choice no longer
    // applies. Null matches null: the bus plays nothing in place of the kept synth.
    if (!d || !d->synthKept || d->standIn != current) return S_FALSE;
    HRESULT hr = ProjMixer_CopySynthChoice(&d->synthChoice, choice);
    if (FAILED(hr)) return hr;
    // `*state` must come in as null or as a reference the caller owns, because it is released
    // here.
    if (*state) (*state)->Release();
    *state = d->synthState;
    if (*state) (*state)->AddRef();
    return S_OK;
}
