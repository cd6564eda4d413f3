// Test rig of the burners: the disc-image drive in a temporary folder, an audio source over a
// PCM buffer that can fail, block or over-answer on request, and polling with a deadline.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cddrvs/kwcdx/kwcdx.h"
#include "kernel/foundation/comobject.h"
#include "testing/testenv.h"
#include "testing/tools.h"

namespace cdrig {

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

inline bool Exists(const std::string& path) { return std::ifstream(path).good(); }

// An image drive in a fresh folder, opened; closed and forgotten at the end.
class ImageDisc {
public:
    explicit ImageDisc(const std::string& name, const std::string& extra = "capacity=80;rewritable=yes") {
        folder = kwtest::MakeTempDir(name);
        const std::string value = "folder=" + folder + ";blank=yes;closems=200;erasems=300;" + extra;
        setenv("VANTOREL_VIRTUAL_CD", value.c_str(), 1);
        KwCdiImage_Reset();
        tKWLIST* list = nullptr;
        EXPECT_EQ(cdr_AutoFindDevices(&list, 2), S_OK);
        for (LONG i = 0; list && i < list->nItems; ++i) {
            auto* d = static_cast<tKWCDDEVICE*>(KwList_Word(list, i));
            if (d->kind == KWCDDEV_IMAGE) des = d->des;
        }
        cdr_KillAutoFindDevices(list);
        EXPECT_EQ(cdr_Open(&des, &device), S_OK);
    }
    ~ImageDisc() {
        KwCdiImage_Hold(FALSE);
        cdr_Close(device);
        KwCdiImage_Reset();
        unsetenv("VANTOREL_VIRTUAL_CD");
    }
    std::string Bin() const { return folder + "/disc.bin"; }
    std::string Cue() const { return folder + "/disc.cue"; }
    _mediainfo Media() const {
        _mediainfo m{};
        cdr_GetMediaInfo(device, &m);
        return m;
    }

    std::string folder;
    tPARAMETERS_DEVDES des{};
    HKWCD device = nullptr;
};

// Audio from memory. failAt / blockAt count Read calls (the n-th call fails or waits until
// CancelRead); overAnswer adds frames to every answer.
class PcmSource final : public KwComObject<IKwCDAudioSource, IKwCDSourceCancel> {
public:
    explicit PcmSource(std::string pcm) : pcm_(std::move(pcm)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwCDAudioSource, IID_IKwCDSourceCancel);
    }
    HRESULT STDMETHODCALLTYPE Prepare() override {
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Read(void* buffer, DWORD frames, DWORD* got) override {
        const int call = ++reads;
        if (call == failAt) return E_FAIL;
        if (call == blockAt) {
            blocked = true;
            std::unique_lock<std::mutex> l(lock_);
            cv_.wait(l, [&] { return cancelled_; });
            return E_FAIL;
        }
        const size_t left = (pcm_.size() - pos_) / 4;
        const size_t n = frames < left ? frames : left;
        std::memcpy(buffer, pcm_.data() + pos_, n * 4);
        pos_ += n * 4;
        *got = DWORD(n) + overAnswer;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TrackWritten() override {
        ++written;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFormat() override { return S_OK; }
    LONGLONG STDMETHODCALLTYPE GetLength() override { return LONGLONG(pcm_.size() / 4); }
    HRESULT STDMETHODCALLTYPE SetLoopOnly(BOOL loopOnly) override {
        loop = loopOnly;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CancelRead() override {
        {
            std::lock_guard<std::mutex> l(lock_);
            cancelled_ = true;
        }
        cv_.notify_all();
        return S_OK;
    }

    std::atomic<int> reads{0};
    std::atomic<int> written{0};
    std::atomic<bool> blocked{false};
    int failAt = 0;
    int blockAt = 0;
    DWORD overAnswer = 0;
    BOOL loop = FALSE;

private:
    std::string pcm_;
    size_t pos_ = 0;
    std::mutex lock_;
    std::condition_variable cv_;
    bool cancelled_ = false;
};

// A reference-counted source made with one reference for the test.
inline PcmSource* NewSource(std::string pcm) {
    auto* s = new PcmSource(std::move(pcm));
    s->AddRef();
    return s;
}

// Seconds of a 1 kHz sine at 44.1 kHz, 16-bit stereo, made by sox (raw little-endian PCM).
inline std::string SinePcm(double seconds) {
    const std::string path = kwtest::MakeTempDir("sine") + "/sine.raw";
    char effects[64];
    std::snprintf(effects, sizeof effects, "synth %.3f sine 1000 vol 0.5", seconds);
    if (!kwtest::SoxMake(path, "-n -r 44100 -c 2 -b 16 -e signed-integer -L -t raw", effects)) return {};
    return ReadAll(path);
}

// Polls the burner's status until state 7 (or the deadline); returns the final record.
template <class Burner>
KWCDBURNSTATUS WaitFinished(Burner* burner, int seconds = 60) {
    KWCDBURNSTATUS st{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        burner->GetStatus(&st);
        if (st.state == KWCDSTATE_FINISHED) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return st;
}

template <class Pred>
bool WaitFor(Pred pred, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

}  // namespace cdrig
