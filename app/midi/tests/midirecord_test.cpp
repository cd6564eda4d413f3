// Recording end to end on the platform's virtual MIDI pair: what is played into "Virtual MIDI
// Out" arrives, time-stamped, at the mixer's source of "Virtual MIDI In", whose blocks reach the
// MIDI engine through its input callback while the mixer monitors its inputs. The take of the
// armed device becomes a MIDI file (read back with midicsv) holding every event at the tick of
// its own time stamp; an unarmed device's take writes nothing. The waits only bound a test
// that would otherwise hang; no time is asserted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midisched.h"
#include "app/midi/tests/midiinputrig.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/tests/midisink.h"
#include "platform/dmusic.h"
#include "testing/scratch.h"
#include "testing/tools.h"

namespace {

constexpr LONG kSourceId = 3;  // the mixer's id of the "Virtual MIDI In" source

using midiinput::ArmedDevice;
using midiinput::g_armed;

// Sits between the mixer's sources and the engine's input callback: notes the time stamp and
// bytes of every event of each block (code 43) before the engine has them.
struct InputTap {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<REFERENCE_TIME> stamps;
    std::vector<std::vector<BYTE>> events;
    std::vector<DWORD> codes;

    static HRESULT Callback(IKWMixer* mixer, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b, DWORD id, DWORD c,
                            DWORD d, DWORD e) {
        auto* tap = static_cast<InputTap*>(context);
        if (code == 43 && a) {
            auto* buffer = reinterpret_cast<IDirectMusicBuffer*>(a);
            buffer->ResetReadPtr();
            REFERENCE_TIME t = 0;
            DWORD size = 0;
            BYTE* data = nullptr;
            std::lock_guard<std::mutex> hold(tap->lock);
            while (buffer->GetNextEvent(&t, nullptr, &size, &data) == S_OK) {
                tap->stamps.push_back(t);
                tap->events.emplace_back(data, data + size);
            }
        }
        const HRESULT hr = Midi_InputCallback(mixer, code, Midi_GetContext(), a, b, id, c, d, e);
        std::lock_guard<std::mutex> hold(tap->lock);
        tap->codes.push_back(code);
        tap->changed.notify_all();
        return hr;
    }
    bool WaitForEvents(size_t n) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(10), [&] { return events.size() >= n; });
    }
};

class MidiRecordTest : public ::testing::Test {
protected:
    tKWPROJECT* project = nullptr;
    std::unique_ptr<midiinput::VirtualPairMixer> pair;
    KwMixer* mixer = nullptr;
    KwMidiSource* in = nullptr;
    HMIDIOUT out = nullptr;
    InputTap tap;
    std::string folder;

    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        project = midiinput::ProjectAt120();
        ASSERT_NE(project, nullptr);
        ASSERT_NE(Midi_GetEngine(), nullptr);
        Midi_GetContext()->project = project;
        Midi_InstallRecordDeviceTest(ArmedDevice);
        folder = kwtest::ScratchFolder("midirecord");
        ASSERT_FALSE(folder.empty());
        pair = std::make_unique<midiinput::VirtualPairMixer>(true, false);
        mixer = pair->mixer;
        in = pair->in;
        ASSERT_NE(in, nullptr);
        in->SetId(kSourceId);
        ASSERT_EQ(mixer->Midi().OpenMIDISources(&InputTap::Callback, &tap), S_OK);
        ASSERT_EQ(midiOutOpen(&out, VirtualMidiSink::OutputId(), 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    }
    void TearDown() override {
        if (out) midiOutClose(out);
        if (mixer) {
            mixer->StopMonitoring(1);
            mixer->Midi().CloseMIDISources();
        }
        pair.reset();
        Midi_InstallRecordDeviceTest(nullptr);
        tKWMIDICONTEXT* c = Midi_GetContext();
        c->project = nullptr;
        c->recordingFile[0] = 0;
        if (project) Project_Destroy(project, FALSE);
        CoUninitialize();
    }
    void Take(const std::string& name) {
        std::snprintf(Midi_GetContext()->recordingFile, sizeof Midi_GetContext()->recordingFile, "%s",
                      (folder + "/" + name).c_str());
    }
    void SendLong(std::vector<BYTE> bytes) {
        MIDIHDR h{};
        h.lpData = reinterpret_cast<LPSTR>(bytes.data());
        h.dwBufferLength = h.dwBytesRecorded = DWORD(bytes.size());
        ASSERT_EQ(midiOutPrepareHeader(out, &h, sizeof h), MMSYSERR_NOERROR);
        ASSERT_EQ(midiOutLongMsg(out, &h, sizeof h), MMSYSERR_NOERROR);
        midiOutUnprepareHeader(out, &h, sizeof h);
    }
    DWORD TickOf(REFERENCE_TIME stamp) {
        LONGLONG t = 0;
        TempoMap_TimeToTicks(Project_GetTempoMap(project), stamp, &t);
        return DWORD(t);
    }
};

// Notes, a program change of two bytes and system exclusive messages of 4, 8 and 9 bytes played
// while the armed device records: the file holds "Conductor" and "Track 1", both named "New
// MIDI Track", and in track 1 every event at the tick of its time stamp, the program change
// with data 2 = 0 and the system exclusive messages as they were played (one 0xF0 each).
TEST_F(MidiRecordTest, WhatIsPlayedIntoTheVirtualOutputBecomesTheArmedDevicesTake) {
    g_armed = kSourceId;
    Take("played.mid");
    ASSERT_EQ(mixer->StartMonitoring(0), S_OK);
    ASSERT_TRUE(in->Flags() & KWMIDISRC_STARTED);
    ASSERT_NE(Midi_GetEngine()->recording, nullptr);  // the source's start began the take
    ASSERT_EQ(midiOutShortMsg(out, 0x643C90), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(out, 0x003C80), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(out, 0x05C0), MMSYSERR_NOERROR);
    SendLong({0xF0, 0x7E, 0x01, 0xF7});
    SendLong({0xF0, 1, 2, 3, 4, 5, 6, 0xF7});
    SendLong({0xF0, 1, 2, 3, 4, 5, 6, 7, 0xF7});
    ASSERT_TRUE(tap.WaitForEvents(6));
    ASSERT_EQ(mixer->StopMonitoring(1), S_OK);
    EXPECT_EQ(Midi_GetEngine()->recording, nullptr);  // the source's stop saved it
    const std::string path = folder + "/played.mid";
    ASSERT_TRUE(std::filesystem::exists(path));
    std::vector<REFERENCE_TIME> stamps;
    {
        std::lock_guard<std::mutex> hold(tap.lock);
        ASSERT_EQ(tap.events.size(), 6u);
        stamps = tap.stamps;
    }
    if (!kwtest::HaveTool("midicsv")) GTEST_SKIP() << "midicsv is not installed";
    const std::string csv = kwtest::ToolOutput("midicsv " + kwtest::Quote(path));
    auto at = [&](size_t i, const std::string& rest) { return "2, " + std::to_string(TickOf(stamps[i])) + ", " + rest; };
    for (const std::string& line :
         {std::string("0, 0, Header, 1, 2, 24576"), std::string("1, 0, Title_t, \"New MIDI Track\""),
          std::string("2, 0, Title_t, \"New MIDI Track\""), at(0, "Note_on_c, 0, 60, 100"),
          at(1, "Note_off_c, 0, 60, 0"), at(2, "Program_c, 0, 5"), at(3, "System_exclusive, 3, 126, 1, 247"),
          at(4, "System_exclusive, 7, 1, 2, 3, 4, 5, 6, 247"), at(5, "System_exclusive, 8, 1, 2, 3, 4, 5, 6, 7, 247")})
        EXPECT_NE(csv.find(line), std::string::npos) << line << "\n" << csv;
}

// A take on a device the record dialog has not armed records nothing and writes nothing, while
// the played events still reach the engine.
TEST_F(MidiRecordTest, ATakeOnAnUnarmedDeviceWritesNothing) {
    g_armed = kSourceId + 1;
    Take("unarmed.mid");
    ASSERT_EQ(mixer->StartMonitoring(0), S_OK);
    EXPECT_EQ(Midi_GetEngine()->recording, nullptr);
    ASSERT_EQ(midiOutShortMsg(out, 0x643C90), MMSYSERR_NOERROR);
    ASSERT_TRUE(tap.WaitForEvents(1));
    ASSERT_EQ(mixer->StopMonitoring(1), S_OK);
    EXPECT_FALSE(std::filesystem::exists(folder + "/unarmed.mid"));
    std::lock_guard<std::mutex> hold(tap.lock);
    for (DWORD code : {41u, 43u, 39u})
        EXPECT_NE(std::find(tap.codes.begin(), tap.codes.end(), code), tap.codes.end()) << code;
}

}  // namespace
