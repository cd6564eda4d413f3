// Builds zip archives byte by byte for the reader tests: any names (hostile ones too), stored
// or deflated data, and a hook to damage the result.
#pragma once

#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

namespace ziptest {

// One archive member to build. The CRC and uncompressed size in the headers come from data even
// when raw replaces the stored bytes, so a test can make the two disagree.
struct Entry {
    Entry(std::string n, std::string d, int m = 0, unsigned f = 0)
        : name(std::move(n)), data(std::move(d)), method(m), flags(f) {}
    std::string name;
    std::string data;
    int method = 0;      // 0 stored, 8 deflated
    unsigned flags = 0;  // general-purpose flags (bit 11: UTF-8 name)
    std::string raw;     // deflate data to store as it is (method 8), when not empty
};

// Appends the low 16 bits of v, low byte first, as zip lays out its fields: 0x4B50 becomes the
// bytes 50 4B. Higher bits are dropped.
inline void P16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void P32(std::string& s, unsigned v) {
    P16(s, v & 0xFFFF);
    P16(s, v >> 16);
}

// Window bits of -15 ask zlib for raw deflate without header or trailer, the form zip stores. The
// buffer is sized from deflateBound, so a single Z_FINISH call takes the whole input, and
// total_out then trims the unused tail.
inline std::string Deflate(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, in.size()) + 16, 0);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Writes local headers and data into out while collecting the matching central records in dir,
// which is appended once the members are in place.
inline std::string Build(const std::vector<Entry>& entries, const std::string& comment = "") {
    std::string out, dir;
    for (const auto& e : entries) {
        const std::string stored = !e.raw.empty() ? e.raw : e.method == 8 ? Deflate(e.data) : e.data;
        const unsigned crc = crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()));
        // Taken before the header is written, because the central record must point at the local
        // header; the first entry gets 0.
        const unsigned offset = static_cast<unsigned>(out.size());
        P32(out, 0x04034B50);
        P16(out, 20);
        P16(out, e.flags);
        P16(out, e.method);
        P16(out, 0);
        // DOS date: years since 1980 from bit 9, month from bit 5, day in the low bits.
        P16(out, (44 << 9) | (1 << 5) | 1);
        P32(out, crc);
        P32(out, static_cast<unsigned>(stored.size()));
        P32(out, static_cast<unsigned>(e.data.size()));
        P16(out, static_cast<unsigned>(e.name.size()));
        P16(out, 0);
        out += e.name + stored;
        P32(dir, 0x02014B50);
        P16(dir, 20);
        P16(dir, 20);
        P16(dir, e.flags);
        P16(dir, e.method);
        P16(dir, 0);
        P16(dir, (44 << 9) | (1 << 5) | 1);
        P32(dir, crc);
        P32(dir, static_cast<unsigned>(stored.size()));
        P32(dir, static_cast<unsigned>(e.data.size()));
        P16(dir, static_cast<unsigned>(e.name.size()));
        P16(dir, 0);
        P16(dir, 0);
        P16(dir, 0);
        P16(dir, 0);
        P32(dir, 0);
        P32(dir, offset);
        dir += e.name;
    }
    const unsigned dirOffset = static_cast<unsigned>(out.size());
    out += dir;
    P32(out, 0x06054B50);
    P16(out, 0);
    P16(out, 0);
    P16(out, static_cast<unsigned>(entries.size()));
    P16(out, static_cast<unsigned>(entries.size()));
    P32(out, static_cast<unsigned>(dir.size()));
    P32(out, dirOffset);
    P16(out, static_cast<unsigned>(comment.size()));
    out += comment;
    return out;
}

}  // namespace ziptest
