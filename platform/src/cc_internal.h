// Private parts the common controls share: WM_NOTIFY sending, bitmap pixels read back as
// 0x00RRGGBB rows, and each control's class registration. Nothing outside platform/src
// includes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/commctrl.h"

namespace kwplat::cc {

// Fills the record's header and sends WM_NOTIFY to `to` (the control's parent when null).
LRESULT SendNotify(HWND from, UINT code, NMHDR* hdr, HWND to = nullptr);

// A bitmap's pixels, rows top-down. Takes GDI bitmaps and bitmaps loaded from resources.
// `alpha` (optional) gets each pixel's opacity when the picture carries one, else is cleared.
bool ReadBitmapPixels(HBITMAP bitmap, int& width, int& height, std::vector<uint32_t>& pixels,
                      std::vector<uint8_t>* alpha = nullptr);
// A packed DIB (header, colours, pixels) of at most `size` bytes, checked before use.
bool DecodePackedDib(const uint8_t* dib, size_t size, int& width, int& height, std::vector<uint32_t>& pixels,
                     std::vector<uint8_t>* alpha = nullptr);
// A .bmp file read whole and decoded; false for a missing, short or malformed file.
bool ReadBmpFile(const char* path, int& width, int& height, std::vector<uint32_t>& pixels);

// A 32-bit top-down DIB section of the given pixels (caller deletes it).
HBITMAP MakeDib(int width, int height, const uint32_t* pixels);

void RegisterTooltipClass();
void RegisterToolbarClass();
void RegisterTabClass();
void RegisterProgressClass();
void RegisterAnimateClass();

}  // namespace kwplat::cc
