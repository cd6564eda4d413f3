// The time code input: assembles quarter-frame messages that arrive on one MIDI input port into
// time codes and a position, watches them for gaps and jumps, and drives the transport's chase
// (locate ahead, arm, start, stop) through a sync proxy, or starts it once in trigger-only mode.
// The parser runs on the thread that hands in received MIDI; the chase steps run on the
// object's own input thread. The parser's fields are guarded by one lock, which neither side
// holds while it calls the transport.
#pragma once

#include <atomic>
#include <mutex>

#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/transport/clocks.h"
#include "kernel/foundation/smpte.h"
#include "platform/sync.h"

class KwTransport;
struct IKWMixer;

DEFINE_GUID(IID_IKWSyncPort, 0xBA762CC9, 0x3904, 0x11D2, 0x86, 0xC2, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);
DEFINE_GUID(IID_IKWSyncProxy, 0xBA762CCB, 0x3904, 0x11D2, 0x86, 0xC2, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);

struct IKWSyncPort : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetClient(IUnknown* client) = 0;
    virtual HRESULT STDMETHODCALLTYPE Enable(BOOL on) = 0;
};

// What the time code input calls on its client: the transport's chase steps.
struct IKWSyncProxy : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnPortOpened() = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPortClosed() = 0;
    // `delay`: what is left now of the start delay the arm gave (negative: as armed).
    virtual HRESULT STDMETHODCALLTYPE ChaseStart(KWNANOTIME position, KWNANOTIME delay) = 0;
    virtual HRESULT STDMETHODCALLTYPE ChaseStart2(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE ChaseLocate(KWNANOTIME position) = 0;
    virtual HRESULT STDMETHODCALLTYPE ChaseArm(KWNANOTIME position, KWNANOTIME delay) = 0;
    virtual HRESULT STDMETHODCALLTYPE ChaseStop() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSyncState(LONG state) = 0;
};

// A sync proxy for a transport in chase mode (one reference on the transport).
IKWSyncProxy* KwSyncProxy_Create(KwTransport* transport);

// The settings record (setting 16 of the transport's metrics, and the by-index exchange).
struct KwMtcInSettings {
    IKWMIDIInPort* port;  // by-object form; counted
    char portName[260];
    _smpteval offset;
    _smpteval syncDelay;
    DWORD format;
    BOOL freeWheel;
    LONGLONG freeWheelTime;
    _smpteval freeWheelTimeCode;  // written by reads
    LONGLONG lockTolerance;
    _smpteval lockToleranceCode;  // written by reads
    BOOL clockToDrivers;
    BOOL kept1;
    BOOL listen;
    BOOL kept2;
    BOOL triggerOnly;
    LONG offsetAdjust;  // quarter frames
    DWORD confirmCount;
};

class KwMtcInput {
public:
    // State bits.
    enum : DWORD {
        kOpen = 0x1, kListening = 0x2, kConfirmed = 0x4, kRateDiffers = 0x8, kDropoutHandled = 0x10,
        kLocated = 0x20, kArmed = 0x40, kChasing = 0x80, kError = 0x100, kStopped = 0x200, kDropout = 0x400,
        kLocked = 0x800, kClearedLocked = 0x1000, kFreeWheel = 0x2000, kClockToDrivers = 0x4000, kKept1 = 0x8000,
        kListen = 0x10000, kKept2 = 0x20000, kTriggerOnly = 0x40000,
    };

    explicit KwMtcInput(KwTransport* transport);  // the transport owns it
    ~KwMtcInput();
    KwMtcInput(const KwMtcInput&) = delete;
    KwMtcInput& operator=(const KwMtcInput&) = delete;

    HRESULT Open();
    HRESULT Close();
    HRESULT StartListening();
    HRESULT StopListening();
    HRESULT Resume();
    HRESULT SetOffset(LONGLONG time);
    // The sync port (one reference), or 0x0004E005 without a configured input port.
    HRESULT GetSyncPort(IKWSyncPort** out);
    HRESULT SetSettingsByIndex(const KwMtcInSettings* settings, LONG index);
    HRESULT SetSettingsByObject(KwMtcInSettings* settings);
    HRESULT GetSettings(KwMtcInSettings* out, LONG* index);
    // One received message (first byte in the low 8 bits); the result of the parser.
    HRESULT Parse(DWORD message, bool stamped);

    DWORD State() const { return state_.load(); }
    LONG PortIndex() const { return portIndex_; }
    IKWClock* Clock() const;
    IKWSyncPort* Port() const;
    LONGLONG Position();
    _smpteval ReceivedTimeCode();
    DWORD Format() const { return format_; }
    LONGLONG Offset() const { return offset_; }
    LONGLONG TimeCodeTime();

private:
    class InClock;
    class SyncPort;
    static DWORD WINAPI InputThread(LPVOID self);
    void ThreadPass(DWORD wokeMs);
    HRESULT ChaseStep();
    HRESULT TriggerStep();
    void AbandonChase(IKWSyncProxy* client);
    void UpdatePosition(bool stamped);
    LONGLONG Round(LONGLONG t) const;
    void ResetParser();
    void Wake();
    void TakeSettings(const KwMtcInSettings* s);
    IKWSyncProxy* Client();
    void Set(DWORD bits) { state_.fetch_or(bits); }
    void Clear(DWORD bits) { state_.fetch_and(~bits); }
    bool Has(DWORD bits) const { return (state_.load() & bits) != 0; }

    KwTransport* transport_;
    std::atomic<DWORD> state_{0};
    DWORD format_ = KWSMPTE_30;
    DWORD confirmTarget_ = 2, confirmSetting_ = 2, matchCount_ = 0;
    HANDLE thread_ = nullptr;
    HANDLE wake_ = nullptr;
    std::atomic<DWORD> waitMs_{0xFFFFFFFFu};
    InClock* clock_ = nullptr;
    SyncPort* port_ = nullptr;
    IKWMIDIInPort* inPort_ = nullptr;
    IKWMixer* mixer_ = nullptr;
    LONG portIndex_ = -1;
    std::mutex lock_;  // parser, time codes and positions
    _smpteval received_{}, lastComplete_{}, current_{};
    LONGLONG tcTime_ = 0, quarterFrame_ = 0, position_ = 0, cueAdjust_ = 0, previous_ = 0;
    LONGLONG offset_ = 0;
    _smpteval offsetCode_{};
    LONGLONG syncDelay_ = 20000000;
    LONGLONG cuePosition_ = 0;
    LONG offsetAdjust_ = 0;
    LONGLONG armedTarget_ = 0;
    BYTE lastPiece_ = 0xFF;
    BYTE bytes_[4] = {};  // frames, seconds, minutes, hours
    DWORD receivedFormat_ = KWSMPTE_30;
    std::atomic<DWORD> lastMessageMs_{0};
    LONGLONG freeWheelTime_ = 10000000;
    LONGLONG lockTolerance_ = 2000000;
    DWORD sampleRate_ = 0;
};
