// Text: UTF-8 as the ANSI code page, UTF-16 conversions, character stepping and comparisons.
// (being written)
#pragma once

#include "platform/types.h"
