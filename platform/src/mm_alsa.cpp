// The ALSA back end of the wave devices: one device per card device of the name hints
// (opened through the plug layer, which converts formats and rates) and per sound-server
// PCM ("pulse", "pipewire"); the mapper is "default". VANTOREL_ALSA_DEVICES replaces the
// hints with a list of PCM names. Each open stream has a thread that moves one period at a
// time between the device and the wave queue; it never runs ahead of the wall clock by more
// than the device's buffer, because the null device and some plug-ins take audio at once.
#include "platform/src/mm_wave_devices.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace mmwave {

namespace {

void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

snd_pcm_format_t AlsaFormat(SampleKind kind) {
    switch (kind) {
    case SampleKind::U8: return SND_PCM_FORMAT_U8;
    case SampleKind::S16: return SND_PCM_FORMAT_S16_LE;
    case SampleKind::S24: return SND_PCM_FORMAT_S24_3LE;
    case SampleKind::S24In32:  // left-justified in the container, as a 32-bit sample is
    case SampleKind::S32: return SND_PCM_FORMAT_S32_LE;
    case SampleKind::F32: return SND_PCM_FORMAT_FLOAT_LE;
    }
    return SND_PCM_FORMAT_UNKNOWN;
}

MMRESULT OpenError(int err) {
    if (err == -EBUSY || err == -EAGAIN) return MMSYSERR_ALLOCATED;
    if (err == -ENOMEM) return MMSYSERR_NOMEM;
    return MMSYSERR_NODRIVER;
}

// Opens a PCM without blocking and checks (or, with apply, sets) the stream parameters.
MMRESULT OpenPcm(const std::string& id, bool input, const FormatInfo& f, bool apply, snd_pcm_t*& pcm,
                 snd_pcm_uframes_t& period, snd_pcm_uframes_t& buffer) {
    int err = snd_pcm_open(&pcm, id.c_str(), input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                           SND_PCM_NONBLOCK);
    if (err < 0) {
        pcm = nullptr;
        return OpenError(err);
    }
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    bool ok = snd_pcm_hw_params_any(pcm, hw) >= 0 &&
              snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
              snd_pcm_hw_params_set_format(pcm, hw, AlsaFormat(f.kind)) >= 0 &&
              snd_pcm_hw_params_set_channels(pcm, hw, f.channels) >= 0 &&
              snd_pcm_hw_params_set_rate(pcm, hw, f.rate, 0) >= 0;
    if (ok && apply) {
        unsigned periodUs = 10000, bufferUs = 100000;
        int dir = 0;
        snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &bufferUs, &dir);
        snd_pcm_hw_params_set_period_time_near(pcm, hw, &periodUs, &dir);
        ok = snd_pcm_hw_params(pcm, hw) >= 0 && snd_pcm_hw_params_get_period_size(hw, &period, &dir) >= 0 &&
             snd_pcm_hw_params_get_buffer_size(hw, &buffer) >= 0 && period > 0;
        if (ok) {
            snd_pcm_sw_params_t* sw;
            snd_pcm_sw_params_alloca(&sw);
            ok = snd_pcm_sw_params_current(pcm, sw) >= 0 && snd_pcm_sw_params_set_start_threshold(pcm, sw, period) >= 0 &&
                 snd_pcm_sw_params(pcm, sw) >= 0 && snd_pcm_prepare(pcm) >= 0;
        }
    }
    if (!ok) {
        snd_pcm_close(pcm);
        pcm = nullptr;
        return WAVERR_BADFORMAT;
    }
    return MMSYSERR_NOERROR;
}

class AlsaStream final : public DeviceStream {
public:
    AlsaStream(snd_pcm_t* pcm, bool input, const FormatInfo& f, snd_pcm_uframes_t period, snd_pcm_uframes_t buffer,
               std::shared_ptr<StreamClient> client)
        : pcm_(pcm), input_(input), format_(f), period_(period), buffer_(buffer), client_(std::move(client)) {}

    ~AlsaStream() override {
        {
            std::lock_guard lk(m_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
    }

    MMRESULT Start() override {
        thread_ = std::thread([this] { Run(); });
        return MMSYSERR_NOERROR;
    }

private:
    // Waits until the stream may move n more frames without running ahead of the wall clock;
    // false when the stream is to end.
    bool Pace(uint64_t moved, uint64_t n, std::chrono::steady_clock::time_point begin) {
        std::unique_lock lk(m_);
        for (;;) {
            if (stop_) return false;
            auto elapsed = std::chrono::steady_clock::now() - begin;
            uint64_t allowed =
                uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count()) * format_.rate / 1000000 +
                buffer_;
            if (moved + n <= allowed) return true;
            wake_.wait_for(lk, std::chrono::milliseconds(5));
        }
    }

    bool Stopping() {
        std::lock_guard lk(m_);
        return stop_;
    }

    void Run() {
        std::vector<BYTE> data(size_t(period_) * format_.blockAlign);
        auto begin = std::chrono::steady_clock::now();
        uint64_t moved = 0;
        if (input_) snd_pcm_start(pcm_);
        while (Pace(moved, period_, begin)) {
            if (input_) {
                snd_pcm_sframes_t n = snd_pcm_readi(pcm_, data.data(), period_);
                if (n == -EAGAIN) {
                    snd_pcm_wait(pcm_, 50);
                    continue;
                }
                if (n < 0) {
                    // An overrun or a suspend: recover and go on recording from now. A device
                    // that is gone, or will not recover for a second, is lost.
                    if (Gone(int(n)) || snd_pcm_recover(pcm_, int(n), 1) < 0) {
                        if (Failing()) return LoseDevice();
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    }
                    snd_pcm_start(pcm_);
                    continue;
                }
                failingSince_ = {};
                moved += uint64_t(n);
                client_->Capture(data.data(), DWORD(n));
            } else {
                if (client_->TakeDiscard()) {
                    // A reset silences what the device still holds, as it does on a card
                    // that plays from the wave buffers themselves.
                    snd_pcm_drop(pcm_);
                    snd_pcm_prepare(pcm_);
                }
                client_->Render(data.data(), DWORD(period_));
                if (!Write(data.data())) return LoseDevice();
                moved += period_;
                snd_pcm_sframes_t delay = 0;
                client_->SetDeviceDelay(snd_pcm_delay(pcm_, &delay) == 0 && delay > 0 ? uint64_t(delay) : 0);
            }
            client_->Deliver();
        }
    }

    // False once the device is lost.
    bool Write(const BYTE* data) {
        snd_pcm_uframes_t done = 0;
        while (done < period_ && !Stopping()) {
            snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data + done * format_.blockAlign, period_ - done);
            if (n == -EAGAIN) {
                snd_pcm_wait(pcm_, 50);
                continue;
            }
            if (n < 0) {
                // An underrun plays on silently; a device that stays broken drops the period,
                // and one that is gone, or broken for a second, is lost.
                if (Gone(int(n)) || snd_pcm_recover(pcm_, int(n), 1) < 0) {
                    if (Failing()) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    return true;
                }
                continue;
            }
            failingSince_ = {};
            done += snd_pcm_uframes_t(n);
        }
        return true;
    }

    // An error that no recovery mends: the card was unplugged or its driver went away.
    bool Gone(int err) const {
        return err == -ENODEV || err == -ENXIO || err == -ESHUTDOWN || snd_pcm_state(pcm_) == SND_PCM_STATE_DISCONNECTED;
    }

    // True once failures have gone on for a second without a good transfer between them.
    bool Failing() {
        const auto now = std::chrono::steady_clock::now();
        if (failingSince_ == std::chrono::steady_clock::time_point{}) failingSince_ = now;
        return Gone(-EIO) || now - failingSince_ >= std::chrono::seconds(1);
    }

    // The stream's clock ends: the wave layer returns the buffers and refuses the rest.
    void LoseDevice() {
        snd_pcm_drop(pcm_);
        client_->Lost();
    }

    snd_pcm_t* pcm_;
    const bool input_;
    const FormatInfo format_;
    const snd_pcm_uframes_t period_, buffer_;
    std::shared_ptr<StreamClient> client_;
    std::mutex m_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::chrono::steady_clock::time_point failingSince_{};
    std::thread thread_;
};

std::string FirstLine(const char* text) {
    std::string s = text ? text : "";
    return s.substr(0, s.find('\n'));
}

// The channels a card device offers in that direction; 2 while another program holds it,
// 0 when it has no such direction (an HDMI output records nothing).
WORD HardwareChannels(const std::string& id, bool input) {
    snd_pcm_t* pcm = nullptr;
    int err = snd_pcm_open(&pcm, id.c_str(), input ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (err < 0) return err == -EBUSY || err == -EAGAIN ? 2 : 0;
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    unsigned max = 2;
    if (snd_pcm_hw_params_any(pcm, hw) >= 0) snd_pcm_hw_params_get_channels_max(hw, &max);
    snd_pcm_close(pcm);
    return WORD(std::clamp(max, 1u, 64u));
}

class Alsa final : public Backend {
public:
    Alsa() { snd_lib_error_set_handler(QuietAlsaError); }

    void List(bool input, std::vector<DeviceDesc>& devices) override {
        const DWORD allFormats = 0x000FFFFF;  // the plug layer converts every standard format
        if (const char* names = std::getenv("VANTOREL_ALSA_DEVICES"); names && *names) {
            std::string list = names;
            size_t start = 0;
            while (start <= list.size()) {
                size_t comma = std::min(list.find(',', start), list.size());
                std::string id = list.substr(start, comma - start);
                if (!id.empty()) devices.push_back(Make(id, id, 2, allFormats, devices));
                start = comma + 1;
            }
            return;
        }
        void** hints = nullptr;
        if (snd_device_name_hint(-1, "pcm", &hints) < 0) return;
        for (void** h = hints; *h; ++h) {
            char* name = snd_device_name_get_hint(*h, "NAME");
            char* desc = snd_device_name_get_hint(*h, "DESC");
            char* ioid = snd_device_name_get_hint(*h, "IOID");
            bool direction = !ioid || std::string(ioid) == (input ? "Input" : "Output");
            std::string n = name ? name : "";
            if (direction && n.rfind("hw:", 0) == 0) {
                if (WORD channels = HardwareChannels(n, input))
                    devices.push_back(Make("plug" + n, FirstLine(desc), channels, allFormats, devices));
            } else if (direction && !n.empty() && n.find(':') == std::string::npos && n != "default" && n != "null" &&
                       n != "sysdefault") {
                // A sound server's PCM; the null device is left out, since it plays at no pace.
                devices.push_back(Make(n, desc ? FirstLine(desc) : n, 2, allFormats, devices));
            }
            free(name);
            free(desc);
            free(ioid);
        }
        snd_device_name_free_hint(hints);
    }

    bool Mapper(bool input, DeviceDesc& d) override {
        std::vector<DeviceDesc> devices;
        List(input, devices);
        if (devices.empty()) return false;
        // "default" reaches the user's chosen device (or sound server) when it opens; with
        // an explicit device list the first device stands in for it.
        bool explicitList = std::getenv("VANTOREL_ALSA_DEVICES") && *std::getenv("VANTOREL_ALSA_DEVICES");
        d = devices.front();
        if (!explicitList) d.id = "default";
        return true;
    }

    MMRESULT Query(const DeviceDesc& d, bool input, const FormatInfo& f) override {
        snd_pcm_t* pcm = nullptr;
        snd_pcm_uframes_t period = 0, buffer = 0;
        MMRESULT r = OpenPcm(d.id, input, f, false, pcm, period, buffer);
        if (pcm) snd_pcm_close(pcm);
        return r;
    }

    MMRESULT Open(const DeviceDesc& d, bool input, const FormatInfo& f, std::shared_ptr<StreamClient> client,
                  std::unique_ptr<DeviceStream>& stream) override {
        snd_pcm_t* pcm = nullptr;
        snd_pcm_uframes_t period = 0, buffer = 0;
        if (MMRESULT r = OpenPcm(d.id, input, f, true, pcm, period, buffer)) return r;
        stream = std::make_unique<AlsaStream>(pcm, input, f, period, buffer, std::move(client));
        return MMSYSERR_NOERROR;
    }

private:
    DeviceDesc Make(const std::string& id, const std::string& name, WORD channels, DWORD formats,
                    const std::vector<DeviceDesc>& taken) {
        DeviceDesc d;
        d.backend = this;
        d.id = id;
        d.name = UniqueName(name.empty() ? id : name, taken);
        d.channels = channels;
        d.formats = formats;
        d.support = WAVECAPS_SAMPLEACCURATE;
        d.productId = 2;
        return d;
    }
};

}  // namespace

Backend* AlsaBackend() {
    static auto* b = new Alsa;
    return b;
}

}  // namespace mmwave
