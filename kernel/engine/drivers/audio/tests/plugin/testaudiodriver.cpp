// A driver plug-in for the manager's scan, built in four variants (AUDIODRV_MODE): 1 a class
// named "Test Audio Driver" that counts its Init calls, 2 no entry point, 3 an entry point
// that fails, 4 an entry point that faults (counting its calls in KW_TESTDRIVER_FAULTS).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <cstring>
#include <new>

#include "kernel/engine/drivers/audiodriver.h"
#include "kernel/foundation/comobject.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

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
        name[19] = char('0' + (inits_ % 10));
        std::strncpy(buffer, name, size - 1);
        buffer[size - 1] = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCounts(int* outputs, int* inputs) override {
        if (outputs) *outputs = 0;
        if (inputs) *inputs = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD, DWORD) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD, int*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetUseClassThread(LONG) override { return E_NOTIMPL; }
    LONG STDMETHODCALLTYPE PortsServeThemselves() override { return 1; }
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
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    int inits_ = 0;
};

}  // namespace

#if AUDIODRV_MODE != 2
EXPORT HRESULT KwAudioDriver_CreateDriverClass(IKWAudioDriverClass** out) {
    *out = nullptr;
#if AUDIODRV_MODE == 3
    return E_FAIL;
#elif AUDIODRV_MODE == 4
    // Counts its calls where the test can read them, then faults at an address the
    // optimiser cannot see through.
    const char* calls = std::getenv("KW_TESTDRIVER_FAULTS");
    setenv("KW_TESTDRIVER_FAULTS", std::to_string((calls ? std::atoi(calls) : 0) + 1).c_str(), 1);
    volatile std::uintptr_t unmapped = 0x30;
    *reinterpret_cast<volatile int*>(unmapped) = 1;
    return E_FAIL;
#else
    auto* c = new (std::nothrow) TestDriverClass;
    if (!c) return E_OUTOFMEMORY;
    c->AddRef();
    *out = c;
    return S_OK;
#endif
}
#endif
