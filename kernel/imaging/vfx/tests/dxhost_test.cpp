// The host's site objects: surfaces over DIBs (wrapped in place or converted copies), lock
// pointers (addressing, sample conversions, clipping to the locked area, the surface reference
// they hold), frame information, the surface and transform factories and the task manager.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/vfx/tests/vfxtest.h"

namespace {

// Owns one DIB for a scope. A surface that wraps it in place points at this memory, so the tests
// declare the Dib before the Ptr to such a surface: locals are destroyed in reverse order and the
// surface goes first.
struct Dib {
    BITMAPINFOHEADER* h = nullptr;
    Dib(KWPIXELTYPE type, LONG w, LONG height) { EXPECT_EQ(KwDibAlloc(&h, type, w, height, nullptr, 0, 1), S_OK); }
    ~Dib() { KwDibFree(h, 0); }
    // Pixel (x, y) of the picture, y from the top.
    BYTE* Px(LONG x, LONG y, int bpp) {
        // Rows are stored bottom-up, so picture row y lies biHeight - 1 - y rows into the bits.
        // With 3 rows and a stride of 16 bytes, Px(1, 0, 4) is 2 * 16 + 4 = 36 bytes from the
        // start.
        const LONG stride = KwDibGetStride(h, 0);
        return KwDibGetBits(h) + LONGLONG(h->biHeight - 1 - y) * stride + LONGLONG(x) * bpp;
    }
};

using vfxtest::Ptr;

TEST(VfxSurface, ThirtyTwoBitAndFloatFramesAreWrappedInPlaceOthersConverted) {
    Dib rgba(KWPT_RGBA32, 4, 3), deep(KWPT_DEEP32, 4, 3), flt(KWPT_RGBAFLOAT, 4, 3), rgb(KWPT_RGB24, 4, 3);
    // rgba.h is in the table twice: flag 0 wraps it, flag 1 asks for float samples and gives a
    // converted copy.
    struct Case {
        BITMAPINFOHEADER* dib;
        int floatFlag;
        BOOL owns;
    } cases[] = {{rgba.h, 0, FALSE}, {deep.h, 0, FALSE}, {flt.h, 1, FALSE}, {rgb.h, 0, TRUE}, {rgba.h, 1, TRUE}};
    for (const Case& c : cases) {
        Ptr<IDXSurface> s;
        ASSERT_EQ(KwDXSurface_CreateFromDib(c.dib, nullptr, nullptr, 0, c.floatFlag, &s.p), S_OK);
        EXPECT_EQ(KwDXSurface_OwnsDib(s.p), c.owns);
        EXPECT_EQ(KwDXSurface_GetDib(s.p) == c.dib, !c.owns);
        GUID format{};
        DXSAMPLEFORMATENUM sample = 99;
        ASSERT_EQ(s->GetPixelFormat(&format, &sample), S_OK);
        EXPECT_EQ(format, c.floatFlag == 1 ? KWDXFMT_RGBAFLOAT : DDPF_PMARGB32);
        EXPECT_EQ(sample, c.floatFlag == 1 ? 0u : 0x60001u);
    }
    // A sub-rectangle converted: a copy of the rectangle's size, bounds from 0.
    const RECT r{1, 1, 3, 3};
    Ptr<IDXSurface> s;
    ASSERT_EQ(KwDXSurface_CreateFromDib(rgb.h, nullptr, &r, 0, 0, &s.p), S_OK);
    EXPECT_EQ(KwDXSurface_GetDib(s.p)->biWidth, 2);
    DXBNDS b{};
    ASSERT_EQ(s->GetBounds(&b), S_OK);
    EXPECT_EQ(b.u.D[0].Min, 0);
    EXPECT_EQ(b.u.D[0].Max, 2);
    // Starts non-null so that the null check below proves the failing call cleared its output.
    // Other tests here use the value 1 the same way.
    IDXSurface* none = reinterpret_cast<IDXSurface*>(1);
    EXPECT_EQ(KwDXSurface_CreateFromDib(nullptr, nullptr, nullptr, 0, 0, &none), E_POINTER);
    EXPECT_EQ(none, nullptr);
}

TEST(VfxSurface, AnswersItsIdentityAndFrameInformation) {
    Dib d(KWPT_RGBA32, 2, 2);
    Ptr<IDXSurface> s;
    ASSERT_EQ(KwDXSurface_CreateFromDib(d.h, nullptr, nullptr, 0, 0, &s.p), S_OK);
    Ptr<IUnknown> unknown;
    EXPECT_EQ(s->QueryInterface(IID_IUnknown, unknown.out()), S_OK);
    EXPECT_NE(unknown.p, nullptr);
    Ptr<IKwVideoFrameInfo> info;
    ASSERT_EQ(s->QueryInterface(IID_IKwVideoFrameInfo, info.out()), S_OK);
    const tKWVIDEOFRAMEINFO set{1.25, 29.97, 123456789};
    EXPECT_EQ(info->SetFrameInfo(&set, sizeof set), S_OK);
    // In a buffer larger than the record, the 24-byte record is expected at offset 8. Bytes 7 and
    // 32 are its nearest neighbours, and the 0xEE fill shows that the rest is really written as
    // zero.
    BYTE big[112];
    std::memset(big, 0xEE, sizeof big);
    ASSERT_EQ(info->GetFrameInfo(big, sizeof big), S_OK);
    EXPECT_EQ(std::memcmp(big + 8, &set, sizeof set), 0);
    for (int i : {0, 7, 32, 111}) EXPECT_EQ(big[i], 0) << i;
    // A null record of size 0 puts the defaults back. The buffer of exactly the record's size then
    // receives it from offset 0, without the 8 leading bytes.
    EXPECT_EQ(info->SetFrameInfo(nullptr, 0), S_OK);
    tKWVIDEOFRAMEINFO back{};
    ASSERT_EQ(info->GetFrameInfo(&back, sizeof back), S_OK);
    EXPECT_EQ(back.pixelAspect, 1.0);
    EXPECT_EQ(back.frameRate, 0.0);
    EXPECT_EQ(back.time, 0);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(s->QueryInterface(IID_IDXTransform, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

TEST(VfxLockPointer, AddressesThePictureFromTheTopAndConvertsSamples) {
    Dib d(KWPT_RGBA32, 3, 2);
    // Bytes lie in memory as blue, green, red, alpha, so 1 is read back as Blue and 4 as Alpha.
    // Row 1 gets its own values, so a picture read upside down would give 0x11 first.
    std::memcpy(d.Px(0, 0, 4), "\x01\x02\x03\x04", 4);
    std::memcpy(d.Px(0, 1, 4), "\x11\x12\x13\x14", 4);
    Ptr<IDXSurface> s;
    ASSERT_EQ(KwDXSurface_CreateFromDib(d.h, nullptr, nullptr, 0, 0, &s.p), S_OK);
    Ptr<IDXARGBReadWritePtr> rw;
    ASSERT_EQ(s->LockSurface(nullptr, 0, 0, IID_IDXARGBReadWritePtr, rw.out(), nullptr), S_OK);
    DXSAMPLE px{};
    rw->Unpack(&px, 1, FALSE);
    EXPECT_EQ(px.Blue, 1);
    EXPECT_EQ(px.Alpha, 4);
    rw->MoveToRow(1);
    DXSAMPLE second{};
    rw->Unpack(&second, 1, FALSE);
    EXPECT_EQ(second.Blue, 0x11);
    // The float pointer on the same 8-bit image: 255 reads as 1.0.
    std::memcpy(d.Px(2, 0, 4), "\xFF\x00\x80\xFF", 4);
    Ptr<IKwDXFloatReadPtr> fr;
    // This lock is taken while rw still holds the first one. It sees the pixel just written
    // through the DIB, since the surface has no copy of its own.
    ASSERT_EQ(s->LockSurface(nullptr, 0, 0, IID_IKwDXFloatReadPtr, fr.out(), nullptr), S_OK);
    fr->MoveToXY(2, 0);
    KWDXFLOATSAMPLE f{};
    fr->Unpack(&f, 1, FALSE);
    EXPECT_FLOAT_EQ(f.blue, 1.0f);
    EXPECT_FLOAT_EQ(f.alpha, 1.0f);
    EXPECT_FLOAT_EQ(f.red, 128 / 255.0f);
    // An unknown pointer id gives no pointer.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(s->LockSurface(nullptr, 0, 0, IID_IDXSurface, &none, nullptr), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

TEST(VfxLockPointer, FloatImagesReadAsClampedBytesAndWriteBack) {
    Dib d(KWPT_RGBAFLOAT, 2, 1);
    // One pixel is four floats, blue first and alpha last. Scaled by 255 they give 127.5, cut to
    // 127; 382.5, held at 255 where keeping the low byte would give 126; and -63.75, held at 0.
    const float px[8] = {0.5f, 1.5f, -0.25f, 1.0f, 0, 0, 0, 0};
    std::memcpy(d.Px(0, 0, 16), px, sizeof px);
    Ptr<IDXSurface> s;
    ASSERT_EQ(KwDXSurface_CreateFromDib(d.h, nullptr, nullptr, 0, 1, &s.p), S_OK);
    Ptr<IDXARGBReadWritePtr> rw;
    ASSERT_EQ(s->LockSurface(nullptr, 0, 0, IID_IDXARGBReadWritePtr, rw.out(), nullptr), S_OK);
    DXSAMPLE out{};
    rw->Unpack(&out, 1, FALSE);
    EXPECT_EQ(out.Blue, 127);   // truncated
    EXPECT_EQ(out.Green, 255);  // clamped, not wrapped
    EXPECT_EQ(out.Red, 0);
    const DXSAMPLE in{255, 0, 51, 255};
    // Unpack was told not to advance, so this step brings the pointer to the second pixel.
    rw->Move(1);
    rw->PackAndMove(&in, 1);
    const float* written = reinterpret_cast<const float*>(d.Px(1, 0, 16));
    EXPECT_FLOAT_EQ(written[0], 1.0f);
    EXPECT_FLOAT_EQ(written[2], 51 / 255.0f);
}

TEST(VfxLockPointer, StaysInsideTheLockedArea) {
    Dib d(KWPT_RGBA32, 4, 4);
    Ptr<IDXSurface> s;
    ASSERT_EQ(KwDXSurface_CreateFromDib(d.h, nullptr, nullptr, 0, 0, &s.p), S_OK);
    DXBNDS outside{};
    // Columns 2 to 6 reach past the image's width of 4. Such a lock is refused outright instead of
    // being cut down to columns 2 to 4.
    outside.u.D[0] = {2, 6};
    outside.u.D[1] = {0, 1};
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(s->LockSurface(&outside, 0, 0, IID_IDXARGBReadWritePtr, &p, nullptr), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    // A 2x2 lock in the middle: packs, moves and rectangles are cut to it.
    DXBNDS inner{};
    inner.u.D[0] = {1, 3};
    inner.u.D[1] = {1, 3};
    Ptr<IDXARGBReadWritePtr> rw;
    ASSERT_EQ(s->LockSurface(&inner, 0, 0, IID_IDXARGBReadWritePtr, rw.out(), nullptr), S_OK);
    std::vector<DXSAMPLE> many(16, DXSAMPLE{9, 9, 9, 9});
    // Sixteen samples are offered where the locked row has two pixels, x 1 and 2 of the picture.
    // Pixel x 3 is still inside the image, so the cut is at the lock's edge.
    rw->PackAndMove(many.data(), 16);
    EXPECT_EQ(d.Px(1, 1, 4)[0], 9);
    EXPECT_EQ(d.Px(2, 1, 4)[0], 9);
    EXPECT_EQ(d.Px(3, 1, 4)[0], 0);  // past the lock's right edge: untouched
    rw->MoveToXY(0, 7);              // outside: ignored
    rw->Move(100);
    // The rectangle asks for 55 * 55 = 3025 samples while many holds 16, so it must be cut to the
    // lock before the buffer is used. Pixels (0, 0) and (3, 3) lie just outside opposite corners
    // of the lock.
    DXPACKEDRECTDESC desc{many.data(), FALSE, RECT{-5, -5, 50, 50}, 0};
    rw->PackRect(&desc);
    EXPECT_EQ(d.Px(1, 2, 4)[0], 9);
    EXPECT_EQ(d.Px(0, 0, 4)[0], 0);
    EXPECT_EQ(d.Px(3, 3, 4)[0], 0);
    std::vector<DXSAMPLE> read(64);
    desc = DXPACKEDRECTDESC{read.data(), FALSE, RECT{0, 0, 99, 99}, 0};
    rw->UnpackRect(&desc);  // reads only the 2x2 area
    EXPECT_EQ(read[0].Blue, 9);
}

TEST(VfxLockPointer, HoldsItsSurfaceAndCopiesRectanglesRowByRow) {
    Ptr<IDXSurface> src;
    {
        Dib d(KWPT_RGB24, 3, 2);  // converted: the surface owns its copy
        ASSERT_EQ(KwDXSurface_CreateFromDib(d.h, nullptr, nullptr, 0, 0, &src.p), S_OK);
    }
    Ptr<IDXARGBReadWritePtr> from;
    ASSERT_EQ(src->LockSurface(nullptr, 0, 0, IID_IDXARGBReadWritePtr, from.out(), nullptr), S_OK);
    const DXSAMPLE fill[6] = {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255},
                              {10, 11, 12, 255}, {13, 14, 15, 255}, {16, 17, 18, 255}};
    DXPACKEDRECTDESC desc{const_cast<DXSAMPLE*>(fill), FALSE, RECT{0, 0, 3, 2}, 0};
    from->PackRect(&desc);
    // The pointer keeps the surface alive after the caller lets go.
    IDXSurface* raw = src.p;
    // Cleared by hand so that the Ptr does not release the surface a second time after the
    // explicit Release.
    src.p = nullptr;
    raw->Release();
    Dib dst(KWPT_RGBA32, 4, 4);
    Ptr<IDXSurface> ds;
    ASSERT_EQ(KwDXSurface_CreateFromDib(dst.h, nullptr, nullptr, 0, 0, &ds.p), S_OK);
    Ptr<IDXARGBReadWritePtr> to;
    ASSERT_EQ(ds->LockSurface(nullptr, 0, 0, IID_IDXARGBReadWritePtr, to.out(), nullptr), S_OK);
    // The target is 3 by 3 and the source 3 by 2. The last source pixel, (2, 1), holds 16, 17, 18
    // and lands at (3, 2) as 0x10, 0x11, 0x12.
    const RECT where{1, 1, 4, 4};
    to->CopyRect(nullptr, &where, from.p, nullptr, FALSE);
    EXPECT_EQ(std::memcmp(dst.Px(1, 1, 4), "\x01\x02\x03\xFF", 4), 0);
    EXPECT_EQ(std::memcmp(dst.Px(3, 2, 4), "\x10\x11\x12\xFF", 4), 0);
    EXPECT_EQ(dst.Px(1, 3, 4)[0], 0);  // the source has two rows only
}

TEST(VfxHostFactory, MakesSurfacesTaskManagerAndRefusesWhatItLacks) {
    Ptr<IUnknown> host;
    ASSERT_EQ(KwVideoPlugin_CreateInstance(&host.p), S_OK);
    Ptr<IServiceProvider> services;
    // IDXTransformFactory derives from IServiceProvider, so the pointer returned for its id can be
    // used as one.
    ASSERT_EQ(host->QueryInterface(IID_IDXTransformFactory, services.out()), S_OK);
    Ptr<IDXSurfaceFactory> f1, f2;
    ASSERT_EQ(services->QueryService(GUID_NULL, IID_IDXSurfaceFactory, f1.out()), S_OK);
    ASSERT_EQ(services->QueryService(GUID_NULL, IID_IDXSurfaceFactory, f2.out()), S_OK);
    // Both factories are still held here, so different addresses mean that each query made a new
    // object.
    EXPECT_NE(f1.p, f2.p);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(services->QueryService(GUID_NULL, IID_IStream, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    DXBNDS b{};
    b.u.D[0] = {0, 5};
    b.u.D[1] = {0, 4};
    Ptr<IDXSurface> made;
    ASSERT_EQ(f1->CreateSurface(nullptr, nullptr, &DDPF_PMARGB32, &b, 0, nullptr, IID_IDXSurface, made.out()), S_OK);
    EXPECT_EQ(KwDXSurface_GetDib(made.p)->biWidth, 5);
    void* unknownFormat = reinterpret_cast<void*>(1);
    EXPECT_EQ(f1->CreateSurface(nullptr, nullptr, &IID_IStream, &b, 0, nullptr, IID_IDXSurface, &unknownFormat),
              E_NOTIMPL);
    EXPECT_EQ(unknownFormat, nullptr);
    void* image = reinterpret_cast<void*>(1);
    EXPECT_EQ(f1->LoadImage(nullptr, nullptr, nullptr, &DDPF_PMARGB32, IID_IDXSurface, &image), E_NOTIMPL);
    EXPECT_EQ(image, nullptr);

    Ptr<IDXTaskManager> tasks;
    ASSERT_EQ(services->QueryService(GUID_NULL, IID_IDXTaskManager, tasks.out()), S_OK);
    ULONG cpus = 0;
    EXPECT_EQ(tasks->QueryNumProcessors(&cpus), S_OK);
    EXPECT_EQ(cpus, 1u);
    int runs = 0;
    // The task adds 1 if its continue flag is set and 100 if not. A final count of 1 means one run
    // with the flag set, finished by the time ScheduleTasks returned, and none from the two
    // refused calls.
    DXTMTASKINFO task{[](void* data, BOOL* go) { *static_cast<int*>(data) += *go ? 1 : 100; }, &runs, nullptr, 0,
                      nullptr};
    EXPECT_EQ(tasks->ScheduleTasks(&task, nullptr, nullptr, 1, 0xFFFFFFFFu), S_OK);
    DXTMTASKINFO two[2] = {task, task};
    EXPECT_EQ(tasks->ScheduleTasks(two, nullptr, nullptr, 2, 0xFFFFFFFFu), E_NOTIMPL);
    EXPECT_EQ(tasks->ScheduleTasks(&task, nullptr, nullptr, 1, 1000), E_NOTIMPL);
    EXPECT_EQ(runs, 1);
    // COM is initialised on this thread for the creation attempt below. notThere has to stay null,
    // because its destructor runs after CoUninitialize.
    CoInitialize(nullptr);
    Ptr<IUnknown> notThere;
    EXPECT_TRUE(FAILED(KwVideoPlugin_CreateTransform(&notThere.p, host.p, &IID_IStream)));
    EXPECT_EQ(notThere.p, nullptr);
    CoUninitialize();
}

}  // namespace
