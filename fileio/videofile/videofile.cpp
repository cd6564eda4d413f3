// The video file-format plug-in: one reader class that takes the files FFmpeg's libraries read
// when they hold a video stream (not a lone picture), and opens them as media files of that
// video stream and, when the file has sound, its first audio stream. The video stream decodes
// its frames in order and seeks for a frame out of order, handing each out as 32-bit pixels
// rows from the top; the frame of a decoded picture is the one its time stamp falls on at the
// stream's frame rate. The audio stream hands out 16-bit samples (mono, or stereo for two
// channels and more) at the film's own rate, exact to the sample in any order. DllGetClassObject
// hands out the class factories of the probe and of the plug-in class; nothing else is exported.
// The same class renders: FFV1 in Matroska (lossless, PCM sound) or MPEG-4 Part 2 in MP4 (AAC
// sound), the pictures read from the video stream a render target is given, the sound pushed.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kernel/foundation/comobject.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/memory.h"

namespace videofile {
namespace {

std::atomic<long> g_locks{0};
void LockModule() { ++g_locks; }
void UnlockModule() { --g_locks; }

const GUID kPluginClsid = {0x3B7C5D61, 0x90A2, 0x4E37, {0x8F, 0x14, 0x2D, 0x6B, 0x51, 0xC0, 0x7A, 0x01}};
const GUID kReaderClsid = {0x3B7C5D62, 0x90A2, 0x4E37, {0x8F, 0x14, 0x2D, 0x6B, 0x51, 0xC0, 0x7A, 0x01}};
const char kName[] = "Video";
const char kExtensions[] = "*.avi;*.mov;*.mp4;*.m4v;*.mkv;*.webm;*.mpg;*.mpeg;*.wmv;*.dv;*.flv;*.ogv";
const char kDialogName[] = "Video Files (*.avi;*.mov;*.mp4;*.mkv;*.mpg;*.wmv)";
// The largest picture taken: beyond it a frame's bytes no longer fit the 32-bit sizes of the
// reader contract.
constexpr int kMaxSide = 16384;

void CopyToWide(WCHAR* out, DWORD length, const char* text) {
    if (!out || length == 0) return;
    DWORD i = 0;
    for (; i + 1 < length && text[i]; ++i) out[i] = WCHAR(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

void QuietLibraries() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

// Reads of an open file handle, for probing a file the manager already opened.
int ReadHandle(void* opaque, uint8_t* buffer, int size) {
    DWORD got = 0;
    if (!ReadFile(static_cast<HANDLE>(opaque), buffer, DWORD(size), &got, nullptr)) return AVERROR(EIO);
    return got == 0 ? AVERROR_EOF : int(got);
}
int64_t SeekHandle(void* opaque, int64_t offset, int whence) {
    auto* file = static_cast<HANDLE>(opaque);
    LARGE_INTEGER move{}, at{};
    if (whence & AVSEEK_SIZE) {
        return GetFileSizeEx(file, &at) ? at.QuadPart : -1;
    }
    move.QuadPart = offset;
    const DWORD origin = (whence & 3) == SEEK_CUR ? FILE_CURRENT : (whence & 3) == SEEK_END ? FILE_END : FILE_BEGIN;
    return SetFilePointerEx(file, move, &at, origin) ? at.QuadPart : -1;
}

// Demuxers of bare elementary streams: they take almost any bytes for pictures, so their
// guess alone does not make a file a video.
bool RawStreamDemuxer(const char* name) {
    static const char* const kRaw[] = {"h261", "h263",  "h264",       "hevc",      "vvc",      "m4v",
                                       "mpegvideo", "cavsvideo", "dirac", "vc1", "avs2", "avs3", "mjpeg",
                                       "mjpeg_2000", "rawvideo", "ingenient", "obu", "evc", "dnxhd", "data"};
    for (const char* raw : kRaw)
        if (std::strcmp(name, raw) == 0) return true;
    return false;
}

// Whether the file's first bytes name a container of audio or of chunks (a WAV or AIFF file
// whose header is damaged further on still starts so).
bool NamesAnotherContainer(AVIOContext* pb) {
    if (!pb) return false;
    unsigned char head[4] = {};
    const int64_t at = avio_tell(pb);
    if (avio_seek(pb, 0, SEEK_SET) < 0) return false;
    const int got = avio_read(pb, head, 4);
    avio_seek(pb, at, SEEK_SET);
    if (got != 4) return false;
    static const char* const kMagic[] = {"RIFF", "RIFX", "RF64", "FORM", "fLaC", "OggS", "MThd", "caff", "wvpk"};
    for (const char* magic : kMagic)
        if (std::memcmp(head, magic, 4) == 0) return true;
    return false;
}

// To the stream's start. The demuxers of program and transport streams find a time by reading
// time stamps and may land after it; for them a seek to the file's first byte is exact.
void SeekStart(AVFormatContext* fmt, int index, int64_t start) {
    const int flags = fmt->iformat ? fmt->iformat->flags : 0;
    if ((flags & AVFMT_TS_DISCONT) && !(flags & AVFMT_NO_BYTE_SEEK) && av_seek_frame(fmt, -1, 0, AVSEEK_FLAG_BYTE) >= 0)
        return;
    av_seek_frame(fmt, index, start, AVSEEK_FLAG_BACKWARD);
}

// One open file with its video stream's decoder. Not thread-safe: its owner serialises.
class Decoder {
public:
    ~Decoder() { Close(); }

    // Opens the file by path, or through the handle when one is given (probing); finds the
    // video stream. With `decode` the decoder is made ready too.
    bool Open(const char* path, HANDLE handle, bool decode) {
        QuietLibraries();
        fmt_ = avformat_alloc_context();
        if (!fmt_) return false;
        if (handle != INVALID_HANDLE_VALUE && handle) {
            constexpr int kBuffer = 64 * 1024;
            auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
            if (!buffer) return false;
            SetFilePointer(handle, 0, nullptr, FILE_BEGIN);
            io_ = avio_alloc_context(buffer, kBuffer, 0, handle, ReadHandle, nullptr, SeekHandle);
            if (!io_) {
                av_free(buffer);
                return false;
            }
            fmt_->pb = io_;
            fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
        }
        if (avformat_open_input(&fmt_, path ? path : "", nullptr, nullptr) < 0) return false;  // frees fmt_
        // A lone picture is a still, not a video.
        const char* demuxer = fmt_->iformat ? fmt_->iformat->name : "";
        if (std::strstr(demuxer, "image2") || std::strstr(demuxer, "_pipe")) return false;
        // A bare stream guessed at a score that only says "maybe", or found in a file that names
        // another container (a damaged WAV or AIFF), is not a film.
        if (RawStreamDemuxer(demuxer) &&
            (fmt_->probe_score <= AVPROBE_SCORE_EXTENSION || NamesAnotherContainer(fmt_->pb)))
            return false;
        if (avformat_find_stream_info(fmt_, nullptr) < 0) return false;
        const AVCodec* codec = nullptr;
        index_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (index_ < 0 || !codec) return false;
        stream_ = fmt_->streams[index_];
        if (stream_->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
        const AVCodecParameters* par = stream_->codecpar;
        if (par->width <= 0 || par->height <= 0 || par->width > kMaxSide || par->height > kMaxSide) return false;
        width_ = par->width;
        height_ = par->height;
        AVRational rate = stream_->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = stream_->r_frame_rate;
        rate_ = rate.num > 0 && rate.den > 0 ? rate : AVRational{0, 1};
        const AVRational sar = par->sample_aspect_ratio.num > 0 ? par->sample_aspect_ratio : stream_->sample_aspect_ratio;
        aspect_ = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
        start_ = stream_->start_time != AV_NOPTS_VALUE ? stream_->start_time : 0;
        if (!decode) return true;
        // The length is what the file holds: a frame count the header declares may count what an
        // edit list hides, or be damaged (0xFFFFFFFF).
        packet_ = av_packet_alloc();
        if (!packet_ || !Measure()) return false;
        if (!decode) return true;
        ctx_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        pending_ = av_frame_alloc();
        if (!ctx_ || !frame_ || !pending_) return false;
        if (avcodec_parameters_to_context(ctx_, par) < 0 || avcodec_open2(ctx_, codec, nullptr) < 0) return false;
        const AVCodecDescriptor* described = avcodec_descriptor_get(par->codec_id);
        intraOnly_ = described && (described->props & AV_CODEC_PROP_INTRA_ONLY);
        return true;
    }

    void Close() {
        if (sws_) sws_freeContext(sws_);
        sws_ = nullptr;
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        av_frame_free(&pending_);
        avcodec_free_context(&ctx_);
        avformat_close_input(&fmt_);
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    int Width() const { return width_; }
    int Height() const { return height_; }
    double Rate() const { return rate_.num > 0 ? av_q2d(rate_) : 0.0; }
    double Aspect() const { return aspect_; }
    ULONGLONG Frames() const { return frames_; }

    // Frame `index` converted into the buffer: S_OK, S_FALSE past the end, or a failure.
    HRESULT Read(ULONGLONG index, void* buffer, DWORD size) {
        if (!buffer) return E_POINTER;
        if (size < DWORD(width_) * 4u * DWORD(height_)) return E_INVALIDARG;
        Target top{static_cast<uint8_t*>(buffer), width_ * 4, width_, height_, AV_PIX_FMT_BGRA};
        return Read(index, top);
    }

    // Frame `index` into the bits of a bottom-up DIB of 24 or 32 bits at the header's size.
    HRESULT ReadBits(ULONGLONG index, const BITMAPINFOHEADER* format, void* bits, LONG stride) {
        if (!format || !bits) return E_POINTER;
        if ((format->biBitCount != 24 && format->biBitCount != 32) || format->biWidth <= 0 || format->biHeight <= 0 ||
            format->biWidth > kMaxSide || format->biHeight > kMaxSide)
            return E_INVALIDARG;
        const int w = format->biWidth, h = format->biHeight, bpp = format->biBitCount / 8;
        const int rowBytes = stride ? int(stride) : ((w * bpp + 3) & ~3);
        if (rowBytes < w * bpp) return E_INVALIDARG;
        // The picture's top row is the last row in memory: rows are written upwards.
        Target flipped{static_cast<uint8_t*>(bits) + ptrdiff_t(h - 1) * rowBytes, -rowBytes, w, h,
                       bpp == 4 ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24};
        return Read(index, flipped);
    }

private:
    struct Target {
        uint8_t* top;
        int step;
        int width, height;
        AVPixelFormat format;
    };

    // The picture on screen at frame `index`: the last one whose time is not after it. Some
    // demuxers land after the key frame before the time asked for; then the seek goes further
    // back, so that a later picture is never handed out while an earlier one exists.
    HRESULT Read(ULONGLONG index, const Target& to) {
        if (!ctx_) return E_UNEXPECTED;
        if (index >= frames_) return S_FALSE;
        const auto wanted = static_cast<long long>(index);
        if (wanted == last_) return Convert(to);
        long long back = 0;
        // Out of order, or far ahead: seek to the key frame before it and decode from there.
        if (last_ < 0 || wanted < last_ || wanted > last_ + 64) Seek(wanted, back);
        for (;;) {
            if (!Peek()) {
                // The end: the last picture shows to the film's end.
                if (last_ >= 0) return Convert(to);
                if (fromStart_) return S_FALSE;
                back = wanted;
                Seek(wanted, back);  // no key frame came: from the start
                continue;
            }
            if (pendingIndex_ > wanted) {
                if (last_ >= 0) return Convert(to);
                if (!fromStart_) {
                    back = std::max<long long>(back * 4, std::max(8LL, std::llround(Rate())));
                    Seek(wanted, back);
                    continue;
                }
                Take();  // nothing in the file comes before it
                return Convert(to);
            }
            Take();  // on to the next picture: a later one may fall on the same frame
        }
    }

    // The frame a time stamp falls on, counted from the stream's start.
    long long IndexOf(int64_t pts) const {
        if (rate_.num <= 0) return counted_;
        return std::llround(double(pts - start_) * av_q2d(stream_->time_base) * av_q2d(rate_));
    }

    // Counts the frames by a pass over the stream's packets (no decoding): one past the frame of
    // the latest time stamp, or the packets when none has one.
    bool Measure() {
        long long packets = 0, last = -1;
        while (av_read_frame(fmt_, packet_) >= 0) {
            if (packet_->stream_index == index_ && !(packet_->flags & AV_PKT_FLAG_DISCARD)) {
                ++packets;
                const int64_t ts = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
                if (ts != AV_NOPTS_VALUE && rate_.num > 0) last = std::max(last, IndexOf(ts));
            }
            av_packet_unref(packet_);
        }
        frames_ = ULONGLONG(last >= 0 ? last + 1 : packets);
        return frames_ > 0;
    }

    // Places the demuxer `back` frames before frame `index` (at the stream's start when that is
    // before it) and empties the decoder.
    void Seek(long long index, long long back) {
        const long long at = index - back;
        fromStart_ = at <= 0 || rate_.num <= 0;
        if (fromStart_) {
            SeekStart(fmt_, index_, start_);
        } else {
            const int64_t ts = start_ + av_rescale_q(at, av_inv_q(rate_), stream_->time_base);
            av_seek_frame(fmt_, index_, ts, AVSEEK_FLAG_BACKWARD);
        }
        avcodec_flush_buffers(ctx_);
        draining_ = false;
        last_ = -1;
        counted_ = 0;
        pendingValid_ = false;
        keySeen_ = fromStart_ || intraOnly_;
    }

    // The next picture into `pending_` (kept there until taken); after a seek the pictures
    // before the first key frame are dropped, as they may lack what they refer to. False at
    // the end.
    bool Peek() {
        while (!pendingValid_) {
            long long got = -1;
            if (!DecodeNext(&got)) return false;
            if (!keySeen_) {
                if (!pending_->key_frame && pending_->pict_type != AV_PICTURE_TYPE_I) continue;
                keySeen_ = true;
            }
            pendingIndex_ = got;
            pendingValid_ = true;
        }
        return true;
    }

    void Take() {
        std::swap(frame_, pending_);
        last_ = pendingIndex_;
        pendingValid_ = false;
    }

    bool DecodeNext(long long* index) {
        for (;;) {
            const int r = avcodec_receive_frame(ctx_, pending_);
            if (r == 0) {
                const int64_t pts = pending_->best_effort_timestamp != AV_NOPTS_VALUE
                                        ? pending_->best_effort_timestamp
                                        : pending_->pts;
                *index = pts != AV_NOPTS_VALUE ? IndexOf(pts) : counted_;
                ++counted_;
                return true;
            }
            if (r != AVERROR(EAGAIN) || draining_) return false;
            if (av_read_frame(fmt_, packet_) < 0) {
                avcodec_send_packet(ctx_, nullptr);  // the end: what the decoder holds comes out
                draining_ = true;
                continue;
            }
            if (packet_->stream_index == index_) avcodec_send_packet(ctx_, packet_);
            av_packet_unref(packet_);
        }
    }

    HRESULT Convert(const Target& to) {
        sws_ = sws_getCachedContext(sws_, frame_->width, frame_->height, AVPixelFormat(frame_->format), to.width,
                                    to.height, to.format,
                                    (to.width == frame_->width && to.height == frame_->height ? SWS_POINT
                                                                                              : SWS_BILINEAR) |
                                        SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                    nullptr, nullptr, nullptr);
        if (!sws_) return E_FAIL;
        uint8_t* planes[4] = {to.top, nullptr, nullptr, nullptr};
        const int strides[4] = {to.step, 0, 0, 0};
        return sws_scale(sws_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides) == to.height
                   ? S_OK
                   : E_FAIL;
    }

    AVFormatContext* fmt_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwsContext* sws_ = nullptr;
    AVStream* stream_ = nullptr;
    int index_ = -1;
    int width_ = 0, height_ = 0;
    AVRational rate_{0, 1};
    double aspect_ = 1.0;
    int64_t start_ = 0;
    ULONGLONG frames_ = 0;
    AVFrame* pending_ = nullptr;  // the picture decoded after frame_, once one is
    long long last_ = -1;         // the frame the decoded picture holds, -1 none
    long long pendingIndex_ = -1;
    long long counted_ = 0;  // pictures decoded since the last seek (for streams without times)
    bool pendingValid_ = false;
    bool draining_ = false;
    bool fromStart_ = false;  // the last seek went to the stream's start
    bool keySeen_ = false;   // a key frame came out since the last seek
    bool intraOnly_ = false;
};

class VideoStream final : public KwComObject<IKwReadVideoStream> {
public:
    VideoStream() { LockModule(); }
    bool Open(const std::string& path) { return decoder_.Open(path.c_str(), INVALID_HANDLE_VALUE, true); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwReadVideoStream);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(BITMAPINFOHEADER* format) override {
        if (!format) return E_POINTER;
        *format = BITMAPINFOHEADER{};
        format->biSize = sizeof(BITMAPINFOHEADER);
        format->biWidth = decoder_.Width();
        format->biHeight = -decoder_.Height();
        format->biPlanes = 1;
        format->biBitCount = 32;
        format->biCompression = BI_RGB;
        format->biSizeImage = DWORD(decoder_.Width()) * 4u * DWORD(decoder_.Height());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override {
        if (!frames) return E_POINTER;
        *frames = decoder_.Frames();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFrameRate(double* rate, double* aspect) override {
        if (rate) *rate = decoder_.Rate();
        if (aspect) *aspect = decoder_.Aspect();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadFrame(ULONGLONG index, void* buffer, DWORD size) override {
        std::lock_guard<std::mutex> guard(lock_);
        return decoder_.Read(index, buffer, size);
    }
    HRESULT STDMETHODCALLTYPE ReadFrameBits(ULONGLONG index, const BITMAPINFOHEADER* format, void* bits,
                                            LONG stride) override {
        std::lock_guard<std::mutex> guard(lock_);
        return decoder_.ReadBits(index, format, bits, stride);
    }

private:
    ~VideoStream() override { UnlockModule(); }
    std::mutex lock_;
    Decoder decoder_;
};

// One open file with its first audio stream's decoder and the converter to 16-bit samples.
// Containers stamp packets coarsely (a millisecond is 44 samples), so a sample's place is
// counted, not taken from time stamps: decoding runs on from the stream's start, and every
// quarter second the frame that starts there is kept as an anchor (its stamp and its first
// sample). A read elsewhere seeks to the last anchor before it, finds that frame by its stamp
// and counts on from there. Not thread-safe: its owner serialises.
class AudioDecoder {
public:
    ~AudioDecoder() { Close(); }

    // Opens the file and finds its audio stream; with `decode` the decoder is made ready too.
    bool Open(const char* path, bool decode) {
        QuietLibraries();
        if (avformat_open_input(&fmt_, path, nullptr, nullptr) < 0) return false;
        if (avformat_find_stream_info(fmt_, nullptr) < 0) return false;
        const AVCodec* codec = nullptr;
        index_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (index_ < 0 || !codec) return false;
        stream_ = fmt_->streams[index_];
        const AVCodecParameters* par = stream_->codecpar;
        if (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0) return false;
        rate_ = par->sample_rate;
        channels_ = par->ch_layout.nb_channels >= 2 ? 2 : 1;
        double seconds = 0;
        if (stream_->duration != AV_NOPTS_VALUE && stream_->duration > 0)
            seconds = double(stream_->duration) * av_q2d(stream_->time_base);
        else if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
            seconds = double(fmt_->duration) / AV_TIME_BASE;
        frames_ = ULONGLONG(std::llround(seconds * rate_));
        if (!decode) return frames_ > 0;
        ctx_ = avcodec_alloc_context3(codec);
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!ctx_ || !frame_ || !packet_) return false;
        if (avcodec_parameters_to_context(ctx_, par) < 0 || avcodec_open2(ctx_, codec, nullptr) < 0) return false;
        Measure();
        Restart(INT64_MIN);
        return frames_ > 0;
    }

    void Close() {
        swr_free(&swr_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&ctx_);
        avformat_close_input(&fmt_);
    }

    int Channels() const { return channels_; }
    int Rate() const { return rate_; }
    ULONGLONG Frames() const { return frames_; }

    // Up to `count` sample frames from `first` into the buffer; what the stream's length
    // promises beyond its last decoded sample reads as silence.
    HRESULT Read(ULONGLONG first, DWORD count, void* buffer, DWORD size, DWORD* framesRead) {
        if (framesRead) *framesRead = 0;
        if (!buffer) return E_POINTER;
        if (!ctx_) return E_UNEXPECTED;
        if (first >= frames_) return S_FALSE;
        if (ULONGLONG(count) > frames_ - first) count = DWORD(frames_ - first);
        const DWORD frameBytes = DWORD(channels_) * 2u;
        if (size / frameBytes < count) count = size / frameBytes;
        auto* out = static_cast<int16_t*>(buffer);
        auto pos = static_cast<long long>(first);
        const long long end = pos + count;
        // Behind what is held, or further ahead than a second of decoding: seek.
        if (pos < heldStart_ || pos > HeldEnd() + rate_) Seek(pos);
        bool more = true;
        while (pos < end) {
            if (pos >= heldStart_ && pos < HeldEnd()) {
                const long long n = std::min(end, HeldEnd()) - pos;
                std::memcpy(out, held_.data() + size_t(pos - heldStart_) * size_t(channels_), size_t(n) * frameBytes);
                out += n * channels_;
                pos += n;
                continue;
            }
            if (more) more = DecodeNext();
            if (!more) {
                std::memset(out, 0, size_t(end - pos) * frameBytes);
                pos = end;
            }
        }
        if (framesRead) *framesRead = count;
        return S_OK;
    }

private:
    struct Anchor {
        int64_t pts;
        long long sample;
    };

    // The length from a pass over the stream's packets (no decoding): from the first time
    // stamp to the end of the last packet. A declared duration may be damaged or count what an
    // edit list hides.
    void Measure() {
        int64_t first = AV_NOPTS_VALUE, end = AV_NOPTS_VALUE;
        while (av_read_frame(fmt_, packet_) >= 0) {
            if (packet_->stream_index == index_ && !(packet_->flags & AV_PKT_FLAG_DISCARD) &&
                packet_->pts != AV_NOPTS_VALUE) {
                if (first == AV_NOPTS_VALUE || packet_->pts < first) first = packet_->pts;
                const int64_t after = packet_->pts + std::max<int64_t>(packet_->duration, 0);
                if (end == AV_NOPTS_VALUE || after > end) end = after;
            }
            av_packet_unref(packet_);
        }
        if (first != AV_NOPTS_VALUE && end > first)
            frames_ = ULONGLONG(std::llround(double(end - first) * av_q2d(stream_->time_base) * rate_));
    }

    long long HeldEnd() const { return heldStart_ + static_cast<long long>(held_.size()) / channels_; }

    void Restart(int64_t ts) {
        av_seek_frame(fmt_, index_, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(ctx_);
        if (swr_) swr_init(swr_);
        draining_ = false;
        held_.clear();
        heldStart_ = next_ = -1;
    }

    // Places the decoder before `sample`: at the last anchor before it (the stream's start
    // without one).
    void Seek(long long sample) {
        looking_ = nullptr;
        for (const Anchor& a : anchors_)
            if (a.sample <= sample) looking_ = &a;
        Restart(looking_ ? looking_->pts : INT64_MIN);
        if (!looking_) anchors_.clear();  // counted again from the start
    }

    // Decodes the next frame of the stream into `held_` at its counted place; false at the end.
    bool DecodeNext() {
        for (;;) {
            const int r = avcodec_receive_frame(ctx_, frame_);
            if (r == 0) {
                const int64_t pts =
                    frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
                if (looking_) {
                    // Frames before the anchor's are dropped; past it, the seek went too far
                    // and counting starts over from the stream's start.
                    if (pts != looking_->pts) {
                        av_frame_unref(frame_);
                        if (pts != AV_NOPTS_VALUE && pts < looking_->pts) continue;
                        looking_ = nullptr;
                        anchors_.clear();
                        Restart(INT64_MIN);
                        continue;
                    }
                    next_ = looking_->sample;
                    looking_ = nullptr;
                } else if (next_ < 0) {
                    next_ = 0;  // the stream's first frame
                }
                if (anchors_.empty() || next_ >= anchors_.back().sample + rate_ / 4) {
                    if (pts != AV_NOPTS_VALUE && (anchors_.empty() || pts > anchors_.back().pts))
                        anchors_.push_back(Anchor{pts, next_});
                }
                return Convert();
            }
            if (r != AVERROR(EAGAIN) || draining_) return false;
            if (av_read_frame(fmt_, packet_) < 0) {
                avcodec_send_packet(ctx_, nullptr);
                draining_ = true;
                continue;
            }
            if (packet_->stream_index == index_) avcodec_send_packet(ctx_, packet_);
            av_packet_unref(packet_);
        }
    }

    bool Convert() {
        if (!swr_) {
            AVChannelLayout layout{};
            av_channel_layout_default(&layout, channels_);
            const int made = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_S16, rate_, &frame_->ch_layout,
                                                 AVSampleFormat(frame_->format), frame_->sample_rate, 0, nullptr);
            av_channel_layout_uninit(&layout);
            if (made < 0 || swr_init(swr_) < 0) return false;
        }
        held_.resize(size_t(frame_->nb_samples) * size_t(channels_));
        uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(held_.data())};
        const int got = swr_convert(swr_, planes, frame_->nb_samples,
                                    const_cast<const uint8_t**>(frame_->extended_data), frame_->nb_samples);
        av_frame_unref(frame_);
        if (got < 0) return false;
        held_.resize(size_t(got) * size_t(channels_));
        heldStart_ = next_;
        next_ += got;
        return true;
    }

    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* ctx_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVStream* stream_ = nullptr;
    int index_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    ULONGLONG frames_ = 0;
    std::vector<int16_t> held_;     // the last decoded frame's samples
    long long heldStart_ = -1;      // the sample index of its first, -1 nothing held
    long long next_ = -1;           // the sample after it, -1 not counted yet
    std::vector<Anchor> anchors_;   // in order of their samples
    const Anchor* looking_ = nullptr;  // the anchor a seek went to, until its frame is found
    bool draining_ = false;
};

class AudioStream final : public KwComObject<IKwReadAudioStream> {
public:
    AudioStream() { LockModule(); }
    bool Open(const std::string& path) { return decoder_.Open(path.c_str(), true); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwReadAudioStream);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) override {
        if (!format) return E_POINTER;
        *format = Format(decoder_.Channels(), decoder_.Rate());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override {
        if (!frames) return E_POINTER;
        *frames = decoder_.Frames();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD bufferSize,
                                         DWORD* framesRead) override {
        std::lock_guard<std::mutex> guard(lock_);
        return decoder_.Read(first, count, buffer, bufferSize, framesRead);
    }

    static WAVEFORMATEX Format(int channels, int rate) {
        WAVEFORMATEX f{};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = WORD(channels);
        f.nSamplesPerSec = DWORD(rate);
        f.wBitsPerSample = 16;
        f.nBlockAlign = WORD(channels * 2);
        f.nAvgBytesPerSec = DWORD(rate) * f.nBlockAlign;
        return f;
    }

private:
    ~AudioStream() override { UnlockModule(); }
    std::mutex lock_;
    AudioDecoder decoder_;
};

// A file opened for its video stream (0) and its sound (1, when it has any); the stream
// interfaces decode through files of their own, so that two of them never move each other's
// place.
class MediaFile final : public KwComObject<IKwMediaFile, IKwMediaFileInfo> {
public:
    MediaFile(HANDLE file, std::string path, int width, int height, double rate, int channels, int sampleRate)
        : file_(file),
          path_(std::move(path)),
          width_(width),
          height_(height),
          rate_(rate),
          channels_(channels),
          sampleRate_(sampleRate) {
        LockModule();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwMediaFile, IID_IKwMediaFileInfo);
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = channels_ > 0 ? 2 : 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamInfo(DWORD index, DWORD* type, WAVEFORMATEX* format) override {
        if (index == 1 && channels_ > 0) {
            if (type) *type = KWFIO_STREAM_AUDIO;
            if (format) *format = AudioStream::Format(channels_, sampleRate_);
            return S_OK;
        }
        if (index != 0) return E_INVALIDARG;
        if (type) *type = KWFIO_STREAM_VIDEO;
        if (format) *format = WAVEFORMATEX{};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenStream(DWORD index, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index == 1 && channels_ > 0) {
            if (iid != IID_IKwReadAudioStream && iid != IID_IUnknown) return E_NOINTERFACE;
            auto* sound = new (std::nothrow) AudioStream();
            if (!sound) return E_OUTOFMEMORY;
            sound->AddRef();
            if (!sound->Open(path_)) {
                sound->Release();
                return KWFIO_E_UNSUPPORTED;
            }
            const HRESULT hr = sound->QueryInterface(iid, out);
            sound->Release();
            return hr;
        }
        if (index != 0) return E_INVALIDARG;
        if (iid != IID_IKwReadVideoStream && iid != IID_IUnknown) return E_NOINTERFACE;
        auto* stream = new (std::nothrow) VideoStream();
        if (!stream) return E_OUTOFMEMORY;
        stream->AddRef();
        if (!stream->Open(path_)) {
            stream->Release();
            return KWFIO_E_UNSUPPORTED;
        }
        const HRESULT hr = stream->QueryInterface(iid, out);
        stream->Release();
        return hr;
    }
    // "320x240, 25.000 fps": what the stream holds, as its name.
    HRESULT STDMETHODCALLTYPE GetStreamName(DWORD index, WCHAR* buffer, DWORD length) override {
        if (!buffer || !length) return E_INVALIDARG;
        buffer[0] = 0;
        char text[96];
        if (index == 1 && channels_ > 0) {
            // "48000 Hz, stereo"
            std::snprintf(text, sizeof(text), "%d Hz, %s", sampleRate_, channels_ == 1 ? "mono" : "stereo");
            CopyToWide(buffer, length, text);
            return S_OK;
        }
        if (index != 0) return E_INVALIDARG;
        std::snprintf(text, sizeof(text), "%dx%d, %.3f fps", width_, height_, rate_);
        CopyToWide(buffer, length, text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFileFormat(IKwMediaFileFormat** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;  // no chunks of metadata are written into video files
    }

private:
    ~MediaFile() override {
        if (file_ && file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
        UnlockModule();
    }
    HANDLE file_;
    std::string path_;
    int width_, height_;
    double rate_;
    int channels_;  // 0: no sound
    int sampleRate_;
};

class Reader final : public KwComObject<IKwReadFileClass> {
public:
    Reader() { LockModule(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwReadFileClass);
    }
    HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD index) override {
        index_ = index;
        return S_OK;
    }
    DWORD STDMETHODCALLTYPE GetClassIndex() override { return index_; }
    HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClassId(GUID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = kReaderClsid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInfo(WCHAR*, DWORD, WCHAR* extensions, DWORD extensionsLength, WCHAR* dialogName,
                                      DWORD dialogLength) override {
        CopyToWide(extensions, extensionsLength, kExtensions);
        CopyToWide(dialogName, dialogLength, kDialogName);
        return S_OK;
    }
    // Taken when the libraries find a video stream in it (through the manager's handle).
    HRESULT STDMETHODCALLTYPE ProbeHeader(HANDLE file, const BYTE*, DWORD, DWORD) override {
        if (!file || file == INVALID_HANDLE_VALUE) return S_FALSE;
        Decoder probe;
        const bool ok = probe.Open(nullptr, file, false);
        probe.Close();
        SetFilePointer(file, 0, nullptr, FILE_BEGIN);
        return ok ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE ProbeName(const WCHAR* name) override {
        std::string path;
        if (!Narrow(name, &path)) return S_FALSE;
        Decoder probe;
        return probe.Open(path.c_str(), INVALID_HANDLE_VALUE, false) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE OpenFile(IKwMediaFile** out, HANDLE file, const WCHAR* name, DWORD) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::string path;
        if (!Narrow(name, &path)) return E_INVALIDARG;
        Decoder probe;
        if (!probe.Open(path.c_str(), INVALID_HANDLE_VALUE, false)) return KWFIO_E_UNSUPPORTED;
        AudioDecoder sound;
        const bool hasSound = sound.Open(path.c_str(), false);
        auto* media = new (std::nothrow) MediaFile(file, path, probe.Width(), probe.Height(), probe.Rate(),
                                                   hasSound ? sound.Channels() : 0, hasSound ? sound.Rate() : 0);
        if (!media) return E_OUTOFMEMORY;
        media->AddRef();
        *out = media;
        return S_OK;
    }

private:
    ~Reader() override { UnlockModule(); }
    static bool Narrow(const WCHAR* name, std::string* out) {
        char path[MAX_PATH * 3];
        if (!name || !KwWideToMultiByte(path, name, sizeof(path))) return false;
        *out = path;
        return true;
    }
    DWORD index_ = DWORD(-1);
};

// --- the renderer: video and sound written through FFmpeg's own encoders ---

const GUID kRendererClsid = {0x3B7C5D63, 0x90A2, 0x4E37, {0x8F, 0x14, 0x2D, 0x6B, 0x51, 0xC0, 0x7A, 0x01}};
constexpr DWORD kTemplateVersion = 0x01000000;
const char kRenderExtensions[] = "*.mkv;*.mp4";
const char kRenderDialogName[] = "Video Files (*.mkv;*.mp4)";

struct Builtin {
    const char* name;
    const char* description;
    bool mp4;
};
// FFV1 keeps every frame exactly (bgr0 is the frames' own layout); MPEG-4 Part 2 compresses.
constexpr Builtin kBuiltins[] = {
    {"FFV1 in Matroska, lossless", "Every frame kept exactly, with PCM sound", false},
    {"MPEG-4 Part 2 in MP4", "Compressed video with AAC sound", true},
};
constexpr DWORD kBuiltinCount = sizeof kBuiltins / sizeof kBuiltins[0];

WAVEFORMATEX DefaultSound() {
    WAVEFORMATEX w{};
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = 2;
    w.nSamplesPerSec = 48000;
    w.wBitsPerSample = 16;
    w.nBlockAlign = 4;
    w.nAvgBytesPerSec = 48000 * 4;
    return w;
}
// 16-bit integer or 32-bit float samples, one or two channels.
bool Writable(const WAVEFORMATEX& w) {
    const bool pcm = w.wFormatTag == WAVE_FORMAT_PCM && w.wBitsPerSample == 16;
    const bool flt = w.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && w.wBitsPerSample == 32;
    return (pcm || flt) && (w.nChannels == 1 || w.nChannels == 2) && w.nSamplesPerSec >= 8000 &&
           w.nSamplesPerSec <= 192000 && w.nBlockAlign == w.wBitsPerSample / 8 * w.nChannels;
}

// One file being written: the video stream added before the first write is read frame by
// frame as the pushed sound passes each frame's time, and to its end at Close.
class VideoTarget final : public KwComObject<IKwRenderFile> {
public:
    VideoTarget(std::string path, bool mp4, const WAVEFORMATEX& wfx) : path_(std::move(path)), mp4_(mp4), wfx_(wfx) {
        LockModule();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwRenderFile);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) override {
        if (!format) return E_POINTER;
        *format = wfx_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddStream(DWORD, IUnknown* stream) override {
        if (!stream) return E_POINTER;
        if (started_ || closed_) return E_UNEXPECTED;
        IKwReadVideoStream* video = nullptr;
        if (FAILED(stream->QueryInterface(IID_IKwReadVideoStream, reinterpret_cast<void**>(&video))) || !video)
            return E_NOINTERFACE;
        if (video_) {
            video->Release();
            return E_INVALIDARG;  // one picture per file
        }
        video_ = video;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE WriteFrames(const void* frames, DWORD count) override {
        if (closed_) return E_UNEXPECTED;
        if (!frames && count) return E_POINTER;
        HRESULT hr = Start();
        if (FAILED(hr)) return hr;
        if (!audio_) return count ? E_UNEXPECTED : S_OK;
        hr = WriteSound(static_cast<const BYTE*>(frames), count);
        samples_ += count;
        // The pictures keep up with the sound.
        if (SUCCEEDED(hr)) hr = WritePictures(double(samples_) / wfx_.nSamplesPerSec);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        if (closed_) return S_FALSE;
        HRESULT hr = Start();
        if (SUCCEEDED(hr)) hr = WritePictures(-1);
        if (SUCCEEDED(hr) && audio_ && audioCodec_) hr = FlushSound();
        if (SUCCEEDED(hr) && videoCodec_) hr = Encode(videoCodec_, videoStream_, nullptr);
        if (SUCCEEDED(hr) && av_write_trailer(out_) < 0) hr = KWFIO_E_CANTCREATE;
        Free();
        closed_ = true;
        return hr;
    }

private:
    ~VideoTarget() override {
        Free();
        if (video_) video_->Release();
        UnlockModule();
    }

    HRESULT Start() {
        if (started_) return out_ ? S_OK : KWFIO_E_CANTCREATE;
        started_ = true;
        QuietLibraries();
        if (avformat_alloc_output_context2(&out_, nullptr, mp4_ ? "mp4" : "matroska", path_.c_str()) < 0 || !out_)
            return KWFIO_E_CANTCREATE;
        HRESULT hr = video_ ? OpenVideo() : S_OK;
        if (SUCCEEDED(hr) && Writable(wfx_)) hr = OpenSound();
        if (SUCCEEDED(hr) && !videoStream_ && !audio_) hr = E_UNEXPECTED;
        if (SUCCEEDED(hr) && avio_open(&out_->pb, path_.c_str(), AVIO_FLAG_WRITE) < 0) hr = KWFIO_E_CANTCREATE;
        if (SUCCEEDED(hr) && avformat_write_header(out_, nullptr) < 0) hr = KWFIO_E_CANTCREATE;
        if (FAILED(hr)) Free();
        return hr;
    }

    HRESULT OpenVideo() {
        BITMAPINFOHEADER h{};
        double rate = 0, aspect = 1.0;
        if (FAILED(video_->GetFormat(&h)) || FAILED(video_->GetFrameRate(&rate, &aspect)) ||
            FAILED(video_->GetLength(&frames_)))
            return KWFIO_E_MEDIATYPE;
        width_ = h.biWidth;
        height_ = h.biHeight < 0 ? -h.biHeight : h.biHeight;
        if (width_ <= 0 || height_ <= 0 || width_ > kMaxSide || height_ > kMaxSide || !(rate > 0) || rate > 1000)
            return KWFIO_E_MEDIATYPE;
        rate_ = rate;
        const AVCodec* codec = avcodec_find_encoder(mp4_ ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_FFV1);
        if (!codec) return KWFIO_E_MEDIATYPE;
        videoCodec_ = avcodec_alloc_context3(codec);
        videoStream_ = avformat_new_stream(out_, nullptr);
        if (!videoCodec_ || !videoStream_) return E_OUTOFMEMORY;
        const AVRational fps = av_d2q(rate, 1000000);
        videoCodec_->width = width_;
        videoCodec_->height = height_;
        videoCodec_->time_base = av_inv_q(fps);
        videoCodec_->framerate = fps;
        videoCodec_->pix_fmt = mp4_ ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGR0;
        videoCodec_->sample_aspect_ratio = av_d2q(aspect > 0 ? aspect : 1.0, 1000);
        if (mp4_) {
            videoCodec_->flags |= AV_CODEC_FLAG_QSCALE;
            videoCodec_->global_quality = FF_QP2LAMBDA * 3;
            videoCodec_->gop_size = 12;
        }
        if (out_->oformat->flags & AVFMT_GLOBALHEADER) videoCodec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(videoCodec_, codec, nullptr) < 0) return KWFIO_E_MEDIATYPE;
        if (avcodec_parameters_from_context(videoStream_->codecpar, videoCodec_) < 0) return E_FAIL;
        videoStream_->time_base = videoCodec_->time_base;
        videoStream_->avg_frame_rate = fps;
        videoStream_->sample_aspect_ratio = videoCodec_->sample_aspect_ratio;
        picture_ = av_frame_alloc();
        if (!picture_) return E_OUTOFMEMORY;
        picture_->format = videoCodec_->pix_fmt;
        picture_->width = width_;
        picture_->height = height_;
        if (av_frame_get_buffer(picture_, 0) < 0) return E_OUTOFMEMORY;
        try {
            pixels_.resize(size_t(width_) * 4 * size_t(height_));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        if (mp4_) {
            scaler_ = sws_getContext(width_, height_, AV_PIX_FMT_BGRA, width_, height_, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
            if (!scaler_) return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT OpenSound() {
        audioStream_ = avformat_new_stream(out_, nullptr);
        if (!audioStream_) return E_OUTOFMEMORY;
        const bool flt = wfx_.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
        AVChannelLayout layout{};
        av_channel_layout_default(&layout, wfx_.nChannels);
        if (!mp4_) {
            // Matroska keeps the samples as they come.
            AVCodecParameters* par = audioStream_->codecpar;
            par->codec_type = AVMEDIA_TYPE_AUDIO;
            par->codec_id = flt ? AV_CODEC_ID_PCM_F32LE : AV_CODEC_ID_PCM_S16LE;
            par->sample_rate = int(wfx_.nSamplesPerSec);
            par->bits_per_coded_sample = wfx_.wBitsPerSample;
            par->block_align = wfx_.nBlockAlign;
            av_channel_layout_copy(&par->ch_layout, &layout);
            audioStream_->time_base = AVRational{1, int(wfx_.nSamplesPerSec)};
            audio_ = true;
            return S_OK;
        }
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!codec) return KWFIO_E_MEDIATYPE;
        audioCodec_ = avcodec_alloc_context3(codec);
        if (!audioCodec_) return E_OUTOFMEMORY;
        audioCodec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
        audioCodec_->sample_rate = int(wfx_.nSamplesPerSec);
        av_channel_layout_copy(&audioCodec_->ch_layout, &layout);
        audioCodec_->bit_rate = 192000;
        audioCodec_->time_base = AVRational{1, int(wfx_.nSamplesPerSec)};
        if (out_->oformat->flags & AVFMT_GLOBALHEADER) audioCodec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(audioCodec_, codec, nullptr) < 0) return KWFIO_E_MEDIATYPE;
        if (avcodec_parameters_from_context(audioStream_->codecpar, audioCodec_) < 0) return E_FAIL;
        audioStream_->time_base = audioCodec_->time_base;
        if (swr_alloc_set_opts2(&resampler_, &layout, AV_SAMPLE_FMT_FLTP, audioCodec_->sample_rate, &layout,
                                flt ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16, audioCodec_->sample_rate, 0, nullptr) < 0 ||
            swr_init(resampler_) < 0)
            return E_OUTOFMEMORY;
        fifo_ = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, wfx_.nChannels, 4096);
        sound_ = av_frame_alloc();
        if (!fifo_ || !sound_) return E_OUTOFMEMORY;
        audio_ = true;
        return S_OK;
    }

    HRESULT WriteSound(const BYTE* frames, DWORD count) {
        if (!count) return S_OK;
        if (!audioCodec_) {
            AVPacket* packet = av_packet_alloc();
            if (!packet || av_new_packet(packet, int(count * wfx_.nBlockAlign)) < 0) {
                av_packet_free(&packet);
                return E_OUTOFMEMORY;
            }
            std::memcpy(packet->data, frames, size_t(count) * wfx_.nBlockAlign);
            packet->pts = packet->dts = LONGLONG(samples_);
            packet->duration = count;
            packet->stream_index = audioStream_->index;
            av_packet_rescale_ts(packet, AVRational{1, int(wfx_.nSamplesPerSec)}, audioStream_->time_base);
            const int r = av_interleaved_write_frame(out_, packet);
            av_packet_free(&packet);
            return r < 0 ? KWFIO_E_CANTCREATE : S_OK;
        }
        // AAC takes whole frames of planar floats.
        uint8_t** planes = nullptr;
        if (av_samples_alloc_array_and_samples(&planes, nullptr, wfx_.nChannels, int(count), AV_SAMPLE_FMT_FLTP, 0) < 0)
            return E_OUTOFMEMORY;
        const uint8_t* in[1] = {frames};
        const int made = swr_convert(resampler_, planes, int(count), in, int(count));
        HRESULT hr = made < 0 || av_audio_fifo_write(fifo_, reinterpret_cast<void**>(planes), made) < made ? E_FAIL : S_OK;
        av_freep(&planes[0]);
        av_freep(&planes);
        while (SUCCEEDED(hr) && av_audio_fifo_size(fifo_) >= audioCodec_->frame_size) hr = EncodeSound(audioCodec_->frame_size);
        return hr;
    }
    HRESULT EncodeSound(int n) {
        av_frame_unref(sound_);
        sound_->nb_samples = n;
        sound_->format = AV_SAMPLE_FMT_FLTP;
        sound_->sample_rate = audioCodec_->sample_rate;
        av_channel_layout_copy(&sound_->ch_layout, &audioCodec_->ch_layout);
        if (av_frame_get_buffer(sound_, 0) < 0) return E_OUTOFMEMORY;
        if (av_audio_fifo_read(fifo_, reinterpret_cast<void**>(sound_->data), n) < n) return E_FAIL;
        sound_->pts = soundPts_;
        soundPts_ += n;
        return Encode(audioCodec_, audioStream_, sound_);
    }
    HRESULT FlushSound() {
        HRESULT hr = S_OK;
        if (const int rest = av_audio_fifo_size(fifo_); rest > 0) hr = EncodeSound(rest);
        return SUCCEEDED(hr) ? Encode(audioCodec_, audioStream_, nullptr) : hr;
    }

    // The pictures up to `seconds` of sound (all of them when negative).
    HRESULT WritePictures(double seconds) {
        if (!videoCodec_) return S_OK;
        while (next_ < frames_ && (seconds < 0 || double(next_) / rate_ <= seconds)) {
            const HRESULT read = video_->ReadFrame(next_, pixels_.data(), DWORD(pixels_.size()));
            if (read == S_FALSE) {
                frames_ = next_;  // the stream ended early
                break;
            }
            if (FAILED(read)) return read;
            if (av_frame_make_writable(picture_) < 0) return E_OUTOFMEMORY;
            const int stride = width_ * 4;
            if (scaler_) {
                const uint8_t* src[1] = {pixels_.data()};
                sws_scale(scaler_, src, &stride, 0, height_, picture_->data, picture_->linesize);
            } else {
                for (int y = 0; y < height_; ++y)
                    std::memcpy(picture_->data[0] + ptrdiff_t(y) * picture_->linesize[0],
                                pixels_.data() + size_t(y) * size_t(stride), size_t(stride));
            }
            picture_->pts = LONGLONG(next_);
            const HRESULT hr = Encode(videoCodec_, videoStream_, picture_);
            if (FAILED(hr)) return hr;
            ++next_;
        }
        return S_OK;
    }

    // Sends a frame (null: the end) and writes every packet that comes out.
    HRESULT Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
        if (avcodec_send_frame(codec, frame) < 0) return E_FAIL;
        AVPacket* packet = av_packet_alloc();
        if (!packet) return E_OUTOFMEMORY;
        HRESULT hr = S_OK;
        for (;;) {
            const int r = avcodec_receive_packet(codec, packet);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
            if (r < 0) {
                hr = E_FAIL;
                break;
            }
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            if (av_interleaved_write_frame(out_, packet) < 0) {
                hr = KWFIO_E_CANTCREATE;
                break;
            }
        }
        av_packet_free(&packet);
        return hr;
    }

    void Free() {
        if (out_ && out_->pb) avio_closep(&out_->pb);
        if (out_) avformat_free_context(out_);
        out_ = nullptr;
        avcodec_free_context(&videoCodec_);
        avcodec_free_context(&audioCodec_);
        av_frame_free(&picture_);
        av_frame_free(&sound_);
        if (fifo_) av_audio_fifo_free(fifo_);
        fifo_ = nullptr;
        swr_free(&resampler_);
        sws_freeContext(scaler_);
        scaler_ = nullptr;
        videoStream_ = audioStream_ = nullptr;
    }

    std::string path_;
    bool mp4_;
    WAVEFORMATEX wfx_;
    IKwReadVideoStream* video_ = nullptr;
    bool started_ = false, closed_ = false, audio_ = false;
    AVFormatContext* out_ = nullptr;
    AVCodecContext* videoCodec_ = nullptr;
    AVCodecContext* audioCodec_ = nullptr;
    AVStream* videoStream_ = nullptr;
    AVStream* audioStream_ = nullptr;
    AVFrame* picture_ = nullptr;
    AVFrame* sound_ = nullptr;
    AVAudioFifo* fifo_ = nullptr;
    SwrContext* resampler_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<BYTE> pixels_;
    int width_ = 0, height_ = 0;
    double rate_ = 0;
    ULONGLONG frames_ = 0, next_ = 0, samples_ = 0;
    LONGLONG soundPts_ = 0;
};

void SetText(WCHAR* out, const char* text) {
    std::memset(out, 0, sizeof(WCHAR) * KWFIO_TEMPLATE_TEXT);
    KwMultiByteToWide(out, text, KWFIO_TEMPLATE_TEXT);
}

// The renderer class: two built-in templates (the container and codec), the sound format of
// the current template, and the render targets.
class Renderer final : public KwComObject<IKwRenderFileClass, IKwFioRendererTemplateFormat> {
public:
    Renderer() {
        LockModule();
        SelectBuiltinTemplate(0);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwRenderFileClass, IID_IKwFioRendererTemplateFormat);
    }
    HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD index) override {
        index_ = index;
        return S_OK;
    }
    DWORD STDMETHODCALLTYPE GetClassIndex() override { return index_; }
    HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager* manager) override {
        IKwFioFormatRecords* records = nullptr;
        if (manager) manager->QueryInterface(IID_IKwFioFormatRecords, reinterpret_cast<void**>(&records));
        if (records_) records_->Release();
        records_ = records;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassId(GUID* clsid) override {
        if (!clsid) return E_POINTER;
        *clsid = kRendererClsid;
        return S_OK;
    }
    // Sound (bit 0) and pictures (bit 1).
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* caps) override {
        if (!caps) return E_POINTER;
        *caps = 3;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInfo(WCHAR*, DWORD, WCHAR* extensions, DWORD extensionsLength, WCHAR* dialogName,
                                      DWORD dialogLength) override {
        CopyToWide(extensions, extensionsLength, kRenderExtensions);
        CopyToWide(dialogName, dialogLength, kRenderDialogName);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = kBuiltinCount;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateName(DWORD index, WCHAR* buffer, DWORD length) override {
        if (index >= kBuiltinCount || !buffer) return E_INVALIDARG;
        CopyToWide(buffer, length, kBuiltins[index].name);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateDescription(DWORD index, WCHAR* buffer, DWORD length) override {
        if (index >= kBuiltinCount || !buffer) return E_INVALIDARG;
        CopyToWide(buffer, length, kBuiltins[index].description);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SelectBuiltinTemplate(DWORD index) override {
        if (index >= kBuiltinCount) return E_INVALIDARG;
        mp4_ = kBuiltins[index].mp4;
        wfx_ = DefaultSound();
        picture_ = Picture{};
        SetText(name_, kBuiltins[index].name);
        SetText(description_, kBuiltins[index].description);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinTemplateVersion(DWORD index, DWORD* version) override {
        if (index >= kBuiltinCount || !version) return E_INVALIDARG;
        *version = kTemplateVersion;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SaveTemplate(IStream* stream, DWORD) override {
        if (!stream) return E_POINTER;
        if (!records_) return E_UNEXPECTED;
        tKWFIOFORMAT* record = nullptr;
        HRESULT hr = GetFormat(&record);
        if (FAILED(hr)) return hr;
        hr = records_->WriteFormatRecord(record, stream);
        records_->FreeFormatRecord(record);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LoadTemplate(IStream* stream) override {
        if (!stream) return E_POINTER;
        if (!records_) return E_UNEXPECTED;
        tKWFIOFORMAT* record = nullptr;
        HRESULT hr = records_->AllocFormatRecord(&record);
        if (FAILED(hr)) return hr;
        hr = records_->ReadFormatRecord(record, stream, kTemplateVersion);
        if (SUCCEEDED(hr)) hr = SetFormat(record);
        records_->FreeFormatRecord(record);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE ShowSettingsDialog(HWND, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Forwarded() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetSourceFormat(tKWFIOFORMAT* format) override { return format ? S_OK : E_POINTER; }
    HRESULT STDMETHODCALLTYPE GetFormat(tKWFIOFORMAT** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!records_) return E_UNEXPECTED;
        tKWFIOFORMAT* record = nullptr;
        HRESULT hr = records_->AllocFormatRecord(&record);
        if (FAILED(hr)) return hr;
        hr = FillRecord(record, wfx_, name_, description_, mp4_, picture_);
        if (FAILED(hr)) {
            records_->FreeFormatRecord(record);
            return hr;
        }
        *out = record;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFormat(const tKWFIOFORMAT* format) override {
        if (!format) return E_POINTER;
        if (format->audio) {
            WAVEFORMATEX w = format->audio->wfx;
            w.cbSize = 0;
            if (!Writable(w)) return KWFIO_E_MEDIATYPE;
            wfx_ = w;
        }
        if (format->video) {
            Picture picture;
            if (!ReadPicture(format->video, &picture)) return KWFIO_E_MEDIATYPE;
            mp4_ = format->video->value1 == 1;
            picture_ = picture;
        }
        std::memcpy(name_, format->name, sizeof(name_));
        std::memcpy(description_, format->description, sizeof(description_));
        name_[KWFIO_TEMPLATE_TEXT - 1] = description_[KWFIO_TEMPLATE_TEXT - 1] = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE FreeFormat(tKWFIOFORMAT* format) override {
        return records_ ? records_->FreeFormatRecord(format) : E_UNEXPECTED;
    }
    DWORD STDMETHODCALLTYPE GetPageCount() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetPage(DWORD, IUnknown** page) override {
        if (page) *page = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateRenderFile(const WCHAR* path, IKwRenderFile** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        char narrow[MAX_PATH * 3];
        if (!path || !KwWideToMultiByte(narrow, path, sizeof(narrow))) return E_INVALIDARG;
        return KwComObject_HandOut(new (std::nothrow) VideoTarget(narrow, mp4_, wfx_), IID_IKwRenderFile,
                                   reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE GetBuiltinFormat(tKWFIOFORMAT* record, DWORD index) override {
        if (!record || index >= kBuiltinCount) return E_INVALIDARG;
        if (!record->audio) return E_UNEXPECTED;
        WCHAR name[KWFIO_TEMPLATE_TEXT], description[KWFIO_TEMPLATE_TEXT];
        SetText(name, kBuiltins[index].name);
        SetText(description, kBuiltins[index].description);
        return FillRecord(record, DefaultSound(), name, description, kBuiltins[index].mp4, Picture{});
    }

private:
    ~Renderer() override {
        if (records_) records_->Release();
        UnlockModule();
    }
    // The picture a template writes: its frame size (0 x 0: the project's), and its frame rate
    // and pixel aspect (0: the project's). The record carries the size as a 32-bit frame header
    // and the rate and aspect in the 64-byte video format block (rate at byte 8, aspect at 16).
    struct Picture {
        LONG width = 0, height = 0;
        double rate = 0, aspect = 0;
    };
    static constexpr size_t kRateAt = 8, kAspectAt = 16;

    static bool ReadPicture(const tKWFIOVIDEOFORMAT* video, Picture* out) {
        Picture p;
        if (const BYTE* h = video->header1) {
            BITMAPINFOHEADER header{};
            std::memcpy(&header, h, sizeof header);
            if (header.biSize >= sizeof header) {
                p.width = header.biWidth;
                p.height = header.biHeight < 0 ? -header.biHeight : header.biHeight;
            }
        }
        std::memcpy(&p.rate, video->settings1 + kRateAt, sizeof p.rate);
        std::memcpy(&p.aspect, video->settings1 + kAspectAt, sizeof p.aspect);
        // Both sides given or neither; a rate or aspect that is no number is refused.
        if (p.width < 0 || p.height < 0 || p.width > kMaxSide || p.height > kMaxSide || (p.width == 0) != (p.height == 0))
            return false;
        if (!(p.rate >= 0 && p.rate <= 1000) || !(p.aspect >= 0 && p.aspect <= 10)) return false;
        *out = p;
        return true;
    }

    // A header block of the record's own kind (the manager frees it with the record); one too
    // small for the header is replaced.
    static BYTE* RecordBlock(BYTE* existing) {
        if (existing) {
            HGLOBAL old = GlobalHandle(existing);
            if (GlobalSize(old) >= sizeof(BITMAPINFOHEADER)) return existing;
            GlobalUnlock(old);
            GlobalFree(old);
        }
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(BITMAPINFOHEADER));
        return h ? static_cast<BYTE*>(GlobalLock(h)) : nullptr;
    }

    // The sound's format, and the video part: its first word telling the container (1 MP4),
    // the picture's size, rate and aspect.
    static HRESULT FillRecord(tKWFIOFORMAT* record, const WAVEFORMATEX& wfx, const WCHAR* name,
                              const WCHAR* description, bool mp4, const Picture& picture) {
        record->version = kTemplateVersion;
        std::memcpy(record->name, name, sizeof(WCHAR) * KWFIO_TEMPLATE_TEXT);
        std::memcpy(record->description, description, sizeof(WCHAR) * KWFIO_TEMPLATE_TEXT);
        record->audio->wfx = wfx;
        record->audio->value = 1;
        tKWFIOVIDEOFORMAT* video = record->video;
        if (!video) return S_OK;
        video->value1 = mp4 ? 1 : 0;
        BITMAPINFOHEADER header{};
        header.biSize = sizeof header;
        header.biWidth = picture.width;
        header.biHeight = picture.height;
        header.biPlanes = 1;
        header.biBitCount = 32;
        header.biSizeImage = DWORD(picture.width) * 4 * DWORD(picture.height);
        video->header1 = RecordBlock(video->header1);
        video->header2 = RecordBlock(video->header2);
        if (!video->header1 || !video->header2) return E_OUTOFMEMORY;
        for (BYTE* h : {video->header1, video->header2}) std::memcpy(h, &header, sizeof header);
        for (BYTE* settings : {video->settings1, video->settings2}) {
            const DWORD size = 64;
            std::memcpy(settings, &size, sizeof size);
            std::memcpy(settings + kRateAt, &picture.rate, sizeof picture.rate);
            std::memcpy(settings + kAspectAt, &picture.aspect, sizeof picture.aspect);
        }
        return S_OK;
    }

    DWORD index_ = DWORD(-1);
    IKwFioFormatRecords* records_ = nullptr;
    WAVEFORMATEX wfx_{};
    bool mp4_ = false;
    Picture picture_;
    WCHAR name_[KWFIO_TEMPLATE_TEXT] = {};
    WCHAR description_[KWFIO_TEMPLATE_TEXT] = {};
};

class Probe final : public KwComObject<IKwFioPluginProbe> {
public:
    Probe() { LockModule(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwFioPluginProbe);
    }
    HRESULT STDMETHODCALLTYPE Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassCount(DWORD* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetClassInfo(DWORD index, GUID* clsid, WCHAR* name, DWORD nameLength, DWORD* access,
                                           DWORD* streamType, DWORD* a, DWORD* b, DWORD* c, DWORD* d, DWORD* e,
                                           DWORD* flags) override {
        if (index != 0) return E_INVALIDARG;
        if (clsid) *clsid = kPluginClsid;
        if (name) CopyToWide(name, nameLength, kName);
        if (access) *access = KWFIO_ACCESS_READER | KWFIO_ACCESS_RENDERER;
        if (streamType) *streamType = KWFIO_STREAM_VIDEO;
        for (DWORD* p : {a, b, c, d, e, flags})
            if (p) *p = 0;
        return S_OK;
    }

private:
    ~Probe() override { UnlockModule(); }
};

// The class factory of the plug-in class (the probe's when `probe` is set).
class Factory final : public KwComObject<IClassFactory> {
public:
    explicit Factory(bool probe) : probe_(probe) { LockModule(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IClassFactory);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        if (probe_) return KwComObject_HandOut(new (std::nothrow) Probe(), iid, out);
        if (iid == IID_IKwReadFileClass) return KwComObject_HandOut(new (std::nothrow) Reader(), iid, out);
        if (iid == IID_IKwRenderFileClass) return KwComObject_HandOut(new (std::nothrow) Renderer(), iid, out);
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock)
            LockModule();
        else
            UnlockModule();
        return S_OK;
    }

private:
    ~Factory() override { UnlockModule(); }
    const bool probe_;
};

}  // namespace
}  // namespace videofile

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const bool probe = clsid == CLSID_KwFioPluginProbe;
    if (!probe && clsid != videofile::kPluginClsid) return CLASS_E_CLASSNOTAVAILABLE;
    return KwComObject_HandOut(new (std::nothrow) videofile::Factory(probe), iid, out);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
    return videofile::g_locks == 0 ? S_OK : S_FALSE;
}
