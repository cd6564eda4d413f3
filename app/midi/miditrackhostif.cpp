// The track host's operation table (miditrackhostif.h) with the fixed answers of the entries
// that have no operation behind them.
#include "app/midi/miditrackhostif.h"

namespace {

// The IfNotImpl functions differ only in argument count, so that each matches the type of its
// table entry. They ignore all arguments, so an output pointer passed in is left as it was, and
// E_NOTIMPL fails a SUCCEEDED test.
HRESULT IfNotImpl1(MidiTrackHost*, void*) {
    return E_NOTIMPL;
}
HRESULT IfNotImpl2(MidiTrackHost*, void*, void*) {
    return E_NOTIMPL;
}
HRESULT IfNotImpl3(MidiTrackHost*, void*, void*, void*) {
    return E_NOTIMPL;
}
HRESULT IfNotImpl4(MidiTrackHost*, void*, void*, void*, void*) {
    return E_NOTIMPL;
}
HRESULT IfZero0(MidiTrackHost*) {
    return S_OK;
}
// S_FALSE is 1 and still a success code: SUCCEEDED accepts it, so a caller that wants to tell this
// answer from IfZero0's must compare with S_OK.
HRESULT IfOne0(MidiTrackHost*) {
    return S_FALSE;
}
// Must return double, since the two entries it fills are declared that way; an HRESULT function
// would not convert to their type.
double IfZeroLevel(MidiTrackHost*) {
    return 0.0;
}
HRESULT IfZero1(MidiTrackHost*, void*) {
    return S_OK;
}
HRESULT IfOne1(MidiTrackHost*, void*) {
    return S_FALSE;
}
HRESULT IfZero3(MidiTrackHost*, void*, void*, void*) {
    return S_OK;
}
HRESULT IfZero4(MidiTrackHost*, void*, void*, void*, void*) {
    return S_OK;
}
// Because S_FALSE passes a SUCCEEDED test, a caller may go on to read the word; clearing it first
// means it reads 0 and not stale memory. A null pointer is accepted and gives the same result.
HRESULT IfNoResult(MidiTrackHost*, DWORD* out) {
    if (out) *out = 0;
    return S_FALSE;
}
// The pointer test comes first, so type 2 without a record gives E_POINTER, not E_NOTIMPL. With a
// record, type 2 gives E_NOTIMPL while 0 and 4 both give E_FAIL. The record is not written in any
// case.
HRESULT IfObjectByType(MidiTrackHost*, MidiPlugInPos*, DWORD type, void* info, void*, DWORD) {
    if (!info) return E_POINTER;
    return type >= 1 && type <= 3 ? E_NOTIMPL : E_FAIL;
}

}  // namespace

// Filled by position, so this list has to follow the struct member for member. The compiler
// rejects a function of the wrong type but not a swap of two alike: MidiTrackHost_SetSolo and
// MidiTrackHost_SetMute share one signature, as do SetVolume and SetPan, and exchanging them would
// build and call the wrong operation.
const tKWMIDITRACKHOSTOPS g_midiTrackHostOps = {
    MidiTrackHost_QueryInterface, MidiTrackHost_AddRef, MidiTrackHost_Release, MidiTrackHost_GetTrackName,
    IfNotImpl2, MidiTrackHost_AddPlugIn, MidiTrackHost_GetPlugIn, MidiTrackHost_RemovePlugIn,
    MidiTrackHost_FindPlugIn, IfZero0, IfZero0, IfNoResult,
    MidiHost_GetFirst, MidiHost_GetNext, MidiHost_GetPrev, MidiHost_GetInfo, MidiHost_SetInfo, MidiHost_Insert,
    IfObjectByType, IfObjectByType, MidiHost_Delete, MidiHost_BeginEdit, MidiHost_EndEdit, MidiHost_Select,
    IfNotImpl2, IfNotImpl1, MidiTrackHost_GetHostName, MidiTrackHost_GetTrackLabel, MidiTrackHost_GetMediaName,
    MidiHost_GetTempoAt, IfNotImpl3, MidiHost_GetMeterAt, IfNotImpl3, IfNotImpl3, IfNotImpl3,
    MidiHost_GetLoop, MidiHost_SetLoop, MidiHost_GetNow, MidiHost_SetNow, MidiHost_GetPlayState,
    MidiHost_SetPlayState, MidiHost_GetProperty, MidiHost_SetProperty, MidiHost_ConvertTime, MidiHost_TicksToMbt,
    MidiHost_MbtToTime, MidiHost_GetTimeBase, MidiTrackHost_GetPorts, IfNotImpl4, IfNotImpl1,
    MidiTrackHost_SendPlugInEvent, MidiTrackHost_SetSequence, MidiTrackHost_GetSequence, MidiTrackHost_SetTrack,
    MidiTrackHost_CloseHost, MidiTrackHost_GetMediaStream, MidiTrackHost_IsOnline, MidiTrackHost_SetResync,
    MidiTrackHost_GetResync, MidiTrackHost_HasSequence, MidiTrackHost_SetWindow, MidiTrackHost_GetWindow, IfZero3,
    MidiTrackHost_GetFilter, IfZero4, MidiTrackHost_SetFilter, MidiTrackHost_SetPort, MidiTrackHost_GetPort,
    MidiTrackHost_GetLength, MidiTrackHost_GetTempo, MidiTrackHost_GetVolume, MidiTrackHost_SetVolume,
    MidiTrackHost_GetPan, MidiTrackHost_SetPan, IfZeroLevel, IfOne0, IfZero0, IfOne0, IfZeroLevel, IfOne0, IfZero0, IfOne0,
    MidiTrackHost_SetEngineRecord, MidiTrackHost_GetEngineRecord, MidiTrackHost_SetSolo, MidiTrackHost_IsSolo,
    MidiTrackHost_SetMute, MidiTrackHost_IsMute, MidiTrackHost_MuteChanged, MidiTrackHost_SetChannelTranspose,
    MidiTrackHost_GetChannelTranspose, MidiTrackHost_SetKey, MidiTrackHost_GetKey, MidiTrackHost_CreateView,
    IfZero1, MidiTrackHost_BeginControllerReset, MidiTrackHost_SendControllerReset, MidiTrackHost_SendVolumePan,
    MidiTrackHost_FilterOutputEvent, MidiTrackHost_Save, MidiTrackHost_LoadBlob, MidiTrackHost_ApplyBlob,
    MidiTrackHost_CapturePlugInStates, MidiTrackHost_RestorePlugInStates, MidiTrackHost_SaveChain,
    MidiTrackHost_LoadChain, IfOne1, MidiTrackHost_StopPreviewIfPlaying, MidiTrackHost_SaveMidiFile,
    MidiTrackHost_SetNowTime,
};
