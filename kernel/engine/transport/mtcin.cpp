// The time code input: its clock and sync port, settings, the quarter-frame parser, the
// position it derives, and the input thread's chase, trigger and dropout steps.
#include "kernel/engine/transport/mtcin.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/transport.h"
#include "kernel/foundation/timers.h"

namespace {
// Times here count 100 ns units, 10,000 to a millisecond, so a day is 86,400 s x 10,000,000.
constexpr LONGLONG kTimeCodeDay = 864000000000LL;
// One second. TakeSettings raises a shorter sync delay to this, so a delay of half a second is
// taken as a full one.
constexpr LONGLONG kMinSyncDelay = 10000000;
constexpr DWORD kJoinFailedOpenMs = 2000;
}  // namespace

// --- the clock and the sync port -----------------------------------------------------------------

// The received time code as a clock; never ready by itself (the transport does not pick it).
class KwMtcInput::InClock final : public KwComObject<IKWSyncSource> {
public:
    // The back pointer holds no reference. The owner's destructor clears it through Detach, since
    // a holder of this clock may keep it longer than the input lives.
    explicit InClock(KwMtcInput* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IKWClock) return Answer(iid, out, IID_IKWClock);
        return Answer(iid, out, IID_IKWSyncSource);
    }
    HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME* time) override {
        if (!time) return E_POINTER;
        *time = 0;
        // Has() would accept any one of these bits, so the mask is compared whole: the time stays
        // 0 until the input is open, listening and confirmed.
        if (owner_ && (owner_->State() & (kOpen | kListening | kConfirmed)) == (kOpen | kListening | kConfirmed))
            *time = owner_->TimeCodeTime();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTimeMs(ULONG* ms) override {
        if (!ms) return E_POINTER;
        // GetTime fills this in 100 ns units; dropping the rest of the division by 10,000 turns
        // 12,345,678 into 1234 ms.
        KWNANOTIME t = 0;
        GetTime(&t);
        *ms = ULONG(t / 10000);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsReady() override { return S_FALSE; }
    void Detach() { owner_ = nullptr; }

private:
    KwMtcInput* owner_;
};

class KwMtcInput::SyncPort final : public KwComObject<IKWSyncPort> {
public:
    explicit SyncPort(KwMtcInput* owner) : owner_(owner) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWSyncPort);
    }
    HRESULT STDMETHODCALLTYPE SetClient(IUnknown* client) override {
        // The query's reference is the one client_ keeps. A null client, or one without the proxy
        // interface, leaves this null and so just drops the previous client.
        IKWSyncProxy* proxy = nullptr;
        if (client) client->QueryInterface(IID_IKWSyncProxy, reinterpret_cast<void**>(&proxy));
        std::lock_guard<std::mutex> hold(lock_);
        if (client_) client_->Release();
        client_ = proxy;
        return S_OK;
    }
    // On opens the input and then listens; off undoes the two in reverse. An S_FALSE from the
    // listening calls counts as success, so enabled_ follows the request even when there was
    // nothing to change.
    HRESULT STDMETHODCALLTYPE Enable(BOOL on) override {
        if (!owner_) return E_UNEXPECTED;
        HRESULT hr = S_OK;
        if (on) {
            hr = owner_->Open();
            if (SUCCEEDED(hr)) hr = owner_->StartListening();
        } else {
            hr = owner_->StopListening();
            if (SUCCEEDED(hr)) hr = owner_->Close();
        }
        if (SUCCEEDED(hr)) enabled_ = on;
        return hr;
    }
    // The client with one reference, or null.
    IKWSyncProxy* Client() {
        // The reference is added under the lock SetClient swaps under; otherwise the old client
        // could be released between reading the pointer and counting it. The caller must release
        // the result.
        std::lock_guard<std::mutex> hold(lock_);
        if (client_) client_->AddRef();
        return client_;
    }
    // Called from the owner's destructor. A port that is still held afterwards answers Enable with
    // E_UNEXPECTED and has no client to call.
    void Detach() {
        owner_ = nullptr;
        SetClient(nullptr);
    }
    BOOL Enabled() const { return enabled_; }

private:
    ~SyncPort() override {
        if (client_) client_->Release();
    }
    KwMtcInput* owner_;
    std::mutex lock_;
    IKWSyncProxy* client_ = nullptr;
    BOOL enabled_ = FALSE;
};

// --- the sync proxy ------------------------------------------------------------------------------------

namespace {
// Maps the chase steps to the transport's run calls: locate prepares a run, arm cues it, start
// begins it and stop ends it. Results pass back unchanged, because the input's state bits move on
// them.
class SyncProxy final : public KwComObject<IKWSyncProxy> {
public:
    explicit SyncProxy(KwTransport* t) : t_(t) { t_->AddRef(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWSyncProxy);
    }
    HRESULT STDMETHODCALLTYPE OnPortOpened() override { return t_->OnSyncPortOpened(); }
    HRESULT STDMETHODCALLTYPE OnPortClosed() override { return t_->OnSyncPortClosed(); }
    HRESULT STDMETHODCALLTYPE ChaseStart(KWNANOTIME p, KWNANOTIME delay) override {
        return t_->SyncStartRunAfter(p, delay);
    }
    HRESULT STDMETHODCALLTYPE ChaseStart2(KWNANOTIME p) override { return t_->SyncStartRun(p); }
    HRESULT STDMETHODCALLTYPE ChaseLocate(KWNANOTIME p) override { return t_->SyncPrepareRun(p); }
    HRESULT STDMETHODCALLTYPE ChaseArm(KWNANOTIME p, KWNANOTIME delay) override { return t_->SyncCueRun(p, delay); }
    HRESULT STDMETHODCALLTYPE ChaseStop() override { return t_->SyncEndRun(); }
    HRESULT STDMETHODCALLTYPE SetSyncState(LONG state) override { return t_->SetSyncState(state); }

private:
    ~SyncProxy() override { t_->Release(); }
    KwTransport* t_;
};
}  // namespace

// The caller owns the one reference on the result. Null comes back for a null transport and when
// memory runs out.
IKWSyncProxy* KwSyncProxy_Create(KwTransport* transport) {
    if (!transport) return nullptr;
    auto* p = new (std::nothrow) SyncProxy(transport);
    if (p) p->AddRef();
    return p;
}

// --- the object ------------------------------------------------------------------------------------------

KwMtcInput::KwMtcInput(KwTransport* transport) : transport_(transport) {
    // Either allocation may fail and leave its pointer null, which is why the methods below test
    // port_ before they use it.
    clock_ = new (std::nothrow) InClock(this);
    if (clock_) clock_->AddRef();
    port_ = new (std::nothrow) SyncPort(this);
    if (port_) port_->AddRef();
    offsetCode_.format = format_;
    received_.format = lastComplete_.format = current_.format = format_;
}

KwMtcInput::~KwMtcInput() {
    // Close comes first because it joins the input thread, which reaches the client through port_.
    // Only then can the clock and port be cut loose.
    Close();
    if (clock_) {
        clock_->Detach();
        clock_->Release();
    }
    if (port_) {
        port_->Detach();
        port_->Release();
    }
    if (inPort_) inPort_->Release();
}

// Both pointers are lent without a new reference; GetSyncPort is the call that hands out a counted
// one.
IKWClock* KwMtcInput::Clock() const { return clock_; }
IKWSyncPort* KwMtcInput::Port() const { return port_; }

IKWSyncProxy* KwMtcInput::Client() { return port_ ? port_->Client() : nullptr; }

void KwMtcInput::Wake() {
    if (wake_) SetEvent(wake_);
}

// Call with lock_ held, except where no other thread can be parsing. 0xFF precedes no piece, so
// only piece 0 can start the next sequence; received_.reserved counts the pieces gathered so far.
void KwMtcInput::ResetParser() {
    lastPiece_ = 0xFF;
    received_.reserved = 0;
    std::memset(bytes_, 0, sizeof bytes_);
}

LONGLONG KwMtcInput::TimeCodeTime() {
    std::lock_guard<std::mutex> hold(lock_);
    return tcTime_;
}

LONGLONG KwMtcInput::Position() {
    std::lock_guard<std::mutex> hold(lock_);
    return position_;
}

_smpteval KwMtcInput::ReceivedTimeCode() {
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
}

HRESULT KwMtcInput::Open() {
    if (Has(kOpen)) return KWE_NOTRUNNING;
    {
        std::lock_guard<std::mutex> hold(lock_);
        ResetParser();
        position_ = previous_ = tcTime_ = cueAdjust_ = armedTarget_ = 0;
    }
    lastMessageMs_ = 0;
    // Only run-time bits fall here. The settings bits, such as kListen and kTriggerOnly, must
    // survive an open.
    Clear(kConfirmed | kRateDiffers | kDropoutHandled | kLocated | kArmed | kChasing | kError | kStopped | kDropout |
          kLocked | kClearedLocked);
    HRESULT hr = transport_->QueryInternalInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer_));
    if (FAILED(hr)) return hr;
    WAVEFORMATEX format{};
    // A rate of 0 makes Round pass times through unchanged.
    sampleRate_ = SUCCEEDED(mixer_->GetDeviceAudioFormat(&format, FALSE)) ? format.nSamplesPerSec : 0;
    if (IKWSyncProxy* client = Client()) {
        client->OnPortOpened();
        client->Release();
    }
    // A manual-reset event: a wake sent before the thread first waits is kept until the thread
    // resets it.
    wake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    Set(kOpen);  // before the thread starts: it runs while the bit is set
    thread_ = wake_ ? CreateThread(nullptr, 0, &KwMtcInput::InputThread, this, 0, nullptr) : nullptr;
    if (!thread_) {
        Clear(kOpen);
        if (wake_) {
            SetEvent(wake_);
            CloseHandle(wake_);
            wake_ = nullptr;
        }
        mixer_->Release();
        mixer_ = nullptr;
        (void)kJoinFailedOpenMs;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT KwMtcInput::Close() {
    if (!Has(kOpen)) return KWE_NOTRUNNING;
    // 0x1F covers open, listening, confirmed, rate differs and dropout handled. The open bit must
    // fall before the event is set, or the thread could wake, find it still up, wait again and
    // never be joined.
    Clear(0x1F);
    confirmTarget_ = confirmSetting_;
    SetEvent(wake_);
    // The chase steps give up their wait for the transport once the open bit is gone, so the
    // join cannot wait on a thread that waits on the caller.
    WaitForSingleObject(thread_, INFINITE);
    // The handles are closed only after the join, since the thread waits on wake_ until it ends.
    CloseHandle(thread_);
    CloseHandle(wake_);
    thread_ = wake_ = nullptr;
    if (IKWSyncProxy* client = Client()) {
        client->OnPortClosed();
        client->Release();
    }
    if (mixer_) mixer_->Release();
    mixer_ = nullptr;
    Clear(kArmed | kChasing);
    return S_OK;
}

HRESULT KwMtcInput::StartListening() {
    if (!Has(kOpen) || Has(kListening)) return S_FALSE;
    {
        std::lock_guard<std::mutex> hold(lock_);
        received_ = _smpteval{receivedFormat_, 0, 0, 0, 0, 0};
        _smpteval two = received_;
        // Two frames hold eight quarter frames. At 25 frames a second that is 800,000 / 8 =
        // 100,000 units, or 10 ms. The rate is the one last received, not the one in the settings.
        two.frames = 2;
        quarterFrame_ = KWSMPTE_SMPTEToNanos(&two) / 8;
        position_ = previous_ = 0;
    }
    Set(kListening);
    Clear(kConfirmed | kError | kStopped);
    // The confirm count from the settings takes effect here, and counting starts over, so each
    // listening session must confirm the code afresh.
    confirmTarget_ = confirmSetting_;
    matchCount_ = 0;
    // From here the transport holds the received time code as its clock; StopListening takes it
    // back with null.
    transport_->SetClock(clock_, Has(kClockToDrivers) ? TRUE : FALSE);
    Wake();
    return S_OK;
}

HRESULT KwMtcInput::StopListening() {
    if (!Has(kOpen) || !Has(kListening)) return S_FALSE;
    // The error bit goes up first so that Parse, on the thread that hands in MIDI, turns messages
    // away while the clock and the parser state are taken down.
    Set(kError | kStopped);
    ResetEvent(wake_);
    Clear(kListening);
    transport_->SetClock(nullptr, FALSE);
    Clear(kConfirmed);
    {
        std::lock_guard<std::mutex> hold(lock_);
        ResetParser();
        position_ = previous_ = 0;
    }
    lastMessageMs_ = 0;
    matchCount_ = 0;
    confirmTarget_ = confirmSetting_;
    return S_OK;
}

// Lifts the error that a dropout or failed step leaves behind. The parser is emptied before the
// bit falls, so the first message let in cannot join pieces from before the gap.
HRESULT KwMtcInput::Resume() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        armedTarget_ = position_ = 0;
        ResetParser();
    }
    Clear(kError);
    return S_OK;
}

HRESULT KwMtcInput::SetOffset(LONGLONG time) {
    std::lock_guard<std::mutex> hold(lock_);
    _smpteval code{format_, 0, 0, 0, 0, 0};
    if (time >= 0) {
        offset_ = std::min(time, kTimeCodeDay);
        KWSMPTE_NanoToSMPTE(offset_, &code);
    } else {
        // Behind the timeline's zero: that much before midnight.
        _smpteval size{format_, 0, 0, 0, 0, 0};
        // Minus 10,000,000, one second, becomes 23:59:59:00, and offset_ then holds that time of
        // day, not the negative value.
        KWSMPTE_NanoToSMPTE(-time, &size);
        KWSMPTE_SubtractSMPTE(&code, &size);
        offset_ = KWSMPTE_SMPTEToNanos(&code);
    }
    offsetCode_ = code;
    return S_OK;
}

HRESULT KwMtcInput::GetSyncPort(IKWSyncPort** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The port index decides, not inPort_: settings given by object leave the index as it was.
    if (portIndex_ == -1 || !port_) return KWE_NOTSETUP;
    return port_->QueryInterface(IID_IKWSyncPort, reinterpret_cast<void**>(out));
}

void KwMtcInput::TakeSettings(const KwMtcInSettings* s) {
    std::lock_guard<std::mutex> hold(lock_);
    format_ = s->format;
    // The record's format overrides the one inside each of its time codes, so both codes are
    // converted at the same rate.
    _smpteval offset = s->offset;
    offset.format = format_;
    offset_ = std::clamp<LONGLONG>(KWSMPTE_SMPTEToNanos(&offset), 0, kTimeCodeDay);
    offsetCode_ = offset;
    _smpteval delay = s->syncDelay;
    delay.format = format_;
    syncDelay_ = std::max(KWSMPTE_SMPTEToNanos(&delay), kMinSyncDelay);
    const DWORD bools[][2] = {{DWORD(s->freeWheel), kFreeWheel}, {DWORD(s->clockToDrivers), kClockToDrivers},
                              {DWORD(s->kept1), kKept1},          {DWORD(s->listen), kListen},
                              {DWORD(s->kept2), kKept2},          {DWORD(s->triggerOnly), kTriggerOnly}};
    // Only the lowest bit of each flag counts: 1 and -1 both set it, while 2 clears it.
    for (const auto& b : bools) (b[0] & 1) ? Set(b[1]) : Clear(b[1]);
    freeWheelTime_ = s->freeWheelTime;
    lockTolerance_ = s->lockTolerance;
    offsetAdjust_ = s->offsetAdjust;
    // Stored only; confirmTarget_ picks it up when listening next starts or stops, or on Close.
    confirmSetting_ = s->confirmCount;
}

HRESULT KwMtcInput::SetSettingsByIndex(const KwMtcInSettings* settings, LONG index) {
    if (!settings) return E_POINTER;
    portIndex_ = index;
    // Disabling joins the input thread, so the port and settings are not exchanged under a running
    // chase step.
    if (Has(kOpen) && port_) port_->Enable(FALSE);
    if (inPort_) inPort_->Release();
    inPort_ = nullptr;
    TakeSettings(settings);
    // An index of -1 leaves the input closed. If enabling fails, kListen falls so that GetSettings
    // does not report listening.
    if (index != -1 && Has(kListen) && port_ && FAILED(port_->Enable(TRUE))) Clear(kListen);
    return S_OK;
}

HRESULT KwMtcInput::SetSettingsByObject(KwMtcInSettings* settings) {
    if (!settings) return E_POINTER;
    // The name is looked up only when the record carries no port object.
    if (!settings->port && settings->portName[0]) {
        IKWMIDIDriverManager* manager = nullptr;
        if (SUCCEEDED(transport_->QueryInternalInterface(IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager))) &&
            manager) {
            // One byte longer than the field, so a name that fills all of it still ends in a zero.
            char name[sizeof settings->portName + 1] = {};
            std::memcpy(name, settings->portName, sizeof settings->portName);
            IKWMIDIInPort* found = nullptr;
            if (SUCCEEDED(manager->FindInPort(name, &found)) && found) {
                settings->port = found;
                found->Release();  // the record's holder keeps it alive
            }
            manager->Release();
        }
    }
    if (Has(kOpen) && port_) port_->Enable(FALSE);
    if (inPort_) inPort_->Release();
    inPort_ = settings->port;
    // Without a port the input stays closed and the rest of the record is not applied.
    if (!inPort_) return S_OK;
    inPort_->AddRef();
    TakeSettings(settings);
    if (Has(kListen) && port_ && FAILED(port_->Enable(TRUE))) Clear(kListen);
    return S_OK;
}

HRESULT KwMtcInput::GetSettings(KwMtcInSettings* out, LONG* index) {
    if (!out) return E_POINTER;
    // A non-null index selects the by-index form, which reports no port object. Otherwise the
    // record gets the port's name and a counted pointer that the caller must release.
    if (index) {
        *index = portIndex_;
        out->port = nullptr;
    } else {
        out->port = inPort_;
        std::memset(out->portName, 0, sizeof out->portName);
        if (inPort_) {
            inPort_->AddRef();
            inPort_->GetName(out->portName, sizeof out->portName);
        }
    }
    std::lock_guard<std::mutex> hold(lock_);
    out->format = format_;
    out->offset = offsetCode_;
    out->offset.format = format_;
    auto code = [&](LONGLONG t) {
        _smpteval v{format_, 0, 0, 0, 0, 0};
        KWSMPTE_NanoToSMPTE(t, &v);
        return v;
    };
    out->syncDelay = code(syncDelay_);
    // One snapshot, so that all flags describe the same moment although other threads change the
    // bits.
    const DWORD s = state_.load();
    // Set flags read as -1, whose lowest bit is 1, so a record read here can be given back to
    // TakeSettings unchanged.
    auto flag = [&](DWORD bit) { return (s & bit) ? BOOL(-1) : BOOL(0); };
    out->freeWheel = flag(kFreeWheel);
    out->clockToDrivers = flag(kClockToDrivers);
    out->kept1 = flag(kKept1);
    out->listen = flag(kListen);
    out->kept2 = flag(kKept2);
    out->triggerOnly = flag(kTriggerOnly);
    out->freeWheelTime = freeWheelTime_;
    out->freeWheelTimeCode = code(freeWheelTime_);
    out->lockTolerance = lockTolerance_;
    out->lockToleranceCode = code(lockTolerance_);
    out->offsetAdjust = offsetAdjust_;
    out->confirmCount = confirmSetting_;
    return S_OK;
}

// --- the parser ------------------------------------------------------------------------------------------

LONGLONG KwMtcInput::Round(LONGLONG t) const {
    // To the device's sample grid; without a rate the time stays as it is.
    if (!sampleRate_) return t;
    // At 48,000 Hz a time of 1,000 units is 4.8 samples, which rounds to 5, and 5 samples convert
    // back to 1,042 units.
    const double samples = double(LONGLONG(double(t) * 1e-7 * sampleRate_ + 0.5));
    return LONGLONG(samples / sampleRate_ * 1e7 + 0.5);
}

HRESULT KwMtcInput::Parse(DWORD message, bool stamped) {
    // 0xF1 is the MIDI quarter-frame status. Other messages are ignored with S_OK, while S_FALSE
    // below means that parsing is halted.
    if ((message & 0xFF) != 0xF1) return S_OK;
    if (Has(kError)) return S_FALSE;
    const BYTE d = BYTE(message >> 8);
    if (d >= 0x80) return S_OK;
    // A data byte of 0x35 is piece 3 with the value 5.
    const BYTE piece = d >> 4, value = d & 0x0F;
    bool complete = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Piece 0 restarts the sequence whatever came before. Other pieces count only directly
        // after their predecessor; one out of order is ignored and leaves the state as it was.
        if (piece == 0) {
            bytes_[0] = value;
            lastPiece_ = 0;
            received_.reserved = 1;
        } else if (lastPiece_ == piece - 1) {
            bool valid = true;
            switch (piece) {
            case 1:
                // The low digit comes first: values 0xB and then 0x1 give 0x1B, frame 27. The rate
                // is not known before piece 7, so this checks only the widest limit.
                bytes_[0] |= value << 4;
                valid = bytes_[0] <= 29;
                received_.frames = bytes_[0];
                break;
            case 2: bytes_[1] = value; break;
            case 3:
                bytes_[1] |= value << 4;
                valid = bytes_[1] <= 59;
                received_.seconds = bytes_[1];
                break;
            case 4: bytes_[2] = value; break;
            case 5:
                bytes_[2] |= value << 4;
                valid = bytes_[2] <= 59;
                received_.minutes = bytes_[2];
                break;
            case 6: bytes_[3] = value; break;
            default: {
                // Piece 7 carries the hour's top bit in bit 0 and the rate in bits 1 and 2; the
                // mask removes the rate. With 4 from piece 6, the byte 0x73 gives hour 20 and rate
                // index 1, which is 25.
                const DWORD hours = ((value << 4) | bytes_[3]) & 0x1F;
                static constexpr DWORD kRates[] = {KWSMPTE_24, KWSMPTE_25, KWSMPTE_30DROP, KWSMPTE_30};
                DWORD rate = kRates[(d >> 1) & 0x3];
                // The four rate codes have none for 29.97 non-drop, so code 3 is read as that rate
                // when the settings ask for it.
                if (rate == KWSMPTE_30 && format_ == KWSMPTE_30NONDROP2997) rate = KWSMPTE_30NONDROP2997;
                valid = hours <= 23 && received_.frames <= (rate == KWSMPTE_25 ? 24u : rate == KWSMPTE_24 ? 23u : 29u);
                received_.hours = hours;
                receivedFormat_ = received_.format = rate;
                break;
            }
            }
            if (!valid) {
                // A time code outside its ranges names no time: wait for the next sequence.
                ResetParser();
                return S_OK;
            }
            lastPiece_ = piece;
            // Piece 0 set this to 1, so it reaches 8 only when all eight pieces came in order.
            ++received_.reserved;
            complete = received_.reserved == 8;
        } else {
            return S_OK;
        }
        if (complete) {
            // Eight quarter frames last two frames, and the code names the moment its first piece
            // was sent. At 25 frames a second, 01:00:00:10 is therefore moved on to 01:00:00:12.
            KWSMPTE_IncrementByFrame(&received_, 0);
            KWSMPTE_IncrementByFrame(&received_, 0);
            // Only codes in the configured format count towards confirmation; with the default
            // setting two are needed.
            if (received_.format == format_) {
                if (++matchCount_ >= confirmTarget_) Set(kConfirmed);
                Clear(kRateDiffers);
            } else {
                Set(kRateDiffers);
            }
            lastPiece_ = 8;
        }
    }
    if (complete) {
        HRESULT hr = S_OK;
        if (IKWSyncProxy* client = Client()) {
            hr = client->SetSyncState(Has(kRateDiffers) ? 5 : 2);
            client->Release();
        }
        // A client that fails the state change ends parsing: the error bit turns later messages
        // away.
        if (FAILED(hr)) {
            Set(kError);
            Clear(kListen);
            return S_FALSE;
        }
    }
    // Called without the lock, because UpdatePosition takes it itself and std::mutex cannot be
    // locked twice by one thread.
    UpdatePosition(stamped);
    if (complete && !Has(kRateDiffers)) {
        std::lock_guard<std::mutex> hold(lock_);
        if (Has(kChasing)) {
            // previous_ is the position at the message before, so steady code moves by about a
            // quarter frame, 100,000 units at 25 frames a second. A step back, or one beyond the
            // tolerance (2,000,000 by default), is treated as a dropout.
            const LONGLONG step = position_ - previous_;
            if (step >= 0 && step <= lockTolerance_) {
                Set(kLocked);
                Clear(kClearedLocked);
            } else {
                Set(kError | kDropout);
            }
        }
        if (!Has(kChasing | kArmed)) Wake();
        lastComplete_ = received_;
    }
    // In trigger-only mode the start is made here, on the parser's thread, at the first message at
    // or past the target that TriggerStep armed. A delay of -1 keeps the armed one. If the start
    // fails, kArmed stays up and a later message can try again.
    if (Has(kTriggerOnly) && Has(kArmed) && !Has(kChasing)) {
        LONGLONG p = 0, target = 0;
        {
            std::lock_guard<std::mutex> hold(lock_);
            p = position_;
            target = armedTarget_;
        }
        if (p >= target) {
            HRESULT hr = S_OK;
            if (IKWSyncProxy* client = Client()) {
                hr = client->ChaseStart(p, -1);
                client->Release();
            }
            if (SUCCEEDED(hr)) {
                Clear(kArmed);
                Set(kChasing);
            }
            return hr;
        }
    }
    return S_OK;
}

void KwMtcInput::UpdatePosition(bool stamped) {
    std::lock_guard<std::mutex> hold(lock_);
    previous_ = position_;
    // Until a code in the right format has been counted, the position is held at 0.
    if (!Has(kConfirmed) && matchCount_ == 0) {
        position_ = 0;
        current_ = _smpteval{received_.format, 0, 0, 0, 0, 0};
        return;
    }
    // Only stamped messages feed the dropout watch in ThreadPass.
    if (stamped) lastMessageMs_ = KwGetMillisec();
    const DWORD count = received_.reserved;
    // Between full codes the time is carried on from the last one. After frame 12, pieces 0 to 2
    // give 12 plus one to three quarters, piece 3 gives 13, pieces 4 to 6 add quarters to that,
    // and piece 7 brings the new code, 14.
    if (count == 8)
        current_ = received_;
    else if (count == 4)
        KWSMPTE_IncrementByFrame(&current_, 0);
    tcTime_ = KWSMPTE_SMPTEToNanos(&current_) + LONGLONG(count % 4) * quarterFrame_;
    if (Has(kTriggerOnly)) {
        if (!stamped) return;
        // The offset is compared in the received format. Code earlier than the offset gives
        // position 0, so trigger-only positions are not negative.
        _smpteval offsetCode = offsetCode_;
        offsetCode.format = current_.format;
        const LONGLONG p = KWSMPTE_SMPTECompare(&current_, &offsetCode) < 0 ? 0 : tcTime_ - offset_;
        position_ = std::max<LONGLONG>(p, 0);
        return;
    }
    // This position may be negative while the code is still before the offset; ChaseStep relies on
    // that to time a start at zero.
    position_ = Round(tcTime_) - (offset_ ? Round(offset_) : 0);
    if (Has(kConfirmed)) Wake();
}

// --- the input thread ------------------------------------------------------------------------------------

DWORD WINAPI KwMtcInput::InputThread(LPVOID param) {
    auto* self = static_cast<KwMtcInput*>(param);
    while (self->Has(kOpen)) {
        // Taking the timeout also resets it to infinite, so a pass that wants to be woken by time
        // must ask again.
        const DWORD wait = self->waitMs_.exchange(0xFFFFFFFFu);
        WaitForSingleObject(self->wake_, wait);
        // Reset before the pass, not after: a wake that arrives during the pass then stays set and
        // causes another one.
        ResetEvent(self->wake_);
        if (!self->Has(kOpen)) break;
        self->ThreadPass(KwGetMillisec());
    }
    return 0;
}

void KwMtcInput::ThreadPass(DWORD) {
    if (!Has(kError) && Has(kConfirmed) && !Has(kChasing)) {
        const HRESULT hr = Has(kTriggerOnly) ? TriggerStep() : ChaseStep();
        // S_FALSE, meaning no full code or no client yet, neither locks nor raises an error; a
        // later pass tries again.
        if (hr == S_OK) {
            Set(kLocked);
            Clear(kClearedLocked);
        } else if (FAILED(hr)) {
            Set(kError);
        }
    }
    if (Has(kStopped)) Clear(kListen);
    if (!Has(kError) && !Has(kStopped) && !Has(kDropout)) {
        const DWORD last = lastMessageMs_.load();
        // Zero means that no stamped message has come yet, so nothing is timed. The difference is
        // in milliseconds and is scaled to 100 ns units.
        const LONGLONG elapsed = last ? LONGLONG(KwGetMillisec() - last) * 10000 : 0;
        // The longer time wins: with the defaults, code may be missing for 0.2 s, or for 1 s with
        // free wheel on.
        const LONGLONG limit = std::max(lockTolerance_, Has(kFreeWheel) ? freeWheelTime_ : 0);
        if (last && elapsed > limit && Has(kLocked)) {
            Set(kError | kDropout);
        } else {
            const DWORD ms = DWORD(std::max<LONGLONG>(limit / 10000, 1));
            DWORD cur = waitMs_.load();
            // Lowers the timeout only if it is shorter than the one already asked for; a failed
            // exchange reloads cur for the next test.
            while (ms < cur && !waitMs_.compare_exchange_weak(cur, ms)) {
            }
        }
    }
    // Reached in the same pass when the timer above finds the gap, or later for a jump that Parse
    // found. The error bit is left up, so parsing stays halted until Resume, StartListening or a
    // new Open clears it.
    if (Has(kDropout)) {
        Clear(kConfirmed);
        Set(kDropoutHandled);
        IKWSyncProxy* client = Client();
        if (client) client->ChaseStop();
        Clear(kArmed | kChasing | kLocked | kClearedLocked);
        if (client && client->SetSyncState(3) == S_OK) {
            // With no matches counted, code must be confirmed again and UpdatePosition holds the
            // position at 0 meanwhile.
            matchCount_ = 0;
            lastMessageMs_ = 0;
        }
        if (client) client->Release();
        Clear(kConfirmed | kDropout);
        waitMs_ = 0xFFFFFFFFu;
    }
}

// Takes one step per pass: locate, then arm, then start, each only once the one before has
// succeeded. UpdatePosition wakes the thread for the next step as confirmed code arrives.
HRESULT KwMtcInput::ChaseStep() {
    LONGLONG position = 0, target = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Steps are taken only while a complete code stands, before the next piece 0 restarts the
        // count.
        if (received_.reserved != 8) return S_FALSE;
        position = position_;
        target = armedTarget_;
    }
    IKWSyncProxy* client = Client();
    if (!client) return S_FALSE;
    HRESULT hr = S_OK;
    // The code passed the target before the start was made. With kArmed gone the first branch
    // below runs in this same pass and locates a new target.
    if (Has(kArmed) && position > target) {
        client->ChaseStop();
        Clear(kArmed);
    }
    // What is left of the delay fixed at the locate: cued at 10 s with a 2 s lead and now at 10.5
    // s, 1.5 s remain. A late pass gets 0.
    const LONGLONG startDelay = std::max<LONGLONG>(0, cuePosition_ + cueAdjust_ - position);
    if (!Has(kLocated | kArmed | kChasing)) {
        cuePosition_ = position;
        const LONGLONG lead = Round(syncDelay_);
        const LONGLONG t = position + lead;
        target = t > 0 ? t : 0;
        // When even position plus lead lies before zero, the target is pinned to 0 and the delay
        // is the whole way there: position -5 s with a 2 s lead waits 5 s.
        cueAdjust_ = t >= 0 ? lead : Round(-position);
        if (offsetAdjust_ && cueAdjust_ > 0) {
            // Shifts the delay, not the target: an adjustment of 4 at 25 frames a second adds
            // 400,000 units, 40 ms. The sum is done in double and held between 0 and LLONG_MAX so
            // it cannot overflow.
            const double adjusted = double(cueAdjust_) + double(offsetAdjust_) * double(quarterFrame_);
            cueAdjust_ = adjusted <= 0 ? 0 : adjusted >= 9.2e18 ? LLONG_MAX : Round(LONGLONG(adjusted));
        }
        {
            std::lock_guard<std::mutex> hold(lock_);
            armedTarget_ = target;
        }
        hr = client->ChaseLocate(target);
        // Any other success code leaves kLocated down, and the next pass locates again from the
        // newer position.
        if (hr == S_OK) Set(kLocated);
    } else if (Has(kLocated) && !Has(kArmed | kChasing)) {
        Clear(kLocated);
        hr = client->ChaseArm(target, startDelay);
        if (SUCCEEDED(hr)) {
            Set(kArmed);
        } else {
            AbandonChase(client);
        }
    } else if (Has(kArmed) && !Has(kChasing | kLocated)) {
        // The start may come well after the arm on a loaded machine: only what is left of the
        // delay is played before the mix, so that the mix still begins as the code reaches
        // the target rather than late by the gap.
        hr = client->ChaseStart(target, startDelay);
        if (SUCCEEDED(hr)) {
            Clear(kArmed);
            Set(kChasing);
        } else {
            AbandonChase(client);
        }
    }
    client->Release();
    return hr;
}

void KwMtcInput::AbandonChase(IKWSyncProxy* client) {
    // A failed arm or start: the chase stops and nothing is parsed until listening resumes.
    client->ChaseStop();
    Clear(kArmed);
    // The error bit halts Parse, and kStopped makes the woken pass clear kListen.
    Set(kError | kStopped);
    Wake();
}

// Prepares the single start of trigger-only mode by locating and arming a target ahead of the
// code. It does not start the run itself; Parse does that on reaching armedTarget_.
HRESULT KwMtcInput::TriggerStep() {
    LONGLONG position = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        position = position_;
    }
    IKWSyncProxy* client = Client();
    if (!client) return S_FALSE;
    LONGLONG target = 0;
    {
        std::lock_guard<std::mutex> hold(lock_);
        target = armedTarget_;
    }
    if (Has(kArmed) && position > target) {
        client->ChaseStop();
        Clear(kArmed);
    }
    // ThreadPass saw this bit down, but Parse may have started the run since then on its own
    // thread.
    if (Has(kChasing)) {
        client->ChaseStop();
        Clear(kChasing);
    }
    target = position < 0 ? position : position + syncDelay_;
    {
        // Parse compares its position with this target under the same lock, so it must be stored
        // before the arm lets a start happen.
        std::lock_guard<std::mutex> hold(lock_);
        armedTarget_ = target;
    }
    HRESULT hr = client->ChaseLocate(target);
    if (!Has(kArmed)) {
        hr = client->ChaseArm(target, 0);
        if (SUCCEEDED(hr)) {
            Set(kArmed);
        } else {
            AbandonChase(client);
        }
    }
    client->Release();
    return hr;
}
