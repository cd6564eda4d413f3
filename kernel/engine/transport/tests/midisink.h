// What arrives at the platform's "Virtual MIDI In": short messages and system-exclusive
// blocks in order, for tests of the sync outputs, with a wait for a count (never a timed
// assertion: the wait only bounds a test that would otherwise hang).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/mmsystem.h"

class VirtualMidiSink {
public:
    VirtualMidiSink() {
        for (UINT i = 0; i < midiInGetNumDevs(); ++i) {
            MIDIINCAPSA caps{};
            if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
                std::strcmp(caps.szPname, "Virtual MIDI In") == 0) {
                if (midiInOpen(&in_, i, DWORD_PTR(&VirtualMidiSink::Callback), DWORD_PTR(this), CALLBACK_FUNCTION) !=
                    MMSYSERR_NOERROR)
                    in_ = nullptr;
                break;
            }
        }
        if (!in_) return;
        for (auto& h : headers_) {
            h.header.lpData = reinterpret_cast<LPSTR>(h.data);
            h.header.dwBufferLength = sizeof h.data;
            midiInPrepareHeader(in_, &h.header, sizeof(MIDIHDR));
            midiInAddBuffer(in_, &h.header, sizeof(MIDIHDR));
        }
        midiInStart(in_);
    }
    ~VirtualMidiSink() {
        if (!in_) return;
        midiInReset(in_);
        for (auto& h : headers_) midiInUnprepareHeader(in_, &h.header, sizeof(MIDIHDR));
        midiInClose(in_);
    }
    bool Ok() const { return in_ != nullptr; }

    // The device id of "Virtual MIDI Out".
    static UINT OutputId() {
        for (UINT i = 0; i < midiOutGetNumDevs(); ++i) {
            MIDIOUTCAPSA caps{};
            if (midiOutGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR &&
                std::strcmp(caps.szPname, "Virtual MIDI Out") == 0)
                return i;
        }
        return 0xFFFFFFFFu;
    }

    // Every message so far; a system-exclusive block is one item of its bytes.
    std::vector<std::vector<BYTE>> Messages() {
        std::lock_guard<std::mutex> hold(lock_);
        return messages_;
    }
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return messages_.size() >= count; });
    }
    bool WaitForMessage(const std::vector<BYTE>& bytes) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] {
            for (const auto& m : messages_)
                if (m == bytes) return true;
            return false;
        });
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.clear();
    }

private:
    static void Callback(HANDLE, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
        auto* self = reinterpret_cast<VirtualMidiSink*>(instance);
        std::lock_guard<std::mutex> hold(self->lock_);
        if (msg == MIM_DATA) {
            const DWORD m = DWORD(p1);
            const BYTE status = BYTE(m);
            // System real-time and one-byte system messages are one byte; F1, F3 and program or
            // pressure messages two; the rest three.
            const size_t n = status >= 0xF8 || status == 0xF6 ? 1
                             : (status == 0xF1 || status == 0xF3 || (status & 0xE0) == 0xC0) ? 2
                                                                                          : 3;
            std::vector<BYTE> bytes;
            for (size_t i = 0; i < n; ++i) bytes.push_back(BYTE(m >> (8 * i)));
            self->messages_.push_back(bytes);
        } else if (msg == MIM_LONGDATA) {
            auto* h = reinterpret_cast<MIDIHDR*>(p1);
            self->messages_.emplace_back(reinterpret_cast<BYTE*>(h->lpData),
                                         reinterpret_cast<BYTE*>(h->lpData) + h->dwBytesRecorded);
        }
        self->changed_.notify_all();
    }

    struct Header {
        MIDIHDR header{};
        BYTE data[64] = {};
    };
    HMIDIIN in_ = nullptr;
    Header headers_[8];
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::vector<BYTE>> messages_;
};
