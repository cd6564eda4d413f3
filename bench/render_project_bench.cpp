// Project render (32, 64 and 128 stereo loop tracks, 60 s at 48 kHz, 24-bit out): the engine on
// the test driver pulls its master in 512-frame blocks while the program's callbacks render
// every loop track through its stage chain and mix it, beside an anchor render built from
// SoundTouch (each track's loop stretched to the project tempo, then mixed at the same gains
// and converted to 24 bits) in the same run: x real time (ours from the start of play to the
// last block, the project built and torn down untimed), medians of interleaved repetitions
// (KW_BENCH_REPS, default 7; the order rotated each repetition). Every track has its own copy
// of the loop's samples, as tracks of a real project read their own media (one shared buffer
// would stay in cache for all of them). Our render runs on 1, 2, 4 and 8 threads (the mixing
// thread and render workers), giving the scaling curve. Gate (a failure is an error: no
// figures, non-zero exit): our output is bit-identical from run to run and across thread
// counts, and is not silent; and it matches a reference computed another way (the loop
// stretched once by SoundTouch, times each channel's summed gains): every second of each
// channel within 0.5 dB of the reference's level, and one click a beat, each within 128 frames
// of its beat at 100 BPM; and every track is heard (each track's loop sits on a small offset,
// so each channel's mean is the offset times its summed gains: a silent track takes its share
// away). The serial part of a block is estimated from the one- and
// eight-thread times. The one-thread renders and the anchor run pinned to one core, the
// others on every core; the machine's load average is printed beside each project's figures,
// since other work on the machine takes cores from the threads.
#include <sched.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "app/project/media/media.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/timeline.h"
#include "app/project/model/track.h"
#include "app/render/engine/enginecb.h"
#include "app/render/loopinfo.h"
#include "app/render/stretchmarkers.h"
#include "app/render/tests/loopfixture.h"
#include "kernel/audio/convert.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/tests/testdriver.h"
#include "bench/harness.h"

#include <memory>

namespace {

constexpr DWORD kRate = 48000;
constexpr LONGLONG kLoopFrames = 96000;  // 4 beats at 120 BPM
constexpr LONGLONG kSeconds = 60;
constexpr LONGLONG kFrames = kSeconds * kRate;
constexpr int kBlock = 512;
constexpr DWORD kTempo100 = 600000;

const std::vector<int16_t>& LoopSamples() {
    static const std::vector<int16_t> s = loopfx::SineWithClicks(kLoopFrames, kRate, 440, {0, 24000, 48000, 72000});
    return s;
}

// Each track's loop sits on a small offset of its own sign-free level (a hundredth of full
// scale): the mix's mean on each channel is then that offset times the channel's summed gains,
// whatever the stretch does to the tone and clicks, and a track not heard takes its share away.
constexpr int16_t kOffset = 328;  // 0.01 of full scale
std::vector<int16_t> TrackSamples() {
    std::vector<int16_t> s = LoopSamples();
    for (int16_t& v : s) v = int16_t(std::clamp<int>(v + kOffset, -32768, 32767));
    return s;
}

float Volume(int i, int n) { return 0.5f / float(n) * float(1 + i % 4); }
// From hard left to half right: the left channel about 2.5 dB louder than the right, so that a
// render with its channels swapped is heard.
float Pan(int i, int n) { return -1.0f + 1.5f * float(i) / float(std::max(n - 1, 1)); }
constexpr LONGLONG kBeatFrames = kRate * 60 / 100;  // one beat at 100 BPM

// One render of the project through the engine into `out`, whose memory is kept from render
// to render: the test port's capture is moved there every second, so the timing holds no
// growth of a minute-long capture. Returns the seconds the render took, from the start of
// play to the last block: building the project (a copy of the loop for every track) and
// tearing it down are one-off work on one thread, and timed with it they hid the scaling.
double RenderOurs(int tracks, LONG threads, std::vector<float>& out) {
    Prefs_SetDefaults(Prefs_Get());
    Engine_Prefs() = tKWENGINEPREFS{};
    Engine_Prefs().reader.lateWaitMs = 60000;
    Engine_Prefs().renderThreads = threads;
    out.clear();
    if (FAILED(Engine_Startup())) return 0.0;
    tKWPROJECT* p = Project_Create();
    ProjectModel_SetCurrent(p);
    Project_SetLockOwnerThread(p, 0);
    Engine_GetClientContext()->project = p;
    // A render that skips the stretch: the project at the loop's own tempo, 120 beats in the minute.
    const bool unstretched = kwbench::Fault("render-no-stretch");
    TempoMap_Reset(&p->tempoMap, unstretched ? 500000 : kTempo100, p->tempoMap.defaultKey, p->tempoMap.defaultTimeSig);
    // Each track its own media: a copy of the loop's samples of its own.
    std::vector<std::unique_ptr<loopfx::Loop>> loops;
    for (int i = 0; i < tracks; ++i) {
        tKWTRACK* t = nullptr;
        loops.push_back(std::make_unique<loopfx::Loop>(TrackSamples().data(), kLoopFrames, 2, 16, kRate));
        loopfx::Loop& loop = *loops.back();
        Stretch_AddBeatPoint(&loop.info->markers, 0, 0.0f);
        loop.info->markers.sensitivity = 10;
        loop.info->markers.gridResolution = 4;
        Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "loop");
        t->trackType = KWTRACKTYPE_LOOP;
        t->volume = Volume(i, tracks);
        // The fault switch stands for a mix whose result depends on the number of threads.
        if (threads > 1 && i == tracks - 1 && kwbench::Fault("render-thread-order"))
            t->volume = std::nextafter(t->volume, 1.0f);
        t->mixFloat2 = Pan(i, tracks);
        // A render whose pan puts each track's left on the right.
        if (kwbench::Fault("render-swapped-channels")) t->mixFloat2 = -t->mixFloat2;
        t->loopInfo.chunk = loop.info->chunk;
        t->loopInfo.format = loop.info->format;
        t->loopInfo.data = loop.info->data;
        t->loopInfo.dataSize = loop.info->dataSize;
        Stretch_CopyMarkerSet(&t->loopInfo.markers, &loop.info->markers);
        tKWEVENT* e = nullptr;
        // A render that loses every second track.
        // Or one track of them all (a middle one).
        if (!(i % 2 && kwbench::Fault("render-half-tracks")) && !(i == tracks / 2 && kwbench::Fault("render-silent-track")))
            Event_CreateSimple(&e, p, t, 0, (unstretched ? 120 : 100) * 24576);  // 100 beats: 60 s at 100 BPM
        Track_RebuildTimeline(t);
    }
    auto* device = new KwTestAudioDevice(1, kBlock);
    device->AddRef();
    KwMixer* mixer = KwMixer::ConstructForDevice(device);
    mixer->AddRef();
    mixer->Init(MIXERTYPE_STEREO, 2, 0);
    mixer->InstallCallbacks(&Engine_MixerCallback, Engine_GetClientContext(), &Engine_MixBusCallback);
    const WAVEFORMATEX pcm24{WAVE_FORMAT_PCM, 2, kRate, kRate * 6, 6, 24, 0};
    mixer->SetDeviceAudioFormat(&pcm24, FALSE);
    WAVEFORMATEX f = KwEngine_FloatFormat(2, kRate);
    std::chrono::steady_clock::time_point t0;
    double seconds = 0.0;
    if (SUCCEEDED(mixer->PreparePlay(&Engine_MixerCallback, &f, Engine_GetClientContext())) &&
        SUCCEEDED(mixer->OpenPlay(0)) && SUCCEEDED(mixer->CuePlay(0)) && SUCCEEDED(mixer->StartPlay(0))) {
        t0 = std::chrono::steady_clock::now();
        KwTestOutPort* port = device->Port(0);
        out.reserve(size_t(kFrames) * 2);
        auto drain = [&] {
            out.insert(out.end(), port->Captured().begin(), port->Captured().end());
            port->ClearCaptured();
        };
        for (LONGLONG done = 0; done < kFrames; done += kBlock) {
            port->Advance(kBlock);
            if ((done / kBlock) % (kRate / kBlock) == 0) drain();
        }
        drain();
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // A render whose output comes one device block late.
        if (kwbench::Fault("render-block-late") && out.size() >= size_t(kBlock) * 2) {
            out.insert(out.begin(), size_t(kBlock) * 2, 0.0f);
            out.resize(out.size() - size_t(kBlock) * 2);
        }
    }
    mixer->UnprepareAll();
    mixer->Release();
    device->Release();
    Engine_GetClientContext()->project = nullptr;
    ProjectModel_SetCurrent(nullptr);
    Project_Destroy(p, FALSE);
    Engine_Shutdown();
    return seconds;
}

// The anchor: each track's loop stretched to 100 BPM by SoundTouch, mixed at the track's
// gains (the linear law's static pan) and converted to 24 bits.
std::vector<int32_t> RenderAnchor(int tracks) {
    std::vector<float> loop(size_t(kLoopFrames) * 2);
    for (size_t i = 0; i < loop.size(); ++i) loop[i] = float(LoopSamples()[i]) / 32768.0f;
    std::vector<double> mix(size_t(kFrames) * 2, 0.0);
    std::vector<float> piece(size_t(kBlock) * 16);
    for (int i = 0; i < tracks; ++i) {
        soundtouch::SoundTouch st;
        st.setSampleRate(kRate);
        st.setChannels(2);
        st.setTempo(100.0 / 120.0);
        const double v = Volume(i, tracks), pan = Pan(i, tracks);
        const double gl = pan > 0 ? v * (1.0 - pan) : v, gr = pan < 0 ? v * (1.0 + pan) : v;
        LONGLONG written = 0, fed = 0;
        while (written < kFrames) {
            const LONGLONG at = fed % kLoopFrames;
            const LONGLONG n = std::min<LONGLONG>(kBlock, kLoopFrames - at);
            st.putSamples(loop.data() + at * 2, uint32_t(n));
            fed += n;
            for (uint32_t got; written < kFrames && (got = st.receiveSamples(piece.data(), uint32_t(kBlock) * 8)) > 0;) {
                for (uint32_t k = 0; k < got && written < kFrames; ++k, ++written) {
                    mix[size_t(written) * 2] += piece[k * 2] * gl;
                    mix[size_t(written) * 2 + 1] += piece[k * 2 + 1] * gr;
                }
            }
        }
    }
    std::vector<int32_t> out(mix.size());
    for (size_t k = 0; k < mix.size(); ++k)
        out[k] = int32_t(std::lround(std::clamp(mix[k], -1.0, 1.0 - 1.0 / 8388608.0) * 8388608.0));
    return out;
}

// The gains of every track summed per channel. The linear law pans a stereo track by moving
// one input into the other output: with the same signal on both inputs, pan p gives the left
// output (1 - p) times the track's volume and the right (1 + p) times it.
void ChannelGains(int tracks, double* left, double* right) {
    *left = *right = 0.0;
    for (int i = 0; i < tracks; ++i) {
        const double v = Volume(i, tracks), pan = Pan(i, tracks);
        *left += v * (1.0 - pan);
        *right += v * (1.0 + pan);
    }
}

// The reference the gate compares with, computed another way: the loop stretched to 100 BPM
// once by SoundTouch (every track plays the same loop the same way) and each channel that
// times the sum of the tracks' gains on it.
std::vector<double> Reference(int tracks) {
    std::vector<float> loop(size_t(kLoopFrames) * 2), piece(size_t(kBlock) * 16);
    for (size_t i = 0; i < loop.size(); ++i) loop[i] = float(LoopSamples()[i]) / 32768.0f;
    double gain[2];
    ChannelGains(tracks, &gain[0], &gain[1]);
    std::vector<double> out(size_t(kFrames) * 2, 0.0);
    soundtouch::SoundTouch st;
    st.setSampleRate(kRate);
    st.setChannels(2);
    st.setTempo(100.0 / 120.0);
    LONGLONG written = 0, fed = 0;
    while (written < kFrames) {
        const LONGLONG at = fed % kLoopFrames;
        const LONGLONG n = std::min<LONGLONG>(kBlock, kLoopFrames - at);
        st.putSamples(loop.data() + at * 2, uint32_t(n));
        fed += n;
        for (uint32_t got; written < kFrames && (got = st.receiveSamples(piece.data(), uint32_t(kBlock) * 8)) > 0;)
            for (uint32_t k = 0; k < got && written < kFrames; ++k, ++written)
                for (int c = 0; c < 2; ++c) out[size_t(written) * 2 + size_t(c)] = piece[k * 2 + size_t(c)] * gain[c];
    }
    return out;
}

// Where the loop's beat clicks are heard on channel `c`: the first frame of each run of
// frames whose step from the frame before is over `threshold` (the sine's steps are 30 times
// smaller than a click's), runs closer than a tenth of a beat taken as one.
std::vector<LONGLONG> Clicks(const std::vector<float>& out, int c, double threshold) {
    std::vector<LONGLONG> at;
    for (size_t i = 1; i < out.size() / 2; ++i)
        if (std::fabs(double(out[i * 2 + size_t(c)]) - double(out[(i - 1) * 2 + size_t(c)])) > threshold &&
            (at.empty() || LONGLONG(i) - at.back() > kBeatFrames / 10))
            at.push_back(LONGLONG(i));
    return at;
}

// The gate against renders computed another way: every second of each channel within
// `kLevelDb` of SoundTouch's render of the loop at 100 BPM times that channel's summed gains
// (both stretches keep a steady tone's level: what is left between them is the clicks' share),
// the balance of the whole minute (left over right) within `kBalanceDb` of the gains' (a lost
// half of the tracks moves the level or the balance; swapped channels turn the balance over),
// and on each
// channel one click a beat, 100 in the minute, each within `kClickFrames` of its beat at
// 100 BPM (a loop not stretched clicks every 0.5 s; a render a block late has every click 512
// frames late). Returns why it fails, empty when it holds; `summary` gets the worst figures.
std::string CompareWithReference(const std::vector<float>& ours, int tracks, std::string* summary) {
    constexpr double kLevelDb = 0.5, kBalanceDb = 0.5;
    constexpr LONGLONG kClickFrames = 128;
    const std::vector<double> ref = Reference(tracks);
    if (ours.size() != ref.size()) return "not the whole minute";
    double gain[2];
    ChannelGains(tracks, &gain[0], &gain[1]);
    char text[300];
    std::string why;
    // The balance against the gains'.
    double energy[2] = {0.0, 0.0};
    for (size_t i = 0; i < ours.size(); ++i) energy[i % 2] += double(ours[i]) * double(ours[i]);
    const double balanceDb = 10.0 * std::log10(std::max(energy[0], 1e-30) / std::max(energy[1], 1e-30)) -
                             20.0 * std::log10(gain[0] / gain[1]);
    if (std::fabs(balanceDb) > kBalanceDb) {
        std::snprintf(text, sizeof text, "the balance of left over right is %+.2f dB from the gains'", balanceDb);
        why = text;
    }
    // The level against SoundTouch's.
    double worstDb = 0.0;
    int worstSecond = 0, worstChannel = 0;
    for (int c = 0; c < 2; ++c)
        for (LONGLONG second = 0; second < kSeconds; ++second) {
            double o = 0.0, r = 0.0;
            for (LONGLONG i = second * kRate; i < (second + 1) * kRate; ++i) {
                o += double(ours[size_t(i) * 2 + size_t(c)]) * double(ours[size_t(i) * 2 + size_t(c)]);
                r += ref[size_t(i) * 2 + size_t(c)] * ref[size_t(i) * 2 + size_t(c)];
            }
            const double db = 10.0 * std::log10(std::max(o, 1e-30) / std::max(r, 1e-30));
            if (std::fabs(db) > std::fabs(worstDb)) {
                worstDb = db;
                worstSecond = int(second);
                worstChannel = c;
            }
        }
    if (why.empty() && std::fabs(worstDb) > kLevelDb) {
        std::snprintf(text, sizeof text, "second %d of the %s channel is %+.2f dB from the reference's level", worstSecond,
                      worstChannel ? "right" : "left", worstDb);
        why = text;
    }
    // The clicks against the beats.
    LONGLONG worstOffset = 0;
    size_t counts[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
        const std::vector<LONGLONG> clicks = Clicks(ours, c, 0.2 * gain[c]);
        counts[c] = clicks.size();
        for (size_t k = 0; k < clicks.size(); ++k) {
            const LONGLONG off = clicks[k] - LONGLONG(k) * kBeatFrames;
            if (std::llabs(off) > std::llabs(worstOffset)) worstOffset = off;
        }
        if (why.empty() && clicks.size() != size_t(kSeconds * 100 / 60)) {
            std::snprintf(text, sizeof text, "%zu clicks on the %s channel, not one a beat (100)", clicks.size(),
                          c ? "right" : "left");
            why = text;
        }
    }
    if (why.empty() && std::llabs(worstOffset) > kClickFrames) {
        std::snprintf(text, sizeof text, "a click %lld frames from its beat", (long long)worstOffset);
        why = text;
    }
    std::snprintf(text, sizeof text,
                  "balance %+.2f dB from the gains'; levels within %.2f dB of SoundTouch's; %zu / %zu clicks, the worst "
                  "%lld frames from its beat",
                  balanceDb, std::fabs(worstDb), counts[0], counts[1], (long long)worstOffset);
    *summary = text;
    return why;
}

// Every track is heard: each channel's mean over the minute is the loop's own mean (its
// clicks) plus the tracks' offset, times the channel's summed gains, within a third of the
// smallest share any one track has on the channel it is louder on (a track not heard takes
// its whole share away there). Empty when so.
std::string EveryTrackHeard(const std::vector<float>& ours, int tracks) {
    double gain[2];
    ChannelGains(tracks, &gain[0], &gain[1]);
    double loopMean = 0;
    for (size_t i = 0; i < LoopSamples().size(); i += 2) loopMean += LoopSamples()[i] / 32768.0;
    loopMean /= double(kLoopFrames);
    const double offset = kOffset / 32768.0 + loopMean;
    double smallest = 1e9;
    for (int i = 0; i < tracks; ++i)
        smallest = std::min(smallest, Volume(i, tracks) * (1.0 + std::fabs(Pan(i, tracks))));
    for (int c = 0; c < 2; ++c) {
        double sum = 0;
        for (size_t i = size_t(c); i < ours.size(); i += 2) sum += ours[i];
        const double mean = sum / double(ours.size() / 2), want = offset * gain[c];
        if (std::fabs(mean - want) > offset * smallest / 3) {
            char text[160];
            std::snprintf(text, sizeof text, "the %s channel's mean is %.6f, not the tracks' offset times its gains (%.6f)",
                          c ? "right" : "left", mean, want);
            return text;
        }
    }
    return {};
}

double Seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The one-thread renders and the anchor run on one core (KW_BENCH_CORE, default 7, the
// machine's timing core; -1 leaves them unpinned); the renders on several threads run on every
// core the process may use.
class Pinning {
public:
    Pinning() {
        sched_getaffinity(0, sizeof(all_), &all_);
        const char* env = std::getenv("KW_BENCH_CORE");
        core_ = env ? std::atoi(env) : 7;
        if (core_ >= 0 && !CPU_ISSET(core_, &all_)) core_ = -1;
    }
    int Core() const { return core_; }
    int Cores() const { return CPU_COUNT(&all_); }
    void One() const {
        if (core_ < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core_, &one);
        sched_setaffinity(0, sizeof(one), &one);
    }
    void All() const { sched_setaffinity(0, sizeof(all_), &all_); }

private:
    cpu_set_t all_;
    int core_ = -1;
};

}  // namespace

// KW_BENCH_TRACKS=32, 64 or 128 runs that project alone (128 is left out of a gates-only run); KW_BENCH_NOANCHOR skips the anchor;
// KW_BENCH_THREADS=2, 4 or 8 runs that thread count beside the one-thread render.
int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv,
                           {{"render-thread-order", "the last track's gain is one step louder on several threads"},
                            {"render-half-tracks", "every second track is not heard"},
                            {"render-silent-track", "one track of them all is not heard"},
                            {"render-swapped-channels", "every track's pan mirrored: left and right swapped"},
                            {"render-no-stretch", "the loop played at its own speed, not stretched to the project's tempo"},
                            {"render-block-late", "the output one device block late"}}))
        return 2;
    const char* env = std::getenv("KW_BENCH_REPS");
    const int reps = kwbench::GatesOnly() ? 1 : env ? std::max(1, std::atoi(env)) : 7;
    const char* only = std::getenv("KW_BENCH_TRACKS");
    // KW_BENCH_THREADS=n renders on one thread and on n only (for profiling one count).
    const LONG onlyThreads = std::getenv("KW_BENCH_THREADS") ? std::atoi(std::getenv("KW_BENCH_THREADS")) : 0;
    const bool withAnchor = std::getenv("KW_BENCH_NOANCHOR") == nullptr && !kwbench::GatesOnly();
    const Pinning pin;
    const LONG threadCounts[] = {1, 2, 4, 8};
    std::printf("B9 project render: %lld s at %u Hz, 24-bit out, %d-frame device blocks, %d repetitions, "
                "one thread on core %d, 2, 4 and 8 threads on %d cores\n",
                (long long)kSeconds, kRate, kBlock, reps, pin.Core(), pin.Cores());
    std::vector<float> first, got;
    for (int tracks : {32, 64, 128}) {
        if (only ? std::atoi(only) != tracks : tracks == 128 && kwbench::GatesOnly()) continue;
        std::vector<double> times[4], anchor;
        bool identical = true, sameAcross = true;
        const double loadBefore = kwbench::LoadAverage();
        first.clear();
        for (int r = 0; r < reps; ++r) {
            // Ours at every thread count and the anchor, the order rotated each repetition.
            const int entries = withAnchor ? 5 : 4;
            for (int k = 0; k < entries; ++k) {
                const int e = (k + r) % entries;
                if (e < 4 && onlyThreads && threadCounts[e] != 1 && threadCounts[e] != onlyThreads) continue;
                if (e == 4) {
                    pin.One();
                    anchor.push_back(Seconds([&] { (void)RenderAnchor(tracks); }));
                    continue;
                }
                const LONG threads = threadCounts[e];
                if (threads == 1) pin.One();
                else pin.All();
                times[e].push_back(RenderOurs(tracks, threads, got));
                // The first repetition starts with the one-thread render: every other compares to it.
                if (threads == 1 && first.empty())
                    first = got;
                else if (got != first)
                    (threads == 1 ? identical : sameAcross) = false;
            }
            pin.All();
        }
        float peak = 0.0f;
        for (float v : first) peak = std::max(peak, std::fabs(v));
        const std::string row = std::to_string(tracks) + " tracks";
        char why[120];
        std::snprintf(why, sizeof why, "%zu of %lld samples, peak %.3f", first.size(), (long long)kFrames * 2, double(peak));
        // Silence would pass the run-to-run gate too: the mix must be heard.
        kwbench::Gate(row, first.size() == size_t(kFrames) * 2 && peak > 0.05f, why);
        std::string against;
        const std::string wrong = CompareWithReference(first, tracks, &against);
        kwbench::Gate(row, wrong.empty(), wrong);
        const std::string missing = EveryTrackHeard(first, tracks);
        kwbench::Gate(row, missing.empty(), missing);
        std::printf("  %2d tracks against the reference: %s\n", tracks, against.c_str());
        kwbench::Gate(row, identical, "the one-thread render differs from run to run");
        kwbench::Gate(row, sameAcross, "a render on several threads differs from the one-thread render");
        if (kwbench::Failed(row)) {
            std::printf("  %2d tracks: ERROR: gate failed, no figures\n", tracks);
            continue;
        }
        const double o = kwbench::Median(times[0]);
        // A digest of the output, so that a change to the render shows whether its bytes moved.
        uint64_t digest = 1469598103934665603ull;
        for (float v : first) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            digest = (digest ^ bits) * 1099511628211ull;
        }
        std::printf("  %2d tracks, one thread: ours %7.2fx real time (peak %.3f, output digest %016llx)", tracks,
                    double(kSeconds) / o, double(peak), (unsigned long long)digest);
        if (withAnchor) {
            const double a = kwbench::Median(anchor);
            std::printf("   anchor (SoundTouch) %7.2fx   ratio %.2f", double(kSeconds) / a, a / o);
        }
        std::printf("\n");
        for (int e = 1; e < 4; ++e) {
            if (times[e].empty()) continue;
            const double t = kwbench::Median(times[e]);
            std::printf("  %2d tracks, %ld threads: ours %7.2fx real time   speed-up %.2f\n", tracks, long(threadCounts[e]),
                        double(kSeconds) / t, o / t);
        }
        // The part of a block that does not shrink with threads, from one and eight threads
        // (Amdahl: T(n) = serial + parallel / n); other work on the machine inflates it.
        if (!times[3].empty()) {
            const double blocks = double(kFrames) / kBlock, t8 = kwbench::Median(times[3]);
            std::printf("  %2d tracks: serial part %.1f us of a block (%.1f us on one thread)\n", tracks,
                        (8.0 * t8 - o) / 7.0 / blocks * 1e6, o / blocks * 1e6);
        }
        std::printf("  (load average %.2f before, %.2f after)\n", loadBefore, kwbench::LoadAverage());
    }
    return kwbench::Finish();
}
