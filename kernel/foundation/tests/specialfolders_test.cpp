// Tests of special folders (XDG user folders, defaults, creation, refusal of unknown codes and
// of relative values), the administrator answer, and the absent session notification.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "kernel/foundation/specialfolders.h"
#include "testing/testenv.h"

namespace {
bool IsFolder(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

TEST(SpecialFolders, XdgUserFoldersDefaultsAndCreation) {
    const std::string home = kwtest::MakeTempDir("sfhome");
    const std::string config = home + "/cfg";
    ::mkdir(config.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    FILE* f = std::fopen((config + "/user-dirs.dirs").c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs("# written by the user\nXDG_MUSIC_DIR=\"$HOME/Sounds\"\nXDG_VIDEOS_DIR=\"relative/no\"\n", f);
    std::fclose(f);

    char buffer[MAX_PATH];
    // Missing folder without create: refused.
    EXPECT_FALSE(KwWtsGetSpecialFolderPath(nullptr, buffer, CSIDL_MYMUSIC, FALSE));
    EXPECT_TRUE(KwWtsGetSpecialFolderPath(nullptr, buffer, CSIDL_MYMUSIC, TRUE));
    EXPECT_EQ(home + "/Sounds", buffer);
    EXPECT_TRUE(IsFolder(home + "/Sounds"));
    // A relative value is ignored: the default name under the home folder.
    EXPECT_TRUE(KwWtsGetSpecialFolderPath(nullptr, buffer, CSIDL_MYVIDEO, TRUE));
    EXPECT_EQ(home + "/Videos", buffer);
    EXPECT_TRUE(KwWtsGetSpecialFolderPath(nullptr, buffer, CSIDL_PERSONAL, TRUE));
    EXPECT_EQ(home + "/Documents", buffer);
    EXPECT_TRUE(KwWtsGetSpecialFolderPath(nullptr, buffer, CSIDL_APPDATA, FALSE));
    EXPECT_EQ(config, buffer);
    EXPECT_TRUE(KwWtsGetSpecialFolderPath(nullptr, buffer, CSIDL_PROFILE, FALSE));
    EXPECT_EQ(home, buffer);
    EXPECT_FALSE(KwWtsGetSpecialFolderPath(nullptr, buffer, 0x7777, TRUE));
    EXPECT_FALSE(KwWtsGetSpecialFolderPath(nullptr, nullptr, CSIDL_PROFILE, FALSE));
}

TEST(SessionAndAdministrator, AnswersOfThisPlatform) {
    EXPECT_EQ(S_FALSE, KwWtsRegisterSessionNotification(nullptr, 0));
    EXPECT_EQ(S_FALSE, KwWtsUnRegisterSessionNotification(nullptr));
    EXPECT_EQ(geteuid() == 0, KwWtsIsAdmin() == TRUE);
}
