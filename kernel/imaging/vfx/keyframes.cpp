// Video keyframes: a time-ordered list of the plug-in's parameter blocks in the filter cache
// element, the curves between two of them, the value at a time (through the plug-in's blending
// interface), the cooked copies the frame compositor takes, and snapping to the frame grid.
#include <atomic>
#include <cmath>
#include <cstring>

#include "kernel/imaging/vfx/vfx_internal.h"
#include "platform/memory.h"

namespace {

// Used by KwVideoKeyframe_Insert when the caller asks for KWVKF_CURVE_PREVIOUS and no earlier
// keyframe exists to copy from. It is shared by every cache element, hence atomic.
std::atomic<DWORD> g_defaultCurve{0};

// A null element and one whose list was never created both count as empty, so callers test the
// count before they use At, which checks neither.
LONG Count(const tKWVIDEOFILTERCACHE* e) {
    return e && e->keyframes ? e->keyframes->nItems : 0;
}

tKWVIDEOKEYFRAME* At(const tKWVIDEOFILTERCACHE* e, LONG i) {
    return static_cast<tKWVIDEOKEYFRAME*>(KwList_ItemPtr(e->keyframes, i));
}

// KWVIDEO_UNBOUNDED marks an effect without a length; the clamping and the edge matching in Find
// are then skipped.
bool Bounded(KWNANOTIME length) {
    return length != KWVIDEO_UNBOUNDED;
}

KWNANOTIME Clamp(KWNANOTIME t, KWNANOTIME lo, KWNANOTIME hi) {
    return t < lo ? lo : (t > hi ? hi : t);
}

HRESULT WriteBlock(IStream* s, const tKWVIDEOKEYFRAME* k) {
    if (!k->size) return S_OK;
    return s->Write(k->block, k->size, nullptr);
}

// The factor between two keyframes at t, the times clamped into the effect when it has a length.
double Between(KWNANOTIME t, KWNANOTIME tA, KWNANOTIME tB, DWORD curve, KWNANOTIME length) {
    // Clamping the ends changes the slope, not just the range. With length 100, keyframes at -50
    // and 150 and t = 25, the ends become 0 and 100, so the linear factor is 0.25 instead of
    // 75/200 = 0.375. Ends that clamp to the same time give interval 0 and factor 0.
    if (Bounded(length)) {
        tA = Clamp(tA, 0, length);
        tB = Clamp(tB, 0, length);
        t = Clamp(t, tA, tB);
    }
    return KwVideoKeyframe_Factor(t, tA, tB - tA, curve);
}

// Hands two blocks and a factor to the plug-in.
HRESULT HandOver(IKwVideoParamBlend* blend, const void* a, ULONG sizeA, const void* b, ULONG sizeB, double factor) {
    IStream* first = nullptr;
    IStream* second = nullptr;
    HRESULT hr = kwvfx::NewMemoryStream(&first);
    if (SUCCEEDED(hr)) hr = kwvfx::NewMemoryStream(&second);
    if (FAILED(hr)) {
        kwvfx::Release(first);
        // Without both streams there is nothing to blend between, so the plug-in is switched out
        // of blending before the error is returned.
        blend->EnableBlend(FALSE);
        return hr;
    }
    blend->EnableBlend(TRUE);
    if (a && sizeA) first->Write(a, sizeA, nullptr);
    if (b && sizeB) second->Write(b, sizeB, nullptr);
    // Writing leaves each stream positioned at its end; the plug-in has to start reading at the
    // first byte.
    kwvfx::Rewind(first);
    kwvfx::Rewind(second);
    blend->SetKeyParams(first, second);
    blend->SetBlendFactor(factor);
    first->Release();
    second->Release();
    return S_OK;
}

}  // namespace

namespace kwvfx {

HRESULT NewMemoryStream(IStream** out) {
    *out = nullptr;
    // TRUE makes the stream own its global memory, which goes away with the last Release.
    return CreateStreamOnHGlobal(nullptr, TRUE, out);
}

HRESULT Rewind(IStream* stream) {
    LARGE_INTEGER zero{};
    return stream->Seek(zero, STREAM_SEEK_SET, nullptr);
}

// Returns zeroed memory that stays locked until FreeLockedBlock. A request for 0 bytes still
// allocates one, because a movable block of size 0 cannot be locked; null therefore means failure
// and never an empty block.
BYTE* AllocLockedBlock(SIZE_T size) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size ? size : 1);
    if (!h) return nullptr;
    auto* p = static_cast<BYTE*>(GlobalLock(h));
    if (!p) GlobalFree(h);
    return p;
}

// Finds the handle again from the locked address, so only pointers from AllocLockedBlock belong
// here. Null is accepted, which lets error paths free a pair when just one allocation succeeded.
void FreeLockedBlock(void* block) {
    if (!block) return;
    HGLOBAL h = GlobalHandle(block);
    GlobalUnlock(h);
    GlobalFree(h);
}

}  // namespace kwvfx

HRESULT KwVideoPlugin_ApplyKeyframes(IKwVideoParamBlend* blend, tKWVIDEOFILTERCACHE* e, KWNANOTIME frameTime,
                       KWNANOTIME effectStart, KWNANOTIME length) {
    // Keyframe times are relative to the start of the effect.
    const KWNANOTIME t = frameTime - effectStart;
    const LONG n = Count(e);
    if (n == 0) return S_OK;
    const tKWVIDEOKEYFRAME* a = nullptr;
    const tKWVIDEOKEYFRAME* b = nullptr;
    double factor = 0.0;
    tKWVIDEOKEYFRAME* found = nullptr;
    // Find goes first because it also matches keyframes outside the effect at its two edges, which
    // a plain neighbour search would blend instead.
    if (KwVideoKeyframe_Find(e, &found, t, length) >= 0) {
        a = b = found;
    } else {
        LONG prev = -1, next = -1;
        KwVideoKeyframe_FindNeighbors(e, &prev, &next, t);
        if (prev < 0) {
            // Before the first keyframe its value holds. Both sides get the same block, as they
            // also do after the last keyframe.
            a = b = At(e, 0);
            factor = 1.0;
        } else if (next < 0) {
            a = b = At(e, n - 1);
        } else {
            a = At(e, prev);
            b = At(e, next);
            factor = Between(t, a->time, b->time, a->curve, length);
        }
    }
    return HandOver(blend, a->block, a->size, b->block, b->size, factor);
}

// The blocks are only copied into streams, so the caller still owns them afterwards.
HRESULT KwVideoPlugin_ApplyCookedParams(IKwVideoParamBlend* blend, const void* a, ULONG sizeA, const void* b, ULONG sizeB,
                          double factor) {
    return HandOver(blend, a, sizeA, b, sizeB, factor);
}


// Maps the position within the interval to a blend factor without limiting it to 0..1. At a
// quarter of the way, curve 1 gives 0 (it holds until the end), curve 2 gives 0.0625, curve 3
// 0.4375, curve 4 0.15625 and the default 0.25.
double KwVideoKeyframe_Factor(KWNANOTIME time, KWNANOTIME start, KWNANOTIME interval, DWORD curve) {
    if (interval == 0) return 0.0;
    const double x = double(time - start) / double(interval);
    switch (curve) {
        case 1:
            return (x >= 1.0 || std::isnan(x)) ? 1.0 : 0.0;
        case 2:
            return x * x;
        case 3:
            return 1.0 - (1.0 - x) * (1.0 - x);
        case 4:
            return x * x * (3.0 - 2.0 * x);
        default:
            return x;
    }
}

LONGLONG KwVideoKeyframe_TimeToFrames(KWNANOTIME time, double rate) {
    if (rate == 0.0) return 0;
    // The small bias keeps truncation from losing a frame to rounded times. Frame 1 at rate 30 is
    // stored as 333333, which gives 0.999999 frames; with the bias it becomes 1 instead of 0.
    return LONGLONG(double(time) * 1e-7 * rate + 1e-5);
}

KWNANOTIME KwVideoKeyframe_FramesToTime(LONGLONG frames, double rate) {
    if (rate == 0.0) return 0;
    return KWNANOTIME(double(frames) / rate * 1e7 + 0.5);
}

// Goes through a whole frame number, so a time inside a frame falls back to that frame's start: at
// rate 25, 450000 is 1.125 frames and becomes 400000. A rate of 0 leaves the time unchanged.
KWNANOTIME KwVideoKeyframe_SnapToFrame(KWNANOTIME time, double rate) {
    if (rate == 0.0) return time;
    return KwVideoKeyframe_FramesToTime(KwVideoKeyframe_TimeToFrames(time, rate), rate);
}

DWORD KwVideoKeyframe_SetDefaultKeyframeType(DWORD type) {
    g_defaultCurve = type;
    return type;
}

// Returns the index of the keyframe that applies exactly at the time, or -1. Among equal times the
// first one matches.
LONG KwVideoKeyframe_Find(tKWVIDEOFILTERCACHE* e, tKWVIDEOKEYFRAME** out, KWNANOTIME time, KWNANOTIME length) {
    if (out) *out = nullptr;
    const LONG n = Count(e);
    tKWVIDEOKEYFRAME* previous = nullptr;
    for (LONG i = 0; i < n; ++i) {
        tKWVIDEOKEYFRAME* k = At(e, i);
        KWNANOTIME t = time;
        if (Bounded(length)) {
            // A keyframe before the start stands for the start; one past the end for the end.
            if (t == 0 && previous && previous->time < 0 && k->time >= 0) {
                if (out) *out = previous;
                return i - 1;
            }
            // With length 100 and keyframes at 40 and 150, asking for time 100 returns the one at
            // 150. The adjusted time is local to this pass of the loop.
            if (t == length && k->time > length) t = k->time;
        }
        if (k->time == t) {
            if (out) *out = k;
            return i;
        }
        previous = k;
    }
    return -1;
}

// The previous keyframe is the last one at or before the time, the next is the first one after it;
// -1 stands for none. Stopping at the first later keyframe relies on the list being in ascending
// time order, which Insert maintains.
LONG KwVideoKeyframe_FindNeighbors(tKWVIDEOFILTERCACHE* e, LONG* previous, LONG* next, KWNANOTIME time) {
    LONG p = -1, q = -1;
    const LONG n = Count(e);
    for (LONG i = 0; i < n; ++i) {
        if (At(e, i)->time <= time) {
            p = i;
        } else {
            q = i;
            break;
        }
    }
    if (previous) *previous = p;
    if (next) *next = q;
    return 0;
}

HRESULT KwVideoKeyframe_Insert(tKWVIDEOFILTERCACHE* e, KWNANOTIME time, DWORD curve, DWORD flags, IStream* source,
                               const void* data, DWORD size, LONG* outIndex) {
    if (outIndex) *outIndex = -1;
    if (!e) return E_POINTER;
    // A keyframe may have an empty block, so missing data is an error only when a size is given.
    if (!source && !data && size) return E_POINTER;
    if (!e->keyframes) {
        const HRESULT hr =
            KwList_CreateExZ(&e->keyframes, sizeof(tKWVIDEOKEYFRAME), 4, 8, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0);
        if (FAILED(hr)) return hr;
    }
    BYTE* block = kwvfx::AllocLockedBlock(size);
    if (!block) return E_OUTOFMEMORY;
    if (size) {
        // The stream is read from its current position, so callers rewind it first; it takes
        // precedence over data.
        if (source) source->Read(block, size, nullptr);
        else std::memcpy(block, data, size);
    }
    const LONG n = e->keyframes->nItems;
    LONG pos = n;
    // Stopping only at a strictly later time puts a new keyframe behind existing ones with the
    // same time.
    for (LONG i = 0; i < n; ++i)
        if (At(e, i)->time > time) {
            pos = i;
            break;
        }
    if (curve == KWVKF_CURVE_PREVIOUS) curve = pos > 0 ? At(e, pos - 1)->curve : g_defaultCurve.load();
    tKWVIDEOKEYFRAME k{};
    k.time = time;
    k.size = size;
    k.block = block;
    k.curve = curve;
    k.flags = flags;
    const HRESULT hr = KwList_InsertList(e->keyframes, pos, &k, 1);
    if (FAILED(hr)) {
        // The block belongs to the list entry only once the insertion has succeeded.
        kwvfx::FreeLockedBlock(block);
        return hr;
    }
    if (outIndex) *outIndex = pos;
    return S_OK;
}

// Writes the value at the current position of the output and does not rewind it; callers that read
// it back must do so.
HRESULT KwVideoKeyframe_GetValueAt(tKWVIDEOFILTERCACHE* e, IStream* out, KWNANOTIME time, KWNANOTIME length) {
    if (!e || !out) return E_POINTER;
    tKWVIDEOKEYFRAME* found = nullptr;
    if (KwVideoKeyframe_Find(e, &found, time, length) >= 0) {
        WriteBlock(out, found);
        return S_OK;
    }
    LONG prev = -1, next = -1;
    KwVideoKeyframe_FindNeighbors(e, &prev, &next, time);
    // With no keyframes the value is whatever parameters the plug-in holds now.
    if (prev < 0 && next < 0) return e->blend ? e->blend->SaveParams(out) : E_POINTER;
    if (prev < 0) {
        WriteBlock(out, At(e, next));
        return S_OK;
    }
    if (next < 0) {
        WriteBlock(out, At(e, prev));
        return S_OK;
    }
    // Blending is needed only between two keyframes; the cases above that copy a stored block work
    // without the interface.
    if (!e->blend) return E_POINTER;
    const tKWVIDEOKEYFRAME* a = At(e, prev);
    const tKWVIDEOKEYFRAME* b = At(e, next);
    IStream* first = nullptr;
    IStream* second = nullptr;
    HRESULT hr = kwvfx::NewMemoryStream(&first);
    if (SUCCEEDED(hr)) hr = kwvfx::NewMemoryStream(&second);
    if (SUCCEEDED(hr)) {
        WriteBlock(first, a);
        WriteBlock(second, b);
        kwvfx::Rewind(first);
        kwvfx::Rewind(second);
        // The earlier keyframe's curve shapes the whole stretch up to the next one.
        hr = e->blend->BlendParams(out, first, second, Between(time, a->time, b->time, a->curve, length));
    }
    kwvfx::Release(first);
    kwvfx::Release(second);
    return hr;
}

// Adds a keyframe holding the value already in effect at that time, with the curve of the keyframe
// before it. Returns its index, or -1 if a keyframe already applies there or a step fails.
LONG KwVideoKeyframe_InsertSmart(tKWVIDEOFILTERCACHE* e, KWNANOTIME time, KWNANOTIME length) {
    if (!e || !e->blend || KwVideoKeyframe_Find(e, nullptr, time, length) >= 0) return -1;
    IStream* s = nullptr;
    if (FAILED(kwvfx::NewMemoryStream(&s))) return -1;
    LONG index = -1;
    if (SUCCEEDED(KwVideoKeyframe_GetValueAt(e, s, time, length))) {
        ULARGE_INTEGER end{};
        LARGE_INTEGER zero{};
        // Seeking to the end yields the number of bytes written, which becomes the block size; the
        // rewind then lets Insert read from the start.
        s->Seek(zero, STREAM_SEEK_END, &end);
        kwvfx::Rewind(s);
        if (FAILED(KwVideoKeyframe_Insert(e, time, KWVKF_CURVE_PREVIOUS, 0, s, nullptr, DWORD(end.QuadPart), &index)))
            index = -1;
    }
    s->Release();
    return index;
}

// Loads the value at the time into the plug-in itself, whereas KwVideoPlugin_ApplyKeyframes hands
// over both neighbours and a factor.
void KwVideoKeyframe_SetTransformParam(tKWVIDEOFILTERCACHE* e, KWNANOTIME time, KWNANOTIME length) {
    if (!e || !e->blend) return;
    e->currentTime = time;
    IStream* s = nullptr;
    if (FAILED(kwvfx::NewMemoryStream(&s))) return;
    if (SUCCEEDED(KwVideoKeyframe_GetValueAt(e, s, time, length))) {
        kwvfx::Rewind(s);
        e->blend->LoadParams(s);
    }
    s->Release();
}

HRESULT KwVideoPlugin_GetAutomationParamsAt(void** blockA, ULONG* sizeA, void** blockB, ULONG* sizeB, double* factor,
                                            tKWVIDEOFILTERCACHE* e, KWNANOTIME time, KWNANOTIME effectStart,
                                            KWNANOTIME length, double rate) {
    if (!blockA || !sizeA || !blockB || !sizeB || !factor) return E_POINTER;
    const KWNANOTIME t = time - effectStart;
    const LONG n = Count(e);
    // With no keyframes the outputs are left as the caller set them, although the call succeeds.
    if (n == 0) return S_OK;
    // The last keyframe is the starting choice and stays when the loop finds none at or after the
    // time.
    const tKWVIDEOKEYFRAME* a = At(e, n - 1);
    const tKWVIDEOKEYFRAME* b = a;
    double f = 0.0;
    KWNANOTIME previousTime = 0;
    for (LONG i = 0; i < n; ++i) {
        const tKWVIDEOKEYFRAME* k = At(e, i);
        // Keyframes are compared at their snapped times. At rate 25, keyframes at 0 and 410000
        // count as 0 and 400000, so t = 200000 gives a linear factor of exactly 0.5.
        const KWNANOTIME snapped = KwVideoKeyframe_SnapToFrame(k->time, rate);
        if (snapped == t) {
            a = b = k;
            break;
        }
        if (snapped > t) {
            if (i == 0) {
                a = b = k;
            } else {
                a = At(e, i - 1);
                b = k;
                f = Between(t, previousTime, snapped, a->curve, length);
            }
            break;
        }
        previousTime = snapped;
    }
    // Two separate copies are made even when both sides are the same keyframe, so the caller can
    // free each with FreeLockedBlock and later list changes do not affect them.
    BYTE* copyA = kwvfx::AllocLockedBlock(a->size);
    BYTE* copyB = kwvfx::AllocLockedBlock(b->size);
    if (!copyA || !copyB) {
        kwvfx::FreeLockedBlock(copyA);
        kwvfx::FreeLockedBlock(copyB);
        *blockA = *blockB = nullptr;
        *sizeA = *sizeB = 0;
        return E_OUTOFMEMORY;
    }
    if (a->size) std::memcpy(copyA, a->block, a->size);
    if (b->size) std::memcpy(copyB, b->block, b->size);
    *blockA = copyA;
    *sizeA = a->size;
    *blockB = copyB;
    *sizeB = b->size;
    *factor = f;
    return S_OK;
}
