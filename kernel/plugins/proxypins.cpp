// Source proxy and input pin objects: their COM surface, connection to the plug-in's pins,
// the format search when a plug-in refuses the chain's format, linking to the next plug-in,
// and the sample flow with its conversions and bypass. Connection on the chain's thread;
// the flow on whichever thread delivers (a plug-in may deliver from a thread of its own).
#include "kernel/plugins/proxypins.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "kernel/audio/channellayout.h"
#include "kernel/audio/convert.h"
#include "kernel/audio/resample.h"
#include "kernel/audio/sampletype.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/timetext.h"
#include "kernel/plugins/comhelpers.h"
#include "kernel/plugins/fxnode.h"

namespace {

// Puts a plug-in between a source proxy, which feeds its input, and an input pin, which takes its
// output and hands it to the next proxy or, at the end, to the graph. SetConnection on both halves
// comes first, then the proxy's Connect, ConnectPluginOutput and LinkNext, since the later steps
// build on formats left by the earlier ones. In the proxy, stream_ is the chain's format and
// alternative_ the plug-in's; in the pin, stream_ is what the plug-in delivers, alternative_ what
// it is converted back to and target_ what the next link wants.
const WAVEFORMATEX* Wave(const AM_MEDIA_TYPE* type) {
    return KwMediaType_GetAudioFormat(type);
}

// Compares the four fields the search varies. Block size and byte rate follow from them and are
// left out.
bool SameFormat(const WAVEFORMATEX& a, const WAVEFORMATEX& b) {
    return a.wFormatTag == b.wFormatTag && a.nChannels == b.nChannels && a.nSamplesPerSec == b.nSamplesPerSec &&
           a.wBitsPerSample == b.wBitsPerSample;
}

// False unless both sides yield an audio format, so two types without one do not count as equal in
// LinkNext.
bool EqualTypes(const AM_MEDIA_TYPE* a, const AM_MEDIA_TYPE* b) {
    const WAVEFORMATEX* fa = Wave(a);
    const WAVEFORMATEX* fb = Wave(b);
    return fa && fb && KwAudio_IsEqualFormat(fa, fb);
}

// Bytes per frame the conversion from src to dst needs in its new sample: every step works
// there, so the widest of its layouts: the resampled source layout (only when rates differ),
// the source type at the new channel count (fewer channels), the new type at the source
// channel count (more channels), and the destination itself.
LONG ConvertWidth(const WAVEFORMATEX& src, const WAVEFORMATEX& dst) {
    // Example: 24-bit stereo at 48000 to 16-bit mono at 44100 starts with 2 bytes for the
    // destination, needs 3 for the folded 24-bit mono and 6 for the resampled stereo, so the
    // result is 6.
    LONG widest = dst.nBlockAlign;
    if (src.nChannels > dst.nChannels) widest = std::max<LONG>(widest, (src.wBitsPerSample / 8) * dst.nChannels);
    if (src.nChannels < dst.nChannels) widest = std::max<LONG>(widest, (dst.wBitsPerSample / 8) * src.nChannels);
    if (src.nSamplesPerSec != dst.nSamplesPerSec) widest = std::max<LONG>(widest, src.nBlockAlign);
    return widest;
}

// A resampler's block may come out a frame or two longer than the rate ratio says.
constexpr LONG kResampleSlack = 2;

AM_MEDIA_TYPE* AudioType(WAVEFORMATEX format) {
    return KwMediaType_Create(KwMediaType_MakeAudio(&format));
}

// The candidate formats of the search, one step at a time.
class FormatSearch {
public:
    explicit FormatSearch(const WAVEFORMATEX& start) : start_(start), current_(start) {}

    // The next format to offer, or false when the search is over.
    bool Next(WAVEFORMATEX* offer) {
        for (;;) {
            // Offering is kept apart from stepping: a step marks its result as due and the next
            // turn of the loop hands it out, unless the step only restored the start.
            if (offerDue_) {
                offerDue_ = false;
                // Coming round to the start ends the search. This also happens when a step cannot
                // change anything: a rate outside the list, such as 88200, leaves the start format
                // in place and stops here.
                if (SameFormat(current_, start_)) return false;
                *offer = current_;
                return true;
            }
            if (!Advance()) return false;
            // Nothing is offered right after a step that went back to the start.
            offerDue_ = !restored_;
            restored_ = false;
        }
    }

private:
    enum Kind { kFormat, kChannels, kRate };

    // Chooses the step kind from the mask and applies it; false when the sequence is exhausted.
    bool Advance() {
        // mask_ records which walks are done: 1 the channel change, 4 the rates, 2 and 8 together
        // the sample formats. From 16-bit stereo PCM at 44100 the formats run out at 10, the other
        // channel count and its formats end at 11, then come the rates. After them the mask is 4,
        // formats lead to 14, channels and formats again to 15, and the search stops. Values
        // without a case, such as 4, keep the current kind.
        switch (mask_) {
        case 0:
        case 1:
        case 5: kind_ = kFormat; break;
        case 10: kind_ = kChannels; mask_ = 0; break;
        case 11: kind_ = kRate; mask_ = 0; break;
        case 14: kind_ = kChannels; mask_ = 4; break;
        case 15: failed_ = true; break;
        default: break;
        }
        if (failed_) return false;
        switch (kind_) {
        case kFormat: FormatStep(); break;
        case kChannels:
            // Two channels become one and every other count becomes two, so a 6-channel start is
            // offered as stereo.
            current_.nChannels = current_.nChannels == 2 ? 1 : 2;
            mask_ |= 1;
            break;
        case kRate: RateStep(); break;
        }
        Derive();
        return true;
    }

    // Walks down one rung per call: 64-bit float, 32-bit float, PCM at 32, 24, 16 and 8 bits, then
    // 0xFE00 at 32 bits. A walk that starts lower on the ladder takes just the rungs below.
    void FormatStep() {
        WAVEFORMATEX& f = current_;
        if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
            if (f.wBitsPerSample == 64) f.wBitsPerSample = 32;
            else f = With(f, WAVE_FORMAT_PCM, 32);
        } else if (f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == 0xFE01) {
            switch (f.wBitsPerSample) {
            case 32: f.wBitsPerSample = 24; break;
            case 24: f.wBitsPerSample = 16; break;
            case 16: f.wBitsPerSample = 8; break;
            case 8: f = With(f, 0xFE00, 32); break;
            default: break;
            }
        } else if (f.wFormatTag == 0xFE00) {
            // A search that began in 0xFE00 goes on to PCM, since that tag was its first rung and
            // not its last. A 32-bit start then meets itself again after 8-bit PCM, which ends the
            // search in Next.
            if (start_.wFormatTag == 0xFE00) {
                f.wFormatTag = WAVE_FORMAT_PCM;
            } else {
                // The ladder is used up: going back to the start undoes the channel change too, so
                // the next kind of step varies one thing from a clean base. The two mask bits make
                // Advance pick that kind.
                f = start_;
                mask_ |= 2 | 8;
                restored_ = true;
            }
        }
    }

    void RateStep() {
        mask_ |= 4;
        DWORD& r = current_.nSamplesPerSec;
        // Goes down through the common rates, except that 32000 goes up to 44100 and joins the
        // list there. A start at 44100 is therefore offered 22050, 11025 and 8000, not 48000.
        switch (r) {
        case 96000: r = 48000; break;
        case 48000: r = 44100; break;
        case 44100: r = 22050; break;
        case 32000: r = 44100; break;
        case 22050: r = 11025; break;
        case 11025: r = 8000; break;
        case 8000:
            current_ = start_;
            // Set by hand because the mask is 4 at this point, for which Advance has no case;
            // without it the rate walk would begin again.
            kind_ = kFormat;
            restored_ = true;
            break;
        default: break;
        }
    }

    static WAVEFORMATEX With(WAVEFORMATEX f, WORD tag, WORD bits) {
        f.wFormatTag = tag;
        f.wBitsPerSample = bits;
        return f;
    }
    // Recomputes the dependent fields after a step: 24-bit stereo at 48000 gives 6 bytes per frame
    // and 288000 per second. A restored start is left alone so that it keeps its own block size
    // and cbSize.
    void Derive() {
        if (restored_) return;
        current_.nBlockAlign = WORD((current_.wBitsPerSample / 8) * current_.nChannels);
        current_.nAvgBytesPerSec = current_.nBlockAlign * current_.nSamplesPerSec;
        current_.cbSize = 0;
    }

    WAVEFORMATEX start_;
    WAVEFORMATEX current_;
    Kind kind_ = kFormat;
    DWORD mask_ = 0;
    bool offerDue_ = false;  // the first pass offers nothing
    // Set by the step that put the start format back; Derive reads it and Next clears it, so it
    // lasts for one step.
    bool restored_ = false;
    bool failed_ = false;
};

}  // namespace

// ---- shared base ----

CKwProxyFilterBase::CKwProxyFilterBase(CKwFxNode* node, PIN_DIRECTION dir) : dir_(dir), node_(node) {}

CKwProxyFilterBase::~CKwProxyFilterBase() {
    KwAudio_ResampleClose(resampler_);
    KwReleaseAndClear(connectedPin_);
    ReleaseAllocator();
    KwMediaType_Delete(stream_);
    KwMediaType_Delete(alternative_);
    KwMediaType_Delete(candidate_);
    KwMediaType_Delete(target_);
}

ULONG CKwProxyFilterBase::AddRef() {
    return ULONG(++refs_);
}

// The count is taken into a local because the member is gone once the object has deleted itself.
ULONG CKwProxyFilterBase::Release() {
    const LONG n = --refs_;
    if (n == 0) delete this;
    return ULONG(n < 0 ? 0 : n);
}

HRESULT CKwProxyFilterBase::GetClassID(CLSID* classId) {
    if (!classId) return E_POINTER;
    *classId = GUID_NULL;
    return S_OK;
}

HRESULT CKwProxyFilterBase::QueryDirection(PIN_DIRECTION* dir) {
    if (!dir) return E_POINTER;
    *dir = dir_;
    return S_OK;
}

void CKwProxyFilterBase::SetBypassFlag(BOOL bypass) {
    bypass_ = bypass;
}

// Takes ownership of `value` and frees what the field held. A caller that moves one field into
// another has to overwrite or clear the source field afterwards, or both would free the same
// block.
void CKwProxyFilterBase::Replace(AM_MEDIA_TYPE*& field, AM_MEDIA_TYPE* value) {
    KwMediaType_Delete(field);
    field = value;
}

// The new reference is taken before the old one is dropped, so handing in the allocator already
// held does not destroy it. allocator_ and memAllocator_ carry separate references: a plug-in may
// replace the second through NotifyAllocator while the first stays.
void CKwProxyFilterBase::TakeAllocator(CKwMemAllocator* allocator) {
    if (allocator) allocator->AddRef();
    ReleaseAllocator();
    allocator_ = allocator;
    if (allocator_) allocator_->QueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&memAllocator_));
    ALLOCATOR_PROPERTIES p{};
    if (allocator_) allocator_->GetProperties(&p);
    // The alignment is used as the bytes of one frame: a buffer of 4096 with an alignment of 8
    // holds 512 frames. Without an allocator or an alignment the count is 0, and RebuildAllocator
    // then makes nothing.
    frames_ = p.cbAlign > 0 ? p.cbBuffer / p.cbAlign : 0;
}

// `dropout` tells the graph that audio is missing, as opposed to an error after which the buffer
// still went on. An object outside a graph reports nothing.
void CKwProxyFilterBase::Fault(HRESULT code, BOOL dropout) {
    if (IKwFxGraphHost* graph = node_ ? node_->Graph() : nullptr) graph->ReportStreamFault(code, dropout);
}

// Returns the running resampler while source rate, type, width, channels and target rate stay the
// same, and otherwise opens a new one. Null means the opening failed; the next buffer then tries
// again, because a null resampler does not count as the same.
tKWRESAMPLEINSTANCE* CKwProxyFilterBase::Resampler(const WAVEFORMATEX& src, DWORD dstRate, bool discontinuity) {
    const bool same = resampler_ && resampleFrom_ == src.nSamplesPerSec && resampleTo_ == dstRate &&
                      resampleTag_ == src.wFormatTag && resampleBits_ == src.wBitsPerSample &&
                      resampleChannels_ == src.nChannels;
    if (!same) {
        // A new conversion (the first buffer, or a format change): allocation happens here only.
        KwAudio_ResampleClose(resampler_);
        resampler_ = nullptr;
        if (KwAudio_ResampleOpen(&resampler_, KwAudio_GetSampleType(&src), LONG(src.nSamplesPerSec), LONG(dstRate),
                                 src.nChannels, 0x222) != S_OK)
            return resampler_ = nullptr;
        resampleFrom_ = src.nSamplesPerSec;
        resampleTo_ = dstRate;
        resampleTag_ = src.wFormatTag;
        resampleBits_ = src.wBitsPerSample;
        resampleChannels_ = src.nChannels;
        resetPending_ = false;
        return resampler_;
    }
    // The exchange comes first so that a pending reset is consumed even when the buffer is a
    // discontinuity itself; otherwise the following buffer would reset the filter once more.
    if (resetPending_.exchange(false) || discontinuity) KwAudio_ResampleReset(resampler_, KWST_NONE, 0, 0, 0, 1);
    return resampler_;
}

void CKwProxyFilterBase::ReleaseAllocator() {
    KwReleaseAndClear(memAllocator_);
    KwReleaseAndClear(allocator_);
}

// Makes room for converted buffers that last as long as the present ones. Of 1024 frames at 44100
// going to 48000, 1115 remain after rounding up, and 2 of slack make 1117; at 4 bytes a frame that
// is 4468 bytes. If a needed part is missing, the size is out of range or the pool gives nothing,
// the old allocator stays.
void CKwProxyFilterBase::RebuildAllocator(const AM_MEDIA_TYPE* fromType, const AM_MEDIA_TYPE* toType) {
    const WAVEFORMATEX* from = Wave(fromType);
    const WAVEFORMATEX* to = Wave(toType);
    if (!memAllocator_ || !allocator_ || !from || !to) return;
    ALLOCATOR_PROPERTIES p{};
    // The present properties are the base, so the number of buffers carries over while sizes and
    // alignment are replaced below.
    memAllocator_->GetProperties(&p);
    // The same duration at the new rate, rounded up; the conversion itself may work from this
    // object's stream format, so its layouts count too.
    LONGLONG frames = (LONGLONG(frames_) * to->nSamplesPerSec + from->nSamplesPerSec - 1) / from->nSamplesPerSec;
    LONG width = ConvertWidth(*from, *to);
    bool rateChange = from->nSamplesPerSec != to->nSamplesPerSec;
    if (const WAVEFORMATEX* s = Wave(stream_)) {
        width = std::max(width, ConvertWidth(*s, *to));
        rateChange = rateChange || s->nSamplesPerSec != to->nSamplesPerSec;
    }
    if (rateChange) frames += kResampleSlack;
    const LONGLONG bytes = frames * width;
    // Checked in 64 bits, before the value is narrowed to LONG on the next line.
    if (frames <= 0 || bytes > KW_POOL_MAX_BUFFER_SIZE) return;
    p.cbBuffer = LONG(bytes);
    p.cbAlign = to->nBlockAlign;
    p.cbPrefix = 0;
    CKwSamplePool* pool = allocator_->Pool();
    CKwMemAllocator* made = pool ? pool->CreateAllocator(0, &p) : nullptr;
    if (!made) return;
    TakeAllocator(made);
    made->Release();  // TakeAllocator holds its own
    // Corrects the count TakeAllocator derived. That one includes the slack, and it comes out too
    // high when the working width exceeds the frame size: with 6 bytes of room per 2-byte frame it
    // would be three times too large, and a later rebuild would grow from it.
    frames_ = LONG(frames - (rateChange ? kResampleSlack : 0));
}

// S_OK with a null winner means the peer takes `start` as it is; S_OK with a winner hands over a
// type the caller then owns; S_FALSE means nothing suited. Answers are compared with S_OK because
// S_FALSE is a success code too.
HRESULT CKwProxyFilterBase::NegotiateFormat(IPin* peer, const AM_MEDIA_TYPE* start, AM_MEDIA_TYPE** winner) {
    *winner = nullptr;
    if (peer->QueryAccept(start) == S_OK) return S_OK;
    const WAVEFORMATEX* s = Wave(start);
    if (!s) return S_FALSE;
    FormatSearch search(*s);
    WAVEFORMATEX offer{};
    while (search.Next(&offer)) {
        Replace(candidate_, AudioType(offer));
        if (!candidate_) return S_FALSE;
        if (peer->QueryAccept(candidate_) == S_OK) {
            *winner = candidate_;
            // Ownership moves to the caller, so the field is cleared for the destructor and the
            // next Replace not to free the winner.
            candidate_ = nullptr;
            return S_OK;
        }
    }
    Replace(candidate_, nullptr);
    return S_FALSE;
}

// Returns a sample with a reference the caller has to release. Without a destination that is the
// same sample; otherwise it is a new one from memAllocator_, and a null source stands for stream_.
// Null means the buffer was lost, which has been reported if there was a sample to convert.
IMediaSample* CKwProxyFilterBase::ConvertSample(IMediaSample* sample, const AM_MEDIA_TYPE* source,
                                                const AM_MEDIA_TYPE* destination) {
    if (!sample) return nullptr;
    if (!destination) {
        sample->AddRef();
        return sample;
    }
    const WAVEFORMATEX* src = Wave(source ? source : stream_);
    const WAVEFORMATEX* dst = Wave(destination);
    IMediaSample* out = nullptr;
    if (!src || !dst || !memAllocator_ || FAILED(memAllocator_->GetBuffer(&out, nullptr, nullptr, 0)) || !out) {
        Fault(src && dst ? E_OUTOFMEMORY : E_FAIL, TRUE);  // the buffer is lost here
        return nullptr;
    }
    BYTE* in = nullptr;
    BYTE* to = nullptr;
    sample->GetPointer(&in);
    out->GetPointer(&to);
    const bool discontinuity = sample->IsDiscontinuity() == S_OK;
    // Holds the reported length between 0 and the buffer's size, so a wrong length from a plug-in
    // cannot lead to a read past the end. The division below drops an incomplete last frame.
    const LONG actual = std::max<LONG>(0, std::min(sample->GetActualDataLength(), sample->GetSize()));
    const LONG inFrames = actual / src->nBlockAlign;
    // Room is counted in frames of the widest layout, not of the destination, because the
    // intermediate steps work in this same buffer.
    const LONG room = to ? out->GetSize() / ConvertWidth(*src, *dst) : 0;
    const bool rateChange = src->nSamplesPerSec != dst->nSamplesPerSec;
    LONG frames = std::min(inFrames, room);
    HRESULT hr = S_OK;
    bool cut = !rateChange && inFrames > room;
    if (in && to && inFrames > 0) {
        const BYTE* from = in;
        if (rateChange) {
            // One resampler per object, running from buffer to buffer: a fresh one per buffer
            // would restart its filter and phase every time (clicks, and drift of the rounding).
            tKWRESAMPLEINSTANCE* r = Resampler(*src, dst->nSamplesPerSec, discontinuity);
            LONG take = inFrames;
            if (r && KwAudio_ResampleGetDstFromSrc(r, take) + kResampleSlack > room) {
                // Never past the new sample: what does not fit is dropped (and counted).
                take = std::max<LONG>(0, LONG(double(room - 2 * kResampleSlack) * r->step));
                cut = true;
            }
            frames = 0;
            // A rate change downwards filters its source in place: the source is the plug-in's
            // own buffer (or the client's), never ours to change, so a copy is filtered.
            const BYTE* resampleFrom = in;
            if (r && take > 0 && src->nSamplesPerSec > dst->nSamplesPerSec) {
                const size_t bytes = size_t(take) * src->nBlockAlign;
                if (resampleScratch_.size() < bytes) resampleScratch_.resize(bytes);  // first buffer only
                std::memcpy(resampleScratch_.data(), in, bytes);
                resampleFrom = resampleScratch_.data();
            }
            if (!r) hr = E_OUTOFMEMORY;
            else if (take > 0) frames = KwAudio_ResampleEx(r, to, resampleFrom, take);
            if (frames > room) {  // cannot happen with the slack above; never trust it
                frames = room;
                hr = E_FAIL;
            }
            // From here on the source is the new sample itself, holding the source layout at the
            // new rate, and the steps below convert it in place.
            from = to;
        }
        if (SUCCEEDED(hr) && frames > 0) {
            WAVEFORMATEX mid;
            // Both orders do the type conversion at the smaller channel count: a fold averages
            // first and converts after, a spread converts first and multiplies channels last.
            // ConvertWidth counts exactly these middle layouts, so a change of order here needs a
            // change there.
            if (src->nChannels == dst->nChannels) {
                hr = KwAudio_Copy(dst, to, src, from, DWORD(frames), 1.0f);
            } else if (src->nChannels > dst->nChannels) {
                // A fold averages the channels: a sum would add 6 dB to a stereo pair and clip.
                hr = KwAudio_ChannelChangeAvg(to, dst->nChannels, from, src, frames);
                // `mid` describes what the buffer holds between the two steps: the source's sample
                // type at the destination's channel count.
                KwAudio_InitWaveFormat(&mid, src->wFormatTag, dst->nSamplesPerSec, src->wBitsPerSample, dst->nChannels);
                if (SUCCEEDED(hr)) hr = KwAudio_Copy(dst, to, &mid, to, DWORD(frames), 1.0f);
            } else {
                KwAudio_InitWaveFormat(&mid, dst->wFormatTag, dst->nSamplesPerSec, dst->wBitsPerSample, src->nChannels);
                hr = KwAudio_Copy(&mid, to, src, from, DWORD(frames), 1.0f);
                if (SUCCEEDED(hr)) hr = KwAudio_ChannelChange(to, dst->nChannels, to, &mid, frames);
            }
        }
    } else {
        frames = 0;
    }
    // When the resampler could not be opened, `frames` is still 0, so the length is worked out
    // from the rates: 1024 frames from 44100 to 48000 give 1114 frames of silence, or less if the
    // buffer is smaller.
    if (FAILED(hr)) {
        // Silence of the expected length goes on, never what the pool buffer last held.
        if (rateChange)
            frames = LONG(std::min<LONGLONG>(room, LONGLONG(double(inFrames) * dst->nSamplesPerSec / src->nSamplesPerSec)));
        if (to && frames > 0) std::memset(to, 0, size_t(frames) * dst->nBlockAlign);
        Fault(hr, TRUE);
    } else if (cut) {
        Fault(E_FAIL, TRUE);
    }
    out->SetActualDataLength(frames * dst->nBlockAlign);
    REFERENCE_TIME a = 0, b = 0;
    // The times go over unchanged, also with a new rate, because the conversion alters the number
    // of frames and not the duration.
    if (sample->GetTime(&a, &b) == S_OK) out->SetTime(&a, &b);
    if (discontinuity) out->SetDiscontinuity(TRUE);
    return out;
}

// ---- input pin ----

CKwInputPin::CKwInputPin(CKwFxNode* node, CKwSourceProxy* next) : CKwProxyFilterBase(node, PINDIR_INPUT), next_(next) {}

CKwInputPin::~CKwInputPin() {
    KwReleaseAndClear(pluginOutput_);
    KwMediaType_Delete(savedStream_);
    KwReleaseAndClear(previousAllocator_);
}

HRESULT CKwInputPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // One object answers as filter and as pin. IUnknown goes through IBaseFilter each time,
    // because COM identity needs the same pointer for every such request.
    if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter) *out = static_cast<IBaseFilter*>(this);
    else if (iid == IID_IPin) *out = static_cast<IPin*>(this);
    else if (iid == IID_IMemInputPin) *out = static_cast<IMemInputPin*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// The peer is held before it is called, so it finds this pin taken if it calls back. connected_
// stays unset on this path; ReceiveConnection is what sets it.
HRESULT CKwInputPin::Connect(IPin* pin, const AM_MEDIA_TYPE* type) {
    if (connectedPin_ || connected_) return VFW_E_ALREADY_CONNECTED;
    if (!pin) return E_POINTER;
    pin->AddRef();
    connectedPin_ = pin;
    const HRESULT hr = pin->ReceiveConnection(static_cast<IPin*>(this), type);
    if (FAILED(hr)) KwReleaseAndClear(connectedPin_);
    return FAILED(hr) ? hr : S_OK;
}

// Falls back to stream_ when no usable type is given, and to an empty format when that has none
// either. QueryAccept compares against the result, so it has to be renewed whenever the connection
// changes.
void CKwInputPin::SetConnectionFormat(const AM_MEDIA_TYPE* type) {
    const WAVEFORMATEX* f = Wave(type);
    if (!f) f = Wave(stream_);
    connectionFormat_ = f ? *f : WAVEFORMATEX{};
}

// Reached from inside ConnectPluginOutput: the plug-in's output pin calls it while its own Connect
// runs.
HRESULT CKwInputPin::ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) {
    if (connectedPin_ || connected_) return VFW_E_ALREADY_CONNECTED;
    if (!connector) return E_POINTER;
    connector->AddRef();
    connectedPin_ = connector;
    connected_ = TRUE;
    // Remember what was connected, so that ConnectionMediaType tells the plug-in the truth.
    SetConnectionFormat(type);
    return S_OK;
}

HRESULT CKwInputPin::Disconnect() {
    if (!connected_ && !connectedPin_) return S_FALSE;
    KwReleaseAndClear(connectedPin_);
    // Lets go of the interface, which may be the plug-in's allocator by now. allocator_ stays
    // until SetConnection or the destructor replaces or frees it.
    KwReleaseAndClear(memAllocator_);
    connected_ = FALSE;
    return S_OK;
}

HRESULT CKwInputPin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = connectedPin_;
    if (!connectedPin_) return VFW_E_NOT_CONNECTED;
    connectedPin_->AddRef();
    return S_OK;
}

HRESULT CKwInputPin::ConnectionMediaType(AM_MEDIA_TYPE* type) {
    if (!type) return E_POINTER;
    if (!connected_) return VFW_E_NOT_CONNECTED;
    return KwMediaType_Copy(type, KwMediaType_MakeAudio(&connectionFormat_)) ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT CKwInputPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    *info = PIN_INFO{};
    // No filter is named, so the caller receives no reference that it would have to release.
    info->pFilter = nullptr;
    info->dir = PINDIR_INPUT;
    std::memcpy(info->achName, u"Input", sizeof u"Input");
    return S_OK;
}

HRESULT CKwInputPin::QueryId(LPWSTR* id) {
    if (!id) return E_POINTER;
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(2 * sizeof(WCHAR)));
    if (!*id) return E_OUTOFMEMORY;
    (*id)[0] = u'0';
    (*id)[1] = 0;
    return S_OK;
}

// A null type is accepted. Otherwise tag, rate and cbSize have to match the connection's format,
// the channel count only while matchChannels_ is set; the sample width takes no part.
HRESULT CKwInputPin::QueryAccept(const AM_MEDIA_TYPE* type) {
    if (!type) return S_OK;
    if (!(type->majortype == MEDIATYPE_Audio) || !(type->formattype == FORMAT_WaveFormatEx) ||
        type->cbFormat != KW_WAVEFORMATEX_SIZE || !type->pbFormat)
        return VFW_E_TYPE_NOT_ACCEPTED;
    const auto* f = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    const WAVEFORMATEX& c = connectionFormat_;
    if (f->wFormatTag != c.wFormatTag || f->nSamplesPerSec != c.nSamplesPerSec || f->cbSize != c.cbSize)
        return VFW_E_TYPE_NOT_ACCEPTED;
    if (matchChannels_ && f->nChannels != c.nChannels) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CKwInputPin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    return KwComObject_HandOut(new (std::nothrow) CKwEnumMediaTypes(stream_), IID_IEnumMediaTypes,
                                    reinterpret_cast<void**>(types));
}

HRESULT CKwInputPin::EndOfStream() {
    if (next_) next_->EndOfStream();
    return S_OK;
}

HRESULT CKwInputPin::BeginFlush() {
    flushing_ = TRUE;
    return S_OK;
}

HRESULT CKwInputPin::EndFlush() {
    flushing_ = FALSE;
    return S_OK;
}

HRESULT CKwInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    *allocator = memAllocator_;
    if (memAllocator_) memAllocator_->AddRef();
    return memAllocator_ ? S_OK : VFW_E_NOT_CONNECTED;
}

// From here on ConvertSample and BypassDeliver draw their buffers from the given allocator, so
// they measure room by each buffer's own size. The new reference is taken before the old one is
// released.
HRESULT CKwInputPin::NotifyAllocator(IMemAllocator* allocator, BOOL) {
    if (allocator != memAllocator_) {
        if (allocator) allocator->AddRef();
        IMemAllocator* old = memAllocator_;
        memAllocator_ = allocator;
        if (old) old->Release();
    }
    return S_OK;
}

HRESULT CKwInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    if (!memAllocator_) return E_UNEXPECTED;
    return memAllocator_->GetProperties(props);
}

// Hands the sample on without giving up a reference; the callers release theirs after this
// returns.
void CKwInputPin::PassOn(IMediaSample* s) {
    if (next_) next_->DeliverSample(s);
    else if (node_ && node_->Graph()) node_->Graph()->OnOutputSample(s);
}

// Called by the plug-in with its output. A failing GetMediaType becomes the return value, but the
// sample still goes down the chain. A lost conversion does not show in the result, since
// ConvertSample has reported it already.
HRESULT CKwInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    HRESULT hr = S_OK;
    if (connectedPin_ || connected_) {
        AM_MEDIA_TYPE* type = nullptr;
        const HRESULT t = sample->GetMediaType(&type);
        KwMediaType_Delete(type);
        if (FAILED(t)) hr = t;
    }
    if (bypass_) return hr;  // the plug-in's output is dropped while it is bypassed
    IMediaSample* s = sample;
    if (convert_) {
        // The next link's wish comes before the chain's format. The last choice is the pin's own
        // format, which makes the conversion a plain copy.
        const AM_MEDIA_TYPE* to = target_ ? target_ : alternative_ ? alternative_ : stream_;
        s = ConvertSample(sample, stream_, to);
        if (!s) return hr;
    } else {
        s->AddRef();
    }
    PassOn(s);
    s->Release();
    return hr;
}

HRESULT CKwInputPin::ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) {
    for (LONG i = 0; samples && i < count; ++i) {
        if (bypass_ || !samples[i]) continue;
        IMediaSample* s = samples[i];
        if (convert_) {
            s = ConvertSample(samples[i], stream_, target_ ? target_ : alternative_ ? alternative_ : stream_);
            if (!s) continue;
        } else {
            s->AddRef();
        }
        PassOn(s);
        s->Release();
    }
    // The whole batch is reported as processed, including skipped and lost samples, so the plug-in
    // has no reason to send the rest again.
    if (processed) *processed = count;
    return S_OK;
}

// Sends the plug-in's input on in place of its output, so the formats have to be bridged here.
// While the pin converts and no output format was negotiated, the buffer is in stream_ and takes
// the usual way back. If the output took the chain's format directly, the buffer is still in the
// input's format, kept in savedStream_. Otherwise it goes on as it came.
void CKwInputPin::BypassDeliver(IMediaSample* sample) {
    IMediaSample* converted = nullptr;
    if (convert_ && !outputNegotiated_)
        converted = ConvertSample(sample, stream_, target_ ? target_ : alternative_ ? alternative_ : stream_);
    else if (!convert_ && outputNegotiated_ && savedStream_)
        converted = ConvertSample(sample, savedStream_, stream_);
    else
        converted = ConvertSample(sample, nullptr, nullptr);
    if (!converted) return;
    IMediaSample* fresh = nullptr;
    // A separate copy is passed down because DeliverSample may hand the original to the plug-in
    // right after this, and the plug-in could write into it.
    if (memAllocator_ && SUCCEEDED(memAllocator_->GetBuffer(&fresh, nullptr, nullptr, 0)) && fresh) {
        BYTE* from = nullptr;
        BYTE* to = nullptr;
        converted->GetPointer(&from);
        fresh->GetPointer(&to);
        // The copy never runs past the fresh sample; what does not fit is lost (and counted).
        const LONG had = std::max<LONG>(0, std::min(converted->GetActualDataLength(), converted->GetSize()));
        LONG n = std::max<LONG>(0, std::min(had, fresh->GetSize()));
        if (!from || !to) n = 0;
        if (n > 0) std::memcpy(to, from, size_t(n));
        if (n < had) Fault(E_FAIL, TRUE);
        fresh->SetActualDataLength(n);
        REFERENCE_TIME a = 0, b = 0;
        if (converted->GetTime(&a, &b) == S_OK) fresh->SetTime(&a, &b);
        if (converted->IsDiscontinuity() == S_OK) fresh->SetDiscontinuity(TRUE);
    }
    converted->Release();
    if (!fresh) {
        Fault(E_OUTOFMEMORY, TRUE);  // nothing to pass on: the buffer is lost here
        return;
    }
    PassOn(fresh);
    fresh->Release();
}

// Has to run before the proxy's Connect, which fills this pin's alternative_ and turns conversion
// on; run afterwards, it would wipe out the way back to the chain's format.
int CKwInputPin::SetConnection(const AM_MEDIA_TYPE* type, CKwMemAllocator* allocator) {
    Replace(savedStream_, nullptr);
    Replace(stream_, KwMediaType_Create(type));
    Replace(alternative_, nullptr);
    Replace(target_, nullptr);
    convert_ = FALSE;
    TakeAllocator(allocator);
    // With stream_ just set, this gives QueryAccept a format to compare with before anything is
    // connected.
    SetConnectionFormat(nullptr);
    return 1;
}

// Looks for a format the plug-in's output accepts. Example: the chain runs in float and the input
// took 16-bit PCM, so stream_ is PCM and alternative_ float. PCM moves to savedStream_ and float
// is asked for; if the output accepts it, no conversion is left. Otherwise the winner becomes
// stream_ and is converted back to float.
HRESULT CKwInputPin::NegotiateOutputFormat(IPin* output) {
    if (convert_) {
        // Search from the format this pin converts back to.
        Replace(savedStream_, stream_);
        // The pointers move rather than being copied, and clearing alternative_ leaves one owner
        // for each block.
        stream_ = alternative_;
        alternative_ = nullptr;
        convert_ = FALSE;
    }
    AM_MEDIA_TYPE* winner = nullptr;
    if (NegotiateFormat(output, stream_, &winner) != S_OK) return S_FALSE;
    if (!winner) {
        convert_ = FALSE;
        outputNegotiated_ = TRUE;
        return S_OK;
    }
    Replace(alternative_, stream_);
    stream_ = winner;
    convert_ = TRUE;
    outputNegotiated_ = TRUE;
    RebuildAllocator(alternative_, stream_);
    return S_OK;
}

// Takes the first output pin the filter lists, keeping the reference from Next and releasing the
// pins passed over. Returns 1 when connected and 0 otherwise.
int CKwInputPin::ConnectPluginOutput(AM_MEDIA_TYPE* type, IBaseFilter* filter) {
    if (!filter) return 0;
    IEnumPins* pins = nullptr;
    if (filter->EnumPins(&pins) != S_OK || !pins) return 0;
    IPin* pin = nullptr;
    ULONG got = 0;
    while (!pluginOutput_ && pins->Next(1, &pin, &got) == S_OK && got == 1 && pin) {
        PIN_DIRECTION d = PINDIR_INPUT;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == PINDIR_OUTPUT) pluginOutput_ = pin;
        else pin->Release();
        pin = nullptr;
    }
    pins->Release();
    if (!pluginOutput_) return 0;
    IKwFxGraphHost* graph = node_ ? node_->Graph() : nullptr;
    const bool separate = graph && graph->GetGraphProperty(KWGRAPHPROP_SEPARATEOUTPUT);
    if (separate) {
        IEnumMediaTypes* types = nullptr;
        if (FAILED(pluginOutput_->EnumMediaTypes(&types)) || !types) return 0;
        AM_MEDIA_TYPE* first = nullptr;
        ULONG n = 0;
        const HRESULT hr = types->Next(1, &first, &n);
        types->Release();
        if (hr != S_OK || !first) return 0;
        // Only a usable audio format may become the chain's output format.
        if (!Wave(first)) {
            KwMediaType_Delete(first);
            return 0;
        }
        // With separate output the plug-in's first listed type replaces the chain's format; the
        // block from the enumerator now belongs to stream_.
        Replace(stream_, first);
    }
    if (pluginOutput_->QueryAccept(stream_) == S_FALSE) {
        if (NegotiateOutputFormat(pluginOutput_) != S_OK) return 0;
    }
    if (FAILED(pluginOutput_->Connect(static_cast<IPin*>(this), stream_))) return 0;
    // `type` goes both ways: the caller gets back the format that leaves this pin. If the proxy
    // negotiated its input, that is alternative_; otherwise it is the plug-in's own output format,
    // and conversion is switched off because nothing has to be led back.
    if (separate && type) {
        const AM_MEDIA_TYPE* source = pairedSource_ && pairedSource_->alternative_ ? alternative_ : stream_;
        const WAVEFORMATEX* f = Wave(source);
        if (f && type->pbFormat && type->cbFormat >= KW_WAVEFORMATEX_SIZE)
            std::memcpy(type->pbFormat, f, KW_WAVEFORMATEX_SIZE);
        if (!(pairedSource_ && pairedSource_->alternative_)) convert_ = FALSE;
    }
    // Done after Connect, in which the plug-in may have replaced the allocator, so that the
    // buffers fit the conversion back.
    if (convert_) RebuildAllocator(stream_, alternative_);
    return 1;
}

int CKwInputPin::DisconnectPluginOutput() {
    if (pluginOutput_) {
        IPin* peer = nullptr;
        // The plug-in's pin is told to disconnect only if it still reports a peer. The returned
        // reference serves as the answer and is dropped at once.
        if (SUCCEEDED(pluginOutput_->ConnectedTo(&peer)) && peer) {
            peer->Release();
            pluginOutput_->Disconnect();
        }
        KwReleaseAndClear(pluginOutput_);
    }
    Disconnect();
    return 1;
}

// Removes needless conversions where two plug-ins meet. If both work in 16-bit PCM inside a float
// chain, the buffers pass directly instead of going to float and back. Null undoes the link and
// gives both sides the conversions their own negotiation called for.
void CKwInputPin::LinkNext(CKwSourceProxy* next) {
    if (!next) {
        if (next_) next_->convert_ = next_->alternative_ ? TRUE : FALSE;
        if (previousAllocator_) {
            CKwMemAllocator* prev = previousAllocator_;
            previousAllocator_ = nullptr;
            // TakeAllocator adds its own reference, so the one saved when the link was made is
            // released right after.
            TakeAllocator(prev);
            prev->Release();
        }
        Replace(target_, nullptr);
        next_ = nullptr;
        convert_ = alternative_ ? TRUE : FALSE;
        return;
    }
    next_ = next;
    // The next plug-in takes the chain's format as it is, so this side alone decides whether to
    // convert.
    if (!next->alternative_) {
        if (EqualTypes(stream_, next->stream_)) {
            convert_ = FALSE;
        } else if (EqualTypes(alternative_, next->stream_)) {
            convert_ = TRUE;
            Replace(target_, KwMediaType_Create(alternative_));
        }
        return;
    }
    if (EqualTypes(stream_, next->alternative_)) {
        convert_ = FALSE;
        next->convert_ = FALSE;
        return;
    }
    // Both plug-ins differ from the chain in such a way that this pin's way back already yields
    // what the next one needs: one conversion here is enough and the next proxy's is dropped.
    if (EqualTypes(alternative_, next->alternative_)) {
        convert_ = TRUE;
        Replace(target_, KwMediaType_Create(alternative_));
        next->convert_ = FALSE;
        return;
    }
    // Saved before RebuildAllocator replaces it, so that unlinking can bring back the buffers made
    // for the chain's format.
    if (alternative_ && allocator_) {
        allocator_->AddRef();
        KwReleaseAndClear(previousAllocator_);
        previousAllocator_ = allocator_;
    }
    // Starts from alternative_ where there is one, because frames_ was counted at its rate when
    // the buffers for the way back were made. The pin's real source, stream_, is taken into
    // account inside the rebuild.
    RebuildAllocator(alternative_ ? alternative_ : stream_, next->alternative_);
    convert_ = TRUE;
    Replace(target_, KwMediaType_Create(next->alternative_));
    // The buffers now arrive in the next plug-in's format; converting them again would read them
    // with the wrong layout.
    next->convert_ = FALSE;
}

// ---- source proxy ----

CKwSourceProxy::CKwSourceProxy(CKwFxNode* node, CKwInputPin* inputPin)
    : CKwProxyFilterBase(node, PINDIR_OUTPUT), paired_(inputPin) {
    std::memcpy(name_, u"Source Proxy", sizeof u"Source Proxy");
    // The proxy holds a reference to the pin, while the pin's pointer back is a plain one, as two
    // references would keep both alive for good.
    if (paired_) {
        paired_->AddRef();
        paired_->pairedSource_ = this;
    }
}

CKwSourceProxy::~CKwSourceProxy() {
    if (paired_) {
        // The pin may live on through references the plug-in holds, so its pointer back has to go
        // before the proxy does.
        paired_->pairedSource_ = nullptr;
        paired_->Release();
    }
    KwReleaseAndClear(pluginInput_);
}

HRESULT CKwSourceProxy::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IBaseFilter || iid == IID_IMediaFilter) *out = static_cast<IBaseFilter*>(this);
    else if (iid == IID_IPin) *out = static_cast<IPin*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

// Finds the format, connects, and prepares the pin for the way back. SetConnection has to have run
// with the same type, because without a winner stream_ is what the plug-in is told. S_FALSE means
// no common format and passes SUCCEEDED, so the caller has to look for S_OK.
HRESULT CKwSourceProxy::Connect(IPin* pin, const AM_MEDIA_TYPE* type) {
    if (connectedPin_ || connected_) return VFW_E_ALREADY_CONNECTED;
    if (!pin) return E_POINTER;
    pin->AddRef();
    connectedPin_ = pin;
    KwReleaseAndClear(pluginInput_);
    // May leave the pointer null; the connection can still succeed, but DeliverSample then has
    // nothing to push into.
    pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&pluginInput_));
    AM_MEDIA_TYPE* winner = nullptr;
    const WAVEFORMATEX* start = Wave(type);
    if (!start || NegotiateFormat(pin, type, &winner) != S_OK) {
        KwReleaseAndClear(connectedPin_);
        KwReleaseAndClear(pluginInput_);
        return S_FALSE;
    }
    if (winner) {
        Replace(stream_, KwMediaType_Create(type));
        Replace(alternative_, winner);
        convert_ = TRUE;
        RebuildAllocator(stream_, alternative_);
    }
    HRESULT hr = pin->ReceiveConnection(static_cast<IPin*>(this), alternative_ ? alternative_ : stream_);
    if (FAILED(hr)) {
        KwReleaseAndClear(connectedPin_);
        KwReleaseAndClear(pluginInput_);
        return hr;
    }
    ALLOCATOR_PROPERTIES wanted{};
    // The allocator is announced here when the plug-in states no requirements of its own. In the
    // other case this step is left out, and NotifyPeerAllocator can make the announcement.
    if (pluginInput_ && pluginInput_->GetAllocatorRequirements(&wanted) != S_OK && memAllocator_)
        hr = pluginInput_->NotifyAllocator(memAllocator_, FALSE);
    if (alternative_ && paired_) {
        // The plug-in works in the negotiated format: its output is converted back.
        Replace(paired_->alternative_, paired_->stream_);
        paired_->stream_ = KwMediaType_Create(alternative_);
        paired_->convert_ = TRUE;
    }
    connected_ = TRUE;
    return hr;
}

HRESULT CKwSourceProxy::Disconnect() {
    if (!connected_ && !connectedPin_) return S_FALSE;
    if (connectedPin_) {
        IPin* peer = nullptr;
        if (SUCCEEDED(connectedPin_->ConnectedTo(&peer)) && peer) {
            peer->Release();
            connectedPin_->Disconnect();
        }
    }
    KwReleaseAndClear(connectedPin_);
    KwReleaseAndClear(memAllocator_);
    KwReleaseAndClear(pluginInput_);
    connected_ = FALSE;
    return S_OK;
}

HRESULT CKwSourceProxy::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    return KwComObject_HandOut(new (std::nothrow) CKwEnumMediaTypes(alternative_ ? alternative_ : stream_),
                                    IID_IEnumMediaTypes, reinterpret_cast<void**>(types));
}

// The end travels the same way as the sound: through the plug-in's input, out of its output into
// the pin's EndOfStream, and from there to the next proxy.
HRESULT CKwSourceProxy::EndOfStream() {
    if (!connected_ || !connectedPin_) return E_UNEXPECTED;
    return connectedPin_->EndOfStream();
}

int CKwSourceProxy::SetConnection(const AM_MEDIA_TYPE* type, CKwMemAllocator* allocator) {
    if (!paired_) return 0;
    Replace(stream_, KwMediaType_Create(type));
    Replace(alternative_, nullptr);
    Replace(target_, nullptr);
    convert_ = FALSE;
    TakeAllocator(allocator);
    return 1;
}

void CKwSourceProxy::SetBypassFlag(BOOL bypass) {
    // A node outside any chain has no chain-wide bypass to clear.
    IKwFxGraphHost* graph = node_ ? node_->Graph() : nullptr;
    // Both halves change together between two buffers: the streaming thread reads them under
    // the chain's stream lock, once per buffer.
    CRITICAL_SECTION* lock = graph ? graph->StreamLock() : nullptr;
    if (lock) EnterCriticalSection(lock);
    bypass_ = bypass;
    if (paired_) paired_->SetBypassFlag(bypass);
    // A chain-wide bypass no longer holds once one node leaves it, so the chain's property is
    // cleared along with the node's flag.
    if (graph && graph->GetGraphProperty(KWGRAPHPROP_BYPASSALL) && !bypass) graph->ClearBypassAll();
    if (lock) LeaveCriticalSection(lock);
}

HRESULT CKwSourceProxy::NotifyPeerAllocator() {
    if (!pluginInput_ || !memAllocator_) return E_UNEXPECTED;
    return pluginInput_->NotifyAllocator(memAllocator_, FALSE);
}

// Feeds one buffer to the plug-in, whose output comes back through the pin's Receive. The result
// is S_OK in each case; lost or refused buffers are reported through Fault, so the chain keeps
// running.
HRESULT CKwSourceProxy::DeliverSample(IMediaSample* sample) {
    if (!sample) return S_OK;
    IMediaSample* s = convert_ ? ConvertSample(sample, stream_, alternative_) : ConvertSample(sample, nullptr, nullptr);
    if (!s) return S_OK;
    const bool failed = node_ && node_->IsFailed();
    // Read once, so that the choice made here and the one after a fault agree even if the flag
    // changes during the plug-in's call.
    const bool bypassed = bypass_;
    if (bypassed || failed) {
        if (paired_) paired_->BypassDeliver(s);
    }
    // A bypassed plug-in still gets its input, while the pin drops what it returns; its inner
    // state thus keeps following the stream. A failed one is not called any more.
    if (pluginInput_ && !failed) {
        IKwMediaSample* kw = nullptr;
        s->QueryInterface(IID_IKwMediaSample, reinterpret_cast<void**>(&kw));
        if (node_) {
            REFERENCE_TIME start = 0, stop = 0;
            // A sample without usable times is announced as starting at 0 with length 0.
            if (s->GetTime(&start, &stop) != S_OK) start = stop = 0;
            node_->AnnounceTime(start, stop - start, s->IsDiscontinuity() == S_OK);
        }
        IMemInputPin* plugin = pluginInput_;
        HRESULT received = S_OK;
        auto push = [&] {
            IMediaSample** segments = nullptr;
            LONG count = 0;
            // A sample that comes in segments is delivered segment by segment, as a batch from two
            // upwards; otherwise it goes whole. GetSegments hands out references, which are
            // released after the call.
            if (kw && kw->GetSegments(&segments, &count) == S_OK && count >= 1) {
                if (count >= 2) {
                    LONG done = 0;
                    received = plugin->ReceiveMultiple(segments, count, &done);
                } else {
                    received = plugin->Receive(segments[0]);
                }
                for (LONG i = 0; i < count; ++i) segments[i]->Release();
            } else {
                received = plugin->Receive(s);
            }
        };
        const bool clean = node_ ? node_->Call(push) : KwPlugIn_Guarded(push);
        if (!clean) {
            // The buffer the plug-in broke on still goes on, past it.
            Fault(KWERR_EXCEPTION, FALSE);
            // Skipped while bypassed, because the buffer already went on above and would be heard
            // twice.
            if (!bypassed && paired_) paired_->BypassDeliver(s);
        } else if (FAILED(received)) {
            Fault(received, TRUE);  // a refused buffer: its output is missing downstream
        }
        if (kw) kw->Release();
    }
    s->Release();
    return S_OK;
}

// ---- enumerators ----

CKwEnumFilters::CKwEnumFilters(IBaseFilter** filters, ULONG count) {
    items_ = count ? new (std::nothrow) IBaseFilter*[count]() : nullptr;
    if (!items_) return;
    for (ULONG i = 0; i < count; ++i) {
        items_[i] = filters[i];
        if (items_[i]) items_[i]->AddRef();
    }
    // Set last, so a failed allocation leaves an empty enumerator instead of a count without
    // items.
    count_ = count;
}

CKwEnumFilters::~CKwEnumFilters() {
    for (ULONG i = 0; i < count_; ++i)
        if (items_[i]) items_[i]->Release();
    delete[] items_;
}

// Gives S_OK as soon as one item is handed out: with 3 left, a request for 5 returns 3 and S_OK,
// so callers have to read `fetched`. QueryInterface supplies the reference the caller releases.
HRESULT CKwEnumFilters::Next(ULONG count, IBaseFilter** filters, ULONG* fetched) {
    ULONG handed = 0;
    while (filters && handed < count && position_ < count_) {
        IBaseFilter* f = nullptr;
        if (items_[position_]) items_[position_]->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&f));
        filters[handed++] = f;
        ++position_;
    }
    if (fetched) *fetched = handed;
    return handed ? S_OK : S_FALSE;
}

HRESULT CKwEnumFilters::Skip(ULONG count) {
    // Added in 64 bits, since a huge count would wrap in 32 and pass the test. Skipping too far
    // moves nothing: at position 2 of 3, a skip of 2 returns S_FALSE and stays at 2.
    if (position_ + ULONGLONG(count) > count_) return S_FALSE;
    position_ += count;
    return S_OK;
}

HRESULT CKwEnumFilters::Reset() {
    position_ = 0;
    return S_OK;
}

CKwEnumMediaTypes::CKwEnumMediaTypes(const AM_MEDIA_TYPE* type) {
    if (!type) return;
    items_ = new (std::nothrow) AM_MEDIA_TYPE*[1]();
    if (!items_) return;
    // A copy of its own, so the enumerator stays valid when the pin replaces its format. Without a
    // type or memory the list is empty and Next returns S_FALSE.
    items_[0] = KwMediaType_Create(type);
    count_ = items_[0] ? 1 : 0;
}

CKwEnumMediaTypes::~CKwEnumMediaTypes() {
    for (ULONG i = 0; i < count_; ++i) KwMediaType_Delete(items_[i]);
    delete[] items_;
}

HRESULT CKwEnumMediaTypes::Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) {
    ULONG handed = 0;
    // Each caller frees what it gets, so every item goes out as a copy of its own: a Reset and a
    // second Next must not hand out the same block twice.
    while (types && handed < count && position_ < count_) {
        AM_MEDIA_TYPE* copy = KwMediaType_Create(items_[position_]);
        // Out of memory ends the round without moving past the item, so a later call can still
        // deliver it.
        if (!copy) break;
        types[handed++] = copy;
        ++position_;
    }
    if (fetched) *fetched = handed;
    return handed ? S_OK : S_FALSE;
}

HRESULT CKwEnumMediaTypes::Skip(ULONG count) {
    if (position_ + ULONGLONG(count) > count_) return S_FALSE;
    position_ += count;
    return S_OK;
}

HRESULT CKwEnumMediaTypes::Reset() {
    position_ = 0;
    return S_OK;
}
