// A stored zip archive made in memory for the provider tests.
#pragma once

#include <zlib.h>

#include <string>
#include <vector>

namespace kwtest {

// A stored (uncompressed) zip archive; mode, when given, is a Unix file mode kept in the
// entry's external attributes (0120777 makes a symbolic link).
struct ZipEntry {
    std::string name;
    std::string data;
    unsigned mode = 0;
};

inline void Put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void Put32(std::string& s, unsigned v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

inline std::string MakeZip(const std::vector<ZipEntry>& entries) {
    std::string out, central;
    for (const ZipEntry& e : entries) {
        const unsigned crc = static_cast<unsigned>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        const unsigned offset = static_cast<unsigned>(out.size());
        Put32(out, 0x04034b50);
        Put16(out, 10);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, 0x5821);
        Put32(out, crc);
        Put32(out, static_cast<unsigned>(e.data.size()));
        Put32(out, static_cast<unsigned>(e.data.size()));
        Put16(out, static_cast<unsigned>(e.name.size()));
        Put16(out, 0);
        out += e.name + e.data;
        Put32(central, 0x02014b50);
        Put16(central, e.mode ? 0x031E : 20);
        Put16(central, 10);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0x5821);
        Put32(central, crc);
        Put32(central, static_cast<unsigned>(e.data.size()));
        Put32(central, static_cast<unsigned>(e.data.size()));
        Put16(central, static_cast<unsigned>(e.name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put32(central, e.mode << 16);
        Put32(central, offset);
        central += e.name;
    }
    const unsigned centralOffset = static_cast<unsigned>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<unsigned>(entries.size()));
    Put16(out, static_cast<unsigned>(entries.size()));
    Put32(out, static_cast<unsigned>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

}  // namespace kwtest
