// The audio driver manager: creates the built-in wave classes its owner asks for, loads the
// driver plug-ins of "Audio Hardware Drivers" beside the kernel, and enumerates classes and
// ports for the engine. Built and filled on the thread that starts the engine; only read
// afterwards.
#include <new>
#include <vector>

#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/engine/drivers/driverscan.h"
#include "kernel/foundation/comobject.h"

namespace {

// One loaded plug-in: the reference the folder scan handed over and the library that holds the
// class's code. It is a second reference besides the one in classes_, so the destructor can empty
// the class list first and still hold the class until its library goes.
struct PlugInRecord {
    IKWAudioDriverClass* driverClass;
    HMODULE library;
};

// The manager's port enumerators: one enumerator of every class, walked one after another.
template <class Enum, class Item>
class KwChainEnum final : public KwComObject<Enum> {
public:
    // Takes over the references in parts without an AddRef of its own; the destructor gives them
    // back.
    KwChainEnum(const IID& iid, std::vector<Enum*> parts) : iid_(iid), parts_(std::move(parts)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return this->Answer(iid, out, iid_);
    }
    // Hands the request to the current part and moves on for good when that part answers anything
    // but S_OK. Traced with count 1 over parts of two ports and one port: three calls answer S_OK,
    // the third after the first part's S_FALSE, and the fourth runs out of parts and returns
    // S_FALSE.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item** items, ULONG* fetched) override {
        // Also the answer when there are no parts, or all of them were passed before.
        HRESULT hr = S_FALSE;
        if (fetched) *fetched = 0;
        while (at_ < parts_.size()) {
            hr = parts_[at_]->Next(count, items, fetched);
            if (hr == S_OK) return hr;
            ++at_;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override { return SkipByNext<Item>(this, count); }
    HRESULT STDMETHODCALLTYPE Reset() override {
        // All parts go back, not just the current one, because those already passed stand at their
        // end.
        for (Enum* e : parts_) e->Reset();
        at_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

    // Skips by fetching single items and releasing each. The answer is that of the last fetch, so
    // a skip of 3 with two items left uses up both and returns S_FALSE, and a skip of 0 returns
    // S_FALSE as well. KwClassEnum borrows it too, hence static and free of the chain's own
    // members.
    template <class I, class E>
    static HRESULT SkipByNext(E* e, ULONG count) {
        HRESULT hr = S_FALSE;
        for (ULONG i = 0; i < count; ++i) {
            // Cleared for each round, so a fetch that yields nothing leaves nothing to release.
            I* item = nullptr;
            hr = e->Next(1, &item, nullptr);
            if (item) item->Release();
        }
        return hr;
    }

private:
    ~KwChainEnum() override {
        for (Enum* e : parts_) e->Release();
    }
    const IID& iid_;
    std::vector<Enum*> parts_;
    size_t at_ = 0;
};

class KwAudioDriverManager;

// Reads the manager's class list in place; its end is the count at creation.
class KwClassEnum final : public KwComObject<IEnumKWAudioDriverClass> {
public:
    // Keeps a plain pointer to the manager's list and no reference on the manager, which therefore
    // has to outlive the enumerator. The list only grows until the manager is destroyed, so
    // positions below end_ stay valid, and classes added later are not seen.
    explicit KwClassEnum(const std::vector<IKWAudioDriverClass*>* classes)
        : classes_(classes), end_(classes->size()) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IEnumKWAudioDriverClass);
    }
    // A short answer still delivers: with count 3 and two classes left it stores two referenced
    // pointers, sets fetched to 2 and returns S_FALSE. The caller releases what it got in either
    // case.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWAudioDriverClass** items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!items) return E_POINTER;
        ULONG n = 0;
        while (n < count && at_ < end_) {
            items[n] = (*classes_)[at_++];
            items[n++]->AddRef();
        }
        if (fetched) *fetched = n;
        return n && n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        return KwChainEnum<IEnumKWAudioDriverClass, IKWAudioDriverClass>::SkipByNext<IKWAudioDriverClass>(this,
                                                                                                          count);
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        at_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumKWAudioDriverClass** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    const std::vector<IKWAudioDriverClass*>* classes_;
    size_t end_;
    size_t at_ = 0;
};

class KwAudioDriverManager final : public KwComObject<IKWAudioDriverManager> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioDriverManager);
    }
    // Has to come before RegisterDrivers, which passes the stored handle to each Init it calls; a
    // handle set later does not reach classes already initialised.
    HRESULT STDMETHODCALLTYPE SetSettings(HKWMETRIC settings) override {
        settings_ = settings;
        return S_OK;
    }
    // The order of the tests is the order in which classes and their ports are enumerated, with
    // plug-ins last. Each call appends, so asking twice for a flag lists its class twice. The
    // result depends on the list alone: S_FALSE means that it is still empty, and a failed class
    // or scan is not reported.
    HRESULT STDMETHODCALLTYPE RegisterDrivers(DWORD flags) override {
        if (flags & KWAUDIO_REG_SOUNDMAPPER) Add(WaveDrvClass_CreateSoundMapper, true);
        if (flags & KWAUDIO_REG_SURROUND) Add(WaveDrvClass_CreateSurroundMapper, true);
        if (flags & KWAUDIO_REG_CLASSIC) Add(WaveDrvClass_CreateClassic, true);
        if (flags & KWAUDIO_REG_STEREO) Add(WaveDrvClass_CreateStereo, false);
        if (flags & KWAUDIO_REG_EMULATEDWDM) Add(WaveDrvClass_CreateEmulatedWdm, false);
        if (flags & KWAUDIO_REG_MULTIPORT) Add(WaveDrvClass_CreateMultiPort, false);
        ScanPlugIns();
        return classes_.empty() ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutPortsClock(IKWClock* clock) override {
        for (IKWAudioDriverClass* c : classes_) c->SetOutPortsClock(clock);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetNotify(KWAUDIODRVNOTIFY callback, void* context) override {
        notify_ = callback;
        notifyContext_ = context;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumDriverClasses(IEnumKWAudioDriverClass** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return KwComObject_HandOut(new (std::nothrow) KwClassEnum(&classes_), IID_IEnumKWAudioDriverClass,
                                   reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) override {
        return Chain<IEnumKWAudioInPort, IKWAudioInPort>(IID_IEnumKWAudioInPort, &IKWAudioDriverClass::EnumInPorts,
                                                         out);
    }
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override {
        return Chain<IEnumKWAudioOutPort, IKWAudioOutPort>(IID_IEnumKWAudioOutPort,
                                                           &IKWAudioDriverClass::EnumOutPorts, out);
    }

private:
    ~KwAudioDriverManager() override {
        // Drops the list's references. A plug-in class survives this loop on the reference its
        // record holds.
        for (IKWAudioDriverClass* c : classes_) c->Release();
        // Plug-in classes lose their last reference before their code goes.
        for (const PlugInRecord& r : plugIns_) {
            r.driverClass->Release();
            FreeLibrary(r.library);
        }
    }

    // The reference from create goes straight into the list. A class that cannot be created is
    // left out silently, while the result of Init is not looked at, so a class whose Init fails is
    // listed all the same.
    void Add(HRESULT (*create)(REFIID, void**), bool init) {
        IKWAudioDriverClass* c = nullptr;
        if (FAILED(create(IID_IKWAudioDriverClass, reinterpret_cast<void**>(&c))) || !c) return;
        if (init) c->Init(settings_);
        classes_.push_back(c);
    }

    HRESULT ScanPlugIns() {
        return kwdrv::ScanDriverFolder(KWAUDIO_PLUGIN_FOLDER, KWAUDIO_PLUGIN_ENTRY, [this](HMODULE library, IUnknown* made) {
            auto* c = static_cast<IKWAudioDriverClass*>(made);
            plugIns_.push_back({c, library});
            // The record took the reference that came with the object; the list needs its own,
            // since the destructor releases both.
            c->AddRef();
            classes_.push_back(c);
            c->Init(settings_);
            return true;
        });
    }

    // Collects one enumerator from each class, in list order, through the member function given. A
    // class that fails or gives none is passed over, so one bad driver does not hide the ports of
    // the others.
    template <class Enum, class Item>
    HRESULT Chain(const IID& iid, HRESULT (STDMETHODCALLTYPE IKWAudioDriverClass::*enumerate)(Enum**), Enum** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<Enum*> parts;
        for (IKWAudioDriverClass* c : classes_) {
            Enum* e = nullptr;
            if (SUCCEEDED((c->*enumerate)(&e)) && e) parts.push_back(e);
        }
        // The chain gets a copy of the vector, so the local one can still release the enumerators
        // when there is no chain to own them.
        auto* chain = new (std::nothrow) KwChainEnum<Enum, Item>(iid, parts);
        if (!chain) {
            for (Enum* e : parts) e->Release();
            return E_OUTOFMEMORY;
        }
        return KwComObject_HandOut(chain, iid, reinterpret_cast<void**>(out));
    }

    HKWMETRIC settings_ = nullptr;
    KWAUDIODRVNOTIFY notify_ = nullptr;
    void* notifyContext_ = nullptr;
    std::vector<IKWAudioDriverClass*> classes_;
    std::vector<PlugInRecord> plugIns_;
};

}  // namespace

// The interface is checked before anything is built, so an unsupported request costs no object and
// leaves the output null.
HRESULT DrvMgr_Construct(IUnknown*, REFIID iid, void** out, ULONG) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IKWAudioDriverManager)) return E_NOINTERFACE;
    return KwComObject_HandOut(new (std::nothrow) KwAudioDriverManager, iid, out);
}

// A null out needs no test here: it stays null through the cast and comes back as E_POINTER.
HRESULT DrvMgr_Create(IKWAudioDriverManager** out) {
    return DrvMgr_Construct(nullptr, IID_IKWAudioDriverManager, reinterpret_cast<void**>(out), 0);
}
