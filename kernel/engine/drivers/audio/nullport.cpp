// The null output port: lets the engine play on a machine without a wave output device. It
// is the MME port without a device: written buffers count as played at once, the pace comes
// from the kernel's millisecond clock (the position is the time since Start), and the worker
// wakes once per buffer duration to pull as much as the target latency allows. The audio is
// discarded.
#include <new>

#include "kernel/engine/drivers/audio/mmeport.h"
#include "kernel/foundation/kernelstrings.h"

namespace {

class KwNullOutPort final : public CKwMmeWaveOutPort {
public:
    explicit KwNullOutPort(UINT deviceId) : CKwMmeWaveOutPort(deviceId) {}

    HRESULT Init() override {
        name_ = kwf::KernelString(deviceId_ == WAVE_MAPPER ? 48167 : 48168);
        extrapolate_ = 0;
        minRequest_ = 256;
        granularity_ = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format) override {
        return format ? S_OK : E_POINTER;
    }
    HRESULT STDMETHODCALLTYPE GetDevicePosition(LONGLONG* frames) override {
        if (frames) *frames = 0;
        return E_FAIL;  // there is no device to ask
    }
    HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME* time) override {
        if (!time) return E_POINTER;
        *time = LONGLONG(PositionMs()) * 10000;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamTime(KWNANOTIME* time) override { return GetPositionTime(time); }
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) override {
        if (!frames) return E_POINTER;
        *frames = 0;
        if (!(flags_ & MMEPORT_OPEN)) return E_UNEXPECTED;
        *frames = PlayPosition();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRate(double ratio) override {
        ratio_ = ratio;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMeasuredRate(double* rate, LONGLONG* frames) override {
        if (!rate || !frames) return E_POINTER;
        if (!(flags_ & (MMEPORT_STARTED | MMEPORT_PAUSED))) return S_FALSE;
        *rate = Rate();
        *frames = (flags_ & MMEPORT_STARTED) ? PlayPosition() : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetLatency(KWNANOTIME time) override {
        target_ = LONGLONG(double(time) * 1e-7 * Rate() + 0.5);
        return S_OK;
    }
    // The clock is kept for the links; nothing here follows it.
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock* clock) override {
        if (clock) clock->AddRef();
        if (clock_) clock_->Release();
        clock_ = clock;
        return S_OK;
    }

private:
    ~KwNullOutPort() override {
        if (flags_ & MMEPORT_OPEN) {
            callback_ = nullptr;
            Close();
        }
    }

    // Any format is taken as it stands.
    HRESULT TakeFormat(WAVEFORMATEX* format) override {
        WAVEFORMATEX f = *format;
        if (f.wFormatTag == 0xFE00) f.wFormatTag = WAVE_FORMAT_PCM;
        format_ = {};
        format_.Format = f;
        *format = f;
        return S_OK;
    }
    HRESULT OpenDevice() override {
        for (WAVEHDR& h : headers_) {
            h.dwFlags = WHDR_PREPARED;
            h.dwBufferLength = 0;
        }
        return S_OK;
    }
    // Nothing plays it: it is done as soon as it is counted.
    MMRESULT QueueBuffer(WAVEHDR& h) override {
        h.dwFlags = (h.dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        return MMSYSERR_NOERROR;
    }
    // Only the count follows the ratio: nobody hears the audio.
    DWORD StretchWritten(BYTE*, DWORD frames) override {
        if (ratio_ != 1.0 && ratio_ > 0 && ratio_ < 2)
            frames = std::min(std::max<DWORD>(DWORD(frames * (2 - ratio_)), 1), capacityFrames_);
        return frames;
    }
    HRESULT PauseDevice(bool) override { return S_OK; }
    LONGLONG PlayPosition() override {
        return LONGLONG(double(PositionMs()) * 10000.0 * 1e-7 * Rate() + 0.5);
    }
    // One buffer duration, at least a millisecond, so a tiny buffer never keeps the worker
    // from sleeping.
    DWORD PassTimeout(bool) const override {
        const DWORD rate = format_.Format.nSamplesPerSec;
        const double perBuffer = headers_.empty() ? 0 : double(target_) / headers_.size();
        const LONGLONG ms = rate ? LONGLONG(perBuffer / rate * 10000000.0 + 0.5) / 10000 : 0;
        return DWORD(std::max<LONGLONG>(ms, 1));
    }
    bool DeviceProperty(DWORD id, LONG* v) override {
        switch (id) {
        case 0: case 1: case 2: case 3: case 4: case 5:
        case KWPORTPROP_NO_PREROLL: *v = 0; return true;
        case KWPORTPROP_CHANNELS: *v = 2; return true;
        case KWPORTPROP_SAMPLE_ACCURATE: *v = 1; return true;
        default: return false;
        }
    }
    bool SetDeviceProperty(DWORD, LONG) override { return false; }

    DWORD PositionMs() const {
        return (flags_ & MMEPORT_STARTED) ? startArgMs_ + (KwGetMillisec() - kernelStart_) : 0;
    }
};

}  // namespace

IKWAudioOutPort* NullOutPort_Create(UINT deviceId) {
    auto* port = new (std::nothrow) KwNullOutPort(deviceId);
    if (!port) return nullptr;
    port->AddRef();
    port->Init();
    return port;
}
