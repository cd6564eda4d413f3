// Tests of the template frame's logic without windows: the page test, argument checks, the
// name rules for saving, deleting and OK, and tab titles.
#include "kernel/media/fileio/fiopropframe.h"
#include "kernel/media/fileio/tests/fiotesthelp.h"

using namespace fiotest;

namespace {

class PropFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStores();
        folder.AddWav();
        FileIOManager_SetPluginFolderForTests(folder.Dir().c_str());
        m = MakeManager();
        ASSERT_EQ(m->FindRendererByExtension(&wav, u"wav"), S_OK);
    }
    void TearDown() override {
        if (wav) wav->Release();
        m.reset();
        FileIOManager_SetPluginFolderForTests(nullptr);
    }
    PluginFolder folder{"ppplugins"};
    ManagerPtr m;
    IKwRenderFileClass* wav = nullptr;
};

TEST_F(PropFrameTest, NameRules) {
    struct Case {
        const char* name;
        UINT save;
        UINT remove;
        bool reservedForOk;
    };
    const Case cases[] = {
        {"My Mix", 0, 0, false},
        {"\\\\My Mix", 0, 0, false},  // leading backslashes are not part of the name
        {"Project Default", KWFIO_MSG_SAVE_PROJECT_DEFAULT, KWFIO_MSG_DELETE_PROJECT_DEFAULT, true},
        {"(Untitled)", KWFIO_MSG_SAVE_UNTITLED, KWFIO_MSG_DELETE_BUILTIN, false},
        {"44,100 Hz 16 Bit Stereo, PCM", KWFIO_MSG_SAVE_BUILTIN, KWFIO_MSG_DELETE_BUILTIN, true},
        {"   ", KWFIO_MSG_SAVE_NO_NAME, 0, true},
        {"", KWFIO_MSG_SAVE_NO_NAME, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kwfio::CheckSaveName(wav, c.name), c.save);
        EXPECT_EQ(kwfio::CheckDeleteName(wav, c.name), c.remove);
        EXPECT_EQ(kwfio::IsReservedForOk(wav, c.name), c.reservedForOk);
    }
}

TEST_F(PropFrameTest, TabTitles) {
    struct Case {
        const char16_t* title;
        const char* tab;
    };
    const Case cases[] = {
        {u"Audio", "Audio"},
        {u"0123456789012345678901234567890", "0123456789012345678901234567890"},  // 31 characters
        {u"01234567890123456789012345678901", "0123456789012345678901234567..."},
        {u"A title of forty characters, just so...", "A title of forty characters,..."},
    };
    for (const Case& c : cases) {
        char tab[64];
        kwfio::TabTitle(c.title, tab);
        EXPECT_STREQ(tab, c.tab);
    }
}

TEST_F(PropFrameTest, FrameArgumentsAndPages) {
    EXPECT_FALSE(KwPropPage_HasPages(wav));  // our renderers have no property pages
    EXPECT_FALSE(KwPropPage_HasPages(nullptr));
    DWORD index = 2;
    EXPECT_EQ(KwPropPage_CreateFrame(nullptr, m.get(), 0, nullptr, &index, 0, 0, 0, 0, 0, 0, 0, nullptr), E_POINTER);
    EXPECT_EQ(KwPropPage_CreateFrame(wav, nullptr, 0, nullptr, &index, 0, 0, 0, 0, 0, 0, 0, nullptr), E_POINTER);
    IKwFioSettings* notRenderer = nullptr;
    m->QueryInterface(IID_IKwFioSettings, reinterpret_cast<void**>(&notRenderer));
    EXPECT_EQ(KwPropPage_CreateFrame(notRenderer, m.get(), 0, nullptr, &index, 0, 0, 0, 0, 0, 0, 0, nullptr),
              E_NOINTERFACE);
    notRenderer->Release();
    // Without windows the frame cannot run; the caller's template stays selected.
    EXPECT_EQ(KwPropPage_CreateFrame(wav, m.get(), wav->GetClassIndex(), nullptr, &index, 0, 0, 0, 0, 0, 0, 0, nullptr),
              E_NOTIMPL);
    EXPECT_EQ(index, 2u);
}

}  // namespace
