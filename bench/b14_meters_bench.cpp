// A console's meter bank: 64 stereo windowless meters (the console strips' style, floating-point
// levels with a full scale of 2^20, labels and held peaks) set and drawn at 60 Hz into one
// frame, and the same bank rebuilt after a resize; beside the anchor, 128 pixman blits of bar
// sized strips per frame (what one copy per bar costs at the least). Gate: every bar's black
// top line lies on the row the level-to-pixel rule gives, computed here independently.
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/harness.h"
#include "kernel/controls/meter.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/winsys.h"

namespace {

constexpr int kMeters = 64;
constexpr int kStripW = 64, kStripH = 300;  // a console strip's meter
constexpr int kFrameW = kMeters * kStripW, kFrameH = kStripH;
constexpr LONG kFullScale = 1048576;
constexpr DWORD kStyle = 0x30BD | KWMS_LABELS | KWMS_HOLDPEAKS;

struct Bank {
    HDC screen = nullptr, dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    std::vector<tKWMETER*> meters;
    unsigned frame = 0;
    int heightDelta = 0;

    Bank() {
        screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        bitmap = CreateCompatibleBitmap(screen, kFrameW, kFrameH + 1);
        old = SelectObject(dc, bitmap);
        for (int i = 0; i < kMeters; ++i) {
            auto* m = static_cast<tKWMETER*>(std::calloc(1, MeterInst_GetSize()));
            const RECT r = Rect(i);
            MeterInst_Init(m, kStyle, &r, nullptr, UINT(i + 1));
            MeterInst_Message(m, KWMTR_SETFULLSCALE, MAKEWPARAM(0, 1), kFullScale);
            MeterInst_Message(m, KWMTR_SETCHANNELS, 0, 2);
            MeterInst_Message(m, KWMTR_SETRANGE, 0, 1024);  // the console's 60 dB
            MeterInst_Move(m, &r);
            meters.push_back(m);
        }
    }
    ~Bank() {
        for (tKWMETER* m : meters) {
            MeterInst_Deinit(m);
            std::free(m);
        }
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
    RECT Rect(int i) const { return RECT{i * kStripW, 0, i * kStripW + kStripW, kStripH + heightDelta}; }

    // A level that moves every frame, the same sequence on every run.
    static float LevelAt(unsigned frame, int meter, int channel) {
        const double phase = frame * 0.07 + meter * 0.31 + channel * 1.7;
        const double db = -54.0 + 54.0 * (0.5 + 0.5 * std::sin(phase));  // -54 to 0 dB
        return float(std::pow(10.0, db / 20.0));
    }

    void SetAndDraw() {
        ++frame;
        kwplat::ClockAdvanceForTest(16);
        for (int i = 0; i < kMeters; ++i) {
            LONG v[2];
            for (int c = 0; c < 2; ++c) {
                const float f = LevelAt(frame, i, c);
                std::memcpy(&v[c], &f, sizeof f);
            }
            MeterInst_Message(meters[size_t(i)], KWMTR_SETLEVELS, MAKEWPARAM(0, 2), LPARAM(v));
            MeterInst_Draw(meters[size_t(i)], dc, nullptr, nullptr);
            // The switch stands for a bar length the images were not built with.
            if (kwbench::Fault("meter-bar-length") && i == 0) meters[0]->barLength += 3;
        }
    }

    void Resize() {
        heightDelta ^= 1;
        for (int i = 0; i < kMeters; ++i) {
            const RECT r = Rect(i);
            MeterInst_Move(meters[size_t(i)], &r);
        }
    }
};

// The pixels of a bar for a level, from the rule: 0 below the smallest level, else
// L - trunc(log10(v) * L / log10(1 / full scale) + 0.45), at least 2.
int ExpectedPixels(double v, int L) {
    const double smallest = 1.0 / kFullScale;
    if (v < smallest) return 0;
    const int p = L - int(std::trunc(std::log10(v) * L / std::log10(smallest) + 0.45));
    return p < 2 ? 2 : p;
}

// The bar length L from the meter's geometry: the visible length, extended so that the range's
// lowest level lands on the visible end.
int ExpectedLength(const tKWMETER* m, LONG range) {
    const int len = int(m->rect.bottom - m->rect.top) - m->readoutHeight;
    const double scaleLog = std::log10(1.0 / kFullScale);
    const int c = len - int(std::trunc(std::log10(1.0 / range) * len / scaleLog + 0.45));
    return len + int(std::lround(double(c) * len / (len - c)));
}

bool RowsGate(std::string& why) {
    Bank bank;
    const int needed = int(MeterInst_Message(bank.meters[0], KWMTR_GETTHICKNESS, 0, 0));
    if (needed > kStripW) {
        why = "a meter needs " + std::to_string(needed) + " pixels across: the meters overlap";
        return false;
    }
    std::vector<uint32_t> px(size_t(kFrameW) * (kFrameH + 1));
    for (int f = 0; f < 8; ++f) {
        bank.SetAndDraw();
        BITMAPINFOHEADER bi{sizeof bi, kFrameW, -(kFrameH + 1), 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        if (!GetDIBits(bank.dc, bank.bitmap, 0, UINT(kFrameH + 1), px.data(), reinterpret_cast<BITMAPINFO*>(&bi),
                       DIB_RGB_COLORS)) {
            why = "the frame could not be read";
            return false;
        }
        for (int i = 0; i < kMeters; ++i) {
            const tKWMETER* m = bank.meters[size_t(i)];
            for (int c = 0; c < 2; ++c) {
                RECT cr{};
                MeterInst_Message(bank.meters[size_t(i)], KWMTR_GETCHANNELRECT, MAKEWPARAM(2, c), LPARAM(&cr));
                const int L = ExpectedLength(m, 1024);
                const int p = ExpectedPixels(double(Bank::LevelAt(bank.frame, i, c)), L);
                const int row = m->rect.top + cr.top + std::max(0, L - p);
                const int x = m->rect.left + (cr.left + cr.right) / 2;
                if (row >= m->rect.bottom) continue;
                const bool black = (px[size_t(row) * kFrameW + size_t(x)] & 0xFFFFFF) == 0;
                const bool above = row - 1 >= m->rect.top + cr.top &&
                                   (px[size_t(row - 1) * kFrameW + size_t(x)] & 0xFFFFFF) == 0;
                if (!black || above) {
                    why = "meter " + std::to_string(i) + " channel " + std::to_string(c) + ": the bar's top is not on row " +
                          std::to_string(row);
                    return false;
                }
            }
        }
    }
    return true;
}

void BM_MeterBankFrame(benchmark::State& state) {
    if (kwbench::SkipIfFailed(state, "BM_MeterBankFrame")) return;
    Bank bank;
    bank.SetAndDraw();  // the images
    for (auto _ : state) bank.SetAndDraw();
}

void BM_MeterBankResize(benchmark::State& state) {
    if (kwbench::SkipIfFailed(state, "BM_MeterBankResize")) return;
    Bank bank;
    for (auto _ : state) {
        bank.Resize();
        bank.SetAndDraw();
    }
}

// One blit per bar: 128 strips, each a channel's width and the meter's height.
void BM_PixmanBlits(benchmark::State& state) {
    std::vector<uint32_t> src(size_t(kStripW) * kStripH, 0xFF30C040u), dst(size_t(kFrameW) * kFrameH);
    pixman_image_t* s = pixman_image_create_bits(PIXMAN_x8r8g8b8, kStripW, kStripH, src.data(), kStripW * 4);
    pixman_image_t* d = pixman_image_create_bits(PIXMAN_x8r8g8b8, kFrameW, kFrameH, dst.data(), kFrameW * 4);
    for (auto _ : state) {
        for (int k = 0; k < 2 * kMeters; ++k)
            pixman_image_composite32(PIXMAN_OP_SRC, s, nullptr, d, 0, 0, 0, 0, k * (kStripW / 2), 0, kStripW / 2 - 2,
                                     kStripH);
        benchmark::DoNotOptimize(dst.data());
    }
    pixman_image_unref(s);
    pixman_image_unref(d);
}

}  // namespace

BENCHMARK(BM_MeterBankFrame)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_MeterBankResize)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);
BENCHMARK(BM_PixmanBlits)->Unit(benchmark::kMicrosecond)->Repetitions(7)->ReportAggregatesOnly(true);

int main(int argc, char** argv) {
    setenv("VANTOREL_BACKEND", "headless", 0);
    if (!kwbench::Initialize(&argc, argv, {{"meter-bar-length", "a meter draws with a bar length its images lack"}}))
        return 2;
    kwplat::ClockHoldForTest(TRUE);
    std::string why;
    const bool ok = RowsGate(why);
    kwbench::Gate("BM_MeterBankFrame", ok, why);
    kwbench::Gate("BM_MeterBankResize", ok, why);
    kwbench::MedianReporter rep;
    kwbench::Run(&rep);
    std::printf("\nRatios (pixman median / ours median; below 1 = ours slower than one blit per bar):\n");
    rep.PrintRatio("BM_MeterBankFrame", "BM_PixmanBlits", "x 128 pixman blits");
    rep.PrintRatio("BM_MeterBankResize", "BM_PixmanBlits", "x 128 pixman blits");
    benchmark::Shutdown();
    kwplat::ClockHoldForTest(FALSE);
    return kwbench::Finish();
}
