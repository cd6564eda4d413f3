// MIDI input through the mixer's input callback: blocks of played events (a DirectMusic
// buffer, as the mixer's sources deliver them) reach the engine's transport (once the
// sources' attach bound it), every track's MIDI plug-ins and the take of the armed input device, which ends as a Standard MIDI File (read back with midicsv);
// an unarmed device records nothing, and a take begun while another records saves that one.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midisched.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/tests/midiinputrig.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "kernel/engine/tests/testdriver.h"
#include "kernel/engine/transport/mtcin.h"
#include "kernel/engine/transport/tests/enginetransport.h"
#include "platform/dmusic.h"
#include "testing/scratch.h"
#include "testing/tools.h"

namespace {

constexpr LONGLONG kQuarterTime = 5000000;  // 100-ns at 120 BPM

using midiinput::ArmedDevice;
using midiinput::g_armed;

// A MIDI effect that keeps the keys of the note-ons it is given, in order.
class NoteLog final : public IOMPSPlugIn, public IOMPSPlugInFilter {
public:
    static std::vector<std::vector<BYTE>>& Logs() {
        static std::vector<std::vector<BYTE>> logs;
        return logs;
    }
    static HRESULT Create(IUnknown** out) {
        Logs().emplace_back();
        *out = static_cast<IOMPSPlugIn*>(new NoteLog(Logs().size() - 1));
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IOMPSPlugIn)
            *out = static_cast<IOMPSPlugIn*>(this);
        else if (iid == IID_IOMPSPlugInFilter)
            *out = static_cast<IOMPSPlugInFilter*>(this);
        else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (!n) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE Connect(IOMPSHost*, IOMPSServiceA*, DWORD, DWORD, DWORD* mask) override {
        *mask = KWMIDIPLAY_INPUT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Disconnect() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Process(IUnknown* unknown, tKWOMPS_PROCESS_REC*) override {
        IKwOMPSEventQueue* q = nullptr;
        if (FAILED(unknown->QueryInterface(IID_IKwOMPSEventQueue, reinterpret_cast<void**>(&q)))) return E_FAIL;
        KWOMPSITEM item = 0;
        tagMPEVENT r{};
        LONG_PTR pos = 0;
        for (HRESULT hr = q->GetFirstEvent(&item, &r, &pos, MPEVENT_NOTE); hr == S_OK && item;
             hr = q->GetNextEvent(&item, &r, &pos, MPEVENT_NOTE))
            Logs()[index_].push_back(r.data1);
        q->Release();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Broadcast(DWORD) override { return S_OK; }

private:
    explicit NoteLog(size_t index) : index_(index) {}
    std::atomic<ULONG> refs_{0};
    size_t index_;
};

class MidiInputTest : public ::testing::Test {
protected:
    tKWPROJECT* project = nullptr;
    MidiEngine* engine = nullptr;
    IDirectMusic8* music = nullptr;
    IDirectMusicBuffer* buffer = nullptr;
    std::string folder;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        project = midiinput::ProjectAt120();
        ASSERT_NE(project, nullptr);
        ASSERT_NE(Midi_GetEngine(), nullptr);
        ASSERT_EQ(Midi_CreateEngine(&engine), S_OK);
        engine->context.project = project;
        ASSERT_EQ(CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectMusic8,
                                   reinterpret_cast<void**>(&music)),
                  S_OK);
        DMUS_BUFFERDESC desc{sizeof(DMUS_BUFFERDESC), 0, GUID_NULL, 4096};
        ASSERT_EQ(music->CreateMusicBuffer(&desc, &buffer, nullptr), S_OK);
        folder = kwtest::ScratchFolder("midiinput");
        ASSERT_FALSE(folder.empty());
        g_armed = 0;
        Midi_InstallRecordDeviceTest(ArmedDevice);
    }
    void TearDown() override {
        Midi_InstallRecordDeviceTest(nullptr);
        if (buffer) buffer->Release();
        if (music) music->Release();
        if (engine) Midi_EngineOps(engine)->release(engine);
        if (project) Project_Destroy(project, FALSE);
        CoUninitialize();
    }
    // One message of the mixer's input callback from device `port` (no block time, as the
    // sources send it).
    HRESULT Input(DWORD code, LONG port, ULONG_PTR data = 0, ULONG_PTR size = 0) {
        return Midi_InputCallback(nullptr, code, &engine->context, data, size, DWORD(port), ~0u, ~0u, ~0u);
    }
    HRESULT Block(LONG port) { return Input(43, port, reinterpret_cast<ULONG_PTR>(buffer)); }
    void Take(const std::string& name) {
        const std::string path = folder + "/" + name;
        std::snprintf(engine->context.recordingFile, sizeof engine->context.recordingFile, "%s", path.c_str());
    }
    std::string Path(const std::string& name) const { return folder + "/" + name; }
    void Played(LONGLONG time, DWORD message) { ASSERT_EQ(buffer->PackStructured(time, 0, message), S_OK); }
    void PlayedBytes(LONGLONG time, std::vector<BYTE> bytes) {
        ASSERT_EQ(buffer->PackUnstructured(time, 0, DWORD(bytes.size()), bytes.data()), S_OK);
    }
    // The recording's track 1 as (tick, message or long bytes).
    std::vector<std::pair<DWORD, std::vector<BYTE>>> Recorded() {
        std::vector<std::pair<DWORD, std::vector<BYTE>>> out;
        MidiSeqTrack* t = nullptr;
        if (!engine->recording || MidiSeq_GetTrack(engine->recording, 1, &t) != S_OK) return out;
        for (LONG i = 0;; ++i) {
            MidiEventEntry* entry = nullptr;
            if (MidiSeq_GetEvent(engine->recording, i, t, &entry) != S_OK || !entry) break;
            const KWMIDIEVENT& e = *entry->event;
            std::vector<BYTE> b;
            if (KwMidiEvent_IsLong(e))
                b.assign(KwMidiEvent_Bytes(&e), KwMidiEvent_Bytes(&e) + KwMidiEvent_ByteCount(e));
            else
                for (int k = 0; k < 4; ++k) b.push_back(BYTE(e.message >> (8 * k)));
            out.emplace_back(e.time, b);
        }
        return out;
    }
};

// Notes, a program change of two bytes and system exclusive messages of 4, 8 and 9 bytes
// played into the armed device: the take holds them at their ticks (the program change with
// data 2 = 0, the system exclusive bytes as received with one 0xF0), and its file holds
// "Conductor" and "Track 1", both named "New MIDI Track", with the notes in track 1.
TEST_F(MidiInputTest, ATakeOfTheArmedDeviceBecomesAMidiFile) {
    Take("take1.mid");
    ASSERT_EQ(Input(41, 0), S_OK);
    ASSERT_NE(engine->recording, nullptr);
    const std::vector<BYTE> sx4 = {0xF0, 0x7E, 0x01, 0xF7}, sx8 = {0xF0, 1, 2, 3, 4, 5, 6, 0xF7},
                            sx9 = {0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7};
    Played(0, 0x643C90);
    Played(kQuarterTime / 2, 0x003C80);
    Played(kQuarterTime, 0x05C0);
    PlayedBytes(kQuarterTime, sx4);
    PlayedBytes(kQuarterTime, sx8);
    PlayedBytes(kQuarterTime, sx9);
    ASSERT_EQ(Block(0), S_OK);
    const auto got = Recorded();
    ASSERT_GE(got.size(), 7u);  // the track name first
    std::vector<std::pair<DWORD, std::vector<BYTE>>> played(got.begin() + 1, got.end());
    const decltype(played) want = {{0, {0x90, 0x3C, 0x64, 0}}, {12288, {0x80, 0x3C, 0, 0}}, {24576, {0xC0, 5, 0, 0}},
                                   {24576, sx4},               {24576, sx8},                {24576, sx9}};
    EXPECT_EQ(played, want);

    ASSERT_EQ(Input(39, 0), S_OK);
    EXPECT_EQ(engine->recording, nullptr);
    if (!kwtest::HaveTool("midicsv")) GTEST_SKIP() << "midicsv is not installed";
    const std::string csv = kwtest::ToolOutput("midicsv " + kwtest::Quote(Path("take1.mid")));
    for (const char* line : {"1, 0, Title_t, \"New MIDI Track\"", "2, 0, Title_t, \"New MIDI Track\"",
                             "2, 0, Note_on_c, 0, 60, 100", "2, 12288, Note_off_c, 0, 60, 0",
                             "2, 24576, Program_c, 0, 5", "0, 0, Header, 1, 2, 24576"})
        EXPECT_NE(csv.find(line), std::string::npos) << line << "\n" << csv;
}

TEST_F(MidiInputTest, ATakeOfAnUnarmedDeviceRecordsAndWritesNothing) {
    Take("unarmed.mid");
    ASSERT_EQ(Input(41, 3), S_OK);
    EXPECT_EQ(engine->recording, nullptr);
    Played(0, 0x643C90);
    ASSERT_EQ(Block(3), S_OK);
    ASSERT_EQ(Input(39, 3), S_OK);
    EXPECT_FALSE(std::filesystem::exists(Path("unarmed.mid")));
}

TEST_F(MidiInputTest, ATakeBegunWhileAnotherRecordsSavesThatOneFirst) {
    Take("first.mid");
    ASSERT_EQ(Input(41, 0), S_OK);
    Played(0, 0x643C90);
    ASSERT_EQ(Block(0), S_OK);
    Take("second.mid");
    ASSERT_EQ(Input(41, 0), S_OK);
    EXPECT_TRUE(std::filesystem::exists(Path("first.mid")));
    ASSERT_EQ(buffer->Flush(), S_OK);
    Played(kQuarterTime, 0x643E90);
    ASSERT_EQ(Block(0), S_OK);
    ASSERT_EQ(Input(39, 0), S_OK);
    EXPECT_TRUE(std::filesystem::exists(Path("second.mid")));
    if (!kwtest::HaveTool("midicsv")) GTEST_SKIP() << "midicsv is not installed";
    EXPECT_NE(kwtest::ToolOutput("midicsv " + kwtest::Quote(Path("first.mid"))).find("Note_on_c, 0, 60"),
              std::string::npos);
    const std::string second = kwtest::ToolOutput("midicsv " + kwtest::Quote(Path("second.mid")));
    EXPECT_NE(second.find("2, 24576, Note_on_c, 0, 62"), std::string::npos) << second;
    EXPECT_EQ(second.find("Note_on_c, 0, 60"), std::string::npos) << second;
}

// Played notes reach the plug-ins of every MIDI track, in the order they came.
TEST_F(MidiInputTest, PlayedNotesReachEveryTracksPlugIns) {
    NoteLog::Logs().clear();
    std::vector<MidiTrackHost*> hosts;
    for (int i = 0; i < 2; ++i) {
        tKWMIDIOBJECT* o = nullptr;
        ASSERT_EQ(Midi_CreateTrackHost(engine, &o), S_OK);
        hosts.push_back(MidiTrackHost_FromObject(o));
        tKWOMPS_PLUGIN_INFO d{};
        d.create = &NoteLog::Create;
        d.kind = KWMIDIPI_FX;
        d.order = -1;
        ASSERT_EQ(MidiTrackHost_AddPlugIn(hosts.back(), &d), S_OK);
    }
    Played(0, 0x643C90);
    Played(100, 0x644090);
    Played(200, 0x643B90);
    ASSERT_EQ(Block(1), S_OK);
    EXPECT_EQ(NoteLog::Logs(), (std::vector<std::vector<BYTE>>{{60, 64, 59}, {60, 64, 59}}));
    for (MidiTrackHost* h : hosts) MidiTrackHost_Release(h);
}

// The silence an output device plays while the transport listens.
LONG Silence(_tmixercb*, LONG, void*, ULONG_PTR, void*, LONG frames, LONGLONG) {
    return frames;
}

// Input goes to the transport first: once the sources' attach (35) has bound its internal
// interface, the quarter frames of 01:00:00:00 at 25 frames played into the device its time
// code input listens on make the time code two frames on there. Before the bind the
// transport hears nothing, and a second attach keeps the one binding.
TEST_F(MidiInputTest, TheTransportsTimeCodeInputHearsTheInputOnceBound) {
    auto* device = new KwTestAudioDevice(1, 480);
    device->AddRef();
    KwMixer* mixer = KwMixer::ConstructForDevice(device);
    mixer->AddRef();
    ASSERT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, 0), S_OK);
    const WAVEFORMATEX f = KwEngine_FloatFormat(2, 48000);
    mixer->SetDeviceAudioFormat(&f, FALSE);
    {
        KwTestEngineTransport rig(mixer, &Silence, nullptr, 48000);
        ASSERT_NE(rig.transport, nullptr);
        auto* t = static_cast<KwTransport*>(rig.transport);
        KwMtcInSettings listen{};
        listen.format = KWSMPTE_25;
        listen.offset = _smpteval{KWSMPTE_25, 0, 0, 0, 0, 0};
        listen.syncDelay = _smpteval{KWSMPTE_25, 0, 0, 1, 0, 0};
        listen.freeWheelTime = 10000000;
        listen.lockTolerance = 2000000;
        ASSERT_EQ(t->SetSyncInfo(&listen, 2), S_OK);
        ASSERT_EQ(t->EnableExternalSync(TRUE, 1), S_OK);
        const DWORD nibbles[8] = {0, 0, 0, 0, 0, 0, 1, 1 << 1};  // 01:00:00:00, rate code 1
        for (DWORD i = 0; i < 8; ++i) Played(0, 0xF1 | ((i << 4 | nibbles[i]) << 8));
        ASSERT_EQ(Block(2), S_OK);
        EXPECT_NE(t->TimeCodeInput()->ReceivedTimeCode().reserved, 8u);
        ASSERT_EQ(Input(35, -1), S_OK);
        ASSERT_EQ(Input(35, 2), S_OK);
        EXPECT_EQ(engine->transport.load(), rig.transport);
        ASSERT_EQ(Block(2), S_OK);
        const _smpteval tc = t->TimeCodeInput()->ReceivedTimeCode();
        EXPECT_EQ(tc.reserved, 8u);
        EXPECT_EQ((std::array<DWORD, 4>{tc.hours, tc.minutes, tc.seconds, tc.frames}),
                  (std::array<DWORD, 4>{1, 0, 0, 2}));
        t->EnableExternalSync(FALSE, 1);
    }
    mixer->Release();
    device->Release();
}

}  // namespace
