// A project played through the engine on the test driver: a mixer over the test device whose
// callbacks are the program's, one-shot tracks over in-memory float streams, and the device's
// captured float output.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "app/project/document/current.h"
#include "app/project/media/media.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/timeline.h"
#include "app/project/model/track.h"
#include "app/render/engine/busoutput.h"
#include "app/render/engine/enginecb.h"
#include "app/render/engine/trackmix.h"
#include "app/render/gainramp.h"
#include "app/render/loopinfo.h"
#include "app/render/panlaw.h"
#include "app/render/stretchmarkers.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/looppoint.h"
#include "kernel/engine/mixer.h"
#include "kernel/engine/tests/testdriver.h"
#include "kernel/engine/transport/tests/enginetransport.h"

namespace playrig {

constexpr DWORD kRate = 44100;
constexpr LONGLONG kQuarterTicks = 24576;   // a quarter note
constexpr LONGLONG kQuarterFrames = 22050;  // its length at 120 BPM and 44.1 kHz

// Interleaved stereo float frames held in memory, read as a media stream (at the project's
// rate unless told).
class MemStream : public KwComObject<IKwReadAudioStream> {
public:
    explicit MemStream(std::vector<float> frames, DWORD rate = kRate) : data_(std::move(frames)), rate_(rate) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwReadAudioStream);
    }
    HRESULT STDMETHODCALLTYPE GetFormat(WAVEFORMATEX* f) override {
        if (!f) return E_POINTER;
        *f = TestFloatFormat(2, rate_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLength(ULONGLONG* n) override {
        if (!n) return E_POINTER;
        *n = data_.size() / 2;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReadFrames(ULONGLONG first, DWORD count, void* buffer, DWORD size,
                                         DWORD* read) override {
        const ULONGLONG frames = data_.size() / 2;
        DWORD n = first >= frames ? 0 : DWORD(std::min<ULONGLONG>(count, frames - first));
        n = std::min<DWORD>(n, size / 8);
        std::memcpy(buffer, data_.data() + first * 2, size_t(n) * 8);
        if (read) *read = n;
        return S_OK;
    }
    float At(LONGLONG frame, int channel) const {
        if (frame < 0 || size_t(frame) * 2 >= data_.size()) return 0.0f;
        return data_[size_t(frame) * 2 + channel];
    }
    LONGLONG Frames() const { return LONGLONG(data_.size() / 2); }

private:
    std::vector<float> data_;
    DWORD rate_;
};

// A signal whose every frame differs: a slow sine on the left, a different one on the right.
inline std::vector<float> Signal(LONGLONG frames, double hz, float amplitude = 0.5f) {
    std::vector<float> s(size_t(frames) * 2);
    for (LONGLONG i = 0; i < frames; ++i) {
        s[size_t(i) * 2] = amplitude * float(std::sin(2.0 * 3.141592653589793 * hz * double(i) / kRate));
        s[size_t(i) * 2 + 1] = amplitude * float(std::cos(2.0 * 3.141592653589793 * hz * 1.5 * double(i) / kRate));
    }
    return s;
}

struct PlayRig {
    tKWPROJECT* project = nullptr;
    std::vector<tKWMEDIA*> media;
    std::vector<MemStream*> streams;
    KwTestAudioDevice* device = nullptr;
    KwMixer* mixer = nullptr;
    int blockFrames;
    DWORD mixRate;  // the device's and the mix's sample rate

    // With testDevice false the test makes its own mixer (and releases it before the rig goes).
    explicit PlayRig(int block = 256, bool testDevice = true, DWORD subBuses = 0, DWORD rate = kRate)
        : blockFrames(block), mixRate(rate) {
        Prefs_SetDefaults(Prefs_Get());
        Engine_Prefs() = tKWENGINEPREFS{};
        // The test thread is the mixing thread here; it may wait for the reader, so the
        // output never depends on the disk's timing.
        Engine_Prefs().reader.lateWaitMs = 60000;
        EXPECT_EQ(Engine_Startup(), S_OK);
        project = Project_Create();
        EXPECT_NE(project, nullptr);
        Project_SetCurrent(project);
        // The test thread plays the mixing thread's part: it takes the read lock like it.
        Project_SetLockOwnerThread(project, 0);
        Engine_GetClientContext()->project = project;
        if (!testDevice) return;
        device = new KwTestAudioDevice(1, block);
        device->AddRef();
        mixer = KwMixer::ConstructForDevice(device);
        mixer->AddRef();
        EXPECT_EQ(mixer->Init(MIXERTYPE_STEREO, 2, subBuses), S_OK);
        mixer->InstallCallbacks(&Engine_MixerCallback, Engine_GetClientContext(), &Engine_MixBusCallback);
        // The device plays float, so the captured output is the mix itself.
        const WAVEFORMATEX deviceFormat = TestFloatFormat(2, mixRate);
        mixer->SetDeviceAudioFormat(&deviceFormat, FALSE);
    }
    ~PlayRig() {
        if (mixer) {
            mixer->UnprepareAll();
            mixer->Release();
        }
        if (device) device->Release();
        Engine_GetClientContext()->project = nullptr;
        Project_SetCurrent(nullptr);
        Project_Destroy(project, FALSE);
        for (tKWMEDIA* m : media) Media_Destroy(m);
        Engine_Shutdown();
    }
    PlayRig(const PlayRig&) = delete;
    PlayRig& operator=(const PlayRig&) = delete;

    // A media whose one audio stream holds the frames (at `rate`).
    tKWMEDIA* Media(std::vector<float> frames, DWORD rate = kRate) {
        return Media(new MemStream(std::move(frames), rate), rate);
    }
    // A media over the stream (the rig takes it).
    tKWMEDIA* Media(MemStream* ms, DWORD rate) {
        tKWMEDIA* m = nullptr;
        EXPECT_EQ(Media_Create(nullptr, &m), S_OK);
        m->flags = 0;
        tKWMEDIASTREAM* s = nullptr;
        EXPECT_EQ(Media_AddStream(m, KWSTREAM_AUDIO, &s), S_OK);
        ms->AddRef();
        ULONGLONG frames = 0;
        ms->GetLength(&frames);
        s->flags = 0;
        s->sampleRate = rate;
        s->blockAlign = 8;
        s->lengthFrames = LONGLONG(frames);
        s->length = KwLoop_SamplesToTime(LONGLONG(frames), rate);
        s->iface = ms;
        media.push_back(m);
        streams.push_back(ms);
        return m;
    }
    // A one-shot track over the media at the volume and pan.
    tKWTRACK* Track(tKWMEDIA* m, float volume = 1.0f, float pan = 0.0f) {
        tKWTRACK* t = nullptr;
        EXPECT_EQ(Project_CreateTrack(&t, project, KWTRACK_AUDIO, -1, "t"), S_OK);
        t->trackType = KWTRACKTYPE_ONESHOT;
        t->media = m;
        if (m) t->mediaLength = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO)->length;
        t->volume = volume;
        t->mixFloat2 = pan;
        return t;
    }
    // A loop track over the loop's audio (which the loop record keeps): its loop information
    // is the loop's, sliced from one beat point at frame 0 (added to the loop's markers).
    tKWTRACK* LoopTrack(tKWLOOPINFO* loop) {
        tKWTRACK* t = Track(Media(std::vector<float>(size_t(LoopInfo_Frames(loop)) * 2), loop->format.nSamplesPerSec));
        t->trackType = KWTRACKTYPE_LOOP;
        t->loopInfo.chunk = loop->chunk;
        t->loopInfo.format = loop->format;
        t->loopInfo.data = loop->data;
        t->loopInfo.dataSize = loop->dataSize;
        EXPECT_EQ(Stretch_AddBeatPoint(&loop->markers, 0, 0.0f), S_OK);
        loop->markers.sensitivity = 10;
        loop->markers.gridResolution = 4;
        EXPECT_EQ(Stretch_CopyMarkerSet(&t->loopInfo.markers, &loop->markers), S_OK);
        return t;
    }
    // An event of the track's media from the quarter note, `quarters` quarter notes long.
    tKWEVENT* Event(tKWTRACK* t, LONGLONG quarter, LONGLONG quarters) {
        tKWEVENT* e = nullptr;
        EXPECT_EQ(Event_CreateSimple(&e, project, t, quarter * kQuarterTicks, quarters * kQuarterTicks), S_OK);
        EXPECT_EQ(Track_RebuildTimeline(t), S_OK);
        return e;
    }

    void Play(LONGLONG sample = 0) {
        WAVEFORMATEX f = TestFloatFormat(2, mixRate);
        ASSERT_EQ(mixer->PreparePlay(&Engine_MixerCallback, &f, Engine_GetClientContext()), S_OK);
        const LONGLONG t = KwLoop_SamplesToTime(sample, mixRate);
        ASSERT_EQ(mixer->OpenPlay(t), S_OK);
        ASSERT_EQ(mixer->CuePlay(t), S_OK);
        ASSERT_EQ(mixer->StartPlay(t), S_OK);
    }
    // Pulls `frames` frames from the device in its blocks; returns them.
    std::vector<float> Pull(LONGLONG frames) {
        KwTestOutPort* port = device->Port(0);
        port->ClearCaptured();
        for (LONGLONG done = 0; done < frames; done += blockFrames) port->Advance(DWORD(blockFrames));
        std::vector<float> out = port->Captured();
        out.resize(size_t(frames) * 2);
        return out;
    }
};

// The engine's transport over a rig's mixer, playing the program's callbacks; the test still
// pulls the device by hand. Positions in samples.
struct RigTransport : KwTestEngineTransport {
    explicit RigTransport(PlayRig& rig)
        : KwTestEngineTransport(rig.mixer, &Engine_MixerCallback, Engine_GetClientContext(), kRate) {}
    static HRESULT Play(LONGLONG sample) { return KwTestEngineTransport::Play(KwLoop_SamplesToTime(sample, kRate)); }
    static HRESULT Stop(LONGLONG sample = -1) {
        return KwTestEngineTransport::Stop(sample < 0 ? -1 : KwLoop_SamplesToTime(sample, kRate));
    }
};

// The master's track view record as the engine sees it: an envelope set handed out for the
// master, empty unless a test adds envelopes.
struct MasterRecord {
    EnvelopeSet set{};
    static inline const EnvelopeSet* current = nullptr;
    MasterRecord() {
        Envelope_InitSet(&set, nullptr);
        current = &set;
        Engine_InstallBusEnvelopeSource(&Source);
    }
    ~MasterRecord() {
        Engine_InstallBusEnvelopeSource(nullptr);
        current = nullptr;
        Envelope_FreeAll(&set);
    }
    MasterRecord(const MasterRecord&) = delete;
    MasterRecord& operator=(const MasterRecord&) = delete;
    static const EnvelopeSet* Source(tKWPROJECT*, IKWMixerIn* bus) {
        return bus && bus->GetKind() == BUSTYPE_MASTER ? current : nullptr;
    }
};

inline LONG FloatBits(float v) {
    LONG w = 0;
    std::memcpy(&w, &v, sizeof w);
    return w;
}

}  // namespace playrig

namespace playrig {

// The mix the engine should play at frame f from the sources and each track's static gains
// (linear law), in double precision.
struct Layout {
    struct Part {
        const MemStream* source;
        LONGLONG start;   // frame where the event begins
        LONGLONG length;  // frames it plays
        float volume;
        float pan;
    };
    std::vector<Part> parts;
    // The sum (magnitudes: the sum of the sizes of the products) of what the parts bring to
    // frame f; a panned part's two products are rounded apart in the float mix.
    double At(LONGLONG f, int c, bool magnitudes = false) const {
        double v = 0.0;
        for (const Part& p : parts) {
            if (f < p.start || f >= p.start + p.length) continue;
            const double l = p.source->At(f - p.start, 0), r = p.source->At(f - p.start, 1);
            const PanInput in{p.volume, p.volume, p.pan, 0.0f, 0.0f, 0, 0x3Fu};
            PanGains g{p.volume, p.volume, 0.0f, 0.0f};
            if (p.pan != 0.0f) MixDsp_GetPanGains(&in, &g, KWPANLAW_LINEAR, 0);
            const double d = c == 0 ? double(g.g0) * l : double(g.g1) * r;
            const double x = c == 0 ? double(g.g3) * r : double(g.g2) * l;
            v += magnitudes ? std::fabs(d) + std::fabs(x) : d + x;
        }
        return v;
    }
};

}  // namespace playrig

namespace playrig {

inline EnvelopePoint Point(LONGLONG ticks, float value, LONG curve) {
    EnvelopePoint p{};
    p.time = ticks;
    p.value = value;
    p.curve = curve;
    return p;
}

// The fade pairs of the crossfade tests: a fade-out and a fade-in of a DC 0.5 file over the
// fourth quarter note, and the level at x (0..1) across the crossfade that their curves give:
// linear fades keep it constant, a fast fade-out with a slow fade-in follows their squares.
struct CrossfadeCase {
    LONG out, in;
    double (*sum)(double x);
};
inline const CrossfadeCase kCrossfades[] = {
    {KWCURVE_LINEAR, KWCURVE_LINEAR, [](double) { return 0.5; }},
    {KWCURVE_FAST, KWCURVE_SLOW, [](double x) { return 0.5 * ((1.0 - x) * (1.0 - x) + x * x); }},
};
// The output of such a crossfade: 0.5 for three quarter notes, the crossfade's level (the same
// on both channels) over the fourth, 0.5 over the fifth.
inline void ExpectCrossfade(const std::vector<float>& out, const CrossfadeCase& c) {
    constexpr LONGLONG q = kQuarterFrames;
    for (LONGLONG f = 0; f < 3 * q; ++f) ASSERT_EQ(out[size_t(f) * 2], 0.5f) << f;
    for (LONGLONG f = 3 * q; f < 4 * q; ++f) {
        ASSERT_NEAR(out[size_t(f) * 2], c.sum(double(f - 3 * q) / double(q)), 1e-5) << f;
        ASSERT_EQ(out[size_t(f) * 2 + 1], out[size_t(f) * 2]) << f;
    }
    for (LONGLONG f = 4 * q; f < 5 * q; ++f) ASSERT_EQ(out[size_t(f) * 2], 0.5f) << f;
}

// The frame of a tick at 120 BPM and 44.1 kHz.
constexpr LONGLONG Frames(LONGLONG ticks) {
    return ticks * kQuarterFrames / kQuarterTicks;
}

// The volume envelope of the envelope tests: a linear rise over the first quarter, a fall to
// 0.25 over the next eighth, 0.25 held for an eighth, then 0.75 from the last point on.
const EnvelopePoint kVolume[] = {
    Point(0, 0.0f, KWENV_CURVE_LINEAR),
    Point(kQuarterTicks, 1.0f, KWENV_CURVE_LINEAR),
    Point(kQuarterTicks * 3 / 2, 0.25f, KWENV_CURVE_HOLD),
    Point(kQuarterTicks * 2, 0.75f, KWENV_CURVE_LINEAR),
};

// Its gain at frame f, from the curve formulas.
inline double VolumeAt(LONGLONG f) {
    const LONGLONG a = Frames(kQuarterTicks), b = Frames(kQuarterTicks * 3 / 2), c = Frames(kQuarterTicks * 2);
    if (f < a) return double(f) / double(a);
    if (f < b) return 1.0 + (0.25 - 1.0) * double(f - a) / double(b - a);
    if (f < c) return 0.25;
    return 0.75;
}

}  // namespace playrig
