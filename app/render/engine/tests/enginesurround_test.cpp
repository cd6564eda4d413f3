// A project played through a surround mixer: each speaker pair of the master reaches its own
// output with the track placed by the pan law for that pair, every pair keeping its own
// stream position; each pair reaches its output through the bus mix callback, at the master's
// gains and along its volume envelope; the LFE channel is low-passed as the project sets it, the centre is not.
#include <gtest/gtest.h>

#include <memory>

#include "app/render/engine/surroundmaster.h"
#include "app/render/engine/tests/playrig.h"

namespace {

using namespace playrig;

LONG NoRecord(IKWMixer*, LONG, void*, const WAVEFORMATEX*, void*, LONG, DWORD, LONGLONG, DWORD, DWORD) { return 0; }

// The rig's project on a 5.1 mixer whose three speaker pairs play on three test outputs.
struct SurroundRig : PlayRig {
    KwTestAudioDevice* wide = nullptr;
    KwMixer* surround = nullptr;

    explicit SurroundRig(int block = 512) : PlayRig(block, false) {
        wide = new KwTestAudioDevice(3, block);
        wide->AddRef();
        surround = KwMixer::ConstructForDevice(wide);
        surround->AddRef();
        EXPECT_EQ(surround->Init(MIXERTYPE_SURROUND, 6, 0), S_OK);
        surround->InstallCallbacks(&Engine_MixerCallback, Engine_GetClientContext(), &Engine_MixBusCallback);
        const WAVEFORMATEX deviceFormat = TestFloatFormat(2, kRate);
        surround->SetDeviceAudioFormat(&deviceFormat, FALSE);
        project->lfeLowPass = FALSE;
    }
    ~SurroundRig() {
        surround->UnprepareAll();
        surround->Release();
        wide->Release();
    }
    void Start() {
        WAVEFORMATEX f = TestFloatFormat(6, kRate);
        // A surround mixer prepares play together with record.
        ASSERT_EQ(surround->PreparePlayAndRecord(&f, &Engine_MixerCallback, Engine_GetClientContext(), &NoRecord,
                                                 nullptr),
                  S_OK);
        ASSERT_EQ(surround->OpenPlay(0), S_OK);
        ASSERT_EQ(surround->CuePlay(0), S_OK);
        ASSERT_EQ(surround->StartPlay(0), S_OK);
    }
    // The three outputs (front, centre/LFE, rear) pulled side by side, one block at a time.
    std::vector<std::vector<float>> PullPairs(LONGLONG frames) {
        std::vector<std::vector<float>> out(3);
        for (size_t k = 0; k < 3; ++k) wide->Port(k)->ClearCaptured();
        for (LONGLONG done = 0; done < frames; done += blockFrames)
            for (size_t k = 0; k < 3; ++k) wide->Port(k)->Advance(DWORD(blockFrames));
        for (size_t k = 0; k < 3; ++k) {
            out[k] = wide->Port(k)->Captured();
            out[k].resize(size_t(frames) * 2);
        }
        return out;
    }
};

TEST(EngineSurround, EachSpeakerPairGetsTheTrackByItsPanLaw) {
    for (float pan : {0.0f, -0.6f}) {
        SurroundRig rig;
        tKWMEDIA* m = rig.Media(Signal(30000, 330.0));
        tKWTRACK* t = rig.Track(m, 0.5f, pan);
        rig.Event(t, 0, 1);
        rig.Start();
        const std::vector<std::vector<float>> out = rig.PullPairs(26000);
        const DWORD masks[3] = {KWSURROUND_FRONT, KWSURROUND_CENTRE_LFE, KWSURROUND_REAR};
        for (size_t k = 0; k < 3; ++k) {
            const PanInput in{0.5f, 0.5f, pan, 0.0f, 0.0f, 0, 0x3Fu};
            PanGains g{};
            MixDsp_GetPanGains(&in, &g, KWPANLAW_LINEAR, masks[k]);
            for (LONGLONG f = 0; f < 26000; ++f) {
                const double l = f < kQuarterFrames ? rig.streams[0]->At(f, 0) : 0.0;
                const double r = f < kQuarterFrames ? rig.streams[0]->At(f, 1) : 0.0;
                ASSERT_NEAR(out[k][size_t(f) * 2], g.g0 * l + g.g3 * r, 1e-6) << "pair " << k << " frame " << f;
                ASSERT_NEAR(out[k][size_t(f) * 2 + 1], g.g1 * r + g.g2 * l, 1e-6) << "pair " << k << " frame " << f;
            }
        }
        if (pan == 0.0f) {
            // In the middle with no centre share: front and rear alike, nothing on the centre,
            // the LFE the sum of both sides.
            const LONGLONG f = 1000;
            const float l = rig.streams[0]->At(f, 0), r = rig.streams[0]->At(f, 1);
            EXPECT_FLOAT_EQ(out[0][size_t(f) * 2], 0.5f * l);
            EXPECT_FLOAT_EQ(out[2][size_t(f) * 2 + 1], 0.5f * r);
            EXPECT_EQ(out[1][size_t(f) * 2], 0.0f);
            EXPECT_FLOAT_EQ(out[1][size_t(f) * 2 + 1], 0.5f * (l + r));
        }
        EXPECT_EQ(Engine_GetMixState()->mediaShortage, 0);
        EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
    }
}

// RMS of channel c of a stereo capture over [from, to).
double Rms(const std::vector<float>& s, int c, LONGLONG from, LONGLONG to) {
    double sum = 0.0;
    for (LONGLONG f = from; f < to; ++f) sum += double(s[size_t(f) * 2 + c]) * s[size_t(f) * 2 + c];
    return std::sqrt(sum / double(to - from));
}

// A mono tone on both sides.
std::vector<float> Tone(LONGLONG frames, double hz) {
    std::vector<float> s(size_t(frames) * 2);
    for (LONGLONG i = 0; i < frames; ++i)
        s[size_t(i) * 2] = s[size_t(i) * 2 + 1] =
            0.25f * float(std::sin(2.0 * 3.141592653589793 * hz * double(i) / kRate));
    return s;
}

TEST(EngineSurround, TheLfeIsLowPassedWhileTheProjectAsksForIt) {
    struct Case {
        double hz;
        BOOL on;
        double lowRatio, highRatio;  // the LFE's RMS over the unfiltered one
    };
    for (const Case& k :
         {Case{40.0, TRUE, 0.9, 1.05}, Case{4000.0, TRUE, 0.0, 0.01}, Case{4000.0, FALSE, 0.999, 1.001}}) {
        SurroundRig rig;
        rig.project->lfeLowPass = k.on;
        rig.project->lfeCutoffHz = 120;
        rig.project->lfeQuality = 1;
        tKWMEDIA* m = rig.Media(Tone(40000, k.hz));
        rig.Event(rig.Track(m, 1.0f), 0, 2);
        rig.Start();
        const std::vector<float> lfe = rig.PullPairs(40000)[1];
        // The unfiltered LFE is the sum of both sides: twice the tone.
        const double ratio = Rms(lfe, 1, 10000, 40000) / (2.0 * 0.25 / std::sqrt(2.0));
        EXPECT_GE(ratio, k.lowRatio) << k.hz << " Hz";
        EXPECT_LE(ratio, k.highRatio) << k.hz << " Hz";
    }
}

TEST(EngineSurround, TheLowPassTouchesTheLfeAloneAndFollowsTheCutoff) {
    tKWPROJECT* p = Project_Create();
    ASSERT_NE(p, nullptr);
    p->lfeLowPass = TRUE;
    p->lfeCutoffHz = 120;
    p->lfeQuality = 0;
    const WAVEFORMATEX f = TestFloatFormat(6, kRate);
    constexpr LONG n = 8192;
    auto tone = [&](double hz) {
        std::vector<float> b(size_t(n) * 6);
        for (LONG i = 0; i < n; ++i)
            for (int c = 0; c < 6; ++c)
                b[size_t(i) * 6 + c] = float(std::sin(2.0 * 3.141592653589793 * hz * i / kRate));
        return b;
    };
    auto lfeRms = [&](const std::vector<float>& b) {
        double s = 0.0;
        for (LONG i = n / 2; i < n; ++i) s += double(b[size_t(i) * 6 + 3]) * b[size_t(i) * 6 + 3];
        return std::sqrt(s / (n / 2));
    };
    const std::vector<float> source = tone(1000.0);
    std::vector<float> block = source;
    // A mask without the LFE leaves the block alone.
    EXPECT_EQ(Surround_LowPassLfe(p, &f, block.data(), n, KWSURROUND_FRONT), 0);
    EXPECT_EQ(block, source);
    EXPECT_EQ(Surround_LowPassLfe(p, &f, block.data(), n, KWSURROUND_CENTRE_LFE), 1);
    for (LONG i = 0; i < n; ++i)
        for (int c = 0; c < 6; ++c) {
            if (c == 3) continue;
            ASSERT_EQ(block[size_t(i) * 6 + c], source[size_t(i) * 6 + c]) << "channel " << c;
        }
    const double at120 = lfeRms(block);
    EXPECT_LT(at120, 0.05);
    // A higher cut-off is designed afresh and lets more of the tone through.
    p->lfeCutoffHz = 900;
    block = source;
    ASSERT_EQ(Surround_LowPassLfe(p, &f, block.data(), n, KWSURROUND_CENTRE_LFE), 1);
    EXPECT_GT(lfeRms(block), 4.0 * at120);
    Project_Destroy(p, FALSE);
}

// What the track (volume 0.5, pan 0) brings to a speaker pair at frame f, channel c.
double PairContent(const PlayRig& rig, LONGLONG f, DWORD mask, int c) {
    const PanInput in{0.5f, 0.5f, 0.0f, 0.0f, 0.0f, 0, 0x3Fu};
    PanGains g{};
    MixDsp_GetPanGains(&in, &g, KWPANLAW_LINEAR, mask);  // a new track's pan law
    const double l = f < kQuarterFrames ? rig.streams[0]->At(f, 0) : 0.0;
    const double r = f < kQuarterFrames ? rig.streams[0]->At(f, 1) : 0.0;
    return c == 0 ? g.g0 * l + g.g3 * r : g.g1 * r + g.g2 * l;
}

// Each speaker pair of the master goes to its output through the bus mix callback, at the
// master's gains, applied once (by its output message), whether or not the track view keeps a
// record of the master.
TEST(EngineSurround, EachSpeakerPairReachesItsOutputThroughTheBusMixAtTheMastersGains) {
    for (const bool withRecord : {false, true}) {
        SCOPED_TRACE(withRecord ? "with the track view's record" : "without it");
        SurroundRig rig;
        std::unique_ptr<MasterRecord> record;
        if (withRecord) record = std::make_unique<MasterRecord>();
        IKWMixerIn* master = rig.surround->MasterBuses()[0];
        const double front[2] = {0.8, 0.6}, centre[2] = {0.5, 0.25}, rear[2] = {2.0, 0.125};
        ASSERT_EQ(master->SetChannelGains(front, KWSURROUND_FRONT), S_OK);
        ASSERT_EQ(master->SetChannelGains(centre, KWSURROUND_CENTRE_LFE), S_OK);
        ASSERT_EQ(master->SetChannelGains(rear, KWSURROUND_REAR), S_OK);
        rig.Event(rig.Track(rig.Media(Signal(30000, 330.0)), 0.5f), 0, 1);
        rig.Start();
        const std::vector<std::vector<float>> out = rig.PullPairs(26000);
        const DWORD masks[3] = {KWSURROUND_FRONT, KWSURROUND_CENTRE_LFE, KWSURROUND_REAR};
        const double* gains[3] = {front, centre, rear};
        for (size_t k = 0; k < 3; ++k)
            for (LONGLONG f = 0; f < 26000; ++f)
                for (int c = 0; c < 2; ++c)
                    ASSERT_NEAR(out[k][size_t(f) * 2 + c], gains[k][c] * PairContent(rig, f, masks[k], c), 1e-6)
                        << "pair " << k << " frame " << f << " ch " << c;
    }
}

// A volume envelope on the master rides every speaker pair as it is mixed to its output, on
// top of the master's gains.
TEST(EngineSurround, TheMastersVolumeEnvelopeRidesEverySpeakerPair) {
    SurroundRig rig;
    MasterRecord record;
    const EnvelopePoint half[] = {Point(0, 0.5f, KWENV_CURVE_HOLD)};
    ASSERT_EQ(Envelope_AddNew(&record.set, 0, KWENV_SPAN_ALL, 0.0f, 2.0f, 1.0f, KWENV_ID_VOLUME, 1, half), S_OK);
    const double centre[2] = {0.5, 0.25};
    ASSERT_EQ(rig.surround->MasterBuses()[0]->SetChannelGains(centre, KWSURROUND_CENTRE_LFE), S_OK);
    rig.Event(rig.Track(rig.Media(Signal(30000, 330.0)), 0.5f), 0, 1);
    rig.Start();
    const std::vector<std::vector<float>> out = rig.PullPairs(26000);
    const DWORD masks[3] = {KWSURROUND_FRONT, KWSURROUND_CENTRE_LFE, KWSURROUND_REAR};
    const double gains[2] = {0.5, 0.25};
    for (size_t k = 0; k < 3; ++k)
        for (LONGLONG f = 0; f < 26000; ++f)
            for (int c = 0; c < 2; ++c) {
                const double want = 0.5 * (k == 1 ? gains[c] : 1.0) * PairContent(rig, f, masks[k], c);
                ASSERT_NEAR(out[k][size_t(f) * 2 + c], want, 1e-6) << "pair " << k << " frame " << f << " ch " << c;
            }
    EXPECT_EQ(Engine_GetMixState()->resyncs, 0);
}

}  // namespace
