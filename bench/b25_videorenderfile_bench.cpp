// B25, a render of the project video to a file: the render video stream (the render pipeline
// over a 720 x 480 film) read by the video plug-in's writer into FFV1 in Matroska, 10 s at
// 30 frames a second, beside the ffmpeg program encoding the same frames, dumped raw, to FFV1 in
// Matroska. ms per frame, medians of interleaved repetitions, and the ratio anchor / ours.
// Gate: the written file decodes to the same 300 frames as the anchor's (frame checksums).
extern "C" {
#include <libavformat/avformat.h>
}
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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
#include "app/project/model/shell_services.h"
#include "app/project/undo/undostore.h"
#include "app/video/renderstream.h"
#include "app/video/videorender.h"
#include "bench/harness.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/imaging/kwimaging.h"
#include "kernel/media/fileio/fiomanager.h"

namespace {

namespace fs = std::filesystem;

// The width and height also stand as literal text, 720x480, in the ffmpeg commands of SetUp and
// Anchor, as does the rate of 30. A change here has to be made there too, or the raw frames would
// be cut at the wrong places.
constexpr int kW = 720;
constexpr int kH = 480;
constexpr int kFrames = 300;  // ten seconds at 30 frames a second
constexpr int kReps = 7;

using Clock = std::chrono::steady_clock;

// Elapsed wall time on the steady clock, so a change of the system time during a run cannot
// distort it.
double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Returns what the command writes to its standard output. The exit status is dropped and a failed
// start gives an empty string, so callers have to judge success by the text.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The decoded frames' checksums of a file.
std::string FrameSums(const std::string& file) {
    std::string sums;
    for (const std::string& line : {Output("ffmpeg -v error -i '" + file + "' -map 0:v -pix_fmt bgr0 -f framemd5 - 2>/dev/null")})
        sums = line;
    // Only the checksum columns: the time bases of the two files' streams may differ.
    std::string kept;
    size_t at = 0;
    while (at < sums.size()) {
        const size_t end = sums.find('\n', at);
        const std::string row = sums.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Header rows start with '#'. In a data row the checksum is the last column: "0, 3, 3, 1,
        // 1382400, ab12" keeps " ab12". Each kept row ends in a newline, which Gate counts as one
        // frame.
        if (!row.empty() && row[0] != '#') kept += row.substr(row.rfind(',') + 1) + "\n";
        // A last row without a newline has been taken above, so the loop can end here.
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return kept;
}

// Holds the project, the FileIO manager and the temporary folder that both contenders work in.
// SetUp comes first, then Gate and the timed runs, and TearDown last. There is no destructor, so
// TearDown has to be called explicitly, also after a SetUp that failed halfway.
class Bench {
public:
    // Builds everything up to the raw frames. Each failure uses the comma operator to store the
    // reason in why and return false; what was made by then stays for TearDown.
    bool SetUp(std::string* why) {
        // A writable array, because mkdtemp replaces the X's in place.
        char tmpl[] = "/tmp/kw_b25_XXXXXX";
        if (!mkdtemp(tmpl)) return *why = "no temporary folder", false;
        dir_ = tmpl;
        // Points the registry folder into the temporary folder, overriding a value already set,
        // before the preferences are touched.
        setenv("VANTOREL_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
        film_ = dir_ + "/film.mkv";
        const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=720x480:r=30 -frames:v " +
                                 std::to_string(kFrames) + " -c:v ffv1 -pix_fmt yuv420p '" + film_ + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) return *why = "ffmpeg could not make the film", false;
        fs::create_directories(dir_ + "/plugins/videofile");
        std::error_code ec;
        fs::copy_file(VIDEOFILE_PLUGIN, dir_ + "/plugins/videofile/videofile.so", ec);
        if (ec) return *why = "cannot copy the video plug-in", false;
        // Set before the manager is created, and reset to null in TearDown.
        FileIOManager_SetPluginFolderForTests((dir_ + "/plugins").c_str());
        if (FAILED(KwFileIO_CreateFileIOManagerKeyedEx(&manager_, nullptr, 0, 0, 0, 0, 0, nullptr, "B25Bench")) ||
            !manager_)
            return *why = "no FileIO manager", false;
        Media_SetFileIOManager(manager_);
        Undo_InstallServices();
        MediaPool_InstallServices();
        Prefs_SetDefaults(Prefs_Get());
        KwMsgBoxSetAppData(nullptr, nullptr, nullptr);
        App_SetUiThreadId(0);
        // The first callback answers 1 whatever it is asked. The table is static so that its
        // address stays valid until TearDown installs null.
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
        VideoFormat_Init(&format_, 30.0, 0, 1.0);
        const SIZE size{kW, kH};
        Project_SetVideoFormat(p_, 0, KWPT_RGBA32, &format_, &size, 30.0);
        KwVideo_InitBitmapInfo(&header_, KWPT_RGBA32, kW, kH, nullptr, 0, nullptr);
        // Four bytes a pixel without row padding: 720 * 480 * 4 = 1,382,400 bytes, the same size
        // as the frame buffer below.
        header_.biSizeImage = DWORD(kW * kH * 4);
        // The anchor's input: the same rendered frames, raw.
        raw_ = dir_ + "/frames.bgra";
        IKwRenderVideoStream* stream = nullptr;
        if (FAILED(VideoStream_Create(p_, 0, &header_, &format_, 0, kFrames, 0, &stream)))
            return *why = "no render video stream", false;
        std::ofstream out(raw_, std::ios::binary);
        std::vector<BYTE> frame(size_t(kW) * kH * 4);
        for (int f = 0; f < kFrames; ++f) {
            // Only S_OK counts, so another success code also ends the set-up. The comma expression
            // releases the stream before the reason is stored.
            if (stream->ReadFrame(ULONGLONG(f), frame.data(), DWORD(frame.size())) != S_OK)
                return stream->Release(), *why = "no frame " + std::to_string(f), false;
            out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        }
        stream->Release();
        return true;
    }

    // Works after a partial SetUp, since the pointers start null and dir_ starts empty. The
    // project goes first, then pending background work is waited for, then the media pool goes,
    // and the manager that the media code was given is released after that.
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

    // The render of the whole range to FFV1 in Matroska.
    bool Ours(const std::string& file) {
        IKwRenderVideoStream* stream = nullptr;
        if (FAILED(VideoStream_Create(p_, 0, &header_, &format_, 0, kFrames, 0, &stream))) return false;
        IKwRenderFileClass* renderer = nullptr;
        // Each later step runs only while ok holds, so renderer and out may still be null at the
        // end and are released only if set.
        bool ok = SUCCEEDED(manager_->FindRendererByExtension(&renderer, u"mkv")) && renderer &&
                  SUCCEEDED(renderer->SelectBuiltinTemplate(0));
        IKwRenderFile* out = nullptr;
        // Widens byte by byte, which is right for ASCII only; the paths passed here are the ASCII
        // template plus fixed names.
        const std::u16string wide(file.begin(), file.end());
        ok = ok && SUCCEEDED(renderer->CreateRenderFile(reinterpret_cast<const WCHAR*>(wide.c_str()), &out));
        // Close has to return exactly S_OK for the render to count.
        ok = ok && SUCCEEDED(out->AddStream(0, stream)) && out->Close() == S_OK;
        if (out) out->Release();
        if (renderer) renderer->Release();
        stream->Release();
        return ok;
    }
    bool Anchor(const std::string& file) {
        // Raw video has no header, so pixel format, size and rate must stand before -i.
        const std::string command = "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 720x480 -r 30 -i '" + raw_ +
                                    "' -c:v ffv1 -pix_fmt bgr0 '" + file + "' >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    bool Gate(std::string* why) {
        const std::string ours = dir_ + "/ours.mkv", anchor = dir_ + "/anchor.mkv";
        if (!Ours(ours)) return *why = "our render failed", false;
        if (!Anchor(anchor)) return *why = "the anchor failed", false;
        const std::string a = FrameSums(ours), b = FrameSums(anchor);
        size_t rows = 0;
        for (char c : a) rows += c == '\n';
        // Counted before the comparison, because two failed decodes would both give empty text and
        // compare equal.
        if (rows != size_t(kFrames)) return *why = "our file decodes to " + std::to_string(rows) + " frames", false;
        if (a != b) return *why = "decoded frames differ from the anchor's", false;
        return true;
    }
    double RunOurs() {
        const auto t0 = Clock::now();
        Ours(dir_ + "/ours.mkv");
        return Seconds(t0);
    }
    // The time includes starting the shell and ffmpeg and reading the raw file, but not rendering
    // the project's frames, which SetUp did once.
    double RunAnchor() {
        const auto t0 = Clock::now();
        Anchor(dir_ + "/anchor.mkv");
        return Seconds(t0);
    }

private:
    std::string dir_, film_, raw_;
    IKwFileIOManager* manager_ = nullptr;
    tKWPROJECT* p_ = nullptr;
    VideoFormatInfo format_{};
    BITMAPINFOHEADER header_{};
};

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {})) return 2;
    std::printf("b25_videorenderfile_bench: %dx%d, %d frames to FFV1 in Matroska, %d repetitions interleaved, "
                "medians; flags: %s; load %.2f\n",
                kW, kH, kFrames, kReps, KW_BENCH_FLAGS, kwbench::LoadAverage());
    Bench b;
    std::string why;
    if (!b.SetUp(&why)) {
        kwbench::Gate("b25 set-up", false, why);
        b.TearDown();
        return kwbench::Finish();
    }
    const bool equal = b.Gate(&why);
    kwbench::Gate("b25 render to file", equal, why);
    if (equal && !kwbench::GatesOnly()) {
        const auto runs = kwbench::Interleave(kReps, {[&] { return b.RunOurs(); }, [&] { return b.RunAnchor(); }});
        // Seconds per run to milliseconds per frame: 3 s over 300 frames is 10 ms.
        const double ours = kwbench::Median(runs[0]) * 1e3 / kFrames, anchor = kwbench::Median(runs[1]) * 1e3 / kFrames;
        std::printf("B25, ms per frame (medians):\n");
        std::printf("  render stream + writer (FFV1)   %8.3f\n", ours);
        // A ratio above 1 means that our render took less time than ffmpeg.
        std::printf("  ffmpeg on the raw frames (anchor) %8.3f   anchor / ours %.2f\n", anchor,
                    ours > 0 ? anchor / ours : 0.0);
    } else if (!equal) {
        std::printf("B25 ERROR: gate failed, no figures (%s)\n", why.c_str());
    }
    b.TearDown();
    return kwbench::Finish();
}
