// The folder browser on the headless back end, driven by a timer script inside its modal loop:
// the tree below a root folder opened by the callback's BFFM_SETSELECTION, moved with the
// keyboard (each selection reported to the callback), the folder field with validation, and
// item lists built from paths and read back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/com.h"
#include "platform/commctrl_views.h"
#include "platform/commdlg.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/testenv.h"

using namespace ctltest;
using namespace cdtest;

namespace {

// Runs SHBrowseForFolderA on a small temporary tree and compares the returned item list with what
// the callback heard on the way. The fixture passes the address of its log in bi.lParam;
// BrowseCallback gets it back as data, takes the starting folder and its validation answer from
// it, and records selections and rejected names there. Scripted steps act on the dialog while the
// call blocks, and the checks follow its return. The last test needs no dialog and converts
// between paths and item lists directly.
struct CallbackLog {
    std::string start;              // selected at BFFM_INITIALIZED
    std::vector<std::string> selections;
    std::vector<std::string> failed;  // BFFM_VALIDATEFAILED texts
    // The answer to a failed validation: nonzero keeps the browser open, 0 lets it close without a
    // result.
    int keepOpen = 1;
};

int BrowseCallback(HWND dialog, UINT msg, LPARAM lParam, LPARAM data) {
    auto* log = reinterpret_cast<CallbackLog*>(data);
    switch (msg) {
        case BFFM_INITIALIZED:
            // TRUE says that lParam is a path string; FALSE would mean an item list.
            SendMessageA(dialog, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(log->start.c_str()));
            SendMessageA(dialog, BFFM_SETSTATUSTEXTA, 0, reinterpret_cast<LPARAM>("status"));
            break;
        case BFFM_SELCHANGED: {
            char path[MAX_PATH] = {};
            SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(lParam), path);
            // Selections are kept in the order they arrive, including the one caused by the
            // callback's own BFFM_SETSELECTIONA, so a test can look at the last one or search for
            // an earlier one.
            log->selections.push_back(path);
            break;
        }
        case BFFM_VALIDATEFAILEDA: log->failed.push_back(reinterpret_cast<const char*>(lParam)); return log->keepOpen;
        default: break;
    }
    return 0;
}

// Returns the label of the tree's caret item, which is the folder's own name and not its path: "a"
// for root/a. The tree copies the text into the local buffer, so pszText and cchTextMax must be
// set before TVM_GETITEMA is sent.
std::string SelectedText(HWND dialog) {
    HWND tree = GetDlgItem(dialog, 0x3741);
    auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
    char text[MAX_PATH] = {};
    TVITEMA it{};
    it.mask = TVIF_TEXT | TVIF_HANDLE;
    it.hItem = item;
    it.pszText = text;
    it.cchTextMax = sizeof text;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
    return text;
}

struct FolderDialogTest : ::testing::Test {
    std::string root;
    HWND owner = nullptr;
    CallbackLog log;
    char name[MAX_PATH] = {};
    BROWSEINFOA bi{};
    LPITEMIDLIST rootList = nullptr;

    void SetUp() override {
        root = kwtest::MakeTempDir("folderdlg");
        // Parents come before children, as mkdir makes one level at a time: "/a" has to exist
        // before "/a/b".
        for (const char* d : {"/a", "/a/b", "/c", "/.hidden"}) ASSERT_EQ(mkdir((root + d).c_str(), 0755), 0);
        owner = MakeParent();
        g_gaveUp = false;
        // bi.pidlRoot borrows this list for every browse call of the test, so it is freed only in
        // TearDown.
        rootList = ILCreateFromPathA(root.c_str());
        ASSERT_NE(rootList, nullptr);
        log.start = root + "/a";
        bi.hwndOwner = owner;
        bi.pidlRoot = rootList;
        bi.pszDisplayName = name;
        bi.lpszTitle = "Temporary Files Folder";
        bi.ulFlags = BIF_RETURNONLYFSDIRS | BIF_STATUSTEXT;
        bi.lpfn = BrowseCallback;
        bi.lParam = reinterpret_cast<LPARAM>(&log);
    }
    void TearDown() override {
        StopScript();
        EXPECT_FALSE(g_gaveUp);
        ILFree(rootList);
        DestroyWindow(owner);
    }
    // Turns a browse result into a path and frees the list, so the caller must not use pidl
    // afterwards.
    std::string Chosen(LPITEMIDLIST pidl) {
        char path[MAX_PATH] = {};
        EXPECT_TRUE(SHGetPathFromIDListA(pidl, path));
        ILFree(pidl);
        return path;
    }
};

TEST_F(FolderDialogTest, TreeStartsAtTheCallbacksFolderAndTheKeyboardChooses) {
    std::string atStart, status, title;
    Script({
        [&] {
            HWND d = GetActiveWindow();
            atStart = SelectedText(d);
            status = ItemText(d, 0x3743);
            title = ItemText(d, 0x3742);
            // These keys are only queued here. Return waits for the next step, when the selection
            // has already moved to "b".
            Keys({VK_RIGHT, VK_DOWN});  // open "a", down to "b"
        },
        [&] { Keys({VK_RETURN}); },
    });
    LPITEMIDLIST pidl = SHBrowseForFolderA(&bi);
    ASSERT_NE(pidl, nullptr);
    EXPECT_EQ(Chosen(pidl), root + "/a/b");
    // The display name is the last component alone, while the item list carries the full path.
    EXPECT_STREQ(name, "b");
    EXPECT_EQ(atStart, "a");
    EXPECT_EQ(status, "status");
    EXPECT_EQ(title, "Temporary Files Folder");
    ASSERT_FALSE(log.selections.empty());
    EXPECT_EQ(log.selections.back(), root + "/a/b");
    EXPECT_NE(std::find(log.selections.begin(), log.selections.end(), root + "/a"), log.selections.end());

    // Cancel gives nothing.
    Script({[&] { Keys({VK_ESCAPE}); }});
    EXPECT_EQ(SHBrowseForFolderA(&bi), nullptr);
}

TEST_F(FolderDialogTest, TypedFolderIsValidatedByTheCallback) {
    bi.ulFlags |= BIF_EDITBOX | BIF_VALIDATE;
    std::string fieldAtStart;
    Script({
        [&] {
            HWND d = GetActiveWindow();
            fieldAtStart = ItemText(d, 0x3744);
            SetDlgItemTextA(d, 0x3744, "nope");
            // The callback answers 1 from keepOpen, so the same call goes on and the next step can
            // type a folder that exists.
            Keys({VK_RETURN});  // no such folder: the callback keeps the browser open
        },
        [&] {
            SetDlgItemTextA(GetActiveWindow(), 0x3744, (root + "/c").c_str());
            Keys({VK_RETURN});
        },
    });
    LPITEMIDLIST pidl = SHBrowseForFolderA(&bi);
    ASSERT_NE(pidl, nullptr);
    EXPECT_EQ(Chosen(pidl), root + "/c");
    EXPECT_EQ(fieldAtStart, root + "/a");
    // The callback receives the text as it was typed, not joined to a folder.
    EXPECT_EQ(log.failed, (std::vector<std::string>{"nope"}));

    // A relative name is taken below the selected folder; a callback answering 0 closes.
    log.failed.clear();
    log.keepOpen = 0;
    Script({[&] {
        // BFFM_INITIALIZED selects root/a again in this new run, so "b" means root/a/b. That
        // folder exists, and the callback is not asked.
        SetDlgItemTextA(GetActiveWindow(), 0x3744, "b");
        Keys({VK_RETURN});
    }});
    pidl = SHBrowseForFolderA(&bi);
    ASSERT_NE(pidl, nullptr);
    EXPECT_EQ(Chosen(pidl), root + "/a/b");
    Script({[&] {
        SetDlgItemTextA(GetActiveWindow(), 0x3744, "missing");
        Keys({VK_RETURN});
    }});
    EXPECT_EQ(SHBrowseForFolderA(&bi), nullptr);
    // The log was cleared before the "b" run, so the single entry is "missing"; accepting "b"
    // added none.
    EXPECT_EQ(log.failed.size(), 1u);
}

TEST(ItemLists, PathsRoundTripAndDamagedListsAreRefused) {
    char path[MAX_PATH];
    // Empty parts and "." are dropped, ".." takes back the "y" before it, and the trailing slash
    // goes, which leaves /tmp/x/z.
    LPITEMIDLIST l = ILCreateFromPathA("/tmp//x/./y/../z/");
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(SHGetPathFromIDListA(l, path));
    EXPECT_STREQ(path, "/tmp/x/z");
    ILFree(l);
    // The root is the one path that keeps its final slash.
    l = ILCreateFromPathA("/");
    EXPECT_TRUE(SHGetPathFromIDListA(l, path));
    EXPECT_STREQ(path, "/");
    ILFree(l);
    EXPECT_EQ(ILCreateFromPathA("relative/path"), nullptr);
    EXPECT_EQ(ILCreateFromPathA(nullptr), nullptr);
    // A size word that does not match the text behind it.
    unsigned char bad[] = {9, 0, '/', 'a', 'b', 'c', 0, 0, 0, 0, 0};
    // The size word, low byte first, says 9 and so reaches the two closing zero bytes. The word
    // itself, "/abc" and its terminator take only 2 + 5 = 7, and that mismatch is what gets the
    // list refused.
    EXPECT_FALSE(SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(bad), path));
    // A failed call empties the buffer, which still held "/" from the earlier conversion.
    EXPECT_STREQ(path, "");
    // Here the size is right, 2 + 4 = 6, so the missing leading slash alone causes the refusal.
    unsigned char noSlash[] = {6, 0, 'a', 'b', 'c', 0, 0, 0};
    EXPECT_FALSE(SHGetPathFromIDListA(reinterpret_cast<LPCITEMIDLIST>(noSlash), path));
    EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
    // A path too long for MAX_PATH is not returned cut.
    std::string longPath = "/" + std::string(300, 'x');
    // The list itself can hold all 301 characters; only reading it back into a buffer of MAX_PATH,
    // 260, fails.
    l = ILCreateFromPathA(longPath.c_str());
    ASSERT_NE(l, nullptr);
    EXPECT_FALSE(SHGetPathFromIDListA(l, path));
    ILFree(l);
}

}  // namespace
