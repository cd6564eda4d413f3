// Discovery of the audio plug-ins: the list's creation (cache first; otherwise a probing
// process of its own that enumerates the registered filters and asks the maker's own plug-ins
// what they support), the enumeration through the registry, the probe passes and the small
// progress window the probing process shows. The probing process reports each plug-in it is
// about to create through a pipe of its own; the caller ends it when it falls silent too long
// and marks the plug-in it died on, so no later pass touches that plug-in again; while the
// probing process asks the user a question it is never timed out. The caller's thread keeps
// its windows alive (it dispatches its messages) while a thread of ours reads the reports.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/launcher.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/numparse.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/startup.h"
#include "kernel/plugins/comhelpers.h"
#include "kernel/plugins/pluginlist.h"
#include "platform/filtermapper.h"
#include "platform/module.h"
#include "platform/text.h"
#include "platform/windows.h"

// Builds the caller's plug-in list by passing results between two processes through the registry
// cache. KwPlugIn_CreateList is the entry on both sides: in the caller it uses the cache if that
// answers the request, else runs the probing process and reads the cache again; in the probing
// process, entered through KwPlugIn_Grovel, it enumerates, flags, probes and writes that cache.
// The pipe carries only progress lines, never list data, so the cache must be written before the
// final "D" line. Node flags steer the steps: the ignore and synth passes must come before
// probing, which skips nodes by those flags. The file-level globals hold the settings made
// beforehand, the progress window and the report pipe.
extern char** environ;

namespace {

constexpr UINT kScanningText = 48389;
constexpr UINT kInterruptedText = 48390;
// Time before the reader thread asks for the caller's splash window to be closed; the probing
// process goes on running after it.
constexpr DWORD kFirstWaitMs = 10000;
// Limit for the whole run, however lively the reports are. Time spent on a question to the user is
// added back to it.
constexpr DWORD kLongestWaitMs = 250000;
// A single plug-in that keeps the probing process silent this long is taken as hung.
constexpr DWORD kDefaultSilenceMs = 20000;
// The spawned process finds its pipe at this number and is told so in its argument, as "fd:3".
constexpr int kChildChannelFd = 3;
constexpr const char* kAudioType = "{73647561-0000-0010-8000-00AA00389B71}";
constexpr const char* kAnySubtype = "{00000000-0000-0000-0000-000000000000}";
// The maker's mark, in a plug-in's name or its library's exported vendor string.
constexpr const char* kMaker = "Vantorel";
constexpr const char* kVendorExport = "KwVersion_CompanyName";

// Set by MiniProgProc when the dialog initialises, not from the creation call's result; null means
// that no progress window is up.
HWND g_progress = nullptr;
std::string g_probeProgram;
// Either empty, which turns adapter registration off, or a folder ending in a slash, so that file
// names can be appended directly.
std::string g_adapterFolder;
// Zero selects kDefaultSilenceMs.
DWORD g_silenceMs = 0;
int g_channel = -1;  // the probing process's report pipe

// ---- The probing process's reports --------------------------------------------------------

void Report(const char* line) {
    // Without a channel every report is dropped, so the same probing code also runs in a process
    // that nobody listens to.
    if (g_channel < 0) return;
    const size_t n = std::strlen(line);
    // A pipe may take only part of a line, so the rest is sent in further turns. Any error but an
    // interruption gives the line up, because a lost report must not stop the probing.
    for (size_t done = 0; done < n;) {
        const ssize_t w = write(g_channel, line + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        done += size_t(w);
    }
}

void ReportProbe(REFCLSID clsid) {
    // A class id in braces is 38 characters plus the terminator, hence 39. The line then needs 2 +
    // 38 + 1 + 1 = 42 bytes and fits in 48.
    char text[39], line[48];
    KwPlugIn_ClsidText(clsid, text);
    std::snprintf(line, sizeof line, "P %s\n", text);
    Report(line);
}

// ---- The program's plug-in adapters --------------------------------------------------------

bool AdapterWritableByAll(const std::string& path) {
    struct stat st {};
    // A file that cannot be examined counts as writable by all, so RegisterAdapters passes it
    // over.
    return stat(path.c_str(), &st) != 0 || (st.st_mode & S_IWOTH);
}

// Lets every adapter library register what it offers. An adapter that faults is left for
// this time; the registrations it made before stay.
void RegisterAdapters() {
    if (g_adapterFolder.empty()) return;
    DIR* d = opendir(g_adapterFolder.c_str());
    if (!d) return;
    std::vector<std::string> files;
    while (dirent* ent = readdir(d)) {
        const std::string name = ent->d_name;
        // The size test leaves out a file named just ".so".
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) files.push_back(g_adapterFolder + name);
    }
    closedir(d);
    // readdir promises no order; sorting makes the adapters register in the same order on each
    // run.
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        if (AdapterWritableByAll(path)) continue;
        // Kept mapped: the filters it serves are made from it later in this process anyway.
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (!module) continue;
        if (auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"))) {
            KwPlugIn_ResetFpu();
            KwPlugIn_Guarded([&] { reg(); });
        }
        // Gives back only the handle, since RTLD_NODELETE keeps the library mapped.
        dlclose(module);
    }
    KwPlugIn_ResetFpu();
}

// ---- Enumeration through the filter mapper --------------------------------------------------

// The filter's name as a node holds it: UTF-8, cut at a character boundary to fit.
void NodeNameFromWide(LPCWSTR wide, char* out, size_t size) {
    char text[512] = {};
    if (!wide || WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr) <= 0) text[0] = 0;
    text[sizeof text - 1] = 0;
    size_t n = std::strlen(text);
    if (n >= size) {
        // If the first byte left out is a continuation byte, the cut would split a character, so
        // it moves back to that character's lead byte. With size 5 and the bytes a b c C3 A9, n
        // starts at 4 on A9, steps back to 3 on C3, and "abc" is kept.
        n = size - 1;
        while (n > 0 && (BYTE(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, text, n);
    out[n] = 0;
}

// Prepends a node for each filter the mapper names that the list does not hold yet. A filter
// already present only loses its removed flag, so its other flags survive a rescan. When the
// mapper cannot be had, the list comes back as it was, and the registry pass still follows.
tKWPLUGIN_LIST_NODE* EnumerateMapper(tKWPLUGIN_LIST_NODE* list, LONG* count) {
    IFilterMapper* mapper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterMapper, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IFilterMapper, reinterpret_cast<void**>(&mapper))) ||
        !mapper)
        return list;
    IEnumRegFilters* filters = nullptr;
    // Asks for filters that have both an audio input and an audio output; GUID_NULL leaves the
    // subtype open.
    if (mapper->EnumMatchingFilters(&filters, 0x200000, TRUE, MEDIATYPE_Audio, GUID_NULL, FALSE, TRUE,
                                    MEDIATYPE_Audio, GUID_NULL) != S_OK ||
        !filters) {
        mapper->Release();
        return list;
    }
    REGFILTER* r = nullptr;
    ULONG fetched = 0;
    while (filters->Next(1, &r, &fetched) == S_OK && fetched == 1 && r) {
        if (tKWPLUGIN_LIST_NODE* node = KwPlugIn_FindNode(list, r->Clsid)) {
            node->flags &= ~KWPLUGIN_F_REMOVED;
        } else {
            char name[sizeof(tKWPLUGIN_LIST_NODE{}.name)];
            NodeNameFromWide(r->Name, name, sizeof name);
            // The count before the increment serves as the new node's index. If no node could be
            // made, list and count both stay as they are.
            if (tKWPLUGIN_LIST_NODE* made =
                    KwPlugIn_NewNode(r->Clsid, KWPLUGIN_F_UNTESTED | KWPLUGIN_F_VALID, DWORD(*count), name)) {
                made->next = list;
                list = made;
                ++*count;
            }
        }
        // Each record belongs to this loop once fetched. It is freed after its name has been
        // copied out, and r is cleared so that a stale pointer cannot pass the loop's test.
        CoTaskMemFree(r);
        r = nullptr;
    }
    filters->Release();
    mapper->Release();
    KwPlugIn_ResetFpu();
    CoFreeUnusedLibraries();
    return list;
}

// ---- Enumeration through the registry -------------------------------------------------------

bool OpenSub(HKEY root, const char* path, HKEY* out) {
    return RegOpenKeyExA(root, path, 0, KEY_READ, out) == ERROR_SUCCESS;
}

// A pin is audio when its Types key holds the audio major type with kAnySubtype beneath it; a pin
// that lists audio with other subtypes only does not count.
bool IsAudioPin(HKEY pin) {
    HKEY types = nullptr;
    if (!OpenSub(pin, "Types", &types)) return false;
    bool audio = false;
    KwPlugIn_ForEachSubKey(types, 261, [&](const char* name) {
        // The text of a class id in a key name may be in either case, so the comparison ignores
        // it.
        if (lstrcmpiA(name, kAudioType) != 0) return true;
        HKEY major = nullptr, sub = nullptr;
        if (OpenSub(types, name, &major)) {
            if (OpenSub(major, kAnySubtype, &sub)) {
                audio = true;
                RegCloseKey(sub);
            }
            RegCloseKey(major);
        }
        return !audio;
    });
    RegCloseKey(types);
    return audio;
}

// True when the class has audio pins both ways and no pin of another kind.
bool IsAudioEffectClass(HKEY classKey) {
    HKEY pins = nullptr;
    if (!OpenSub(classKey, "Pins", &pins)) return false;
    bool audioIn = false, audioOut = false, other = false;
    KwPlugIn_ForEachSubKey(pins, 261, [&](const char* name) {
        HKEY pin = nullptr;
        if (!OpenSub(pins, name, &pin)) return true;
        DWORD direction = 0, type = 0, length = 4;
        if (RegQueryValueExA(pin, "Direction", nullptr, &type, reinterpret_cast<BYTE*>(&direction), &length) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && length == 4 && direction <= 1) {
            const bool audio = IsAudioPin(pin);
            if (!audio) other = true;
            else if (direction == 0) audioIn = true;
            else audioOut = true;
        }
        RegCloseKey(pin);
        return true;
    });
    RegCloseKey(pins);
    return audioIn && audioOut && !other;
}

// Finds effects by their registered pins, to add those the mapper did not report. The key names
// under Filter are class ids, and the same name is looked up under CLSID for the pins.
// KwPlugIn_FindNode keeps a plug-in that both sources know from being listed twice.
tKWPLUGIN_LIST_NODE* EnumerateRegistry(tKWPLUGIN_LIST_NODE* list, LONG* count) {
    HKEY filters = nullptr, classes = nullptr;
    if (!OpenSub(HKEY_CLASSES_ROOT, "Filter", &filters)) return list;
    if (!OpenSub(HKEY_CLASSES_ROOT, "CLSID", &classes)) {
        RegCloseKey(filters);
        return list;
    }
    KwPlugIn_ForEachSubKey(filters, 40, [&](const char* keyName) {
        HKEY filter = nullptr;
        if (!OpenSub(filters, keyName, &filter)) return true;
        // Names up to 259 bytes, cut to fit a node.
        char name[260] = {};
        LONG nameSize = sizeof name;
        const bool named = RegQueryValueA(filter, nullptr, name, &nameSize) == ERROR_SUCCESS;
        name[sizeof name - 1] = '\0';
        RegCloseKey(filter);
        CLSID clsid{};
        // An entry without a readable name or with a key that is no class id is passed over, and
        // the enumeration goes on with the next one.
        if (!named || !KwPlugIn_ParseClsid(keyName, &clsid)) return true;
        HKEY classKey = nullptr;
        if (!OpenSub(classes, keyName, &classKey)) return true;
        const bool effect = IsAudioEffectClass(classKey);
        RegCloseKey(classKey);
        if (!effect) return true;
        if (tKWPLUGIN_LIST_NODE* node = KwPlugIn_FindNode(list, clsid)) {
            node->flags &= ~KWPLUGIN_F_REMOVED;
            return true;
        }
        tKWPLUGIN_LIST_NODE* node =
            KwPlugIn_NewNode(clsid, KWPLUGIN_F_UNTESTED | KWPLUGIN_F_VALID, DWORD(*count), name);
        // Out of nodes: returning false ends the enumeration, and what was gathered so far is
        // still returned.
        if (!node) return false;
        node->next = list;
        list = node;
        ++*count;
        return true;
    });
    RegCloseKey(classes);
    RegCloseKey(filters);
    return list;
}

// ---- Probing --------------------------------------------------------------------------------

// The maker's own plug-ins: by name, else by the vendor string their library exports. Loading
// the library runs its code, which only the probing process may do.
bool IsMakersOwn(const tKWPLUGIN_LIST_NODE* node) {
    // The name is tried first because it is free; only when it does not match is the library
    // looked up and loaded.
    if (std::strstr(node->name, kMaker)) return true;
    char text[39], key[80], path[261] = {};
    KwPlugIn_ClsidText(node->clsid, text);
    std::snprintf(key, sizeof key, "CLSID\\%s\\InprocServer32", text);
    // One less than the buffer, so that path[260] is left for the terminator set below, even if
    // the value fills all 260 bytes.
    LONG size = 260;
    if (RegQueryValueA(HKEY_CLASSES_ROOT, key, path, &size) != ERROR_SUCCESS) return false;
    path[260] = '\0';
    if (!KwDoesFileExist(path)) return false;
    HMODULE library = LoadLibraryA(path);
    if (!library) return false;
    bool own = false;
    if (const auto* vendor = reinterpret_cast<const char*>(GetProcAddress(library, kVendorExport))) {
        char company[256];
        std::snprintf(company, sizeof company, "%s", vendor);  // bounded: the export is outside data
        own = std::strstr(company, kMaker) != nullptr;
    }
    FreeLibrary(library);
    return own;
}

struct ProbeResult {
    bool track;
    bool automation;
};

// Creates the filter once and asks it for both abilities. Plug-ins that IsMakersOwn turns down are
// never created and report neither ability, the same answer as for a filter that cannot be
// created.
ProbeResult Probe(const tKWPLUGIN_LIST_NODE* node, bool track, bool automation) {
    ProbeResult result{};
    if (!IsMakersOwn(node)) return result;
    KwPlugIn_ResetFpu();
    IBaseFilter* filter = nullptr;
    if (FAILED(CoCreateInstance(node->clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter))) ||
        !filter)
        return result;
    if (track) {
        IKwTrackFx* trackFx = nullptr;
        if (SUCCEEDED(filter->QueryInterface(IID_IKwTrackFx, reinterpret_cast<void**>(&trackFx))) && trackFx) {
            result.track = true;
            trackFx->Release();
        }
    }
    if (automation) {
        IUnknown* params = nullptr;
        if (SUCCEEDED(filter->QueryInterface(IID_IMediaParams, reinterpret_cast<void**>(&params))) && params) {
            IUnknown* info = nullptr;
            // Automation counts only when the filter offers both parameter interfaces. They are
            // held as plain IUnknown because nothing but Release is called on them.
            if (SUCCEEDED(filter->QueryInterface(IID_IMediaParamInfo, reinterpret_cast<void**>(&info))) && info) {
                result.automation = true;
                info->Release();
            }
            params->Release();
        }
    }
    filter->Release();
    return result;
}

// Nodes a probe must not touch: barred from queries, no longer registered, or excluded.
bool Skipped(const tKWPLUGIN_LIST_NODE* node) {
    return node->flags & (KWPLUGIN_F_NOQUERY | KWPLUGIN_F_REMOVED | KWPLUGIN_F_IGNORED);
}

// One pass over the list; `probe` fills the node's bits from what the plug-in answers.
template <class F>
void ProbePass(tKWPLUGIN_LIST_NODE* list, BOOL mark, F&& probe) {
    for (tKWPLUGIN_LIST_NODE* node = list; node; node = node->next) {
        // Cleared before the skip test, so skipped nodes lose the untested flag as well.
        node->flags &= ~KWPLUGIN_F_UNTESTED;
        if (Skipped(node)) continue;
        KwPlugIn_MiniProg_UpdateMiniProgress(node->name);
        if (mark) {
            // If the plug-in brings the process down, the no-query flag has already been handed to
            // KwPlugIn_SetFlags; it is lifted again only after the probe has returned.
            node->flags |= KWPLUGIN_F_NOQUERY;
            KwPlugIn_SetFlags(node->clsid, node->flags, TRUE);  // before the plug-in is touched
        }
        // The "P" and "E" lines bracket the probe. A process that dies between them is blamed on
        // this plug-in, one that dies outside them on none.
        ReportProbe(node->clsid);
        probe(node);
        Report("E\n");
        if (mark) {
            node->flags &= ~KWPLUGIN_F_NOQUERY;
            KwPlugIn_SetFlags(node->clsid, node->flags, TRUE);
        }
    }
    KwPlugIn_ResetFpu();
}

// ---- The progress window -------------------------------------------------------------------

INT_PTR CALLBACK MiniProgProc(HWND window, UINT message, WPARAM, LPARAM) {
    if (message == WM_INITDIALOG) {
        KwSetEditCtrlFont(window, nullptr);
        RECT r{};
        GetWindowRect(window, &r);
        // Centred across the screen, with a third of the free height above it: on a 1920 by 1080
        // screen a window of 300 by 90 goes to x 810, y 330.
        const int x = (GetSystemMetrics(SM_CXSCREEN) - (r.right - r.left)) / 2;
        const int y = (GetSystemMetrics(SM_CYSCREEN) - (r.bottom - r.top)) / 3;
        SetWindowPos(window, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
        g_progress = window;
        SetDlgItemTextA(window, int(KWPLUGIN_PROGRESS_TEXT), "");
        return TRUE;
    }
    return message == WM_DESTROY ? TRUE : FALSE;
}

// ---- The probing process, seen from the caller ----------------------------------------------

std::string ProbeProgram() {
    if (!g_probeProgram.empty()) return g_probeProgram;
    char path[MAX_PATH] = {};
    GetModuleFileNameA(kwf::KernelModule(), path, sizeof path);
    std::string folder = path;
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    return folder + "/RunDLL32";
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as waiting forever. A deadline already
// past gives 0, which makes poll return at once.
long Remaining(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? long(left) : 0;
}

// Reaps the child: a short grace to exit after its last word, then it is ended.
void EndChild(pid_t pid, bool askedToEnd) {
    int status = 0;
    if (!askedToEnd) {
        for (int i = 0; i < 200; ++i) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) return;
            usleep(10000);
        }
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Spawns the host, reads its reports on a second thread while this one dispatches messages, then
// reaps the child and marks the plug-in it stopped on. It returns nothing: the caller takes the
// outcome from the cache, also when the spawn failed.
void RunProbingProcess(LONG progressTemplate) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    // Installed plug-ins print and drop files when loaded: not onto the program's output or
    // into the user's home folder.
    kwf::ProbeSandbox sandbox("plugin-probe.log");
    // The write end reaches the child at a fixed number; everything else stays closed to it.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int childEnd = fds[1];
    // Duplicating a descriptor onto itself may leave close-on-exec set, and the child would then
    // lose its pipe. The write end is therefore moved to 10 or above first, so that the copy to 3
    // is a real one.
    if (childEnd == kChildChannelFd) {
        childEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        close(fds[1]);
        fds[1] = childEnd;
    }
    posix_spawn_file_actions_adddup2(&actions, childEnd, kChildChannelFd);
    sandbox.AddActions(&actions);
    const std::string program = ProbeProgram();
    std::string templateText = std::to_string(progressTemplate);
    std::string channel = "fd:" + std::to_string(kChildChannelFd);
    char* argv[] = {const_cast<char*>(program.c_str()), templateText.data(), channel.data(), nullptr};
    pid_t pid = 0;
    const int spawned =
        childEnd >= 0 ? posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, sandbox.Environment()) : -1;
    posix_spawn_file_actions_destroy(&actions);
    // The caller must drop its own write end, or the read end would never report end of file when
    // the child exits.
    if (fds[1] >= 0) close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return;
    }

    const DWORD silenceMs = g_silenceMs ? g_silenceMs : kDefaultSilenceMs;
    // These and probing are plain variables, because only the reader thread touches them until
    // join. The atomics below are the ones both threads use while it runs.
    bool done = false, open = true;
    std::string probing;  // the class id being probed, empty between probes
    std::atomic<bool> finished{false}, closeSplash{false};
    std::thread reader([&] {
        const Clock::time_point start = Clock::now();
        Clock::time_point last = start + std::chrono::milliseconds(kLongestWaitMs);
        Clock::time_point firstWait = start + std::chrono::milliseconds(kFirstWaitMs);
        Clock::time_point silence = start + std::chrono::milliseconds(silenceMs);
        Clock::time_point askedAt{};
        bool splashClosed = false, asking = false;
        std::string pending;  // unread text
        while (open && !done) {
            // A question waits for the user as long as it takes: no limit runs meanwhile.
            long wait = asking ? -1 : std::min(Remaining(last), Remaining(silence));
            // Until the splash is dealt with, its deadline also bounds the wait, even during a
            // question. With the default limits and a mute child, the first wait is 10000 ms; the
            // splash is then closed, and about 10000 ms more of the 20000 ms silence remain.
            if (!splashClosed) wait = wait < 0 ? Remaining(firstWait) : std::min(wait, Remaining(firstWait));
            pollfd p{fds[0], POLLIN, 0};
            const int r = poll(&p, 1, int(wait));
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) {
                if (!splashClosed && Remaining(firstWait) == 0) {
                    splashClosed = true;
                    // The reader only raises the flag; the window message is sent from the
                    // caller's thread.
                    closeSplash = true;
                    continue;
                }
                break;  // silent too long, or too long in all
            }
            char buffer[512];
            const ssize_t n = r > 0 ? read(fds[0], buffer, sizeof buffer) : -1;
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                open = false;  // the child ended, one way or another
                break;
            }
            // Any bytes count as a sign of life, not just complete lines.
            silence = Clock::now() + std::chrono::milliseconds(silenceMs);
            pending.append(buffer, size_t(n));
            // A read may end in the middle of a line or bring several. Complete lines are taken
            // off the front, and a remainder waits for the next read.
            for (size_t eol; (eol = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, eol);
                pending.erase(0, eol + 1);
                if (line.rfind("P ", 0) == 0) {
                    probing = line.substr(2);
                } else if (line == "E") {
                    probing.clear();
                } else if (line == "D") {
                    done = true;
                } else if (line == "Q") {
                    asking = true;
                    askedAt = Clock::now();
                } else if (line == "A" && asking) {
                    asking = false;
                    // A question put up at 30 s and answered at 90 s moves the overall limit from
                    // 250 s to 310 s.
                    last += Clock::now() - askedAt;  // the time the question was up does not count
                }
            }
            if (pending.size() > 4096) pending.clear();  // no line of ours is that long
        }
        finished = true;
    });
    // The caller's windows stay alive meanwhile; a quit is kept for its main loop.
    bool quit = false;
    int exitCode = 0;
    auto splash = [&] {
        // exchange lets the close go out once, though this is called on every turn and again after
        // the join.
        if (closeSplash.exchange(false))
            if (HWND window = KwKernel_Globals().splash) SendMessageA(window, WM_CLOSE, 0, 0);
    };
    while (!finished.load()) {
        splash();
        MSG m;
        // Once a quit has been taken, no more messages are dispatched here. The quit is posted
        // again after the join, so that the main loop receives it with its exit code.
        while (!quit && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            if (m.message == WM_QUIT) {
                quit = true;
                exitCode = int(m.wParam);
                break;
            }
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
        // The reader does not wake this thread, so the wait is cut to 20 ms to look at finished
        // again.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    }
    // Only after the join may done, open and probing be read here. The second splash call catches
    // a flag raised just before the reader ended.
    reader.join();
    splash();
    if (quit) PostQuitMessage(exitCode);
    close(fds[0]);
    // Still open but not done means that a time limit ran out, so the child is killed at once.
    // After a "D" or a closed pipe it gets the grace period.
    EndChild(pid, !done && open);
    // A plug-in that crashed or hung the probing process is never probed again.
    CLSID clsid{};
    // Blame needs both an unfinished run and a probe under way; a child that ended between two
    // probes marks nothing.
    if (!done && !probing.empty() && KwPlugIn_ParseClsid(probing.c_str(), &clsid)) KwPlugIn_MarkNoQuery(clsid);
}

// Takes over what the probing process stored. Without a cache key the result is an empty list with
// a count of 0.
tKWPLUGIN_LIST_NODE* ReadCacheAnew(LONG* count) {
    *count = 0;
    HKEY cache = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY, 0, KEY_READ, &cache) != ERROR_SUCCESS) return nullptr;
    tKWPLUGIN_LIST_NODE* list = KwPlugIn_ReadCache(cache, nullptr, count);
    RegCloseKey(cache);
    return list;
}

}  // namespace

// A null program brings back the host beside the kernel module, and a silence of 0 the default
// limit.
void KwPlugIn_SetProbeHost(const char* program, DWORD silenceMs) {
    g_probeProgram = program ? program : "";
    g_silenceMs = silenceMs;
}

tKWPLUGIN_LIST_NODE* KwPlugIn_UpdateIgnoreFlags(tKWPLUGIN_LIST_NODE* list) {
    for (; list; list = list->next)
        if (KwPlugIn_IsExcluded(list->clsid)) list->flags |= KWPLUGIN_F_IGNORED | KWPLUGIN_F_EXCL_NOTFX;
    return nullptr;
}

// Recognises a synth by its registry entry alone, without loading it. The no-query flag it sets
// makes ProbePass skip the node, so this pass has to run before probing, and after the ignore pass
// whose flag it tests.
tKWPLUGIN_LIST_NODE* KwPlugIn_UpdateDXiFlags(tKWPLUGIN_LIST_NODE* list) {
    for (; list; list = list->next) {
        if (list->flags & (KWPLUGIN_F_REMOVED | KWPLUGIN_F_IGNORED)) continue;
        KwPlugIn_MiniProg_UpdateMiniProgress(list->name);
        char text[39], key[64];
        KwPlugIn_ClsidText(list->clsid, text);
        std::snprintf(key, sizeof key, "MfxSoftSynths\\%s", text);
        HKEY synth = nullptr;
        if (OpenSub(HKEY_CLASSES_ROOT, key, &synth)) {
            RegCloseKey(synth);
            list->flags |= KWPLUGIN_F_DXI | KWPLUGIN_F_NOQUERY | KWPLUGIN_F_EXCL_SYNTH | KWPLUGIN_F_EXCL_NOTFX;
        } else {
            list->flags &= ~KWPLUGIN_F_DXI;
        }
    }
    return nullptr;
}

tKWPLUGIN_LIST_NODE* KwPlugIn_UpdateTrackAndAutomationFlags(tKWPLUGIN_LIST_NODE* list, BOOL mark, BOOL track,
                                                            BOOL automation) {
    if (!track && !automation) return nullptr;
    // The probe replaces just the two ability bits; the other flags, among them a no-query mark
    // set by ProbePass, must survive.
    ProbePass(list, mark, [&](tKWPLUGIN_LIST_NODE* node) {
        const ProbeResult r = Probe(node, track, automation);
        node->flags = (node->flags & ~(KWPLUGIN_F_TRACK | KWPLUGIN_F_AUTOMATION)) | (r.track ? KWPLUGIN_F_TRACK : 0) |
                      (r.automation ? KWPLUGIN_F_AUTOMATION : 0);
    });
    return nullptr;
}

// Asks for the track interface directly when creating the object, so success alone proves the
// ability. Plug-ins that are not the maker's own lose the flag without being created.
tKWPLUGIN_LIST_NODE* KwPlugIn_UpdateTrackFlags(tKWPLUGIN_LIST_NODE* list, BOOL mark) {
    ProbePass(list, mark, [&](tKWPLUGIN_LIST_NODE* node) {
        bool track = false;
        if (IsMakersOwn(node)) {
            KwPlugIn_ResetFpu();
            IKwTrackFx* trackFx = nullptr;
            if (SUCCEEDED(CoCreateInstance(node->clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                           IID_IKwTrackFx, reinterpret_cast<void**>(&trackFx))) &&
                trackFx) {
                track = true;
                trackFx->Release();
            }
        }
        node->flags = track ? node->flags | KWPLUGIN_F_TRACK : node->flags & ~KWPLUGIN_F_TRACK;
    });
    return nullptr;
}

tKWPLUGIN_LIST_NODE* KwPlugIn_CreateList(LONG* count, DWORD request, LONG progressTemplate) {
    const bool rescan = request & KWPLUGINLIST_RESCAN;
    const bool noCache = request & KWPLUGINLIST_NOCACHE;
    const bool inProcess = request & KWPLUGINLIST_INPROCESS;
    const bool wantTrack = !(request & KWPLUGINLIST_NOTRACK);
    const bool wantAutomation = !(request & KWPLUGINLIST_NOAUTOMATION);
    // What the program's adapters offer is registered first, so the cache's checksums see it.
    RegisterAdapters();
    // Starts out as nothing valid, so a missing cache key or KWPLUGINLIST_NOCACHE leads on to a
    // full enumeration.
    KWPLUGINCACHESTATE state{};
    tKWPLUGIN_LIST_NODE* list = nullptr;
    LONG n = 0;
    KWPLUGINCHECKSUM am1{}, dx5{};
    bool finished = false;
    if (!noCache) {
        am1 = KwPlugIn_KeyChecksum(KWPLUGIN_AM1_ROOT);
        dx5 = KwPlugIn_KeyChecksum(KWPLUGIN_DX5_ROOT);
        HKEY cache = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY, 0, KEY_READ, &cache) == ERROR_SUCCESS) {
            state = KwPlugIn_EvaluateCache(cache, am1, dx5);
            list = KwPlugIn_ReadCache(cache, list, &n);
            RegCloseKey(cache);
        }
        // The cache is enough when it is valid and holds each kind of result the caller wants; a
        // kind not wanted may be missing. A rescan request overrides all of this.
        finished = state.valid && (state.trackValid || !wantTrack) && (state.automationValid || !wantAutomation) &&
                   !rescan;
    }
    if (!finished && !inProcess) {
        RunProbingProcess(progressTemplate);
        // The nodes read earlier are replaced, not merged, by what the probing process has stored.
        KwPlugIn_FreeList(list);
        list = ReadCacheAnew(&n);
        finished = true;
    }
    if (!finished) {
        if (progressTemplate) KwPlugIn_MiniProg_Create(kwf::KernelLang(), progressTemplate);
        if (!state.valid || rescan) {
            // Must come before the enumerators, which clear the removed flag on every node they
            // meet again; what keeps the flag is skipped by the later passes.
            KwPlugIn_InitRemovedFlags(list);
            list = EnumerateMapper(list, &n);
            list = EnumerateRegistry(list, &n);
            KwPlugIn_UpdateIgnoreFlags(list);
            if (!(request & KWPLUGINLIST_NODXI)) KwPlugIn_UpdateDXiFlags(list);
            if (!noCache) {
                // The fresh list is stored before any plug-in is probed, with both kinds of result
                // marked as absent. If a probe then ends this process, the caller still finds the
                // enumerated plug-ins in the cache.
                KwRegDeleteKey(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY);
                KwPlugIn_WriteCache(list, am1, dx5, FALSE, FALSE);
            }
            state.trackValid = FALSE;
        }
        if (noCache || wantTrack || wantAutomation) {
            bool trackTest = true;
            if (!noCache && state.interrupted) {
                // The caller waits for the answer without a limit (told on the channel).
                Report("Q\n");
                trackTest = KwMsgBox(g_progress, MB_YESNO | MB_ICONEXCLAMATION, "%s",
                                     kwf::KernelString(kInterruptedText)) == IDYES;
                // Sent whatever the answer was, because the reader has no silence limit until this
                // line arrives.
                Report("A\n");
            }
            if ((wantTrack && !state.trackValid && trackTest) || (wantAutomation && !state.automationValid))
                KwPlugIn_UpdateTrackAndAutomationFlags(list, state.interrupted, wantTrack, wantAutomation);
            if (!noCache && (wantTrack || wantAutomation))
                KwPlugIn_WriteCache(list, am1, dx5, wantTrack, wantAutomation);
        }
        if (progressTemplate) KwPlugIn_MiniProg_Destroy();
    }
    list = KwPlugIn_FinishList(list, request, &n);
    // The count may be null, and an empty list always reports 0.
    if (count) *count = list ? n : 0;
    return list;
}

// Entry point of the probing process. The command line holds the progress template's number
// followed by the channel, such as "fd:3"; a null command line is treated as empty, and the work
// is then done without reports.
LONG KwPlugIn_Grovel(HWND, HINSTANCE, LPSTR commandLine, int) {
    CoInitialize(nullptr);
    const char* rest = commandLine ? commandLine : "";
    const LONG templateId = KwTextToLongToken(rest, &rest);
    char name[260] = {};
    std::snprintf(name, sizeof name, "%s", rest ? rest : "");
    char* begin = name;
    while (*begin == ' ' || *begin == '\t') ++begin;
    // sscanf would tolerate trailing blanks, but trimming both ends leaves begin holding the bare
    // channel text.
    for (size_t end = std::strlen(begin); end > 0 && (begin[end - 1] == ' ' || begin[end - 1] == '\t' ||
                                                      begin[end - 1] == '\r' || begin[end - 1] == '\n');
         --end)
        begin[end - 1] = '\0';
    // The channel is a pipe the caller gave this process; anything else is not written to.
    g_channel = -1;
    int fd = -1;
    // Numbers up to 2 are refused, since they are the standard streams, and fstat must show a pipe
    // before the number is accepted.
    if (std::sscanf(begin, "fd:%d", &fd) == 1 && fd > 2) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) g_channel = fd;
    }
    LONG count = 0;
    // Only the cache this call writes matters, so the list itself is freed at once. The request
    // needs KWPLUGINLIST_INPROCESS: without it CreateList could start a further probing process
    // from here.
    KwPlugIn_FreeList(KwPlugIn_CreateList(&count, 0xFF00000B, templateId));
    // Sent after the list work has returned, so a caller that sees "D" can rely on the cache being
    // written.
    Report("D\n");
    if (g_channel >= 0) close(g_channel);
    g_channel = -1;
    CoUninitialize();
    return 0;
}

// A template number of -1 builds the dialog in code: one line of fixed text and, below it, the
// line that receives the plug-in names. Any other number is loaded as a resource. The result is
// null if the dialog never initialised.
HWND KwPlugIn_MiniProg_Create(tKWLANG* lang, LONG templateId) {
    if (templateId == -1) {
        constexpr DWORD kText = WS_CHILD | WS_VISIBLE | SS_LEFT;
        const auto staticClass = reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(0x82));
        const tKWDLGITEMDESC items[2] = {
            {kText, 0, 7, 7, 172, 8, 0xFFFF, staticClass, kwf::KernelString(kScanningText)},
            {kText, 0, 7, 23, 172, 8, WORD(KWPLUGIN_PROGRESS_TEXT), staticClass, ""},
        };
        const tKWDLGDESC desc{WS_POPUP | DS_MODALFRAME | DS_SETFONT, 0, 2, 0, 0, 186, 38, 0, 0, nullptr, 0, nullptr};
        if (DLGTEMPLATE* dialogTemplate = KwCreateDialogTemplate(lang, &desc, items)) {
            CreateDialogIndirectParamA(kwf::KernelModule(), dialogTemplate, nullptr, MiniProgProc, 0);
            // The template is needed only during the creation call, so it can be freed straight
            // after.
            GlobalFree(dialogTemplate);
        }
    } else {
        KwCreateDialogParam(lang, MAKEINTRESOURCEA(templateId), nullptr, MiniProgProc, 0);
    }
    if (g_progress) UpdateWindow(g_progress);
    return g_progress;
}

void KwPlugIn_MiniProg_Destroy() {
    if (g_progress) DestroyWindow(g_progress);
    // Cleared so that later text updates and a second call do nothing.
    g_progress = nullptr;
}

void KwPlugIn_MiniProg_UpdateMiniProgress(LPCSTR text) {
    // The text goes in as an argument, not as the format, so a percent sign in a plug-in's name is
    // shown as it is.
    if (g_progress) KwSetDlgItemText(g_progress, int(KWPLUGIN_PROGRESS_TEXT), "%s", text ? text : "");
}

// Has to be called before KwPlugIn_CreateList to have an effect on it. A missing final slash is
// added, so "/opt/app/adapters" is kept as "/opt/app/adapters/"; an empty folder is accepted and
// turns registration off, while null is refused and leaves the setting alone.
HRESULT KwPlugIn_InstallAdapterFolder(const char* folder) {
    if (!folder) return E_POINTER;
    g_adapterFolder = folder;
    if (!g_adapterFolder.empty() && g_adapterFolder.back() != '/') g_adapterFolder += '/';
    return S_OK;
}
