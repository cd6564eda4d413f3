// The track's plug-in chain over the kernel's MIDI effect host. The kernel keeps a copy of
// each descriptor and finds a plug-in again by comparing descriptors (the order among them),
// so every call into it names a plug-in by the order it was added with (kernelOrder); the
// kernel's relative order stays the chain's, as both insert before the plug-ins they move up.
#include "app/midi/midiplugchain.h"

#include <algorithm>
#include <new>
#include <thread>

#include "app/base/prefs.h"
#include "app/midi/midihostsvc.h"
#include "app/midi/midistreamio.h"
#include "platform/text.h"

using namespace kwmidi;

// The client the kernel's host reaches the track through. Its references do not keep the
// track host alive: the track host detaches it before it goes. The kernel passes the data
// services' arguments as 32-bit words, which cannot carry this process's pointers: those
// slots answer E_NOTIMPL, and the services are the typed calls of midihostsvc.h. Names,
// properties and the immediate send go through.
class MidiHostSite final : public IOMPSClient {
public:
    // Both pointers are borrowed. MidiPlugInChain_Destroy deletes the site while the chain still
    // exists, so chain_ holds for the site's whole life.
    MidiHostSite(MidiTrackHost* host, MidiPlugInChain* chain) : host_(host), chain_(chain) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Any other interface leaves the out pointer null. The pointer is handed out without
        // AddRef, because the count here is a constant.
        if (iid != IID_IUnknown && iid != IID_IOMPSClient) return E_NOINTERFACE;
        *out = static_cast<IOMPSClient*>(this);
        return S_OK;
    }
    // The constant counts never reach zero, so a Release by the kernel cannot delete the site.
    // Only MidiPlugInChain_Destroy ends its life.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPlugInInfo(LONG index, tKWOMPS_PLUGIN_INFO** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        // The index is a place in the chain vector, not an order within a kind. The caller gets
        // the descriptor's own record, not a copy, so the pointer holds only until that plug-in is
        // removed.
        if (index < 0 || index >= static_cast<LONG>(chain_->chain.size())) return S_FALSE;
        *info = &chain_->chain[static_cast<size_t>(index)]->info;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Attach(IOMPSHost*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Detach(IOMPSHost*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override {
        // A zeroed CAUUID has a count of 0 and a null array, so the caller sees no pages and has
        // nothing to free.
        if (pages) *pages = CAUUID{};
        return S_FALSE;
    }
// Each list extends the one before to the number of words in its name. They stay defined until
// after the class because E3 and E5 still use the four-word one.
#define MIDISITE_ARGS4 DWORD, DWORD, DWORD, DWORD
#define MIDISITE_ARGS6 MIDISITE_ARGS4, DWORD, DWORD
#define MIDISITE_ARGS7 MIDISITE_ARGS6, DWORD
#define MIDISITE_ARGS9 MIDISITE_ARGS7, DWORD, DWORD
// The service lists call this with a method name and an argument count, and the count is pasted
// onto MIDISITE_ARGS. A count of 6 therefore declares an override that takes six DWORDs.
#define MIDISITE_NOTIMPL(name, n) \
    HRESULT STDMETHODCALLTYPE name(MIDISITE_ARGS##n) override { return E_NOTIMPL; }
    KWOMPS_SERVICE_B(MIDISITE_NOTIMPL)
    KWOMPS_SERVICE_D(MIDISITE_NOTIMPL)
#undef MIDISITE_NOTIMPL
    HRESULT STDMETHODCALLTYPE GetHostText(char* buffer, LONG size, DWORD* value) override {
        return MidiTrackHost_GetHostName(host_, buffer, size, value);
    }
    HRESULT STDMETHODCALLTYPE GetTrackName1(char* buffer, LONG size) override {
        return MidiTrackHost_GetTrackLabel(host_, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE GetTrackName2(char* buffer, LONG size) override {
        return MidiTrackHost_GetTrackName(host_, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE SetParameter0(DWORD, DWORD, DWORD, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParameter0(DWORD, DWORD, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetParameter1(DWORD, DWORD, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParameter1(DWORD, DWORD, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetParameter2(DWORD, DWORD, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParameter2(DWORD, DWORD, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetParameter5(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParameter5(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetParameter6(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParameter6(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetParameter7(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetParameter7(void*) override { return E_NOTIMPL; }
    // The tick position comes as its low and high words.
    HRESULT STDMETHODCALLTYPE SetParameterOther(REFGUID key, DWORD lo, DWORD hi, DWORD reserved, DWORD size,
                                                void* data) override {
        return MidiHost_SetProperty(host_, key, Tick(lo, hi), reserved, size, data);
    }
    HRESULT STDMETHODCALLTYPE GetParameterOther(REFGUID key, DWORD lo, DWORD hi, DWORD size, void* data) override {
        // This slot has no reserved word among its arguments, unlike the setter, so 0 is passed in
        // its place.
        return MidiHost_GetProperty(host_, key, Tick(lo, hi), 0, size, data);
    }
    HRESULT STDMETHODCALLTYPE E3(MIDISITE_ARGS4) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetName(DWORD, DWORD, char*, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE E5(MIDISITE_ARGS4) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SendEvent(tagMPEVENT* event, DWORD reserved) override {
        return MidiTrackHost_SendPlugInEvent(host_, event, reserved);
    }

private:
    // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // With lo 2 and hi 1 the tick is 4294967298; with both words 0xFFFFFFFF it is -1.
    static LONGLONG Tick(DWORD lo, DWORD hi) { return static_cast<LONGLONG>((ULONGLONG{hi} << 32) | lo); }
    MidiTrackHost* host_;
    MidiPlugInChain* chain_;
};
#undef MIDISITE_ARGS9
#undef MIDISITE_ARGS7
#undef MIDISITE_ARGS6
#undef MIDISITE_ARGS4

namespace {

// The chain's busy word held by an edit on the UI thread: it waits only for the block pass
// in progress, which never waits for it.
class ChainEdit {
public:
    explicit ChainEdit(MidiPlugInChain* c) : c_(c) {
        // A failed exchange writes the value it found into idle, so idle must go back to 0 before
        // the next try, or the loop would match a held word. The word does not nest: a second
        // ChainEdit on the same thread, opened while the first is alive, would spin for ever.
        for (LONG idle = 0; !c_->busy.compare_exchange_weak(idle, 1, std::memory_order_acquire); idle = 0)
            std::this_thread::yield();
    }
    // The release pairs with the acquire in RunPlugIns, so the next block pass sees everything the
    // edit changed in the kernel.
    ~ChainEdit() { c_->busy.store(0, std::memory_order_release); }
    ChainEdit(const ChainEdit&) = delete;
    ChainEdit& operator=(const ChainEdit&) = delete;

private:
    MidiPlugInChain* c_;
};

// The kernel's copy of a descriptor is found by the descriptor it was given.
tKWOMPS_PLUGIN_INFO KernelInfo(const MidiPlugInDesc* d) {
    // Works on a copy, as the chain's own order must not change. A plug-in added at order 0 and
    // later pushed up by another inserted at 0 shows info.order 1, but still goes to the kernel as
    // 0.
    tKWOMPS_PLUGIN_INFO info = d->info;
    info.order = d->kernelOrder;
    return info;
}

void FreeDesc(MidiPlugInDesc* d) {
    // Null is accepted because LoadChain calls this on each turn, also after the descriptor has
    // passed to the pending list.
    if (!d) return;
    if (d->state) d->state->Release();
    delete d;
}

bool HasPlugIn(const tKWOMPS_PLUGIN_INFO& info) {
    // A plug-in is named either by its class or by its create member; a descriptor with neither
    // names nothing that could be removed.
    return info.clsid != GUID_NULL || info.create;
}

// Whether the descriptor belongs to the chain stream of the kind.
bool InStream(const tKWOMPS_PLUGIN_INFO& info, LONG kind) {
    // The saved flag alone decides for stream 0, whatever the type. The other two streams refuse
    // flagged entries, so no plug-in is written to two streams.
    if (kind == 0) return (info.flags & KWMIDIPI_SAVED) != 0;
    if ((info.flags & KWMIDIPI_SAVED) || info.clsid == GUID_NULL) return false;
    const DWORD want = kind == KWMIDIPI_FX ? 0x101 : 0x12;
    // The masked bits must match exactly, not merely overlap. Type 0x101 is taken for FX and 0x12
    // for view, while 0x111 keeps all its bits under the mask and fits neither.
    return (info.type & 0x113) == want;
}

bool KnownStreamKind(LONG kind) {
    return kind == 0 || kind == KWMIDIPI_FX || kind == KWMIDIPI_VIEW;
}

// The running plug-in's persistence (a reference), or null when it keeps no state.
IPersistStream* PersistOf(MidiPlugInChain* c, const MidiPlugInDesc* d) {
    if (!c->kernel) return nullptr;
    const tKWOMPS_PLUGIN_INFO info = KernelInfo(d);
    IUnknown* object = nullptr;
    // Only S_OK with an object counts as a running plug-in; other success codes are treated as
    // having none.
    if (c->kernel->GetPlugInObject(&info, &object) != S_OK || !object) return nullptr;
    IPersistStream* persist = nullptr;
    // The result needs no test: persist stays null when the interface is missing, and that null is
    // the answer. The object's reference can go at once, since persist holds its own.
    object->QueryInterface(IID_IPersistStream, reinterpret_cast<void**>(&persist));
    object->Release();
    return persist;
}

// The plug-in's state in a new memory stream, rewound; null when it keeps none.
IStream* SaveState(MidiPlugInChain* c, const MidiPlugInDesc* d) {
    IPersistStream* persist = PersistOf(c, d);
    if (!persist) return nullptr;
    IStream* s = nullptr;
    // TRUE ties the memory block to the stream, so the last Release frees both.
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (SUCCEEDED(hr)) hr = persist->Save(s, TRUE);
    persist->Release();
    // Save leaves the position at the end of the data. Without the rewind, the CopyTo in
    // WriteRecord would find nothing to copy. When the stream could not be made, the first test
    // ends the condition before SeekTo gets a null stream.
    if (FAILED(hr) || FAILED(SeekTo(s, 0))) {
        if (s) s->Release();
        return nullptr;
    }
    return s;
}

HRESULT LoadState(MidiPlugInChain* c, const MidiPlugInDesc* d, IStream* state) {
    // The rewind is needed each time: a state filled by LoadChain stands at its end, and one
    // restored before stands wherever that Load stopped.
    if (!state || FAILED(SeekTo(state, 0))) return S_FALSE;
    IPersistStream* persist = PersistOf(c, d);
    // S_FALSE means there was no state or nothing to take it. Only a failure of the plug-in's own
    // Load comes back as an error.
    if (!persist) return S_FALSE;
    const HRESULT hr = persist->Load(state);
    persist->Release();
    return hr;
}

ULONGLONG StreamSize(IStream* s) {
    // Measured from the start and then put back, so the caller's copy begins where the stream
    // stood before. A stream that cannot seek reports 0 and is then written as a record without
    // state.
    const LONGLONG at = Tell(s);
    if (at < 0 || FAILED(SeekTo(s, 0))) return 0;
    const ULONGLONG size = Remaining(s);
    SeekTo(s, at);
    return size;
}

// One record with the state bytes behind it.
HRESULT WriteRecord(IStream* s, const MidiPlugInDesc* d, IStream* state, ULONGLONG stateBytes) {
    // Zeroed first so that the bytes no field covers, such as 1084 to 1087, are written as zeros
    // and not as stack contents. LoadChain reads the same offsets, so both must change together.
    BYTE r[KWMIDICHAIN_RECORD_BYTES] = {};
    const tKWOMPS_PLUGIN_INFO& i = d->info;
    Put32(r, KWMIDICHAIN_RECORD_BYTES);
    std::memcpy(r + 4, &i.clsid, 16);
    Put32(r + 20, i.type);
    Put32(r + 24, i.reserved1);
    EncodeName(i.name, r + 28, 520);
    EncodeName(i.path, r + 548, 520);
    // Flags go out as 0 or all ones, and the loader takes any nonzero value as set. The kind has
    // no field here; LoadChain gives it from the stream's kind.
    Put32(r + 1068, (i.flags & KWMIDIPI_SAVED) ? 0xFFFFFFFFu : 0);
    Put32(r + 1072, (i.flags & KWMIDIPI_FLAG2) ? 0xFFFFFFFFu : 0);
    Put32(r + 1076, (i.flags & KWMIDIPI_FLAG10) ? 0xFFFFFFFFu : 0);
    Put32(r + 1080, static_cast<uint32_t>(i.order));
    Put64(r + 1088, stateBytes);
    HRESULT hr = WriteAll(s, r, sizeof r, nullptr);
    if (SUCCEEDED(hr) && state && stateBytes) {
        ULARGE_INTEGER n{};
        n.QuadPart = stateBytes;
        ULARGE_INTEGER read{}, written{};
        hr = state->CopyTo(s, n, &read, &written);
        // CopyTo can succeed and still copy too little. The record already promises stateBytes, so
        // a short copy would make a reader take the next record from the wrong place.
        if (SUCCEEDED(hr) && written.QuadPart != stateBytes) hr = static_cast<HRESULT>(0x8004E009u);
    }
    return hr;
}

void DropPending(MidiPlugInChain* c, size_t from) {
    for (size_t k = from; k < c->pending.size(); ++k) FreeDesc(c->pending[k]);
    // The min keeps resize from growing the list with null entries when `from` lies past the end.
    c->pending.resize(std::min(from, c->pending.size()));
}

// The plug-ins every new track gets, named by class in the preferences: the first view
// plug-in as it is, the others marked 0x10. Empty, unparsable and unregistered ones are
// left out.
void AddDefaultPlugIns(MidiTrackHost* h) {
    const AppPrefs* prefs = Prefs_Get();
    if (!prefs) return;
    const struct {
        const char* text;
        LONG kind;
        DWORD flags;
    } defaults[] = {{prefs->optView1, KWMIDIPI_VIEW, 0},
                    {prefs->optView2, KWMIDIPI_VIEW, KWMIDIPI_FLAG10},
                    {prefs->optView3, KWMIDIPI_VIEW, KWMIDIPI_FLAG10},
                    {prefs->optFX1, KWMIDIPI_FX, KWMIDIPI_FLAG10},
                    {prefs->optFX2, KWMIDIPI_FX, KWMIDIPI_FLAG10},
                    {prefs->optFX3, KWMIDIPI_FX, KWMIDIPI_FLAG10}};
    for (const auto& d : defaults) {
        // One byte longer than the preference field and zeroed, so a field filled to its last byte
        // still ends in a terminator. Every field is copied with the size of optView1, so none of
        // them may be shorter.
        char text[sizeof prefs->optView1 + 1] = {};
        std::memcpy(text, d.text, sizeof prefs->optView1);
        WCHAR wide[sizeof text] = {};
        CLSID clsid{};
        if (!MultiByteToWideChar(CP_ACP, 0, text, -1, wide, static_cast<int>(sizeof text)) ||
            FAILED(CLSIDFromString(wide, &clsid)) || clsid == GUID_NULL)
            continue;
        // The lookup gets a descriptor of its own, so whatever it writes stays out of the one that
        // is added.
        tKWOMPS_PLUGIN_INFO probe{};
        probe.clsid = clsid;
        if (h->plugins->kernel->LookUpPlugIn(&probe) != S_OK) continue;
        tKWOMPS_PLUGIN_INFO info{};
        info.clsid = clsid;
        info.kind = d.kind;
        info.flags = d.flags;
        // A negative order makes AddPlugIn append after the last of the kind, so the table's order
        // becomes the order within each kind. A plug-in that fails to add does not stop the ones
        // after it.
        info.order = -1;
        MidiTrackHost_AddPlugIn(h, &info);
    }
}

}  // namespace

HRESULT MidiPlugInChain_Create(MidiTrackHost* h) {
    if (!h) return E_POINTER;
    auto* c = new (std::nothrow) MidiPlugInChain();
    if (!c) return E_OUTOFMEMORY;
    c->site = new (std::nothrow) MidiHostSite(h, c);
    // Set before anything that can fail, since AddPlugIn reaches the chain through the host. On
    // failure the chain therefore stays with the host, without a kernel, until
    // MidiPlugInChain_Destroy frees it.
    h->plugins = c;
    if (!c->site) return E_OUTOFMEMORY;
    HRESULT hr = KwOMPS_CreateOMPSHost(&c->kernel);
    if (SUCCEEDED(hr)) hr = c->kernel->SetClient(c->site, 0x45);
    if (SUCCEEDED(hr)) hr = c->kernel->CreateEventQueue(&c->queue, 1);
    if (FAILED(hr)) {
        if (c->queue) c->queue->Release();
        c->queue = nullptr;
        if (c->kernel) {
            // The client is detached before the release, because the site's reference count would
            // not keep it alive for a kernel that others still hold.
            c->kernel->SetClient(nullptr, 0);
            c->kernel->Release();
        }
        c->kernel = nullptr;
        return hr;
    }
    // Must come last: it uses the kernel without a null test.
    AddDefaultPlugIns(h);
    return hr;
}

void MidiPlugInChain_CloseKernel(MidiTrackHost* h) {
    MidiPlugInChain* c = h ? h->plugins : nullptr;
    if (!c) return;
    // Waits out a block pass in progress. Passes that come later find a null kernel and answer
    // S_FALSE.
    ChainEdit edit(c);
    if (c->kernel) {
        c->kernel->SetClient(nullptr, 0);
        c->kernel->Release();
    }
    if (c->queue) c->queue->Release();
    // Nulling both makes a second call harmless, which Destroy relies on after an earlier close.
    // The descriptors stay, but their running objects can no longer be asked for state, so states
    // must be captured before this.
    c->kernel = nullptr;
    c->queue = nullptr;
}

void MidiPlugInChain_Destroy(MidiTrackHost* h) {
    MidiPlugInChain* c = h ? h->plugins : nullptr;
    if (!c) return;
    // The kernel goes first, while the site and the descriptors it may refer to still exist. The
    // edit inside has ended when this returns, so the busy word is not touched after the chain is
    // deleted.
    MidiPlugInChain_CloseKernel(h);
    for (MidiPlugInDesc* d : c->chain) FreeDesc(d);
    DropPending(c, 0);
    delete c->site;
    delete c;
    h->plugins = nullptr;
}

HRESULT MidiPlugIn_SameDesc(const tKWOMPS_PLUGIN_INFO* a, const tKWOMPS_PLUGIN_INFO* b) {
    if (!a || !b) return S_FALSE;
    // Order, kind and flags do not count, so two instances of one plug-in compare equal. The
    // bounded compares stop at the array's end even when a name fills it.
    const bool same = a->clsid == b->clsid && a->type == b->type &&
                      std::strncmp(a->name, b->name, sizeof a->name) == 0 &&
                      std::strncmp(a->path, b->path, sizeof a->path) == 0;
    return same ? S_OK : S_FALSE;
}

LONG MidiTrackHost_GetPlugInCount(const MidiTrackHost* h) {
    return h && h->plugins ? static_cast<LONG>(h->plugins->chain.size()) : 0;
}

HRESULT MidiTrackHost_AddPlugIn(MidiTrackHost* h, const tKWOMPS_PLUGIN_INFO* desc) {
    if (!h || !desc) return E_POINTER;
    MidiPlugInChain* c = h->plugins;
    // S_FALSE passes a FAILED test, so a caller that must know whether the plug-in was added has
    // to compare with S_OK.
    if (!c || !c->kernel) return S_FALSE;
    const LONG kind = desc->kind;
    LONG order = desc->order;
    // Orders count within a kind. With orders 0 and 1 taken in this kind the new plug-in gets 2,
    // and the first of its kind gets 0.
    if (order < 0) {
        order = 0;
        for (const MidiPlugInDesc* d : c->chain)
            if (d->info.kind == kind) order = std::max(order, d->info.order + 1);
    }
    auto* copy = new (std::nothrow) MidiPlugInDesc();
    if (!copy) return E_OUTOFMEMORY;
    copy->info = *desc;
    copy->info.order = order;
    // The two orders start equal. From here on inserts and removals move info.order, while
    // kernelOrder keeps the value the kernel was given.
    copy->kernelOrder = order;
    // An order past the end is clamped: order 5 in a chain of two goes in at position 2.
    const size_t at = std::min(static_cast<size_t>(order), c->chain.size());
    try {
        // Room is made before the kernel is asked, so the insert at the end cannot throw.
        // Otherwise the kernel could hold a plug-in that the chain does not list.
        c->chain.reserve(c->chain.size() + 1);
    } catch (...) {
        delete copy;
        return E_OUTOFMEMORY;
    }
    HRESULT hr;
    {
        // Held for the kernel call alone. A block pass that arrives meanwhile gives up with
        // S_FALSE instead of waiting.
        ChainEdit edit(c);
        hr = c->kernel->AddPlugIn(&copy->info);
    }
    if (FAILED(hr)) {
        delete copy;
        return hr;
    }
    // A refused plug-in moves nothing: only an added one pushes the later ones up.
    for (MidiPlugInDesc* d : c->chain)
        if (d->info.kind == kind && d->info.order >= order) ++d->info.order;
    // With orders 0, 1, 2 and a new plug-in at 1, the loop above has made the old ones 0, 2, 3,
    // which leaves 1 free for it.
    c->chain.insert(c->chain.begin() + static_cast<std::ptrdiff_t>(at), copy);
    return S_OK;
}

HRESULT MidiTrackHost_GetPlugIn(MidiTrackHost* h, LONG index, MidiPlugInDesc** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!h || !h->plugins || index < 0 || index >= static_cast<LONG>(h->plugins->chain.size())) return S_FALSE;
    *out = h->plugins->chain[static_cast<size_t>(index)];
    return S_OK;
}

HRESULT MidiTrackHost_RemovePlugIn(MidiTrackHost* h, LONG index) {
    if (!h || !h->plugins) return E_POINTER;
    MidiPlugInChain* c = h->plugins;
    if (index < 0 || index >= static_cast<LONG>(c->chain.size())) return S_FALSE;
    MidiPlugInDesc* d = c->chain[static_cast<size_t>(index)];
    if (!HasPlugIn(d->info)) return E_UNEXPECTED;
    // An edit bracket its plug-in left open ends with it: the step keeps what was done.
    MidiHost_CloseEdit(h);
    tKWOMPS_PLUGIN_INFO info = KernelInfo(d);
    HRESULT hr = S_OK;
    // Without a kernel, as after CloseKernel, the entry is still taken out of the chain.
    if (c->kernel) {
        ChainEdit edit(c);
        hr = c->kernel->RemovePlugIn(&info);
    }
    // The entry goes even when the kernel reports a failure; the error is returned only after the
    // chain is consistent again.
    c->chain.erase(c->chain.begin() + index);
    // Closes the gap within the kind: removing order 1 from 0, 1, 2 leaves 0, 1. The descriptor is
    // still read here, so it is freed only after the loop.
    for (MidiPlugInDesc* o : c->chain)
        if (o->info.kind == d->info.kind && o->info.order > d->info.order) --o->info.order;
    FreeDesc(d);
    // Other success codes from the kernel become S_OK, so S_FALSE from this method means only that
    // the index was out of range.
    return FAILED(hr) ? hr : S_OK;
}

LONG MidiTrackHost_FindPlugIn(MidiTrackHost* h, const tKWOMPS_PLUGIN_INFO* desc) {
    if (!h || !h->plugins || !desc) return -1;
    const auto& chain = h->plugins->chain;
    // The first match wins, so with two instances of one plug-in the later one cannot be found
    // this way.
    for (size_t k = 0; k < chain.size(); ++k)
        if (MidiPlugIn_SameDesc(&chain[k]->info, desc) == S_OK) return static_cast<LONG>(k);
    return -1;
}

HRESULT MidiTrackHost_CapturePlugInStates(MidiTrackHost* h) {
    if (!h || !h->plugins || !h->plugins->kernel) return S_FALSE;
    for (MidiPlugInDesc* d : h->plugins->chain) {
        IStream* s = SaveState(h->plugins, d);
        if (d->state) d->state->Release();
        // Null is stored too: a plug-in that gives no state now loses its earlier one, so a later
        // restore cannot bring back something stale.
        d->state = s;
    }
    return S_OK;
}

HRESULT MidiTrackHost_RestorePlugInStates(MidiTrackHost* h) {
    if (!h || !h->plugins || !h->plugins->kernel) return S_FALSE;
    // A plug-in that refuses its state does not stop the others or change the result. The states
    // are kept, so they can be restored again.
    for (MidiPlugInDesc* d : h->plugins->chain)
        if (d->state) LoadState(h->plugins, d, d->state);
    return S_OK;
}

HRESULT MidiTrackHost_SaveChain(MidiTrackHost* h, IStream* s, LONG kind) {
    if (!h || !s) return E_POINTER;
    // Checked before the first write, so an unknown kind leaves the stream untouched.
    if (!KnownStreamKind(kind)) return E_UNEXPECTED;
    HRESULT hr = Write32(s, 0, nullptr);
    // Taken after the version word, so this is where the byte count and the record count are
    // filled in at the end. Until then both hold 0.
    const LONGLONG at = Tell(s);
    if (SUCCEEDED(hr) && at < 0) hr = STG_E_SEEKERROR;
    if (SUCCEEDED(hr)) hr = Write32(s, 0, nullptr);
    if (SUCCEEDED(hr)) hr = Write32(s, 0, nullptr);
    // The byte count covers the record count's own 4 bytes. One record with 100 bytes of state
    // gives 4 + KWMIDICHAIN_RECORD_BYTES + 100.
    ULONGLONG bytes = 4;
    uint32_t records = 0;
    if (h->plugins) {
        for (const MidiPlugInDesc* d : h->plugins->chain) {
            if (FAILED(hr)) break;
            if (!InStream(d->info, kind)) continue;
            // The plug-in's state goes with it, so a loaded chain plays as it was saved.
            IStream* state = SaveState(h->plugins, d);
            const ULONGLONG stateBytes = state ? StreamSize(state) : 0;
            hr = WriteRecord(s, d, state, stateBytes);
            if (state) state->Release();
            bytes += KWMIDICHAIN_RECORD_BYTES + stateBytes;
            ++records;
        }
    }
    if (FAILED(hr)) return hr;
    // The total is gathered in 64 bits and tested here, because the field in the stream has only
    // 32 and would wrap.
    if (bytes > 0xFFFFFFFFull) return STG_E_MEDIUMFULL;
    const LONGLONG end = Tell(s);
    if (end < 0) return STG_E_SEEKERROR;
    hr = SeekTo(s, at);
    if (SUCCEEDED(hr)) hr = Write32(s, static_cast<uint32_t>(bytes), nullptr);
    if (SUCCEEDED(hr)) hr = Write32(s, records, nullptr);
    // Back to the end, so that whatever the caller writes next follows the records instead of
    // overwriting them.
    if (SUCCEEDED(hr)) hr = SeekTo(s, end);
    return hr;
}

HRESULT MidiTrackHost_LoadChain(MidiTrackHost* h, IStream* s, LONG kind) {
    if (!h || !s) return E_POINTER;
    if (!h->plugins) return E_OUTOFMEMORY;
    if (!KnownStreamKind(kind)) return E_UNEXPECTED;
    MidiPlugInChain* c = h->plugins;
    const LONGLONG start = Tell(s);
    if (start < 0) return STG_E_SEEKERROR;
    // Loads add to what is already pending, one stream after another. A failed load drops only the
    // entries from this index on.
    const size_t had = c->pending.size();
    uint32_t version = 0, bytes = 0, records = 0;
    HRESULT hr = Read32(s, &version, nullptr);
    if (SUCCEEDED(hr) && version != 0) hr = KWERR_MIDICHAINVERSION;
    if (SUCCEEDED(hr)) hr = Read32(s, &bytes, nullptr);
    if (SUCCEEDED(hr)) hr = Read32(s, &records, nullptr);
    // The counts are the stream's word: they must fit each other and what the stream holds
    // before anything is made for them.
    ULONGLONG left = bytes >= 4 ? bytes - 4ull : 0;
    // The count is widened before multiplying, as a large one would wrap in 32 bits and pass the
    // test. A byte count below 4 cannot even cover the record count.
    if (SUCCEEDED(hr) && (bytes < 4 || left > Remaining(s) ||
                          static_cast<ULONGLONG>(records) * KWMIDICHAIN_RECORD_BYTES > left))
        hr = KWERR_READFAILED;
    for (uint32_t k = 0; SUCCEEDED(hr) && left && k < records; ++k) {
        BYTE r[KWMIDICHAIN_RECORD_BYTES];
        hr = ReadAll(s, r, sizeof r, nullptr);
        if (FAILED(hr)) break;
        left -= sizeof r;
        const ULONGLONG stateBytes = Get64(r + 1088);
        // The leading size word must be exactly the record size, and the state may not claim more
        // than is left of the stream's byte count.
        if (Get32(r) != KWMIDICHAIN_RECORD_BYTES || stateBytes > left) {
            hr = KWERR_READFAILED;
            break;
        }
        auto* d = new (std::nothrow) MidiPlugInDesc();
        if (!d) {
            hr = E_OUTOFMEMORY;
            break;
        }
        std::memcpy(&d->info.clsid, r + 4, 16);
        d->info.type = Get32(r + 20);
        d->info.reserved1 = Get32(r + 24);
        DecodeName(r + 28, 520, d->info.name, sizeof d->info.name);
        DecodeName(r + 548, 520, d->info.path, sizeof d->info.path);
        if (Get32(r + 1068)) d->info.flags |= KWMIDIPI_SAVED;
        if (Get32(r + 1072)) d->info.flags |= KWMIDIPI_FLAG2;
        if (Get32(r + 1076)) d->info.flags |= KWMIDIPI_FLAG10;
        d->info.order = static_cast<LONG>(Get32(r + 1080));
        // FX and view streams say which plug-ins they hold.
        if (kind != 0) d->info.kind = kind;
        if (stateBytes) {
            hr = CreateStreamOnHGlobal(nullptr, TRUE, &d->state);
            if (SUCCEEDED(hr)) {
                ULARGE_INTEGER n{};
                n.QuadPart = stateBytes;
                ULARGE_INTEGER read{}, written{};
                hr = s->CopyTo(d->state, n, &read, &written);
                // A source that ends early still lets CopyTo succeed, so the length is compared as
                // well.
                if (SUCCEEDED(hr) && written.QuadPart != stateBytes) hr = KWERR_READFAILED;
            }
            left -= stateBytes;
        }
        if (SUCCEEDED(hr)) {
            try {
                c->pending.push_back(d);
                // The pending list owns the descriptor now, and the null turns the FreeDesc below
                // into a no-op. If push_back throws, d is still set and is freed there.
                d = nullptr;
            } catch (...) {
                hr = E_OUTOFMEMORY;
            }
        }
        FreeDesc(d);
    }
    if (FAILED(hr)) {
        // A chain that cannot be read whole adds nothing.
        DropPending(c, had);
        // Puts the stream back where the chain began, so the caller finds it as it was before the
        // call.
        SeekTo(s, start);
    }
    return hr;
}

HRESULT MidiTrackHost_ApplyLoadedChain(MidiTrackHost* h) {
    if (!h || !h->plugins) return E_POINTER;
    MidiPlugInChain* c = h->plugins;
    HRESULT last = S_OK;
    for (MidiPlugInDesc* d : c->pending) {
        bool present = false;
        // Compared with the chain as it stands at each step, so plug-ins added earlier in this
        // loop count as present too. A plug-in already there keeps its current state; the loaded
        // one is dropped.
        for (const MidiPlugInDesc* o : c->chain) present = present || KwOMPS_IsSamePlugInInfo(&o->info, &d->info);
        if (present || !c->kernel) continue;
        // Only plug-ins registered as MIDI plug-ins are made: a project names a class, and
        // that alone must not be enough to load and run its library.
        last = c->kernel->LookUpPlugIn(&d->info);
        if (last != S_OK) continue;
        if (FAILED(MidiTrackHost_AddPlugIn(h, &d->info))) continue;
        const LONG at = MidiTrackHost_FindPlugIn(h, &d->info);
        // The state can only go in after the add, since LoadState asks the kernel for the running
        // object.
        if (at >= 0 && d->state) LoadState(c, c->chain[static_cast<size_t>(at)], d->state);
    }
    // Entries that were skipped or refused are dropped as well, so nothing is left for a second
    // call.
    DropPending(c, 0);
    // This is the result of the last lookup, or S_OK when none was made.
    return last;
}

IKwOMPSEventQueue* MidiTrackHost_GetPlugInQueue(MidiTrackHost* h) {
    // A borrowed pointer without a reference of its own; it is null after
    // MidiPlugInChain_CloseKernel.
    return h && h->plugins ? h->plugins->queue : nullptr;
}

HRESULT MidiTrackHost_RunPlugIns(MidiTrackHost* h, tKWOMPS_PROCESS_REC* record, IKwOMPSEventQueue* queue) {
    if (!h || !record) return E_POINTER;
    MidiPlugInChain* c = h->plugins;
    if (!c) return S_FALSE;
    LONG idle = 0;
    // One try and no wait, so an edit on the UI thread never holds up the block. The strong form
    // matters here: the weak one may fail without cause, and there is no loop to try again.
    if (!c->busy.compare_exchange_strong(idle, 1, std::memory_order_acquire)) return S_FALSE;
    HRESULT hr = S_FALSE;
    // A caller without a queue of its own gets the chain's. The record must name the same queue
    // that is processed, so it is set just before the call.
    if (!queue) queue = c->queue;
    if (c->kernel && queue) {
        record->queue = queue;
        hr = c->kernel->ProcessQueue(queue, record);
    }
    // There is no return between taking the word and this store; leaving early would lock out
    // every later pass and hang the next edit.
    c->busy.store(0, std::memory_order_release);
    return hr;
}

HRESULT MidiTrackHost_GetPropertyPages(MidiTrackHost* h, IOMPSHost* kernel, IPropertyPageSite* site, LONG kind,
                                       tKWOMPS_PAGE** pages, LONG* count) {
    if (!h || !kernel) return E_POINTER;
    if (!h->plugins) return kernel->GetPropertyPages(pages, count, site, kind);
    // Keeps block passes out while the kernel builds the pages. Nothing called from inside may
    // open another ChainEdit on this thread, or it would wait for itself.
    ChainEdit edit(h->plugins);
    return kernel->GetPropertyPages(pages, count, site, kind);
}

HRESULT MidiTrackHost_FreePropertyPages(MidiTrackHost* h, IOMPSHost* kernel, LONG kind, tKWOMPS_PAGE* pages,
                                        LONG count) {
    if (!h || !kernel) return E_POINTER;
    if (!h->plugins) return kernel->FreePropertyPages(kind, pages, count);
    // The pages are freed under the same exclusion as they were made; without a chain there is no
    // busy word, so the kernel is called directly.
    ChainEdit edit(h->plugins);
    return kernel->FreePropertyPages(kind, pages, count);
}
