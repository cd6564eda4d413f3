// The JACK bridge: an installed low-latency driver (an in-process COM server) whose one object
// is a client of a JACK server. The client registers its ports and becomes active at init, so
// other clients can wire it up before it plays; the server's rate and period are the driver's
// only rate and buffer size. While started, every process cycle of the server is one buffer
// switch on alternating halves: the inputs are copied into the half and the host fills it,
// while the other half, the one it filled before (the first time: its pre-roll), goes out.
// Float samples only. A new period or a server that went away asks the host
// for a reset.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "audiodrvs/asio/asiodriver.h"
#include "kernel/foundation/comobject.h"
#include "platform/realtime.h"
#include "platform/registry.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int kMaxChannels = 64;

struct Settings {
    std::string server;
    int inputs = 2;
    int outputs = 2;
    bool connect = true;
};

Settings ReadSettings() {
    Settings s;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, KWJACKASIO_SETTINGS, 0, KEY_READ, &key) != ERROR_SUCCESS) return s;
    char text[256] = {};
    DWORD type = 0, size = sizeof text - 1;
    if (RegQueryValueExA(key, "server", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
        type == REG_SZ)
        s.server.assign(text, strnlen(text, sizeof text));
    auto number = [&](const char* name, int* out, int lo, int hi) {
        DWORD v = 0, t = 0, n = sizeof v;
        if (RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(&v), &n) == ERROR_SUCCESS && t == REG_DWORD)
            *out = std::clamp(int(v), lo, hi);
    };
    number("inputs", &s.inputs, 0, kMaxChannels);
    number("outputs", &s.outputs, 0, kMaxChannels);
    int connect = 1;
    number("connect", &connect, 0, 1);
    s.connect = connect != 0;
    RegCloseKey(key);
    return s;
}

void CopyText(char* to, size_t size, const char* from) {
    std::strncpy(to, from, size - 1);
    to[size - 1] = 0;
}

class JackAsio final : public KwComObject<IASIO> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, CLSID_KwJackAsio);
    }

    ASIOBool STDMETHODCALLTYPE init(void*) override {
        if (client_) return 1;
        settings_ = ReadSettings();
        // The library's own complaints (no server, a closed socket) are answered here through
        // the driver's error message, not printed.
        jack_set_error_function([](const char*) {});
        jack_status_t status{};
        const int options = JackNoStartServer | (settings_.server.empty() ? 0 : JackServerName);
        client_ = settings_.server.empty()
                      ? jack_client_open("trel40", jack_options_t(options), &status)
                      : jack_client_open("trel40", jack_options_t(options), &status, settings_.server.c_str());
        if (!client_) {
            std::snprintf(error_, sizeof error_, "The JACK server %s is not running.",
                          settings_.server.empty() ? "(default)" : settings_.server.c_str());
            return 0;
        }
        rate_ = jack_get_sample_rate(client_);
        period_ = long(jack_get_buffer_size(client_));
        for (int i = 0; i < settings_.inputs; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "in_%d", i + 1);
            inPorts_.push_back(jack_port_register(client_, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        }
        for (int i = 0; i < settings_.outputs; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "out_%d", i + 1);
            outPorts_.push_back(jack_port_register(client_, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));
        }
        if (std::find(inPorts_.begin(), inPorts_.end(), nullptr) != inPorts_.end() ||
            std::find(outPorts_.begin(), outPorts_.end(), nullptr) != outPorts_.end()) {
            CopyText(error_, sizeof error_, "The JACK server refused a port.");
            Disconnect();
            return 0;
        }
        jack_set_process_callback(client_, &JackAsio::OnProcess, this);
        jack_set_buffer_size_callback(client_, &JackAsio::OnBufferSize, this);
        jack_on_shutdown(client_, &JackAsio::OnShutdown, this);
        if (jack_activate(client_) != 0) {
            CopyText(error_, sizeof error_, "The JACK client could not be activated.");
            Disconnect();
            return 0;
        }
        if (settings_.connect) Wire();
        return 1;
    }
    void STDMETHODCALLTYPE getDriverName(char* name) override {
        if (name) CopyText(name, 32, KWJACKASIO_NAME);
    }
    long STDMETHODCALLTYPE getDriverVersion() override { return 1; }
    void STDMETHODCALLTYPE getErrorMessage(char* text) override {
        if (text) CopyText(text, 124, error_);
    }
    ASIOError STDMETHODCALLTYPE start() override {
        if (!client_ || lost_.load()) return ASE_NotPresent;
        if (!buffers_) return ASE_InvalidMode;
        position_.store(0);
        half_ = 0;
        running_.store(true);
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE stop() override {
        running_.store(false);
        WaitOutCycle();
        // What was left unplayed is not heard at the next start: a host that pre-rolls fills
        // the first half again, one that does not starts with a period of silence.
        if (buffers_) std::memset(buffers_, 0, size_t(channelCount_) * 2 * size_t(bufferFrames_) * sizeof(float));
        return client_ ? ASE_OK : ASE_NotPresent;
    }
    ASIOError STDMETHODCALLTYPE getChannels(long* inputs, long* outputs) override {
        if (!client_) return ASE_NotPresent;
        if (inputs) *inputs = long(inPorts_.size());
        if (outputs) *outputs = long(outPorts_.size());
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getLatencies(long* input, long* output) override {
        if (!client_) return ASE_NotPresent;
        if (input) *input = period_;
        if (output) *output = 2 * period_;  // a filled half waits one period before it goes out
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getBufferSize(long* minimum, long* maximum, long* preferred, long* granularity) override {
        if (!client_) return ASE_NotPresent;
        if (minimum) *minimum = period_;
        if (maximum) *maximum = period_;
        if (preferred) *preferred = period_;
        if (granularity) *granularity = 0;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE canSampleRate(ASIOSampleRate rate) override {
        if (!client_) return ASE_NotPresent;
        return rate == double(rate_) ? ASE_OK : ASE_NoClock;
    }
    ASIOError STDMETHODCALLTYPE getSampleRate(ASIOSampleRate* rate) override {
        if (!client_) return ASE_NotPresent;
        if (!rate) return ASE_InvalidParameter;
        *rate = double(rate_);
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE setSampleRate(ASIOSampleRate rate) override { return canSampleRate(rate); }
    ASIOError STDMETHODCALLTYPE getClockSources(ASIOClockSource* clocks, long* count) override {
        if (!clocks || !count || *count < 1) return ASE_InvalidParameter;
        *clocks = ASIOClockSource{0, -1, -1, 1, {}};
        CopyText(clocks->name, sizeof clocks->name, "JACK server");
        *count = 1;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE setClockSource(long index) override {
        return index == 0 ? ASE_OK : ASE_InvalidParameter;
    }
    ASIOError STDMETHODCALLTYPE getSamplePosition(ASIOSamples* position, ASIOTimeStamp* time) override {
        if (!client_) return ASE_NotPresent;
        const unsigned long long p = position_.load();
        if (position) *position = ASIOSamples{static_cast<unsigned long>(p >> 32), static_cast<unsigned long>(p & 0xFFFFFFFFu)};
        if (time) {
            const unsigned long long us = jack_get_time();
            *time = ASIOTimeStamp{static_cast<unsigned long>((us * 1000) >> 32), static_cast<unsigned long>((us * 1000) & 0xFFFFFFFFu)};
        }
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getChannelInfo(ASIOChannelInfo* info) override {
        if (!client_) return ASE_NotPresent;
        if (!info) return ASE_InvalidParameter;
        const auto& ports = info->isInput ? inPorts_ : outPorts_;
        if (info->channel < 0 || size_t(info->channel) >= ports.size()) return ASE_InvalidParameter;
        info->isActive = IsActive(info->isInput != 0, info->channel);
        info->channelGroup = 0;
        info->type = ASIOSTFloat32LSB;
        CopyText(info->name, sizeof info->name, jack_port_short_name(ports[size_t(info->channel)]));
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE createBuffers(ASIOBufferInfo* infos, long count, long frames,
                                              ASIOCallbacks* callbacks) override {
        if (!client_) return ASE_NotPresent;
        if (!infos || count <= 0 || count > 2 * kMaxChannels || !callbacks) return ASE_InvalidParameter;
        if (frames != period_) return ASE_InvalidMode;
        for (long i = 0; i < count; ++i) {
            const auto& ports = infos[i].isInput ? inPorts_ : outPorts_;
            if (infos[i].channelNum < 0 || size_t(infos[i].channelNum) >= ports.size()) return ASE_InvalidParameter;
        }
        disposeBuffers();
        auto* block = static_cast<float*>(std::calloc(size_t(count) * 2 * size_t(frames), sizeof(float)));
        if (!block) return ASE_NoMemory;
        for (long i = 0; i < count; ++i) {
            Channel& c = channels_[i];
            c.input = infos[i].isInput != 0;
            c.port = (c.input ? inPorts_ : outPorts_)[size_t(infos[i].channelNum)];
            c.halves[0] = block + size_t(i) * 2 * size_t(frames);
            c.halves[1] = c.halves[0] + frames;
            infos[i].buffers[0] = c.halves[0];
            infos[i].buffers[1] = c.halves[1];
        }
        channelCount_ = int(count);
        bufferFrames_ = frames;
        callbacks_ = callbacks;
        half_ = 0;
        buffers_ = block;
        ready_.store(true);
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE disposeBuffers() override {
        running_.store(false);
        ready_.store(false);
        WaitOutCycle();
        std::free(buffers_);
        buffers_ = nullptr;
        channelCount_ = 0;
        callbacks_ = nullptr;
        return client_ ? ASE_OK : ASE_NotPresent;
    }
    ASIOError STDMETHODCALLTYPE controlPanel() override { return ASE_NotPresent; }
    ASIOError STDMETHODCALLTYPE future(long, void*) override { return ASE_NotPresent; }
    ASIOError STDMETHODCALLTYPE outputReady() override { return ASE_NotPresent; }

private:
    struct Channel {
        bool input = false;
        jack_port_t* port = nullptr;
        float* halves[2] = {};
    };

    ~JackAsio() override {
        disposeBuffers();
        Disconnect();
    }

    // A client whose server died is not closed: closing it reaches into what the dead server
    // shared and races the library's own end of the client. It is kept, a few bytes a loss.
    void Disconnect() {
        if (!client_) return;
        if (lost_.load()) {
            static std::mutex lock;
            static auto* kept = new std::vector<jack_client_t*>();
            std::lock_guard<std::mutex> hold(lock);
            kept->push_back(client_);
        } else {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
        client_ = nullptr;
        inPorts_.clear();
        outPorts_.clear();
    }

    // Outputs to the physical playback ports and the physical capture ports to the inputs,
    // in order, as far as both go.
    void Wire() {
        if (const char** playback = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput)) {
            for (size_t i = 0; i < outPorts_.size() && playback[i]; ++i)
                jack_connect(client_, jack_port_name(outPorts_[i]), playback[i]);
            jack_free(playback);
        }
        if (const char** capture = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsOutput)) {
            for (size_t i = 0; i < inPorts_.size() && capture[i]; ++i)
                jack_connect(client_, capture[i], jack_port_name(inPorts_[i]));
            jack_free(capture);
        }
    }

    ASIOBool IsActive(bool input, long channel) const {
        const auto& ports = input ? inPorts_ : outPorts_;
        for (int i = 0; i < channelCount_; ++i)
            if (channels_[i].input == input && channels_[i].port == ports[size_t(channel)]) return 1;
        return 0;
    }

    // Returns once no process cycle is inside the buffers any more (the cycle's flag and the
    // flags it reads are sequentially consistent).
    void WaitOutCycle() const {
        while (inCycle_.load()) std::this_thread::yield();
    }

    static int OnProcess(jack_nframes_t frames, void* self) { return static_cast<JackAsio*>(self)->Process(frames); }

    int Process(jack_nframes_t frames) {
        KwRealTimeScope realTime;
        inCycle_.store(true);
        // The halves hold the period they were made for: a cycle of another length (the
        // server's period changed, a reset is on its way) is silence.
        const bool play = ready_.load() && running_.load() && long(frames) == bufferFrames_;
        if (play) {
            for (int i = 0; i < channelCount_; ++i) {
                const Channel& c = channels_[i];
                if (c.input) std::memcpy(c.halves[half_], jack_port_get_buffer(c.port, frames), frames * sizeof(float));
            }
            callbacks_.load()->bufferSwitch(half_, 1);
        }
        for (jack_port_t* port : outPorts_) {
            auto* out = static_cast<float*>(jack_port_get_buffer(port, frames));
            const Channel* c = play ? Find(port) : nullptr;
            if (c)
                std::memcpy(out, c->halves[half_ ^ 1], frames * sizeof(float));
            else
                std::memset(out, 0, frames * sizeof(float));
        }
        if (play) {
            position_.fetch_add(frames);
            half_ ^= 1;
        }
        inCycle_.store(false);
        return 0;
    }

    const Channel* Find(jack_port_t* port) const {
        for (int i = 0; i < channelCount_; ++i)
            if (!channels_[i].input && channels_[i].port == port) return &channels_[i];
        return nullptr;
    }

    // A new period: the host must build its buffers again.
    static int OnBufferSize(jack_nframes_t frames, void* self) {
        auto* me = static_cast<JackAsio*>(self);
        if (long(frames) != me->period_) {
            me->period_ = long(frames);
            me->AskReset();
        }
        return 0;
    }

    // The server went away: nothing more comes from it; the host's reset finds it gone.
    static void OnShutdown(void* self) {
        auto* me = static_cast<JackAsio*>(self);
        me->lost_.store(true);
        me->running_.store(false);
        CopyText(me->error_, sizeof me->error_, "The JACK server has gone away.");
        me->AskReset();
    }

    void AskReset() {
        ASIOCallbacks* c = callbacks_.load();
        if (c && c->asioMessage) c->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }

    Settings settings_;
    jack_client_t* client_ = nullptr;
    std::vector<jack_port_t*> inPorts_, outPorts_;
    jack_nframes_t rate_ = 0;
    std::atomic<long> period_{0};
    char error_[124] = "No JACK server";
    Channel channels_[2 * kMaxChannels];
    int channelCount_ = 0;
    long bufferFrames_ = 0;
    float* buffers_ = nullptr;
    // Read by the server's threads (process, period change, shutdown) at any time.
    std::atomic<ASIOCallbacks*> callbacks_{nullptr};
    int half_ = 0;
    std::atomic<bool> ready_{false}, running_{false}, inCycle_{false}, lost_{false};
    std::atomic<unsigned long long> position_{0};
};

class Factory final : public KwComObject<IClassFactory> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IClassFactory);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return KwComObject_HandOut(new (std::nothrow) JackAsio, iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

}  // namespace

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(clsid == CLSID_KwJackAsio)) return CLASS_E_CLASSNOTAVAILABLE;
    return KwComObject_HandOut(new (std::nothrow) Factory, iid, out);
}

// The JACK library keeps threads of its own: the bridge stays loaded.
EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }
