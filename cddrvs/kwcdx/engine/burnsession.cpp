// The burn session engine (burnsession.h): worker, reader, buffer queues, phases, status and
// the session close.
#include "cddrvs/kwcdx/engine/burnsession.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cddrvs/kwcdi/kwscsi.h"

namespace {

// Burns a disc or its tracks from a source that a second thread reads ahead of the writer. Init
// takes the parameters and prepares the device; then either Start or StartCloseSession launches
// the one worker an object may have. In BurnTrack the worker starts the reader and buffers
// circulate: the reader takes them from free_, fills them and pushes them to filled_, and the
// worker writes them and hands them back. lock_ guards the status record that GetStatus copies,
// while cancel_ and the queue wake-ups end waits early. Times are 32-bit millisecond counts that
// wrap, so elapsed time is taken by unsigned subtraction.
DWORD NowMs() {
    using namespace std::chrono;
    return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The longest wait for the reader to fill its buffers. Running out is not an error: both callers
// ignore the outcome and carry on with what has been read.
constexpr DWORD kStatusWaitMs = 20000;
// Six minutes for a close to report its end before CloseSession answers KWERR_CDX_TIMEOUT.
constexpr DWORD kCloseWaitMs = 360000;

}  // namespace

// --- queues ---------------------------------------------------------------------------------

void KwCDBurnSession::Queue::Reset() {
    std::lock_guard<std::mutex> l(lock);
    head = count = 0;
}

// The ring has 260 slots for 256 buffers plus the wake and end nodes, so a node that sits in one
// queue at a time finds room; a push into a full ring is dropped silently. With head 258 and count
// 3 the node goes to slot (258 + 3) % 260 = 1.
void KwCDBurnSession::Queue::Push(Node* node) {
    {
        std::lock_guard<std::mutex> l(lock);
        constexpr DWORD cap = KWCD_BUFFERS + 4;
        if (count < cap) {
            items[(head + count) % cap] = node;
            ++count;
        }
    }
    cv.notify_all();
}

// Without wait an empty queue gives null at once. With wait, null comes back only when the queue
// is empty and abandon is set; a node already queued is still handed out after a cancel, so
// callers must test their flag themselves.
KwCDBurnSession::Node* KwCDBurnSession::Queue::Pop(bool wait, const std::atomic<bool>* abandon) {
    std::unique_lock<std::mutex> l(lock);
    if (wait) cv.wait(l, [&] { return count > 0 || (abandon && abandon->load()); });
    if (count == 0) return nullptr;
    constexpr DWORD cap = KWCD_BUFFERS + 4;
    Node* n = items[head];
    head = (head + 1) % cap;
    --count;
    return n;
}

DWORD KwCDBurnSession::Queue::Count() {
    std::lock_guard<std::mutex> l(lock);
    return count;
}

// Taking the lock, even for nothing, orders the wake after a waiter's check of its condition.
// Otherwise a flag set between that check and the sleep would be missed and the waiter would sleep
// on.
void KwCDBurnSession::Queue::Wake() {
    { std::lock_guard<std::mutex> l(lock); }
    cv.notify_all();
}

// --- object ---------------------------------------------------------------------------------

KwCDBurnSession::KwCDBurnSession() = default;

KwCDBurnSession::~KwCDBurnSession() {
    if (closeProgress_) closeProgress_->Release();
}

HRESULT KwCDBurnSession::QueryInterface(REFIID, void** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}

ULONG KwCDBurnSession::AddRef() { return ULONG(++refs_); }

// The last release joins the worker, so it must come from a thread other than the worker.
ULONG KwCDBurnSession::Release() {
    const LONG n = --refs_;
    if (n > 0) return ULONG(n);
    // Nothing may run on a freed engine: stop the worker (and through it the reader) first.
    if (worker_.joinable()) {
        // The flag goes up before the wake, so that a worker blocked in Pop finds its condition
        // true. The source is told as well, since join would otherwise last as long as a read in
        // progress.
        cancel_ = true;
        if (cancelSource_) cancelSource_(context_);
        filled_.Wake();
        worker_.join();
    }
    // Does nothing when the worker has already stopped its reader: the thread is no longer
    // joinable and the block pointer is null.
    StopReader();
    delete this;
    return 0;
}

// Stores the pointers as given, so the TOC, track, context and notify object must outlive the
// burn. A missing room is remembered in result while the device setup below still runs, so
// KWERR_CDX_NOROOM leaves an engine that is ready to start.
HRESULT KwCDBurnSession::Init(const KWCDSESSIONPARAMS* p) {
    if (!p) return E_POINTER;
    // The device is checked before anything uses it.
    if (!p->device) return E_INVALIDARG;
    flags_ = p->flags;
    mode_ = p->mode;
    device_ = p->device;
    toc_ = p->toc;
    track_ = p->track;
    sizeObject_ = p->sizeObject;
    read_ = p->read;
    context_ = p->context;
    notify_ = p->notify;
    cancelSource_ = p->cancel;
    currentTrack_ = -1;
    caps_ = cdrcaps_tag{};
    caps_.size = sizeof caps_;
    HRESULT hr = cdr_GetDeviceCaps(device_, &caps_);
    if (FAILED(hr)) return hr;
    HRESULT result = S_OK;
    // The room is only checked against a size object; an audio burn asks nothing of the disc
    // here (the worker waits for it).
    _mediainfo info{};
    if (mode_ != 1 && sizeObject_ && SUCCEEDED(cdr_GetMediaInfo(device_, &info)) && info.freeBlocks < sizeObject_[3])
        result = KWERR_CDX_NOROOM;
    device_->testWrite = (flags_ & KWCDBURN_TESTWRITE) ? 1 : 0;
    device_->throttle = (flags_ & KWCDBURN_THROTTLE) ? 1 : 0;
    // The speed kept is the bounded one, not the one asked for; BurnTrack later derives its
    // lead-in and lead-out times from it.
    speed_ = cdr_BoundBurnSpeedEx(device_, p->speed);
    cdr_SetSpeedEx(device_, 1, speed_);
    return result;
}

// workerStarted_ is never cleared, so an object runs one worker in its life, whether for a burn or
// for a close.
HRESULT KwCDBurnSession::Start() {
    if (workerStarted_) return E_FAIL;
    // Set before the thread exists, so a Cancel that follows directly reaches the source and a
    // quick worker cannot have its own clearing of busy_ overwritten.
    busy_ = true;
    try {
        worker_ = std::thread([this] { FinishWorker(BurnWork()); });
    } catch (...) {
        busy_ = false;
        return E_OUTOFMEMORY;
    }
    workerStarted_ = true;
    return S_OK;
}

// Last step of the worker: the result and the finished state are stored under one lock, so a poll
// never sees one without the other.
void KwCDBurnSession::FinishWorker(HRESULT result) {
    {
        std::lock_guard<std::mutex> l(lock_);
        status_.state = KWCDSTATE_FINISHED;
        status_.result = result;
        ++stateSerial_;
    }
    busy_ = false;
    stateChanged_.notify_all();
}

HRESULT KwCDBurnSession::GetStatus(KWCDBURNSTATUS* out) {
    if (!out) return E_POINTER;
    std::memset(out, 0, sizeof *out);
    KwCDCloseProgress* progress = nullptr;
    {
        std::lock_guard<std::mutex> l(lock_);
        if (closing_ && closeProgress_) {
            // The extra reference is taken under the lock because CloseSession may release the
            // object once the lock is free.
            progress = closeProgress_;
            progress->AddRef();
        } else {
            *out = status_;
            // Lead-in and lead-out report no frames, so their progress is elapsed time held at the
            // expected total: with a total of 15000 ms, done is 9000 after 9 s and stays at 15000
            // after 20 s.
            if (status_.state == KWCDSTATE_LEADIN || status_.state == KWCDSTATE_LEADOUT) {
                const DWORD elapsed = NowMs() - phaseStart_;
                out->done = elapsed < status_.total ? elapsed : status_.total;
            }
            return S_OK;
        }
    }
    // A session close reports through its progress object.
    ULONGLONG total = 0, position = 0;
    HRESULT result = S_OK;
    bool done = false;
    progress->Snapshot(&total, &position, &result, &done);
    progress->Release();
    out->state = done ? KWCDSTATE_FINISHED : KWCDSTATE_CLOSING;
    out->result = result;
    out->total = DWORD(total);
    out->done = DWORD(position < total ? position : total);
    return S_OK;
}

// Only asks for the end and returns without joining; the caller sees it through GetStatus when the
// worker has finished.
HRESULT KwCDBurnSession::Cancel() {
    {
        std::lock_guard<std::mutex> l(lock_);
        cancel_ = true;
    }
    // A reader inside the source and a writer waiting for data both come back at once; the
    // worker then ends in state 7 through the usual path.
    if (cancelSource_ && busy_) cancelSource_(context_);
    filled_.Wake();
    return S_OK;
}

HRESULT KwCDBurnSession::StartCloseSession() {
    if (workerStarted_) return E_FAIL;
    busy_ = true;
    try {
        worker_ = std::thread([this] { FinishWorker(CloseSession()); });
    } catch (...) {
        busy_ = false;
        return E_OUTOFMEMORY;
    }
    workerStarted_ = true;
    {
        std::lock_guard<std::mutex> l(lock_);
        ++stateSerial_;
    }
    stateChanged_.notify_all();
    return S_OK;
}

// Runs on the worker, either alone or as the last step of BurnTracks. The device call is followed
// by a wait for the progress object's Finish, and a failure reported there replaces the call's own
// success.
HRESULT KwCDBurnSession::CloseSession() {
    if (flags_ & KWCDBURN_TESTWRITE) return S_OK;  // a test burn never closes a session
    {
        std::lock_guard<std::mutex> l(lock_);
        if (closeProgress_) closeProgress_->Release();
        closeProgress_ = nullptr;
    }
    auto* progress = new (std::nothrow) KwCDCloseProgress();
    if (!progress) return E_OUTOFMEMORY;
    tCDRPARAMS_CLOSESESSION params{};
    params.one0 = 1;
    params.one1 = 1;
    params.progress = progress;
    params.flags = (mode_ == 0 || mode_ == 2 || mode_ == 3) ? 1 : 0;
    busy_ = true;
    {
        std::lock_guard<std::mutex> l(lock_);
        // The member takes over the reference made by new. It is kept after the close and given up
        // by the next close or by the destructor.
        closeProgress_ = progress;
        status_.state = KWCDSTATE_CLOSING;
        closing_ = true;
    }
    HRESULT hr = cdr_CloseSession(device_, &params);
    if (SUCCEEDED(hr)) {
        if (!progress->WaitDone(kCloseWaitMs)) {
            hr = KWERR_CDX_TIMEOUT;
        } else {
            ULONGLONG total, position;
            HRESULT result;
            bool done;
            progress->Snapshot(&total, &position, &result, &done);
            if (FAILED(result)) hr = result;
        }
    }
    std::lock_guard<std::mutex> l(lock_);
    closing_ = false;
    return hr;
}

// Without the track-at-once flag the disc is written in one pass. With it, audio writes the one
// track given to Init, and the other modes write each track of the TOC and then close the session.
HRESULT KwCDBurnSession::BurnWork() {
    if (!(flags_ & KWCDBURN_TRACKATONCE)) return BurnDisc();
    if (mode_ == 1) return BurnSingleTrack();
    return BurnTracks();
}

HRESULT KwCDBurnSession::PhaseEntry(void* context, DWORD code) {
    return static_cast<KwCDBurnSession*>(context)->OnPhase(code);
}

// Restarts done at zero for each state. Timed states also note their start, from which GetStatus
// works out progress; in the writing state BurnTrack adds the frames instead.
void KwCDBurnSession::SetPhaseState(DWORD state, DWORD total, bool timed) {
    {
        std::lock_guard<std::mutex> l(lock_);
        status_.state = state;
        status_.done = 0;
        status_.total = total;
        if (timed) phaseStart_ = NowMs();
        ++stateSerial_;
    }
    stateChanged_.notify_all();
}

// Reached directly from BurnTrack and through PhaseEntry, which BurnTrack installs as the device's
// callback. Codes other than 2, 3 and 4 leave the status alone and are only recorded in the
// device.
HRESULT KwCDBurnSession::OnPhase(DWORD code) {
    if (code == 2) SetPhaseState(KWCDSTATE_LEADIN, leadInTime_, true);
    else if (code == 3) SetPhaseState(KWCDSTATE_WRITING, writeFrames_, false);
    else if (code == 4) SetPhaseState(KWCDSTATE_LEADOUT, leadOutTime_, true);
    if (device_) device_->phase = code;
    return S_OK;
}

HRESULT KwCDBurnSession::WaitProcessTime() {
    DWORD ms = 0;
    KwCD_GetProcessTime(device_, 0, &ms);
    const DWORD start = NowMs();
    while (NowMs() - start < ms && !cancel_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return S_OK;
}

// Asks at least once, then every 100 ms until a disc is present, the time is up or a cancel comes;
// the last two give KWERR_CDI_NODISC. A disc that is present but unsuitable ends the wait at once
// with KWERR_CDI_BADDISC.
HRESULT KwCDBurnSession::WaitForMedia(BOOL requireBlank, BOOL noWait) {
    HRESULT result = KWERR_CDI_NODISC;
    DWORD wait = 0;
    if (!noWait) KwCD_GetProcessTime(device_, 1, &wait);
    const DWORD start = NowMs();
    do {
        _mediainfo info{};
        if (SUCCEEDED(cdr_GetMediaInfo(device_, &info)) && (info.flags & CDRMEDIA_PRESENT)) {
            result = ((info.flags & CDRMEDIA_READONLY) || (requireBlank && (info.flags & CDRMEDIA_NOTBLANK)))
                         ? KWERR_CDI_BADDISC
                         : S_OK;
            break;
        }
        if (NowMs() - start >= wait || cancel_) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } while (true);
    return result;
}

HRESULT KwCDBurnSession::EjectAndReload() {
    cdr_Eject(device_, 1);
    WaitProcessTime();
    // Only a drive with this capability bit gets the second tray call and the wait for a blank
    // disc. The outcome of that wait is not passed on.
    if (caps_.trayFlags & 2) {
        cdr_Eject(device_, 0);
        WaitForMedia(1, 0);
    }
    return S_OK;
}

HRESULT KwCDBurnSession::BurnDisc() {
    const HRESULT hr = WaitForMedia(1, 0);
    return FAILED(hr) ? hr : BurnTrack();
}

HRESULT KwCDBurnSession::BurnSingleTrack() {
    // A blank disc is not required here, so a track can be added after earlier ones.
    HRESULT hr = WaitForMedia(0, 0);
    if (SUCCEEDED(hr)) hr = BurnTrack();
    // Only a track that is on the disc counts as written.
    if (SUCCEEDED(hr) && notify_) notify_->TrackWritten();
    return hr;
}

HRESULT KwCDBurnSession::BurnTracks() {
    HRESULT hr = WaitForMedia(1, 0);
    if (FAILED(hr)) return hr;
    const DWORD n = cdrtoc_GetTrackCount(toc_);
    for (DWORD i = 0; i < n; ++i) {
        _track* t = cdrtoc_GetTrack(toc_, i);
        if (!t) return KWERR_CDX_NOTRACK;
        track_ = t;
        // Counted from 1; -1 stands for no track in progress.
        currentTrack_ = LONG(i + 1);
        hr = BurnTrack();
        if (FAILED(hr)) {
            currentTrack_ = -1;
            return hr;
        }
        SetPhaseState(KWCDSTATE_TRACKDONE, 0, false);
    }
    hr = CloseSession();
    currentTrack_ = -1;
    return hr;
}

DWORD KwCDBurnSession::IOBufferSize(void* port) { return KwScsi_GetIOBufferSize(static_cast<HKWSCSIPORT>(port)); }

// One write pass, over the whole disc or over track_. Each stage runs only if those before it
// succeeded, and the cleanup at the end runs in every case, so a failure leaves no reader, open
// port or port pointer behind.
HRESULT KwCDBurnSession::BurnTrack() {
    const bool dao = !(flags_ & KWCDBURN_TRACKATONCE);
    device_->port = nullptr;
    device_->phaseProc = PhaseEntry;
    device_->phaseContext = this;
    HKWSCSIPORT port = nullptr;
    bool begun = false;
    HRESULT result = cdr_TestConfigured(&device_->des);
    // The simulator, and a device without both ids, gets no port; device_->port then stays null
    // and no error is raised.
    if (SUCCEEDED(result) && !cdr_IsSimulator(&device_->des) && device_->des.ids[1] != -1 && device_->des.ids[2] != -1) {
        DWORD size = 0;
        port = KwScsi_Open(device_->des.ids[1], device_->des.ids[2], &size);
        if (!port) result = KWERR_CDX_NOPORT;
        device_->port = port;
    }
    bool readerStarted = false;
    if (SUCCEEDED(result)) {
        DWORD frames = 0;
        if (dao) {
            // Must come before StartReader, which sizes the buffers from the bytes per frame
            // filled in here.
            cdrtoc_FillBytesPerFrame(toc_);
            const _track* first = cdrtoc_GetTrack(toc_, 0);
            frames = first ? toc_->leadOut - first->pregapStart : 0;
        } else {
            cdrtrack_FillBytesPerFrameTAO(track_);
            frames = track_->length;
        }
        const DWORD index = cdr_DataRateToSpeedIndex(speed_);
        // The capability times are divided by the speed index: 60000 ms at index 4 gives 15000.
        leadInTime_ = caps_.leadInTime / index;
        leadOutTime_ = caps_.leadOutTime / index;
        writeFrames_ = frames;
        result = StartReader();
        readerStarted = SUCCEEDED(result);
        if (SUCCEEDED(result)) {
            AutoInsert_HotEnable(FALSE);
            OnPhase(0);
            // A track-at-once pass enters the lead-in state here; in a whole-disc pass the state
            // changes only when a phase code arrives through PhaseEntry.
            if (!dao) OnPhase(2);
            result = BeginWrite(frames);
            begun = SUCCEEDED(result);
        }
        DWORD remaining = begun ? frames : 0;
        DWORD lastWrite = NowMs();
        while (begun && remaining > 0) {
            // With throttling, a nearly empty queue makes the writer pause until the reader has
            // used up its free buffers or ended, rather than writing single buffers as they
            // trickle in. The last two frames are not worth the pause.
            if (device_->throttle && filled_.Count() < 2 && remaining > 2) WaitBufferAvailable(kStatusWaitMs);
            Node* node = filled_.Pop(true, &cancel_);
            if (!node || cancel_) {
                // A cancel ends the pass at the next buffer, whatever the reader made of it.
                if (node && node != &endNode_) free_.Push(node);
                result = KWERR_CDX_CANCELLED;
                break;
            }
            if (node->status == KWCD_ENDOFDATA) break;
            // A short read arrives here as the node's status, so an incomplete buffer is never
            // written.
            if (node->status != S_OK) {
                result = node->status;
                break;
            }
            tCDRPARAMS_WRITE w{node->data, node->frames, node->bytesPerFrame};
            const HRESULT answer = cdr_SendCommand(device_, CDRCMD_WRITE, &w);
            if (answer != S_OK) {
                result = cdr_TestUnderRunTAO(device_, dao ? 1 : 0, cdr_TestIOCTLError(device_, answer));
                break;
            }
            {
                std::lock_guard<std::mutex> l(lock_);
                status_.done += node->frames;
                status_.filled = filled_.Count();
                const DWORD now = NowMs();
                const DWORD elapsed = now - lastWrite;
                // Bytes per second since the previous write: 26 frames of 2352 bytes in 50 ms give
                // 61152 * 1000 / 50 = 1223040. The product is made in 64 bits, and an elapsed time
                // of zero gives 0 instead of a division by zero.
                status_.writeRate = elapsed ? DWORD(ULONGLONG(node->bytesPerFrame) * node->frames * 1000 / elapsed) : 0;
                lastWrite = now;
            }
            if (cancel_) {
                result = KWERR_CDX_CANCELLED;
                break;
            }
            // Copied before the push, because from then on the reader owns the node and may
            // shorten its frame count for the last buffer.
            const DWORD nodeFrames = node->frames;
            free_.Push(node);
            remaining -= nodeFrames < remaining ? nodeFrames : remaining;
        }
        {
            std::lock_guard<std::mutex> l(lock_);
            status_.filled = 0;
            status_.filledHigh = 0;
        }
        if (begun) {
            // A begun write is always ended, also after a failure or a cancel, and the command is
            // told the result so far. The error state is saved around it so that the first error
            // is reported, not one caused by the ending.
            tCDRPARAMS_ENDWRITE e{dao ? toc_ : nullptr, dao ? nullptr : track_, result};
            tCDR_ERRORDATA saved{};
            if (FAILED(result)) cdr_GetErrorState(device_, &saved);
            const HRESULT answer = cdr_SendCommand(device_, CDRCMD_ENDWRITE, &e);
            if (FAILED(result)) cdr_SetErrorState(device_, &saved);
            else result = cdr_TestIOCTLError(device_, answer);
        }
    }
    // The reader goes first, since stopping it also frees the buffers; the port is closed once no
    // more writes can follow.
    if (readerStarted) StopReader();
    if (port) KwScsi_Close(port);
    device_->port = nullptr;
    AutoInsert_HotEnable(TRUE);
    return result;
}

HRESULT KwCDBurnSession::BeginWrite(DWORD frames) {
    if (!device_) return E_INVALIDARG;
    tCDRPARAMS_BEGINWRITE b{};
    const bool dao = !(flags_ & KWCDBURN_TRACKATONCE);
    b.toc = dao ? toc_ : nullptr;
    b.track = dao ? nullptr : track_;
    b.frames = frames;
    b.writeType = BYTE(mode_ == 1 ? 0 : mode_ == 2 ? 3 : 1);
    const HRESULT answer = cdr_SendCommand(device_, CDRCMD_BEGINWRITE, &b);
    // Any nonzero answer is translated, not just a failing one.
    return answer ? cdr_TestIOCTLError(device_, answer) : S_OK;
}

void KwCDBurnSession::SignalBufferAvailable() {
    {
        std::lock_guard<std::mutex> l(bufferLock_);
        bufferSignal_ = true;
    }
    bufferAvailable_.notify_all();
}

// The flag keeps a signal that came before the wait, and each wait uses it up. False means that
// the time ran out.
bool KwCDBurnSession::WaitBufferAvailable(DWORD ms) {
    std::unique_lock<std::mutex> l(bufferLock_);
    const bool got = bufferAvailable_.wait_for(l, std::chrono::milliseconds(ms), [&] { return bufferSignal_ || cancel_.load(); });
    bufferSignal_ = false;
    return got;
}

// Prepares everything the reader touches before its thread exists, so none of this needs a lock
// except the status. On failure no thread is left and the block is freed, so BurnTrack calls
// StopReader only after a success.
HRESULT KwCDBurnSession::StartReader() {
    free_.Reset();
    filled_.Reset();
    readerStop_ = false;
    readerFinished_ = false;
    framesRead_ = 0;
    bufferSignal_ = false;
    DWORD bytesPerFrame = 2352;
    if (flags_ & KWCDBURN_TRACKATONCE) {
        totalFrames_ = track_ ? track_->length : 0;
        bytesPerFrame = track_ ? track_->bytesPerFrame : 2352;
    } else {
        const _track* first = cdrtoc_GetTrack(toc_, 0);
        totalFrames_ = first ? toc_->leadOut - first->pregapStart : 0;
        bytesPerFrame = first ? first->bytesPerFrame : 2352;
    }
    // Zero would make every read empty and would be a divisor in the read speed.
    if (bytesPerFrame == 0) bytesPerFrame = 2352;
    {
        std::lock_guard<std::mutex> l(lock_);
        status_.buffers = KWCD_BUFFERS;
        status_.buffersHigh = 0;
    }
    // Rounded down to whole 2048-byte blocks: 65535 becomes 63488.
    ioSize_ = IOBufferSize(device_->port) / 2048 * 2048;
    // A transfer that cannot hold one whole frame would give buffers of no frames and a reader
    // that never advances.
    if (ioSize_ < KWCD_MINIOSIZE) return KWERR_CDX_IOSIZE;
    block_ = static_cast<BYTE*>(std::calloc(1, size_t(KWCD_BUFFERS) * ioSize_ + 2048));
    if (!block_) return E_OUTOFMEMORY;
    // Moves the start up to a 2048-byte boundary, for which the block has 2048 spare bytes. An
    // address 16 past a boundary moves by 2032; an aligned one moves by 0 because of the outer
    // mask.
    BYTE* base = block_ + ((2048 - (reinterpret_cast<uintptr_t>(block_) & 2047)) & 2047);
    // Frames are counted at 2480 bytes, so frames up to that size fit: 65536 bytes hold 26 frames,
    // which at 2352 bytes fill 61152.
    const DWORD framesPerBuffer = ioSize_ / KWCD_MINIOSIZE;
    for (DWORD i = 0; i < KWCD_BUFFERS; ++i) {
        nodes_[i] = Node{base + size_t(i) * ioSize_, framesPerBuffer * bytesPerFrame, framesPerBuffer, bytesPerFrame, S_OK};
        free_.Push(&nodes_[i]);
    }
    // Neither marker carries data or enters the circulation of buffers: the wake node gets the
    // reader out of its wait, the end node tells the writer that nothing follows.
    wakeNode_ = Node{};
    endNode_ = Node{nullptr, 0, 0, bytesPerFrame, KWCD_ENDOFDATA};
    try {
        reader_ = std::thread([this] { ReadWork(); });
    } catch (...) {
        std::free(block_);
        block_ = nullptr;
        return E_OUTOFMEMORY;
    }
    // Holds the burn back until the reader has filled every free buffer or ended, or the time is
    // up.
    if (flags_ & KWCDBURN_WAITFULL) WaitBufferAvailable(kStatusWaitMs);
    return S_OK;
}

// The first Pop does not wait, so that an empty free queue can be announced as "buffers full"
// before the reader sleeps for the writer to return one.
HRESULT KwCDBurnSession::ReadWork() {
    while (framesRead_ < totalFrames_) {
        Node* node = free_.Pop(false, nullptr);
        if (!node) {
            SignalBufferAvailable();
            node = free_.Pop(true, &readerStop_);
        }
        if (readerStop_ || !node || node == &wakeNode_) break;
        const DWORD left = totalFrames_ - framesRead_;
        // Trims the last buffer: of 1000 frames at 26 each, 38 buffers take 988 and the last is
        // cut to 12. The loop ends after it, so the shortened node is not filled again in this
        // pass.
        if (node->frames > left) {
            node->frames = left;
            node->bytes = left * node->bytesPerFrame;
        }
        const DWORD start = NowMs();
        const DWORD got = read_ ? read_(context_, node->data, node->bytes) : 0;
        const DWORD elapsed = NowMs() - start;
        if (elapsed) {
            std::lock_guard<std::mutex> l(lock_);
            // Hundredths of the speed of 75 frames a second: 26 frames in 50 ms give 2600000 / 75
            // / 50 = 693, or 6.93 times. A read too quick to measure keeps the previous figure.
            status_.readSpeed =
                DWORD(ULONGLONG(got) * 100000 / (ULONGLONG(node->bytesPerFrame) * 75) / elapsed);
        }
        node->status = got < node->bytes ? KWERR_CDX_SHORTREAD : S_OK;
        framesRead_ += node->frames;
        filled_.Push(node);
    }
    // Releases a writer waiting for full buffers that will not come; the end node then follows the
    // last data, also after a stop.
    SignalBufferAvailable();
    filled_.Push(&endNode_);
    readerFinished_ = true;
    return S_OK;
}

// May be called more than once. The block is freed only after the join, since the reader writes
// into it, and the join waits for a read in progress to return.
HRESULT KwCDBurnSession::StopReader() {
    if (reader_.joinable()) {
        readerStop_ = true;
        free_.Push(&wakeNode_);
        free_.Wake();
        reader_.join();
    }
    free_.Reset();
    filled_.Reset();
    std::free(block_);
    block_ = nullptr;
    return S_OK;
}

// --- close progress -------------------------------------------------------------------------

HRESULT KwCDCloseProgress::QueryInterface(REFIID, void** out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
}
ULONG KwCDCloseProgress::AddRef() { return ULONG(++refs_); }
ULONG KwCDCloseProgress::Release() {
    const LONG n = --refs_;
    if (n == 0) delete this;
    return ULONG(n);
}
// Clears done_, so a WaitDone after this waits for a new Finish. The total of 100 stands until
// SetTotal gives another.
HRESULT KwCDCloseProgress::Begin() {
    std::lock_guard<std::mutex> l(lock_);
    done_ = false;
    total_ = 100;
    start_ = NowMs();
    text_[0] = 0;
    return S_OK;
}
HRESULT KwCDCloseProgress::SetText(const char* text) {
    std::lock_guard<std::mutex> l(lock_);
    // Copies at most 511 characters; the last byte stays zero from the initialiser and ends a
    // longer text. Null counts as empty.
    std::strncpy(text_, text ? text : "", sizeof text_ - 1);
    return S_OK;
}
HRESULT KwCDCloseProgress::SetTotal(ULONGLONG total) {
    std::lock_guard<std::mutex> l(lock_);
    total_ = total;
    return S_OK;
}
HRESULT KwCDCloseProgress::SetPosition(ULONGLONG position) {
    std::lock_guard<std::mutex> l(lock_);
    position_ = position;
    return S_OK;
}
HRESULT KwCDCloseProgress::SetValue3(ULONGLONG value) {
    std::lock_guard<std::mutex> l(lock_);
    value3_ = value;
    return S_OK;
}
HRESULT KwCDCloseProgress::SetValue4(ULONGLONG value) {
    std::lock_guard<std::mutex> l(lock_);
    value4_ = value;
    return S_OK;
}
HRESULT KwCDCloseProgress::Nop() { return S_OK; }
BOOL KwCDCloseProgress::IsRunning() {
    std::lock_guard<std::mutex> l(lock_);
    return done_ ? 0 : 1;
}
// Result and flag change under one lock, so whoever sees done also sees its result.
HRESULT KwCDCloseProgress::Finish(HRESULT result) {
    {
        std::lock_guard<std::mutex> l(lock_);
        result_ = result;
        done_ = true;
    }
    cv_.notify_all();
    return S_OK;
}
// Returns at once if Finish came before the wait, because the condition is tested first.
bool KwCDCloseProgress::WaitDone(DWORD ms) {
    std::unique_lock<std::mutex> l(lock_);
    return cv_.wait_for(l, std::chrono::milliseconds(ms), [&] { return done_; });
}
// All four values are read under one lock, so they belong to the same moment.
void KwCDCloseProgress::Snapshot(ULONGLONG* total, ULONGLONG* position, HRESULT* result, bool* done) {
    std::lock_guard<std::mutex> l(lock_);
    *total = total_;
    *position = position_;
    *result = result_;
    *done = done_;
}
