// The time code output generator: decides when the sync output service is opened, started,
// stopped, located and told the position, and runs a follower thread that keeps the service
// in step with the transport's clock source when it does not run free or when the transport
// loops. The transport's threads and the follower call Start and Stop; one lock serialises
// them (never held while the follower is joined).
#pragma once

#include <atomic>

#include "kernel/engine/drivers/midi/mididrv.h"
#include "kernel/engine/transport/syncout.h"
#include "kernel/foundation/smpte.h"
#include "platform/sync.h"

struct IKWClock;
struct IKWTransport;

struct KwMtcOutSettings {
    IKWMIDIOutPort* port;  // or null: looked up by name
    char portName[260];
    _smpteval offset;
    DWORD format;  // 1 to 5
    BOOL freeRun;
    BOOL fullFrames;
    DWORD unused[2];
    BOOL fullFrameEveryLocate;
    DWORD timerPeriod;      // ms
    DWORD timerResolution;  // ms
};

class KwMtcOutput {
public:
    explicit KwMtcOutput(IKWTransport* transport);  // the transport owns it
    ~KwMtcOutput();
    KwMtcOutput(const KwMtcOutput&) = delete;
    KwMtcOutput& operator=(const KwMtcOutput&) = delete;

    HRESULT SetSettings(const KwMtcOutSettings* settings);
    HRESULT SetOffset(LONGLONG time);
    HRESULT SetClockSource(IKWClock* clock);
    HRESULT SetLoop(BOOL enable, LONGLONG length);
    HRESULT Open(LONGLONG position);
    HRESULT Close();
    HRESULT Start(LONGLONG position);
    HRESULT StopGenerating();
    HRESULT Locate(LONGLONG position);
    HRESULT GetTimeCode(_smpteval* out);
    HRESULT GetTime(LONGLONG* out);

    bool Configured() const { return configured_ & 0x1; }
    bool IsOpen() const { return open_; }
    bool Generating() const { return generating_; }
    DWORD Format() const { return format_; }
    LONGLONG Offset() const { return offset_; }

private:
    static DWORD WINAPI FollowerThread(LPVOID self);
    void FollowerStep();
    void SetTimeCodeParams(LONGLONG p);
    bool Follows() const { return !freeRun_ || loopOn_; }

    IKWTransport* transport_;
    CRITICAL_SECTION lock_;
    DWORD configured_ = 0;
    std::atomic<DWORD> threadFlags_{0};
    std::atomic<bool> generating_{false};
    std::atomic<bool> open_{false};
    BOOL loopOn_ = FALSE;
    HSYNCOUT handle_ = nullptr;
    _smpteval timeCode_{};
    HANDLE thread_ = nullptr;
    HANDLE wake_ = nullptr;
    std::atomic<DWORD> waitMs_{0xFFFFFFFFu};
    IKWClock* clock_ = nullptr;
    IKWMIDIOutPort* port_ = nullptr;
    DWORD format_ = KWSMPTE_30;
    LONGLONG offset_ = 0;
    BOOL freeRun_ = TRUE;
    BOOL fullFrames_ = FALSE;
    DWORD timerPeriod_ = 4;
    DWORD timerResolution_ = 2;
    BOOL fullFrameEveryLocate_ = FALSE;
};
