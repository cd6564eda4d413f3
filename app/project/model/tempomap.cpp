// The tempo map: change list edits and tick/time conversions. Every edit that moves a tick or
// changes a tempo ends by recomputing the cumulative times, so a conversion is one scan and one
// multiplication. Conversions round by adding 0.5 and truncating toward zero.
#include "app/project/model/tempomap.h"

#include <cmath>
#include <cstring>

#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/undo_services.h"

// While FALSE, the two WithOverride functions ignore their override and answer from the map as it
// stands.
BOOL TempoMap_RetempoSwitch = FALSE;

namespace {

// The limit is symmetric: the low end is -kFar, so negating a saturated value can't overflow.
constexpr LONGLONG kFar = 0x7FFFFFFFFFFFFFFFll;

// Truncates toward zero; positions and times far out (endless events, changes a file put
// anywhere) saturate instead of overflowing the 64-bit range.
LONGLONG Saturate(double x) {
    if (x >= 9.2e18) return kFar;
    if (x <= -9.2e18) return -kFar;
    if (x != x) return 0;  // only a NaN position handed in gets here
    return static_cast<LONGLONG>(x);
}

// Add 0.5 and truncate.
LONGLONG Round(double x) {
    // 2.5 becomes 3, while -2.7 becomes -2, since the truncation goes toward zero on both sides.
    return Saturate(x + 0.5);
}

// a - b as a double; exact where the 64-bit difference exists, and no overflow where not.
double Difference(LONGLONG a, LONGLONG b) {
    // Subtracting as integers first keeps the low bits that a double loses above 2^53.
    LONGLONG d;
    if (!__builtin_sub_overflow(a, b, &d)) return static_cast<double>(d);
    return static_cast<double>(a) - static_cast<double>(b);
}

LONGLONG SaturatingAdd(LONGLONG a, LONGLONG b) {
    LONGLONG r;
    if (!__builtin_add_overflow(a, b, &r)) return r;
    // A sum overflows only when both terms have the same sign, so the sign of one tells the
    // direction.
    return a > 0 ? kFar : -kFar;
}

LONG Count(const KwTrel_TempoMap* map) {
    // A map without a list counts as empty, so the scans fall through to its defaults. At has no
    // such guard and needs an index below this count.
    return map && map->changes ? map->changes->nItems : 0;
}

KwTrel_TempoEvent* At(const KwTrel_TempoMap* map, LONG i) {
    return static_cast<KwTrel_TempoEvent*>(KwList_ItemPtr(map->changes, i));
}

// What is in force at a position: the governing change and the last non-zero fields passed.
struct InForce {
    // These two indexes can differ: the first is the last change passed, the second the last one
    // passed that carries a time signature. -1 means that the map's default applies.
    LONG index = -1;
    DWORD tempo;
    LONG key;
    DWORD timeSig;
    LONG timeSigIndex = -1;
};

// A zero field in a change means "unchanged", so values carry over from earlier changes. With a
// tempo of 500000 at tick 0 and only a signature at 98304, tick 100000 gives index 1, tempo 500000
// and timeSigIndex 1.
InForce ScanTicks(const KwTrel_TempoMap* map, LONGLONG tick) {
    InForce f{-1, map->defaultTempo, map->defaultKey, map->defaultTimeSig, -1};
    const LONG n = Count(map);
    for (LONG i = 0; i < n; ++i) {
        const KwTrel_TempoEvent* e = At(map, i);
        // A change exactly at the tick is in force. Stopping at the first later one relies on the
        // list being in ascending tick order.
        if (e->tick > tick) break;
        f.index = i;
        if (e->tempo) f.tempo = e->tempo;
        if (e->key) f.key = e->key;
        if (e->timeSig) {
            f.timeSig = e->timeSig;
            f.timeSigIndex = i;
        }
    }
    return f;
}

// Looks up by the cumulative times that TempoMap_RecomputeTimes stored, so those must be current.
// Only index and tempo are filled from the changes; key and signature stay at the defaults.
InForce ScanTime(const KwTrel_TempoMap* map, LONGLONG time) {
    InForce f{-1, map->defaultTempo, map->defaultKey, map->defaultTimeSig, -1};
    const LONG n = Count(map);
    for (LONG i = 0; i < n; ++i) {
        const KwTrel_TempoEvent* e = At(map, i);
        if (e->time > time) break;
        f.index = i;
        if (e->tempo) f.tempo = e->tempo;
    }
    return f;
}

HRESULT EnsureList(KwTrel_TempoMap* map) {
    // The list is made on the first insertion; until then the map runs on its defaults alone.
    if (map->changes) return S_OK;
    return KwList_CreateExZ(&map->changes, sizeof(KwTrel_TempoEvent), 16, 16, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0);
}

LONG CompareChanges(ULONG_PTR, const void* a, const void* b) {
    const auto* x = static_cast<const KwTrel_TempoEvent*>(a);
    const auto* y = static_cast<const KwTrel_TempoEvent*>(b);
    if (x->tick != y->tick) return x->tick < y->tick ? -1 : 1;
    // At equal ticks, a change with an order mark sorts after one without.
    if ((x->orderMark != 0) != (y->orderMark != 0)) return x->orderMark ? 1 : -1;
    return 0;
}

// Saves the header and change list of a project's map for the open edit (a map outside any
// project records nothing).
void BeginMapEdit(const KwTrel_TempoMap* map) {
    if (tKWPROJECT* p = Undo_ProjectOfTempoMap(map)) {
        Undo_SaveTempoMap(p, 0, KWUNDO_TEMPOHEADER);
        Undo_SaveTempoMap(p, 0, KWUNDO_TEMPOLIST);
    }
}

}  // namespace

double TempoMap_BpmOf(DWORD tempo) {
    if (!tempo) return 0.0;
    // The tempo is in microseconds per quarter note, and the result is rounded to thousandths:
    // 500000 gives 120.0.
    return static_cast<double>(Round(60000000.0 / tempo * 1000.0)) * 0.001;
}

double TimeSig_TicksPerMeasure(DWORD timeSig) {
    // The denominator is in the high word and the numerator in the low word. A whole note is 98304
    // ticks, so 3/4 gives 73728. A zero denominator gives 0, which callers must not use as a step.
    const DWORD den = timeSig >> 16;
    if (!den) return 0.0;
    return (timeSig & 0xFFFF) * 98304.0 / den;
}

HRESULT TempoMap_Reset(KwTrel_TempoMap* map, DWORD tempo, LONG key, DWORD timeSig) {
    if (!map) return E_POINTER;
    // The old list is released before the memset wipes its pointer. The map must therefore already
    // be zeroed or set up when it is first passed here.
    TempoMap_FreeChanges(map);
    std::memset(map, 0, sizeof(*map));
    map->ticksPerQuarter = KW_TICKS_PER_QUARTER;
    map->defaultTempo = map->initialTempo = tempo;
    map->defaultKey = map->initialKey = key;
    map->defaultTimeSig = timeSig;
    return S_OK;
}

HRESULT TempoMap_FreeChanges(KwTrel_TempoMap* map) {
    if (!map) return E_POINTER;
    if (map->changes) KwList_Destroy(map->changes);
    map->changes = nullptr;
    return S_OK;
}

HRESULT TempoMap_ClearOffsets(KwTrel_TempoMap* map) {
    if (!map) return E_POINTER;
    map->tickOffset = map->timeOffset = 0;
    return S_OK;
}

// Each stretch is timed with the tempo in force before the change that ends it. With a default of
// 500000, 24576 ticks per quarter, a change to 250000 at tick 24576 and another change at 49152,
// the stored times are 5000000 and 7500000, in 100-ns units.
HRESULT TempoMap_RecomputeTimes(KwTrel_TempoMap* map) {
    const LONG n = Count(map);
    // A null map also leaves here, since its count is 0 and the right side isn't evaluated.
    if (n == 0 || !map->ticksPerQuarter) return S_OK;
    double tempo = map->defaultTempo;
    LONGLONG prev = 0;
    double sum = 0.0;
    const double k = 10.0 / map->ticksPerQuarter;
    for (LONG i = 0; i < n; ++i) {
        KwTrel_TempoEvent* e = At(map, i);
        // The running sum stays a double and only its copy is truncated, so rounding losses don't
        // add up from change to change.
        sum = sum + k * tempo * Difference(e->tick, prev);
        e->time = Saturate(sum);
        if (e->tempo) tempo = e->tempo;
        prev = e->tick;
    }
    return S_OK;
}

// Keeps at most one change per tick for its own insertions: if the tick is taken, the non-zero
// fields are merged into the change there and the zero ones leave its values alone.
HRESULT TempoMap_InsertChange(KwTrel_TempoMap* map, LONGLONG tick, DWORD tempo, LONG key, DWORD timeSig) {
    if (!map || !map->ticksPerQuarter) return E_INVALIDARG;
    tKWPROJECT* owner = Undo_ProjectOfTempoMap(map);
    // The locals are destroyed in reverse order, so the write lock is dropped before the undo edit
    // closes, on the early returns too. The old state is saved before anything is modified.
    UndoEdit edit(owner, KWACT_INSERT_TEMPO);
    BeginMapEdit(map);
    ProjectWriteLock lock(owner);
    HRESULT hr = EnsureList(map);
    if (FAILED(hr)) return hr;
    const LONG n = Count(map);
    // Stays at the end when no later change is found, which makes the insertion an append.
    LONG at = n;
    for (LONG i = 0; i < n; ++i) {
        KwTrel_TempoEvent* e = At(map, i);
        if (e->tick == tick) {
            if (tempo) e->tempo = tempo;
            if (key) e->key = key;
            if (timeSig) e->timeSig = timeSig;
            return TempoMap_RecomputeTimes(map);
        }
        if (e->tick > tick) {
            at = i;
            break;
        }
    }
    KwTrel_TempoEvent item{};
    item.tick = tick;
    item.tempo = tempo;
    item.key = key;
    item.timeSig = timeSig;
    hr = KwList_InsertList(map->changes, at, &item, 1);
    if (FAILED(hr)) return hr;
    return TempoMap_RecomputeTimes(map);
}

// For each field, 0 leaves it alone, -1 clears it to "unchanged" and any other value sets it. The
// target is the governing change even if it didn't carry that field before, so a tempo set at tick
// 100000 may land in a change at 98304 that held only a signature, and applies from there.
HRESULT TempoMap_SetChangeFields(KwTrel_TempoMap* map, LONGLONG tick, LONG tempo, LONG key, LONG timeSig) {
    if (!map || !map->ticksPerQuarter) return E_INVALIDARG;
    tKWPROJECT* owner = Undo_ProjectOfTempoMap(map);
    UndoEdit edit(owner, KWACT_MODIFY_TEMPO);
    BeginMapEdit(map);
    ProjectWriteLock lock(owner);
    const InForce f = ScanTicks(map, tick);
    if (f.index >= 0) {
        KwTrel_TempoEvent* e = At(map, f.index);
        if (tempo) e->tempo = tempo == -1 ? 0 : static_cast<DWORD>(tempo);
        if (key) e->key = key == -1 ? 0 : key;
        if (timeSig) e->timeSig = timeSig == -1 ? 0 : static_cast<DWORD>(timeSig);
    } else {
        // The defaults have nothing earlier to fall back on, so -1 is ignored here rather than
        // stored as 0.
        if (tempo && tempo != -1) map->defaultTempo = static_cast<DWORD>(tempo);
        if (key && key != -1) map->defaultKey = key;
        if (timeSig && timeSig != -1) map->defaultTimeSig = static_cast<DWORD>(timeSig);
    }
    return TempoMap_RecomputeTimes(map);
}

// A valid index overwrites all three fields, zeros included, and the tick isn't used. An index out
// of range, such as -1, selects the search by position, where zero fields are skipped.
HRESULT TempoMap_SetChangeAt(KwTrel_TempoMap* map, LONG index, LONGLONG tick, DWORD tempo, LONG key, DWORD timeSig) {
    if (!map || !map->ticksPerQuarter) return E_INVALIDARG;
    tKWPROJECT* owner = Undo_ProjectOfTempoMap(map);
    UndoEdit edit(owner, KWACT_MODIFY_TEMPO);
    BeginMapEdit(map);
    ProjectWriteLock lock(owner);
    const LONG n = Count(map);
    if (index >= 0 && index < n) {
        KwTrel_TempoEvent* e = At(map, index);
        e->tempo = tempo;
        e->key = key;
        e->timeSig = timeSig;
        return TempoMap_RecomputeTimes(map);
    }
    // By position: each given field goes to the last change at or before the tick that already
    // carries that field, else to the map default.
    DWORD* tempoSlot = &map->defaultTempo;
    // The three slots are tracked separately, so one call may write to three different changes.
    // With a tempo at tick 0 and only a signature at 98304, a new tempo for tick 100000 goes to
    // the change at 0, unlike in TempoMap_SetChangeFields.
    LONG* keySlot = &map->defaultKey;
    DWORD* sigSlot = &map->defaultTimeSig;
    for (LONG i = 0; i < n; ++i) {
        KwTrel_TempoEvent* e = At(map, i);
        if (e->tick > tick) break;
        if (e->tempo) tempoSlot = &e->tempo;
        if (e->key) keySlot = &e->key;
        if (e->timeSig) sigSlot = &e->timeSig;
    }
    if (tempo) *tempoSlot = tempo;
    if (key) *keySlot = key;
    if (timeSig) *sigSlot = timeSig;
    return TempoMap_RecomputeTimes(map);
}

// The change keeps its place in the list, so the new tick must lie between its neighbours: the
// scans stop at the first later tick. TempoMap_MoveChange is the one that sorts again.
HRESULT TempoMap_SetChangeTick(KwTrel_TempoMap* map, LONG index, LONGLONG tick) {
    if (!map || !map->changes || index < 0 || index >= Count(map)) return E_INVALIDARG;
    tKWPROJECT* owner = Undo_ProjectOfTempoMap(map);
    UndoEdit edit(owner, KWACT_MOVE_TEMPO);
    BeginMapEdit(map);
    ProjectWriteLock lock(owner);
    At(map, index)->tick = tick;
    return TempoMap_RecomputeTimes(map);
}

// Index and tick are both input and output, because sorting may give the change another place.
// Moving index 0 of ticks 0, 100, 200 to 150 gives 100, 150, 200 and returns index 1.
HRESULT TempoMap_MoveChange(KwTrel_TempoMap* map, LONG* index, LONGLONG* tick) {
    if (!map || !index || !tick || !map->changes) return E_INVALIDARG;
    tKWPROJECT* owner = Undo_ProjectOfTempoMap(map);
    UndoEdit edit(owner, KWACT_MOVE_TEMPO);
    BeginMapEdit(map);
    ProjectWriteLock lock(owner);
    const LONG n = Count(map);
    const LONG i = *index;
    if (n == 0 || i < 0 || i >= n) return E_INVALIDARG;
    At(map, i)->tick = *tick;
    // The comparisons are strict, so landing on a neighbour's tick goes through the sort too,
    // where the order mark decides which comes first.
    const bool afterPrev = i == 0 || At(map, i - 1)->tick < *tick;
    const bool beforeNext = i == n - 1 || At(map, i + 1)->tick > *tick;
    if (afterPrev && beforeNext) return TempoMap_RecomputeTimes(map);
    KwList_Sort(map->changes, 0, CompareChanges);
    for (LONG j = 0; j < n; ++j) {
        if (At(map, j)->tick != *tick) continue;
        // When two changes share the tick, the later one is reported, as it is the one that
        // governs from there on.
        if (j + 1 < n && At(map, j + 1)->tick == *tick) ++j;
        *index = j;
        *tick = At(map, j)->tick;
        break;
    }
    return TempoMap_RecomputeTimes(map);
}

// A change exactly at the tick stays: with tick 100 and delta 50, changes at 100, 150 and 200 end
// at 100, 200 and 250. The list isn't sorted again, so a negative delta must not carry a change
// past one that stays.
HRESULT TempoMap_ShiftChangesAfter(KwTrel_TempoMap* map, LONGLONG tick, LONG delta) {
    if (!map) return E_INVALIDARG;
    tKWPROJECT* owner = Undo_ProjectOfTempoMap(map);
    UndoEdit edit(owner, KWACT_MOVE_TEMPO);
    BeginMapEdit(map);
    ProjectWriteLock lock(owner);
    const LONG n = Count(map);
    for (LONG i = 0; i < n; ++i)
        if (At(map, i)->tick > tick) At(map, i)->tick += delta;
    return TempoMap_RecomputeTimes(map);
}

HRESULT TempoMap_DeleteChange(KwTrel_TempoMap* map, LONG index) {
    if (!map || !map->changes) return E_INVALIDARG;
    if (index < 0 || index >= Count(map)) return E_INVALIDARG;
    tKWPROJECT* owner = Undo_ProjectOfTempoMap(map);
    UndoEdit edit(owner, KWACT_DELETE_TEMPO);
    BeginMapEdit(map);
    ProjectWriteLock lock(owner);
    HRESULT hr = KwList_DeleteList(map->changes, index, 1, FALSE);
    if (FAILED(hr)) return hr;
    // The stretch after the deleted change now runs at the tempo before it, so all later times
    // move.
    return TempoMap_RecomputeTimes(map);
}

HRESULT TempoMap_FindChangeIndex(const KwTrel_TempoMap* map, LONGLONG tick, LONG* index) {
    if (!map || !index) return E_POINTER;
    *index = ScanTicks(map, tick).index;
    return S_OK;
}

// A change exactly at the tick counts as the next one, so a caller stepping through the list must
// pass the last result plus 1. -1 means there is none.
LONGLONG TempoMap_NextChangeTick(const KwTrel_TempoMap* map, LONGLONG tick) {
    const LONG n = Count(map);
    for (LONG i = 0; i < n; ++i)
        if (At(map, i)->tick >= tick) return At(map, i)->tick;
    return -1;
}

LONG TempoMap_GetChangeCount(const KwTrel_TempoMap* map) {
    return Count(map);
}

// The result points into the list itself. Writing a tick or tempo through it leaves the stored
// times stale until TempoMap_RecomputeTimes runs.
KwTrel_TempoEvent* TempoMap_GetChange(const KwTrel_TempoMap* map, LONG index) {
    return index >= 0 && index < Count(map) ? At(map, index) : nullptr;
}

DWORD TempoMap_GetTempoAt(const KwTrel_TempoMap* map, LONGLONG tick) {
    // Unlike the conversions, the getters here don't check the map, which must not be null.
    return ScanTicks(map, tick).tempo;
}
LONG TempoMap_GetKeyAt(const KwTrel_TempoMap* map, LONGLONG tick) {
    return ScanTicks(map, tick).key;
}

DWORD TempoMap_GetTimeSigAt(const KwTrel_TempoMap* map, LONGLONG tick, LONG* index) {
    const InForce f = ScanTicks(map, tick);
    // This is the change that carries the signature, not simply the last one before the tick; -1
    // stands for the default signature.
    if (index) *index = f.timeSigIndex;
    return f.timeSig;
}

// The unit belongs to the signature in force, so it is stored with the change that carries that
// signature and not with a tempo change in between. Ticks and tempos don't move, so no times are
// recomputed.
HRESULT TempoMap_SetGridUnitAt(KwTrel_TempoMap* map, LONGLONG tick, double unit) {
    if (!map) return E_POINTER;
    tKWPROJECT* owner = Undo_ProjectOfTempoMap(map);
    UndoEdit edit(owner, KWACT_MODIFY_TEMPO);
    BeginMapEdit(map);
    ProjectWriteLock lock(owner);
    const InForce f = ScanTicks(map, tick);
    if (f.timeSigIndex >= 0)
        At(map, f.timeSigIndex)->gridUnit = unit;
    else
        map->defaultGridUnit = unit;
    return S_OK;
}

// What is returned is the stored grid unit; the tick where the signature starts comes back through
// changeTick, or 0 for the default.
double TempoMap_GetMeasureOffsetAt(const KwTrel_TempoMap* map, LONGLONG tick, LONGLONG* changeTick) {
    const InForce f = ScanTicks(map, tick);
    if (f.timeSigIndex >= 0) {
        if (changeTick) *changeTick = At(map, f.timeSigIndex)->tick;
        return At(map, f.timeSigIndex)->gridUnit;
    }
    if (changeTick) *changeTick = 0;
    return map->defaultGridUnit;
}

double TempoMap_GetTicksPerMeasure(const KwTrel_TempoMap* map, LONG index, LONGLONG* changeTick, BOOL raiseToGrid) {
    DWORD sig = map->defaultTimeSig;
    LONGLONG at = 0;
    double grid = map->defaultGridUnit;
    const LONG n = Count(map);
    // The index itself is excluded: the search starts one before it, so the result is the
    // signature in force just ahead of that change. Index 0 gives the defaults, and an index past
    // the end starts from the last change.
    for (LONG i = (index > n ? n : index) - 1; i >= 0; --i) {
        const KwTrel_TempoEvent* e = At(map, i);
        if (e->timeSig) {
            sig = e->timeSig;
            at = e->tick;
            grid = e->gridUnit;
            break;
        }
    }
    if (changeTick) *changeTick = at;
    const DWORD den = sig >> 16;
    // Integer division drops fractions of a tick: 7/8 gives 86016 exactly, but 1/5 gives 19660,
    // where TimeSig_TicksPerMeasure gives 19660.8.
    double ticks = den ? static_cast<double>(static_cast<DWORD>((sig & 0xFFFF) * 98304u) / den) : 0.0;
    if (raiseToGrid && grid > ticks) ticks = grid;
    return ticks;
}

// Starts from the governing change's stored time and adds the rest at its tempo. With a default of
// 500000 and a change to 250000 at tick 24576, tick 36864 gives 5000000 + 1250000 = 6250000. Ticks
// before the first change count from 0 at the default tempo.
HRESULT TempoMap_TicksToTime(const KwTrel_TempoMap* map, LONGLONG tick, LONGLONG* time) {
    if (!map || !time || !map->ticksPerQuarter) return E_INVALIDARG;
    const InForce f = ScanTicks(map, tick);
    LONGLONG base = 0, baseTick = 0;
    if (f.index >= 0) {
        base = At(map, f.index)->time;
        baseTick = At(map, f.index)->tick;
    }
    *time = Round(static_cast<double>(base) + (10.0 / map->ticksPerQuarter * f.tempo) * Difference(tick, baseTick));
    return S_OK;
}

// Repeats the scan with the comparison in doubles, so a fractional position just short of a change
// is still timed with the tempo before it.
HRESULT TempoMap_DoubleTicksToTime(const KwTrel_TempoMap* map, double tick, LONGLONG* time) {
    if (!map || !time || !map->ticksPerQuarter) return E_INVALIDARG;
    InForce f{-1, map->defaultTempo, map->defaultKey, map->defaultTimeSig, -1};
    const LONG n = Count(map);
    for (LONG i = 0; i < n; ++i) {
        const KwTrel_TempoEvent* e = At(map, i);
        if (static_cast<double>(e->tick) > tick) break;
        f.index = i;
        if (e->tempo) f.tempo = e->tempo;
    }
    double base = 0.0, baseTick = 0.0;
    if (f.index >= 0) {
        base = static_cast<double>(At(map, f.index)->time);
        baseTick = static_cast<double>(At(map, f.index)->tick);
    }
    *time = Round((10.0 / map->ticksPerQuarter * f.tempo) * (tick - baseTick) + base);
    return S_OK;
}

HRESULT TempoMap_TimeToTicks(const KwTrel_TempoMap* map, LONGLONG time, LONGLONG* tick) {
    if (!map || !tick || !map->ticksPerQuarter) return E_INVALIDARG;
    const InForce f = ScanTime(map, time);
    // The tempo is a divisor below. It is 0 only when neither the default nor a change passed so
    // far sets one.
    if (!f.tempo) return E_INVALIDARG;
    // The inverse of TempoMap_TicksToTime: in the example there, time 6250000 is 1250000 past the
    // change, which gives 12288 ticks and so tick 36864.
    LONGLONG base = 0, baseTick = 0;
    if (f.index >= 0) {
        base = At(map, f.index)->time;
        baseTick = At(map, f.index)->tick;
    }
    *tick = SaturatingAdd(baseTick, Round(Difference(time, base) * (map->ticksPerQuarter / (f.tempo * 10.0))));
    return S_OK;
}

HRESULT TempoMap_TicksToTimeOffset(const KwTrel_TempoMap* map, LONGLONG tick, LONGLONG* time) {
    if (!map || !time) return E_INVALIDARG;
    // The tick offset is taken off the input only during playback, while the time offset is added
    // to the result in either state.
    const bool playing = Engine_IsPlaybackActive() != FALSE;
    HRESULT hr = TempoMap_TicksToTime(map, playing ? tick - map->tickOffset : tick, time);
    if (SUCCEEDED(hr)) *time += map->timeOffset;
    return hr;
}

HRESULT TempoMap_TimeToTicksOffset(const KwTrel_TempoMap* map, LONGLONG time, LONGLONG* tick) {
    if (!map || !tick) return E_INVALIDARG;
    // Mirrors TempoMap_TicksToTimeOffset with the offsets swapped: time comes off during playback,
    // ticks are added in either state.
    const bool playing = Engine_IsPlaybackActive() != FALSE;
    HRESULT hr = TempoMap_TimeToTicks(map, playing ? time - map->timeOffset : time, tick);
    if (SUCCEEDED(hr)) *tick += map->tickOffset;
    return hr;
}

// A fixed tempo without any map, at 24576 ticks per quarter and 600000000 time units per minute:
// at 120 BPM, 24576 ticks give 5000000. A BPM of 0 gives time 0 instead of a division by zero.
HRESULT TempoMap_TicksToTimeAtBpm(double bpm, LONGLONG tick, LONGLONG* time) {
    if (!time) return E_POINTER;
    *time = bpm == 0.0 ? 0 : Round(static_cast<double>(tick) * (1.0 / 24576) / bpm * 600000000.0);
    return S_OK;
}

HRESULT TempoMap_TimeToTicksAtBpm(double bpm, LONGLONG time, LONGLONG* tick) {
    if (!tick) return E_POINTER;
    *tick = Round(static_cast<double>(time) * bpm * (1.0 / 600000000) * 24576);
    return S_OK;
}

// The low end is rounded down and the high end up to whole BPM, so a single tempo of 126.5 gives
// 126 to 127.
HRESULT TempoMap_GetBpmRange(const KwTrel_TempoMap* map, LONG* low, LONG* high) {
    if (!map || !low || !high || !map->defaultTempo) return E_INVALIDARG;
    double x = TempoMap_BpmOf(map->defaultTempo);
    LONGLONG lo = static_cast<LONGLONG>(x), hi = static_cast<LONGLONG>(std::ceil(x));
    const LONG n = Count(map);
    for (LONG i = 0; i < n; ++i) {
        const KwTrel_TempoEvent* e = At(map, i);
        if (!e->tempo) continue;
        x = TempoMap_BpmOf(e->tempo);
        if (static_cast<LONGLONG>(x) < lo) lo = static_cast<LONGLONG>(x);
        if (static_cast<LONGLONG>(std::ceil(x)) > hi) hi = static_cast<LONGLONG>(std::ceil(x));
    }
    // The order matters: low is brought into 40 to 300 first, then high is raised to it. A map at
    // 30 BPM throughout ends as 40 to 40, never with high below low.
    if (lo < 40) lo = 40;
    if (lo > 300) lo = 300;
    if (hi < lo) hi = lo;
    if (hi > 300) hi = 300;
    *low = static_cast<LONG>(lo);
    *high = static_cast<LONG>(hi);
    return S_OK;
}

// The factor applies to microseconds per quarter, so 2.0 halves the BPM. Writing the test as a
// negated comparison also turns away a NaN.
HRESULT TempoMap_ScaleTempo(KwTrel_TempoMap* map, double factor) {
    // A tempo scaled to 0 would mean "unchanged" in a change and divide by 0 in a conversion.
    if (!map || !(factor > 0.0)) return E_INVALIDARG;
    tKWPROJECT* owner = Undo_ProjectOfTempoMap(map);
    UndoEdit edit(owner, KWACT_MODIFY_TEMPO);
    BeginMapEdit(map);
    ProjectWriteLock lock(owner);
    auto scale = [factor](DWORD tempo) {
        const double t = tempo * factor;
        return t >= 4294967295.0 ? 0xFFFFFFFFu : t < 1.0 ? 1u : static_cast<DWORD>(t);
    };
    map->defaultTempo = scale(map->defaultTempo);
    const LONG n = Count(map);
    // Zero entries are skipped, since the scaling would raise them to 1 and turn "unchanged" into
    // a real tempo.
    for (LONG i = 0; i < n; ++i)
        if (At(map, i)->tempo) At(map, i)->tempo = scale(At(map, i)->tempo);
    return TempoMap_RecomputeTimes(map);
}

// The limits are in tenths of a BPM. With a minimum of 400, a tempo of 2000000 (30 BPM) reads as
// 300, is raised to 400 and is stored as 1500000.
HRESULT TempoMap_ClampTempos(KwTrel_TempoMap* map, LONG minimum, LONG maximum) {
    if (!map || minimum <= 0 || maximum < minimum) return E_INVALIDARG;
    tKWPROJECT* owner = Undo_ProjectOfTempoMap(map);
    UndoEdit edit(owner, KWACT_MODIFY_TEMPO);
    BeginMapEdit(map);
    ProjectWriteLock lock(owner);
    auto clamp = [&](DWORD& tempo) {
        if (!tempo) return;
        LONGLONG t = 600000000ll / tempo;
        if (t < minimum) t = minimum;
        if (t > maximum) t = maximum;
        // A tempo within the limits passes through the integer divisions too, so 499999 becomes
        // 1200 and then 500000.
        tempo = static_cast<DWORD>(600000000ll / t);
    };
    clamp(map->defaultTempo);
    const LONG n = Count(map);
    for (LONG i = 0; i < n; ++i) clamp(At(map, i)->tempo);
    return S_OK;
}

// Compares the tempo at the start with the last one set strictly inside the range, so going from
// 120 to 140 and back to 120 BPM counts as no change. A change on either boundary is left out.
LONG TempoMap_TempoChangesInRange(const KwTrel_TempoMap* map, LONGLONG tick, LONGLONG length) {
    const DWORD atStart = TempoMap_GetTempoAt(map, tick);
    DWORD last = 0;
    const LONG n = Count(map);
    for (LONG i = 0; i < n; ++i) {
        const KwTrel_TempoEvent* e = At(map, i);
        if (e->tick <= tick) continue;
        if (e->tick >= tick + length) break;
        if (e->tempo) last = e->tempo;
    }
    return last && last != atStart ? 1 : 0;
}

// The override is written into the map for the one conversion and then put back. Both steps are
// full edits through TempoMap_SetChangeFields, with undo, write lock and recomputed times, so this
// isn't a read-only query despite its result.
HRESULT TempoMap_TimeToTicksWithOverride(KwTrel_TempoMap* map, LONGLONG time, LONGLONG* tick, LONGLONG overrideTick,
                                         DWORD overrideTempo) {
    const DWORD saved = TempoMap_GetTempoAt(map, overrideTick);
    const bool on = TempoMap_RetempoSwitch != FALSE;
    if (on) TempoMap_SetChangeFields(map, overrideTick, static_cast<LONG>(overrideTempo), 0, 0);
    HRESULT hr = TempoMap_TimeToTicks(map, time, tick);
    if (on) TempoMap_SetChangeFields(map, overrideTick, static_cast<LONG>(saved), 0, 0);
    return hr;
}

DWORD TempoMap_GetTempoAtWithOverride(KwTrel_TempoMap* map, LONGLONG tick, LONGLONG overrideTick, DWORD overrideTempo) {
    // Read before the override is written, since afterwards the map no longer holds the value to
    // restore.
    const DWORD saved = TempoMap_GetTempoAt(map, overrideTick);
    const bool on = TempoMap_RetempoSwitch != FALSE;
    if (on) TempoMap_SetChangeFields(map, overrideTick, static_cast<LONG>(overrideTempo), 0, 0);
    const DWORD tempo = TempoMap_GetTempoAt(map, tick);
    if (on) TempoMap_SetChangeFields(map, overrideTick, static_cast<LONG>(saved), 0, 0);
    return tempo;
}

HRESULT TempoMap_CurrentTicksToTime(LONGLONG tick, LONGLONG* time) {
    tKWPROJECT* p = Project_GetCurrent();
    // With no current project, the output is left unwritten, so the caller must check the result.
    if (!p) return E_UNEXPECTED;
    return TempoMap_TicksToTime(&p->tempoMap, tick, time);
}

HRESULT TempoMap_CurrentTimeToTicks(LONGLONG time, LONGLONG* tick) {
    tKWPROJECT* p = Project_GetCurrent();
    if (!p) return E_UNEXPECTED;
    return TempoMap_TimeToTicks(&p->tempoMap, time, tick);
}

LONGLONG TempoMap_TimeSpan(const KwTrel_TempoMap* map, LONGLONG start, LONGLONG end) {
    // Both ends are converted separately because the tempo may change between them. An end before
    // the start gives a negative span.
    return Saturate(Difference(TempoMap_TickToTime(map, end), TempoMap_TickToTime(map, start)));
}
