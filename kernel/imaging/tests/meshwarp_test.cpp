// The mesh warp: an identity mesh reproduces the source scaled over the whole rectangle (its
// right columns and top rows included), two meshes blend by position, crossing mesh columns
// leave their cell empty, the refusals, and a sine-warped picture saved to look at.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/meshwarp.h"
#include "kernel/imaging/tests/testdib.h"
#include "kernel/media/images/kwimage.h"
#include "testing/testenv.h"

namespace {

using kwimagingtest::Dib;

std::unique_ptr<tWARP_MESH> IdentityMesh(LONG rows, LONG cols) {
    auto m = std::make_unique<tWARP_MESH>();
    std::memset(m.get(), 0, sizeof *m);
    m->nRows = rows;
    m->nCols = cols;
    for (LONG i = 0; i < rows; ++i)
        for (LONG j = 0; j < cols; ++j) m->node[i][j] = {float(j) / float(cols - 1), float(i) / float(rows - 1)};
    return m;
}

void Noise(const Dib& d, unsigned seed) {
    std::mt19937 rng(seed);
    for (DWORD i = 0; i < d.h->biSizeImage; ++i) d.Bits()[i] = BYTE(rng());
}

TEST(MeshWarp, IdentityReproducesTheSourceOverTheWholeRectangle) {
    // Same size: pixel for pixel, the three right columns and three top rows included.
    {
        Dib src(KWPT_RGBA32, 64, 48), dst(KWPT_RGBA32, 64, 48);
        Noise(src, 3);
        std::memset(dst.Bits(), 0x5A, dst.h->biSizeImage);  // stale content to be replaced
        CMeshWarp warp;
        ASSERT_EQ(warp.Init(5, 5), S_OK);
        ASSERT_TRUE(warp.AddMesh(IdentityMesh(5, 5).get()));
        EXPECT_EQ(warp.Render(dst.h, nullptr, nullptr, src.h, nullptr, nullptr, 3, 0), 1);
        EXPECT_EQ(std::memcmp(dst.Bits(), src.Bits(), src.h->biSizeImage), 0);
    }
    // Scaled up two times into a rectangle of a larger picture: as the bilinear scaled copy (the
    // copy rounds the rectangle's border pixels its own way, so within 2).
    {
        Dib src(KWPT_RGBA32, 32, 24), dst(KWPT_RGBA32, 80, 60), want(KWPT_RGBA32, 80, 60);
        Noise(src, 4);
        const RECT rect{8, 6, 72, 54};
        CMeshWarp warp;
        ASSERT_EQ(warp.Init(5, 5), S_OK);
        ASSERT_TRUE(warp.AddMesh(IdentityMesh(5, 5).get()));
        EXPECT_EQ(warp.Render(dst.h, nullptr, &rect, src.h, nullptr, nullptr, 3, 0), 1);
        ASSERT_EQ(KwDibCopy(want.h, nullptr, &rect, 0, src.h, nullptr, nullptr, 0, 3), S_OK);
        int off = 0;
        for (LONG y = 0; y < 60; ++y)
            for (LONG x = 0; x < 80 * 4; ++x) {
                const int d = std::abs(int(dst.Row(y)[x]) - int(want.Row(y)[x]));
                off += d > 2;
            }
        EXPECT_EQ(off, 0);
        EXPECT_EQ(dst.Row(0)[0], 0);  // outside the rectangle: untouched
        EXPECT_NE(std::memcmp(dst.Row(6) + 71 * 4, "\0\0\0\0", 4), 0);
    }
}

TEST(MeshWarp, TwoMeshesBlendByPosition) {
    Dib src(KWPT_RGB24, 48, 48);
    Noise(src, 5);
    auto a = IdentityMesh(4, 4);
    auto b = IdentityMesh(4, 4);
    for (LONG i = 0; i < 4; ++i) {
        b->node[i][1].x = 0.2f;
        b->node[i][2].x = 0.5f;
    }
    auto render = [&](std::initializer_list<const tWARP_MESH*> meshes, double pos) {
        auto out = std::make_unique<Dib>(KWPT_RGB24, 48, 48);
        CMeshWarp warp;
        EXPECT_EQ(warp.Init(4, 4), S_OK);
        for (const tWARP_MESH* m : meshes) EXPECT_TRUE(warp.AddMesh(m));
        EXPECT_EQ(warp.Render(out->h, nullptr, nullptr, src.h, nullptr, nullptr, 3, pos), 1);
        return out;
    };
    const auto onlyA = render({a.get()}, 0), onlyB = render({b.get()}, 0);
    const auto at0 = render({a.get(), b.get()}, 0), at1 = render({a.get(), b.get()}, 1);
    const DWORD size = src.h->biSizeImage;
    EXPECT_EQ(std::memcmp(at0->Bits(), onlyA->Bits(), size), 0);
    EXPECT_EQ(std::memcmp(at1->Bits(), onlyB->Bits(), size), 0);
    EXPECT_NE(std::memcmp(onlyA->Bits(), onlyB->Bits(), size), 0);
    // Halfway: the working mesh is the average of the two.
    tWARP_MESH mid{};
    mid.nRows = mid.nCols = 4;
    ASSERT_TRUE(CMeshWarp::InterpolateMesh(&mid, a.get(), b.get(), 0.5));
    EXPECT_FLOAT_EQ(mid.node[2][1].x, (1.0f / 3 + 0.2f) / 2);
    EXPECT_FALSE(CMeshWarp::InterpolateMesh(&mid, nullptr, b.get(), 0.5));
}

TEST(MeshWarp, CurvesAndRefusals) {
    CMeshWarp warp;
    auto m = IdentityMesh(16, 16);
    EXPECT_FALSE(warp.AddMesh(m.get()));  // before Init
    Dib src(KWPT_RGBA32, 8, 8), dst(KWPT_RGBA32, 8, 8);
    EXPECT_EQ(warp.Render(dst.h, nullptr, nullptr, src.h, nullptr, nullptr, 3, 0), 0);
    ASSERT_EQ(warp.Init(16, 17), S_OK);
    EXPECT_FALSE(warp.AddMesh(m.get()));
    EXPECT_FALSE(warp.AddMesh(nullptr));
    EXPECT_EQ(warp.Render(dst.h, nullptr, nullptr, src.h, nullptr, nullptr, 3, 0), 0);  // no mesh held
    for (auto [rows, cols] : {std::pair{1, 4}, {4, 65}, {0, 0}, {65, 2}}) EXPECT_EQ(warp.Init(rows, cols), E_INVALIDARG);
    // A line of one node evaluates to 0; an identity column to its own x.
    tWARP_MESH one{};
    one.nRows = 1;
    one.nCols = 1;
    one.node[0][0] = {0.7f, 0.7f};
    EXPECT_EQ(CMeshWarp::GetCurMeshPos(&one, 0, 0.5, 1000, 'x'), 0);
    EXPECT_EQ(CMeshWarp::GetCurMeshPos(&one, 0, 0.5, 1000, 'y'), 0);
    for (double t : {0.0, 0.3, 1.0, 2.0}) EXPECT_EQ(CMeshWarp::GetCurMeshPos(m.get(), 5, t, 15 * 16384.0, 'x'), 5 * 16384);
    // Halves round to even.
    auto half = IdentityMesh(2, 2);
    half->node[0][1].x = half->node[1][1].x = 0.5f;
    EXPECT_EQ(CMeshWarp::GetCurMeshPos(half.get(), 1, 0, 5, 'x'), 2);
    // No overlap between the rectangles: the failure, not success.
    ASSERT_EQ(warp.Init(3, 3), S_OK);
    ASSERT_TRUE(warp.AddMesh(IdentityMesh(3, 3).get()));
    const RECT outside{20, 20, 30, 30};
    EXPECT_EQ(warp.Render(dst.h, nullptr, &outside, src.h, nullptr, nullptr, 3, 0), E_FAIL);
}

TEST(MeshWarp, CrossingColumnsWriteNothing) {
    Dib src(KWPT_RGBA32, 40, 40), dst(KWPT_RGBA32, 40, 40);
    std::memset(src.Bits(), 200, src.h->biSizeImage);
    auto m = IdentityMesh(3, 3);
    for (LONG i = 0; i < 3; ++i) {
        m->node[i][1].x = 0.75f;
        m->node[i][2].x = 0.5f;  // left of column 1: the second cell is turned inside out
    }
    CMeshWarp warp;
    ASSERT_EQ(warp.Init(3, 3), S_OK);
    ASSERT_TRUE(warp.AddMesh(m.get()));
    EXPECT_EQ(warp.Render(dst.h, nullptr, nullptr, src.h, nullptr, nullptr, 3, 0), 1);
    for (LONG y = 0; y < 40; ++y) {
        EXPECT_EQ(dst.Row(y)[4 * 10], 200) << y;
        EXPECT_EQ(dst.Row(y)[4 * 28], 200) << y;
        for (LONG x = 34; x < 40; ++x) EXPECT_EQ(dst.Row(y)[4 * x], 0) << x << "," << y;
    }
}

TEST(MeshWarp, AfterACrossedCellTheRowStillEndsAtTheEdge) {
    // Columns at 0, 0.75, 0.5 and 1: the second cell writes nothing and the third would reach
    // past the row if the crossed cell's negative width were given back to the count.
    Dib src(KWPT_RGBA32, 40, 40), dst(KWPT_RGBA32, 40, 40);
    for (LONG y = 0; y < 40; ++y)
        for (LONG x = 0; x < 40; ++x) {
            BYTE* q = src.Row(y) + 4 * x;
            q[0] = BYTE(6 * y), q[1] = 0, q[2] = 0, q[3] = 255;
        }
    auto m = IdentityMesh(4, 4);
    for (LONG i = 0; i < 4; ++i) {
        m->node[i][1].x = 0.75f;
        m->node[i][2].x = 0.5f;
    }
    CMeshWarp warp;
    ASSERT_EQ(warp.Init(4, 4), S_OK);
    ASSERT_TRUE(warp.AddMesh(m.get()));
    EXPECT_EQ(warp.Render(dst.h, nullptr, nullptr, src.h, nullptr, nullptr, 3, 0), 1);
    int wrong = 0;
    for (LONG y = 0; y < 40; ++y)
        for (LONG x = 0; x < 40; ++x) wrong += dst.Row(y)[4 * x] != BYTE(6 * y) || dst.Row(y)[4 * x + 3] != 255;
    EXPECT_EQ(wrong, 0);
}

TEST(MeshWarp, SineWarpedPicture) {
    // A checkerboard with a colour ramp, bent by a sine wave through the mesh's columns.
    const LONG w = 320, h = 240;
    Dib src(KWPT_RGBA32, w, h), dst(KWPT_RGBA32, w, h);
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            BYTE* q = src.Row(y) + 4 * x;
            const bool dark = ((x / 20) + (y / 20)) % 2;
            q[0] = BYTE(dark ? 40 : 255 * x / w);
            q[1] = BYTE(dark ? 40 : 255 * y / h);
            q[2] = BYTE(dark ? 40 : 200);
            q[3] = 255;
        }
    auto m = IdentityMesh(9, 9);
    for (LONG i = 0; i < 9; ++i)
        for (LONG j = 1; j < 8; ++j) {
            m->node[i][j].x += 0.04f * float(std::sin(i * 0.8));
            m->node[i][j].y += 0.04f * float(std::sin(j * 0.8));
        }
    CMeshWarp warp;
    ASSERT_EQ(warp.Init(9, 9), S_OK);
    ASSERT_TRUE(warp.AddMesh(m.get()));
    ASSERT_EQ(warp.Render(dst.h, nullptr, nullptr, src.h, nullptr, nullptr, 3, 0), 1);
    // The warp moved pixels, yet kept the picture: about half of it is still dark squares, and
    // every pixel was written.
    EXPECT_NE(std::memcmp(dst.Bits(), src.Bits(), src.h->biSizeImage), 0);
    int dark = 0, unwritten = 0;
    for (LONG y = 0; y < h; ++y)
        for (LONG x = 0; x < w; ++x) {
            dark += dst.Row(y)[4 * x + 2] <= 45;
            unwritten += dst.Row(y)[4 * x + 3] == 0;
        }
    EXPECT_NEAR(dark, w * h / 2, w * h / 10);
    EXPECT_EQ(unwritten, 0);
    const KWPNGFILEOPTIONS options{KWPT_RGBA32, FALSE};
    const std::string path = kwtest::ScreenshotDir("meshwarp") + "/sine_mesh_warp.png";
    EXPECT_EQ(KwSaveDiskPngDib(path.c_str(), dst.h, nullptr, &options), S_OK);
}

}  // namespace
