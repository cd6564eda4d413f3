// The hardware bus's preview channel: the preview bus routed to this output is rendered at a
// preview position of its own (folded into the preview loop, ended at the preview end) and
// added to what play put into the device buffer, so a preview plays beside play on the same
// port without a second start. The steps run on the caller's thread while the port may
// pull; MixPreview runs on the port's thread, allocates nothing and waits on nothing.
#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/audio/convert.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/looppoint.h"
#include "kernel/engine/mixer.h"
#include "kernel/foundation/timetext.h"

// The preview bus counts as an input here only while its output for mask 0x3 is this bus. The
// other steps look it up afresh through this method instead of keeping a pointer, so null has to
// be handled at each use.
KwBusNode* KwHardwareBus::PreviewInput() const {
    KwBusNode* preview = owner_ ? owner_->PreviewBus() : nullptr;
    return preview && preview->FindOutput(0x3) == this ? preview : nullptr;
}

void KwHardwareBus::SetCarriesPreview(BOOL on) { carriesPreview_ = on != FALSE; }

// A negative time removes the end. The end is kept twice: in samples for the mix to compare its
// cursor with, and as the given time so that GetPreviewTime can report it unrounded.
HRESULT KwHardwareBus::SetPreviewEndTime(LONGLONG time) {
    previewEndTime_ = time < 0 ? KWENGINE_NO_END : time;
    previewEndSample_ = previewEndTime_ >= KWENGINE_NO_END ? KWENGINE_NO_END : ToSamples(previewEndTime_);
    return S_OK;
}

HRESULT KwHardwareBus::OpenPreview(LONGLONG time) {
    if (Has(KWBUS_PREVIEW_OPEN)) return S_OK;
    if (!Has(KWBUS_PREPARED)) return E_UNEXPECTED;
    KwBusNode* preview = PreviewInput();
    if (!preview) return S_FALSE;  // the preview plays elsewhere
    const size_t samples = size_t(kPreviewBlock) * size_t(std::max(channelsInRing_, 1));
    // Both blocks are allocated once and kept for later opens, since MixPreview may not allocate
    // on the port's thread.
    if (!previewBlock_) previewBlock_.reset(new (std::nothrow) float[samples]);
    if (!previewDevice_) previewDevice_.reset(new (std::nothrow) float[samples]);
    if (!previewBlock_ || !previewDevice_) return E_OUTOFMEMORY;
    HRESULT hr = preview->Has(KWBUS_PREPARED) ? S_OK : preview->Prepare(&mixFormat_, FALSE);
    if (FAILED(hr)) return hr;
    // No state bit is set until the port is open, so a failure up to here leaves the preview
    // closed and the call can be repeated.
    if (!rendering_ && FAILED(hr = OpenPort())) return hr;
    // A negative time keeps the earlier anchor, and the cursor goes back to it.
    if (time >= 0) previewAnchor_ = ToSamples(time);
    previewCursor_.store(previewAnchor_);
    previewPasses_ = 0;
    preview->SetState(KWBUS_PREVIEW_OPEN, true);
    SetState(KWBUS_PREVIEW_OPEN, true);
    return S_OK;
}

HRESULT KwHardwareBus::ClosePreview() {
    if (!Has(KWBUS_PREVIEW_OPEN)) return S_OK;
    if (Has(KWBUS_PREVIEW_CUED | KWBUS_PREVIEW_RUNNING)) StopPreview();
    if (KwBusNode* preview = PreviewInput()) preview->SetState(KWBUS_PREVIEW_OPEN, false);
    SetState(KWBUS_PREVIEW_OPEN, false);
    // The port is shared with play, so it is closed only when play is not open either.
    if (!rendering_ && !Has(KWBUS_PLAY_OPEN)) ClosePort(FALSE);
    return S_OK;
}

HRESULT KwHardwareBus::CuePreview(LONGLONG time) {
    if (!Has(KWBUS_PREVIEW_OPEN)) return S_OK;
    // With a negative time the preview is cued where its cursor stands, and the pass count goes
    // on.
    if (time >= 0) {
        previewAnchor_ = ToSamples(time);
        previewCursor_.store(previewAnchor_);
        previewPasses_ = 0;
    }
    if (KwBusNode* preview = PreviewInput()) preview->SetState(KWBUS_PREVIEW_CUED, true);
    SetState(KWBUS_PREVIEW_CUED, true);
    return S_OK;
}

// The time is ignored: the preview starts from the cursor left by the cue or seek. Without a cue
// the call does nothing and returns S_OK.
HRESULT KwHardwareBus::StartPreview(LONGLONG) {
    if (!Has(KWBUS_PREVIEW_CUED) || Has(KWBUS_PREVIEW_RUNNING)) return S_OK;
    KwBusNode* preview = PreviewInput();
    if (preview) preview->SetState(KWBUS_PREVIEW_RUNNING, true);
    SetState(KWBUS_PREVIEW_RUNNING, true);
    SetState(KWBUS_PREVIEW_CUED, false);
    // Play that is cued or running has the port already; otherwise the preview starts it.
    if (!rendering_ && port_ && !Has(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING)) {
        portRunning_.store(1);
        const HRESULT hr = port_->Start(0);
        // The cued bit is already cleared at this point, so after a failed start the preview must
        // be cued again before it can start.
        if (FAILED(hr)) {
            portRunning_.store(0);
            SetState(KWBUS_PREVIEW_RUNNING, false);
            if (preview) preview->SetState(KWBUS_PREVIEW_RUNNING, false);
            return hr;
        }
    }
    return S_OK;
}

HRESULT KwHardwareBus::StopPreview() {
    if (!Has(KWBUS_PREVIEW_CUED | KWBUS_PREVIEW_RUNNING)) return S_OK;
    SetState(KWBUS_PREVIEW_CUED | KWBUS_PREVIEW_RUNNING, false);
    if (KwBusNode* preview = PreviewInput()) preview->SetState(KWBUS_PREVIEW_CUED | KWBUS_PREVIEW_RUNNING, false);
    // The preview's own bits are cleared by now. The port stops only if play is neither cued nor
    // running on it.
    if (!rendering_ && port_ && !Has(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING)) {
        port_->Stop();
        portRunning_.store(0);
    }
    return S_OK;
}

// Each argument is optional: a negative end or time, or a null loop, leaves that setting as it
// was.
HRESULT KwHardwareBus::SeekPreview(LONGLONG time, LONGLONG end, const _tag_looppoint* loop) {
    if (end >= 0) SetPreviewEndTime(end);
    if (loop) KwLoop_Apply(previewLoop_, *loop, mixFormat_.nSamplesPerSec, false);
    if (time >= 0) {
        previewAnchor_ = ToSamples(time);
        previewCursor_.store(previewAnchor_);
        previewPasses_ = 0;
    }
    return S_OK;
}

// Reports the mix cursor, limited to the range from 0 to the preview end. Success is S_FALSE, so
// callers must test with FAILED or SUCCEEDED and not compare with S_OK.
HRESULT KwHardwareBus::GetPreviewPosition(LONGLONG* position) {
    if (!position) return E_POINTER;
    *position = 0;
    if (!port_) return E_UNEXPECTED;
    LONGLONG p = previewCursor_.load();
    if (p > previewEndSample_) p = previewEndSample_;
    *position = std::max<LONGLONG>(p, 0);
    return S_FALSE;
}

HRESULT KwHardwareBus::GetPreviewTime(LONGLONG* time) {
    if (!time) return E_POINTER;
    *time = 0;
    LONGLONG position = 0;
    const HRESULT hr = GetPreviewPosition(&position);
    if (FAILED(hr)) return hr;
    *time = position == previewEndSample_ ? previewEndTime_ : KwSamplesToNanoTime(position, mixFormat_.nSamplesPerSec);
    return S_OK;
}

// Adds the preview to the device buffer in place, block by block. The sum runs over interleaved
// samples, so a device with another channel count than the ring gets no preview and its buffer
// stays as it was.
void KwHardwareBus::MixPreview(BYTE* data, LONG frames) {
    KwBusNode* preview = PreviewInput();
    const int channels = channelsInRing_;
    if (!preview || !previewBlock_ || !previewDevice_ || deviceFormat_.nChannels != channels) return;
    LONGLONG cursor = previewCursor_.load();
    LONG done = 0;
    while (done < frames && cursor < previewEndSample_) {
        // With 480 frames wanted and 100 left before the end, count is at most 100. Once the
        // cursor reaches the end the loop stops, and the other 380 frames keep play alone.
        LONGLONG count = std::min<LONGLONG>({frames - done, kPreviewBlock, previewEndSample_ - cursor});
        KWMixer_AdjustforLoop(previewLoop_, previewAnchor_, cursor, 0);
        KWMixer_BoundbyLoop(previewLoop_, previewAnchor_, cursor, count, 0);
        // The loop bound may have changed count. A block of zero frames would advance neither done
        // nor the cursor, and the loop would never finish.
        if (count <= 0) break;
        // The block is reused each round, so the previous round's samples are cleared first.
        std::fill(previewBlock_.get(), previewBlock_.get() + size_t(count) * channels, 0.0f);
        if (SUCCEEDED(preview->MixInto(previewBlock_.get(), BUSTYPE_HARDWARE, cursor, LONG(count), KWMIX_PREVIEW, 0x3,
                                       1.0, &previewLoop_))) {
            // Added in float: the device's frames are taken out, summed and put back.
            BYTE* at = data + size_t(done) * deviceFormat_.nBlockAlign;
            float* sum = previewDevice_.get();
            KwAudio_Copy(&mixFormat_, sum, &deviceFormat_, at, DWORD(count), 1.0f);
            for (size_t i = 0; i < size_t(count) * channels; ++i) sum[i] += previewBlock_[i];
            KwAudio_Copy(&deviceFormat_, at, &mixFormat_, sum, DWORD(count), 1.0f);
        }
        // The cursor moves on even when the render failed, so the preview keeps pace with the
        // device buffer and only that block lacks it.
        cursor += count;
        // Folds the cursor again after the block; a result of 0 is counted as one more pass.
        if (KWMixer_AdjustforLoop(previewLoop_, previewAnchor_, cursor, 0) == 0) ++previewPasses_;
        done += LONG(count);
    }
    // Stored once per call, so position queries see the cursor move by whole pulls, not by blocks.
    previewCursor_.store(cursor);
}
