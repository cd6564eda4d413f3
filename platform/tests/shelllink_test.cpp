// The shell-link object over symbolic links: a link loads, resolves when its target exists and
// gives the target; a dangling link loads but does not resolve; a plain file named like a
// shortcut does not load; a saved link is a symbolic link another object loads back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/shelllink.h"
#include "testing/testenv.h"

namespace {

// Drives the shell-link object through its two interfaces, IShellLinkA for the target and
// IPersistFile for the link file, against real symbolic links in a temporary directory. SetUp
// starts COM and gets both pointers from one object, so what file_ loads is what link_ resolves
// and reports. Load and Target wrap the two calls the tests repeat. TearDown releases both
// pointers before it shuts COM down.
std::u16string WideOf(const std::string& s) {
    // Each byte becomes one UTF-16 unit, which is right for ASCII paths only: a two-byte UTF-8
    // letter would turn into two units.
    return std::u16string(s.begin(), s.end());
}

class ShellLinkObject : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        dir_ = kwtest::MakeTempDir("shelllink");
        ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                   reinterpret_cast<void**>(&link_)),
                  S_OK);
        ASSERT_EQ(link_->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file_)), S_OK);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, when either pointer may still be
        // null.
        if (file_) file_->Release();
        if (link_) link_->Release();
        CoUninitialize();
    }
    std::string Touch(const char* name) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << "RIFF";
        return path;
    }
    HRESULT Load(const std::string& path) { return file_->Load(WideOf(path).c_str(), STGM_READ); }
    std::string Target() {
        // The starting text tells a GetPath that writes nothing from one that writes an empty
        // string.
        char out[260] = "unchanged";
        link_->GetPath(out, sizeof out, nullptr, SLGP_UNCPRIORITY);
        return out;
    }

    std::string dir_;
    IShellLinkA* link_ = nullptr;
    IPersistFile* file_ = nullptr;
};

TEST_F(ShellLinkObject, ALinkLoadsResolvesAndGivesItsTarget) {
    const std::string target = Touch("Loop.wav");
    const std::string lnk = dir_ + "/Loop.WAV.LNK";
    ASSERT_EQ(symlink(target.c_str(), lnk.c_str()), 0);
    ASSERT_EQ(Load(lnk), S_OK);
    EXPECT_EQ(link_->Resolve(nullptr, SLR_NO_UI | SLR_NOLINKINFO), S_OK);
    EXPECT_EQ(Target(), target);
    LPOLESTR current = nullptr;
    ASSERT_EQ(file_->GetCurFile(&current), S_OK);
    EXPECT_EQ(std::u16string(current), WideOf(lnk));
    // GetCurFile allocates the string with COM's task allocator, and the caller has to free it.
    CoTaskMemFree(current);
}

TEST_F(ShellLinkObject, ARelativeTargetIsFoundBesideTheLink) {
    Touch("Beat.wav");
    const std::string lnk = dir_ + "/Beat.lnk";
    // The link stores the bare name, so the target is found only if it is looked up from the
    // link's directory and not from the working directory.
    ASSERT_EQ(symlink("Beat.wav", lnk.c_str()), 0);
    ASSERT_EQ(Load(lnk), S_OK);
    EXPECT_EQ(link_->Resolve(nullptr, SLR_NO_UI), S_OK);
}

TEST_F(ShellLinkObject, ADanglingLinkLoadsButDoesNotResolve) {
    const std::string lnk = dir_ + "/Gone.lnk";
    ASSERT_EQ(symlink((dir_ + "/nowhere.wav").c_str(), lnk.c_str()), 0);
    ASSERT_EQ(Load(lnk), S_OK);
    EXPECT_NE(link_->Resolve(nullptr, SLR_NO_UI), S_OK);
}

TEST_F(ShellLinkObject, AFileThatIsNoSymbolicLinkAndAMissingFileDoNotLoad) {
    // A shortcut another system wrote: a file of its own format, no link.
    EXPECT_TRUE(FAILED(Load(Touch("Foreign.lnk"))));
    // After the refused load GetPath still writes, and what it gives is an empty path.
    EXPECT_EQ(Target(), "");
    EXPECT_EQ(Load(dir_ + "/missing.lnk"), STG_E_FILENOTFOUND);
    EXPECT_EQ(file_->Load(nullptr, STGM_READ), E_INVALIDARG);
}

TEST_F(ShellLinkObject, ASavedLinkIsASymbolicLinkThatLoadsBack) {
    const std::string target = Touch("Kick.wav");
    const std::string lnk = dir_ + "/Kick.lnk";
    ASSERT_EQ(link_->SetPath(target.c_str()), S_OK);
    EXPECT_EQ(file_->IsDirty(), S_OK);
    // TRUE makes this file the object's current one, which the later Save with a null name relies
    // on. Saving also clears the dirty state that SetPath set.
    ASSERT_EQ(file_->Save(WideOf(lnk).c_str(), TRUE), S_OK);
    EXPECT_EQ(file_->IsDirty(), S_FALSE);
    struct stat st {};
    // lstat looks at the link itself; stat would follow it to Kick.wav and report a regular file.
    ASSERT_EQ(lstat(lnk.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // Saving again over the link replaces it; a plain file of that name is never overwritten.
    ASSERT_EQ(link_->SetPath((dir_ + "/Snare.wav").c_str()), S_OK);
    ASSERT_EQ(file_->Save(nullptr, TRUE), S_OK);
    const std::string plain = Touch("Plain.lnk");
    EXPECT_EQ(file_->Save(WideOf(plain).c_str(), FALSE), E_ACCESSDENIED);

    IShellLinkA* other = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                               reinterpret_cast<void**>(&other)),
              S_OK);
    IPersistFile* persist = nullptr;
    ASSERT_EQ(other->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
    // A second object has no memory of the first one's SetPath calls, so the path it gives must
    // come from the link on disk. Getting Snare.wav and not Kick.wav shows that the second save
    // replaced the link.
    ASSERT_EQ(persist->Load(WideOf(lnk).c_str(), STGM_READ), S_OK);
    char out[260] = {};
    EXPECT_EQ(other->GetPath(out, sizeof out, nullptr, 0), S_OK);
    EXPECT_EQ(std::string(out), dir_ + "/Snare.wav");
    persist->Release();
    other->Release();
}

}  // namespace
