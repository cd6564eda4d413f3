// Profile (INI) files: private profiles and the per-user profile.
// (being written)
#pragma once

#include "platform/types.h"
