// Where the parts of a packed DIB lie: one header followed by three colour masks or a colour
// table, then the pixel rows. The imaging library's image model (KwDibGetBits) and the about
// box's logo both read packed DIBs through these, so the layout rule lives once, at the
// bottom of the kernel. Stateless; any thread.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/gdi.h"

namespace kwf {

// Colour-table entries laid out between the header and the rows: none after masks
// (BI_BITFIELDS), 2^bits for a BI_RGB image of 1 to 8 bits that declares none, else biClrUsed.
DWORD PackedDibColours(const BITMAPINFOHEADER* h);
// The first pixel row: header + 52 after masks (biSize not consulted), else
// header + biSize + 4 x PackedDibColours. Null for a null header.
BYTE* PackedDibBits(const BITMAPINFOHEADER* h);

}  // namespace kwf
