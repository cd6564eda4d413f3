// B10, the road of one preview frame: the program's video reader (the FileIO video plug-in),
// the render pipeline (VideoRender_RenderFrameAt into the project's stream entry) and the
// present (the previews' one scaler, StretchDIBits, into a DIB section at the frame's size),
// frame by frame through a 720p film, beside libavcodec decoding the same file and sws_scale
// converting each picture to the same 32-bit pixels. ms per frame, medians of interleaved
// repetitions, and the ratio anchor / ours.
// Gate: every presented frame equals the anchor's picture of the same frame, pixel for pixel.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/videolist.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/undo/undostore.h"
#include "app/video/videopreview.h"
#include "app/video/videorender.h"
#include "bench/harness.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwimaging.h"
#include "kernel/media/fileio/fiomanager.h"
#include "platform/gdi.h"

namespace {

namespace fs = std::filesystem;

constexpr int kW = 1280;
constexpr int kH = 720;
constexpr int kFrames = 90;  // three seconds at 30 frames a second
constexpr int kReps = 7;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// A DIB section at the frame's size: where the present draws.
struct Canvas {
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;  // rows from the top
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

// The anchor: libavcodec decodes the file from its start and sws_scale converts each picture
// to 32-bit pixels (blue, green, red, alpha) with the reader's flags for a picture kept at size.
class Anchor {
public:
    ~Anchor() {
        sws_freeContext(sws_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
        avformat_close_input(&fmt_);
    }
    bool Open(const std::string& path) {
        if (avformat_open_input(&fmt_, path.c_str(), nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(fmt_, nullptr) < 0) return false;
        const AVCodec* codec = nullptr;
        index_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (index_ < 0 || !codec) return false;
        ctx_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        return ctx_ && frame_ && packet_ && avcodec_parameters_to_context(ctx_, fmt_->streams[index_]->codecpar) >= 0 &&
               avcodec_open2(ctx_, codec, nullptr) >= 0;
    }
    // Every frame in order into `out` (kW * kH pixels, rows from the top), one call of `each`
    // per frame; the frames made.
    template <class Each>
    int Run(std::vector<uint32_t>& out, Each each) {
        av_seek_frame(fmt_, index_, 0, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(ctx_);
        int made = 0;
        bool draining = false;
        for (;;) {
            const int r = avcodec_receive_frame(ctx_, frame_);
            if (r == 0) {
                sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, AVPixelFormat(frame_->format), kW, kH,
                                            AV_PIX_FMT_BGRA, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                            nullptr, nullptr, nullptr);
                uint8_t* planes[4] = {reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr};
                const int strides[4] = {kW * 4, 0, 0, 0};
                sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
                each(made++);
                continue;
            }
            if (r != AVERROR(EAGAIN) || draining) return made;
            if (av_read_frame(fmt_, packet_) < 0) {
                avcodec_send_packet(ctx_, nullptr);
                draining = true;
                continue;
            }
            if (packet_->stream_index == index_) avcodec_send_packet(ctx_, packet_);
            av_packet_unref(packet_);
        }
    }

private:
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    int index_ = -1;
};

class Bench {
public:
    bool SetUp(std::string* why) {
        char tmpl[] = "/tmp/kw_b10_XXXXXX";
        if (!mkdtemp(tmpl)) return *why = "no temporary folder", false;
        dir_ = tmpl;
        setenv("VANTOREL_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
        film_ = dir_ + "/film.mkv";
        // A moving test pattern in 4:2:0, as films are, losslessly kept.
        const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x720:r=30 -frames:v " +
                                 std::to_string(kFrames) + " -c:v ffv1 -pix_fmt yuv420p '" + film_ + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return *why = "ffmpeg could not make the film", false;
        fs::create_directories(dir_ + "/plugins/videofile");
        std::error_code ec;
        fs::copy_file(VIDEOFILE_PLUGIN, dir_ + "/plugins/videofile/videofile.so", ec);
        if (ec) return *why = "cannot copy the video plug-in", false;
        FileIOManager_SetPluginFolderForTests((dir_ + "/plugins").c_str());
        if (FAILED(KwFileIO_CreateFileIOManagerKeyedEx(&manager_, nullptr, 0, 0, 0, 0, 0, nullptr, "B10Bench")) ||
            !manager_)
            return *why = "no FileIO manager", false;
        Media_SetFileIOManager(manager_);
        Undo_InstallServices();
        MediaPool_InstallServices();
        Prefs_SetDefaults(Prefs_Get());
        KwMsgBoxSetAppData(nullptr, nullptr, nullptr);
        App_SetUiThreadId(0);  // every access to the stream entry takes its lock, as a render thread's
        static const VideoModelServices oneOutput{[](LONG) { return LONG(1); }, nullptr, nullptr};
        Video_InstallModelServices(&oneOutput);
        p_ = Project_Create();
        if (!p_) return *why = "no project", false;
        ProjectModel_SetCurrent(p_);
        Project_SelectVideo(p_, 0, 0);
        tKWMEDIA* m = nullptr;
        if (FAILED(MediaPool_OpenMedia(&p_->mediaPool, film_.c_str(), &m, 0, nullptr)) || !m)
            return *why = "the reader does not open the film", false;
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO);
        if (!s || Project_SetVideoFromMedia(p_, m, 0, s, nullptr, nullptr, FALSE) != 0)
            return *why = "the film is not the project video", false;
        // The entry at the film's size, 32-bit, square pixels.
        VideoFormatInfo info;
        VideoFormat_Init(&info, 30.0, 0, 1.0);
        const SIZE size{kW, kH};
        Project_SetVideoFormat(p_, 0, KWPT_RGBA32, &info, &size, 30.0);
        if (!anchor_.Open(film_)) return *why = "libavcodec does not open the film", false;
        return true;
    }

    void TearDown() {
        ProjectModel_SetCurrent(nullptr);
        if (p_) Project_Destroy(p_, FALSE);
        BgOps_WaitUntilIdle();
        MediaPool_DestroyGlobal();
        Media_SetFileIOManager(nullptr);
        if (manager_) {
            manager_->Shutdown();
            manager_->Release();
        }
        FileIOManager_SetPluginFolderForTests(nullptr);
        Video_InstallModelServices(nullptr);
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }

    // Reader + render + present of frame `frame` into the canvas; false when nothing came.
    bool Ours(LONGLONG frame, int shift) {
        BITMAPINFOHEADER* dib = nullptr;
        BYTE* bits = nullptr;
        VideoFrameBuffer* record = nullptr;
        LONG stride = 0, extra = 0;
        float placement[4] = {};
        const LONG r = VideoRender_RenderFrameAt(frame, frame, 0, &dib, nullptr, &bits, &stride, &extra, &record,
                                                 placement, 0, nullptr);
        if (r != 0) return false;
        const RECT dest{shift, 0, kW + shift, kH};
        VideoDraw_Dib(canvas_.dc, &dest, dib, bits);
        VideoRender_ReleaseFrame(0, dib, bits, record);
        return true;
    }

    // Every frame presented equals the anchor's picture of it.
    bool Gate(std::string* why) {
        const int shift = kwbench::Fault("b10-shift") ? 1 : 0;
        std::vector<std::vector<uint32_t>> want;
        std::vector<uint32_t> picture(size_t(kW) * kH);
        anchor_.Run(picture, [&](int) { want.push_back(picture); });
        if (want.size() != size_t(kFrames)) return *why = "the anchor decoded " + std::to_string(want.size()) + " frames", false;
        for (int f = 0; f < kFrames; ++f) {
            if (!Ours(f, shift)) return *why = "no frame " + std::to_string(f), false;
            long differ = 0;
            for (size_t i = 0; i < picture.size(); ++i) differ += (canvas_.bits[i] & 0xFFFFFF) != (want[size_t(f)][i] & 0xFFFFFF);
            if (differ) {
                char text[96];
                std::snprintf(text, sizeof text, "frame %d: %ld pixels differ from the anchor's", f, differ);
                return *why = text, false;
            }
        }
        return true;
    }

    double RunOurs() {
        const auto t0 = Clock::now();
        for (int f = 0; f < kFrames; ++f) Ours(f, 0);
        return Seconds(t0);
    }
    double RunAnchor() {
        std::vector<uint32_t> picture(size_t(kW) * kH);
        const auto t0 = Clock::now();
        anchor_.Run(picture, [&](int) {
            // The anchor's present: the picture into the same canvas.
            std::memcpy(canvas_.bits, picture.data(), picture.size() * 4);
        });
        return Seconds(t0);
    }

private:
    std::string dir_, film_;
    IKwFileIOManager* manager_ = nullptr;
    tKWPROJECT* p_ = nullptr;
    Canvas canvas_;
    Anchor anchor_;
};

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"b10-shift", "the present draws the frame one pixel to the right"}})) return 2;
    std::printf("b10_videopipeline_bench: %dx%d film (ffv1, 4:2:0), %d frames, %d repetitions interleaved, medians; "
                "flags: %s; load %.2f\n",
                kW, kH, kFrames, kReps, KW_BENCH_FLAGS, kwbench::LoadAverage());
    Bench b;
    std::string why;
    if (!b.SetUp(&why)) {
        kwbench::Gate("b10 set-up", false, why);
        b.TearDown();
        return kwbench::Finish();
    }
    const bool equal = b.Gate(&why);
    kwbench::Gate("b10 reader+render+present", equal, why);
    if (equal && !kwbench::GatesOnly()) {
        const auto runs = kwbench::Interleave(kReps, {[&] { return b.RunOurs(); }, [&] { return b.RunAnchor(); }});
        const double ours = kwbench::Median(runs[0]) * 1e3 / kFrames, anchor = kwbench::Median(runs[1]) * 1e3 / kFrames;
        std::printf("B10, ms per frame (medians):\n");
        std::printf("  reader + render + present      %8.3f\n", ours);
        std::printf("  libavcodec + sws_scale (anchor) %8.3f   anchor / ours %.2f\n", anchor, ours > 0 ? anchor / ours : 0.0);
    } else if (!equal) {
        std::printf("B10 ERROR: gate failed, no figures (%s)\n", why.c_str());
    }
    b.TearDown();
    return kwbench::Finish();
}
