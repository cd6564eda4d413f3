// The current project: the process-wide pointer to the project being edited and what ties a
// project to the application (change words, title, save name, folders, save-dialog checks,
// the question before it is replaced, new projects). Opening project files is projopen.h, its
// media files projmedia.h. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"
#include "app/project/model/shell_services.h"

struct tKWNEWPROJECTSETTINGS;

// Makes a project current (null: none) with the document's policy: the model's pointer and
// change words (ProjectModel_SetCurrent), then the global position format, the frame's title
// and the project's change bits. Returns the previous project (null when it was already
// current). A project made current takes over the engine's mixer through the hook below.
tKWPROJECT* Project_SetCurrent(tKWPROJECT* project);
// The engine's mixer is reconfigured for the project that became current (the previous one's
// bus lists let go): the program's composition root installs the project mixer's take-over;
// without it (the model's test programs) the engine is left as it is.
using ProjectTakeOverEngineFn = HRESULT (*)(tKWPROJECT* project, tKWPROJECT* previous);
void Project_SetTakeOverEngineHook(ProjectTakeOverEngineFn hook);

AppPosFormat* Project_GetGlobalPosFormat();
// The frame window whose title names the project; null while there is none.
void Project_SetFrameWindow(HWND frame);
void Project_UpdateTitle(tKWPROJECT* project);
// "%s%s - %s": name, " *" when modified, application title.
void Project_FormatTitle(tKWPROJECT* project, const char* appTitle, char* buffer, int size);

BOOL Project_HasSaveName(tKWPROJECT* project);
const char* Project_GetSaveName(tKWPROJECT* project);
void Project_SetSaveName(tKWPROJECT* project, const char* name);
// The file the user knows the project by: the archive it was saved to or opened from, else its
// project file; null while it is untitled.
const char* Project_GetOwnFile(tKWPROJECT* project);
// The process's project file lock moves to that file (the one on disk now, after a save's
// rename); without one, the lock is let go.
void Project_TakeFileLock(tKWPROJECT* project);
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
// While the shell opens the project file extracted from a project archive: the archive, which
// the opened project takes for its own file (empty otherwise).
extern char Project_OpeningArchive[KW_NAME_MAX];
const char* Project_GetLastFolder(int which);  // 0 open, 1 media, 2 record

// The user's documents folder, else the home folder (Prefs_GetDocumentsFolder) when it can be
// written; E_FAIL and an empty buffer when neither can.
HRESULT Project_GetDocumentsFolder(char* buffer, int size);
HRESULT Project_ResolveRecordFolder(tKWPROJECT* project, char* buffer, int size);
HRESULT Project_CreateTempFolder(tKWPROJECT* project, const char* fileName);

// Save dialog support on the parts of the dialog: the extension of a type entry's text such as
// "Project (*.trd)", and whether folder + name (+ that extension) is too long (1 = refuse).
void Project_GetFilterExtension(const char* typeText, char* out, int size);
LONG Project_CheckSaveNameLength(const char* folder, const char* typedName, const char* typeExtension);

// Asks whether to save the current project's changes before it is closed or replaced (Yes,
// No and, with canCancel, Cancel): 1 go on (not modified, not saved, or saved), 0 stop (the
// user cancelled, or the save failed or was cancelled).
LONG Project_PromptSaveChanges(BOOL canCancel);

// The frame window that owns the document's boxes (null while there is none).
HWND Project_GetFrameWindow();
// Sets the three last-used folders (open, media, record) to one folder.
void Project_SetLastFolders(const char* folder);
// Sets one of them (0 open, 1 media, 2 record).
void Project_SetLastFolder(int which, const char* folder);

HRESULT Project_FillNewDefaults(tKWNEWPROJECTSETTINGS* settings);
HRESULT Project_New(BOOL showSheet);
