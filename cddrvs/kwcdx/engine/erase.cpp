// The erase object for rewritable discs and the two free-room queries of the disc in a
// recorder. They talk to the drive directly; no session engine is involved.
#include <chrono>
#include <cstring>
#include <new>

#include "cddrvs/kwcdx/kwcdx.h"
#include "kernel/foundation/comobject.h"

namespace {

// Erases a rewritable disc and works out how much audio or data still fits on the disc in a drive.
// The erase object must get its settings through Init before Start or GetEraseTime; Start launches
// the erase, and the caller's polls of GetStatus then ask the drive whether it is still busy. No
// thread runs here, so the end of an erase is noticed only by a poll. The two free-room functions
// stand alone and subtract a fixed reserve from the free blocks.
constexpr DWORD kReservedBlocks = 11912;      // lead-in and lead-out of a session
constexpr DWORD kReservedBlocksXA = 12450;

DWORD NowMs() {
    using namespace std::chrono;
    return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

class KwCDErase final : public KwComObject<IKwCDErase> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IKwCDErase); }

    HRESULT STDMETHODCALLTYPE Init(const KWCDBURNSETTINGS* settings) override {
        if (!settings) return E_POINTER;
        settings_ = *settings;
        initialised_ = true;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        if (!initialised_) return E_FAIL;
        start_ = NowMs();
        expected_ = 0;
        // Asked before the erase begins; if it fails the total stays 0 and the erase starts all
        // the same.
        GetEraseTime(&expected_);
        tCDRPARAMS_ERASE e{};
        e.operation = 1;
        e.type = Type();
        e.speed = settings_.speed;
        const HRESULT hr = cdr_EraseEx(settings_.device, &e);
        if (SUCCEEDED(hr)) running_ = true;
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Cancel() override { return E_NOTIMPL; }

    // Polls the drive only while an erase is running. The finished state is reported by one call,
    // which clears running_; later calls answer KWCDSTATE_TRACKDONE, as before a start.
    HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) override {
        if (!status) return E_POINTER;
        std::memset(status, 0, sizeof *status);
        status->state = KWCDSTATE_TRACKDONE;
        if (!running_) return S_OK;
        tCDRPARAMS_ERASE e{};
        e.operation = 2;
        e.type = Type();
        e.speed = settings_.speed;
        const HRESULT hr = cdr_EraseEx(settings_.device, &e);
        if (e.busy != 1 || FAILED(hr)) {
            status->state = KWCDSTATE_FINISHED;
            status->result = hr;
            running_ = false;
        } else {
            const DWORD elapsed = NowMs() - start_;
            status->state = KWCDSTATE_ERASING;
            status->total = expected_;
            // Progress is elapsed time held at the estimate: with 60000 ms expected, done stays at
            // 60000 if the erase takes longer.
            status->done = elapsed < expected_ ? elapsed : expected_;
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE GetEraseTime(DWORD* ms) override {
        if (!initialised_) return E_FAIL;
        if (!ms) return E_INVALIDARG;
        *ms = 0;
        // The operation stays 0 here, where Start uses 1 and GetStatus 2; this call only collects
        // the time.
        tCDRPARAMS_ERASE e{};
        e.type = Type();
        e.speed = settings_.speed;
        const HRESULT hr = cdr_EraseEx(settings_.device, &e);
        *ms = e.timeMs;
        return hr;
    }

private:
    DWORD Type() const { return (settings_.flags & 1) ? 1 : 0; }

    KWCDBURNSETTINGS settings_{};
    bool initialised_ = false;
    bool running_ = false;
    DWORD expected_ = 0;
    DWORD start_ = 0;
};

}  // namespace

HRESULT KwCDGetIKwCDErase(IKwCDErase** out) {
    if (!out) return E_POINTER;
    auto* object = new (std::nothrow) KwCDErase();
    if (!object) return E_OUTOFMEMORY;
    // Holds the object during the query. The matching Release drops that hold, leaving the
    // reference handed to the caller.
    object->AddRef();
    const HRESULT hr = object->QueryInterface(IID_IKwCDErase, reinterpret_cast<void**>(out));
    object->Release();
    return hr;
}

// Without a usable disc the answer is success with a time of zero. 359849 free blocks leave 347937
// after the reserve, which at 75 frames a second is 77 minutes, 19 seconds and 12 frames.
HRESULT KwCDGetFreeSpaceAudio(HKWCD device, _cdrmsf* out) {
    if (!out) return E_POINTER;
    _mediainfo info{};
    DWORD frames = 0;
    if (SUCCEEDED(cdr_GetMediaInfo(device, &info)) && (info.flags & CDRMEDIA_PRESENT) && !(info.flags & CDRMEDIA_READONLY))
        frames = info.freeBlocks > kReservedBlocks ? info.freeBlocks - kReservedBlocks : 0;  // never below nothing
    out->minutes = frames / CDR_FRAMES_PER_MINUTE;
    out->seconds = frames % CDR_FRAMES_PER_MINUTE / CDR_FRAMES_PER_SECOND;
    out->frames = frames % CDR_FRAMES_PER_SECOND;
    return S_OK;
}

// Without a usable disc this succeeds and leaves *bytes as it was, so the caller sets it
// beforehand.
HRESULT KwCDGetFreeSpaceData(HKWCD device, ULONG* bytes, BOOL flag) {
    if (!bytes) return E_POINTER;
    _mediainfo info{};
    if (FAILED(cdr_GetMediaInfo(device, &info)) || !(info.flags & CDRMEDIA_PRESENT) || (info.flags & CDRMEDIA_READONLY))
        return S_OK;
    // The room is computed in 64 bits from a count that cannot go below zero, and a figure
    // too large for the 32-bit answer (a DVD) gives its largest value.
    const DWORD reserved = flag ? kReservedBlocksXA : kReservedBlocks;
    // The test before subtracting keeps the unsigned count from wrapping. 359849 free blocks
    // without the flag leave 347937, or 712574976 bytes; 2295104 would give 4675977216 and are
    // reported as 0xFFFFFFFF.
    const ULONGLONG blocks = info.freeBlocks > reserved ? info.freeBlocks - reserved : 0;
    const double room = flag ? double(blocks) * 2320.7240659085633 : double(blocks * 2048);
    *bytes = room >= 4294967295.0 ? 0xFFFFFFFFu : ULONG(room);
    return S_OK;
}
