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
struct tKWMEDIA;
struct IKWMixer;
struct IKWMIDIMixerOut;
struct IDirectMusicBuffer;
struct IKwMidiSequence;

// Results of a block fill: nothing sent and nothing queued; events remain beyond the block.
constexpr HRESULT KWMIDIENG_S_NOTHING = KWMIDI_S_NOTHING;
constexpr HRESULT KWMIDIENG_S_MORE = static_cast<HRESULT>(0x0004E014u);
// Clock or time code output has no port.
constexpr HRESULT KWMIDIENG_S_NOPORT = static_cast<HRESULT>(0x0004E005u);

// Interface ids the engine and its hosts answer.
inline constexpr GUID IID_IKwMidiEngine = {0xB8A5E018, 0x1C28, 0x47A4, {0x80, 0x04, 0xA3, 0x2D, 0x1B, 0x4E, 0x15, 0xAB}};

// The operation table, in its fixed order (the first argument of every operation is the
// engine). Operations of parts not built yet (recording, the preview's plug-in slot) answer
// E_NOTIMPL.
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
    HRESULT (*beginRecording)(MidiEngine* engine, LONG take);
    HRESULT (*saveRecording)(MidiEngine* engine, LONG take, const char* fileName, void*, void*);
    HRESULT (*addRecordedEvents)(MidiEngine* engine, LONG take, IDirectMusicBuffer* source);
    HRESULT (*setClockOutput)(MidiEngine* engine, LONG port, DWORD startMessage, DWORD setting2, DWORD setting3);
    HRESULT (*getClockOutput)(MidiEngine* engine, LONG* port, DWORD* startMessage, DWORD* setting2, DWORD* setting3);
    HRESULT (*setClockStart)(MidiEngine* engine, LONGLONG ticks);
    HRESULT (*checkClockOutput)(MidiEngine* engine);
    HRESULT (*enableClockOutput)(MidiEngine* engine, BOOL on);
    HRESULT (*isClockOutputOff)(MidiEngine* engine);
    HRESULT (*setTimecodeOutput)(MidiEngine* engine, LONG port, LONG format, LONGLONG offset, DWORD option);
    HRESULT (*getTimecodeOutput)(MidiEngine* engine, LONG* port, LONG* format, LONGLONG* offset, DWORD* option);
    HRESULT (*setTimecodeOffset)(MidiEngine* engine, LONGLONG offset);
    HRESULT (*checkTimecodeOutput)(MidiEngine* engine);
    HRESULT (*enableTimecodeOutput)(MidiEngine* engine, BOOL on);
    HRESULT (*isTimecodeOutputOff)(MidiEngine* engine);
    HRESULT (*recheckTrackMedia)(MidiEngine* engine);
    HRESULT (*createPlugInSlot)(MidiEngine* engine, struct MidiEnginePlugInSlot** out);
    HRESULT (*createSequence)(MidiEngine* engine, void* ignored, IKwMidiSequence** out);
    HRESULT (*notifyPreviewStopped)(MidiEngine* engine);
};

// The engine's plug-in slot (operation 25): holds the engine (a reference) with kind 2 and an
// empty plug-in description. Its table: the deleting destructor (frees when asked), an
// operation answering 0, the walk over the engine's hosts and their ports (1 without an
// engine, else 0), and two more answering 0.
struct MidiEnginePlugInSlotOps {
    void (*destroy)(struct MidiEnginePlugInSlot* slot, BOOL free);
    HRESULT (*start)(struct MidiEnginePlugInSlot* slot);
    HRESULT (*checkPorts)(struct MidiEnginePlugInSlot* slot);
    HRESULT (*op3)(struct MidiEnginePlugInSlot* slot);
    HRESULT (*op4)(struct MidiEnginePlugInSlot* slot);
};
struct MidiEnginePlugInSlot {
    const MidiEnginePlugInSlotOps* ops;
    MidiEngine* engine;
    DWORD kind;
    struct MidiPlugInDesc* desc;
};
HRESULT MidiEngine_CreatePlugInSlot(MidiEngine* engine, MidiEnginePlugInSlot** out);

// What the engine needs of the project's MIDI output ports (the project mixer installs it).
struct tKWMIDIPORTSERVICES {
    LONG (*count)(tKWPROJECT* project);
    // Sends a short message at once on the project's output port `index`.
    HRESULT (*sendNow)(tKWPROJECT* project, LONG index, DWORD message);
    // A note-on at once whose note-off the port sends `duration` (100 ns) later; null: the
    // note-on alone goes through sendNow.
    HRESULT (*sendNoteNow)(tKWPROJECT* project, LONG index, DWORD message, LONGLONG duration);
    // A system exclusive buffer at once; null: none is sent.
    HRESULT (*sendLongNow)(tKWPROJECT* project, LONG index, const BYTE* bytes, ULONG count);
    // The project's input ports (the outputs are `count`); null: none.
    LONG (*countInputs)(tKWPROJECT* project);
    // One port for a plug-in's list: its object (a reference), its name and the four words
    // of its description (0 when it gives none).
    HRESULT (*describe)(tKWPROJECT* project, BOOL output, LONG index, IUnknown** port, char* name, LONG size,
                        DWORD words[4]);
};
// Installed once by the composition root (tests install their own); null: no output ports.
void Midi_InstallPortServices(const tKWMIDIPORTSERVICES* services);

// The context record the mixer hands both callbacks: the project played (null: the current
// project) and the engine.
struct tKWMIDICONTEXT {
    tKWPROJECT* project;
    MidiEngine* engine;
    char recordingFile[260];  // where the take that ends is saved (the transport front end's)
    // What the MIDI preview plays (the transport front end's): its kind (KWMIDIPREVIEW_MIDI),
    // the MIDI track whose data it plays or null, the media whose MIDI stream it plays when
    // there is no track, and the tick whose tempo times a preview the project does not drive.
    LONG previewKind;
    tKWTRACK* previewTrack;
    tKWMEDIA* previewMedia;
    LONGLONG previewTempoTick;
};
constexpr LONG KWMIDIPREVIEW_MIDI = 5;

// Whether the record dialog has the MIDI input device chosen and armed: 0 when it has. The
// record side installs it (null: no device is armed, nothing is recorded).
using MidiRecordDeviceTest = HRESULT (*)(LONG device);
void Midi_InstallRecordDeviceTest(MidiRecordDeviceTest test);

// Recording (the operation table's 9 to 11): a new sequence for the take of the input device;
// a take begun while another records saves that one first. The save writes a Standard MIDI
// File (format 1) when `take` is the one recording; the events of an input block go into it.
HRESULT Midi_BeginRecording(MidiEngine* engine, LONG take);
HRESULT Midi_SaveRecording(MidiEngine* engine, LONG take, const char* fileName, void*, void*);
HRESULT Midi_AddRecordedEvents(MidiEngine* engine, LONG take, IDirectMusicBuffer* source);

// The operation table's entries (the engine first).
HRESULT Midi_EngineQueryInterface(MidiEngine* engine, REFIID iid, void** out);
ULONG Midi_EngineAddRef(MidiEngine* engine);
ULONG Midi_EngineRelease(MidiEngine* engine);
// Binds the transport's internal interface when not yet held: 0, 1 without a transport.
HRESULT Midi_EngineBindTransport(MidiEngine* engine);
// Lets the bound transport go, so that the next bind takes the transport of a later start;
// only once no input can arrive (the mixers and the transport are closed). 1 when none was held.
HRESULT Midi_EngineUnbindTransport(MidiEngine* engine);
// 1 when bit 0 of the mask is clear; else the tracks' plug-ins are told (none are hosted yet).
HRESULT Midi_NotifyPortsChanged(MidiEngine* engine, void*, void*, DWORD mask);
// Every host re-checks its track's media (a changed file gives it a fresh copy); 0.
HRESULT Midi_RecheckTrackMedia(MidiEngine* engine);
// Controller 123 on every channel of the port, or of every port for -1, sent at once.
HRESULT Midi_SendAllNotesOff(tKWPROJECT* project, LONG port);

// MIDI clock output: the port (the engine's index of a mixer MIDI output, -1 none), the
// message that starts it (0xFB Continue or 0xFA Start), two settings kept for the caller.
HRESULT Midi_SetClockOutput(MidiEngine* engine, LONG port, DWORD startMessage, DWORD setting2, DWORD setting3);
HRESULT Midi_GetClockOutput(MidiEngine* engine, LONG* port, DWORD* startMessage, DWORD* setting2, DWORD* setting3);
// Ticks added to the start position before the clock starts on the next quarter note.
HRESULT Midi_SetClockStart(MidiEngine* engine, LONGLONG ticks);
// 0 with a port, KWMIDIENG_S_NOPORT without.
HRESULT Midi_CheckClockOutput(MidiEngine* engine);
HRESULT Midi_EnableClockOutput(MidiEngine* engine, BOOL on);
// 1 when off, 0 when on.
HRESULT Midi_IsClockOutputOff(MidiEngine* engine);
// MIDI time code output: the port, the frame format (1 30, 2 29.97 drop, 3 25, 4 24, 5 29.97
// non-drop), an offset added to positions (100-ns) and an option word kept for the caller.
HRESULT Midi_SetTimecodeOutput(MidiEngine* engine, LONG port, LONG format, LONGLONG offset, DWORD option);
HRESULT Midi_GetTimecodeOutput(MidiEngine* engine, LONG* port, LONG* format, LONGLONG* offset, DWORD* option);
HRESULT Midi_SetTimecodeOffset(MidiEngine* engine, LONGLONG offset);
HRESULT Midi_CheckTimecodeOutput(MidiEngine* engine);
HRESULT Midi_EnableTimecodeOutput(MidiEngine* engine, BOOL on);
HRESULT Midi_IsTimecodeOutputOff(MidiEngine* engine);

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

// One message of the mixer's MIDI input callback (codes 35 to 46): `data`/`size` the block
// (43: an IDirectMusicBuffer), the short message word (44) or the system exclusive bytes
// (45); `port` the input device; `time` the arrival time (100 ns).
HRESULT Midi_OnInputMessage(MidiEngine* engine, tKWMIDICONTEXT* context, DWORD code, ULONG_PTR data, ULONG_PTR size,
                            LONG port, LONGLONG time);

// The MIDI preview's messages (16 start, 19 stop, 25 seek, 27 block fill) on the preview port
// (index n): `mixerPosition` is the calling mixer's output position (100 ns, -1 none), which
// a file previewed while the project plays keeps in step with.
HRESULT Midi_OnPreviewMessage(MidiEngine* engine, tKWPROJECT* project, const tKWMIDICONTEXT* context, DWORD code,
                              LONG port, MidiEventBuffer* stream, LONGLONG mixerPosition, LONGLONG time,
                              LONGLONG length);
// Start: 0, 1 when nothing previewable is named or the port is negative. Stop: 0. Seek: the
// start's result at the new position.
HRESULT Midi_StartPreview(MidiEngine* engine, tKWPROJECT* project, const tKWMIDICONTEXT* context,
                          LONGLONG mixerPosition, LONGLONG position, LONG port);
HRESULT Midi_StopPreview(MidiEngine* engine);
HRESULT Midi_SeekPreview(MidiEngine* engine, tKWPROJECT* project, const tKWMIDICONTEXT* context,
                         LONGLONG mixerPosition, LONG port, LONGLONG position);
// The block [position, position + length) of the preview stream: 0x4E012 without a context,
// 1 when nothing previewable is named, else as a port's block fill.
HRESULT Midi_RenderPreviewBlock(MidiEngine* engine, tKWPROJECT* project, const tKWMIDICONTEXT* context, LONG port,
                                MidiEventBuffer* stream, LONGLONG position, LONGLONG length);
// A track host's sequence was replaced or re-evaluated: when the preview plays it, the preview
// takes the new data and its next block cuts the sounding notes and chases anew. 1.
HRESULT Midi_OnTrackSequenceReplaced(MidiTrackHost* host);
// A block of received MIDI from input device `port` (code 43): to the transport's internal
// interface when bound, to every track's MIDI plug-ins (the input queue, with an update record
// from the block's time, or its first event's without one: `time` -1) and into the take of the
// device. The source's rewind result.
HRESULT Midi_ReceiveInputBlock(MidiEngine* engine, tKWPROJECT* project, IDirectMusicBuffer* source, LONG port,
                               LONGLONG time);

// One message of the mixer or of a port's stream: `port` is the port index (-1 all ports),
// `stream` the fill's event buffer (message 13), `data`/`size` the loop record of message 12
// (26: the preview port's), `time` the stream position and `length` the block length.
HRESULT Midi_OnMixerMessage(MidiEngine* engine, tKWPROJECT* project, DWORD code, LONG port, MidiEventBuffer* stream,
                            void* data, ULONG size, LONGLONG time, LONGLONG length);
