// Envelope set and envelope records, field by field. A record of a size not listed is left
// unread with result 0 (the caller skips its chunk); a point count that the stream does not
// hold ends in a short read, and nothing half-read is added to the set.
#include "app/project/files/enveloperecords.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "kernel/foundation/streampos.h"
#include "kernel/media/chunks/riff.h"

namespace {

constexpr DWORD kSetSize = 72, kSetSizeOld = 64;
constexpr DWORD kEnvSize = 72, kEnvSizeOld = 48;

void PutPoint(BYTE* at, const EnvelopePoint& p) {
    KwRecord<16> r;
    r.I64(0, static_cast<uint64_t>(p.time));
    r.F32(8, p.value);
    r.I32(12, static_cast<uint32_t>(p.curve));
    std::memcpy(at, r.b, 16);
}

EnvelopePoint GetPoint(const BYTE* at) {
    KwRecord<16> r;
    std::memcpy(r.b, at, 16);
    EnvelopePoint p{};
    p.time = r.S64(0);
    p.value = r.GetF32(8);
    p.curve = r.S32(12);
    return p;
}

constexpr auto& Position = KwStream_Tell;

// A field of the view state that the track view's paint writes (atomically) while a background
// save persists the set: read atomically here.
template <typename T>
T ViewField(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

}  // namespace

HRESULT Envelope_Persist(const Envelope* e, IStream* s) {
    if (!e || !s) return E_INVALIDARG;
    const LONG n = Envelope_GetPointCount(e);
    if (n <= 0) return E_UNEXPECTED;
    const EnvelopePoint* p = Envelope_GetPoints(e);
    KwRecord<kEnvSize> r;
    r.I32(0, kEnvSize);
    r.I32(4, ViewField(e->flags));
    r.I32(8, static_cast<uint32_t>(e->id));
    r.F32(12, e->maximum);
    r.F32(16, e->minimum);
    r.F32(20, e->defaultValue);
    r.I32(24, static_cast<uint32_t>(n));
    PutPoint(r.b + 32, p[0]);
    r.I32(48, static_cast<uint32_t>(e->paramIndex));
    r.I32(52, static_cast<uint32_t>(e->plugInIndex));
    r.Guid(56, e->classId);
    HRESULT hr = r.Write(s);
    for (LONG i = 1; i < n && SUCCEEDED(hr); ++i) {
        KwRecord<16> q;
        PutPoint(q.b, p[i]);
        hr = q.Write(s);
    }
    return hr;
}

HRESULT Envelope_CreateFromStream(IStream* s, BOOL, tKWPROJECT*, EnvelopeSet* set) {
    if (!s || !set) return E_INVALIDARG;
    const DWORD size = ProjFile_PeekRecordSize(s);
    if (size != kEnvSize && size != kEnvSizeOld) return S_OK;
    KwRecord<kEnvSize> r;
    HRESULT hr = r.Read(s, size);
    if (FAILED(hr)) return hr;
    if (r.U32(0) != kEnvSize && r.U32(0) != kEnvSizeOld) return KWERR_READFAILED;
    const LONG count = r.S32(24);
    if (count < 1) return KWERR_READFAILED;  // every stored envelope has its first point
    const EnvelopePoint first = GetPoint(r.b + 32);
    // Values reach the renderer's arithmetic as they stand: NaN or infinity is damage.
    if (!std::isfinite(r.GetF32(12)) || !std::isfinite(r.GetF32(16)) || !std::isfinite(r.GetF32(20)) ||
        !std::isfinite(first.value))
        return KWERR_READFAILED;
    Envelope* e = nullptr;
    hr = Envelope_Create(&e, r.GetF32(16), r.GetF32(12), r.GetF32(20), r.S32(8), 1, &first);
    if (FAILED(hr)) return hr;
    e->flags = r.U32(4);
    // Points are read one by one, so a hostile count costs no more memory than the stream holds.
    for (LONG i = 1; i < count && SUCCEEDED(hr); ++i) {
        KwRecord<16> q;
        hr = q.Read(s);
        if (SUCCEEDED(hr)) {
            const EnvelopePoint p = GetPoint(q.b);
            hr = std::isfinite(p.value) ? Envelope_InsertPoint(e, i, &p) : KWERR_READFAILED;
        }
    }
    if (SUCCEEDED(hr)) hr = Envelope_AddToSet(set, e, -1);
    if (hr != S_OK) {
        Envelope_Free(e);
        return hr;
    }
    if (size == kEnvSize) {
        // A plug-in that is missing or changed leaves the envelope usable with its stored range.
        Envelope_SetParamRef(Envelope_Find(set, e->id), r.S32(48), r.S32(52), r.GetGuid(56));
    }
    return S_OK;
}

HRESULT Track_PersistEnvelope(const EnvelopeSet* set, IStream* s, BOOL deep) {
    if (!set || !s) return E_INVALIDARG;
    KwRecord<kSetSize> r;
    r.I32(0, kSetSize);
    r.I64(8, static_cast<uint64_t>(set->spanStart));
    r.I64(16, static_cast<uint64_t>(set->spanLength));
    r.I32(24, static_cast<uint32_t>(ViewField(set->lane.left)));
    r.I32(28, static_cast<uint32_t>(ViewField(set->lane.top)));
    r.I32(32, static_cast<uint32_t>(ViewField(set->lane.right)));
    r.I32(36, static_cast<uint32_t>(ViewField(set->lane.bottom)));
    r.I64(40, static_cast<uint64_t>(ViewField(set->viewStart)));
    r.I64(48, static_cast<uint64_t>(ViewField(set->viewLength)));
    r.I32(56, static_cast<uint32_t>(set->current));
    r.I32(60, static_cast<uint32_t>(set->selCount));
    r.I32(64, static_cast<uint32_t>(set->fxSelection));
    HRESULT hr = r.Write(s);
    if (FAILED(hr) || !deep) return hr;
    const LONG n = Envelope_GetCount(set);
    KwRecord<4> c;
    c.I32(0, static_cast<uint32_t>(n));
    hr = c.Write(s);
    for (LONG i = 0; i < n && SUCCEEDED(hr); ++i) hr = Envelope_Persist(Envelope_GetAt(set, i), s);
    return hr;
}

HRESULT Track_CreateEnvelope(IStream* s, BOOL deep, tKWPROJECT* p, EnvelopeSet* set, void* owner) {
    if (!set || !s) return E_INVALIDARG;
    Envelope_FreeAll(set);
    *set = EnvelopeSet{};
    Envelope_InitSet(set, owner);
    const DWORD size = ProjFile_PeekRecordSize(s);
    if (size != kSetSize && size != kSetSizeOld) return S_OK;
    KwRecord<kSetSize> r;
    HRESULT hr = r.Read(s, size);
    if (FAILED(hr)) return hr;
    set->spanStart = r.S64(8);
    set->spanLength = r.S64(16);
    set->lane = RECT{r.S32(24), r.S32(28), r.S32(32), r.S32(36)};
    set->viewStart = r.S64(40);
    set->viewLength = r.S64(48);
    set->current = r.S32(56);
    set->selCount = r.S32(60);
    set->fxSelection = size == kSetSize ? r.S32(64) : 0;
    set->owner = owner;
    if (!deep) return S_OK;
    KwRecord<4> c;
    hr = c.Read(s);
    if (FAILED(hr)) return hr;
    const LONG n = c.S32(0);
    for (LONG i = 0; i < n; ++i) {
        const LONGLONG before = Position(s);
        hr = Envelope_CreateFromStream(s, deep, p, set);
        if (FAILED(hr)) return hr;
        // A record of an unknown size is left unread; the ones behind it cannot be found.
        if (Position(s) == before) break;
    }
    // Keyframes whose followers lost their points (older files, edits elsewhere) are made whole.
    Envelope_RepairPanGroup(set);
    return S_OK;
}
