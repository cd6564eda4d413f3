// The track FX chain: up to 32 plug-ins, the 33rd refused, moves, bypass and removal, with
// test plug-ins whose library counts their live references so leaks and double releases show.
#include <gtest/gtest.h>

#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/track.h"
#include "app/project/model/tests/testplugin.h"
#include "app/project/model/trackfx.h"

namespace {

// Plug-in 1 is plain, plug-in 2 answers the automation interfaces; 9 is not installed.
CLSID Clsid(DWORD n) {
    // Numbers other than 2 go straight through, so Clsid(9) is a well-formed class id that the
    // fixture has not registered. Creating it fails in the add itself, not on a malformed id.
    return SettingFx_ClassId(n == 2 ? kSettingFxAutomated : n);
}

// A plug-in object made outside the chain.
IUnknown* Object(DWORD n) {
    // The caller owns the one reference returned and must release it, or the live count checked in
    // TearDown is not zero. A failed creation is recorded as a test failure and the pointer is
    // still returned.
    IUnknown* object = nullptr;
    EXPECT_EQ(CoCreateInstance(Clsid(n), nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    return object;
}

// Registers the two plug-ins before the project exists and gives the tests one audio track and one
// MIDI track. The reference count is checked after every test, so a test that creates an object
// itself has to release it before it ends.
struct FxFixture : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
        Prefs_SetDefaults(Prefs_Get());
        kwtest::AddSettingPlugIn(1, "Plain");
        kwtest::AddSettingPlugIn(kSettingFxAutomated, "Automated");
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "fx"), S_OK);
        ASSERT_EQ(Project_CreateTrack(&midi, p, KWTRACK_MIDI, -1, "midi"), S_OK);
    }
    void TearDown() override {
        // The project goes first because its chains hold plug-in references; the count two lines
        // below can reach zero after that. COM is closed last, since the releases still need it.
        Project_Destroy(p, FALSE);
        kwtest::RemovePlugIns();
        EXPECT_EQ(SettingFx_LiveRefs(), 0);
        CoUninitialize();
    }
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    tKWTRACK* midi = nullptr;
};

TEST_F(FxFixture, ChainTakesThirtyTwoAndRefusesTheNext) {
    EXPECT_EQ(Track_GetFxCount(t), 0);
    // Alternates plug-ins 1 and 2, so the same class may stand in a chain many times.
    for (int i = 0; i < KWTRACK_MAXFX; ++i) ASSERT_EQ(Track_AddFxByClsid(p, t, Clsid(1 + i % 2)), S_OK) << i;
    EXPECT_EQ(Track_GetFxCount(t), 32);
    EXPECT_EQ(Track_CanAddFx(t), 0);
    const DWORD version = Track_GetFxChainVersion(t);
    // The three ways in report a full chain differently: an error code, KWFX_INSERT_FULL, and a
    // plain 1. That 1 passes SUCCEEDED, so callers of Track_AppendFxObject must compare with S_OK.
    EXPECT_EQ(Track_AddFxByClsid(p, t, Clsid(1)), KWERR_FXCHAINFULL);
    EXPECT_EQ(Track_InsertFxByClsid(p, t, Clsid(1), 0), KWFX_INSERT_FULL);
    IUnknown* object = Object(1);
    EXPECT_EQ(Track_AppendFxObject(p, t, object, Clsid(1), FALSE), 1);
    object->Release();
    EXPECT_EQ(Track_GetFxCount(t), 32);
    // Refused calls must leave the version alone, because a new version stands for a changed
    // chain.
    EXPECT_EQ(Track_GetFxChainVersion(t), version);
    EXPECT_EQ(Track_RemoveFx(p, t, 31), S_OK);
    EXPECT_EQ(Track_CanAddFx(t), 1);
}

TEST_F(FxFixture, AddInsertMoveBypassAndRemove) {
    ASSERT_EQ(Track_AddFxByClsid(p, t, Clsid(1)), S_OK);
    ASSERT_EQ(Track_AddFxByClsid(p, t, Clsid(2)), S_OK);
    // Inserting at 0 pushes the others back: the chain is now 2, 1, 2, which is why index 1 is the
    // plain one below.
    ASSERT_EQ(Track_InsertFxByClsid(p, t, Clsid(2), 0), S_OK);
    EXPECT_TRUE(FAILED(Track_AddFxByClsid(p, t, Clsid(9))));  // unknown plug-in: chain unchanged
    ASSERT_EQ(Track_GetFxCount(t), 3);
    CLSID id{};
    Track_GetFxClsid(t, 1, &id);
    EXPECT_EQ(id, Clsid(1));
    // An index past the end also clears the id, so the value left by the previous call cannot be
    // mistaken for an answer.
    EXPECT_EQ(Track_GetFxClsid(t, 3, &id), E_FAIL);
    EXPECT_EQ(id, GUID_NULL);
    EXPECT_TRUE(Track_FxIsAutomated(Track_GetFxEntry(t, 0)));
    EXPECT_FALSE(Track_FxIsAutomated(Track_GetFxEntry(t, 1)));
    // Moves: the first cannot go up, the last cannot go down.
    struct Move {
        LONG index;
        BOOL up, allowed;
    };
    // With three entries, index 3 lies past the end and is refused even though it asks to go up.
    const Move moves[] = {{0, TRUE, FALSE}, {2, FALSE, FALSE}, {1, TRUE, TRUE}, {1, FALSE, TRUE}, {3, TRUE, FALSE}};
    for (const Move& m : moves) EXPECT_EQ(Track_CanMoveFx(t, m.index, m.up), m.allowed) << m.index << m.up;
    // Kept as the entry's identity: the moves must shift this same entry, not build a new one in
    // its place.
    tKWTRACKFX* plain = Track_GetFxEntry(t, 1);
    EXPECT_EQ(Track_MoveFxStep(t, 1, TRUE), S_OK);
    EXPECT_EQ(Track_GetFxEntry(t, 0), plain);
    // Already first, so nothing moves and the answer is 1, not an error code. The next call takes
    // the entry from index 0 to the last place.
    EXPECT_EQ(Track_MoveFxStep(t, 0, TRUE), 1);
    EXPECT_EQ(Track_MoveFx(t, 0, 2), S_OK);
    EXPECT_EQ(Track_GetFxEntry(t, 2), plain);
    // Bypass.
    const DWORD version = Track_GetFxChainVersion(t);
    EXPECT_TRUE(Track_HasActiveFx(t));
    for (LONG i = 0; i < 3; ++i) Track_SetFxBypass(t, i, TRUE);
    EXPECT_FALSE(Track_HasActiveFx(t));
    EXPECT_TRUE(Track_IsFxBypassed(Track_GetFxEntry(t, 2)));
    // Each bypass call that changes an entry raises the version by one, so three calls add 3.
    EXPECT_EQ(Track_GetFxChainVersion(t), version + 3);
    Track_SetFxBypass(t, 2, FALSE);
    EXPECT_TRUE(Track_HasActiveFx(t));
    // Removal.
    EXPECT_EQ(Track_RemoveFx(p, t, 5), 1);
    EXPECT_EQ(Track_RemoveFx(p, t, 0), S_OK);
    EXPECT_EQ(Track_GetFxCount(t), 2);
    // The plain entry was at index 2 and closes up to 1 when index 0 is removed.
    EXPECT_EQ(Track_GetFxEntry(t, 1), plain);
}

TEST_F(FxFixture, ExistingObjectsAndNonAudioTracks) {
    IUnknown* object = Object(2);
    // The object is plug-in 2 but is handed over with the id of plug-in 1. The automation answer
    // below therefore has to come from the object's interfaces, not from the id.
    ASSERT_EQ(Track_AppendFxObject(p, t, object, Clsid(1), TRUE), S_OK);
    // The entry is used after this release, so the chain must hold a reference of its own.
    object->Release();
    EXPECT_TRUE(Track_IsFxBypassed(Track_GetFxEntry(t, 0)));
    EXPECT_TRUE(Track_FxIsAutomated(Track_GetFxEntry(t, 0)));
    EXPECT_EQ(Track_GetFxCount(midi), -1);
    // A MIDI track has no chain and counts -1, yet this answers 1. A caller has to check the
    // track's kind separately before adding.
    EXPECT_EQ(Track_CanAddFx(midi), 1);
    EXPECT_EQ(Track_GetFxEntry(midi, 0), nullptr);
    EXPECT_EQ(Track_AddFxByClsid(p, midi, Clsid(1)), E_UNEXPECTED);
    // Default FX of new tracks come from the preferences' class ids.
    PlatformGuidToStringA(Clsid(2), Prefs_Get()->defaultFx[1], sizeof(Prefs_Get()->defaultFx[1]));
    tKWTRACK* withDefaults = nullptr;
    ASSERT_EQ(Project_CreateTrack(&withDefaults, p, KWTRACK_AUDIO, -1, "d"), S_OK);
    // The id was written to preference slot 1 but the FX lands at chain index 0, so a slot's
    // number is not a place in the chain.
    ASSERT_EQ(Track_GetFxCount(withDefaults), 1);
    CLSID id{};
    Track_GetFxClsid(withDefaults, 0, &id);
    EXPECT_EQ(id, Clsid(2));
    // A duplicate gets its own plug-ins.
    tKWTRACK* copy = nullptr;
    ASSERT_EQ(Project_DuplicateTrack(p, t, &copy, -1), S_OK);
    ASSERT_EQ(Track_GetFxCount(copy), 1);
    // Different pointers show that the duplicate does not share the instance, while the bypass
    // state is carried over.
    EXPECT_NE(Track_GetFxEntry(copy, 0)->plugIn, Track_GetFxEntry(t, 0)->plugIn);
    EXPECT_TRUE(Track_IsFxBypassed(Track_GetFxEntry(copy, 0)));
}

}  // namespace
