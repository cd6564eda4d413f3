// Media stream stages and the chain builder. The buffer pair is process-wide and only valid
// during one read; chains are built and read on one thread at a time (the mixing thread, or
// the preview under its lock). A block the reader has not finished within the reader's short
// bound is rendered as silence and counted, never waited for without limit.
#include "app/render/mediastream.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/render/loopstretch.h"
#include "app/render/olastretch.h"
#include "app/render/stretchmarkers.h"
#include "kernel/audio/convert.h"
#include "kernel/audio/resample2.h"
#include "kernel/audio/sampletype.h"
#include "platform/realtime.h"

namespace {

struct BufferPair {
    BYTE* raw[2] = {};
    size_t capacity = 0;
    // Chains made (the audio threads' pair): the chain builder makes them beside the UI thread.
    std::atomic<int> users{0};
    // The scratch block the loop stretch stages render their pitch path into; made with the
    // first loop stage (or read) and freed with the buffer pair.
    float* loopScratch = nullptr;
};
// The audio threads' pair: the threads that carry the real-time mark (the mixing thread)
// read their chains into it.
BufferPair g_shared;
// A render worker's own pair (null on every other thread).
thread_local BufferPair* t_own = nullptr;

void FreePair(BufferPair& p) {
    free(p.raw[0]);
    free(p.raw[1]);
    Stretch_FreeScratch(p.loopScratch);
    p.raw[0] = p.raw[1] = nullptr;
    p.capacity = 0;
    p.loopScratch = nullptr;
}

// Any other thread that reads a chain (a render to a file, the UI) has a pair of its own, made
// when it first reads and freed when it ends, so that it never writes into the buffers the
// mixing thread is reading.
struct ThreadPair {
    BufferPair pair;
    ~ThreadPair() { FreePair(pair); }
};
thread_local ThreadPair t_other;

BufferPair& Pair() {
    if (t_own) return *t_own;
    return KwRealTimeIsMarked() ? g_shared : t_other.pair;
}

float* LoopScratchOf(BufferPair& pair) {
    if (!pair.loopScratch)
        pair.loopScratch = Stretch_AllocScratch();
    return pair.loopScratch;
}

float* LoopScratch() {
    return LoopScratchOf(Pair());
}

BYTE* Aligned(int index) {
    auto p = reinterpret_cast<uintptr_t>(Pair().raw[index]);
    return reinterpret_cast<BYTE*>((p + 15) & ~uintptr_t(15));
}

HRESULT GrowPair(BufferPair& g_pair, size_t bytes) {
    if (bytes <= g_pair.capacity) return S_OK;
    BYTE* a = static_cast<BYTE*>(malloc(bytes + 16));
    BYTE* b = static_cast<BYTE*>(malloc(bytes + 16));
    if (!a || !b) {
        free(a);
        free(b);
        return E_OUTOFMEMORY;
    }
    free(g_pair.raw[0]);
    free(g_pair.raw[1]);
    g_pair.raw[0] = a;
    g_pair.raw[1] = b;
    g_pair.capacity = bytes;
    return S_OK;
}

HRESULT Grow(size_t bytes) {
    return GrowPair(Pair(), bytes);
}

// What a pair holds before an audio thread first reads into it: a read of thousands of frames
// through any chain fits, so that play does not grow it on the audio threads.
constexpr size_t kReservedBytes = size_t(32768) * 8 * sizeof(float);

void Reserve(BufferPair& p) {
    GrowPair(p, kReservedBytes);
    LoopScratchOf(p);
}

WAVEFORMATEX FloatFormat(WORD channels, DWORD rate) {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = 32;
    f.nBlockAlign = static_cast<WORD>(4 * channels);
    f.nAvgBytesPerSec = f.nBlockAlign * rate;
    return f;
}

// Reads the stream's frames through the reader's cached blocks and converts them.
class SourceStage final : public AudioStage {
public:
    IKwReadAudioStream* stream = nullptr;
    LONGLONG start = 0;
    int ioMode = 0;
    BOOL wrap = FALSE;
    DWORD requestClass = KWREAD_PLAYBACK;
    KWAUDIOCOPYFUNC copy = nullptr;
    WORD srcAlign = 0;

    HRESULT Read(LONGLONG p, LONGLONG n, LONGLONG* framesOut) override {
        if (framesOut) *framesOut = 0;
        BYTE* out = OutBuffer();
        const WORD align = format.nBlockAlign;
        const LONGLONG length = KwAudioStream_Length(stream);
        p += start;
        if (wrap && length > 0) p = ((p % length) + length) % length;
        LONGLONG done = 0;
        if (p < 0) {
            const LONGLONG s = std::min(n, -p);
            KwAudio_FillSilence(&format, out, static_cast<DWORD>(s));
            done = s;
            p += s;
        }
        tKWASYNCREADER* reader = g_pAsyncReader;
        const DWORD bound = reader ? AsyncRead_GetSettings(reader)->lateWaitMs : 0;
        while (done < n && p < length) {
            HRESULT hr = S_OK;
            tKWREADBLOCK* b = reader ? AsyncRead_Request(requestClass, reader, stream, ioMode, p, &hr) : nullptr;
            if (!b && (FAILED(hr) || !reader)) return reader ? hr : E_UNEXPECTED;
            LONGLONG take = n - done;
            if (wrap || !b) take = std::min(take, length - p);
            if (b) take = std::min(take, b->firstFrame + b->frameCount - p);
            const bool ready =
                b && (AsyncRead_IsRenderToFile() ? AsyncRead_WaitBlockForFile(b) : AsyncRead_WaitBlock(b, bound));
            if (!ready) {
                // Late: silence for this span, counted; the read continues in the background.
                AsyncRead_CountLate(reader);
                KwAudio_FillSilence(&format, out + done * align, static_cast<DWORD>(take));
            } else if (FAILED(b->result)) {
                hr = b->result;
                AsyncRead_Release(b);
                return hr;
            } else {
                const BYTE* src = b->validData + (p - b->firstFrame) * srcAlign;
                copy(out + done * align, src, static_cast<int>(take * format.nChannels), 1.0f);
            }
            if (b) AsyncRead_Release(b);
            done += take;
            p += take;
            if (wrap && p >= length) p = 0;
        }
        if (done < n) KwAudio_FillSilence(&format, out + done * align, static_cast<DWORD>(n - done));
        if (framesOut) *framesOut = n;
        return S_OK;
    }
};

class ReverseStage final : public AudioStage {
public:
    size_t BytesFor(LONGLONG p, LONGLONG n) override { return AudioStage::BytesFor(-p - n, n); }
    HRESULT Read(LONGLONG p, LONGLONG n, LONGLONG* framesOut) override {
        LONGLONG got = 0;
        const HRESULT hr = upstream->Read(-p - n, n, &got);
        if (FAILED(hr)) return hr;
        const WORD a = format.nBlockAlign;
        const BYTE* in = InBuffer();
        BYTE* out = OutBuffer();
        for (LONGLONG i = 0; i < n; ++i) memcpy(out + i * a, in + (n - 1 - i) * a, a);
        if (framesOut) *framesOut = n;
        return S_OK;
    }
};

constexpr uint32_t kResampleFlags = KWRS2_LINEAR | KWRS2_AA_ORDER4;

// The resampler's work buffers grow to its largest read. One read of silence as long as the
// stage buffers take (then a reset) makes them when the stage is built, so that the audio
// threads' reads allocate nothing.
void WarmResampler(tKWRESAMPLE2INSTANCE* rs, int channels, double ratio) {
    constexpr uint32_t kFrames = 32768;
    const uint32_t most = uint32_t(kReservedBytes / (sizeof(float) * size_t(channels)));
    const uint32_t need = std::min(KwAudio_Resample2GetSrcFromDst(rs, kFrames), most);
    auto* in = static_cast<float*>(calloc(size_t(need) * channels + 1, sizeof(float)));
    auto* out = static_cast<float*>(calloc(size_t(kFrames) * channels, sizeof(float)));
    uint32_t made = 0, used = 0;
    if (in && out) KwAudio_Resample2Process(rs, out, kFrames, &made, in, need, &used);
    free(in);
    free(out);
    KwAudio_Resample2ResetEx(rs, KWST_FLOAT32, channels, ratio, kResampleFlags, 1);
}

class ResampleStage final : public AudioStage {
public:
    tKWRESAMPLE2INSTANCE* rs = nullptr;
    double ratio = 1.0;
    LONGLONG expected = 0, srcPos = 0;
    ~ResampleStage() override { KwAudio_Resample2Close(rs); }

    size_t BytesFor(LONGLONG p, LONGLONG n) override {
        const size_t own = size_t(n) * format.nBlockAlign;
        return std::max(own, upstream->BytesFor(static_cast<LONGLONG>(p / ratio),
                                                static_cast<LONGLONG>(n / ratio) + 256));
    }
    HRESULT Read(LONGLONG p, LONGLONG n, LONGLONG* framesOut) override {
        if (framesOut) *framesOut = 0;
        if (p != expected) {
            // A seek: only the history restarts.
            const HRESULT hr = KwAudio_Resample2ResetEx(rs, KWST_FLOAT32, format.nChannels, ratio, kResampleFlags, 1);
            if (FAILED(hr)) {
                rs = nullptr;
                return hr;
            }
            expected = p;
            srcPos = static_cast<LONGLONG>(p / ratio + 0.5);
        }
        const uint32_t need = KwAudio_Resample2GetSrcFromDst(rs, static_cast<uint32_t>(n));
        LONGLONG got = 0;
        if (need > 0) {
            const HRESULT hr = upstream->Read(srcPos, need, &got);
            if (FAILED(hr)) return hr;
        }
        uint32_t produced = 0, consumed = 0;
        const HRESULT hr = KwAudio_Resample2Process(rs, OutBuffer(), static_cast<uint32_t>(n), &produced, InBuffer(),
                                                    static_cast<uint32_t>(got), &consumed);
        if (FAILED(hr)) return hr;
        if (produced < n)
            memset(OutBuffer() + size_t(produced) * format.nBlockAlign, 0,
                   size_t(n - produced) * format.nBlockAlign);
        expected += n;
        srcPos += consumed;
        if (framesOut) *framesOut = n;
        return S_OK;
    }
};

// Renders a tempo-following loop through the stretch engine. It renders from a private copy of
// the loop record (same samples, its own slices and segment lists) made at build time, so no
// other renderer ever rebuilds the lists it reads.
class LoopStretchStage final : public AudioStage {
public:
    tKWLOOPINFO* info = nullptr;
    double rate = 1.0;
    int32_t tempo[4] = {};  // microseconds per quarter note, then three zero words
    LONGLONG start = 0;
    ~LoopStretchStage() override { LoopInfo_Destroy(info); }
    BOOL InPlace() const override { return TRUE; }

    HRESULT Init(const tKWLOOPINFO* src) {
        HRESULT hr = LoopInfo_Create(&info);
        if (FAILED(hr)) return hr;
        info->chunk = src->chunk;
        info->format = src->format;
        info->data = src->data;
        info->dataSize = src->dataSize;
        hr = Stretch_CopyMarkerSet(&info->markers, &src->markers);
        if (FAILED(hr)) return hr;
        return Stretch_BuildMarkerSegments(info, 0, nullptr);
    }
    HRESULT Read(LONGLONG p, LONGLONG n, LONGLONG* framesOut) override {
        if (framesOut) *framesOut = 0;
        if (n > INT32_MAX) return E_INVALIDARG;
        // Four quarter notes in frames: a negative position is wrapped into the loop's cycle.
        const LONGLONG four = LONGLONG(tempo[0]) * format.nSamplesPerSec / 250000;
        if (p < 0 && four > 0) p = (p % four) + four;
        // Far positions keep their place in the loop's pass.
        const int64_t pass = Stretch_LoopOutputLength(info, tempo[0], format.nSamplesPerSec);
        if (p > INT32_MAX - n && pass > 0) p %= pass;
        if (p < 0 || p > INT32_MAX - n) return E_INVALIDARG;
        float* scratch = LoopScratch();
        if (!scratch) return E_OUTOFMEMORY;
        const HRESULT hr = Stretch_RenderLoop(info, static_cast<int32_t>(p), reinterpret_cast<float*>(OutBuffer()),
                                              static_cast<int32_t>(n), 0, static_cast<int32_t>(start), 2, 1.0f, 1.0f,
                                              rate, tempo, scratch, nullptr, 0, KWSTRETCH_OVERWRITE, &format);
        if (FAILED(hr)) return hr;
        if (framesOut) *framesOut = n;
        return S_OK;
    }
};

class SplitStage final : public AudioStage {
public:
    BOOL InPlace() const override { return TRUE; }
    HRESULT Read(LONGLONG p, LONGLONG n, LONGLONG* framesOut) override {
        LONGLONG got = 0;
        const HRESULT hr = upstream->Read(p, n, &got);
        if (FAILED(hr)) return hr;
        float* buf = reinterpret_cast<float*>(OutBuffer());
        const int ch = format.nChannels;
        // Backwards, so that the mono frames are read before they are overwritten.
        for (LONGLONG i = n; i-- > 0;)
            for (int c = ch; c-- > 0;) buf[i * ch + c] = buf[i];
        if (framesOut) *framesOut = n;
        return S_OK;
    }
};

// A file of more than two channels folds down to the stereo mix: front left and right at
// full level, centre and surround channels at -3 dB into their side (a centre or back-centre
// channel into both), the LFE channel left out. Nothing with content is dropped: a mono upmix
// or a dialogue stem that sits in the centre plays at -3 dB on both sides.
class FoldDownStage final : public AudioStage {
public:
    WORD inChannels = 0;
    float gains[KWCHAIN_FOLD_MAX_CHANNELS][2] = {};
    BOOL InPlace() const override { return TRUE; }
    HRESULT Read(LONGLONG p, LONGLONG n, LONGLONG* framesOut) override {
        LONGLONG got = 0;
        const HRESULT hr = upstream->Read(p, n, &got);
        if (FAILED(hr)) return hr;
        float* buf = reinterpret_cast<float*>(OutBuffer());
        const size_t wide = inChannels;
        // Forwards: frame i is read whole before its pair is written at 2i, which lies at or
        // below its own first sample, never over a frame unread.
        for (LONGLONG i = 0; i < n; ++i) {
            const float* in = buf + size_t(i) * wide;
            double l = 0.0, r = 0.0;
            for (size_t c = 0; c < wide; ++c) {
                l += double(gains[c][0]) * in[c];
                r += double(gains[c][1]) * in[c];
            }
            buf[2 * i] = float(l);
            buf[2 * i + 1] = float(r);
        }
        if (framesOut) *framesOut = n;
        return S_OK;
    }
};

// Beyond this ratio either way the resampler's anti-alias filter is no longer stable.
constexpr double kMaxResampleRatio = 256.0;

void DestroyStages(AudioChain* h) {
    for (int i = 0; i < h->stageCount; ++i) {
        if (h->kinds[i] == AudioStageKind::Source && !h->spareSource)
            h->spareSource = h->stages[i];
        else
            delete h->stages[i];
    }
    h->stageCount = 0;
    h->first = nullptr;
}

HRESULT Add(AudioChain* h, AudioStage* s, AudioStageKind kind) {
    if (!s) return E_OUTOFMEMORY;
    if (h->stageCount >= KWCHAIN_MAX_STAGES) {
        delete s;
        return E_UNEXPECTED;
    }
    s->upstream = h->first;
    h->stages[h->stageCount] = s;
    h->kinds[h->stageCount++] = kind;
    h->first = s;
    return S_OK;
}

}  // namespace

size_t AudioStage::BytesFor(LONGLONG position, LONGLONG frames) {
    const size_t own = size_t(frames) * format.nBlockAlign;
    return upstream ? std::max(own, upstream->BytesFor(position, frames)) : own;
}
BYTE* AudioStage::InBuffer() const { return Aligned(inIndex); }
BYTE* AudioStage::OutBuffer() const { return Aligned(outIndex); }

void AudioChain_Construct(AudioChain* h) {
    *h = AudioChain{};
    // The audio threads' pair is made with the first chain, before any audio thread reads
    // into it, and kept for the process: it is never grown or freed under a read.
    if (g_shared.users.fetch_add(1) == 0) Reserve(g_shared);
}

void AudioChain_Destruct(AudioChain* h) {
    AudioChain_Reset(h);
    delete h->spareSource;
    h->spareSource = nullptr;
    g_shared.users.fetch_sub(1);
}

HRESULT AudioChain_ReserveSource(AudioChain* h) {
    if (!h->spareSource) h->spareSource = new (std::nothrow) SourceStage;
    return h->spareSource ? S_OK : E_OUTOFMEMORY;
}

void* AudioChain_UseThreadBuffers() {
    if (t_own) return t_own;
    t_own = new (std::nothrow) BufferPair;
    if (t_own) Reserve(*t_own);
    return t_own;
}

void AudioChain_ReleaseThreadBuffers() {
    if (!t_own) return;
    FreePair(*t_own);
    delete t_own;
    t_own = nullptr;
}

HRESULT AudioChain_Reset(AudioChain* h) {
    if (h->built) {
        DestroyStages(h);
        h->built = FALSE;
    }
    return S_OK;
}

namespace {

// Whether the chain is the source stage alone: media at the mix rate and speed, neither
// stretched nor reversed, in the output's channels.
bool PlainSource(const WAVEFORMATEX* sf, double rate, double stretchValue, const WAVEFORMATEX* outFormat) {
    return rate == 1.0 && (stretchValue == 0.0 || stretchValue == 1.0) && sf->nChannels == outFormat->nChannels;
}

// A loop that follows the project tempo: the loop stretch stage at 2 float channels, and a
// reverse stage behind it for a negative rate. Nothing else is added.
HRESULT BuildLoopStages(AudioChain* h, IKwReadAudioStream* stream, const tKWLOOPINFO* loopInfo, LONGLONG startTime,
                        double rateDivisor, double stretchValue, const WAVEFORMATEX* outFormat, bool noAlloc) {
    if (!outFormat) return E_POINTER;
    // The stretch engine renders the loop record's own samples: their rate is the one that
    // meets the mix's (the stream's is only asked when the record does not say).
    const DWORD loopRate = loopInfo->format.nSamplesPerSec;
    const DWORD streamRate = loopRate ? loopRate : KwAudioStream_Format(stream).nSamplesPerSec;
    if (rateDivisor == 0.0 || streamRate == 0 || outFormat->nSamplesPerSec == 0 || !(stretchValue > 0.0))
        return E_INVALIDARG;
    if (!AudioChain_IsPlayableRate(streamRate)) return KW_E_UNPLAYABLE;
    // The stretch engine writes interleaved float.
    if (outFormat->wFormatTag != WAVE_FORMAT_IEEE_FLOAT || outFormat->wBitsPerSample != 32) return E_NOTIMPL;
    h->stream = stream;
    h->outFormat = *outFormat;
    double rate = 1.0 / ((double(outFormat->nSamplesPerSec) / double(streamRate)) / rateDivisor);
    if (!(std::fabs(rate) >= 1.0 / kMaxResampleRatio && std::fabs(rate) <= kMaxResampleRatio)) return KW_E_UNPLAYABLE;
    h->rate = rate;
    h->ratio = 1.0;
    const bool reversed = rate < 0.0;
    if (reversed) rate = -rate;
    h->startSample = static_cast<LONGLONG>(double(startTime) * 1e-7 * double(streamRate) + 0.5);
    // The stage copies the loop's slices and segment lists.
    if (noAlloc) return KW_E_CHAIN_NOT_READY;
    if (!LoopScratch()) return E_OUTOFMEMORY;
    auto* loop = new (std::nothrow) LoopStretchStage;
    HRESULT hr = Add(h, loop, AudioStageKind::LoopStretch);
    if (FAILED(hr)) return hr;
    loop->format = FloatFormat(2, outFormat->nSamplesPerSec);
    loop->rate = rate;
    loop->tempo[0] = static_cast<int32_t>(60000000.0 / stretchValue + 0.5);
    loop->start = h->startSample;
    if (FAILED(hr = loop->Init(loopInfo))) return hr;
    if (reversed) {
        auto* rv = new (std::nothrow) ReverseStage;
        if (rv) rv->format = loop->format;
        if (FAILED(hr = Add(h, rv, AudioStageKind::Reverse))) return hr;
    }
    int current = 1, spare = 0;
    for (AudioStage* s = h->first; s; s = s->upstream) {
        s->outIndex = current;
        if (s->InPlace()) {
            s->inIndex = current;
        } else {
            s->inIndex = spare;
            spare = current;
            current ^= 1;
        }
    }
    h->finalIndex = 1;
    return S_OK;
}

HRESULT BuildStages(AudioChain* h, ULONGLONG key, IKwReadAudioStream* stream, const tKWLOOPINFO* loopInfo,
                    int ioMode, LONGLONG startTime, LONGLONG offsetTime, double rateDivisor, double stretchValue,
                    int stretchPreset, BOOL wrap, const WAVEFORMATEX* outFormat, DWORD requestClass, bool noAlloc) {
    h->built = TRUE;
    h->key = key;
    if (loopInfo) return BuildLoopStages(h, stream, loopInfo, startTime, rateDivisor, stretchValue, outFormat, noAlloc);
    if (!stream || !outFormat) return E_POINTER;
    const WAVEFORMATEX sourceFormat = KwAudioStream_Format(stream);
    const WAVEFORMATEX* sf = &sourceFormat;
    if (rateDivisor == 0.0 || outFormat->nChannels == 0 || sf->nChannels == 0) return E_INVALIDARG;
    // A rate the file claims beyond what audio files hold is refused: the resampler's filter
    // cannot be designed for such ratios (far too loud, not a number, or no end).
    if (!AudioChain_IsPlayableRate(sf->nSamplesPerSec)) return KW_E_UNPLAYABLE;
    h->stream = stream;
    h->outFormat = *outFormat;
    double rate = (double(outFormat->nSamplesPerSec) / double(sf->nSamplesPerSec)) / rateDivisor;
    if (!(std::fabs(rate) >= 1.0 / kMaxResampleRatio && std::fabs(rate) <= kMaxResampleRatio)) return KW_E_UNPLAYABLE;
    h->rate = rate;
    h->ratio = stretchValue;
    const LONGLONG sum = startTime + offsetTime;
    h->startSample = static_cast<LONGLONG>(double(sum) * 1e-7 * double(sf->nSamplesPerSec) + 0.5);

    const KWSAMPLETYPE srcType = KwAudio_GetSampleType(sf);
    const KWSAMPLETYPE outType = KwAudio_GetSampleType(outFormat);
    // Without allocating, only a chain of the kept source stage alone can be built.
    if (noAlloc && (!h->spareSource || !PlainSource(sf, rate, stretchValue, outFormat))) return KW_E_CHAIN_NOT_READY;
    SourceStage* src = static_cast<SourceStage*>(h->spareSource);
    h->spareSource = nullptr;
    if (src)
        *src = SourceStage{};
    else
        src = new (std::nothrow) SourceStage;
    if (!src) return E_OUTOFMEMORY;
    src->copy = KwAudio_GetCopyFunction2(outType, srcType);
    src->stream = stream;
    src->start = h->startSample;
    src->ioMode = ioMode;
    src->wrap = wrap;
    src->requestClass = requestClass;
    src->srcAlign = sf->nBlockAlign;
    src->format = FloatFormat(sf->nChannels, sf->nSamplesPerSec);
    src->format.wFormatTag = outFormat->wFormatTag;
    src->format.wBitsPerSample = outFormat->wBitsPerSample;
    src->format.nBlockAlign = static_cast<WORD>(outFormat->wBitsPerSample / 8 * sf->nChannels);
    src->format.nAvgBytesPerSec = src->format.nBlockAlign * sf->nSamplesPerSec;
    HRESULT hr = Add(h, src, AudioStageKind::Source);
    if (FAILED(hr)) return hr;
    if (!src->copy) return E_NOTIMPL;
    WAVEFORMATEX running = src->format;
    if (sf->nChannels > 2 && outFormat->nChannels <= 2) {
        if (running.wFormatTag != WAVE_FORMAT_IEEE_FLOAT || running.wBitsPerSample != 32) return E_NOTIMPL;
        if (sf->nChannels > KWCHAIN_FOLD_MAX_CHANNELS) return KW_E_UNPLAYABLE;
        auto* fold = new (std::nothrow) FoldDownStage;
        if (fold) {
            fold->inChannels = sf->nChannels;
            AudioChain_FoldDownGains(sf->nChannels, fold->gains);
            running.nChannels = 2;
            running.nBlockAlign = static_cast<WORD>(running.wBitsPerSample / 8 * 2);
            running.nAvgBytesPerSec = running.nBlockAlign * running.nSamplesPerSec;
            fold->format = running;
        }
        hr = Add(h, fold, AudioStageKind::FoldDown);
        if (FAILED(hr)) return hr;
    }

    auto addResample = [&]() -> HRESULT {
        auto* rs = new (std::nothrow) ResampleStage;
        if (!rs) return E_OUTOFMEMORY;
        rs->ratio = rate;
        HRESULT r = Add(h, rs, AudioStageKind::Resample);
        if (FAILED(r)) return r;
        if (running.wFormatTag != WAVE_FORMAT_IEEE_FLOAT || running.wBitsPerSample != 32) return E_NOTIMPL;
        r = KwAudio_Resample2OpenEx(&rs->rs, KWST_FLOAT32, running.nChannels, rate, kResampleFlags);
        if (FAILED(r)) return r;
        WarmResampler(rs->rs, running.nChannels, rate);
        running.nSamplesPerSec = static_cast<DWORD>(double(running.nSamplesPerSec) * rate);
        running.nAvgBytesPerSec = running.nSamplesPerSec * running.nBlockAlign;
        rs->format = running;
        return S_OK;
    };
    if (rate < 0.0) {
        auto* rv = new (std::nothrow) ReverseStage;
        if (rv) rv->format = running;
        hr = Add(h, rv, AudioStageKind::Reverse);
        if (FAILED(hr)) return hr;
        rate = -rate;
    }
    if (rate < 1.0 && FAILED(hr = addResample())) return hr;
    if (stretchValue != 0.0 && stretchValue != 1.0) {
        auto* ola = new (std::nothrow) OlaStretchStage;
        hr = Add(h, ola, AudioStageKind::OverlapAdd);
        if (FAILED(hr)) return hr;
        hr = ola->Init(&running, stretchValue, stretchPreset);
        if (FAILED(hr)) return hr;
    }
    if (rate > 1.0 && FAILED(hr = addResample())) return hr;
    if (sf->nChannels == 1 && outFormat->nChannels >= 2) {
        auto* sp = new (std::nothrow) SplitStage;
        if (sp) {
            sp->format = running;
            sp->format.nChannels = outFormat->nChannels;
            sp->format.nBlockAlign = static_cast<WORD>(running.nBlockAlign * outFormat->nChannels);
            sp->format.nAvgBytesPerSec = sp->format.nBlockAlign * running.nSamplesPerSec;
        }
        hr = Add(h, sp, AudioStageKind::Split);
        if (FAILED(hr)) return hr;
        if (running.wFormatTag != WAVE_FORMAT_IEEE_FLOAT || running.wBitsPerSample != 32) return E_NOTIMPL;
    }
    // Buffers alternate from the final stage upstream; the final output is always buffer 1.
    int current = 1, spare = 0;
    for (AudioStage* s = h->first; s; s = s->upstream) {
        s->outIndex = current;
        if (s->InPlace()) {
            s->inIndex = current;
        } else {
            s->inIndex = spare;
            spare = current;
            current ^= 1;
        }
    }
    h->finalIndex = 1;
    return S_OK;
}

}  // namespace

namespace {

HRESULT BuildChain(AudioChain* h, ULONGLONG key, IKwReadAudioStream* stream, const tKWLOOPINFO* loopInfo, int ioMode,
                   LONGLONG startTime, LONGLONG offsetTime, double rateDivisor, double stretchValue, int stretchPreset,
                   BOOL wrap, const WAVEFORMATEX* outFormat, DWORD requestClass, bool noAlloc) {
    DestroyStages(h);
    const HRESULT hr = BuildStages(h, key, stream, loopInfo, ioMode, startTime, offsetTime, rateDivisor, stretchValue,
                                   stretchPreset, wrap, outFormat, requestClass, noAlloc);
    // A chain that failed half-way is never read: reads answer E_UNEXPECTED until a rebuild.
    if (FAILED(hr)) DestroyStages(h);
    // One that needs stages made elsewhere is not built at all.
    if (hr == KW_E_CHAIN_NOT_READY) h->built = FALSE;
    return hr;
}

}  // namespace

HRESULT AudioChain_Build(AudioChain* h, ULONGLONG key, IKwReadAudioStream* stream, const tKWLOOPINFO* loopInfo,
                         int ioMode, LONGLONG startTime, LONGLONG offsetTime, double rateDivisor, double stretchValue,
                         int stretchPreset, BOOL wrap, const WAVEFORMATEX* outFormat, DWORD requestClass) {
    return BuildChain(h, key, stream, loopInfo, ioMode, startTime, offsetTime, rateDivisor, stretchValue,
                      stretchPreset, wrap, outFormat, requestClass, false);
}

HRESULT AudioChain_BuildWithoutAllocation(AudioChain* h, ULONGLONG key, IKwReadAudioStream* stream,
                                          const tKWLOOPINFO* loopInfo, int ioMode, LONGLONG startTime,
                                          LONGLONG offsetTime, double rateDivisor, double stretchValue,
                                          int stretchPreset, BOOL wrap, const WAVEFORMATEX* outFormat,
                                          DWORD requestClass) {
    return BuildChain(h, key, stream, loopInfo, ioMode, startTime, offsetTime, rateDivisor, stretchValue,
                      stretchPreset, wrap, outFormat, requestClass, true);
}

BOOL AudioChain_IsPlainSource(IKwReadAudioStream* stream, const tKWLOOPINFO* loopInfo, double rateDivisor,
                              double stretchValue, const WAVEFORMATEX* outFormat) {
    if (loopInfo || !stream || !outFormat || rateDivisor == 0.0) return FALSE;
    const WAVEFORMATEX sf = KwAudioStream_Format(stream);
    if (!sf.nSamplesPerSec) return FALSE;
    const double rate = (double(outFormat->nSamplesPerSec) / double(sf.nSamplesPerSec)) / rateDivisor;
    return PlainSource(&sf, rate, stretchValue, outFormat) ? TRUE : FALSE;
}

HRESULT AudioChain_Prepare(AudioChain* h, LONGLONG maxFrames) {
    if (!h->built || !h->first) return E_UNEXPECTED;
    return Grow(h->first->BytesFor(0, maxFrames));
}

HRESULT AudioChain_Read(AudioChain* h, LONGLONG position, LONGLONG frames, BYTE** bufferOut) {
    if (!h->built || !h->first) return E_UNEXPECTED;
    if (frames > 0) {
        const HRESULT hr = Grow(h->first->BytesFor(position, frames));
        if (FAILED(hr)) return hr;
        LONGLONG got = 0;
        const HRESULT r = h->first->Read(position, frames, &got);
        if (FAILED(r)) return r;
    }
    if (bufferOut) *bufferOut = Aligned(1);
    return S_OK;
}

void AudioChain_FoldDownGains(WORD channels, float gains[][2]) {
    // Speaker positions in the WAVE channel order, and the layout a file of each channel
    // count is taken to have (3.0, quad, 5.0, 5.1, 6.1, 7.1; wider files add the remaining
    // positions in order).
    enum : DWORD {
        FL = 0x1, FR = 0x2, FC = 0x4, LFE = 0x8, BL = 0x10, BR = 0x20, FLC = 0x40, FRC = 0x80, BC = 0x100,
        SL = 0x200, SR = 0x400
    };
    static const DWORD kLayouts[9] = {0, FL, FL | FR, FL | FR | FC, FL | FR | BL | BR, FL | FR | FC | BL | BR,
                                      FL | FR | FC | LFE | BL | BR, FL | FR | FC | LFE | BC | SL | SR,
                                      FL | FR | FC | LFE | BL | BR | SL | SR};
    constexpr float kMinus3dB = 0.70710678f;
    DWORD mask = kLayouts[std::min<WORD>(channels, 8)];
    int c = 0;
    for (DWORD bit = 1; bit && c < channels && c < KWCHAIN_FOLD_MAX_CHANNELS; bit <<= 1) {
        if (channels > 8 && !(mask & bit) && c >= 8) mask |= bit;  // wider files: the next positions
        if (!(mask & bit)) continue;
        float l = 0.0f, r = 0.0f;
        switch (bit) {
            case FL: l = 1.0f; break;
            case FR: r = 1.0f; break;
            case LFE: break;
            case FLC: case BL: case SL: case 0x1000: case 0x8000: l = kMinus3dB; break;  // and top left
            case FRC: case BR: case SR: case 0x4000: case 0x20000: r = kMinus3dB; break;  // and top right
            default: l = r = kMinus3dB; break;  // centre, back centre, top centres
        }
        gains[c][0] = l;
        gains[c][1] = r;
        ++c;
    }
    for (; c < channels && c < KWCHAIN_FOLD_MAX_CHANNELS; ++c) gains[c][0] = gains[c][1] = kMinus3dB;
}

BOOL AudioChain_IsPlayableRate(DWORD rate) {
    return rate >= KWCHAIN_MIN_RATE && rate <= KWCHAIN_MAX_RATE ? TRUE : FALSE;
}

BOOL AudioChain_IsPlayableRatio(DWORD mediaRate, DWORD mixRate) {
    if (!AudioChain_IsPlayableRate(mediaRate) || !mixRate) return FALSE;
    const double ratio = double(mixRate) / double(mediaRate);
    return ratio >= 1.0 / kMaxResampleRatio && ratio <= kMaxResampleRatio ? TRUE : FALSE;
}

size_t AudioChain_BufferCapacity() {
    return Pair().capacity;
}
