// A MIDI source: one driver input port seen from the mixer. The driver's input thread packs each
// accepted message, stamped in 100-ns units, into a ring of four DirectMusic buffers; the
// source's worker hands every full buffer, and at least every 10 ms a partly filled one, to
// the mixer's relay. The input thread blocks only when all four buffers are full, and only
// until the worker has delivered one. A short queue of note levels feeds an input meter.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "kernel/engine/drivers/workerjoin.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"
#include "kernel/foundation/kwstring.h"
#include "platform/clock.h"

namespace {

constexpr DWORD kSysexCount = 2;
constexpr DWORD kSysexSize = 16384;
constexpr DWORD kRingSize = 4;
constexpr DWORD kFree = 1, kFull = 4;
// The buffer description handed to DirectMusic is a fixed 28-byte record.
static_assert(sizeof(DMUS_BUFFERDESC) == 28 && offsetof(DMUS_BUFFERDESC, guidBufferFormat) == 8 &&
                  offsetof(DMUS_BUFFERDESC, cbBuffer) == 24,
              "buffer description layout");
constexpr ULONG kMimOpen = 0x3C1, kMimClose = 0x3C2, kMimData = 0x3C3, kMimLongData = 0x3C4, kMimMoreData = 0x3CC;

// Channel messages and the system messages with the lowest status bit set; clock, active
// sensing and the rest are not passed on.
bool Accepted(DWORD message) {
    const DWORD status = message & 0xFF;
    if (status >= 0x80 && status <= 0xEF) return true;
    return status >= 0xF0 && (status & 1);
}

}  // namespace

KwMidiSource::KwMidiSource(KwMixer* owner, IKWMIDIInPort* port) : owner_(owner), port_(port) {
    if (port_) port_->AddRef();
    InitializeCriticalSection(&levelLock_);
}

KwMidiSource::~KwMidiSource() {
    // The mixer closes and detaches a source before its last release; this only makes sure
    // that nothing keeps running into freed memory when it did not.
    if (flags_.load() & KWMIDISRC_OPEN) port_->Close(sysexBuffers_);
    // The last release of a source whose worker a close left running is that worker's own, as
    // it ends: what it read can go now.
    if (stuckWorker_) {
        CloseHandle(stuckWorker_);
        stuckWorker_ = nullptr;
    }
    EndOpen();
    if (lockLive_) DeleteCriticalSection(&lock_);
    if (port_) port_->Release();
    delete[] levels_;
    DeleteCriticalSection(&levelLock_);
}

void KwMidiSource::SetFlag(DWORD bits, bool on) {
    if (on)
        flags_.fetch_or(bits);
    else
        flags_.fetch_and(~bits);
}

HRESULT KwMidiSource::Send(DWORD code, ULONG_PTR a, ULONG_PTR b) {
    const KWMIDISOURCECB callback = callback_;
    return callback ? callback(this, code, callbackContext_, a, b, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu) : S_OK;
}

HRESULT KwMidiSource::QueryPort(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return port_ ? port_->QueryInterface(iid, out) : E_NOINTERFACE;
}

HRESULT KwMidiSource::GetName(char* buffer, ULONG size) {
    if (port_) port_->GetName(buffer, size);
    return S_OK;
}

HRESULT KwMidiSource::SetName(const char* text) {
    KwStrCopyN(name_, text ? text : "", int(sizeof name_));
    return S_OK;
}

HRESULT KwMidiSource::GetPortName(char* buffer, ULONG size) { return port_ ? port_->GetName(buffer, size) : E_FAIL; }

// 1 for a port on a device of its own, 0 for the mapper: the same numbers as the driver
// models the MIDI mixer functions compare it with.
HRESULT KwMidiSource::GetPortValue(DWORD* out) {
    if (!out) return E_POINTER;
    EMIDIDRVMODEL model = MIDIDRV_MAPPER;
    const HRESULT hr = port_ ? port_->GetModel(&model) : E_FAIL;
    *out = (SUCCEEDED(hr) && model == MIDIDRV_MME) ? 1 : 0;
    return hr;
}

HRESULT KwMidiSource::SetEnabled(DWORD on) {
    SetFlag(KWMIDISRC_ENABLED, (on & 1) != 0);
    return S_OK;
}

// --- the mixer's steps ------------------------------------------------------------------------

HRESULT KwMidiSource::Attach(KWMIDISOURCECB callback, void* context) {
    const DWORD f = flags_.load();
    if (!(f & KWMIDISRC_ENABLED) || (f & KWMIDISRC_ATTACHEDBIT)) return S_OK;
    InitializeCriticalSection(&lock_);
    lockLive_ = true;
    callback_ = callback;
    callbackContext_ = context;
    startedTimeout_ = 10;
    SetFlag(KWMIDISRC_ATTACHEDBIT, true);
    const HRESULT hr = Send(KWMIDISRC_ATTACHED, 0, 0);
    if (FAILED(hr)) Detach();
    return hr;
}

HRESULT KwMidiSource::Detach() {
    const DWORD f = flags_.load();
    if (!(f & KWMIDISRC_ENABLED) || !(f & KWMIDISRC_ATTACHEDBIT)) return S_OK;
    SetFlag(KWMIDISRC_ATTACHEDBIT, false);
    const HRESULT hr = Send(KWMIDISRC_DETACHED, 0, 0);
    callback_ = nullptr;
    callbackContext_ = nullptr;
    if (lockLive_) DeleteCriticalSection(&lock_);
    lockLive_ = false;
    return hr;
}

// false: the worker is held in the program's callback past the bound and was left running
// (it holds its own reference); the ring and the wake-up event stay for it.
bool KwMidiSource::StopWorker() {
    SetFlag(KWMIDISRC_OPEN, false);
    if (worker_) {
        SetEvent(workerWake_);
        if (!kwdrv::WaitWorker(worker_)) {
            kwdrv::ReportAbandoned("MIDI source");
            stuckWorker_ = worker_;
            worker_ = nullptr;
            return false;
        }
        CloseHandle(worker_);
        worker_ = nullptr;
    }
    if (workerWake_) CloseHandle(workerWake_);
    workerWake_ = nullptr;
    return true;
}

// Frees what a worker left running read, once it has ended; false while it still runs.
bool KwMidiSource::ReapStuckWorker() {
    if (!stuckWorker_) return true;
    if (!kwdrv::WorkerEnded(stuckWorker_)) return false;
    CloseHandle(stuckWorker_);
    stuckWorker_ = nullptr;
    EndOpen();
    return true;
}

void KwMidiSource::FreeRing() {
    for (RingEntry& e : ring_) {
        if (e.buffer) e.buffer->Release();
        if (e.writable) CloseHandle(e.writable);
        e.buffer = nullptr;
        e.writable = nullptr;
        e.state = 0;
    }
    ringSize_ = writeIndex_ = readIndex_ = 0;
}

HRESULT KwMidiSource::Open() {
    const DWORD f = flags_.load();
    if (f & KWMIDISRC_OPEN) return S_OK;
    if (!port_ || !(f & KWMIDISRC_ENABLED) || !(f & KWMIDISRC_ATTACHEDBIT)) return E_UNEXPECTED;
    if (!ReapStuckWorker()) return E_UNEXPECTED;
    HRESULT hr = Send(KWMIDISRC_OPENING, 0, 0);
    if (hr != S_OK) return hr;
    sysexCount_ = kSysexCount;
    sysexSize_ = kSysexSize;
    sysexBuffers_ = static_cast<void**>(std::calloc(kSysexCount, sizeof(void*)));
    if (!sysexBuffers_) return E_OUTOFMEMORY;
    ULONG size = sysexSize_, count = sysexCount_;
    hr = port_->Open(sysexBuffers_, &size, &count, &KwMidiSource::PortCallback, this);
    if (FAILED(hr)) {
        std::free(sysexBuffers_);
        sysexBuffers_ = nullptr;
        return hr;
    }
    sysexCount_ = count;
    IDirectMusic* music = nullptr;
    hr = owner_ ? owner_->Midi().QueryDirectMusic(&music) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) {
        ringSize_ = kRingSize;
        for (DWORD i = 0; i < ringSize_ && SUCCEEDED(hr); ++i) {
            ring_[i].state = kFree;
            DMUS_BUFFERDESC desc{28, 0, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, kSysexSize};
            hr = music->CreateMusicBuffer(&desc, &ring_[i].buffer, nullptr);
            if (FAILED(hr)) break;
            // Signalled: the buffer may be written.
            ring_[i].writable = CreateEventA(nullptr, TRUE, TRUE, nullptr);
            if (!ring_[i].writable) hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr)) {
        writeIndex_ = readIndex_ = 0;
        workerWake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        SetFlag(KWMIDISRC_OPEN, true);
        workerTimeout_ = INFINITE;
        // The worker's own reference: a close that cannot wait for it does not free the source.
        AddRef();
        worker_ = workerWake_ ? CreateThread(nullptr, 0, &KwMidiSource::WorkerMain, this, 0, nullptr) : nullptr;
        if (!worker_) Release();
        hr = worker_ ? Send(KWMIDISRC_RUNNING, 0, 0) : E_OUTOFMEMORY;
    }
    if (music) music->Release();
    if (SUCCEEDED(hr) && !levels_) {
        levels_ = new (std::nothrow) Level[kLevelCapacity]();
        if (levels_) {
            for (DWORD i = 0; i < kLevelCapacity; ++i) {
                levels_[i].next = &levels_[(i + 1) % kLevelCapacity];
                levels_[i].previous = &levels_[(i + kLevelCapacity - 1) % kLevelCapacity];
            }
            levelRead_ = levelWrite_ = levels_;
            levelCount_ = levelPending_ = 0;
        }
    }
    if (FAILED(hr)) {
        // The driver port is closed too: left open, it would go on calling into a source
        // that believes itself closed.
        port_->Close(sysexBuffers_);
        EndOpen();
    }
    return hr;
}

HRESULT KwMidiSource::Close() {
    if (!(flags_.load() & KWMIDISRC_OPEN)) return S_OK;
    const HRESULT hr = port_->Close(sysexBuffers_);
    if (FAILED(hr)) return hr;
    EndOpen();
    return S_OK;
}

// The worker ends before the ring it reads goes.
void KwMidiSource::EndOpen() {
    if (!StopWorker()) {
        std::free(sysexBuffers_);  // the port's, closed already; the worker never reads them
        sysexBuffers_ = nullptr;
        return;
    }
    FreeRing();
    std::free(sysexBuffers_);
    sysexBuffers_ = nullptr;
}

HRESULT KwMidiSource::Reopen() {
    const DWORD f = flags_.load();
    if (f & KWMIDISRC_OPEN) return S_OK;
    if (!(f & KWMIDISRC_ENABLED) || !(f & KWMIDISRC_ATTACHEDBIT)) return S_FALSE;
    HRESULT hr = Open();
    if (hr != S_OK) return hr;
    hr = Send(KWMIDISRC_OPENED, ULONG_PTR(hr), ULONG_PTR(hr));
    if (FAILED(hr)) CloseSource();
    return hr;
}

HRESULT KwMidiSource::CloseSource() {
    const HRESULT hr = Close();
    if (FAILED(hr)) return hr;
    SetFlag(KWMIDISRC_OPEN | 0x10, false);
    return Send(KWMIDISRC_CLOSED, 0, 0);
}

HRESULT KwMidiSource::Pause() {
    const HRESULT hr = port_->Stop();
    if (SUCCEEDED(hr)) SetFlag(KWMIDISRC_PAUSED, true);
    return hr;
}

HRESULT KwMidiSource::Start() {
    const DWORD need = KWMIDISRC_ENABLED | KWMIDISRC_ATTACHEDBIT | KWMIDISRC_OPEN | KWMIDISRC_PAUSED;
    const DWORD f = flags_.load();
    if ((f & need) != need || (f & KWMIDISRC_STARTED)) return S_FALSE;
    for (DWORD i = 0; i < sysexCount_; ++i)
        if (sysexBuffers_[i]) port_->AddBuffer(sysexBuffers_[i], sysexSize_);
    workerTimeout_ = startedTimeout_;
    const HRESULT hr = port_->Start();
    if (SUCCEEDED(hr)) {
        SetEvent(workerWake_);
        flags_.store((flags_.load() & ~KWMIDISRC_PAUSED) | KWMIDISRC_STARTED);
    } else {
        workerTimeout_ = INFINITE;
    }
    return hr;
}

HRESULT KwMidiSource::Stop() {
    SetFlag(KWMIDISRC_PAUSED | KWMIDISRC_STARTED, false);
    workerTimeout_ = INFINITE;
    if (workerWake_) SetEvent(workerWake_);
    // Not under the ring's lock: the driver's reset may wait for its input thread, which may
    // be waiting for that lock.
    const HRESULT hr = port_->Reset();
    if (FAILED(hr)) return hr;
    if (ringSize_) {
        // Full buffers go first, in order (the worker is awake and delivers them), then the
        // one being written. A worker the program holds in its callback is waited for only so
        // long (the close that follows leaves it to finish on its own).
        const DWORD bound = kwdrv::g_workerJoinMs.load();
        const DWORD since = GetTickCount();
        for (DWORD i = 0; i < ringSize_; ++i) {
            const DWORD spent = GetTickCount() - since;
            if (WaitForSingleObject(ring_[i].writable, spent < bound ? bound - spent : 0) != WAIT_OBJECT_0) break;
        }
        DWORD used = 0;
        EnterCriticalSection(&lock_);
        RingEntry& e = ring_[writeIndex_];
        // Every buffer full and the worker still on them: none is the writer's to hand on.
        if (e.state == kFull) {
            LeaveCriticalSection(&lock_);
            return Send(KWMIDISRC_STOPPED, 0, 0);
        }
        e.buffer->GetUsedBytes(&used);
        LeaveCriticalSection(&lock_);
        // Nothing packs any more (the source is stopped), so the buffer is the caller's.
        if (used) Send(KWMIDISRC_BUFFER, reinterpret_cast<ULONG_PTR>(e.buffer), 0);
        EnterCriticalSection(&lock_);
        e.buffer->Flush();
        e.state = kFree;
        SetEvent(e.writable);
        LeaveCriticalSection(&lock_);
    }
    return Send(KWMIDISRC_STOPPED, 0, 0);
}

// --- the driver's input thread ------------------------------------------------------------

LONG KwMidiSource::PortCallback(IKWMIDIInPort*, ULONG message, void* context, ULONG data1, ULONG data2, ULONG index,
                                void* buffer, ULONG value) {
    return static_cast<KwMidiSource*>(context)->OnPortMessage(message, data1, data2, index, buffer, value);
}

LONG KwMidiSource::OnPortMessage(ULONG message, ULONG data1, ULONG data2, ULONG, void* buffer, ULONG value) {
    switch (message) {
    case 0:
    case 1:
    case 2:
    case kMimOpen:
    case kMimClose: return 1;
    case kMimData:
        if ((flags_.load() & KWMIDISRC_STARTED) && Accepted(data1)) Pack(data2, data1, nullptr, 0, true);
        return 1;
    case kMimMoreData:
        if ((flags_.load() & KWMIDISRC_STARTED) && Accepted(data1)) Pack(data2, data1, nullptr, 0, false);
        return 0;
    case kMimLongData:
        if (flags_.load() & KWMIDISRC_STARTED) {
            if (buffer && value) Pack(data2, 0, static_cast<const BYTE*>(buffer), value, false);
            if (buffer) port_->AddBuffer(buffer, sysexSize_);
        }
        return 1;
    default: return 0;
    }
}

void KwMidiSource::Pack(DWORD time, DWORD message, const BYTE* data, DWORD length, bool addLevel) {
    if (!ringSize_) return;
    const REFERENCE_TIME stamp = REFERENCE_TIME(time) * 10000;
    for (;;) {
        EnterCriticalSection(&lock_);
        const DWORD index = writeIndex_;
        HANDLE writable = ring_[index].writable;
        LeaveCriticalSection(&lock_);
        // Blocks only while every buffer is full, until the worker has delivered one.
        WaitForSingleObject(writable, INFINITE);
        EnterCriticalSection(&lock_);
        RingEntry& e = ring_[index];
        if (index != writeIndex_ || e.state == kFull) {
            // The worker took this buffer over meanwhile: on to the next one.
            LeaveCriticalSection(&lock_);
            continue;
        }
        const HRESULT hr = data ? e.buffer->PackUnstructured(stamp, 0, length, const_cast<LPBYTE>(data))
                                : e.buffer->PackStructured(stamp, 0, message);
        if (hr != E_OUTOFMEMORY) {
            LeaveCriticalSection(&lock_);
            break;
        }
        DWORD used = 0;
        e.buffer->GetUsedBytes(&used);
        if (!used) {
            // Larger than a whole buffer: it can never be packed, so it is dropped rather
            // than tried for ever.
            LeaveCriticalSection(&lock_);
            return;
        }
        // Full: the worker's. Not writable until it has been delivered and emptied.
        e.state = kFull;
        ResetEvent(e.writable);
        writeIndex_ = (writeIndex_ + 1) % ringSize_;
        LeaveCriticalSection(&lock_);
        SetEvent(workerWake_);
    }
    if (!addLevel) return;
    const DWORD status = message & 0xF0;
    AddLevel(time, (status == 0x90 || status == 0x80) ? (message >> 16) & 0xFF : 32);
}

DWORD WINAPI KwMidiSource::WorkerMain(LPVOID param) {
    auto* self = static_cast<KwMidiSource*>(param);
    while (self->flags_.load() & KWMIDISRC_OPEN) {
        WaitForSingleObject(self->workerWake_, self->workerTimeout_.load());
        if (!(self->flags_.load() & KWMIDISRC_OPEN)) break;
        if (self->flags_.load() & KWMIDISRC_STARTED) {
            EnterCriticalSection(&self->lock_);
            RingEntry& e = self->ring_[self->readIndex_];
            DWORD used = 0;
            e.buffer->GetUsedBytes(&used);
            // A partly filled buffer the writer is still on: take it over.
            if (used && e.state != kFull && self->writeIndex_ == self->readIndex_) {
                self->writeIndex_ = (self->writeIndex_ + 1) % self->ringSize_;
                e.state = kFull;
                ResetEvent(e.writable);
            }
            LeaveCriticalSection(&self->lock_);
        }
        // A close ends the deliveries, also when it came while the program held one.
        while ((self->flags_.load() & KWMIDISRC_OPEN) && self->ring_[self->readIndex_].state == kFull) {
            RingEntry& e = self->ring_[self->readIndex_];
            self->Send(KWMIDISRC_BUFFER, reinterpret_cast<ULONG_PTR>(e.buffer), 0);
            e.buffer->Flush();
            e.state = kFree;
            SetEvent(e.writable);
            self->readIndex_ = (self->readIndex_ + 1) % self->ringSize_;
        }
    }
    self->Release();
    return 0;
}

// --- the level queue --------------------------------------------------------------------------

void KwMidiSource::AddLevel(DWORD time, DWORD value) {
    EnterCriticalSection(&levelLock_);
    if (levels_ && levelCount_ < kLevelCapacity) {
        Level* l = levelWrite_;
        l->level = float(value) * 0.007874016f;
        l->words[0] = l->words[1] = 0;
        l->time = time;
        levelWrite_ = l->next;
        ++levelCount_;
        ++levelPending_;
    }
    LeaveCriticalSection(&levelLock_);
}

HRESULT KwMidiSource::GetLevel(float* level, DWORD* flags) {
    if (!levels_) return S_FALSE;
    float highest = 0;
    EnterCriticalSection(&levelLock_);
    while (levelPending_ > 0) {
        if (levelRead_->level > highest) highest = levelRead_->level;
        levelRead_ = levelRead_->next;
        --levelCount_;
        --levelPending_;
    }
    LeaveCriticalSection(&levelLock_);
    if (level) *level = highest;
    if (flags) *flags = 0;
    std::memcpy(&lastLevel_, &highest, sizeof highest);
    lastValue_ = DWORD(highest * 127.0f + 0.5f);
    lastFlags_ = 0;
    return S_OK;
}
