// The video lane's paint with 200 thumbnails on screen (13 x 10 pixels each, a 3,100-pixel lane,
// slot layout): once with every thumbnail in the frame cache, once with none (the cache thread is
// not running, so the paint draws placeholders and only queues the reads), beside the anchor: the
// same 200 StretchDIBits blits of a 5:5:5 thumbnail alone. ms per paint, medians of interleaved
// repetitions.
// Gate: no decode on the painting thread (the film counts the reads made on it; any is an error),
// and the cached paint drew from the cache (every thumbnail was read once, by the cache thread).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/trackview.h"
#include "app/trackview/videolane.h"
#include "app/video/videocache.h"
#include "bench/harness.h"
#include "kernel/foundation/comobject.h"
#include "kernel/imaging/kwimaging.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/clock.h"
#include "platform/gdi.h"
#include "platform/sync.h"

namespace {

// 200 slots of 15 pixels take 3,000 pixels, so the whole clip fits on the canvas with room to
// spare.
constexpr int kW = 3200, kH = 40;
constexpr int kThumbs = 200;
constexpr int kReps = 15;

// A film of 900 frames at 30 fps; it notes the reads made on the painting thread.
class Film final : public KwComObject<IKwReadVideoStream> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwReadVideoStream);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(BITMAPINFOHEADER* f) override {
        *f = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), 320, 240, 1, 32, 0, 0, 0, 0, 0, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override {
        *frames = 900;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrameRate(double* rate, double* aspect) override {
        *rate = 30;
        *aspect = 1;
        return S_OK;
    }
    // Neither draws nor counts: the gates rest on ReadFrameBits alone.
    HRESULT STDMETHODCALLTYPE ReadFrame(ULONGLONG, void*, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReadFrameBits(ULONGLONG index, const BITMAPINFOHEADER* f, void* bits, LONG) override {
        // A negative height means a top-down bitmap; the size needs its absolute value.
        const LONG h = f->biHeight < 0 ? -f->biHeight : f->biHeight;
        // Assumes 32-bit pixels, whose rows need no padding. The fill depends on the frame: index
        // 40 gives 280 & 0xFF = 24.
        std::memset(bits, int(index * 7 & 0xFF), size_t(f->biWidth) * 4 * size_t(h));
        reads.fetch_add(1);
        if (GetCurrentThreadId() == painter) onPainter.fetch_add(1);
        return S_OK;
    }
    // Atomic because the cache thread adds to the counters while the main thread polls them.
    std::atomic<int> reads{0};
    std::atomic<int> onPainter{0};
    // Written by SetUp before main starts the cache, so it needs no lock.
    DWORD painter = 0;
};

struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    Canvas() {
        BITMAPINFO bi{};
        // The negative height makes the bitmap top-down.
        bi.bmiHeader = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), kW, -kH, 1, 32, 0, 0, 0, 0, 0, 0};
        void* p = nullptr;
        bitmap = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &p, nullptr, 0);
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, bitmap);
    }
    ~Canvas() {
        // GDI does not delete a bitmap that is still selected into a DC, so the old one goes back
        // first.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
    }
};

// The project and the view hold pointers to the media, stream and pane members here, so a Lane
// must not be moved or copied after SetUp and must live until TearDown.
struct Lane {
    tKWPROJECT* p = nullptr;
    Film* film = nullptr;
    BITMAPINFOHEADER format{};
    tKWMEDIA media{};
    tKWMEDIASTREAM stream{};
    TrackViewWnd view{};
    TrackViewPane pane{};

    // False means that no project was made. The film does not exist yet at that point, so TearDown
    // must not follow a failed SetUp.
    bool SetUp() {
        Prefs_SetDefaults(Prefs_Get());
        Prefs_Get()->drawVideoFrameNums = FALSE;
        p = Project_Create();
        if (!p) return false;
        ProjectModel_SetCurrent(p);
        TempoMap_Reset(&p->tempoMap, 500000, KW_KEY_NONE, 4u | (4u << 16));
        film = new Film;
        // This reference is given back by the Release at the end of TearDown.
        film->AddRef();
        film->painter = GetCurrentThreadId();
        film->GetFormat(&format);
        stream.type = KWSTREAM_VIDEO;
        stream.media = &media;
        stream.iface = film;
        stream.format = reinterpret_cast<BYTE*>(&format);
        stream.frameRate = 30;
        // 900 frames at 30 fps are 30 seconds, here in units of 100 ns: 30 x 10,000,000.
        stream.length = 300000000;
        stream.lengthFrames = 900;
        TrackView_InitObject(&view, nullptr);
        view.project = p;
        view.trackArea.pane.rect.left = 0;
        view.spanPixels = kW;
        // Slots of 15 pixels (13-pixel thumbnails): 200 of them over 3,000 pixels.
        view.timePerPixel = 400;
        view.visibleSpan = LONGLONG(kW) * 400;
        view.scrollStart = 0;
        pane.rect = RECT{0, 0, kW, kH};
        pane.width = kW;
        pane.height = 16;  // thumbnails 10 pixels high
        view.panes[KWTV_PANE_VIDEO] = &pane;
        p->projectVideo.media = &media;
        p->projectVideo.stream = &stream;
        p->projectVideo.start = 0;
        p->projectVideo.startTime = 0;
        // 200 slots of 6,000 ticks plus the 4-pixel margin.
        p->projectVideo.length = TempoMap_TickToTime(&p->tempoMap, kThumbs * 15 * 400 + 4 * 400);
        return true;
    }
    void Paint(HDC dc) {
        RECT clip{0, 0, kW, kH};
        VideoTrack_DrawLane(&view, &pane, dc, &clip);
    }
    // SetUp attaches no client; main asks for it only after a first paint.
    VideoCacheClient* Client() { return static_cast<VideoCacheClient*>(p->projectVideo.cacheClient); }
    // Clearing the pointer makes the next paint start without cached frames and makes a second
    // call harmless.
    void DropClient() {
        if (Client()) VideoCache_DestroyClient(Client(), &p->projectVideo.cacheWord);
        p->projectVideo.cacheClient = nullptr;
    }
    // The order matters. The client goes while the film is still alive; then the project's video
    // is blanked, because its media and stream are members of this struct and not the project's to
    // free; the film is released last.
    void TearDown() {
        DropClient();
        p->projectVideo = tKWPROJECTVIDEO{};
        ProjectModel_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
        film->Release();
    }
};

double Seconds(LARGE_INTEGER a, LARGE_INTEGER b) {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return double(b.QuadPart - a.QuadPart) / double(f.QuadPart);
}

// Runs f once and returns the elapsed wall time in seconds.
template <class F>
double Time(F f) {
    LARGE_INTEGER a, b;
    QueryPerformanceCounter(&a);
    f();
    QueryPerformanceCounter(&b);
    return Seconds(a, b);
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"videolane-decode-on-paint", "the paint reads its missing thumbnails itself"}}))
        return 2;
    std::printf("videolane_bench: %d thumbnails on a %d-pixel lane, %d repetitions interleaved, medians; flags: %s; "
                "load %.2f\n",
                kThumbs, kW, kReps, KW_BENCH_FLAGS, kwbench::LoadAverage());
    Lane lane;
    if (!lane.SetUp()) {
        kwbench::Gate("videolane set-up", false, "no project");
        return kwbench::Finish();
    }
    Canvas canvas;

    // Cached: the cache thread reads every thumbnail once, then each paint takes them all.
    VideoCache_Start();
    // This paint finds nothing cached and queues the reads that the loop below waits for.
    lane.Paint(canvas.dc);
    // Waits at most 2,000 x 5 ms = 10 seconds. An empty queue is not enough by itself, so the film
    // must also have counted 200 reads. Running out of time is not reported here; the gate below
    // sees too few frames.
    for (int i = 0; i < 2000 && (VideoCache_QueuedCount(lane.Client()) > 0 || lane.film->reads.load() < kThumbs); ++i)
        Sleep(5);
    // With the cache paused, a read counted from here on comes from the paint and not from the
    // background.
    VideoCache_Pause();
    // Makes one read on this thread, which raises onPainter to 1. It comes before the snapshot of
    // the reads, so the gate fails on the painter count and not on the totals. The buffer is
    // exactly 13 x 10 pixels of 4 bytes.
    if (kwbench::Fault("videolane-decode-on-paint")) {
        BYTE bits[13 * 10 * 4];
        BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), 13, 10, 1, 32, 0, 0, 0, 0, 0, 0};
        lane.film->ReadFrameBits(0, &h, bits, 0);
    }
    const int cachedReads = lane.film->reads.load();
    const int frames = VideoCache_FrameCount(lane.Client());
    // The paint under test: if it takes every thumbnail from the cache, the read count stays at
    // the snapshot.
    lane.Paint(canvas.dc);
    char text[200];
    std::snprintf(text, sizeof text, "%d reads on the painting thread; %d reads by the cache for %d frames held",
                  lane.film->onPainter.load(), cachedReads, frames);
    const bool ok = kwbench::Gate("videolane cached", lane.film->onPainter.load() == 0 && frames >= kThumbs &&
                                                          lane.film->reads.load() == cachedReads,
                                  text);
    std::printf("gate: %s %s\n", ok ? "passed" : "FAILED", text);

    // The anchor: the same blits of one 5:5:5 thumbnail.
    BITMAPINFOHEADER* thumb = nullptr;
    // A single zeroed thumbnail is enough, as the anchor measures the blits and not the picture.
    // It is freed at the end of main.
    KwDibAlloc(&thumb, KWPT_RGB555, 13, 10, nullptr, 0, KWDIBALLOC_ZEROINIT);
    BYTE* thumbBits = KwDibGetBits(thumb);
    // Uses the lane's spacing without scaling: the last blit starts at 3 + 199 x 15 = 2988 and
    // ends at 3001, inside the canvas.
    auto anchor = [&] {
        for (int i = 0; i < kThumbs; ++i)
            StretchDIBits(canvas.dc, 3 + i * 15, 3, 13, 10, 0, 0, 13, 10, thumbBits,
                          reinterpret_cast<const BITMAPINFO*>(thumb), DIB_RGB_COLORS, SRCCOPY);
    };

    // A failed gate prints no timings, since they would not describe a cached paint.
    if (ok && !kwbench::GatesOnly()) {
        const auto runs = kwbench::Interleave(kReps, {[&] { return Time([&] { lane.Paint(canvas.dc); }); },
                                                      [&] { return Time(anchor); }});
        // None cached: a fresh client each paint, the cache thread gone (the reads stay queued).
        VideoCache_Stop();
        std::vector<double> empty;
        const auto runs2 = kwbench::Interleave(kReps, {[&] {
                                                           // Dropping the client stays outside Time, so only
                                                           // the paint that follows is measured.
                                                           lane.DropClient();
                                                           return Time([&] { lane.Paint(canvas.dc); });
                                                       },
                                                       [&] { return Time(anchor); }});
        // Each case is divided by the anchor measured in its own interleaved run, so a change in
        // machine load between the two runs affects both sides of a ratio. The factor 1e3 turns
        // seconds into milliseconds.
        const double cached = kwbench::Median(runs[0]) * 1e3, a1 = kwbench::Median(runs[1]) * 1e3;
        const double none = kwbench::Median(runs2[0]) * 1e3, a2 = kwbench::Median(runs2[1]) * 1e3;
        std::printf("%-12s %10s %10s %8s\n", "paint", "ms/paint", "anchor ms", "ours/anchor");
        std::printf("%-12s %10.3f %10.3f %8.2f\n", "all cached", cached, a1, cached / a1);
        std::printf("%-12s %10.3f %10.3f %8.2f\n", "none cached", none, a2, none / a2);
        // The counter is never reset, so this covers every paint since SetUp, the timed cached
        // ones included.
        const bool still = lane.film->onPainter.load() == 0;
        kwbench::Gate("videolane none cached", still, still ? "no decode on the painting thread" : "decoded on paint");
    }
    // After the timed part this is a second call. When the timings were skipped, it is the one
    // that ends the cache thread before TearDown releases the film.
    VideoCache_Stop();
    KwDibFree(thumb, 0);
    lane.TearDown();
    return kwbench::Finish();
}
