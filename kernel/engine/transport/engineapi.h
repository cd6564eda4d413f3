// The engine's exported interface: the Transport_ functions over the one transport, the
// Mixer_ functions over the active mixer, the mixer preferences and preparation, and the
// mixer hooks the kernel's notification handler runs around starts and stops. One engine
// interface state per process; the program calls these on its UI thread, the handler runs on
// the transport's and the devices' threads and reads only the client callback and context.
#pragma once

#include "kernel/engine/drivers/audiodriver.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/mixerprops.h"
#include "kernel/engine/transport/transport.h"
#include "kernel/foundation/kwbase.h"

struct IKWMixer;
struct IKWMixerIn;
struct IEnumKWMixerIn;
struct IEnumMIDIMixerIn;
struct IEnumMIDIMixerOut;
struct IEnumDriverModel;
struct IMixerDriverModel;
struct IKwReadAudioStream;
struct IKWGraphBuilder;

// The preference callback: (mixer, context, id, value) -> 0 when it wrote the value.
using KWMIXERPREFPROC = LONG (*)(IKWMixer* mixer, ULONG_PTR context, DWORD id, void* value);

// The preference record the engine hands to every mixer it activates.
struct KwMixerPrefs {
    LONG first;
    LONG pref112;
    LONG pref113;
    LONG groupFxWithBuses;   // 131
    LONGLONG bufferTime;     // 6
    LONG circbufMultiplier;
    LONGLONG pref10;
    LONGLONG pref11;
    LONG try24BitPackedOnPlay;  // 114
    LONG try24BitPackedOnRec;   // 116
    LONG pref115;
    LONG pref96;
    LONG meterPeakSampleSize;  // 97
    LONG maxFxPerGraph;        // 64
    LONG pref144;
    LONGLONG pref145;
    LONG metronomePort;
    LONG metronomeAudible;
    LONGLONG circbufTime;  // 7
    LONG closeIdlePorts;   // 130
    LONG pref128;
    LONG pref129;
    LONG deviceFormatTag;
    LONG mixFormatTag;  // 16
    LONG mixBits;       // 17
};

// The fields of the last mixer configuration applied: the preparation reads the sample rate,
// the bit depth and the callback table from here.
struct KwAppliedConfig {
    LONG mixerType;
    DWORD channels;
    LONG audioDriverModel;
    char deviceName[260];
    LONG midiDriverModel;
    LONG midiDriverOption;
    LONG busCount;
    LONG streamWord1;
    LONG streamWord2;
    DWORD sampleRate;
    DWORD bitDepth;
    KWMIXERCALLBACK mixerCallback;
    void* mixerContext;
    KWRECORDCALLBACK recordCallback;
    void* recordContext;
    void* midiOutCallback;
    void* midiOutContext;
    void* midiInCallback;
    void* midiInContext;
};

// Life cycle and client.
KWAPI HRESULT Transport_Init(TransportNotifyProc callback, ULONG_PTR context, DWORD creationFlags, DWORD mixerFlags,
                             void* settings);
KWAPI HRESULT Transport_Cleanup();
KWAPI HRESULT Transport_SetAppGUIThreadID(DWORD threadId);
KWAPI HRESULT Transport_SetClientContext(TransportNotifyProc callback, ULONG_PTR context);
KWAPI HRESULT Transport_Suspend();
KWAPI HRESULT Transport_Resume(int value);
KWAPI HRESULT Transport_QueryInternalInterface(REFIID iid, void** out);
// Positions and settings.
KWAPI LONGLONG Transport_GetPos();
KWAPI LONGLONG Transport_GetPosEx(DWORD kind);
KWAPI LONGLONG Transport_GetRecPos();
KWAPI LONGLONG Transport_GetPreviewPos();
KWAPI LONGLONG Transport_GetLength();
KWAPI HRESULT Transport_SetLength(LONGLONG length);
KWAPI HRESULT Transport_SetCurrentPos(LONGLONG position);
KWAPI HRESULT Transport_SetTempo(DWORD tempo);
KWAPI HRESULT Transport_SetOffset(LONGLONG offset);
KWAPI double Transport_GetRate();
KWAPI HRESULT Transport_SetRate(double rate, DWORD flags);
KWAPI HRESULT Transport_GetMetric(DWORD id, void* value);
KWAPI HRESULT Transport_SetMetric(DWORD id, void* value);
KWAPI HRESULT Transport_GetSMPTE_MTC(DWORD which, DWORD* format, int* flag, LONGLONG* offset);
KWAPI HRESULT Transport_SetPrefs();
KWAPI HRESULT Transport_GetPrefs();
// Status.
KWAPI DWORD Transport_GetStatus();
KWAPI BOOL Transport_IsAnyOpen();
KWAPI BOOL Transport_IsAnyPlaying();
KWAPI BOOL Transport_IsPlaying();
KWAPI BOOL Transport_IsStopped();
KWAPI BOOL Transport_IsRecording();
KWAPI BOOL Transport_IsRecMonitoring();
KWAPI BOOL Transport_IsPreviewPlaying();
KWAPI BOOL Transport_IsPreviewStopped();
// Sync and MIDI ports.
KWAPI HRESULT Transport_EnumMIDIIn(IEnumMIDIIn** out);
KWAPI HRESULT Transport_EnumMIDIOut(IEnumMIDIOut** out);
KWAPI HRESULT Transport_CanEnableExternalSync(DWORD kind);
KWAPI HRESULT Transport_EnableExternalSync(int on, DWORD kind);
KWAPI HRESULT Transport_CanGenerateSync(DWORD kind);
KWAPI HRESULT Transport_GenerateSync(int on, DWORD kind);
KWAPI HRESULT Transport_ResumeListenForSync();
KWAPI HRESULT Transport_ToggleListenToMTC(int on);
KWAPI HRESULT Transport_ToggleGenerateMTC();
KWAPI HRESULT Transport_ToggleGenerateMIDI();
// Play, record and preview.
KWAPI HRESULT Transport_Start(DWORD flags, LONGLONG start, LONGLONG length, LONGLONG loopStart, LONGLONG loopLength,
                              int loop, double rate);
KWAPI HRESULT Transport_Stop(DWORD flags, LONGLONG position);
KWAPI HRESULT Transport_Seek(DWORD flags, LONGLONG start, LONGLONG length, _tag_looppoint* loop);
KWAPI HRESULT Transport_StartRec(DWORD flags, LONGLONG start, LONGLONG length, LONGLONG loopStart,
                                 LONGLONG loopLength, int loop, int play);
KWAPI HRESULT Transport_StopRec(int full, int ignored, int midi);
KWAPI HRESULT Transport_StartRecMonitor(int midi);
KWAPI HRESULT Transport_StopRecMonitor(int midi);
KWAPI HRESULT Transport_StartPreview(LONGLONG start, LONGLONG length, _tag_looppoint* loop, double rate);
KWAPI HRESULT Transport_StopPreview(DWORD flags, int restartMonitor);
KWAPI HRESULT Transport_SeekPreview(LONGLONG position, LONGLONG length, LONGLONG loopStart, LONGLONG loopLength,
                                    int loop);
KWAPI HRESULT Transport_StartMIDIPreview(LONGLONG start, LONGLONG length, _tag_looppoint* loop);
KWAPI HRESULT Transport_StopMIDIPreview();
KWAPI HRESULT Transport_SeekMIDIPreview(LONGLONG position, LONGLONG length, LONGLONG loopStart, LONGLONG loopLength,
                                        int loop);

// The mixer: start-up, activation and forwarding.
KWAPI HRESULT Mixer_Init(DWORD flags, void* settings);
KWAPI HRESULT Mixer_CleanUp();
KWAPI HRESULT Mixer_SetActive(IKWMixer* mixer);
// Makes the active mixer match a project's mixer block: changes in place what differs when
// the type, channel count, driver model and device agree, else creates and installs a new
// mixer (its FX buses carried over). reset also drops the FX buses and the capture streams of
// the master and sub buses; refuseUpdate answers E_NOTIMPL where an in-place update was due.
KWAPI HRESULT Mixer_SetActive(_tmixerprops* props, int reset, int, int, int, int refuseUpdate);
KWAPI HRESULT Mixer_SetConfiguration(_tmixerprops* props);
KWAPI HRESULT Mixer_UpdateConfiguration(_tmixerprops* props, int a, int b);
KWAPI HRESULT Mixer_QueryAudioInterface(REFIID iid, void** out);
KWAPI HRESULT Mixer_Reset();
KWAPI HRESULT Mixer_SetContext(void* context);
KWAPI HRESULT Mixer_GetName(char* buffer, DWORD size);
KWAPI HRESULT Mixer_GetConfiguration(LONG* type, DWORD* channels, DWORD* pairs, DWORD* subBuses, DWORD* fxBuses);
KWAPI HRESULT Mixer_GetOutDevice(void** out, LONG type, DWORD index);
KWAPI LONG Mixer_NumBusTypePorts(LONG type);
KWAPI LONG Mixer_GetNumMainBuses();
KWAPI LONG Mixer_GetNumSubBuses();
KWAPI LONG Mixer_GetNumHardwareBuses(IKWMixer* mixer);
KWAPI HRESULT Mixer_EnumHardwareBus(IKWMixerIn** out, LONG index);
KWAPI HRESULT Mixer_GetMainBusRouting(DWORD* routing, DWORD* count);
KWAPI HRESULT Mixer_GetDeviceAudioFormat(WAVEFORMATEX* format, int direction);
KWAPI HRESULT Mixer_GetDeviceAudioFormat(WAVEFORMATEX* format, IKWMixer* mixer, int direction);
KWAPI HRESULT Mixer_SetMetronomeOnPreview(int on);
KWAPI LONG Mixer_GetMetronomeOnPreview();
KWAPI HRESULT Mixer_SetMetronomeGain(double* gains);
KWAPI HRESULT Mixer_GetMetronomeGain(double* gains);
// The fill ratio of each open output's ring, at most capacity of them; count says how many.
KWAPI HRESULT Mixer_GetCirbufFillRatios(double* ratios, DWORD capacity, DWORD* count);
// The driver model and device of the active mixer, and the audio system's driver models.
KWAPI HRESULT Mixer_GetDriverModelandName(AUDIODRVMODEL* model, char* name, DWORD size);
KWAPI HRESULT Mixer_EnumDriverModels(IEnumDriverModel** out);
KWAPI HRESULT Mixer_GetDriverModel(AUDIODRVMODEL model, const char* name, IMixerDriverModel** out);
// The level controls of the input with that assignment (S_FALSE when no input has it).
KWAPI HRESULT Mixer_GetOutputDevicePeak(DWORD assignment, float* peaks, LONGLONG* count);
KWAPI HRESULT Mixer_GetOutputDeviceRange(DWORD assignment, DWORD* steps, DWORD* minimum);
KWAPI HRESULT Mixer_SetOutputDeviceGain(DWORD assignment, const DWORD* levels);
KWAPI HRESULT Mixer_GetOutputDeviceGain(DWORD assignment, DWORD* levels);
// A read stream over the mix of a mixer prepared for rendering (renderstream.h).
KWAPI HRESULT Mixer_CreateBusRenderStream2(IKwReadAudioStream** out, DWORD bus, DWORD flags, LONGLONG start,
                                          LONGLONG length, const WAVEFORMATEX* format, LONGLONG clientValue);
// A new, empty effect chain.
KWAPI HRESULT Mixer_CreateGraph(IKWGraphBuilder** out);
KWAPI HRESULT Mixer_GetFXBusAssignment(LONG fxId, LONG* target);
KWAPI HRESULT Mixer_SetFXBusAssignment(LONG fxId, LONG target);
KWAPI BOOL Mixer_IsRenderingPrepared();
KWAPI BOOL Mixer_IsRendering();
KWAPI LONG Mixer_GetMixerType(IKWMixer* mixer);
KWAPI BOOL Mixer_IsSurroundType(IKWMixer* mixer);
KWAPI HRESULT Mixer_GetPreviewPort(LONG& port);
KWAPI HRESULT Mixer_SetPreviewPort(LONG port);
KWAPI HRESULT Mixer_AssignPreviewPort(IKWMixer* mixer, DWORD port);
KWAPI HRESULT Mixer_AssignMetronomePort(IKWMixer* mixer, DWORD port);
KWAPI HRESULT Mixer_SetMainBusRouting(DWORD* routing, DWORD count);
KWAPI HRESULT Mixer_SetDeviceAudioFormat(const WAVEFORMATEX* format, int direction);
KWAPI HRESULT Mixer_SetRouting(LONG type, DWORD* routing, DWORD count);
KWAPI HRESULT Mixer_SetMetronomeMute(int mute);
KWAPI HRESULT Mixer_GetMetronomeMute();
KWAPI void Mixer_FlushAll();
KWAPI void Mixer_FlushBus(DWORD bus, LONGLONG start, LONGLONG length);
KWAPI LONG Mixer_GetNumFXPortAssigments();
KWAPI HRESULT Mixer_GetValidFXPortAssigment(IKWMixerIn** out, LONG n);
KWAPI HRESULT Mixer_GetValidFXPortAssigmentName(char* buffer, DWORD size, LONG n);
KWAPI LONG Mixer_CanAddFXBus();
KWAPI HRESULT Mixer_RemoveAllFXSends(IKWMixer* mixer);
KWAPI HRESULT Mixer_StartRecMonitor(DWORD unused);
KWAPI HRESULT Mixer_StopRecMonitor(DWORD unused);
KWAPI HRESULT Mixer_StartRender(WAVEFORMATEX* format, LONGLONG start, LONGLONG length, DWORD flags);
KWAPI HRESULT Mixer_StopRender(DWORD flags);
KWAPI HRESULT Mixer_TestRouting(DWORD* routing, DWORD count);
KWAPI HRESULT Mixer_TestMixerSettings(_tmixerprops* props);
KWAPI HRESULT Mixer_TestPreviewPortAssignment(DWORD port);
KWAPI HRESULT Mixer_TestPreviewPortSettings(WAVEFORMATEX* format);
KWAPI HRESULT Mixer_TestArmedRecordPorts(_tmixerprops* props);
KWAPI HRESULT Mixer_UpdateAll();
KWAPI void Mixer_DummbyCall();
// Preferences and preparation.
KWAPI HRESULT Mixer_SetMixerPrefs(KWMIXERPREFPROC callback, ULONG_PTR context);
KWAPI HRESULT Mixer_UpdatePrefs(KWMIXERPREFPROC callback, ULONG_PTR context);
KWAPI HRESULT Mixer_SetPref(DWORD id, void* value);
KWAPI HRESULT Mixer_GetPref(DWORD id, void* value);
KWAPI HRESULT Mixer_Prepare();
KWAPI HRESULT Mixer_Unprepare();
KWAPI BOOL Mixer_IsPlayPrepared();

// MIDI: the active mixer's MIDI input ports (the port proxies the program sends to, counted and
// named when enabled) and MIDI output ports (its sources, which the program records from), the
// audio system's active-port flags per driver model, and the MIDI thru setting.
KWAPI LONG MIDIMixer_NumInPorts(EMIDIDRVMODEL model);
KWAPI LONG MIDIMixer_NumOutPorts(EMIDIDRVMODEL model);
KWAPI HRESULT MIDIMixer_GetOutPortName(LONG n, char* name, DWORD size);
KWAPI HRESULT MIDIMixer_GetOutPortProps(LONG n, EMIDIDRVMODEL* model, char* name, DWORD size);
KWAPI HRESULT Mixer_MIDISetInputThru(DWORD value);
KWAPI HRESULT MIDIMixer_GetActiveMIDIPorts(EMIDIDRVMODEL model, int option, int* flags, LONG* count);
KWAPI HRESULT MIDIMixer_SetActiveMIDIPorts(EMIDIDRVMODEL model, int option, const int* flags, LONG count);
KWAPI HRESULT MIDIMixer_EnumMixerMIDIIn(IEnumMIDIMixerIn** out);
KWAPI HRESULT MIDIMixer_EnumMixerMIDIOut(IEnumMIDIMixerOut** out);
// The active ports of every MIDI driver model, stored under "MIDI" of the mixer settings (1 done,
// 0 when the key does not open); loading with defaultFirst makes port 0 active for a model whose
// stored names match none of its ports.
HRESULT Mixer_SaveMIDIPortPrefs();
HRESULT Mixer_LoadMIDIPortPrefs(BOOL defaultFirst);

// Engine-internal: the preferences reaching a new mixer, and the hooks around runs.
HRESULT Mixer_ApplyPrefs(IKWMixer* mixer);
const KwMixerPrefs& Mixer_Prefs();
KwAppliedConfig& Mixer_AppliedConfig();
HRESULT MixerHook_PrepareStart(LONGLONG position, DWORD mask);
HRESULT MixerHook_StartOutput(LONGLONG position);
HRESULT MixerHook_PrepareStartAll(LONGLONG position);
HRESULT MixerHook_PlayStop();
HRESULT MixerHook_RecordEnd(DWORD value);
HRESULT MixerHook_MonitorEnd();
HRESULT MixerHook_StartPreview(LONGLONG position);
HRESULT MixerHook_EndPreview();
HRESULT MixerHook_StartPreviewSynth(LONGLONG position);
HRESULT MixerHook_EndPreviewSynth();
// The kernel's notification handler: the engine-side work of each message, then the client.
HRESULT TransportObj_OnNotify(IKWTransport* transport, UINT code, DWORD* flags, ULONG_PTR context, LONGLONG* position,
                              LONG extra);
