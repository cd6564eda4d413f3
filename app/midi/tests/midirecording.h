// What a port's MIDI stream took, as the driver sees it: every accepted event with its time
// and bytes; a test may refuse sends. Test helper only.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <vector>

#include "kernel/engine/drivers/midi/mididrv.h"

namespace miditest {

// One event the stream took (fixed size: the stream records without allocating, as a
// driver's buffer does).
struct Sent {
    LONGLONG time;
    std::array<BYTE, 16> bytes{};
    size_t count = 0;
    bool operator==(const Sent& o) const { return time == o.time && count == o.count && bytes == o.bytes; }
};

inline std::ostream& operator<<(std::ostream& os, const Sent& s) {
    os << s.time << ":";
    for (size_t i = 0; i < s.count; ++i) os << ' ' << std::hex << int(s.bytes[i]) << std::dec;
    return os;
}

inline Sent Record(LONGLONG time, const BYTE* b, size_t n) {
    Sent s{time};
    s.count = std::min(n, s.bytes.size());
    std::copy(b, b + s.count, s.bytes.begin());
    return s;
}

inline Sent ShortRecord(LONGLONG time, DWORD m) {
    const BYTE status = BYTE(m);
    const BYTE b[3] = {BYTE(m), BYTE(m >> 8), BYTE(m >> 16)};
    return Record(time, b, (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 2 : 3);
}

// A port's stream as the driver sees it: every accepted event with its time and bytes. The
// refusal test sees each send first and may refuse it (the stream then takes no more now).
class RecordingStream final : public MidiEventBuffer {
public:
    RecordingStream() { sent.reserve(256); }
    std::vector<Sent> sent;
    std::vector<std::vector<BYTE>> longs;  // every long message whole, in order
    std::function<bool(LONGLONG, DWORD)> refuse;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetFormatID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5(ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clear(ULONG, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddShortEvent(KWNANOTIME time, ULONG event, ULONG) override {
        if (refuse && refuse(time, event)) return S_FALSE;
        sent.push_back(ShortRecord(time, event));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddLongEvent(KWNANOTIME time, ULONG length, const void* data, ULONG) override {
        const auto* b = static_cast<const BYTE*>(data);
        sent.push_back(Record(time, b, length));
        longs.emplace_back(b, b + length);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved10(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Submit(KWNANOTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetDuration(KWNANOTIME* out) override {
        *out = 0;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetStartTime(KWNANOTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetStartTime(KWNANOTIME* out) override {
        *out = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTimeOffset(const KWNANOTIME*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTimeOffset(KWNANOTIME* out) override {
        *out = 0;
        return S_OK;
    }
};

inline Sent At(LONGLONG time, const std::vector<BYTE>& bytes) {
    return Record(time, bytes.data(), bytes.size());
}

}  // namespace miditest
