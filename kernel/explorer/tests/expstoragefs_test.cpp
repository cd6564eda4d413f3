// The file-system storage over a temporary folder tree that a private mount table names as a
// fixed volume: the namespace from the Desktop down, tree paths to real paths, listings and
// their order, renames that never replace, deletes to the trash with per-path answers, new
// folders, drops that copy and move, favourites and the extra root.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/explorer/explorer.h"
#include "kernel/explorer/expstoragefs.h"
#include "kernel/foundation/msgbox.h"
#include "platform/dialog.h"
#include "platform/spacefault.h"
#include "testing/testenv.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct ListHolder {
    IExpStorage* storage = nullptr;
    tKWLIST* list = nullptr;
    ~ListHolder() { Reset(); }
    void Reset() {
        if (!list) return;
        for (LONG i = 0; i < list->nItems; ++i) {
            _EXPMSG m{};
            m.code = EXPMSG_FREEITEM;
            m.list = list;
            m.index = i;
            storage->Message(&m);
        }
        KwList_Destroy(list);
        list = nullptr;
    }
};

class StorageFS : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(kwtest::MakeTempDir("expfs")).string();
        t_ = root_ + "/T";
        fs::create_directories(t_ + "/Loops/Sub");
        Put("a.wav", std::string(10, 'a'));
        Put("B.wav", std::string(2000, 'B'));
        Put(".hidden.wav", "h");
        Put("notes.txt", "notes");
        Put("loop.wav", std::string(300, 'l'));
        std::ofstream(root_ + "/mountinfo") << "22 1 8:1 / /nonexistent-root rw - ext4 /dev/nosuchdisk0 rw\n"
                                            << "40 22 8:2 / " << t_ << " rw - ext4 /dev/nosuchdisk1 rw\n";
        fs::create_directories(root_ + "/ids");
        PlatformFiles_SetMountTable((root_ + "/mountinfo").c_str(), (root_ + "/ids").c_str());
        KwMsgBoxSetAppData(nullptr, nullptr, "Explorer");
        storage_ = GetCExpStorageFS(nullptr, 0, nullptr);
        ASSERT_NE(storage_, nullptr);
        storage_->AddRef();
    }
    void TearDown() override {
        PlatformFiles_SetMountTable(nullptr, nullptr);
        KwMsgBoxSetHook(nullptr, nullptr);
        computer.Reset();
        desktop.Reset();
        root.Reset();
        if (storage_) storage_->Release();
    }
    void Put(const std::string& name, const std::string& content) const {
        std::ofstream(t_ + "/" + name, std::ios::binary) << content;
    }
    HRESULT Send(_EXPMSG& m) const { return storage_->Message(&m); }

    // Lists the children of `parent`'s item `index` (no parent: the root) into `out`.
    HRESULT List(tKWLIST* parent, LONG index, const std::string& treePath, ListHolder& out, LONG* columnSet = nullptr) {
        out.Reset();
        out.storage = storage_;
        EXPECT_EQ(ExpItemList_Create(&out.list), S_OK);
        _EXPMSG m{};
        m.code = EXPMSG_ENUMERATE;
        m.list = parent;
        m.index = index;
        m.value = reinterpret_cast<ULONG_PTR>(out.list);
        m.text = treePath.c_str();
        const HRESULT hr = Send(m);
        if (columnSet) *columnSet = LONG(m.index);
        return hr;
    }
    static std::vector<std::string> Names(tKWLIST* list) {
        std::vector<std::string> out;
        for (LONG i = 0; list && i < list->nItems; ++i) {
            char name[260];
            ExpItem_GetName(ExpItem_At(list, i), name, sizeof name);
            out.push_back(name);
        }
        return out;
    }
    static LONG Find(tKWLIST* list, const std::string& name) {
        const std::vector<std::string> names = Names(list);
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name) return LONG(i);
        return -1;
    }
    // Walks Desktop > My Computer > T and lists T into `folder`.
    void OpenT(ListHolder& folder) {
        ASSERT_EQ(List(nullptr, 0, "", root), S_OK);
        ASSERT_EQ(List(root.list, 0, "Desktop", desktop), S_OK);
        ASSERT_EQ(List(desktop.list, Find(desktop.list, "My Computer"), "Desktop\\My Computer", computer), S_OK);
        const LONG t = Find(computer.list, "T");
        ASSERT_GE(t, 0);
        LONG columnSet = -1;
        ASSERT_EQ(List(computer.list, t, "Desktop\\My Computer\\T", folder, &columnSet), S_OK);
        EXPECT_EQ(columnSet, 0);
    }
    std::string RealPath(tKWLIST* list, LONG index, const std::string& treePath) {
        char out[520] = {};
        _EXPMSG m{};
        m.code = EXPMSG_GETPATH;
        m.list = list;
        m.index = index;
        m.text = treePath.c_str();
        m.buffer = out;
        Send(m);
        return out;
    }
    HRESULT Rename(tKWLIST* list, const std::string& from, const std::string& toName) {
        const std::string oldPath = t_ + "/" + from, newPath = t_ + "/" + toName;
        _EXPMSG m{};
        m.code = EXPMSG_RENAME;
        m.list = list;
        m.index = Find(list, from);
        m.text = oldPath.c_str();
        m.buffer = const_cast<char*>(newPath.c_str());
        return Send(m);
    }
    HRESULT Delete(tKWLIST* list, const std::vector<std::string>& paths, ULONG_PTR option) {
        std::string text;
        for (const std::string& p : paths) text += p + '\0';
        text += '\0';
        _EXPMSG m{};
        m.code = EXPMSG_DELETE;
        m.list = list;
        m.index = 0;
        m.text = text.c_str();
        m.option = option;
        return Send(m);
    }
    HRESULT Drop(DWORD code, const std::string& path, const std::string& target) {
        tKWLIST* files = nullptr;
        ExpFileList_Create(&files);
        ExpFileRecord r{};
        std::snprintf(r.path, sizeof r.path, "%s", path.c_str());
        KwList_InsertList(files, -1, &r, 1);
        ExpFileNode node{EXPNODE_FILE, 0, {}};
        std::string folder = target;
        _EXPMSG m{};
        m.code = code;
        m.list = files;
        m.value = reinterpret_cast<ULONG_PTR>(&node);
        m.buffer = folder.data();
        const HRESULT hr = Send(m);
        KwList_Destroy(files);
        return hr;
    }

    std::string root_, t_;
    IExpStorage* storage_ = nullptr;
    ListHolder root, desktop, computer;
};

TEST_F(StorageFS, ObjectAnswersOnlyItsOwnInterfaceAndCountsReferences) {
    IExpStorage* fresh = GetCExpStorageFS(nullptr, 0, nullptr);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->AddRef(), 1u);  // created at 0
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(fresh->QueryInterface(IID_IUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(fresh->QueryInterface(IID_IExpStorage, &out), S_OK);
    EXPECT_EQ(out, fresh);
    EXPECT_EQ(fresh->Release(), 1u);
    EXPECT_EQ(fresh->Release(), 0u);
    // Codes it does not handle leave the record alone.
    _EXPMSG m{};
    m.code = EXPMSG_QUERY_OWNERDRAW;
    m.value = 7;
    EXPECT_EQ(Send(m), E_NOTIMPL);
    EXPECT_EQ(m.value, 7u);
    char keep[] = "keep";
    m = _EXPMSG{};
    m.code = EXPMSG_GETCOLUMNS;
    m.index = 3;
    m.buffer = keep;
    EXPECT_EQ(Send(m), S_OK);
    EXPECT_EQ(m.buffer, keep);
    m.index = 1;
    Send(m);
    EXPECT_STREQ(m.buffer, "\rName\t\rType\tTotal Size\tFree Space");
    // No network on this system.
    char server[260] = "x";
    m = _EXPMSG{};
    m.code = EXPMSG_FINDSERVER;
    m.text = "HOST";
    m.buffer = server;
    EXPECT_EQ(Send(m), S_OK);
    EXPECT_STREQ(server, "");
}

TEST_F(StorageFS, NamespaceListsTheVolumeAndTheFolderInTheExplorersOrder) {
    ListHolder folder;
    OpenT(folder);
    // Desktop's special items first; no Network Neighborhood.
    const std::vector<std::string> top = Names(desktop.list);
    ASSERT_GE(top.size(), 1u);
    EXPECT_EQ(top[0], "My Computer");
    EXPECT_EQ(Find(desktop.list, "Network Neighborhood"), -1);
    EXPECT_EQ(Find(desktop.list, "My Favorites"), -1);  // no favourites given yet
    // The volume: a drive with its sub-folders.
    const ExpItem* volume = ExpItem_At(computer.list, Find(computer.list, "T"));
    EXPECT_EQ(volume->flags, 0x1B0000u);
    EXPECT_EQ(volume->node->kind, DWORD(EXPNODE_DRIVE));
    // Folders first, then names case-blind (a code-point sort would put B.wav first); hidden
    // files are left out.
    EXPECT_EQ(Names(folder.list), (std::vector<std::string>{"Loops", "a.wav", "B.wav", "loop.wav", "notes.txt"}));
    EXPECT_EQ(ExpItem_At(folder.list, 0)->flags, 0x30010u);
    const auto* small = reinterpret_cast<const ExpFileNode*>(ExpItem_At(folder.list, 1)->node);
    EXPECT_EQ(small->size, 1024u);  // 10 bytes count as 1,024
    EXPECT_EQ(ExpItem_At(folder.list, 1)->image, -1);  // icons come later
    EXPECT_EQ(RealPath(folder.list, 1, "Desktop\\My Computer\\T\\a.wav"), t_ + "/a.wav");
    EXPECT_EQ(RealPath(computer.list, 0, "Desktop\\My Computer\\T"), t_);

    // Descending by name: files first, folders last; by size small files sort together by name.
    auto compare = [&](LONG a, LONG b, LONG column) {
        _EXPMSG m{};
        m.code = EXPMSG_COMPARE;
        m.text = reinterpret_cast<const char*>(ExpItem_At(folder.list, a));
        m.buffer = reinterpret_cast<char*>(ExpItem_At(folder.list, b));
        m.value = ULONG_PTR(LONG_PTR(column));
        Send(m);
        return LONG(LONG_PTR(m.value));
    };
    EXPECT_GT(compare(0, 1, -1), 0);  // Loops after a.wav descending
    EXPECT_LT(compare(0, 1, 1), 0);
    EXPECT_LT(compare(2, 1, -1), 0);  // B.wav before a.wav descending
    EXPECT_LT(compare(1, 2, 2), 0);   // a.wav (1,024) before B.wav (2,000) by size
    EXPECT_LT(compare(1, 3, 2), 0);   // a.wav and loop.wav both 1,024: by name
    EXPECT_GT(compare(4, 3, 1), 0);   // notes.txt after loop.wav

    // Icons on demand: a file gets the shell's icon behind the own icons.
    _EXPMSG m{};
    m.code = EXPMSG_GETICONS;
    m.list = folder.list;
    m.index = 1;
    const std::string tree = "Desktop\\My Computer\\T\\a.wav";
    m.text = tree.c_str();
    EXPECT_EQ(Send(m), S_OK);
    EXPECT_GE(ExpItem_At(folder.list, 1)->image, 0);
}

TEST_F(StorageFS, AVolumeWithALabelIsNamedByIt) {
    // The device of T carries a label (udev's escape for a blank): the volume is named by it.
    fs::create_directories(root_ + "/by-label");
    fs::create_symlink("../../nosuchdisk1", root_ + "/by-label/Loop\\x20Library");
    PlatformFiles_SetMountTable((root_ + "/mountinfo").c_str(), (root_ + "/ids").c_str());
    ASSERT_EQ(List(nullptr, 0, "", root), S_OK);
    ASSERT_EQ(List(root.list, 0, "Desktop", desktop), S_OK);
    ASSERT_EQ(List(desktop.list, Find(desktop.list, "My Computer"), "Desktop\\My Computer", computer), S_OK);
    const LONG at = Find(computer.list, "Loop Library");
    ASSERT_GE(at, 0);
    EXPECT_EQ(Find(computer.list, "T"), -1);
    EXPECT_EQ(RealPath(computer.list, at, "Desktop\\My Computer\\Loop Library\\a.wav"), t_ + "/a.wav");
}

TEST_F(StorageFS, RenamesKeepExtensionsAndNeverReplace) {
    ListHolder folder;
    OpenT(folder);
    const std::string before = ReadFile(t_ + "/B.wav");
    EXPECT_EQ(Rename(folder.list, "a.wav", "c"), S_OK);  // the old extension follows
    EXPECT_TRUE(fs::exists(t_ + "/c.wav"));
    EXPECT_GE(Find(folder.list, "c.wav"), 0);
    EXPECT_EQ(Rename(folder.list, "c.wav", "d."), S_OK);  // a name ending in a dot keeps it
    EXPECT_TRUE(fs::exists(t_ + "/d."));
    EXPECT_EQ(Rename(folder.list, "d.", "c.wav"), S_OK);
    // Onto an existing name: refused, both files whole.
    EXPECT_EQ(Rename(folder.list, "B.wav", "c.wav"), HRESULT(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(ReadFile(t_ + "/B.wav"), before);
    EXPECT_EQ(ReadFile(t_ + "/c.wav"), std::string(10, 'a'));
    // Names that leave the folder or that no file may have.
    for (const char* bad : {"../x", "..", "a\nb.wav"}) {
        EXPECT_NE(Rename(folder.list, "c.wav", bad), S_OK) << bad;
        EXPECT_TRUE(fs::exists(t_ + "/c.wav")) << bad;
    }
    EXPECT_FALSE(fs::exists(root_ + "/x.wav"));
}

TEST_F(StorageFS, NewFoldersDeletesAndDrops) {
    ListHolder folder;
    OpenT(folder);
    _EXPMSG m{};
    m.code = EXPMSG_NEWFOLDER;
    m.list = folder.list;
    m.text = t_.c_str();
    EXPECT_EQ(Send(m), S_OK);
    EXPECT_EQ(Send(m), S_OK);
    EXPECT_TRUE(fs::is_directory(t_ + "/New Folder"));
    EXPECT_TRUE(fs::is_directory(t_ + "/New Folder (1)"));
    EXPECT_EQ(ExpItem_At(folder.list, folder.list->nItems - 1)->flags, 0x10010u);

    // Delete to the trash without asking.
    EXPECT_EQ(Delete(folder.list, {t_ + "/a.wav"}, 1), S_OK);
    EXPECT_FALSE(fs::exists(t_ + "/a.wav"));
    bool trashed = false;
    for (const auto& e : fs::directory_iterator(std::string(std::getenv("HOME")) + "/.local/share/Trash/files"))
        if (e.path().filename().string().rfind("a", 0) == 0 && e.path().extension() == ".wav") trashed = true;
    EXPECT_TRUE(trashed);
    // A file in a read-only folder stays: 995; with another that goes, the partial answer.
    fs::create_directories(t_ + "/ro");
    std::ofstream(t_ + "/ro/keep.wav") << "k";
    fs::permissions(t_ + "/ro", fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_EQ(Delete(folder.list, {t_ + "/ro/keep.wav"}, 1), HRESULT(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(Delete(folder.list, {t_ + "/ro/keep.wav", t_ + "/notes.txt"}, 1), HRESULT(kExpDeletePartial));
    EXPECT_TRUE(fs::exists(t_ + "/ro/keep.wav"));
    EXPECT_FALSE(fs::exists(t_ + "/notes.txt"));
    fs::permissions(t_ + "/ro", fs::perms::owner_write, fs::perm_options::add);
    // Asked first without option 1: No keeps the file.
    KwMsgBoxSetHook([](void*, HWND, const char*, const char*, unsigned) { return int(IDNO); }, nullptr);
    EXPECT_EQ(Delete(folder.list, {t_ + "/loop.wav"}, 0), HRESULT(ERROR_OPERATION_ABORTED));
    EXPECT_TRUE(fs::exists(t_ + "/loop.wav"));

    // Moving a file onto its own folder does nothing; copies into Loops take fresh names.
    EXPECT_EQ(Drop(EXPMSG_DROPMOVE, t_ + "/B.wav", t_), S_OK);
    EXPECT_TRUE(fs::exists(t_ + "/B.wav"));
    EXPECT_FALSE(fs::exists(t_ + "/B (1).wav"));
    EXPECT_EQ(Drop(EXPMSG_DROPCOPY, t_ + "/B.wav", t_ + "/Loops"), S_OK);
    EXPECT_EQ(Drop(EXPMSG_DROPCOPY, t_ + "/B.wav", t_ + "/Loops"), S_OK);
    EXPECT_TRUE(fs::exists(t_ + "/Loops/B.wav"));
    EXPECT_TRUE(fs::exists(t_ + "/Loops/B (1).wav"));
    // A folder never goes into itself.
    EXPECT_EQ(Drop(EXPMSG_DROPCOPY, t_ + "/Loops", t_ + "/Loops/Sub"), E_FAIL);
    EXPECT_FALSE(fs::exists(t_ + "/Loops/Sub/Loops"));
    EXPECT_EQ(Drop(EXPMSG_DROPMOVE, t_ + "/B.wav", t_ + "/Loops/Sub"), S_OK);
    EXPECT_TRUE(fs::exists(t_ + "/Loops/Sub/B.wav"));
}

TEST_F(StorageFS, FavouritesAndTheExtraRoot) {
    ListHolder folder;
    OpenT(folder);
    _EXPMSG m{};
    // An empty favourites list: My Favorites shows and cannot be expanded.
    tKWLIST* given = nullptr;
    ASSERT_EQ(ExpFavoriteList_Create(&given), S_OK);
    m.code = EXPMSG_SETFAVORITES;
    m.list = given;
    EXPECT_EQ(Send(m), S_OK);
    ListHolder top;
    ASSERT_EQ(List(root.list, 0, "Desktop", top), S_OK);
    LONG fav = Find(top.list, "My Favorites");
    ASSERT_GE(fav, 0);
    EXPECT_EQ(ExpItem_At(top.list, fav)->flags, 0x1D0000u);

    // The extra root comes after My Favorites.
    m = _EXPMSG{};
    m.code = EXPMSG_SETEXTRAROOT;
    m.text = "Recordings";
    char extra[260];
    std::snprintf(extra, sizeof extra, "%s", (t_ + "/Loops").c_str());
    m.buffer = extra;
    EXPECT_EQ(Send(m), S_OK);
    ASSERT_EQ(List(root.list, 0, "Desktop", top), S_OK);
    fav = Find(top.list, "My Favorites");
    const LONG extraAt = Find(top.list, "Recordings");
    ASSERT_GE(fav, 0);
    EXPECT_EQ(extraAt, fav + 1);
    EXPECT_EQ(RealPath(top.list, extraAt, "Desktop\\Recordings"), t_ + "/Loops");

    // Loops becomes a favourite; it lists what the folder holds, and its files have real paths.
    char favTree[260] = {};
    m = _EXPMSG{};
    m.code = EXPMSG_ADDFAVORITE;
    m.list = folder.list;
    m.index = Find(folder.list, "Loops");
    const std::string loops = t_ + "/Loops";
    m.text = loops.c_str();
    m.buffer = favTree;
    EXPECT_EQ(Send(m), S_OK);
    EXPECT_STREQ(favTree, "Desktop\\*My Favorites*");
    // A file may not be a favourite.
    m.index = Find(folder.list, "a.wav");
    m.code = EXPMSG_CANFAVORITE;
    Send(m);
    EXPECT_EQ(m.value, 0u);
    ASSERT_EQ(List(root.list, 0, "Desktop", top), S_OK);
    ListHolder favs, inside;
    fav = Find(top.list, "My Favorites");
    EXPECT_EQ(ExpItem_At(top.list, fav)->flags, 0x1F0000u);
    ASSERT_EQ(List(top.list, fav, "Desktop\\*My Favorites*", favs), S_OK);
    ASSERT_EQ(Names(favs.list), std::vector<std::string>{"Loops"});
    const std::string favPath = "Desktop\\*My Favorites*\\*" + loops + "*";
    ASSERT_EQ(List(favs.list, 0, favPath, inside), S_OK);
    EXPECT_EQ(Names(inside.list), std::vector<std::string>{"Sub"});
    EXPECT_EQ(RealPath(inside.list, 0, favPath + "\\Sub"), loops + "/Sub");

    // Renaming a favourite to its own name in other letters: 5, nothing changes.
    m = _EXPMSG{};
    m.code = EXPMSG_RENAME;
    m.list = favs.list;
    m.index = 0;
    char upper[] = "LOOPS";
    m.buffer = upper;
    EXPECT_EQ(Send(m), HRESULT(ERROR_ACCESS_DENIED));
    char other[] = "Beats";
    m.buffer = other;
    EXPECT_EQ(Send(m), S_OK);
    tKWLIST* copies = nullptr;
    ASSERT_EQ(ExpFavoriteList_Create(&copies), S_OK);
    m = _EXPMSG{};
    m.code = EXPMSG_GETFAVORITES;
    m.list = copies;
    EXPECT_EQ(Send(m), S_OK);
    ASSERT_EQ(copies->nItems, 1);
    EXPECT_STREQ(ExpFavorite_Name(ExpFavorite_At(copies, 0)), "Beats");
    EXPECT_EQ(std::string(ExpFavorite_Path(ExpFavorite_At(copies, 0))), "*" + loops + "*");
    // A favourite whose folder is gone is kept only when the user says so.
    const std::string gone = "*" + root_ + "/gone*";
    ExpFavorite_Append(copies, gone.c_str(), "Gone");
    KwMsgBoxSetHook([](void*, HWND, const char*, const char*, unsigned) { return int(IDNO); }, nullptr);
    m = _EXPMSG{};
    m.code = EXPMSG_SETFAVORITES;
    m.list = copies;
    EXPECT_EQ(Send(m), S_OK);
    tKWLIST* now = nullptr;
    ASSERT_EQ(ExpFavoriteList_Create(&now), S_OK);
    m.code = EXPMSG_GETFAVORITES;
    m.list = now;
    Send(m);
    EXPECT_EQ(now->nItems, 1);
    KwList_Destroy(now);
    KwList_Destroy(copies);
    KwList_Destroy(given);
}

TEST(ExpNames, OrderIsCaseBlindWithSmallLettersFirst) {
    EXPECT_LT(ExpCompareNames("a.wav", "B.wav"), 0);
    EXPECT_GT(ExpCompareNames("B.wav", "a.wav"), 0);
    EXPECT_LT(ExpCompareNames("loop", "Loop"), 0);
    EXPECT_EQ(ExpCompareNames("x", "x"), 0);
    EXPECT_LT(ExpCompareNames("Loop", "Loop2"), 0);
    EXPECT_LT(ExpCompareNames("Loop2", "loops"), 0);
}

}  // namespace
