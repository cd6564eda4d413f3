// The plug-in folder tree against a hand-made plug-in list and the private settings store:
// where a fresh tree files each kind of plug-in and which ids it takes, the stored form read
// back and merged, the Shift+Ctrl rebuild, packages by type, damaged stores, and the moves and
// deletions the chooser asks for. Also the short names the views show.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/fxchain/pluginnames.h"
#include "app/fxchain/plugintree.h"
#include "app/fxchain/pluginsource.h"
#include "app/project/model/plugin_services.h"
#include "kernel/plugins/fxpackages.h"
#include "kernel/plugins/tests/fxtest.h"
#include "kernel/plugins/pluginlist.h"
#include "kernel/explorer/explorer.h"
#include "kernel/explorer/filehelpers.h"
#include "platform/registry.h"
#include "platform/winsys.h"
#include "testing/testenv.h"

namespace {

using kwplat::WinInjectKey;

// Builds plug-in trees from short hand-made lists and compares names, ids and flags with literal
// values. The base fixture clears the stored settings and installs the same four plug-ins before
// each test, which is what makes the ids predictable. The class ids made here differ only in their
// first field, so a small number can stand for a plug-in throughout. A typical test builds a tree,
// frees it, changes the list or the store and builds again to see what was merged. The second
// fixture drives the same tree through explorer messages, with an owner record that collects the
// change marks.
CLSID PlugIn(DWORD n) {
    return CLSID{0x51A0E000u + n, 0x1111, 0x2222, {0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA}};
}

// The numbers feed PlugIn: kEcho = 3 gives a class id that begins 0x51A0E003. Tests that need
// further plug-ins pass other numbers, such as 7, 10 and 11, directly.
enum : DWORD { kReverb = 1, kMaker = 2, kEcho = 3, kSynth = 4 };

class PlugInTree : public ::testing::Test {
protected:
    HKWMETRIC settings = nullptr;

    void SetUp() override {
        // Every test starts from nothing stored.
        KwMetric_DeleteKey("TREL", 0x0400, "PlugInManager");
        ASSERT_EQ(KwMetric_Open(&settings, "TREL", 0x0400, "PlugInManager"), S_OK);
        // The tree code is given this handle to work with, so it has to be open before the first
        // Build.
        PlugInTree_SetSettings(settings);
        // The flags decide the filing: 0x40 brings Reverb under Automatable, 0x04 brings Echo
        // under Track Optimized, and 0x10 keeps Synth out of the tree altogether.
        List({{kReverb, 0x40, "Vantorel Reverb"}, {kMaker, 0, "Vantorel"}, {kEcho, 0x04, "Echo"}, {kSynth, 0x10, "Synth"}});
    }
    void TearDown() override {
        PlugInExplorer_FreePlugInList();
        // The tree code lets go of the settings before the handle is closed, so it is not left
        // holding a closed one.
        PlugInTree_SetSettings(nullptr);
        KwMetric_Close(settings);
    }
    struct Listed {
        DWORD n;
        DWORD flags;
        const char* name;
    };
    // The program's plug-in list, in this order.
    static void List(std::vector<Listed> plugIns) {
        // The previous list is released first, so a test may call List again to play an install or
        // an uninstall.
        PlugInExplorer_FreePlugInList();
        tKWPLUGIN_LIST_NODE* head = nullptr;
        // Walks backwards because each node is put in front of the ones before it: Synth is linked
        // first and Reverb last, which leaves Reverb at the head.
        for (auto it = plugIns.rbegin(); it != plugIns.rend(); ++it) {
            tKWPLUGIN_LIST_NODE* node = KwPlugIn_NewNode(PlugIn(it->n), KWPLUGIN_F_VALID | it->flags, 0, it->name);
            node->type = KWPLUGIN_TYPE_AUDIOFX;
            node->next = head;
            head = node;
        }
        PlugInList_Set(head);
    }
    // Takes the direct children in their stored order and does not descend into subfolders.
    static std::vector<std::string> Names(PlugInTreeNode* folder) {
        std::vector<std::string> names;
        for (PlugInTreeNode* c : folder->children) names.emplace_back(c->info.name);
        return names;
    }
    static std::vector<LONG> Ids(PlugInTreeNode* node) {
        // The node's own id comes first, then each child's whole subtree in turn. Comparing two
        // such lists therefore checks the ids and the order of siblings, though not the nesting
        // itself.
        std::vector<LONG> ids{node->id};
        for (PlugInTreeNode* c : node->children)
            for (LONG id : Ids(c)) ids.push_back(id);
        return ids;
    }
    DWORD Counter() const {
        // Starts at 0 so that a store without a counter reads as 0.
        DWORD value = 0;
        KwGetMetricBinary(settings, kPlugInTreeIdCounter, &value, sizeof value);
        return value;
    }
};

TEST_F(PlugInTree, AFreshTreeFilesEachPlugInByItsFlagsAndStoresItself) {
    PlugInTreeNode* root = PlugInTree_Build(FALSE);
    ASSERT_NE(root, nullptr);
    PlugInTreeNode* audio = PlugInTree_FindByClassId(root, PIN_CLSID_AUDIOFX);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(Names(root), std::vector<std::string>{"Audio FX"});
    EXPECT_EQ(Names(audio), (std::vector<std::string>{"All", "Vantorel", "Third Party", "Automatable",
                                                      "Track Optimized", "Packaged Chains"}));
    // Folders first, 4096 to 4102, then the entries in the list's order, 4103 to 4110.
    EXPECT_EQ(Ids(root), (std::vector<LONG>{0, 4096, 4097, 4103, 4106, 4108, 4098, 4104, 4099, 4107, 4109, 4100,
                                            4105, 4101, 4110, 4102}));
    // The counter holds the next free id: 4096 plus seven folders plus eight entries is 4111.
    EXPECT_EQ(Counter(), 4111u);
    PlugInTreeNode* maker = PlugInTree_FindByClassId(root, PIN_CLSID_MAKER);
    // An entry whose name begins with the maker's prefix is shown without it, so "Vantorel Reverb"
    // becomes "Reverb".
    ASSERT_EQ(Names(maker), std::vector<std::string>{"Reverb"});
    EXPECT_EQ(maker->children[0]->info.flags, PIN_MAKERNAME | PIN_AUTOMATABLE);
    // The plug-in called just "Vantorel" has nothing after the prefix. It keeps its name and
    // counts as third party.
    EXPECT_EQ(Names(PlugInTree_FindByClassId(root, PIN_CLSID_THIRDPARTY)),
              (std::vector<std::string>{"Vantorel", "Echo"}));
    EXPECT_EQ(Names(PlugInTree_FindByClassId(root, PIN_CLSID_AUTOMATABLE)), std::vector<std::string>{"Reverb"});
    EXPECT_EQ(Names(PlugInTree_FindByClassId(root, PIN_CLSID_TRACKOPTIMIZED)), std::vector<std::string>{"Echo"});
    // The search from the root covers the whole tree, so null means that Synth was filed nowhere.
    EXPECT_EQ(PlugInTree_FindByClassId(root, PlugIn(kSynth)), nullptr);
    // The test has not called Save: Build itself stored the fresh tree, together with its version.
    EXPECT_EQ(KwGetMetric(settings, kPlugInTreeStored), 1);
    EXPECT_EQ(KwGetMetric(settings, kPlugInTreeVersionId), 12);
    PlugInTree_Free(root);
}

TEST_F(PlugInTree, TheStoredTreeComesBackMergedWithWhatIsInstalled) {
    PlugInTreeNode* first = PlugInTree_Build(FALSE);
    // The user files Echo into a folder of their own below "All".
    PlugInTreeNode* all = PlugInTree_FindByClassId(first, PIN_CLSID_ALL);
    PlugInTreeNode* mine = PlugInTree_NewFolder(all);
    ASSERT_NE(mine, nullptr);
    // Echo also has entries in Third Party and Track Optimized. Searching from All picks the one
    // whose category the new folder shares.
    ASSERT_EQ(PlugInTree_MoveNode(first, mine, PlugInTree_FindByClassId(all, PlugIn(kEcho))), S_OK);
    // Saved before the tree is freed, since the next Build can learn of the folder from the store
    // alone.
    ASSERT_EQ(PlugInTree_Save(first), S_OK);
    // Taken after the move, so the expected order already has Echo's entry below the new folder.
    const std::vector<LONG> ids = Ids(first);
    PlugInTree_Free(first);

    PlugInTreeNode* again = PlugInTree_Build(FALSE);
    EXPECT_EQ(Ids(again), ids);  // read back, and Echo not filed a second time
    // The new folder was appended to All, so it is still the last child there after reading back.
    PlugInTreeNode* folder = PlugInTree_FindByClassId(again, PIN_CLSID_ALL)->children.back();
    EXPECT_EQ(std::string(folder->info.name), "New Folder");
    EXPECT_EQ(Names(folder), std::vector<std::string>{"Echo"});
    PlugInTree_Free(again);

    // Echo uninstalled, a new plug-in installed: Echo leaves every folder, the rest keeps
    // its ids, the new one is filed with new ids.
    List({{kReverb, 0x40, "Vantorel Reverb"}, {kMaker, 0, "Vantorel"}, {7, 0, "Delay"}});
    // Synth is missing from this list too, which changes nothing because it was not in the tree
    // before.
    PlugInTreeNode* merged = PlugInTree_Build(FALSE);
    // Searching from the root also covers the user's folder, where Echo had been moved.
    EXPECT_EQ(PlugInTree_FindByClassId(merged, PlugIn(kEcho)), nullptr);
    // Delay has no maker's prefix and no flags, so it lands in Third Party, behind the entry that
    // stayed.
    EXPECT_EQ(Names(PlugInTree_FindByClassId(merged, PIN_CLSID_THIRDPARTY)),
              (std::vector<std::string>{"Vantorel", "Delay"}));
    EXPECT_EQ(PlugInTree_FindByClassId(merged, PIN_CLSID_MAKER)->children[0]->id,
              PlugInTree_FindByClassId(PlugInTree_FindByClassId(merged, PIN_CLSID_MAKER), PlugIn(kReverb))->id);
    EXPECT_EQ(std::string(PlugInTree_FindByClassId(merged, PIN_CLSID_MAKER)->children[0]->info.name), "Reverb");
    PlugInTree_Free(merged);
}

TEST_F(PlugInTree, ShiftAndCtrlHeldRebuildTheStoredTree) {
    PlugInTreeNode* first = PlugInTree_Build(FALSE);
    // This folder takes id 4111, the first one free after the fresh tree.
    PlugInTree_NewFolder(PlugInTree_FindByClassId(first, PIN_CLSID_ALL));
    ASSERT_EQ(PlugInTree_Save(first), S_OK);
    PlugInTree_Free(first);
    // Both keys must be down before Build runs, because the rebuild is decided during that call.
    WinInjectKey(VK_SHIFT, true, 0);
    WinInjectKey(VK_CONTROL, true, 0);
    PlugInTreeNode* rebuilt = PlugInTree_Build(FALSE);
    // Released before the first expectation, so that no later Build sees the keys held and
    // discards its stored tree.
    WinInjectKey(VK_CONTROL, false, 0);
    WinInjectKey(VK_SHIFT, false, 0);
    // The user's folder is gone and the three entries are back in the order of the list.
    EXPECT_EQ(Names(PlugInTree_FindByClassId(rebuilt, PIN_CLSID_ALL)),
              (std::vector<std::string>{"Reverb", "Vantorel", "Echo"}));
    // A rebuild carries on from the stored counter instead of starting again at 4096, so ids of
    // the discarded tree are not given out twice.
    EXPECT_EQ(rebuilt->children[0]->id, 4112);  // new ids after the folder's 4111
    PlugInTree_Free(rebuilt);
}

TEST_F(PlugInTree, OnlyPackagesOfTheListedTypesAreFiled) {
    const BYTE data[] = {1, 2, 3, 4};
    // The test sets only Name and Type. The Guid used for the deletion at the end is whatever
    // saving leaves in the record.
    tKWFXPACKAGEINFO kept{}, skipped{};
    std::strcpy(kept.Name, "Vocal Chain");
    kept.Type = 4;
    std::strcpy(skipped.Name, "Other Kind");
    // Apart from its name, the type is all that sets this package apart from the first: 4 is
    // filed, 5 is not.
    skipped.Type = 5;
    ASSERT_EQ(FXPackage_SavePackageData(data, sizeof data, &kept, "kwg"), S_OK);
    ASSERT_EQ(FXPackage_SavePackageData(data, sizeof data, &skipped, "kwg"), S_OK);
    PlugInTreeNode* root = PlugInTree_Build(TRUE);
    PlugInTreeNode* packages = PlugInTree_FindByClassId(root, PIN_CLSID_PACKAGES);
    EXPECT_EQ(Names(packages), std::vector<std::string>{"Vocal Chain"});
    EXPECT_EQ(packages->children[0]->info.flags, PIN_PACKAGE);
    // Deleting the package takes it out of the store and out of the tree.
    PlugInNodeInfo info = packages->children[0]->info;
    // The node goes away with its tree, so the deletion that follows works from the copy of its
    // info.
    PlugInTree_Free(root);
    ASSERT_EQ(PlugInExplorer_DeletePackage(&info), S_OK);
    // The stored tree still had an entry for the package; building again drops it because the
    // package no longer exists.
    root = PlugInTree_Build(FALSE);
    EXPECT_TRUE(PlugInTree_FindByClassId(root, PIN_CLSID_PACKAGES)->children.empty());
    PlugInTree_Free(root);
    // This package had no entry in the tree, so it is removed from the package store directly to
    // leave nothing for other tests.
    FXPackage_DeletePackage(&skipped.Guid);
}

// A stored tree that claims more children than anything could hold, and one nested far
// deeper than the chooser ever makes, load in bounded time and stack.
TEST_F(PlugInTree, ADamagedStoreLoadsBounded) {
    // A stored mark and the current version 12 make Build read the records instead of filing a
    // fresh tree.
    KwSetMetric(settings, kPlugInTreeStored, 1);
    KwSetMetric(settings, kPlugInTreeVersionId, 12);
    // The second value of a record is its child count. The first record claims 2147483647 children
    // and no record follows it, so a loader that trusted the count would loop or allocate without
    // end.
    KwSetMetric(settings, kPlugInTreeFirstRecord + 1, 0x7FFFFFFF);
    PlugInTreeNode* root = PlugInTree_Build(FALSE);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->children.empty());  // nothing of it exists: only what is installed is filed (nowhere)
    PlugInTree_Free(root);

    // Folder inside folder, each record naming its parent's id as its own.
    LONG id = kPlugInTreeFirstRecord;
    // Kept in a variable because the id is stored as binary data and its address is needed.
    const DWORD same = 4096;
    const GUID zero{};
    // The 200 records come to 1000 single values, written as one group that has to be closed
    // before Build reads them.
    RegBeginWriteGroup();
    for (int depth = 0; depth < 200; ++depth) {
        // A record is five consecutive values: id, child count, class id, name and flags. The one
        // at depth 2 therefore starts at kPlugInTreeFirstRecord + 10.
        KwSetMetricBinary(settings, id++, &same, sizeof same);
        // One child each makes every record the parent of the next. The first of these also
        // replaces the huge count left from above, and the last one claims a child that is not
        // there.
        KwSetMetric(settings, id++, 1);
        KwSetMetricBinary(settings, id++, &zero, sizeof zero);
        KwSetMetricString(settings, id++, "Nested");
        KwSetMetric(settings, id++, LONG(PIN_FOLDER | PIN_DROPTARGET));
    }
    RegEndWriteGroup();
    root = PlugInTree_Build(FALSE);
    ASSERT_NE(root, nullptr);
    int depth = 0;
    // Following the first child is enough, as the records form a single chain.
    for (PlugInTreeNode* n = root; !n->children.empty(); n = n->children[0]) ++depth;
    // Of 200 stored levels at most 40 may come back. The lower bound makes sure that the store was
    // read and not simply thrown away.
    EXPECT_LE(depth, 40);
    EXPECT_GE(depth, 1);
    PlugInTree_Free(root);
}

TEST_F(PlugInTree, MovesStayInTheirCategoryAndDeletionsTakeOnlyEmptyUserFolders) {
    PlugInTreeNode* root = PlugInTree_Build(FALSE);
    PlugInTreeNode* all = PlugInTree_FindByClassId(root, PIN_CLSID_ALL);
    PlugInTreeNode* third = PlugInTree_FindByClassId(root, PIN_CLSID_THIRDPARTY);
    PlugInTreeNode* echo = PlugInTree_FindByClassId(all, PlugIn(kEcho));
    PlugInTreeNode* outer = PlugInTree_NewFolder(all);
    PlugInTreeNode* inner = PlugInTree_NewFolder(outer);
    ASSERT_NE(inner, nullptr);
    // The first folder in All already has the plain name, so the next one made there gets a
    // number. The inner folder lies under a different parent and does not count.
    EXPECT_EQ(std::string(PlugInTree_NewFolder(all)->info.name), "New Folder (2)");
    EXPECT_TRUE(PlugInTree_CanMove(root, outer, echo));
    EXPECT_FALSE(PlugInTree_CanMove(root, third, echo));   // another category
    EXPECT_FALSE(PlugInTree_CanMove(root, all, echo));     // already there
    EXPECT_FALSE(PlugInTree_CanMove(root, inner, outer));  // into itself
    EXPECT_FALSE(PlugInTree_CanMove(root, outer, third));  // fixed
    // Echo now sits two levels below the outer folder, so the refusal that follows shows that
    // deletion looks through the whole subtree and not just at direct children.
    ASSERT_EQ(PlugInTree_MoveNode(root, inner, echo), S_OK);
    EXPECT_EQ(PlugInTree_DeleteItem(root, outer), E_INVALIDARG);  // holds a plug-in entry
    EXPECT_EQ(PlugInTree_DeleteItem(root, third), E_INVALIDARG);  // built in
    // With Echo back in All, the outer folder holds nothing but an empty folder and may go.
    ASSERT_EQ(PlugInTree_MoveNode(root, all, echo), S_OK);
    // The id is copied first because the inner node is destroyed along with the outer one and its
    // pointer must not be read afterwards.
    const LONG innerId = inner->id;
    EXPECT_EQ(PlugInTree_DeleteItem(root, outer), S_OK);  // with the empty folder inside
    EXPECT_EQ(PlugInTree_FindById(root, innerId), nullptr);
    EXPECT_EQ(PlugInTree_DeleteNode(root, root), E_FAIL);
    EXPECT_EQ(PlugInTree_Save(nullptr), E_POINTER);
    PlugInTree_Free(root);
}

// A chain confirmed in the chooser: the test gain effect answers both automation interfaces,
// so its entry is marked and filed under "Automatable"; an entry no longer automatable leaves.
TEST_F(PlugInTree, AConfirmedChainMarksItsAutomatablePlugIns) {
    // COM has to be running before the test effects are registered and a graph is created.
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    TestFx_RegisterAll();
    const CLSID gain = TestFx_ClassId(kFxGain);
    // Gain is listed without the 0x40 flag, so its first filing leaves it out of Automatable.
    tKWPLUGIN_LIST_NODE* node = KwPlugIn_NewNode(gain, KWPLUGIN_F_VALID, 0, "Gain");
    node->type = KWPLUGIN_TYPE_AUDIOFX;
    // Linked in front of the fixture's four plug-ins, which stay in the list.
    node->next = PlugInList_Get();
    PlugInList_Set(node);
    // Built just to store a tree that has Gain in it. The update below receives only the graph, so
    // it has to work on that stored tree.
    PlugInTree_Free(PlugInTree_Build(FALSE));
    IKWGraphBuilder* graph = nullptr;
    ASSERT_EQ(KwAudio_CreateGraphObject(&graph), S_OK);
    ASSERT_EQ(graph->AddFilter(gain, u"Gain", nullptr), S_OK);
    EXPECT_EQ(PlugInTree_UpdateAutomatable(graph), S_OK);
    PlugInTreeNode* root = PlugInTree_Build(FALSE);
    // Gain stands first in the plug-in list but last here, since its entry was added by the update
    // after Reverb had been filed.
    EXPECT_EQ(Names(PlugInTree_FindByClassId(root, PIN_CLSID_AUTOMATABLE)),
              (std::vector<std::string>{"Reverb", "Gain"}));
    // The entry that Gain already had in All is marked as well, besides the new one in
    // Automatable.
    EXPECT_TRUE(PlugInTree_FindByClassId(PlugInTree_FindByClassId(root, PIN_CLSID_ALL), gain)->info.flags &
                PIN_AUTOMATABLE);
    PlugInTree_Free(root);
    // A plug-in the tree does not know answers E_POINTER.
    ASSERT_EQ(graph->AddFilter(TestFx_ClassId(kFxDc), u"Dc", nullptr), S_OK);
    // Dc can be added to the graph, yet it is not in the plug-in list and so has no entry in the
    // stored tree.
    EXPECT_EQ(PlugInTree_UpdateAutomatable(graph), E_POINTER);
    // The graph is released while COM is still up.
    graph->Release();
    CoUninitialize();
}

TEST(PlugInNames, ShortNamesAndTheMakersPrefix) {
    struct Case {
        std::string name;
        // The buffer size includes the terminating null. At 32, forty letters are cut to 28 plus
        // three dots plus the null, while 31 letters just fit uncut.
        int size;
        std::string shown;
    } cases[] = {
        {std::string(40, 'a'), 32, std::string(28, 'a') + "..."},
        {std::string(31, 'b'), 32, std::string(31, 'b')},
        {"Vantorel Reverb", 32, "Reverb"},
        {"Vantorel", 32, "Vantorel"},
        {"Vantorel   ", 32, ""},
        {"vantorel Reverb", 32, "vantorel Reverb"},
    };
    // The prefix is matched with its case, so "vantorel Reverb" stays whole. With nothing but
    // blanks after the prefix the result is empty, whereas the bare prefix is kept as a name.
    for (const Case& c : cases) {
        char out[64];
        PlugInExplorer_ShortDisplayName(c.name.c_str(), out, c.size);
        EXPECT_EQ(std::string(out), c.shown) << c.name;
    }
    char text[40];
    const GUID g{0x0662DC1B, 0xC462, 0x46E1, {0x98, 0x88, 0x66, 0xB9, 0xF9, 0x62, 0x81, 0x52}};
    // The count leaves out the terminating null: 36 characters, plus two for the braces.
    EXPECT_EQ(PlugInExplorer_GuidToText(g, text, sizeof text, TRUE), 38);
    EXPECT_STREQ(text, "{0662DC1B-C462-46E1-9888-66B9F9628152}");
    EXPECT_EQ(PlugInExplorer_GuidToText(g, text, sizeof text, FALSE), 36);
    EXPECT_STREQ(text, "0662DC1B-C462-46E1-9888-66B9F9628152");
    // A buffer that is too small gives 0 and an empty string instead of a shortened id.
    EXPECT_EQ(PlugInExplorer_GuidToText(g, text, 20, TRUE), 0);
    EXPECT_STREQ(text, "");
}

// The maker's effects package lies outside the program: the list names it only when its class
// is registered with a library that is there.
TEST(PlugInNames, TheMakersPackageIsListedOnlyWhenInstalled) {
    // Rebuilds the list from the registry, looks for the package by part of its name, and frees
    // the list again so that each call starts afresh.
    auto listed = [] {
        PlugInExplorer_RebuildPlugInList();
        bool found = false;
        for (const tKWPLUGIN_LIST_NODE* n = PlugInList_Get(); n; n = n->next)
            if (std::strstr(n->name, "Trel Effects")) found = true;
        PlugInExplorer_FreePlugInList();
        return found;
    };
    EXPECT_FALSE(listed());
    // Installed: a class registration whose library file is there.
    const std::string library = kwtest::MakeTempDir("trelfx") + "/kwtrelfx.so";
    // An empty file is enough: the listing depends on the library being there, not on its
    // contents.
    std::fclose(std::fopen(library.c_str(), "wb"));
    const std::string key = "CLSID\\{5A1C7E40-3B2D-4E61-9A07-2C5186D30F44}";
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    // The key's default value is the class name, which is the text that the search above has to
    // find.
    RegSetValueA(k, nullptr, REG_SZ, "Vantorel Trel Effects", 0);
    // RegSetValueA creates the named subkey and sets its default value; for a REG_SZ string the
    // length argument is ignored.
    RegSetValueA(k, "InprocServer32", REG_SZ, library.c_str(), 0);
    RegCloseKey(k);
    EXPECT_TRUE(listed());
}

}  // namespace

// ---- The tree as the explorer's storage ----

class PlugInStorage : public PlugInTree {
protected:
    void SetUp() override {
        // The base set-up comes first because it opens the settings; its plug-in list is then
        // replaced before the tree is built.
        PlugInTree::SetUp();
        HKEY cache = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, KWPLUGIN_CACHE_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &cache, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(cache);
        // "beta" is listed ahead of "Alpha" so that a sorted listing differs from the filing
        // order.
        List({{kReverb, 0x40, "Vantorel Reverb"}, {kMaker, 0, "Vantorel"}, {kEcho, 0x04, "Echo"}, {10, 0, "beta"},
              {11, 0, "Alpha"}});
        root = PlugInTree_Build(TRUE);
        ASSERT_NE(root, nullptr);
        // The owner record ties the source to the tree and to Audio FX as the top of the view. The
        // callback receives the address of namesChanged and adds one per call. The lambda captures
        // nothing, so it can serve as a plain function pointer.
        owner = PlugInSourceOwner{root, PlugInTree_FindByClassId(root, PIN_CLSID_AUDIOFX), FALSE, nullptr,
                                  [](void* c) { ++*static_cast<int*>(c); }, &namesChanged};
        source = PlugInSource_Create(&owner);
        ASSERT_NE(source, nullptr);
        // Create returns an object whose count is still 0. This is the first reference, which is
        // why the Release in TearDown is expected to reach 0.
        source->AddRef();
    }
    void TearDown() override {
        // The source goes before the tree, since its owner record points at tree nodes. The base
        // then closes the settings last.
        EXPECT_EQ(source->Release(), 0u);
        PlugInTree_Free(root);
        PlugInTree::TearDown();
    }
    PlugInTreeNode* Folder(REFGUID id) { return PlugInTree_FindByClassId(root, id); }
    // The names the storage lists for a folder (null: the top), read from its item list.
    std::vector<std::string> Listing(PlugInTreeNode* folder) {
        tKWLIST* parent = nullptr;
        tKWLIST* out = nullptr;
        EXPECT_EQ(ExpItemList_Create(&out), S_OK);
        // A folder is passed as a list of one item with index 0; for the top the list stays null.
        if (folder) {
            ExpItemList_Create(&parent);
            PlugInSource_AppendItem(source, folder, parent);
        }
        _EXPMSG m{};
        m.code = EXPMSG_ENUMERATE;
        m.list = parent;
        m.index = 0;
        // The answer is written into a list that the test created and also destroys.
        m.value = reinterpret_cast<ULONG_PTR>(out);
        EXPECT_EQ(PlugInChooser_OnStorageMessage(source, &m), S_OK);
        std::vector<std::string> names;
        for (LONG i = 0; i < out->nItems; ++i) names.emplace_back(ExpItem_Name(ExpItem_At(out, i)));
        KwList_Destroy(out);
        if (parent) KwList_Destroy(parent);
        return names;
    }
    HRESULT Rename(const char* path, const char* to) {
        // The message takes a writable buffer, so the new path is copied; anything beyond the
        // buffer's size is cut off.
        char text[kPlugInNodeNameMax];
        std::snprintf(text, sizeof text, "%s", to);
        _EXPMSG m{};
        m.code = EXPMSG_RENAME;
        m.text = path;
        m.buffer = text;
        return PlugInChooser_OnStorageMessage(source, &m);
    }
    DWORD Flags(PlugInTreeNode* node) {
        DWORD flags = 0;
        // A failed query is reported but the answer is then 0, which the callers read as an item
        // that may be deleted and renamed.
        EXPECT_TRUE(PlugInSource_ItemFlags(source, node, &flags));
        return flags;
    }
    PlugInTreeNode* root = nullptr;
    PlugInSourceOwner owner{};
    IExpStorage* source = nullptr;
    int namesChanged = 0;
};

TEST_F(PlugInStorage, ListsFoldersFirstThenNamesIgnoringCase) {
    PlugInTreeNode* all = Folder(PIN_CLSID_ALL);
    PlugInTreeNode* mine = PlugInTree_NewFolder(all);
    ASSERT_NE(mine, nullptr);
    ASSERT_EQ(PlugInTree_Rename(root, mine, "Mine"), S_OK);
    PlugInTreeNode* zeta = PlugInTree_NewFolder(mine);
    ASSERT_EQ(PlugInTree_Rename(root, zeta, "Zeta"), S_OK);
    ASSERT_EQ(PlugInTree_MoveNode(root, mine, PlugInTree_FindByClassId(all, PlugIn(10))), S_OK);
    ASSERT_EQ(PlugInTree_MoveNode(root, mine, PlugInTree_FindByClassId(all, PlugIn(11))), S_OK);
    // The folder's children are stored as Zeta, beta, Alpha. Sorting by name alone would put Zeta
    // last; folders going first puts it at the front.
    EXPECT_EQ(Listing(mine), (std::vector<std::string>{"Zeta", "Alpha", "beta"}));
    // The top is the view root alone; the interface is the explorer's storage only.
    EXPECT_EQ(Listing(nullptr), std::vector<std::string>{"Audio FX"});
    void* out = nullptr;
    // Even IUnknown is refused, so callers must ask for the storage interface by its own id.
    EXPECT_EQ(source->QueryInterface(IID_IUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(source->QueryInterface(IID_IKwExplorerStorage, &out), S_OK);
    // The successful query raised the count from 1 to 2, and this Release brings it back to the
    // fixture's single reference.
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), 1u);
    HIMAGELIST list = nullptr;
    _EXPMSG images{};
    images.code = EXPMSG_GETIMAGELIST;
    images.value = reinterpret_cast<ULONG_PTR>(&list);
    ASSERT_EQ(PlugInChooser_OnStorageMessage(source, &images), S_OK);
    ASSERT_NE(list, nullptr);
    const PlugInImages at = PlugInSource_Images(source);
    // The 17 images of the plug-in set follow directly after the open folder image. Number 12
    // stands for a plug-in and number 16, the last one, for a package.
    EXPECT_EQ(at.plugIn, at.openFolder + 1 + 12);
    EXPECT_EQ(at.package, at.openFolder + 1 + 16);
    EXPECT_EQ(ImageList_GetImageCount(list), at.openFolder + 1 + 17);
    HIMAGELIST copy = PlugInExplorer_ImageListDuplicate(list);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(copy), ImageList_GetImageCount(list));
    // The test owns the duplicate alone; the first list was lent by the source and is left to it.
    ImageList_Destroy(copy);
}

// Built-in folders: neither Delete nor Rename; plug-in entries: Rename only; user folders: both.
TEST_F(PlugInStorage, WhatEachKindOfItemOffers) {
    PlugInTreeNode* mine = PlugInTree_NewFolder(Folder(PIN_CLSID_ALL));
    const struct {
        PlugInTreeNode* node;
        bool deletable, renamable;
    } cases[] = {{Folder(PIN_CLSID_ALL), false, false},
                 {Folder(PIN_CLSID_MAKER), false, false},
                 {Folder(PIN_CLSID_MAKER)->children[0], false, true},
                 {mine, true, true}};
    for (const auto& c : cases) {
        const DWORD flags = Flags(c.node);
        // The flags are prohibitions, so a clear bit means that the action is offered.
        EXPECT_EQ(!(flags & EXPITEM_NODELETE), c.deletable) << c.node->info.name;
        EXPECT_EQ(!(flags & EXPITEM_NORENAME), c.renamable) << c.node->info.name;
    }
}

TEST_F(PlugInStorage, RenamesReachEveryEntryAndBadNamesAreIgnored) {
    // Both arguments are full paths from the view's top, with the new name as the last part.
    ASSERT_EQ(Rename("Audio FX\\Vantorel\\Reverb", "Audio FX\\Vantorel\\Hall"), S_OK);
    EXPECT_EQ(Names(Folder(PIN_CLSID_MAKER)), std::vector<std::string>{"Hall"});
    EXPECT_EQ(Names(Folder(PIN_CLSID_AUTOMATABLE)), std::vector<std::string>{"Hall"});
    char listed[64] = "";
    EXPECT_TRUE(PlugInExplorer_GetPlugInName(listed, PlugIn(kReverb), sizeof listed));
    // The tree shows the name without the maker's prefix, but the plug-in list gets it back:
    // "Hall" is stored as "Vantorel Hall".
    EXPECT_STREQ(listed, "Vantorel Hall");
    EXPECT_TRUE(owner.treeChanged);
    // Several entries changed, yet the owner is told once for the whole rename.
    EXPECT_EQ(namesChanged, 1);

    PlugInTreeNode* mine = PlugInTree_NewFolder(Folder(PIN_CLSID_ALL));
    ASSERT_EQ(PlugInTree_Rename(root, mine, "Mine"), S_OK);
    // The first two contain characters that are not accepted, and the third collides with Echo in
    // the same folder when case is ignored.
    for (const char* bad : {"Audio FX\\All\\Mi:ne", "Audio FX\\All\\a;b", "Audio FX\\All\\ECHO"}) {
        // An ignored rename also answers S_OK, so the name itself has to be checked.
        EXPECT_EQ(Rename("Audio FX\\All\\Mine", bad), S_OK);
        EXPECT_STREQ(mine->info.name, "Mine") << bad;
    }
    // Neither the ignored renames nor the direct call to PlugInTree_Rename reached the callback.
    EXPECT_EQ(namesChanged, 1);
}

// "All" and "Automatable" are different categories: a drop from one on the other is refused.
TEST_F(PlugInStorage, APlugInOfAllDroppedOnAutomatableIsRefused) {
    PlugInTreeNode* echo = PlugInTree_FindByClassId(Folder(PIN_CLSID_ALL), PlugIn(kEcho));
    ASSERT_NE(echo, nullptr);
    // The dragged entry as the explorer hands it over, and the target folder's item.
    tKWLIST* files = nullptr;
    ASSERT_EQ(ExpFileList_Create(&files), S_OK);
    ExpFileRecord r{};
    // The record carries the entry's node, which identifies this one filing of Echo and not the
    // plug-in in general.
    r.node = PlugInSource_Node(echo);
    KwList_InsertList(files, -1, &r, 1);
    tKWLIST* targets = nullptr;
    ASSERT_EQ(ExpItemList_Create(&targets), S_OK);
    PlugInTreeNode* mine = PlugInTree_NewFolder(Folder(PIN_CLSID_ALL));
    ASSERT_EQ(PlugInSource_AppendItem(source, Folder(PIN_CLSID_AUTOMATABLE), targets), S_OK);
    ASSERT_EQ(PlugInSource_AppendItem(source, mine, targets), S_OK);
    _EXPMSG ask{};
    ask.code = EXPMSG_CANDROPNOTSELF;
    ask.list = files;
    // For this message the index field carries a pointer to the target item, not a position.
    ask.index = reinterpret_cast<LONG_PTR>(ExpItem_At(targets, 0));
    // A starting value of 7 is neither possible answer, so the 0 expected afterwards must have
    // been written by the handler.
    ask.value = 7;
    ASSERT_EQ(PlugInChooser_OnStorageMessage(source, &ask), S_OK);
    EXPECT_EQ(ask.value, 0u);
    _EXPMSG drop{};
    drop.code = EXPMSG_DROPMOVE;
    drop.list = files;
    drop.value = reinterpret_cast<ULONG_PTR>(PlugInSource_Node(Folder(PIN_CLSID_AUTOMATABLE)));
    // The drop is sent in spite of the refusal, to show that the move checks the category for
    // itself.
    EXPECT_EQ(PlugInChooser_OnStorageMessage(source, &drop), E_FAIL);
    EXPECT_EQ(Names(Folder(PIN_CLSID_AUTOMATABLE)), std::vector<std::string>{"Reverb"});
    EXPECT_FALSE(owner.treeChanged);
    // Within its category it moves.
    ask.index = reinterpret_cast<LONG_PTR>(ExpItem_At(targets, 1));
    // The value is still 0 from the first question, so the 1 comes from this answer.
    ASSERT_EQ(PlugInChooser_OnStorageMessage(source, &ask), S_OK);
    EXPECT_EQ(ask.value, 1u);
    drop.value = reinterpret_cast<ULONG_PTR>(PlugInSource_Node(mine));
    EXPECT_EQ(PlugInChooser_OnStorageMessage(source, &drop), S_OK);
    EXPECT_EQ(Names(mine), std::vector<std::string>{"Echo"});
    EXPECT_TRUE(owner.treeChanged);
    _EXPMSG other{};
    other.code = 77;
    // A message code that the storage does not handle is reported as such instead of being passed
    // over with success.
    EXPECT_EQ(PlugInChooser_OnStorageMessage(source, &other), E_NOTIMPL);
    KwList_Destroy(files);
    KwList_Destroy(targets);
}
