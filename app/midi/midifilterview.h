// The reader through which one event (clip) of a MIDI track plays the track's data: its own
// view of the host's sequence (window, position), its own filter, per-channel transposition,
// controller reset set and chase list, while every reader shares the host's one copy of the
// data. Also the controller reset set that hosts and readers keep: which pitch wheels and
// which of fifteen controllers were played on which channels, and the messages that put them
// back to rest. Created, reset and refreshed on the UI thread; read by the scheduler under the
// project read lock and the host's lock.
#pragma once

#include <vector>

#include "app/midi/midiplay.h"
#include "app/project/model/mediastream.h"

DEFINE_GUID(IID_IKwMidiFilterView, 0x320255AF, 0xE87B, 0x4DB0, 0x96, 0xEF, 0x54, 0xB5, 0x8D, 0xB7, 0x3B, 0x44);

struct MidiCtrlResetSet {
    DWORD controllers[127];  // per controller number, the channels it was played on
    DWORD pitchWheels;       // channels a pitch wheel was played on
    BYTE values[128];        // the value each controller's reset sends
    KWMIDIEVENT message;     // the last reset message handed out
};

void MidiCtrlReset_Clear(MidiCtrlResetSet* set);
// Notes a played event: a pitch wheel, or one of the tracked controllers.
void MidiCtrlReset_Note(MidiCtrlResetSet* set, const KWMIDIEVENT* event);
// One reset message per call, pitch wheels (to the centre) first, then the controllers in their
// fixed order, lowest channel first: 0 with the message, 1 with null when nothing is pending.
HRESULT MidiCtrlReset_Next(MidiCtrlResetSet* set, const KWMIDIEVENT** out);

struct MidiTrackHost;

// Slot order is fixed (the plug-ins and the engine call through it).
struct IKwMidiFilterView : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Unused3(void*, void*) = 0;  // E_NOINTERFACE
    virtual HRESULT STDMETHODCALLTYPE Unused4(void*) = 0;         // E_NOTIMPL
    // With `view` set a new view of the reader's sequence, else the sequence itself (a
    // reference either way); 1 with null when the reader has none.
    virtual HRESULT STDMETHODCALLTYPE GetSequence(IKwMidiSequence** out, DWORD view) = 0;
    virtual LONGLONG STDMETHODCALLTYPE GetChasePosition() = 0;
    virtual HRESULT STDMETHODCALLTYPE Seek(LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE NextEvent(const KWMIDIEVENT** event, LONGLONG* offset) = 0;
    // The next event's time on the looped time line, -1 when there is none.
    virtual LONGLONG STDMETHODCALLTYPE PeekTime() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTranspose(LONG channel, LONG semitones) = 0;
    virtual LONG STDMETHODCALLTYPE GetTranspose(LONG channel) = 0;
    virtual HRESULT STDMETHODCALLTYPE NextReset(const KWMIDIEVENT** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFilter(MidiFilterBlock* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFilter(const MidiFilterBlock* block) = 0;
    virtual HRESULT STDMETHODCALLTYPE RewindChase() = 0;
    // Brings the chase list up to date for a playback from `position` (always anew with
    // `rebuild`); 0, or E_OUTOFMEMORY with the list empty.
    virtual HRESULT STDMETHODCALLTYPE BuildChase(LONGLONG position, BOOL rebuild) = 0;
    // The next chase entry with the list's position: 0, or 1 with null when all were handed out.
    virtual HRESULT STDMETHODCALLTYPE NextChased(const KWMIDIEVENT** event, LONGLONG* position) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsChaseDone() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved19(void*, void*) = 0;  // 0
    virtual HRESULT STDMETHODCALLTYPE Reserved20(void*, void*) = 0;  // 0
};

// The reader's operations; its interface's slots call them. A new reader of the host (no
// reference yet, not in the host's list); the end of the last reference (out of the host's
// list, its view released).
struct MidiFilterView;
MidiFilterView* MidiFilterView_Construct(MidiTrackHost* host);
void MidiFilterView_Destroy(MidiFilterView* view);
// With `view` set a new view of the reader's sequence, else the sequence itself (a reference
// either way); 1 with null when the reader has none.
HRESULT MidiFilterView_GetSequence(MidiFilterView* view, IKwMidiSequence** out, DWORD newView);
// Where the chase list was built for.
LONGLONG MidiFilterView_GetChasePosition(const MidiFilterView* view);
// Positions the reader's view on the looped time line; E_UNEXPECTED without a view.
HRESULT MidiFilterView_Seek(MidiFilterView* view, LONGLONG position);
// The next event with its loop offset, taken; E_UNEXPECTED (null) without a view.
HRESULT MidiFilterView_NextEvent(MidiFilterView* view, const KWMIDIEVENT** event, LONGLONG* offset);
// The next event's time on the looped time line, -1 when there is none.
LONGLONG MidiFilterView_PeekTime(MidiFilterView* view);
// Semitones for a channel (negative: every channel but index 9; index 9 and above 15 keep 0).
HRESULT MidiFilterView_SetTranspose(MidiFilterView* view, LONG channel, LONG semitones);
// A negative channel reads channel index 0; above 15 gives 0.
LONG MidiFilterView_GetTranspose(const MidiFilterView* view, LONG channel);
// The next message that puts a controller the reader played back to rest (1, null: none left).
HRESULT MidiFilterView_NextReset(MidiFilterView* view, const KWMIDIEVENT** out);
HRESULT MidiFilterView_GetFilter(const MidiFilterView* view, MidiFilterBlock* out);
HRESULT MidiFilterView_SetFilter(MidiFilterView* view, const MidiFilterBlock* block);
// The chase list is handed out again from its first entry.
HRESULT MidiFilterView_RewindChase(MidiFilterView* view);

struct MidiFilterView : IKwMidiFilterView {
    ULONG refs = 0;
    MidiTrackHost* host = nullptr;  // not referenced; null once the host is gone
    IKwMidiSequence* sequence = nullptr;
    std::vector<const KWMIDIEVENT*> chase;  // into the sequence's events; dropped by every edit
    LONGLONG chasePosition = 0;
    size_t chaseRead = 0;
    // The chase list of the loop start, built ahead so that a wrap inside a block fill takes
    // it without allocating; -1 when none was prepared.
    std::vector<const KWMIDIEVENT*> preparedChase;
    LONGLONG preparedPosition = -1;
    MidiChaseCollector collector;  // made with the reader, reused by every build
    // Points of the chase's walk, so that a chase for a new position reads only from the
    // nearest point before it; kept while the data, window and filters they were made with
    // stay (an edit of another track of the port leaves them).
    MidiChaseMarks marks;
    struct MarksMadeWith {
        const void* data = nullptr;
        DWORD generation = 0;
        LONGLONG windowStart = 0, windowLength = 0;
        MidiFilterBlock reader{}, view{}, host{};
        KwMidiSeqCallback further = nullptr;
        void* furtherUser = nullptr;
    } marksMadeWith;
    KwMidiSeqCallback further = nullptr;  // asked after the reader filter; nothing sets it here
    void* furtherUser = nullptr;
    MidiFilterBlock filter{};
    LONG transpose[16] = {};
    MidiCtrlResetSet resets{};

    explicit MidiFilterView(MidiTrackHost* h) : host(h) {}
    virtual ~MidiFilterView() = default;
    MidiFilterView(const MidiFilterView&) = delete;
    MidiFilterView& operator=(const MidiFilterView&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Unused3(void*, void*) override { return E_NOINTERFACE; }
    HRESULT STDMETHODCALLTYPE Unused4(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSequence(IKwMidiSequence** out, DWORD view) override {
        return MidiFilterView_GetSequence(this, out, view);
    }
    LONGLONG STDMETHODCALLTYPE GetChasePosition() override { return MidiFilterView_GetChasePosition(this); }
    HRESULT STDMETHODCALLTYPE Seek(LONGLONG position) override { return MidiFilterView_Seek(this, position); }
    HRESULT STDMETHODCALLTYPE NextEvent(const KWMIDIEVENT** event, LONGLONG* offset) override {
        return MidiFilterView_NextEvent(this, event, offset);
    }
    LONGLONG STDMETHODCALLTYPE PeekTime() override { return MidiFilterView_PeekTime(this); }
    HRESULT STDMETHODCALLTYPE SetTranspose(LONG channel, LONG semitones) override {
        return MidiFilterView_SetTranspose(this, channel, semitones);
    }
    LONG STDMETHODCALLTYPE GetTranspose(LONG channel) override { return MidiFilterView_GetTranspose(this, channel); }
    HRESULT STDMETHODCALLTYPE NextReset(const KWMIDIEVENT** out) override { return MidiFilterView_NextReset(this, out); }
    HRESULT STDMETHODCALLTYPE GetFilter(MidiFilterBlock* out) override { return MidiFilterView_GetFilter(this, out); }
    HRESULT STDMETHODCALLTYPE SetFilter(const MidiFilterBlock* block) override {
        return MidiFilterView_SetFilter(this, block);
    }
    HRESULT STDMETHODCALLTYPE RewindChase() override { return MidiFilterView_RewindChase(this); }
    HRESULT STDMETHODCALLTYPE BuildChase(LONGLONG position, BOOL rebuild) override;
    HRESULT STDMETHODCALLTYPE NextChased(const KWMIDIEVENT** event, LONGLONG* position) override;
    HRESULT STDMETHODCALLTYPE IsChaseDone() override;
    HRESULT STDMETHODCALLTYPE Reserved19(void*, void*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved20(void*, void*) override { return S_OK; }
};

// Drops the chase list and the further filter, takes a new view of the host's sequence and
// clears the reader filter; transposition and the reset set stay. The failure of taking the view.
HRESULT MidiFilterView_Reset(MidiFilterView* view);
// A new view of the host's sequence and the chase list rebuilt at position 0.
HRESULT MidiFilterView_Refresh(MidiFilterView* view, BOOL rebuild);
// The reader filter: non-zero lets the event through.
BOOL MidiFilterView_Passes(MidiFilterView* view, const KWMIDIEVENT* event);
// A note-on or key pressure on a transposed channel gets its key moved (clamped to 0-127): 0;
// any other event is left: 1.
HRESULT MidiFilterView_Transpose(MidiFilterView* view, KWMIDIEVENT* event);
// The chase list for `position` read from the data's start, as a reader without points
// builds it (its points and its own list are left alone); 0, or E_OUTOFMEMORY.
HRESULT MidiFilterView_ChaseFromStart(MidiFilterView* view, LONGLONG position, std::vector<const KWMIDIEVENT*>* out);
// Builds the chase list for `position` ahead (the current list stays) and reserves room for
// it in the list; a later MidiFilterView_UsePreparedChase at that position takes it.
HRESULT MidiFilterView_PrepareChase(MidiFilterView* view, LONGLONG position);
// The prepared list becomes the chase list (rewound) without allocating: false when none was
// prepared for the position.
bool MidiFilterView_UsePreparedChase(MidiFilterView* view, LONGLONG position);
// Room for a chase list of every event of the view's data, so that a build later made on a
// real-time thread does not allocate for the list itself.
void MidiFilterView_ReserveChase(MidiFilterView* view, size_t events);
// The host is going away: the reader keeps its view but no longer reaches the host.
void MidiFilterView_DetachHost(MidiFilterView* view);
