// The disc layout tree: adding items, counts, removal and its notifications, path look-ups,
// attaching builders, names refused, and the short names made in memory.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cddrvs/kwcdx/layout/cdtree.h"
#include "cddrvs/kwcdx/readpool/readpool.h"
#include "cddrvs/kwcdx/tests/isorig.h"
#include "kernel/foundation/kwlist.h"
#include "testing/testenv.h"

namespace {

// A builder that writes down what it hears.
struct Journal {
    // One entry per notification in the order of arrival: "+name" for a node added, "-name" for a
    // node removed.
    std::vector<std::string> events;
    int opens = 0, closes = 0;
};

// The callbacks capture nothing, so they convert to plain function pointers and reach their
// journal only through the context. The attach parameter must therefore be the address of a
// Journal that lives until the client is detached.
tKWCDFSCLIENT JournalClient() {
    tKWCDFSCLIENT c{};
    c.size = sizeof c;
    c.Open = [](void** ctx, ULONG_PTR param) -> HRESULT {
        *ctx = reinterpret_cast<void*>(param);
        ++reinterpret_cast<Journal*>(param)->opens;
        return S_OK;
    };
    c.Close = [](void* ctx) -> HRESULT {
        ++static_cast<Journal*>(ctx)->closes;
        return S_OK;
    };
    c.NodeAdded = [](void* ctx, tKWCDNODE* n) -> HRESULT {
        static_cast<Journal*>(ctx)->events.push_back(std::string("+") + n->name);
        return S_OK;
    };
    c.NodeRemoved = [](void* ctx, tKWCDNODE* n) -> HRESULT {
        static_cast<Journal*>(ctx)->events.push_back(std::string("-") + n->name);
        return S_OK;
    };
    return c;
}

// Each pair is a source file and its destination on the disc. Items are appended, so the tree sees
// them in the order written in the test. Paths longer than the item's fields are cut by snprintf.
// The caller destroys the list.
tKWLIST* Items(const std::vector<std::pair<std::string, std::string>>& pairs) {
    tKWLIST* list = nullptr;
    EXPECT_EQ(KwList_CreateExZ(&list, sizeof(KWCDITEM), 0, 16, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0), S_OK);
    for (const auto& [src, dst] : pairs) {
        KWCDITEM item{};
        std::snprintf(item.source, sizeof item.source, "%s", src.c_str());
        std::snprintf(item.destination, sizeof item.destination, "%s", dst.c_str());
        KwList_InsertList(list, list->nItems, &item, 1);
    }
    return list;
}

std::string ErrorText(tKWCDTREE* tree) {
    char text[512];
    CdTree_GetErrorText(tree, text, sizeof text);
    return text;
}

// Keeps the stored order of the children, since the tests compare order as well as names.
std::vector<std::string> ChildNames(tKWCDNODE* folder) {
    std::vector<std::string> names;
    for (tKWCDNODE* c : *folder->children) names.push_back(c->name);
    return names;
}

// Each test starts with an empty tree and three files of 10 bytes, so a byte total is ten times
// the number of files added.
struct CdTreeTest : ::testing::Test {
    void SetUp() override {
        dir = kwtest::MakeTempDir("cdtree");
        for (const char* n : {"a.txt", "b.txt", "c.bin"}) isorig::Write(dir + "/" + n, std::string(10, 'x'));
        ASSERT_EQ(CdTree_Create(&tree), S_OK);
    }
    // Runs after the test's local variables are gone. A test that attached a journal must detach
    // it itself, or the detach here would call Close on a dead object.
    void TearDown() override {
        CdTree_DetachClient(tree);
        CdTree_Destroy(tree);
    }
    std::string dir;
    tKWCDTREE* tree = nullptr;
};

// The three items name docs three times and sub twice, with differing trailing blanks, yet each
// folder may be made only once. With the root that gives 3 folders, and three files of 10 bytes
// give 30 bytes.
TEST_F(CdTreeTest, ItemsMakeFoldersOnceAndCountFilesAndBytes) {
    tKWLIST* items = Items({{dir + "/a.txt", "\\docs\\a.txt"},
                            {dir + "/b.txt", "docs  \\sub\\b.txt"},  // a leading backslash is optional
                            {dir + "/c.bin", "\\docs\\sub  \\c  .bin"}});
    ASSERT_EQ(CdTree_AddItems(tree, items), S_OK);
    KwList_Destroy(items);
    EXPECT_EQ(tree->fileCount, 3u);
    EXPECT_EQ(tree->folderCount, 3u);  // the root, docs, sub
    EXPECT_EQ(tree->totalBytes, 30u);
    tKWCDNODE* docs = CdTree_FindChild(tree->root, "DOCS");  // case does not matter here
    ASSERT_NE(docs, nullptr);
    // Children stand in the order they were added: a.txt came with the first item, sub with the
    // second.
    EXPECT_EQ(ChildNames(docs), (std::vector<std::string>{"a.txt", "sub"}));
    // Folder names lose trailing blanks; the file name keeps its own.
    EXPECT_EQ(ChildNames(CdTree_FindChild(docs, "sub")), (std::vector<std::string>{"b.txt", "c  .bin"}));
}

TEST_F(CdTreeTest, ItemErrorsNameTheirFile) {
    struct Case {
        std::string source, destination;
        HRESULT result;
        std::string text;
    } cases[] = {
        {dir + "/missing.txt", "\\missing.txt", KWERR_CDX_NOFILE, "Unable to find the file " + dir + "/missing.txt"},
        {dir + "/b.txt", "\\A.TXT", KWERR_CDX_EXISTS, "File A.TXT already exists."},
        {dir + "/b.txt", "\\x/y.txt", E_INVALIDARG, "\\x/y.txt"},
        {dir + "/b.txt", "\\..\\b.txt", E_INVALIDARG, ".."},
        {dir + "/b.txt", "\\sub\\..", E_INVALIDARG, ".."},
        {dir + "/b.txt", "\\sub\\.", E_INVALIDARG, "."},
    };
    // Puts a.txt into the tree first, so that the destination A.TXT below collides with it
    // although the case differs.
    tKWLIST* first = Items({{dir + "/a.txt", "\\a.txt"}});
    ASSERT_EQ(CdTree_AddItems(tree, first), S_OK);
    KwList_Destroy(first);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination);
        tKWLIST* items = Items({{c.source, c.destination}});
        EXPECT_EQ(CdTree_AddItems(tree, items), c.result);
        EXPECT_NE(ErrorText(tree).find(c.text), std::string::npos) << ErrorText(tree);
        KwList_Destroy(items);
    }
    // One file is still the one added before the loop; no refused item was counted.
    EXPECT_EQ(tree->fileCount, 1u);
    // Nodes added directly are held to the same names.
    tKWCDNODE* n = nullptr;
    // The refusal must also leave the output pointer null, so a caller cannot pick up a node that
    // was never added.
    EXPECT_EQ(CdTree_AddNode(tree, tree->root, nullptr, "..", nullptr, 0, 0, FILE_ATTRIBUTE_DIRECTORY, FALSE, &n),
              E_INVALIDARG);
    EXPECT_EQ(n, nullptr);
}

// The folder gone holds x.txt and deeper, which holds y.txt. Of the five files three remain, with
// 30 bytes, and the root is the only folder left.
TEST_F(CdTreeTest, RemovingAFolderNotifiesItBeforeItsChildrenAndKeepsIndicesConsecutive) {
    Journal journal;
    tKWCDFSCLIENT client = JournalClient();
    tKWLIST* items = Items({{dir + "/a.txt", "\\first.txt"},
                            {dir + "/a.txt", "\\gone\\x.txt"},
                            {dir + "/b.txt", "\\gone\\deeper\\y.txt"},
                            {dir + "/b.txt", "\\later1.txt"},
                            {dir + "/c.bin", "\\later2.bin"}});
    // The builder is attached while the tree is still empty, so it hears of the items as they are
    // added. Those events are cleared before the removal that is under test.
    ASSERT_EQ(CdTree_AttachClient(&client, 7, tree, ULONG_PTR(&journal)), S_OK);
    ASSERT_EQ(CdTree_AddItems(tree, items), S_OK);
    KwList_Destroy(items);
    journal.events.clear();
    tKWCDNODE* gone = nullptr;
    ASSERT_EQ(CdTree_FindPath(tree, "ROOT\\gone", FALSE, &gone), S_OK);
    ASSERT_EQ(CdTree_RemoveNode(tree, gone), S_OK);
    // Each folder is reported ahead of what it contains, so a builder hears of the parent's
    // removal while the children's removals are still to come.
    EXPECT_EQ(journal.events, (std::vector<std::string>{"-gone", "-x.txt", "-deeper", "-y.txt"}));
    const std::vector<tKWCDNODE*>& kids = *tree->root->children;
    ASSERT_EQ(kids.size(), 3u);
    // The gap must close: later1.txt stood at index 2 behind first.txt and gone, and has to be at
    // 1 afterwards.
    for (size_t i = 0; i < kids.size(); ++i) EXPECT_EQ(kids[i]->index, LONG(i));
    EXPECT_EQ(tree->fileCount, 3u);
    EXPECT_EQ(tree->folderCount, 1u);
    EXPECT_EQ(tree->totalBytes, 30u);
    // Removing the root empties the tree and shows the builder an empty volume.
    journal.events.clear();
    ASSERT_EQ(CdTree_RemoveNode(tree, tree->root), S_OK);
    EXPECT_EQ(journal.events.back(), "+ROOT");
    EXPECT_TRUE(tree->root->children->empty());
    EXPECT_EQ(tree->fileCount, 0u);
    // The root counts as a folder, so an empty tree has one folder and never zero.
    EXPECT_EQ(tree->folderCount, 1u);
    EXPECT_EQ(tree->totalBytes, 0u);
    CdTree_DetachClient(tree);  // before the journal goes
}

// Attaching to a filled tree reports every node as added, parents first. Attaching another builder
// first reports every node as removed to the old one and closes it, then fills the new one.
TEST_F(CdTreeTest, AttachingReplaysTheTreeAndASecondBuilderReplacesTheFirst) {
    tKWLIST* items = Items({{dir + "/a.txt", "\\f\\a.txt"}, {dir + "/b.txt", "\\b.txt"}});
    ASSERT_EQ(CdTree_AddItems(tree, items), S_OK);
    KwList_Destroy(items);
    Journal one, two;
    tKWCDFSCLIENT client = JournalClient();
    EXPECT_EQ(CdTree_AttachClient(nullptr, 0, tree, 0), E_INVALIDARG);
    // The id -1 is refused because the tree's clientId uses that value for having no builder, as
    // the end of this test shows.
    EXPECT_EQ(CdTree_AttachClient(&client, -1, tree, 0), E_INVALIDARG);
    ASSERT_EQ(CdTree_AttachClient(&client, 0, tree, ULONG_PTR(&one)), S_OK);
    EXPECT_EQ(one.events, (std::vector<std::string>{"+ROOT", "+f", "+a.txt", "+b.txt"}));
    ASSERT_EQ(CdTree_AttachClient(&client, 1, tree, ULONG_PTR(&two)), S_OK);
    // The removals run in the same order as the additions, folder before contents, and not in
    // reverse.
    EXPECT_EQ(one.events, (std::vector<std::string>{"+ROOT", "+f", "+a.txt", "+b.txt", "-ROOT", "-f", "-a.txt", "-b.txt"}));
    EXPECT_EQ(one.closes, 1);
    EXPECT_EQ(two.events.size(), 4u);
    EXPECT_EQ(tree->clientId, 1);
    ASSERT_EQ(CdTree_DetachClient(tree), S_OK);
    EXPECT_EQ(two.closes, 1);
    EXPECT_EQ(tree->clientId, -1);
}

// The third argument of CdTree_FindPath asks for the folder: the path of a file then gives the
// folder that holds it, while the path of a folder gives that folder itself.
TEST_F(CdTreeTest, PathsResolveFromTheRootsName) {
    tKWLIST* items = Items({{dir + "/a.txt", "\\f\\a.txt"}});
    ASSERT_EQ(CdTree_AddItems(tree, items), S_OK);
    KwList_Destroy(items);
    tKWCDNODE* n = nullptr;
    ASSERT_EQ(CdTree_FindPath(tree, "ROOT", TRUE, &n), S_OK);
    EXPECT_EQ(n, tree->root);
    ASSERT_EQ(CdTree_FindPath(tree, "ROOT\\f\\a.txt", FALSE, &n), S_OK);
    EXPECT_STREQ(n->name, "a.txt");
    ASSERT_EQ(CdTree_FindPath(tree, "ROOT\\f\\a.txt", TRUE, &n), S_OK);
    EXPECT_STREQ(n->name, "f");
    ASSERT_EQ(CdTree_FindPath(tree, "ROOT\\f", TRUE, &n), S_OK);
    EXPECT_STREQ(n->name, "f");
    // Look-ups by path are exact about case; the deepest folder found comes back.
    EXPECT_EQ(CdTree_FindPath(tree, "ROOT\\F\\a.txt", FALSE, &n), KWERR_CDX_NOTFOUND);
    // The failed look-up still sets the output. Here F does not match f, so the last folder
    // reached is the root. A caller must go by the result code and not by a non-null node.
    EXPECT_EQ(n, tree->root);
    EXPECT_NE(ErrorText(tree).find("F"), std::string::npos);
    // A wrong first part is an invalid argument and not a missing node, and the root's name is
    // exact about case too.
    EXPECT_EQ(CdTree_FindPath(tree, "root\\f", FALSE, &n), E_INVALIDARG);
}

TEST_F(CdTreeTest, ShortNamesAreMadeInMemoryUniquePerFolder) {
    // LONGRE~1.DOC comes after the two long names that would want the same alias, so the result
    // shows whether names already in short form are reserved first.
    const char* names[] = {"Long Report.doc", "Long Reporter.doc", "readme.txt", "README.TXT.bak", "a+b.c",
                           "x", ".hidden", "LONGRE~1.DOC", "archive.tar.gz"};
    for (const char* n : names) {
        tKWCDNODE* node = nullptr;
        ASSERT_EQ(CdTree_AddNode(tree, tree->root, nullptr, n, nullptr, 0, 0, 0, FALSE, &node), S_OK);
    }
    tKWCDNODE* sub = nullptr;
    ASSERT_EQ(CdTree_AddNode(tree, tree->root, nullptr, "Sub Folder", nullptr, 0, 0, FILE_ATTRIBUTE_DIRECTORY,
                             FALSE, &sub),
              S_OK);
    // The same long name as in the root, but in a subfolder, where the aliases taken in the root
    // do not count.
    tKWCDNODE* inner = nullptr;
    ASSERT_EQ(CdTree_AddNode(tree, sub, nullptr, "Long Report.doc", nullptr, 0, 0, 0, FALSE, &inner), S_OK);
    // One call on the root has to reach the subfolder as well: inner gets its short name without a
    // call of its own.
    ASSERT_EQ(CdTree_StageShortNames(tree, tree->root), S_OK);
    std::vector<std::string> shorts;
    for (tKWCDNODE* c : *tree->root->children) {
        shorts.push_back(c->shortName);
        EXPECT_TRUE(c->flags & KWCDNODE_STAGED);
    }
    // A name that is 8.3 already keeps itself, so the alias of the first long name moves on.
    EXPECT_EQ(shorts, (std::vector<std::string>{"LONGRE~2.DOC", "LONGRE~3.DOC", "README.TXT", "README~1.BAK", "A_B~1.C",
                                                "X", "HIDDEN~1", "LONGRE~1.DOC", "ARCHIV~1.GZ", "SUBFOL~1"}));
    // Numbering begins again in each folder, so this node gets ~1 although the root has already
    // gone up to ~3.
    EXPECT_STREQ(inner->shortName, "LONGRE~1.DOC");
}

// All 3000 names share the same first letters, so only the number can tell the aliases apart. As
// it grows the stem must shrink to stay within 8 characters: RECORD~1 keeps six letters, REC~3000
// only three.
TEST_F(CdTreeTest, AFolderOfManyAlikeNamesGetsDistinctShortNames) {
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "recording take " + std::to_string(i) + ".wav";
        ASSERT_EQ(CdTree_AddNode(tree, tree->root, nullptr, name.c_str(), nullptr, 0, 0, 0, FALSE, nullptr), S_OK);
    }
    ASSERT_EQ(CdTree_StageShortNames(tree, tree->root), S_OK);
    std::set<std::string> seen;
    for (tKWCDNODE* c : *tree->root->children) {
        // Twelve characters are the longest 8.3 name: 8, the dot and 3.
        EXPECT_LE(std::strlen(c->shortName), 12u) << c->shortName;
        // The insertion reports false when the name is already in the set, so this is the check
        // for duplicates.
        EXPECT_TRUE(seen.insert(c->shortName).second) << c->shortName;
    }
    EXPECT_STREQ((*tree->root->children)[0]->shortName, "RECORD~1.WAV");
    EXPECT_STREQ((*tree->root->children)[2999]->shortName, "REC~3000.WAV");
}

}  // namespace
