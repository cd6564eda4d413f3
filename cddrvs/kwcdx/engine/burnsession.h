// The burn session engine every burner creates per burn: it checks the disc, runs a worker
// that writes the track(s) through the device's commands and a reader that fills 256 buffers
// from the burner's source, reports a status record, cancels on request and closes the
// session. The caller's thread calls Init, Start, GetStatus, Cancel, StartCloseSession; the
// worker and reader are the engine's own. GetStatus never waits; the last Release stops and
// joins both threads; a cancel also reaches a source waiting inside its Read.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "cddrvs/kwcdx/kwcdx.h"

using KWCDREADPROC = DWORD (*)(void* context, void* buffer, DWORD bytes);
using KWCDCANCELPROC = void (*)(void* context);

struct KWCDSESSIONPARAMS {
    DWORD flags;
    DWORD mode;  // 0 data, 1 audio, 2 Video CD, 3 DVD
    DWORD speed;
    HKWCD device;
    _toc* toc;
    _track* track;
    const DWORD* sizeObject;  // word 3: blocks the burn needs
    KWCDREADPROC read;
    void* context;
    IKwCDAudioSource* notify;  // TrackWritten after a single track
    KWCDCANCELPROC cancel;     // tells the source to give up a Read in progress
};

constexpr HRESULT KWERR_CDX_IOSIZE = static_cast<HRESULT>(0x8004E0C4u);  // transfers too small for a frame
constexpr DWORD KWCD_BUFFERS = 256;
constexpr DWORD KWCD_MINIOSIZE = 2480;
constexpr HRESULT KWCD_ENDOFDATA = -1000;

class KwCDCloseProgress;

class KwCDBurnSession {
public:
    KwCDBurnSession();
    virtual ~KwCDBurnSession();

    virtual HRESULT QueryInterface(REFIID, void**);
    virtual ULONG AddRef();
    virtual ULONG Release();
    virtual HRESULT Init(const KWCDSESSIONPARAMS* params);
    virtual HRESULT Start();
    virtual HRESULT GetStatus(KWCDBURNSTATUS* out);
    virtual HRESULT Cancel();
    virtual HRESULT StartCloseSession();
    virtual HRESULT CloseSession();
    virtual HRESULT BurnWork();
    virtual HRESULT ReadWork();
    virtual HRESULT OnPhase(DWORD code);
    virtual HRESULT WaitProcessTime();
    virtual HRESULT WaitForMedia(BOOL requireBlank, BOOL noWait);
    virtual HRESULT EjectAndReload();
    virtual HRESULT BurnDisc();
    virtual HRESULT BurnSingleTrack();
    virtual HRESULT BurnTracks();
    virtual HRESULT BurnTrack();
    virtual HRESULT StartReader();
    virtual HRESULT StopReader();
    virtual HRESULT BeginWrite(DWORD frames);

protected:
    // The transfer size buffers are sized by (the port's I/O buffer size).
    virtual DWORD IOBufferSize(void* port);

private:
    struct Node {
        BYTE* data;
        DWORD bytes;
        DWORD frames;
        DWORD bytesPerFrame;
        HRESULT status;
    };
    // A bounded queue of nodes; waits end early when the engine is cancelled.
    struct Queue {
        std::mutex lock;
        std::condition_variable cv;
        Node* items[KWCD_BUFFERS + 4];
        DWORD head = 0, count = 0;
        void Reset();
        void Push(Node* node);
        Node* Pop(bool wait, const std::atomic<bool>* abandon);
        void Wake();
        DWORD Count();
    };

    void SetPhaseState(DWORD state, DWORD total, bool timed);
    void FinishWorker(HRESULT result);
    static HRESULT PhaseEntry(void* context, DWORD code);

    std::atomic<LONG> refs_{1};
    DWORD flags_ = 0;
    const DWORD* sizeObject_ = nullptr;
    cdrcaps_tag caps_{};
    std::atomic<bool> busy_{false};
    LONG currentTrack_ = -1;
    DWORD mode_ = 0;
    DWORD speed_ = 0;
    KWCDREADPROC read_ = nullptr;
    void* context_ = nullptr;
    IKwCDAudioSource* notify_ = nullptr;
    KWCDCANCELPROC cancelSource_ = nullptr;
    HKWCD device_ = nullptr;
    _toc* toc_ = nullptr;
    _track* track_ = nullptr;
    std::thread worker_;
    bool workerStarted_ = false;
    std::mutex lock_;  // the status record and the cancel flag
    KWCDBURNSTATUS status_{};
    std::atomic<bool> cancel_{false};
    std::condition_variable stateChanged_;
    DWORD stateSerial_ = 0;
    // Reader.
    std::thread reader_;
    std::atomic<bool> readerStop_{false};
    std::atomic<bool> readerFinished_{false};
    std::mutex bufferLock_;
    std::condition_variable bufferAvailable_;
    bool bufferSignal_ = false;
    DWORD totalFrames_ = 0;
    DWORD framesRead_ = 0;
    Node wakeNode_{};
    Node endNode_{};
    Queue free_;
    Queue filled_;
    DWORD ioSize_ = 0;
    BYTE* block_ = nullptr;
    Node nodes_[KWCD_BUFFERS]{};
    // Timed phases.
    DWORD phaseStart_ = 0;
    DWORD leadInTime_ = 0;
    DWORD leadOutTime_ = 0;
    DWORD writeFrames_ = 0;
    // Session close.
    std::atomic<bool> closing_{false};
    KwCDCloseProgress* closeProgress_ = nullptr;

    void SignalBufferAvailable();
    bool WaitBufferAvailable(DWORD ms);
};

// The progress object a session close reports to: the worker waits on it, so a close
// completes whether or not anybody polls.
class KwCDCloseProgress final : public IKwCDCloseProgress {
public:
    virtual ~KwCDCloseProgress() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Begin() override;
    HRESULT STDMETHODCALLTYPE SetText(const char* text) override;
    HRESULT STDMETHODCALLTYPE SetTotal(ULONGLONG total) override;
    HRESULT STDMETHODCALLTYPE SetPosition(ULONGLONG position) override;
    HRESULT STDMETHODCALLTYPE SetValue3(ULONGLONG value) override;
    HRESULT STDMETHODCALLTYPE SetValue4(ULONGLONG value) override;
    HRESULT STDMETHODCALLTYPE Nop() override;
    BOOL STDMETHODCALLTYPE IsRunning() override;
    HRESULT STDMETHODCALLTYPE Finish(HRESULT result) override;

    // Waits for Finish; false on time-out.
    bool WaitDone(DWORD ms);
    void Snapshot(ULONGLONG* total, ULONGLONG* position, HRESULT* result, bool* done);

private:
    std::atomic<LONG> refs_{1};
    std::mutex lock_;
    std::condition_variable cv_;
    ULONGLONG total_ = 0, position_ = 0, value3_ = 0, value4_ = 0;
    DWORD start_ = 0;
    char text_[512] = {};
    HRESULT result_ = S_OK;
    bool done_ = false;
};
