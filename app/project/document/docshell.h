// What the current project needs of the transport front end until it exists: the two dialogs
// of the missing-media resolution (the missing-media dialog and the media error dialog). The
// front end replaces these; names and meanings stay. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"

// The missing-media dialog with the stored path: 0 the user located the file (its path in
// `path`), 1 skip, 2 skip all, 3 cancel. The media error dialog with the stored message and
// path: 5001 use another file (its path in `path`), 5002 make the media offline, 2 cancel.
// Until the front end's dialogs exist a hook answers for them; without one the dialog cannot
// be shown (-1).
using MissingMediaDialogFn = LONG (*)(HWND owner, char* path, int size);
using MediaErrorDialogFn = LONG (*)(HWND owner, const char* message, char* path, int size);
void Project_SetMediaDialogs(MissingMediaDialogFn missing, MediaErrorDialogFn error);
LONG MissingMedia_RunDialog(HWND owner, char* path, int size);
LONG MediaError_RunDialog(HWND owner, const char* message, char* path, int size);
