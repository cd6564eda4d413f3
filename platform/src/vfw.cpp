// The video compression manager: the "dvsd" compressor over FFmpeg's DV encoder and the
// "MJPG" full-screen draw handler over SDL2 and FFmpeg's MJPEG decoder.
#include "platform/vfw.h"

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "platform/winsys.h"

namespace {

// Serves video compression manager calls with a fixed table of two handlers, one that encodes
// 24-bit RGB pictures to DV frames and one that shows MJPEG or RGB pictures in a borderless window
// covering a display. ICOpen allocates a Handler and hands out its address as the HIC;
// ICSendMessage turns that back and routes each message by the handler's code. ICCompress,
// ICDrawBegin and ICDraw only pack their arguments into a structure and send it as a message. A
// begin message must succeed before frames are accepted, because it builds the FFmpeg and SDL
// objects that Compress and Draw use. The end messages and ICClose release them.
constexpr DWORD kDvsd = KwFourCC('d', 'v', 's', 'd');
constexpr DWORD kMjpg = KwFourCC('M', 'J', 'P', 'G');

// One structure serves both roles, and code decides which half gets filled. The object must start
// zeroed, since FreeCompress and FreeDraw tell from null pointers what there is to release.
struct Handler {
    DWORD type;
    DWORD code;
    UINT mode;
    // compress
    AVCodecContext* enc;
    AVFrame* picture;
    AVPacket* packet;
    SwsContext* sws;
    // Size of the input pictures as fixed by CompressBegin, with the height stored without its
    // sign. The scaler is built for this size, so Compress turns away other sizes.
    int inWidth, inHeight;
    // draw
    AVCodecContext* dec;
    AVFrame* decoded;
    SwsContext* drawSws;
    SDL_Window* window;
    SDL_Renderer* renderer;
    SDL_Texture* texture;
    // Size of the texture, taken from the format given to DrawBegin. Decoded MJPEG frames are
    // scaled to it, and Present derives the picture's shape from it.
    int drawWidth, drawHeight;
    bool playing;
};

// Works on a half-built or already released state, so CompressBegin can call it from its error
// paths. The FFmpeg free functions that take a pointer's address also null it; sws_freeContext
// does not, hence the explicit reset.
void FreeCompress(Handler* h) {
    if (h->enc) avcodec_free_context(&h->enc);
    if (h->picture) av_frame_free(&h->picture);
    if (h->packet) av_packet_free(&h->packet);
    if (h->sws) sws_freeContext(h->sws);
    h->sws = nullptr;
}

// Releases in reverse order of creation: the texture belongs to the renderer, and the renderer to
// the window.
void FreeDraw(Handler* h) {
    if (h->texture) SDL_DestroyTexture(h->texture);
    if (h->renderer) SDL_DestroyRenderer(h->renderer);
    // A stored window stands for one successful SDL_InitSubSystem, so the matching quit happens
    // only here and the subsystem's reference count stays balanced. DrawBegin does its own quit
    // when window creation fails.
    if (h->window) {
        SDL_DestroyWindow(h->window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    h->texture = nullptr;
    h->renderer = nullptr;
    h->window = nullptr;
    if (h->dec) avcodec_free_context(&h->dec);
    if (h->decoded) av_frame_free(&h->decoded);
    if (h->drawSws) sws_freeContext(h->drawSws);
    h->drawSws = nullptr;
    h->playing = false;
}

// The height may have either sign: positive means rows stored bottom-up, negative top-down. Zero
// sizes are refused, which also keeps later divisions by the picture size valid.
bool IsRgb24(const BITMAPINFOHEADER* b) {
    return b && b->biCompression == BI_RGB && b->biBitCount == 24 && b->biWidth > 0 && b->biHeight != 0;
}

// The compressor's output header for an input: 720 x 480 (120,000 bytes) or 720 x 576.
bool DvGeometry(const BITMAPINFOHEADER* out, int* width, int* height) {
    if (!out || out->biCompression != kDvsd || out->biWidth != 720) return false;
    // The sign of the height is dropped, so -480 is accepted as 480. The output parameters are
    // written only on success.
    const LONG h = out->biHeight < 0 ? -out->biHeight : out->biHeight;
    if (h != 480 && h != 576) return false;
    *width = 720;
    *height = int(h);
    return true;
}

LRESULT CompressBegin(Handler* h, const BITMAPINFOHEADER* in, const BITMAPINFOHEADER* out) {
    int w = 0, ht = 0;
    if (!IsRgb24(in) || !DvGeometry(out, &w, &ht)) return ICERR_BADFORMAT;
    // Both formats are checked before this point, so a refused begin leaves an earlier session
    // usable. From here on the old session is gone, even if a later step fails.
    FreeCompress(h);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    if (!codec) return ICERR_UNSUPPORTED;
    h->enc = avcodec_alloc_context3(codec);
    if (!h->enc) return ICERR_MEMORY;
    h->enc->width = w;
    h->enc->height = ht;
    // The line count picks the whole DV system: 480 lines means 4:1:1 chroma at 30000/1001 frames
    // a second, 576 lines means 4:2:0 at 25. These settings must agree with each other and be in
    // place before avcodec_open2.
    h->enc->pix_fmt = ht == 480 ? AV_PIX_FMT_YUV411P : AV_PIX_FMT_YUV420P;
    h->enc->time_base = ht == 480 ? AVRational{1001, 30000} : AVRational{1, 25};
    h->enc->sample_aspect_ratio = ht == 480 ? AVRational{10, 11} : AVRational{59, 54};
    if (avcodec_open2(h->enc, codec, nullptr) < 0) {
        FreeCompress(h);
        return ICERR_UNSUPPORTED;
    }
    h->picture = av_frame_alloc();
    h->packet = av_packet_alloc();
    if (!h->picture || !h->packet) {
        FreeCompress(h);
        return ICERR_MEMORY;
    }
    // av_frame_get_buffer works out the plane sizes from format, width and height, so all three
    // have to be set first.
    h->picture->format = h->enc->pix_fmt;
    h->picture->width = w;
    h->picture->height = ht;
    if (av_frame_get_buffer(h->picture, 0) < 0) {
        FreeCompress(h);
        return ICERR_MEMORY;
    }
    h->inWidth = int(in->biWidth);
    h->inHeight = int(in->biHeight < 0 ? -in->biHeight : in->biHeight);
    // BGR24 because a 24-bit DIB stores blue first. The scaler also resizes, so the input need not
    // be 720 wide.
    h->sws = sws_getContext(h->inWidth, h->inHeight, AV_PIX_FMT_BGR24, w, ht, h->enc->pix_fmt, SWS_BICUBIC,
                            nullptr, nullptr, nullptr);
    if (!h->sws) {
        FreeCompress(h);
        return ICERR_UNSUPPORTED;
    }
    return ICERR_OK;
}

// The codec's frames carry valid AAUX source and source control packs that say the frame has
// no audio information, at the places IEC 61834-2 gives them, so audio can be filled in later
// by rewriting only the pack data and the samples.
void WriteNoAudioPacks(BYTE* frame, int sequences) {
    // A frame is made of 12000-byte sequences, 10 for 480 lines (120,000 bytes) and 12 for 576
    // (144,000 bytes), so the sequence count alone identifies the system.
    const bool is625 = sequences == 12;
    const DWORD source = 0xC0C00FC0u | (is625 ? 0x00200000u : 0u);
    for (int q = 0; q < sequences; ++q)
        for (int k = 0; k < 9; ++k) {
            // Nine audio blocks per sequence, the first 480 bytes in and then one every 1280
            // bytes; the 3 skipped bytes are the block's own header. For q = 1, k = 0 the pack
            // starts at 12000 + 480 + 3 = 12483.
            BYTE* pack = frame + q * 12000 + 480 + 1280 * k + 3;
            // The two packs sit in audio blocks 3 and 4 of even sequences and 0 and 1 of odd ones.
            // The other blocks get a pack of all 0xFF bytes.
            const int first = q % 2 == 0 ? 3 : 0;
            DWORD data = 0xFFFFFFFFu;
            BYTE header = 0xFF;
            if (k == first) header = 0x50, data = source;
            if (k == first + 1) header = 0x51, data = 0xFFA0CF3Fu;
            pack[0] = header;
            // The lowest byte goes out first, so 0xFFA0CF3F is written as 3F CF A0 FF whatever the
            // machine's byte order.
            for (int i = 0; i < 4; ++i) pack[1 + i] = BYTE(data >> (8 * i));
        }
}

// Encodes one picture using the objects CompressBegin built. The output buffer's capacity is not
// known here: the caller must provide 120,000 or 144,000 bytes, the figure ICM_COMPRESS_GET_SIZE
// reports.
DWORD Compress(Handler* h, ICCOMPRESS* c) {
    if (!h->enc || !c->lpbiInput || !c->lpInput || !c->lpOutput || !c->lpbiOutput) return DWORD(ICERR_BADPARAM);
    const BITMAPINFOHEADER* in = c->lpbiInput;
    const int ih = int(in->biHeight < 0 ? -in->biHeight : in->biHeight);
    if (!IsRgb24(in) || in->biWidth != h->inWidth || ih != h->inHeight) return DWORD(ICERR_BADFORMAT);
    // DIB rows are padded to a multiple of four bytes: a width of 5 gives 15 bytes of pixels and a
    // stride of 16.
    const int stride = ((int(in->biWidth) * 3) + 3) & ~3;
    const uint8_t* src = static_cast<const uint8_t*>(c->lpInput);
    int srcStride = stride;
    // The top row of a bottom-up picture is the last one in memory. Starting there with a negative
    // stride lets the scaler read it top-down without a copy.
    if (in->biHeight > 0) {  // bottom-up rows
        src += size_t(stride) * size_t(ih - 1);
        srcStride = -stride;
    }
    // The encoder may still hold a reference to the previous picture's buffer; this gives the
    // frame a buffer of its own before the scaler overwrites it.
    if (av_frame_make_writable(h->picture) < 0) return DWORD(ICERR_MEMORY);
    const uint8_t* planes[1] = {src};
    const int strides[1] = {srcStride};
    sws_scale(h->sws, planes, strides, 0, ih, h->picture->data, h->picture->linesize);
    h->picture->pts = c->lFrameNum;
    if (avcodec_send_frame(h->enc, h->picture) < 0) return DWORD(ICERR_INTERNAL);
    // DV codes each frame by itself with no delay, so one packet is expected straight after each
    // frame sent.
    if (avcodec_receive_packet(h->enc, h->packet) < 0) return DWORD(ICERR_INTERNAL);
    const DWORD frameBytes = h->enc->height == 480 ? 120000u : 144000u;
    // Checked before the copy, because the fixed frame size governs both the memcpy and the
    // offsets WriteNoAudioPacks writes to.
    if (DWORD(h->packet->size) != frameBytes) {
        av_packet_unref(h->packet);
        return DWORD(ICERR_INTERNAL);
    }
    std::memcpy(c->lpOutput, h->packet->data, frameBytes);
    av_packet_unref(h->packet);
    WriteNoAudioPacks(static_cast<BYTE*>(c->lpOutput), h->enc->height == 480 ? 10 : 12);
    c->lpbiOutput->biSizeImage = frameBytes;
    if (c->lpdwFlags) *c->lpdwFlags = 0x10;  // key frame
    return DWORD(ICERR_OK);
}

// Display number from the environment. Unset, empty or non-numeric text gives 0, and DrawBegin
// replaces a number outside the connected displays with 0.
int DrawDisplay() {
    const char* v = std::getenv("VANTOREL_DRAW_DISPLAY");
    return v && *v ? std::atoi(v) : 0;
}

bool DrawFormatOk(const BITMAPINFOHEADER* b) {
    return b && b->biWidth > 0 && b->biHeight != 0 && (b->biCompression == kMjpg || IsRgb24(b));
}

LRESULT DrawBegin(Handler* h, const ICDRAWBEGIN* d) {
    if (!d || !DrawFormatOk(d->lpbi)) return ICERR_BADFORMAT;
    if (std::strcmp(kwplat::WinBackendName(), "sdl") != 0) return ICERR_UNSUPPORTED;
    // As in CompressBegin, the checks come first and a repeated begin then replaces the old
    // window. The window, renderer and texture must be created in that order.
    FreeDraw(h);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return ICERR_UNSUPPORTED;
    int display = DrawDisplay();
    if (display < 0 || display >= SDL_GetNumVideoDisplays()) display = 0;
    SDL_Rect bounds{};
    SDL_GetDisplayBounds(display, &bounds);
    h->window = SDL_CreateWindow("Video output", bounds.x, bounds.y, bounds.w, bounds.h,
                                 SDL_WINDOW_BORDERLESS | SDL_WINDOW_SHOWN | SDL_WINDOW_ALWAYS_ON_TOP);
    if (!h->window) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return ICERR_UNSUPPORTED;
    }
    h->renderer = SDL_CreateRenderer(h->window, -1, SDL_RENDERER_SOFTWARE);
    h->drawWidth = int(d->lpbi->biWidth);
    h->drawHeight = int(d->lpbi->biHeight < 0 ? -d->lpbi->biHeight : d->lpbi->biHeight);
    if (h->renderer)
        h->texture = SDL_CreateTexture(h->renderer, SDL_PIXELFORMAT_RGB24, SDL_TEXTUREACCESS_STREAMING, h->drawWidth,
                                       h->drawHeight);
    if (!h->renderer || !h->texture) {
        FreeDraw(h);
        return ICERR_UNSUPPORTED;
    }
    // Only MJPEG needs a decoder. After an RGB begin dec stays null, and Draw uses that to refuse
    // MJPEG frames.
    if (d->lpbi->biCompression == kMjpg) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        h->dec = codec ? avcodec_alloc_context3(codec) : nullptr;
        h->decoded = av_frame_alloc();
        if (!h->dec || !h->decoded || avcodec_open2(h->dec, codec, nullptr) < 0) {
            FreeDraw(h);
            return ICERR_UNSUPPORTED;
        }
    }
    // The draw colour stays set on the renderer, so the later clears in Present also paint the
    // borders black.
    SDL_SetRenderDrawColor(h->renderer, 0, 0, 0, 255);
    SDL_RenderClear(h->renderer);
    SDL_RenderPresent(h->renderer);
    return ICERR_OK;
}

void Present(Handler* h) {
    SDL_PumpEvents();
    int ww = 0, wh = 0;
    SDL_GetWindowSize(h->window, &ww, &wh);
    // Fit the picture into the display, keeping its shape.
    SDL_Rect dst{0, 0, ww, wh};
    // Cross-multiplying compares the two shapes without fractions. A 720 x 480 picture on 1920 x
    // 1080 gives 921600 > 777600, so the height fills the display, the width becomes 777600 / 480
    // = 1620 and x is 150. On 1024 x 768 the other branch gives a height of 682 and y = 43.
    if (long(ww) * h->drawHeight > long(wh) * h->drawWidth) {
        dst.w = int(long(wh) * h->drawWidth / h->drawHeight);
        dst.x = (ww - dst.w) / 2;
    } else {
        dst.h = int(long(ww) * h->drawHeight / h->drawWidth);
        dst.y = (wh - dst.h) / 2;
    }
    // The clear is needed because the copy covers only dst, and the back buffer's contents are not
    // defined after a present.
    SDL_RenderClear(h->renderer);
    SDL_RenderCopy(h->renderer, h->texture, nullptr, &dst);
    SDL_RenderPresent(h->renderer);
}

DWORD Draw(Handler* h, const ICDRAW* d) {
    if (!h->window || !d || !d->lpFormat) return DWORD(ICERR_ERROR);
    const BITMAPINFOHEADER* fmt = static_cast<const BITMAPINFOHEADER*>(d->lpFormat);
    // No data is not an error: the call succeeds and the last picture stays on the display.
    if (!d->lpData) return DWORD(ICERR_OK);
    void* pixels = nullptr;
    int pitch = 0;
    if (fmt->biCompression == kMjpg) {
        if (!h->dec) return DWORD(ICERR_BADFORMAT);
        AVPacket* pkt = av_packet_alloc();
        if (!pkt) return DWORD(ICERR_MEMORY);
        // The packet only borrows the caller's memory. It has no buffer reference, so
        // av_packet_free releases the packet alone and the decoder copies whatever it needs to
        // keep.
        pkt->data = static_cast<uint8_t*>(d->lpData);
        pkt->size = int(d->cbData);
        int r = avcodec_send_packet(h->dec, pkt);
        av_packet_free(&pkt);
        if (r < 0 || avcodec_receive_frame(h->dec, h->decoded) < 0) return DWORD(ICERR_BADFORMAT);
        // The context is reused from frame to frame and rebuilt only when the decoded size or
        // pixel format changes, so the stream's frames may differ in size from the format given at
        // begin.
        h->drawSws = sws_getCachedContext(h->drawSws, h->decoded->width, h->decoded->height,
                                          AVPixelFormat(h->decoded->format), h->drawWidth, h->drawHeight,
                                          AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!h->drawSws || SDL_LockTexture(h->texture, nullptr, &pixels, &pitch) != 0) return DWORD(ICERR_ERROR);
        uint8_t* dst[1] = {static_cast<uint8_t*>(pixels)};
        const int dstStride[1] = {pitch};
        sws_scale(h->drawSws, h->decoded->data, h->decoded->linesize, 0, h->decoded->height, dst, dstStride);
        av_frame_unref(h->decoded);
    } else {
        if (!IsRgb24(fmt) || fmt->biWidth != h->drawWidth) return DWORD(ICERR_BADFORMAT);
        if (SDL_LockTexture(h->texture, nullptr, &pixels, &pitch) != 0) return DWORD(ICERR_ERROR);
        const int stride = ((int(fmt->biWidth) * 3) + 3) & ~3;
        const BYTE* src = static_cast<const BYTE*>(d->lpData);
        for (int y = 0; y < h->drawHeight; ++y) {
            // Turns bottom-up rows over: with 480 rows, output row 0 reads source row 479. The
            // texture's pitch can be larger than the row, so source and target rows are addressed
            // separately.
            const int row = fmt->biHeight > 0 ? h->drawHeight - 1 - y : y;
            const BYTE* s = src + size_t(row) * size_t(stride);
            BYTE* o = static_cast<BYTE*>(pixels) + size_t(y) * size_t(pitch);
            for (int x = 0; x < h->drawWidth; ++x) {
                // Swaps blue and red, since the DIB holds B, G, R and the texture R, G, B.
                o[3 * x] = s[3 * x + 2];
                o[3 * x + 1] = s[3 * x + 1];
                o[3 * x + 2] = s[3 * x];
            }
        }
    }
    SDL_UnlockTexture(h->texture);
    Present(h);
    return DWORD(ICERR_OK);
}

// The single list of what can be opened: ICOpen, ICInfo and ICGetInfo all search it. A new entry
// also needs its code handled in ICSendMessage.
const struct {
    DWORD type, code;
    UINT modes;
    const char* description;
} kInstalled[] = {
    {ICTYPE_VIDEO, kDvsd, ICMODE_COMPRESS | ICMODE_QUERY, "DV Video Encoder"},
    {ICTYPE_VIDEO, kMjpg, ICMODE_DRAW | ICMODE_QUERY, "MJPEG Full-Screen Draw Handler"},
};

}  // namespace

HIC ICOpen(DWORD fccType, DWORD fccHandler, UINT mode) {
    for (const auto& e : kInstalled) {
        if (e.type != fccType || e.code != fccHandler) continue;
        // A mode of 0 skips the check; otherwise one shared bit is enough.
        if (mode && !(e.modes & mode)) return nullptr;
        // The braces zero the structure, which the release functions rely on. The caller owns the
        // result until ICClose.
        Handler* h = new (std::nothrow) Handler{};
        if (!h) return nullptr;
        h->type = fccType;
        h->code = fccHandler;
        h->mode = mode;
        return reinterpret_cast<HIC>(h);
    }
    return nullptr;
}

LRESULT ICClose(HIC hic) {
    Handler* h = reinterpret_cast<Handler*>(hic);
    if (!h) return ICERR_BADPARAM;
    FreeCompress(h);
    FreeDraw(h);
    delete h;
    return ICERR_OK;
}

// Handles are not validated beyond null, and p1 and p2 are cast to whatever structure the message
// implies, so the caller must pass the right type.
LRESULT ICSendMessage(HIC hic, UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
    Handler* h = reinterpret_cast<Handler*>(hic);
    if (!h) return ICERR_BADPARAM;
    const bool compress = h->code == kDvsd, draw = h->code == kMjpg;
    switch (msg) {
    case ICM_COMPRESS_QUERY: {
        int w = 0, ht = 0;
        // The output format is optional here: with p2 null, only the input is judged.
        return compress && IsRgb24(reinterpret_cast<const BITMAPINFOHEADER*>(p1)) &&
                       (!p2 || DvGeometry(reinterpret_cast<const BITMAPINFOHEADER*>(p2), &w, &ht))
                   ? ICERR_OK
                   : ICERR_BADFORMAT;
    }
    case ICM_COMPRESS_GET_SIZE: {
        int w = 0, ht = 0;
        // A size query has no error code of its own; 0 means the format or handler does not fit.
        if (!compress || !DvGeometry(reinterpret_cast<const BITMAPINFOHEADER*>(p2), &w, &ht)) return 0;
        return ht == 480 ? 120000 : 144000;
    }
    case ICM_COMPRESS_BEGIN:
        if (!compress) return ICERR_UNSUPPORTED;
        return CompressBegin(h, reinterpret_cast<const BITMAPINFOHEADER*>(p1),
                             reinterpret_cast<const BITMAPINFOHEADER*>(p2));
    case ICM_COMPRESS:
        if (!compress) return ICERR_UNSUPPORTED;
        // Compress returns error codes as unsigned DWORDs. Going through LONG restores the sign,
        // so a negative code stays negative in a wider LRESULT.
        return LRESULT(LONG(Compress(h, reinterpret_cast<ICCOMPRESS*>(p1))));
    case ICM_COMPRESS_END:
        // Needs no handler check: on a draw handler the compressor fields are null and nothing
        // happens. ICM_DRAW_END works the same way on a compressor.
        FreeCompress(h);
        return ICERR_OK;
    case ICM_DRAW_QUERY:
        return draw && DrawFormatOk(reinterpret_cast<const BITMAPINFOHEADER*>(p1)) ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_DRAW_BEGIN:
        if (!draw) return ICERR_UNSUPPORTED;
        return DrawBegin(h, reinterpret_cast<const ICDRAWBEGIN*>(p1));
    case ICM_DRAW:
        if (!draw) return ICERR_UNSUPPORTED;
        return LRESULT(LONG(Draw(h, reinterpret_cast<const ICDRAW*>(p1))));
    case ICM_DRAW_START:
    case ICM_DRAW_START_PLAY:
        // Starting needs the window from DrawBegin. Draw does not look at playing, so frames are
        // shown whether or not a start was sent.
        if (!draw || !h->window) return ICERR_ERROR;
        h->playing = true;
        return ICERR_OK;
    case ICM_DRAW_STOP:
    case ICM_DRAW_STOP_PLAY:
        h->playing = false;
        return ICERR_OK;
    case ICM_DRAW_END:
        FreeDraw(h);
        return ICERR_OK;
    default:
        return ICERR_UNSUPPORTED;
    }
}

BOOL ICInfo(DWORD fccType, DWORD index, ICINFO* info) {
    DWORD n = 0;
    for (const auto& e : kInstalled) {
        if (fccType && e.type != fccType) continue;
        // The index counts only entries of the requested type, and a type of 0 matches all of
        // them. For video, index 1 passes over the DV entry and returns the MJPG one; index 2
        // returns FALSE.
        if (n++ != index) continue;
        if (info) {
            std::memset(info, 0, sizeof *info);
            info->dwSize = sizeof *info;
            info->fccType = e.type;
            info->fccHandler = e.code;
        }
        return TRUE;
    }
    return FALSE;
}

LRESULT ICGetInfo(HIC hic, ICINFO* info, DWORD size) {
    Handler* h = reinterpret_cast<Handler*>(hic);
    // Returns the number of bytes filled in, so 0 signals a bad handle, a null pointer or a buffer
    // too small for the structure.
    if (!h || !info || size < sizeof *info) return 0;
    for (const auto& e : kInstalled)
        if (e.type == h->type && e.code == h->code) {
            std::memset(info, 0, sizeof *info);
            info->dwSize = sizeof *info;
            info->fccType = e.type;
            info->fccHandler = e.code;
            // Widens byte by byte, which is right for the table's ASCII text. The memset before it
            // supplies the terminating zero.
            for (int i = 0; e.description[i] && i < 127; ++i) info->szDescription[i] = WCHAR(e.description[i]);
            return LRESULT(sizeof *info);
        }
    return 0;
}

DWORD ICCompress(HIC hic, DWORD flags, LPBITMAPINFOHEADER outFormat, LPVOID outData, LPBITMAPINFOHEADER inFormat,
                 LPVOID inData, DWORD* ckid, DWORD* outFlags, LONG frameNum, DWORD frameSize, DWORD quality,
                 LPBITMAPINFOHEADER, LPVOID) {
    // The initialiser is positional, so its order must follow ICCOMPRESS's fields. The two unnamed
    // parameters go unused, as each DV frame is coded without reference to another. The structure
    // can live on the stack because the message is handled before the call returns.
    ICCOMPRESS c{flags, outFormat, outData, inFormat, inData, ckid, outFlags, frameNum, frameSize, quality};
    return DWORD(LONG(ICSendMessage(hic, ICM_COMPRESS, DWORD_PTR(&c), sizeof c)));
}

DWORD ICDrawBegin(HIC hic, DWORD flags, HANDLE palette, HWND window, HDC dc, int xDst, int yDst, int dxDst, int dyDst,
                  LPBITMAPINFOHEADER format, int xSrc, int ySrc, int dxSrc, int dySrc, DWORD rate, DWORD scale) {
    // DrawBegin reads only the format from this structure. The window and rectangles passed in
    // have no effect on where the picture appears.
    ICDRAWBEGIN d{flags, palette, window, dc, xDst, yDst, dxDst, dyDst, format, xSrc, ySrc, dxSrc, dySrc, rate, scale};
    return DWORD(LONG(ICSendMessage(hic, ICM_DRAW_BEGIN, DWORD_PTR(&d), sizeof d)));
}

DWORD ICDraw(HIC hic, DWORD flags, LPVOID format, LPVOID data, DWORD size, LONG time) {
    // The time is carried along but not waited for: Draw presents the picture at once, so pacing
    // is up to the caller.
    ICDRAW d{flags, format, data, size, time};
    return DWORD(LONG(ICSendMessage(hic, ICM_DRAW, DWORD_PTR(&d), sizeof d)));
}
