// Opening a project file: the question before the current project goes, the new project, and
// the load job on the background worker that reads the file (the current format or the older
// RIFF one) into a project nobody else sees yet; the job's completion, on the UI thread, makes
// it current, resolves missing media and merges its media into the process-wide pool. Queued
// on the UI thread; the work phase runs on the worker as the project's lock owner.
#pragma once

#include "app/project/files/projformat.h"
#include "app/project/model/modeltypes.h"

// The load job's record: the readers' part, the project being read and the reader to use.
struct ProjectLoadJob : tKWLOADJOB {
    tKWPROJECT* project;
    BOOL legacy;
    BOOL restore;  // the restore switch when the job was queued
    BOOL ownCopy;  // the file is a copy the program made (a restored autosave)
    char archive[KW_NAME_MAX];  // the project archive the file was extracted from, or ""
};

// Project_OpenProjectFile's value: the file is a copy the program made, not a file the user
// opened; it does not enter the recent files.
constexpr LONG kProjectOpenOwnCopy = 1;

// Unless a restore runs, asks to save the current project and to cancel running background
// work (either refusal: 0x8004E00C); stops the transport; makes the new project and queues
// "Opening project %s" (modal, kind 5). The result is the queueing's: the project becomes
// current when the job completes (a failed read leaves the current project as it was).
HRESULT Project_OpenProjectFile(const char* path, LONG value);
// The same for a file of the older format, without the restore branch.
HRESULT Project_OpenLegacyProjectFile(const char* path, LONG value);
// The jobs' routines: phase 0 reads on the worker, phase 1 completes on the UI thread.
HRESULT Project_LoadJob(BackgroundJob* job, LONG phase);
HRESULT Project_LoadLegacyJob(BackgroundJob* job, LONG phase);
// What the shell does when a project file the user chose was opened (the recent files list).
using ProjectOpenedFn = void (*)(const char* path);
void Project_SetOpenedHook(ProjectOpenedFn hook);
