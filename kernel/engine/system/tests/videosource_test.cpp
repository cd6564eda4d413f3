// The video device source through the transport's device list: play, cue, seek and stop of
// channel B and the preview reach an attached renderer in order (a test renderer records
// them); channels without a renderer answer and do nothing; attach and detach in every
// order; the capture devices and their seek callback; the two lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/engine/system/videochannel.h"
#include "kernel/engine/system/videosource.h"
#include "kernel/engine/transport/clocks.h"
#include "kernel/foundation/comobject.h"
#include "platform/window.h"

namespace {

// The same values as the constants in videochannel.cpp, repeated here because those sit in an
// unnamed namespace. This one answers a step that needs an attached channel or an open device.
constexpr HRESULT kWrongState = static_cast<HRESULT>(0x8004E001u);
// Answers a second Attach or Open without a Detach or Close in between.
constexpr HRESULT kAlready = static_cast<HRESULT>(0x8004E004u);

// Records every call the channels make with its time, answering as told.
class TestRenderer final : public KwComObject<IKwAXVideoPreview> {
public:
    std::vector<std::string> calls;
    // Start's answer. A failure here makes the channel drop the renderer but stay attached.
    HRESULT openAnswer = S_OK;
    // The answer of the preview's Seek only; Prepare, which is channel B's seek, keeps succeeding.
    HRESULT seekAnswer = S_OK;
    // Kept only to compare addresses, so no reference is taken.
    IKWClock* openedWithClock = nullptr;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwAXVideoPreview);
    }
    HRESULT STDMETHODCALLTYPE Start(HWND, const VideoPreviewStartInfo* info) override {
        // Read during the call because the channel fills in projectClock just before Start, and
        // the info block belongs to the caller.
        openedWithClock = info ? info->projectClock : nullptr;
        return Log("open", openAnswer);
    }
    HRESULT STDMETHODCALLTYPE PlayProject() override { return Log("run B"); }
    // Fails on purpose: the channel's stop must still answer S_OK, which shows that it drops this
    // result.
    HRESULT STDMETHODCALLTYPE Halt() override { return Log("stop B", E_FAIL); }
    // Logged as a cue because the channel uses Stop as the first half of cueing channel B. The
    // failure must not reach the caller, who gets the answer of the seek that follows.
    HRESULT STDMETHODCALLTYPE Stop() override { return Log("cue B", E_FAIL); }
    HRESULT STDMETHODCALLTYPE Prepare(LONGLONG t) override { return Log("seek B " + std::to_string(t)); }
    HRESULT STDMETHODCALLTYPE ShowFrameAt(LONGLONG) override { return Log("show"); }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AttachStream(IUnknown*) override { return Log("attach"); }
    HRESULT STDMETHODCALLTYPE PlayStream() override { return Log("run P"); }
    HRESULT STDMETHODCALLTYPE HaltToProject() override { return Log("stop P"); }
    // The preview's first half of a cue. It answers E_NOTIMPL, so a test can tell this result from
    // the seek's.
    HRESULT STDMETHODCALLTYPE StopStream() override { return Log("cue P", E_NOTIMPL); }
    HRESULT STDMETHODCALLTYPE Seek(LONGLONG t) override { return Log("seek P " + std::to_string(t), seekAnswer); }
    HRESULT STDMETHODCALLTYPE Reserved18(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved19(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStreamClock(VideoPreviewClock*) override { return Log("preview clock"); }
    HRESULT STDMETHODCALLTYPE ChangeFormat(const BITMAPINFOHEADER*, const void*) override { return Log("format"); }
    HRESULT STDMETHODCALLTYPE SetFrameRate(double) override { return Log("rate"); }
    // A client area starts at 0,0, so right and bottom are its width and height.
    HRESULT STDMETHODCALLTYPE SetDestRect(const RECT* r, DWORD) override {
        return Log("rect " + std::to_string(r->right) + "x" + std::to_string(r->bottom));
    }
    HRESULT STDMETHODCALLTYPE SetWindow(HWND) override { return Log("window"); }
    HRESULT STDMETHODCALLTYPE SetProjectClock(VideoPreviewClock*) override { return Log("play clock"); }
    HRESULT STDMETHODCALLTYPE GetStats(VideoPreviewStats*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved27(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved28(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMode(LONG) override { return Log("mode"); }
    HRESULT STDMETHODCALLTYPE Reserved30(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPreviewInfo(BYTE*, LONG*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetLoop(LONG, LONGLONG, LONGLONG) override { return Log("loop"); }

private:
    HRESULT Log(const std::string& what, HRESULT answer = S_OK) {
        calls.push_back(what);
        return answer;
    }
};

// A clock that stands at zero. The tests look only at which clock object is passed on, not at its
// time.
class TestClock final : public KwComObject<IKWClock> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IUnknown);
    }
    HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME* t) override {
        *t = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTimeMs(ULONG* ms) override {
        *ms = 0;
        return S_OK;
    }
};

// The device list the transport makes, over a video source with the given capture devices,
// and the source's channel objects from list B.
class Video : public ::testing::Test {
protected:
    // Must run before a test uses list_ or channels_. The capture names are passed in, so the
    // tests do not depend on the cameras of the machine.
    void Make(const std::vector<std::string>& captures = {}) {
        IKWDeviceSource* source = nullptr;
        ASSERT_EQ(VideoSource_Create(captures, &source), S_OK);
        ASSERT_EQ(DevList_Construct({source}, IID_IKWDeviceList, reinterpret_cast<void**>(&list_)), S_OK);
        // The list holds its own reference by now, so the source lives exactly as long as the list
        // needs it.
        source->Release();
        IKWDeviceListEnum* b = nullptr;
        ASSERT_EQ(list_->EnumListB(&b), S_OK);
        IUnknown* item = nullptr;
        while (b->Next(1, &item, nullptr) == S_OK) channels_.push_back(static_cast<IKWDeviceChannel*>(item));
        // The channels collected above keep the references that Next gave them, so they outlive
        // the enumerator; TearDown releases them.
        b->Release();
        // The tests pick channels by position: 0 is channel B, 1 the preview and 2 channel A.
        ASSERT_EQ(channels_.size(), 3u);
        // The renderer and the clock are members of the fixture, not heap objects. This extra
        // reference keeps the balanced AddRef and Release calls of the channels from ever bringing
        // their counts to zero.
        renderer_.AddRef();
        clock_.AddRef();
    }
    // Each device returned carries a reference that the calling test must release.
    std::vector<IKWCaptureDevice*> Captures() {
        std::vector<IKWCaptureDevice*> out;
        IKWDeviceListEnum* a = nullptr;
        EXPECT_EQ(list_->EnumListA(&a), S_OK);
        IUnknown* item = nullptr;
        while (a->Next(1, &item, nullptr) == S_OK) out.push_back(static_cast<IKWCaptureDevice*>(item));
        a->Release();
        return out;
    }
    void TearDown() override {
        for (IKWDeviceChannel* c : channels_) {
            // Detaching makes the channel give up the fixture's renderer before that member is
            // destroyed. The answer is ignored, since a channel that was not attached refuses.
            c->Detach();
            c->Release();
        }
        // Stays null in a test that builds its objects directly and does not call Make.
        if (list_) list_->Release();
    }
    void Attach(size_t channel) {
        VideoPreviewStartInfo params{};
        ASSERT_EQ(channels_[channel]->Attach(nullptr, &renderer_, &params), S_OK);
        // Forgets the "open" that the attach has just logged, so a test sees only its own steps.
        // No window is given, so no rectangle is logged either.
        renderer_.calls.clear();
    }

    IKWDeviceList* list_ = nullptr;
    std::vector<IKWDeviceChannel*> channels_;
    TestRenderer renderer_;
    TestClock clock_;
};

TEST_F(Video, TransportStepsReachTheRendererInOrder) {
    Make();
    Attach(0);
    // A cue gives two calls, "cue B" and "seek B 100". The run after it also seeks first, to its
    // own time, and so gives "seek B 200" and "run B".
    EXPECT_EQ(list_->CueChannelB(100), S_OK);
    EXPECT_EQ(list_->RunChannelB(200), S_OK);
    EXPECT_EQ(list_->SeekChannelB(300), S_OK);
    EXPECT_EQ(list_->StopChannelB(), S_OK);
    EXPECT_EQ(renderer_.calls,
              (std::vector<std::string>{"cue B", "seek B 100", "seek B 200", "run B", "seek B 300", "stop B"}));

    // The preview goes to channel object 1 only.
    renderer_.calls.clear();
    // The source passes transport calls only to an attached channel, so this run does not even
    // mark the preview as running.
    EXPECT_EQ(list_->RunPreview(5), S_OK);
    EXPECT_TRUE(renderer_.calls.empty()) << "nothing is attached to the preview channel";
    Attach(1);
    EXPECT_EQ(list_->CuePreview(10), S_OK);
    EXPECT_EQ(list_->RunPreview(10), S_OK);
    // A seek while the preview runs stops, cues and runs it again at the new time.
    EXPECT_EQ(list_->SeekPreview(20), S_OK);
    EXPECT_EQ(list_->StopPreview(), S_OK);
    // The stop cleared the running flag, so this adds the single entry "seek P 30".
    EXPECT_EQ(list_->SeekPreview(30), S_OK);  // stopped: only a seek
    // The seek to 20 shows up twice because the running preview is cued and then run again, and
    // both of these steps seek.
    EXPECT_EQ(renderer_.calls,
              (std::vector<std::string>{"cue P", "seek P 10", "seek P 10", "run P", "stop P", "cue P", "seek P 20",
                                        "seek P 20", "run P", "stop P", "seek P 30"}));
    // Channel A and both channels are not carried.
    EXPECT_EQ(list_->CueChannelA(), E_NOTIMPL);
    EXPECT_EQ(list_->RunBothChannels(), E_NOTIMPL);
}

TEST_F(Video, TheChannelAnswersWhatTheRendererAnswersWhereItSaysSo) {
    Make();
    Attach(1);
    IKWDeviceChannel* preview = channels_[1];
    renderer_.seekAnswer = E_ABORT;
    // The renderer's StopStream answers E_NOTIMPL and its Seek E_ABORT, so the value shows which
    // of the two is returned.
    EXPECT_EQ(preview->CuePreview(1), E_ABORT) << "the seek's answer, not the cue's";
    // The renderer still answers E_ABORT, but a seek does not report it.
    EXPECT_EQ(preview->SeekPreview(2), S_OK);
    EXPECT_EQ(preview->StopPreview(), S_OK);
    // A channel object takes the steps of both transports whatever its index, so the preview's
    // object can be driven as channel B too.
    EXPECT_EQ(preview->StopChannelB(), S_OK) << "a stop succeeds whatever the renderer says";
    EXPECT_EQ(preview->RunChannelB(3), S_OK);
    EXPECT_EQ(preview->SetPlayClock(&clock_), S_OK);
    EXPECT_EQ(preview->SetPreviewClock(&clock_), S_OK);
    EXPECT_EQ(renderer_.calls.back(), "preview clock");
    EXPECT_EQ(preview->ReservedA(0, 0), S_OK);
    EXPECT_EQ(preview->ReservedB(0, 0), E_NOTIMPL);
    // Starts away from zero, so the check below proves that the refused call still wrote its
    // output.
    LONGLONG v = 7;
    EXPECT_EQ(preview->ReservedC(&v), E_NOTIMPL);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(preview->ReservedC(nullptr), E_POINTER);
    DWORD value = 0;
    EXPECT_EQ(preview->GetProperty(1, &value), E_NOTIMPL);
    EXPECT_EQ(preview->GetProperty(1, nullptr), E_POINTER);
}

TEST_F(Video, AttachAndDetachInEveryOrder) {
    Make();
    IKWDeviceChannel* b = channels_[0];
    // The play clock set before the attach is handed to the renderer's open.
    EXPECT_EQ(list_->SetPlayClock(&clock_), S_OK) << "not attached: not forwarded, still S_OK";
    // Called on the object itself rather than through the list, this keeps the clock although
    // nothing is attached yet.
    EXPECT_EQ(b->SetPlayClock(&clock_), S_OK);
    // Detach and the two seeks need an attached channel; run, cue and stop do not check for one.
    EXPECT_EQ(b->Detach(), kWrongState);
    EXPECT_EQ(b->SeekChannelB(1), kWrongState);

    // A real window: the renderer is told its client area.
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "VideoTestWindow";
    RegisterClassA(&wc);
    // A popup window without border or caption has a client area as large as the window, so the
    // renderer must be told exactly 320x240.
    HWND window = CreateWindowExA(0, "VideoTestWindow", "", WS_POPUP, 0, 0, 320, 240, nullptr, nullptr, nullptr,
                                  nullptr);
    ASSERT_NE(window, nullptr);
    VideoPreviewStartInfo params{};
    EXPECT_EQ(b->Attach(window, &renderer_, &params), S_OK);
    // The channel writes its kept clock into the caller's parameters, where the renderer finds it
    // when it opens.
    EXPECT_EQ(params.projectClock, &clock_);
    EXPECT_EQ(renderer_.openedWithClock, &clock_);
    EXPECT_EQ(renderer_.calls, (std::vector<std::string>{"open", "rect 320x240"}));
    // Refused before anything is touched, so the first attachment stays as it was.
    EXPECT_EQ(b->Attach(window, &renderer_, &params), kAlready);
    // S_FALSE is what a successful detach answers; the second detach fails because the flag is
    // gone.
    EXPECT_EQ(b->Detach(), S_FALSE);
    EXPECT_EQ(b->Detach(), kWrongState);
    DestroyWindow(window);

    // A renderer that cannot open: the channel stays attached with nothing to drive.
    renderer_.openAnswer = E_FAIL;
    renderer_.calls.clear();
    // The renderer's failure is returned, yet the attached flag stays set, which is why the next
    // attach is refused.
    EXPECT_EQ(b->Attach(nullptr, &renderer_, &params), E_FAIL);
    EXPECT_EQ(b->Attach(nullptr, &renderer_, &params), kAlready);
    // The list does forward this run, since the channel counts as attached, but there is no
    // renderer left to receive it.
    EXPECT_EQ(list_->RunChannelB(5), S_OK);
    EXPECT_EQ(b->CueChannelB(5), S_OK);
    // Neither a rectangle nor a run follows the failed open.
    EXPECT_EQ(renderer_.calls, (std::vector<std::string>{"open"}));
    // Needed before the next attach can succeed, because a failed open does not undo the
    // attachment.
    EXPECT_EQ(b->Detach(), S_FALSE);
    // Attached with no renderer at all: every step succeeds and does nothing.
    EXPECT_EQ(b->Attach(nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(b->RunChannelB(1), S_OK);
    EXPECT_EQ(b->SeekChannelB(1), S_OK);
}

TEST_F(Video, AllThreeChannelsAreNamedVideoDevice) {
    Make();
    for (IKWDeviceChannel* c : channels_) {
        WCHAR name[64] = {};
        // The length counts wide characters, not bytes.
        EXPECT_EQ(c->GetName(name, 64), S_OK);
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Video device");
    }
    // Filled with ones, so a zero at the end can only come from GetName. The name has 12
    // characters and does not fit into 4.
    WCHAR tiny[4] = {1, 1, 1, 1};
    EXPECT_EQ(channels_[0]->GetName(tiny, 4), S_OK);
    EXPECT_EQ(tiny[3], 0) << "always terminated";
}

TEST_F(Video, TheSourceKeepsTheFirstTwentyCaptureDevices) {
    std::vector<std::string> names;
    // Names run from "Camera 0" to "Camera 24", five more than are kept.
    for (int i = 0; i < 25; ++i) names.push_back("Camera " + std::to_string(i));
    Make(names);
    std::vector<IKWCaptureDevice*> captures = Captures();
    ASSERT_EQ(captures.size(), 20u);
    WCHAR name[64] = {};
    captures[19]->GetName(name, 64);
    // The last kept entry still has its own name, so the devices stay in the order given and the
    // surplus is cut from the end.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Camera 19");
    for (IKWCaptureDevice* d : captures) d->Release();
}

// The callback's code and its four trailing values, in the order in which they are passed.
struct SeekCall {
    DWORD code, a, b, c, d;
};

// The context is the vector handed to Open, so each test collects its own calls. The device
// ignores the returned value.
LONG RecordSeek(IKWCaptureDevice*, DWORD code, void* context, DWORD a, DWORD b, DWORD c, DWORD d) {
    static_cast<std::vector<SeekCall>*>(context)->push_back({code, a, b, c, d});
    return 0;
}

TEST_F(Video, ACaptureDeviceTellsItsClientOfASeekWhileStopped) {
    Make({"Camera"});
    std::vector<IKWCaptureDevice*> captures = Captures();
    ASSERT_EQ(captures.size(), 1u);
    IKWCaptureDevice* d = captures[0];
    std::vector<SeekCall> seeks;
    // The device keeps a pointer to this array and reads its first element at each reported seek,
    // so the array must live as long as the device is open.
    const DWORD descriptor[2] = {0xABCD, 2};
    EXPECT_EQ(d->Seek(1), kWrongState);
    // A null descriptor is refused and leaves no trace: the next Open succeeds instead of
    // answering that the device is already open.
    EXPECT_EQ(d->Open(nullptr, 0, 0, &RecordSeek, &seeks), E_POINTER);
    ASSERT_EQ(d->Open(descriptor, 0, 0, &RecordSeek, &seeks), S_OK);
    EXPECT_EQ(d->Open(descriptor, 0, 0, &RecordSeek, &seeks), kAlready);
    // The time has 1 in its high half and 5 in its low half; only the 5 reaches the callback.
    EXPECT_EQ(d->Seek(0x100000005LL), S_OK);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].code, 0u);
    EXPECT_EQ(seeks[0].a, 5u) << "the low half of the time";
    EXPECT_EQ(seeks[0].c, 0xABCDu);
    EXPECT_EQ(d->Start(), S_OK);
    // A started device runs through stop, pause and start without calling its client, so the count
    // below stays at 1.
    EXPECT_EQ(d->Seek(9), S_OK);
    EXPECT_EQ(seeks.size(), 1u) << "a started device restarts instead";
    EXPECT_EQ(d->Stop(), E_NOTIMPL);
    EXPECT_EQ(d->Close(0), S_FALSE);
    EXPECT_EQ(d->Close(0), kWrongState);
    d->Release();
}

// The objects as the source makes them: a channel's run and cue exclude each other, a stop
// clears both and a detach neither; a capture device keeps its index, and its Stop clears its
// state though it answers E_NOTIMPL, so a seek afterwards tells the client again.
TEST_F(Video, TheObjectsKeepTheirStatesAsTheTransportMovesThem) {
    // Made directly, without a source or a list. The construct function hands over one reference,
    // which the test releases below.
    CKwVideoChannel* c = VideoChannel_Construct(2);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Index(), 2u);
    WCHAR name[32] = {};
    c->GetName(name, 32);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(name)), u"Video device");
    // Make is not called in this test, so the reference that protects the fixture's renderer is
    // taken here.
    renderer_.AddRef();
    VideoPreviewStartInfo params{};
    ASSERT_EQ(c->Attach(nullptr, &renderer_, &params), S_OK);
    const DWORD attached = KWVIDEOCHANNEL_ATTACHED;
    struct Step {
        const char* what;
        HRESULT (*call)(CKwVideoChannel*);
        DWORD flags;
    };
    // The rows depend on each other: every step starts from the flags the one before it left. With
    // attached = 1, running = 2 and cued = 4, the values go 5, 3, 5, 1, 3 and finally 2, as the
    // detach clears only its own bit.
    const Step steps[] = {
        {"cue", [](CKwVideoChannel* x) { return x->CueChannelB(1); }, attached | KWVIDEOCHANNEL_CUED},
        {"run", [](CKwVideoChannel* x) { return x->RunChannelB(1); }, attached | KWVIDEOCHANNEL_RUNNING},
        {"cue preview", [](CKwVideoChannel* x) { return x->CuePreview(1); }, attached | KWVIDEOCHANNEL_CUED},
        {"stop", [](CKwVideoChannel* x) { return x->StopChannelB(); }, attached},
        {"run preview", [](CKwVideoChannel* x) { return x->RunPreview(1); }, attached | KWVIDEOCHANNEL_RUNNING},
        {"detach", [](CKwVideoChannel* x) { return x->Detach(); }, KWVIDEOCHANNEL_RUNNING},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // Tests for success rather than S_OK, because the detach answers S_FALSE.
        EXPECT_TRUE(SUCCEEDED(s.call(c)));
        EXPECT_EQ(c->Flags(), s.flags);
    }
    c->Release();

    CKwVideoCaptureDevice* d = VideoCapture_Construct(7, "Desk Camera");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->DeviceIndex(), 7u);
    std::vector<SeekCall> seeks;
    const DWORD descriptor[1] = {0x55};
    ASSERT_EQ(d->Open(descriptor, 0, 0, &RecordSeek, &seeks), S_OK);
    EXPECT_EQ(d->Start(), S_OK);
    EXPECT_EQ(d->Seek(3), S_OK);
    EXPECT_TRUE(seeks.empty());
    // The restart inside Seek ends with Start, so the flags are the same as before it: open and
    // started, 1 | 2 = 3.
    EXPECT_EQ(d->Flags(), DWORD(KWVIDEOCAPTURE_OPEN | KWVIDEOCAPTURE_STARTED));
    EXPECT_EQ(d->Stop(), E_NOTIMPL);
    EXPECT_EQ(d->Flags(), DWORD(KWVIDEOCAPTURE_OPEN));
    // With the started bit gone, the seek takes the other path and calls the client.
    EXPECT_EQ(d->Seek(4), S_OK);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].a, 4u);
    EXPECT_EQ(d->Pause(), S_OK);
    EXPECT_EQ(d->Flags(), DWORD(KWVIDEOCAPTURE_OPEN | KWVIDEOCAPTURE_PAUSED));
    d->Release();
}

TEST(VideoDeviceList, TheTransportsListCarriesTheVideoSource) {
    IKWDeviceList* list = nullptr;
    // Unlike the fixture's list, this one is not given its sources: the create function supplies
    // them.
    ASSERT_EQ(DevList_Create(nullptr, IID_IKWDeviceList, reinterpret_cast<void**>(&list), 0), S_OK);
    IKWDeviceListEnum* b = nullptr;
    ASSERT_EQ(list->EnumListB(&b), S_OK);
    IUnknown* items[4] = {};
    ULONG fetched = 0;
    // Four items are asked for and three exist. The answer is still S_OK, so only the fetched
    // count tells how many entries are valid and need a release.
    EXPECT_EQ(b->Next(4, items, &fetched), S_OK);
    EXPECT_EQ(fetched, 3u);
    for (ULONG i = 0; i < fetched; ++i) items[i]->Release();
    b->Release();
    IKWDeviceListEnum* a = nullptr;
    ASSERT_EQ(list->EnumListA(&a), S_OK);
    EXPECT_EQ(a->Next(1, items, nullptr), S_FALSE) << "no capture devices on this system";
    a->Release();
    EXPECT_EQ(list->CueChannelA(), E_NOTIMPL);
    EXPECT_EQ(list->RunChannelB(0), S_OK) << "nothing attached: nothing done";
    list->Release();
}

}  // namespace
