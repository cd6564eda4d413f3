// The track readers and the controller reset set.
#include "app/midi/midifilterview.h"

#include "app/midi/miditracksettings.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "app/midi/midiseq.h"
#include "app/midi/miditrackhost.h"

namespace {

// Reset order of the tracked controllers.
constexpr BYTE kTrackedControllers[] = {1, 2, 4, 5, 64, 65, 66, 67, 68, 69, 91, 92, 93, 94, 95};

// The check also bounds the index in MidiCtrlReset_Note: a controller byte can reach 255, while
// the tracked numbers end at 95 and controllers[] has 127 entries.
bool IsTracked(BYTE controller) {
    return std::find(std::begin(kTrackedControllers), std::end(kTrackedControllers), controller) !=
           std::end(kTrackedControllers);
}

// The lowest channel of a non-empty mask, taken out of it.
DWORD TakeLowest(DWORD* mask) {
    // The mask must have a bit set, or the search shifts past the word's width without finding
    // one. 0x0A gives 1 and leaves 0x08; the next call gives 3 and leaves 0.
    DWORD n = 0;
    while (!((*mask >> n) & 1)) ++n;
    *mask &= ~(1u << n);
    return n;
}

BOOL ViewPasses(IKwMidiSequence*, const KWMIDIEVENT* e, void* user) {
    return MidiFilterView_Passes(static_cast<MidiFilterView*>(user), e);
}

constexpr DWORD kReadKinds = KWMIDIKIND_CHANNEL | KWMIDIKIND_SYSEX;
// Kind bits the chase's collection pass blocks: note-ons, controllers 121-127, short system
// messages; everything else may be chased.
constexpr WORD kChaseBlocked = 0x1 | 0x40 | 0x100 | 0x200;

// The list's room stays: a build on the port's worker reuses it.
void DropChase(MidiFilterView* v) {
    v->chase.clear();
    v->chasePosition = 0;
    v->chaseRead = 0;
}

// An edit or a new view of the data: no list may keep pointers into the old events.
void ForgetChase(MidiFilterView* v) {
    // The marks are left alone here, because BuildChase checks what they were made with and keeps
    // those that still hold.
    DropChase(v);
    v->preparedChase.clear();
    v->preparedPosition = -1;
}

bool SameFilter(const MidiFilterBlock& a, const MidiFilterBlock& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// What the chase's walk depends on besides the position: the data as it stands, the window,
// and every filter the walk passes (the reader's kind word aside: the chase sets its own).
MidiFilterView::MarksMadeWith ChaseInputs(const MidiFilterView* v) {
    // Needs a sequence. The root's address and generation stand for the events themselves, so an
    // edit shows without comparing them. Without a host its block keeps the default value, which
    // compares equal from one build to the next.
    MidiFilterView::MarksMadeWith w;
    auto* seq = static_cast<MidiSeqData*>(v->sequence);
    w.data = seq->Root();
    w.generation = seq->Root()->dataGeneration;
    v->sequence->GetWindow(&w.windowStart, &w.windowLength);
    w.reader = v->filter;
    w.reader.kinds = 0;
    w.view = seq->play.filters;
    if (v->host) std::memcpy(&w.host, v->host->playState + KWMIDIPS_FILTER, sizeof w.host);
    w.host.kinds = 0;
    w.further = v->further;
    w.furtherUser = v->furtherUser;
    return w;
}

bool Same(const MidiFilterView::MarksMadeWith& a, const MidiFilterView::MarksMadeWith& b) {
    return a.data == b.data && a.generation == b.generation && a.windowStart == b.windowStart &&
           a.windowLength == b.windowLength && SameFilter(a.reader, b.reader) && SameFilter(a.view, b.view) &&
           SameFilter(a.host, b.host) && a.further == b.further && a.furtherUser == b.furtherUser;
}

}  // namespace

void MidiCtrlReset_Clear(MidiCtrlResetSet* set) {
    std::memset(set->controllers, 0, sizeof set->controllers);
    set->pitchWheels = 0;
    std::memset(set->values, 0, sizeof set->values);
}

// Only the fact of playing is kept: the event's value is ignored and a repeat sets the same bit.
// Message 0x007F40B2 has status 0xB2 and controller 0x40, so controllers[64] gains bit 2 (0x04).
void MidiCtrlReset_Note(MidiCtrlResetSet* set, const KWMIDIEVENT* e) {
    if (!e || KwMidiEvent_IsLong(*e)) return;
    const BYTE status = KwMidiEvent_Status(*e);
    const DWORD bit = 1u << (status & 0x0F);
    if ((status & 0xF0) == 0xE0) {
        set->pitchWheels |= bit;
    } else if ((status & 0xF0) == 0xB0) {
        const BYTE controller = static_cast<BYTE>(e->message >> 8);
        if (IsTracked(controller)) set->controllers[controller] |= bit;
    }
}

// Each call clears the bit it reports, so calling until S_FALSE empties the set. The result points
// at the set's single message, which the next call overwrites.
HRESULT MidiCtrlReset_Next(MidiCtrlResetSet* set, const KWMIDIEVENT** out) {
    std::memset(&set->message, 0, sizeof set->message);
    if (set->pitchWheels) {
        // Channel 0 gives 0x004000E0: the data bytes 0x00 and 0x40 make 64 * 128 = 8192, the
        // middle of the 14-bit wheel range.
        const DWORD ch = TakeLowest(&set->pitchWheels);
        set->message.message = (0xE0 | ch) | (0x00 << 8) | (0x40 << 16);
        *out = &set->message;
        return S_OK;
    }
    // The scan starts over on every call, so one controller is finished on all its channels before
    // the next one. Controller 64 on channel 2 with value 0 gives 0x000040B2.
    for (BYTE c : kTrackedControllers) {
        if (!set->controllers[c]) continue;
        const DWORD ch = TakeLowest(&set->controllers[c]);
        set->message.message = (0xB0 | ch) | (DWORD(c) << 8) | (DWORD(set->values[c] & 0x7F) << 16);
        *out = &set->message;
        return S_OK;
    }
    *out = nullptr;
    return S_FALSE;
}

HRESULT MidiFilterView::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IKwMidiFilterView) return E_NOINTERFACE;
    *out = static_cast<IKwMidiFilterView*>(this);
    AddRef();
    return S_OK;
}

ULONG MidiFilterView::AddRef() {
    return ++refs;
}

ULONG MidiFilterView::Release() {
    // The count is copied first because the object no longer exists once MidiFilterView_Destroy
    // returns.
    const ULONG n = --refs;
    if (n == 0) MidiFilterView_Destroy(this);
    return n;
}

// The reader starts without a sequence: until MidiFilterView_Reset or MidiFilterView_Refresh takes
// one, seeking and reading give E_UNEXPECTED.
MidiFilterView* MidiFilterView_Construct(MidiTrackHost* host) {
    return new (std::nothrow) MidiFilterView(host);
}

void MidiFilterView_Destroy(MidiFilterView* v) {
    if (!v) return;
    // Leaving the host's list comes first, so the host cannot find a reader that is half torn
    // down.
    if (v->host) MidiTrackHost_RemoveView(v->host, v);
    if (v->sequence) v->sequence->Release();
    delete v;
}

HRESULT MidiFilterView_GetSequence(MidiFilterView* v, IKwMidiSequence** out, DWORD view) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!v || !v->sequence) return S_FALSE;
    if (view) {
        IKwMediaStream* derived = nullptr;
        const HRESULT hr = v->sequence->Derive(&derived);
        if (SUCCEEDED(hr)) *out = static_cast<IKwMidiSequence*>(derived);
        return hr;
    }
    return v->sequence->QueryInterface(IID_IKwMidiSequence, reinterpret_cast<void**>(out));
}

LONGLONG MidiFilterView_GetChasePosition(const MidiFilterView* v) {
    return v ? v->chasePosition : 0;
}

HRESULT MidiFilterView_Seek(MidiFilterView* v, LONGLONG position) {
    if (!v || !v->sequence) return E_UNEXPECTED;
    return v->sequence->Seek(position, kReadKinds);
}

HRESULT MidiFilterView_NextEvent(MidiFilterView* v, const KWMIDIEVENT** event, LONGLONG* offset) {
    if (!v || !v->sequence) {
        if (event) *event = nullptr;
        return E_UNEXPECTED;
    }
    return v->sequence->NextEvent(event, offset, TRUE, kReadKinds);
}

// Passing FALSE leaves the event for MidiFilterView_NextEvent, and the shared kind mask makes both
// see the same one. An event at 480 with a loop offset of 1920 gives 2400.
LONGLONG MidiFilterView_PeekTime(MidiFilterView* v) {
    if (!v || !v->sequence) return -1;
    const KWMIDIEVENT* e = nullptr;
    LONGLONG offset = 0;
    if (v->sequence->NextEvent(&e, &offset, FALSE, kReadKinds) != S_OK || !e) return -1;
    return static_cast<LONGLONG>(e->time) + offset;
}

HRESULT MidiFilterView_SetTranspose(MidiFilterView* v, LONG channel, LONG semitones) {
    if (!v) return E_POINTER;
    if (channel > 15 || channel == 9) return S_OK;
    // The amount is stored unchecked; MidiFilterView_Transpose clamps the key it leads to.
    for (LONG c = 0; c < 16; ++c)
        if (c != 9 && (channel < 0 || c == channel)) v->transpose[c] = semitones;
    return S_OK;
}

LONG MidiFilterView_GetTranspose(const MidiFilterView* v, LONG channel) {
    if (!v) return 0;
    if (channel < 0) channel = 0;
    return channel < 16 ? v->transpose[channel] : 0;
}

HRESULT MidiFilterView_NextReset(MidiFilterView* v, const KWMIDIEVENT** out) {
    if (!v || !out) return E_POINTER;
    return MidiCtrlReset_Next(&v->resets, out);
}

HRESULT MidiFilterView_GetFilter(const MidiFilterView* v, MidiFilterBlock* out) {
    if (!v || !out) return E_POINTER;
    *out = v->filter;
    return S_OK;
}

// The reader keeps the host's block as its own filter; its view's block stays clear.
HRESULT MidiFilterView_SetFilter(MidiFilterView* v, const MidiFilterBlock* block) {
    if (!v || !block) return E_POINTER;
    // The chase list is not touched: BuildChase without `rebuild` at the same position still
    // returns the one made with the old filter.
    v->filter = *block;
    return S_OK;
}

HRESULT MidiFilterView_RewindChase(MidiFilterView* v) {
    if (!v) return E_POINTER;
    v->chaseRead = 0;
    return S_OK;
}

// The list is collected anew for every new position, moving forward or back, so it never holds
// a controller value that a cut would leave stale; the walk starts at the nearest point of the
// reader's earlier walks that still holds.
HRESULT MidiFilterView::BuildChase(LONGLONG position, BOOL rebuild) {
    // An empty list is built again even for the same position, since it may be empty only because
    // it was dropped.
    if (!rebuild && !chase.empty() && position == chasePosition) return S_OK;
    DropChase(this);
    if (position <= 0 || !sequence) return S_OK;
    const MarksMadeWith inputs = ChaseInputs(this);
    if (!Same(inputs, marksMadeWith)) {
        // A copy of the new inputs with the old generation and window length: if it matches,
        // nothing but those two changed and some points can be kept.
        MarksMadeWith before = inputs;
        before.generation = marksMadeWith.generation;
        before.windowLength = marksMadeWith.windowLength;
        if (Same(before, marksMadeWith)) {
            // The same data edited, or its window's end moved: the points before the earliest
            // change (and within the window) still hold.
            LONGLONG keep = inputs.windowLength;
            // Changes are reported in data time but points lie within the window, hence the
            // subtraction. With a window start of 1000, a length of 4000 and the earliest change
            // at 3000, points up to 2000 stay.
            if (inputs.generation != marksMadeWith.generation)
                keep = std::min(keep, MidiSeq_ChangedFrom(static_cast<MidiSeqData*>(sequence), marksMadeWith.generation) -
                                          inputs.windowStart);
            marks.KeepUpTo(keep);
        } else {
            // Other data, another window start or another filter alters what the walk meets from
            // its beginning, so no point can be reused.
            marks.Clear();
        }
        marksMadeWith = inputs;
    }
    const WORD kinds = filter.kinds;
    // The walk reads through the view's callback, which tests this filter, so the chase's kinds
    // are set for its duration. They must be put back on failure too, or playback would go on with
    // the chase's choice.
    filter.kinds = kChaseBlocked;
    const HRESULT hr = MidiChase_Collect(sequence, position, &collector, &chase, &marks);
    filter.kinds = kinds;
    // After a failure the position stays at the 0 set by DropChase, which no later positive
    // position matches, so the next call builds again.
    if (SUCCEEDED(hr)) chasePosition = position;
    return hr;
}

// Borrows the reader's collector and kind word, so it must not overlap with another build on the
// same reader. The pointers handed out lead into the events and end with the next edit.
HRESULT MidiFilterView_ChaseFromStart(MidiFilterView* v, LONGLONG position, std::vector<const KWMIDIEVENT*>* out) {
    if (!v || !out) return E_POINTER;
    out->clear();
    if (position <= 0 || !v->sequence) return S_OK;
    const WORD kinds = v->filter.kinds;
    v->filter.kinds = kChaseBlocked;
    const HRESULT hr = MidiChase_Collect(v->sequence, position, &v->collector, out);
    v->filter.kinds = kinds;
    return hr;
}

HRESULT MidiFilterView::NextChased(const KWMIDIEVENT** event, LONGLONG* position) {
    if (position) *position = chasePosition;
    if (chaseRead >= chase.size()) {
        if (event) *event = nullptr;
        return S_FALSE;
    }
    if (event) *event = chase[chaseRead];
    ++chaseRead;
    return S_OK;
}

// The result reads against the name: S_FALSE means every entry was handed out, S_OK that some
// remain. Both count as success, so test the exact value.
HRESULT MidiFilterView::IsChaseDone() {
    return chaseRead >= chase.size() ? S_FALSE : S_OK;
}

HRESULT MidiFilterView_Reset(MidiFilterView* v) {
    if (!v) return E_POINTER;
    v->further = nullptr;
    v->furtherUser = nullptr;
    // The lists point into the events, so they are dropped before the sequence is released.
    ForgetChase(v);
    v->marks.Clear();
    if (v->sequence) v->sequence->Release();
    v->sequence = nullptr;
    v->filter = MidiFilterBlock{};
    if (!v->host) return S_FALSE;
    const HRESULT hr = MidiTrackHost_GetSequence(v->host, &v->sequence, 1);
    if (v->sequence) v->sequence->SetCallback(ViewPasses, v);
    return hr;
}

HRESULT MidiFilterView_Refresh(MidiFilterView* v, BOOL rebuild) {
    if (!v) return E_POINTER;
    ForgetChase(v);
    if (v->sequence) v->sequence->Release();
    v->sequence = nullptr;
    HRESULT hr = S_FALSE;
    if (v->host) hr = MidiTrackHost_GetSequence(v->host, &v->sequence, 1);
    // Each new view needs the callback again; without it the reader, host and further filters
    // would not be asked.
    if (v->sequence) v->sequence->SetCallback(ViewPasses, v);
    // Position 0 has nothing before it, so this leaves the list empty whatever `rebuild` says. The
    // points survive and are checked at the next build for a positive position.
    v->BuildChase(0, rebuild);
    return hr;
}

BOOL MidiFilterView_Passes(MidiFilterView* v, const KWMIDIEVENT* e) {
    if (!v || !e) return TRUE;
    if (MidiFilter_Blocks(v->filter, *e)) return FALSE;
    // The track's own filter (its channels and source tracks), which its record keeps.
    if (v->host && !MidiTrackHost_PassesHostFilter(v->host, e)) return FALSE;
    if (v->further) return v->further(v->sequence, e, v->furtherUser);
    return TRUE;
}

HRESULT MidiFilterView_Transpose(MidiFilterView* v, KWMIDIEVENT* e) {
    if (!v || !e || KwMidiEvent_IsLong(*e)) return S_FALSE;
    const BYTE status = KwMidiEvent_Status(*e);
    const BYTE kind = status & 0xF0;
    const LONG semis = v->transpose[status & 0x0F];
    if ((kind != 0x90 && kind != 0xA0) || semis == 0) return S_FALSE;
    // Key 60 moved by 3 turns 0x00643C90 into 0x00643F90, while 120 moved by 12 stops at 127. The
    // event is changed in place, so pass a copy and not the data the readers share.
    const LONG key = std::clamp<LONG>(static_cast<LONG>((e->message >> 8) & 0xFF) + semis, 0, 127);
    e->message = (e->message & ~0xFF00u) | (static_cast<DWORD>(key) << 8);
    return S_OK;
}

HRESULT MidiFilterView_PrepareChase(MidiFilterView* v, LONGLONG position) {
    if (!v) return E_POINTER;
    std::vector<const KWMIDIEVENT*> keep;
    // BuildChase works in `chase`, so the current list is parked here and put back afterwards with
    // its position and read index, leaving a playback in progress undisturbed.
    keep.swap(v->chase);
    const LONGLONG keepPosition = v->chasePosition;
    const size_t keepRead = v->chaseRead;
    HRESULT hr = v->BuildChase(position, TRUE);
    v->preparedChase.swap(v->chase);
    v->preparedPosition = SUCCEEDED(hr) ? position : -1;
    v->chase.swap(keep);
    v->chasePosition = keepPosition;
    v->chaseRead = keepRead;
    try {
        // This is the allocation that the later takeover must not make. If it fails, the capacity
        // check in MidiFilterView_UsePreparedChase refuses the list.
        if (v->chase.capacity() < v->preparedChase.size()) v->chase.reserve(v->preparedChase.size());
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    return hr;
}

bool MidiFilterView_UsePreparedChase(MidiFilterView* v, LONGLONG position) {
    if (!v || v->preparedPosition != position || v->chase.capacity() < v->preparedChase.size()) return false;
    // The list is copied, not swapped, so the prepared one serves the next wrap as well. The
    // capacity check above keeps the copy from allocating.
    v->chase.assign(v->preparedChase.begin(), v->preparedChase.end());
    v->chasePosition = position;
    v->chaseRead = 0;
    return true;
}

void MidiFilterView_ReserveChase(MidiFilterView* v, size_t events) {
    if (!v) return;
    // Failure is ignored because room is only a precaution: a later build can still grow the list
    // itself.
    try {
        if (v->chase.capacity() < events + KWMIDICHASE_SLOTS) v->chase.reserve(events + KWMIDICHASE_SLOTS);
        v->collector.Reserve(events);
        // A short track is read whole in less time than points would save.
        if (events >= 4 * 4096) v->marks.Reserve(events);
    } catch (...) {
    }
}

void MidiFilterView_DetachHost(MidiFilterView* v) {
    // From here on MidiFilterView_Destroy skips the host's list, the host filter is no longer
    // asked, and a reset or refresh ends without a view.
    if (v) v->host = nullptr;
}
