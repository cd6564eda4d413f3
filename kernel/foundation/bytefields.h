// Fields of stored and sent records: little- and big-endian integers read from and written
// into byte buffers or appended to a byte vector, and a GUID as its 16 stored bytes. Every
// reader and writer of a file, stream or registry record goes field by field through these.
// Header only and unchecked: the caller has bounded the buffer before it reads or writes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace kwbytes {

inline uint16_t GetLE16(const BYTE* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t GetLE32(const BYTE* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t GetLE64(const BYTE* p) { return uint64_t(GetLE32(p)) | uint64_t(GetLE32(p + 4)) << 32; }
inline uint16_t GetBE16(const BYTE* p) { return uint16_t(p[1] | p[0] << 8); }
inline uint32_t GetBE32(const BYTE* p) {
    return uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}

inline void PutLE16(BYTE* p, uint16_t v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
}
inline void PutLE32(BYTE* p, uint32_t v) {
    p[0] = BYTE(v);
    p[1] = BYTE(v >> 8);
    p[2] = BYTE(v >> 16);
    p[3] = BYTE(v >> 24);
}
inline void PutLE64(BYTE* p, uint64_t v) {
    PutLE32(p, uint32_t(v));
    PutLE32(p + 4, uint32_t(v >> 32));
}
inline void PutBE16(BYTE* p, uint16_t v) {
    p[1] = BYTE(v);
    p[0] = BYTE(v >> 8);
}
inline void PutBE32(BYTE* p, uint32_t v) {
    p[3] = BYTE(v);
    p[2] = BYTE(v >> 8);
    p[1] = BYTE(v >> 16);
    p[0] = BYTE(v >> 24);
}

inline void AppendLE16(std::vector<BYTE>& b, uint16_t v) {
    b.push_back(BYTE(v));
    b.push_back(BYTE(v >> 8));
}
inline void AppendLE32(std::vector<BYTE>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(BYTE(v >> (8 * i)));
}
inline void AppendLE64(std::vector<BYTE>& b, uint64_t v) {
    AppendLE32(b, uint32_t(v));
    AppendLE32(b, uint32_t(v >> 32));
}
inline void AppendBE16(std::vector<BYTE>& b, uint16_t v) {
    b.push_back(BYTE(v >> 8));
    b.push_back(BYTE(v));
}
inline void AppendBE32(std::vector<BYTE>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(BYTE(v >> (8 * i)));
}

// A GUID as its 16 stored bytes: the first three groups little-endian, the last eight as they are.
inline void GuidToBytes(const GUID& g, BYTE out[16]) {
    PutLE32(out, g.Data1);
    PutLE16(out + 4, g.Data2);
    PutLE16(out + 6, g.Data3);
    for (int i = 0; i < 8; ++i) out[8 + i] = g.Data4[i];
}
inline GUID GuidFromBytes(const BYTE in[16]) {
    GUID g{};
    g.Data1 = GetLE32(in);
    g.Data2 = GetLE16(in + 4);
    g.Data3 = GetLE16(in + 6);
    for (int i = 0; i < 8; ++i) g.Data4[i] = in[8 + i];
    return g;
}

}  // namespace kwbytes
