// Files on CD-ROM discs copied beside the project before use: a temporary folder acts as a disc
// through a mount table of the test's own. Copied once with its times, reused, kept inside the
// target folder; paths that are not on a disc are left alone; a track record's media on a disc
// is used from the copy.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "app/project/document/current.h"
#include "app/project/files/removable.h"
#include "app/project/files/trackrecords.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "kernel/foundation/kwstring.h"
#include "platform/spacefault.h"
#include "testing/testenv.h"

namespace {

// Resolves links in the path so that the strings the tests build can be compared with mount points
// and results as they stand. A path that cannot be resolved comes back unchanged.
std::string Real(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and the
// next line can already read or copy it.
void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file that cannot be opened reads as an empty string, so a comparison with non-empty text also
// shows that the file exists.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Mount points in the table escape blanks as \040.
std::string Escaped(const std::string& path) {
    std::string out;
    // Turns "/my disc" into "/my\040disc"; a raw blank would split the mount point into two fields
    // of the table line.
    for (char c : path) out += c == ' ' ? std::string("\\040") : std::string(1, c);
    return out;
}

struct RemovableFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        root = Real(kwtest::MakeTempDir("cdrom"));
        disc = root + "/my disc";
        work = root + "/work";
        // mkdir makes one level at a time, so parents stand before their children in this list.
        // The folder with "2" appended shares the disc's whole path as a prefix without being
        // below it.
        for (const std::string& d : {disc, disc + "/sub", disc + "/sub/dir", work, root + "/other", disc + "2"})
            ASSERT_EQ(mkdir(d.c_str(), 0755), 0) << d;
        file = disc + "/sub/dir/a.wav";
        Write(file, "loop data");
        // The disc's serial, from the id the system knows its device by (the devices of the
        // tables below).
        ids = root + "/ids";
        ASSERT_EQ(mkdir(ids.c_str(), 0755), 0);
        // Gives links such as 0A1B-2C3D-loop0 that point to ../../loop0. symlink does not need its
        // target to exist, so no real device is involved.
        for (const char* device : {"loop0", "foo", "x"})
            ASSERT_EQ(symlink((std::string("../../") + device).c_str(), (ids + "/0A1B-2C3D-" + device).c_str()), 0);
        // The serial appears in paths as a decimal number: 0x0A1B2C3D gives the folder name
        // 169552957.
        serial = std::to_string(static_cast<LONG>(0x0A1B2C3D));
        // A time well in the past, so a copy made now differs unless the times are kept.
        const struct timeval times[2] = {{978307200, 5}, {978307200, 123456}};
        // The second entry is the modification time. Its 123456 microseconds make a copy that
        // keeps whole seconds alone show up as different.
        ASSERT_EQ(utimes(file.c_str(), times), 0);
        Table({"22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw",
               "40 22 7:0 / " + Escaped(disc) + " ro,relatime shared:9 - iso9660 /dev/loop0 ro"});
        KwStrCopyN(OpenList_WorkFolder, work.c_str(), sizeof OpenList_WorkFolder);
    }
    // The mount table and the work folder are global to the process, so both are put back or a
    // later test would still see this disc.
    void TearDown() override {
        PlatformFiles_SetMountTable(nullptr, nullptr);
        OpenList_WorkFolder[0] = 0;
    }
    // Rewrites the whole table file and sets it again, so a test that calls this replaces the
    // lines from SetUp instead of adding to them.
    void Table(std::initializer_list<std::string> lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        Write(root + "/mountinfo", text);
        PlatformFiles_SetMountTable((root + "/mountinfo").c_str(), ids.c_str());
    }
    std::string Copy(const std::string& path, HRESULT* result = nullptr) {
        // The buffer starts with text in it, so a call that returns without touching it cannot
        // pass for one that reported an empty path.
        char out[260] = "junk";
        const HRESULT hr = OpenList_CopyFromRemovable(path.c_str(), out, 0);
        if (result) *result = hr;
        return out;
    }
    std::string root, disc, work, file, serial, ids;
};

TEST_F(RemovableFixture, CopiedOnceWithItsTimesAndReused) {
    HRESULT hr = E_FAIL;
    // The copy keeps the file's path below the mount point, under a folder named by the serial:
    // work/169552957/sub/dir/a.wav.
    const std::string target = work + "/" + serial + "/sub/dir/a.wav";
    EXPECT_EQ(Copy(file, &hr), target);
    // S_FALSE comes back here although a copy was made, and also for paths that are not on a disc.
    // What tells the two apart is whether the output path is filled.
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(Read(target), "loop data");
    struct stat src {
    }, dst{};
    ASSERT_EQ(stat(file.c_str(), &src), 0);
    ASSERT_EQ(stat(target.c_str(), &dst), 0);
    EXPECT_EQ(dst.st_mtim.tv_sec, src.st_mtim.tv_sec);
    EXPECT_EQ(dst.st_mtim.tv_nsec, src.st_mtim.tv_nsec);
    EXPECT_NE(access((target + ".part").c_str(), F_OK), 0);  // no half copy left behind

    // A second call finds the copy and leaves it as it is, whichever way the path is written.
    Write(target, "edited copy");
    // The edited text is the marker: copying again would bring "loop data" back into the target.
    EXPECT_EQ(Copy(file), target);
    EXPECT_EQ(Copy(disc + "/sub/./dir/../dir/a.wav"), target);
    EXPECT_EQ(Read(target), "edited copy");

    // Without a work folder the copies go below the current project's media folder.
    OpenList_WorkFolder[0] = 0;
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    const std::string media = root + "/media/";
    ASSERT_EQ(mkdir(media.c_str(), 0755), 0);
    // The project's folder ends in a slash, and the expected path below joins the serial to it
    // without adding another.
    KwStrCopyN(p->tempFolder, media.c_str(), sizeof p->tempFolder);
    tKWPROJECT* before = Project_SetCurrent(p);
    EXPECT_EQ(Copy(file), media + serial + "/sub/dir/a.wav");
    // The earlier project becomes current again before p is destroyed, so the current project is
    // not left pointing at a dead one.
    Project_SetCurrent(before);
    Project_Destroy(p, FALSE);
}

TEST_F(RemovableFixture, PathsNotOnADiscAreLeftAlone) {
    Write(root + "/other/b.wav", "b");
    Write(disc + "2/c.wav", "c");
    ASSERT_EQ(symlink((root + "/other/b.wav").c_str(), (disc + "/sub/link.wav").c_str()), 0);
    ASSERT_EQ(mkdir((disc + "/sub/inner").c_str(), 0755), 0);
    Write(disc + "/sub/inner/d.wav", "d");
    // The third line mounts a hard disk on a folder inside the disc, so d.wav lies below the
    // disc's path but on another file system.
    Table({"22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw",
           "40 22 7:0 / " + Escaped(disc) + " ro,relatime shared:9 - iso9660 /dev/loop0 ro",
           "41 40 8:2 / " + Escaped(disc) + "/sub/inner rw,relatime - ext4 /dev/sdb1 rw"});
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"a file on the hard disk", root + "/other/b.wav"},
        {"a folder whose name only begins like the disc's", disc + "2/c.wav"},
        {"a link on the disc to a file elsewhere", disc + "/sub/link.wav"},
        {"a disk mounted inside the disc's folders", disc + "/sub/inner/d.wav"},
        {"a missing file on the disc", disc + "/sub/none.wav"},
        {"a folder on the disc", disc + "/sub"},
        {"an empty path", ""},
    };
    for (const auto& c : cases) {
        HRESULT hr = E_FAIL;
        EXPECT_EQ(Copy(c.path, &hr), "") << c.what;
        EXPECT_EQ(hr, S_FALSE) << c.what;
    }
    // The buffer is deliberately not initialised: the check on its first byte relies on the call
    // ending the string even for a null path.
    char out[260];
    EXPECT_EQ(OpenList_CopyFromRemovable(nullptr, out, 0), S_FALSE);
    EXPECT_EQ(out[0], 0);
}

TEST_F(RemovableFixture, DiscsAreKnownByFileSystemOrDrive) {
    const struct {
        const char* what;
        std::string line;
        bool disc;
    } cases[] = {
        {"iso9660", "40 22 7:0 / " + Escaped(disc) + " ro - iso9660 /dev/loop0 ro", true},
        {"udf", "40 22 7:0 / " + Escaped(disc) + " ro - udf /dev/loop0 ro", true},
        {"an optical drive's block major", "40 22 11:0 / " + Escaped(disc) + " ro - ext2 /dev/foo ro", true},
        {"a hard disk", "40 22 8:3 / " + Escaped(disc) + " ro - ext4 /dev/sdc1 ro", false},
        {"optional fields before the separator", "40 22 7:0 / " + Escaped(disc) + " ro a:1 b:2 - udf /dev/x ro", true},
    };
    for (const auto& c : cases) {
        // The disc's line changes from case to case while the file stays the same, so the answer
        // can depend on the table alone. Optional fields vary in number, so the type has to be
        // found from the lone "-" and not by its position.
        Table({"22 1 8:1 / / rw - ext4 /dev/sda1 rw", c.line});
        char rootOut[260] = {};
        LONG s = 0;
        EXPECT_EQ(OpenList_IsOnCdRom(file.c_str(), rootOut, sizeof rootOut, &s), c.disc ? TRUE : FALSE) << c.what;
        if (c.disc) {
            // The root comes back with its blank restored, not with the \040 of the table.
            EXPECT_EQ(std::string(rootOut), disc) << c.what;
            EXPECT_EQ(std::to_string(s), serial) << c.what;
        }
    }
    // No readable mount table: nothing counts as a disc.
    PlatformFiles_SetMountTable((root + "/missing").c_str(), ids.c_str());
    EXPECT_FALSE(OpenList_IsOnCdRom(file.c_str(), nullptr, 0, nullptr));
}

TEST_F(RemovableFixture, TrackMediaOnADiscIsUsedFromItsCopy) {
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    IStream* s = nullptr;
    ASSERT_EQ(ProjFile_CreateMemStream(nullptr, TRUE, &s), S_OK);
    const DWORD field = ProjFile_WideFieldBytes(file.c_str());
    // A track header built by hand, followed by the media path alone. The lengths of the name and
    // of the source path are left unset, and deep and withEvents are FALSE below, so Track_Create
    // looks for nothing further.
    KwRecord<64> r;
    r.I32(0, 64);
    r.I32(4, static_cast<uint32_t>(KWREC_TRACK_MARKER));
    r.I32(16, KWTRACK_AUDIO);
    r.I32(24, KWTRACKTYPE_LOOP);
    r.I32(32, field);
    ASSERT_EQ(r.Write(s), S_OK);
    ASSERT_EQ(ProjFile_WriteWideString(s, file.c_str(), field), S_OK);
    LARGE_INTEGER zero{};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    tKWTRACK* t = nullptr;
    ASSERT_EQ(Track_Create(s, FALSE, p, &t, -1, FALSE, FALSE), S_OK);
    ProjFile_ReleaseStream(s);
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->media, nullptr);
    const std::string target = work + "/" + serial + "/sub/dir/a.wav";
    EXPECT_STREQ(t->media->fileName, target.c_str());
    // The track plays from the copy, while the media still remembers the path on the disc.
    EXPECT_STREQ(t->media->sourcePath, file.c_str());
    EXPECT_EQ(Read(target), "loop data");
    // The project goes before the global pool because its track took a reference to the pooled
    // media.
    Project_Destroy(p, FALSE);
    MediaPool_DestroyGlobal();
}

// The copy reads in blocks and asks its progress between them: a source cut short there must
// fail the copy and leave no target; a cancelled copy leaves an existing target untouched.
struct CopyCut {
    std::string source;
    bool cancel = false;
    int steps = 0;
};
// Lets the call at zero bytes pass. After that it either cancels or cuts the source down to what
// has been read, so the next read meets the end: with 131072 bytes done, a file of 393316 shrinks
// to 131072.
BOOL CutAfterFirstBlock(void* context, ULONGLONG done, ULONGLONG) {
    auto* c = static_cast<CopyCut*>(context);
    ++c->steps;
    if (done == 0) return TRUE;
    if (c->cancel) return FALSE;
    if (truncate(c->source.c_str(), static_cast<off_t>(done)) != 0) ADD_FAILURE() << "truncate";
    return TRUE;
}

TEST_F(RemovableFixture, ACopyEndedEarlyLeavesNoTargetAndKeepsAnOldOne) {
    const std::string source = work + "/big.raw";
    std::string data(3 * 131072 + 100, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 7);
    Write(source, data);

    const std::string target = work + "/copy.raw";
    CopyCut shrink{source};
    const KwCopyProgress cut{CutAfterFirstBlock, &shrink};
    EXPECT_EQ(CdUI_CopyFileWithTimes(source.c_str(), target.c_str(), FALSE, &cut), static_cast<HRESULT>(0x8004E008u));
    // One call at zero and one after some data are the least that show the cut really took place.
    EXPECT_GE(shrink.steps, 2);
    struct stat st {};
    // lstat looks at the name itself, so even a dangling link left in the target's place would be
    // noticed.
    EXPECT_NE(lstat(target.c_str(), &st), 0) << "a short copy was left as the target";
    EXPECT_NE(lstat((target + ".part").c_str(), &st), 0);

    // The first half truncated the source, so it is written whole again before the cancelled copy
    // is tried.
    Write(source, data);
    Write(target, "the old file");
    CopyCut cancel{source, true};
    const KwCopyProgress stop{CutAfterFirstBlock, &cancel};
    EXPECT_EQ(CdUI_CopyFileWithTimes(source.c_str(), target.c_str(), FALSE, &stop), static_cast<HRESULT>(0x8004E00Cu));
    EXPECT_EQ(Read(target), "the old file");
    EXPECT_NE(lstat((target + ".part").c_str(), &st), 0);

    // Left alone, the same copy is whole.
    EXPECT_EQ(CdUI_CopyFileWithTimes(source.c_str(), target.c_str(), FALSE, nullptr), S_OK);
    // Compared as a plain truth value, so a failure does not print both strings of 393316 bytes.
    // The target still held the old file, so this also shows it being replaced.
    EXPECT_TRUE(Read(target) == data);
}

}  // namespace
