// Tool-help snapshots over /proc: the process list with each process's parent, thread count
// and program name, and a process's program module with its full path.
#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "platform/sync.h"
#include "platform/tlhelp.h"

namespace kwplat::toolhelp {
namespace {

// Copies process data out of /proc once and then hands it out entry by entry through a handle.
// CreateToolhelp32Snapshot fills a Snapshot with Process records and publishes it. The First and
// Next calls go through FillProcess or FillModule, which resolve the handle with Ref, pick a
// record with Take and copy it into the caller's structure. The read position lives in the
// Snapshot, so all users of one handle share it, and processes that start or end later don't
// change the list.
struct Process {
    DWORD id = 0, parent = 0, threads = 0;
    std::string path, name;
};

class Snapshot final : public KernelObject {
public:
    Snapshot() : KernelObject(ObjectKind::Other) {}
    // Holds exactly one kind, process or module; Take compares it with the kind a caller asks for.
    DWORD flags = 0;
    std::vector<Process> entries;
    // Index of the entry the next Take returns; equal to entries.size() once the walk is over.
    std::size_t next = 0;
};

BOOL Refuse(DWORD error) {
    SetLastError(error);
    return FALSE;
}

std::string ProgramPath(DWORD pid) {
    char target[PATH_MAX];
    // readlink writes no terminator, so one byte is held back and target[n] stays in bounds even
    // for a full buffer.
    const ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) return {};
    target[n] = 0;
    return target;
}

// Parent and thread count from the status file; the name from the program path where it can be
// read, else the kernel's short name of the process.
bool ReadProcess(DWORD pid, Process* out) {
    // The process can end between the directory listing and this open; the caller then gets false
    // and an untouched record.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return false;
    out->id = pid;
    std::string line, shortName;
    while (std::getline(status, line)) {
        if (line.compare(0, 5, "Name:") == 0) {
            // For "Name:\tbash" the search starts at 5, finds 6 and keeps "bash".
            std::size_t at = line.find_first_not_of(" \t", 5);
            shortName = at == std::string::npos ? std::string() : line.substr(at);
        } else if (line.compare(0, 5, "PPid:") == 0) {
            out->parent = static_cast<DWORD>(std::strtoul(line.c_str() + 5, nullptr, 10));
        } else if (line.compare(0, 8, "Threads:") == 0) {
            out->threads = static_cast<DWORD>(std::strtoul(line.c_str() + 8, nullptr, 10));
        }
    }
    out->path = ProgramPath(pid);
    const std::size_t slash = out->path.find_last_of('/');
    // "/usr/bin/cat" has its last slash at 8, so the name is "cat". Without a slash npos + 1 wraps
    // to 0 and the whole path is the name.
    out->name = out->path.empty() ? shortName : out->path.substr(slash + 1);
    return true;
}

// Cuts the text to fit and always terminates it: with size 16, a text of 20 bytes gives 15 bytes
// and a zero. The size must be at least 1, or size - 1 wraps.
void Copy(char* out, std::size_t size, const std::string& text) {
    const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = 0;
}

kwplat::ObjectRef<Snapshot> Ref(HANDLE h) {
    KernelObject* o = ReferenceHandle(h, ObjectKind::Other);
    auto* s = dynamic_cast<Snapshot*>(o);
    // The kind Other alone doesn't prove that the object is a Snapshot, so the cast decides; on a
    // mismatch the reference just obtained has to be given back here.
    if (o && !s) {
        o->Release();
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return kwplat::ObjectRef<Snapshot>(s);
}

// The snapshot's next entry of that kind (the first with `first`), or null at the end.
const Process* Take(DWORD kind, bool first, kwplat::ObjectRef<Snapshot>& s) {
    if (!s) return nullptr;
    // Process calls on a module snapshot, and the reverse, fail here without moving the position.
    if (!(s->flags & kind)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (first) s->next = 0;
    // At the end the position stays put, so further Next calls keep failing until a First call
    // rewinds it.
    if (s->next >= s->entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return nullptr;
    }
    return &s->entries[s->next++];
}

BOOL FillProcess(HANDLE h, LPPROCESSENTRY32 e, bool first) {
    if (!e) return Refuse(ERROR_INVALID_PARAMETER);
    if (e->dwSize < sizeof(PROCESSENTRY32)) return Refuse(ERROR_BAD_LENGTH);
    // The reference must outlive p, which points into the snapshot's own vector.
    auto s = Ref(h);
    const Process* p = Take(TH32CS_SNAPPROCESS, first, s);
    if (!p) return FALSE;
    // Clears everything behind dwSize, so fields not filled below read as zero and the caller's
    // size survives for the next call.
    std::memset(reinterpret_cast<char*>(e) + sizeof e->dwSize, 0, sizeof *e - sizeof e->dwSize);
    e->th32ProcessID = p->id;
    e->th32ParentProcessID = p->parent;
    e->cntThreads = p->threads;
    Copy(e->szExeFile, sizeof e->szExeFile, p->name);
    return TRUE;
}

BOOL FillModule(HANDLE h, LPMODULEENTRY32 e, bool first) {
    if (!e) return Refuse(ERROR_INVALID_PARAMETER);
    if (e->dwSize < sizeof(MODULEENTRY32)) return Refuse(ERROR_BAD_LENGTH);
    auto s = Ref(h);
    const Process* p = Take(TH32CS_SNAPMODULE, first, s);
    if (!p) return FALSE;
    std::memset(reinterpret_cast<char*>(e) + sizeof e->dwSize, 0, sizeof *e - sizeof e->dwSize);
    e->th32ProcessID = p->id;
    // A module snapshot holds one entry, the program itself, so its id and usage counts are fixed.
    e->th32ModuleID = 1;
    e->GlblcntUsage = e->ProccntUsage = 1;
    Copy(e->szModule, sizeof e->szModule, p->name);
    Copy(e->szExePath, sizeof e->szExePath, p->path);
    return TRUE;
}

}  // namespace
}  // namespace kwplat::toolhelp

using namespace kwplat::toolhelp;

extern "C" {

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) {
    if (!(flags & (TH32CS_SNAPPROCESS | TH32CS_SNAPMODULE))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto* s = new Snapshot();
    // When both kinds are asked for, the process list wins and module calls on the handle are
    // refused.
    s->flags = (flags & TH32CS_SNAPPROCESS) ? TH32CS_SNAPPROCESS : TH32CS_SNAPMODULE;
    if (flags & TH32CS_SNAPPROCESS) {
        if (DIR* d = ::opendir("/proc")) {
            while (const dirent* e = ::readdir(d)) {
                char* end = nullptr;
                const unsigned long pid = std::strtoul(e->d_name, &end, 10);
                // strtoul also accepts leading blanks and signs, hence the digit test; *end
                // rejects trailing text. "42" passes, "self" doesn't.
                if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])) || *end) continue;
                Process p;
                if (ReadProcess(static_cast<DWORD>(pid), &p)) s->entries.push_back(p);  // gone meanwhile: skipped
            }
            ::closedir(d);
        }
    } else {
        Process p;
        const DWORD pid = processId ? processId : GetCurrentProcessId();
        // Unlike the process list, a module entry needs the full path; the short name is no
        // substitute.
        if (!ReadProcess(pid, &p) || p.path.empty()) {
            // Tells a process whose program link can't be read (access denied) from one that isn't
            // there (invalid parameter).
            const bool runs = ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
            s->Release();
            SetLastError(runs ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        s->entries.push_back(p);
    }
    return s->Publish();
}

BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    return FillProcess(snapshot, entry, true);
}
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) {
    return FillProcess(snapshot, entry, false);
}
BOOL Module32First(HANDLE snapshot, LPMODULEENTRY32 entry) {
    return FillModule(snapshot, entry, true);
}
BOOL Module32Next(HANDLE snapshot, LPMODULEENTRY32 entry) {
    return FillModule(snapshot, entry, false);
}

}  // extern "C"
