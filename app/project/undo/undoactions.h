// The table of undo action names by action id (892 ids, grouped in ranges) and its lookup.
// Read-only data; any thread.
#pragma once

#include "platform/types.h"

struct UndoActionName {
    LONG first;
    LONG last;
    const char* text;
};

const UndoActionName* Undo_FindActionName(LONG action);
// Fills buffer (128 bytes) with the record name of an action, given the caller's name or null.
void Undo_BuildActionName(LONG action, const char* name, char* buffer, int size);
