// The transport's device list: every step forwarded to each source in order, cues that stop
// at the first failing source and stop it again, an empty list's answers, and lists A and B
// over every source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/engine/system/devicelist.h"
#include "kernel/foundation/comobject.h"

namespace {

// The least object a list can hand out: the tests only count it and release it.
class Item final : public KwComObject<IUnknown> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IUnknown); }
};

// A source's own enumerator over n made-up items. The position at_ runs from 0 to n_, and Reset
// puts it back to 0.
class ItemEnum final : public KwComObject<IKWDeviceListEnum> {
public:
    explicit ItemEnum(int n) : n_(n) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWDeviceListEnumA);
    }
    // Delivers one item per call whatever count is asked for, so a caller that wants more has to
    // call again. With n_ = 0 the first call already answers S_FALSE.
    HRESULT STDMETHODCALLTYPE Next(ULONG, IUnknown** items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (at_ >= n_) return S_FALSE;
        ++at_;
        items[0] = new Item;
        // A new object starts without a reference, so this one is the caller's, and the caller
        // must release it.
        items[0]->AddRef();
        if (fetched) *fetched = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override {
        at_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IKWDeviceListEnum**) override { return E_NOTIMPL; }

private:
    int n_;
    int at_ = 0;
};

// A source that logs each call by name and answers cues with a chosen result.
class LogSource final : public KwComObject<IKWDeviceSource> {
public:
    // The log is borrowed and shared: sources writing to the same vector show the order of calls
    // between them. It must outlive the sources.
    LogSource(std::string name, std::vector<std::string>* log, HRESULT cue = S_OK, int items = 0)
        : name_(std::move(name)), log_(log), cue_(cue), items_(items) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWDeviceSource);
    }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPlayClock(IKWClock*) override { return Log("play clock"); }
    HRESULT STDMETHODCALLTYPE SetPreviewClock(IKWClock*) override { return Log("preview clock"); }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RunChannelB(KWNANOTIME) override { return Log("run B"); }
    // The three cues (B, preview, A) give the chosen result, while the stops answer S_OK, so a
    // failure in a test can only come from a cue.
    HRESULT STDMETHODCALLTYPE CueChannelB(KWNANOTIME) override { return Log("cue B", cue_); }
    HRESULT STDMETHODCALLTYPE StopChannelB() override { return Log("stop B"); }
    HRESULT STDMETHODCALLTYPE SeekChannelB(KWNANOTIME) override { return Log("seek B"); }
    HRESULT STDMETHODCALLTYPE RunPreview(KWNANOTIME) override { return Log("run preview"); }
    HRESULT STDMETHODCALLTYPE CuePreview(KWNANOTIME) override { return Log("cue preview", cue_); }
    HRESULT STDMETHODCALLTYPE StopPreview() override { return Log("stop preview"); }
    HRESULT STDMETHODCALLTYPE SeekPreview(KWNANOTIME) override { return Log("seek preview"); }
    HRESULT STDMETHODCALLTYPE RunChannelA() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CueChannelA() override { return Log("cue A", cue_); }
    HRESULT STDMETHODCALLTYPE StopChannelA() override { return Log("stop A"); }
    HRESULT STDMETHODCALLTYPE SeekChannelA(KWNANOTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RunBothChannels() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CueBothChannels() override { return E_NOTIMPL; }
    // Succeeds here on purpose: the forwarding test expects E_NOTIMPL from the list, which then
    // cannot be this answer passed on.
    HRESULT STDMETHODCALLTYPE ReservedC() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReservedD(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedE() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumListA(IKWDeviceListEnum** out) override {
        *out = new ItemEnum(items_);
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumListB(IKWDeviceListEnum** out) override {
        *out = nullptr;
        // The out pointer is cleared before the refusal, so the caller is not left with a stale
        // enumerator.
        return E_NOTIMPL;
    }

private:
    // Writes the source's name, a space and the step, so source "2" stopping its preview gives "2
    // stop preview".
    HRESULT Log(const char* what, HRESULT answer = S_OK) {
        log_->push_back(name_ + " " + what);
        return answer;
    }
    std::string name_;
    std::vector<std::string>* log_;
    HRESULT cue_;
    int items_;
};

// The sources are new (no reference yet): the list's reference becomes their only one.
IKWDeviceList* Make(std::vector<IKWDeviceSource*> sources) {
    IKWDeviceList* list = nullptr;
    // EXPECT is used because ASSERT returns without a value and cannot stand in a function that
    // returns one.
    EXPECT_EQ(DevList_Construct(sources, IID_IKWDeviceList, reinterpret_cast<void**>(&list)), S_OK);
    return list;
}

TEST(DeviceList, ForwardsEveryStepToEachSourceInOrder) {
    std::vector<std::string> log;
    // Both sources write to one log, so the check below covers the order between sources as well
    // as the steps themselves.
    IKWDeviceList* list = Make({new LogSource("1", &log), new LogSource("2", &log)});
    list->SeekPreview(5);
    list->SeekChannelB(5);
    EXPECT_EQ(list->CueChannelB(0), S_OK);
    list->SetPlayClock(nullptr);
    // Each step reaches both sources before the next step begins: "1 seek preview" is followed by
    // "2 seek preview", not by source 1's next step.
    EXPECT_EQ(log, (std::vector<std::string>{"1 seek preview", "2 seek preview", "1 seek B", "2 seek B", "1 cue B",
                                             "2 cue B", "1 play clock", "2 play clock"}));
    EXPECT_EQ(list->RunChannelA(), E_NOTIMPL);  // the last source's answer
    // Both sources answer S_OK to this call, so the refusal is the list's own.
    EXPECT_EQ(list->ReservedC(), E_NOTIMPL);
    // A count of zero shows that the test held the only reference to the list.
    EXPECT_EQ(list->Release(), 0u);
}

TEST(DeviceList, AFailedCueStopsTheFailingSourceAndReturnsItsFailure) {
    std::vector<std::string> log;
    IKWDeviceList* list =
        Make({new LogSource("1", &log), new LogSource("2", &log, E_FAIL), new LogSource("3", &log)});
    // Source 2 fails its cue, so it is stopped and its E_FAIL comes back. Source 1 stays cued and
    // source 3 is not asked at all, which the exact log below proves.
    EXPECT_EQ(list->CuePreview(0), E_FAIL);
    EXPECT_EQ(log, (std::vector<std::string>{"1 cue preview", "2 cue preview", "2 stop preview"}));
    list->Release();
}

TEST(DeviceList, AnEmptyListAnswersOkExceptWhereNothingWasDone) {
    IKWDeviceList* list = nullptr;
    ASSERT_EQ(DevList_Construct({}, IID_IKWDeviceList, reinterpret_cast<void**>(&list)), S_OK);
    EXPECT_EQ(list->RunChannelB(0), S_OK);
    EXPECT_EQ(list->CuePreview(0), S_OK);
    // With no source to ask, this cue says S_FALSE, unlike the run of channel B and the preview
    // cue above, which answer S_OK.
    EXPECT_EQ(list->CueChannelA(), S_FALSE);
    EXPECT_EQ(list->ReservedD(1, 2, 3), S_FALSE);
    list->Release();
    // Starts as a non-null value, so the check for null below proves that a refused interface
    // clears the pointer.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(DevList_Create(nullptr, IID_IKWDeviceSource, &out, 0), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST(DeviceList, ListAWalksEverySourcesItems) {
    std::vector<std::string> log;
    IKWDeviceList* list = Make({new LogSource("1", &log, S_OK, 2), new LogSource("2", &log, S_OK, 1)});
    IKWDeviceListEnum* a = nullptr;
    ASSERT_EQ(list->EnumListA(&a), S_OK);
    // The list's enumerator does not skip: the count of 3 below shows that no item was passed
    // over.
    EXPECT_EQ(a->Skip(1), S_FALSE);
    int n = 0;
    IUnknown* item = nullptr;
    // The walk crosses from one source to the next: two items from source 1 and one from source 2
    // make 3. Each item arrives with a reference, released here.
    while (a->Next(1, &item, nullptr) == S_OK) {
        item->Release();
        ++n;
    }
    EXPECT_EQ(n, 3);
    a->Reset();
    // The walk above had run to its end, so getting an item again proves that Reset went back to
    // an earlier position.
    ASSERT_EQ(a->Next(1, &item, nullptr), S_OK);
    item->Release();
    a->Release();
    IKWDeviceListEnum* b = nullptr;
    ASSERT_EQ(list->EnumListB(&b), S_OK);  // no source offers list B: empty
    // A source's refusal does not fail the list's call: the caller still gets an enumerator, which
    // ends at once.
    EXPECT_EQ(b->Next(1, &item, nullptr), S_FALSE);
    b->Release();
    list->Release();
}

}  // namespace
