// Loop information record operations: defaults, loop kinds, validation and the beat
// estimate, ids, copying and freeing of the owned lists. Called on the UI or loader thread
// (and by the renderer's owner when it frees segments); no locking of its own.
#include "app/render/loopinfo.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/render/stretchmarkers.h"
#include "kernel/audio/samplevalue.h"

namespace {

// Atomic, so records created on different threads at the same time still draw different ids.
std::atomic<uint32_t> g_nextLoopId{0x80000000u};

bool TempoOutOfRange(float t) { return !(t >= 20.0f && t <= 300.0f); }  // NaN counts as out of range

}  // namespace

// Flooring keeps the remainder in 0 to 12 for negative input too: -5 semitones is octave -1 plus
// 7, so 2^(7/12) / 2, about 0.749. Whole octaves come out as exact powers of two.
double Track_SemitonesToRatio(double semitones) {
    const double octaves = std::floor(semitones / 12.0);
    const double rest = semitones - octaves * 12.0;
    return std::ldexp(std::pow(2.0, rest / 12.0), static_cast<int>(octaves));
}

// So 2.7 gives 2 and -0.3 gives -1, while whole numbers go to the even neighbour: 4.0 gives 4 but
// 3.0 gives 2.
int32_t MixDsp_RoundToInt(double x) {
    // The integer nearest to x - 0.5 with halves to even: the floor of every non-integer x.
    const double r = std::nearbyint(x - 0.5);
    // Casting a value outside the 32-bit range is undefined, so both ends are clamped first. The
    // negated comparison also catches NaN, which becomes INT32_MIN.
    if (!(r > -2147483648.0)) return INT32_MIN;
    if (!(r < 2147483647.0)) return INT32_MAX;
    return static_cast<int32_t>(r);
}

// Only the side turned away from is lowered; the other keeps the full gain. Gain 0.8 with balance
// 0.25 gives left 0.6 and right 0.8. Balance is not clamped, so beyond -1 to 1 a gain changes
// sign.
void MixDsp_BalanceGains(float gain, float balance, float* left, float* right) {
    *left = balance > 0.0f ? gain * (1.0f - balance) : gain;
    *right = balance < 0.0f ? gain * (1.0f + balance) : gain;
}

HRESULT LoopInfo_Create(tKWLOOPINFO** out) {
    if (!out) return E_POINTER;
    *out = static_cast<tKWLOOPINFO*>(std::calloc(1, sizeof(tKWLOOPINFO)));
    if (!*out) return E_OUTOFMEMORY;
    (*out)->markers.stretchMode = 1;
    // Reads the chunk flags, which calloc has just zeroed, so a new record starts with the 65/5
    // pair.
    LoopInfo_SetDetectDefaults(*out);
    LoopInfo_AssignId(*out);
    return S_OK;
}

// The return value is one past the id stored in the record; read info->id for the id itself.
uint32_t LoopInfo_AssignId(tKWLOOPINFO* info) {
    const uint32_t id = g_nextLoopId.fetch_add(1);
    info->id = id;
    return id + 1;
}

// The flags are modified, not set, so they must already hold a value: the low four bits are
// cleared and KWLOOP_KIND4 and above survive. Tempo 0 lies outside the valid range, so
// LoopInfo_Validate later turns it into 120.
void LoopInfo_InitChunkDefaults(tKWLOOPCHUNK* head) {
    head->rootNote = 60;
    head->reservedWord = 0x8000;
    head->flags &= ~0xFu;
    head->reserved = 0.0f;
    head->beats = 4;
    head->beatsPerMeasure = 4;
    head->beatUnit = 4;
    head->tempo = 0.0f;
}

// The choice depends on the chunk flags, so call this after they are final; it overwrites
// detection settings already in the marker set. Only a loop with a root note that is not a
// one-shot gets 25/10.
void LoopInfo_SetDetectDefaults(tKWLOOPINFO* info) {
    const uint32_t f = info->chunk.flags;
    const bool plain = !(f & KWLOOP_ROOTNOTE) || (f & KWLOOP_ONESHOT);
    info->markers.paramA = plain ? 65 : 25;
    info->markers.paramB = plain ? 5 : 10;
    info->markers.stretchMode = 1;
    info->markers.sensitivity = 10;
    info->markers.gridResolution = 4;
}

// This and the next two setters switch between exclusive kinds: each clears the bits of the others
// and leaves the rest, such as KWLOOP_ROOTNOTE, alone.
void LoopInfo_SetOneShot(tKWLOOPCHUNK* head) {
    head->flags = (head->flags | KWLOOP_ONESHOT) & ~(KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4);
}
void LoopInfo_SetLoop(tKWLOOPCHUNK* head) {
    head->flags &= ~(KWLOOP_ONESHOT | KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4);
}
void LoopInfo_SetBeatmapped(tKWLOOPCHUNK* head) {
    head->flags = (head->flags | KWLOOP_KIND2 | KWLOOP_KIND3 | KWLOOP_KIND4) & ~KWLOOP_ONESHOT;
}

// Starts from one measure and doubles until the implied tempo reaches 75 BPM. Eight seconds with 4
// beats per measure: 4 beats is 30 BPM, 8 is 60, 16 is 120, so 16 is returned. Short loops are
// never reduced: one second stays at 4 beats, 240 BPM. 0 means no estimate.
uint32_t LoopInfo_EstimateBeats(const tKWLOOPCHUNK* head, int64_t frames, int64_t rate) {
    if (frames <= 0 || rate <= 0 || head->beatsPerMeasure == 0) return 0;
    // Doubling stops where the count would leave 32 bits: a length that long has no tempo.
    uint64_t n = head->beatsPerMeasure;
    while (static_cast<double>(n) * 60.0 * static_cast<double>(rate) / static_cast<double>(frames) < 75.0) {
        n *= 2;
        if (n > 0x80000000ull) return 0;
    }
    return static_cast<uint32_t>(n);
}

void LoopInfo_Validate(tKWLOOPCHUNK* head, int64_t frames, int64_t rate, int oneShotOnBadTempo) {
    // Must come before the estimate below, which returns 0 for a measure of no beats.
    if (head->beatsPerMeasure == 0) head->beatsPerMeasure = 4;
    if (head->beatUnit == 0) head->beatUnit = 4;
    if (!(head->flags & KWLOOP_KIND4) && head->beats == 0) {
        head->beats = (frames <= 0 || rate <= 0) ? head->beatsPerMeasure : LoopInfo_EstimateBeats(head, frames, rate);
        if ((head->flags & (KWLOOP_KIND2 | KWLOOP_KIND3)) != (KWLOOP_KIND2 | KWLOOP_KIND3))
            head->flags |= KWLOOP_ONESHOT;
    }
    // Runs before the KWLOOP_KIND2 test below, so a loop whose tempo had to be replaced is not
    // promoted to beat-mapped on the strength of the substitute 120.
    if (TempoOutOfRange(head->tempo)) {
        head->tempo = 120.0f;
        head->flags &= ~KWLOOP_KIND2;
        if (oneShotOnBadTempo) head->flags |= KWLOOP_ONESHOT;
    }
    // A beat-mapped loop carries no beat count of its own, so one filled in above is dropped
    // again.
    if ((head->flags & KWLOOP_KIND2) && !(head->flags & KWLOOP_KIND4)) {
        head->flags |= KWLOOP_KIND4;
        head->beats = 0;
    }
}

int64_t LoopInfo_Frames(const tKWLOOPINFO* info) {
    return info->format.nBlockAlign ? static_cast<int64_t>(info->dataSize) / info->format.nBlockAlign : 0;
}

// Beats divided by the length in seconds, times 60: 8 beats over 176400 frames at 44100 Hz last 4
// seconds, so 120. A result of 0 means no tempo is known, which includes a beat count of 0.
double LoopInfo_TempoFromLength(const tKWLOOPINFO* info) {
    if (!info || (info->chunk.flags & KWLOOP_ONESHOT) || info->format.nBlockAlign == 0) return 0.0;
    const int64_t frames = LoopInfo_Frames(info);
    if (frames <= 4 || info->format.nSamplesPerSec == 0) return 0.0;
    return info->chunk.beats / (static_cast<double>(frames) / info->format.nSamplesPerSec) * 60.0;
}

HRESULT LoopList_Append(tKWLIST* list, const void* item) {
    if (!list) return E_FAIL;
    // Below 16 items the list's own growth is enough; from there a full block of 16 grows by 8,
    // one of 24 by 12.
    if (list->nItems >= list->nAllocated && list->nAllocated >= 16) {
        const HRESULT hr = KwList_GrowAllocated(list, list->nAllocated / 2);
        if (FAILED(hr)) return hr;
    }
    return KwList_InsertList(list, -1, item, 1);
}

// A null or empty source gives an empty list, not null. The item size must equal the source's,
// because its items are read as one packed block. On failure *out stays null.
HRESULT LoopInfo_DuplicateList(tKWLIST** out, const tKWLIST* src, int32_t itemSize) {
    *out = nullptr;
    tKWLIST* list = nullptr;
    HRESULT hr = KwList_CreateExZ(&list, itemSize, src ? src->nItems : 0, 16, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0, 0);
    if (FAILED(hr)) return hr;
    if (src && src->nItems > 0) {
        hr = KwList_InsertList(list, -1, src->pItems, src->nItems);
        if (FAILED(hr)) {
            KwList_Destroy(list);
            return hr;
        }
    }
    *out = list;
    return S_OK;
}

void Stretch_FreeMarkerLists(tKWSTRETCHMARKERS* set) {
    KwList_Destroy(set->beatPoints);
    KwList_Destroy(set->markers);
    set->beatPoints = nullptr;
    set->markers = nullptr;
}

// Both copies are made before the destination is touched, so a failure leaves it unchanged.
HRESULT Stretch_CopyMarkerSet(tKWSTRETCHMARKERS* dst, const tKWSTRETCHMARKERS* src) {
    tKWLIST *beats = nullptr, *marks = nullptr;
    HRESULT hr = LoopInfo_DuplicateList(&beats, src->beatPoints, sizeof(BeatPoint));
    if (SUCCEEDED(hr)) hr = LoopInfo_DuplicateList(&marks, src->markers, sizeof(StretchMarker));
    if (FAILED(hr)) {
        KwList_Destroy(beats);
        return hr;
    }
    // Lists the destination owns alone are freed; lists it shares with the source (a plain
    // record copy) stay with the source.
    if (dst->beatPoints != src->beatPoints) KwList_Destroy(dst->beatPoints);
    if (dst->markers != src->markers) KwList_Destroy(dst->markers);
    dst->paramA = src->paramA;
    dst->paramB = src->paramB;
    dst->stretchMode = src->stretchMode;
    dst->sensitivity = src->sensitivity;
    dst->gridResolution = src->gridResolution;
    dst->beatPoints = beats;
    dst->markers = marks;
    return S_OK;
}

// The destination's previous lists are overwritten without being freed, so it must not own any on
// entry. The id is copied too, leaving both records with the same one.
HRESULT LoopInfo_Copy(tKWLOOPINFO* dst, tKWLOOPINFO* src) {
    if (dst == src) return S_OK;
    tKWSTRETCHMARKERS own{};
    HRESULT hr = Stretch_CopyMarkerSet(&own, &src->markers);
    if (FAILED(hr)) return hr;
    *dst = *src;
    // Replaces the list pointers just copied from the source; otherwise both records would free
    // the same marker lists.
    dst->markers = own;
    // The slice list moves to the copy; the source no longer owns it.
    src->slices = nullptr;
    if (tKWLIST* slices = dst->slices) {
        for (int32_t i = 0; i < slices->nItems; ++i) {
            StretchSlice* s = LoopList_At<StretchSlice>(slices, i);
            // Slices and segments point back to their record, which is now the copy.
            s->owner = dst;
            if (!s->segments) continue;
            for (int32_t k = 0; k < s->segments->nItems; ++k) {
                StretchSegment* g = LoopList_At<StretchSegment>(s->segments, k);
                g->owner = dst;
                g->slice = s;
            }
        }
    }
    return S_OK;
}

// Each slice's tail and segment list go first, since they are reachable only through the slice
// list. The marker set is kept.
void LoopInfo_FreeSegments(tKWLOOPINFO* info) {
    if (!info->slices) return;
    for (int32_t i = 0; i < info->slices->nItems; ++i) {
        StretchSlice* s = LoopList_At<StretchSlice>(info->slices, i);
        std::free(s->tail);
        KwList_Destroy(s->segments);
    }
    KwList_Destroy(info->slices);
    info->slices = nullptr;
}

// Empties the segment lists but keeps the slices, their tails and the list objects for a rebuild.
void LoopInfo_ClearSegmentSublists(tKWLOOPINFO* info) {
    if (!info->slices) return;
    for (int32_t i = 0; i < info->slices->nItems; ++i) {
        StretchSlice* s = LoopList_At<StretchSlice>(info->slices, i);
        if (s->segments) KwList_ArrayForceItemCount(s->segments, 0, FALSE);
        // Measured shapes are forgotten with the lists: the data may have changed under them.
        for (StretchShapeMemo& m : s->shapeMemos) m = StretchShapeMemo{};
    }
}

HRESULT LoopInfo_RedetectSegments(tKWLOOPINFO* info, BackgroundJob* progress) {
    if (!info) return E_POINTER;
    LoopInfo_FreeSegments(info);
    return Stretch_BuildMarkerSegments(info, 1, progress);
}

// Leaves the record itself and the sample data alone, so it also suits records not allocated by
// LoopInfo_Create; LoopInfo_Destroy is for those that were.
void LoopInfo_Free(tKWLOOPINFO* info) {
    if (!info) return;
    LoopInfo_FreeSegments(info);
    Stretch_FreeMarkerLists(&info->markers);
}

void LoopInfo_Destroy(tKWLOOPINFO* info) {
    if (!info) return;
    LoopInfo_Free(info);
    std::free(info);
}

// Wraps after the last slice: with 4 slices, 3 leads to 0. It also returns 0 when there are none,
// so check the list before using the index.
int32_t LoopInfo_NextSliceIndex(const tKWLOOPINFO* info, int32_t index) {
    const int32_t n = info->slices ? info->slices->nItems : 0;
    return n > 0 ? (index + 1) % n : 0;
}

// With tempo in microseconds per beat, four beats last tempo / 250000 seconds: 500000 at 44100 Hz
// gives 88200 frames.
int32_t LoopInfo_FramesPerFourBeats(int32_t tempo, const WAVEFORMATEX* format) {
    return KwMulDivRound(tempo, static_cast<int32_t>(format->nSamplesPerSec), 250000);
}
