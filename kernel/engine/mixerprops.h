// The project's mixer properties block as the engine reads it when the program applies a
// configuration (Mixer_SetActive's configuration form). The program's mixer model owns the
// block and its lists; the engine only reads the set-up fields, the routing words and the
// callback table, so the layout below is shared and must not drift.
#pragma once

#include <cstddef>

#include "kernel/foundation/kwlist.h"
#include "platform/types.h"

struct IStream;

// Sizes of the name and the routing arrays (larger than the count limits).
constexpr LONG KWMIXER_MASTER_PAIRS = 10;
constexpr LONG KWMIXER_BUS_WORDS = 32;
constexpr LONG KWMIXER_FX_WORDS = 128;
constexpr LONG KWMIXER_SYNTH_WORDS = 128;
constexpr LONG KWMIXER_NAME_MAX = 260;

// The engine entry points and contexts handed to the mixer, and a saved bus-state stream
// (a 32-bit count followed by bus state records) waiting for the next configuration.
struct tKWMIXERCALLBACKS {
    void* mixerCallback;
    void* mixerContext;
    void* recordCallback;
    void* recordContext;
    void* midiOutCallback;
    void* midiOutContext;
    void* midiInCallback;
    void* midiInContext;
    void* busMixCallback;
    IStream* busStates;  // owned by the block
};

struct _tmixerprops {
    LONG mixerType;      // KWMIXER_STEREO or KWMIXER_SURROUND
    DWORD channelCount;  // 2 or 6
    LONG driverModel;
    char deviceName[KWMIXER_NAME_MAX];
    LONG midiDriverModel;
    LONG midiDriverOption;
    LONG busCount;       // 0..26
    LONG fxBusCount;     // 0..32
    LONG synthBusCount;  // 0..32
    LONG formatTag;      // low 16 bits used
    LONG sampleRate;
    LONG bitDepth;                             // low 16 bits used
    LONG masterOutputs[KWMIXER_MASTER_PAIRS];  // front, centre/LFE, rear pair
    LONG busRouting[KWMIXER_BUS_WORDS];        // sub bus n at n - 1
    LONG fxRouting[KWMIXER_FX_WORDS];
    LONG synthRouting[KWMIXER_SYNTH_WORDS];
    LONG previewOutput;
    LONG midiOutCount;
    LONG midiInCount;
    LONG synthCount;
    tKWLIST* busList;  // BusStateRecord pointers: preview, master, sub, FX, soft-synth buses
    tKWLIST* audioInList;
    tKWLIST* midiOutList;
    tKWLIST* midiInList;
    LONG renderSessionOpen;
    LONG pendingPairShift;
    LONG removedBusIndex;
    LONG removedBusKind;
    LONG midiMonitoring;
    LONG savedMonitoring;
    tKWMIXERCALLBACKS callbacks;

    // The stream form of the main configuration words (the program's mixerdata.cpp): the
    // version 4096 and nine words (type, audio and MIDI driver models, MIDI driver option, bus
    // count, the two stream words held as the FX and soft-synth bus counts, rate, bit depth),
    // or the older 32 bytes without a version and without the MIDI driver option. Create fills
    // only those fields and changes nothing on a failure; `reserved` is not read.
    static HRESULT Create(IStream* stream, int reserved, _tmixerprops* props);
    HRESULT Persist(IStream* stream, int reserved) const;
};

// The fields the engine reads, where both sides expect them (64-bit build).
static_assert(sizeof(void*) == 8, "the block's layout is that of the 64-bit build");
static_assert(offsetof(_tmixerprops, deviceName) == 12);
static_assert(offsetof(_tmixerprops, midiDriverModel) == 272);
static_assert(offsetof(_tmixerprops, busCount) == 280);
static_assert(offsetof(_tmixerprops, sampleRate) == 296);
static_assert(offsetof(_tmixerprops, masterOutputs) == 304);
static_assert(offsetof(_tmixerprops, busRouting) == 344);
static_assert(offsetof(_tmixerprops, previewOutput) == 1496);
static_assert(offsetof(_tmixerprops, callbacks) == 1568);
static_assert(sizeof(_tmixerprops) == 1648);
