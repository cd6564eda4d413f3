// Helpers of the wave device tests: formats, a callback that logs what it is told (with the
// buffer's flags as the callback saw them), buffers that own their headers, and the virtual
// device's capture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/mmvirtual.h"
#include "platform/mmwave.h"

namespace wavetest {

inline WAVEFORMATEX Pcm(WORD channels, DWORD rate, WORD bits, WORD tag = WAVE_FORMAT_PCM) {
    WAVEFORMATEX f{};
    f.wFormatTag = tag;
    f.nChannels = channels;
    f.nSamplesPerSec = rate;
    f.wBitsPerSample = bits;
    f.nBlockAlign = WORD(channels * bits / 8);
    f.nAvgBytesPerSec = rate * f.nBlockAlign;
    return f;
}

// A plain record in the room of an extensible one, for tables of both.
inline WAVEFORMATEXTENSIBLE Wide(const WAVEFORMATEX& f) {
    WAVEFORMATEXTENSIBLE e{};
    e.Format = f;
    return e;
}

inline WAVEFORMATEXTENSIBLE Extensible(WORD channels, DWORD rate, WORD bits, WORD valid, bool isFloat = false) {
    WAVEFORMATEXTENSIBLE e{};
    e.Format = Pcm(channels, rate, bits, WAVE_FORMAT_EXTENSIBLE);
    e.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_BYTES;
    e.Samples.wValidBitsPerSample = valid;
    e.SubFormat = isFloat ? KSDATAFORMAT_SUBTYPE_IEEE_FLOAT : KSDATAFORMAT_SUBTYPE_PCM;
    return e;
}

// A header's flags as a device thread sets them (atomically), from another thread.
inline DWORD FlagsOf(const WAVEHDR& h) { return __atomic_load_n(&h.dwFlags, __ATOMIC_ACQUIRE); }

struct Note {
    UINT msg;
    WAVEHDR* header;
    DWORD flagsSeen;
};

// A CALLBACK_FUNCTION target that keeps every message in order.
struct Log {
    std::mutex m;
    std::vector<Note> notes;
    ULONGLONG positionSeen = 0;  // asked from inside the last buffer callback
    bool othersGotIn = true;     // another thread could use the layer during every callback

    static void CALLBACK_Fn(HANDLE device, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        auto* log = reinterpret_cast<Log*>(instance);
        auto* h = reinterpret_cast<WAVEHDR*>(p1);
        ULONGLONG pos = 0;
        bool gotIn = true;
        if (msg == WOM_DONE || msg == WIM_DATA) gotIn = OtherThreadGetsIn(device, msg == WIM_DATA, pos);
        std::lock_guard lk(log->m);
        log->notes.push_back({msg, h, h ? FlagsOf(*h) : 0});
        log->positionSeen = pos;
        log->othersGotIn = log->othersGotIn && gotIn;
    }

    // Asks the layer from another thread (device list, capture, the device's position) and
    // waits a bounded time: a callback made under a layer lock would keep it out.
    static bool OtherThreadGetsIn(HANDLE device, bool input, ULONGLONG& position) {
        auto result = std::make_shared<std::promise<ULONGLONG>>();
        std::future<ULONGLONG> answer = result->get_future();
        std::thread([device, input, result] {
            ULONGLONG pos = 0;
            waveOutGetNumDevs();
            VirtualAudio_ReadCapture(0, nullptr, 0);
            if (input) waveInGetPosition64(static_cast<HWAVEIN>(device), &pos);
            else waveOutGetPosition64(static_cast<HWAVEOUT>(device), &pos);
            result->set_value(pos);
        }).detach();  // left to finish late rather than deadlock the test
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return false;
        position = answer.get();
        return true;
    }
    DWORD_PTR Callback() const { return reinterpret_cast<DWORD_PTR>(&CALLBACK_Fn); }
    DWORD_PTR Instance() { return reinterpret_cast<DWORD_PTR>(this); }
    std::vector<Note> Take() {
        std::lock_guard lk(m);
        return std::move(notes);
    }
};

// A buffer with its header.
struct Buffer {
    std::vector<BYTE> data;
    WAVEHDR header{};
    explicit Buffer(size_t bytes, BYTE fill = 0) : data(bytes, fill) {
        header.lpData = reinterpret_cast<LPSTR>(data.data());
        header.dwBufferLength = DWORD(bytes);
    }
};

inline std::vector<BYTE> Capture() {
    std::vector<BYTE> bytes(VirtualAudio_ReadCapture(0, nullptr, 0));
    VirtualAudio_ReadCapture(0, bytes.data(), bytes.size());
    return bytes;
}

inline ULONGLONG PositionBytes(HWAVEOUT out) {
    ULONGLONG bytes = ~0ull;
    EXPECT_EQ(waveOutGetPosition64(out, &bytes), MMSYSERR_NOERROR);
    return bytes;
}

inline ULONGLONG PositionBytes(HWAVEIN in) {
    ULONGLONG bytes = ~0ull;
    EXPECT_EQ(waveInGetPosition64(in, &bytes), MMSYSERR_NOERROR);
    return bytes;
}

// The 16-bit ramp the virtual input plays: sample k has the value k mod 32768.
inline int16_t Ramp(size_t k) { return int16_t(k % 32768); }

}  // namespace wavetest
