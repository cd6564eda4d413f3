// Helpers of the audio driver tests: the virtual audio device configured per test, a port
// client that renders a known signal and records what it was asked, and a bounded wait for
// the servicing threads.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/engine/drivers/audio/wavedrv.h"
#include "platform/mmvirtual.h"
#include "platform/sync.h"

namespace drvtest {

// The virtual device with the hand-advanced clock and no ALSA devices, for one test.
class VirtualAudio {
public:
    explicit VirtualAudio(const std::string& extra = "") {
        EXPECT_TRUE(VirtualAudio_Configure(("clock=manual;alsa=no;name=Card A;" + extra).c_str()));
    }
    ~VirtualAudio() { VirtualAudio_Configure(""); }
    VirtualAudio(const VirtualAudio&) = delete;
    VirtualAudio& operator=(const VirtualAudio&) = delete;
};

// No wave device at all: no virtual device and an ALSA list that names none.
class NoAudio {
public:
    NoAudio() {
        setenv("VANTOREL_ALSA_DEVICES", ",", 1);
        EXPECT_TRUE(VirtualAudio_Configure(""));
    }
    ~NoAudio() {
        unsetenv("VANTOREL_ALSA_DEVICES");
        VirtualAudio_Configure("");
    }
    NoAudio(const NoAudio&) = delete;
    NoAudio& operator=(const NoAudio&) = delete;
};

inline WAVEFORMATEX Pcm16(DWORD rate = 44100, WORD channels = 2) {
    return {WAVE_FORMAT_PCM, channels, rate, rate * channels * 2, WORD(channels * 2), 16, 0};
}

// The signal: frame k carries k mod 30000 on the left and its negative on the right.
inline short SignalLeft(LONGLONG frame) { return short(frame % 30000); }

struct FillCall {
    DWORD code;
    DWORD index;
    DWORD wanted;
    DWORD capacity;
};

// A client of a 16-bit stereo port. Mode: Signal renders all it is asked (up to limit
// frames in all, then answers -1); Nothing answers 0; Fail answers -2.
class PortClient {
public:
    enum class Mode { Signal, Nothing, Fail };
    // Changed by the test while the port's thread calls back.
    std::atomic<Mode> mode{Mode::Signal};
    std::atomic<LONGLONG> limit{-1};
    std::atomic<LONG> openAnswer{1};
    std::atomic<LONG> closeAnswer{1};
    // How long each fill takes before it answers (a client that runs long).
    std::atomic<DWORD> fillDelayMs{0};

    static LONG Callback(IKWAudioOutPort*, DWORD code, void* context, DWORD index, void* destination, DWORD wanted,
                         DWORD capacity) {
        return static_cast<PortClient*>(context)->Answer(code, index, destination, wanted, capacity);
    }

    std::vector<FillCall> Fills() {
        std::lock_guard<std::mutex> hold(lock_);
        return fills_;
    }
    std::vector<DWORD> Codes() {
        std::lock_guard<std::mutex> hold(lock_);
        return codes_;
    }
    LONGLONG Rendered() const { return rendered_.load(); }
    LONGLONG FillCount() const { return fillCount_.load(); }
    bool InFill() const { return inFill_.load(); }

private:
    LONG Answer(DWORD code, DWORD index, void* destination, DWORD wanted, DWORD capacity) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if ((code & 0x7FFF) != KWPORTCB_FILL) codes_.push_back(code);
            else if (fills_.size() < 100000) fills_.push_back({code, index, wanted, capacity});
        }
        switch (code & 0x7FFF) {
        case KWPORTCB_OPEN: return openAnswer;
        case KWPORTCB_CLOSE: return closeAnswer;
        case KWPORTCB_FILL: break;
        default: return 0;
        }
        ++fillCount_;
        if (DWORD delay = fillDelayMs.load()) {
            inFill_ = true;
            Sleep(delay);
            inFill_ = false;
        }
        if (mode == Mode::Nothing) return 0;
        if (mode == Mode::Fail) return -2;
        LONGLONG n = wanted;
        if (limit >= 0) {
            n = std::min<LONGLONG>(n, limit - rendered_.load());
            if (n <= 0) return -1;
        }
        auto* s = static_cast<short*>(destination);
        const LONGLONG from = rendered_.load();
        for (LONGLONG f = 0; f < n; ++f) {
            s[2 * f] = SignalLeft(from + f);
            s[2 * f + 1] = short(-SignalLeft(from + f));
        }
        rendered_ += n;
        return LONG(n);
    }

    std::mutex lock_;
    std::vector<FillCall> fills_;
    std::vector<DWORD> codes_;
    std::atomic<LONGLONG> rendered_{0};
    std::atomic<LONGLONG> fillCount_{0};
    std::atomic<bool> inFill_{false};
};

// Waits (up to ten seconds) for a servicing thread to get somewhere.
template <class Pred>
bool WaitFor(Pred done) {
    for (int i = 0; i < 10000; ++i) {
        if (done()) return true;
        Sleep(1);
    }
    return done();
}

// The port's worker (or its class's) is joined without a bound: a close that comes while the
// client's fill runs long waits for that fill to end, and the client is asked nothing after.
inline void ExpectCloseWaitsForALongFill(IKWAudioOutPort* port, PortClient* client, DWORD frames) {
    client->fillDelayMs = 300;
    VirtualAudio_Advance(frames);  // a buffer comes back: the worker fills it, slowly
    ASSERT_TRUE(WaitFor([&] { return client->InFill(); }));
    EXPECT_EQ(port->Close(), S_OK);
    EXPECT_FALSE(client->InFill()) << "the close returned while the fill still ran";
    const LONGLONG asked = client->FillCount();
    VirtualAudio_Advance(4 * frames);
    Sleep(20);
    EXPECT_EQ(client->FillCount(), asked);
    const std::vector<DWORD> codes = client->Codes();
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), DWORD(KWPORTCB_CLOSE));
}

// The captured 16-bit stereo output, frame by frame (left channel).
inline std::vector<short> CapturedLeft() {
    const SIZE_T bytes = VirtualAudio_ReadCapture(0, nullptr, 0);
    std::vector<short> all(bytes / 2);
    VirtualAudio_ReadCapture(0, all.data(), all.size() * 2);
    std::vector<short> left;
    for (size_t i = 0; i + 1 < all.size(); i += 2) left.push_back(all[i]);
    return left;
}

// The ports a driver class lists, by name.
inline std::vector<std::string> PortNames(IEnumKWAudioOutPort* ports) {
    std::vector<std::string> names;
    IKWAudioOutPort* p = nullptr;
    while (ports->Next(1, &p, nullptr) == S_OK) {
        char name[260] = {};
        p->GetName(name, sizeof name);
        names.emplace_back(name);
        p->Release();
    }
    return names;
}

}  // namespace drvtest
