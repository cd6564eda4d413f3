// Clocks: performance counter, tick counts, system and local time, FILETIME conversions.
// (being written)
#pragma once

#include "platform/types.h"
