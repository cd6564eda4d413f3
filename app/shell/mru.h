// The recent files at the end of the File menu: the projects opened or saved last, newest
// first, numbered "&1 ", "&2 ", ... (items 40118 + i, a separator before the first). Kept in
// memory while the program runs, stored in the settings (string 1000 + 2i the path, binary
// 1001 + 2i the tag 400) at exit and before the preferences change, rebuilt at start-up. The
// preferences "Enable Recent Files Menu", "Show Full Paths for Recent Files" and "Maximum Recent
// Files in Menu" govern it. UI thread.
#pragma once

#include <string>
#include <vector>

#include "platform/window.h"

constexpr UINT kMruFirstCommand = 40118;
constexpr LONG kMruValidTag = 400;

struct RecentFileEntry {
    LONG tag;
    std::string path;
};

struct RecentFileList {
    LONG count = 0;
    std::vector<RecentFileEntry> entries;  // newest first; `capacity` long while enabled
    LONG capacity = 0;
};

// The program's one list.
RecentFileList* Mru_GetList();

// Reads the stored entries and appends their items to the frame's File menu.
void Mru_BuildMenu(HWND frame, RecentFileList* list);
// Stores the entries, takes their items (and the separator) off the File menu, frees the array.
void Mru_Save(HWND frame, RecentFileList* list);
// A file opened or saved: at the top unless it is listed already (it then keeps its place). 0.
HRESULT Mru_AddFile(HWND frame, const char* path, RecentFileList* list);
HRESULT Mru_Find(const char* path, LONG* index, RecentFileList* list);
HRESULT Mru_RemoveFile(HWND frame, const char* path, RecentFileList* list);
// The command of item `index`: opens its file; one that does not open (missing or unreadable)
// leaves the list, a cancelled open leaves it where it is; an opened one moves to the top.
HRESULT Mru_OpenEntry(HWND frame, LONG index, RecentFileList* list);
// "&<number> " and the path (or its file name), every '&' doubled, cut to fit `size` bytes.
void Mru_FormatMenuText(UINT number, const char* path, char* out, int size);
