// The scan of a driver plug-in folder beside the kernel, shared by the audio and the MIDI
// driver managers: every library of the folder, in name order, is loaded and its entry point
// called under a guard. A library is marked in the kernel's settings before it is touched and
// the mark is taken off once it has loaded and answered: a library that faults keeps its mark,
// and so does one that takes the whole process down, so no later scan (in this run or the
// next) loads it again until the file changes.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/metric.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/guard.h"
#include "platform/module.h"

// Where the marks live: one value per library, named "<folder>/<file>", holding a stamp of the
// file's size and time (never 0).
#define KWDRIVERSCAN_KEY "Kernel\\Driver Failures"

namespace kwdrv {

// The stamp of a file as it is now (0 when it cannot be read).
inline LONG DriverFileStamp(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
    const unsigned long long size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const unsigned long long time =
        (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    const unsigned long long mixed = size * 0x9E3779B97F4A7C15ull ^ time;
    return static_cast<LONG>(((mixed >> 33) ^ mixed) & 0x7FFFFFFF) | 1;
}

// The marks' key (null when the settings cannot be opened: then nothing is remembered).
class DriverMarks {
public:
    DriverMarks() { KwMetric_Open(&key_, "TREL", 0x04000000, KWDRIVERSCAN_KEY); }
    ~DriverMarks() {
        if (key_) KwMetric_Close(key_);
    }
    DriverMarks(const DriverMarks&) = delete;
    DriverMarks& operator=(const DriverMarks&) = delete;
    LONG Get(const std::string& name) const { return key_ ? KwGetMetricUsingName(key_, name.c_str()) : 0; }
    void Set(const std::string& name, LONG stamp) {
        if (key_) KwSetMetricUsingName(key_, name.c_str(), stamp);
    }

private:
    HKWMETRIC key_ = nullptr;
};

struct DriverLoadCall {
    const char* path;
    HMODULE library;
};
inline void DriverLoadGuarded(void* p) {
    auto* c = static_cast<DriverLoadCall*>(p);
    c->library = LoadLibraryA(c->path);
}

struct DriverEntryCall {
    HRESULT (*entry)(void** out);
    void* made;
    HRESULT result;
};
inline void DriverEntryGuarded(void* p) {
    auto* c = static_cast<DriverEntryCall*>(p);
    c->result = c->entry(&c->made);
}

// What the scan hands its owner for every library whose entry point made an object: the
// library and the object (one reference). The owner keeps both and answers true, or answers
// false and the scan releases the object and frees the library.
using DriverTake = std::function<bool(HMODULE library, IUnknown* made)>;

// The folder the driver folders are looked for in, in place of the kernel's: a test program that
// carries the kernel code and runs as the program does looks where the program's kernel looks
// (empty: beside the kernel code).
inline std::string& DriverBaseFolderForTests() {
    static std::string folder;
    return folder;
}

// Scans the folder of that name beside the kernel for libraries exporting entryName, whose
// shape is HRESULT (*)(Interface** out). Answers the result of the last library handled, or
// S_FALSE when there was none.
inline HRESULT ScanDriverFolder(const char* folderName, const char* entryName, const DriverTake& take) {
    std::string folder = DriverBaseFolderForTests();
    if (folder.empty()) {
        char self[MAX_PATH];
        const DWORD n = GetModuleFileNameA(kwf::KernelModule(), self, sizeof self);
        if (!n || n >= sizeof self) return S_FALSE;
        folder.assign(self, n);
        folder.resize(folder.find_last_of('/') + 1);
    } else if (folder.back() != '/') {
        folder += '/';
    }
    folder += folderName;
    folder += '/';
    WIN32_FIND_DATAA found{};
    HANDLE find = FindFirstFileA((folder + "*.so").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return S_FALSE;
    // A fixed order, so the class list reads the same on every run.
    std::vector<std::string> names;
    do {
        names.emplace_back(found.cFileName);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end());
    DriverMarks marks;
    HRESULT last = S_FALSE;
    for (const std::string& file : names) {
        const std::string path = folder + file, mark = std::string(folderName) + "/" + file;
        const LONG stamp = DriverFileStamp(path);
        if (stamp && marks.Get(mark) == stamp) {
            last = E_FAIL;  // faulted (or ended the process) before, and unchanged since
            continue;
        }
        marks.Set(mark, stamp);
        DriverLoadCall load{path.c_str(), nullptr};
        PlatformFaultInfo fault{};
        if (!PlatformGuardedCall(DriverLoadGuarded, &load, &fault)) {
            last = E_FAIL;
            continue;
        }
        if (!load.library) {
            marks.Set(mark, 0);  // not a library, or one that would not load: nothing to fear
            last = E_FAIL;
            continue;
        }
        auto entry = ProcAddressAs<HRESULT (*)(void**)>(GetProcAddress(load.library, entryName));
        if (!entry) {
            marks.Set(mark, 0);
            FreeLibrary(load.library);
            last = E_NOINTERFACE;
            continue;
        }
        DriverEntryCall call{entry, nullptr, E_FAIL};
        if (!PlatformGuardedCall(DriverEntryGuarded, &call, &fault)) {
            // Its state is unknown after a fault: the library stays loaded and is not used.
            last = E_FAIL;
            continue;
        }
        marks.Set(mark, 0);
        auto* made = static_cast<IUnknown*>(call.made);
        if (FAILED(call.result) || !made) {
            FreeLibrary(load.library);
            last = FAILED(call.result) ? call.result : E_FAIL;
            continue;
        }
        last = call.result;
        if (!take(load.library, made)) {
            made->Release();
            FreeLibrary(load.library);
        }
    }
    return last;
}

}  // namespace kwdrv
