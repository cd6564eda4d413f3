// The console's strip records: the channel groups of a master by mixer type and channel count
// and their rebuild on a change of type, the stored record (written back as read, waiting on
// the bus while no console exists and taken up when one appears, kept when the console goes),
// names cut at character boundaries, and the widths of the strips by kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/console/tests/consoletest.h"
#include "app/project/files/projreader.h"
#include "app/project/files/projwriter.h"
#include "app/render/mixer/mixersetup.h"
#include "app/render/mixer/tests/mixerstreams.h"
#include "testing/testenv.h"

namespace {

using namespace contest;
using mixertest::Bytes;
using mixertest::BytesOf;
using mixertest::StreamOf;

TEST_F(ConsoleFixture, MasterGroupsFollowTheMixerTypeAndChannelCount) {
    struct Case {
        LONG type, channels;
        std::vector<std::string> names;
        std::vector<DWORD> masks;
    };
    const Case cases[] = {
        {KWMIXER_STEREO, 2, {}, {}},
        {KWMIXER_SURROUND, 2, {}, {}},
        {KWMIXER_SURROUND, 3, {"Center"}, {4}},
        {KWMIXER_SURROUND, 4, {"Rear"}, {0x30}},
        {KWMIXER_SURROUND, 5, {"Rear", "Center"}, {0x30, 4}},
        {KWMIXER_SURROUND, 6, {"Rear", "Center", "LFE"}, {0x30, 4, 8}},
        {KWMIXER_SURROUND, 7, {"Rear", "Center", "Rear Center", "LFE"}, {0x30, 4, 0x10000, 8}},
    };
    OpenMixer({KWMIXER_STEREO, 2, 1, 0});
    OpenConsole();
    MixerStrip* m = Strip(KWBUS_MASTER, 0);
    ASSERT_NE(m, nullptr);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.channels);
        p->mixerProps.mixerType = k.type;
        p->mixerProps.channelCount = DWORD(k.channels);
        m->base.ops->changed(&m->base, KWBUSCHANGE_RECREATED);
        ASSERT_EQ(m->groupCount, LONG(k.names.size()));
        for (size_t g = 0; g < k.names.size(); ++g) {
            EXPECT_EQ(std::string(m->groups[g].name), k.names[g]);
            EXPECT_EQ(m->groups[g].mask, k.masks[g]);
            EXPECT_EQ(m->groups[g].count, k.masks[g] == 0x30 ? 2 : 1);
        }
    }
}

TEST_F(ConsoleFixture, ChangingTheMixerTypeRebuildsGroupAndPanControls) {
    OpenMixer({KWMIXER_SURROUND, 6, 2, 0});
    OpenConsole();
    MixerStrip* m = Strip(KWBUS_MASTER, 0);
    MixerStrip* a = Strip(KWBUS_SUB, 1);
    ASSERT_TRUE(m && a);
    EXPECT_EQ(m->groupCount, 3);
    EXPECT_NE(m->groups[0].fader, nullptr);
    EXPECT_NE(a->pan, nullptr);
    // Code 11 (the type changed to stereo): the group controls and the bus's pan and fader go.
    for (LONG code : {11L, 10L}) {
        SCOPED_TRACE(code);
        p->mixerProps.mixerType = code == 11 ? KWMIXER_STEREO : KWMIXER_SURROUND;
        m->base.ops->changed(&m->base, code);
        a->base.ops->changed(&a->base, code);
        EXPECT_EQ(m->groups[0].fader, nullptr);
        EXPECT_EQ(a->pan, nullptr);
        EXPECT_EQ(a->fader, nullptr);
        if (code == 10) {
            EXPECT_EQ(m->groupCount, 3);
        }
        Paint();  // the next paint creates them again for the new type
        EXPECT_EQ(a->pan != nullptr, code == 10);
        EXPECT_NE(a->fader, nullptr);
    }
}

TEST(ConsoleNames, CutAtCharacterBoundaries) {
    char out[8];
    const struct {
        const char* in;
        const char* expected;
    } cases[] = {{"Bus A", "Bus A"}, {"abcdefgh", "abcdefg"}, {"abcde\xC3\xA9", "abcde\xC3\xA9"},
                 {"abcdef\xC3\xA9", "abcdef"}, {"abcd\xE2\x82\xAC\xE2\x82\xAC", "abcd\xE2\x82\xAC"}, {"", ""}};
    for (const auto& k : cases) {
        MixerWnd_CopyName(out, sizeof out, k.in);
        EXPECT_STREQ(out, k.expected) << k.in;
    }
    // A 128-byte name of two-byte characters keeps whole characters only.
    std::string longName;
    for (int i = 0; i < 100; ++i) longName += "\xC3\xA9";
    char name[KWSTRIP_NAME_MAX];
    MixerWnd_CopyName(name, sizeof name, longName.c_str());
    EXPECT_EQ(std::strlen(name), 126u);
    char tip[KWCON_TIP_MAX];
    std::string longTip(258, 'x');
    longTip += "\xE2\x82\xAC";
    MixerWnd_CopyName(tip, sizeof tip, longTip.c_str());
    EXPECT_EQ(std::strlen(tip), 258u);
}

Bytes ConsoleRecord(const tKWPROJECT* project, IKWMixerIn* bus) {
    (void)project;
    tKWLIST* streams = nullptr;
    EXPECT_EQ(ProjMixer_CaptureBusClients(bus, &streams), S_OK);
    Bytes out;
    for (LONG i = 0; streams && i < streams->nItems; ++i) {
        Bytes b = BytesOf(static_cast<IStream*>(KwList_Word(streams, i)));
        if (b.size() >= 4 && b[0] == 2 && b[1] == 0 && b[2] == 0 && b[3] == 0) out = b;
    }
    ProjMixer_FreeClientStreams(streams);
    return out;
}

// A stored record as the program wrote it: key 2, reserved 7, strip id 41, 3 drops, selected
// and unlocked, reserved 9.
const Bytes kStored{2, 0, 0, 0, 7, 0, 0, 0, 41, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0};

TEST_F(ConsoleFixture, StoredRecordsSurviveAClosedPaneAndAreShownWhenItOpens) {
    OpenMixer({KWMIXER_STEREO, 2, 2, 0});
    BusStateRecord state;
    ProjMixer_InitBusState(&state);
    KwList_CreateExZ(&state.clientStreams, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0);
    void* word = StreamOf(kStored);
    KwList_InsertList(state.clientStreams, 0, &word, 1);
    ProjMixer_ApplyBusClients(&state, Bus(KWBUS_SUB, 2));
    ProjMixer_ClearBusState(&state);
    // No console: nothing reads the record, and it is written back byte for byte.
    EXPECT_EQ(MixerWnd_StripOf(Bus(KWBUS_SUB, 2)), nullptr);
    EXPECT_EQ(ConsoleRecord(p, Bus(KWBUS_SUB, 2)), kStored);

    // Through the project file with the pane closed.
    const std::string dir = kwtest::MakeTempDir("consolefile");
    const std::string path = dir + "/song.trd";
    Project_SetFileName(p, path.c_str());
    ASSERT_EQ(ProjFile_SaveToPath(p, path.c_str(), 0, nullptr), S_OK);
    tKWPROJECT* q = Project_Create();
    ASSERT_EQ(ProjFile_ReadFromPath(q, path.c_str(), nullptr), S_OK);
    Project_SetCurrent(q);
    ASSERT_EQ(ProjMixer_TakeOverEngine(q, p), S_OK);
    EXPECT_EQ(ConsoleRecord(q, ProjMixer_FindBusByKind(q, KWBUS_SUB, 2)), kStored);
    Project_Destroy(p, FALSE);
    p = q;

    // Opening the pane takes the record up: the strip is selected and unlocked.
    OpenConsole();
    MixerStrip* b = MixerWnd_StripOf(Bus(KWBUS_SUB, 2));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->stored.flags, DWORD(KWSTRIP_SELECTED | KWSTRIP_UNLOCKED));
    EXPECT_EQ(b->stored.stripId, 41);
    EXPECT_EQ(MixerWnd_GetFirstSelectedBus(c), Bus(KWBUS_SUB, 2));
    Bus(KWBUS_SUB, 2)->Release();
    // The strips made since carry zeros; a drop since raises the count that is written back.
    MixerStrip* a = MixerWnd_StripOf(Bus(KWBUS_SUB, 1));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(ConsoleRecord(p, Bus(KWBUS_SUB, 1)), Bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                                0, 0, 0, 0, 0, 0}));
    b->stored.fxDropCount++;
    Bytes raised = kStored;
    raised[12] = 4;
    EXPECT_EQ(ConsoleRecord(p, Bus(KWBUS_SUB, 2)), raised);
    // Closing the pane keeps the records' state on the buses.
    CloseConsole();
    EXPECT_EQ(MixerWnd_StripOf(Bus(KWBUS_SUB, 2)), nullptr);
    EXPECT_EQ(ConsoleRecord(p, Bus(KWBUS_SUB, 2)), raised);
}

TEST_F(ConsoleFixture, StripWidthsByKind) {
    OpenMixer({KWMIXER_STEREO, 2, 1, 1});
    OpenConsole();
    const LONG k = c->buttonWidth, b = c->buttonColumnWidth, s = c->meterScaleWidth;
    MixerStrip* master = Strip(KWBUS_MASTER, 0);
    ASSERT_NE(master, nullptr);
    const LONG w = master->meterWidth;
    ASSERT_GT(w, 0);
    const LONG base = std::max(4 * k + 22, b + s + w + 6);
    const LONG fxWide = std::max(4 * k + 16, s + 2 * (w + b) + 12);
    struct Case {
        const char* what;
        LONG showFx, showPreview;
        LONG master, bus, fx, preview;
    };
    const Case cases[] = {
        {"default", 0, 0, base, base, 0, 0},
        {"fx shown", 1, 0, base, base, fxWide, 0},
        {"preview shown", 0, 1, base, base, 0, b + s + w + 6},
        {"fx hidden again", 0, 0, base, base, 0, 0},
    };
    for (const Case& x : cases) {
        SCOPED_TRACE(x.what);
        c->showFx = x.showFx;
        c->showPreview = x.showPreview;
        MixerWnd_LayoutStrips(c);
        EXPECT_EQ(master->stripWidth, x.master);
        EXPECT_EQ(Strip(KWBUS_SUB, 1)->stripWidth, x.bus);
        EXPECT_EQ(Strip(KWBUS_FX, 0)->stripWidth, x.fx);
        EXPECT_EQ(Strip(KWBUS_PREVIEW, 0)->stripWidth, x.preview);
        LONG total = 0;
        for (LONG v : {x.master, x.bus, x.fx, x.preview}) total += v ? v + 1 : 0;
        EXPECT_EQ(MixerWnd_GetTotalWidth(c), total);
    }
    // A hidden strip is not found by position.
    Paint();
    const POINT first{1, 100};
    EXPECT_EQ(MixerWnd_StripIndexAt(c, &first), Index(KWBUS_MASTER, 0));
}

TEST_F(ConsoleFixture, SurroundWidthsAndABusOnAHardwareOutput) {
    OpenMixer({KWMIXER_SURROUND, 6, 2, 0});
    OpenConsole();
    const LONG k = c->buttonWidth, b = c->buttonColumnWidth, s = c->meterScaleWidth;
    MixerStrip* master = Strip(KWBUS_MASTER, 0);
    const LONG w = master->meterWidth;
    const LONG groups = (s + b + w + 8) + 2 * (s + w / 2 + b + 8);  // Rear pair, Center and LFE
    EXPECT_EQ(master->stripWidth, std::max(4 * k + 22, b + s + w + 6 + groups));
    // A bus feeding the mix: a one-channel fader and a pan control; on a hardware output: a
    // two-channel fader and none, until it is routed back.
    MixerStrip* a = Strip(KWBUS_SUB, 1);
    EXPECT_TRUE(a->stateFlags & KWSTRIP_MONOFADER);
    EXPECT_NE(a->pan, nullptr);
    for (LONG routing : {LONG(0), LONG(KWMIXER_TO_MASTER)}) {
        SCOPED_TRACE(routing);
        ASSERT_EQ(ProjMixer_SetBusOutput(p, KWBUS_SUB, 1, routing, 0, FALSE), S_OK);
        a = Strip(KWBUS_SUB, 1);
        Paint();
        const bool toMaster = routing == LONG(KWMIXER_TO_MASTER);
        EXPECT_EQ((a->stateFlags & KWSTRIP_MONOFADER) != 0, toMaster);
        EXPECT_EQ(a->pan != nullptr, toMaster);
    }
}

}  // namespace
