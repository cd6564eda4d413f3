// A driver for the engine's tests: an audio device whose output ports run in pull mode on a
// clock the test advances by hand. Advancing a port by n frames asks its client (the
// hardware bus) for n frames exactly as a device's worker would and keeps what came, so the
// tests check the device's output sample by sample. A guard zone behind every buffer shows a
// client that writes more than it was asked for.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/audio/convert.h"
#include "kernel/engine/drivers/audiodriver.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/foundation/comobject.h"

// Fakes audio devices and driver classes in memory for the engine to drive. A device or class
// creates its ports, keeps a reference to each until it is destroyed, and hands them out through
// an enumerator. The client opens a port with a callback, and audio then moves only when a test
// calls Advance, which runs that callback on the calling thread: an output collects what the
// client wrote, an input delivers a computed ramp. An output must be open before Advance does
// anything; an input must also be started. Lose and Fire send events through the callbacks stored
// by Open.
inline WAVEFORMATEX TestFloatFormat(WORD channels = 2, DWORD rate = 44100) {
    return KwEngine_FloatFormat(channels, rate);
}

// A port's name cut to the buffer, always terminated.
inline HRESULT TestCopyName(const std::string& name, char* buffer, DWORD size) {
    // A size of zero has to be refused here, since size - 1 below would wrap to a huge value and
    // the copy would run past the buffer. With size 5, "Test Out 1" becomes "Test" plus the
    // terminator, and the cut is not reported.
    if (!buffer || !size) return E_POINTER;
    const size_t n = std::min<size_t>(name.size(), size - 1);
    std::memcpy(buffer, name.data(), n);
    buffer[n] = 0;
    return S_OK;
}

// An output port whose format and callback are set by Open and used by every later Advance. The
// position is not reset by Open or Close, so a port that is opened again counts on from where it
// was; a test should compare differences or use a fresh port.
class KwTestOutPort : public KwComObject<IKWAudioOutPort> {
public:
    explicit KwTestOutPort(std::string name) : name_(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioOutPort);
    }
    HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override { return TestCopyName(name_, buffer, size); }
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* f) override {
        if (!f) return E_POINTER;
        // The format is recorded before the verdict, so Checked also shows a format that was
        // refused. A null format leaves the earlier record in place. Only PCM is compared with
        // refusedBits_; a float format passes whatever its bit count.
        checked_ = *f;
        return f->wFormatTag == WAVE_FORMAT_PCM && f->wBitsPerSample == refusedBits_ ? E_FAIL : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Open(WAVEFORMATEX* format, void** buffers, DWORD*, DWORD* count, KWNANOTIME* latency,
                                   KWAUDIOPORTCB callback, void* context) override {
        // Only pull mode is accepted: a caller that passes buffers or a count expects to exchange
        // buffers through Write, which this port does not implement. The latency pointer must be
        // given, though nothing is written to it.
        if (!format || !latency || !callback || buffers || count) return E_INVALIDARG;
        if (open_) return static_cast<HRESULT>(0x8004E004u);
        format_ = *format;
        callback_ = callback;
        context_ = context;
        open_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // The client is told while open_ is still set, so a position asked for from inside the
        // callback still answers S_OK. A second Close sends nothing. Closing a started port sends
        // this code alone, not the one that Stop sends.
        if (open_ && callback_) callback_(this, 1, context_, 0, nullptr, 0, 0);
        open_ = false;
        started_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start(DWORD) override {
        // A failure set with FailStart returns before any state changes, so started_ and the count
        // of starts stay as they were. Each successful call counts, even if the port was already
        // running.
        if (FAILED(startResult_)) return startResult_;
        started_ = true;
        ++starts_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        // Only a started port notifies its client, so a repeated Stop, or one after Close, is
        // silent. The flag falls after the callback, which means IsStarted is still true while the
        // client handles the notice.
        if (started_ && callback_) callback_(this, 5, context_, 0, nullptr, 0, 0);
        started_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Write(void*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDevicePosition(LONGLONG* frames) override { return GetPosition(frames); }
    HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME* t) override {
        // Time is in units of 100 ns and comes from all frames pulled, without taking off the
        // queued ones as GetPosition does. After 512 frames at 44100 Hz it is 512 * 10000000 /
        // 44100 = 116099, rounded down. A rate of zero gives 0 instead of a division by zero.
        if (!t) return E_POINTER;
        *t = format_.nSamplesPerSec ? position_ * 10000000 / format_.nSamplesPerSec : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStreamTime(KWNANOTIME* t) override { return GetPositionTime(t); }
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) override {
        // With 512 frames pulled and 100 queued the answer is 412; with more queued than pulled it
        // is held at 0. A closed port still writes the value but returns S_FALSE, so a caller that
        // only tests for failure will not notice that the port is closed.
        if (!frames) return E_POINTER;
        // A real device has played only what left its own buffers.
        *frames = std::max<LONGLONG>(position_ - queued_, 0);
        return open_ ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetRate(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetMeasuredRate(double*, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetLatency(KWNANOTIME t) override {
        latency_ = t;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLatency(KWNANOTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) override {
        if (!value) return E_POINTER;
        // Any other property leaves the caller's value untouched and answers S_FALSE, which passes
        // a SUCCEEDED test; callers have to compare with S_OK before they use the value.
        if (id != KWPORTPROP_BUFFER_SETTING) return S_FALSE;
        *static_cast<DWORD*>(value) = buffers_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void*) override {
        // Only the id is kept, in call order and with repeats, so a test can check which
        // properties the client tried to set but not their values. GetProperty is not affected by
        // it.
        propertiesSet_.push_back(id);
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE LinkPort(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock*) override { return E_NOTIMPL; }

    // One device period: asks the client for frames frames and keeps them (converted to
    // float). Returns the client's answer.
    LONG Advance(DWORD frames, bool firstOfBuffer = true) {
        // Cleared first so that a client calling back into the port during this period cannot see
        // the reply of the period before.
        lastReply_ = 0;
        // A closed port neither calls the client nor moves its position. started_ is not
        // consulted, so a test can pull from a port that is open but was never started.
        if (!open_ || !callback_) return 0;
        const size_t bytes = size_t(frames) * format_.nBlockAlign;
        // The whole buffer is filled with the canary afresh each period, payload included. 256
        // frames with a block size of 8 bytes take 2048 bytes, and bytes 2048 to 6143 form the
        // guard. Frames the client claims but does not write therefore show up as canary bytes in
        // the capture, not as silence that could pass for correct output.
        buffer_.assign(bytes + kGuard, kCanary);
        // The high bit marks the first block of a device buffer. A test that splits one buffer
        // over several calls passes false for the later ones, so that the client does not take
        // each part for a new buffer.
        const DWORD code = 2 | (firstOfBuffer ? 0x8000u : 0u);
        lastReply_ = callback_(this, code, context_, 0, buffer_.data(), frames, frames);
        // The guard checked and the block converted straight into the capture, without a
        // buffer of its own each period: a benchmark's timing runs through here every block.
        unsigned char touched = 0;
        // XOR gives zero for an untouched byte and OR gathers every difference, so the loop has no
        // early exit and costs the same each period. A stray write that happens to equal the
        // canary goes unseen, as does one that lands beyond the guard.
        for (size_t i = bytes; i < buffer_.size(); ++i) touched |= static_cast<unsigned char>(buffer_[i] ^ kCanary);
        // Set and never cleared, so one check of Overran at the end of a test covers every period
        // before it.
        if (touched) overran_ = true;
        // The reply counts frames. For a request of 256, a reply of 300 keeps 256, since the
        // buffer holds no more valid frames, and a reply of zero or below keeps none. The caller
        // still gets the raw reply, so a test can see the difference.
        const LONG got = lastReply_ > 0 ? std::min<LONG>(lastReply_, LONG(frames)) : 0;
        if (got) {
            // The capture keeps the channel count and rate of the open format and changes only the
            // sample type. Gain 1.0 leaves the level alone, which lets tests compare a float
            // stream for exact equality.
            const WAVEFORMATEX f = TestFloatFormat(format_.nChannels, format_.nSamplesPerSec);
            const size_t at = captured_.size();
            // Sized for the frames received, not those requested: 256 stereo frames add 512
            // floats. A short reply leaves no gap, so the index of a captured sample matches the
            // device position only while the client fills every request.
            captured_.resize(at + size_t(got) * format_.nChannels);
            KwAudio_Copy(&f, captured_.data() + at, &format_, buffer_.data(), DWORD(got), 1.0f);
        }
        // The clock moves by the full period even if the client delivered less, as a device keeps
        // playing through a gap. It moves after the callback, so a position asked for inside the
        // callback is still that of the start of this block.
        position_ += frames;
        return lastReply_;
    }

    // The device goes away: the port tells its client, as a driver port does.
    void Lose() {
        // Only the client is told; the port stays open and started until the client closes it, so
        // the client's own cleanup can be tested.
        if (open_ && callback_) callback_(this, KWPORTCB_DEVICELOST, context_, 0, nullptr, 0, 0);
    }
    const std::vector<float>& Captured() const { return captured_; }
    void ClearCaptured() { captured_.clear(); }
    bool Overran() const { return overran_; }
    bool IsOpen() const { return open_; }
    bool IsStarted() const { return started_; }
    const WAVEFORMATEX& Format() const { return format_; }
    void SetBufferCount(DWORD n) { buffers_ = n; }
    // Start answers this failure (S_OK: starts); Starts counts the successful ones.
    void FailStart(HRESULT hr) { startResult_ = hr; }
    int Starts() const { return starts_; }
    // Frames the port holds in its own buffers: pulled but not yet played.
    void SetQueuedFrames(LONGLONG n) { queued_ = n; }
    // PCM at this many bits is refused by CheckFormat; the last format asked is kept.
    void RefuseBits(WORD bits) { refusedBits_ = bits; }
    const WAVEFORMATEX& Checked() const { return checked_; }
    KWNANOTIME Latency() const { return latency_; }
    const std::vector<DWORD>& PropertiesSet() const { return propertiesSet_; }

private:
    // Behind the payload in bytes, whatever the format: 512 frames at a block size of 8. An
    // overrun within this distance is detected without touching memory outside the vector.
    static constexpr size_t kGuard = 4096;
    static constexpr unsigned char kCanary = 0xA5;
    std::string name_;
    WAVEFORMATEX format_ = TestFloatFormat();
    KWAUDIOPORTCB callback_ = nullptr;
    void* context_ = nullptr;
    // A worker thread may pull while the test's thread starts, stops and asks for positions.
    std::atomic<bool> open_{false};
    std::atomic<bool> started_{false};
    bool overran_ = false;
    DWORD buffers_ = 4;
    HRESULT startResult_ = S_OK;
    int starts_ = 0;
    std::atomic<LONGLONG> position_{0};
    std::atomic<LONGLONG> queued_{0};
    WORD refusedBits_ = 0;
    WAVEFORMATEX checked_ = {};
    KWNANOTIME latency_ = 0;
    std::vector<DWORD> propertiesSet_;
    LONG lastReply_ = 0;
    std::vector<unsigned char> buffer_;
    // Interleaved samples of all periods since the last ClearCaptured. Unlike the atomics above,
    // this vector has no protection against another thread, and Advance may reallocate it, so read
    // or clear it only while no worker is pulling.
    std::vector<float> captured_;
};

// An input port on the same hand-advanced clock: advancing it by n frames records n frames of
// its source (sample i of channel c is (i + c) / 2^24, exact in float) and hands them to the
// client in blocks of at most one buffer, as a device's worker would.
class KwTestInPort : public KwComObject<IKWAudioInPort> {
public:
    explicit KwTestInPort(std::string name) : name_(std::move(name)) {}

    // Neighbouring channels carry the same ramp one step apart: frame 3 of channel 1 equals frame
    // 4 of channel 0, both 4 / 16777216. A dropped or repeated frame shows as a jump in the ramp.
    // Past 2^24 the conversion to float starts to round and neighbouring frames can become equal.
    static float Source(LONGLONG frame, int channel) { return float(frame + channel) / 16777216.0f; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioInPort);
    }
    HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink*, DWORD, DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override { return TestCopyName(name_, buffer, size); }
    HRESULT STDMETHODCALLTYPE GetChannelNames(char*, DWORD, char*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPortKind(DWORD* kind) override {
        if (kind) *kind = 1;
        return S_OK;
    }
    // Agrees with the level and source calls below, which all fail with kNoControl, so a client
    // sees a port without a mixer whether it asks first or simply tries.
    LONG STDMETHODCALLTYPE HasNoLevelControl() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetLevelRange(DWORD*, DWORD*) override { return kNoControl; }
    HRESULT STDMETHODCALLTYPE GetLevels(DWORD*) override { return kNoControl; }
    HRESULT STDMETHODCALLTYPE SetLevels(const DWORD*) override { return kNoControl; }
    HRESULT STDMETHODCALLTYPE SetSourceSelect(DWORD) override { return kNoControl; }
    HRESULT STDMETHODCALLTYPE GetSourceSelect() override { return kNoControl; }
    HRESULT STDMETHODCALLTYPE GetPeaks(float*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* f) override { return f ? S_OK : E_POINTER; }
    HRESULT STDMETHODCALLTYPE OpenWithBuffers(const WAVEFORMATEX*, void**, DWORD*, DWORD*, KWNANOTIME, KWAUDIOINPORTCB,
                                              void*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, KWNANOTIME bufferTime, KWAUDIOINPORTCB callback,
                                   void* context) override {
        if (!format || !callback || bufferTime <= 0) return E_INVALIDARG;
        if (open_) return static_cast<HRESULT>(0x8004E004u);
        format_ = *format;
        callback_ = callback;
        context_ = context;
        // Converts 100 ns units to frames: 100000 (10 ms) at 44100 Hz gives 441. A very short time
        // would round down to 0, and Advance would then take blocks of zero frames and never
        // finish, hence the minimum of one.
        bufferFrames_ = std::max<LONGLONG>(1, bufferTime * format->nSamplesPerSec / 10000000);
        // The client can veto the open by answering zero. open_ is set only after its consent, so
        // a refused port stays closed and may be opened again, and a Start called from inside this
        // callback fails.
        if (!callback_(this, KWINPORTCB_OPENED, context_, 0, nullptr, 0)) return E_UNEXPECTED;
        open_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CloseBuffers(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close() override {
        if (!open_) return S_OK;
        // A client that answers zero keeps the port open and, if it was running, started. An
        // output port ignores the answer at this point. Closing a port that is not open succeeds
        // without a callback.
        if (!callback_(this, KWINPORTCB_CLOSING, context_, 0, nullptr, 0)) return E_UNEXPECTED;
        open_ = started_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override {
        if (!open_) return E_UNEXPECTED;
        started_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        started_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        started_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddBuffer(void*, DWORD) override {
        // Requeued counts buffers returned by either route: through this call or by the
        // KWINPORTCB_REQUEUE answer to a block. The buffer itself is not used, since Advance
        // builds its own blocks.
        ++requeued_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME* t) override {
        if (!t) return E_POINTER;
        *t = format_.nSamplesPerSec ? position_ * 10000000 / format_.nSamplesPerSec : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) override {
        if (!frames) return E_POINTER;
        *frames = position_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRateRatio(double ratio) override {
        return ratio == 0.0 ? static_cast<HRESULT>(0x80030057u) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMeasuredRate(double*, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetBufferTime(KWNANOTIME) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetBufferLength(LONGLONG* frames) override {
        if (!frames) return E_POINTER;
        *frames = bufferFrames_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD, void* value) override { return value ? S_FALSE : E_POINTER; }
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD, const void*) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE LinkPort(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock*) override { return E_NOTIMPL; }

    // Records frames frames while started (nothing otherwise); returns the frames delivered.
    LONGLONG Advance(LONGLONG frames) {
        // A port that is not started delivers nothing and its position stands still, so the ramp
        // goes on without a jump after a pause.
        if (!open_ || !started_) return 0;
        const WAVEFORMATEX f = TestFloatFormat(format_.nChannels, format_.nSamplesPerSec);
        std::vector<float> source;
        std::vector<unsigned char> block;
        LONGLONG done = 0;
        while (done < frames) {
            // The last block takes what is left: 1000 frames with a buffer of 441 arrive as 441,
            // 441 and 118. The short block is delivered at once and not held back for the next
            // call.
            const LONGLONG n = std::min(bufferFrames_, frames - done);
            source.resize(size_t(n) * format_.nChannels);
            for (LONGLONG i = 0; i < n; ++i)
                for (int c = 0; c < format_.nChannels; ++c)
                    source[size_t(i) * format_.nChannels + c] = Source(position_ + i, c);
            block.assign(size_t(n) * format_.nBlockAlign, 0);
            // The ramp is made in float and converted to the format the client opened with. Only a
            // format that can hold the float values exactly gives back Source sample for sample;
            // for others a test has to allow for rounding.
            KwAudio_Copy(&format_, block.data(), &f, source.data(), DWORD(n), 1.0f);
            // buffer_ numbers the blocks from zero and runs on across stops and reopens. The block
            // memory is reused on the next pass and freed on return, so the client must copy what
            // it needs before it answers.
            if (callback_(this, KWINPORTCB_BLOCK, context_, buffer_++, block.data(), DWORD(n)) == KWINPORTCB_REQUEUE)
                ++requeued_;
            // Moved only after the callback, so inside it GetPosition gives the position of the
            // first frame of the block being delivered.
            position_ += n;
            done += n;
        }
        return done;
    }

    // The device goes away: the port tells its client, as a driver port does.
    void Lose() {
        if (open_ && callback_) callback_(this, KWINPORTCB_DEVICELOST, context_, 0, nullptr, 0);
    }
    bool IsOpen() const { return open_; }
    bool IsStarted() const { return started_; }
    LONGLONG BufferFrames() const { return bufferFrames_; }
    int Requeued() const { return requeued_; }

private:
    static constexpr HRESULT kNoControl = static_cast<HRESULT>(0x80040037u);
    std::string name_;
    WAVEFORMATEX format_ = TestFloatFormat();
    KWAUDIOINPORTCB callback_ = nullptr;
    void* context_ = nullptr;
    bool open_ = false;
    bool started_ = false;
    LONGLONG bufferFrames_ = 0;
    LONGLONG position_ = 0;
    DWORD buffer_ = 0;
    int requeued_ = 0;
};

// One COM enumerator for both port directions. Enum is the interface it implements, Item the port
// interface it hands out and Port the concrete class it stores. The interface id comes in through
// the constructor because it cannot be derived from Enum here. The list holds plain pointers
// without references, so the device or class that owns the ports must outlive the enumerator.
template <class Enum, class Item, class Port>
class KwTestEnum : public KwComObject<Enum> {
public:
    KwTestEnum(std::vector<Port*> ports, REFIID iid) : ports_(std::move(ports)), iid_(iid) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return this->Answer(iid, out, iid_); }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item** items, ULONG* fetched) override {
        ULONG n = 0;
        while (n < count && at_ < ports_.size()) {
            // Each port handed out carries a reference that the caller must release. Asking for 3
            // when 2 remain gives 2 items, a count of 2 and S_FALSE; the items before the end are
            // valid all the same.
            ports_[at_]->AddRef();
            items[n++] = ports_[at_++];
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // May move past the end and still answers S_OK; Next then finds nothing until Reset.
        at_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        at_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum**) override { return E_NOTIMPL; }

private:
    std::vector<Port*> ports_;
    IID iid_;
    size_t at_ = 0;
};
using KwTestPortEnum = KwTestEnum<IEnumKWAudioOutPort, IKWAudioOutPort, KwTestOutPort>;
using KwTestInPortEnum = KwTestEnum<IEnumKWAudioInPort, IKWAudioInPort, KwTestInPort>;

// A device that mainly owns ports: starting, stopping and preparing it succeed without touching
// them, and a test drives each port directly through Port and InPort. Position and time come from
// the first output, so a device asked for them needs at least one output port.
class KwTestAudioDevice : public KwComObject<IKWAudioDevice> {
public:
    KwTestAudioDevice(int outputs, int bufferFrames, int inputs = 0) : bufferFrames_(bufferFrames) {
        for (int i = 0; i < outputs; ++i) {
            auto* p = new KwTestOutPort("Test Out " + std::to_string(i + 1));
            p->AddRef();
            ports_.push_back(p);
        }
        for (int i = 0; i < inputs; ++i) {
            auto* p = new KwTestInPort("Test In " + std::to_string(i + 1));
            p->AddRef();
            inPorts_.push_back(p);
        }
    }
    ~KwTestAudioDevice() override {
        for (KwTestOutPort* p : ports_) p->Release();
        for (KwTestInPort* p : inPorts_) p->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioDevice);
    }
    HRESULT STDMETHODCALLTYPE QueryDriverObject(REFIID, void**) override { return E_NOINTERFACE; }
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX*, BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Shutdown() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE Acquire() override {
        ++acquired_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unacquire() override {
        // Unbalanced calls stop at zero, so IsFree cannot be thrown off by a release without a
        // matching Acquire.
        if (acquired_) --acquired_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ResetDriver() override { return S_OK; }
    LONG STDMETHODCALLTYPE IsFree() override { return acquired_ ? 0 : 1; }
    HRESULT STDMETHODCALLTYPE SetDeviceValue(DWORD mask) override {
        mask_ = mask;
        return S_OK;
    }
    DWORD STDMETHODCALLTYPE GetDeviceValue() override { return mask_; }
    HRESULT STDMETHODCALLTYPE ShowConfigureDialog(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* model) override {
        if (model) *model = 99;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override {
        if (!buffer || !size) return E_POINTER;
        // strncpy writes no terminator when the name is cut, so the last byte is set by hand
        // below.
        std::strncpy(buffer, "Test Device", size - 1);
        buffer[size - 1] = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPortCounts(int* outputs, int* inputs) override {
        if (outputs) *outputs = int(ports_.size());
        if (inputs) *inputs = int(inPorts_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferTime(KWNANOTIME* t) override {
        if (t) *t = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBufferDuration(KWNANOTIME) override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE GetBufferSizes(int* min, int* max, int* preferred, int* granularity) override {
        // Minimum, maximum and preferred are all the same, which leaves the client a single size
        // to choose until SetBufferSize changes it.
        if (min) *min = bufferFrames_;
        if (max) *max = bufferFrames_;
        if (preferred) *preferred = bufferFrames_;
        if (granularity) *granularity = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetBufferSize(int frames) override {
        bufferFrames_ = frames;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX*, KWAUDIODEVICECB callback, void* context) override {
        callback_ = callback;
        context_ = context;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AllocateBuffers() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE FreeBuffers() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Play() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reset() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Start(DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE PreRoll(DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetHardwareTime(KWNANOTIME* t) override { return ports_[0]->GetPositionTime(t); }
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) override { return ports_[0]->GetPosition(frames); }
    HRESULT STDMETHODCALLTYPE CreateDriverObject(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort** out) override {
        if (!out) return E_POINTER;
        return KwComObject_HandOut(new KwTestInPortEnum(inPorts_, IID_IEnumKWAudioInPort), IID_IEnumKWAudioInPort,
                                   reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override {
        if (!out) return E_POINTER;
        return KwComObject_HandOut(new KwTestPortEnum(ports_, IID_IEnumKWAudioOutPort), IID_IEnumKWAudioOutPort,
                                   reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD) override { return E_NOTIMPL; }

    KwTestOutPort* Port(size_t i) const { return ports_[i]; }
    KwTestInPort* InPort(size_t i) const { return inPorts_[i]; }
    // Reports a device event to the client that opened the device.
    HRESULT Fire(DWORD code, ULONG_PTR p1) { return callback_ ? callback_(this, code, context_, p1, 0) : E_UNEXPECTED; }

private:
    std::vector<KwTestOutPort*> ports_;
    std::vector<KwTestInPort*> inPorts_;
    int bufferFrames_;
    int acquired_ = 0;
    DWORD mask_ = 0;
    KWAUDIODEVICECB callback_ = nullptr;
    void* context_ = nullptr;
};

// A driver class without devices: its output ports are handed out only while it is held and
// open, as a real class does; it counts its holds and opens and keeps the client's event
// handler so that a test can report class events to it.
class KwTestDriverClass : public KwComObject<IKWAudioDriverClass> {
public:
    KwTestDriverClass(int outputs, HRESULT openResult = S_OK) : openResult_(openResult) {
        for (int i = 0; i < outputs; ++i) {
            auto* p = new KwTestOutPort("Class Out " + std::to_string(i + 1));
            p->AddRef();
            ports_.push_back(p);
        }
    }
    ~KwTestDriverClass() override {
        for (KwTestOutPort* p : ports_) p->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioDriverClass);
    }
    HRESULT STDMETHODCALLTYPE Init(HKWMETRIC) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetModel(AUDIODRVMODEL* model) override {
        if (model) *model = AUDIODRV_MULTIPORT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override {
        return TestCopyName("Test Class", buffer, size);
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCounts(int* outputs, int* inputs) override {
        if (outputs) *outputs = int(ports_.size());
        if (inputs) *inputs = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD, int*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetUseClassThread(LONG) override { return S_OK; }
    LONG STDMETHODCALLTYPE GetClassFlag() override { return 0; }
    HRESULT STDMETHODCALLTYPE AcquireDevices() override {
        ++held_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReleaseDevices() override {
        if (held_) --held_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BuildDeviceLists() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetClientValues(DWORD, DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetClientValues(DWORD*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, KWAUDIOCLASSCB callback, void* context) override {
        // The hold comes first: without AcquireDevices even a valid format fails. openResult_ is
        // checked before anything is stored, so a failed open leaves the count and the handler
        // unchanged and Fire does not reach the refused client.
        if (!held_) return E_UNEXPECTED;
        if (!format) return E_POINTER;
        if (FAILED(openResult_)) return openResult_;
        ++opens_;
        callback_ = callback;
        context_ = context;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        if (opens_) --opens_;
        // With the handler dropped, Fire answers E_UNEXPECTED after a close instead of calling
        // into a client that may be gone.
        callback_ = nullptr;
        context_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start() override { return Step("Start"); }
    HRESULT STDMETHODCALLTYPE Stop() override { return Step("Stop"); }
    HRESULT STDMETHODCALLTYPE BeginInput() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndInput() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StartOutput(KWNANOTIME at) override { return Step("StartOutput", at); }
    HRESULT STDMETHODCALLTYPE StopOutput() override { return Step("StopOutput"); }
    HRESULT STDMETHODCALLTYPE PauseOutput(KWNANOTIME at) override { return Step("PauseOutput", at); }
    HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME* time) override { return ports_[0]->GetPositionTime(time); }
    HRESULT STDMETHODCALLTYPE GetSamplePosition(LONGLONG* frames) override { return ports_[0]->GetPosition(frames); }
    HRESULT STDMETHODCALLTYPE SetOutPortsClock(IKWClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE CreatePropertyPage(REFIID, void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumDevices(IEnumKWAudioDevice**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumInPorts(IEnumKWAudioInPort**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumOutPorts(IEnumKWAudioOutPort** out) override {
        if (!out) return E_POINTER;
        // The number of opens decides here; the hold was already required by Open. A client that
        // enumerates before opening gets an error, not an empty list.
        if (!opens_) return E_UNEXPECTED;
        return KwComObject_HandOut(new KwTestPortEnum(ports_, IID_IEnumKWAudioOutPort), IID_IEnumKWAudioOutPort,
                                   reinterpret_cast<void**>(out));
    }

    int Held() const { return held_; }
    int Opens() const { return opens_; }
    KwTestOutPort* Port(size_t i) const { return ports_[i]; }
    // The class steps the client took, in order, with the position where one was given.
    std::vector<std::string> steps;
    // Reports a class event to the client that opened the class.
    HRESULT Fire(DWORD code, DWORD_PTR p1) { return callback_ ? callback_(this, code, context_, p1, 0) : E_UNEXPECTED; }

private:
    HRESULT Step(const char* name, KWNANOTIME at = -1) {
        // A negative position means none was given and logs the bare name. StartOutput at 0 logs
        // "StartOutput@0", so a start at the very beginning can be told from a step without a
        // position.
        steps.push_back(at < 0 ? std::string(name) : std::string(name) + "@" + std::to_string(at));
        return S_OK;
    }
    std::vector<KwTestOutPort*> ports_;
    HRESULT openResult_;
    int held_ = 0;
    int opens_ = 0;
    KWAUDIOCLASSCB callback_ = nullptr;
    void* context_ = nullptr;
};
