// The crash report and its memory dumps. Everything here may run inside a signal handler of a
// failing process: text is built by hand into the caller's buffer (no allocation, no stdio),
// memory is read through the kernel (process_vm_readv, else a pipe) so that an unmapped or
// protected address shows as unreadable instead of faulting again, and the stack's extent
// comes from /proc/self/maps read with plain system calls.
#include "kernel/foundation/crashreport.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// Room a routine needs before it starts a line: its longest line and the terminator.
constexpr unsigned kHexLineRoom = 64;
// A full line takes 57 characters: a space, 16 address digits, a colon and space, four groups of
// nine, and the line end. With the terminator that is 58, so 64 leaves a margin.
constexpr unsigned kDwordLineRoom = 64;
constexpr unsigned kStackLineRoom = 128;
// The report stops between parts once fewer than this many characters are left, so a short buffer
// ends at a line break where it can.
constexpr unsigned kReportRoom = 100;
constexpr unsigned kModuleNameMax = 60;

// Appends text to a fixed buffer, always keeping it terminated.
class Out {
public:
    Out(char* buffer, unsigned size) : b_(buffer), cap_(size) {
        if (cap_) b_[0] = '\0';
    }
    // Characters that still fit, with the terminator already taken off: a fresh buffer of 100 has
    // room for 99. A nested dump is therefore given Room() + 1 as its size, because it reserves
    // its own terminator.
    unsigned Room() const { return cap_ > n_ ? cap_ - n_ - 1 : 0; }
    unsigned Length() const { return n_; }
    char* End() { return b_ + n_; }
    // For text that another routine has already written and terminated at End(). It moves the
    // count and writes nothing, so the count must be exactly what that routine returned.
    void Advance(unsigned count) { n_ += count; }
    void Char(char c) {
        // Keeps one byte back for the terminator. Once the buffer is full, further characters are
        // dropped silently, so an overlong line is cut and not written past the end.
        if (n_ + 1 < cap_) {
            b_[n_++] = c;
            b_[n_] = '\0';
        }
    }
    // A null string counts as empty, and max limits long module or symbol names so that they
    // cannot use up the buffer.
    void Str(const char* s, unsigned max = ~0u) {
        for (unsigned i = 0; s && s[i] && i < max; ++i) Char(s[i]);
    }
    // Digits come out lowest first into tmp and are then written backwards. `digits` is a minimum
    // width and never cuts the value: Hex(0x1F, 4) gives 001F, and Hex(0x12345, 4) gives 12345.
    // The do loop makes zero print as one digit.
    void Hex(uint64_t v, int digits, bool upper = true) {
        const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char tmp[16];
        int n = 0;
        do {
            tmp[n++] = d[v & 0xF];
            v >>= 4;
        } while (v && n < 16);
        for (int i = n; i < digits; ++i) Char('0');
        while (n) Char(tmp[--n]);
    }
    void Dec(long long v) {
        if (v < 0) {
            Char('-');
            v = -v;
        }
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && n < 24);
        while (n) Char(tmp[--n]);
    }
    void Line() { Str("\r\n"); }

private:
    char* b_;
    unsigned cap_;
    unsigned n_ = 0;
};

const char* BaseName(const char* path) {
    // A null path becomes an empty string, so callers can pass a dli_fname straight through.
    // "/usr/lib/libc.so.6" gives "libc.so.6".
    if (!path) return "";
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The folders of the system's own modules: the program's and the kernel code's.
struct OwnFolders {
    // Both paths end with their slash once prepared, which InFolder relies on. An empty one means
    // the folder could not be found, and it then matches nothing.
    char program[512] = {};
    char kernel[512] = {};
    bool ready = false;
};
OwnFolders g_own;

// Keeps the last slash: "/opt/app/run" becomes "/opt/app/". A path without a slash is left as it
// is.
void CutToFolder(char* path) {
    char* slash = std::strrchr(path, '/');
    if (slash) slash[1] = '\0';
}

void PrepareOwnFolders() {
    if (g_own.ready) return;
    // readlink does not terminate its result, so one byte is held back for the zero written on the
    // next line. A failure returns -1 and leaves an empty path.
    const ssize_t n = readlink("/proc/self/exe", g_own.program, sizeof g_own.program - 1);
    g_own.program[n > 0 ? n : 0] = '\0';
    CutToFolder(g_own.program);
    Dl_info info{};
    // Asking for the address of a function in this file yields the module that holds this code,
    // which may be a library in another folder than the program.
    if (dladdr(reinterpret_cast<void*>(&PrepareOwnFolders), &info) && info.dli_fname) {
        // The copy stops one byte short, so the last byte stays the zero it was initialised with
        // even when the path is too long.
        std::strncpy(g_own.kernel, info.dli_fname, sizeof g_own.kernel - 1);
        CutToFolder(g_own.kernel);
    }
    // Set last, after both folders are filled, and also when a lookup failed, so the work is not
    // repeated for each stack word.
    g_own.ready = true;
}

bool InFolder(const char* path, const char* folder) {
    const size_t len = std::strlen(folder);
    // Matches files directly in the folder, not below it: with "/opt/app/", "/opt/app/libx.so"
    // matches but "/opt/app/plugins/liby.so" does not. The length test comes first because an
    // empty prefix would match any path.
    return len && std::strncmp(path, folder, len) == 0 && !std::strchr(path + len, '/');
}

bool IsOwnModule(const char* path) {
    PrepareOwnFolders();
    return path && (InFolder(path, g_own.program) || InFolder(path, g_own.kernel));
}

// The mapping of /proc/self/maps that holds an address.
bool FindMapping(uintptr_t address, uintptr_t* start, uintptr_t* end) {
    const int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    char line[256];
    // Kept outside the read loop, since a line can begin in one block of 4096 bytes and end in the
    // next.
    size_t used = 0;
    bool found = false;
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t i = 0; i < got && !found; ++i) {
            const char c = buffer[i];
            if (c != '\n') {
                if (used + 1 < sizeof line) line[used++] = c;  // only the start of a line matters
                continue;
            }
            line[used] = '\0';
            uintptr_t lo = 0, hi = 0;
            const char* p = line;
            // Parses lower-case hex digits and leaves p on the first character that is not one, so
            // the caller can check for the dash. It returns false when there was no digit at all.
            auto hex = [&p](uintptr_t& v) {
                int digits = 0;
                for (;; ++p, ++digits) {
                    const char ch = *p;
                    int d = ch >= '0' && ch <= '9' ? ch - '0' : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10 : -1;
                    if (d < 0) break;
                    v = (v << 4) | static_cast<uintptr_t>(d);
                }
                return digits > 0;
            };
            // A line begins like "7ffd1000-7ffd3000 rw-p". The comma expression steps over the
            // dash before the second number is read. The end address is exclusive, so 7ffd3000
            // itself belongs to a later mapping. The outputs are written only on a match.
            if (hex(lo) && *p == '-' && (++p, hex(hi)) && address >= lo && address < hi) {
                *start = lo;
                *end = hi;
                found = true;
            }
            used = 0;
        }
        if (found) break;
    }
    close(fd);
    return found;
}

template <typename T>
bool ReadWord(const T* address, T* value) {
    // The value may be used only when this returns true; after a failed read its content is not
    // defined for the caller.
    return KwCrashReport_SafeRead(value, address, sizeof(T)) != FALSE;
}

struct ExceptionName {
    DWORD code;
    const char* name;
};
constexpr ExceptionName kNames[] = {
    {0x80000001u, "guard page violation"},
    {0x80000002u, "datatype misalignment"},
    {0x80000003u, "breakpoint"},
    {0x80000004u, "single step"},
    {0xC0000005u, "access violation"},
    {0xC0000006u, "in page error"},
    {0xC0000008u, "invalid handle"},
    {0xC0000017u, "no memory"},
    {0xC000001Du, "illegal instruction"},
    {0xC0000025u, "noncontinuable exception"},
    {0xC0000026u, "invalid disposition"},
    {0xC000008Cu, "array bounds exceeded"},
    {0xC000008Du, "float denormal operand"},
    {0xC000008Eu, "float divide by zero"},
    {0xC000008Fu, "float inexact result"},
    {0xC0000090u, "float invalid operation"},
    {0xC0000091u, "float overflow"},
    {0xC0000092u, "float stack check"},
    {0xC0000093u, "float underflow"},
    {0xC0000094u, "integer divide by zero"},
    {0xC0000095u, "integer overflow"},
    {0xC0000096u, "privileged instruction"},
    {0xC00000FDu, "stack overflow"},
    {0xC000013Au, "control+c exit"},
};

const char* NameOf(DWORD code) {
    for (const ExceptionName& e : kNames)
        if (e.code == code) return e.name;
    // Also the answer for the code 0x40000015 that RecordFromSignal gives an abort, as the table
    // has no entry for it. The signal line of the report then tells what happened.
    return "Unknown Type";
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        default:
            return "signal";
    }
}

// One stack line for the word at `address`; counts module words into *moduleWords.
void StackLine(Out& o, const ULONG_PTR* address, DWORD* flags, long* moduleWords) {
    o.Char(' ');
    o.Hex(reinterpret_cast<uintptr_t>(address), 16);
    o.Str(": ");
    ULONG_PTR value = 0;
    if (!ReadWord(address, &value)) {
        // Sixteen dots stand in for the sixteen digits, so the columns stay aligned.
        o.Str("................ ");
        *flags |= KWSTACK_UNREADABLE;
    } else {
        o.Hex(value, 16);
        o.Char(' ');
        Dl_info info{};
        // dladdr succeeds for an address inside a loaded module, so a pointer to a module's data
        // is marked just like a return address. Such a word is a hint, not proof of a call.
        if (value && dladdr(reinterpret_cast<void*>(value), &info) && info.dli_fbase) {
            const uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
            o.Str(" ");
            o.Hex(base, 16);
            o.Str(" + ");
            // The offset can be looked up in the module's file wherever it was loaded: value
            // 7F0000401A2C with base 7F0000400000 prints 1A2C.
            o.Hex(value - base, 1);
            o.Str(" (");
            o.Str(BaseName(info.dli_fname), kModuleNameMax);
            o.Str(")");
            if (IsOwnModule(info.dli_fname)) {
                *flags |= KWSTACK_OWNMODULE;
                // Only words into the system's own modules count. The report uses this number to
                // decide how far down the stack it still has to search.
                ++*moduleWords;
            } else {
                *flags |= KWSTACK_OTHERMODULE;
            }
        }
    }
    o.Line();
}

// Kind of one stack word for the scan: 0 plain, 1 unreadable, 2 own module, 3 other module.
int WordKind(const ULONG_PTR* address) {
    // Makes the same tests as StackLine but writes nothing, so the scan can pass over plain words
    // without spending buffer on them. Keep the two in step, or the scan's marks will disagree
    // with the printed lines.
    ULONG_PTR value = 0;
    if (!ReadWord(address, &value)) return 1;
    Dl_info info{};
    if (!value || !dladdr(reinterpret_cast<void*>(value), &info) || !info.dli_fbase) return 0;
    return IsOwnModule(info.dli_fname) ? 2 : 3;
}

void Registers(Out& o, const void* context) {
    o.Str("Registers:\r\n");
    if (!context) return;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    const greg_t* g = uc->uc_mcontext.gregs;
    const struct {
        const char* name;
        int index;
    } rows[4][4] = {
        {{"RAX", REG_RAX}, {"RBX", REG_RBX}, {"RCX", REG_RCX}, {"RDX", REG_RDX}},
        {{"RSI", REG_RSI}, {"RDI", REG_RDI}, {"RBP", REG_RBP}, {"RSP", REG_RSP}},
        {{"R8 ", REG_R8}, {"R9 ", REG_R9}, {"R10", REG_R10}, {"R11", REG_R11}},
        {{"R12", REG_R12}, {"R13", REG_R13}, {"R14", REG_R14}, {"R15", REG_R15}},
    };
    for (const auto& row : rows) {
        for (const auto& r : row) {
            o.Char(' ');
            o.Str(r.name);
            o.Char('=');
            o.Hex(static_cast<uint64_t>(g[r.index]), 16, false);
        }
        o.Line();
    }
    // Linux packs the segment registers into one 64-bit slot, 16 bits each, with CS lowest, then
    // GS, then FS. A value of 002B000000000033 prints CS=0033, GS=0000 and FS=0000; the top 16
    // bits are not printed.
    const uint64_t csgsfs = static_cast<uint64_t>(g[REG_CSGSFS]);
    o.Str(" RIP=");
    o.Hex(static_cast<uint64_t>(g[REG_RIP]), 16, false);
    o.Str(" EFLGS=");
    o.Hex(static_cast<uint64_t>(g[REG_EFL]) & 0xFFFFFFFFu, 8, false);
    o.Str(" CS=");
    o.Hex(csgsfs & 0xFFFF, 4, false);
    o.Str(" GS=");
    o.Hex((csgsfs >> 16) & 0xFFFF, 4, false);
    o.Str(" FS=");
    o.Hex((csgsfs >> 32) & 0xFFFF, 4, false);
    o.Str(" ERR=");
    o.Hex(static_cast<uint64_t>(g[REG_ERR]), 1, false);
    o.Str(" TRAP=");
    o.Hex(static_cast<uint64_t>(g[REG_TRAPNO]), 1, false);
    o.Line();
#elif defined(__aarch64__)
    const auto& m = uc->uc_mcontext;
    for (int i = 0; i < 31; ++i) {
        o.Str(" X");
        o.Dec(i);
        if (i < 10) o.Char(' ');
        o.Char('=');
        o.Hex(m.regs[i], 16, false);
        // Ends the line after X3, X7 and so on up to X27. X28 to X30 are left on an open line,
        // which SP then completes.
        if (i % 4 == 3) o.Line();
    }
    o.Str(" SP =");
    o.Hex(m.sp, 16, false);
    o.Line();
    o.Str(" PC=");
    o.Hex(m.pc, 16, false);
    o.Str(" PSTATE=");
    o.Hex(m.pstate, 8, false);
    o.Line();
#else
    (void)uc;
    o.Str(" (not available on this processor)\r\n");
#endif
}

uintptr_t StackPointerOf(const void* context) {
    // Zero means that the stack pointer is unknown. The report then leaves out the stack dump and
    // looks up the stack it is running on instead.
    if (!context) return 0;
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
    return 0;
#endif
}

void Backtrace(Out& o, const void* faultAddress) {
    o.Str("Backtrace:\r\n");
    void* frames[64];
    const int n = backtrace(frames, 64);
    // Start at the faulting frame when the unwinder passed through it; the frames before it
    // are the handler's own.
    int first = 0;
    for (int i = 0; i < n; ++i) {
        // Needs an exact match with the fault's instruction address. Without one, first stays 0
        // and the handler's own frames are listed too.
        if (frames[i] == faultAddress) {
            first = i;
            break;
        }
    }
    for (int i = first; i < n && o.Room() >= kStackLineRoom; ++i) {
        o.Str(" #");
        // Numbering restarts at the faulting frame: if it was found at index 5, it prints as #0
        // and its caller as #1.
        o.Dec(i - first);
        o.Str(" 0x");
        o.Hex(reinterpret_cast<uintptr_t>(frames[i]), 16);
        Dl_info info{};
        if (dladdr(frames[i], &info) && info.dli_fbase) {
            o.Char(' ');
            o.Str(BaseName(info.dli_fname), kModuleNameMax);
            o.Str(" + 0x");
            o.Hex(reinterpret_cast<uintptr_t>(frames[i]) - reinterpret_cast<uintptr_t>(info.dli_fbase), 1);
            // dladdr can find the module but no symbol for the address; the line then ends with
            // the module offset.
            if (info.dli_sname) {
                o.Str(" (");
                o.Str(info.dli_sname, kModuleNameMax);
                o.Char(')');
            }
        }
        o.Line();
    }
}

}  // namespace

BOOL KwCrashReport_SafeRead(void* dst, const void* src, size_t count) {
    // An empty read succeeds even with null pointers, so this test must stay ahead of the null
    // check.
    if (count == 0) return TRUE;
    if (!dst || !src) return FALSE;
    iovec local{dst, count};
    iovec remote{const_cast<void*>(src), count};
    // Restored on every way out that follows, because the code interrupted by a signal may be
    // about to look at errno.
    const int saved = errno;
    // Reads this same process through the kernel. A bad source address comes back as an error or a
    // short count, where a plain copy would raise a second fault.
    const ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
    if (got == static_cast<ssize_t>(count)) {
        errno = saved;
        return TRUE;
    }
    // A short count or an error such as EFAULT means the memory is unreadable, and that is the
    // final answer. Only a call that is missing or forbidden leads on to the pipe.
    if (got >= 0 || (errno != ENOSYS && errno != EPERM)) {
        errno = saved;
        return FALSE;
    }
    // Where the call is not allowed: the kernel checks the source of a pipe write as well.
    int fds[2];
    // Non-blocking, so that neither end can hang the failing process; a transfer that would wait
    // counts as a failure instead.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        errno = saved;
        return FALSE;
    }
    BOOL ok = TRUE;
    auto* out = static_cast<char*>(dst);
    const auto* in = static_cast<const char*>(src);
    for (size_t done = 0; done < count && ok;) {
        // Each piece is read back before the next is written, so the pipe is empty again and 4096
        // bytes fit. A count of 10000 goes as 4096, 4096 and 1808. If a later piece fails, dst
        // already holds the earlier ones.
        const size_t chunk = count - done < 4096 ? count - done : 4096;
        if (write(fds[1], in + done, chunk) != static_cast<ssize_t>(chunk) ||
            read(fds[0], out + done, chunk) != static_cast<ssize_t>(chunk))
            ok = FALSE;
        done += chunk;
    }
    close(fds[0]);
    close(fds[1]);
    errno = saved;
    return ok;
}

unsigned KwErrorHandler_DumpHex(char* out, unsigned size, const void* address, unsigned count) {
    Out o(out, size);
    const auto* p = static_cast<const unsigned char*>(address);
    unsigned remaining = count;
    for (;;) {
        if (o.Room() < kHexLineRoom) break;
        // A count of 20 gives lines of 8, 8 and 4 bytes. The loop runs before it tests the count,
        // so a count of 0 still prints one line with the address and no bytes.
        const unsigned inLine = remaining < 8 ? remaining : 8;
        o.Char(' ');
        o.Hex(reinterpret_cast<uintptr_t>(p), 16);
        o.Str(": ");
        unsigned char bytes[8];
        bool readable[8];
        for (unsigned i = 0; i < 8; ++i) {
            if (i >= inLine) {
                // Blanks as wide as a byte, so the text column of a short last line stays in
                // place.
                o.Str("   ");
                continue;
            }
            // Read byte by byte, so a line that crosses into an unmapped page still shows the
            // bytes before it.
            readable[i] = ReadWord(p + i, &bytes[i]);
            if (readable[i]) {
                o.Hex(bytes[i], 2);
                o.Char(' ');
            } else {
                o.Str(".. ");
            }
        }
        // readable must be tested first, since the byte of a failed read was never set. Codes
        // outside 32 to 126 become dots, which keeps control characters out of the report.
        for (unsigned i = 0; i < inLine; ++i) o.Char(readable[i] && bytes[i] >= 32 && bytes[i] <= 126 ? bytes[i] : '.');
        o.Line();
        if (remaining <= 8) break;
        remaining -= 8;
        p += 8;
    }
    return o.Length();
}

unsigned KwErrorHandler_DumpHexDWords(char* out, unsigned size, const DWORD* address, long count) {
    Out o(out, size);
    // A step of four DWORDs is 16 bytes of address. A count of 6 gives one line of four and one of
    // two; zero or less gives no text.
    for (long i = 0; i < count; i += 4) {
        if (o.Room() < kDwordLineRoom) break;
        o.Char(' ');
        o.Hex(reinterpret_cast<uintptr_t>(address + i), 16);
        o.Str(": ");
        for (long j = i; j < count && j < i + 4; ++j) {
            DWORD v = 0;
            if (ReadWord(address + j, &v)) {
                o.Hex(v, 8);
                o.Char(' ');
            } else {
                o.Str("........ ");
            }
        }
        o.Line();
    }
    return o.Length();
}

// Writes one StackLine for each word while a whole line still has room. The totals are gathered in
// locals, so a caller that does not need them may pass null for flags and moduleWords.
unsigned KwErrorHandler_DumpStack(char* out, unsigned size, const ULONG_PTR* address, long count, DWORD* flags,
                                  long* moduleWords) {
    Out o(out, size);
    DWORD f = 0;
    long modules = 0;
    for (long i = 0; i < count && o.Room() >= kStackLineRoom; ++i) StackLine(o, address + i, &f, &modules);
    if (flags) *flags = f;
    if (moduleWords) *moduleWords = modules;
    return o.Length();
}

unsigned KwErrorHandler_DumpExceptionRecord(char* out, int size, const char* threadName, const KWFAULTRECORD* fault,
                                            unsigned parts) {
    // A negative size is treated as 0. The Out is built before the check for a null fault, so the
    // buffer is terminated in that case too.
    Out o(out, size > 0 ? static_cast<unsigned>(size) : 0);
    if (!fault) return 0;
    if (parts == 0) parts = 0xFF;
    auto full = [&o] { return o.Room() < kReportRoom; };

    if (parts & KWCRASH_EXCEPTION) {
        o.Str("Exception 0x");
        o.Hex(fault->code, 1);
        o.Str(" (");
        o.Str(NameOf(fault->code));
        o.Char(')');
        // Without the two parameters, params holds no access kind or address, and the line goes
        // straight on to the instruction address.
        if (fault->paramCount == 2) {
            o.Str(fault->params[0] ? " WRITE:0x" : " READ:0x");
            o.Hex(fault->params[1], 1);
        }
        o.Str(" IP:0x");
        o.Hex(reinterpret_cast<uintptr_t>(fault->address), 1);
        o.Line();
        if (fault->signal) {
            o.Str("Signal ");
            o.Dec(fault->signal);
            o.Str(" (");
            o.Str(SignalName(fault->signal));
            o.Str(") code ");
            o.Dec(fault->signalCode);
            o.Line();
        }
        if (full()) return o.Length();
    }
    if (parts & KWCRASH_MODULE) {
        Dl_info info{};
        // An instruction address outside the loaded modules, as after a call through a bad
        // pointer, simply gets no module line.
        if (fault->address && dladdr(const_cast<void*>(fault->address), &info) && info.dli_fbase) {
            const uintptr_t base = reinterpret_cast<uintptr_t>(info.dli_fbase);
            o.Str("In Module '");
            o.Str(BaseName(info.dli_fname), kModuleNameMax);
            o.Str("' at Address 0x");
            o.Hex(base, 1);
            o.Str(" + 0x");
            o.Hex(reinterpret_cast<uintptr_t>(fault->address) - base, 1);
            o.Line();
            if (full()) return o.Length();
        }
    }

    uintptr_t sp = StackPointerOf(fault->context);
    // Set only by the thread part below. If that part was not asked for, or the mapping was not
    // found, top stays 0 and the stack dump has no upper bound except an unreadable word. The
    // thread part must therefore stay ahead of the stack part.
    uintptr_t top = 0;
    if (parts & KWCRASH_THREAD) {
        o.Str("Thread: ");
        o.Str(threadName ? threadName : "", kModuleNameMax);
        o.Str(" ID=0x");
        o.Hex(static_cast<uint64_t>(syscall(SYS_gettid)), 1);
        o.Str(" Stack=");
        uintptr_t lo = 0, hi = 0;
        // Without a stack pointer from the context, the address of a local picks the stack this
        // function itself runs on.
        const uintptr_t probe = sp ? sp : reinterpret_cast<uintptr_t>(&lo);
        if (FindMapping(probe, &lo, &hi)) {
            o.Str("0x");
            o.Hex(lo, 1);
            o.Str("-0x");
            o.Hex(hi, 1);
            top = hi;
        }
        o.Line();
        if (full()) return o.Length();
    }
    if ((parts & KWCRASH_REGISTERS) && fault->context) {
        Registers(o, fault->context);
        if (full()) return o.Length();
    }
    if ((parts & KWCRASH_CODEBYTES) && fault->address) {
        o.Str("Bytes at IP:\r\n");
        // The nested dump writes directly into the rest of this buffer, and Advance then takes
        // over its length. The two must stay paired, or the next text would overwrite the dump.
        o.Advance(KwErrorHandler_DumpHex(o.End(), o.Room() + 1, fault->address, 16));
        if (full()) return o.Length();
    }
    if ((parts & KWCRASH_STACK) && sp) {
        o.Str("Stack Dump:\r\n");
        constexpr long kWord = sizeof(ULONG_PTR);
        // Rounds down to a whole word, so a damaged stack pointer still gives aligned reads: with
        // 8-byte words, 7FFE1234 becomes 7FFE1230.
        const auto* words = reinterpret_cast<const ULONG_PTR*>(sp & ~static_cast<uintptr_t>(kWord - 1));
        long first = 16;
        if (top) {
            // Limits the first block to what the mapping still holds: with 0x40 bytes up to top, 8
            // words are shown and not 16.
            const long below = static_cast<long>((top - reinterpret_cast<uintptr_t>(words)) / kWord);
            if (below < first) first = below;
        }
        DWORD flags = 0;
        long modules = 0;
        o.Advance(KwErrorHandler_DumpStack(o.End(), o.Room() + 1, words, first, &flags, &modules));
        if (full()) return o.Length();
        // The deeper words: only those that point into code or cannot be read, with a few words
        // of context after each of the system's own return addresses.
        if (modules < 6) {
            // Ends the scan two words short of the top. A null limit means the top is unknown, and
            // the scan then runs until it meets an unreadable word, the report has its six
            // own-module words, or the buffer is short.
            const ULONG_PTR* limit = top ? reinterpret_cast<const ULONG_PTR*>(top - 2 * kWord) : nullptr;
            int context = 0, contextLines = 0;
            for (const ULONG_PTR* w = words + first; !limit || w < limit; ++w) {
                const int kind = WordKind(w);
                const bool marked = kind != 0;
                // Pointer-like and unreadable words are always written. Plain words are written
                // while context lasts, at most 16 in all. After an own-module word, the next four
                // plain words appear and a fifth is skipped; marked words in between do not use up
                // the four.
                const bool write = marked || (context > 0 && contextLines < 16);
                if (!marked && context > 0) --context;
                if (!write) continue;
                // Checked before the mark is written, so a '>' is not left standing without its
                // line.
                if (o.Room() < kStackLineRoom) return o.Length();
                if (!marked) ++contextLines;
                o.Char(marked ? '>' : ' ');
                o.Advance(KwErrorHandler_DumpStack(o.End(), o.Room() + 1, w, 1, nullptr, nullptr));
                // The first unreadable word is shown once and ends the scan. Going on would fill
                // the report with dots, and without a limit nothing else might stop it.
                if (kind == 1) break;
                if (kind == 2) {
                    context = 4;
                    // The count carries on from the first block: with four own-module words there,
                    // the scan stops after two more.
                    if (++modules >= 6) break;
                }
                if (full()) return o.Length();
            }
        }
        // Adds the last four words of the mapping, the outermost end of the stack, unless the
        // first block already reached that far.
        if (top && reinterpret_cast<uintptr_t>(words + first) < top - 4 * kWord) {
            o.Str("- - -\r\n");
            o.Advance(KwErrorHandler_DumpStack(
                o.End(), o.Room() + 1, reinterpret_cast<const ULONG_PTR*>(top - 4 * kWord), 4, nullptr, nullptr));
        }
        if (full()) return o.Length();
    }
    // Comes last, so it is the first part to be lost when the buffer runs short.
    if (parts & KWCRASH_BACKTRACE) Backtrace(o, fault->address);
    return o.Length();
}

KWFAULTRECORD KwCrashReport_RecordFromSignal(int signal, const void* siginfoPtr, const void* ucontext) {
    KWFAULTRECORD r{};
    r.signal = signal;
    r.context = ucontext;
    const auto* si = static_cast<const siginfo_t*>(siginfoPtr);
    r.signalCode = si ? si->si_code : 0;
    // Positive codes come from the kernel. A signal sent with kill or raise has a code of zero or
    // less, and si_addr then holds no fault address.
    const bool fromHardware = si && si->si_code > 0;
    const void* faultAddress = fromHardware ? si->si_addr : nullptr;
    switch (signal) {
        case SIGSEGV: {
            r.code = 0xC0000005u;
            bool write = false;
#if defined(__x86_64__)
            // Bit 1 of the x86 page fault error code marks a write: error 6 is a write from user
            // code, error 4 a read.
            if (ucontext) write = (static_cast<const ucontext_t*>(ucontext)->uc_mcontext.gregs[REG_ERR] & 2) != 0;
#elif defined(__aarch64__)
            if (ucontext) {
                // The fault's syndrome record among the extra context records; bit 6 marks a write.
                const auto& m = static_cast<const ucontext_t*>(ucontext)->uc_mcontext;
                const unsigned char* p = m.__reserved;
                const unsigned char* end = p + sizeof m.__reserved;
                // Walks records that each start with a 4-byte magic and a 4-byte total size; there
                // must be 8 bytes left to read that head.
                while (p + 8 <= end) {
                    uint32_t magic, size;
                    std::memcpy(&magic, p, 4);
                    std::memcpy(&size, p + 4, 4);
                    // A zero magic ends the list. A size under 8 must stop the walk too, because a
                    // size of 0 would never move p forward.
                    if (magic == 0 || size < 8 || p + size > end) break;
                    if (magic == 0x45535201u && size >= 16) {
                        uint64_t esr;
                        std::memcpy(&esr, p + 8, 8);
                        write = (esr >> 6) & 1;
                        break;
                    }
                    p += size;
                }
            }
#endif
            // A SIGSEGV sent by a program keeps paramCount at 0, so the report claims no read or
            // write address for it.
            if (fromHardware) {
                r.paramCount = 2;
                r.params[0] = write ? 1 : 0;
                r.params[1] = reinterpret_cast<ULONG_PTR>(faultAddress);
            }
            break;
        }
        case SIGBUS:
            // Only a misaligned access has its own code; the other bus errors are reported as in
            // page errors.
            r.code = r.signalCode == BUS_ADRALN ? 0x80000002u : 0xC0000006u;
            break;
        case SIGILL:
            r.code = r.signalCode == ILL_PRVOPC || r.signalCode == ILL_PRVREG ? 0xC0000096u : 0xC000001Du;
            break;
        case SIGFPE:
            switch (r.signalCode) {
                case FPE_INTOVF:
                    r.code = 0xC0000095u;
                    break;
                case FPE_FLTDIV:
                    r.code = 0xC000008Eu;
                    break;
                case FPE_FLTOVF:
                    r.code = 0xC0000091u;
                    break;
                case FPE_FLTUND:
                    r.code = 0xC0000093u;
                    break;
                case FPE_FLTRES:
                    r.code = 0xC000008Fu;
                    break;
                case FPE_FLTINV:
                    r.code = 0xC0000090u;
                    break;
                case FPE_FLTSUB:
                    r.code = 0xC000008Cu;
                    break;
                default:
                    // Takes FPE_INTDIV and any code not listed above, so an unrecognised
                    // arithmetic fault also reads as an integer divide by zero.
                    r.code = 0xC0000094u;
                    break;
            }
            break;
        default:
            r.code = 0x40000015u;
            break;  // an abort: the program ended itself
    }
    // A fallback for when there is no context. For a SIGSEGV, si_addr is the data address that was
    // touched, so the program counter below replaces it whenever it is known; the module, code
    // bytes and backtrace parts need the instruction address.
    r.address = faultAddress;
    if (ucontext) {
        const auto* uc = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
        r.address = reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
        r.address = reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
        (void)uc;
#endif
    }
    return r;
}
