// The transport: the engine's one play, preview and record controller. It keeps the play and
// preview positions, the loops, the rate and the length, runs the state machine (start =
// notify, cue, run; stop = notify, stop, notify) on the active mixer, tells its notification
// handler every step, and owns the monitor thread that ends runs at their end, after a
// device time-out or at the run-time limit and dispatches the reference clocks. Operations
// come from the program's threads and the monitor thread; state changes are serialised by the
// transport lock (an owner-counted gate), positions and loops by the position lock.
#pragma once

#include <atomic>
#include <mutex>

#include "kernel/engine/enginetypes.h"
#include "kernel/engine/system/audiosystem.h"
#include "kernel/engine/system/devicelist.h"
#include "kernel/engine/transport/clocks.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/kwbase.h"
#include "platform/sync.h"
#include "platform/com.h"

class KwMixer;
class KwMidiClockGen;
class KwMtcOutput;
class KwMtcInput;
struct IKWMixer;
struct IKWTransport;

DEFINE_GUID(IID_IKWTransport, 0x26014346, 0xD5D1, 0x11D0, 0x96, 0xDB, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);

// (transport, code, flags word, context, position, extra) -> the handler's answer.
using TransportNotifyProc = HRESULT (*)(IKWTransport* transport, UINT code, DWORD* flags, ULONG_PTR context,
                                        LONGLONG* position, LONG extra);

// State bits (GetStatus).
constexpr DWORD TS_OPEN = 0x1;
constexpr DWORD TS_PLAYING = 0x2;
constexpr DWORD TS_PENDING = 0x4;
constexpr DWORD TS_MONITORING = 0x10;
constexpr DWORD TS_RECORDING = 0x20;
constexpr DWORD TS_MIDI_PREVIEW = 0x200;
constexpr DWORD TS_AUDIO_PREVIEW = 0x400;
constexpr DWORD TS_PREVIEW_PENDING = 0x800;
constexpr DWORD TS_REVERSE = 0x4000;
constexpr DWORD TS_SYNC_ENGAGED = 0x8000;

// Start, stop and seek flags.
constexpr DWORD TF_RESTART = 0x00100000;
constexpr DWORD TF_STOP_AT_ZERO = 0x00200000;
constexpr DWORD TF_RUN_UNTIL_STOPPED = 0x00400000;
constexpr DWORD TF_MONITOR = 0x00800000;
constexpr DWORD TF_MIDI = 0x0C000000;
constexpr DWORD TF_RECORD = 0x10000000;
constexpr DWORD TF_PLAY = 0x20000000;
constexpr DWORD TF_CHANNELS = 0xC0000000;

// Notification codes.
enum : UINT {
    TN_START = 0x0,
    TN_STARTED = 0x1,
    TN_STOPPING = 0x6,
    TN_STOPPED = 0x7,
    TN_INIT = 0x9,
    TN_MONITOR_ON = 0xB,
    TN_MONITOR_OFF = 0xD,
    TN_SUSPEND = 0x600,
    TN_RESUME = 0x700,
    TN_PREVIEW_START = 0x8000,
    TN_PREVIEW_STARTED = 0x8001,
    TN_PREVIEW_STOPPING = 0x8006,
    TN_PREVIEW_STOPPED = 0x8007,
};

constexpr HRESULT KWE_NOTRUNNING = 0x0004E001;         // nothing to stop
constexpr HRESULT KWE_RUNLIMIT = 0x0004E00D;           // a run reached its time limit
constexpr HRESULT KWE_NOTSETUP = 0x0004E005;           // sync input or output without a port
constexpr HRESULT KWE_DEVICELOST = static_cast<HRESULT>(0x80040037u);     // the device went away
constexpr HRESULT KWE_PREROLLFAILED = static_cast<HRESULT>(0x8004E0A1u);  // the client did not answer in time
constexpr LONGLONG KWTRANSPORT_DEFAULT_LENGTH = 864000000000LL;          // 24 hours

struct MMTIME;
struct IDirectMusicBuffer;
struct IEnumKWAudioOutPort;
struct IEnumKWMixerIn;

// Slot order is the interface's: the reserved slots keep the others where callers built
// against it expect them.
struct IKWTransport : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInternalInterface(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnablePositionPolling(DWORD on) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMixer(IKWMixer* mixer) = 0;
    virtual HRESULT STDMETHODCALLTYPE Init(DWORD* timerPeriod, DWORD recordSize, DWORD flags, DWORD audioValue,
                                          TransportNotifyProc notify, ULONG_PTR context, void* metric) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSMPTE_MTC(DWORD which, DWORD* format, LONG* flag, LONGLONG* offset) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClock(IKWClock* clock, DWORD toDrivers) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClock(IKWClock** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryMixerExtension(IUnknown** out) = 0;
    // 1: the reference clock's advises are dispatched by DispatchClock callers, not by the
    // monitor thread.
    virtual HRESULT STDMETHODCALLTYPE SetExternalClockDispatch(DWORD on) = 0;
    virtual HRESULT STDMETHODCALLTYPE DispatchClock() = 0;
    // The time code input's settings record (KwMtcInSettings) with the MIDI input port by index.
    virtual HRESULT STDMETHODCALLTYPE SetSyncInfo(void* record, LONG portIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSyncInfo(void* record, LONG* portIndex) = 0;
    // Received MIDI of one input port, for the time code input.
    virtual HRESULT STDMETHODCALLTYPE OnMIDIInput(LONG portIndex, IDirectMusicBuffer* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResumeListenForSync() = 0;
    virtual HRESULT STDMETHODCALLTYPE CanEnableExternalSync(DWORD kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableExternalSync(DWORD on, DWORD kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE CanGenerateSync(DWORD kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GenerateSync(DWORD on, DWORD kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE SyncStartRun(LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE SyncPrepareRun(LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE SyncCueRun(LONGLONG position, LONGLONG length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SyncEndRun() = 0;
    virtual HRESULT STDMETHODCALLTYPE StartFromClient(LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedPrepare(LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedCue(LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopWithRunFlags() = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(DWORD flags, LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedFive(DWORD, DWORD, DWORD, DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedOne(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Seek(DWORD flags, LONGLONG position, LONGLONG end, _tag_looppoint* loop) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartRec(DWORD flags, LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopRec(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRate(double rate, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRate(double* rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartPreview(DWORD flags, LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedPreview(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopPreview(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekPreview(LONGLONG position, LONGLONG end, _tag_looppoint* loop) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartMIDIPreview(DWORD flags, LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopMIDIPreview(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekMIDIPreview(LONGLONG position, LONGLONG end, _tag_looppoint* loop) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedZero(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTime(MMTIME* time, DWORD kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPos(LONGLONG* out, DWORD kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(DWORD* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE WaitIdle(DWORD ms) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserValue(DWORD* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUserValue(DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMetric(DWORD id, void* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMetric(DWORD id, void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTempo(DWORD tempo, LONGLONG position, DWORD flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFrameRate(double fps, DWORD reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOffset(DWORD reserved, LONGLONG offset) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentPos(LONGLONG time, LONGLONG samples) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLength(LONGLONG length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLength(LONGLONG* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLoop(_tag_looppoint* loop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLoop(_tag_looppoint* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreviewLength(LONGLONG length) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReservedLength(DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreviewLoop(_tag_looppoint* loop) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumAudioOut(IEnumKWAudioOutPort** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumAudioIn(IUnknown** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMIDIOut(IUnknown** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMIDIIn(IUnknown** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumVideoListA(IUnknown** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumVideoListB(IUnknown** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMixerFXPortAssignment(IEnumKWMixerIn** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMixerSecondaryObject(IUnknown** out) = 0;
};

class KwTransport : public KwComObject<IKWTransport> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWTransport);
    }
    HRESULT STDMETHODCALLTYPE QueryInternalInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE EnablePositionPolling(DWORD on) override;
    HRESULT STDMETHODCALLTYPE SetMixer(IKWMixer* mixer) override;
    HRESULT STDMETHODCALLTYPE Init(DWORD* timerPeriod, DWORD recordSize, DWORD flags, DWORD audioValue,
                                  TransportNotifyProc notify, ULONG_PTR context, void* metric) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE GetSMPTE_MTC(DWORD which, DWORD* format, LONG* flag, LONGLONG* offset) override;
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock* clock, DWORD toDrivers) override;
    HRESULT STDMETHODCALLTYPE GetClock(IKWClock** out) override;
    HRESULT STDMETHODCALLTYPE QueryMixerExtension(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE SetExternalClockDispatch(DWORD on) override;
    HRESULT STDMETHODCALLTYPE DispatchClock() override;
    // Time code input: settings by port index, the MIDI engine's input, listening and chase.
    HRESULT STDMETHODCALLTYPE SetSyncInfo(void* record, LONG portIndex) override;
    HRESULT STDMETHODCALLTYPE GetSyncInfo(void* record, LONG* portIndex) override;
    HRESULT STDMETHODCALLTYPE OnMIDIInput(LONG portIndex, IDirectMusicBuffer* buffer) override;
    HRESULT STDMETHODCALLTYPE ResumeListenForSync() override;
    HRESULT STDMETHODCALLTYPE CanEnableExternalSync(DWORD kind) override;
    HRESULT STDMETHODCALLTYPE EnableExternalSync(DWORD on, DWORD kind) override;
    HRESULT STDMETHODCALLTYPE CanGenerateSync(DWORD kind) override;
    HRESULT STDMETHODCALLTYPE GenerateSync(DWORD on, DWORD kind) override;
    HRESULT STDMETHODCALLTYPE SyncStartRun(LONGLONG position) override;
    HRESULT STDMETHODCALLTYPE SyncPrepareRun(LONGLONG position) override;
    HRESULT STDMETHODCALLTYPE SyncCueRun(LONGLONG position, LONGLONG delay) override;
    HRESULT STDMETHODCALLTYPE SyncEndRun() override;
    // SyncStartRun with the armed start delay first cut to `delay` (negative: left as armed).
    HRESULT SyncStartRunAfter(LONGLONG position, LONGLONG delay);
    HRESULT STDMETHODCALLTYPE StartFromClient(LONGLONG position) override;
    HRESULT STDMETHODCALLTYPE ReservedPrepare(LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedCue(LONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StopWithRunFlags() override { return Stop(stopFlags_); }
    HRESULT STDMETHODCALLTYPE Start(DWORD flags, LONGLONG position) override;
    HRESULT STDMETHODCALLTYPE ReservedFive(DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedOne(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop(DWORD flags) override { return StopWithReason(flags, 0); }
    HRESULT STDMETHODCALLTYPE Seek(DWORD flags, LONGLONG position, LONGLONG end, _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE StartRec(DWORD flags, LONGLONG position) override;
    HRESULT STDMETHODCALLTYPE StopRec(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE SetRate(double rate, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetRate(double* rate) override;
    HRESULT STDMETHODCALLTYPE StartPreview(DWORD flags, LONGLONG position) override;
    HRESULT STDMETHODCALLTYPE ReservedPreview(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StopPreview(DWORD flags) override { return StopPreviewWithReason(flags, 0); }
    HRESULT STDMETHODCALLTYPE SeekPreview(LONGLONG position, LONGLONG end, _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE StartMIDIPreview(DWORD flags, LONGLONG position) override;
    HRESULT STDMETHODCALLTYPE StopMIDIPreview(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE SeekMIDIPreview(LONGLONG position, LONGLONG end, _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE ReservedZero(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTime(MMTIME* time, DWORD kind) override;
    HRESULT STDMETHODCALLTYPE GetPos(LONGLONG* out, DWORD kind) override;
    HRESULT STDMETHODCALLTYPE GetStatus(DWORD* out) override;
    HRESULT STDMETHODCALLTYPE WaitIdle(DWORD ms) override;
    HRESULT STDMETHODCALLTYPE GetUserValue(DWORD* out) override;
    HRESULT STDMETHODCALLTYPE SetUserValue(DWORD value) override;
    HRESULT STDMETHODCALLTYPE GetMetric(DWORD id, void* out) override;
    HRESULT STDMETHODCALLTYPE SetMetric(DWORD id, void* value) override;
    HRESULT STDMETHODCALLTYPE SetTempo(DWORD tempo, LONGLONG position, DWORD flag) override;
    HRESULT STDMETHODCALLTYPE SetFrameRate(double fps, DWORD reserved) override;
    HRESULT STDMETHODCALLTYPE SetOffset(DWORD reserved, LONGLONG offset) override;
    HRESULT STDMETHODCALLTYPE SetCurrentPos(LONGLONG time, LONGLONG samples) override;
    HRESULT STDMETHODCALLTYPE SetLength(LONGLONG length) override;
    HRESULT STDMETHODCALLTYPE GetLength(LONGLONG* out) override;
    HRESULT STDMETHODCALLTYPE SetLoop(_tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE GetLoop(_tag_looppoint* out) override;
    HRESULT STDMETHODCALLTYPE SetPreviewLength(LONGLONG length) override;
    HRESULT STDMETHODCALLTYPE ReservedLength(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPreviewLoop(_tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE EnumAudioOut(IEnumKWAudioOutPort** out) override;
    HRESULT STDMETHODCALLTYPE EnumAudioIn(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE EnumMIDIOut(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE EnumMIDIIn(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE EnumVideoListA(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE EnumVideoListB(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE GetMixerFXPortAssignment(IEnumKWMixerIn** out) override;
    HRESULT STDMETHODCALLTYPE GetMixerSecondaryObject(IUnknown** out) override;

    // The reference clock's hold (while set the monitor thread leaves it alone).
    HRESULT SetClockHold(BOOL on) { return SetExternalClockDispatch(on ? 1 : 0); }
    // Stops with a reason that messages 6 and 7 carry (the monitor's stops).
    HRESULT StopWithReason(DWORD flags, LONG reason);
    HRESULT StopPreviewWithReason(DWORD flags, LONG reason);
    // One pass of the monitor: ends runs at their end, on a device time-out or at the time
    // limit, polls the position and dispatches the clocks. The monitor thread runs it every
    // interval; with manual monitoring (tests on a hand-advanced device) only callers do.
    void MonitorPass();
    void MonitorPassHeld();
    HRESULT SwapMixer(IKWMixer* mixer);
    // The mixer's device changed its format: the monitor stops what runs, has the mixer
    // prepare again under the transport lock, and starts play again where it stood.
    static void OnDeviceFormatChange(void* context);
    void ApplyDeviceFormatChange();
    void SetManualMonitor(bool on) { manualMonitor_.store(on); }
    // How long Close waits for the monitor thread to end (tests shorten it).
    void SetJoinWaitMs(DWORD ms) { joinWaitMs_ = ms; }
    KwReferenceClock* ReferenceClock() const { return refClock_; }
    KwReferenceClock* MixerClock() const { return mixerClock_; }
    IKWClock* PlayClock() const { return playClock_; }
    IKWClock* PreviewClock() const { return previewClock_; }
    DWORD MonitorTimeout() const { return monitorTimeout_.load(); }
    DWORD SyncWord() const { return sync_.load(); }
    KwMidiClockGen* MidiClock() const { return midiClock_; }
    KwMtcOutput* TimeCodeOutput() const { return mtcOut_; }
    KwMtcInput* TimeCodeInput() const { return mtcIn_; }
    // Chase steps the time code input drives through its sync proxy.
    HRESULT OnSyncPortOpened();
    HRESULT OnSyncPortClosed();
    HRESULT SetSyncState(LONG code);

protected:
    ~KwTransport() override;

private:
    friend HRESULT KwAudio_CreateTransport(void** out);
    template <class T>
    static HRESULT Nothing(T** out) {
        if (out) *out = nullptr;
        return S_FALSE;
    }
    KwTransport();

    // The transport lock: an event with an owner and a count of the owner's nested takes, so
    // an operation that an outer one calls never frees the outer hold. False on time-out.
    bool TakeLock(DWORD timeoutMs);
    void GiveLock();
    class Hold;
    class ChaseHold;
    HRESULT Send(UINT code, DWORD* flags, LONGLONG* position, LONG extra);
    HRESULT Cue(LONGLONG& position, DWORD& flags);
    HRESULT Run(LONGLONG position, DWORD flags);
    // The started message of a run (1, or 0x4001 for a chase): a failure stops the run again,
    // else the mode words take the flags as the handler left them.
    HRESULT SendStarted(UINT code, DWORD& flags, LONGLONG position);
    HRESULT StopCore(DWORD flags, LONG reason);
    HRESULT StopPreviewCore(DWORD flags, LONG reason);
    HRESULT SeekPreviewOn(LONGLONG position, LONGLONG end, _tag_looppoint* loop, bool audio);
    void SetMonitorTimeout(DWORD ms);
    DWORD RunInterval() const;
    void ChooseClockSource();
    LONGLONG CurrentPosition();
    LONGLONG PreviewPosition();
    void UpdatePosition(LONGLONG p);
    static HRESULT ReadClock(void* context, LONG kind, KWNANOTIME* time);
    static HRESULT ReferenceTime(void* context, REFERENCE_TIME* time);
    static DWORD WINAPI MonitorThread(LPVOID self);
    DWORD Now() const;
    void BuildSyncObjects();
    // The audio system, its driver managers and the device list that Init makes by its flags.
    HRESULT CreateSystem(DWORD flags, DWORD audioValue);
    void ReleaseSystem();
    void DestroySyncObjects();
    // Device-list steps of the channels a flag word names (0 without a list or channels).
    enum class ListStep { Cue, Run, Stop, Seek };
    HRESULT DeviceListStep(ListStep step, DWORD flags, LONGLONG position);
    // The sync outputs that are switched on start, or stop, with a run.
    void StartSyncOutputs(LONGLONG position);
    void StopSyncOutputs();
    // Chase helpers: the mixer's start delay, the mixer's and the list's side steps.
    void SetStartDelay(LONGLONG delay);
    static HRESULT OnDriverNotify(void* context, DWORD code, DWORD_PTR a, DWORD_PTR b);

    CRITICAL_SECTION stateLock_;
    HANDLE gateEvent_ = nullptr;
    std::atomic<DWORD> gateOwner_{0xFFFFFFFFu};
    LONG gateDepth_ = 0;
    HANDLE monitorWake_ = nullptr;
    std::atomic<DWORD> monitorTimeout_{0xFFFFFFFFu};
    HANDLE monitorThread_ = nullptr;
    std::atomic<bool> manualMonitor_{false};
    std::atomic<bool> formatChanged_{false};  // set on the device's thread, taken by the monitor
    std::atomic<DWORD> state_{0};
    std::atomic<DWORD> run_{0};
    DWORD userValue_ = 0;
    DWORD auxValue_ = 0;
    LONG reverse_ = 0;
    double rate_ = 1.0;
    DWORD rateChangeMs_ = 0;
    DWORD rateSet_ = 0;
    DWORD settleMs_ = 0;
    DWORD rateNotUnity_ = 0;
    double frameRate_ = 29.97002997;
    LONGLONG lastFrameOut_ = -1;
    LONGLONG positionOut_ = -1;
    LONGLONG currentFrame_ = 0;
    _tag_looppoint loop_ = {};
    DWORD loopRequested_ = 0;
    DWORD loopPasses_ = 0;
    _tag_looppoint previewLoop_ = {};
    DWORD previewLoopPasses_ = 0;
    DWORD joinWaitMs_ = 10000;
    // Cleared by Close while a monitor pass may be sending: read once per notice.
    std::atomic<TransportNotifyProc> notify_{nullptr};
    ULONG_PTR notifyContext_ = 0;
    DWORD startFlags_ = 0;  // low 16 bits of the running start's flags
    DWORD stopFlags_ = 0;   // high 16 bits
    DWORD previewFlags_ = 0;  // the running preview's flags (kept apart from play's)
    LONGLONG metricTime_ = 10000000;
    std::atomic<LONGLONG> position_{0};
    LONGLONG anchorPosition_ = 0;
    LONGLONG length_ = KWTRANSPORT_DEFAULT_LENGTH;
    DWORD anchorMs_ = 0;
    // positionMs (high half) and pollMs (low half) of the last poll, in one word so that the
    // lock-free estimate never reads one half of one poll and the other of the next.
    std::atomic<unsigned long long> poll_{0};
    LONGLONG previewPosition_ = 0;
    LONGLONG previewAnchorPosition_ = 0;
    LONGLONG previewLength_ = KWTRANSPORT_DEFAULT_LENGTH;
    DWORD previewAnchorMs_ = 0;
    DWORD timerPeriod_ = 0;
    DWORD maxRunMs_ = 0;
    DWORD runStartMs_ = 0;
    DWORD pollPosition_ = 0;
    LONG monitorCount_ = 0;
    IKWMixer* mixer_ = nullptr;
    KwMixer* engine_ = nullptr;  // the same mixer, as the engine's own object
    IKWClock* clock_ = nullptr;
    IKWClock* clockSource_ = nullptr;
    KwClockSourceList* clockList_ = nullptr;
    KwMixerSyncSource* mixerSource_ = nullptr;
    KwPositionClock* playClock_ = nullptr;
    KwPositionClock* previewClock_ = nullptr;
    KwReferenceClock* refClock_ = nullptr;
    KwReferenceClock* mixerClock_ = nullptr;
    std::atomic<DWORD> sync_{0};  // external sync and sync output bits (GetStatus)
    DWORD listenAgain_ = 0;
    DWORD engineArmed_ = 0;       // a chase is armed
    DWORD monitorRestart_ = 0;    // input monitoring ran before the time code port opened
    DWORD chaseFlags_ = 0;
    void* metric_ = nullptr;
    IKWAudioSystem* audioSystem_ = nullptr;
    IKWAudioDriverManager* audioDrivers_ = nullptr;
    IKWMIDIDriverManager* midiDrivers_ = nullptr;
    IKWDeviceList* deviceList_ = nullptr;
    KwMidiClockGen* midiClock_ = nullptr;
    KwMtcOutput* mtcOut_ = nullptr;
    KwMtcInput* mtcIn_ = nullptr;
};

// Creates the transport (closed) and hands it out as IKWTransport.
KWAPI HRESULT KwAudio_CreateTransport(void** out);
