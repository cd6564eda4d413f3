// The audio system root: the engine's door to the device layer. It owns the audio and MIDI
// driver managers and the DirectMusic object, keeps one record per audio driver class (with
// the class's devices and their port counts) and per MIDI driver class (with per-port
// "active" flags), and hands out driver model objects through which the application picks
// its hardware and makes mixers.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "kernel/engine/audiosysapi.h"
#include "kernel/engine/drivers/audiodriver.h"
#include "kernel/engine/drivers/midi/mididrv.h"

// Creation (outer object and the last word are not used).
HRESULT AudioSys_Create(IUnknown* outer, REFIID iid, void** out, ULONG reserved);

// --- the records the root keeps and its driver model objects read and write ----------------

constexpr DWORD kMainBusCount = 27;  // the master and the buses A to Z
constexpr DWORD kNoPort = 0x80000000u;

struct AudioSysRoutingMap {
    DWORD key = 1;
    DWORD entries[kMainBusCount] = {};
};

struct AudioSysDeviceRecord {
    AUDIODRVMODEL model = 0;
    std::string name;
    LONG enabled = 1;
    IKWAudioDevice* device = nullptr;
    int outputs = 0;
    int inputs = 0;
    DWORD previewPort = 0;
    std::vector<AudioSysRoutingMap> maps;
};

struct AudioSysModelRecord {
    AUDIODRVMODEL model = 0;
    std::string name;
    LONG enabled = 1;
    int outputs = 0;
    int inputs = 0;
    DWORD previewPort = 0;
    IKWAudioDriverClass* driverClass = nullptr;
    bool hasDevices = false;
    std::vector<AudioSysDeviceRecord> devices;
    std::vector<AudioSysRoutingMap> maps;
};

struct AudioSysMidiRecord {
    EMIDIDRVMODEL model = MIDIDRV_MAPPER;
    std::string name;
    int outputs = 0;
    int inputs = 0;
    IKWMIDIDriverClass* driverClass = nullptr;
    std::vector<DWORD> active;  // outputs first, then inputs
};

// What a driver model object reads of its root.
const std::vector<AudioSysMidiRecord>* AudioSys_MidiRecords(IKWAudioSystem* root);

// The driver model objects, made by the root's enumeration (one reference).
IMixerDriverModel* DrvModel_ConstructForModel(IKWAudioSystem* root, AudioSysModelRecord* record);
IMixerDriverModel* DrvModel_ConstructForDevice(IKWAudioSystem* root, AudioSysDeviceRecord* record);

// The name of the port at an index of an enumeration (S_FALSE when there is none), and the
// index of the first port of a name (exact; 0x8004E00A when none has it). A skip that
// answers S_FALSE did not get there: naming the port it stopped at would name another.
template <class Port, class Enum>
HRESULT AudioSys_PortNameAt(Enum* ports, LONG index, char* buffer, ULONG size) {
    if (index != 0 && ports->Skip(ULONG(index)) != S_OK) return S_FALSE;
    Port* p = nullptr;
    if (ports->Next(1, &p, nullptr) != S_OK || !p) return S_FALSE;
    p->GetName(buffer, size);
    p->Release();
    return S_OK;
}

template <class Port, class Enum, class Index>
HRESULT AudioSys_PortIndexOf(Enum* ports, const char* name, Index* index) {
    Port* p = nullptr;
    for (Index i = 0; ports->Next(1, &p, nullptr) == S_OK && p; ++i) {
        char found[260] = {};
        p->GetName(found, sizeof found);
        p->Release();
        if (name && std::strcmp(found, name) == 0) {
            *index = i;
            return S_OK;
        }
    }
    return static_cast<HRESULT>(0x8004E00Au);
}
