// Hearing files in the explorer, in the running program over the virtual sound card (its clock
// moved by the test): an explorer window over a folder of generated loops, hosted by a window
// that answers the explorer's preview and summary notifications as the media explorer pane
// does. The capture is cut into stretches identified by their frequency. The file properties
// sheet of a loop, with the program's FileIO manager.
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/output/mediapreview.h"
#include "app/output/transportui.h"
#include "app/project/media/media.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediapool.h"
#include "app/render/loopinfo.h"
#include "app/shell/tests/mainviewrig.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/explorer/explorer.h"
#include "kernel/explorer/explorerwnd.h"
#include "kernel/explorer/exppreview.h"
#include "kernel/explorer/fileprops.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/commctrl_views.h"
#include "platform/dmusic.h"
#include "platform/mmvirtual.h"
#include "platform/prsht.h"
#include "platform/winsys.h"
#include "testing/tools.h"
#include "testing/wintest.h"

namespace explorerpreviewtest {

using namespace mainviewtest;

constexpr DWORD kBlock = 512;

// A folder of the disk as an explorer storage: one root item, the folder, and its files.
class DiskFolder final : public IExpStorage {
public:
    DiskFolder(std::string dir, std::vector<std::string> files) : dir_(std::move(dir)), files_(std::move(files)) {
        images_ = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 20, 4);
        HDC dc = GetDC(nullptr);
        for (int i = 0; i < 20; ++i) {
            HBITMAP bm = CreateCompatibleBitmap(dc, 16, 16);
            HDC mem = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(mem, bm);
            RECT rc{0, 0, 16, 16};
            // Image 0 a grey file, image 16 (first own 3 + 13) a green playing mark.
            HBRUSH brush = CreateSolidBrush(i == 16 ? RGB(0, 200, 0) : RGB(160, 160, 160));
            FillRect(mem, &rc, brush);
            DeleteObject(brush);
            SelectObject(mem, old);
            DeleteDC(mem);
            ImageList_Add(images_, bm, nullptr);
            DeleteObject(bm);
        }
        ReleaseDC(nullptr, dc);
    }
    ~DiskFolder() { ImageList_Destroy(images_); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!IsEqualGUID(iid, IID_IExpStorage)) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = --refs_;
        if (!left) delete this;
        return ULONG(left);
    }
    HRESULT STDMETHODCALLTYPE Message(_EXPMSG* m) override {
        switch (m->code) {
            case EXPMSG_QUERY_LOCATIONBAR:
            case EXPMSG_QUERY_PREVIEWBUTTONS:
                m->value = 1;
                return S_OK;
            case EXPMSG_ENUMERATE: {
                auto* out = reinterpret_cast<tKWLIST*>(m->value);
                if (!m->list)
                    ExpItem_Append(out, EXPITEM_CONTAINER, 0, 0, &node_, "Loops", nullptr, nullptr);
                else
                    for (auto& f : files_) ExpItem_Append(out, 0, 0, 0, &node_, f.c_str(), nullptr, nullptr);
                m->index = 0;
                return S_OK;
            }
            case EXPMSG_GETPATH: {
                const char* slash = m->text ? std::strrchr(m->text, '\\') : nullptr;
                std::snprintf(m->buffer, 520, "%s/%s", dir_.c_str(), slash ? slash + 1 : "");
                return S_OK;
            }
            case EXPMSG_GETIMAGELIST:
                *reinterpret_cast<HIMAGELIST*>(m->value) = images_;
                m->index = 3;
                return S_OK;
            case EXPMSG_PREVIEW_ENDED:
            case EXPMSG_SET_AUTOPREVIEW:
            case EXPMSG_STOP_PREVIEW:
            case EXPMSG_START_PREVIEW:
                return ExpPreview_Relay(m);
            default:
                return E_NOTIMPL;
        }
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
    ExpNode node_{EXPNODE_FILE};
    HIMAGELIST images_;
    std::atomic<LONG> refs_{1};
};

std::vector<UINT> g_codes;
std::function<void(UINT)> g_onCode;

// The host: answers as the media explorer pane does.
LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code < 100) {
        const auto* n = reinterpret_cast<const ExplorerNotify*>(lParam);
        g_codes.push_back(n->hdr.code);
        if (g_onCode) g_onCode(n->hdr.code);
        LRESULT answer = 0;
        if (MediaExplorer_PreviewNotify(n, &answer)) return answer;
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

int Count(UINT code) { return int(std::count(g_codes.begin(), g_codes.end(), code)); }

class ExplorerPreviewInProgram : public MainView {
protected:
    void SetUp() override {
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        MainView::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        saved_ = *Prefs_Get();
        DWORD poll = 0;
        Transport_SetMetric(256, &poll);
        WNDCLASSA wc{};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ExpPreviewPane";
        RegisterClassA(&wc);
        g_codes.clear();
        g_onCode = nullptr;
    }
    void TearDown() override {
        if (p) {
            TransportUI_StopEverything(0);
            Advance(4);
        }
        MediaExplorer_AttachPreview(nullptr, nullptr);
        if (explorer_ && IsWindow(explorer_)) DestroyWindow(explorer_);
        if (host_) DestroyWindow(host_);
        if (storage_) storage_->Release();
        g_onCode = nullptr;
        if (saved_.meterRefreshRateMs) *Prefs_Get() = saved_;
        MainView::TearDown();
        VirtualAudio_Configure("");
    }
    // Moves the card on block by block as a real clock would let the program keep up. Before
    // each block the test waits (a bounded while) until the engine has queued it; while a
    // preview of a known length stands at its end until the transport's monitor, which looks
    // a few times per buffer time of the wall clock, has stopped it; and while a selection
    // preview goes from one pass or file to the next (no preview playing, the sequence not
    // stopped) until the next one has started. So the capture holds no gaps of the test's
    // making.
    void Advance(int blocks) {
        for (int i = 0; i < blocks; ++i) {
            // A wait that runs out (the program stalled) is not waited for again.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!stalled_ && (Starved() || AtEnd() || BetweenFiles())) {
                if (std::chrono::steady_clock::now() >= deadline) stalled_ = true;
                kwtest::PumpMessages();
                Sleep(1);
            }
            const std::string playing = TransportUI_IsPreviewing() ? CurrentName() : std::string();
            VirtualAudio_Advance(kBlock);
            if (!playing.empty()) played_[playing] += kBlock;
            kwtest::PumpMessages();
            Keep();
        }
    }
    // The name of the file the sequence plays ("" when none).
    std::string CurrentName() {
        const ExplorerWnd* w = explorer_ && IsWindow(explorer_) ? ExpWnd_Get(explorer_) : nullptr;
        if (!w || !w->preview.current) return {};
        const char* slash = std::strrchr(w->preview.current->path, '/');
        return slash ? slash + 1 : w->preview.current->path;
    }
    // The card's time a file played, in seconds: what the preview's length decides, dropouts of
    // a loaded machine's render included (they play as silence).
    double PlayedSeconds(const std::string& name) {
        return played_.count(name) ? double(played_.at(name)) / 44100.0 : 0.0;
    }
    static bool Starved() { return TransportUI_IsPreviewing() && VirtualAudio_QueuedFrames() < LONGLONG(kBlock); }
    bool AtEnd() {
        LONGLONG length = previewLength_;
        const auto own = lengths_.find(CurrentName());
        if (own != lengths_.end()) length = own->second;
        return length > 0 && TransportUI_IsPreviewing() && Transport_GetPreviewPos() >= length;
    }
    bool BetweenFiles() {
        if (TransportUI_IsPreviewing() || !explorer_ || !IsWindow(explorer_)) return false;
        const ExplorerWnd* w = ExpWnd_Get(explorer_);
        return w && !w->preview.stopped && w->preview.current && w->preview.current->playing;
    }
    // Each preview opens the card anew, which clears its capture: what it held was kept, and
    // the new capture is read from its start. Only what the card added since the last block is
    // read.
    void Keep() {
        const size_t size = VirtualAudio_ReadCapture(0, nullptr, 0);
        if (size < lastBytes_) {
            heard_.insert(heard_.end(), last_.begin(), last_.end());
            last_.clear();
            lastBytes_ = 0;
        }
        const std::vector<int16_t> added = Capture(lastBytes_, size);
        last_.insert(last_.end(), added.begin(), added.end());
        lastBytes_ = size;
    }
    std::vector<int16_t> Everything() {
        std::vector<int16_t> all = heard_;
        all.insert(all.end(), last_.begin(), last_.end());
        return all;
    }
    // sox counts a synth length in samples at its own rate: the length goes in seconds.
    static std::string Seconds(LONG frames) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", double(frames) / 44100.0);
        return text;
    }
    // A loop of `beats` at `bpm` on a sine: its loop information written into the file.
    std::string MakeLoop(const std::string& name, int hz, LONG frames, DWORD beats, float bpm, bool beatmapped = false) {
        const std::string path = dir_ + "/" + name;
        EXPECT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16",
                                    "synth " + Seconds(frames) + " sine " + std::to_string(hz) + " vol 0.5"));
        tKWMEDIA* media = nullptr;
        EXPECT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &media, 0, nullptr), S_OK);
        if (!media) return path;
        tKWLOOPCHUNK head{};
        LoopInfo_InitChunkDefaults(&head);
        if (beatmapped)
            LoopInfo_SetBeatmapped(&head);
        else
            LoopInfo_SetLoop(&head);
        head.flags |= KWLOOP_ROOTNOTE;
        head.rootNote = 60;
        head.beats = beats;
        head.tempo = bpm;
        EXPECT_EQ(Media_SaveLoopInfo(media, &head, nullptr), S_OK);
        MediaPool_RemoveMedia(MediaPool_GetGlobal(), media);
        return path;
    }
    void OpenExplorer(std::vector<std::string> files) {
        storage_ = new DiskFolder(dir_, std::move(files));
        host_ = CreateWindowExA(0, "ExpPreviewPane", "Explorer", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 600, 400, frame_,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
        SetWindowPos(host_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        ExplorerViewState v{};
        v.storage = storage_;
        v.flags = EXPVS_SHOWTREE | EXPVS_DETAILS | EXPVS_SHOWSUMMARY | EXPVS_AUTOPREVIEW | EXPVS_PREVIEWSELECTION;
        v.treeWidth = 120;
        v.splitPosition = 260;
        v.previewDelay = 10;
        v.selectionPreviewDelay = 10;
        std::snprintf(v.folder, sizeof v.folder, "Loops");
        explorer_ = CreateWindowExA(0, kExplorerClassName, "", WS_CHILD | WS_VISIBLE | 0x24D0 | EXPS_SYNCOPEN, 0, 0, 600, 400,
                                    host_, reinterpret_cast<HMENU>(1074), GetModuleHandleA(nullptr), &v);
        ASSERT_NE(explorer_, nullptr);
        MediaExplorer_AttachPreview(explorer_, storage_);
        kwtest::PumpMessages();
    }
    void SelectAll() {
        HWND list = GetDlgItem(explorer_, EXPPART_LIST);
        LVITEMA it{};
        it.stateMask = it.state = LVIS_SELECTED;
        SendMessageA(list, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&it));
    }
    LONG ItemImage(int i) {
        LVITEMA it{};
        it.mask = LVIF_IMAGE;
        it.iItem = i;
        SendMessageA(GetDlgItem(explorer_, EXPPART_LIST), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
        return it.iImage;
    }
    // The left channel of the capture from byte `from` to byte `to`.
    std::vector<int16_t> Capture(size_t from, size_t to) {
        std::vector<char> bytes(to > from ? to - from : 0);
        // (A null buffer asks for the size: nothing is read for an empty range.)
        if (!bytes.empty()) bytes.resize(VirtualAudio_ReadCapture(from, bytes.data(), bytes.size()));
        WAVEFORMATEX wfx{};
        VirtualAudio_CaptureFormat(&wfx);
        std::vector<int16_t> left;
        const size_t step = wfx.nBlockAlign ? wfx.nBlockAlign : 4;
        for (size_t i = 0; i + 1 < bytes.size(); i += step) {
            int16_t v;
            std::memcpy(&v, &bytes[i], 2);
            left.push_back(v);
        }
        return left;
    }
    // The frequency of each twentieth of a second from its zero crossings; 0 for one that is
    // not sound throughout (silence, or a dropout of the render inside it: 660 Hz with a third
    // of silence would cross zero as often as 440 Hz). Every 5 ms part must reach a peak, so
    // a gap too short to be found is too short to move 660 Hz near 440 Hz.
    static std::vector<int> Stretches(const std::vector<int16_t>& s) {
        std::vector<int> out;
        const size_t window = 44100 / 20, part = 220;
        for (size_t at = 0; at + window <= s.size(); at += window) {
            bool sound = true;
            for (size_t from = at; from < at + window && sound; from += part) {
                int peak = 0;
                for (size_t i = from; i < std::min(from + part, at + window); ++i) peak = std::max(peak, std::abs(int(s[i])));
                sound = peak >= 500;
            }
            int crossings = 0;
            for (size_t i = at + 1; i < at + window; ++i)
                if ((s[i - 1] < 0) != (s[i] < 0)) ++crossings;
            out.push_back(sound ? crossings * 10 : 0);
        }
        return out;
    }

    // The capture's sine tones in the order heard (a tone heard again after another counts
    // again) and, per tone, the twentieths from its first to its last.
    struct Tones {
        std::vector<int> heard, order;
        std::map<int, int> span;
    };
    // `also` names a frequency heard as another (a tone whose octave crosses zero more often).
    Tones HeardTones(std::map<int, int> also = {}) {
        Tones t;
        t.heard = Stretches(Everything());
        std::map<int, int> first;
        also[440] = 440;
        also[660] = 660;
        for (int i = 0; i < int(t.heard.size()); ++i) {
            int f = 0;
            for (const auto& [heard, as] : also)
                if (std::abs(t.heard[i] - heard) <= heard / 20) f = as;
            if (!f) continue;
            if (!first.count(f)) first[f] = i;
            t.span[f] = i - first[f] + 1;
            if (t.order.empty() || t.order.back() != f) t.order.push_back(f);
        }
        return t;
    }

    AppPrefs saved_{};
    std::vector<int16_t> heard_, last_;
    size_t lastBytes_ = 0;
    LONGLONG previewLength_ = 0;  // of each preview the test starts, when it knows it (100 ns)
    std::map<std::string, LONGLONG> lengths_;
    std::map<std::string, LONGLONG> played_;  // the card's frames each file was previewed for
    bool stalled_ = false;  // the same by the name of the file a sequence plays
    DiskFolder* storage_ = nullptr;
    HWND host_ = nullptr;
    HWND explorer_ = nullptr;
};

TEST_F(ExplorerPreviewInProgram, TwoLoopsSelectedPlayInTurnTwiceEachAtTheProjectTempoThenStop) {
    MakeLoop("a440.wav", 440, 88200, 4, 120);
    MakeLoop("b660.wav", 660, 88200, 4, 120);
    Prefs_Get()->explorerMultiPreview = TRUE;
    Prefs_Get()->explorerLoopRepeats = 2;
    previewLength_ = 20000000;  // each pass: 4 beats at 120 BPM
    OpenExplorer({"a440.wav", "b660.wav"});
    ASSERT_NE(GetActiveWindow(), nullptr);
    ExplorerWnd* w = ExpWnd_Get(explorer_);
    LONG playingImage = -2, afterImage = -2;
    g_onCode = [&](UINT code) {
        // The second file's announcement: the first item has its own image back.
        if (code == EXPN_PREVIEWNEXT && Count(EXPN_PREVIEWNEXT) == 2) afterImage = ItemImage(0);
    };
    SelectAll();
    // The open of the loop runs in the background; its completion starts the preview.
    ASSERT_TRUE(shelltest::PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; }));
    playingImage = ItemImage(0);
    kwtest::SaveWindowPng(explorer_, kwtest::ScreenshotDir("explorerpreview") + "/playing_first.png");
    // Twelve seconds of the card's time: both files and silence after.
    Advance(int(12 * 44100 / kBlock));
    EXPECT_FALSE(TransportUI_IsPreviewing());
    EXPECT_EQ(Count(EXPN_PREVIEWNEXT), 2);
    EXPECT_EQ(playingImage, 3 + kExpPlayingImageOffset);
    EXPECT_NE(afterImage, 3 + kExpPlayingImageOffset);
    EXPECT_EQ(w->preview.stopped, 1);
    // The capture, in twentieths of a second: 440 Hz first, then 660 Hz, and nothing else. (Each
    // preview opens the card anew, which drops what it still had queued of the one before.)
    const Tones t = HeardTones();
    EXPECT_EQ(t.order, (std::vector<int>{440, 660})) << ::testing::PrintToString(t.heard);
    // Each loop twice: 4 s of the card's time (one pass alone would be 2, three 6), of which at
    // most 88 twentieths are heard (the card's queue at the next open, about a tenth of a second,
    // is not heard, and a dropout of a loaded machine's render plays as silence).
    for (const char* name : {"a440.wav", "b660.wav"}) {
        EXPECT_GE(PlayedSeconds(name), 3.6) << name;
        EXPECT_LE(PlayedSeconds(name), 4.4) << name;
    }
    for (int hz : {440, 660}) {
        EXPECT_GE(t.span.count(hz) ? t.span.at(hz) : 0, 20) << hz << ::testing::PrintToString(t.heard);
        EXPECT_LE(t.span.count(hz) ? t.span.at(hz) : 0, 88) << hz << ::testing::PrintToString(t.heard);
    }
}

// A file that cannot be opened is passed over as heard: the sequence goes on with the next
// file, which plays its two passes, and ends.
TEST_F(ExplorerPreviewInProgram, AFileThatCannotBeOpenedIsSkippedAndTheSequenceGoesOn) {
    {
        std::ofstream bad(dir_ + "/a_bad.wav", std::ios::binary);
        bad << "RIFF\x10\x00\x00\x00WAVEjunkjunk";
    }
    MakeLoop("b660.wav", 660, 88200, 4, 120);
    Prefs_Get()->explorerMultiPreview = TRUE;
    Prefs_Get()->explorerLoopRepeats = 2;
    previewLength_ = 20000000;
    OpenExplorer({"a_bad.wav", "b660.wav"});
    SelectAll();
    ASSERT_TRUE(shelltest::PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; }));
    Advance(int(8 * 44100 / kBlock));
    EXPECT_FALSE(TransportUI_IsPreviewing());
    EXPECT_EQ(Count(EXPN_PREVIEWNEXT), 2);  // the bad file, then the good one; no third round
    EXPECT_EQ(ExpWnd_Get(explorer_)->preview.stopped, 1);
    const Tones t = HeardTones();
    EXPECT_EQ(t.order, (std::vector<int>{660})) << ::testing::PrintToString(t.heard);
    EXPECT_GE(PlayedSeconds("b660.wav"), 3.6);  // its two passes
    EXPECT_LE(PlayedSeconds("b660.wav"), 4.4);
    EXPECT_GE(t.span.count(660) ? t.span.at(660) : 0, 10) << ::testing::PrintToString(t.heard);
}

TEST_F(ExplorerPreviewInProgram, InTheBackgroundTheSequenceDoesNotStart) {
    MakeLoop("a440.wav", 440, 88200, 4, 120);
    MakeLoop("b660.wav", 660, 88200, 4, 120);
    Prefs_Get()->explorerMultiPreview = TRUE;
    OpenExplorer({"a440.wav", "b660.wav"});
    kwplat::WinInjectAppActivation(false);
    SelectAll();
    ASSERT_TRUE(shelltest::PumpUntil([] { return Count(EXPN_PREVIEWNEXT) >= 1; }));
    Advance(20);
    EXPECT_FALSE(TransportUI_IsPreviewing());
    EXPECT_EQ(ExpWnd_Get(explorer_)->preview.stopped, 1);
    kwplat::WinInjectAppActivation(true);
}

TEST_F(ExplorerPreviewInProgram, AManualPreviewOfACdTrackOrAMissingFilePlaysNothing) {
    MediaExplorer_PreviewFile((dir_ + "/track01.cda").c_str());
    MediaExplorer_PreviewFile((dir_ + "/gone.wav").c_str());
    Advance(4);
    EXPECT_FALSE(TransportUI_IsPreviewing());
    // A file that can be heard plays until it is stopped.
    const std::string a = MakeLoop("a440.wav", 440, 88200, 4, 120);
    MediaExplorer_PreviewFile(a.c_str());
    ASSERT_TRUE(shelltest::PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; }));
    Advance(int(1 * 44100 / kBlock));
    int at440 = 0;
    for (int hz : Stretches(Everything()))
        if (std::abs(hz - 440) <= 22) ++at440;
    EXPECT_GT(at440, 0);
    EXPECT_EQ(MediaExplorer_StopPreview(FALSE), 1);
    EXPECT_EQ(MediaExplorer_StopPreview(FALSE), 0);
}

// Among several files a beat-mapped file plays setting 10446 groups of four beats at its own
// tempo: at 100 BPM with 10446 = 2, 4.8 s (not its 6 s); the loop after it plays once.
TEST_F(ExplorerPreviewInProgram, ABeatMappedFileAmongSeveralPlaysGroupsOfFourBeatsAtItsOwnTempo) {
    MakeLoop("a440.wav", 440, 6 * 44100, 10, 100, true);
    MakeLoop("b660.wav", 660, 88200, 4, 120);
    Prefs_Get()->explorerMultiPreview = TRUE;
    Prefs_Get()->explorerLoopRepeats = 1;
    Prefs_Get()->explorerBeatmappedMeasures = 2;
    lengths_ = {{"a440.wav", 48000000}, {"b660.wav", 20000000}};
    OpenExplorer({"a440.wav", "b660.wav"});
    SelectAll();
    ASSERT_TRUE(shelltest::PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; }));
    Advance(int(9 * 44100 / kBlock));
    EXPECT_FALSE(TransportUI_IsPreviewing());
    EXPECT_EQ(Count(EXPN_PREVIEWNEXT), 2);
    const Tones t = HeardTones();
    EXPECT_EQ(t.order, (std::vector<int>{440, 660})) << ::testing::PrintToString(t.heard);
    // 4.8 s of the card's time (the whole file would be 6, one group of four beats 2.4), at most
    // 96 twentieths of it heard: on a loaded machine the stretched file's first reads can come
    // late by seconds, and the preview plays silence rather than wait.
    EXPECT_GE(PlayedSeconds("a440.wav"), 4.5);
    EXPECT_LE(PlayedSeconds("a440.wav"), 5.1);
    EXPECT_GT(t.span.count(440) ? t.span.at(440) : 0, 0) << ::testing::PrintToString(t.heard);
    EXPECT_LE(t.span.count(440) ? t.span.at(440) : 0, 97) << ::testing::PrintToString(t.heard);
    EXPECT_LE(t.span.count(660) ? t.span.at(660) : 0, 41) << ::testing::PrintToString(t.heard);
}

// A hold of the transport (an edit stops it for a moment and starts it again) in the middle of
// a file: the file plays on after it, and its end moves the sequence on to the next file.
TEST_F(ExplorerPreviewInProgram, AFileHeldAndReleasedStillMovesTheSequenceOn) {
    MakeLoop("a440.wav", 440, 88200, 4, 120);
    MakeLoop("b660.wav", 660, 88200, 4, 120);
    Prefs_Get()->explorerMultiPreview = TRUE;
    Prefs_Get()->explorerLoopRepeats = 1;
    OpenExplorer({"a440.wav", "b660.wav"});
    SelectAll();
    ASSERT_TRUE(shelltest::PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; }));
    Advance(int(44100 / kBlock));
    TransportUI_Hold();
    kwtest::PumpMessages();
    TransportUI_Release(0);
    // The card about as fast as the wall clock from here (the monitor that ends a preview
    // looks by the wall clock).
    ExplorerWnd* w = ExpWnd_Get(explorer_);
    EXPECT_TRUE(shelltest::PumpUntil([&] {
        Advance(1);
        return w->preview.stopped == 1 && !TransportUI_IsPreviewing();
    }));
    EXPECT_EQ(Count(EXPN_PREVIEWNEXT), 2);
    const Tones t = HeardTones();
    EXPECT_EQ(t.order, (std::vector<int>{440, 660})) << ::testing::PrintToString(t.heard);
}

// While a loop is still being opened for a manual preview, a second request does nothing: the
// first loop is what plays.
TEST_F(ExplorerPreviewInProgram, ASecondRequestWhileALoopOpensDoesNothing) {
    const std::string a = MakeLoop("a440.wav", 440, 88200, 4, 120);
    const std::string b = MakeLoop("b660.wav", 660, 88200, 4, 120);
    MediaExplorer_PreviewFile(a.c_str());
    ASSERT_FALSE(TransportUI_IsPreviewing());  // its open runs in the background
    MediaExplorer_PreviewFile(b.c_str());
    EXPECT_EQ(MediaExplorer_StopPreview(FALSE), 0);  // a stop without force waits for it too
    ASSERT_TRUE(shelltest::PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; }));
    Advance(int(1 * 44100 / kBlock));
    const Tones t = HeardTones();
    EXPECT_EQ(t.order, (std::vector<int>{440})) << ::testing::PrintToString(t.heard);
    EXPECT_EQ(MediaExplorer_StopPreview(FALSE), 1);
}

// A format-0 file at 480 ticks a beat and 120 BPM: the flute (program 73) holding A4 (440 Hz)
// for 20 s.
bool WriteHeldNote(const std::string& path) {
    const std::vector<unsigned char> track = {
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 500,000 us a beat
        0x00, 0xC0, 0x49,                          // the flute
        0x00, 0x90, 0x45, 0x64,                    // tick 0: A4 on
        0x81, 0x96, 0x00, 0x80, 0x45, 0x40,        // tick 19,200 (40 beats): off
        0x00, 0xFF, 0x2F, 0x00};
    std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0,
                                       static_cast<unsigned char>(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return bool(out);
}

// The left channel heard, as a mono 16-bit WAV file at 44.1 kHz (for listening to the run).
void SaveMonoWav(const std::string& path, const std::vector<int16_t>& s) {
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(uint32_t(36 + s.size() * 2));
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(44100);
    u32(88200);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(uint32_t(s.size() * 2));
    out.write(reinterpret_cast<const char*>(s.data()), std::streamsize(s.size() * 2));
}

// The program with the soft synth the preview synth is made from: a MIDI file's preview is
// heard on the card.
class ExplorerMidiPreviewInProgram : public ExplorerPreviewInProgram {
protected:
    void SetUp() override {
        ASSERT_TRUE(DirectMusic_Configure("soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2;reverb=no;chorus=no"));
        ExplorerPreviewInProgram::SetUp();
    }
    void TearDown() override {
        ExplorerPreviewInProgram::TearDown();
        DirectMusic_Configure(nullptr);
    }
};

// Among several files a MIDI file plays setting 10446 times 5 s (not its 20 s), heard from the
// preview synth; the loop after it plays its one pass, and the sequence ends.
TEST_F(ExplorerMidiPreviewInProgram, AMidiFileAmongSeveralPlaysFiveSecondsAUnitOnThePreviewSynth) {
    ASSERT_TRUE(WriteHeldNote(dir_ + "/a_held.mid"));
    MakeLoop("b660.wav", 660, 88200, 4, 120);
    Prefs_Get()->explorerMultiPreview = TRUE;
    Prefs_Get()->explorerLoopRepeats = 1;
    Prefs_Get()->explorerBeatmappedMeasures = 1;
    lengths_ = {{"a_held.mid", 50000000}, {"b660.wav", 20000000}};
    OpenExplorer({"a_held.mid", "b660.wav"});
    SelectAll();
    ASSERT_TRUE(shelltest::PumpUntil([] { return TransportUI_IsPreviewing() != FALSE; }));
    // A MIDI preview runs on the wall clock (it has no device position): the card about as fast
    // as the wall clock from here.
    ExplorerWnd* w = ExpWnd_Get(explorer_);
    EXPECT_TRUE(shelltest::PumpUntil([&] {
        Advance(1);
        return w->preview.stopped == 1 && !TransportUI_IsPreviewing();
    }));
    EXPECT_EQ(Count(EXPN_PREVIEWNEXT), 2);
    SaveMonoWav(kwtest::ScreenshotDir("explorerpreview") + "/midi_then_loop.wav", Everything());
    // The flute's A4: its octave crosses zero more often than its fundamental once it sounds.
    const Tones t = HeardTones({{880, 440}});
    EXPECT_EQ(t.order, (std::vector<int>{440, 660})) << ::testing::PrintToString(t.heard);
    // 5 s of the wall clock, 100 twentieths: the card, waiting for each block, is no faster and
    // on a loaded machine slower; the whole file would be 400.
    EXPECT_GE(t.span.count(440) ? t.span.at(440) : 0, 60) << ::testing::PrintToString(t.heard);
    EXPECT_LE(t.span.count(440) ? t.span.at(440) : 0, 101) << ::testing::PrintToString(t.heard);
    EXPECT_LE(t.span.count(660) ? t.span.at(660) : 0, 41) << ::testing::PrintToString(t.heard);
}

TEST_F(ExplorerPreviewInProgram, ThePropertiesOfALoopReadItsLoopInformationAndItsPlugIn) {
    const std::string path = MakeLoop("a440.wav", 440, 88200, 4, 120);
    tKWFILEPROPINFO q{};
    q.path = path.c_str();
    q.manager = Media_GetFileIOManager();
    q.reader = MediaExplorer_PropertiesReader(path.c_str());
    ASSERT_NE(q.reader, nullptr);
    const std::string report = KwFileProps_Report(&q);
    q.reader->Release();
    EXPECT_NE(report.find("    Audio:         Loop, 4 beats at 120.0 BPM, Root note: C4, 44100 Hz"), std::string::npos) << report;
    const size_t plugIn = report.find("Plug-In\r\n");
    ASSERT_NE(plugIn, std::string::npos) << report;
    EXPECT_NE(report.find("wavfile", plugIn), std::string::npos) << report;
}

// The summary line of a loop the pool has not read yet says what the file says, as the sheet
// does: its beats, tempo and root note (the line's note name has no octave).
TEST_F(ExplorerPreviewInProgram, TheSummaryLineNamesTheRootNoteTheFileHolds) {
    const std::string path = MakeLoop("a440.wav", 440, 88200, 4, 120);
    ExpSummaryRequest block{};
    std::snprintf(block.text, sizeof block.text, "%s", path.c_str());
    ASSERT_EQ(MediaExplorer_DescribeFile(&block), 2);
    const std::string line = block.text;
    MediaExplorer_FreeFileInfo(&block);
    EXPECT_NE(line.find("Audio: Loop, 4 beats at 120.0 BPM, Root note: C, "), std::string::npos) << line;
}

}  // namespace explorerpreviewtest
