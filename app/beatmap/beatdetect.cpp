// The onset detector reads each frame once per channel through a block cache converted to
// float once per block; the filter runs in double, samples and levels in 64 bits so a
// full-scale float file neither wraps nor overflows.
#include "app/beatmap/beatdetect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/media_services.h"
#include "app/render/bgjob.h"
#include "app/render/eqdesign.h"
#include "app/base/appbase.h"
#include "kernel/audio/convert.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "kernel/media/fileio/fileioifaces.h"

namespace {

// Bytes of native samples per block. With 4-byte frames that is 6144 frames a read; Open divides
// it by the stream's own frame size.
constexpr DWORD kCacheBytes = 24576;
constexpr UINT kTextDetectFailed = 2130;
constexpr UINT kTextDetecting = 2131;
constexpr UINT kTextExtrapolateFailed = 2132;
constexpr UINT kTextExtrapolating = 2133;

// Set when a job is queued and cleared by CompleteJob only if it still names that job's stream,
// since a later job may have replaced it.
tKWMEDIASTREAM* g_analysisStream = nullptr;

// a * num / den in 64 bits, rounded to the nearest, halves away from zero.
LONGLONG MulDivRound(LONGLONG a, LONGLONG num, LONGLONG den) {
    // The divisor must be positive. 44100 * 25 / 1000 is 1102.5 and gives 1103; the negative
    // branch rounds the magnitude, so -5 / 2 gives -3.
    const LONGLONG p = a * num;
    return p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den);
}

LONGLONG Abs(LONGLONG v) { return v < 0 ? -v : v; }

BeatMapPoint* At(tKWLIST* list, LONG i) { return static_cast<BeatMapPoint*>(KwList_ItemPtr(list, i)); }
LONG Count(const tKWLIST* list) { return list ? list->nItems : 0; }

// The stream's samples as the detector reads them: a raw block of the native format and the
// same frames as float.
struct SampleCache {
    // Borrowed: the cache never releases it, so the owner must keep the reader alive as long as
    // the cache is used.
    IKwReadAudioStream* reader = nullptr;
    WAVEFORMATEX format{};
    WAVEFORMATEX floatFormat{};
    DWORD blockFrames = 0;
    std::vector<BYTE> raw;
    std::vector<float> cooked;
    LONGLONG first = 0, frames = 0;  // frames held
    // Sample can only return a number, so a failed read or conversion yields 0 and leaves its
    // error here for Evaluate to return after the window.
    HRESULT status = S_OK;

    HRESULT Open(IKwReadAudioStream* r) {
        reader = r;
        if (!r) return E_POINTER;
        HRESULT hr = r->GetFormat(&format);
        if (FAILED(hr)) return hr;
        // nBlockAlign is a divisor below and the channel count sizes the float block, so zeros are
        // refused before either is used.
        if (format.nSamplesPerSec < KWBEAT_MIN_RATE || format.nChannels == 0 || format.nBlockAlign == 0) return E_FAIL;
        floatFormat = format;
        floatFormat.wFormatTag = 3;
        floatFormat.wBitsPerSample = 32;
        floatFormat.nBlockAlign = WORD(4 * format.nChannels);
        // The derived fields must agree with the 32-bit samples for the conversion: a stereo
        // stream gets 8-byte frames whatever its native depth is.
        floatFormat.nAvgBytesPerSec = floatFormat.nBlockAlign * format.nSamplesPerSec;
        floatFormat.cbSize = 0;
        // A frame larger than the whole block size would give zero frames, so at least one is
        // always held.
        blockFrames = std::max<DWORD>(1, kCacheBytes / format.nBlockAlign);
        try {
            raw.resize(size_t(blockFrames) * format.nBlockAlign);
            cooked.resize(size_t(blockFrames) * format.nChannels);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // An empty range makes the first Sample call read, whatever the cache held before.
        first = frames = 0;
        return S_OK;
    }
    // Frame n of channel c on the 2^31 scale; 0 beyond the stream's end.
    LONGLONG Sample(LONGLONG n, int c) {
        // A miss loads a block that begins at the wanted frame, which suits the forward walk of
        // the scans. Going back before the block reads again from there, so callers may look ahead
        // and return at the cost of another read.
        if (n < first || n >= first + frames) {
            if (n < 0) return 0;
            DWORD got = 0;
            HRESULT hr = reader->ReadFrames(ULONGLONG(n), blockFrames, raw.data(), DWORD(raw.size()), &got);
            if (FAILED(hr)) {
                status = hr;
                return 0;
            }
            // The count is held to the size of both buffers before it becomes the cached range.
            got = std::min(got, blockFrames);
            first = n;
            frames = got;
            if (got == 0) return 0;
            hr = KwAudio_Copy(&floatFormat, cooked.data(), &format, raw.data(), got, 1.0f);
            if (FAILED(hr)) {
                status = hr;
                // The float block may be half written, so its range is emptied and no later call
                // takes samples from it.
                frames = 0;
                return 0;
            }
        }
        // Samples are interleaved by channel, so frame 10 of channel 1 in a stereo block starting
        // at frame 8 is element 5. A value of 0.5 becomes 1073741824.
        const double v = double(cooked[size_t(n - first) * format.nChannels + c]) * 2147483648.0;
        // A float file may hold anything: keep the scale's products inside 64 bits.
        if (!(v == v)) return 0;
        // Evaluate multiplies peaks by 1000, and 1e15 * 1000 is 1e18, still below the 64-bit limit
        // of about 9.2e18. NaN has already been turned to 0 because it can't be converted to an
        // integer.
        return LONGLONG(std::clamp(v, -1e15, 1e15));
    }
};

// A two-pole recursive filter whose result is the size of the second difference of its output, so
// it reacts to sudden bends and not to steady slopes. The state carries over between windows, so
// each channel needs its own filter and must feed it frames in order.
struct DetectFilter {
    double a1 = 0, a2 = 0, gain = 1, y1 = 0, y2 = 0;
    LONGLONG Step(LONGLONG x) {
        double y = double(x) * gain + a1 * y1 - a2 * y2;
        // Tiny outputs become zero, so the decay after a sound ends instead of running down into
        // denormal numbers.
        if (y > -1e-8 && y < 1e-8) y = 0;
        // Outputs 1, 2, 3 give 0 and outputs 0, 0, 5 give 5.
        const double d = y + y2 - 2.0 * y1;
        y2 = y1;
        y1 = y;
        return LONGLONG(std::fabs(d));
    }
};

// What one channel remembers from window to window. Scan fills the current values, and Evaluate
// compares them with the previous ones and then moves them over. All positions are frames in the
// stream, not offsets in the range.
struct OnsetChannelState {
    LONGLONG previousLevel = 0, currentLevel = 0, heldLevel = 0;
    LONGLONG lastOnset = 0;
    int channel = 0;
    LONGLONG windowStart = 0, current = 0;
    LONGLONG windowLength = 0, rangeEnd = 0, lookAhead = 0;
    LONG beatsFound = 0;
    LONGLONG windowPeak = 0, previousWindowPeak = 0;
    DetectFilter filter;
};

// Scan and Evaluate work on one channel's state at a time, while the cache and the beat list are
// common to both channels. For each window Scan must come before Evaluate.
struct Detector {
    SampleCache* cache = nullptr;
    tKWLIST* beats = nullptr;
    LONGLONG minGap = 0;

    // Measures the window after `from`, leaving out `from` itself because the previous window
    // ended on it. Windows of 1103 frames from 0 thus cover 1 to 1103, then 1104 to 2206, and the
    // filter sees each frame once. The last window is cut at rangeEnd.
    void Scan(OnsetChannelState& s, LONGLONG from) {
        s.windowStart = from;
        s.currentLevel = 0;
        s.windowPeak = 0;
        s.current = from;
        const LONGLONG last = std::min(from + s.windowLength, s.rangeEnd);
        for (LONGLONG i = from + 1; i <= last; ++i) {
            const LONGLONG x = cache->Sample(i, s.channel);
            s.currentLevel = std::max(s.currentLevel, s.filter.Step(x));
            s.windowPeak = std::max(s.windowPeak, Abs(x));
            s.current = i;
        }
    }

    HRESULT Evaluate(OnsetChannelState& s) {
        HRESULT hr = S_OK;
        // A peak over a thousand times the previous one is an entry out of near silence. A
        // previous peak of 0 does not count as a jump.
        const bool jump = s.previousWindowPeak != 0 && s.windowPeak > 1000 * s.previousWindowPeak;
        if (jump) {
            const LONG n = Count(beats);
            // A beat stored less than the minimum gap ago is taken back, because the jump is the
            // better candidate and is allowed to ignore the gap below.
            if (n > 0 && s.windowStart - At(beats, n - 1)->position < minGap) {
                hr = KwList_DeleteList(beats, n - 1, 1, FALSE);
                if (FAILED(hr)) return hr;
                --s.beatsFound;
            }
        }
        // The level must rise by more than a fifth: after 1000, a window at 1200 is no onset and
        // one at 1201 is.
        if ((s.windowStart - s.lastOnset > minGap || jump) &&
            s.currentLevel > MulDivRound(s.previousLevel, 120, 100)) {
            // The attack begins at the last zero crossing before the signal rises over the
            // previous window's peak.
            const LONGLONG limit = MulDivRound(s.previousWindowPeak, 120, 100);
            LONGLONG crossing = s.windowStart;
            LONGLONG prev = cache->Sample(s.windowStart, s.channel);
            // The walk may read one frame past the window; rangeEnd leaves room for it.
            for (LONGLONG f = s.windowStart + 1; f <= s.current + 1; ++f) {
                const LONGLONG x = cache->Sample(f, s.channel);
                // A sign change or a zero on either side counts as a crossing. With a limit of 120
                // and samples 30, -10, 50, 130, the crossing moves to -10, then to 50, and the
                // walk ends at 130, so the onset is placed at the 50.
                if (!(x > 0 && prev > 0) && !(x < 0 && prev < 0)) crossing = f;
                const LONGLONG mag = Abs(x);
                prev = x;
                if (jump ? mag == s.previousWindowPeak : mag > limit) break;
            }
            LONGLONG peak = s.windowPeak;
            // The peak is taken over the look-ahead and not just this window, so an attack that
            // starts softly can still reach the level floor. It also becomes the previous peak for
            // the next window.
            const LONGLONG last = std::min(s.windowStart + s.lookAhead, s.rangeEnd);
            for (LONGLONG f = s.windowStart + 1; f <= last; ++f) peak = std::max(peak, Abs(cache->Sample(f, s.channel)));
            s.windowPeak = peak;
            s.heldLevel = s.currentLevel;
            // Only a stored beat moves lastOnset, so a rise too quiet to count does not hold back
            // a real onset right after it.
            if (peak > KWBEAT_LEVEL_FLOOR) {
                s.lastOnset = crossing;
                ++s.beatsFound;
                // Position, rise over the previous window, and level. With no previous level to
                // divide by, the rise is set to 10.
                const BeatMapPoint b{LONG(crossing),
                                     s.previousLevel ? float(double(s.currentLevel) / double(s.previousLevel)) : 10.0f,
                                     s.heldLevel};
                hr = KwList_InsertList(beats, -1, &b, 1);
                if (FAILED(hr)) return hr;
            }
        }
        s.heldLevel = std::max(s.heldLevel, s.currentLevel);
        // The measured window becomes the reference for the next one whether or not it held an
        // onset.
        s.previousLevel = s.currentLevel;
        s.previousWindowPeak = s.windowPeak;
        // Read errors seen by Scan or by the walks above surface here and end the detection.
        return cache->status;
    }
};

// Appends the onsets of the range to `beats` and leaves what the list already holds. The cache
// must have been opened successfully. An empty range is a success, and so is a cancelled job,
// which keeps the beats found so far.
HRESULT DetectWithCache(SampleCache* cache, tKWLIST* beats, LONGLONG start, LONGLONG length, BackgroundJob* job) {
    if (!beats) return E_POINTER;
    if (length <= 0) return S_OK;
    const DWORD rate = cache->format.nSamplesPerSec;
    Detector det;
    det.cache = cache;
    det.beats = beats;
    // The gap is 10 ms, 441 frames at 44100 Hz.
    det.minGap = MulDivRound(rate, 1, 100);
    tKWIIR_SHELF_COEFFS coeffs{};
    // The filter's frequency is given as a fraction of the sample rate, about 0.0227 at 44100 Hz.
    // The cap takes effect below 5000 Hz.
    double f = 1000.0 / rate;
    if (f > 0.2) f = 0.2;
    const tKWIIR_FIND_COEFFS req{f, 0.0, 0.3};
    KwIIR_FindHiShelfCutCoeffs(&coeffs, &req);
    // Channels past the second are not analysed; a mono file has one state.
    const int channels = cache->format.nChannels >= 2 ? 2 : 1;
    OnsetChannelState st[2];
    for (int c = 0; c < channels; ++c) {
        st[c].channel = c;
        st[c].lastOnset = start;
        // Windows last 25 ms and the look-ahead 100 ms, which is 1103 and 4410 frames at 44100 Hz.
        st[c].windowLength = MulDivRound(rate, 25, 1000);
        st[c].lookAhead = MulDivRound(rate, 100, 1000);
        // Evaluate reads up to one frame past a window's end, so the last window stops at the last
        // frame but one of the range.
        st[c].rangeEnd = start + length - 2;
        st[c].filter.a1 = coeffs.a1;
        st[c].filter.a2 = coeffs.a2;
        st[c].filter.gain = coeffs.outputGain;
    }
    // This first window only runs the filters in. The next Scan replaces its level and peak, so
    // judging starts with the second window.
    for (int c = 0; c < channels; ++c) det.Scan(st[c], start);
    const LONG steps = job && job->steps > 0 ? job->steps : 1;
    const LONG step = job && job->step > 0 ? job->step : 1;
    HRESULT hr = cache->status;
    while (SUCCEEDED(hr) && st[0].current < st[0].rangeEnd) {
        if (job) {
            // Each step gets an equal share of the 100 percent: halfway through step 2 of 3 gives
            // 33 + 16 = 49.
            BgOps_SetProgress(job, LONG((step - 1) * 100 / steps + (st[0].current - start) * (100 / steps) / length));
            if (BgOps_IsCancelled(job)) break;
        }
        // Both states have the same window length and range end, so channel 0's position stands
        // for both.
        const LONGLONG from = st[0].current;
        if (channels == 1) {
            det.Scan(st[0], from);
            hr = det.Evaluate(st[0]);
            continue;
        }
        det.Scan(st[0], from);
        det.Scan(st[1], from);
        // An onset on either channel holds the other back for the minimum gap.
        st[0].lastOnset = std::max(st[0].lastOnset, st[1].lastOnset);
        // Channel 0 is judged first, so when both channels rise in the same window its beat is
        // normally the one stored, and the updated lastOnset then holds channel 1 back.
        hr = det.Evaluate(st[0]);
        if (FAILED(hr)) break;
        st[1].lastOnset = std::max(st[1].lastOnset, st[0].lastOnset);
        st[1].beatsFound = st[0].beatsFound;
        hr = det.Evaluate(st[1]);
        st[0].beatsFound = st[1].beatsFound;
    }
    return hr;
}

DWORD StreamRate(tKWMEDIASTREAM* s) {
    return s && s->format ? reinterpret_cast<const WAVEFORMATEX*>(s->format)->nSamplesPerSec : 0;
}

// The common gate for work on a context: a null result covers no context, no media, no audio
// stream, an offline stream and a missing format.
tKWMEDIASTREAM* UsableStream(BeatDetectContext* c) {
    if (!c || !c->media) return nullptr;
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(c->media, KWSTREAM_AUDIO);
    if (!s || Media_IsStreamOffline(s) || !s->format) return nullptr;
    return s;
}

// The nearest beat to a target frame within 45 ms, and then the stronger of it and one
// neighbour when they are nearly as close.
LONG SnapTo(tKWLIST* beats, LONGLONG target, DWORD rate) {
    const LONG n = Count(beats);
    if (n == 0) return -1;
    // 45 ms is 1984 frames at 44100 Hz.
    const LONGLONG tol = LONGLONG(rate) * 45 / 1000;
    LONG best = -1;
    LONGLONG bestDist = 0;
    for (LONG i = 0; i < n; ++i) {
        const LONGLONG pos = At(beats, i)->position;
        // Leaving early relies on the beats being in ascending order of position.
        if (pos > target + tol) break;
        const LONGLONG d = Abs(pos - target);
        // On equal distances the earlier beat stays.
        if (d <= tol && (best < 0 || d < bestDist)) {
            best = i;
            bestDist = d;
        }
    }
    if (best < 0) return -1;
    LONG other = -1;
    // The neighbour is looked for on the other side of the target where there is one.
    if (At(beats, best)->position > target && best > 0)
        other = best - 1;
    else if (best + 1 < n)
        other = best + 1;
    if (other >= 0) {
        const LONGLONG d = Abs(At(beats, other)->position - target);
        // At distances of 950 and 1000 the louder neighbour wins, since 950 is more than 900; at
        // 800 and 1000 the nearest beat stays.
        if (d <= tol && double(bestDist) > 0.9 * double(d) && At(beats, other)->level > At(beats, best)->level)
            best = other;
    }
    return best;
}

// The job owns the reader and the cache and holds a pool reference on the media. The context is
// borrowed: the work reads and writes through it, so it must outlive the job.
struct AnalysisJob : BackgroundJob {
    tKWMEDIASTREAM* stream;
    tKWMEDIA* media;
    IKwReadAudioStream* reader;
    LONG start, count;
    BeatDetectContext* context;
    BOOL reportProgress;
    SampleCache* cache;
    BOOL extrapolate;
};

void DetectText(BackgroundJob* job, char* buffer, int size) {
    KwPrintFN(buffer, size, App_GetString(FAILED(job->result) ? kTextDetectFailed : kTextDetecting),
              (job->flags.load() & KWBGJOB_PATH) ? Media_BaseName(job->path) : "");
}

void ExtrapolateText(BackgroundJob* job, char* buffer, int size) {
    KwPrintFN(buffer, size, App_GetString(FAILED(job->result) ? kTextExtrapolateFailed : kTextExtrapolating),
              (job->flags.load() & KWBGJOB_PATH) ? Media_BaseName(job->path) : "");
}

// The analysis jobs queued and not completed yet (UI thread): what the wizard cancels.
std::vector<AnalysisJob*> g_openJobs;

// Phase 1 of both jobs: everything the queueing took is given back.
HRESULT CompleteJob(AnalysisJob* job) {
    g_openJobs.erase(std::remove(g_openJobs.begin(), g_openJobs.end(), job), g_openJobs.end());
    delete job->cache;
    job->cache = nullptr;
    // The cache goes first because it points at the reader. Both may be null here if opening
    // failed.
    if (job->reader) job->reader->Release();
    job->reader = nullptr;
    if (tKWMEDIAPOOL* pool = MediaPool_GetGlobal()) MediaPool_Release(pool, job->media);
    if (g_analysisStream == job->stream) g_analysisStream = nullptr;
    InterlockedDecrement(&MediaBusyCount);
    return job->result;
}

HRESULT OpenJobReader(AnalysisJob* job) {
    HRESULT hr = Media_GetAudioStreamInterface(job->stream, &job->reader);
    // 1 is a success code to FAILED, so the jobs compare with S_OK to stop when there is no
    // reader.
    if (FAILED(hr) || !job->reader) return 1;
    job->cache = new (std::nothrow) SampleCache;
    if (!job->cache) return E_OUTOFMEMORY;
    return job->cache->Open(job->reader);
}

HRESULT Queue(BeatDetectContext* c, LONG start, LONG count, BOOL extrapolate) {
    tKWMEDIASTREAM* s = UsableStream(c);
    if (!s || StreamRate(s) < KWBEAT_MIN_RATE) return E_FAIL;
    auto* job = BgOps_AllocJobOf<AnalysisJob>();
    if (!job) return E_OUTOFMEMORY;
    InterlockedIncrement(&MediaBusyCount);
    job->work = extrapolate ? BeatDetect_ExtrapolateJob : BeatDetect_DetectJob;
    job->text = extrapolate ? ExtrapolateText : DetectText;
    job->stream = s;
    job->media = c->media;
    job->start = start;
    job->count = count;
    job->context = c;
    job->reportProgress = TRUE;
    job->extrapolate = extrapolate;
    job->step = job->steps = 1;
    KwStrCopyN(job->path, Media_GetFileName(c->media), int(sizeof job->path));
    job->flags.fetch_or(KWBGJOB_PATH);
    tKWMEDIAPOOL* pool = MediaPool_GetGlobal();
    if (pool) MediaPool_AddRef(pool, c->media);
    g_analysisStream = s;
    g_openJobs.push_back(job);
    // The busy count, pool reference, stream and open-job entry are all set before queueing, so
    // CompleteJob finds them however soon the job ends. If queueing fails they are taken back
    // here, because CompleteJob will not run.
    const HRESULT hr = BgOps_QueueJob(job);
    if (FAILED(hr)) {
        g_openJobs.pop_back();
        if (pool) MediaPool_Release(pool, c->media);
        g_analysisStream = nullptr;
        InterlockedDecrement(&MediaBusyCount);
        BgOps_FreeJob(job);
        return hr;
    }
    return S_OK;
}

}  // namespace

// Only asks: a job stops when it next checks its flag. TRUE means some jobs are still open and
// must be waited for.
BOOL BeatDetect_CancelJobs() {
    for (AnalysisJob* job : g_openJobs) job->flags.fetch_or(KWBGJOB_CANCEL);
    return g_openJobs.empty() ? FALSE : TRUE;
}

// Times count 10000000 units a second, so 5000000 at 44100 Hz gives 22050 frames. Exact halves
// round upward on both sides of zero: 0.5 gives 1 and -0.5 gives 0.
LONGLONG BeatDetect_TimeToFrames(LONGLONG time, DWORD rate) {
    if (!rate) return 0;
    const LONGLONG p = time * LONGLONG(rate);
    return p >= 0 ? (p + 5000000) / 10000000 : -((-p + 4999999) / 10000000);
}

LONGLONG BeatDetect_FramesToTime(LONGLONG frames, DWORD rate) {
    if (!rate) return 0;
    // Both sides are doubled so that half the divisor is a whole number even at an odd rate. One
    // frame at 44100 Hz is 226.76 units and gives 227.
    const LONGLONG p = 2 * frames * 10000000;
    const LONGLONG r = 2 * LONGLONG(rate);
    return p >= 0 ? (p + LONGLONG(rate)) / r : -((-p + LONGLONG(rate) - 1) / r);
}

HRESULT BeatDetect_EnsureList(BeatDetectContext* c) {
    if (!c) return E_POINTER;
    // A list that exists is kept with its beats, so a further detection adds to it.
    if (c->beats) return S_OK;
    return KwList_CreateExZ(&c->beats, sizeof(BeatMapPoint), 0, 0, KWLIST_ARRAY | KWLIST_LOCKED | KWLIST_ANYTHREAD, 0,
                            0, 0);
}

void BeatDetect_DestroyList(BeatDetectContext* c) {
    if (c && c->beats) {
        KwList_Destroy(c->beats);
        c->beats = nullptr;
    }
}

// Runs on the calling thread and leaves the reader to the caller. `job` may be null, and then
// there is neither progress nor cancelling.
HRESULT BeatDetect_DetectRange(IKwReadAudioStream* reader, tKWLIST* beats, LONG start, LONG count, BackgroundJob* job) {
    SampleCache cache;
    const HRESULT hr = cache.Open(reader);
    if (FAILED(hr)) return hr;
    return DetectWithCache(&cache, beats, start, count, job);
}

HRESULT BeatDetect_QueueDetect(BeatDetectContext* c, LONG start, LONG count) {
    HRESULT hr = BeatDetect_EnsureList(c);
    if (FAILED(hr)) return hr;
    tKWMEDIASTREAM* s = UsableStream(c);
    if (!s || StreamRate(s) < KWBEAT_MIN_RATE) return E_FAIL;
    // A range with nothing to analyse returns 1, which is no failure but tells the caller that no
    // job was queued.
    if (count < 0 || start < 0) return 1;
    const LONGLONG left = s->lengthFrames - start;
    if (left <= 0) return 1;
    count = LONG(std::min<LONGLONG>(count, left));
    if (count <= 0) return 1;
    return Queue(c, start, count, FALSE);
}

HRESULT BeatDetect_QueueExtrapolate(BeatDetectContext* c) {
    HRESULT hr = BeatDetect_EnsureList(c);
    if (FAILED(hr)) return hr;
    // The range is unused here: extrapolation works from the context's offset and measure length.
    return Queue(c, 0, 0, TRUE);
}

HRESULT BeatDetect_DetectJob(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<AnalysisJob*>(base);
    // Phase 0 does the analysis; any other phase gives the resources back.
    if (phase != 0) return CompleteJob(job);
    HRESULT hr = OpenJobReader(job);
    if (hr != S_OK) return hr;
    job->step = job->steps = 1;
    LONGLONG count = job->count;
    ULONGLONG frames = 0;
    // The reader's own length limits the range again, as it may be shorter than the stream's
    // stated length. If it can't be had, the queued count stands.
    if (SUCCEEDED(job->reader->GetLength(&frames))) count = std::min<LONGLONG>(count, LONGLONG(frames) - job->start);
    return DetectWithCache(job->cache, job->context->beats, job->start, count, job);
}

HRESULT BeatDetect_ExtrapolateJob(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<AnalysisJob*>(base);
    if (phase != 0) return CompleteJob(job);
    HRESULT hr = OpenJobReader(job);
    if (hr != S_OK) return hr;
    return BeatDetect_Extrapolate(job->context, job->reader, job->stream->length, job);
}

// Takes the first beat that stands out in level as the downbeat and stores its time in the offset.
// Without a usable stream or beats it returns 0 and leaves the offset alone.
LONGLONG BeatDetect_FindFirstDownbeat(BeatDetectContext* c) {
    tKWMEDIASTREAM* s = UsableStream(c);
    const LONG n = Count(c ? c->beats : nullptr);
    if (!s || n == 0) return 0;
    LONGLONG hi = At(c->beats, 0)->level, lo = hi;
    double sum = 0;
    for (LONG i = 0; i < n; ++i) {
        const LONGLONG l = At(c->beats, i)->level;
        hi = std::max(hi, l);
        lo = std::min(lo, l);
        sum += double(l);
    }
    const double mean = sum / n;
    // The midpoint between the weakest and strongest level, unless a few loud beats pull it above
    // the mean. Levels 10, 20, 90 have midpoint 50 and mean 40, so the threshold drops to 20 and
    // the 90 is chosen.
    double threshold = double(hi - lo) / 2 + double(lo);
    if (threshold > mean) threshold = mean / 2;
    LONG pick = -1;
    for (LONG i = 0; i < n && pick < 0; ++i)
        if (double(At(c->beats, i)->level) > threshold) pick = i;
    // Beats of one level all sit at the threshold: the first of them is the downbeat.
    for (LONG i = 0; i < n && pick < 0; ++i)
        if (double(At(c->beats, i)->level) >= threshold) pick = i;
    if (pick < 0) pick = n - 1;
    const LONGLONG t = BeatDetect_FramesToTime(At(c->beats, pick)->position, StreamRate(s));
    *c->offset = t;
    return t;
}

// Moves the start to a nearby beat while the measure's end stays where it was: start 100, length
// 1000 and a beat at 120 give length 980. Only the length is written; the beat's index is
// returned, or -1 if none is near.
LONG BeatDetect_SnapDownbeat(BeatDetectContext* c) {
    tKWMEDIASTREAM* s = UsableStream(c);
    if (!s) return -1;
    const DWORD rate = StreamRate(s);
    const LONG i = SnapTo(c->beats, BeatDetect_TimeToFrames(*c->snapOffset, rate), rate);
    if (i >= 0)
        *c->measureLength = (*c->snapOffset + *c->measureLength) - BeatDetect_FramesToTime(At(c->beats, i)->position, rate);
    return i;
}

// The counterpart for the end: the offset stays and the length is changed to reach the nearby
// beat.
LONG BeatDetect_SnapMeasureEnd(BeatDetectContext* c) {
    tKWMEDIASTREAM* s = UsableStream(c);
    if (!s) return -1;
    const DWORD rate = StreamRate(s);
    const LONG i = SnapTo(c->beats, BeatDetect_TimeToFrames(*c->offset + *c->measureLength, rate), rate);
    if (i >= 0) *c->measureLength = BeatDetect_FramesToTime(At(c->beats, i)->position, rate) - *c->offset;
    return i;
}

// Finds the spacing at which the beats best repeat, scales it to a measure at a plausible tempo,
// and fits the end to a beat. Returns 1 with the length restored when there is too little to go
// on.
HRESULT BeatDetect_EstimateMeasureLength(BeatDetectContext* c) {
    tKWMEDIASTREAM* s = UsableStream(c);
    if (!s) return E_FAIL;
    const DWORD rate = StreamRate(s);
    const LONG n = Count(c->beats);
    if (n == 0 || rate == 0) return 1;
    // Saved before snapping, because BeatDetect_SnapDownbeat already changes the length.
    const LONGLONG keep = *c->measureLength;
    const LONG snapped = BeatDetect_SnapDownbeat(c);
    const LONGLONG startFrame =
        snapped >= 0 ? At(c->beats, snapped)->position : BeatDetect_TimeToFrames(*c->offset, rate);
    LONG first = 0;
    while (first < n && At(c->beats, first)->position < startFrame) ++first;
    // Bins are 10 ms wide, 441 frames at 44100 Hz.
    const LONGLONG w = LONGLONG(rate) * 10 / 1000;
    LONGLONG m = w > 0 ? (At(c->beats, n - 1)->position - startFrame) / w : 0;
    // The beats must span more than 170 bins, about 1.7 seconds.
    if (m <= 170 || first >= n) {
        *c->measureLength = keep;
        return 1;
    }
    // At most 13.68 seconds are used, which bounds the squared cost of the comparison below.
    m = std::min<LONGLONG>(m, 1368);
    std::vector<double> h;
    try {
        h.assign(size_t(m), 0.0);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Bins and beats advance together, each bin taking the level of the beat inside it and staying
    // 0 without one.
    for (LONGLONG i = 0, b = first; i < m && b < n; ++i) {
        const LONGLONG pos = At(c->beats, LONG(b))->position;
        if (pos < startFrame + i * w) break;  // a second beat in one bin ends the walk
        if (pos < startFrame + (i + 1) * w) {
            h[size_t(i)] = double(At(c->beats, LONG(b))->level);
            ++b;
        }
    }
    LONGLONG lag = 0;
    double bestR = 0;
    // The histogram is multiplied with itself shifted by each lag. Equal beats at bins 0, 50, 100
    // and 150 score 3 at lag 50 and 2 at lag 100, so 50 wins; on a tie the shorter lag stays. Lags
    // end at 6.84 seconds.
    for (LONGLONG j = 1; j <= std::min<LONGLONG>(m - 1, 684); ++j) {
        double r = 0;
        for (LONGLONG i = 0; i + j < m; ++i) r += h[size_t(i)] * h[size_t(i + j)];
        if (r > bestR) {
            bestR = r;
            lag = j;
        }
    }
    // No two beats reached the histogram: no estimate.
    if (lag == 0) {
        *c->measureLength = keep;
        return 1;
    }
    // The lag is read as a measure of four beats, with 6000 bins to the minute: lag 200 is 120
    // beats a minute and lag 50 is 480.
    double tempo = 4.0 / (double(lag) / 6000.0);
    LONGLONG length = lag * w;
    // Doubling the length halves the tempo: 480 goes to 240 and then 120, and 22050 frames become
    // 88200. A tempo above 140 can't fall below 70 this way, so the next loop does not undo it.
    while (tempo > 140) {
        length *= 2;
        tempo = 240.0 * rate / double(length);
    }
    while (tempo < 70 && length > 1) {
        length /= 2;
        tempo = 240.0 * rate / double(length);
    }
    LONGLONG end = startFrame + length;
    LONG hit = -1;
    // A beat in the 10 ms after the computed end is preferred; otherwise any beat within the
    // snapping tolerance is tried.
    for (LONG i = 1; i < n && hit < 0; ++i) {
        const LONGLONG pos = At(c->beats, i)->position;
        if (pos >= end && pos < end + w) hit = i;
    }
    if (hit >= 0) {
        end = At(c->beats, hit)->position;
    } else {
        *c->measureLength = BeatDetect_FramesToTime(end, rate) - *c->offset;
        // Snapping reads the measure length, so the computed one has to be stored first. If
        // nothing is near, the computed end stays.
        const LONG j = BeatDetect_SnapMeasureEnd(c);
        if (j >= 0) end = At(c->beats, j)->position;
    }
    LONGLONG len = BeatDetect_FramesToTime(end - startFrame, rate);
    if (!Media_IsStreamOffline(s)) len = std::min(len, s->length - *c->offset);
    *c->measureLength = len;
    return S_OK;
}

// Gives the next stretch to analyse, continuing from the last beat found. Returns 0 and leaves the
// outputs alone when enough is covered.
LONG BeatDetect_NextDetectWindow(BeatDetectContext* c, LONG* start, LONG* count) {
    tKWMEDIASTREAM* s = UsableStream(c);
    if (!s || !start || !count) return 0;
    const DWORD rate = StreamRate(s);
    const LONGLONG total = s->lengthFrames;
    const LONGLONG x = BeatDetect_TimeToFrames(*c->offset, rate);
    // Four measures of four beats at 70 beats a minute, the slowest tempo the estimate aims for:
    // 604800 frames at 44100 Hz.
    const LONGLONG M = 4 * (LONGLONG(rate) * 240 / 70);
    LONGLONG from = x, len = std::min(M, total - x);
    if (const LONG n = Count(c->beats); n > 0) {
        const LONGLONG e = At(c->beats, n - 1)->position;
        // Stops when less than half a second is left after the last beat, or when that beat
        // already lies at or past the end of the stretch.
        if (total - e < LONGLONG(rate / 2) || e - x >= M) return 0;
        if (e > x) {
            from = e;
            len = std::min(x + M - e, total - e);
        }
    }
    if (len <= 0 || from < 0) return 0;
    *start = LONG(from);
    *count = LONG(std::min<LONGLONG>(len, 0x7FFFFFFF));
    return 1;
}

// Refines the measure length by predicting later measure starts and checking them against beats,
// detecting more only around each prediction. The further out a match lies, the more precisely it
// fixes the length. The caller keeps the reader.
HRESULT BeatDetect_Extrapolate(BeatDetectContext* c, IKwReadAudioStream* reader, LONGLONG mediaLength,
                               BackgroundJob* job) {
    BeatDetect_SnapDownbeat(c);
    BeatDetect_SnapMeasureEnd(c);
    if (!reader) return 1;
    SampleCache cache;
    HRESULT hr = cache.Open(reader);
    if (FAILED(hr)) return hr;
    tKWLIST* beats = c->beats;
    if (Count(beats) == 0) return 1;
    const DWORD rate = cache.format.nSamplesPerSec;
    ULONGLONG streamFrames = 0;
    hr = reader->GetLength(&streamFrames);
    if (FAILED(hr)) return hr;
    const LONGLONG mediaEnd = LONGLONG(streamFrames);
    const LONGLONG o = BeatDetect_TimeToFrames(*c->offset, rate);
    LONGLONG n = BeatDetect_TimeToFrames(*c->measureLength, rate);
    // No measure to extend (a zero or negative length) leaves it as it is.
    if (n <= 0) return 1;
    // A is the last accepted length and R the running estimate, both in time units; L0 is the
    // starting length that limits the total drift.
    LONGLONG A = *c->measureLength, R = A;
    const LONGLONG L0 = A;
    // Room for a beat before and after its prediction, a 32nd of a measure each way at first.
    LONGLONG before = n / 32, after = n / 32;
    LONGLONG K = 3;
    const LONGLONG Q = BeatDetect_TimeToFrames(mediaLength, rate) - o;
    if (job) {
        job->steps = LONG(std::max<LONGLONG>(1, Q / (4 * n) - 1));
        job->step = 1;
    }
    LONGLONG p = o + 2 * n;
    // The search window runs a quarter of a second to either side of the predicted frame p; E is
    // its start.
    LONGLONG E = p - rate / 4;
    int misses = 0;
    LONG lastProgress = -1;
    hr = S_OK;
    // A full hop of four measures must still fit before the end. Eight windows in a row without a
    // new beat end the search.
    while (E + rate / 2 + 4 * n < mediaEnd && misses < 8) {
        if (job) {
            const LONGLONG denom = Q / n - 1;
            if (denom > 0) {
                const LONG pct = LONG(std::min<LONGLONG>(100, K * 100 / denom));
                // Progress is reported only when it grows, as the estimate moves with the measure
                // length.
                if (pct > lastProgress) {
                    BgOps_SetProgress(job, pct);
                    lastProgress = pct;
                }
            }
            if (BgOps_IsCancelled(job)) break;
        }
        const LONGLONG W = E + rate / 2;
        LONG count = Count(beats);
        LONGLONG step = 4;
        LONG from = -1;
        // The last beat at or before E; the walk stops at the list's first beat.
        auto lastAtOrBefore = [&](LONGLONG t) {
            LONG i = Count(beats) - 1;
            while (i > 0 && At(beats, i)->position > t) --i;
            return i;
        };
        bool correct = true;
        const LONGLONG lastBeat = At(beats, count - 1)->position;
        // Beats already reach past this window, so nothing is detected and the walk goes on one
        // measure at a time.
        if (lastBeat > W) {
            step = 1;
            from = lastAtOrBefore(E);
        } else if (lastBeat > E) {
            // Only the part after the last known beat is analysed, which keeps the list in order.
            // No job is passed, so the inner detection does not overwrite this loop's progress.
            hr = DetectWithCache(&cache, beats, lastBeat, W - lastBeat, nullptr);
            from = lastAtOrBefore(E);
        } else {
            hr = DetectWithCache(&cache, beats, E, W - E, nullptr);
            if (FAILED(hr)) break;
            // No new beat: the prediction can't be checked, so the length stays and the next
            // measure is tried.
            if (Count(beats) == count) {
                ++misses;
                step = 1;
                correct = false;
            } else {
                from = count;
            }
        }
        if (correct) {
            // Detection may have appended beats, so the count is taken again.
            count = Count(beats);
            LONG best = from;
            LONGLONG bestDist = Abs(At(beats, from)->position - p);
            for (LONG i = from + 1; i < count; ++i) {
                const LONGLONG pos = At(beats, i)->position;
                const LONGLONG d = Abs(pos - p);
                if (d < bestDist) {
                    best = i;
                    bestDist = d;
                }
                if (pos > W) break;  // the first beat after W is the last considered
            }
            // Negative when the beat comes before the prediction, positive when it comes after.
            LONGLONG dev = At(beats, best)->position - p;
            if (dev < 0) {
                if (best + 1 < count) {
                    const LONGLONG dev2 = At(beats, best + 1)->position - p;
                    const bool stronger = At(beats, best + 1)->level > At(beats, best)->level;
                    // As in snapping, the next beat replaces the nearest one if it is nearly as
                    // close and stronger, or if only it lies within the allowed room.
                    if ((-dev < before && dev2 < after && double(-dev) / double(dev2) > 0.9 && stronger) ||
                        (-dev > before && dev2 < after))
                        dev = dev2;
                } else if (-dev > before) {
                    correct = false;
                }
            } else if (dev > 0) {
                if (best - 1 > 0) {
                    const LONGLONG dev2 = At(beats, best - 1)->position - p;
                    const bool stronger = At(beats, best - 1)->level > At(beats, best)->level;
                    if ((dev < after && -dev2 < before && double(dev) / double(-dev2) > 0.9 && stronger) ||
                        (dev > after && -dev2 < before))
                        dev = dev2;
                } else if (dev > after) {
                    correct = false;
                }
            }
            if (!correct) {
                step = 1;
            } else {
                // The room shifts with each deviation: from 2756 on both sides, a beat 100 frames
                // late leaves 2656 after and 2856 before. Steady drift one way therefore uses it
                // up.
                after -= dev;
                before += dev;
                // p lies K - 1 measures from the offset, so each measure gets that share of the
                // error: 10 ms late at K = 3 adds 5 ms.
                R += BeatDetect_FramesToTime(dev, rate) / (K - 1);
                // A change of over a 64th from the starting length, or a deviation beyond the
                // room, drops the new estimate, returns to the last accepted length and goes on by
                // a single measure.
                if (Abs(R - L0) > L0 / 64 || before <= 0 || after <= 0) {
                    before = after = BeatDetect_TimeToFrames(A, rate) / 32;
                    R = A;
                    step = 1;
                } else {
                    A = R;
                }
                n = BeatDetect_TimeToFrames(A, rate);
                misses = 0;
                if (n <= 0) break;
            }
        }
        // Four measures after a confirmed prediction in newly detected audio, one otherwise.
        K += step;
        if (job) {
            job->steps = LONG(std::max<LONGLONG>(1, Q / (n * step) - 1));
            if (step == 4) ++job->step;
        }
        // Counted from the offset with the current length, not added to the old p, so a corrected
        // length applies to the whole distance.
        p = o + n * (K - 1);
        E = p - rate / 4;
    }
    *c->measureLength = A;
    // Reached after cancelling too; the length written above is then the last accepted one.
    if (job) BgOps_SetProgress(job, 100);
    return hr;
}

tKWMEDIASTREAM* BeatDetect_StreamUnderAnalysis() { return g_analysisStream; }
