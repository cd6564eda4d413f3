// The loop read stream and the two loop exports.
#include "app/render/loopstream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/render/loopstretch.h"
#include "app/render/stretchmarkers.h"
#include "kernel/audio/channellayout.h"
#include "kernel/audio/convert.h"
#include "kernel/media/fileio/fileioifaces.h"

namespace {

// Frames rendered per pass of the exports: the float block stays small whatever is asked.
constexpr LONGLONG kPassFrames = 4096;

// The render block is released with std::free, so a replacement set through
// LoopRead_SetBlockAllocator must return memory that std::free accepts.
void* HeapBlock(size_t bytes) {
    return std::malloc(bytes);
}

// Atomic because the allocator can be replaced while another thread is inside
// KwAudioStream_ReadExLoop, which loads it once per call.
std::atomic<LoopReadBlockAllocFn> g_blockAlloc{HeapBlock};

WAVEFORMATEX FloatStereo(DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = 8;
    f.nAvgBytesPerSec = rate * 8;
    return f;
}

// The output format's sample type with two channels.
WAVEFORMATEX StereoOf(const WAVEFORMATEX& f) {
    // The format tag, bit depth and rate carry over; the sizes that depend on the channel count
    // are worked out again. 16-bit at 44100 Hz gives 4 bytes a frame and 176400 bytes a second,
    // whatever the channel count was.
    WAVEFORMATEX s = f;
    s.cbSize = 0;
    s.nChannels = 2;
    s.nBlockAlign = static_cast<WORD>(2 * (f.wBitsPerSample / 8));
    s.nAvgBytesPerSec = f.nSamplesPerSec * s.nBlockAlign;
    return s;
}

// The stretcher takes positions of one pass; far positions keep their place in it.
bool PassPosition(const tKWLOOPINFO* loop, LONG tempo, DWORD rate, LONGLONG p, LONGLONG n, int32_t* out) {
    // Compared as INT32_MAX - n so that the end of the run, not just its start, fits 32 bits. With
    // a pass of 96000 frames, p = 2147483000 and n = 4096 fold to 59000, the same place in the
    // repeating loop.
    if (p > INT32_MAX - n) {
        const int64_t pass = Stretch_LoopOutputLength(loop, tempo, rate);
        if (pass <= 0) return false;
        p %= pass;
    }
    // Checked again after the fold: a negative position is refused, and so is a remainder still
    // too large because the pass itself is huge.
    if (p < 0 || p > INT32_MAX - n) return false;
    *out = static_cast<int32_t>(p);
    return true;
}

// ReadFrames may grow scratch_ and rebuild segment lists in loop_ without a lock, so calls to it
// on one stream must not overlap. The reference count alone is atomic.
class LoopReadStream final : public IKwReadAudioStream {
public:
    ~LoopReadStream() {
        LoopInfo_Destroy(loop_);
        std::free(scratch_);
    }

    HRESULT Init(const tKWLOOPINFO* src, const WAVEFORMATEX* sourceFormat, const WAVEFORMATEX* outputFormat,
                 LONG tempo, LONG key) {
        source_ = *sourceFormat;
        source_.cbSize = 0;
        output_ = *outputFormat;
        output_.cbSize = 0;
        // Settled before the length is computed, so that the length and every later render use the
        // same tempo.
        tempo_ = tempo > 0 ? tempo : KWLOOPREAD_DEFAULT_TEMPO;
        key_ = key;
        channelsDiffer_ = output_.nChannels != source_.nChannels;
        // The length comes from the beats and the tempo, not from the amount of sample data: 16
        // beats at 500000 and 44100 Hz are 352800 frames.
        length_ = LoopRead_LengthFrames(src->chunk.beats, tempo_, output_.nSamplesPerSec);
        // Rendered from a copy of its own: the track's record may be rendered by others.
        HRESULT hr = LoopInfo_Create(&loop_);
        if (FAILED(hr)) return hr;
        loop_->chunk = src->chunk;
        loop_->format = src->format;
        loop_->data = src->data;
        loop_->dataSize = src->dataSize;
        // Rendering rewrites a slice's segment list and crossfade memos, which is why the markers
        // and slices are duplicated while the samples are only referenced.
        hr = Stretch_CopyMarkerSet(&loop_->markers, &src->markers);
        if (SUCCEEDED(hr)) hr = Stretch_BuildMarkerSegments(loop_, 0, nullptr);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!(iid == IID_IUnknown) && !(iid == IID_IKwReadAudioStream)) return E_NOINTERFACE;
        *out = static_cast<IKwReadAudioStream*>(this);
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs_ is gone once the object deletes itself.
        const ULONG n = --refs_;
        if (!n) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format) override {
        if (!format) return E_POINTER;
        *format = output_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* frames) override {
        if (!frames) return E_POINTER;
        *frames = static_cast<ULONGLONG>(length_);
        return S_OK;
    }
    // Each call names its own start frame and the stream keeps no read position, so reads may come
    // in any order. A count of zero, or a buffer smaller than one frame, gives E_INVALIDARG rather
    // than S_FALSE.
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD bufferSize,
                                         DWORD* framesRead) override {
        if (framesRead) *framesRead = 0;
        if (!buffer) return E_POINTER;
        // Compared unsigned, before the cast below, so that a huge start frame cannot turn into a
        // negative position.
        if (first >= static_cast<ULONGLONG>(length_)) return S_FALSE;
        if (!output_.nBlockAlign) return E_UNEXPECTED;
        LONGLONG n = std::min<LONGLONG>(count, length_ - static_cast<LONGLONG>(first));
        n = std::min<LONGLONG>(n, bufferSize / output_.nBlockAlign);
        if (n <= 0) return E_INVALIDARG;
        const WAVEFORMATEX stereo = StereoOf(output_);
        const WAVEFORMATEX floats = FloatStereo(output_.nSamplesPerSec);
        const LONG type = static_cast<LONG>(KwAudio_GetSampleType(&stereo));
        LONGLONG position = static_cast<LONGLONG>(first);
        LONGLONG got = 0;
        HRESULT hr;
        // Only a two-channel source read as two channels renders straight into the caller's
        // buffer; mono to mono also takes the detour, since the renderer writes stereo frames.
        if (channelsDiffer_ || source_.nChannels == 1 || output_.nChannels != 2) {
            // Rendered as stereo aside, then averaged or spread to the output's channels.
            const size_t need = static_cast<size_t>(n) * std::max<size_t>(stereo.nBlockAlign, output_.nBlockAlign);
            // The block only grows and is kept between reads. A failed realloc leaves the old
            // block and its size valid for the next call.
            if (need > scratchSize_) {
                void* grown = std::realloc(scratch_, need);
                if (!grown) return E_OUTOFMEMORY;
                scratch_ = grown;
                scratchSize_ = need;
            }
            hr = KwAudioStream_ReadExLoop(scratch_, n, &got, type, &stereo, &source_, length_, &position, loop_,
                                          tempo_, key_, &floats);
            if (SUCCEEDED(hr) && got > 0)
                hr = KwAudio_ChannelChangeAvg(buffer, output_.nChannels, scratch_, &stereo, static_cast<int>(got));
        } else {
            hr = KwAudioStream_ReadExLoop(buffer, n, &got, type, &stereo, &source_, length_, &position, loop_, tempo_,
                                          key_, &floats);
        }
        if (FAILED(hr)) return hr;
        if (framesRead) *framesRead = static_cast<DWORD>(got);
        return got > 0 ? S_OK : S_FALSE;
    }

private:
    // Starts at the creator's own reference, which LoopRead_Create hands to its caller.
    std::atomic<ULONG> refs_{1};
    tKWLOOPINFO* loop_ = nullptr;
    WAVEFORMATEX source_{};
    WAVEFORMATEX output_{};
    bool channelsDiffer_ = false;
    void* scratch_ = nullptr;
    size_t scratchSize_ = 0;
    LONGLONG length_ = 0;
    LONG tempo_ = KWLOOPREAD_DEFAULT_TEMPO;
    LONG key_ = KWLOOPREAD_NOKEY;
};

}  // namespace

// The result is not clamped to the loop: with length 352800, origin 2 and position -100 give
// 352700, but a position before 0 or past the end is stored as it is. An unknown origin changes
// nothing.
extern "C" HRESULT KwAudioStream_SeekLoop(LONGLONG position, DWORD origin, LONGLONG* newPosition, LONGLONG length,
                                          LONGLONG* current, const WAVEFORMATEX*) {
    if (!current) return E_POINTER;
    switch (origin) {
        case 0:
        case 0x100:
            *current = position;
            break;
        case 1:
            *current += position;
            break;
        case 2:
            *current = position + length;
            break;
        default:
            return E_INVALIDARG;
    }
    if (newPosition) *newPosition = *current;
    return S_OK;
}

extern "C" HRESULT KwAudioStream_ReadExLoop(void* buffer, LONGLONG frames, LONGLONG* framesRead, LONG,
                                            const WAVEFORMATEX* outputFormat, const WAVEFORMATEX* sourceFormat,
                                            LONGLONG length, LONGLONG* position, tKWLOOPINFO* loop, LONG tempo,
                                            LONG key, const WAVEFORMATEX* floatFormat) {
    if (framesRead) *framesRead = 0;
    if (!buffer || !outputFormat || !sourceFormat || !position || !loop) return E_POINTER;
    // Being at the end is a success with nothing read, and the buffer is left untouched.
    if (*position >= length || frames <= 0) return S_OK;
    frames = std::min(frames, length - *position);
    if (!outputFormat->nSamplesPerSec || !sourceFormat->nSamplesPerSec) return E_INVALIDARG;
    const WAVEFORMATEX out = StereoOf(*outputFormat);
    const WAVEFORMATEX floats = floatFormat ? *floatFormat : FloatStereo(outputFormat->nSamplesPerSec);
    if (floats.wFormatTag != WAVE_FORMAT_IEEE_FLOAT || floats.nChannels != 2 || floats.wBitsPerSample != 32)
        return E_INVALIDARG;
    // The stretcher reads the loop's samples at this step: the key's pitch, and the source's
    // rate against the rate the frames are rendered at.
    const double rate = LoopRead_PitchRatio(loop, key) * double(sourceFormat->nSamplesPerSec) /
                        double(floats.nSamplesPerSec);
    int32_t tempoWords[4] = {static_cast<int32_t>(tempo > 0 ? tempo : KWLOOPREAD_DEFAULT_TEMPO), 0, 0, 0};

    const LONGLONG pass = std::min(frames, kPassFrames);
    auto* block = static_cast<float*>(g_blockAlloc.load()(static_cast<size_t>(pass) * floats.nBlockAlign));
    float* scratch = block ? Stretch_AllocScratch() : nullptr;
    if (!block || !scratch) {
        // Silence, and the failure said: a file of silence is not a saved loop.
        if (block) std::free(block);
        // The whole clipped request is silenced, yet the position stays put and the reported count
        // stays 0.
        std::memset(buffer, 0, static_cast<size_t>(frames) * out.nBlockAlign);
        return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    LONGLONG done = 0;
    auto* dst = static_cast<BYTE*>(buffer);
    // A request of 10000 frames runs as passes of 4096, 4096 and 1808. Errors leave by break, not
    // return, so that both work blocks are freed below.
    while (done < frames) {
        const LONGLONG n = std::min(pass, frames - done);
        int32_t at = 0;
        if (!PassPosition(loop, tempoWords[0], floats.nSamplesPerSec, *position + done, n, &at)) {
            hr = E_INVALIDARG;
            break;
        }
        // The block is reused by each pass, so it must be overwritten; mixing would add the
        // previous pass to this one. No lock is passed because the scratch belongs to this call
        // alone.
        hr = Stretch_RenderLoop(loop, at, block, static_cast<int32_t>(n), 0, 0, 2, 1.0f, 1.0f, rate, tempoWords,
                                scratch, nullptr, 0, KWSTRETCH_OVERWRITE, &floats);
        if (FAILED(hr)) break;
        hr = KwAudio_Copy(&out, dst + static_cast<size_t>(done) * out.nBlockAlign, &floats, block,
                          static_cast<DWORD>(n), 1.0f);
        if (FAILED(hr)) break;
        // Counted only once converted, so after a failure the position and the reported count
        // cover just the finished passes.
        done += n;
    }
    Stretch_FreeScratch(scratch);
    std::free(block);
    *position += done;
    if (framesRead) *framesRead = done;
    return FAILED(hr) ? hr : S_OK;
}

double LoopRead_PitchRatio(const tKWLOOPINFO* loop, LONG key) {
    if (!loop || key == KWLOOPREAD_NOKEY || !(loop->chunk.flags & KWLOOP_ROOTNOTE)) return 1.0;
    // Pitch classes, whatever the octave of either.
    LONG u = ((key % 12) + 12) % 12 - LONG(loop->chunk.rootNote % 12);
    // The difference lies between -11 and 11, so one fold is enough. Key 60 with root 57 gives 0 -
    // 9 = -9, which becomes +3; a difference of 6 becomes -6.
    if (u > 5) u -= 12;
    if (u < -6) u += 12;
    return Track_SemitonesToRatio(double(u));
}

LONGLONG LoopRead_LengthFrames(uint32_t beats, LONG tempo, DWORD rate) {
    if (tempo <= 0) return 0;
    // Beats times tempo fits 64 bits, but the rate can push the product past them. Adding half the
    // divisor rounds: 3 beats at 333333 and 44100 Hz are 44099.96 frames, returned as 44100.
    const unsigned __int128 product = static_cast<unsigned __int128>(uint64_t(beats) * uint64_t(tempo)) * rate;
    return static_cast<LONGLONG>((product + 500000) / 1000000);
}

HRESULT LoopRead_Create(const tKWLOOPINFO* loop, const WAVEFORMATEX* sourceFormat, const WAVEFORMATEX* outputFormat,
                        LONG tempo, LONG key, IKwReadAudioStream** out) {
    if (out) *out = nullptr;
    if (!loop || !sourceFormat || !outputFormat || !out) return E_POINTER;
    if (!outputFormat->nSamplesPerSec || !outputFormat->nChannels || !outputFormat->nBlockAlign ||
        !sourceFormat->nSamplesPerSec || !sourceFormat->nChannels)
        return E_INVALIDARG;
    auto* stream = new (std::nothrow) LoopReadStream;
    if (!stream) return E_OUTOFMEMORY;
    const HRESULT hr = stream->Init(loop, sourceFormat, outputFormat, tempo, key);
    if (FAILED(hr)) {
        // Dropping the only reference deletes the stream, along with whatever Init had already set
        // up.
        stream->Release();
        return hr;
    }
    *out = stream;
    return S_OK;
}

// Covers only the float block of KwAudioStream_ReadExLoop; the stretcher's scratch and the
// stream's own buffer are allocated elsewhere.
void LoopRead_SetBlockAllocator(LoopReadBlockAllocFn alloc) {
    g_blockAlloc.store(alloc ? alloc : HeapBlock);
}
