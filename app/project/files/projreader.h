// The project file reader: walks the chunks of a project file with every size checked against
// what its container holds, hands each known chunk to its record's Create inside a stream
// window of that chunk, and skips what it does not know. Runs on the load job's worker with
// the new project not yet current; a failed read leaves the project for the caller to discard.
#pragma once

#include "app/project/files/filestream.h"
#include "app/project/files/projformat.h"
#include "app/project/model/modeltypes.h"

// 1 when the file is a project file (form size out, may be null), else 0.
LONG ProjFile_CheckFileType(HANDLE file, ULONGLONG* formSize);
HRESULT ProjFile_Read(HANDLE file, CKwFileStream* stream, tKWPROJECT* project, tKWLOADJOB* job);
// Opens path read-only and reads it into project (job may be null).
HRESULT ProjFile_ReadFromPath(tKWPROJECT* project, const char* path, tKWLOADJOB* job);
// One chunk's record through its Create, confined to the chunk: the file stands at the chunk's
// data; `size` is the data size in and the padded size to skip out. `target` and `owner` are
// what ProjFile_CreateChunkObject takes for the chunk's kind.
HRESULT ProjFile_ReadObjectChunk(HANDLE file, CKwFileStream* stream, ULONGLONG* size, const GUID& chunk, void* target,
                                 void* owner);
// The chunk-to-Create table. Targets: header, video, tempo header and track: the project
// (owners: the older-version flag, none, none, the out track); marker and tempo change: the
// list; summary: the summary; the track's records (mix block, FX, loop head, stretch block and
// markers, events, envelope set and envelopes, MIDI track data in both forms, MIDI part): the
// track (FX owner: a name buffer of 260 characters or null; MIDI part owner: the part
// number). E_UNEXPECTED for any other chunk.
HRESULT ProjFile_CreateChunkObject(IStream* stream, const GUID& chunk, void* target, void* owner);

// The list readers run with the file at the list's body (after its type) and take its size.
// Chunks of other kinds in a list are skipped.
HRESULT ProjFile_ReadSummary(HANDLE file, CKwFileStream* stream, _summarylisttag* summary, ULONGLONG listSize);
HRESULT ProjFile_ReadMarkerList(HANDLE file, CKwFileStream* stream, tKWLIST* markers, ULONGLONG listSize);
HRESULT ProjFile_ReadVideo(HANDLE file, CKwFileStream* stream, tKWPROJECT* project, ULONGLONG listSize);
HRESULT ProjFile_ReadTempoMap(HANDLE file, CKwFileStream* stream, tKWPROJECT* project, ULONGLONG listSize);
HRESULT ProjFile_ReadTempoChanges(HANDLE file, CKwFileStream* stream, tKWPROJECT* project, ULONGLONG listSize);
// 0x0004E002 when a media file was not found (the media stays in the pool, offline).
// The DLS set records: each is found or loaded by the DLS synth with its path completed and
// resolved as media paths are; a file that cannot be opened (0x88781182) is kept in the job's
// list and sets its resolve flag; any other failure is a details line and E_UNEXPECTED.
// Nothing without the DLS synth.
HRESULT ProjFile_ReadSynthRefs(HANDLE file, tKWLOADJOB* job, tKWPROJECT* project, ULONGLONG listSize);
// The older list of DLS set records (548 bytes each), resolved against the project's file
// alone and handed to the synth as 560-byte records, as above.
HRESULT ProjFile_ReadOldSynthRefs(HANDLE file, tKWLOADJOB* job, tKWPROJECT* project, ULONGLONG listSize);
// One details line for each DLS set of the job's list ("Unable to load DLS file, %s.").
void ProjFile_ReportMissingDls(tKWLOADJOB* job);
// Destroys the job's lists.
void ProjFile_FreeLoadJobLists(tKWLOADJOB* job);
HRESULT ProjFile_ReadMediaList(HANDLE file, CKwFileStream* stream, tKWPROJECT* project, ULONGLONG listSize,
                               tKWLOADJOB* job);
HRESULT ProjFile_ReadTracks(HANDLE file, CKwFileStream* stream, tKWPROJECT* project, ULONGLONG listSize,
                            tKWLOADJOB* job);
// One track list: the track record first (the track is appended to the project), then its lists.
HRESULT ProjFile_ReadTrack(HANDLE file, CKwFileStream* stream, tKWPROJECT* project, ULONGLONG listSize,
                           tKWLOADJOB* job);
// The lists inside a track list; a null track reads nothing.
HRESULT ProjFile_ReadMixBlockList(HANDLE file, CKwFileStream* stream, tKWTRACK* track, ULONGLONG listSize);
HRESULT ProjFile_ReadLoopInfoList(HANDLE file, CKwFileStream* stream, tKWTRACK* track, ULONGLONG listSize);
HRESULT ProjFile_ReadStretchBlockList(HANDLE file, CKwFileStream* stream, tKWTRACK* track, ULONGLONG listSize);
HRESULT ProjFile_ReadStretchMarkerList(HANDLE file, CKwFileStream* stream, tKWTRACK* track, ULONGLONG listSize);
HRESULT ProjFile_ReadStretchMarker2List(HANDLE file, CKwFileStream* stream, tKWTRACK* track, ULONGLONG listSize);
// An FX that does not load is left out and noted in the error details; the walk goes on.
HRESULT ProjFile_ReadFxList(HANDLE file, CKwFileStream* stream, tKWTRACK* track, tKWPROJECT* project,
                            ULONGLONG listSize);
// The events list (one list per event) and one event's list.
HRESULT ProjFile_ReadEvents(HANDLE file, CKwFileStream* stream, tKWPROJECT* project, tKWTRACK* track,
                            ULONGLONG listSize);
HRESULT ProjFile_ReadEventList(HANDLE file, CKwFileStream* stream, tKWPROJECT* project, tKWTRACK* track,
                               ULONGLONG listSize);
HRESULT ProjFile_ReadEnvelopes(HANDLE file, CKwFileStream* stream, tKWTRACK* track, ULONGLONG listSize);
// The MIDI object's record (applied once the file is read), or the older form's list.
HRESULT ProjFile_ReadMidiTrackData(HANDLE file, CKwFileStream* stream, tKWTRACK* track, ULONGLONG listSize);
HRESULT ProjFile_ReadOldMidiTrackData(HANDLE file, CKwFileStream* stream, tKWTRACK* track, ULONGLONG listSize);
// One part (0, 2 or 3) of the track's MIDI object: its plug-in chain, made once the file is
// read. A part that cannot be loaded is a details line and 0x8004E084, which the track's
// reader tolerates.
HRESULT ProjFile_ReadMidiPart(HANDLE file, CKwFileStream* stream, tKWTRACK* track, LONG part, ULONGLONG listSize);

// Binds the track's effect-parameter envelopes to its FX as read: by index and class id, then
// by the plug-in's other class ids, then by searching the chain; envelopes of missing FX go.
void ProjFile_RelinkFxEnvelopes(tKWTRACK* track);
