// Debug output. The file target opens the profile's "LogToFilePath" once and appends to it, so
// that a new run never leaves old lines mixed into its own. The serial default "COM1" is the
// first serial device here. The caller's text is never extended in place: line ends are
// written separately. The screen target draws on the desktop and waits for the window system.
#include "kernel/foundation/debug.h"

#include <cstdlib>
#include <cstring>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/profile.h"

namespace {

char g_path[MAX_PATH] = "";
HANDLE g_file = INVALID_HANDLE_VALUE;
DWORD g_ioctl = 0;

HANDLE OpenTarget(const char* path) {
    return CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void OpenOnce() {
    if (g_path[0]) return;
    GetProfileStringA("Debug", "LogToFilePath", "COM1", g_path, sizeof g_path);
    if (!g_path[0]) std::strcpy(g_path, "COM1");
    if (std::strcmp(g_path, "COM1") == 0 || std::strcmp(g_path, "AUX") == 0) {
        // Serial port names of the profile map to the system's first serial device; a plain
        // file of that name is never created in the current folder.
        g_file = OpenTarget("/dev/ttyS0");
    } else {
        g_file = OpenTarget(g_path);
        if (g_file != INVALID_HANDLE_VALUE) {
            LARGE_INTEGER zero{};
            SetFilePointerEx(g_file, zero, nullptr, FILE_END);
        }
    }
    char code[32];
    GetProfileStringA("Debug", "DeviceIoctl", "0", code, sizeof code);
    g_ioctl = static_cast<DWORD>(std::strtoul(code, nullptr, 10));
}

void Write(const char* data, DWORD n) {
    DWORD put = 0;
    if (n) WriteFile(g_file, data, n, &put, nullptr);
}

}  // namespace

void KwDebugString(char* text, BOOL newLine, int target) {
    if (!text) return;
    if (target != KWDEBUG_TOFILE) return;  // the screen box is drawn by the window system
    OpenOnce();
    if (g_file == INVALID_HANDLE_VALUE) return;
    // Device control codes have no meaning for the files and devices here; such texts are
    // not sent.
    if (g_ioctl) return;
    Write(text, static_cast<DWORD>(std::strlen(text)));
    if (newLine) Write("\r\n", 2);
}

void KwDebug_Reset() {
    if (g_file != INVALID_HANDLE_VALUE) CloseHandle(g_file);
    g_file = INVALID_HANDLE_VALUE;
    g_path[0] = 0;
    g_ioctl = 0;
}
