// The media dialogs of a project open: the missing-file dialog with its search for a file of the
// same name on the volumes, and the dialog for a media file that cannot be opened. Both choose a
// replacement through the program's Open dialog, which the shell installs here
// (MediaDlg_SetOpenDialog) with its parameter record declared below. UI thread; the search
// runs one worker thread per search (mediasearchwalk.h).
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/window.h"

// What the caller asks of the Open dialog. The record is an interface of the program: its fields
// keep their order.
struct KWFILE_DLG_PARAMS {
    const char* title;       // null: the dialog's own title
    LONG kind;               // the FileIO manager's stream kind to list; KWFILEDLG_KIND_ALL for every reader
    DWORD flags;             // KWFILEDLG_*
    LONG bufferSize;         // the caller's path buffer, with KWFILEDLG_MULTI (else MAX_PATH)
    LONG nameOffset;         // out: where the file name starts in the returned path
    LONG reserved[3];
    const char* defaultExt;  // without the dot; its type is selected (null: none)
    LONG selectAll;          // 1: start on the first ("all") entry
};
constexpr LONG KWFILEDLG_KIND_ALL = 5;
constexpr DWORD KWFILEDLG_MULTI = 0x1;       // several files may be chosen
constexpr DWORD KWFILEDLG_NO_ALL = 0x2;      // no entry joining every pattern
constexpr DWORD KWFILEDLG_NO_PROGRAM = 0x4;  // no CD audio, MIDI or project entries
constexpr DWORD KWFILEDLG_MIDI_ONLY = 0x8;   // MIDI files only

// The Open dialog's work area: what its panel shows for the selected file, left for the caller
// after the dialog closes.
struct KWFILETYPEINFO {
    char typeText[256];
    LONG streamCount;
    char description[540];
};
static_assert(sizeof(KWFILETYPEINFO) == 800, "the panel's work area");

// The Open dialog: 0 chosen (the path in `path`), 1 cancelled. Without one installed nothing can
// be chosen (1).
using MediaDlgOpenFn = LONG (*)(HWND owner, char* path, KWFILE_DLG_PARAMS* params, KWFILETYPEINFO* info);
void MediaDlg_SetOpenDialog(MediaDlgOpenFn open);
LONG MediaDlg_OpenFile(HWND owner, char* path, KWFILE_DLG_PARAMS* params);

// ---- the missing-file dialog and its search ----------------------------------------------------

// Radio buttons of the missing-file dialog and the last choice kept between its runs.
constexpr int kMissingSearch = 1351;
constexpr int kMissingBrowse = 1352;
constexpr int kMissingSkip = 1353;
constexpr int kMissingSkipAll = 1354;
constexpr int kMissingPath = 1355;
// The search dialog (1356) and its controls.
constexpr int kSearchDialog = 1356;
constexpr int kSearchNow = 1357;
constexpr int kSearchStop = 1358;
constexpr int kSearchLookIn = 1359;
constexpr int kSearchResults = 1360;
constexpr int kSearchStatus = 1361;
constexpr int kSearchName = 1362;
// The worker's notices to the search dialog: WM_COMMAND from "control" 1223 with the code
// 1224 (ended; lParam the number of matches), 1225 (the first match) or 1226 (rows are waiting).
constexpr int kSearchNoticeId = 1223;
constexpr int kSearchEnded = 1224;
constexpr int kSearchFirstMatch = 1225;
constexpr int kSearchRowsWaiting = 1226;
// A worker that has not stopped this long after being asked is left to end on its own.
constexpr DWORD kSearchStopWaitMs = 3000;
constexpr char kSearchThreadName[] = "SearchForMediaFiles";

// What the project loader hands the missing-file dialog; it lives across the dialogs of a load.
struct MissingFileRecord {
    char path[MAX_PATH];  // the missing file; the new path when one was found
    int lastChoice;       // kMissing*, so the next dialog starts with it
    HWND owner;           // to centre on (null: the screen)
};

// 0 a new path is in the record, 1 leave this file offline, 2 leave all offline, 3 cancel.
INT_PTR MediaSearch_MissingFileDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// IDOK when a match was chosen (its path written to the record), IDCANCEL otherwise.
INT_PTR MediaSearch_SearchDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The worker (its parameter is the search's shared state, see mediasearch.cpp).
DWORD MediaSearch_ThreadProc(LPVOID state);
// Runs the dialogs on a record: the missing-file dialog's answer, -1 when it could not be shown.
LONG MediaSearch_RunMissingFileDlg(MissingFileRecord* record);
LONG MediaSearch_RunSearchDlg(HWND owner, MissingFileRecord* record);

// ---- the media error dialog (1373) --------------------------------------------------------------

constexpr int kMediaErrorDialog = 1373;
constexpr int kMediaErrorMessage = 1206;
constexpr int kMediaErrorPath = 1544;
constexpr int kMediaErrorQuestion = 1374;
constexpr int kMediaErrorReplace = 1249;
constexpr int kMediaErrorOffline = 1250;
constexpr LONG kMediaErrorReplaced = 5001;
constexpr LONG kMediaErrorMadeOffline = 5002;
constexpr int kMediaErrorMessageMax = 516;  // the message's part of the dialog's buffer

// The dialog's parameter: a buffer of the message (kMediaErrorMessageMax) then the path
// (MAX_PATH), which gets the chosen replacement.
INT_PTR MediaError_DlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The project loader's hooks (Project_SetMediaDialogs): the missing-file dialog with the stored
// path, keeping the last choice for the next missing file, and the media error dialog.
LONG MediaDlg_MissingFile(HWND owner, char* path, int size);
LONG MediaDlg_MediaError(HWND owner, const char* message, char* path, int size);
// The missing-file dialog's remembered choice, for a load that starts afresh.
void MediaDlg_ResetMissingChoice();
