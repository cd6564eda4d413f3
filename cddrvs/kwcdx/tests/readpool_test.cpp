// The read pool against the bytes of files made here (offsets, ranges, depths, a file that
// ends early) and the small-file cache: files back to back, its private file, sources that
// changed size since they were laid out.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cddrvs/kwcdx/readpool/readpool.h"
#include "testing/testenv.h"

namespace {

// The standard fixes the output of mt19937 for a given seed, so each run sees the same bytes. The
// tests give every file its own seed, so bytes taken from the wrong file do not match.
std::string PoolBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = char(rng());
    return s;
}

std::string PoolWrite(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Reads the pool to its end in pieces of `chunk` bytes.
std::string PoolDrain(tKWREADPOOL* pool, DWORD chunk) {
    // A read shorter than asked for marks the end. When the length is a multiple of chunk, the
    // last full piece is followed by one more read that returns 0 bytes: a range of 131072 read in
    // pieces of 131072 takes two reads.
    std::string out;
    std::vector<char> buf(chunk);
    for (;;) {
        DWORD got = 0;
        EXPECT_EQ(ReadPool_Read(pool, buf.data(), chunk, &got), S_OK);
        out.append(buf.data(), got);
        if (got < chunk) return out;
    }
}

// Counts every name except the folder itself and its parent, so a hidden file whose name begins
// with a dot counts as well.
int PoolEntries(const std::string& folder) {
    int n = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        closedir(d);
    }
    return n;
}

TEST(ReadPool, AStartOffsetReadsFromTheAlignedPositionAndSkipsTheHead) {
    const std::string dir = kwtest::MakeTempDir("pool-offset");
    const std::string data = PoolBytes(300000, 1);
    const std::string path = PoolWrite(dir + "/f.bin", data);
    tKWREADPOOL* pool = nullptr;
    ASSERT_EQ(ReadPool_Create(4, 0x20000, &pool), S_OK);
    // 5000 lies on no usual sector boundary. With an alignment of 4096 the pool starts at 4096 and
    // drops the first 904 bytes, and the caller sees none of that.
    ASSERT_EQ(ReadPool_Open(pool, path.c_str(), 5000, KWREADPOOL_TOEND, 4), S_OK);
    DWORD alignment = 0, skipped = 0;
    ULONGLONG first = 0;
    ASSERT_EQ(ReadPool_GetGeometry(pool, &alignment, &first, &skipped), S_OK);
    // The alignment depends on the system the test runs on, so the exact figures hold only for
    // 4096. The sum checked below holds for any alignment.
    if (alignment == 4096) {
        EXPECT_EQ(first, 4096u);
        EXPECT_EQ(skipped, 904u);
    }
    EXPECT_EQ(first + skipped, 5000u);
    ULONGLONG length = 0;
    ASSERT_EQ(ReadPool_GetLength(pool, &length), S_OK);
    // The length counts what the caller receives, 295000 bytes here, without the skipped head.
    EXPECT_EQ(length, data.size() - 5000);
    EXPECT_EQ(PoolDrain(pool, 70000), data.substr(5000));
    ReadPool_Destroy(pool);
}

TEST(ReadPool, RangesAndDepthsDeliverExactlyTheRange) {
    const std::string dir = kwtest::MakeTempDir("pool-ranges");
    const std::string data = PoolBytes(1000003, 2);
    const std::string path = PoolWrite(dir + "/f.bin", data);
    tKWREADPOOL* pool = nullptr;
    ASSERT_EQ(ReadPool_Create(4, 0x20000, &pool), S_OK);
    // The rows pair starts and lengths with depths and piece sizes that do not line up. One takes
    // exactly the second 0x20000 bytes of the file, one only its last 4 bytes, and one has length
    // 0, which must deliver nothing and not be mistaken for KWREADPOOL_TOEND. The last starts one
    // byte past a multiple of 4096, at 28673.
    struct Case {
        ULONGLONG start, length;
        DWORD depth, chunk;
    } cases[] = {
        {0, KWREADPOOL_TOEND, 1, 4096},   {0, KWREADPOOL_TOEND, 2, 100000}, {12345, 600000, 4, 2048},
        {131072, 131072, 4, 131072},      {999999, KWREADPOOL_TOEND, 3, 10}, {0, 0, 4, 512},
        {4096 * 7 + 1, 262144 * 2, 4, 300001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + " depth " + std::to_string(c.depth));
        // One pool serves all the cases, so nothing of an earlier file, its range or its depth may
        // show in the next.
        ASSERT_EQ(ReadPool_Open(pool, path.c_str(), c.start, c.length, c.depth), S_OK);
        const std::string want = data.substr(c.start, c.length == KWREADPOOL_TOEND ? std::string::npos : c.length);
        EXPECT_EQ(PoolDrain(pool, c.chunk), want);
        ReadPool_CloseFile(pool);  // the pool serves the next file
    }
    ReadPool_Destroy(pool);
}

TEST(ReadPool, AFileOfOneBufferAtDepthFourReadsWholeThenEnds) {
    const std::string dir = kwtest::MakeTempDir("pool-one");
    const std::string data = PoolBytes(0x20000, 3);
    const std::string path = PoolWrite(dir + "/f.bin", data);
    tKWREADPOOL* pool = nullptr;
    ASSERT_EQ(ReadPool_Create(4, 0x20000, &pool), S_OK);
    ASSERT_EQ(ReadPool_Open(pool, path.c_str(), 0, KWREADPOOL_TOEND, 4), S_OK);
    // Asks for 100 bytes more than the file holds. The read must return the 131072 that exist with
    // S_OK although the depth allows for more buffers than the file can fill, and the next read
    // returns 0.
    std::string buf(data.size() + 100, '\0');
    DWORD got = 0;
    ASSERT_EQ(ReadPool_Read(pool, buf.data(), DWORD(buf.size()), &got), S_OK);
    EXPECT_EQ(got, data.size());
    EXPECT_EQ(buf.substr(0, got), data);
    ASSERT_EQ(ReadPool_Read(pool, buf.data(), 10, &got), S_OK);
    EXPECT_EQ(got, 0u);
    ReadPool_Destroy(pool);
}

TEST(ReadPool, ErrorsAndAFileShorterThanItsRange) {
    const std::string dir = kwtest::MakeTempDir("pool-errors");
    tKWREADPOOL* pool = nullptr;
    ASSERT_EQ(ReadPool_Create(4, 0x20000, &pool), S_OK);
    // A failed open leaves the pool without a file: the length and the read are refused, the byte
    // count is set to 0, and the same pool can still open another file further down.
    EXPECT_EQ(ReadPool_Open(pool, (dir + "/missing").c_str(), 0, KWREADPOOL_TOEND, 4), KWERR_CDX_OPENFAILED);
    ULONGLONG length = 0;
    EXPECT_EQ(ReadPool_GetLength(pool, &length), E_INVALIDARG);
    DWORD got = 1;
    char byte;
    EXPECT_EQ(ReadPool_Read(pool, &byte, 1, &got), E_INVALIDARG);
    EXPECT_EQ(got, 0u);
    // A range past the file's end delivers what is there and stops, without hanging.
    const std::string data = PoolBytes(300000, 4);
    const std::string path = PoolWrite(dir + "/short.bin", data);
    ASSERT_EQ(ReadPool_Open(pool, path.c_str(), 0, 900000, 4), S_OK);
    EXPECT_EQ(PoolDrain(pool, 65536), data);
    ReadPool_Destroy(pool);
    // Destroying the invalid handle counts as success, so cleanup code needs no test of its own.
    EXPECT_EQ(ReadPool_Destroy(KWREADPOOL_INVALID), S_OK);
    tKWREADPOOL* none = nullptr;
    EXPECT_EQ(ReadPool_Create(0, 0x20000, &none), E_INVALIDARG);
    EXPECT_EQ(none, KWREADPOOL_INVALID);
}

TEST(FileCache, SmallFilesComeBackToBackFromAPrivateFile) {
    const std::string src = kwtest::MakeTempDir("cache-src");
    const std::string home = kwtest::MakeTempDir("cache-home");
    const std::string a = PoolBytes(100, 5), b = PoolBytes(200, 6), c = PoolBytes(50000, 7);
    PoolWrite(src + "/a", a);
    PoolWrite(src + "/b", b);
    PoolWrite(src + "/c", c);
    tKWFILECACHE* cache = nullptr;
    ASSERT_EQ(FileCache_Create(home.c_str(), 0, 0, nullptr, &cache), S_OK);
    // The last argument is the size the file was laid out with. In the cache a fills 0 to 100, b
    // 100 to 300 and c 300 to 50300.
    EXPECT_EQ(FileCache_AddFile((src + "/a").c_str(), cache, 100), S_OK);
    EXPECT_EQ(FileCache_AddFile((src + "/b").c_str(), cache, 200), S_OK);
    EXPECT_EQ(FileCache_AddFile((src + "/c").c_str(), cache, 50000), S_OK);
    // A missing source is reported, but the files added before it stay readable.
    EXPECT_EQ(FileCache_AddFile((src + "/missing").c_str(), cache, 5), KWERR_CDX_NOFILE);
    ASSERT_EQ(FileCache_BeginRead(cache), S_OK);
    ULONGLONG size = 0;
    DWORD alignment = 0;
    ASSERT_EQ(FileCache_GetFileSize(cache, &size, &alignment), S_OK);
    if (alignment == 4096) {
        // The 50300 bytes are rounded up to whole blocks of 4096: 12 blocks hold only 49152, so it
        // takes 13, which is 53248.
        EXPECT_EQ(size, 53248u);
    }
    EXPECT_EQ(size % alignment, 0u);
    EXPECT_GE(size, 50300u);
    // Nobody else can open the cache: no folder shows it.
    EXPECT_EQ(PoolEntries(home), 0);
    std::string out(50300, '\0');
    // The first read runs across the ends of a and b into c, and the second goes on where it
    // stopped. File borders do not show to the reader.
    ASSERT_EQ(FileCache_Read(cache, out.data(), 30000), S_OK);
    ASSERT_EQ(FileCache_Read(cache, out.data() + 30000, 20300), S_OK);
    EXPECT_EQ(out, a + b + c);
    // Reading can start over (a test pass, then the burn).
    ASSERT_EQ(FileCache_BeginRead(cache), S_OK);
    std::string again(300, '\0');
    ASSERT_EQ(FileCache_Read(cache, again.data(), 300), S_OK);
    EXPECT_EQ(again, a + b);
    EXPECT_EQ(FileCache_Destroy(cache), S_OK);
    // Destroying the cache leaves nothing behind in its folder either.
    EXPECT_EQ(PoolEntries(home), 0);
}

// Each file must fill exactly the size it was laid out with, or every file behind it would move.
// The grown one is cut from 700 to 500 bytes, the shrunk one gets 30 zeros after its 50, and the
// third therefore still starts at 580.
TEST(FileCache, AChangedSourceKeepsItsLaidOutSize) {
    const std::string src = kwtest::MakeTempDir("cache-changed");
    const std::string grown = PoolBytes(700, 8), shrunk = PoolBytes(50, 9), after = PoolBytes(64, 10);
    PoolWrite(src + "/grown", grown);
    PoolWrite(src + "/shrunk", shrunk);
    PoolWrite(src + "/after", after);
    tKWFILECACHE* cache = nullptr;
    ASSERT_EQ(FileCache_Create(nullptr, 0, 0, nullptr, &cache), S_OK);
    // A changed size has its own result code, and the bytes are cached all the same, as the reads
    // below show.
    EXPECT_EQ(FileCache_AddFile((src + "/grown").c_str(), cache, 500), KWS_CDX_SOURCECHANGED);
    EXPECT_EQ(FileCache_AddFile((src + "/shrunk").c_str(), cache, 80), KWS_CDX_SOURCECHANGED);
    EXPECT_EQ(FileCache_AddFile((src + "/after").c_str(), cache, 64), S_OK);
    ASSERT_EQ(FileCache_BeginRead(cache), S_OK);
    std::string out(644, '\0');
    ASSERT_EQ(FileCache_Read(cache, out.data(), 644), S_OK);
    EXPECT_EQ(out.substr(0, 500), grown.substr(0, 500));
    EXPECT_EQ(out.substr(500, 80), shrunk + std::string(30, '\0'));
    EXPECT_EQ(out.substr(580), after);
    FileCache_Destroy(cache);
}

}  // namespace
