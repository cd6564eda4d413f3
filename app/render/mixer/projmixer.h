// The project's mixer properties block (_tmixerprops): mixer type, device, bus counts, routing
// words, MIDI port counts, the four bus and port lists and the callback table; its defaults,
// copy and count queries, and the bus list: the engine mixer's buses (IKWMixerIn, one
// reference each) in the project's order, rebuilt after every structural change. A project
// that has not opened the engine mixer has no list; its bus states wait in the block's saved
// bus-state stream. Opening and configuring the mixer is mixersetup.h's work, persisting the
// block mixerdata.h's. UI thread only; the engine reads the routing through its own objects.
#pragma once

#include "kernel/engine/bus.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/mixerprops.h"
#include "kernel/foundation/kwlist.h"
#include "platform/types.h"

struct IStream;
struct tKWPROJECT;

// Mixer types and their channel counts.
constexpr LONG KWMIXER_STEREO = 1;
constexpr LONG KWMIXER_SURROUND = 2;
constexpr LONG KWMIXER_SURROUND_DRIVER = 11;  // driver model chosen for surround with the surround preference

// Limits of the counts.
constexpr LONG KWMIXER_MAX_BUSES = 26;
constexpr LONG KWMIXER_MAX_FXBUSES = 32;
constexpr LONG KWMIXER_MAX_SYNTHBUSES = 32;
constexpr LONG KWMIXER_MAX_RATE = 192000;  // the highest sample rate a file's block may set

// A sub bus routing word feeding the master.
constexpr LONG KWMIXER_TO_MASTER = static_cast<LONG>(0x80000000u);

// Bus kinds as the engine reports them (its EBUSTYPE).
constexpr LONG KWBUS_NONE = BUSTYPE_NONE;
constexpr LONG KWBUS_MASTER = BUSTYPE_MASTER;
constexpr LONG KWBUS_SUB = BUSTYPE_SUB;
constexpr LONG KWBUS_FX = BUSTYPE_FX;
constexpr LONG KWBUS_SYNTH = BUSTYPE_SYNTH;
constexpr LONG KWBUS_PREVIEW = BUSTYPE_PREVIEW;

// The preferences that supply the defaults of a new project's mixer.
constexpr DWORD KWMIXPREF_SURROUND = 0x100;
struct tKWMIXERPREFS {
    LONG mixerType;
    LONG driverModel;
    char deviceName[KWMIXER_NAME_MAX];  // "Mixer Driver Model Name"
    LONG midiDriverModel;
    LONG busCount;
    LONG sampleRate;
    LONG bitDepth;
    LONG defaultOutput;                         // "Default Master Port"
    LONG centerLfeOutput;                       // "Default Center/LFE Port"
    LONG rearOutput;                            // "Default Rear Surround Port"
    char defaultOutputLabel[KWMIXER_NAME_MAX];  // "Default Master Port Label"
    DWORD flags;                                // KWMIXPREF_SURROUND
};
tKWMIXERPREFS* MixerPrefs_Get();
void MixerPrefs_SetDefaults(tKWMIXERPREFS* prefs);

// Fills the defaults into a block; its lists and bus-state stream are taken to be empty.
void ProjMixer_InitMixerProps(_tmixerprops* props);
// The record callback the recording side answers the engine's record messages with (its
// context the mixer client context): blocks made from then on carry it, null takes it out. The
// record module sits above this one and installs it when it is linked.
void ProjMixer_InstallRecordCallback(KWRECORDCALLBACK callback);
// The MIDI engine's output and input callbacks with their one context: blocks made from then
// on carry them (the MIDI layer sits below the mixer; the composition root installs them after
// making the engine), null takes them out.
void ProjMixer_InstallMidiCallbacks(void* midiOutCallback, void* midiOutContext, void* midiInCallback = nullptr);
// Copies the project's whole block (lists and stream by pointer, as the engine does).
HRESULT ProjMixer_CopyMixerProps(tKWPROJECT* project, _tmixerprops* out);
LONG ProjMixer_GetMixerType(tKWPROJECT* project);
LONG ProjMixer_GetNumOutChannels(tKWPROJECT* project);
LONG ProjMixer_GetNumBuses(tKWPROJECT* project);
LONG ProjMixer_GetNumFxBuses(tKWPROJECT* project);
LONG ProjMixer_GetNumSynthBuses(tKWPROJECT* project);
// The block's saved bus-state stream: replaced (the old one released) or released.
void ProjMixer_SetBusStateStream(_tmixerprops* props, IStream* stream);

// The bus list (null until the project opens the engine mixer). Positions: 0 preview, 1
// master, sub bus n (1-based) at n + 1, FX bus i at bus count + i + 2, soft-synth bus i at bus
// count + FX count + i + 2. The buses are the list's (no reference is handed out); they are
// valid until the next rebuild.
tKWLIST* ProjMixer_GetBusList(tKWPROJECT* project);
// Frees the lists and fills them from the engine mixer: its buses (preview, master, sub, FX,
// soft synth), audio record ports and enabled MIDI ports; every client record hears
// `changeCode`; then the buses are named and sorted.
HRESULT ProjMixer_RebuildBusList(tKWPROJECT* project, LONG changeCode);
void ProjMixer_NameBuses(tKWPROJECT* project);
IKWMixerIn* ProjMixer_GetBusAt(tKWPROJECT* project, LONG position);
IKWMixerIn* ProjMixer_GetBusObjectAt(tKWPROJECT* project, LONG position);
IKWMixerIn* ProjMixer_GetPreviewBus(tKWPROJECT* project);
IKWMixerIn* ProjMixer_GetMasterBus(tKWPROJECT* project);
IKWMixerIn* ProjMixer_GetBus(tKWPROJECT* project, LONG index);  // sub bus index + 1
IKWMixerIn* ProjMixer_GetFxBus(tKWPROJECT* project, LONG index);
IKWMixerIn* ProjMixer_GetSynthBus(tKWPROJECT* project, LONG index);
// Master (2), sub bus (3, number 1-based), FX (4, index) or soft synth (5, index); null for
// another kind. Reads the list as it is (any thread holding the project's read lock).
IKWMixerIn* ProjMixer_FindBusByKind(tKWPROJECT* project, LONG kind, LONG number);
BOOL ProjMixer_IsBusInList(tKWPROJECT* project, IKWMixerIn* bus);
// Takes a new block into the project and reconfigures the engine mixer when the project has
// it open (ProjMixer_ComputeChangeMask and ProjMixer_OpenMixer): the set-up fields, the routing
// words up to the new counts, the format and the callback table; the new block's saved
// bus-state stream moves to the project. `reset` sets the buses back to their defaults.
HRESULT ProjMixer_ApplyMixerProps(tKWPROJECT* project, _tmixerprops* props, BOOL reset);
// Applies the block's saved bus-state stream to the engine buses and releases the stream.
HRESULT ProjMixer_LoadBusStates(tKWPROJECT* project, _tmixerprops* props);
// Frees the lists: client records are destroyed with `save` or when their bus has left the
// engine; the buses are released. 0 when the MIDI input list existed, else 1 when nothing was
// freed.
LONG ProjMixer_FreeBusLists(tKWPROJECT* project, BOOL save);
// Releases everything the block owns (lists and saved stream).
void ProjMixer_DropMixerProps(_tmixerprops* props);

// Installs the mixer's table into the model; the program's start-up and the tests that need it
// call it.
void ProjMixer_InstallServices();
