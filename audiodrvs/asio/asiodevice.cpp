// One installed driver as an audio device: its instance, its guarded calls, its states from
// open to running, the driver's callbacks and the reset procedure. Only one device of the
// process talks to a driver at a time: the driver's callbacks carry no context, so they reach
// the idle device (open, not prepared) or the streaming device (prepared) through the two
// process-wide references.
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "audiodrvs/asio/kwasio.h"
#include "platform/guard.h"
#include "platform/realtime.h"

namespace kwasio {

namespace {

// Takes one driver through the states open, prepared, buffers, pre-rolled and running, each kept
// as a bit in flags_. Public methods take the recursive lock_ and hand over to Do... steps, which
// the reset procedure reuses to rebuild the state it found. The client hears an even message
// before a step and an odd one after it. Driver calls made under the lock mostly pass through
// Guarded, which turns a fault into an error code, while the buffer switch runs on the driver's
// thread without the lock and finds its device through the references below.
std::atomic<AsioDevice*> g_idle{nullptr};
std::atomic<AsioDevice*> g_streaming{nullptr};

// What a guarded call answers when the driver faulted inside it.
constexpr ASIOError kFaulted = -0x7FFF;

// The driver's callbacks. The record a driver holds never changes while it may read it (its
// threads call in at any time): each entry goes to the streaming device when there is one and
// does what the idle set does otherwise (nothing; messages to the idle device).
void DriverSwitch(long half, ASIOBool) {
    if (AsioDevice* d = g_streaming.load()) d->Transfer(half);
}
void NoRateChange(ASIOSampleRate) {}
long DriverMessage(long selector, long value, void*, double*) {
    AsioDevice* d = g_streaming.load();
    if (!d) d = g_idle.load();
    return d ? d->OnMessage(selector, value) : 0;
}
ASIOTime* DriverSwitchWithTime(ASIOTime* time, long half, ASIOBool) {
    AsioDevice* d = g_streaming.load();
    return d ? d->TransferWithTime(time, half) : nullptr;
}

// The device's bits of a sample type (0 for an undefined type).
int TypeBits(ASIOSampleType type) {
    // Types 16 apart are the two byte orders of the same sample. Types 8 to 11 and 24 to 27 hold
    // fewer valid bits in a 32-bit container, and the container's width is what counts here.
    switch (type) {
    case 0: case 16: return 16;
    case 1: case 17: return 24;
    case 4: case 20: return 64;
    case 2: case 3: case 8: case 9: case 10: case 11: case 18: case 19: case 24: case 25: case 26: case 27: return 32;
    default: return 0;
    }
}

bool IsFloat(ASIOSampleType type) { return type == 3 || type == 4 || type == 19 || type == 20; }

}  // namespace

// ASE_NoClock becomes S_FALSE, a success code, so callers that test FAILED carry on without a
// clock while a comparison with S_OK does not pass. Unlisted codes become E_FAIL.
HRESULT MapAsioError(ASIOError e) {
    switch (e) {
    case ASE_OK: case 1: case ASE_SUCCESS: return S_OK;
    case ASE_NotPresent: return KWASIO_E_NOTPRESENT;
    case ASE_HWMalfunction: return static_cast<HRESULT>(0x800404B0u);
    case ASE_InvalidParameter: return E_INVALIDARG;
    case ASE_InvalidMode: return static_cast<HRESULT>(0x8004E0C1u);
    case ASE_NoClock: return S_FALSE;
    case ASE_NoMemory: return E_OUTOFMEMORY;
    case kFaulted: return KWASIO_E_FAULT;
    default: return E_FAIL;
    }
}

// Describes a single mono channel: type 17 at 48000 Hz gives 24 bits, a block of 3 bytes and
// 144000 bytes per second. An undefined type returns false and leaves out untouched.
bool ChannelFormat(ASIOSampleType type, DWORD rate, WAVEFORMATEX* out) {
    const int bits = TypeBits(type);
    if (!bits) return false;
    *out = WAVEFORMATEX{};
    out->wFormatTag = IsFloat(type) ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    out->nChannels = 1;
    out->nSamplesPerSec = rate;
    out->wBitsPerSample = WORD(bits);
    out->nBlockAlign = WORD(bits / 8);
    out->nAvgBytesPerSec = rate * out->nBlockAlign;
    return true;
}

AsioDevice::AsioDevice(AsioDriverClass* owner, int index, const CLSID& clsid, const char* path, const char* name)
    : owner_(owner), index_(index), clsid_(clsid) {
    std::strncpy(path_, path, sizeof path_ - 1);
    std::strncpy(name_, name, sizeof name_ - 1);
    callbacks_ = ASIOCallbacks{DriverSwitch, NoRateChange, DriverMessage, DriverSwitchWithTime};
    // The count starts at zero, so the reset worker sleeps until the first post.
    sem_init(&resetWake_, 0, 0);
}

AsioDevice::~AsioDevice() {
    // The worker goes first because it uses the driver and the ports released below. quitting_ is
    // set before the post, so the worker reads this wake-up as its end.
    if (resetThread_.joinable()) {
        quitting_.store(true);
        sem_post(&resetWake_);
        resetThread_.join();
    }
    sem_destroy(&resetWake_);
    ReleasePorts();
    if (driver_) ReleaseDriver();
    AsioDevice* self = this;
    g_idle.compare_exchange_strong(self, nullptr);
    // A failed exchange writes the value it found into self, so self is set again before the
    // second one. Each reference is cleared only if it still names this device.
    self = this;
    g_streaming.compare_exchange_strong(self, nullptr);
}

void AsioDevice::SetFlag(DWORD bit, bool on) {
    if (on)
        flags_.fetch_or(bit);
    else
        flags_.fetch_and(~bit);
}

// ---- guarded driver calls ----

template <class F>
ASIOError AsioDevice::Guarded(F&& call, bool keep, bool* faulted) {
    // Without a driver the call is skipped and ASE_NotPresent returned, so stop and disposeBuffers
    // can be asked for on paths where the driver may already be gone.
    IASIO* driver = driver_;
    if (!driver) return ASE_NotPresent;
    // The guarded call takes a plain function and one pointer, so the callable, the driver and the
    // result travel in this record.
    struct Context {
        F* call;
        IASIO* driver;
        ASIOError result;
    } context{&call, driver, ASE_OK};
    PlatformFaultInfo info{};
    const BOOL ok = PlatformGuardedCall(
        [](void* p) {
            auto* c = static_cast<Context*>(p);
            c->result = (*c->call)(c->driver);
        },
        &context, &info);
    if (ok) return context.result;
    // A fault can leave exception flags or a changed rounding mode on this thread, so the default
    // floating-point environment is put back before the code goes on.
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetenv(FE_DFL_ENV);
    if (!keep) driver_ = nullptr;  // no further call; not released (its state is unknown)
    if (faulted) *faulted = true;
    return kFaulted;
}

// The values land in locals first, so a caller may pass null for those it does not need. After a
// failure the given outputs hold what the driver wrote, or zero.
ASIOError AsioDevice::CallGetBufferSize(long* mn, long* mx, long* pref, long* gran) {
    long a = 0, b = 0, c = 0, d = 0;
    const ASIOError e = Guarded([&](IASIO* x) { return x->getBufferSize(&a, &b, &c, &d); });
    if (mn) *mn = a;
    if (mx) *mx = b;
    if (pref) *pref = c;
    if (gran) *gran = d;
    return e;
}

ASIOError AsioDevice::CallGetSampleRate(double* rate) {
    return Guarded([&](IASIO* x) { return x->getSampleRate(rate); });
}

// Group, type and name are preset, so a driver that fills nothing still leaves a terminated name.
// The channel number and direction are the caller's input and must be set before.
ASIOError AsioDevice::CallGetChannelInfo(ASIOChannelInfo* info) {
    info->channelGroup = -1;
    info->type = 0;
    std::strcpy(info->name, "None");
    return Guarded([&](IASIO* x) { return x->getChannelInfo(info); });
}

ASIOError AsioDevice::CallCanSampleRate(double rate) {
    return Guarded([&](IASIO* x) { return x->canSampleRate(rate); });
}

// Without a driver the answer is 0 rather than ASE_NotPresent, and a fault leaves the driver
// attached. faulted is written only on a fault, so the caller must clear it beforehand.
ASIOError AsioDevice::CallFuture(long selector, void* opt, bool* faulted) {
    if (!driver_) return 0;
    return Guarded([&](IASIO* x) { return x->future(selector, opt); }, true, faulted);
}

HRESULT AsioDevice::CallControlPanel() {
    return MapAsioError(Guarded([](IASIO* x) { return x->controlPanel(); }));
}

// The number comes out through the capture because Guarded returns an error code; it stays 0
// without a driver or after a fault.
long AsioDevice::CallGetDriverVersion() {
    long version = 0;
    Guarded([&](IASIO* x) {
        version = x->getDriverVersion();
        return ASE_OK;
    });
    return version;
}

ASIOError AsioDevice::CallGetClockSources(ASIOClockSource* clocks, long* count) {
    return Guarded([&](IASIO* x) { return x->getClockSources(clocks, count); });
}

ASIOError AsioDevice::CallSetClockSource(long index) {
    return Guarded([&](IASIO* x) { return x->setClockSource(index); });
}

HRESULT AsioDevice::CreateDriver() {
    if (driver_) ReleaseDriver();
    IASIO* made = nullptr;
    // An ASIO driver uses its class id as its interface id too, so clsid_ is passed for both.
    const HRESULT hr = CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, clsid_, reinterpret_cast<void**>(&made));
    if (FAILED(hr)) return hr;
    driver_ = made;
    return made ? S_OK : E_UNEXPECTED;
}

HRESULT AsioDevice::InitDriver() {
    info_ = ASIODriverInfo{};
    info_.asioVersion = 2;
    std::strcpy(info_.name, "No ASIO Driver");
    // init answers with a truth value, not an error code: 1 is success and 0 is refusal. That is
    // why the result is compared with 1 before any mapping.
    const ASIOError e = Guarded([](IASIO* x) { return ASIOError(x->init(nullptr)); });
    if (e == kFaulted) return KWASIO_E_FAULT;
    if (e == 1) {
        std::strcpy(info_.errorMessage, "No ASIO Driver Error");
        Guarded([&](IASIO* x) {
            x->getDriverName(info_.name);
            // The driver fills this buffer without being told its size, so the last byte is forced
            // to zero.
            info_.name[sizeof info_.name - 1] = 0;
            info_.driverVersion = x->getDriverVersion();
            return ASE_OK;
        });
        return S_OK;
    }
    // The error text belongs to this instance and has to be fetched before the release.
    Guarded([&](IASIO* x) {
        x->getErrorMessage(info_.errorMessage);
        info_.errorMessage[sizeof info_.errorMessage - 1] = 0;
        return ASE_OK;
    });
    ReleaseDriver();
    // A refusal of 0 is replaced first, since MapAsioError would take it for success.
    return MapAsioError(e == 0 ? ASE_NotPresent : e);
}

void AsioDevice::ReleaseDriver() {
    IASIO* d = driver_;
    // Cleared before the Release, so a guarded call made while the instance goes down finds no
    // driver.
    driver_ = nullptr;
    if (d) d->Release();
}

// ---- ports ----

HRESULT AsioDevice::BuildPorts() {
    long in = 0, out = 0;
    HRESULT hr = MapAsioError(Guarded([&](IASIO* x) { return x->getChannels(&in, &out); }));
    if (FAILED(hr)) return hr;
    inputs_ = in;
    outputs_ = out;
    hr = MapAsioError(CallGetBufferSize(&min_, &max_, &preferred_, &granularity_));
    if (FAILED(hr)) return hr;
    // Each build starts again from the driver's preferred size, so a size set through
    // SetBufferSize does not outlast a reset.
    current_ = preferred_;
    // Only an exact S_OK turns the signal on; otherwise Transfer leaves outputReady out.
    outputReady_ = MapAsioError(Guarded([](IASIO* x) { return x->outputReady(); })) == S_OK;
    // Two records per channel pair in use, and the two idle records.
    bufferInfos_.assign(size_t(std::max(0L, inputs_)) + size_t(std::max(0L, outputs_)) + 2, ASIOBufferInfo{});
    // A port is a pair of channels, so an odd last channel gets none: 5 outputs make 2 ports.
    const size_t outs = size_t(std::max(0L, outputs_ / 2)), ins = size_t(std::max(0L, inputs_ / 2));
    // After a reset the existing port objects are reused: surplus ones are released from the end,
    // the others refreshed for the new driver and missing ones appended. Clients holding a reused
    // port keep the same object.
    while (outPorts_.size() > outs) {
        outPorts_.back()->Release();
        outPorts_.pop_back();
    }
    for (AsioOutPort* p : outPorts_) p->Refresh(driver_);
    for (size_t i = outPorts_.size(); i < outs; ++i) {
        auto* p = new (std::nothrow) AsioOutPort(this, int(i));
        if (!p) return E_OUTOFMEMORY;
        p->AddRef();
        // The first new port that cannot be refreshed ends the list. Skipping it instead would
        // break the match between a port's position and its channels 2i and 2i + 1, on which
        // DoAllocate relies.
        if (!p->Refresh(driver_)) {
            p->Release();
            break;
        }
        outPorts_.push_back(p);
    }
    while (inPorts_.size() > ins) {
        inPorts_.back()->Release();
        inPorts_.pop_back();
    }
    for (AsioInPort* p : inPorts_) p->Refresh(driver_);
    for (size_t i = inPorts_.size(); i < ins; ++i) {
        auto* p = new (std::nothrow) AsioInPort(this, int(i));
        if (!p) return E_OUTOFMEMORY;
        p->AddRef();
        if (!p->Refresh(driver_)) {
            p->Release();
            break;
        }
        inPorts_.push_back(p);
    }
    return S_OK;
}

void AsioDevice::ReleasePorts() {
    for (AsioOutPort* p : outPorts_) p->Release();
    for (AsioInPort* p : inPorts_) p->Release();
    outPorts_.clear();
    inPorts_.clear();
}

HRESULT AsioDevice::CreateIdleBuffers() {
    // Gives the driver a minimal set, output channels 0 and 1, for the time no port is open. Fewer
    // than two outputs means no buffers, which counts as success. The first two records are
    // overwritten, the same ones DoAllocate fills for open ports.
    if (outputs_ < 2 || bufferInfos_.size() < 2) return S_OK;
    bufferInfos_[0] = ASIOBufferInfo{0, 0, {}};
    bufferInfos_[1] = ASIOBufferInfo{0, 1, {}};
    return MapAsioError(Guarded([&](IASIO* x) { return x->createBuffers(bufferInfos_.data(), 2, current_, &callbacks_); }));
}

HRESULT AsioDevice::ReadRateAndLatencies() {
    double rate = 0;
    HRESULT hr = MapAsioError(CallGetSampleRate(&rate));
    if (FAILED(hr)) return hr;
    rate_ = rate;
    long in = 0, out = 0;
    const HRESULT h2 = MapAsioError(Guarded([&](IASIO* x) { return x->getLatencies(&in, &out); }));
    if (FAILED(h2)) return h2;
    inLatency_ = in;
    outLatency_ = out;
    // The code of the rate call is passed on instead of a plain S_OK, so a driver without a clock
    // opens with S_FALSE.
    return hr;
}

// ---- client messages and formats ----

HRESULT AsioDevice::Send(DWORD message, ULONG_PTR data) {
    // Without a client the answer is S_OK and the steps go on. A negative answer to the message
    // before a step stops that step, except in DoFree, which ignores it.
    return callback_ ? callback_(this, message, context_, data, 0) : S_OK;
}

void AsioDevice::Report(UINT textId) {
    if (!callback_) return;
    char format[260], text[600];
    // The loaded text serves as the format string with the device's name as its one argument, so
    // it may hold no other placeholder than a single string.
    LoadText(textId, format, sizeof format);
    std::snprintf(text, sizeof text, format, name_);
    // The record and its text live on this stack frame and are valid only during the callback.
    KWDEVICEERRORTEXT error{KWASIO_E_FORMAT, text};
    Send(KWDEVCB_ERRORTEXT, reinterpret_cast<ULONG_PTR>(&error));
}

HRESULT AsioDevice::CheckFormat(const WAVEFORMATEX* format, BOOL report) {
    if (!format) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (CallCanSampleRate(double(format->nSamplesPerSec)) != ASE_OK) {
        if (report) Report(1005);
        return KWASIO_E_FORMAT;
    }
    // Output channel 0 speaks for the whole device.
    ASIOChannelInfo channel{0, 0, 0, 0, 0, {}};
    const HRESULT hr = MapAsioError(CallGetChannelInfo(&channel));
    if (FAILED(hr)) return hr;
    const int bits = TypeBits(channel.type);
    // Widths up to the driver's pass: 16 or 24 bits on a 32-bit driver, but not 32 on a 24-bit
    // one. The format tag and the channel count are not looked at.
    if (bits && format->wBitsPerSample <= bits) return S_OK;
    if (report) Report(1006);
    return KWASIO_E_FORMAT;
}

// The stereo format of the driver's output channel 0, written back into format; floating-point
// drivers give IEEE float of their width.
HRESULT AsioDevice::Negotiate(WAVEFORMATEX* format, bool report) {
    // A refused rate ends the negotiation only when there is a client to report to. In the silent
    // case the format is still worked out, and DoPrepare meets the refusal when it sets the rate.
    if (CallCanSampleRate(double(format->nSamplesPerSec)) != ASE_OK) {
        if (report && callback_) {
            Report(1005);
            return KWASIO_E_FORMAT;
        }
    }
    ASIOChannelInfo channel{0, 0, 0, 0, 0, {}};
    const HRESULT hr = MapAsioError(CallGetChannelInfo(&channel));
    if (FAILED(hr)) return hr;
    const int bits = TypeBits(channel.type);
    const WORD asked = format->wBitsPerSample;
    // A 16-bit driver takes 16 bits alone; wider ones take anything up to their width. Asking for
    // 8 fails on a 16-bit driver and passes on a 24-bit one.
    const bool accepted = bits == 16 ? asked == 16 : bits != 0 && asked <= bits;
    if (!accepted && report) {
        Report(1006);
        return KWASIO_E_FORMAT;
    }
    // The format is rewritten even after a silent refusal, so DoPrepare ends up with the driver's
    // width and not the one asked for.
    if (bits) {
        const DWORD rate = format->nSamplesPerSec;
        *format = WAVEFORMATEX{};
        format->wFormatTag = IsFloat(channel.type) ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
        format->nChannels = 2;
        format->nSamplesPerSec = rate;
        format->wBitsPerSample = WORD(bits);
        // Two channels of bits / 8 bytes each: 32 bits give 8 bytes a frame, or 384000 bytes per
        // second at 48000 Hz.
        format->nBlockAlign = WORD(bits / 4);
        format->nAvgBytesPerSec = rate * format->nBlockAlign;
    }
    return accepted ? S_OK : KWASIO_E_FORMAT;
}

// ---- open and close ----

HRESULT AsioDevice::Probe() {
    // A full open creates and initialises the driver, builds its ports and idle buffers and reads
    // its rate. A failed Acquire cleans up after itself, so only a success needs the Unacquire.
    const HRESULT hr = Acquire();
    if (SUCCEEDED(hr)) Unacquire();
    return hr;
}

HRESULT AsioDevice::DoOpenDriver() {
    HRESULT hr = CreateDriver();
    if (FAILED(hr)) return hr;
    // Cleared before the new instance starts, as OnMessage sets the bit when the driver asks about
    // time info.
    flags_.fetch_and(~kTimeInfo);
    hr = InitDriver();
    if (FAILED(hr)) return hr;
    // Set before any buffers are created, so messages the driver sends from inside createBuffers
    // reach this device.
    g_idle.store(this);
    hr = BuildPorts();
    if (FAILED(hr)) {
        Guarded([&](IASIO* x) {
            x->getErrorMessage(info_.errorMessage);
            return ASE_OK;
        });
        return hr;
    }
    hr = CreateIdleBuffers();
    if (FAILED(hr)) return hr;
    return ReadRateAndLatencies();
}

HRESULT AsioDevice::Acquire() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    AsioDevice* idle = g_idle.load();
    // The idle place has room for one device. Another can be opened once the present one is closed
    // or has moved on to streaming.
    if (idle && idle != this) {
        DoClose();
        return E_UNEXPECTED;
    }
    // Opens are not counted while prepared. DoClose matches this by setting the count to 1, so one
    // Unacquire after Close shuts the driver.
    if (flags_.load() & kPrepared) return S_OK;
    // Further opens only raise the count: after two, the first Unacquire takes it from 2 to 1 and
    // the driver stays.
    if (openCount_.fetch_add(1) > 0 && (flags_.load() & kOpen)) return S_OK;
    const HRESULT hr = DoOpenDriver();
    if (FAILED(hr)) {
        // With the count forced to 1, DoClose does the whole tear-down of whatever the failed open
        // had reached.
        openCount_.store(1);
        DoClose();
        return hr;
    }
    lostReported_.store(false);
    flags_.fetch_or(kOpen);
    return hr;
}

void AsioDevice::DoClose() {
    if (openCount_.load() <= 0) return;
    if (flags_.load() & kPrepared) {
        openCount_.store(1);
        return;
    }
    if (openCount_.fetch_sub(1) > 1) return;
    // The driver is kept even if this call faults, so ReleaseDriver below still has an instance to
    // release.
    Guarded([](IASIO* x) { return x->disposeBuffers(); }, true);
    for (AsioOutPort* p : outPorts_) p->DropBuffers();
    for (AsioInPort* p : inPorts_) p->DropBuffers();
    ReleaseDriver();
    AsioDevice* self = this;
    g_idle.compare_exchange_strong(self, nullptr);
    ReleasePorts();
    flags_.fetch_and(~kOpen);
}

HRESULT AsioDevice::Unacquire() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    DoClose();
    return S_OK;
}

HRESULT AsioDevice::Shutdown() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Takes everything down whatever the open count or state, and sends the client no message. The
    // port objects stay in their lists without buffers.
    flags_.store(0);
    openCount_.store(0);
    Guarded([](IASIO* x) { return x->stop(); });
    Guarded([](IASIO* x) { return x->disposeBuffers(); }, true);
    for (AsioOutPort* p : outPorts_) p->DropBuffers();
    for (AsioInPort* p : inPorts_) p->DropBuffers();
    ReleaseDriver();
    g_idle.store(nullptr);
    g_streaming.store(nullptr);
    return E_UNEXPECTED;
}

HRESULT AsioDevice::ResetDriver() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The request is raised here because ResetProcedure does nothing without it. The running bit
    // is read beforehand, as the procedure clears it and leaves the restart to its caller.
    flags_.fetch_or(kResetAsked);
    const bool running = flags_.load() & kRunning;
    HRESULT hr = ResetProcedure();
    if (SUCCEEDED(hr) && running) hr = DoStart();
    return hr;
}

// ---- the streaming states ----

HRESULT AsioDevice::Open(const WAVEFORMATEX* format, KWAUDIODEVICECB callback, void* context) {
    if (!format) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return DoPrepare(format, callback, context);
}

HRESULT AsioDevice::DoPrepare(const WAVEFORMATEX* format, KWAUDIODEVICECB callback, void* context) {
    AsioDevice* streaming = g_streaming.load();
    if ((streaming && streaming != this) || !(flags_.load() & kOpen)) return E_UNEXPECTED;
    if (flags_.load() & kPrepared) return S_OK;
    // Stored before the first Send, so the client can already refuse message 0. Failures below go
    // through DoUnprepare, which clears both again.
    callback_ = callback;
    context_ = context;
    WAVEFORMATEX negotiated = *format;
    negotiated.cbSize = 0;
    Negotiate(&negotiated, false);  // a refusal does not stop the prepare
    clientFormat_ = negotiated;
    HRESULT hr = Send(0);
    if (hr < 0) {
        DoUnprepare();
        return hr;
    }
    // A pending reset comes before the rate is set, because a rate given to the old instance would
    // be lost. kPrepared is still off, so the procedure does not prepare the device a second time.
    if (flags_.load() & kResetAsked) {
        hr = ResetProcedure();
        if (FAILED(hr)) {
            DoUnprepare();
            return hr;
        }
    }
    double rate = 0;
    hr = MapAsioError(CallGetSampleRate(&rate));
    if (SUCCEEDED(hr) && rate != double(format->nSamplesPerSec))
        hr = MapAsioError(Guarded([&](IASIO* x) { return x->setSampleRate(double(format->nSamplesPerSec)); }));
    if (FAILED(hr)) {
        DoUnprepare();
        return hr;
    }
    rate_ = double(format->nSamplesPerSec);
    // Started at the first prepare and kept until the destructor joins it, through any later close
    // and reopen.
    if (!resetThread_.joinable()) resetThread_ = std::thread([this] { ResetWorker(); });
    // The streaming place is taken before the idle one is given up, so a driver message arriving
    // in between still finds a device.
    g_streaming.store(this);
    AsioDevice* self = this;
    g_idle.compare_exchange_strong(self, nullptr);
    flags_.fetch_or(kPrepared);
    Send(1);
    return S_OK;
}

HRESULT AsioDevice::Close() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return DoUnprepare();
}

// The device leaves streaming: the idle callback set, and it is the idle device again.
HRESULT AsioDevice::DoUnprepare() {
    // The reverse of DoPrepare, again with an overlap: idle is set before streaming is cleared. A
    // device that is no longer open does not become the idle one.
    if (flags_.load() & kOpen) g_idle.store(this);
    AsioDevice* self = this;
    g_streaming.compare_exchange_strong(self, nullptr);
    flags_.fetch_and(~kPrepared);
    callback_ = nullptr;
    context_ = nullptr;
    return S_OK;
}

HRESULT AsioDevice::AllocateBuffers() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return DoAllocate();
}

HRESULT AsioDevice::DoAllocate() {
    if ((flags_.load() & (kOpen | kPrepared)) != (kOpen | kPrepared)) return E_UNEXPECTED;
    HRESULT hr = Send(2);
    if (hr < 0) return hr;
    if (flags_.load() & kResetAsked) {
        hr = ResetProcedure();
        if (FAILED(hr)) return hr;
    }
    // A driver holds one set of buffers at a time, so the idle pair or an earlier set goes before
    // the next createBuffers.
    Guarded([](IASIO* x) { return x->disposeBuffers(); }, true);
    // The array holds two records per channel of the driver: sized when the ports are built.
    size_t n = 0;
    // Inputs are recorded first, then outputs, two records per open port. With input port 0 and
    // output port 1 open, the records are input channels 0 and 1 and output channels 2 and 3,
    // firstOut is 2 and n is 4.
    for (size_t i = 0; i < inPorts_.size(); ++i)
        if ((inPorts_[i]->Flags() & kPortOpen) && n + 2 <= bufferInfos_.size()) {
            bufferInfos_[n++] = ASIOBufferInfo{1, long(2 * i), {}};
            bufferInfos_[n++] = ASIOBufferInfo{1, long(2 * i + 1), {}};
        }
    const size_t firstOut = n;
    for (size_t i = 0; i < outPorts_.size(); ++i)
        if ((outPorts_[i]->Flags() & kPortOpen) && n + 2 <= bufferInfos_.size()) {
            bufferInfos_[n++] = ASIOBufferInfo{0, long(2 * i), {}};
            bufferInfos_[n++] = ASIOBufferInfo{0, long(2 * i + 1), {}};
        }
    if (n == 0) {
        hr = CreateIdleBuffers();
    } else {
        hr = MapAsioError(Guarded([&](IASIO* x) { return x->createBuffers(bufferInfos_.data(), long(n), current_, &callbacks_); }));
    }
    if (FAILED(hr)) {
        // Drops the ports' buffers and tries to bring back the idle pair, leaving the device
        // prepared without client buffers.
        DoFree();
        return hr;
    }
    // Walks the ports in the order of the filling loops, so each port receives its own two
    // records. This holds as long as no port's open flag changes between the two passes.
    size_t at = 0;
    for (AsioInPort* p : inPorts_)
        if ((p->Flags() & kPortOpen) && at + 2 <= firstOut) {
            p->SetBuffers(&bufferInfos_[at], &bufferInfos_[at + 1], DWORD(rate_));
            at += 2;
        }
    for (AsioOutPort* p : outPorts_)
        if ((p->Flags() & kPortOpen) && at + 2 <= n) {
            p->SetBuffers(&bufferInfos_[at], &bufferInfos_[at + 1], DWORD(rate_));
            at += 2;
        }
    flags_.fetch_or(kBuffers);
    Send(3);
    return S_OK;
}

HRESULT AsioDevice::FreeBuffers() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return DoFree();
}

HRESULT AsioDevice::DoFree() {
    if ((flags_.load() & (kOpen | kPrepared)) != (kOpen | kPrepared)) return E_UNEXPECTED;
    Send(4);
    Guarded([](IASIO* x) { return x->disposeBuffers(); }, true);
    for (AsioOutPort* p : outPorts_) p->DropBuffers();
    for (AsioInPort* p : inPorts_) p->DropBuffers();
    flags_.fetch_and(~kBuffers);
    // The device stays prepared, so the driver gets its idle pair back.
    const HRESULT hr = CreateIdleBuffers();
    Send(5);
    return hr;
}

HRESULT AsioDevice::PreRoll(DWORD, DWORD) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return DoPreroll();
}

HRESULT AsioDevice::DoPreroll() {
    HRESULT hr = Send(6);
    if (hr < 0) return hr;
    if (flags_.load() & kResetAsked) {
        hr = ResetProcedure();
        if (FAILED(hr)) return hr;
    }
    position_.store(0);
    // Half buffer 1 is filled once by the open ports that were reset.
    for (AsioOutPort* p : outPorts_)
        if ((p->Flags() & (kPortOpen | kPortReset)) == (kPortOpen | kPortReset)) p->Serve(1, current_, p == outPorts_.front());
    Send(7);
    // Lets a reset before the start repeat the pre-roll. DoStart clears the bit, so a reset of a
    // running device does not pre-roll again.
    flags_.fetch_or(kPrerolled);
    return S_OK;
}

HRESULT AsioDevice::Start(DWORD, DWORD) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    HRESULT hr = Send(8);
    if (hr < 0) return hr;
    if (flags_.load() & kResetAsked) {
        hr = ResetProcedure();
        // ResetProcedure leaves the request standing when the client refuses message 12; it is
        // dropped here, so the next Start does not meet it again.
        flags_.fetch_and(~kResetAsked);
        if (FAILED(hr)) return hr;
    }
    return DoStart();
}

HRESULT AsioDevice::DoStart() {
    const HRESULT hr = MapAsioError(Guarded([](IASIO* x) { return x->start(); }));
    if (FAILED(hr)) return hr;
    flags_.fetch_and(~kPrerolled);
    flags_.fetch_or(kRunning);
    // The driver runs by now. A negative answer to message 9 is returned but stops nothing here;
    // Play reacts to it with DoStop.
    return Send(9);
}

HRESULT AsioDevice::Stop() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return DoStop();
}

HRESULT AsioDevice::DoStop() {
    HRESULT hr = Send(10);
    if (hr < 0) return hr;
    hr = MapAsioError(Guarded([](IASIO* x) { return x->stop(); }));
    // Cleared even when the driver's stop failed, so the device no longer counts as running.
    flags_.fetch_and(~(kPrerolled | kRunning));
    if (FAILED(hr)) return hr;
    return Send(11);
}

HRESULT AsioDevice::Play() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    HRESULT hr = DoPreroll();
    // Start takes lock_ again, which works because the mutex is recursive.
    if (SUCCEEDED(hr)) hr = Start(0, 0);
    if (FAILED(hr)) DoStop();
    return hr;
}

// Carries out the driver's reset request: the driver is made again and the device brought back
// to the state it had (prepared, buffers, pre-rolled); the client hears 12 first and 13 last.
HRESULT AsioDevice::ResetProcedure() {
    if (!(flags_.load() & kResetAsked)) return S_OK;
    HRESULT hr = Send(12);
    if (hr < 0) return hr;
    // State, client and format are copied before the tear-down, because DoFree and DoUnprepare
    // clear what the later steps need.
    const DWORD before = flags_.load();
    const KWAUDIODEVICECB callback = callback_;
    void* context = context_;
    const WAVEFORMATEX format = clientFormat_;
    Guarded([](IASIO* x) { return x->stop(); });
    flags_.fetch_and(~kRunning);
    // Buffers go before the prepared state, since DoFree refuses to work on an unprepared device.
    if (before & kBuffers) DoFree();
    if (before & kPrepared) DoUnprepare();
    // DoUnprepare has just cleared these. They are put back so the remaining messages reach the
    // client, including when DoPrepare itself called for the reset.
    callback_ = callback;
    context_ = context;
    Guarded([](IASIO* x) { return x->disposeBuffers(); }, true);
    ReleaseDriver();
    // Cleared before the steps are repeated: DoPrepare, DoAllocate and DoPreroll each call this
    // procedure while the bit is set and would start it over.
    flags_.fetch_and(~kResetAsked);
    if (FAILED(hr = CreateDriver()) || FAILED(hr = InitDriver())) return hr;
    if (FAILED(hr = BuildPorts())) return hr;
    if (FAILED(hr = CreateIdleBuffers()) || FAILED(hr = ReadRateAndLatencies())) return hr;
    // Only states held before are rebuilt, in their usual order, and the first failure ends the
    // rebuild. Starting is left to ResetDriver, Start and ResetWorker.
    if ((before & kPrepared) && FAILED(hr = DoPrepare(&format, callback, context))) return hr;
    if ((before & kBuffers) && FAILED(hr = DoAllocate())) return hr;
    if ((before & kPrerolled) && FAILED(hr = DoPreroll())) return hr;
    WAVEFORMATEX now = clientFormat_;
    return Send(KWDEVCB_FORMATCHANGED, reinterpret_cast<ULONG_PTR>(&now));
}

// Resets the driver asks for while the device runs (a new period, a server gone): carried out
// here, off the driver's thread; a driver that cannot be made again is reported lost.
void AsioDevice::ResetWorker() {
    for (;;) {
        // A signal can interrupt the wait with EINTR, which is no request, so the wait is
        // repeated.
        while (sem_wait(&resetWake_) != 0 && errno == EINTR) {
        }
        if (quitting_.load()) return;
        std::lock_guard<std::recursive_mutex> hold(lock_);
        const DWORD f = flags_.load();
        // Checked under the lock, since another thread may have done the reset or stopped the
        // device after the post. Extra posts for one request end here too.
        if (!(f & kResetAsked) || !(f & kRunning)) continue;
        HRESULT hr = ResetProcedure();
        if (SUCCEEDED(hr)) hr = DoStart();
        if (FAILED(hr)) {
            // With the running bit gone, further reset requests no longer wake this thread.
            flags_.fetch_and(~(kRunning | kPrerolled));
            ReportLost();
        }
    }
}

void AsioDevice::ReportLost() {
    // The exchange lets one report through; a later successful open of the driver in Acquire
    // allows the next.
    if (lostReported_.exchange(true)) return;
    for (AsioOutPort* p : outPorts_) p->Lost();
    for (AsioInPort* p : inPorts_) p->Lost();
}

long AsioDevice::OnMessage(long selector, long value) {
    switch (selector) {
    case kAsioSelectorSupported:
        return value == 2 || value == 3 || value == 4 || value == 7 || value == 9 ? 1 : 0;
    case kAsioEngineVersion: return 2;
    case kAsioResetRequest: {
        // With a property page open the request goes to its window and the worker is not woken.
        // Without one, a running device wakes the worker, while a stopped one keeps the bit until
        // the next prepare, allocation, pre-roll or start.
        const HWND page = pageWindow_.load();
        if (page) PostMessageA(page, kMsgReset, 0, 0);
        flags_.fetch_or(kResetAsked);
        if (!page && (flags_.load() & kRunning)) sem_post(&resetWake_);
        return 1;
    }
    case kAsioBufferSizeChange:
        flags_.fetch_or(kSizeAsked);
        if (const HWND page = pageWindow_.load()) PostMessageA(page, kMsgSizeChange, 0, LPARAM(value));
        return 1;
    case kAsioSupportsTimeInfo:
        // Also tells GetPosition that TransferWithTime keeps position_ up to date, so the driver
        // need not be asked.
        flags_.fetch_or(kTimeInfo);
        return 1;
    default: return 0;
    }
}

// ---- the buffer switch (driver thread) ----

void AsioDevice::Transfer(long half) {
    KwRealTimeScope realTime;
    // No lock is taken here, because this runs in the driver's time-critical thread and lock_ can
    // be held through slow driver calls.
    const int h = int(half & 1);
    bool first = true;
    for (AsioOutPort* p : outPorts_)
        if ((p->Flags() & (kPortOpen | kPortStarted)) == (kPortOpen | kPortStarted)) {
            // first goes to the first port that is started, not to port 0: with port 0 stopped,
            // port 1 receives it.
            p->Serve(h, current_, first);
            first = false;
        }
    // Sent right after the outputs are filled and before the inputs are served, so the driver
    // learns of the output early. One refusal ends the signal until BuildPorts asks again.
    if (outputReady_ && driver_ && driver_->outputReady() != ASE_OK) outputReady_ = false;
    for (AsioInPort* p : inPorts_)
        if ((p->Flags() & (kPortOpen | kPortStarted)) == (kPortOpen | kPortStarted)) p->Serve(h, current_);
}

ASIOTime* AsioDevice::TransferWithTime(ASIOTime* time, long half) {
    Transfer(half);
    if (time) {
        // The whole 64-bit position: the high word is the driver's too.
        const ASIOSamples& s = time->timeInfo.samplePosition;
        // The masks keep 32 bits of each half, since the fields can be wider than that: hi 1 and
        // lo 2 give 4294967298.
        position_.store(LONGLONG((static_cast<unsigned long long>(s.hi & 0xFFFFFFFFu) << 32) | (s.lo & 0xFFFFFFFFu)));
    }
    return time;
}

HRESULT AsioDevice::GetPosition(LONGLONG* frames) {
    if (!frames) return E_POINTER;
    *frames = position_.load();
    const DWORD f = flags_.load();
    // A stopped device, or one whose driver uses time info, answers from the stored position;
    // otherwise the driver is asked.
    if (!(f & kRunning) || (f & kTimeInfo)) return S_OK;
    ASIOSamples s{};
    const HRESULT hr = MapAsioError(Guarded([&](IASIO* x) { return x->getSamplePosition(&s, nullptr); }));
    if (SUCCEEDED(hr))
        *frames = LONGLONG((static_cast<unsigned long long>(s.hi & 0xFFFFFFFFu) << 32) | (s.lo & 0xFFFFFFFFu));
    return hr;
}

// ---- what the device tells ----

HRESULT AsioDevice::QueryDriverObject(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_KwAsioDriverObject) {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (!driver_ || clsid_ == GUID{}) return E_NOINTERFACE;
        // The class id is the interface id again, as in CreateDriver. The caller gets a reference
        // of its own to the live driver.
        return driver_->QueryInterface(clsid_, out);
    }
    if (iid == IID_IKWAudioDriverClass) return owner_->QueryInterface(iid, out);
    return E_NOINTERFACE;
}

HRESULT AsioDevice::GetName(char* buffer, DWORD size) {
    if (!buffer || !size) return E_POINTER;
    std::strncpy(buffer, name_, size - 1);
    buffer[size - 1] = 0;
    return S_OK;
}

HRESULT AsioDevice::GetPortCounts(int* outputs, int* inputs) {
    if (outputs) *outputs = int(outputs_ / 2);
    if (inputs) *inputs = int(inputs_ / 2);
    return S_OK;
}

HRESULT AsioDevice::GetBufferTime(KWNANOTIME* time) {
    if (!time) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!(flags_.load() & kOpen)) return E_UNEXPECTED;
    *time = -1;
    long preferred = 0;
    double rate = 0;
    // Asked afresh rather than taken from the stored values. The result is rounded to units of 100
    // ns: 512 frames at 48000 Hz give 106667. A rate left at 0 gives a time of 0.
    CallGetBufferSize(nullptr, nullptr, &preferred, nullptr);
    CallGetSampleRate(&rate);
    *time = rate > 0 ? KWNANOTIME(std::floor(double(preferred) / rate * 10000000.0 + 0.5)) : 0;
    return S_OK;
}

HRESULT AsioDevice::GetBufferSizes(int* mn, int* mx, int* preferred, int* granularity) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!(flags_.load() & kOpen)) return E_UNEXPECTED;
    long a = 0, b = 0, c = 0, d = 0;
    const HRESULT hr = MapAsioError(CallGetBufferSize(&a, &b, &c, &d));
    if (FAILED(hr)) return hr;
    // Sizes go out covering both halves of the double buffer, so a driver size of 256 frames is
    // reported as 512.
    if (mn) *mn = int(a * 2);
    if (mx) *mx = int(b * 2);
    // When the driver offers a range, the size in use is reported; with a fixed size it is the
    // driver's own preference.
    if (preferred) *preferred = int((a < b ? current_ : c) * 2);
    if (granularity) *granularity = int(d);
    return S_OK;
}

HRESULT AsioDevice::SetBufferSize(int frames) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!(flags_.load() & kOpen)) return E_UNEXPECTED;
    long a = 0, b = 0, c = 0, d = 0;
    const HRESULT hr = MapAsioError(CallGetBufferSize(&a, &b, &c, &d));
    if (FAILED(hr)) return hr;
    // The caller's size covers both halves: 1024 asks for 512 each. The value is only stored here
    // and takes effect when buffers are next created.
    const long half = frames / 2;
    if (half >= a && half <= b) {
        current_ = half;
        return S_OK;
    }
    // A size outside the driver's range falls back to its preferred one, and S_FALSE tells the
    // caller so.
    current_ = c;
    return S_FALSE;
}

HRESULT AsioDevice::SetDirectMonitoring(bool on) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (on && (flags_.load() & kMonitoring)) return S_FALSE;
    HRESULT hr = S_OK;
    long output = 0;
    for (long i = 0; i < inputs_; ++i) {
        // Even inputs get pan 0 and odd ones the maximum, so each pair is spread over the two
        // sides of its output pair.
        ASIOInputMonitor m{i, output, 0x20000000, on ? 1 : 0, (i & 1) ? 0x7FFFFFFF : 0};
        hr = MapAsioError(CallFuture(kAsioSetInputMonitor, &m));
        if (FAILED(hr)) {
            // Without the bit a later attempt to switch on is carried out instead of being
            // answered with S_FALSE.
            SetFlag(kMonitoring, false);
            return hr;
        }
        // The output moves on after each odd input and wraps at the end: 6 inputs on 4 outputs go
        // to outputs 0, 0, 2, 2, 0, 0.
        if (i & 1) output += 2;
        if (output >= outputs_) output = 0;
    }
    SetFlag(kMonitoring, on);
    return hr;
}

HRESULT AsioDevice::CreateDriverObject(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IPropertyPage)) return E_NOINTERFACE;
    return AsioPages_CreateDevicePage(iid, out);
}

HRESULT AsioDevice::ShowConfigureDialog(HWND owner) {
    AsioPages_ShowConfigureSheet(owner, this);
    return 0;
}

HRESULT AsioDevice::EnumInPorts(IEnumKWAudioInPort** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Copied under the lock, because a reset can add or release ports meanwhile.
    std::vector<IKWAudioInPort*> items(inPorts_.begin(), inPorts_.end());
    return KwComObject_HandOut(new (std::nothrow) ListEnum<IEnumKWAudioInPort, IKWAudioInPort>(IID_IEnumKWAudioInPort, items),
                               IID_IEnumKWAudioInPort, reinterpret_cast<void**>(out));
}

HRESULT AsioDevice::EnumOutPorts(IEnumKWAudioOutPort** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::vector<IKWAudioOutPort*> items(outPorts_.begin(), outPorts_.end());
    return KwComObject_HandOut(
        new (std::nothrow) ListEnum<IEnumKWAudioOutPort, IKWAudioOutPort>(IID_IEnumKWAudioOutPort, items),
        IID_IEnumKWAudioOutPort, reinterpret_cast<void**>(out));
}

}  // namespace kwasio
