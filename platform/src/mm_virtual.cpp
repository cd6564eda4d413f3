// The virtual audio device (platform/mmvirtual.h): its configuration, its streams with their
// clock (a pacing thread per stream, or VirtualAudio_Advance on the caller's thread), the
// capture of what it plays and the sources it records from.
// Load: tests and machines without a sound card; one clock tick per 10 ms in real time.
#include "platform/mmvirtual.h"
#include "platform/src/mm_wave_devices.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace mmwave {

namespace {

// Simulates a sound card from a text spec: the spec is parsed into a configuration, the backend
// checks formats against it, and each opened stream gets a Core with its own copy. A clock moves a
// Core by frames: output is pulled from the client and kept, input is generated and pushed to the
// client, and completions follow. A Core is set up before its clock starts and leaves the shared
// lists before it is stopped. Configuration, capture and stream lists are process-wide, each under
// its own lock.
struct VirtualConfig {
    bool enabled = false;
    std::string name = "Virtual Audio Device";
    WORD channels = 2;
    std::vector<SampleKind> kinds{SampleKind::U8,      SampleKind::S16, SampleKind::S24,
                                  SampleKind::S24In32, SampleKind::S32, SampleKind::F32};
    bool extensible = true;
    std::vector<DWORD> rates;  // empty: any
    bool busyOut = false, busyIn = false;
    enum class Output { Memory, None, File } output = Output::Memory;
    std::string outputPath;
    enum class Input { Silence, Ramp, Sine, File } input = Input::Silence;
    double sineHz = 440.0;
    std::string inputPath;
    bool manualClock = false;
    bool listAlsa = true;
};

std::string Trim(const std::string& s) {
    // Only spaces and tabs count as blank; a string of nothing else gives an empty result.
    size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Yields at least one part, and empty parts are kept: "a,,b" gives three and "" gives one empty
// one. Callers decide whether an empty part is skipped or an error.
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(Trim(s.substr(start, at == std::string::npos ? std::string::npos : at - start)));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

bool ParseUnsigned(const std::string& s, unsigned long min, unsigned long max, unsigned long& value) {
    // The digit check refuses signs and spaces that strtoul would accept, and nine digits at most
    // fit a 32-bit unsigned long, so the conversion cannot overflow.
    if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::strtoul(s.c_str(), nullptr, 10);
    return value >= min && value <= max;
}

// Matching is case-sensitive, and value keeps what it had when the text is none of these words.
bool ParseYesNo(const std::string& s, bool& value) {
    if (s == "yes" || s == "1" || s == "true") value = true;
    else if (s == "no" || s == "0" || s == "false") value = false;
    else return false;
    return true;
}

bool ParseKinds(const std::string& s, std::vector<SampleKind>& kinds) {
    static const std::pair<const char*, SampleKind> names[] = {
        {"u8", SampleKind::U8},          {"s16", SampleKind::S16}, {"s24", SampleKind::S24},
        {"s24in32", SampleKind::S24In32}, {"s32", SampleKind::S32}, {"float", SampleKind::F32}};
    kinds.clear();
    // An empty list or a trailing comma fails here, since Split hands over an empty part that
    // matches no name. A successful parse therefore leaves at least one kind.
    for (const auto& part : Split(s, ',')) {
        auto it = std::find_if(std::begin(names), std::end(names), [&](const auto& n) { return part == n.first; });
        if (it == std::end(names)) return false;
        kinds.push_back(it->second);
    }
    return true;
}

// Starts from the defaults and applies the items in order, so a later item overrides an earlier
// one with the same key. On failure cfg is left partly filled: callers must discard it or parse
// into a scratch copy.
bool ParseConfig(const std::string& spec, VirtualConfig& cfg) {
    cfg = VirtualConfig{};
    // Any non-blank text switches the device on, even one that sets a single key such as
    // "clock=manual"; blank text parses successfully and leaves it off.
    cfg.enabled = !Trim(spec).empty();
    for (const auto& item : Split(spec, ';')) {
        // Lets a spec end in ';' or contain blank items. As the split comes first, no value can
        // itself contain a ';'.
        if (item.empty()) continue;
        size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        std::string key = Trim(item.substr(0, eq)), value = Trim(item.substr(eq + 1));
        unsigned long n = 0;
        bool ok = true;
        if (key == "name") {
            cfg.name = value;
        } else if (key == "channels") {
            ok = ParseUnsigned(value, 1, 64, n);
            cfg.channels = WORD(n);
        } else if (key == "formats") {
            ok = ParseKinds(value, cfg.kinds);
        } else if (key == "extensible") {
            ok = ParseYesNo(value, cfg.extensible);
        } else if (key == "rates") {
            cfg.rates.clear();
            // "any" leaves the list empty, which Query reads as no restriction. Otherwise
            // "44100,48000" gives two exact rates, and one bad entry fails the whole spec.
            if (value != "any") {
                for (const auto& r : Split(value, ',')) {
                    ok = ok && ParseUnsigned(r, 1000, 768000, n);
                    cfg.rates.push_back(DWORD(n));
                }
            }
        } else if (key == "busy") {
            bool all = false;
            // "out" and "in" each set their own flag and leave the other alone, so
            // "busy=out;busy=in" makes both directions busy; a yes or no value sets both at once.
            if (value == "out") cfg.busyOut = true;
            else if (value == "in") cfg.busyIn = true;
            else if ((ok = ParseYesNo(value, all))) cfg.busyOut = cfg.busyIn = all;
        } else if (key == "output") {
            if (value == "memory") cfg.output = VirtualConfig::Output::Memory;
            else if (value == "none") cfg.output = VirtualConfig::Output::None;
            else if (value.rfind("file:", 0) == 0 && value.size() > 5) {
                cfg.output = VirtualConfig::Output::File;
                cfg.outputPath = value.substr(5);
            } else ok = false;
        } else if (key == "input") {
            if (value == "silence") cfg.input = VirtualConfig::Input::Silence;
            else if (value == "ramp") cfg.input = VirtualConfig::Input::Ramp;
            else if (value.rfind("sine:", 0) == 0 && ParseUnsigned(value.substr(5), 1, 384000, n)) {
                cfg.input = VirtualConfig::Input::Sine;
                cfg.sineHz = double(n);
            } else if (value.rfind("file:", 0) == 0 && value.size() > 5) {
                cfg.input = VirtualConfig::Input::File;
                cfg.inputPath = value.substr(5);
            } else ok = false;
        } else if (key == "clock") {
            if (value == "manual") cfg.manualClock = true;
            else if (value == "realtime") cfg.manualClock = false;
            else ok = false;
        } else if (key == "alsa") {
            ok = ParseYesNo(value, cfg.listAlsa);
        }
        if (!ok) return false;
    }
    return true;
}

// What the last output stream played, kept for the tests.
struct CaptureStore {
    std::mutex m;
    // Raw sample data in the layout given by format, without any file header.
    std::vector<BYTE> bytes;
    FormatInfo format;
    bool have = false;
    // 0 means no stream, because lastId is incremented before it is handed out and the first id is
    // therefore 1.
    uint64_t owner = 0;  // the stream whose audio this is; no other stream's is added
    uint64_t lastId = 0;
};
CaptureStore& Captured() {
    static auto* c = new CaptureStore;
    return *c;
}
// 256 MiB, or 268435456 bytes: at 44100 Hz, 16-bit stereo (176400 bytes a second) that is about 25
// minutes.
constexpr size_t kMaxCapture = size_t(256) << 20;  // a runaway real-time test keeps its first minutes

class Core;

// Streams moved by VirtualAudio_Advance.
struct ManualStreams {
    std::mutex m;
    // Holds started streams only. Shared ownership lets a caller copy the list, drop the lock and
    // still use a Core whose stream is being closed.
    std::vector<std::shared_ptr<Core>> list;
};
ManualStreams& Manual() {
    static auto* s = new ManualStreams;
    return *s;
}

// One open stream's state, shared between its owner and whatever clock moves it.
class Core {
public:
    Core(const VirtualConfig& cfg, bool input, const FormatInfo& format, std::shared_ptr<StreamClient> client)
        : cfg_(cfg), input_(input), format_(format), client_(std::move(client)) {}

    // Runs before the stream is registered or its clock started, so the members it fills need no
    // lock. A false return makes Open fail.
    bool Setup() {
        if (input_ && cfg_.input == VirtualConfig::Input::File) {
            if (!ReadWavFile(cfg_.inputPath, fileFormat_, fileData_)) return false;
        }
        if (!input_ && cfg_.output == VirtualConfig::Output::File) {
            if (!writer_.Begin(cfg_.outputPath, format_)) return false;
        }
        if (!input_ && cfg_.output == VirtualConfig::Output::Memory) {
            CaptureStore& c = Captured();
            std::lock_guard lk(c.m);
            c.bytes.clear();
            c.format = format_;
            c.have = true;
            // Takes the capture over from any earlier stream: one that is still open finds a
            // different owner in Keep and adds nothing more.
            captureId_ = c.owner = ++c.lastId;
            capturing_ = true;
        }
        return true;
    }

    // The frames queued and not yet played when this is the output stream that owns the
    // capture, else -1.
    int64_t QueuedIfCapturing() {
        if (input_ || !capturing_) return -1;
        {
            CaptureStore& c = Captured();
            std::lock_guard lk(c.m);
            if (c.owner != captureId_) return -1;
        }
        // Asked after the store's lock is released, so the client is not called with the capture
        // locked.
        return int64_t(client_->QueuedFrames());
    }

    // The device goes away: its clock plays and records nothing more, and the stream is told.
    void Lose() {
        // The exchange lets just the first call through, so the client is told once even if the
        // device vanishes twice.
        if (lost_.exchange(true)) return;
        client_->Lost();
    }

    // Moves the stream on by frames, in chunks; completions are delivered after each chunk.
    void Tick(uint64_t frames) {
        constexpr DWORD kChunk = 4096;
        buffer_.resize(size_t(kChunk) * format_.blockAlign);
        while (frames > 0 && !stopped_.load() && !lost_.load()) {
            DWORD n = DWORD(std::min<uint64_t>(frames, kChunk));
            frames -= n;
            if (input_) {
                // While the client is not recording, the time is used up but no source frame is,
                // so the next recording carries on where the source stood.
                if (!client_->Recording()) continue;
                Generate(buffer_.data(), n);
                client_->Capture(buffer_.data(), n);
            } else {
                client_->Render(buffer_.data(), n);
                // Kept before Deliver, so that audio is already in the capture when the client
                // hears that its buffer is done.
                Keep(buffer_.data(), size_t(n) * format_.blockAlign);
            }
            client_->Deliver();
        }
    }

    // Time passes without the stream: output plays silence, input's source stands still.
    void Silence(uint64_t frames) {
        if (input_ || lost_.load()) return;
        constexpr DWORD kChunk = 4096;
        buffer_.resize(size_t(kChunk) * format_.blockAlign);
        // Filled once, since Keep does not change the buffer and each chunk can reuse it.
        FillSilence(format_, buffer_.data(), kChunk);
        while (frames > 0 && !stopped_.load()) {
            DWORD n = DWORD(std::min<uint64_t>(frames, kChunk));
            frames -= n;
            Keep(buffer_.data(), size_t(n) * format_.blockAlign);
        }
    }

    // Each pass works out how many frames should have passed since the start and moves the stream
    // by the difference. At 48000 Hz, 10 ms makes 480 due; a pass delayed until 25 ms makes 1200,
    // so 720 follow and nothing is lost to the delay.
    void RunRealTime() {
        thread_ = std::thread([this] {
            using Clock = std::chrono::steady_clock;
            const auto period = std::chrono::milliseconds(10);
            const auto begin = Clock::now();
            uint64_t done = 0;
            bool idle = true;
            std::unique_lock lk(threadLock_);
            while (!stopped_.load()) {
                auto now = Clock::now();
                // Measured from the start and not from the last pass, so fractions of a frame cut
                // off by the division do not add up. The 128-bit product matters on long runs: at
                // 768000 Hz a 64-bit one would overflow after about 6.7 hours.
                auto elapsedNs = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(now - begin).count());
                // A frame counts as played only once its time has passed, so the stream is
                // never ahead of the wall clock.
                uint64_t due = uint64_t((unsigned __int128)elapsedNs * format_.rate / 1000000000u);
                if (due > done) {
                    // The lock is dropped while the stream moves, so Stop can set its flag
                    // meanwhile and the chunk loops see it.
                    lk.unlock();
                    // Frames whose time began before a buffer was written or recording
                    // started must not carry it: a stream that was idle at the last tick
                    // hears silence until this one, so nothing plays before it was given.
                    if (idle) Silence(due - done);
                    else Tick(due - done);
                    // Asked after the move, so the answer covers the next interval: a buffer
                    // written 5 ms into a 10 ms pass starts to play at the pass after the coming
                    // one's silence.
                    idle = client_->Idle();
                    lk.lock();
                    done = due;
                }
                // When the move took longer than the period this returns at once, and the next
                // pass catches up.
                wake_.wait_until(lk, now + period, [this] { return stopped_.load(); });
            }
        });
    }

    // Must not run on the stream's own thread, which cannot join itself. For a manual stream there
    // is no thread to join, and the locks alone end the stream.
    void Stop() {
        {
            std::lock_guard lk(threadLock_);
            // Set under the lock the clock thread waits with, so the wake-up cannot fall between
            // its test of the flag and its sleep.
            stopped_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        // Waits for a Keep in progress on an advancing thread, so the file is not finished in the
        // middle of an append.
        std::lock_guard lk(keepLock_);
        writer_.Finish();
        capturing_ = false;
    }

private:
    void Keep(const BYTE* data, size_t bytes) {
        std::lock_guard lk(keepLock_);
        // Tested under keepLock_, which Stop also takes before finishing the writer: whoever gets
        // the lock afterwards writes nothing. The capture's lock is taken inside this one, an
        // order to keep.
        if (stopped_.load()) return;
        writer_.Append(data, bytes);
        if (capturing_) {
            CaptureStore& c = Captured();
            std::lock_guard clk(c.m);
            if (c.owner != captureId_) return;  // a later stream owns the capture now
            // The inner min keeps the unsigned subtraction from wrapping. At the limit room is 0
            // and nothing is inserted; just below it the start of the chunk still goes in.
            size_t room = kMaxCapture - std::min(kMaxCapture, c.bytes.size());
            c.bytes.insert(c.bytes.end(), data, data + std::min(room, bytes));
        }
    }

    // Each source produces a full-scale 32-bit value, which WriteSample stores in the stream's own
    // sample kind. sourceFrame_ runs on across chunks, so the signal has no seam between them.
    void Generate(BYTE* data, DWORD frames) {
        const WORD ch = format_.channels;
        for (DWORD f = 0; f < frames; ++f, ++sourceFrame_) {
            for (WORD c = 0; c < ch; ++c) {
                int32_t v = 0;
                switch (cfg_.input) {
                case VirtualConfig::Input::Silence: break;
                case VirtualConfig::Input::Ramp:
                    // Counts samples, not frames, in the upper 16 bits: in stereo, frame 3 channel
                    // 1 gives 3 * 2 + 1 = 7, shifted to 458752. The modulo keeps values from 0 to
                    // 32767, so they stay positive and repeat after 16384 stereo frames.
                    v = int32_t(uint32_t((sourceFrame_ * ch + c) % 32768) << 16);
                    break;
                case VirtualConfig::Input::Sine: {
                    // Only the fraction of a cycle is kept, so sin gets a small argument however
                    // long the stream runs. At 1000 Hz and 48000 frames a second, frame 12 gives
                    // 0.25, the peak, at half of full scale.
                    double phase = std::fmod(double(sourceFrame_) * cfg_.sineHz / format_.rate, 1.0);
                    v = int32_t(std::lround(std::sin(phase * 2.0 * M_PI) * 0.5 * 2147483647.0));
                    break;
                }
                case VirtualConfig::Input::File: {
                    // One file frame is used for each stream frame whatever the file's rate:
                    // nothing is resampled. Past the end v stays 0, so silence follows.
                    uint64_t at = sourceFrame_ * fileFormat_.blockAlign;
                    if (at < fileData_.size()) {
                        // Channels the file lacks repeat its last one, so a mono file fills both
                        // sides of a stereo stream; surplus file channels are left out.
                        WORD fc = std::min<WORD>(c, WORD(fileFormat_.channels - 1));
                        v = ReadSample(fileFormat_.kind, fileData_.data() + at + size_t(fc) * fileFormat_.bytesPerSample);
                    }
                    break;
                }
                }
                WriteSample(format_.kind, data + size_t(f) * format_.blockAlign + size_t(c) * format_.bytesPerSample, v);
            }
        }
    }

    // A copy taken at opening: a later configuration does not change a stream that is already
    // open.
    const VirtualConfig cfg_;
    const bool input_;
    const FormatInfo format_;
    std::shared_ptr<StreamClient> client_;
    std::atomic<bool> stopped_{false};
    std::atomic<bool> lost_{false};
    std::vector<BYTE> buffer_;
    uint64_t sourceFrame_ = 0;
    FormatInfo fileFormat_;
    std::vector<BYTE> fileData_;
    // Guards writer_ and the end of capturing against a clock that is still moving the stream.
    std::mutex keepLock_;
    WavWriter writer_;
    bool capturing_ = false;
    uint64_t captureId_ = 0;
    std::mutex threadLock_;
    std::condition_variable wake_;
    std::thread thread_;
};

// Every open stream, for VirtualAudio_Vanish.
struct OpenStreams {
    std::mutex m;
    std::vector<std::shared_ptr<Core>> list;
    bool vanished = false;  // until the next configuration, nothing opens
};
OpenStreams& VirtualOpenStreams() {
    static auto* s = new OpenStreams;
    return *s;
}

// Ties a Core to its owner: it is listed for vanishing from construction, moves only after Start,
// and is stopped by destruction.
class VirtualStream final : public DeviceStream {
public:
    explicit VirtualStream(std::shared_ptr<Core> core, bool manual) : core_(std::move(core)), manual_(manual) {
        std::lock_guard lk(VirtualOpenStreams().m);
        VirtualOpenStreams().list.push_back(core_);
    }
    ~VirtualStream() override {
        {
            std::lock_guard lk(VirtualOpenStreams().m);
            auto& l = VirtualOpenStreams().list;
            // Leaves the lists before Stop, so that no later Advance or Vanish picks the Core up;
            // their copies of the list keep it alive until they are through.
            l.erase(std::remove(l.begin(), l.end(), core_), l.end());
        }
        if (manual_) {
            std::lock_guard lk(Manual().m);
            auto& l = Manual().list;
            l.erase(std::remove(l.begin(), l.end(), core_), l.end());
        }
        core_->Stop();  // an Advance that already took the core finds it stopped
    }
    MMRESULT Start() override {
        if (manual_) {
            std::lock_guard lk(Manual().m);
            Manual().list.push_back(core_);
        } else {
            core_->RunRealTime();
        }
        return MMSYSERR_NOERROR;
    }

private:
    std::shared_ptr<Core> core_;
    bool manual_;
};

struct VirtualState {
    std::mutex m;
    // Set once the configuration has been settled, by the environment or by
    // VirtualAudio_Configure; from then on CurrentConfig does not look at the environment.
    bool read = false;
    VirtualConfig cfg;
};
VirtualState& State() {
    static auto* s = new VirtualState;
    return *s;
}

// Returns a copy, so callers work on a consistent configuration without holding the lock.
VirtualConfig CurrentConfig() {
    VirtualState& s = State();
    std::lock_guard lk(s.m);
    if (!s.read) {
        s.read = true;
        const char* env = std::getenv("VANTOREL_VIRTUAL_AUDIO");
        if (!ParseConfig(env ? env : "", s.cfg)) s.cfg = VirtualConfig{};  // a malformed value lists nothing
    }
    return s.cfg;
}

class VirtualAudioBackend final : public Backend {
public:
    void List(bool input, std::vector<DeviceDesc>& devices) override {
        DeviceDesc d;
        if (Mapper(input, d)) devices.push_back(d);
    }

    bool Mapper(bool input, DeviceDesc& d) override {
        VirtualConfig cfg = CurrentConfig();
        if (!cfg.enabled) return false;
        d.backend = this;
        // Leaves room for the terminating null in a name field of MAXPNAMELEN characters.
        d.name = cfg.name.substr(0, MAXPNAMELEN - 1);
        d.id = "virtual";
        d.channels = cfg.channels;
        d.support = input ? 0 : WAVECAPS_SAMPLEACCURATE;
        d.productId = 1;
        // Comes last because it is handed d itself, with the backend, id and channel count already
        // filled in.
        d.formats = StandardFormats(this, d, input);
        return true;
    }

    MMRESULT Query(const DeviceDesc&, bool, const FormatInfo& f) override {
        VirtualConfig cfg = CurrentConfig();
        if (!cfg.enabled) return MMSYSERR_NODRIVER;
        bool kindOk = std::find(cfg.kinds.begin(), cfg.kinds.end(), f.kind) != cfg.kinds.end();
        bool rateOk = cfg.rates.empty() || std::find(cfg.rates.begin(), cfg.rates.end(), f.rate) != cfg.rates.end();
        // Fewer channels than configured are accepted, more are not; kind and rate need an exact
        // match, as nothing is converted here.
        if (!kindOk || !rateOk || f.channels > cfg.channels || (f.extensible && !cfg.extensible))
            return WAVERR_BADFORMAT;
        return MMSYSERR_NOERROR;
    }

    MMRESULT Open(const DeviceDesc& d, bool input, const FormatInfo& f, std::shared_ptr<StreamClient> client,
                  std::unique_ptr<DeviceStream>& stream) override {
        // The order decides which error is seen: an unsupported format is reported before a busy
        // device, and a busy device before a vanished one.
        if (MMRESULT r = Query(d, input, f)) return r;
        VirtualConfig cfg = CurrentConfig();
        if (input ? cfg.busyIn : cfg.busyOut) return MMSYSERR_ALLOCATED;
        {
            std::lock_guard lk(VirtualOpenStreams().m);
            if (VirtualOpenStreams().vanished) return MMSYSERR_NODRIVER;
        }
        auto core = std::make_shared<Core>(cfg, input, f, std::move(client));
        // Done before the VirtualStream exists, so a file that cannot be read or created leaves
        // nothing registered.
        if (!core->Setup()) return MMSYSERR_ERROR;
        stream = std::make_unique<VirtualStream>(core, cfg.manualClock);
        return MMSYSERR_NOERROR;
    }
};

}  // namespace

Backend* VirtualBackend() {
    static auto* b = new VirtualAudioBackend;
    // The answer follows the current configuration at each call, so the same backend can come and
    // go as the device is switched on and off.
    return CurrentConfig().enabled ? b : nullptr;
}

bool VirtualListsAlsa() { return CurrentConfig().listAlsa; }

}  // namespace mmwave

using namespace mmwave;

extern "C" {

BOOL VirtualAudio_Configure(LPCSTR spec) {
    // Parse first so that a malformed value leaves everything as it was.
    VirtualConfig probe;
    // Null goes back to the environment variable, while an empty string switches the device off.
    const char* text = spec ? spec : std::getenv("VANTOREL_VIRTUAL_AUDIO");
    if (!ParseConfig(text ? text : "", probe)) return FALSE;
    // Comes before the changes below, so a refusal here leaves configuration, capture and vanished
    // flag untouched.
    if (!ResetDeviceLists()) return FALSE;
    {
        std::lock_guard lk(VirtualOpenStreams().m);
        VirtualOpenStreams().vanished = false;
    }
    {
        // A new configuration starts without the last one's capture.
        CaptureStore& c = Captured();
        std::lock_guard lk(c.m);
        c.bytes.clear();
        c.have = false;
        // No stream has id 0, so one still open from before can add nothing to the emptied
        // capture.
        c.owner = 0;
    }
    VirtualState& s = State();
    std::lock_guard lk(s.m);
    s.read = true;
    s.cfg = probe;
    return TRUE;
}

UINT VirtualAudio_Advance(DWORD frames) {
    std::vector<std::shared_ptr<Core>> streams;
    {
        std::lock_guard lk(Manual().m);
        // Copied so that the lock is free during Tick: a completion delivered there may start or
        // close a stream, which takes this same lock.
        streams = Manual().list;
    }
    // Streams move one after another, each by the full count, on the calling thread; their
    // completions have been delivered when this returns.
    for (auto& s : streams) s->Tick(frames);
    return UINT(streams.size());
}

LONGLONG VirtualAudio_QueuedFrames() {
    std::vector<std::shared_ptr<Core>> streams;
    {
        std::lock_guard lk(Manual().m);
        streams = Manual().list;
    }
    // At most one stream owns the capture, so the first answer that is not negative is the one.
    // Streams on the real-time clock are not in this list and give -1.
    for (auto& s : streams)
        if (const int64_t n = s->QueuedIfCapturing(); n >= 0) return n;
    return -1;
}

UINT VirtualAudio_Vanish() {
    std::vector<std::shared_ptr<Core>> streams;
    {
        std::lock_guard lk(VirtualOpenStreams().m);
        VirtualOpenStreams().vanished = true;
        streams = VirtualOpenStreams().list;
    }
    // Called without the list's lock, which a client closing its stream in response would need.
    // Lost streams stay listed, and counted, until their owners destroy them.
    for (auto& s : streams) s->Lose();
    return UINT(streams.size());
}

SIZE_T VirtualAudio_ReadCapture(SIZE_T offset, void* data, SIZE_T size) {
    CaptureStore& c = Captured();
    std::lock_guard lk(c.m);
    // A null buffer asks for the total size. Otherwise the copy is cut at the end: with 1000 bytes
    // captured, offset 900 and size 200 return 100.
    if (!data) return c.bytes.size();
    if (offset >= c.bytes.size()) return 0;
    size_t n = std::min(size, c.bytes.size() - offset);
    std::memcpy(data, c.bytes.data() + offset, n);
    return n;
}

BOOL VirtualAudio_CaptureFormat(WAVEFORMATEX* format) {
    if (!format) return FALSE;
    CaptureStore& c = Captured();
    std::lock_guard lk(c.m);
    // True from the moment a capturing stream opens, so the format can be read before anything has
    // played. The caller gets the basic structure alone, without the extensible part.
    if (!c.have) return FALSE;
    *format = MakeFormat(c.format).Format;
    return TRUE;
}

}  // extern "C"
