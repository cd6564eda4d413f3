// The enumerators the wave classes hand out: output ports, input ports and devices. Each
// keeps its own referenced copy of the items, so an item it handed out stays valid whatever
// the class does with its lists afterwards.
#include <new>
#include <type_traits>

#include "kernel/engine/drivers/audio/wavedrv.h"
#include "kernel/foundation/comobject.h"

namespace {

template <class Enum, class Item>
class KwItemEnum final : public KwComObject<Enum> {
public:
    KwItemEnum(const IID& iid, const std::vector<Item*>& items, IKWAudioDriverClass* owner)
        : iid_(iid), items_(items), owner_(owner) {
        for (Item* i : items_) i->AddRef();
        if (owner_) owner_->AddRef();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return this->Answer(iid, out, iid_);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item** items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!items) return E_POINTER;
        TakeFromOwner();
        ULONG n = 0;
        while (n < count && next_ < items_.size()) {
            items[n] = items_[next_++];
            items[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n && n == count ? S_OK : S_FALSE;
    }
    // Skipping to the end or past it moves nothing.
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        TakeFromOwner();
        if (next_ + count >= items_.size()) return S_FALSE;
        next_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    ~KwItemEnum() override {
        for (Item* i : items_) i->Release();
        if (owner_) {
            if (acquired_) owner_->ReleaseDevices();
            owner_->Release();
        }
    }

    // Over a class: the ports exist only while its devices are acquired, so the first use
    // acquires them and takes the class's ports as the items.
    void TakeFromOwner() {
        if constexpr (std::is_same_v<Item, IKWAudioOutPort>) {
            if (!owner_ || acquired_) return;
            if (FAILED(owner_->AcquireDevices())) return;
            acquired_ = true;
            for (IKWAudioOutPort* p : WaveDrvClass_OutPortList(owner_)) {
                p->AddRef();
                items_.push_back(p);
            }
        }
    }

    const IID& iid_;
    std::vector<Item*> items_;
    IKWAudioDriverClass* owner_;
    bool acquired_ = false;
    size_t next_ = 0;
};

template <class Enum, class Item>
HRESULT HandOutEnum(const IID& iid, const std::vector<Item*>& items, IKWAudioDriverClass* owner, Enum** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return KwComObject_HandOut(new (std::nothrow) KwItemEnum<Enum, Item>(iid, items, owner), iid,
                               reinterpret_cast<void**>(out));
}

}  // namespace

HRESULT PortEnum_ConstructOutFromList(const std::vector<IKWAudioOutPort*>& ports, IEnumKWAudioOutPort** out) {
    return HandOutEnum<IEnumKWAudioOutPort>(IID_IEnumKWAudioOutPort, ports, nullptr, out);
}

HRESULT PortEnum_ConstructOutFromClass(IKWAudioDriverClass* driverClass, IEnumKWAudioOutPort** out) {
    if (!driverClass) return E_POINTER;
    return HandOutEnum<IEnumKWAudioOutPort>(IID_IEnumKWAudioOutPort, std::vector<IKWAudioOutPort*>{}, driverClass,
                                            out);
}

HRESULT PortEnum_ConstructIn(const std::vector<IKWAudioInPort*>& ports, IEnumKWAudioInPort** out) {
    return HandOutEnum<IEnumKWAudioInPort>(IID_IEnumKWAudioInPort, ports, nullptr, out);
}

HRESULT WaveDrvClass_ConstructDeviceEnum(const std::vector<IKWAudioDevice*>& devices, IEnumKWAudioDevice** out) {
    return HandOutEnum<IEnumKWAudioDevice>(IID_IEnumKWAudioDevice, devices, nullptr, out);
}
