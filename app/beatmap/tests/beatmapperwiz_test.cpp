// The Beatmapper wizard's sheet over the check file (60 s of clicks, the first one louder): a
// run from a command through every page to Finish (step 1 with its header picture), the intro
// declined for a new track, the measure field, and a cancel that leaves the track alone. A
// scripted loop stands in for the shell's modal loop: it delivers the worker's idle notice as
// the frame does and presses the buttons the script names on each page.
#include "app/beatmap/beatmapper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/beatmap/tests/beatfiles.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvclass.h"
#include "kernel/controls/kwcontrols.h"
#include "platform/module.h"
#include "platform/prsht.h"
#include "platform/resource.h"
#include "platform/sync.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// What the script does on a page; true when it pressed a button that leaves the page.
using PageStep = std::function<bool(HWND sheet, HWND page)>;
std::map<LONG, PageStep> g_script;
std::vector<LONG> g_visited;
LONG g_pendingOpens = 0;

void Press(HWND sheet, int button) {
    PostMessageA(sheet, PSM_PRESSBUTTON, WPARAM(button), 0);
}

LONG_PTR ScriptedLoop(HWND sheet) {
    for (int guard = 0; guard < 2000 && SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0); ++guard) {
        kwtest::PumpMessages();
        // Without a frame the completions are taken while waiting; then the page hears that
        // the worker is idle, as the frame tells it.
        BgOps_WaitUntilIdle();
        BeatMapper_NotifyCurrentPage(1, 100);
        kwtest::PumpMessages();
        const LONG id = BeatMapper_GetCurrentPageId();
        if (id && (g_visited.empty() || g_visited.back() != id)) {
            g_visited.push_back(id);
            auto it = g_script.find(id);
            HWND page = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
            if (it != g_script.end()) it->second(sheet, page);
        }
    }
    return 0;
}
LONG PendingOpens() {
    return g_pendingOpens;
}
BOOL Snapping(BOOL) {
    return FALSE;
}
LONGLONG Position() {
    return 0;
}
BOOL CanSave(tKWMEDIA*) {
    return FALSE;
}
const BeatMapperHooks kHooks = {ScriptedLoop, PendingOpens, Snapping, Position, nullptr,
                                nullptr,      nullptr,      nullptr,  CanSave};

// The header picture (bitmap 814, a bottom-up 24-bit DIB) over item 1180 of a page: from the
// item's top-left corner, stretched to the page's width at the picture's own height, halftoned
// (so compared within a margin at smooth places of the picture).
void ExpectHeader(HWND page) {
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(814), RT_BITMAP);
    ASSERT_NE(found, nullptr);
    const auto* dib = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(dib, nullptr);
    ASSERT_EQ(dib->biBitCount, 24);
    const int w = dib->biWidth, h = dib->biHeight;
    const size_t stride = size_t((w * 24 + 31) / 32) * 4;
    auto picture = [&](int x, int y) {
        const BYTE* p = reinterpret_cast<const BYTE*>(dib) + dib->biSize + size_t(h - 1 - y) * stride + size_t(x) * 3;
        return RGB(p[2], p[1], p[0]);
    };
    for (int i = 0; i < 2; ++i) {
        InvalidateRect(page, nullptr, TRUE);
        kwtest::PumpMessages();
    }
    std::vector<uint32_t> pixels;
    int pw = 0, ph = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(page, pixels, pw, ph));
    RECT item{}, client{};
    GetWindowRect(GetDlgItem(page, 1180), &item);
    MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&item), 2);
    GetClientRect(page, &client);
    ASSERT_LT(item.top + h, ph);
    auto shown = [&](int x, int y) {
        const uint32_t v = pixels[size_t(item.top + y) * size_t(pw) + size_t(item.left + x)];
        return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
    };
    auto near = [](COLORREF a, COLORREF b) {
        return std::abs(GetRValue(a) - GetRValue(b)) <= 24 && std::abs(GetGValue(a) - GetGValue(b)) <= 24 &&
               std::abs(GetBValue(a) - GetBValue(b)) <= 24;
    };
    const int width = client.right - item.left;
    ASSERT_GT(width, w);  // the page is wider than the picture: it is stretched
    // Left end, right end (past the picture's own width) and the bottom row in the middle.
    const struct {
        int px, py;  // a place in the picture
    } kPlaces[] = {{1, 1}, {w - 1, 1}, {w / 2, h - 2}, {w / 4, h / 2 - 6}};
    for (const auto& c : kPlaces) {
        const int x = std::min(width - 1, int(std::lround((c.px + 0.5) * width / w - 0.5)));
        EXPECT_TRUE(near(shown(x, c.py), picture(c.px, c.py)))
            << "picture (" << c.px << ", " << c.py << ") at x " << x << ": " << std::hex << shown(x, c.py) << " for "
            << picture(c.px, c.py);
    }
    EXPECT_NE(shown(width - 2, 1), GetSysColor(COLOR_BTNFACE));
}

class BeatMapperWizard : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        dir = kwtest::MakeTempDir("beatwizard");
        ASSERT_TRUE(beattest::WriteCheckFile(dir + "/e.wav"));
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), (dir + "/e.wav").c_str(), &m, 0, nullptr), S_OK);
        ASSERT_EQ(Project_CreateTrack(&track, p, KWTRACK_AUDIO, -1, "song"), S_OK);
        // A use in the program's pool, as an open project's media has: the analysis jobs'
        // own uses then never close the file.
        MediaPool_AddRef(MediaPool_GetGlobal(), m);
        ASSERT_EQ(Track_ReplaceMedia(track, m, KWTRACKTYPE_BEATMAPPED), S_OK);
        BgOps_WaitUntilIdle();
        ASSERT_NE(TrackView_RegisterClass(GetModuleHandleA(nullptr)), 0);
        KwControls_Initialize(nullptr);  // step 3's trackbar
        BeatMapper_InstallHooks(&kHooks);
        g_script.clear();
        g_visited.clear();
        g_pendingOpens = 0;
    }
    void TearDown() override {
        BeatMapper_InstallHooks(nullptr);
        kwtest::PumpMessages();
        TrackView_CleanupClasses(GetModuleHandleA(nullptr));
        BgOps_WaitUntilIdle();
        ProjectModel_SetCurrent(nullptr);
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        io.Stop();
    }

    mediatest::MediaIO io{"beatwizardplugins"};
    std::string dir;
    tKWPROJECT* p = nullptr;
    tKWTRACK* track = nullptr;
};

// Started from a command: peaks, the first downbeat, step 1, beats, step 2 (the estimate),
// measures, step 3 (the extrapolation), Finish; the result lands in the track and the tempo map.
TEST_F(BeatMapperWizard, ACommandRunFindsTheDownbeatAndTheMeasureAndFinishes) {
    std::map<LONG, LONGLONG> offsets, lengths;
    auto next = [&](HWND sheet, HWND) {
        Press(sheet, PSBTN_NEXT);
        return true;
    };
    BeatMapperState* seen = nullptr;
    g_script[807] = [&](HWND sheet, HWND page) {
        TrackViewWnd* v = TrackView_FromWindow(GetDlgItem(page, 0x64B));
        EXPECT_NE(v, nullptr);
        seen = v ? static_cast<BeatMapperState*>(ClipView_GetData(v)) : nullptr;
        if (seen) offsets[807] = seen->downbeatOffset;
        ExpectHeader(page);
        return next(sheet, page);
    };
    g_script[808] = [&](HWND sheet, HWND page) {
        if (seen) lengths[808] = seen->measureLength;
        char text[32] = {};
        GetDlgItemTextA(page, KWCLIP_ITEM_TEMPO, text, sizeof text);
        EXPECT_STREQ(text, "119.946");
        return next(sheet, page);
    };
    g_script[796] = [&](HWND sheet, HWND page) {
        if (seen) {
            lengths[796] = seen->measureLength;
            EXPECT_EQ(seen->lastMeasure, 28);
        }
        // The picture of step 3 with every measure of the file in view (looked at by hand).
        if (TrackViewWnd* v = TrackView_FromWindow(GetDlgItem(page, 0x64B))) {
            TrackView_SetScrollPosition(v, 0, 600000000, 1);
            for (int i = 0; i < 2; ++i) {
                InvalidateRect(sheet, nullptr, TRUE);
                kwtest::PumpMessages();
            }
            EXPECT_TRUE(kwtest::SaveWindowPng(sheet, kwtest::ScreenshotDir("beatwizard") + "/wizard_all_measures.png"));
        }
        return next(sheet, page);
    };
    g_script[797] = [&](HWND sheet, HWND page) {
        EXPECT_EQ(IsDlgButtonChecked(page, 1135), BST_CHECKED);  // the only beat-mapped track
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(page, 1136)));   // the format keeps no loop information
        Press(sheet, PSBTN_FINISH);
        return true;
    };
    const DWORD before = Undo_GetTotalCount(p->undoStore);
    EXPECT_EQ(BeatMapper_RunWizard(nullptr, track, FALSE), 0);
    // The working pages pass as soon as the worker is idle; the steps wait for their buttons.
    std::vector<LONG> steps;
    for (LONG id : g_visited)
        if (id == 807 || id == 808 || id == 796 || id == 797) steps.push_back(id);
    EXPECT_EQ(steps, (std::vector<LONG>{807, 808, 796, 797}));
    EXPECT_EQ(offsets[807], 10117914);
    EXPECT_EQ(lengths[808], 20009070);
    EXPECT_EQ(lengths[796], 20009070);
    EXPECT_EQ(track->trackType, KWTRACKTYPE_BEATMAPPED);
    EXPECT_NEAR(Track_GetOriginalTempo(track), 119.9456, 1e-4);
    EXPECT_EQ(TempoMap_GetTempoAt(&p->tempoMap, 0), 500227u);
    EXPECT_EQ(Undo_GetTotalCount(p->undoStore), before + 1);
    EXPECT_FALSE(BeatMapper_IsRunning());
    EXPECT_EQ(BeatMapper_NotifyCurrentPage(1, 100), E_FAIL);
}

// A new track while files are still opening is only marked; once they are open, declining on
// the intro page makes it a one-shot.
TEST_F(BeatMapperWizard, NewTracksWaitForTheOpensAndDecliningMakesAOneShot) {
    g_pendingOpens = 1;
    EXPECT_EQ(BeatMapper_RunWizard(nullptr, track, TRUE), 1);
    EXPECT_TRUE(g_visited.empty());
    BeatMapper_RunForNewTracks();  // still opening: nothing
    EXPECT_TRUE(g_visited.empty());
    g_pendingOpens = 0;
    g_script[1396] = [](HWND sheet, HWND page) {
        CheckRadioButton(page, 1134, 1135, 1135);
        SendMessageA(page, WM_COMMAND, MAKEWPARAM(1135, BN_CLICKED), 0);
        Press(sheet, PSBTN_FINISH);
        return true;
    };
    BeatMapper_RunForNewTracks();
    EXPECT_EQ(g_visited, (std::vector<LONG>{1396}));
    EXPECT_EQ(track->trackType, KWTRACKTYPE_ONESHOT);
    g_visited.clear();
    BeatMapper_RunForNewTracks();  // the mark went with the first run
    EXPECT_TRUE(g_visited.empty());
}

// Step 3's measure field: numbers clamp to 1 .. last + 1, text that is no number is put back;
// then a cancel leaves the track as it was.
TEST_F(BeatMapperWizard, TheMeasureFieldClampsAndCancelChangesNothing) {
    Track_SetOriginalTempo(track, 100.0f);
    std::vector<LONG> measures;
    std::vector<std::string> fields;
    auto field = [&](HWND page, const char* text) {
        SetDlgItemTextA(page, KWCLIP_ITEM_MEASURE, text);
        SendMessageA(page, WM_COMMAND, MAKEWPARAM(KWCLIP_ITEM_MEASURE, EN_KILLFOCUS), 0);
        TrackViewWnd* v = TrackView_FromWindow(GetDlgItem(page, 0x64B));
        measures.push_back(v ? ClipView_GetData(v)->currentMeasure : -1);
        char got[16] = {};
        GetDlgItemTextA(page, KWCLIP_ITEM_MEASURE, got, sizeof got);
        fields.push_back(got);
    };
    for (LONG id : {807, 808}) g_script[id] = [](HWND sheet, HWND) {
        Press(sheet, PSBTN_NEXT);
        return true;
    };
    g_script[796] = [&](HWND sheet, HWND page) {
        field(page, "0");
        field(page, "99");
        field(page, "abc");
        field(page, "5");
        Press(sheet, PSBTN_CANCEL);
        return true;
    };
    EXPECT_EQ(BeatMapper_RunWizard(nullptr, track, FALSE), 1);
    EXPECT_EQ(measures, (std::vector<LONG>{0, 28, 28, 4}));
    EXPECT_EQ(fields, (std::vector<std::string>{"1", "29", "29", "5"}));
    EXPECT_EQ(Track_GetOriginalTempo(track), 100.0f);
    EXPECT_FALSE(BgOps_IsBusy());
}

}  // namespace
