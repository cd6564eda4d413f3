// FX graph streaming: the chain's format and buffer size, connecting its plug-ins into one
// chain, running and stopping it, and the buffers a client pushes in (Deliver) and gets back
// (the output handler, notification 3). Deliver runs on the client's streaming thread and
// allocates nothing once the pool holds what the chain keeps out; the rest runs on the thread
// that owns the chain.
#include <cstring>
#include <new>

#include "kernel/audio/sampletype.h"
#include "kernel/foundation/crashreport.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kernelstrings.h"
#include "kernel/plugins/fxgraphobj.h"
#include "platform/guard.h"

namespace {

constexpr UINT kExceptionOccurred = 48040;

WAVEFORMATEX DefaultFormat() {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = 2;
    f.nSamplesPerSec = 44100;
    f.nAvgBytesPerSec = 352800;
    f.nBlockAlign = 8;
    f.wBitsPerSample = 32;
    f.cbSize = 0;
    return f;
}

HRESULT CopyFormat(const AM_MEDIA_TYPE* type, WAVEFORMATEX* out) {
    if (!out) return E_POINTER;
    if (!type || !type->pbFormat || type->cbFormat < KW_WAVEFORMATEX_SIZE) return S_FALSE;
    std::memcpy(out, type->pbFormat, KW_WAVEFORMATEX_SIZE);
    return S_OK;
}

}  // namespace

// ---- format and configuration ----

void CKwGraphBuilder::Configure() {
    CKwGraphLock lock(&lock_);
    if (!pool_) {
        pool_ = new (std::nothrow) CKwSamplePool(this);
        if (!pool_) return;
    }
    if (!inputType_) {
        const WAVEFORMATEX f = DefaultFormat();
        SetFormat(&f, separateOutput_);
        if (!inputType_) return;
    }
    if (!outputType_) outputType_ = inputType_;
    if (!KwMediaType_GetAudioFormat(inputType_)) return;
    ComputeBufferProps();
    pool_->ConfigurePool(&bufferProps_);
    if (poolAllocator_) pool_->ReconfigureAllocator(poolAllocator_, allocatorMode_, &bufferProps_);
    else poolAllocator_ = pool_->CreateAllocator(allocatorMode_, &bufferProps_);
    if (!(connected_ & 1) && poolAllocator_) {
        if (separateOutput_) {
            if (AM_MEDIA_TYPE* copy = KwMediaType_Create(inputType_)) {
                if (outputType_ != inputType_) KwMediaType_Delete(outputType_);
                outputType_ = copy;
            }
        }
        for (tKWGRAPHNODE* n = filters_; n; n = n->next) {
            n->filter->Disconnect();
            n->filter->PreparePins(outputType_, poolAllocator_);
            n->filter->Connect(outputType_, nullptr);
        }
    }
    MakePresets();
}

void CKwGraphBuilder::ComputeBufferProps() {
    const WAVEFORMATEX* in = KwMediaType_GetAudioFormat(inputType_);
    if (!in) return;
    // Nearest whole frame, at least one, and never more than the pool grants.
    LONGLONG frames = LONGLONG(double(bufferDuration_) * 1e-7 * double(DWORD(in->nSamplesPerSec)) + 0.5);
    const LONGLONG most = KW_POOL_MAX_BUFFER_SIZE / in->nBlockAlign;
    frames = frames < 1 ? 1 : frames > most ? most : frames;
    bufferProps_.cBuffers = 4;
    bufferProps_.cbBuffer = LONG(frames * in->nBlockAlign);
    bufferProps_.cbAlign = in->nBlockAlign;
    bufferProps_.cbPrefix = 0;
}

HRESULT CKwGraphBuilder::SetFormat(const WAVEFORMATEX* format, BOOL separateOutput) {
    if (!format) return E_POINTER;
    CKwGraphLock lock(&lock_);
    skipInitConfig_ = FALSE;
    if (connected_ & 1) return S_FALSE;
    // Every size and division of the chain goes by this format's frame size.
    if (!KwAudio_IsValidFormat(format)) return E_INVALIDARG;
    const WAVEFORMATEX* now = KwMediaType_GetAudioFormat(inputType_);
    if (now && KwAudio_IsEqualFormat(now, format) && separateOutput_ == separateOutput) return S_OK;
    WAVEFORMATEX f{};
    std::memcpy(&f, format, KW_WAVEFORMATEX_SIZE);
    f.cbSize = 0;  // an extension behind the record is not taken
    AM_MEDIA_TYPE* type = KwMediaType_Create(KwMediaType_MakeAudio(&f));
    if (!type) return E_OUTOFMEMORY;
    const bool sharedOutput = outputType_ == inputType_;
    KwMediaType_Delete(inputType_);
    inputType_ = type;
    separateOutput_ = separateOutput;
    if (sharedOutput) outputType_ = inputType_;
    Configure();
    return S_OK;
}

HRESULT CKwGraphBuilder::GetInputFormat(WAVEFORMATEX* format) {
    return CopyFormat(inputType_, format);
}

HRESULT CKwGraphBuilder::GetOutputFormat(WAVEFORMATEX* format) {
    return CopyFormat(outputType_, format);
}

// ---- connection and states ----

HRESULT CKwGraphBuilder::Connect() {
    CKwGraphLock lock(&lock_);
    if (!(connected_ & 1) && filters_) {
        KwReleaseAndClear(headInput_);
        headInput_ = filters_->filter->GetSourceProxy();
        if (headInput_) headInput_->AddRef();
        for (tKWGRAPHNODE* n = filters_; n; n = n->next) {
            n->filter->Open(outputType_, n->next ? n->next->filter : nullptr);
            connected_ |= 1;
            CKwInputPin* pin = n->filter->GetInputPinObject();
            if (pin) pin->AddRef();
            KwReleaseAndClear(tailOutput_);
            tailOutput_ = pin;
        }
        Notify(KWGRAPHNOTIFY_CONNECTED);
    }
    return (connected_ & 1) ? S_OK : S_FALSE;
}

HRESULT CKwGraphBuilder::Disconnect() {
    CKwGraphLock lock(&lock_);
    const bool was = connected_ & 1;
    if (was && filters_) {
        KwReleaseAndClear(headInput_);
        for (tKWGRAPHNODE* n = filters_; n; n = n->next) n->filter->Close(n->next != nullptr);
        KwReleaseAndClear(tailOutput_);
    }
    connected_ &= ~1u;
    if (pool_) pool_->DecommitPool();
    if (was) Notify(KWGRAPHNOTIFY_DISCONNECTED);
    return S_OK;
}

HRESULT CKwGraphBuilder::Run(REFERENCE_TIME start) {
    CKwGraphLock lock(&lock_);
    if (!pool_ || pool_->CommitPool() != 0) return S_FALSE;
    for (tKWGRAPHNODE* n = filters_; n; n = n->next) {
        n->filter->Pause();
        n->filter->Run(start);
    }
    framesDelivered_ = 0;
    running_ = TRUE;
    startPending_ = TRUE;
    return S_OK;
}

HRESULT CKwGraphBuilder::Pause() {
    CKwGraphLock lock(&lock_);
    if (pool_) pool_->CommitPool();
    for (tKWGRAPHNODE* n = filters_; n; n = n->next) n->filter->Pause();
    return S_OK;
}

HRESULT CKwGraphBuilder::Stop(BOOL sendEndOfStream) {
    CKwGraphLock lock(&lock_);
    if (headInput_ && sendEndOfStream) {
        IPin* pin = nullptr;
        headInput_->QueryInterface(IID_IPin, reinterpret_cast<void**>(&pin));
        PlatformFaultInfo fault{};
        const BOOL clean = pin ? PlatformGuardedCall([](void* c) { static_cast<IPin*>(c)->EndOfStream(); }, pin, &fault)
                               : TRUE;
        if (pin) pin->Release();
        KwPlugIn_ResetFpu();
        if (!clean) {
            // A plug-in broke while the end of stream passed: say so, then stop normally.
            KWFAULTRECORD record{};
            record.code = 0xC0000005;
            record.signal = fault.signal;
            record.signalCode = fault.code;
            record.paramCount = fault.address ? 2 : 0;
            record.params[1] = ULONG_PTR(fault.address);
            char text[4096];
            KwErrorHandler_DumpExceptionRecord(text, sizeof text, "Plug-In Chain", &record, 0);
            KwErrorHandler_DetailsInit();
            KwErrorHandler_DetailsAddString(KWERR_EXCEPTION, "%s", "EndOfStream");
            KwErrorHandler_DetailsAddString(KWERR_EXCEPTION, "%s", text);
            KwErrorHandler_MsgBox(HWND(-1), 0x30, 0, KWERR_EXCEPTION, kwf::KernelString(kExceptionOccurred), FALSE);
        }
    }
    for (tKWGRAPHNODE* n = filters_; n; n = n->next) n->filter->Stop();
    running_ = FALSE;
    return S_OK;
}

// ---- buffers in and out ----

HRESULT CKwGraphBuilder::GetBuffer(BYTE** data, LONG* size) {
    if (!data) return E_POINTER;
    // The buffer size and the allocator change when an edit reconfigures the chain.
    CKwGraphLock lock(&lock_);
    *data = poolAllocator_ ? poolAllocator_->GetBufferPointer() : nullptr;
    if (size) *size = *data ? bufferProps_.cbBuffer : 0;
    return *data ? S_OK : S_FALSE;
}

HRESULT CKwGraphBuilder::Deliver(BYTE* data, LONG bytes, REFERENCE_TIME start, REFERENCE_TIME duration,
                                 BOOL discontinuity) {
    // Held while the buffer streams through: chain edits wait for it instead of freeing nodes
    // under it.
    CKwGraphLock lock(&lock_);
    if (!running_) return E_UNEXPECTED;
    if (!poolAllocator_ || !poolAllocator_->IsEnabled()) return E_UNEXPECTED;
    // Only a buffer GetBuffer handed out, still out, and filled no further than it holds.
    CKwMediaSample* sample = pool_ ? pool_->FindOutstanding(data) : nullptr;
    if (!sample) return E_INVALIDARG;
    const WAVEFORMATEX* in = KwMediaType_GetAudioFormat(inputType_);
    if (!in || bytes < 0 || bytes > sample->GetSize() || bytes % in->nBlockAlign) return E_INVALIDARG;
    REFERENCE_TIME end = 0;
    if (__builtin_add_overflow(start, duration, &end)) return E_INVALIDARG;
    sample->SetProcessTimes(start, duration, -1, -1);
    sample->SetDiscontinuity(startPending_ || discontinuity);
    sample->SetTime(&start, &end);
    if (startPending_) {
        outputStartPending_ = TRUE;
        startMarkLost_ = FALSE;
        startPending_ = FALSE;
    }
    mediaTime_ = in->nSamplesPerSec ? LONGLONG(double(framesDelivered_) / in->nSamplesPerSec * 1e7 + 0.5) : 0;
    sample->SetMediaTime(&mediaTime_, &mediaTime_);
    framesDelivered_ += bytes / in->nBlockAlign;
    sample->SetActualDataLength(bytes);
    streamFault_ = S_OK;
    if ((connected_ & 1) && headInput_) headInput_->DeliverSample(sample);
    else OnOutputSample(sample);
    sample->Release();  // the reference GetBuffer handed out
    // A refused or lost buffer is the client's to know about (its audio has a gap).
    const HRESULT fault = streamFault_.exchange(S_OK);
    return FAILED(fault) ? fault : S_OK;
}

void CKwGraphBuilder::ReportStreamFault(HRESULT code, BOOL dropout) {
    if (dropout) ++dropouts_;
    HRESULT none = S_OK;
    if (FAILED(code)) streamFault_.compare_exchange_strong(none, code);
}

void CKwGraphBuilder::OnOutputSample(IMediaSample* sample) {
    if (!sample) return;
    IKwMediaSample* own = nullptr;
    IMediaSample* s = nullptr;
    if (SUCCEEDED(sample->QueryInterface(IID_IKwMediaSample, reinterpret_cast<void**>(&own))) && own) {
        s = own;  // the handler's own reference
    } else {
        // From a plug-in's own allocator: a pool sample stands for it, so the client gives back
        // one kind of sample only.
        IMediaSample* wrap = nullptr;
        if (!poolAllocator_ || FAILED(poolAllocator_->GetBuffer(&wrap, nullptr, nullptr, 0)) || !wrap) {
            ReportStreamFault(E_OUTOFMEMORY, TRUE);
            return;
        }
        sample->AddRef();
        static_cast<CKwMediaSample*>(wrap)->SetInnerSample(sample);
        s = wrap;
    }
    if (!notify_) {
        s->Release();
        return;
    }
    BYTE* data = nullptr;
    s->GetPointer(&data);
    const LONG bytes = s->GetActualDataLength();
    DWORD mode = 0;
    if (startMarkLost_) {
        mode = 2;
    } else if (s->IsDiscontinuity() == S_OK) {
        mode = 1;
        startMarkLost_ = FALSE;
        outputStartPending_ = FALSE;
    } else if (outputStartPending_) {
        mode = 1;
        startMarkLost_ = TRUE;
        outputStartPending_ = FALSE;
    }
    Notify(KWGRAPHNOTIFY_OUTPUT, ULONG_PTR(s), ULONG_PTR(data), ULONG_PTR(bytes), mode);
}

HRESULT CKwGraphBuilder::ReleaseOutput(BYTE* data, IMediaSample* sample) {
    if (!data || !sample) return S_FALSE;
    sample->Release();
    return S_OK;
}
