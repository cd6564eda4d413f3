// Engine buses: the bus interface (IKWMixerIn) and the common bus that every node of the
// mixer's graph is built on: the master, sub, FX and preview buses are common buses; the
// hardware bus (hwbus.h) derives from it. A bus keeps its name, gains, pan, mute and solo
// bits, its routes (where it plays) and inputs (what plays into it), its loop records and
// its block buffer, and mixes its inputs and the client's audio into its caller's block.
// Structure changes run on the caller's thread while no mix runs; MixInto runs on the
// thread that services the output port and allocates nothing, waits on nothing.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "kernel/engine/enginetypes.h"
#include "kernel/engine/meterqueue.h"
#include "kernel/foundation/comobject.h"
#include "platform/com.h"

struct IKWAudioOutPort;
struct IKWGraphBuilder;
struct IKWMIDIMixerOut;
struct IKWSoftSynth;
class KwMixer;
class KwEffectStream;

DEFINE_GUID(IID_IKWMixerIn, 0xCBBB1D75, 0x20B9, 0x11D1, 0x82, 0x6D, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);

// State word bits of a bus.
constexpr DWORD KWBUS_PREPARED = 1u << 0;
constexpr DWORD KWBUS_PLAY_OPEN = 1u << 1;
constexpr DWORD KWBUS_PREVIEW_OPEN = 1u << 2;
constexpr DWORD KWBUS_PLAY_CUED = 1u << 3;
constexpr DWORD KWBUS_PREVIEW_CUED = 1u << 4;
constexpr DWORD KWBUS_PLAY_RUNNING = 1u << 5;
constexpr DWORD KWBUS_PREVIEW_RUNNING = 1u << 6;
constexpr DWORD KWBUS_MONITORING = 1u << 7;
constexpr DWORD KWBUS_END_REACHED = 1u << 9;
constexpr DWORD KWBUS_END_REACHED2 = 1u << 10;
constexpr DWORD KWBUS_ABORT = 1u << 11;
constexpr DWORD KWBUS_HOLD_A = 1u << 12;
constexpr DWORD KWBUS_PASS = 1u << 13;
constexpr DWORD KWBUS_HOLD_B = 1u << 14;
constexpr DWORD KWBUS_METER_OUT = 1u << 16;
constexpr DWORD KWBUS_MUTED = 1u << 17;
constexpr DWORD KWBUS_SOLO_MUTED = 1u << 18;
constexpr DWORD KWBUS_SOLO = 1u << 19;
constexpr DWORD KWBUS_METER_AVERAGE = 1u << 20;
constexpr DWORD KWBUS_METER_IN = 1u << 21;
constexpr DWORD KWBUS_METRONOME = 1u << 22;
constexpr DWORD KWBUS_EFFECTS = 1u << 23;  // an effect chain runs on the bus's block
constexpr DWORD KWBUS_RATE_REVERSED = 1u << 24;
constexpr DWORD KWBUS_BACK_REQUESTED = 1u << 25;
constexpr DWORD KWBUS_BACKWARDS = 1u << 26;
constexpr DWORD KWBUS_VARISPEED = 1u << 27;

constexpr DWORD KWBUS_RUNNING_ANY = KWBUS_PLAY_CUED | KWBUS_PREVIEW_CUED | KWBUS_PLAY_RUNNING | KWBUS_PREVIEW_RUNNING;

// Bus properties.
constexpr DWORD KWBUSPROP_64 = 64;
constexpr DWORD KWBUSPROP_RECORDLENGTH = 97;
constexpr DWORD KWBUSPROP_IGNORED = 96;
constexpr DWORD KWBUSPROP_4096 = 4096;
constexpr DWORD KWBUSPROP_RINGTIME = 7;
constexpr DWORD KWBUSPROP_KEEPOPEN = 130;
// Hardware bus only: the device buffer time (also the port's latency while playing), the
// port's latency, and two port properties passed through (prefer packed 24-bit, and 68).
constexpr DWORD KWBUSPROP_DEVICEBUFFERTIME = 6;
constexpr DWORD KWBUSPROP_LATENCY = 8;
constexpr DWORD KWBUSPROP_PACKED24 = 114;
constexpr DWORD KWBUSPROP_PORT68 = 115;

struct IKWMixerIn : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetName(const char* text) = 0;
    virtual LONG STDMETHODCALLTYPE GetKind() = 0;
    virtual LONG STDMETHODCALLTYPE GetId() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNumber(LONG number) = 0;
    virtual LONG STDMETHODCALLTYPE GetNumber() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClientList(void* list, ULONG_PTR data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetClientList(void** list, ULONG_PTR* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLabel(char* buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLabel(const char* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRate(double rate, DWORD ramp) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRate(double* rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRateReversed(DWORD on) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRateReversed(LONG* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceFormat(WAVEFORMATEX* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDeviceFormat(const WAVEFORMATEX* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSolo(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSolo() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSilenced() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMute(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsMuted() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelGains(const double* values, DWORD mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelGains(double* values, DWORD mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPass(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPass() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsHeldOrSoloMuted() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsHeld() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGains(const double* gains) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGains(double* gains) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPan(float x, LONG a, LONG b, LONG c, LONG d, LONG e, LONG f) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPan(float* x, LONG* a, LONG* b, LONG* c, LONG* d, LONG* e, LONG* f) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOptionFlag(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsOptionFlag() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEndTime(LONGLONG time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEndTime(LONGLONG* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableMeter(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMeterPeaks(LONGLONG time, float* peaks, DWORD* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush(LONGLONG start, LONGLONG length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLoopPoints(LONGLONG anchor, const _tag_looppoint* loop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLoopPoints(_tag_looppoint* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFromMixer() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutput(DWORD routing, DWORD mask) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputId(LONG* id, DWORD mask) = 0;
    virtual LONGLONG STDMETHODCALLTYPE GetOutputBlockFrames() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputPort(IKWAudioOutPort** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Prepare(const WAVEFORMATEX* format, BOOL rendering) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddInput(IKWMixerIn* source, const WAVEFORMATEX* format, DWORD mask,
                                               BOOL rendering) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unprepare() = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveInput(IKWMixerIn* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(LONGLONG time) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(LONGLONG time) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Cue(LONGLONG time) = 0;
    virtual HRESULT STDMETHODCALLTYPE Seek(LONGLONG time, LONGLONG end, const _tag_looppoint* loop) = 0;
    // Mixes frames of this bus at its own position into out (the caller's block, in the
    // caller's format). Result: S_OK mixed, KWE_SILENT nothing contributed, a failure.
    virtual HRESULT STDMETHODCALLTYPE MixInto(void* out, LONG callerKind, LONGLONG position, LONG frames,
                                              DWORD flags, DWORD outputMask, double rate, const _tag_looppoint* loop) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMetronomeCarrier(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLoopPointsIfIdle(DWORD unused, LONGLONG anchor, const _tag_looppoint* loop) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSoloMuted(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetHold(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEffectiveRate(double* out) = 0;
    // Input monitoring: the bus mixes while its inputs are heard live, with or without play.
    virtual HRESULT STDMETHODCALLTYPE StartMonitor() = 0;
    virtual HRESULT STDMETHODCALLTYPE StopMonitor() = 0;
    // Where the output at the end of the bus's first route plays now: 100-ns time and sample
    // position (out 0 first; S_FALSE without a route).
    virtual HRESULT STDMETHODCALLTYPE GetOutputPositionTime(LONGLONG* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputPositionSamples(LONGLONG* out) = 0;
    // Soft-synth buses: the MIDI port proxy in front of the synth (IID_IKWMIDIMixerOut only;
    // E_NOINTERFACE without one), the synth the bus renders from (replacing one relinks its
    // port; null on a bus without a synth does nothing), and that synth's IKWSoftSynth.
    virtual HRESULT STDMETHODCALLTYPE QueryMidiPort(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE AttachSynth(IUnknown* synth) = 0;
    virtual HRESULT STDMETHODCALLTYPE QuerySoftSynth(IKWSoftSynth** out) = 0;
};

// One route: a channel mask and the bus at its other end (not counted: the mixer owns the
// buses and takes routes down before it releases one).
struct KwBusRoute {
    DWORD mask;
    class KwBusNode* bus;
};

class KwBusNode : public KwComObject<IKWMixerIn> {
public:
    KwBusNode(KwMixer* owner, LONG kind);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE SetName(const char* text) override;
    LONG STDMETHODCALLTYPE GetKind() override { return kind_; }
    LONG STDMETHODCALLTYPE GetId() override { return id_; }
    HRESULT STDMETHODCALLTYPE SetNumber(LONG number) override;
    LONG STDMETHODCALLTYPE GetNumber() override { return number_; }
    HRESULT STDMETHODCALLTYPE SetClientList(void* list, ULONG_PTR data) override;
    HRESULT STDMETHODCALLTYPE GetClientList(void** list, ULONG_PTR* data) override;
    HRESULT STDMETHODCALLTYPE GetLabel(char* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE SetLabel(const char* text) override;
    HRESULT STDMETHODCALLTYPE SetRate(double rate, DWORD ramp) override;
    HRESULT STDMETHODCALLTYPE GetRate(double* rate) override;
    HRESULT STDMETHODCALLTYPE SetRateReversed(DWORD on) override;
    HRESULT STDMETHODCALLTYPE GetRateReversed(LONG* out) override;
    HRESULT STDMETHODCALLTYPE GetDeviceFormat(WAVEFORMATEX* out) override;
    HRESULT STDMETHODCALLTYPE SetDeviceFormat(const WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE SetSolo(BOOL on) override;
    HRESULT STDMETHODCALLTYPE IsSolo() override { return Test(KWBUS_SOLO); }
    HRESULT STDMETHODCALLTYPE IsSilenced() override { return Test(KWBUS_MUTED | KWBUS_SOLO_MUTED); }
    HRESULT STDMETHODCALLTYPE SetMute(BOOL on) override { return SetBit(KWBUS_MUTED, on); }
    HRESULT STDMETHODCALLTYPE IsMuted() override { return Test(KWBUS_MUTED); }
    HRESULT STDMETHODCALLTYPE SetChannelGains(const double* values, DWORD mask) override;
    HRESULT STDMETHODCALLTYPE GetChannelGains(double* values, DWORD mask) override;
    HRESULT STDMETHODCALLTYPE SetPass(BOOL on) override;
    HRESULT STDMETHODCALLTYPE IsPass() override { return Test(KWBUS_PASS); }
    HRESULT STDMETHODCALLTYPE IsHeldOrSoloMuted() override { return Test(KWBUS_HOLD_A | KWBUS_SOLO_MUTED); }
    HRESULT STDMETHODCALLTYPE IsHeld() override { return Test(KWBUS_HOLD_A); }
    HRESULT STDMETHODCALLTYPE SetGains(const double* gains) override;
    HRESULT STDMETHODCALLTYPE GetGains(double* gains) override;
    HRESULT STDMETHODCALLTYPE SetPan(float x, LONG a, LONG b, LONG c, LONG d, LONG e, LONG f) override;
    HRESULT STDMETHODCALLTYPE GetPan(float* x, LONG* a, LONG* b, LONG* c, LONG* d, LONG* e, LONG* f) override;
    HRESULT STDMETHODCALLTYPE SetOptionFlag(BOOL on) override;
    HRESULT STDMETHODCALLTYPE IsOptionFlag() override { return optionFlag_.load() ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) override;
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* out) override;
    HRESULT STDMETHODCALLTYPE SetEndTime(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE GetEndTime(LONGLONG* time) override;
    HRESULT STDMETHODCALLTYPE EnableMeter(BOOL on) override;
    HRESULT STDMETHODCALLTYPE GetMeterPeaks(LONGLONG time, float* peaks, DWORD* flags) override;
    HRESULT STDMETHODCALLTYPE Flush(LONGLONG start, LONGLONG length) override;
    HRESULT STDMETHODCALLTYPE SetLoopPoints(LONGLONG anchor, const _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE GetLoopPoints(_tag_looppoint* out) override;
    HRESULT STDMETHODCALLTYPE RemoveFromMixer() override;
    HRESULT STDMETHODCALLTYPE SetOutput(DWORD routing, DWORD mask) override;
    HRESULT STDMETHODCALLTYPE GetOutputId(LONG* id, DWORD mask) override;
    LONGLONG STDMETHODCALLTYPE GetOutputBlockFrames() override;
    HRESULT STDMETHODCALLTYPE GetOutputPort(IKWAudioOutPort** out) override;
    HRESULT STDMETHODCALLTYPE Prepare(const WAVEFORMATEX* format, BOOL rendering) override;
    HRESULT STDMETHODCALLTYPE AddInput(IKWMixerIn* source, const WAVEFORMATEX* format, DWORD mask,
                                       BOOL rendering) override;
    HRESULT STDMETHODCALLTYPE Unprepare() override;
    HRESULT STDMETHODCALLTYPE RemoveInput(IKWMixerIn* source) override;
    HRESULT STDMETHODCALLTYPE Open(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Start(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Cue(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE Seek(LONGLONG time, LONGLONG end, const _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE MixInto(void* out, LONG callerKind, LONGLONG position, LONG frames, DWORD flags,
                                      DWORD outputMask, double rate, const _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE SetMetronomeCarrier(BOOL on) override { return SetBit(KWBUS_METRONOME, on); }
    HRESULT STDMETHODCALLTYPE SetLoopPointsIfIdle(DWORD unused, LONGLONG anchor, const _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE SetSoloMuted(BOOL on) override { return SetBit(KWBUS_SOLO_MUTED, on); }
    HRESULT STDMETHODCALLTYPE SetHold(BOOL on) override { return SetBit(KWBUS_HOLD_B, on); }
    HRESULT STDMETHODCALLTYPE GetEffectiveRate(double* out) override;
    HRESULT STDMETHODCALLTYPE StartMonitor() override;
    HRESULT STDMETHODCALLTYPE StopMonitor() override;
    HRESULT STDMETHODCALLTYPE GetOutputPositionTime(LONGLONG* out) override;
    HRESULT STDMETHODCALLTYPE GetOutputPositionSamples(LONGLONG* out) override;
    HRESULT STDMETHODCALLTYPE QueryMidiPort(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE AttachSynth(IUnknown* synth) override;
    HRESULT STDMETHODCALLTYPE QuerySoftSynth(IKWSoftSynth** out) override;

    // Soft-synth buses (synthbus.cpp): the port proxy and the synth, each with a reference.
    void SetMidiPort(IKWMIDIMixerOut* port);
    IKWMIDIMixerOut* MidiPort() const { return midiPort_; }
    void SetSynthSource(IUnknown* synth);
    IUnknown* SynthSource() const { return synthSource_; }
    void ReleaseSynth();
    // What a synth bus renders in place of the client's block (mixing thread).
    LONG RenderSynth(void* destination, LONG frames, LONGLONG position);

    // The name of the device port at the end of this bus's output chain.
    HRESULT GetDevicePortName(char* buffer, DWORD size);
    // The bus's effect chain (its capture stream): the chain's graph (IKWGraphBuilder; the
    // stream and a new graph are made when the bus has none, and the stream opens while the
    // bus is prepared), the graph's plug-in count (S_FALSE without a stream), capture switched
    // on (a stream with a graph of its own) or off (the stream closed and let go), and a given
    // graph to run. The chain processes each block after the bus's sources and before the
    // client's bus output; when the bus falls silent, what the chain still holds is drained.
    HRESULT GetCaptureStream(void** out);
    HRESULT GetCaptureInfo(LONG* out);
    HRESULT EnableCapture(BOOL on);
    HRESULT SetEffectGraph(IKWGraphBuilder* graph);
    KwEffectStream* EffectStream() const { return effect_; }
    // The chain's plug-ins announce their automation to the owner mixer's bus effect callback:
    // every chain the bus takes gets the bus's hook, and loses it before the bus lets it go
    // (each plug-in is then told it is detached). Hooking a chain again announces its
    // plug-ins afresh; UnhookEffects leaves the chain without a hook until HookEffects.
    void HookEffects();
    void UnhookEffects();
    // Passes a notification to every output (the last non-zero answer; 0 when every output
    // answered 0 or there is none). The hardware buses end the chain: they hand it to the
    // mixer's notification callback.
    virtual HRESULT NotifyOutputs(DWORD code, DWORD value);

    // Engine-internal access (the mixer and the other buses).
    DWORD State() const { return state_.load(std::memory_order_acquire); }
    bool Has(DWORD bits) const { return (State() & bits) != 0; }
    void SetState(DWORD bits, bool on);
    void SetKind(LONG kind) { kind_ = kind; }
    void SetIdInternal(LONG id) { id_ = id; }
    void SetChannelCount(LONG channels) { channels_ = channels; }
    LONG ChannelCount() const { return channels_; }
    void SetOwner(KwMixer* owner) { owner_ = owner; }
    KwMixer* Owner() const { return owner_; }
    const std::vector<KwBusRoute>& Routes() const { return routes_; }
    const std::vector<KwBusRoute>& Inputs() const { return inputs_; }
    // Sets (or with null removes) the route under mask. KWE_NOCHANGE when bus is null.
    HRESULT SetOutputEntry(KwBusNode* bus, DWORD mask);
    // The first route sharing a bit with mask, or null.
    KwBusNode* FindOutput(DWORD mask) const;
    LONG BlockFrames() const { return blockFrames_; }
    const WAVEFORMATEX& MixFormat() const { return mixFormat_; }
    LONGLONG RenderPosition(int pair = 0) const { return renderPos_[pair]; }
    const _tag_looppoint& ActiveLoop() const { return loop_; }
    bool LoopPending() const { return pendingFlag_.load(std::memory_order_acquire); }
    ULONG_PTR ClientData() const { return clientData_; }
    const double* ChannelGainArray() const { return channelGains_; }
    void ResetMeters();
    KwMeterQueue& OutputMeter() { return meter_; }

    // Input metering: one queue per speaker pair (the first pair sharing a bit with mask) of
    // the peaks of what the client renders into the bus, two channels each, released as the
    // play position reaches them. S_FALSE when input metering is off or already so.
    HRESULT EnableInputMetering(BOOL on, DWORD mask);
    HRESULT MeterInputBlock(LONGLONG position, const void* data, LONG frames, double rate, bool backward, bool mark,
                            bool silent, DWORD mask);
    HRESULT GetInputPeaks(LONGLONG time, float* peaks, DWORD* flags, DWORD mask);
    // The queue of mask: made at preparation for every route, emptied at stop, and taken back
    // to a position at seek, flush and solo changes (writes after that position are redone).
    HRESULT AllocInputQueue(DWORD mask);
    void FreeInputQueues();
    HRESULT ResetInputQueue(DWORD mask);
    void SyncInputQueue(LONGLONG position, DWORD mask);

protected:
    ~KwBusNode() override;
    HRESULT Test(DWORD bits) const { return Has(bits) ? S_OK : S_FALSE; }
    HRESULT SetBit(DWORD bit, BOOL on) {
        SetState(bit, on != FALSE);
        return S_OK;
    }
    // The play position in samples of a 100-ns time at the mix rate.
    LONGLONG ToSamples(LONGLONG time) const;
    // Runs a transport step on the inputs that have one of the needed bits (every input when
    // need is 0; an output leaves the preview bus to its own steps). The first failure ends it.
    template <class Step>
    HRESULT ForInputs(DWORD need, Step step) {
        for (const KwBusRoute& r : inputs_) {
            if (kind_ == BUSTYPE_HARDWARE && r.bus->GetKind() == BUSTYPE_PREVIEW) continue;
            if (need && !r.bus->Has(need)) continue;
            const HRESULT hr = step(r.bus);
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }
    void AddInputEntry(KwBusNode* source, DWORD mask);
    bool RemoveInputEntry(KwBusNode* source);
    // Meters a finished chunk (mixing thread).
    void Meter(const void* data, LONG frames, LONGLONG position, double rate, bool mark, bool silent);
    // Sends the bus's client render message for a chunk; see MixInto.
    // outputMask: the output pair the block is for (the surround master renders one pair a call).
    LONG RenderClient(void* destination, LONG frames, LONGLONG position, DWORD flags, double rate,
                      DWORD outputMask = 0);
    // The metronome's clicks for the block, mixed into out at the mixer's metronome gains.
    HRESULT MixMetronome(void* out, LONGLONG position, LONG frames, double rate, int pair, int outChannels);
    // Mixes a finished chunk (the bus's block) into the caller's buffer at frame `done`.
    void MixOut(void* out, LONG done, const float* chunkData, LONG chunk, int pair, int outChannels,
                LONGLONG position, DWORD outputMask);
    void ApplyPendingLoopIfIdle();

    KwMixer* owner_;
    LONG kind_;
    std::atomic<DWORD> state_{0};
    std::atomic<DWORD> optionFlag_{0};
    LONG channels_ = 2;
    LONG property4096_ = 5;
    LONG property64_ = 32;
    LONG recordLength_ = 512;
    LONG recordCount_ = 1024;
    LONG id_ = 0;
    LONG number_ = -1;
    void* clientList_ = nullptr;
    ULONG_PTR clientData_ = 0;
    double rate_ = 1.0;
    double channelGains_[16];
    double gains_[2] = {1.0, 1.0};
    float panX_ = 0;
    LONG pan_[6] = {};
    char name_[260] = {};
    char label_[260] = {};
    std::vector<KwBusRoute> routes_;  // where this bus plays
    std::vector<KwBusRoute> inputs_;  // what plays into it, in a fixed order
    WAVEFORMATEX mixFormat_ = {};
    BOOL rendering_ = FALSE;
    LONG blockFrames_ = 0;
    std::unique_ptr<float[]> block_;   // the bus's block buffer
    std::unique_ptr<float[]> pairBlock_;  // one speaker pair of a wider block (stereo)
    LONGLONG renderPos_[7] = {};       // per output pair
    LONGLONG endTime_ = 0;
    LONGLONG endSample_ = 0;
    _tag_looppoint loop_ = {};
    _tag_looppoint pendingLoop_ = {};
    std::atomic<bool> pendingFlag_{false};
    std::atomic<LONG> wrapsInFlight_{0};
    // Counted by the mixing thread, set back by a stop or an open on the caller's.
    std::atomic<LONG> passCount_{0};
    KwMeterQueue meter_;
    KwMeterQueue inputMeters_[7];

    // The effect chain and its positions: what was fed (the render position) and what came
    // back (the capture position), per output pair.
    HRESULT MakeEffectStream();
    void OpenEffectStream();
    void SeekEffectStream(LONGLONG time);
    KwEffectStream* effect_ = nullptr;
    bool captureResync_ = true;
    LONGLONG capturePos_[7] = {};
    LONGLONG nextPos_[7] = {};
    IUnknown* synthSource_ = nullptr;
    IKWSoftSynth* synthRender_ = nullptr;
    IKWMIDIMixerOut* midiPort_ = nullptr;
};

// Copies a name into a fixed field: at most limit - 1 characters and a terminator.
void KwBus_CopyName(char* field, const char* text, size_t limit);
