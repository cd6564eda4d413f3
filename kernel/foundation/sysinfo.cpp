// The system information text of the about box (operating system, languages, processor,
// display, memory and, on request, a debug section) and the label column of property listings
// that formats it. Values are the Linux ones (uname, sysconf, sysinfo, CPUID). Not the about
// sheet itself (aboutbox.cpp). Load: once per about box.
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <sched.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "kernel/foundation/aboutbox.h"
#include "kernel/foundation/cpuinfo.h"
#include "kernel/foundation/locale.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/platforminfo.h"
#include "kernel/foundation/uilook.h"
#include "platform/controls.h"
#include "platform/gdi.h"
#include "platform/window.h"

int KwFormatPropLabel(const char* label, int width, char* buffer, int size) {
    const int w = std::min(width, size);
    if (!buffer || size <= 0) return w;
    std::string text = "    ";
    const std::string name = label ? label : "";
    text += name.substr(0, static_cast<size_t>(std::max(0, w - 4)));
    text += ':';
    if (static_cast<int>(text.size()) < w - 1) text.append(static_cast<size_t>(w - 1) - text.size(), ' ');
    // The colon may take the text one past the width; it still never passes the buffer.
    if (static_cast<int>(text.size()) > size - 1) text.resize(static_cast<size_t>(size - 1));
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return w;
}

namespace {

struct Registers {
    unsigned a = 0, b = 0, c = 0, d = 0;
};
Registers Cpuid(unsigned leaf) {
    Registers r;
#if defined(__x86_64__) || defined(__i386__)
    __cpuid_count(leaf, 0, r.a, r.b, r.c, r.d);
#else
    (void)leaf;
#endif
    return r;
}

// English language names by primary language number or by two-letter code.
struct Language {
    unsigned primary;
    const char* code;
    const char* name;
};
constexpr Language kLanguages[] = {
    {0x04, "zh", "Chinese"},    {0x05, "cs", "Czech"},     {0x06, "da", "Danish"},    {0x07, "de", "German"},
    {0x08, "el", "Greek"},      {0x09, "en", "English"},   {0x0A, "es", "Spanish"},   {0x0B, "fi", "Finnish"},
    {0x0C, "fr", "French"},     {0x0E, "hu", "Hungarian"}, {0x10, "it", "Italian"},   {0x11, "ja", "Japanese"},
    {0x12, "ko", "Korean"},     {0x13, "nl", "Dutch"},     {0x14, "nb", "Norwegian"}, {0x15, "pl", "Polish"},
    {0x16, "pt", "Portuguese"}, {0x19, "ru", "Russian"},   {0x1D, "sv", "Swedish"},   {0x1F, "tr", "Turkish"},
};

std::string NameOfLcid(LCID lcid) {
    const unsigned primary = lcid & 0x3FF;
    for (const Language& l : kLanguages)
        if (l.primary == primary) return l.name;
    return {};
}

// "de_DE.UTF-8" and the like; the C (POSIX) locale, which every system has, speaks English.
std::string NameOfLocale(const std::string& locale) {
    const std::string code = locale.substr(0, locale.find_first_of("_.@"));
    if (code == "C" || code == "POSIX") return "English";
    if (code.size() < 2) return {};
    for (const Language& l : kLanguages)
        if (code == l.code) return l.name;
    return {};
}

std::string UserLocale() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) return v;
    }
    return {};
}

std::string SystemLocale() {
    for (const char* path : {"/etc/default/locale", "/etc/locale.conf"}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("LANG=", 0) != 0) continue;
            std::string v = line.substr(5);
            v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
            return v;
        }
    }
    return {};
}

const char* ProcessorClass(DWORD level) {
    static const char* const names[] = {"Generic",    "i486",        "Pentium",  "Pentium Pro",
                                        "Pentium II", "Pentium III", "Pentium 4"};
    return level <= 6 ? names[level] : "Generic";
}

// The distribution's name and version ("Debian GNU/Linux 12"), empty when it names none. Its
// long name with the release's nickname would not fit beside the label.
std::string SystemName() {
    for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(path);
        if (!in) continue;
        std::string line, name, version, pretty;
        auto value = [&](const char* key, std::string& out) {
            const size_t n = std::strlen(key);
            if (line.compare(0, n, key) != 0) return;
            out = line.substr(n);
            out.erase(std::remove(out.begin(), out.end(), '"'), out.end());
        };
        while (std::getline(in, line)) {
            value("NAME=", name);
            value("VERSION_ID=", version);
            value("PRETTY_NAME=", pretty);
        }
        if (!name.empty()) return version.empty() ? name : name + " " + version;
        return pretty;
    }
    return {};
}

// The processor's brand string: CPUID's extended leaves, else the kernel's "model name".
std::string ProcessorBrand() {
    std::string brand;
#if defined(__x86_64__) || defined(__i386__)
    if (Cpuid(0x80000000u).a >= 0x80000004u) {
        char text[49] = {};
        for (unsigned i = 0; i < 3; ++i) {
            const Registers r = Cpuid(0x80000002u + i);
            std::memcpy(text + i * 16, &r.a, 4);
            std::memcpy(text + i * 16 + 4, &r.b, 4);
            std::memcpy(text + i * 16 + 8, &r.c, 4);
            std::memcpy(text + i * 16 + 12, &r.d, 4);
        }
        brand = text;
    }
#endif
    if (brand.empty()) {
        std::ifstream in("/proc/cpuinfo");
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("model name", 0) != 0) continue;
            const size_t colon = line.find(':');
            if (colon != std::string::npos) brand = line.substr(colon + 1);
            break;
        }
    }
    const size_t first = brand.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    brand.erase(0, first);
    while (!brand.empty() && brand.back() == ' ') brand.pop_back();
    return brand;
}

const char* YesNo(bool v) {
    return v ? "Yes" : "No";
}

std::string Hex(unsigned long long v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.08llXh", v);
    return text;
}

// Memory figures in units of 102,400 bytes, as the "$.1z" conversion shows them in "MB".
int MemoryUnits(unsigned long long bytes) {
    return static_cast<int>(std::min<unsigned long long>(bytes / 102400, INT_MAX));
}

class Writer {
public:
    explicit Writer(HWND edit) : edit_(edit) {}
    const char* Label(const char* label) {
        KwFormatPropLabel(label, 30, label_, sizeof label_);
        return label_;
    }
    void Heading(const char* text) { KwMEditPrintF(edit_, "%s", text); }
    void Text(const char* label, const std::string& value) {
        KwMEditPrintF(edit_, "%s%s", Label(label), value.c_str());
    }
    HWND edit() const { return edit_; }

private:
    HWND edit_;
    char label_[128];
};

}  // namespace

void KwSysInfo_Fill(HWND edit, bool debug, const char* extraText) {
    KwMEditPrintF(edit, nullptr);
    SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(102)), TRUE);
    Writer w(edit);

    w.Heading("Operating System");
    // The system this runs on, not the version the compatibility checks are told.
    utsname names{};
    const bool named = uname(&names) == 0;
    std::string platform = SystemName();
    if (platform.empty()) platform = named ? names.sysname : "Unknown";
    w.Text("Platform", platform);
    w.Text("Version", named ? std::string(names.sysname) + " " + names.release : std::string("Unknown"));
    // The system's language where the settings name none: that of its locale, else the user's.
    const std::string systemLocale = NameOfLocale(SystemLocale());
    const std::string userLocale = NameOfLocale(UserLocale());
    std::string language = NameOfLcid(KwLang_GetSystemLocale());
    if (language.empty()) language = systemLocale.empty() ? userLocale : systemLocale;
    w.Text("Language", language);
    w.Text("System locale", systemLocale.empty() ? userLocale : systemLocale);
    w.Text("User locale", userLocale);

    const DWORD cpu = KwGetCPUSupport(0);
    const int maxLeaf = KwCpu_GetMaxLeaf();
    w.Heading("\r\nProcessor");
    const std::string brand = ProcessorBrand();
    w.Text("Class", brand.empty() ? ProcessorClass(cpu & KWCPU_LEVELMASK) : brand);
    if (maxLeaf != -1) {
        const Registers r = Cpuid(0);
        char vendor[13] = {};
        std::memcpy(vendor, &r.b, 4);
        std::memcpy(vendor + 4, &r.d, 4);
        std::memcpy(vendor + 8, &r.c, 4);
        w.Text("Identifier", vendor);
    }
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    KwMEditPrintF(edit, "%s$u", w.Label("Number of processors"), static_cast<unsigned>(std::max(1L, processors)));
    w.Text("MMX available", YesNo(cpu & KWCPU_MMX));
    w.Text("SSE available", YesNo(cpu & KWCPU_SSE));
    w.Text("SSE2 available", YesNo(cpu & KWCPU_SSE2));

    w.Heading("\r\nDisplay");
    HDC screen = GetDC(nullptr);
    KwMEditPrintF(edit, "%s%dx%dx%d", w.Label("Primary"), screen ? GetDeviceCaps(screen, HORZRES) : 0,
                  screen ? GetDeviceCaps(screen, VERTRES) : 0, screen ? GetDeviceCaps(screen, BITSPIXEL) : 0);
    if (screen) ReleaseDC(nullptr, screen);

    struct sysinfo memory {};
    sysinfo(&memory);
    const unsigned long long unit = memory.mem_unit ? memory.mem_unit : 1;
    // The address space a process may use: its limit, else the user half of the 47-bit space.
    unsigned long long addressSpace = 0x7FFFFFFF0000ull;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) addressSpace = limit.rlim_cur;
    // The virtual memory a program can have is what the system can back, memory and swap
    // together, within that space (the space alone reads as some hundred million MB).
    const unsigned long long virtualBytes =
        std::min(addressSpace, (static_cast<unsigned long long>(memory.totalram) + memory.totalswap) * unit);
    w.Heading("\r\nMemory");
    KwMEditPrintF(edit, "%s$.1z MB", w.Label("Physical memory"), MemoryUnits(memory.totalram * unit));
    KwMEditPrintF(edit, "%s$.1z MB", w.Label("Paging memory available"), MemoryUnits(memory.totalswap * unit));
    KwMEditPrintF(edit, "%s$.1z MB", w.Label("Virtual memory possible"), MemoryUnits(virtualBytes));

    if (debug) {
        w.Heading("\r\nDebug");
        cpu_set_t set;
        CPU_ZERO(&set);
        unsigned long long mask = 0;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            for (int i = 0; i < 64; ++i)
                if (CPU_ISSET(i, &set)) mask |= 1ull << i;
        w.Text("Active processor mask", Hex(mask));
        const unsigned long long total = memory.totalram * unit;
        // What the system could hand out now, caches included; sysinfo alone counts caches as used.
        unsigned long long free = (memory.freeram + memory.bufferram) * unit;
        std::ifstream meminfo("/proc/meminfo");
        for (std::string key; meminfo >> key;) {
            unsigned long long kb = 0;
            meminfo >> kb;
            if (key == "MemAvailable:") {
                free = kb * 1024;
                break;
            }
            meminfo.ignore(256, '\n');
        }
        free = std::min(free, total);
        const int load = total ? static_cast<int>(100 - free * 100 / total) : 0;
        KwMEditPrintF(edit, "%s%d %%", w.Label("Memory load (current)"), load);
        const long page = sysconf(_SC_PAGESIZE);
        // Mappings are placed at page granularity on this system.
        KwMEditPrintF(edit, "%s$u KB", w.Label("Page size"), static_cast<unsigned>(page / 1024));
        KwMEditPrintF(edit, "%s$u KB", w.Label("Allocation granularity"), static_cast<unsigned>(page / 1024));
        unsigned long long minAddress = 0x10000;
        std::ifstream("/proc/sys/vm/mmap_min_addr") >> minAddress;
        w.Text("Min. app address", Hex(minAddress));
        w.Text("Max. app address", Hex(addressSpace - 1));
        w.Text("CMOV available", YesNo(cpu & KWCPU_CMOV));
        w.Text("FCOMI available", YesNo(cpu & KWCPU_CMOVFPU));
        w.Text("RDTSC available", YesNo(cpu & KWCPU_TSC));
        if (maxLeaf != -1) KwMEditPrintF(edit, "%s%d", w.Label("CPU ID level supported"), maxLeaf);
        if (maxLeaf >= 1) {
            const Registers r = Cpuid(1);
            w.Text("Version info (EAX)", Hex(r.a));
            w.Text("Features (EDX)", Hex(r.d));
        }
        if (maxLeaf >= 2) {
            const Registers r = Cpuid(2);
            w.Text("Cache/TLB (EAX)", Hex(r.a));
            w.Text("Cache/TLB (EBX)", Hex(r.b));
            w.Text("Cache/TLB (ECX)", Hex(r.c));
            w.Text("Cache/TLB (EDX)", Hex(r.d));
        }
    }

    if (extraText) {
        SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
        SendMessageA(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>("\r\n"));
        SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(-1), -1);
        SendMessageA(edit, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(extraText));
    }
    // The appends left the view at the end: the page opens at its first line.
    SendMessageA(edit, EM_SETSEL, 0, 0);
    SendMessageA(edit, EM_SCROLLCARET, 0, 0);
}
