// Handle-based files, directories, find-first/next, temporary files and full paths.
// (being written)
#pragma once

#include "platform/types.h"
