// Tests of the file type list: filter texts from the plug-in classes of a role with the stream
// type, second role and class filters, the caller's own items, the union of all extensions,
// sorting, and the two-call buffer protocol of GetFilter.
#include <cstring>

#include "kernel/media/fileio/tests/fiotesthelp.h"

using namespace fiotest;

namespace {

// The filter text as its NUL-separated parts (the final empty part marks the end).
std::vector<std::string> Parts(const std::vector<char>& text) {
    std::vector<std::string> parts;
    std::string current;
    // Only a NUL closes a part, so characters after the last NUL would be dropped. The text
    // "a\0b\0\0" gives "a", "b" and "": the second NUL of the closing pair yields the empty part
    // that the tests expect at the end.
    for (char c : text) {
        if (c) {
            current.push_back(c);
            continue;
        }
        parts.push_back(current);
        current.clear();
    }
    return parts;
}

// Each test gets its own plug-in folder, manager and list. SetUp fills the folder and sets it
// before it makes the manager, so the plug-ins are in place however early the manager looks for
// them.
class FileTypeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ClearStores();
        folder.AddWav();
        folder.AddTest("good", "good");
        folder.AddTest("failget", "failget");
        FileIOManager_SetPluginFolderForTests(folder.Dir().c_str());
        m = MakeManager();
        ASSERT_EQ(m->QueryInterface(IID_IKwFileTypeList, reinterpret_cast<void**>(&list)), S_OK);
    }
    void TearDown() override {
        // The pointer is still null when SetUp stopped at a failed assertion, since TearDown runs
        // even then. The list gives up its reference before the manager's is dropped.
        if (list) list->Release();
        m.reset();
        FileIOManager_SetPluginFolderForTests(nullptr);
    }
    // Runs the two-call protocol: null buffers first, to learn the byte size and id count, then
    // buffers of just that size. The list must not change between the calls.
    std::vector<std::string> Filter(std::vector<DWORD>* ids = nullptr) {
        DWORD size = 0, count = 0;
        list->GetFilter(nullptr, &size, nullptr, &count);
        std::vector<char> text(size);
        std::vector<DWORD> idList(count);
        EXPECT_EQ(list->GetFilter(text.data(), &size, idList.data(), &count), S_OK);
        if (ids) *ids = idList;
        return Parts(text);
    }

    PluginFolder folder{"ftplugins"};
    ManagerPtr m;
    IKwFileTypeList* list = nullptr;
};

TEST_F(FileTypeTest, ReadersAsExtensionListsInRecordOrder) {
    ASSERT_EQ(list->AddClasses(nullptr, 0, KWFIO_ACCESS_READER, 0), S_OK);
    list->SetExtensionsOnly(1);
    std::vector<std::string> parts = Filter();
    // The end mark stays out of the sort, as an empty string would otherwise move to the front.
    // Sorting makes the comparison independent of the order in which the classes were found.
    std::sort(parts.begin(), parts.end() - 1);
    EXPECT_EQ(parts, (std::vector<std::string>{"*.abc", "*.aif;*.aiff;*.aifc", "*.tst;*.tsx", "*.w64", "*.wav", ""}));
    DWORD count = 0;
    EXPECT_EQ(list->GetCount(&count), S_OK);
    // Six parts but five items: the end mark is not an item.
    EXPECT_EQ(count, 5u);
}

TEST_F(FileTypeTest, FiltersNarrowTheClasses) {
    // The names must be written in sorted order, because only the names read from the list are
    // sorted before the comparison.
    struct Case {
        const char* what;
        DWORD role;
        DWORD exact;
        DWORD mask;
        DWORD required;
        std::vector<std::string> names;
    };
    // Test A has stream type 1, Test B 3, the WAV classes 1.
    const Case cases[] = {
        {"renderers",
         KWFIO_ACCESS_RENDERER,
         0,
         0,
         0,
         {"AIFF (*.aif;*.aiff;*.aifc)", "Test A", "Wave (*.wav)", "Wave64 (*.w64)"}},
        {"exact type 1",
         KWFIO_ACCESS_READER,
         1,
         1,
         0,
         {"AIFF (*.aif;*.aiff;*.aifc)", "Test A", "Wave (*.wav)", "Wave64 (*.w64)"}},
        {"sharing bit 1",
         KWFIO_ACCESS_READER,
         0,
         1,
         0,
         {"AIFF (*.aif;*.aiff;*.aifc)", "Test A", "Test B", "Wave (*.wav)", "Wave64 (*.w64)"}},
        {"type 2", KWFIO_ACCESS_READER, 0, 2, 0, {"Test B"}},
        {"readers that render",
         KWFIO_ACCESS_READER,
         0,
         0,
         KWFIO_ACCESS_RENDERER,
         {"AIFF (*.aif;*.aiff;*.aifc)", "Test A", "Wave (*.wav)", "Wave64 (*.w64)"}},
        {"editors", KWFIO_ACCESS_EDITOR, 0, 0, 0, {"Test B"}},
        {"network readers", KWFIO_ACCESS_NETREADER, 0, 0, 0, {"Test B"}},
        {"no role", 0x1234, 0, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        list->Clear();
        // A zero exact type or mask does not filter. Test B's type 3 fails exact type 1 but passes
        // mask 1, and it alone passes mask 2, as 3 & 2 is 2 while 1 & 2 is 0. Both filters are set
        // in every case, before AddClasses, so none carries over from the case before.
        list->SetStreamTypeFilter(c.exact, c.mask);
        list->SetRequiredRole(c.required);
        // A role that no class has still returns S_OK and just adds nothing.
        ASSERT_EQ(list->AddClasses(nullptr, 0, c.role, 4), S_OK);
        std::vector<std::string> names;
        DWORD count = 0;
        list->GetCount(&count);
        for (DWORD i = 0; i < count; ++i) {
            tKWFILETYPEINFO info{};
            ASSERT_EQ(list->GetItem(&info, LONG(i)), S_OK);
            names.push_back(info.description);
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
    }
    // A class id list: only the listed, or all but the listed.
    const GUID testA = {0x7E570001, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x01}};
    list->Clear();
    list->SetStreamTypeFilter(0, 0);
    list->SetRequiredRole(0);
    list->AddClasses(&testA, 1, KWFIO_ACCESS_READER, 1);
    DWORD count = 0;
    list->GetCount(&count);
    EXPECT_EQ(count, 1u);
    list->Clear();
    list->AddClasses(&testA, 1, KWFIO_ACCESS_READER, 0);
    list->GetCount(&count);
    // Five readers less the listed one leave four.
    EXPECT_EQ(count, 4u);
}

TEST_F(FileTypeTest, OwnItemsUnionSortingAndBuffers) {
    EXPECT_EQ(list->GetFilter(nullptr, nullptr, nullptr, nullptr), E_FAIL);  // nothing added yet
    ASSERT_EQ(list->AddItem("*.wav;*.w64", "Wave", 7, -1, 0, nullptr), S_OK);
    ASSERT_EQ(list->AddItem("*.w64;*.aif", "Audio Interchange", 8, -1, 4, nullptr), S_OK);
    // The union goes in front of the two items already added, and takes each extension once in
    // order of first appearance: *.wav and *.w64 from the first item, then only *.aif from the
    // second.
    ASSERT_EQ(list->AddAllSupported("All Media Files", 9, 0, 0, nullptr), S_OK);
    std::vector<DWORD> ids;
    EXPECT_EQ(Filter(&ids),
              (std::vector<std::string>{"All Media Files (*.wav;*.w64;*.aif;)", "*.wav;*.w64;*.aif;",
                                        "Wave (*.wav;*.w64)", "*.wav;*.w64", "Audio Interchange", "*.w64;*.aif", ""}));
    EXPECT_EQ(ids, (std::vector<DWORD>{9, 7, 8}));

    // 0 sorts ascending, so All, Audio, Wave give ids 9, 8, 7; 1 reverses that.
    list->SortByDescription(0);
    std::vector<std::string> sorted = Filter(&ids);
    EXPECT_EQ(ids, (std::vector<DWORD>{9, 8, 7}));
    list->SortByDescription(1);
    Filter(&ids);
    EXPECT_EQ(ids, (std::vector<DWORD>{7, 8, 9}));

    // Too small a buffer: E_FAIL, the needed size, an empty buffer; ids only when they fit.
    DWORD size = 10, count = 2;
    char small[10];
    // The fill makes the later zero at small[0] proof that GetFilter wrote it.
    std::memset(small, 'x', sizeof(small));
    DWORD few[2] = {0, 0};
    EXPECT_EQ(list->GetFilter(small, &size, few, &count), E_FAIL);
    EXPECT_GT(size, 10u);
    EXPECT_EQ(small[0], 0);
    EXPECT_EQ(count, 3u);
    // Three ids do not fit into two places, so none is written, while count changes from the
    // capacity 2 to the needed 3.
    EXPECT_EQ(few[0], 0u);

    tKWFILETYPEINFO info{};
    // Valid indexes here are 0 to 2, and -1 does not stand for the last item.
    EXPECT_EQ(list->GetItem(&info, 3), E_FAIL);
    EXPECT_EQ(list->GetItem(&info, -1), E_FAIL);
    // Other interfaces are the manager's.
    IKwFileIOManager* manager = nullptr;
    ASSERT_EQ(list->QueryInterface(IID_IKwFileIOManager, reinterpret_cast<void**>(&manager)), S_OK);
    EXPECT_EQ(manager, m.get());
    // QueryInterface handed out a reference of its own, separate from the one held by m.
    manager->Release();
}

}  // namespace
