// The MIDI device list and what inputs, outputs and streams share: owner notification, open
// handles, header preparation, message lengths and device names. The list is made once, on
// first use (devices that appear later are not seen, as the driver classes expect).
#include <time.h>

#include <map>
#include <mutex>

#include "platform/src/mm_midi_internal.h"
#include "platform/sync.h"

namespace kwplat::midi {

DeviceList& Devices() {
    static DeviceList* list = [] {
        auto* l = new DeviceList();  // kept until exit: open handles point into it
        SequencerAddDevices(*l);
        VirtualAddDevices(*l);
        return l;
    }();
    return *list;
}

std::string UniqueDeviceName(const std::string& wanted, const std::vector<std::string>& taken) {
    auto cut = [](std::string s, size_t max) {
        if (s.size() <= max) return s;
        size_t n = max;
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;  // UTF-8 boundary
        s.resize(n);
        return s;
    };
    auto used = [&](const std::string& s) {
        for (const auto& t : taken)
            if (t == s) return true;
        return false;
    };
    const size_t max = MAXPNAMELEN - 1;
    std::string name = cut(wanted.empty() ? std::string("MIDI") : wanted, max);
    for (int n = 2; used(name); ++n) {
        const std::string suffix = " #" + std::to_string(n);
        name = cut(wanted, max - suffix.size()) + suffix;
    }
    return name;
}

size_t ShortMessageLength(BYTE status) {
    if (status < 0x80) return 0;
    if (status < 0xC0 || (status >= 0xE0 && status < 0xF0)) return 3;
    if (status < 0xE0) return 2;
    switch (status) {
        case 0xF0:
        case 0xF7:
            return 0;
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        default:
            return 1;
    }
}

void Notifier::Send(UINT msg, DWORD_PTR param1, DWORD_PTR param2) const {
    switch (kind) {
        case CALLBACK_FUNCTION:
            if (callback) reinterpret_cast<DRVCALLBACK>(callback)(handle, msg, instance, param1, param2);
            break;
        case CALLBACK_EVENT:
            SetEvent(reinterpret_cast<HANDLE>(callback));
            break;
        default:
            break;
    }
}

MMRESULT MakeNotifier(DWORD flags, DWORD_PTR callback, DWORD_PTR instance, bool eventsAllowed, Notifier* out) {
    const DWORD kind = flags & CALLBACK_TYPEMASK;
    // Window and thread callbacks are real kinds this layer does not offer, as the wave
    // devices answer them; anything else is no kind at all.
    if (kind == CALLBACK_WINDOW || kind == CALLBACK_THREAD) return MMSYSERR_NOTSUPPORTED;
    if (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION && !(eventsAllowed && kind == CALLBACK_EVENT))
        return MMSYSERR_INVALFLAG;
    if (kind != CALLBACK_NULL && callback == 0) return MMSYSERR_INVALPARAM;
    out->kind = kind;
    out->callback = callback;
    out->instance = instance;
    return MMSYSERR_NOERROR;
}

void JoinOrDetach(std::thread& thread) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
}

UINT DeviceIdFrom(UINT_PTR deviceId) {
    if (deviceId == static_cast<UINT_PTR>(-1)) return MIDI_MAPPER;
    return deviceId > 0xFFFFFFFFu ? MIDI_MAPPER - 1 : static_cast<UINT>(deviceId);
}

std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

namespace {

std::mutex& TableLock() {
    static auto* lock = new std::mutex();
    return *lock;
}
std::map<std::uintptr_t, std::shared_ptr<Object>>& Table() {
    static auto* table = new std::map<std::uintptr_t, std::shared_ptr<Object>>();
    return *table;
}
// Handle values are counted, not addresses, so a stale handle never finds a newer object.
std::uintptr_t g_nextHandle = 0x4D000;

}  // namespace

HANDLE AddObject(std::shared_ptr<Object> object) {
    std::lock_guard<std::mutex> guard(TableLock());
    g_nextHandle += 4;
    Table()[g_nextHandle] = std::move(object);
    return reinterpret_cast<HANDLE>(g_nextHandle);
}

std::shared_ptr<Object> FindObject(HANDLE handle) {
    std::lock_guard<std::mutex> guard(TableLock());
    auto it = Table().find(reinterpret_cast<std::uintptr_t>(handle));
    return it == Table().end() ? nullptr : it->second;
}

void RemoveObject(HANDLE handle) {
    std::shared_ptr<Object> gone;  // destroyed outside the lock
    std::lock_guard<std::mutex> guard(TableLock());
    auto it = Table().find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == Table().end()) return;
    gone = std::move(it->second);
    Table().erase(it);
}

MMRESULT PrepareHeader(LPMIDIHDR header, UINT size) {
    if (!header || size < sizeof(MIDIHDR) || !header->lpData || header->dwBufferLength == 0)
        return MMSYSERR_INVALPARAM;
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT UnprepareHeader(LPMIDIHDR header, UINT size) {
    if (!header || size < sizeof(MIDIHDR)) return MMSYSERR_INVALPARAM;
    if (header->dwFlags & MHDR_INQUEUE) return MIDIERR_STILLPLAYING;
    header->dwFlags &= ~MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

}  // namespace kwplat::midi
