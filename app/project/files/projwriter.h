// The project file writer: every model object in its own chunk of a Wave64-style file,
// grouped in lists that mirror the model, and the safe save around it (temporary file,
// `.trd-bak` of the previous file, replace only after a complete write). Runs on the
// save job's worker thread; the caller owns the project.
#pragma once

#include "app/project/files/filestream.h"
#include "app/project/files/projformat.h"
#include "app/project/model/modeltypes.h"

HRESULT ProjFile_Write(HANDLE file, CKwFileStream* stream, tKWPROJECT* project, LONG saveKind, BackgroundJob* job);
// The job's progress in whole percent; 0x8004E00C once the user cancelled the job.
HRESULT ProjFile_SetProgress(BackgroundJob* job, LONG percent);

// The chunk-to-Persist table: every record is written without its contained objects, which
// have chunks of their own. Objects: the project (header), the marker, the summary, the track
// (track record and mix block), the FX entry, the loop information, the stretch marker block,
// one stretch marker or beat point, the event, the envelope set or envelope, the project
// video, the tempo map or one tempo change, the track's MIDI object, one part of it (a
// tKWMIDIPART). E_UNEXPECTED for any other
// chunk (media references are written by the media list itself).
HRESULT ProjFile_PersistChunkObject(IStream* stream, const GUID& chunk, void* object);
// Prepares the chunk, writes the object's record into it and completes it.
HRESULT ProjFile_WriteObjectChunk(HANDLE file, IStream* stream, const GUID& chunk, void* object);

// One writer per list of the file, in the file's order; a list with nothing to hold is left out.
HRESULT ProjFile_WriteMediaList(HANDLE file, IStream* stream, tKWPROJECT* project);
// The records of the DLS sets with a file that a synth plays (bare file names while saving as
// an archive); no list without the DLS synth.
HRESULT ProjFile_WriteSynthRefs(HANDLE file, IStream* stream, tKWPROJECT* project);
HRESULT ProjFile_WriteTracks(HANDLE file, IStream* stream, tKWPROJECT* project);
// One track list: the track record, its kind's lists (whose failures do not stop the track),
// its events, envelopes and markers.
HRESULT ProjFile_WriteTrack(HANDLE file, IStream* stream, tKWTRACK* track);
HRESULT ProjFile_WriteMixBlockList(HANDLE file, IStream* stream, tKWTRACK* track);
HRESULT ProjFile_WriteFxList(HANDLE file, IStream* stream, tKWTRACK* track);
HRESULT ProjFile_WriteLoopInfoList(HANDLE file, IStream* stream, tKWTRACK* track);
HRESULT ProjFile_WriteStretchLists(HANDLE file, IStream* stream, tKWSTRETCHMARKERS* block);
HRESULT ProjFile_WriteMidiTrackData(HANDLE file, IStream* stream, tKWTRACK* track);
// The lists of the MIDI object's parts 0, 2 and 3, in that order, each with its one chunk.
HRESULT ProjFile_WriteMidiParts(HANDLE file, IStream* stream, tKWTRACK* track);
HRESULT ProjFile_WriteEvents(HANDLE file, IStream* stream, tKWTRACK* track);
HRESULT ProjFile_WriteEventList(HANDLE file, IStream* stream, tKWEVENT* event);
HRESULT ProjFile_WriteEnvelopes(HANDLE file, IStream* stream, EnvelopeSet* set);
HRESULT ProjFile_WriteMarkerList(HANDLE file, IStream* stream, const GUID& listType, tKWLIST* markers);
HRESULT ProjFile_WriteSummary(HANDLE file, IStream* stream, _summarylisttag* summary);
HRESULT ProjFile_WriteVideo(HANDLE file, IStream* stream, tKWPROJECT* project);
HRESULT ProjFile_WriteTempoMap(HANDLE file, IStream* stream, KwTrel_TempoMap* map);
HRESULT ProjFile_WriteTempoChanges(HANDLE file, IStream* stream, KwTrel_TempoMap* map);
// Writes the project to path: into "<path>.tmp" first, flushed to the disk, the old file kept
// as "<path>-bak" (song.trd gives song.trd-bak) when `keepBackup`, then the new file renamed
// over the target and the folder flushed. On any failure or cancel the file at path is the one
// that was there before and the temporary file is removed.
HRESULT ProjFile_SaveToPath(tKWPROJECT* project, const char* path, LONG saveKind, BackgroundJob* job,
                            BOOL keepBackup = TRUE);
