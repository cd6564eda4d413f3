// Effect-parameter envelopes around FX chain edits: renumbering after moves, insertions and
// removals; stepping the display selection; marks and purges; the automation bypass.
#include <gtest/gtest.h>

#include <vector>

#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/envelopes/envelope_services.h"

namespace {

// Effect-envelope services run here on a set whose envelopes are bound by hand to plug-in indexes,
// with no hooks installed. Each test starts from an empty set, adds its envelopes through Bind,
// applies chain edits, selection steps, purges or bypass toggles, and checks the indexes,
// selection or flags left behind. PlugIns reads the indexes back by id, so a check does not depend
// on the order of the envelopes in the set.
struct FxSet : ::testing::Test {
    LONG owner = 32;
    EnvelopeSet set{};
    void SetUp() override {
        Envelope_SetHooks(nullptr);
        Envelope_InitSet(&set, &owner);
        set.fxSelection = -1;
    }
    void TearDown() override { Envelope_FreeAll(&set); }
    // Envelope `id` bound to plug-in `plugIn` (no plug-in behind it: the description stays empty).
    void Bind(LONG id, LONG plugIn) {
        ASSERT_EQ(Envelope_AddNew(&set, 0, KWENV_SPAN_ALL, 0, 1, 0, id, 0, nullptr), S_OK);
        Envelope* e = Envelope_Find(&set, id);
        e->plugInIndex = plugIn;
    }
    std::vector<LONG> PlugIns(std::vector<LONG> ids) {
        std::vector<LONG> out;
        for (LONG id : ids) {
            const Envelope* e = Envelope_Find(&set, id);
            out.push_back(e ? e->plugInIndex : -99);
        }
        return out;
    }
};

TEST_F(FxSet, RenumberingFollowsTheChainEdit) {
    struct Case {
        const char* name;
        LONG from, to;
        std::vector<LONG> after;  // plug-ins of ids 128, 129, 130 (-99: removed)
    } cases[] = {
        {"plug-in 0 moved to 2", 0, 2, {2, 0, 1}},
        {"plug-in 2 moved to 0", 2, 0, {1, 2, 0}},
        {"insertion at 1", -1, 1, {0, 2, 3}},
        {"insertion past the end", -1, 3, {0, 1, 2}},
        {"removal of 1", 1, -1, {0, -99, 1}},
    };
    for (const Case& c : cases) {
        // Emptied first, since ids 128 to 130 come back in the next case and a set refuses a
        // duplicate id.
        Envelope_FreeAll(&set);
        Bind(128, 0);
        Bind(129, 1);
        Bind(130, 2);
        // Moving 0 to 2 gives plug-in 0 the index 2 and shifts 1 and 2 down by one; insertion at 1
        // shifts 1 and 2 up to 2 and 3. TRUE is expected even past the end, where no index
        // changes.
        EXPECT_TRUE(Envelope_RenumberPlugIns(&set, c.from, c.to, 3)) << c.name;
        EXPECT_EQ(PlugIns({128, 129, 130}), c.after) << c.name;
    }
    // A volume envelope is no plug-in's and never moves.
    Envelope_FreeAll(&set);
    ASSERT_EQ(Envelope_InsertDefault(nullptr, &set, 2, KWENV_ID_VOLUME), S_OK);
    EXPECT_FALSE(Envelope_RenumberPlugIns(&set, 0, 2, 3));
    EXPECT_EQ(Envelope_Find(&set, KWENV_ID_VOLUME)->plugInIndex, -1);
}

TEST_F(FxSet, SteppingTheDisplaySelectionCycles) {
    Bind(140, 1);
    Bind(131, 0);
    Bind(135, 0);
    std::vector<LONG> forward;
    set.fxSelection = -2;
    // Three envelopes plus the stops -1 and -2 make a cycle of five, so the sixth step shows the
    // wrap to 131. The order visited differs from the order of adding.
    for (int i = 0; i < 6; ++i) {
        Envelope_SelectNextFxEnvelope(&set, TRUE);
        forward.push_back(set.fxSelection);
    }
    EXPECT_EQ(forward, (std::vector<LONG>{131, 135, 140, -1, -2, 131}));
    std::vector<LONG> back;
    set.fxSelection = -1;
    for (int i = 0; i < 5; ++i) {
        Envelope_SelectNextFxEnvelope(&set, FALSE);
        back.push_back(set.fxSelection);
    }
    EXPECT_EQ(back, (std::vector<LONG>{140, 135, 131, -2, -1}));
}

TEST_F(FxSet, MarksPurgesAndBypass) {
    Bind(128, 0);
    Bind(129, 1);
    Bind(130, 1);
    EXPECT_TRUE(Envelope_AutomatesPlugIn(&set, 1));
    EXPECT_FALSE(Envelope_AutomatesPlugIn(&set, 2));
    // Pairs are {old, new}. The second moves 128 from 0 to 1, and the first must not then apply to
    // it; 129 and 130 still read 1 after their pair to -1.
    const LONG pairs[][2] = {{1, -1}, {0, 1}};
    EXPECT_TRUE(Envelope_RemapPlugIns(&set, pairs, 2));
    EXPECT_EQ(PlugIns({128, 129, 130}), (std::vector<LONG>{1, 1, 1}));  // each pair once
    EXPECT_TRUE(Envelope_UnmarkAll(&set));
    EXPECT_FALSE(Envelope_PurgeMarked(&set));
    Envelope_Find(&set, 129)->removalMark = 1;
    EXPECT_TRUE(Envelope_PurgeMarked(&set));
    EXPECT_EQ(Envelope_Find(&set, 129), nullptr);

    BOOL found = FALSE;
    EXPECT_TRUE(Envelope_FindForPlugIn(&set, 1, &found));
    EXPECT_TRUE(found);
    // The toggle's result matches what the next Envelope_FindForPlugIn returns. `found` stays TRUE
    // while bypassed, which tells a bypassed plug-in from one without envelopes, such as 7.
    EXPECT_FALSE(Envelope_ToggleFxAutomationBypass(&set, 1));
    EXPECT_FALSE(Envelope_FindForPlugIn(&set, 1, &found));
    EXPECT_TRUE(found);
    EXPECT_TRUE(Envelope_ToggleFxAutomationBypass(&set, 1));
    for (LONG id : {128, 130}) EXPECT_EQ(Envelope_Find(&set, id)->flags & KWENV_FLAG_BYPASSFX, 0u) << id;
    EXPECT_FALSE(Envelope_FindForPlugIn(&set, 7, &found));
    EXPECT_FALSE(found);
    EXPECT_TRUE(Envelope_RemoveAllFxEnvelopes(&set));
    EXPECT_FALSE(Envelope_HasFxEnvelopes(&set));
}

}  // namespace
