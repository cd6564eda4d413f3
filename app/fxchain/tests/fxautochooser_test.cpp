// The FX automation chooser dialog over a list of plug-ins: tabs, the check list of the selected
// plug-in, Select All / None, and OK refused while more parameters are checked than ids exist.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/fxchain/fxautochooser.h"
#include "app/trackview/envelopes/envelope_params.h"
#include "app/trackview/envelopes/envelope_services.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/spread.h"
#include "kernel/foundation/msgbox.h"
#include "platform/module.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace {

// Drives the chooser dialog with window messages over three fake plug-ins that have 3, 0 and 101
// parameters. The fixture fills a list from the fakes, hooks plug-in naming and message boxes, and
// hands that list to the dialog each test opens. Checks made in the dialog land in the list's
// `checked` flags, and `FxChooser_Apply` then turns them into envelopes in the set. Tests read the
// outcome from those flags, the set, the recorded box texts and `result`, which starts at -1 so
// that a written 0 is visible.
struct FakeFx : IPersist, IMediaParamInfo {
    DWORD count;
    GUID cls;
    FakeFx(DWORD n, BYTE tag) : count(n), cls{0x4321, 0, 0, {0, 0, 0, 0, 0, 0, 0, tag}} {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // The two interfaces are separate bases, so each id needs its own cast to hand out the
        // right pointer. A fake with a count of 0 refuses the parameter interface altogether,
        // which makes `silence` a plug-in without parameters.
        if (IsEqualGUID(iid, IID_IPersist)) *out = static_cast<IPersist*>(this);
        else if (count && IsEqualGUID(iid, IID_KwEnvelopeParamInfo)) *out = static_cast<IMediaParamInfo*>(this);
        else return *out = nullptr, E_NOINTERFACE;
        return S_OK;
    }
    // The counts are constant because the fakes are fixture members: no Release may delete them,
    // and they outlive the list that TearDown frees.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* out) override { return *out = cls, S_OK; }
    HRESULT STDMETHODCALLTYPE GetParamCount(DWORD* n) override { return *n = count, S_OK; }
    HRESULT STDMETHODCALLTYPE GetParamInfo(DWORD i, MP_PARAMINFO* info) override {
        *info = MP_PARAMINFO{};
        info->mpdMaxValue = 1;
        // Labels count from 1 while indexes count from 0, so index 0 is "Param 1", the name the
        // warning text is searched for later.
        const std::string label = "Param " + std::to_string(i + 1);
        // Copies no terminator; the zeroed struct above supplies it.
        for (size_t k = 0; k < label.size(); ++k) info->szLabel[k] = WCHAR(label[k]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetParamText(DWORD, WCHAR**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetNumTimeFormats(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSupportedTimeFormat(DWORD, GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetCurrentTimeFormat(GUID*, DWORD*) override { return E_NOTIMPL; }
};

// Tells the fakes apart by the last byte of the class id, the `tag` given to the constructor; any
// tag other than 1 or 2 gets the third name.
BOOL Name(REFCLSID cls, char* name, int size) {
    std::snprintf(name, size_t(size), cls.Data4[7] == 1 ? "Maker Gain" : cls.Data4[7] == 2 ? "Maker Silence" : "Maker Many");
    return TRUE;
}

std::vector<std::string> g_boxes;
int g_answer = IDOK;
// Takes the place of the real message box, so a test never waits for a user: it records the text
// and returns `g_answer` as the button pressed.
int Answer(void*, HWND, const char* text, const char*, unsigned) {
    g_boxes.push_back(text);
    return g_answer;
}

struct ChooserDialog : ::testing::Test {
    LONG owner = 32;
    EnvelopeSet set{};
    FxChooserList list{};
    FakeFx gain{3, 1}, silence{0, 2}, many{101, 3};
    EnvelopeHooks hooks{};
    void SetUp() override {
        KwControls_Initialize(GetModuleHandleA(nullptr));
        hooks.getPlugInName = Name;
        Envelope_SetHooks(&hooks);
        Envelope_InitSet(&set, &owner);
        ASSERT_EQ(FxChooser_InitList(&list, &set, "Track 1"), S_OK);
        // FakeFx reaches IUnknown through both of its bases, so the cast settles which one is
        // passed.
        ASSERT_EQ(FxChooser_AddPlugIn(&list, static_cast<IPersist*>(&gain), nullptr, 0), S_OK);
        ASSERT_EQ(FxChooser_AddPlugIn(&list, static_cast<IPersist*>(&silence), nullptr, 1), S_OK);
        ASSERT_EQ(FxChooser_AddPlugIn(&list, static_cast<IPersist*>(&many), nullptr, 2), S_OK);
        KwMsgBoxSetAppData(nullptr, nullptr, "chooser");
        KwMsgBoxSetHook(Answer, nullptr);
        g_boxes.clear();
        g_answer = IDOK;
    }
    // The list and the set are freed while the envelope hooks are still installed; those go last.
    void TearDown() override {
        KwMsgBoxSetHook(nullptr, nullptr);
        FxChooser_FreeList(&list);
        Envelope_FreeAll(&set);
        Envelope_SetHooks(nullptr);
    }
};

TEST_F(ChooserDialog, TabsShowEachPlugInsParametersAndOkAppliesDenseIds) {
    INT_PTR result = -1;
    HWND dlg = FxChooser_Create(nullptr, &list, 0, &result);
    ASSERT_TRUE(dlg);
    kwtest::PumpMessages();
    HWND checks = GetDlgItem(dlg, 217);
    ASSERT_TRUE(checks);
    EXPECT_EQ(SendMessageA(checks, KWSPRM_GETROWCOUNT, 0, 0), 3);
    char title[128] = "";
    GetWindowTextA(dlg, title, sizeof title);
    EXPECT_STREQ(title, "FX Automation Chooser - Track 1");

    // Param 2 checked through the list's own toggle (Space on its row), then Select All.
    SendMessageA(checks, KWSPRM_SETCURCELL, 1, 0);
    // The key message goes straight to the list, so the current cell set above decides which row
    // toggles: row 1 is `checked[1]`, "Param 2".
    SetFocus(checks);
    SendMessageA(checks, WM_KEYDOWN, VK_SPACE, 0);
    kwtest::PumpMessages();
    EXPECT_EQ(FxChooser_GetPlugIn(&list, 0)->checked[1], 1);
    kwtest::SaveWindowPng(dlg, kwtest::ScreenshotDir("app_fxchain") + "/fxautochooser.png");
    SendMessageA(dlg, WM_COMMAND, 220, 0);  // Select All

    // The plug-in without parameters: the notice and no list.
    SendMessageA(dlg, WM_COMMAND, MAKEWPARAM(205, 1), 0);
    EXPECT_FALSE(GetDlgItem(dlg, 217));
    EXPECT_TRUE(IsWindowVisible(GetDlgItem(dlg, 219)));
    kwtest::PumpMessages();
    kwtest::SaveWindowPng(dlg, kwtest::ScreenshotDir("app_fxchain") + "/fxautochooser_noparams.png");

    SendMessageA(dlg, WM_COMMAND, 214, 0);
    EXPECT_EQ(result, 0);
    ASSERT_EQ(FxChooser_Apply(&list, &set), S_OK);
    // Three checked parameters take consecutive ids: 128, 129 and 130 map to parameters 0, 1 and
    // 2, and 131 stays free.
    for (LONG id = 128; id <= 130; ++id) {
        const Envelope* e = Envelope_Find(&set, id);
        ASSERT_TRUE(e) << id;
        EXPECT_EQ(e->plugInIndex, 0);
        EXPECT_EQ(e->paramIndex, id - 128);
    }
    EXPECT_FALSE(Envelope_Find(&set, 131));
}

TEST_F(ChooserDialog, OkWith101CheckedIsRefusedWithAMessage) {
    INT_PTR result = -1;
    HWND dlg = FxChooser_Create(nullptr, &list, 2, &result);
    ASSERT_TRUE(dlg);
    kwtest::PumpMessages();
    SendMessageA(dlg, WM_COMMAND, 220, 0);  // all 101 of the third plug-in
    SendMessageA(dlg, WM_COMMAND, 214, 0);
    // 101 checks are one more than the 100 named in the message, so OK leaves `result` untouched.
    EXPECT_EQ(result, -1) << "the dialog stays open";
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_NE(g_boxes[0].find("100"), std::string::npos);
    SendMessageA(dlg, WM_COMMAND, 221, 0);  // Select None
    SendMessageA(dlg, WM_COMMAND, 214, 0);
    EXPECT_EQ(result, 0);
}

// Clearing the check of a parameter that already has an envelope asks first (the envelope goes on
// OK); only Yes clears it, and the preference skips the question.
TEST_F(ChooserDialog, UncheckingAParameterWithAnEnvelopeAsksFirst) {
    // Creates envelope 128 for the first parameter, which every case below depends on.
    FxChooser_GetPlugIn(&list, 0)->checked[0] = 1;
    ASSERT_EQ(FxChooser_Apply(&list, &set), S_OK);
    ASSERT_TRUE(Envelope_Find(&set, 128));
    AppPrefs* prefs = Prefs_Get();
    // The preference outlives this test, so its value is kept here and put back after the last
    // case.
    const BOOL saved = prefs->dontShowWarningOnDisableOfParameterInFXAutomationChooser;
    // In the preference case the answer is No, yet the check is expected to clear: that can only
    // happen if no question was asked.
    struct Case {
        const char* what;
        BOOL dontWarn;
        int answer;
        bool viaSelectNone;
        size_t boxes;
        LONG checkedAfter;
    } cases[] = {
        {"No keeps the check", FALSE, IDNO, false, 1, 1},
        {"Yes clears it", FALSE, IDYES, false, 1, 0},
        {"the preference skips the question", TRUE, IDNO, false, 0, 0},
        {"Select None asks too; No keeps it", FALSE, IDNO, true, 1, 1},
        {"Select None with Yes clears it", FALSE, IDYES, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may have cleared the check, so each one starts from a new list whose
        // checks are taken from the envelopes in the set.
        FxChooser_FreeList(&list);
        ASSERT_EQ(FxChooser_InitList(&list, &set, "Track 1"), S_OK);
        ASSERT_EQ(FxChooser_AddPlugIn(&list, static_cast<IPersist*>(&gain), nullptr, 0), S_OK);
        FxChooser_MarkExisting(&set, &list);
        FxChooserPlugIn* p = FxChooser_GetPlugIn(&list, 0);
        ASSERT_EQ(p->checked[0], 1);
        prefs->dontShowWarningOnDisableOfParameterInFXAutomationChooser = c.dontWarn;
        g_answer = c.answer;
        g_boxes.clear();
        INT_PTR result = -1;
        HWND dlg = FxChooser_Create(nullptr, &list, 0, &result);
        ASSERT_TRUE(dlg);
        kwtest::PumpMessages();
        if (c.viaSelectNone) {
            SendMessageA(dlg, WM_COMMAND, 221, 0);
        } else {
            HWND checks = GetDlgItem(dlg, 217);
            SendMessageA(checks, KWSPRM_SETCURCELL, 0, 0);
            SetFocus(checks);
            SendMessageA(checks, WM_KEYDOWN, VK_SPACE, 0);
        }
        kwtest::PumpMessages();
        // Stops the case on a wrong count, so `g_boxes[0]` below is read only when it exists.
        ASSERT_EQ(g_boxes.size(), c.boxes);
        if (c.boxes) {
            EXPECT_NE(g_boxes[0].find("Clearing the check box will delete the 'Param 1'"), std::string::npos);
        }
        EXPECT_EQ(p->checked[0], c.checkedAfter);
        // Parameters without an envelope never ask.
        if (c.viaSelectNone) {
            EXPECT_EQ(p->checked[1], 0);
        }
        // Nothing in the loop calls `FxChooser_Apply`, so the envelope is still there for the next
        // case even where its check was cleared.
        SendMessageA(dlg, WM_COMMAND, 213, 0);
    }
    prefs->dontShowWarningOnDisableOfParameterInFXAutomationChooser = saved;
}

}  // namespace
