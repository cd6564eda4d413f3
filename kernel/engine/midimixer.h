// MIDI through the mixer: the MIDI sources (one per driver input port: incoming MIDI reaches the
// program as time-stamped DirectMusic buffers from each source's worker), the MIDI port proxies
// (one per driver output port, one per soft synth and one for the preview synth: the program's
// MIDI goes out through them), their enumerators, and the mixer's MIDI part that moves them
// together and plays the preview synth and MIDI previews. Control runs on the thread that
// drives the mixer; a source's packing runs on the driver's input thread, its hand-over on its
// worker; a proxy's fill notifications on its port's worker.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/foundation/comobject.h"
#include "platform/dmusic.h"
#include "platform/sync.h"

struct IKWMixer;
struct IKWMixerIn;
class KwMixer;
class KwBusNode;

DEFINE_GUID(IID_IKWMixerMIDIOut, 0xE995E0FA, 0x9EEA, 0x437C, 0x8B, 0x43, 0xB1, 0x7C, 0x2D, 0x00, 0xCE, 0x57);
DEFINE_GUID(IID_IEnumMIDIMixerOut, 0x0FB1E75A, 0x00D1, 0x452C, 0xA2, 0x97, 0xC9, 0x73, 0xFF, 0xFC, 0x74, 0xB2);
DEFINE_GUID(IID_IEnumMIDIMixerIn, 0x0F6C30E5, 0x1565, 0x472B, 0x93, 0x9E, 0x4F, 0x3F, 0xAF, 0x42, 0x88, 0x99);
DEFINE_GUID(IID_IKWMIDIMixerOut, 0x2A311A7F, 0x7188, 0x4304, 0x8B, 0x09, 0xA3, 0xD5, 0x34, 0x94, 0xA1, 0x00);
DEFINE_GUID(IID_IKWSoftSynth, 0x69586CC8, 0x9E85, 0x47D8, 0x93, 0xB3, 0x4E, 0xAD, 0x90, 0x66, 0x0A, 0xAE);

// The soft synth a synth bus renders from (its instances also answer IKWMIDIOutPort, through
// which the synth gets its MIDI). GetSynthName copies the display name (cut and terminated) and
// answers the synth kind. The synth bus calls Prepare with its mix format and block length when
// it is prepared for playing or rendering (the synth renders in that format from then on) and
// Unprepare when it is unprepared (the synth frees its render buffers). Render runs on the
// mixing thread: frames of the bus's mix format into buffer at a sample position (low 32 bits);
// frames rendered, -2 nothing, -3 timed out. Idle gives the synth (and its editor) idle time.
// The rest runs on the UI thread: SaveState and LoadState write and read the
// synth's settings at the stream's position (E_NOTIMPL from a synth that keeps none; LoadState
// refuses data it did not write and then keeps its settings); GetInstanceInfo describes the
// instance as its class's GetSynthInfo describes the synth (the texts the mask asks for, in
// task memory for the caller; E_UNEXPECTED when the instance holds no synth).
struct IKWSoftSynth : IUnknown {
    virtual LONG STDMETHODCALLTYPE GetSynthName(char* buffer, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE Prepare(const WAVEFORMATEX* format, ULONG blockFrames) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unprepare() = 0;
    virtual LONG STDMETHODCALLTYPE Render(void* buffer, DWORD position, LONG frames) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveState(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadState(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE Idle(BOOL now) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInstanceInfo(SoftSynthInfo* info) = 0;
};

// --- MIDI sources -----------------------------------------------------------------------------

struct IKWMixerMIDIOut;

// Source and mixer MIDI callback codes.
enum : DWORD {
    KWMIDISRC_ATTACHED = 35,
    KWMIDISRC_DETACHED = 36,
    KWMIDISRC_OPENED = 37,
    KWMIDISRC_CLOSED = 38,
    KWMIDISRC_STOPPED = 39,
    KWMIDISRC_OPENING = 40,
    KWMIDISRC_RUNNING = 41,
    KWMIDISRC_BUFFER = 43,
};

// (source, code, context, a, b, c, d, e); the sources pass c, d and e as all ones. a carries
// the DirectMusic buffer of code 43.
using KWMIDISOURCECB = HRESULT (*)(IKWMixerMIDIOut* source, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b,
                                   DWORD c, DWORD d, DWORD e);
// The program's MIDI input callback: (mixer, code, context, a, b, the source's id, c, d, e).
using KWMIXERMIDICB = HRESULT (*)(IKWMixer* mixer, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b,
                                  DWORD sourceId, DWORD c, DWORD d, DWORD e);

struct IKWMixerMIDIOut : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryPort(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buffer, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetName(const char* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPortName(char* buffer, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPortValue(DWORD* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEnabled(DWORD on) = 0;
    virtual LONG STDMETHODCALLTYPE IsDisabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetId(DWORD id) = 0;
    virtual DWORD STDMETHODCALLTYPE GetId() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRoute(DWORD a, DWORD b) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRoute(DWORD* a, DWORD* b) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLevel(float* level, DWORD* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeValue(LONGLONG* out) = 0;
    // The driver port's callback message with its arguments (see IKWMIDIInPort::Open).
    virtual LONG STDMETHODCALLTYPE OnPortMessage(ULONG message, ULONG data1, ULONG data2, ULONG index, void* buffer,
                                                 ULONG value) = 0;
};

// Source flag bits.
constexpr DWORD KWMIDISRC_ENABLED = 0x1;
constexpr DWORD KWMIDISRC_ATTACHEDBIT = 0x2;
constexpr DWORD KWMIDISRC_OPEN = 0x4;
constexpr DWORD KWMIDISRC_PAUSED = 0x8;
constexpr DWORD KWMIDISRC_MONITOR = 0x10;  // started by the mixer's input monitoring
constexpr DWORD KWMIDISRC_STARTED = 0x20;

// The program's client list of a MIDI port and a word beside it, kept for it as a bus keeps
// its own (the engine never reads them).
class KwPortClients {
public:
    void SetClientList(void* list, ULONG_PTR data) {
        clientList_ = list;
        clientData_ = data;
    }
    void* ClientList(ULONG_PTR* data = nullptr) const {
        if (data) *data = clientData_;
        return clientList_;
    }

private:
    void* clientList_ = nullptr;
    ULONG_PTR clientData_ = 0;
};

class KwMidiSource final : public KwComObject<IKWMixerMIDIOut>, public KwPortClients {
public:
    // One reference on port; the count starts at 0.
    KwMidiSource(KwMixer* owner, IKWMIDIInPort* port);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMixerMIDIOut);
    }
    HRESULT STDMETHODCALLTYPE QueryPort(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, ULONG size) override;
    HRESULT STDMETHODCALLTYPE SetName(const char* text) override;
    HRESULT STDMETHODCALLTYPE GetPortName(char* buffer, ULONG size) override;
    HRESULT STDMETHODCALLTYPE GetPortValue(DWORD* out) override;
    HRESULT STDMETHODCALLTYPE SetEnabled(DWORD on) override;
    LONG STDMETHODCALLTYPE IsDisabled() override { return (flags_.load() & KWMIDISRC_ENABLED) ? 0 : 1; }
    HRESULT STDMETHODCALLTYPE SetId(DWORD id) override {
        id_ = id;
        return S_OK;
    }
    DWORD STDMETHODCALLTYPE GetId() override { return id_; }
    HRESULT STDMETHODCALLTYPE SetRoute(DWORD a, DWORD b) override {
        route_[0] = a;
        route_[1] = b;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRoute(DWORD* a, DWORD* b) override {
        if (a) *a = route_[0];
        if (b) *b = route_[1];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLevel(float* level, DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE Reserved16() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved17() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTimeValue(LONGLONG* out) override {
        if (out) *out = 0;
        return S_FALSE;
    }
    LONG STDMETHODCALLTYPE OnPortMessage(ULONG message, ULONG data1, ULONG data2, ULONG index, void* buffer,
                                         ULONG value) override;

    // The mixer's steps.
    DWORD Flags() const { return flags_.load(); }
    HRESULT Attach(KWMIDISOURCECB callback, void* context);
    HRESULT Detach();
    HRESULT Open();
    HRESULT Close();
    HRESULT Reopen();
    HRESULT CloseSource();
    HRESULT Pause();
    HRESULT Start();
    HRESULT Stop();
    // Input monitoring marks the sources it started (and only those are stopped by it).
    void SetMonitoring(bool on) { SetFlag(KWMIDISRC_MONITOR, on); }

private:
    ~KwMidiSource() override;
    struct Level {
        float level;
        DWORD words[2];
        DWORD time;
        Level* next;
        Level* previous;
    };
    struct RingEntry {
        IDirectMusicBuffer* buffer = nullptr;
        std::atomic<DWORD> state{0};  // 1 free, 4 full (the worker reads it without the lock)
        HANDLE writable = nullptr;
    };
    HRESULT Send(DWORD code, ULONG_PTR a, ULONG_PTR b);
    void SetFlag(DWORD bits, bool on);
    void Pack(DWORD time, DWORD message, const BYTE* data, DWORD length, bool addLevel);
    void AddLevel(DWORD time, DWORD value);
    void FreeRing();
    bool StopWorker();
    void EndOpen();
    bool ReapStuckWorker();
    static DWORD WINAPI WorkerMain(LPVOID param);
    static LONG PortCallback(IKWMIDIInPort* port, ULONG message, void* context, ULONG data1, ULONG data2, ULONG index,
                             void* buffer, ULONG value);

    std::atomic<DWORD> flags_{0};
    char name_[260] = {};
    KwMixer* owner_;
    IKWMIDIInPort* port_;
    KWMIDISOURCECB callback_ = nullptr;
    void* callbackContext_ = nullptr;
    DWORD id_ = 0;
    DWORD route_[2] = {};
    DWORD sysexCount_ = 0;
    DWORD sysexSize_ = 0;
    void** sysexBuffers_ = nullptr;
    CRITICAL_SECTION lock_{};
    bool lockLive_ = false;
    RingEntry ring_[8];
    DWORD ringSize_ = 0;
    DWORD writeIndex_ = 0, readIndex_ = 0;
    std::atomic<DWORD> workerTimeout_{INFINITE};
    HANDLE workerWake_ = nullptr;
    HANDLE worker_ = nullptr;
    // A worker a close left in the program's callback: it holds a reference to the source, and
    // the ring and wake-up event it reads stay until it has ended.
    HANDLE stuckWorker_ = nullptr;
    // The note levels of the input meter: the driver's thread adds, the meter's reader takes,
    // so the queue has a lock of its own (never held across a call out).
    CRITICAL_SECTION levelLock_{};
    Level* levels_ = nullptr;
    Level* levelRead_ = nullptr;
    Level* levelWrite_ = nullptr;
    DWORD levelCount_ = 0, levelPending_ = 0;
    static constexpr DWORD kLevelCapacity = 100;
    DWORD lastLevel_ = 0, lastValue_ = 0, lastFlags_ = 0;
    DWORD startedTimeout_ = 10;
};

// --- MIDI port proxies ------------------------------------------------------------------------

struct IKWMIDIMixerOut;

// (proxy, code, context, always -1, data, size, 0, time1, time2).
using MidiProxyCallback = LONG (*)(IKWMIDIMixerOut* proxy, ULONG code, void* context, LONG minusOne, void* data,
                                   ULONG size, ULONG reserved, KWNANOTIME time1, KWNANOTIME time2);

#define KWPROXY_RESERVED(n) \
    virtual HRESULT STDMETHODCALLTYPE Reserved##n() { return E_NOTIMPL; }

struct IKWMIDIMixerOut : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryAudioInterface(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buffer, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetName(const char* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName2(char* buffer, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetName2(const char* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetModel(EMIDIDRVMODEL* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEnabled(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetIndex(LONG index) = 0;
    virtual LONG STDMETHODCALLTYPE GetIndex() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUserBlock(void* block, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUserBlock(void** block, ULONG* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPortName(char* buffer, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetAttachedObject(IUnknown* object) = 0;
    KWPROXY_RESERVED(18) KWPROXY_RESERVED(19) KWPROXY_RESERVED(20) KWPROXY_RESERVED(21) KWPROXY_RESERVED(22)
    KWPROXY_RESERVED(23) KWPROXY_RESERVED(24) KWPROXY_RESERVED(25) KWPROXY_RESERVED(26) KWPROXY_RESERVED(27)
    KWPROXY_RESERVED(28) KWPROXY_RESERVED(29) KWPROXY_RESERVED(30) KWPROXY_RESERVED(31) KWPROXY_RESERVED(32)
    KWPROXY_RESERVED(33) KWPROXY_RESERVED(34) KWPROXY_RESERVED(35) KWPROXY_RESERVED(36) KWPROXY_RESERVED(37)
    virtual HRESULT STDMETHODCALLTYPE Open(MidiProxyCallback callback, void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStart(KWNANOTIME start) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearStart() = 0;
    KWPROXY_RESERVED(42)
    virtual HRESULT STDMETHODCALLTYPE OpenPort() = 0;
    virtual HRESULT STDMETHODCALLTYPE ClosePort() = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Preroll(KWNANOTIME start) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPosition(KWNANOTIME position, ULONG reserved, const _tag_looppoint* loop,
                                                  ULONG reserved2) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLoop(KWNANOTIME position, const _tag_looppoint* loop) = 0;
    KWPROXY_RESERVED(50)
    virtual HRESULT STDMETHODCALLTYPE SendShortMsg(KWNANOTIME duration, ULONG message) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendLongMsg(KWNANOTIME time, const void* data, ULONG length) = 0;
    KWPROXY_RESERVED(53)
    virtual HRESULT STDMETHODCALLTYPE Reserved54() { return S_FALSE; }
    virtual HRESULT STDMETHODCALLTYPE Reserved55(LONG* out) {
        if (out) *out = -1;
        return E_NOTIMPL;
    }
    KWPROXY_RESERVED(56) KWPROXY_RESERVED(57) KWPROXY_RESERVED(58)
    virtual HRESULT STDMETHODCALLTYPE Reserved59(ULONG, ULONG* second) {
        if (second) *second = 0;
        return S_FALSE;
    }
    virtual HRESULT STDMETHODCALLTYPE Reserved60(ULONG, ULONG* second) {
        if (second) *second = 0;
        return S_FALSE;
    }
    virtual HRESULT STDMETHODCALLTYPE Reserved61() { return E_UNEXPECTED; }
    virtual HRESULT STDMETHODCALLTYPE Reserved62() { return E_UNEXPECTED; }
    virtual HRESULT STDMETHODCALLTYPE Reserved63() { return E_UNEXPECTED; }
    virtual HRESULT STDMETHODCALLTYPE Reserved64() { return E_UNEXPECTED; }
    virtual HRESULT STDMETHODCALLTYPE SetPreviewMode(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPortMessage(IKWMIDIOutPort* port, ULONG message, void* context,
                                                    MidiEventBuffer* buffer, KWNANOTIME span) = 0;
};
#undef KWPROXY_RESERVED

// The mixer's name for the proxy when it drives a synth.
using IKWMIDIMixerPort = IKWMIDIMixerOut;

// Proxy state bits. The mixer's phases map onto them: prepare = start position set, arm =
// port open, cue = prerolled.
constexpr DWORD KWPROXY_ENABLED = 0x1;
constexpr DWORD KWPROXY_OPEN = 0x2;
constexpr DWORD KWPROXY_STARTSET = 0x4;
constexpr DWORD KWPROXY_PORTOPEN = 0x8;
constexpr DWORD KWPROXY_PREROLLED = 0x10;
constexpr DWORD KWPROXY_RUNNING = 0x20;
constexpr DWORD KWPROXY_MONITOR = 0x40;

// Proxy notification codes (the preview proxy adds 14 to each but 8).
enum : ULONG {
    KWPROXY_N_OPENED = 0,
    KWPROXY_N_CLOSING = 1,
    KWPROXY_N_START = 2,
    KWPROXY_N_STARTSET = 3,
    KWPROXY_N_PORTOPENED = 4,
    KWPROXY_N_PORTCLOSED = 5,
    KWPROXY_N_STARTING = 6,
    KWPROXY_N_STARTED = 7,
    KWPROXY_N_STOPPING = 8,
    KWPROXY_N_STOPPED = 9,
    KWPROXY_N_PREROLLED = 10,
    KWPROXY_N_POSITION = 11,
    KWPROXY_N_LOOP = 12,
    KWPROXY_N_FILL = 13,
    KWPROXY_PREVIEW_SHIFT = 14,
};
// A fill answer: nothing this time, and the span counts as played.
constexpr HRESULT KWPROXY_S_SKIPSPAN = static_cast<HRESULT>(0x0004E014u);

class KwMidiPortProxy final : public KwComObject<IKWMIDIMixerOut>, public KwPortClients {
public:
    // The port is the driver's output port, or a soft synth (asked for its IKWMIDIOutPort);
    // one reference on what answers. The count starts at 0.
    KwMidiPortProxy(KwMixer* owner, IUnknown* port);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE QueryAudioInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, ULONG size) override;
    HRESULT STDMETHODCALLTYPE SetName(const char* text) override;
    HRESULT STDMETHODCALLTYPE GetName2(char* buffer, ULONG size) override;
    HRESULT STDMETHODCALLTYPE SetName2(const char* text) override;
    HRESULT STDMETHODCALLTYPE GetModel(EMIDIDRVMODEL* out) override;
    HRESULT STDMETHODCALLTYPE SetEnabled(BOOL on) override;
    HRESULT STDMETHODCALLTYPE IsEnabled() override { return Has(KWPROXY_ENABLED) ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetIndex(LONG index) override {
        index_ = index;
        return S_OK;
    }
    LONG STDMETHODCALLTYPE GetIndex() override { return index_; }
    HRESULT STDMETHODCALLTYPE SetUserBlock(void* block, ULONG size) override;
    HRESULT STDMETHODCALLTYPE GetUserBlock(void** block, ULONG* size) override;
    HRESULT STDMETHODCALLTYPE GetPortName(char* buffer, ULONG size) override;
    HRESULT STDMETHODCALLTYPE SetAttachedObject(IUnknown* object) override;
    HRESULT STDMETHODCALLTYPE Open(MidiProxyCallback callback, void* context) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE SetStart(KWNANOTIME start) override;
    HRESULT STDMETHODCALLTYPE ClearStart() override;
    HRESULT STDMETHODCALLTYPE OpenPort() override;
    HRESULT STDMETHODCALLTYPE ClosePort() override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Preroll(KWNANOTIME start) override;
    HRESULT STDMETHODCALLTYPE SetPosition(KWNANOTIME position, ULONG reserved, const _tag_looppoint* loop,
                                          ULONG reserved2) override;
    HRESULT STDMETHODCALLTYPE SetLoop(KWNANOTIME position, const _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE SendShortMsg(KWNANOTIME duration, ULONG message) override;
    HRESULT STDMETHODCALLTYPE SendLongMsg(KWNANOTIME time, const void* data, ULONG length) override;
    HRESULT STDMETHODCALLTYPE SetPreviewMode(BOOL on) override {
        preview_ = on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPortMessage(IKWMIDIOutPort* port, ULONG message, void* context,
                                            MidiEventBuffer* buffer, KWNANOTIME span) override;

    // Engine side.
    DWORD State() const { return state_.load(); }
    bool Has(DWORD bits) const { return (state_.load() & bits) == bits; }
    void SetState(DWORD bits, bool on);
    bool IsPreview() const { return preview_ != 0; }
    IKWMIDIOutPort* Port() const { return port_; }
    // The synth bus the proxy feeds (one reference; null unlinks).
    void SetBus(KwBusNode* bus);
    KwBusNode* Bus() const { return bus_; }
    KWNANOTIME RunningTime() const { return running_.load(); }
    // The fill window the proxy was opened with, and the clearing of its start and running
    // times (input monitoring runs the port from time 0).
    KWNANOTIME Window() const { return window_; }
    void ClearTimes() {
        start_ = 0;
        running_.store(0);
    }
    // Marks the port that MIDI previews drive.
    void SetPreviewMark(bool on) { previewMark_ = on; }
    bool PreviewMark() const { return previewMark_; }
    // A device port that neither a run nor monitoring holds opens by itself for the messages
    // sent at once (a live note while the transport stands); whoever takes the port for
    // itself closes that first (the device's stop ends the notes it still holds).
    void CloseIdlePort();

private:
    ~KwMidiPortProxy() override;
    LONG Notify(ULONG code, void* data, ULONG size, KWNANOTIME t1, KWNANOTIME t2);
    static HRESULT PortHandler(IKWMIDIOutPort* port, ULONG message, void* context, MidiEventBuffer* buffer,
                               KWNANOTIME span);
    static HRESULT IdleHandler(IKWMIDIOutPort* port, ULONG message, void* context, MidiEventBuffer* buffer,
                               KWNANOTIME span);
    HRESULT Send(KWNANOTIME duration, ULONG message);
    bool PortHeld() const;
    HRESULT OpenIdleLocked();
    void CloseIdleLocked();

    // Held around the idle open and whatever takes the port from it (UI and control threads,
    // never a fill).
    CRITICAL_SECTION idleLock_{};
    bool idleOpen_ = false;
    BOOL preview_ = FALSE;
    bool previewMark_ = false;
    std::atomic<DWORD> state_{0};
    IKWMIDIOutPort* port_ = nullptr;
    MidiProxyCallback callback_ = nullptr;
    void* context_ = nullptr;
    char name_[260] = {};
    char name2_[260] = {};
    IUnknown* attached_ = nullptr;
    KwMixer* owner_;
    KwBusNode* bus_ = nullptr;
    KWNANOTIME window_ = 0;
    KWNANOTIME start_ = 0;
    // The port's worker advances it while the port plays; a stop or close clears it from the
    // engine's side.
    std::atomic<KWNANOTIME> running_{0};
    LONG index_ = -1;
    void* userBlock_ = nullptr;
    ULONG userSize_ = 0;
    _tag_looppoint loop_ = {};
    _tag_looppoint loopCopy_ = {};
};

// Enumerators over the mixer's lists (a view of the list's first `count` items).
template <class Face, class Object>
class KwMixerMidiEnum;
struct IEnumMIDIMixerOut : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWMixerMIDIOut** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMIDIMixerOut** out) = 0;
};
struct IEnumMIDIMixerIn : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWMIDIMixerOut** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMIDIMixerIn** out) = 0;
};

// --- the mixer's MIDI part --------------------------------------------------------------------

// The program's MIDI output callback: (mixer, code, context, the proxy that notifies or null
// for the mixer's own messages, a position of the mixer (-1 none), gain 1.0, the
// notification's data and size, and its two times). Pointers travel whole, not as 32-bit
// words.
using KWMIXERMIDIOUTCB = HRESULT (*)(IKWMixer* mixer, DWORD code, void* context, IKWMIDIMixerOut* proxy,
                                     LONGLONG position, double gain, void* data, ULONG size, LONGLONG time1,
                                     LONGLONG time2);

// MIDI output flag bits (the proxies and the preview port).
constexpr DWORD KWMIDIOUT_OPEN = 0x1;
constexpr DWORD KWMIDIOUT_PREPARED = 0x2;
constexpr DWORD KWMIDIOUT_ARMED = 0x4;
constexpr DWORD KWMIDIOUT_CUED = 0x8;
constexpr DWORD KWMIDIOUT_RUNNING = 0x10;
constexpr DWORD KWMIDIOUT_PREVIEW_OPEN = 0x400;
constexpr DWORD KWMIDIOUT_PREVIEW_PREPARED = 0x800;
constexpr DWORD KWMIDIOUT_PREVIEW_ARMED = 0x1000;
constexpr DWORD KWMIDIOUT_PREVIEW_CUED = 0x2000;
constexpr DWORD KWMIDIOUT_PREVIEW_RUNNING = 0x4000;
// MIDI source bits of the mixer.
constexpr DWORD KWMIDISRCS_ATTACHED = 0x20;
constexpr DWORD KWMIDISRCS_RESULT = 0x40;
constexpr DWORD KWMIDISRCS_OPEN = 0x80;
constexpr DWORD KWMIDISRCS_STARTED = 0x100;
constexpr DWORD KWMIDISRCS_KEEP = 0x40000;
// Preview synth and MIDI preview bits.
constexpr DWORD KWMIDIPV_STREAMS_STOPPED = 0x200;
constexpr DWORD KWMIDIPV_SYNTH_RUNNING = 0x400;
constexpr DWORD KWMIDIPV_PREPARED = 0x800;
constexpr DWORD KWMIDIPV_RUNNING = 0x1000;

class KwMixerMidi {
public:
    explicit KwMixerMidi(KwMixer* mixer) : mixer_(mixer) {}
    ~KwMixerMidi();
    KwMixerMidi(const KwMixerMidi&) = delete;
    KwMixerMidi& operator=(const KwMixerMidi&) = delete;

    // The MIDI driver manager (one reference) and where DirectMusic comes from (the audio
    // system; without one the layer's own object is made).
    void SetDriverManager(IKWMIDIDriverManager* manager);
    IKWMIDIDriverManager* DriverManager() const { return manager_; }
    void SetDirectMusic(IDirectMusic* music);
    HRESULT QueryDirectMusic(IDirectMusic** out);

    // One proxy per driver output port, one source per driver input port; S_FALSE without a
    // MIDI driver manager.
    HRESULT CreateSynthPortProxies();
    const std::vector<KwMidiPortProxy*>& Proxies() const { return proxies_; }
    const std::vector<KwMidiSource*>& Sources() const { return sources_; }

    // The outputs (proxies) and the preview port.
    HRESULT OpenMIDIOutputs(KWMIXERMIDIOUTCB callback, void* context);
    HRESULT CloseMIDIOutputs();
    HRESULT OpenMIDIOutputsOnly(KWMIXERMIDIOUTCB callback, void* context);
    HRESULT CloseMIDIOutputsOnly();
    HRESULT PrepareOutputs(LONGLONG position);
    HRESULT UnprepareOutputs();
    HRESULT ArmOutputs();
    HRESULT DisarmOutputs();
    HRESULT CueOutputs(LONGLONG position);
    HRESULT StartOutputs();
    HRESULT StopOutputs();
    // The outputs' part of the mixer's play run: its start step prepares and arms them when
    // the run has a MIDI side, its cue, start and stop move them along, and the end of the run
    // takes them back to open. Each step does nothing unless the outputs stand at the step
    // before it, so a run without a MIDI side leaves them alone.
    HRESULT PlayPrepare(LONGLONG position);
    HRESULT PlayCue(LONGLONG position);
    HRESULT PlayStart();
    HRESULT PlayStop();
    HRESULT PlayEnd();
    // A render's start step: the outputs that feed a synth bus prepared at `position` and
    // armed (the render's cue, start and stop then move them as play's do); the others stay
    // open only.
    HRESULT RenderPrepare(LONGLONG position);
    // The play loop changed: every open proxy loops with the audio.
    HRESULT LoopOutputs(LONGLONG anchor, const _tag_looppoint* loop);
    HRESULT MIDISetInputThru(DWORD value) {
        thru_ = value;
        return S_OK;
    }
    DWORD MIDIGetInputThru() const { return thru_; }
    HRESULT EnumMIDIIn(IEnumMIDIMixerIn** out);
    HRESULT EnumMIDIOut(IEnumMIDIMixerOut** out);
    // A proxy for a synth bus, linked to it (and opened when the outputs run); removal by id.
    HRESULT AddSynthProxy(IUnknown* port, KwBusNode* bus, KwMidiPortProxy** out);
    HRESULT RemoveSynthProxy(LONG id);
    // The synth of bus changed: its proxy now drives the new synth's port.
    HRESULT ReplaceSynth(KwBusNode* bus, IUnknown* synth);

    // The sources.
    HRESULT OpenMIDISources(KWMIXERMIDICB callback, void* context);
    HRESULT CloseMIDISources();
    HRESULT OpenAllSources();
    HRESULT CloseAllSources();
    HRESULT PauseAllSources(bool skipKept);
    HRESULT StartAllSources();
    HRESULT StopAllSources();
    void SetKeepSources(bool keep);
    DWORD SourceFlags() const { return sourceFlags_; }

    // The preview synth and the MIDI preview.
    HRESULT CreatePreviewSynth(IUnknown* synth);
    HRESULT SetPreviewMidiPort(IKWMIDIMixerPort* port);
    HRESULT QueryPreviewMidiPort(void** out);
    HRESULT OpenPreviewMidiPort(BOOL open);
    HRESULT StartPreviewSynth(LONGLONG position);
    HRESULT EndPreviewSynth();
    HRESULT PrepareMIDIPreview(LONGLONG position);
    HRESULT StartMIDIPreview(LONGLONG position);
    HRESULT StopMIDIPreview();
    HRESULT SeekMIDIPreview(LONGLONG position, LONGLONG length, const _tag_looppoint* loop);
    // The preview loop changed: a preview port that is open but not yet prepared takes it
    // (a prepared one gets its loop with the MIDI preview's seek); S_FALSE otherwise.
    HRESULT PreviewLoopPoints(LONGLONG position, const _tag_looppoint* loop);
    KwBusNode* PreviewSynthBus() const { return previewSynthBus_; }
    KwMidiPortProxy* PreviewProxy() const { return previewProxy_; }
    KwMidiPortProxy* PreviewPort() const { return previewPort_; }
    DWORD OutputFlags() const { return outFlags_; }
    DWORD PreviewState() const { return previewState_; }
    LONGLONG PreviewPosition() const { return previewPosition_; }

    // The relays.
    static LONG SynthRelay(IKWMIDIMixerOut* proxy, ULONG code, void* context, LONG minusOne, void* data, ULONG size,
                           ULONG reserved, KWNANOTIME time1, KWNANOTIME time2);
    static HRESULT SourceRelay(IKWMixerMIDIOut* source, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b, DWORD c,
                               DWORD d, DWORD e);

private:
    HRESULT Tell(DWORD code, LONGLONG time = 0);
    HRESULT SendSources(DWORD code, ULONG_PTR a, ULONG_PTR b);
    template <class Step>
    HRESULT ForProxies(DWORD need, DWORD refuse, Step step);
    // One phase over the proxies: code `before` (negative: none), the step, code `after`; the
    // flags change on success, `undo` runs on failure.
    template <class Step>
    HRESULT Phase(LONG before, DWORD after, LONGLONG time, DWORD need, DWORD refuse, Step step,
                  HRESULT (KwMixerMidi::*undo)(), DWORD set, DWORD clear);
    void ClearPreviewFields();
    HRESULT PortPrepare(LONGLONG position);
    HRESULT PortArm(LONGLONG position);
    HRESULT PortDisarm();
    HRESULT PortCue(LONGLONG position);
    HRESULT PortStart(LONGLONG position);
    HRESULT PortStop();

    KwMixer* mixer_;
    IKWMIDIDriverManager* manager_ = nullptr;
    IDirectMusic* music_ = nullptr;
    std::vector<KwMidiPortProxy*> proxies_;
    std::vector<KwMidiSource*> sources_;
    bool listsMade_ = false;
    KWMIXERMIDIOUTCB outCallback_ = nullptr;
    void* outContext_ = nullptr;
    KWMIXERMIDICB sourceCallback_ = nullptr;
    void* sourceContext_ = nullptr;
    DWORD outFlags_ = 0;
    DWORD sourceFlags_ = 0;
    DWORD previewState_ = 0;
    DWORD thru_ = 0xFFFFFFFFu;
    KwBusNode* previewSynthBus_ = nullptr;
    KwMidiPortProxy* previewProxy_ = nullptr;  // the preview synth's own port
    KwMidiPortProxy* previewPort_ = nullptr;   // the port previews drive
    KwBusNode* previewBusInUse_ = nullptr;
    LONGLONG previewPosition_ = 0;
};
