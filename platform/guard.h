// Guarded calls: a fault signal inside the guarded function comes back as an error result.
// (being written)
#pragma once

#include "platform/types.h"
