// Saving loops for other programs in the running program: command 50769 through the Export
// Loops dialog writes every loop track once per tempo (and key) of the song, checked by sox and
// ffprobe; which tracks take part; the overwrite question; a cancel from the job progress box
// and a failing write over an existing file; and the box itself (place, text, bars, refresh
// rate, permission).
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/output/jobbox.h"
#include "app/output/loopexport.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/view_services.h"
#include "app/shell/shell.h"
#include "app/shell/tests/shellrig.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/clock.h"
#include "platform/commdlg.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/mmvirtual.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/testenv.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace {

constexpr LONGLONG kQuarter = 24576;

std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The data frames and the loop chunk of a WAV file.
bool WaveOf(const std::string& path, size_t* frames, tKWLOOPCHUNK* loop) {
    const std::vector<uint8_t> b = FileBytes(path);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4)) return false;
    size_t block = 0;
    bool haveLoop = false;
    *frames = 0;
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = Le32(&b[at + 4]);
        const uint8_t* c = &b[at + 8];
        if (at + 8 + size > b.size()) return false;
        if (!std::memcmp(&b[at], "fmt ", 4)) block = size_t(c[12] | c[13] << 8);
        if (!std::memcmp(&b[at], "data", 4) && block) *frames = size / block;
        if (!std::memcmp(&b[at], "trel", 4) && size >= sizeof(tKWLOOPCHUNK)) {
            std::memcpy(loop, c, sizeof *loop);
            haveLoop = true;
        }
        at += 8 + size + (size & 1);
    }
    return haveLoop;
}

// --- answers to the program's questions ----------------------------------------------------------

std::vector<int>& Answers() {
    static std::vector<int> answers;
    return answers;
}
int AnswerBox(void*, HWND, const char* text, const char*, unsigned flags) {
    shelltest::Boxes().emplace_back(text);
    if (Answers().empty()) return KwMsgBox_UnattendedAnswer(flags);
    const int a = Answers().front();
    Answers().erase(Answers().begin());
    return a;
}

// --- the WAV writer with its files watched ---------------------------------------------------------

class WatchedFile final : public IKwRenderFile {
public:
    WatchedFile(IKwRenderFile* inner, bool fail) : inner_(inner), fail_(fail) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (!n) {
            inner_->Release();
            delete this;
        }
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* f) override { return inner_->GetFormat(f); }
    HRESULT STDMETHODCALLTYPE WriteFrames(const void* frames, DWORD count) override {
        // A disk that fills up after the first block.
        if (fail_ && ++writes_ > 1) return E_FAIL;
        return inner_->WriteFrames(frames, count);
    }
    HRESULT STDMETHODCALLTYPE Close() override { return inner_->Close(); }
    HRESULT STDMETHODCALLTYPE AddStream(DWORD index, IUnknown* stream) override {
        return inner_->AddStream(index, stream);
    }

private:
    IKwRenderFile* inner_;
    bool fail_;
    int writes_ = 0;
    ULONG refs_ = 1;
};

// File n (from 1) waits at its start until released (`gateOn`), or fails (`failOn`).
class WatchedWriter final : public IKwRenderFileClass {
public:
    explicit WatchedWriter(IKwRenderFileClass* inner) : inner_(inner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return inner_->QueryInterface(iid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (!n) {
            inner_->Release();
            delete this;
        }
        return n;
    }
    HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD i) override { return inner_->SetClassIndex(i); }
    DWORD STDMETHODCALLTYPE GetClassIndex() override { return inner_->GetClassIndex(); }
    HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager* m) override { return inner_->SetManager(m); }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassId(GUID* id) override { return inner_->GetClassId(id); }
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* c) override { return inner_->GetCapabilities(c); }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInfo(WCHAR* a, DWORD b, WCHAR* c, DWORD d, WCHAR* e, DWORD f) override {
        return inner_->GetInfo(a, b, c, d, e, f);
    }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateCount(DWORD* n) override { return inner_->GetBuiltinTemplateCount(n); }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateName(DWORD i, WCHAR* b, DWORD l) override {
        return inner_->GetBuiltinTemplateName(i, b, l);
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateDescription(DWORD i, WCHAR* b, DWORD l) override {
        return inner_->GetBuiltinTemplateDescription(i, b, l);
    }
    HRESULT STDMETHODCALLTYPE SelectBuiltinTemplate(DWORD i) override { return inner_->SelectBuiltinTemplate(i); }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateVersion(DWORD i, DWORD* v) override {
        return inner_->GetBuiltinTemplateVersion(i, v);
    }
    HRESULT STDMETHODCALLTYPE SaveTemplate(IStream* s, DWORD f) override { return inner_->SaveTemplate(s, f); }
    HRESULT STDMETHODCALLTYPE LoadTemplate(IStream* s) override { return inner_->LoadTemplate(s); }
    HRESULT STDMETHODCALLTYPE ShowSettingsDialog(HWND p, DWORD* r) override { return inner_->ShowSettingsDialog(p, r); }
    HRESULT STDMETHODCALLTYPE Forwarded() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetSourceFormat(tKWFIOFORMAT* f) override { return inner_->SetSourceFormat(f); }
    HRESULT STDMETHODCALLTYPE GetFormat(tKWFIOFORMAT** f) override { return inner_->GetFormat(f); }
    HRESULT STDMETHODCALLTYPE SetFormat(const tKWFIOFORMAT* f) override { return inner_->SetFormat(f); }
    HRESULT STDMETHODCALLTYPE FreeFormat(tKWFIOFORMAT* f) override { return inner_->FreeFormat(f); }
    DWORD STDMETHODCALLTYPE GetPageCount() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetPage(DWORD, IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateRenderFile(const WCHAR* path, IKwRenderFile** out) override {
        const int n = ++created;
        if (n == gateOn) {
            waiting = true;
            // Bounded: a test that never opens the gate fails, it does not hang.
            for (int i = 0; i < 4000 && !open; ++i) Sleep(5);
            waiting = false;
        }
        IKwRenderFile* file = nullptr;
        const HRESULT hr = inner_->CreateRenderFile(path, &file);
        if (FAILED(hr)) return hr;
        *out = new WatchedFile(file, n == failOn);
        return S_OK;
    }
    std::atomic<int> created{0};
    int gateOn = 0;
    int failOn = 0;
    std::atomic<bool> waiting{false};
    std::atomic<bool> open{false};

private:
    IKwRenderFileClass* inner_;
    ULONG refs_ = 1;
};

// --- the running program with the song of the loops ------------------------------------------------

class LoopExportRun : public shelltest::RunningShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        RunningShell::SetUp();
        if (HasFatalFailure()) return;
        App_SetMsgBoxHook(AnswerBox, nullptr);
        Answers().clear();
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        // 120 BPM in G from the start, 140 BPM from bar 9.
        ASSERT_EQ(TempoMap_Reset(&p->tempoMap, 500000, 55, 4u | (4u << 16)), S_OK);
        ASSERT_EQ(TempoMap_InsertChange(&p->tempoMap, 32 * kQuarter, 428571, 0, 0), S_OK);
        media_ = kwtest::MakeTempDir("loopmedia");
        out_ = kwtest::MakeTempDir("loopexport");
        beat_ = AddTrack("Beat", "synth 2 pinknoise gain -12", KWTRACKTYPE_LOOP);
        pad_ = AddTrack("Pad", "synth 2 sine 440 gain -6", KWTRACKTYPE_LOOP);
        ASSERT_TRUE(beat_ && pad_);
        {
            ProjectWriteLock lock(p);
            for (tKWTRACK* t : {beat_, pad_}) {
                t->loopInfo.chunk.beats = 4;
                t->loopInfo.chunk.flags &= ~KWLOOP_ROOTNOTE;
            }
            pad_->loopInfo.chunk.flags |= KWLOOP_ROOTNOTE;
            pad_->loopInfo.chunk.rootNote = 48;
        }
    }
    void TearDown() override {
        cdtest::StopScript();
        JobBox_SetAllowed(TRUE);
        RunningShell::TearDown();
        MediaPool_DestroyGlobal();
        VirtualAudio_Configure("");
    }
    tKWTRACK* AddTrack(const char* name, const char* synth, DWORD type, const char* file = nullptr) {
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, name), S_OK);
        const std::string path = media_ + "/" + (file ? file : name) + ".wav";
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            EXPECT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16", synth));
        }
        tKWMEDIA* media = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &media, 0, nullptr), S_OK);
        EXPECT_EQ(Cmd_ReplaceTrackMedia(t, media, type, nullptr, FALSE, FALSE), S_OK);
        BgOps_WaitUntilIdle();
        return t;
    }
    // The File menu's "Save Tracks or Loops" item as the frame offers it when the menu opens:
    // its id (0 when the menu has no such item) and whether it is enabled.
    UINT FileMenuItem(bool* enabled) {
        HMENU file = GetSubMenu(GetMenu(frame_), 0);
        if (!file) return 0;
        SendMessageA(frame_, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(file), MAKELPARAM(0, FALSE));
        for (int i = 0, n = GetMenuItemCount(file); i < n; ++i) {
            const UINT id = GetMenuItemID(file, i);
            if (id != 50769) continue;
            *enabled = !(GetMenuState(file, id, MF_BYCOMMAND) & MF_GRAYED);
            return id;
        }
        return 0;
    }
    // The File menu's item chosen, the Export Loops dialog answered with `target`.
    void ExportThroughTheDialog(const std::string& target) {
        bool enabled = false;
        const UINT id = FileMenuItem(&enabled);
        ASSERT_NE(id, 0u) << "the File menu offers Save Tracks or Loops";
        ASSERT_TRUE(enabled);
        static std::string typed;
        typed = target;
        cdtest::Script({
            [] {},
            [] {
                HWND d = GetActiveWindow();
                SetDlgItemTextA(d, edt1, typed.c_str());
                SetFocus(GetDlgItem(d, edt1));
                cdtest::Keys({VK_RETURN});
                // The script's idle cancel must not reach the job's box.
                cdtest::StopScript();
            },
        });
        Command(id);
        cdtest::StopScript();
        BgOps_WaitUntilIdle();
    }
    // The WAV type's writer (44,100 Hz 16-bit stereo) watched.
    WatchedWriter* Writer() {
        IKwRenderFileClass* r = nullptr;
        EXPECT_EQ(Media_GetFileIOManager()->FindRendererByExtension(&r, u"wav"), S_OK);
        if (!r) return nullptr;
        EXPECT_EQ(r->SelectBuiltinTemplate(0), S_OK);
        return new WatchedWriter(r);
    }
    HRESULT Queue(IKwRenderFileClass* writer, BOOL* queued) {
        LoopExportTarget t{};
        std::snprintf(t.path, sizeof t.path, "%s/Loops.wav", out_.c_str());
        t.renderer = writer;
        return LoopExport_QueueJob(p, &t, queued);
    }
    std::string Out(const char* name) const { return out_ + "/" + name; }

    tKWPROJECT* p = nullptr;
    tKWTRACK* beat_ = nullptr;
    tKWTRACK* pad_ = nullptr;
    std::string media_, out_;
};

const char* const kFiles[] = {"Beat 120.000 BPM.wav", "Beat 140.000 BPM.wav", "Pad 120.000 BPM G.wav",
                              "Pad 140.000 BPM G.wav"};

// Every loop at both tempos, the keyed one in the song's key: exact lengths, the pad a fourth
// down (not a fifth up) as sox hears it, the loop chunks of four beats with the key as root.
TEST_F(LoopExportRun, TheMenuCommandSavesEveryLoopAtEachTempoAndKey) {
    ExportThroughTheDialog(Out("Loops.wav"));
    EXPECT_EQ(BgOps_GetLastOutcome(), 0);
    for (const std::string& box : shelltest::Boxes()) ADD_FAILURE() << "a box: " << box;
    EXPECT_EQ(Names(out_), std::vector<std::string>(std::begin(kFiles), std::end(kFiles)));
    const size_t frames[] = {88200, 75600, 88200, 75600};
    for (int i = 0; i < 4; ++i) {
        size_t n = 0;
        tKWLOOPCHUNK loop{};
        ASSERT_TRUE(WaveOf(Out(kFiles[i]), &n, &loop)) << kFiles[i];
        EXPECT_EQ(n, frames[i]) << kFiles[i];
        EXPECT_EQ(loop.beats, 4u) << kFiles[i];
        if (i >= 2) {
            EXPECT_TRUE(loop.flags & KWLOOP_ROOTNOTE);
            EXPECT_EQ(loop.rootNote, 55) << kFiles[i];
        }
        // The chunk says the tempo the file plays at.
        EXPECT_NEAR(loop.tempo, i % 2 ? 140.0 : 120.0, 0.001) << kFiles[i];
        if (kwtest::HaveTool("ffprobe")) {
            EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -show_entries stream=duration_ts -of csv=p=0 " +
                                         kwtest::Quote(Out(kFiles[i]))),
                      std::to_string(frames[i]))
                << kFiles[i];
        }
    }
    for (int i = 2; i < 4; ++i) {
        // sox prints its statistics on its error stream; the left channel (both are alike).
        const std::string stat =
            kwtest::ToolOutput("sh -c \"sox " + kwtest::Quote(Out(kFiles[i])) + " -n remix 1 stat 2>&1\"");
        const size_t at = stat.find("Rough   frequency:");
        ASSERT_NE(at, std::string::npos) << stat;
        const double hz = std::atof(stat.c_str() + at + std::strlen("Rough   frequency:"));
        EXPECT_GE(hz, 327.0) << kFiles[i];
        EXPECT_LE(hz, 332.0) << kFiles[i];
    }
}

// The item is greyed while the project has no loop track, and offered again once one is there.
TEST_F(LoopExportRun, TheFileMenuOffersTheItemOnlyWithLoopTracks) {
    bool enabled = true;
    {
        ProjectWriteLock lock(p);
        beat_->trackType = KWTRACKTYPE_ONESHOT;
        pad_->trackType = KWTRACKTYPE_BEATMAPPED;
    }
    EXPECT_NE(FileMenuItem(&enabled), 0u);
    EXPECT_FALSE(enabled);
    {
        ProjectWriteLock lock(p);
        pad_->trackType = KWTRACKTYPE_LOOP;
    }
    EXPECT_EQ(FileMenuItem(&enabled), 50769u);
    EXPECT_TRUE(enabled);
}

// A second track on the same file, a muted loop, a one-shot and a beat-mapped track add nothing.
TEST_F(LoopExportRun, OnlyAudibleLoopTracksOfTheirOwnMediaAreSaved) {
    AddTrack("Beat again", "", KWTRACKTYPE_LOOP, "Beat");
    tKWTRACK* muted = AddTrack("Muted", "synth 2 sine 220", KWTRACKTYPE_LOOP);
    AddTrack("Shot", "synth 0.5 sine 880", KWTRACKTYPE_ONESHOT);
    AddTrack("Mapped", "synth 6 sine 330", KWTRACKTYPE_BEATMAPPED);
    {
        ProjectWriteLock lock(p);
        muted->flags |= KWTRACK_FLAG_MUTE;
        Project_ApplySoloMute(p);
    }
    ASSERT_TRUE(muted->flags & KWTRACK_FLAG_MUTED);
    ExportThroughTheDialog(Out("Loops.wav"));
    EXPECT_EQ(Names(out_), std::vector<std::string>(std::begin(kFiles), std::end(kFiles)));
}

// The overwrite question: Cancel abandons everything before a file is written; yes to all is
// asked once; no keeps that file as it was.
TEST_F(LoopExportRun, TheOverwriteQuestionCancelsSkipsOrAnswersForAll) {
    for (const char* name : {kFiles[0], kFiles[1], kFiles[3]})
        ASSERT_TRUE(kwtest::SoxMake(Out(name), "-n -r 8000 -c 1 -b 16", "synth 0.1 sine 100"));
    const std::vector<uint8_t> old = FileBytes(Out(kFiles[0]));

    static std::string typed;
    typed = Out("Loops.wav");
    auto dialog = [] {
        cdtest::Script({
            [] {},
            [] {
                HWND d = GetActiveWindow();
                SetDlgItemTextA(d, edt1, typed.c_str());
                SetFocus(GetDlgItem(d, edt1));
                cdtest::Keys({VK_RETURN});
                cdtest::StopScript();
            },
        });
    };
    dialog();
    Answers() = {IDCANCEL};
    EXPECT_EQ(LoopExport_SaveTracksOrLoops(p), static_cast<HRESULT>(0x8004E00C));
    ASSERT_EQ(shelltest::Boxes().size(), 1u);
    EXPECT_EQ(shelltest::Boxes()[0], Out(kFiles[0]) + " already exists.\n\nDo you want to replace it?");
    EXPECT_EQ(Names(out_), (std::vector<std::string>{kFiles[0], kFiles[1], kFiles[3]})) << "nothing written";
    EXPECT_EQ(FileBytes(Out(kFiles[0])), old);

    // No for the first, yes to all at the second: the third existing file is not asked about.
    shelltest::Boxes().clear();
    dialog();
    Answers() = {IDNO, KWID_YESTOALL};
    EXPECT_EQ(LoopExport_SaveTracksOrLoops(p), S_OK);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(shelltest::Boxes().size(), 2u);
    EXPECT_EQ(Names(out_), std::vector<std::string>(std::begin(kFiles), std::end(kFiles)));
    EXPECT_EQ(FileBytes(Out(kFiles[0])), old) << "answered no: kept";
    for (const char* name : {kFiles[1], kFiles[3]}) {
        size_t n = 0;
        tKWLOOPCHUNK loop{};
        ASSERT_TRUE(WaveOf(Out(name), &n, &loop)) << name;
        EXPECT_EQ(n, 75600u) << name << " replaced";
    }
}

// The box over a running export: "Saving" the file, both bars, centred a third of the way down
// the frame; Cancel in it shows "Cancelled" until the job ends, deletes the file being written
// and keeps the ones before it.
TEST_F(LoopExportRun, TheBoxFollowsTheJobAndItsCancelKeepsTheFilesBefore) {
    WatchedWriter* w = Writer();
    ASSERT_NE(w, nullptr);
    w->gateOn = 3;
    BOOL queued = FALSE;
    ASSERT_EQ(Queue(w, &queued), S_OK);
    w->Release();
    ASSERT_TRUE(queued);
    HWND box = JobBox_GetWindow();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(IsWindowVisible(box));
    ASSERT_TRUE(shelltest::PumpUntil([&] { return w->waiting.load(); }));
    auto text = [&] {
        char t[400] = "";
        GetDlgItemTextA(box, kJobBoxText, t, sizeof t);
        return std::string(t);
    };
    auto bar = [&](int id) { return LONG(SendDlgItemMessageA(box, id, KWDBM_GETPOS, 0, 0)); };
    // The status ticks refresh it while the third file waits: two of four done.
    ASSERT_TRUE(shelltest::PumpUntil([&] { return bar(kJobBoxOverallBar) >= 50; })) << bar(kJobBoxOverallBar);
    EXPECT_EQ(text(), "Saving Pad 120.000 BPM G.wav");
    EXPECT_EQ(bar(kJobBoxJobBar), 50);
    // Both bars count to 100, as they are drawn.
    for (int id : {kJobBoxJobBar, kJobBoxOverallBar})
        EXPECT_EQ(SendDlgItemMessageA(box, id, KWDBM_GETRANGE, 0, 0), 100) << id;
    RECT client{}, r{};
    GetClientRect(frame_, &client);
    MapWindowPoints(frame_, nullptr, reinterpret_cast<POINT*>(&client), 2);
    GetWindowRect(box, &r);
    EXPECT_NEAR((r.left + r.right) / 2, (client.left + client.right) / 2, 1);
    EXPECT_NEAR(r.top - client.top, (client.bottom - client.top - (r.bottom - r.top)) / 3, 1);
    const LONG shownJob = bar(kJobBoxJobBar), shownAll = bar(kJobBoxOverallBar);
    kwtest::PumpMessages();
    EXPECT_EQ(bar(kJobBoxJobBar), shownJob);
    EXPECT_EQ(bar(kJobBoxOverallBar), shownAll);
    EXPECT_TRUE(kwtest::SaveScreenPng(kwtest::ScreenshotDir("shell") + "/loopexport_jobbox.png"));

    SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    ASSERT_TRUE(shelltest::PumpUntil([&] { return text() == "Cancelled"; }));
    // Still "Cancelled" at later ticks while the file waits.
    Sleep(300);
    kwtest::PumpMessages();
    EXPECT_EQ(text(), "Cancelled");
    w->open = true;
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
    EXPECT_EQ(JobBox_GetWindow(), nullptr) << "the box goes with its job";
    EXPECT_EQ(BgOps_GetLastOutcome(), 1) << "cancelled";
    EXPECT_EQ(Names(out_), (std::vector<std::string>{kFiles[0], kFiles[1]}));
}

// A write that fails over a file the user agreed to replace leaves that file byte for byte.
TEST_F(LoopExportRun, AFailedWriteLeavesTheReplacedFileAsItWas) {
    ASSERT_TRUE(kwtest::SoxMake(Out(kFiles[0]), "-n -r 8000 -c 1 -b 16", "synth 0.1 sine 100"));
    const std::vector<uint8_t> old = FileBytes(Out(kFiles[0]));
    WatchedWriter* w = Writer();
    ASSERT_NE(w, nullptr);
    w->failOn = 1;
    Answers() = {IDYES};
    BOOL queued = FALSE;
    ASSERT_EQ(Queue(w, &queued), S_OK);
    w->Release();
    ASSERT_TRUE(queued);
    BgOps_WaitUntilIdle();
    EXPECT_EQ(shelltest::Boxes().size(), 2u) << "the question, then the failure";
    EXPECT_EQ(BgOps_GetLastOutcome(), 2);
    EXPECT_EQ(FileBytes(Out(kFiles[0])), old);
    EXPECT_EQ(Names(out_), std::vector<std::string>{kFiles[0]}) << "no temporary left, nothing after the failure";
}

// --- the box with jobs of its own ------------------------------------------------------------------

std::atomic<int> g_release{0};

HRESULT WaitingWork(BackgroundJob* job, LONG phase) {
    if (phase) return job->result;
    // Job n waits until n jobs are released.
    for (int i = 0; i < 4000 && g_release.load() < job->step; ++i) Sleep(5);
    return S_OK;
}

BackgroundJob* WaitingJob(LONG n) {
    BackgroundJob* job = BgOps_AllocJob(sizeof(BackgroundJob));
    job->work = WaitingWork;
    job->notify = JobBox_Notify;
    job->text_id = kLoopExportJobText;
    job->flags.store(KWBGJOB_MODAL | KWBGJOB_PATH);
    std::snprintf(job->path, sizeof job->path, "/tmp/Job %ld.wav", long(n));
    job->step = n;
    return job;
}

// Two queued jobs share one box: the overall bar reaches 50 when the first ends; the box goes
// with the second.
TEST_F(LoopExportRun, TwoQueuedJobsShareTheBoxAndTheOverallBar) {
    g_release = 0;
    ASSERT_EQ(BgOps_QueueJob(WaitingJob(1)), S_OK);
    ASSERT_EQ(BgOps_QueueJob(WaitingJob(2)), S_OK);
    HWND box = JobBox_GetWindow();
    ASSERT_NE(box, nullptr);
    auto overall = [&] { return LONG(SendDlgItemMessageA(box, kJobBoxOverallBar, KWDBM_GETPOS, 0, 0)); };
    g_release = 1;
    ASSERT_TRUE(shelltest::PumpUntil([&] { return overall() >= 50; })) << overall();
    EXPECT_EQ(JobBox_GetWindow(), box) << "still up for the second job";
    char text[400] = "";
    GetDlgItemTextA(box, kJobBoxText, text, sizeof text);
    EXPECT_STREQ(text, "Saving Job 2.wav");
    g_release = 2;
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy() && !JobBox_GetWindow(); }));
}

// Refreshes come at most every 500 ms on the test clock; without the frame's permission no box.
TEST_F(LoopExportRun, TheBoxRefreshesAtMostTwiceASecondAndNeedsPermission) {
    g_release = 0;
    ASSERT_EQ(BgOps_QueueJob(WaitingJob(1)), S_OK);
    HWND box = JobBox_GetWindow();
    ASSERT_NE(box, nullptr);
    ASSERT_TRUE(shelltest::PumpUntil([] {
        BackgroundJob* running = nullptr;
        BgOps_GetStatus(&running, nullptr, nullptr, nullptr, nullptr);
        return running != nullptr;
    }));
    auto elapsed = [&] {
        char t[64] = "";
        GetDlgItemTextA(box, kJobBoxElapsed, t, sizeof t);
        return std::string(t);
    };
    kwplat::ClockHoldForTest(TRUE);
    kwplat::ClockAdvanceForTest(1000);
    JobBox_Update(box);
    const std::string first = elapsed();
    kwplat::ClockAdvanceForTest(1000);
    JobBox_Update(box);
    const std::string second = elapsed();
    EXPECT_NE(second, first);
    kwplat::ClockAdvanceForTest(499);
    JobBox_Update(box);
    EXPECT_EQ(elapsed(), second) << "499 ms after a refresh";
    kwplat::ClockAdvanceForTest(1);
    JobBox_Update(box);
    EXPECT_NE(elapsed(), second) << "500 ms after it";
    kwplat::ClockHoldForTest(FALSE);
    g_release = 1;
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy() && !JobBox_GetWindow(); }));

    JobBox_SetAllowed(FALSE);
    ASSERT_EQ(BgOps_QueueJob(WaitingJob(2)), S_OK);
    EXPECT_EQ(JobBox_GetWindow(), nullptr);
    g_release = 2;
    ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
    EXPECT_EQ(JobBox_GetWindow(), nullptr);
}

// Percent of files done, with nothing to divide by for an empty job.
TEST(LoopExportProgress, PercentOfFilesWithoutDividingByNothing) {
    EXPECT_EQ(LoopExport_Percent(0, 0), 0);
    EXPECT_EQ(LoopExport_Percent(3, 0), 0);
    EXPECT_EQ(LoopExport_Percent(1, 4), 25);
    EXPECT_EQ(LoopExport_Percent(9, 4), 100);
    EXPECT_EQ(LoopExport_Percent(2, 3), 66);
}

}  // namespace
