// Saving the current project: choosing the name (the Save As dialog behind its hook), refusing
// read-only files and the temporary folders, the question before an older project is
// overwritten, and the save job that writes the file on the background worker. Nothing is
// lost: the job writes a temporary file beside the target, flushes it, keeps the previous file
// as "-bak" (backups on) and renames the new one over the target, so a failed or cancelled
// save leaves the old file whole; the project takes the new name only after success. UI
// thread, except the job's work.
#pragma once

#include "app/project/model/modeltypes.h"
#include "app/render/bgjob.h"

// Save kinds of the Save As dialog.
constexpr LONG kSaveKindPlain = 16;
constexpr LONG kSaveKindArchive = 32;

// The Save As dialog (the front end's): fills `name` (size characters) with the chosen file,
// `*type` with 16 or 32 and `*copy` with the copy-all-media choice; 0 when chosen, 0x8004E00C
// when cancelled. Without a dialog installed the answer is cancelled.
using SaveAsDialogFn = HRESULT (*)(char* name, int size, LONG* type, LONG* copy);
void Save_SetSaveAsDialog(SaveAsDialogFn dialog);
HRESULT Save_ProjectSaveAsDlg(char* name, int size, LONG* type, LONG* copy);

// What the shell does after a save succeeded (the recent files list): called with the file.
using SavedHookFn = void (*)(const char* path);
void Save_SetSavedHook(SavedHookFn hook);

// The file the Save As dialog proposes for `project` while it is untitled (a restored
// autosave's original file); null or "" proposes nothing.
void Save_SetProposedName(tKWPROJECT* project, const char* path);

// The last choice of copying all media with the project (the next dialog's default).
extern BOOL Save_CopyMediaChoice;

// Save and Save As: `path` or the project's file name (none: ask). 0 when the user declined a
// question, 0x8004E00C when cancelled, else the queueing's result: the job's own result comes
// with its completion (Save_GetLastResult).
HRESULT Save_SaveProject(tKWPROJECT* project, const char* path, BOOL ask, BOOL closeAfter);
// A plain project file: refuses the temporary folders (string 1054) and read-only drives, then
// queues the save job and waits for it.
HRESULT Save_SaveProjectFile(tKWPROJECT* project, const char* target, BOOL copyMedia, BOOL closeAfter);
// The result of the last save job (1 while none finished since the last Save_SaveProject).
HRESULT Save_GetLastResult();
// 1 when the path lies in the current project's temporary folder or in a working folder of
// this or another instance below the temporary root.
BOOL Save_IsProjectOrTempFolder(const char* path);
// 1 when some media file of the project exists outside those folders; HasTempMedia: inside.
BOOL Save_HasOutsideMedia(tKWPROJECT* project);
BOOL Save_HasTempMedia(tKWPROJECT* project);
// Whether the path's drive takes files: the file system of its nearest existing folder is
// mounted writable and is no optical disc.
BOOL Save_IsWritableDrive(const char* path);

// A project archive: the project file and every media file and sound set in one zip, built in
// the project's temporary folder as "<target>_" and put over the target by one rename only when
// complete. Refuses read-only targets and drives, the temporary folders, and too little room on
// the target's drive or in the temporary folder before anything is written. Waits for its jobs:
// 0 when the user declined or a check refused (nothing written), 0x8004E00C when cancelled, the
// failure of a save or archive job as it came (the project keeps its name and unsaved state).
// compression: 0 none, 1 fastest, 2 the library's default, 3 best; any other value the
// preference (setting 10344).
HRESULT Save_SaveProjectArchive(tKWPROJECT* project, const char* target, LONG compression, BOOL copyMedia,
                                BOOL closeAfter);
// Queues the job that zips the inner project file and the media (the UI waits for it).
HRESULT Save_QueueArchive(tKWPROJECT* project, const char* target, LONG compression);
HRESULT Save_ArchiveJobWork(BackgroundJob* job, LONG phase);
// The room an archive of the project needs, in KB: 1.1 times the existing target's size and
// the sizes of the pool's media files, each in whole KB.
ULONGLONG Save_EstimateArchiveKB(tKWPROJECT* project, const char* target);
// Whether the target's drive holds the estimate (its free space plus what the old target
// frees); `root` (size characters, may be null) gets the folder that was measured.
BOOL Save_HasArchiveSpace(tKWPROJECT* project, const char* target, char* root, int size);
// Whether the working folder's drive keeps 1000 KB after the inner project file and the media
// files that are still to be copied into the project's temporary folder.
BOOL Save_HasTempSpace(tKWPROJECT* project, const char* innerFile);
// Whether the path lies directly in the project's temporary folder.
BOOL Save_IsInProjectTempFolder(tKWPROJECT* project, const char* path);
HRESULT Save_SaveJobWork(BackgroundJob* job, LONG phase);
