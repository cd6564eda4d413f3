// An instance's page as the soft synth pane shows it: the program box, the toolbar's file and
// enable buttons, and the file commands with their dialogs and error boxes. The tests run on
// the headless screen, which has no native windows: the page is the program row alone.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "kernel/foundation/comobject.h"
#include "platform/commctrl.h"
#include "platform/commdlg.h"
#include "platform/controls_list.h"
#include "platform/nativechild.h"
#include "platform/proppage.h"
#include "platform/realtime.h"
#include "platform/tests/cdlg_test_util.h"
#include "platform/window.h"
#include "platform/winsys.h"
#include "softsynths/vstsynths/tests/vstinstrument.h"
#include "softsynths/vstsynths/vstprograms.h"
#include "softsynths/vstsynths/vstsynth.h"
#include "testing/rtalloc.h"
#include "testing/testenv.h"
#include "testing/wintest.h"

namespace vsteditorpagetest {
namespace {

using namespace vsti;

// Each test shows an instance's property page in a window and works it as a user would, by sending
// the page's dialog the commands of its controls. Shown creates the instance, gets the page
// through its MIDI port, gives it the instance and a CountingSite, and activates it. Results are
// then read from the plugin itself, from the record the test instrument keeps, and from the site's
// count of dirty notices. Commands that open a modal dialog return only when it closes, so the
// steps that answer it must be scripted beforehand.
class CountingSite final : public KwComObject<IPropertyPageSite> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPageSite);
    }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
        if (flags & PROPPAGESTATUS_DIRTY) ++dirty;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override {
        if (locale) *locale = 0x0409;
        return S_OK;
    }
    // There is no container to give; the pointer is cleared so the page never holds a stale one.
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    // S_FALSE tells the page that the site did not use the key, so the page handles it itself.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
    int dirty = 0;
};

// An instance of a test instrument with its page shown in a window of its own.
struct Shown {
    VstSynthEntry entry{};
    VstSynth* synth = nullptr;
    TestInstrumentRecord* record = nullptr;
    IPropertyPage* page = nullptr;
    CountingSite* site = nullptr;
    HWND parent = nullptr;

    // If the instance cannot be created the rest stays null, which the destructor and Dialog's
    // callers have to allow for.
    explicit Shown(const char* stem) {
        // The entry starts zeroed and the last byte is never written, so a path that is too long
        // is still terminated.
        std::strncpy(entry.path, vstitest::Instrument(stem).c_str(), sizeof entry.path - 1);
        EXPECT_EQ(VstSynth_Create(&entry, &synth), S_OK) << stem;
        if (!synth) return;
        record = vstitest::RecordOf(stem);
        // The record is reached only once the library is loaded here. Clearing it now makes its
        // counters start with the page and leaves out what creating the instance did.
        if (record) std::memset(record, 0, sizeof *record);
        IKWMIDIOutPort* port = nullptr;
        VstSynth_AsSoftSynth(synth)->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&port));
        EXPECT_EQ(port->QueryPortInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page)), S_OK);
        // The port was needed only to ask for the page, which holds a reference of its own.
        port->Release();
        site = new CountingSite;
        site->AddRef();
        IUnknown* object = VstSynth_AsSoftSynth(synth);
        // The instance and the site are given before Activate, so the page has something to fill
        // its controls from when it is built.
        EXPECT_EQ(page->SetObjects(1, &object), S_OK);
        EXPECT_EQ(page->SetPageSite(site), S_OK);
        parent = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 40, 40, 720, 420, nullptr, nullptr, nullptr,
                                 nullptr);
        const RECT at{0, 0, 700, 400};
        EXPECT_EQ(page->Activate(parent, &at, FALSE), S_OK);
        page->Show(SW_SHOWNORMAL);
        kwtest::PumpMessages();
    }
    // The page goes first, letting go of its window, the instance and the site, and only then are
    // those three given up.
    ~Shown() {
        if (page) {
            page->Deactivate();
            page->SetObjects(0, nullptr);
            page->SetPageSite(nullptr);
            page->Release();
        }
        if (site) site->Release();
        if (parent) DestroyWindow(parent);
        if (synth) VstSynth_Release(synth);
    }
    // The page's dialog is the only child of the parent window, so the first child is enough.
    HWND Dialog() const { return GetWindow(parent, GW_CHILD); }
    HWND Item(int id) const { return GetDlgItem(Dialog(), id); }
    // Reads what the box lists; PluginName reads what the plugin holds. The tests compare both,
    // since the page has to keep them alike.
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        HWND box = Item(kEditPrograms);
        const int n = int(SendMessageA(box, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[64] = "";
            SendMessageA(box, CB_GETLBTEXT, WPARAM(i), LPARAM(text));
            out.push_back(text);
        }
        return out;
    }
    std::string PluginName(int index) const {
        char name[64] = {};
        VstSynth_Plug(synth)->Call(effGetProgramNameIndexed, index, -1, name, 0);
        return name;
    }
    int Program() const { return int(VstSynth_Plug(synth)->Call(effGetProgram, 0, 0, nullptr, 0)); }
    // Toolbar buttons are not windows, so their state is asked of the toolbar and not with
    // IsWindowEnabled.
    bool ButtonEnabled(int id) const {
        return SendMessageA(Item(kEditToolbar), TB_ISBUTTONENABLED, WPARAM(id), 0) != 0;
    }
    bool ButtonChecked(int id) const {
        return SendMessageA(Item(kEditToolbar), TB_ISBUTTONCHECKED, WPARAM(id), 0) != 0;
    }
    // Ids from 1000 on are controls and send their own window along; smaller ones are toolbar
    // commands and send the toolbar. The message is sent, not posted, so the command's effects can
    // be checked right after the call.
    void Command(int id, int code = 0) const {
        SendMessageA(Dialog(), WM_COMMAND, MAKEWPARAM(id, code), LPARAM(id >= 1000 ? Item(id) : Item(kEditToolbar)));
    }
};

// Every text of a box's controls, joined.
std::string BoxText(HWND box) {
    // Joining the texts lets a test look for a message without knowing which control shows it.
    std::string all;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char text[512] = "";
        GetWindowTextA(c, text, sizeof text);
        all += text;
        all += "\n";
    }
    return all;
}

TEST(VstEditorPage, ProgramsWithoutNamesAreNamedAndThePluginKeepsTheNames) {
    Shown s("nonames");
    ASSERT_NE(s.Dialog(), nullptr);
    EXPECT_EQ(s.Entries(), (std::vector<std::string>{"Preset 1", "Preset 2", "Preset 3"}));
    // The plugin renames only its current program, so naming all three means stepping through
    // them, and the next check is that the first one is current again.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.PluginName(i), "Preset " + std::to_string(i + 1));
    EXPECT_EQ(s.Program(), 0) << "the current program comes back";

    // Choosing an entry makes its program current and tells the site.
    HWND box = s.Item(kEditPrograms);
    // Setting the selection by message raises no CBN_SELCHANGE, so the notice is sent by hand.
    SendMessageA(box, CB_SETCURSEL, 1, 0);
    s.Command(kEditPrograms, CBN_SELCHANGE);
    EXPECT_EQ(s.Program(), 1);
    EXPECT_EQ(s.site->dirty, 1);

    // The box emptied and left: the current program gets the made name back.
    s.PluginName(1);
    // The name is changed behind the page's back, so "Preset 2" can only come from the page making
    // it anew: program index 1 plus one.
    VstSynth_Plug(s.synth)->Call(effSetProgramName, 0, 0, const_cast<char*>("Pad"), 0);
    SetWindowTextA(box, "");
    s.Command(kEditPrograms, CBN_KILLFOCUS);
    EXPECT_EQ(s.PluginName(1), "Preset 2");
    // A typed name is given as it is.
    SetWindowTextA(box, "Warm Pad");
    s.Command(kEditPrograms, CBN_KILLFOCUS);
    EXPECT_EQ(s.PluginName(1), "Warm Pad");
    EXPECT_EQ(s.Entries()[1], "Warm Pad");
    // One notice for the chosen program, one for the restored name and one for the typed name.
    EXPECT_EQ(s.site->dirty, 3);
}

TEST(VstEditorPage, EnableButtonFollowsAndSwitchesTheEvents) {
    Shown s("sine");
    EXPECT_EQ(s.Entries(), (std::vector<std::string>{"Bass", "Lead"}));
    EXPECT_TRUE(s.ButtonChecked(kEditCmdEnable));
    for (int id : {kEditCmdSavePreset, kEditCmdOpenPreset, kEditCmdSaveBank, kEditCmdOpenBank})
        EXPECT_TRUE(s.ButtonEnabled(id)) << id;
    s.Command(kEditCmdEnable);
    EXPECT_FALSE(s.ButtonChecked(kEditCmdEnable));
    EXPECT_EQ(s.record->lastMains, 0);
    // Counted from here, the second press must bring exactly one change of the mains, and it must
    // leave them on.
    const int changes = s.record->mainsChanges;
    s.Command(kEditCmdEnable);
    EXPECT_EQ(s.record->mainsChanges, changes + 1);
    EXPECT_EQ(s.record->lastMains, 1);
}

TEST(VstEditorPage, WithoutProgramsTheBoxAndFileButtonsAreDisabled) {
    Shown s("noprograms");
    EXPECT_FALSE(IsWindowEnabled(s.Item(kEditPrograms)));
    for (int id : {kEditCmdSavePreset, kEditCmdOpenPreset, kEditCmdSaveBank, kEditCmdOpenBank})
        EXPECT_FALSE(s.ButtonEnabled(id)) << id;
    // Switching the instance on and off needs no program, so this button stays usable.
    EXPECT_TRUE(s.ButtonEnabled(kEditCmdEnable));
}

TEST(VstEditorPage, HeadlessPageIsTheProgramRowWithoutAnEditor) {
    Shown s("sine");
    // The instrument does have an editor. Without a native child to put it in, the page hides the
    // host and never opens it.
    EXPECT_EQ(NativeChild_Create(s.Item(kEditHost)), nullptr);
    EXPECT_FALSE(IsWindowVisible(s.Item(kEditHost)));
    EXPECT_EQ(s.record->editOpens, 0);
    PROPPAGEINFO info{};
    // The structure's size is filled in before the call, as the interface requires, and the
    // returned title is the caller's to free.
    info.cb = sizeof info;
    ASSERT_EQ(s.page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"VSTi Soft Synth");
    CoTaskMemFree(info.pszTitle);
    RECT r{};
    GetWindowRect(s.Dialog(), &r);
    EXPECT_GT(info.size.cx, 300);
    EXPECT_GT(info.size.cy, 150);
    // The instance's size requests find nothing to size.
    SendMessageA(s.Dialog(), kVstSizeMessage, 400, 300);
    // A width of 400 was asked for; a host that is not 400 wide shows that the request was passed
    // over.
    RECT host{};
    GetWindowRect(s.Item(kEditHost), &host);
    EXPECT_NE(host.right - host.left, 400);
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    // The picture is kept for looking at; the test checks only that it could be read and written.
    ASSERT_TRUE(kwplat::WinReadWindowPixels(s.parent, px, w, h));
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("vstsynths") + "/vsti_editor_page_headless.png", px, w, h));
}

// While the page shows the instance, the render's idle request is left for the page's window:
// nothing is posted from the mixing thread, nothing allocated there.
TEST(VstEditorPage, TheRenderLeavesItsIdleRequestForThePage) {
    Shown s("sine");
    IKWSoftSynth* soft = VstSynth_AsSoftSynth(s.synth);
    IKWMIDIOutPort* port = nullptr;
    ASSERT_EQ(soft->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&port)), S_OK);
    ASSERT_EQ(port->Open(0, 0, nullptr, nullptr, 0), S_OK);
    // Two channels of 4-byte floats make 8 bytes a frame, so a second takes 44100 * 8 = 352800
    // bytes. Blocks of 256 frames then need the 512 floats of the output buffer.
    WAVEFORMATEX mix{};
    mix.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    mix.nChannels = 2;
    mix.nSamplesPerSec = 44100;
    mix.wBitsPerSample = 32;
    mix.nBlockAlign = 8;
    mix.nAvgBytesPerSec = 44100 * 8;
    ASSERT_EQ(soft->Prepare(&mix, 256), S_OK);
    ASSERT_EQ(port->StartImmediate(), S_OK);
    std::vector<float> out(512);
    // Taken after the buffer is allocated and everything is started, so a rise can come only from
    // the blocks rendered below.
    const long long before = kwtest::RealTimeAllocations();
    for (int b = 0; b < 8; ++b) {
        KwRealTimeScope mark;
        EXPECT_EQ(soft->Render(out.data(), 0, 256), 256);
    }
    EXPECT_EQ(kwtest::RealTimeAllocations(), before) << "the render allocated";
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, s.Dialog(), kVstIdleMessage, kVstIdleMessage, PM_NOREMOVE))
        << "posted from the render";
    // The request was made all the same: it waits in the plugin until the page's window takes it.
    EXPECT_TRUE(VstSynth_Plug(s.synth)->TakeIdleRequest());
    port->StopImmediate();
    soft->Unprepare();
    port->Close();
    port->Release();
}

TEST(VstEditorPage, FileCommandsSaveAndOpenThroughTheDialogsAndNameTheForeignFile) {
    const std::string dir = kwtest::MakeTempDir("vsteditorpage");
    {
        // The other instrument lives only in this block; its page and instance are gone before the
        // next one is shown, and just its preset file remains.
        Shown other("other");
        ASSERT_EQ(VstSynth_SaveProgramFile(other.synth, (dir + "/other.fxp").c_str()), S_OK);
    }
    Shown s("sine");
    // 0.375 is exact in binary, so the value read back from the file can be compared without a
    // tolerance.
    VstSynth_Plug(s.synth)->SetParameter(0, 0.375f);
    std::string title;
    // The steps run later, while the command waits in its dialog, so the name is captured by value
    // and only title, which outlives them, by reference. OK is posted, so the step has returned
    // before the dialog closes. Each call is followed by the command and then by StopScript.
    auto choose = [&](const std::string& name) {
        cdtest::Script({[&title] {
                            char text[256] = "";
                            GetWindowTextA(GetActiveWindow(), text, sizeof text);
                            title = text;
                        },
                        [name] { SetDlgItemTextA(GetActiveWindow(), edt1, name.c_str()); },
                        [] { PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }});
    };
    // Saved under a name without extension: the extension is added.
    choose(dir + "/mine");
    s.Command(kEditCmdSavePreset);
    cdtest::StopScript();
    EXPECT_FALSE(cdtest::g_gaveUp);
    EXPECT_EQ(title, "Save VSTi Effect Preset - Test Sine");
    // A file that is not there would read as 0 bytes, so the size shows both that the extension
    // was added and that the preset was written.
    std::ifstream saved(dir + "/mine.fxp", std::ios::binary);
    EXPECT_EQ(std::vector<char>(std::istreambuf_iterator<char>(saved), {}).size(), 64u);
    EXPECT_STREQ(VstSynth_Plug(s.synth)->LastFolder(), dir.c_str());

    // Reset to zero, so that 0.375 can only come back out of the file.
    VstSynth_Plug(s.synth)->SetParameter(0, 0.0f);
    const int dirtyBefore = s.site->dirty;
    choose(dir + "/mine.fxp");
    s.Command(kEditCmdOpenPreset);
    cdtest::StopScript();
    EXPECT_EQ(title, "Open VSTi Effect Preset - Test Sine");
    EXPECT_EQ(VstSynth_Plug(s.synth)->GetParameter(0), 0.375f);
    EXPECT_EQ(s.site->dirty, dirtyBefore + 1);

    // Another instrument's preset: the box names the file and nothing changes.
    std::string box;
    // The error box opens inside the same command once the file dialog has closed. The third step
    // reads it and then presses OK, without which the command would not return.
    cdtest::Script({[dir] { SetDlgItemTextA(GetActiveWindow(), edt1, (dir + "/other.fxp").c_str()); },
                    [] { PostMessageA(GetActiveWindow(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); },
                    [&box] {
                        HWND d = GetActiveWindow();
                        box = BoxText(d);
                        PostMessageA(d, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                    }});
    s.Command(kEditCmdOpenPreset);
    cdtest::StopScript();
    EXPECT_NE(box.find("Error opening preset for Test Sine - This file other.fxp is not for this VSTi."),
              std::string::npos)
        << box;
    // The refused file leaves the value as the earlier preset set it, and the site hears of no
    // change.
    EXPECT_EQ(VstSynth_Plug(s.synth)->GetParameter(0), 0.375f);
    EXPECT_EQ(s.site->dirty, dirtyBefore + 1);

    // A bank saved and opened keeps the program that was current.
    SendMessageA(s.Item(kEditPrograms), CB_SETCURSEL, 1, 0);
    s.Command(kEditPrograms, CBN_SELCHANGE);
    choose(dir + "/all.fxb");
    s.Command(kEditCmdSaveBank);
    cdtest::StopScript();
    EXPECT_EQ(title, "Save VSTi Effect Bank - Test Sine");
    // Program 1 was chosen and not 0, so that falling back to the first program would show, both
    // after the saving here and after the opening below.
    EXPECT_EQ(s.Program(), 1);
    choose(dir + "/all.fxb");
    s.Command(kEditCmdOpenBank);
    cdtest::StopScript();
    EXPECT_EQ(title, "Open VSTi Effect Bank - Test Sine");
    EXPECT_EQ(s.Program(), 1);
    EXPECT_EQ(s.Entries(), (std::vector<std::string>{"Bass", "Lead"}));
}

}  // namespace
}  // namespace vsteditorpagetest
