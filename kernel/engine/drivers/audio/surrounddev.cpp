// The surround output device: the wave mapper played as one extensible multichannel stream
// whose speaker layout is a channel mask (5.1 until a client sets another). Each complete
// speaker pair of the mask is one stereo port, named after its speakers; the pairs sit in the
// stream in the order of their speakers in the mask, so a quad mask puts its rear pair on
// channels 2 and 3.
#include <new>

#include "kernel/engine/drivers/audio/waveoutdev.h"

namespace {

struct SpeakerGroup {
    DWORD mask;
    const char* name;
};
constexpr SpeakerGroup kGroups[] = {{0x3, "Left/Right Front"},
                                    {0xC, "Center/LFE"},
                                    {0x30, "Left/Right Rear"},
                                    {0xC0, "Left/Right of Center"}};

constexpr DWORD kDefaultMask = 0x3F;

// The speaker group of port `pair`: the pair-th group whose two speakers are both in the mask.
const SpeakerGroup* GroupOfPair(DWORD mask, UINT pair) {
    UINT seen = 0;
    for (const SpeakerGroup& g : kGroups) {
        if ((mask & g.mask) != g.mask) continue;
        if (seen++ == pair) return &g;
    }
    return nullptr;
}

UINT PairsOf(DWORD mask) {
    UINT pairs = 0;
    while (GroupOfPair(mask, pairs)) ++pairs;
    return pairs;
}

class KwSurroundOutDevice final : public KwWaveOutDevice {
public:
    explicit KwSurroundOutDevice(KwWaveDriverClass* owner) : KwWaveOutDevice(owner, WAVE_MAPPER) {
        mask_ = kDefaultMask;
    }

    HRESULT InitDevice(WORD) override {
        WAVEOUTCAPSA caps{};
        const MMRESULT r = waveOutGetDevCapsA(deviceId_, &caps, sizeof caps);
        if (r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
        name_ = "Surround Mapper";
        if (const HRESULT hr = MakeOutPorts(PairsOf(mask_)); FAILED(hr)) return hr;
        SetAccuracy(caps.dwSupport);
        // The input port on the wave input mapper comes with the wave input port class.
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetDeviceValue(DWORD mask) override {
        if (mask == mask_) return S_OK;
        mask_ = mask;
        WAVEOUTCAPSA caps{};
        const MMRESULT r = waveOutGetDevCapsA(deviceId_, &caps, sizeof caps);
        if (r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
        const HRESULT hr = MakeOutPorts(PairsOf(mask_));
        SetAccuracy(caps.dwSupport);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* model) override {
        if (!model) return E_POINTER;
        *model = AUDIODRV_SURROUND;
        return S_OK;
    }

    // Whatever the pair, the whole layout is what the mapper must take.
    HRESULT QueryPortFormat(WAVEFORMATEX* format, UINT) override {
        if (!format) return E_POINTER;
        WAVEFORMATEXTENSIBLE f{};
        Layout(&f, format->nSamplesPerSec, format->wBitsPerSample);
        return WaveMme_MmResultToHResult(waveOutOpen(nullptr, deviceId_, &f.Format, 0, 0, WAVE_FORMAT_QUERY));
    }

    std::string PortName(UINT pair, bool input) const override {
        if (input) return pair == 0 ? "Sound Mapper" : "";
        const SpeakerGroup* g = GroupOfPair(mask_, pair);
        return g ? g->name : "";
    }

protected:
    // The stream is the whole layout, extensible, with no fallback to other forms.
    HRESULT StreamFormat(WORD) override {
        WAVEFORMATEXTENSIBLE f{};
        Layout(&f, format_.Format.nSamplesPerSec, format_.Format.wBitsPerSample);
        const HRESULT hr =
            WaveMme_MmResultToHResult(waveOutOpen(nullptr, deviceId_, &f.Format, 0, 0, WAVE_FORMAT_QUERY));
        if (SUCCEEDED(hr)) format_ = f;
        return hr;
    }
    WORD StreamChannels() const override { return WORD(2 * PairsOf(mask_)); }
    bool RaisesPriority() const override { return false; }
    bool MarksEveryBuffer() const override { return false; }

private:
    void Layout(WAVEFORMATEXTENSIBLE* f, DWORD rate, WORD bits) const {
        const WORD channels = WORD(2 * PairsOf(mask_));
        f->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
        f->Format.nChannels = channels;
        f->Format.nSamplesPerSec = rate;
        f->Format.wBitsPerSample = bits;
        f->Format.nBlockAlign = WORD(bits / 8 * channels);
        f->Format.nAvgBytesPerSec = rate * f->Format.nBlockAlign;
        f->Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
        f->Samples.wValidBitsPerSample = bits;
        f->dwChannelMask = mask_;
        f->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
};

}  // namespace

KwWaveOutDevice* SurroundDev_Create(KwWaveDriverClass* owner) {
    auto* device = new (std::nothrow) KwSurroundOutDevice(owner);
    if (!device) return nullptr;
    device->AddRef();
    if (FAILED(device->InitDevice(6))) {
        device->Release();
        return nullptr;
    }
    return device;
}
