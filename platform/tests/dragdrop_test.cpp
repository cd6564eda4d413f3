// Files dragged in from outside: the drop block and its readers (also damaged blocks), the
// data object's CF_HDROP, registration, and the phases delivered to the drop target under the
// point (moving between windows, leaving, dropping) or as WM_DROPFILES to a window that only
// accepts files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/oleidl.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// Index 0xFFFFFFFF asks for the number of files; the loop then copies them one at a time. A name
// of 600 bytes or more would be cut, but the longest one used here has 412.
std::vector<std::string> Names(HDROP drop) {
    std::vector<std::string> names;
    const UINT n = DragQueryFileA(drop, 0xFFFFFFFFu, nullptr, 0);
    for (UINT i = 0; i < n; ++i) {
        char buf[600];
        DragQueryFileA(drop, i, buf, sizeof buf);
        names.emplace_back(buf);
    }
    return names;
}

TEST(DropBlock, NamesAndPointReadBackAndLongPathsAreWhole) {
    const std::string longPath = "/home/u/" + std::string(400, 'a') + ".wav";
    const char* files[] = {"/tmp/one.wav", longPath.c_str(), "/tmp/Ümlaut.mid"};
    HDROP drop = DragCreateDropBlock(files, 3, POINT{12, 34}, FALSE);
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(Names(drop), (std::vector<std::string>{files[0], longPath, files[2]}));
    // Without a buffer the answer is the length, not counting the final zero: 8 + 400 + 4 = 412. A
    // caller has to allocate one byte more.
    EXPECT_EQ(DragQueryFileA(drop, 1, nullptr, 0), longPath.size());
    char small[8];
    // Eight bytes hold seven characters and the zero. The result is the number copied, not the 12
    // characters of the full name.
    EXPECT_EQ(DragQueryFileA(drop, 0, small, sizeof small), 7u);
    EXPECT_STREQ(small, "/tmp/on");
    EXPECT_EQ(DragQueryFileA(drop, 3, small, sizeof small), 0u);
    POINT pt{};
    EXPECT_TRUE(DragQueryPoint(drop, &pt));
    EXPECT_EQ(pt.x, 12);
    EXPECT_EQ(pt.y, 34);
    DragFinish(drop);
}

TEST(DropBlock, DamagedBlocksGiveWhatIsWholeAndNeverReadPastTheEnd) {
    // Header only; an offset past the end; a name without its zero; wide names.
    struct Case {
        const char* what;
        // The offset of the first name, counted from the start of the block; tail holds the bytes
        // placed right after the header.
        DWORD pFiles;
        BOOL wide;
        std::vector<BYTE> tail;
        std::vector<std::string> expect;
    };
    // In the unterminated case "ab" has its zero and is returned, while "cd" runs into the end and
    // is dropped. Wide names are 16-bit units with the low byte first, so 'x', 0, '/', 0, 0, 0 is
    // "x/". In the last case half a unit follows 'x', so no terminator is found.
    const std::vector<Case> cases = {
        {"header only", sizeof(DROPFILES), FALSE, {}, {}},
        {"offset past the end", 4000, FALSE, {'a', 0, 0}, {}},
        {"unterminated", sizeof(DROPFILES), FALSE, {'a', 'b', 0, 'c', 'd'}, {"ab"}},
        {"wide", sizeof(DROPFILES), TRUE, {'x', 0, '/', 0, 0, 0, 'y', 0, 0, 0, 0, 0}, {"x/", "y"}},
        {"wide odd end", sizeof(DROPFILES), TRUE, {'x', 0, 'y'}, {}},
    };
    for (const Case& c : cases) {
        // GHND memory is zeroed, so the readers need the exact block size: a spare zero counted
        // after "cd" would make that name look complete.
        HGLOBAL h = GlobalAlloc(GHND, sizeof(DROPFILES) + c.tail.size());
        auto* base = static_cast<BYTE*>(GlobalLock(h));
        DROPFILES head{};
        head.pFiles = c.pFiles;
        head.fWide = c.wide;
        std::memcpy(base, &head, sizeof head);
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!c.tail.empty()) std::memcpy(base + sizeof head, c.tail.data(), c.tail.size());
        GlobalUnlock(h);
        EXPECT_EQ(Names(h), c.expect) << c.what;
        DragFinish(h);
    }
    // Four bytes cannot hold the DROPFILES header, so both readers have to check the block size
    // before looking at any field.
    HGLOBAL tiny = GlobalAlloc(GHND, 4);
    POINT pt{};
    EXPECT_EQ(DragQueryFileA(tiny, 0xFFFFFFFFu, nullptr, 0), 0u);
    EXPECT_FALSE(DragQueryPoint(tiny, &pt));
    DragFinish(tiny);
}

TEST(DropBlock, TheDataObjectOffersOnlyFileListsInGlobalMemory) {
    const char* files[] = {"/a/b.wav", "/c.trd"};
    IDataObject* data = DragCreateFileDataObject(files, 2);
    ASSERT_NE(data, nullptr);
    FORMATETC fmt{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    ASSERT_EQ(data->GetData(&fmt, &medium), S_OK);
    EXPECT_EQ(medium.tymed, TYMED_HGLOBAL);
    EXPECT_EQ(Names(medium.hGlobal), (std::vector<std::string>{"/a/b.wav", "/c.trd"}));
    ReleaseStgMedium(&medium);
    // ReleaseStgMedium also clears the handle, so it cannot be freed twice through this structure.
    EXPECT_EQ(medium.hGlobal, nullptr);
    FORMATETC text{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    // A wrong format and a right format in the wrong medium are told apart by their error codes.
    EXPECT_EQ(data->GetData(&text, &medium), DV_E_FORMATETC);
    FORMATETC stream{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM};
    EXPECT_EQ(data->QueryGetData(&stream), DV_E_TYMED);
    void* dt = nullptr;
    EXPECT_EQ(data->QueryInterface(IID_IDropTarget, &dt), E_NOINTERFACE);
    // Zero shows that the calls above, including the refused ones, left no extra reference behind.
    EXPECT_EQ(data->Release(), 0u);
}

// A drop target that logs its calls and answers the effect it was set to.
class LogTarget final : public IDropTarget {
public:
    explicit LogTarget(const char* name) : name_(name) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Reads the names through the data object, as a real target would, so the log shows that the
    // files arrive on entering. For two files the entry reads "left enter /x/a.wav;/x/b.trd; 1
    // 150,150".
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD keys, POINTL pt, DWORD* effect) override {
        FORMATETC fmt{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM m{};
        std::string files;
        if (data && data->GetData(&fmt, &m) == S_OK) {
            for (const std::string& n : Names(m.hGlobal)) files += n + ";";
            ReleaseStgMedium(&m);
        }
        Log("enter " + files, keys, pt);
        *effect = answer;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD keys, POINTL pt, DWORD* effect) override {
        Log("over", keys, pt);
        *effect = answer;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        log.push_back(name_ + " leave");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD keys, POINTL pt, DWORD* effect) override {
        Log("drop", keys, pt);
        *effect = answer;
        return S_OK;
    }
    // The number after the phase is the key state: MK_LBUTTON logs as 1 and MK_RBUTTON as 2. The
    // point is in screen coordinates.
    void Log(const std::string& what, DWORD keys, POINTL pt) {
        log.push_back(name_ + " " + what + " " + std::to_string(keys) + " " + std::to_string(pt.x) + "," +
                      std::to_string(pt.y));
    }
    // Shared by the targets, so the order of calls between two of them can be checked. The fixture
    // clears it before each test.
    static std::vector<std::string> log;
    // Starts at one for the test's own object. Release only counts and deletes nothing, because
    // the targets live on the stack; they have to be revoked before the test returns.
    ULONG refs = 1;
    DWORD answer = DROPEFFECT_COPY;

private:
    std::string name_;
};
std::vector<std::string> LogTarget::log;

// A window procedure has no access to the fixture, so it passes its results to the test through
// these globals.
std::vector<std::string> g_dropped;
POINT g_dropPoint{};
LRESULT CALLBACK AcceptProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_DROPFILES) {
        // The receiver of WM_DROPFILES owns the block. The names and the point have to be read
        // before DragFinish frees it.
        auto drop = reinterpret_cast<HDROP>(wParam);
        g_dropped = Names(drop);
        DragQueryPoint(drop, &g_dropPoint);
        DragFinish(drop);
        return 0;
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A borderless frame at screen position 100,100 with two children side by side: x from 100 to 299
// is the left one, 300 to 499 the right one, and y runs from 100 to 399. The points in the tests
// are chosen by this layout.
class FileDrag : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSA wc{};
        wc.lpfnWndProc = AcceptProc;
        wc.lpszClassName = "DropTestWindow";
        RegisterClassA(&wc);
        frame = CreateWindowExA(0, "DropTestWindow", "", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
        left = CreateWindowExA(0, "DropTestWindow", "", WS_CHILD | WS_VISIBLE, 0, 0, 200, 300, frame, nullptr,
                               nullptr, nullptr);
        right = CreateWindowExA(0, "DropTestWindow", "", WS_CHILD | WS_VISIBLE, 200, 0, 200, 300, frame, nullptr,
                                nullptr, nullptr);
        LogTarget::log.clear();
        g_dropped.clear();
    }
    // Destroying the frame destroys its children too.
    void TearDown() override { DestroyWindow(frame); }
    HWND frame = nullptr, left = nullptr, right = nullptr;
    const std::vector<std::string> files{"/x/a.wav", "/x/b.trd"};
};

TEST_F(FileDrag, PhasesReachTheTargetUnderThePointAndMovingOnLeavesTheFirst) {
    LogTarget leftTarget("left"), frameTarget("frame");
    ASSERT_EQ(RegisterDragDrop(left, &leftTarget), S_OK);
    EXPECT_EQ(RegisterDragDrop(left, &leftTarget), DRAGDROP_E_ALREADYREGISTERED);
    ASSERT_EQ(RegisterDragDrop(frame, &frameTarget), S_OK);
    // Registration takes one reference; the refused second attempt must not take another.
    EXPECT_EQ(leftTarget.refs, 2u);
    // Over the left child, then over the right child (which has none: its parent's target).
    EXPECT_EQ(kwplat::WinInjectFileDrag(kwplat::kFileDragEnter, files, 150, 150, MK_LBUTTON), DROPEFFECT_COPY);
    // Later phases pass no files; the list given on entering is kept for the whole drag.
    EXPECT_EQ(kwplat::WinInjectFileDrag(kwplat::kFileDragOver, {}, 160, 150, MK_LBUTTON), DROPEFFECT_COPY);
    frameTarget.answer = DROPEFFECT_NONE;
    EXPECT_EQ(kwplat::WinInjectFileDrag(kwplat::kFileDragOver, {}, 350, 150, MK_LBUTTON), DROPEFFECT_NONE);
    // The drop is delivered although the target last answered DROPEFFECT_NONE, and there is no
    // further "over" at the new point before it.
    EXPECT_EQ(kwplat::WinInjectFileDrag(kwplat::kFileDragDrop, {}, 350, 160, MK_RBUTTON), DROPEFFECT_NONE);
    // Entering produces an "enter" and an "over". The move from x = 160 to 350 makes the first
    // target leave before the next one enters, and the new one gets the file list again.
    const std::vector<std::string> expect = {
        "left enter /x/a.wav;/x/b.trd; 1 150,150",
        "left over 1 150,150",
        "left over 1 160,150",
        "left leave",
        "frame enter /x/a.wav;/x/b.trd; 1 350,150",
        "frame over 1 350,150",
        "frame drop 2 350,160",
    };
    EXPECT_EQ(LogTarget::log, expect);
    // After the drop nothing is in progress: a stray phase reaches nobody.
    EXPECT_EQ(kwplat::WinInjectFileDrag(kwplat::kFileDragOver, {}, 150, 150, 0), DROPEFFECT_NONE);
    EXPECT_EQ(LogTarget::log.size(), expect.size());
    EXPECT_EQ(RevokeDragDrop(left), S_OK);
    EXPECT_EQ(leftTarget.refs, 1u);
    EXPECT_EQ(RevokeDragDrop(left), DRAGDROP_E_NOTREGISTERED);
    EXPECT_EQ(RevokeDragDrop(frame), S_OK);
}

TEST_F(FileDrag, LeavingEndsTheDragAndRevokingMidDragTellsTheTargetFirst) {
    LogTarget target("left");
    ASSERT_EQ(RegisterDragDrop(left, &target), S_OK);
    kwplat::WinInjectFileDrag(kwplat::kFileDragEnter, files, 150, 150, 0);
    // DragLeave carries no point, so the zeros passed here do not appear in the log.
    kwplat::WinInjectFileDrag(kwplat::kFileDragLeave, {}, 0, 0, 0);
    kwplat::WinInjectFileDrag(kwplat::kFileDragEnter, files, 150, 150, 0);
    // Revoking during a drag calls DragLeave while the target is still registered. The drop that
    // follows finds no target, so "left leave" stays the last entry.
    EXPECT_EQ(RevokeDragDrop(left), S_OK);
    kwplat::WinInjectFileDrag(kwplat::kFileDragDrop, {}, 150, 150, 0);
    EXPECT_EQ(LogTarget::log, (std::vector<std::string>{"left enter /x/a.wav;/x/b.trd; 0 150,150",
                                                         "left over 0 150,150", "left leave",
                                                         "left enter /x/a.wav;/x/b.trd; 0 150,150",
                                                         "left over 0 150,150", "left leave"}));
    EXPECT_EQ(target.refs, 1u);
}

TEST_F(FileDrag, AWindowThatOnlyAcceptsFilesGetsThemAsWmDropFiles) {
    // No target, not accepting: nothing happens.
    kwplat::WinInjectFileDrag(kwplat::kFileDragEnter, files, 250, 150, 0);
    EXPECT_EQ(kwplat::WinInjectFileDrag(kwplat::kFileDragDrop, {}, 250, 150, 0), DROPEFFECT_NONE);
    // Pumping before the check makes sure that a WM_DROPFILES still in the queue would be seen.
    kwtest::PumpMessages();
    EXPECT_TRUE(g_dropped.empty());
    // Only the frame accepts files while the point lies over its left child, so the search has to
    // go up to the parent. The refused drop ended the first drag, which is why a new enter
    // follows.
    DragAcceptFiles(frame, TRUE);
    kwplat::WinInjectFileDrag(kwplat::kFileDragEnter, files, 250, 150, 0);
    EXPECT_EQ(kwplat::WinInjectFileDrag(kwplat::kFileDragDrop, {}, 250, 150, 0), DROPEFFECT_COPY);
    kwtest::PumpMessages();
    EXPECT_EQ(g_dropped, files);
    // Screen point 250,150 minus the frame's origin 100,100 gives 150,50.
    EXPECT_EQ(g_dropPoint.x, 150);  // the frame's client coordinates
    EXPECT_EQ(g_dropPoint.y, 50);
}

}  // namespace
