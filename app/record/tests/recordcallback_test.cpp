// Recording through the engine on the test driver (44.1 kHz stereo float, two inputs whose
// source sample i is i / 2^24): the project's mixer properties carry the record callback, the
// transport's record run opens only the input the dialog armed, its blocks become the take
// file frame for frame, and the finished take reaches the dialog; a take that cannot be
// written is reported after the stop; without an armed input, or while only monitoring,
// nothing is written. A MIDI input device's take begins only on the device the dialog armed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midisched.h"
#include "app/record/recordcallback.h"
#include "app/render/engine/tests/playrig.h"
#include "kernel/engine/record.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/engine/transport/transport.h"
#include "platform/files.h"

namespace {

using namespace playrig;

LONGLONG Nano(LONGLONG samples) { return KwLoop_SamplesToTime(samples, kRate); }

constexpr LONG kArmed = 7;  // the assignment of the input the dialog arms

// The dialog's side as the test sees it: which input is armed, and what it was told.
struct Dialog {
    static inline LONG armed = -2;
    static inline std::vector<LONG> asked;
    static inline std::string takePath;
    static inline LONGLONG takeStart = -1;
    static inline LONGLONG takeLength = -1;
    static inline LONGLONG elapsed = -1;
    static inline int takes = 0;

    static BOOL IsDeviceArmed(LONG device) {
        asked.push_back(device);
        return device == armed;
    }
    static void SetTakeResult(const char* path, LONGLONG start, LONGLONG length) {
        takePath = path;
        takeStart = start;
        takeLength = length;
        ++takes;
    }
    static void ShowElapsed(LONGLONG time) { elapsed = time; }
    static constexpr tKWRECORDDLGHOOKS kHooks = {IsDeviceArmed, SetTakeResult, ShowElapsed};
};

std::string TempDir() {
    char path[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, path);
    std::string dir = std::string(path) + "recordcb_" + std::to_string(getpid()) + "/";
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

bool Exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A project played and recorded through the engine: the mixer over a test device with two
// inputs (the second one's assignment kArmed), prepared with the callbacks of the project's
// mixer properties, and the transport over it.
struct RecordRig : PlayRig {
    KwTestAudioDevice* recorder;
    KwTransport* transport = nullptr;
    std::string dir = TempDir();

    explicit RecordRig(bool dialog = true) : PlayRig(480, false) {
        Dialog::armed = kArmed;
        Dialog::asked.clear();
        Dialog::takes = 0;
        Dialog::elapsed = -1;
        RecordDlg_InstallHooks(dialog ? &Dialog::kHooks : nullptr);
        CoInitialize(nullptr);  // the transport's audio system makes its parts through COM
        recorder = new KwTestAudioDevice(1, 480, 2);
        recorder->AddRef();
        mixer = KwMixer::ConstructForDevice(recorder);
        mixer->AddRef();
        EXPECT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, 0), S_OK);
        mixer->RecordPorts()[1]->SetAssignment(kArmed);
        const WAVEFORMATEX f = TestFloatFormat(2, kRate);
        mixer->SetDeviceAudioFormat(&f, FALSE);
        mixer->SetDeviceAudioFormat(&f, TRUE);
        LONGLONG blockTime = KwLoop_SamplesToTime(1000, kRate);
        mixer->SetPref(10, &blockTime);
        mixer->SetPref(11, &blockTime);
        // Takes are kept as the inputs record: float pairs at the project's rate.
        _tmixerprops& props = project->mixerProps;
        props.formatTag = WAVE_FORMAT_IEEE_FLOAT;
        props.bitDepth = 32;
        props.sampleRate = kRate;
        const tKWMIXERCALLBACKS& c = props.callbacks;
        WAVEFORMATEX prepared = f;
        EXPECT_EQ(mixer->PreparePlayAndRecord(&prepared, reinterpret_cast<KWMIXERCALLBACK>(c.mixerCallback),
                                              c.mixerContext, reinterpret_cast<KWRECORDCALLBACK>(c.recordCallback),
                                              c.recordContext),
                  S_OK);
        void* made = nullptr;
        EXPECT_EQ(KwAudio_CreateTransport(&made), S_OK);
        transport = static_cast<KwTransport*>(static_cast<IKWTransport*>(made));
        transport->SetManualMonitor(true);
        DWORD period = 4;
        EXPECT_EQ(transport->Init(&period, 20, 0x30000000u, 0x2 | 0x200, &RecordRig::Notify, 0, nullptr), S_OK);
        Mixer_SetActive(mixer);
        EXPECT_EQ(transport->SetMixer(mixer), S_OK);
    }
    ~RecordRig() {
        transport->Close();
        Mixer_SetActive(nullptr);
        transport->Release();
        mixer->UnprepareAll();
        mixer->Release();
        mixer = nullptr;
        recorder->Release();
        RecordDlg_InstallHooks(nullptr);
        RemoveDirectoryA(dir.c_str());
        CoUninitialize();
    }
    RecordRig(const RecordRig&) = delete;
    RecordRig& operator=(const RecordRig&) = delete;

    static HRESULT Notify(IKWTransport* t, UINT code, DWORD* flags, ULONG_PTR, LONGLONG* position, LONG extra) {
        return TransportObj_OnNotify(t, code, flags, 0, position, extra);
    }
    KwTestInPort* In(int i) const { return recorder->InPort(i); }
    bool Has(DWORD bit) {
        DWORD s = 0;
        transport->GetStatus(&s);
        return (s & bit) != 0;
    }
    // What the transport front end sets before it starts a recording.
    void RequestTake(const std::string& path, LONGLONG start) {
        tKWMIXERCLIENT* c = Engine_GetClientContext();
        std::strncpy(c->takePath, path.c_str(), sizeof c->takePath - 1);
        c->channelMode = 0;
        c->start = start;
    }
    // A record-only run from `start` samples that records `frames` frames and ends there.
    void RecordRun(LONGLONG start, LONGLONG frames) {
        transport->SetLength(Nano(start + frames));
        ASSERT_EQ(transport->StartRec(TF_RECORD, Nano(start)), S_OK);
        for (LONGLONG done = 0; done < frames + 5000 && Has(TS_RECORDING); done += 5000) {
            In(1)->Advance(5000);
            transport->MonitorPass();
        }
        EXPECT_FALSE(Has(TS_RECORDING));
    }
};

std::vector<BYTE> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<BYTE>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(RecordCallback, TheProjectsMixerPropertiesCarryItWithTheMixerClientContext) {
    PlayRig rig(256, false);
    const tKWMIXERCALLBACKS& c = rig.project->mixerProps.callbacks;
    EXPECT_EQ(c.recordCallback, reinterpret_cast<void*>(&RecordDlg_OnEngineRecord));
    EXPECT_EQ(c.recordContext, static_cast<void*>(Engine_GetClientContext()));
}

// A record-only run writes the armed input's blocks into the take file from its first frame,
// and the finished take reaches the dialog with its start, recorded length and the name it was
// written under (a file of the requested name is never replaced).
TEST(RecordCallback, ARecordRunWritesTheArmedInputIntoTheTake) {
    RecordRig rig;
    const std::string requested = rig.dir + "take.wav";
    { std::ofstream existing(requested); }
    const std::string path = rig.dir + "take (2).wav";
    rig.RequestTake(requested, Nano(44100));
    constexpr LONGLONG kFrames = 30000;
    rig.RecordRun(44100, kFrames);
    EXPECT_FALSE(rig.In(0)->IsOpen());  // never armed: never opened
    EXPECT_FALSE(rig.In(1)->IsOpen());
    EXPECT_EQ(Dialog::asked, (std::vector<LONG>{-1, kArmed}));  // the other input was refused
    ASSERT_EQ(Dialog::takes, 1);
    EXPECT_EQ(Dialog::takePath, path);
    EXPECT_EQ(Dialog::takeStart, Nano(44100));
    EXPECT_EQ(Dialog::takeLength, Nano(kFrames));
    EXPECT_EQ(Dialog::elapsed, Nano(kFrames));
    EXPECT_EQ(Engine_GetPreviewFault(), 0);
    EXPECT_EQ(Engine_GetClientContext()->takeStarted, 0);

    const std::vector<BYTE> file = ReadAll(path);
    ASSERT_EQ(file.size(), 512u + kFrames * 8);
    EXPECT_EQ(std::memcmp(file.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(file.data() + 504, "data", 4), 0);
    DWORD dataBytes = 0;
    std::memcpy(&dataBytes, file.data() + 508, 4);
    EXPECT_EQ(dataBytes, kFrames * 8);
    WAVEFORMATEX f{};
    std::memcpy(&f, file.data() + 20, 16);
    EXPECT_EQ(f.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    EXPECT_EQ(f.nChannels, 2);
    EXPECT_EQ(f.nSamplesPerSec, kRate);
    for (LONGLONG i = 0; i < kFrames; ++i)
        for (int c = 0; c < 2; ++c) {
            float v = 0;
            std::memcpy(&v, file.data() + 512 + (size_t(i) * 2 + c) * 4, 4);
            ASSERT_EQ(v, KwTestInPort::Source(i, c)) << "frame " << i << " channel " << c;
        }
    EXPECT_TRUE(ReadAll(requested).empty());
    DeleteFileA(path.c_str());
    DeleteFileA(requested.c_str());
}

// A take whose file cannot be made records on and is reported after the stop (the transport
// front end then shows the write error); the next take that is written clears the report.
TEST(RecordCallback, ATakeThatCannotBeWrittenIsReportedAfterTheStop) {
    RecordRig rig;
    const struct {
        std::string path;
        LONG fault;
    } takes[] = {
        {rig.dir + "no such folder/take.wav", 1},
        {rig.dir + "kept.wav", 0},
    };
    for (const auto& take : takes) {
        SCOPED_TRACE(take.path);
        rig.RequestTake(take.path, 0);
        rig.RecordRun(0, 10000);
        EXPECT_EQ(Engine_GetPreviewFault(), take.fault);
        EXPECT_EQ(Exists(take.path), take.fault == 0);
        DeleteFileA(take.path.c_str());
    }
    EXPECT_EQ(Dialog::takes, 2);
}

// No take is started unless an armed input opens for recording: without the dialog no input
// opens, and monitoring the armed input writes nothing.
TEST(RecordCallback, NothingIsWrittenWithoutAnArmedInputOrWhileMonitoring) {
    for (bool dialog : {false, true}) {
        SCOPED_TRACE(dialog ? "monitoring the armed input" : "no dialog");
        RecordRig rig(dialog);
        const std::string path = rig.dir + "never.wav";
        rig.RequestTake(path, 0);
        if (dialog) {
            ASSERT_GE(rig.transport->StartRec(TF_RECORD | TF_MONITOR, 0), 0);
            EXPECT_TRUE(rig.In(1)->IsStarted());
            rig.In(1)->Advance(5000);
            ASSERT_GE(rig.transport->StopRec(TF_RECORD | TF_MONITOR), 0);
        } else {
            rig.transport->SetLength(Nano(5000));
            rig.transport->StartRec(TF_RECORD, 0);
            EXPECT_FALSE(rig.In(0)->IsOpen());
            EXPECT_FALSE(rig.In(1)->IsOpen());
            rig.transport->StopRec(TF_RECORD);
        }
        EXPECT_FALSE(Exists(path));
        EXPECT_EQ(Dialog::takes, 0);
        EXPECT_EQ(Engine_GetClientContext()->takeStarted, 0);
    }
}

// A MIDI input device's take goes through the same dialog: with the dialog's answer installed
// in the MIDI engine as the program installs it, a take begins (code 41 of the engine's input
// callback) only on the device the dialog armed, and nothing begins without a dialog.
TEST(RecordCallback, AMidiTakeBeginsOnlyOnTheDeviceTheDialogArmed) {
    MidiEngine* engine = nullptr;
    ASSERT_EQ(Midi_CreateEngine(&engine), S_OK);
    tKWMIDICONTEXT context{};
    context.engine = engine;
    Midi_InstallRecordDeviceTest(&RecordDlg_IsDeviceFree);
    auto begin = [&](LONG device) {
        return Midi_InputCallback(nullptr, 41, &context, 0, 0, DWORD(device), ~0u, ~0u, ~0u);
    };
    Dialog::armed = 4;
    for (const tKWRECORDDLGHOOKS* hooks : {static_cast<const tKWRECORDDLGHOOKS*>(nullptr), &Dialog::kHooks}) {
        RecordDlg_InstallHooks(hooks);
        ASSERT_EQ(begin(5), S_OK);
        EXPECT_EQ(engine->recording, nullptr);
        ASSERT_EQ(begin(4), S_OK);
        EXPECT_EQ(engine->recording != nullptr, hooks != nullptr);
        EXPECT_EQ(engine->take, hooks ? 4 : -1);
    }
    RecordDlg_InstallHooks(nullptr);
    Midi_InstallRecordDeviceTest(nullptr);
    Midi_EngineOps(engine)->release(engine);
}

}  // namespace
