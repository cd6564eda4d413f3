// MIDI through the program, heard at "Virtual MIDI In": a MIDI track on "Virtual MIDI Out"
// plays its data there, and what its settings change is what arrives (a sequence track's mute,
// solo and channel, the track's key against the project's, an event's pitch); a transposing
// MIDI plug-in, put on the track and taken off again through the MIDI FX pane and its chain
// dialog, transposes every note until it is taken out while play runs, after which the notes
// come untransposed and none is left sounding, and it hears its track's changes; a note a
// plug-in sends ends by itself, whether the track plays or the transport stands. A track
// routed to the second of two ports keeps that port through the program's Save As and Open.
// A long system exclusive message and a 300-note chord of one tick arrive whole and in order,
// and a note without an end, looped fast, is struck each pass and ended once at the stop.
// The card's clock is moved at real time; what arrives is checked by its content and order,
// never by its timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/midi/midichaindlg.h"
#include "app/midi/midihostsvc.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midiplugevent.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/tests/midihost.h"
#include "app/output/transportui.h"
#include "app/project/model/event.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/media/bgops.h"
#include "app/render/mixer/midiports.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/softsynth.h"
#include "app/shell/shell.h"
#include "app/midifx/midifxpane.h"
#include "app/shell/trackcmds.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/tests/midilisten.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/metric.h"
#include "kernel/plugins/tests/plugins/miditranspose.h"
#include "platform/commdlg.h"
#include "platform/dmusic.h"
#include "platform/mmsystem.h"
#include "platform/mmvirtual.h"
#include "platform/commctrl_views.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/testenv.h"

namespace midiroadtest {

using namespace mainviewtest;
using midilisten::MidiInListener;

constexpr DWORD kBlock = 512;
constexpr LONGLONG kBeatTime = 5000000;  // 100 ns at 120 BPM
constexpr LONGLONG kEventStart = 4 * kBeatTime;

// A format-1 file at 96 ticks a beat: the conductor, track 1 on channel 1 with note 60 and
// track 2 on channel 2 with note 64, each a sixteenth long on every half beat for `beats`.
std::vector<unsigned char> TwoTrackTune(int beats) {
    auto chunk = [](const std::vector<unsigned char>& body) {
        std::vector<unsigned char> c = {'M', 'T', 'r', 'k', 0, 0, BYTE(body.size() >> 8), BYTE(body.size())};
        c.insert(c.end(), body.begin(), body.end());
        return c;
    };
    std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0, 96};
    const auto conductor = chunk({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
    file.insert(file.end(), conductor.begin(), conductor.end());
    for (BYTE channel : {0, 1}) {
        const BYTE note = channel ? 64 : 60;
        std::vector<unsigned char> body;
        for (int i = 0; i < 2 * beats; ++i) {
            const std::vector<unsigned char> on = {BYTE(i ? 24 : 0), BYTE(0x90 | channel), note, 0x64};
            const std::vector<unsigned char> off = {24, BYTE(0x80 | channel), note, 0x40};
            body.insert(body.end(), on.begin(), on.end());
            body.insert(body.end(), off.begin(), off.end());
        }
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        const auto c = chunk(body);
        file.insert(file.end(), c.begin(), c.end());
    }
    return file;
}

// Writes `file` to `path`, drops it on `track` and gives back the track's MIDI object, whose
// reference the track keeps (null, with the failure reported, when a step fails).
tKWMIDIOBJECT* DropMidiFile(tKWPROJECT* p, const std::string& path, const std::vector<unsigned char>& file,
                            tKWTRACK* track) {
    FILE* f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr) << path;
    if (!f) return nullptr;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
    tKWMEDIA* media = nullptr;
    EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &media, 0, nullptr), S_OK);
    EXPECT_EQ(TrkDropFile_SetTrackMedia(media, 0, track, 0), S_OK);
    tKWMIDIOBJECT* o = Track_GetMidiObject(track);
    EXPECT_NE(o, nullptr);
    if (o) o->ops->release(o);  // the track keeps its own
    return o;
}

class MidiRoad : public MainView {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        MainView::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        DWORD poll = 0;
        Transport_SetMetric(256, &poll);
        // T2 gets the tune and plays it on "Virtual MIDI Out" from its event at beat 4.
        tKWMIDIOBJECT* o = DropMidiFile(p, dir_ + "/tune.mid", TwoTrackTune(8), tracks[2]);
        ASSERT_EQ(ProjMixer_GetNumMidiOuts(p), 1);
        ASSERT_NE(o, nullptr);
        host_ = MidiTrackHost_FromObject(o);
        ASSERT_NE(host_, nullptr);
        ASSERT_NE(host_->sequence, nullptr);
        ASSERT_EQ(o->ops->setOutputPort(o, 0), S_OK);
    }
    void TearDown() override {
        if (p) {
            TransportUI_StopEverything(0);
            for (int i = 0; i < 4; ++i) {
                VirtualAudio_Advance(kBlock);
                kwtest::PumpMessages();
            }
        }
        MainView::TearDown();
        VirtualAudio_Configure("");
    }
    // "Virtual MIDI Out" switched on in the MIDI port choices.
    void SeedSettings() override {
        HKWMETRIC settings = nullptr;
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", kAppVersion, nullptr), S_OK);
        HKWMETRIC port = nullptr;
        ASSERT_EQ(KwMetric_OpenSubKey(&port, settings, "MIDI\\Outputs\\Virtual MIDI Out"), S_OK);
        const GUID id{0x5EED, 1, 2, {3}};
        KwSetMetric(port, 10, 1);
        KwSetMetricBinary(port, 11, &id, sizeof id);
        KwMetric_Close(port);
        KwSetMetric(settings, 10000, static_cast<LONG>(kPrefsVersion));
        KwMetric_Close(settings);
    }
    // Plays from the event's start, the card's clock moved at real time, until `enough` or
    // the transport passed `beats` into the event; `during` runs on the way.
    bool PlayBeats(double beats, const std::function<void()>& during = {}) {
        if (TransportUI_Play(p, kEventStart, -1, 0, 0, FALSE, 1.0) != S_OK) return false;
        if (!shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; })) return false;
        const auto began = std::chrono::steady_clock::now();
        const auto deadline = began + std::chrono::seconds(30);
        LONGLONG moved = 0;
        const LONGLONG until = kEventStart + LONGLONG(beats * double(kBeatTime));
        while (Transport_GetPosEx(0) < until && std::chrono::steady_clock::now() < deadline) {
            const LONGLONG due =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count() *
                44100 / 1000000;
            for (; moved + LONGLONG(kBlock) <= due; moved += kBlock) VirtualAudio_Advance(kBlock);
            kwtest::PumpMessages();
            if (during) during();
            Sleep(2);
        }
        return Transport_GetPosEx(0) >= until;
    }
    void Stop() {
        TransportUI_Stop(p, -1);
        shelltest::PumpUntil([] {
            VirtualAudio_Advance(kBlock);
            return !Transport_IsPlaying();
        });
        kwtest::PumpMessages();
    }
    // The sequence track's position for the plug-in services.
    MidiPlugInPos SeqTrack(LONG index) {
        MidiPlugInPos pos{};
        MidiPlugInTrackInfo info{};
        ULONG_PTR cursor = 0;
        EXPECT_EQ(MidiHost_GetFirst(host_, &pos, KWMIDIHOST_TRACK, &info, &cursor, KWMIDIHOST_REQ_OBJECTS), S_OK);
        for (LONG i = 0; i < index; ++i)
            EXPECT_EQ(MidiHost_GetNext(host_, &pos, KWMIDIHOST_TRACK, &info, &cursor, KWMIDIHOST_REQ_OBJECTS), S_OK);
        return pos;
    }
    // A sequence track's fields as a plug-in sets them (mask 0x1000 solo, 0x2000 mute, 0x20
    // channel).
    void SetSeqTrack(LONG index, DWORD mask, DWORD flags, LONG channel = -1) {
        MidiPlugInPos pos = SeqTrack(index);
        MidiPlugInTrackInfo info{};
        info.format = 2;
        info.flags = flags;
        info.channel = channel;
        ASSERT_EQ(MidiHost_SetInfo(host_, &pos, KWMIDIHOST_TRACK, &info, mask), S_OK);
    }
    MidiTrackHost* host_ = nullptr;
};

// Each setting, made as the program's windows and plug-ins make it, changes what arrives; the
// notes it lets through all end.
TEST_F(MidiRoad, TheTracksSettingsChangeWhatArrives) {
    const DWORD c60 = 0x90 | 60 << 8, d64 = 0x91 | 64 << 8;
    struct Case {
        const char* what;
        std::function<void()> apply, undo;
        std::set<DWORD> want;
    };
    const Case cases[] = {
        {"as it is", [] {}, [] {}, {c60, d64}},
        {"the first sequence track muted", [&] { SetSeqTrack(1, 0x2000, 0x2); }, [&] { SetSeqTrack(1, 0x2000, 0); }, {d64}},
        {"the second soloed", [&] { SetSeqTrack(2, 0x1000, 0x1); }, [&] { SetSeqTrack(2, 0x1000, 0); }, {d64}},
        {"the first on channel 6", [&] { SetSeqTrack(1, 0x20, 0, 5); }, [&] { SetSeqTrack(1, 0x20, 0, 0); },
         {0x95 | 60 << 8, d64}},
        {"the track in C, the project in D",
         [&] {
             ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, 2, 4u | (4u << 16)), S_OK);
             const LONG c = 0;
             ASSERT_EQ(MidiHost_SetProperty(host_, KWMIDIPROP_KEY, 0, 0, 4, &c), S_OK);
         },
         [&] {
             const LONG none = KWMIDI_KEY_NONE;
             ASSERT_EQ(MidiHost_SetProperty(host_, KWMIDIPROP_KEY, 0, 0, 4, &none), S_OK);
             ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
         },
         {0x90 | 62 << 8, 0x91 | 66 << 8}},
        {"the event's pitch 3 up", [&] { ASSERT_EQ(Event_SetPitch(Track_GetEvent(tracks[2], 0), 3.0f), 1); },
         [&] { ASSERT_EQ(Event_SetPitch(Track_GetEvent(tracks[2], 0), 0.0f), 1); }, {0x90 | 63 << 8, 0x91 | 67 << 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiInListener log;
        ASSERT_TRUE(log.Ok());
        c.apply();
        kwtest::PumpMessages();
        ASSERT_TRUE(PlayBeats(1.25));
        Stop();
        const std::vector<DWORD> ons = log.NoteOns();
        EXPECT_GE(ons.size(), c.want.size() * 2) << "the notes of two half beats";
        EXPECT_EQ(std::set<DWORD>(ons.begin(), ons.end()), c.want);
        EXPECT_TRUE(log.Sounding().empty()) << "every note ended";
        c.undo();
        kwtest::PumpMessages();
    }
}

// The chain dialog the program shows, driven as the user drives it: the row of `name` in
// one of its lists selected, a button pressed, then OK.
void ChainDialogStep(int list, const char* name, int button) {
    HWND dialog = GetActiveWindow();
    HWND rows = GetDlgItem(dialog, list);
    const LRESULT n = SendMessageA(rows, LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char text[128] = {};
        LVITEMA item{};
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(rows, LVM_GETITEMTEXTA, WPARAM(i), reinterpret_cast<LPARAM>(&item));
        if (std::strcmp(text, name) != 0) continue;
        LVITEMA state{};
        state.stateMask = state.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageA(rows, LVM_SETITEMSTATE, WPARAM(i), reinterpret_cast<LPARAM>(&state));
        break;
    }
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

// The transposing plug-in (an octave up), put on the track through the program's MIDI FX
// pane: a track without MIDI FX opens the chain dialog first, where it is added.
class MidiRoadPlugIn : public MidiRoad {
protected:
    void SetUp() override {
        MidiRoad::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(MidiTranspose_Register(MIDI_TRANSPOSE_PLUGIN));
        ASSERT_EQ(MidiTrackHost_GetPlugInCount(host_), 0);
        cdtest::Script({[] { ChainDialogStep(KWMIDICHAIN_AVAILABLE, kMidiTransposeName, KWMIDICHAIN_ADD); }});
        ASSERT_EQ(FxChain_ShowChainPane(frame_, tracks[2], FALSE), 1);
        cdtest::StopScript();
        ASSERT_FALSE(cdtest::g_gaveUp);
        kwtest::PumpMessages();
        ASSERT_EQ(MidiTrackHost_GetPlugInCount(host_), 1);
        MidiFxPaneState s{};
        ASSERT_TRUE(MidiFxPane_GetState(&s));
        ASSERT_EQ(s.plugIns, 1) << "the pane shows the plug-in";
        pane_ = GetParent(s.tabs);
    }
    void TearDown() override {
        cdtest::StopScript();
        if (p) FxChain_ShowChainPane(frame_, nullptr, TRUE);
        MidiRoad::TearDown();
        MidiTranspose_Unregister();
    }
    // The pane's chain button, then the plug-in taken out in the dialog it opens.
    void RemoveThroughThePane() {
        cdtest::Script({[] { ChainDialogStep(KWMIDICHAIN_CONNECTED, kMidiTransposeName, KWMIDICHAIN_REMOVE); }});
        SendMessageA(pane_, WM_COMMAND, MAKEWPARAM(kMidiFxCmdEditChain, BN_CLICKED), 0);
        cdtest::StopScript();
    }
    // What the plug-in heard through its host's notice sink.
    std::vector<MidiTransposeHeard> Heard() {
        std::vector<MidiTransposeHeard> out(64);
        IOMPSHost* kernel = nullptr;
        IUnknown* plugIn = nullptr;
        IMidiTransposeHeard* ears = nullptr;
        if (MidiTrackHost_QueryInterface(host_, IID_IOMPSHost, reinterpret_cast<void**>(&kernel)) == S_OK &&
            kernel->GetPlugIn(0, &plugIn, nullptr) == S_OK &&
            plugIn->QueryInterface(IID_IMidiTransposeHeard, reinterpret_cast<void**>(&ears)) == S_OK)
            out.resize(size_t(std::min<LONG>(ears->Heard(out.data(), LONG(out.size())), LONG(out.size()))));
        else
            out.clear();
        if (ears) ears->Release();
        if (plugIn) plugIn->Release();
        if (kernel) kernel->Release();
        return out;
    }
    HWND pane_ = nullptr;
};

// Every note arrives an octave up; taken out through the pane while play runs, the notes
// that follow arrive as the data has them, no transposed note after the first plain one, and
// no note is left sounding.
TEST_F(MidiRoadPlugIn, ATransposingPlugInTransposesEveryNoteUntilItIsTakenOut) {
    MidiInListener log;
    ASSERT_TRUE(log.Ok());
    bool removed = false;
    ASSERT_TRUE(PlayBeats(3.5, [&] {
        if (removed || log.NoteOns().size() < 6) return;
        RemoveThroughThePane();
        removed = true;
    }));
    Stop();
    ASSERT_TRUE(removed);
    EXPECT_FALSE(cdtest::g_gaveUp);
    EXPECT_EQ(MidiTrackHost_GetPlugInCount(host_), 0);
    const std::vector<DWORD> ons = log.NoteOns();
    const auto plain = [](DWORD m) { return ((m >> 8) & 0x7F) == 60 || ((m >> 8) & 0x7F) == 64; };
    const auto up = [](DWORD m) { return ((m >> 8) & 0x7F) == 72 || ((m >> 8) & 0x7F) == 76; };
    const auto first = std::find_if(ons.begin(), ons.end(), plain);
    ASSERT_NE(first, ons.end()) << "plain notes after the plug-in went";
    EXPECT_GE(first - ons.begin(), 6) << "every note before was transposed";
    EXPECT_TRUE(std::all_of(ons.begin(), first, up));
    EXPECT_TRUE(std::all_of(first, ons.end(), plain)) << "no transposed note after the first plain one";
    EXPECT_GE(ons.end() - first, 2);
    EXPECT_TRUE(log.Sounding().empty()) << "no note left sounding";
}

// The plug-in hears the changes of its track: the track's pitch from the track list's command,
// its output port from the track's MIDI object.
TEST_F(MidiRoadPlugIn, ThePlugInHearsItsTracksChanges) {
    ASSERT_EQ(ProjMixer_AddSynthBus(p, nullptr, nullptr, FALSE), S_OK);
    ASSERT_EQ(ProjMixer_GetNumMidiOuts(p), 2);
    struct Case {
        const char* what;
        std::function<void()> change;
        GUID kind;
    };
    const Case cases[] = {
        {"pitch up",
         [&] {
             TrackList_SelectTrack(view, 2, 0, FALSE);
             TrackList_OnCommand(view, nullptr, 50666, 0, tracks[2]);
         },
         KWMIDINOTICE_TRANSPOSE},
        {"the other port",
         [&] {
             tKWMIDIOBJECT* o = Track_GetMidiObject(tracks[2]);
             ASSERT_NE(o, nullptr);
             ASSERT_EQ(o->ops->setOutputPort(o, 1 - host_->portIndex), S_OK);
             o->ops->release(o);
         },
         KWMIDINOTICE_PORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = Heard().size();
        c.change();
        kwtest::PumpMessages();
        const std::vector<MidiTransposeHeard> heard = Heard();
        ASSERT_GT(heard.size(), before) << "the plug-in heard of it";
        EXPECT_TRUE(std::any_of(heard.begin() + LONG(before), heard.end(),
                                [&](const MidiTransposeHeard& h) { return h.kind == c.kind; }));
    }
    EXPECT_FALSE(tracks[2]->pitch == 0.0f) << "the command changed the track";
}

// A note a plug-in sends on the track's port goes out at once and ends by itself after its
// length (a sixteenth): while the track plays, and while the transport stands (the port is
// opened for it). A long note sent while the transport stands ends as play takes the port,
// and the track then plays there.
TEST_F(MidiRoad, APlugInsNoteEnds) {
    MPEVENT note{};
    note.type = MPEVENT_NOTE;
    note.channel = 2;
    note.data1 = 0x45;
    note.data2 = 0x64;
    const auto ended = [](MidiInListener& log) {
        const auto all = log.All();
        return std::any_of(all.begin(), all.end(), [](DWORD m) {
            return ((m & 0xFF) == 0x82 || ((m & 0xFF) == 0x92 && !((m >> 16) & 0x7F))) && ((m >> 8) & 0x7F) == 0x45;
        });
    };
    const auto started = [](MidiInListener& log) {
        const auto all = log.All();
        return std::find(all.begin(), all.end(), 0x644592u) != all.end();
    };
    struct Case {
        const char* what;
        bool playing;
        ULONG length;  // ticks
    };
    const Case cases[] = {
        {"while playing", true, 6144},
        {"while stopped", false, 6144},
        {"a long one, then play", false, 8 * 24576},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MidiInListener log;
        ASSERT_TRUE(log.Ok());
        note.length = c.length;
        if (c.playing) {
            bool sent = false;
            PlayBeats(1.0, [&] {
                if (sent) return;
                ASSERT_EQ(MidiTrackHost_SendPlugInEvent(host_, &note, 0), S_OK);
                sent = true;
            });
            const bool endedWhilePlaying = ended(log);
            Stop();
            ASSERT_TRUE(sent);
            EXPECT_TRUE(started(log)) << "the note-on went out";
            EXPECT_TRUE(endedWhilePlaying) << "its note-off came before the stop: " << ::testing::PrintToString(log.All());
            continue;
        }
        ASSERT_FALSE(Transport_IsPlaying());
        ASSERT_EQ(MidiTrackHost_SendPlugInEvent(host_, &note, 0), S_OK);
        EXPECT_TRUE(shelltest::PumpUntil([&] { return started(log); })) << "the note-on went out";
        if (c.length < 24576) {
            EXPECT_TRUE(shelltest::PumpUntil([&] { return ended(log); })) << "its note-off followed";
            continue;
        }
        EXPECT_FALSE(ended(log)) << "a long note still sounds";
        bool endedAtStart = false;
        ASSERT_TRUE(PlayBeats(1.0, [&] {
            if (!endedAtStart) endedAtStart = ended(log);
        }));
        Stop();
        EXPECT_TRUE(endedAtStart) << "it ended as play took the port";
        EXPECT_GE(log.NoteOns().size(), 3u) << "the track played on the port";
    }
}

// The project's output port at an index by its name ("" when there is none).
std::string OutPortName(tKWPROJECT* project, LONG index) {
    IKWMIDIMixerOut* port = ProjMixer_GetMidiOut(project, index);
    char name[260] = {};
    if (port) port->GetName(name, sizeof name);
    return name;
}

// A second port: the built-in soft synth's bus beside "Virtual MIDI Out".
class MidiRoadPorts : public MidiRoad {
protected:
    void SetUp() override {
        ASSERT_TRUE(DirectMusic_Configure("soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2;reverb=no;chorus=no"));
        MidiRoad::SetUp();
    }
    void TearDown() override {
        MidiRoad::TearDown();
        DirectMusic_Configure(nullptr);
    }
};

// The track routed to the second of the project's two ports, saved with the frame's Save As
// and opened with its Open, is on the port of the same name and plays there: its notes reach
// "Virtual MIDI In" only when that port is "Virtual MIDI Out". Routed to the other port they
// arrive there, or stop arriving.
TEST_F(MidiRoadPorts, ATrackOnTheSecondPortIsSavedReopenedAndPlaysThere) {
    ASSERT_EQ(ProjMixer_AddSynthBus(p, nullptr, nullptr, FALSE), S_OK);
    ASSERT_EQ(ProjMixer_GetNumMidiOuts(p), 2);
    tKWMIDIOBJECT* o = Track_GetMidiObject(tracks[2]);
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->ops->setOutputPort(o, 1), S_OK);
    o->ops->release(o);
    const std::string second = OutPortName(p, 1), first = OutPortName(p, 0);
    ASSERT_FALSE(second.empty());
    ASSERT_NE(second, first);

    const std::string saved = dir_ + "/Ports.trd";
    cdtest::Script({[&] { SetDlgItemTextA(GetActiveWindow(), edt1, saved.c_str()); },
                    [&] { PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }});
    SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(kCmdSaveAs, 0), 0);
    cdtest::StopScript();
    ASSERT_FALSE(cdtest::g_gaveUp);
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
    cdtest::Script({[&] { SetDlgItemTextA(GetActiveWindow(), edt1, saved.c_str()); },
                    [&] { PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }});
    SendMessageA(frame_, WM_COMMAND, MAKEWPARAM(kCmdOpen, 0), 0);
    cdtest::StopScript();
    ASSERT_FALSE(cdtest::g_gaveUp);
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
    tKWPROJECT* opened = Project_GetCurrent();
    ASSERT_NE(opened, p);
    p = opened;
    ASSERT_EQ(ProjMixer_GetNumMidiOuts(p), 2);
    ASSERT_EQ(Project_GetTrackCount(p), 3);
    tracks[2] = Project_GetTrack(p, 2);
    ASSERT_EQ(tracks[2]->kind, KWTRACK_MIDI);
    o = Track_GetMidiObject(tracks[2]);
    ASSERT_NE(o, nullptr);
    o->ops->release(o);
    host_ = MidiTrackHost_FromObject(o);
    EXPECT_EQ(OutPortName(p, host_->portIndex), second) << "on the port it was saved on";
    EXPECT_EQ(o->port, host_->portIndex);

    for (int pass = 0; pass < 2; ++pass) {
        const std::string on = OutPortName(p, host_->portIndex);
        SCOPED_TRACE(on);
        MidiInListener log;
        ASSERT_TRUE(log.Ok());
        ASSERT_TRUE(PlayBeats(1.0));
        Stop();
        if (on == "Virtual MIDI Out")
            EXPECT_GE(log.NoteOns().size(), 4u);
        else
            EXPECT_TRUE(log.NoteOns().empty()) << "played on the synth";
        // Then on the other port.
        ASSERT_EQ(o->ops->setOutputPort(o, 1 - host_->portIndex), S_OK);
    }
}

// The track moved from "Virtual MIDI Out" to the synth's port while it plays: what it had
// queued for the old port does not go out there, every note it started there ends, and once
// what the port had already handed to the device (at most a beat) is out, nothing more
// arrives.
TEST_F(MidiRoadPorts, APortChangeWhilePlayingLeavesNothingOnTheOldPort) {
    ASSERT_EQ(ProjMixer_AddSynthBus(p, nullptr, nullptr, FALSE), S_OK);
    ASSERT_EQ(ProjMixer_GetNumMidiOuts(p), 2);
    ASSERT_EQ(OutPortName(p, host_->portIndex), "Virtual MIDI Out");
    tKWMIDIOBJECT* o = Track_GetMidiObject(tracks[2]);
    ASSERT_NE(o, nullptr);
    o->ops->release(o);
    const LONG other = 1 - host_->portIndex;
    MidiInListener log;
    ASSERT_TRUE(log.Ok());
    int phase = 0;
    LONGLONG movedAt = 0;
    std::map<DWORD, int> sounding;
    ASSERT_TRUE(PlayBeats(3.0, [&] {
        if (phase == 0 && log.NoteOns().size() >= 3) {
            ASSERT_EQ(o->ops->setOutputPort(o, other), S_OK);
            movedAt = Transport_GetPosEx(0);
            phase = 1;
        } else if (phase == 1 && Transport_GetPosEx(0) >= movedAt + kBeatTime) {
            sounding = log.Sounding();
            log.Clear();
            phase = 2;
        }
    }));
    const std::vector<DWORD> after = log.NoteOns();
    Stop();
    ASSERT_EQ(phase, 2);
    EXPECT_TRUE(sounding.empty()) << "every note started on the old port ended there";
    EXPECT_TRUE(after.empty()) << "nothing more on the old port: " << ::testing::PrintToString(after);
    EXPECT_EQ(host_->portIndex, other);
}

// A format-0 file at 96 ticks a beat: sixteen notes on one channel, one on every half beat, a
// sixteenth long, each on a key of its own (`firstKey` on).
std::vector<unsigned char> SixteenNotes(BYTE channel, BYTE firstKey) {
    std::vector<unsigned char> body;
    for (int i = 0; i < 16; ++i) {
        const std::vector<unsigned char> on = {BYTE(i ? 24 : 0), BYTE(0x90 | channel), BYTE(firstKey + i), 0x64};
        const std::vector<unsigned char> off = {24, BYTE(0x80 | channel), BYTE(firstKey + i), 0x40};
        body.insert(body.end(), on.begin(), on.end());
        body.insert(body.end(), off.begin(), off.end());
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96,
                                       'M', 'T', 'r', 'k', 0, 0, BYTE(body.size() >> 8), BYTE(body.size())};
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// Four MIDI tracks (T2 and three more) on "Virtual MIDI Out", each with sixteen notes of its
// own channel and keys in an event from beat 4 to beat 12.
class MidiUnderEdits : public MidiRoad {
protected:
    void SetUp() override {
        MidiRoad::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        for (int k = 0; k < 4; ++k) {
            tKWTRACK* t = tracks[2];
            if (k) {
                const std::string name = "M" + std::to_string(k);
                ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_MIDI, -1, name.c_str()), S_OK);
                tKWEVENT* e = nullptr;
                ASSERT_EQ(Event_Create(&e, p, t, 4 * kBeat, 8 * kBeat, 0, FALSE), S_OK);
            }
            tKWMIDIOBJECT* o = DropMidiFile(p, dir_ + "/notes" + std::to_string(k) + ".mid",
                                            SixteenNotes(BYTE(k), BYTE(40 + 16 * k)), t);
            ASSERT_NE(o, nullptr);
            ASSERT_EQ(o->ops->setOutputPort(o, 0), S_OK);
            hosts_[k] = MidiTrackHost_FromObject(o);
            ASSERT_NE(hosts_[k], nullptr);
        }
        Project_UpdateLength(p, TRUE);
        kwtest::PumpMessages();
    }
    // The notes of a host's data as the plug-in services show them: key -> tick.
    std::map<BYTE, LONGLONG> Notes(MidiTrackHost* h) {
        std::map<BYTE, LONGLONG> out;
        MidiPlugInPos pos = miditest::BlockOf(h, 0);
        ULONG_PTR cursor = 0;
        MPEVENT e{};
        HRESULT hr = MidiHost_GetFirst(h, &pos, KWMIDIHOST_EVENT, &e, &cursor, MPEVENT_NOTE);
        while (SUCCEEDED(hr) && pos.event) {
            if (e.type == MPEVENT_NOTE) out[e.data1] = e.time;
            if (!cursor) break;
            e = MPEVENT{};
            hr = MidiHost_GetNext(h, &pos, KWMIDIHOST_EVENT, &e, &cursor, MPEVENT_NOTE);
        }
        return out;
    }
    // Moves the note of `key` to `tick` through the plug-in services.
    HRESULT Move(MidiTrackHost* h, BYTE key, LONGLONG tick) {
        MidiPlugInPos pos = miditest::BlockOf(h, 0);
        ULONG_PTR cursor = 0;
        MPEVENT e{};
        HRESULT hr = MidiHost_GetFirst(h, &pos, KWMIDIHOST_EVENT, &e, &cursor, MPEVENT_NOTE);
        while (SUCCEEDED(hr) && pos.event) {
            if (e.type == MPEVENT_NOTE && e.data1 == key) {
                MPEVENT moved = e;
                moved.time = tick;
                return MidiHost_SetInfo(h, &pos, KWMIDIHOST_EVENT, &moved, 0x10);
            }
            if (!cursor) break;
            e = MPEVENT{};
            hr = MidiHost_GetNext(h, &pos, KWMIDIHOST_EVENT, &e, &cursor, MPEVENT_NOTE);
        }
        return E_FAIL;
    }
    HRESULT SetTempo(DWORD microseconds) {
        const TempoMapEntry entry{p, 0, microseconds, KW_KEY_NONE, 4u | (4u << 16), FALSE};
        return Cmd_SetTempoMapEntry(&entry);
    }
    MidiTrackHost* hosts_[4] = {};
};

// The four tracks play while a thread of its own makes two hundred edits: notes moved within
// their event, steps rolled back through the undo records, and the tempo changed (and back).
// Every note-on that the final data has after the last edit (and the beat the port had filled
// ahead) arrives, and each ends; none is left sounding at the stop. A rolled-back step
// refreshes every MIDI track's readers: without their repositioning the tracks lost notes.
TEST_F(MidiUnderEdits, NotesEditedWhilePlayingArriveAndEnd) {
    MidiInListener log;
    ASSERT_TRUE(log.Ok());
    std::map<BYTE, LONGLONG> slots[4];
    for (int k = 0; k < 4; ++k) {
        slots[k] = Notes(hosts_[k]);
        ASSERT_EQ(slots[k].size(), 16u) << "track " << k;
    }
    std::vector<LONGLONG> times;  // the sixteen half-beat ticks of the data
    for (const auto& [key, tick] : slots[0]) times.push_back(tick);
    std::atomic<bool> go{false}, done{false};
    std::atomic<LONGLONG> lastEditAt{0};
    std::atomic<size_t> logAtLastEdit{0};
    std::atomic<int> failures{0};
    std::thread editor([&] {
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (int i = 0; i < 200; ++i) {
            const int k = i % 4;
            MidiTrackHost* h = hosts_[k];
            const BYTE key = BYTE(40 + 16 * k + (i * 7) % 16);
            // The target shifts every sixteen edits, so later moves are not repeats of earlier
            // ones that leave the data as it is.
            const LONGLONG to = times[size_t((i * 5 + 3 + i / 16) % 16)];
            if (i % 10 == 4) {
                // A tempo change while playing, as the tempo box makes it, and back ten edits later.
                if (SetTempo((i / 10) % 2 ? 500000 : 400000) != S_OK) ++failures;
            } else if (i % 10 == 9) {
                // A step made and rolled back through the undo records: the note stays.
                if (MidiHost_BeginEdit(h, 1, u"Move") != S_OK || Move(h, key, to) != S_OK || MidiHost_EndEdit(h, 0) != S_OK)
                    ++failures;
            } else {
                if (Move(h, key, to) != S_OK) ++failures;
                slots[k][key] = to;
            }
            logAtLastEdit = log.All().size();
            lastEditAt = Transport_GetPosEx(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(6));
        }
        // The tempo the play began with.
        if (SetTempo(500000) != S_OK) ++failures;
        logAtLastEdit = log.All().size();
        lastEditAt = Transport_GetPosEx(0);
        done = true;
    });
    const bool played = PlayBeats(8.0, [&] { go = true; });
    if (!done) go = true;
    editor.join();
    Stop();
    ASSERT_TRUE(played);
    EXPECT_EQ(failures.load(), 0);
    // The data as the edits left it.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Notes(hosts_[k]), slots[k]) << "track " << k;

    const std::vector<DWORD> all = log.All();
    const LONGLONG from = lastEditAt.load() + kBeatTime;  // what the port had filled ahead
    const LONGLONG until = kEventStart + 8 * kBeatTime - kBeatTime;  // before the stop came
    int expected = 0;
    for (int k = 0; k < 4; ++k) {
        for (const auto& [key, tick] : slots[k]) {
            const LONGLONG at = kEventStart + tick * kBeatTime / KWMIDI_TICKS_PER_QUARTER;
            if (at < from || at >= until) continue;
            ++expected;
            const DWORD on = DWORD(0x90 | k) | DWORD(key) << 8;
            size_t i = logAtLastEdit.load();
            while (i < all.size() && !((all[i] & 0xFFFF) == on && ((all[i] >> 16) & 0x7F))) ++i;
            EXPECT_LT(i, all.size()) << "track " << k << " key " << int(key) << " at " << at;
            size_t j = i + 1;
            while (j < all.size() && !((all[j] & 0xFFFF) == (on & ~0x10u) || ((all[j] & 0xFFFF) == on && !((all[j] >> 16) & 0x7F))))
                ++j;
            EXPECT_LT(j, all.size()) << "no note-off for track " << k << " key " << int(key);
        }
    }
    EXPECT_GT(expected, 0) << "the edits were over only when the play was";
    EXPECT_TRUE(log.Sounding().empty()) << "notes left sounding at the stop";
}

// A file of one track at 96 ticks a beat (format 0, or format 1 after a conductor with the
// tempo) whose body is `body` (its end-of-track event included).
std::vector<unsigned char> OneTrackFile(const std::vector<unsigned char>& body, bool withConductor) {
    auto chunk = [](const std::vector<unsigned char>& b) {
        std::vector<unsigned char> c = {'M', 'T', 'r', 'k', 0, 0, BYTE(b.size() >> 8), BYTE(b.size())};
        c.insert(c.end(), b.begin(), b.end());
        return c;
    };
    std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, BYTE(withConductor), 0, BYTE(withConductor ? 2 : 1),
                                       0, 96};
    if (withConductor) {
        const auto conductor = chunk({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
        file.insert(file.end(), conductor.begin(), conductor.end());
    }
    const auto c = chunk(body);
    file.insert(file.end(), c.begin(), c.end());
    return file;
}

// T2's event plays a file of its own on "Virtual MIDI Out".
class MidiRoadData : public MidiRoad {
protected:
    void Use(const std::vector<unsigned char>& file) {
        tKWMIDIOBJECT* o = DropMidiFile(p, dir_ + "/data.mid", file, tracks[2]);
        ASSERT_NE(o, nullptr);
        host_ = MidiTrackHost_FromObject(o);
        ASSERT_NE(host_, nullptr);
        ASSERT_EQ(o->ops->setOutputPort(o, 0), S_OK);
        Project_UpdateLength(p, TRUE);
        kwtest::PumpMessages();
    }
    // Index of the first message from `from` on that ends the note `on` (status | key << 8).
    static size_t EndOf(const std::vector<DWORD>& all, size_t from, DWORD on) {
        while (from < all.size() && !((all[from] & 0xFFFF) == (on & ~0x10u) ||
                                      ((all[from] & 0xFFFF) == on && !((all[from] >> 16) & 0x7F))))
            ++from;
        return from;
    }
    static bool IsOn(DWORD m, DWORD on) { return (m & 0xFFFF) == on && ((m >> 16) & 0x7F); }
};

// A 1,000-byte system exclusive message and then a 300-note chord over three channels at one
// tick (half a beat in), each note a sixteenth long: the message arrives whole and before the
// chord, the note-ons in the order of the file, and every note ends with a note-off of its own
// (not the stop's All Notes Off).
TEST_F(MidiRoadData, ALongSysExAndABigChordAtOneTickArriveWholeAndInOrder) {
    std::vector<BYTE> sysex(1000);
    for (size_t i = 0; i < sysex.size(); ++i) sysex[i] = BYTE(i % 127 + 1);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    std::vector<unsigned char> body = {48, 0xF0, BYTE(0x80 | (999 >> 7)), BYTE(999 & 0x7F)};
    body.insert(body.end(), sysex.begin() + 1, sysex.end());
    std::vector<DWORD> chord;
    for (DWORD i = 0; i < 300; ++i) chord.push_back((0x90 | (i / 128)) | ((i % 128) << 8));
    for (DWORD on : chord) body.insert(body.end(), {0, BYTE(on), BYTE(on >> 8), 0x50});
    for (size_t i = 0; i < chord.size(); ++i)
        body.insert(body.end(), {BYTE(i ? 0 : 24), BYTE(0x80 | (chord[i] & 0x0F)), BYTE(chord[i] >> 8), 0x40});
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Use(OneTrackFile(body, true));
    if (HasFatalFailure()) return;

    MidiInListener log;
    ASSERT_TRUE(log.Ok());
    ASSERT_TRUE(PlayBeats(1.25));
    // The input reports on a thread of its own: what was sent before the stop is all there.
    shelltest::PumpUntil([&] { return EndOf(log.All(), 0, chord.back()) < log.All().size(); });
    Stop();
    const std::vector<std::vector<BYTE>> longs = log.SysEx();
    ASSERT_EQ(longs.size(), 1u);
    EXPECT_EQ(longs[0], sysex);
    EXPECT_EQ(log.NoteOns(), chord);
    const std::vector<DWORD> all = log.All();
    const size_t sysexAt = size_t(std::find(all.begin(), all.end(), DWORD(0xF0)) - all.begin());
    size_t unended = 0, firstOn = all.size();
    for (DWORD on : chord) {
        const size_t i = size_t(std::find_if(all.begin(), all.end(), [&](DWORD m) { return IsOn(m, on); }) - all.begin());
        firstOn = std::min(firstOn, i);
        unended += EndOf(all, i + 1, on) >= all.size();
    }
    EXPECT_LT(sysexAt, firstOn) << "the message before the chord, as in the file";
    EXPECT_EQ(unended, 0u) << "chord notes without their note-off";
}

// A half-beat file whose second note has no note-off (the file ends first) looped at a fast
// tempo (the tempo box set to 125,000 us a beat) for fifty passes and more: the first note starts and ends in every pass, the held one is
// struck again each pass, and the port keeps a single pending note-off for it, not one a
// pass: at the stop it ends once, never in a burst of as many note-offs as passes.
TEST_F(MidiRoadData, ANoteWithoutAnEndInALoopLeavesNoNoteSounding) {
    Use(OneTrackFile({0x00, 0x90, 60, 0x64, 24, 0x80, 60, 0x40, 0x00, 0x90, 64, 0x64, 24, 0xFF, 0x2F, 0x00}, false));
    if (HasFatalFailure()) return;
    const TempoMapEntry tempo{p, 0, 125000, KW_KEY_NONE, 4u | (4u << 16), FALSE};
    ASSERT_EQ(Cmd_SetTempoMapEntry(&tempo), S_OK);
    kwtest::PumpMessages();
    constexpr DWORD a = 0x90 | 60 << 8, b = 0x90 | 64 << 8;
    MidiInListener log;
    ASSERT_TRUE(log.Ok());
    // The event's first half beat, as the project's tempo map places it.
    LONGLONG from = 0, to = 0;
    ASSERT_EQ(TempoMap_TicksToTime(&p->tempoMap, 4 * kBeat, &from), S_OK);
    ASSERT_EQ(TempoMap_TicksToTime(&p->tempoMap, 4 * kBeat + kBeat / 2, &to), S_OK);
    ASSERT_LT(to - from, kBeatTime / 2) << "faster than 120 BPM";
    ASSERT_EQ(TransportUI_Play(p, from, -1, from, to - from, TRUE, 1.0), S_OK);
    ASSERT_TRUE(shelltest::PumpUntil([] { return Transport_IsPlaying() != FALSE; }));
    const auto began = std::chrono::steady_clock::now();
    const auto deadline = began + std::chrono::seconds(30);
    LONGLONG moved = 0;
    const auto passes = [&] {
        const std::vector<DWORD> ons = log.NoteOns();
        return std::count(ons.begin(), ons.end(), a);
    };
    while (passes() < 52 && std::chrono::steady_clock::now() < deadline) {
        const LONGLONG due =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began).count() *
            44100 / 1000000;
        for (; moved + LONGLONG(kBlock) <= due; moved += kBlock) VirtualAudio_Advance(kBlock);
        kwtest::PumpMessages();
        Sleep(2);
    }
    const size_t beforeStop = log.All().size();
    Stop();
    shelltest::PumpUntil([&] { return EndOf(log.All(), beforeStop, b) < log.All().size(); });
    ASSERT_GE(passes(), 52) << "fifty passes and more in 30 s";

    const std::vector<DWORD> all = log.All();
    size_t aUnended = 0, bOns = 0, bOffsPlaying = 0, bOffsAtStop = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        if (IsOn(all[i], a)) {
            // Ended before the next pass strikes it again.
            const size_t end = EndOf(all, i + 1, a);
            const auto next = std::find_if(all.begin() + ptrdiff_t(i) + 1, all.end(), [&](DWORD m) { return IsOn(m, a); });
            aUnended += end >= all.size() || ptrdiff_t(end) > next - all.begin();
        }
        bOns += IsOn(all[i], b);
        if (EndOf(all, i, b) == i) ++(i < beforeStop ? bOffsPlaying : bOffsAtStop);
    }
    EXPECT_EQ(aUnended, 0u);
    EXPECT_GE(bOns, 50u);
    EXPECT_EQ(bOffsPlaying, 0u) << "the held note has no end of its own";
    // The stop ends it (the port's one pending note-off, and the device's reset of the keys
    // it knows are down), a few times at most: never once for every pass.
    EXPECT_GE(bOffsAtStop, 1u);
    EXPECT_LE(bOffsAtStop, 4u) << "the held note's note-offs piled up";
    const auto lastB = std::find_if(all.rbegin(), all.rend(), [&](DWORD m) { return IsOn(m, b); });
    ASSERT_NE(lastB, all.rend());
    EXPECT_LT(EndOf(all, size_t(all.rend() - lastB), b), all.size()) << "the held note ended after its last pass";
}

}  // namespace midiroadtest
