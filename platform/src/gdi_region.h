// Region arithmetic on banded rectangle lists, shared by the region functions and the DC's
// clipping. Results are canonical (see Region in gdi_internal.h), so equality is list equality.
// Load: clip changes and invalid-region updates; lists of tens of rectangles.
#pragma once

#include <vector>

#include "platform/types.h"

namespace kwplat::gdi {
// op: RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF; inputs may overlap or be unsorted.
std::vector<RECT> CombineRects(const std::vector<RECT>& a, const std::vector<RECT>& b, int op);
int RegionComplexity(const std::vector<RECT>& rects);
RECT RegionBox(const std::vector<RECT>& rects);
}  // namespace kwplat::gdi
