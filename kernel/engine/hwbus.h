// The hardware bus: one per output port of the mixer's device. It renders the buses routed
// to it ahead of the device into a ring (cut at the loop end, the ring end and the play range
// end; wraps counted so loop changes wait until queued wrapped audio has played), follows
// the play rate and direction, and fills the output port's buffers from the ring when the
// port pulls. Rings, scratch and fade buffers are sized at preparation: the pull, the render
// steps and the rate update run on the port's thread and never allocate or wait without
// bound; a render that fails or answers nonsense ends in silence and a counted underrun.
#pragma once

#include <mutex>

#include "kernel/audio/resample.h"
#include "kernel/engine/bus.h"
#include "kernel/engine/drivers/audiodriver.h"

// A stretch of rendered audio waiting in the ring, in play order.
struct KwRingChunk {
    LONGLONG start;  // the render cursor before the chunk
    LONGLONG count;
    LONGLONG next;   // the render cursor after it (folded into the loop)
    LONGLONG taken;  // frames already handed to the port
    bool backward;
    bool wrap;       // the cursor wrapped at the loop end after this chunk
};

class KwHardwareBus : public KwBusNode {
public:
    explicit KwHardwareBus(KwMixer* owner);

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

    // The port's pull (its worker thread): fill, start and stop notices.
    LONG OnPortMessage(DWORD code, void* destination, DWORD frames);
    static LONG PortCallback(IKWAudioOutPort* port, DWORD code, void* context, DWORD bufferIndex, void* destination,
                             DWORD framesWanted, DWORD capacity);

    // Frames available at *out in the ring (rendering more when it runs short): 0 when the
    // bus cannot render, -1 when it aborts, -2 when the play range is over.
    LONGLONG GetReadBlock(float** out, LONGLONG wanted);
    // The sample position of the next frame the port will take.
    LONGLONG ReadPosition() const;
    // The sample position the listener hears now: the port's own position mapped back through
    // the record of what was handed to it, so the frames still queued in the port's buffers
    // are not counted as played. Folded into the loop and limited to the play range.
    HRESULT GetPlayPosition(LONGLONG* position);
    // The same in 100-ns units at the mix rate; the end of the range reports the end time.
    HRESULT GetPlayTime(LONGLONG* time);
    // Asks the port whether it plays the format (float is asked as 16-bit PCM). A refused PCM
    // format adds a details line when report is set.
    HRESULT CheckDeviceFormat(const WAVEFORMATEX* format, BOOL report);
    double FillRatio() const;
    // Silences delivered because the mix could not keep up.
    LONGLONG Underruns() const { return underruns_.load(); }
    void CountUnderrun() { underruns_.fetch_add(1); }
    LONGLONG RingFrames() const { return capacity_; }
    LONGLONG Preroll() const { return preroll_; }
    LONG PassCount() const { return passCount_; }
    LONG WrapsInFlight() const { return wrapsInFlight_.load(); }
    double RenderRate() const { return renderRate_; }
    LONGLONG SourceCounter() const { return sourceCounter_; }
    // Samples of silence the port plays before the mix (the mixer's position offset).
    HRESULT SetPositionOffset(LONGLONG samples);

    // The preview channel (hwbus_preview.cpp): the preview bus routed here is rendered at a
    // position of its own and mixed over play when the port pulls, on the same port.
    HRESULT OpenPreview(LONGLONG time);
    HRESULT ClosePreview();
    HRESULT CuePreview(LONGLONG time);
    HRESULT StartPreview(LONGLONG time);
    HRESULT StopPreview();
    HRESULT SeekPreview(LONGLONG time, LONGLONG end, const _tag_looppoint* loop);
    HRESULT SetPreviewEndTime(LONGLONG time);
    // The preview position in samples (folded into the preview loop, limited to its end) and
    // in 100-ns units (the end reports the stored end time exactly).
    HRESULT GetPreviewPosition(LONGLONG* position);
    HRESULT GetPreviewTime(LONGLONG* time);
    void SetCarriesPreview(BOOL on);
    bool CarriesPreview() const { return carriesPreview_; }

protected:
    ~KwHardwareBus() override;

private:
    void RenderStep();
    LONGLONG PlanStep(float** out, LONGLONG wanted);
    LONGLONG RenderChunk(float* address, LONGLONG count, DWORD flags);
    void UpdateRate();
    LONG FillFromMix(BYTE* data, LONG frames);
    void Consume(LONGLONG frames);
    void ApplyRequests();
    void ResetRing(LONGLONG position);
    HRESULT AllocateMixBuffer();
    void FreeMixBuffer();
    HRESULT OpenPort();
    HRESULT ClosePort(BOOL force);
    float* RingAt(LONGLONG index) const { return ring_.get() + size_t(index) * channelsInRing_; }
    void SilenceInto(BYTE* data, LONG frames);
    void BeginHeard();
    // Adds the preview's next frames to a filled device buffer (the port's thread).
    void MixPreview(BYTE* data, LONG frames);
    KwBusNode* PreviewInput() const;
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

    std::mutex busLock_;  // the rate fields and the pending loop record
    double requestedRate_ = 1.0;
    double renderRate_ = 1.0;
    DWORD rateFlags_ = 0;
    std::atomic<LONG> rateChangePending_{0};
    double owedFrames_ = 0;
    tKWRESAMPLEINSTANCE* resampler_ = nullptr;

    LONGLONG pendingLeadIn_ = 0;
    LONGLONG positionOffset_ = 0;
    LONGLONG playedFrames_ = 0;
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

    // The preview channel: its render position, end, loop and block (sized when it opens).
    bool carriesPreview_ = false;
    std::atomic<LONGLONG> previewCursor_{0};
    LONGLONG previewAnchor_ = 0;
    LONGLONG previewEndTime_ = KWENGINE_NO_END;
    LONGLONG previewEndSample_ = KWENGINE_NO_END;
    _tag_looppoint previewLoop_ = {};
    LONG previewPasses_ = 0;
    std::unique_ptr<float[]> previewBlock_;
    std::unique_ptr<float[]> previewDevice_;
    static constexpr LONG kPreviewBlock = 1024;
};
