// Small services of the program (see apputil.h).
#include "app/shell/apputil.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "app/project/document/projmedia.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/shell_services.h"
#include "app/shell/shell.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/text.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/launcher.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "platform/dialog.h"
#include "platform/registry.h"

namespace {

// Answers an empty string while no language module is open, which is the case before start-up
// opens it and after shutdown closes it, so the message boxes here always get a valid pointer.
const char* ProgramString(UINT id) {
    return g_app.lang ? KwGetString(g_app.lang, id) : "";
}

// The program paths: the audio editor ("External Editor 1") and the other programs 1 to 3.
constexpr int kProgramCount = 4;  // the audio editor and programs 1 to 3

}  // namespace

BOOL App_RunProgram(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return FALSE;
    // A name containing a slash is taken as a path and skips the PATH search, so "./edit" stays
    // relative to the current folder. Only the path is resolved: argv goes on unchanged, and the
    // program sees argv[0] as the caller wrote it.
    const std::string path = argv[0].find('/') != std::string::npos ? argv[0] : kwf::FindProgram(argv[0].c_str());
    // The kernel's launcher reaps the program when it ends: none stays behind as a zombie.
    return kwf::RunProgram(path, argv, false) == 0 ? TRUE : FALSE;
}

std::vector<std::string> App_EditorArguments(const char* editor, const char* file, LONGLONG start, LONGLONG length,
                                             DWORD flags, LONG editorType) {
    // Null pointers become empty strings, because a std::string must not be built from null.
    std::vector<std::string> argv = {editor ? editor : "", file ? file : ""};
    if (length > 0 && editorType >= 1) {
        char region[96];
        // Start and length are decimal but the flags are hexadecimal: start 48000, length 96000
        // and flags 16 give "/Region:48000,96000,10". The longest possible text is under 60
        // characters, so 96 bytes hold it.
        std::snprintf(region, sizeof region, "/Region:%" PRId64 ",%" PRId64 ",%x", static_cast<int64_t>(start),
                      static_cast<int64_t>(length), flags);
        argv.emplace_back(region);
    }
    return argv;
}

// The checks run from cheap to disruptive: arguments, configured path, the user's consent, the
// transport, then the media. An early return therefore leaves playback and the project's files as
// they were.
HRESULT App_EditInEditor(const char* file, LONG program, LONGLONG start, LONGLONG length, DWORD flags) {
    if (!file || !file[0]) return E_INVALIDARG;
    if (program < 0 || program >= kProgramCount) return E_INVALIDARG;
    const bool audioEditor = program == 0;
    char editor[MAX_PATH] = "";
    const AppPrefs* prefs = Prefs_Get();
    const char* const paths[] = {prefs->externalEditor1, prefs->externalEditor2, prefs->editor3Exe, prefs->editor4Exe};
    // The path is chosen by program number, so the order of the array above must match the
    // numbering; the range check on program keeps the index inside it.
    KwStrCopyN(editor, paths[program], sizeof editor);
    if (!editor[0]) return E_NOTIMPL;
    // The editor writes the file: the program must let go of its media while inactive.
    if (!Prefs_Get()->closeMediaWhenInactive) {
        if (KwMsgBox(g_app.frame, MB_YESNO | MB_ICONQUESTION, ProgramString(1213)) != IDYES) return S_FALSE;
        // The preference stays on even if a later step fails or the editor doesn't start. It is
        // set only after the user agrees; declining leaves it off.
        Prefs_Get()->closeMediaWhenInactive = 1;
    }
    if (TransportUI_StopAll(1) < 0) {
        if (!audioEditor) KwMsgBox(g_app.frame, MB_ICONERROR | MB_OK, ProgramString(1214));
        return S_FALSE;
    }
    // With no current project there are no project media to let go, and the editor is started
    // directly.
    if (Project_GetCurrent()) {
        if (!Project_CanReleaseMediaNow(Project_GetCurrent())) {
            if (audioEditor) KwMsgBox(g_app.frame, MB_ICONERROR | MB_OK, ProgramString(1214));
            return S_FALSE;
        }
        // This must come before the editor is started, since the editor is going to write to the
        // file.
        Project_ReleaseMediaFiles(Project_GetCurrent());
    }
    // Only the audio editor takes a region; the other programs get the file alone.
    const LONG type = audioEditor ? std::clamp<LONG>(Prefs_Get()->editor1Type, 0, 16) : 0;
    // A negative editor type is clamped to 0, which, like the 0 used for programs 1 to 3, makes
    // the argument builder leave the region out.
    if (App_RunProgram(App_EditorArguments(editor, file, start, length, flags, type))) return S_OK;
    // The kernel's boxes carry the program's caption; the text names the editor.
    KwMsgBox(g_app.frame, MB_ICONINFORMATION | MB_OK, ProgramString(audioEditor ? 1170 : 1166), editor);
    return S_FALSE;
}

// With flags fixed at 0, a region passed through here ends in ",0".
HRESULT App_LaunchEditor(const char* file, LONG program, LONGLONG start, LONGLONG length) {
    return App_EditInEditor(file, program, start, length, 0);
}

// A true answer means only that xdg-open was started; whether the desktop then found a program for
// the file is not reported.
BOOL App_ShellOpenFile(const char* path) {
    if (!path || !path[0]) return FALSE;
    return App_RunProgram({"xdg-open", path});
}

BOOL App_RestartProgram() {
    char self[4096];
    // readlink writes no terminator, so one byte is held back for the zero added below. The result
    // is an absolute path, which App_RunProgram uses without a PATH search. The new process gets
    // none of this run's arguments.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return FALSE;
    self[n] = 0;
    return App_RunProgram({self});
}

namespace {

// The default value of a registry key as text ("" when it has none).
bool ReadDefaultValue(HKEY key, char* out, DWORD size) {
    out[0] = 0;
    // One byte is kept out of the size offered to the query, so the text can be terminated even if
    // the stored value lacks its zero.
    DWORD type = 0, n = size - 1;
    if (RegQueryValueExA(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(out), &n) != ERROR_SUCCESS) return false;
    out[n < size ? n : size - 1] = 0;
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

}  // namespace

BOOL App_IsComClassRegistered(REFCLSID clsid, BOOL requireFile) {
    char id[40], path[64];
    KwGuidToString(clsid, id, sizeof id);
    std::snprintf(path, sizeof path, "CLSID\\{%s}", id);
    HKEY key = nullptr, server = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return FALSE;
    char text[MAX_PATH * 4];
    // The order matters: the description is read first and then overwritten, so text ends up
    // holding the server's path for the file check below. A failure at any step skips the rest and
    // leaves server null if it was not opened.
    bool registered = ReadDefaultValue(key, text, sizeof text) &&
                      RegOpenKeyExA(key, "InprocServer32", 0, KEY_READ, &server) == ERROR_SUCCESS &&
                      ReadDefaultValue(server, text, sizeof text);
    if (registered && requireFile) registered = text[0] && KwDoesFileExist(text);
    if (server) RegCloseKey(server);
    RegCloseKey(key);
    return registered ? TRUE : FALSE;
}

// Kinds outside 1 to 5 get code 6 at 30.0. Kind 5 has the same code at 30000/1001, so the code
// alone does not tell these two apart; the rate does.
void App_InitSmpteFormat(AppSmpteFormat* format, LONG kind) {
    if (!format) return;
    switch (kind) {
        case 1:
            *format = {7, 30.0};
            break;
        case 2:
            *format = {8, 29.97002997002997};
            break;
        case 3:
            *format = {9, 25.0};
            break;
        case 4:
            *format = {10, 24.0};
            break;
        case 5:
            *format = {6, 29.97002997002997};
            break;
        default:
            *format = {6, 30.0};
            break;
    }
}

const void* App_GetDibBits(const BITMAPINFOHEADER* dib) {
    if (!dib) return nullptr;
    const BYTE* base = reinterpret_cast<const BYTE*>(dib);
    // 52 is a 40-byte header followed by three 4-byte colour masks.
    if (dib->biCompression == BI_BITFIELDS) return base + 52;
    // A zero biClrUsed at 1 to 8 bits means a full colour table: at 8 bits, 4 << 8 = 1024 bytes,
    // so the pixels follow a 40-byte header at 1064.
    if (dib->biCompression == BI_RGB && dib->biClrUsed == 0 && dib->biBitCount >= 1 && dib->biBitCount <= 8)
        return base + dib->biSize + (sizeof(RGBQUAD) << dib->biBitCount);
    // Otherwise biClrUsed gives the table's length: 16 colours after a 40-byte header put the
    // pixels at 104, and a 24-bit image with none at 40.
    return base + dib->biSize + dib->biClrUsed * sizeof(RGBQUAD);
}

int App_SplitFileList(const char* list, int size, char* first, int firstSize) {
    if (first && firstSize > 0) first[0] = 0;
    if (!list || size <= 0) return 0;
    int count = 0;
    int at = 0;
    // An empty string ends the list. "a", "bc" and the closing zero take 6 bytes: the position
    // goes 0, 2, 5 and the count is 2.
    while (at < size && list[at]) {
        const void* zero = std::memchr(list + at, 0, static_cast<size_t>(size - at));
        // A last string without a terminator runs to the end of the buffer; the step below then
        // moves past size and ends the loop.
        const int length = zero ? static_cast<int>(static_cast<const char*>(zero) - (list + at)) : size - at;
        if (count == 0 && first && firstSize > 0) {
            const int n = length < firstSize - 1 ? length : firstSize - 1;
            std::memcpy(first, list + at, static_cast<size_t>(n));
            first[n] = 0;
        }
        ++count;
        at += length + 1;
    }
    return count;
}

HRESULT App_DeleteFolder(const char* path, const char* pattern, BOOL recurse) {
    // Only this result is reported. RemoveDirectoryA fails on a folder that is not empty, so files
    // left behind by the pattern keep the folder without changing the answer.
    const HRESULT hr = KwDeleteDirectory(path, pattern, recurse);
    RemoveDirectoryA(path);
    return hr;
}

// The caller gets the locked pointer, not the handle, so the block must be released with
// App_GlobalFree, which finds the handle again from the pointer.
void* App_GlobalAllocZ(SIZE_T bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_ZEROINIT, bytes);
    return h ? GlobalLock(h) : nullptr;
}

void App_GlobalFree(void* block) {
    if (!block) return;
    HGLOBAL h = GlobalHandle(block);
    GlobalUnlock(h);
    GlobalFree(h);
}

char* App_StrCopyN(char* dest, const char* src, int size) {
    if (!dest || size <= 0) return dest;
    lstrcpynA(dest, src ? src : "", size);
    dest[size - 1] = 0;
    return dest;
}

char* App_StrCopyIn(char* dest, size_t size, const char* src) {
    if (!dest || size == 0) return dest;
    // lstrcpynA takes an int, so larger sizes are capped instead of turning negative.
    lstrcpynA(dest, src ? src : "", static_cast<int>(size < 0x7fffffff ? size : 0x7fffffff));
    return dest;
}

char* App_StrCatIn(char* dest, size_t size, const char* src) {
    if (!dest || size == 0) return dest;
    const size_t used = strnlen(dest, size);
    if (used >= size) {  // no terminator inside the array: end it rather than read past it
        dest[size - 1] = 0;
        return dest;
    }
    // At least one byte remains here. With "abcde" in an 8-byte array, 3 bytes are left: two for
    // text and one for the terminator.
    App_StrCopyIn(dest + used, size - used, src);
    return dest;
}

const char* App_SkipSpaces(const char* text) {
    if (!text) return text;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text = CharNextA(text);
    return text;
}

// The answer excludes the terminator, unlike App_AnsiToWide: "abc" gives 3 here and 4 there. Zero
// also stands for a failed conversion.
int App_WideToAnsi(char* dest, const WCHAR* wide, int size) {
    if (!dest || size <= 0) return 0;
    dest[0] = 0;
    if (!wide || !wide[0]) return 0;
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, dest, size, nullptr, nullptr);
    dest[size - 1] = 0;
    return n > 0 ? static_cast<int>(std::strlen(dest)) : 0;
}

int App_AnsiToWide(WCHAR* dest, const char* text, int count) {
    if (!dest || count <= 0) return 0;
    dest[0] = 0;
    // The length -1 makes the conversion include the terminator, in the text and in the count.
    const int n = text ? MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, dest, count) : 0;
    dest[count - 1] = 0;
    return n;
}

void App_FillRect(HDC dc, int x, int y, int width, int height) {
    const RECT r{x, y, x + width, y + height};
    App_FillRectOpaque(dc, &r);
}

void App_FillRectOpaque(HDC dc, const RECT* rect) {
    // With no characters to draw, ETO_OPAQUE just fills the rectangle with the DC's current
    // background colour, which the caller must set first. Right and bottom edges are excluded.
    if (rect) ExtTextOutA(dc, 0, 0, ETO_OPAQUE, rect, nullptr, 0, nullptr);
}

HRESULT App_ListInsertAt(tKWLIST* list, LONG index, const void* item) {
    return KwList_InsertList(list, index, item, 1);
}

HRESULT App_ListInsertItem(tKWLIST* list, LONG index, ULONG_PTR value) {
    // Passes the address of the value itself, where App_ListInsertAt passes on the caller's
    // pointer to the item.
    return KwList_InsertList(list, index, &value, 1);
}

// Valid means an existing item: with 3 items, 0 to 2 pass, and 3, the position just past the end,
// does not.
BOOL App_IsListIndexValid(const tKWLIST* list, LONG index) {
    return list && index >= 0 && index < list->nItems ? TRUE : FALSE;
}

void* App_ReturnNull() {
    return nullptr;
}
