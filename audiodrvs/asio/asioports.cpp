// The device's stereo ports and the transfers of the buffer switch: an output port asks its
// client for each half buffer and converts the frames into the driver's two channel buffers;
// an input port converts the driver's two channel buffers into its ring, from which its worker
// thread hands the frames to the client. The switch never waits: a full ring drops what does
// not fit and counts it; a port being closed is first taken out of the switch.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "audiodrvs/asio/kwasio.h"

namespace kwasio {

namespace {

// strncpy leaves the target unterminated when the name fills it, so the last byte is set by hand.
// A size of 0 has to return first, as size - 1 would wrap to a huge count. A null target is
// skipped, so a caller may leave out a name.
void CopyName(char* to, DWORD size, const char* from) {
    if (!to || !size) return;
    std::strncpy(to, from, size - 1);
    to[size - 1] = 0;
}

// Two channels that report the same name share it once, others are joined: "Out 1" and "Out 2"
// become "Out 1/Out 2". The precision of 32 bounds how much of each name is read.
void PairName(const ASIOChannelInfo info[2], char* out, size_t size) {
    if (std::strncmp(info[0].name, info[1].name, sizeof info[0].name) == 0)
        std::snprintf(out, size, "%.32s", info[0].name);
    else
        std::snprintf(out, size, "%.32s/%.32s", info[0].name, info[1].name);
}

// The time counts units of 100 ns and the result is rounded to the nearest frame: 100000 units (10
// ms) at 48000 give 480 frames.
DWORD FramesOf(LONGLONG time100ns, DWORD rate) {
    return DWORD(std::llround(double(time100ns) * 1e-7 * double(rate)));
}

// Waits until the switch is out of a port it can no longer enter (its flag was cleared first;
// both sides are sequentially consistent).
void WaitOut(const std::atomic<bool>& inSwitch) {
    while (inSwitch.load()) std::this_thread::yield();
}

}  // namespace

// ---- output port ----

AsioOutPort::~AsioOutPort() { std::free(mix_); }

bool AsioOutPort::Refresh(IASIO*) {
    for (int c = 0; c < 2; ++c) {
        info_[c] = ASIOChannelInfo{};
        // Pairs map to adjacent channels: pair 3 is channels 6 and 7.
        info_[c].channel = 2 * pair_ + c;
        info_[c].isInput = 0;
        if (FAILED(MapAsioError(device_->CallGetChannelInfo(&info_[c])))) return false;
        // Ends the name inside its array whatever the driver wrote, since PairName and CopyName
        // read it as a string.
        info_[c].name[sizeof info_[c].name - 1] = 0;
    }
    PairName(info_, name_, sizeof name_);
    return true;
}

HRESULT AsioOutPort::GetName(char* buffer, DWORD size) {
    if (!buffer || !size) return E_POINTER;
    CopyName(buffer, size, name_);
    return S_OK;
}

HRESULT AsioOutPort::CheckFormat(const WAVEFORMATEX* format) { return device_->CheckFormat(format, FALSE); }

// Settles the format, sizes and allocates the mix buffer, then asks the client. The open flag is
// set only at the very end, so a failure on the way leaves the port closed.
HRESULT AsioOutPort::Open(WAVEFORMATEX* format, void**, DWORD*, DWORD*, KWNANOTIME* buffering, KWAUDIOPORTCB callback,
                          void* context) {
    if (!device_) return E_UNEXPECTED;
    if (!format || !callback) return E_POINTER;
    if (flags_.load() & kPortOpen) return KWASIO_E_ALREADYOPEN;
    WAVEFORMATEX negotiated = *format;
    negotiated.cbSize = 0;
    HRESULT hr = device_->Negotiate(&negotiated, true);
    if (FAILED(hr)) return hr;
    *format = negotiated;
    format_ = negotiated;
    const DWORD size = device_->CurrentFrames();
    DWORD frames = FramesOf(buffering ? *buffering : 0, format_.nSamplesPerSec);
    // Rounds down to whole device buffers but never below one: with a size of 512, a request for
    // 1200 frames becomes 1024 and one for 100 becomes 512. A size of 0 skips the step, which
    // would divide by it.
    if (size) frames = std::max(frames, size) / size * size;
    bufferingFrames_ = frames;
    if (!(device_->Flags() & kPrepared)) return E_UNEXPECTED;
    std::free(mix_);
    // Room for twice the buffering: 1024 frames of 8 bytes make 16384 bytes. Serve derives from it
    // how much it may ask for in one call.
    mixBytes_ = 2 * frames * format_.nBlockAlign;
    // calloc may return null for zero bytes, which would look like a failed allocation, so at
    // least one byte is requested.
    mix_ = static_cast<BYTE*>(std::calloc(1, std::max<DWORD>(mixBytes_, 1)));
    if (!mix_) return E_OUTOFMEMORY;
    callback_ = callback;
    context_ = context;
    // A client that answers 0 refuses the opening, and what was set up for it is taken back.
    if (callback_(this, KWPORTCB_OPEN, context_, 0, nullptr, 0, 0) == 0) {
        std::free(mix_);
        mix_ = nullptr;
        callback_ = nullptr;
        return E_UNEXPECTED;
    }
    // Stored last, because Serve tests this flag before it uses the mix buffer and the callback.
    flags_.store(kPortOpen);
    return S_OK;
}

// The client is asked first and can refuse with 0, which leaves the port open and untouched. Must
// not be called from within the fill callback: inSwitch_ stays true until Serve returns, so
// WaitOut would spin forever.
HRESULT AsioOutPort::Close() {
    if (!(flags_.load() & kPortOpen)) return S_FALSE;
    if (callback_ && callback_(this, KWPORTCB_CLOSE, context_, 0, nullptr, 0, 0) == 0) return E_UNEXPECTED;
    // Out of the switch first: only then is the mix buffer the port's alone.
    flags_.store(0);
    WaitOut(inSwitch_);
    DropBuffers();
    std::free(mix_);
    mix_ = nullptr;
    mixBytes_ = 0;
    callback_ = nullptr;
    return S_OK;
}

HRESULT AsioOutPort::Start(DWORD) {
    if (!(flags_.load() & kPortOpen)) return KWASIO_E_NOTOPEN;
    flags_.fetch_and(~kPortReset);
    flags_.fetch_or(kPortStarted);
    return 0;
}

HRESULT AsioOutPort::Stop() {
    if (!(flags_.load() & kPortOpen)) return KWASIO_E_NOTOPEN;
    flags_.fetch_and(~kPortStarted);
    // A transfer under way ends before the client hears that the port stopped. As with Close, a
    // call from the fill callback would wait for itself.
    WaitOut(inSwitch_);
    if (callback_) callback_(this, KWPORTCB_STOPPED, context_, 0, nullptr, 0, 0);
    return 0;
}

HRESULT AsioOutPort::Pause() {
    if (!(flags_.load() & kPortOpen)) return KWASIO_E_NOTOPEN;
    flags_.fetch_or(kPortReset);
    return 0;
}

HRESULT AsioOutPort::GetPosition(LONGLONG* frames) { return device_->GetPosition(frames); }

// The latency is two preferred buffers in units of 100 ns: 512 frames at 48000 give 1024 / 48000
// s, or 213333. If the driver does not answer, the buffering settled by Open is used. A rate of 0
// yields 0 instead of a division by zero.
HRESULT AsioOutPort::GetLatency(KWNANOTIME* latency) {
    if (!latency) return E_POINTER;
    const double rate = double(format_.nSamplesPerSec);
    long preferred = 0;
    if (SUCCEEDED(MapAsioError(device_->CallGetBufferSize(nullptr, nullptr, &preferred, nullptr))))
        *latency = rate > 0 ? KWNANOTIME(std::floor(double(preferred) * 2 / rate * 1e7 + 0.5)) : 0;
    else
        *latency = rate > 0 ? KWNANOTIME(double(bufferingFrames_) / rate * 1e7) : 0;
    return S_OK;
}

// Each value is written as a DWORD, so the caller must provide room for one. An unknown id returns
// S_FALSE and leaves the target as it was.
HRESULT AsioOutPort::GetProperty(DWORD id, void* value) {
    if (!value) return E_POINTER;
    auto* out = static_cast<DWORD*>(value);
    switch (id) {
    case KWPORTPROP_DEVICE_ID: *out = DWORD(pair_); return S_OK;
    case KWPORTPROP_SAMPLE_ACCURATE: *out = 1; return S_OK;
    case KWPORTPROP_EXTRAPOLATE: *out = 0; return S_OK;
    case KWPORTPROP_BUFFER_COUNT:
    case KWPORTPROP_BUFFER_SETTING: *out = 2; return S_OK;
    case KWPORTPROP_BUFFER_FRAMES: *out = device_->CurrentFrames() / 2; return S_OK;
    case KWPORTPROP_STATE: *out = flags_.load(); return S_OK;
    case KWPORTPROP_POSITION_BIAS: *out = prop65_; return S_OK;
    case KWPORTPROP_CONSTANT69: *out = 0; return S_OK;
    default: return S_FALSE;
    }
}

HRESULT AsioOutPort::SetProperty(DWORD id, const void* value) {
    if (!value) return E_POINTER;
    const DWORD v = *static_cast<const DWORD*>(value);
    switch (id) {
    case KWPORTPROP_BUFFER_SETTING: prop28_ = v; return S_OK;
    case KWPORTPROP_POSITION_BIAS: prop65_ = v; return S_OK;
    case KWPORTPROP_PREFER_PACKED24: prop67_ = v; return S_OK;
    case KWPORTPROP_RESERVED68: prop68_ = v; return S_OK;
    default: return S_FALSE;
    }
}

// Relies on the sample types from Refresh and on format_ from Open, so both must be current when
// the driver's buffers arrive.
void AsioOutPort::SetBuffers(const ASIOBufferInfo* left, const ASIOBufferInfo* right, DWORD rate) {
    const ASIOBufferInfo* records[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        buffers_[c].halves[0] = records[c]->buffers[0];
        buffers_[c].halves[1] = records[c]->buffers[1];
        if (!ChannelFormat(info_[c].type, rate, &channelFormat_[c])) channelFormat_[c] = WAVEFORMATEX{};
        // The target format comes first, the source second: here the client's frames go to the
        // driver, while the input port passes its formats the other way round. An unknown sample
        // type leaves no converter.
        copy_[c] = channelFormat_[c].nChannels ? KwAudio_GetCopyChannelsFunction(&channelFormat_[c], &format_) : nullptr;
    }
    // One missing converter disables the pair, as Serve calls both without testing them again.
    haveBuffers_ = copy_[0] && copy_[1];
}

void AsioOutPort::DropBuffers() {
    haveBuffers_ = false;
    buffers_[0] = buffers_[1] = ChannelBuffers{};
}

void AsioOutPort::Serve(int half, long frames, bool first) {
    // Raised before the flags are read. Close clears the flag before it looks at inSwitch_, so
    // either Serve sees the port closed or Close sees Serve at work and waits.
    inSwitch_.store(true);
    if ((flags_.load() & kPortOpen) && mix_ && haveBuffers_ && callback_ && frames > 0) {
        auto* left = static_cast<BYTE*>(buffers_[0].halves[half]);
        auto* right = static_cast<BYTE*>(buffers_[1].halves[half]);
        const WORD lb = channelFormat_[0].nBlockAlign, rb = channelFormat_[1].nBlockAlign;
        // The most frames the mix buffer holds: 16384 bytes at 8 per frame are 2048. A larger half
        // is filled in several calls. The lower bound of 1 keeps a zero block size from dividing.
        const DWORD most = mixBytes_ / std::max<WORD>(format_.nBlockAlign, 1);
        DWORD message = first ? (KWPORTCB_FILL | KWPORTCB_FIRST) : KWPORTCB_FILL;
        long done = 0;
        while (done < frames) {
            const DWORD wanted = std::min<DWORD>(DWORD(frames - done), most);
            // The last argument counts down from two halves: for 512 frames it is 1024 at first,
            // and 824 once 200 are done.
            const LONG n = callback_(this, message, context_, 0, mix_, wanted, DWORD(2 * frames - done));
            // Only the first request of a transfer can carry KWPORTCB_FIRST.
            message = KWPORTCB_FILL;
            if (n <= 0) break;
            // A client that reports more than it was asked for is cut to the request, which keeps
            // the copies inside the mix buffer and the driver's half.
            const int take = int(std::min<LONG>(n, LONG(wanted)));
            // Splits the interleaved mix: source channel 0 goes to the left buffer and channel 1
            // to the right, each a buffer of one channel.
            copy_[0](left + size_t(done) * lb, 1, 0, mix_, 2, 0, take);
            copy_[1](right + size_t(done) * rb, 1, 0, mix_, 2, 1, take);
            done += take;
        }
        // What the client did not give is silence, never the half's last contents again.
        if (done < frames) {
            std::memset(left + size_t(done) * lb, 0, size_t(frames - done) * lb);
            std::memset(right + size_t(done) * rb, 0, size_t(frames - done) * rb);
        }
    }
    inSwitch_.store(false);
}

void AsioOutPort::Lost() {
    if ((flags_.load() & kPortOpen) && callback_) callback_(this, KWPORTCB_DEVICELOST, context_, 0, nullptr, 0, 0);
}

// ---- input port ----

AsioInPort::~AsioInPort() {
    if (flags_.load() & kPortOpen) {
        flags_.store(0);
        WaitOut(inSwitch_);
        Free();
    }
}

bool AsioInPort::Refresh(IASIO*) {
    for (int c = 0; c < 2; ++c) {
        info_[c] = ASIOChannelInfo{};
        info_[c].channel = 2 * pair_ + c;
        info_[c].isInput = 1;
        if (FAILED(MapAsioError(device_->CallGetChannelInfo(&info_[c])))) return false;
        info_[c].name[sizeof info_[c].name - 1] = 0;
    }
    PairName(info_, name_, sizeof name_);
    return true;
}

HRESULT AsioInPort::GetName(char* buffer, DWORD size) {
    if (!buffer || !size) return E_POINTER;
    CopyName(buffer, size, name_);
    return S_OK;
}

HRESULT AsioInPort::GetChannelNames(char* left, DWORD leftSize, char* right, DWORD rightSize) {
    Refresh(nullptr);
    CopyName(left, leftSize, info_[0].name);
    CopyName(right, rightSize, info_[1].name);
    return 0;
}

// Successive calls step through the records of the latest transfer and start over at its end: with
// two records they read 0, 1, 0. Without records the last values are repeated. A clipped channel
// reads 1.00001, just above full scale.
HRESULT AsioInPort::GetPeaks(float* peaks) {
    if (!peaks) return E_POINTER;
    if (!peaks_) return S_FALSE;
    const int count = peakCount_.load();
    if (count > 0) {
        const PeakRecord& r = peaks_[peakRead_++ % count];
        for (int c = 0; c < 2; ++c) lastPeaks_[c] = r.peaks[c].clipped ? 1.00001f : r.peaks[c].peak;
    }
    peaks[0] = lastPeaks_[0];
    peaks[1] = lastPeaks_[1];
    return S_OK;
}

HRESULT AsioInPort::CheckFormat(const WAVEFORMATEX* format) {
    if (!format) return E_POINTER;
    HRESULT hr = MapAsioError(device_->CallCanSampleRate(double(format->nSamplesPerSec)));
    for (int c = 0; c < 2; ++c) {
        ASIOChannelInfo info{2 * pair_ + c, 1, 0, 0, 0, {}};
        hr = MapAsioError(device_->CallGetChannelInfo(&info));
    }
    return hr;
}

// Prepares the ring, the peak records and the semaphore before the worker starts, and tells the
// client last, when the port already works.
HRESULT AsioInPort::Open(const WAVEFORMATEX* format, KWNANOTIME bufferTime, KWAUDIOINPORTCB callback, void* context) {
    if (!device_) return E_UNEXPECTED;
    if (flags_.load() & kPortOpen) return KWASIO_E_INPORTOPEN;
    if (bufferTime == 0) return E_INVALIDARG;
    if (!format || !callback) return E_POINTER;
    format_ = *format;
    format_.cbSize = 0;
    // The ring's layout follows from the driver's sample type, so the channel information is
    // fetched anew here.
    if (!Refresh(nullptr)) return KWASIO_E_NOTPRESENT;
    // The ring holds the driver's samples at the format's rate, two channels.
    WAVEFORMATEX channel{};
    if (ChannelFormat(info_[0].type, format_.nSamplesPerSec, &channel)) {
        ringFormat_ = channel;
        ringFormat_.nChannels = 2;
        ringFormat_.nBlockAlign = WORD(channel.nBlockAlign * 2);
        // Samples of 24 bits lie packed in the ring, 3 bytes for each of two channels, whatever
        // block size the single channel has.
        if (channel.wBitsPerSample == 24) ringFormat_.nBlockAlign = 6;
        ringFormat_.nAvgBytesPerSec = ringFormat_.nSamplesPerSec * ringFormat_.nBlockAlign;
    } else {
        ringFormat_ = format_;
    }
    ringFrames_ = LONG(FramesOf(bufferTime, format_.nSamplesPerSec));
    // A very short time can round to 0 frames. Such a ring is refused, because the positions are
    // taken modulo ringFrames_.
    if (ringFrames_ <= 0 || !ringFormat_.nBlockAlign) return E_INVALIDARG;
    ring_ = static_cast<BYTE*>(std::calloc(size_t(ringFrames_), ringFormat_.nBlockAlign));
    peaks_ = new (std::nothrow) PeakRecord[kPeakRecords];
    if (!ring_ || !peaks_) {
        Free();
        return E_OUTOFMEMORY;
    }
    fill_.store(0);
    write_ = read_ = 0;
    dropped_.store(0);
    peakCount_.store(0);
    peakRead_ = 0;
    lastPeaks_[0] = lastPeaks_[1] = 0;
    sem_init(&wake_, 0, 0);
    haveWake_ = true;
    callback_ = callback;
    context_ = context;
    // Must precede the thread: Work ends as soon as it finds the flag cleared.
    flags_.store(kPortOpen);
    worker_ = std::thread([this] { Work(); });
    if (callback_(this, KWINPORTCB_OPENED, context_, 0, nullptr, 0) == 0) {
        flags_.store(0);
        // The worker may be asleep on the empty ring. The wake lets it see the cleared flag,
        // without which the join would not return.
        sem_post(&wake_);
        worker_.join();
        Free();
        return E_UNEXPECTED;
    }
    return S_OK;
}

// Also cleans up after an Open that failed halfway: null pointers are harmless here, and haveWake_
// tells whether there is a semaphore to destroy. Neither the worker nor the switch may still be
// using the ring.
void AsioInPort::Free() {
    std::free(ring_);
    ring_ = nullptr;
    delete[] peaks_;
    peaks_ = nullptr;
    peakCount_.store(0);
    ringFrames_ = 0;
    fill_.store(0);
    write_ = read_ = 0;
    if (haveWake_) sem_destroy(&wake_);
    haveWake_ = false;
    callback_ = nullptr;
}

// The client can refuse with 0, and the port then stays open. Must not be called from the worker's
// block callback, as the worker cannot join itself.
HRESULT AsioInPort::Close() {
    if (!(flags_.load() & kPortOpen)) return S_FALSE;
    if (callback_ && callback_(this, KWINPORTCB_CLOSING, context_, 0, nullptr, 0) == 0) return E_UNEXPECTED;
    // Out of the switch, then the worker ends, then the memory goes.
    flags_.store(0);
    WaitOut(inSwitch_);
    // Posted after the flag is cleared, so a sleeping worker wakes, finds the port closed and
    // leaves its loop.
    sem_post(&wake_);
    if (worker_.joinable()) worker_.join();
    DropBuffers();
    Free();
    return S_OK;
}

HRESULT AsioInPort::Start() {
    flags_.fetch_and(~kPortReset);
    flags_.fetch_or(kPortStarted);
    return 0;
}

HRESULT AsioInPort::Stop() {
    flags_.fetch_and(~kPortStarted);
    // A surplus wake costs the worker just one more look at the ring.
    if (haveWake_) sem_post(&wake_);
    return 0;
}

HRESULT AsioInPort::Pause() {
    // Only between runs: the switch does not serve a port that is not started.
    const DWORD was = flags_.fetch_and(~kPortStarted);
    // Serve advances fill_ and write_, so a running transfer must end before they are set to zero.
    WaitOut(inSwitch_);
    fill_.store(0);
    write_ = read_ = 0;
    flags_.store((was & ~kPortStarted) | kPortReset);
    return 0;
}

// This is the ring's capacity, not its present fill. After Close it is 0, since Free clears it.
HRESULT AsioInPort::GetBufferLength(LONGLONG* frames) {
    if (!frames) return E_POINTER;
    *frames = ringFrames_;
    return S_OK;
}

HRESULT AsioInPort::GetProperty(DWORD id, void* value) {
    if (!value) return E_POINTER;
    if (id == KWPORTPROP_CONSTANT69) {
        *static_cast<DWORD*>(value) = 3;
        return S_OK;
    }
    // This value is a LONGLONG, unlike the DWORD above, so the caller needs room for eight bytes.
    // The count survives Close and restarts at the next Open.
    if (id == KWPORTPROP_DROPPED_FRAMES) {
        *static_cast<LONGLONG*>(value) = dropped_.load();
        return S_OK;
    }
    return S_FALSE;
}

HRESULT AsioInPort::SetProperty(DWORD, const void* value) { return value ? S_FALSE : E_POINTER; }

// Needs the ring format chosen by Open. Without a two-channel ring format no converter is set, and
// Serve passes the port by.
void AsioInPort::SetBuffers(const ASIOBufferInfo* left, const ASIOBufferInfo* right, DWORD rate) {
    const ASIOBufferInfo* records[2] = {left, right};
    for (int c = 0; c < 2; ++c) {
        buffers_[c].halves[0] = records[c]->buffers[0];
        buffers_[c].halves[1] = records[c]->buffers[1];
        if (!ChannelFormat(info_[c].type, rate, &channelFormat_[c])) channelFormat_[c] = WAVEFORMATEX{};
        copy_[c] = channelFormat_[c].nChannels && ringFormat_.nChannels == 2
                       ? KwAudio_GetCopyChannelsFunction(&ringFormat_, &channelFormat_[c])
                       : nullptr;
    }
    haveBuffers_ = copy_[0] && copy_[1];
}

void AsioInPort::DropBuffers() {
    haveBuffers_ = false;
    buffers_[0] = buffers_[1] = ChannelBuffers{};
}

void AsioInPort::Serve(int half, long frames) {
    inSwitch_.store(true);
    if ((flags_.load() & kPortOpen) && ring_ && haveBuffers_) {
        const auto* left = static_cast<const BYTE*>(buffers_[0].halves[half]);
        const auto* right = static_cast<const BYTE*>(buffers_[1].halves[half]);
        const WORD lb = channelFormat_[0].nBlockAlign, rb = channelFormat_[1].nBlockAlign, align = ringFormat_.nBlockAlign;
        // While the records are rewritten the count is 0, and GetPeaks falls back on its last
        // values.
        peakCount_.store(0);
        int records = 0;
        long done = 0;
        while (done < frames) {
            // The worker only lowers fill_, so the room found here can grow but not shrink before
            // the copy.
            const LONG room = ringFrames_ - fill_.load();
            // A piece ends at the free room, the ring's end or the half's end. With 1000 ring
            // frames, 200 filled and write_ at 900, a half of 512 goes in as 100 frames, then 412
            // from the ring's start.
            const LONG n = std::min<LONG>({room, ringFrames_ - write_, LONG(frames - done)});
            if (n <= 0) {
                // The worker is behind: what does not fit is dropped and counted, never waited for.
                dropped_.fetch_add(frames - done);
                break;
            }
            BYTE* at = ring_ + size_t(write_) * align;
            // Interleaves the two driver buffers: left becomes channel 0 of each ring frame, right
            // channel 1.
            copy_[0](at, 2, 0, left + size_t(done) * lb, 1, 0, int(n));
            copy_[1](at, 2, 1, right + size_t(done) * rb, 1, 0, int(n));
            // One record covers up to 512 frames: a piece of 1200 gives blocks of 512, 512 and
            // 176. When the records run out, the frames are still kept, just not measured.
            for (LONG from = 0; from < n && records < kPeakRecords; from += 512) {
                const int block = int(std::min<LONG>(512, n - from));
                KwAudio_FindPeaks(&ringFormat_, 3, at + size_t(from) * align, block, peaks_[records].peaks);
                // The end is a ring position one past the block, so it can equal ringFrames_ at
                // the wrap.
                peaks_[records++].end = write_ + from + block;
            }
            // Added only after the copy, because from here on the worker may hand these frames
            // out.
            fill_.fetch_add(n);
            write_ = (write_ + n) % ringFrames_;
            done += n;
        }
        peakCount_.store(records);
        // A worker that is awake takes these frames in its next pass: only a sleeping one is
        // woken (the wake counts, so none is lost; see Work).
        if (fill_.load() > 0 && asleep_.exchange(false)) sem_post(&wake_);
    }
    inSwitch_.store(false);
}

// The one consumer of the ring: it alone moves read_, as Serve alone moves write_ during a run,
// and fill_ is what the two share.
void AsioInPort::Work() {
    while (flags_.load() & kPortOpen) {
        // Asleep first, then the ring looked at: frames the switch added before it saw the
        // worker asleep are seen here, and after that it wakes the worker.
        asleep_.store(true);
        // The flag is tested again because Close may have cleared it since the loop began; if it
        // does so later, its post ends the wait. A wait interrupted by a signal is repeated.
        if (fill_.load() == 0 && (flags_.load() & kPortOpen))
            while (sem_wait(&wake_) != 0 && errno == EINTR) {
            }
        asleep_.store(false);
        // Every frame the ring holds now goes out, in order, up to its end at a time.
        for (LONG filled = fill_.load(); filled > 0 && (flags_.load() & kPortOpen); filled = fill_.load()) {
            // Frames that wrap take two calls: with 300 filled, read_ at 900 and 1000 ring frames,
            // the client gets 100, then 200.
            const LONG n = std::min(filled, ringFrames_ - read_);
            // The client gets a pointer straight into the ring, in ringFormat_, and must be done
            // with it on return.
            callback_(this, KWINPORTCB_BLOCK, context_, 0, ring_ + size_t(read_) * ringFormat_.nBlockAlign, DWORD(n));
            read_ = (read_ + n) % ringFrames_;
            // The room is given back only after the callback, or Serve could overwrite frames the
            // client is still reading.
            fill_.fetch_sub(n);
        }
    }
}

// Runs on the caller's thread, not on the worker, so the client can receive it while a block is
// being delivered.
void AsioInPort::Lost() {
    if ((flags_.load() & kPortOpen) && callback_) callback_(this, KWINPORTCB_DEVICELOST, context_, 0, nullptr, 0);
}

}  // namespace kwasio
