// The DLS soft synth as its hosts see it: the library loaded from the program's "MIDI Drivers"
// folder, its class (through the export and through the MIDI driver manager's scan), a synth
// playing the events its port is handed block by block, its saved state, and the collection
// manager with a one-instrument DLS file written here. The layer's synthesizer plays the small
// General MIDI SoundFont with reverb and chorus off.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/engine/drivers/driverscan.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "platform/realtime.h"
#include "softsynths/dlssynth/dlssynth.h"
#include "softsynths/dlssynth/tests/dlsfile.h"
#include "testing/rtalloc.h"
#include "testing/testenv.h"

// FluidSynth's DLS reader keeps a copy of each instrument's name text it asks libinstpatch
// for: a few bytes per load, the library's own. Without frame pointers in GLib the leak's stack
// ends in GLib's allocator, so that is what is named.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:ipatch_dls2_info_get_property\nleak:libglib-2.0.so\n";
}

namespace {

using namespace dls;

constexpr char kSoundFont[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr char kLibrary[] = KW_PROGRAM_DIR "/MIDI Drivers/kwdlssynth.so";

WAVEFORMATEX FloatFormat(DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = 8;
    f.nAvgBytesPerSec = rate * 8;
    return f;
}

DlsCollectionRecord Record(const std::string& path = "") {
    DlsCollectionRecord r{};
    r.size = sizeof r;
    std::strncpy(r.path, path.c_str(), sizeof r.path - 1);
    return r;
}

std::string Units(const BYTE* at) {
    std::string out;
    for (int i = 0; i < 261; ++i) {
        const WCHAR c = WCHAR(at[2 * i] | at[2 * i + 1] << 8);
        if (!c) break;
        out.push_back(char(c));
    }
    return out;
}

// The events a test's port client hands the synth: each with its time, put into the block whose
// span holds it (as the engine's proxy does).
struct Client {
    struct Event {
        KWNANOTIME time;
        ULONG message;
    };
    std::vector<Event> events;
    std::vector<std::pair<ULONG, KWNANOTIME>> calls;  // message, span
    std::vector<HRESULT> pending;                     // GetDuration of the buffer as handed over
    KWNANOTIME position = 0;
    HRESULT answer = S_OK;

    Client() {
        calls.reserve(64);  // the callback runs under the real-time mark
        pending.reserve(64);
    }

    static HRESULT Callback(IKWMIDIOutPort*, ULONG message, void* context, MidiEventBuffer* buffer, KWNANOTIME span) {
        auto* self = static_cast<Client*>(context);
        if (self->calls.size() < 64) self->calls.emplace_back(message, span);
        if (message != 969 || !buffer) return S_OK;
        KWNANOTIME d = 0;
        if (self->pending.size() < 64) self->pending.push_back(buffer->GetDuration(&d));
        if (FAILED(self->answer)) return self->answer;
        buffer->SetStartTime(self->position);
        for (const Event& e : self->events)
            if (e.time >= self->position && e.time < self->position + span) buffer->AddShortEvent(e.time, e.message, 0);
        self->position += span;
        return S_OK;
    }
};

class DlsSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_TRUE(DirectMusic_Configure((std::string("soundfont=") + kSoundFont + ";reverb=no;chorus=no").c_str()));
        library_ = LoadLibraryA(kLibrary);
        ASSERT_NE(library_, nullptr);
        entry_ = ProcAddressAs<HRESULT (*)(IKWMIDIDriverClass**)>(GetProcAddress(library_, KWMIDI_PLUGIN_ENTRY));
        ASSERT_NE(entry_, nullptr);
        ASSERT_EQ(entry_(&class_), S_OK);
        ASSERT_EQ(class_->QueryInterface(IID_IKWSoftSynthClass, reinterpret_cast<void**>(&synthClass_)), S_OK);
        ASSERT_EQ(class_->QueryDriverInterface(IID_DlsCollectionManager, reinterpret_cast<void**>(&manager_)), S_OK);
        dir_ = kwtest::MakeTempDir("dls");
    }
    void TearDown() override {
        for (IUnknown* u : held_) u->Release();
        if (manager_) manager_->Release();
        if (synthClass_) synthClass_->Release();
        if (class_) class_->Release();
        if (library_) FreeLibrary(library_);
        DirectMusic_Configure(nullptr);
        CoUninitialize();
    }

    IKWSoftSynth* NewSynth() {
        IKWSoftSynth* synth = nullptr;
        EXPECT_EQ(synthClass_->CreateSynth(nullptr, &synth), S_OK);
        if (synth) held_.push_back(synth);
        return synth;
    }
    IKWMIDIOutPort* PortOf(IKWSoftSynth* synth) {
        IKWMIDIOutPort* port = nullptr;
        EXPECT_EQ(synth->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&port)), S_OK);
        if (port) held_.push_back(port);
        return port;
    }
    IKWMIDIOutPort2* SecondOf(IKWSoftSynth* synth) {
        IKWMIDIOutPort2* second = nullptr;
        EXPECT_EQ(PortOf(synth)->GetOutPort2(&second), S_OK);
        if (second) held_.push_back(second);
        return second;
    }
    std::string WriteSet(const std::string& file, const std::string& name) {
        const std::string path = dir_ + "/" + file;
        EXPECT_TRUE(dlstest::WriteSineDls(path, name));
        return path;
    }
    LONG SetCount() {
        LONG n = 0;
        for (DlsCollectionRecord r = Record(); manager_->GetCollection(n, &r) == S_OK; r = Record()) ++n;
        return n;
    }
    // Renders `blocks` blocks of `frames` as the synth bus does, under the real-time mark;
    // interleaved stereo.
    std::vector<float> RenderBlocks(IKWSoftSynth* synth, int blocks, LONG frames) {
        std::vector<float> out(size_t(blocks) * size_t(frames) * 2);
        const long long before = kwtest::RealTimeAllocations();
        for (int b = 0; b < blocks; ++b) {
            KwRealTimeScope mark;
            EXPECT_EQ(synth->Render(out.data() + size_t(b) * size_t(frames) * 2, DWORD(b * frames), frames), frames);
        }
        EXPECT_EQ(kwtest::RealTimeAllocations(), before) << "the render allocated";
        return out;
    }

    HMODULE library_ = nullptr;
    HRESULT (*entry_)(IKWMIDIDriverClass**) = nullptr;
    IKWMIDIDriverClass* class_ = nullptr;
    IKWSoftSynthClass* synthClass_ = nullptr;
    IDlsCollectionManager* manager_ = nullptr;
    std::vector<IUnknown*> held_;
    std::string dir_;
};

// --- the class ----------------------------------------------------------------------------------

TEST_F(DlsSynthTest, TheClassOffersOneSynthAndItsCollectionManager) {
    EXPECT_EQ(class_->GetModel(), MIDIDRV_SOFTSYNTH);
    EXPECT_EQ(synthClass_->GetSynthKind(), 0);
    SoftSynthInfo info{};
    info.mask = 0xF;
    ASSERT_EQ(synthClass_->GetSynthInfo(0, &info), S_OK);
    EXPECT_EQ(info.mask, 0xEu);
    EXPECT_EQ(info.firstText, nullptr);
    ASSERT_TRUE(info.name && info.product && info.vendor);
    EXPECT_STREQ(info.name, "DLS Soft Synth");
    EXPECT_STREQ(info.product, "Vantorel DLS Soft Synth");
    EXPECT_STREQ(info.vendor, "Vantorel, Inc.");
    EXPECT_EQ(info.firstNumber, 1u);
    EXPECT_EQ(info.secondNumber, 1u);
    for (char* t : {info.name, info.product, info.vendor}) CoTaskMemFree(t);

    // Past the one synth: S_FALSE, the record as it was.
    SoftSynthInfo past{};
    std::memset(&past, 0x5A, sizeof past);
    const SoftSynthInfo copy = past;
    EXPECT_EQ(synthClass_->GetSynthInfo(1, &past), S_FALSE);
    EXPECT_EQ(std::memcmp(&past, &copy, sizeof past), 0);

    SoftSynthInfo request{};
    request.kind = 1;  // the status word
    IKWSoftSynth* synth = reinterpret_cast<IKWSoftSynth*>(1);
    EXPECT_EQ(synthClass_->CreateSynth(&request, &synth), E_INVALIDARG);
    EXPECT_EQ(synth, nullptr);

    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(class_->QueryDriverInterface(IID_IKWSoftSynthClass, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST_F(DlsSynthTest, TheDriverManagersScanKeepsTheClassOnlyWhenTheLayerHasASynthesizerPort) {
    kwdrv::DriverBaseFolderForTests() = KW_PROGRAM_DIR;
    auto classesFound = [] {
        IKWMIDIDriverManager* manager = nullptr;
        EXPECT_EQ(KwMIDIDriverManager_Create(nullptr, IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager), 0),
                  S_OK);
        manager->RegisterDrivers(KWMIDI_REG_SOFTSYNTHS | 0x100);
        IEnumKWMIDIDriverClass* classes = nullptr;
        std::vector<std::string> names;
        if (manager->EnumDriverClasses(&classes) == S_OK) {
            IKWMIDIDriverClass* c = nullptr;
            while (classes->Next(1, &c, nullptr) == S_OK) {
                char name[64] = "";
                c->GetName(name, sizeof name);
                names.push_back(name);
                c->Release();
            }
            classes->Release();
        }
        manager->Release();
        return names;
    };
    EXPECT_EQ(classesFound(), std::vector<std::string>{"Microsoft GM SoftSynth"});

    // A layer without the software synthesizer: the export fails and nothing is kept.
    ASSERT_TRUE(DirectMusic_Configure("synth=no"));
    IKWMIDIDriverClass* none = reinterpret_cast<IKWMIDIDriverClass*>(1);
    EXPECT_EQ(entry_(&none), E_UNEXPECTED);
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(classesFound().empty());
    kwdrv::DriverBaseFolderForTests().clear();
}

// --- a synth ------------------------------------------------------------------------------------

TEST_F(DlsSynthTest, ANoteHandedOverInItsBlockSoundsFromItsFrame) {
    IKWSoftSynth* synth = NewSynth();
    IKWMIDIOutPort* port = PortOf(synth);
    Client client;
    // Note 60 from 0.5 s to 1.0 s (48 kHz: frames 24,000 to 48,000).
    client.events = {{5000000, 0x00643C90}, {10000000, 0x00003C80}};
    ASSERT_EQ(port->Open(0, 0, &Client::Callback, &client, 0), S_OK);
    ASSERT_EQ(client.calls.at(0).first, 0u);
    const WAVEFORMATEX mix = FloatFormat(48000);
    ASSERT_EQ(synth->Prepare(&mix, 512), S_OK);
    ASSERT_EQ(port->Preroll(0), S_OK);
    ASSERT_EQ(port->Start(0), S_OK);
    const std::vector<float> out = RenderBlocks(synth, 120, 512);  // 61,440 frames
    size_t first = 0;
    while (first < out.size() / 2 && out[first * 2] == 0.0f && out[first * 2 + 1] == 0.0f) ++first;
    EXPECT_GE(first, 23990u);  // not at its block's start (23,552)
    EXPECT_LE(first, 24064u);
    double sum = 0;
    for (size_t f = 26400; f < 45600; ++f) sum += double(out[f * 2]) * out[f * 2];
    EXPECT_GT(std::sqrt(sum / 19200.0), 0.01);
    EXPECT_EQ(port->Stop(), S_OK);
    EXPECT_EQ(synth->Unprepare(), S_OK);
    EXPECT_EQ(port->Close(), S_OK);
    EXPECT_EQ(port->Close(), KWMIDI_E_WRONGSTATE);
}

// What the render benchmark gates on: the same events render to the same samples, whichever
// synth plays them and whenever.
TEST_F(DlsSynthTest, TheSameEventsRenderTheSameSamples) {
    std::vector<float> renders[2];
    for (std::vector<float>& out : renders) {
        IKWSoftSynth* synth = NewSynth();
        IKWMIDIOutPort* port = PortOf(synth);
        Client client;
        // A chord whose notes start inside blocks, one of them let go early.
        for (int k = 0; k < 6; ++k)
            client.events.push_back({KWNANOTIME(100000 + 37000 * k), ULONG(0x00503090 | (48 + 5 * k) << 8)});
        client.events.push_back({KWNANOTIME(2500000), ULONG(0x00403080 | 48 << 8)});
        ASSERT_EQ(port->Open(0, 0, &Client::Callback, &client, 0), S_OK);
        const WAVEFORMATEX mix = FloatFormat(48000);
        ASSERT_EQ(synth->Prepare(&mix, 512), S_OK);
        ASSERT_EQ(port->Preroll(0), S_OK);
        ASSERT_EQ(port->Start(0), S_OK);
        out = RenderBlocks(synth, 40, 512);
        port->Stop();
        synth->Unprepare();
        port->Close();
    }
    float peak = 0;
    for (float v : renders[0]) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
    EXPECT_TRUE(renders[0] == renders[1]);
}

TEST_F(DlsSynthTest, OneEventBlockIsAskedForPerRenderBlockAndAFailingClientSilencesIt) {
    IKWSoftSynth* synth = NewSynth();
    IKWMIDIOutPort* port = PortOf(synth);
    Client client;
    ASSERT_EQ(port->Open(0, 0, &Client::Callback, &client, 0), S_OK);
    const WAVEFORMATEX mix = FloatFormat(44100);
    ASSERT_EQ(synth->Prepare(&mix, 512), S_OK);
    port->Preroll(0);
    port->Start(0);
    std::vector<float> out(1024);
    EXPECT_EQ(synth->Render(out.data(), 0, 512), 512);
    ASSERT_EQ(client.calls.size(), 2u);
    EXPECT_EQ(client.calls[1], (std::pair<ULONG, KWNANOTIME>{969, 116100}));
    client.answer = E_FAIL;
    EXPECT_EQ(synth->Render(out.data(), 512, 512), -2);
}

TEST_F(DlsSynthTest, MessagesReachTheBlockBufferOnlyWhenTheSynthCanPlayThem) {
    struct Case {
        const char* what;
        bool live;
        ULONG message;
        bool delayed;
        bool reaches;
    } cases[] = {
        {"a note while started", false, 0x00643C90, false, true},
        {"a system message", false, 0xF8, false, false},
        {"a timed note while started but not live", false, 0x00643C90, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IKWSoftSynth* synth = NewSynth();
        IKWMIDIOutPort* port = PortOf(synth);
        Client client;
        ASSERT_EQ(port->Open(0, 0, &Client::Callback, &client, 0), S_OK);
        const WAVEFORMATEX mix = FloatFormat(44100);
        ASSERT_EQ(synth->Prepare(&mix, 256), S_OK);
        port->Preroll(0);
        port->Start(0);
        EXPECT_EQ(c.delayed ? port->SendShortMsgDelayed(c.message, 10000) : port->SendShortMsg(c.message, 0), S_OK);
        std::vector<float> out(512);
        synth->Render(out.data(), 0, 256);
        ASSERT_EQ(client.pending.size(), 1u);
        EXPECT_EQ(client.pending[0] != KWMIDI_S_NOTHING, c.reaches);
        synth->Unprepare();
        port->Close();
    }
}

// Messages sent from other threads while the mixing thread renders reach the render through the
// synth's queue: the render takes no lock they hold and allocates nothing; and a message sent
// from inside the render's own block request (which would have waited on the render's lock
// forever) is played in the next block.
TEST_F(DlsSynthTest, MessagesFromOtherThreadsReachTheRenderWithoutWaitingOrAllocating) {
    IKWSoftSynth* synth = NewSynth();
    IKWMIDIOutPort* port = PortOf(synth);
    const WAVEFORMATEX mix = FloatFormat(48000);
    ASSERT_EQ(synth->Prepare(&mix, 512), S_OK);
    ASSERT_EQ(port->StartImmediate(), S_OK);
    std::atomic<bool> go{false};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
        senders.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 300; ++i) {
                const ULONG key = ULONG(40 + 10 * t + i % 10) << 8;
                port->SendShortMsg(0x00500090 | key, 0);
                port->SendShortMsg(0x00000080 | key, 0);
            }
        });
    go = true;
    RenderBlocks(synth, 60, 512);
    for (std::thread& s : senders) s.join();
    // On a loaded machine the senders can fill the bounded queue faster than the blocks above
    // drain it (a full queue refuses with S_FALSE rather than wait): a block empties it.
    RenderBlocks(synth, 1, 512);
    // The last note: a thread of its own starts it and the render plays it.
    std::thread([&] { EXPECT_EQ(port->SendShortMsg(0x00643C90, 0), S_OK); }).join();
    const std::vector<float> live = RenderBlocks(synth, 10, 512);
    float peak = 0;
    for (float v : live) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
    EXPECT_EQ(port->StopImmediate(), S_OK);

    struct Sender {
        IKWMIDIOutPort* port;
        int blocks = 0;
        static HRESULT Callback(IKWMIDIOutPort*, ULONG message, void* context, MidiEventBuffer*, KWNANOTIME) {
            auto* self = static_cast<Sender*>(context);
            if (message == 969 && self->blocks++ == 2) self->port->SendShortMsg(0x00643C90, 0);
            return S_OK;
        }
    } sender{port};
    ASSERT_EQ(port->Open(0, 0, &Sender::Callback, &sender, 0), S_OK);
    ASSERT_EQ(port->Preroll(0), S_OK);
    ASSERT_EQ(port->Start(0), S_OK);
    const std::vector<float> out = RenderBlocks(synth, 8, 512);
    EXPECT_EQ(sender.blocks, 8);
    size_t first = 0;
    while (first < out.size() / 2 && out[first * 2] == 0.0f) ++first;
    EXPECT_GE(first, 3u * 512u);  // in the block after the one that asked
    EXPECT_LT(first, out.size() / 2);
    port->Stop();
    synth->Unprepare();
    port->Close();
}

TEST_F(DlsSynthTest, TheSavedStateNamesTheVoiceSetAndLoadsItBack) {
    IKWSoftSynth* synth = NewSynth();
    IKWMIDIOutPort2* second = SecondOf(synth);
    char name[64] = "";
    EXPECT_EQ(second->GetName(name, sizeof name), S_OK);
    EXPECT_STREQ(name, "DLS Soft Synth");
    DlsCollectionRecord gm = Record();
    ASSERT_EQ(second->GetVoiceSet(&gm), S_OK);
    EXPECT_EQ(gm.objectId, GUID_DefaultGMCollection);

    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
    ASSERT_EQ(synth->SaveState(stream), S_OK);
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    ASSERT_EQ(stat.cbSize.QuadPart, 1052u);
    HGLOBAL memory = nullptr;
    GetHGlobalFromStream(stream, &memory);
    const BYTE* bytes = static_cast<const BYTE*>(GlobalLock(memory));
    DWORD version = 0, count = 0;
    std::memcpy(&version, bytes, 4);
    std::memcpy(&count, bytes + 4, 4);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(count, 1044u);
    EXPECT_EQ(Units(bytes + 8), std::string(gm.name));
    EXPECT_EQ(Units(bytes + 530), std::string(gm.path));
    GlobalUnlock(memory);

    // Another set, then the saved state: the set of the state again.
    DlsCollectionRecord sine = Record(WriteSet("sine.dls", "Sine Set"));
    ASSERT_EQ(second->SetVoiceSet(&sine), S_OK);
    DlsCollectionRecord now = Record();
    second->GetVoiceSet(&now);
    EXPECT_STREQ(now.name, "Sine Set");
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(synth->LoadState(stream), S_OK);
    second->GetVoiceSet(&now);
    EXPECT_STREQ(now.name, gm.name);
    EXPECT_EQ(now.objectId, GUID_DefaultGMCollection);
    stream->Release();

    // A state of another version, or one whose count runs past the stream, is not read.
    for (const std::array<DWORD, 2>& head : {std::array<DWORD, 2>{2, 1044}, std::array<DWORD, 2>{1, 0xFFFFFFF0u}}) {
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
        const BYTE pad[16] = {};
        stream->Write(pad, 16, nullptr);
        stream->Write(head.data(), 8, nullptr);
        LARGE_INTEGER at{};
        at.QuadPart = 16;
        stream->Seek(at, STREAM_SEEK_SET, nullptr);
        EXPECT_EQ(synth->LoadState(stream), S_OK);
        ULARGE_INTEGER where{};
        stream->Seek(zero, STREAM_SEEK_CUR, &where);
        EXPECT_EQ(where.QuadPart, 16u);
        stream->Release();
    }
}

// --- the collections ----------------------------------------------------------------------------

TEST_F(DlsSynthTest, ASetLoadsOnceAndListsItsOwnInstrumentsBeforeTheDefaultSetsOthers) {
    DlsCollectionRecord gm = Record();
    ASSERT_EQ(manager_->GetCollection(-1, &gm), S_OK);
    EXPECT_EQ(gm.isDefault, 1u);
    EXPECT_EQ(gm.objectId, GUID_DefaultGMCollection);
    DlsCollectionRecord first = Record();
    ASSERT_EQ(manager_->GetCollection(0, &first), S_OK);
    EXPECT_EQ(std::memcmp(&first, &gm, sizeof gm), 0);

    const std::string path = WriteSet("sine.dls", "Sine Set");
    DlsCollectionRecord a = Record(path), b = Record(path);
    ASSERT_EQ(manager_->AddCollection(&a), S_OK);
    ASSERT_EQ(manager_->AddCollection(&b), S_OK);
    EXPECT_EQ(SetCount(), 2);
    EXPECT_STREQ(a.name, "Sine Set");
    EXPECT_EQ(a.streamWord, 0u);
    EXPECT_EQ(a.collectionWord, 0u);
    // Its one instrument (program 0), then every instrument of the default set but program 0.
    EXPECT_EQ(a.instrumentCount, gm.instrumentCount);
    DlsInstrumentRecord info{};
    ASSERT_EQ(manager_->GetInstrumentInfo(0, 1, &info), S_OK);
    EXPECT_EQ(info.size, 824u);
    EXPECT_EQ(info.patch, 0u);
    EXPECT_STREQ(info.name, "Sine");
    EXPECT_STREQ(info.objectName, "Sine Set");
    ASSERT_EQ(manager_->GetInstrumentInfo(1, 1, &info), S_OK);
    EXPECT_NE(info.patch, 0u);
    EXPECT_EQ(info.objectId, GUID_DefaultGMCollection);
    EXPECT_EQ(manager_->GetInstrumentInfo(LONG(a.instrumentCount), 1, &info), S_FALSE);
    EXPECT_EQ(manager_->GetInstrumentInfo(0, 2, &info), S_FALSE);

    // The default set's drum kit: bit 31, program 0, banks 0.
    bool drumKit = false;
    for (LONG i = 0; manager_->GetInstrumentInfo(i, 0, &info) == S_OK; ++i)
        if (info.patch == 0x80000000u) drumKit = true;
    EXPECT_TRUE(drumKit);
}

TEST_F(DlsSynthTest, RemovingASetMovesItsSynthsToTheDefaultAndTheDefaultStays) {
    IKWSoftSynth* synth = NewSynth();
    IKWMIDIOutPort2* second = SecondOf(synth);
    const WAVEFORMATEX mix = FloatFormat(48000);
    ASSERT_EQ(synth->Prepare(&mix, 512), S_OK);
    DlsCollectionRecord sine = Record(WriteSet("sine.dls", "Sine Set"));
    ASSERT_EQ(second->SetVoiceSet(&sine), S_OK);
    DlsCollectionRecord listed = Record();
    manager_->GetCollection(1, &listed);
    EXPECT_EQ(listed.useCount, 1u);

    ASSERT_EQ(manager_->RemoveCollection(&listed), S_OK);
    EXPECT_EQ(SetCount(), 1);
    DlsCollectionRecord now = Record();
    second->GetVoiceSet(&now);
    EXPECT_EQ(now.objectId, GUID_DefaultGMCollection);
    EXPECT_EQ(manager_->RemoveCollection(&listed), S_FALSE);

    // The default set is refused: its synths play on.
    DlsCollectionRecord gm = Record();
    manager_->GetDefaultCollection(&gm);
    EXPECT_EQ(manager_->RemoveCollection(&gm), E_ACCESSDENIED);
    EXPECT_EQ(SetCount(), 1);
    second->GetVoiceSet(&now);
    EXPECT_EQ(now.objectId, GUID_DefaultGMCollection);
    IKWMIDIOutPort* port = PortOf(synth);
    ASSERT_EQ(port->StartImmediate(), S_OK);
    ASSERT_EQ(port->SendShortMsgDelayed(0x00643C90, 5000000), S_OK);
    const std::vector<float> out = RenderBlocks(synth, 20, 512);
    float peak = 0;
    for (float v : out) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.01f);
}

TEST_F(DlsSynthTest, AMissingFileIsReportedAsSuchAndAForeignCollectionWordIsNeverFollowed) {
    DlsCollectionRecord missing = Record(dir_ + "/gone.dls");
    EXPECT_EQ(manager_->AddCollection(&missing), static_cast<HRESULT>(0x88781182u));
    EXPECT_EQ(SetCount(), 1);
    DlsCollectionRecord empty = Record();
    EXPECT_EQ(manager_->AddCollection(&empty), E_INVALIDARG);

    // A record as a project file gives it: the set is found by name, id and path.
    DlsCollectionRecord sine = Record(WriteSet("sine.dls", "Sine Set"));
    ASSERT_EQ(manager_->AddCollection(&sine), S_OK);
    DlsCollectionRecord stored = sine;
    stored.collectionWord = 0xDEADBEEF;
    stored.streamWord = 0xFEEDFACE;
    IKWSoftSynth* synth = NewSynth();
    IKWMIDIOutPort2* second = SecondOf(synth);
    ASSERT_EQ(second->SetVoiceSet(&stored), S_OK);
    DlsCollectionRecord now = Record();
    second->GetVoiceSet(&now);
    EXPECT_STREQ(now.name, "Sine Set");
    EXPECT_EQ(now.collectionWord, 0u);

    // Texts that fill their fields without an end are cut, not read past.
    DlsCollectionRecord unterminated{};
    unterminated.size = sizeof unterminated;
    std::memset(unterminated.name, 'n', sizeof unterminated.name);
    std::memset(unterminated.path, 'p', sizeof unterminated.path);
    unterminated.collectionWord = 0x12345678;
    LONG index = 7;
    EXPECT_EQ(manager_->FindCollection(&index, &unterminated), S_FALSE);
    EXPECT_EQ(index, -1);
    EXPECT_LT(second->SetVoiceSet(&unterminated), 0);
    second->GetVoiceSet(&now);
    EXPECT_STREQ(now.name, "Sine Set");
}

}  // namespace
