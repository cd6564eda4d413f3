// The test driver library in four shapes (TESTVDRV_SHAPE): 0 three devices (the first takes
// frames not in its own format, the second checks its presence and is absent until told), 1 without CreateInstance,
// 2 faulting in GetDeviceCount, 3 one device whose name fills the buffer without a terminator.
#include <atomic>
#include "app/video/tests/testvideodrv/testvideodrv.h"

#include <cstring>

#include "app/video/videodrvifc.h"

#ifndef TESTVDRV_SHAPE
// Stands in for a video output driver and records what its host does with it. The host asks for
// the device count, queries each index for ids, flags and name, and creates a device by index. The
// device methods write counters, settings and the last frame into one static state block, which a
// test reads and changes through TestVideoDrv_State. The shape is fixed when the library is built,
// so each one is a separate library.
#define TESTVDRV_SHAPE 0
#endif

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// in a build that hides symbols.
#define TESTVDRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Belongs to the library, not to a device object, so the records survive the release of a device
// and are shared by all objects made for the same index.
TestVideoDrvState g_state = {
    {{1, S_OK, 0, 0, 0, 0, 0, 0, {1, 2, 3, 4}, {}, 0, 0},
     {0, S_OK, 0, 0, 0, 0, 0, 0, {5, 6, 7, 8}, {}, 0, 0},
     {1, S_OK, 0, 0, 0, 0, 0, 0, {9, 10, 11, 12}, {}, 0, 0}},
    0};

constexpr int kFlags[3] = {2, 1, 0};
const char* const kNames[3] = {"Test Monitor One", "Test Monitor Two (hot plug)", "Test Monitor Three"};

// Only the first field varies, by the index (index 2 gives 0x7E57D002), so a device keeps its id
// from one query to the next.
GUID ClassId(int index) {
    return GUID{0x7E57D000u + unsigned(index), 0, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x11}};
}

// A thin object over one record of g_state. It holds no results of its own, so a test can read
// them after the host has let go.
class Device final : public IKwVideoOutDevice {
public:
    // The index is not checked here; the creating function has to do that first.
    explicit Device(int index) : d_(g_state.devices[index]) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IKwVideoOutDevice)) return E_NOINTERFACE;
        AddRef();
        *out = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = --refs_;
        if (n == 0) delete this;
        // Returns the local copy, because refs_ is gone once the object has been deleted.
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE SetFrameFormat(const SIZE*, double) override {
        ++d_.formats;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputInfo(KwVideoOutInfo* info, int* size) override {
        if (size) *size = 72;
        // A null info with a size pointer is a plain question for the size; with neither there is
        // nothing to answer.
        if (!info) return size ? S_OK : E_POINTER;
        info->bitCount = 24;
        info->width = 720;
        info->height = 480;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DrawFrame(const BITMAPINFOHEADER* format, const void* bits, int size, double,
                                        BOOL) override {
        const LONG h = format->biHeight < 0 ? -format->biHeight : format->biHeight;
        // Here size is the bytes of one row, with a sign, not of the whole picture. A 720 x 480
        // picture with rows of 2160 bytes copies 2160 * 480 = 1,036,800 bytes, starting at bits.
        const int row = size < 0 ? -size : size;
        d_.lastFrame.assign(static_cast<const unsigned char*>(bits), static_cast<const unsigned char*>(bits) + row * h);
        d_.lastWidth = format->biWidth;
        d_.lastHeight = h;
        // Counted last: a test that sees the count (an acquire load) sees the frame with it.
        std::atomic_ref<int>(d_.draws).fetch_add(1, std::memory_order_release);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckHardware() override {
        ++d_.checks;
        // S_FALSE is a success code, so a host must compare with S_OK to notice an absent device.
        return d_.present ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Open(const BITMAPINFOHEADER*) override {
        ++d_.opens;
        // The test picks the answer through the state; the attempt is counted even when it fails.
        return d_.openResult;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        ++d_.closes;
        return S_OK;
    }
    LONG STDMETHODCALLTYPE GetPageCount() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetPropertyPage(int, IPropertyPage**) override { return E_NOINTERFACE; }
    HRESULT STDMETHODCALLTYPE GetPropertyPageLcid(int, IPropertyPage**, LCID) override { return E_NOINTERFACE; }
    LONG STDMETHODCALLTYPE GetSettingsSize() override { return LONG(sizeof d_.settings); }
    HRESULT STDMETHODCALLTYPE GetSettings(void** block) override {
        // The caller supplies the memory behind *block, at least GetSettingsSize bytes of it.
        std::memcpy(*block, d_.settings, sizeof d_.settings);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSettings(const void* block) override {
        std::memcpy(d_.settings, block, sizeof d_.settings);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResetSettings() override {
        std::memset(d_.settings, 0, sizeof d_.settings);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetOutputDelay(int* delay, int* maximum) override {
        if (delay) *delay = d_.latency;
        if (maximum) *maximum = 15;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DrawFrameNoWait(const BITMAPINFOHEADER*, const void*, int, double, BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FlushFrames() override { return E_NOTIMPL; }

private:
    TestVideoDrvDevice& d_;
    // Starts at one, the creator's reference.
    LONG refs_ = 1;
};

}  // namespace

TESTVDRV_EXPORT TestVideoDrvState* TestVideoDrv_State() {
    return &g_state;
}

TESTVDRV_EXPORT void KwVideoDriver_ResetLangID(LCID lcid) {
    g_state.language = lcid;
}

TESTVDRV_EXPORT int KwVideoDriver_GetDeviceCount() {
#if TESTVDRV_SHAPE == 2
    // Volatile forces the read to be carried out, so the fault really happens instead of being
    // optimised away.
    volatile int* nowhere = nullptr;
    return *nowhere;
#elif TESTVDRV_SHAPE == 3
    return 1;
#else
    return 3;
#endif
}

TESTVDRV_EXPORT HRESULT KwVideoDriver_QueryDeviceInfo(GUID* interfaceId, GUID* classId, int* flags, WCHAR* name,
                                                      int nameChars, int index) {
    // In shape 2 this call faults as well, because the range check asks for the device count.
    if (index < 0 || index >= KwVideoDriver_GetDeviceCount()) return E_INVALIDARG;
    *interfaceId = IID_IKwVideoOutDevice;
    *classId = ClassId(index);
    *flags = kFlags[index];
#if TESTVDRV_SHAPE == 3
    // Every character of the buffer used, none left for a terminator.
    for (int i = 0; i < nameChars; ++i) name[i] = WCHAR('a' + i % 26);
#else
    int i = 0;
    // Leaves room for the terminator by cutting the name: a buffer of 5 characters gets "Test" and
    // the 0.
    for (; kNames[index][i] && i < nameChars - 1; ++i) name[i] = WCHAR(kNames[index][i]);
    name[i] = 0;
#endif
    return S_OK;
}

#if TESTVDRV_SHAPE != 1
TESTVDRV_EXPORT HRESULT KwVideoDriver_CreateInstance(void** device, const GUID* interfaceId, int index) {
    if (index < 0 || index >= KwVideoDriver_GetDeviceCount()) return E_INVALIDARG;
    *device = nullptr;
    auto* made = new Device(index);
    // Success brings the count to two and the Release below back to one, the caller's. For an
    // unknown interface it stays at one, and the same Release deletes the object.
    const HRESULT hr = made->QueryInterface(*interfaceId, device);
    made->Release();
    return hr;
}
#endif
