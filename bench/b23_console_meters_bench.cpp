// B23, console metering: the mixing console of a project with 64 strips (the master, 26 sub
// buses, 32 assignable FX buses with their input meters, 4 soft synths and the preview) in a
// headless window wide enough for all of them. A meter tick is what the program's 30 Hz meter
// timer runs: every bus's peaks read from its metering queue (which the bench fills as the mix
// would, a thirtieth of a second of stereo audio per bus with a level that moves each tick), set
// on the strip meters and drawn. Anchor: a full repaint of the console (every strip, its
// controls and meters) in the same run. Reported: ms per tick and per repaint (medians of
// interleaved repetitions, KW_BENCH_REPS, default 7) and the tick as a share of the repaint
// (the aim is at most 10 %). Gate (a failure is an error: no figures, non-zero exit): after
// each of several ticks, every output meter's bar top lies on the row the level-to-pixel rule
// gives for the level written, computed here independently, read back from the window.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/console/console.h"
#include "app/midi/midiengine.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/undo/undostore.h"
#include "app/render/engine/enginecb.h"
#include "app/render/engine/fxautomation.h"
#include "app/project/document/current.h"
#include "app/render/mixer/busedit.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/tests/mixerrig.h"
#include "app/render/mixer/tests/testsynth.h"
#include "bench/harness.h"
#include "kernel/engine/bus.h"
#include "platform/winsys.h"

namespace {

constexpr int kFrames = 1470;  // a thirtieth of a second at 44.1 kHz
constexpr double kFullScale = 1048576.0;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (MixerConsole* c = MixerWnd_GetConsole(); c && c->window == hwnd)
        return MixerWnd_ConsoleWndProc(c, hwnd, msg, wParam, lParam);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A level that moves every tick, the same sequence on every run (-54 to 0 dB).
float LevelAt(unsigned tick, int strip, int channel) {
    const double phase = tick * 0.07 + strip * 0.31 + channel * 1.7;
    return float(std::pow(10.0, (-54.0 + 54.0 * (0.5 + 0.5 * std::sin(phase))) / 20.0));
}

struct Console {
    MixerRig engine{2};
    tKWPROJECT* p = nullptr;
    MixerConsole* c = nullptr;
    HWND window = nullptr;
    int width = 0, height = 600;
    unsigned tick = 0;
    std::vector<float> block = std::vector<float>(size_t(kFrames) * 2);

    bool Open() {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        MixerWnd_Install();
        p = Project_Create();
        if (!p) return false;
        Project_SetCurrent(p);
        _tmixerprops& m = p->mixerProps;
        m.mixerType = KWMIXER_STEREO;
        m.channelCount = 2;
        m.busCount = KWMIXER_MAX_BUSES;
        for (LONG i = 0; i < m.busCount; ++i) m.busRouting[i] = KWMIXER_TO_MASTER;
        if (MixerRig::Open(p) != S_OK) return false;
        for (LONG i = 0; i < KWMIXER_MAX_FXBUSES; ++i)
            if (ProjMixer_AddBus(p, KWBUS_FX, nullptr, nullptr, FALSE) != S_OK) return false;
        for (int i = 0; i < 4; ++i) {
            auto* synth = new TestSynth(0, TestSynthOffer{"", "Built-in GM Synth", "Example Synths", 1, 1});
            synth->AddRef();
            const HRESULT hr = ProjMixer_AddBus(p, KWBUS_SYNTH, nullptr, static_cast<IKWSoftSynth*>(synth), FALSE);
            synth->Release();
            if (hr != S_OK) return false;
        }
        c = MixerWnd_CreateConsole(p);
        if (!c) return false;
        c->showPreview = 1;
        MixerWnd_ToggleFx(c);
        MixerWnd_LayoutStrips(c);
        width = int(MixerWnd_GetTotalWidth(c)) + 16;
        WNDCLASSA wc{};
        wc.lpfnWndProc = HostProc;
        wc.lpszClassName = "B23Console";
        RegisterClassA(&wc);
        window = CreateWindowExA(0, "B23Console", "", WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
        if (!window) return false;
        MixerPanel_AttachWindow(c, window);
        SendMessageA(window, WM_CREATE, 0, 0);
        SendMessageA(window, WM_SIZE, 0, MAKELPARAM(width, height));
        ShowWindow(window, SW_SHOWNOACTIVATE);
        Repaint();
        // The metering queues the mix fills while it plays.
        for (LONG i = 0; i < MixerWnd_StripCount(c); ++i)
            if (MixerStrip* s = MixerWnd_StripAt(c, i))
                if (auto* node = static_cast<KwBusNode*>(s->base.bus); node && !node->OutputMeter().IsAllocated())
                    node->OutputMeter().Alloc(8);
        return MixerWnd_StripCount(c) == 64;
    }
    ~Console() {
        if (c) MixerWnd_DestroyConsole(c);
        if (window) DestroyWindow(window);
        Project_SetCurrent(nullptr);
        if (p) Project_Destroy(p, FALSE);
    }

    void Repaint() {
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
    }

    // The mix's share: a tick's audio on every bus, its peak the tick's level. Unprepared
    // buses read their queues at position 0, where these records end.
    void Feed() {
        ++tick;
        const WAVEFORMATEX format{WAVE_FORMAT_IEEE_FLOAT, 2, 44100, 44100 * 8, 8, 32, 0};
        for (LONG i = 0; i < MixerWnd_StripCount(c); ++i) {
            MixerStrip* s = MixerWnd_StripAt(c, i);
            auto* node = s ? static_cast<KwBusNode*>(s->base.bus) : nullptr;
            if (!node) continue;
            for (int ch = 0; ch < 2; ++ch) {
                const float v = LevelAt(tick, int(i), ch);
                for (int f = 0; f < kFrames; ++f) block[size_t(f) * 2 + size_t(ch)] = f == kFrames / 2 ? v : v * 0.5f;
            }
            node->OutputMeter().Write(&format, block.data(), kFrames, -kFrames, 1.0, kFrames, false, false, false);
        }
    }

    void Tick() {
        Feed();
        MixerWnd_UpdateLevels(c, 0, 0);
    }
};

// The pixels of a bar for a level: 0 below the smallest level, else
// L - trunc(log10(v) * L / log10(1 / full scale) + 0.45), at least 2.
int ExpectedPixels(double v, int L) {
    const double smallest = 1.0 / kFullScale;
    if (v < smallest) return 0;
    const int p = L - int(std::trunc(std::log10(v) * L / std::log10(smallest) + 0.45));
    return p < 2 ? 2 : p;
}

// The bar length from the meter's geometry: the visible length, extended so that the range's
// lowest level lands on the visible end (a range of 0: the whole scale, no extension).
int ExpectedLength(const tKWMETER* m) {
    const int len = int(m->rect.bottom - m->rect.top) - m->readoutHeight;
    if (m->range == 0) return len;
    const double scaleLog = std::log10(1.0 / kFullScale);
    const int c = len - int(std::trunc(std::log10(1.0 / m->range) * len / scaleLog + 0.45));
    return len + int(std::lround(double(c) * len / (len - c)));
}

bool RowsGate(Console& k, std::string& why) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    for (int t = 0; t < 6; ++t) {
        k.Tick();
        if (kwbench::Fault("console-meter-row") && t == 0)
            if (MixerStrip* s = MixerWnd_StripAt(k.c, 3); s && s->meter) s->meter->barLength += 3;
        if (!kwplat::WinReadWindowPixels(k.window, px, w, h)) {
            why = "the window could not be read";
            return false;
        }
        int checked = 0;
        for (LONG i = 0; i < MixerWnd_StripCount(k.c); ++i) {
            MixerStrip* s = MixerWnd_StripAt(k.c, i);
            const tKWMETER* m = s ? s->meter : nullptr;
            if (!m || m->range < 0 || s->meterRect.bottom <= s->meterRect.top) continue;
            const int channels = s->busKind == KWBUS_PREVIEW ? 1 : 2;
            for (int ch = 0; ch < channels; ++ch) {
                RECT cr{};
                MeterInst_Message(const_cast<tKWMETER*>(m), KWMTR_GETCHANNELRECT, MAKEWPARAM(2, ch), LPARAM(&cr));
                const int L = ExpectedLength(m);
                const int p = ExpectedPixels(double(LevelAt(k.tick, int(i), ch)), L);
                const int row = m->rect.top + cr.top + std::max(0, L - p);
                const int x = m->rect.left + (cr.left + cr.right) / 2;
                if (row >= m->rect.bottom || x < 0 || x >= w || row >= h) continue;
                const bool black = (px[size_t(row) * size_t(w) + size_t(x)] & 0xFFFFFF) == 0;
                const bool above = row - 1 >= m->rect.top + cr.top &&
                                   (px[size_t(row - 1) * size_t(w) + size_t(x)] & 0xFFFFFF) == 0;
                if ((!black || above) && std::getenv("B23_DEBUG")) {
                    std::printf("level %g L %d p %d row %d x %d rect %ld..%ld cr %ld..%ld readout %d\n",
                                double(LevelAt(k.tick, int(i), ch)), L, p, row, x, long(m->rect.top), long(m->rect.bottom),
                                long(cr.top), long(cr.bottom), m->readoutHeight);
                    for (int y = m->rect.top; y < m->rect.bottom; y += 1)
                        if ((px[size_t(y) * size_t(w) + size_t(x)] & 0xFFFFFF) == 0) std::printf("black at %d\n", y);
                }
                if (!black || above) {
                    why = "strip " + std::to_string(i) + " channel " + std::to_string(ch) +
                          ": the bar's top is not on row " + std::to_string(row);
                    return false;
                }
                ++checked;
            }
        }
        if (checked < 100) {
            why = "only " + std::to_string(checked) + " meter channels could be checked";
            return false;
        }
    }
    return true;
}

template <typename F>
double Millis(F f, int count) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / count;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("VANTOREL_BACKEND", "headless", 0);
    if (!kwbench::ParseOwn(&argc, argv, {{"console-meter-row", "one strip's meter draws with a bar length its images lack"}}))
        return 2;
    Undo_InstallServices();
    MediaPool_InstallServices();
    Midi_InstallServices();
    EngineCallbacks_InstallServices();
    FxAutomation_InstallServices();
    ProjMixer_InstallServices();
    const char* env = std::getenv("KW_BENCH_REPS");
    const int reps = kwbench::GatesOnly() ? 1 : env ? std::max(1, std::atoi(env)) : 7;
    int result = 0;
    {
        Console k;
        if (!k.Open()) {
            kwbench::Gate("B23 console metering", false, "the console of 64 strips could not be made");
            return kwbench::Finish();
        }
        std::string why;
        kwbench::Gate("B23 console metering", RowsGate(k, why), why);
        if (!kwbench::Failed("B23 console metering") && !kwbench::GatesOnly()) {
            const auto timed = kwbench::Interleave(
                reps, {[&] { return Millis([&] { k.Tick(); }, 30); }, [&] { return Millis([&] { k.Repaint(); }, 5); }});
            const double tick = kwbench::Median(timed[0]), repaint = kwbench::Median(timed[1]);
            std::printf("B23 console metering: %ld strips, window %dx%d, load average %.1f\n",
                        long(MixerWnd_StripCount(k.c)), k.width, k.height, kwbench::LoadAverage());
            std::printf("  meter tick (ours)        %8.3f ms\n", tick);
            std::printf("  full repaint (anchor)    %8.3f ms\n", repaint);
            std::printf("  tick / repaint           %8.1f %% (aim: at most 10 %%)\n", repaint > 0 ? 100.0 * tick / repaint : 0.0);
        }
        result = kwbench::Finish();
    }
    return result;
}
