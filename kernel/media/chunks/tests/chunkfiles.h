// Test helpers of the chunk tests: byte builders for hand-made files (over the kernel's byte
// fields), whole-file reads and writes, and an open handle that closes itself.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/foundation/bytefields.h"
#include "platform/files.h"
#include "platform/handle.h"

namespace chunktest {

using namespace kwbytes;
using Bytes = std::vector<uint8_t>;

inline void Append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// Fields read at an offset of a byte vector.
inline uint32_t GetLE32(const Bytes& b, size_t at) { return kwbytes::GetLE32(b.data() + at); }
inline uint64_t GetLE64(const Bytes& b, size_t at) { return kwbytes::GetLE64(b.data() + at); }

// A RIFF chunk: id, size, data, pad byte.
inline void Chunk(Bytes& b, const std::string& id, const Bytes& data) {
    // One allocation for the whole chunk (GCC 12 at -O3 also misreads the growth steps as overflows).
    b.reserve(b.size() + id.size() + 4 + data.size() + 1);
    Append(b, id);
    AppendLE32(b, uint32_t(data.size()));
    b.insert(b.end(), data.begin(), data.end());
    if (data.size() & 1) b.push_back(0);
}

inline void WriteFileBytes(const std::string& path, const Bytes& b) {
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

inline Bytes ReadFileBytes(const std::string& path) {
    std::ifstream i(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(i), std::istreambuf_iterator<char>());
}

class File {
  public:
    explicit File(const std::string& path, bool write = true)
        : h_(CreateFileA(path.c_str(), GENERIC_READ | (write ? GENERIC_WRITE : 0), FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
    ~File() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    HANDLE get() const { return h_; }
    int64_t Pos() const {
        LARGE_INTEGER z, now;
        z.QuadPart = 0;
        SetFilePointerEx(h_, z, &now, FILE_CURRENT);
        return now.QuadPart;
    }
    void Seek(int64_t at) const {
        LARGE_INTEGER d;
        d.QuadPart = at;
        SetFilePointerEx(h_, d, nullptr, FILE_BEGIN);
    }

  private:
    HANDLE h_;
};

}  // namespace chunktest
