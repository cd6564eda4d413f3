// What the plug-in's tests share: the plug-in loaded from the program folder as the driver
// manager loads it, drivers installed in the test's own registry as an installer would, a JACK
// server of the test's own (started, waited for and killed), and a JACK client of the test's
// own that records what reaches it and plays a ramp.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audiodrvs/asio/asiodriver.h"
#include "kernel/engine/drivers/audiodriver.h"
#include "platform/com.h"
#include "platform/module.h"
#include "platform/proppage.h"
#include "platform/registry.h"
#include "testing/testenv.h"

namespace asiotest {

constexpr char kPlugIn[] = KW_PROGRAM_DIR "/Audio Hardware Drivers/kwasio.so";
constexpr char kBridge[] = KW_PROGRAM_DIR "/kwjackasio.so";

inline void SetString(HKEY root, const std::string& key, const char* name, const std::string& value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(k);
}

inline void SetNumber(HKEY root, const std::string& key, const char* name, DWORD value) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
}

inline void DeleteTree(HKEY root, const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
    char name[260];
    std::vector<std::string> subs;
    for (DWORD i = 0; RegEnumKeyA(k, i, name, sizeof name) == ERROR_SUCCESS; ++i) subs.emplace_back(name);
    RegCloseKey(k);
    for (const std::string& s : subs) DeleteTree(root, key + "\\" + s);
    RegDeleteKeyA(root, key.c_str());
}

// No driver installed and no settings of the bridge.
inline void Uninstall() {
    DeleteTree(HKEY_LOCAL_MACHINE, "software\\asio");
    DeleteTree(HKEY_CLASSES_ROOT, "CLSID");
    DeleteTree(HKEY_CURRENT_USER, KWJACKASIO_SETTINGS);
}

// Installs a driver: its "software\asio" entry and its class key. An empty path or description
// leaves that value out.
inline void Install(const std::string& keyName, const std::string& clsid, const std::string& path,
                    const std::string& description) {
    SetString(HKEY_LOCAL_MACHINE, "software\\asio\\" + keyName, "clsid", clsid);
    const std::string cls = "CLSID\\" + clsid;
    if (!path.empty()) SetString(HKEY_CLASSES_ROOT, cls + "\\InprocServer32", nullptr, path);
    if (!description.empty()) SetString(HKEY_CLASSES_ROOT, cls, "description", description);
}

inline void InstallBridge(const std::string& server, int inputs = 2, int outputs = 2) {
    Install(KWJACKASIO_NAME, KWJACKASIO_CLSID_TEXT, kBridge, KWJACKASIO_DESCRIPTION);
    SetString(HKEY_CURRENT_USER, KWJACKASIO_SETTINGS, "server", server);
    SetNumber(HKEY_CURRENT_USER, KWJACKASIO_SETTINGS, "inputs", DWORD(inputs));
    SetNumber(HKEY_CURRENT_USER, KWJACKASIO_SETTINGS, "outputs", DWORD(outputs));
    SetNumber(HKEY_CURRENT_USER, KWJACKASIO_SETTINGS, "connect", 0);
}

// The plug-in library and its class, made through the export.
class PlugIn {
public:
    PlugIn() {
        library_ = LoadLibraryA(kPlugIn);
        if (!library_) return;
        auto entry = ProcAddressAs<KwAudioDriverCreateProc>(GetProcAddress(library_, KWAUDIO_PLUGIN_ENTRY));
        if (entry) result_ = entry(&class_);
    }
    ~PlugIn() {
        if (class_) class_->Release();
        if (library_) FreeLibrary(library_);
    }
    PlugIn(const PlugIn&) = delete;
    PlugIn& operator=(const PlugIn&) = delete;
    IKWAudioDriverClass* Class() const { return class_; }
    HRESULT Result() const { return result_; }
    // The devices' names, in list order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        IEnumKWAudioDevice* e = nullptr;
        if (!class_ || FAILED(class_->EnumDevices(&e)) || !e) return names;
        IKWAudioDevice* d = nullptr;
        ULONG n = 0;
        while (e->Next(1, &d, &n) == S_OK && n == 1) {
            char name[260] = {};
            d->GetName(name, sizeof name);
            names.emplace_back(name);
            d->Release();
        }
        e->Release();
        return names;
    }
    // The first device (one reference), or null.
    IKWAudioDevice* First() const {
        IEnumKWAudioDevice* e = nullptr;
        IKWAudioDevice* d = nullptr;
        if (!class_ || FAILED(class_->EnumDevices(&e)) || !e) return nullptr;
        ULONG n = 0;
        if (e->Next(1, &d, &n) != S_OK) d = nullptr;
        e->Release();
        return d;
    }

private:
    HMODULE library_ = nullptr;
    IKWAudioDriverClass* class_ = nullptr;
    HRESULT result_ = E_FAIL;
};

inline bool HaveJackd() {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t at = 0;
    while (at <= dirs.size()) {
        const size_t end = dirs.find(':', at);
        const std::string dir = dirs.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!dir.empty() && access((dir + "/jackd").c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

inline jack_client_t* OpenClient(const std::string& server, const char* name) {
    jack_set_error_function([](const char*) {});
    jack_status_t status{};
    return jack_client_open(name, jack_options_t(JackNoStartServer | JackServerName), &status, server.c_str());
}

// A dummy-driver JACK server of the test's own at 48 kHz, under a name no other run uses, with
// a period of 256 frames unless given.
class JackServer {
public:
    explicit JackServer(int period = 256) : period_(std::to_string(period)) {
        static std::atomic<int> counter{0};
        name_ = "kwasio" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    }
    ~JackServer() {
        Stop(SIGTERM);
        // A server killed outright leaves its entry in JACK's table of servers (room for
        // eight), which only a server of the same name takes back: one is started and ended
        // in order to free the entry.
        if (killed_ && Start()) Stop(SIGTERM);
    }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    const std::string& Name() const { return name_; }

    // Starts the server and waits (at most 10 s) until a client can join it.
    bool Start() {
        std::fflush(nullptr);  // nothing buffered is written twice by the child
        pid_ = fork();
        if (pid_ == 0) {
            // The server goes with the test program, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (FILE* log = std::freopen(Log().c_str(), "w", stdout)) (void)log;
            if (dup2(fileno(stdout), fileno(stderr)) < 0) _exit(126);
            execlp("jackd", "jackd", "--no-realtime", "-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p",
                   period_.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (pid_ < 0) return false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            if (jack_client_t* c = OpenClient(name_, "probe")) {
                jack_client_close(c);
                return true;
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // What the server said (its start-up and its complaints).
    std::string Said() const {
        std::string text;
        if (FILE* f = std::fopen(Log().c_str(), "r")) {
            char line[512];
            while (std::fgets(line, sizeof line, f)) text += line;
            std::fclose(f);
        }
        return text;
    }

    // Ends the server.
    void Kill(int signal) {
        killed_ = killed_ || signal == SIGKILL;
        Stop(signal);
    }

private:
    void Stop(int signal) {
        if (pid_ <= 0) return;
        kill(pid_, signal);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        pid_ = -1;
    }

    std::string Log() const { return kwtest::TestRoot() + "/" + name_ + ".log"; }
    std::string name_;
    std::string period_;
    pid_t pid_ = -1;
    bool killed_ = false;
};

// The test's own client: records its two inputs (up to a fixed room) and plays a ramp of
// distinct values (n / 2^20, per channel offset by half of that) on its two outputs.
class TestClient {
public:
    explicit TestClient(const std::string& server, size_t room = 48000 * 4, const char* name = "tester") {
        for (auto& r : recorded_) r.assign(room, 0.0f);
        client_ = OpenClient(server, name);
        if (!client_) return;
        for (int c = 0; c < 2; ++c) {
            in_[c] = jack_port_register(client_, c ? "in_2" : "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            out_[c] = jack_port_register(client_, c ? "out_2" : "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        }
        jack_set_process_callback(client_, &TestClient::Process, this);
        jack_set_xrun_callback(
            client_, [](void* self) { return ++static_cast<TestClient*>(self)->xruns_, 0; }, this);
        jack_activate(client_);
    }
    ~TestClient() {
        if (client_) {
            jack_deactivate(client_);
            jack_client_close(client_);
        }
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;
    bool Ok() const { return client_ != nullptr; }
    jack_client_t* Client() const { return client_; }

    // Our outputs to the tester's inputs (it records them), or the tester's outputs to our
    // inputs (it plays the ramp into them). One tester does one of the two: a loop through
    // one client would put a period of delay somewhere in it.
    bool Wire(bool ours) {
        bool ok = true;
        for (int c = 0; c < 2; ++c) {
            const std::string n = std::to_string(c + 1);
            if (ours)
                ok = jack_connect(client_, ("trel40:out_" + n).c_str(), jack_port_name(in_[c])) == 0 && ok;
            else
                ok = jack_connect(client_, jack_port_name(out_[c]), ("trel40:in_" + n).c_str()) == 0 && ok;
        }
        return ok;
    }
    void Record(bool on) { recording_.store(on); }
    size_t Recorded() const { return count_.load(); }
    const std::vector<float>& Channel(int c) const { return recorded_[c]; }
    int Xruns() const { return xruns_.load(); }
    static float Ramp(long n, int channel) { return float(n) / 1048576.0f + (channel ? 0.5f : 0.0f); }

private:
    static int Process(jack_nframes_t frames, void* p) {
        auto* self = static_cast<TestClient*>(p);
        for (int c = 0; c < 2; ++c) {
            auto* out = static_cast<float*>(jack_port_get_buffer(self->out_[c], frames));
            for (jack_nframes_t i = 0; i < frames; ++i) out[i] = Ramp(long(self->ramp_ + i) % 262144, c);
        }
        self->ramp_ += frames;
        if (self->recording_.load()) {
            const size_t at = self->count_.load();
            const size_t n = std::min<size_t>(frames, self->recorded_[0].size() - at);
            for (int c = 0; c < 2; ++c) {
                const auto* in = static_cast<const float*>(jack_port_get_buffer(self->in_[c], frames));
                std::memcpy(self->recorded_[c].data() + at, in, n * sizeof(float));
            }
            self->count_.store(at + n);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* in_[2] = {};
    jack_port_t* out_[2] = {};
    std::vector<float> recorded_[2];
    std::atomic<size_t> count_{0};
    std::atomic<bool> recording_{false};
    std::atomic<int> xruns_{0};
    unsigned long long ramp_ = 0;
};

// A device's client: its messages in order and the texts of message 15.
struct DeviceClient {
    std::mutex lock;
    std::vector<DWORD> messages;
    std::vector<std::string> texts;
    static HRESULT Callback(IKWAudioDevice*, DWORD message, void* context, ULONG_PTR data, ULONG_PTR) {
        auto* self = static_cast<DeviceClient*>(context);
        std::lock_guard<std::mutex> hold(self->lock);
        self->messages.push_back(message);
        if (message == KWDEVCB_ERRORTEXT && data)
            self->texts.emplace_back(reinterpret_cast<KWDEVICEERRORTEXT*>(data)->text);
        return S_OK;
    }
    bool Has(DWORD message) {
        std::lock_guard<std::mutex> hold(lock);
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
};

inline WAVEFORMATEX Pcm(DWORD rate, WORD bits) {
    WAVEFORMATEX f{};
    f.wFormatTag = bits > 32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(bits / 4);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

inline WAVEFORMATEX Float32(DWORD rate) {
    WAVEFORMATEX f = Pcm(rate, 32);
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    return f;
}

template <class Pred>
bool WaitFor(Pred pred, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace asiotest
