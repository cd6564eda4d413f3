// The mixer object: the root of the engine's audio graph for one device. It owns one
// hardware bus per output port, the master, the sub buses, the FX buses and the preview bus;
// it numbers, names, routes and removes them (routing words are checked: an unknown bus or a
// route that would feed a bus into itself is refused), keeps the loop records, hands the play
// rate to its hardware buses, and relays render messages to the program's callback with a
// callback record per relaying thread. Configuration runs on the caller's thread while the
// transport holds play suspended; the relays and TakeRate run on the ports' threads.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "kernel/engine/bus.h"
#include "kernel/engine/drivers/audiodriver.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/foundation/comobject.h"

class KwHardwareBus;
struct IKWAudioSystem;
struct IKwReadAudioStream;
class KwMixerMidi;
class KwRecordPort;
struct IKWMixerOut;

DEFINE_GUID(IID_IKWMixer, 0xCBBB1D74, 0x20B9, 0x11D1, 0x82, 0x6D, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);
DEFINE_GUID(IID_IEnumKWMixerIn, 0xCBBB1D77, 0x20B9, 0x11D1, 0x82, 0x6D, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09);

DEFINE_GUID(IID_IEnumKWMixerOut, 0x73B1E751, 0x1951, 0x11D2, 0x96, 0x4C, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);

// Walks the mixer's input ports (one record port per input port of the device), in order.
struct IEnumKWMixerOut : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWMixerOut** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumKWMixerOut** out) = 0;
};

// Walks the outputs, the master and sub buses, the FX buses, then the preview bus.
struct IEnumKWMixerIn : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWMixerIn** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumKWMixerIn** out) = 0;
};

// Mixer state word bits.
constexpr DWORD KWMIXER_INITIALISED = 0x1;
constexpr DWORD KWMIXER_AUDIO_PREPARED = 0x2;
constexpr DWORD KWMIXER_RUNNING_STAGE = 0x4;
constexpr DWORD KWMIXER_POSITIONED = 0x8;
constexpr DWORD KWMIXER_STREAMING = 0x10;
constexpr DWORD KWMIXER_INPUT_PREPARED = 0x20;
constexpr DWORD KWMIXER_STARTED = 0x80;
constexpr DWORD KWMIXER_PREVIEW_HOLDS = 0x1000;
constexpr DWORD KWMIXER_RENDER_PREPARED = 0x4000;
constexpr DWORD KWMIXER_RENDERING = 0x8000;
constexpr DWORD KWMIXER_TIMED_OUT = 0x10000;

// The play and preview channels (mixer_play.cpp): path open, cued, running.
constexpr DWORD KWMIXER_PLAY_OPEN = 0x4;
constexpr DWORD KWMIXER_PLAY_CUED = 0x8;
constexpr DWORD KWMIXER_PLAY_RUNNING = 0x10;
constexpr DWORD KWMIXER_PREVIEW_OPEN = 0x400;
constexpr DWORD KWMIXER_PREVIEW_CUED = 0x800;
constexpr DWORD KWMIXER_PREVIEW_RUNNING = 0x1000;

// The record side (record_control.cpp): the record path open, recording, input monitoring
// running and to be restarted when the play path closes.
constexpr DWORD KWMIXER_RECORD_OPEN = 0x40;
constexpr DWORD KWMIXER_MONITORING = 0x100;
constexpr DWORD KWMIXER_MONITOR_RESTART = 0x200;
constexpr DWORD KWMIXER_RECORDING = 0x20000;
// Monitor option bit: stopping the monitors leaves the MIDI inputs running.
constexpr DWORD KWMIXER_MONITOR_KEEP_MIDI = 1u << 18;

// Mixer option bits.
constexpr DWORD KWMIXOPT_REVERSE = 0x40;
constexpr DWORD KWMIXOPT_HWBUILT = 0x80;
constexpr DWORD KWMIXOPT_METRONOME = 0x100;
constexpr DWORD KWMIXOPT_CLASSTHREAD = 0x400;  // a driver class serves its ports on its own worker

// Told on the device's thread that the device changed its stream format under a prepared
// graph: the hook's owner (the transport) stops what runs, calls ApplyFormatChange under
// its own lock on a thread of its own, and starts play again. The hook only takes note.
using KWMIXERFORMATHOOK = void (*)(void* context);

// The bus-mix callback of the program: (record, mix format, destination, source format,
// source, frames, five pan values, channel gains, stage, pan mode, reserved).
using KWBUSMIXCALLBACK = LONG (*)(_tmixercb* record, const WAVEFORMATEX* destFormat, void* destination,
                                  const WAVEFORMATEX* srcFormat, const void* source, LONG frames, const double* pan,
                                  const double* gains, LONG stage, LONG panMode, LONG reserved);

// The record callback of the program: (mixer, message, context, the port's format, data,
// the port's assignment, flags, position, frames, reserved).
using KWRECORDCALLBACK = LONG (*)(IKWMixer* mixer, LONG message, void* context, const WAVEFORMATEX* format,
                                  void* data, LONG assignment, DWORD flags, LONGLONG position, DWORD frames,
                                  DWORD reserved);

struct IMediaParams;
struct IMediaParamInfo;
// The program's bus effect automation callback: (mixer, bus, the chain's announcement code,
// context, the plug-in's position in the chain, its two automation interfaces, 64-bit stream
// time and length as two words each, flags). The announcements of every bus's chain reach it.
using KWBUSFXCALLBACK = LONG (*)(IKWMixer* mixer, IKWMixerIn* bus, DWORD code, void* context, LONG fxIndex,
                                 IMediaParams* params, IMediaParamInfo* info, DWORD word1, DWORD word2, DWORD word3,
                                 DWORD word4, DWORD word5);

struct IKWMixer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ResetDevice() = 0;
    virtual LONG STDMETHODCALLTYPE TakeBusChangeFlags() = 0;
    virtual HRESULT STDMETHODCALLTYPE TestState02() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPlayPrepared() = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRenderingPrepared() = 0;
    virtual HRESULT STDMETHODCALLTYPE TestState10() = 0;
    virtual HRESULT STDMETHODCALLTYPE HasTimedOut() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetName(const char* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConfiguration(LONG* type, DWORD* channels, DWORD* pairs, DWORD* subBuses,
                                                       DWORD* fxBuses) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetType(LONG* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMixerType(LONG type, LONG channels) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferTime(LONGLONG* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRate(double rate, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPlaybackRate(double* rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetReverse(DWORD on) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetReversePlayback(LONG* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceAudioFormat(WAVEFORMATEX* out, BOOL input) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDeviceAudioFormat(const WAVEFORMATEX* format, BOOL input) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEndTime(LONGLONG time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPref(DWORD id, void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPref(DWORD id, void* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddMainBus(DWORD routing, IKWMixerIn** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddFXBus(LONG target, IKWMixerIn** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveBus(LONG id) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAllBuses(LONG kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFXBusAssignment(LONG fxId, LONG* target) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetFXBusAssignment(LONG fxId, LONG target) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMetronomeMute(BOOL mute) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMetronomeMute() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMetronomeGain(const double* gains) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMetronomeGain(double* gains) = 0;
    virtual HRESULT STDMETHODCALLTYPE Flush(LONG kind, LONG id, LONGLONG start, LONGLONG length) = 0;
    virtual HRESULT STDMETHODCALLTYPE FlushHardware(LONGLONG start, LONGLONG length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLength(LONGLONG time) = 0;
    virtual LONGLONG STDMETHODCALLTYPE GetLength() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUserValue(LONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetContext(void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContext(void** context) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartPlayRecord(LONGLONG time) = 0;
    virtual HRESULT STDMETHODCALLTYPE StopPlayRecord() = 0;
    virtual HRESULT STDMETHODCALLTYPE SeekPlayRecord(LONGLONG time) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLoopPoints(LONGLONG anchor, _tag_looppoint* loop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLoopPoints(_tag_looppoint* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreviewLoopPoints(LONGLONG anchor, _tag_looppoint* loop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPreviewLoopPoints(_tag_looppoint* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBus(IKWMixerIn** out, LONG kind, LONG id) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumBus(IKWMixerIn** out, LONG kind, DWORD position) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutDevice(void** out, LONG kind, DWORD index) = 0;
    virtual LONG STDMETHODCALLTYPE NumBusTypePorts(LONG kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMainBusRouting(DWORD* routing, DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMainBusRouting(const DWORD* routing, DWORD count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSubBusRouting(DWORD* routing, DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSubBusRouting(const DWORD* routing, DWORD count) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFXPortAssignments(IEnumKWMixerIn** out) = 0;
    // One fill ratio per open hardware bus, at most capacity of them; count says how many.
    virtual HRESULT STDMETHODCALLTYPE GetCirbufFillRatios(double* ratios, DWORD capacity, DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDriverModelandName(AUDIODRVMODEL* model, char* name, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDriverModelandName(AUDIODRVMODEL model, const char* name, DWORD unused) = 0;
    virtual HRESULT STDMETHODCALLTYPE NotifyNodes(DWORD code, BOOL toInputs, DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBusCaptureStream(void** out, LONG kind, LONG id) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMetronomeOnPreview(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputPortName(char* name, DWORD size, LONG number, LONG id) = 0;
    // A soft-synth bus rendering synth, playing into the master-list bus with id target.
    virtual HRESULT STDMETHODCALLTYPE AddSynthBus(IUnknown* synth, LONG target, IKWMixerIn** out) = 0;
    // S_OK while the rendering state bit is set, else S_FALSE.
    virtual HRESULT STDMETHODCALLTYPE IsRendering() = 0;
    // The mixer's driver manager, class or device by interface (referenced), else the audio
    // system's answer; E_NOINTERFACE without one.
    virtual HRESULT STDMETHODCALLTYPE QueryAudioInterface(REFIID iid, void** out) = 0;
    // State queries: started or monitoring; monitoring; a preview holds the device.
    virtual HRESULT STDMETHODCALLTYPE TestState80or100() = 0;
    virtual HRESULT STDMETHODCALLTYPE TestState100() = 0;
    virtual HRESULT STDMETHODCALLTYPE TestState1000() = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumInputPorts(IEnumKWMixerOut** out) = 0;
    // A sync source bound to the mixer (made by the sync services the transport installs),
    // after which the clock output is chosen again.
    virtual HRESULT STDMETHODCALLTYPE CreateSyncObject(void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE QuerySyncSource(void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IUnknown* source) = 0;
    // Fires the due events of the mixer's timer (when it has one).
    virtual HRESULT STDMETHODCALLTYPE ServiceTimer() = 0;
    // The clock position the last clock query found (100 ns).
    virtual HRESULT STDMETHODCALLTYPE GetClockPositionCached(LONGLONG* position) = 0;
};

// What the transport installs for the mixer's sync operations: the mixer's sync source lives
// with the transport's clocks, which the mixer may not name.
struct KwMixerSyncServices {
    // A sync source bound to mixer, as IKWSyncSource in out.
    HRESULT (*createSyncObject)(KwMixer* mixer, void** out);
    // Fires the due events of a timer the mixer was given.
    void (*serviceTimer)(IUnknown* timer);
};
void KwMixer_InstallSyncServices(const KwMixerSyncServices* services);

struct IKWMIDIDriverManager;
// The mixer's three constructors (a driver class, a device, a driver manager as its source;
// the owner and the MIDI driver manager are kept when given), each with one reference for
// the caller, null when out of memory; and its initialisation.
KwMixer* MixerObj_ConstructDefault(IKWAudioSystem* owner, IKWAudioDriverClass* driverClass,
                                   IKWMIDIDriverManager* midiManager);
KwMixer* MixerObj_ConstructForDevice(IKWAudioSystem* owner, IKWAudioDevice* device, IKWMIDIDriverManager* midiManager);
KwMixer* MixerObj_ConstructWithDriverManager(IKWAudioSystem* owner, IKWAudioDriverManager* manager,
                                             IKWMIDIDriverManager* midiManager);
HRESULT MixerObj_Init(KwMixer* mixer, LONG type, LONG channels, DWORD subBuses);
// Gives back the constructor's reference; the last one destroys the mixer (buses, ports,
// sources and the rate lock go in the destructor).
void MixerObj_Destroy(KwMixer* mixer);

class KwMixer : public KwComObject<IKWMixer> {
public:
    // A mixer that plays through one device (a reference is kept).
    static KwMixer* ConstructForDevice(IKWAudioDevice* device);
    // A mixer over every port of an audio driver manager (a reference is kept; Init makes
    // its own manager when the mixer was given no source at all).
    static KwMixer* ConstructWithDriverManager(IKWAudioDriverManager* manager);
    // A mixer that plays through the ports of a whole driver class (a reference is kept; Init
    // opens the class and the mixer closes it when it goes).
    static KwMixer* ConstructForClass(IKWAudioDriverClass* driverClass);

    // Builds the hardware buses from the device's output ports, the master, subBuses sub
    // buses and the preview bus. Type 1 or 2; 1 to 14 channels.
    HRESULT Init(LONG type, LONG channels, DWORD subBuses);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE ResetDevice() override;
    LONG STDMETHODCALLTYPE TakeBusChangeFlags() override;
    HRESULT STDMETHODCALLTYPE TestState02() override { return Test(KWMIXER_AUDIO_PREPARED); }
    HRESULT STDMETHODCALLTYPE IsPlayPrepared() override { return Test(KWMIXER_AUDIO_PREPARED | KWMIXER_INPUT_PREPARED); }
    HRESULT STDMETHODCALLTYPE IsRenderingPrepared() override { return Test(KWMIXER_RENDER_PREPARED); }
    HRESULT STDMETHODCALLTYPE IsRendering() override { return Test(KWMIXER_RENDERING); }
    HRESULT STDMETHODCALLTYPE TestState10() override { return Test(KWMIXER_STREAMING); }
    HRESULT STDMETHODCALLTYPE HasTimedOut() override { return Test(KWMIXER_TIMED_OUT); }
    HRESULT STDMETHODCALLTYPE TestState80or100() override { return Test(KWMIXER_STARTED | KWMIXER_MONITORING); }
    HRESULT STDMETHODCALLTYPE TestState100() override { return Test(KWMIXER_MONITORING); }
    HRESULT STDMETHODCALLTYPE TestState1000() override { return Test(KWMIXER_PREVIEW_HOLDS); }
    HRESULT STDMETHODCALLTYPE QueryAudioInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE EnumInputPorts(IEnumKWMixerOut** out) override;
    HRESULT STDMETHODCALLTYPE CreateSyncObject(void** out) override;
    HRESULT STDMETHODCALLTYPE QuerySyncSource(void** out) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IUnknown* source) override;
    HRESULT STDMETHODCALLTYPE ServiceTimer() override;
    HRESULT STDMETHODCALLTYPE GetClockPositionCached(LONGLONG* position) override;
    // The timer ServiceTimer advances (a reference is kept; null: none).
    void SetTimer(IUnknown* timer);
    // The outputs and input the clock follows, as the last CreateSyncObject chose them.
    KwHardwareBus* ClockBus() const { return clockBus_; }
    KwRecordPort* ClockPort() const { return clockPort_; }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override;
    HRESULT STDMETHODCALLTYPE SetName(const char* name) override;
    HRESULT STDMETHODCALLTYPE GetConfiguration(LONG* type, DWORD* channels, DWORD* pairs, DWORD* subBuses,
                                               DWORD* fxBuses) override;
    HRESULT STDMETHODCALLTYPE GetType(LONG* type) override;
    HRESULT STDMETHODCALLTYPE SetMixerType(LONG type, LONG channels) override;
    HRESULT STDMETHODCALLTYPE GetBufferTime(LONGLONG* time) override;
    HRESULT STDMETHODCALLTYPE SetRate(double rate, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetPlaybackRate(double* rate) override;
    HRESULT STDMETHODCALLTYPE SetReverse(DWORD on) override;
    HRESULT STDMETHODCALLTYPE GetReversePlayback(LONG* out) override;
    HRESULT STDMETHODCALLTYPE GetDeviceAudioFormat(WAVEFORMATEX* out, BOOL input) override;
    HRESULT STDMETHODCALLTYPE SetDeviceAudioFormat(const WAVEFORMATEX* format, BOOL input) override;
    HRESULT STDMETHODCALLTYPE SetEndTime(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE GetPref(DWORD id, void* value) override;
    HRESULT STDMETHODCALLTYPE SetPref(DWORD id, void* value) override;
    HRESULT STDMETHODCALLTYPE AddMainBus(DWORD routing, IKWMixerIn** out) override;
    HRESULT STDMETHODCALLTYPE AddFXBus(LONG target, IKWMixerIn** out) override;
    HRESULT STDMETHODCALLTYPE RemoveBus(LONG id) override;
    HRESULT STDMETHODCALLTYPE RemoveAllBuses(LONG kind) override;
    HRESULT STDMETHODCALLTYPE GetFXBusAssignment(LONG fxId, LONG* target) override;
    HRESULT STDMETHODCALLTYPE SetFXBusAssignment(LONG fxId, LONG target) override;
    HRESULT STDMETHODCALLTYPE SetMetronomeMute(BOOL mute) override;
    HRESULT STDMETHODCALLTYPE GetMetronomeMute() override;
    HRESULT STDMETHODCALLTYPE SetMetronomeGain(const double* gains) override;
    HRESULT STDMETHODCALLTYPE GetMetronomeGain(double* gains) override;
    HRESULT STDMETHODCALLTYPE Flush(LONG kind, LONG id, LONGLONG start, LONGLONG length) override;
    HRESULT STDMETHODCALLTYPE FlushHardware(LONGLONG start, LONGLONG length) override;
    HRESULT STDMETHODCALLTYPE SetLength(LONGLONG time) override;
    LONGLONG STDMETHODCALLTYPE GetLength() override;
    HRESULT STDMETHODCALLTYPE SetUserValue(LONG value) override;
    HRESULT STDMETHODCALLTYPE SetContext(void* context) override;
    HRESULT STDMETHODCALLTYPE GetContext(void** context) override;
    HRESULT STDMETHODCALLTYPE StartPlayRecord(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE StopPlayRecord() override;
    HRESULT STDMETHODCALLTYPE SeekPlayRecord(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE SetLoopPoints(LONGLONG anchor, _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE GetLoopPoints(_tag_looppoint* out) override;
    HRESULT STDMETHODCALLTYPE SetPreviewLoopPoints(LONGLONG anchor, _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE GetPreviewLoopPoints(_tag_looppoint* out) override;
    HRESULT STDMETHODCALLTYPE GetBus(IKWMixerIn** out, LONG kind, LONG id) override;
    HRESULT STDMETHODCALLTYPE EnumBus(IKWMixerIn** out, LONG kind, DWORD position) override;
    HRESULT STDMETHODCALLTYPE GetOutDevice(void** out, LONG kind, DWORD index) override;
    LONG STDMETHODCALLTYPE NumBusTypePorts(LONG kind) override;
    HRESULT STDMETHODCALLTYPE GetMainBusRouting(DWORD* routing, DWORD* count) override;
    HRESULT STDMETHODCALLTYPE SetMainBusRouting(const DWORD* routing, DWORD count) override;
    HRESULT STDMETHODCALLTYPE GetSubBusRouting(DWORD* routing, DWORD* count) override;
    HRESULT STDMETHODCALLTYPE SetSubBusRouting(const DWORD* routing, DWORD count) override;
    HRESULT STDMETHODCALLTYPE EnumFXPortAssignments(IEnumKWMixerIn** out) override;
    HRESULT STDMETHODCALLTYPE GetCirbufFillRatios(double* ratios, DWORD capacity, DWORD* count) override;
    // The model and name of the driver class or device the mixer plays through (-1 and ""
    // first); S_FALSE with neither.
    HRESULT STDMETHODCALLTYPE GetDriverModelandName(AUDIODRVMODEL* model, char* name, DWORD size) override;
    // Moves an initialised, unprepared mixer onto the driver model and device that its audio
    // system names: the hardware buses and input ports are built again from the new source,
    // the master's pairs, the sub buses and the preview bus routed afresh (FX buses keep
    // theirs). Model 11 also hands the device its buffer time and a speaker mask. When the
    // new source yields no hardware bus the mixer keeps its old outputs and answers the failure.
    HRESULT STDMETHODCALLTYPE SetDriverModelandName(AUDIODRVMODEL model, const char* name, DWORD unused) override;
    // Hands a notification down the graph: the device answers it when the mixer plays through
    // one; otherwise every input port (toInputs) or every bus of the master list passes it to
    // its outputs. The first failure ends it.
    HRESULT STDMETHODCALLTYPE NotifyNodes(DWORD code, BOOL toInputs, DWORD value) override;
    // The effect chain (IKWGraphBuilder) of the bus of that kind and id, made when the bus has
    // none.
    HRESULT STDMETHODCALLTYPE GetBusCaptureStream(void** out, LONG kind, LONG id) override;
    // The program's handler of the buses' effect chain notifications (the bus added); a
    // mixer without one answers S_FALSE.
    using KWFXNOTIFYPROC = HRESULT (*)(void* context, IKWMixerIn* bus, IKWGraphBuilder* graph, DWORD code,
                                       ULONG_PTR a, ULONG_PTR b, ULONG_PTR c, ULONG_PTR d);
    void SetEffectNotify(KWFXNOTIFYPROC callback, void* context);
    // The program's further notification callback: (the object that notifies, code, context,
    // two words). Notifications handed down the graph (NotifyNodes) reach it at the hardware
    // buses through NotifyRelay, which passes them on unchanged with the stored context as the
    // third argument (S_OK without a callback, as an output nobody listens to).
    using KWMIXERNOTIFYPROC = HRESULT (*)(IUnknown* from, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b);
    HRESULT SetNotifyCallback(KWMIXERNOTIFYPROC callback, void* context);
    static HRESULT NotifyRelay(IUnknown* from, DWORD code, void* mixer, ULONG_PTR a, ULONG_PTR b);
    HRESULT NotifyEffect(KwBusNode* bus, IKWGraphBuilder* graph, DWORD code, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c,
                         ULONG_PTR d);
    // The bus effect automation callback and its context (null: none). The plug-ins already on
    // the buses' chains announce themselves to the new callback; when the callback or its
    // context changes, they are first told to the old one as detached. Caller's thread, while
    // the transport holds play suspended.
    HRESULT SetBusFxCallback(KWBUSFXCALLBACK callback, void* context);
    KWBUSFXCALLBACK BusFxCallback(void** context) const;
    // A bus chain's announcement handed to the callback (any thread); S_FALSE without one.
    LONG CallBusFx(KwBusNode* bus, DWORD code, LONG fxIndex, IMediaParams* params, IMediaParamInfo* info, DWORD w1,
                   DWORD w2, DWORD w3, DWORD w4, DWORD w5);
    // The audio system that made the mixer: asked for the driver model objects (a reference
    // is kept, so the mixer never asks a system that is gone).
    void SetAudioSystem(IKWAudioSystem* owner);
    IKWAudioSystem* AudioSystem() const { return audioSystem_; }
    IKWAudioDriverClass* DriverClass() const { return driverClass_; }
    // The metronome is mixed into the preview bus, whatever on says; the main buses stop
    // carrying it.
    HRESULT STDMETHODCALLTYPE SetMetronomeOnPreview(BOOL on) override;
    // The name of the device's input port numbered number, or with the id id (S_FALSE when
    // none): the ports are kept in the device's order, numbered from 0, and that number is
    // also their id.
    HRESULT STDMETHODCALLTYPE GetInputPortName(char* name, DWORD size, LONG number, LONG id) override;
    // A soft-synth bus: the synth is attached (the MIDI part gives it a port proxy) before the
    // bus joins the synth bus list; it plays under mask 3 into the master-list bus with id
    // target (none: nowhere) and is named "Synth n". S_FALSE while the mixer runs.
    HRESULT STDMETHODCALLTYPE AddSynthBus(IUnknown* synth, LONG target, IKWMixerIn** out) override;
    // The device's input ports, in its order (the record side opens them).
    const std::vector<IKWAudioInPort*>& InputPorts() const { return inputPorts_; }

    // The preview loop record alone, as SetPreviewLoopPoints updates it, with nothing sent: the
    // MIDI preview's seek moves its buses and port itself and tells nobody of the loop.
    void UpdatePreviewLoopRecord(const _tag_looppoint& loop);
    void SetStartPosition(LONGLONG samples) {
        std::lock_guard<std::mutex> hold(recordLock_);
        startPosition_ = samples;
    }

    // What the audio preparation installs: the program's callbacks and the render format.
    void InstallCallbacks(KWMIXERCALLBACK mixerCallback, void* context, KWBUSMIXCALLBACK busMix);
    void SetRenderFormat(const WAVEFORMATEX* format);
    const WAVEFORMATEX& RenderFormat() const { return renderFormat_; }
    // Prepares every bus for the render format down its routes (and undoes it).
    HRESULT PrepareBuses();
    HRESULT UnprepareBuses();
    // Installs (null: removes) the hook; once this returns no call of the old one runs.
    // Without a hook a format change is applied on the device's thread.
    void SetFormatChangeHook(KWMIXERFORMATHOOK hook, void* context);
    // Stops what still runs through the outputs and prepares the graph again for the device
    // format the last change reported: S_FALSE when no change waits. wasPlaying and position
    // (samples) say whether and where play ran (each may be null).
    HRESULT ApplyFormatChange(BOOL* wasPlaying, LONGLONG* position);

    // The play clock: the position of the first prepared hardware bus (the others are asked
    // for theirs first, which keeps their output positions current), also kept in the
    // callback record; 0 without one.
    HRESULT GetClockPosition(LONGLONG* position);
    // The relays of the mix (ports' threads).
    LONG CallClient(KwBusNode* bus, LONG message, void* buffer, DWORD flags, LONG extra, double rate,
                    LONGLONG position, LONG frames);
    // The program's bus mix: source (in `format`, the render format when null) mixed into
    // destination for the channel mask; its answer, 1 without a callback.
    LONG CallBusMix(KwBusNode* bus, LONG stage, LONGLONG position, LONG frames, void* destination,
                    const void* source, const WAVEFORMATEX* format = nullptr, DWORD channelMask = 0x3);
    bool HasBusMixCallback() const { return busMixCallback_ != nullptr; }
    // The per-period rate hand-out to a hardware bus (its rate update).
    void TakeRate(double* rate, DWORD* reverse);
    // Device events: format changes (13) and error texts (15).
    HRESULT OnDeviceEvent(DWORD code, ULONG_PTR argument);
    // The record ports' data callback (their workers' threads): the program's record callback
    // with the port's format and assignment.
    static LONG OnRecordPortMessage(IKWMixerOut* port, LONG message, void* context, void* data, DWORD flags,
                                    LONGLONG position, DWORD frames);

    // Preparation for play and record, and the play and preview channels (mixer_play.cpp).
    // The transport drives them in this order: prepare, open, cue, start, stop, close.
    HRESULT PreparePlayAndRecord(WAVEFORMATEX* format, KWMIXERCALLBACK play, void* playContext,
                                 KWRECORDCALLBACK record, void* recordContext);
    HRESULT UnprepareAll();
    // Play alone is for a stereo mixer; a surround one prepares play together with record.
    HRESULT PreparePlay(KWMIXERCALLBACK callback, WAVEFORMATEX* format, void* context);
    HRESULT UnpreparePlay();
    HRESULT PrepareRecord(KWRECORDCALLBACK callback, const WAVEFORMATEX* format, void* context);
    HRESULT UnprepareRecord();
    HRESULT OpenPlayEx(LONGLONG time, DWORD flags);
    HRESULT OpenPlay(LONGLONG time) { return OpenPlayEx(time, 0x35); }
    HRESULT ClosePlay();
    HRESULT CuePlay(LONGLONG time);
    HRESULT StartPlay(LONGLONG time);
    HRESULT StopPlay();
    HRESULT SeekPlay(LONGLONG time, LONGLONG end, const _tag_looppoint* loop);
    HRESULT OpenPreview(LONGLONG time);
    HRESULT ClosePreview();
    HRESULT CuePreview(LONGLONG time);
    HRESULT StartPreview(LONGLONG time);
    HRESULT StopPreview();
    HRESULT SeekPreview(LONGLONG time, LONGLONG end, const _tag_looppoint* loop);
    // Device-less preparation for rendering to a stream (renderprep.cpp): the main buses whose
    // bit of busMask is set, and the FX buses routed into them, are prepared at the caller's
    // rate, and the outputs hand over the whole float mix; the callback (null: the installed
    // one stays) replaces the play callback until UnprepareRendering puts it back.
    HRESULT PrepareRendering(KWMIXERCALLBACK callback, WAVEFORMATEX* format, void* context, DWORD busMask);
    HRESULT UnprepareRendering();
    // The start of a render from `time` (after PrepareRendering): the soft synths' MIDI outputs
    // prepared and armed, as a run's start step does, and the play path opened. Device ports
    // stay out: a render plays nothing into the outside world. PlayStop ends it.
    HRESULT StartRenderRun(LONGLONG time);
    // The main buses whose bit of busMask is set, and the FX and synth buses whose stereo
    // output feeds one of them, prepared for rendering; the first failure ends it.
    HRESULT PrepareSelectedBuses(DWORD busMask);
    // The transport's start step for the sides of a mask (1 play, 2 record, 0x40 monitor,
    // 0x30 MIDI): opens what the run needs. PlayStop and EndPreview close it again.
    HRESULT PrepareStart(LONGLONG time, DWORD mask);
    // The start step of a run that external sync prepares: the play side and the MIDI
    // outputs, so that the client renders the project from `time` once the run is cued.
    HRESULT PrepareStartAll(LONGLONG time) { return PrepareStart(time, 0x31); }
    // Whether input monitoring holds the device's buffers (it allocated them and frees them
    // when it stops): the play path neither allocates nor frees them again meanwhile.
    bool DeviceHeldByMonitor() const { return device_ && (state_.load() & KWMIXER_MONITORING); }
    HRESULT PlayStop();
    HRESULT EndPreview();
    // The end of play (100 ns; all ones: none), kept here so that buses prepared later get it.
    HRESULT SetPlayEnd(LONGLONG time);
    // How long after its start play is heard (100 ns; a negative delay is none): what a chase
    // sets so that play lands on the time code it arms for.
    HRESULT SetStartDelay(LONGLONG time);
    // The preview bus: its end, its hardware output and the bus that carries the metronome.
    HRESULT SetPreviewEndTime(LONGLONG time);
    HRESULT GetPreviewEndTime(LONGLONG* time);
    HRESULT SetPreviewPort(LONG hardwareBus);
    LONG GetPreviewPort();
    HRESULT SetMetronomeBus(LONG busId);
    LONG GetMetronomeOnPreview();
    HRESULT GetPreviewRenderPosition(LONGLONG* position);
    // Rendering to a stream instead of a device (renderstream.cpp, after PrepareRendering): a
    // read stream over the mix, and the two renderers its reads use:
    // the first output whose play path is open, or the outputs of the master's channel pairs
    // in mask (into the same channels of target). Times in 100 ns; target in the mix format.
    HRESULT CreateBusRenderStream(IKwReadAudioStream** out, ULONG bus, ULONG flags, LONGLONG start, LONGLONG length,
                                  const WAVEFORMATEX* format, LONGLONG clientValue);
    // The same with the client's mixer callback, through which the stream's reads then render
    // (it takes the rendering preparation's callback's place, with its context, until the
    // rendering is unprepared; null keeps that one). A callback needs the mixer prepared for
    // rendering (E_UNEXPECTED otherwise). `reserved` is not read.
    HRESULT CreateBusRenderStream(IKwReadAudioStream** out, ULONG bus, ULONG flags, LONGLONG start, LONGLONG length,
                                  KWMIXERCALLBACK callback, const WAVEFORMATEX* format, ULONG reserved,
                                  LONGLONG clientValue);
    HRESULT RenderFirstHardwareBus(LONGLONG time, LONGLONG duration, float* target, LONGLONG* rendered);
    HRESULT RenderChannelPairs(DWORD mask, LONGLONG time, LONGLONG duration, float* target, LONGLONG* rendered);
    // What the listener hears now (100 ns): play from the first hardware bus whose play path
    // is open (S_FALSE and the last seek position when none is), preview likewise.
    HRESULT GetPlayTime(LONGLONG* time);
    HRESULT GetPreviewTime(LONGLONG* time);

    // The record side (record_control.cpp): one record port per input port of the driver, in
    // its order; the record path (opened with play or alone), recording, and input
    // monitoring alone, through the transport's record run, or beside play. The counts say
    // how many inputs (record ports and MIDI monitors) were started or stopped.
    const std::vector<KwRecordPort*>& RecordPorts() const { return recordPorts_; }
    HRESULT GetDevicePosition(LONGLONG* frames);
    HRESULT OpenRecordPath(BOOL monitor);
    HRESULT CloseRecordPath();
    HRESULT CueRecord(LONGLONG time);
    HRESULT StartRecord(LONGLONG time);
    HRESULT StopRecord();
    void EndMidiRecord();
    HRESULT StartMonitoring(DWORD flag);
    HRESULT StopMonitoring(DWORD flag);
    HRESULT CueInputMonitor();
    HRESULT StartInputMonitor(int* count);
    HRESULT StopInputMonitor(int* count);
    HRESULT CuePlayMonitor();
    HRESULT StartPlayMonitor(LONGLONG time, int* count);
    HRESULT StopPlayMonitor(int* count);
    // The record run's end (100 ns) for every record port; the run's loop is the play loop.
    HRESULT SetRecordEnd(LONGLONG time);
    // The level controls of the record port with that assignment (S_FALSE when none has it).
    HRESULT GetInputPeak(LONG assignment, float* peaks, LONGLONG* out);
    HRESULT GetInputLevelRange(LONG assignment, DWORD* steps, DWORD* minimum);
    HRESULT SetInputLevels(LONG assignment, const DWORD* levels);
    HRESULT GetInputLevels(LONG assignment, DWORD* levels);

    // Engine-internal views of the graph.
    LONG Type() const { return type_; }
    // PreparePlay without its check of the mixer's kind (the combined preparation's play side).
    HRESULT PreparePlayPath(KWMIXERCALLBACK callback, WAVEFORMATEX* format, void* context);
    DWORD RenderRate() const { return renderFormat_.nSamplesPerSec; }
    bool IsRenderingPrepared() const { return (state_.load() & KWMIXER_RENDER_PREPARED) != 0; }
    IKWAudioDevice* Device() const { return device_; }
    const std::vector<KwBusNode*>& MasterBuses() const { return master_; }
    const std::vector<KwBusNode*>& FxBuses() const { return fx_; }
    const std::vector<KwHardwareBus*>& HardwareBuses() const { return hardware_; }
    KwBusNode* PreviewBus() const { return preview_; }
    // The synth buses: those added to the mixer and those the MIDI part's port proxies feed,
    // the preview synth's aside (it is the preview channel's).
    std::vector<KwBusNode*> SynthBuses() const;
    // The bus a routing word names for bus (null: no such bus).
    KwBusNode* ResolveRouting(KwBusNode* bus, DWORD routing) const;
    // True when routing bus into target would close a loop of buses.
    bool WouldCycle(KwBusNode* bus, KwBusNode* target) const;
    void RecomputeSoloAfterRoute(KwBusNode* bus);
    void CountUnderrun() { clientFaults_.fetch_add(1); }
    // Render replies the mix had to turn into silence (nonsense or failed client replies).
    LONGLONG ClientFaults() const { return clientFaults_.load(); }
    // A port's device went away (said on the port's servicing thread; no lock, no call out):
    // the transport's monitor ends the run and tells its client. Taken once per loss.
    void NoteDeviceLost() { deviceLost_.store(true); }
    bool TakeDeviceLost() { return deviceLost_.exchange(false); }
    DWORD State() const { return state_.load(); }
    void SetStateBits(DWORD bits, bool on);
    // The mixer's MIDI part: sources, port proxies, the preview synth (midimixer.h).
    KwMixerMidi& Midi() { return *midi_; }

protected:
    KwMixer() = default;
    ~KwMixer() override;

private:
    HRESULT Test(DWORD bits) const { return (state_.load() & bits) ? S_OK : S_FALSE; }
    bool Busy() const { return (state_.load() & (KWMIXER_RUNNING_STAGE | KWMIXER_STREAMING)) != 0; }
    KwBusNode* MakeBus(LONG kind);
    void Renumber();
    KwBusNode* FindById(const std::vector<KwBusNode*>& list, LONG id, size_t from = 0) const;
    HRESULT BuildInputPorts();
    HRESULT BuildHardwareBuses();
    HRESULT PrepareBusesFor(BOOL rendering);
    HRESULT RenderHardwareBus(KwHardwareBus* bus, LONGLONG position, LONGLONG frames, float* target, const int* map,
                              LONGLONG* rendered);
    void ReleaseSource();
    // The driver source's part of the play and preview steps: a device, or a whole driver
    // class, is told the same step (prepare, pre-roll, start, stop, unprepare).
    HRESULT SourcePrepare();
    HRESULT SourceUnprepare();
    HRESULT SourcePreRoll(LONGLONG time);
    HRESULT SourceStart(LONGLONG time);
    HRESULT SourceStop();
    bool HasSource() const { return device_ || driverClass_; }
    HRESULT BuildRecordPorts();
    void ReleaseRecordPorts();
    KwRecordPort* RecordPortFor(LONG assignment) const;
    HRESULT OpenDriver(const WAVEFORMATEX* format);
    void CloseDriver();
    void TellRecord(LONG message);
    HRESULT StartMidiMonitors(int* count);
    HRESULT StopMidiMonitors(int* count);

    IKWAudioDevice* device_ = nullptr;
    IKWAudioDriverClass* driverClass_ = nullptr;
    IKWAudioDriverManager* driverManager_ = nullptr;
    IUnknown* syncSource_ = nullptr;
    IUnknown* timer_ = nullptr;
    KwHardwareBus* clockBus_ = nullptr;
    KwRecordPort* clockPort_ = nullptr;
    bool classOpen_ = false;
    bool deviceAcquired_ = false;
    KWFXNOTIFYPROC fxNotify_ = nullptr;
    void* fxNotifyContext_ = nullptr;
    std::atomic<KWMIXERNOTIFYPROC> notifyCallback_{nullptr};
    std::atomic<void*> notifyContext_{nullptr};
    std::atomic<KWBUSFXCALLBACK> busFxCallback_{nullptr};
    std::atomic<void*> busFxContext_{nullptr};
    // Every bus that can carry an effect chain: the master list, FX, synth and preview buses.
    std::vector<KwBusNode*> ChainBuses() const;
    IKWAudioSystem* audioSystem_ = nullptr;
    LONG type_ = MIXERTYPE_STEREO;
    LONG channels_ = 2;
    std::atomic<DWORD> state_{0};
    DWORD options_ = 0x500;
    std::vector<KwHardwareBus*> hardware_;
    std::vector<KwBusNode*> master_;  // the master first, then the sub buses
    std::vector<KwBusNode*> fx_;
    std::vector<KwBusNode*> synth_;
    KwBusNode* preview_ = nullptr;
    std::vector<IKWAudioInPort*> inputPorts_;
    LONG property64_ = 32;
    LONG property112_ = 2;
    LONG property113_ = 0;
    LONG property16_ = 0;
    LONG property17_ = 0;
    LONG property4096_ = 5;
    LONGLONG bufferTime_ = 20000000;
    LONGLONG deviceBufferTime_ = 10000000;
    LONGLONG property10Time_ = 20000000;
    LONGLONG property11Time_ = 5000000;
    LONG nextBusId_ = 1;
    DWORD busChangeFlags_ = 0;
    char name_[260] = {};
    WAVEFORMATEX outputFormat_ = {};
    WAVEFORMATEX inputFormat_ = {};
    WAVEFORMATEX renderFormat_ = {};
    LONG userValue_ = 0;
    LONGLONG length_ = 0;
    double metronomeGains_[2] = {1.0, 1.0};
    LONGLONG shortestLoop_ = 10000;

    // Shared part of the callback record; each relaying thread copies it into its own record.
    // Written under recordLock_; a relay copies them only when it gets the lock at once (the
    // mixing thread never waits for a setter) and otherwise keeps its thread's last copy.
    _tag_looppoint loop_ = {};
    _tag_looppoint previewLoop_ = {};
    LONGLONG startPosition_ = 0;
    std::mutex recordLock_;
    std::atomic<LONGLONG> clockPosition_{0};  // written by the mixing thread's clock query
    KWMIXERCALLBACK mixerCallback_ = nullptr;
    void* mixerContext_ = nullptr;
    KWBUSMIXCALLBACK busMixCallback_ = nullptr;
    std::mutex formatLock_;  // the hook, and the format a change reported
    KWMIXERFORMATHOOK formatHook_ = nullptr;
    void* formatHookContext_ = nullptr;
    WAVEFORMATEX pendingFormat_ = {};
    bool formatPending_ = false;

    std::mutex rateLock_;
    double currentRate_ = 1.0;
    double pendingRate_ = 1.0;
    DWORD rateTakers_ = 0;

    std::atomic<LONGLONG> clientFaults_{0};
    std::atomic<bool> deviceLost_{false};
    std::unique_ptr<KwMixerMidi> midi_;

    // The block a render's read has a hardware bus fill: made by the device-less preparation
    // and freed at its end, so that a read allocates nothing; a longer read is rendered a block
    // at a time.
    static constexpr LONG kRenderBlockFrames = 65536;
    std::unique_ptr<BYTE[]> renderBlock_;
    size_t renderBlockFrameBytes_ = 0;
    // What the device-less preparation put aside.
    WAVEFORMATEX savedRenderFormat_ = {};
    WAVEFORMATEX savedOutputFormat_ = {};
    KWMIXERCALLBACK savedCallback_ = nullptr;
    void* savedContext_ = nullptr;

    // Play preparation and channel state (mixer_play.cpp).
    KWRECORDCALLBACK recordCallback_ = nullptr;
    void* recordContext_ = nullptr;
    WAVEFORMATEX recordFormat_ = {};
    std::vector<KwRecordPort*> recordPorts_;
    bool recordOpenedDriver_ = false;
    // The record run names the MIDI side: its sources were opened for it and run with it.
    bool midiRecord_ = false;
    DWORD monitorOptions_ = 0;
    // Read by the MIDI outputs' workers (GetPlayTime) while the caller's thread moves it.
    std::atomic<LONGLONG> playTime_{0};
    // What GetPlayTime reads on the MIDI outputs' workers, which never wait for the control
    // thread: copies of the hardware bus and record port lists, each entry held by a reference,
    // published whole. The control thread publishes a new copy after changing the lists (none
    // at the end) and frees the old one once no reader is inside.
    struct PositionSources {
        std::vector<KwHardwareBus*> hardware;
        std::vector<KwRecordPort*> recordPorts;
    };
    std::atomic<PositionSources*> positionSources_{nullptr};
    std::atomic<LONG> positionReaders_{0};
    void PublishPositionSources(bool none = false);
    LONGLONG previewTime_ = 0;
    LONGLONG playEnd_ = KWENGINE_NO_END;
    LONGLONG previewEnd_ = KWENGINE_NO_END;
    KwHardwareBus* PlayReference() const;
    KwHardwareBus* PreviewCarrier() const;
    void Notify(LONG message, LONGLONG samples);
};

// The mixer's preparation operations under the names of its operation table, and the driver
// event handlers it hands to a driver class or device when it opens them.
HRESULT MixerObj_PreparePlayAndRecord(KwMixer* mixer, WAVEFORMATEX* format, KWMIXERCALLBACK play, void* playContext,
                                      KWRECORDCALLBACK record, void* recordContext);
HRESULT MixerObj_UnprepareAll(KwMixer* mixer);
HRESULT MixerObj_PreparePlay(KwMixer* mixer, KWMIXERCALLBACK callback, WAVEFORMATEX* format, void* context);
HRESULT MixerObj_UnpreparePlay(KwMixer* mixer);
HRESULT MixerObj_PrepareRecord(KwMixer* mixer, KWRECORDCALLBACK callback, const WAVEFORMATEX* format, void* context);
HRESULT MixerObj_UnprepareRecord(KwMixer* mixer);
HRESULT MixerObj_PrepareRendering(KwMixer* mixer, KWMIXERCALLBACK callback, WAVEFORMATEX* format, void* context,
                                  DWORD busMask);
HRESULT MixerObj_UnprepareRendering(KwMixer* mixer);
// Not selective: every bus for play; selective: the buses busMask selects, for rendering.
HRESULT MixerObj_PrepareBuses(KwMixer* mixer, BOOL selective, DWORD busMask);
LONG MixerObj_OnRecordPortMessage(IKWMixerOut* port, LONG message, void* context, void* data, DWORD flags,
                                  LONGLONG position, DWORD frames);
// Device events: format changes and error texts (context: the mixer).
HRESULT MixerObj_OnDeviceEvent(IKWAudioDevice* device, DWORD code, void* context, ULONG_PTR p1, ULONG_PTR p2);
// Driver class events: the mixer needs none of them, so every one is answered with 0.
HRESULT MixerObj_OnClassEvent(IKWAudioDriverClass* driverClass, DWORD code, void* context, DWORD_PTR p1, DWORD_PTR p2);
