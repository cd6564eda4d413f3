// Bringing the engine mixer into the state a project's mixer block describes: change masks of
// what differs between two blocks, opening (the mixer is made when none is active) or
// reconfiguring only what a mask names, the mixer preferences, preparing the mixer with the
// project's callbacks and unpreparing it, and the project that takes the engine over. UI
// thread; callers suspend the transport around reconfiguration.
#pragma once

#include "app/render/mixer/projmixer.h"
#include "kernel/engine/mixer.h"

// Change mask bits.
constexpr DWORD KWMIXCHG_TYPE = 0x1;
constexpr DWORD KWMIXCHG_CHANNELS = 0x2;
constexpr DWORD KWMIXCHG_DEVICE = 0x4;
constexpr DWORD KWMIXCHG_MIDIDRIVER = 0x8;
constexpr DWORD KWMIXCHG_FORMAT = 0x10;
constexpr DWORD KWMIXCHG_BUSES = 0x20;
constexpr DWORD KWMIXCHG_FXBUSES = 0x40;
constexpr DWORD KWMIXCHG_SYNTHBUSES = 0x80;
constexpr DWORD KWMIXCHG_MASTERPAIRS = 0x100;
constexpr DWORD KWMIXCHG_BUSROUTING = 0x200;
constexpr DWORD KWMIXCHG_FXROUTING = 0x400;
constexpr DWORD KWMIXCHG_PREVIEW = 0x800;
constexpr DWORD KWMIXCHG_MIDIPORTS = 0x1000;
constexpr DWORD KWMIXCHG_RESET = 0x2000;
constexpr DWORD KWMIXCHG_BUSSTATES = 0x4000;
constexpr DWORD KWMIXCHG_PREFS = 0x10000;
constexpr DWORD KWMIXCHG_PREFS2 = 0x80000;

// The project's change word bits the mixer edits set.
constexpr DWORD KWPROJCHG_MIXER = 0x1000;
constexpr DWORD KWPROJCHG_SYNTHS = 0x80000;

// The gain the preview bus gets when the buses are reset ("Preview Volume"; the program keeps
// no such preference yet).
constexpr double KWMIXER_PREVIEW_VOLUME = 1.0;
// The synth kind of the default soft synth ("MIDI Default Softsynth Type"; 0 is the built-in one).
constexpr LONG KWMIXER_DEFAULT_SYNTH_KIND = 0;

// Opens the engine mixer for the project (made for the block when none is active) or changes
// what the mask names; rebuilds the project's bus list (clients hear code 10) and prepares
// the mixer again when it was unprepared. An engine failure ends it with that result; the
// block keeps its values, so the next reconfiguration tries again.
HRESULT ProjMixer_OpenMixer(tKWPROJECT* project, DWORD mask);
// Makes the mixer the active one, hands it to the transport, applies the preferences, puts
// the metronome on the preview bus and mutes it; the transport query's result.
HRESULT ProjMixer_ActivateMixer(IKWMixer* mixer);
HRESULT ProjMixer_ApplyMixerPrefs(IKWMixer* mixer);
// Prepares the mixer with the project's callbacks (0 without effect when it has no device),
// registers the bus effect automation callback with the project as its context and installs
// the bus mix callback; on failure what was prepared is undone.
HRESULT ProjMixer_ConfigureMixer(tKWPROJECT* project, IKWMixer* mixer);
// The bus effect automation callback the layer above offers (the track view's bus rows
// install theirs at start-up; the model does not know them). Null takes it back.
void ProjMixer_InstallBusFxCallback(KWBUSFXCALLBACK callback);
// Registers the installed bus effect automation callback on the mixer for the project: the
// plug-ins on the buses' chains announce themselves to it. S_FALSE when none is installed.
HRESULT ProjMixer_RegisterBusFxCallback(tKWPROJECT* project, IKWMixer* mixer);
// The project is going away: the active mixer's bus effect callback, when it serves this
// project, is taken off (the plug-ins are told to it as detached first).
void ProjMixer_ReleaseBusFxCallback(tKWPROJECT* project);
// S_FALSE when the mixer is idle; otherwise unprepares audio, MIDI output and MIDI input and
// clears its context.
HRESULT ProjMixer_UnprepareMixer(IKWMixer* mixer);
// Sets the block's device format (tag, 2 channels, rate, bits) for a direction (0 output, 1
// input) on the active mixer.
HRESULT ProjMixer_SetDeviceFormat(const _tmixerprops* props, LONG direction);
// The bits 0x1 to 0x800 and 0x4000 that differ between the project's block and `props`.
DWORD ProjMixer_ComputeChangeMask(tKWPROJECT* project, const _tmixerprops* props);
// 1 when applying `props` needs the engine suspended (also when its saved bus states would
// change routing or carry an FX graph, or cannot be read).
BOOL ProjMixer_MixerPropsDiffer(tKWPROJECT* project, const _tmixerprops* props);
// The project becomes the one the engine mixer serves: the previous project's lists are freed
// (its client records destroyed) and the mixer is reconfigured for this project's block.
HRESULT ProjMixer_TakeOverEngine(tKWPROJECT* project, tKWPROJECT* previous);
// The active engine mixer (one reference), null when there is none.
IKWMixer* ProjMixer_ActiveMixer();
// The mixer's bus of a kind at a position within the kind (one reference), or null.
IKWMixerIn* ProjMixer_EngineBus(IKWMixer* mixer, LONG kind, LONG index);
// The count of the mixer's hardware outputs (0 without a mixer).
LONG ProjMixer_HardwareOutputs(IKWMixer* mixer);
