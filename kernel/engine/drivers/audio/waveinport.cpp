// The wave input port: one stereo stream recorded from a wave input device, either the whole
// device (a stand-alone port) or one channel pair of a multi-channel card (a pair port, owned by
// the card's multi-port device). The device returns its buffers by setting the port's wave
// event; the port's worker thread hands each filled buffer to the client (converted when the
// device records another sample width than the client asked for, and a pair port's two channels
// taken out of the card's wider frames) and queues it again when the client answers so. Positions are read
// under the position lock; the worker and the controlling thread meet under the buffer lock.
// Stop waits for the device to give its buffers back, but never without bound.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "kernel/audio/channelsmap.h"
#include "kernel/audio/convert.h"
#include "kernel/audio/peaks.h"
#include "kernel/engine/drivers/audio/waveoutdev.h"
#include "kernel/engine/drivers/clockapi.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/timers.h"
#include "platform/sync.h"

namespace {

// Bits of state_, which combine: Pause adds kInPaused and leaves kInStarted set, so blocks the
// device returns on a pause are still delivered.
constexpr DWORD kInOpen = 0x1;
constexpr DWORD kInStarted = 0x2;
constexpr DWORD kInPaused = 0x4;
// Between a stop's reset and the return of the last buffer: what the device recorded into the
// buffers it hands back is still delivered (the end of a take), none is queued again.
constexpr DWORD kInStopping = 0x8;

// Values of command_. The worker takes returned buffers only under kCmdRecording; the others keep
// it away from the headers while Open prepares them and Close unprepares them, although the wave
// event may be set meanwhile.
constexpr DWORD kCmdIdle = 0;
constexpr DWORD kCmdUnprepare = 1;
constexpr DWORD kCmdOpening = 958;
constexpr DWORD kCmdClosing = 959;
constexpr DWORD kCmdRecording = 960;

constexpr DWORD kPropBufferCount = 66;
// The meter ring holds 100 records of up to 512 frames each, so about 51200 unread frames;
// MeterBlock adds nothing more until GetPeaks takes records out.
constexpr DWORD kMeterRecords = 100;
constexpr DWORD kMeterStep = 512;
// Stop gives the device this many rounds of 100 ms to return its buffers.
constexpr int kStopRounds = 20;
// A client format tag that stands for PCM here: ChooseFormat and Open both replace it with
// WAVE_FORMAT_PCM, so the device is never asked for it.
constexpr WORD kTag24In32 = 0xFE00;

// Peaks of one meter step. A clip in either channel sets clipped for the record as a whole, and
// GetPeaks then shows both channels as over.
struct InMeterRecord {
    float peaks[2];
    LONGLONG position;
    BOOL clipped;
};

// The node owns one reference on its sink, taken in Advise and given back in Unadvise or the
// destructor.
struct InSinkNode {
    IKWAudioPortSink* sink;
    DWORD cookie;
    DWORD data;
};

// The detail line of a failed open, by the multimedia result.
HRESULT AddRecordOpenDetails(MMRESULT result, const char* name) {
    // The default stands for each result not listed below, so a failed open always leaves some
    // detail line.
    UINT id = 48179;
    switch (result) {
    case MMSYSERR_ERROR:
    case MMSYSERR_ALLOCATED: id = 48178; break;
    case MMSYSERR_NODRIVER: id = 48180; break;
    case MMSYSERR_NOMEM: id = 48181; break;
    case WAVERR_BADFORMAT: id = 48177; break;
    default: break;
    }
    return KwErrorHandler_DetailsAddString(WaveMme_MmResultToHResult(result), kwf::KernelString(id), name);
}

// Life of an open port: Open allocates the buffers, starts the worker and prepares the headers;
// Start queues them; the worker delivers filled ones and queues them again; Stop takes them back;
// Close unprepares them and ends the worker. The headers work as a ring that the worker follows
// with next_, which relies on the device returning buffers in the order they were queued.
class KwWaveInPort final : public KwComObject<IKWAudioInPort> {
public:
    // pair < 0: a stand-alone port of the whole device; else a pair of `device`'s card.
    KwWaveInPort(const KwWaveOutDevice* device, UINT deviceId, int pair)
        : deviceId_(deviceId), pair_(pair), device_(device) {
        // 16-bit stereo at 44100 Hz (4 bytes a frame, 176400 a second), so GetBufferLength has a
        // rate to work with before the first open.
        format_ = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        InitializeCriticalSection(&bufferLock_);
        InitializeCriticalSection(&positionLock_);
    }

    // A pair port is named after its card and channel pair ("Card 3/4"); a stand-alone port
    // takes the device's caps (a device that answers none leaves them 0).
    HRESULT Init() {
        if (pair_ >= 0) {
            if (!device_) return E_UNEXPECTED;
            try {
                name_ = WaveOutDev_MakePortName(device_, UINT(pair_), true);
            } catch (const std::bad_alloc&) {
                return E_OUTOFMEMORY;
            }
            return S_OK;
        }
        WAVEINCAPSA caps{};
        if (waveInGetDevCapsA(deviceId_, &caps, sizeof caps) == MMSYSERR_NOERROR) {
            // Forces a terminator, since name_ is assigned from this array as a C string.
            caps.szPname[MAXPNAMELEN - 1] = 0;
            name_ = caps.szPname;
            manufacturer_ = caps.wMid;
            product_ = caps.wPid;
            driverVersion_ = caps.vDriverVersion;
            formats_ = caps.dwFormats;
            channels_ = caps.wChannels;
        }
        return S_OK;
    }
    // Channels the device records for this port: pair p needs the card's first 2p + 2.
    WORD RecordChannels() const { return pair_ > 0 ? WORD(2 * pair_ + 2) : WORD(2); }
    // The client format with the recorded channel count.
    static WAVEFORMATEX Widened(const WAVEFORMATEX& f, WORD channels) {
        WAVEFORMATEX w = f;
        // An unchanged channel count keeps the client's own block size. Otherwise it is worked out
        // anew: 16 bits widened from 2 to 6 channels gives 2 * 6 = 12 bytes a frame and 529200
        // bytes a second at 44100 Hz.
        if (w.nChannels == channels) return w;
        w.nChannels = channels;
        w.nBlockAlign = WORD(w.wBitsPerSample / 8 * channels);
        w.nAvgBytesPerSec = w.nBlockAlign * w.nSamplesPerSec;
        return w;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWAudioInPort);
    }

    HRESULT STDMETHODCALLTYPE Advise(IKWAudioPortSink* sink, DWORD data, DWORD* cookie) override {
        if (!sink) return E_POINTER;
        // Cookies rise along the list, so one more than the last is unique among the sinks
        // registered now.
        const DWORD next = sinks_.empty() ? 0 : sinks_.back().cookie + 1;
        try {
            // The sink is stored before it is referenced, so a failed allocation leaves its count
            // untouched.
            sinks_.push_back({sink, next, data});
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        sink->AddRef();
        if (cookie) *cookie = next;
        return S_OK;
    }
    // An unknown cookie is not an error; the list simply stays as it is.
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override {
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
            if (it->cookie != cookie) continue;
            it->sink->Release();
            sinks_.erase(it);
            break;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReservedA(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE ReservedB(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetName(char* buffer, DWORD size) override { return WaveDrv_CopyName(name_, buffer, size); }
    // Either pointer may be null to skip that side. A failure on the left name ends the call
    // before the right one is written.
    HRESULT STDMETHODCALLTYPE GetChannelNames(char* left, DWORD leftSize, char* right, DWORD rightSize) override {
        HRESULT hr = S_OK;
        if (left) hr = WaveDrv_CopyName(name_ + " - Left", left, leftSize);
        if (right && SUCCEEDED(hr)) hr = WaveDrv_CopyName(name_ + " - Right", right, rightSize);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetPortKind(DWORD* kind) override {
        if (!kind) return E_POINTER;
        *kind = 1;
        return S_OK;
    }
    LONG STDMETHODCALLTYPE HasNoLevelControl() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetLevelRange(DWORD*, DWORD*) override { return KWDRV_E_NODEVICE; }
    HRESULT STDMETHODCALLTYPE GetLevels(DWORD*) override { return KWDRV_E_NODEVICE; }
    HRESULT STDMETHODCALLTYPE SetLevels(const DWORD*) override { return KWDRV_E_NODEVICE; }
    HRESULT STDMETHODCALLTYPE SetSourceSelect(DWORD) override { return KWDRV_E_NODEVICE; }
    HRESULT STDMETHODCALLTYPE GetSourceSelect() override { return KWDRV_E_NODEVICE; }

    HRESULT STDMETHODCALLTYPE GetPeaks(float* peaks) override;
    HRESULT STDMETHODCALLTYPE CheckFormat(const WAVEFORMATEX* format) override;
    HRESULT STDMETHODCALLTYPE OpenWithBuffers(const WAVEFORMATEX* format, void** buffers, DWORD* frames, DWORD* count,
                                              KWNANOTIME time, KWAUDIOINPORTCB callback, void* context) override;
    HRESULT STDMETHODCALLTYPE Open(const WAVEFORMATEX* format, KWNANOTIME bufferTime, KWAUDIOINPORTCB callback,
                                   void* context) override;
    HRESULT STDMETHODCALLTYPE CloseBuffers(void** buffers) override;
    HRESULT STDMETHODCALLTYPE Close() override;
    HRESULT STDMETHODCALLTYPE Start() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE AddBuffer(void* data, DWORD frames) override;
    HRESULT STDMETHODCALLTYPE GetPositionTime(KWNANOTIME* time) override;
    HRESULT STDMETHODCALLTYPE GetPosition(LONGLONG* frames) override;
    HRESULT STDMETHODCALLTYPE SetRateRatio(double ratio) override {
        // The ratio is checked but not applied. The comparison of ratio with itself is true only
        // for NaN, which is refused along with zero.
        return ratio == 0.0 || ratio != ratio ? static_cast<HRESULT>(0x80030057u) : S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMeasuredRate(double* rate, DWORD flags) override;
    HRESULT STDMETHODCALLTYPE SetBufferTime(KWNANOTIME time) override;
    HRESULT STDMETHODCALLTYPE GetBufferLength(LONGLONG* frames) override {
        // Times are in units of 100 ns, hence 1e-7: a buffer time of 1000000 (0.1 s) at 44100 Hz
        // gives 4410 frames. It follows SetBufferTime, not just the time given at open.
        if (!frames) return E_POINTER;
        *frames = LONGLONG(double(bufferTime_) * 1e-7 * format_.nSamplesPerSec + 0.5);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetProperty(DWORD id, void* value) override;
    HRESULT STDMETHODCALLTYPE SetProperty(DWORD id, const void* value) override;
    HRESULT STDMETHODCALLTYPE LinkPort(IUnknown* other) override;
    HRESULT STDMETHODCALLTYPE SetClock(IKWClock* clock) override {
        // The new clock is referenced before the old one is released, so setting the same clock
        // again cannot drop its last reference.
        if (clock) clock->AddRef();
        if (clock_) clock_->Release();
        clock_ = clock;
        return S_OK;
    }

private:
    ~KwWaveInPort() override {
        // Close comes first because it ends the worker, which uses the buffer lock and the clock;
        // the locks are deleted last.
        if (state_ & kInOpen) Close();
        LinkPort(nullptr);
        SetClock(nullptr);
        for (InSinkNode& n : sinks_) n.sink->Release();
        DeleteCriticalSection(&bufferLock_);
        DeleteCriticalSection(&positionLock_);
    }

    HRESULT ChooseFormat(const WAVEFORMATEX* client, WAVEFORMATEXTENSIBLE* recorded);
    MMRESULT Query(const WAVEFORMATEX* format) {
        // WAVE_FORMAT_QUERY only asks whether the device takes the format. No device is opened, so
        // there is no handle to close.
        return waveInOpen(nullptr, deviceId_, format, 0, 0, WAVE_FORMAT_QUERY);
    }
    void Worker();
    // The reference clock's milliseconds, or the kernel's without one.
    DWORD ClockMs() {
        ULONG ms = 0;
        // A clock that fails to answer counts as no clock for this reading.
        if (clock_ && clock_->GetTimeMs(&ms) == S_OK) return DWORD(ms);
        return KwGetMillisec();
    }
    void MeterBlock(const WAVEFORMATEX& f, LONGLONG offset, const BYTE* data, DWORD frames);
    // The caller holds the buffer lock, as Start, Pause, AddBuffer and the worker do.
    HRESULT Queue(WAVEHDR& h, DWORD bytes);
    void FreeBuffers();
    template <class F>
    void Tell(F f) {
        // Sinks are told in the order they registered. The callers run this outside the buffer
        // lock, so a slow sink does not hold up the worker.
        for (InSinkNode& n : sinks_) f(n);
    }

    UINT deviceId_;
    int pair_;
    const KwWaveOutDevice* device_;  // the owning card (pair ports; read only at Init)
    std::string name_ = "Wave In";
    WORD manufacturer_ = 0;
    WORD product_ = 0;
    MMVERSION driverVersion_ = 0;
    DWORD formats_ = 0;
    WORD channels_ = 0;
    DWORD extrapolate_ = 0;
    // Counted in steps of 512 bytes of the recorded format, and may be negative; GetPosition adds
    // it.
    LONG bias_ = 0;
    DWORD bufferCount_ = 16;
    DWORD openCount_ = 0;      // buffers of the open in progress (the setting, or the caller's)
    bool callerBuffers_ = false;  // opened with OpenWithBuffers
    IKWAudioOutPort* linkOut_ = nullptr;
    IKWAudioInPort* linkIn_ = nullptr;
    // Set when the port was linked to itself; LinkPort then keeps no link pointers.
    bool master_ = false;
    IKWClock* clock_ = nullptr;
    DWORD preferPacked24_ = 0;
    DWORD kept68_ = 0;
    // The bytes kept for property 256, handed back unchanged.
    std::vector<BYTE> blob_;
    std::vector<InSinkNode> sinks_;

    // Guards the headers, next_, the queue count and the meter ring. Where both locks are needed
    // this one is taken first and the position lock inside it; the reverse order could deadlock
    // with Start, Stop or Pause.
    CRITICAL_SECTION bufferLock_;
    CRITICAL_SECTION positionLock_;
    HWAVEIN wave_ = nullptr;
    // Atomic because the worker and several methods test it without holding a lock.
    std::atomic<DWORD> state_{0};
    std::atomic<DWORD> command_{kCmdIdle};
    KWAUDIOINPORTCB callback_ = nullptr;
    void* context_ = nullptr;
    WAVEFORMATEX format_;                 // the client's
    WAVEFORMATEXTENSIBLE recorded_ = {};  // what the device records
    // True when the recorded layout differs from the client's; the worker then fills converted_
    // and hands that out instead of the device's buffer.
    bool convert_ = false;
    // A pair port of a wider recording: where each recorded channel goes (-1 nowhere).
    std::vector<int> channelMap_;
    // Room for one buffer in the client's format, used again for each block. A client given
    // converted data must therefore take it before its callback returns.
    std::vector<BYTE> converted_;
    // One block cut into equal buffers. The headers point into it and the device holds pointers to
    // the headers, so neither vector may be resized while the port is open.
    std::vector<BYTE> data_;
    std::vector<WAVEHDR> headers_;
    DWORD bytesPerBuffer_ = 0;  // now, at most allocated_
    DWORD allocated_ = 0;
    // Index of the header the worker expects back next.
    DWORD next_ = 0;
    // Buffers given to the device and not yet taken back by the worker, so one that is done but
    // still waiting counts too.
    std::atomic<LONG> queued_{0};
    bool lostReported_ = false;  // under the buffer lock; once per run
    // Manual-reset: set once no buffer is queued, cleared whenever Queue hands one over. Stop
    // waits on it.
    HANDLE allReturned_ = nullptr;
    // Manual-reset: set by the device, and also by Stop and Close to wake the worker.
    HANDLE waveEvent_ = nullptr;
    std::thread worker_;
    // The buffer time given at open. SetBufferTime cannot go above it, because the memory was
    // sized for it.
    KWNANOTIME maxBufferTime_ = 0;
    KWNANOTIME bufferTime_ = 0;
    // The device's last raw byte position; -1 means none read since the last start, stop or pause,
    // so the next reading is not extrapolated.
    LONGLONG lastRaw_ = -1;
    DWORD lastRawMs_ = 0;
    // Last byte position given out, after extrapolation and bias. It keeps the reported position
    // from running backwards; -1 lifts that floor.
    LONGLONG lastReported_ = -1;
    DWORD startMs_ = 0;
    DWORD measureBaseMs_ = 0;
    // A ring: meterWrite_ is the next slot to fill and meterCount_ the number unread, so the
    // oldest record lies meterCount_ slots behind meterWrite_.
    std::vector<InMeterRecord> meter_;
    DWORD meterWrite_ = 0;
    DWORD meterRead_ = 0;
    DWORD meterCount_ = 0;
    // Repeated by GetPeaks while no new record has arrived.
    float lastPeaks_[2] = {};
};

// --- formats ----------------------------------------------------------------------------------------------

HRESULT KwWaveInPort::ChooseFormat(const WAVEFORMATEX* client, WAVEFORMATEXTENSIBLE* recorded) {
    if (!client) return E_POINTER;
    std::memset(recorded, 0, sizeof *recorded);
    // Only pairs above the first need a wider recording; pair 0 and a stand-alone port ask for the
    // client's own channel count here.
    const WORD channels = pair_ > 0 ? RecordChannels() : client->nChannels;
    recorded->Format = Widened(*client, channels);
    // Only the plain part of the client's format was copied, so no extra bytes may be announced.
    recorded->Format.cbSize = 0;
    if (client->wFormatTag == kTag24In32) recorded->Format.wFormatTag = WAVE_FORMAT_PCM;
    // Widths other than 24 bits are tried once, exactly as asked; there is no fallback to another
    // width.
    if (client->wBitsPerSample != 24) {
        const MMRESULT r = Query(&recorded->Format);
        return r == MMSYSERR_NOERROR ? S_OK : WaveMme_MmResultToHResult(r);
    }
    // 24 bits: the extensible record, then packed or 32-bit containers in the order asked.
    WAVEFORMATEXTENSIBLE ext{};
    // The 24-bit attempts use this count instead of the client's, so a port that is not a higher
    // pair records stereo here. Open refuses a client whose channel count then cannot be matched.
    const WORD ch = RecordChannels();
    ext.Format = {WAVE_FORMAT_EXTENSIBLE, ch, client->nSamplesPerSec, client->nSamplesPerSec * 3u * ch, WORD(3 * ch), 24,
                  WAVEFORMATEXTENSIBLE_EXTRA_BYTES};
    ext.Samples.wValidBitsPerSample = 24;
    // No speaker positions are assigned to the channels.
    ext.dwChannelMask = 0;
    ext.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    if (Query(&ext.Format) == MMSYSERR_NOERROR) {
        *recorded = ext;
        return S_OK;
    }
    // Container size in bytes. 7 - first gives the other one: 4 is followed by 3, and 3 by 4.
    // Without the preference, 32-bit containers are tried first.
    const WORD first = preferPacked24_ ? 3 : 4;
    MMRESULT last = MMSYSERR_NOERROR;
    for (WORD bytes : {first, WORD(7 - first)}) {
        WAVEFORMATEX f{WAVE_FORMAT_PCM, ch, client->nSamplesPerSec, client->nSamplesPerSec * bytes * ch,
                       WORD(bytes * ch), WORD(bytes * 8), 0};
        if ((last = Query(&f)) == MMSYSERR_NOERROR) {
            recorded->Format = f;
            return S_OK;
        }
    }
    // Both containers failed; the caller gets the reason for the second.
    return WaveMme_MmResultToHResult(last);
}

HRESULT KwWaveInPort::CheckFormat(const WAVEFORMATEX* format) {
    if (!format) return E_POINTER;
    WAVEFORMATEXTENSIBLE recorded{};
    // This asks the device only. Open can still refuse the format, for instance when the channels
    // cannot be taken out of the recorded frames.
    return ChooseFormat(format, &recorded);
}

// --- open and close ----------------------------------------------------------------------------------------

void KwWaveInPort::FreeBuffers() {
    // To be called only when the device no longer holds any header, since the memory it would
    // write into goes away here.
    data_.clear();
    data_.shrink_to_fit();
    headers_.clear();
    converted_.clear();
    meter_.clear();
    bytesPerBuffer_ = allocated_ = 0;
    queued_ = 0;
}

HRESULT KwWaveInPort::Open(const WAVEFORMATEX* format, KWNANOTIME bufferTime, KWAUDIOINPORTCB callback,
                           void* context) {
    if (!format || !callback) return E_POINTER;
    if (state_ & kInOpen) return KWDRV_E_INUSE;
    if (bufferTime <= 0) return E_INVALIDARG;
    format_ = *format;
    format_.cbSize = 0;
    HRESULT hr = ChooseFormat(format, &recorded_);
    if (FAILED(hr)) {
        KwErrorHandler_DetailsAddString(hr, kwf::KernelString(48177), name_.c_str());
        return hr;
    }
    // From here on the client's format counts as plain PCM, so the layout comparison below can
    // match what the device records.
    if (format_.wFormatTag == kTag24In32) format_.wFormatTag = WAVE_FORMAT_PCM;
    const WAVEFORMATEX& rec = recorded_.Format;
    channelMap_.clear();
    if (rec.nChannels != format_.nChannels) {
        // A pair port takes its two channels out of the card's frames.
        if (format_.nChannels != 2 || !KwAudio_GetCopyChannelsFunction(&format_, &rec)) return E_INVALIDARG;
        try {
            // Reaching this point implies pair_ > 0, because the other ports record two channels
            // for a two-channel client. Pair 1 records 4 channels and gets the map {-1, -1, 0, 1}:
            // the third recorded channel becomes left, the fourth right.
            channelMap_.assign(rec.nChannels, -1);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        channelMap_[size_t(2 * pair_)] = 0;
        channelMap_[size_t(2 * pair_ + 1)] = 1;
    }
    // A device that accepted the extensible format never matches here, as its tag differs from
    // PCM; its data goes through the converter if there is one.
    const bool sameLayout = rec.wFormatTag == format_.wFormatTag && rec.wBitsPerSample == format_.wBitsPerSample &&
                            rec.nBlockAlign == format_.nBlockAlign;
    convert_ = !sameLayout;
    if (convert_ && channelMap_.empty() && !KwAudio_GetCopyFunction(&format_, &rec)) {
        // Nothing converts between them: the client gets what the device records.
        convert_ = false;
        format_ = rec;
        format_.wFormatTag = WAVE_FORMAT_PCM;
        format_.cbSize = 0;
    }
    // Both sizes are used as divisors or to size buffers later, so zero is refused.
    if (!format_.nBlockAlign || !rec.nBlockAlign) return E_INVALIDARG;

    // Example: 10000000 (1 s) at 44100 Hz is 44100 frames. Split over 16 buffers that is 2756
    // frames each, the rest dropped, or 11024 bytes at 4 bytes a frame.
    const LONGLONG total = LONGLONG(double(bufferTime) * 1e-7 * rec.nSamplesPerSec + 0.5);
    const DWORD count = openCount_ ? openCount_ : bufferCount_;
    const LONGLONG perBuffer = total / count;
    // The time is too short to give each buffer at least one frame.
    if (perBuffer <= 0) return E_INVALIDARG;
    try {
        allocated_ = bytesPerBuffer_ = DWORD(perBuffer * rec.nBlockAlign);
        data_.assign(size_t(allocated_) * count, 0);
        headers_.assign(count, WAVEHDR{});
        if (convert_) converted_.assign(size_t(perBuffer) * format_.nBlockAlign, 0);
        meter_.assign(kMeterRecords, InMeterRecord{});
    } catch (...) {
        FreeBuffers();
        return E_OUTOFMEMORY;
    }
    maxBufferTime_ = bufferTime_ = bufferTime;
    callback_ = callback;
    context_ = context;
    next_ = 0;
    command_ = kCmdOpening;
    // The state must be set before the worker can be woken, since it leaves for good when it wakes
    // and finds the port not open. kCmdOpening meanwhile keeps it from looking at headers that are
    // not prepared.
    state_ = kInOpen;
    allReturned_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    waveEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    worker_ = std::thread(&KwWaveInPort::Worker, this);

    // Takes back a half-made open. The state is cleared before the event is set, so the worker
    // wakes and leaves; the events are closed only after the join, because it waits on one of
    // them.
    auto undo = [&] {
        state_ = 0;
        command_ = kCmdIdle;
        SetEvent(waveEvent_);
        worker_.join();
        CloseHandle(waveEvent_);
        CloseHandle(allReturned_);
        waveEvent_ = allReturned_ = nullptr;
        callback_ = nullptr;
        context_ = nullptr;
        FreeBuffers();
    };
    MMRESULT r = waveInOpen(&wave_, deviceId_, &rec, reinterpret_cast<DWORD_PTR>(waveEvent_), 0, CALLBACK_EVENT);
    if (r != MMSYSERR_NOERROR) {
        wave_ = nullptr;
        undo();
        return AddRecordOpenDetails(r, name_.c_str());
    }
    for (DWORD i = 0; i < count; ++i) {
        WAVEHDR& h = headers_[i];
        // With 11024 bytes a buffer, buffer 3 starts at byte 33072.
        h.lpData = reinterpret_cast<LPSTR>(data_.data() + size_t(i) * allocated_);
        h.dwBufferLength = allocated_;
        // The index comes back with the header and is passed to the client with each block.
        h.dwUser = i;
        if ((r = waveInPrepareHeader(wave_, &h, sizeof h)) != MMSYSERR_NOERROR) {
            // Only the headers before the failing one were prepared, so only those are undone.
            for (DWORD k = 0; k < i; ++k) waveInUnprepareHeader(wave_, &headers_[k], sizeof(WAVEHDR));
            command_ = kCmdClosing;
            waveInClose(wave_);
            wave_ = nullptr;
            undo();
            return WaveMme_MmResultToHResult(r);
        }
    }
    meterWrite_ = meterRead_ = meterCount_ = 0;
    // A client that answers 0 refuses the open. Close then takes everything down, and calls the
    // client once more on the way.
    if (callback_(this, KWINPORTCB_OPENED, context_, 0, nullptr, 0) == 0) {
        Close();
        return E_UNEXPECTED;
    }
    Tell([&](InSinkNode& n) { n.sink->OnOpen(this, n.data); });
    return S_OK;
}

HRESULT KwWaveInPort::Close() {
    if (!(state_ & kInOpen)) return KWDRV_E_WRONGSTATE;
    // The client may refuse by answering 0. Nothing has been changed yet, so the port stays open
    // as it was.
    if (callback_ && callback_(this, KWINPORTCB_CLOSING, context_, 0, nullptr, 0) == 0) return E_UNEXPECTED;
    Tell([&](InSinkNode& n) { n.sink->OnClose(this, n.data); });
    // The resets below mark buffers as done; leaving kCmdRecording first stops the worker from
    // delivering them.
    command_ = kCmdUnprepare;
    for (WAVEHDR& h : headers_) {
        // Queue may have shortened the length; this restores the one the header was prepared with.
        h.dwBufferLength = allocated_;
        // A header still at the device cannot be unprepared, so the device is reset and the header
        // tried again, three attempts at most.
        for (int tries = 0; tries < 3 && waveInUnprepareHeader(wave_, &h, sizeof h) == WAVERR_STILLPLAYING; ++tries)
            waveInReset(wave_);
    }
    command_ = kCmdClosing;
    if (waveInClose(wave_) == WAVERR_STILLPLAYING) {
        waveInReset(wave_);
        waveInClose(wave_);
    }
    wave_ = nullptr;
    // Cleared before the event is set: the worker tests the state right after waking and would
    // otherwise go back to waiting, and the join would not end.
    state_ = 0;
    command_ = kCmdIdle;
    SetEvent(waveEvent_);
    // Unbounded by design: the worker waits only on the client's real-time record call (workerjoin.h).
    worker_.join();
    // Only after the join, as the worker calls through it until then.
    callback_ = nullptr;
    context_ = nullptr;
    CloseHandle(waveEvent_);
    CloseHandle(allReturned_);
    waveEvent_ = allReturned_ = nullptr;
    FreeBuffers();
    callerBuffers_ = false;
    return S_OK;
}

HRESULT KwWaveInPort::OpenWithBuffers(const WAVEFORMATEX* format, void** buffers, DWORD* frames, DWORD* count,
                                      KWNANOTIME time, KWAUDIOINPORTCB callback, void* context) {
    if (!format || !buffers || !frames || !count || !callback || *count < 2) return E_INVALIDARG;
    // Passes the caller's count to Open, which has no parameter for it; it is cleared again so
    // that a later plain Open uses the count from the property. The limit of 16 applies to the
    // property alone.
    openCount_ = *count;
    const HRESULT hr = Open(format, time, callback, context);
    openCount_ = 0;
    if (FAILED(hr)) return hr;
    // Each buffer is a block of its own within the port's data; the caller reads them there.
    for (size_t i = 0; i < headers_.size(); ++i) buffers[i] = headers_[i].lpData;
    *frames = recorded_.Format.nBlockAlign ? allocated_ / recorded_.Format.nBlockAlign : 0;
    // Lets CloseBuffers tell this kind of open from a plain one.
    callerBuffers_ = true;
    return S_OK;
}

HRESULT KwWaveInPort::CloseBuffers(void** buffers) {
    if (!buffers) return E_INVALIDARG;
    if (!(state_ & kInOpen) || !callerBuffers_) return KWDRV_E_WRONGSTATE;
    // Read before Close, which empties headers_.
    const size_t count = headers_.size();
    const HRESULT hr = Close();
    if (FAILED(hr)) return hr;
    for (size_t i = 0; i < count; ++i) buffers[i] = nullptr;
    return S_OK;
}

// Null unlinks; the port itself makes it the rate master; another port is kept as the output
// and as the input port it answers for.
HRESULT KwWaveInPort::LinkPort(IUnknown* other) {
    if (linkOut_) linkOut_->Release();
    if (linkIn_) linkIn_->Release();
    linkOut_ = nullptr;
    linkIn_ = nullptr;
    master_ = false;
    if (!other) return S_OK;
    IUnknown* self = nullptr;
    IUnknown* them = nullptr;
    // Two interface pointers may differ and still belong to one object; only their IUnknown
    // pointers can be compared for identity.
    QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&self));
    other->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&them));
    master_ = self && self == them;
    if (self) self->Release();
    if (them) them->Release();
    if (master_) return S_OK;
    // The reference from a successful query is kept until the next LinkPort. A port that answers
    // neither interface is accepted and leaves both links null.
    if (FAILED(other->QueryInterface(IID_IKWAudioOutPort, reinterpret_cast<void**>(&linkOut_)))) linkOut_ = nullptr;
    if (FAILED(other->QueryInterface(IID_IKWAudioInPort, reinterpret_cast<void**>(&linkIn_)))) linkIn_ = nullptr;
    return S_OK;
}

// --- running ---------------------------------------------------------------------------------------------------

HRESULT KwWaveInPort::Queue(WAVEHDR& h, DWORD bytes) {
    // Reading bytesPerBuffer_ here is how a changed buffer time takes effect: each buffer gets the
    // new length the next time it is queued.
    h.dwBufferLength = std::min(bytes, bytesPerBuffer_);
    // A leftover done mark would make the worker take the buffer before the device has filled it.
    WaveHdr_Clear(h, WHDR_DONE);
    const MMRESULT r = waveInAddBuffer(wave_, &h, sizeof h);
    if (r != MMSYSERR_NOERROR) return WaveMme_MmResultToHResult(r);
    // Counted only after the device accepted it. The worker takes buffers under the same lock, so
    // it cannot count this one off too early.
    ++queued_;
    ResetEvent(allReturned_);
    return S_OK;
}

HRESULT KwWaveInPort::Start() {
    if (!(state_ & kInOpen)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&bufferLock_);
    command_ = kCmdRecording;
    state_ |= kInStarted;
    lostReported_ = false;
    // Forgets the last run's readings; otherwise its last reported position would hold back the
    // new one.
    EnterCriticalSection(&positionLock_);
    lastRaw_ = lastReported_ = -1;
    LeaveCriticalSection(&positionLock_);
    // A start without a pause before it records too: every buffer not at the device goes there.
    HRESULT hr = S_OK;
    // After a pause the device already has buffers and only needs to be started. With none queued,
    // the ring begins again at header 0, so next_ must match.
    if (queued_ == 0) {
        next_ = 0;
        for (WAVEHDR& h : headers_)
            if (FAILED(hr = Queue(h, bytesPerBuffer_))) break;
    }
    MMRESULT r = MMSYSERR_NOERROR;
    if (SUCCEEDED(hr) && (r = waveInStart(wave_)) != MMSYSERR_NOERROR) hr = WaveMme_MmResultToHResult(r);
    if (FAILED(hr)) state_ &= ~kInStarted;
    LeaveCriticalSection(&bufferLock_);
    if (FAILED(hr)) return hr;
    // Base for GetMeasuredRate, read once the device is running.
    startMs_ = ClockMs();
    measureBaseMs_ = 0;
    Tell([&](InSinkNode& n) { n.sink->OnStart(this, 0, n.data); });
    return S_OK;
}

HRESULT KwWaveInPort::Stop() {
    if (!(state_ & kInOpen)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&bufferLock_);
    // Both bits change in one store: the worker goes on delivering what comes back, but its test
    // of kInStarted keeps it from queuing buffers again.
    state_ = (state_ & ~kInStarted) | kInStopping;
    command_ = kCmdRecording;
    const MMRESULT r = waveInReset(wave_);
    ResetEvent(allReturned_);
    // The reset returns every buffer; the worker takes them back. A device that keeps one is
    // given up on after a bounded wait rather than hanging the transport.
    for (int round = 0; queued_ > 0 && round < kStopRounds; ++round) {
        // Wakes the worker even if the device did not signal. The lock must be let go during the
        // wait, as the worker needs it to take the buffers; the count is read again under the
        // lock.
        SetEvent(waveEvent_);
        LeaveCriticalSection(&bufferLock_);
        WaitForSingleObject(allReturned_, 100);
        EnterCriticalSection(&bufferLock_);
    }
    state_ &= ~kInStopping;
    // Whatever was not returned in time is written off, and the done marks are cleared so that the
    // worker delivers nothing from this run later.
    queued_ = 0;
    for (WAVEHDR& h : headers_) WaveHdr_Clear(h, WHDR_DONE);
    // Start queues from header 0, so the worker must expect that one first.
    next_ = 0;
    EnterCriticalSection(&positionLock_);
    lastRaw_ = lastReported_ = -1;
    LeaveCriticalSection(&positionLock_);
    SetEvent(allReturned_);
    LeaveCriticalSection(&bufferLock_);
    Tell([&](InSinkNode& n) { n.sink->OnStop(this, 0, 0, n.data); });
    // A failed reset is reported only now, after the port has been brought to its stopped state.
    return r == MMSYSERR_NOERROR ? S_OK : WaveMme_MmResultToHResult(r);
}

HRESULT KwWaveInPort::Pause() {
    if (!(state_ & kInOpen)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&bufferLock_);
    state_ |= kInPaused;
    // Unlike a reset, this returns only the buffer being filled; the others stay queued for the
    // next start.
    const MMRESULT r = waveInStop(wave_);
    if (r != MMSYSERR_NOERROR) {
        state_ &= ~kInPaused;
        LeaveCriticalSection(&bufferLock_);
        return WaveMme_MmResultToHResult(r);
    }
    // The next position is no longer held at or above the last one reported.
    EnterCriticalSection(&positionLock_);
    lastRaw_ = lastReported_ = -1;
    LeaveCriticalSection(&positionLock_);
    // Buffers the stop returned wait for the worker; those it has taken go back to the device,
    // in order from the one the worker expects next.
    HRESULT hr = S_OK;
    for (DWORD k = 0; k < headers_.size() && SUCCEEDED(hr); ++k) {
        WAVEHDR& h = headers_[(next_ + k) % headers_.size()];
        // Neither queued nor done means the buffer is idle. With 16 buffers and next_ at 3 the
        // order is 3 to 15, then 0 to 2. A pause before the first start thus queues all of them,
        // and Start then has only to start the device.
        if (!(WaveHdr_Flags(h) & (WHDR_INQUEUE | WHDR_DONE))) hr = Queue(h, bytesPerBuffer_);
    }
    LeaveCriticalSection(&bufferLock_);
    Tell([&](InSinkNode& n) { n.sink->OnPause(this, 0, 0, n.data); });
    return hr;
}

HRESULT KwWaveInPort::AddBuffer(void* data, DWORD frames) {
    if (!(state_ & kInOpen)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&bufferLock_);
    HRESULT hr = E_INVALIDARG;
    for (WAVEHDR& h : headers_) {
        // A buffer is known by its address in the port's own data, as OpenWithBuffers gave it out;
        // any other pointer ends in E_INVALIDARG.
        if (h.lpData != data) continue;
        // A header the device still holds must not be queued a second time.
        if (WaveHdr_Flags(h) & WHDR_INQUEUE) {
            hr = E_ACCESSDENIED;
            break;
        }
        command_ = kCmdRecording;
        // The product is taken in 64 bits so that a huge frame count is cut to the buffer size
        // instead of wrapping to a small one.
        hr = Queue(h, DWORD(std::min<ULONGLONG>(ULONGLONG(frames) * recorded_.Format.nBlockAlign, bytesPerBuffer_)));
        break;
    }
    LeaveCriticalSection(&bufferLock_);
    return hr;
}

void KwWaveInPort::Worker() {
    for (;;) {
        WaitForSingleObject(waveEvent_, INFINITE);
        // Reset before the headers are looked at: a buffer returned during the loop sets the event
        // again and brings another round, where a later reset would lose that signal.
        ResetEvent(waveEvent_);
        if (!(state_ & kInOpen)) return;
        EnterCriticalSection(&bufferLock_);
        // Stops at the first header that is not done, so blocks reach the client in recording
        // order. It may take several buffers for one wake.
        while (command_ == kCmdRecording && !headers_.empty() && (WaveHdr_Flags(headers_[next_]) & WHDR_DONE)) {
            WAVEHDR& h = headers_[next_];
            // Otherwise the same block would be delivered again when the ring comes round.
            WaveHdr_Clear(h, WHDR_DONE);
            --queued_;
            // A reset can return a buffer partly filled or empty; with no frames the client is not
            // called.
            const DWORD frames = h.dwBytesRecorded / recorded_.Format.nBlockAlign;
            if (callback_ && (state_ & (kInStarted | kInStopping)) && frames) {
                BYTE* data = reinterpret_cast<BYTE*>(h.lpData);
                meterRead_ = 0;
                if (!channelMap_.empty()) {
                    // The pair is taken out before metering, so the meter shows this port's two
                    // channels and not the card's first two.
                    KwAudio_CopyChannels(&format_, converted_.data(), &recorded_.Format, data, frames,
                                         channelMap_.data());
                    data = converted_.data();
                    MeterBlock(format_, 0, data, frames);
                } else {
                    // Without a channel map the meter reads the device's data directly, before any
                    // change of sample width.
                    MeterBlock(recorded_.Format, 0, data, frames);
                    if (convert_) {
                        KwAudio_Copy(&format_, converted_.data(), &recorded_.Format, data, frames, 1.0f);
                        data = converted_.data();
                    }
                }
                // The client runs with the buffer lock held, so a slow callback holds up Start,
                // Stop, Pause and GetPeaks. The state is tested after it returns.
                if (callback_(this, KWINPORTCB_BLOCK, context_, DWORD(h.dwUser), data, frames) == KWINPORTCB_REQUEUE &&
                    (state_ & kInStarted))
                    Queue(h, bytesPerBuffer_);
            }
            if (queued_ <= 0) SetEvent(allReturned_);
            next_ = (next_ + 1) % DWORD(headers_.size());
        }
        // A device that went away has handed back what it recorded (delivered above) and
        // takes nothing more: the client hears of it once and the port waits for its stop.
        ULONGLONG raw = 0;
        // Checked on each wake while recording. The flag is set before the client is told, and
        // only Start clears it.
        if ((state_ & kInStarted) && !lostReported_ && callback_ &&
            waveInGetPosition64(wave_, &raw) == MMSYSERR_NODRIVER) {
            lostReported_ = true;
            callback_(this, KWINPORTCB_DEVICELOST, context_, 0, nullptr, 0);
        }
        LeaveCriticalSection(&bufferLock_);
    }
}

// Cuts a block into steps of 512 frames, the last one shorter: 2756 frames make five full steps
// and one of 196. When the ring is full the rest of the block goes unmetered, and unread records
// are not overwritten. The caller holds the buffer lock.
void KwWaveInPort::MeterBlock(const WAVEFORMATEX& f, LONGLONG offset, const BYTE* data, DWORD frames) {
    for (DWORD done = 0; done < frames && meterCount_ < kMeterRecords; done += kMeterStep) {
        const DWORD n = std::min(kMeterStep, frames - done);
        // Zeroed so that a mono block, which fills just the first entry, does not read as clipped
        // in the second.
        tKWPEAKINFO info[2] = {};
        InMeterRecord& m = meter_[meterWrite_];
        if (SUCCEEDED(KwAudio_FindPeaks(&f, 3, data + size_t(done) * f.nBlockAlign, int(n), info))) {
            m.peaks[0] = info[0].peak;
            m.peaks[1] = f.nChannels > 1 ? info[1].peak : info[0].peak;
            m.clipped = info[0].clipped || info[1].clipped;
        }
        m.position = offset + done;
        meterWrite_ = (meterWrite_ + 1) % kMeterRecords;
        ++meterCount_;
    }
}

HRESULT KwWaveInPort::GetPeaks(float* peaks) {
    if (!peaks) return E_POINTER;
    peaks[0] = peaks[1] = 0;
    EnterCriticalSection(&bufferLock_);
    // The ring exists only while the port is open; a closed port answers zeros and S_FALSE.
    if (meter_.empty()) {
        LeaveCriticalSection(&bufferLock_);
        return S_FALSE;
    }
    if (meterCount_) {
        // The oldest unread record: with meterWrite_ at 5 and 10 unread it is (5 + 100 - 10) % 100
        // = 95. Each call uses up one record, so the meter advances at the pace of the calls.
        const InMeterRecord& m = meter_[(meterWrite_ + kMeterRecords - meterCount_) % kMeterRecords];
        // Just above full scale, so a clipped step can be told from a peak of exactly 1.0.
        for (int c = 0; c < 2; ++c) lastPeaks_[c] = m.clipped ? 1.00001f : m.peaks[c];
        --meterCount_;
    }
    peaks[0] = lastPeaks_[0];
    peaks[1] = lastPeaks_[1];
    LeaveCriticalSection(&bufferLock_);
    return S_OK;
}

// --- positions and buffering ------------------------------------------------------------------------------------

HRESULT KwWaveInPort::GetPosition(LONGLONG* frames) {
    if (!frames) return E_POINTER;
    *frames = 0;
    if (!(state_ & kInOpen)) return KWDRV_E_WRONGSTATE;
    EnterCriticalSection(&positionLock_);
    ULONGLONG raw = 0;
    const MMRESULT r = waveInGetPosition64(wave_, &raw);
    HRESULT hr = S_OK;
    if (r != MMSYSERR_NOERROR) {
        hr = WaveMme_MmResultToHResult(r);
    } else {
        const WAVEFORMATEX& f = recorded_.Format;
        LONGLONG bytes = LONGLONG(raw);
        const DWORD now = ClockMs();
        // Some devices move their position only in jumps. While the raw value stands still, the
        // time since it last moved is added: 10 ms at 44100 Hz and 4 bytes a frame is 441 frames,
        // or 1764 bytes.
        if (extrapolate_ && bytes == lastRaw_)
            bytes += LONGLONG(double(now - lastRawMs_) * f.nSamplesPerSec / 1000.0) * f.nBlockAlign;
        else
            lastRawMs_ = now;
        lastRaw_ = LONGLONG(raw);
        // A bias of 2 adds 1024 bytes, which is 256 frames at 4 bytes each; a negative bias cannot
        // push the result below zero.
        bytes = std::max<LONGLONG>(bytes + LONGLONG(bias_) * 512, 0);
        // If the estimate ran ahead to 5000 bytes and the device then says 4800, 5000 is given out
        // again until the device passes it.
        bytes = std::max(bytes, lastReported_ < 0 ? 0 : lastReported_);
        lastReported_ = bytes;
        *frames = bytes / f.nBlockAlign;
    }
    LeaveCriticalSection(&positionLock_);
    return hr;
}

HRESULT KwWaveInPort::GetPositionTime(KWNANOTIME* time) {
    if (!time) return E_POINTER;
    LONGLONG frames = 0;
    // Any failure becomes S_FALSE and leaves the caller's time unwritten.
    if (FAILED(GetPosition(&frames))) return S_FALSE;
    const DWORD rate = recorded_.Format.nSamplesPerSec;
    *time = rate ? LONGLONG(double(frames) / rate * 1e7 + 0.5) : 0;
    return S_OK;
}

HRESULT KwWaveInPort::GetMeasuredRate(double* rate, DWORD) {
    if (!rate) return E_POINTER;
    *rate = 0;
    if (!(state_ & (kInStarted | kInPaused))) return KWDRV_E_WRONGSTATE;
    // Paused without ever being started: nothing to measure, so the nominal rate is given.
    if (!(state_ & kInStarted)) {
        *rate = recorded_.Format.nSamplesPerSec;
        return S_OK;
    }
    LONGLONG frames = 0;
    GetPosition(&frames);
    const DWORD now = ClockMs();
    if (!measureBaseMs_) measureBaseMs_ = now;
    // The unsigned difference stays right when the millisecond counter wraps. 88200 frames after
    // 2000 ms give 44100; no time elapsed gives 0.
    const DWORD elapsed = now - startMs_;
    *rate = elapsed ? double(frames) / elapsed * 1000.0 : 0.0;
    return S_OK;
}

HRESULT KwWaveInPort::SetBufferTime(KWNANOTIME time) {
    // Before the first open the maximum is 0, so any time is refused.
    if (time > maxBufferTime_ || time <= 0) return E_FAIL;
    const WAVEFORMATEX& f = recorded_.Format;
    const LONGLONG perBuffer =
        LONGLONG(double(time) * 1e-7 * f.nSamplesPerSec + 0.5) / LONGLONG(std::max<size_t>(headers_.size(), 1));
    if (perBuffer <= 0) return E_FAIL;
    EnterCriticalSection(&bufferLock_);
    bufferTime_ = time;
    // Only the length used for queuing changes, the memory stays. Opened with 1 s and 16 buffers
    // at 44100 Hz, a time of 0.5 s gives 1378 frames a buffer, or 5512 bytes at 4 bytes a frame.
    // Buffers already at the device keep their old length.
    bytesPerBuffer_ = std::min<DWORD>(DWORD(perBuffer * f.nBlockAlign), allocated_);
    LeaveCriticalSection(&bufferLock_);
    return S_OK;
}

// --- properties ----------------------------------------------------------------------------------------------------

HRESULT KwWaveInPort::GetProperty(DWORD id, void* value) {
    if (!value) return E_POINTER;
    auto put = [&](DWORD v) {
        *static_cast<DWORD*>(value) = v;
        return S_OK;
    };
    switch (id) {
    case KWPORTPROP_DEVICE_ID: return put(deviceId_);
    case KWPORTPROP_MANUFACTURER: return put(manufacturer_);
    case KWPORTPROP_PRODUCT: return put(product_);
    // The major version is the high byte and the minor the low one: 0x0503 reads as 5 and 3.
    case KWPORTPROP_DRIVER_MAJOR: return put((driverVersion_ >> 8) & 0xFF);
    case KWPORTPROP_DRIVER_MINOR: return put(driverVersion_ & 0xFF);
    case KWPORTPROP_FORMATS: return put(formats_);
    case KWPORTPROP_CHANNELS: return put(channels_);
    case KWPORTPROP_EXTRAPOLATE: return put(extrapolate_);
    case KWPORTPROP_STATE: return put(state_);
    // The signed bias travels as a DWORD and SetProperty turns it back, so negative values survive
    // the round trip.
    case KWPORTPROP_POSITION_BIAS: return put(DWORD(bias_));
    case kPropBufferCount: return put(bufferCount_);
    case KWPORTPROP_CONSTANT69: return put(1);
    case 256: {
        // {pointer, size}: the kept bytes are copied to the caller's pointer.
        struct Blob {
            void* data;
            DWORD size;
        };
        auto* b = static_cast<Blob*>(value);
        if (blob_.empty()) {
            b->data = nullptr;
            b->size = 0;
        } else {
            // With a null pointer only the size is reported, so a caller can ask for it first and
            // then pass a block that large.
            if (b->data) std::memcpy(b->data, blob_.data(), blob_.size());
            b->size = DWORD(blob_.size());
        }
        return S_OK;
    }
    default: return S_FALSE;
    }
}

HRESULT KwWaveInPort::SetProperty(DWORD id, const void* value) {
    if (!value) return E_POINTER;
    const DWORD v = *static_cast<const DWORD*>(value);
    switch (id) {
    case KWPORTPROP_EXTRAPOLATE: extrapolate_ = v; break;
    case KWPORTPROP_POSITION_BIAS: bias_ = LONG(v); break;
    case kPropBufferCount:
        if (state_ & kInOpen) return E_UNEXPECTED;  // the buffers are made at open
        // 1 becomes 2 and 40 becomes 16; the value applies from the next open.
        bufferCount_ = std::clamp<DWORD>(v, 2, 16);
        break;
    // Read by ChooseFormat, so it affects the next check or open, not a running recording.
    case KWPORTPROP_PREFER_PACKED24: preferPacked24_ = v; break;
    case KWPORTPROP_RESERVED68: kept68_ = v; break;
    case 256: {
        struct Blob {
            const void* data;
            DWORD size;
        };
        const auto* b = static_cast<const Blob*>(value);
        try {
            // The bytes are copied, so the caller keeps its block. A null pointer clears what was
            // kept, whatever the size says.
            blob_.assign(static_cast<const BYTE*>(b->data), static_cast<const BYTE*>(b->data) + (b->data ? b->size : 0));
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        break;
    }
    // An unknown id changes nothing, and the sinks are not told.
    default: return S_FALSE;
    }
    Tell([&](InSinkNode& n) { n.sink->OnPropertyChange(this, id, v, 0, n.data); });
    return S_OK;
}

}  // namespace

// Returns the port with one reference owned by the caller, or null when out of memory. Its name
// and caps are filled in only by WaveInPort_Init.
IKWAudioInPort* WaveInPort_ConstructStandalone(UINT deviceId) {
    auto* port = new (std::nothrow) KwWaveInPort(nullptr, deviceId, -1);
    if (port) port->AddRef();
    return port;
}

// The card is not referenced, and Init reads it for the name, so it must still exist when
// WaveInPort_Init is called.
IKWAudioInPort* WaveInPort_ConstructPair(const KwWaveOutDevice* device, UINT deviceId, UINT pair) {
    auto* port = new (std::nothrow) KwWaveInPort(device, deviceId, int(pair));
    if (port) port->AddRef();
    return port;
}

HRESULT WaveInPort_Init(IKWAudioInPort* port) {
    // The cast is unchecked: the port must come from one of the two functions above.
    return port ? static_cast<KwWaveInPort*>(port)->Init() : E_POINTER;
}
