// Starting the device library where a drive exists that the user may not open: the start says
// so (a success code the front end turns into its one-time warning), and says nothing when
// every drive opens or there is none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cddrvs/kwcdi/kwcdi.h"

namespace {

constexpr uid_t kNobody = 65534;

void MakeNode(const std::string& path, mode_t mode) {
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    close(fd);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// The start's result as an ordinary user sees it: root reads every file, so as root the
// start runs in a child that has given its rights up.
HRESULT StartAsUser() {
    if (geteuid() != 0) return KwCdi_Initialize(nullptr, 0, "CdiNoAccess", 0x0409);
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        const HRESULT hr = KwCdi_Initialize(nullptr, 0, "CdiNoAccess", 0x0409);
        _exit(hr == S_OK ? 0 : hr == KWERR_CDI_NOADMIN ? 1 : 3);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return E_FAIL;
    switch (WEXITSTATUS(status)) {
        case 0: return S_OK;
        case 1: return KWERR_CDI_NOADMIN;
        default: return E_FAIL;
    }
}

TEST(CdiNoAccess, AStartReportsADriveTheUserMayNotOpen) {
    // A folder every user can look into (the test root is the runner's own).
    char made[] = "/tmp/cdinoaccess-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const std::string dir = made;
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string pattern = dir + "/sr[0-9]*";
    setenv("VANTOREL_CD_NODES", pattern.c_str(), 1);

    EXPECT_EQ(StartAsUser(), S_OK) << "no drive at all";
    MakeNode(dir + "/sr0", 0644);
    EXPECT_EQ(StartAsUser(), S_OK) << "a drive that opens";
    MakeNode(dir + "/sr1", 0600);
    if (geteuid() != 0) {
        ASSERT_EQ(chmod((dir + "/sr1").c_str(), 0), 0);
    }
    EXPECT_EQ(StartAsUser(), KWERR_CDI_NOADMIN) << "a second drive that refuses";
    EXPECT_TRUE(SUCCEEDED(KWERR_CDI_NOADMIN)) << "the start still succeeds";
    unsetenv("VANTOREL_CD_NODES");
    std::filesystem::remove_all(dir);
}

}  // namespace
