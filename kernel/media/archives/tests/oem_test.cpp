// Tests of the branding data: settings from a zip data file and from an archive-class data
// file, numbers in both notations, defaults on failure, whole-or-nothing file names, the
// splash picture, names that would leave the extraction folder, and the clean-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

#include "kernel/media/archives/archive2.h"
#include "kernel/media/archives/oem.h"
#include "kernel/media/archives/tests/archtest.h"
#include "kernel/media/images/kwimage.h"
#include "platform/memory.h"
#include "platform/module.h"
#include "testing/testenv.h"

using namespace archtest;

namespace {

// The data file must sit beside the module; the test program is the module here, so each test
// writes a uniquely named data file beside it and removes it again.
struct OemFixture : ::testing::Test {
    std::string dir, exeDir, dataName;
    HKWOEM oem = nullptr;
    void SetUp() override {
        dir = kwtest::MakeTempDir("oem");
        char self[1024];
        const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
        exeDir = std::string(self, n);
        exeDir.resize(exeDir.find_last_of('/') + 1);
        dataName = "oemtest-" + std::to_string(getpid()) + ".oemdat";
    }
    void TearDown() override {
        KwOem_Done(oem);
        std::remove((exeDir + dataName).c_str());
    }
    void Zip(const std::string& ini, const std::vector<std::string>& extra = {}) {
        WriteFile(dir + "/brand.ini", ini);
        std::string cmd = "cd " + Q(dir) + " && rm -f b.zip && zip -q b.zip brand.ini";
        for (const auto& e : extra) cmd += " " + Q(e);
        ASSERT_TRUE(RunTool(cmd));
        ASSERT_TRUE(RunTool("cp " + Q(dir + "/b.zip") + " " + Q(exeDir + dataName)));
    }
    HRESULT Init(const char* section = nullptr) {
        return KwOem_Init(&oem, section, 0, dataName.c_str(), "brand.ini", nullptr);
    }
};

}  // namespace

TEST_F(OemFixture, WithoutDataFileEverythingFallsBack) {
    EXPECT_EQ(KwOem_Init(&oem, nullptr, 0, "no-such.oemdat", nullptr, nullptr), E_FAIL);
    EXPECT_EQ(oem, nullptr);
    char buf[32];
    EXPECT_EQ(KwOem_GetCompanyName(oem, buf, sizeof buf, "X"), E_INVALIDARG);
    UINT v = 0;
    EXPECT_EQ(KwOem_GetBuild(oem, &v, 7), E_INVALIDARG);
    EXPECT_EQ(KwOem_Done(nullptr), S_OK);
}

TEST_F(OemFixture, SettingsFromAZipDataFile) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
    Zip("[oem]\nbuild=0x10\nexitpagewidth= 42\nname=Brand\nudatfile=12345678\nintroproject=p.trd\n"
        "homeurl=http://a.example/\n[special]\nname=Special\n");
    ASSERT_EQ(Init(), S_OK);
    const std::string folder = oem->folder;
    EXPECT_TRUE(Exists(folder + "brand.ini"));
    struct Num {
        HRESULT (*get)(HKWOEM, UINT*, UINT);
        HRESULT result;
        UINT value;
    } nums[] = {
        {KwOem_GetBuild, S_OK, 16},
        {KwOem_GetExitPageWidth, S_OK, 42},
        {KwOem_GetExitPageTimer, E_FAIL, 5},
    };
    for (const Num& n : nums) {
        UINT v = 0;
        EXPECT_EQ(n.get(oem, &v, 5), n.result);
        EXPECT_EQ(v, n.value);
    }
    char buf[9];
    EXPECT_EQ(KwOem_GetCompanyName(oem, buf, sizeof buf, "X"), E_FAIL);
    EXPECT_STREQ(buf, "X");
    EXPECT_EQ(KwOem_GetOemName(oem, buf, 4, nullptr), S_OK);
    EXPECT_STREQ(buf, "Bra");
    EXPECT_EQ(KwOem_GetUDATFile(oem, buf, 8, "d"), KWARC_E_BUFFER);  // 8 characters do not fit 8 bytes
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(KwOem_GetUDATFile(oem, buf, 9, nullptr), S_OK);
    EXPECT_STREQ(buf, "12345678");
    EXPECT_EQ(KwOem_GetUrl(oem, 0, buf, sizeof buf, nullptr), S_OK);
    EXPECT_EQ(KwOem_GetUrl(oem, 2, buf, sizeof buf, "dflt"), E_INVALIDARG);
    EXPECT_STREQ(buf, "dflt");
    BOOL logo = TRUE;
    EXPECT_EQ(KwOem_HasLogo(oem, &logo), E_FAIL);
    EXPECT_FALSE(logo);
    BITMAPINFO* dib = reinterpret_cast<BITMAPINFO*>(1);
    EXPECT_EQ(KwOem_GetLogoDib(oem, 0, &dib), KWARC_E_NOTFOUND);
    EXPECT_EQ(dib, nullptr);
    KwOem_Done(oem);
    oem = nullptr;
    EXPECT_FALSE(Exists(folder));

    // The preferred section wins where it holds the key.
    ASSERT_EQ(Init("special"), S_OK);
    char name[32];
    EXPECT_EQ(KwOem_GetOemName(oem, name, sizeof name, nullptr), S_OK);
    EXPECT_STREQ(name, "Special");
    UINT build = 0;
    EXPECT_EQ(KwOem_GetBuild(oem, &build, 0), S_OK);
    EXPECT_EQ(build, 16u);
    KwOem_Done(oem);
    oem = nullptr;
    KwOem_Init(&oem, nullptr, 0, "no-such.oemdat", nullptr, nullptr);  // clears the section again
}

TEST_F(OemFixture, SplashPicturesAndFilesInsideTheData) {
    if (!HaveTool("zip") || !HaveTool("convert")) GTEST_SKIP() << "zip or convert missing";
    ASSERT_TRUE(RunTool("cd " + Q(dir) + " && convert -size 8x6 xc:red SPLASH.JPG"));
    WriteFile(dir + "/app.ico", "icon\n");
    struct Case {
        const char* splash;
        HRESULT result;
        bool picture;
    } cases[] = {
        {"SPLASH.JPG", S_OK, true},
        {"logo.bmp", S_OK, false},      // a kind of picture that is not loaded
        {"absent.png", S_OK, false},    // named, but not in the data
        {"../../splash.jpg", KWARC_E_UNSAFENAME, false},
    };
    for (const Case& c : cases) {
        Zip(std::string("[oem]\nappicon=app.ico\nsplash=") + c.splash + "\n", {"SPLASH.JPG", "app.ico"});
        ASSERT_EQ(Init(), S_OK);
        // Whatever the caller's pointer held, it comes back null unless a picture loaded.
        BITMAPINFO* dib = reinterpret_cast<BITMAPINFO*>(0x10);
        EXPECT_EQ(KwOem_GetSplashDib(oem, &dib), c.result) << c.splash;
        EXPECT_EQ(dib != nullptr, c.picture) << c.splash;
        if (c.picture && dib) {
            EXPECT_EQ(dib->bmiHeader.biWidth, 8);
            KwDibFree(&dib->bmiHeader, 0);
        }
        char icon[260];
        EXPECT_EQ(KwOem_GetAppIconFilename(oem, icon, sizeof icon, nullptr), S_OK);
        EXPECT_EQ(ReadFile(icon), "icon\n") << icon;
        const std::string folder = oem->folder;
        KwOem_Done(oem);
        oem = nullptr;
        EXPECT_FALSE(Exists(folder));
    }
}

TEST_F(OemFixture, ArchiveClassDataFileIsTheFallback) {
    WriteFile(dir + "/brand.ini", "[oem]\ncompany=Archived\n");
    CArchive2 ar;
    ASSERT_EQ(ar.Open((exeDir + dataName).c_str(), KWARC2_MODE_CREATE, nullptr), S_OK);
    ASSERT_EQ(ar.AddEntryToArchive((dir + "/brand.ini").c_str(), 1, 6, 0, nullptr), S_OK);
    ASSERT_EQ(ar.Close(), S_OK);
    ASSERT_EQ(Init(), S_OK);
    char buf[32];
    EXPECT_EQ(KwOem_GetCompanyName(oem, buf, sizeof buf, "X"), S_OK);
    EXPECT_STREQ(buf, "Archived");
}
