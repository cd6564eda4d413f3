// What a media explorer preview plays, worked out from the file's loop information and the
// project's tempo: the kinds, the loop, and the lengths of a manual preview and of a selection
// preview of several files with its limits, including files whose tempo or length is 0.
#include <gtest/gtest.h>

#include "app/output/mediapreview.h"
#include "app/render/loopinfo.h"

namespace {

constexpr LONGLONG kSecond = 10000000;

tKWLOOPINFO Info(DWORD flags, DWORD beats, float tempo) {
    tKWLOOPINFO info{};
    info.chunk.flags = flags;
    info.chunk.beats = beats;
    info.chunk.tempo = tempo;
    return info;
}

TEST(MediaPreviewPlan, LengthsFollowTheKindAndTheSelectionLimits) {
    const tKWLOOPINFO loop100 = Info(0x2, 4, 100), loop120 = Info(0x2, 4, 120);
    const tKWLOOPINFO oneShot = Info(0x1, 0, 120), beatmapped = Info(0x4, 8, 100);
    const tKWLOOPINFO noBeats = Info(0x2, 0, 120), noTempo = Info(0x4, 8, 0);
    struct Case {
        const char* what;
        BOOL midi;
        const tKWLOOPINFO* info;
        LONGLONG stream;
        LONG files;
        LONG kind;
        BOOL looped;
        LONGLONG length;
    } cases[] = {
        // Two 4-beat loops at 120 BPM, 10445 = 2: each plays twice its 2 s.
        {"loop at the project tempo", FALSE, &loop120, 2 * kSecond, 2, 2, TRUE, 4 * kSecond},
        // 105,840 frames at 44.1 kHz (100 BPM) stretched to 120 BPM, twice: 176,400 frames.
        {"slower loop", FALSE, &loop100, 24000000, 2, 2, TRUE, 4 * kSecond},
        {"one-shot among several", FALSE, &oneShot, 30 * kSecond, 3, 1, FALSE, 5 * kSecond},
        {"short one-shot among several", FALSE, &oneShot, 3 * kSecond, 3, 1, FALSE, 3 * kSecond},
        {"MIDI among several", TRUE, nullptr, 60 * kSecond, 2, 5, FALSE, 10 * kSecond},
        // Four beats at 100 BPM are 2.4 s; 10446 = 2 groups.
        {"beat-mapped among several", FALSE, &beatmapped, 20 * kSecond, 2, 3, FALSE, 48000000},
        {"loop alone", FALSE, &loop120, 2 * kSecond, 1, 2, TRUE, 36000000000LL},
        {"one-shot alone", FALSE, &oneShot, 30 * kSecond, 1, 1, FALSE, 30 * kSecond},
        {"manual loop", FALSE, &loop100, 24000000, 0, 2, TRUE, 36000000000LL},
        {"manual MIDI", TRUE, nullptr, 60 * kSecond, 0, 5, TRUE, 36000000000LL},
        // A stream of no length: ratio 1, no fault.
        {"empty loop", FALSE, &loop120, 0, 2, 2, TRUE, 0},
        {"no beats is a one-shot", FALSE, &noBeats, 2 * kSecond, 2, 1, FALSE, 2 * kSecond},
        {"beat-mapped without a tempo", FALSE, &noTempo, 2 * kSecond, 2, 3, FALSE, 2 * kSecond},
    };
    for (const auto& c : cases) {
        const MediaPreviewPlan plan = MediaExplorer_PlanPreview(c.midi, c.info, -1, c.stream, 120.0, c.files, 2, 2, 5);
        EXPECT_EQ(plan.kind, c.kind) << c.what;
        EXPECT_EQ(plan.looped, c.looped) << c.what;
        EXPECT_EQ(plan.length, c.length) << c.what;
    }
}

TEST(MediaPreviewPlan, AManualBeatmappedPreviewFollowsTheProjectTempo) {
    const tKWLOOPINFO beatmapped = Info(0x4, 8, 100);
    // File at 100 BPM, project at 120: ratio 5/6; the length is the stream's divided by it.
    const MediaPreviewPlan plan = MediaExplorer_PlanPreview(FALSE, &beatmapped, -1, 10 * kSecond, 120.0, 0, 2, 2, 5);
    EXPECT_EQ(plan.kind, 3);
    EXPECT_FALSE(plan.looped);
    EXPECT_EQ(plan.length, 12 * kSecond);
    EXPECT_EQ(plan.start, LONGLONG(100.0 / 120.0 * 10.0 * 8));
    // A project tempo of 0 (no map): ratio 1.
    EXPECT_EQ(MediaExplorer_PlanPreview(FALSE, &beatmapped, -1, 10 * kSecond, 0.0, 0, 2, 2, 5).length, 10 * kSecond);
}

}  // namespace
