// The hardware bus: one per output port of the mixer's device. It renders the buses routed
// to it ahead of the device into a ring (cut at the loop end, the ring end and the play range
// end; wraps counted so loop changes wait until queued wrapped audio has played), follows
// the play rate and direction, and fills the output port's buffers from the ring when the
// port pulls. Rings, scratch and fade buffers are sized at preparation: the pull, the render
// steps and the rate update run on the port's thread and never allocate or wait without
// bound; a render that fails or answers nonsense ends in silence and a counted underrun.
#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include "kernel/audio/resample.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/drivers/audiodriver.h"

// A stretch of rendered audio waiting in the ring, in play order. The play and the preview
// channel each may or may not have advanced in it.
struct KwRingChunk {
    LONGLONG start;  // the render cursor before the chunk
    LONGLONG count;
    LONGLONG next;   // the render cursor after it (folded into the loop)
    LONGLONG taken;  // frames already handed to the port
    bool backward;
    bool wrap;       // the cursor wrapped at the loop end after this chunk
    bool played;     // the play advanced through the chunk
    LONGLONG previewStart;  // the preview cursor before the chunk
    LONGLONG previewNext;   // and after it
    bool previewed;         // the preview advanced through the chunk
    bool previewWrap;       // the preview cursor wrapped at the preview loop end

    // The position of a channel at the chunk's next untaken frame.
    LONGLONG PlayAt() const { return !played ? start : backward ? start - taken : start + taken; }
    LONGLONG PreviewAt() const {
        return !previewed ? previewStart : backward ? previewStart - taken : previewStart + taken;
    }
};

class KwHardwareBus : public KwBusNode {
public:
    explicit KwHardwareBus(KwMixer* owner);
    // The end of a notification's way down the graph: the mixer's notification relay.
    HRESULT NotifyOutputs(DWORD code, DWORD value) override;

    // Keeps the port (a reference) and takes its name.
    HRESULT AttachPort(IKWAudioOutPort* port);

    HRESULT STDMETHODCALLTYPE GetDeviceFormat(WAVEFORMATEX* out) override;
    HRESULT STDMETHODCALLTYPE SetDeviceFormat(const WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE SetSolo(BOOL on) override;
    // Only the pass bit (no holds on an output): E_NOTIMPL after a change, S_OK when it had
    // that value already.
    HRESULT STDMETHODCALLTYPE SetPass(BOOL on) override;
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) override;
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* out) override;
    HRESULT STDMETHODCALLTYPE Flush(LONGLONG start, LONGLONG length) override;
    HRESULT STDMETHODCALLTYPE SetLoopPoints(LONGLONG anchor, const _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE GetLoopPoints(_tag_looppoint* out) override;
    HRESULT STDMETHODCALLTYPE SetLoopPointsIfIdle(DWORD unused, LONGLONG anchor, const _tag_looppoint* loop) override;
    LONGLONG STDMETHODCALLTYPE GetOutputBlockFrames() override { return wanted_; }
    HRESULT STDMETHODCALLTYPE GetOutputPort(IKWAudioOutPort** out) override;
    HRESULT STDMETHODCALLTYPE SetRate(double rate, DWORD ramp) override;
    HRESULT STDMETHODCALLTYPE SetRateReversed(DWORD on) override;
    HRESULT STDMETHODCALLTYPE GetRateReversed(LONG* out) override;
    HRESULT STDMETHODCALLTYPE GetEffectiveRate(double* out) override;
    HRESULT STDMETHODCALLTYPE Prepare(const WAVEFORMATEX* format, BOOL rendering) override;
    HRESULT STDMETHODCALLTYPE AddInput(IKWMixerIn* source, const WAVEFORMATEX* format, DWORD mask,
                                       BOOL rendering) override;
    HRESULT STDMETHODCALLTYPE Unprepare() override;
    HRESULT STDMETHODCALLTYPE RemoveInput(IKWMixerIn* source) override;
    HRESULT STDMETHODCALLTYPE Open(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Start(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Cue(LONGLONG time) override;
    HRESULT STDMETHODCALLTYPE Seek(LONGLONG time, LONGLONG end, const _tag_looppoint* loop) override;
    HRESULT STDMETHODCALLTYPE MixInto(void* out, LONG callerKind, LONGLONG position, LONG frames, DWORD flags,
                                      DWORD outputMask, double rate, const _tag_looppoint* loop) override;
    // Monitoring fills the port straight from the ring at the rate of 1, without the play's
    // loop or range. When play is not running the port is started (and stopped) with it.
    HRESULT STDMETHODCALLTYPE StartMonitor() override;
    HRESULT STDMETHODCALLTYPE StopMonitor() override;

    // The port's pull (its worker thread): fill, start and stop notices.
    LONG OnPortMessage(DWORD code, void* destination, DWORD frames);
    static LONG PortCallback(IKWAudioOutPort* port, DWORD code, void* context, DWORD bufferIndex, void* destination,
                             DWORD framesWanted, DWORD capacity);

    // Frames available at *out in the ring (rendering more when it runs short): 0 when the
    // bus cannot render, -1 when it aborts, -2 when the play range is over.
    LONGLONG GetReadBlock(float** out, LONGLONG wanted);
    // Renders frames into data in the device format just as the port's pull does, for a
    // render to a stream while no port pulls: the frames written, -2 on a failure.
    LONG RenderInto(BYTE* data, LONG frames) { return FillFromMix(data, frames); }
    // The same while monitoring: the ring is refilled a ring-full at most at the rate of 1,
    // with no loop folding or range end. 0 when monitoring or the port stopped, -1 on abort.
    LONGLONG ReadRingStraight(float** out, LONGLONG wanted);
    // The sample position of the next frame the port will take, as the port's thread last
    // published it (safe on any thread).
    LONGLONG ReadPosition() const { return readPosition_.load(std::memory_order_acquire); }
    // Device frames handed to the port since it last started (lead-in silence not counted).
    LONGLONG PlayedFrames() const { return playedFrames_.load(std::memory_order_acquire); }
    // The sample position the listener hears now: the port's own position mapped back through
    // the record of what was handed to it, so the frames still queued in the port's buffers
    // are not counted as played. Folded into the loop and limited to the play range.
    HRESULT GetPlayPosition(LONGLONG* position);
    // The same in 100-ns units at the mix rate; the end of the range reports the end time.
    HRESULT GetPlayTime(LONGLONG* time);
    HRESULT STDMETHODCALLTYPE GetOutputPositionTime(LONGLONG* out) override { return GetPlayTime(out); }
    HRESULT STDMETHODCALLTYPE GetOutputPositionSamples(LONGLONG* out) override { return GetPlayPosition(out); }
    // Asks the port whether it plays the format (float is asked as 16-bit PCM). A refused PCM
    // format adds a details line when report is set.
    HRESULT CheckDeviceFormat(const WAVEFORMATEX* format, BOOL report);
    double FillRatio() const;
    // Silences delivered because the mix could not keep up.
    LONGLONG Underruns() const { return underruns_.load(); }
    void CountUnderrun() { underruns_.fetch_add(1); }
    LONGLONG RingFrames() const { return capacity_; }
    LONGLONG Preroll() const { return preroll_; }
    LONG PassCount() const { return passCount_.load(); }
    LONG WrapsInFlight() const { return wrapsInFlight_.load(); }
    double RenderRate() const { return renderRate_; }
    LONGLONG SourceCounter() const { return sourceCounter_; }
    // Samples of silence the port plays before the mix (the mixer's position offset).
    HRESULT SetPositionOffset(LONGLONG samples);

    // The preview channel: the mixer's preview bus, when routed to this output, is mixed into
    // the ring beside the play, with its own positions, loop and range end, through the one
    // running port. The preview bus's routing sets the carrier flag.
    void SetCarriesPreview(BOOL on) { carriesPreview_.store(on != FALSE); }
    bool CarriesPreview() const { return carriesPreview_.load(); }
    HRESULT OpenPreview(LONGLONG time);
    HRESULT ClosePreview();
    HRESULT CuePreview(LONGLONG time);
    HRESULT StartPreview(LONGLONG time);
    HRESULT StopPreview();
    HRESULT SeekPreview(LONGLONG time, LONGLONG end, const _tag_looppoint* loop);
    // A loop record for the preview: it waits while wrapped preview audio is queued.
    HRESULT SetPreviewLoop(const _tag_looppoint* loop);
    HRESULT SetPreviewEndTime(LONGLONG time);
    // The preview position of the next frame the port will take (published like ReadPosition).
    LONGLONG PreviewReadPosition() const { return previewReadPosition_.load(std::memory_order_acquire); }
    LONG PreviewPassCount() const { return previewPass_; }
    // The preview position the port has reached, in samples (limited to the preview end) and in
    // 100-ns units (the end reports the stored end time exactly).
    HRESULT GetPreviewPosition(LONGLONG* position);
    HRESULT GetPreviewTime(LONGLONG* time);

protected:
    ~KwHardwareBus() override;

private:
    void RenderStep();
    LONGLONG PlanStep(float** out, LONGLONG wanted);
    LONGLONG RenderChunk(float* address, LONGLONG count, DWORD flags);
    // Mixes the preview bus into a rendered block and moves the preview cursor; true when the
    // preview wrapped at its loop end.
    bool RenderPreviewChunk(float* address, LONGLONG count, DWORD flags);
    // Whether a channel renders: while it runs, or while it is cued and the port stands
    // paused for it (a cued channel is not heard through a port that plays the other one or
    // the monitor).
    bool PlayActive() const {
        return Has(KWBUS_PLAY_OPEN) &&
               (Has(KWBUS_PLAY_RUNNING) || (Has(KWBUS_PLAY_CUED) && !Has(KWBUS_PREVIEW_RUNNING | KWBUS_MONITORING)));
    }
    bool PreviewActive() const {
        return CarriesPreview() &&
               (Has(KWBUS_PREVIEW_RUNNING) || (Has(KWBUS_PREVIEW_CUED) && !Has(KWBUS_PLAY_RUNNING)));
    }
    // The preview bus when it plays through this output.
    KwBusNode* CarriedPreview() const;
    void QueueChunk(LONGLONG start, LONGLONG count, bool backward, bool wrap, bool played, LONGLONG previewStart,
                    bool previewed, bool previewWrap);
    void FlushRing();
    // Keeps the queued frames after the first keep ones for the fade over the next seam;
    // with none and a jump of position, the fade comes from what play would have gone on
    // with at `continueAt` (rendered for the fade alone), so the seam is no step.
    void KeepForFade(LONGLONG keep, bool jump, LONGLONG continueAt);
    // Renders `frames` frames of play from `position`, unlooped, into the fade buffer.
    void RenderContinuation(LONGLONG position, LONGLONG frames);
    // The port's side of one channel's (play or preview) cue, start and stop; others are the
    // state bits of what else may keep the port running.
    void CueChannel(DWORD cued, DWORD others);
    HRESULT StartChannel(DWORD running, DWORD cued, DWORD others);
    HRESULT StopChannel(DWORD bits, DWORD others);
    // Moves the preview cursor: at once while the port stands, else on its next pull.
    void MovePreview(LONGLONG position);
    void UpdateRate();
    LONG FillFromMix(BYTE* data, LONG frames);
    LONG FillStraight(BYTE* data, LONG frames);
    // Converts ring frames into the device format (device channels beyond the mix's repeat them).
    void ConvertOut(BYTE* destination, const float* source, LONG frames);
    void Consume(LONGLONG frames);
    // The read position from the chunk list (the port's thread, or while it does not pull),
    // and its publication for the other threads.
    LONGLONG ChunkReadPosition() const;
    LONGLONG ChunkPreviewPosition() const;
    void PublishReadPosition() {
        readPosition_.store(ChunkReadPosition(), std::memory_order_release);
        previewReadPosition_.store(ChunkPreviewPosition(), std::memory_order_release);
    }
    // Takes the seek and flush requests; afterSilence: the lead-in has just played.
    void ApplyRequests(bool afterSilence);
    void ResetRing(LONGLONG position);
    HRESULT AllocateMixBuffer();
    void FreeMixBuffer();
    HRESULT OpenPort();
    HRESULT ClosePort(BOOL force);
    float* RingAt(LONGLONG index) const { return ring_.get() + size_t(index) * channelsInRing_; }
    void SilenceInto(BYTE* data, LONG frames);
    void BeginHeard();
    void NoteHeard(LONGLONG deviceAt, LONGLONG deviceFrames, LONGLONG got);
    bool HeardPosition(LONGLONG device, LONGLONG* position) const;

    IKWAudioOutPort* port_ = nullptr;
    WAVEFORMATEX deviceFormat_ = {};
    bool portOpen_ = false;
    LONG keepOpen_ = 0;
    std::atomic<LONG> portRunning_{0};
    LONGLONG ringTime_ = 20000000;

    // The ring (capacity frames), then the scratch block and its margin, in one allocation.
    std::unique_ptr<float[]> ring_;
    int channelsInRing_ = 2;
    LONGLONG capacity_ = 0;
    LONGLONG readIdx_ = 0;
    LONGLONG writeIdx_ = 0;
    std::atomic<LONGLONG> fill_{0};
    float* scratch_ = nullptr;
    LONGLONG scratchFrames_ = 0;
    LONGLONG preroll_ = 0;
    LONGLONG wanted_ = 0;
    LONGLONG renderStep_ = 0;

    // What is queued, chunk by chunk, so that positions and wraps are known exactly.
    static constexpr int kMaxChunks = 512;
    KwRingChunk chunks_[kMaxChunks] = {};
    int chunkHead_ = 0;
    int chunkCount_ = 0;

    LONGLONG cursor_ = 0;      // the render cursor
    LONGLONG playPos_ = 0;     // the anchor of the loop functions: where play started
    LONGLONG sourceCounter_ = 0;
    DWORD stepFlags_ = 0;

    // Flush and seek requests are taken on the port's thread between blocks.
    std::atomic<LONG> flushRequest_{0};
    std::atomic<LONGLONG> seekRequest_{-1};
    std::unique_ptr<float[]> flushBuffer_;
    LONGLONG flushCapacity_ = 0;
    LONGLONG flushLength_ = 0;
    // The fade over a seam in progress: its length and the frames of it already rendered. A
    // step cut short (at a loop end) carries the rest of the fade into the steps after it.
    LONGLONG fadeLength_ = 0;
    LONGLONG fadeDone_ = 0;
    // Fades `frames` ring frames at `address` from the kept audio, the fade's frames
    // [fadeDone_, fadeDone_ + frames) of fadeLength_.
    void FadeFromKept(float* address, LONGLONG frames);

    // The port's thread marks every fill (odd while one runs). A stop or seek returns only
    // after the fill in progress has ended (bounded), so what the client frees once it is
    // told no longer has a reader; the port's own thread never waits for itself.
    void WaitForRenderInProgress();
    std::atomic<LONGLONG> renderSeq_{0};
    std::atomic<std::thread::id> renderThread_{};
    friend struct KwHardwareBusFill;
    friend struct KwHardwareBusProbe;  // the tests' hold on the loop record's lock

    // A loop record waits for this step: it is set and the step could take it over.
    bool LoopPendingForStep() const { return !keepOldLoop_ && pendingFlag_.load(std::memory_order_acquire); }
    bool keepOldLoop_ = false;  // the step could not take the waiting record over
    std::mutex busLock_;  // the rate fields and the pending loop record
    double requestedRate_ = 1.0;
    double renderRate_ = 1.0;
    DWORD rateFlags_ = 0;
    std::atomic<LONG> rateChangePending_{0};
    double owedFrames_ = 0;
    tKWRESAMPLEINSTANCE* resampler_ = nullptr;

    // Silence still to play before the mix: the port's thread takes from it while the mixer's
    // start delay may move it, so both change it by compare and swap.
    std::atomic<LONGLONG> pendingLeadIn_{0};
    LONGLONG positionOffset_ = 0;
    // Play was cued on a port that runs for the monitor: its start joins it (control thread).
    bool joinsMonitor_ = false;
    // The port's last frames were lead-in silence (port's thread).
    bool leadInBefore_ = false;
    std::atomic<LONGLONG> playedFrames_{0};
    std::atomic<LONGLONG> readPosition_{0};

    // The preview channel (cursor and loop records are the port's thread's while it runs).
    std::atomic<bool> carriesPreview_{false};
    LONGLONG previewPos_ = 0;      // the preview render cursor
    LONGLONG previewAnchor_ = 0;   // where the preview started: the anchor of its loop
    LONGLONG previewEnd_ = KWENGINE_NO_END;
    LONGLONG previewEndTime_ = KWENGINE_NO_END;
    _tag_looppoint previewLoop_ = {};
    _tag_looppoint previewPendingLoop_ = {};
    std::atomic<bool> previewPendingFlag_{false};
    std::atomic<LONG> previewWraps_{0};
    LONG previewPass_ = 0;
    std::atomic<LONGLONG> previewSeekRequest_{-1};
    std::atomic<LONGLONG> previewReadPosition_{0};
    std::atomic<LONGLONG> underruns_{0};

    // What the port was handed since it started, piece by piece (a piece is one stretch of
    // ring frames with no jump in position): written on the port's thread, read by the
    // position queries without a lock; a reader checks that its pieces were not overwritten.
    struct HeardMark {
        std::atomic<LONGLONG> device{0};  // frames handed to the port before the piece
        std::atomic<LONGLONG> source{0};  // the piece's first sample position
        std::atomic<LONGLONG> frames{0};  // ring frames in the piece
        std::atomic<LONGLONG> span{0};    // device frames it took (differs from frames at varispeed)
        std::atomic<bool> backward{false};
    };
    static constexpr LONGLONG kHeardMarks = 256;
    HeardMark heard_[kHeardMarks];
    std::atomic<LONGLONG> heardWritten_{0};  // marks written in all
    std::atomic<LONGLONG> heardFirst_{0};    // the first mark of this run
    std::atomic<LONGLONG> handed_{0};        // device frames handed since the port started
    std::atomic<LONGLONG> deviceBase_{0};    // the port's position when it started
};
