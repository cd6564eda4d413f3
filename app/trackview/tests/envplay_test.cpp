// The envelope editor beside the engine: sixteen tracks with volume and pan envelopes, and the
// master bus with its own, play on the test device pulled by a thread of its own while the
// lanes are edited with the mouse (add, drag, delete, undo) five hundred times. Every block the
// engine renders meanwhile is made of numbers, and once the edits are done the project renders
// exactly as the same project made afresh.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/undo/undostore.h"
#include "app/render/engine/enginecb.h"
#include "app/render/engine/fxautomation.h"
#include "app/render/engine/tests/playrig.h"
#include "app/trackview/envedit.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "app/trackview/trackview.h"
#include "platform/gdi.h"
#include "platform/module.h"

namespace {

using namespace playrig;

constexpr int kTracks = 16;
constexpr int kLaneWidth = 1024;
constexpr int kLaneHeight = 102;
constexpr LONGLONG kQuarters = 8;
constexpr LONGLONG kViewTicks = kQuarters * kQuarterTicks;

LRESULT CALLBACK LaneProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// An envelope's points with what its curve is made of.
struct Curve {
    LONG id;
    float minimum, maximum, defaultValue;
    std::vector<EnvelopePoint> points;
};
using TrackCurves = std::vector<Curve>;

TrackCurves CurvesOf(const EnvelopeSet* set) {
    TrackCurves out;
    for (LONG id : {LONG(KWENV_ID_VOLUME), LONG(KWENV_ID_PAN)}) {
        const Envelope* e = Envelope_Find(set, id);
        if (!e) continue;
        const EnvelopePoint* p = Envelope_GetPoints(e);
        out.push_back({id, e->minimum, e->maximum, e->defaultValue,
                       std::vector<EnvelopePoint>(p, p + Envelope_GetPointCount(e))});
    }
    return out;
}

void Apply(EnvelopeSet* set, const TrackCurves& curves) {
    for (const Curve& c : curves)
        ASSERT_EQ(Envelope_AddNew(set, 0, KWENV_SPAN_ALL, c.minimum, c.maximum, c.defaultValue, c.id,
                                  LONG(c.points.size()), c.points.data()),
                  S_OK);
}

// The starting curves of track i: a volume that falls and rises, a pan that swings.
TrackCurves StartingCurves(int i) {
    const float lift = 0.05f * float(i % 5);
    return {
        {KWENV_ID_VOLUME, 0.0f, 2.0f, 1.0f,
         {Point(0, 0.6f + lift, KWENV_CURVE_LINEAR), Point(2 * kQuarterTicks, 0.2f, KWENV_CURVE_SLOW),
          Point(5 * kQuarterTicks, 1.1f - lift, KWENV_CURVE_LINEAR)}},
        {KWENV_ID_PAN, -1.0f, 1.0f, 0.0f,
         {Point(0, -0.4f + 0.05f * float(i), KWENV_CURVE_LINEAR), Point(4 * kQuarterTicks, 0.5f, KWENV_CURVE_LINEAR)}},
    };
}

// The project of the test: sixteen tracks over signals of their own, each with one event across
// the view and its curves, and the master's curves.
std::vector<tKWTRACK*> Build(PlayRig& rig, MasterRecord& master, const std::vector<TrackCurves>& curves) {
    std::vector<tKWTRACK*> tracks;
    const LONGLONG frames = Frames(kViewTicks);
    for (int i = 0; i < kTracks; ++i) {
        tKWTRACK* t = rig.Track(rig.Media(Signal(frames, 110.0 + 37.0 * i, 0.2f)), 0.7f);
        rig.Event(t, 0, kQuarters);
        Apply(&t->envelopes, curves[size_t(i)]);
        tracks.push_back(t);
    }
    Apply(&master.set, {{KWENV_ID_VOLUME, 0.0f, 2.0f, 1.0f,
                         {Point(0, 0.9f, KWENV_CURVE_LINEAR), Point(6 * kQuarterTicks, 0.5f, KWENV_CURVE_LINEAR)}},
                        {KWENV_ID_PAN, -1.0f, 1.0f, 0.0f,
                         {Point(0, 0.2f, KWENV_CURVE_LINEAR), Point(3 * kQuarterTicks, -0.2f, KWENV_CURVE_LINEAR)}}});
    return tracks;
}

bool AllNumbers(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

// The render of the project from its start, the whole view long.
std::vector<float> RenderFromStart(PlayRig& rig) {
    rig.mixer->UnprepareAll();
    rig.Play();
    return rig.Pull(Frames(kViewTicks));
}

TEST(EnvelopeEditorWhilePlaying, FiveHundredEditsBesideASixteenTrackRenderLeaveTheFinalProjectsRender) {
    // The engine side's answers to the model, as the program installs them.
    EngineCallbacks_InstallServices();
    FxAutomation_InstallServices();
    Prefs_SetDefaults(Prefs_Get());
    Prefs_Get()->setting10103 = 0;  // no snapping: times are the mouse's
    Envelope_SetDefaultPrefs(Envelope_GetPrefs());
    std::vector<TrackCurves> curves;
    for (int i = 0; i < kTracks; ++i) curves.push_back(StartingCurves(i));

    std::vector<float> edited;
    {
        PlayRig rig(256);
        MasterRecord master;
        std::vector<tKWTRACK*> tracks = Build(rig, master, curves);
        ProjectModel_SetCurrent(rig.project);
        Undo_Reset(Project_GetUndoStore(rig.project));

        // The lane the editor draws into and takes the mouse from.
        WNDCLASSA wc{};
        wc.lpfnWndProc = LaneProc;
        wc.lpszClassName = "EnvPlayLane";
        RegisterClassA(&wc);
        HWND window = CreateWindowExA(0, "EnvPlayLane", "", WS_POPUP | WS_VISIBLE, 0, 0, kLaneWidth, kLaneHeight,
                                      nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
        ASSERT_NE(window, nullptr);
        TrackViewWnd view;
        TrackView_InitObject(&view, nullptr);
        view.project = rig.project;
        view.hwnd = window;
        TrackView_BindEnvelopeEditor(&view);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = kLaneWidth;
        bi.bmiHeader.biHeight = -kLaneHeight;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        HDC dc = CreateCompatibleDC(nullptr);
        DWORD* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(dc, &bi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
        HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
        auto draw = [&](EnvelopeSet* set) {
            RECT lane = {0, 0, kLaneWidth, kLaneHeight};
            FillRect(dc, &lane, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
            Envelope_DrawSet(set, dc, &view.dropTarget, &lane, 0, kViewTicks, &lane);
        };
        auto mouse = [](EnvelopeSet* set, UINT msg, WPARAM keys, int x, int y) {
            return Envelope_MouseProc(set, msg, keys, MAKELPARAM(x, y));
        };
        // A y on a line of the set at x, where a Shift press adds a point.
        auto lineAt = [](EnvelopeSet* set, int x) {
            for (int y = 0; y < kLaneHeight; ++y)
                if (Envelope_HitTest(set, x, y, -1) != 0) return y;
            return -1;
        };

        // The device's thread plays on, block after block, round the project again and again.
        _tag_looppoint loop{};
        loop.timeStart = 0;
        loop.timeLength = KwLoop_SamplesToTime(Frames(kViewTicks), kRate);
        loop.passLimit = 0xFFFFFFFFu;
        loop.enabled = loop.enabled2 = 1;
        ASSERT_EQ(rig.mixer->SetLoopPoints(0, &loop), S_OK);
        rig.Play();
        std::atomic<bool> stop{false};
        std::atomic<long> blocks{0}, notNumbers{0};
        std::thread device([&] {
            KwTestOutPort* port = rig.device->Port(0);
            while (!stop.load()) {
                port->ClearCaptured();
                port->Advance(DWORD(rig.blockFrames));
                if (!AllNumbers(port->Captured())) ++notNumbers;
                ++blocks;
            }
        });

        DWORD mask = 0;
        for (int i = 0; i < 500; ++i) {
            EnvelopeSet* set = &tracks[size_t(i) % kTracks]->envelopes;
            draw(set);
            const int x = 8 + (i * 37) % 1000;
            const int y = lineAt(set, x);
            if (y < 0) continue;
            mouse(set, WM_LBUTTONDOWN, MK_SHIFT | MK_LBUTTON, x, y);
            mouse(set, WM_MOUSEMOVE, MK_SHIFT | MK_LBUTTON, x + 3, 10 + (i * 13) % 80);
            mouse(set, WM_LBUTTONUP, MK_SHIFT, x + 3, 10 + (i * 13) % 80);
            if (i % 5 == 4) {
                // Shift and a double click on the point just placed delete it.
                draw(set);
                const int py = lineAt(set, x + 3);
                if (py >= 0) mouse(set, WM_LBUTTONDBLCLK, MK_SHIFT | MK_LBUTTON, x + 3, py);
            }
            if (i % 7 == 6) Project_Undo(rig.project, &mask);
        }
        // The device plays on a little after the last edit.
        const long atEnd = blocks.load();
        while (blocks.load() < atEnd + 16) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop = true;
        device.join();
        EXPECT_GT(blocks.load(), 16);
        EXPECT_EQ(notNumbers.load(), 0);

        curves.clear();
        size_t points = 0;
        for (tKWTRACK* t : tracks) {
            curves.push_back(CurvesOf(&t->envelopes));
            for (const Curve& c : curves.back()) points += c.points.size();
        }
        EXPECT_GT(points, size_t(kTracks) * 5 + 50) << "the edits left their points";
        edited = RenderFromStart(rig);

        SelectObject(dc, oldBitmap);
        DeleteObject(bitmap);
        DeleteDC(dc);
        TrackView_UnbindEnvelopeEditor(&view);
        ProjectModel_SetCurrent(nullptr);
        DestroyWindow(window);
        rig.mixer->UnprepareAll();
    }

    // The same project made afresh with the final curves renders the same frames.
    PlayRig rig(256);
    MasterRecord master;
    Build(rig, master, curves);
    const std::vector<float> fresh = RenderFromStart(rig);
    ASSERT_EQ(edited.size(), fresh.size());
    EXPECT_TRUE(AllNumbers(edited));
    for (size_t i = 0; i < fresh.size(); ++i) ASSERT_EQ(edited[i], fresh[i]) << "sample " << i;
    Prefs_SetDefaults(Prefs_Get());
}

}  // namespace
