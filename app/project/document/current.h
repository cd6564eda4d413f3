// The current project: the process-wide pointer to the project being edited and what ties a
// project to the application (change words, title, save name, folders, save-dialog checks,
// opening a project file on a worker thread, new projects). UI thread, except the work phase
// of a load job, which runs on its worker with the project not yet current.
#pragma once

#include "app/project/model/modeltypes.h"
#include "app/project/model/shell_services.h"

struct tKWNEWPROJECTSETTINGS;

_kwposfmt* Project_GetGlobalPosFormat();
// The frame window whose title names the project; null while there is none.
void Project_SetFrameWindow(HWND frame);
void Project_UpdateTitle(tKWPROJECT* project);
// "%s%s - %s": name, " *" when modified, application title.
void Project_FormatTitle(tKWPROJECT* project, const char* appTitle, char* buffer, int size);

BOOL Project_HasSaveName(tKWPROJECT* project);
const char* Project_GetSaveName(tKWPROJECT* project);
void Project_SetSaveName(tKWPROJECT* project, const char* name);
void Project_ClearSaveName(tKWPROJECT* project);
void Project_SetArchiveSaveName(tKWPROJECT* project);
const char* Project_GetMediaFolder(tKWPROJECT* project);
void Project_SetUntitled(tKWPROJECT* project);
void Project_StoreNameGlobal(tKWPROJECT* project);
const char* Project_GetNameGlobal();
double TempoMap_BpmFromMicrosecPerBeat(DWORD tempo);

// Process-wide switches the shell sets when a project comes from an archive or a restore.
extern BOOL Project_RestoreSwitch;
extern BOOL Project_ArchiveFlag;
const char* Project_GetLastFolder(int which);  // 0 open, 1 media, 2 record

BOOL Project_IsFolderWritable(const char* folder);
HRESULT Project_GetDocumentsFolder(char* buffer, int size);
HRESULT Project_ResolveRecordFolder(tKWPROJECT* project, char* buffer, int size);
HRESULT Project_CreateTempFolder(tKWPROJECT* project, const char* fileName);

// Save dialog support on the parts of the dialog: the extension of a type entry's text such as
// "Project (*.trd)", and whether folder + name (+ that extension) is too long (1 = refuse).
void Project_GetFilterExtension(const char* typeText, char* out, int size);
LONG Project_CheckSaveNameLength(const char* folder, const char* typedName, const char* typeExtension);

// Asked before the current project is closed; returns IDYES, IDNO or IDCANCEL. Without a
// hook the answer is IDNO (nothing to show it on).
using ProjectQuestionHook = int (*)(const char* text, UINT flags);
void Project_SetQuestionHook(ProjectQuestionHook hook);
LONG Project_PromptSaveChanges(BOOL canCancel);

// A project file being read by its job: the work phase runs on a worker thread; the
// completion phase (making the project current) runs on the UI thread in Project_FinishLoad.
struct tKWLOADJOB;
HRESULT Project_OpenProjectFile(const char* path, LONG value, tKWLOADJOB** job);
BOOL Project_IsLoadDone(tKWLOADJOB* job);
// Waits up to ms for the work phase, then completes and frees the job on this (UI) thread.
HRESULT Project_FinishLoad(tKWLOADJOB* job, DWORD ms);

HRESULT Project_FillNewDefaults(tKWNEWPROJECTSETTINGS* settings);
HRESULT Project_New(BOOL showSheet);
