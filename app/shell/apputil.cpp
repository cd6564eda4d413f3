// Small services of the program (see apputil.h).
#include "app/shell/apputil.h"

#include <spawn.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "app/shell/shell.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "platform/dialog.h"

extern char** environ;

namespace {

std::atomic<LONG> g_renderBusy{0};

constexpr LONG kSetEditor = 10054;
constexpr LONG kSetEditorType = 10376;

}  // namespace

BOOL App_RunProgram(const std::vector<std::string>& argv, pid_t* pid) {
    if (argv.empty() || argv[0].empty()) return FALSE;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawnp(&child, args[0], nullptr, nullptr, args.data(), environ) != 0) return FALSE;
    if (pid) *pid = child;
    return TRUE;
}

std::vector<std::string> App_EditorArguments(const char* editor, const char* file, LONGLONG start, LONGLONG length,
                                             DWORD flags, LONG editorType) {
    std::vector<std::string> argv = {editor ? editor : "", file ? file : ""};
    if (length > 0 && editorType >= 1) {
        char region[96];
        std::snprintf(region, sizeof region, "/Region:%" PRId64 ",%" PRId64 ",%x", static_cast<int64_t>(start),
                      static_cast<int64_t>(length), flags);
        argv.emplace_back(region);
    }
    return argv;
}

HRESULT App_LaunchEditor(const char* file, LONG program, LONGLONG start, LONGLONG length) {
    if (!file || !file[0]) return E_INVALIDARG;
    if (program != 0) return E_NOTIMPL;  // the other configured programs arrive with the preferences
    char editor[MAX_PATH] = "";
    KwGetMetricStringEx(g_app.settings, kSetEditor, editor, sizeof editor, "", FALSE);
    if (!editor[0]) return E_NOTIMPL;
    const LONG type = KwGetMetricEx(g_app.settings, kSetEditorType, 0, 16, 0);
    if (App_RunProgram(App_EditorArguments(editor, file, start, length, 0, type))) return S_OK;
    KwMsgBox(g_app.frame, MB_ICONINFORMATION | MB_OK, "The specified audio editor can not be opened\r\n%s\r\n", editor);
    return S_FALSE;
}

BOOL App_ShellOpenFile(const char* path) {
    if (!path || !path[0]) return FALSE;
    return App_RunProgram({"xdg-open", path});
}

BOOL App_RestartProgram() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return FALSE;
    self[n] = 0;
    return App_RunProgram({self});
}

LONG App_BeginRenderBusy() {
    return ++g_renderBusy;
}

LONG App_EndRenderBusy() {
    LONG now = g_renderBusy.load();
    while (!g_renderBusy.compare_exchange_weak(now, now > 0 ? now - 1 : 0)) {
    }
    return now > 0 ? now - 1 : 0;
}

LONG App_GetRenderBusy() {
    return g_renderBusy.load();
}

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
    if (dib->biCompression == BI_BITFIELDS) return base + 52;
    if (dib->biCompression == BI_RGB && dib->biClrUsed == 0 && dib->biBitCount >= 1 && dib->biBitCount <= 8)
        return base + dib->biSize + (sizeof(RGBQUAD) << dib->biBitCount);
    return base + dib->biSize + dib->biClrUsed * sizeof(RGBQUAD);
}

int App_SplitFileList(const char* list, int size, char* first, int firstSize) {
    if (first && firstSize > 0) first[0] = 0;
    if (!list || size <= 0) return 0;
    int count = 0;
    int at = 0;
    while (at < size && list[at]) {
        const void* zero = std::memchr(list + at, 0, static_cast<size_t>(size - at));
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

LRESULT App_HandlePaletteMessage(HWND window, UINT message, WPARAM wParam, LPARAM) {
    if (message != WM_QUERYNEWPALETTE && message != WM_PALETTECHANGED) return 0;
    const bool changed = message == WM_PALETTECHANGED;
    // A change this window caused itself needs nothing more.
    if (changed && reinterpret_cast<HWND>(wParam) == window) return 0;
    HDC dc = GetDC(window);
    if (!dc) return 0;
    HPALETTE old = SelectPalette(dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), changed ? TRUE : FALSE);
    const UINT realised = RealizePalette(dc);
    if (realised || changed) InvalidateRect(window, nullptr, TRUE);
    if (old) SelectPalette(dc, old, TRUE);
    ReleaseDC(window, dc);
    return static_cast<LRESULT>(realised);
}
