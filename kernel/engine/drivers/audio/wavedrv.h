// The audio driver layer's own entry points: the driver manager, the built-in wave driver
// classes with their output ports (the wave port and the null port), the multimedia error
// mapping, the enumerators they hand out and the per-port hardware settings.
#pragma once

#include <string>
#include <vector>

#include "kernel/engine/drivers/audiodriver.h"
#include "platform/mmwave.h"
#include "platform/window.h"

class KwWaveOutDevice;

// Result codes of the device layer.
constexpr HRESULT KWDRV_E_WRONGSTATE = static_cast<HRESULT>(0x8004E001u);  // not open
constexpr HRESULT KWDRV_E_ALREADYOPEN = static_cast<HRESULT>(0x8004E004u);
constexpr HRESULT KWDRV_E_PREROLL = static_cast<HRESULT>(0x8004E0A1u);  // the client failed the pre-roll
constexpr HRESULT KWDRV_E_INUSE = static_cast<HRESULT>(0x80040964u);
constexpr HRESULT KWDRV_E_BADDEVICE = static_cast<HRESULT>(0x800404B0u);
constexpr HRESULT KWDRV_E_NODEVICE = static_cast<HRESULT>(0x80040037u);
constexpr HRESULT KWDRV_E_BADFORMAT = static_cast<HRESULT>(0x8004E000u);

// A multimedia result as the system's result code, and the detail line that says why a
// playback device could not be opened (added to the error details under the mapped code).
HRESULT WaveMme_MmResultToHResult(MMRESULT result);
HRESULT WaveMme_AddErrorDetails(MMRESULT result, const char* deviceName);

// The driver manager (IUnknown or IKWAudioDriverManager).
HRESULT DrvMgr_Construct(IUnknown* outer, REFIID iid, void** out, ULONG reserved);
HRESULT DrvMgr_Create(IKWAudioDriverManager** out);

// The built-in wave driver classes. A class that has nothing to cover fails to be made.
HRESULT WaveDrvClass_CreateSoundMapper(REFIID iid, void** out);
HRESULT WaveDrvClass_CreateClassic(REFIID iid, void** out);
HRESULT WaveDrvClass_CreateMultiPort(REFIID iid, void** out);
HRESULT WaveDrvClass_CreateEmulatedWdm(REFIID iid, void** out);
HRESULT WaveDrvClass_CreateStereo(REFIID iid, void** out);
HRESULT WaveDrvClass_CreateSurroundMapper(REFIID iid, void** out);

// Per-port hardware settings of a wave class, under "Audio Hardware" below its settings.
HRESULT WaveDrvClass_LoadHardwareSettings(IKWAudioDriverClass* driverClass, HKWMETRIC settings);
HRESULT WaveDrvClass_SaveHardwareSettings(IKWAudioDriverClass* driverClass, HKWMETRIC settings);

// Enumerators over a snapshot of items (each held with a reference while the enumerator
// lives). The output-port enumerator over a class acquires the class's devices on its first
// Next and releases them when it goes.
HRESULT PortEnum_ConstructOutFromList(const std::vector<IKWAudioOutPort*>& ports, IEnumKWAudioOutPort** out);
HRESULT PortEnum_ConstructOutFromClass(IKWAudioDriverClass* driverClass, IEnumKWAudioOutPort** out);
HRESULT PortEnum_ConstructIn(const std::vector<IKWAudioInPort*>& ports, IEnumKWAudioInPort** out);
// The output ports a built-in wave class holds now (no references added).
std::vector<IKWAudioOutPort*> WaveDrvClass_OutPortList(IKWAudioDriverClass* driverClass);
HRESULT WaveDrvClass_ConstructDeviceEnum(const std::vector<IKWAudioDevice*>& devices, IEnumKWAudioDevice** out);

// Copies a name into a caller's buffer: at most size - 1 characters, always terminated.
HRESULT WaveDrv_CopyName(const std::string& name, char* buffer, size_t size);

// The wave input port of one wave input device (a reference is held for the caller; null
// when memory runs out), with its defaults; WaveInPort_Init readies it.
IKWAudioInPort* WaveInPort_ConstructStandalone(UINT deviceId);
// One stereo input port of channel pair `pair` of the card `device`'s input device.
IKWAudioInPort* WaveInPort_ConstructPair(const KwWaveOutDevice* device, UINT deviceId, UINT pair);
// Names a port made by the two above: a pair after its card, a stand-alone port from the
// device's caps.
HRESULT WaveInPort_Init(IKWAudioInPort* port);

// The null output port: plays nowhere, paced by the kernel's millisecond clock.
IKWAudioOutPort* NullOutPort_Create(UINT deviceId);

// Asks a wave output device for a stream format as the wave ports open it (see the port);
// the format is left as the device took it and, when given, `opened` holds the whole record.
HRESULT WaveOutPort_QueryFormat(UINT deviceId, bool packed24First, WAVEFORMATEX* format,
                                WAVEFORMATEXTENSIBLE* opened);

// The MME wave output port: its own worker, any number of buffers, and drift compensation
// against a reference clock or a linked port.
IKWAudioOutPort* MmeOutPort_Create(UINT deviceId);

// The wave classes' settings page (IUnknown or IPropertyPage) and the procedure of its dialog
// (resource 1000 of the kernel's language module; the parameter is the page).
HRESULT WaveSettingsPage_Create(REFIID iid, void** out);
INT_PTR CALLBACK WavePortPage_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The position a wave port reports, in milliseconds of its stream.
LONGLONG WaveOutPort_FramesToMs(LONGLONG frames, DWORD rate);
