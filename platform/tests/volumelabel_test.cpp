// Volume labels: the name under which the system's label folder links a mount's device, with
// udev's escapes decoded; none without a link; a buffer too small is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "platform/spacefault.h"
#include "testing/testenv.h"

namespace fs = std::filesystem;

// A made-up mount table gives two folders made-up devices, and a label link exists for the first
// one's device. The three lookups cover a label found, a buffer too small for it and a device
// without a link.
TEST(VolumeLabels, TheLabelFolderNamesTheDevice) {
    // Symlinks in the temp path are resolved first, so the mount points written into the table are
    // real paths.
    const std::string root = fs::canonical(kwtest::MakeTempDir("labels")).string();
    fs::create_directories(root + "/vol");
    fs::create_directories(root + "/other");
    fs::create_directories(root + "/ids");
    fs::create_directories(root + "/by-label");
    std::ofstream(root + "/mountinfo") << "22 1 8:1 / /nonexistent-root rw - ext4 /dev/nosuchdisk0 rw\n"
                                       << "40 22 8:2 / " << root << "/vol rw - ext4 /dev/nosuchdisk7 rw\n"
                                       << "41 22 8:3 / " << root << "/other rw - ext4 /dev/nosuchdisk8 rw\n";
    // The target leads to nothing, so its last name alone ties it to /dev/nosuchdisk7. The link's
    // own name holds the four characters \x20, which must come back as one space.
    fs::create_symlink("../../nosuchdisk7", root + "/by-label/My\\x20Loops");
    PlatformFiles_SetMountTable((root + "/mountinfo").c_str(), (root + "/ids").c_str());
    char label[64] = "x";
    EXPECT_TRUE(GetVolumeInformationA((root + "/vol").c_str(), label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_STREQ(label, "My Loops");
    // "My Loops" needs 9 bytes with its terminator.
    char small[4] = "x";
    EXPECT_FALSE(GetVolumeInformationA((root + "/vol").c_str(), small, sizeof small, nullptr, nullptr, nullptr, nullptr, 0));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(GetVolumeInformationA((root + "/other").c_str(), label, sizeof label, nullptr, nullptr, nullptr, nullptr, 0));
    // The buffer still held "My Loops", so the empty label was really written.
    EXPECT_STREQ(label, "");
    PlatformFiles_SetMountTable(nullptr, nullptr);
}
