// The registry store: keys and values under HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and HKEY_CLASSES_ROOT.
// (being written)
#pragma once

#include "platform/types.h"
