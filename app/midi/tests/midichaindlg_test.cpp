// The MIDI plug-in chain dialog over a host that records what it is asked, and over a MIDI
// track's own chain with the transposing test plug-in: OK without a change, what is offered
// and what may be removed, the host brought to the dialog's chain (added, removed, reordered),
// a plug-in the host refuses reported, the titles by kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/midi/midichaindlg.h"
#include "app/midi/midiplugchain.h"
#include "app/midi/tests/midihost.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/plugins/tests/plugins/miditranspose.h"
#include "platform/commctrl_views.h"
#include "platform/tests/cdlg_test_util.h"
#include "testing/wintest.h"

namespace {

tKWOMPS_PLUGIN_INFO Plug(const char* name, LONG order = 0, DWORD flags = 0) {
    tKWOMPS_PLUGIN_INFO d{};
    d.clsid.Data1 = 0xA000u + static_cast<unsigned char>(name[0]);
    d.type = 0x101;
    d.kind = KWMIDICHAIN_FX;
    d.order = order;
    d.flags = flags;
    std::snprintf(d.name, sizeof d.name, "%s", name);
    return d;
}

// A host holding its chain in a list and recording every change it is asked for.
struct FakeHost : IKwMidiChainHost {
    std::vector<tKWOMPS_PLUGIN_INFO> chain;
    std::vector<std::string> calls;
    std::string refuse;  // a name Connect refuses
    HRESULT GetOwnerName(char* buffer, LONG size) override {
        std::snprintf(buffer, size_t(size), "Piano");
        return S_OK;
    }
    HRESULT GetConnected(LONG index, tKWOMPS_PLUGIN_INFO** out) override {
        *out = index >= 0 && size_t(index) < chain.size() ? &chain[size_t(index)] : nullptr;
        return *out ? S_OK : S_FALSE;
    }
    HRESULT Connect(const tKWOMPS_PLUGIN_INFO* info) override {
        calls.push_back(std::string("connect ") + info->name);
        if (refuse == info->name) return E_FAIL;
        chain.push_back(*info);
        return S_OK;
    }
    HRESULT Remove(LONG index) override {
        calls.push_back(std::string("remove ") + chain[size_t(index)].name);
        chain.erase(chain.begin() + index);
        return S_OK;
    }
    std::string Orders() const {
        std::string s;
        for (const auto& c : chain) s += std::string(c.name) + "=" + std::to_string(c.order) + " ";
        return s;
    }
};

HWND Dlg() {
    return GetActiveWindow();
}
std::vector<std::string> Rows(int id) {
    std::vector<std::string> out;
    HWND view = GetDlgItem(Dlg(), id);
    const LRESULT n = SendMessageA(view, LVM_GETITEMCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        char text[128] = {};
        LVITEMA item{};
        item.pszText = text;
        item.cchTextMax = sizeof text;
        SendMessageA(view, LVM_GETITEMTEXTA, WPARAM(i), reinterpret_cast<LPARAM>(&item));
        out.push_back(text);
    }
    return out;
}
void Select(int id, int row) {
    LVITEMA item{};
    item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(GetDlgItem(Dlg(), id), LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(&item));
}
void Press(int id) {
    SendMessageA(Dlg(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
}
void DoubleClick(int id) {
    NMHDR header{GetDlgItem(Dlg(), id), UINT_PTR(id), NM_DBLCLK};
    SendMessageA(Dlg(), WM_NOTIFY, WPARAM(id), reinterpret_cast<LPARAM>(&header));
}
bool Enabled(int id) {
    return IsWindowEnabled(GetDlgItem(Dlg(), id)) != FALSE;
}
void Ok() {
    PostMessageA(Dlg(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

struct ChainDialog : ::testing::Test {
    HWND owner = nullptr;
    FakeHost host;
    MidiChainDlgRecord record{};
    void SetUp() override {
        owner = ctltest::MakeParent(700, 500);
        record.host = &host;
        record.kind = KWMIDICHAIN_FX;
        record.available = {Plug("Arp"), Plug("Chord"), Plug("Echo")};
    }
    void TearDown() override {
        cdtest::StopScript();
        DestroyWindow(owner);
    }
    void Connected(std::initializer_list<tKWOMPS_PLUGIN_INFO> list) {
        host.chain = list;
        record.connected = list;
    }
};

TEST_F(ChainDialog, OkWithoutAChangeTouchesNothing) {
    Connected({Plug("Arp", 0)});
    std::vector<std::string> available, connected;
    std::string title;
    cdtest::Script({[&] {
        char text[256] = {};
        GetWindowTextA(Dlg(), text, sizeof text);
        title = text;
        available = Rows(KWMIDICHAIN_AVAILABLE);
        connected = Rows(KWMIDICHAIN_CONNECTED);
        Ok();
    }});
    EXPECT_EQ(FxChain_EditChainDlg(owner, &record), 1);
    EXPECT_EQ(title, "OPT MIDI FX Plug-In Chooser - Piano");
    // MIDI FX may be connected more than once: every available one is offered.
    EXPECT_EQ(available, (std::vector<std::string>{"Arp", "Chord", "Echo"}));
    EXPECT_EQ(connected, (std::vector<std::string>{"Arp"}));
    EXPECT_TRUE(host.calls.empty());
    EXPECT_FALSE(cdtest::g_gaveUp);
}

// An editor plug-in is offered only while it is not connected; a fixed one cannot be
// removed by the button nor by a double-click.
TEST_F(ChainDialog, EditorPlugInsOfferedOnceAndFixedOnesStay) {
    record.kind = KWMIDICHAIN_EDITOR;
    Connected({Plug("Arp", 0), Plug("Chord", 1, KWMIDICHAIN_FIXED)});
    std::vector<std::vector<std::string>> offered;
    bool removeOnFixed = true, removeOnFree = false;
    cdtest::Script({[&] {
        offered.push_back(Rows(KWMIDICHAIN_AVAILABLE));
        Select(KWMIDICHAIN_CONNECTED, 1);
        removeOnFixed = Enabled(KWMIDICHAIN_REMOVE);
        DoubleClick(KWMIDICHAIN_CONNECTED);
        Press(KWMIDICHAIN_REMOVE);
        offered.push_back(Rows(KWMIDICHAIN_CONNECTED));
        Select(KWMIDICHAIN_CONNECTED, 0);
        removeOnFree = Enabled(KWMIDICHAIN_REMOVE);
        Press(KWMIDICHAIN_REMOVE);
        offered.push_back(Rows(KWMIDICHAIN_AVAILABLE));
        Ok();
    }});
    EXPECT_EQ(FxChain_EditChainDlg(owner, &record), 0);
    ASSERT_EQ(offered.size(), 3u);
    EXPECT_EQ(offered[0], (std::vector<std::string>{"Echo"}));
    EXPECT_FALSE(removeOnFixed);
    EXPECT_EQ(offered[1], (std::vector<std::string>{"Arp", "Chord"}));
    EXPECT_TRUE(removeOnFree);
    EXPECT_EQ(offered[2], (std::vector<std::string>{"Arp", "Echo"}));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"remove Arp"}));
    EXPECT_EQ(host.Orders(), "Chord=0 ");
}

// Adding, moving and OK: the host connects the new plug-in after the others, then every
// connected plug-in gets the dialog's order.
TEST_F(ChainDialog, AddAndMoveBringTheHostToTheDialogsChain) {
    Connected({Plug("Arp", 0)});
    std::vector<std::string> connected;
    bool upOnFirst = true, downOnLast = true;
    cdtest::Script({[&] {
        Select(KWMIDICHAIN_AVAILABLE, 0);
        Press(KWMIDICHAIN_ADD);  // a second Arp: MIDI FX may repeat
        Select(KWMIDICHAIN_AVAILABLE, 2);
        Press(KWMIDICHAIN_ADD);  // Echo after them, selected
        downOnLast = Enabled(KWMIDICHAIN_DOWN);
        Press(KWMIDICHAIN_UP);
        Select(KWMIDICHAIN_CONNECTED, 0);
        upOnFirst = Enabled(KWMIDICHAIN_UP);
        connected = Rows(KWMIDICHAIN_CONNECTED);
        Ok();
    }});
    EXPECT_EQ(FxChain_EditChainDlg(owner, &record), 0);
    EXPECT_FALSE(downOnLast);
    EXPECT_FALSE(upOnFirst);
    EXPECT_EQ(connected, (std::vector<std::string>{"Arp", "Echo", "Arp"}));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"connect Echo", "connect Arp"}));
    EXPECT_EQ(host.Orders(), "Arp=0 Echo=1 Arp=2 ");
}

// A plug-in the host refuses is reported by name and left out of the chain.
TEST_F(ChainDialog, ARefusedPlugInIsReported) {
    host.refuse = "Chord";
    std::vector<std::string> boxes;
    KwMsgBoxSetAppData(nullptr, owner, "Test");  // boxes belong to this (the UI) thread
    ASSERT_TRUE(KwMsgBoxSetHook(
        [](void* data, HWND, const char* text, const char*, unsigned) {
            static_cast<std::vector<std::string>*>(data)->push_back(text);
            return IDOK;
        },
        &boxes));
    cdtest::Script({[&] {
        Select(KWMIDICHAIN_AVAILABLE, 1);
        Press(KWMIDICHAIN_ADD);
        Select(KWMIDICHAIN_AVAILABLE, 0);
        Press(KWMIDICHAIN_ADD);
        Ok();
    }});
    EXPECT_EQ(FxChain_EditChainDlg(owner, &record), 0);
    KwMsgBoxSetHook(nullptr, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("\"Chord\" could not be connected"), std::string::npos) << boxes[0];
    EXPECT_EQ(host.Orders(), "Arp=0 ");
    ASSERT_EQ(record.connected.size(), 1u);
    EXPECT_STREQ(record.connected[0].name, "Arp");
}

TEST_F(ChainDialog, TitlesAndCaptionsByKind) {
    struct Case {
        LONG kind;
        bool withHost;
        const char* title;
        const char* available;
    } cases[] = {
        {KWMIDICHAIN_PANEL, true, "OPT MIDI Panel Plug-In Chooser", "Available Panel Plug-Ins"},
        {KWMIDICHAIN_FX, false, "OPT MIDI FX Plug-In Chooser - <unknown>", "Available FX Plug-Ins"},
        {KWMIDICHAIN_EDITOR, true, "OPT MIDI Editor Plug-In Chooser - Piano", "A&vailable editor plug-ins:"},
        {7, true, "OPT Plug-In Chooser", "Available OPT Plug-Ins"},
    };
    for (const Case& c : cases) {
        record.kind = c.kind;
        record.host = c.withHost ? &host : nullptr;
        std::string title, caption;
        cdtest::Script({[&] {
            char text[256] = {};
            GetWindowTextA(Dlg(), text, sizeof text);
            title = text;
            caption = cdtest::ItemText(Dlg(), KWMIDICHAIN_AVAILCAPTION);
            // Without a host OK changes nothing even after an edit.
            Select(KWMIDICHAIN_AVAILABLE, 0);
            Press(KWMIDICHAIN_ADD);
            Ok();
        }});
        EXPECT_EQ(FxChain_EditChainDlg(owner, &record), c.withHost ? 0 : 1) << c.kind;
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(caption, c.available);
    }
}

// Over a track's own chain the dialog sees only the plug-ins of its kind: the view plug-in
// beside the MIDI FX is neither listed nor removed.
TEST(MidiTrackChainDialog, EditsOnlyThePlugInsOfItsKind) {
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    ASSERT_TRUE(MidiTranspose_Register(MIDI_TRANSPOSE_PLUGIN));
    {
        miditest::Host h;
        tKWOMPS_PLUGIN_INFO t{};
        t.clsid = kMidiTransposeClsid;
        t.type = kMidiTransposeType;
        t.order = -1;
        std::snprintf(t.name, sizeof t.name, "Transpose");
        t.kind = KWMIDIPI_VIEW;
        ASSERT_EQ(MidiTrackHost_AddPlugIn(h.h, &t), S_OK);
        t.kind = KWMIDIPI_FX;
        ASSERT_EQ(MidiTrackHost_AddPlugIn(h.h, &t), S_OK);

        MidiTrackChainHost chain(h.h, KWMIDIPI_FX, "Bass");
        MidiChainDlgRecord record{};
        ASSERT_TRUE(SUCCEEDED(MidiChainDlg_Fill(&record, &chain, KWMIDIPI_FX, 0x101, 0x143)));
        ASSERT_EQ(record.connected.size(), 1u);
        HWND owner = ctltest::MakeParent(700, 500);
        cdtest::Script({[] {
            Select(KWMIDICHAIN_CONNECTED, 0);
            Press(KWMIDICHAIN_REMOVE);
            Ok();
        }});
        EXPECT_EQ(FxChain_EditChainDlg(owner, &record), 0);
        cdtest::StopScript();
        DestroyWindow(owner);
        ASSERT_EQ(MidiTrackHost_GetPlugInCount(h.h), 1);
        MidiPlugInDesc* left = nullptr;
        ASSERT_EQ(MidiTrackHost_GetPlugIn(h.h, 0, &left), S_OK);
        EXPECT_EQ(left->info.kind, KWMIDIPI_VIEW);
    }
    CoUninitialize();
}

}  // namespace
