// The resource container: the one binary form of a module's resources, whether linked into
// the module (an exported data symbol) or written as a language library file (".LNG").
// Shared by the resource compiler, which writes it, and the layer, which checks and reads
// it. All fields little-endian. Not a public interface: nothing outside platform/ uses it.
//
//   offset size
//   0      4    magic "KWRS"
//   4      4    format version (1)
//   8      4    total size in bytes (the whole container)
//   12     4    entry count
//   16     4    name pool offset (UTF-8 names, each NUL-terminated, upper case)
//   20     4    name pool size
//   24     20 x entry count: entries
//     0  4  type: a number below 0x10000, or kNameFlag | offset of a name in the pool
//     4  4  name: the same form
//     8  2  language id
//     10 2  zero
//     12 4  data offset (a multiple of 4)
//     16 4  data size
#pragma once

#include <cstdint>

namespace kwplat::res {

constexpr char kMagic[4] = {'K', 'W', 'R', 'S'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kEntrySize = 20;
constexpr uint32_t kNameFlag = 0x80000000u;
// Bounds that no real module comes near; a larger count or size is taken as damage.
constexpr uint32_t kMaxEntries = 1u << 20;
constexpr uint32_t kMaxSize = 1u << 30;

// The symbol under which a module exports its linked-in container.
#define KW_RESOURCE_SYMBOL "PlatformResourceBlock_1"

}  // namespace kwplat::res
