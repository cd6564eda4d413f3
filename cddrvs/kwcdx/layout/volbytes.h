// The byte writer of the volume builders (ISO 9660 and Joliet, the UDF bridge, the Video CD
// file system, DVD-Video information files): the kernel's record fields, the fields ISO 9660
// keeps in both byte orders (little-endian first), and the 2,048-byte sector count.
#pragma once

#include "kernel/foundation/bytefields.h"

namespace kwvol {

using kwbytes::GetBE16;
using kwbytes::GetBE32;
using kwbytes::GetLE16;
using kwbytes::GetLE32;
using kwbytes::PutBE16;
using kwbytes::PutBE32;
using kwbytes::PutLE16;
using kwbytes::PutLE32;
using kwbytes::PutLE64;

constexpr DWORD kSector = 2048;

inline void PutBoth16(BYTE* p, DWORD v) {
    PutLE16(p, uint16_t(v));
    PutBE16(p + 2, uint16_t(v));
}
inline void PutBoth32(BYTE* p, DWORD v) {
    PutLE32(p, v);
    PutBE32(p + 4, v);
}
inline DWORD SectorsFor(ULONGLONG bytes) { return DWORD((bytes + kSector - 1) / kSector); }

}  // namespace kwvol
