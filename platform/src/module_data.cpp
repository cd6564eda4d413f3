// Modules loaded as data: language library files (a resource container on its own) and
// library files opened only for their resources, whose linked-in resource section is read
// from the file. Nothing of such a file is ever executed. Every size and offset of the file
// is checked before use; a damaged file is refused with ERROR_BAD_FORMAT. Load: one language
// library per module at start-up, version look-ups now and then.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/module.h"
#include "platform/src/module_internal.h"
#include "platform/src/resource_format.h"
#include "platform/src/resource_internal.h"

namespace kwplat::mod {
namespace {

// The section the resource compiler puts a module's block into.
constexpr char kSectionName[] = "kw_resources";

struct DataModule {
    std::string path;
    long loads = 0;
    std::unique_ptr<uint32_t[]> storage;  // 4-byte aligned copy of the container bytes
    size_t size = 0;
    res::Container container;
};

std::mutex& Lock() {
    static std::mutex m;
    return m;
}
// Records by handle; the handle is the record's address plus one.
std::map<HMODULE, std::unique_ptr<DataModule>>& Records() {
    static auto* records = new std::map<HMODULE, std::unique_ptr<DataModule>>();
    return *records;
}

HMODULE HandleOf(DataModule* m) {
    return reinterpret_cast<HMODULE>(reinterpret_cast<uintptr_t>(m) | 1u);
}

class Fd {
public:
    explicit Fd(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool ReadAt(int fd, uint64_t offset, void* out, size_t n) {
    auto* p = static_cast<uint8_t*>(out);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, static_cast<off_t>(offset));
        if (r <= 0) return false;
        p += r;
        offset += uint64_t(r);
        n -= size_t(r);
    }
    return true;
}

bool FileSize(int fd, uint64_t& size) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = uint64_t(st.st_size);
    return true;
}

// Where the resource section of a 64-bit ELF file lies; size 0 when it has none.
// False when the file is no ELF file we can read.
bool FindElfSection(int fd, uint64_t fileSize, uint64_t& offset, uint64_t& size) {
    Elf64_Ehdr eh{};
    if (fileSize < sizeof eh || !ReadAt(fd, 0, &eh, sizeof eh)) return false;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB)
        return false;
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 || eh.e_shnum >= SHN_LORESERVE ||
        eh.e_shstrndx >= eh.e_shnum)
        return false;
    if (eh.e_shoff > fileSize || uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > fileSize - eh.e_shoff) return false;
    auto sections = std::make_unique<Elf64_Shdr[]>(eh.e_shnum);
    if (!ReadAt(fd, eh.e_shoff, sections.get(), eh.e_shnum * sizeof(Elf64_Shdr))) return false;
    const Elf64_Shdr& names = sections[eh.e_shstrndx];
    if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset || names.sh_size > (1u << 24))
        return false;
    auto table = std::make_unique<char[]>(names.sh_size + 1);
    if (!ReadAt(fd, names.sh_offset, table.get(), names.sh_size)) return false;
    table[names.sh_size] = 0;
    offset = size = 0;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr& s = sections[i];
        if (s.sh_name >= names.sh_size || std::strcmp(table.get() + s.sh_name, kSectionName) != 0) continue;
        if (s.sh_type == SHT_NOBITS || s.sh_offset > fileSize || s.sh_size > fileSize - s.sh_offset) return false;
        offset = s.sh_offset;
        size = s.sh_size;
        return true;
    }
    return true;
}

// Reads the container bytes of the file into the record; false when the file is damaged.
bool ReadContainer(const std::string& path, DataModule& m) {
    Fd fd(path);
    uint64_t fileSize = 0;
    if (fd.get() < 0 || !FileSize(fd.get(), fileSize)) return false;
    char magic[4] = {};
    uint64_t offset = 0, size = 0;
    if (fileSize >= 4 && ReadAt(fd.get(), 0, magic, 4) && std::memcmp(magic, res::kMagic, 4) == 0) {
        size = fileSize;
    } else if (!FindElfSection(fd.get(), fileSize, offset, size)) {
        return false;
    }
    if (size == 0) return true;  // a library without resources
    if (size > res::kMaxSize) return false;
    m.storage = std::make_unique<uint32_t[]>((size + 3) / 4);
    if (!ReadAt(fd.get(), offset, m.storage.get(), size)) return false;
    m.size = size;
    return res::ParseContainer(reinterpret_cast<const uint8_t*>(m.storage.get()), size, m.container);
}

DataModule* Find(HMODULE module) {
    auto& records = Records();
    auto it = records.find(module);
    return it == records.end() ? nullptr : it->second.get();
}

}  // namespace

bool IsDataFile(const std::string& path) {
    Fd fd(path);
    char magic[4] = {};
    return fd.get() >= 0 && ReadAt(fd.get(), 0, magic, 4) && std::memcmp(magic, res::kMagic, 4) == 0;
}

HMODULE LoadDataModule(const std::string& path) {
    std::lock_guard<std::mutex> g(Lock());
    for (auto& [handle, m] : Records()) {
        if (m->path == path) {
            ++m->loads;
            return handle;
        }
    }
    auto m = std::make_unique<DataModule>();
    m->path = path;
    m->loads = 1;
    if (!ReadContainer(path, *m)) {
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    HMODULE handle = HandleOf(m.get());
    res::RegisterContainer(&m->container);
    Records().emplace(handle, std::move(m));
    return handle;
}

bool IsDataModule(HMODULE module) {
    if (!(reinterpret_cast<uintptr_t>(module) & 1u)) return false;
    std::lock_guard<std::mutex> g(Lock());
    return Find(module) != nullptr;
}

BOOL FreeDataModule(HMODULE module) {
    std::unique_ptr<DataModule> gone;
    {
        std::lock_guard<std::mutex> g(Lock());
        auto& records = Records();
        auto it = records.find(module);
        if (it == records.end()) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return FALSE;
        }
        if (--it->second->loads > 0) return TRUE;
        gone = std::move(it->second);
        records.erase(it);
    }
    res::UnregisterContainer(&gone->container);
    return TRUE;
}

bool DataModulePath(HMODULE module, std::string& path) {
    std::lock_guard<std::mutex> g(Lock());
    DataModule* m = Find(module);
    if (!m) return false;
    path = m->path;
    return true;
}

const res::Container* DataModuleContainer(HMODULE module) {
    std::lock_guard<std::mutex> g(Lock());
    DataModule* m = Find(module);
    return m ? &m->container : nullptr;
}

}  // namespace kwplat::mod
