// A project with one audio track on a real file (sox-made clicks, 44.1 kHz stereo) whose loop
// data is held in memory, as the track properties' pages and stretch markers edit it; undo
// store reset so that each test counts its own steps.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/tests/mediaio.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/undo/undostore.h"
#include "app/render/loopinfo.h"
#include "app/tracklist/props/eventedits.h"
#include "testing/testenv.h"
#include "testing/tools.h"

class TrackPropsFixture : public ::testing::Test {
protected:
    // `seconds` of media, a click every half second.
    void Make(double seconds, DWORD type) {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        Prefs_SetDefaults(Prefs_Get());
        ASSERT_NO_FATAL_FAILURE(io.Start());
        const std::string path = kwtest::MakeTempDir("tpfixture") + "/loop.wav";
        ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16", "synth " + std::to_string(seconds) + " sine 330"));
        p = Project_Create();
        ASSERT_NE(p, nullptr);
        tKWMEDIA* m = nullptr;
        ASSERT_EQ(MediaPool_OpenMedia(MediaPool_GetGlobal(), path.c_str(), &m, 0, nullptr), S_OK);
        ASSERT_EQ(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "loop"), S_OK);
        ASSERT_EQ(Track_ReplaceMedia(t, m, KWTRACKTYPE_ONESHOT), S_OK);
        t->trackType = type;
        LoopInfo_InitChunkDefaults(&t->loopInfo.chunk);
        t->loopInfo.chunk.beats = 8;
        // The loop's samples in memory: mono 16-bit clicks every half second.
        const size_t frames = size_t(seconds * 44100);
        samples.assign(frames, 0);
        for (size_t i = 0; i < frames; i += 22050)
            for (size_t k = 0; k < 300 && i + k < frames; ++k) samples[i + k] = int16_t((k % 2 ? 1 : -1) * 20000);
        base = samples.data();
        WAVEFORMATEX& f = t->loopInfo.format;
        f = WAVEFORMATEX{};
        f.wFormatTag = 1;
        f.nChannels = 1;
        f.nSamplesPerSec = 44100;
        f.wBitsPerSample = 16;
        f.nBlockAlign = 2;
        f.nAvgBytesPerSec = 88200;
        t->loopInfo.data = &base;
        t->loopInfo.dataSize = uint32_t(frames * 2);
        Undo_Reset(Project_GetUndoStore(p));
        EventProps_EditGuard = FALSE;
    }
    void TearDown() override {
        EventProps_EditGuard = FALSE;
        if (t) {
            t->loopInfo.data = nullptr;
            t->loopInfo.dataSize = 0;
        }
        BgOps_WaitUntilIdle();
        if (p) Project_Destroy(p, FALSE);
        MediaPool_DestroyGlobal();
        io.Stop();
    }
    LONG Steps() { return LONG(Undo_GetTotalCount(Project_GetUndoStore(p))); }
    LONG Modified() { return Undo_GetModifiedCount(Project_GetUndoStore(p)); }

    mediatest::MediaIO io{"tpplugins"};
    tKWPROJECT* p = nullptr;
    tKWTRACK* t = nullptr;
    std::vector<int16_t> samples;
    void* base = nullptr;
};
