// Levels through the mix, from the program's own start-up: three sox-made loops (tones of known
// amplitude, no loop information) on tracks whose faders are at -6 dB play through the master
// at the sum of their file levels times 10^(-6/20): the centred pan law, the master and the
// card add nothing and take nothing away.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/project/media/bgops.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/shell/tests/roadshell.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvpaintevent.h"
#include "platform/mmvirtual.h"

namespace mixlevelstest {

using namespace roadtest;
using shelltest::PumpUntil;

// The amplitude of a sine of `hz` in the left channel, by correlation over whole periods.
double ToneAmplitude(const Wav& w, size_t from, size_t frames, double hz) {
    const size_t period = size_t(std::lround(w.rate / hz));
    frames -= frames % period;
    double s = 0, c = 0;
    for (size_t i = 0; i < frames && from + i < w.Frames(); ++i) {
        const double x = w.samples[(from + i) * w.channels];
        s += x * std::sin(2 * M_PI * hz * double(i) / w.rate);
        c += x * std::cos(2 * M_PI * hz * double(i) / w.rate);
    }
    return 2.0 * std::hypot(s, c) / double(frames);
}

class MixLevels : public RoadShell {
protected:
    void SetUp() override {
        if (!kwtest::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
        ASSERT_TRUE(VirtualAudio_Configure("clock=manual;alsa=no;name=Level Card;formats=s16;extensible=no"));
        dir_ = kwtest::MakeTempDir("mixlevels");
        RoadShell::SetUp();
    }
    void TearDown() override {
        RoadShell::TearDown();
        VirtualAudio_Configure("");
    }
    std::string dir_;
};

TEST_F(MixLevels, ThreeLoopsAtMinusSixDecibelsMixToTheSumOfTheirLevels) {
    struct Tone {
        double hz;
        double amplitude;  // of the file, full scale 1
    };
    const Tone tones[] = {{220.5, 0.5}, {441.0, 0.4}, {882.0, 0.3}};
    std::vector<std::string> args{"trel40"};
    for (const Tone& t : tones) {
        const std::string path = dir_ + "/Tone " + std::to_string(int(t.hz)) + ".wav";
        ASSERT_TRUE(kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16",
                                    "synth 4 sine " + std::to_string(t.hz) + " vol " + std::to_string(t.amplitude)));
        args.push_back("/OPEN");
        args.push_back(path);
    }
    ASSERT_EQ(App_ProcessCommandLine(args, 1), S_OK);
    PumpUntil([] { return Project_GetCurrent() && Project_GetTrackCount(Project_GetCurrent()) == 3; });
    ASSERT_TRUE(PumpUntil([] { return !BgOps_IsBusy(); }));
    tKWPROJECT* p = Project_GetCurrent();
    ASSERT_EQ(Project_GetTrackCount(p), 3);
    TrackViewWnd* view = TrackView_GetMainView();
    ASSERT_NE(view, nullptr);
    const float minus6 = float(std::pow(10.0, -6.0 / 20.0));
    for (LONG i = 0; i < 3; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        ASSERT_EQ(t->trackType, KWTRACKTYPE_LOOP);
        while (Track_GetEventCount(t) > 0) {
            ProjectWriteLock lock(p);
            ASSERT_EQ(Event_Delete(p, Track_GetEvent(t, 0), FALSE, TRUE), S_OK);
        }
        view->pressTime = 0;
        ASSERT_EQ(TvPaint_InsertEvent(view, p, t, 0, 1, 1), S_OK);
        TvPaint_ExtendEvent(view, 2 * 4 * roadtest::kBeat, 1);
        TvPaint_EndPaint(view, 0);
        ProjectWriteLock lock(p);
        Track_SetVolume(t, minus6);
    }
    const Wav heard = PlayBars(2);
    const size_t start = FirstSound(heard);
    ASSERT_LT(start, heard.Frames());
    const size_t from = start + BarFrames(1) / 2, frames = BarFrames(1);
    double sum = 0;
    for (const Tone& t : tones) {
        const double got = ToneAmplitude(heard, from, frames, t.hz);
        EXPECT_NEAR(got, t.amplitude * minus6, t.amplitude * minus6 * 0.05) << t.hz << " Hz";
        sum += t.amplitude * minus6;
    }
    float peak = 0;
    for (size_t i = from * heard.channels; i < (from + frames) * heard.channels; ++i)
        peak = std::max(peak, std::fabs(heard.samples[i]));
    EXPECT_LE(peak, sum * 1.05) << "the mix is louder than its parts";
}

}  // namespace mixlevelstest
