// The transposing MIDI effect test plug-in: notes move by its shift, which it saves and loads
// as its state (one signed 32-bit word).
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "kernel/plugins/midifx.h"
#include "kernel/plugins/tests/plugins/miditranspose.h"

// A host gets the class factory through DllGetClassObject, has it make a Transpose and passes
// event queues to Process, which rewrites the note events in place. The shift it adds is the one
// Load last read, or 12 for a fresh object. Connect also subscribes a separate Ears object to the
// host's notice sink, and Heard reads back what Ears stored. g_live counts the Transpose objects,
// and DllCanUnloadNow answers from it.
#define MIDITRANSPOSE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<long> g_live{0};

// What the host's notice sink is told: the heads of the records, kept until asked.
class Ears final : public IOMPSHostSink {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IOMPSHostSink) {
            *out = static_cast<IOMPSHostSink*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (!n) delete this;
        return ULONG(n);
    }
    // The argument is the record's address as an integer; 0 is answered with S_FALSE and not
    // stored. The change word is read from bytes 36 to 39, so a record must be at least 40 bytes
    // long. memcpy keeps the reads free of any alignment rule.
    HRESULT STDMETHODCALLTYPE Notify(ULONG_PTR argument) override {
        if (!argument) return S_FALSE;
        MidiTransposeHeard h{};
        const auto* record = reinterpret_cast<const BYTE*>(argument);
        std::memcpy(&h.kind, record, sizeof h.kind);
        std::memcpy(&h.change, record + 36, sizeof h.change);
        std::lock_guard<std::mutex> hold(lock_);
        heard_.push_back(h);
        return S_OK;
    }
    // Copies at most capacity records but returns the full count: with 3 heard and a capacity of
    // 2, two are written and 3 comes back. A capacity of 0 just asks for the count.
    LONG Heard(MidiTransposeHeard* out, LONG capacity) {
        std::lock_guard<std::mutex> hold(lock_);
        for (LONG i = 0; i < capacity && size_t(i) < heard_.size(); ++i) out[i] = heard_[size_t(i)];
        return LONG(heard_.size());
    }

private:
    std::atomic<long> refs_{0};
    std::mutex lock_;
    std::vector<MidiTransposeHeard> heard_;
};

class Transpose final : public IOMPSPlugIn, public IOMPSPlugInFilter, public IPersistStream, public IMidiTransposeHeard {
public:
    Transpose() {
        ++g_live;
        ears_->AddRef();
    }
    ~Transpose() {
        // The subscription is given up before this object's own reference on the sink goes; Ears
        // deletes itself with its last reference.
        Disconnect();
        ears_->Release();
        --g_live;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // Several bases bring an IUnknown of their own, so one has to be chosen. Answering through
        // IOMPSPlugIn each time keeps the object's identity pointer the same.
        if (iid == IID_IUnknown || iid == IID_IOMPSPlugIn)
            *out = static_cast<IOMPSPlugIn*>(this);
        else if (iid == IID_IOMPSPlugInFilter)
            *out = static_cast<IOMPSPlugInFilter*>(this);
        else if (iid == IID_IPersistStream || iid == IID_IPersist)
            *out = static_cast<IPersistStream*>(this);
        else if (iid == IID_IMidiTransposeHeard)
            *out = static_cast<IMidiTransposeHeard*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (!n) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE Connect(IOMPSHost* host, IOMPSServiceA*, DWORD, DWORD, DWORD* mask) override {
        // Played blocks (update flags 1) and input blocks (0x80040).
        *mask = 0x1 | MPEVENT_NOTE;
        // point_ and cookie_ hold one subscription at a time, so a second Connect has to give up
        // the former one first.
        Disconnect();
        // A failed Advise leaves no cookie to give back, so point_ is released and cleared;
        // Disconnect would otherwise call Unadvise for it. Connect still succeeds, and notes are
        // moved without the notices.
        if (host && host->FindConnectionPoint(IID_IOMPSHostSink, &point_) == S_OK && point_->Advise(ears_, &cookie_) != S_OK) {
            point_->Release();
            point_ = nullptr;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Disconnect() override {
        if (point_) {
            point_->Unadvise(cookie_);
            point_->Release();
            point_ = nullptr;
        }
        return S_OK;
    }
    LONG STDMETHODCALLTYPE Heard(MidiTransposeHeard* out, LONG capacity) override { return ears_->Heard(out, capacity); }
    HRESULT STDMETHODCALLTYPE Process(IUnknown* unknown, tKWOMPS_PROCESS_REC*) override {
        IKwOMPSEventQueue* queue = nullptr;
        if (FAILED(unknown->QueryInterface(IID_IOMPSEventQueue, reinterpret_cast<void**>(&queue)))) return E_FAIL;
        KWOMPSITEM item = 0;
        tagMPEVENT r{};
        LONG_PTR pos = 0;
        // Read once, so a Load on another thread can't split one queue between two shifts.
        const long shift = shift_.load();
        for (HRESULT hr = queue->GetFirstEvent(&item, &r, &pos, MPEVENT_NOTE); hr == S_OK && item;
             hr = queue->GetNextEvent(&item, &r, &pos, MPEVENT_NOTE)) {
            // r is a local copy of the event: with a shift of 12, note 60 becomes 72 here and
            // reaches the queue through UpdateEvent.
            r.data1 = static_cast<BYTE>(r.data1 + shift);
            queue->UpdateEvent(item, &r);
        }
        queue->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Broadcast(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        *id = kMidiTransposeClsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Load(IStream* s) override {
        LONG v = 0;
        ULONG got = 0;
        const HRESULT hr = s->Read(&v, sizeof v, &got);
        // A failed or short read returns before shift_ is touched, so the former shift stays in
        // force.
        if (FAILED(hr) || got != sizeof v) return E_FAIL;
        shift_ = v;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Save(IStream* s, BOOL) override {
        const LONG v = static_cast<LONG>(shift_.load());
        return s->Write(&v, sizeof v, nullptr);
    }
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override {
        size->QuadPart = sizeof(LONG);
        return S_OK;
    }

private:
    std::atomic<long> refs_{0};
    std::atomic<long> shift_{12};
    // A separate object with its own count: a reference the host holds on the sink does not keep
    // the plug-in alive, so the destructor can still run and unsubscribe.
    Ears* ears_ = new Ears();
    IConnectionPoint* point_ = nullptr;
    DWORD cookie_ = 0;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is a static object, so the counts are fixed numbers and no Release deletes it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* t = new Transpose();
        // When the interface is found the count goes 0, 1, 2 and back to 1, which is the caller's
        // reference. When it isn't, the count goes 0, 1, 0 and Release deletes the object.
        t->AddRef();
        const HRESULT hr = t->QueryInterface(iid, out);
        t->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

MIDITRANSPOSE_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (clsid == kMidiTransposeClsid) return g_factory.QueryInterface(iid, out);
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

MIDITRANSPOSE_EXPORT HRESULT DllCanUnloadNow() {
    return g_live.load() == 0 ? S_OK : S_FALSE;
}
