// The envelope model: an owner's envelope set, its envelopes and their points, the envelope
// ids with their ranges, the six segment curves, creation, lookup, removal, evaluation,
// sorting, conversion between kinds and the point-list operations of editing and the clipboard.
// Not drawing or mouse editing, and not the records of project files (the project model's).
// Writers run on the UI thread under the project write lock; render threads read under the
// read lock, so evaluation never allocates.
#pragma once

#include "kernel/foundation/kwlist.h"
#include "platform/com.h"
#include "platform/types.h"

constexpr DWORD KWENV_TYPE_ENVELOPE = 64;
constexpr DWORD KWENV_TYPE_SET = 65;
constexpr LONGLONG KWENV_SPAN_ALL = 0x7FFFFFFFFFFFFFFFLL;

// Curve codes of the segment that starts at a point (shared with event fades).
enum EnvelopeCurve : LONG {
    KWENV_CURVE_HOLD = 0,
    KWENV_CURVE_LINEAR = 1,
    KWENV_CURVE_FAST = 2,
    KWENV_CURVE_SLOW = -2,
    KWENV_CURVE_SMOOTH = 4,
    KWENV_CURVE_SHARP = -4,
};

// Envelope ids. Sends: KWENV_ID_BUSSEND + bus (0..25), KWENV_ID_FXSEND + n (1..32);
// effect parameters KWENV_ID_FXPARAM_FIRST .. KWENV_ID_FXPARAM_LAST.
enum EnvelopeId : LONG {
    KWENV_ID_VOLUME = 0,
    KWENV_ID_PAN = 1,
    KWENV_ID_FRONTREAR = 2,
    KWENV_ID_BUSSEND = 4,
    KWENV_ID_SMOOTHNESS = 30,
    KWENV_ID_LFE = 31,
    KWENV_ID_FXSEND = 64,
    KWENV_ID_FXPARAM_FIRST = 128,
    KWENV_ID_FXPARAM_LAST = 227,
};

// Value types of effect parameters; 4 for every other envelope.
enum EnvelopeValueType : LONG {
    KWENV_VALUE_INT = 0,
    KWENV_VALUE_REAL = 1,
    KWENV_VALUE_BOOL = 2,
    KWENV_VALUE_ENUM = 3,
    KWENV_VALUE_NONE = 4,
};

constexpr DWORD KWENV_FLAG_BYPASSFX = 1u << 1;
constexpr DWORD KWENV_FLAG_HIDDEN = 1u << 2;

// 32 bytes; only time, value and curve are persistent.
struct IKWMixerIn;
// The owner descriptor of a bus's envelope set: the owner type (5, a bus) and the bus.
constexpr LONG KWENV_OWNER_BUS = 5;
struct BusEnvelopeOwner {
    LONG type;
    IKWMixerIn* bus;
};

struct EnvelopePoint {
    LONGLONG time;
    float value;
    LONG curve;
    LONG laneX;  // lane position of a surround pan keyframe
    LONG laneY;
    DWORD flags;  // bit 0 keyframe, bit 1 selected keyframe
    LONG reserved;
};
static_assert(sizeof(EnvelopePoint) == 32);

struct Envelope;

// The envelopes of one owner (a track or a bus).
struct EnvelopeSet {
    DWORD kind;          // KWENV_TYPE_SET
    tKWLIST* envelopes;  // Envelope* items; null while empty
    LONGLONG spanStart;
    LONGLONG spanLength;
    RECT lane;            // lane last drawn into
    LONGLONG viewStart;   // time at the lane's left edge
    LONGLONG viewLength;  // time across the lane; 0 no mapping
    LONG current;         // index of the current envelope, -1 none
    LONG hit;             // index of the envelope last hit
    // What that hit test found on it: a point (else a segment's start), its index and the
    // point's offset from the mouse.
    LONG hitOnPoint;
    LONG hitIndex;
    POINT hitOffset;
    LONG selFirst;        // selected points of the hit envelope (-1 none)
    LONG selCount;
    LONG fxSelection;  // -1 every effect-parameter envelope shown, -2 none, else the one id shown
    void* owner;       // first int32 is the owner's type code: 32 track, 5 bus
    void* editor;      // envelope editing context of the view showing the set
    LONG undoOpen;     // the owner's undo transaction opened through this set is open
};

// One automation curve, owned by its set.
struct Envelope {
    DWORD kind;  // KWENV_TYPE_ENVELOPE
    EnvelopeSet* set;
    BYTE* marks;  // per-point marks while events drag envelopes along (global memory)
    DWORD flags;
    LONG id;
    LONG reserved;
    LONG paramIndex;
    LONG plugInIndex;  // -1 when no effect parameter
    GUID classId;
    LONG valueType;
    DWORD caps;  // curve bits: 1 jump, 2 linear, 4 square, 8 inverse square, 16 sine
    LONG renumberMark;
    LONG removalMark;
    float minimum;
    float maximum;
    float defaultValue;
    LONG defaultCurve;
    tKWLIST* points;  // EnvelopePoint array
    LONG paramInfoValid;
    char plugInName[64];
    char paramLabel[32];
    char paramUnits[32];
    tKWLIST* enumTexts;  // 32-byte texts of an enumeration parameter
};

inline bool Envelope_IsFxParamId(LONG id) {
    return id >= KWENV_ID_FXPARAM_FIRST && id <= KWENV_ID_FXPARAM_LAST;
}
inline LONG Envelope_GetPointCount(const Envelope* e) {
    return e && e->points ? e->points->nItems : 0;
}
inline EnvelopePoint* Envelope_GetPoints(const Envelope* e) {
    return e && e->points ? reinterpret_cast<EnvelopePoint*>(e->points->pItems) : nullptr;
}
inline LONG Envelope_GetCount(const EnvelopeSet* set) {
    return set && set->envelopes ? set->envelopes->nItems : 0;
}
inline Envelope* Envelope_GetAt(const EnvelopeSet* set, LONG index) {
    return static_cast<Envelope*>(KwList_Word(set->envelopes, index));
}

// ---- sets and envelopes ----
void Envelope_InitSet(EnvelopeSet* set, void* owner);
HRESULT Envelope_Create(Envelope** out, float minimum, float maximum, float defaultValue, LONG id, LONG count,
                        const EnvelopePoint* points);
void Envelope_Free(Envelope* envelope);
// 1 (nothing added) when the set holds the id already.
HRESULT Envelope_AddToSet(EnvelopeSet* set, Envelope* envelope, LONG index);
// Creates and adds; the new envelope becomes current. 1 when the id exists (nothing added).
HRESULT Envelope_AddNew(EnvelopeSet* set, LONGLONG spanStart, LONGLONG spanLength, float minimum, float maximum,
                        float defaultValue, LONG id, LONG count, const EnvelopePoint* points);
// The standard insertion with the id's range. Owner kind 2 audio tracks and buses, 3 the other kind.
HRESULT Envelope_InsertDefault(void* project, EnvelopeSet* set, LONG ownerKind, LONG id);
// Range and default of the standard insertion; FALSE for ids that have none.
BOOL Envelope_GetStandardRange(LONG id, float* minimum, float* maximum, float* defaultValue);
Envelope* Envelope_Find(const EnvelopeSet* set, LONG id);
LONG Envelope_CountForPlugIn(const EnvelopeSet* set, LONG plugInIndex);
LONG Envelope_Remove(EnvelopeSet* set, LONG id);
void Envelope_FreeAll(EnvelopeSet* set);
HRESULT Envelope_ResetPoints(Envelope* envelope);

// ---- values and points ----
LONG Envelope_FindSegment(const Envelope* envelope, LONGLONG time);
// limit: a time that ends the segment early, or -1.
float Envelope_ValueAt(const Envelope* envelope, LONGLONG time, LONGLONG limit);
float Envelope_SegmentValue(const Envelope* envelope, LONG index, LONGLONG time);
HRESULT Envelope_SetValueAt(Envelope* envelope, LONGLONG time, float value);
BOOL Envelope_PointExistsAt(const Envelope* envelope, LONGLONG time);
// Inserts one point at index (-1 or beyond the count appends).
HRESULT Envelope_InsertPoint(Envelope* envelope, LONG index, const EnvelopePoint* point);
// Adds a point at the time on the curve (its value the envelope's value there, its curve that
// of the segment it splits); the index of the new point, of the point already at that time, or
// -1 when none could be added.
LONG Envelope_AddPointOnCurve(EnvelopeSet* set, Envelope* envelope, LONGLONG time);
HRESULT Envelope_DeletePoints(Envelope* envelope, LONG first, LONG count);
void Envelope_SortPoints(Envelope* envelope);
// Converts converted's points into kind's id and range; 1 when nothing needed doing.
HRESULT Envelope_AdoptPoints(Envelope* converted, const Envelope* kind);
LONG Envelope_CurveCodeToIndex(LONG code);
LONG Envelope_CurveIndexToCode(LONG index);
LONG Envelope_DefaultCurveFor(LONG id);

// Pan, front/rear and smoothness at a time (the surround pan group). A null output is not
// computed; an output asked for whose envelope is missing keeps its value and makes the
// result E_UNEXPECTED.
// With pan points the three follow the smoothing spline through the keyframes (each keyframe's
// front/rear and smoothness taken at its time); otherwise each its own curves. Never allocates.
HRESULT Envelope_EvalPanAndVolume(const Envelope* pan, const Envelope* frontRear, const Envelope* smoothness, float* x,
                                  float* y, float* smoothnessOut, LONGLONG time);
// The same with the set's pan, front/rear and smoothness envelopes.
HRESULT Envelope_EvalSetPanAndVolume(const EnvelopeSet* set, float* x, float* y, float* smoothness, LONGLONG time);

// ---- surround pan keyframes: pan point n with the front/rear, smoothness and LFE points at its
// time. Curves are menu indexes (0 linear, 1 hold, 2 fast, 3 slow, 4 smooth, 5 sharp); the lane
// position is the 8 bytes the lane keeps per keyframe (its saved time while dragging). ----
// 1 when any of the pan group's envelopes (pan, front/rear, smoothness, LFE) has points.
BOOL Envelope_HasPanEnvelopes(const EnvelopeSet* set);
BOOL Envelope_HasPanOnlyEnvelope(const EnvelopeSet* set);
LONG Envelope_GetPanPointCount(const EnvelopeSet* set);
LONG Envelope_FindPanSegment(const EnvelopeSet* set, LONGLONG time);
// Null outputs are skipped; the rectangle is always null. FALSE when point n does not exist.
BOOL Envelope_GetPanPoint(const EnvelopeSet* set, LONG n, LONG* curveIndex, LONGLONG* time, LONG* keyframe,
                          RECT** rect, LONGLONG* lanePosition);
// Sets the given parts (null: unchanged) of keyframe n; the followers get its curve and time.
BOOL Envelope_SetPanPoint(EnvelopeSet* set, LONG n, const LONG* curveIndex, const LONGLONG* time,
                          const LONG* keyframe, const LONGLONG* lanePosition);
// Deletes keyframe n and the followers' points at exactly its time.
HRESULT Envelope_DeletePanPoint(EnvelopeSet* set, LONG n);
void Envelope_SelectPanPoint(EnvelopeSet* set, LONG n);
// The first selected keyframe, the count when none, -1 without a pan envelope.
LONG Envelope_GetSelectedPanPoint(const EnvelopeSet* set);
void Envelope_SortPanPoints(EnvelopeSet* set);
// A keyframe at the time, on the spline's path when keyframes exist; 1 when any envelope of
// the group took a point.
LONG Envelope_InsertPanPoint(EnvelopeSet* set, LONGLONG time);
// Gives each follower a point (on its curve) at every pan point's time that lacks one: a set
// read from a file or pasted keeps its keyframes whole.
void Envelope_RepairPanGroup(EnvelopeSet* set);

// ---- point-list operations over a set (id filter -1: every envelope) ----
HRESULT Envelope_ShiftPointsAfter(EnvelopeSet* set, LONGLONG time, LONGLONG amount, LONG idFilter);
HRESULT Envelope_ClearPointsInTime(EnvelopeSet* set, LONGLONG start, LONGLONG length, LONG idFilter);
HRESULT Envelope_SetTimeSpan(EnvelopeSet* destination, const EnvelopeSet* source, void* owner, LONGLONG start,
                             LONGLONG length, LONG idFilter);
HRESULT Envelope_GetPointsTimeRange(EnvelopeSet* set, LONGLONG* start, LONGLONG* length, LONG idFilter);
HRESULT Envelope_PastePoints(EnvelopeSet* destination, const EnvelopeSet* source, LONGLONG time, LONG idFilter);
HRESULT Envelope_InsertPointsAt(Envelope* destination, const Envelope* source, LONGLONG time);
HRESULT Envelope_ShiftLeft(EnvelopeSet* set, LONGLONG amount, LONG idFilter);
HRESULT Envelope_TruncateAfter(EnvelopeSet* set, LONGLONG time);

// ---- points that follow dragged events ----
// A time span of moving events; span lists are tKWLIST arrays of them in time order.
struct EnvelopeSpan {
    LONGLONG start;
    LONGLONG length;
};
// Each source envelope (id filter) with points replaces the destination's of its id; without a
// source list only the span and the owner are taken. A non-zero shift then moves them left.
HRESULT Envelope_CopySet(EnvelopeSet* destination, const EnvelopeSet* source, void* owner, LONGLONG shift,
                         LONG idFilter);
// The points inside the spans (null: everywhere) move by the offset; points already where
// they land, and points that land at 0 or before, go; the first point stays. Marks (when the
// envelope has them) show the moved points. 0.
LONG Envelope_MovePointsWithEvents(EnvelopeSet* set, LONGLONG offset, const tKWLIST* spans, LONG idFilter);
// The same onto another owner's set: envelopes missing there are made (one default point, the
// source's range and binding). With follow type 0 the points move within the source only.
HRESULT Envelope_MovePointsToTrack(EnvelopeSet* source, EnvelopeSet* destination, void* destinationOwner,
                                   LONGLONG offset, const tKWLIST* spans, LONG idFilter);

// ---- show masks ----
BOOL Envelope_IsKindShown(LONG id);
void Envelope_SetKindShown(LONG id, BOOL on);

// ---- effect-parameter envelopes and the FX chains around them (TRUE: the lane needs a redraw,
// where not said otherwise) ----
BOOL Envelope_HasFxEnvelopes(const EnvelopeSet* set);
BOOL Envelope_HasPlugInEnvelopes(const EnvelopeSet* set);
// TRUE when an effect-parameter envelope is bound to the plug-in index.
BOOL Envelope_AutomatesPlugIn(const EnvelopeSet* set, LONG plugIn);
// -1 every effect-parameter envelope shown, -2 none, else the one id shown.
void Envelope_SetFxSelection(EnvelopeSet* set, LONG value);
void Envelope_SelectNextFxEnvelope(EnvelopeSet* set, BOOL forward);
// After a chain of `count` plug-ins changed: from -1 an insertion at `to`, to -1 a removal
// (its envelopes go), else a move.
BOOL Envelope_RenumberPlugIns(EnvelopeSet* set, LONG from, LONG to, LONG count);
// Each (old, new) pair renumbers once; a new index of -1 marks the envelopes for removal (TRUE
// when any was marked).
BOOL Envelope_RemapPlugIns(EnvelopeSet* set, const LONG (*pairs)[2], LONG count);
BOOL Envelope_PurgeMarked(EnvelopeSet* set);
BOOL Envelope_UnmarkAll(EnvelopeSet* set);
BOOL Envelope_RemoveAllFxEnvelopes(EnvelopeSet* set);
// TRUE when the plug-in's first envelope exists and its automation is not bypassed.
BOOL Envelope_FindForPlugIn(const EnvelopeSet* set, LONG plugIn, BOOL* found);
// TRUE when the plug-in's automation is active after the toggle.
BOOL Envelope_ToggleFxAutomationBypass(EnvelopeSet* set, LONG plugIn);

// ---- effect-parameter description ----
HRESULT Envelope_SetParamRef(Envelope* envelope, LONG paramIndex, LONG plugInIndex, REFGUID classId);
HRESULT Envelope_UpdateParamInfo(Envelope* envelope);
HRESULT Envelope_GetFxFilter(const Envelope* envelope, IUnknown** filter);
void Envelope_FormatValue(const Envelope* envelope, float value, char* buffer, int size);
void Envelope_GetRangeLabels(const Envelope* envelope, char* minimum, char* maximum, char* defaultText, int size);
