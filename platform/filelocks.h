// The byte range the layer keeps for itself in every file's lock space. Share modes
// (platform/files.h) are honoured between processes with open-file-description locks on bytes
// from kPlatformShareLockStart on, far past the end of any real file; a program that takes
// advisory locks of its own (fcntl) over "the whole file" must stop below it, or its lock and
// the share modes of the file's handles would refuse each other.
#pragma once

#include <cstdint>

constexpr std::int64_t kPlatformShareLockStart = std::int64_t{1} << 62;
