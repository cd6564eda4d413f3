// The program-wide list of installed audio effect plug-ins (the kernel's list, built once at
// start-up and again after new plug-in files were registered) and the name texts every view
// shows for a plug-in: its list name, the name without the maker's prefix, short forms and the
// class id as text. UI thread; the list is read by the model's lookups on the same thread.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/com.h"

struct tKWPLUGIN_LIST_NODE;

// Builds the list (the maker's own effects included, the probing progress shown) and sets it
// into the model (PlugInList_Set); 1.
BOOL PlugInExplorer_BuildPlugInList();
// Frees the list and builds it again the same way; 1.
BOOL PlugInExplorer_RebuildPlugInList();
// Frees the list and clears the model's pointer; 1.
BOOL PlugInExplorer_FreePlugInList();

// The list name of a class id into `buffer` (at most size - 1 characters, terminated): 1, or 0
// with the buffer untouched when the class id is not listed.
BOOL PlugInExplorer_GetPlugInName(char* buffer, REFCLSID clsid, int size);
// A name longer than the maker's and beginning with it: `out` past the maker's name and the
// blanks after it, result 0. Otherwise `out` is the name and the result 1.
LONG PlugInExplorer_StripMakerPrefix(const char* name, const char** out);
// The name without the maker's prefix, cut to size - 1 characters with "..." when longer.
void PlugInExplorer_ShortDisplayName(const char* name, char* buffer, int size);
// The GUID's text (38 characters with braces, else the 36 inside them); its length, 0 with an
// empty buffer when it does not fit.
int PlugInExplorer_GuidToText(REFGUID guid, char* buffer, int size, BOOL braces);

// The maker's name that plug-in names may begin with.
constexpr const char* kPlugInMakerName = "Vantorel";
