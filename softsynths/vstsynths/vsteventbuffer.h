// The per-block event list of an instrument: MIDI messages with 100-ns time stamps become the
// event list the plug-in receives before each processed block, sorted by their frame offset
// from the list's base time (equal offsets keep the order they were added in). The engine's MIDI
// port proxy fills it through IKWMIDIEventBuffer when the synth asks for a block; the synth adds
// the messages it is sent directly, and advances it by each processed block, which gives the
// delivered events' records back and brings the later ones forward.
//
// Nothing here allocates after Init, so the mixing thread can add, hand over and advance. The
// list is not locked: one thread at a time (the synth's render, or its owner under its lock).
#pragma once

#include <memory>

#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/foundation/comobject.h"
#include "platform/mmreg.h"
#include "softsynths/vstsynths/vstabi.h"

namespace vsti {

// The event buffer interface the engine's MIDI port proxy fills, under the name this library
// uses for it (same interface identifier, same table).
using IKWMIDIEventBuffer = MidiEventBuffer;
inline constexpr const GUID& IID_IKWMIDIEventBuffer = IID_MidiEventBuffer;

// GetSpan's answer: the list keeps no duration; the proxy advances by the span it asked for.
constexpr HRESULT kVstSpanUnknown = static_cast<HRESULT>(0x0004E012u);

class VstEventBuffer final : public KwComObject<IKWMIDIEventBuffer> {
public:
    static constexpr DWORD kRecordBytes = 32;
    // Capacity in bytes; below 1,024 no list is made and every event is dropped. The count
    // starts at 0.
    static HRESULT Create(DWORD capacityBytes, LONG blockFrames, const WAVEFORMATEX& format, VstEventBuffer** out);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMIDIEventBuffer);
    }
    HRESULT STDMETHODCALLTYPE GetFormatID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5(ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    // The 64-bit duration in two words (low, high): Advance.
    HRESULT STDMETHODCALLTYPE Clear(ULONG low, ULONG high) override {
        return Advance(KWNANOTIME((ULONGLONG(high) << 32) | low));
    }
    HRESULT STDMETHODCALLTYPE AddShortEvent(KWNANOTIME time, ULONG event, ULONG reserved) override {
        return AddEvent(time, event, reserved);
    }
    // System-exclusive data is not passed on.
    HRESULT STDMETHODCALLTYPE AddLongEvent(KWNANOTIME, ULONG, const void*, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved10(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Submit(KWNANOTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDuration(KWNANOTIME* out) override { return GetSpan(out); }
    HRESULT STDMETHODCALLTYPE SetStartTime(KWNANOTIME time) override { return SetBase(time); }
    HRESULT STDMETHODCALLTYPE GetStartTime(KWNANOTIME* out) override { return GetBase(out); }
    HRESULT STDMETHODCALLTYPE SetTimeOffset(const KWNANOTIME*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTimeOffset(KWNANOTIME*) override { return S_FALSE; }

    // Adds a short message (status, data 1, data 2 in the low three bytes) at its time. S_FALSE
    // when it was dropped: with every record pending, a note-off takes the record of the latest
    // pending event that is not a note-off (that one is dropped instead), anything else is
    // dropped itself. Events before the base go to the block's first frame.
    HRESULT AddEvent(KWNANOTIME time, ULONG message, ULONG reserved);
    // The block of `duration` was processed: its events (those before its end) are done and the
    // rest move forward, an event on the block's end to the next block's first frame. A duration
    // of 0 or less empties the list without moving the base.
    HRESULT Advance(KWNANOTIME duration);
    // The time of the last added event from the base. Answers kVstSpanUnknown: the list keeps
    // no duration of its own, so the proxy advances by the block it asked for.
    HRESULT GetSpan(KWNANOTIME* out) const {
        if (out) *out = span_;
        return kVstSpanUnknown;
    }
    // The time of the next block's first frame, from which the events' frame offsets count.
    HRESULT SetBase(KWNANOTIME time) {
        base_ = time;
        return S_OK;
    }
    HRESULT GetBase(KWNANOTIME* out) const {
        if (!out) return E_POINTER;
        *out = base_;
        return S_OK;
    }
    // Empties the list (the base stays).
    void Reset();
    // What the list delivers when the next processed block is only `frames` long: the events
    // before its end.
    void LimitDelivery(LONG frames) {
        if (!events_) return;
        Sort();
        events_->numEvents = frames > 0 ? Leading(frames - 1) : 0;
    }

    // The list to hand to the plug-in (numEvents: what the next block delivers); null when the
    // list was made without room.
    VstEvents* Events() {
        Sort();
        return events_;
    }
    LONG Count() const { return count_; }
    LONG Delivering() const { return events_ ? events_->numEvents : 0; }
    // The event at position i in order (i < Count()).
    const VstMidiEvent& At(LONG i) {
        Sort();
        return *reinterpret_cast<const VstMidiEvent*>(events_->events[i]);
    }
    // Events dropped since the list was made.
    LONG Drops() const { return drops_; }
    KWNANOTIME Base() const { return base_; }
    LONG BlockFrames() const { return blockFrames_; }
    void SetBlockFrames(LONG frames) {
        blockFrames_ = frames;
        CountDelivering();
    }
    void SetFormat(const WAVEFORMATEX& format) { rate_ = format.nSamplesPerSec; }

private:
    VstEventBuffer() = default;
    ~VstEventBuffer() override = default;
    // Makes the event pool and its list for `capacityBytes` (records of 32 bytes); below 1,024
    // bytes nothing is made.
    HRESULT Init(DWORD capacityBytes);
    LONG Frames(KWNANOTIME span) const;
    void CountDelivering();
    // Events added out of order are put in order (stable) when the order is next needed.
    void Sort();
    // The number of leading events whose offset is at most `frames`.
    LONG Leading(LONG frames) const;
    void Free(VstMidiEvent* record) { free_[freeCount_++] = record; }

    DWORD capacity_ = 0;  // records
    std::unique_ptr<VstMidiEvent[]> pool_;
    std::unique_ptr<VstMidiEvent*[]> free_;
    std::unique_ptr<VstEvent*[]> scratch_;  // the merge's second array
    bool unsorted_ = false;
    DWORD freeCount_ = 0;
    std::unique_ptr<unsigned char[]> block_;  // the VstEvents header and its pointers
    VstEvents* events_ = nullptr;
    LONG count_ = 0;
    LONG blockFrames_ = 0;
    DWORD rate_ = 44100;
    LONG drops_ = 0;
    KWNANOTIME base_ = 0;
    KWNANOTIME span_ = 0;
};

// Whether a short message ends a note (a note-off, or a note-on of velocity 0).
inline bool VstIsNoteOff(ULONG message) {
    const ULONG status = message & 0xF0;
    return status == 0x80 || (status == 0x90 && ((message >> 16) & 0x7F) == 0);
}

}  // namespace vsti
