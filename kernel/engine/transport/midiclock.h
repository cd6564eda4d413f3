// The MIDI clock generator: timing clock (0xF8, 24 a quarter note), start or continue, stop and
// song position to one MIDI output port, following the transport's position, tempo, offset
// and loop. It does not time clocks itself: it opens the port with itself as the client and
// answers the port's fill requests with time-stamped clocks, so the port's worker plays them
// out on time. The transport calls it from its threads; the fill callback runs on the port's
// worker, and the fields it reads change only while the stream is stopped.
#pragma once

#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/enginetypes.h"

struct IKWClock;
struct IKWTransport;

struct KwMidiClockSettings {
    IKWMIDIOutPort* port;  // or null: the port is looked up by name
    char portName[260];
    DWORD tempo;  // microseconds a quarter note
    double bpm;
    DWORD startMessage;  // 0xFA start or 0xFB continue
    DWORD sendSongPosition;
    DWORD songPositionOnLocate;
    DWORD continuousClock;  // clocks run while stopped too
    DWORD extra[3];
};

class KwMidiClockGen {
public:
    // State bits.
    static constexpr DWORD kPortSet = 0x1, kStreamOpen = 0x2, kRunning = 0x4, kStarted = 0x8, kPositioned = 0x10;

    // transport: where positions and the MIDI driver manager come from (it owns the generator).
    explicit KwMidiClockGen(IKWTransport* transport);
    ~KwMidiClockGen();
    KwMidiClockGen(const KwMidiClockGen&) = delete;
    KwMidiClockGen& operator=(const KwMidiClockGen&) = delete;

    HRESULT SetTempo(DWORD microseconds);
    HRESULT SetOffset(LONGLONG offset);
    HRESULT SetSettings(const KwMidiClockSettings* settings);
    void GetSettings(KwMidiClockSettings* out) const;
    HRESULT SetClockSource(IKWClock* clock);
    HRESULT OpenStream();
    HRESULT CloseStream();
    HRESULT Start(LONGLONG position, BOOL sendSongPosition);
    HRESULT Stop();
    HRESULT Locate(LONGLONG position);
    HRESULT SetLoop(const _tag_looppoint* loop);
    HRESULT GetPosition(LONGLONG* out);
    HRESULT GetClockPosition(ULONG* out);
    HRESULT SendSongPosition(LONGLONG time);

    DWORD State() const { return state_; }
    // A clock lasts tempo x 10 / 24 100-ns units. The conversions truncate the exact quotient:
    // in floating point a whole number of clocks can come out one short.
    LONGLONG ClocksToTime(LONGLONG clocks) const { return clocks * LONGLONG(tempo_) * 10 / 24; }
    LONGLONG TimeToClocks(LONGLONG time) const { return time * 24 / (LONGLONG(tempo_) * 10); }

private:
    static HRESULT FillCallback(IKWMIDIOutPort* port, ULONG message, void* context, MidiEventBuffer* buffer,
                                KWNANOTIME span);
    HRESULT Fill(MidiEventBuffer* buffer, KWNANOTIME span);
    void PrepareStartClock();
    // Clocks rather than time: a time made from clocks truncates to one clock less.
    HRESULT SendSongPositionClocks(LONGLONG clocks);

    IKWTransport* transport_;
    DWORD state_ = 0;
    IKWClock* clock_ = nullptr;
    IKWMIDIOutPort* port_ = nullptr;
    LONGLONG position_ = 0;
    LONGLONG lastStart_ = 0;
    LONGLONG snappedSongPosition_ = 0;
    LONGLONG offset_ = 0;
    LONGLONG offsetClocks_ = 0;
    LONGLONG startClock_ = 0;
    LONGLONG clockCount_ = 0;
    LONGLONG nextClock_ = 0;
    _tag_looppoint loop_{};
    LONGLONG loopStartClocks_ = 0;
    LONGLONG loopLengthClocks_ = 0;
    DWORD tempo_ = 500000;
    double bpm_ = 120.0;
    DWORD startMessage_ = 0xFB;
    DWORD sendSongPosition_ = 0xF2;
    DWORD songPositionOnLocate_ = 0;
    DWORD continuousClock_ = 0;
    DWORD extra_[3] = {1, 4, 4};
    char portName_[260] = {};
};
