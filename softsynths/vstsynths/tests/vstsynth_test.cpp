// One instrument as the engine drives it: loaded from the tests' instrument libraries in this
// process, opened by a port client that fills the play list block by block (as the engine's
// proxy does), prepared by a "bus" with a stereo float mix and rendered block by block.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/realtime.h"
#include "softsynths/vstsynths/tests/vstinstrument.h"
#include "softsynths/vstsynths/vstsynth.h"
#include "testing/rtalloc.h"

// A plug-in that faulted is never closed: what it allocated stays its own (the program tests make
// the sine fault on purpose). The archive's instrument keeps a few bytes its entry allocates;
// SDL's start under X (the editor test) leaves the session bus library's buffers.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:crashprocess.so\nleak:sine.so\nleak:ZynAddSubFX.so\nleak:libdbus-1.so\n";
}
// The archive's instrument's threads talk among themselves without the thread checker seeing
// their order.
extern "C" const char* __tsan_default_suppressions() { return "race:ZynAddSubFX.so\n"; }

namespace {

using namespace vsti;
using vstitest::Instrument;
using vstitest::RecordOf;

constexpr KWNANOTIME kSecond = 10000000;

WAVEFORMATEX Stereo(DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = 8;
    f.nAvgBytesPerSec = rate * 8;
    return f;
}

// The port's client: hands each block's events to the play list, as the proxy does.
struct Client {
    struct Event {
        KWNANOTIME time;
        ULONG message;
    };
    std::vector<Event> events;
    KWNANOTIME position = 0;
    int fills = 0;

    static HRESULT Callback(IKWMIDIOutPort*, ULONG message, void* context, MidiEventBuffer* buffer, KWNANOTIME span) {
        auto* self = static_cast<Client*>(context);
        if (message != kVstFillMessage) return S_OK;
        ++self->fills;
        buffer->SetStartTime(self->position);
        for (const Event& e : self->events)
            if (e.time >= self->position && e.time < self->position + span) buffer->AddShortEvent(e.time, e.message, 0);
        KWNANOTIME duration = 0;
        if (buffer->GetDuration(&duration) != S_OK) self->position += span;
        return S_OK;
    }
};

struct Loaded {
    VstSynthEntry entry{};
    VstSynth* synth = nullptr;
    IKWSoftSynth* soft = nullptr;
    IKWMIDIOutPort* port = nullptr;
    TestInstrumentRecord* record = nullptr;
    Client client;
    WAVEFORMATEX mix{};
    LONG block = 512;

    explicit Loaded(const char* stem, const char* fullPath = nullptr) {
        std::strncpy(entry.path, fullPath ? fullPath : Instrument(stem).c_str(), sizeof entry.path - 1);
        EXPECT_EQ(VstSynth_Create(&entry, &synth), S_OK) << stem;
        if (!synth) return;
        soft = VstSynth_AsSoftSynth(synth);
        soft->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&port));
        record = RecordOf(stem);
        if (record) std::memset(record, 0, sizeof *record);
    }
    ~Loaded() {
        if (port) port->Release();
        if (synth) VstSynth_Release(synth);
    }
    // Open, prepare and start playing at `from`.
    void Play(DWORD rate = 44100, KWNANOTIME from = 0, LONG blockFrames = 512) {
        block = blockFrames;
        mix = Stereo(rate);
        client.position = from;
        ASSERT_EQ(port->Open(0, 0, &Client::Callback, &client, 0), S_OK);
        ASSERT_EQ(soft->Prepare(&mix, ULONG(block)), S_OK);
        ASSERT_EQ(port->Preroll(from), S_OK);
        ASSERT_EQ(port->Start(from), S_OK);
    }
    // Renders `blocks` blocks under the real-time mark; interleaved stereo. A block in which
    // the plug-in faults is not counted: the sanitizers' own bookkeeping of the jump back out of
    // the fault allocates.
    std::vector<float> Render(int blocks, bool countAllocations = true) {
        std::vector<float> out(size_t(blocks) * size_t(block) * 2, 9.0f);
        const long long before = kwtest::RealTimeAllocations();
        for (int b = 0; b < blocks; ++b) {
            KwRealTimeScope mark;
            EXPECT_EQ(soft->Render(out.data() + size_t(b) * size_t(block) * 2, DWORD(b * block), block), block);
        }
        if (countAllocations) {
            EXPECT_EQ(kwtest::RealTimeAllocations(), before) << "the render allocated";
        }
        return out;
    }
};

double Sine(long frame, double rate, double amplitude = 0.5) {
    return amplitude * std::sin(2 * M_PI * 440.0 * double(frame) / rate);
}

TEST(VstSynth, LoadsWhatIsAnInstrumentAndRecordsWhatIsNot) {
    struct Case {
        const char* stem;
        HRESULT result;
        DWORD flags;
    } cases[] = {
        {"sine", S_OK, 0},
        {"mono", S_OK, 0},  // the older entry name
        {"noeditor", S_OK, kEntryNoEditor},
        {"noentry", 1, kEntryNotInstrument | kEntryProbeIncomplete},
        {"plain", 1, kEntryNotInstrument | kEntryProbeIncomplete},
        {"crashmain", kVstFaulted, kEntryNotInstrument | kEntryProbeIncomplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        VstSynthEntry entry{};
        entry.flags = kEntryEnabled;
        std::strncpy(entry.path, Instrument(c.stem).c_str(), sizeof entry.path - 1);
        VstSynth* synth = nullptr;
        EXPECT_EQ(VstSynth_Create(&entry, &synth), c.result);
        EXPECT_EQ(entry.flags & ~kEntryEnabled, c.flags);
        if (c.result != S_OK) {
            EXPECT_EQ(synth, nullptr);
            EXPECT_EQ(entry.flags & kEntryEnabled, 0u);
            continue;
        }
        EXPECT_STREQ(VstSynth_EffectName(synth), "Test Sine");
        EXPECT_STREQ(VstSynth_ProductName(synth), "Test Sine Instrument");
        EXPECT_STREQ(entry.vendor, "Trel Tests");
        EXPECT_EQ(entry.vendorVersion, 1001);
        EXPECT_EQ(entry.uniqueId, 0x54734931);
        char name[64] = {};
        EXPECT_EQ(VstSynth_AsSoftSynth(synth)->GetSynthName(name, sizeof name), 1);
        EXPECT_STREQ(name, "Test Sine");
        VstSynth_Release(synth);
    }
    // A library without an entry is never loaded at all.
    EXPECT_EQ(RecordOf("noentry"), nullptr);
}

TEST(VstSynth, FindsTheEntryInTheDynamicSymbols) {
    EXPECT_EQ(VstSynth_FindEntryName(Instrument("sine").c_str()), "VSTPluginMain");
    EXPECT_EQ(VstSynth_FindEntryName(Instrument("mono").c_str()), "main");
    EXPECT_EQ(VstSynth_FindEntryName(Instrument("noentry").c_str()), "");
    EXPECT_EQ(VstSynth_FindEntryName(__FILE__), "");
    EXPECT_EQ(VstSynth_FindEntryName("/nonexistent/x.so"), "");
}

// Output 1 on the left, output 2 (or 1 again) on the right; outputs 3 and up are not heard.
TEST(VstSynth, OutputsReachTheFirstTwoChannels) {
    struct Case {
        const char* stem;
        double rightGain;
    } cases[] = {{"sine", 0.25}, {"mono", 0.5}, {"quad", 0.25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stem);
        Loaded s(c.stem);
        ASSERT_TRUE(s.synth);
        s.client.events = {{0, 0x7F4590u}};  // A4 at full velocity at time 0
        s.Play();
        const std::vector<float> out = s.Render(4);
        double worst = 0;
        for (long i = 0; i < 4 * s.block; ++i) {
            worst = std::max(worst, std::fabs(out[2 * size_t(i)] - Sine(i, 44100)));
            worst = std::max(worst, std::fabs(out[2 * size_t(i) + 1] - Sine(i, 44100, c.rightGain)));
        }
        EXPECT_LT(worst, 1e-4);
    }
}

// An event sounds from its own frame, whichever block it falls in, also when the bus renders
// less than the block it prepared the synth with.
TEST(VstSynth, NotesStartAtTheirFrame) {
    for (const LONG prepared : {512, 12000}) {
        SCOPED_TRACE(prepared);
        Loaded s("sine");
        ASSERT_TRUE(s.synth);
        s.client.events = {{kSecond, 0x7F4590u}, {kSecond + kSecond / 2, 0x004580u}};
        s.Play(48000, 0, prepared);
        s.block = 500;  // what each render asks for
        const int blocks = 48000 * 2 / 500;
        const std::vector<float> out = s.Render(blocks);
        long first = -1, last = -1;
        for (long i = 0; i < blocks * 500; ++i)
            if (out[2 * size_t(i)] != 0.0f) {
                if (first < 0) first = i;
                last = i;
            }
        EXPECT_NEAR(first, 48001, 1);  // the sine starts at 0 on frame 48,000
        EXPECT_NEAR(last, 72000, 1);
        for (long i = 48000; i < 48100; ++i) EXPECT_NEAR(out[2 * size_t(i)], Sine(i - 48000, 48000), 1e-4) << i;
        EXPECT_EQ(s.record->processLevel, 2);  // playing
        EXPECT_EQ(s.record->events, 2);        // each once
    }
}

TEST(VstSynth, SendNoteAddsItsEndWithTheTopByteAsReleaseVelocity) {
    Loaded s("sine");
    ASSERT_TRUE(s.synth);
    WAVEFORMATEX mix = Stereo(44100);
    ASSERT_EQ(s.soft->Prepare(&mix, 441), S_OK);
    s.block = 441;
    ASSERT_EQ(s.port->StartImmediate(), S_OK);
    ASSERT_EQ(s.port->SendShortMsgDelayed(0x23u << 24 | 0x7F3C90u, kSecond / 50), S_OK);  // 20 ms
    ASSERT_EQ(s.port->SendShortMsgDelayed(0x23u << 24 | 0x7F4090u, 0), S_OK);
    s.Render(4);
    ASSERT_EQ(s.record->events, 3);
    EXPECT_EQ(s.record->eventData[0], 0x7F3C90);
    EXPECT_EQ(s.record->eventData[1], 0x7F4090);
    EXPECT_EQ(s.record->eventData[2], 0x233C80);  // channel 0, key 0x3C, velocity 0x23
    EXPECT_EQ(s.record->framesBefore[2] + s.record->eventFrames[2], 882);
    EXPECT_EQ(s.record->processLevel, 3);  // live
    EXPECT_EQ(s.port->StopImmediate(), S_OK);
}

TEST(VstSynth, StopSendsAllNotesOffOncePerChannel) {
    Loaded s("sine");
    ASSERT_TRUE(s.synth);
    s.client.events = {{0, 0x7F4590u}};
    s.Play();
    s.Render(2);
    const int calls = s.record->processCalls, events = s.record->events;
    ASSERT_EQ(s.port->Stop(), S_OK);
    EXPECT_EQ(s.record->processCalls - calls, 16);
    ASSERT_EQ(s.record->events - events, 16);
    for (int ch = 0; ch < 16; ++ch) {
        EXPECT_EQ(s.record->eventData[events + ch], int(0xB0u | unsigned(ch) | 123u << 8)) << ch;
        EXPECT_EQ(s.record->eventFrames[events + ch], 0);
    }
    // Stopped: silence.
    const std::vector<float> out = s.Render(1);
    for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(VstSynth, AFaultInProcessingCostsOnlyTheInstrument) {
    Loaded s("crashprocess");
    ASSERT_TRUE(s.synth);
    s.client.events = {{0, 0x7F4590u}};
    s.Play();
    const std::vector<float> out = s.Render(8, false);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_TRUE(VstSynth_Flags(s.synth) & kSynthFaulted);
    EXPECT_EQ(s.record->processCalls, 0);  // it faulted in its first block and was not called again
    // The next block is silence with no allocation and no call.
    EXPECT_EQ(s.Render(1), std::vector<float>(size_t(2 * s.block), 0.0f));
    EXPECT_EQ(s.port->Stop(), S_OK);
    EXPECT_EQ(s.port->Close(), S_OK);
}

// Messages sent from another thread while the mixing thread renders: every one the port took
// reaches the plug-in once, and the render neither waits nor allocates.
TEST(VstSynth, SendsBesideRenderReachThePlugIn) {
    Loaded s("sine");
    ASSERT_TRUE(s.synth);
    WAVEFORMATEX mix = Stereo(44100);
    ASSERT_EQ(s.soft->Prepare(&mix, 256), S_OK);
    s.block = 256;
    ASSERT_EQ(s.port->StartImmediate(), S_OK);
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    // A full queue refuses a message until the next render drains it; the sender tries again,
    // so how many arrive never depends on how fast this machine renders.
    std::thread sender([&] {
        const auto give = [&](ULONG message) {
            for (int tries = 0; tries < 100000; ++tries) {
                if (s.port->SendShortMsg(message, 0) == S_OK) {
                    ++taken;
                    return;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
        };
        for (int i = 0; i < 600; ++i) {
            const ULONG key = ULONG(i % 128);
            give(0x400090u | key << 8);
            give(0x000080u | key << 8);
            if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        done = true;
    });
    while (!done) s.Render(1);
    sender.join();
    s.Render(4);
    EXPECT_EQ(taken.load(), 1200);
    ASSERT_EQ(s.record->events, taken.load());
    std::vector<int> count(2 * 128, 0);
    for (int i = 0; i < s.record->events; ++i) {
        const int data = s.record->eventData[i];
        ASSERT_TRUE((data & 0xFF00FF) == 0x400090 || (data & 0xFF00FF) == 0x000080) << std::hex << data;
        ++count[size_t(((data & 0xF0) == 0x90 ? 128 : 0) + ((data >> 8) & 0x7F))];
    }
    for (int key = 0; key < 128; ++key) {
        const int sent = 600 / 128 + (key < 600 % 128 ? 1 : 0);
        EXPECT_EQ(count[size_t(key)], sent) << key;
        EXPECT_EQ(count[size_t(128 + key)], sent) << key;
    }
    EXPECT_EQ(s.port->StopImmediate(), S_OK);
}

// The archive's instrument (the zynaddsubfx-vst package), when it is installed, plays a held
// note.
TEST(VstSynth, TheArchivesInstrumentSounds) {
    const char* path = "/usr/lib/vst/ZynAddSubFX.so";
    if (access(path, R_OK) != 0) GTEST_SKIP() << "zynaddsubfx-vst is not installed";
    Loaded s("ZynAddSubFX", path);
    ASSERT_TRUE(s.synth);
    EXPECT_EQ(s.entry.flags & kEntryNotInstrument, 0u);
    VstSynth* synth = s.synth;
    s.client.events = {{kSecond, 0x644590u}};
    {
        WAVEFORMATEX first = Stereo(44100);
        ASSERT_EQ(s.soft->Prepare(&first, 12000), S_OK);
        ASSERT_EQ(s.soft->Unprepare(), S_OK);
    }
    s.Play(48000, 0, 12000);
    const std::vector<float> out = s.Render(10, false);
    double sum = 0;
    for (float v : out) sum += double(v) * v;
    EXPECT_FALSE(VstSynth_Flags(synth) & kSynthFaulted);
    EXPECT_GT(std::sqrt(sum / double(out.size())), 0.01);
}

// A MIDI input port that only counts the ports that ask to get, or stop getting, its input.
class ThruSource final : public KwComObject<IKWMIDIInPort> {
public:
    int attached = 0, detached = 0;
    ULONG Refs() {
        AddRef();
        return Release();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IKWMIDIInPort); }
    HRESULT STDMETHODCALLTYPE GetPortID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPortID(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddSink(IKWMIDIInPortSink*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveSink(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProperty(ULONG, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProperty(ULONG, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetName(char*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetModel(EMIDIDRVMODEL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Open(void**, ULONG*, ULONG*, MidiInCallback, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueueBuffer(void*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddBuffer(void*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AttachThruPort(IKWMIDIOutPort*) override {
        ++attached;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DetachThruPort(IKWMIDIOutPort*) override {
        ++detached;
        return S_OK;
    }
};

// The settings words and the two flags are only kept; thru mute tells the linked source to stop
// or resume passing its input, and flag A and the mute count only while a source is linked.
TEST(VstSynth, PortSettingsFlagsAndThruMute) {
    Loaded s("sine");
    ASSERT_TRUE(s.synth);
    const GUID settings = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(s.port->SetPortID(&settings), S_OK);
    GUID back{};
    ASSERT_EQ(s.port->GetPortID(&back), S_OK);
    EXPECT_EQ(std::memcmp(&back, &settings, sizeof back), 0);
    EXPECT_EQ(s.port->GetPortID(nullptr), E_POINTER);

    EXPECT_EQ(s.port->SetEnabled(TRUE), S_OK);
    EXPECT_EQ(s.port->SetArmed(TRUE), S_OK);
    EXPECT_EQ(s.port->SetThruDetached(TRUE), S_FALSE);  // no source to tell
    EXPECT_EQ(s.port->IsEnabled(), S_FALSE);
    EXPECT_EQ(s.port->IsArmed(), S_OK);
    EXPECT_EQ(s.port->IsThruDetached(), S_FALSE);

    auto* source = new ThruSource;
    source->AddRef();
    ASSERT_EQ(s.port->SetThruSource(source), S_OK);
    EXPECT_EQ(source->attached, 1);
    EXPECT_EQ(source->Refs(), 2u);
    EXPECT_EQ(s.port->IsEnabled(), S_OK);
    EXPECT_EQ(s.port->IsThruDetached(), S_OK);
    IKWMIDIInPort* linked = nullptr;
    ASSERT_EQ(s.port->GetThruSource(&linked), S_OK);
    EXPECT_EQ(linked, source);
    linked->Release();

    EXPECT_EQ(s.port->SetThruDetached(FALSE), S_OK);
    EXPECT_EQ(source->attached, 2);
    EXPECT_EQ(s.port->IsThruDetached(), S_FALSE);
    EXPECT_EQ(s.port->SetThruDetached(TRUE), S_OK);
    EXPECT_EQ(source->detached, 1);
    EXPECT_EQ(s.port->SetArmed(FALSE), S_OK);
    EXPECT_EQ(s.port->IsArmed(), S_FALSE);

    // Unlinking tells the source and lets it go.
    ASSERT_EQ(s.port->SetThruSource(nullptr), S_OK);
    EXPECT_EQ(source->detached, 2);
    EXPECT_EQ(source->Refs(), 1u);
    EXPECT_EQ(s.port->IsEnabled(), S_FALSE);
    EXPECT_EQ(s.port->GetThruSource(&linked), E_NOINTERFACE);
    EXPECT_EQ(linked, nullptr);
    source->Release();

    // What the port does not do says so, and clears what it would hand out.
    IKWMIDIOutPort2* second = reinterpret_cast<IKWMIDIOutPort2*>(&back);
    EXPECT_EQ(s.port->GetOutPort2(&second), E_NOTIMPL);
    EXPECT_EQ(second, nullptr);
    ULONG ticks = 0;
    EXPECT_EQ(s.port->GetPositionTicks(&ticks), E_NOTIMPL);
}

TEST(VstSynth, PortStatesAndInstanceInfo) {
    Loaded s("sine");
    ASSERT_TRUE(s.synth);
    EXPECT_EQ(s.port->Close(), KWMIDI_E_WRONGSTATE);
    // Messages to a port that is neither open nor live go nowhere.
    EXPECT_EQ(s.port->SendShortMsg(0x7F4590u, 0), S_OK);
    SoftSynthInfo info{};
    info.mask = 0xF;
    ASSERT_EQ(s.soft->GetInstanceInfo(&info), S_OK);
    EXPECT_EQ(info.kind, 1u);
    EXPECT_EQ(info.mask, 0xFu);
    EXPECT_STREQ(info.firstText, Instrument("sine").c_str());
    EXPECT_STREQ(info.name, "Test Sine");
    EXPECT_STREQ(info.product, "Test Sine Instrument");
    EXPECT_STREQ(info.vendor, "Trel Tests");
    EXPECT_EQ(info.firstNumber, 1001u);
    EXPECT_EQ(info.secondNumber, 0x54734931u);
    for (char* t : {info.firstText, info.name, info.product, info.vendor}) CoTaskMemFree(t);
}

}  // namespace
