// The external editor programs of the preferences: identifying an editor from its program
// file (or finding an installed edition of the audio editor through its class registration),
// and the editor section of the Editing page. UI thread.
#pragma once

#include "app/base/prefs.h"

struct PrefsSheetContext;

// Editor kinds: 0 no usable program, 1 any other program, 2 to 5 editions of the audio editor.
constexpr LONG kExtEditorNone = 0;
constexpr LONG kExtEditorOther = 1;

// The kind of the program at `path` (MAX_PATH characters, in/out) named `name` (70 characters,
// in/out). A missing file empties both. With `autodetect`, a path that names no usable program
// is replaced by the first installed edition found under the class registrations.
LONG ExtEditor_IdentifyEditor(LONG currentKind, char* path, char* name, BOOL autodetect);
// Identifies editors 1 to 3 of the record and stores their kinds; autodetection fills at most
// one record, the first that has no program of its own.
void ExtEditor_IdentifyAll(AppPrefs* prefs);

// Control ids of the editor section (Editing page).
constexpr int kExtEdPath[3] = {1092, 1093, 20822};
constexpr int kExtEdBrowse[3] = {1054, 1055, 20820};
constexpr int kExtEdName[3] = {20818, 20819, 20821};
constexpr int kExtEdClear[3] = {20834, 20835, 20836};
constexpr int kExtEdAutodetect = 20838;

// Shows the editors of the working copy on the page.
void ExtEditor_InitPrefsPage(HWND page, PrefsSheetContext* ctx);
// Handles a command of the section's controls; answers what the page's procedure returns.
INT_PTR ExtEditor_PrefsPageProc(HWND page, PrefsSheetContext* ctx, int id, HWND control, UINT code);
// The program chooser of Browse (tests replace it): TRUE with the chosen path in `out`.
extern BOOL (*ExtEditor_ChooseProgram)(HWND owner, const char* current, char* out, DWORD size);
