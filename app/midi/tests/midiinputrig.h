// What the MIDI input and sync tests share: a project at 120 BPM in 4/4 (a quarter note,
// 24,576 ticks, lasts half a second), the record dialog's answer for the device a test arms,
// and a device-less mixer over the MIDI driver layer's ports, where only the virtual pair's
// input source and output proxy a test asks for are enabled.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"

namespace midiinput {

inline std::atomic<LONG> g_armed{-1};
inline HRESULT ArmedDevice(LONG device) {
    return device == g_armed.load() ? S_OK : S_FALSE;
}

inline tKWPROJECT* ProjectAt120() {
    tKWPROJECT* p = Project_Create();
    EXPECT_NE(p, nullptr);
    if (p) {
        EXPECT_EQ(TempoMap_Reset(Project_GetTempoMap(p), 500000, KW_KEY_NONE, 4u | (4u << 16)), S_OK);
    }
    return p;
}

struct VirtualPairMixer {
    IKWMIDIDriverManager* manager = nullptr;
    KwMixer* mixer = nullptr;
    KwMidiSource* in = nullptr;      // "Virtual MIDI In", when asked for
    KwMidiPortProxy* out = nullptr;  // "Virtual MIDI Out", when asked for

    VirtualPairMixer(bool input, bool output) {
        EXPECT_EQ(KwMIDIDriverManager_Create(nullptr, IID_IKWMIDIDriverManager, reinterpret_cast<void**>(&manager), 0),
                  S_OK);
        if (!manager) return;
        EXPECT_EQ(manager->RegisterDrivers(KWMIDI_REG_MAPPER | KWMIDI_REG_MME), S_OK);
        mixer = KwMixer::ConstructForDevice(nullptr);
        mixer->AddRef();
        KwMixerMidi& midi = mixer->Midi();
        midi.SetDriverManager(manager);
        EXPECT_EQ(midi.CreateSynthPortProxies(), S_OK);
        for (KwMidiPortProxy* p : midi.Proxies()) {
            const bool wanted = output && Named(p, "Virtual MIDI Out");
            p->SetEnabled(wanted ? TRUE : FALSE);
            if (wanted) out = p;
        }
        for (KwMidiSource* s : midi.Sources()) {
            const bool wanted = input && Named(s, "Virtual MIDI In");
            s->SetEnabled(wanted ? 1 : 0);
            if (wanted) in = s;
        }
    }
    ~VirtualPairMixer() {
        if (mixer) mixer->Release();
        if (manager) manager->Release();
    }
    VirtualPairMixer(const VirtualPairMixer&) = delete;
    VirtualPairMixer& operator=(const VirtualPairMixer&) = delete;

    template <class Port>
    static bool Named(Port* port, const char* name) {
        char text[260] = {};
        port->GetPortName(text, sizeof text);
        return std::strcmp(text, name) == 0;
    }
};

}  // namespace midiinput
