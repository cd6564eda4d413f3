// The MIDI driver contract: the driver manager, driver classes and their MIDI output and input
// ports, the event buffer the output port plays, and the built-in classes over the system's
// MIDI devices. Objects are reference counted (COM style); each is driven from one controlling
// thread, and locks exist only where a port's worker or the system's MIDI threads meet it.
#pragma once

#include "kernel/foundation/metric.h"
#include "platform/com.h"
#include "platform/types.h"

using KWNANOTIME = LONGLONG;  // 100-ns units

enum EMIDIDRVMODEL : LONG { MIDIDRV_MAPPER = 0, MIDIDRV_MME = 1, MIDIDRV_SOFTSYNTH = 3 };

// Scan flags of RegisterDrivers.
#define KWMIDI_REG_MAPPER 0x1u
#define KWMIDI_REG_MME 0x2u
#define KWMIDI_REG_SOFTSYNTHS 0x10u

// The fill request's "nothing to add" and the engine's wrong-state code.
constexpr HRESULT KWMIDI_S_NOTHING = static_cast<HRESULT>(0x0004E012u);
constexpr HRESULT KWMIDI_E_WRONGSTATE = static_cast<HRESULT>(0x8004E001u);
constexpr HRESULT KWMIDI_E_ALLOCATED = static_cast<HRESULT>(0x80040964u);
constexpr HRESULT KWMIDI_E_BADDEVICE = static_cast<HRESULT>(0x800404B0u);
constexpr HRESULT KWMIDI_E_NODEVICE = static_cast<HRESULT>(0x80040037u);

inline constexpr GUID IID_IKWMIDIDriverManager = {0x1405EADA, 0xCBE9, 0x11D0, {0x96, 0xC6, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09}};
inline constexpr GUID IID_IKWMIDIDriverClass = {0x1405EADB, 0xCBE9, 0x11D0, {0x96, 0xC6, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09}};
inline constexpr GUID IID_IKWMIDIOutPort2 = {0x1405EADC, 0xCBE9, 0x11D0, {0x96, 0xC6, 0x08, 0x00, 0x2B, 0xE5, 0xD6, 0x09}};
inline constexpr GUID IID_IEnumKWMIDIDriverClass = {0x4C8D6C1B, 0x7D68, 0x4E7B, {0xA3, 0xE9, 0x79, 0x6E, 0x01, 0xAB, 0x6E, 0x49}};
inline constexpr GUID IID_IEnumKWMIDIDriverModel = {0x7D7D69E8, 0x24F0, 0x44F0, {0xBA, 0xC6, 0x4D, 0xCE, 0xF8, 0xBB, 0x32, 0x75}};
inline constexpr GUID IID_IKWMIDIOutPort = {0x898650FB, 0xC878, 0x11D0, {0x96, 0xB5, 0xA0, 0xF6, 0x57, 0x00, 0x00, 0x00}};
inline constexpr GUID IID_IKWMIDIInPort = {0x898650FC, 0xC878, 0x11D0, {0x96, 0xB5, 0xA0, 0xF6, 0x57, 0x00, 0x00, 0x00}};
inline constexpr GUID IID_IEnumMIDIOut = {0x898650FD, 0xC878, 0x11D0, {0x96, 0xB5, 0xA0, 0xF6, 0x57, 0x00, 0x00, 0x00}};
inline constexpr GUID IID_IEnumMIDIIn = {0x898650FE, 0xC878, 0x11D0, {0x96, 0xB5, 0xA0, 0xF6, 0x57, 0x00, 0x00, 0x00}};
inline constexpr GUID IID_IKWSoftSynthClass = {0x7ED61D80, 0x3B30, 0x4674, {0xAE, 0x5C, 0xBC, 0x65, 0x6B, 0x4B, 0xCC, 0xBD}};
inline constexpr GUID IID_MidiEventBuffer = {0x199E6D9B, 0x67BC, 0x4466, {0xBF, 0x41, 0xB9, 0xEA, 0xCE, 0x25, 0x0D, 0xE3}};
inline constexpr GUID KWFORMAT_MidiEventBuffer = {0xC3E82376, 0x72E8, 0x4011, {0xAC, 0x6B, 0xC3, 0xC2, 0x20, 0x6A, 0xE5, 0x29}};

struct IKWMIDIInPort;
struct IKWMIDIOutPort;

// A block of time-stamped stream events for one span of the timeline.
struct MidiEventBuffer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetFormatID(GUID* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5(ULONG, ULONG, ULONG, ULONG) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved6(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clear(ULONG reserved1, ULONG reserved2) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddShortEvent(KWNANOTIME time, ULONG event, ULONG reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddLongEvent(KWNANOTIME time, ULONG length, const void* data, ULONG reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) = 0;
    virtual HRESULT STDMETHODCALLTYPE Submit(KWNANOTIME base) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDuration(KWNANOTIME* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStartTime(KWNANOTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStartTime(KWNANOTIME* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTimeOffset(const KWNANOTIME* offset) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeOffset(KWNANOTIME* out) = 0;
};

using MidiOutCallback = HRESULT (*)(IKWMIDIOutPort* port, ULONG message, void* context, MidiEventBuffer* buffer,
                                    KWNANOTIME span);
using MidiInCallback = LONG (*)(IKWMIDIInPort* port, ULONG message, void* context, ULONG data1, ULONG data2,
                                ULONG index, void* buffer, ULONG value);

// The second interface of an output port object: the MME port hands out its linked object's,
// the DLS soft synth its own. SetVoiceSet and GetVoiceSet move the synth's voice set as the
// 560-byte collection record of the synth's collection manager (QueryCollectionManager);
// SaveState and LoadState write and read the synth's state at the stream's position.
struct IKWMIDIOutPort2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetModel(EMIDIDRVMODEL* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved5(ULONG) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryCollectionManager(void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetVoiceSet(const void* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetVoiceSet(void* record) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved9(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved10(ULONG, ULONG, ULONG) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved11(ULONG) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveState(IStream* stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadState(IStream* stream) = 0;
};

struct IKWMIDIOutPort : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryPortInterface(REFIID iid, void** out) = 0;
    virtual LONG STDMETHODCALLTYPE GetDeviceID() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPortID(GUID* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPortID(const GUID* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetModel(EMIDIDRVMODEL* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(LONG bufferCount, KWNANOTIME total, MidiOutCallback callback,
                                           void* context, ULONG reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(KWNANOTIME start) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Preroll(KWNANOTIME start) = 0;
    virtual HRESULT STDMETHODCALLTYPE StartImmediate() = 0;
    virtual HRESULT STDMETHODCALLTYPE StopImmediate() = 0;
    virtual HRESULT STDMETHODCALLTYPE SendLongMsg(const void* data, ULONG length) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendShortMsg(ULONG message, ULONG reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendShortMsgDelayed(ULONG message, KWNANOTIME delay) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPosition(KWNANOTIME* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPositionTicks(ULONG* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutPort2(IKWMIDIOutPort2** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutPort2Object(IUnknown* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetThruSource(IUnknown* inPortSide) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetThruSource(IKWMIDIInPort** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsEnabled() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetEnabled(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsArmed() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetArmed(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsThruDetached() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetThruDetached(BOOL on) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reserved33() = 0;
};

// Observers of an input port (AddSink); results are not used.
struct IKWMIDIInPortSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnOpen(IKWMIDIInPort* port, ULONG user) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnClose(IKWMIDIInPort* port, ULONG user) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnStart(IKWMIDIInPort* port, ULONG, ULONG, ULONG user) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnStop(IKWMIDIInPort* port, ULONG, ULONG, ULONG user) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnReset(IKWMIDIInPort* port, ULONG, ULONG, ULONG user) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnPropertyChanged(IKWMIDIInPort* port, ULONG code, ULONG, ULONG, ULONG user) = 0;
};

struct IKWMIDIInPort : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPortID(GUID* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPortID(const GUID* id) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddSink(IKWMIDIInPortSink* sink, ULONG user, ULONG* cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveSink(ULONG cookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperty(ULONG code, const void* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperty(ULONG code, void* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetModel(EMIDIDRVMODEL* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Open(void** buffers, ULONG* size, ULONG* count, MidiInCallback callback,
                                           void* context) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close(void** buffers) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueBuffer(void* data, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddBuffer(void* data, ULONG size) = 0;
    virtual HRESULT STDMETHODCALLTYPE AttachThruPort(IKWMIDIOutPort* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE DetachThruPort(IKWMIDIOutPort* out) = 0;
};

// Enumerators: Next hands out up to `count` items (0 when at least one, 1 when none).
template <class Item>
struct IKWMIDIEnum : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* items, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IKWMIDIEnum** out) = 0;
};
using IEnumMIDIOut = IKWMIDIEnum<IKWMIDIOutPort*>;
using IEnumMIDIIn = IKWMIDIEnum<IKWMIDIInPort*>;

struct IKWMIDIDriverClass : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(HKWMETRIC settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryDriverInterface(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) = 0;
    virtual EMIDIDRVMODEL STDMETHODCALLTYPE GetModel() = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSettingsObject(REFIID iid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultObject(IUnknown** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumIn(IEnumMIDIIn** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumOut(IEnumMIDIOut** out) = 0;
};
// The description of one synth a soft-synth class offers (nine 32-bit words; texts in task
// memory owned by the record's holder).
struct SoftSynthInfo {
    DWORD reserved;
    DWORD kind;
    DWORD mask;  // 0x1 first text, 0x2 name, 0x4 product, 0x8 vendor, 0x10/0x20 the numbers
    char* firstText;
    char* name;
    char* product;
    char* vendor;
    DWORD firstNumber;
    DWORD secondNumber;
};

struct IKWSoftSynth;

// Answered by soft-synth classes on the class object itself.
struct IKWSoftSynthClass : IKWMIDIDriverClass {
    virtual LONG STDMETHODCALLTYPE GetSynthKind() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSynthInfo(ULONG index, SoftSynthInfo* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateSynth(const SoftSynthInfo* info, IKWSoftSynth** out) = 0;
};

// Exported by name from every MIDI driver plug-in library.
using KwMIDIDriverCreateProc = HRESULT (*)(IKWMIDIDriverClass** out);
#define KWMIDI_PLUGIN_ENTRY "KwMIDIDriver_CreateDriverClass"
#define KWMIDI_PLUGIN_FOLDER "MIDI Drivers"

using IEnumKWMIDIDriverClass = IKWMIDIEnum<IKWMIDIDriverClass*>;
using IEnumKWMIDIDriverModel = IKWMIDIEnum<EMIDIDRVMODEL>;

struct IKWMIDIDriverManager : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetSettings(HKWMETRIC settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE RegisterDrivers(ULONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindInPort(const char* name, IKWMIDIInPort** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindOutPort(const char* name, IKWMIDIOutPort** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDriverClasses(IEnumKWMIDIDriverClass** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumDriverModels(IEnumKWMIDIDriverModel** out) = 0;
};

// The driver manager (class-factory shape: outer ignored, the last word not read).
HRESULT KwMIDIDriverManager_Create(IUnknown* outer, REFIID iid, void** out, ULONG reserved);
// The built-in classes; 1 when the class finds no port (then nothing is made).
HRESULT MidiMme_CreateMapperClass(REFIID iid, void** out);
HRESULT MidiMme_CreateDeviceClass(REFIID iid, void** out);
// MIDI API result to HRESULT, and the error details line for a device that failed.
HRESULT MidiMme_MmResultToHResult(UINT result);
void MidiMme_AddDeviceErrorDetails(UINT result, HRESULT hr, BOOL isInput, const char* deviceName);
