// The built-in DirectMusic object and its music buffers (its port: dmusic_synth.cpp). The engine's MIDI sources pack
// incoming MIDI into buffers and the transport reads them back, so a buffer is a plain block of
// DMUS_EVENTHEADER records, each on an 8-byte boundary. Buffers are not locked: their users
// guard them (a source's ring lock). The object itself holds no state.
#include <atomic>
#include <cstring>
#include <new>

#include "platform/dmusic.h"
#include "platform/src/com_internal.h"
#include "platform/src/mm_midi_internal.h"

namespace {

constexpr DWORD kHeaderSize = sizeof(DMUS_EVENTHEADER);

// The header's fields at their fixed offsets, written and read byte-exact.
constexpr size_t kOffSize = 0, kOffGroup = 4, kOffDelta = 8, kOffFlags = 16;

// Backs the plain getters below: a null target is refused, otherwise the value is copied out.
template <class T>
HRESULT Answer(T* out, const T& value) {
    if (!out) return E_POINTER;
    *out = value;
    return S_OK;
}

// Owns the data block and keeps read_ <= used_ <= capacity_, which the unsigned subtractions in
// Pack and GetNextEvent rely on. Pack appends at used_, GetNextEvent walks from read_, and the two
// positions move independently.
class MusicBuffer final : public IDirectMusicBuffer {
public:
    MusicBuffer(BYTE* data, DWORD capacity, const GUID& format) : data_(data), capacity_(capacity), format_(format) {}
    ~MusicBuffer() { delete[] data_; }

    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDirectMusicBuffer) {
            *object = static_cast<IDirectMusicBuffer*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        // The decision rests on the value this decrement returned, not on a second read of refs_,
        // so of several threads releasing at once just one sees 0 and deletes.
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT Flush() override {
        // The bytes and start_ stay as they are; with used_ at 0 the next Pack sets a new start
        // time.
        used_ = read_ = 0;
        latest_ = 0;
        return S_OK;
    }
    HRESULT TotalTime(LPREFERENCE_TIME time) override { return Answer(time, latest_); }
    HRESULT PackStructured(REFERENCE_TIME time, DWORD channelGroup, DWORD message) override {
        const size_t length = kwplat::midi::ShortMessageLength(static_cast<BYTE>(message));
        if (length == 0) return E_INVALIDARG;  // no status byte, or the start of an exclusive block
        // The status byte is the lowest one: message 0x00643C90 becomes 90 3C 64, a note-on for
        // key 0x3C at velocity 0x64. Just the first length bytes of the three are packed.
        const BYTE bytes[3] = {static_cast<BYTE>(message), static_cast<BYTE>(message >> 8),
                               static_cast<BYTE>(message >> 16)};
        return Pack(time, channelGroup, DMUS_EVENT_STRUCTURED, bytes, static_cast<DWORD>(length));
    }
    HRESULT PackUnstructured(REFERENCE_TIME time, DWORD channelGroup, DWORD size, LPBYTE data) override {
        if (!data) return E_POINTER;
        if (size == 0) return E_INVALIDARG;
        return Pack(time, channelGroup, 0, data, size);
    }
    HRESULT ResetReadPtr() override {
        read_ = 0;
        return S_OK;
    }
    // Hands out the event at read_ and moves past it. *data points into this buffer, not to a
    // copy, so it is valid until the bytes are packed over or the buffer is destroyed. Each output
    // may be null. On E_FAIL read_ does not move, so a repeated call fails the same way.
    HRESULT GetNextEvent(LPREFERENCE_TIME time, LPDWORD channelGroup, LPDWORD size, LPBYTE* data) override {
        if (read_ >= used_) return S_FALSE;
        // The used bytes may have been set by hand over raw data: check every size first.
        const DWORD left = used_ - read_;
        if (left < kHeaderSize) return E_FAIL;
        const BYTE* event = data_ + read_;
        DWORD length = 0;
        REFERENCE_TIME delta = 0;
        memcpy(&length, event + kOffSize, sizeof length);
        // Compared by subtraction, since kHeaderSize + length could overflow for a bad length. It
        // also bounds the length before DMUS_EVENT_SIZE rounds it up.
        if (length > left - kHeaderSize) return E_FAIL;
        memcpy(&delta, event + kOffDelta, sizeof delta);
        if (time) *time = start_ + delta;
        if (channelGroup) memcpy(channelGroup, event + kOffGroup, sizeof(DWORD));
        if (size) *size = length;
        if (data) *data = data_ + read_ + kHeaderSize;
        const DWORD step = DMUS_EVENT_SIZE(length);
        // The last record may end without its padding when the used size was set by hand; the read
        // position then stops at used_ rather than passing it.
        read_ = step > left ? used_ : read_ + step;
        return S_OK;
    }
    HRESULT GetRawBufferPtr(LPBYTE* data) override { return Answer(data, data_); }
    HRESULT GetStartTime(LPREFERENCE_TIME time) override { return Answer(time, start_); }
    HRESULT GetUsedBytes(LPDWORD used) override { return Answer(used, used_); }
    HRESULT GetMaxBytes(LPDWORD max) override { return Answer(max, capacity_); }
    HRESULT GetBufferFormat(LPGUID format) override { return Answer(format, format_); }
    // Lasts just until the next Pack into an empty buffer, which replaces it with that event's
    // time.
    HRESULT SetStartTime(REFERENCE_TIME time) override {
        start_ = time;
        return S_OK;
    }
    HRESULT SetUsedBytes(DWORD used) override {
        if (used > capacity_) return E_INVALIDARG;
        used_ = used;
        // Keeps read_ <= used_ when the used part shrinks below what was already read.
        if (read_ > used_) read_ = used_;
        return S_OK;
    }

private:
    // Appends one record or changes nothing. The first event into an empty buffer sets start_, and
    // later ones store their distance from it: events at 1000 and 1500 get deltas 0 and 500,
    // latest_ becomes 500, and GetNextEvent returns 1000 + 500 for the second. An event earlier
    // than the first gets a negative delta and leaves latest_ alone.
    HRESULT Pack(REFERENCE_TIME time, DWORD channelGroup, DWORD flags, const BYTE* bytes, DWORD length) {
        if (length > capacity_) return E_OUTOFMEMORY;
        const DWORD size = DMUS_EVENT_SIZE(length);  // no overflow: length <= capacity < 4 GB - 32
        if (size > capacity_ - used_) return E_OUTOFMEMORY;  // full: the caller moves to its next buffer
        if (used_ == 0) start_ = time;
        const REFERENCE_TIME delta = time - start_;
        BYTE* event = data_ + used_;
        // Clears the padding too, so no stale bytes of an earlier use remain between records.
        memset(event, 0, size);
        memcpy(event + kOffSize, &length, sizeof length);
        memcpy(event + kOffGroup, &channelGroup, sizeof channelGroup);
        memcpy(event + kOffDelta, &delta, sizeof delta);
        memcpy(event + kOffFlags, &flags, sizeof flags);
        memcpy(event + kHeaderSize, bytes, length);
        used_ += size;
        if (delta > latest_) latest_ = delta;
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    BYTE* const data_;
    const DWORD capacity_;
    const GUID format_;
    DWORD used_ = 0;
    DWORD read_ = 0;
    REFERENCE_TIME start_ = 0;
    // Starts at 0, so TotalTime is not negative even if later events lie before the first.
    REFERENCE_TIME latest_ = 0;  // largest delta packed
};

class DirectMusic final : public IDirectMusic8 {
public:
    HRESULT QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDirectMusic || riid == IID_IDirectMusic8) {
            *object = static_cast<IDirectMusic8*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

    // One port: the software synthesizer (none when the settings turn it off).
    HRESULT EnumPort(DWORD index, DMUS_PORTCAPS* caps) override {
        return platform_com::DirectMusicEnumSynthPort(index, caps);
    }
    HRESULT CreateMusicBuffer(LPDMUS_BUFFERDESC desc, LPDIRECTMUSICBUFFER* buffer, IUnknown* outer) override {
        if (!buffer || !desc) return E_POINTER;
        *buffer = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The size limit here is what Pack's arithmetic depends on: a larger capacity could let a
        // rounded event size overflow.
        if (desc->dwSize < sizeof(DMUS_BUFFERDESC) || desc->cbBuffer == 0 || desc->cbBuffer > kMaxCapacity)
            return E_INVALIDARG;
        // A null format means the DirectMusic one, and the buffer reports that format either way.
        if (desc->guidBufferFormat != GUID_NULL && desc->guidBufferFormat != KSDATAFORMAT_SUBTYPE_DIRECTMUSIC)
            return E_INVALIDARG;
        BYTE* data = new (std::nothrow) BYTE[desc->cbBuffer];
        if (!data) return E_OUTOFMEMORY;
        auto* made = new (std::nothrow) MusicBuffer(data, desc->cbBuffer, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC);
        // The block passes to the MusicBuffer when that is built; until then it must be freed
        // here.
        if (!made) {
            delete[] data;
            return E_OUTOFMEMORY;
        }
        *buffer = made;
        return S_OK;
    }
    HRESULT CreatePort(REFCLSID port, DMUS_PORTPARAMS* params, IDirectMusicPort** out, IUnknown* outer) override {
        // Cleared before the checks so that a refused call does not leave an old pointer with the
        // caller.
        if (out) *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return platform_com::DirectMusicCreateSynthPort(port, params, out);
    }
    // S_FALSE at any index tells the caller that the enumeration is over: there is no clock to
    // list.
    HRESULT EnumMasterClock(DWORD, DMUS_CLOCKINFO*) override { return S_FALSE; }
    HRESULT GetMasterClock(LPGUID, IReferenceClock** clock) override {
        if (clock) *clock = nullptr;
        return E_NOTIMPL;
    }
    HRESULT SetMasterClock(REFGUID) override { return E_NOTIMPL; }
    HRESULT Activate(BOOL) override { return S_OK; }
    HRESULT GetDefaultPort(LPGUID) override { return E_NOTIMPL; }
    HRESULT SetDirectSound(IDirectSound*, HWND) override { return S_OK; }  // nothing plays here
    HRESULT SetExternalMasterClock(IReferenceClock*) override { return E_NOTIMPL; }

private:
    // Far above any use (the sources ask 16 KB), and keeps every size sum within 32 bits.
    static constexpr DWORD kMaxCapacity = 0x10000000;
    std::atomic<ULONG> refs_{1};
};


}  // namespace

namespace platform_com {

HRESULT DirectMusicGetClassObject(REFIID riid, void** object) {
    // A new object starts with one reference. QueryInterface adds the caller's, and the Release
    // after it drops the first; if the interface is unknown, that Release destroys the object.
    static BuiltinFactory factory([](REFIID iid, void** made) {
        auto* music = new (std::nothrow) DirectMusic();
        if (!music) return E_OUTOFMEMORY;
        const HRESULT hr = music->QueryInterface(iid, made);
        music->Release();
        return hr;
    });
    return factory.QueryInterface(riid, object);
}

}  // namespace platform_com
