// The low-latency driver plug-in: every installed driver of the machine's registry is one
// audio device of this library's driver class, with a stereo output port per pair of the
// driver's output channels and a stereo input port per pair of its inputs. Shared between the
// class, the device, the ports and the pages.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "audiodrvs/asio/asiodriver.h"
#include "kernel/audio/channelsmap.h"
#include "kernel/audio/peaks.h"
#include "kernel/engine/drivers/audiodriver.h"
#include "kernel/foundation/comobject.h"
#include "platform/proppage.h"
#include "platform/window.h"

namespace kwasio {

// Result codes of this library.
constexpr HRESULT KWASIO_E_FORMAT = static_cast<HRESULT>(0x8004E000u);
constexpr HRESULT KWASIO_E_NOTOPEN = static_cast<HRESULT>(0x8004E001u);
constexpr HRESULT KWASIO_E_ALREADYOPEN = static_cast<HRESULT>(0x8004E004u);
constexpr HRESULT KWASIO_E_NOTPRESENT = static_cast<HRESULT>(0x8004E015u);
constexpr HRESULT KWASIO_E_FAULT = static_cast<HRESULT>(0x8004E017u);
constexpr HRESULT KWASIO_E_INPORTOPEN = static_cast<HRESULT>(0x80040964u);
// The severity bit is clear, so SUCCEEDED() passes it and a caller that cares must compare with
// the code itself. That bit alone separates it from KWASIO_E_NOTOPEN: 0x0004E001 against
// 0x8004E001.
constexpr HRESULT KWASIO_S_NODRIVERS = static_cast<HRESULT>(0x0004E001u);

// The driver's own interface, as the device hands it out.
// {6A88563A-9A2F-4C7E-966A-71CDEAE0F537}
DEFINE_GUID(IID_KwAsioDriverObject, 0x6A88563A, 0x9A2F, 0x4C7E, 0x96, 0x6A, 0x71, 0xCD, 0xEA, 0xE0, 0xF5, 0x37);

// Device state flags.
constexpr DWORD kOpen = 0x1, kPrepared = 0x2, kBuffers = 0x4, kPrerolled = 0x8, kRunning = 0x10,
                kResetAsked = 0x20, kSizeAsked = 0x40, kTimeInfo = 0x80, kPanelUsed = 0x100, kMonitoring = 0x200;
// Port state flags.
constexpr DWORD kPortOpen = 0x1, kPortStarted = 0x2, kPortReset = 0x4;

// Window messages the device posts to its bound page.
constexpr UINT kMsgSizeChange = 0x8001, kMsgReset = 0x8002;

// ASIOError values are not HRESULTs, so a driver's answer needs this translation before a COM
// method can return it.
HRESULT MapAsioError(ASIOError e);
// The one-channel format of a driver sample type at a rate (false for a type without one).
bool ChannelFormat(ASIOSampleType type, DWORD rate, WAVEFORMATEX* out);
// The library's texts (its resources carry the same).
void LoadText(UINT id, char* buffer, int size);

// Device and class refer to one another, and the ports hold a device pointer before the device is
// defined, so both names must be known first.
class AsioDriverClass;
class AsioDevice;

// One driver half-buffer pair of a port channel.
struct ChannelBuffers {
    // Indexed by the half number of the buffer switch. The memory is the driver's: the JACK bridge
    // gives channel i the floats from i * 2 * frames, so with 256 frames channel 1 has its halves
    // at 512 and 768 of one block. The pointers are dead once disposeBuffers has freed that block.
    void* halves[2] = {};
};

// Playback side of one channel pair. The engine thread opens, starts and closes it, while the
// driver thread enters through Serve. Only flags_ and inSwitch_ are atomic; the other fields are
// plain and must not change while a switch may be using them.
class AsioOutPort final : public KwComObject<IKWAudioOutPort> {
public:
    // The device is stored without AddRef: it holds the port in its list, and a counted pointer
    // back would keep both alive for ever.
    AsioOutPort(AsioDevice* device, int pair) : device_(device), pair_(pair) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioOutPort);
    }
    HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    // Answers success and does nothing, unlike ReservedB and unlike the input port's ReservedA,
    // which both refuse.
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD) override { return 0; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE Open(WAVEFORMATEX* format, void**, DWORD*, DWORD*, KWNANOTIME* buffering,
                                  KWAUDIOPORTCB callback, void* context) override;
    // The client may destroy its context as soon as this returns, so no switch may still be in the
    // callback by then.
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Start(DWORD) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;  // the reset of the port
    // Refused because the port pulls: sound comes through the callback given to Open, at the
    // moment the driver asks for a half.
    HRESULT STDMETHODCALLTYPE Write(void*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevicePosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStreamTime(KWNANOTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) override;
    HRESULT STDMETHODCALLTYPE SetRate(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMeasuredRate(double*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetLatency(KWNANOTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLatency(KWNANOTIME* latency) override;
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) override;
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) override;
    HRESULT STDMETHODCALLTYPE LinkPort(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock*) override { return E_NOTIMPL; }

    // Device side (engine thread unless said).
    bool Refresh(IASIO* driver);  // channel information and name; false when unreadable
    // One info per channel, with both halves in its buffers array. Left and right stay separate
    // because a driver's channels are not interleaved with one another.
    void SetBuffers(const ASIOBufferInfo* left, const ASIOBufferInfo* right, DWORD rate);
    // The port must not touch its halves once the driver has disposed of its buffers, since the
    // memory behind them is freed there.
    void DropBuffers();
    DWORD Flags() const { return flags_.load(); }
    // The buffer switch (driver thread): fills the half from the client. first: the first
    // port served in this switch.
    void Serve(int half, long frames, bool first);
    void Lost();

private:
    // Private, so that the object can end only through its reference count; a stack instance or a
    // delete from outside does not compile.
    ~AsioOutPort() override;
    AsioDevice* device_;  // the device owns the port
    int pair_;
    std::atomic<DWORD> flags_{0};
    std::atomic<bool> inSwitch_{false};
    // The fields agree with one another: 2 channels of 16 bits make a 4-byte frame, and 44100
    // frames of 4 bytes are 176400 bytes a second. Change one and the derived ones must follow.
    WAVEFORMATEX format_{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
    // A driver states the sample type channel by channel, so information, format and copy function
    // are kept per channel, even within a stereo pair.
    ASIOChannelInfo info_[2]{};
    WAVEFORMATEX channelFormat_[2]{};
    KWAUDIOCOPYCHANNELSFUNC copy_[2] = {};
    BYTE* mix_ = nullptr;
    DWORD mixBytes_ = 0;
    ChannelBuffers buffers_[2];
    bool haveBuffers_ = false;
    // Plain fields, so both must be in place before a switch can serve the port.
    KWAUDIOPORTCB callback_ = nullptr;
    void* context_ = nullptr;
    DWORD bufferingFrames_ = 0;
    DWORD prop28_ = 2, prop65_ = 0, prop67_ = 0, prop68_ = 0;
    char name_[260] = "";
};

// Capture side of one channel pair, with two threads behind it. The driver thread puts the frames
// of a half into the ring through Serve, and a worker thread takes them out for the client, so a
// slow client callback does not hold up the driver's switch.
class AsioInPort final : public KwComObject<IKWAudioInPort> {
public:
    AsioInPort(AsioDevice* device, int pair) : device_(device), pair_(pair) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioInPort);
    }
    HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE GetChannelNames(char* left, DWORD leftSize, char* right, DWORD rightSize) override;
    HRESULT STDMETHODCALLTYPE GetPortKind(DWORD* kind) override {
        if (!kind) return E_POINTER;
        *kind = AUDIODRV_ASIO;
        return S_OK;
    }
    // Goes with the level and source-select calls below, which answer kNoLevels; a client that
    // asks here first need not try them.
    LONG STDMETHODCALLTYPE HasNoLevelControl() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetLevelRange(DWORD*, DWORD*) override { return kNoLevels; }
    HRESULT STDMETHODCALLTYPE GetLevels(DWORD*) override { return kNoLevels; }
    HRESULT STDMETHODCALLTYPE SetLevels(const DWORD*) override { return kNoLevels; }
    HRESULT STDMETHODCALLTYPE SetSourceSelect(DWORD) override { return kNoLevels; }
    HRESULT STDMETHODCALLTYPE GetSourceSelect() override { return kNoLevels; }
    HRESULT STDMETHODCALLTYPE GetPeaks(float* peaks) override;
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE OpenWithBuffers(const WAVEFORMATEX*, void**, DWORD*, DWORD*, KWNANOTIME, KWAUDIOINPORTCB,
                                              void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, KWNANOTIME bufferTime, KWAUDIOINPORTCB callback,
                                  void* context) override;
    HRESULT STDMETHODCALLTYPE CloseBuffers(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;  // the reset of the port: empties the ring
    // Accepted and ignored: the port records into its own ring, so a client that queues buffers
    // meets no error, but nothing is written to them.
    HRESULT STDMETHODCALLTYPE AddBuffer(void*, DWORD) override { return 0; }
    // Reports success without writing the time, so the caller's variable keeps what it held
    // before.
    HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME*) override { return 0; }
    // 1 is S_FALSE, which SUCCEEDED() passes although no position is written; callers must compare
    // with S_OK.
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG*) override { return 1; }
    HRESULT STDMETHODCALLTYPE SetRateRatio(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMeasuredRate(double*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBufferTime(KWNANOTIME) override { return 0; }
    HRESULT STDMETHODCALLTYPE GetBufferLength(LONGLONG* frames) override;  // the ring
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) override;
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) override;
    // This and SetClock answer success without acting, where the output port refuses the same
    // calls with E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE LinkPort(IUnknown*) override { return 0; }
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock*) override { return 0; }

    bool Refresh(IASIO* driver);
    void SetBuffers(const ASIOBufferInfo* left, const ASIOBufferInfo* right, DWORD rate);
    void DropBuffers();
    DWORD Flags() const { return flags_.load(); }
    // The buffer switch (driver thread): the half's frames into the ring; never waits.
    void Serve(int half, long frames);
    void Lost();
    LONGLONG Dropped() const { return dropped_.load(); }

private:
    static constexpr HRESULT kNoLevels = static_cast<HRESULT>(0x80040037u);
    static constexpr int kPeakRecords = 100;
    struct PeakRecord {
        tKWPEAKINFO peaks[2];
        LONG end;
    };
    ~AsioInPort() override;
    void Work();
    void Free();

    AsioDevice* device_;
    int pair_;
    std::atomic<DWORD> flags_{0};
    std::atomic<bool> inSwitch_{false};
    char name_[260] = "";
    WAVEFORMATEX format_{};
    ASIOChannelInfo info_[2]{};
    WAVEFORMATEX channelFormat_[2]{};
    KWAUDIOCOPYCHANNELSFUNC copy_[2] = {};
    ChannelBuffers buffers_[2];
    bool haveBuffers_ = false;
    KWAUDIOINPORTCB callback_ = nullptr;
    void* context_ = nullptr;
    // The ring: the write position is the driver thread's, the read position the worker's,
    // the fill count both threads' (atomic).
    BYTE* ring_ = nullptr;
    LONG ringFrames_ = 0;
    // The two positions are equal both when the ring is empty and when it is full; this count
    // tells the cases apart, 0 against ringFrames_. Add to it only after the frames are copied in,
    // and subtract only after they are copied out, or the other thread reaches frames that are not
    // ready. Both sides change it, so each change must be one atomic step.
    std::atomic<LONG> fill_{0};
    LONG write_ = 0, read_ = 0;
    WAVEFORMATEX ringFormat_{};
    // Serve does not wait, so when the worker falls behind and the ring is full, input has to be
    // lost; this keeps the tally.
    std::atomic<LONGLONG> dropped_{0};
    // A counting wake: every post is one pass of the worker, none is lost.
    sem_t wake_{};
    // The braces on wake_ only zero it; sem_init makes it a semaphore, and sem_destroy may be
    // called only after that. This remembers whether it happened.
    bool haveWake_ = false;
    std::atomic<bool> asleep_{false};  // the worker waits, or is about to
    // Must be joined before the port goes or another thread is assigned here: destroying a
    // joinable std::thread ends the process.
    std::thread worker_;
    PeakRecord* peaks_ = nullptr;
    std::atomic<int> peakCount_{0};
    // Plain, like lastPeaks_, while the record count is atomic: these two can belong to one thread
    // only.
    int peakRead_ = 0;
    float lastPeaks_[2] = {};
};

// One installed driver with its ports and buffers. The state is climbed in steps (open, prepare,
// allocate, pre-roll, start) and left in reverse, with the k... flags recording how far it got.
// Calls from the engine, the page and the reset worker are serialised by lock_; the driver's own
// thread comes in through Transfer, TransferWithTime and OnMessage.
class AsioDevice final : public KwComObject<IKWAudioDevice> {
public:
    AsioDevice(AsioDriverClass* owner, int index, const CLSID& clsid, const char* path, const char* name);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioDevice);
    }
    HRESULT STDMETHODCALLTYPE QueryDriverObject(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format, BOOL report) override;
    HRESULT STDMETHODCALLTYPE Shutdown() override;
    HRESULT STDMETHODCALLTYPE Acquire() override;
    HRESULT STDMETHODCALLTYPE Unacquire() override;
    HRESULT STDMETHODCALLTYPE ResetDriver() override;
    // Read without lock_, so the answer may be out of date as soon as it is given.
    LONG STDMETHODCALLTYPE IsFree() override { return (flags_.load() & kOpen) ? 0 : 1; }
    HRESULT STDMETHODCALLTYPE SetDeviceValue(DWORD) override { return E_NOTIMPL; }
    DWORD STDMETHODCALLTYPE GetDeviceValue() override { return 0; }
    HRESULT STDMETHODCALLTYPE ShowConfigureDialog(HWND owner) override;
    HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* model) override {
        if (!model) return E_POINTER;
        *model = AUDIODRV_ASIO;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE GetPortCounts(int* outputs, int* inputs) override;
    HRESULT STDMETHODCALLTYPE GetBufferTime(KWNANOTIME* time) override;
    // Answers S_FALSE and changes nothing: the size is set in frames, through SetBufferSize.
    HRESULT STDMETHODCALLTYPE SetBufferDuration(KWNANOTIME) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetBufferSizes(int* min, int* max, int* preferred, int* granularity) override;
    // A driver may accept very few sizes. With a period of 256 the JACK bridge reports 256 as
    // minimum, maximum and preferred size, and its createBuffers answers 512 with ASE_InvalidMode.
    HRESULT STDMETHODCALLTYPE SetBufferSize(int frames) override;
    HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, KWAUDIODEVICECB callback, void* context) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE AllocateBuffers() override;
    HRESULT STDMETHODCALLTYPE FreeBuffers() override;
    HRESULT STDMETHODCALLTYPE Play() override;
    // The same as Stop, so a change to Stop changes this call too.
    HRESULT STDMETHODCALLTYPE Reset() override { return Stop(); }
    HRESULT STDMETHODCALLTYPE Start(DWORD, DWORD) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    // Needed anew before a start: the JACK bridge, for one, clears both halves in stop(), so an
    // earlier pre-roll would play as silence.
    HRESULT STDMETHODCALLTYPE PreRoll(DWORD, DWORD) override;
    // Time is reported as 0 with success, so it cannot serve as a clock; a null pointer is
    // accepted.
    HRESULT STDMETHODCALLTYPE GetHardwareTime(KWNANOTIME* time) override {
        if (time) *time = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) override;
    HRESULT STDMETHODCALLTYPE CreateDriverObject(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) override;
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override;
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD) override { return E_NOTIMPL; }

    // The class's probe (Acquire, then Unacquire).
    HRESULT Probe();
    DWORD Flags() const { return flags_.load(); }
    // Several threads share the flags, so a bit must change in one atomic operation. With a load
    // and a later store, a thread clearing kRunning (0x10) could wipe out a kResetAsked (0x20) set
    // in between.
    void SetFlag(DWORD bit, bool on);
    const char* DisplayName() const { return name_; }
    AsioDriverClass* Owner() const { return owner_; }
    DWORD CurrentFrames() const { return DWORD(current_); }
    double Rate() const { return rate_; }
    // The window can go before the device does, so the page must bind null when it closes, or
    // messages are posted to a dead handle.
    void BindPage(HWND window) { pageWindow_.store(window); }
    HRESULT SetDirectMonitoring(bool on);

    // The stereo format of the driver's output channel 0 for a wanted format (written back).
    HRESULT Negotiate(WAVEFORMATEX* format, bool report);
    // Guarded driver calls (engine or page thread).
    ASIOError CallGetBufferSize(long* mn, long* mx, long* pref, long* gran);
    ASIOError CallGetSampleRate(double* rate);
    ASIOError CallGetChannelInfo(ASIOChannelInfo* info);
    ASIOError CallCanSampleRate(double rate);
    // An error code alone may not tell a refused selector from a call that faulted; faulted
    // carries that difference, and null means the caller does not need it.
    ASIOError CallFuture(long selector, void* opt, bool* faulted = nullptr);
    HRESULT CallControlPanel();
    long CallGetDriverVersion();
    ASIOError CallGetClockSources(ASIOClockSource* clocks, long* count);
    ASIOError CallSetClockSource(long index);

    // Driver thread.
    void Transfer(long half);
    // ASIO has a second form of the switch callback that carries a time. The JACK bridge calls
    // only the plain bufferSwitch, so Transfer has to work without one.
    ASIOTime* TransferWithTime(ASIOTime* time, long half);
    // A reset must not be carried out in here. The JACK bridge sends its request from inside its
    // own server callbacks, and tearing the driver down at that point would destroy the object
    // whose method is still running.
    long OnMessage(long selector, long value);

private:
    ~AsioDevice() override;

    // Private, so the pages reach the driver through the Call... wrappers above.
    template <class F>
    ASIOError Guarded(F&& call, bool keep = false, bool* faulted = nullptr);
    HRESULT CreateDriver();
    // Comes before channels, rate or sizes are read: until init has succeeded, the JACK bridge
    // answers those calls with ASE_NotPresent.
    HRESULT InitDriver();
    // The last Release can free the driver's buffers, as the JACK bridge's destructor does, so the
    // ports must have let go of their halves first.
    void ReleaseDriver();
    HRESULT BuildPorts();
    void ReleasePorts();
    HRESULT CreateIdleBuffers();
    HRESULT ReadRateAndLatencies();
    void Report(UINT textId);
    HRESULT Send(DWORD message, ULONG_PTR data = 0);
    HRESULT ResetProcedure();
    HRESULT DoPrepare(const WAVEFORMATEX* format, KWAUDIODEVICECB callback, void* context);
    HRESULT DoAllocate();
    HRESULT DoFree();
    HRESULT DoUnprepare();
    // Which half is heard first matters. After start() the JACK bridge asks for half 0 in its
    // first cycle and sends out half 1 in that same cycle, so the opening sound must already lie
    // in half 1.
    HRESULT DoPreroll();
    HRESULT DoStart();
    HRESULT DoStop();
    HRESULT DoOpenDriver();
    void DoClose();
    // Runs on resetThread_ and sleeps on resetWake_. Posting a semaphore does not block, so the
    // driver's thread can ask for a reset without waiting for it.
    void ResetWorker();
    void ReportLost();

    AsioDriverClass* owner_;
    // Recursive, so that a method holding it may call another that takes it. The driver thread
    // must stay out: the JACK bridge's stop() waits for the running cycle to end, and a switch
    // waiting here for the engine thread inside stop() would hang both.
    std::recursive_mutex lock_;  // the engine's, the page's and the reset worker's calls
    std::atomic<LONG> openCount_{0};
    std::atomic<DWORD> flags_{0};
    // A signed 32-bit frame count would overflow after about 12.4 hours at 48000 Hz (2147483648 /
    // 48000 = 44739 seconds).
    std::atomic<LONGLONG> position_{0};
    int index_;
    // Serves as class id and interface id alike: an ASIO driver answers QueryInterface for its own
    // CLSID, as the JACK bridge does, since IASIO has no id shared by the drivers.
    CLSID clsid_;
    char path_[260] = "";
    char name_[260] = "";
    IASIO* driver_ = nullptr;
    KWAUDIODEVICECB callback_ = nullptr;
    void* context_ = nullptr;
    WAVEFORMATEX clientFormat_{};
    ASIODriverInfo info_{};
    long inputs_ = 0, outputs_ = 0;
    // In frames. By ASIO's rules a granularity of -1 means powers of two, so 64 to 512 allows 64,
    // 128, 256 and 512; a positive one is a step, and 0 goes with a single size.
    long min_ = 0, max_ = 0, preferred_ = 0, granularity_ = 0;
    long current_ = 0;
    double rate_ = 0;
    // Drivers without this call, such as the JACK bridge, answer outputReady with ASE_NotPresent,
    // and then there is no use in making it after a switch.
    bool outputReady_ = false;
    // In frames. With a period of 256 the JACK bridge reports 256 in and 512 out, which at 48000
    // Hz is about 5.3 and 10.7 ms.
    long inLatency_ = 0, outLatency_ = 0;
    int prerollCountdown_ = 0;
    // Two records per channel of the driver (sized when the ports are built).
    std::vector<ASIOBufferInfo> bufferInfos_;
    // Bare pointers: clearing the vector releases nothing, so each port needs its Release first.
    std::vector<AsioOutPort*> outPorts_;
    std::vector<AsioInPort*> inPorts_;
    // The driver may keep the address and not a copy, as the JACK bridge does, so this must stay
    // in place and unchanged until disposeBuffers. Its functions get no context argument, so they
    // must find the device by other means.
    ASIOCallbacks callbacks_{};
    std::atomic<HWND> pageWindow_{nullptr};
    // Resets the driver asks for while the device runs, carried out off the driver's thread.
    sem_t resetWake_{};
    std::thread resetThread_;
    // To be set before the last post of resetWake_; otherwise the worker wakes, sees no reason to
    // leave and sleeps again, and the join does not return.
    std::atomic<bool> quitting_{false};
    std::atomic<bool> lostReported_{false};
};

// Finds the installed drivers and hands them out as devices. It plays and records nothing itself:
// its open, start and port calls refuse, and a client goes through EnumDevices to a device and
// from there to the ports.
class AsioDriverClass final : public KwComObject<IKWAudioDriverClass> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioDriverClass);
    }
    HRESULT STDMETHODCALLTYPE Init(HKWMETRIC settings) override {
        context_ = settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* model) override {
        if (!model) return E_POINTER;
        *model = AUDIODRV_ASIO;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE GetDeviceCounts(int*, int*) override { return E_NOTIMPL; }
    // Only id 0 can be set. Other ids get S_FALSE, which SUCCEEDED() passes, so compare with S_OK.
    // The value is kept signed: 0xFFFFFFFF reads back as -1.
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, DWORD value) override {
        if (id != 0) return S_FALSE;
        layout_.store(LONG(value));
        return S_OK;
    }
    // Id 1 is a fixed 3 that SetProperty cannot change. For an unknown id the caller's variable is
    // left untouched.
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, int* value) override {
        if (!value) return E_POINTER;
        if (id == 0) *value = int(layout_.load());
        else if (id == 1) *value = 3;
        else return S_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetUseClassThread(LONG) override { return E_NOTIMPL; }
    LONG STDMETHODCALLTYPE GetClassFlag() override { return 1; }
    HRESULT STDMETHODCALLTYPE AcquireDevices() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReleaseDevices() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BuildDeviceLists() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetClientValues(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClientValues(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX*, KWAUDIOCLASSCB, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginInput() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndInput() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StartOutput(KWNANOTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StopOutput() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PauseOutput(KWNANOTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSamplePosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutPortsClock(IKWClock*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreatePropertyPage(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE EnumDevices(IEnumKWAudioDevice** out) override;
    // The pointer is cleared before refusing, so a caller that releases whatever it received does
    // not act on a stray value.
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

    HRESULT BuildDeviceList();
    LONG Layout() const { return layout_.load(); }

private:
    ~AsioDriverClass() override;
    std::vector<AsioDevice*> devices_;
    HKWMETRIC context_ = nullptr;
    std::atomic<LONG> layout_{0};
};

// An enumerator over a snapshot of items (one reference each).
template <class Enum, class Item>
class ListEnum final : public KwComObject<Enum> {
public:
    // Works on a copy of the list with its own references, so the owner can rebuild or release its
    // list while a client is still walking this one.
    ListEnum(const IID& iid, const std::vector<Item*>& items) : iid_(iid), items_(items) {
        for (Item* i : items_) i->AddRef();
    }
    // The base class depends on a template parameter, so without this-> the compiler would not
    // look for Answer there.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return this->Answer(iid, out, iid_); }
    // Hands out what is left, up to count, and answers S_OK as soon as there is one item. At
    // position 3 of 5, a request for 4 stores 2, sets fetched to 2 and returns S_OK; the next one
    // returns S_FALSE. A short batch shows only in fetched.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item** items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!items) return E_POINTER;
        ULONG n = 0;
        while (n < count && at_ < items_.size()) {
            items[n] = items_[at_++];
            // This reference is the caller's to release. The index advances here, after the slot
            // was filled in the line above.
            items[n++]->AddRef();
        }
        if (fetched) *fetched = n;
        return n ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        const size_t left = items_.size() - at_;
        // Stops at the end: at position 3 of 5, skipping 4 moves to 5 and returns S_FALSE, because
        // only 2 were left.
        at_ += std::min<size_t>(left, count);
        return left >= count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        at_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    ~ListEnum() override {
        for (Item* i : items_) i->Release();
    }
    // A reference, not a copy: the id passed to the constructor must outlive the enumerator, so
    // pass a constant and not a local.
    const IID& iid_;
    std::vector<Item*> items_;
    size_t at_ = 0;
};

// The pages.
HRESULT AsioPages_CreateDevicePage(REFIID iid, void** out);
HRESULT AsioPages_CreateClassPage(REFIID iid, void** out);
HRESULT AsioPages_ShowConfigureSheet(HWND parent, AsioDevice* device);

}  // namespace kwasio
