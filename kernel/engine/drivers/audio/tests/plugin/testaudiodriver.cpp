// A driver plug-in for the manager's scan, built in four variants (AUDIODRV_MODE): 1 a class
// named "Test Audio Driver" that counts its Init calls, 2 no entry point, 3 an entry point
// that fails, 4 an entry point that faults (counting its calls in KW_TESTDRIVER_FAULTS).
// With KW_TESTDRIVER_DEVICE="name;rate;bits;buffer time" set when the class is scanned, the
// class offers one device of that name that takes only that rate and bit depth and keeps that
// buffer time (100-ns units); without it, the class offers no devices.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <new>

#include "kernel/engine/drivers/audiodriver.h"
#include "kernel/foundation/comobject.h"

// Gives the manager's scan a loadable module whose behaviour is fixed at build time by
// AUDIODRV_MODE and, in the working variant, at run time by the environment. The entry point makes
// a class object, whose EnumDevices reads the environment string afresh on each call and wraps one
// device in an enumerator. Objects start with no references, so whoever creates one adds the first
// before passing it on. Open, Start and Stop are refused by class and device alike, so nothing
// here ever streams; a caller can only look at names, models, formats and buffer times.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// What neither the class nor its device offers: no object, E_NOTIMPL.
template <class T>
HRESULT NotOffered(T** out) {
    // The pointer is cleared before the refusal, so a caller that overlooks the result is not left
    // with a stale one. A null out is tolerated.
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

// The one device: it answers what the preferences page asks of a device and no more.
class TestDevice final : public KwComObject<IKWAudioDevice> {
public:
    TestDevice(const char* name, DWORD rate, WORD bits, KWNANOTIME buffer) : rate_(rate), bits_(bits), buffer_(buffer) {
        std::memset(name_, 0, sizeof name_ - 1);  // a bounded copy, padded as strncpy pads
        // At most 63 bytes are copied, and the last byte keeps the zero from the member's
        // initialiser, so name_ is terminated however long the argument is.
        std::memcpy(name_, name, ::strnlen(name, sizeof name_ - 1));
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioDevice);
    }
    HRESULT STDMETHODCALLTYPE QueryDriverObject(REFIID, void** out) override {
        // Unlike the other refusals of the device this one answers E_NOINTERFACE, and it too
        // clears the caller's pointer first.
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format, BOOL) override {
        if (!format) return E_POINTER;
        // Both fields must match exactly; the channel count and the format tag are not looked at.
        // A device made for 48000 and 24 accepts 48000/24 in mono or stereo and fails 44100/24 and
        // 48000/16.
        return format->nSamplesPerSec == rate_ && format->wBitsPerSample == bits_ ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Shutdown() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Acquire() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Unacquire() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ResetDriver() override { return E_NOTIMPL; }
    LONG STDMETHODCALLTYPE IsFree() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetDeviceValue(DWORD) override { return E_NOTIMPL; }
    DWORD STDMETHODCALLTYPE GetDeviceValue() override { return 0; }
    HRESULT STDMETHODCALLTYPE ShowConfigureDialog(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* model) override {
        if (!model) return E_POINTER;
        *model = AUDIODRV_ASIO;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override {
        if (!buffer || !size) return E_POINTER;
        // strncpy leaves no terminator when the name fills the buffer, so the next line writes
        // one. With size 5 the caller gets four characters and a zero; with size 1, an empty
        // string.
        std::strncpy(buffer, name_, size - 1);
        buffer[size - 1] = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPortCounts(int* outputs, int* inputs) override {
        // No ports in either direction, in step with EnumInPorts and EnumOutPorts, which refuse.
        // Either pointer may be null when the caller wants only the other count.
        if (outputs) *outputs = 0;
        if (inputs) *inputs = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferTime(KWNANOTIME* time) override {
        if (!time) return E_POINTER;
        *time = buffer_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBufferDuration(KWNANOTIME) override { return E_NOTIMPL; }
    // The sizes are refused without touching the four outputs, so a caller must check the result
    // before reading them. Only GetBufferTime tells anything about buffering.
    HRESULT STDMETHODCALLTYPE GetBufferSizes(int*, int*, int*, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBufferSize(int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX*, KWAUDIODEVICECB, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AllocateBuffers() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE FreeBuffers() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Play() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PreRoll(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHardwareTime(KWNANOTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateDriverObject(REFIID, void** out) override { return NotOffered(out); }
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) override { return NotOffered(out); }
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override { return NotOffered(out); }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD) override { return E_NOTIMPL; }

private:
    char name_[64] = {};
    DWORD rate_;
    WORD bits_;
    KWNANOTIME buffer_;
};

// Hands out its device once (one reference to the caller per item).
class OneDeviceEnum final : public KwComObject<IEnumKWAudioDevice> {
public:
    // Takes over a reference that the caller already holds and adds none; the destructor gives it
    // back.
    explicit OneDeviceEnum(IKWAudioDevice* device) : device_(device) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IEnumKWAudioDevice);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWAudioDevice** items, ULONG* fetched) override {
        if (fetched) *fetched = 0;
        if (!items || count == 0) return E_POINTER;
        // Once the device is handed out, further calls return S_FALSE with a fetched count of 0
        // and leave items untouched, until Reset clears the flag.
        if (given_) return S_FALSE;
        given_ = true;
        // The caller gets a reference of its own, so the device outlives the enumerator if the
        // caller still holds it.
        device_->AddRef();
        items[0] = device_;
        if (fetched) *fetched = 1;
        // S_OK means that the full count was delivered. Asked for 1, the answer is S_OK; asked for
        // 4, it is S_FALSE with fetched at 1, and only items[0] is valid.
        return count == 1 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override {
        given_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumKWAudioDevice** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    ~OneDeviceEnum() override { device_->Release(); }
    IKWAudioDevice* device_;  // one reference
    bool given_ = false;
};

// State is just the Init count, which GetName shows. Calls outside what the scan and the device
// list need answer E_NOTIMPL, or S_FALSE for the properties and the output clock, which is a
// success code under SUCCEEDED.
class TestDriverClass final : public KwComObject<IKWAudioDriverClass> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioDriverClass);
    }
    HRESULT STDMETHODCALLTYPE Init(HKWMETRIC) override {
        ++inits_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* model) override {
        if (!model) return E_POINTER;
        *model = AUDIODRV_ASIO;
        return S_OK;
    }
    // The name carries the Init count, so a test sees that the manager initialised it once.
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override {
        if (!buffer || !size) return E_POINTER;
        char name[32] = "Test Audio Driver #0";
        // Index 19 is the digit after the '#'. One Init gives "Test Audio Driver #1"; only the
        // last digit is kept, so a tenth Init would show 0 again.
        name[19] = char('0' + (inits_ % 10));
        std::strncpy(buffer, name, size - 1);
        buffer[size - 1] = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCounts(int* outputs, int* inputs) override {
        // Zero even when the environment describes a device: that device shows up only through
        // EnumDevices.
        if (outputs) *outputs = 0;
        if (inputs) *inputs = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD, int*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetUseClassThread(LONG) override { return E_NOTIMPL; }
    LONG STDMETHODCALLTYPE GetClassFlag() override { return 1; }
    HRESULT STDMETHODCALLTYPE AcquireDevices() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReleaseDevices() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BuildDeviceLists() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetClientValues(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetClientValues(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX*, KWAUDIOCLASSCB, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginInput() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndInput() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StartOutput(KWNANOTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE StopOutput() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE PauseOutput(KWNANOTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSamplePosition(LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutPortsClock(IKWClock*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE CreatePropertyPage(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDevices(IEnumKWAudioDevice** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        const char* spec = std::getenv("KW_TESTDRIVER_DEVICE");
        char name[64] = {};
        unsigned rate = 0, bits = 0;
        long long buffer = 0;
        // All four fields must parse, or there is no device. "Box;48000;24;100000" gives a 24-bit
        // device at 48000 with a 10 ms buffer time. An empty name fails, and so does one over 63
        // characters, because the scan then finds a letter where it expects the semicolon.
        if (!spec || std::sscanf(spec, "%63[^;];%u;%u;%lld", name, &rate, &bits, &buffer) != 4) return E_NOINTERFACE;
        auto* device = new (std::nothrow) TestDevice(name, rate, static_cast<WORD>(bits), buffer);
        if (!device) return E_OUTOFMEMORY;
        device->AddRef();
        auto* devices = new (std::nothrow) OneDeviceEnum(device);  // takes the reference
        if (!devices) {
            // The enumerator never came to own the device, so the reference added above has to be
            // dropped here or the device would leak.
            device->Release();
            return E_OUTOFMEMORY;
        }
        // This is the caller's reference; releasing it to zero also releases the enumerator's hold
        // on the device.
        devices->AddRef();
        *out = devices;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) override { return NotOffered(out); }
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override { return NotOffered(out); }

private:
    int inits_ = 0;
};

}  // namespace

#if AUDIODRV_MODE != 2
// Exported under its plain C name so that it can be looked up in the loaded module. The out
// pointer must be valid, as it is cleared before anything else, in the failing variant too.
EXPORT HRESULT KwAudioDriver_CreateDriverClass(IKWAudioDriverClass** out) {
    *out = nullptr;
#if AUDIODRV_MODE == 3
    return E_FAIL;
#elif AUDIODRV_MODE == 4
    // Counts its calls where the test can read them, then faults at an address the
    // optimiser cannot see through.
    const char* calls = std::getenv("KW_TESTDRIVER_FAULTS");
    // The new count is stored before the fault, since nothing after the fault can be relied on to
    // run. An unset variable counts as 0, so the first call writes "1"; the final argument lets
    // later calls overwrite it. The environment belongs to the process, so the count is visible to
    // a test that loaded the module into its own.
    setenv("KW_TESTDRIVER_FAULTS", std::to_string((calls ? std::atoi(calls) : 0) + 1).c_str(), 1);
    // Being volatile, the address has to be read at run time, which keeps the compiler from
    // reasoning about the store below and dropping it.
    volatile std::uintptr_t unmapped = 0x30;
    *reinterpret_cast<volatile int*>(unmapped) = 1;
    // Gives the function a return value on paper; the store above is meant to keep control from
    // getting here.
    return E_FAIL;
#else
    // Any mode other than 2, 3 and 4 builds this branch. Each call makes a fresh class whose Init
    // count starts at 0.
    auto* c = new (std::nothrow) TestDriverClass;
    if (!c) return E_OUTOFMEMORY;
    c->AddRef();
    *out = c;
    return S_OK;
#endif
}
#endif
