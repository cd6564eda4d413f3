// The explorer window's preview and its summary line and region list, over a storage of one
// folder that relays the preview requests as a real storage does, hosted by a parent that logs
// every notification and plays the part of the program: it reports the end of each file,
// describes files and names their regions. Headless back end.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kernel/explorer/explorer.h"
#include "kernel/explorer/explorerwnd.h"
#include "kernel/explorer/expregions.h"
#include "kernel/foundation/timetext.h"
#include "platform/commctrl.h"
#include "platform/commctrl_views.h"
#include "platform/gdi.h"
#include "platform/winsys.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace exppreviewtest {

// Starts with one reference, which belongs to whoever created it, and deletes itself when the
// count reaches zero. It must therefore live on the heap and be given up through Release, as the
// fixture does.
class FolderStorage final : public IExpStorage {
public:
    explicit FolderStorage(std::vector<std::string> files) : files_(std::move(files)) {
        // Twenty images, 0 to 19, leave room for the playing mark at 3 + 13 = 16. A smaller list
        // would put that index out of range.
        images_ = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 16, 4);
        // Image 0 plain, image 3 + 13 the playing mark (the storage's own images start at 3).
        for (int i = 0; i < 20; ++i) {
            HDC dc = GetDC(nullptr);
            // The bitmap is made against the screen DC to get its colour format; a fresh memory DC
            // would yield a monochrome one. ImageList_Add copies the pixels, so the bitmap can be
            // deleted in the same round.
            HBITMAP bm = CreateCompatibleBitmap(dc, 16, 16);
            ReleaseDC(nullptr, dc);
            ImageList_Add(images_, bm, nullptr);
            DeleteObject(bm);
        }
    }
    ~FolderStorage() { ImageList_Destroy(images_); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!IsEqualGUID(iid, IID_IExpStorage)) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member no longer exists after delete this.
        const LONG left = --refs_;
        if (!left) delete this;
        return ULONG(left);
    }
    // One entry point for all requests. The fields of the message change their role with the code:
    // value can be a plain answer or the address to write to, and text and buffer can be strings
    // or item pointers.
    HRESULT STDMETHODCALLTYPE Message(_EXPMSG* m) override {
        switch (m->code) {
            case EXPMSG_QUERY_LOCATIONBAR:
            case EXPMSG_QUERY_PREVIEWBUTTONS:
                m->value = 1;
                return S_OK;
            case EXPMSG_ENUMERATE: {
                auto* out = reinterpret_cast<tKWLIST*>(m->value);
                // A null list asks for the root, which holds the single container. Any other list
                // gets the files, without a look at which folder it names, so the storage is
                // exactly one level deep.
                if (!m->list)
                    ExpItem_Append(out, EXPITEM_CONTAINER, 0, 0, &folder_, "Loops", nullptr, nullptr);
                else
                    for (auto& f : files_) ExpItem_Append(out, 0, 0, 0, &file_, f.c_str(), nullptr, nullptr);
                m->index = 0;
                return S_OK;
            }
            case EXPMSG_GETPATH: {
                // Keeps only what follows the last backslash: "Loops\a.wav" becomes
                // "/media/a.wav". Null text or text without a backslash gives "/media/". The
                // distinct prefix lets a test tell a translated path from a raw one.
                const char* slash = m->text ? std::strrchr(m->text, '\\') : nullptr;
                std::snprintf(m->buffer, 520, "/media/%s", slash ? slash + 1 : "");
                return S_OK;
            }
            case EXPMSG_GETIMAGELIST:
                *reinterpret_cast<HIMAGELIST*>(m->value) = images_;
                // Index of the first image that belongs to the storage. The window adds its own
                // offset to it, so the tests expect the playing mark at 3 +
                // kExpPlayingImageOffset.
                m->index = 3;
                return S_OK;
            case EXPMSG_COMPARE: {
                // strcmp orders by byte, so upper case sorts before lower case: "TRACK02.CDA"
                // comes ahead of "track01.cda".
                const int c = std::strcmp(ExpItem_Name(reinterpret_cast<const ExpItem*>(m->text)),
                                          ExpItem_Name(reinterpret_cast<const ExpItem*>(m->buffer)));
                // The cast through LONG_PTR extends the sign, so a negative result is still
                // negative when the reader turns the unsigned value back into a signed one.
                m->value = ULONG_PTR(LONG_PTR(c));
                return S_OK;
            }
            case EXPMSG_PREVIEW_ENDED:
            case EXPMSG_SET_AUTOPREVIEW:
            case EXPMSG_STOP_PREVIEW:
            case EXPMSG_START_PREVIEW:
                // The preview codes go back to the explorer, which finds its window from the hwnd
                // in the message. Its result is returned unchanged, so a test sees the explorer's
                // own verdict.
                return ExpPreview_Relay(m);
            default:
                return E_NOTIMPL;
        }
    }

private:
    std::vector<std::string> files_;
    ExpNode folder_{EXPNODE_FILE};
    ExpNode file_{EXPNODE_FILE};
    HIMAGELIST images_;
    std::atomic<LONG> refs_{1};
};

// One logged notification. The path stays empty for codes other than the two named below.
struct Heard {
    UINT code;
    std::string path;  // 10: the path; 63: the current file's path
};
// Shared by HostProc and the tests. Tests clear it midway so that a count covers only the step
// that follows.
std::vector<Heard> g_heard;
// The running test's reply to notifications. While it is empty the parent answers 0 to each of
// them.
std::function<LRESULT(UINT, ExplorerNotify*)> g_answer;

LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Common control notifications have negative codes, which are huge as unsigned numbers, so the
    // limit of 100 keeps them away from the cast to ExplorerNotify and leaves them to
    // DefWindowProcA.
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code < 100) {
        auto* n = reinterpret_cast<ExplorerNotify*>(lParam);
        const UINT code = n->hdr.code;
        Heard h{code, {}};
        // The string is copied at once, so the log entry does not depend on the notification's
        // data afterwards.
        if (code == EXPN_PREVIEWSTART) h.path = reinterpret_cast<const char*>(n->data);
        if (code == EXPN_PREVIEWNEXT) {
            const auto* p = reinterpret_cast<const ExplorerPreview*>(n->data);
            h.path = p->current ? p->current->path : "";
        }
        // Only these codes are logged, but the rest below 100 still reach g_answer; that is how a
        // test can answer EXPN_OPEN without finding it in the log.
        if (code == EXPN_PREVIEWSTART || code == EXPN_PREVIEWSTOP || code == EXPN_PREVIEWNEXT || code == EXPN_SUMMARYWANTED ||
            code == EXPN_SUMMARYSHOWN)
            g_heard.push_back(h);
        return g_answer ? g_answer(code, n) : 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

class ExplorerPreviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitCommonControls();
        ExplorerExInitialize(GetModuleHandleA(nullptr), kExplorerClassName);
        WNDCLASSA wc{};
        wc.lpfnWndProc = HostProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "ExpPreviewHost";
        RegisterClassA(&wc);
    }
    static void TearDownTestSuite() { ExplorerExTerminate(GetModuleHandleA(nullptr), kExplorerClassName); }
    void SetUp() override {
        host = CreateWindowExA(0, "ExpPreviewHost", "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 20, 20, 640, 480, nullptr,
                               nullptr, GetModuleHandleA(nullptr), nullptr);
        // The log and the answer are globals and outlast a test, so each test starts by emptying
        // them.
        g_heard.clear();
        g_answer = nullptr;
    }
    // The explorer window goes first, then its parent, and the fixture's storage reference last,
    // because the window was given that pointer. The null checks cover tests that have already
    // torn a window down themselves.
    void TearDown() override {
        if (wnd && IsWindow(wnd)) DestroyWindow(wnd);
        DestroyWindow(host);
        kwtest::PumpMessages();
        g_answer = nullptr;
        if (storage) storage->Release();
    }
    // A window over the files; flags are view-state flags, style the window's own.
    void Open(std::vector<std::string> files, DWORD flags, DWORD style) {
        // The fixture takes over the initial reference. A second Open in the same test must be
        // preceded by destroying the window and releasing the old storage, or both pointers are
        // overwritten.
        storage = new FolderStorage(std::move(files));
        ExplorerViewState v{};
        v.storage = storage;
        v.flags = EXPVS_SHOWTREE | EXPVS_DETAILS | EXPVS_SHOWREGIONS | EXPVS_SHOWSUMMARY | flags;
        v.treeWidth = 120;
        v.splitPosition = 300;
        // Short delays keep the preview timer well within the time WaitTimer allows.
        v.previewDelay = 10;
        v.selectionPreviewDelay = 10;
        // Must match the name of the container the storage enumerates, so that the list shows the
        // files.
        std::snprintf(v.folder, sizeof v.folder, "Loops");
        wnd = CreateWindowExA(0, kExplorerClassName, "", WS_CHILD | WS_VISIBLE | EXPS_SYNCOPEN | style, 0, 0, 620, 440, host,
                              reinterpret_cast<HMENU>(77), GetModuleHandleA(nullptr), &v);
        // ASSERT macros return without a value, so Open has to be void and hands its result over
        // in wnd.
        ASSERT_NE(wnd, nullptr);
        kwtest::PumpMessages();
        // Drops whatever was reported while opening; tests count from their first own action.
        g_heard.clear();
    }
    HWND Part(UINT id) { return GetDlgItem(wnd, int(id)); }
    // Finds the row by its exact, case-sensitive text, since sorting makes the position differ
    // from the order passed to Open. Returns -1 if no row matches.
    int Index(const std::string& name) {
        HWND list = Part(EXPPART_LIST);
        for (int i = 0, n = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)); i < n; ++i) {
            char text[260] = {};
            LVITEMA it{};
            it.pszText = text;
            it.cchTextMax = sizeof text;
            SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(i), reinterpret_cast<LPARAM>(&it));
            if (name == text) return i;
        }
        return -1;
    }
    void Select(const std::vector<std::string>& names) {
        HWND list = Part(EXPPART_LIST);
        LVITEMA clear{};
        clear.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        // Item -1 addresses every row, so this clears the old selection and focus in one call. For
        // the same reason the names below must exist: an Index of -1 would select the whole list.
        SendMessageA(list, LVM_SETITEMSTATE, WPARAM(-1), reinterpret_cast<LPARAM>(&clear));
        for (const auto& n : names) {
            LVITEMA it{};
            it.stateMask = it.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageA(list, LVM_SETITEMSTATE, WPARAM(Index(n)), reinterpret_cast<LPARAM>(&it));
        }
    }
    void Deselect(const std::string& name) {
        // Only the selected bit is in the mask, so the focus stays where it was.
        LVITEMA it{};
        it.stateMask = LVIS_SELECTED;
        SendMessageA(Part(EXPPART_LIST), LVM_SETITEMSTATE, WPARAM(Index(name)), reinterpret_cast<LPARAM>(&it));
    }
    // Lets the preview timer fire.
    void WaitTimer() {
        // Returns at once if no preview is waiting. Otherwise it pumps for up to 400 rounds of 2
        // ms, at least 0.8 s, and then gives up without failing; the expectations after the call
        // have to notice.
        for (int i = 0; i < 400 && ExpWnd_Get(wnd)->previewPending; ++i) {
            Sleep(2);
            kwtest::PumpMessages();
        }
    }
    // Goes through the storage's Message rather than calling ExpPreview_Relay directly, so the
    // storage's forwarding is exercised too. The meaning of index depends on the code: for
    // EXPMSG_SET_AUTOPREVIEW it is 0 for off and 1 for on.
    HRESULT Relay(DWORD code, LONG_PTR index = 0) {
        _EXPMSG m{};
        m.code = code;
        m.hwnd = wnd;
        m.index = index;
        return storage->Message(&m);
    }
    // Sends the window the notification its list would send, so no keyboard focus is needed. The
    // key has been handled when this returns.
    LRESULT ListKey(WORD key) {
        NMLVKEYDOWN k{};
        k.hdr.hwndFrom = Part(EXPPART_LIST);
        k.hdr.idFrom = EXPPART_LIST;
        k.hdr.code = LVN_KEYDOWN;
        k.wVKey = key;
        return SendMessageA(wnd, WM_NOTIFY, EXPPART_LIST, reinterpret_cast<LPARAM>(&k));
    }
    // Inside the fixture and its tests this name hides the struct Heard, which is why the lambda
    // takes its argument as auto.
    int Heard(UINT code) {
        return int(std::count_if(g_heard.begin(), g_heard.end(), [&](const auto& h) { return h.code == code; }));
    }
    // Paths in the order they were announced by EXPN_PREVIEWNEXT. Single mode reports
    // EXPN_PREVIEWSTART instead and leaves this empty.
    std::vector<std::string> Announced() {
        std::vector<std::string> out;
        for (auto& h : g_heard)
            if (h.code == EXPN_PREVIEWNEXT) out.push_back(h.path);
        return out;
    }
    LONG ItemImage(const std::string& name) {
        LVITEMA it{};
        it.mask = LVIF_IMAGE;
        it.iItem = Index(name);
        SendMessageA(Part(EXPPART_LIST), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
        return it.iImage;
    }
    ExplorerWnd* W() { return ExpWnd_Get(wnd); }

    FolderStorage* storage = nullptr;
    HWND host = nullptr;
    HWND wnd = nullptr;
};

// Both flags are needed for a selection to play by itself: EXPVS_AUTOPREVIEW alone gives single
// mode, and EXPVS_PREVIEWSELECTION alone waits for a start request.
constexpr DWORD kSelectionMode = EXPVS_AUTOPREVIEW | EXPVS_PREVIEWSELECTION;

TEST_F(ExplorerPreviewTest, ASelectionIsHeardFileByFileAndEndsOnTheFirstUnlessItRepeats) {
    // Each round announces a, then b and c after two end reports. The third report returns to a in
    // both rounds. With repeat, a is announced again, making four, and play goes on; without it, a
    // merely becomes current, the count stays at three and the preview is stopped.
    for (bool repeat : {false, true}) {
        Open({"a.wav", "b.wav", "c.wav"}, kSelectionMode, EXPS_PREVIEWLIST);
        Select({"a.wav", "b.wav", "c.wav"});
        WaitTimer();
        ASSERT_EQ(Announced(), std::vector<std::string>{"/media/a.wav"});
        // Set straight in the window's state once the first file is announced; the flag matters
        // only when the last file ends.
        W()->preview.repeat = repeat ? 1 : 0;
        EXPECT_EQ(Relay(EXPMSG_PREVIEW_ENDED), S_OK);
        EXPECT_EQ(Relay(EXPMSG_PREVIEW_ENDED), S_OK);
        EXPECT_EQ(Announced(), (std::vector<std::string>{"/media/a.wav", "/media/b.wav", "/media/c.wav"}));
        EXPECT_EQ(Relay(EXPMSG_PREVIEW_ENDED), S_OK);
        const ExplorerPreview& p = W()->preview;
        ASSERT_NE(p.current, nullptr);
        EXPECT_STREQ(p.current->path, "/media/a.wav");
        // Coming round to the first file clears all played marks, so the sequence can run again in
        // full.
        for (auto& f : W()->sequence) EXPECT_EQ(f->played, 0) << f->path;
        if (repeat) {
            EXPECT_EQ(Heard(EXPN_PREVIEWNEXT), 4);
            EXPECT_EQ(p.stopped, 0);
        } else {
            EXPECT_EQ(Heard(EXPN_PREVIEWNEXT), 3);
            EXPECT_EQ(p.stopped, 1);
        }
        DestroyWindow(wnd);
        // Nulled together with storage below, so that TearDown does not destroy or release a
        // second time after the last round.
        wnd = nullptr;
        storage->Release();
        storage = nullptr;
        g_heard.clear();
    }
}

TEST_F(ExplorerPreviewTest, ThePlayingItemShowsThePlayingImageAndDeselectingItStops) {
    Open({"a.wav", "b.wav"}, kSelectionMode, EXPS_PREVIEWLIST);
    Select({"a.wav", "b.wav"});
    // Read before the timer fires, while neither file carries the playing mark.
    const LONG plain = ItemImage("b.wav");
    WaitTimer();
    EXPECT_EQ(ItemImage("a.wav"), 3 + kExpPlayingImageOffset);
    Relay(EXPMSG_PREVIEW_ENDED);
    EXPECT_EQ(ItemImage("a.wav"), plain);
    EXPECT_EQ(ItemImage("b.wav"), 3 + kExpPlayingImageOffset);
    g_heard.clear();
    // At this point b is the file being played, so taking it out of the selection must stop the
    // preview and tell the parent once.
    Deselect("b.wav");
    EXPECT_EQ(Heard(EXPN_PREVIEWSTOP), 1);
    EXPECT_EQ(ItemImage("b.wav"), plain);
    // The stop relay with index 0 stops without telling the parent.
    g_heard.clear();
    Relay(EXPMSG_STOP_PREVIEW, 0);
    EXPECT_EQ(Heard(EXPN_PREVIEWSTOP), 0);
    EXPECT_EQ(W()->preview.stopped, 1);
}

TEST_F(ExplorerPreviewTest, RelaysSwitchTheModeAndStartAndRefuseOtherWindows) {
    Open({"a.wav", "b.wav"}, EXPVS_PREVIEWSELECTION, EXPS_PREVIEWLIST);
    Select({"a.wav", "b.wav"});
    EXPECT_EQ(Announced().size(), 0u);  // no automatic preview
    // Starts at once, without the timer, so the announcement can be checked without waiting.
    EXPECT_EQ(Relay(EXPMSG_START_PREVIEW), S_OK);
    EXPECT_EQ(Announced(), std::vector<std::string>{"/media/a.wav"});
    EXPECT_EQ(Relay(EXPMSG_SET_AUTOPREVIEW, 0), S_OK);
    EXPECT_FALSE(ExpPreview_SelectionMode(W()));
    EXPECT_EQ(Relay(EXPMSG_SET_AUTOPREVIEW, 1), S_OK);
    EXPECT_TRUE(ExpPreview_SelectionMode(W()));
    _EXPMSG m{};
    m.code = EXPMSG_PREVIEW_ENDED;
    // A real window, but not an explorer, is refused as a bad argument. With the right window, a
    // code that is not a preview request is refused as not implemented.
    m.hwnd = host;
    EXPECT_EQ(ExpPreview_Relay(&m), E_INVALIDARG);
    m.hwnd = wnd;
    m.code = EXPMSG_GETPATH;
    EXPECT_EQ(ExpPreview_Relay(&m), E_NOTIMPL);
}

TEST_F(ExplorerPreviewTest, SingleModeSpaceTogglesAndASecondSpaceCancelsAWaitingPreviewQuietly) {
    Open({"a.wav", "b.wav"}, EXPVS_AUTOPREVIEW, 0);
    Select({"a.wav"});
    // SendMessage does not dispatch timers and nothing has pumped since the selection, so the
    // preview is still waiting here.
    ASSERT_TRUE(W()->previewPending);
    g_heard.clear();
    ListKey(VK_SPACE);
    EXPECT_FALSE(W()->previewPending);
    EXPECT_TRUE(g_heard.empty());
    // Nothing plays (the parent answers 0): Space previews at once.
    ListKey(VK_SPACE);
    ASSERT_EQ(Heard(EXPN_PREVIEWSTART), 1);
    // Single mode passes the raw path inside the storage, not the "/media/" form that selection
    // mode announces.
    EXPECT_EQ(g_heard.back().path, "Loops\\a.wav");
    // Now it plays: Space stops it.
    g_answer = [](UINT code, ExplorerNotify*) -> LRESULT { return code == EXPN_PREVIEWSTOP ? 1 : 0; };
    g_heard.clear();
    ListKey(VK_SPACE);
    EXPECT_EQ(Heard(EXPN_PREVIEWSTOP), 1);
    EXPECT_EQ(Heard(EXPN_PREVIEWSTART), 0);
}

TEST_F(ExplorerPreviewTest, ACdTrackGreysStartPreviewAndIsNeverPreviewedButUpperCaseIsAnyFile) {
    for (DWORD mode : {DWORD(EXPVS_AUTOPREVIEW), DWORD(kSelectionMode)}) {
        Open({"track01.cda", "TRACK02.CDA"}, mode, EXPS_PREVIEWLIST | EXPS_SUMMARY);
        HWND tb = Part(EXPPART_TOOLBAR);
        // The button must exist for the state checks to mean anything: TB_GETSTATE returns -1 for
        // an unknown command, and -1 has the indeterminate bit set.
        ASSERT_NE(SendMessageA(tb, TB_COMMANDTOINDEX, EXPCMD_STARTPREVIEW, 0), -1);
        Select({"track01.cda"});
        WaitTimer();
        EXPECT_EQ(Heard(EXPN_PREVIEWSTART) + Heard(EXPN_PREVIEWNEXT), 0) << mode;
        EXPECT_TRUE(SendMessageA(tb, TB_GETSTATE, EXPCMD_STARTPREVIEW, 0) & TBSTATE_INDETERMINATE) << mode;
        // Guards the next Select, where a missing name would turn into item -1 and select both
        // files.
        ASSERT_GE(Index("TRACK02.CDA"), 0);
        Select({"TRACK02.CDA"});
        EXPECT_EQ(SendMessageA(Part(EXPPART_LIST), LVM_GETSELECTEDCOUNT, 0, 0), 1);
        WaitTimer();
        // Single mode reports EXPN_PREVIEWSTART and selection mode EXPN_PREVIEWNEXT, so the sum
        // must be one in either mode.
        EXPECT_EQ(Heard(EXPN_PREVIEWSTART) + Heard(EXPN_PREVIEWNEXT), 1) << mode;
        EXPECT_FALSE(SendMessageA(tb, TB_GETSTATE, EXPCMD_STARTPREVIEW, 0) & TBSTATE_INDETERMINATE) << mode;
        DestroyWindow(wnd);
        wnd = nullptr;
        storage->Release();
        storage = nullptr;
        g_heard.clear();
    }
}

// ---- Summary line and region list ----------------------------------------------------------

struct Described {
    std::string text;
    // If empty, no list is created and the request's regions pointer is left as it came.
    std::vector<ExpRegionRecord> regions;
};

// The parent's answer to 40: the description and the regions; 41 frees the list.
LRESULT Describe(const Described& d, UINT code, ExplorerNotify* n) {
    // Valid only for the two summary codes. Other notifications carry different data, so the block
    // must not be touched outside the branches below.
    auto* block = reinterpret_cast<ExpSummaryRequest*>(n->data);
    if (code == EXPN_SUMMARYWANTED) {
        std::snprintf(block->text, sizeof block->text, "%s", d.text.c_str());
        if (!d.regions.empty()) {
            KwList_CreateExZ(&block->regions, sizeof(void*), 4, 4, KWLIST_ANYTHREAD, 0, 0, 0);
            for (auto& r : d.regions) {
                // Each entry of the list is a pointer to its own heap copy, so the list does not
                // refer to the test's Described. The parent still owns the copies and frees them
                // on EXPN_SUMMARYSHOWN.
                auto* copy = new ExpRegionRecord(r);
                void* word = copy;
                KwList_InsertList(block->regions, -1, &word, 1);
            }
        }
    } else if (code == EXPN_SUMMARYSHOWN && block->regions) {
        // Records first, since destroying the list would lose the only pointers to them; then the
        // list, and the pointer is cleared so it cannot be used again.
        for (LONG i = 0; i < block->regions->nItems; ++i) delete static_cast<ExpRegionRecord*>(KwList_Word(block->regions, i));
        KwList_Destroy(block->regions);
        block->regions = nullptr;
    }
    return 0;
}

// Scales by 1e7, so a start of 0.5 becomes 5,000,000 and a length of 2 becomes 20,000,000. Fields
// not set here are zero.
ExpRegionRecord Region(const char* name, double start, double length) {
    ExpRegionRecord r{};
    r.start = KWNANOTIME(start * 1e7);
    r.length = KWNANOTIME(length * 1e7);
    std::snprintf(r.name, sizeof r.name, "%s", name);
    return r;
}

// Text of any column of any list view, or an empty string if there is no such cell. In the region
// list the columns are name, start, end and length, from 0 to 3.
std::string Cell(HWND list, int i, int column) {
    char text[260] = {};
    LVITEMA it{};
    it.iSubItem = column;
    it.pszText = text;
    it.cchTextMax = sizeof text;
    SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(i), reinterpret_cast<LPARAM>(&it));
    return text;
}

std::string WindowText(HWND h) {
    char text[300] = {};
    GetWindowTextA(h, text, sizeof text);
    return text;
}

TEST_F(ExplorerPreviewTest, AFileWithoutRegionsShowsOneItemAndTheDescription) {
    const Described d{"44,100 Hz, 16 Bit, Mono", {}};
    // Installed before the selection is made, because selecting the file is what makes the window
    // ask for its summary.
    g_answer = [&](UINT code, ExplorerNotify* n) { return Describe(d, code, n); };
    Open({"a.wav"}, 0, EXPS_SUMMARY);
    Select({"a.wav"});
    HWND regions = Part(EXPPART_REGIONS);
    ASSERT_EQ(SendMessageA(regions, LVM_GETITEMCOUNT, 0, 0), 1);
    // A placeholder row stands in for the missing regions, hence the count of one above.
    EXPECT_EQ(Cell(regions, 0, 0), "No regions to display");
    EXPECT_EQ(WindowText(Part(EXPPART_SUMMARY)), d.text);
    EXPECT_EQ(Heard(EXPN_SUMMARYSHOWN), 0);  // nothing to free
}

TEST_F(ExplorerPreviewTest, RegionsShowStartEndAndLengthSortBothWaysAndKeepTheSort) {
    const Described d{"a loop", {Region("Verse", 1, 2), Region("Chorus", 0.5, 1), Region("Bridge", 4, 1)}};
    g_answer = [&](UINT code, ExplorerNotify* n) { return Describe(d, code, n); };
    Open({"a.wav"}, 0, EXPS_SUMMARY);
    Select({"a.wav"});
    EXPECT_EQ(Heard(EXPN_SUMMARYSHOWN), 1);
    HWND regions = Part(EXPPART_REGIONS);
    ASSERT_EQ(SendMessageA(regions, LVM_GETITEMCOUNT, 0, 0), 3);
    // Before any click the rows keep the order in which the parent supplied them.
    EXPECT_EQ(Cell(regions, 0, 0), "Verse");
    char one[64], three[64], two[64];
    _kwposfmt f{};
    f.code = 1;
    // The expected texts come from the formatter itself, so the test does not fix how a time is
    // written. Verse starts at 1 and lasts 2, so its end column must show 3, that is 30,000,000.
    KwNanoTimeToText(one, &f, 10000000, FALSE);
    KwNanoTimeToText(three, &f, 30000000, FALSE);
    KwNanoTimeToText(two, &f, 20000000, FALSE);
    EXPECT_EQ(Cell(regions, 0, 1), one);
    EXPECT_EQ(Cell(regions, 0, 2), three);
    EXPECT_EQ(Cell(regions, 0, 3), two);
    NMLISTVIEW click{};
    click.hdr.hwndFrom = regions;
    click.hdr.idFrom = EXPPART_REGIONS;
    click.hdr.code = LVN_COLUMNCLICK;
    // Column 1 is the start. The first click sorts upwards: Chorus 0.5, Verse 1, Bridge 4. The
    // second click on the same column reverses that.
    click.iSubItem = 1;
    SendMessageA(wnd, WM_NOTIFY, EXPPART_REGIONS, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(Cell(regions, 0, 0), "Chorus");
    EXPECT_EQ(Cell(regions, 2, 0), "Bridge");
    SendMessageA(wnd, WM_NOTIFY, EXPPART_REGIONS, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(Cell(regions, 0, 0), "Bridge");
    EXPECT_EQ(Cell(regions, 2, 0), "Chorus");
    ExplorerViewState v{};
    SendMessageA(wnd, WM_EXPLORER_GET_STATE, 0, reinterpret_cast<LPARAM>(&v));
    // Directions are indexed by column from 0, with -1 for descending, while the sort column is
    // kept as a number one higher: column 1 reads as 2.
    EXPECT_EQ(v.regionSortDirections[1], -1);
    EXPECT_EQ(v.regionSortColumn, 2u);
    BYTE stored[kExplorerViewStateStoredSize] = {};
    ASSERT_TRUE(ExplorerViewState_Store(&v, stored, sizeof stored));
    LONG direction = 0;
    DWORD column = 0;
    // Pins the stored layout: the directions begin at byte 444 with four bytes each, so column 1
    // is at 448, and the sort column is at 476. memcpy is used because a byte array promises no
    // alignment.
    std::memcpy(&direction, stored + 444 + 4, 4);
    std::memcpy(&column, stored + 476, 4);
    EXPECT_EQ(direction, -1);
    EXPECT_EQ(column, 2u);
    // A new window over the stored state sorts the same way.
    DestroyWindow(wnd);
    wnd = nullptr;
    ExplorerViewState back{};
    ASSERT_TRUE(ExplorerViewState_Load(stored, sizeof stored, &back));
    // The storage pointer belongs to this run and is supplied anew. The fixture's reference has
    // kept the object alive while the first window was destroyed.
    back.storage = storage;
    std::snprintf(back.folder, sizeof back.folder, "Loops");
    wnd = CreateWindowExA(0, kExplorerClassName, "", WS_CHILD | WS_VISIBLE | EXPS_SYNCOPEN | EXPS_SUMMARY, 0, 0, 620, 440,
                          host, reinterpret_cast<HMENU>(77), GetModuleHandleA(nullptr), &back);
    kwtest::PumpMessages();
    Select({"a.wav"});
    // Bridge starts last at 4, so it leads only if the descending sort came back; in the supplied
    // order Verse would be first.
    EXPECT_EQ(Cell(Part(EXPPART_REGIONS), 0, 0), "Bridge");
}

TEST_F(ExplorerPreviewTest, APlainRegionListHasNoColumnsAndARegionOpensAsARegionOfTheFile) {
    const Described d{"a loop", {Region("Verse", 1, 2)}};
    // The return type is spelled out because the plain 0 and the result of Describe have different
    // types, which deduction would reject.
    g_answer = [&](UINT code, ExplorerNotify* n) -> LRESULT {
        if (code == EXPN_OPEN) {
            auto* files = reinterpret_cast<tKWLIST*>(n->data);
            const ExpFileRecord* r = ExpFileList_At(files, 0);
            EXPECT_STREQ(r->path, "Loops\\a.wav");
            // Masked, so other entry flags may be set as well without failing the check.
            EXPECT_EQ(r->entryFlags & EXPFILE_REGION, EXPFILE_REGION);
            // Start and length of Verse, 1 and 2, in the scaled units of Region.
            EXPECT_EQ(r->regionStart, 10000000);
            EXPECT_EQ(r->regionLength, 20000000);
            return 0;  // the window destroys the list
        }
        return Describe(d, code, n);
    };
    Open({"a.wav"}, EXPVS_REGIONLIST, EXPS_SUMMARY);
    Select({"a.wav"});
    HWND regions = Part(EXPPART_REGIONS);
    HWND header = reinterpret_cast<HWND>(SendMessageA(regions, LVM_GETHEADER, 0, 0));
    // A list without columns may have no header window at all or one with no items; both count as
    // zero.
    EXPECT_EQ(header ? SendMessageA(header, HDM_GETITEMCOUNT, 0, 0) : 0, 0);
    EXPECT_EQ(Cell(regions, 0, 0), "Verse");
    NMITEMACTIVATE dbl{};
    dbl.hdr.hwndFrom = regions;
    dbl.hdr.idFrom = EXPPART_REGIONS;
    dbl.hdr.code = NM_DBLCLK;
    dbl.iItem = 0;
    g_heard.clear();
    // The window's EXPN_OPEN arrives during this call, so the checks in the answer above run
    // before it returns.
    SendMessageA(wnd, WM_NOTIFY, EXPPART_REGIONS, reinterpret_cast<LPARAM>(&dbl));
}

}  // namespace exppreviewtest
