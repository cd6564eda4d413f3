// The video device source (see videosource.h) and the enumerations of both lists; its channel
// and capture device objects are videochannel.h's. The transport calls the source under its own lock; the
// preview pane attaches and detaches renderers from its window thread.
#include "kernel/engine/system/videosource.h"

#include <algorithm>
#include <new>

#include "kernel/engine/drivers/clockapi.h"
#include "kernel/engine/system/videochannel.h"
#include "kernel/foundation/comobject.h"

namespace {

// Lists A and B: each item handed out through its query for the list's interface.
class KwVideoListEnum final : public KwComObject<IKWDeviceListEnum> {
public:
    // Takes one reference on each item, so a list in a client's hands stays valid after the source
    // that made it is gone. The destructor gives these references back.
    KwVideoListEnum(const IID& iid, const IID& itemIid, std::vector<IUnknown*> items)
        : iid_(iid), itemIid_(itemIid), items_(std::move(items)) {
        for (IUnknown* i : items_) i->AddRef();
    }
    // One class serves both lists: the identifier given at construction decides whether the object
    // answers as list A or as list B.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, iid_); }
    // The count is cleared before the null check, so a call refused with E_POINTER still reports
    // zero items.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IUnknown** items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!items) return E_POINTER;
        ULONG n = 0;
        // The position moves on even when an item refuses the interface, so that item is left out
        // and the next one takes its slot. With three willing items, Next(2) yields two, the next
        // call yields one and still answers S_OK, and the third yields none and answers S_FALSE. A
        // caller that asks for several therefore needs the fetched count to know how many slots
        // were filled.
        while (n < count && next_ < items_.size())
            if (SUCCEEDED(items_[next_++]->QueryInterface(itemIid_, reinterpret_cast<void**>(&items[n])))) ++n;
        if (fetched) *fetched = n;
        return n ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        if (next_ + count >= items_.size()) return S_FALSE;
        next_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IKWDeviceListEnum** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    ~KwVideoListEnum() override {
        for (IUnknown* i : items_) i->Release();
    }
    // Held by reference, not copied: whoever constructs the list must pass identifiers that
    // outlive it, as the global interface identifiers do.
    const IID& iid_;
    const IID& itemIid_;
    std::vector<IUnknown*> items_;
    size_t next_ = 0;
};

// Owns the channel and capture objects and passes each transport call to one channel by its index:
// 0 for the channel B calls, 1 for the preview calls. Index 2 is only reachable through list B,
// since the channel A calls here are not implemented.
class KwVideoDeviceSource final : public KwComObject<IKWDeviceSource> {
public:
    // Stops at the first object that can't be made. What was stored before that stays in the
    // vectors, and the destructor releases it.
    HRESULT Fill(const std::vector<std::string>& captureNames) {
        for (UINT i = 0; i < 3; ++i) {
            CKwVideoChannel* c = VideoChannel_Construct(i);
            if (!c) return E_OUTOFMEMORY;
            // Stored without a further AddRef: the source takes over the reference that
            // construction gave and releases it once in its destructor.
            channels_.push_back(c);
        }
        for (const std::string& name : captureNames) {
            if (captures_.size() >= kKwVideoSourceMaxCaptures) break;
            // The index is the count so far, so devices are numbered from 0 to 19 in name order. A
            // name of 300 characters is cut to its first 259; a shorter one is kept whole.
            CKwVideoCaptureDevice* d = VideoCapture_Construct(UINT(captures_.size()), name.substr(0, 259));
            if (!d) return E_OUTOFMEMORY;
            captures_.push_back(d);
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWDeviceSource);
    }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPlayClock(IKWClock* clock) override {
        return On(0, [&](CKwVideoChannel* c) { c->SetPlayClock(clock); });
    }
    HRESULT STDMETHODCALLTYPE SetPreviewClock(IKWClock* clock) override {
        return On(1, [&](CKwVideoChannel* c) { c->SetPreviewClock(clock); });
    }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RunChannelB(KWNANOTIME t) override {
        return On(0, [&](CKwVideoChannel* c) { c->RunChannelB(t); });
    }
    HRESULT STDMETHODCALLTYPE CueChannelB(KWNANOTIME t) override {
        return On(0, [&](CKwVideoChannel* c) { c->CueChannelB(t); });
    }
    HRESULT STDMETHODCALLTYPE StopChannelB() override {
        return On(0, [](CKwVideoChannel* c) { c->StopChannelB(); });
    }
    HRESULT STDMETHODCALLTYPE SeekChannelB(KWNANOTIME t) override {
        return On(0, [&](CKwVideoChannel* c) { c->SeekChannelB(t); });
    }
    HRESULT STDMETHODCALLTYPE RunPreview(KWNANOTIME t) override {
        return On(1, [&](CKwVideoChannel* c) { c->RunPreview(t); });
    }
    HRESULT STDMETHODCALLTYPE CuePreview(KWNANOTIME t) override {
        return On(1, [&](CKwVideoChannel* c) { c->CuePreview(t); });
    }
    HRESULT STDMETHODCALLTYPE StopPreview() override {
        return On(1, [](CKwVideoChannel* c) { c->StopPreview(); });
    }
    HRESULT STDMETHODCALLTYPE SeekPreview(KWNANOTIME t) override {
        return On(1, [&](CKwVideoChannel* c) { c->SeekPreview(t); });
    }
    HRESULT STDMETHODCALLTYPE RunChannelA() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CueChannelA() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StopChannelA() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SeekChannelA(KWNANOTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RunBothChannels() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CueBothChannels() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedC() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReservedD(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedE() override { return E_NOTIMPL; }
    // The list gets a copy of the pointers as they stand now, so its position and lifetime are
    // independent of other lists handed out.
    HRESULT STDMETHODCALLTYPE EnumListA(IKWDeviceListEnum** out) override {
        return HandOut(IID_IKWDeviceListEnumA, IID_IKWCaptureDevice,
                       std::vector<IUnknown*>(captures_.begin(), captures_.end()), out);
    }
    HRESULT STDMETHODCALLTYPE EnumListB(IKWDeviceListEnum** out) override {
        return HandOut(IID_IKWDeviceListEnumB, IID_IKWDeviceChannel,
                       std::vector<IUnknown*>(channels_.begin(), channels_.end()), out);
    }

private:
    ~KwVideoDeviceSource() override {
        for (CKwVideoChannel* c : channels_) c->Release();
        for (CKwVideoCaptureDevice* d : captures_) d->Release();
    }
    // The source answers S_OK whatever the channel does; a channel without an attachment
    // is not called.
    template <class Call>
    HRESULT On(size_t index, Call call) {
        // The bounds check matters after a fill that stopped short: with only channel 0 made, a
        // preview call finds index 1 outside the vector and does nothing.
        if (index < channels_.size() && channels_[index]->Enabled()) call(channels_[index]);
        return S_OK;
    }
    static HRESULT HandOut(const IID& iid, const IID& itemIid, std::vector<IUnknown*> items,
                           IKWDeviceListEnum** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        return KwComObject_HandOut(new (std::nothrow) KwVideoListEnum(iid, itemIid, std::move(items)), iid,
                                   reinterpret_cast<void**>(out));
    }

    std::vector<CKwVideoChannel*> channels_;
    std::vector<CKwVideoCaptureDevice*> captures_;
};

}  // namespace

HRESULT VideoSource_Create(const std::vector<std::string>& captureNames, IKWDeviceSource** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* source = new (std::nothrow) KwVideoDeviceSource;
    if (!source) return E_OUTOFMEMORY;
    // A new object starts without references; this one becomes the caller's, who ends the source's
    // life by releasing it.
    source->AddRef();
    // A fill that stops short keeps what it made: the source is still usable.
    source->Fill(captureNames);
    *out = source;
    return S_OK;
}

// With no names, a source gets no capture devices, and the first Next on list A answers S_FALSE.
std::vector<std::string> VideoSource_SystemCaptureNames() { return {}; }
