// A track's media written back, read again or replaced: an audio track's loop information and
// own markers saved into its file (or into a copy the track moves onto), a MIDI track's data
// saved as a Standard MIDI File, a file reloaded after another program changed it, and a track
// given another file. Owns none of the media objects (the media library's) nor the file
// writers (the kernel's metadata update, the MIDI library's file writer). UI thread; a few
// calls per user command.
#pragma once

#include "app/project/model/modeltypes.h"
#include "platform/window.h"

// Results besides S_OK and failures: the user cancelled (a dialog or the read-only question).
constexpr HRESULT KWTP_S_CANCELLED = 1;
// A MIDI track's RMID file is not rewritten.
constexpr HRESULT KWTP_E_RMID = static_cast<HRESULT>(0x8004E164);

// Saves an audio track's loop information and markers: into its file, or (saveAs, or a file
// the user may not change and agreed to copy) into a copy the track then uses.
HRESULT TrackProps_SaveAudioMedia(tKWTRACK* track, BOOL saveAs);
// Saves a MIDI track's data as a Standard MIDI File: into its file, or into another file the
// track then uses. E_UNEXPECTED for another kind of track.
HRESULT TrackProps_SaveMidiMedia(HWND owner, tKWTRACK* track, BOOL saveAs);
// Reads the track's media again (after an outside change) and gives it to the track anew.
HRESULT TrackProps_ReloadMedia(tKWTRACK* track);
// Opens a file in the process-wide pool and makes it the track's media.
HRESULT ExtEditor_ReplaceTrackMedia(tKWTRACK* track, const char* path);
// TRUE when a temporary file can be made, written and deleted in the folder of `path`: every
// rewrite of a media file goes through such a file beside it.
BOOL TrackProps_CanWriteFolder(const char* path);
// Writes the track's own marker list into the media file. A media that is offline, that the
// program may not change, or whose stream is busy is not written and gives a failure.
HRESULT TrackProps_WriteMarkersToMedia(tKWMEDIA* media, tKWTRACK* track);

// The Save As question (tests replace it): TRUE with the chosen path in `path` (which holds the
// proposal on entry); `filter` as the file dialog takes it (tabs between entries), null for
// any file.
extern BOOL (*TrackProps_SaveAsDialog)(tKWTRACK* track, HWND owner, const char* filter, char* path, DWORD size);
