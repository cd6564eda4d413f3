// The project's mixer properties block (_tmixerprops): mixer type, device, bus counts, routing
// words, MIDI port counts, the four bus and port lists and the callback table; its defaults,
// copy and count queries, and the bus list the project holds in place of the engine's buses
// (records of busstate.h, kept in list order). Persisting the block is mixerdata.h's work.
// UI thread only; the engine reads the routing through its own objects, never through this.
#pragma once

#include "kernel/engine/enginetypes.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/mixerprops.h"
#include "kernel/foundation/kwlist.h"
#include "platform/types.h"

struct IStream;
struct tKWPROJECT;
struct BusStateRecord;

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
// Copies the project's whole block (lists and stream by pointer, as the engine does).
HRESULT ProjMixer_CopyMixerProps(tKWPROJECT* project, _tmixerprops* out);
LONG ProjMixer_GetMixerType(tKWPROJECT* project);
LONG ProjMixer_GetNumOutChannels(tKWPROJECT* project);
LONG ProjMixer_GetNumBuses(tKWPROJECT* project);
LONG ProjMixer_GetNumFxBuses(tKWPROJECT* project);
LONG ProjMixer_GetNumSynthBuses(tKWPROJECT* project);
// The block's saved bus-state stream: replaced (the old one released) or released.
void ProjMixer_SetBusStateStream(_tmixerprops* props, IStream* stream);

// The bus list. With no engine mixer the project holds one record per bus: the list is made
// to match the block's counts (defaults for new buses), any saved bus-state stream is applied
// first, and the buses are named and sorted. Pointers are valid until the next rebuild.
tKWLIST* ProjMixer_GetBusList(tKWPROJECT* project);
HRESULT ProjMixer_RebuildBusList(tKWPROJECT* project, LONG changeCode);
void ProjMixer_NameBuses(tKWPROJECT* project);
BusStateRecord* ProjMixer_GetBusAt(tKWPROJECT* project, LONG position);
BusStateRecord* ProjMixer_GetPreviewBus(tKWPROJECT* project);
BusStateRecord* ProjMixer_GetMasterBus(tKWPROJECT* project);
BusStateRecord* ProjMixer_GetBus(tKWPROJECT* project, LONG index);  // sub bus index + 1
BusStateRecord* ProjMixer_GetFxBus(tKWPROJECT* project, LONG index);
BusStateRecord* ProjMixer_GetSynthBus(tKWPROJECT* project, LONG index);
// The held bus of a kind and index as the list holds it now, never rebuilding it (any thread
// that holds the project's read lock); null when there is none.
BusStateRecord* ProjMixer_FindHeldBus(tKWPROJECT* project, LONG kind, LONG index);
// Takes a new block into the project (reconfiguring the mixer): the set-up fields, the routing
// words up to the new counts, the format and the callback table; the new block's saved
// bus-state stream moves to the project. The held buses follow the new counts.
HRESULT ProjMixer_ApplyMixerProps(tKWPROJECT* project, _tmixerprops* props, BOOL reset);
// Puts one bus state onto its held bus (kind and index) and stores its routing word back
// into the block; a bus the counts do not hold is not made (S_FALSE). The record's streams
// move to the held bus; the record is left cleared.
HRESULT ProjMixer_ApplyBusState(tKWPROJECT* project, BusStateRecord* state);
// Applies the block's saved bus-state stream to the held buses and releases the stream.
HRESULT ProjMixer_LoadBusStates(tKWPROJECT* project, _tmixerprops* props);
// Frees the held buses and lists; returns 1 when nothing was freed. The saved stream stays
// unless `save` is 0 and the block is being dropped (ProjMixer_DropMixerProps).
LONG ProjMixer_FreeBusLists(tKWPROJECT* project, BOOL save);
// Releases everything the block owns (lists, held buses, saved stream).
void ProjMixer_DropMixerProps(_tmixerprops* props);

// Installs the mixer's table into the model (done before main() when this library is linked).
void ProjMixer_InstallServices();
