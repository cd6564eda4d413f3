// Mixer set-up under undo: the mixer properties records ("prm " with the bus states, "prml"
// the layout only) restore the set-up exactly and redo brings the edit back, and the mixer
// branch of the persistence dispatcher writes and applies single bus states, all on the engine
// mixer of the test driver.
#include <gtest/gtest.h>

#include <cstring>

#include "app/project/document/current.h"
#include "app/project/files/persist.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/projmixer.h"
#include "app/render/mixer/tests/mixerrig.h"

namespace {

struct MixerUndoFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        MixerPrefs_SetDefaults(MixerPrefs_Get());
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        p->mixerProps.busCount = 2;
        p->mixerProps.busRouting[0] = p->mixerProps.busRouting[1] = KWMIXER_TO_MASTER;
        ASSERT_EQ(MixerRig::Open(p), S_OK);
        Project_SetCurrent(p);  // the engine's buses are the current project's
        ASSERT_NE(ProjMixer_GetBusList(p), nullptr);
        rig::SetGain(ProjMixer_GetBus(p, 1), 0.5);
        ProjMixer_GetBus(p, 1)->SetLabel("Keys");
    }
    void TearDown() override {
        Project_SetCurrent(nullptr);
        Project_Destroy(p, FALSE);
    }

    // One undo step: save the record, then change the mixer as the edit does.
    void Edit(LONG record) {
        ASSERT_EQ(Undo_Begin(p, KWACT_PROJECT_PROPERTIES, nullptr), S_OK);
        ASSERT_EQ(Undo_SaveProject(p, nullptr, record, FALSE), S_OK);
        _tmixerprops m{};
        ProjMixer_CopyMixerProps(p, &m);
        m.callbacks.busStates = nullptr;
        m.sampleRate = 96000;
        m.mixerType = KWMIXER_SURROUND;
        m.channelCount = 6;
        m.busRouting[1] = 3;
        if (record == KWUNDO_MIXERPROPS) m.busCount = 1;  // bus B goes away
        ASSERT_EQ(ProjMixer_ApplyMixerProps(p, &m, FALSE), S_OK);
        ProjMixer_GetBus(p, 0)->SetMute(TRUE);
        Undo_SetChanged(p);
        ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    }
    MixerRig engine{8};
    tKWPROJECT* p = nullptr;
};

TEST_F(MixerUndoFixture, FullRecordRestoresPropertiesAndBuses) {
    Edit(KWUNDO_MIXERPROPS);
    ASSERT_EQ(ProjMixer_GetNumBuses(p), 1);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(p->mixerProps.sampleRate, 44100);
    EXPECT_EQ(p->mixerProps.mixerType, KWMIXER_STEREO);
    EXPECT_EQ(p->mixerProps.channelCount, 2u);
    EXPECT_EQ(p->mixerProps.busRouting[1], KWMIXER_TO_MASTER);
    ASSERT_EQ(ProjMixer_GetNumBuses(p), 2);
    EXPECT_FALSE(rig::Muted(ProjMixer_GetBus(p, 0)));  // bus states came back with the record
    EXPECT_EQ(rig::Gain(ProjMixer_GetBus(p, 1)), 0.5);
    EXPECT_EQ(rig::Label(ProjMixer_GetBus(p, 1)), "Keys");
    EXPECT_EQ(rig::Name(ProjMixer_GetMasterBus(p)), "Master");

    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    EXPECT_EQ(p->mixerProps.sampleRate, 96000);
    EXPECT_EQ(ProjMixer_GetNumBuses(p), 1);
    EXPECT_TRUE(rig::Muted(ProjMixer_GetBus(p, 0)));
    EXPECT_EQ(rig::Name(ProjMixer_GetMasterBus(p)), "Surround Master");
}

TEST_F(MixerUndoFixture, LayoutRecordRestoresPropertiesOnly) {
    Edit(KWUNDO_MIXERLAYOUT);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(p->mixerProps.sampleRate, 44100);
    EXPECT_EQ(p->mixerProps.busRouting[1], KWMIXER_TO_MASTER);
    ASSERT_EQ(ProjMixer_GetNumBuses(p), 2);
    EXPECT_TRUE(rig::Muted(ProjMixer_GetBus(p, 0)));  // bus states are not part of the layout
    EXPECT_EQ(rig::Label(ProjMixer_GetBus(p, 1)), "Keys");
}

// Bus records as the mixer's edits add them: one bus (+16 index, +20 kind) is saved and only
// that bus comes back; an added or removed bus ("mxrb" kinds 1 and 2) saves the whole mixer.
TEST_F(MixerUndoFixture, BusRecordsRestoreTheirBus) {
    struct Case {
        LONG changeType;
        bool wholeMixer;
    };
    // 24 a level change, 30 routing, 23 the bus state, 27 a removal (the whole mixer).
    const Case cases[] = {{24, false}, {30, false}, {23, false}, {27, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.changeType);
        ProjMixer_GetBus(p, 1)->SetMute(FALSE);
        ProjMixer_GetBus(p, 0)->SetSolo(FALSE);
        p->mixerProps.busRouting[1] = KWMIXER_TO_MASTER;
        ASSERT_EQ(ProjMixer_OpenMixer(p, KWMIXCHG_BUSROUTING), S_OK);
        ASSERT_EQ(Undo_Begin(p, 274, nullptr), S_OK);  // "Bus B Level Change"
        ASSERT_EQ(Undo_SaveBus(p, KWBUS_SUB, 2, c.changeType), S_OK);
        ASSERT_EQ(Undo_SaveBus(p, KWBUS_SUB, 2, c.changeType), S_OK);  // once per transaction
        ProjMixer_GetBus(p, 1)->SetMute(TRUE);
        p->mixerProps.busRouting[1] = 4;
        ASSERT_EQ(ProjMixer_OpenMixer(p, KWMIXCHG_BUSROUTING), S_OK);
        ProjMixer_GetBus(p, 0)->SetSolo(TRUE);  // another bus, not saved by a one-bus record
        Undo_SetChanged(p);
        ASSERT_EQ(Undo_End(p, FALSE), S_OK);
        ASSERT_EQ(rig::SubRouting(1), 4u);

        ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
        EXPECT_FALSE(rig::Muted(ProjMixer_GetBus(p, 1)));
        EXPECT_EQ(rig::SubRouting(1), 0x80000000u);
        EXPECT_EQ(p->mixerProps.busRouting[1], KWMIXER_TO_MASTER);
        EXPECT_EQ(rig::Soloed(ProjMixer_GetBus(p, 0)), !c.wholeMixer);
        EXPECT_EQ(rig::Label(ProjMixer_GetBus(p, 1)), "Keys");
        ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
        EXPECT_TRUE(rig::Muted(ProjMixer_GetBus(p, 1)));
        EXPECT_EQ(p->mixerProps.busRouting[1], 4);
    }
}

TEST_F(MixerUndoFixture, DispatcherWritesAndAppliesBusStates) {
    // Bus B soloed and routed to output 5 is written; cleared again, it comes back.
    ProjMixer_GetBus(p, 1)->SetSolo(TRUE);
    p->mixerProps.busRouting[1] = 5;
    ASSERT_EQ(ProjMixer_OpenMixer(p, KWMIXCHG_BUSROUTING), S_OK);
    IStream* s = nullptr;
    ASSERT_EQ(ProjMixer_NewMemStream(&s), S_OK);
    DWORD written = 0;
    ASSERT_EQ(Project_PersistObject(ProjMixer_GetBus(p, 1), KWPERSIST_BUSSTATE5, nullptr, s, FALSE, &written), S_OK);
    EXPECT_GT(written, 144u);
    ProjMixer_GetBus(p, 1)->SetSolo(FALSE);
    p->mixerProps.busRouting[1] = KWMIXER_TO_MASTER;
    ASSERT_EQ(ProjMixer_OpenMixer(p, KWMIXCHG_BUSROUTING), S_OK);
    ASSERT_EQ(ProjMixer_Rewind(s), S_OK);
    DWORD read = 0;
    ASSERT_EQ(Project_CreateObject(KWPERSIST_BUSSTATE5, p, nullptr, 0, s, FALSE, &read), S_OK);
    EXPECT_EQ(read, written);
    EXPECT_TRUE(rig::Soloed(ProjMixer_GetBus(p, 1)));
    EXPECT_EQ(p->mixerProps.busRouting[1], 5);
    EXPECT_EQ(rig::SubRouting(1), 5u);
    s->Release();
    BusStateRecord r;
    ProjMixer_InitBusState(&r);

    struct Case {
        DWORD code;
        void* object;
        HRESULT persist;
    };
    const Case cases[] = {
        {KWPERSIST_MIXERPROPS, nullptr, E_INVALIDARG},
        {KWPERSIST_BUSSTATE5, nullptr, E_INVALIDARG},
        {KWPERSIST_BUSSTATE7, nullptr, E_INVALIDARG},
        {KWPERSIST_REFUSED, &r, E_UNEXPECTED},
        {KWPERSIST_NOTHING, nullptr, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(ProjMixer_NewMemStream(&s), S_OK);
        EXPECT_EQ(Project_PersistObject(c.object, c.code, nullptr, s, FALSE, nullptr), c.persist);
        s->Release();
    }
    ProjMixer_ClearBusState(&r);
}

}  // namespace
