// The front end's media dialogs behind their hooks.
#include "app/project/document/docshell.h"
#include "kernel/foundation/installcheck.h"


namespace {

MissingMediaDialogFn g_missing = nullptr;
MediaErrorDialogFn g_error = nullptr;

}  // namespace

// Replaces both hooks at once, so a null argument clears that one.
void Project_SetMediaDialogs(MissingMediaDialogFn missing, MediaErrorDialogFn error) {
    g_missing = missing;
    g_error = error;
}
KW_INSTALL_SLOTS("missing media dialogs", g_missing, g_error);

LONG MissingMedia_RunDialog(HWND owner, char* path, int size) {
    // ResolveMissingFile takes -1 as a skip of this file only.
    return g_missing ? g_missing(owner, path, size) : -1;
}

LONG MediaError_RunDialog(HWND owner, const char* message, char* path, int size) {
    // On -1 ResolveFailedFile adds the message and stored path to the error details.
    return g_error ? g_error(owner, message, path, size) : -1;
}
