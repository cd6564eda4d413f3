// The FX snapshot taken before a plug-in's pages edit it: its bytes are the FX's own record,
// a commit records one step when the pages changed the FX, a drop (or the next transaction) releases it, failures leave none;
// and the single-FX undo entry restores one FX in its place, from the live FX or, while the
// store captures from its snapshot, from the snapshot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/project/files/persist.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tests/testplugin.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/memstream.h"
#include "app/project/undo/undostore.h"
#include "platform/memory.h"

namespace {


DWORD& Setting(tKWTRACK* t, LONG index) {
    return kwtest::PlugInSetting(t, index);
}

std::vector<BYTE> FxBytes(tKWTRACK* t, LONG index) {
    CKwMemStream s;
    EXPECT_EQ(Project_PersistObject(Track_GetFxEntry(t, index), KWPERSIST_FX, t, &s, FALSE, nullptr), S_OK);
    BYTE* data = nullptr;
    DWORD size = 0;
    s.GetBuffer(&data, &size);
    return std::vector<BYTE>(data, data + size);
}

// The whole chain: each FX's record in order.
std::vector<BYTE> ChainBytes(tKWTRACK* t) {
    std::vector<BYTE> all;
    for (LONG i = 0; i < Track_GetFxCount(t); ++i) {
        const std::vector<BYTE> one = FxBytes(t, i);
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

std::vector<BYTE> SnapshotBytes(tKWUNDOSTORE* s) {
    HGLOBAL mem = nullptr;
    if (!s->fxSnapshot || FAILED(GetHGlobalFromStream(s->fxSnapshot, &mem))) return {};
    STATSTG st{};
    s->fxSnapshot->Stat(&st, STATFLAG_NONAME);
    const BYTE* data = static_cast<const BYTE*>(GlobalLock(mem));
    std::vector<BYTE> out(data, data + st.cbSize.QuadPart);
    GlobalUnlock(mem);
    return out;
}

struct FxSnapshotFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        kwtest::RemovePlugIns();
        kwtest::AddSettingPlugIn(1, "A");
        kwtest::AddSettingPlugIn(2, "B");
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        store = Project_GetUndoStore(p);
        ASSERT_EQ(Project_CreateTrack(&other, p, KWTRACK_AUDIO, -1, "other"), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "fx"), S_OK);
        ASSERT_EQ(Track_AddFxByClsid(p, t, kwtest::TestPlugInClsid(1)), S_OK);
        ASSERT_EQ(Track_AddFxByClsid(p, t, kwtest::TestPlugInClsid(2)), S_OK);
        ASSERT_EQ(Track_AddFxByClsid(p, t, kwtest::TestPlugInClsid(1)), S_OK);
        Setting(t, 0) = 10;
        Setting(t, 1) = 20;
        Setting(t, 2) = 30;
        Undo_Reset(store);
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
        EXPECT_EQ(kwtest::LivePlugIns(), 0);
        kwtest::RemovePlugIns();
    }
    void ExpectNoSnapshot() {
        EXPECT_EQ(store->fxSnapshot, nullptr);
        for (LONG k : store->snapshotKeys) EXPECT_EQ(k, -2);
    }
    // A record of one "tkfx" entry for FX `index` of the track, made as a step is.
    void RecordTrackFx(LONG index) {
        ASSERT_EQ(Undo_BeginRecord(store, KWACT_TRACK_FXCHAIN + 1, "Track FX Change"), S_OK);
        UndoEntry e{};
        e.id = UndoId("tkfx");
        e.key[0] = Project_FindTrackIndex(p, t);
        e.key[1] = index;
        ASSERT_EQ(Undo_AddRecordEntry(store, &e), S_OK);
        ASSERT_EQ(Undo_EndRecord(store), S_OK);
    }
    tKWPROJECT* p = nullptr;
    tKWUNDOSTORE* store = nullptr;
    tKWTRACK* other = nullptr;
    tKWTRACK* t = nullptr;
};

void CountBump(void* context) {
    ++*static_cast<int*>(context);
}

std::string TopName(tKWUNDOSTORE* s) {
    return s->undo.top.name;
}

TEST_F(FxSnapshotFixture, SnapshotHoldsTheFxRecordAndCommitRecordsOneStepPerChange) {
    int bumps = 0;
    ExpectNoSnapshot();
    EXPECT_EQ(Undo_CommitFxSnapshot(store, 0, -1, 1, t, CountBump, &bumps), E_POINTER);
    ASSERT_EQ(Undo_SnapshotFxChain(store, 0, 0, 1, t), S_OK);
    ASSERT_NE(store->fxSnapshot, nullptr);
    EXPECT_EQ(store->snapshotKeys[0], 0);
    EXPECT_EQ(store->snapshotKeys[1], 0);
    EXPECT_EQ(store->snapshotKeys[2], 1);
    EXPECT_EQ(store->snapshotKeys[3], 1);  // the track's index
    EXPECT_EQ(SnapshotBytes(store), FxBytes(t, 1));

    // Nothing changed: no step, no bump.
    EXPECT_EQ(Undo_CommitFxSnapshot(store, 0, -1, 1, t, CountBump, &bumps), S_FALSE);
    EXPECT_EQ(Undo_GetRecordCount(&store->undo), 0u);
    EXPECT_EQ(bumps, 0);

    // The user edits the plug-in in its pages: one "Track FX Change" step, the version bumped,
    // and the present state is the new snapshot, so a second commit records nothing more.
    const LONG modified = Undo_GetModifiedCount(store);
    Setting(t, 1) = 99;
    EXPECT_EQ(Undo_CommitFxSnapshot(store, 0, -1, 1, t, CountBump, &bumps), S_OK);
    EXPECT_EQ(Undo_GetRecordCount(&store->undo), 1u);
    EXPECT_EQ(TopName(store), "Track FX Change");
    EXPECT_EQ(bumps, 1);
    EXPECT_EQ(Undo_GetModifiedCount(store), modified + 1);
    EXPECT_EQ(store->captureFromSnapshot, 0);
    EXPECT_EQ(SnapshotBytes(store), FxBytes(t, 1));
    EXPECT_EQ(Undo_CommitFxSnapshot(store, 0, -1, 1, t, CountBump, &bumps), S_FALSE);
    EXPECT_EQ(Undo_GetRecordCount(&store->undo), 1u);

    // A commit for another FX or track than the snapshot's records nothing.
    Setting(t, 1) = 98;
    EXPECT_EQ(Undo_CommitFxSnapshot(store, 0, -1, 2, t, CountBump, &bumps), S_FALSE);
    EXPECT_EQ(Undo_CommitFxSnapshot(store, 0, -1, 1, other, CountBump, &bumps), S_FALSE);
    // Undo of page edits switched off: nothing either.
    Prefs_Get()->fxParamUndo = FALSE;
    EXPECT_EQ(Undo_CommitFxSnapshot(store, 0, -1, 1, t, CountBump, &bumps), S_FALSE);
    Prefs_Get()->fxParamUndo = TRUE;
    EXPECT_EQ(Undo_GetRecordCount(&store->undo), 1u);
    EXPECT_EQ(bumps, 1);

    // Undo gives back the state before the first edit, redo the edit.
    ASSERT_EQ(Undo_CommitFxSnapshot(store, 0, -1, 1, t, nullptr, nullptr), S_OK);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Setting(t, 1), 99u);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(Setting(t, 1), 20u);
    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    EXPECT_EQ(Setting(t, 1), 99u);

    // A new snapshot replaces the pending one.
    ASSERT_EQ(Undo_SnapshotFxChain(store, 0, 0, 2, t), S_OK);
    EXPECT_EQ(store->snapshotKeys[2], 2);
    EXPECT_EQ(SnapshotBytes(store), FxBytes(t, 2));

    EXPECT_EQ(Undo_DropFxSnapshot(store), S_OK);
    ExpectNoSnapshot();
    EXPECT_EQ(Undo_DropFxSnapshot(store), S_OK);  // nothing pending: nothing to do
    EXPECT_EQ(Undo_CommitFxSnapshot(store, 0, -1, 2, t, nullptr, nullptr), E_POINTER);
}

TEST_F(FxSnapshotFixture, TransactionsAndResetsReleaseAPendingSnapshot) {
    ASSERT_EQ(Undo_SnapshotFxChain(store, 0, 0, 0, t), S_OK);
    Track_SetName(p, other, "renamed");  // any edit: its transaction drops the snapshot first
    ExpectNoSnapshot();
    EXPECT_EQ(Undo_GetRecordCount(&store->undo), 1u);

    ASSERT_EQ(Undo_SnapshotFxChain(store, 0, 0, 0, t), S_OK);
    Undo_Reset(store);
    ExpectNoSnapshot();

    // Taken inside an open transaction, it goes when that transaction ends.
    ASSERT_EQ(Undo_Begin(p, KWACT_TRACK_NAME, nullptr), S_OK);
    ASSERT_EQ(Undo_SnapshotFxChain(store, 0, 0, 0, t), S_OK);
    ASSERT_EQ(Undo_End(p, FALSE), S_OK);
    ExpectNoSnapshot();

    // Left pending when the project goes: released with the store (the leak check sees it).
    ASSERT_EQ(Undo_SnapshotFxChain(store, 0, 0, 0, t), S_OK);
}

TEST_F(FxSnapshotFixture, FailedSnapshotsLeaveNone) {
    tKWTRACK* midi = nullptr;
    ASSERT_EQ(Project_CreateTrack(&midi, p, KWTRACK_MIDI, -1, "keys"), S_OK);
    struct Case {
        const char* what;
        LONG busKind;
        LONG fx;
        tKWTRACK* track;
        HRESULT expected;
    };
    const Case cases[] = {
        {"no such FX", 0, 3, t, E_UNEXPECTED},
        {"negative FX index", 0, -1, t, E_UNEXPECTED},
        {"no track", 0, 0, nullptr, E_UNEXPECTED},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Undo_SnapshotFxChain(store, 0, 0, 0, t), S_OK);  // a pending one is replaced
        EXPECT_EQ(Undo_SnapshotFxChain(store, c.busKind, 0, c.fx, c.track), c.expected) << c.what;
        ExpectNoSnapshot();
    }
    // This program links no mixer, so no bus FX is found: the snapshot fails without leaving one.
    EXPECT_TRUE(FAILED(Undo_SnapshotFxChain(store, 2, 0, 0, nullptr)));
    ExpectNoSnapshot();
    // A MIDI track has no FX chain: an empty snapshot.
    ASSERT_EQ(Undo_SnapshotFxChain(store, 0, 0, 0, midi), S_OK);
    EXPECT_NE(store->fxSnapshot, nullptr);
    EXPECT_TRUE(SnapshotBytes(store).empty());
    EXPECT_EQ(Undo_SnapshotFxChain(nullptr, 0, 0, 0, t), E_POINTER);
}

// One FX recorded alone: undo gives it back in its place with its settings, redo the edit;
// the other FX of the chain stay the objects they were.
TEST_F(FxSnapshotFixture, SingleFxEntryRestoresInPlace) {
    const std::vector<BYTE> before = ChainBytes(t);
    RecordTrackFx(1);
    Setting(t, 1) = 77;
    ASSERT_EQ(Track_SetFxBypass(t, 1, TRUE), S_OK);  // a step of its own, undone first
    const std::vector<BYTE> after = ChainBytes(t);
    ASSERT_NE(after, before);
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    ASSERT_NE(ChainBytes(t), after);
    const IUnknown* first = Track_GetFxEntry(t, 0)->plugIn;
    const IUnknown* last = Track_GetFxEntry(t, 2)->plugIn;
    for (int round = 0; round < 2; ++round) {
        DWORD mask = 0;
        ASSERT_EQ(Project_Undo(p, &mask), S_OK);
        EXPECT_EQ(mask, 0x800u);
        EXPECT_EQ(ChainBytes(t), before);
        EXPECT_EQ(Track_GetFxCount(t), 3);
        EXPECT_EQ(Setting(t, 1), 20u);
        EXPECT_EQ(Track_GetFxEntry(t, 0)->plugIn, first);
        EXPECT_EQ(Track_GetFxEntry(t, 2)->plugIn, last);
        ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
        EXPECT_EQ(Setting(t, 1), 77u);
    }
}

// While the store captures from its snapshot, the entry records the state the snapshot took,
// not the live one that the pages have changed since.
TEST_F(FxSnapshotFixture, CaptureFromSnapshotRecordsTheStateBeforeTheEdit) {
    const std::vector<BYTE> before = ChainBytes(t);
    ASSERT_EQ(Undo_SnapshotFxChain(store, 0, 0, 1, t), S_OK);
    Setting(t, 1) = 55;
    const std::vector<BYTE> edited = ChainBytes(t);
    store->captureFromSnapshot = 1;
    RecordTrackFx(1);
    store->captureFromSnapshot = 0;
    ASSERT_EQ(Project_Undo(p, nullptr), S_OK);
    EXPECT_EQ(ChainBytes(t), before);
    ASSERT_EQ(Project_Redo(p, nullptr), S_OK);
    EXPECT_EQ(ChainBytes(t), edited);
}

}  // namespace
