// Modules: loading libraries, procedure lookup, module file names and pseudo system modules.
// (being written)
#pragma once

#include "platform/types.h"
