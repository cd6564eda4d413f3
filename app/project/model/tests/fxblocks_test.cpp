// FX blocks: one plug-in with its settings written and read back (bypass kept, the transient
// bit dropped), the older form, the twin of the other plug-in family, settings that do not
// load, damaged blocks refused without reading past their end, and the FX preset record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "app/project/model/fxblocks.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tests/testplugin.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "kernel/foundation/bytefields.h"
#include "platform/memory.h"

namespace {

CLSID Clsid(DWORD n) {
    return kwtest::TestPlugInClsid(n);
}

constexpr auto& U32 = kwbytes::GetLE32;

struct BlockFixture : ::testing::Test {
    void SetUp() override {
        Prefs_SetDefaults(Prefs_Get());
        kwtest::RemovePlugIns();
        KwGraph_ClearFxFamilyPairs();
        kwtest::AddSettingPlugIn(1, "Echo");
        kwtest::AddSettingPlugIn(2, "Echo Twin");
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "fx"), S_OK);
        ASSERT_EQ(Track_AddFxByClsid(p, t, Clsid(1)), S_OK);
        Setting(0) = 0x1234;
        Track_SetFxBypass(t, 0, TRUE);
        Track_GetFxEntry(t, 0)->flags |= KWFX_TRANSIENT;
    }
    void TearDown() override {
        Project_Destroy(p, FALSE);
        kwtest::RemovePlugIns();
        KwGraph_ClearFxFamilyPairs();
        EXPECT_EQ(kwtest::LivePlugIns(), 0);
    }
    DWORD& Setting(LONG index) { return kwtest::SettingOf(Track_GetFxEntry(t, index)->plugIn); }
    std::vector<BYTE> Block() {
        HGLOBAL h = nullptr;
        DWORD size = 0;
        EXPECT_EQ(Track_SaveFxToBlock(Track_GetFxEntry(t, 0), &h, &size), S_OK);
        std::vector<BYTE> v(size);
        if (h) {
            std::memcpy(v.data(), GlobalLock(h), size);
            GlobalUnlock(h);
            GlobalFree(h);
        }
        return v;
    }
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
};

TEST_F(BlockFixture, BlockRoundTripsPlugInAndSettings) {
    const std::vector<BYTE> b = Block();
    ASSERT_EQ(b.size(), 8u + 4 + 16 + 4 + 2 * 4 + 2 + 4 + 4);  // "Echo" and a 4-byte state
    EXPECT_EQ(U32(&b[0]), 0u);
    EXPECT_EQ(U32(&b[4]), b.size() - 8);
    EXPECT_EQ(U32(&b[8]), KWFX_BYPASSED);  // the transient bit is never written
    EXPECT_EQ(U32(&b[28]), 4u);            // name length in characters
    EXPECT_EQ(U32(&b[b.size() - 4]), 0x1234u);

    tKWTRACKFX entry{};
    char name[32];
    EXPECT_EQ(Track_LoadFxFromBlock(&entry, b.data(), static_cast<DWORD>(b.size()), name, sizeof(name), FALSE, t),
              S_OK);
    EXPECT_EQ(entry.clsid, Clsid(1));
    EXPECT_EQ(entry.flags, KWFX_BYPASSED);
    EXPECT_STREQ(name, "Echo");
    ASSERT_NE(entry.plugIn, nullptr);
    EXPECT_EQ(kwtest::SettingOf(entry.plugIn), 0x1234u);
    entry.plugIn->Release();

    // Reusing the chain's own plug-in only loads the settings into it.
    Setting(0) = 7;
    EXPECT_EQ(
        Track_LoadFxFromBlock(Track_GetFxEntry(t, 0), b.data(), static_cast<DWORD>(b.size()), nullptr, 0, TRUE, t),
        S_OK);
    EXPECT_EQ(Setting(0), 0x1234u);
}

TEST_F(BlockFixture, OtherFamilyAndUnloadableSettings) {
    std::vector<BYTE> b = Block();
    // A class id without a plug-in whose twin exists loads as the twin.
    const CLSID missing = Clsid(9);
    KwGraph_AddFxFamilyPair(missing, Clsid(2));
    b[12] = static_cast<BYTE>(missing.Data1);
    tKWTRACKFX entry{};
    EXPECT_EQ(Track_LoadFxFromBlock(&entry, b.data(), static_cast<DWORD>(b.size()), nullptr, 0, FALSE, t), S_OK);
    EXPECT_EQ(entry.clsid, Clsid(2));
    entry.plugIn->Release();
    entry = {};
    KwGraph_ClearFxFamilyPairs();
    EXPECT_LT(Track_LoadFxFromBlock(&entry, b.data(), static_cast<DWORD>(b.size()), nullptr, 0, FALSE, t), 0);
    EXPECT_EQ(entry.clsid, missing);
    EXPECT_EQ(entry.plugIn, nullptr);

    // Settings that do not load leave the plug-in in place with a warning.
    Setting(0) = 0xBAD;
    b = Block();
    entry = {};
    EXPECT_EQ(Track_LoadFxFromBlock(&entry, b.data(), static_cast<DWORD>(b.size()), nullptr, 0, FALSE, t),
              KWFX_S_PRESETNOTLOADED);
    ASSERT_NE(entry.plugIn, nullptr);
    entry.plugIn->Release();
}

TEST_F(BlockFixture, OlderFormAndDamagedBlocks) {
    // Older form: payload size, flags, class id, 260-byte name, state size, state.
    std::vector<BYTE> old(4 + 4 + 16 + 260 + 4 + 4, 0);
    const DWORD payload = static_cast<DWORD>(old.size() - 4);
    std::memcpy(&old[0], &payload, 4);
    const DWORD flags = KWFX_BYPASSED | KWFX_TRANSIENT;
    std::memcpy(&old[4], &flags, 4);
    const std::vector<BYTE> cur = Block();
    std::memcpy(&old[8], &cur[12], 16);
    std::memcpy(&old[24], "Old Echo", 8);
    const DWORD four = 4, value = 99;
    std::memcpy(&old[284], &four, 4);
    std::memcpy(&old[288], &value, 4);
    tKWTRACKFX entry{};
    char name[64];
    EXPECT_EQ(Track_LoadFxFromBlock(&entry, old.data(), static_cast<DWORD>(old.size()), name, sizeof(name), FALSE, t),
              S_OK);
    EXPECT_STREQ(name, "Old Echo");
    EXPECT_EQ(entry.flags, KWFX_BYPASSED);
    EXPECT_EQ(kwtest::SettingOf(entry.plugIn), 99u);
    entry.plugIn->Release();

    struct Damage {
        const char* name;
        std::vector<BYTE> bytes;
    };
    std::vector<BYTE> bigPayload = cur;
    bigPayload[4] = 0xFF;
    std::vector<BYTE> bigName = cur;
    bigName[28] = 0xFF;
    bigName[31] = 0x7F;
    std::vector<BYTE> oldState = old;
    oldState[287] = 0x10;
    const std::vector<Damage> cases = {
        {"short", std::vector<BYTE>(cur.begin(), cur.begin() + 6)},
        {"payload beyond the block", bigPayload},
        {"name beyond the payload", bigName},
        {"cut", std::vector<BYTE>(cur.begin(), cur.begin() + 30)},
        {"old state beyond", oldState},
        {"old cut", std::vector<BYTE>(old.begin(), old.begin() + 100)},
    };
    for (const Damage& d : cases) {
        entry = {};
        std::vector<BYTE> copy = d.bytes;  // exact size, so a read past the end shows
        EXPECT_EQ(
            Track_LoadFxFromBlock(&entry, copy.data(), static_cast<DWORD>(copy.size()), name, sizeof(name), FALSE, t),
            KWFX_E_BADBLOCK)
            << d.name;
        EXPECT_EQ(entry.plugIn, nullptr) << d.name;
    }
}

TEST_F(BlockFixture, PresetRecordWrapsTheBlock) {
    IStream* s = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &s), S_OK);
    EXPECT_EQ(Track_SaveFxPreset(t, 0, s, TRUE), S_OK);
    EXPECT_EQ(Track_SaveFxPreset(t, 1, s, TRUE), E_UNEXPECTED);
    tKWTRACK* midi = nullptr;
    ASSERT_EQ(Project_CreateTrack(&midi, p, KWTRACK_MIDI, -1, "midi"), S_OK);
    EXPECT_EQ(Track_SaveFxPreset(midi, 0, s, TRUE), E_UNEXPECTED);
    HGLOBAL h = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(s, &h), S_OK);
    const std::vector<BYTE> b = Block();
    const auto* data = static_cast<const BYTE*>(GlobalLock(h));
    EXPECT_EQ(U32(data), 8u);
    EXPECT_EQ(U32(data + 4), b.size());
    EXPECT_EQ(std::memcmp(data + 8, b.data(), b.size()), 0);
    GlobalUnlock(h);
    s->Release();

    // The plug-in has no filter interface of its own; a chain position without FX has none.
    EXPECT_EQ(Track_GetFxFilter(t, 0), nullptr);
    EXPECT_EQ(Track_GetFxFilter(t, 3), nullptr);
    IUnknown* automation = nullptr;
    EXPECT_EQ(Track_QueryFxAutomation(Track_GetFxEntry(t, 0)->plugIn, &automation), S_OK);
    ASSERT_NE(automation, nullptr);
    automation->Release();
}

}  // namespace
