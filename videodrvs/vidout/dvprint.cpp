// The DV device's print to tape and tape control: stored frames and audio sources printed with
// the running recording clock, transport modes as raw AV/C commands, and cueing the tape.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/memory.h"
#include "platform/mmreg.h"
#include "platform/sync.h"
#include "videodrvs/vidout/dvdevice.h"

namespace {

// Prints DV frames to tape and drives the tape transport. PreparePrint switches to the print's
// format and empties the lists, AddFrame and AddAudioSource fill them, StartPrint starts the clock
// and reopens the output, and each print call then delivers one frame with the next stretch of its
// audio source. Cueing works apart from this: it polls the tape's time code and picks a transport
// mode by the distance left. The shared state is guarded by a recursive lock, so locked methods
// can call each other; transport commands and the cueing loop give it up while they wait.
constexpr DWORD kWantedFormatBytes = 18;
constexpr HRESULT kNotFitting = VIDOUT_E_FRAME;

struct ModeCommand {
    LONG mode;
    BYTE opcode, operand;
};
// A mode that is not in this table makes SendTransportMode return E_FAIL before anything is sent.
const ModeCommand kModes[] = {
    {4296, 0xC3, 0x38}, {4297, 0xC4, 0x60}, {4298, 0xC3, 0x7D}, {4300, 0xC4, 0x75}, {4301, 0xC4, 0x65},
    {4304, 0xC3, 0x30}, {4898, 0xC3, 0x39}, {4900, 0xC3, 0x49}, {4905, 0xC3, 0x40}, {5029, 0xC3, 0x3F},
    {5030, 0xC3, 0x31}, {5031, 0xC3, 0x4F}, {5032, 0xC3, 0x41}, {5035, 0xC3, 0x48},
};
constexpr LONG kSlowestReverse = 5032;

// Any other code is handled as 525/60.
bool Is625(DWORD code) { return code == KwFourCC('_', 'd', 'v', 'p') || code == KwFourCC('w', 'd', 'v', 'p'); }

// An audio source whose samples the DV audio writer cannot take as they are (8-, 24- and 32-bit
// integers and 32-bit floats) is read through this, which hands out 16-bit samples.
class Sixteen final : public IKwDVAudioSource {
public:
    // The wrapped source is borrowed; the print's audio list holds the reference.
    Sixteen(IKwDVAudioSource* inner, const WAVEFORMATEX& format) : inner_(inner), in_(format) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // Nothing is counted: the object lives on the stack of SendPrintFrame, so a pointer kept
    // beyond that call would dangle despite an AddRef.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetFormat(void*, int) override { return E_NOTIMPL; }
    // Reads count blocks in the source's own format into scratch_ and converts them to packed
    // 16-bit samples. buffer needs room for count times the number of channels.
    HRESULT STDMETHODCALLTYPE Read(LONGLONG position, int count, void* buffer, int* copied) override {
        const size_t bytes = size_t(count) * in_.nBlockAlign;
        if (scratch_.size() < bytes) scratch_.resize(bytes);
        int got = 0;
        const HRESULT hr = inner_->Read(position, count, scratch_.data(), &got);
        if (FAILED(hr)) return hr;
        // Keeps the loop inside the scratch data if a source reports more than it was asked for.
        if (got > count) got = count;
        short* out = static_cast<short*>(buffer);
        const int width = in_.wBitsPerSample / 8;
        const bool isFloat = Tag() == WAVE_FORMAT_IEEE_FLOAT;
        for (int f = 0; f < got; ++f)
            for (int c = 0; c < in_.nChannels; ++c) {
                // Stepping by nBlockAlign skips any padding behind the samples of a block.
                const BYTE* p = scratch_.data() + size_t(f) * in_.nBlockAlign + size_t(c) * size_t(width);
                out[size_t(f) * in_.nChannels + size_t(c)] = Convert(p, width, isFloat);
            }
        if (copied) *copied = got;
        return hr;
    }
    WORD Tag() const {
        if (in_.wFormatTag == WAVE_FORMAT_EXTENSIBLE && in_.cbSize >= 22) return subTag_;
        return in_.wFormatTag;
    }
    void SetSubTag(WORD tag) { subTag_ = tag; }

    static short Convert(const BYTE* p, int width, bool isFloat) {
        if (isFloat) {
            float v;
            std::memcpy(&v, p, 4);
            // 0.5 gives 16384; 1.0 gives 32768, which no short can hold, and is brought down to
            // 32767 below.
            double s = std::floor(double(v) * 32768.0 + 0.5);
            if (!(s >= -32768.0)) s = -32768.0;  // also NaN
            if (s > 32767.0) s = 32767.0;
            return short(s);
        }
        switch (width) {
        // 8-bit samples are unsigned around 128: 128 gives 0, 0 gives -32768 and 255 gives 32512.
        case 1: return short((int(p[0]) - 128) * 256);
        // Wider integers keep their top 16 bits; the lower bytes are cut off without rounding.
        case 3: return short(p[1] | p[2] << 8);
        case 4: return short(p[2] | p[3] << 8);
        default: return short(p[0] | p[1] << 8);
        }
    }

private:
    IKwDVAudioSource* inner_;
    WAVEFORMATEX in_;
    WORD subTag_ = WAVE_FORMAT_PCM;
    std::vector<BYTE> scratch_;
};

// Whether a source's samples can be printed, and the 16-bit format they are printed in.
bool PrintableFormat(const WAVEFORMATEX& in, WORD tag, WAVEFORMATEX* out) {
    if (in.nChannels == 0 || in.nBlockAlign == 0) return false;
    const bool pcm = tag == WAVE_FORMAT_PCM && (in.wBitsPerSample == 8 || in.wBitsPerSample == 16 ||
                                                in.wBitsPerSample == 24 || in.wBitsPerSample == 32);
    const bool flt = tag == WAVE_FORMAT_IEEE_FLOAT && in.wBitsPerSample == 32;
    if (!pcm && !flt) return false;
    // A block may be larger than its samples, but with a smaller one the last channel would be
    // read from beyond it.
    if (in.nBlockAlign < in.nChannels * in.wBitsPerSample / 8) return false;
    *out = in;
    out->wFormatTag = WAVE_FORMAT_PCM;
    out->wBitsPerSample = 16;
    // 8-bit stereo at 48 kHz comes out with blocks of 4 bytes and 192000 bytes a second.
    out->nBlockAlign = WORD(2 * in.nChannels);
    out->nAvgBytesPerSec = in.nSamplesPerSec * out->nBlockAlign;
    out->cbSize = 0;
    return true;
}

}  // namespace

double CKwDVOutDevice::FrameRate() const {
    const DvFormatRow* row = DvFormat_FromCode(current_);
    return row ? double(row->rateNumerator) / row->rateDenominator : 30000.0 / 1001.0;
}

int CKwDVOutDevice::GetDVLevel() { return 5; }

// CanRecord queries the device, so it is called only when the mask asks for that bit.
DWORD CKwDVOutDevice::GetCapabilities(DWORD mask) {
    DWORD caps = 0;
    if ((mask & 1) && CanRecord()) caps |= 1;
    if ((mask & 2) && HasTimecodeReader()) caps |= 2;
    return caps;
}

// Gives back the references and blocks taken by AddAudioSource and AddFrame, which makes the
// indexes they handed out invalid. It takes no lock itself; PreparePrint holds it.
void CKwDVOutDevice::EndPrint() {
    for (PrintAudio& a : audio_) a.source->Release();
    audio_.clear();
    for (StoredFrame& f : frames_) GlobalFree(f.block);
    frames_.clear();
    printed_ = 0;
    vaux_ = DvVauxOverride{};
    clock_ = DvClock{};
    preroll_ = TRUE;
}

// With both arguments this enters print mode, with either one missing it leaves it and restores
// the saved settings. Both ways drop what was collected, so frames and sources have to be added
// after this call.
HRESULT CKwDVOutDevice::PreparePrint(const SIZE* size, const KwDVPrintDesc* desc) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (size && desc) {
        savedSize_ = projectSize_;
        savedAspect_ = projectAspect_;
        savedFieldMode_ = fieldMode_;
        printPrepared_ = TRUE;
        SetFrameFormat(size, desc->pixelAspect);
        fieldMode_ = desc->fieldMode;
    } else if (printPrepared_) {
        printPrepared_ = FALSE;
        fieldMode_ = savedFieldMode_;
        SetFrameFormat(&savedSize_, savedAspect_);
    }
    EndPrint();
    return S_OK;
}

HRESULT CKwDVOutDevice::AddFrame(const BITMAPINFOHEADER* format, const void* bits, int size, int* index) {
    if (index) *index = -1;
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!format || !bits) return E_POINTER;
    BYTE* dv = nullptr;
    int dvSize = 0;
    const HRESULT hr = EncodeFrame(&dv, &dvSize, format, bits, size, aspect_);
    if (FAILED(hr)) return hr;
    // The block has the full image size, so the encoded size must not exceed biSizeImage. EndPrint
    // frees it.
    BYTE* block = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, size_t(header_.biSizeImage)));
    if (!block) return E_OUTOFMEMORY;
    std::memcpy(block, dv, size_t(dvSize));
    frames_.push_back(StoredFrame{block, dvSize});
    if (index) *index = int(frames_.size()) - 1;
    return S_OK;
}

HRESULT CKwDVOutDevice::AddAudioSource(IKwDVAudioSource* source, int* index) {
    if (index) *index = -1;
    if (!source) return E_INVALIDARG;
    BYTE raw[40] = {};
    // Only the plain header is requested. The buffer is larger and zeroed, so the copy below reads
    // defined bytes even if the source writes fewer.
    HRESULT hr = source->GetFormat(raw, int(kWantedFormatBytes));
    if (FAILED(hr)) return hr;
    WAVEFORMATEX format{};
    std::memcpy(&format, raw, sizeof format);
    std::lock_guard<std::recursive_mutex> lock(lock_);
    source->AddRef();
    // The zeros are the read position and the number of frames served; SendPrintFrame moves both
    // on.
    audio_.push_back(PrintAudio{source, format, 0, 0});
    if (index) *index = int(audio_.size()) - 1;
    return S_OK;
}

// The clock is set before the output is reopened and the deck has had its two seconds, so
// recording time counts from this call. If the deck refuses record pause the result is S_FALSE,
// with the output already open. The lock stays held through the wait.
HRESULT CKwDVOutDevice::StartPrint(BOOL record) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    printed_ = 0;
    preroll_ = TRUE;
    const BOOL pal = Is625(current_);
    DvClock_Init(&clock_, pal);
    // The source mask is 0, so source packs keep their data. Of the control value only the bits in
    // 0x00580000 reach the frame: field mode 0 forces 0x50 in byte 2 of the data word, 1 forces
    // 0x18 and other modes 0x58.
    vaux_ = DvVauxOverride{pal ? 12 : 10,
                           0xFFC0FFFFu,
                           fieldMode_ == 0 ? 0xFFF4C83Fu : fieldMode_ == 1 ? 0xFFBCC83Fu : 0xFFFCC83Fu,
                           DV_AAUX_SOURCE,
                           DV_AAUX_CONTROL,
                           0,
                           0x00580000u};
    CloseLocked();
    HRESULT hr = OpenLocked(&header_);
    if (FAILED(hr)) return hr;
    source_->Flush();
    if (record && CanRecord()) {
        const HRESULT put = transport_->put_Mode(ED_MODE_RECORD_FREEZE);
        transportMode_ = ED_MODE_RECORD_FREEZE;
        Sleep(2000);
        return FAILED(put) ? S_FALSE : put;
    }
    return hr;
}

// S_FALSE covers both a deck that cannot record and one that refused the mode.
HRESULT CKwDVOutDevice::StartRecord() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!CanRecord()) return S_FALSE;
    const HRESULT put = transport_->put_Mode(ED_MODE_RECORD);
    transportMode_ = ED_MODE_RECORD;
    Sleep(231);
    return FAILED(put) ? S_FALSE : put;
}

// The caller holds the lock and has checked that the output is open. An audio index outside the
// list is no error: the frame goes out without audio. Position and counts move only after S_OK, so
// a frame that was not taken can be sent again with the same sound.
HRESULT CKwDVOutDevice::SendPrintFrame(const BYTE* dv, int size, int audio) {
    DWORD flags = 0;
    PrintAudio* a = audio >= 0 && size_t(audio) < audio_.size() ? &audio_[size_t(audio)] : nullptr;
    int samples = 0;
    WAVEFORMATEX printFormat{};
    IKwDVAudioSource* source = nullptr;
    Sixteen converter(a ? a->source : nullptr, a ? a->format : WAVEFORMATEX{});
    if (a) {
        // The source's own count of served frames picks the place in the sample cycle: at 48 kHz
        // on 525/60 its first frame takes 1600 samples and its second 1602.
        HRESULT hr = DvFrame_SamplesPerFrame(a->format.nSamplesPerSec, ULONGLONG(a->served), Is625(current_), &samples);
        if (FAILED(hr)) return hr;
        WORD tag = a->format.wFormatTag;
        if (!PrintableFormat(a->format, tag, &printFormat)) return VIDOUT_E_AUDIOFORMAT;
        // Packed 16-bit PCM is read directly. The other printable formats, including 16-bit with
        // padded blocks, go through the converter.
        source = a->format.wBitsPerSample == 16 && tag == WAVE_FORMAT_PCM && a->format.nBlockAlign == printFormat.nBlockAlign
                     ? a->source
                     : &converter;
        if (source == a->source) printFormat = a->format;
        flags = DVDELIVER_AUDIO;
    }
    auto deliver = [&](DWORD extra) {
        return source_->DeliverFrame(dv, size, flags | extra, &clock_, &vaux_, source, a ? &printFormat : nullptr,
                                     a ? a->position : 0, samples);
    };
    HRESULT hr;
    // S_FALSE ends the preroll, and the same frame is then delivered again without the two flags,
    // so it is not lost.
    if (preroll_) {
        hr = deliver(DVDELIVER_NOWAKE | DVDELIVER_NOWAIT);
        if (hr == S_FALSE) {
            preroll_ = FALSE;
            hr = deliver(0);
        }
    } else {
        hr = deliver(0);
    }
    if (hr != S_OK) return hr;
    if (a) {
        a->position += samples;
        ++a->served;
    }
    ++printed_;
    return S_OK;
}

HRESULT CKwDVOutDevice::PrintFrame(int frame, int audio) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (frame < 0 || size_t(frame) >= frames_.size()) return VIDOUT_E_NODEVICE;
    if (!open_) return E_UNEXPECTED;
    return SendPrintFrame(frames_[size_t(frame)].block, frames_[size_t(frame)].size, audio);
}

// Takes data that is already compressed and does not encode, so RGB is turned away. The data must
// cover at least one full image.
HRESULT CKwDVOutDevice::PrintFrameData(const BITMAPINFOHEADER* format, const void* bits, int size, int audio) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!open_) return E_UNEXPECTED;
    if (!format || !bits || format->biCompression == BI_RGB || !FrameFits(format) ||
        size < int(header_.biSizeImage))
        return kNotFitting;
    return SendPrintFrame(static_cast<const BYTE*>(bits), size, audio);
}

BOOL CKwDVOutDevice::CanRecord() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!deviceFilter_ || !transport_) return FALSE;
    IAMExtDevice* ext = nullptr;
    if (FAILED(deviceFilter_->QueryInterface(IID_IAMExtDevice, reinterpret_cast<void**>(&ext)))) return FALSE;
    // inhibit starts at 1 so that a status query that fails without writing a value leaves
    // recording refused.
    LONG type = 0, media = 0, inhibit = 1;
    ext->GetCapability(ED_DEVCAP_DEVICE_TYPE, &type, nullptr);
    ext->Release();
    transport_->GetStatus(ED_MEDIA_STATUS, &media);
    transport_->GetStatus(ED_RECORD_INHIBIT, &inhibit);
    return type == ED_DEVTYPE_VCR && media != ED_MEDIA_NOT_PRESENT && inhibit == 0;
}

BOOL CKwDVOutDevice::HasTimecodeReader() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return timecode_ != nullptr;
}

HRESULT CKwDVOutDevice::SendTransportMode(LONG mode, BOOL retry) {
    const ModeCommand* cmd = nullptr;
    for (const ModeCommand& m : kModes)
        if (m.mode == mode) cmd = &m;
    if (!cmd) return E_FAIL;
    IAMExtTransport* transport = nullptr;
    {
        // The extra reference keeps the transport alive after the lock is released, so a busy deck
        // does not hold up other calls during the retries.
        std::lock_guard<std::recursive_mutex> lock(lock_);
        transport = transport_;
        if (transport) transport->AddRef();
    }
    if (!transport) return S_FALSE;
    BYTE bytes[8] = {};
    HRESULT hr = S_OK;
    for (int attempt = 0;; ++attempt) {
        // The reply overwrites the request in this buffer, so each attempt builds it anew; the
        // switch below reads the response code from byte 0.
        bytes[0] = 0x00;
        bytes[1] = 0x20;
        bytes[2] = cmd->opcode;
        bytes[3] = cmd->operand;
        LONG length = 4;
        LPOLESTR text = reinterpret_cast<LPOLESTR>(bytes);
        hr = transport->GetTransportBasicParameters(ED_RAW_EXT_DEV_CMD, &length, &text);
        // At most 40 waits of 100 ms, about 4 seconds. Without retry a busy deck gives E_FAIL at
        // once.
        if (hr == KW_AVC_BUSY && retry && attempt < 40) {
            Sleep(100);
            continue;
        }
        break;
    }
    transport->Release();
    if (hr == KW_AVC_BUSY) return E_FAIL;  // still busy: the mode was not set
    if (FAILED(hr)) return hr;
    switch (bytes[0]) {
    case 8: return E_NOTIMPL;
    case 9:
    case 12: return S_OK;
    case 10: return E_FAIL;
    // The deck is still changing state. CueToFrame does not count this as a failure, but for a
    // tape-moving mode it does not note the mode as set either, and sends it again on the next
    // poll.
    case 11: return S_FALSE;
    case 15: return VIDOUT_E_INTERIM;
    default: return E_FAIL;
    }
}

HRESULT CKwDVOutDevice::StopTape() {
    if (!CanRecord() || transportMode_ == ED_MODE_STOP) return S_FALSE;
    return SendTransportMode(ED_MODE_STOP, TRUE);
}

// Returns S_FALSE and leaves the outputs untouched when there is no time code reader.
HRESULT CKwDVOutDevice::GetTapePosition(LONGLONG* time, LONGLONG* range) {
    IAMTimecodeReader* reader = nullptr;
    double rate = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        reader = timecode_;
        if (reader) reader->AddRef();
        rate = FrameRate();
    }
    if (!reader) return S_FALSE;
    TIMECODE_SAMPLE sample{};
    sample.dwFlags = 4121;
    const HRESULT hr = reader->GetTimecode(&sample);
    reader->Release();
    if (FAILED(hr)) return hr;
    if (range) *range = 0x7FFFFFFFFFFFFFFFll;
    if (time) {
        const DWORD bcd = sample.timecode.dwFrames;
        char text[32];
        // Printing the BCD bytes as hex and scanning them as decimal decodes them: 0x01020304
        // becomes 1, 2, 3 and 4.
        std::snprintf(text, sizeof text, "%.2x:%.2x:%.2x.%.2x", (bcd >> 24) & 0xFF, (bcd >> 16) & 0xFF,
                      (bcd >> 8) & 0xFF, bcd & 0xFF);
        int h = 0, m = 0, s = 0, f = 0;
        std::sscanf(text, "%d:%d:%d.%d", &h, &m, &s, &f);
        // Frames counted at the nominal rate of the time code, then timed at the true rate.
        const int nominal = int(std::lround(rate));
        // At 29.97 the nominal rate is 30, so 1:02:03.04 is 3723 * 30 + 4 = 111694 frames, which
        // last about 3726.86 seconds.
        const LONGLONG frames = ((LONGLONG(h) * 60 + m) * 60 + s) * nominal + f;
        *time = LONGLONG(double(frames) / rate * 1e7 + 0.5);
    }
    return S_OK;
}

// The small addend makes up for times rounded to 100 ns: frame 2 at 29.97 is stored as 667333,
// which gives 1.999999 and would be cut to 1. A missing reader becomes E_FAIL here, so S_OK alone
// means that *frame was set.
HRESULT CKwDVOutDevice::GetTapeFrame(LONGLONG* frame, double frameRate) {
    LONGLONG time = 0;
    const HRESULT hr = GetTapePosition(&time, nullptr);
    if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    *frame = LONGLONG(double(time) * 1e-7 * frameRate + 0.00001);
    return S_OK;
}

HRESULT CKwDVOutDevice::CueTape(LONGLONG time, DWORD flag) {
    const double rate = FrameRate();
    return CueToFrame(LONGLONG(double(time) * 1e-7 * rate + 0.00001), rate, flag);
}

// Each poll reads the position, picks a mode by the distance left and sends it if needed, until
// the pause at the target is accepted. S_FALSE means no time code reader or transport, a tape that
// stands still, or too many turns; a failure means no mode was left to try. frameRate must be
// above zero, since the poll time is divided by it.
HRESULT CKwDVOutDevice::CueToFrame(LONGLONG target, double frameRate, DWORD) {
    if (!HasTimecodeReader()) return S_FALSE;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (!transport_) return S_FALSE;
    }
    struct Row {
        LONGLONG limit;  // negative: unlimited
        LONG forward, reverse;
        int failures;
    };
    // The first row whose limit exceeds the distance and that has not failed twice is used: 0
    // frames takes row 0, 5 takes row 1, 50 takes row 3, and 1800 or more takes row 5.
    Row rows[6] = {{1, 4298, 4298, 0},       {10, 4304, 4905, 0},   {30, 5030, 5032, 0},
                   {210, 4296, 5035, 0},     {1800, 5029, 5031, 0}, {-1, 4300, 4301, 0}};
    LONG last = 0;  // none sent yet
    HRESULT result = SendTransportMode(ED_MODE_FREEZE, TRUE);
    LONGLONG current = 0;
    GetTapeFrame(&current, frameRate);
    bool reverse = current >= target;
    int changes = 0, still = 0;
    // No real distance has this value, so the first poll cannot count as standing still.
    LONGLONG lastDistance = LLONG_MIN;
    // About six seconds: at 29.97 this is 179 polls of 33 ms each, plus the time the commands
    // take.
    const int stillLimit = int(6 * frameRate);
    const DWORD pollMs = DWORD(1000.0 / frameRate + 0.5);
    for (;;) {
        LONGLONG now = current;
        // A failed reading keeps the last position and so counts towards the standstill limit.
        if (GetTapeFrame(&now, frameRate) == S_OK) current = now;
        const LONGLONG distance = target - current;
        const bool nowReverse = distance < 0;
        const LONGLONG absolute = distance < 0 ? -distance : distance;
        HRESULT poll = E_FAIL;
        bool sent = false, pauseDone = false;
        for (int r = 0; r < 6; ++r) {
            Row& row = rows[r];
            if ((row.limit >= 0 && row.limit <= absolute) || row.failures >= 2) continue;
            LONG mode = nowReverse ? row.reverse : row.forward;
            HRESULT hr = S_OK;
            if (r == 0) {
                hr = SendTransportMode(mode, TRUE);
                if (SUCCEEDED(hr)) last = mode, pauseDone = true;
            } else if (r == 1 && !nowReverse) {
                // One frame a poll: pause first, then step.
                mode = last == ED_MODE_STEP_FWD ? ED_MODE_STEP_FWD : ED_MODE_FREEZE;
                hr = SendTransportMode(mode, FALSE);
                // Noted as stepping even when the pause was sent, so that the next poll sends the
                // step.
                if (hr == S_OK) last = ED_MODE_STEP_FWD;
            } else if (r == 1) {
                if (last != kSlowestReverse) {
                    hr = SendTransportMode(kSlowestReverse, FALSE);
                    if (hr == S_OK) last = kSlowestReverse;
                }
            } else if (mode != last) {
                hr = SendTransportMode(mode, FALSE);
                if (hr == S_OK) last = mode;
            }
            sent = true;
            if (SUCCEEDED(hr)) {
                row.failures = 0;
                poll = hr;
            } else {
                ++row.failures;
                poll = S_FALSE;
                if (row.failures >= 2) {
                    // Rows that failed twice hand their limits to the nearest slower row that
                    // has not (never row 0).
                    for (int k = 5; k >= 1; --k) {
                        if (rows[k].failures < 2) continue;
                        // If row 3 has failed twice, row 2 takes over its limit of 210 and then
                        // serves distances from 10 to 209.
                        for (int j = k - 1; j >= 1; --j)
                            if (rows[j].failures < 2) {
                                rows[j].limit = rows[k].limit;
                                break;
                            }
                    }
                    r = 0;  // the scan goes on from row 1
                    continue;
                }
            }
            break;
        }
        // No row was left for this distance. A refused command gives S_FALSE instead, so only this
        // case ends the loop as a failure.
        if (!sent) poll = E_FAIL;
        result = poll;
        if (pauseDone) {
            result = S_OK;
            break;
        }
        if (FAILED(poll)) break;
        // Turns are counted only once a command was accepted. The seventh ends the search, as the
        // tape is then swinging around the target without settling on it.
        if (nowReverse != reverse && poll == S_OK) {
            reverse = nowReverse;
            if (++changes > 6) {
                result = S_FALSE;
                break;
            }
        }
        still = distance == lastDistance ? still + 1 : 0;
        lastDistance = distance;
        if (still > stillLimit) {
            result = S_FALSE;
            break;
        }
        Sleep(pollMs);
    }
    // Each way out of the loop comes through here. The results of these commands are dropped, so
    // the caller gets the outcome of the search.
    SendTransportMode(ED_MODE_FREEZE, TRUE);
    SendTransportMode(ED_MODE_STOP, TRUE);
    Sleep(3000);
    return result;
}
