// The services a MIDI track's plug-ins reach the track through (the kernel's MIDI plug-in
// host forwards their requests to the track host): names, walking the track's data as
// tracks, one block per track and plug-in events, reading and changing them, inserting and
// deleting, selection, edit brackets that become one undo step each, loop, now position and
// play state, properties, and the project's MIDI ports. Every change is announced through a
// notice.
//
// What a plug-in holds of the data are positions of handles: an index with the generation
// word of the list it indexes (midiseq.h). An edit that can move indexes changes the word, so
// a position held across it is refused (0x80041200) instead of reaching a freed event.
//
// Locks: each change takes the project write lock, then the host's lock, for that change
// only; the render of a port only tries them. An edit bracket holds no lock: a plug-in that
// never ends its bracket stalls nothing, and a bracket still open when a plug-in leaves the
// chain is closed then (MidiHost_CloseEdit). UI thread.
#pragma once

#include "app/midi/midiplugevent.h"
#include "app/midi/miditrackhost.h"

constexpr HRESULT KWMIDIHOST_E_NOOBJECT = static_cast<HRESULT>(0x80041200u);
constexpr HRESULT KWMIDIHOST_E_FORMAT = static_cast<HRESULT>(0x80041201u);
constexpr HRESULT KWMIDIHOST_E_REQUEST = static_cast<HRESULT>(0x80041208u);

// Kinds of objects.
constexpr DWORD KWMIDIHOST_TRACK = 1;
constexpr DWORD KWMIDIHOST_BLOCK = 2;
constexpr DWORD KWMIDIHOST_EVENT = 3;
// Request flags of the walks.
constexpr DWORD KWMIDIHOST_REQ_OBJECTS = 0x2;
constexpr DWORD KWMIDIHOST_REQ_NAMES = 0x10000000;
// Track flags of the sequence as plug-ins see them.
constexpr DWORD KWMIDITRK_SELECTED = 0x1;
constexpr DWORD KWMIDITRK_BLOCKSELECTED = 0x2;
constexpr DWORD KWMIDITRK_MUTED = 0x4;
constexpr DWORD KWMIDITRK_SOLOED = 0x8;
constexpr DWORD KWMIDITRK_SILENCED = 0x10;
// Play state word.
constexpr DWORD KWMIDIHOST_PLAYING = 0x1;
constexpr DWORD KWMIDIHOST_LOOPON = 0x10;

#pragma pack(push, 4)
struct MidiPlugInTrackInfo {
    DWORD format;  // 2
    DWORD flags;   // 0x4 selected; read: 0x1 soloed, 0x2 muted
    DWORD zero;
    LONG port;
    LONG channel;  // 0-15 or -1
    DWORD zero2[2];
    LONG number;
    LPOLESTR name;  // task memory, with the names request flag
};
struct MidiPlugInBlockInfo {
    DWORD format;
    DWORD flags;
    DWORD zero;
    DWORD pad;
    LONGLONG start;
    LONGLONG length;
    DWORD two;
    ULONG_PTR track;
    LPOLESTR name;
};
#pragma pack(pop)

struct MidiPlugInLoop {
    LONGLONG start;
    LONGLONG end;
    DWORD format;  // 1 100-ns time, 0 or 2 ticks
};
struct MidiPlugInNow {
    LONGLONG position;
    DWORD format;
    DWORD extra;
};
struct MidiPlugInPortInfo {
    IUnknown* port;
    DWORD words[4];
    LPOLESTR name;
};

// Change word bits.
constexpr DWORD KWMIDINOTICE_ADDED = 0x20000;
constexpr DWORD KWMIDINOTICE_REMOVED = 0x40000;
constexpr DWORD KWMIDINOTICE_REPLACED = 0x200000;  // the sequence was attached anew
constexpr DWORD KWMIDINOTICE_PROPERTIES = 0x10000;
constexpr DWORD KWMIDINOTICE_SELECTED = 0x80000000u;

// Property keys.
inline constexpr GUID KWMIDIPROP_PROJECTKEY = {0x810F39E5, 0x912C, 0x474E, {0xA8, 0x49, 0x43, 0xCC, 0x4E, 0x0B, 0xF4, 0x8E}};
inline constexpr GUID KWMIDIPROP_KEY = {0xCA99B0B3, 0xB52C, 0x4601, {0x87, 0xA0, 0x27, 0x00, 0xDA, 0x8B, 0x3E, 0x01}};
inline constexpr GUID KWMIDIPROP_TRANSPOSE = {0x8965887B, 0xF47B, 0x4FDD, {0x96, 0x76, 0xCF, 0xB1, 0x27, 0x40, 0x47, 0x52}};

// Tells the track's MIDI plug-ins of a change (the sinks they advised on the kernel's host
// hear the notice's address during the call), then the host's own notice sink. Off the UI
// thread (once the program recorded it) the notice waits with the host's pending ones, which
// its next re-evaluation delivers.
void MidiTrackHost_PostNotice(MidiTrackHost* host, const MidiPlugInNotice& notice);
void MidiTrackHost_SetNoticeSink(MidiTrackHost* host,
                                 void (*sink)(MidiTrackHost*, const MidiPlugInNotice*, void*), void* user);
// The position of the sequence track at the index (0 when there is none).
ULONG_PTR MidiHost_TrackPosition(MidiTrackHost* host, LONG index);

// Names.
HRESULT MidiTrackHost_GetTrackName(MidiTrackHost* host, char* buffer, LONG size);
HRESULT MidiTrackHost_GetHostName(MidiTrackHost* host, char* buffer, LONG size, DWORD* trackId);
HRESULT MidiTrackHost_GetTrackLabel(MidiTrackHost* host, char* buffer, LONG size);
HRESULT MidiTrackHost_GetMediaName(MidiTrackHost* host, char* buffer, LONG size);

// Walking: `info` is a MidiPlugInTrackInfo, MidiPlugInBlockInfo or MPEVENT by type.
HRESULT MidiHost_GetFirst(MidiTrackHost* host, MidiPlugInPos* pos, DWORD type, void* info, ULONG_PTR* cursor,
                          DWORD flags);
HRESULT MidiHost_GetNext(MidiTrackHost* host, MidiPlugInPos* pos, DWORD type, void* info, ULONG_PTR* cursor,
                         DWORD flags);
HRESULT MidiHost_GetPrev(MidiTrackHost* host, MidiPlugInPos* pos, DWORD type, void* info, ULONG_PTR* cursor,
                         DWORD flags);
HRESULT MidiHost_GetInfo(MidiTrackHost* host, MidiPlugInPos* pos, DWORD type, void* info, DWORD flags);
HRESULT MidiHost_SetInfo(MidiTrackHost* host, MidiPlugInPos* pos, DWORD type, const void* info, DWORD mask);
HRESULT MidiHost_Insert(MidiTrackHost* host, MidiPlugInPos* pos, DWORD type, const void* info);
HRESULT MidiHost_Delete(MidiTrackHost* host, DWORD type, MidiPlugInPos* pos);

// Edit brackets: kind 1 brackets are undo steps (named, or "MIDI Edit"); a commit word of 0
// rolls the step back. E_FAIL ends no bracket.
HRESULT MidiHost_BeginEdit(MidiTrackHost* host, DWORD kind, const WCHAR* name);
HRESULT MidiHost_EndEdit(MidiTrackHost* host, DWORD commit);
// Closes every level of an open bracket, keeping what it did.
void MidiHost_CloseEdit(MidiTrackHost* host);

// Selection: tracks (mode must be 0; a negative select word selects) and events (the kind
// mask's bit 31 selects).
HRESULT MidiHost_SelectTracks(MidiTrackHost* host, DWORD mode, LONG select, MidiPlugInPos* pos, LONGLONG start,
                              LONGLONG end);
HRESULT MidiHost_SelectEvents(MidiTrackHost* host, DWORD reserved, DWORD mask, MidiPlugInPos* pos);
// Blocks: mode 1 the kind-mask events of the position's block, mode 2 refused, any other mode
// the block (or every block) itself; bit 31 of the mask selects.
HRESULT MidiHost_SelectBlocks(MidiTrackHost* host, DWORD mode, DWORD mask, MidiPlugInPos* pos, LONGLONG start,
                              LONGLONG end);
// The plug-ins' one entry: type 1 (tracks) and 2 (blocks) take mode, select word, position,
// 64-bit range start and end; type 3 (events) a reserved word, the kind mask and a position.
HRESULT MidiHost_Select(MidiTrackHost* host, DWORD type, ...);

// Loop, now position and the play state of the track's preview.
HRESULT MidiHost_GetLoop(MidiTrackHost* host, MidiPlugInLoop* loop);
HRESULT MidiHost_SetLoop(MidiTrackHost* host, const MidiPlugInLoop* loop);
HRESULT MidiHost_GetNow(MidiTrackHost* host, MidiPlugInNow* now);
HRESULT MidiHost_SetNow(MidiTrackHost* host, const MidiPlugInNow* now);
HRESULT MidiHost_GetPlayState(MidiTrackHost* host, DWORD* state);
// A playing preview of the track stopped (its loop bit kept): the set's result; 1 when none plays.
HRESULT MidiTrackHost_StopPreviewIfPlaying(MidiTrackHost* host);
// The now position from the preview transport's 100-ns time, as ticks at the preview's tempo
// (the plug-ins read it with MidiHost_GetNow): 0; 1 without a kernel plug-in host.
HRESULT MidiTrackHost_SetNowTime(MidiTrackHost* host, LONGLONG time);
HRESULT MidiHost_SetPlayState(MidiTrackHost* host, DWORD state);

// 32-bit properties by key (size 4).
HRESULT MidiHost_GetProperty(MidiTrackHost* host, REFGUID key, LONGLONG tick, DWORD reserved, DWORD size, void* value);
HRESULT MidiHost_SetProperty(MidiTrackHost* host, REFGUID key, LONGLONG tick, DWORD reserved, DWORD size,
                             const void* value);

// The project's output (or input) ports in one task-memory array the caller frees (with each
// name and a reference on each port). E_POINTER with a count of 0 when there is none.
HRESULT MidiTrackHost_GetPorts(MidiTrackHost* host, BOOL outputs, LONG* count, MidiPlugInPortInfo** list);

// What the transport front end does with the running preview of a track's data; it installs
// the table (without one nothing is moved). Positions and lengths in 100-ns units, -1 none.
struct tKWMIDIPREVIEWCALLS {
    HRESULT (*seek)(LONGLONG position, LONGLONG length, LONGLONG loopStart, LONGLONG loopLength, DWORD loop);
    // Starts the preview of the track's data at `start` for `length` (the loop when `loop` is
    // set); null: a plug-in's start is refused (E_FAIL).
    HRESULT (*start)(tKWTRACK* track, LONGLONG start, LONGLONG length, LONGLONG loopStart, LONGLONG loopLength,
                     BOOL loop, void* event);
    // Stops the preview of a track's data.
    HRESULT (*stop)();
};
void MidiHost_InstallPreviewCalls(const tKWMIDIPREVIEWCALLS* calls);
// After a change of the previewed data: the loop is kept inside the data (a start at or past
// its end goes to 0, an end past it to the end), the preview moved along (to the loop start
// when the loop changed) and a changed loop told to the plug-ins. 1 when the preview does not
// play this host's data.
HRESULT MidiTrackHost_UpdatePreview(MidiTrackHost* host);

// The engine's previewed host: StopPreviewHost stops its preview (keeping its loop bit) and
// forgets it, 0; NotifyPreviewStopped tells its plug-ins the preview stopped and forgets it,
// 0, or 1 when no host is previewed.
HRESULT MidiEngine_StopPreviewHost(MidiEngine* engine);
HRESULT MidiEngine_NotifyPreviewStopped(MidiEngine* engine);
// The end of a MIDI preview as the transport front end asks it: the previewed host's plug-ins
// are told and the host forgotten; 1 when no host is previewed.
inline HRESULT Midi_EndPreview(MidiEngine* engine) {
    return MidiEngine_NotifyPreviewStopped(engine);
}

// The silenced flags of the sequence's tracks after a change of solo or mute. The caller holds
// the host's lock (the port's fill reads the flags under it); the first form tells the
// plug-ins at once, the second leaves the notices in the host's pending list.
void MidiTrackHost_UpdateSilencedTracks(MidiTrackHost* host);
void MidiTrackHost_UpdateSilencedTracksPending(MidiTrackHost* host);
