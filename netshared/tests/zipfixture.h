// A stored zip archive made in memory for the provider tests.
#pragma once

#include <zlib.h>

#include <string>
#include <vector>

namespace kwtest {

// A stored (uncompressed) zip archive; mode, when given, is a Unix file mode kept in the
// entry's external attributes (0120777 makes a symbolic link). An entry of zeros is deflated
// instead: a small archive that unpacks to a great deal.
struct ZipEntry {
    std::string name;
    std::string data;
    unsigned mode = 0;
    // When nonzero, this is the uncompressed size of the entry, and data is ignored.
    unsigned zeros = 0;
};

// Raw deflate of n zero bytes, and their CRC.
inline std::string DeflateZeros(unsigned n, unsigned* crc) {
    // One block of zeros is fed repeatedly, so memory use does not grow with n. For n = 2500000
    // the passes take 1048576, 1048576 and 402848 bytes.
    const std::string block(1 << 20, '\0');
    z_stream z{};
    // Negative window bits give a raw stream without zlib header or trailer, which is the form a
    // zip entry holds.
    deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    std::string buf(1 << 16, '\0');
    unsigned long c = crc32(0, nullptr, 0);
    unsigned left = n;
    int flush = Z_NO_FLUSH;
    do {
        const unsigned take = left < block.size() ? left : static_cast<unsigned>(block.size());
        // The checksum covers the bytes before compression, as zip requires.
        c = crc32(c, reinterpret_cast<const Bytef*>(block.data()), take);
        left -= take;
        // Z_FINISH goes with the last block only, and it also ends the outer loop. With n = 0 a
        // single empty pass still closes the stream.
        flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        z.avail_in = take;
        // A completely filled buffer may mean more output is pending, so deflate runs again until
        // space is left over; by then the block has been consumed.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf.data());
            z.avail_out = static_cast<uInt>(buf.size());
            deflate(&z, flush);
            out.append(buf.data(), buf.size() - z.avail_out);
        } while (z.avail_out == 0);
    } while (flush != Z_FINISH);
    deflateEnd(&z);
    *crc = static_cast<unsigned>(c);
    return out;
}

inline void Put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so together with Put16 the value is little-endian: 0x04034b50 becomes the bytes
// 50 4B 03 04.
inline void Put32(std::string& s, unsigned v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// Grows two strings in step: out receives a local header and the content for each entry, central
// the matching directory record. The directory can only follow once all the content is in place.
// Names are written as given, without checks.
inline std::string MakeZip(const std::vector<ZipEntry>& entries) {
    std::string out, central;
    for (const ZipEntry& e : entries) {
        unsigned crc = static_cast<unsigned>(
            crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
        // For an entry of zeros this replaces the checksum just computed from data.
        const std::string data = e.zeros ? DeflateZeros(e.zeros, &crc) : e.data;
        const unsigned size = e.zeros ? e.zeros : static_cast<unsigned>(e.data.size());
        const unsigned method = e.zeros ? 8 : 0;
        // Must be read before the local header is appended, as the directory points to the
        // header's start. After a first entry named "a" holding 3 bytes, the next offset is 30 + 1
        // + 3 = 34.
        const unsigned offset = static_cast<unsigned>(out.size());
        Put32(out, 0x04034b50);
        Put16(out, e.zeros ? 20 : 10);
        Put16(out, 0);
        Put16(out, method);
        Put16(out, 0);
        Put16(out, 0x5821);
        Put32(out, crc);
        Put32(out, static_cast<unsigned>(data.size()));
        Put32(out, size);
        Put16(out, static_cast<unsigned>(e.name.size()));
        Put16(out, 0);
        out += e.name + data;
        Put32(central, 0x02014b50);
        // A high byte of 3 names Unix as the creating system, which tells readers to look for a
        // file mode in the external attributes.
        Put16(central, e.mode ? 0x031E : 20);
        Put16(central, e.zeros ? 20 : 10);
        Put16(central, 0);
        Put16(central, method);
        Put16(central, 0);
        Put16(central, 0x5821);
        Put32(central, crc);
        Put32(central, static_cast<unsigned>(data.size()));
        Put32(central, size);
        Put16(central, static_cast<unsigned>(e.name.size()));
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        // The mode sits in the upper 16 bits: 0120777 is 0xA1FF and is stored as 0xA1FF0000.
        Put32(central, e.mode << 16);
        Put32(central, offset);
        central += e.name;
    }
    // Taken before central is appended, so it marks where the directory begins.
    const unsigned centralOffset = static_cast<unsigned>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    Put16(out, 0);
    Put16(out, 0);
    // The count appears twice, for this disk and for the whole archive, which are the same here.
    // The fields are 16 bits wide, so 65535 entries is the limit.
    Put16(out, static_cast<unsigned>(entries.size()));
    Put16(out, static_cast<unsigned>(entries.size()));
    Put32(out, static_cast<unsigned>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

}  // namespace kwtest
