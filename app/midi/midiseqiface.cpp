// The sequence interface of the editable sequence and of its views: queries, the window, seek
// and next over the root's tracks with the object's own cursors. Seek and next run on the
// engine's threads, serialised with edits by the track host's lock and the project lock.
#include <algorithm>
#include <new>

#include "app/midi/midiseq.h"

HRESULT MidiSeq_SetWindow(MidiSeqData* s, BOOL loop, const LONGLONG* start, const LONGLONG* length) {
    if (!s) return E_POINTER;
    MidiPlay_SetWindow(&s->play, s->Root()->length, loop, start, length);
    // A view measures the same request against the root's length as well, because Root() leads
    // there. The recursion ends one level down, as MidiSeq_CreateView enters views in the root's
    // list only.
    if (s->views)
        for (MidiSeqData* v : *s->views) MidiSeq_SetWindow(v, loop, start, length);
    return S_OK;
}

HRESULT MidiSeq_CreateView(MidiSeqData* s, MidiSeqData** out) {
    if (!s || !out) return E_POINTER;
    *out = nullptr;
    // A view made from a view hangs on the same root, so Root() needs a single step to reach the
    // tracks.
    MidiSeqData* root = s->Root();
    if (!root->views) {
        root->views = new (std::nothrow) std::vector<MidiSeqData*>();
        if (!root->views) return E_OUTOFMEMORY;
    }
    auto* v = new (std::nothrow) MidiSeqData();
    if (!v) return E_OUTOFMEMORY;
    v->refs = 1;
    // Copying the cursors and growing the list can both throw. They come before the parent is set
    // and the root referenced, so a failure has only the unlisted view to delete.
    try {
        v->play.cursors = root->play.cursors;
        root->views->push_back(v);
    } catch (...) {
        delete v;
        return E_OUTOFMEMORY;
    }
    v->parent = root;
    // The view keeps its root alive; the root's list takes no reference in return, which would
    // make a cycle.
    MidiSeq_AddRef(root);
    v->play.lastEventTime = root->play.lastEventTime;
    v->play.filters = root->play.filters;
    v->play.callback = root->play.callback;
    v->play.user = root->play.user;
    v->play.windowStart = root->play.windowStart;
    v->play.windowEnd = root->play.windowEnd;
    // The state stores start and end, the window call takes start and length: 960 to 4800 is
    // passed as 960 and 3840.
    const LONGLONG start = root->play.windowStart, length = root->play.windowEnd - root->play.windowStart;
    MidiPlay_SetWindow(&v->play, root->length, root->play.loop, &start, &length);
    *out = v;
    return S_OK;
}

HRESULT MidiSeqData::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IKwMediaStream && iid != IID_IKwMidiSequence) return E_NOINTERFACE;
    *out = static_cast<IKwMidiSequence*>(this);
    AddRef();
    return S_OK;
}
ULONG MidiSeqData::AddRef() {
    return MidiSeq_AddRef(this);
}
ULONG MidiSeqData::Release() {
    return MidiSeq_Release(this);
}
HRESULT MidiSeqData::GetStreamValue(DWORD* value) {
    if (value) *value = 0;
    return E_NOTIMPL;
}
IUnknown* MidiSeqData::GetOwner() {
    return nullptr;
}
HRESULT MidiSeqData::StreamFlags(DWORD* flags) {
    // Clears bits 1 and 2 of the caller's word and leaves the rest: 0x7 becomes 0x1.
    if (flags) *flags &= ~0x6u;
    return S_OK;
}
HRESULT MidiSeqData::GetStreamKind(DWORD*, DWORD*, DWORD) {
    return E_NOTIMPL;
}
HRESULT MidiSeqData::GetLengthTime(LONGLONG* time) {
    if (!time) return E_POINTER;
    *time = MidiPlay_TicksToTime(Root()->length);
    return S_OK;
}
HRESULT MidiSeqData::GetStartTime(LONGLONG* time) {
    if (!time) return E_POINTER;
    // GetStartTicks writes nothing when there are no tracks, so this zero is what an empty
    // sequence converts.
    LONGLONG start = 0;
    GetStartTicks(&start);
    *time = MidiPlay_TicksToTime(start);
    return S_OK;
}
HRESULT MidiSeqData::Reserved9() {
    return S_OK;
}
HRESULT MidiSeqData::Reserved10() {
    return S_OK;
}
HRESULT MidiSeqData::GetLengthTicks(LONGLONG* ticks) {
    if (!ticks) return E_POINTER;
    *ticks = Root()->length;
    return S_OK;
}
HRESULT MidiSeqData::GetStartTicks(LONGLONG* ticks) {
    if (!ticks) return E_POINTER;
    MidiSeqData* r = Root();
    if (!r->tracks || r->tracks->empty()) return S_OK;  // no track: the caller's value stays
    LONGLONG start = (*r->tracks)[0]->start;
    // The earliest track decides: starts of 960, 0 and 480 give 0.
    for (const MidiSeqTrack* t : *r->tracks) start = std::min(start, t->start);
    *ticks = start;
    return S_OK;
}
HRESULT MidiSeqData::GetFileFormat(DWORD*) {
    return E_NOTIMPL;
}
HRESULT MidiSeqData::GetTrackCount(LONG* count) {
    if (!count) return E_POINTER;
    *count = MidiSeq_GetTrackCount(Root());
    return S_OK;
}
HRESULT MidiSeqData::SetWindow(BOOL loop, const LONGLONG* start, const LONGLONG* length) {
    return MidiSeq_SetWindow(this, loop, start, length);
}
HRESULT MidiSeqData::GetWindow(LONGLONG* start, LONGLONG* length) {
    const MidiPlayState& p = Root()->play;
    if (start) *start = p.windowStart;
    if (length) *length = p.windowEnd - p.windowStart;
    return S_OK;
}
HRESULT MidiSeqData::IsNotLooping() {
    // The answer runs against the name: S_OK means looping. Both codes count as success, so
    // callers must compare with S_FALSE, as AttachStreamCopy does before it turns looping on.
    return play.loop ? S_OK : S_FALSE;
}
HRESULT MidiSeqData::IsNotFileData() {
    // Asked of the root, since MidiSeq_CreateView does not copy the mark; S_OK means the data came
    // from a file.
    return Root()->fromFile ? S_OK : S_FALSE;
}
HRESULT MidiSeqData::Derive(IKwMediaStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    MidiSeqData* v = nullptr;
    const HRESULT hr = MidiSeq_CreateView(this, &v);
    // The reference the view was created with passes to the caller.
    if (SUCCEEDED(hr)) *out = v;
    return hr;
}
HRESULT MidiSeqData::SetCallback(KwMidiSeqCallback callback, void* user) {
    // Set on this object alone: a view copies the callback when it is created, so a later change
    // here does not reach it.
    play.callback = callback;
    play.user = user;
    return S_OK;
}
HRESULT MidiSeqData::Reserved21() {
    return S_OK;
}
HRESULT MidiSeqData::Seek(LONGLONG position, DWORD kinds) {
    MidiSeqData* r = Root();
    if (!r->tracks) return S_OK;
    // The tracks are the root's but the play state is this object's own, so seeking a view leaves
    // the cursors of the root and its other views where they were.
    MidiPlay_Seek(*r->tracks, &play, this, position, kinds);
    return S_OK;
}
HRESULT MidiSeqData::NextEvent(const KWMIDIEVENT** event, LONGLONG* offset, BOOL advance, DWORD kinds) {
    MidiSeqData* r = Root();
    // Without a track list, the caller's event and offset stay unwritten.
    if (!r->tracks) return S_FALSE;
    return MidiPlay_Next(*r->tracks, &play, this, event, offset, advance, kinds);
}
HRESULT MidiSeqData::CallbackProbe(BOOL* flag) {
    if (flag) *flag = play.callback != nullptr;
    // The probe calls back with a null event, so a callback has to accept one.
    if (play.callback) play.callback(this, nullptr, play.user);
    return S_FALSE;
}
HRESULT MidiSeqData::Reserved25() {
    return S_FALSE;
}
HRESULT MidiSeqData::Reserved26() {
    return S_FALSE;
}
