// Loop information head, stretch marker block, stretch marker and beat point records, field
// by field. Counts read from a stream are checked against the bytes the stream still holds
// before any list grows, so a damaged count fails at once instead of allocating for it.
// Loader, undo and clipboard paths; never on a rendering thread.
#include "app/project/files/looprecords.h"

#include "kernel/foundation/kwlist.h"

namespace {

// Bytes left between the stream's position and its end; -1 when the stream cannot tell.
LONGLONG Remaining(IStream* s) {
    ULONGLONG left = 0;
    return SUCCEEDED(ProjFile_GetStreamExtent(s, nullptr, &left)) ? static_cast<LONGLONG>(left) : -1;
}

// Reads a list count and refuses one whose records cannot all be in the stream.
HRESULT ReadCount(IStream* s, DWORD recordBytes, DWORD* count) {
    KwRecord<4> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    *count = r.U32(0);
    const LONGLONG left = Remaining(s);
    if (left >= 0 && static_cast<ULONGLONG>(*count) * recordBytes > static_cast<ULONGLONG>(left))
        return KWERR_READFAILED;
    return S_OK;
}

HRESULT WriteCount(IStream* s, LONG n) {
    KwRecord<4> r;
    r.I32(0, static_cast<uint32_t>(n));
    return r.Write(s);
}

HRESULT EnsureList(tKWLIST** list, DWORD itemSize) {
    if (*list) return S_OK;
    return KwList_CreateExZ(list, itemSize, 16, 16, KWLIST_ANYTHREAD | KWLIST_ARRAY, 0, 0, 0);
}

LONG CountOf(const tKWLIST* list) {
    return list ? list->nItems : 0;
}

}  // namespace

// ---- loop information head ----

HRESULT LoopInfo_Persist(const tKWLOOPINFO* li, IStream* s, BOOL deep) {
    if (!li || !s) return E_INVALIDARG;
    const tKWLOOPCHUNK& c = li->chunk;
    KwRecord<KWREC_LOOPINFO_SIZE> r;
    r.I32(0, KWREC_LOOPINFO_SIZE);
    r.I32(8, c.flags);
    r.I32(12, LoopHead_RootWord(c));
    r.F32(16, c.reserved);
    r.I32(20, c.beats);
    r.I32(24, static_cast<uint32_t>(c.beatsPerMeasure) | static_cast<uint32_t>(c.beatUnit) << 16);
    r.F32(28, c.tempo);
    HRESULT hr = r.Write(s);
    if (SUCCEEDED(hr) && deep) hr = StretchMarkers_Persist(&li->markers, s, TRUE);
    return hr;
}

HRESULT LoopInfo_CreateFromStream(IStream* s, tKWLOOPINFO* li, BOOL deep) {
    if (!li || !s) return E_INVALIDARG;
    KwRecord<KWREC_LOOPINFO_SIZE> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    // A loop's tempo is none (0) or 20..300 BPM, as the loop code takes it; NaN or infinity in
    // either float is damage, refused before the head changes.
    float reserved = 0.0f, tempo = 0.0f;
    hr = ProjFile_GetFloatInRange(r.GetF32(16), -KWREC_ANYFLOAT, KWREC_ANYFLOAT, &reserved);
    if (SUCCEEDED(hr)) hr = ProjFile_GetFloatInRange(r.GetF32(28), 0.0f, 300.0f, &tempo);
    if (FAILED(hr)) return hr;
    if (tempo > 0.0f && tempo < 20.0f) tempo = 20.0f;
    tKWLOOPCHUNK& c = li->chunk;
    c.flags = r.U32(8);
    LoopHead_SetRootWord(c, r.U32(12));
    c.reserved = reserved;
    c.beats = r.U32(20);
    c.beatsPerMeasure = static_cast<uint16_t>(r.U32(24));
    c.beatUnit = static_cast<uint16_t>(r.U32(24) >> 16);
    c.tempo = tempo;
    // `deep` alone says whether markers follow, as it did for the writer: the track's type
    // decides it for both. The head's kind bits cannot, since changing a loop's tempo sets the
    // bits that also mark beat-mapped files, and a reader that skipped the markers then would
    // take them for the records behind them.
    if (deep) {
        Stretch_FreeMarkerLists(&li->markers);
        hr = StretchMarkers_Create(s, &li->markers, TRUE);
    }
    LoopInfo_AssignId(li);
    return hr;
}

// ---- stretch marker block ----

HRESULT StretchMarkers_Persist(const tKWSTRETCHMARKERS* b, IStream* s, BOOL deep) {
    if (!b || !s) return E_INVALIDARG;
    KwRecord<KWREC_STRETCHBLOCK_SIZE> r;
    r.I32(0, KWREC_STRETCHBLOCK_SIZE);
    r.I32(8, b->paramA);
    r.I32(12, b->paramB);
    r.I32(16, b->stretchMode);
    r.I32(20, b->sensitivity);
    r.I32(24, b->gridResolution);
    HRESULT hr = r.Write(s);
    if (FAILED(hr) || !deep) return hr;
    const LONG markers = CountOf(b->markers);
    hr = WriteCount(s, markers);
    for (LONG i = 0; i < markers && SUCCEEDED(hr); ++i)
        hr = StretchMarker_Persist(LoopList_At<StretchMarker>(b->markers, i), s);
    const LONG points = CountOf(b->beatPoints);
    if (SUCCEEDED(hr)) hr = WriteCount(s, points);
    for (LONG i = 0; i < points && SUCCEEDED(hr); ++i)
        hr = StretchMarker2_Persist(LoopList_At<BeatPoint>(b->beatPoints, i), s);
    return hr;
}

HRESULT StretchMarkers_Create(IStream* s, tKWSTRETCHMARKERS* b, BOOL deep) {
    if (!b || !s) return E_INVALIDARG;
    KwRecord<KWREC_STRETCHBLOCK_SIZE> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    b->paramA = r.U32(8);
    b->paramB = r.U32(12);
    b->stretchMode = r.U32(16);
    b->sensitivity = r.U32(20);
    b->gridResolution = r.U32(24);
    if (!deep) return S_OK;
    hr = EnsureList(&b->markers, sizeof(StretchMarker));
    DWORD n = 0;
    if (SUCCEEDED(hr)) hr = ReadCount(s, KWREC_STRETCHMARKER_SIZE, &n);
    for (DWORD i = 0; i < n && SUCCEEDED(hr); ++i) hr = StretchMarker_Create(s, b);
    if (SUCCEEDED(hr)) hr = EnsureList(&b->beatPoints, sizeof(BeatPoint));
    if (SUCCEEDED(hr)) hr = ReadCount(s, KWREC_BEATPOINT_SIZE, &n);
    for (DWORD i = 0; i < n && SUCCEEDED(hr); ++i) hr = StretchMarker2_Create(s, b);
    return hr;
}

// ---- one stretch marker, one beat point ----

HRESULT StretchMarker_Persist(const StretchMarker* m, IStream* s) {
    if (!m || !s) return E_INVALIDARG;
    KwRecord<KWREC_STRETCHMARKER_SIZE> r;
    r.I32(0, KWREC_STRETCHMARKER_SIZE);
    r.I64(8, static_cast<uint64_t>(m->position));
    r.I32(16, m->word);
    r.I32(20, static_cast<uint32_t>(m->position2));
    r.I32(24, m->kind);
    return r.Write(s);
}

HRESULT StretchMarker_Create(IStream* s, tKWSTRETCHMARKERS* b) {
    if (!b || !s) return E_INVALIDARG;
    KwRecord<KWREC_STRETCHMARKER_SIZE> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    hr = EnsureList(&b->markers, sizeof(StretchMarker));
    if (FAILED(hr)) return hr;
    const StretchMarker m{r.S64(8), r.U32(16), r.S32(20), r.U32(24)};
    return LoopList_Append(b->markers, &m);
}

HRESULT StretchMarker2_Persist(const BeatPoint* p, IStream* s) {
    if (!p || !s) return E_INVALIDARG;
    KwRecord<KWREC_BEATPOINT_SIZE> r;
    r.I32(0, KWREC_BEATPOINT_SIZE);
    r.I32(4, static_cast<uint32_t>(p->position));
    r.F32(8, p->strength);
    return r.Write(s);
}

HRESULT StretchMarker2_Create(IStream* s, tKWSTRETCHMARKERS* b) {
    if (!b || !s) return E_INVALIDARG;
    KwRecord<KWREC_BEATPOINT_SIZE> r;
    HRESULT hr = r.Read(s);
    if (FAILED(hr)) return hr;
    hr = EnsureList(&b->beatPoints, sizeof(BeatPoint));
    if (FAILED(hr)) return hr;
    float strength = 0.0f;
    hr = ProjFile_GetFloatInRange(r.GetF32(8), -KWREC_ANYFLOAT, KWREC_ANYFLOAT, &strength);
    if (FAILED(hr)) return hr;
    const BeatPoint p{r.S32(4), strength};
    return LoopList_Append(b->beatPoints, &p);
}
