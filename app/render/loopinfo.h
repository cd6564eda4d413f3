// The loop information record of a loop file or track: the stored loop chunk head, the
// stretch marker set, where the sample data lives and the division into slices, with the
// record operations (defaults, kinds, validation, beat estimate, copy and free).
// Not the rendering (loopstretch.h), marker placement (stretchmarkers.h) or file chunks
// (loopchunks.h). Plain functions without locks; the owner serialises access.
#pragma once

#include <cstdint>

#include "kernel/foundation/kwlist.h"
#include "platform/mmreg.h"
#include "platform/types.h"

// Typed view of item i of an array list of loop records; callers check the index against nItems.
template <typename T>
inline T* LoopList_At(const tKWLIST* list, LONG index) {
    return reinterpret_cast<T*>(list->pItems + static_cast<size_t>(index) * list->cbItem);
}

constexpr uint32_t KWLOOP_ONESHOT = 1u << 0;
constexpr uint32_t KWLOOP_ROOTNOTE = 1u << 1;
constexpr uint32_t KWLOOP_KIND2 = 1u << 2;  // loop kind bits 2 to 4 (all three: beat-mapped)
constexpr uint32_t KWLOOP_KIND3 = 1u << 3;
constexpr uint32_t KWLOOP_KIND4 = 1u << 4;

// The 24 bytes of the loop chunk, in file order (the head of the record).
struct tKWLOOPCHUNK {
    uint32_t flags;
    uint16_t rootNote;
    uint16_t reservedWord;
    float reserved;
    uint32_t beats;  // 0 = unknown
    uint16_t beatsPerMeasure;
    uint16_t beatUnit;
    float tempo;  // the loop's own BPM, valid 20 to 300
};

struct BeatPoint {
    int32_t position;  // frame of the loop
    float strength;    // rise ratio of the filtered level at the onset
};

struct StretchMarker {
    int64_t position;
    uint32_t word;  // always 2
    int32_t position2;
    uint32_t kind;  // 2 automatic, 1 does not start a slice, other: user marker starting a slice
};

struct tKWSTRETCHMARKERS {
    uint32_t paramA;
    uint32_t paramB;
    uint32_t stretchMode;     // 1 to 4
    uint32_t sensitivity;     // 0 to 100
    uint32_t gridResolution;  // 0 to 6
    tKWLIST* beatPoints;      // BeatPoint items; null until detected
    tKWLIST* markers;         // StretchMarker items, sorted by position
};

struct tKWLOOPINFO;
struct StretchSlice;
struct BackgroundJob;

// Segment kinds.
constexpr int32_t KWSEG_COPY = 1;
constexpr int32_t KWSEG_CROSSFADE = 2;
constexpr int32_t KWSEG_RESAMPLE = 6;

// One piece of a slice's render. Sources are kept as frame numbers of the loop data (or of
// the slice's tail buffer), not addresses: the owner may move the data between renders, and
// reads are folded back into the data where a geometry reaches past either end.
struct StretchSegment {
    int32_t index;
    tKWLOOPINFO* owner;
    StretchSlice* slice;
    int32_t kind;
    int32_t length;        // output frames
    int32_t outputOffset;  // relative to the slice's target start
    int64_t srcA;          // frame of source A
    int64_t srcB;          // frame of source B (crossfades only)
    uint8_t aInTail;       // source A lies in the slice's tail buffer
    uint8_t bInTail;
    int32_t rampTotal;
    int32_t rampPos;
    // Crossfades: the law's shape (crossfade.h), from how alike the two partners are; 1, the
    // parabolic law, until the segment is first rendered.
    float shape;
};

// One crossfade shape measured for a slice: the frames its two partners read (where A and B
// start, how many frames, whether either lies in the tail buffer) and the shape found there.
struct StretchShapeMemo {
    int64_t srcA;
    int64_t srcB;
    int32_t length;  // 0: the entry is empty
    uint8_t aInTail;
    uint8_t bInTail;
    uint16_t unused;
    float shape;
    int32_t unused2;
};

// Shapes a slice remembers: a rebuild whose crossfades read the same partners takes their
// shapes from here instead of measuring again (a chase or a pitch bend rebuilds every block,
// often between a few targets). Method 3 has at most three distinct crossfades, the others one
// or two, so this holds a few targets' worth.
constexpr int32_t kStretchShapeMemos = 8;

struct StretchSlice {
    int32_t index;
    tKWLOOPINFO* owner;
    int32_t start;           // first source frame
    int32_t length;          // source frames
    int32_t crossfadePoint;  // length / 4
    void* tail;              // optional second source of method 2 (same sample format), malloc'd
    int32_t tailLength;      // frames
    uint32_t builtMode;
    tKWLIST* segments;  // StretchSegment items
    int32_t builtTarget;
    uint32_t shapeMemoNext;   // the entry the next new measurement takes
    uint32_t shapesMeasured;  // shapes measured so far (seen by tests)
    StretchShapeMemo shapeMemos[kStretchShapeMemos];
};

// The list rounds its item size up to whole 32-bit words; the loop records are walked as plain
// arrays, so their sizes must already be whole words.
static_assert(sizeof(BeatPoint) % 4 == 0 && sizeof(StretchMarker) % 4 == 0);
static_assert(sizeof(StretchSegment) % 4 == 0 && sizeof(StretchSlice) % 4 == 0);

struct tKWLOOPINFO {
    tKWLOOPCHUNK chunk;
    tKWSTRETCHMARKERS markers;
    WAVEFORMATEX format;  // of the sample data in memory
    void** data;          // address of the first sample, read at every use
    uint32_t dataSize;    // bytes
    tKWLIST* slices;      // StretchSlice items; null when not built
    uint32_t id;
};

HRESULT LoopInfo_Create(tKWLOOPINFO** out);
uint32_t LoopInfo_AssignId(tKWLOOPINFO* info);
void LoopInfo_InitChunkDefaults(tKWLOOPCHUNK* head);
void LoopInfo_SetDetectDefaults(tKWLOOPINFO* info);
void LoopInfo_SetOneShot(tKWLOOPCHUNK* head);
void LoopInfo_SetLoop(tKWLOOPCHUNK* head);
void LoopInfo_SetBeatmapped(tKWLOOPCHUNK* head);
uint32_t LoopInfo_EstimateBeats(const tKWLOOPCHUNK* head, int64_t frames, int64_t rate);
void LoopInfo_Validate(tKWLOOPCHUNK* head, int64_t frames, int64_t rate, int oneShotOnBadTempo);
double LoopInfo_TempoFromLength(const tKWLOOPINFO* info);
// Frames of the loop data: data size / block align, 0 when the block align is 0.
int64_t LoopInfo_Frames(const tKWLOOPINFO* info);
// Moves the slice list to `dst` (the source keeps none) and duplicates the marker set.
HRESULT LoopInfo_Copy(tKWLOOPINFO* dst, tKWLOOPINFO* src);
HRESULT Stretch_CopyMarkerSet(tKWSTRETCHMARKERS* dst, const tKWSTRETCHMARKERS* src);
void LoopInfo_FreeSegments(tKWLOOPINFO* info);
void LoopInfo_ClearSegmentSublists(tKWLOOPINFO* info);
// Re-detection asked for by the user: the slices are freed and built again from scratch,
// every marker (the user's too) replaced by automatic ones; beat points already found are
// reused, else detected with progress reported to `progress` (may be null).
HRESULT LoopInfo_RedetectSegments(tKWLOOPINFO* info, BackgroundJob* progress);
void Stretch_FreeMarkerLists(tKWSTRETCHMARKERS* set);
void LoopInfo_Free(tKWLOOPINFO* info);
void LoopInfo_Destroy(tKWLOOPINFO* info);
int32_t LoopInfo_NextSliceIndex(const tKWLOOPINFO* info, int32_t index);
int32_t LoopInfo_FramesPerFourBeats(int32_t tempo, const WAVEFORMATEX* format);
// Appends one item to an array list, growing its block by half its size when full: segment and
// beat lists are filled one item at a time and can reach many thousands of items, which the
// list's own fixed grow quantum would copy once per quantum.
HRESULT LoopList_Append(tKWLIST* list, const void* item);
HRESULT LoopInfo_DuplicateList(tKWLIST** out, const tKWLIST* src, int32_t itemSize);

int32_t MixDsp_RoundToInt(double x);
void MixDsp_BalanceGains(float gain, float balance, float* left, float* right);
// 2^(semitones / 12): whole octaves by powers of two times the remainder. Stand-in for the
// project model's conversion of the same name.
double Track_SemitonesToRatio(double semitones);
