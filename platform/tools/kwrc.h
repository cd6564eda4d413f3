// The resource compiler's shared pieces: a compiled resource (type, name, language, bytes),
// the error it raises with file and line, and the binary writers the script reader calls.
// Runs on the build machine only; nothing here is linked into the program.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace kwrc {

using Bytes = std::vector<uint8_t>;

// A type or name: a number (1 to 65535) or an upper-case text.
struct Id {
    uint32_t number = 0;
    std::string text;
    bool operator==(const Id& o) const { return number == o.number && text == o.text; }
};

struct Resource {
    Id type;
    Id name;
    uint16_t language = 0;
    Bytes data;
    std::string where;  // "file:line" of its definition, for duplicate reports
};

// A script fault; the message already names the file and line.
struct ScriptError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Little-endian writer of template bytes.
struct Writer {
    Bytes out;
    void U8(uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v) {
        U8(v & 0xFF);
        U8((v >> 8) & 0xFF);
    }
    void U32(uint32_t v) {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void Text(const std::u16string& s) {
        for (char16_t c : s) U16(c);
        U16(0);
    }
    void Align4() {
        while (out.size() % 4) out.push_back(0);
    }
    void Put(const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
};

// UTF-8 to UTF-16; false when the text is no valid UTF-8.
bool ToUtf16(const std::string& utf8, std::u16string& out);

// A PNG file as a packed DIB (32-bit with alpha when any pixel is not opaque, else
// 24-bit, bottom-up). Throws ScriptError naming 'where' when the file cannot be read.
Bytes PngToPackedDib(const std::string& path, const std::string& where);

// Reads scripts into resources; paths in a script are relative to its folder.
void ReadScript(const std::string& path, std::vector<Resource>& out, std::vector<std::string>& inputs);

// The container (see platform/src/resource_format.h) of all resources.
Bytes BuildContainer(const std::vector<Resource>& resources);

}  // namespace kwrc
