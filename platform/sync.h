// Threads, synchronisation objects, waits, interlocked operations, TLS and Sleep.
// (being written)
#pragma once

#include "platform/types.h"
