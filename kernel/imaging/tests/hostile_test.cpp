// Pictures from outside through every operation that reads a colour table: palettes shorter
// than their pixel values, bit counts and masks that name no pixel type, more colours than a
// header holds, sizes past 2^17 pixels and top-down rows. Each picture ends where an
// inaccessible page begins, so a read past its block faults instead of passing unseen; every
// operation answers with its code and reads an index past the palette as black.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwxchg.h"
#include "kernel/imaging/tests/testdib.h"

namespace {

using kwimagingtest::Dib;

// A packed DIB whose last byte is followed by a page that may not be touched.
class Guarded {
public:
    explicit Guarded(size_t bytes) : size_((bytes + 3) & ~size_t{3}) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        span_ = (size_ + page - 1) / page * page + page;
        map_ = static_cast<BYTE*>(mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        EXPECT_NE(map_, MAP_FAILED);
        EXPECT_EQ(mprotect(map_ + span_ - page, page, PROT_NONE), 0);
        block_ = map_ + span_ - page - size_;
        std::memset(block_, 0, size_);
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    ~Guarded() { munmap(map_, span_); }
    BITMAPINFOHEADER* Header() const { return reinterpret_cast<BITMAPINFOHEADER*>(block_); }
    BYTE* At(size_t offset) const { return block_ + offset; }

private:
    size_t size_, span_ = 0;
    BYTE* map_ = nullptr;
    BYTE* block_ = nullptr;
};

struct Layout {
    LONG width, height;
    WORD bits;
    DWORD compression;
    DWORD colours;          // biClrUsed
    size_t tableBytes;      // colour table or masks that follow the header
    std::vector<BYTE> row;  // the first row in memory; the others are zero
};

std::unique_ptr<Guarded> Make(const Layout& l) {
    const LONG rows = l.height < 0 ? -l.height : l.height;
    const size_t stride = ((size_t{l.bits} * static_cast<size_t>(l.width) + 31) & ~size_t{31}) / 8;
    auto g = std::make_unique<Guarded>(40 + l.tableBytes + stride * static_cast<size_t>(rows));
    BITMAPINFOHEADER* h = g->Header();
    h->biSize = 40;
    h->biWidth = l.width;
    h->biHeight = l.height;
    h->biPlanes = 1;
    h->biBitCount = l.bits;
    h->biCompression = l.compression;
    h->biClrUsed = l.colours;
    if (!l.row.empty()) std::memcpy(g->At(40 + l.tableBytes), l.row.data(), std::min(l.row.size(), stride));
    return g;
}

// A palette entry of mid grey, unlike the black an index past the palette reads as.
void Grey(Guarded& g, int entry) {
    std::memset(g.At(40 + 4 * static_cast<size_t>(entry)), 0x77, 3);
}

struct Picture {
    std::string name;
    std::unique_ptr<Guarded> g;
    // What a read of pixel (0, 0) must give as bytes blue, green, red, alpha; empty when the
    // picture is refused.
    std::vector<int> firstPixel;
};

std::vector<Picture> Pictures() {
    std::vector<Picture> p;
    // A 1 x 1 picture of 8 bits with two entries and pixel 200: the read 788 bytes past the block.
    p.push_back({"8 bits, 2 entries, pixel 200", Make({1, 1, 8, BI_RGB, 2, 8, {200}}), {0, 0, 0, 255}});
    Grey(*p.back().g, 0);
    // Two 4-bit pixels 15 and 0 with one entry.
    p.push_back({"4 bits, 1 entry, pixel 15", Make({2, 1, 4, BI_RGB, 1, 4, {0xF0}}), {0, 0, 0, 255}});
    Grey(*p.back().g, 0);
    // 255 entries (what an allocation without a table declares) and pixel 255: the entry past
    // the table is the row itself.
    p.push_back({"8 bits, 255 entries, pixel 255", Make({1, 1, 8, BI_RGB, 255, 1020, {255, 0x11, 0x22, 0x33}}),
                 {0, 0, 0, 255}});
    p.push_back({"7 bits a pixel", Make({4, 2, 7, BI_RGB, 0, 0, {}}), {}});
    {
        Layout l{4, 2, 16, BI_BITFIELDS, 0, 12, {}};
        auto g = Make(l);
        const DWORD masks[3] = {0xF800, 0x07E0, 0x003F};  // 5, 6 and 6 bits
        std::memcpy(g->At(40), masks, sizeof masks);
        p.push_back({"16-bit masks of 5, 6, 6 bits", std::move(g), {}});
    }
    p.push_back({"300 colours declared, 4 held", Make({2, 2, 8, BI_RGB, 300, 16, {}}), {}});
    p.push_back({"top-down rows", Make({2, 2, 32, BI_RGB, 0, 0, {}}), {}});
    p.back().g->Header()->biHeight = -2;
    p.push_back({"131073 pixels wide", Make({131073, 1, 32, BI_RGB, 0, 0, {1, 2, 3, 4}}), {1, 2, 3, 4}});
    return p;
}

const RECT kHalfPixelIn = {8192, 0, 3 * KWQ14_ONE, KWQ14_ONE};

struct Operation {
    std::string name;
    std::function<HRESULT(BITMAPINFOHEADER*)> run;
};

std::vector<Operation> Operations(std::vector<BYTE>* read) {
    static BYTE byteTable[256];
    static WORD wordTable[65536];
    for (int i = 0; i < 256; ++i) byteTable[i] = static_cast<BYTE>(i);
    for (int i = 0; i < 65536; ++i) wordTable[i] = static_cast<WORD>(i);
    auto like = [](const BITMAPINFOHEADER* h) {
        const LONG w = h->biWidth > 0 && h->biWidth < 200000 ? h->biWidth : 4;
        return std::make_unique<Dib>(KWPT_RGBA32, w, h->biHeight > 0 && h->biHeight < 100 ? h->biHeight : 2);
    };
    return {
        {"copy",
         [=](BITMAPINFOHEADER* h) {
             auto d = like(h);
             const HRESULT hr = KwDibCopy(d->h, nullptr, nullptr, 0, h, nullptr, nullptr, 0, 3);
             const BYTE* top = d->Row(0);
             read->assign(top, top + 4);
             return hr;
         }},
        {"sub-pixel copy",
         [=](BITMAPINFOHEADER* h) {
             auto d = like(h);
             return KwDibCopy(d->h, nullptr, &kHalfPixelIn, 0, h, nullptr, nullptr, 0, KWDIBCOPY_SUBPIXEL | 3);
         }},
        {"gamma", [](BITMAPINFOHEADER* h) { return KwDibGammaCorrect(h, nullptr, nullptr, 0, byteTable, wordTable, 0); }},
        {"gamma, 16-bit channels",
         [](BITMAPINFOHEADER* h) { return KwDibGammaCorrect(h, nullptr, nullptr, 0, byteTable, wordTable, 0x10); }},
        {"channel isolation", [](BITMAPINFOHEADER* h) { return KwDibIsolateChannel(h, nullptr, nullptr, 0, 2, 0, 0); }},
        {"area processing",
         [=](BITMAPINFOHEADER* h) {
             auto d = like(h);
             const float k[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
             return KwDibAreaProcess(d->h, nullptr, nullptr, 0, h, nullptr, nullptr, 0, 3, 3, k, 0, 9, KWAREA_CONVOLVE, 0);
         }},
        {"blend from",
         [=](BITMAPINFOHEADER* h) {
             auto d = like(h);
             tKWDIBBLENDPARAMS b = {};
             b.fParam2 = 1;
             return KwDibBlend(d->h, nullptr, nullptr, 0, h, nullptr, nullptr, 0, &b, 0);
         }},
        {"blend into",
         [=](BITMAPINFOHEADER* h) {
             Dib s(KWPT_RGBA32, 1, 1);
             tKWDIBBLENDPARAMS b = {};
             b.nMode = 1;
             b.fParam2 = 0.5f;
             return KwDibBlend(h, nullptr, nullptr, 0, s.h, nullptr, nullptr, 0, &b, 0);
         }},
        {"rotation",
         [=](BITMAPINFOHEADER* h) {
             auto d = like(h);
             tKWROTATEPARAMS p = {};
             p.fScaleX = p.fScaleY = p.fScaleXDiv = p.fPixelAspect = 1;
             return KwDibRotate(d->h, nullptr, nullptr, 0, h, nullptr, nullptr, 0, &p, 3);
         }},
        {"pixel read",
         [=](BITMAPINFOHEADER* h) {
             tKWXCHGPIXEL px = {};
             const HRESULT hr = KwDibGetPixel(h, nullptr, 0, 0, 0, &px);
             read->clear();
             for (WORD c : px.c) read->push_back(c >> 8);
             return hr;
         }},
        {"palette choice",
         [](BITMAPINFOHEADER* h) {
             RGBQUAD table[16] = {};
             Dib target(KWPT_PAL8, 1, 1, table, 16);
             return KwDibQuantizePalette(target.h, h, nullptr, nullptr, 0, 0);
         }},
    };
}

// Codes by picture (rows) and operation (columns, in the order of Operations()).
TEST(HostilePictures, EveryColourTableReaderAnswersWithItsCode) {
    constexpr HRESULT OK = S_OK, NI = E_NOTIMPL, IA = E_INVALIDARG, SF = S_FALSE;
    const std::vector<std::vector<HRESULT>> codes = {
        //  copy sub  gamma g16 isol area bl-f bl-i rot  pix  pal
        {OK, OK, OK, OK, OK, OK, OK, OK, OK, OK, OK},  // 8 bits, 2 entries, pixel 200
        {OK, OK, OK, OK, OK, OK, OK, OK, OK, OK, OK},  // 4 bits, 1 entry, pixel 15
        {OK, OK, OK, OK, OK, OK, OK, OK, OK, OK, OK},  // 8 bits, 255 entries, pixel 255
        {OK, OK, SF, SF, OK, NI, OK, OK, NI, NI, NI},  // 7 bits a pixel
        {OK, OK, SF, SF, OK, NI, OK, OK, NI, NI, NI},  // 16-bit masks of 5, 6, 6 bits
        {OK, OK, SF, SF, OK, OK, OK, OK, NI, NI, NI},  // 300 colours declared
        {OK, OK, SF, SF, OK, OK, OK, OK, NI, NI, NI},  // top-down rows
        {OK, IA, OK, OK, OK, OK, OK, OK, OK, OK, OK},  // 131073 pixels wide
    };
    std::vector<BYTE> read;
    const auto ops = Operations(&read);
    const auto pictures = Pictures();
    ASSERT_EQ(codes.size(), pictures.size());
    for (size_t i = 0; i < pictures.size(); ++i) {
        for (size_t k = 0; k < ops.size(); ++k) {
            SCOPED_TRACE(pictures[i].name + " / " + ops[k].name);
            // Each operation sees the picture as it was made; those that write change only its rows.
            auto fresh = Pictures();
            read.clear();
            EXPECT_EQ(ops[k].run(fresh[i].g->Header()), codes[i][k]);
            if ((ops[k].name == "copy" || ops[k].name == "pixel read") && !pictures[i].firstPixel.empty()) {
                EXPECT_EQ(std::vector<int>(read.begin(), read.end()), pictures[i].firstPixel);
            }
        }
    }
}

}  // namespace
