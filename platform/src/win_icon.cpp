// Drawing icons and cursors into a DC (DrawIconEx): the picture's opaque pixels are set, scaled
// to the size asked for by nearest pixel; pixels with less than half opacity are left alone.
// System images without pixels are drawn by the stock painter. Load: a few icons per paint.
#include <vector>

#include "platform/gdi.h"
#include "platform/src/cc_internal.h"
#include "platform/src/dlg_internal.h"
#include "platform/src/resource_objects.h"

extern "C" {

BOOL DrawIconEx(HDC dc, int x, int y, HICON icon, int width, int height, UINT, HBRUSH background, UINT flags) {
    const kwplat::res::ImageRecord* rec = kwplat::res::ImageOf(icon);
    if (!dc || !rec || !(flags & DI_NORMAL)) return FALSE;
    if (rec->dib.empty()) {
        const int size = width > 0 ? width : GetSystemMetrics(SM_CXICON);
        kwplat::dlg::DrawStockIcon(dc, x, y, size, rec->stockId);
        return TRUE;
    }
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    std::vector<uint8_t> alpha;
    if (!kwplat::cc::DecodePackedDib(rec->dib.data(), rec->dib.size(), w, h, px, &alpha) || w < 1 || h < 1) return FALSE;
    if (width <= 0) width = w;
    if (height <= 0) height = h;
    if (background) {
        RECT r{x, y, x + width, y + height};
        FillRect(dc, &r, background);
    }
    for (int dy = 0; dy < height; ++dy)
        for (int dx = 0; dx < width; ++dx) {
            const size_t s = size_t(dy * h / height) * size_t(w) + size_t(dx * w / width);
            if (!alpha.empty() && alpha[s] < 128) continue;
            const uint32_t p = px[s];
            SetPixel(dc, x + dx, y + dy, RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
        }
    return TRUE;
}

}  // extern "C"
