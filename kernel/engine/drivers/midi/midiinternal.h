// Internals shared by the MIDI driver units: the event buffer's concrete type and what it needs
// of the port that owns it, the built-in port types the driver classes make.
#pragma once

#include <cstddef>

#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/foundation/comobject.h"
#include "platform/mmmidi.h"

// Stream events travel to the platform's stream player as raw bytes: keep the layout exact.
static_assert(offsetof(MIDIEVENT, dwDeltaTime) == 0 && offsetof(MIDIEVENT, dwStreamID) == 4 &&
                  offsetof(MIDIEVENT, dwEvent) == 8 && offsetof(MIDIEVENT, dwParms) == 12,
              "stream event layout");

constexpr ULONG kMidiShortEventBytes = 12;
constexpr ULONG kMidiBufferBytes = 16384;
constexpr ULONG kMidiTimeDivision = 240;
constexpr ULONG kMidiTempo = 500000;

class KwMidiEventBuffer;

// The port side of a buffer: the buffer hands its header to the stream through it.
struct IKwMidiBufferOwner : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SubmitBuffer(KwMidiEventBuffer* buffer, MIDIHDR* header) = 0;
};

class KwMidiEventBuffer final : public KwComObject<MidiEventBuffer> {
public:
    // capacity: event bytes (at least 1,024). The owner is held with one reference.
    static HRESULT Create(IKwMidiBufferOwner* owner, ULONG capacity, KwMidiEventBuffer** out);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_MidiEventBuffer);
    }
    HRESULT STDMETHODCALLTYPE GetFormatID(GUID* out) override;
    HRESULT STDMETHODCALLTYPE Reserved5(ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clear(ULONG, ULONG) override;
    HRESULT STDMETHODCALLTYPE AddShortEvent(KWNANOTIME time, ULONG event, ULONG reserved) override;
    HRESULT STDMETHODCALLTYPE AddLongEvent(KWNANOTIME time, ULONG length, const void* data, ULONG reserved) override;
    HRESULT STDMETHODCALLTYPE Reserved10(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Submit(KWNANOTIME base) override;
    HRESULT STDMETHODCALLTYPE GetDuration(KWNANOTIME* out) override;
    HRESULT STDMETHODCALLTYPE SetStartTime(KWNANOTIME time) override;
    HRESULT STDMETHODCALLTYPE GetStartTime(KWNANOTIME* out) override;
    HRESULT STDMETHODCALLTYPE SetTimeOffset(const KWNANOTIME* offset) override;
    HRESULT STDMETHODCALLTYPE GetTimeOffset(KWNANOTIME* out) override;

    // Port side.
    MIDIHDR* Header() { return header_; }
    void SetPrevious(KwMidiEventBuffer* previous) { previous_ = previous; }
    void SetTiming(ULONG timeDivision, ULONG tempo);
    double TickLength() const { return tickLength_; }
    ULONG EventCount() const { return count_; }
    ULONG BytesUsed() const { return used_; }
    const BYTE* Events() const { return block_; }
    KWNANOTIME ReferenceEnd() const { return referenceEnd_; }

private:
    KwMidiEventBuffer() = default;
    ~KwMidiEventBuffer() override;
    ULONG TicksOf(KWNANOTIME time) const;
    HRESULT Insert(KWNANOTIME time, DWORD event, const void* data, ULONG length);

    IKwMidiBufferOwner* owner_ = nullptr;
    KwMidiEventBuffer* previous_ = nullptr;
    BYTE* block_ = nullptr;  // events, then the header
    MIDIHDR* header_ = nullptr;
    ULONG capacity_ = 0, used_ = 0, count_ = 0;
    ULONG lastOffset_ = 0;  // byte offset of the last event
    ULONG timeDivision_ = kMidiTimeDivision, tempo_ = kMidiTempo;
    double tickLength_ = 0;
    KWNANOTIME start_ = 0, earliest_ = 0, latest_ = 0, offset_ = -1, referenceEnd_ = 0;
    bool offsetSet_ = false;
};

// A stream position in whatever format the driver answered, in 100-ns units (ticks at the
// port's 240 per quarter note and `tempo`, 0 meaning 500,000 us).
KWNANOTIME MidiMme_PositionToTime(const MMTIME& time, DWORD tempo);

// Built-in ports over device numbers (-1 the mapper); null when the device's capabilities
// cannot be read.
IKWMIDIOutPort* MmeMidiOutPort_Create(LONG device);
IKWMIDIInPort* MmeMidiInPort_Create(LONG device);
