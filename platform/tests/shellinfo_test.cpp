// Volumes as drives and the shell's file information: the mount points that hold files, the
// names and types the shell gives items, and the system's small icons drawn in a report list.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/commctrl_views.h"
#include "platform/shellinfo.h"
#include "platform/spacefault.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// Checks the drive list, the shell's names and types, and the shared icon list against files and
// mount tables the tests make themselves. The fixture gives each test its own directory; Table
// writes a mount table there and makes the platform read it in place of the system's, so a test
// decides which volumes exist. Drives turns the packed drive strings into a vector. The last test
// needs no table: it takes icons from the shell, puts them in a real list view and reads the drawn
// pixels back.
class ShellInfo : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = kwtest::MakeTempDir("shellinfo");
        char canon[PATH_MAX];
        // Symbolic links are resolved because a test writes a path from this directory into a
        // mount table as a mount point. If realpath fails, the path stays as it was.
        if (realpath(dir_.c_str(), canon)) dir_ = canon;
    }
    // The table file belongs to this test's directory, so the setting must not outlast the test.
    void TearDown() override { PlatformFiles_SetMountTable(nullptr, nullptr); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Table(const std::string& text) const {
        std::ofstream(Path("mountinfo")) << text;
        PlatformFiles_SetMountTable(Path("mountinfo").c_str(), nullptr);
    }
    static std::vector<std::string> Drives() {
        // Filled with a non-zero byte so that the zeros ending the list can only come from the
        // call.
        std::vector<char> buffer(4096, 'x');
        const DWORD n = GetLogicalDriveStringsA(DWORD(buffer.size()), buffer.data());
        std::vector<std::string> out;
        // The strings lie end to end and an empty one closes the list. The check of n comes first
        // because after a failed call the buffer may hold no zero at all, and the walk would run
        // past its end.
        for (const char* at = buffer.data(); n && *at; at += std::strlen(at) + 1) out.emplace_back(at);
        return out;
    }
    std::string dir_;
};

// The drives are the volumes that hold files, first mount first and each once; the kernel's own
// file systems are none; a short buffer gets the size it needs and nothing else.
TEST_F(ShellInfo, DrivesAreTheMountPointsThatHoldFiles) {
    // Of the nine mounts, proc, sysfs, devtmpfs and cgroup2 hold no files and drop out, while
    // tmpfs and the network mount stay. The second /home line adds nothing, and \040 is the
    // table's octal escape for a blank.
    Table("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
          "23 22 0:21 / /proc rw - proc proc rw\n"
          "24 22 0:22 / /sys rw - sysfs sysfs rw\n"
          "25 22 0:5 / /dev rw - devtmpfs udev rw\n"
          "26 24 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
          "27 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
          "28 22 0:40 / /mnt/with\\040blank rw - tmpfs tmpfs rw\n"
          "29 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
          "30 22 0:60 / /net rw - nfs4 server:/export rw\n");
    EXPECT_EQ(Drives(), (std::vector<std::string>{"/", "/home", "/mnt/with blank", "/net"}));
    const DWORD written = 2 + 6 + 16 + 5;  // each with its zero
    char exact[written + 1];
    // The buffer has 30 bytes: 29 for the four strings with their zeros and one for the zero that
    // closes the list. On success the result leaves that last zero out, so it is 29.
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof exact, exact), written);
    EXPECT_EQ(exact[written], 0);
    char small[8] = "unused";
    // When the buffer is too small the result counts the closing zero too: 30, the size to
    // allocate.
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof small, small), written + 1);
    EXPECT_STREQ(small, "unused");
    EXPECT_EQ(GetLogicalDriveStringsA(0, nullptr), written + 1);
    PlatformFiles_SetMountTable(Path("none").c_str(), nullptr);
    EXPECT_EQ(GetLogicalDriveStringsA(sizeof exact, exact), 0u);
}

TEST_F(ShellInfo, NamesAndTypesOfFilesFoldersAndVolumes) {
    ASSERT_EQ(::mkdir(Path("disc").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(Path("Loops").c_str(), 0700), 0);
    for (const char* f : {"drum.wav", "song.mid", "clip.avi", "notes", "read.me.txt"}) std::ofstream(Path(f)) << "x";
    Table("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n40 22 7:0 / " + Path("disc") + " ro - iso9660 /dev/sr0 ro\n");
    struct Case {
        std::string path;
        // Null for the disc, whose expected name is its whole mount path and is known only at run
        // time.
        const char* name;
        const char* type;
    } cases[] = {
        {Path("drum.wav"), "drum.wav", "WAV File"},
        {Path("song.mid"), "song.mid", "MID File"},
        {Path("clip.avi"), "clip.avi", "AVI File"},
        {Path("notes"), "notes", "File"},
        {Path("read.me.txt"), "read.me.txt", "TXT File"},
        {Path("Loops/"), "Loops", "File Folder"},
        {Path("disc"), nullptr, "CD Drive"},
        {"/", "/", "Local Disk"},
    };
    std::vector<int> icons;
    for (const Case& c : cases) {
        // The flags ask for no icon, yet the checks below compare iIcon. If the call left it at
        // zero, all icons would be equal and the EXPECT_NE lines would fail.
        SHFILEINFOA info{};
        ASSERT_NE(SHGetFileInfoA(c.path.c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME | SHGFI_TYPENAME), 0u)
            << c.path;
        EXPECT_STREQ(info.szDisplayName, c.name ? c.name : Path("disc").c_str()) << c.path;
        EXPECT_STREQ(info.szTypeName, c.type) << c.path;
        icons.push_back(info.iIcon);
    }
    // Audio, MIDI, video, plain files, folders, optical and hard disks each look their own.
    EXPECT_NE(icons[0], icons[1]);
    // The indexes follow the order of cases: 0 to 2 are audio, MIDI and video, 3 and 4 plain
    // files, 5 the folder, 6 the disc and 7 the root volume.
    EXPECT_NE(icons[0], icons[3]);
    EXPECT_NE(icons[2], icons[3]);
    EXPECT_EQ(icons[3], icons[4]);
    EXPECT_NE(icons[5], icons[3]);
    EXPECT_NE(icons[6], icons[7]);

    SHFILEINFOA info{};
    EXPECT_EQ(SHGetFileInfoA(Path("gone.wav").c_str(), 0, &info, sizeof info, SHGFI_TYPENAME), 0u);
    // With SHGFI_USEFILEATTRIBUTES the file need not exist: the type comes from the name and the
    // attributes passed in.
    ASSERT_NE(SHGetFileInfoA(Path("gone.wav").c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info,
                             SHGFI_TYPENAME | SHGFI_USEFILEATTRIBUTES),
              0u)
        << "the name alone is enough";
    EXPECT_STREQ(info.szTypeName, "WAV File");
    // The file exists, so only the structure size, one byte short, can make this call fail.
    EXPECT_EQ(SHGetFileInfoA(Path("drum.wav").c_str(), 0, &info, sizeof info - 1, SHGFI_TYPENAME), 0u);
}

// The system image list is one list of 16-pixel icons that a report list shows beside its rows.
TEST_F(ShellInfo, TheSystemSmallIconsShowInAReportList) {
    ASSERT_EQ(::mkdir(Path("Loops").c_str(), 0700), 0);
    std::ofstream(Path("drum.wav")) << "x";
    SHFILEINFOA folder{}, audio{};
    // With SHGFI_SYSICONINDEX the return value is the image list itself and iIcon is an index into
    // it.
    auto list = reinterpret_cast<HIMAGELIST>(SHGetFileInfoA(Path("Loops").c_str(), 0, &folder, sizeof folder,
                                                            SHGFI_SYSICONINDEX | SHGFI_SMALLICON));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SHGetFileInfoA(Path("drum.wav").c_str(), 0, &audio, sizeof audio,
                                                          SHGFI_SYSICONINDEX | SHGFI_SMALLICON)),
              list)
        << "one list for the process";
    int cx = 0, cy = 0;
    ImageList_GetIconSize(list, &cx, &cy);
    EXPECT_EQ(cx, 16);
    EXPECT_EQ(cy, 16);
    EXPECT_GT(ImageList_GetImageCount(list), std::max(folder.iIcon, audio.iIcon));

    HWND parent = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 0, 0, 320, 200, nullptr, nullptr, nullptr,
                                  nullptr);
    // LVS_SHAREIMAGELISTS keeps the list view from destroying the image list along with itself;
    // the list belongs to the whole process.
    HWND lv = CreateWindowExA(0, WC_LISTVIEWA, "", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SHAREIMAGELISTS, 0, 0, 300,
                              180, parent, reinterpret_cast<HMENU>(1360), nullptr, nullptr);
    ASSERT_NE(lv, nullptr);
    SendMessageA(lv, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(list));
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 200;
    col.pszText = const_cast<char*>("Name");
    SendMessageA(lv, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
    for (const SHFILEINFOA* f : {&folder, &audio}) {
        LVITEMA it{};
        it.mask = LVIF_TEXT | LVIF_IMAGE;
        // The current count is the next free row, so the folder lands in row 0 and the audio file
        // in row 1.
        it.iItem = int(SendMessageA(lv, LVM_GETITEMCOUNT, 0, 0));
        it.pszText = const_cast<char*>(f == &folder ? "Loops" : "drum.wav");
        it.iImage = f->iIcon;
        SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    }
    // Lets the pending paint messages run, so the pixels read next show the rows.
    kwtest::PumpMessages();
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    kwplat::WinReadWindowPixels(lv, px, w, h);
    auto iconPixels = [&](int item) {
        RECT r{};
        // LVM_GETITEMRECT reads the wanted part from left before it overwrites the rectangle.
        r.left = LVIR_ICON;
        SendMessageA(lv, LVM_GETITEMRECT, WPARAM(item), reinterpret_cast<LPARAM>(&r));
        std::vector<uint32_t> out;
        // Bounded by the window as well, so an icon partly outside gives fewer than 16 * 16 = 256
        // pixels and the size check catches it.
        for (int y = r.top; y < r.top + 16 && y < h; ++y)
            for (int x = r.left; x < r.left + 16 && x < w; ++x) out.push_back(px[size_t(y) * size_t(w) + size_t(x)]);
        return out;
    };
    const std::vector<uint32_t> a = iconPixels(0), b = iconPixels(1);
    ASSERT_EQ(a.size(), 256u);
    EXPECT_NE(a, b) << "a folder and an audio file look different";
    int yellow = 0;
    // The mask drops the top byte, so only the colour is compared.
    for (uint32_t p : a) yellow += (p & 0xFFFFFF) == 0xF8D040;
    EXPECT_GT(yellow, 50) << "the folder picture is drawn";
    for (uint32_t p : a) EXPECT_NE(p & 0xFFFFFF, 0xFF00FFu) << "the key colour is transparent";
    DestroyWindow(parent);
}

}  // namespace
