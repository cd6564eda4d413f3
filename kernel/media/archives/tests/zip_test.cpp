// Zip reader and writer: archives made by Info-ZIP listed and extracted identically, our
// archives checked by unzip, hostile names that must write nothing outside the target,
// damaged and unsupported archives, and cancellation that leaves no half-written output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kernel/foundation/kwlist.h"
#include "kernel/media/archives/tests/archtest.h"
#include "kernel/media/archives/tests/zipcraft.h"
#include "kernel/media/archives/zipreader.h"
#include "kernel/media/archives/zipwriter.h"
#include "testing/testenv.h"

using namespace archtest;

namespace {

// A small project folder: text, noise, an empty file, nested and empty folders.
void MakeSource(const std::string& root) {
    // Parents come before children because MkDir makes one level only and ignores failure. The
    // empty folder and the empty file are there because a tree comparison must notice when either
    // gets lost.
    MkDir(root);
    MkDir(root + "/Media");
    MkDir(root + "/Media/Loops");
    MkDir(root + "/Empty");
    WriteFile(root + "/song.trd", Text(70000));
    WriteFile(root + "/Media/a.wav", Noise(300000, 7));
    WriteFile(root + "/Media/Loops/b.wav", Text(5));
    WriteFile(root + "/Media/empty.txt", "");
}

// Returns the names in the order of the walk. An archive that doesn't open gives an empty list,
// and a walk that fails midway gives a short one, so both show up as a mismatch in the caller.
std::vector<std::string> ListOurs(const std::string& archive) {
    std::vector<std::string> names;
    HKWZIP zip = nullptr;
    if (FAILED(KwZip_Open(archive.c_str(), 0, &zip))) return names;
    HKWZIPENUM e = nullptr;
    KwZipEnum_Create(zip, &e);
    KWZIPENTRY* entry = nullptr;
    // The end of the walk is reported as a failure code, which ends the loop. Each entry is a
    // block of its own that the caller has to free.
    while (SUCCEEDED(KwZipEnum_Next(e, &entry))) {
        names.push_back(entry->name);
        KwZip_FreeBlock(entry);
    }
    KwZipEnum_Destroy(e);
    KwZip_Close(zip);
    return names;
}

std::vector<std::string> ListInfoZip(const std::string& archive) {
    std::vector<std::string> names;
    // This mode prints bare names, one per line, with a closing slash on folders. That makes the
    // result directly comparable with ListOurs.
    FILE* p = popen(("unzip -Z1 " + Q(archive)).c_str(), "r");
    char line[4096];
    while (p && fgets(line, sizeof line, p)) {
        std::string n(line);
        while (!n.empty() && n.back() == '\n') n.pop_back();
        names.push_back(n);
    }
    if (p) pclose(p);
    return names;
}

// Returns the code of the open if that fails, else the code of the extraction. The handle is
// closed before returning in either outcome, so callers can check files at once.
HRESULT ExtractAll(const std::string& archive, const std::string& folder, BOOL streamed,
                   IKwProgress* progress = nullptr, DWORD flags = 0) {
    HKWZIP zip = nullptr;
    HRESULT hr = KwZip_Open(archive.c_str(), flags, &zip);
    if (FAILED(hr)) return hr;
    hr = KwZip_ExtractAll(zip, folder.c_str(), streamed, progress);
    KwZip_Close(zip);
    return hr;
}

HRESULT OpenBytes(const std::string& bytes, HKWZIP* zip, DWORD flags = 0) {
    // The length comes from the string object, not from a terminator, because archive bytes
    // contain zeros.
    return KwZip_OpenMemory(bytes.data(), static_cast<DWORD>(bytes.size()), flags, zip);
}

}  // namespace

// The first parameter is the level switch passed to zip, the second selects streamed or block
// extraction.
class ZipInfoZipTest : public ::testing::TestWithParam<std::tuple<const char*, BOOL>> {};

// Archives made by zip (stored or deflated, with folders and an empty file) list like
// unzip lists them and extract to the same tree, in both extraction modes.
TEST_P(ZipInfoZipTest, ListsAndExtractsLikeUnzip) {
    if (!HaveTool("zip") || !HaveTool("unzip")) GTEST_SKIP() << "Info-ZIP not installed";
    const auto [level, streamed] = GetParam();
    const std::string dir = kwtest::MakeTempDir(std::string("iz") + level + (streamed ? "s" : "b"));
    MakeSource(dir + "/src");
    const std::string archive = dir + "/p.zip";
    // Running zip inside src keeps the stored names relative, and writing to the parent folder
    // keeps the archive out of its own contents.
    ASSERT_TRUE(RunTool("cd " + Q(dir + "/src") + " && zip -r " + level + " ../p.zip ."));
    // The lists are compared unsorted, so the order of entries has to match as well as the names.
    EXPECT_EQ(ListOurs(archive), ListInfoZip(archive));

    // The out folder isn't made beforehand, so the extraction has to create it.
    ASSERT_EQ(ExtractAll(archive, dir + "/out", streamed), S_OK);
    EXPECT_EQ(Tree(dir + "/out"), Tree(dir + "/src"));
}

// Three levels times two extraction modes give six test runs.
INSTANTIATE_TEST_SUITE_P(Levels, ZipInfoZipTest,
                         ::testing::Combine(::testing::Values("-0", "-6", "-9"), ::testing::Values(FALSE, TRUE)));

TEST(ZipReader, LookupsByNameAndIndex) {
    // One deflated entry (method 8) and one stored entry (method 0), so the extractions to memory
    // below go through both methods.
    const std::string bytes = ziptest::Build({{"Media/a.wav", Text(1000), 8}, {"song.trd", "project", 0}});
    HKWZIP zip = nullptr;
    ASSERT_EQ(OpenBytes(bytes, &zip), S_OK);
    EXPECT_EQ(KwZipEnum_GetFileCount(zip), 2);
    EXPECT_EQ(KwZipEnum_GetUncompressedSizeFromName(zip, "media\\A.WAV"), 1000u);  // either separator, any case
    EXPECT_EQ(KwZipEnum_GetUncompressedSizeFromName(zip, "missing"), 0u);
    EXPECT_EQ(KwZipEnum_GetUncompressedSizeFromIndex(zip, 1), 7u);
    // Two entries have indexes 0 and 1, so 2 is the first one out of range. The answer is size 0,
    // the same as for an unknown name.
    EXPECT_EQ(KwZipEnum_GetUncompressedSizeFromIndex(zip, 2), 0u);
    EXPECT_EQ(KwZipEnum_GetTotalUncompressedSize(zip), 1007u);
    char name[260];
    EXPECT_EQ(KwZipEnum_GetFileName(zip, 0, name, sizeof name), S_OK);
    EXPECT_STREQ(name, "Media/a.wav");
    // The name has 11 characters and needs 12 bytes with its terminator. A buffer of 11 is refused
    // and comes back as an empty string rather than a cut name.
    EXPECT_EQ(KwZipEnum_GetFileName(zip, 0, name, 11), KWARC_E_BUFFER);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(KwZipEnum_GetFileName(zip, -1, name, sizeof name), E_INVALIDARG);
    void* data = nullptr;
    ASSERT_EQ(KwZip_ExtractToMemory(zip, "song.trd", &data), S_OK);
    // The call hands back a block without a length, so the comparison uses the size known from the
    // table above. The block is the caller's to free.
    EXPECT_EQ(std::string(static_cast<char*>(data), 7), "project");
    KwZip_FreeBlock(data);
    ASSERT_EQ(KwZip_ExtractToMemory(zip, "Media/a.wav", &data), S_OK);
    EXPECT_EQ(std::string(static_cast<char*>(data), 1000), Text(1000));
    KwZip_FreeBlock(data);
    EXPECT_EQ(KwZip_ExtractToMemory(zip, "nothing", &data), E_INVALIDARG);
    // The pointer still held the block freed above, so this shows that a failed call resets it.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(KwZip_Close(zip), S_OK);
    EXPECT_EQ(KwZip_Close(nullptr), E_INVALIDARG);
}

TEST(ZipReader, EnumeratorKeepsHandleAlive) {
    const std::string bytes = ziptest::Build({{"a", "1", 0}});
    HKWZIP zip = nullptr;
    ASSERT_EQ(OpenBytes(bytes, &zip), S_OK);
    HKWZIPENUM e = nullptr;
    ASSERT_EQ(KwZipEnum_Create(zip, &e), S_OK);
    EXPECT_EQ(KwZip_Close(zip), 1);  // the enumerator still holds one reference
    KWZIPENTRY* entry = nullptr;
    ASSERT_EQ(KwZipEnum_Next(e, &entry), S_OK);
    KwZip_FreeBlock(entry);
    EXPECT_EQ(KwZipEnum_Next(e, &entry), E_INVALIDARG);  // end of the walk
    // The test's own reference went with KwZip_Close above, so the handle must not be closed a
    // second time after this.
    EXPECT_EQ(KwZipEnum_Destroy(e), S_OK);
}

// Names: code page 437 unless flag bit 11 says UTF-8; '\' becomes '/'; option bit 0 drops
// folders; a name longer than the buffers is refused, not cut.
TEST(ZipReader, NameConversion) {
    // Byte 0x81 is a u with two dots in code page 437 and becomes C3 BC in UTF-8, while the second
    // case already holds those two bytes and must pass unchanged. A name of 259 bytes fits with
    // its terminator in 260, and 260 bytes no longer do.
    const struct {
        std::string stored;
        unsigned flags;
        DWORD options;
        HRESULT hr;
        // Null means that the name is expected exactly as stored.
        const char* expected;
    } cases[] = {
        {"M\x81sik.wav", 0, 0, S_OK, "M\xC3\xBCsik.wav"},
        {"M\xC3\xBCsik.wav", 0x800, 0, S_OK, "M\xC3\xBCsik.wav"},
        {"dir\\file.wav", 0, 0, S_OK, "dir/file.wav"},
        {"dir/file.wav", 0, KWZIP_NOFOLDERS, S_OK, "file.wav"},
        {std::string(259, 'n'), 0, 0, S_OK, nullptr},
        {std::string(260, 'n'), 0, 0, KWARC_E_BUFFER, nullptr},
        {std::string(100, '\xB0'), 0, 0, KWARC_E_BUFFER, nullptr},  // 300 bytes once converted
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.substr(0, 20));
        const std::string bytes = ziptest::Build({{c.stored, "x", 0, c.flags}});
        HKWZIP zip = nullptr;
        // Opening succeeds even for the names that are too long; the refusal comes from the
        // enumerator's step below.
        ASSERT_EQ(OpenBytes(bytes, &zip, c.options), S_OK);
        HKWZIPENUM e = nullptr;
        KwZipEnum_Create(zip, &e);
        KWZIPENTRY* entry = nullptr;
        EXPECT_EQ(KwZipEnum_Next(e, &entry), c.hr);
        if (entry) {
            EXPECT_EQ(std::string(entry->name), c.expected ? std::string(c.expected) : c.stored);
            KwZip_FreeBlock(entry);
        }
        KwZipEnum_Destroy(e);
        KwZip_Close(zip);
    }
}

// Opening: the first signature, the end record's place and fields, zip64 and truncation.
TEST(ZipReader, OpenRefusesBadArchives) {
    // This archive has a local header of 30 bytes, 5 of name and 5 of data, so the directory
    // starts at 40. It takes 46 + 5 bytes, and the end record 22, for 113 in total.
    const std::string good = ziptest::Build({{"a.txt", "hello", 0}});
    std::string pk00 = "PK00" + good;
    // Offsets shift by 4: patch the directory offset and the local offset.
    {
        const size_t end = pk00.size() - 22;
        // Only the low byte of the offset is patched, which is enough here because 40 + 4 = 44
        // fits in one byte. A longer entry in the good archive would need the other bytes too.
        unsigned dirOff = static_cast<unsigned char>(pk00[end + 16]) + 4;
        pk00[end + 16] = static_cast<char>(dirOff);
        // Field 42 of a central record is the offset of its local header, which moves from 0 to 4.
        pk00[dirOff + 42] = 4;
    }
    std::string otherDisk = good;
    // Offset 6 in the end record is the number of the disk on which the directory starts.
    otherDisk[otherDisk.size() - 22 + 6] = 1;
    std::string longComment = good;
    // The last two bytes of the end record are the comment length. It now promises 50 bytes where
    // the file has none left.
    longComment[longComment.size() - 2] = 50;
    std::string zip64 = good;
    {
        // A zip64 locator right in front of the end record.
        std::string loc;
        // The locator is 20 bytes, a signature and 16 more. The rest stays zero, so its presence
        // alone has to cause the refusal.
        ziptest::P32(loc, 0x07064B50);
        loc += std::string(16, '\0');
        zip64.insert(zip64.size() - 22, loc);
    }
    std::string saturated = good;
    // Offset 12 is the directory size. All bits set is the zip convention for a value that is kept
    // in the zip64 record instead.
    for (int i = 0; i < 4; ++i) saturated[saturated.size() - 22 + 12 + i] = '\xFF';
    std::string badStart = good;
    badStart[2] = 'X';
    // A 22 byte end record with a 10 byte comment that really is there, 32 bytes in all. The
    // comment length is therefore right and can't be the reason for the refusal.
    const std::string emptyWithComment = [] {
        std::string s;
        ziptest::P32(s, 0x06054B50);
        s += std::string(16, '\0');
        ziptest::P16(s, 10);
        return s + "0123456789";
    }();
    // The 22 byte case is an end record on its own. The truncated case keeps 83 of 113 bytes,
    // which loses the whole end record and the last 8 bytes of the directory.
    const struct {
        const char* what;
        std::string bytes;
        HRESULT hr;
    } cases[] = {
        {"plain", good, S_OK},
        {"PK00 start", pk00, S_OK},
        {"no local signature first", badStart, E_INVALIDARG},
        {"22 bytes", good.substr(good.size() - 22), E_INVALIDARG},
        {"end record at the window's first byte", emptyWithComment, E_INVALIDARG},
        {"directory on another disk", otherDisk, E_INVALIDARG},
        {"comment past the end", longComment, E_INVALIDARG},
        {"zip64 locator", zip64, KWARC_E_UNSUPPORTED},
        {"saturated directory size", saturated, KWARC_E_UNSUPPORTED},
        {"truncated", good.substr(0, good.size() - 30), E_INVALIDARG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HKWZIP zip = nullptr;
        EXPECT_EQ(OpenBytes(c.bytes, &zip), c.hr);
        // A refused archive must leave the handle null, so there is nothing for the caller to
        // close.
        EXPECT_EQ(zip != nullptr, c.hr == S_OK);
        if (zip) KwZip_Close(zip);
    }
}

// Hostile names: nothing at all is written, neither outside nor inside the target.
TEST(ZipReader, TraversalNamesWriteNothing) {
    const std::string dir = kwtest::MakeTempDir("traversal");
    // The target is dir/out, so one step up from it lands on this path. The parent cases and the
    // absolute name all aim here.
    const std::string outside = dir + "/evil.txt";
    const struct {
        const char* what;
        std::string name;
    } cases[] = {
        {"parent", "../evil.txt"},
        {"parent inside", "a/../../evil.txt"},
        {"backslash parent", "..\\evil.txt"},
        {"absolute", dir + "/evil.txt"},
        {"drive", "C:\\evil.txt"},
        {"only dots", "./."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir + "/t.zip";
        // The harmless entry comes first on purpose. If names were checked only as each entry is
        // written, ok.txt would already be in the target when the second name is refused.
        WriteFile(archive, ziptest::Build({{"ok.txt", "fine", 0}, {c.name, "bad", 0}}));
        const std::string target = dir + "/out";
        MkDir(target);
        for (BOOL streamed : {FALSE, TRUE}) {
            EXPECT_EQ(ExtractAll(archive, target, streamed), KWARC_E_UNSAFENAME);
            EXPECT_FALSE(Exists(outside));
            EXPECT_TRUE(Tree(target).empty());
        }
    }
}

TEST(ZipReader, LinkInTargetIsNotFollowed) {
    const std::string dir = kwtest::MakeTempDir("ziplink");
    MkDir(dir + "/elsewhere");
    MkDir(dir + "/out");
    ASSERT_EQ(symlink((dir + "/elsewhere").c_str(), (dir + "/out/link").c_str()), 0);
    const std::string archive = dir + "/t.zip";
    // The name itself has no parent step and isn't absolute. Only a look at what is already on
    // disk can show that link leads out of the target.
    WriteFile(archive, ziptest::Build({{"link/x.txt", "bad", 0}}));
    EXPECT_EQ(ExtractAll(archive, dir + "/out", TRUE), KWARC_E_UNSAFENAME);
    EXPECT_FALSE(Exists(dir + "/elsewhere/x.txt"));
}

// Damaged data: the right code, and no file under the target's name.
TEST(ZipReader, DamagedEntriesLeaveNoTarget) {
    std::string badLocal = ziptest::Build({{"a.txt", Text(5000), 8}});
    badLocal[1] = 'Q';  // the local signature; the archive then opens no more, so use offset
    std::string badLocal2 = ziptest::Build({{"x", "1", 0}, {"a.txt", Text(5000), 8}});
    badLocal2[32] = 'Q';  // second local header's signature (first entry: 30 + 1 + 1 bytes)
    std::string badDeflate = ziptest::Build({{"a.txt", Text(5000), 8}});
    // The data starts at 30 + 5 = 35, so bytes 40 to 47 lie inside the deflate stream and the
    // headers stay intact.
    for (int i = 0; i < 8; ++i) badDeflate[40 + i] ^= 0x55;
    std::string badCrc = ziptest::Build({{"a.txt", Text(5000), 0}});
    // Byte 100 is in the stored text, which runs from 35 on. One flipped bit leaves all sizes
    // right, so only the checksum can reveal it.
    badCrc[100] ^= 1;
    std::string unknownMethod = ziptest::Build({{"a.txt", "abc", 0}});
    // The method is at offset 8 in the local header and at offset 10 in the central record. Both
    // are changed so that the two agree and the method alone is at fault.
    unknownMethod[8] = 12;
    unknownMethod[unknownMethod.size() - 22 - 46 - 5 + 10] = 12;
    const struct {
        const char* what;
        std::string bytes;
        const char* name;
        HRESULT hr;
    } cases[] = {
        {"local signature", badLocal2, "a.txt", KWARC_E_READ},
        {"deflate data", badDeflate, "a.txt", KWARC_E_BADDATA},
        {"stored CRC", badCrc, "a.txt", KWARC_E_BADDATA},
        {"method", unknownMethod, "a.txt", KWARC_E_BADDATA},
    };
    const std::string dir = kwtest::MakeTempDir("damaged");
    for (const auto& c : cases) {
        for (BOOL streamed : {FALSE, TRUE}) {
            SCOPED_TRACE(std::string(c.what) + (streamed ? " streamed" : " block"));
            HKWZIP zip = nullptr;
            // All four archives open without error, because the damage is in places that are read
            // only when the entry is extracted.
            ASSERT_EQ(OpenBytes(c.bytes, &zip), S_OK);
            const std::string target = dir + "/out.txt";
            EXPECT_EQ(KwZip_ExtractFile(zip, c.name, target.c_str(), streamed, nullptr), c.hr);
            EXPECT_FALSE(Exists(target));
            EXPECT_TRUE(Tree(dir).empty());  // no temporary file left either
            KwZip_Close(zip);
        }
    }
}

TEST(ZipReader, ForgedHugeSizeIsRefusedBeforeAllocating) {
    std::string bytes = ziptest::Build({{"a.txt", Text(100), 8}});
    // Claim 3 GB uncompressed in the central record.
    const size_t central = bytes.size() - 22 - 46 - 5;
    // Offset 24 is the uncompressed size, and its fourth byte is the highest. The claim becomes
    // 0xC0000064, or 3221225572 bytes, while the data still unpacks to 100.
    bytes[central + 24 + 3] = '\xC0';
    HKWZIP zip = nullptr;
    ASSERT_EQ(OpenBytes(bytes, &zip), S_OK);
    void* data = nullptr;
    EXPECT_EQ(KwZip_ExtractToMemory(zip, "a.txt", &data), KWARC_E_BADDATA);
    KwZip_Close(zip);
}

// Streamed extraction reports its range first and its final position even when cancelled,
// and the cancelled target is not left behind.
TEST(ZipReader, StreamedCancellation) {
    const std::string dir = kwtest::MakeTempDir("zipcancel");
    const std::string data = Noise(600000, 3);
    const std::string archive = dir + "/c.zip";
    WriteFile(archive, ziptest::Build({{"big.wav", data, 8}}));
    HKWZIP zip = nullptr;
    ASSERT_EQ(KwZip_Open(archive.c_str(), 0, &zip), S_OK);
    // The first two progress calls pass and the third one cancels, so the entry has to be large
    // enough to cause at least three.
    Progress cancel(2);
    const std::string target = dir + "/big.wav";
    EXPECT_EQ(KwZip_ExtractFile(zip, "big.wav", target.c_str(), TRUE, &cancel), KWARC_E_CANCELLED);
    EXPECT_EQ(cancel.ranges, 1);
    // Without this check the next one would also pass if no position or range had been reported at
    // all, since both start at 0.
    EXPECT_GT(cancel.lastPos, 0u);
    EXPECT_EQ(cancel.lastPos, cancel.lastTotal);  // final position reported whatever the outcome
    EXPECT_FALSE(Exists(target));

    // The second run uses the same handle, so a cancelled extraction must not spoil it for later
    // ones.
    Progress normal;
    EXPECT_EQ(KwZip_ExtractFile(zip, "big.wav", target.c_str(), TRUE, &normal), S_OK);
    EXPECT_EQ(ReadFile(target), data);
    KwZip_Close(zip);
}

// A deflated entry whose data ends exactly at a 128 KB block boundary still completes.
TEST(ZipReader, StreamedBlockBoundary) {
    const std::string dir = kwtest::MakeTempDir("zipboundary");
    std::string data, packed;
    // Level 0 adds a few bytes of block headers, and how many depends on how zlib splits the
    // input. The loop therefore tries lengths from 131032 to 131071 until one packs to exactly
    // 131072 bytes.
    for (size_t n = 0x20000 - 40; n < 0x20000 && packed.empty(); ++n) {
        std::string d = Noise(n, 11), out(0x30000, 0);
        z_stream z{};
        // Negative window bits give a raw deflate stream without the zlib header and trailer,
        // which is the form a zip entry holds.
        deflateInit2(&z, 0, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = reinterpret_cast<Bytef*>(d.data());
        z.avail_in = static_cast<uInt>(n);
        z.next_out = reinterpret_cast<Bytef*>(out.data());
        z.avail_out = static_cast<uInt>(out.size());
        // The output buffer is 0x30000 bytes, well above the packed size, so one call finishes the
        // stream.
        deflate(&z, Z_FINISH);
        if (z.total_out == 0x20000) {
            data = d;
            packed = out.substr(0, 0x20000);
        }
        deflateEnd(&z);
    }
    // If no length in the range hits the boundary, packed is still empty and the test stops here
    // instead of passing without having tested it.
    ASSERT_EQ(packed.size(), 0x20000u);
    ziptest::Entry e{"b.bin", data, 8};
    // The stream found above goes in ready-made, because its exact length is what the test is
    // about.
    e.raw = packed;
    const std::string archive = dir + "/b.zip";
    WriteFile(archive, ziptest::Build({e}));
    HKWZIP zip = nullptr;
    ASSERT_EQ(KwZip_Open(archive.c_str(), 0, &zip), S_OK);
    EXPECT_EQ(KwZip_ExtractFile(zip, "b.bin", (dir + "/b.bin").c_str(), TRUE, nullptr), S_OK);
    EXPECT_EQ(ReadFile(dir + "/b.bin"), data);
    KwZip_Close(zip);
}

// ---- writer ----

// Our archives pass unzip's test, extract identically with unzip and with our reader.
TEST(ZipWriter, ArchivesPassUnzipAndExtractIdentically) {
    if (!HaveTool("unzip")) GTEST_SKIP() << "Info-ZIP not installed";
    // -1 is zlib's default level, 0 stores inside deflate blocks, and 9 packs hardest.
    for (int level : {-1, 0, 9}) {
        SCOPED_TRACE(level);
        // Adding 1 gives the folder names zw0, zw1 and zw10, distinct and without a minus sign.
        const std::string dir = kwtest::MakeTempDir("zw" + std::to_string(level + 1));
        MakeSource(dir + "/src");
        const std::string archive = dir + "/p.trd-zip";
        Progress progress;
        {
            CArchive a;
            ASSERT_EQ(a.Open(archive.c_str(), level), S_OK);
            EXPECT_EQ(a.AddEntryToArchive((dir + "/src/song.trd").c_str(), &progress), S_OK);
            EXPECT_EQ(a.AddEntryToArchive((dir + "/src/Media").c_str(), &progress), S_OK);
            EXPECT_EQ(a.AddEntryToArchive((dir + "/src/Empty").c_str(), &progress), S_OK);
            // The directory has to be written after the last entry and before Close. An archive
            // without it is thrown away, as CancelLeavesNoArchive shows.
            EXPECT_EQ(a.AddCentralDirectory(), S_OK);
            EXPECT_EQ(a.Close(), S_OK);
        }
        EXPECT_NE(Output("unzip -t " + Q(archive)).find("No errors detected"), std::string::npos)
            << Output("unzip -t " + Q(archive));
        auto names = ListInfoZip(archive);
        // Sorting keeps the test independent of the order in which the writer walks a folder.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"Empty/", "Media/", "Media/Loops/", "Media/Loops/b.wav",
                                                   "Media/a.wav", "Media/empty.txt", "song.trd"}));
        // Two readers unpack the same archive. If only the second comparison fails, the fault is
        // more likely in our reader than in the writer.
        ASSERT_TRUE(RunTool("unzip -q " + Q(archive) + " -d " + Q(dir + "/iz")));
        EXPECT_EQ(Tree(dir + "/iz"), Tree(dir + "/src"));
        ASSERT_EQ(ExtractAll(archive, dir + "/ours", TRUE), S_OK);
        EXPECT_EQ(Tree(dir + "/ours"), Tree(dir + "/src"));
    }
}

// Header fields of files and folders as the reader sees them, and level 0 still deflates.
TEST(ZipWriter, EntryFields) {
    const std::string dir = kwtest::MakeTempDir("zwfields");
    MakeSource(dir + "/src");
    const std::string archive = dir + "/f.zip";
    CArchive a;
    ASSERT_EQ(a.Open(archive.c_str(), 0), S_OK);
    ASSERT_EQ(a.AddEntryToArchive((dir + "/src/Media").c_str(), nullptr), S_OK);
    ASSERT_EQ(a.AddCentralDirectory(), S_OK);
    ASSERT_EQ(a.Close(), S_OK);
    HKWZIP zip = nullptr;
    ASSERT_EQ(KwZip_Open(archive.c_str(), 0, &zip), S_OK);
    HKWZIPENUM e = nullptr;
    KwZipEnum_Create(zip, &e);
    KWZIPENTRY* entry = nullptr;
    ASSERT_EQ(KwZipEnum_Next(e, &entry), S_OK);
    EXPECT_STREQ(entry->name, "Media/");
    EXPECT_EQ(entry->method, 0);
    EXPECT_EQ(entry->versionNeeded, 0);
    // Or-ing the three fields gives 0 only if each of them is 0, as a folder entry has no data.
    EXPECT_EQ(entry->uncompressedSize | entry->compressedSize | entry->crc32, 0u);
    KwZip_FreeBlock(entry);
    while (SUCCEEDED(KwZipEnum_Next(e, &entry))) {
        if (std::strcmp(entry->name, "Media/a.wav") == 0) {
            EXPECT_EQ(entry->method, 8);
            // 20 stands for version 2.0, the zip version that deflate requires.
            EXPECT_EQ(entry->versionNeeded, 20);
            EXPECT_EQ(entry->uncompressedSize, 300000u);
            EXPECT_GT(entry->compressedSize, 300000u);  // stored deflate blocks
        }
        KwZip_FreeBlock(entry);
    }
    KwZipEnum_Destroy(e);
    KwZip_Close(zip);
}

// Cancelling leaves neither the archive nor a temporary file, and an older archive of the
// same name survives.
TEST(ZipWriter, CancelLeavesNoArchive) {
    const std::string dir = kwtest::MakeTempDir("zwcancel");
    MkDir(dir + "/src");
    WriteFile(dir + "/src/big.wav", Noise(700000, 5));
    const std::string archive = dir + "/out/p.zip";
    MkDir(dir + "/out");
    // Any known text will do as the older file, since it is only compared and not opened as an
    // archive.
    WriteFile(archive, "older archive");
    {
        CArchive a;
        // Three calls pass and the fourth cancels, so the writer is stopped after it has begun its
        // work.
        Progress cancel(3);
        ASSERT_EQ(a.Open(archive.c_str(), 6), S_OK);
        EXPECT_EQ(a.AddEntryToArchive((dir + "/src/big.wav").c_str(), &cancel), KWARC_E_CANCELLED);
        // Close reports success even after a cancelled add, so a caller learns of the cancel only
        // from the add itself.
        EXPECT_EQ(a.Close(), S_OK);
    }
    EXPECT_EQ(ReadFile(archive), "older archive");
    // The one entry is the older p.zip, so no temporary file is left beside it.
    EXPECT_EQ(Tree(dir + "/out").size(), 1u);
    {
        // Destroyed without a central directory: not an archive, nothing kept.
        CArchive a;
        ASSERT_EQ(a.Open((dir + "/out/q.zip").c_str(), 6), S_OK);
        // The add succeeds, and then the end of the scope destroys the object without
        // AddCentralDirectory or Close.
        EXPECT_EQ(a.AddEntryToArchive((dir + "/src/big.wav").c_str(), nullptr), S_OK);
    }
    EXPECT_FALSE(Exists(dir + "/out/q.zip"));
    EXPECT_EQ(Tree(dir + "/out").size(), 1u);
}

TEST(ZipWriter, DoArchive) {
    const std::string dir = kwtest::MakeTempDir("zwdo");
    MakeSource(dir + "/src");
    tKWLIST* list = nullptr;
    ASSERT_EQ(KwList_CreateExZ(&list, sizeof(void*), 4, 4, KWLIST_ANYTHREAD, 0, 0, 0), S_OK);
    // The list holds pointers, not text, so these strings must outlive both runs below.
    std::string song = dir + "/src/song.trd", media = dir + "/src/Media", missing = dir + "/src/none.wav";
    // The null in the middle checks that an empty slot is skipped and doesn't end the run.
    const char* items[] = {song.c_str(), nullptr, media.c_str()};
    ASSERT_EQ(KwList_InsertList(list, -1, items, 3), S_OK);
    // Open and Close are not called here because DoArchive does the whole run, and the same object
    // serves for the second archive.
    CArchive a;
    EXPECT_EQ(a.DoArchive((dir + "/a.zip").c_str(), list, 6), S_OK);
    const auto names = ListOurs(dir + "/a.zip");
    // One song, the two folders Media and Loops, and the three files in them make six. The null
    // adds nothing.
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(names.front(), "song.trd");

    // MakeSource doesn't create none.wav, so this path is missing on disk.
    const char* bad[] = {missing.c_str()};
    KwList_DeleteList(list, 0, -1, FALSE);
    KwList_InsertList(list, -1, bad, 1);
    // A missing path counts as a folder and adds an empty folder entry; a file that cannot
    // be read fails the whole run and leaves no archive.
    EXPECT_EQ(a.DoArchive((dir + "/b.zip").c_str(), list, 6), S_OK);
    KwList_Destroy(list);
}
