// The render video stream over the render pipeline: a lossless film made by ffmpeg (720 x 480,
// pixel aspect 0.9, 30 fps, 45 frames, frame n blue n) as the project video of a 640 x 480
// entry. Read frame by frame like a media stream (the letterboxed picture checked by ffmpeg's
// crop detection, every frame offered to the pane, the end), its duration, its IStream
// position and the refused seeks, and the frame header and format it hands out.
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/video/renderstream.h"
#include "app/video/videopreview.h"
#include "app/video/videorender.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/imaging/kwimaging.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace {

// Drives one render video stream at a time over a real project and compares what comes out with
// known colours, ffmpeg decodes and ffprobe counts. The fixture builds the project, its 45-frame
// film and a 640 x 480 header, and Make wraps a range of it in a stream. The tests then read that
// stream directly or hand it to a file renderer, which pulls the frames itself. A pane hook
// records the offered frames in one global list, which SetUp empties, so the counts belong to a
// single test. Checks on written files decode them again with ffmpeg and compare pixels.
constexpr int kStreamFrames = 45;
// 1,228,800 bytes, also the unit in which the stream's IStream measures a frame: seeks here are
// multiples or fractions of it.
constexpr DWORD kFrameBytes = 640 * 480 * 4;

struct Offer {
    LONGLONG frame;
    BOOL last;
};
// Global because the pane hook is a plain function pointer, so its lambda can capture nothing.
std::vector<Offer> g_offers;

// SetUp leaves the project, format and header ready but makes no stream, since the tests want
// different ranges and headers. A test calls Make first, and may call it again to replace the
// stream.
class RenderStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_GT(avformat_version(), 0u);
        Prefs_SetDefaults(Prefs_Get());
        KwMsgBoxSetAppData(nullptr, nullptr, nullptr);
        App_SetUiThreadId(0);
        // Static, like the pane hooks below, so the installed pointer stays good after SetUp
        // returns.
        static const VideoModelServices oneOutput{[](LONG) { return LONG(1); }, nullptr, nullptr};
        Video_InstallModelServices(&oneOutput);
        static const VideoPaneHooks pane{nullptr, nullptr, [](LONGLONG frame, BOOL last) -> LONG {
                                             g_offers.push_back({frame, last});
                                             return 0;
                                         }};
        VideoPreview_InstallPaneHooks(&pane);
        g_offers.clear();
        io.AddPlugin("videofile", VIDEOFILE_PLUGIN);
        ASSERT_NO_FATAL_FAILURE(io.Start());
        static std::string film;
        // The film is encoded once per process and reused by the later tests. Its path is stored
        // only after ffmpeg succeeds, so a failed attempt leaves it empty and the next test tries
        // again.
        if (film.empty()) {
            const std::string made = kwtest::MakeTempDir("renderstream") + "/film.mkv";
            // Frame N is one flat colour: red 128, green 255 - N, blue 4 N. The last, N = 44, has
            // blue 176, so nothing wraps past 255. The source would run for 60 frames and
            // -frames:v stops it at 45. FFV1 in gbrp stores RGB without loss, which allows the
            // tolerance of 1 in the pixel checks.
            const std::string command =
                "ffmpeg -v error -y -f lavfi -i \"nullsrc=s=720x480:r=30:d=2,geq=r=128:g='255-N':b='N*4',setsar=9/10\" "
                "-frames:v " +
                std::to_string(kStreamFrames) + " -c:v ffv1 -pix_fmt gbrp '" + made + "' >/dev/null 2>&1";
            ASSERT_EQ(std::system(command.c_str()), 0);
            film = made;
        }
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ProjectModel_SetCurrent(p);
        Project_SelectVideo(p, 0, 0);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, film.c_str(), &m, 0, nullptr), S_OK);
        ASSERT_EQ(
            Project_SetVideoFromMedia(p, m, 0, Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO), nullptr, nullptr, FALSE),
            0);
        // The same format object describes the project here and the stream in Make, so both run at
        // 30 frames per second.
        VideoFormat_Init(&format, 30.0, 0, 1.0);
        const SIZE size{640, 480};
        Project_SetVideoFormat(p, 0, KWPT_RGBA32, &format, &size, 30.0);
        header = Header(KWPT_RGBA32);
    }
    // Runs after a skipped or failed SetUp too, which is why stream and p are tested for null. The
    // stream goes before the project it reads from, and the background work must be idle before
    // the media pool is destroyed.
    void TearDown() override {
        if (stream) stream->Release();
        VideoPreview_InstallPaneHooks(nullptr);
        if (p) {
            // Cleared first, so that the current project never points at a destroyed one.
            ProjectModel_SetCurrent(nullptr);
            Project_Destroy(p, FALSE);
        }
        BgOps_WaitUntilIdle();
        MediaPool_DestroyGlobal();
        io.Stop();
        Video_InstallModelServices(nullptr);
    }
    static BITMAPINFOHEADER Header(KWPIXELTYPE type) {
        BITMAPINFOHEADER h{};
        KwVideo_InitBitmapInfo(&h, type, 640, 480, nullptr, 0, nullptr);
        // Seeking depends on this field: with 0 here the stream has no frame size and refuses to
        // seek.
        h.biSizeImage = kFrameBytes;
        return h;
    }
    // Replaces the stream. The pointer is nulled before the creation, so a failure leaves nothing
    // for TearDown to release twice. The stream keeps its own copies of header and format, so h
    // may be a temporary. The start time 1234 is just a recognisable value that GetStartTime must
    // hand back.
    void Make(const BITMAPINFOHEADER& h, LONGLONG start = 0, LONGLONG count = kStreamFrames) {
        if (stream) stream->Release();
        stream = nullptr;
        ASSERT_EQ(VideoStream_Create(p, 0, &h, &format, start, count, 1234, &stream), S_OK);
    }
    // Gives a borrowed pointer: the reference added by QueryInterface is dropped at once and the
    // fixture's own keeps the object alive. The pointer is therefore good only until the next Make
    // or TearDown.
    IStream* Bytes() {
        IStream* s = nullptr;
        EXPECT_EQ(stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(&s)), S_OK);
        if (s) s->Release();  // the object holds its own
        return s;
    }
    // A seek of zero bytes from the current position moves nothing and reports where the stream
    // stands, here turned from bytes into frames.
    LONGLONG Position() {
        ULARGE_INTEGER at{};
        LARGE_INTEGER none{};
        Bytes()->Seek(none, STREAM_SEEK_CUR, &at);
        return LONGLONG(at.QuadPart / kFrameBytes);
    }

    mediatest::MediaIO io{"renderstream"};
    tKWPROJECT* p = nullptr;
    VideoFormatInfo format{};
    BITMAPINFOHEADER header{};
    // Holds one reference, released by Make when it replaces the stream and by TearDown.
    IKwRenderVideoStream* stream = nullptr;
};

// The writer's road: 45 frames read as copies and dumped, every one offered to the pane (the
// last flagged), the 46th read the end; ffmpeg finds the film letterboxed into the frame.
TEST_F(RenderStreamTest, TheFramesAreReadOneByOneLikeAMediaStream) {
    Make(header);
    BITMAPINFOHEADER told{};
    ASSERT_EQ(stream->GetFormat(&told), S_OK);
    EXPECT_EQ(told.biWidth, 640);
    ULONGLONG length = 0;
    stream->GetLength(&length);
    // The length is counted in frames, not in bytes.
    EXPECT_EQ(length, ULONGLONG(kStreamFrames));
    double rate = 0, aspect = 0;
    ASSERT_EQ(stream->GetFrameRate(&rate, &aspect), S_OK);
    EXPECT_EQ(rate, 30.0);

    const std::string raw = kwtest::MakeTempDir("renderstream_dump") + "/frames.bgra";
    // All the frames go into one headerless file, which is why the ffmpeg command below has to
    // spell out pixel format, size and rate.
    std::ofstream out(raw, std::ios::binary);
    std::vector<BYTE> frame(kFrameBytes);
    for (int i = 0; i < kStreamFrames; ++i) {
        ASSERT_EQ(stream->ReadFrame(ULONGLONG(i), frame.data(), DWORD(frame.size())), S_OK) << i;
        out.write(reinterpret_cast<const char*>(frame.data()), std::streamsize(frame.size()));
        if (i == 10) {
            // Row 240 from the top, column 320: inside the film, blue 4 n.
            const BYTE* px = frame.data() + (240 * 640 + 320) * 4;
            // Bytes run blue, green, red, alpha. For frame 10 that is 4 * 10 = 40, 255 - 10 = 245
            // and the constant 128.
            EXPECT_NEAR(px[0], 40, 1);
            EXPECT_NEAR(px[1], 245, 1);
            EXPECT_NEAR(px[2], 128, 1);
            // The band above the film is black.
            EXPECT_EQ(frame[(1 * 640 + 320) * 4 + 1], 0);
        }
    }
    // Flushes the dump to disk before ffmpeg opens it.
    out.close();
    // This extra read must add no offer and move nothing: the checks below still find 45 offers
    // and position 45.
    EXPECT_EQ(stream->ReadFrame(kStreamFrames, frame.data(), DWORD(frame.size())), S_FALSE);
    ASSERT_EQ(g_offers.size(), size_t(kStreamFrames));
    for (int i = 0; i < kStreamFrames; ++i) {
        EXPECT_EQ(g_offers[size_t(i)].frame, i);
        EXPECT_EQ(g_offers[size_t(i)].last, i == kStreamFrames - 1) << i;
    }
    EXPECT_EQ(Position(), kStreamFrames);

    // The expected picture follows from the pixel aspect: 720 * 0.9 = 648 by 480 in square pixels,
    // scaled by 640 / 648 to 640 by about 474, leaving (480 - 474) / 2 = 3 black rows above. With
    // reset=0 cropdetect keeps widening one area over the whole film, so its last line speaks for
    // all the frames. It reports on stderr, hence the redirection.
    const std::string report = kwtest::ToolOutput(
        "ffmpeg -hide_banner -f rawvideo -pix_fmt bgra -s 640x480 -r 30 -i " + kwtest::Quote(raw) +
        " -vf cropdetect=limit=16:round=2:reset=0 -f null - 2>&1 | grep -o 'crop=[0-9:]*' | tail -1");
    const std::regex pattern("crop=(\\d+):(\\d+):(\\d+):(\\d+)");
    std::smatch crop;
    std::string last;
    // Leaves the last match in last, whose four groups are width, height, x and y.
    for (auto it = std::sregex_iterator(report.begin(), report.end(), pattern); it != std::sregex_iterator(); ++it)
        last = (*it)[0];
    ASSERT_TRUE(std::regex_search(last, crop, pattern)) << report;
    EXPECT_EQ(std::stoi(crop[1]), 640);
    EXPECT_NEAR(std::stoi(crop[2]), 474, 2);
    EXPECT_NEAR(std::stoi(crop[4]), 3, 1);
}

// The render form: the pipeline's own frame held until given back, a read past the end or of a
// negative frame that renders nothing and leaves the position.
TEST_F(RenderStreamTest, RenderedFramesAreThePipelinesAndTheEndRendersNothing) {
    // Ten frames starting at project frame 5, so a frame number given to the stream is 5 less than
    // the project's.
    Make(header, 5, 10);
    BYTE* bits = nullptr;
    LONG stride = 0;
    LONGLONG read = -1;
    // Frame 3 is read first, with the position still at 0: the argument picks the frame, not the
    // position.
    ASSERT_EQ(stream->ReadRenderedFrame(3, &bits, &stride, &read, 0, nullptr), S_OK);
    EXPECT_EQ(read, 3);
    ASSERT_NE(bits, nullptr);
    // Project frame 5 + 3 = 8: blue 32 at the centre (rows bottom-up).
    EXPECT_EQ(stride, 640 * 4);
    // The film's frames are flat, so counting rows from the bottom instead of the top gives the
    // same colour here: 4 * 8 = 32.
    EXPECT_NEAR(bits[240 * stride + 320 * 4], 32, 1);
    // The bits belong to the pipeline and must be given back; they are not to be touched after
    // this call.
    EXPECT_EQ(stream->ReleaseRenderedFrame(bits), S_OK);
    ASSERT_EQ(g_offers.size(), 1u);
    // The position moves by one for the frame delivered; it does not jump to the frame after the
    // one asked for, which would be 4.
    EXPECT_EQ(Position(), 1);
    const struct {
        LONGLONG frame;
        HRESULT expected;
    } ends[] = {{10, S_FALSE}, {11, S_FALSE}, {-1, STG_E_INVALIDFUNCTION}};
    for (const auto& e : ends) {
        // Set to -1 so that the 0 checked below proves the call wrote it, even when it rendered
        // nothing.
        read = -1;
        EXPECT_EQ(stream->ReadRenderedFrame(e.frame, &bits, &stride, &read, 0, nullptr), e.expected) << e.frame;
        EXPECT_EQ(read, 0);
    }
    // Still the single offer from frame 3: the refused reads showed nothing in the pane.
    EXPECT_EQ(g_offers.size(), 1u);
    EXPECT_EQ(Position(), 1);
    LONGLONG start = 0;
    stream->GetStartTime(&start);
    EXPECT_EQ(start, 1234);
}

TEST_F(RenderStreamTest, ThePositionMovesByWholeFramesAndBadSeeksAreRefused) {
    Make(header);
    LONGLONG duration = 0;
    ASSERT_EQ(stream->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 15000000);  // 45 frames at 30 fps: one and a half seconds, rounded
    // Without a place for the answer the call fails instead of writing through null.
    EXPECT_EQ(stream->GetDuration(nullptr), E_FAIL);

    IStream* bytes = Bytes();
    ULARGE_INTEGER at{};
    LARGE_INTEGER move{};
    // Two and a half frames, 3,072,000 bytes. The seek drops the half and lands on frame 2, at 2 *
    // 1,228,800 = 2,457,600.
    move.QuadPart = LONGLONG(kFrameBytes) * 5 / 2;
    ASSERT_EQ(bytes->Seek(move, STREAM_SEEK_SET, &at), S_OK);
    EXPECT_EQ(at.QuadPart, 2457600u);
    // A value other than 0, so the check below shows that Read clears the count even when it
    // refuses.
    ULONG got = 7;
    BYTE sink[4];
    EXPECT_EQ(bytes->Read(sink, sizeof sink, &got), E_NOTIMPL);
    EXPECT_EQ(got, 0u);
    // One frame back from the end: 45 - 1 = 44.
    move.QuadPart = -LONGLONG(kFrameBytes);
    ASSERT_EQ(bytes->Seek(move, STREAM_SEEK_END, &at), S_OK);
    EXPECT_EQ(at.QuadPart, ULONGLONG(kFrameBytes) * 44);
    move.QuadPart = kFrameBytes;
    // From 44 one frame on to 45, the end. The new position may be left out by passing null.
    ASSERT_EQ(bytes->Seek(move, STREAM_SEEK_CUR, nullptr), S_OK);
    // At the end Read succeeds, while before the end it answers E_NOTIMPL: this IStream never
    // delivers picture bytes.
    EXPECT_EQ(bytes->Read(sink, sizeof sink, &got), S_OK);  // at the end

    // Refused, the position staying at the end: an unknown origin, a position before the start.
    const struct {
        LONGLONG frames;
        // Origin 3 lies just past STREAM_SEEK_END, which is 2. The other three all come to frame
        // -1: 0 - 1 from the start, and 45 - 46 from both the end and the current position, since
        // the stream stands at its end.
        DWORD origin;
    } refused[] = {{0, 3}, {-1, STREAM_SEEK_SET}, {-46, STREAM_SEEK_END}, {-46, STREAM_SEEK_CUR}};
    for (const auto& r : refused) {
        move.QuadPart = r.frames * LONGLONG(kFrameBytes);
        // A refused seek must leave the caller's value alone, so 99 has to survive it.
        at.QuadPart = 99;
        EXPECT_EQ(bytes->Seek(move, r.origin, &at), STG_E_INVALIDFUNCTION) << r.frames << " " << r.origin;
        EXPECT_EQ(at.QuadPart, 99u);
        EXPECT_EQ(Position(), kStreamFrames);
    }
    // A header without an image size gives no frame size.
    BITMAPINFOHEADER sizeless = header;
    sizeless.biSizeImage = 0;
    // Replaces the stream, so the pointer in bytes is no longer good and Bytes is asked again
    // below.
    Make(sizeless);
    move.QuadPart = kFrameBytes;
    EXPECT_EQ(Bytes()->Seek(move, STREAM_SEEK_SET, &at), STG_E_INVALIDFUNCTION);
}

// Each case builds a header with a different tail, reads it back into a roomy buffer and then into
// one a byte too short. The last part checks which interfaces the object answers to.
TEST_F(RenderStreamTest, TheFrameHeaderCarriesItsMasksOrColoursAndTheFormatNeedsItsWholeBuffer) {
    struct Case {
        DWORD compression, colours;
        // Sizes worked out: a plain header is 40 bytes, compression 3 (BI_BITFIELDS) adds three
        // 4-byte masks for 52, and 256 colours add 256 * 4 = 1024.
        LONG size;
    } cases[] = {{0, 0, 40}, {3, 0, 52}, {0, 256, 40 + 1024}};
    for (const Case& c : cases) {
        // The 0xA5 filling stands in for masks and colours, so a copy that stopped after the
        // 40-byte header would fail the comparison. The extra 1024 bytes hold the largest tail.
        std::vector<BYTE> source(sizeof(BITMAPINFOHEADER) + 1024, 0xA5);
        BITMAPINFOHEADER h = header;
        h.biCompression = c.compression;
        h.biClrUsed = c.colours;
        std::memcpy(source.data(), &h, sizeof h);
        // The header is passed from inside the block, not from h, because the stream reads the
        // masks or colours from the memory right behind it.
        Make(*reinterpret_cast<BITMAPINFOHEADER*>(source.data()));
        LONG needed = 0, formatNeeded = 0;
        // Zeroed, so the byte just after the copied part shows whether too much was written.
        std::vector<BYTE> copy(2048, 0);
        BYTE block[64] = {};
        ASSERT_EQ(stream->GetFrameFormat(copy.data(), LONG(copy.size()), &needed, block, 64, &formatNeeded), S_OK);
        EXPECT_EQ(needed, c.size);
        EXPECT_EQ(formatNeeded, 64);
        EXPECT_EQ(std::memcmp(copy.data(), source.data(), size_t(c.size)), 0);
        EXPECT_EQ(copy[size_t(c.size)], 0);
        EXPECT_EQ(std::memcmp(block, &format, 64), 0);
        // One byte short: nothing copied.
        std::vector<BYTE> small(size_t(c.size - 1), 0);
        // The header's first byte is the low byte of biSize, 40, so a 0 in small[0] shows that not
        // even the start was copied. The nulls leave out the format and both sizes.
        EXPECT_EQ(stream->GetFrameFormat(small.data(), c.size - 1, nullptr, nullptr, 0, nullptr), E_OUTOFMEMORY);
        EXPECT_EQ(small[0], 0);
    }
    // A format buffer of 63 bytes fails even when the header fits.
    std::vector<BYTE> copy(2048);
    BYTE block[64] = {};
    // The header buffer is large enough here, so only the missing 64th format byte can cause the
    // failure.
    EXPECT_EQ(stream->GetFrameFormat(copy.data(), 2048, nullptr, block, 63, nullptr), E_OUTOFMEMORY);
    // Both interface ids of the video stream, the stream and nothing else.
    void* out = nullptr;
    EXPECT_EQ(stream->QueryInterface(IID_IKwReadVideoStream, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(static_cast<IKwReadVideoStream*>(stream)));
    // Gives back the reference that QueryInterface added; the fixture's own stays.
    stream->Release();
    EXPECT_EQ(stream->QueryInterface(IID_IUnknown, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    EXPECT_EQ(stream->QueryInterface(IID_IKwRenderFile, &out), E_NOINTERFACE);
    // A refused interface also clears the pointer, which still held the IUnknown from the query
    // before.
    EXPECT_EQ(out, nullptr);
}

// The file writer's road: the video plug-in's renderer takes the stream and the pushed sound
// and writes FFV1 in Matroska; ffprobe counts the frames and frame 10 decodes to the pipeline's
// frame 10 exactly.
TEST_F(RenderStreamTest, TheVideoPluginWritesTheStreamAndTheSoundToLosslessMatroska) {
    if (!kwtest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    Make(header);
    IKwRenderFileClass* renderer = nullptr;
    ASSERT_EQ(Media_GetFileIOManager()->FindRendererByExtension(&renderer, u"mkv"), S_OK);
    DWORD caps = 0;
    renderer->GetCapabilities(&caps);
    EXPECT_EQ(caps & 2u, 2u);
    // Template 0 writes FFV1 pictures and 16-bit PCM sound, as the probes below confirm.
    ASSERT_EQ(renderer->SelectBuiltinTemplate(0), S_OK);
    const std::string folder = kwtest::MakeTempDir("renderstream_write");
    const std::u16string path = u"" + std::u16string(folder.begin(), folder.end()) + u"/render.mkv";
    IKwRenderFile* file = nullptr;
    ASSERT_EQ(renderer->CreateRenderFile(reinterpret_cast<const WCHAR*>(path.c_str()), &file), S_OK);
    // The file no longer needs the renderer once it has been created.
    renderer->Release();
    ASSERT_EQ(file->AddStream(0, stream), S_OK);
    WAVEFORMATEX wfx{};
    // The file names the sound format it wants, and the blocks below are sized by its channel
    // count.
    ASSERT_EQ(file->GetFormat(&wfx), S_OK);
    // One and a half seconds of a quiet tone, in blocks.
    std::vector<short> block(4800 * wfx.nChannels);
    // At 48000 samples a second this makes 72000 samples per channel in 15 blocks of 4800, as long
    // as the 45 pictures at 30 fps.
    for (int at = 0; at < int(wfx.nSamplesPerSec * 3 / 2); at += 4800) {
        // i / nChannels gives the same sample to every channel, and adding at carries the wave on
        // from one block to the next without a jump.
        for (size_t i = 0; i < block.size(); ++i) block[i] = short(1000 * std::sin((at + int(i / wfx.nChannels)) * 0.05));
        ASSERT_EQ(file->WriteFrames(block.data(), 4800), S_OK);
    }
    ASSERT_EQ(file->Close(), S_OK);
    file->Release();
    // Counted after Close: the writer has read each picture just once, with no repeated rendering.
    EXPECT_EQ(g_offers.size(), size_t(kStreamFrames));

    const std::string written = folder + "/render.mkv";
    const std::string probe = kwtest::ToolOutput(
        "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,width,height,r_frame_rate,"
        "nb_read_frames -of csv=p=0 " + kwtest::Quote(written));
    EXPECT_EQ(probe, "ffv1,640,480,30/1,45");
    EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate "
                                 "-of csv=p=0 " + kwtest::Quote(written)),
              "pcm_s16le,48000");
    // Frame 10 decoded beside the pipeline's own.
    const std::string raw = folder + "/frame10.bgra";
    // The backslash keeps the comma inside eq() from being taken as the end of the filter.
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y -i " + kwtest::Quote(written) +
                                " -vf 'select=eq(n\\,10)' -frames:v 1 -f rawvideo -pix_fmt bgra " + kwtest::Quote(raw)));
    std::ifstream in(raw, std::ios::binary);
    std::vector<BYTE> decoded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(decoded.size(), size_t(kFrameBytes));
    // A fresh stream can render frame 10 directly, without reading the ten before it.
    Make(header);
    std::vector<BYTE> rendered(kFrameBytes);
    ASSERT_EQ(stream->ReadFrame(10, rendered.data(), kFrameBytes), S_OK);
    size_t differing = 0;
    // Steps pixel by pixel and counts a pixel once, however many of its three colour bytes differ.
    for (size_t i = 0; i < rendered.size(); i += 4)
        differing += std::memcmp(&rendered[i], &decoded[i], 3) != 0;  // alpha is not kept
    EXPECT_EQ(differing, 0u);
}

// The second template: MPEG-4 Part 2 pictures and AAC sound in MP4, the film's colours kept
// within the compression's error.
TEST_F(RenderStreamTest, TheVideoPluginWritesMpeg4AndAacToMp4) {
    if (!kwtest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    Make(header);
    IKwRenderFileClass* renderer = nullptr;
    ASSERT_EQ(Media_GetFileIOManager()->FindRendererByExtension(&renderer, u"mp4"), S_OK);
    // Template 1 is the lossy pair, so the pixel check at the end allows 8 levels instead of 1.
    ASSERT_EQ(renderer->SelectBuiltinTemplate(1), S_OK);
    const std::string folder = kwtest::MakeTempDir("renderstream_mp4");
    const std::u16string path = std::u16string(folder.begin(), folder.end()) + u"/render.mp4";
    IKwRenderFile* file = nullptr;
    ASSERT_EQ(renderer->CreateRenderFile(reinterpret_cast<const WCHAR*>(path.c_str()), &file), S_OK);
    renderer->Release();
    ASSERT_EQ(file->AddStream(0, stream), S_OK);
    EXPECT_EQ(file->AddStream(1, stream), E_INVALIDARG);  // one picture per file
    // Two channels of silence, 4800 samples each.
    std::vector<short> block(4800 * 2, 0);
    for (int at = 0; at < 72000; at += 4800) ASSERT_EQ(file->WriteFrames(block.data(), 4800), S_OK);
    ASSERT_EQ(file->Close(), S_OK);
    // A closed file stays a valid object until Release: closing again reports S_FALSE and more
    // sound is refused.
    EXPECT_EQ(file->Close(), S_FALSE);
    EXPECT_EQ(file->WriteFrames(block.data(), 1), E_UNEXPECTED);
    file->Release();
    const std::string written = folder + "/render.mp4";
    EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                 "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " + kwtest::Quote(written)),
              "mpeg4,640,480,45");
    EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of csv=p=0 " +
                                 kwtest::Quote(written)),
              "aac");
    const std::string raw = folder + "/frame10.bgra";
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y -i " + kwtest::Quote(written) +
                                " -vf 'select=eq(n\\,10)' -frames:v 1 -f rawvideo -pix_fmt bgra " + kwtest::Quote(raw)));
    std::ifstream in(raw, std::ios::binary);
    std::vector<BYTE> decoded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(decoded.size(), size_t(kFrameBytes));
    const BYTE* px = decoded.data() + (240 * 640 + 320) * 4;
    EXPECT_NEAR(px[0], 40, 8);
    EXPECT_NEAR(px[1], 245, 8);
    EXPECT_NEAR(px[2], 128, 8);
}

}  // namespace

namespace {

// ffmpeg's own decode of a film's video, every picture as 32-bit BGRA rows from the top.
std::vector<std::vector<BYTE>> RsDecoded(const std::string& film, const std::string& raw, size_t pictureBytes) {
    std::vector<std::vector<BYTE>> pictures;
    if (!kwtest::RunTool("ffmpeg -v error -y -i " + kwtest::Quote(film) +
                         " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt bgra " + kwtest::Quote(raw)))
        return pictures;
    std::ifstream in(raw, std::ios::binary);
    std::vector<BYTE> picture(pictureBytes);
    while (in.read(reinterpret_cast<char*>(picture.data()), std::streamsize(picture.size()))) pictures.push_back(picture);
    return pictures;
}

// Peak signal to noise of two pictures' colours, in dB (every third pixel).
double RsPsnr(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i + 3 < a.size() && i + 3 < b.size(); i += 12, n += 3)
        for (size_t c = i; c < i + 3; ++c) sum += (double(a[c]) - b[c]) * (double(a[c]) - b[c]);
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * double(n) / sum);
}

// A render to lossless Matroska of films whose readers once went wrong (an MPEG-2 program
// stream whose demuxer lands a key frame late, an MP4 cut with an edit list): ffprobe counts
// the frames that play, and every rendered frame is ffmpeg's decode of the same frame of the
// film, up to the colour conversion.
TEST_F(RenderStreamTest, FilmsRenderToFileWithEveryFrameInPlace) {
    if (!kwtest::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    const std::string folder = kwtest::MakeTempDir("renderstream_films");
    // Six seconds at 25 fps make 150 frames. The hue turns by 5 / 25 = 0.2 radians a frame, so
    // neighbouring frames differ in colour and a shift by one can be seen.
    const std::string source = "-f lavfi -i \"testsrc2=s=160x120:r=25:d=6,hue=H=t*5\" ";
    const std::string full = folder + "/full.mp4";
    ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y " + source + "-c:v libx264 -g 250 -pix_fmt yuv420p " +
                                kwtest::Quote(full)));
    struct Film {
        const char* name;
        std::string make;
        LONGLONG frames;
    };
    const Film films[] = {
        {"ps.mpg", source + "-c:v mpeg2video -g 12 -bf 2 -q:v 3 -f vob", 150},
        {"cut.mp4", "-ss 1.3 -i " + kwtest::Quote(full) + " -c copy", 117},
    };
    constexpr LONG kW = 160, kH = 120;
    constexpr size_t kBytes = size_t(kW) * kH * 4;
    for (const Film& f : films) {
        SCOPED_TRACE(f.name);
        const std::string film = folder + "/" + f.name;
        ASSERT_TRUE(kwtest::RunTool("ffmpeg -v error -y " + f.make + " " + kwtest::Quote(film)));
        // The reference is taken from the film itself, so errors of its own encoding do not count
        // against the render.
        const std::vector<std::vector<BYTE>> want = RsDecoded(film, folder + "/source.raw", kBytes);
        ASSERT_EQ(LONGLONG(want.size()), f.frames);

        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(&p->mediaPool, film.c_str(), &m, 0, nullptr), S_OK);
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_VIDEO);
        ASSERT_NE(s, nullptr);
        // The reader's count sets the length of the render below, so it must agree with ffmpeg's.
        EXPECT_EQ(s->lengthFrames, f.frames);
        ASSERT_EQ(Project_SetVideoFromMedia(p, m, 0, s, nullptr, nullptr, FALSE), 0);
        VideoFormatInfo rate{};
        VideoFormat_Init(&rate, 25.0, 0, 1.0);
        const SIZE size{kW, kH};
        Project_SetVideoFormat(p, 0, KWPT_RGBA32, &rate, &size, 25.0);
        BITMAPINFOHEADER h{};
        KwVideo_InitBitmapInfo(&h, KWPT_RGBA32, kW, kH, nullptr, 0, nullptr);
        h.biSizeImage = DWORD(kBytes);
        // Make cannot be used here, since it passes the fixture's 30 fps format; the release and
        // nulling are the same.
        if (stream) stream->Release();
        stream = nullptr;
        ASSERT_EQ(VideoStream_Create(p, 0, &h, &rate, 0, s->lengthFrames, 1234, &stream), S_OK);

        IKwRenderFileClass* renderer = nullptr;
        ASSERT_EQ(Media_GetFileIOManager()->FindRendererByExtension(&renderer, u"mkv"), S_OK);
        ASSERT_EQ(renderer->SelectBuiltinTemplate(0), S_OK);
        const std::string written = folder + "/render_" + f.name + ".mkv";
        const std::u16string path(written.begin(), written.end());
        IKwRenderFile* file = nullptr;
        ASSERT_EQ(renderer->CreateRenderFile(reinterpret_cast<const WCHAR*>(path.c_str()), &file), S_OK);
        renderer->Release();
        ASSERT_EQ(file->AddStream(0, stream), S_OK);
        // No sound is written in this test, so Close alone has to bring out all the pictures.
        ASSERT_EQ(file->Close(), S_OK);
        file->Release();

        EXPECT_EQ(kwtest::ToolOutput("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                     "stream=width,height,nb_read_frames -of csv=p=0 " + kwtest::Quote(written)),
                  "160,120," + std::to_string(f.frames));
        const std::vector<std::vector<BYTE>> got = RsDecoded(written, folder + "/render.raw", kBytes);
        ASSERT_EQ(LONGLONG(got.size()), f.frames);
        size_t misplaced = 0;
        for (size_t n = 0; n < got.size(); ++n) {
            // Looks for the film's frame most like the rendered one, up to 13 frames to either
            // side: for n = 20 that is 7 to 33, for n = 5 it is 0 to 18. The test on n keeps the
            // unsigned subtraction from wrapping. Only a strictly better match replaces n, so a
            // tie counts as in place.
            size_t best = n;
            double bestPsnr = RsPsnr(got[n], want[n]);
            for (size_t j = n > 13 ? n - 13 : 0; j < want.size() && j <= n + 13; ++j)
                if (const double q = RsPsnr(got[n], want[j]); q > bestPsnr) bestPsnr = q, best = j;
            // Two ways to fail: a neighbour fits better, so the frame is out of place, or the
            // right one fits worse than 30 dB, so the picture is damaged.
            if (best != n || RsPsnr(got[n], want[n]) < 30.0) {
                ++misplaced;
                ADD_FAILURE() << "rendered frame " << n << " is the film's frame " << best;
                // Gives up on this film after the sixth failure, since one shift would otherwise
                // report nearly every frame.
                if (misplaced > 5) break;
            }
        }
        EXPECT_EQ(misplaced, 0u);
    }
}

}  // namespace
