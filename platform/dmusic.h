// The layer's DirectMusic: CLSID_DirectMusic activates it in-process. It offers music buffers
// (time-stamped MIDI events packed into a block), one port, a user-mode software synthesizer
// (512 voices, 2 channel groups) that renders into a synth sink its user gives it, and the
// loader with its instrument collections (CLSID_DirectMusicLoader). The synthesizer and the
// collections are made over FluidSynth: a collection is a SoundFont or DLS file; the default
// General MIDI collection is the SoundFont named by DirectMusic_Configure.
#pragma once

#include "platform/com.h"

using REFERENCE_TIME = LONGLONG;  // 100-ns units
using LPREFERENCE_TIME = REFERENCE_TIME*;

DEFINE_GUID(CLSID_DirectMusic, 0x636B9F10, 0x0C7D, 0x11D1, 0x95, 0xB2, 0x00, 0x20, 0xAF, 0xDC, 0x74, 0x21);
DEFINE_GUID(IID_IDirectMusic, 0x6536115A, 0x7B2D, 0x11D2, 0xBA, 0x18, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12);
DEFINE_GUID(IID_IDirectMusic8, 0x6536115A, 0x7B2D, 0x11D2, 0xBA, 0x18, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12);
DEFINE_GUID(IID_IDirectMusicBuffer, 0xD2AC2878, 0xB39B, 0x11D1, 0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD);
// The one buffer format: events as DMUS_EVENTHEADER records. GUID_NULL asks for it too.
DEFINE_GUID(KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, 0x1A82F8BC, 0x3F8B, 0x11D2, 0xB7, 0x74, 0x00, 0x60, 0x08, 0x33, 0x16, 0xC1);

struct DMUS_BUFFERDESC {
    DWORD dwSize;  // at least sizeof(DMUS_BUFFERDESC), 28
    DWORD dwFlags;
    GUID guidBufferFormat;
    DWORD cbBuffer;  // capacity in bytes
};
using LPDMUS_BUFFERDESC = DMUS_BUFFERDESC*;

// One event in a buffer: this 20-byte header, then cbEvent bytes; each event starts on an 8-byte
// boundary of the buffer (DMUS_EVENT_SIZE bytes apart). rtDelta counts from the buffer's start
// time, which the first event packed into an empty buffer sets.
#pragma pack(push, 4)
struct DMUS_EVENTHEADER {
    DWORD cbEvent;
    DWORD dwChannelGroup;
    REFERENCE_TIME rtDelta;
    DWORD dwFlags;
};
#pragma pack(pop)
static_assert(sizeof(DMUS_EVENTHEADER) == 20);

#define DMUS_EVENT_STRUCTURED 0x00000001u  // a channel message of 1 to 3 bytes
#define QWORD_ALIGN(x) (((x) + 7) & ~static_cast<decltype(x)>(7))
#define DMUS_EVENT_SIZE(cb) QWORD_ALIGN(sizeof(DMUS_EVENTHEADER) + (cb))

struct IDirectMusicPort;
struct IReferenceClock;
struct IDirectSound;
struct IDirectSoundBuffer;
struct DMUS_CLOCKINFO;
struct WAVEFORMATEX;

// Settings of the layer's synthesizer, "key=value" pairs split by ';' (empty: the defaults;
// null: VANTOREL_DIRECTMUSIC again, which also gives them before the first call):
// soundfont=<path of the default General MIDI set> (/usr/share/sounds/sf2/default-GM.sf2),
// reverb=yes|no, chorus=yes|no (both on by default), synth=yes|no (no: the layer lists no
// port, as a machine with only hardware ports would). Ports and loads made later use them.
// FALSE, and nothing changes, for a list it cannot read.
PLATFORM_API BOOL DirectMusic_Configure(LPCSTR settings);

DEFINE_GUID(CLSID_DirectMusicLoader, 0xD2AC2892, 0xB39B, 0x11D1, 0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD);
DEFINE_GUID(IID_IDirectMusicLoader8, 0x19E7C08C, 0x0A44, 0x4E6A, 0xA1, 0x16, 0x59, 0x5A, 0x7C, 0xD5, 0xDE, 0x8C);
DEFINE_GUID(IID_IDirectMusicPort, 0x08F2D8C9, 0x37C2, 0x11D2, 0xB9, 0xF9, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12);
DEFINE_GUID(IID_IDirectMusicSynth, 0x09823661, 0x5C85, 0x11D2, 0xAF, 0xA6, 0x00, 0xAA, 0x00, 0x24, 0xD8, 0xB6);
DEFINE_GUID(IID_IDirectMusicSynthSink, 0x09823663, 0x5C85, 0x11D2, 0xAF, 0xA6, 0x00, 0xAA, 0x00, 0x24, 0xD8, 0xB6);
DEFINE_GUID(IID_IDirectMusicCollection, 0xD2AC287C, 0xB39B, 0x11D1, 0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD);
DEFINE_GUID(IID_IDirectMusicInstrument, 0xD2AC287D, 0xB39B, 0x11D1, 0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD);
DEFINE_GUID(IID_IDirectMusicDownloadedInstrument, 0xD2AC287E, 0xB39B, 0x11D1, 0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD);
DEFINE_GUID(IID_IDirectMusicObject, 0xD2AC28B5, 0xB39B, 0x11D1, 0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD);
DEFINE_GUID(IID_IKsControl, 0x28F54685, 0x06FD, 0x11D2, 0xB2, 0x7A, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
DEFINE_GUID(CLSID_DirectMusicCollection, 0x480FF4B0, 0x28B2, 0x11D1, 0xBE, 0xF7, 0x00, 0xC0, 0x4F, 0xBF, 0x8F, 0xEF);
DEFINE_GUID(GUID_DefaultGMCollection, 0xF17E8673, 0xC3B4, 0x11D1, 0x87, 0x0B, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD);
DEFINE_GUID(GUID_DirectMusicAllTypes, 0xD2AC2893, 0xB39B, 0x11D1, 0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xB1, 0xBD);
// The port property whose value is the synth sink the synthesizer renders into.
DEFINE_GUID(GUID_DMUS_PROP_SetSynthSink, 0x0A3A5BA5, 0x37B6, 0x11D2, 0xB9, 0xF9, 0x00, 0x00, 0xF8, 0x75, 0xAC, 0x12);
// The id of the layer's one port (the software synthesizer).
DEFINE_GUID(GUID_KwSoftwareSynthPort, 0x58C2B4D0, 0x46E7, 0x11D1, 0x89, 0xAC, 0x00, 0xA0, 0xC9, 0x05, 0x41, 0x29);

#define DMUS_PC_SOFTWARESYNTH 0x00000004u
#define DMUS_PC_DLS 0x00000001u
#define DMUS_PC_DLS2 0x00000200u
#define DMUS_PORT_USER_MODE_SYNTH 1u
#define DMUS_PC_OUTPUTCLASS 1u

struct DMUS_PORTCAPS {
    DWORD dwSize;  // 308
    DWORD dwFlags;
    GUID guidPort;
    DWORD dwClass;
    DWORD dwType;
    DWORD dwMemorySize;
    DWORD dwMaxChannelGroups;
    DWORD dwMaxVoices;
    DWORD dwMaxAudioChannels;
    DWORD dwEffectFlags;
    WCHAR wszDescription[128];
};
static_assert(sizeof(DMUS_PORTCAPS) == 308);

#define DMUS_PORTPARAMS_VOICES 0x1u
#define DMUS_PORTPARAMS_CHANNELGROUPS 0x2u
#define DMUS_PORTPARAMS_AUDIOCHANNELS 0x4u
#define DMUS_PORTPARAMS_SAMPLERATE 0x8u
#define DMUS_PORTPARAMS_EFFECTS 0x20u
#define DMUS_PORTPARAMS_SHARE 0x40u

struct DMUS_PORTPARAMS8 {
    DWORD dwSize;  // 36
    DWORD dwValidParams;
    DWORD dwVoices;
    DWORD dwChannelGroups;
    DWORD dwAudioChannels;
    DWORD dwSampleRate;
    DWORD dwEffectFlags;
    BOOL fShare;
    DWORD dwFeatures;
};
static_assert(sizeof(DMUS_PORTPARAMS8) == 36);
using DMUS_PORTPARAMS = DMUS_PORTPARAMS8;

// A loader object's description. Valid data bits name the fields that count.
#define DMUS_OBJ_OBJECT 0x1u
#define DMUS_OBJ_CLASS 0x2u
#define DMUS_OBJ_NAME 0x4u
#define DMUS_OBJ_FILENAME 0x10u
#define DMUS_OBJ_FULLPATH 0x20u
#define DMUS_OBJ_LOADED 0x400u
#define DMUS_OBJ_STREAM 0x800u
#define DMUS_MAX_NAME 64
#define DMUS_MAX_FILENAME 260

struct DMUS_VERSION {
    DWORD dwVersionMS;
    DWORD dwVersionLS;
};

struct DMUS_OBJECTDESC {
    DWORD dwSize;
    DWORD dwValidData;
    GUID guidObject;
    GUID guidClass;
    FILETIME ftDate;
    DMUS_VERSION vVersion;
    WCHAR wszName[DMUS_MAX_NAME];
    WCHAR wszCategory[DMUS_MAX_NAME];
    WCHAR wszFileName[DMUS_MAX_FILENAME];
    LONGLONG llMemLength;
    LPBYTE pbMemData;
    IStream* pStream;
};
using LPDMUS_OBJECTDESC = DMUS_OBJECTDESC*;

// Loader failures (the range 0x88781180 to 0x88781186).
constexpr HRESULT DMUS_E_LOADER_NOCLASSID = static_cast<HRESULT>(0x88781180u);
constexpr HRESULT DMUS_E_LOADER_BADPATH = static_cast<HRESULT>(0x88781181u);
constexpr HRESULT DMUS_E_LOADER_FAILEDOPEN = static_cast<HRESULT>(0x88781182u);
constexpr HRESULT DMUS_E_LOADER_FORMATNOTSUPPORTED = static_cast<HRESULT>(0x88781183u);
constexpr HRESULT DMUS_E_LOADER_FAILEDCREATE = static_cast<HRESULT>(0x88781184u);
constexpr HRESULT DMUS_E_LOADER_OBJECTNOTFOUND = static_cast<HRESULT>(0x88781185u);
constexpr HRESULT DMUS_E_LOADER_NOFILENAME = static_cast<HRESULT>(0x88781186u);
// An event packed at a time before the buffer's start time.
constexpr HRESULT DMUS_E_EVENT_TIME_BEFORE_START = static_cast<HRESULT>(0x8878113Fu);
constexpr HRESULT DMUS_E_NOT_DOWNLOADED_TO_PORT = static_cast<HRESULT>(0x8878006Du);
constexpr HRESULT DMUS_E_SYNTHNOTCONFIGURED = static_cast<HRESULT>(0x88781096u);

struct IDirectMusicBuffer : IUnknown {
    // Empties the buffer (the start time stays).
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;
    // Time from the start time to the latest event.
    virtual HRESULT STDMETHODCALLTYPE TotalTime(LPREFERENCE_TIME time) = 0;
    // A packed channel message (status in the low byte); E_OUTOFMEMORY when it does not fit.
    virtual HRESULT STDMETHODCALLTYPE PackStructured(REFERENCE_TIME time, DWORD channelGroup, DWORD message) = 0;
    // Any bytes (system exclusive); E_OUTOFMEMORY when they do not fit.
    virtual HRESULT STDMETHODCALLTYPE PackUnstructured(REFERENCE_TIME time, DWORD channelGroup, DWORD size,
                                                       LPBYTE data) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResetReadPtr() = 0;
    // The event at the read position, then moves past it; S_FALSE after the last one, E_FAIL
    // for a damaged event. Any out pointer may be null; the data stays in the buffer.
    virtual HRESULT STDMETHODCALLTYPE GetNextEvent(LPREFERENCE_TIME time, LPDWORD channelGroup, LPDWORD size,
                                                   LPBYTE* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRawBufferPtr(LPBYTE* data) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStartTime(LPREFERENCE_TIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUsedBytes(LPDWORD used) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxBytes(LPDWORD max) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferFormat(LPGUID format) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStartTime(REFERENCE_TIME time) = 0;
    // For events written through the raw pointer; E_INVALIDARG beyond the capacity.
    virtual HRESULT STDMETHODCALLTYPE SetUsedBytes(DWORD used) = 0;
};
using LPDIRECTMUSICBUFFER = IDirectMusicBuffer*;

// Patches: program in bits 0-6, bank LSB in 8-15, bank MSB in 16-23, bit 31 a drum kit.
#define DMUS_PATCH_DRUMS 0x80000000u

struct IDirectMusicInstrument : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPatch(DWORD* patch) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPatch(DWORD patch) = 0;
};

// An instrument as it lives in a port (released to let the port forget it, after Unload).
struct IDirectMusicDownloadedInstrument : IUnknown {};

struct IDirectMusicCollection : IUnknown {
    // S_OK with the instrument of that patch; DMUS_E_INVALIDPATCH when the set has none.
    virtual HRESULT STDMETHODCALLTYPE GetInstrument(DWORD patch, IDirectMusicInstrument** instrument) = 0;
    // The index-th instrument's patch and name (cut to nameLength - 1 units); S_FALSE past the end.
    virtual HRESULT STDMETHODCALLTYPE EnumInstrument(DWORD index, DWORD* patch, LPWSTR name, DWORD nameLength) = 0;
};
constexpr HRESULT DMUS_E_INVALIDPATCH = static_cast<HRESULT>(0x88781193u);

struct IDirectMusicObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetDescriptor(LPDMUS_OBJECTDESC desc) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDescriptor(LPDMUS_OBJECTDESC desc) = 0;
    virtual HRESULT STDMETHODCALLTYPE ParseDescriptor(IStream* stream, LPDMUS_OBJECTDESC desc) = 0;
};

struct IDirectMusicLoader : IUnknown {
    // Loads (or takes from the cache) the object the description names: by file name with the
    // full path, by stream, or by object id.
    virtual HRESULT STDMETHODCALLTYPE GetObject(LPDMUS_OBJECTDESC desc, REFIID iid, LPVOID* out) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetObject(LPDMUS_OBJECTDESC desc) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSearchDirectory(REFGUID cls, LPCWSTR path, BOOL clear) = 0;
    virtual HRESULT STDMETHODCALLTYPE ScanDirectory(REFGUID cls, LPCWSTR extension, LPCWSTR cacheFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE CacheObject(IDirectMusicObject* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseObject(IDirectMusicObject* object) = 0;
    // Forgets every cached object of the class (GUID_DirectMusicAllTypes: of every class).
    virtual HRESULT STDMETHODCALLTYPE ClearCache(REFGUID cls) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableCache(REFGUID cls, BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumObject(REFGUID cls, DWORD index, LPDMUS_OBJECTDESC desc) = 0;
};

struct IDirectMusicLoader8 : IDirectMusicLoader {
    virtual void STDMETHODCALLTYPE CollectGarbage() = 0;
    virtual HRESULT STDMETHODCALLTYPE ReleaseObjectByUnknown(IUnknown* object) = 0;
    virtual HRESULT STDMETHODCALLTYPE LoadObjectFromFile(REFGUID cls, REFIID iid, const WCHAR* path, void** out) = 0;
};

struct IDirectMusicSynth;

// Where a synthesizer's output goes: the user of the port implements it and hands it over as
// the port's GUID_DMUS_PROP_SetSynthSink property; the synthesizer calls Init with itself.
struct IDirectMusicSynthSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(IDirectMusicSynth* synth) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMasterClock(IReferenceClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLatencyClock(IReferenceClock** clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE Activate(BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE SampleToRefTime(LONGLONG sample, REFERENCE_TIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE RefTimeToSample(REFERENCE_TIME time, LONGLONG* sample) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDirectSound(IDirectSound* sound, IDirectSoundBuffer* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDesiredBufferSize(LPDWORD frames) = 0;
};

// The synthesizer behind a software port. PlayBuffer takes a music buffer's raw events (times
// from `time` on, turned into sample positions through the sink); Render writes `length` frames
// in GetFormat's format from sample `position` on, playing each event at its frame. Neither
// allocates.
struct IDirectMusicSynth : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Open(DMUS_PORTPARAMS* params) = 0;
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNumChannelGroups(DWORD groups) = 0;
    virtual HRESULT STDMETHODCALLTYPE Download(HANDLE* handle, LPVOID data, LPBOOL free) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unload(HANDLE handle, HRESULT (*callback)(HANDLE, HANDLE), HANDLE user) = 0;
    virtual HRESULT STDMETHODCALLTYPE PlayBuffer(REFERENCE_TIME time, LPBYTE buffer, DWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRunningStats(void* stats) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPortCaps(DMUS_PORTCAPS* caps) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMasterClock(IReferenceClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLatencyClock(IReferenceClock** clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE Activate(BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSynthSink(IDirectMusicSynthSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE Render(short* buffer, DWORD length, LONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelPriority(DWORD group, DWORD channel, DWORD priority) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelPriority(DWORD group, DWORD channel, LPDWORD priority) = 0;
    // The output format (16-bit PCM, the port's channels and rate); size in: room, out: used.
    virtual HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format, LPDWORD size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAppend(DWORD* append) = 0;
};

struct KSPROPERTY {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
#define KSPROPERTY_TYPE_GET 0x1u
#define KSPROPERTY_TYPE_SET 0x2u

struct IKsControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE KsProperty(KSPROPERTY* property, ULONG propertyLength, LPVOID data,
                                                 ULONG dataLength, ULONG* returned) = 0;
    virtual HRESULT STDMETHODCALLTYPE KsMethod(KSPROPERTY* method, ULONG methodLength, LPVOID data,
                                               ULONG dataLength, ULONG* returned) = 0;
    virtual HRESULT STDMETHODCALLTYPE KsEvent(KSPROPERTY* event, ULONG eventLength, LPVOID data, ULONG dataLength,
                                              ULONG* returned) = 0;
};

struct DMUS_NOTERANGE {
    DWORD dwLowNote;
    DWORD dwHighNote;
};

struct IDirectMusicPort : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE PlayBuffer(LPDIRECTMUSICBUFFER buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetReadNotificationHandle(HANDLE event) = 0;
    virtual HRESULT STDMETHODCALLTYPE Read(LPDIRECTMUSICBUFFER buffer) = 0;
    // Makes the instrument playable on the port (its patch over the notes of the ranges).
    virtual HRESULT STDMETHODCALLTYPE DownloadInstrument(IDirectMusicInstrument* instrument,
                                                         IDirectMusicDownloadedInstrument** out,
                                                         DMUS_NOTERANGE* ranges, DWORD rangeCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnloadInstrument(IDirectMusicDownloadedInstrument* instrument) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLatencyClock(IReferenceClock** clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRunningStats(void* stats) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compact() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCaps(DMUS_PORTCAPS* caps) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeviceIoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                                      LPDWORD returned, void* overlapped) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNumChannelGroups(DWORD groups) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumChannelGroups(LPDWORD groups) = 0;
    virtual HRESULT STDMETHODCALLTYPE Activate(BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetChannelPriority(DWORD group, DWORD channel, DWORD priority) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetChannelPriority(DWORD group, DWORD channel, LPDWORD priority) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDirectSound(IDirectSound* sound, IDirectSoundBuffer* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* format, LPDWORD formatSize, LPDWORD bufferSize) = 0;
};

struct IDirectMusic : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumPort(DWORD index, DMUS_PORTCAPS* caps) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateMusicBuffer(LPDMUS_BUFFERDESC desc, LPDIRECTMUSICBUFFER* buffer,
                                                        IUnknown* outer) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePort(REFCLSID port, DMUS_PORTPARAMS* params, IDirectMusicPort** out,
                                                 IUnknown* outer) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMasterClock(DWORD index, DMUS_CLOCKINFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMasterClock(LPGUID id, IReferenceClock** clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMasterClock(REFGUID id) = 0;
    virtual HRESULT STDMETHODCALLTYPE Activate(BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultPort(LPGUID port) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDirectSound(IDirectSound* sound, HWND window) = 0;
};

struct IDirectMusic8 : IDirectMusic {
    virtual HRESULT STDMETHODCALLTYPE SetExternalMasterClock(IReferenceClock* clock) = 0;
};
