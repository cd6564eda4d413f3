// The machine's installed effects from the program's own start-up: the plug-in chooser lists
// the installed LV2 and LADSPA effects (filed under "Third Party"); a drum loop's track gets an
// LV2 loudness equaliser and a LADSPA delay through the FX chain window (the chooser it opens,
// then its edit-chain button), plays, and the card hears what the equaliser, run directly on
// the dry capture, makes of it (the delay a shift in time); a slider of its page moved with the
// pointer is heard; the project saved and
// opened again sounds the same.
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/fxchain/fxchainwnd.h"
#include "app/fxchain/fxtarget.h"
#include "app/project/document/projsave.h"
#include "app/project/model/event.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/project.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/track.h"
#include "app/shell/tests/roadshell.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/envedit.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvpaintevent.h"
#include "kernel/controls/spread.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/pluginlist.h"

namespace {

using namespace roadtest;

constexpr const char* kLoudness = "http://drobilla.net/plugins/mda/Loudness";
constexpr const char* kLv2Folder = "/usr/lib/lv2";
constexpr const char* kLadspaFolder = "/usr/lib/ladspa";
constexpr double kDelaySeconds = 0.25;
// What the card's 16 bits and the loop's beats leave between two plays of the same sound (root
// mean square; about 0.0004 seen), well below what the equaliser changes (about 0.003).
constexpr double kTolerance = 1e-3;

CLSID BridgeClass(bool lv2, const char* key) {
    using ClassOf = void (*)(BOOL, const char*, CLSID*);
    static auto fn = reinterpret_cast<ClassOf>(
        dlsym(dlopen(KW_PROGRAM_DIR "/Audio Effects/kwfxbridge.so", RTLD_NOW), "KwFxBridge_ClassOf"));
    CLSID id{};
    if (fn) fn(lv2, key, &id);
    return id;
}

// What the chooser should add, in order, when it comes up; what it found.
struct Picks {
    std::vector<CLSID> add;
    std::vector<bool> listed;
    std::vector<bool> thirdParty;
    std::string shot;
};
Picks* g_picks = nullptr;

void CALLBACK PickAll(HWND, UINT, UINT_PTR id, DWORD) {
    HWND active = GetActiveWindow();
    PlugInChooser* chooser = active ? PlugInChooser_FromWindow(active) : nullptr;
    if (!chooser || !g_picks) return;
    KillTimer(nullptr, id);
    PlugInTreeNode* third = chooser->tree ? PlugInTree_FindByClassId(chooser->tree, PIN_CLSID_THIRDPARTY) : nullptr;
    for (const CLSID& clsid : g_picks->add) {
        PlugInTreeNode* node = PlugInTree_FindByClassId(chooser->tree, clsid);
        g_picks->listed.push_back(node != nullptr);
        g_picks->thirdParty.push_back(third && PlugInTree_FindByClassId(third, clsid) != nullptr);
        if (node) {
            PlugInChooser_SelectEntry(chooser, node);
            PlugInChooser_Add(chooser, {node}, FALSE);
        }
    }
    if (!g_picks->shot.empty()) {
        if (third) PlugInChooser_SelectEntry(chooser, third);
        kwtest::PumpMessages();
        UpdateWindow(active);
        kwtest::SaveScreenPng(g_picks->shot);
    }
    PostMessageA(active, WM_COMMAND, IDOK, 0);
}

// The FX Automation Chooser as it comes up: the first parameter of its first plug-in checked
// (Space on its row), then OK.
bool g_autoChecked = false;
void CALLBACK CheckFirstParameter(HWND, UINT, UINT_PTR id, DWORD) {
    HWND dlg = GetActiveWindow();
    char title[128] = "";
    if (!dlg || GetWindowTextA(dlg, title, sizeof title) <= 0 ||
        std::strncmp(title, "FX Automation Chooser", 21) != 0)
        return;
    KillTimer(nullptr, id);
    if (HWND checks = GetDlgItem(dlg, 217)) {
        SendMessageA(checks, KWSPRM_SETCURCELL, 0, 0);
        SetFocus(checks);
        SendMessageA(checks, WM_KEYDOWN, VK_SPACE, 0);
        g_autoChecked = true;
    }
    PostMessageA(dlg, WM_COMMAND, 214, 0);  // OK
}

// An effect-parameter envelope's value at a time, from its points alone: held before the
// first and after the last, straight lines between points whose curve is linear, else held.
double EnvelopeValue(const std::vector<EnvelopePoint>& points, double tick) {
    if (points.empty()) return 0;
    if (tick <= double(points.front().time)) return points.front().value;
    for (size_t k = 0; k + 1 < points.size(); ++k) {
        const EnvelopePoint &a = points[k], &b = points[k + 1];
        if (tick >= double(b.time)) continue;
        if (a.curve != KWENV_CURVE_LINEAR) return a.value;
        return a.value + (b.value - a.value) * (tick - double(a.time)) / double(b.time - a.time);
    }
    return points.back().value;
}

// The window with control id `id` anywhere under `root`.
HWND FindDescendant(HWND root, int id) {
    for (HWND c = root ? GetWindow(root, GW_CHILD) : nullptr; c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id) return c;
        if (HWND found = FindDescendant(c, id)) return found;
    }
    return nullptr;
}

// The mda loudness equaliser run directly (its own entry point, no host), on interleaved stereo.
std::vector<float> LoudnessDirectly(const std::vector<float>& in, float loudness, float output, float link) {
    std::vector<float> out(in.size());
    void* lib = dlopen("/usr/lib/lv2/mda.lv2/Loudness.so", RTLD_NOW | RTLD_LOCAL);
    auto entry = lib ? reinterpret_cast<const LV2_Descriptor* (*)(uint32_t)>(dlsym(lib, "lv2_descriptor")) : nullptr;
    const LV2_Descriptor* d = nullptr;
    for (uint32_t i = 0; entry && (d = entry(i)); ++i)
        if (std::strcmp(d->URI, kLoudness) == 0) break;
    if (!d) {
        ADD_FAILURE() << "the loudness plug-in is not installed";
        return out;
    }
    const LV2_Feature* none[] = {nullptr};
    LV2_Handle h = d->instantiate(d, kRate, "/usr/lib/lv2/mda.lv2/", none);
    float values[3] = {loudness, output, link};
    constexpr uint32_t kBlock = 512;
    std::vector<float> l(kBlock), r(kBlock), ol(kBlock), orr(kBlock);
    for (uint32_t p = 0; p < 3; ++p) d->connect_port(h, p, &values[p]);
    d->connect_port(h, 3, l.data());
    d->connect_port(h, 4, r.data());
    d->connect_port(h, 5, ol.data());
    d->connect_port(h, 6, orr.data());
    if (d->activate) d->activate(h);
    const size_t frames = in.size() / 2;
    for (size_t at = 0; at < frames; at += kBlock) {
        const uint32_t n = uint32_t(std::min<size_t>(kBlock, frames - at));
        for (uint32_t i = 0; i < n; ++i) {
            l[i] = in[(at + i) * 2];
            r[i] = in[(at + i) * 2 + 1];
        }
        d->run(h, n);
        for (uint32_t i = 0; i < n; ++i) {
            out[(at + i) * 2] = ol[i];
            out[(at + i) * 2 + 1] = orr[i];
        }
    }
    if (d->deactivate) d->deactivate(h);
    d->cleanup(h);
    return out;
}

// How far a capture `b` is from what was expected of it (computed from the capture `a`): the
// root mean square of their difference over `frames` frames from their first sounds. Two
// plays of the same loop can differ by a frame where its beats start (and an equaliser's
// memory carries that on for a moment), so each sample is matched with the nearest of its
// neighbours up to two frames away, and a root mean square, not a largest difference, is kept.
double Distance(const Wav& a, const std::vector<float>& expected, const Wav& b, size_t frames) {
    const long fa = long(FirstSound(a)), fb = long(FirstSound(b));
    double sum = 0;
    for (long i = 0; i < long(frames); ++i)
        for (int c = 0; c < 2; ++c) {
            const long ia = (fa + i) * 2 + c;
            if (size_t(ia) >= expected.size()) return 1e9;
            double best = 1e9;
            for (long offset = -2; offset <= 2; ++offset) {
                const long ib = (fb + offset + i) * 2 + c;
                if (ib >= 0 && size_t(ib) < b.samples.size())
                    best = std::min(best, std::fabs(double(expected[size_t(ia)]) - b.samples[size_t(ib)]));
            }
            sum += best * best;
        }
    return std::sqrt(sum / double(2 * frames));
}

class EffectBridge : public RoadShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        if (!std::filesystem::exists("/usr/lib/lv2/mda.lv2") || !std::filesystem::exists("/usr/lib/ladspa/delay_1898.so"))
            GTEST_SKIP() << "the plug-in sets of scripts/packages.d/fx-plugins.txt are not installed";
        for (const char* name : {"LV2_PATH", "LADSPA_PATH"})
            if (const char* was = getenv(name)) saved_.emplace_back(name, was);
        // The installed bundles and the bridge tests' own (an effect whose sound is in its state).
        setenv("LV2_PATH", (std::string(kLv2Folder) + ":" TESTLV2_DIR).c_str(), 1);
        setenv("LADSPA_PATH", kLadspaFolder, 1);
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Fx Card;formats=s16;extensible=no"));
        dir_ = kwtest::MakeTempDir("fxbridge");
        ASSERT_TRUE(MakeLoops(dir_, &loops_));
        KwPlugIn_SetProbeHost(KW_PROGRAM_DIR "/RunDLL32", 0);
        RoadShell::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(WriteLoopInfo(loops_.drums));
    }
    void TearDown() override {
        RoadShell::TearDown();
        KwPlugIn_SetProbeHost(nullptr, 0);
        VirtualAudio_Configure("");
        unsetenv("LV2_PATH");
        unsetenv("LADSPA_PATH");
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }
    // The drum loop opened from the command line, its event painted over `bars` bars.
    void OpenDrums(int bars, tKWPROJECT** out) {
        ASSERT_EQ(App_ProcessCommandLine({"trel40", "/OPEN", loops_.drums}, 1), S_OK);
        shelltest::PumpUntil([] { return Project_GetCurrent() && Project_GetTrackCount(Project_GetCurrent()) == 1; });
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        tKWPROJECT* p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Project_GetTrackCount(p), 1);
        TrackViewWnd* view = TrackView_GetMainView();
        ASSERT_NE(view, nullptr);
        tKWTRACK* t = Project_GetTrack(p, 0);
        while (Track_GetEventCount(t) > 0) {
            ProjectWriteLock lock(p);
            ASSERT_EQ(Event_Delete(p, Track_GetEvent(t, 0), FALSE, TRUE), S_OK);
        }
        view->pressTime = 0;
        ASSERT_EQ(TvPaint_InsertEvent(view, p, t, 0, 1, 1), S_OK);
        TvPaint_ExtendEvent(view, bars * 4 * kBeat, 1);
        TvPaint_EndPaint(view, 0);
        *out = p;
    }
    // A control's value of a track's plug-in, by its place in the chain and the parameter's place.
    static float Param(tKWTRACK* t, LONG fx, DWORD index) {
        tKWTRACKFX* entry = Track_GetFxEntry(t, fx);
        IMediaParams* params = nullptr;
        for (IUnknown* u : {entry ? entry->plugIn : nullptr, entry ? entry->filter : nullptr})
            if (!params && u) u->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params));
        float value = -1;
        if (params) {
            params->GetParam(index, &value);
            params->Release();
        }
        return value;
    }
    // The control of a track's plug-in, by its place in the chain and the parameter's place.
    static void SetParam(tKWTRACK* t, LONG fx, DWORD index, float value) {
        tKWTRACKFX* entry = Track_GetFxEntry(t, fx);
        ASSERT_NE(entry, nullptr);
        IMediaParams* params = nullptr;
        for (IUnknown* u : {entry->plugIn, entry->filter})
            if (!params && u) u->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params));
        ASSERT_NE(params, nullptr);
        EXPECT_EQ(params->SetParam(index, value), S_OK);
        params->Release();
    }

    std::string dir_;
    Loops loops_;
    std::vector<std::pair<std::string, std::string>> saved_;  // the folders in force before
};

TEST_F(EffectBridge, InstalledEffectsAreListedAddedPlayedAndSaved) {
    const CLSID loudness = BridgeClass(true, kLoudness), delay = BridgeClass(false, "delay_1898.so:delay_n");
    {
        SCOPED_TRACE("the start-up's plug-in list has the installed effects");
        const tKWPLUGIN_LIST_NODE* eq = KwPlugIn_FindNode(PlugInList_Get(), loudness);
        const tKWPLUGIN_LIST_NODE* echo = KwPlugIn_FindNode(PlugInList_Get(), delay);
        ASSERT_NE(eq, nullptr) << "the LV2 loudness equaliser is not listed";
        ASSERT_NE(echo, nullptr) << "the LADSPA delay is not listed";
        EXPECT_STREQ(eq->name, "MDA Loudness");
        EXPECT_STREQ(echo->name, "Simple delay line, noninterpolating");
        EXPECT_EQ(KwPlugIn_FindNode(PlugInList_Get(), BridgeClass(true, "http://drobilla.net/plugins/mda/Piano")),
                  nullptr)
            << "an instrument is no effect";
    }
    tKWPROJECT* p = nullptr;
    {
        SCOPED_TRACE("a drum loop opened and painted over two bars");
        ASSERT_NO_FATAL_FAILURE(OpenDrums(2, &p));
    }
    tKWTRACK* track = Project_GetTrack(p, 0);
    const Wav dry = PlayBars(2);
    ASSERT_GT(Rms(dry), 0.01) << "the card heard silence";
    {
        SCOPED_TRACE("the FX chain window: the chooser it opens, then its edit-chain button");
        Picks first;
        first.add = {loudness};
        first.shot = ShotPath("fxbridge-chooser");
        g_picks = &first;
        UINT_PTR timer = SetTimer(nullptr, 0, 20, PickAll);
        ASSERT_EQ(FxChain_ShowForObject(nullptr, track, nullptr, nullptr, TRUE, TRUE), S_OK);
        KillTimer(nullptr, timer);
        ASSERT_EQ(first.listed, std::vector<bool>{true}) << "the LV2 effect is not in the chooser";
        EXPECT_EQ(first.thirdParty, std::vector<bool>{true}) << "filed under Third Party";
        FxChainWindow* w = FxChain_GetWindow();
        ASSERT_NE(w, nullptr);
        Picks second;
        second.add = {delay};
        g_picks = &second;
        timer = SetTimer(nullptr, 0, 20, PickAll);
        SendMessageA(w->content, WM_COMMAND, MAKEWPARAM(kFxCmdEditChain, 0), 0);
        KillTimer(nullptr, timer);
        g_picks = nullptr;
        ASSERT_EQ(second.listed, std::vector<bool>{true}) << "the LADSPA delay is not in the chooser";
        ASSERT_EQ(Track_GetFxCount(track), 2);
        EXPECT_EQ(w->tabCount, 2);
        ScreenShot("fxbridge-chain");
    }
    // The delay: a second of line, a quarter of it heard (wet only). A pure shift in time, which
    // captures compared from their first sounds do not see (the card starts late by a varying
    // amount): what they show is that the line runs and hands the sound on unchanged. The
    // delay's own timing is checked against the plug-in host's tests' delay.
    SetParam(track, 1, 0, 1.0f);
    SetParam(track, 1, 1, float(kDelaySeconds));
    const size_t frames = BarFrames(1);
    Wav wet;
    float output = 0.5f;  // the equaliser's output level
    {
        SCOPED_TRACE("played: the same plug-ins run directly on the dry capture");
        // The delay's line must hold what it plays: the chain is made anew with its values.
        wet = PlayBars(2);
        const std::vector<float> expected = LoudnessDirectly(dry.samples, 0.7f, 0.5f, 0.35f);
        EXPECT_LT(Distance(dry, expected, wet, frames), kTolerance) << "the effects were not heard as they are";
        // What the equaliser changes, sample by sample: far more than the tolerance, so a match
        // says it was heard.
        double changed = 0;
        for (size_t i = FirstSound(dry) * 2; i < (FirstSound(dry) + frames) * 2 && i < expected.size(); ++i)
            changed += (double(expected[i]) - dry.samples[i]) * (double(expected[i]) - dry.samples[i]);
        changed = std::sqrt(changed / double(2 * frames));
        EXPECT_GT(changed, 2 * kTolerance) << "the equaliser changes too little to tell";
    }
    {
        SCOPED_TRACE("a control of the equaliser moved on its page: heard");
        // The equaliser's tab, its page's output slider (its second row) clicked twice left of
        // its thumb with the pointer: two pages down.
        FxChainWindow* w = FxChain_GetWindow();
        ASSERT_NE(w, nullptr);
        FxChain_SelectAt(w, 0);
        kwtest::PumpMessages();
        HWND slider = FindDescendant(w->area.host, 101);
        ASSERT_NE(slider, nullptr) << "the page has no output slider";
        ASSERT_TRUE(IsWindowVisible(slider));
        for (int i = 0; i < 2; ++i) Click(slider, POINT{20, 9});
        ScreenShot("fxbridge-page");
        output = Param(track, 0, 1);
        EXPECT_LT(output, 0.45f) << "the clicks did not move the output down";
        EXPECT_GT(output, 0.0f);
        const Wav quieter = PlayBars(2);
        const std::vector<float> expected = LoudnessDirectly(dry.samples, 0.7f, output, 0.35f);
        EXPECT_LT(Distance(dry, expected, quieter, frames), kTolerance);
        EXPECT_LT(Rms(quieter), 0.8 * Rms(wet));
        wet = quieter;
    }
    {
        SCOPED_TRACE("saved, opened again: the same sound");
        // The chain's window stays open through the program's end and its next start, whose
        // pane comes back on the start-up's project, which the open then replaces.
        const std::string path = dir_ + "/Bridged.trd";
        ASSERT_EQ(Save_SaveProject(p, path.c_str(), FALSE, FALSE), S_OK);
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        EXPECT_EQ(Save_GetLastResult(), S_OK);
        ASSERT_NO_FATAL_FAILURE(Restart());
        ASSERT_EQ(App_ProcessCommandLine({"trel40", path}, 1), S_OK);
        shelltest::PumpUntil([] { return Project_GetCurrent() && Project_GetTrackCount(Project_GetCurrent()) == 1; });
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Track_GetFxCount(Project_GetTrack(p, 0)), 2);
        const Wav again = PlayBars(2);
        EXPECT_FLOAT_EQ(Param(Project_GetTrack(p, 0), 0, 1), output) << "the moved control was not kept";
        const std::vector<float> expected = LoudnessDirectly(dry.samples, 0.7f, output, 0.35f);
        EXPECT_LT(Distance(dry, expected, again, frames), kTolerance) << "the reopened chain sounds otherwise";
    }
}

// An LV2 effect whose sound lies in state of its own (the bridge tests' plug-in: it plays at
// 1 / (1 + runs / 8), counting its runs, no port showing the count) added through the FX chain
// window and played; the project saved and opened again: the plug-in plays on from the count
// it had reached, far quieter than a fresh one's first bars.
TEST_F(EffectBridge, AnEffectsOwnStateIsSavedWithTheProjectAndComesBack) {
    const CLSID memory = BridgeClass(true, "urn:kw-test:memory");
    ASSERT_NE(KwPlugIn_FindNode(PlugInList_Get(), memory), nullptr) << "the effect with state is not listed";
    tKWPROJECT* p = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenDrums(1, &p));
    tKWTRACK* track = Project_GetTrack(p, 0);
    const Wav dry = PlayBars(1);
    ASSERT_GT(Rms(dry), 0.01) << "the card heard silence";
    {
        SCOPED_TRACE("added through the FX chain window's chooser");
        Picks picks;
        picks.add = {memory};
        g_picks = &picks;
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, PickAll);
        ASSERT_EQ(FxChain_ShowForObject(nullptr, track, nullptr, nullptr, TRUE, TRUE), S_OK);
        KillTimer(nullptr, timer);
        g_picks = nullptr;
        ASSERT_EQ(picks.listed, std::vector<bool>{true});
        ASSERT_EQ(Track_GetFxCount(track), 1);
    }
    const Wav first = PlayBars(1);
    const size_t frames = BarFrames(1) / 2;
    const double fresh = Rms(first, FirstSound(first), frames);
    ASSERT_GT(fresh, 0.0);
    EXPECT_LT(fresh, Rms(dry, FirstSound(dry), frames)) << "the effect was not heard";
    {
        SCOPED_TRACE("saved, opened again");
        const std::string path = dir_ + "/Stateful.trd";
        ASSERT_EQ(Save_SaveProject(p, path.c_str(), FALSE, FALSE), S_OK);
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        EXPECT_EQ(Save_GetLastResult(), S_OK);
        ASSERT_NO_FATAL_FAILURE(Restart());
        ASSERT_EQ(App_ProcessCommandLine({"trel40", path}, 1), S_OK);
        shelltest::PumpUntil([] { return Project_GetCurrent() && Project_GetTrackCount(Project_GetCurrent()) == 1; });
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        p = Project_GetCurrent();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Track_GetFxCount(Project_GetTrack(p, 0)), 1);
    }
    const Wav again = PlayBars(1);
    const double reopened = Rms(again, FirstSound(again), frames);
    ASSERT_GT(reopened, 0.0) << "the reopened project is silent";
    // A bar is far over a hundred runs: what was played before the save leaves the gain under
    // a tenth, where a fresh start plays its first half bar at about a third on average.
    EXPECT_LT(reopened, 0.5 * fresh) << "the effect started afresh: its own state was not kept";
}

// The amplifier's gain automated from the track: its FX Automation command checks the gain in
// the chooser, double clicks on the envelope's line add points at bars 2 and 3 and the last is
// dragged down. Played, each beat's drum hit is as loud as the dry capture's hit times the gain
// the drawn points give at that moment (a ramp in decibels over bar 2).
TEST_F(EffectBridge, AnAutomatedParameterIsHeardFollowingItsEnvelope) {
    const CLSID amp = BridgeClass(false, "amp_1181.so:amp");
    tKWPROJECT* p = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenDrums(3, &p));
    tKWTRACK* track = Project_GetTrack(p, 0);
    const Wav dry = PlayBars(3);
    ASSERT_GT(Rms(dry), 0.01) << "the card heard silence";
    {
        SCOPED_TRACE("the amplifier added through the FX chain window's chooser");
        Picks picks;
        picks.add = {amp};
        g_picks = &picks;
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, PickAll);
        ASSERT_EQ(FxChain_ShowForObject(nullptr, track, nullptr, nullptr, TRUE, TRUE), S_OK);
        KillTimer(nullptr, timer);
        g_picks = nullptr;
        ASSERT_EQ(picks.listed, std::vector<bool>{true}) << "the LADSPA amplifier is not in the chooser";
        ASSERT_EQ(Track_GetFxCount(track), 1);
        // The chain's window closed: it covers the track view.
        FxChain_ShowWindow(frame_, TRUE);
    }
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    EnvelopeSet* set = &track->envelopes;
    Envelope* gain = nullptr;
    {
        SCOPED_TRACE("the track's FX Automation command: the chooser, the gain checked");
        g_autoChecked = false;
        const UINT_PTR timer = SetTimer(nullptr, 0, 20, CheckFirstParameter);
        TrackList_OnCommand(view, view->panes[KWTV_PANE_TRACKLIST], 51010, 0, track);
        KillTimer(nullptr, timer);
        ASSERT_TRUE(g_autoChecked) << "the chooser did not come up with its list";
        for (LONG i = 0; i < Envelope_GetCount(set); ++i)
            if (Envelope* e = Envelope_GetAt(set, i); e && e->plugInIndex == 0 && e->paramIndex == 0) gain = e;
        ASSERT_NE(gain, nullptr) << "no envelope for the amplifier's gain";
        EXPECT_FLOAT_EQ(gain->minimum, -70.0f);
        EXPECT_FLOAT_EQ(gain->maximum, 70.0f);
    }
    {
        SCOPED_TRACE("points drawn with the pointer");
        InvalidateRect(view->hwnd, nullptr, FALSE);
        UpdateWindow(view->hwnd);
        int x = 0, y = 0;
        Envelope_PointToPixel(set, gain, 0, &x, &y, 0);
        DoubleClick(view->hwnd, POINT{TrackView_TimeToX(view, 4 * kBeat), y});
        DoubleClick(view->hwnd, POINT{TrackView_TimeToX(view, 8 * kBeat), y});
        ASSERT_EQ(Envelope_GetPointCount(gain), 3) << "the double clicks added no points";
        int px = 0, py = 0;
        Envelope_PointToPixel(set, gain, 2, &px, &py, 0);
        Drag(view->hwnd, POINT{px, py}, POINT{px, py + 16});
        ScreenShot("fxbridge-envelope");
    }
    const std::vector<EnvelopePoint> points(Envelope_GetPoints(gain), Envelope_GetPoints(gain) + Envelope_GetPointCount(gain));
    ASSERT_EQ(points.size(), 3u);
    EXPECT_FLOAT_EQ(points[0].value, 0.0f) << "the gain starts at the amplifier's default";
    EXPECT_LT(points[2].value, -6.0f) << "the drag did not lower the gain";
    EXPECT_EQ(points[1].curve, KWENV_CURVE_LINEAR);
    const Wav wet = PlayBars(3);
    {
        SCOPED_TRACE("each beat's hit as loud as the envelope makes it");
        // The project's tempo is the loop's (it was opened from it).
        const double beatSeconds = TempoMap_GetTempoAt(&p->tempoMap, 0) * 1e-6;
        ASSERT_GT(beatSeconds, 0);
        const size_t beat = size_t(std::lround(beatSeconds * kRate)), firstDry = FirstSound(dry), firstWet = FirstSound(wet);
        const double ticksPerFrame = double(kBeat) / (beatSeconds * kRate);
        const size_t lead = 1000;  // a hit may start a few frames early in one capture
        for (size_t k = 0; k < 11; ++k) {
            const size_t from = k * beat;
            double want = 0, got = 0;
            for (size_t f = 0; f < beat; ++f) {
                const long at = long(from + f) - long(lead);
                const double g = std::pow(10.0, EnvelopeValue(points, double(at) * ticksPerFrame) / 20);
                for (int c = 0; c < 2; ++c) {
                    const long id = (long(firstDry) + at) * 2 + c, iw = (long(firstWet) + at) * 2 + c;
                    if (id < 0 || iw < 0 || size_t(id) >= dry.samples.size() || size_t(iw) >= wet.samples.size())
                        continue;
                    want += (dry.samples[size_t(id)] * g) * (dry.samples[size_t(id)] * g);
                    got += double(wet.samples[size_t(iw)]) * wet.samples[size_t(iw)];
                }
            }
            ASSERT_GT(want, 0) << "beat " << k << " is silent";
            EXPECT_NEAR(std::sqrt(got / want), 1.0, 0.05) << "beat " << k;
        }
        // The last bar is heard at the dragged gain, far below the first.
        EXPECT_LT(Rms(wet, firstWet + 8 * beat, 4 * beat), 0.6 * Rms(dry, firstDry + 8 * beat, 4 * beat));
    }
}

}  // namespace
