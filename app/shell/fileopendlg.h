// The program's Open dialog for media and projects: the common open dialog with the type list
// built from the FileIO manager's readers and the program's own entries, and a panel under it
// with a recent-folders list and what the selected file is (type, streams, description).
// UI thread; one dialog at a time. The recent-names lists are renderdlg.h's.
#pragma once

#include "app/output/mediadlgs.h"
#include "kernel/foundation/kwbase.h"
#include "platform/window.h"

struct IKwFileTypeList;

struct tKWTRACK;

// The dialog's panel and its controls (template 835 of the language module).
constexpr int kFileDlgPanelTemplate = 835;
constexpr int kFileDlgIdRecent = 1000;
constexpr int kFileDlgIdType = 1002;
constexpr int kFileDlgIdDescription = 1005;
constexpr int kFileDlgIdStreams = 1011;
constexpr int kFileDlgIdFolder = 1088;
// The panel's captions of the preview texts, greyed while nothing is described.
constexpr int kFileDlgIdTypeCaption = 1003;
constexpr int kFileDlgIdDescriptionCaption = 1006;
constexpr int kFileDlgIdStreamsCaption = 1012;
// The panel's help topics (a press of F1 over a control).
constexpr DWORD kFileDlgHelpRecent = 47100;
constexpr DWORD kFileDlgHelpPreview = 47105;
// The recent-folders list in the settings.
constexpr char kFileDlgRecentFolders[] = "MRU Folders";

// 0 when the user chose a file (the path in `path`: one path, or the folder and the names as
// the system dialog gives several), 1 when cancelled. info may be null.
LONG Project_FileOpenDlg(HWND owner, char* path, KWFILE_DLG_PARAMS* params, KWFILETYPEINFO* info);

// The type list for the parameters: `*filter` a "label\0patterns\0...\0" block from the global
// heap (GlobalFree), null when it could not be built; `*defaultIndex` the 1-based entry to
// start on when nothing else chooses (2 after an "all" entry, else 1). The entry count.
int FileDlg_BuildFilter(const KWFILE_DLG_PARAMS* params, char** filter, LONG* defaultIndex);
// Takes the filter block of the manager's type list, built with the result `built`, into
// `*filter` (global heap; left null when the list failed or is empty), empties the list for the
// next caller and releases it. The entry count.
int FileDlg_TakeFilter(IKwFileTypeList* list, HRESULT built, char** filter);
// The 1-based index of the first entry whose patterns hold "*.<ext>"; 0 when none does.
LONG FileDlg_FindFilterIndex(const char* filter, const char* ext);
// Enables or disables the dialog's controls listed after `enable`, up to a 0.
void FileDlg_EnableItems(HWND dialog, BOOL enable, ...);
// The panel's preview of the dialog's selection (one name, or several in double quotes): the
// first file that can be described, stopping at a project.
void FileDlg_PreviewSelection(HWND panel, const char* folder, const char* selection, KWFILETYPEINFO* info);
UINT_PTR FileDlg_OpenHookProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam);

// A new media file for the track: "Replace File - <its file>", its kind's types first. 1 and
// the path (MAX_PATH bytes) when one was chosen, else 0.
LONG ReplaceTrackMediaDlg(tKWTRACK* track, HWND owner, char* path);

// The last open folder and type entry (process-wide), for tests that start afresh.
void FileDlg_ResetState();
