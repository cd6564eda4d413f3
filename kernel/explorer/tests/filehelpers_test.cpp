// The kernel's small helpers: sample counts to time, file sizes by name (a missing file, a
// sparse file past 4 GiB), library versions (the shell's answer, a library without the entry
// that must be freed again), the image-list copy, and the install wizard's questions per
// context against a wizard that answers as the test says.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/explorer/filehelpers.h"
#include "kernel/foundation/timetext.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/module.h"
#include "testing/testenv.h"

namespace {

// The result counts 100 ns units, so one second is 10,000,000. Half a unit is added before
// truncation toward zero: 1 sample at rate 3 gives 3,333,333.33 + 0.5 = 3,333,333.83, cut to
// 3,333,333. For negative counts this differs from rounding to nearest, and the third case pins
// that.
TEST(KernelHelpers, SamplesToNanoTimeRoundsThenTruncates) {
    struct Case {
        LONGLONG samples;
        DWORD rate;
        LONGLONG expected;
    };
    // Rate 0 has to give 0 instead of dividing. In the last case 2^40 samples times 10,000,000 is
    // about 1.1e19, above the signed 64-bit limit of about 9.2e18, so a plain LONGLONG product
    // would overflow before the division.
    const Case cases[] = {
        {44100, 44100, 10000000},
        {1, 3, 3333333},
        {-1, 3, -3333332},  // -3,333,333.33 + 0.5 truncated toward zero
        {12345, 0, 0},
        {88200, 44100, 20000000},
        {LONGLONG(1) << 40, 48000, 229064922453333},  // large counts stay exact enough
    };
    for (const Case& c : cases)
        EXPECT_EQ(KwSamplesToNanoTime(c.samples, c.rate), c.expected) << c.samples << " at " << c.rate;
}

TEST(KernelHelpers, FileSizeByNameReportsAMissingFileAndSizesPast4GiB) {
    const std::string dir = kwtest::MakeTempDir("filesize");
    // The 77 shows that the helper itself writes 0 on failure; starting from 0 the later check
    // would prove nothing.
    ULONGLONG size = 77;
    // The cast turns the unsigned literal into a signed HRESULT, so both sides of the comparison
    // have the same type.
    EXPECT_EQ(KwGetFileSizeByName((dir + "/missing.wav").c_str(), &size), static_cast<HRESULT>(0x8004E007u));
    EXPECT_EQ(size, 0u);

    // 5368709120 is 5 GiB, above what 32 bits can hold. A helper that dropped the high half of the
    // size would report 1073741824 here.
    const std::string big = dir + "/big.bin";
    const int fd = ::open(big.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Growing an empty file with ftruncate sets its length without writing data, so only the
    // reported size matters to the test.
    ASSERT_EQ(::ftruncate(fd, 5368709120LL), 0);  // sparse: no disk needed
    ::close(fd);
    ASSERT_EQ(KwGetFileSizeByName(big.c_str(), &size), S_OK);
    EXPECT_EQ(size, 5368709120ull);
}

// A file that can't be opened yields an empty string, so a log that was not written makes the
// attach and detach checks fail with a readable message.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(KernelHelpers, DllVersionOfTheShellAndOfALibraryWithoutTheEntry) {
    // The version is packed into 64 bits with major and minor in the high half: 0x00060000 is
    // major 6, minor 0. The low half carries the rest and is 0 here.
    EXPECT_EQ(KwGetDllVersion("Shell32.dll") >> 32, 0x00060000u);
    EXPECT_EQ(KwGetDllVersion("Shell32.dll") & 0xFFFFFFFFu, 0u);
    // A library that can't be loaded gives 0, the same answer as one without the version entry.
    // The return value alone can't tell the two apart, which is why the log is read below.
    EXPECT_EQ(KwGetDllVersion("no_such_library.dll"), 0u);

    // The test library logs its attach and detach: it must be gone again afterwards.
    const std::string log = kwtest::MakeTempDir("dllversion") + "/log.txt";
    // The variable has to be set before the call, because attach and detach both happen inside it.
    // It is removed right after, so later loads in this process don't see the path.
    setenv("KWTEST_PLUGIN_LOG", log.c_str(), 1);
    EXPECT_EQ(KwGetDllVersion(KWTEST_PLUG), 0u);
    unsetenv("KWTEST_PLUGIN_LOG");
    const std::string text = ReadAll(log);
    // "attach" proves that the library was really loaded, so the 0 above came from the missing
    // entry and not from a failed load.
    EXPECT_NE(text.find("attach"), std::string::npos) << text;
    EXPECT_NE(text.find("detach"), std::string::npos) << text;
    // A null handle means that the load count is back to zero; a leaked reference would keep the
    // module findable.
    EXPECT_EQ(GetModuleHandleA(KWTEST_PLUG), nullptr);
}

TEST(KernelHelpers, ImageListCopyHoldsTheSameImages) {
    // The list starts with room for two images and is then set to three, so the copy is taken from
    // a list that has outgrown its initial size.
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR32, 2, 2);
    ASSERT_NE(list, nullptr);
    ImageList_SetImageCount(list, 3);
    HIMAGELIST copy = KwImageList_Duplicate(list);
    ASSERT_NE(copy, nullptr);
    // The copy must be a handle of its own, since both lists are destroyed separately below.
    EXPECT_NE(copy, list);
    EXPECT_EQ(ImageList_GetImageCount(copy), 3);
    ImageList_Destroy(copy);
    ImageList_Destroy(list);
    // A null list is accepted and gives null back.
    EXPECT_EQ(KwImageList_Duplicate(nullptr), nullptr);
}

// ---- The install wizard ----------------------------------------------------------------------

struct WizardLog {
    // Indexed from 0 while the questions count from 1: answers[2] belongs to the third question.
    bool answers[3] = {true, true, true};
    std::vector<int> asked;  // 1 to 3 in the order asked
    int shown = 0;
    // Starts at -1, which differs from the option 5 passed by the test, so a missing Show call
    // can't look like a correct one.
    LONG showOption = -1;
    // The count lives here and not in the wizard, because the wizard deletes itself and the test
    // reads the count afterwards.
    LONG refs = 0;
};

struct TestWizard final : IKwFioInstallWizard {
    // The constructor counts the first reference, so whoever receives a new wizard owns it without
    // a further AddRef and must release it once.
    explicit TestWizard(WizardLog* log) : log(log) { ++log->refs; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++log->refs); }
    // The new count is kept in a local, since no member may be touched after the delete.
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = --log->refs;
        if (left == 0) delete this;
        return ULONG(left);
    }
    BOOL STDMETHODCALLTYPE AskFirst() override { return Ask(1); }
    BOOL STDMETHODCALLTYPE AskSecond() override { return Ask(2); }
    BOOL STDMETHODCALLTYPE AskThird() override { return Ask(3); }
    // The 7 is an arbitrary answer that differs from 1, the value returned when nothing is shown.
    // A caller that gets 7 therefore got it from here.
    LONG STDMETHODCALLTYPE Show(HWND, LONG option) override {
        ++log->shown;
        log->showOption = option;
        return 7;
    }
    // The question is recorded before it is answered, so one that is refused still appears in the
    // list.
    BOOL Ask(int n) {
        log->asked.push_back(n);
        return log->answers[n - 1] ? TRUE : FALSE;
    }
    WizardLog* log;
};

// A reader class that offers the wizard and nothing else.
struct TestReaderClass final : IKwReadFileClass {
    explicit TestReaderClass(WizardLog* log) : log(log) {}
    // Each successful query creates a new wizard whose constructor has already counted the
    // caller's reference. Any other interface id, IUnknown included, is refused with a null
    // pointer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        if (!IsEqualGUID(iid, IID_IKwFioInstallWizard)) return E_NOINTERFACE;
        *out = static_cast<IKwFioInstallWizard*>(new TestWizard(log));
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Only counts and does not delete: the object is a member of TestManager and ends with it.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE SetClassIndex(DWORD) override { return E_NOTIMPL; }
    DWORD STDMETHODCALLTYPE GetClassIndex() override { return 0; }
    HRESULT STDMETHODCALLTYPE SetManager(IKwFileIOManager*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClassId(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInfo(WCHAR*, DWORD, WCHAR*, DWORD, WCHAR*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProbeHeader(HANDLE, const BYTE*, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ProbeName(const WCHAR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenFile(IKwMediaFile**, HANDLE, const WCHAR*, DWORD) override { return E_NOTIMPL; }
    WizardLog* log;
    // The 1 stands for the manager's own hold. After a balanced use by the helper the count is 1
    // again.
    ULONG refs = 1;
};

// Fills in the interface methods that these tests don't need. Commas inside the parameter list are
// protected by its parentheses, so a whole signature passes as one macro argument. It suits only
// methods that return HRESULT; the others are written out.
#define KW_STUB(sig) \
    sig override { return E_NOTIMPL; }

// A manager with one reader class (key 4): found by its contents with the answer the test
// sets, by name with S_OK.
struct TestManager final : IKwFileIOManager {
    explicit TestManager(WizardLog* log) : reader(log) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // A constant count will do, because the manager is a local variable of the test and its
    // lifetime doesn't depend on references.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // The index is filled in whatever the answer, so a caller that accepts a failure code as
    // "known" still gets key 4.
    HRESULT STDMETHODCALLTYPE FindReaderForHandle(HANDLE, const WCHAR*, DWORD* index) override {
        ++byHandle;
        *index = 4;
        return handleAnswer;
    }
    HRESULT STDMETHODCALLTYPE FindReaderForName(const WCHAR*, DWORD* index) override {
        ++byName;
        *index = 4;
        return nameAnswer;
    }
    HRESULT STDMETHODCALLTYPE CreateReaderById(IKwReadFileClass** out, DWORD index) override {
        *out = nullptr;
        // Keys other than 4 fail with a null result, which is the path taken by the "no such
        // class" test.
        if (index != 4) return E_INVALIDARG;
        // The one shared reader is handed out with an added reference that the caller has to give
        // back.
        reader.AddRef();
        *out = &reader;
        return S_OK;
    }
    KW_STUB(HRESULT STDMETHODCALLTYPE GetReaderClassList(IKwFileClassEnum**))
    KW_STUB(HRESULT STDMETHODCALLTYPE GetRendererClassList(IKwFileClassEnum**))
    DWORD STDMETHODCALLTYPE GetReaderCount() override { return 1; }
    DWORD STDMETHODCALLTYPE GetRendererCount() override { return 0; }
    KW_STUB(HRESULT STDMETHODCALLTYPE InitDefault(DWORD))
    KW_STUB(HRESULT STDMETHODCALLTYPE Shutdown())
    KW_STUB(HRESULT STDMETHODCALLTYPE GetReservedWord(DWORD*))
    KW_STUB(HRESULT STDMETHODCALLTYPE CreateRendererById(IKwRenderFileClass**, DWORD))
    KW_STUB(HRESULT STDMETHODCALLTYPE CreateReaderByClsid(IKwReadFileClass**, const GUID*))
    KW_STUB(HRESULT STDMETHODCALLTYPE CreateRendererByClsid(IKwRenderFileClass**, const GUID*))
    KW_STUB(HRESULT STDMETHODCALLTYPE CreateDefaultReader(IKwReadFileClass**))
    KW_STUB(HRESULT STDMETHODCALLTYPE SetDefaultReader(IKwReadFileClass*))
    KW_STUB(HRESULT STDMETHODCALLTYPE CreateDefaultRenderer(IKwRenderFileClass**))
    KW_STUB(HRESULT STDMETHODCALLTYPE SetDefaultRenderer(IKwRenderFileClass*))
    KW_STUB(HRESULT STDMETHODCALLTYPE FindReaderByExtension(IKwReadFileClass**, const WCHAR*))
    KW_STUB(HRESULT STDMETHODCALLTYPE FindRendererByExtension(IKwRenderFileClass**, const WCHAR*))
    KW_STUB(HRESULT STDMETHODCALLTYPE OpenFile(const WCHAR*, IKwMediaFile**))
    KW_STUB(HRESULT STDMETHODCALLTYPE ForwardToRenderer(IKwRenderFileClass*))
    KW_STUB(HRESULT STDMETHODCALLTYPE LoadTemplate(IKwRenderFileClass*, IStream*, const char*))
    KW_STUB(HRESULT STDMETHODCALLTYPE SelectTemplateByName(IKwRenderFileClass*, const char*, DWORD*))
    KW_STUB(HRESULT STDMETHODCALLTYPE DeleteTemplate(IKwRenderFileClass*, const char*))
    KW_STUB(HRESULT STDMETHODCALLTYPE SaveTemplate(IKwRenderFileClass*, IStream*, DWORD))
    KW_STUB(HRESULT STDMETHODCALLTYPE Unused28(DWORD))
    KW_STUB(HRESULT STDMETHODCALLTYPE SetRendererSourceFormat(DWORD, const WAVEFORMATEX*, DWORD, const BYTE*,
                                                              const BYTE*, DWORD, const BYTE*, DWORD))
    KW_STUB(HRESULT STDMETHODCALLTYPE GetTemplateCount(DWORD, DWORD*))
    KW_STUB(HRESULT STDMETHODCALLTYPE SelectTemplate(DWORD, DWORD))
    KW_STUB(HRESULT STDMETHODCALLTYPE GetTemplateName(DWORD, DWORD, WCHAR*, DWORD))
    KW_STUB(HRESULT STDMETHODCALLTYPE GetTemplateDescription(DWORD, DWORD, WCHAR*, DWORD))
    KW_STUB(HRESULT STDMETHODCALLTYPE EditTemplate(DWORD, HWND, DWORD*, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD,
                                                   IUnknown*))
    KW_STUB(HRESULT STDMETHODCALLTYPE GetTemplateVersion(DWORD, DWORD, DWORD*))
    LONG STDMETHODCALLTYPE GetTemplateProperty(DWORD, DWORD, DWORD, void*, DWORD) override { return 0; }
    KW_STUB(HRESULT STDMETHODCALLTYPE DeleteUntitledTemplates(DWORD, char*))
    void STDMETHODCALLTYPE DeletingDestructor(DWORD) override {}
    KW_STUB(HRESULT STDMETHODCALLTYPE Init(const tKWFIOOPTIONS*))
    KW_STUB(HRESULT STDMETHODCALLTYPE SetTempFolder(const WCHAR*))
    KW_STUB(HRESULT STDMETHODCALLTYPE GetTempFolder(WCHAR*, DWORD))

    TestReaderClass reader;
    // Set by a test before the call to choose the outcome of each look-up.
    HRESULT handleAnswer = S_OK, nameAnswer = S_OK;
    int byHandle = 0, byName = 0;
};

// Context 1 asks the second question, 2 the third, 3 the first, and 4 the third and then the
// first; 0 and 9 ask nothing. The first "no" ends the call with 1. For context 4 with a refused
// third question, asked is {3} and Show is not reached.
TEST(InstallWizard, EachContextAsksItsQuestionsBeforeShowing) {
    // answers: first, second, third; shown: whether the wizard ran (else 1 comes back).
    struct Case {
        LONG context;
        bool first, second, third;
        std::vector<int> asked;
        bool shown;
    };
    const Case cases[] = {
        {1, true, true, true, {2}, true},       {1, true, false, true, {2}, false},
        {2, false, false, true, {3}, true},     {2, true, true, false, {3}, false},
        {3, true, false, false, {1}, true},     {3, false, true, true, {1}, false},
        {4, true, false, true, {3, 1}, true},   {4, false, true, true, {3, 1}, false},
        {4, true, true, false, {3}, false},  // a no to the third never asks the first
        {0, false, false, false, {}, true},     {9, false, false, false, {}, true},
    };
    for (const Case& c : cases) {
        // A fresh log and manager for each case keep questions and counts from adding up. The log
        // comes first because the manager's reader holds a pointer to it.
        WizardLog log;
        log.answers[0] = c.first;
        log.answers[1] = c.second;
        log.answers[2] = c.third;
        TestManager manager(&log);
        // Key 4 matches the one class of the manager, and the last argument, 5, has to arrive
        // unchanged in Show.
        const LONG result = KwShowFioInstallWizard(nullptr, &manager, 4, TRUE, c.context, 5);
        EXPECT_EQ(log.asked, c.asked) << "context " << c.context;
        EXPECT_EQ(log.shown, c.shown ? 1 : 0) << "context " << c.context;
        // The wizard's own answer, 7, is passed through; 1 means that it was not shown.
        EXPECT_EQ(result, c.shown ? 7 : 1) << "context " << c.context;
        if (c.shown) {
            EXPECT_EQ(log.showOption, 5);
        }
        // Checked for refused cases too: a "no" must not skip the release of the wizard or of the
        // class object.
        EXPECT_EQ(log.refs, 0) << "the wizard is released";
        EXPECT_EQ(manager.reader.refs, 1u) << "the class object is released";
    }
}

// A missing manager or class gives the same 1 as a refused question, so callers can't tell these
// apart by the result.
TEST(InstallWizard, NothingToShowAnswersOne) {
    WizardLog log;
    TestManager manager(&log);
    EXPECT_EQ(KwShowFioInstallWizard(nullptr, nullptr, 4, TRUE, 0, 0), 1);
    EXPECT_EQ(KwShowFioInstallWizard(nullptr, &manager, 9, TRUE, 0, 0), 1);  // no such class
    EXPECT_EQ(KwShowFioInstallWizard(nullptr, &manager, 4, FALSE, 0, 0), 1);  // no renderer class
    EXPECT_EQ(log.shown, 0);
}

TEST(InstallWizard, ByFileFindsTheReaderByContentsThenByName) {
    const std::string dir = kwtest::MakeTempDir("wizardfile");
    const std::string file = dir + "/song.xyz";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the helper opens it.
    std::ofstream(file) << "not a known format";
    struct Case {
        HRESULT handle, name;
        int byName;  // name look-ups made
        bool shown;
    };
    // The by-name look-up is a second try for general failures only. For the 0x8004E033 case it
    // would succeed with S_OK, so byName 0 and no wizard show that it was not made.
    const Case cases[] = {
        {S_OK, E_FAIL, 0, true},
        {static_cast<HRESULT>(0x8004E047u), E_FAIL, 0, true},  // known but not set up: the wizard's case
        {static_cast<HRESULT>(0x8004E033u), S_OK, 0, false},   // not a supported type: no second try
        {E_FAIL, S_OK, 1, true},
        {E_FAIL, E_FAIL, 1, false},
    };
    for (const Case& c : cases) {
        WizardLog log;
        TestManager manager(&log);
        manager.handleAnswer = c.handle;
        manager.nameAnswer = c.name;
        // Context 0 asks no questions, so the result depends on the reader look-up alone.
        const LONG result = KwShowFioInstallWizard(nullptr, &manager, file.c_str(), 0, 0);
        EXPECT_EQ(manager.byName, c.byName) << std::hex << c.handle;
        EXPECT_EQ(result, c.shown ? 7 : 1) << std::hex << c.handle;
    }
    WizardLog log;
    TestManager manager(&log);
    // A missing file ends the call before the look-up by contents, as the zero count below
    // confirms.
    EXPECT_EQ(KwShowFioInstallWizard(nullptr, &manager, (dir + "/missing.xyz").c_str(), 0, 0), 1);
    EXPECT_EQ(manager.byHandle, 0);
}

}  // namespace
