// COM runtime: IUnknown, class factories, activation, task memory, IStream, the Global Interface Table and GUID text.
// (being written)
#pragma once

#include "platform/types.h"
