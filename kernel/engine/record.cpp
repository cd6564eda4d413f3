// Record ports (record.h). The input port's worker hands every recorded block to
// InputCallback; the first block after a start is lined up (record offset plus the measured
// latency: dropped frames or silence ahead), later blocks are cut at the loop end and the
// end of the run, and each piece goes to the client at the position it belongs to.
#include "kernel/engine/record.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "kernel/audio/sampletype.h"
#include "kernel/engine/looppoint.h"
#include "kernel/engine/mixer.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kernelstrings.h"

namespace {

// A tag used inside the port: GetFormat and CheckDeviceFormat present it as WAVE_FORMAT_PCM, while
// portFormat_ keeps it, so Open hands the input the tag as stored.
constexpr WORD kTag24In32 = 0xFE00;

// An unlimited pass count: 0 (never set) and all ones.
bool PassesUnlimited(DWORD limit) { return limit == 0 || limit == 0xFFFFFFFFu; }

}  // namespace

// Returns null when the allocation fails. A null input still gives a port, but one whose device
// calls answer E_UNEXPECTED, because those methods test input_ first.
KwRecordPort* KwRecordPort::Construct(KwMixer* mixer, IKWAudioInPort* input) {
    auto* port = new (std::nothrow) KwRecordPort();
    if (!port) return nullptr;
    port->mixer_ = mixer;
    port->portFormat_ = port->clientFormat_ = KwEngine_Format(WAVE_FORMAT_PCM, 2, 44100, 16);
    if (input) {
        // The port holds its own reference to the input, and the destructor gives it back.
        input->AddRef();
        port->input_ = input;
        input->GetName(port->name_, sizeof port->name_);
        // Terminates the name whatever GetName wrote, since this class's GetName runs strlen over
        // it.
        port->name_[sizeof port->name_ - 1] = 0;
        DWORD channels = 0;
        if (input->GetProperty(KWPORTPROP_CHANNELS, &channels) == S_OK) port->channels_ = channels;
    }
    return port;
}

KwRecordPort::~KwRecordPort() {
    if (!input_) return;
    // The input must not call back into a port that is gone.
    if (state_ & (KWRECPORT_OPEN | KWRECPORT_MONITORING)) input_->Close();
    input_->Release();
}

HRESULT KwRecordPort::QueryInterface(REFIID iid, void** out) { return Answer(iid, out, IID_IKWMixerOut); }

// Copies as much of the name as fits and always terminates it: a 12-character name in an 8-byte
// buffer comes back as 7 characters and a zero, still with S_OK.
HRESULT KwRecordPort::GetName(char* buffer, DWORD size) {
    if (!buffer || !size) return E_POINTER;
    const size_t n = std::min<size_t>(std::strlen(name_), size - 1);
    std::memcpy(buffer, name_, n);
    buffer[n] = 0;
    return S_OK;
}

HRESULT KwRecordPort::SetAssignment(LONG value) {
    assignment_ = value;
    return S_OK;
}

// --- the input port's controls, passed through ----------------------------------------------------------

HRESULT KwRecordPort::GetChannelNames(char* left, DWORD leftSize, char* right, DWORD rightSize) {
    return input_ ? input_->GetChannelNames(left, leftSize, right, rightSize) : E_UNEXPECTED;
}

HRESULT KwRecordPort::SetInputSwitch(DWORD on) {
    if (!input_) return E_UNEXPECTED;
    const HRESULT hr = input_->SetSourceSelect(on);
    // The remembered switch follows the input only when the change was accepted, so a failed call
    // leaves the last known state.
    if (SUCCEEDED(hr)) inputSwitch_ = on;
    return hr;
}

HRESULT KwRecordPort::QueryInputSwitch() {
    if (!input_) return E_UNEXPECTED;
    const HRESULT hr = input_->GetSourceSelect();
    // The answer is carried in the result code: zero is stored as 1, a positive code as 0, and a
    // failure leaves the remembered value alone.
    if (hr >= 0) inputSwitch_ = hr == 0 ? 1 : 0;
    return hr;
}

HRESULT KwRecordPort::GetInputLevelInfo(DWORD* steps, DWORD* minimum) {
    return input_ ? input_->GetLevelRange(steps, minimum) : E_UNEXPECTED;
}

HRESULT KwRecordPort::SetInputLevels(const DWORD* levels) {
    return input_ ? input_->SetLevels(levels) : E_UNEXPECTED;
}

HRESULT KwRecordPort::GetInputLevels(DWORD* levels) { return input_ ? input_->GetLevels(levels) : E_UNEXPECTED; }

HRESULT KwRecordPort::GetInputPeaks(float* peaks, LONGLONG* out) {
    // Cleared before the input is tested, so the caller gets a defined value even when there is no
    // input.
    if (out) *out = 0;
    return input_ ? input_->GetPeaks(peaks) : E_UNEXPECTED;
}

// --- formats and properties ------------------------------------------------------------------------------

HRESULT KwRecordPort::GetFormat(WAVEFORMATEX* format) {
    if (!format) return E_POINTER;
    *format = portFormat_;
    format->cbSize = 0;
    // Callers see ordinary PCM. Only the copy is changed, so the port still knows which layout it
    // uses.
    if (format->wFormatTag == kTag24In32) format->wFormatTag = WAVE_FORMAT_PCM;
    return S_OK;
}

HRESULT KwRecordPort::SetFormat(const WAVEFORMATEX* format) {
    if (!format) return E_POINTER;
    // Stored for later use: an input that is already open is not touched, and sample counts
    // already worked out for the loop, the end and the offset are not recomputed. Set the format
    // before those.
    portFormat_ = *format;
    portFormat_.cbSize = 0;
    return S_OK;
}

HRESULT KwRecordPort::GetProperty(DWORD id, void* value) {
    if (!value) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    switch (id) {
    case KWRECPROP_81: *static_cast<DWORD*>(value) = property81_; break;
    case KWRECPROP_AUTO_LATENCY: *static_cast<DWORD*>(value) = autoLatency_; break;
    // Copied by size because the offset is a LONGLONG while the other two properties are DWORDs;
    // the caller's buffer must be large enough for the id it asks for.
    case KWRECPROP_OFFSET: std::memcpy(value, &offsetTime_, sizeof offsetTime_); break;
    default: break;
    }
    return E_NOTIMPL;  // callers do not read the result
}

HRESULT KwRecordPort::SetProperty(DWORD id, const void* value) {
    if (!value) return E_POINTER;
    switch (id) {
    // These two ids belong to the input port. They are forwarded before lock_ is taken, and the
    // input's own result is returned.
    case KWRECPROP_PORT_RESERVED:
        return input_ ? input_->SetProperty(KWPORTPROP_RESERVED68, value) : E_UNEXPECTED;
    case KWRECPROP_PORT_PACKED24:
        return input_ ? input_->SetProperty(KWPORTPROP_PREFER_PACKED24, value) : E_UNEXPECTED;
    default: break;
    }
    std::lock_guard<std::recursive_mutex> hold(lock_);
    switch (id) {
    case KWRECPROP_81: property81_ = *static_cast<const DWORD*>(value); break;
    case KWRECPROP_AUTO_LATENCY: autoLatency_ = *static_cast<const DWORD*>(value); break;
    // Stored as a time. Start turns it into frames when it is given a time of zero or more, so a
    // change during a run waits for the next such start.
    case KWRECPROP_OFFSET: std::memcpy(&offsetTime_, value, sizeof offsetTime_); break;
    default: break;
    }
    return E_NOTIMPL;
}

HRESULT KwRecordPort::CheckDeviceFormat(const WAVEFORMATEX* format, BOOL report) {
    if (!input_ || !format) return E_FAIL;
    if (format->wFormatTag == kTag24In32) {
        // The input is asked about a copy tagged as PCM, so the caller's structure stays as it
        // was.
        WAVEFORMATEX shown = *format;
        shown.wFormatTag = WAVE_FORMAT_PCM;
        return input_->CheckFormat(&shown);
    }
    if (format->wFormatTag != WAVE_FORMAT_PCM) return E_FAIL;
    const HRESULT hr = input_->CheckFormat(format);
    // The detail text is added only when the caller asked for a report; a silent probe just gets
    // the failure code.
    if (FAILED(hr) && report) {
        char name[260] = {};
        input_->GetName(name, sizeof name);
        name[sizeof name - 1] = 0;
        KwErrorHandler_DetailsAddString(hr, kwf::KernelString(48323), name,
                                        unsigned(format->nSamplesPerSec), int(format->wBitsPerSample));
    }
    return hr;
}

HRESULT KwRecordPort::SetClient(const WAVEFORMATEX* format, KWRECORDPORTCB callback, void* context) {
    // A null format keeps the client format already held, so a client can change its callback
    // alone.
    if (format) clientFormat_ = *format;
    callback_ = callback;
    context_ = context;
    state_ |= KWRECPORT_CLIENT;
    return S_OK;
}

HRESULT KwRecordPort::ClearClient() {
    state_ &= ~KWRECPORT_CLIENT;
    callback_ = nullptr;
    context_ = nullptr;
    return S_OK;
}

LONG KwRecordPort::Tell(LONG message, void* data, DWORD flags, LONGLONG position, DWORD frames) {
    // Without a client the answer is 1. OpenSteps takes 0 as a refusal, so a port with no callback
    // can still be opened.
    return callback_ ? callback_(this, message, context_, data, flags, position, frames) : 1;
}

// --- open and close -------------------------------------------------------------------------------------------

HRESULT KwRecordPort::OpenSteps(BOOL monitor) {
    if (!input_) return E_UNEXPECTED;
    LONGLONG recordTime = 0;
    LONGLONG monitorTime = 0;
    mixer_->GetPref(10, &recordTime);
    mixer_->GetPref(11, &monitorTime);
    const DWORD flags = monitor ? 0 : KWREC_FOR_RECORDING;
    if (openCount_ == 0) {
        // The client is asked before the device is touched. A refusal gives S_FALSE, which passes
        // SUCCEEDED, so Open compares with S_OK exactly before it marks the port open.
        if (Tell(KWREC_OPENING, nullptr, flags) == 0) return S_FALSE;
        const HRESULT hr = input_->Open(&portFormat_, recordTime, &KwRecordPort::InputCallback, this);
        if (FAILED(hr)) return hr;
        ++openCount_;
        state_ |= KWRECPORT_OPEN;
        openFormat_ = portFormat_;
    }
    // Set on each pass through here, also when the input was already open, because monitoring and
    // recording take their buffer times from different preferences.
    input_->SetBufferTime(monitor ? monitorTime : recordTime);
    Tell(KWREC_BUFFERING, nullptr, flags);
    return S_OK;
}

HRESULT KwRecordPort::Open(BOOL monitor) {
    if (!input_) return E_UNEXPECTED;
    if (state_ & KWRECPORT_MONITORING) input_->Stop();
    if (state_ & KWRECPORT_OPEN) return S_OK;
    const HRESULT hr = OpenSteps(monitor);
    if (hr == S_OK) {
        state_ &= ~KWRECPORT_MONITORING;
        state_ |= KWRECPORT_OPEN;
        Tell(KWREC_OPENED);
    }
    return hr;
}

HRESULT KwRecordPort::Close(DWORD) {
    if (!(state_ & (KWRECPORT_OPEN | KWRECPORT_MONITORING))) return S_OK;
    HRESULT result = S_OK;
    // The decrement sits inside the condition, so the count falls only while it is above zero, and
    // the input is closed only when the last opening is released.
    if (openCount_ > 0 && --openCount_ == 0 && (state_ & KWRECPORT_OPEN) && input_) {
        const HRESULT hr = input_->Close();
        if (hr < 0) return hr;
        result = hr;
    }
    state_ &= ~(KWRECPORT_OPEN | KWRECPORT_MONITORING | KWRECPORT_RUNNING);
    Tell(KWREC_CLOSED);
    return result;
}

// --- running -----------------------------------------------------------------------------------------------------

LONGLONG KwRecordPort::ToSamples(LONGLONG time) const {
    // Rounded half away from zero, so that an offset and its negative stand for the same
    // number of frames.
    return std::llround(double(time) * 1e-7 * double(portFormat_.nSamplesPerSec));
}

// Called by Start with lock_ held and after offsetSamples_ is set, since the size depends on it.
// The allocation happens here so that OnBlock, on the input's worker, needs none.
void KwRecordPort::PrepareLeadIn() {
    // Room for the silence ahead of the first block: the negative offset and one input
    // buffer, so that the common case goes out as one block; a latency measured later that
    // asks for more gets its silence in pieces of this block.
    leadIn_.clear();
    // Without a frame size there is nothing to measure the block in; it stays empty, and OnBlock
    // then finds no room and adds no silence.
    if (!portFormat_.nBlockAlign) return;
    LONGLONG bufferFrames = 0;
    input_->GetBufferLength(&bufferFrames);
    bufferFrames = std::max<LONGLONG>(bufferFrames, 1);
    // With an offset of -441 frames and a 4410-frame input buffer this gives 4851 frames, or 19404
    // bytes at 4 bytes a frame. A positive offset adds nothing, as it needs no silence.
    const LONGLONG frames = std::max<LONGLONG>(-offsetSamples_, 0) + bufferFrames;
    leadIn_.resize(size_t(frames) * portFormat_.nBlockAlign);
}

HRESULT KwRecordPort::Start(LONGLONG time) {
    if (!input_) return E_UNEXPECTED;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        // A negative time resumes: position, pass count and the lined-up first block carry on from
        // before. Zero or more begins a new run.
        if (time >= 0) {
            // Times count 100-nanosecond units, so 10000000 at 44100 Hz is frame 44100.
            position_ = startPosition_ = ToSamples(time);
            deviceBase_ = 0;
            firstBlockDone_ = false;
            offsetSamples_ = ToSamples(offsetTime_);
            passes_ = 0;
        }
        // Reloaded on every start, resumed ones included, so the whole position offset is skipped
        // again.
        pendingSkip_ = positionOffset_;
        PrepareLeadIn();
    }
    // Called with lock_ released, because the worker's OnBlock takes the same lock as soon as
    // blocks arrive.
    const HRESULT hr = input_->Start();
    if (SUCCEEDED(hr)) state_ |= KWRECPORT_RUNNING;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    deviceBase_ = 0;
    return hr;
}

HRESULT KwRecordPort::Stop() {
    if (!input_) return E_UNEXPECTED;
    const HRESULT hr = input_->Stop();
    // The running flag is cleared and the client told whatever the input answered; the input's
    // result still goes back to the caller.
    state_ &= ~KWRECPORT_RUNNING;
    Tell(KWREC_STOPPED);
    return hr;
}

HRESULT KwRecordPort::Reset(LONGLONG time) {
    if (!input_) return E_UNEXPECTED;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (time >= 0) position_ = ToSamples(time);
        deviceBase_ = 0;
    }
    return input_->Pause();
}

HRESULT KwRecordPort::StartMonitor() {
    if (state_ & KWRECPORT_MONITORING) return S_OK;
    // Starting at time 0 begins a fresh run, with position, pass count and first-block state
    // reset.
    const HRESULT hr = Start(0);
    if (SUCCEEDED(hr)) state_ |= KWRECPORT_MONITORING;
    return hr;
}

HRESULT KwRecordPort::StopMonitor() {
    if (!(state_ & KWRECPORT_MONITORING)) return S_FALSE;
    const HRESULT hr = Stop();
    state_ &= ~KWRECPORT_MONITORING;
    return hr;
}

HRESULT KwRecordPort::SetLoop(DWORD, DWORD, const _tag_looppoint* loop) {
    if (!loop) return E_POINTER;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Start and length can be changed separately: a field holding KWLOOP_KEEP leaves the stored
    // time as it is. The pass limit and the enabled flag are taken every time.
    if (loop->timeStart != KWLOOP_KEEP) loop_.timeStart = loop->timeStart;
    if (loop->timeLength != KWLOOP_KEEP) loop_.timeLength = loop->timeLength;
    // Both sample values are recomputed even if only one time changed, using the port's rate at
    // this moment.
    loop_.sampleStart = KwLoop_TimeToSamples(loop_.timeStart, portFormat_.nSamplesPerSec);
    loop_.sampleLength = KwLoop_TimeToSamples(loop_.timeLength, portFormat_.nSamplesPerSec);
    loop_.passLimit = loop->passLimit;
    loop_.enabled = loop->enabled;
    // Counting starts over, so a new limit applies to passes recorded from now on.
    passes_ = 0;
    return S_OK;
}

HRESULT KwRecordPort::SetPositionOffset(LONGLONG samples) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    const LONGLONG old = positionOffset_;
    // Adjusts the skip in mid-run by the change in offset, so frames already dropped still count.
    // With an old offset of 1000 and 400 left to skip, 600 are gone: a new offset of 1500 leaves
    // 900, one of 800 leaves 200, and one of 500 leaves 0, since frames already dropped cannot
    // come back.
    if ((state_ & KWRECPORT_RUNNING) && pendingSkip_ <= old) {
        if (samples >= old)
            pendingSkip_ += samples - old;
        else
            pendingSkip_ = old - samples < pendingSkip_ ? pendingSkip_ - (old - samples) : 0;
    }
    positionOffset_ = samples;
    return S_OK;
}

HRESULT KwRecordPort::SetEndTime(LONGLONG time) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Zero, negative and out-of-range times all clear the end. GetRecordTime relies on this when
    // it tests endSamples_ for being above zero.
    if (time <= 0 || time >= KWENGINE_NO_END) {
        endTime_ = endSamples_ = 0;
    } else {
        endTime_ = time;
        endSamples_ = KwLoop_TimeToSamples(time, portFormat_.nSamplesPerSec);
    }
    return S_OK;
}

// --- positions ---------------------------------------------------------------------------------------------------

HRESULT KwRecordPort::GetRecordPosition(LONGLONG* out) {
    if (!out) return E_POINTER;
    *out = 0;
    if (!input_) return E_UNEXPECTED;
    LONGLONG device = 0;
    input_->GetPosition(&device);
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // The device counter runs on through every pass, so the timeline position is the start plus
    // the device's progress since deviceBase_.
    LONGLONG position = startPosition_ - deviceBase_ + device;
    const LONGLONG unfolded = position;
    if (KwLoop_IsUsable(loop_) && KWMixer_AdjustforLoop(loop_, startPosition_, position, 0) == 0 &&
        position != unfolded) {
        // After a wrap the start and base are moved so that the next reading begins from the
        // folded position. Take a loop start of 1000, a device reading of 1700 and a folded
        // position of 1200: the start becomes 1000 and the base 1500, and a later reading of 1800
        // gives 1000 - 1500 + 1800 = 1300. This makes the getter change state, hence the lock.
        if (position >= loop_.sampleStart) {
            startPosition_ = loop_.sampleStart;
            deviceBase_ = device - (position - loop_.sampleStart);
        } else {
            startPosition_ = 0;
            deviceBase_ = device - position;
        }
    }
    // Held at the end of the run first and at the start second, so the start wins if the two ever
    // cross, and a reading from before the start is not reported.
    position = std::max(std::min(position, EndSamples()), startPosition_);
    *out = position;
    return S_FALSE;
}

// The result is that of GetRecordPosition, so a good reading returns S_FALSE; test it with
// SUCCEEDED, not against S_OK.
HRESULT KwRecordPort::GetRecordTime(LONGLONG* time) {
    if (!time) return E_POINTER;
    *time = 0;
    if (!input_) return E_UNEXPECTED;
    LONGLONG position = 0;
    const HRESULT hr = GetRecordPosition(&position);
    // At the end of the run the stored time is returned instead of a converted one, so the caller
    // sees exactly the value it set, without rounding from samples. The lock covers the end
    // fields, which SetEndTime can change.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    *time = endSamples_ > 0 && position == endSamples_ ? endTime_
                                                       : KwLoop_SamplesToTime(position, portFormat_.nSamplesPerSec);
    return hr;
}

// --- the worker's side ---------------------------------------------------------------------------------------------

LONG KwRecordPort::InputCallback(IKWAudioInPort*, DWORD code, void* context, DWORD, void* data, DWORD frames) {
    // The input calls this static function with the port as context, as passed in OpenSteps.
    // Opening and closing notices are acknowledged without touching the port.
    if (code == KWINPORTCB_OPENED || code == KWINPORTCB_CLOSING) return 1;
    if (code == KWINPORTCB_DEVICELOST) {
        // What the device recorded before it went has been delivered; the monitor ends the run.
        if (KwMixer* mixer = static_cast<KwRecordPort*>(context)->mixer_) mixer->NoteDeviceLost();
        return 0;
    }
    if (code != KWINPORTCB_BLOCK) return 0;
    return static_cast<KwRecordPort*>(context)->OnBlock(static_cast<BYTE*>(data), frames);
}

LONGLONG KwRecordPort::MeasureLatency() {
    // Five readings each way round, so that the time between the two reads cancels.
    LONGLONG sum = 0;
    // If 3 frames pass between the reads and the true difference is 200, the first five give 203
    // and the last five 197: the sum is 2000 and the result 200.
    for (int i = 0; i < 10; ++i) {
        LONGLONG device = 0;
        LONGLONG input = 0;
        if (i < 5) {
            KwMixer_GetDevicePosition(mixer_, &device);
            input_->GetPosition(&input);
        } else {
            input_->GetPosition(&input);
            KwMixer_GetDevicePosition(mixer_, &device);
        }
        sum += input - device;
    }
    return sum / 10;
}

LONG KwRecordPort::OnBlock(BYTE* data, DWORD frames) {
    // Held through the client's callback as well. The mutex is recursive, so a client may call
    // back into the port from the same thread, but a slow callback holds up other threads that
    // need the lock.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Monitor blocks go straight to the client: no lining up, no loop or end cuts, and position_
    // does not advance.
    if (state_ & KWRECPORT_MONITORING) {
        Tell(KWREC_MONITOR_BLOCK, data, KWREC_FOR_RECORDING, position_, frames);
        return KWINPORTCB_REQUEUE;
    }
    if (!firstBlockDone_) {
        firstBlockDone_ = true;
        // Positive means the block starts too early and frames are dropped; negative means silence
        // goes ahead of it. An offset of -100 with a measured latency of 300 drops 200 frames.
        const LONGLONG lead = offsetSamples_ + (autoLatency_ ? MeasureLatency() : 0);
        const DWORD align = portFormat_.nBlockAlign;
        if (lead >= 0 && lead <= LONGLONG(frames)) {
            // position_ stays put, so the first frame kept lands on the start position. If lead
            // equals the block length nothing is left, and the test before the final Deliver skips
            // the call.
            data += size_t(lead) * align;
            frames -= DWORD(lead);
        } else if (lead < 0) {
            // Silence first: from the block made at start when it holds silence and block,
            // else in pieces of the silence it holds (never an allocation here).
            LONGLONG silence = -lead;
            const LONGLONG room = align ? LONGLONG(leadIn_.size() / align) : 0;
            // For 441 frames of silence and a 4410-frame block, 4851 frames of room are enough,
            // and the client gets a single block. From here data points into leadIn_, which must
            // not be resized until Deliver returns.
            if (room >= silence + LONGLONG(frames) && room > 0) {
                KwAudio_FillSilence(&portFormat_, leadIn_.data(), DWORD(silence));
                std::memcpy(leadIn_.data() + size_t(silence) * align, data, size_t(frames) * align);
                data = leadIn_.data();
                frames += DWORD(silence);
            } else if (room > 0) {
                KwAudio_FillSilence(&portFormat_, leadIn_.data(), DWORD(room));
                while (silence > 0) {
                    const LONGLONG n = std::min(silence, room);
                    // Each piece moves position_ on, so the recorded block that follows lands
                    // after all the silence. The buffer is filled once and reused, so a client
                    // must not write to what it is given.
                    Deliver(leadIn_.data(), DWORD(n), KWREC_BLOCK, 0);
                    silence -= n;
                }
            }
        }
    }
    if (frames) Deliver(data, frames, KWREC_BLOCK, 0);
    return KWINPORTCB_REQUEUE;
}

void KwRecordPort::Deliver(BYTE* data, DWORD frames, LONG message, DWORD flags) {
    const DWORD align = portFormat_.nBlockAlign;
    const LONGLONG loopEnd = loop_.sampleStart + loop_.sampleLength;
    // A run that began beyond the loop end never enters the loop and is recorded straight through
    // by the code below.
    if ((state_ & KWRECPORT_OPEN) && KwLoop_IsUsable(loop_) && startPosition_ <= loopEnd) {
        // Loop recording: every pass goes out over the same stretch of the timeline, until the
        // pass count has been recorded.
        while (frames) {
            // Once the limit is reached the rest of the block is dropped, though the input itself
            // keeps running.
            if (!PassesUnlimited(loop_.passLimit) && passes_ >= loop_.passLimit) return;
            // Strictly less, so a block ending exactly on the loop end takes the path below and
            // the position wraps at once.
            if (position_ + LONGLONG(frames) < loopEnd) {
                Tell(message, data, flags, position_, frames);
                position_ += frames;
                return;
            }
            // With a loop from 1000 to 1500, position 1400 and 300 frames, 100 go out at 1400, the
            // position returns to 1000, and the other 200 go out there. The floor of 0 covers a
            // position already past the end, as when the loop was moved: nothing is sent before
            // the wrap.
            const DWORD piece = DWORD(std::max<LONGLONG>(loopEnd - position_, 0));
            if (piece) Tell(message, data, flags, position_, piece);
            data += size_t(piece) * align;
            frames -= piece;
            position_ = loop_.sampleStart;
            ++passes_;
        }
        return;
    }
    // Skipped frames do not move position_, so the material after them slides back to fill their
    // place. A skip longer than a block carries over: 1000 frames with blocks of 400 drops two
    // whole blocks and 200 frames of the third.
    if (!(state_ & KWRECPORT_MONITORING) && pendingSkip_ > 0) {
        if (pendingSkip_ >= LONGLONG(frames)) {
            pendingSkip_ -= frames;
            return;
        }
        data += size_t(pendingSkip_) * align;
        frames -= DWORD(pendingSkip_);
        pendingSkip_ = 0;
    }
    // Nothing past the end of the run.
    const LONGLONG end = EndSamples();
    if (position_ >= end) return;
    // Cuts the last block short: with the end at 10000 and the position at 9800, a 400-frame block
    // gives 200 frames, and later blocks stop at the test above.
    frames = DWORD(std::min<LONGLONG>(frames, end - position_));
    if (!frames) return;
    Tell(message, data, flags, position_, frames);
    position_ += frames;
}
