// The track host's output settings: solo and mute with the silenced mask they leave (a solo
// beside a muted channel, the solo of all channels), the key shift a track's key gives, the
// volume and pan offsets with their resend, and the host filter's channel and source masks.
#include <gtest/gtest.h>

#include <cstring>

#include "app/midi/midiengine.h"
#include "app/midi/miditracksettings.h"
#include "app/midi/tests/midihost.h"

namespace {

using miditest::Host;

DWORD Bit(int channel) {
    return 1u << channel;
}

TEST(MidiTrackSettings, SoloBesideAMutedChannelSilencesTheOthersAndGivesThemBack) {
    Host h;
    ASSERT_EQ(MidiTrackHost_SetMute(h.h, 1, TRUE), S_OK);
    EXPECT_EQ(h->silencedMask, Bit(1));
    ASSERT_EQ(MidiTrackHost_SetSolo(h.h, 0, TRUE), S_OK);
    EXPECT_EQ(h->silencedMask, 0xFFFFu & ~Bit(0));
    EXPECT_EQ(MidiTrackHost_IsSolo(h.h, -1), S_OK);
    EXPECT_EQ(MidiTrackHost_IsSolo(h.h, 0), S_OK);
    EXPECT_EQ(MidiTrackHost_IsSolo(h.h, 1), S_FALSE);
    EXPECT_EQ(MidiTrackHost_IsSilenced(h.h, 2), S_OK);
    ASSERT_EQ(MidiTrackHost_SetSolo(h.h, 0, FALSE), S_OK);
    EXPECT_EQ(h->silencedMask, Bit(1));
    EXPECT_EQ(MidiTrackHost_IsSolo(h.h, -1), S_FALSE);
    EXPECT_EQ(MidiTrackHost_IsMute(h.h, -1), S_OK);

    // A muted channel stays silenced though it is soloed; un-muting it while another is
    // soloed leaves it silenced by that solo.
    ASSERT_EQ(MidiTrackHost_SetSolo(h.h, 1, TRUE), S_OK);
    EXPECT_EQ(MidiTrackHost_IsSilenced(h.h, 1), S_OK);
    ASSERT_EQ(MidiTrackHost_SetSolo(h.h, 3, TRUE), S_OK);
    ASSERT_EQ(MidiTrackHost_SetSolo(h.h, 1, FALSE), S_OK);
    ASSERT_EQ(MidiTrackHost_SetMute(h.h, 1, FALSE), S_OK);
    EXPECT_EQ(h->silencedMask, 0xFFFFu & ~Bit(3));
    // Channels past 15 change nothing and are never set.
    EXPECT_EQ(MidiTrackHost_SetSolo(h.h, 16, TRUE), S_OK);
    EXPECT_EQ(MidiTrackHost_SetMute(h.h, 16, TRUE), S_OK);
    EXPECT_EQ(h->soloMask, Bit(3));
    EXPECT_EQ(MidiTrackHost_IsSolo(h.h, 16), S_FALSE);
}

TEST(MidiTrackSettings, SoloOfAllChannelsRecomputesTheSilencedMask) {
    struct Case {
        BOOL soloAll;
        DWORD silenced;  // channel 2 muted, channel 1 soloed before
    };
    for (const Case& c : {Case{FALSE, Bit(2)}, Case{TRUE, Bit(2)}}) {
        SCOPED_TRACE(c.soloAll);
        Host h;
        ASSERT_EQ(MidiTrackHost_SetMute(h.h, 2, TRUE), S_OK);
        ASSERT_EQ(MidiTrackHost_SetSolo(h.h, 1, TRUE), S_OK);
        ASSERT_EQ(h->silencedMask, 0xFFFFu & ~Bit(1));
        ASSERT_EQ(MidiTrackHost_SetSolo(h.h, -1, c.soloAll), S_OK);
        EXPECT_EQ(h->soloMask, c.soloAll ? 0xFFFFu : 0u);
        EXPECT_EQ(h->silencedMask, c.silenced);
    }
    // Without a muted channel both leave nothing silenced.
    Host h;
    ASSERT_EQ(MidiTrackHost_SetSolo(h.h, 4, TRUE), S_OK);
    ASSERT_EQ(MidiTrackHost_SetSolo(h.h, -1, FALSE), S_OK);
    EXPECT_EQ(h->silencedMask, 0u);
    ASSERT_EQ(MidiTrackHost_SetMute(h.h, -1, TRUE), S_OK);
    EXPECT_EQ(h->silencedMask, 0xFFFFu);
    ASSERT_EQ(MidiTrackHost_SetSilenced(h.h, -1, FALSE), S_OK);
    EXPECT_EQ(MidiTrackHost_IsSilenced(h.h, -1), S_FALSE);
    h->resync = 0;
    ASSERT_EQ(MidiTrackHost_SetSilenced(h.h, 7, TRUE), S_OK);
    EXPECT_EQ(h->silencedMask, Bit(7));
    EXPECT_EQ(h->resync, 1u);
}

TEST(MidiTrackSettings, KeyShiftBringsTheTrackKeyIntoTheProjectKey) {
    struct Case {
        LONG trackKey, projectKey, channel, shift;
    };
    const Case cases[] = {
        {0, 11, 0, -1},   // 11 is brought to -1
        {0, 6, 0, -6},    {0, 5, 3, 5},   {11, 0, 0, 1}, {3, 2, 15, -1},
        {0, 11, 9, 0},    // the drum channel follows no key
        {127, 4, 0, 0},   // the track has no key
        {2, 127, 0, 0},   // the project has none where the note plays
        {-1, 0, 0, 1},    // a stored key outside 0-11 counts by its place in the octave
    };
    Host h;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.trackKey << " " << c.projectKey << " " << c.channel);
        ASSERT_EQ(MidiTrackHost_SetKey(h.h, c.trackKey), S_OK);
        EXPECT_EQ(MidiTrackHost_GetKey(h.h), c.trackKey);
        EXPECT_EQ(MidiTrackHost_KeyShift(h.h, c.channel, c.projectKey), c.shift);
    }
    ASSERT_EQ(MidiTrackHost_SetChannelTranspose(h.h, -1, 4), S_OK);
    ASSERT_EQ(MidiTrackHost_SetChannelTranspose(h.h, 0, -2), S_OK);
    EXPECT_EQ(MidiTrackHost_GetChannelTranspose(h.h, -1), -2);
    EXPECT_EQ(MidiTrackHost_GetChannelTranspose(h.h, 5), 4);
    EXPECT_EQ(MidiTrackHost_GetChannelTranspose(h.h, 9), 0);
    EXPECT_EQ(MidiTrackHost_GetChannelTranspose(h.h, 16), 0);
}

LONG Resend(MidiTrackHost* h) {
    return LONG(MidiTrackHost_VolPanResend(h).load());
}

void ClearResend(MidiTrackHost* h) {
    MidiTrackHost_VolPanResend(h).store(0);
}

TEST(MidiTrackSettings, OffsetsArmTheResendWhenTheyChange) {
    struct Case {
        bool pan;
        LONG channel;
        bool armsWhenEqual;
    };
    // The track's volume arms the resend even unchanged; a channel's offsets and the track's
    // pan only when they change.
    for (const Case& c : {Case{false, -1, true}, Case{false, 16, true}, Case{false, 4, false}, Case{true, -1, false},
                          Case{true, 4, false}}) {
        SCOPED_TRACE(testing::Message() << c.pan << " " << c.channel);
        Host h;
        auto set = [&](float v) {
            return c.pan ? MidiTrackHost_SetPan(h.h, v, c.channel) : MidiTrackHost_SetVolume(h.h, v, c.channel);
        };
        auto get = [&](LONG channel) {
            return c.pan ? MidiTrackHost_GetPan(h.h, channel) : MidiTrackHost_GetVolume(h.h, channel);
        };
        ASSERT_EQ(set(0.5f), S_OK);
        EXPECT_EQ(get(c.channel), 0.5f);
        EXPECT_EQ(Resend(h.h), 1);
        const bool own = c.channel >= 0 && c.channel <= 15;
        EXPECT_EQ(get(own ? -1 : 3), 0.0f);  // the other offset is untouched
        ClearResend(h.h);
        ASSERT_EQ(set(0.5f), S_OK);
        EXPECT_EQ(Resend(h.h), c.armsWhenEqual ? 1 : 0);
    }
    // The offsets are where the persisted record keeps them.
    Host h;
    ASSERT_EQ(MidiTrackHost_SetVolume(h.h, -0.25f, 15), S_OK);
    float stored = 0;
    std::memcpy(&stored, h->playState + KWMIDIPS_CHANNELVOLUME + 60, 4);
    EXPECT_EQ(stored, -0.25f);
}

KWMIDIEVENT Event(DWORD message, DWORD source) {
    KWMIDIEVENT e{};
    e.message = message;
    e.owner2 = source;
    return e;
}

TEST(MidiTrackSettings, HostFilterDropsBlockedChannelsAndSourceTracks) {
    Host h;
    MidiFilterBlock f{};
    f.kinds = 0xFFFF;      // the host filter has no kinds: nothing is dropped by kind
    f.channels = Bit(3);   // channel 4
    f.trackMask[0] = 0x2;  // source track 1
    f.trackMask[1] = 0x1;  // word 1 bit 0: nothing (64 selects no bit) ...
    f.trackMask[1] |= 0x2; // ... bit 1: source track 65
    f.trackMaskOn = 0;
    std::memcpy(h->playState + KWMIDIPS_FILTER, &f, sizeof f);
    struct Case {
        DWORD message, source;
        BOOL passesOff, passesOn;
    };
    const Case cases[] = {
        {0x00643C93, 0, FALSE, FALSE},  // a note on channel 4
        {0x00643C90, 0, TRUE, TRUE},    {0x00643C90, 1, TRUE, FALSE}, {0x00643C90, 64, TRUE, TRUE},
        {0x00643C90, 65, TRUE, FALSE},  {0x00643C90, 66, TRUE, TRUE}, {0x00643C90, 300, TRUE, TRUE},
        {0x000000F8, 0, TRUE, TRUE},    // a system message has no channel
    };
    for (DWORD on : {0u, 1u}) {
        f.trackMaskOn = on;
        std::memcpy(h->playState + KWMIDIPS_FILTER, &f, sizeof f);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << c.message << " " << std::dec << c.source << " " << on);
            const KWMIDIEVENT e = Event(c.message, c.source);
            EXPECT_EQ(MidiTrackHost_PassesHostFilter(h.h, &e), on ? c.passesOn : c.passesOff);
        }
    }
}

}  // namespace
