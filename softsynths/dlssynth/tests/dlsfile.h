// A DLS level 1 file the tests write themselves: one melodic instrument (bank 0, the given
// program) whose one region plays a looped sine sample over all keys, and a collection name.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dlstest {

class Riff {
public:
    void U16(uint32_t v) {
        for (int i = 0; i < 2; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    void Tag(const char* t) { b.insert(b.end(), t, t + 4); }
    size_t Open(const char* id, const char* type = nullptr) {
        Tag(id);
        const size_t at = b.size();
        U32(0);
        if (type) Tag(type);
        return at;
    }
    void Close(size_t at) {
        const uint32_t n = uint32_t(b.size() - at - 4);
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(n >> (8 * i));
        if (n & 1) b.push_back(0);
    }
    void Text(const char* id, const std::string& text) {
        const size_t at = Open(id);
        b.insert(b.end(), text.begin(), text.end());
        b.push_back(0);
        Close(at);
    }
    std::vector<uint8_t> b;
};

// Writes the file; false when it cannot be written.
inline bool WriteSineDls(const std::string& path, const std::string& setName, uint32_t program = 0,
                         const std::string& instrumentName = "Sine") {
    constexpr uint32_t kRate = 44100, kFrames = 441;  // one period of 100 Hz
    Riff r;
    const size_t riff = r.Open("RIFF", "DLS ");
    size_t c = r.Open("colh");
    r.U32(1);
    r.Close(c);
    const size_t lins = r.Open("LIST", "lins");
    const size_t ins = r.Open("LIST", "ins ");
    c = r.Open("insh");
    r.U32(1);        // regions
    r.U32(0);        // bank
    r.U32(program);  // program
    r.Close(c);
    const size_t lrgn = r.Open("LIST", "lrgn");
    const size_t rgn = r.Open("LIST", "rgn ");
    c = r.Open("rgnh");
    r.U16(0), r.U16(127), r.U16(0), r.U16(127), r.U16(0), r.U16(0);
    r.Close(c);
    c = r.Open("wsmp");
    r.U32(20), r.U16(69), r.U16(0), r.U32(0), r.U32(0), r.U32(1);
    r.U32(16), r.U32(0), r.U32(0), r.U32(kFrames);
    r.Close(c);
    c = r.Open("wlnk");
    r.U16(0), r.U16(0), r.U32(1), r.U32(0);
    r.Close(c);
    r.Close(rgn);
    r.Close(lrgn);
    size_t info = r.Open("LIST", "INFO");
    r.Text("INAM", instrumentName);
    r.Close(info);
    r.Close(ins);
    r.Close(lins);
    c = r.Open("ptbl");
    r.U32(8), r.U32(1), r.U32(0);
    r.Close(c);
    const size_t wvpl = r.Open("LIST", "wvpl");
    const size_t wave = r.Open("LIST", "wave");
    c = r.Open("fmt ");
    r.U16(1), r.U16(1), r.U32(kRate), r.U32(kRate * 2), r.U16(2), r.U16(16);
    r.Close(c);
    c = r.Open("data");
    // The loop is exactly one period, so it joins without a click.
    for (uint32_t i = 0; i < kFrames; ++i)
        r.U16(uint16_t(int16_t(std::lround(24000.0 * std::sin(2.0 * M_PI * double(i) / double(kFrames))))));
    r.Close(c);
    r.Close(wave);
    r.Close(wvpl);
    info = r.Open("LIST", "INFO");
    r.Text("INAM", setName);
    r.Close(info);
    r.Close(riff);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(r.b.data(), 1, r.b.size(), f) == r.b.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace dlstest
