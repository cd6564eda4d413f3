// The audio system root's tables as the engine sees them: the root a mixer asks for the driver
// model of other hardware, the driver model objects that make mixers, and their enumerator.
// The root itself (kernel/engine/system) lies above the engine and makes the objects.
#pragma once

#include "kernel/engine/drivers/audiodriver.h"
#include "kernel/engine/drivers/midi/mididrv.h"

// Declares the COM interfaces through which the engine reaches audio hardware without linking to
// their implementation. IKWAudioSystem yields an IMixerDriverModel either directly, by model and
// name, or through the IEnumDriverModel enumerator, and a driver model in turn describes its ports
// and creates mixers. Calls go by position in the method table, so adding, removing or reordering
// methods breaks code built against the old layout.
struct IKWMixer;
struct IMixerDriverModel;
struct IEnumDriverModel;

// A source file that includes initguid.h beforehand defines these constants; elsewhere the lines
// only declare them, so one linked file has to supply the definitions. A changed method table
// needs a new id, or old callers would get a layout they don't expect.
DEFINE_GUID(IID_IKWAudioSystem, 0xDE250458, 0x4722, 0x11D2, 0x86, 0xC9, 0x00, 0xC0, 0x4F, 0x8E, 0xF3, 0x5F);
DEFINE_GUID(IID_IEnumDriverModel, 0x9B869163, 0x68C0, 0x4286, 0x97, 0x97, 0xE7, 0xA8, 0x6F, 0xC1, 0xED, 0xD2);
DEFINE_GUID(IID_IMixerDriverModel, 0x340E99E4, 0x4059, 0x4405, 0xB8, 0xBE, 0xB5, 0x7D, 0xDA, 0x8E, 0x58, 0x8B);

// The most active-port flags of one direction that GetActiveMIDIPorts copies out and counts:
// the call carries no size, and this is the room its callers hold.
constexpr DWORD KWAUDIOSYS_MAX_MIDI_PORTS = 256;

struct IKWAudioSystem : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetSettings(HKWMETRIC settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE Init(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryAudioInterface(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue(DWORD id, DWORD value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(DWORD id, DWORD* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBusRouting(DWORD key, DWORD* entries, DWORD count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBusRouting(DWORD key, const DWORD* entries, DWORD count) = 0;
    // An index alone doesn't name a port: isInput picks the direction it counts in. FindPortIndex
    // goes the other way, from name to index, and needs the same flag.
    virtual HRESULT STDMETHODCALLTYPE GetPortName(LONG index, BOOL isInput, char* buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindPortIndex(int* index, BOOL isInput, const char* name) = 0;
    // Holds zero-based slot 12, after the 3 methods of IUnknown and the 9 above. Removing it would
    // shift the methods below by one slot.
    virtual HRESULT STDMETHODCALLTYPE Reserved12() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPreviewPort(DWORD* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreviewPort(DWORD value) = 0;
    // By the COM rule the caller owns the reference in out and releases it. IKWMixer is only
    // forward-declared here, so code that calls it needs its full declaration too.
    virtual HRESULT STDMETHODCALLTYPE CreateMixer(IKWMixer** out, DWORD a, DWORD b, DWORD key) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectDevice(const char* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDeviceName(char* buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateMixerPreset(IKWMixer** out, DWORD preset, DWORD a, DWORD b) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDriverModel(AUDIODRVMODEL model, const char* name,
                                                     IMixerDriverModel** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDriverModels(IEnumDriverModel** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMIDIDriverModels(IEnumKWMIDIDriverModel** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMIDIDriverName(EMIDIDRVMODEL model, char* buffer, DWORD size) = 0;
    // Count is a pointer without an incoming size, so the flags array must have room for
    // KWAUDIOSYS_MAX_MIDI_PORTS entries: 256 * 4 = 1024 bytes.
    virtual HRESULT STDMETHODCALLTYPE GetActiveMIDIPorts(EMIDIDRVMODEL model, BOOL isInput, DWORD* flags,
                                                         DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetActiveMIDIPorts(EMIDIDRVMODEL model, BOOL isInput, const DWORD* flags,
                                                         DWORD count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMIDIPortName(EMIDIDRVMODEL model, LONG index, BOOL isInput, char* buffer,
                                                      DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindMIDIPortIndex(EMIDIDRVMODEL model, int* index, BOOL isInput,
                                                        const char* name) = 0;
};

struct IEnumDriverModel : IUnknown {
    // Follows the COM enumerator pattern: a short batch is reported as S_FALSE, which SUCCEEDED
    // also accepts, so a loop should compare with S_OK or look at fetched. The caller releases
    // each item it receives.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IMixerDriverModel** items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumDriverModel** out) = 0;
};

// One choice of audio hardware: a whole driver class without devices, or one device.
struct IMixerDriverModel : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryAudioInterface(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buffer, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEnabled(BOOL enabled) = 0;
    // There is no out parameter; the HRESULT itself carries the answer.
    virtual HRESULT STDMETHODCALLTYPE IsDisabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPortCounts(int* inputs, int* outputs) = 0;
    // These four keep zero-based slots 9 to 12. Their parameter lists matter as well: with stdcall
    // on 32-bit x86 the callee removes the arguments from the stack, so both sides must agree on
    // three DWORDs.
    virtual HRESULT STDMETHODCALLTYPE Reserved10(DWORD, DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11(DWORD, DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved12(DWORD, DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved13(DWORD, DWORD, DWORD) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPreviewPort(LONG* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreviewPort(ULONG port) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPortName(LONG index, BOOL isInput, char* buffer, ULONG size) = 0;
    // The index is a LONG here but an int in IKWAudioSystem. Both have 32 bits on Windows, yet the
    // pointer types differ, so code forwarding one call to the other needs a local variable or a
    // cast.
    virtual HRESULT STDMETHODCALLTYPE FindPortIndex(LONG* index, BOOL isInput, const char* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectMIDIDriver(EMIDIDRVMODEL model) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSelectedMIDIDriver(EMIDIDRVMODEL* model, char* buffer, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMIDIDriver(LONG index, EMIDIDRVMODEL* model, char* buffer, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateMixer(IKWMixer** out, LONG kind, LONG a, LONG b) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) = 0;
};
