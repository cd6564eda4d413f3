// Tests of the stream objects: handle and block streams (reads, writes, seeks and their
// refusals, clones), protected windows over an inner stream in both read modes, and the
// position helpers over good and failing streams.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/foundation/streampos.h"
#include "kernel/foundation/streams.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "testing/testenv.h"

namespace {

LARGE_INTEGER L(LONGLONG v) {
    LARGE_INTEGER l;
    l.QuadPart = v;
    return l;
}
ULARGE_INTEGER U(ULONGLONG v) {
    ULARGE_INTEGER u;
    u.QuadPart = v;
    return u;
}

// A move of zero from the current position makes the stream report where it is without moving it.
// The result of the call is not checked, and because p starts at zero, a stream that refused the
// seek and stored nothing would read as position 0.
ULONGLONG Pos(IStream* s) {
    ULARGE_INTEGER p{};
    s->Seek(L(0), STREAM_SEEK_CUR, &p);
    return p.QuadPart;
}

// Each test gets its own file of ten digits, so the offsets in the expectations can be read
// straight off the data: byte 4 is '4' and the end is 10. The setup write leaves the handle's own
// file pointer at 10, yet the first read through the stream returns "0123", so a new stream starts
// at 0 whatever the handle was used for before.
struct FileFixture : ::testing::Test {
    HANDLE file = INVALID_HANDLE_VALUE;
    void SetUp() override {
        const std::string path = kwtest::MakeTempDir("streams") + "/data.bin";
        file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, file);
        DWORD put = 0;
        ASSERT_TRUE(WriteFile(file, "0123456789", 10, &put, nullptr));
    }
    void TearDown() override { CloseHandle(file); }
};

}  // namespace

TEST_F(FileFixture, HandleStreamReadsWritesAndSeeks) {
    IStream* s = nullptr;
    ASSERT_EQ(S_OK, KwCreateStreamFromFile(file, &s));
    char buf[16] = {};
    // The count starts at a value that no read here can give, so a Read that forgot to store it
    // would be noticed.
    ULONG n = 99;
    EXPECT_EQ(S_OK, s->Read(buf, 4, &n));
    EXPECT_EQ(4u, n);
    EXPECT_EQ(0, std::memcmp(buf, "0123", 4));
    ULARGE_INTEGER p{};
    // The position is 4 after the read. A refused seek must leave it there and still store it in
    // p, which was zero until now.
    EXPECT_EQ(STG_E_INVALIDFUNCTION, s->Seek(L(-1), STREAM_SEEK_SET, &p));
    EXPECT_EQ(4u, p.QuadPart);  // reported although refused
    // With ten bytes known, one past the end would be 11, and a handle stream refuses that. The
    // block stream tested further down does allow a seek beyond its data, as long as it stays
    // inside the block.
    EXPECT_EQ(STG_E_INVALIDFUNCTION, s->Seek(L(1), STREAM_SEEK_END, &p));
    EXPECT_EQ(STG_E_INVALIDFUNCTION, s->Seek(L(-11), STREAM_SEEK_END, &p));  // would go below 0
    EXPECT_EQ(4u, p.QuadPart);
    // From 4, five back would be -1.
    EXPECT_EQ(STG_E_INVALIDFUNCTION, s->Seek(L(-5), STREAM_SEEK_CUR, &p));
    EXPECT_EQ(S_OK, s->Seek(L(0), STREAM_SEEK_END, &p));
    EXPECT_EQ(10u, p.QuadPart);
    EXPECT_EQ(S_OK, s->Read(buf, 4, &n));  // at the end: S_OK, nothing
    EXPECT_EQ(0u, n);
    // The defined origins are 0, 1 and 2. An origin of 3 is answered with success, but the
    // distance is ignored: the position stays at 10 instead of becoming 3 or 13.
    EXPECT_EQ(S_OK, s->Seek(L(3), 3, &p));  // unknown origin moves nothing
    EXPECT_EQ(10u, p.QuadPart);
    // Five bytes written at 10 bring the end to 15, so two back from the end is 13. If the size
    // were still the one taken at creation, the answer would be 8.
    EXPECT_EQ(S_OK, s->Write("abcde", 5, &n));
    EXPECT_EQ(S_OK, s->Seek(L(-2), STREAM_SEEK_END, &p));
    EXPECT_EQ(13u, p.QuadPart);  // the known size grew with the write
    IStream* c = nullptr;
    // The clone starts where the original stands, at 13, and from then on moves by itself. Of the
    // eight bytes asked for, two are left before the end at 15, and the short read still counts as
    // S_OK.
    ASSERT_EQ(S_OK, s->Clone(&c));
    EXPECT_EQ(13u, Pos(c));
    EXPECT_EQ(S_OK, c->Read(buf, 8, &n));
    EXPECT_EQ(2u, n);
    EXPECT_EQ(0, std::memcmp(buf, "de", 2));
    EXPECT_EQ(13u, Pos(s));  // independent positions over one handle
    STATSTG st;
    EXPECT_EQ(E_NOTIMPL, s->Stat(&st, 0));
    EXPECT_EQ(E_NOTIMPL, s->SetSize(U(0)));
    EXPECT_EQ(E_NOTIMPL, s->Commit(0));
    IUnknown* unk = nullptr;
    EXPECT_EQ(S_OK, s->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)));
    // The reference from the query has to be given back here, or the count of 0 expected from the
    // last Release below could not be reached.
    unk->Release();
    // A non-null start value shows that a failed query clears the caller's pointer, as COM
    // requires.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, s->QueryInterface(IID_IKwProtectedStream, &none));
    EXPECT_EQ(nullptr, none);
    c->Release();
    EXPECT_EQ(0u, s->Release());
    // s still holds the address of the stream just released, so the null checked next proves that
    // the creator clears its output even when it refuses the handle.
    EXPECT_EQ(E_INVALIDARG, KwCreateStreamFromFile(nullptr, &s));
    EXPECT_EQ(nullptr, s);
}

TEST(BlockStream, WindowOfTheBlock) {
    BYTE block[100];
    // Filling the block with 0xAB makes bytes nobody wrote recognisable, so the zeros expected in
    // the gap below cannot be there by luck.
    std::memset(block, 0xAB, sizeof block);
    std::memcpy(block, "0123456789", 10);
    IStream* s = nullptr;
    // The first number is the room in the block and the second the bytes that count as data: 100
    // bytes of room, of which 10 are filled.
    ASSERT_EQ(S_OK, KwCreateStreamFromMemory(block, DWORD{100}, DWORD{10}, &s));
    ULARGE_INTEGER p{};
    ULONG n = 0;
    // Position 50 lies beyond the 10 data bytes but inside the block, so it is accepted. The write
    // that follows then leaves bytes 10 to 49 as a gap, which must read as zeros and not as the
    // old contents of the block.
    EXPECT_EQ(S_OK, s->Seek(L(50), STREAM_SEEK_SET, &p));
    EXPECT_EQ(S_OK, s->Write("ABCDEFGHIJ", 10, &n));
    for (int i = 10; i < 50; ++i) EXPECT_EQ(0, block[i]) << i;
    // The data now ends where the last write ended, 50 + 10 = 60, and not at the end of the block.
    EXPECT_EQ(S_OK, s->Seek(L(0), STREAM_SEEK_END, &p));
    EXPECT_EQ(60u, p.QuadPart);
    EXPECT_EQ(S_OK, s->Seek(L(95), STREAM_SEEK_SET, &p));
    // From 95 there is room for 5 of the 10 bytes. A partial write is S_OK with the smaller count,
    // and only the next one, which finds no room at all, answers S_FALSE.
    EXPECT_EQ(S_OK, s->Write("0123456789", 10, &n));
    EXPECT_EQ(5u, n);
    EXPECT_EQ(S_FALSE, s->Write("x", 1, &n));
    EXPECT_EQ(0u, n);
    // The limit for seeking is the size of the block: 100 is a valid position, 101 is not. The
    // refusal still reports the unchanged position.
    EXPECT_EQ(STG_E_INVALIDFUNCTION, s->Seek(L(101), STREAM_SEEK_SET, &p));
    EXPECT_EQ(100u, p.QuadPart);
    char buf[8];
    // At the end of the data a block stream answers S_FALSE, where the handle stream above answers
    // S_OK with a count of 0. Callers should go by the count if they take either kind.
    EXPECT_EQ(S_FALSE, s->Read(buf, 8, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(S_OK, s->Seek(L(-4), STREAM_SEEK_CUR, &p));
    EXPECT_EQ(S_OK, s->Read(buf, 8, &n));
    EXPECT_EQ(4u, n);
    s->Release();
    EXPECT_EQ(E_INVALIDARG, KwCreateStreamFromMemory(block, DWORD{0}, DWORD{0}, &s));
    EXPECT_EQ(E_INVALIDARG, KwCreateStreamFromMemory(nullptr, DWORD{10}, DWORD{0}, &s));
}

TEST(BlockStream, DataClaimedBeyondTheBlockIsCut) {
    BYTE block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    IStream* s = nullptr;
    // The caller claims 1000 data bytes in a block of 8. The claim has to be cut when the stream
    // is made, since reads, seeks from the end and clones all rely on the stored size.
    ASSERT_EQ(S_OK, KwCreateStreamFromMemory(block, DWORD{8}, DWORD{1000}, &s));
    // The buffer is larger than the block on purpose: if the claimed size were believed, the read
    // would copy 64 bytes out of an array of 8.
    BYTE buf[64];
    ULONG n = 0;
    EXPECT_EQ(S_OK, s->Read(buf, sizeof buf, &n));
    EXPECT_EQ(8u, n);  // ASan reports any read past the block
    ULARGE_INTEGER p{};
    EXPECT_EQ(S_OK, s->Seek(L(0), STREAM_SEEK_END, &p));
    EXPECT_EQ(8u, p.QuadPart);
    IStream* c = nullptr;
    ASSERT_EQ(S_OK, s->Clone(&c));
    EXPECT_EQ(8u, Pos(c));
    c->Release();
    s->Release();
}

TEST(ProtectedStream, WindowOverAnInnerStream) {
    std::vector<BYTE> data(2000);
    // The values run from 1 to 250 and are never 0, so a zero that comes out of a read below can
    // only have been put there by the protected stream.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(1 + i % 250);
    IStream* inner = nullptr;
    ASSERT_EQ(S_OK, KwCreateStreamFromMemory(data.data(), DWORD{2000}, DWORD{2000}, &inner));
    IKwProtectedStream* v = nullptr;
    ASSERT_EQ(S_OK, KwProtectedStream_CreateFromStream(inner, &v));
    BYTE buf[200];
    // The 7 is there to be overwritten: a read that has no window to serve must still store a
    // count of 0.
    ULONG n = 7;
    EXPECT_EQ(S_OK, v->Read(buf, 10, &n));  // never given a window: reads nothing
    EXPECT_EQ(0u, n);
    // The window covers bytes 1000 to 1099 of the inner stream. Positions given to and reported by
    // the view count from the start of the window, so 0 in the view is 1000 in the inner stream.
    ASSERT_EQ(S_OK, v->SetWindow(TRUE, FALSE, U(1000), U(100)));
    ULARGE_INTEGER p{};
    EXPECT_EQ(S_OK, v->Seek(L(0), STREAM_SEEK_SET, &p));
    EXPECT_EQ(0u, p.QuadPart);
    EXPECT_EQ(1000u, Pos(inner));
    EXPECT_EQ(S_FALSE, v->Read(buf, 200, &n));  // cut at the window end
    EXPECT_EQ(100u, n);
    EXPECT_EQ(data[1000], buf[0]);
    // In this mode a position beyond the window's length of 100 is refused. The same seek succeeds
    // in the blank mode set next.
    EXPECT_EQ(STG_E_INVALIDFUNCTION, v->Seek(L(150), STREAM_SEEK_SET, &p));

    ASSERT_EQ(S_OK, v->SetMode(KWPROTECTED_BLANK));
    // The last read left the view at the end of the window, so it has to go back to the start
    // before the two modes can be compared over the same bytes.
    EXPECT_EQ(S_OK, v->Seek(L(0), STREAM_SEEK_SET, &p));
    // The fill of 0xEE proves that the zeros after byte 99 were written by the read. In blank mode
    // the read delivers all 200 bytes asked for: 100 real ones, then zeros for the part outside
    // the window.
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(S_OK, v->Read(buf, 200, &n));
    EXPECT_EQ(200u, n);
    EXPECT_EQ(data[1099], buf[99]);
    EXPECT_EQ(0, buf[100]);
    EXPECT_EQ(0, buf[199]);
    EXPECT_EQ(S_OK, v->Seek(L(150), STREAM_SEEK_SET, &p));
    EXPECT_EQ(150u, p.QuadPart);
    EXPECT_EQ(S_OK, v->Read(buf, 10, &n));
    // Joining the two bytes with OR gives 0 only if both are 0, so one check covers the first and
    // the last byte of the read.
    EXPECT_EQ(0, buf[0] | buf[9]);

    EXPECT_EQ(STG_E_INVALIDFUNCTION, v->Seek(L(-1), STREAM_SEEK_SET, &p));
    // Blank mode lets a seek from the start pass the end of the window, but a seek from the end
    // may still not go forward. Going back by 10 from a length of 100 gives 90, and 200 back from
    // there would be negative.
    EXPECT_EQ(STG_E_INVALIDFUNCTION, v->Seek(L(1), STREAM_SEEK_END, &p));
    EXPECT_EQ(S_OK, v->Seek(L(-10), STREAM_SEEK_END, &p));
    EXPECT_EQ(90u, p.QuadPart);
    EXPECT_EQ(STG_E_INVALIDFUNCTION, v->Seek(L(-200), STREAM_SEEK_CUR, &p));

    // A write that ends beyond the window lengthens it.
    EXPECT_EQ(S_OK, v->Seek(L(80), STREAM_SEEK_SET, &p));
    const std::vector<BYTE> fifty(50, 0x55);
    // Starting at 80, the 50 bytes end at 130. The window's length becomes 130, which the seek to
    // the end then reports.
    EXPECT_EQ(S_OK, v->Write(fifty.data(), 50, &n));
    EXPECT_EQ(50u, n);
    EXPECT_EQ(S_OK, v->Seek(L(0), STREAM_SEEK_END, &p));
    EXPECT_EQ(130u, p.QuadPart);

    // The write guard refuses writes before the window.
    ASSERT_EQ(S_OK, v->SetWindow(FALSE, TRUE, U(1000), U(100)));
    // The inner stream is moved directly, behind the view's back. The view's next write would land
    // at this place, 500 bytes before the window, and that is what the guard has to notice.
    inner->Seek(L(500), STREAM_SEEK_SET, nullptr);
    EXPECT_EQ(STG_E_ACCESSDENIED, v->Write(fifty.data(), 50, &n));
    EXPECT_EQ(0u, n);
    // The byte at 500 was set to 1 and the refused write carried 0x55, so the old value shows that
    // nothing reached the inner stream.
    EXPECT_EQ(1, data[500] == static_cast<BYTE>(1 + 500 % 250));

    STATSTG st;
    EXPECT_EQ(E_NOTIMPL, v->Stat(&st, 0));  // the inner stream's answer
    IStream* clone = nullptr;
    // The clone does not inherit the window or the guards. Whoever clones a view must set the
    // window again before reading through it.
    ASSERT_EQ(S_OK, v->Clone(&clone));
    EXPECT_EQ(S_OK, clone->Read(buf, 10, &n));  // defaults: no window, reads nothing
    EXPECT_EQ(0u, n);
    IKwProtectedStream* again = nullptr;
    // Clone hands out a plain IStream, but the object behind it is again a protected stream, and
    // its window can be set through this interface.
    EXPECT_EQ(S_OK, clone->QueryInterface(IID_IKwProtectedStream, reinterpret_cast<void**>(&again)));
    again->Release();
    clone->Release();
    // A second attach replaces the inner stream (ASan finds a leaked reference otherwise).
    IStream* other = nullptr;
    BYTE small[4] = {9, 9, 9, 9};
    ASSERT_EQ(S_OK, KwCreateStreamFromMemory(small, DWORD{4}, DWORD{4}, &other));
    EXPECT_EQ(S_OK, v->Attach(other));
    // The view has taken its own reference in Attach, so the test can drop its reference at once
    // while the view goes on using the stream.
    other->Release();
    v->Release();
    // The test's own reference must be the last one left: the view gave up the one it held when
    // the other stream was attached.
    EXPECT_EQ(0u, inner->Release());
}

TEST(ProtectedStream, CreatorsAndMissingInner) {
    BYTE block[16] = {};
    IKwProtectedStream* v = nullptr;
    ASSERT_EQ(S_OK, KwProtectedStream_CreateFromMemory(block, DWORD{16}, DWORD{16}, &v));
    EXPECT_EQ(0u, v->Release());  // the view held the only reference to the block stream
    const std::string path = kwtest::MakeTempDir("protected") + "/f.bin";
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    ASSERT_EQ(S_OK, KwProtectedStream_CreateFromFile(file, &v));
    ULONG n = 0;
    EXPECT_EQ(S_OK, v->Write("abc", 3, &n));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(0u, v->Release());
    CloseHandle(file);  // the stream never closes the caller's handle
    EXPECT_EQ(E_INVALIDARG, KwProtectedStream_CreateFromMemory(block, DWORD{0}, DWORD{0}, &v));
    EXPECT_EQ(E_INVALIDARG, KwProtectedStream_CreateFromFile(nullptr, &v));
    EXPECT_EQ(E_INVALIDARG, KwProtectedStream_CreateFromStream(nullptr, &v));
    EXPECT_EQ(nullptr, v);
}

namespace {

// A stream of a given size whose seeks of chosen origins fail, for the position helpers.
class SeekStream final : public IStream {
public:
    // The start position is not checked against the size, which lets a case begin past the end.
    SeekStream(ULONGLONG size, ULONGLONG at, unsigned failing) : size_(size), at_(at), failing_(failing) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The object lives on the test's stack, so the counts are fixed numbers and Release never
    // deletes anything.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
        // The refusal comes before any change, so a failing origin leaves both the position and
        // the caller's output as they were. For STREAM_SEEK_CUR, which is 1, the bit tested is 2.
        if (failing_ & (1u << origin)) return STG_E_INVALIDFUNCTION;
        const LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                              : origin == STREAM_SEEK_CUR ? LONGLONG(at_)
                                                          : LONGLONG(size_);
        // Positions below zero are refused, but there is no upper limit: moving past the end is
        // allowed here, unlike in the handle stream.
        if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
        at_ = ULONGLONG(base + move.QuadPart);
        if (position) position->QuadPart = at_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
    // Reads the position without a seek, so a test can look at it even when the stream is told to
    // fail its seeks.
    ULONGLONG At() const { return at_; }

private:
    ULONGLONG size_;
    ULONGLONG at_;
    unsigned failing_;  // bit per STREAM_SEEK_ origin
};

}  // namespace

// The one position helper stands in for several that answered a failing stream differently
// (-1 or 0 for the position; the bytes left counted, zero or unbounded): each case fixes what
// it answers now, and that the position is where it was whenever the helper could restore it.
TEST(StreamPositions, TellAndExtentOverGoodAndFailingStreams) {
    constexpr unsigned kSet = 1u << STREAM_SEEK_SET, kCur = 1u << STREAM_SEEK_CUR, kEnd = 1u << STREAM_SEEK_END;
    // The value 99 in left means that the output was not touched. Two rows deserve care: past the
    // end, 10 - 15 must give 0 and not wrap to a huge count; and a stream that cannot go back is
    // left at its end, 10, because the helper had already moved there to find the size.
    struct Case {
        const char* what;
        ULONGLONG size, at;
        unsigned failing;
        LONGLONG tell;
        HRESULT extent;
        ULONGLONG left;
        ULONGLONG atAfter;
    } const cases[] = {
        {"at the start", 10, 0, 0, 0, S_OK, 10, 0},
        {"inside", 10, 4, 0, 4, S_OK, 6, 4},
        {"at the end", 10, 10, 0, 10, S_OK, 0, 10},
        {"past the end", 10, 15, 0, 15, S_OK, 0, 15},
        {"empty", 0, 0, 0, 0, S_OK, 0, 0},
        {"cannot tell its position", 10, 4, kCur, -1, STG_E_INVALIDFUNCTION, 99, 4},
        {"cannot find its end", 10, 4, kEnd, 4, STG_E_INVALIDFUNCTION, 99, 4},
        {"cannot go back", 10, 4, kSet, 4, STG_E_INVALIDFUNCTION, 99, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SeekStream s(c.size, c.at, c.failing);
        EXPECT_EQ(KwStream_Tell(&s), c.tell);
        // No case has a real size or remainder of 99, so a 99 afterwards proves that a failing
        // call left the outputs alone.
        ULONGLONG size = 99, left = 99;
        EXPECT_EQ(KwStream_GetExtent(&s, &size, &left), c.extent);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(size, c.extent == S_OK ? c.size : 99u);
        EXPECT_EQ(s.At(), c.atAfter);
    }
    EXPECT_EQ(KwStream_Tell(nullptr), -1);
    EXPECT_EQ(KwStream_GetExtent(nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(KwStream_SeekTo(nullptr, 0), E_POINTER);
    EXPECT_EQ(KwStream_SeekBy(nullptr, 0), E_POINTER);
}

TEST(StreamPositions, MovesToAndByKeepTheStreamsAnswer) {
    SeekStream s(10, 4, 0);
    EXPECT_EQ(KwStream_SeekTo(&s, 7), S_OK);
    EXPECT_EQ(s.At(), 7u);
    EXPECT_EQ(KwStream_SeekBy(&s, -3), S_OK);
    EXPECT_EQ(s.At(), 4u);
    // From 4, five back would be -1. The helper passes on the stream's own error code, and the
    // position stays at 4.
    EXPECT_EQ(KwStream_SeekBy(&s, -5), STG_E_INVALIDFUNCTION) << "a move before the start is the stream's refusal";
    EXPECT_EQ(s.At(), 4u);
}
