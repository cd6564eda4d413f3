// Small services of the program: starting other programs (always with an argument vector,
// never through a shell), the external editors, the desktop's opening of files, restarting,
// the render-busy count, SMPTE formats, packed-DIB pixels
// and double-zero-terminated file lists. Any thread unless a function says otherwise.
#pragma once

#include <string>
#include <vector>

#include "app/base/appbase.h"
#include "app/project/model/modeltypes.h"
#include "kernel/foundation/kwlist.h"
#include "platform/gdi.h"

// Starts argv[0] (looked up on PATH when it has no '/') with exactly these arguments; it is
// reaped in the background when it ends. Non-zero when it started.
BOOL App_RunProgram(const std::vector<std::string>& argv);
// The argument vector of the external editor for a file: the editor, the file and, for a
// region (length > 0 and an editor type of at least 1), "/Region:start,length,flags".
std::vector<std::string> App_EditorArguments(const char* editor, const char* file, LONGLONG start, LONGLONG length,
                                             DWORD flags, LONG editorType);
// The model's launcher (App_SetEditorLauncher): App_EditInEditor without flags.
HRESULT App_LaunchEditor(const char* file, LONG program, LONGLONG start, LONGLONG length);
// Opens a file with the desktop's program for it.
BOOL App_ShellOpenFile(const char* path);
// Starts the program again (the frame's restart on exit).
BOOL App_RestartProgram();

// A COM class registered under CLSID\{id} with a description and an in-process server; with
// requireFile, the server's file must also exist.
BOOL App_IsComClassRegistered(REFCLSID clsid, BOOL requireFile);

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

// The editor hand-off: media files are closed while the program is inactive (setting 10229,
// asked for with string 1213 when off), playback and recording stop, the project's media are
// released and the program starts with the file: program 0 is the audio editor (setting 10054),
// which also takes the region switch when its editor type is at least 1; programs 1 to 3 are the
// other editors (settings 10055, 10330, 10331). S_OK when it started; S_FALSE when it did not
// (the user declined, the transport did not stop, the media could not be released, or it failed
// to start: string 1170 or 1166 names it); E_NOTIMPL for a program that is not configured.
HRESULT App_EditInEditor(const char* file, LONG program, LONGLONG start, LONGLONG length, DWORD flags);

// Deletes the folder's files (the kernel's options) and then the folder.
HRESULT App_DeleteFolder(const char* path, const char* pattern, BOOL recurse);

// Global-heap blocks, strings, drawing and list services.
void* App_GlobalAllocZ(SIZE_T bytes);
void App_GlobalFree(void* block);
char* App_StrCopyN(char* dest, const char* src, int size);
// Copying and appending multibyte text into a character array: bounded by the array, so text
// that does not fit is cut at a whole character instead of running past the end. Answer dest.
char* App_StrCopyIn(char* dest, size_t size, const char* src);
char* App_StrCatIn(char* dest, size_t size, const char* src);
template <size_t N>
char* App_StrCopy(char (&dest)[N], const char* src) {
    return App_StrCopyIn(dest, N, src);
}
template <size_t N>
char* App_StrCat(char (&dest)[N], const char* src) {
    return App_StrCatIn(dest, N, src);
}
const char* App_SkipSpaces(const char* text);
int App_WideToAnsi(char* dest, const WCHAR* wide, int size);
int App_AnsiToWide(WCHAR* dest, const char* text, int count);
void App_FillRect(HDC dc, int x, int y, int width, int height);
void App_FillRectOpaque(HDC dc, const RECT* rect);
HRESULT App_ListInsertAt(tKWLIST* list, LONG index, const void* item);
HRESULT App_ListInsertItem(tKWLIST* list, LONG index, ULONG_PTR value);
BOOL App_IsListIndexValid(const tKWLIST* list, LONG index);
void* App_ReturnNull();
