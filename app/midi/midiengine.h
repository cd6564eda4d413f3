// The MIDI engine: the process's one engine object with its operation table, its list of
// track hosts, and the two callbacks the project's mixer carries (MIDI output and MIDI input).
// It owns no thread: the operation table runs on the UI thread (and on the worker that loads a
// project, for its hosts), all-port messages on the mixer's control thread, block fills on the
// worker of each port's MIDI stream. Installs the model's MIDI service table.
//
// The engine reaches the mixer's MIDI output ports only through the port table the layer above
// installs (`Midi_InstallPortServices`): how many output ports the project has and an
// immediate send on one of them (a stop's note-offs and controller resets).
#pragma once

#include "app/project/model/midi_services.h"
#include "kernel/engine/drivers/midi/mididrv.h"

struct MidiEngine;
struct MidiTrackHost;
struct IKWMixer;
struct IKWMIDIMixerOut;

// Results of a block fill: nothing sent and nothing queued; events remain beyond the block.
constexpr HRESULT KWMIDIENG_S_NOTHING = KWMIDI_S_NOTHING;
constexpr HRESULT KWMIDIENG_S_MORE = static_cast<HRESULT>(0x0004E014u);

// Interface ids the engine and its hosts answer.
inline constexpr GUID IID_IKwMidiEngine = {0xB8A5E018, 0x1C28, 0x47A4, {0x80, 0x04, 0xA3, 0x2D, 0x1B, 0x4E, 0x15, 0xAB}};

// The operation table, in its fixed order (the first argument of every operation is the
// engine). Operations of parts not built yet (recording, clock and time code output, the
// preview's plug-in slot) answer E_NOTIMPL.
struct MidiEngineOps {
    HRESULT (*queryInterface)(MidiEngine* engine, REFIID iid, void** out);
    ULONG (*addRef)(MidiEngine* engine);
    ULONG (*release)(MidiEngine* engine);
    HRESULT (*bindTransport)(MidiEngine* engine);
    HRESULT (*createTrackHost)(MidiEngine* engine, tKWMIDIOBJECT** out);
    HRESULT (*reserved5)(MidiEngine* engine, void*, void*);
    HRESULT (*reserved6)(MidiEngine* engine, void*);
    HRESULT (*notifyPortsChanged)(MidiEngine* engine, void*, void*, DWORD mask);
    HRESULT (*finishTrackLoading)(MidiEngine* engine, tKWPROJECT* project);
    HRESULT (*recheckTrackMedia)(MidiEngine* engine);
};

// What the engine needs of the project's MIDI output ports (the project mixer installs it).
struct tKWMIDIPORTSERVICES {
    LONG (*count)(tKWPROJECT* project);
    // Sends a short message at once on the project's output port `index`.
    HRESULT (*sendNow)(tKWPROJECT* project, LONG index, DWORD message);
};
// Installed once by the composition root (tests install their own); null: no output ports.
void Midi_InstallPortServices(const tKWMIDIPORTSERVICES* services);

// The context record the mixer hands both callbacks: the project played (null: the current
// project) and the engine.
struct tKWMIDICONTEXT {
    tKWPROJECT* project;
    MidiEngine* engine;
};

// The operation table's entries (the engine first).
HRESULT Midi_EngineQueryInterface(MidiEngine* engine, REFIID iid, void** out);
ULONG Midi_EngineAddRef(MidiEngine* engine);
ULONG Midi_EngineRelease(MidiEngine* engine);
HRESULT Midi_EngineBindTransport(MidiEngine* engine);
// 1 when bit 0 of the mask is clear; else the tracks' plug-ins are told (none are hosted yet).
HRESULT Midi_NotifyPortsChanged(MidiEngine* engine, void*, void*, DWORD mask);
HRESULT Midi_RecheckTrackMedia(MidiEngine* engine);
// Controller 123 on every channel of the port, or of every port for -1, sent at once.
HRESULT Midi_SendAllNotesOff(tKWPROJECT* project, LONG port);

// A new engine with one reference (the caller's). The first engine made becomes the
// process's engine, which makes the model's track objects.
HRESULT Midi_CreateEngine(MidiEngine** out);
const MidiEngineOps* Midi_EngineOps(MidiEngine* engine);
// The process's engine (made on first use when start-up did not make one: test programs).
MidiEngine* Midi_GetEngine();
// The context record of the process's engine, for the mixer's configuration.
tKWMIDICONTEXT* Midi_GetContext();

// A new host for a MIDI track, kept in the engine's list; one reference for the caller.
HRESULT Midi_CreateTrackHost(MidiEngine* engine, tKWMIDIOBJECT** out);
void Midi_RemoveTrackHost(MidiEngine* engine, MidiTrackHost* host);
LONG Midi_GetTrackHostCount(MidiEngine* engine);
// Applies the held records of the hosts whose tracks belong to the project (the one just
// read; other projects' hosts are not touched): the last host's result, 1 when it has none.
HRESULT Midi_FinishTrackLoading(MidiEngine* engine, tKWPROJECT* project);
// Installs the service table (the program's start-up and the tests that need it).
void Midi_InstallServices();

// The mixer's MIDI output callback (its KWMIXERMIDIOUTCB) and MIDI input callback (its
// KWMIXERMIDICB), with a tKWMIDICONTEXT as context.
HRESULT Midi_MixerCallback(IKWMixer* mixer, DWORD code, void* context, IKWMIDIMixerOut* proxy, LONGLONG position,
                           double gain, void* data, ULONG size, LONGLONG time1, LONGLONG time2);
HRESULT Midi_InputCallback(IKWMixer* mixer, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b, DWORD sourceId,
                           DWORD c, DWORD d, DWORD e);

// One message of the mixer or of a port's stream: `port` is the port index (-1 all ports),
// `stream` the fill's event buffer (message 13), `data`/`size` the loop record of message 12,
// `time` the stream position and `length` the block length.
HRESULT Midi_OnMixerMessage(MidiEngine* engine, tKWPROJECT* project, DWORD code, LONG port, MidiEventBuffer* stream,
                            void* data, ULONG size, LONGLONG time, LONGLONG length);
