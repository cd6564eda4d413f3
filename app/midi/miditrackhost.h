// The MIDI engine's object for one MIDI track: the track's sequence, its output settings
// (port, channel masks, transpositions, key, the playback state block) and the persisted
// record that carries them in project files. The object begins with the model's MIDI object
// head, so the project model reaches it through that operation table. UI thread; the
// sequence is loaded under the host's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "app/midi/midifilterview.h"
#include "app/midi/midiseq.h"
#include "app/project/model/media_services.h"
#include "app/project/model/midi_services.h"
#include "kernel/engine/drivers/midi/mididrv.h"
#include "platform/com.h"
#include "platform/sync.h"

constexpr DWORD KWMIDIHOST_VERSION = 400;
constexpr DWORD KWMIDIHOST_VERSION_OLD = 101;
constexpr DWORD KWMIDIHOST_NOSEQUENCE = 0x10000000u;  // version bit: no sequence follows
constexpr ULONG KWMIDIHOST_PLAYSTATE_BYTES = 8592;
constexpr ULONG KWMIDIHOST_PORTNAME_BYTES = 522;
// Bytes after the size field of a record without sequence.
constexpr ULONG KWMIDIHOST_FIXED_BYTES = 4 + KWMIDIHOST_PORTNAME_BYTES + 4 * 4 + 64 + 4 + KWMIDIHOST_PLAYSTATE_BYTES;
constexpr LONG KWMIDIHOST_PORT_NONE = 6;  // port kind written when the host has no port
constexpr LONG KWMIDI_KEY_NONE = 127;
constexpr HRESULT KWERR_MIDIRECORDVERSION = static_cast<HRESULT>(0x8004E01Cu);

// Offsets inside the playback state block (little-endian, persisted byte for byte).
constexpr ULONG KWMIDIPS_FILTER = 0;          // 48-byte host filter
constexpr ULONG KWMIDIPS_RESEND = 48;         // volume/pan resend word
constexpr ULONG KWMIDIPS_TRACKVOLUME = 52;    // float
constexpr ULONG KWMIDIPS_CHANNELVOLUME = 56;  // 16 floats
constexpr ULONG KWMIDIPS_TRACKPAN = 120;      // float
constexpr ULONG KWMIDIPS_CHANNELPAN = 124;    // 16 floats
constexpr ULONG KWMIDIPS_CHASECHANNEL = 188;  // 16 int32, -1 each after a reset; the rest is the scheduler's

struct MidiEngine;

// Handles: 0 is none.
struct MidiPlugInPos {
    ULONG_PTR track;
    ULONG_PTR block;  // the track's handle while its block is current
    ULONG_PTR event;
};

// What a change tells the plug-ins (and whoever listens through the host's notice sink).
struct MidiPlugInNotice {
    GUID kind;
    LONGLONG start;
    LONGLONG end;
    DWORD format;
    DWORD change;
    DWORD word;
    DWORD level;
    MidiPlugInPos oldPos;
    MidiPlugInPos newPos;
};
// Plug-ins read the kind and the change word of the record they are handed at these places.
static_assert(offsetof(MidiPlugInNotice, change) == 36 && offsetof(MidiPlugInNotice, word) == 40,
              "the notice's head as plug-ins read it");
inline constexpr GUID KWMIDINOTICE_CHANGED = {0x9DD48DE0, 0x9F3F, 0x4E80, {0xBC, 0xB5, 0x44, 0x82, 0xA5, 0xB5, 0x24, 0x0A}};
inline constexpr GUID KWMIDINOTICE_PORT = {0x9DD48DE6, 0x9F3F, 0x4E80, {0xBC, 0xB5, 0x44, 0x82, 0xA5, 0xB5, 0x24, 0x0A}};
inline constexpr GUID KWMIDINOTICE_PLAYSTATE = {0x9DD48DE9, 0x9F3F, 0x4E80, {0xBC, 0xB5, 0x44, 0x82, 0xA5, 0xB5, 0x24, 0x0A}};
inline constexpr GUID KWMIDINOTICE_RANGE = {0x9DD48DEA, 0x9F3F, 0x4E80, {0xBC, 0xB5, 0x44, 0x82, 0xA5, 0xB5, 0x24, 0x0A}};
inline constexpr GUID KWMIDINOTICE_SELECTION = {0x9DD48DEE, 0x9F3F, 0x4E80, {0xBC, 0xB5, 0x44, 0x82, 0xA5, 0xB5, 0x24, 0x0A}};
inline constexpr GUID KWMIDINOTICE_TRANSPOSE = {0x9727BAA7, 0xC910, 0x4E8C, {0xBA, 0xA7, 0x1C, 0xC1, 0x97, 0x01, 0x2A, 0x6B}};
inline constexpr GUID KWMIDINOTICE_KEY = {0xD449239B, 0x1DFC, 0x4AF8, {0xAD, 0xE3, 0x24, 0xFD, 0xE1, 0xE5, 0x79, 0x1A}};
// The host's own interface, which the engine, the model's callers and the kernel's MIDI plug-in
// host reach it through: its operation table (miditrackhostif.h) and the host. Both IIDs
// answer the same record.
DEFINE_GUID(IID_IKwMidiTrackHost, 0x638F1F20, 0x046E, 0x4B7A, 0xAD, 0x84, 0x22, 0x47, 0x24, 0x98, 0xED, 0x71);
DEFINE_GUID(IID_IKwMidiHostSite, 0xC0F3C22F, 0xD7C0, 0x486F, 0xA9, 0x11, 0xAC, 0x5D, 0x08, 0x14, 0x6A, 0x73);
struct tKWMIDITRACKHOSTOPS;
struct IKwMidiTrackHost {
    const tKWMIDITRACKHOSTOPS* ops;
    MidiTrackHost* host;
};
using IKwMidiHostSite = IKwMidiTrackHost;

struct MidiTrackHost {
    tKWMIDIOBJECT head;  // operation table, reference count and the values the model reads
    IKwMidiTrackHost iface;
    tKWMEDIASTREAM stream;  // the attached sequence as a MIDI media stream
    MidiEngine* engine;
    MidiSeqData* sequence;
    DWORD sequenceAttached;
    LONG readersActive;
    BYTE* held;  // the persisted record read but not yet applied
    ULONG heldBytes;
    LONG portIndex;  // -1 until a sequence is first attached
    // The output port a loaded record named while the project had no port of that name yet
    // (its ports are set up after it is read): taken when a port of that name comes.
    char savedPort[261];
    DWORD version;
    BYTE lastVolume[16];
    BYTE lastPan[16];
    alignas(8) BYTE playState[KWMIDIHOST_PLAYSTATE_BYTES];
    DWORD soloMask;
    DWORD muteMask;
    DWORD silencedMask;
    DWORD usedMask;
    LONG transpose[16];
    LONG key;
    struct MidiPlugInChain* plugins;  // the track's MIDI plug-ins (midiplugchain.h)
    MidiCtrlResetSet resets;               // what the host itself played (plug-in events)
    std::vector<MidiFilterView*> readers;  // one per event of the track, not referenced
    CRITICAL_SECTION lock;

    // The plug-in services' state (midihostsvc.h): the edit bracket (UI thread), the
    // combining of bank selects with their program change, the time state, and who hears
    // the notices besides the kernel's host.
    LONG editNesting = 0;
    LONG editKind = 0;
    std::vector<BYTE> editOpened;  // per nesting level: 1 when it opened an undo step
    DWORD combineBankProgram = 1;
    LONGLONG nowPosition = 0;
    DWORD nowFormat = 2;
    DWORD nowExtra = 0;
    LONGLONG loopStart = 0;
    LONGLONG loopLength = 0;
    DWORD loopOn = 0;
    void (*noticeSink)(MidiTrackHost* host, const MidiPlugInNotice* notice, void* user) = nullptr;
    void* noticeUser = nullptr;
    // Notices of undo and redo steps, delivered when the run of steps ends (UI thread).
    std::vector<MidiPlugInNotice> pendingNotices;

    // The scheduler's words. The id never changes while the host lives (queued events carry
    // it). The port's worker changes the playback words under the engine lock; the UI thread
    // raises resynchronisation requests and arms the volume/pan resend: all are atomics.
    LONG id = 0;
    std::atomic<LONG> cursor{-1};  // timeline entry being read, -1 not positioned
    std::atomic<LONG> pending{0};  // events in port queues
    std::atomic<LONG> loopPasses{0};
    std::atomic<LONGLONG> loopTickOffset{0};
    std::atomic<DWORD> resync{0};
    std::atomic<DWORD> resyncFlags{0};
    std::atomic<LONG> resyncPort{-1};
    std::atomic<LONG> resetArmed{0};
    // The reader of each timeline entry (null for a gap), one reference each, and the readers
    // made for the track's events, kept across timeline rebuilds. Replaced on the UI thread
    // under the project write lock; read by the port's worker under the read lock.
    std::vector<MidiFilterView*> entryReaders;
    std::vector<std::pair<const void*, MidiFilterView*>> eventReaders;
};

// The volume/pan resend word of the playback state block, the one flag for it: the UI arms
// it with each offset change, a start arms it, the port's worker sends and clears it.
inline std::atomic_ref<uint32_t> MidiTrackHost_VolPanResend(MidiTrackHost* host) {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(host->playState + KWMIDIPS_RESEND));
}

// A new host for the engine with one reference (the caller's): constructed, initialised.
HRESULT MidiTrackHost_Create(MidiEngine* engine, MidiTrackHost** out);
// Creation's steps: the defaults of a new host (table, engine, no port, no key, a fresh stream
// record), then its lists, playback state and plug-in host (a plug-in host that cannot be made
// leaves the track without plug-ins; the result stays 0).
void MidiTrackHost_Construct(MidiTrackHost* host, MidiEngine* engine);
HRESULT MidiTrackHost_Init(MidiTrackHost* host);
// What the last release runs: out of the engine's list, readers detached, plug-ins, sequence
// and stream record released, the lock deleted. The memory is the caller's.
void MidiTrackHost_Destroy(MidiTrackHost* host);
// IUnknown and both host IIDs: the host's interface with a reference; the kernel's MIDI
// plug-in host's answer for its IID when there is one; else E_NOINTERFACE.
HRESULT MidiTrackHost_QueryInterface(MidiTrackHost* host, REFIID iid, void** out);
ULONG MidiTrackHost_AddRef(MidiTrackHost* host);
ULONG MidiTrackHost_Release(MidiTrackHost* host);
// The host behind its interface (null for null).
inline MidiTrackHost* MidiTrackHost_FromInterface(IKwMidiTrackHost* i) { return i ? i->host : nullptr; }

// The owning track (null: none); a track's effective mute bit goes to MuteChanged. 0.
HRESULT MidiTrackHost_SetTrack(MidiTrackHost* host, tKWTRACK* track);
// The track's mute as the model reports it: kept for the plug-ins' view. 0.
HRESULT MidiTrackHost_MuteChanged(MidiTrackHost* host, BOOL mute);
// Detaches the kernel's MIDI plug-in host from the track and releases it (the engine's end). 0.
HRESULT MidiTrackHost_CloseHost(MidiTrackHost* host);
// The owning track's MIDI media stream (null without one). 0.
HRESULT MidiTrackHost_GetMediaStream(MidiTrackHost* host, tKWMEDIASTREAM** out);
// 1 when the owning track's media is there and not offline, else 0.
LONG MidiTrackHost_IsOnline(MidiTrackHost* host);
// 0 once a sequence was attached, else 1.
HRESULT MidiTrackHost_HasSequence(MidiTrackHost* host);
// The engine's record of the track (its timeline), stored for the scheduler. 0.
HRESULT MidiTrackHost_SetEngineRecord(MidiTrackHost* host, tKWLIST* record);
tKWLIST* MidiTrackHost_GetEngineRecord(MidiTrackHost* host);
// The attached sequence's window: set on every reader first (while readers are active), then
// on the sequence; the playing port reads the track anew. 1 without a sequence.
HRESULT MidiTrackHost_SetWindow(MidiTrackHost* host, BOOL loop, LONGLONG start, LONGLONG length);
HRESULT MidiTrackHost_GetWindow(MidiTrackHost* host, LONGLONG* start, LONGLONG* length);
// The length (ticks) of the attached sequence's window; 0 without one.
LONGLONG MidiTrackHost_GetLength(MidiTrackHost* host);
// The sequence's 48-byte filter block; a new one goes to every reader first (while readers
// are active). 1 without a sequence.
HRESULT MidiTrackHost_GetFilter(MidiTrackHost* host, MidiFilterBlock* out);
HRESULT MidiTrackHost_SetFilter(MidiTrackHost* host, const MidiFilterBlock* block);
// The host behind a track object made by the engine; null for other objects.
MidiTrackHost* MidiTrackHost_FromObject(tKWMIDIOBJECT* object);

// Attaches the sequence (a reference is taken; null detaches). 0 attached, 1 detached.
HRESULT MidiTrackHost_SetSequence(MidiTrackHost* host, MidiSeqData* sequence);
HRESULT MidiTrackHost_SetPort(MidiTrackHost* host, LONG index);
// The port a loaded record named, once the project has a port of that name: 0 when the track
// took it, 1 when there is none to take (or no such port yet).
HRESULT MidiTrackHost_TakeSavedPort(MidiTrackHost* host);
// Negative channel: all channels but index 9; channel 9 and above 15 change nothing.
HRESULT MidiTrackHost_SetChannelTranspose(MidiTrackHost* host, LONG channel, LONG semitones);
// With `view` set a new view of the attached sequence, else the sequence itself (a reference
// either way); 1 with null when none is attached.
HRESULT MidiTrackHost_GetSequence(MidiTrackHost* host, IKwMidiSequence** out, DWORD view);
// A new reader of the track (one reference, the caller's), kept in the host's list.
HRESULT MidiTrackHost_CreateView(MidiTrackHost* host, IKwMidiFilterView** out);
// Takes a reader out of the list (its destruction): 0, or 1 when it was not in it.
HRESULT MidiTrackHost_RemoveView(MidiTrackHost* host, MidiFilterView* reader);
// Every reader takes a new view of the sequence, its chase list rebuilt from the start.
void MidiTrackHost_RefreshViews(MidiTrackHost* host, BOOL rebuild);
// After the project's media were checked on disk: a changed file (in use or not) gives the
// host a fresh copy of its data, 0 (the copy's failure when it fails); 0 for media in use and
// unchanged; 1 without a track or media, for offline media, or media neither changed nor used.
HRESULT MidiTrackHost_RecheckMedia(MidiTrackHost* host);
// Clears the playback state block; the chase array starts at -1 per channel.
void MidiTrackHost_ResetPlayState(MidiTrackHost* host);

// The engine's per-port prepare hook: nothing to prepare, 0.
HRESULT MidiTrackHost_PrepareHook(MidiTrackHost* host, LONG port);

// The scheduler's side of the host (miditrackout.cpp).
// Output port of the host's events (a host without one plays nowhere).
inline LONG MidiTrackHost_GetPort(const MidiTrackHost* host) { return host->portIndex; }
// (value, bits, port word): a request (value 1) sets the flag word to the bits, a withdrawal
// (value 0) clears the bits from it; the port word is kept while 0x100 is in force.
void MidiTrackHost_SetResync(MidiTrackHost* host, DWORD value, DWORD bits, LONG port);
// 0 with the flag word and port when a resynchronisation is requested, else 1.
HRESULT MidiTrackHost_GetResync(MidiTrackHost* host, DWORD* flags, LONG* port);
// The reset at a start: volume and pan to resend, playback words cleared, resets armed.
HRESULT MidiTrackHost_BeginControllerReset(MidiTrackHost* host);
// The controllers and pitch wheels the track moved go back to rest at once (a stop).
HRESULT MidiTrackHost_SendControllerReset(MidiTrackHost* host, tKWPROJECT* project);
// When armed: controller 7 and 10 of every used channel at `time` on the stream; the last
// send result, 0x4E012 when nothing was sent.
HRESULT MidiTrackHost_SendVolumePan(MidiTrackHost* host, MidiEventBuffer* stream, LONGLONG time);
// The channel's transposition and the key shift (but on the drum channel) on a note-on or
// key pressure: 0 changed, 1 unchanged.
HRESULT MidiTrackHost_TransformNote(MidiTrackHost* host, DWORD* message, LONG projectKey = KWMIDI_KEY_NONE);
// 1 when the event must not go out (removed track, a muted track's note-on); a controller 7
// or 10 is remembered and offset. The message is rewritten in place.
HRESULT MidiTrackHost_FilterOutputEvent(MidiTrackHost* host, DWORD* message, BOOL allowMuted);
// The readers of the timeline's entries, made for new events and released for events gone
// (UI thread, under the project write lock; the chase lists are reserved here).
HRESULT MidiTrackHost_AttachTimeline(MidiTrackHost* host, tKWLIST* timeline);

// The persisted record: written at the stream's position (the stream is left after it);
// read in two steps, the record into a held block first, applied later.
HRESULT MidiTrackHost_Save(MidiTrackHost* host, IStream* stream, BOOL withoutSequence);
HRESULT MidiTrackHost_LoadBlob(MidiTrackHost* host, IStream* stream);
HRESULT MidiTrackHost_ApplyBlob(MidiTrackHost* host);
