// The video preview object and its "VideoRender" thread: a small locked command queue (at most
// one show and one seek waiting), the play loop paced on the project or stream clock, showing a
// frame (render, draw, release), Copy Frame, and the display statistics. Faults on the thread
// take the program's crash path like any other thread's.
#include "app/video/videopreview.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/media.h"
#include "app/project/media/videolist.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/video/videodrv.h"
#include "kernel/foundation/crashreport.h"
#include "kernel/foundation/uilook.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwimaging.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/clipboard.h"
#include "platform/com.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "platform/sync.h"
#include "platform/window.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Shows video frames in a window or on the selected external device, from one worker thread fed by
// a command queue. Queue wakes Run; ShowFrame gets a frame from the render callback in mode 1 or
// from the attached stream in mode 0, and Present delivers it. Halt and Stop wait until the thread
// has taken them, so the frame in progress is finished when they return. queueLock_ guards the
// queue, slotMutex_ the clocks and the timing ring, cs_ the stream, loop and rectangle. The
// functions after the class do the frame, scaling and size arithmetic and keep the pane hooks.
std::atomic<bool> g_copyFrame{false};
// Borrowed pointers without a reference: VideoPreview_SetOutputs must clear them before the
// objects go away.
IKwAXVideoPreview* g_outputs[2] = {nullptr, nullptr};
VideoPaneHooks g_pane{};

struct Command {
    LONG code;
    LONGLONG position;
};

constexpr int kQueue = 16;
// How many frame intervals the display rate is averaged over; GetStats reports the filled share as
// m / 32.
constexpr int kRing = 32;

// Positions count 100 ns units. The addend makes up for rounded positions: 333,333 at 30 frames a
// second gives 0.999999, which would be cut to frame 0, but 1.000009 gives frame 1.
double FrameAtExact(LONGLONG position, double rate) {
    return double(position) * 1e-7 * rate + 0.00001;
}

class VideoPreviewObject final : public IKwAXVideoPreview {
public:
    VideoPreviewObject() {
        InitializeCriticalSection(&cs_);
        InitializeCriticalSection(&queueLock_);
    }

    // --- IUnknown ---
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IKwAXVideoPreview) return E_NOINTERFACE;
        AddRef();
        *out = static_cast<IKwAXVideoPreview*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = --refs_;
        // The destructor waits for the render thread, so the last reference must not be dropped on
        // that thread.
        if (n == 0) delete this;
        return ULONG(n > 0 ? n : 0);
    }

    // --- the operations ---
    HRESULT STDMETHODCALLTYPE Start(HWND window, const VideoPreviewStartInfo* info) override {
        if (!info) return E_POINTER;
        // While this is false, shows, seeks and the waiting commands are refused. It turns true at
        // the very end, so a failed Start leaves them refused.
        started_ = false;
        // The events are made once and kept over later starts. wake_ is reset by hand, in Take;
        // the other two reset themselves when a wait on them ends.
        if (!wake_) wake_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!interrupt_) interrupt_ = CreateEventA(nullptr, FALSE, TRUE, nullptr);
        if (!done_) done_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!wake_ || !interrupt_ || !done_) return E_OUTOFMEMORY;
        // Refuses while an output block exists, so a second Start needs VideoRender_FreeOutput
        // first.
        HRESULT hr = SetupOutput(info);
        if (FAILED(hr)) return hr;
        window_ = window;
        // The thread outlives the output block: after a teardown the next Start finds it waiting
        // and uses it again.
        if (!thread_) {
            thread_ = CreateThread(nullptr, 0, &VideoPreviewObject::ThreadProc, this, 0, nullptr);
            if (!thread_) {
                // Without this the block would stay set up and the next Start would be refused.
                FreeOutput();
                return E_OUTOFMEMORY;
            }
        }
        started_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PlayProject() override { return Play(1); }
    // Without a started thread nothing would take the command: E_FAIL rather than a wait
    // without end.
    HRESULT STDMETHODCALLTYPE Halt() override { return Sync(VPCMD_HALT); }
    HRESULT STDMETHODCALLTYPE Stop() override { return Sync(VPCMD_STOP); }
    HRESULT STDMETHODCALLTYPE Prepare(LONGLONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ShowFrameAt(LONGLONG position) override {
        if (!started_) return E_FAIL;
        if (mode_ == 0) PrepareDeviceFrame();
        // Forgets the hint the render callback left with the last frame, since this position need
        // not follow it.
        hint_ = -1;
        // Replaces a show still waiting, so quick scrubbing draws the newest position and not each
        // one passed on the way.
        Queue(VPCMD_SHOW, position, true);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved12(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AttachStream(IUnknown* stream) override {
        if (stream) {
            SetMode(0);  // stops a running play loop before the lock is taken
            EnterCriticalSection(&cs_);
            if (stream_) stream_->Release();
            stream_ = nullptr;
            // QueryInterface brings a reference of its own, which keeps the stream alive until it
            // is replaced, detached or the object ends.
            const HRESULT hr = stream->QueryInterface(IID_IKwReadVideoStream, reinterpret_cast<void**>(&stream_));
            if (SUCCEEDED(hr) && stream_) {
                double rate = 0, aspect = 1.0;
                stream_->GetFrameRate(&rate, &aspect);
                streamRate_ = rate;
            }
            LeaveCriticalSection(&cs_);
            // Called after cs_ is left. It takes the device list's lock, and ShowFrame takes that
            // lock before cs_; taking them here in the opposite order could leave both threads
            // waiting for each other.
            PrepareDeviceFrame();
            return hr;
        }
        // The stream's play loop is stopped and the mode changed first, so the thread no longer
        // draws from the stream when it is released.
        SetMode(1);
        EnterCriticalSection(&cs_);
        if (stream_) stream_->Release();
        stream_ = nullptr;
        LeaveCriticalSection(&cs_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PlayStream() override {
        PrepareDeviceFrame();
        return Play(0);
    }
    HRESULT STDMETHODCALLTYPE HaltToProject() override {
        const HRESULT hr = Halt();
        SetMode(1);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE StopStream() override {
        if (!started_) return E_FAIL;
        Stop();
        return E_NOTIMPL;  // the stop has happened; callers ignore the answer
    }
    HRESULT STDMETHODCALLTYPE Seek(LONGLONG position) override {
        if (!started_) return E_FAIL;
        Queue(VPCMD_SEEK, position, true);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved18(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved19(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetStreamClock(VideoPreviewClock* clock) override {
        return KeepClock(&streamClock_, clock);
    }
    HRESULT STDMETHODCALLTYPE ChangeFormat(const BITMAPINFOHEADER* header, const void* format) override {
        if (!header) return E_POINTER;
        // The thread converts into and draws from display_, so its frame must be finished before
        // the buffer is freed below.
        Stop();
        if (format) std::memcpy(format_, format, sizeof(format_));
        if (display_) KwDibFree(display_, 0);
        display_ = nullptr;
        // A top-down picture has a negative height; the buffer is made from its size without the
        // sign.
        const LONG h = header->biHeight < 0 ? -header->biHeight : header->biHeight;
        const HRESULT hr = KwDibAlloc(&display_, KWPT_RGBA32, header->biWidth, h, nullptr, 0, KWDIBALLOC_ZEROINIT);
        if (FAILED(hr)) {
            FreeOutput();
            return hr;
        }
        sourceType_ = LONG(KwGetPixelType(header));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetFrameRate(double rate) override {
        projectRate_ = rate;
        // The render callback receives the format block, so the rate is written there as well as
        // in the field.
        std::memcpy(format_ + 8, &rate, sizeof(rate));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetDestRect(const RECT* rect, DWORD) override {
        if (!rect) return E_POINTER;
        EnterCriticalSection(&cs_);
        dest_ = *rect;
        LeaveCriticalSection(&cs_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetWindow(HWND window) override {
        window_ = window;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProjectClock(VideoPreviewClock* clock) override {
        return KeepClock(&projectClock_, clock);
    }
    HRESULT STDMETHODCALLTYPE GetStats(VideoPreviewStats* out) override {
        if (!out) return E_POINTER;
        const double nominal = Rate();
        double display = nominal, fill = 0;
        if (state_ == VPCMD_PLAY) {
            WaitForSingleObject(slotMutex_, INFINITE);
            // intervals_ goes on counting past the ring's size, so the number of valid entries is
            // capped at 32.
            const LONG m = intervals_ < kRing ? intervals_ : kRing;
            if (m > 0) {
                LONGLONG sum = 0;
                for (LONG i = 0; i < m; ++i) sum += ring_[i];
                // An average interval of 400,000 units is 0.04 s, shown as 25 frames a second.
                // Averages of 0.1 ms or less are ignored and leave the nominal rate.
                const double seconds = double(sum / m) * 1e-7;
                if (seconds > 0.0001) {
                    display = 1.0 / seconds;
                    fill = m * 0.03125;
                }
            }
            ReleaseMutex(slotMutex_);
        }
        // Takes small measuring errors out and never reports more than the nominal rate: 29.85
        // against 29.97 is shown as 29.97, while 29.5 stays.
        if (display + 0.2 > nominal) display = nominal;
        out->displayRate = display;
        out->ringFill = fill;
        out->nominalRate = nominal;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved27(DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved28(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetMode(LONG mode) override {
        // Asking for the mode already in force stops nothing. A repeated Play therefore relies on
        // its queued command to end the running loop and start it anew.
        if (mode == mode_) return S_OK;
        // Stopped before the mode changes, because the thread chooses clock, rate and frame source
        // by mode_ and would otherwise switch them in the middle of a loop.
        const HRESULT hr = mode_ == 1 ? Stop() : StopStream();
        mode_ = mode;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Reserved30(DWORD, DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetPreviewInfo(BYTE* info16, LONG* value) override {
        if (info16) std::memset(info16, 0, 16);
        if (value) *value = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetLoop(LONG enabled, LONGLONG start, LONGLONG length) override {
        EnterCriticalSection(&cs_);
        // A negative start or length keeps the earlier value, so the loop can be switched without
        // giving its range again. The three values change together under cs_, and ShowFrame copies
        // them the same way.
        if (start >= 0) loopStart_ = start;
        if (length >= 0) loopLength_ = length;
        loopEnabled_ = enabled;
        LeaveCriticalSection(&cs_);
        return S_OK;
    }

    LONGLONG LastShown() const { return lastShown_; }
    // The thread's frame in progress finished first: it reads the block.
    HRESULT TearDownOutput() {
        Stop();
        return FreeOutput();
    }

private:
    ~VideoPreviewObject() {
        if (thread_) {
            // Put at the front, so commands still waiting are not carried out. The wait that
            // follows must end before the events, the output block and the stream are freed, since
            // the thread uses them.
            Queue(VPCMD_QUIT, 0, false, true);
            WaitForSingleObject(thread_, INFINITE);
            CloseHandle(thread_);
        }
        for (HANDLE h : {wake_, interrupt_, done_})
            if (h) CloseHandle(h);
        if (initialised_) FreeOutput();
        if (stream_) stream_->Release();
        if (deviceFrame_) KwDibFree(deviceFrame_, 0);
        DeleteCriticalSection(&queueLock_);
        DeleteCriticalSection(&cs_);
    }

    HRESULT SetupOutput(const VideoPreviewStartInfo* info) {
        if (initialised_) return E_INVALIDARG;
        projectRate_ = info->frameRate;
        std::memset(format_, 0, sizeof(format_));
        if (info->videoFormat) std::memcpy(format_, info->videoFormat, sizeof(format_));
        render_ = info->render;
        release_ = info->release;
        callbackData_ = info->callbackData;
        // Created owned by this thread and let go once both clocks are in.
        slotMutex_ = CreateMutexA(nullptr, TRUE, nullptr);
        if (!slotMutex_) return E_FAIL;
        projectClock_ = info->projectClock;
        streamClock_ = info->streamClock;
        // The block keeps its own references to the clocks; FreeOutput or KeepClock gives them
        // back.
        if (projectClock_) projectClock_->AddRef();
        if (streamClock_) streamClock_->AddRef();
        ReleaseMutex(slotMutex_);
        const BITMAPINFOHEADER* header = info->frameHeader;
        // Without a header, or with a zero size, a 4 by 3 buffer is made, so display_ exists
        // whenever the block is set up.
        const LONG w = header ? header->biWidth : 4,
                   h = header ? (header->biHeight < 0 ? -header->biHeight : header->biHeight) : 3;
        HRESULT hr = KwDibAlloc(&display_, KWPT_RGBA32, w > 0 ? w : 4, h > 0 ? h : 3, nullptr, 0, KWDIBALLOC_ZEROINIT);
        if (FAILED(hr)) {
            // Gives back the mutex and the clock references already taken; FreeOutput tests each
            // member and copes with a half-made block.
            FreeOutput();
            return hr;
        }
        sourceType_ = header ? LONG(KwGetPixelType(header)) : KWPT_RGBA32;
        hint_ = -1;
        // Set last: ShowFrame returns at once while this is false and so does not use a block that
        // is still being filled.
        initialised_ = true;
        return S_OK;
    }

    // Whether a device's uncompressed format is that of `frame`.
    static bool SameDeviceFormat(const KwVideoOutInfo* info, const BITMAPINFOHEADER* frame) {
        // Null on either side is no match, so a device that cannot tell its format gets no frame
        // read straight for it.
        return info && frame && KwVideoOut_Uncompressed(info->fourCC) && LONG(info->width) == frame->biWidth &&
               LONG(info->height) == frame->biHeight && WORD(info->bitCount) == frame->biBitCount;
    }

    // On the UI thread, before the stream mode shows frames: a frame buffer in the format of
    // the selected device when it takes uncompressed 24 or 32-bit frames, so that the render
    // thread reads into it without allocating. Nothing changes when the buffer already fits.
    void PrepareDeviceFrame() {
        VideoOutputManager* manager = VideoDrv_Manager();
        BOOL unavailable = FALSE;  // the frames report a missing device, not this
        VideoOutputDevice* device =
            std::atomic_ref<BOOL>(Prefs_Get()->enableExternalMonitor).load(std::memory_order_relaxed) ? VideoDrv_LockSelected(manager, &unavailable) : nullptr;
        KwVideoOutInfo info{};
        const KwVideoOutInfo* format = device ? VideoDrv_GetDeviceFormat(device) : nullptr;
        // Copied because the block belongs to the device record and may be rewritten once the
        // device list is unlocked.
        if (format) info = *format;
        VideoDrv_Unlock(manager, device);
        const bool usable = format && KwVideoOut_Uncompressed(info.fourCC) && info.width > 0 && info.height > 0 &&
                            (info.bitCount == 24 || info.bitCount == 32);
        EnterCriticalSection(&cs_);
        // When the device takes no such frames, having no buffer is the right state, and an old
        // buffer is replaced by null below.
        const bool fits = usable ? SameDeviceFormat(&info, deviceFrame_) : !deviceFrame_;
        LeaveCriticalSection(&cs_);
        if (fits) return;
        // Allocated before cs_ is taken and the old buffer freed after it is left, so a frame
        // being drawn is held up for no more than the pointer swap. If the allocation fails the
        // buffer becomes null and frames go through display_.
        BITMAPINFOHEADER* made = nullptr;
        if (usable && FAILED(KwDibAlloc(&made, info.bitCount == 32 ? KWPT_RGBA32 : KWPT_RGB24, info.width,
                                        info.height, nullptr, 0, KWDIBALLOC_ZEROINIT)))
            made = nullptr;
        EnterCriticalSection(&cs_);
        std::swap(made, deviceFrame_);
        LeaveCriticalSection(&cs_);
        if (made) KwDibFree(made, 0);
    }

    HRESULT FreeOutput() {
        if (slotMutex_) CloseHandle(slotMutex_);
        slotMutex_ = nullptr;
        if (projectClock_) projectClock_->Release();
        if (streamClock_) streamClock_->Release();
        projectClock_ = streamClock_ = nullptr;
        if (display_) KwDibFree(display_, 0);
        display_ = nullptr;
        // Remembered so that the answer tells whether a finished block was freed. The thread must
        // be past its last frame before this runs, as TearDownOutput makes sure with Stop.
        const bool was = initialised_;
        initialised_ = false;
        render_ = nullptr;
        release_ = nullptr;
        projectRate_ = 0;
        return was ? S_OK : E_INVALIDARG;
    }

    HRESULT KeepClock(VideoPreviewClock** slot, VideoPreviewClock* clock) {
        // Keeps ReadClock from using a clock while it is released. Before Start and after a
        // teardown there is no mutex, and the slot is changed directly.
        if (slotMutex_) WaitForSingleObject(slotMutex_, INFINITE);
        if (*slot) (*slot)->Release();
        *slot = clock;
        if (clock) clock->AddRef();
        if (slotMutex_) ReleaseMutex(slotMutex_);
        return S_OK;
    }

    double Rate() {
        EnterCriticalSection(&cs_);
        double rate = mode_ == 1 ? projectRate_.load() : streamRate_;
        // A stream that gives no rate is played at the rate from the preferences.
        if (mode_ == 0 && rate == 0.0) rate = Prefs_Get()->videoFrameRate;
        LeaveCriticalSection(&cs_);
        return rate;
    }

    // --- the command queue ---
    void Drop(LONG code) {
        // Closes the gaps in place and keeps the order of the other commands. The caller holds
        // queueLock_.
        int kept = 0;
        for (int i = 0; i < queued_; ++i)
            if (queue_[i].code != code) queue_[kept++] = queue_[i];
        queued_ = kept;
    }
    void Queue(LONG code, LONGLONG position, bool replace, bool front = false) {
        EnterCriticalSection(&queueLock_);
        if (replace) Drop(code);
        // With 16 commands waiting, the waiting show is given up first; a later show can stand in
        // for it.
        if (queued_ == kQueue) Drop(VPCMD_SHOW);
        if (queued_ < kQueue) {
            if (front) {
                std::memmove(queue_ + 1, queue_, sizeof(Command) * size_t(queued_));
                queue_[0] = {code, position};
            } else {
                queue_[queued_] = {code, position};
            }
            ++queued_;
        }
        LeaveCriticalSection(&queueLock_);
        // Two events because the thread may wait in two places: wake_ lets an idle Run go on,
        // interrupt_ cuts short the wait for the next frame in PlayLoop.
        SetEvent(wake_);
        SetEvent(interrupt_);
    }
    bool Take(Command* out) {
        EnterCriticalSection(&queueLock_);
        const bool any = queued_ > 0;
        *out = any ? queue_[0] : Command{0, 0};
        if (any) std::memmove(queue_, queue_ + 1, sizeof(Command) * size_t(--queued_));
        // Reset under the queue lock, while Queue sets the event after adding its command. A
        // command added later therefore sets it again, and one just taken causes at worst an empty
        // wake-up.
        ResetEvent(wake_);
        LeaveCriticalSection(&queueLock_);
        return any;
    }
    bool Pending() {
        EnterCriticalSection(&queueLock_);
        const bool any = queued_ > 0;
        LeaveCriticalSection(&queueLock_);
        return any;
    }
    HRESULT Play(LONG mode) {
        // Stops the loop of the other mode first. The drop below then leaves one play waiting,
        // however often playing is asked for.
        SetMode(mode);
        EnterCriticalSection(&queueLock_);
        Drop(VPCMD_PLAY);
        LeaveCriticalSection(&queueLock_);
        Queue(VPCMD_PLAY, 0, false);
        // Only a loop waiting at this moment is let go.
        ResetEvent(interrupt_);
        return S_OK;
    }
    HRESULT Sync(LONG code) {
        if (!started_ || !thread_) return E_FAIL;
        // Clears an answer left from an earlier call, which would end the wait too soon. Commands
        // queued before this one run first, and a play loop ends because something is pending. The
        // render thread itself must not call this: it would wait for its own answer.
        ResetEvent(done_);
        Queue(code, 0, false);
        WaitForSingleObject(done_, INFINITE);
        return S_OK;
    }

    // --- the thread ---
    static DWORD WINAPI ThreadProc(LPVOID self) {
        // A fault here is reported and handled like the UI thread's: the program's crash path.
        KwCrashReport_Install("VideoRender");
        // The external devices this thread opens and feeds make COM objects (a DV device's
        // filter graph and device enumerator).
        const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        static_cast<VideoPreviewObject*>(self)->Run();
        if (SUCCEEDED(com)) CoUninitialize();
        return 0;
    }
    void Run() {
        LONG last = 0;
        for (;;) {
            // Waits only after Take came back empty. Take resets wake_ even when commands remain,
            // so the queue has to be emptied before the next wait or they would lie there.
            if (last == 0) WaitForSingleObject(wake_, INFINITE);
            Command c{};
            Take(&c);
            last = c.code;
            // An empty take has code 0 and leaves the state at the last command, which GetStats
            // uses to tell whether playback is on.
            if (c.code >= 1 && c.code <= 5) state_ = c.code;
            switch (c.code) {
                case VPCMD_PLAY:
                    PlayLoop();
                    break;
                case VPCMD_SEEK:
                    // Draws nothing. As with any queued command its arrival ends a running play
                    // loop, and the next loop takes its start from the clock.
                    current_ = c.position;
                    break;
                case VPCMD_SHOW: {
                    const LONG pause = Prefs_Get()->videoSeekScrubUpdateInterval;
                    // Shows that arrive during the pause replace one another in the queue, so the
                    // newest of them is the next to be drawn.
                    if (pause > 0) Sleep(DWORD(pause));
                    current_ = c.position;
                    ShowFrame(c.position, false);
                    break;
                }
                case VPCMD_STOP:
                case VPCMD_HALT:
                    // Getting here means that the loop or frame before it has returned, which is
                    // what the caller in Sync waits to hear.
                    SetEvent(done_);
                    break;
                case VPCMD_QUIT:
                    return;
                default:
                    break;
            }
        }
    }

    bool ReadClock(LONGLONG* out) {
        *out = 0;
        bool read = false;
        WaitForSingleObject(slotMutex_, INFINITE);
        // The clock is chosen and read under the mutex KeepClock changes it under. With no clock
        // the answer is false and the time stays 0.
        VideoPreviewClock* clock = mode_ == 1 ? projectClock_ : streamClock_;
        if (clock) read = SUCCEEDED(clock->GetTime(out));
        ReleaseMutex(slotMutex_);
        return read;
    }

    void PlayLoop() {
        const double rate = Rate();
        // Also true for a rate that is not a number; without a rate there is no next frame
        // boundary to wait for.
        if (!(rate > 0)) return;
        const LONGLONG period = VideoPreview_Period(rate);
        LONGLONG position = 0;
        ReadClock(&position);
        current_ = position;
        bool first = true;
        for (;;) {
            ShowFrame(current_, true);
            LONGLONG now = 0;
            ReadClock(&now);
            // Waits when the clock is still within one period of the frame just shown. If it has
            // gone back or run further ahead, the wait is skipped and the loop goes straight to
            // the clock's position, passing over the frames between.
            if (now >= current_ && now - current_ <= period) {
                const LONGLONG boundary = VideoPreview_NextBoundary(current_, rate);
                for (;;) {
                    ReadClock(&now);
                    // The clock went back, for instance at a loop's start, so the boundary no
                    // longer applies.
                    if (now < current_) {
                        Sleep(0);
                        break;
                    }
                    if (now >= boundary) break;
                    // From 100 ns units to milliseconds: boundary 800,000 and clock 550,000 give a
                    // wait of 25 ms. At least 1 ms is waited, so the last stretch does not spin,
                    // and the clock is read again after each wait.
                    const LONGLONG ms = (boundary - now) / 10000;
                    // Pending is asked as well because Play resets interrupt_ after queuing, so
                    // the event alone can miss a command.
                    if (WaitForSingleObject(interrupt_, DWORD(ms > 1 ? ms : 1)) == WAIT_OBJECT_0 || Pending()) break;
                }
            }
            const LONGLONG previous = current_;
            LONGLONG next = 0;
            ReadClock(&next);
            current_ = next;
            // The first interval is left out, since it holds the start-up of the loop, and so is
            // one where the clock stood still or went back.
            if (next > previous && !first) {
                WaitForSingleObject(slotMutex_, INFINITE);
                ring_[intervals_ % kRing] = next - previous;
                ++intervals_;
                ReleaseMutex(slotMutex_);
            }
            first = false;
            // Tested after a frame, so a loop shows at least one frame before a waiting command
            // ends it.
            if (Pending()) break;
        }
        // The next playback starts its average afresh instead of mixing in these intervals.
        intervals_ = 0;
    }

    void Post(LPARAM state) {
        // Posted, not sent: the window's thread may be waiting in Sync for this very thread, and a
        // sent message would then leave both waiting.
        if (HWND w = window_) PostMessageA(w, WM_VIDEO_FRAME_SHOWN, 0, state);
    }

    void ShowFrame(LONGLONG position, bool playing) {
        if (!initialised_) return;
        // The UI thread switches it while frames are drawn.
        const bool monitor = std::atomic_ref<BOOL>(Prefs_Get()->enableExternalMonitor).load(std::memory_order_relaxed) != FALSE;
        EnterCriticalSection(&cs_);
        // Without a window rectangle the frames still reach the external monitor.
        if ((dest_.right - dest_.left <= 0 || dest_.bottom - dest_.top <= 0) && monitor)
            dest_ = RECT{dest_.left, dest_.top, dest_.left + 1, dest_.top + 1};
        // What the frame depends on is copied here, so the render callback in mode 1 runs without
        // holding cs_.
        RECT dest = dest_;
        const bool noRate = mode_ == 0 && streamRate_ == 0.0;
        const double rate = mode_ == 1 ? projectRate_.load() : streamRate_;
        LONGLONG frame = noRate || !(rate > 0) ? 0 : VideoPreview_FrameAt(position, rate);
        const BOOL loopOn = loopEnabled_;
        const LONGLONG loopStart = loopStart_, loopLength = loopLength_;
        LeaveCriticalSection(&cs_);
        if (dest.right - dest.left <= 0 || dest.bottom - dest.top <= 0) return;
        HWND window = window_;
        // The device list stays locked until the frame is done, so the device cannot be closed or
        // released under it. A null device is fine for the unlock calls below.
        VideoOutputDevice* device = monitor ? VideoDrv_LockSelected(VideoDrv_Manager(), nullptr) : nullptr;
        HDC dc = window ? GetDC(window) : nullptr;
        if (!dc) {
            VideoDrv_Unlock(VideoDrv_Manager(), device);
            return;
        }
        // A device shows the frame its latency ahead, so that it lines up with the sound.
        if (device && playing && mode_ == 1 && rate > 0)
            frame = VideoDrv_LatencyFrame(frame, VideoDrv_GetLatency(device), loopOn, loopStart, loopLength, rate);
        device_ = device;
        if (mode_ == 1) {
            tKWPROJECT* project = Project_GetCurrent();
            // The video record is read under the reader lock: replacing the video releases the
            // old media. A writer inside past a few tries costs this frame, not a stall.
            int read = project ? 0 : -1;
            // Up to 20 tries with a pause of 1 ms between them. `read` ends as 1 when the record
            // was read, 0 when a writer stayed in, and -1 without a project, which then counts as
            // having no video.
            for (int tries = 0; read == 0 && tries < 20; ++tries) {
                if (Project_TryLockRead(project)) {
                    read = 1;
                } else {
                    Sleep(1);
                }
            }
            bool hasVideo = false, offline = false;
            if (read == 1) {
                tKWPROJECTVIDEO* video = nullptr;
                hasVideo = Project_GetVideoInfo(project, &video) != FALSE;
                offline = hasVideo && (!video->stream || Media_IsStreamOffline(video->stream));
                Project_Unlock(project, 0);
            }
            if (read == 0) {
                // kept out: the next frame tries again
            } else if (!hasVideo || frame < 0 || !render_) {
                Post(VPSTATE_NONE);
            } else if (offline) {
                Present(dc, dest, nullptr, nullptr, VIDEOPREVIEW_S_OFFLINE);
            } else {
                BITMAPINFOHEADER* dib = nullptr;
                BYTE* bits = nullptr;
                VideoFrameBuffer* record = nullptr;
                float placement[4] = {};
                // A plain copy, because the callback reads and writes the hint through a pointer
                // while hint_ is atomic.
                LONG hint = hint_;
                // Answer 0 brings a frame that must be released, 1 means there is nothing to show,
                // and other answers end as the error text in Present.
                const LONG result = render_(frame, frame, callbackData_, &dib, format_, &bits, nullptr, &hint, &record,
                                            placement, 0, nullptr);
                hint_ = hint;
                // The entry's quality says how the frame is scaled to the window (the entry stays
                // locked until the frame is released).
                if (result == 0 && record && record->heldEntry)
                    quality_ = static_cast<const tKWVIDEOSTREAM*>(record->heldEntry)->entryFormat.modeInForce;
                if (result == 1) {
                    Post(VPSTATE_NONE);
                } else {
                    if (result == 0) lastShown_ = frame;
                    const bool deviceFormat = result == 0 && record && (record->flags & VFB_DEVICE);
                    Present(dc, dest, dib, bits, result == 0 ? S_OK : HRESULT(result), deviceFormat);
                    // Comes after Present, which still reads the pixels, and only for answer 0.
                    if (result == 0 && release_) release_(callbackData_, dib, bits, record);
                }
            }
        } else {
            // Held over reading and drawing, so AttachStream and PrepareDeviceFrame cannot swap
            // the stream or the buffer in the middle of a frame. If the direct read fails, `sent`
            // stays false and the frame is read again into display_.
            EnterCriticalSection(&cs_);
            // A held device that takes uncompressed frames gets the stream's frame read
            // straight into its own format, as the pipeline's pass-through does.
            bool sent = false;
            if (stream_ && device && !VideoDrv_IsFailed(device) && deviceFrame_ &&
                SameDeviceFormat(VideoDrv_GetDeviceFormat(device), deviceFrame_)) {
                BYTE* bits = KwDibGetBits(deviceFrame_);
                if (stream_->ReadFrameBits(ULONGLONG(frame), deviceFrame_, bits, 0) == S_OK &&
                    KwDibGetStride(deviceFrame_, 0) != 0) {
                    lastShown_ = frame;
                    Present(dc, dest, deviceFrame_, bits, S_OK, true);
                    sent = true;
                }
            }
            if (!sent && stream_ && display_) {
                const HRESULT hr = stream_->ReadFrameBits(ULONGLONG(frame), display_, KwDibGetBits(display_), 0);
                if (hr == S_OK) lastShown_ = frame;
                Present(dc, dest, display_, KwDibGetBits(display_), hr == S_OK ? S_OK : E_FAIL);
            }
            LeaveCriticalSection(&cs_);
        }
        // Cleared before the unlock, because the record may be used only while the device list is
        // locked.
        device_ = nullptr;
        VideoDrv_Unlock(VideoDrv_Manager(), device);
        ReleaseDC(window, dc);
    }

    // `deviceFormat`: the frame is in the held device's own format (the pipeline's pass-through).
    void Present(HDC dc, const RECT& dest, const BITMAPINFOHEADER* dib, const BYTE* bits, HRESULT result,
                 bool deviceFormat = false) {
        if (result != S_OK || !dib) {
            // The colours, alignment, mode and font set below are undone together by RestoreDC, so
            // the caller's device context comes back as it was.
            const int saved = SaveDC(dc);
            SetBkColor(dc, RGB(0, 0, 0));
            ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &dest, nullptr, 0, nullptr);
            const char* text = App_GetString(result == VIDEOPREVIEW_S_OFFLINE ? 2208 : 2207);
            // Built-in text for when the string table gives none.
            if (!text || !*text) text = result == VIDEOPREVIEW_S_OFFLINE ? "(Media Offline)" : "Error reading frame";
            if (HFONT font = KwGetUIFont(129)) SelectObject(dc, font);
            SetTextColor(dc, RGB(255, 255, 255));
            SetBkMode(dc, TRANSPARENT);
            SetTextAlign(dc, TA_BASELINE | TA_CENTER);
            // The baseline lies a third of the way down: a rectangle from 0 to 300 puts the text
            // at 100, centred across.
            ExtTextOutA(dc, (dest.left + dest.right) / 2, dest.top + (dest.bottom - dest.top) / 3, ETO_CLIPPED, &dest,
                        text, UINT(std::strlen(text)), nullptr);
            RestoreDC(dc, saved);
            return;
        }
        // A frame in the device's own format goes to it as it is; a device that takes other
        // frames gets them recompressed.
        if (VideoOutputDevice* device = device_;
            device && !VideoDrv_IsFailed(device) && (deviceFormat || VideoDrv_DeviceFlag1(device))) {
            // Copied by bytes because format_ is a plain byte array. An aspect of zero or less is
            // replaced by 1.0 in the call below.
            double aspect = 1.0;
            std::memcpy(&aspect, format_ + offsetof(VideoFormatInfo, pixelAspect), sizeof aspect);
            const LONG stride = KwDibGetStride(dib, 0);
            VideoDrv_SendFrame(device, dib, aspect > 0 ? aspect : 1.0, deviceFormat ? TRUE : FALSE, bits, stride,
                               TRUE);
            // The exchange takes the request as it tests it, so one request copies one frame,
            // whichever preview object gets there first.
            if (g_copyFrame.exchange(false)) CopyToClipboard(dib, bits);
            Post(deviceFormat ? VPSTATE_DEVICE : VPSTATE_RECOMPRESSED);
            return;
        }
        // A frame in a device's format is not drawn.
        if (deviceFormat) {
            Post(VPSTATE_WINDOW);
            return;
        }
        const BITMAPINFOHEADER* drawn = dib;
        const BYTE* drawnBits = bits;
        // Floating-point pixels are turned into the 32-bit display buffer first; from here on,
        // copying and drawing use the converted picture.
        if (KwGetPixelType(dib) == KWPT_RGBAFLOAT && display_) {
            KwDibCopy(display_, nullptr, nullptr, 0, dib, bits, nullptr, 0, 3);
            drawn = display_;
            drawnBits = KwDibGetBits(display_);
        }
        if (g_copyFrame.exchange(false)) CopyToClipboard(drawn, drawnBits);
        VideoDraw_DibScaled(dc, &dest, drawn, drawnBits, quality_, &scaled_);
        // The notice follows the frame, so that whoever hears it finds the frame drawn.
        Post(VPSTATE_WINDOW);
    }

    void CopyToClipboard(const BITMAPINFOHEADER* dib, const BYTE* bits) {
        BITMAPINFOHEADER* copy = nullptr;
        if (FAILED(KwDibAlloc(&copy, KwGetPixelType(dib), dib->biWidth, dib->biHeight, nullptr, 0, 0))) return;
        // The clipboard wants the memory handle, not the pointer; the handle is fetched here,
        // before the block is unlocked.
        HGLOBAL block = GlobalHandle(copy);
        // The picture is copied before the clipboard is opened, so a failed copy leaves the
        // clipboard's old content alone.
        if (SUCCEEDED(KwDibCopy(copy, nullptr, nullptr, 0, dib, bits, nullptr, 0, 3)) && OpenClipboard(window_)) {
            EmptyClipboard();
            GlobalUnlock(block);
            // Once SetClipboardData succeeds the system owns the block and it must not be freed
            // here; on failure it is still ours.
            if (!SetClipboardData(CF_DIB, block)) GlobalFree(block);
            CloseClipboard();
            return;
        }
        KwDibFree(copy, 0);
    }

    std::atomic<LONG> refs_{0};
    HANDLE wake_ = nullptr, interrupt_ = nullptr, done_ = nullptr;
    std::atomic<HWND> window_{nullptr};
    std::atomic<LONG> state_{0};
    HANDLE thread_ = nullptr;
    CRITICAL_SECTION queueLock_;
    Command queue_[kQueue]{};
    int queued_ = 0;
    std::atomic<bool> started_{false};
    std::atomic<LONG> mode_{1};
    // The output block.
    std::atomic<bool> initialised_{false};
    std::atomic<double> projectRate_{0};
    // The project's video format as raw bytes, handed to the render callback. The frame rate lies
    // at byte 8, and Present reads the pixel aspect from it.
    BYTE format_[64]{};
    VideoPreviewRenderFn render_ = nullptr;
    VideoPreviewReleaseFn release_ = nullptr;
    LONG callbackData_ = 0;
    HANDLE slotMutex_ = nullptr;
    VideoPreviewClock* projectClock_ = nullptr;
    VideoPreviewClock* streamClock_ = nullptr;
    std::atomic<LONG> hint_{-1};
    LONG sourceType_ = 0;
    BITMAPINFOHEADER* display_ = nullptr;
    // The quality of the frame last rendered (good: 3 and up scales with filtering), and the
    // pixels of its scaled copy (kept between frames: its size changes with the window's).
    std::atomic<LONG> quality_{3};
    std::vector<uint32_t> scaled_;
    // The stream mode's frame in the selected device's own format (PrepareDeviceFrame); read
    // and replaced under cs_.
    BITMAPINFOHEADER* deviceFrame_ = nullptr;
    LONG intervals_ = 0;
    LONGLONG ring_[kRing]{};
    RECT dest_{};
    std::atomic<LONGLONG> current_{0};
    CRITICAL_SECTION cs_;
    IKwReadVideoStream* stream_ = nullptr;
    // Zero means that the attached stream gave no rate: Rate then falls back on the preferences,
    // and ShowFrame shows frame 0.
    double streamRate_ = 1.0;
    LONGLONG loopStart_ = 0, loopLength_ = 0;
    LONG loopEnabled_ = 0;
    std::atomic<LONGLONG> lastShown_{-1};
    VideoOutputDevice* device_ = nullptr;  // held (device list locked) while one frame is shown
};

}  // namespace

HRESULT KwAXFunc_GetVideoPreviewClass2(IKwAXVideoPreview** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* object = new (std::nothrow) VideoPreviewObject();
    if (!object) return E_OUTOFMEMORY;
    // The object starts with a count of 0; this is the one reference the caller receives.
    object->AddRef();
    *out = object;
    return S_OK;
}

void VideoPreview_RequestCopyFrame() {
    g_copyFrame = true;
}

LONGLONG VideoPreview_Period(double rate) {
    // The whole part of the period plus one, so it always lies above the true period: 25 frames a
    // second gives 400,001 and 29.97 gives 333,668. PlayLoop's test against it thus allows for
    // rounding.
    return 1 - LONGLONG(-1e7 / rate);
}

LONGLONG VideoPreview_FrameAt(LONGLONG position, double rate) {
    return LONGLONG(FrameAtExact(position, rate));
}

LONGLONG VideoPreview_NextBoundary(LONGLONG position, double rate) {
    // The start of the frame after the one at `position`, rounded to the nearest unit. At 25
    // frames a second position 450,000 lies in frame 1, so the boundary is 2 / 25 s, or 800,000.
    const LONGLONG next = VideoPreview_FrameAt(position, rate) + 1;
    return LONGLONG(double(next) / rate * 1e7 + 0.5);
}

HRESULT VideoRender_FreeOutput(IKwAXVideoPreview* preview) {
    // The cast holds only for objects made by KwAXFunc_GetVideoPreviewClass2; another
    // implementation of the interface must not be passed.
    return preview ? static_cast<VideoPreviewObject*>(preview)->TearDownOutput() : E_POINTER;
}

LONGLONG VideoPreview_LastShownFrame(IKwAXVideoPreview* preview) {
    return preview ? static_cast<VideoPreviewObject*>(preview)->LastShown() : -1;
}

BOOL VideoDraw_DibScaled(HDC dc, const RECT* dest, const BITMAPINFOHEADER* dib, const void* bits, LONG quality,
                         std::vector<uint32_t>* scratch) {
    if (!dc || !dest || !dib || !bits || !scratch) return FALSE;
    const LONG w = dest->right - dest->left, h = dest->bottom - dest->top;
    const LONG sw = dib->biWidth, sh = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
    // Draft and preview quality, a picture at its own size, or one of another layout: drawn
    // pixel for pixel as the window's stretch does.
    constexpr LONG kLargest = 8192;
    // The size limit also keeps the arithmetic below in range: 8192 x 8192 x 4 is 268,435,456
    // bytes, which fits a DWORD.
    if (quality < 3 || dib->biBitCount != 32 || dib->biCompression != BI_RGB || w <= 0 || h <= 0 || sw <= 0 ||
        sh <= 0 || w > kLargest || h > kLargest || (w == sw && h == sh))
        return VideoDraw_Dib(dc, dest, dib, bits);
    // Filtered: the picture scaled by the imaging library (bicubic at best quality), then drawn
    // one to one. Rows keep the picture's own order.
    try {
        scratch->resize(size_t(w) * size_t(h));
    } catch (const std::bad_alloc&) {
        return VideoDraw_Dib(dc, dest, dib, bits);
    }
    const SIZE to{w, h}, from{sw, sh};
    const RECT toRect{0, 0, w, h}, fromRect{0, 0, sw, sh};
    auto scale = quality >= 4 ? KwDibScale_BiCubic : KwDibScale_Bilinear;
    // Rows of 32-bit pixels need no padding, so the strides are simply the width times 4.
    scale(scratch->data(), &to, w * 4, &toRect, bits, &from, sw * 4, &fromRect, 4, TRUE, FALSE);
    // The header is copied and given the new size; the height keeps its sign, because that tells
    // the drawing call whether the rows run from the top or the bottom.
    BITMAPINFOHEADER out = *dib;
    out.biSize = sizeof(out);
    out.biWidth = w;
    out.biHeight = dib->biHeight < 0 ? -h : h;
    out.biSizeImage = DWORD(w) * DWORD(h) * 4u;
    return StretchDIBits(dc, dest->left, dest->top, w, h, 0, 0, w, h, scratch->data(),
                         reinterpret_cast<const BITMAPINFO*>(&out), DIB_RGB_COLORS, SRCCOPY) > 0;
}

BOOL VideoDraw_Dib(HDC dc, const RECT* dest, const BITMAPINFOHEADER* dib, const void* bits) {
    if (!dc || !dest || !dib || !bits) return FALSE;
    const LONG h = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
    return StretchDIBits(dc, dest->left, dest->top, dest->right - dest->left, dest->bottom - dest->top, 0, 0,
                         dib->biWidth, h, bits, reinterpret_cast<const BITMAPINFO*>(dib), DIB_RGB_COLORS, SRCCOPY) > 0;
}

void VideoPreview_FitSize(SIZE* size, SIZE available, double pixelAspect, BOOL squarePixels) {
    if (!size) return;
    // Widens the picture for square screen pixels before fitting: 720 at aspect 1.0926 becomes
    // 787.
    if (squarePixels) size->cx = LONG(size->cx * pixelAspect + 0.5);
    if (size->cx <= 0 || size->cy <= 0 || available.cx <= 0 || available.cy <= 0) return;
    if (size->cx > available.cx || size->cy > available.cy) {
        // Shrinks by a whole number, rounded up so that both sides fit. 1920 x 1080 into 800 x 600
        // needs 3 across and 2 down; the larger, 3, gives 640 x 360.
        const LONG dx = (size->cx + available.cx - 1) / available.cx, dy = (size->cy + available.cy - 1) / available.cy;
        const LONG d = dx > dy ? dx : dy;
        size->cx /= d;
        size->cy /= d;
    } else {
        // Enlarges by the largest whole number that fits both ways: 320 x 240 into 1000 x 600
        // allows 3 and 2, so it becomes 640 x 480. The factor is at least 1, because the picture
        // is known to fit.
        const LONG kx = available.cx / size->cx, ky = available.cy / size->cy;
        const LONG k = kx < ky ? kx : ky;
        size->cx *= k;
        size->cy *= k;
    }
}

SIZE VideoPreview_ShownSize(LONG stretchMode, SIZE frame, SIZE available, double pixelAspect, BOOL squarePixels) {
    if (stretchMode == 0) {
        if (squarePixels) frame.cx = LONG(frame.cx * pixelAspect + 0.5);
        return frame;
    }
    VideoPreview_FitSize(&frame, available, pixelAspect, squarePixels);
    return frame;
}

LONG VideoPreview_Divisor(LONG stretchMode, SIZE frame, SIZE available, double pixelAspect, BOOL squarePixels) {
    if (stretchMode == 0) return 1;
    SIZE fitted = frame;
    VideoPreview_FitSize(&fitted, available, pixelAspect, squarePixels);
    if (fitted.cx <= 0 || fitted.cy <= 0) return 4;
    // How far the frame is shrunk on screen, rounded to the nearest whole number and then brought
    // to 1, 2 or 4. 1920 x 1080 shown at 640 x 360 gives 3, which becomes 4; an enlarged picture
    // gives 1.
    const double dx = double(frame.cx) / fitted.cx + 0.5, dy = double(frame.cy) / fitted.cy + 0.5;
    LONG d = LONG(dx > dy ? dx : dy);
    if (d < 1) d = 1;
    if (d > 4 || d == 3) d = 4;
    return d;
}

void VideoPreview_SetOutputs(IKwAXVideoPreview* output0, IKwAXVideoPreview* output1) {
    g_outputs[0] = output0;
    g_outputs[1] = output1;
}

void VideoPreview_FollowTransport(BOOL loopOn, LONGLONG position, LONGLONG loopStart, LONGLONG loopLength) {
    // Past the loop's end the loop is treated as off, so the latency frame is not wrapped back
    // into it. With start 10,000,000 and length 20,000,000 this begins at 30,000,001; the end
    // itself still counts as inside.
    if (position >= 0 && loopStart >= 0 && position > loopStart + loopLength) loopOn = FALSE;
    for (IKwAXVideoPreview* preview : g_outputs)
        if (preview) preview->SetLoop(loopOn, loopStart, loopLength);
}

void VideoPreview_Invalidate(LONG part) {
    if (g_pane.invalidate) g_pane.invalidate(part);
}

void VideoPreview_InstallPaneHooks(const VideoPaneHooks* hooks) {
    // The table is copied, so the caller's need not outlive the call; null clears the hooks, and
    // the functions that call them test for that.
    g_pane = hooks ? *hooks : VideoPaneHooks{};
}
KW_INSTALL_TABLE("video pane", &g_pane);

void VideoPreview_NotifyProjectVideoChanged(tKWPROJECT* project) {
    if (g_pane.projectVideoChanged) g_pane.projectVideoChanged(project);
}

const VideoPaneHooks* VideoPreview_GetPaneHooks() {
    return &g_pane;
}

LONG VideoPreview_OfferRenderedFrame(LONGLONG frame, BOOL last) {
    // Without a hook the answer is 1.
    return g_pane.showRenderedFrame ? g_pane.showRenderedFrame(frame, last) : 1;
}
