// Project render through Render As (32 and 64 stereo loop tracks, 60 s at 48 kHz, 24-bit WAV
// out): the program is started as trel40 starts (App_Init, without windows of its own for the
// progress), a project of loop tracks at 100 BPM is built from WAV files, and Render_Start
// renders it through the WAV writer's "48,000 Hz 24 Bit Stereo, PCM" template on the background
// worker into a file; timed from Render_Start to the worker's idle (the whole job: its UI steps,
// the engine's bus render stream, the writer, the metadata and the rename over the target).
// Beside it in the same run, interleaved: the anchor render of B9 (each loop stretched to
// 100 BPM by SoundTouch, mixed at the same gains, converted to 24 bits) written to a WAV file
// with stdio. x real time, medians of KW_BENCH_REPS repetitions (default 7). Gate (a failure
// is an error: no figures, non-zero exit): every repetition's file has the same sample bytes,
// 60 s of frames, 24-bit stereo, and is not silent.
#include <soundtouch/SoundTouch.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "app/render/engine/enginecb.h"
#include "app/render/loopinfo.h"
#include "app/shell/renderas.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "bench/harness.h"
#include "kernel/engine/drivers/driverscan.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/startup.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "kernel/media/fileio/fiomanager.h"
#include "platform/window.h"
#include "platform/mmvirtual.h"
#include "platform/module.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr int64_t kLoopFrames = 96000;  // 4 beats at 120 BPM
constexpr int64_t kSeconds = 60;
constexpr int64_t kFrames = kSeconds * kRate;
constexpr LONGLONG kBeat = 24576;
constexpr DWORD kTempo100 = 600000;
constexpr DWORD kTemplate24 = 1;  // "48,000 Hz 24 Bit Stereo, PCM"

// A 440 Hz sine with a click on every beat, as B9's loop.
std::vector<int16_t> LoopSamples() {
    std::vector<int16_t> s(size_t(kLoopFrames) * 2);
    for (int64_t i = 0; i < kLoopFrames; ++i) {
        double v = 0.4 * std::sin(2.0 * M_PI * 440.0 * double(i) / kRate);
        if (i % 24000 < 48) v += 0.4;
        const int16_t x = int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0));
        s[size_t(i) * 2] = x;
        s[size_t(i) * 2 + 1] = x;
    }
    return s;
}

float Volume(int i, int n) { return 0.5f / float(n) * float(1 + i % 4); }

// The loop as a WAV file whose loop chunk says four beats at 120 BPM, so that a loop track
// repeats it and stretches it to the project's tempo.
bool WriteLoopWav(const std::string& path, const std::vector<int16_t>& s) {
    tKWLOOPCHUNK loop{};
    LoopInfo_InitChunkDefaults(&loop);
    loop.flags &= ~(KWLOOP_ONESHOT | KWLOOP_KIND2 | KWLOOP_KIND3);
    loop.beats = 4;
    loop.tempo = 120.0f;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    auto put32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto put16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    const uint32_t data = uint32_t(s.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    put32(4 + 24 + 8 + data + 8 + uint32_t(sizeof loop));
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(16);
    put16(1);
    put16(2);
    put32(kRate);
    put32(kRate * 4);
    put16(4);
    put16(16);
    std::fwrite("data", 1, 4, f);
    put32(data);
    bool ok = std::fwrite(s.data(), 2, s.size(), f) == s.size();
    std::fwrite("trel", 1, 4, f);
    put32(uint32_t(sizeof loop));
    ok = std::fwrite(&loop, sizeof loop, 1, f) == 1 && ok;
    return std::fclose(f) == 0 && ok;
}

void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    App_FlushUiChanges();
}

// The sample bytes of a WAV file's data chunk and its format.
bool ReadWavData(const std::string& path, std::vector<uint8_t>* data, int* channels, int* bits) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<uint8_t> b;
    uint8_t buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.insert(b.end(), buf, buf + n);
    std::fclose(f);
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4)) return false;
    for (size_t at = 12; at + 8 <= b.size();) {
        uint32_t size;
        std::memcpy(&size, &b[at + 4], 4);
        if (at + 8 + size > b.size()) return false;
        if (!std::memcmp(&b[at], "fmt ", 4)) {
            *channels = b[at + 10] | b[at + 11] << 8;
            *bits = b[at + 22] | b[at + 23] << 8;
        } else if (!std::memcmp(&b[at], "data", 4)) {
            data->assign(b.begin() + long(at + 8), b.begin() + long(at + 8 + size));
        }
        at += 8 + size + (size & 1);
    }
    return !data->empty();
}

// The program, started once.
class Program {
public:
    bool Start(const std::string& dir) {
        setenv("VANTOREL_REGISTRY_DIR", (dir + "/registry").c_str(), 1);
        FileIOManager_SetPluginFolderForTests(KW_PROGRAM_DIR "/FileIO Plug-Ins");
        kwdrv::DriverBaseFolderForTests() = KW_PROGRAM_DIR;
        if (!KwKernel_DllMain(GetModuleHandleA(nullptr), DLL_PROCESS_ATTACH, nullptr)) return false;
        App_InstallServices();
        VirtualAudio_Configure("clock=manual;alsa=no;name=Bench Card;formats=s24;extensible=no");
        App_SetMsgBoxHook([](void*, HWND, const char* text, const char*, unsigned flags) {
            std::fprintf(stderr, "box: %s\n", text);
            return KwMsgBox_UnattendedAnswer(flags);
        },
                          nullptr);
        App_SetArguments({"trel40", "/NOLOGO", "/NOWINDOW"});
        frame_ = App_Init(GetModuleHandleA(nullptr), SW_HIDE);
        if (!frame_) return false;
        for (int i = 0; i < 500 && !(g_app.flags & kAppFrameStarted); ++i) {
            Pump();
            Sleep(10);
        }
        Prefs_Get()->closeRenderDialogOnComplete = TRUE;
        return (g_app.flags & kAppFrameStarted) != 0;
    }
    void Stop() {
        if (!frame_) return;
        if (tKWPROJECT* p = Project_GetCurrent()) Undo_SetModified(p, 0);
        BgOps_WaitUntilIdle();
        PostMessageA(frame_, WM_COMMAND, kCmdIdExit, 0);
        App_Shutdown(GetModuleHandleA(nullptr), App_RunMessageLoop());
        KwKernel_DllMain(GetModuleHandleA(nullptr), DLL_PROCESS_DETACH, nullptr);
        frame_ = nullptr;
    }

private:
    HWND frame_ = nullptr;
};

// Loop tracks up to `tracks` in the current project, each on a media file of its own.
bool AddTracks(tKWPROJECT* p, const std::string& dir, int tracks, const std::vector<int16_t>& loop) {
    for (int i = Project_GetTrackCount(p); i < tracks; ++i) {
        const std::string path = dir + "/loop" + std::to_string(i) + ".wav";
        if (!WriteLoopWav(path, loop)) return false;
        tKWTRACK* t = nullptr;
        tKWMEDIA* media = nullptr;
        tKWLOOPINFO* info = nullptr;
        if (FAILED(Project_CreateTrack(&t, p, KWTRACK_AUDIO, -1, "loop")) ||
            FAILED(MediaPool_OpenMedia(&p->mediaPool, path.c_str(), &media, 0, nullptr)) ||
            FAILED(LoopInfo_Create(&info)))
            return false;
        // The track takes the loop's four beats at 120 BPM (and stretches them to the project).
        LoopInfo_InitChunkDefaults(&info->chunk);
        info->chunk.flags &= ~(KWLOOP_ONESHOT | KWLOOP_KIND2 | KWLOOP_KIND3);
        info->chunk.beats = 4;
        info->chunk.tempo = 120.0f;
        if (FAILED(Cmd_ReplaceTrackMedia(t, media, KWTRACKTYPE_LOOP, info, FALSE, FALSE))) return false;
        BgOps_WaitUntilIdle();
        Track_SetVolume(t, Volume(i, tracks));
        // The loop painted 25 times, one pass an event: 100 beats, 60 s at 100 BPM.
        for (int k = 0; k < 25; ++k) {
            tKWEVENT* e = nullptr;
            if (FAILED(Event_Create(&e, p, t, k * 4 * kBeat, 4 * kBeat, 0, FALSE))) return false;
        }
    }
    // The gains of a project of this many tracks.
    for (int i = 0; i < tracks; ++i) Track_SetVolume(Project_GetTrack(p, i), Volume(i, tracks));
    Project_UpdateLength(p, TRUE);
    return true;
}

// One render through Render As's start into `target`; the seconds it took.
double RenderOurs(tKWPROJECT* p, const std::string& target) {
    IKwRenderFileClass* writer = nullptr;
    if (FAILED(Media_GetFileIOManager()->FindRendererByExtension(&writer, u"wav")) || !writer) return 0.0;
    writer->SelectBuiltinTemplate(kTemplate24);
    RenderSetup s{};
    std::snprintf(s.path, sizeof s.path, "%s", target.c_str());
    if (Render_GetOutputFormat(p, &s) != S_OK) {
        writer->Release();
        return 0.0;
    }
    tKWFIOFORMAT* record = nullptr;
    if (SUCCEEDED(writer->GetFormat(&record)) && record && record->audio) s.format = record->audio->wfx;
    if (record) writer->FreeFormat(record);
    s.format.cbSize = 0;
    s.renderer = writer;
    s.audio = TRUE;
    s.streams = 1;
    s.templateIndex = LONG(kTemplate24);
    // The fault switch stands for a render whose bytes change from run to run.
    static int runs = 0;
    if (kwbench::Fault("renderas-run-gain") && ++runs % 2 == 0)
        Track_SetVolume(Project_GetTrack(p, 0), Track_GetVolume(Project_GetTrack(p, 0)) * 0.5f);
    const auto t0 = std::chrono::steady_clock::now();
    const HRESULT hr = Render_Start(p, &s);
    BgOps_WaitUntilIdle();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    RenderSetup_Clear(&s);
    return SUCCEEDED(hr) && BgOps_GetLastOutcome() == 0 ? seconds : 0.0;
}

// The anchor: B9's SoundTouch render, converted to 24 bits and written as a WAV file.
double RenderAnchor(int tracks, const std::vector<int16_t>& loop16, const std::string& target) {
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<float> loop(loop16.size());
    for (size_t i = 0; i < loop.size(); ++i) loop[i] = float(loop16[i]) / 32768.0f;
    std::vector<double> mix(size_t(kFrames) * 2, 0.0);
    std::vector<float> piece(512 * 16);
    for (int i = 0; i < tracks; ++i) {
        soundtouch::SoundTouch st;
        st.setSampleRate(kRate);
        st.setChannels(2);
        st.setTempo(100.0 / 120.0);
        const double v = Volume(i, tracks);
        int64_t written = 0, fed = 0;
        while (written < kFrames) {
            const int64_t at = fed % kLoopFrames;
            const int64_t n = std::min<int64_t>(512, kLoopFrames - at);
            st.putSamples(loop.data() + at * 2, uint32_t(n));
            fed += n;
            for (uint32_t got; written < kFrames && (got = st.receiveSamples(piece.data(), 512 * 8)) > 0;)
                for (uint32_t k = 0; k < got && written < kFrames; ++k, ++written) {
                    mix[size_t(written) * 2] += piece[k * 2] * v;
                    mix[size_t(written) * 2 + 1] += piece[k * 2 + 1] * v;
                }
        }
    }
    std::vector<uint8_t> bytes(mix.size() * 3);
    for (size_t k = 0; k < mix.size(); ++k) {
        const int32_t x = int32_t(std::lround(std::clamp(mix[k], -1.0, 1.0 - 1.0 / 8388608.0) * 8388608.0));
        bytes[k * 3] = uint8_t(x);
        bytes[k * 3 + 1] = uint8_t(x >> 8);
        bytes[k * 3 + 2] = uint8_t(x >> 16);
    }
    FILE* f = std::fopen(target.c_str(), "wb");
    if (f) {
        auto put32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
        auto put16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
        std::fwrite("RIFF", 1, 4, f);
        put32(uint32_t(36 + bytes.size()));
        std::fwrite("WAVEfmt ", 1, 8, f);
        put32(16);
        put16(1);
        put16(2);
        put32(kRate);
        put32(kRate * 6);
        put16(6);
        put16(24);
        std::fwrite("data", 1, 4, f);
        put32(uint32_t(bytes.size()));
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

// KW_BENCH_TRACKS=32 or 64 runs that project alone; KW_BENCH_NOANCHOR skips the anchor.
int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"renderas-run-gain", "every second render has the first track quieter"}}))
        return 2;
    const char* env = std::getenv("KW_BENCH_REPS");
    const int reps = kwbench::GatesOnly() ? 2 : env ? std::max(2, std::atoi(env)) : 7;
    const char* only = std::getenv("KW_BENCH_TRACKS");
    const bool withAnchor = std::getenv("KW_BENCH_NOANCHOR") == nullptr && !kwbench::GatesOnly();
    char dirTemplate[] = "/tmp/b9renderas.XXXXXX";
    if (!mkdtemp(dirTemplate)) return 2;
    const std::string dir = dirTemplate;
    std::printf("B9 project render through Render As: %lld s at %u Hz, WAV 24-bit out, %d repetitions, the "
                "program's own threads (render threads %ld)\n",
                (long long)kSeconds, kRate, reps, long(Engine_Prefs().renderThreads));
    Program program;
    if (!program.Start(dir)) {
        std::printf("ERROR: the program did not start\n");
        return 1;
    }
    tKWPROJECT* p = Project_GetCurrent();
    TempoMap_Reset(&p->tempoMap, kTempo100, p->tempoMap.defaultKey, p->tempoMap.defaultTimeSig);
    const std::vector<int16_t> loop = LoopSamples();
    for (int tracks : {32, 64}) {
        if (only && std::atoi(only) != tracks) continue;
        const std::string row = std::to_string(tracks) + " tracks";
        if (!AddTracks(p, dir, tracks, loop)) {
            kwbench::Gate(row, false, "the project could not be built");
            continue;
        }
        std::vector<double> ours, anchor;
        std::vector<uint8_t> first;
        bool identical = true, formatOk = true;
        auto runOurs = [&] {
            const std::string target = dir + "/render.wav";
            ours.push_back(RenderOurs(p, target));
            std::vector<uint8_t> data;
            int channels = 0, bits = 0;
            if (!ReadWavData(target, &data, &channels, &bits) || channels != 2 || bits != 24) formatOk = false;
            if (first.empty())
                first = data;
            else if (data != first)
                identical = false;
            // KW_BENCH_KEEP names a folder that keeps the last render for outside tools.
            if (const char* keep = std::getenv("KW_BENCH_KEEP"))
                rename(target.c_str(), (std::string(keep) + "/renderas_" + std::to_string(tracks) + ".wav").c_str());
            else
                unlink(target.c_str());
        };
        // Ours and the anchor, the order swapped every repetition.
        for (int r = 0; r < reps; ++r) {
            if (withAnchor && r % 2) anchor.push_back(RenderAnchor(tracks, loop, dir + "/anchor.wav"));
            runOurs();
            if (withAnchor && !(r % 2)) anchor.push_back(RenderAnchor(tracks, loop, dir + "/anchor.wav"));
        }
        int32_t peak = 0;
        for (size_t i = 0; i + 2 < first.size(); i += 3) {
            const int32_t x = int32_t(uint32_t(first[i]) << 8 | uint32_t(first[i + 1]) << 16 | uint32_t(first[i + 2]) << 24) >> 8;
            peak = std::max(peak, std::abs(x));
        }
        // Every second of the minute is heard (a loop that is not repeated or not stretched to
        // the project's tempo leaves silent stretches).
        double quietest = 1.0;
        for (size_t second = 0; second < size_t(kSeconds) && first.size() == size_t(kFrames) * 6; ++second) {
            double sum = 0.0;
            for (size_t i = second * kRate * 6; i < (second + 1) * kRate * 6; i += 3) {
                const int32_t x = int32_t(uint32_t(first[i]) << 8 | uint32_t(first[i + 1]) << 16 |
                                          uint32_t(first[i + 2]) << 24) >> 8;
                sum += double(x) * double(x);
            }
            quietest = std::min(quietest, std::sqrt(sum / double(kRate * 2)) / 8388608.0);
        }
        char why[200];
        std::snprintf(why, sizeof why, "%zu of %lld bytes, peak %d, quietest second's RMS %.4f", first.size(),
                      (long long)kFrames * 6, peak, quietest);
        kwbench::Gate(row, formatOk && first.size() == size_t(kFrames) * 6 && peak > 400000 && quietest > 0.05, why);
        kwbench::Gate(row, identical, "the rendered file differs from run to run");
        kwbench::Gate(row, std::find(ours.begin(), ours.end(), 0.0) == ours.end(), "a render failed");
        if (kwbench::Failed(row)) {
            std::printf("  %2d tracks: ERROR: gate failed, no figures\n", tracks);
            continue;
        }
        uint64_t digest = 1469598103934665603ull;
        for (uint8_t b : first) digest = (digest ^ b) * 1099511628211ull;
        const double o = kwbench::Median(ours);
        std::printf("  %2d tracks: Render As %7.2fx real time (peak %d, data digest %016llx)", tracks,
                    double(kSeconds) / o, peak, (unsigned long long)digest);
        if (withAnchor) {
            const double a = kwbench::Median(anchor);
            std::printf("   anchor (SoundTouch + stdio WAV) %7.2fx   ratio %.2f", double(kSeconds) / a, a / o);
        }
        std::printf("\n");
    }
    program.Stop();
    std::string clean = "rm -rf '" + dir + "'";
    if (std::system(clean.c_str()) != 0) std::printf("(left %s)\n", dir.c_str());
    return kwbench::Finish();
}
