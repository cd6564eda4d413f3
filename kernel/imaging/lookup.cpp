// Look-up tables: one table for the colour channels or one per channel of a raw buffer, per
// channel on packed DIBs of the direct-colour types, the cache of stock curves, and tables
// built from points. Per pixel; the stock cache is guarded, any thread.
#include <algorithm>
#include <mutex>

#include "kernel/imaging/imaging_internal.h"
#include "kernel/imaging/kwdibops.h"
#include "platform/memory.h"

namespace {

// Widths 1 to 8 use byte entries and 9 to 16 use WORD entries, so a 10-bit table takes two bytes
// per entry. Every reader and writer of integer tables below derives the layout from the width
// this way, and a table passed in by a caller must match it.
int EntryBytes(int bits) {
    return (bits + 7) / 8;
}

DWORD Entry(const void* table, int bits, DWORD i) {
    return EntryBytes(bits) == 1 ? static_cast<const BYTE*>(table)[i] : static_cast<const WORD*>(table)[i];
}

void SetEntry(void* table, int bits, DWORD i, DWORD v) {
    if (EntryBytes(bits) == 1)
        static_cast<BYTE*>(table)[i] = static_cast<BYTE>(v);
    else
        static_cast<WORD*>(table)[i] = static_cast<WORD>(v);
}

// A float channel through a byte or word table; values outside 0..1 use the end entries.
float LookupFloat(const void* table, bool byteTable, float v) {
    // The value is scaled to the table's last index, 255 or 65535, and the entry is multiplied by
    // the reciprocal to return to 0..1. The table therefore needs 256 byte entries or 65536 WORD
    // entries.
    if (byteTable)
        return static_cast<float>(static_cast<const BYTE*>(table)[kwimaging::ClampTrunc(v * 255.0, 0, 255)] * 0.003921569f);
    return static_cast<float>(static_cast<const WORD*>(table)[kwimaging::ClampTrunc(v * 65535.0, 0, 65535)] * 1.5259022e-5f);
}

// `table` is non-null only while `uses` is above zero; the last release clears both together.
struct StockSlot {
    void* table = nullptr;
    int uses = 0;
};

// Indexed by [id - 1][bits - 1]. Slots may be read or changed only while `lock` is held.
struct StockCache {
    std::mutex lock;
    StockSlot slots[8][16];
};

StockCache& Stock() {
    static StockCache cache;
    return cache;
}

// Computes one entry of a stock curve over n = 2^bits inputs. At 8 bits, input 128 gives 128 * 128
// / 256 = 64 for the square curve and 2 * 128 - 64 = 192 for the default one. The top input is
// pinned to `max` because 255 squared over 256 is only 254. The default curve also needs its cap:
// input 254 gives 508 - 252 = 256, one past the range.
DWORD StockValue(KWSTOCKLUT id, int bits, DWORD i) {
    const DWORD n = 1u << bits, max = n - 1;
    const DWORD square = static_cast<DWORD>((static_cast<unsigned long long>(i) * i) >> bits);
    switch (id) {
        case KWSTOCKLUT_ZERO: return 0;
        case KWSTOCKLUT_IDENTITY: return i;
        case KWSTOCKLUT_FULL: return max;
        case KWSTOCKLUT_INVERT: return max - i;
        case KWSTOCKLUT_THRESHOLD: return i < n / 2 ? 0 : max;
        case KWSTOCKLUT_INVTHRESHOLD: return i < n / 2 ? max : 0;
        case KWSTOCKLUT_SQUARE: return i == max ? max : square;
        default: return i == max ? max : std::min<DWORD>(2 * i - square, max);
    }
}

// Field of `width` bits at `shift` replaced by its table entry, limited to the field.
DWORD MapField(DWORD px, int shift, int width, const void* table) {
    // The entry type can hold more than the field: a 6-bit green field reads byte entries, so an
    // entry of 200 is cut to 63. Without the limit the excess bits would spill into the
    // neighbouring field.
    const DWORD mask = (1u << width) - 1;
    const DWORD v = std::min<DWORD>(Entry(table, width, (px >> shift) & mask), mask);
    return (px & ~(mask << shift)) | (v << shift);
}

}  // namespace

// A pixel size of 4 means byte channels and a byte table, whatever `byteTable` says; other sizes
// are processed as float channels, where `byteTable` selects the entry type.
HRESULT KwDibSingleLUT(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                       const void* table, BOOL byteTable, BOOL alsoAlpha, BOOL premultiplied) {
    if (!table) return E_POINTER;
    kwimaging::RawOne p;
    const HRESULT hr = kwimaging::PrepareOne(&p, bits, bounds, stride, rect, pixelSize);
    if (FAILED(hr)) return hr;
    if (pixelSize == 4) {
        const auto* t = static_cast<const BYTE*>(table);
        p.ForEach([&](BYTE* d) {
            // Alpha is mapped before the colours because the premultiplied cap compares with the
            // alpha now in the pixel. A colour mapped to 200 beside an alpha of 120 is stored as
            // 120.
            if (alsoAlpha) d[3] = t[d[3]];
            for (int c = 0; c < 3; ++c) d[c] = premultiplied ? std::min(t[d[c]], d[3]) : t[d[c]];
        });
    } else {
        p.ForEach([&](BYTE* d) {
            if (alsoAlpha) kwimaging::SetFloat(d, 3, LookupFloat(table, byteTable, kwimaging::FloatAt(d, 3)));
            const float a = kwimaging::FloatAt(d, 3);
            for (int c = 0; c < 3; ++c) {
                const float v = LookupFloat(table, byteTable, kwimaging::FloatAt(d, c));
                kwimaging::SetFloat(d, c, premultiplied ? std::min(v, a) : v);
            }
        });
    }
    return S_OK;
}

HRESULT KwDibPerChannelLUT(void* bits, const RECT* bounds, LONG stride, const RECT* rect, int pixelSize,
                           const void* red, const void* green, const void* blue, const void* alpha, BOOL byteTables) {
    kwimaging::RawOne p;
    const HRESULT hr = kwimaging::PrepareOne(&p, bits, bounds, stride, rect, pixelSize);
    if (FAILED(hr)) return hr;
    // Reordered from the argument order to the channel order in memory, so index c addresses both
    // table and channel.
    const void* tables[4] = {blue, green, red, alpha};
    p.ForEach([&](BYTE* d) {
        for (int c = 0; c < 4; ++c) {
            // A null table leaves its channel unchanged.
            if (!tables[c]) continue;
            if (pixelSize == 4)
                d[c] = static_cast<const BYTE*>(tables[c])[d[c]];
            else
                kwimaging::SetFloat(d, c, LookupFloat(tables[c], byteTables, kwimaging::FloatAt(d, c)));
        }
    });
    return S_OK;
}

// Hands out a shared table, so callers must not modify or free it. Each successful call needs one
// KwDibReleaseStockLUT with the same id and bits. Returns null for arguments out of range or when
// allocation fails.
void* KwDibGetStockLUT(KWSTOCKLUT id, int bits) {
    if (id < 1 || id > 8 || bits < 1 || bits > 16) return nullptr;
    StockCache& cache = Stock();
    std::lock_guard<std::mutex> hold(cache.lock);
    StockSlot& slot = cache.slots[id - 1][bits - 1];
    if (slot.uses > 0) {
        ++slot.uses;
        return slot.table;
    }
    const DWORD n = 1u << bits;
    // With GMEM_FIXED the returned value is the pointer itself, so the release can pass it
    // straight to GlobalFree.
    void* table = GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(n) * static_cast<SIZE_T>(EntryBytes(bits)));
    if (!table) return nullptr;
    for (DWORD i = 0; i < n; ++i) SetEntry(table, bits, i, StockValue(id, bits, i));
    // Stored only once the table is filled; a failed allocation leaves the slot empty and the next
    // call tries again.
    slot = {table, 1};
    return table;
}

HRESULT KwDibReleaseStockLUT(KWSTOCKLUT id, int bits) {
    if (id < 1 || id > 8 || bits < 1 || bits > 16) return E_INVALIDARG;
    StockCache& cache = Stock();
    std::lock_guard<std::mutex> hold(cache.lock);
    StockSlot& slot = cache.slots[id - 1][bits - 1];
    // A release without a matching get is refused, so the count never drops below zero.
    if (slot.uses <= 0) {
        slot = {};
        return E_INVALIDARG;
    }
    // After the last release any pointer still held is dangling; the next get builds a new table.
    if (--slot.uses == 0) {
        GlobalFree(slot.table);
        slot = {};
    }
    return S_OK;
}

// `points` holds `count` x,y pairs in 0..1, meant in ascending x. The curve starts at (0, 0) and
// is joined by straight segments. The result belongs to the caller and is not part of the stock
// cache.
void* KwDibCreatePointLUT(int bits, int count, const float* points) {
    if (bits < 1 || bits > 16 || count < 1 || !points) return nullptr;
    const DWORD n = 1u << bits, max = n - 1;
    // Cleared: entries that no segment covers read 0 rather than whatever the block held.
    void* table = KwGlobalAllocLocked(static_cast<SIZE_T>(n) * static_cast<SIZE_T>(EntryBytes(bits)));
    if (!table) return nullptr;
    double x0 = 0, y0 = 0;
    for (int k = 0; k <= count; ++k) {
        double x, y;
        if (k < count) {
            x = points[2 * k];
            y = points[2 * k + 1];
        } else {
            // The extra pass runs a closing segment to (1, 1), unless the last point already
            // reached x = 1, whose y then stands.
            if (x0 == 1.0) break;
            x = y = 1.0;
        }
        // A point that does not advance x writes nothing but still becomes the next start. A first
        // point at (0, 0.2) thus lifts the low end, and two points with equal x make a step.
        if (x > x0) {
            x = std::min(x, 1.0);
            y = std::min(y, 1.0);
            const long long from = kwimaging::SafeTrunc(x0 * n);
            const long long to = kwimaging::SafeTrunc(n * (x - x0)) + from;
            const auto slope = static_cast<float>((y - y0) / (x - x0));
            // Half a unit is added for rounding. At 8 bits a first point (0.5, 0.25) covers
            // entries 0 to 127 with slope 0.5, so v runs from 0.5 to 64.
            double v = max * y0 + 0.5;
            for (long long e = std::max(0LL, from); e < to && e < n; ++e, v += slope)
                SetEntry(table, bits, static_cast<DWORD>(e), static_cast<DWORD>(kwimaging::ClampTrunc(v, 0, static_cast<int>(max))));
        }
        x0 = x;
        y0 = y;
    }
    return table;
}

// Maps each channel of a direct-colour DIB in place. A null table means the channel keeps its
// values, and a rectangle outside the image is success with nothing done.
HRESULT KwDibChannelLUT(BITMAPINFOHEADER* header, void* bits, const RECT* rect, const void* red, const void* green,
                        const void* blue, const void* alpha) {
    const KWPIXELTYPE type = KwGetPixelType(header);
    // Relies on the numeric order of the KWPT constants.
    if (type < KWPT_RGB555 || type > KWPT_RGBA64) return E_NOTIMPL;
    if (!kwimaging::HeaderUsable(header)) return E_INVALIDARG;
    BYTE ch[4];
    if (!KwGetPixelBitsPerChannel(type, ch)) return E_NOTIMPL;
    const RECT whole = {0, 0, header->biWidth, header->biHeight};
    RECT r = rect ? *rect : whole;
    if (!IntersectRect(&r, &r, &whole)) return S_OK;
    BYTE* base = KwDibResolveBits(header, bits);
    const LONG stride = KwDibGetStride(header, 0);
    // Channel order of the tables: red, green, blue, alpha; widths from the type.
    const int widths[4] = {ch[2], ch[1], ch[0], ch[3]};
    // An alpha table is ignored when the type has no alpha bits.
    const void* given[4] = {red, green, blue, widths[3] ? alpha : nullptr};
    const void* use[4];
    bool stock[4] = {};
    for (int c = 0; c < 4; ++c) {
        use[c] = given[c];
        if (!use[c] && widths[c]) {
            // An identity table fills each gap so the pixel loop needs no null checks; `stock`
            // records which references must be given back.
            use[c] = KwDibGetStockLUT(KWSTOCKLUT_IDENTITY, widths[c]);
            stock[c] = use[c] != nullptr;
            if (!use[c]) {
                // Returns the references earlier channels took, otherwise their counts could never
                // reach zero.
                for (int j = 0; j < c; ++j)
                    if (stock[j]) KwDibReleaseStockLUT(KWSTOCKLUT_IDENTITY, widths[j]);
                return E_OUTOFMEMORY;
            }
        }
    }
    const int bpp = header->biBitCount / 8;
    for (LONG y = r.top; y < r.bottom; ++y) {
        BYTE* px = kwimaging::RowOf(base, stride, header->biHeight, y) + static_cast<ptrdiff_t>(r.left) * bpp;
        for (LONG x = r.left; x < r.right; ++x, px += bpp) {
            switch (type) {
                case KWPT_RGB555:
                case KWPT_RGB565:
                case KWPT_RGB101010: {
                    // Cleared first because 16-bit pixels fill only the low two bytes.
                    DWORD v = 0;
                    std::memcpy(&v, px, static_cast<size_t>(bpp));
                    // Blue sits lowest, then green, then red: 5-6-5 gives shifts of 5 and 11,
                    // 10-10-10 gives 10 and 20.
                    const int gShift = widths[2], rShift = widths[2] + widths[1];
                    v = MapField(v, 0, widths[2], use[2]);
                    v = MapField(v, gShift, widths[1], use[1]);
                    v = MapField(v, rShift, widths[0], use[0]);
                    if (widths[3]) v = MapField(v, rShift + widths[0], widths[3], use[3]);
                    std::memcpy(px, &v, static_cast<size_t>(bpp));
                    break;
                }
                case KWPT_RGBA64:
                    for (int c = 0; c < 4; ++c) {
                        WORD w;
                        std::memcpy(&w, px + 2 * c, 2);
                        const int t = c == 3 ? 3 : 2 - c;  // words blue, green, red, alpha
                        w = static_cast<WORD>(Entry(use[t], 16, w));
                        std::memcpy(px + 2 * c, &w, 2);
                    }
                    break;
                default:
                    // Without alpha only three bytes are touched, so a 24-bit pixel never writes
                    // into its neighbour.
                    for (int c = 0; c < (widths[3] ? 4 : 3); ++c) {
                        const int t = c == 3 ? 3 : 2 - c;
                        px[c] = static_cast<BYTE>(Entry(use[t], 8, px[c]));
                    }
                    break;
            }
        }
    }
    for (int c = 0; c < 4; ++c)
        if (stock[c]) KwDibReleaseStockLUT(KWSTOCKLUT_IDENTITY, widths[c]);
    return S_OK;
}
