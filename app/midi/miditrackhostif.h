// The track host's operation table, in its fixed order: what the engine, the model's callers
// and the kernel's MIDI plug-in host call through the host's interface (IKwMidiTrackHost and
// IKwMidiHostSite answer the same table). The first argument of each entry is the host.
// Entries without a name keep their place in the order with their fixed answers.
#pragma once

#include "app/midi/midifilewriter.h"
#include "app/midi/midihostsvc.h"
#include "app/midi/midihosttime.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/midiplugevent.h"
#include "app/midi/miditrackhost.h"
#include "app/midi/miditracksettings.h"

// A plain struct of function pointers in which the position of a member is the contract:
// inserting, removing or moving one shifts every later entry for callers that reach the table by
// slot. The number in an unused name is its index counted from zero, so unused4 is the fifth
// entry. Named entries take their type from the function's own declaration through decltype, so
// changing a signature there changes the entry too, and giving such a function an overload makes
// the decltype ambiguous.
struct tKWMIDITRACKHOSTOPS {
    // The three IUnknown methods lead in their standard COM order; nothing may be placed before
    // them.
    decltype(&MidiTrackHost_QueryInterface) queryInterface;
    decltype(&MidiTrackHost_AddRef) addRef;
    decltype(&MidiTrackHost_Release) release;
    decltype(&MidiTrackHost_GetTrackName) getTrackName;
    // The void* parameters only hold the argument count; the function behind the entry reads none
    // of them.
    HRESULT (*unused4)(MidiTrackHost*, void*, void*);  // E_NOTIMPL
    decltype(&MidiTrackHost_AddPlugIn) addPlugIn;
    decltype(&MidiTrackHost_GetPlugIn) getPlugIn;
    decltype(&MidiTrackHost_RemovePlugIn) removePlugIn;
    decltype(&MidiTrackHost_FindPlugIn) findPlugIn;
    HRESULT (*unused9)(MidiTrackHost*);   // 0
    HRESULT (*unused10)(MidiTrackHost*);  // 0
    // The result is S_FALSE, a success code, so only a comparison with S_OK shows that nothing was
    // delivered.
    HRESULT (*unused11)(MidiTrackHost*, DWORD* out);  // clears the word, 1
    decltype(&MidiHost_GetFirst) getFirst;
    decltype(&MidiHost_GetNext) getNext;
    decltype(&MidiHost_GetPrev) getPrev;
    decltype(&MidiHost_GetInfo) getInfo;
    decltype(&MidiHost_SetInfo) setInfo;
    decltype(&MidiHost_Insert) insert;
    // Six arguments each: E_POINTER without the object record, E_NOTIMPL for the object types
    // 1 to 3, else E_FAIL.
    HRESULT (*unused18)(MidiTrackHost*, MidiPlugInPos* pos, DWORD type, void* info, void*, DWORD);
    // Filled with the same function as the entry before it, so both answer alike.
    HRESULT (*unused19)(MidiTrackHost*, MidiPlugInPos* pos, DWORD type, void* info, void*, DWORD);
    decltype(&MidiHost_Delete) deleteObject;
    decltype(&MidiHost_BeginEdit) beginEdit;
    decltype(&MidiHost_EndEdit) endEdit;
    decltype(&MidiHost_Select) select;
    HRESULT (*unused24)(MidiTrackHost*, void*, void*);  // E_NOTIMPL
    HRESULT (*unused25)(MidiTrackHost*, void*);         // E_NOTIMPL
    decltype(&MidiTrackHost_GetHostName) getHostName;
    decltype(&MidiTrackHost_GetTrackLabel) getTrackLabel;
    decltype(&MidiTrackHost_GetMediaName) getMediaName;
    decltype(&MidiHost_GetTempoAt) getTempoAt;
    HRESULT (*unused30)(MidiTrackHost*, void*, void*, void*);  // E_NOTIMPL
    decltype(&MidiHost_GetMeterAt) getMeterAt;
    HRESULT (*unused32)(MidiTrackHost*, void*, void*, void*);  // E_NOTIMPL, three times
    HRESULT (*unused33)(MidiTrackHost*, void*, void*, void*);
    HRESULT (*unused34)(MidiTrackHost*, void*, void*, void*);
    decltype(&MidiHost_GetLoop) getLoop;
    decltype(&MidiHost_SetLoop) setLoop;
    decltype(&MidiHost_GetNow) getNow;
    decltype(&MidiHost_SetNow) setNow;
    decltype(&MidiHost_GetPlayState) getPlayState;
    decltype(&MidiHost_SetPlayState) setPlayState;
    decltype(&MidiHost_GetProperty) getProperty;
    decltype(&MidiHost_SetProperty) setProperty;
    decltype(&MidiHost_ConvertTime) convertTime;
    decltype(&MidiHost_TicksToMbt) ticksToMbt;
    decltype(&MidiHost_MbtToTime) mbtToTime;
    decltype(&MidiHost_GetTimeBase) getTimeBase;
    decltype(&MidiTrackHost_GetPorts) getPorts;
    HRESULT (*unused48)(MidiTrackHost*, void*, void*, void*, void*);  // E_NOTIMPL
    HRESULT (*unused49)(MidiTrackHost*, void*);                       // E_NOTIMPL
    decltype(&MidiTrackHost_SendPlugInEvent) sendPlugInEvent;
    decltype(&MidiTrackHost_SetSequence) setSequence;
    decltype(&MidiTrackHost_GetSequence) getSequence;
    decltype(&MidiTrackHost_SetTrack) setTrack;
    decltype(&MidiTrackHost_CloseHost) closeHost;
    decltype(&MidiTrackHost_GetMediaStream) getMediaStream;
    decltype(&MidiTrackHost_IsOnline) isOnline;
    // Returns nothing and ignores a null host. A nonzero value adds the given reason bits to the
    // request, zero takes them away, and the request ends when no bit is left.
    decltype(&MidiTrackHost_SetResync) setResync;
    // Reading does not consume the request; it stands until setResync is called with zero for the
    // remaining bits. On S_FALSE neither output is written.
    decltype(&MidiTrackHost_GetResync) getResync;
    decltype(&MidiTrackHost_HasSequence) hasSequence;
    decltype(&MidiTrackHost_SetWindow) setWindow;
    decltype(&MidiTrackHost_GetWindow) getWindow;
    HRESULT (*unused62)(MidiTrackHost*, void*, void*, void*);  // 0
    decltype(&MidiTrackHost_GetFilter) getFilter;
    HRESULT (*unused64)(MidiTrackHost*, void*, void*, void*, void*);  // 0
    decltype(&MidiTrackHost_SetFilter) setFilter;
    decltype(&MidiTrackHost_SetPort) setPort;
    decltype(&MidiTrackHost_GetPort) getPort;
    decltype(&MidiTrackHost_GetLength) getLength;
    decltype(&MidiTrackHost_GetTempo) getTempo;
    // The offset itself is the return value, so 0.0 can mean no offset or a null host. The same
    // holds for getPan.
    decltype(&MidiTrackHost_GetVolume) getVolume;
    decltype(&MidiTrackHost_SetVolume) setVolume;
    decltype(&MidiTrackHost_GetPan) getPan;
    decltype(&MidiTrackHost_SetPan) setPan;
    // Eight entries without effect: 0.0, 1, 0, 1, 0.0, 1, 0, 1.
    double (*unused74)(MidiTrackHost*);
    HRESULT (*unused75)(MidiTrackHost*);
    HRESULT (*unused76)(MidiTrackHost*);
    HRESULT (*unused77)(MidiTrackHost*);
    // Returns double like unused74, while the entries around it return HRESULT; the list of
    // functions has to keep this alternation.
    double (*unused78)(MidiTrackHost*);
    HRESULT (*unused79)(MidiTrackHost*);
    HRESULT (*unused80)(MidiTrackHost*);
    HRESULT (*unused81)(MidiTrackHost*);
    // Only stores the list pointer. It builds no readers and asks for no resync;
    // MidiTrackHost_AttachTimeline does both and calls this function on its way.
    decltype(&MidiTrackHost_SetEngineRecord) setEngineRecord;
    decltype(&MidiTrackHost_GetEngineRecord) getEngineRecord;
    decltype(&MidiTrackHost_SetSolo) setSolo;
    // A channel without its bit gives S_FALSE, which SUCCEEDED accepts, so test for S_OK. isMute
    // works the same way.
    decltype(&MidiTrackHost_IsSolo) isSolo;
    decltype(&MidiTrackHost_SetMute) setMute;
    decltype(&MidiTrackHost_IsMute) isMute;
    decltype(&MidiTrackHost_MuteChanged) muteChanged;
    decltype(&MidiTrackHost_SetChannelTranspose) setChannelTranspose;
    decltype(&MidiTrackHost_GetChannelTranspose) getChannelTranspose;
    decltype(&MidiTrackHost_SetKey) setKey;
    // Returns the key directly, and KWMIDI_KEY_NONE for a null host, so that value does not tell
    // the two cases apart.
    decltype(&MidiTrackHost_GetKey) getKey;
    decltype(&MidiTrackHost_CreateView) createView;
    HRESULT (*unused94)(MidiTrackHost*, void*);  // 0
    // First of three steps at a start: this one arms the controller reset and the volume and pan
    // resend, sendControllerReset then carries out the first, and sendVolumePan the second. Called
    // without this arming or a changed offset, sendVolumePan adds nothing.
    decltype(&MidiTrackHost_BeginControllerReset) beginControllerReset;
    decltype(&MidiTrackHost_SendControllerReset) sendControllerReset;
    decltype(&MidiTrackHost_SendVolumePan) sendVolumePan;
    // Works on the message in place: S_FALSE means drop it, S_OK means play the value now in the
    // word, which may differ from the one passed in.
    decltype(&MidiTrackHost_FilterOutputEvent) filterOutputEvent;
    decltype(&MidiTrackHost_Save) save;
    decltype(&MidiTrackHost_LoadBlob) loadBlob;
    decltype(&MidiTrackHost_ApplyBlob) applyBlob;
    decltype(&MidiTrackHost_CapturePlugInStates) capturePlugInStates;
    decltype(&MidiTrackHost_RestorePlugInStates) restorePlugInStates;
    decltype(&MidiTrackHost_SaveChain) saveChain;
    decltype(&MidiTrackHost_LoadChain) loadChain;
    // Answers S_FALSE, unlike unused94 of the same type, which answers S_OK.
    HRESULT (*unused106)(MidiTrackHost*, void*);  // 1
    decltype(&MidiTrackHost_StopPreviewIfPlaying) stopPreviewIfPlaying;
    decltype(&MidiTrackHost_SaveMidiFile) saveMidiFile;
    decltype(&MidiTrackHost_SetNowTime) setNowTime;
};

// The one table every host's interface points at.
extern const tKWMIDITRACKHOSTOPS g_midiTrackHostOps;
