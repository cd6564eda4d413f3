// Rip to WAV from the image drive: a disc written at once (two 10-second tracks at blocks 0
// and 750) ripped track by track, sample-exact with its peak file; a cancel, a disc that runs
// dry and a missing drive leave an existing target untouched and no partial file; the
// progress box's texts.
#include <algorithm>
#include <filesystem>
#include <memory>

#include "cddrvs/kwcdx/rip/daerip.h"
#include "cddrvs/kwcdx/dialogs/progressbox.h"
#include "cddrvs/kwcdx/tests/burnrig.h"
#include "kernel/controls/kwcontrols.h"
#include "platform/dialog.h"
#include "platform/module.h"
#include "platform/window.h"
#include "testing/wintest.h"

using namespace cdrig;

namespace {

// One second in the unit of the host items' start and length. The second track below starts at 10
// of these, which is block 750 at 75 blocks a second.
constexpr LONGLONG kRipSecond = 10000000;

// Texts of the message boxes the code under test tried to show. It is a global because the hook is
// a plain function; SetUp clears it for each test of the fixture.
std::vector<std::string> g_ripBoxes;
// Answers OK at once, so that a box cannot stop the test waiting for a user. A null text is kept
// as an empty entry and still counts as a box.
int RecordRipBox(void*, HWND, const char* text, const char*, unsigned) {
    g_ripBoxes.push_back(text ? text : "");
    return IDOK;
}

// Writes two 10-second tracks of a 1 kHz sine at once, then puts the disc back as written.
void BurnTwoTracks(ImageDisc& disc) {
    const std::string pcm = SinePcm(20.0);
    // 20 seconds of 44,100 frames of 4 bytes are 3,528,000 bytes. If sox fails, SinePcm returns an
    // empty string and the burn stops here.
    ASSERT_EQ(pcm.size(), 3528000u);
    IKwCDBurnAudioDAO* dao = nullptr;
    ASSERT_EQ(KwCDGetIKwCDBurnAudioDAO(&dao), S_OK);
    KWCDBURNSETTINGS s{disc.device, cdr_SpeedIndexToDataRate(CDR_SPEED_MAX), 0};
    ASSERT_EQ(dao->Init(&s), S_OK);
    // The list holds pointers to these two locals, so they must outlive the burner's use of it;
    // both stay in scope until the list is destroyed.
    KWCDHOSTITEM first{0, 10 * kRipSecond, {}, nullptr};
    KWCDHOSTITEM second{10 * kRipSecond, 10 * kRipSecond, {}, nullptr};
    tKWLIST* items = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&items, sizeof(void*), 2, 2, 0, 0, 0, 0), S_OK);
    void* words[2] = {&first, &second};
    ASSERT_EQ(KwList_InsertList(items, -1, words, 2), S_OK);
    ASSERT_EQ(dao->SetTracks(nullptr, items), S_OK);
    PcmSource* src = NewSource(pcm);
    ASSERT_EQ(dao->SetSource(src), S_OK);
    ASSERT_EQ(dao->Start(), S_OK);
    // The burn runs on after Start returns, so its end is awaited before the burner and the source
    // are released.
    EXPECT_EQ(WaitFinished(dao).result, S_OK);
    dao->Release();
    src->Release();
    KwList_Destroy(items);
    // The burner is released before its device is closed. The drive then starts anew on the same
    // folder with blank=no, where the rig had asked for a blank disc.
    cdr_Close(disc.device);
    setenv("VANTOREL_VIRTUAL_CD", ("folder=" + disc.folder + ";blank=no").c_str(), 1);
    KwCdiImage_Reset();
    // Stores the new handle in the rig, whose destructor closes whatever device holds at the end.
    ASSERT_EQ(cdr_Open(&disc.des, &disc.device), S_OK);
}

// Presses Cancel in the progress box once. The timer has no window, so it is killed by its id
// alone. If the box is not there, nothing is cancelled and the rip's result shows it.
void CancelTick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (HWND box = FindWindowA(nullptr, "Extracting Audio")) SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

bool g_boxShot = false;
// The timer is killed first because PumpMessages could otherwise dispatch it again inside this
// call. Pumping lets the box handle its waiting messages, painting among them, before the picture
// is taken. Without a box g_boxShot stays false and the test fails.
void ShootBoxTick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    HWND box = FindWindowA(nullptr, "Extracting Audio");
    if (!box) return;
    kwtest::PumpMessages();
    g_boxShot = kwtest::SaveWindowPng(box, kwtest::ScreenshotDir("daerip") + "/daerip_progress.png");
}

class DaeRipTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KwControls_Initialize(GetModuleHandleA(nullptr)), 1);
        KwCdx_SetMsgBoxHook(RecordRipBox, nullptr);
        g_ripBoxes.clear();
        disc_ = std::make_unique<ImageDisc>("daerip");
        BurnTwoTracks(*disc_);
        // Finds the drive only after the disc has been closed and opened again; the rips look up
        // their drive in this list.
        ASSERT_EQ(cdr_AutoFindDevices(&devices_, 0), S_OK);
        out_ = kwtest::MakeTempDir("daeripout");
    }
    void TearDown() override {
        // The read limit and pace belong to the image drive and not to a test, so they are reset
        // here even when an assertion ended the test early.
        KwCdiImage_SetReadLimit(0);
        KwCdiImage_SetReadPace(0);
        cdr_KillAutoFindDevices(devices_);
        disc_.reset();
        KwCdx_SetMsgBoxHook(nullptr, nullptr);
    }
    // Describes one of the two burned tracks: index 0 covers blocks 0 to 749, index 1 blocks 750
    // to 1499. The address comes from the open drive, so that it matches an entry of devices_.
    tKWCDRIPITEM Track(DWORD index) const {
        tKWCDRIPITEM item{};
        item.level = 3;
        item.speed = CDR_SPEED_MAX;
        item.address2 = disc_->des.ids[2];
        item.address1 = disc_->des.ids[1];
        item.start = index * 750;
        item.length = 750;
        item.kind = KWCDRIP_TRACK;
        item.trackIndex = index;
        return item;
    }
    // The item and the path are taken by value because the rip is handed writable pointers; the
    // caller's own copies stay as they were.
    HRESULT Rip(tKWCDRIPITEM item, const std::string& path) {
        std::string p = path;
        return KwDAEX_RipItemToWav(nullptr, devices_, &item, p.data());
    }
    // Files of the output folder.
    std::vector<std::string> Files() const {
        // A directory is listed in no fixed order, so the names are sorted before they are
        // compared.
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(out_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::unique_ptr<ImageDisc> disc_;
    tKWLIST* devices_ = nullptr;
    std::string out_;
};

TEST_F(DaeRipTest, ATrackBecomesAnExactWaveFileWithItsPeakFile) {
    const std::string wav = out_ + "/track02.wav";
    g_boxShot = false;
    KwCdiImage_SetReadPace(50);  // the first block's dispatch comes after the timer is due
    // A timer without a window is delivered by the message loop of this thread, so it fires while
    // the rip handles messages and its box is open.
    SetTimer(nullptr, 0, 1, ShootBoxTick);  // a picture of the box after the first block
    ASSERT_EQ(Rip(Track(1), wav), S_OK);
    EXPECT_TRUE(g_boxShot);
    const std::string bytes = ReadAll(wav);
    // 750 blocks of 2,352 bytes are 1,764,000 bytes of sound, with 46 bytes of header before them.
    ASSERT_EQ(bytes.size(), 1764046u);
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    // The second track begins in the disc image where the first one's 1,764,000 bytes end. Any
    // shift or lost sample in the rip would show here.
    EXPECT_TRUE(bytes.substr(46) == ReadAll(disc_->Bin()).substr(1764000, 1764000));
    EXPECT_EQ(kwtest::ToolOutput("sox --i -D " + kwtest::Quote(wav)), "10.000000");
    EXPECT_EQ(kwtest::ToolOutput("sox --i -r " + kwtest::Quote(wav)), "44100");
    EXPECT_EQ(kwtest::ToolOutput("sox --i -c " + kwtest::Quote(wav)), "2");
    EXPECT_EQ(kwtest::ToolOutput("sox --i -b " + kwtest::Quote(wav)), "16");
    const std::string peaks = ReadAll(out_ + "/track02.kwk");
    ASSERT_GT(peaks.size(), 64u);
    EXPECT_EQ(peaks.compare(0, 4, "KWPK"), 0);
    // The wave file and its peak file are all that may remain; a leftover working file would show
    // up in this list.
    EXPECT_EQ(Files(), (std::vector<std::string>{"track02.kwk", "track02.wav"}));
    EXPECT_TRUE(g_ripBoxes.empty());
}

TEST_F(DaeRipTest, FailuresKeepAnExistingTargetAndLeaveNoPartialFiles) {
    const struct {
        const char* what;
        bool existing;
        HRESULT result;
    } cases[] = {
        {"cancel", true, KWERR_CDX_CANCELLED},
        {"cancel", false, KWERR_CDX_CANCELLED},
        {"dry", true, KWERR_CDX_SHORTREAD},
        {"dry", false, KWERR_CDX_SHORTREAD},
        {"nodrive", true, KWERR_CDI_NODRIVE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.existing ? " over a file" : ""));
        const std::string wav = out_ + "/target.wav";
        // The cases share one target name, so the file of the case before must go before this one
        // starts.
        std::remove(wav.c_str());
        if (c.existing) std::ofstream(wav, std::ios::binary) << "the user's own file";
        tKWCDRIPITEM item = Track(0);
        const std::string what = c.what;
        if (what == "cancel") {
            KwCdiImage_SetReadPace(50);  // the first block's dispatch comes after the timer is due
            SetTimer(nullptr, 0, 1, CancelTick);  // arrives with the first block
        }
        // A block holds 588 stereo frames (2,352 / 4), so the disc runs dry after 375 of the
        // track's 750 blocks, with half of the sound already read.
        if (what == "dry") KwCdiImage_SetReadLimit(588 * 375);
        // No listed drive is expected to have this address, so the rip fails when it looks for its
        // drive.
        if (what == "nodrive") item.address2 = 4242;
        EXPECT_EQ(Rip(item, wav), c.result);
        KwCdiImage_SetReadLimit(0);
        KwCdiImage_SetReadPace(0);
        if (c.existing) {
            EXPECT_EQ(ReadAll(wav), "the user's own file");
            EXPECT_EQ(Files(), std::vector<std::string>{"target.wav"});
        } else {
            EXPECT_TRUE(Files().empty());
        }
    }
    // The failures are told by the result code alone; none of them may open a message box.
    EXPECT_TRUE(g_ripBoxes.empty());
}

TEST(DaeRipProgress, BarTextsCancelAndSpeed) {
    ASSERT_EQ(KwControls_Initialize(GetModuleHandleA(nullptr)), 1);
    // No box: the work cannot go on.
    EXPECT_TRUE(CdUI_SetProgress(nullptr, 5));
    auto text = [](HWND box, int id) {
        char t[64] = {};
        GetDlgItemTextA(box, id, t, sizeof t);
        return std::string(t);
    };
    // A step of 1 shows 1 % of 100 and, rounded down, 14 % of 7. A range of 0 counts as 1, which
    // avoids a division by zero and shows 100 %.
    for (DWORD range : {100u, 0u, 7u}) {
        HWND box = CdUI_ProgressBox(nullptr, "Extracting Audio", range, TRUE);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(text(box, 1181), "Extracting Audio");
        EXPECT_FALSE(CdUI_SetProgress(box, 1));
        const DWORD total = range ? range : 1;
        EXPECT_EQ(text(box, 1183), std::to_string(100 / total) + " %") << range;
        // SendMessageA returns only after the box has handled the click, so the cancel is in force
        // for the very next call.
        SendMessageA(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        // Every setter answers the cancel from now on.
        EXPECT_TRUE(CdUI_SetProgress(box, 1));
        EXPECT_TRUE(CdUI_SetProgressTotal(box, 10));
        EXPECT_TRUE(CdUI_SetBufferTotal(box, 10));
        EXPECT_TRUE(CdUI_SetBuffer(box, 3));
        CdUI_ProgressBoxClose(box);
    }
}

TEST(DaeRipProgress, ANewTotalStartsAgainAndTheOptionalLinesShowTheirCounts) {
    ASSERT_EQ(KwControls_Initialize(GetModuleHandleA(nullptr)), 1);
    auto text = [](HWND box, int id) {
        char t[64] = {};
        GetDlgItemTextA(box, id, t, sizeof t);
        return std::string(t);
    };
    HWND box = CdUI_ProgressBox(nullptr, "Writing", 200, FALSE);
    ASSERT_NE(box, nullptr);
    // The last argument of CdUI_ProgressBox decides on the Cancel button; the time and buffer
    // lines start hidden either way.
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(box, IDCANCEL)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(box, 1186)));
    EXPECT_FALSE(IsWindowVisible(GetDlgItem(box, 1162)));
    CdUI_SetProgress(box, 150);
    EXPECT_EQ(text(box, 1183), "75 %");
    EXPECT_FALSE(CdUI_SetProgressTotal(box, 40));
    EXPECT_EQ(text(box, 1183), "0 %") << "the count starts again";
    CdUI_ProgressBoxShowTimeLeft(box, TRUE);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(box, 1186)));
    CdUI_SetProgress(box, 10);
    EXPECT_EQ(text(box, 1183), "25 %");
    // Until a text is set, this line shows the total less the progress: 40 - 10 = 30.
    EXPECT_EQ(text(box, 1186), "30") << "the count still to do";
    CdUI_ProgressBoxSetTimeLeft(box, "01:05");
    EXPECT_EQ(text(box, 1186), "01:05");
    CdUI_ProgressBoxShowBuffer(box, TRUE);
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(box, 1162)));
    EXPECT_FALSE(CdUI_SetBufferTotal(box, 0));
    EXPECT_FALSE(CdUI_SetBuffer(box, 1));
    EXPECT_EQ(text(box, 1162), "100 %") << "a total of 0 counts as 1";
    CdUI_ProgressBoxSetText(box, "Closing the session");
    EXPECT_EQ(text(box, 1181), "Closing the session");
    CdUI_ProgressBoxClose(box);
}

// Speed is measured against 44,100 frames a second, and the time left assumes the speed so far. In
// the last case 22,050 frames in a second are 0.5x, and the 5,710,950 still to read take 259
// seconds, or 04:19. With no time elapsed there is no speed to work out, so the text stays empty.
TEST(DaeRipProgress, SpeedTexts) {
    const struct {
        ULONGLONG done, total;
        DWORD ms;
        const char* text;
    } speeds[] = {
        {0, 441000, 0, ""},                      // nothing read yet
        {24576, 441000, 0, ""},                  // a first block faster than the clock
        {44100, 441000, 1000, "00:09 (1.0x)"},   // real time
        {441000, 4410000, 1000, "00:09 (10.0x)"},
        {22050, 44100 * 130, 1000, "04:19 (0.5x)"},
    };
    for (const auto& s : speeds) {
        char text[64];
        DaeRip_SpeedText(text, sizeof text, s.done, s.total, s.ms);
        EXPECT_STREQ(text, s.text) << s.done;
    }
}

}  // namespace
