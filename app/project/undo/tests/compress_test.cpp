// The block compressor and the memory stream: round trips over a table of inputs (empty,
// tiny, runs, text, random, mixed, piece boundaries), the exact items of short runs, damaged
// blocks refused without writing outside the output, and the stream's edge results.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "app/project/undo/memstream.h"
#include "app/project/undo/undocompress.h"

namespace {

using Bytes = std::vector<BYTE>;

// The standard fixes the sequence of mt19937 for a given seed, so a failing input comes back
// identically on the next run.
Bytes Random(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (BYTE& x : b) x = static_cast<BYTE>(rng());
    return b;
}

// Steps through the 55 characters of words by 7. As 7 and 55 share no factor, every character is
// visited before the pattern repeats, so the output has period 55: scrambled at short range, yet
// full of long matches once past the first 55 bytes.
Bytes Text(size_t n) {
    const std::string words = "track event marker tempo loop region fade pitch volume ";
    Bytes b;
    for (size_t i = 0; b.size() < n; ++i) b.push_back(static_cast<BYTE>(words[(i * 7) % words.size()]));
    return b;
}

Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Compresses; when that succeeds, expands and compares. Returns the compress result.
HRESULT RoundTrip(const Bytes& in, DWORD* packedLength = nullptr) {
    // The compressor demands 256 bytes beyond the input length, even though a successful result is
    // no longer than the input.
    Bytes packed(in.size() + 256);
    DWORD k = 0;
    const BYTE none = 0;  // an empty input still comes with a valid pointer
    const HRESULT hr = Undo_Compress(in.empty() ? &none : in.data(), static_cast<DWORD>(in.size()), packed.data(),
                                     static_cast<DWORD>(packed.size()), &k);
    // Handed over before the failure check, so the caller's variable is set on either path.
    if (packedLength) *packedLength = k;
    if (FAILED(hr)) return hr;
    EXPECT_LE(k, in.size());
    // The spare byte keeps out.data() usable for an empty input; the capacity passed below is
    // still the exact input length.
    Bytes out(in.size() + 1);
    // A value no input here has as its length, so the comparison below proves that the
    // decompressor stored its own count, 0 for the empty input included.
    DWORD n = 12345;
    // EXPECT rather than ASSERT, because a fatal gtest assertion needs a function returning void.
    EXPECT_EQ(Undo_Decompress(packed.data(), k, out.data(), static_cast<DWORD>(in.size()), &n), S_OK);
    EXPECT_EQ(n, in.size());
    out.resize(n);
    EXPECT_EQ(out, in);
    return hr;
}

struct Case {
    const char* name;
    Bytes input;
    bool compresses;  // false: the output would not be smaller, E_FAIL
};

TEST(UndoCompress, RoundTripsEveryInput) {
    const Case cases[] = {
        {"empty", {}, true},
        {"one byte", {0x41}, false},
        {"two bytes", {1, 2}, false},
        {"zeros 100000", Bytes(100000, 0), true},
        {"one piece exactly", Bytes(KWUNDO_PIECE, 7), true},
        {"one piece and a byte", Bytes(KWUNDO_PIECE + 1, 7), true},
        {"text 3 pieces", Text(3 * KWUNDO_PIECE), true},
        {"text odd length", Text(40001), true},
        {"random", Random(50000, 1), false},
        {"random short", Random(40, 2), false},
        // A random piece after a compressible one is stored and the whole still shrinks.
        {"zeros then random", Concat(Bytes(KWUNDO_PIECE, 0), Random(KWUNDO_PIECE, 3)), true},
        {"text then random tail", Concat(Text(2 * KWUNDO_PIECE), Random(1000, 4)), true},
        {"runs of every length",
         [] {
             Bytes b;
             // Runs of 1 to 299 bytes, 44850 in all. The value wraps at 256 (run 256 holds 0, run
             // 299 holds 43), but neighbouring runs still differ, so none merge.
             for (int r = 1; r < 300; ++r) b.insert(b.end(), static_cast<size_t>(r), static_cast<BYTE>(r));
             return b;
         }(),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HRESULT hr = RoundTrip(c.input);
        EXPECT_EQ(SUCCEEDED(hr), c.compresses) << std::hex << hr;
        if (!c.compresses) {
            // Incompressible input must give exactly E_FAIL; another error code would mean that it
            // was refused for a different reason.
            EXPECT_EQ(hr, E_FAIL);
        }
    }
}

TEST(UndoCompress, LengthsAroundPiecesRoundTrip) {
    const Bytes text = Text(3 * KWUNDO_PIECE + 10);
    for (size_t n : {size_t(3), size_t(16), size_t(17), size_t(100), size_t(KWUNDO_PIECE - 1), size_t(KWUNDO_PIECE),
                     size_t(KWUNDO_PIECE + 1), size_t(2 * KWUNDO_PIECE), size_t(3 * KWUNDO_PIECE + 10)}) {
        SCOPED_TRACE(n);
        const Bytes in(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
        const HRESULT hr = RoundTrip(in);
        // The shortest prefixes may not shrink, so E_FAIL is accepted too. When compression
        // succeeds, RoundTrip has already compared the contents.
        EXPECT_TRUE(SUCCEEDED(hr) || hr == E_FAIL);
    }
}

TEST(UndoCompress, ShortRunsGiveTheirItems) {
    // 17 equal bytes and filler: a run item 00 00 01 v at block byte 4.
    Bytes in(17, 0x55);
    // The filler starts with 't' (0x74), which differs from both 0x55 and 0x33, so the runs end at
    // exactly 17 and 15 bytes.
    const Bytes tail = Text(64);
    in.insert(in.end(), tail.begin(), tail.end());
    Bytes packed(in.size() + 256);
    DWORD k = 0;
    ASSERT_EQ(
        Undo_Compress(in.data(), static_cast<DWORD>(in.size()), packed.data(), static_cast<DWORD>(packed.size()), &k),
        S_OK);
    EXPECT_EQ(packed[2], 0x40);         // compressed block
    EXPECT_EQ(packed[4] & 0x80, 0x80);  // first item is special
    EXPECT_EQ(Bytes(packed.begin() + 6, packed.begin() + 10), (Bytes{0x00, 0x00, 0x01, 0x55}));

    // 15 equal bytes: a literal, then a copy of 14 from distance 1 (it overlaps its output).
    Bytes fifteen(15, 0x33);
    fifteen.insert(fifteen.end(), tail.begin(), tail.end());
    // packed was sized for 81 input bytes (337), which also covers the 79 + 256 = 335 needed here.
    ASSERT_EQ(Undo_Compress(fifteen.data(), static_cast<DWORD>(fifteen.size()), packed.data(),
                            static_cast<DWORD>(packed.size()), &k),
              S_OK);
    // Control bits are taken from the top down, so the first item is bit 0x80 and the second is
    // 0x40.
    EXPECT_EQ(packed[4] & 0xC0, 0x40);  // control bits: literal (0), copy (1)
    EXPECT_EQ(packed[6], 0x33);
    EXPECT_EQ(packed[7], 0x00);
    // With the byte before it this is one 16-bit item, high byte first: 0x001B. The length is held
    // less 3, so 14 becomes 11.
    EXPECT_EQ(packed[8], 0x1B);  // D = 1, N = 14 -> (1 << 4) | 11
    RoundTrip(fifteen);
}

TEST(UndoCompress, RefusesBadArguments) {
    Bytes in(10, 1), out(10);
    DWORD k = 0;
    EXPECT_EQ(Undo_Compress(in.data(), 10, out.data(), 10, &k), E_INVALIDARG);  // below length + 256
    // The capacity of 1000 is ample, so only the null input can cause the refusal.
    EXPECT_EQ(Undo_Compress(nullptr, 10, out.data(), 1000, &k), E_INVALIDARG);
    EXPECT_EQ(Undo_Decompress(nullptr, 10, out.data(), 10, &k), E_INVALIDARG);
    EXPECT_EQ(Undo_GetCompressBound(in.data(), 10), 266u);
}

TEST(UndoCompress, DamagedBlocksAreRefused) {
    struct Bad {
        const char* name;
        Bytes data;
        DWORD capacity;
    };
    // The first two bytes give the length of what follows, low byte first: 0x10 0x00 announces 16
    // bytes where only 3 remain. In the copy row, 0x05 0x00 means distance 80 while a single
    // literal has been written.
    const Bad cases[] = {
        {"length past the end", {0x10, 0x00, 0x80, 1, 2}, 100},
        {"half a length", {0x05}, 100},
        {"empty block", {0x00, 0x00}, 100},
        {"stored beyond capacity", {0x04, 0x00, 0x80, 1, 2, 3}, 2},
        {"copy before the start", {0x07, 0x00, 0x40, 0x00, 0x40, 0x00, 0x41, 0x05, 0x00}, 100},
        {"run beyond capacity", {0x08, 0x00, 0x40, 0x00, 0x80, 0x00, 0x00, 0x0F, 0xFF, 0x07}, 100},
        {"item cut short", {0x06, 0x00, 0x40, 0x00, 0x80, 0x00, 0x01, 0x02}, 100},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out(c.capacity);
        DWORD n = 0;
        EXPECT_EQ(Undo_Decompress(c.data.data(), static_cast<DWORD>(c.data.size()), out.data(), c.capacity, &n),
                  E_FAIL);
    }
}

TEST(UndoCompress, MutatedDataNeverWritesOutsideTheOutput) {
    const Bytes in = Concat(Text(20000), Bytes(5000, 0));
    Bytes packed(in.size() + 256);
    DWORD k = 0;
    ASSERT_EQ(
        Undo_Compress(in.data(), static_cast<DWORD>(in.size()), packed.data(), static_cast<DWORD>(packed.size()), &k),
        S_OK);
    // Cut to the packed length so that reading past the damaged input also leaves the allocation.
    packed.resize(k);
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(9);
    for (int round = 0; round < 2000; ++round) {
        Bytes damaged = packed;
        // The three writes may hit the same byte or put back the value already there, so a round
        // can leave the data intact.
        for (int i = 0; i < 3; ++i) damaged[rng() % damaged.size()] = static_cast<BYTE>(rng());
        std::vector<BYTE> out(in.size());  // exactly the recorded length: ASan catches any overrun
        DWORD n = 0;
        const HRESULT hr = Undo_Decompress(damaged.data(), static_cast<DWORD>(damaged.size()), out.data(),
                                           static_cast<DWORD>(out.size()), &n);
        // Damage to a literal still decodes, only to different bytes, so success is allowed and
        // the contents are not compared.
        if (SUCCEEDED(hr)) {
            EXPECT_LE(n, out.size());
        } else {
            EXPECT_EQ(hr, E_FAIL);  // a damaged block, refused
        }
    }
}

TEST(UndoMemStream, EdgeResults) {
    // On the heap because the Release at the end deletes it.
    auto* s = new CKwMemStream();
    BYTE buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Starts at 99 so that the 0 checked after the empty write must have come from Write.
    ULONG done = 99;
    EXPECT_EQ(s->Write(buf, 0, &done), S_OK);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(s->Write(buf, 8, &done), S_OK);
    EXPECT_EQ(done, 8u);
    EXPECT_EQ(s->Read(buf, 4, &done), E_FAIL);  // at the end
    EXPECT_EQ(s->Read(nullptr, 4, &done), STG_E_INVALIDPOINTER);
    LARGE_INTEGER to{};
    to.QuadPart = 2;
    ULARGE_INTEGER at{};
    EXPECT_EQ(s->Seek(to, STREAM_SEEK_SET, &at), S_OK);
    BYTE two[2] = {};
    EXPECT_EQ(s->Read(two, 2, &done), S_OK);
    EXPECT_EQ(two[0], 3);
    to.QuadPart = -100;
    // The position is 4 after the two-byte read, so the target would be -96.
    EXPECT_EQ(s->Seek(to, STREAM_SEEK_CUR, &at), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->Seek(to, 7, &at), STG_E_INVALIDFUNCTION);
    // Growth: far beyond the first 32 KB step.
    to.QuadPart = 100000;
    // Grows the block to four steps, 131072 bytes, while the size stays 8; the write that follows
    // raises it to 100008.
    EXPECT_EQ(s->Seek(to, STREAM_SEEK_SET, &at), S_OK);
    EXPECT_EQ(s->Write(buf, 8, &done), S_OK);
    EXPECT_EQ(s->Size(), 100008u);
    EXPECT_EQ(s->Release(), 0u);
}

TEST(UndoMemStream, LentBlockIsNeverGrown) {
    BYTE block[16] = {};
    CKwMemStream s(block, sizeof(block), 4);
    ULARGE_INTEGER size{};
    size.QuadPart = 17;
    EXPECT_EQ(s.SetSize(size), STG_E_MEDIUMFULL);
    BYTE data[20] = {};
    ULONG done = 0;
    LARGE_INTEGER to{};
    to.QuadPart = 10;
    // Position 10 lies past the size of 4 but within the capacity of 16, which is allowed on a
    // lent block. It leaves room for 6 bytes.
    ASSERT_EQ(s.Seek(to, STREAM_SEEK_SET, nullptr), S_OK);
    EXPECT_EQ(s.Write(data, 20, &done), S_OK);  // what fits
    EXPECT_EQ(done, 6u);
    EXPECT_EQ(s.Write(data, 1, &done), E_FAIL);    // full
    EXPECT_EQ(s.SetBuffer(block, 16, 0), E_FAIL);  // already has one
    CKwMemStream none;
    // This stream has no block yet, so the call gets past the E_FAIL check and is refused for a
    // capacity of 4 below a size of 8.
    EXPECT_EQ(none.SetBuffer(block, 4, 8), E_INVALIDARG);
}

}  // namespace
