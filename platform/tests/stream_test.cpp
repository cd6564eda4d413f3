// Memory streams over global blocks: position rules at and past the end, growth and
// zero-fill, clones sharing data, handing the block out, and the class-id helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/memory.h"

namespace {

// Builds the union that Seek takes. The value is signed because moves relative to the current
// position or the end may be negative.
LARGE_INTEGER Move(LONGLONG v) {
    LARGE_INTEGER li;
    li.QuadPart = v;
    return li;
}
// Unsigned counterpart of Move, used for sizes, copy lengths and lock ranges.
ULARGE_INTEGER Size(ULONGLONG v) {
    ULARGE_INTEGER u;
    u.QuadPart = v;
    return u;
}

// Owns one stream reference for a test.
struct StreamRef {
    // Filled through &s.p by a create or Clone call. A test that releases the stream early must
    // set this back to null, or the destructor would release the same reference again.
    IStream* p = nullptr;
    ~StreamRef() {
        if (p) p->Release();
    }
    IStream* operator->() const { return p; }
};

// Reads the position by seeking zero bytes from the current one, which moves nothing, so it can be
// called between the steps of a test without disturbing them.
ULONGLONG Position(IStream* s) {
    ULARGE_INTEGER pos{};
    EXPECT_EQ(s->Seek(Move(0), STREAM_SEEK_CUR, &pos), S_OK);
    return pos.QuadPart;
}
ULONGLONG StreamSize(IStream* s) {
    // STATFLAG_NONAME asks for no name string, so the filled structure holds nothing that has to
    // be freed.
    STATSTG st;
    EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    return st.cbSize.QuadPart;
}
// Returns the whole content from byte 0. It moves the shared test stream: the position is at the
// end of the data afterwards, so a following WriteText appends.
std::string ReadAll(IStream* s) {
    EXPECT_EQ(s->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    // The '?' filler makes a byte that Read counted but did not store show up as a mismatch in the
    // comparison.
    std::string out(static_cast<size_t>(StreamSize(s)), '?');
    ULONG got = 0;
    EXPECT_EQ(s->Read(out.data(), static_cast<ULONG>(out.size()), &got), S_OK);
    out.resize(got);
    return out;
}
// The ASSERT macros return from this helper, not from the test that called it. A failed write is
// recorded, but the calling test carries on.
void WriteText(IStream* s, const std::string& text) {
    ULONG written = 0;
    ASSERT_EQ(s->Write(text.data(), static_cast<ULONG>(text.size()), &written), S_OK);
    ASSERT_EQ(written, text.size());
}

TEST(HGlobalStream, ReadsAreShortAtTheEndAndEmptyPastIt) {
    StreamRef s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s.p), S_OK);
    WriteText(s.p, "abcdef");
    // Six bytes are stored, so position 4 leaves two for the next read although the buffer takes
    // sixteen.
    ASSERT_EQ(s->Seek(Move(4), STREAM_SEEK_SET, nullptr), S_OK);

    char buf[16] = {};
    // Preset to a value no read here can report, so a count that Read leaves unwritten is noticed.
    // The same preset comes back before each later read.
    ULONG got = 99;
    // Callers compare counts: a short read and a read at or past the end are S_OK.
    EXPECT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(std::string(buf, 2), "ef");
    got = 99;
    EXPECT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
    EXPECT_EQ(got, 0u);
    // Seeking far past the end is accepted. The read there gives zero bytes and leaves the
    // position at 100 rather than pulling it back to the size.
    ASSERT_EQ(s->Seek(Move(100), STREAM_SEEK_SET, nullptr), S_OK);
    got = 99;
    EXPECT_EQ(s->Read(buf, sizeof buf, &got), S_OK);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(Position(s.p), 100u);
    EXPECT_EQ(s->Read(nullptr, 4, &got), STG_E_INVALIDPOINTER);
}

TEST(HGlobalStream, SeekOriginsAndRefusals) {
    StreamRef s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s.p), S_OK);
    WriteText(s.p, "0123456789");
    // The stream holds ten bytes. Measured from the end, -4 lands on 6 and +4 on 14, which is past
    // the data but allowed, while -11 would land on -1 and is refused. Origin 3 is none of the
    // three defined origins, and INT64_MAX from position 5 would overflow a signed 64-bit
    // position.
    struct Case {
        LONGLONG start;
        LONGLONG move;
        DWORD origin;
        HRESULT hr;
        ULONGLONG expected;  // position afterwards
    } cases[] = {
        {5, 3, STREAM_SEEK_SET, S_OK, 3},
        {5, -2, STREAM_SEEK_CUR, S_OK, 3},
        {5, 7, STREAM_SEEK_CUR, S_OK, 12},
        {5, -4, STREAM_SEEK_END, S_OK, 6},
        {5, 4, STREAM_SEEK_END, S_OK, 14},
        {5, -1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION, 5},
        {5, -6, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 5},
        {5, -11, STREAM_SEEK_END, STG_E_INVALIDFUNCTION, 5},
        {5, 1, 3, STG_E_INVALIDFUNCTION, 5},
        {5, INT64_MAX, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "move " << c.move << " origin " << c.origin);
        // Each case starts from its own position, so one case's result cannot carry over into the
        // next.
        ASSERT_EQ(s->Seek(Move(c.start), STREAM_SEEK_SET, nullptr), S_OK);
        // The reported position is compared just for successful seeks. For a refused one the test
        // looks at the stream itself, through Position, and expects the start value back.
        ULARGE_INTEGER pos = Size(777);
        EXPECT_EQ(s->Seek(Move(c.move), c.origin, &pos), c.hr);
        if (c.hr == S_OK) {
            EXPECT_EQ(pos.QuadPart, c.expected);
        }
        EXPECT_EQ(Position(s.p), c.expected);
    }
    EXPECT_EQ(StreamSize(s.p), 10u);  // seeking never changes the size
}

TEST(HGlobalStream, WritePastTheEndZeroFillsTheGap) {
    StreamRef s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s.p), S_OK);
    WriteText(s.p, "ab");
    // Two bytes are stored, so three past the end is position 5. Writing one byte there makes the
    // size 6, with offsets 2 to 4 as the gap.
    ASSERT_EQ(s->Seek(Move(3), STREAM_SEEK_END, nullptr), S_OK);
    WriteText(s.p, "z");
    // The length is given explicitly because the embedded zeros would otherwise end the literal
    // after "ab".
    EXPECT_EQ(ReadAll(s.p), std::string("ab\0\0\0z", 6));
    EXPECT_EQ(s->Write(nullptr, 3, nullptr), STG_E_INVALIDPOINTER);
    // A null buffer is accepted when there is nothing to copy; the line above shows it refused for
    // three bytes.
    EXPECT_EQ(s->Write(nullptr, 0, nullptr), S_OK);
}

TEST(HGlobalStream, SetSizeShrinksAndGrowsWithZerosAndKeepsThePosition) {
    StreamRef s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s.p), S_OK);
    WriteText(s.p, "abcdefgh");
    EXPECT_EQ(s->SetSize(Size(3)), S_OK);
    // Shrinking leaves the position at 8, now beyond the three bytes that remain.
    EXPECT_EQ(Position(s.p), 8u);
    EXPECT_EQ(StreamSize(s.p), 3u);
    // Growing again must not bring back the cut bytes.
    EXPECT_EQ(s->SetSize(Size(6)), S_OK);
    EXPECT_EQ(ReadAll(s.p), std::string("abc\0\0\0", 6));
    HGLOBAL mem = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(s.p, &mem), S_OK);
    // The block behind the handle has exactly the stream's size, with no spare room from earlier
    // growth.
    EXPECT_EQ(GlobalSize(mem), 6u);
}

TEST(HGlobalStream, GrowsAcrossManySmallWritesAndHandsOutAnExactBlock) {
    StreamRef s;
    // FALSE keeps the block alive when the stream is released, so this test has to free it itself.
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, FALSE, &s.p), S_OK);
    std::string expected;
    // The pieces are two to five bytes long, from "0," to "4999,", and add up to 23890 bytes, so
    // the block has to grow many times from nothing.
    for (int i = 0; i < 5000; ++i) {
        const std::string piece = std::to_string(i) + ",";
        WriteText(s.p, piece);
        expected += piece;
    }
    HGLOBAL mem = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(s.p, &mem), S_OK);
    // Room kept for further growth must not show here: the caller sees a block as long as the
    // data.
    ASSERT_EQ(GlobalSize(mem), expected.size());
    const char* data = static_cast<const char*>(GlobalLock(mem));
    EXPECT_EQ(std::string(data, expected.size()), expected);
    GlobalUnlock(mem);
    // The stream keeps working after the block was handed out.
    WriteText(s.p, "end");
    EXPECT_EQ(ReadAll(s.p), expected + "end");
    // The handle is fetched anew because the stream has grown by three bytes since the first
    // hand-out.
    ASSERT_EQ(GetHGlobalFromStream(s.p, &mem), S_OK);
    s.p->Release();
    s.p = nullptr;
    // Not deleted on release: the block is the caller's, trimmed to the data.
    EXPECT_EQ(GlobalSize(mem), expected.size() + 3);
    // GlobalFree answers null on success and the handle itself on failure.
    EXPECT_EQ(GlobalFree(mem), nullptr);
}

TEST(HGlobalStream, CallersMoveableBlockIsReadGrownAndLeftToTheCaller) {
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, 4);
    ASSERT_NE(mem, nullptr);
    std::memcpy(GlobalLock(mem), "WXYZ", 4);
    // Unlocked before the stream sees it, since a moveable block that stays locked cannot be moved
    // to grow.
    GlobalUnlock(mem);
    {
        StreamRef s;
        ASSERT_EQ(CreateStreamOnHGlobal(mem, FALSE, &s.p), S_OK);
        EXPECT_EQ(StreamSize(s.p), 4u);
        // A new stream starts at position 0, so without this seek the 'q' bytes would overwrite
        // "WXYZ".
        ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_END, nullptr), S_OK);
        WriteText(s.p, std::string(1000, 'q'));
        HGLOBAL out = nullptr;
        ASSERT_EQ(GetHGlobalFromStream(s.p, &out), S_OK);
        EXPECT_EQ(out, mem);  // a moveable handle survives growth
    }
    // 4 + 1000 bytes, checked after the stream has gone, which also shows that its release did not
    // free the caller's block.
    ASSERT_EQ(GlobalSize(mem), 1004u);
    const char* data = static_cast<const char*>(GlobalLock(mem));
    EXPECT_EQ(std::string(data, 5), "WXYZq");
    GlobalUnlock(mem);
    EXPECT_EQ(GlobalFree(mem), nullptr);
}

TEST(HGlobalStream, GrowthOfABlockTheCallerKeepsLockedFailsCleanly) {
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, 8);
    // This lock is held for the stream's whole life and pins the block at its address.
    ASSERT_NE(GlobalLock(mem), nullptr);
    StreamRef s;
    ASSERT_EQ(CreateStreamOnHGlobal(mem, FALSE, &s.p), S_OK);
    ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_END, nullptr), S_OK);
    ULONG written = 5;
    // From position 8 the write needs 18 bytes. It fails as a whole: no part is stored, the count
    // is overwritten with 0, and size and position stay at 8.
    EXPECT_EQ(s->Write("0123456789", 10, &written), STG_E_MEDIUMFULL);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(StreamSize(s.p), 8u);
    EXPECT_EQ(Position(s.p), 8u);
    // The stream goes before the block is unlocked and freed, so it does not outlive its memory.
    s.p->Release();
    s.p = nullptr;
    GlobalUnlock(mem);
    EXPECT_EQ(GlobalFree(mem), nullptr);
}

TEST(HGlobalStream, ClonesShareDataButKeepTheirOwnPosition) {
    StreamRef a;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &a.p), S_OK);
    WriteText(a.p, "hello");
    StreamRef b;
    ASSERT_EQ(a->Clone(&b.p), S_OK);
    // The clone takes over the position the original had when it was cloned, here 5 after "hello".
    // From then on the two move separately.
    EXPECT_EQ(Position(b.p), 5u);
    WriteText(b.p, " world");  // grows the shared block
    EXPECT_EQ(Position(a.p), 5u);
    // 5 + 6 bytes: the original sees the new size and data although the write went through the
    // clone.
    EXPECT_EQ(StreamSize(a.p), 11u);
    EXPECT_EQ(ReadAll(a.p), "hello world");
    // Releasing the original first must leave the clone's memory alive.
    a.p->Release();
    a.p = nullptr;
    EXPECT_EQ(ReadAll(b.p), "hello world");
}

TEST(HGlobalStream, CopyToCopiesFromThePositionAndReportsBothCounts) {
    StreamRef src, dst;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &src.p), S_OK);
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &dst.p), S_OK);
    std::string big(200000, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, so a piece
    // copied to a slightly wrong offset does not match.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    WriteText(src.p, big);
    ASSERT_EQ(src->Seek(Move(10), STREAM_SEEK_SET, nullptr), S_OK);
    ULARGE_INTEGER read{}, written{};
    // The request is larger than the 199990 bytes left. That still counts as success, and the two
    // counts tell how much was copied.
    EXPECT_EQ(src->CopyTo(dst.p, Size(1000000), &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, big.size() - 10);
    EXPECT_EQ(written.QuadPart, big.size() - 10);
    EXPECT_EQ(Position(src.p), big.size());
    EXPECT_EQ(ReadAll(dst.p), big.substr(10));
    EXPECT_EQ(src->CopyTo(nullptr, Size(1), nullptr, nullptr), STG_E_INVALIDPOINTER);

    // Copying onto a clone of the same block appends without deadlock or corruption.
    StreamRef self;
    ASSERT_EQ(dst->Clone(&self.p), S_OK);
    ASSERT_EQ(dst->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    // The source reads from the start while its clone writes at the end of the same data, so the
    // first five bytes are appended and the shared block grows during the copy.
    ASSERT_EQ(self->Seek(Move(0), STREAM_SEEK_END, nullptr), S_OK);
    EXPECT_EQ(dst->CopyTo(self.p, Size(5), &read, &written), S_OK);
    EXPECT_EQ(ReadAll(dst.p), big.substr(10) + big.substr(10, 5));
}

TEST(HGlobalStream, StatCommitLocksAndInterfaces) {
    StreamRef s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s.p), S_OK);
    WriteText(s.p, "1234");
    STATSTG st;
    // STATFLAG_DEFAULT does ask for a name, but a memory stream has none, so the pointer is null
    // and there is nothing to free.
    ASSERT_EQ(s->Stat(&st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.type, STGTY_STREAM);
    EXPECT_EQ(st.pwcsName, nullptr);
    EXPECT_EQ(st.cbSize.QuadPart, 4u);
    EXPECT_EQ(s->Stat(nullptr, STATFLAG_NONAME), STG_E_INVALIDPOINTER);
    EXPECT_EQ(s->Stat(&st, 0x10), STG_E_INVALIDFLAG);
    EXPECT_EQ(s->Commit(STGC_DEFAULT), S_OK);
    EXPECT_EQ(s->Revert(), S_OK);
    EXPECT_EQ(s->LockRegion(Size(0), Size(4), LOCK_WRITE), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->UnlockRegion(Size(0), Size(4), LOCK_WRITE), STG_E_INVALIDFUNCTION);

    // Each successful query adds a reference, which is given back at once so that the stream still
    // goes away with s.
    for (const IID* iid : {&IID_IUnknown, &IID_ISequentialStream, &IID_IStream}) {
        void* p = nullptr;
        EXPECT_EQ(s->QueryInterface(*iid, &p), S_OK);
        ASSERT_NE(p, nullptr);
        static_cast<IUnknown*>(p)->Release();
    }
    // Starts non-null so the check below proves that a refused query clears the result.
    void* p = &st;
    EXPECT_EQ(s->QueryInterface(IID_IPersistStream, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
}

TEST(HGlobalStream, CreationAndHandOutRefuseBadArguments) {
    // A made-up non-null pointer: the refused create has to overwrite it with null.
    IStream* s = reinterpret_cast<IStream*>(1);
    // The address of a local variable stands for a handle that names no global block.
    int notABlock = 0;
    EXPECT_EQ(CreateStreamOnHGlobal(&notABlock, FALSE, &s), E_INVALIDARG);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, nullptr), E_INVALIDARG);
    HGLOBAL mem = &notABlock;
    EXPECT_EQ(GetHGlobalFromStream(nullptr, &mem), E_INVALIDARG);
    EXPECT_EQ(mem, nullptr);
}

// A stream that is not ours, for GetHGlobalFromStream and ReadClassStm.
class FixedReadStream final : public IStream {
public:
    explicit FixedReadStream(std::vector<BYTE> data) : data_(std::move(data)) {}
    // Hands out the object without counting a reference, which fits the fixed counts of AddRef and
    // Release.
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (riid == IID_IUnknown || riid == IID_IStream) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The tests keep this object on the stack, so its lifetime follows the scope and the counts
    // mean nothing.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    // Unlike the memory stream, it answers S_FALSE when fewer bytes are left than asked: with five
    // bytes stored, a request for sixteen gives five. The count is written without a check, so a
    // caller must pass a pointer for it.
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
        const ULONG n = std::min<ULONG>(count, static_cast<ULONG>(data_.size() - pos_));
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        *read = n;
        return n < count ? S_FALSE : S_OK;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    HRESULT Commit(DWORD) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
    HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

private:
    std::vector<BYTE> data_;
    // Never exceeds data_.size(), because a read advances it by at most what is left. The unsigned
    // subtraction in Read relies on this.
    size_t pos_ = 0;
};

TEST(HGlobalStream, ForeignStreamHasNoBlock) {
    FixedReadStream other({1, 2, 3});
    HGLOBAL mem = &other;
    // The object is a valid IStream but not one made by CreateStreamOnHGlobal, so it has no block
    // to give and the output is cleared.
    EXPECT_EQ(GetHGlobalFromStream(&other, &mem), E_INVALIDARG);
    EXPECT_EQ(mem, nullptr);
}

TEST(ClassStream, ClassIdIsSixteenLittleEndianBytesAndShortReadsFail) {
    // Each of the sixteen bytes has a different value, so a swapped pair shows. The first three
    // fields are stored low byte first, 0x01020304 as 04 03 02 01, while the last eight bytes keep
    // their order.
    const CLSID id = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};
    StreamRef s;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s.p), S_OK);
    ASSERT_EQ(WriteClassStm(s.p, id), S_OK);
    EXPECT_EQ(ReadAll(s.p), std::string("\x04\x03\x02\x01\x06\x05\x08\x07\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10", 16));
    ASSERT_EQ(s->Seek(Move(0), STREAM_SEEK_SET, nullptr), S_OK);
    CLSID back{};
    EXPECT_EQ(ReadClassStm(s.p, &back), S_OK);
    EXPECT_EQ(back, id);

    // Five of the sixteen bytes needed. This stream reports the short read as S_FALSE, and the
    // helper must turn it into a read fault.
    FixedReadStream truncated({1, 2, 3, 4, 5});
    EXPECT_EQ(ReadClassStm(&truncated, &back), STG_E_READFAULT);
    EXPECT_EQ(back, id);  // untouched on failure
}

}  // namespace
