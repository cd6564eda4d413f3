// Tests of the path utilities: name parts and extensions, separators, roots, relative bases,
// wildcards, temporary files, folder creation and deletion (never through a link), and size
// texts, in private scratch folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "kernel/foundation/locale.h"
#include "kernel/foundation/paths.h"
#include "platform/files.h"
#include "testing/testenv.h"

namespace fs = std::filesystem;

TEST(PathNames, PartsAndExtensions) {
    const char* dir = "/dir/";
    // Offset 5 is the terminator of "/dir/": a path that ends in a separator has an empty name,
    // not a null one.
    EXPECT_EQ(dir + 5, KwGetFileNamePtrA(dir));
    EXPECT_STREQ("name", KwGetFileNamePtrA("rel/name"));
    EXPECT_STREQ("plain", KwGetFileNamePtrA("plain"));
    // A space after the last point means that the tail is not taken as an extension.
    EXPECT_STREQ("", KwGetFileNameExtensionPtrA("my file.new version"));
    EXPECT_STREQ(".", KwGetFileNameExtensionPtrA("archive."));
    EXPECT_STREQ(".cfg", KwGetFileNameExtensionPtrA(".cfg"));
    EXPECT_STREQ(".wav", KwGetFileNameExtensionPtrA("a.b.wav"));
    EXPECT_STREQ("", KwGetFileNameExtensionPtrA("noext"));
    const WCHAR wide[] = u"/d/f.txt";
    // The offsets count 16-bit units: 'f' is at 3 and the point at 4.
    EXPECT_EQ(wide + 3, KwGetFileNamePtrW(wide));
    EXPECT_EQ(wide + 4, KwGetFileNameExtensionPtrW(wide));

    char name[] = "a:b?c";
    // FALSE reports that the name was bad even though TRUE had it repaired in place. With FALSE as
    // the second argument the name is only checked and left as it was.
    EXPECT_FALSE(KwValidateFileName(name, TRUE));
    EXPECT_STREQ("a_b_c", name);
    char good[] = "fine name.wav";
    EXPECT_TRUE(KwValidateFileName(good, FALSE));
    char bad[] = "x|y";
    EXPECT_FALSE(KwValidateFileName(bad, FALSE));
    EXPECT_STREQ("x|y", bad);
}

// A '*' beside other characters stops at a point, so "*.wav" rejects "kick.old.wav" and "abc*"
// rejects "abcd.txt", while a lone "*" takes any name in the table. "*." wants a name without an
// extension, "*.*" wants one with a point, and case matters.
TEST(PathNames, Wildcards) {
    const struct {
        const char *pattern, *name;
        BOOL match;
    } cases[] = {
        {"*.wav", "kick.wav", TRUE}, {"*.wav", "kick.old.wav", FALSE}, {"abc*", "abcd.txt", FALSE},
        {"abc", "abc.", TRUE},       {"*.", "readme", TRUE},           {"*.*", "readme", FALSE},
        {"*", "any.thing", TRUE},    {"k?ck.*", "kick.wav", TRUE},     {"K*.wav", "kick.wav", FALSE},
    };
    for (const auto& c : cases) EXPECT_EQ(c.match, KwIsMatchWildCard(c.pattern, c.name)) << c.pattern << " " << c.name;
}

TEST(PathNames, SlashesExtensionsAndRoots) {
    char p[16] = "";
    // An empty path stays empty; adding a separator would turn it into the root folder.
    EXPECT_EQ(0, KwAddSlashToPathName(p, sizeof p));
    EXPECT_STREQ("", p);
    std::strcpy(p, "/");
    // A separator already at the end is not doubled, and the length is returned unchanged.
    EXPECT_EQ(1, KwAddSlashToPathName(p, sizeof p));
    std::strcpy(p, "/a/b");
    EXPECT_EQ(5, KwAddSlashToPathName(p, sizeof p));
    EXPECT_STREQ("/a/b/", p);
    EXPECT_EQ(4, KwRemoveSlashFromPathNameEnd(p, sizeof p));
    EXPECT_EQ(0, KwAddSlashToPathName(p, 5));  // no room for the separator and terminator

    char e[32] = "/d/song.wav";
    EXPECT_EQ(11, KwAddExtensionToPathName(e, sizeof e, "WAV"));  // same extension, any case
    // A different extension replaces the old one, and the leading point may be given or left out.
    EXPECT_EQ(12, KwAddExtensionToPathName(e, sizeof e, ".aiff"));
    EXPECT_STREQ("/d/song.aiff", e);
    char full[13] = "/d/song.aiff";
    EXPECT_EQ(7, KwAddExtensionToPathName(full, sizeof full, "w64"));  // no free byte: old one lost
    EXPECT_STREQ("/d/song", full);

    char buf[32];
    EXPECT_EQ(3, KwGetPathNameFromFilePath("/d/x.wav", buf, sizeof buf));
    EXPECT_STREQ("/d/", buf);
    EXPECT_EQ(0, KwGetPathNameFromFilePath("x.wav", buf, sizeof buf));
    // A result that is not smaller than the buffer size means the path was not stored, so callers
    // must compare the two. The buffer is emptied in that case.
    EXPECT_EQ(3, KwGetPathNameFromFilePath("/d/x.wav", buf, 2));  // length even when it does not fit
    EXPECT_STREQ("", buf);
    // A share root counts only when a separator follows the share name. With one, the root is
    // "//srv/share/", 12 characters long.
    EXPECT_EQ(0, KwGetRootPathFromFilePath("//srv/share", buf, sizeof buf));
    EXPECT_EQ(12, KwGetRootPathFromFilePath("//srv/share/x", buf, sizeof buf));
    EXPECT_STREQ("//srv/share/", buf);
    EXPECT_EQ(1, KwGetRootPathFromFilePath("/dir/file", buf, sizeof buf));
    // A relative path gives its first folder with the separator, "dir/", and a bare name gives 0.
    EXPECT_EQ(4, KwGetRootPathFromFilePath("dir/file", buf, sizeof buf));
    EXPECT_EQ(0, KwGetRootPathFromFilePath("file", buf, sizeof buf));
}

TEST(PathNames, RelativeBases) {
    char buf[MAX_PATH];
    // The two paths are matched from the end without regard to case. "Media/Kick.wav" is common to
    // both, so what remains of the second, "/New/", is the base returned.
    EXPECT_EQ(S_OK, KwGetBasePathRelative("/Old/Media/Kick.wav", "/New/media/Kick.wav", buf, sizeof buf));
    EXPECT_STREQ("/New/", buf);
    // On failure the buffer can hold a cut, terminated base, so only the result code tells whether
    // it may be used.
    EXPECT_EQ(E_FAIL, KwGetBasePathRelative("/Old/Media/Kick.wav", "/New/Media/Kick.wav", buf, 3));
    EXPECT_STREQ("/N", buf);
    // The old base matches in any case, and the rest, "Loops/a.wav", is carried over with its own
    // spelling.
    EXPECT_EQ(S_OK, KwReplaceBasePathRelative("/Audio/Loops/a.wav", "/audio/", "/Samples/", buf, sizeof buf));
    EXPECT_STREQ("/Samples/Loops/a.wav", buf);
    EXPECT_EQ(E_FAIL, KwReplaceBasePathRelative("/Other/a.wav", "/audio/", "/Samples/", buf, sizeof buf));
    EXPECT_STREQ("", buf);
    // The 255 characters plus the remaining "bcdefgh" and the terminator need 263 bytes, more than
    // the MAX_PATH buffer holds.
    const std::string longBase(255, 'x');
    EXPECT_EQ(E_FAIL, KwReplaceBasePathRelative("/a/bcdefgh", "/a/", longBase.c_str(), buf, sizeof buf));
}

TEST(PathFiles, TempFilesFoldersAndDeletion) {
    const std::string root = kwtest::MakeTempDir("paths");
    const std::string folder = root + "/";
    char name[MAX_PATH];
    // The call creates the file as well as naming it. That is why the same request next skips
    // number 1 and gives tmp2.
    ASSERT_EQ(S_OK, KwCreateTempFileAndNameEx(folder.c_str(), "tmp", ".wav", nullptr, name, sizeof name));
    EXPECT_EQ(folder + "tmp1.wav", name);
    ASSERT_EQ(S_OK, KwCreateTempFileAndNameEx(folder.c_str(), "tmp", ".wav", nullptr, name, sizeof name));
    EXPECT_EQ(folder + "tmp2.wav", name);
    EXPECT_TRUE(KwDoesFileExist(name));
    // A folder does not count as an existing file.
    EXPECT_FALSE(KwDoesFileExist(root.c_str()));
    EXPECT_EQ(E_INVALIDARG, KwCreateTempFileAndNameEx(nullptr, nullptr, nullptr, nullptr, name, sizeof name));
    // A buffer too small for the name is refused as an invalid argument, and the name is left
    // empty.
    EXPECT_EQ(E_INVALIDARG, KwCreateTempFileAndNameEx(folder.c_str(), "t", ".x", nullptr, name, 4));
    EXPECT_STREQ("", name);
    EXPECT_NE(0u, KwDosGetDateTime((folder + "tmp1.wav").c_str()));
    // Zero is the answer for a file that cannot be found, so it must not be read as a date.
    EXPECT_EQ(0u, KwDosGetDateTime((folder + "missing").c_str()));

    const std::string deep = root + "/a/b/c";
    EXPECT_TRUE(KwCreateDirectory(deep.c_str(), nullptr));
    EXPECT_TRUE(fs::is_directory(deep));
    // A folder that already exists counts as success, with or without a trailing separator, and so
    // does the root.
    EXPECT_TRUE(KwCreateDirectory((deep + "/").c_str(), nullptr));
    EXPECT_TRUE(KwCreateDirectory("/", nullptr));
    EXPECT_TRUE(KwCreateDirectory((root + "/made/x").c_str(), nullptr));  // missing parents are made
    EXPECT_TRUE(KwIsDirectoryWritable(deep.c_str()));
    EXPECT_FALSE(KwIsDirectoryWritable((root + "/none").c_str()));

    std::ofstream(root + "/a/keep.txt") << "k";
    std::ofstream(root + "/a/b/drop.txt") << "d";
    // A link inside the tree points outside it: deletion removes the link, never its target.
    const std::string outside = kwtest::MakeTempDir("outside");
    std::ofstream(outside + "/precious.txt") << "p";
    ASSERT_EQ(0, ::symlink(outside.c_str(), (root + "/a/b/link").c_str()));
    EXPECT_EQ(S_OK, KwDeleteDirectory((root + "/a").c_str(), nullptr, TRUE));
    EXPECT_FALSE(fs::exists(root + "/a"));
    EXPECT_TRUE(fs::exists(outside + "/precious.txt"));
    // The folder is already gone, and deleting it again is reported as an error rather than as
    // success.
    EXPECT_EQ(KWERR_BADFILENAME, KwDeleteDirectory((root + "/a").c_str(), nullptr, TRUE));
}

TEST(PathFiles, SystemPathsAndSpace) {
    char buf[MAX_PATH];
    const DWORD n = KwGetTempPath(sizeof buf, buf);
    EXPECT_GT(n, 0u);
    // The length excludes the terminator, so n - 1 is the last character. The path ends in a
    // separator, and a file name can be appended directly.
    EXPECT_EQ('/', buf[n - 1]);
    const std::string dir = kwtest::MakeTempDir("full");
    std::ofstream(dir + "/file.txt") << "x";
    char* part = nullptr;
    // The test never creates "sub", so the dots have to be resolved from the text alone.
    const std::string dotted = dir + "/./sub/../file.txt";
    // "/file.txt" adds 9 characters to the folder, and the part pointer is set to the file name at
    // the end of the full path.
    EXPECT_EQ(dir.size() + 9, KwGetFullPathName(dotted.c_str(), sizeof buf, buf, &part));
    EXPECT_EQ(dir + "/file.txt", buf);
    EXPECT_STREQ("file.txt", part);
    EXPECT_TRUE(KwQualifyPath(dotted.c_str(), buf, sizeof buf));
    EXPECT_FALSE(KwQualifyPath(dotted.c_str(), buf, 0));
    EXPECT_GT(KwGetDiskTotalSpace(buf, 1024 * 1024), 0u);
    EXPECT_GE(KwGetDiskTotalSpace(buf, 1024), KwGetDiskFreeSpace(buf, 1024));
    // "noroot" has no separator and so no root to ask about, which gives 0.
    EXPECT_EQ(0u, KwGetDiskFreeSpace("noroot", 1));
    DWORD when[2];
    KwGetDateTime(when);
    // The first value packs the year in its low 16 bits and the month in its top byte.
    EXPECT_GE(when[0] & 0xFFFF, 2020u);
    EXPECT_LE(when[0] >> 24, 12u);
}

TEST(PathText, ByteSizes) {
    // The size texts use the current separators, as "1,000.00KB" shows, so the defaults are
    // restored first.
    KwLocale_RefreshFrom(KWLOCALEITEMS{});
    char buf[64];
    const struct {
        LONGLONG size;
        const char *text, *text2;
    } cases[] = {{1023, "1023", "1023 bytes"},        {1024, "1.00KB", "1.00 KB"},
                 {1048576, "1.02MB", "1.02 MB"},      {2048000000LL, "2.00GB", "2.00 GB"},
                 {-5, "-5", "-5 bytes"},              {1023999, "1,000.00KB", "1,000.00 KB"}};
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<int>(std::strlen(c.text)), KwGetByteSizeText(c.size, buf));
        EXPECT_STREQ(c.text, buf);
        KwGetByteSizeText2(c.size, buf);
        EXPECT_STREQ(c.text2, buf);
    }
}
