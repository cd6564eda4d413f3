// The low-latency driver plug-in's buffer switch: 8 stereo output ports and 8 stereo input ports
// at 64 frames a half buffer, float samples. A driver of the benchmark's own (this file built
// as a library, KW_ASIO_BENCH_DRIVER) hands the plug-in its switches one by one, so each is
// timed alone: median and p99 per switch, beside memcpy of the same bytes (the 16 output and
// 16 input channels' halves). Repetitions interleaved, 7 of 500 switches each.
// Gate: every output half holds exactly what the port clients wrote, and every input frame
// reaches its port's client exactly and in order (fault switch "wrong-half" serves the other
// half). Switches come at the period (1.33 ms). Then, when jackd is installed, the same ports play 3 s through the JACK bridge on a
// dummy server at 64 frames and the server's xruns are printed.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "audiodrvs/asio/asiodriver.h"

// Builds in two ways: with KW_ASIO_BENCH_DRIVER defined it is a library holding a software ASIO
// driver, otherwise the program that loads that library beside the plug-in. The program registers
// the driver, opens its device through Rig, then for each switch fills the input halves, times the
// call and compares the output halves. Port clients and main compute the same Value from frame
// number and channel, so each side can check the other without passing expected data around. The
// driver's state is global and empty until the plug-in creates buffers, so Rig::Open has to
// succeed before any switch counts. The JACK run comes last, after the measured device is closed.
#define EXPORT extern "C" __attribute__((visibility("default")))

// Channels in one direction: 8 stereo pairs. The driver reports these two numbers and the program
// sizes its loops and checks by them, so both builds must agree on them.
constexpr int kChannels = 16;
constexpr long kFrames = 64;

#ifdef KW_ASIO_BENCH_DRIVER
// ---- the benchmark's driver -------------------------------------------------------------------

namespace {

// Global rather than members because the exported BenchDriver_ functions get no instance; a second
// instance creating buffers would take these over.
ASIOCallbacks* g_callbacks = nullptr;
std::vector<float> g_buffers;
std::vector<ASIOBufferInfo> g_infos;

class BenchAsio final : public IASIO {
public:
    explicit BenchAsio(const CLSID& id) : id_(id) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = iid == IID_IUnknown || iid == id_ ? this : nullptr;
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    ASIOBool STDMETHODCALLTYPE init(void*) override { return 1; }
    void STDMETHODCALLTYPE getDriverName(char* name) override { std::strcpy(name, "Bench"); }
    long STDMETHODCALLTYPE getDriverVersion() override { return 1; }
    void STDMETHODCALLTYPE getErrorMessage(char* text) override { text[0] = 0; }
    ASIOError STDMETHODCALLTYPE start() override { return ASE_OK; }
    ASIOError STDMETHODCALLTYPE stop() override { return ASE_OK; }
    ASIOError STDMETHODCALLTYPE getChannels(long* in, long* out) override {
        *in = *out = kChannels;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getLatencies(long* in, long* out) override {
        *in = *out = kFrames;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getBufferSize(long* mn, long* mx, long* pref, long* gran) override {
        *mn = *mx = *pref = kFrames;
        *gran = 0;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE canSampleRate(ASIOSampleRate r) override { return r == 48000 ? ASE_OK : ASE_NoClock; }
    ASIOError STDMETHODCALLTYPE getSampleRate(ASIOSampleRate* r) override {
        *r = 48000;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE setSampleRate(ASIOSampleRate r) override { return r == 48000 ? ASE_OK : ASE_InvalidMode; }
    ASIOError STDMETHODCALLTYPE getClockSources(ASIOClockSource* c, long* n) override {
        *c = ASIOClockSource{0, -1, -1, 1, "Internal"};
        *n = 1;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE setClockSource(long) override { return ASE_OK; }
    ASIOError STDMETHODCALLTYPE getSamplePosition(ASIOSamples* p, ASIOTimeStamp* t) override {
        if (p) *p = ASIOSamples{0, 0};
        if (t) *t = ASIOTimeStamp{0, 0};
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getChannelInfo(ASIOChannelInfo* info) override {
        // One range serves both directions, and names count from 1: channel 15 is "In 16" or "Out
        // 16", while 16 is refused.
        if (info->channel < 0 || info->channel >= kChannels) return ASE_InvalidParameter;
        info->type = ASIOSTFloat32LSB;
        info->channelGroup = 0;
        std::snprintf(info->name, sizeof info->name, "%s %ld", info->isInput ? "In" : "Out", info->channel + 1);
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE createBuffers(ASIOBufferInfo* infos, long count, long frames, ASIOCallbacks* c) override {
        // Sized in floats, with the two halves of a record side by side. For 32 records of 64
        // frames that is 4096 floats, and record 1 has its halves at 128 and 192.
        g_buffers.assign(size_t(count) * 2 * size_t(frames), 0.0f);
        for (long i = 0; i < count; ++i) {
            infos[i].buffers[0] = g_buffers.data() + size_t(i) * 2 * size_t(frames);
            infos[i].buffers[1] = g_buffers.data() + (size_t(i) * 2 + 1) * size_t(frames);
        }
        // Copied after the loop, so that the copy holds the buffer pointers just assigned.
        // BenchDriver_Half reads this copy and does not depend on the host keeping its array.
        g_infos.assign(infos, infos + count);
        g_callbacks = c;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE disposeBuffers() override {
        // From here switches do nothing and BenchDriver_Records gives 0. The sample storage stays
        // until the next createBuffers replaces it.
        g_callbacks = nullptr;
        g_infos.clear();
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE controlPanel() override { return ASE_NotPresent; }
    ASIOError STDMETHODCALLTYPE future(long, void*) override { return ASE_NotPresent; }
    ASIOError STDMETHODCALLTYPE outputReady() override { return ASE_NotPresent; }

private:
    virtual ~BenchAsio() = default;
    CLSID id_;
    std::atomic<long> refs_{0};
};

class Factory final : public IClassFactory {
public:
    explicit Factory(const CLSID& id) : id_(id) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** out) override {
        auto* made = new (std::nothrow) BenchAsio(id_);
        if (!made) return E_OUTOFMEMORY;
        // Holds the new object, whose count starts at 0, through the query. The Release below then
        // either leaves the caller's reference or deletes an object that refused the interface.
        made->AddRef();
        const HRESULT hr = made->QueryInterface(iid, out);
        made->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    virtual ~Factory() = default;
    CLSID id_;
    std::atomic<long> refs_{0};
};

}  // namespace

EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    auto* f = new (std::nothrow) Factory(clsid);
    if (!f) return E_OUTOFMEMORY;
    // Without this reference the Release after the query would take the count from 1 to 0 and
    // delete a factory just handed to the caller.
    f->AddRef();
    const HRESULT hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
}

// One switch of the given half.
EXPORT void BenchDriver_Switch(long half) {
    // Calls the host synchronously, so the time the program measures around this function is the
    // time of the host's whole callback.
    if (g_callbacks) g_callbacks->bufferSwitch(half, 1);
}

// The half buffer of record i (the records in the order the host gave them), and its direction.
EXPORT float* BenchDriver_Half(long record, long half, long* isInput, long* channel) {
    // A record out of range gives null and leaves isInput and channel untouched. The half is not
    // checked and must be 0 or 1.
    if (record < 0 || size_t(record) >= g_infos.size()) return nullptr;
    *isInput = g_infos[size_t(record)].isInput;
    *channel = g_infos[size_t(record)].channelNum;
    return static_cast<float*>(g_infos[size_t(record)].buffers[half]);
}
EXPORT long BenchDriver_Records() { return long(g_infos.size()); }

#else
// ---- the benchmark -----------------------------------------------------------------------------

#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "bench/harness.h"
#include "kernel/engine/drivers/audiodriver.h"
#include "platform/com.h"
#include "platform/module.h"
#include "platform/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

// The value of frame n of channel c: exact in float, distinct for 2^20 frames.
inline float Value(long long n, int c) { return float((n % 1048576) * 16 + c) / 16777216.0f; }

// The source behind one stereo output port. The position runs on from fill to fill whatever the
// size asked for, so the samples form one gapless stream that main can predict by frame number.
struct OutClient {
    int pair = 0;
    long long position = 0;  // frames handed out
    static LONG Callback(IKWAudioOutPort*, DWORD message, void* context, DWORD, void* buffer, DWORD frames, DWORD) {
        auto* self = static_cast<OutClient*>(context);
        // The KWPORTCB_FIRST bits are cleared before comparing, so the codes below are matched
        // without them.
        const DWORD code = message & ~KWPORTCB_FIRST;
        if (code != KWPORTCB_FILL) return code == KWPORTCB_OPEN || code == KWPORTCB_CLOSE ? 1 : 0;
        auto* out = static_cast<float*>(buffer);
        for (DWORD i = 0; i < frames; ++i) {
            // Pair i feeds channels 2i and 2i + 1. For pair 3 at position 64 the first frame is
            // (64 * 16 + 6) / 2^24 on the left and (64 * 16 + 7) / 2^24 on the right.
            out[2 * i] = Value(self->position + i, 2 * self->pair);
            out[2 * i + 1] = Value(self->position + i, 2 * self->pair + 1);
        }
        self->position += frames;
        // Reports the whole request as filled, which agrees with the step position has just taken.
        return LONG(frames);
    }
};

// The checker behind one stereo input port. Because position counts the frames received, a lost or
// repeated block shifts what is expected and shows up as wrong frames from there on.
struct InClient {
    int pair = 0;
    long long position = 0;  // frames received
    long long wrong = 0;
    static LONG Callback(IKWAudioInPort*, DWORD message, void* context, DWORD, void* data, DWORD frames) {
        auto* self = static_cast<InClient*>(context);
        if (message != KWINPORTCB_BLOCK) return 1;
        const auto* in = static_cast<const float*>(data);
        for (DWORD i = 0; i < frames; ++i) {
            // Exact comparison is sound here: the largest numerator is 1048575 * 16 + 15 =
            // 16777215, which a float holds exactly, and dividing by 2^24 changes only the
            // exponent. A frame with both channels wrong counts once.
            if (in[2 * i] != Value(self->position + i, 2 * self->pair) ||
                in[2 * i + 1] != Value(self->position + i, 2 * self->pair + 1))
                ++self->wrong;
        }
        self->position += frames;
        return 0;
    }
};

// Creates the key if it is missing. A null name writes the key's default value, which is how the
// InprocServer32 paths are set. A failure is silent here and shows up later as a device that is
// not found.
void SetString(HKEY root, const std::string& key, const char* name, const std::string& value) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) return;
    // The size takes in the terminating zero, as REG_SZ data should.
    RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(k);
}
void SetNumber(HKEY root, const std::string& key, const char* name, DWORD value) {
    HKEY k = nullptr;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS) return;
    RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(k);
}

// The folder of the running program, without a trailing slash: "/opt/b/bench" gives "/opt/b". If
// the link cannot be read the result is empty.
std::string Folder() {
    char self[4096] = {};
    // readlink does not terminate what it writes, so the length comes from its result, and a
    // failure is turned into length 0 below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, n > 0 ? size_t(n) : 0);
    return path.substr(0, path.find_last_of('/'));
}

// Gives the first device of that name with its reference passed to the caller, or null. The loop
// goes on after a match so that the remaining devices are fetched and released too.
IKWAudioDevice* FindDevice(IKWAudioDriverClass* c, const char* wanted) {
    IEnumKWAudioDevice* e = nullptr;
    if (FAILED(c->EnumDevices(&e)) || !e) return nullptr;
    IKWAudioDevice* found = nullptr;
    for (IKWAudioDevice* d = nullptr; e->Next(1, &d, nullptr) == S_OK;) {
        char name[260] = {};
        d->GetName(name, sizeof name);
        if (!found && std::strcmp(name, wanted) == 0)
            found = d;
        else
            d->Release();
    }
    e->Release();
    return found;
}

// The device opened with 8 stereo output and 8 stereo input ports open and started.
struct Rig {
    IKWAudioDevice* device = nullptr;
    std::vector<IKWAudioOutPort*> outs;
    std::vector<IKWAudioInPort*> ins;
    // The ports get the addresses of these clients as callback context, so a Rig must stay where
    // it is for as long as its ports are open.
    OutClient outClients[8];
    InClient inClients[8];

    static HRESULT DeviceCallback(IKWAudioDevice*, DWORD, void*, ULONG_PTR, ULONG_PTR) { return S_OK; }

    // Returns false at the first step that fails and undoes nothing. The device is stored before
    // anything can fail, so that a Close afterwards still has it to release.
    bool Open(IKWAudioDevice* d, KWNANOTIME ring) {
        device = d;
        // Stereo 32-bit float: 8 bytes a frame, and 48000 * 8 = 384000 bytes a second.
        WAVEFORMATEX f{WAVE_FORMAT_IEEE_FLOAT, 2, 48000, 384000, 8, 32, 0};
        if (FAILED(d->Acquire()) || FAILED(d->Open(&f, &DeviceCallback, this))) return false;
        IEnumKWAudioOutPort* oe = nullptr;
        IEnumKWAudioInPort* ie = nullptr;
        if (FAILED(d->EnumOutPorts(&oe)) || FAILED(d->EnumInPorts(&ie))) return false;
        // The size is tested before Next, so a ninth port is not fetched and left without an
        // owner.
        for (IKWAudioOutPort* p = nullptr; outs.size() < 8 && oe->Next(1, &p, nullptr) == S_OK;) outs.push_back(p);
        for (IKWAudioInPort* p = nullptr; ins.size() < 8 && ie->Next(1, &p, nullptr) == S_OK;) ins.push_back(p);
        oe->Release();
        ie->Release();
        if (outs.size() != 8 || ins.size() != 8) return false;
        for (int i = 0; i < 8; ++i) {
            outClients[i].pair = inClients[i].pair = i;
            // The format copy and the buffering value are made anew for each output port, since
            // Open takes both by address and could change them.
            WAVEFORMATEX pf = f;
            KWNANOTIME buffering = 100000;
            if (FAILED(outs[size_t(i)]->Open(&pf, nullptr, nullptr, nullptr, &buffering, &OutClient::Callback, &outClients[i])))
                return false;
            if (FAILED(ins[size_t(i)]->Open(&f, ring, &InClient::Callback, &inClients[i]))) return false;
        }
        // Comes after all 16 ports are open, so that the device knows every port when it sets up
        // its buffers.
        if (FAILED(d->AllocateBuffers())) return false;
        // Ports start before the device, so that the first switch already finds them running. The
        // checks count frames from 0 at switch 0, and a port that joined later would be off from
        // then on.
        for (int i = 0; i < 8; ++i) {
            outs[size_t(i)]->Start(0);
            ins[size_t(i)]->Start();
        }
        return SUCCEEDED(d->Start(0, 0));
    }
    // Takes the device down in the reverse order of Open: the device stops first, so the ports are
    // closed without switches arriving, and the buffers go after the ports. A second call finds a
    // null device and does nothing.
    void Close() {
        if (!device) return;
        device->Stop();
        for (IKWAudioOutPort* p : outs) {
            p->Stop();
            p->Close();
            p->Release();
        }
        for (IKWAudioInPort* p : ins) {
            p->Close();
            p->Release();
        }
        device->FreeBuffers();
        device->Close();
        device->Unacquire();
        device->Release();
        device = nullptr;
    }
};

// Takes a copy, so sorting leaves the caller's samples in order. With 3500 samples 0.5 picks index
// 1750 and 0.99 index 3465, leaving 34 above it; the min keeps q = 1 inside the vector, and no
// samples give 0.
double Percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// 3 s through the JACK bridge on a dummy server at 64 frames: the server's xruns.
void JackRun(IKWAudioDriverClass* c) {
    // The process id in the name keeps this server apart from the user's own and from other runs.
    const std::string name = "kwbench" + std::to_string(getpid());
    const pid_t server = fork();
    if (server == 0) {
        // If the benchmark dies before it reaches the kill below, the kernel ends the server as
        // well.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (FILE* null = std::freopen("/dev/null", "w", stdout)) (void)null;
        if (FILE* null = std::freopen("/dev/null", "w", stderr)) (void)null;
        execlp("jackd", "jackd", "--no-realtime", "-n", name.c_str(), "-d", "dummy", "-r", "48000", "-p", "64",
               static_cast<char*>(nullptr));
        // Reached only when jackd could not be executed. _exit skips the exit handlers and stdio
        // flushing that belong to the parent; 127 is the shell's code for a command not found.
        _exit(127);
    }
    // The attempts below are expected to fail until the server is up, and JACK would print an
    // error for them.
    jack_set_error_function([](const char*) {});
    jack_client_t* watcher = nullptr;
    // Up to 500 tries with 20 ms between them, so about 10 s for the server to come up.
    // JackNoStartServer keeps the client library from launching a server of its own.
    for (int i = 0; i < 500 && !watcher; ++i) {
        jack_status_t status{};
        watcher = jack_client_open("xruns", jack_options_t(JackNoStartServer | JackServerName), &status, name.c_str());
        if (!watcher) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!watcher) {
        std::printf("jack run: no JACK server (jackd missing or not starting); no xrun figure\n");
        // Also right when the exec failed: the child has then exited but keeps its process id
        // until waitpid collects it.
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        return;
    }
    // Static because the callback below is a lambda without captures and could not reach a local,
    // and atomic because JACK calls it on a thread of its own.
    static std::atomic<int> xruns{0};
    jack_set_xrun_callback(watcher, [](void*) { return xruns.fetch_add(1), 0; }, nullptr);
    jack_activate(watcher);
    SetString(HKEY_LOCAL_MACHINE, "software\\asio\\" KWJACKASIO_NAME, "clsid", KWJACKASIO_CLSID_TEXT);
    SetString(HKEY_CLASSES_ROOT, "CLSID\\" KWJACKASIO_CLSID_TEXT, "description", KWJACKASIO_DESCRIPTION);
    SetString(HKEY_CLASSES_ROOT, "CLSID\\" KWJACKASIO_CLSID_TEXT "\\InprocServer32", nullptr, KW_PROGRAM_DIR "/kwjackasio.so");
    // Gives the bridge the name of the private server, so that it does not join the default one.
    SetString(HKEY_CURRENT_USER, KWJACKASIO_SETTINGS, "server", name);
    SetNumber(HKEY_CURRENT_USER, KWJACKASIO_SETTINGS, "inputs", kChannels);
    SetNumber(HKEY_CURRENT_USER, KWJACKASIO_SETTINGS, "outputs", kChannels);
    SetNumber(HKEY_CURRENT_USER, KWJACKASIO_SETTINGS, "connect", 1);
    // The class lists the drivers found when it was made: a new class for the bridge.
    auto entry = ProcAddressAs<KwAudioDriverCreateProc>(
        GetProcAddress(LoadLibraryA(KW_PROGRAM_DIR "/Audio Hardware Drivers/kwasio.so"), KWAUDIO_PLUGIN_ENTRY));
    IKWAudioDriverClass* jackClass = nullptr;
    (void)c;
    if (!entry || FAILED(entry(&jackClass)) || !jackClass) {
        std::printf("jack run: the plug-in did not load\n");
    } else if (IKWAudioDevice* d = FindDevice(jackClass, KWJACKASIO_DESCRIPTION)) {
        Rig rig;
        if (rig.Open(d, 10000000)) {
            // Read after the device is open, so that xruns caused by connecting and starting are
            // left out of the figure.
            const int before = xruns.load();
            std::this_thread::sleep_for(std::chrono::seconds(3));
            std::printf("jack run: 8 stereo outputs and 8 stereo inputs, 64 frames, 3 s: %lld frames out, server xruns %d\n",
                        rig.outClients[0].position, xruns.load() - before);
        } else {
            std::printf("jack run: the device did not open\n");
        }
        // Also runs after a failed Open, to give back what it had taken by then.
        rig.Close();
    } else {
        std::printf("jack run: no JACK device\n");
    }
    if (jackClass) jackClass->Release();
    jack_deactivate(watcher);
    jack_client_close(watcher);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
}

}  // namespace

// Exits with 2 when the arguments or the setup fail, before anything is measured; otherwise the
// result comes from kwbench::Finish.
int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv, {{"wrong-half", "the driver serves the other half than it names"}})) return 2;
    // The benchmark's own registry, never the user's.
    char root[] = "/tmp/kwasiobenchXXXXXX";
    // mkdtemp replaces the X characters in place, so root holds the real folder name from here on.
    if (!mkdtemp(root)) return 2;
    // Has to precede the first SetString, or the entries below would be written somewhere else.
    setenv("VANTOREL_REGISTRY_DIR", root, 1);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const std::string clsid = "{0B3C0001-2222-4333-8444-555566667701}";
    SetString(HKEY_LOCAL_MACHINE, "software\\asio\\Bench", "clsid", clsid);
    SetString(HKEY_CLASSES_ROOT, "CLSID\\" + clsid + "\\InprocServer32", nullptr, Folder() + "/asio_switch_bench_driver.so");
    SetString(HKEY_CLASSES_ROOT, "CLSID\\" + clsid, "description", "Bench Driver");
    HMODULE plugIn = LoadLibraryA(KW_PROGRAM_DIR "/Audio Hardware Drivers/kwasio.so");
    // The same file the registry entry names for the plug-in. The loader shares one copy in the
    // process, so the functions fetched below see the globals that the plug-in's createBuffers
    // call filled.
    HMODULE driver = LoadLibraryA((Folder() + "/asio_switch_bench_driver.so").c_str());
    auto entry = ProcAddressAs<KwAudioDriverCreateProc>(GetProcAddress(plugIn, KWAUDIO_PLUGIN_ENTRY));
    auto doSwitch = ProcAddressAs<void (*)(long)>(GetProcAddress(driver, "BenchDriver_Switch"));
    auto half = ProcAddressAs<float* (*)(long, long, long*, long*)>(GetProcAddress(driver, "BenchDriver_Half"));
    auto records = ProcAddressAs<long (*)()>(GetProcAddress(driver, "BenchDriver_Records"));
    IKWAudioDriverClass* c = nullptr;
    if (!entry || !doSwitch || !half || !records || FAILED(entry(&c)) || !c) {
        std::printf("ERROR: the plug-in or the benchmark's driver did not load\n");
        return 2;
    }
    IKWAudioDevice* d = FindDevice(c, "Bench Driver");
    Rig rig;
    if (!d || !rig.Open(d, 200000000)) {
        std::printf("ERROR: the benchmark's device did not open\n");
        return 2;
    }
    const bool wrongHalf = kwbench::Fault("wrong-half");
    // A driver's switches run on a real-time thread: so does this one where the system lets it
    // (else the woken input workers preempt it, and that is what the figures show).
    sched_param priority{};
    priority.sched_priority = 70;
    // Usually refused without privileges. The run goes on either way, but the result is printed
    // since it bears on the timings, and it decides whether the priority is reset at the end.
    const bool realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
    std::printf("switch thread: %s\n", realTime ? "SCHED_FIFO 70" : "normal priority (SCHED_FIFO refused)");
    // Switches come at the period, as a driver's do (the input workers sleep between them).
    constexpr int kReps = 7, kSwitches = 500;
    const auto period = std::chrono::nanoseconds(64LL * 1000000000 / 48000);
    auto next = Clock::now();
    // 32 channels of 64 floats: 8192 bytes.
    const size_t bytes = size_t(2 * kChannels) * kFrames * sizeof(float);
    std::vector<float> from(bytes / sizeof(float), 0.5f), to(bytes / sizeof(float));
    std::vector<double> ours, anchor;
    long long switches = 0, outWrong = 0;
    for (int rep = 0; rep < kReps; ++rep) {
        for (int k = 0; k < kSwitches; ++k, ++switches) {
            // The deadline moves on by a fixed period instead of starting from the current time,
            // so one late switch does not push back all later ones; the loop catches up without
            // sleeping.
            next += period;
            std::this_thread::sleep_until(next);
            // The halves alternate 0, 1, 0, 1. The count runs on across repetitions, as the
            // clients' positions do, so the frame numbers stay in step.
            const long h = long(switches & 1);
            long isInput = 0, channel = 0;
            // The driver's inputs for this switch.
            for (long r = 0; r < records(); ++r) {
                // Sets isInput and channel anew for each record. The inputs are filled before t0,
                // so this work stays out of the timing.
                float* at = half(r, h, &isInput, &channel);
                if (isInput)
                    for (long i = 0; i < kFrames; ++i) at[i] = Value(switches * kFrames + i, int(channel));
            }
            const auto t0 = Clock::now();
            // With the fault on, the plug-in works on half h ^ 1 while inputs were written to and
            // outputs are read from h, so the gate has to fail.
            doSwitch(wrongHalf ? h ^ 1 : h);
            const auto t1 = Clock::now();
            // Runs straight after the switch and shares t1 with it, so both are timed under the
            // same conditions.
            std::memcpy(to.data(), from.data(), bytes);
            const auto t2 = Clock::now();
            ours.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
            anchor.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
            from[size_t(switches) % from.size()] = to[0];  // keeps the copy from being left out
            for (long r = 0; r < records(); ++r) {
                // Read back before the next switch. The output must hold this switch's own frames
                // with no delay: switch 10 is checked against frames 640 to 703. outWrong counts
                // samples, not frames.
                const float* at = half(r, h, &isInput, &channel);
                if (!isInput)
                    for (long i = 0; i < kFrames; ++i) outWrong += at[i] != Value(switches * kFrames + i, int(channel));
            }
        }
    }
    // The input workers hand everything over before the ports close.
    for (int wait = 0; wait < 500; ++wait) {
        bool done = true;
        // Each client should reach 3500 * 64 = 224000 frames. The wait gives up after about 5 s,
        // and whatever has not arrived by then is counted as missing below.
        for (const InClient& ic : rig.inClients) done = done && ic.position >= switches * kFrames;
        if (done) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    long long inWrong = 0, inMissing = 0;
    for (const InClient& ic : rig.inClients) {
        inWrong += ic.wrong;
        inMissing += switches * kFrames - ic.position;
    }
    // The same switches with the input ports stopped: the outputs' share.
    std::vector<double> outputsOnly;
    // Done after the input totals are taken, so the frames these extra switches do not deliver are
    // not counted as missing. The switches below are timed but their output is not compared.
    for (IKWAudioInPort* p : rig.ins) p->Stop();
    for (int k = 0; k < kSwitches; ++k, ++switches) {
        next += period;
        std::this_thread::sleep_until(next);
        const auto t0 = Clock::now();
        doSwitch(long(switches & 1));
        outputsOnly.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    }
    rig.Close();
    const bool ok = kwbench::Gate("switch 8+8 stereo x 64", outWrong == 0 && inWrong == 0 && inMissing == 0,
                                  std::to_string(outWrong) + " output samples, " + std::to_string(inWrong) +
                                      " input frames wrong, " + std::to_string(inMissing) + " input frames missing");
    // Timings are printed only when the data was right, since the speed of a switch that moves
    // wrong samples says nothing.
    if (ok && !kwbench::GatesOnly()) {
        const double m = Percentile(ours, 0.5), p99 = Percentile(ours, 0.99);
        const double am = Percentile(anchor, 0.5), ap99 = Percentile(anchor, 0.99);
        std::printf("buffer switch, 8 stereo outputs + 8 stereo inputs, 64 frames (%zu bytes), %d x %d switches:\n", bytes,
                    kReps, kSwitches);
        std::printf("  ours   median %8.0f ns  p99 %8.0f ns\n", m, p99);
        std::printf("  memcpy median %8.0f ns  p99 %8.0f ns\n", am, ap99);
        // The second figure divides one p99 by the other; it is not the p99 of the ratios of
        // single switches.
        std::printf("  ratio  median %8.1fx     p99 %8.1fx\n", m / am, p99 / ap99);
        std::printf("  outputs only (inputs stopped): median %8.0f ns  p99 %8.0f ns\n", Percentile(outputsOnly, 0.5),
                    Percentile(outputsOnly, 0.99));
        // The period is 1333333 ns, so a median of 13333 ns would print as 1.00%.
        std::printf("  budget: a 64-frame period at 48 kHz is %.0f ns; the median switch takes %.2f%% of it\n",
                    64.0 / 48000 * 1e9, m / (64.0 / 48000 * 1e9) * 100);
    }
    c->Release();
    // Undone before JackRun, since a forked process inherits the scheduling policy and the JACK
    // server would otherwise start with real-time priority.
    if (realTime) {
        sched_param normal{};
        pthread_setschedparam(pthread_self(), SCHED_OTHER, &normal);
    }
    std::fflush(stdout);  // the JACK server is forked: nothing buffered goes with it
    if (!kwbench::GatesOnly()) JackRun(nullptr);
    CoUninitialize();
    return kwbench::Finish();
}
#endif
