// Timeline repaint: the track area of 1,920 x 1,080 pixels over 32 stereo loop tracks of 64 bars
// (a one-bar loop repeated) and 8 one-shot tracks, at project zoom, 8 bars, 1 bar and sample zoom;
// a full repaint and a 64-pixel scroll (the picture moved, the strip uncovered repainted). Each
// repaint's time is split into the peak reads (every read of the tracks' peak objects, timed
// through a wrapper) and the rest (drawing). Beside it, the anchor: a plain 16-bit min/max over the
// same frames of every visible lane's columns and pixman fills of the same column rectangles.
// 7 repetitions interleaved, medians, ms per frame; the aim is one 60 Hz frame (16.7 ms) at
// project zoom.
//
// Loop tracks draw from their per-track image of one repetition while a repetition's area stays
// under the cache's limit (8,192 pixels: project and 8-bar zoom); at 1 bar and below every
// repetition is read and drawn itself, so those rows show the per-repetition path.
//
// Gate (golden pixels): after each 64-pixel scroll the picture, the moved part and the strip
// repainted, equals a full repaint at the new position pixel for pixel; and every lane drew
// something at every zoom. A failed gate prints no figures and makes the exit status non-zero.
#include <pixman.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/currentproject.h"
#include "app/project/undo/undostore.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/timeline.h"
#include "app/project/model/track.h"
#include "app/trackview/tvlanedraw.h"
#include "bench/harness.h"
#include "kernel/media/fileio/fiomanager.h"
#include "kernel/media/peaks/audiopeak.h"
#include "platform/gdi.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 1920, kH = 1080, kReps = 7, kRate = 48000;
constexpr int kLoops = 32, kShots = 8, kLane = 26;  // 40 lanes of 26 pixels fill 1,040 rows
constexpr LONGLONG kBeat = 24576, kBar = 4 * kBeat;
constexpr long kLoopFrames = 96000;  // one bar at 120 beats a minute
constexpr long kShotFrames = 3 * kRate;

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seconds spent reading peaks since the last reset, summed over every wrapped peak object.
double g_readSeconds = 0;

// The track's peak object with its reads timed; everything else passes through.
class TimedPeak final : public IKwAudioPeak {
public:
    explicit TimedPeak(IKwAudioPeak* inner) : inner_(inner) {}
    HRESULT QueryInterface(const GUID& iid, void** out) override { return inner_->QueryInterface(iid, out); }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG n = --refs_;
        if (!n) {
            inner_->Release();
            delete this;
        }
        return n;
    }
    BOOL IsPeakFileValid() override { return inner_->IsPeakFileValid(); }
    HRESULT GetPeakFileName(char* b, int n) override { return inner_->GetPeakFileName(b, n); }
    HRESULT BuildPeaks(DWORD f, CKwAudioPeakProgress* p) override { return inner_->BuildPeaks(f, p); }
    HRESULT AddSamples(const void* s, LONGLONG a, LONG n, int t) override { return inner_->AddSamples(s, a, n, t); }
    HRESULT SetLength(LONGLONG n) override { return inner_->SetLength(n); }
    HRESULT Reserved(DWORD v) override { return inner_->Reserved(v); }
    HRESULT GetReader(CKwAudioPeakReader** r) override { return inner_->GetReader(r); }
    HRESULT GetHeader(void* b, DWORD n) override { return inner_->GetHeader(b, n); }
    HRESULT SetKeepOpen(BOOL k, BOOL o) override { return inner_->SetKeepOpen(k, o); }
    HRESULT GetInfo(int* a, LONG* b, int* c, LONG* d, int* e) override { return inner_->GetInfo(a, b, c, d, e); }
    HRESULT GetPeaks16(LONGLONG s, LONGLONG f, void* b, LONG n, LONG* w) override {
        const double t = Now();
        const HRESULT hr = inner_->GetPeaks16(s, f, b, n, w);
        g_readSeconds += Now() - t;
        return hr;
    }
    HRESULT GetPeaks(LONGLONG s, LONGLONG f, int k, void* b, LONG n, LONG* w) override {
        const double t = Now();
        const HRESULT hr = inner_->GetPeaks(s, f, k, b, n, w);
        g_readSeconds += Now() - t;
        return hr;
    }
    HRESULT GetAlignedPeaks(LONGLONG s, LONGLONG f, int k, void* b, LONG n, LONG* w) override {
        const double t = Now();
        const HRESULT hr = inner_->GetAlignedPeaks(s, f, k, b, n, w);
        g_readSeconds += Now() - t;
        return hr;
    }
    HRESULT ReadSamples(LONGLONG s, int k, void* b, LONG n, LONG* r) override {
        const double t = Now();
        const HRESULT hr = inner_->ReadSamples(s, k, b, n, r);
        g_readSeconds += Now() - t;
        return hr;
    }
    HRESULT MakeWritable() override { return inner_->MakeWritable(); }

private:
    ~TimedPeak() = default;
    IKwAudioPeak* inner_;
    ULONG refs_ = 1;
};

// Decaying hits over noise: stereo, each track its own seed.
std::vector<int16_t> Samples(long frames, unsigned seed, double hitsPerSecond) {
    std::mt19937 rng(seed);
    std::vector<int16_t> s(size_t(frames) * 2);
    const long period = long(kRate / hitsPerSecond);
    for (long i = 0; i < frames; ++i) {
        const double env = std::exp(-double(i % period) / (period / 6.0));
        for (int c = 0; c < 2; ++c) {
            const double noise = int32_t(rng()) / 2147483648.0;
            const double v = env * (0.7 * std::sin(i * (0.01 + 0.003 * c)) + 0.25 * noise);
            s[size_t(i) * 2 + c] = int16_t(std::clamp(v, -1.0, 1.0) * 32000.0);
        }
    }
    return s;
}

struct Lane {
    tKWTRACK* track;
    std::vector<int16_t> samples;  // what the track plays, for the anchor
    LONGLONG start, length;        // the event, in ticks
    bool loop;
};

struct Zoom {
    const char* name;
    LONGLONG ticksPerPixel4;  // span of 4 pixels, in ticks (sample zoom is a quarter tick a pixel)
    LONGLONG scrollStart;
};

// A DIB section drawn into through its DC.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
    Canvas() {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = kW;
        bi.bmiHeader.biHeight = -kH;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        bits = static_cast<uint32_t*>(p);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
    }
    ~Canvas() {
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;
};

class Bench {
public:
    bool SetUp(std::string* why) {
        char tmpl[] = "/tmp/kw_b11_XXXXXX";
        if (!mkdtemp(tmpl)) return *why = "no temporary folder", false;
        dir_ = tmpl;
        // The registry store and the plug-in folder are the run's own.
        setenv("VANTOREL_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
        fs::create_directories(dir_ + "/plugins/wavfile");
        std::error_code ec;
        fs::copy_file(WAVFILE_PLUGIN, dir_ + "/plugins/wavfile/wavfile.so", ec);
        if (ec) return *why = "cannot copy the WAV plug-in", false;
        FileIOManager_SetPluginFolderForTests((dir_ + "/plugins").c_str());
        if (FAILED(KwFileIO_CreateFileIOManagerKeyedEx(&manager_, nullptr, 0, 0, 0, 0, 0, nullptr, "B11Bench")) ||
            !manager_)
            return *why = "no FileIO manager", false;
        Media_SetFileIOManager(manager_);
        Undo_InstallServices();
        MediaPool_InstallServices();
        Prefs_SetDefaults(Prefs_Get());
        p_ = Project_Create();
        if (!p_) return *why = "no project", false;
        ProjectModel_SetCurrent(p_);
        TempoMap_Reset(&p_->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16));
        for (int k = 0; k < kLoops + kShots; ++k) {
            Lane lane{};
            lane.loop = k < kLoops;
            lane.samples = lane.loop ? Samples(kLoopFrames, 100 + k, 2.0 + k % 4) : Samples(kShotFrames, 200 + k, 1.0);
            const std::string path = dir_ + "/t" + std::to_string(k) + ".wav";
            if (!kwbench::WriteStereo16Wav(path, kRate, lane.samples)) return *why = "cannot write " + path, false;
            if (FAILED(Project_CreateTrack(&lane.track, p_, KWTRACK_AUDIO, -1, lane.loop ? "loop" : "shot")))
                return *why = "no track", false;
            tKWMEDIA* media = nullptr;
            if (FAILED(MediaPool_OpenMedia(&p_->mediaPool, path.c_str(), &media, 0, nullptr)) || !media)
                return *why = "cannot open " + path, false;
            if (FAILED(Track_ReplaceMedia(lane.track, media, lane.loop ? KWTRACKTYPE_LOOP : KWTRACKTYPE_ONESHOT)))
                return *why = "cannot assign the media", false;
            tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(media, KWSTREAM_AUDIO);
            if (!s) return *why = "no audio stream", false;
            Media_BuildPeaks(s);
            BgOps_WaitUntilIdle();
            if (!s->peak) return *why = "no peaks", false;
            s->peak = new TimedPeak(s->peak);
            lane.track->colourIndex = k % 8;
            if (lane.loop) lane.track->loopInfo.chunk.beats = 4;
            lane.start = lane.loop ? 0 : (4 + 7 * (k - kLoops)) * kBar;
            lane.length = lane.loop ? 64 * kBar : 6 * kBeat;
            tKWEVENT* e = nullptr;
            if (FAILED(Event_Create(&e, p_, lane.track, lane.start, lane.length, 0, FALSE)))
                return *why = "no event", false;
            lanes_.push_back(std::move(lane));
        }
        Project_UpdateLength(p_, TRUE);
        TrackView_InitObject(&view_, nullptr);
        view_.project = p_;
        view_.cursor = -kBar;  // off the picture
        view_.trackArea.pane.rect = {0, 0, kW, kH};
        view_.spanPixels = kW;
        double perPixel = 512.0 / kLane;
        while (512.0 / perPixel < kLane) perPixel = std::nextafter(perPixel, 0.0);
        view_.vUnitsPerPixel = perPixel;
        view_.vScrollPos = 0;
        view_.firstVisibleTrack = 0;
        return true;
    }

    void TearDown() {
        TrackDraw_FreeDrawList(&view_);
        TrackView_FreeLanes(&view_);
        ProjectModel_SetCurrent(nullptr);
        if (p_) Project_Destroy(p_, FALSE);
        MediaPool_DestroyGlobal();
        Media_SetFileIOManager(nullptr);
        if (manager_) {
            manager_->Shutdown();
            manager_->Release();
        }
        FileIOManager_SetPluginFolderForTests(nullptr);
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    void Place(const Zoom& z, LONGLONG start) {
        view_.scrollStart = start;
        view_.visibleSpan = z.ticksPerPixel4 * kW / 4;
    }

    // A full repaint; returns seconds, the peak reads' share in *reads.
    double Full(Canvas& c, double* reads) {
        RECT all{0, 0, kW, kH};
        g_readSeconds = 0;
        const double t = Now();
        FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        TrackArea_Draw(&view_, &view_.trackArea.pane, c.dc, nullptr);
        const double s = Now() - t;
        *reads = g_readSeconds;
        return s;
    }

    // The picture moved left by 64 pixels and the uncovered strip repainted at the position
    // 64 pixels on (`shift` moves the picture that much further: the fault switch's error).
    double Scroll(Canvas& c, const Zoom& z, double* reads, int shift) {
        g_readSeconds = 0;
        const double t = Now();
        for (int y = 0; y < kH; ++y) {
            uint32_t* row = c.bits + size_t(y) * kW;
            std::memmove(row, row + 64 + shift, (kW - 64 - shift) * sizeof(uint32_t));
        }
        view_.scrollStart += z.ticksPerPixel4 * 64 / 4;
        // Clipped to the strip as a window's paint is to its update region.
        RECT strip{kW - 64, 0, kW, kH};
        IntersectClipRect(c.dc, strip.left, strip.top, strip.right, strip.bottom);
        FillRect(c.dc, &strip, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        TrackArea_Draw(&view_, &view_.trackArea.pane, c.dc, &strip);
        SelectClipRgn(c.dc, nullptr);
        const double s = Now() - t;
        *reads = g_readSeconds;
        return s;
    }

    // The anchor: every visible lane's columns as 16-bit min/max over the frames they cover, and
    // one pixman fill a channel a column.
    double Anchor(pixman_image_t* img, const Zoom& z, LONGLONG start) {
        const double t = Now();
        pixman_color_t black{0, 0, 0, 0xFFFF}, wave{0x5959, 0x7373, 0xA8A8, 0xFFFF};
        pixman_rectangle16_t whole{0, 0, kW, kH};
        pixman_image_fill_rectangles(PIXMAN_OP_SRC, img, &black, 1, &whole);
        const double framesPerTick = double(kRate) / 2.0 / double(kBeat);  // 120 beats a minute
        std::vector<pixman_rectangle16_t> rects;
        rects.reserve(size_t(kW) * 2);
        for (size_t k = 0; k < lanes_.size(); ++k) {
            const Lane& lane = lanes_[k];
            const int top = int(k) * kLane + 1, band = (kLane - 2) / 2;
            const long frames = long(lane.samples.size() / 2);
            rects.clear();
            for (int x = 0; x < kW; ++x) {
                const LONGLONG t0 = start + z.ticksPerPixel4 * x / 4, t1 = start + z.ticksPerPixel4 * (x + 1) / 4;
                if (t1 <= lane.start || t0 >= lane.start + lane.length) continue;
                long f0 = long((std::max(t0, lane.start) - lane.start) * framesPerTick);
                long f1 = std::max(f0 + 1, long((std::min(t1, lane.start + lane.length) - lane.start) * framesPerTick));
                for (int c = 0; c < 2; ++c) {
                    int16_t mn = 32767, mx = -32768;
                    for (long f = f0; f < f1; ++f) {
                        const long at = lane.loop ? f % frames : std::min(f, frames - 1);
                        const int16_t v = lane.samples[size_t(at) * 2 + c];
                        mn = std::min(mn, v);
                        mx = std::max(mx, v);
                    }
                    const int centre = top + c * band + band / 2;
                    const int y0 = centre - mx * (band / 2) / 32768, y1 = centre - mn * (band / 2) / 32768 + 1;
                    rects.push_back({int16_t(x), int16_t(y0), 1, uint16_t(std::max(1, y1 - y0))});
                }
            }
            pixman_image_fill_rectangles(PIXMAN_OP_SRC, img, &wave, int(rects.size()), rects.data());
        }
        return Now() - t;
    }

    // Rows of the lane (by index) where any pixel differs from black.
    bool LaneDrawn(const Canvas& c, size_t k) const {
        for (int y = int(k) * kLane; y < int(k + 1) * kLane && y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                if ((c.bits[size_t(y) * kW + x] & 0xFFFFFF) != 0) return true;
        return false;
    }
    // Any lane whose event is visible at the position but drew nothing; -1 when none.
    int BlankLane(const Canvas& c, const Zoom& z, LONGLONG start) const {
        const LONGLONG end = start + z.ticksPerPixel4 * kW / 4;
        for (size_t k = 0; k < lanes_.size(); ++k) {
            const Lane& l = lanes_[k];
            if (l.start >= end || l.start + l.length <= start) continue;
            if (!LaneDrawn(c, k)) return int(k);
        }
        return -1;
    }

private:
    std::string dir_;
    IKwFileIOManager* manager_ = nullptr;
    tKWPROJECT* p_ = nullptr;
    TrackViewWnd view_{};
    std::vector<Lane> lanes_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"b11-scroll", "the scroll moves the picture one pixel too far"}})) return 2;
    std::printf("b11_timeline_bench: track area %dx%d, %d loop tracks x 64 bars + %d one-shots, %d repetitions "
                "interleaved, medians; flags: %s; load %.2f\n",
                kW, kH, kLoops, kShots, kReps, KW_BENCH_FLAGS, kwbench::LoadAverage());
    Bench b;
    std::string why;
    if (!b.SetUp(&why)) {
        kwbench::Gate("b11 set-up", false, why);
        b.TearDown();
        return kwbench::Finish();
    }
    // Project zoom shows the 64 bars; the others start at bar 9, sample zoom a quarter tick a
    // pixel (about four pixels a sample frame).
    const Zoom zooms[] = {{"project", 4 * 3300, 0},
                          {"8 bars", 4 * 410, 8 * kBar},
                          {"1 bar", 4 * 51, 8 * kBar + 3 * kBeat},
                          {"samples", 4, 8 * kBar + kBeat / 3}};
    Canvas full, scrolled;
    pixman_image_t* img = pixman_image_create_bits(PIXMAN_x8r8g8b8, kW, kH, nullptr, kW * 4);
    const int shift = kwbench::Fault("b11-scroll") ? 1 : 0;
    std::printf("%-9s %-7s %10s %10s %10s   %s\n", "zoom", "paint", "ms/frame", "reads ms", "drawing ms",
                "anchor ms (min/max + pixman fills), anchor/ours");
    for (const Zoom& z : zooms) {
        // Gate: the scrolled picture against a full repaint at the new position; every lane
        // with a visible event drew.
        double r = 0;
        b.Place(z, z.scrollStart);
        b.Full(scrolled, &r);
        const int blank = b.BlankLane(scrolled, z, z.scrollStart);
        b.Scroll(scrolled, z, &r, shift);
        b.Place(z, z.scrollStart + z.ticksPerPixel4 * 64 / 4);
        b.Full(full, &r);
        // At sample zoom a 64-pixel scroll is not a whole number of sample frames: the sample
        // lines may land a pixel either way of where a full repaint puts them.
        const int slack = z.name[0] == 's' ? 1 : 0;
        auto px = [](const Canvas& c, int x, int y) { return c.bits[size_t(y) * kW + x] & 0xFFFFFF; };
        long differ = 0;
        int firstX = -1, firstY = -1;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                bool near = false;
                for (int d = -slack; d <= slack && !near; ++d)
                    near = x + d >= 0 && x + d < kW && px(full, x, y) == px(scrolled, x + d, y);
                if (!near && !differ++) firstX = x, firstY = y;
            }
        char text[160];
        std::snprintf(text, sizeof text, "%ld pixels differ after a scroll (first at %d,%d); blank lane %d", differ,
                      firstX, firstY, blank);
        const std::string row = std::string("b11 ") + z.name;
        if (!kwbench::Gate(row, differ == 0 && blank < 0, text)) {
            std::printf("%-9s ERROR: gate failed, no figures (%s)\n", z.name, text);
            continue;
        }
        if (kwbench::GatesOnly()) continue;
        std::vector<double> fullT, fullR, scrollT, scrollR, anchorT;
        const auto runs = kwbench::Interleave(kReps, {[&] {
                                                          double rr = 0;
                                                          b.Place(z, z.scrollStart);
                                                          const double s = b.Full(full, &rr);
                                                          fullR.push_back(rr);
                                                          return s;
                                                      },
                                                      [&] {
                                                          double rr = 0;
                                                          b.Place(z, z.scrollStart);
                                                          b.Full(scrolled, &rr);
                                                          const double s = b.Scroll(scrolled, z, &rr, 0);
                                                          scrollR.push_back(rr);
                                                          return s;
                                                      },
                                                      [&] { return b.Anchor(img, z, z.scrollStart); }});
        const double f = kwbench::Median(runs[0]) * 1e3, fr = kwbench::Median(fullR) * 1e3;
        const double s = kwbench::Median(runs[1]) * 1e3, sr = kwbench::Median(scrollR) * 1e3;
        const double a = kwbench::Median(runs[2]) * 1e3;
        std::printf("%-9s %-7s %10.2f %10.2f %10.2f   %8.2f, %.2f\n", z.name, "full", f, fr, f - fr, a, a / f);
        std::printf("%-9s %-7s %10.2f %10.2f %10.2f   %8.2f, %.2f\n", z.name, "scroll", s, sr, s - sr,
                    a * 64.0 / kW, a * 64.0 / kW / s);
    }
    pixman_image_unref(img);
    b.TearDown();
    std::printf("aim: one 60 Hz frame (16.67 ms) for a full repaint at project zoom\n");
    return kwbench::Finish();
}
