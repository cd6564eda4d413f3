// The MIDI clock generator: settings, the stream over the output port, start, stop, locate,
// loop, and the fill callback that queues the clocks.
#include "kernel/engine/transport/midiclock.h"

#include <cstring>

#include "kernel/engine/transport/clocks.h"
#include "kernel/engine/transport/transport.h"
#include "platform/mmsystem.h"

namespace {
constexpr LONG kBuffers = 4;
constexpr KWNANOTIME kStreamTotal = 5000000;  // 0.5 s queued ahead
constexpr DWORD kClock = 0xF8, kStop = 0xFC, kSongPosition = 0xF2;

// A song position counts beats of six clocks in 14 bits, sent as two 7-bit bytes, low byte first.
// 1200 clocks are 200 beats: 200 & 0x7F is 0x48 and 200 >> 7 is 1, so the message is 0x0148F2.
// Past beat 16383 the higher bits are dropped and the position wraps.
ULONG SongPositionMessage(LONGLONG clocks) {
    const LONGLONG beats = clocks / 6;
    return kSongPosition | ULONG(beats & 0x7F) << 8 | ULONG((beats >> 7) & 0x7F) << 16;
}
}  // namespace

KwMidiClockGen::KwMidiClockGen(IKWTransport* transport) : transport_(transport) {}

// The stream goes first: closing it works through port_, and until then the port holds this object
// as the context of its callback.
KwMidiClockGen::~KwMidiClockGen() {
    CloseStream();
    if (clock_) clock_->Release();
    if (port_) port_->Release();
}

HRESULT KwMidiClockGen::SetTempo(DWORD microseconds) {
    // A zero tempo would make TimeToClocks divide by zero, so it is refused and the old tempo
    // stays.
    if (microseconds == 0) return S_FALSE;
    tempo_ = microseconds;
    bpm_ = LONGLONG(60000000.0 / microseconds * 1000 + 0.5) * 0.001;
    return S_OK;
}

HRESULT KwMidiClockGen::SetOffset(LONGLONG offset) {
    // Only zero or a negative offset is taken, and it is kept with its sign turned: -10000000, at
    // 500000 microseconds a quarter note, gives an offset_ of 10000000 and 48 clocks.
    if (offset > 0) return S_FALSE;
    offset_ = -offset;
    offsetClocks_ = TimeToClocks(offset_);
    return S_OK;
}

// A port that cannot be found does not stop the rest: the other settings are still taken, port_
// becomes null, an open stream stays closed and the lookup's error is returned.
HRESULT KwMidiClockGen::SetSettings(const KwMidiClockSettings* settings) {
    if (!settings) return E_POINTER;
    const bool reopen = (state_ & kStreamOpen) != 0;
    if (reopen) CloseStream();
    IKWMIDIOutPort* port = settings->port;
    HRESULT hr = S_OK;
    if (port) {
        port->AddRef();
    } else if (transport_) {
        IKWMIDIDriverManager* manager = nullptr;
        hr = transport_->QueryInternalInterface(IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager));
        if (SUCCEEDED(hr) && manager) {
            char name[sizeof settings->portName + 1] = {};
            std::memcpy(name, settings->portName, sizeof settings->portName);
            hr = manager->FindOutPort(name, &port);
            manager->Release();
            if (FAILED(hr)) port = nullptr;
        }
    }
    if (port_) port_->Release();
    port_ = port;
    std::memcpy(portName_, settings->portName, sizeof portName_);
    portName_[sizeof portName_ - 1] = 0;
    if (settings->tempo) tempo_ = settings->tempo;
    // Held to 60 to 300, and kept only to be handed back by GetSettings: the clock arithmetic uses
    // tempo_.
    bpm_ = settings->bpm < 60.0 ? 60.0 : settings->bpm > 300.0 ? 300.0 : settings->bpm;
    startMessage_ = settings->startMessage;
    sendSongPosition_ = settings->sendSongPosition;
    songPositionOnLocate_ = settings->songPositionOnLocate;
    continuousClock_ = settings->continuousClock;
    for (int i = 0; i < 3; ++i) extra_[i] = settings->extra[i];
    if (port_)
        state_ |= kPortSet;
    else
        state_ &= ~kPortSet;
    if (reopen && port_) OpenStream();
    return hr;
}

void KwMidiClockGen::GetSettings(KwMidiClockSettings* out) const {
    if (!out) return;
    out->port = port_;
    if (port_) port_->AddRef();
    std::memcpy(out->portName, portName_, sizeof out->portName);
    out->tempo = tempo_;
    out->bpm = bpm_;
    out->startMessage = startMessage_;
    out->sendSongPosition = sendSongPosition_;
    out->songPositionOnLocate = songPositionOnLocate_;
    out->continuousClock = continuousClock_;
    for (int i = 0; i < 3; ++i) out->extra[i] = extra_[i];
}

HRESULT KwMidiClockGen::SetClockSource(IKWClock* clock) {
    // Taken before the old one is released, so that setting the clock already held cannot drop its
    // last reference.
    if (clock) clock->AddRef();
    if (clock_) clock_->Release();
    clock_ = clock;
    return S_OK;
}

void KwMidiClockGen::PrepareStartClock() {
    // Clocks count from a quarter-note boundary: a start between beats waits for the next one.
    startClock_ = TimeToClocks(position_) + offsetClocks_;
    // A start that comes to clock 50 is 2 past the boundary at 48, so 22 are added and it waits
    // for clock 72.
    if (startClock_ % 24) startClock_ += 24 - startClock_ % 24;
    nextClock_ = startClock_;
}

HRESULT KwMidiClockGen::OpenStream() {
    if (state_ & kStreamOpen) return KWE_NOTRUNNING;
    if (!port_) return KWE_NOTSETUP;
    state_ &= ~kPositioned;
    clockCount_ = 0;
    nextClock_ = 0;
    PrepareStartClock();
    HRESULT hr = port_->Open(kBuffers, kStreamTotal, &KwMidiClockGen::FillCallback, this, 0);
    if (SUCCEEDED(hr)) {
        state_ |= kStreamOpen;  // so that a failure below closes what was opened
        hr = port_->Preroll(0);
    }
    if (SUCCEEDED(hr)) {
        state_ |= kStarted;
        if (continuousClock_) hr = port_->Start(0);
    }
    if (FAILED(hr)) {
        CloseStream();
        return hr;
    }
    return S_OK;
}

HRESULT KwMidiClockGen::CloseStream() {
    if (!(state_ & kStreamOpen) || !port_) return S_OK;
    port_->Stop();
    state_ &= ~kStarted;
    const HRESULT hr = port_->Close();
    state_ &= ~(kStreamOpen | kRunning | kPositioned);
    return hr;
}

HRESULT KwMidiClockGen::Start(LONGLONG position, BOOL sendSongPosition) {
    if (!(state_ & kStreamOpen)) return S_FALSE;
    lastStart_ = offset_ + position;
    position_ = position;
    PrepareStartClock();
    // The offset is taken out again for the message. With offsetClocks_ 48 and a position at clock
    // 50, startClock_ is 98 rounded up to 120, and clock 72, beat 12, is sent.
    if (sendSongPosition) SendSongPositionClocks(startClock_ - offsetClocks_);
    HRESULT hr = port_->SendShortMsg(startMessage_, 0);
    state_ |= kPositioned;
    nextClock_ = startClock_;
    if (!continuousClock_) {
        state_ |= kRunning;
        // The preroll queued clockCount_ clocks while kRunning was clear, so Fill did not advance
        // nextClock_ for them; they are added here. With 24 queued and a start at 72 it goes on
        // from 96.
        nextClock_ += clockCount_;
        hr = port_->Start(0);
        if (FAILED(hr)) state_ &= ~kRunning;
    }
    return hr;
}

HRESULT KwMidiClockGen::Stop() {
    if (!(state_ & kStreamOpen)) return KWE_NOTRUNNING;
    port_->SendShortMsg(kStop, 0);
    if (!continuousClock_) port_->Stop();
    state_ &= ~(kRunning | kPositioned);
    if (continuousClock_) return S_OK;
    // The time stamps begin again at zero, and the new preroll has clocks waiting for the next
    // Start.
    clockCount_ = 0;
    return port_->Preroll(0);
}

HRESULT KwMidiClockGen::Locate(LONGLONG position) {
    position_ = position;
    if (songPositionOnLocate_) return SendSongPosition(position);
    return S_OK;
}

HRESULT KwMidiClockGen::SetLoop(const _tag_looppoint* loop) {
    if (!loop) return E_POINTER;
    const bool running = (state_ & kRunning) != 0;
    LONGLONG at = position_;
    if (running) {
        // The position is read before Stop, and the restart comes after the new loop is in place,
        // so a running Fill does not see a half-changed loop.
        if (transport_) transport_->GetPos(&at, 0);
        Stop();
    }
    loop_ = *loop;
    if (loop_.enabled) {
        loopStartClocks_ = TimeToClocks(loop_.timeStart);
        loopLengthClocks_ = TimeToClocks(loop_.timeLength);
    }
    if (running) Start(at, TRUE);
    return S_OK;
}

HRESULT KwMidiClockGen::GetPosition(LONGLONG* out) {
    if (!out) return E_POINTER;
    if ((state_ & kRunning) && transport_) transport_->GetPos(&position_, 0);
    *out = position_ + offset_;
    return S_OK;
}

HRESULT KwMidiClockGen::GetClockPosition(ULONG* out) {
    if (!out) return E_POINTER;
    if ((state_ & kRunning) && transport_) transport_->GetPos(&position_, 0);
    *out = ULONG(TimeToClocks(position_));
    return S_OK;
}

HRESULT KwMidiClockGen::SendSongPosition(LONGLONG time) { return SendSongPositionClocks(TimeToClocks(time)); }

HRESULT KwMidiClockGen::SendSongPositionClocks(LONGLONG clocks) {
    if (!(state_ & kStreamOpen) || !sendSongPosition_) return S_FALSE;
    snappedSongPosition_ = ClocksToTime(clocks);
    return port_->SendShortMsg(SongPositionMessage(clocks), 0);
}

HRESULT KwMidiClockGen::FillCallback(IKWMIDIOutPort*, ULONG message, void* context, MidiEventBuffer* buffer,
                                     KWNANOTIME span) {
    switch (message) {
    case 0:
    case 1:
    case MOM_OPEN:
    case MOM_CLOSE: return S_OK;
    case 3:
    case MOM_POSITIONCB: return S_FALSE;
    case MOM_DONE: return static_cast<KwMidiClockGen*>(context)->Fill(buffer, span);
    default: return E_UNEXPECTED;
    }
}

HRESULT KwMidiClockGen::Fill(MidiEventBuffer* buffer, KWNANOTIME span) {
    if (!buffer) return E_POINTER;
    // At 500000 microseconds a quarter note a span of 1250000 gives 6 clocks. Each stamp is worked
    // out from the total count, not added up, so truncation does not build up: clock 1 falls at
    // 208333 and clock 3 at 625000, not 624999.
    const LONGLONG target = clockCount_ + TimeToClocks(span);
    buffer->SetStartTime(ClocksToTime(clockCount_));
    const LONGLONG loopEnd = loopStartClocks_ + loopLengthClocks_ + offsetClocks_;
    while (clockCount_ < target) {
        const KWNANOTIME now = ClocksToTime(clockCount_);
        if (state_ & kRunning) {
            // For a loop of 96 clocks from 0 without an offset, the jump is made when nextClock_
            // is 95, ahead of the clock queued below. A start at or past the loop's end plays on
            // without looping.
            if (loop_.enabled && startClock_ < loopEnd && nextClock_ >= loopEnd - 1) {
                // Back to the loop start before the clock that would pass its end.
                buffer->AddShortEvent(now, kStop, 0);
                buffer->AddShortEvent(now, SongPositionMessage(offsetClocks_ + loopStartClocks_), 0);
                buffer->AddShortEvent(now, startMessage_, 0);
                nextClock_ = offsetClocks_ + loopStartClocks_;
            } else {
                ++nextClock_;
            }
        }
        const HRESULT hr = buffer->AddShortEvent(now, kClock, 0);
        // The clock that was not taken stays out of clockCount_, so the next fill begins at its
        // time.
        if (hr != S_OK) return hr;
        ++clockCount_;
    }
    return S_OK;
}
