// Frame compositing from hand-filled layers (this system's layout fills one event; the records'
// other contents are driven here): cross-faded events and groups, parents and children, track
// opacity, overlay compositors, fades, effects and transitions through a plug-in seam, a
// failing effect, rate conversion by cross-fade and frame blending, deinterlacing, borders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "app/video/trackmotion.h"
#include "app/video/videocomp.h"
#include "kernel/imaging/kwdibops.h"

namespace {

// One 32-bit pixel with its channels in memory order, blue first, so an expected value such as
// {100, 155, 128, 255} reads blue, green, red, alpha.
struct CPx {
    int b, g, r, a;
};

// A film held in memory: frame n is blue 10n, green 255 - 10n, red 128, opaque; with `bar`, a
// white bar 4 pixels wide stands at x = 8n instead.
class MemoryFilm : public IKwReadVideoStream {
public:
    MemoryFilm(LONG frames, bool bar = false) : frames_(frames), bar_(bar) {}
    // No interface is handed out, not even IUnknown. The out pointer is cleared first, as COM
    // requires of a refused query.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // References are not counted: each film is a local of its test, so a Release must not delete
    // it. The film has to outlive every composite that reads through the layer, which is why the
    // tests declare it ahead of the rig and the layer.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetFormat(BITMAPINFOHEADER*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* n) override {
        *n = static_cast<ULONGLONG>(frames_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrameRate(double*, double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadFrame(ULONGLONG, void*, DWORD) override { return E_NOTIMPL; }
    // Fills the caller's buffer with a flat colour computed from the frame number, so a pixel of
    // the composite tells which frames went into it and with what weight. The colour formula fits
    // a byte up to frame 25; from 26 on, 10n wraps. The tests composite no frame above 10.
    HRESULT STDMETHODCALLTYPE ReadFrameBits(ULONGLONG index, const BITMAPINFOHEADER* format, void* bits,
                                            LONG stride) override {
        // Recorded before the range check, so a request beyond the end shows up in the list as
        // well. Tests compare the whole list, which makes order and repetition count.
        reads.push_back(static_cast<LONGLONG>(index));
        // The comparison is unsigned: a negative frame number arrives as a huge index and is
        // answered with S_FALSE like one past the end, leaving the buffer untouched.
        if (index >= static_cast<ULONGLONG>(frames_)) return S_FALSE;
        const LONG n = static_cast<LONG>(index);
        // A stride of 0 stands for the format's own row length, which KwDibGetStride works out
        // from the header.
        const LONG row = stride ? stride : KwDibGetStride(format, 0);
        const LONG bytes = format->biBitCount / 8;
        for (LONG y = 0; y < format->biHeight; ++y) {
            BYTE* p = static_cast<BYTE*>(bits) + static_cast<ptrdiff_t>(y) * row;
            for (LONG x = 0; x < format->biWidth; ++x, p += bytes) {
                if (bar_) {
                    const BYTE v = (x >= 8 * n && x < 8 * n + 4) ? 255 : 0;
                    p[0] = p[1] = p[2] = v;
                } else {
                    p[0] = BYTE(10 * n), p[1] = BYTE(255 - 10 * n), p[2] = 128;
                }
                // A 24-bit pixel has no fourth byte. Writing one would spill into the next pixel
                // and, at the end of a row, beyond it.
                if (bytes == 4) p[3] = 255;
            }
        }
        return S_OK;
    }
    std::vector<LONGLONG> reads;

private:
    LONG frames_;
    bool bar_;
};

// A stream entry of w x h, pixel type 28, without a project.
struct CompRig {
    tKWVIDEOSTREAM e{};
    // Builds by hand the parts of a stream entry that compositing needs: the format, the four
    // buffer pools and one frame set. The frame pool takes the stream's pixel type while the
    // others stay RGBA32, and this is what the float stream test relies on.
    CompRig(LONG w, LONG h, LONG quality = 3, double rate = 25, LONG fieldOrder = 0,
            KWPIXELTYPE frameType = KWPT_RGBA32) {
        tKWVIDEOENTRYFORMAT& f = e.entryFormat;
        f.pixelFormat = static_cast<LONG>(frameType);
        f.frameWidth = f.reducedWidth = w;
        f.frameHeight = f.reducedHeight = h;
        f.modeInForce = quality;
        f.effectiveFrameRate = rate;
        VideoFormat_Init(&f.videoFormat, rate, fieldOrder, 1.0);
        const LONG hints[4] = {10, 7, 7, 4};
        for (LONG i = 0; i < 4; ++i) {
            // The pool of foreign records gets a size of 0 x 0, where the other three get buffers
            // of the frame's size.
            const bool records = i == VIDEOSTREAM_POOL_FOREIGN;
            const KWPIXELTYPE type = i == VIDEOSTREAM_POOL_FRAME ? frameType : KWPT_RGBA32;
            // EXPECT is used because ASSERT returns from the enclosing function with a value-less
            // return inside void code and cannot be used in a constructor. A pool that fails to
            // build is reported, but construction goes on.
            EXPECT_EQ(VideoComp_BuildLayerList(&e.pools[i], 0, hints[i], type, records ? 0 : w, records ? 0 : h, 0,
                                               VideoComp_ReleaseBuffer),
                      S_OK);
        }
        const SIZE size{w, h};
        VideoComp_InitFrameSet(&e.frameSets[1], 0, VFS_BOX, 0, 0, &size, KWPT_RGBA32);
    }
    // Frees the pools, so every buffer hold must be gone by now. The tests declare their holds
    // after the rig, and locals are destroyed in reverse order, which releases the buffers first.
    ~CompRig() {
        for (VideoBufferPool& p : e.pools) VideoComp_FreeLayerList(&p);
        for (VideoFrameSet& s : e.frameSets) VideoComp_FreeFrameSet(&s);
        delete e.rasteriser;
    }
    // A copy would carry the same pools, frame sets and rasteriser pointer, and both destructors
    // would free them.
    CompRig(const CompRig&) = delete;
    CompRig& operator=(const CompRig&) = delete;
};

// Makes an event that shows the whole source over the whole output at full opacity. Rectangles are
// in fixed point, a pixel being KWQ14_ONE units, so a 16 pixel width is stored as 16 * KWQ14_ONE.
// Tests start from this record and change just the field they are about.
VideoEventInstance Event(MemoryFilm* film, LONG frame, LONG srcW, LONG srcH, LONG outW, LONG outH, double rate = 25) {
    VideoEventInstance ev{};
    ev.source = film;
    ev.sourceFrame = frame;
    ev.endFrame = 100;
    ev.speed = 1.0;
    ev.sourceSize = SIZE{srcW, srcH};
    ev.sourcePixelType = KWPT_RGBA32;
    VideoFormat_Init(&ev.sourceFormat, rate, 0, 1.0);
    ev.srcRect = RECT{0, 0, srcW * KWQ14_ONE, srcH * KWQ14_ONE};
    ev.dstRect = ev.dstRectCopy = RECT{0, 0, outW * KWQ14_ONE, outH * KWQ14_ONE};
    ev.opacity[0] = ev.opacity[1] = 1.0f;
    return ev;
}

// Makes a full-frame track with no events, flags, fade, effects or transition, and composite mode
// 0. The opacities must be set here because a zeroed record would have an opacity of 0. The caller
// still has to fill in the events and their count.
VideoTrackEntry Track(LONG outW, LONG outH) {
    VideoTrackEntry te{};
    te.opacity = 1.0f;
    te.opacityPair[0] = te.opacityPair[1] = 1.0f;
    te.dstRect = RECT{0, 0, outW * KWQ14_ONE, outH * KWQ14_ONE};
    return te;
}

// Takes y from the top of the picture, while the bitmap stores its bottom row first: in a frame 12
// high, y = 6 is row 5 in memory. It steps 4 bytes per pixel, so it is valid for 32-bit buffers
// alone.
CPx PixelAt(const VideoFrameBuffer* r, LONG x, LONG y) {
    const BYTE* p = r->bits + static_cast<ptrdiff_t>(r->dib->biHeight - 1 - y) * KwDibGetStride(r->dib, r->stride) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// Compares channel by channel, alpha included, and the tolerance is inclusive: with 1, a blue of
// 49, 50 or 51 matches 50. A tolerance of 0 demands the exact pixel. On failure both pixels are
// printed.
testing::AssertionResult Within(CPx got, CPx want, int tolerance) {
    if (std::abs(got.b - want.b) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
        std::abs(got.r - want.r) <= tolerance && std::abs(got.a - want.a) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "got (" << got.b << "," << got.g << "," << got.r << "," << got.a << ") want ("
                                       << want.b << "," << want.g << "," << want.r << "," << want.a << ")";
}

// --- the plug-in seam: an effect that inverts the colours, a transition that shows A on the
// left half and B on the right ---

int g_filterCalls = 0, g_transitionCalls = 0;

// Stands in for an effect and follows the seam's two ways of passing pictures: a separate input,
// or an input without a header, which means the picture already in the output is to be changed in
// place.
HRESULT InvertFilter(const tKWVIDEOIMAGESLOT* out, const tKWVIDEOIMAGESLOT* in, IUnknown*, IUnknown*,
                     IKwVideoParamBlend*, ULONG, const void*, ULONG, const void*, double, double, BOOL, DWORD) {
    ++g_filterCalls;
    const tKWVIDEOIMAGESLOT& src = in->header ? *in : *out;
    const LONG w = out->header->biWidth, h = out->header->biHeight;
    const LONG ss = KwDibGetStride(src.header, src.stride), ds = KwDibGetStride(out->header, out->stride);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < 4 * w; ++x) {
            // Here x counts bytes and not pixels, so x % 4 == 3 picks out the alpha, which is
            // copied. Inverting it too would turn an opaque picture transparent. Each byte is read
            // before its own place is written, so working in place gives the same result.
            const BYTE v = static_cast<const BYTE*>(src.bits)[y * ss + x];
            static_cast<BYTE*>(out->bits)[y * ds + x] = (x % 4 == 3) ? v : BYTE(255 - v);
        }
    return S_OK;
}

// Picks each pixel whole from one input, so a result shows which picture was passed as A and which
// as B. At progress 0.5 and a width of 16 the split is column 8: columns 0 to 7 come from A and 8
// to 15 from B.
HRESULT SplitTransition(const tKWVIDEOIMAGESLOT* out, const tKWVIDEOIMAGESLOT* a, const tKWVIDEOIMAGESLOT* b,
                        IUnknown*, IUnknown*, IKwVideoParamBlend*, ULONG, const void*, ULONG, const void*, double,
                        double progress, DWORD) {
    ++g_transitionCalls;
    const LONG w = out->header->biWidth, h = out->header->biHeight;
    const LONG split = static_cast<LONG>(w * progress);
    const LONG stride = KwDibGetStride(out->header, out->stride);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            // The stride is taken per picture, since the two inputs and the output are separate
            // slots that may have different row lengths.
            const tKWVIDEOIMAGESLOT& from = x < split ? *a : *b;
            std::memcpy(static_cast<BYTE*>(out->bits) + y * stride + 4 * x,
                        static_cast<const BYTE*>(from.bits) + y * KwDibGetStride(from.header, from.stride) + 4 * x, 4);
        }
    return S_OK;
}

const VideoPluginCalls kFakePlugins{InvertFilter, SplitTransition};

struct PluginSeam {
    // Zeroes the counters for every case, with or without the fakes, so a count read later belongs
    // to the current case alone.
    explicit PluginSeam(bool install) {
        g_filterCalls = g_transitionCalls = 0;
        if (install) VideoComp_SetPluginCalls(&kFakePlugins);
    }
    // Passes null even if nothing was installed. Otherwise the fakes would stay in force for the
    // next case, and those that expect the kernel's entry to fail would see it succeed.
    ~PluginSeam() { VideoComp_SetPluginCalls(nullptr); }
};

constexpr LONG kW = 16, kH = 12;
// The film's colours at frames 0 and 10: 10 * 10 = 100 blue and 255 - 100 = 155 green, with red
// and alpha the same in both.
const CPx kFrame0{0, 255, 128, 255}, kFrame10{100, 155, 128, 255};

TEST(FrameCompositing, SeamCasesGiveTheHandComputedPixel) {
    MemoryFilm film(40);
    const GUID screen = {0xFF881323, 0x40AF, 0x4AB7, {0xB6, 0x79, 0x3B, 0xAB, 0x8E, 0x8F, 0x33, 0xFB}};
    static const VideoFxInstance failing{};  // no transform: the kernel's entry refuses it
    // These records are static because the fill functions below are lambdas without captures, as
    // their conversion to a plain function pointer requires, and such a lambda can use static
    // objects without capturing them.
    static const VideoFxInstance invert{};
    static const VideoFxInstance split = [] {
        VideoFxInstance fx{};
        fx.progress = 0.5;
        return fx;
    }();
    struct Case {
        const char* name;
        bool fakePlugins;
        void (*fill)(VideoLayer&, MemoryFilm*, const GUID&);
        CPx left, right;  // at (2, 6) and (13, 6)
        int tolerance;
    };
    const Case cases[] = {
        {"one full-frame event is the frame as it stands", false,
         [](VideoLayer& l, MemoryFilm* f, const GUID&) {
             l.entries[0].events[0] = Event(f, 10, kW, kH, kW, kH);
             l.entries[0].eventCount = 1;
         },
         kFrame10, kFrame10, 0},
        {"an empty entry is transparent black", false, [](VideoLayer&, MemoryFilm*, const GUID&) {}, {0, 0, 0, 0},
         {0, 0, 0, 0}, 0},
        {"two events cross-faded at 0.5", false,
         [](VideoLayer& l, MemoryFilm* f, const GUID&) {
             l.entries[0].events[0] = Event(f, 0, kW, kH, kW, kH);
             l.entries[0].events[1] = Event(f, 10, kW, kH, kW, kH);
             // Both events carry 0.5, so the weights add up to 1 and the result stays opaque: blue
             // (0 + 100) / 2 = 50, green (255 + 155) / 2 = 205.
             l.entries[0].events[0].opacity[0] = l.entries[0].events[1].opacity[0] = 0.5f;
             l.entries[0].eventCount = 2;
         },
         {50, 205, 128, 255}, {50, 205, 128, 255}, 1},
        {"group B at 0.25", false,
         [](VideoLayer& l, MemoryFilm* f, const GUID&) {
             l.entries[0].events[0] = Event(f, 0, kW, kH, kW, kH);
             l.entries[0].groupB[0] = Event(f, 10, kW, kH, kW, kH);
             l.entries[0].eventCount = l.entries[0].groupBCount = 1;
             // The weight belongs to group B, and the first group gets the remaining 0.75: blue
             // 0.75 * 0 + 0.25 * 100 = 25, green 0.75 * 255 + 0.25 * 155 = 230. Swapped groups
             // would give 75 and 180.
             l.entries[0].groupWeight = 0.25f;
         },
         {25, 230, 128, 255}, {25, 230, 128, 255}, 1},
        {"a parent multiplies its children", false,
         [](VideoLayer& l, MemoryFilm* f, const GUID&) {
             l.entryCount = 2;
             l.entries[0].flags = VTE_FIRSTCHILD | VTE_CHILD;
             l.entries[0].events[0] = Event(f, 0, kW, kH, kW, kH);
             l.entries[0].eventCount = 1;
             l.entries[1] = Track(kW, kH);
             // The child stands at the lower index and its parent follows. The product is taken
             // per channel over 255: blue 0, green 255 * 155 / 255 = 155, red 128 * 128 / 255 =
             // 64.
             l.entries[1].flags = VTE_PARENT;
             l.entries[1].events[0] = Event(f, 10, kW, kH, kW, kH);
             l.entries[1].eventCount = 1;
         },
         {0, 155, 64, 255}, {0, 155, 64, 255}, 0},
        {"an event at opacity 0.5 fades toward transparent black", false,
         [](VideoLayer& l, MemoryFilm* f, const GUID&) {
             l.entries[0].events[0] = Event(f, 10, kW, kH, kW, kH);
             // With no second event to make up the other half, all four channels shrink, alpha
             // included: 100 becomes 50 and 255 becomes about 127.
             l.entries[0].events[0].opacity[0] = 0.5f;
             l.entries[0].eventCount = 1;
         },
         {50, 77, 64, 127}, {50, 77, 64, 127}, 2},  // the kernel's fade rounds up
        {"track opacity 0.5 in mode 0", false,
         [](VideoLayer& l, MemoryFilm* f, const GUID&) {
             l.entries[0].events[0] = Event(f, 10, kW, kH, kW, kH);
             l.entries[0].eventCount = 1;
             // Track opacity is not the same as event opacity. Alpha is halved to 127, but blue
             // stays near its 100, and green 155 and red 128 come down to 126, just under the
             // alpha.
             l.entries[0].opacity = 0.5f;
         },
         {99, 126, 126, 127}, {99, 126, 126, 127}, 0},
        {"mode -1 Screen over the track below", false,
         [](VideoLayer& l, MemoryFilm* f, const GUID& id) {
             l.entryCount = 2;
             l.entries[0].events[0] = Event(f, 0, kW, kH, kW, kH);
             l.entries[0].eventCount = 1;
             l.entries[1] = Track(kW, kH);
             l.entries[1].events[0] = Event(f, 10, kW, kH, kW, kH);
             l.entries[1].eventCount = 1;
             // In this mode the compositor is chosen by its identifier. Screen gives 255 - (255 -
             // a)(255 - b) / 255: blue 100 over 0 stays 100, green over 255 stays 255, and red 128
             // over 128 gives 255 - 127 * 127 / 255, about 191.
             l.entries[1].compositeMode = KWCOMPOSITE_OVERLAY;
             l.entries[1].compositorId = id;
         },
         {100, 255, 191, 255}, {100, 255, 191, 255}, 0},
        {"a fade of 0.5 to red", false,
         [](VideoLayer& l, MemoryFilm* f, const GUID&) {
             l.entries[0].events[0] = Event(f, 0, kW, kH, kW, kH);
             l.entries[0].eventCount = 1;
             l.entries[0].fadeAmount = 0.5f;
             // The fade colour is in blue, green, red, alpha order, so elements 2 and 3 make
             // opaque red. Halfway there, green falls from 255 to 127 and red rises from 128 to
             // 191, while alpha holds at 255.
             l.entries[0].fadeColour[2] = l.entries[0].fadeColour[3] = 1.0f;
         },
         {0, 127, 191, 255}, {0, 127, 191, 255}, 2},
        {"a failing effect keeps the picture", false,
         [](VideoLayer& l, MemoryFilm* f, const GUID&) {
             l.entries[0].events[0] = Event(f, 10, kW, kH, kW, kH);
             l.entries[0].eventCount = 1;
             // The fakes are not installed in this case, so the call reaches the kernel's entry.
             // The composite as a whole must still answer S_OK and show the event unchanged.
             l.entries[0].trackEffects = &failing;
             l.entries[0].trackEffectCount = 1;
         },
         kFrame10, kFrame10, 0},
        {"an event effect runs after placement", true,
         [](VideoLayer& l, MemoryFilm* f, const GUID&) {
             l.entries[0].events[0] = Event(f, 10, kW, kH, kW, kH);
             l.entries[0].events[0].effects = &invert;
             l.entries[0].events[0].effectCount = 1;
             l.entries[0].eventCount = 1;
         },
         {155, 100, 127, 255}, {155, 100, 127, 255}, 0},
        {"a transition joins two events", true,
         [](VideoLayer& l, MemoryFilm* f, const GUID&) {
             l.entries[0].events[0] = Event(f, 0, kW, kH, kW, kH);
             l.entries[0].events[1] = Event(f, 10, kW, kH, kW, kH);
             l.entries[0].eventCount = 2;
             // Both events keep an opacity of 1 here: the transition joins them in place of a
             // cross-fade. The two sampled columns, 2 and 13, lie on either side of the split at
             // 8.
             l.entries[0].transition = &split;
         },
         kFrame0, kFrame10, 0},
        {"a one-event transition runs against black", true,
         [](VideoLayer& l, MemoryFilm* f, const GUID&) {
             l.entries[0].events[0] = Event(f, 10, kW, kH, kW, kH);
             l.entries[0].eventCount = 1;
             // The missing second picture is transparent black, not opaque, which is why the right
             // side is expected with an alpha of 0.
             l.entries[0].transition = &split;
         },
         kFrame10, {0, 0, 0, 0}, 0},
        {"a failing transition keeps the first picture", false,
         [](VideoLayer& l, MemoryFilm* f, const GUID&) {
             l.entries[0].events[0] = Event(f, 0, kW, kH, kW, kH);
             l.entries[0].events[1] = Event(f, 10, kW, kH, kW, kH);
             l.entries[0].eventCount = 2;
             l.entries[0].transition = &split;
         },
         kFrame0, kFrame0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PluginSeam seam(c.fakePlugins);
        // Each case gets new pools, so the check for returned buffers at the end cannot be upset
        // by an earlier case.
        CompRig rig(kW, kH);
        VideoLayer layer{};
        layer.entryCount = 1;
        // Only entry 0 is prepared. A case with a second track has to raise entryCount and
        // initialise entries[1] itself.
        layer.entries[0] = Track(kW, kH);
        c.fill(layer, &film, screen);
        VideoBufferHold out;
        ASSERT_EQ(VideoComp_CompositeFrame(&out, &rig.e, &layer, 0, &rig.e.entryFormat.videoFormat, FALSE), S_OK);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->dib->biWidth, kW);
        EXPECT_TRUE(Within(PixelAt(out.Get(), 2, 6), c.left, c.tolerance));
        EXPECT_TRUE(Within(PixelAt(out.Get(), 13, 6), c.right, c.tolerance));
        // The output is a pool buffer too. It must be released before the pools are examined, or
        // it would be counted as still in use.
        out.Reset(nullptr);
        // Every buffer went back to its pool.
        for (const VideoBufferPool& p : rig.e.pools) EXPECT_EQ(VideoComp_FirstBufferInUse(&p), nullptr);
        if (c.fakePlugins) {
            // Shows that the fakes really ran, so the pixels above were not reached by some other
            // path.
            EXPECT_GT(g_filterCalls + g_transitionCalls, 0);
        }
    }
}

TEST(FrameCompositing, PlacementLetterboxesAndClearsTheBands) {
    // A 4:3 picture in a 16:9 frame: pillar-boxed, the bands transparent black, including the
    // partly covered columns, which the picture's own edge then covers.
    MemoryFilm film(40);
    CompRig rig(32, 18);
    VideoLayer layer{};
    layer.entryCount = 1;
    layer.entries[0] = Track(32, 18);
    VideoEventInstance& ev = layer.entries[0].events[0];
    ev = Event(&film, 3, 8, 6, 32, 18);
    RECT src = ev.srcRect;
    // At square pixels, 8 x 6 scales by 3 to fill the height of 18 and becomes 24 wide, leaving 4
    // columns free on each side. Columns 0 and 31 are therefore band and column 16 is picture,
    // with frame 3 giving blue 30 and green 225.
    VideoRender_FitRect(&ev.dstRect, &src, ev.sourceSize, 1.0, 32, 18, 1.0);
    layer.entries[0].eventCount = 1;
    VideoBufferHold out;
    ASSERT_EQ(VideoComp_CompositeFrame(&out, &rig.e, &layer, 0, &rig.e.entryFormat.videoFormat, FALSE), S_OK);
    EXPECT_TRUE(Within(PixelAt(out.Get(), 0, 9), {0, 0, 0, 0}, 0));
    EXPECT_TRUE(Within(PixelAt(out.Get(), 31, 9), {0, 0, 0, 0}, 0));
    EXPECT_TRUE(Within(PixelAt(out.Get(), 16, 9), {30, 225, 128, 255}, 1));
    EXPECT_TRUE(out->flags & VFB_ALPHA);
    // The bands alone, as whole pixels outside a rectangle of fractional edges.
    VideoBufferHold frame(VideoComp_AcquireBuffer(&rig.e.pools[VIDEOSTREAM_POOL_FRAME], TRUE, &rig.e.failure));
    // The buffer is made opaque all over first, so an alpha of 0 found afterwards can only come
    // from the border fill.
    KwDibSet(frame->dib, frame->bits, nullptr, frame->stride, 1, 1, 1, 1, 0);
    // The left edge lies 100 units inside column 4 and the right edge 100 units short of column
    // 28, so columns 4 and 27 are each covered in part. The whole columns are 5 to 26, and the top
    // band is rows 0 and 1.
    const RECT r{4 * KWQ14_ONE + 100, 2 * KWQ14_ONE, 28 * KWQ14_ONE - 100, 18 * KWQ14_ONE};
    EXPECT_TRUE(VideoComp_FillBorders(frame.Get(), &r));
    EXPECT_EQ(PixelAt(frame.Get(), 4, 5).a, 0);   // partly covered: cleared
    EXPECT_EQ(PixelAt(frame.Get(), 5, 5).a, 255);
    EXPECT_EQ(PixelAt(frame.Get(), 27, 5).a, 0);
    EXPECT_EQ(PixelAt(frame.Get(), 26, 5).a, 255);
    EXPECT_EQ(PixelAt(frame.Get(), 10, 1).a, 0);  // the top band
    const RECT whole{0, 0, 32 * KWQ14_ONE, 18 * KWQ14_ONE};
    // A rectangle that covers the frame leaves no band, and the function reports that by returning
    // false.
    EXPECT_FALSE(VideoComp_FillBorders(frame.Get(), &whole));
}

TEST(FrameCompositing, OtherFrameRatesAreCrossFadedOrBlended) {
    // 25 fps at 29.97: output frame 1 lies 0.834 of the way from source frame 0 to 1.
    {
        MemoryFilm film(40);
        CompRig rig(kW, kH, 3, 29.97);
        VideoLayer layer{};
        layer.entryCount = 1;
        layer.entries[0] = Track(kW, kH);
        VideoEventInstance& ev = layer.entries[0].events[0];
        ev = Event(&film, 0, kW, kH, kW, kH, 25);
        ev.flags = VEV_RESAMPLE;
        // Frame times are in units of 100 ns. Frame 1 at 29.97 is about 333667, so 25 * (333667 +
        // 30) * 1e-7 = 0.834. Blue is then 0.834 * 10, about 8, and green 255 - 8, about 247.
        const double exact = 25 * (VideoRender_FrameTime(1, 29.97) + 30) * 1e-7;
        ev.fraction = exact - std::floor(exact);
        layer.entries[0].eventCount = 1;
        VideoBufferHold out;
        ASSERT_EQ(VideoComp_CompositeFrame(&out, &rig.e, &layer, 0, &rig.e.entryFormat.videoFormat, FALSE), S_OK);
        EXPECT_TRUE(Within(PixelAt(out.Get(), 5, 5), {8, 247, 128, 255}, 1));
        EXPECT_EQ(film.reads, (std::vector<LONGLONG>{0, 1}));
    }
    // 50 fps at 25: output frame 1 blends source frames 1 and 2, the frames of its window.
    {
        MemoryFilm film(40);
        CompRig rig(kW, kH, 3, 25);
        VideoLayer layer{};
        layer.entryCount = 1;
        layer.entries[0] = Track(kW, kH);
        VideoEventInstance& ev = layer.entries[0].events[0];
        ev = Event(&film, 2, kW, kH, kW, kH, 50);
        ev.flags = VEV_RESAMPLE;
        layer.entries[0].eventCount = 1;
        VideoBufferHold out;
        ASSERT_EQ(VideoComp_CompositeFrame(&out, &rig.e, &layer, 0, &rig.e.entryFormat.videoFormat, FALSE), S_OK);
        // Frame 1 is (10, 245) in blue and green and frame 2 is (20, 235), so equal weights give
        // 15 and 240. Frames 3 and 4 appear in the list of reads but leave no trace in this
        // colour.
        EXPECT_TRUE(Within(PixelAt(out.Get(), 5, 5), {15, 240, 128, 255}, 1));
        EXPECT_EQ(film.reads, (std::vector<LONGLONG>{1, 2, 3, 4}));
    }
}

TEST(FrameCompositing, InterlacedSourcesAreDeinterlacedAndLinesBlended) {
    // An interlaced film in a deinterlacing layer keeps its first field: odd rows become the
    // mean of their neighbours.
    class StripedFilm : public MemoryFilm {
    public:
        StripedFilm() : MemoryFilm(4) {}
        // Ignores the frame number and records no read, so every frame is the same stripes: 100 on
        // even rows from the top, 200 on odd ones. It writes four bytes per pixel and so needs a
        // 32-bit buffer.
        HRESULT STDMETHODCALLTYPE ReadFrameBits(ULONGLONG, const BITMAPINFOHEADER* format, void* bits,
                                                LONG stride) override {
            const LONG row = stride ? stride : KwDibGetStride(format, 0);
            for (LONG y = 0; y < format->biHeight; ++y) {  // y counts from the bottom row in memory
                const LONG top = format->biHeight - 1 - y;
                BYTE* p = static_cast<BYTE*>(bits) + static_cast<ptrdiff_t>(y) * row;
                for (LONG x = 0; x < format->biWidth; ++x, p += 4) {
                    p[0] = p[1] = p[2] = (top % 2) ? 200 : 100;
                    p[3] = 255;
                }
            }
            return S_OK;
        }
    } film;
    CompRig rig(kW, kH);
    VideoLayer layer{};
    layer.entryCount = 1;
    layer.entries[0] = Track(kW, kH);
    VideoEventInstance& ev = layer.entries[0].events[0];
    ev = Event(&film, 0, kW, kH, kW, kH);
    ev.sourceFormat.fieldOrder = 1;
    layer.entries[0].eventCount = 1;
    VideoBufferHold out;
    ASSERT_EQ(VideoComp_CompositeFrame(&out, &rig.e, &layer, 1, &rig.e.entryFormat.videoFormat, FALSE), S_OK);
    // Even rows keep their 100, and an odd row becomes (100 + 100) / 2 = 100, so the stripes
    // vanish. A 200 or 150 would mean the other field got through. The range stays away from the
    // frame's edges, where a row has a neighbour on one side only.
    for (LONG y = 2; y < 8; ++y) EXPECT_EQ(PixelAt(out.Get(), 3, y).g, 100) << "row " << y;

    // The line blend: rows of one parity keep x of themselves, the others 1 - x.
    VideoBufferHold a(VideoComp_AcquireBuffer(&rig.e.pools[VIDEOSTREAM_POOL_FRAME], TRUE, &rig.e.failure));
    VideoBufferHold b(VideoComp_AcquireBuffer(&rig.e.pools[VIDEOSTREAM_POOL_FRAME], TRUE, &rig.e.failure));
    for (LONG y = 0; y < kH; ++y) {
        // Maps y from the top onto the bottom-up bitmap, so that row parity here agrees with the
        // parity PixelAt reads back.
        BYTE* p = a->bits + static_cast<ptrdiff_t>(kH - 1 - y) * KwDibGetStride(a->dib, 0);
        std::memset(p, (y % 2) ? 200 : 100, 4 * kW);
    }
    ASSERT_EQ(VideoComp_FieldLineBlend(b.Get(), a.Get(), 0.25, 1), S_OK);
    // Field order 1: even row 2 keeps h = 0.75: (400 x 4096 / 2 + 12288 x 100) / 16384 = 125; odd
    // row 3 keeps h = 0.25: (200 x 12288 / 2 + 4096 x 200) / 16384 = 125.
    EXPECT_EQ(PixelAt(b.Get(), 0, 2).g, 125);
    EXPECT_EQ(PixelAt(b.Get(), 0, 3).g, 125);
}

TEST(FrameCompositing, TrackCompositesTakeTheirRectangleModeAndQuality) {
    MemoryFilm film(40);
    // Both quality settings have to lead to the same picture, within the tolerances below.
    for (LONG quality : {3, 4}) {
        SCOPED_TRACE(quality);
        CompRig rig(kW, kH, quality);
        VideoLayer layer{};
        layer.entryCount = 2;
        layer.entries[0] = Track(kW, kH);
        layer.entries[0].events[0] = Event(&film, 0, kW, kH, kW, kH);
        layer.entries[0].eventCount = 1;
        // The second track in the right half, scaled by its own destination rectangle, added.
        layer.entries[1] = Track(kW, kH);
        layer.entries[1].events[0] = Event(&film, 10, kW, kH, kW, kH);
        layer.entries[1].eventCount = 1;
        layer.entries[1].dstRect = RECT{8 * KWQ14_ONE, 0, 16 * KWQ14_ONE, kH * KWQ14_ONE};
        // Column 3 lies outside the second track's rectangle and shows the first track untouched.
        // At column 12 the two add up and saturate: blue 0 + 100 = 100, green 255 + 155 and red
        // 128 + 128 are both held at 255.
        layer.entries[1].compositeMode = KWCOMPOSITE_ADD;
        VideoBufferHold out;
        ASSERT_EQ(VideoComp_CompositeFrame(&out, &rig.e, &layer, 0, &rig.e.entryFormat.videoFormat, FALSE), S_OK);
        EXPECT_TRUE(Within(PixelAt(out.Get(), 3, 6), kFrame0, 0));
        EXPECT_TRUE(Within(PixelAt(out.Get(), 12, 6), {100, 255, 255, 255}, 1));
    }
    // An unknown compositor leaves the track out; the one below stays.
    CompRig rig(kW, kH);
    VideoLayer layer{};
    layer.entryCount = 2;
    layer.entries[0] = Track(kW, kH);
    layer.entries[0].events[0] = Event(&film, 0, kW, kH, kW, kH);
    layer.entries[0].eventCount = 1;
    layer.entries[1] = Track(kW, kH);
    layer.entries[1].events[0] = Event(&film, 10, kW, kH, kW, kH);
    layer.entries[1].eventCount = 1;
    layer.entries[1].compositeMode = KWCOMPOSITE_OVERLAY;
    VideoBufferHold out;
    // Leaving out a track is not a failure of the frame, so the call still answers S_OK.
    ASSERT_EQ(VideoComp_CompositeFrame(&out, &rig.e, &layer, 0, &rig.e.entryFormat.videoFormat, FALSE), S_OK);
    EXPECT_TRUE(Within(PixelAt(out.Get(), 3, 6), kFrame0, 0));
}

TEST(FrameCompositing, ATrackWithMotionIsDrawnThroughItsQuad) {
    MemoryFilm film(40);
    CompRig rig(64, 48);
    VideoTrackMotion motion{};
    motion.flags = VMOTION_QUAD;
    const float quad[4][2] = {{16, 12}, {48, 12}, {48, 36}, {16, 36}};
    // The corners run clockwise from the top left, in output pixels, with a fourth coordinate of
    // 1. The quad covers the middle half of the 64 x 48 frame, so (32, 24) is inside while (8, 8)
    // and (56, 40) are outside.
    for (int i = 0; i < 4; ++i) motion.quad.corner[i] = {quad[i][0], quad[i][1], 0, 1};
    VideoLayer layer{};
    layer.entryCount = 1;
    layer.entries[0] = Track(64, 48);
    layer.entries[0].flags = VTE_MOTION;
    layer.entries[0].motion = &motion;
    layer.entries[0].events[0] = Event(&film, 10, 64, 48, 64, 48);
    layer.entries[0].eventCount = 1;
    VideoBufferHold out;
    ASSERT_EQ(VideoComp_CompositeFrame(&out, &rig.e, &layer, 0, &rig.e.entryFormat.videoFormat, FALSE), S_OK);
    EXPECT_TRUE(Within(PixelAt(out.Get(), 32, 24), kFrame10, 3));
    EXPECT_EQ(PixelAt(out.Get(), 8, 8).a, 0);
    EXPECT_EQ(PixelAt(out.Get(), 56, 40).a, 0);
    // A quad with an edge under 10^-6 draws nothing.
    for (int i = 0; i < 4; ++i) motion.quad.corner[i] = {20, 20, 0, 1};
    ASSERT_EQ(VideoComp_CompositeFrame(&out, &rig.e, &layer, 0, &rig.e.entryFormat.videoFormat, FALSE), S_OK);
    EXPECT_EQ(PixelAt(out.Get(), 20, 20).a, 0);
    // This pixel was coloured in the first composite. It must be clear now, or the earlier picture
    // would have survived in the reused hold.
    EXPECT_EQ(PixelAt(out.Get(), 32, 24).a, 0);
}

TEST(FrameCompositing, OnlyAPlainFullFrameEventPassesThrough) {
    MemoryFilm film(40);
    CompRig rig(kW, kH);
    VideoLayer layer{};
    layer.entryCount = 1;
    layer.entries[0] = Track(kW, kH);
    layer.entries[0].events[0] = Event(&film, 7, kW, kH, kW, kH);
    layer.entries[0].eventCount = 1;
    EXPECT_TRUE(VideoComp_CanPassThrough(&layer, &rig.e, -1));
    VideoBufferHold r(VideoComp_PassThroughFrame(&layer, &rig.e, nullptr));
    ASSERT_TRUE(r);
    EXPECT_TRUE(Within(PixelAt(r.Get(), 4, 4), {70, 185, 128, 255}, 0));
    EXPECT_FALSE(r->flags & VFB_DEVICE);
    r.Reset(nullptr);
    // A target of the frame's format gets a device buffer; another format none.
    BITMAPINFOHEADER target{};
    KwVideo_InitBitmapInfo(&target, KWPT_RGBA32, kW, kH, nullptr, 0, nullptr);
    r.Reset(VideoComp_PassThroughFrame(&layer, &rig.e, &target));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->flags & VFB_DEVICE);
    r.Reset(nullptr);
    KwVideo_InitBitmapInfo(&target, KWPT_RGBA32, kW * 2, kH, nullptr, 0, nullptr);
    // The target is twice as wide as the frame. The result is expected to be null, so there is no
    // buffer to hold or release.
    EXPECT_FALSE(VideoComp_PassThroughFrame(&layer, &rig.e, &target));
    // Anything that changes the picture keeps it from passing through.
    struct Change {
        const char* name;
        void (*apply)(VideoLayer&);
    } const changes[] = {
        {"opacity", [](VideoLayer& l) { l.entries[0].opacity = 0.5f; }},
        {"mode", [](VideoLayer& l) { l.entries[0].compositeMode = KWCOMPOSITE_ADD; }},
        {"fade", [](VideoLayer& l) { l.entries[0].fadeAmount = 0.1f; }},
        {"second event", [](VideoLayer& l) { l.entries[0].eventCount = 2; }},
        {"group B", [](VideoLayer& l) { l.entries[0].groupBCount = 1; }},
        {"motion", [](VideoLayer& l) { l.entries[0].flags |= VTE_MOTION; }},
        {"resample", [](VideoLayer& l) { l.entries[0].events[0].flags |= VEV_RESAMPLE; }},
        {"letterboxed", [](VideoLayer& l) { l.entries[0].events[0].dstRect.left = 2 * KWQ14_ONE; }},
        {"two tracks", [](VideoLayer& l) { l.entryCount = 2; }},
    };
    for (const Change& c : changes) {
        // Each change is made to a fresh copy of the layer that did pass, so a refusal is due to
        // that one change.
        VideoLayer changed = layer;
        c.apply(changed);
        EXPECT_FALSE(VideoComp_CanPassThrough(&changed, &rig.e, -1)) << c.name;
    }
}

TEST(FrameCompositing, AFloatStreamKeepsItsLayers) {
    // The kernels have no float compositing: a float stream's tracks are composited in 8-bit
    // buffers instead of being lost.
    MemoryFilm film(40);
    CompRig rig(kW, kH, 3, 25, 0, KWPT_RGBAFLOAT);
    rig.e.pools[VIDEOSTREAM_POOL_OUTPUT].pixelType = 0;  // no forced output type
    VideoLayer layer{};
    layer.entryCount = 2;
    layer.entries[0] = Track(kW, kH);
    layer.entries[0].events[0] = Event(&film, 0, kW, kH, kW, kH);
    layer.entries[0].eventCount = 1;
    layer.entries[1] = Track(kW, kH);
    layer.entries[1].events[0] = Event(&film, 10, kW, kH, kW, kH);
    layer.entries[1].eventCount = 1;
    layer.entries[1].compositeMode = KWCOMPOSITE_ADD;
    VideoBufferHold out;
    ASSERT_EQ(VideoComp_CompositeFrame(&out, &rig.e, &layer, 0, &rig.e.entryFormat.videoFormat, FALSE), S_OK);
    // Checked ahead of the pixel because PixelAt reads four bytes per pixel and would misread a
    // float buffer.
    EXPECT_EQ(KwGetPixelType(out->dib), KWPT_RGBA32);
    EXPECT_TRUE(Within(PixelAt(out.Get(), 5, 5), {100, 255, 255, 255}, 0));
}

TEST(FrameCompositing, TwentyFourBitSourcesAreReadAtTheirPositionWithoutBlending) {
    // A 24-bit source at another rate: neither blended nor cross-faded (those know 32-bit pixels
    // only), the frame at the position shown as it is.
    for (double rate : {50.0, 20.0}) {
        MemoryFilm film(40);
        CompRig rig(kW, kH, 3, 25);
        VideoLayer layer{};
        layer.entryCount = 1;
        layer.entries[0] = Track(kW, kH);
        VideoEventInstance& ev = layer.entries[0].events[0];
        ev = Event(&film, 4, kW, kH, kW, kH, rate);
        ev.sourcePixelType = KWPT_RGB24;
        ev.flags = VEV_RESAMPLE;
        // A fraction halfway to the next frame makes mixing visible: frame 4 alone is blue 40 and
        // green 215, while a mix with frame 5 would give 45 and 210. The expected alpha of 255
        // does not come from a 24-bit read, which has no alpha byte.
        ev.fraction = 0.5;
        layer.entries[0].eventCount = 1;
        VideoBufferHold out;
        ASSERT_EQ(VideoComp_CompositeFrame(&out, &rig.e, &layer, 0, &rig.e.entryFormat.videoFormat, FALSE), S_OK);
        EXPECT_TRUE(Within(PixelAt(out.Get(), 5, 5), {40, 215, 128, 255}, 0)) << rate;
    }
}

}  // namespace
