// The transport's device list: a thin container that forwards each transport step to every
// device source in order. The transport calls it under its own lock.
#include "kernel/engine/system/devicelist.h"

#include <new>

#include "kernel/engine/system/videosource.h"
#include "kernel/foundation/comobject.h"

namespace {

// Lists A and B over every source: each source's own enumeration, walked one after another.
class KwDeviceListEnum final : public KwComObject<IKWDeviceListEnum> {
public:
    // Takes over one reference for each non-null part. A null part stands for a source that could
    // not give its list, and the slot is passed over like an empty one.
    KwDeviceListEnum(const IID& iid, std::vector<IKWDeviceListEnum*> parts) : iid_(iid), parts_(std::move(parts)) {}
    // Answers to the interface it was made for, which lets one class serve both list A and list B.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, iid_); }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IUnknown** items, ULONG* fetched) override {
        HRESULT hr = S_FALSE;
        if (fetched) *fetched = 0;
        while (at_ < parts_.size()) {
            hr = parts_[at_] ? parts_[at_]->Next(count, items, fetched) : S_FALSE;
            // Any other answer, a failure included, closes this part and moves on to the next. If
            // one part holds two items and the next holds one, reading one at a time gives S_OK
            // three times and then S_FALSE.
            if (hr == S_OK) return hr;
            ++at_;
        }
        // The answer of the last part tried, so a failure there is seen by the caller. With no
        // parts, or after the end was reached earlier, it is S_FALSE.
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Reset() override {
        // Every part is rewound, including those already used up, since the walk starts over from
        // the first.
        for (IKWDeviceListEnum* e : parts_)
            if (e) e->Reset();
        at_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IKWDeviceListEnum** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    ~KwDeviceListEnum() override {
        for (IKWDeviceListEnum* e : parts_)
            if (e) e->Release();
    }
    // A reference, not a copy: the identifier passed in must outlive the object. The two that
    // KwDeviceList passes are the interface identifiers for lists A and B.
    const IID& iid_;
    std::vector<IKWDeviceListEnum*> parts_;
    size_t at_ = 0;
};

class KwDeviceList final : public KwComObject<IKWDeviceList> {
public:
    // Copies the list and takes a reference on each source, so the caller keeps its own references
    // and may drop them straight afterwards. The sources are fixed from then on and must not be
    // null.
    explicit KwDeviceList(const std::vector<IKWDeviceSource*>& sources) : sources_(sources) {
        for (IKWDeviceSource* s : sources_) s->AddRef();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWDeviceList);
    }
    HRESULT STDMETHODCALLTYPE SetPlayClock(IKWClock* c) override {
        return Each([&](IKWDeviceSource* s) { return s->SetPlayClock(c); });
    }
    HRESULT STDMETHODCALLTYPE SetPreviewClock(IKWClock* c) override {
        return Each([&](IKWDeviceSource* s) { return s->SetPreviewClock(c); });
    }
    HRESULT STDMETHODCALLTYPE RunChannelB(KWNANOTIME t) override {
        return Each([&](IKWDeviceSource* s) { return s->RunChannelB(t); });
    }
    HRESULT STDMETHODCALLTYPE CueChannelB(KWNANOTIME t) override {
        // If a source fails to cue, StopChannelB is called on it. An empty list counts as cued and
        // gives S_OK.
        return Cue([&](IKWDeviceSource* s) { return s->CueChannelB(t); }, &IKWDeviceSource::StopChannelB, S_OK);
    }
    HRESULT STDMETHODCALLTYPE StopChannelB() override {
        return Each([](IKWDeviceSource* s) { return s->StopChannelB(); });
    }
    HRESULT STDMETHODCALLTYPE SeekChannelB(KWNANOTIME t) override {
        return Each([&](IKWDeviceSource* s) { return s->SeekChannelB(t); });
    }
    HRESULT STDMETHODCALLTYPE RunChannelA() override {
        return Each([](IKWDeviceSource* s) { return s->RunChannelA(); });
    }
    HRESULT STDMETHODCALLTYPE CueChannelA() override {
        // With no source this answers S_FALSE, whereas cueing channel B or the preview gives S_OK.
        return Cue([](IKWDeviceSource* s) { return s->CueChannelA(); }, &IKWDeviceSource::StopChannelA, S_FALSE);
    }
    HRESULT STDMETHODCALLTYPE StopChannelA() override {
        return Each([](IKWDeviceSource* s) { return s->StopChannelA(); });
    }
    HRESULT STDMETHODCALLTYPE SeekChannelA(KWNANOTIME t) override {
        return Each([&](IKWDeviceSource* s) { return s->SeekChannelA(t); });
    }
    HRESULT STDMETHODCALLTYPE RunPreview(KWNANOTIME t) override {
        return Each([&](IKWDeviceSource* s) { return s->RunPreview(t); });
    }
    HRESULT STDMETHODCALLTYPE CuePreview(KWNANOTIME t) override {
        return Cue([&](IKWDeviceSource* s) { return s->CuePreview(t); }, &IKWDeviceSource::StopPreview, S_OK);
    }
    HRESULT STDMETHODCALLTYPE StopPreview() override {
        return Each([](IKWDeviceSource* s) { return s->StopPreview(); });
    }
    HRESULT STDMETHODCALLTYPE SeekPreview(KWNANOTIME t) override {
        return Each([&](IKWDeviceSource* s) { return s->SeekPreview(t); });
    }
    HRESULT STDMETHODCALLTYPE RunBothChannels() override {
        return Each([](IKWDeviceSource* s) { return s->RunBothChannels(); });
    }
    HRESULT STDMETHODCALLTYPE CueBothChannels() override {
        return Each([](IKWDeviceSource* s) { return s->CueBothChannels(); });
    }
    HRESULT STDMETHODCALLTYPE ReservedA() override {
        // The reserved calls do not line up by name between the two interfaces: A here goes to the
        // source's C, B to its D, and D to its B. Match them by parameters when changing one.
        return Each([](IKWDeviceSource* s) { return s->ReservedC(); });
    }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD a, DWORD b) override {
        return Each([&](IKWDeviceSource* s) { return s->ReservedD(a, b); });
    }
    HRESULT STDMETHODCALLTYPE ReservedC() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedD(DWORD a, DWORD b, DWORD c) override {
        // Differs from the other forwarded calls in that an empty list gives S_FALSE.
        return Each([&](IKWDeviceSource* s) { return s->ReservedB(a, b, c); }, S_FALSE);
    }
    HRESULT STDMETHODCALLTYPE EnumListA(IKWDeviceListEnum** out) override {
        return Lists(IID_IKWDeviceListEnumA, &IKWDeviceSource::EnumListA, out);
    }
    HRESULT STDMETHODCALLTYPE EnumListB(IKWDeviceListEnum** out) override {
        return Lists(IID_IKWDeviceListEnumB, &IKWDeviceSource::EnumListB, out);
    }

private:
    ~KwDeviceList() override {
        for (IKWDeviceSource* s : sources_) s->Release();
    }

    // Every source in order; the last one's answer.
    template <class Call>
    HRESULT Each(Call call, HRESULT none = S_OK) {
        HRESULT hr = none;
        // A failure does not end the loop, so that the remaining sources still get the step. It is
        // also replaced by the next source's answer: failure followed by S_OK returns S_OK.
        for (IKWDeviceSource* s : sources_) hr = call(s);
        return hr;
    }
    // In order until one fails; that one is stopped again and its failure returned.
    template <class Call>
    HRESULT Cue(Call call, HRESULT (STDMETHODCALLTYPE IKWDeviceSource::*undo)(), HRESULT none) {
        HRESULT hr = none;
        for (IKWDeviceSource* s : sources_) {
            hr = call(s);
            // Sources already cued stay cued, and later ones are not called: if the second of
            // three fails, the first remains cued, the second is stopped and the third is
            // untouched. S_FALSE is not a failure and lets the loop go on.
            if (FAILED(hr)) {
                (s->*undo)();
                return hr;
            }
        }
        return hr;
    }
    // Shared by both lists: the member pointer picks which enumeration each source is asked for,
    // and iid must be the matching interface.
    HRESULT Lists(const IID& iid, HRESULT (STDMETHODCALLTYPE IKWDeviceSource::*list)(IKWDeviceListEnum**),
                  IKWDeviceListEnum** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<IKWDeviceListEnum*> parts;
        for (IKWDeviceSource* s : sources_) {
            IKWDeviceListEnum* e = nullptr;
            // A source that fails costs just its own part of the list. Its pointer is forced to
            // null so that nothing it may have written is used or released later.
            if (FAILED((s->*list)(&e))) e = nullptr;
            parts.push_back(e);
        }
        auto* all = new (std::nothrow) KwDeviceListEnum(iid, parts);
        if (!all) {
            // Without the combined object nobody else owns the parts, so they are released here.
            // On success its destructor does that instead.
            for (IKWDeviceListEnum* e : parts)
                if (e) e->Release();
            return E_OUTOFMEMORY;
        }
        return KwComObject_HandOut(all, iid, reinterpret_cast<void**>(out));
    }

    std::vector<IKWDeviceSource*> sources_;
};

}  // namespace

HRESULT DevList_Construct(const std::vector<IKWDeviceSource*>& sources, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Refused before the list is built, so an unsupported interface takes no references on the
    // sources.
    if (!(iid == IID_IUnknown) && !(iid == IID_IKWDeviceList)) return E_NOINTERFACE;
    return KwComObject_HandOut(new (std::nothrow) KwDeviceList(sources), iid, out);
}

// The video device source is the one source the system puts here; one that cannot be made
// leaves the list empty.
HRESULT DevList_Create(IUnknown*, REFIID iid, void** out, ULONG) {
    // These checks are made again in DevList_Construct, but doing them first avoids creating a
    // video source for a request that cannot succeed.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IKWDeviceList)) return E_NOINTERFACE;
    IKWDeviceSource* video = nullptr;
    if (FAILED(VideoSource_Create(VideoSource_SystemCaptureNames(), &video))) video = nullptr;
    const HRESULT hr = video ? DevList_Construct({video}, iid, out) : DevList_Construct({}, iid, out);
    // The list holds its own reference by now, and if making the list failed this lets go of the
    // source, so the release is right in both cases.
    if (video) video->Release();
    return hr;
}
