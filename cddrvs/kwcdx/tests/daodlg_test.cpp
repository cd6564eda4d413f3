// The disc-at-once dialog on the image drive, driven by scripts inside its modal loop: a
// two-track write with the speed handed as a data rate and the throughput in kB/s, a test
// write that erases nothing, audio too long for the disc refused before anything is written,
// the sorted drive list's "No Device Available", and a picture while writing.
#include <functional>

#include "cddrvs/kwcdx/dialogs/daodlg.h"
#include "cddrvs/kwcdx/tests/burnrig.h"
#include "kernel/controls/kwcontrols.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/module.h"
#include "platform/window.h"
#include "testing/wintest.h"

using namespace cdrig;

namespace {

// Each test starts a timer, opens the modal dialog and lets the timer callback find it by this
// caption and run the script. Message boxes go to a hook that records their text, so none of them
// waits for a user, and the image file and the media flags are checked after the dialog has
// closed.
constexpr const char* kDaoCaption = "Burn Disc-at-Once Audio CD";
// Track starts and lengths are in units of 100 ns, ten million to the second.
constexpr LONGLONG kDaoSecond = 10000000;

std::vector<std::string> g_daoBoxes;
// Answers every box with IDOK. A question that needs a Yes does not get one, which is how the last
// test declines to burn.
int RecordDaoBox(void*, HWND, const char* text, const char*, unsigned) {
    g_daoBoxes.push_back(text ? text : "");
    return IDOK;
}

std::function<void(HWND)> g_daoScript;
void DaoScriptTick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HWND dlg = FindWindowA(nullptr, kDaoCaption);
    if (!dlg) return;
    auto script = std::move(g_daoScript);
    g_daoScript = nullptr;
    if (script) script(dlg);
    // The dialog may be gone once the script returns, so the handle is checked before the cancel
    // is sent.
    if (IsWindow(dlg)) SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}
std::function<void(HWND)> g_daoLater;
// Fires from whichever message loop is running while the script is still inside its click, and so
// sees the dialog during the burn. It passes null if the dialog is no longer there.
void DaoLaterTick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    auto later = std::move(g_daoLater);
    g_daoLater = nullptr;
    if (later) later(FindWindowA(nullptr, kDaoCaption));
}

void DaoClick(HWND dlg, int id) { SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(GetDlgItem(dlg, id))); }
// CheckDlgButton sets the mark without notifying the dialog. The mark comes first, so that the
// click handler reads the new state.
void DaoCheck(HWND dlg, int id) {
    CheckDlgButton(dlg, id, BST_CHECKED);
    DaoClick(dlg, id);
}
std::string DaoText(HWND dlg, int id) {
    char text[256] = {};
    GetDlgItemTextA(dlg, id, text, sizeof text);
    return text;
}
// The drive list is sorted by text, so positions say nothing about drives and entries are found by
// their data. A search for data -1 returns the position of the entry without a drive; a result of
// -1 means no match.
int DaoItemWithData(HWND dlg, int id, LPARAM data) {
    const int n = int(SendDlgItemMessageA(dlg, id, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
        if (SendDlgItemMessageA(dlg, id, CB_GETITEMDATA, WPARAM(i), 0) == data) return i;
    return -1;
}
// The selection message alone brings no CBN_SELCHANGE, so it follows by hand.
void DaoChoose(HWND dlg, int id, int index) {
    SendDlgItemMessageA(dlg, id, CB_SETCURSEL, WPARAM(index), 0);
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), LPARAM(GetDlgItem(dlg, id)));
}

// A source that claims a length without holding it: silence of any size.
class SilenceSource final : public KwComObject<IKwCDAudioSource> {
public:
    explicit SilenceSource(LONGLONG frames) : frames_(frames) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IKwCDAudioSource); }
    HRESULT STDMETHODCALLTYPE Prepare() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Read(void* buffer, DWORD frames, DWORD* got) override {
        // A frame is 4 bytes, 16-bit stereo. Each read is filled completely and no end is ever
        // reported, so only GetLength tells how much there is.
        std::memset(buffer, 0, size_t(frames) * 4);
        *got = frames;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TrackWritten() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetFormat() override { return S_OK; }
    LONGLONG STDMETHODCALLTYPE GetLength() override { return frames_; }
    HRESULT STDMETHODCALLTYPE SetLoopOnly(BOOL) override { return S_OK; }

private:
    LONGLONG frames_;
};

class DaoDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KwControls_Initialize(GetModuleHandleA(nullptr)), 1);
        KwCdx_SetMsgBoxHook(RecordDaoBox, nullptr);
        // The list is global and would otherwise still hold the boxes of the test before.
        g_daoBoxes.clear();
        // Created without the heap-items flag, since the words put in are addresses of the
        // fixture's own members and not heap blocks.
        ASSERT_EQ(KwList_CreateExZ(&tracks_, sizeof(void*), 2, 2, 0, 0, 0, 0), S_OK);
        void* words[2] = {&first_, &second_};
        ASSERT_EQ(KwList_InsertList(tracks_, -1, words, 2), S_OK);
    }
    void TearDown() override {
        KwList_Destroy(tracks_);
        KwCdx_SetMsgBoxHook(nullptr, nullptr);
    }
    // Searches the devices anew for each dialog and frees the list only after the modal call has
    // returned, as the job points to it. The track list and the source stay with the caller.
    void Run(ImageDisc& disc, IKwCDAudioSource* source, std::function<void(HWND)> script) {
        tKWLIST* devices = nullptr;
        ASSERT_EQ(cdr_AutoFindDevices(&devices, 2), S_OK);
        _kwdaoxburntag job{};
        job.devices = devices;
        job.device = disc.des;
        job.source = source;
        job.tracks = tracks_;
        job.disc.firstTrack = 1;
        g_daoScript = std::move(script);
        SetTimer(nullptr, 0, 5, DaoScriptTick);
        // The callback closes a dialog that is still open with Cancel, and that too gives S_OK
        // here.
        EXPECT_EQ(KwDAOX_Dialog(nullptr, &job), S_OK);
        cdr_KillAutoFindDevices(devices);
    }

    // Start and length of two tracks of 10 seconds each. The second starts where the first ends,
    // and together they cover the 20 seconds the sources give.
    KWCDHOSTITEM first_{0, 10 * kDaoSecond, {}, nullptr};
    KWCDHOSTITEM second_{10 * kDaoSecond, 10 * kDaoSecond, {}, nullptr};
    tKWLIST* tracks_ = nullptr;
};

TEST_F(DaoDialogTest, WritesTheTracksAtTheChosenRateAndShowsKilobytesASecond) {
    const std::string pcm = SinePcm(20.0);
    // 20 seconds * 44100 frames * 4 bytes.
    ASSERT_EQ(pcm.size(), 3528000u);
    // At 8 times playing speed the 20 seconds take about 2.5 seconds to write, so the look after
    // 1.2 seconds falls into the writing.
    ImageDisc disc("daowrite", "capacity=80;pace=8");
    PcmSource* src = NewSource(pcm);
    std::string throughput, state;
    const std::string shots = kwtest::ScreenshotDir("daodlg");
    Run(disc, src, [&](HWND dlg) {
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, 1137)));
        DaoChoose(dlg, 1001, DaoItemWithData(dlg, 1001, CDRDEV_SPEED_BITS[2]));
        g_daoLater = [&](HWND d) {
            throughput = DaoText(d, 1148);
            state = DaoText(d, 201);
            kwtest::PumpMessages();
            EXPECT_TRUE(kwtest::SaveWindowPng(d, shots + "/daodlg_writing.png"));
        };
        // Set before the click, so that it is already pending when the burn begins.
        SetTimer(nullptr, 0, 1200, DaoLaterTick);
        DaoClick(dlg, 1137);
    });
    EXPECT_EQ(g_daoBoxes, std::vector<std::string>{"The disc was burned."});
    // The chosen 4x arrives as bytes per second: 4 * 176400 = 705600, where 176400 is 44100 frames
    // of 4 bytes.
    EXPECT_EQ(DaoDlg_LastSettings().speed, 4u * 176400u);
    EXPECT_NE(throughput.find(" kB/s"), std::string::npos) << throughput;
    EXPECT_EQ(state, "Writing tracks");
    // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of audio.
    EXPECT_TRUE(ReadAll(disc.Bin()) == pcm);
    src->Release();

    char text[64];
    // 705600 / 1000 is 705.6, which is cut and not rounded to 706. A kilobyte is 1000 bytes here;
    // with 1024 it would be 689.
    DaoDlg_ThroughputText(text, sizeof text, 705600);
    EXPECT_STREQ(text, "Throughput: 705 kB/s");
}

TEST_F(DaoDialogTest, RefusalsBeforeWriting) {
    // A test write with "erase first" checked leaves the rewritable disc's track alone.
    {
        ImageDisc disc("daotest", "capacity=80;rewritable=yes");
        IKwCDBurnAudioTAO* tao = nullptr;
        ASSERT_EQ(KwCDGetIKwCDBurnAudioTAO(&tao), S_OK);
        KWCDBURNSETTINGS s{disc.device, cdr_SpeedIndexToDataRate(CDR_SPEED_MAX), 0};
        ASSERT_EQ(tao->Init(&s), S_OK);
        // Five seconds of non-zero bytes, so this track cannot be mistaken for the silence offered
        // afterwards.
        PcmSource* one = NewSource(std::string(size_t(44100) * 4 * 5, '\x11'));
        ASSERT_EQ(tao->AddSource(one), S_OK);
        ASSERT_EQ(tao->Start(), S_OK);
        ASSERT_EQ(WaitFinished(tao).result, S_OK);
        tao->Release();
        one->Release();
        const std::string before = ReadAll(disc.Bin());
        // An empty image would make the comparison after the test write meaningless.
        ASSERT_FALSE(before.empty());
        SilenceSource* src = new SilenceSource(44100 * 20);
        src->AddRef();
        Run(disc, src, [&](HWND dlg) {
            DaoCheck(dlg, 1004);
            DaoCheck(dlg, 1005);
            DaoClick(dlg, 1137);
        });
        EXPECT_EQ(ReadAll(disc.Bin()), before);
        EXPECT_TRUE(disc.Media().flags & CDRMEDIA_NOTBLANK);
        src->Release();
    }
    // 80 minutes of audio for a 74-minute disc: refused, nothing written.
    {
        // The dialog in the block above may have left boxes of its own.
        g_daoBoxes.clear();
        ImageDisc disc("daofull", "capacity=74");
        SilenceSource* src = new SilenceSource(LONGLONG(44100) * 60 * 80);
        src->AddRef();
        // The length is 48,000,000,000 units, beyond 32 bits; the LONGLONG constant makes the
        // product 64 bits wide. The list stores only the address, so the item has to outlive the
        // dialog.
        KWCDHOSTITEM whole{0, 80 * 60 * kDaoSecond, {}, nullptr};
        KwList_DeleteList(tracks_, 0, tracks_->nItems, FALSE);
        void* word = &whole;
        ASSERT_EQ(KwList_InsertList(tracks_, -1, &word, 1), S_OK);
        Run(disc, src, [&](HWND dlg) { DaoClick(dlg, 1137); });
        // 80 minutes need 80 * 60 * 75 = 360000 sectors and a 74-minute disc has 333000. The
        // refusal is the only box: no success message may follow it.
        ASSERT_EQ(g_daoBoxes.size(), 1u);
        EXPECT_EQ(g_daoBoxes[0], KwCdi_ErrorText(KWERR_CDX_NOTENOUGHSPACE));
        EXPECT_FALSE(Exists(disc.Bin()));
        EXPECT_FALSE(disc.Media().flags & CDRMEDIA_NOTBLANK);
        src->Release();
    }
}

TEST_F(DaoDialogTest, TheNoDeviceItemIsFoundByItsData) {
    ImageDisc disc("daodrives");
    SilenceSource* src = new SilenceSource(44100 * 20);
    src->AddRef();
    Run(disc, src, [&](HWND dlg) {
        // Sorted by text, the recorder comes before "No Device Available".
        const int none = DaoItemWithData(dlg, 1000, -1);
        ASSERT_GE(none, 0);
        // The recorder is at position 0 and is selected at first, so taking position 0 for "no
        // device" would be wrong.
        EXPECT_NE(none, 0);
        EXPECT_EQ(SendDlgItemMessageA(dlg, 1000, CB_GETCURSEL, 0, 0), 0);
        DaoChoose(dlg, 1000, none);
        // The dialog refreshes its drive state on timer 111. Sending the message directly does
        // that at once, without waiting for the period to pass.
        SendMessageA(dlg, WM_TIMER, 111, 0);
        EXPECT_EQ(DaoText(dlg, 1142), "No Device");
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dlg, 1137)));
        DaoChoose(dlg, 1000, DaoItemWithData(dlg, 1000, 0));
        SendMessageA(dlg, WM_TIMER, 111, 0);
        EXPECT_NE(DaoText(dlg, 1142), "No Device");
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dlg, 1137)));
    });
    src->Release();
}

// Tracks shorter than four seconds bring the question "Burn the disc anyway?"; this box hook
// answers it No: nothing is burned, the disc stays blank and open, and the dialog says the
// burn was cancelled.
TEST_F(DaoDialogTest, BurnAnywayAnsweredNoBurnsNothing) {
    ImageDisc disc("daoanyway", "capacity=80");
    SilenceSource* src = new SilenceSource(44100 * 3);
    src->AddRef();
    // One and two seconds, both under the limit of four, and together as long as the source.
    KWCDHOSTITEM a{0, kDaoSecond, {}, nullptr}, b{kDaoSecond, 2 * kDaoSecond, {}, nullptr};
    KwList_DeleteList(tracks_, 0, tracks_->nItems, FALSE);
    void* words[2] = {&a, &b};
    ASSERT_EQ(KwList_InsertList(tracks_, -1, words, 2), S_OK);
    Run(disc, src, [&](HWND dlg) { DaoClick(dlg, 1137); });
    // First the question, then the message that the burn was cancelled.
    ASSERT_EQ(g_daoBoxes.size(), 2u);
    EXPECT_NE(g_daoBoxes[0].find("Burn the disc anyway?"), std::string::npos);
    EXPECT_EQ(g_daoBoxes[1], KwCdi_ErrorText(KWERR_CDX_CANCELLED));
    EXPECT_FALSE(Exists(disc.Bin()));
    const _mediainfo media = disc.Media();
    EXPECT_FALSE(media.flags & CDRMEDIA_NOTBLANK);
    // A disc that had been closed would be flagged read-only.
    EXPECT_FALSE(media.flags & CDRMEDIA_READONLY);
    src->Release();

    // The burner itself refuses to start on a table without tracks.
    IKwCDBurnAudioDAO* dao = nullptr;
    ASSERT_EQ(KwCDGetIKwCDBurnAudioDAO(&dao), S_OK);
    KWCDBURNSETTINGS s{disc.device, cdr_SpeedIndexToDataRate(CDR_SPEED_MAX), 0};
    ASSERT_EQ(dao->Init(&s), S_OK);
    EXPECT_EQ(dao->Start(), KWERR_CDX_NOTRACK);
    dao->Release();
}

}  // namespace
