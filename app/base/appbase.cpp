// The program-wide values: the change words, the UI thread, the program's texts, the free-space
// test and the open project file's lock. Called on the UI thread except UiDirty_Or, which any
// thread may call.
#include "app/base/appbase.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "kernel/foundation/paths.h"
#include "platform/filelocks.h"
#include "platform/files.h"
#include "platform/sync.h"

UiDirtyFlagsWords UiDirtyFlags;

namespace {

DWORD g_uiThread = 0;

struct TextEntry {
    UINT id;
    const char* text;
};
constexpr TextEntry kTexts[] = {
    {1016, "Track $d"},
    // The track view's video synchronisation and its context menu.
    {1018, "One or more events will be deleted because they can not be moved before the start of the timeline."},
    {1019,
     "Some Beatmapped events could not be synchronized due to tempo conflicts.  If the events are not overlapping in "
     "time, adding a tempo change between them might allow them to be synchronized."},
    {1392, "&Zoom to Loop Region\tCtrl+Up"},
    // The plug-in folder tree's built-in folders and a new folder.
    {1140, "New Folder"},
    {1301, "Track Optimized"},
    {1302, "Plug-Ins"},
    {1303, "Audio FX"},
    {1305, "Packaged Chains"},
    {2340, "All"},
    {2341, "Vantorel"},
    {2342, "Third Party"},
    {2343, "Automatable"},
    {1374, "The temporary directory is getting low on space. Please try to free up room on drive %s."},
    {1047,
     "A background operation is currently in progress.\n\n$(AppName) cannot close the current project until this "
     "operation is complete or cancelled.\n\nWould you like to cancel this operation?"},
    {1159, "An error occurred opening the media file."},
    {1162, "Media file '%s' was also found in '%s'.\r\n\r\nDo you want to use this location?"},
    {1216, "Opening %s"},
    {1733, "Opening project %s"},
    {1734, "Saving project %s"},
    {2349, "Caching Loop Data"},
    {1457, "Copy of "},
    {1554, "Record Take $d"},
    {1752, "Untitled"},
    {1851, "Saving %s"},
    {1977, "None"},
    {1978, "Error"},
    {1515, "Preview"},
    {1516, "Good"},
    {1517, "Best"},
    {1884, "The FX plug-in \"%s\" on track #$d was not found or did not load properly."},
    {1886,
     "The user preset for FX plug-in '%s' on track #$d could not be loaded. The default settings have been restored."},
    {2002,
     "TREL 4 can only allow event pitch shifts of -24 to +24 semitones.  One or more of the event pitch shifts in this "
     "project had to be reduced to fall inside this range."},
    {2147, "Unable to load DLS file, %s."},
    {2148, "This project will not be readable by older versions of TREL if saved using this version of TREL."},
    {2293, "New MIDI Track"},
    {2348, "New MIDI track %d.%s"},
    {2151,
     "The Track %s will use $.1z Megabytes of RAM if you change it to a loop.\n\nAre you sure you want to make this "
     "change?"},
    {1391, "Tracks"},
    {1117, "URL"},
    {1118, "The operation could not completed because the parameter and type data is too long."},
    {1782, "Select None"},
    {1791, "is -Inf. dB"},
    {1792, "is $.1z dB"},
    {1794, "Gain"},
    {1795, "Gain at"},
    {1796, "Fade offset"},
    {3701, "Volume at"},
    {3702, "Volume"},
    {3703, "Pan at"},
    {3704, "Pan"},
    {3705, "Send Bus %c at"},
    {3706, "Send Bus %c"},
    {3707, "Send FX $d at"},
    {3708, "Send FX $d"},
    {3709, "Pan Smoothness at"},
    {3710, "Pan Smoothness"},
    {3711, "LFE Amount at"},
    {3712, "LFE Amount"},
    {3713, "is $.1z dB"},
    {3714, "is -Inf. dB"},
    {3715, "is $d %% Right"},
    {3716, "is $d %% Rear"},
    {3717, "is Center"},
    {3718, "is $d %% Left"},
    {3719, "is $d %% Front"},
    {3720, "Snap offset:"},
    {1330, "Edit in %s"},
    {1742, "Cannot open in sound editor, media is offline."},
    {1744, "This file is read-only and cannot be modified.\n\nDo you want to save as a different file?"},
    {2209, "Standard MIDI File (*.mid)\t*.mid\t\t"},
    {1966, "Event Properties"},
    {1967, "Multiple Events Selected"},
    {1968, "No Event Selected"},
    {1969, "&Start offset (samples):"},
    {1970, "&Start offset (ticks):"},
    // The beat detection jobs' status texts.
    {2130, "Error Detecting Beats"},
    {2131, "Detecting Beats"},
    {2132, "Error Extrapolating Measures"},
    {2133, "Extrapolating Measures"},
};

}  // namespace

void UiDirty_Or(DWORD bits) {
    InterlockedOr(reinterpret_cast<volatile LONG*>(&UiDirtyFlags.ui), static_cast<LONG>(bits));
}

DWORD App_GetUiThreadId() {
    return g_uiThread;
}
void App_SetUiThreadId(DWORD threadId) {
    g_uiThread = threadId;
}

const char* App_GetString(UINT id) {
    for (const TextEntry& e : kTexts)
        if (e.id == id) return e.text;
    return "";
}

// Whole kilobytes in 64 bits: volumes of any size pass (counted in signed 32-bit kilobytes,
// 2 TB free looked like none).
BOOL App_HasDiskSpaceIn(ULONGLONG freeKB, ULONGLONG bytes) {
    const ULONGLONG needKB = bytes / 1024;
    return freeKB >= needKB && freeKB - needKB >= 1000 ? TRUE : FALSE;
}

BOOL App_HasDiskSpace(ULONGLONG bytes) {
    ULARGE_INTEGER avail{}, total{}, freeBytes{};
    if (!GetDiskFreeSpaceExA(App_GetTempFolder(), &avail, &total, &freeBytes)) return FALSE;
    return App_HasDiskSpaceIn(avail.QuadPart / 1024, bytes);
}

namespace {
HANDLE g_projectFileLock = nullptr;
// The lock other processes see: an advisory write lock over the whole file on an open file
// description of its own (-1 when none, or when another process holds it).
int g_projectFileLockFd = -1;

// "The whole file" up to the bytes where the platform keeps its share modes (a lock over those
// would refuse this process's own handles of the file).
struct flock WholeFile(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    l.l_len = kPlatformShareLockStart;
    return l;
}
}  // namespace

void App_TakeProjectFileLock(const char* path) {
    if (!path || !path[0] || GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) return;
    App_ReleaseProjectFileLock();
    // Reading only, sharing reading: others (another instance too) may open the project, but
    // no one writes it meanwhile.
    HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    g_projectFileLock = h == INVALID_HANDLE_VALUE ? nullptr : h;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    struct flock l = WholeFile(F_WRLCK);
    if (fcntl(fd, F_OFD_SETLK, &l) == 0)
        g_projectFileLockFd = fd;
    else
        close(fd);  // another instance has it open: it keeps the lock
}

BOOL App_ReleaseProjectFileLock() {
    if (g_projectFileLockFd >= 0) close(g_projectFileLockFd);
    g_projectFileLockFd = -1;
    if (!g_projectFileLock) return 0;
    const BOOL closed = CloseHandle(g_projectFileLock);
    g_projectFileLock = nullptr;
    return closed;
}

BOOL App_IsProjectFileLockedElsewhere(const char* path) {
    if (!path || !path[0]) return FALSE;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FALSE;
    struct stat file {}, mine {};
    bool locked = false;
    if (fstat(fd, &file) == 0) {
        // Held by this process: then no other can hold it.
        const bool ours = g_projectFileLockFd >= 0 && fstat(g_projectFileLockFd, &mine) == 0 &&
                          mine.st_dev == file.st_dev && mine.st_ino == file.st_ino;
        struct flock l = WholeFile(F_WRLCK);
        locked = !ours && fcntl(fd, F_OFD_GETLK, &l) == 0 && l.l_type != F_UNLCK;
    }
    close(fd);
    return locked ? TRUE : FALSE;
}

namespace {
std::atomic<LONG> g_renderBusy{0};
}  // namespace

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
