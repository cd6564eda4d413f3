// The track host: creation with its defaults, the operations the project model calls through
// the MIDI object head, the output settings the record carries, and the record itself (save,
// load into a held block, apply). One host per MIDI track; UI thread.
#include "app/midi/miditrackhost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midifilereader.h"
#include "app/midi/midihostsvc.h"
#include "app/midi/midiforms.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midisched.h"
#include "app/midi/midistreamio.h"
#include "app/midi/miditrackhostif.h"
#include "app/project/model/media_services.h"
#include "app/project/media/media.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "kernel/engine/midimixer.h"
#include "platform/memory.h"

using namespace kwmidi;

namespace {

MidiTrackHost* Host(tKWMIDIOBJECT* o) {
    return reinterpret_cast<MidiTrackHost*>(o);
}

ULONG OpAddRef(tKWMIDIOBJECT* o) {
    return MidiTrackHost_AddRef(Host(o));
}
ULONG OpRelease(tKWMIDIOBJECT* o) {
    return MidiTrackHost_Release(Host(o));
}
HRESULT OpSetTrack(tKWMIDIOBJECT* o, tKWTRACK* t) {
    return MidiTrackHost_SetTrack(Host(o), t);
}
HRESULT OpSetMute(tKWMIDIOBJECT* o, BOOL mute) {
    return MidiTrackHost_MuteChanged(Host(o), mute);
}
HRESULT OpSetTransposition(tKWMIDIOBJECT* o, LONG semitones) {
    o->transposition = semitones;
    return MidiTrackHost_SetChannelTranspose(Host(o), -1, semitones);
}
// The track's media stream: the host plays and edits its own copy of the file's data, made
// when the stream is new to it (a sequence it already holds, say one a project restored, stays).
// A copy of the stream's file data becomes the host's sequence: 0, 1 when the stream holds
// no file data yet (the host keeps what it has), or the copy's failure.
HRESULT AttachStreamCopy(MidiTrackHost* h, tKWMEDIASTREAM* s) {
    auto* stream = static_cast<IKwMidiSequence*>(s && s->type == KWSTREAM_MIDI ? s->iface : nullptr);
    if (!stream || !MidiFileStream_GetReader(stream)) return S_FALSE;
    IKwMediaStream* copy = nullptr;
    HRESULT hr = stream->Derive(&copy);
    if (FAILED(hr)) return hr;
    auto* seq = static_cast<MidiSeqData*>(static_cast<IKwMidiSequence*>(copy));
    // A file plays once, a track's events repeat its data over their length: the copy loops
    // with its window kept, as the sequence a saved project reads back does.
    if (seq->IsNotLooping() == S_FALSE) {
        const LONGLONG keep = -1;
        MidiSeq_SetWindow(seq, TRUE, &keep, &keep);
    }
    hr = MidiTrackHost_SetSequence(h, seq);
    MidiSeq_Release(seq);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT OpSetData(tKWMIDIOBJECT* o, tKWMEDIASTREAM* s) {
    const bool same = o->data == s;
    o->data = s;
    MidiTrackHost* h = Host(o);
    if (!s || (same && h->sequence)) return S_OK;
    const HRESULT hr = AttachStreamCopy(h, s);
    return FAILED(hr) ? hr : S_OK;
}
HRESULT OpSetOutputPort(tKWMIDIOBJECT* o, LONG port) {
    o->port = port;
    return MidiTrackHost_SetPort(Host(o), port);
}
tKWPROJECT* PortProject(MidiTrackHost* h);
bool DescribeOutPort(tKWPROJECT* p, LONG index, LONG* kind, char* name, LONG size);

// What the track plays to, as a render asks it: 3 a soft synth (its notes are audio of the
// mix), 1 a port of the outside world (the mapper too), 0 no port at all.
LONG OpGetPortState(tKWMIDIOBJECT* o) {
    MidiTrackHost* h = Host(o);
    LONG kind = 0;
    char name[261];
    if (h->portIndex < 0 || !DescribeOutPort(PortProject(h), h->portIndex, &kind, name, sizeof name))
        o->portState = 0;
    else
        o->portState = kind == MIDIDRV_SOFTSYNTH ? LONG(MIDIDRV_SOFTSYNTH) : LONG(MIDIDRV_MME);
    return o->portState;
}
// The model rebuilt the track's timeline (under its write lock): every entry gets its reader.
HRESULT OpRefresh(tKWMIDIOBJECT* o, tKWLIST* timeline, LONG mode) {
    o->refreshMode = mode;
    return MidiTrackHost_AttachTimeline(Host(o), timeline);
}
HRESULT OpPersist(tKWMIDIOBJECT* o, IStream* s, BOOL) {
    return MidiTrackHost_Save(Host(o), s, FALSE);
}
HRESULT OpRead(tKWMIDIOBJECT* o, IStream* s, tKWMEDIA*) {
    return MidiTrackHost_LoadBlob(Host(o), s);
}
HRESULT OpApply(tKWMIDIOBJECT* o, BOOL) {
    return MidiTrackHost_ApplyBlob(Host(o));
}
// The parts are the plug-in chain's streams, one per kind.
HRESULT OpWritePart(tKWMIDIOBJECT* o, IStream* s, LONG part) {
    return MidiTrackHost_SaveChain(Host(o), s, part);
}
HRESULT OpReadPart(tKWMIDIOBJECT* o, IStream* s, LONG part) {
    return MidiTrackHost_LoadChain(Host(o), s, part);
}

HRESULT OpGetSequenceView(tKWMIDIOBJECT* o, IKwMidiSequence** out) {
    return MidiTrackHost_GetSequence(Host(o), out, 1);
}

constexpr tKWMIDIOBJECTOPS kHostOps = {OpAddRef,  OpRelease,       OpSetTrack,     OpSetMute, OpSetTransposition,
                                       OpSetData, OpSetOutputPort, OpGetPortState, OpRefresh, OpPersist,
                                       OpRead,    OpApply,         OpWritePart,    OpReadPart, OpGetSequenceView};

// The project whose ports the host plays on: its track's, else the current one.
tKWPROJECT* PortProject(MidiTrackHost* h) {
    tKWTRACK* t = h->head.track;
    return t && t->project ? t->project : Project_GetCurrent();
}

// The kind and name of the project's output port `index` as the record stores them: false
// when there is no such port.
bool DescribeOutPort(tKWPROJECT* p, LONG index, LONG* kind, char* name, LONG size) {
    name[0] = 0;
    const tKWMIDIPORTSERVICES* svc = Midi_PortServices();
    if (!svc || !svc->count || !svc->describe || index < 0 || index >= svc->count(p)) return false;
    IUnknown* port = nullptr;
    DWORD words[4] = {};
    if (FAILED(svc->describe(p, TRUE, index, &port, name, size, words)) || !port) return false;
    *kind = MIDIDRV_MME;
    IKWMIDIMixerOut* out = nullptr;
    if (SUCCEEDED(port->QueryInterface(IID_IKWMIDIMixerOut, reinterpret_cast<void**>(&out))) && out) {
        EMIDIDRVMODEL model = MIDIDRV_MME;
        if (SUCCEEDED(out->GetModel(&model))) *kind = model;
        out->Release();
    }
    port->Release();
    return name[0] != 0;
}

// The index of the project's output port with that name, -1 when none has it.
LONG FindOutPort(tKWPROJECT* p, const char* wanted) {
    const tKWMIDIPORTSERVICES* svc = Midi_PortServices();
    const LONG n = svc && svc->count ? svc->count(p) : 0;
    for (LONG i = 0; i < n; ++i) {
        LONG kind = 0;
        char name[261];
        if (DescribeOutPort(p, i, &kind, name, sizeof name) && !std::strcmp(name, wanted)) return i;
    }
    return -1;
}

void FreeHeld(MidiTrackHost* h) {
    delete[] h->held;
    h->held = nullptr;
    h->heldBytes = 0;
}

// The host fields in record order, after the port kind and name.
void PutFields(const MidiTrackHost* h, BYTE* p) {
    Put32(p, static_cast<uint32_t>(h->readersActive));
    Put32(p + 4, h->soloMask);
    Put32(p + 8, h->muteMask);
    Put32(p + 12, h->silencedMask);
    for (int c = 0; c < 16; ++c) Put32(p + 16 + 4 * c, static_cast<uint32_t>(h->transpose[c]));
    Put32(p + 80, static_cast<uint32_t>(h->key));
    std::memcpy(p + 84, h->playState, KWMIDIHOST_PLAYSTATE_BYTES);
}

void GetFields(MidiTrackHost* h, const BYTE* p) {
    h->readersActive = static_cast<LONG>(Get32(p));
    h->soloMask = Get32(p + 4);
    h->muteMask = Get32(p + 8);
    h->silencedMask = Get32(p + 12);
    for (int c = 0; c < 16; ++c) h->transpose[c] = static_cast<LONG>(Get32(p + 16 + 4 * c));
    h->key = static_cast<LONG>(Get32(p + 80));
    std::memcpy(h->playState, p + 84, KWMIDIHOST_PLAYSTATE_BYTES);
}

constexpr ULONG kFieldBytes = KWMIDIHOST_FIXED_BYTES - 4 - KWMIDIHOST_PORTNAME_BYTES;

}  // namespace

void MidiTrackHost_Construct(MidiTrackHost* h, MidiEngine* engine) {
    h->head.ops = &kHostOps;
    h->head.refs = 0;
    h->iface.ops = &g_midiTrackHostOps;
    h->iface.host = h;
    Media_InitStream(&h->stream);
    h->engine = engine;
    h->portIndex = -1;
    h->key = KWMIDI_KEY_NONE;
    InitializeCriticalSection(&h->lock);
}

HRESULT MidiTrackHost_Init(MidiTrackHost* h) {
    if (!h) return E_POINTER;
    for (int c = 0; c < 16; ++c) {
        h->lastVolume[c] = 127;
        h->lastPan[c] = 64;
    }
    h->readersActive = 1;
    MidiTrackHost_ResetPlayState(h);
    // A track whose plug-in host cannot be made plays without plug-ins.
    MidiPlugInChain_Create(h);
    return S_OK;
}

HRESULT MidiTrackHost_Create(MidiEngine* engine, MidiTrackHost** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* h = new (std::nothrow) MidiTrackHost{};
    if (!h) return E_OUTOFMEMORY;
    MidiTrackHost_Construct(h, engine);
    HRESULT hr = MidiTrackHost_Init(h);
    // The caller's reference is the one the interface request adds.
    void* iface = nullptr;
    if (SUCCEEDED(hr)) hr = MidiTrackHost_QueryInterface(h, IID_IKwMidiTrackHost, &iface);
    if (FAILED(hr)) {
        MidiTrackHost_Destroy(h);
        delete h;
        return hr;
    }
    *out = h;
    return S_OK;
}

void MidiTrackHost_Destroy(MidiTrackHost* h) {
    if (!h) return;
    // Out of the engine's list first: no block fill reads the host after this.
    Midi_RemoveTrackHost(h->engine, h);
    if (h->engine && h->engine->previewHost == h) h->engine->previewHost = nullptr;
    h->entryReaders.clear();
    for (auto& p : h->eventReaders) p.second->Release();
    h->eventReaders.clear();
    // Readers outlive the host when their events still hold them: they stop reaching it.
    for (MidiFilterView* r : h->readers) MidiFilterView_DetachHost(r);
    h->readers.clear();
    delete[] h->held;
    h->held = nullptr;
    if (h->sequence) MidiSeq_Release(h->sequence);
    h->sequence = nullptr;
    MidiPlugInChain_Destroy(h);
    DeleteCriticalSection(&h->lock);
    Media_CloseStream(&h->stream);
}

HRESULT MidiTrackHost_QueryInterface(MidiTrackHost* h, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!h) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IKwMidiTrackHost || iid == IID_IKwMidiHostSite) {
        MidiTrackHost_AddRef(h);
        *out = &h->iface;
        return S_OK;
    }
    if (iid == IID_IOMPSHost && h->plugins && h->plugins->kernel) return h->plugins->kernel->QueryInterface(iid, out);
    return E_NOINTERFACE;
}

ULONG MidiTrackHost_AddRef(MidiTrackHost* h) {
    return h ? ++h->head.refs : 0;
}

ULONG MidiTrackHost_Release(MidiTrackHost* h) {
    if (!h) return 0;
    const ULONG n = --h->head.refs;
    if (n == 0) {
        MidiTrackHost_Destroy(h);
        delete h;
    }
    return n;
}

HRESULT MidiTrackHost_SetTrack(MidiTrackHost* h, tKWTRACK* t) {
    if (!h) return E_POINTER;
    h->head.track = t;
    if (t) MidiTrackHost_MuteChanged(h, (t->flags & KWTRACK_FLAG_MUTED) ? TRUE : FALSE);
    return S_OK;
}

HRESULT MidiTrackHost_MuteChanged(MidiTrackHost* h, BOOL mute) {
    if (!h) return E_POINTER;
    h->head.mute = mute;
    return S_OK;
}

HRESULT MidiTrackHost_CloseHost(MidiTrackHost* h) {
    if (!h) return E_POINTER;
    MidiPlugInChain_CloseKernel(h);
    return S_OK;
}

HRESULT MidiTrackHost_GetMediaStream(MidiTrackHost* h, tKWMEDIASTREAM** out) {
    if (!out) return E_POINTER;
    *out = h && h->head.track ? Track_FindMediaStream(h->head.track, KWSTREAM_MIDI) : nullptr;
    return S_OK;
}

LONG MidiTrackHost_IsOnline(MidiTrackHost* h) {
    const tKWMEDIA* m = h && h->head.track ? h->head.track->media : nullptr;
    return m && !(m->flags & KWMEDIA_OFFLINE) ? 1 : 0;
}

HRESULT MidiTrackHost_HasSequence(MidiTrackHost* h) {
    return h && h->sequenceAttached ? S_OK : S_FALSE;
}

HRESULT MidiTrackHost_SetWindow(MidiTrackHost* h, BOOL loop, LONGLONG start, LONGLONG length) {
    if (!h) return E_POINTER;
    if (!h->sequence) return S_FALSE;
    if (h->readersActive)
        for (MidiFilterView* r : h->readers)
            if (r->sequence) r->sequence->SetWindow(loop, &start, &length);
    const HRESULT hr = MidiSeq_SetWindow(h->sequence, loop, &start, &length);
    h->resync = 1;
    return hr;
}

HRESULT MidiTrackHost_GetWindow(MidiTrackHost* h, LONGLONG* start, LONGLONG* length) {
    if (!h) return E_POINTER;
    if (!h->sequence) return S_FALSE;
    return h->sequence->GetWindow(start, length);
}

LONGLONG MidiTrackHost_GetLength(MidiTrackHost* h) {
    LONGLONG start = 0, length = 0;
    return MidiTrackHost_GetWindow(h, &start, &length) == S_OK ? length : 0;
}

HRESULT MidiTrackHost_GetFilter(MidiTrackHost* h, MidiFilterBlock* out) {
    if (!h || !out) return E_POINTER;
    if (!h->sequence) return S_FALSE;
    *out = h->sequence->play.filters;
    return S_OK;
}

HRESULT MidiTrackHost_SetFilter(MidiTrackHost* h, const MidiFilterBlock* block) {
    if (!h || !block) return E_POINTER;
    if (!h->sequence) return S_FALSE;
    if (h->readersActive)
        for (MidiFilterView* r : h->readers) r->SetFilter(block);
    h->sequence->play.filters = *block;
    return S_OK;
}

MidiTrackHost* MidiTrackHost_FromObject(tKWMIDIOBJECT* o) {
    return o && o->ops == &kHostOps ? Host(o) : nullptr;
}

void MidiTrackHost_ResetPlayState(MidiTrackHost* h) {
    if (!h) return;
    std::memset(h->playState, 0, sizeof h->playState);
    for (int c = 0; c < 16; ++c) Put32(h->playState + KWMIDIPS_CHASECHANNEL + 4 * c, 0xFFFFFFFFu);
}

namespace {

// The plug-ins hear of every sequence track the change touched, by index: replaced where both
// sequences have it, removed or added where only one does (`before` the old one's positions).
void TellTracksChanged(MidiTrackHost* h, const std::vector<ULONG_PTR>& before) {
    const size_t now = h->sequence ? size_t(MidiSeq_GetTrackCount(h->sequence)) : 0;
    for (size_t i = 0; i < std::max(before.size(), now); ++i) {
        MidiPlugInNotice n{};
        n.kind = KWMIDINOTICE_CHANGED;
        n.level = 1;
        n.oldPos.track = i < before.size() ? before[i] : 0;
        n.newPos.track = i < now ? MidiHost_TrackPosition(h, LONG(i)) : 0;
        n.change = i < before.size() && i < now ? KWMIDINOTICE_REPLACED
                   : i < before.size()          ? KWMIDINOTICE_REMOVED
                                                : KWMIDINOTICE_ADDED;
        MidiTrackHost_PostNotice(h, n);
    }
}

}  // namespace

HRESULT MidiTrackHost_SetSequence(MidiTrackHost* h, MidiSeqData* seq) {
    if (!h) return E_POINTER;
    EnterCriticalSection(&h->lock);
    MidiSeqData* old = h->sequence;
    // The old sequence's track positions, for the notices once the new one is in.
    std::vector<ULONG_PTR> before;
    if (old && seq != old) {
        try {
            for (LONG i = 0; i < MidiSeq_GetTrackCount(old); ++i) before.push_back(MidiHost_TrackPosition(h, i));
        } catch (...) {
            before.clear();  // no memory: the plug-ins hear of the new tracks only
        }
    }
    h->sequence = seq;
    if (seq) MidiSeq_AddRef(seq);
    LeaveCriticalSection(&h->lock);
    // The media layer sees the attached sequence through the host's stream record.
    Media_CloseStream(&h->stream);
    if (seq) {
        h->stream.type = KWSTREAM_MIDI;
        h->stream.iface = static_cast<IKwMidiSequence*>(seq);
        MidiSeq_AddRef(seq);
    }
    // Every reader moves onto the new data; none keeps pointers into the old.
    for (MidiFilterView* r : h->readers) MidiFilterView_Reset(r);
    // A first sequence is news to nobody; a replaced or detached one is, told under the lock
    // before the old one goes.
    if (old && seq != old) {
        EnterCriticalSection(&h->lock);
        TellTracksChanged(h, before);
        LeaveCriticalSection(&h->lock);
    }
    if (old) MidiSeq_Release(old);
    if (!seq) return S_FALSE;
    h->sequenceAttached = 1;
    h->usedMask = MidiSeq_GetUsedChannels(seq);
    if (h->portIndex == -1) h->portIndex = h->head.port = 0;
    return S_OK;
}

HRESULT MidiTrackHost_PrepareHook(MidiTrackHost*, LONG) {
    return S_OK;
}

HRESULT MidiTrackHost_GetSequence(MidiTrackHost* h, IKwMidiSequence** out, DWORD view) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!h) return E_POINTER;
    EnterCriticalSection(&h->lock);
    HRESULT hr = S_FALSE;
    if (h->sequence) {
        if (view) {
            IKwMediaStream* derived = nullptr;
            hr = h->sequence->Derive(&derived);
            if (SUCCEEDED(hr)) *out = static_cast<IKwMidiSequence*>(derived);
        } else {
            hr = h->sequence->QueryInterface(IID_IKwMidiSequence, reinterpret_cast<void**>(out));
        }
    }
    LeaveCriticalSection(&h->lock);
    return hr;
}

HRESULT MidiTrackHost_CreateView(MidiTrackHost* h, IKwMidiFilterView** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!h) return E_POINTER;
    MidiFilterView* r = MidiFilterView_Construct(h);
    if (!r) return E_OUTOFMEMORY;
    HRESULT hr = MidiFilterView_Reset(r);
    if (SUCCEEDED(hr)) {
        try {
            h->readers.push_back(r);
        } catch (...) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (FAILED(hr)) {
        r->host = nullptr;
        r->AddRef();
        r->Release();
        return hr;
    }
    return r->QueryInterface(IID_IKwMidiFilterView, reinterpret_cast<void**>(out));
}

HRESULT MidiTrackHost_RemoveView(MidiTrackHost* h, MidiFilterView* r) {
    if (!h) return E_POINTER;
    auto it = std::find(h->readers.begin(), h->readers.end(), r);
    if (it == h->readers.end()) return S_FALSE;
    h->readers.erase(it);
    return S_OK;
}

void MidiTrackHost_RefreshViews(MidiTrackHost* h, BOOL rebuild) {
    if (!h) return;
    for (MidiFilterView* r : h->readers) MidiFilterView_Refresh(r, rebuild);
}

// A port change while playing: the track's port drops what it queued on the old port (and
// ends its notes there) at its next block and reads on from there on the new one.
HRESULT MidiTrackHost_SetPort(MidiTrackHost* h, LONG index) {
    if (!h) return E_POINTER;
    h->savedPort[0] = 0;  // a port chosen now replaces the one a record named
    const LONG old = h->portIndex;
    h->head.port = index;
    if (index == old) return S_OK;
    h->portIndex = index;
    if (!h->sequence) return S_OK;
    MidiPlugInNotice notice{};
    notice.kind = KWMIDINOTICE_PORT;
    notice.word = 1;
    MidiTrackHost_PostNotice(h, notice);
    tKWPROJECT* p = PortProject(h);
    if (p) Project_Lock(p, 1);
    MidiTrackHost_SetResync(h, 1, KWMIDIRS_PORT, old);
    MidiTrackHost_RefreshViews(h, FALSE);
    if (p) Project_Unlock(p, 1);
    return S_OK;
}

HRESULT MidiTrackHost_TakeSavedPort(MidiTrackHost* h) {
    if (!h || !h->savedPort[0]) return S_FALSE;
    const LONG found = FindOutPort(PortProject(h), h->savedPort);
    if (found < 0) return S_FALSE;
    return MidiTrackHost_SetPort(h, found);
}

HRESULT MidiTrackHost_SetChannelTranspose(MidiTrackHost* h, LONG channel, LONG semitones) {
    if (!h) return E_POINTER;
    if (channel > 15 || channel == 9) return S_OK;
    bool changed = false;
    for (int c = 0; c < 16; ++c) {
        if (c == 9 || (channel >= 0 && c != channel)) continue;
        changed |= h->transpose[c] != semitones;
        h->transpose[c] = semitones;
    }
    if (changed) {
        MidiPlugInNotice n{};
        n.kind = KWMIDINOTICE_TRANSPOSE;
        MidiTrackHost_PostNotice(h, n);
    }
    return S_OK;
}

HRESULT MidiTrackHost_Save(MidiTrackHost* h, IStream* s, BOOL withoutSequence) {
    if (!h || !s) return E_POINTER;
    h->version = withoutSequence ? (KWMIDIHOST_VERSION | KWMIDIHOST_NOSEQUENCE) : KWMIDIHOST_VERSION;
    HRESULT hr = Write32(s, h->version, nullptr);
    if (FAILED(hr)) return hr;
    const LONGLONG sizeAt = Tell(s);
    if (sizeAt < 0) return STG_E_SEEKERROR;
    hr = Write32(s, 0, nullptr);
    if (FAILED(hr)) return hr;
    // The output port by its name, which a later set-up of the ports finds again by name.
    std::vector<BYTE> fixed(KWMIDIHOST_FIXED_BYTES, 0);
    LONG kind = KWMIDIHOST_PORT_NONE;
    char name[261];
    if (!DescribeOutPort(PortProject(h), h->portIndex, &kind, name, sizeof name)) {
        kind = KWMIDIHOST_PORT_NONE;
        std::strcpy(name, "Unknown");
    }
    Put32(fixed.data(), static_cast<uint32_t>(kind));
    EncodeName(name, fixed.data() + 4, KWMIDIHOST_PORTNAME_BYTES);
    PutFields(h, fixed.data() + 4 + KWMIDIHOST_PORTNAME_BYTES);
    hr = WriteAll(s, fixed.data(), static_cast<ULONG>(fixed.size()), nullptr);
    if (SUCCEEDED(hr) && !withoutSequence && h->sequence) hr = MidiSeq_Save(h->sequence, s, nullptr);
    if (FAILED(hr)) return hr;
    const LONGLONG end = Tell(s);
    if (end < sizeAt + 4 || end - sizeAt - 4 > 0xFFFFFFFFll) return STG_E_SEEKERROR;
    hr = SeekTo(s, sizeAt);
    if (SUCCEEDED(hr)) hr = Write32(s, static_cast<uint32_t>(end - sizeAt - 4), nullptr);
    if (SUCCEEDED(hr)) hr = SeekTo(s, end);
    return hr;
}

HRESULT MidiTrackHost_LoadBlob(MidiTrackHost* h, IStream* s) {
    if (!h || !s) return E_POINTER;
    FreeHeld(h);
    const LONGLONG start = Tell(s);
    if (start < 0) return STG_E_SEEKERROR;
    uint32_t version = 0;
    HRESULT hr = Read32(s, &version, nullptr);
    if (FAILED(hr)) {
        SeekTo(s, start);
        return hr;
    }
    h->version = version;
    const DWORD plain = version & ~KWMIDIHOST_NOSEQUENCE;
    if (plain != KWMIDIHOST_VERSION && plain != KWMIDIHOST_VERSION_OLD) {
        SeekTo(s, start);
        return KWERR_MIDIRECORDVERSION;
    }
    uint32_t size = 0;
    hr = Read32(s, &size, nullptr);
    // A size beyond what the stream holds is a damaged record: refused before anything is
    // allocated for it.
    if (SUCCEEDED(hr) && (size > Remaining(s) || size > 0x7FFFFFFFu)) hr = KWERR_READFAILED;
    if (FAILED(hr)) {
        SeekTo(s, start);
        return hr;
    }
    BYTE* block = new (std::nothrow) BYTE[size ? size : 1]();
    if (!block) {
        SeekTo(s, start);
        return E_OUTOFMEMORY;
    }
    hr = ReadAll(s, block, size, nullptr);
    if (FAILED(hr)) {
        delete[] block;
        SeekTo(s, start);
        return hr;
    }
    h->held = block;
    h->heldBytes = size;
    return S_OK;
}

HRESULT MidiTrackHost_ApplyBlob(MidiTrackHost* h) {
    if (!h) return E_POINTER;
    const bool withoutSequence = (h->version & KWMIDIHOST_NOSEQUENCE) != 0;
    h->version &= ~KWMIDIHOST_NOSEQUENCE;
    if (h->version == KWMIDIHOST_VERSION_OLD || !h->held) {
        FreeHeld(h);
        return S_FALSE;
    }
    if (h->heldBytes < KWMIDIHOST_FIXED_BYTES) {
        FreeHeld(h);
        return KWERR_READFAILED;
    }
    const BYTE* p = h->held;
    const LONG kind = static_cast<LONG>(Get32(p));
    char name[261];
    DecodeName(p + 4, KWMIDIHOST_PORTNAME_BYTES, name, sizeof name);
    // The project's port of that name, else port 0 until a port of that name comes.
    const LONG found = kind == KWMIDIHOST_PORT_NONE ? 0 : FindOutPort(PortProject(h), name);
    h->portIndex = h->head.port = found < 0 ? 0 : found;
    std::snprintf(h->savedPort, sizeof h->savedPort, "%s", found < 0 ? name : "");
    GetFields(h, p + 4 + KWMIDIHOST_PORTNAME_BYTES);

    HRESULT hr = S_OK;
    // A host saved while it had no sequence wrote none, though its version does not say so.
    if (!withoutSequence && h->heldBytes > KWMIDIHOST_FIXED_BYTES) {
        const ULONG rest = h->heldBytes - KWMIDIHOST_FIXED_BYTES;
        HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, rest ? rest : 1);
        IStream* s = nullptr;
        if (!mem) {
            hr = E_OUTOFMEMORY;
        } else {
            if (rest) {
                void* at = GlobalLock(mem);
                std::memcpy(at, p + KWMIDIHOST_FIXED_BYTES, rest);
                GlobalUnlock(mem);
            }
            hr = CreateStreamOnHGlobal(mem, TRUE, &s);
            if (FAILED(hr)) GlobalFree(mem);
        }
        if (SUCCEEDED(hr)) {
            ULARGE_INTEGER size{};
            size.QuadPart = rest;
            s->SetSize(size);
            EnterCriticalSection(&h->lock);
            const tKWTRACK* t = h->head.track;
            // A track without media holds its data only here: a whole-track undo must give it
            // back. Only an offline file's data is read over, not kept.
            const bool keep = t && !(t->media && (t->media->flags & KWMEDIA_OFFLINE));
            if (h->sequence && keep) {
                hr = MidiSeq_Load(h->sequence, s, nullptr);
                if (SUCCEEDED(hr)) h->usedMask = MidiSeq_GetUsedChannels(h->sequence);
            } else if (h->sequence) {
                MidiSeqData* scratch = nullptr;
                hr = MidiSeq_Create(&scratch);
                if (SUCCEEDED(hr)) {
                    hr = MidiSeq_Load(scratch, s, nullptr);
                    MidiSeq_Release(scratch);
                }
            } else {
                MidiSeqData* seq = nullptr;
                hr = MidiSeq_Create(&seq);
                if (SUCCEEDED(hr)) hr = MidiSeq_Load(seq, s, nullptr);
                if (SUCCEEDED(hr)) {
                    h->sequence = seq;
                    h->sequenceAttached = 1;
                    h->usedMask = MidiSeq_GetUsedChannels(seq);
                } else if (seq) {
                    MidiSeq_Release(seq);
                }
            }
            LeaveCriticalSection(&h->lock);
            s->Release();
        }
    }
    FreeHeld(h);
    // The chain read with the record becomes plug-ins now that the track is in place.
    const HRESULT chain = MidiTrackHost_ApplyLoadedChain(h);
    return FAILED(hr) ? hr : (FAILED(chain) ? chain : hr);
}

HRESULT MidiTrackHost_RecheckMedia(MidiTrackHost* h) {
    tKWTRACK* t = h ? h->head.track : nullptr;
    const tKWMEDIA* m = t ? t->media : nullptr;
    if (!m || (m->flags & KWMEDIA_OFFLINE)) return S_FALSE;
    if (!(m->flags & KWMEDIA_CHANGED)) return (m->flags & KWMEDIA_USED) ? S_OK : S_FALSE;
    // The file changed on disk: the host takes a fresh copy of it. Its workers read the
    // sequence under the project's read lock.
    tKWPROJECT* p = t->project;
    if (p) Project_Lock(p, 1);
    const HRESULT hr = AttachStreamCopy(h, Track_FindMediaStream(t, KWSTREAM_MIDI));
    if (p) Project_Unlock(p, 1);
    return hr;
}
