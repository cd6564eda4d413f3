// The VST road tests' rig: the main view with the test instrument in a search folder of the
// test's own, the VST Instruments page and the soft synth chooser driven as a user drives them,
// and a MIDI tune dropped on the track view.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/prefsui/prefpagehost.h"
#include "app/project/media/bgops.h"
#include "app/project/model/track.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/softsynth.h"
#include "app/render/mixer/synthchooser.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/synthprops/synthprops.h"
#include "app/shell/tests/mainviewrig.h"
#include "app/shell/tvdrop.h"
#include "app/trackview/tvpaintevent.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/pagesite.h"
#include "platform/commctrl_views.h"
#include "platform/commdlg.h"
#include "platform/controls_list.h"
#include "platform/mmvirtual.h"
#include "platform/tests/cdlg_test_util.h"

namespace vstroad {

using namespace mainviewtest;

// The instrument host's test instrument: a sine per held note at its pitch.
inline const std::string kInstrument = KW_PROGRAM_DIR "/../softsynths/vstsynths/instruments/sine.so";

// The instrument of the archive's zynaddsubfx-vst package.
inline const char kArchiveInstrument[] = "/usr/lib/vst/ZynAddSubFX.so";

// A format-0 file at 480 ticks a beat and 120 BPM: A4 (69) from 1 s for 0.5 s.
inline bool WriteTune(const std::string& path) {
    const std::vector<unsigned char> track = {
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 500,000 us a beat
        0x87, 0x40, 0x90, 0x45, 0x64,              // tick 960: note on
        0x83, 0x60, 0x80, 0x45, 0x40,              // tick 1440: note off
        0x00, 0xFF, 0x2F, 0x00};
    // The last byte is the low byte of the track's length, taken from the vector, so an edited
    // track keeps a right header as long as it stays under 256 bytes; here it is 21.
    std::vector<unsigned char> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x01, 0xE0, 'M', 'T', 'r', 'k', 0, 0, 0,
                                       static_cast<unsigned char>(track.size())};
    file.insert(file.end(), track.begin(), track.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // A short write still goes on to fclose, which stands first in the return, so the handle is
    // closed either way; a failure that shows only when the buffer is flushed also gives false.
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

// Searches the descendants at whatever depth, since EnumChildWindows goes into grandchildren too,
// and gives the first window with the id, or null when there is none.
inline HWND FindControl(HWND window, int id) {
    struct Search {
        int id;
        HWND found;
    } search{id, nullptr};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM data) {
            auto* s = reinterpret_cast<Search*>(data);
            if (GetDlgCtrlID(child) != s->id) return TRUE;
            // Returning FALSE ends the enumeration, so a later window with the same id cannot
            // replace the first.
            s->found = child;
            return FALSE;
        },
        LPARAM(&search));
    return search.found;
}

// Entry r of the result is item r of the list; ShowPage and ChooseForTheBus rely on this when they
// set an item's state by the index of its text.
inline std::vector<std::string> ColumnTexts(HWND list, int column) {
    std::vector<std::string> out;
    const int rows = int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < rows; ++r) {
        // Cleared for each row, so no text is carried over from the row before; a text longer than
        // 299 characters is cut.
        char text[300] = "";
        LVITEMA item{};
        item.iSubItem = column;
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(r), LPARAM(&item));
        out.push_back(text);
    }
    return out;
}

// The ASSERT leaves only this function: a caller goes on after a failed capture, with the failure
// recorded.
inline void Shot(HWND window, const char* name) {
    std::vector<uint32_t> px;
    int w = 0, h = 0;
    ASSERT_TRUE(kwplat::WinReadWindowPixels(window, px, w, h));
    EXPECT_TRUE(kwtest::SavePng(kwtest::ScreenshotDir("shell") + "/" + name, px, w, h));
}

// The bus comes with a reference that the caller releases, as ChooseForTheBus does; the mixer's
// own reference is dropped here. Null when the mixer cannot be queried.
inline IKWMixerIn* FirstSynthBus() {
    IKWMixer* mixer = nullptr;
    if (Mixer_QueryAudioInterface(IID_IKWMixer, reinterpret_cast<void**>(&mixer)) != S_OK) return nullptr;
    IKWMixerIn* bus = ProjMixer_EngineBus(mixer, KWBUS_SYNTH, 0);
    mixer->Release();
    return bus;
}

// Fixture for the road from an instrument file to a playing track. A test can enable the
// instrument with ShowPage, bring in a track with DropTune, then give that track's bus a synth
// with ChooseForTheBus, which needs the synth bus that the drop leaves behind.
class VstRoad : public MainView {
protected:
    // The instrument folder, VST_PATH and the virtual devices are set before MainView::SetUp, so
    // the main view comes up with them already in place.
    void SetUp() override {
        vstDir_ = kwtest::MakeTempDir("vstroad-instruments");
        std::error_code ec;
        std::filesystem::copy_file(kInstrument, vstDir_ + "/sine.so", std::filesystem::copy_options::overwrite_existing,
                                   ec);
        ASSERT_FALSE(ec) << ec.message();
        if (withArchive_) {
            if (!std::filesystem::exists(kArchiveInstrument)) GTEST_SKIP() << "zynaddsubfx-vst is not installed";
            std::filesystem::create_symlink(kArchiveInstrument, vstDir_ + "/ZynAddSubFX.so", ec);
            ASSERT_FALSE(ec) << ec.message();
        }
        // The old value is saved before setenv replaces it, since getenv's pointer need not
        // outlive the change; TearDown puts the copy back.
        if (const char* old = std::getenv("VST_PATH")) oldPath_ = old;
        setenv("VST_PATH", vstDir_.c_str(), 1);
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Test Card;formats=s16;extensible=no"));
        ASSERT_TRUE(DirectMusic_Configure("soundfont=/usr/share/sounds/sf2/TimGM6mb.sf2;reverb=no;chorus=no"));
        MainView::SetUp();
    }
    // The main view goes down before the devices are reconfigured, so it is not running while they
    // change under it.
    void TearDown() override {
        OpenList_Free(list_);
        MainView::TearDown();
        VirtualAudio_Configure("");
        DirectMusic_Configure(nullptr);
        setenv("VST_PATH", oldPath_.c_str(), 1);
    }

    // The VST Instruments page's list, as the preferences show it: its rows' names and paths;
    // `enable` checks the row of the test instrument.
    void ShowPage(const char* enable, std::vector<std::string>* names, std::vector<std::string>* paths,
                  const char* shot = "vsti_page.png") {
        IPropertyPage* page = nullptr;
        IUnknown* cls = nullptr;
        ASSERT_EQ(Prefs_FindSoftSynthPage(&page, &cls), S_OK);
        // A property page is given its site and its objects before Activate creates its window;
        // the end of this method undoes these steps.
        IPropertyPageSite* site = KwPageSite_Create(nullptr, nullptr);
        ASSERT_NE(site, nullptr);
        EXPECT_EQ(page->SetPageSite(site), S_OK);
        EXPECT_EQ(page->SetObjects(1, &cls), S_OK);
        PROPPAGEINFO info{};
        info.cb = sizeof info;
        ASSERT_EQ(page->GetPageInfo(&info), S_OK);
        EXPECT_EQ(std::u16string(info.pszTitle), std::u16string(u"VSTi Soft Synth"));
        // GetPageInfo hands the title over to the caller, who frees it with CoTaskMemFree.
        CoTaskMemFree(info.pszTitle);
        // A visible popup owned by the frame serves as the page's parent, so that the page can be
        // laid out, painted and captured without a property sheet.
        HWND host = CreateWindowExA(0, "STATIC", "", WS_POPUP | WS_VISIBLE, 100, 100, 640, 420, frame_, nullptr,
                                    nullptr, nullptr);
        const RECT at{0, 0, 640, 420};
        ASSERT_EQ(page->Activate(host, &at, FALSE), S_OK);
        kwtest::PumpMessages();
        HWND list = FindControl(host, 1236);
        ASSERT_NE(list, nullptr);
        *names = ColumnTexts(list, 1);
        *paths = ColumnTexts(list, 3);
        char folder[300] = "";
        GetWindowTextA(FindControl(host, 1230), folder, sizeof folder);
        EXPECT_EQ(std::string(folder), vstDir_);
        // With a null `enable` the page is only read and captured; nothing is checked or applied.
        if (enable) {
            for (size_t r = 0; r < paths->size(); ++r) {
                // Rows are matched by full path, not by shown name: "sine.so" matches only the
                // copy in the test's own folder.
                if ((*paths)[r] != vstDir_ + "/" + enable) continue;
                LVITEMA state{};
                state.stateMask = LVIS_STATEIMAGEMASK;
                // State image 2 is the ticked box and 1 the empty one; the macro shifts the index
                // into bits 12 to 15, so 2 becomes 0x2000.
                state.state = INDEXTOSTATEIMAGEMASK(2);
                SendMessageA(list, LVM_SETITEMSTATE, WPARAM(r), LPARAM(&state));
            }
            // S_OK here means dirty: the page must have noticed the tick by itself, before Apply
            // is asked to store it.
            EXPECT_EQ(page->IsPageDirty(), S_OK);
            EXPECT_EQ(page->Apply(), S_OK);
        }
        kwtest::PumpMessages();
        Shot(host, shot);
        // The page's window goes before its host, and the page lets go of its objects and site
        // before the references held here are released.
        page->Deactivate();
        page->SetObjects(0, nullptr);
        page->SetPageSite(nullptr);
        page->Release();
        site->Release();
        cls->Release();
        DestroyWindow(host);
    }

    // The chooser offers the instrument named `name`; chosen, it becomes the synth of the
    // track's bus.
    void ChooseForTheBus(const std::string& name, const char* shot) {
        tKWSYNTHCHOICE choice{};
        choice.size = KWSYNTHCHOICE_SIZE;
        std::vector<std::string> rows;
        // Set up before the dialog opens, because the chooser call below returns only once the
        // dialog has closed. The lambda writes to `rows` by reference, so the names outlive the
        // dialog.
        cdtest::Script({[&] {
            HWND dialog = GetActiveWindow();
            HWND list = FindControl(dialog, KWSYNTHDLG_LIST);
            rows = ColumnTexts(list, 0);
            for (size_t r = 0; r < rows.size(); ++r) {
                if (rows[r] != name) continue;
                LVITEMA state{};
                state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
                state.state = LVIS_SELECTED | LVIS_FOCUSED;
                SendMessageA(list, LVM_SETITEMSTATE, WPARAM(r), LPARAM(&state));
            }
            // Paints the new selection at once, so that the capture shows it.
            UpdateWindow(dialog);
            Shot(dialog, shot);
            // Posted rather than sent, so the script returns before the dialog handles OK and
            // closes.
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }});
        ASSERT_EQ(FxChain_ChooseSoftSynthDlg(frame_, &choice), S_OK);
        cdtest::StopScript();
        EXPECT_NE(std::find(rows.begin(), rows.end(), name), rows.end());
        ASSERT_NE(choice.strings[1], nullptr);
        EXPECT_EQ(std::string(choice.strings[1]), name);
        IKWMixerIn* bus = FirstSynthBus();
        ASSERT_NE(bus, nullptr);
        ASSERT_EQ(ProjMixer_SetSynthPlugIn(p, bus, &choice), S_OK);
        // The strings are freed only after ProjMixer_SetSynthPlugIn has read them from the choice.
        FxChain_FreePlugInInfoStrings(&choice);
        bus->Release();
        kwtest::PumpMessages();
    }

    // Empties the project of the rig's three tracks first, so the counts at the end can come only
    // from the dropped file.
    void DropTune() {
        {
            // The lock lives in its own block and is let go before the view is told of the change
            // and messages are pumped.
            ProjectWriteLock lock(p);
            for (int i = 2; i >= 0; --i) Project_RemoveTrack(p, tracks[i], TRUE);
        }
        TrackView_OnUiChange(view, 0, 0x1 | 0x40000);
        kwtest::PumpMessages();
        const std::string path = dir_ + "/A4.mid";
        ASSERT_TRUE(WriteTune(path));
        // The point lies 3 pixels right of time 0 and 40 down in client coordinates; the drop
        // handler is given screen coordinates, hence the conversion.
        POINT at{TrackView_TimeToX(view, 0) + 3, 40};
        ClientToScreen(hwnd, &at);
        OpenList_AddFile(&list_, path.c_str());
        EXPECT_EQ(TvDrop_OnDrop(view, list_, at.x, at.y, kTvDropOver), kTvDropTaken);
        EXPECT_EQ(TvDrop_OnDrop(view, list_, at.x, at.y, kTvDropLeft), 1);
        // The import runs in the background and needs the message loop to finish; the track and
        // bus counts mean nothing before that.
        ASSERT_TRUE(shelltest::PumpUntil([] { return !BgOps_IsBusy(); }));
        ASSERT_EQ(Project_GetTrackCount(p), 1);
        EXPECT_EQ(p->mixerProps.synthBusCount, 1);
    }

    // Read by SetUp, so a test that wants the archive's instrument has to set it earlier, for
    // example in a derived fixture's constructor.
    bool withArchive_ = false;
    std::string vstDir_, oldPath_;
    // Filled by DropTune and kept until TearDown frees it, not freed straight after the drop.
    OpenList* list_ = nullptr;
};

}  // namespace vstroad
