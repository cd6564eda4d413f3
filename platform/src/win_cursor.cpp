// Cursor shapes for the back ends: which system shape a system cursor handle stands for, and
// a resource cursor's picture (a packed DIB at its own height) turned into straight ARGB pixels
// with its hot spot. Loading cursors is the resource layer's; showing them is a back end's.
// Load: once per distinct cursor, when it is first set; the back end keeps the result.
#include "platform/gdi.h"

#include "platform/src/resource_objects.h"
#include "platform/src/win_internal.h"

namespace kwplat::win {
namespace {

uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

WORD SystemCursorId(HCURSOR cursor) {
    const res::ImageRecord* rec = res::ImageOf(cursor);
    return rec && rec->kind == res::ImageKind::Cursor ? rec->stockId : 0;
}

bool CursorPicture(HCURSOR cursor, CursorImage& out) {
    const res::ImageRecord* rec = res::ImageOf(cursor);
    if (!rec || rec->kind != res::ImageKind::Cursor || rec->stockId) return false;
    const std::vector<uint8_t>& dib = rec->dib;
    if (!res::IsValidPackedDib(dib.data(), dib.size())) return false;
    const uint8_t* d = dib.data();
    uint32_t headerSize = Le32(d);
    auto width = static_cast<int32_t>(Le32(d + 4));
    auto signedHeight = static_cast<int32_t>(Le32(d + 8));
    uint16_t bits = Le16(d + 14);
    uint32_t compression = Le32(d + 16);
    uint32_t colorsUsed = Le32(d + 32);
    // The resource compiler writes 24-bit (opaque) or 32-bit (straight alpha) pictures; the
    // palette depths are read too, as opaque pictures; packed 16-bit fields are not.
    if (compression != BI_RGB || bits == 16) return false;
    bool bottomUp = signedHeight > 0;
    int32_t height = bottomUp ? signedHeight : -signedHeight;
    size_t colors = colorsUsed ? colorsUsed : (bits <= 8 ? size_t(1) << bits : 0);
    size_t table = headerSize;
    size_t pixels = table + colors * 4;
    size_t stride = ((size_t(width) * bits + 31) / 32) * 4;
    if (pixels + stride * size_t(height) > dib.size()) return false;

    out.width = width;
    out.height = height;
    out.hotX = rec->hotX < width ? rec->hotX : width - 1;
    out.hotY = rec->hotY < height ? rec->hotY : height - 1;
    out.argb.assign(size_t(width) * size_t(height), 0);
    for (int32_t y = 0; y < height; ++y) {
        size_t row = size_t(bottomUp ? height - 1 - y : y);
        const uint8_t* src = d + pixels + row * stride;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t rgb = 0, a = 0xFF;
            if (bits <= 8) {
                size_t bit = size_t(x) * bits;
                size_t index = (src[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                if (index < colors) rgb = Le32(d + table + index * 4) & 0xFFFFFF;
            } else {
                const uint8_t* p = src + size_t(x) * (bits / 8);
                rgb = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
                if (bits == 32) a = p[3];
            }
            out.argb[size_t(y) * size_t(width) + size_t(x)] = a << 24 | rgb;
        }
    }
    return true;
}

}  // namespace kwplat::win
