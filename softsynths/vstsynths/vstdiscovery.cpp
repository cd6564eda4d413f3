// Finding the instruments: the three search folders, the recursive scan for libraries, the
// probe that runs each new library once in the probing process (a library that crashes or hangs
// it costs only that process and is recorded as failed), the list order, and the list kept in
// the settings. The program itself loads only libraries that probed well. UI thread.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "kernel/foundation/launcher.h"
#include "kernel/foundation/metric.h"
#include "platform/text.h"
#include "platform/resource.h"
#include "platform/window.h"
#include "softsynths/vstsynths/vstsynth.h"

extern char** environ;

namespace vsti {

namespace {

// The number the pipe's write end gets in the probing process, the first after the standard
// streams. VstProbe_Main refuses lower numbers.
constexpr int kChildChannelFd = 3;
// The time a library has from the "P" line to the end of its reply, used when VstProbe_SetHost set
// no other.
constexpr DWORD kDefaultTimeoutMs = 20000;
// The time the probing process has to come up and send "P", kept apart so that a slow start is not
// charged to the library.
constexpr DWORD kStartTimeoutMs = 60000;
constexpr DWORD kProbeMessage = 0x8001;  // to the progress window, lParam the entry

// Overrides set by VstProbe_SetHost. An empty string or a zero time means the default.
std::string g_probeProgram, g_probeLibrary;
DWORD g_probeTimeoutMs = 0;

void CopyText(char* to, size_t size, const char* from) {
    std::memset(to, 0, size - 1);  // a bounded copy, padded as strncpy pads
    std::memcpy(to, from, ::strnlen(from, size - 1));
    to[size - 1] = 0;
}

// This library's own file.
std::string SelfPath() {
    // Looks up the address of this very function, which gives the file it was loaded from. The
    // result is empty when the lookup fails.
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&SelfPath), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

std::string ProbeLibrary() { return g_probeLibrary.empty() ? SelfPath() : g_probeLibrary; }

// The probing process beside the program: this library lives in the program's "MIDI Drivers".
std::string ProbeProgram() {
    if (!g_probeProgram.empty()) return g_probeProgram;
    std::string folder = SelfPath();
    folder.resize(folder.find_last_of('/') == std::string::npos ? 0 : folder.find_last_of('/'));
    const std::string drivers = "/" KWMIDI_PLUGIN_FOLDER;
    // The folder name is cut only when it is the whole last part of the path. With F for
    // KWMIDI_PLUGIN_FOLDER, "/opt/app/F/v.so" becomes "/opt/app/F", then "/opt/app", and the
    // result is "/opt/app/RunDLL32". In any other folder the program is looked for right beside
    // the library.
    if (folder.size() >= drivers.size() && folder.compare(folder.size() - drivers.size(), drivers.size(), drivers) == 0)
        folder.resize(folder.size() - drivers.size());
    return folder + "/RunDLL32";
}

// A short read counts as failure, so callers never work on a half-filled structure.
bool ReadAt(int fd, off_t at, void* to, size_t n) {
    return pread(fd, to, n, at) == ssize_t(n);
}

// A path under another, bounded by a separator ("/x/vst" holds "/x/vst/a.so", not "/x/vst2/a.so").
bool Under(const char* path, const char* folder) {
    size_t n = std::strlen(folder);
    while (n > 1 && folder[n - 1] == '/') --n;
    // An empty folder holds nothing. Without this test a length of 0 would match any path that
    // starts with a slash.
    if (n == 0 || std::strncmp(path, folder, n) != 0) return false;
    return path[n] == '/' || path[n] == 0;
}

// The system's pseudo file systems are never scanned.
bool SystemFolder(const char* folder) { return Under(folder, "/proc") || Under(folder, "/sys") || Under(folder, "/dev"); }

bool SkippedName(const std::string& name) {
    std::string upper = name;
    // The cast is needed because toupper is undefined for negative values, which the bytes of
    // non-ASCII names can be where char is signed.
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    return upper == "WNASPI32.SO" || upper == "FOOBAR.SO";
}

// The probe's reply is one line of fields split by tabs. A tab inside a name would shift the
// fields after it, and a line break would end the reply early.
void SanitizeField(std::string& s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
}

// A write may take only part of the text or be interrupted by a signal, so it goes on from where
// the last one stopped. False means the text may have gone out in part.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

// --- the entry of a library, from its dynamic symbols ------------------------------------------

std::string VstSynth_FindEntryName(const char* path) {
    // Reads the file's symbol tables without loading it, so none of the library's code runs here.
    // The result is "VSTPluginMain", else "main", else empty, also for files that cannot be opened
    // or are not 64-bit ELF.
    if (!path) return {};
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string found;
    struct stat st{};
    Elf64_Ehdr header{};
    // The section headers are read as an array of Elf64_Shdr, so a file that states another entry
    // size is not read. The bound on their number keeps a damaged header from causing a long
    // search.
    if (fstat(fd, &st) == 0 && ReadAt(fd, 0, &header, sizeof header) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
        header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_shentsize == sizeof(Elf64_Shdr) && header.e_shnum > 0 &&
        header.e_shnum < 4096) {
        const off_t size = st.st_size;
        // The search stops once the preferred name is found. A "main" alone does not end it, since
        // "VSTPluginMain" may still follow.
        for (unsigned i = 0; i < header.e_shnum && found != "VSTPluginMain"; ++i) {
            Elf64_Shdr section{};
            if (!ReadAt(fd, off_t(header.e_shoff + i * sizeof section), &section, sizeof section)) break;
            if (section.sh_type != SHT_DYNSYM || section.sh_entsize != sizeof(Elf64_Sym)) continue;
            Elf64_Shdr strings{};
            // In a symbol table section sh_link is the index of the string table that holds its
            // names, so it has to lie within the section count.
            if (section.sh_link >= header.e_shnum ||
                !ReadAt(fd, off_t(header.e_shoff + section.sh_link * sizeof strings), &strings, sizeof strings))
                break;
            if (off_t(section.sh_offset + section.sh_size) > size || off_t(strings.sh_offset + strings.sh_size) > size)
                break;
            const size_t count = section.sh_size / sizeof(Elf64_Sym);
            // Entry 0 of an ELF symbol table is reserved and names nothing.
            for (size_t k = 1; k < count; ++k) {
                Elf64_Sym sym{};
                if (!ReadAt(fd, off_t(section.sh_offset + k * sizeof sym), &sym, sizeof sym)) break;
                // An undefined symbol is one the library imports, so a file that merely refers to
                // such a function does not count as providing it.
                if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC) continue;
                const unsigned bind = ELF64_ST_BIND(sym.st_info);
                // Local symbols cannot be looked up from outside the library.
                if (bind != STB_GLOBAL && bind != STB_WEAK) continue;
                if (sym.st_name >= strings.sh_size) continue;
                char name[16] = {};
                // Reads at most 15 characters and never past the string table. "VSTPluginMain" has
                // 13, so a longer name that starts the same still compares as different.
                const size_t n = std::min<size_t>(sizeof name - 1, strings.sh_size - sym.st_name);
                if (!ReadAt(fd, off_t(strings.sh_offset + sym.st_name), name, n)) continue;
                if (std::strcmp(name, "VSTPluginMain") == 0) {
                    found = name;
                    break;
                }
                if (std::strcmp(name, "main") == 0) found = name;
            }
        }
    }
    close(fd);
    return found;
}

// --- the probe -----------------------------------------------------------------------------------

void VstProbe_SetHost(const char* program, const char* library, DWORD timeoutMs) {
    // Null strings and a zero time go back to the defaults. The strings are copied, so the caller
    // need not keep them.
    g_probeProgram = program ? program : "";
    g_probeLibrary = library ? library : "";
    g_probeTimeoutMs = timeoutMs;
}

// The child's side of VstProbe_Run: argv[0] is the library to probe and argv[1] the channel, as in
// "fd:3". It returns 2 when the arguments are refused; otherwise it ends the process itself.
int VstProbe_Main(int argc, char** argv) {
    if (argc < 2 || std::strncmp(argv[1], "fd:", 3) != 0) return 2;
    const int fd = std::atoi(argv[1] + 3);
    // Only the channel the caller gave us is written to.
    struct stat st{};
    // Descriptors 0 to 2 are the standard streams, and anything but a pipe cannot be the channel
    // VstProbe_Run made.
    if (fd < 3 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return 2;
    VstSynthEntry entry{};
    CopyText(entry.path, sizeof entry.path, argv[0]);
    // Sent right before the library is touched: on this line the caller stops the start-up clock
    // and starts the library's own.
    WriteAll(fd, "P\n");
    VstSynth* synth = nullptr;
    // This may crash or hang. Nothing more is written then, and the caller sees the pipe end or
    // its deadline pass.
    const HRESULT hr = VstSynth_Create(&entry, &synth);
    std::string name = synth ? VstSynth_EffectName(synth) : "", product = synth ? VstSynth_ProductName(synth) : "",
                vendor = entry.vendor;
    SanitizeField(name);
    SanitizeField(product);
    SanitizeField(vendor);
    char numbers[96];
    // The reply is "R" followed by seven fields split by tabs: result, flags, vendor version,
    // unique id, name, product and vendor. VstProbe_Run reads them by position, so both sides have
    // to change together.
    std::snprintf(numbers, sizeof numbers, "R\t%ld\t%lu\t%ld\t%ld\t", long(hr), static_cast<unsigned long>(entry.flags),
                  long(entry.vendorVersion), long(entry.uniqueId));
    // The closing "D" line shows the caller that the reply before it arrived whole.
    WriteAll(fd, numbers + name + "\t" + product + "\t" + vendor + "\nD\n");
    // The plug-in is not closed: what it does on the way out is no business of the probe's.
    _exit(0);
}

// Starts the probing process, collects its reply through a pipe and copies it into the entry.
// E_FAIL means the probe could not be started and kVstFaulted that no complete reply came; both
// leave the entry as it was. Otherwise the result is the one the child got from creating the
// instrument.
HRESULT VstProbe_Run(VstSynthEntry* entry) {
    if (!entry) return E_POINTER;
    int fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile. One that held the
    // write end would keep the pipe open after the probe died.
    if (pipe2(fds, O_CLOEXEC) != 0) return E_FAIL;
    int childEnd = fds[1];
    // A plain dup2 onto the same number does nothing and would leave close-on-exec set, so a write
    // end that is already 3 moves to 10 or above first. If that fails, childEnd is negative and
    // the spawn below is skipped.
    if (childEnd == kChildChannelFd) {
        childEnd = fcntl(fds[1], F_DUPFD_CLOEXEC, 10);
        close(fds[1]);
        fds[1] = childEnd;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, kChildChannelFd);
    // Instruments print and drop caches into the home folder when loaded: not onto the
    // program's output or into the user's home folder.
    kwf::ProbeSandbox sandbox("vst-probe.log");
    sandbox.AddActions(&actions);
    const std::string program = ProbeProgram(), library = ProbeLibrary();
    std::string channel = "fd:" + std::to_string(kChildChannelFd);
    std::string path = entry->path;
    char run[] = "--run", function[] = "KwVstSynth_ProbeMain";
    // The program comes first, then the library and the function to run in it. The last two, path
    // and channel, are what VstProbe_Main reads as argv[0] and argv[1].
    char* argv[] = {const_cast<char*>(program.c_str()), run, const_cast<char*>(library.c_str()), function,
                    path.data(), channel.data(), nullptr};
    pid_t pid = 0;
    const int spawned = childEnd >= 0 ? posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, sandbox.Environment()) : -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own write end, or read would never report the end of the pipe
    // when the child dies.
    if (fds[1] >= 0) close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return E_FAIL;
    }
    // The process first gets time to start; the library's own time runs from its first word.
    const DWORD limit = g_probeTimeoutMs ? g_probeTimeoutMs : kDefaultTimeoutMs;
    // The steady clock is used so that setting the system time neither shortens nor stretches the
    // wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    std::string text;
    bool done = false, started = false;
    while (!done) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;  // hung: the process is ended below
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, int(left));
        // After a signal the loop works out the time left again, so interruptions do not extend
        // the deadline.
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buffer[512];
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the process ended, one way or another
        // A read can end in the middle of a line, so the marks are searched for in all the text so
        // far and not in the last piece.
        text.append(buffer, size_t(n));
        if (!started && text.find("P\n") != std::string::npos) {
            started = true;
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit);
        }
        // A name cannot imitate this mark, because SanitizeField has replaced its line breaks with
        // spaces.
        done = text.find("\nD\n") != std::string::npos;
        // Limits what a library writing to the channel can pile up. The end mark was tested just
        // above, so a complete reply still counts.
        if (text.size() > 8192) break;
    }
    close(fds[0]);
    // The child is killed even after a full reply. Until waitpid collects it, its process number
    // cannot pass to another process, so the signal reaches the probe or nothing.
    kill(pid, SIGKILL);
    int status = 0;
    // Waiting collects the ended child, which would otherwise stay behind as a zombie, and a
    // signal must not cut that short.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!done) return kVstFaulted;
    const size_t start = text.find("R\t");
    if (start == std::string::npos) return kVstFaulted;
    std::string line = text.substr(start + 2, text.find('\n', start) - start - 2);
    std::string fields[7];
    // Fields missing at the end come out empty, and the conversions below turn an empty number
    // into 0.
    for (int i = 0; i < 7; ++i) {
        const size_t tab = line.find('\t');
        fields[i] = line.substr(0, tab);
        line = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    }
    // The result travels as a signed decimal, so E_FAIL arrives as -2147467259 and turns back into
    // the same code.
    const HRESULT hr = HRESULT(std::strtol(fields[0].c_str(), nullptr, 10));
    // The enabled bit is the one held in the caller's entry; the child's copy of that bit is
    // dropped and the other flags are taken from it.
    entry->flags = (entry->flags & kEntryEnabled) | (DWORD(std::strtoul(fields[1].c_str(), nullptr, 10)) & ~kEntryEnabled);
    entry->vendorVersion = LONG(std::strtol(fields[2].c_str(), nullptr, 10));
    entry->uniqueId = LONG(std::strtol(fields[3].c_str(), nullptr, 10));
    CopyText(entry->name, sizeof entry->name, fields[4].c_str());
    CopyText(entry->product, sizeof entry->product, fields[5].c_str());
    CopyText(entry->vendor, sizeof entry->vendor, fields[6].c_str());
    return hr;
}

// --- the list ----------------------------------------------------------------------------------

int VstSynthClass_CompareEntries(const VstSynthEntry& a, const VstSynthEntry& b) {
    // Libraries that are no instruments last, failed ones first, instruments without editor
    // after the others; only instruments with an editor are ordered by name among themselves.
    auto rank = [](const VstSynthEntry& e) {
        // Tested first because AddLibrary marks any library without an S_OK result as failed. One
        // that is also known to be no instrument therefore goes last and not to the front.
        if (e.flags & kEntryNotInstrument) return 3;
        if (e.flags & kEntryFailed) return 0;
        if (e.flags & kEntryNoEditor) return 2;
        return 1;
    };
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb ? -1 : 1;
    // Outside rank 1 entries compare equal, and the stable sort in Rescan leaves them in the order
    // found. Names compare by bytes, so "Zeta" comes before "alpha".
    return ra == 1 ? std::strcmp(a.name, b.name) : 0;
}

namespace {

// Writes exactly 2 * units bytes, low byte first whatever the machine's order, so "A" becomes 41
// 00. units must not exceed the 260 of the local buffer.
void ToUnits(const char* text, BYTE* at, int units) {
    std::memset(at, 0, size_t(units) * 2);
    WCHAR wide[260] = {};
    MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, -1, wide, units);
    // A text that fills the whole field would have no terminator, so the last unit is given up for
    // it.
    wide[units - 1] = 0;
    for (int i = 0; i < units; ++i) {
        at[2 * i] = BYTE(wide[i] & 0xFF);
        at[2 * i + 1] = BYTE(wide[i] >> 8);
    }
}

void FromUnits(const BYTE* at, int units, char* text, int size) {
    // One unit more than the longest field, the 260 of the path, so the terminator fits even when
    // the stored field has none.
    WCHAR wide[261] = {};
    for (int i = 0; i < units; ++i) wide[i] = WCHAR(at[2 * i] | at[2 * i + 1] << 8);
    wide[units] = 0;
    text[0] = 0;
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, text, size, nullptr, nullptr);
    // The length returned includes the terminator, since the input length was given as -1. A
    // failed conversion returns 0 and leaves an empty text.
    text[n > 0 ? std::min(n, size - 1) : 0] = 0;
    text[size - 1] = 0;
}

// Stores the low byte first: 0x12345678 becomes 78 56 34 12. GetWord reverses it, widening each
// byte before the shift so that a high top byte does not run into the sign of an int.
void PutWord(BYTE* at, DWORD v) {
    for (int i = 0; i < 4; ++i) at[i] = BYTE(v >> (8 * i));
}
DWORD GetWord(const BYTE* at) { return DWORD(at[0]) | DWORD(at[1]) << 8 | DWORD(at[2]) << 16 | DWORD(at[3]) << 24; }

}  // namespace

// The layout of a stored record. The path takes 260 units, 520 bytes, and each of the three names
// 64 units, 128 bytes, which gives the offsets 520, 648, 776 and 904; three words end it at byte
// 916. VstSynth_RecordToEntry reads the same offsets, so changing them makes saved lists
// unreadable. useCount is not stored.
void VstSynth_EntryToRecord(const VstSynthEntry& e, BYTE record[kVstRecordBytes]) {
    std::memset(record, 0, kVstRecordBytes);
    ToUnits(e.path, record, 260);
    ToUnits(e.name, record + 520, 64);
    ToUnits(e.product, record + 648, 64);
    ToUnits(e.vendor, record + 776, 64);
    PutWord(record + 904, DWORD(e.vendorVersion));
    PutWord(record + 908, DWORD(e.uniqueId));
    PutWord(record + 912, e.flags);
}

void VstSynth_RecordToEntry(const BYTE record[kVstRecordBytes], VstSynthEntry* e) {
    *e = VstSynthEntry{};
    FromUnits(record, 260, e->path, sizeof e->path);
    FromUnits(record + 520, 64, e->name, sizeof e->name);
    FromUnits(record + 648, 64, e->product, sizeof e->product);
    FromUnits(record + 776, 64, e->vendor, sizeof e->vendor);
    e->vendorVersion = LONG(GetWord(record + 904));
    e->uniqueId = LONG(GetWord(record + 908));
    e->flags = GetWord(record + 912);
}

HRESULT VstSynthClass::GetFolder(ULONG index, char* buffer, ULONG size) const {
    // Tested before the buffer, so a caller can count up until S_FALSE.
    if (index >= 3) return S_FALSE;
    if (!buffer || !size) return E_POINTER;
    CopyText(buffer, size, folders_[index]);
    return S_OK;
}

// Changes the folder and drops what was found in the old one, but scans nothing. The new folder's
// libraries join the list at the next Rescan.
HRESULT VstSynthClass_SetFolder(VstSynthClass* cls, ULONG index, const char* path) {
    if (index >= 3) return S_FALSE;
    if (cls->folders_[index][0]) {
        // The old folder's instruments go (its libraries that are no instruments stay known).
        const char* old = cls->folders_[index];
        const auto gone = std::remove_if(cls->entries_.begin(), cls->entries_.end(), [&](const VstSynthEntry& e) {
            return !(e.flags & kEntryNotInstrument) && Under(e.path, old);
        });
        // Has to be noted before the erase, after which nothing tells whether entries were
        // removed.
        if (gone != cls->entries_.end()) cls->changed_ = true;
        cls->entries_.erase(gone, cls->entries_.end());
    }
    // Comes after the removal because old points into this same buffer. For the same reason path
    // must not point into it, as the copy clears it first.
    CopyText(cls->folders_[index], sizeof cls->folders_[index], path ? path : "");
    return S_OK;
}

// Probes a library the list does not know and records it whatever the outcome. A failed one is
// therefore not started again by later scans until a fresh Rescan drops it.
HRESULT VstSynthClass_AddLibrary(VstSynthClass* cls, VstSynthEntry* entry, HWND progress) {
    if (!cls->listMade_) return E_UNEXPECTED;
    // Known by its full path: the same file name in two folders is two instruments.
    for (const VstSynthEntry& e : cls->entries_)
        if (std::strcmp(e.path, entry->path) == 0) return S_OK;
    const HRESULT hr = VstProbe_Run(entry);
    if (hr == S_OK) {
        entry->flags &= ~kEntryFailed;
    } else {
        // The child may have died before naming anything, so fixed texts stand in for the name and
        // product.
        entry->flags |= kEntryFailed;
        CopyText(entry->name, sizeof entry->name, "FAILED");
        CopyText(entry->product, sizeof entry->product, "Unknown");
    }
    entry->useCount = 0;
    cls->entries_.push_back(*entry);
    cls->changed_ = true;
    // The pointer goes into the vector and holds only while this call lasts, since the next
    // library added may move the entries. SendMessage returns after the window has handled it, so
    // the window must not keep the pointer.
    if (hr == S_OK && progress) SendMessageA(progress, kProbeMessage, 0, reinterpret_cast<LPARAM>(&cls->entries_.back()));
    // A failed probe is also S_OK here, so one bad library does not stop the scan of its folder.
    return S_OK;
}

// Lists the folder first, then probes its files and after that goes into its subfolders. Both
// lists are sorted, so the order found does not depend on the file system.
HRESULT VstSynthClass_ScanFolder(VstSynthClass* cls, const char* folder, HWND progress) {
    if (!folder || !folder[0]) return S_FALSE;
    if (SystemFolder(folder)) return S_FALSE;
    namespace fs = std::filesystem;
    // With an error code the iterator does not throw: a folder that cannot be read simply yields
    // no files. The separate code inside the loop keeps one odd item from ending the listing.
    std::error_code ec;
    std::vector<std::string> files, folders;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code kind;
        if (it->is_directory(kind)) {
            // Linked folders are not followed: a link back up would never end.
            if (!it->is_symlink(kind) && name != "." && name != "..") folders.push_back(it->path().string());
            // Reached by folders of all kinds, so one named "x.so" is not taken for a library.
            continue;
        }
        // The length test rules out a file named just ".so". The comparison is exact, so "a.SO"
        // and "a.so.1" are passed over.
        if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0 && !SkippedName(name))
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    for (const std::string& file : files) {
        VstSynthEntry entry{};
        CopyText(entry.path, sizeof entry.path, file.c_str());
        const HRESULT hr = VstSynthClass_AddLibrary(cls, &entry, progress);
        if (FAILED(hr)) return hr;
    }
    // The result is not checked, so trouble in one subfolder does not keep the others from being
    // scanned.
    for (const std::string& sub : folders) VstSynthClass_ScanFolder(cls, sub.c_str(), progress);
    return S_OK;
}

// Without fresh, the scan adds new libraries to the list as it stands. With fresh, the instruments
// and failed libraries are dropped and probed anew, so those no longer on disk disappear.
HRESULT VstSynthClass_Rescan(VstSynthClass* cls, bool fresh, HWND progress) {
    if (!cls->listMade_) return E_UNEXPECTED;
    std::vector<VstSynthEntry> old;
    if (fresh) {
        // The swap empties the list but keeps the old entries, which are needed again below for
        // their enabled bits and use counts.
        old.swap(cls->entries_);
        for (const VstSynthEntry& e : old)
            if (e.flags & (kEntryNotInstrument | kEntryProbeIncomplete)) cls->entries_.push_back(e);
        cls->changed_ = true;
    }
    HCURSOR cursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
    for (const char* folder : cls->folders_)
        if (folder[0]) VstSynthClass_ScanFolder(cls, folder, progress);
    SetCursor(cursor);
    // Stability matters because CompareEntries treats many entries as equal, and those should stay
    // in the order of the scan.
    std::stable_sort(cls->entries_.begin(), cls->entries_.end(),
                     [](const VstSynthEntry& a, const VstSynthEntry& b) { return VstSynthClass_CompareEntries(a, b) < 0; });
    if (fresh) {
        for (VstSynthEntry& e : cls->entries_) {
            if (e.flags & (kEntryFailed | kEntryNotInstrument | kEntryProbeIncomplete)) continue;
            for (const VstSynthEntry& o : old)
                if (std::strcmp(o.path, e.path) == 0) {
                    // The new probe has replaced the other flags, but whether the instrument is
                    // enabled is carried over from its old entry, found by its path.
                    e.flags = (e.flags & ~kEntryEnabled) | (o.flags & kEntryEnabled);
                    e.useCount = o.useCount;
                    break;
                }
        }
    }
    return S_OK;
}

HRESULT VstSynthClass_LoadList(VstSynthClass* cls) {
    if (!cls->settings_) return E_UNEXPECTED;
    char text[260];
    // Values 1000 and 1001 hold folders 1 and 2. Folder 0 has already been filled by Init.
    for (int i = 0; i < 2; ++i) {
        text[0] = 0;
        KwGetMetricStringEx(cls->settings_, 1000 + i, text, sizeof text, "", TRUE);
        CopyText(cls->folders_[1 + i], sizeof cls->folders_[1 + i], text);
    }
    // Value 1 is the mark SaveList leaves. Without it there is no stored list to read, and just
    // the folders have been loaded.
    if (KwGetMetric(cls->settings_, 1) != 1) return S_OK;
    HKWMETRIC plugs = nullptr;
    HRESULT hr = KwMetric_OpenSubKey(&plugs, cls->settings_, "VSTi Synth\\Plugs");
    if (FAILED(hr)) return hr;
    const LONG count = KwGetMetric(plugs, 1002);
    // The bound keeps a damaged count from running the loop for too long, and a negative count
    // runs it not at all.
    for (LONG i = 0; i < count && i < 100000; ++i) {
        BYTE record[kVstRecordBytes] = {};
        DWORD got = 0;
        // A record that is missing or short is no entry.
        if (KwGetMetricBinaryEx(plugs, 2000 + i, record, sizeof record, &got) != S_OK || got != kVstRecordBytes)
            continue;
        VstSynthEntry entry{};
        VstSynth_RecordToEntry(record, &entry);
        if (!entry.path[0]) continue;
        cls->entries_.push_back(entry);
    }
    KwMetric_Close(plugs);
    // The list now matches the store. A library added later sets the flag again, and without that
    // SaveList can skip the writing.
    cls->changed_ = false;
    return S_OK;
}

HRESULT VstSynthClass_SaveList(VstSynthClass* cls) {
    // Before the list is made the entries are empty, and saving them would replace a stored list
    // with nothing.
    if (!cls->settings_ || !cls->listMade_) return S_FALSE;
    for (int i = 0; i < 2; ++i) {
        if (cls->folders_[1 + i][0])
            KwSetMetricString(cls->settings_, 1000 + i, cls->folders_[1 + i]);
        else
            KwDeleteMetric(cls->settings_, 1000 + i, KWMETRIC_STRING);
    }
    // Read before the mark is written on the next line, since afterwards it would be found every
    // time. Without the mark the whole list has to be written.
    if (KwGetMetric(cls->settings_, 1) != 1) cls->changed_ = true;
    KwSetMetric(cls->settings_, 1, 1);
    HKWMETRIC plugs = nullptr;
    HRESULT hr = KwMetric_OpenSubKey(&plugs, cls->settings_, "VSTi Synth\\Plugs");
    if (FAILED(hr)) return hr;
    if (!cls->changed_ && KwDoesMetricExist(plugs, 1002, KWMETRIC_DWORD) == S_OK) {
        KwMetric_Close(plugs);
        return S_OK;
    }
    if (cls->changed_) {
        // The key is removed and made anew so that no records of a longer list remain. Going from
        // 5 entries to 3 would otherwise leave values 2003 and 2004 behind.
        KwMetric_CloseAndDeleteKey(plugs);
        plugs = nullptr;
        hr = KwMetric_OpenSubKey(&plugs, cls->settings_, "VSTi Synth\\Plugs");
        if (FAILED(hr)) return hr;
    }
    for (size_t i = 0; i < cls->entries_.size(); ++i) {
        BYTE record[kVstRecordBytes];
        VstSynth_EntryToRecord(cls->entries_[i], record);
        KwSetMetricBinary(plugs, LONG(2000 + i), record, kVstRecordBytes);
    }
    // The count goes in last. If it is missing, the next save writes the list again even when
    // nothing has changed.
    KwSetMetric(plugs, 1002, LONG(cls->entries_.size()));
    KwMetric_Close(plugs);
    return S_OK;
}

}  // namespace vsti
