// Stretch markers, transient detection and slicing. The detector runs the high-shelf
// detection filter per sample in double precision over 25 ms windows (about 40 state
// machine steps per second of audio and channel); placement and slicing are list work.
// Every read of sample data stays inside frames [start, start + count) of the loop.
#include "app/render/stretchmarkers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kernel/audio/samplevalue.h"

namespace {

// Finds the attacks in a loop, sets markers on them and on a rhythmic grid, and cuts the loop into
// slices between markers. Stretch_BuildMarkerSegments drives the sequence: beat points are
// detected if no list of them exists, old markers are filtered and sorted, Stretch_PlaceMarkers
// adds automatic ones, and Stretch_BuildSlices turns neighbouring markers into slices. The steps
// pass their results on through the lists of the tKWLOOPINFO record, so their order matters.
// Inside detection, Detector holds what the channels share, and one OnsetState per channel holds
// the filter and level history.
constexpr int32_t kOnsetGate = 204;  // raw peak an onset must exceed (about -44 dB): keeps near-silence out

// An existing list is kept with its contents, so callers add to what is already there.
HRESULT EnsureList(tKWLIST** list, int32_t itemSize) {
    if (*list) return S_OK;
    return KwList_CreateExZ(list, itemSize, 0, 16, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0, 0);
}

LONG CompareMarkers(ULONG_PTR, const void* a, const void* b) {
    const auto pa = static_cast<int32_t>(static_cast<const StretchMarker*>(a)->position);
    const auto pb = static_cast<int32_t>(static_cast<const StretchMarker*>(b)->position);
    return pa < pb ? -1 : pa > pb ? 1 : 0;
}

// Sample data of a loop as the detector reads it.
struct Samples {
    const uint8_t* data = nullptr;
    int64_t frames = 0;
    int channels = 0;
    int bits = 0;  // 8, 16 or 32 (float)

    // Returns false for null data, no frames, or a layout Raw cannot address, such as 24-bit. The
    // block size must match tightly packed frames (16-bit stereo: 2 * 16 / 8 = 4 bytes), because
    // Raw computes its offsets that way.
    bool Of(const tKWLOOPINFO* info) {
        data = info->data ? static_cast<const uint8_t*>(*info->data) : nullptr;
        channels = info->format.nChannels;
        bits = info->format.wBitsPerSample;
        frames = LoopInfo_Frames(info);
        const bool known = (bits == 8 || bits == 16 || bits == 32) && (channels == 1 || channels == 2) &&
                           info->format.nBlockAlign == channels * bits / 8;
        return data && frames > 0 && known;
    }
    // Sample of frame i, channel ch, on the 16-bit scale as a double (floats unscaled).
    double Raw(int64_t i, int ch) const {
        const int64_t k = i * channels + ch;
        if (bits == 32) {
            float f;
            std::memcpy(&f, data + k * 4, 4);
            return f;
        }
        if (bits == 16) {
            int16_t s;
            std::memcpy(&s, data + k * 2, 2);
            return s;
        }
        return static_cast<int8_t>(data[k]);
    }
    // Stretch_SampleAt: 8-bit signed, 16-bit, or float x 32768 truncated.
    int32_t At(int64_t i, int ch) const {
        const double v = Raw(i, ch);
        // The clamp precedes the cast because converting an out-of-range double to int32_t is
        // undefined. The lower bound is -2147483647, not the type's minimum, so that std::abs of
        // the result cannot overflow.
        return bits == 32 ? static_cast<int32_t>(std::clamp(v * 32768.0, -2147483647.0, 2147483647.0))
                          : static_cast<int32_t>(v);
    }
};

// Recursive filter over its own last two outputs, so a channel's samples must pass through in
// order and each channel needs its own instance.
struct DetectFilter {
    double a1 = 0, a2 = 0, c = 1, y1 = 0, y2 = 0;
    // One sample through the filter; returns the detector value d.
    double Step(double x) {
        double y = c * x + a1 * y1 - a2 * y2;
        // Cuts the decaying tail to zero, so that silence does not leave slow denormal numbers
        // circulating in y1 and y2.
        if (std::fabs(y) < 1e-8) y = 0.0;
        // Second difference of the output: a steady 5, 5, 5 gives 0, while 0, 0, 5 gives 5.
        const double d = y - 2.0 * y1 + y2;
        y2 = y1;
        y1 = y;
        return d;
    }
};

// Level history of one channel between windows: peak values come from the filter, raw values from
// the samples themselves. maxPeak is the reference level of the current sound.
// Stretch_DetectOnsets keeps lastOnset and count in step across stereo channels; sounding stays
// separate.
struct OnsetState {
    DetectFilter filter;
    int ch = 0;
    int32_t prevPeak = 0, curPeak = 0, maxPeak = 0;
    int32_t prevRaw = 0, curRaw = 0;
    int64_t lastOnset = 0;
    int32_t count = 0;
    bool sounding = false;
    int64_t windowStart = 0, windowEnd = 0;
};

struct Detector {
    Samples smp;
    uint32_t rate = 0;
    int64_t rangeEnd = 0;  // start + count - 2
    int64_t window = 0, lookAhead = 0;
    tKWLIST* beats = nullptr;

    // Scans one window for a channel; returns the next window start.
    int64_t Scan(OnsetState& st, int64_t start) {
        // The loop below reads frame i + 1, so with end held to rangeEnd the last frame read is
        // rangeEnd itself.
        const int64_t end = std::min(start + window, rangeEnd);
        double peak = 0, raw = 0;
        for (int64_t i = start; i < end; ++i) {
            const double x = smp.Raw(i + 1, st.ch);
            peak = std::max(peak, std::fabs(st.filter.Step(x)));
            raw = std::max(raw, std::fabs(x));
        }
        // Floats are brought to the scale of kOnsetGate before truncation: 0.5 becomes 16384
        // instead of 0.
        if (smp.bits == 32) {
            peak *= 32768.0;
            raw *= 32768.0;
        }
        st.windowStart = start;
        st.windowEnd = end;
        st.curPeak = static_cast<int32_t>(std::min(peak, 2147483647.0));
        st.curRaw = static_cast<int32_t>(std::min(raw, 2147483647.0));
        // In a range of two frames or fewer the window is empty; start + 1 is then at or past
        // rangeEnd, and the caller's loop does not run.
        return std::max(end, start + 1);
    }

    // Loudest unfiltered sample of the 100 ms after start, cut off at rangeEnd. Step merges it
    // into curRaw, so a sound that swells slowly can still pass kOnsetGate.
    int32_t PeakAhead(const OnsetState& st, int64_t start) const {
        int32_t p = 0;
        const int64_t last = std::min(start + lookAhead, rangeEnd);
        for (int64_t i = start + 1; i <= last; ++i) p = std::max(p, std::abs(smp.At(i, st.ch)));
        return p;
    }

    // Walks the window to the first sample above 120% of the previous window's raw peak, then goes
    // back up to three zero crossings. With prevRaw 1000 the limit is 1200; crossings at 10, 30,
    // 50 and 70 and a first louder sample at 80 give 30. With no crossing or no such sample the
    // window start is used.
    int64_t FindOnset(const OnsetState& st) const {
        const int32_t limit = KwMulDivRound(st.prevRaw, 120, 100);
        int64_t crossings[3] = {-1, -1, -1};
        int found = 0;
        int32_t prev = smp.At(st.windowStart, st.ch);
        for (int64_t i = st.windowStart + 1; i <= st.windowEnd; ++i) {
            const int32_t s = smp.At(i, st.ch);
            // Every zero sample of digital silence counts as a crossing, which keeps the
            // remembered ones directly before the sound.
            if ((prev >= 0 && s < 0) || (prev <= 0 && s >= 0) || (prev > 0 && s == 0)) {
                crossings[0] = crossings[1];
                crossings[1] = crossings[2];
                crossings[2] = i;
                ++found;
            }
            if (std::abs(s) > limit) {
                if (found == 0) return st.windowStart;
                // The slots fill from the back, so the oldest crossing held is at 3 - found until
                // all three are in use.
                return crossings[found >= 3 ? 0 : 3 - found];
            }
            prev = s;
        }
        return st.windowStart;
    }

    HRESULT Record(OnsetState& st, int64_t position) {
        st.lastOnset = position;
        // The strength is the rise over the previous window: a peak of 600 after 200 gives 3.0,
        // and a previous peak of 0 gives a fixed 10.
        ++st.count;
        BeatPoint bp{static_cast<int32_t>(position),
                     st.prevPeak ? static_cast<float>(static_cast<double>(st.curPeak) / st.prevPeak) : 10.0f};
        st.sounding = true;
        return LoopList_Append(beats, &bp);
    }

    // Judges the window Scan has just measured, with hysteresis. A quiet channel needs a 120% rise
    // over the previous window. A sounding one is released below 81% of maxPeak and triggers again
    // above 120% of it: with maxPeak 1000, a window at 800 releases, 1250 records an onset and 900
    // does neither.
    HRESULT Step(OnsetState& st) {
        HRESULT hr = S_OK;
        // At 48000 Hz the first onset needs more than 3840 frames from the range start, later ones
        // more than 960 from the last onset. With 1200-frame windows from frame 0, the first
        // window that qualifies starts at 4800.
        const int64_t spacing = st.count == 0 ? KwMulDivRound(static_cast<int32_t>(rate), 80, 1000)
                                              : KwMulDivRound(static_cast<int32_t>(rate), 2, 100);
        if (st.windowStart - st.lastOnset > spacing) {
            if (!st.sounding) {
                if (st.curPeak > KwMulDivRound(st.prevPeak, 120, 100)) {
                    const int64_t at = FindOnset(st);
                    st.curRaw = std::max(st.curRaw, PeakAhead(st, st.windowStart));
                    // Drops the reference left by an earlier, louder sound, which the max below
                    // could not lower.
                    st.maxPeak = st.curPeak;
                    if (st.curRaw > kOnsetGate) hr = Record(st, at);
                }
            } else if (st.curPeak < KwMulDivRound(st.maxPeak, 810, 1000)) {
                st.sounding = false;
            } else if (st.curPeak > KwMulDivRound(st.maxPeak, 120, 100)) {
                st.maxPeak = st.curPeak;
                st.curRaw = std::max(st.curRaw, PeakAhead(st, st.windowStart));
                hr = Record(st, st.windowStart);
            }
        }
        // A swelling sound lifts its own reference: a window at 1100 after 1000 records nothing,
        // but moves the next trigger level from 1200 to 1320.
        st.maxPeak = std::max(st.maxPeak, st.curPeak);
        // Must come last, since FindOnset and Record still need the previous window's values.
        st.prevPeak = st.curPeak;
        st.prevRaw = st.curRaw;
        return hr;
    }
};

}  // namespace

// Steps of one up to 10, then steps of ten: 9 gives 9, 10 gives 10, 11 gives 20, 19 gives 100.
int32_t Stretch_SensitivityScale(int32_t v) { return v < 10 ? v : 10 * v - 90; }

// Higher sensitivity lets weaker onsets through: 7 gives 2.5, 8 gives 2.02, 100 gives 1.1. Entry 0
// must stay exactly 100000, because Stretch_PlaceMarkers compares with that number.
double Stretch_BeatThreshold(uint32_t s) {
    static constexpr double kLow[8] = {100000, 100, 50, 25, 12, 6, 3, 2.5};
    return s < 8 ? kLow[s] : 2.1 - 0.01 * s;
}

HRESULT Stretch_AddBeatPoint(tKWSTRETCHMARKERS* set, int32_t position, float strength) {
    HRESULT hr = EnsureList(&set->beatPoints, sizeof(BeatPoint));
    if (FAILED(hr)) return hr;
    const BeatPoint bp{position, strength};
    return KwList_InsertList(set->beatPoints, -1, &bp, 1);
}

// S_OK does not mean a marker was added: a position under 4.5 ms from an existing marker (198
// frames at 44100 Hz) is dropped. The list must be sorted on entry; inserting after the last
// earlier marker keeps it so.
HRESULT Stretch_AddAutoMarker(tKWLOOPINFO* info, int64_t position) {
    HRESULT hr = EnsureList(&info->markers.markers, sizeof(StretchMarker));
    if (FAILED(hr)) return hr;
    tKWLIST* list = info->markers.markers;
    const int64_t e = static_cast<int64_t>(info->format.nSamplesPerSec * 0.0045);
    int32_t insertAt = 0;
    for (int32_t i = 0; i < list->nItems; ++i) {
        const auto* m = LoopList_At<StretchMarker>(list, i);
        if (std::llabs(m->position - position) < e || std::llabs(static_cast<int64_t>(m->position2) - position) < e)
            return S_OK;
        if (m->position < position) insertAt = i + 1;
    }
    const StretchMarker mk{position, 2, static_cast<int32_t>(position), 2};
    return KwList_InsertList(list, insertAt, &mk, 1);
}

HRESULT Stretch_TrimMarkersToLength(tKWSTRETCHMARKERS* set, int64_t length) {
    // One beat point at or past the new length discards them all, while markers are removed
    // singly.
    if (tKWLIST* b = set->beatPoints) {
        for (int32_t i = 0; i < b->nItems; ++i) {
            if (LoopList_At<BeatPoint>(b, i)->position >= length) {
                KwList_ArrayForceItemCount(b, 0, FALSE);
                break;
            }
        }
    }
    if (tKWLIST* m = set->markers) {
        // Runs backwards because a deletion shifts the items after it.
        for (int32_t i = m->nItems - 1; i >= 0; --i)
            if (LoopList_At<StretchMarker>(m, i)->position >= length) KwList_DeleteList(m, i, 1, 0);
    }
    if (static_cast<int32_t>(set->stretchMode) <= 0) set->stretchMode = 1;
    if (set->stretchMode > 3) set->stretchMode = 3;
    return S_OK;
}

void Stretch_DesignDetectFilter(tKWIIR_SHELF_COEFFS* filter, tKWIIR_SHELF_COEFFS* second, uint32_t sampleRate) {
    // 1000 Hz as a fraction of the sample rate, at most 0.2: rates of 5000 and below, and 0, get
    // 0.2.
    double f = sampleRate ? 1000.0 / sampleRate : 0.2;
    if (f >= 0.2) f = 0.2;
    const tKWIIR_FIND_COEFFS req{f, 0.0, 0.3};
    *filter = tKWIIR_SHELF_COEFFS{};
    KwIIR_FindHiShelfCutCoeffs(filter, &req);
    if (second) *second = *filter;
}

HRESULT Stretch_DetectOnsets(tKWLOOPINFO* info, int64_t start, int64_t count, BackgroundJob* job) {
    HRESULT hr = EnsureList(&info->markers.beatPoints, sizeof(BeatPoint));
    if (FAILED(hr)) return hr;
    Detector det;
    det.rate = info->format.nSamplesPerSec;
    if (det.rate == 0 || !det.smp.Of(info)) return S_OK;
    // The range must lie inside the data; reads go up to its last frame.
    start = std::clamp<int64_t>(start, 0, det.smp.frames);
    count = std::clamp<int64_t>(count, 0, det.smp.frames - start);
    det.rangeEnd = start + count - 2;
    det.window = std::max(1, KwMulDivRound(static_cast<int32_t>(det.rate), 25, 1000));
    det.lookAhead = KwMulDivRound(static_cast<int32_t>(det.rate), 100, 1000);
    det.beats = info->markers.beatPoints;
    // 8-bit data is read as 8-bit: a 16-bit read of it would run past the data.
    tKWIIR_SHELF_COEFFS f0{}, f1{};
    Stretch_DesignDetectFilter(&f0, &f1, det.rate);
    const bool stereo = det.smp.channels == 2;
    OnsetState st[2];
    for (int c = 0; c < 2; ++c) {
        const tKWIIR_SHELF_COEFFS& f = c ? f1 : f0;
        st[c].filter.a1 = f.a1;
        st[c].filter.a2 = f.a2;
        st[c].filter.c = f.outputGain;
        st[c].ch = c;
    }
    // This window only runs the filter in: Step is not called for it and the loop goes on with the
    // next one, so the filter's start-up is not taken for an onset.
    int64_t pos = det.Scan(st[0], start);
    if (stereo) det.Scan(st[1], start);
    const BeatPoint zero{static_cast<int32_t>(start), 0.0f};
    hr = LoopList_Append(det.beats, &zero);
    if (FAILED(hr)) return hr;
    for (auto& s : st) s.lastOnset = start;
    const int32_t steps = job && job->steps > 0 ? job->steps : 1;
    while (pos < start + count - 2) {
        if (job) {
            const int64_t done = pos - start;
            // Integer percent: halfway through step 1 of 4 gives 25 + 12 = 37.
            BgOps_SetProgress(job, static_cast<int32_t>(job->step * 100 / steps + (100 / steps) * done / count));
            if (job->flags.load() & KWBGJOB_CANCEL) return KWE_CANCELLED;
        }
        const int64_t next = det.Scan(st[0], pos);
        if (stereo) det.Scan(st[1], pos);
        if (!stereo) {
            hr = det.Step(st[0]);
        } else {
            // For spacing, the channels act as one. Both start from the later onset, and one found
            // on the first channel is handed to the second before its step; as it never lies
            // before windowStart, the second cannot record another in the same window.
            const int64_t later = std::max(st[0].lastOnset, st[1].lastOnset);
            st[0].lastOnset = st[1].lastOnset = later;
            hr = det.Step(st[0]);
            if (SUCCEEDED(hr)) {
                st[1].lastOnset = std::max(st[0].lastOnset, st[1].lastOnset);
                st[1].count = st[0].count;
                hr = det.Step(st[1]);
                st[0].count = st[1].count;
            }
        }
        if (FAILED(hr)) return hr;
        pos = next;
    }
    return S_OK;
}

HRESULT Stretch_PlaceMarkers(tKWLOOPINFO* info, double threshold, int64_t gridRequest) {
    const int64_t len = LoopInfo_Frames(info);
    const int64_t w = static_cast<int64_t>(info->format.nSamplesPerSec * 0.051);
    HRESULT hr = Stretch_AddAutoMarker(info, 0);
    if (FAILED(hr) || len <= 0) return hr;  // a loop of no frames keeps its one marker
    // Doubling stays on the requested grid while reaching the minimum spacing: 700 with w 2249
    // becomes 2800.
    int64_t g = gridRequest > 0 ? gridRequest : 2;
    while (g < w) g *= 2;
    g = std::clamp<int64_t>(g, 1, len);
    const bool useBeats = threshold != 100000.0;
    int64_t last = 0, l = g;
    bool strengthPlaced = false;
    int64_t strengthPos = 0;
    const tKWLIST* bps = info->markers.beatPoints;
    const int32_t nb = bps ? bps->nItems : 0;
    // Point 0 is skipped: detection puts the range start there, with strength 0.
    for (int32_t j = 1; j < nb; ++j) {
        const auto* bp = reinterpret_cast<const BeatPoint*>(bps->pItems + static_cast<size_t>(j) * bps->cbItem);
        int64_t m = bp->position;
        bool placed = false;
        if (j != nb - 1) {
            const int64_t e = std::min(m + w, len - g);
            for (; l <= e; l += g) {
                if (l < m - w && l > last + w) {
                    hr = Stretch_AddAutoMarker(info, l);
                    last = l;
                } else if (!useBeats) {
                    m = l;
                    hr = Stretch_AddAutoMarker(info, m);
                    last = m;
                    placed = true;
                } else if (std::llabs(m - l) < w && !placed) {
                    hr = Stretch_AddAutoMarker(info, m);
                    last = m;
                    placed = true;
                }
                if (FAILED(hr)) return hr;
            }
        }
        // A beat that no grid line claimed needs enough strength and distance. Its position is
        // remembered so that the closing loop leaves out a line beside it.
        if (!placed) {
            strengthPlaced = bp->strength >= threshold && m > last + w;
            if (strengthPlaced) {
                hr = Stretch_AddAutoMarker(info, m);
                if (FAILED(hr)) return hr;
                last = m;
                strengthPos = m;
            }
        }
    }
    // Last grid line before the end: length 10000 with g 4096 gives 8192. Length 8200 would leave
    // 8 frames after 8192, so t drops to 4096.
    int64_t t = (len + g - 1) / g * g - g;
    if (len - t <= 20) t -= g;
    for (; l <= t; l += g) {
        if (strengthPlaced && std::llabs(l - strengthPos) < w) continue;
        hr = Stretch_AddAutoMarker(info, l);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT Stretch_BuildSlices(tKWLOOPINFO* info) {
    const tKWLIST* marks = info->markers.markers;
    const int64_t len = LoopInfo_Frames(info);
    const int32_t n = marks ? marks->nItems : 0;
    for (int32_t i = 0; i < n; ++i) {
        const auto* mk = reinterpret_cast<const StretchMarker*>(marks->pItems + static_cast<size_t>(i) * marks->cbItem);
        // Markers of kind 1 neither start nor end a slice.
        if (mk->kind == 1) continue;
        int64_t end = len;
        for (int32_t k = i + 1; k < n; ++k) {
            const auto* nx =
                reinterpret_cast<const StretchMarker*>(marks->pItems + static_cast<size_t>(k) * marks->cbItem);
            if (nx->kind != 1) {
                end = nx->position;
                break;
            }
        }
        const int64_t length = end - mk->position;
        if (length < 0) return E_FAIL;
        StretchSlice s{};
        s.index = info->slices->nItems;
        s.owner = info;
        s.start = static_cast<int32_t>(mk->position);
        s.length = static_cast<int32_t>(length);
        s.crossfadePoint = static_cast<int32_t>(static_cast<uint32_t>(length) / 4);
        HRESULT hr = KwList_CreateExZ(&s.segments, sizeof(StretchSegment), 0, 4, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0, 0);
        if (SUCCEEDED(hr)) hr = LoopList_Append(info->slices, &s);
        if (FAILED(hr)) {
            // Until the append succeeds the segment list belongs to this local slice and has to be
            // released here.
            KwList_Destroy(s.segments);
            return hr;
        }
    }
    return S_OK;
}

HRESULT Stretch_BuildMarkerSegments(tKWLOOPINFO* info, int rebuild, BackgroundJob* job) {
    LoopInfo_AssignId(info);
    LoopInfo_FreeSegments(info);
    HRESULT hr = KwList_CreateExZ(&info->slices, sizeof(StretchSlice), 0, 16, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0, 0);
    if (FAILED(hr)) return hr;
    const int64_t len = LoopInfo_Frames(info);
    tKWSTRETCHMARKERS& set = info->markers;
    // An existing list counts as detected, even an empty one.
    if (!set.beatPoints) {
        hr = EnsureList(&set.beatPoints, sizeof(BeatPoint));
        if (SUCCEEDED(hr)) hr = Stretch_DetectOnsets(info, 0, len, job);
        if (FAILED(hr)) return hr;
    }
    if (tKWLIST* m = set.markers) {
        for (int32_t i = m->nItems - 1; i >= 0; --i) {
            const auto* mk = LoopList_At<StretchMarker>(m, i);
            // Markers from a file may lie outside the loop; they cannot start a slice in it.
            if (rebuild || mk->kind == 2 || mk->position < 0 || mk->position >= std::max<int64_t>(len, 1))
                KwList_DeleteList(m, i, 1, 0);
        }
        KwList_Sort(m, 0, CompareMarkers);
        // Inserted directly, because the 4.5 ms rule of Stretch_AddAutoMarker would refuse frame 0
        // next to a kept marker at frame 100.
        if (m->nItems == 0 || LoopList_At<StretchMarker>(m, 0)->position != 0) {
            const StretchMarker zero{0, 2, 0, 2};
            hr = KwList_InsertList(m, 0, &zero, 1);
            if (FAILED(hr)) return hr;
        }
    } else {
        hr = EnsureList(&set.markers, sizeof(StretchMarker));
        if (FAILED(hr)) return hr;
    }
    set.sensitivity = std::min<uint32_t>(set.sensitivity, 100);
    set.gridResolution = std::min<uint32_t>(set.gridResolution, 6);
    const double T = Stretch_BeatThreshold(set.sensitivity);
    // 8 beats at resolution 2 make 8 * 4 / 4 = 8 lines, so 176400 frames give q = 22050. The
    // minimum of 1 keeps the division defined when beats is 0.
    const double lines = std::max(info->chunk.beats * std::ldexp(1.0, static_cast<int>(set.gridResolution)) / 4.0, 1.0);
    const int64_t q = std::llround(static_cast<double>(len) / lines);
    hr = Stretch_PlaceMarkers(info, T, q);
    if (FAILED(hr)) return hr;
    return Stretch_BuildSlices(info);
}
