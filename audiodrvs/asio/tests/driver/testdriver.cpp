// A driver of the tests' own, installed by them under any class id. Every class id makes the
// same driver, except that one whose last byte is 0xFF faults in getChannels. What it offers
// comes from the environment when an instance is made: KW_ASIOTEST_CHANNELS (inputs and
// outputs, 4 when unset), KW_ASIOTEST_TYPE (the sample type, 19 when unset), KW_ASIOTEST_SIZES
// (the buffer sizes "minimum,maximum,preferred,granularity", 256 and 0 when unset). The test drives
// the buffer switch itself through AsioTest_Switch.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "audiodrvs/asio/asiodriver.h"

// Builds a small in-process COM server around an ASIO driver that has no hardware, no thread and
// no clock. DllGetClassObject binds a Factory to the requested class id, CreateInstance passes
// that id on to a TestAsio, and createBuffers lays out the half buffers and publishes the host's
// callbacks in g_callbacks. That pointer is shared by the whole library, so the instance that
// created buffers last receives the switches, and a dispose by any instance ends them.
// AsioTest_Switch therefore has an effect only between createBuffers and disposeBuffers.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Borrowed from the host, which must keep the structure alive until disposeBuffers. Atomic, so
// that a switch may load it on another thread than the one that stores it.
std::atomic<ASIOCallbacks*> g_callbacks{nullptr};
// Instances that faulted: their host drops them without a release, as it must; they stay here.
void* g_faulted[16];
// Counts past 16 if need be; fetch_add hands each faulting call its own slot, and calls beyond the
// array are counted but not kept.
std::atomic<int> g_faultedCount{0};

// An empty value counts as unset. Text that does not start with a number gives 0, not the
// fallback, because strtol finds no digits.
long EnvNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

class TestAsio final : public IASIO {
public:
    explicit TestAsio(const CLSID& id) : id_(id), faulty_(id.Data4[7] == 0xFF) {
        channels_ = EnvNumber("KW_ASIOTEST_CHANNELS", 4);
        type_ = EnvNumber("KW_ASIOTEST_TYPE", ASIOSTFloat32LSB);
        if (const char* v = std::getenv("KW_ASIOTEST_SIZES")) {
            long n[4] = {};
            // All four numbers or none: "128,1024,256" parses three, so the defaults in sizes_
            // stay as they are.
            if (std::sscanf(v, "%ld,%ld,%ld,%ld", &n[0], &n[1], &n[2], &n[3]) == 4)
                for (int i = 0; i < 4; ++i) sizes_[i] = n[i];
        }
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // ASIO hosts pass the driver's class id as the interface id too, so the instance must
        // answer to the id it was made with.
        if (iid == IID_IUnknown || iid == id_) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object may be gone by the time it is
        // returned.
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    ASIOBool STDMETHODCALLTYPE init(void*) override { return 1; }
    void STDMETHODCALLTYPE getDriverName(char* name) override { std::strcpy(name, "Test Driver"); }
    long STDMETHODCALLTYPE getDriverVersion() override { return 3; }
    void STDMETHODCALLTYPE getErrorMessage(char* text) override { std::strcpy(text, ""); }
    // The driver can start only while it holds buffers; before createBuffers and after
    // disposeBuffers the vector is empty and the start is refused.
    ASIOError STDMETHODCALLTYPE start() override { return buffers_.empty() ? ASE_InvalidMode : ASE_OK; }
    ASIOError STDMETHODCALLTYPE stop() override { return ASE_OK; }
    ASIOError STDMETHODCALLTYPE getChannels(long* inputs, long* outputs) override {
        if (faulty_) {
            // The address is stored before the fault because control does not come back here
            // afterwards. Both volatiles make the compiler emit the store, to a low address that
            // Linux normally leaves unmapped.
            const int at = g_faultedCount.fetch_add(1);
            if (at < 16) g_faulted[at] = this;
            volatile std::uintptr_t unmapped = 0x40;
            *reinterpret_cast<volatile int*>(unmapped) = 1;
        }
        *inputs = channels_;
        *outputs = channels_;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getLatencies(long* input, long* output) override {
        *input = *output = 256;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getBufferSize(long* mn, long* mx, long* pref, long* gran) override {
        *mn = sizes_[0];
        *mx = sizes_[1];
        *pref = sizes_[2];
        *gran = sizes_[3];
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE canSampleRate(ASIOSampleRate rate) override {
        return rate == 48000 ? ASE_OK : ASE_NoClock;
    }
    ASIOError STDMETHODCALLTYPE getSampleRate(ASIOSampleRate* rate) override {
        *rate = 48000;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE setSampleRate(ASIOSampleRate rate) override {
        return rate == 48000 ? ASE_OK : ASE_InvalidMode;
    }
    ASIOError STDMETHODCALLTYPE getClockSources(ASIOClockSource* clocks, long* count) override {
        *clocks = ASIOClockSource{0, -1, -1, 1, "Internal"};
        *count = 1;
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE setClockSource(long) override { return ASE_OK; }
    ASIOError STDMETHODCALLTYPE getSamplePosition(ASIOSamples* position, ASIOTimeStamp* time) override {
        if (position) *position = ASIOSamples{0, 0};
        if (time) *time = ASIOTimeStamp{0, 0};
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE getChannelInfo(ASIOChannelInfo* info) override {
        // Channels count from 0 in each direction but are named from 1: input channel 0 is "In 1",
        // and with 4 channels index 4 is refused.
        if (info->channel < 0 || info->channel >= channels_) return ASE_InvalidParameter;
        info->type = type_;
        info->channelGroup = 0;
        std::snprintf(info->name, sizeof info->name, "%s %ld", info->isInput ? "In" : "Out", info->channel + 1);
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE createBuffers(ASIOBufferInfo* infos, long count, long frames,
                                              ASIOCallbacks* callbacks) override {
        // Eight bytes a sample hold the widest ASIO type, so the layout need not depend on type_.
        // With 256 frames a half takes 2048 bytes, and record 1 has its halves at offsets 4096 and
        // 6144.
        const size_t bytes = size_t(frames) * 8;
        buffers_.assign(size_t(count) * 2 * bytes, 0);
        for (long i = 0; i < count; ++i) {
            infos[i].buffers[0] = buffers_.data() + size_t(i) * 2 * bytes;
            infos[i].buffers[1] = buffers_.data() + (size_t(i) * 2 + 1) * bytes;
        }
        // The driver asks the host whether it takes time information, as drivers do.
        if (callbacks->asioMessage(kAsioSelectorSupported, kAsioSupportsTimeInfo, nullptr, nullptr))
            callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr);
        // Published after the buffer pointers are filled in, so a switch cannot reach the host
        // before its buffers exist.
        g_callbacks.store(callbacks);
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE disposeBuffers() override {
        // Withdrawn before the storage is cleared, so that a later switch finds null and returns.
        g_callbacks.store(nullptr);
        buffers_.clear();
        return ASE_OK;
    }
    ASIOError STDMETHODCALLTYPE controlPanel() override { return ASE_OK; }
    ASIOError STDMETHODCALLTYPE future(long, void*) override { return ASE_NotPresent; }
    ASIOError STDMETHODCALLTYPE outputReady() override { return ASE_NotPresent; }

private:
    // Private, so that instances end through Release and cannot be deleted or put on the stack
    // from outside.
    virtual ~TestAsio() = default;
    CLSID id_;
    bool faulty_;
    long channels_ = 4;
    long sizes_[4] = {256, 256, 256, 0};
    long type_ = ASIOSTFloat32LSB;
    std::atomic<long> refs_{0};
    std::vector<unsigned char> buffers_;
};

class Factory final : public IClassFactory {
public:
    explicit Factory(const CLSID& id) : id_(id) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID iid, void** out) override {
        auto* made = new (std::nothrow) TestAsio(id_);
        if (!made) return E_OUTOFMEMORY;
        // Objects start with a count of 0. This reference makes it 1, a successful query makes it
        // 2 and the Release leaves the caller's 1; after a failed query the Release deletes the
        // object.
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
    // The same temporary reference as in CreateInstance: the factory outlives this call only if
    // the interface was granted.
    f->AddRef();
    const HRESULT hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
}

// One buffer switch with time information, at the given sample position.
EXPORT void AsioTest_Switch(long half, unsigned long long position) {
    // Loaded once, so the null check and the call use the same pointer even if the buffers are
    // disposed of in between.
    ASIOCallbacks* c = g_callbacks.load();
    if (!c) return;
    ASIOTime time{};
    // The position is split into high and low 32 bits: 4294967396 becomes 1 and 100.
    time.timeInfo.samplePosition =
        ASIOSamples{static_cast<unsigned long>(position >> 32), static_cast<unsigned long>(position & 0xFFFFFFFFu)};
    time.timeInfo.sampleRate = 48000;
    // Runs the host's callback on the calling thread and returns when it does. The last argument
    // tells the host it may process directly in the call.
    c->bufferSwitchTimeInfo(&time, half, 1);
}
