// The file stream: queries answered from the reader, the window and the looped walk over the
// reader's tracks, and the editable copy. No allocation after creation except the copy.
#include "app/midi/midifilestream.h"

#include <algorithm>
#include <new>

// Plays a reader's parsed tracks through the sequence interface without copying them. A stream
// covers all tracks or a single one; tracks_ points at whichever list applies, and play_ holds the
// window, the callback and one cursor per track. SetWindow builds the chase list, events from
// before the window start that have to be in force there, and NextEvent hands it out ahead of the
// events of each pass. Seek and NextEvent share readIndex_, passStart_ and lastOffset_ to tell
// where one pass ends and the next begins. Derive makes an editable copy that holds on to the
// stream.
HRESULT MidiFileStream::Create(MidiFileReader* reader, LONG index, IKwMidiSequence** out) {
    if (!reader || !out) return E_POINTER;
    *out = nullptr;
    auto* s = new (std::nothrow) MidiFileStream();
    if (!s) return E_OUTOFMEMORY;
    s->AddRef();
    s->reader_ = reader;
    // The tracks and events belong to the reader, so the stream keeps it alive for as long as it
    // points into them.
    reader->AddRef();
    s->index_ = index;
    if (index < 0) {
        s->tracks_ = &reader->tracks;
    } else {
        try {
            // at() throws for an index past the end, which the handler turns into an error code.
            s->one_.push_back(reader->tracks.at(static_cast<size_t>(index)));
        } catch (...) {
            s->Release();
            return E_INVALIDARG;
        }
        s->tracks_ = &s->one_;
    }
    s->play_.loop = reader->defaultLoop;
    s->play_.windowStart = reader->defaultStart;
    s->play_.windowEnd = reader->defaultEnd;
    // One cursor per track; GetTrackCount reports their number.
    if (FAILED(MidiPlay_ResetCursors(&s->play_, s->tracks_->size()))) {
        s->Release();
        return E_OUTOFMEMORY;
    }
    *out = s;
    return S_OK;
}

MidiFileStream::~MidiFileStream() {
    if (reader_) reader_->Release();
}

// All tracks together have the length the reader worked out; a single track has its own, rounded
// the same way.
LONGLONG MidiFileStream::Length() const {
    if (index_ < 0) return reader_->length;
    LONGLONG n = one_.empty() ? 0 : one_[0]->length;
    MidiSeq_RoundLength(&n);
    return n;
}

HRESULT MidiFileStream::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IKwMediaStream && iid != IID_IKwMidiSequence) return E_NOINTERFACE;
    *out = static_cast<IKwMidiSequence*>(this);
    AddRef();
    return S_OK;
}
HRESULT MidiFileStream::GetStreamValue(DWORD* value) {
    if (value) *value = 0;
    return E_NOTIMPL;
}
// Adds no reference, so the pointer is good only while the caller holds the stream.
IUnknown* MidiFileStream::GetOwner() {
    return reader_;
}
HRESULT MidiFileStream::StreamFlags(DWORD* flags) {
    if (flags) *flags &= ~0x6u;
    return S_OK;
}
HRESULT MidiFileStream::GetStreamKind(DWORD* kind, DWORD* index, DWORD which) {
    if (which > reader_->tracks.size()) return E_UNEXPECTED;
    if (kind) *kind = KWFIO_STREAM_MIDI;
    if (index) *index = which;
    return S_OK;
}
HRESULT MidiFileStream::GetLengthTime(LONGLONG* time) {
    if (!time) return E_POINTER;
    *time = MidiPlay_TicksToTime(Length());
    return S_OK;
}
HRESULT MidiFileStream::GetStartTime(LONGLONG* time) {
    if (!time) return E_POINTER;
    LONGLONG start = 0;
    GetStartTicks(&start);
    *time = MidiPlay_TicksToTime(start);
    return S_OK;
}
HRESULT MidiFileStream::Reserved9() {
    return S_OK;
}
HRESULT MidiFileStream::Reserved10() {
    return S_OK;
}
HRESULT MidiFileStream::GetLengthTicks(LONGLONG* ticks) {
    if (!ticks) return E_POINTER;
    *ticks = Length();
    return S_OK;
}
HRESULT MidiFileStream::GetStartTicks(LONGLONG* ticks) {
    if (!ticks) return E_POINTER;
    *ticks = index_ < 0 ? reader_->defaultStart : (one_.empty() ? 0 : one_[0]->start);
    return S_OK;
}
HRESULT MidiFileStream::GetFileFormat(DWORD* format) {
    if (!format) return E_POINTER;
    *format = reader_->format;
    return S_OK;
}
HRESULT MidiFileStream::GetTrackCount(LONG* count) {
    if (!count) return E_POINTER;
    *count = static_cast<LONG>(play_.cursors.size());
    return S_OK;
}
// Stores the window first, because the chase list is built from the start kept in play_ rather
// than from the caller's value. Without a start, or with a negative one, the chase list and the
// reading position in it stay as they were.
HRESULT MidiFileStream::SetWindow(BOOL loop, const LONGLONG* start, const LONGLONG* length) {
    MidiPlay_SetWindow(&play_, Length(), loop, start, length);
    if (!start || *start < 0) return S_OK;
    readIndex_ = 0;
    return MidiChase_Build(*tracks_, play_.windowStart, Length(), &chase_);
}
HRESULT MidiFileStream::GetWindow(LONGLONG* start, LONGLONG* length) {
    if (start) *start = play_.windowStart;
    if (length) *length = play_.windowEnd - play_.windowStart;
    return S_OK;
}
// S_OK means the window loops and S_FALSE that it plays once, the reverse of what the name
// suggests.
HRESULT MidiFileStream::IsNotLooping() {
    return play_.loop ? S_OK : S_FALSE;
}
HRESULT MidiFileStream::IsNotFileData() {
    return S_OK;
}
HRESULT MidiFileStream::Derive(IKwMediaStream** out) {
    return MidiFileStream_CreateSequence(this, out);
}
HRESULT MidiFileStream::SetCallback(KwMidiSeqCallback callback, void* user) {
    play_.callback = callback;
    play_.user = user;
    return S_OK;
}
HRESULT MidiFileStream::Reserved21() {
    return S_OK;
}
HRESULT MidiFileStream::Seek(LONGLONG position, DWORD kinds) {
    lastOffset_ = 0;
    MidiPlay_Seek(*tracks_, &play_, this, position, kinds);
    // The chase list describes the window start only.
    readIndex_ = play_.loopPhase ? chase_.size() : 0;
    // For position 1000 with a loop phase of 200, the pass began at 800.
    passStart_ = position - play_.loopPhase;
    LONGLONG off = 0;
    // Remembers the offset of the pass now playing, so that NextEvent does not take its first
    // event for the start of a new pass.
    if (MidiPlay_Peek(*tracks_, &play_, kinds, &off, false)) lastOffset_ = off;
    return S_OK;
}
// With advance set, offset is purely an output: the amount to add to the event's own time. Without
// it, offset comes in as the caller's position and is reduced by the event's time. Chase events
// are used up in both modes, but only the advancing mode applies the kind and callback filters to
// them.
HRESULT MidiFileStream::NextEvent(const KWMIDIEVENT** event, LONGLONG* offset, BOOL advance, DWORD kinds) {
    if (event) *event = nullptr;
    if (!advance) {
        if (readIndex_ < chase_.size()) {
            const KWMIDIEVENT* e = chase_[readIndex_++];
            if (offset) *offset -= e->time;  // it sounds at the caller's position
            if (event) *event = e;
            play_.lastEventTime = e->time;
            return S_OK;
        }
        return MidiPlay_Next(*tracks_, &play_, this, event, offset, FALSE, kinds);
    }
    if (!chase_.empty() && readIndex_ >= chase_.size()) {
        // A new pass of the window hands the chase list out again at its start.
        LONGLONG off = 0;
        if (MidiPlay_Peek(*tracks_, &play_, kinds, &off, false)) {
            // Events of one pass share an offset, so a different one means that the window has
            // started over.
            if (off != lastOffset_) {
                readIndex_ = 0;
                passStart_ = off + play_.windowStart;  // the new pass's start on the looped time line
            }
            lastOffset_ = off;
        }
    }
    while (readIndex_ < chase_.size()) {
        const KWMIDIEVENT* e = chase_[readIndex_++];
        if (!MidiPlay_PassesKind(*e, kinds) || !MidiPlay_PassesFilter(play_, this, *e)) continue;
        // Adding the offset to the event's time gives the start of the pass. With a window start
        // of 960 and a loop offset of 960, the pass starts at 1920; a chase event from time 100
        // gets 1820, and 100 + 1820 = 1920.
        if (offset) *offset = passStart_ - e->time;  // it sounds at the start of the pass
        if (event) *event = e;
        play_.lastEventTime = e->time;
        return S_OK;
    }
    // A local offset is used, so the caller's value and lastOffset_ change only when an event was
    // delivered.
    LONGLONG off = 0;
    const HRESULT hr = MidiPlay_Next(*tracks_, &play_, this, event, &off, TRUE, kinds);
    if (hr == S_OK) {
        lastOffset_ = off;
        if (offset) *offset = off;
    }
    return hr;
}
// Reports whether a callback is set and calls it once with a null event, so a callback must be
// ready for null.
HRESULT MidiFileStream::CallbackProbe(BOOL* flag) {
    if (flag) *flag = play_.callback != nullptr;
    if (play_.callback) play_.callback(this, nullptr, play_.user);
    return S_FALSE;
}
HRESULT MidiFileStream::Reserved25() {
    return S_FALSE;
}
HRESULT MidiFileStream::Reserved26() {
    return S_FALSE;
}

HRESULT MidiFileStream_CreateSequence(MidiFileStream* stream, IKwMediaStream** out) {
    if (!stream || !out) return E_POINTER;
    *out = nullptr;
    auto* seq = new (std::nothrow) MidiSeqData();
    if (!seq) return E_OUTOFMEMORY;
    // The one reference goes to the caller on success; on failure MidiSeq_Release gives it back
    // along with whatever was set up.
    seq->refs = 1;
    HRESULT hr = MidiSeq_InitEmpty(seq);
    if (SUCCEEDED(hr)) hr = MidiSeq_InitFromFileStream(seq, stream);
    if (FAILED(hr)) {
        MidiSeq_Release(seq);
        return hr;
    }
    *out = seq;
    return S_OK;
}

HRESULT MidiSeq_InitFromFileStream(MidiSeqData* seq, MidiFileStream* stream) {
    if (!seq || !stream) return E_POINTER;
    const std::vector<MidiSeqTrack*>& tracks = stream->Reader()->tracks;
    HRESULT hr = MidiSeq_InitFromFileTracks(seq, tracks.data(), static_cast<LONG>(tracks.size()));
    if (FAILED(hr)) return hr;
    if (seq->fileStream) seq->fileStream->Release();
    seq->fileStream = stream;
    // The copy holds the stream, which in turn holds the reader, so the file's tracks outlive the
    // caller's own references.
    stream->AddRef();
    // The copy starts with the file's window, playing once.
    const MidiFileReader* r = stream->Reader();
    // The reader keeps the window as start and end, while the sequence takes start and length.
    const LONGLONG start = r->defaultStart, length = r->defaultEnd - r->defaultStart;
    return MidiSeq_SetWindow(seq, r->defaultLoop, &start, &length);
}

MidiFileReader* MidiFileStream_GetReader(IKwMidiSequence* sequence) {
    if (!sequence) return nullptr;
    IUnknown* owner = sequence->GetOwner();
    // Only a file stream names an owner, and its owner is always its reader.
    return owner ? static_cast<MidiFileReader*>(static_cast<IKwMediaFile*>(owner)) : nullptr;
}
