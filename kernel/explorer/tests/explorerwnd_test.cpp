// The explorer window over an in-memory storage that answers the request codes and logs every
// request (with the thread that sent it), hosted by a parent that logs every notification and
// answers as each test tells it: background navigation, the view record, the file list and
// the folder tree, the location bar and toolbar, splitters and drags. Headless back end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/explorer/explorer.h"
#include "kernel/explorer/explorerwnd.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace explorertest {

// ---- The in-memory storage ------------------------------------------------------------------

struct MemNode {
    // The address of this member is the key in byNode_, so a node must stay where it was created;
    // the unique_ptr in the parent's children sees to that. The kind stays EXPNODE_FILE even for
    // folders made by Add, and only the root and the desktop get another one.
    ExpNode node{EXPNODE_FILE};
    std::string name;
    bool folder = false;
    // Extra item flags passed on unchanged with each listing, such as EXPITEM_NODELETE or
    // EXPITEM_REORDERABLE. The container flags are worked out in List and need not be set here.
    DWORD flags = 0;
    MemNode* parent = nullptr;
    std::vector<std::unique_ptr<MemNode>> children;
};

// One logged call of MemStorage::Message. The text is a copy, so tests can compare it after the
// message and its buffers are gone; it is empty when the request carried none, and for the codes
// that Log leaves out.
struct Request {
    DWORD code;
    std::string text;
    bool fromWorker;
};

// A reference-counted storage that is created with one reference for the test and deletes itself
// when the last one goes. Both the UI thread and the listing worker call Message. The mutex covers
// the log and the blocking fields but not the node tree, so change the tree only while no listing
// is running.
class MemStorage final : public IExpStorage {
public:
    // Takes the thread that counts as the UI thread; requests from any other thread are logged as
    // coming from the worker. The root has no name and is not in byNode_, since it is listed by a
    // request without an item list.
    explicit MemStorage(std::thread::id ui) : ui_(ui) {
        root_.node.kind = EXPNODE_ROOT;
        images_ = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 2);
        desktop = Add(&root_, "Desktop", true);
        desktop->node.kind = EXPNODE_DESKTOP;
    }
    ~MemStorage() { ImageList_Destroy(images_); }

    // Appends a node and returns a pointer that the parent owns and that lives as long as the
    // storage. Names are not checked for duplicates or for characters that would break a path,
    // which lets tests add such names on purpose.
    MemNode* Add(MemNode* parent, const std::string& name, bool folder, DWORD flags = 0) {
        auto n = std::make_unique<MemNode>();
        n->name = name;
        n->folder = folder;
        n->flags = flags;
        n->parent = parent;
        MemNode* p = n.get();
        // List gets only the ExpNode pointer back from an item, so each node has to be registered
        // here or its folder could not be listed.
        byNode_[&p->node] = p;
        parent->children.push_back(std::move(n));
        return p;
    }
    // Walks a path like "Desktop\\A\\B" one part at a time from the root and gives null as soon as
    // a part is not found. The comparison tells case. An empty path or a trailing backslash yields
    // an empty part, which matches no ordinary node, so both give null. Of two children with the
    // same name the later one wins.
    MemNode* Find(const std::string& treePath) {
        MemNode* n = &root_;
        size_t at = 0;
        while (n && at <= treePath.size()) {
            const size_t cut = treePath.find('\\', at);
            const std::string part = treePath.substr(at, cut == std::string::npos ? std::string::npos : cut - at);
            MemNode* next = nullptr;
            for (auto& c : n->children)
                if (c->name == part) next = c.get();
            n = next;
            if (cut == std::string::npos) break;
            at = cut + 1;
        }
        return n;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!IsEqualGUID(iid, IID_IExpStorage)) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs no longer exists once the object has deleted
        // itself.
        const LONG left = --refs;
        if (!left) delete this;
        return ULONG(left);
    }

    // Logs first and handles afterwards, so a request that fails, blocks or is not implemented
    // still shows up in the log. Failures of the storage itself are reported as 3, codes it does
    // not know as E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE Message(_EXPMSG* m) override {
        Log(m);
        switch (m->code) {
            case EXPMSG_DRAGOVERLIST:
                reorderIndex = m->index;
                return S_OK;
            case EXPMSG_QUERY_LOCATIONBAR:
                m->value = topBar ? 1 : 0;
                return S_OK;
            case EXPMSG_ENUMERATE:
                return List(m);
            case EXPMSG_GETPATH:
                // A path in realPaths is answered with its entry, which lets a test point an item
                // at a file on disk. Otherwise "Desktop\\A\\x.wav" becomes
                // "mem:Desktop\\A\\x.wav", the form the rename branch and the expectations on
                // paths rely on.
                if (m->text && realPaths.count(m->text))
                    std::snprintf(m->buffer, 520, "%s", realPaths[m->text].c_str());
                else
                    std::snprintf(m->buffer, 520, "mem:%s", m->text ? m->text : "");
                return S_OK;
            case EXPMSG_GETIMAGELIST:
                // Without images the call still succeeds but leaves the handle unwritten, so the
                // window has to notice the missing image list and not just a failed call.
                if (!giveImages) return S_OK;
                *reinterpret_cast<HIMAGELIST*>(m->value) = images_;
                m->index = 0;
                return S_OK;
            case EXPMSG_FREEITEM:
                // Only counted: the nodes belong to the tree, so there is nothing to release when
                // an item goes.
                ++freed;
                return S_OK;
            case EXPMSG_RENAME: {
                // Drops the four characters of "mem:" to get back to the tree path. Items given
                // another path through realPaths therefore cannot be renamed here and end in the
                // failure below.
                MemNode* n = Find(std::string(m->text).substr(4));
                if (!n) return 3;
                // The new name may arrive as a full path or bare: "mem:Desktop\\A\\w.wav" and
                // "w.wav" both give "w.wav".
                const char* slash = std::strrchr(m->buffer, '\\');
                n->name = slash ? slash + 1 : m->buffer;
                // The explorer's own item is renamed along with the node, so that list and tree
                // agree without a new listing.
                ExpItem_Rename(m->list, LONG(m->index), n->name.c_str());
                return S_OK;
            }
            case EXPMSG_DELETE:
                // The text holds several strings one after another, each with its terminator, and
                // an empty string ends them. Stepping by the length plus one lands on the next
                // path; a null text deletes nothing.
                for (const char* p = m->text; p && *p; p += std::strlen(p) + 1) deleted.push_back(p);
                return S_OK;
            case EXPMSG_GETCOLUMNS:
                m->buffer = const_cast<char*>("\rName");
                return S_OK;
            case EXPMSG_COMPARE: {
                // For a comparison the text and buffer slots carry item pointers instead of
                // strings, which is why Log must not read the text of this request.
                const auto* a = reinterpret_cast<const ExpItem*>(m->text);
                const auto* b = reinterpret_cast<const ExpItem*>(m->buffer);
                const int c = std::strcmp(ExpItem_Name(a), ExpItem_Name(b));
                // On entry the value is the sort key, negative for descending order; on return it
                // is the result. With key 1, "B" against "x.wav" gives a negative number, and with
                // key -1 the same pair gives a positive one. Going through LONG_PTR keeps the sign
                // in the wider field.
                m->value = ULONG_PTR(LONG_PTR(LONG(m->value) < 0 ? -c : c));
                return S_OK;
            }
            case EXPMSG_CANDROP:
            case EXPMSG_CANDROPNOTSELF: {
                // The index slot carries the target item's pointer here, and it may be null for a
                // place with no item. Only containers accept a drop.
                const auto* target = reinterpret_cast<const ExpItem*>(m->index);
                m->value = target && (target->flags & EXPITEM_CONTAINER) ? 1 : 0;
                return S_OK;
            }
            case EXPMSG_QUERY_PREVIEWBUTTONS:
                // A negative setting acts as a storage that does not know this request; zero and
                // above are handed over as the answer.
                if (previewButtons < 0) return E_NOTIMPL;
                m->value = ULONG_PTR(previewButtons);
                return S_OK;
            case EXPMSG_PATH_MYCOMPUTER:
                std::snprintf(m->buffer, 260, "Desktop\\Computer");
                return S_OK;
            case EXPMSG_DROPCOPY:
            case EXPMSG_DROPMOVE:
            case EXPMSG_MAKESHORTCUTS:
                // Drops and shortcuts succeed without touching the tree. Tests judge them by the
                // logged request alone.
                return S_OK;
            default:
                return E_NOTIMPL;
        }
    }

    LONG reorderIndex = -1;  // the last reorder drop's items from the insertion point to the end

    // Hands over the log and empties it under one lock, so no request from the worker is lost in
    // between. Tests also call it just to start counting afresh before the step they examine.
    std::vector<Request> TakeLog() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(log_, {});
    }
    // Counts the requests logged since the last TakeLog. The default text matches every request;
    // an empty text cannot serve for that, because it is a real value: the listing of the root is
    // logged with it.
    int Count(DWORD code, const std::string& text = "\x01") {
        std::lock_guard<std::mutex> lock(mutex_);
        return int(std::count_if(log_.begin(), log_.end(),
                                 [&](const Request& r) { return r.code == code && (text == "\x01" || r.text == text); }));
    }
    // Listing the path blocks until Unblock; Entered tells when the worker is inside.
    void BlockListing(const std::string& path) {
        std::lock_guard<std::mutex> lock(mutex_);
        blockPath_ = path;
    }
    // Waits until a listing has reached the blocked path, and gives false after twenty seconds so
    // that a broken window fails the test instead of hanging it. The flag is not reset, so later
    // calls return at once.
    bool WaitEntered() {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_; });
    }
    void Unblock() {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stays set for the rest of the storage's life: a worker that arrives after Unblock passes
        // straight through, and one storage can block only once.
        released_ = true;
        cv_.notify_all();
    }

    // Atomic because references can be taken and given back on different threads. It is public so
    // that tests can check whether the window took or returned one.
    std::atomic<LONG> refs{1};
    bool topBar = true;
    bool giveImages = true;
    int previewButtons = -1;
    // Tree paths whose next listing fails. List removes a path as it fails, so the attempt after
    // that succeeds.
    std::set<std::string> failOnce;
    std::map<std::string, std::string> realPaths;  // tree path to real path (else "mem:" + tree path)
    std::vector<std::string> deleted;
    int freed = 0;
    MemNode* desktop;

private:
    void Log(const _EXPMSG* m) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::string text;
        // These three codes are logged without text: a comparison has an item pointer in that
        // slot, and reading it as a string would run over the item's memory.
        if (m->code != EXPMSG_COMPARE && m->code != EXPMSG_CANDROP && m->code != EXPMSG_CANDROPNOTSELF && m->text)
            text = m->text;
        log_.push_back(Request{m->code, text, std::this_thread::get_id() != ui_});
    }
    // Answers a listing in three steps: wait if the path is blocked, fail if it is marked for one
    // failure, then append one item per child. The failures return before the first item is
    // appended, so the caller's list is left as it was.
    HRESULT List(_EXPMSG* m) {
        const std::string path = m->text ? m->text : "";
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!blockPath_.empty() && path == blockPath_) {
                entered_ = true;
                cv_.notify_all();
                // Waiting gives up the mutex, so the test thread can still read the log and call
                // Unblock while the worker stands here.
                cv_.wait(lock, [&] { return released_; });
            }
        }
        if (failOnce.erase(path)) return 3;
        MemNode* n = &root_;
        // With a list, the index names the item whose folder is wanted and its node leads back to
        // the MemNode. Without one, the root is meant. A missing item, or a node byNode_ does not
        // know, leaves a null and ends in the failure below.
        if (m->list) {
            const ExpItem* item = ExpItem_At(m->list, LONG(m->index));
            n = item ? byNode_[item->node] : nullptr;
        }
        if (!n) return 3;
        auto* out = reinterpret_cast<tKWLIST*>(m->value);
        for (auto& c : n->children) {
            DWORD flags = c->flags;
            if (c->folder) {
                flags |= EXPITEM_CONTAINER;
                // Only a subfolder counts as a child for the tree. "A" holds the folder "B" and
                // gets the flag; "B" holds just a file and does not.
                if (std::any_of(c->children.begin(), c->children.end(), [](auto& g) { return g->folder; }))
                    flags |= EXPITEM_HASCHILDREN;
            }
            ExpItem_Append(out, flags, 0, 0, &c->node, c->name.c_str(), nullptr, nullptr);
        }
        m->index = 0;
        return S_OK;
    }

    std::thread::id ui_;
    MemNode root_;
    std::map<const ExpNode*, MemNode*> byNode_;
    HIMAGELIST images_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Request> log_;
    std::string blockPath_;
    bool entered_ = false, released_ = false;
};

// ---- The parent ------------------------------------------------------------------------------

std::vector<UINT> g_codes;
// The test's reply to each notification; without one the parent answers 0. Most replies capture
// locals of the test by reference, so SetUp and TearDown both clear it.
std::function<LRESULT(ExplorerNotify*)> g_answer;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY) {
        auto* n = reinterpret_cast<ExplorerNotify*>(lParam);
        const UINT code = n->hdr.code;
        // The explorer is created with the control id 77. The second condition also lets low codes
        // in from any other sender, while the common controls' own codes are negative and as UINT
        // lie far above 100.
        if (n->hdr.idFrom == 77 || code < 100) {
            g_codes.push_back(code);
            // The return value goes straight back to the explorer's notification, which is how a
            // test accepts or refuses a drag.
            return g_answer ? g_answer(n) : 0;
        }
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

int Codes(UINT code) { return int(std::count(g_codes.begin(), g_codes.end(), code)); }

// Each test gets a fresh storage and parent window. The tree is Desktop with the folders A and C;
// A holds the folder B and the files x.wav, y.aif and z.txt, and B holds deep.wav. Nodes added by
// a test must be there before the window lists their folder, or a new listing has to be caused.
class ExplorerWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitCommonControls();
        ExplorerExInitialize(GetModuleHandleA(nullptr), kExplorerClassName);
        WNDCLASSA wc{};
        wc.lpfnWndProc = ParentProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ExpTestParent";
        RegisterClassA(&wc);
    }
    static void TearDownTestSuite() { ExplorerExTerminate(GetModuleHandleA(nullptr), kExplorerClassName); }

    void SetUp() override {
        CoInitialize(nullptr);  // as the program's UI thread has it (shortcuts are COM objects)
        // The storage's first reference belongs to the fixture and is given back in TearDown; the
        // window takes its own on top of it.
        storage = new MemStorage(std::this_thread::get_id());
        MemNode* a = storage->Add(storage->desktop, "A", true);
        MemNode* b = storage->Add(a, "B", true);
        storage->Add(b, "deep.wav", false);
        storage->Add(a, "x.wav", false);
        storage->Add(a, "y.aif", false);
        storage->Add(a, "z.txt", false);
        storage->Add(storage->desktop, "C", true);
        parent = CreateWindowExA(0, "ExpTestParent", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 640, 420, nullptr,
                                 nullptr, GetModuleHandleA(nullptr), nullptr);
        g_codes.clear();
        g_answer = nullptr;
    }
    // The explorer goes before its parent, and the pump clears what is still queued for either.
    // The storage is released last, so it outlives the window that uses it. A test that destroyed
    // the window itself leaves wnd null or invalid, and both are skipped here.
    void TearDown() override {
        if (wnd && IsWindow(wnd)) DestroyWindow(wnd);
        DestroyWindow(parent);
        kwtest::PumpMessages();
        g_answer = nullptr;
        storage->Release();
        CoUninitialize();
    }

    static ExplorerViewState State(IExpStorage* s, const char* folder, LONG treeWidth = 150) {
        // Starts from an all-zero record, so that whatever is not set below reaches the window as
        // zero and takes the window's defaults.
        ExplorerViewState v{};
        v.storage = s;
        v.flags = EXPVS_SHOWTREE | EXPVS_DETAILS;
        v.treeWidth = treeWidth;
        v.splitPosition = 300;
        std::snprintf(v.folder, sizeof v.folder, "%s", folder);
        return v;
    }

    HWND Open(const char* folder, DWORD style = 0, int width = 600, LONG treeWidth = 150) {
        ExplorerViewState v = State(storage, folder, treeWidth);
        return OpenWith(v, style, width);
    }
    // Creates the explorer with the record as creation parameter and returns once the background
    // navigation is over. Tests that need to look at the window during the navigation create it
    // themselves.
    HWND OpenWith(ExplorerViewState& v, DWORD style, int width = 600) {
        wnd = CreateWindowExA(0, kExplorerClassName, "", WS_CHILD | WS_VISIBLE | style, 0, 0, width, 360, parent,
                              reinterpret_cast<HMENU>(77), GetModuleHandleA(nullptr), &v);
        WaitEnabled();
        return wnd;
    }
    // The window is disabled while its worker lists, so being enabled again marks the end.
    // Messages have to be pumped meanwhile, since the walk goes on to the next level only when the
    // window has handled the worker's message for the last one. After twenty seconds it gives up
    // silently and the test's own expectations fail.
    void WaitEnabled() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (wnd && !IsWindowEnabled(wnd) && std::chrono::steady_clock::now() < until) {
            kwtest::PumpMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kwtest::PumpMessages();
    }
    HWND Part(UINT id) { return GetDlgItem(wnd, int(id)); }
    std::string Folder() {
        ExplorerViewState v{};
        SendMessageA(wnd, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&v));
        return v.folder;
    }
    // The first column's texts from top to bottom as the list shows them, so the result reflects
    // sorting and patterns too.
    std::vector<std::string> ListTexts() {
        std::vector<std::string> out;
        HWND list = Part(EXPPART_LIST);
        const int n = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[260] = {};
            LVITEMA it{};
            it.pszText = text;
            it.cchTextMax = sizeof text;
            SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(i), reinterpret_cast<LPARAM>(&it));
            out.push_back(text);
        }
        return out;
    }
    // The row of an exactly matching text, or -1 when the list does not show it.
    int ListIndex(const std::string& text) {
        const auto t = ListTexts();
        const auto at = std::find(t.begin(), t.end(), text);
        return at == t.end() ? -1 : int(at - t.begin());
    }
    void Select(const std::vector<std::string>& names) {
        HWND list = Part(EXPPART_LIST);
        LVITEMA clear{};
        clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        // For this message an index of -1 means all items, which clears the whole selection at
        // once. For the same reason each name given to Select must be in the list: ListIndex would
        // return -1 for a missing one and select everything.
        SendMessageA(list, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&clear));
        for (const auto& n : names) {
            LVITEMA it{};
            // Each name takes the focus in turn, so it ends on the last one while all of them stay
            // selected.
            it.stateMask = it.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageA(list, LVM_SETITEMSTATE, WPARAM(ListIndex(n)), reinterpret_cast<LPARAM>(&it));
        }
    }
    // Sends a notification to the explorer as if one of its child controls had raised it, and
    // returns the window's answer. It goes straight to the window procedure, so the handling is
    // over when this returns.
    LRESULT FromPart(UINT part, NMHDR* h, UINT code) {
        h->hwndFrom = Part(part);
        h->idFrom = part;
        h->code = code;
        return SendMessageA(wnd, WM_NOTIFY, part, reinterpret_cast<LPARAM>(h));
    }
    LRESULT ListKey(WORD key) {
        NMLVKEYDOWN k{};
        k.wVKey = key;
        return FromPart(EXPPART_LIST, &k.hdr, LVN_KEYDOWN);
    }
    // Plays the end of a label edit without opening an edit control. The result tells whether the
    // window accepts the new name.
    LRESULT EndListEdit(const std::string& name, const char* to) {
        NMLVDISPINFOA di{};
        di.item.iItem = ListIndex(name);
        di.item.pszText = const_cast<char*>(to);
        return FromPart(EXPPART_LIST, &di.hdr, LVN_ENDLABELEDITA);
    }
    // Finds a tree item by its path, going down only into branches that lead to it. It does not
    // expand anything, so a folder that has not been listed yet is reported as null.
    HTREEITEM TreeItem(const std::string& path) {
        HWND tree = Part(EXPPART_TREE);
        // Held in a std::function because the lambda has to call itself.
        std::function<HTREEITEM(HTREEITEM, std::string)> walk = [&](HTREEITEM parent, std::string prefix) -> HTREEITEM {
            for (auto* c = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, parent ? TVGN_CHILD : TVGN_ROOT,
                                                                     reinterpret_cast<LPARAM>(parent)));
                 c; c = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(c)))) {
                char text[260] = {};
                TVITEMA tv{};
                tv.mask = TVIF_TEXT | TVIF_HANDLE;
                tv.hItem = c;
                tv.pszText = text;
                tv.cchTextMax = sizeof text;
                SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
                const std::string p = prefix.empty() ? text : prefix + "\\" + text;
                if (p == path) return c;
                // The backslash belongs to the prefix: without it the search for "Desktop\\AB"
                // would also go down into "Desktop\\A".
                if (path.rfind(p + "\\", 0) == 0)
                    if (HTREEITEM found = walk(c, p)) return found;
            }
            return nullptr;
        };
        return walk(nullptr, "");
    }
    void SelectTree(const std::string& path) {
        HTREEITEM item = TreeItem(path);
        // A failed assertion leaves only this helper, not the test that called it; the message
        // names the missing path.
        ASSERT_NE(item, nullptr) << path;
        SendMessageA(Part(EXPPART_TREE), TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
    }
    int Width(HWND h) {
        RECT rc{};
        GetWindowRect(h, &rc);
        return rc.right - rc.left;
    }

    MemStorage* storage = nullptr;
    HWND parent = nullptr;
    HWND wnd = nullptr;
};

// ---- Navigation ------------------------------------------------------------------------------

// Counts the listing worker's messages on their way to the explorer window.
WNDPROC g_explorerProc = nullptr;
int g_expandDone = 0;
// Put in front of the explorer's own window procedure, to which it passes every message on
// unchanged.
LRESULT CALLBACK CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_EXPLORER_EXPAND_DONE) ++g_expandDone;
    return CallWindowProcA(g_explorerProc, hwnd, message, wParam, lParam);
}

TEST_F(ExplorerWindow, AStartFolderOpensInTheBackgroundOneLevelAtATime) {
    ExplorerViewState v = State(storage, "Desktop\\A\\B");
    wnd = CreateWindowExA(0, kExplorerClassName, "", WS_CHILD | WS_VISIBLE, 0, 0, 600, 360, parent,
                          reinterpret_cast<HMENU>(77), GetModuleHandleA(nullptr), &v);
    ASSERT_NE(wnd, nullptr);
    // This must be checked before any message is pumped, because the pumping in WaitEnabled is
    // what lets the walk finish. That is also why this test does not use Open.
    EXPECT_FALSE(IsWindowEnabled(wnd));  // disabled while the worker lists
    g_expandDone = 0;
    // Installed before the first pump as well, so that no level's message is handled uncounted.
    g_explorerProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(wnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CountingProc)));
    WaitEnabled();
    EXPECT_EQ(g_expandDone, 3);  // one per level: Desktop, A, B
    EXPECT_TRUE(IsWindowEnabled(wnd));
    EXPECT_EQ(Folder(), "Desktop\\A\\B");
    std::vector<std::string> onWorker;
    for (const Request& r : storage->TakeLog())
        if (r.code == EXPMSG_ENUMERATE && r.fromWorker) onWorker.push_back(r.text);
    // The order matters as much as the set: each level is asked for after the one above it. The
    // root's listing would appear with an empty text and is expected not to come from the worker.
    EXPECT_EQ(onWorker, (std::vector<std::string>{"Desktop", "Desktop\\A", "Desktop\\A\\B"}));
    EXPECT_EQ(ListTexts(), std::vector<std::string>{"deep.wav"});
}

TEST_F(ExplorerWindow, AnEmptyStartShowsTheDefault) {
    // One top item with one child: the grandchild of the root is opened.
    MemStorage* single = new MemStorage(std::this_thread::get_id());
    // Builds Desktop, Only and Inner as a single line, so the expected start folder is one level
    // below the top item.
    single->Add(single->Add(single->desktop, "Only", true), "Inner", true);
    ExplorerViewState v = State(single, "");
    OpenWith(v, 0);
    EXPECT_EQ(Folder(), "Desktop\\Only");
    DestroyWindow(wnd);
    wnd = nullptr;
    single->Release();
    // Two children: the top item itself.
    Open("");
    EXPECT_EQ(Folder(), "Desktop");
}

TEST_F(ExplorerWindow, AFailedListingStaysExpandableAndIsRetried) {
    storage->failOnce.insert("Desktop\\A");
    Open("Desktop");
    SelectTree("Desktop\\A");
    EXPECT_TRUE(ListTexts().empty());
    HTREEITEM a = TreeItem("Desktop\\A");
    // After the failure the item must still have a child entry, otherwise the tree would offer no
    // way to expand it and try again.
    EXPECT_NE(SendMessageA(Part(EXPPART_TREE), TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(a)), 0);
    SelectTree("Desktop\\C");
    SelectTree("Desktop\\A");
    // The log is not emptied in this test, so both attempts count: the one that failed and the one
    // made on coming back from C.
    EXPECT_EQ(storage->Count(EXPMSG_ENUMERATE, "Desktop\\A"), 2);
    EXPECT_EQ(ListTexts(), (std::vector<std::string>{"B", "x.wav", "y.aif", "z.txt"}));
    EXPECT_NE(TreeItem("Desktop\\A\\B"), nullptr);
}

TEST_F(ExplorerWindow, ExpandingAListedFolderAsksTheStorageNothing) {
    Open("Desktop\\A");
    SelectTree("Desktop\\C");
    // By now A and C have both been listed, so a request logged after this point would be a
    // needless repeat.
    storage->TakeLog();
    SelectTree("Desktop\\A");
    SendMessageA(Part(EXPPART_TREE), TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(TreeItem("Desktop\\A")));
    EXPECT_EQ(storage->Count(EXPMSG_ENUMERATE), 0);
    EXPECT_EQ(ListTexts().size(), 4u);
}

TEST_F(ExplorerWindow, DestroyingTheWindowWhileTheStorageListsWaitsForTheWorker) {
    storage->BlockListing("Desktop\\A");
    ExplorerViewState v = State(storage, "Desktop\\A\\B");
    wnd = CreateWindowExA(0, kExplorerClassName, "", WS_CHILD | WS_VISIBLE, 0, 0, 600, 360, parent,
                          reinterpret_cast<HMENU>(77), GetModuleHandleA(nullptr), &v);
    ASSERT_NE(wnd, nullptr);
    // The worker reaches "Desktop\A" after the window handled the first level's message.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Destroying the window blocks this thread until the worker ends, and the worker is held in
    // the storage, so a second thread has to let it go. The short pause gives DestroyWindow time
    // to start waiting first. Unblock is called even if the worker never arrived, so nothing
    // hangs.
    std::thread release([&] {
        if (storage->WaitEntered()) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        storage->Unblock();
    });
    while (storage->Count(EXPMSG_ENUMERATE, "Desktop\\A") == 0 && std::chrono::steady_clock::now() < until) {
        kwtest::PumpMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(storage->WaitEntered());
    const LONG before = storage->refs;
    DestroyWindow(wnd);  // returns once the worker left the storage and ended
    wnd = nullptr;
    release.join();
    // Exactly one reference comes back, the one the window held, so neither the window nor the
    // ended worker keeps the storage alive.
    EXPECT_EQ(storage->refs, before - 1);
    kwtest::PumpMessages();  // a late message for the gone window does nothing
}

TEST_F(ExplorerWindow, AStartFolderTooLongForTheWalkIsRefused) {
    // The name adds up to 308 characters and exists nowhere in the storage. The refusal must still
    // leave the window enabled and on a usable folder.
    const std::string tooLong = "Desktop\\" + std::string(300, 'a');
    Open(tooLong.c_str());
    EXPECT_TRUE(IsWindowEnabled(wnd));
    EXPECT_EQ(Folder(), "Desktop");  // the default: the top item with its two folders
}

TEST_F(ExplorerWindow, NamesThatWouldBreakTreePathsStayOutOfTheTree) {
    // A backslash would be read as a separator between folders, and a star as a file pattern in
    // the location bar, so neither name could be reached again by its path.
    storage->Add(storage->desktop, "x\\y", true);
    storage->Add(storage->desktop, "st*r", true);
    Open("Desktop");
    std::vector<std::string> top;
    HWND tree = Part(EXPPART_TREE);
    HTREEITEM desktop = TreeItem("Desktop");
    // The items are read one by one here because TreeItem joins names with backslashes and could
    // not tell "x\\y" from a folder x holding y.
    for (auto* c = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(desktop)));
         c; c = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(c)))) {
        char text[64] = {};
        TVITEMA tv{};
        tv.mask = TVIF_TEXT | TVIF_HANDLE;
        tv.hItem = c;
        tv.pszText = text;
        tv.cchTextMax = sizeof text;
        SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
        top.push_back(text);
    }
    EXPECT_EQ(top, (std::vector<std::string>{"A", "C"}));
    // Nor may a folder be renamed to such a name.
    NMTVDISPINFOA di{};
    di.item.hItem = TreeItem("Desktop\\C");
    di.item.pszText = const_cast<char*>("p\\q");
    storage->TakeLog();
    EXPECT_FALSE(FromPart(EXPPART_TREE, &di.hdr, TVN_ENDLABELEDITA));
    EXPECT_EQ(storage->Count(EXPMSG_RENAME), 0);
}

TEST_F(ExplorerWindow, AChangedFileRelistsOnlyItsOwnFolder) {
    // This name begins with "A", so comparing only the start of the path without its separator
    // would wrongly relist A for a file in AB.
    storage->Add(storage->desktop, "AB", true);
    Open("Desktop\\A");
    struct Case {
        const char* path;
        int relisted;
    };
    const Case cases[] = {
        {"mem:Desktop\\A\\new.wav", 1},
        {"mem:DESKTOP\\A\\new.wav", 0},  // another folder to a file system that tells case
        {"mem:Desktop\\AB\\new.wav", 0},
    };
    for (const Case& c : cases) {
        storage->TakeLog();
        SendMessageA(wnd, WM_EXPLORER_FILE_CHANGED, 0, reinterpret_cast<LPARAM>(c.path));
        EXPECT_EQ(storage->Count(EXPMSG_ENUMERATE, "Desktop\\A"), c.relisted) << c.path;
        EXPECT_EQ(Folder(), "Desktop\\A");
    }
}

TEST_F(ExplorerWindow, AShortcutOpensItsTargetFolderWhateverTheName) {
    const std::string dir = kwtest::MakeTempDir("explorer_links");
    // The target folder has a dot in its name, so the window cannot tell folder from file by
    // looking for an extension and has to look at the target itself.
    ASSERT_EQ(mkdir((dir + "/target.d").c_str(), 0755), 0);
    { std::ofstream(dir + "/plain") << "x"; }
    // Symbolic links with the .lnk ending serve as the shortcuts. They have to exist on disk,
    // which is why realPaths maps the two items to them below.
    ASSERT_EQ(symlink((dir + "/target.d").c_str(), (dir + "/folder.lnk").c_str()), 0);
    ASSERT_EQ(symlink((dir + "/plain").c_str(), (dir + "/file.lnk").c_str()), 0);
    MemNode* a = storage->Find("Desktop\\A");
    storage->Add(a, "folder.lnk", false);
    storage->Add(a, "file.lnk", false);
    storage->realPaths["Desktop\\A\\folder.lnk"] = dir + "/folder.lnk";
    storage->realPaths["Desktop\\A\\file.lnk"] = dir + "/file.lnk";
    Open("Desktop\\A", EXPS_FOLLOWLINKS);
    for (const char* name : {"folder.lnk", "file.lnk"}) {
        g_codes.clear();
        NMITEMACTIVATE a2{};
        a2.iItem = ListIndex(name);
        FromPart(EXPPART_LIST, &a2.hdr, NM_DBLCLK);
        // A folder (even one whose name has an extension) is opened, a file goes to the parent.
        EXPECT_EQ(Codes(EXPN_OPEN), std::string(name) == "file.lnk" ? 1 : 0) << name;
    }
}

// ---- The view record -------------------------------------------------------------------------

TEST_F(ExplorerWindow, ZeroDelaysWidthsAndSortKeysTakeTheirDefaults) {
    // State leaves the delays, column widths and sort keys at zero, so the values read back below
    // are what the window put in their place.
    Open("Desktop");
    ExplorerViewState v{};
    SendMessageA(wnd, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&v));
    EXPECT_EQ(v.previewDelay, 1000u);
    EXPECT_EQ(v.selectionPreviewDelay, 1000u);
    for (const ExplorerColumnSet& set : v.columnSets) {
        EXPECT_EQ(set.sortKey, 1);
        for (WORD width : set.widths) EXPECT_EQ(width, 100);
    }
    EXPECT_EQ(v.storage, storage);
}

TEST_F(ExplorerWindow, TheStoredRecordSurvivesARoundTripWithARememberedTreeWidth) {
    Open("Desktop\\A", 0, 600, 200);
    MoveWindow(wnd, 0, 0, 150, 360, TRUE);  // narrower than the tree: the width is remembered
    ExplorerViewState got{};
    SendMessageA(wnd, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&got));
    // The window is only 150 wide, yet the record keeps the chosen 200, not the width the tree was
    // squeezed to.
    EXPECT_EQ(got.treeWidth, 200);
    BYTE first[kExplorerViewStateStoredSize], second[kExplorerViewStateStoredSize];
    ASSERT_TRUE(ExplorerViewState_Store(&got, first, sizeof first));
    ExplorerViewState back{};
    ASSERT_TRUE(ExplorerViewState_Load(first, sizeof first, &back));
    EXPECT_EQ(back.storage, nullptr);  // pointer slots are stored as zero
    // The loaded record has no storage, so the pointer has to be put back before the window can
    // use the record.
    back.storage = storage;
    SendMessageA(wnd, WM_EXPLORER_SET_STATE, 0, reinterpret_cast<LPARAM>(&back));
    WaitEnabled();
    ExplorerViewState again{};
    SendMessageA(wnd, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&again));
    ASSERT_TRUE(ExplorerViewState_Store(&again, second, sizeof second));
    // Compares the stored bytes of the whole record, so a field changed by storing, loading,
    // applying or reading back would show up here.
    EXPECT_EQ(std::memcmp(first, second, sizeof first), 0);
    EXPECT_EQ(std::string(again.folder), "Desktop\\A");
    EXPECT_FALSE(ExplorerViewState_Load(first, kExplorerViewStateStoredSize - 1, &back));
}

TEST_F(ExplorerWindow, NarrowingKeepsThirtyTwoPixelsAndWideningRestoresTheTree) {
    Open("Desktop\\A", 0, 600, 200);
    const int frame = GetSystemMetrics(SM_CXSIZEFRAME);
    MoveWindow(wnd, 0, 0, 200 + frame + 10, 360, TRUE);
    EXPECT_EQ(Width(Part(EXPPART_LIST)), 32);
    // A tree of 200 and the bar would leave the list 10 pixels. The list keeps 32, so the tree
    // gives up the missing 22 and is 178 wide, whatever the frame width.
    EXPECT_EQ(Width(Part(EXPPART_TREE)), 200 + frame + 10 - frame - 32);
    MoveWindow(wnd, 0, 0, 600, 360, TRUE);
    EXPECT_EQ(Width(Part(EXPPART_TREE)), 200);
    MoveWindow(wnd, 0, 0, 10, 360, TRUE);  // never negative
    EXPECT_GE(Width(Part(EXPPART_TREE)), 0);
}

TEST_F(ExplorerWindow, AStorageWithoutALocationBarGivesNoTopBarAndShowsTheTree) {
    storage->topBar = false;
    ExplorerViewState v = State(storage, "Desktop");
    v.flags = EXPVS_SHOWREGIONS | EXPVS_DETAILS;  // tree hidden, regions shown: both overridden
    OpenWith(v, EXPS_REGIONPANE);
    EXPECT_FALSE(IsWindowVisible(Part(EXPPART_TOOLBAR)));
    EXPECT_FALSE(IsWindowVisible(Part(EXPPART_LOCATION)));
    EXPECT_TRUE(IsWindowVisible(Part(EXPPART_TREE)));
    ExplorerViewState got{};
    SendMessageA(wnd, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&got));
    EXPECT_TRUE(got.flags & EXPVS_SHOWTREE);
    EXPECT_FALSE(got.flags & EXPVS_SHOWREGIONS);
}

TEST_F(ExplorerWindow, PlainMessagesAndUnknownCommands) {
    Open("Desktop");
    EXPECT_EQ(SendMessageA(wnd, WM_EXPLORER_SET_USER_VALUE, 0, 12345), 60000);
    EXPECT_EQ(SendMessageA(wnd, WM_MOUSEWHEEL, MAKEWPARAM(0, WORD(-120)), MAKELPARAM(100, 100)), 105);
    g_codes.clear();
    storage->TakeLog();
    EXPECT_EQ(SendMessageA(wnd, 0x608, 1, 2), 0);
    EXPECT_EQ(SendMessageA(wnd, 0x609, 1, 2), 0);
    EXPECT_TRUE(g_codes.empty());
    EXPECT_TRUE(storage->TakeLog().empty());
    ULONG_PTR id = 0;
    // Commands the window does not know reach the parent with their id in the extra field, and so
    // does the web media command.
    g_answer = [&](ExplorerNotify* n) {
        if (n->hdr.code == EXPN_COMMAND) id = n->extra;
        return LRESULT(0);
    };
    SendMessageA(wnd, WM_COMMAND, 41234, 0);
    EXPECT_EQ(id, 41234u);
    SendMessageA(wnd, WM_COMMAND, EXPCMD_WEBMEDIA, 0);
    EXPECT_EQ(id, ULONG_PTR(EXPCMD_WEBMEDIA));
}

TEST_F(ExplorerWindow, ANewStorageWithoutImagesLeavesTheOldOneInPlace) {
    Open("Desktop\\A");
    MemStorage* broken = new MemStorage(std::this_thread::get_id());
    broken->giveImages = false;
    ExplorerViewState v = State(broken, "Desktop");
    const LONG before = storage->refs;
    SendMessageA(wnd, WM_EXPLORER_SET_STATE, 0, reinterpret_cast<LPARAM>(&v));
    WaitEnabled();
    // Still only the test's own reference. The record's folder and its storage are treated apart:
    // the folder is followed although the storage is refused.
    EXPECT_EQ(broken->refs, 1);  // not taken
    EXPECT_EQ(storage->refs, before);
    ExplorerViewState got{};
    SendMessageA(wnd, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&got));
    EXPECT_EQ(got.storage, storage);
    EXPECT_EQ(std::string(got.folder), "Desktop");  // the record's folder, opened with the old storage
    broken->Release();
}

// ---- File list and folder tree ---------------------------------------------------------------

TEST_F(ExplorerWindow, ColumnClicksSortAscendingDescendingAscending) {
    Open("Desktop\\A");
    NMLISTVIEW nm{};
    // The window starts with key 1, which is this same column in ascending order, so the first
    // click already turns the order round and the second one turns it back.
    nm.iSubItem = 0;
    const std::vector<std::string> up{"B", "x.wav", "y.aif", "z.txt"}, down{"z.txt", "y.aif", "x.wav", "B"};
    EXPECT_EQ(ListTexts(), up);  // default key 1
    FromPart(EXPPART_LIST, &nm.hdr, LVN_COLUMNCLICK);
    EXPECT_EQ(ListTexts(), down);
    FromPart(EXPPART_LIST, &nm.hdr, LVN_COLUMNCLICK);
    EXPECT_EQ(ListTexts(), up);
}

TEST_F(ExplorerWindow, RenamingToTheSameNameAsksNothing) {
    Open("Desktop\\A");
    storage->TakeLog();
    // FALSE tells the list to keep its old text. With an unchanged name neither the storage nor
    // the parent may hear of it; a real rename returns TRUE.
    EXPECT_FALSE(EndListEdit("x.wav", "x.wav"));
    EXPECT_TRUE(storage->TakeLog().empty());
    EXPECT_EQ(Codes(EXPN_RENAMING), 0);
    EXPECT_TRUE(EndListEdit("x.wav", "w.wav"));
    EXPECT_EQ(storage->Count(EXPMSG_RENAME), 1);
    EXPECT_NE(storage->Find("Desktop\\A\\w.wav"), nullptr);
}

TEST_F(ExplorerWindow, AParentThatRenamedTheFileRenamesTheSideItems) {
    struct Case {
        const char* file;
        const char* side;
        const char* to;
        const char* sideAfter;
    };
    // The side file may replace the extension, as x.kwk does beside x.wav, or follow the full
    // name, as s.aif.kwk does. The third row has capitals in the file name, which must carry over
    // to the side item as well.
    const Case cases[] = {
        {"x.wav", "x.kwk", "y.wav", "y.kwk"},
        {"s.aif", "s.aif.kwk", "t.aif", "t.aif.kwk"},
        {"T.WAV", "T.kwk", "U.WAV", "U.kwk"},
    };
    MemNode* a = storage->Find("Desktop\\A");
    for (const Case& c : cases) {
        // x.wav is already part of the fixture's tree, and a second node of that name would make
        // Find ambiguous.
        if (!storage->Find(std::string("Desktop\\A\\") + c.file)) storage->Add(a, c.file, false);
        storage->Add(a, c.side, false);
    }
    Open("Desktop\\A");
    for (const Case& c : cases) {
        g_answer = [&](ExplorerNotify* n) {
            if (n->hdr.code != EXPN_RENAMING) return LRESULT(0);
            auto* r = reinterpret_cast<ExplorerRenameRecord*>(n->data);
            // The parent renames the file and its side file in the storage itself.
            storage->Find(std::string("Desktop\\A\\") + c.file)->name = c.to;
            storage->Find(std::string("Desktop\\A\\") + c.side)->name = c.sideAfter;
            // The parent creates the list of endings and leaves it in the record for the window to
            // read after the notification. The 5 is the four characters of ".kwk" plus the
            // terminator.
            ExpItemList_Create(&r->suffixes);
            KwList_AllocAndInsertItem(r->suffixes, ".kwk", 5, -1, nullptr);
            // Tells the window that the file is already renamed, so it must send no rename request
            // and only update its items, the side item included.
            r->flags = EXPRENAME_DONE;
            return LRESULT(0);
        };
        storage->TakeLog();
        EXPECT_TRUE(EndListEdit(c.file, c.to)) << c.file;
        EXPECT_EQ(storage->Count(EXPMSG_RENAME), 0) << c.file;
        EXPECT_NE(ListIndex(c.sideAfter), -1) << c.file;
        EXPECT_EQ(ListIndex(c.side), -1) << c.file;
    }
}

TEST_F(ExplorerWindow, ProtectedItemsAreNotDeleted) {
    storage->Add(storage->Find("Desktop\\A"), "keep.wav", false, EXPITEM_NODELETE);
    Open("Desktop\\A");
    SetFocus(Part(EXPPART_LIST));
    Select({"keep.wav"});
    // With nothing but a protected item selected, the parent is not asked either. In the mixed
    // selection further down the protected file is left out and the other one still goes.
    SendMessageA(wnd, WM_EXPLORER_DELETE, 0, 0);
    EXPECT_EQ(storage->Count(EXPMSG_DELETE), 0);
    EXPECT_EQ(Codes(EXPN_DELETING), 0);
    Select({"keep.wav", "x.wav"});
    SendMessageA(wnd, WM_EXPLORER_DELETE, 0, 0);
    EXPECT_EQ(storage->deleted, std::vector<std::string>{"mem:Desktop\\A\\x.wav"});
    EXPECT_EQ(Codes(EXPN_DELETING), 1);
}

TEST_F(ExplorerWindow, OpeningOnlyFoldersOpensTheLastAndFilesGoToTheParent) {
    storage->Add(storage->Find("Desktop\\A"), "D", true);
    Open("Desktop\\A");
    SetFocus(Part(EXPPART_LIST));
    Select({"B", "D"});
    ListKey(VK_RETURN);
    // Of several folders the last one selected is opened, and the parent hears nothing because no
    // file was among them.
    EXPECT_EQ(Folder(), "Desktop\\A\\D");
    EXPECT_EQ(Codes(EXPN_OPEN), 0);
    SelectTree("Desktop\\A");
    std::vector<std::string> opened;
    g_answer = [&](ExplorerNotify* n) {
        if (n->hdr.code == EXPN_OPEN) {
            // The paths are copied out here because the list is gone once the notification has
            // returned.
            auto* files = reinterpret_cast<tKWLIST*>(n->data);
            for (LONG i = 0; i < files->nItems; ++i) opened.push_back(ExpFileList_At(files, i)->path);
        }
        return LRESULT(0);  // the window destroys the list
    };
    // With a file in the selection the folder B is passed over: only the files go to the parent,
    // and the window stays where it is.
    Select({"B", "x.wav", "z.txt"});
    ListKey(VK_RETURN);
    EXPECT_EQ(opened, (std::vector<std::string>{"mem:Desktop\\A\\x.wav", "mem:Desktop\\A\\z.txt"}));
    EXPECT_EQ(Folder(), "Desktop\\A");
}

TEST_F(ExplorerWindow, AFolderThatMayNotBeDeletedCannotBeRenamedInTheTree) {
    storage->Add(storage->desktop, "Fixed", true, EXPITEM_NODELETE);
    Open("Desktop");
    HWND tree = Part(EXPPART_TREE);
    EXPECT_EQ(SendMessageA(tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(TreeItem("Desktop\\Fixed"))), 0);
    HWND edit = reinterpret_cast<HWND>(SendMessageA(tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(TreeItem("Desktop\\C"))));
    EXPECT_NE(edit, nullptr);
    // TRUE cancels the edit, so C keeps its name for the renames below.
    SendMessageA(tree, TVM_ENDEDITLABELNOW, TRUE, 0);
    // A tree rename reaches the storage with real paths, and the same name asks nothing.
    NMTVDISPINFOA di{};
    di.item.hItem = TreeItem("Desktop\\C");
    di.item.pszText = const_cast<char*>("C");
    storage->TakeLog();
    EXPECT_FALSE(FromPart(EXPPART_TREE, &di.hdr, TVN_ENDLABELEDITA));
    EXPECT_TRUE(storage->TakeLog().empty());
    di.item.pszText = const_cast<char*>("Renamed");
    EXPECT_TRUE(FromPart(EXPPART_TREE, &di.hdr, TVN_ENDLABELEDITA));
    // The second child of Desktop is the node that was called C, so the same node was renamed and
    // no new one was made.
    EXPECT_EQ(storage->Find("Desktop\\Renamed"), storage->desktop->children[1].get());
}

TEST_F(ExplorerWindow, SpacePreviewsOnlyWithPathTyping) {
    for (bool typing : {false, true}) {
        // The storage's answer about the location bar decides whether paths can be typed. It has
        // to be set before the window is opened, so each round uses a window of its own.
        storage->topBar = typing;
        Open("Desktop\\A");
        SetFocus(Part(EXPPART_LIST));
        Select({"x.wav"});
        g_codes.clear();
        ListKey(VK_SPACE);
        EXPECT_EQ(Codes(EXPN_PREVIEWSTART), typing ? 1 : 0) << typing;
        DestroyWindow(wnd);
        wnd = nullptr;
    }
}

// ---- Location bar and toolbar ----------------------------------------------------------------

class ExplorerLocation : public ExplorerWindow {
protected:
    // Puts the text into the location bar's edit field and then reports the edit as ended by
    // Return. The notification itself carries no text, so the window has to fetch it from the edit
    // field.
    void Type(const char* text) {
        HWND combo = Part(EXPPART_LOCATION);
        HWND edit = reinterpret_cast<HWND>(SendMessageA(combo, CBEM_GETEDITCONTROL, 0, 0));
        SetWindowTextA(edit, text);
        NMCBEENDEDITA e{};
        e.iWhy = CBENF_RETURN;
        FromPart(EXPPART_LOCATION, &e.hdr, CBEN_ENDEDITA);
        kwtest::PumpMessages();
    }
    std::string EditText() {
        char text[300] = {};
        GetWindowTextA(reinterpret_cast<HWND>(SendMessageA(Part(EXPPART_LOCATION), CBEM_GETEDITCONTROL, 0, 0)), text,
                       sizeof text);
        return text;
    }
    std::vector<std::string> Patterns() {
        ExplorerViewState v{};
        SendMessageA(wnd, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&v));
        std::vector<std::string> out;
        // A view without patterns may have no list at all, so the pointer is tested before its
        // count.
        for (LONG i = 0; v.patterns && i < v.patterns->nItems; ++i)
            out.push_back(static_cast<const char*>(KwList_Word(v.patterns, i)));
        return out;
    }
};

TEST_F(ExplorerLocation, AFolderWithPatternsListsOnlyMatches) {
    Open("Desktop");
    Type("A\\*.WAV;*.aif");
    EXPECT_EQ(Folder(), "Desktop\\A");
    // Patterns apply to files only, so the folder B stays while z.txt disappears. They match
    // without regard to case and are kept in lower case, as the next two lines show.
    EXPECT_EQ(ListTexts(), (std::vector<std::string>{"B", "x.wav", "y.aif"}));
    EXPECT_EQ(Patterns(), (std::vector<std::string>{"*.wav", "*.aif"}));
    EXPECT_EQ(EditText(), "A\\*.wav;*.aif");
    Type("");  // an empty text clears the patterns and rebuilds
    EXPECT_TRUE(Patterns().empty());
    EXPECT_EQ(ListTexts().size(), 4u);
    EXPECT_EQ(Folder(), "Desktop\\A");
}

TEST_F(ExplorerLocation, DotDotAtTheTopRebuildsOnly) {
    Open("Desktop");
    storage->TakeLog();
    Type("..");
    EXPECT_EQ(Folder(), "Desktop");
    EXPECT_GE(storage->Count(EXPMSG_ENUMERATE, ""), 1);  // the root listed again
    Type("..\\C");
    EXPECT_EQ(Folder(), "Desktop");  // ".." of the top has nowhere to go
    SelectTree("Desktop\\A");
    // From A the two dots lead to Desktop, which does have a C. The same text at the top changed
    // nothing.
    Type("..\\C");
    EXPECT_EQ(Folder(), "Desktop\\C");
}

TEST_F(ExplorerLocation, ACancelledDropDownDoesNotNavigate) {
    Open("Desktop\\A");
    HWND combo = Part(EXPPART_LOCATION);
    const int count = int(SendMessageA(combo, CB_GETCOUNT, 0, 0));
    ASSERT_GE(count, 2);
    // The cancel has to suppress the selection change that follows it, but only that one: the same
    // selection made again below navigates to the first entry, Desktop.
    SendMessageA(wnd, WM_COMMAND, MAKEWPARAM(EXPPART_LOCATION, CBN_SELENDCANCEL), reinterpret_cast<LPARAM>(combo));
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    SendMessageA(wnd, WM_COMMAND, MAKEWPARAM(EXPPART_LOCATION, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    EXPECT_EQ(Folder(), "Desktop\\A");
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    SendMessageA(wnd, WM_COMMAND, MAKEWPARAM(EXPPART_LOCATION, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    EXPECT_EQ(Folder(), "Desktop");
}

TEST_F(ExplorerLocation, TheToolbarTableFollowsStylesAndRegionParts) {
    struct Case {
        DWORD style;
        int previewButtons;
        int count;
    };
    const Case cases[] = {
        {0, -1, 7},
        {EXPS_BROWSEONLY | EXPS_NOFILEOPS, 0, 8},
        {EXPS_REGIONPANE, -1, 14},
        {EXPS_REGIONPANE | EXPS_BROWSEONLY, -1, 12},
        {EXPS_SUMMARY | EXPS_NOFILEOPS, -1, 10},
    };
    for (const Case& c : cases) {
        // Set before Open, since the window asks the storage for this while it builds its toolbar.
        storage->previewButtons = c.previewButtons;
        Open("Desktop", c.style);
        EXPECT_EQ(SendMessageA(Part(EXPPART_TOOLBAR), TB_BUTTONCOUNT, 0, 0), c.count) << c.style;
        EXPECT_EQ(Codes(EXPN_TOOLBARBUILD), 1);
        DestroyWindow(wnd);
        wnd = nullptr;
        // Only SetUp clears the codes otherwise, and the count of toolbar builds has to start at
        // zero for each window.
        g_codes.clear();
    }
}

// ---- Splitters and drags ---------------------------------------------------------------------

TEST_F(ExplorerWindow, TheSplitterStopsThirtyTwoPixelsFromEitherSide) {
    storage->topBar = false;
    Open("Desktop", 0, 600, 150);
    const int frame = GetSystemMetrics(SM_CXSIZEFRAME);
    // The bar begins where the tree ends, at 150, and is one frame wide, so this point lies in its
    // middle.
    const LPARAM onBar = MAKELPARAM(150 + frame / 2, 100);
    SendMessageA(wnd, WM_MOUSEMOVE, 0, onBar);
    SendMessageA(wnd, WM_LBUTTONDOWN, MK_LBUTTON, onBar);
    SendMessageA(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(0, 100));
    EXPECT_EQ(Width(Part(EXPPART_TREE)), 32);
    SendMessageA(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(599, 100));
    EXPECT_EQ(Width(Part(EXPPART_TREE)), 600 - frame - 32);
    EXPECT_EQ(Width(Part(EXPPART_LIST)), 32);
    SendMessageA(wnd, WM_LBUTTONUP, 0, MAKELPARAM(599, 100));
    SendMessageA(wnd, WM_MOUSEMOVE, 0, MAKELPARAM(300, 100));
    EXPECT_EQ(Width(Part(EXPPART_TREE)), 600 - frame - 32);  // no longer tracking
}

class ExplorerDrags : public ExplorerWindow {
protected:
    // Starts a drag by notification alone, without any real mouse input. The item is selected
    // first because the window drags the selection.
    void BeginListDrag(const char* name, bool right) {
        Select({name});
        NMLISTVIEW nm{};
        nm.iItem = ListIndex(name);
        FromPart(EXPPART_LIST, &nm.hdr, right ? LVN_BEGINRDRAG : LVN_BEGINDRAG);
    }
    POINT ClientOf(HWND part, HTREEITEM item) {
        RECT rc{};
        *reinterpret_cast<HTREEITEM*>(&rc) = item;
        SendMessageA(part, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&rc));
        POINT pt{rc.left + 2, (rc.top + rc.bottom) / 2};
        // The test sends its mouse messages to the explorer window itself, so the tree's
        // coordinates are converted to that window's.
        MapWindowPoints(part, wnd, &pt, 1);
        return pt;
    }
};

TEST_F(ExplorerDrags, AParentThatRefusesTheDragHearsNothingMore) {
    Open("Desktop\\A", EXPS_OWNDRAG);
    g_answer = [](ExplorerNotify*) { return LRESULT(0); };
    BeginListDrag("x.wav", false);
    EXPECT_EQ(Codes(EXPN_DRAGBEGIN), 1);
    SendMessageA(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-300, -300));  // outside the window
    SendMessageA(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(300, 200));    // back in
    SendMessageA(wnd, WM_LBUTTONUP, 0, MAKELPARAM(300, 200));
    for (UINT code : {EXPN_DRAGOUTSIDE, EXPN_DRAGDROP, EXPN_DRAGCANCEL, EXPN_DRAGLEFT, EXPN_DRAGBACK})
        EXPECT_EQ(Codes(code), 0) << code;
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ExplorerDrags, ARightButtonDragEndsOnlyOnTheRightButtonAndDropsNothing) {
    Open("Desktop\\A", EXPS_OWNDRAG);
    g_answer = [](ExplorerNotify* n) { return LRESULT(n->hdr.code == EXPN_RDRAGBEGIN ? 1 : 0); };
    BeginListDrag("x.wav", true);
    const POINT onB = ClientOf(Part(EXPPART_TREE), TreeItem("Desktop\\A\\B"));
    SendMessageA(wnd, WM_MOUSEMOVE, MK_RBUTTON, MAKELPARAM(onB.x, onB.y));
    // The left button is released over a folder that would accept the drop, so only the button can
    // be the reason why the drag goes on.
    SendMessageA(wnd, WM_LBUTTONUP, 0, MAKELPARAM(onB.x, onB.y));
    EXPECT_EQ(Codes(EXPN_RDRAGDROP), 0);
    EXPECT_EQ(GetCapture(), wnd);
    storage->TakeLog();
    SendMessageA(wnd, WM_RBUTTONUP, 0, MAKELPARAM(onB.x, onB.y));
    EXPECT_EQ(Codes(EXPN_RDRAGDROP), 1);
    // A right-button drop is only reported to the parent; the storage gets no copy or move from
    // the window.
    EXPECT_EQ(storage->Count(EXPMSG_DROPCOPY) + storage->Count(EXPMSG_DROPMOVE), 0);
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ExplorerDrags, AnOwnDragDropsOnATreeFolderOrIsCancelled) {
    Open("Desktop\\A", EXPS_OWNDRAG);
    std::vector<std::string> told;
    g_answer = [&](ExplorerNotify* n) {
        if (n->hdr.code == EXPN_DRAGDROP) {
            auto* files = reinterpret_cast<tKWLIST*>(n->data);
            told.push_back(ExpFileList_At(files, 0)->path);
        }
        // A nonzero answer to the start of the drag is the parent's consent; with 0 the drag would
        // not begin.
        return LRESULT(n->hdr.code == EXPN_DRAGBEGIN ? 1 : 0);
    };
    BeginListDrag("x.wav", false);
    EXPECT_EQ(GetCapture(), wnd);
    const POINT onC = ClientOf(Part(EXPPART_TREE), TreeItem("Desktop\\C"));
    SendMessageA(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(onC.x, onC.y));
    storage->TakeLog();
    SendMessageA(wnd, WM_LBUTTONUP, 0, MAKELPARAM(onC.x, onC.y));
    EXPECT_EQ(told, std::vector<std::string>{"mem:Desktop\\A\\x.wav"});
    EXPECT_EQ(storage->Count(EXPMSG_DROPMOVE), 1);  // no Ctrl: a move
    EXPECT_EQ(storage->Count(EXPMSG_DROPCOPY), 0);
    EXPECT_EQ(GetCapture(), nullptr);
    // Escape ends a drag without a drop; the parent hears of the cancel.
    g_codes.clear();
    BeginListDrag("y.aif", false);
    storage->TakeLog();
    SendMessageA(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(onC.x, onC.y));
    SendMessageA(wnd, WM_KEYDOWN, VK_ESCAPE, 0);
    EXPECT_EQ(Codes(EXPN_DRAGCANCEL), 1);
    EXPECT_EQ(Codes(EXPN_DRAGDROP), 0);
    EXPECT_EQ(storage->Count(EXPMSG_DROPMOVE) + storage->Count(EXPMSG_DROPCOPY), 0);
    EXPECT_EQ(GetCapture(), nullptr);
}

// Several items dragged from the list carry one picture of all of them (their icon and label
// outlines over their bounding box); an item flagged reorderable makes the drag a reorder drag,
// which inverts an insertion line at the top of the item under the cursor, takes it away again
// outside the list and drops at that place.
TEST_F(ExplorerDrags, SeveralItemsDragOnePictureAndAReorderDragDrawsItsInsertionLine) {
    Open("Desktop\\A", EXPS_OWNDRAG);
    g_answer = [](ExplorerNotify* n) { return LRESULT(n->hdr.code == EXPN_DRAGBEGIN ? 1 : 0); };
    HWND list = Part(EXPPART_LIST);
    auto rectOf = [&](const char* name, int part) {
        RECT r{};
        // This message reads which part of the item is wanted from the left field before it
        // overwrites the rectangle.
        r.left = part;
        SendMessageA(list, LVM_GETITEMRECT, WPARAM(ListIndex(name)), reinterpret_cast<LPARAM>(&r));
        return r;
    };
    auto imageSize = [&] {
        SIZE size{};
        // Looks into the window's own data for the current drag picture. Without one the size
        // stays 0 by 0.
        if (HIMAGELIST image = ExpWnd_Get(wnd)->dragImage) ImageList_GetIconSize(image, &size.cx, &size.cy);
        return size;
    };
    // Collects the icon and label rectangles of both files, which is the size their common picture
    // must have.
    RECT box{};
    for (const char* name : {"x.wav", "y.aif"})
        for (int part : {LVIR_ICON, LVIR_LABEL}) {
            const RECT r = rectOf(name, part);
            if (IsRectEmpty(&box)) box = r;
            else UnionRect(&box, &box, &r);
        }
    Select({"x.wav", "y.aif"});
    NMLISTVIEW nm{};
    nm.iItem = ListIndex("x.wav");
    FromPart(EXPPART_LIST, &nm.hdr, LVN_BEGINDRAG);
    const SIZE several = imageSize();
    EXPECT_EQ(several.cx, box.right - box.left);
    EXPECT_EQ(several.cy, box.bottom - box.top);
    // The saved picture is only for looking at; no expectation depends on it. The repaint further
    // down removes the drawing from the list again.
    if (HIMAGELIST image = ExpWnd_Get(wnd)->dragImage) {  // pictured over the list's corner
        HDC dc = GetDC(list);
        ImageList_Draw(image, 0, dc, 4, 4, ILD_NORMAL);
        ReleaseDC(list, dc);
        kwtest::SaveWindowPng(list, kwtest::ScreenshotDir("explorer") + "/drag_several.png");
    }
    SendMessageA(wnd, WM_KEYDOWN, VK_ESCAPE, 0);
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    BeginListDrag("x.wav", false);
    EXPECT_LT(imageSize().cy, several.cy);  // one item: the list's own picture of it
    SendMessageA(wnd, WM_KEYDOWN, VK_ESCAPE, 0);

    MemNode* r = storage->Add(storage->desktop, "R", true);
    for (const char* name : {"r1", "r2", "r3"}) storage->Add(r, name, false, EXPITEM_REORDERABLE);
    // Without a path the window lists afresh, which brings the new folder R into the tree so that
    // it can be selected.
    SendMessageA(wnd, WM_EXPLORER_FILE_CHANGED, 0, 0);
    SelectTree("Desktop\\R");
    ASSERT_GE(ListIndex("r3"), 0);
    const RECT r3 = rectOf("r3", LVIR_BOUNDS);
    HDC dc = GetDC(list);
    // A pixel on the top edge of r3, where the insertion line will be drawn. The line inverts what
    // is there, so comparing with this colour tells whether it is visible.
    const COLORREF before = GetPixel(dc, 10, r3.top);
    BeginListDrag("r1", false);
    POINT over{10, (r3.top + r3.bottom) / 2};
    MapWindowPoints(list, wnd, &over, 1);
    SendMessageA(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(over.x, over.y));
    EXPECT_NE(GetPixel(dc, 10, r3.top), before);
    // Inverting a second time at the same place would erase the line, so an unchanged position
    // must not be drawn again.
    SendMessageA(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(over.x, over.y));  // same place: stays drawn
    EXPECT_NE(GetPixel(dc, 10, r3.top), before);
    SendMessageA(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(-300, -300));     // outside: gone
    EXPECT_EQ(GetPixel(dc, 10, r3.top), before);
    SendMessageA(wnd, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(over.x, over.y));
    SendMessageA(wnd, WM_LBUTTONUP, 0, MAKELPARAM(over.x, over.y));
    EXPECT_EQ(GetPixel(dc, 10, r3.top), before);
    ReleaseDC(list, dc);
    EXPECT_EQ(storage->reorderIndex, 1);  // before the last of three
    EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(ExplorerDrags, ClientDragFeedbackAndTheOperationTheParentChooses) {
    Open("Desktop\\A", EXPS_MOVEONLY | EXPS_FOLLOWLINKS);
    tKWLIST* files = nullptr;
    ASSERT_EQ(ExpFileList_Create(&files), S_OK);
    ExpFileRecord r{};
    std::snprintf(r.path, sizeof r.path, "/elsewhere/a.wav");
    // The index -1 appends the single record. The list stays the test's: the same one is used for
    // every drop below and destroyed at the end.
    KwList_InsertList(files, -1, &r, 1);
    const POINT onC = ClientOf(Part(EXPPART_TREE), TreeItem("Desktop\\C"));
    const LPARAM at = MAKELPARAM(onC.x, onC.y);
    // Ctrl held over an accepting folder: still a move, as drops here always move.
    kwplat::WinInjectKey(VK_CONTROL, true, 100);
    // The injected key counts as held down only after its message has been processed.
    kwtest::PumpMessages();
    EXPECT_EQ(SendMessageA(wnd, WM_EXPLORER_DRAG_OVER, reinterpret_cast<WPARAM>(files), at), 15);
    kwplat::WinInjectKey(VK_CONTROL, false, 101);
    kwtest::PumpMessages();
    // Over the splitter, neither tree nor list.
    RECT tree{};
    GetWindowRect(Part(EXPPART_TREE), &tree);
    MapWindowPoints(nullptr, wnd, reinterpret_cast<POINT*>(&tree), 2);
    EXPECT_EQ(SendMessageA(wnd, WM_EXPLORER_DRAG_OVER, reinterpret_cast<WPARAM>(files), MAKELPARAM(tree.right + 1, 200)),
              32648);
    EXPECT_EQ(SendMessageA(wnd, WM_EXPLORER_DRAG_OVER, 0, 0), 0);
    // The parent names the operation; anything but a drop operation drops nothing.
    struct Case {
        UINT written;  // 0: the parent leaves the record as it was
        DWORD expected;
    };
    const Case cases[] = {{0, 0}, {EXPMSG_DROPCOPY, EXPMSG_DROPCOPY}, {EXPMSG_MAKESHORTCUTS, EXPMSG_MAKESHORTCUTS}, {99, 0}};
    for (const Case& c : cases) {
        g_answer = [&](ExplorerNotify* n) {
            // The parent replies by overwriting the code in the notification's header, not by its
            // return value. Code 99 is no drop operation and has to end like no reply at all. The
            // copy is carried out although the window was opened for moves only.
            if (n->hdr.code == EXPN_DROPOPERATION && c.written) n->hdr.code = c.written;
            return LRESULT(0);
        };
        storage->TakeLog();
        SendMessageA(wnd, WM_EXPLORER_DROP, reinterpret_cast<WPARAM>(files), at);
        int drops = 0;
        DWORD code = 0;
        for (const Request& q : storage->TakeLog())
            if (q.code == EXPMSG_DROPCOPY || q.code == EXPMSG_DROPMOVE || q.code == EXPMSG_MAKESHORTCUTS) {
                ++drops;
                code = q.code;
            }
        EXPECT_EQ(drops, c.expected ? 1 : 0) << c.written;
        EXPECT_EQ(code, c.expected) << c.written;
    }
    KwList_Destroy(files);
}

}  // namespace explorertest
