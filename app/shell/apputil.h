// Small services of the program: starting other programs (always with an argument vector,
// never through a shell), the external editors, the desktop's opening of files, restarting,
// the render-busy count, SMPTE formats, packed-DIB pixels
// and double-zero-terminated file lists. Any thread unless a function says otherwise.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "app/project/model/modeltypes.h"
#include "platform/gdi.h"

// Starts argv[0] (looked up on PATH when it has no '/') with exactly these arguments; the
// child's id goes to `pid` when given. Non-zero when it started.
BOOL App_RunProgram(const std::vector<std::string>& argv, pid_t* pid = nullptr);
// The argument vector of the external editor for a file: the editor, the file and, for a
// region (length > 0 and an editor type of at least 1), "/Region:start,length,flags".
std::vector<std::string> App_EditorArguments(const char* editor, const char* file, LONGLONG start, LONGLONG length,
                                             DWORD flags, LONG editorType);
// The model's launcher (App_SetEditorLauncher): program 0 is the audio editor of setting 10054.
HRESULT App_LaunchEditor(const char* file, LONG program, LONGLONG start, LONGLONG length);
// Opens a file with the desktop's program for it.
BOOL App_ShellOpenFile(const char* path);
// Starts the program again (the frame's restart on exit).
BOOL App_RestartProgram();

LONG App_BeginRenderBusy();
LONG App_EndRenderBusy();
LONG App_GetRenderBusy();

struct AppSmpteFormat {
    LONG code;
    double rate;
};
void App_InitSmpteFormat(AppSmpteFormat* format, LONG kind);

// The pixels of a packed DIB (after its header, masks and colour table).
const void* App_GetDibBits(const BITMAPINFOHEADER* dib);
// Copies the first string of a double-zero-terminated list of `size` bytes into `first`
// (of `firstSize`) and answers the number of strings in the list.
int App_SplitFileList(const char* list, int size, char* first, int firstSize);

// Palette messages of a window: the default palette realised in its device context; the
// window repaints when colours changed. The number of colours realised.
LRESULT App_HandlePaletteMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
