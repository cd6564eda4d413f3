// The built-in soft synth's render beside the FluidSynth command line on the same MIDI file and
// SoundFont (medians of interleaved repetitions, KW_BENCH_REPS, default 7; the order rotated
// each repetition):
//  - ours: the layer's software synthesizer port at 48 kHz (512 voices, two channel groups,
//    reverb and chorus off, every instrument of the default set downloaded), handed each
//    512-frame block's events in a music buffer and rendering the block in one call, which
//    splits it at the events' frames: a split render, as the DLS soft synth drives it;
//  - the anchor: `fluidsynth -F` rendering the same file with the same SoundFont, gain,
//    polyphony and effects off, on one core; its start-up (the SoundFont load) is timed with a
//    file of one note and taken off.
// The song: 20 s at 120 BPM, 8 channels with their own programs, 8 notes each every quarter of
// a second (64 voices at once and their release tails), each note a few ticks off the beat so
// that events fall inside blocks. Reported: x real time per core of each, and the RMS of the
// difference between the two renders beside the RMS of each (dB full scale), with the RMS
// difference of their 10 ms levels.
// Gate (a failure is an error: no figures, non-zero exit): two renders of ours are identical.
// The SoundFont: KW_BENCH_SOUNDFONT, else /usr/share/sounds/sf2/TimGM6mb.sf2, else the
// default General MIDI one.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/harness.h"
#include "platform/dmusic.h"

namespace {

constexpr DWORD kRate = 48000;
constexpr DWORD kBlock = 512;
constexpr int kDivision = 480;      // ticks a quarter; 120 BPM: 960 ticks a second, 50 frames a tick
constexpr int kSeconds = 20;
constexpr int kChannels = 8;
constexpr int kNotesPerChannel = 8;

std::string SoundFont() {
    if (const char* env = std::getenv("KW_BENCH_SOUNDFONT")) return env;
    for (const char* path : {"/usr/share/sounds/sf2/TimGM6mb.sf2", "/usr/share/sounds/sf2/default-GM.sf2"})
        if (std::filesystem::exists(path)) return path;
    return "";
}

struct Event {
    uint32_t tick;
    uint32_t message;  // status | data1 << 8 | data2 << 16
};

// The song's events in time order (ties: note-offs first).
std::vector<Event> Compose(int seconds) {
    static const int programs[kChannels] = {0, 48, 24, 32, 40, 56, 72, 88};
    std::vector<Event> out;
    for (int c = 0; c < kChannels; ++c) out.push_back({0, uint32_t(0xC0 | c) | uint32_t(programs[c]) << 8});
    const int steps = seconds * 4;  // every 240 ticks
    for (int s = 0; s < steps; ++s)
        for (int c = 0; c < kChannels; ++c)
            for (int k = 0; k < kNotesPerChannel; ++k) {
                const uint32_t on = uint32_t(s * 240 + 1 + (c * kNotesPerChannel + k) % 7);
                const uint32_t key = uint32_t(36 + (s * 5 + k * 7 + c * 3) % 48);
                const uint32_t velocity = uint32_t(60 + (s + k + c) % 50);
                out.push_back({on, uint32_t(0x90 | c) | key << 8 | velocity << 16});
                out.push_back({on + 200, uint32_t(0x80 | c) | key << 8 | 64u << 16});
            }
    std::stable_sort(out.begin(), out.end(), [](const Event& a, const Event& b) {
        if (a.tick != b.tick) return a.tick < b.tick;
        return (a.message & 0xF0) == 0x80 && (b.message & 0xF0) != 0x80;
    });
    return out;
}

// A format-0 file of the events at 480 ticks a quarter and 120 BPM.
bool WriteMidi(const std::string& path, const std::vector<Event>& events) {
    std::vector<uint8_t> track = {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20};
    auto vlq = [&track](uint32_t v) {
        uint8_t bytes[5];
        int n = 0;
        do {
            bytes[n++] = uint8_t(v & 0x7F);
            v >>= 7;
        } while (v);
        while (n > 1) track.push_back(uint8_t(bytes[--n] | 0x80));
        track.push_back(bytes[0]);
    };
    uint32_t last = 0;
    for (const Event& e : events) {
        vlq(e.tick - last);
        last = e.tick;
        track.push_back(uint8_t(e.message));
        track.push_back(uint8_t(e.message >> 8));
        if ((e.message & 0xE0) != 0xC0) track.push_back(uint8_t(e.message >> 16));
    }
    track.insert(track.end(), {0x00, 0xFF, 0x2F, 0x00});
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, kDivision >> 8, kDivision & 0xFF,
                                 'M', 'T', 'r', 'k'};
    const uint32_t n = uint32_t(track.size());
    for (int i = 3; i >= 0; --i) file.push_back(uint8_t(n >> (8 * i)));
    file.insert(file.end(), track.begin(), track.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    return std::fclose(f) == 0 && ok;
}

// The sink the synthesizer renders for: times at 48 kHz.
class Sink final : public IDirectMusicSynthSink {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE Init(IDirectMusicSynth* s) override {
        synth = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetMasterClock(IReferenceClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetLatencyClock(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Activate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SampleToRefTime(LONGLONG sample, REFERENCE_TIME* time) override {
        *time = sample * 10000000 / kRate;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RefTimeToSample(REFERENCE_TIME time, LONGLONG* sample) override {
        *sample = time * kRate / 10000000;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDirectSound(IDirectSound*, IDirectSoundBuffer*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetDesiredBufferSize(LPDWORD frames) override {
        *frames = 0;
        return S_OK;
    }
    IDirectMusicSynth* synth = nullptr;
};

// The time of a frame in 100-ns units, rounded up, so that the sink gives the frame back.
REFERENCE_TIME FrameTime(LONGLONG frame) {
    return (frame * 10000000 + kRate - 1) / kRate;
}

// One render of the song by the layer's synthesizer: a port made, every instrument of the
// default set downloaded, then block by block the block's events played and the block
// rendered. Returns the seconds the blocks took (set-up untimed), or a negative value.
double RenderOurs(IDirectMusic8* music, IDirectMusicCollection* gm, const std::vector<Event>& events, LONGLONG frames,
                  std::vector<int16_t>* out, LONGLONG shift) {
    DMUS_PORTPARAMS8 params{};
    params.dwSize = sizeof params;
    params.dwValidParams = DMUS_PORTPARAMS_VOICES | DMUS_PORTPARAMS_CHANNELGROUPS | DMUS_PORTPARAMS_AUDIOCHANNELS |
                           DMUS_PORTPARAMS_SAMPLERATE | DMUS_PORTPARAMS_EFFECTS | DMUS_PORTPARAMS_SHARE;
    params.dwVoices = 512;
    params.dwChannelGroups = 2;
    params.dwAudioChannels = 2;
    params.dwSampleRate = kRate;
    params.fShare = TRUE;
    IDirectMusicPort* port = nullptr;
    if (music->CreatePort(GUID_KwSoftwareSynthPort, &params, &port, nullptr) != S_OK || !port) return -1;
    Sink sink;
    IKsControl* control = nullptr;
    if (port->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&control)) == S_OK) {
        KSPROPERTY property{GUID_DMUS_PROP_SetSynthSink, 0, KSPROPERTY_TYPE_SET};
        IDirectMusicSynthSink* s = &sink;
        ULONG returned = 0;
        control->KsProperty(&property, sizeof property, &s, sizeof s, &returned);
        control->Release();
    }
    std::vector<IDirectMusicDownloadedInstrument*> downloaded;
    double seconds = -1;
    IDirectMusicBuffer* buffer = nullptr;
    DMUS_BUFFERDESC desc{sizeof(DMUS_BUFFERDESC), 0, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, 65536};
    if (sink.synth && port->SetNumChannelGroups(2) == S_OK && port->Activate(TRUE) == S_OK &&
        music->CreateMusicBuffer(&desc, &buffer, nullptr) == S_OK) {
        DWORD patch = 0;
        WCHAR name[64];
        for (DWORD i = 0; gm->EnumInstrument(i, &patch, name, 64) == S_OK; ++i) {
            IDirectMusicInstrument* instrument = nullptr;
            if (gm->GetInstrument(patch, &instrument) != S_OK) continue;
            IDirectMusicDownloadedInstrument* done = nullptr;
            DMUS_NOTERANGE range{0, 127};
            if (port->DownloadInstrument(instrument, &done, &range, 1) == S_OK) downloaded.push_back(done);
            instrument->Release();
        }
        out->assign(size_t(frames) * 2, 0);
        size_t next = 0;
        const auto t0 = std::chrono::steady_clock::now();
        for (LONGLONG at = 0; at < frames; at += kBlock) {
            const DWORD n = DWORD(std::min<LONGLONG>(kBlock, frames - at));
            buffer->Flush();
            bool any = false;
            for (; next < events.size(); ++next) {
                const LONGLONG frame = LONGLONG(events[next].tick) * 50 + shift;
                if (frame >= at + n) break;
                buffer->PackStructured(FrameTime(frame), 1, events[next].message);
                any = true;
            }
            if (any) port->PlayBuffer(buffer);
            sink.synth->Render(reinterpret_cast<short*>(out->data() + size_t(at) * 2), n, at);
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    if (buffer) buffer->Release();
    for (IDirectMusicDownloadedInstrument* d : downloaded) {
        port->UnloadInstrument(d);
        d->Release();
    }
    port->Activate(FALSE);
    port->Release();
    return seconds;
}

// The anchor's command for a MIDI file, its output written to `wav`.
std::string AnchorCommand(const std::string& soundFont, const std::string& midi, const std::string& wav) {
    return "fluidsynth -ni -q -R 0 -C 0 -g 0.6 -r 48000 -o synth.polyphony=512 -o synth.cpu-cores=1 -T wav -O s16 -F '" +
           wav + "' '" + soundFont + "' '" + midi + "' >/dev/null 2>&1";
}

double RunTimed(const std::string& command) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return rc == 0 ? s : -1.0;
}

// The 16-bit stereo samples of a plain PCM WAV (chunks walked to "data").
std::vector<int16_t> ReadWav(const std::string& path) {
    std::vector<int16_t> out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    char id[4];
    uint32_t size = 0;
    if (std::fread(id, 1, 4, f) == 4 && std::fread(&size, 4, 1, f) == 1 && std::fread(id, 1, 4, f) == 4) {
        while (std::fread(id, 1, 4, f) == 4 && std::fread(&size, 4, 1, f) == 1) {
            if (std::memcmp(id, "data", 4) == 0) {
                out.resize(size / 2);
                out.resize(std::fread(out.data(), 2, out.size(), f));
                break;
            }
            std::fseek(f, long(size + (size & 1)), SEEK_CUR);
        }
    }
    std::fclose(f);
    return out;
}

double Db(double rms) {
    return rms > 0 ? 20.0 * std::log10(rms) : -999.0;
}

// The loudness of each 10 ms of the two renders, compared: the RMS of the difference of the
// windows' levels in dB (windows quieter than -60 dBFS in both left out). Sample for sample the
// renders differ in their oscillators' phases (a note starts where each synthesizer's 64-frame
// block lets it), so this says whether they play the same notes as loudly.
double LevelDifferenceDb(const std::vector<int16_t>& a, const std::vector<int16_t>& b, size_t n) {
    constexpr size_t kWindow = 480 * 2;
    double sum = 0;
    size_t windows = 0;
    for (size_t at = 0; at + kWindow <= n; at += kWindow) {
        double ea = 0, eb = 0;
        for (size_t i = at; i < at + kWindow; ++i) {
            ea += double(a[i]) * a[i];
            eb += double(b[i]) * b[i];
        }
        const double la = 10.0 * std::log10(ea / kWindow / (32768.0 * 32768.0) + 1e-12);
        const double lb = 10.0 * std::log10(eb / kWindow / (32768.0 * 32768.0) + 1e-12);
        if (la < -60 && lb < -60) continue;
        sum += (la - lb) * (la - lb);
        ++windows;
    }
    return windows ? std::sqrt(sum / double(windows)) : 0.0;
}

double Rms(const std::vector<int16_t>& a, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += double(a[i]) * a[i];
    return n ? std::sqrt(sum / double(n)) / 32768.0 : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv,
                           {{"dlsrender-drift", "the second render plays every event 64 frames later"}}))
        return 2;
    const char* env = std::getenv("KW_BENCH_REPS");
    const int reps = kwbench::GatesOnly() ? 1 : env ? std::max(1, std::atoi(env)) : 7;
    const std::string soundFont = SoundFont();
    if (soundFont.empty()) {
        std::printf("ERROR: no SoundFont (set KW_BENCH_SOUNDFONT)\n");
        return 1;
    }
    std::printf("SoundFont: %s\n", soundFont.c_str());
    const std::string dir = std::filesystem::temp_directory_path().string() + "/kw_dls_bench_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    const std::vector<Event> song = Compose(kSeconds);
    const std::vector<Event> oneNote = {{0, 0x00643C90}, {240, 0x00403C80}};
    const std::string midi = dir + "/song.mid", small = dir + "/one.mid";
    if (!WriteMidi(midi, song) || !WriteMidi(small, oneNote)) {
        std::printf("ERROR: cannot write the MIDI files in %s\n", dir.c_str());
        return 1;
    }
    const LONGLONG frames = LONGLONG(kSeconds) * kRate;

    if (!DirectMusic_Configure(("soundfont=" + soundFont + ";reverb=no;chorus=no").c_str()) ||
        FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::printf("ERROR: the layer's synthesizer cannot be set up\n");
        return 1;
    }
    IDirectMusic8* music = nullptr;
    IDirectMusicLoader8* loader = nullptr;
    IDirectMusicCollection* gm = nullptr;
    CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC, IID_IDirectMusic8, reinterpret_cast<void**>(&music));
    CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC, IID_IDirectMusicLoader8,
                     reinterpret_cast<void**>(&loader));
    if (loader) {
        DMUS_OBJECTDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwValidData = DMUS_OBJ_OBJECT | DMUS_OBJ_CLASS;
        desc.guidObject = GUID_DefaultGMCollection;
        desc.guidClass = CLSID_DirectMusicCollection;
        loader->GetObject(&desc, IID_IDirectMusicCollection, reinterpret_cast<void**>(&gm));
    }
    if (!music || !gm) {
        std::printf("ERROR: no DirectMusic or no default set\n");
        return 1;
    }

    // The gate: two renders of ours, sample for sample.
    const std::string row = "DLS split render, 64 voices";
    std::vector<int16_t> first, second;
    const bool rendered = RenderOurs(music, gm, song, frames, &first, 0) >= 0 &&
                          RenderOurs(music, gm, song, frames, &second, kwbench::Fault("dlsrender-drift") ? 64 : 0) >= 0;
    std::string why;
    if (!rendered) {
        why = "a render failed";
    } else if (first != second) {
        size_t at = 0;
        while (at < first.size() && first[at] == second[at]) ++at;
        why = "the two renders differ from frame " + std::to_string(at / 2);
    } else if (Rms(first, first.size()) < 1e-3) {
        why = "the render is silent";
    }
    kwbench::Gate(row, why.empty(), why);
    if (kwbench::Failed(row)) {
        std::printf("%s: ERROR: gate failed, no figures\n", row.c_str());
    } else if (!kwbench::GatesOnly()) {
        const std::string wav = dir + "/anchor.wav", smallWav = dir + "/one.wav";
        const bool anchor = RunTimed(AnchorCommand(soundFont, small, smallWav)) >= 0;
        if (!anchor) std::printf("fluidsynth did not run: the anchor is left out\n");
        const double load = kwbench::LoadAverage();
        std::vector<int16_t> scratch;
        std::vector<std::function<double()>> entries = {[&] { return RenderOurs(music, gm, song, frames, &scratch, 0); }};
        if (anchor) {
            entries.push_back([&] { return RunTimed(AnchorCommand(soundFont, midi, wav)); });
            entries.push_back([&] { return RunTimed(AnchorCommand(soundFont, small, smallWav)); });
        }
        const auto t = kwbench::Interleave(reps, entries);
        const double ours = kwbench::Median(t[0]);
        std::printf("%s, %d s at 48 kHz, %zu events, %d-frame blocks: ours %.1f x real time (%.1f ms)", row.c_str(),
                    kSeconds, song.size(), int(kBlock), double(kSeconds) / ours, ours * 1e3);
        if (anchor) {
            const double whole = kwbench::Median(t[1]), startUp = kwbench::Median(t[2]);
            const double net = std::max(1e-6, whole - startUp);
            std::printf(", fluidsynth -F %.1f x real time (%.1f ms less %.1f ms start-up; %.1f x with it), ratio %.2f",
                        double(kSeconds) / net, whole * 1e3, startUp * 1e3, double(kSeconds) / whole, net / ours);
            const std::vector<int16_t> theirs = ReadWav(wav);
            const size_t n = std::min(first.size(), theirs.size());
            std::vector<int16_t> difference(n);
            for (size_t i = 0; i < n; ++i)
                difference[i] = int16_t(std::clamp(int(first[i]) - int(theirs[i]), -32768, 32767));
            std::printf("\n  RMS over %.2f s: ours %.1f dBFS, fluidsynth %.1f dBFS, difference %.1f dBFS; 10 ms levels "
                        "differ by %.2f dB RMS",
                        double(n / 2) / kRate, Db(Rms(first, n)), Db(Rms(theirs, n)), Db(Rms(difference, n)),
                        LevelDifferenceDb(first, theirs, n));
        }
        std::printf(" (load average %.2f)\n", load);
    }
    gm->Release();
    loader->Release();
    music->Release();
    CoUninitialize();
    if (!std::getenv("KW_BENCH_KEEP")) std::filesystem::remove_all(dir);
    return kwbench::Finish();
}
