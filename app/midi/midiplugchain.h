// A MIDI track's plug-in chain: the kernel's MIDI effect host of the track (made with the
// track host, with the track host attached as its client), the track host's own list of the
// plug-ins' descriptors in chain order, their states, the chain in project streams, and the
// pass of a block's events through the plug-ins.
//
// The chain is edited on the UI thread while the port's block render runs the plug-ins on
// the mixing thread. The two meet at one busy word: an edit takes it, waiting only for a
// pass in progress, and the pass only tries it; a pass that meets an edit leaves the block's
// events as they came.
#pragma once

#include <atomic>
#include <vector>

#include "app/midi/miditrackhost.h"
#include "kernel/plugins/midifx.h"

constexpr HRESULT KWERR_MIDICHAINVERSION = static_cast<HRESULT>(0x8004E01Cu);
constexpr ULONG KWMIDICHAIN_RECORD_BYTES = 1096;
// Flag bits of a descriptor that a chain stream carries.
constexpr DWORD KWMIDIPI_SAVED = 0x01;  // the chain stream of kind 0
constexpr DWORD KWMIDIPI_FLAG2 = 0x02;
constexpr DWORD KWMIDIPI_FLAG10 = 0x10;
// Descriptor kinds.
constexpr LONG KWMIDIPI_FX = 2;
constexpr LONG KWMIDIPI_VIEW = 3;

// One plug-in of the chain: the kernel's descriptor (its order the place among the chain's
// plug-ins of its kind), and its captured state.
struct MidiPlugInDesc {
    tKWOMPS_PLUGIN_INFO info{};
    LONG kernelOrder = 0;      // the order the kernel's host keeps in its own copy
    IStream* state = nullptr;  // held
};

class MidiHostSite;
struct MidiPlugInChain {
    IOMPSHost* kernel = nullptr;
    IKwOMPSEventQueue* queue = nullptr;  // the block's events for the plug-ins
    MidiHostSite* site = nullptr;
    std::vector<MidiPlugInDesc*> chain;
    std::vector<MidiPlugInDesc*> pending;  // read from a project, applied with the record
    std::atomic<LONG> busy{0};
};

// Made with the host: the kernel's host, its queue and the client it answers to. A host whose
// kernel host cannot be made has none (every chain operation then answers 1).
HRESULT MidiPlugInChain_Create(MidiTrackHost* host);
// Detaches and releases the kernel's host (after a pass in progress), frees the descriptors.
void MidiPlugInChain_Destroy(MidiTrackHost* host);
// Only the kernel's host and its queue go (after a pass in progress); the chain's descriptors
// stay. The track then plays without plug-ins.
void MidiPlugInChain_CloseKernel(MidiTrackHost* host);

// 0 when the class, type word, name and path are the same, else 1.
HRESULT MidiPlugIn_SameDesc(const tKWOMPS_PLUGIN_INFO* a, const tKWOMPS_PLUGIN_INFO* b);

// Adds a copy of the descriptor at its order among the plug-ins of its kind (-1: after
// them); the later ones move up. 0, E_OUTOFMEMORY, or the kernel host's refusal.
HRESULT MidiTrackHost_AddPlugIn(MidiTrackHost* host, const tKWOMPS_PLUGIN_INFO* descriptor);
// The descriptor at the index (the host's, not a copy): 0, or 1 past the chain.
HRESULT MidiTrackHost_GetPlugIn(MidiTrackHost* host, LONG index, MidiPlugInDesc** out);
// 0; 1 past the chain; E_UNEXPECTED for an entry without a plug-in.
HRESULT MidiTrackHost_RemovePlugIn(MidiTrackHost* host, LONG index);
// The index of the first equal descriptor (MidiPlugIn_SameDesc), or -1.
LONG MidiTrackHost_FindPlugIn(MidiTrackHost* host, const tKWOMPS_PLUGIN_INFO* descriptor);
LONG MidiTrackHost_GetPlugInCount(const MidiTrackHost* host);

// The plug-ins' own states into memory streams the descriptors hold, and back.
HRESULT MidiTrackHost_CapturePlugInStates(MidiTrackHost* host);
HRESULT MidiTrackHost_RestorePlugInStates(MidiTrackHost* host);

// The chain stream of one kind (0: the plug-ins marked saved; 2: the FX plug-ins; 3: the view
// plug-ins), each record with the plug-in's state behind it. Loading fills the pending chain,
// which MidiTrackHost_ApplyLoadedChain turns into plug-ins: only those registered as MIDI
// plug-ins, each given its state. A refused or damaged stream is left where the chain began.
HRESULT MidiTrackHost_SaveChain(MidiTrackHost* host, IStream* stream, LONG kind);
HRESULT MidiTrackHost_LoadChain(MidiTrackHost* host, IStream* stream, LONG kind);
// The last registration test's result; 0 when nothing was pending.
HRESULT MidiTrackHost_ApplyLoadedChain(MidiTrackHost* host);

// The kernel host's property pages of one kind (`kernel` the host the caller holds; it may
// add plug-ins to its chain for their pages) and their release, each as an edit of the chain.
HRESULT MidiTrackHost_GetPropertyPages(MidiTrackHost* host, IOMPSHost* kernel, IPropertyPageSite* site, LONG kind,
                                       tKWOMPS_PAGE** pages, LONG* count);
HRESULT MidiTrackHost_FreePropertyPages(MidiTrackHost* host, IOMPSHost* kernel, LONG kind, tKWOMPS_PAGE* pages,
                                        LONG count);

// The queue the block render fills with a track's events for its plug-ins (null without a
// kernel host).
IKwOMPSEventQueue* MidiTrackHost_GetPlugInQueue(MidiTrackHost* host);
// On the render thread: the queue (the track's own when null; the played input's) through
// the chain with the block's record. S_FALSE without a kernel host or while an edit of the
// chain holds it (the events stay as they came), else the kernel host's result. Allocates
// nothing of its own.
HRESULT MidiTrackHost_RunPlugIns(MidiTrackHost* host, tKWOMPS_PROCESS_REC* record, IKwOMPSEventQueue* queue = nullptr);
