// Soft-synth buses and the preview synth: a synth bus renders from its soft synth instead of
// asking the program, and one MIDI port proxy stands in front of each synth. The mixer owns one
// extra synth bus, "Preview Synth", whose port MIDI previews play through; this unit starts and
// ends it and runs the MIDI preview's prepare, start, stop and seek. Everything but RenderSynth
// runs on the thread that drives the transport; RenderSynth runs on the mixing thread.
#include "kernel/engine/bus.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/looppoint.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"

// --- the synth bus ------------------------------------------------------------------------------

HRESULT KwBusNode::QueryMidiPort(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!(iid == IID_IKWMIDIMixerOut) || !midiPort_) return E_NOINTERFACE;
    return midiPort_->QueryInterface(iid, out);
}

HRESULT KwBusNode::QuerySoftSynth(IKWSoftSynth** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!synthSource_) return E_NOINTERFACE;
    return synthSource_->QueryInterface(IID_IKWSoftSynth, reinterpret_cast<void**>(out));
}

void KwBusNode::SetMidiPort(IKWMIDIMixerOut* port) {
    if (port) port->AddRef();
    IKWMIDIMixerOut* old = midiPort_;
    midiPort_ = port;
    if (old) old->Release();
}

void KwBusNode::SetSynthSource(IUnknown* synth) {
    if (synth) synth->AddRef();
    IUnknown* old = synthSource_;
    IKWSoftSynth* oldRender = synthRender_;
    synthSource_ = synth;
    synthRender_ = nullptr;
    if (synth) synth->QueryInterface(IID_IKWSoftSynth, reinterpret_cast<void**>(&synthRender_));
    // On a prepared bus the synth that leaves lets its render buffers go and the one that
    // comes learns the format and block.
    if (kind_ == BUSTYPE_SYNTH && Has(KWBUS_PREPARED)) {
        if (oldRender) oldRender->Unprepare();
        if (synthRender_) synthRender_->Prepare(&mixFormat_, ULONG(blockFrames_));
    }
    if (oldRender) oldRender->Release();
    if (old) old->Release();
}

void KwBusNode::ReleaseSynth() {
    SetSynthSource(nullptr);
    SetMidiPort(nullptr);
}

namespace {

// The object a synth's port is linked to (one reference), or null.
IUnknown* LinkedObject(IUnknown* synth) {
    IKWMIDIOutPort* port = nullptr;
    if (!synth || FAILED(synth->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&port))) || !port)
        return nullptr;
    IKWMIDIOutPort2* linked = nullptr;
    if (port->GetOutPort2(&linked) != S_OK) linked = nullptr;
    port->Release();
    return linked;
}

void Link(IUnknown* synth, IUnknown* object) {
    IKWMIDIOutPort* port = nullptr;
    if (!synth || FAILED(synth->QueryInterface(IID_IKWMIDIOutPort, reinterpret_cast<void**>(&port))) || !port) return;
    port->SetOutPort2Object(object);
    port->Release();
}

}  // namespace

HRESULT KwBusNode::AttachSynth(IUnknown* synth) {
    if (synthSource_) {
        IUnknown* linked = LinkedObject(synthSource_);
        if (linked) Link(synthSource_, nullptr);
        if (owner_) owner_->Midi().ReplaceSynth(this, synth);
        SetSynthSource(synth);
        if (synth) Link(synth, linked);
        if (linked) linked->Release();
        return S_OK;
    }
    if (!synth) return S_OK;
    SetSynthSource(synth);
    if (owner_) owner_->Midi().AddSynthProxy(synth, this, nullptr);
    Link(synth, nullptr);
    return S_OK;
}

LONG KwBusNode::RenderSynth(void* destination, LONG frames, LONGLONG position) {
    IKWSoftSynth* synth = synthRender_;
    if (!synth) return KWMIXCB_NOTHING;
    const LONG reply = synth->Render(destination, DWORD(position), frames);
    // A synth never processes in place: such a reply counts as a fault, like any other.
    return reply == KWMIXCB_INPLACE ? 0 : reply;
}

// --- the preview synth and preview port -----------------------------------------------------

void KwMixerMidi::ClearPreviewFields() {
    if (previewSynthBus_) {
        if (previewSynthBus_->Has(KWBUS_PREPARED)) previewSynthBus_->Unprepare();
        previewSynthBus_->ReleaseSynth();
        previewSynthBus_->Release();
    }
    if (previewProxy_) {
        if (previewProxy_->Has(KWPROXY_PORTOPEN)) previewProxy_->ClosePort();
        if (previewProxy_->Has(KWPROXY_OPEN)) previewProxy_->Close();
        previewProxy_->SetBus(nullptr);
        previewProxy_->Release();
    }
    if (previewPort_) previewPort_->Release();
    previewSynthBus_ = nullptr;
    previewProxy_ = previewPort_ = nullptr;
    previewBusInUse_ = nullptr;
    outFlags_ &= ~KWMIDIOUT_PREVIEW_OPEN;
}

HRESULT KwMixerMidi::CreatePreviewSynth(IUnknown* synth) {
    ClearPreviewFields();
    auto* bus = new (std::nothrow) KwBusNode(mixer_, BUSTYPE_SYNTH);
    if (!bus) return E_OUTOFMEMORY;
    bus->AddRef();
    LONG property64 = 32;
    if (mixer_) mixer_->GetPref(64, &property64);
    bus->SetProperty(KWBUSPROP_64, &property64);
    bus->SetNumber(0);
    if (mixer_) bus->SetOutputEntry(mixer_->PreviewBus(), 0x3);
    auto* proxy = new (std::nothrow) KwMidiPortProxy(mixer_, synth);
    if (!proxy) {
        bus->Release();
        return E_OUTOFMEMORY;
    }
    proxy->AddRef();
    proxy->SetPreviewMode(TRUE);
    proxy->SetIndex(0);
    proxy->SetEnabled(FALSE);
    proxy->SetPreviewMark(false);
    bus->SetSynthSource(synth);
    bus->SetName("Preview Synth");
    proxy->SetBus(bus);
    bus->SetMidiPort(proxy);
    previewSynthBus_ = bus;
    previewProxy_ = proxy;
    previewPort_ = proxy;
    proxy->AddRef();
    proxy->SetPreviewMark(true);
    HRESULT hr = S_OK;
    if (mixer_ && (mixer_->State() & KWMIXER_AUDIO_PREPARED)) hr = bus->Prepare(&mixer_->RenderFormat(), FALSE);
    if (FAILED(hr)) {
        ClearPreviewFields();
        return hr;
    }
    previewBusInUse_ = bus;
    // The preview synth needs no MIDI driver: its port makes the output steps work as a synth
    // bus's does.
    listsMade_ = true;
    return hr;
}

HRESULT KwMixerMidi::SetPreviewMidiPort(IKWMIDIMixerPort* port) {
    if (previewPort_) {
        if (previewPort_ != previewProxy_) previewPort_->SetPreviewMark(false);
        previewPort_->Release();
        previewPort_ = nullptr;
    }
    previewBusInUse_ = nullptr;
    // Only the mixer's own proxies can be preview ports.
    KwMidiPortProxy* chosen = port ? static_cast<KwMidiPortProxy*>(port) : previewProxy_;
    if (!chosen) return S_OK;
    chosen->SetPreviewMark(true);
    chosen->AddRef();
    previewPort_ = chosen;
    if (chosen->Has(KWPROXY_OPEN))
        outFlags_ |= KWMIDIOUT_PREVIEW_OPEN;
    else
        outFlags_ &= ~KWMIDIOUT_PREVIEW_OPEN;
    previewBusInUse_ = chosen->Bus();
    return S_OK;
}

HRESULT KwMixerMidi::QueryPreviewMidiPort(void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!previewPort_) return S_FALSE;
    return previewPort_->QueryInterface(IID_IKWMIDIMixerOut, out);
}

HRESULT KwMixerMidi::OpenPreviewMidiPort(BOOL open) {
    if (!previewPort_) return S_FALSE;
    const bool enabled = previewPort_->Has(KWPROXY_ENABLED);
    if (enabled == (open != FALSE)) return S_OK;
    if (enabled) {
        if (previewPort_->Has(KWPROXY_OPEN)) {
            previewPort_->Close();
            outFlags_ &= ~KWMIDIOUT_PREVIEW_OPEN;
        }
        return previewPort_->SetEnabled(FALSE);
    }
    previewPort_->SetEnabled(TRUE);
    if (previewPort_->Has(KWPROXY_OPEN)) return S_OK;
    const HRESULT hr = previewPort_->Open(&SynthRelay, this);
    if (hr == S_OK)
        outFlags_ |= KWMIDIOUT_PREVIEW_OPEN;
    else
        outFlags_ &= ~KWMIDIOUT_PREVIEW_OPEN;
    return hr;
}

// --- the preview port's steps -----------------------------------------------------------------

HRESULT KwMixerMidi::PortPrepare(LONGLONG position) {
    if (!previewPort_) return S_OK;
    if (!outCallback_) return E_UNEXPECTED;
    KwMidiPortProxy* p = previewPort_;
    HRESULT hr = Tell(16, position);
    if (SUCCEEDED(hr) && p->Has(KWPROXY_ENABLED | KWPROXY_OPEN) && !p->Has(KWPROXY_STARTSET)) {
        hr = p->SetStart(position);
        if (SUCCEEDED(hr)) {
            outFlags_ |= KWMIDIOUT_PREVIEW_PREPARED;
            hr = Tell(17, position);
        }
    }
    if (FAILED(hr)) {
        if (p->Has(KWPROXY_STARTSET)) p->ClearStart();
        outFlags_ &= ~KWMIDIOUT_PREVIEW_PREPARED;
    }
    return hr;
}

HRESULT KwMixerMidi::PortArm(LONGLONG position) {
    if (!previewPort_) return S_OK;
    if (!outCallback_) return E_UNEXPECTED;
    KwMidiPortProxy* p = previewPort_;
    if (!p->Has(KWPROXY_ENABLED | KWPROXY_OPEN | KWPROXY_STARTSET) || p->Has(KWPROXY_PORTOPEN)) return E_UNEXPECTED;
    HRESULT hr = p->OpenPort();
    if (SUCCEEDED(hr)) {
        outFlags_ |= KWMIDIOUT_PREVIEW_ARMED;
        hr = Tell(18, position);
    }
    return hr;
}

HRESULT KwMixerMidi::PortDisarm() {
    if (!previewPort_) return S_OK;
    if (!outCallback_) return E_UNEXPECTED;
    KwMidiPortProxy* p = previewPort_;
    if (p->Has(KWPROXY_ENABLED | KWPROXY_OPEN | KWPROXY_STARTSET | KWPROXY_PORTOPEN)) p->ClosePort();
    outFlags_ &= ~KWMIDIOUT_PREVIEW_ARMED;
    return Tell(19);
}

HRESULT KwMixerMidi::PortCue(LONGLONG position) {
    if (!previewPort_) return S_OK;
    if (!outCallback_) return E_UNEXPECTED;
    KwMidiPortProxy* p = previewPort_;
    HRESULT hr = S_OK;
    if (p->Has(KWPROXY_ENABLED | KWPROXY_OPEN | KWPROXY_STARTSET | KWPROXY_PORTOPEN) &&
        (!p->Has(KWPROXY_PREROLLED) || p->Has(KWPROXY_RUNNING)))
        hr = p->Preroll(position);
    if (SUCCEEDED(hr)) {
        outFlags_ |= KWMIDIOUT_PREVIEW_CUED;
        hr = Tell(24, position);
    }
    if (FAILED(hr)) PortStop();
    return hr;
}

HRESULT KwMixerMidi::PortStart(LONGLONG position) {
    if (!previewPort_) return S_OK;
    if (!outCallback_) return E_UNEXPECTED;
    KwMidiPortProxy* p = previewPort_;
    HRESULT hr = Tell(20, position);
    if (SUCCEEDED(hr) &&
        p->Has(KWPROXY_ENABLED | KWPROXY_OPEN | KWPROXY_STARTSET | KWPROXY_PORTOPEN | KWPROXY_PREROLLED) &&
        !p->Has(KWPROXY_RUNNING))
        hr = p->Start();
    if (SUCCEEDED(hr)) {
        outFlags_ = (outFlags_ & ~KWMIDIOUT_PREVIEW_CUED) | KWMIDIOUT_PREVIEW_RUNNING;
        hr = Tell(21, position);
    }
    if (FAILED(hr)) PortStop();
    return hr;
}

HRESULT KwMixerMidi::PortStop() {
    if (!previewPort_) return S_OK;
    if (!outCallback_) return E_UNEXPECTED;
    KwMidiPortProxy* p = previewPort_;
    Tell(22);
    if (p->Has(KWPROXY_ENABLED | KWPROXY_OPEN | KWPROXY_STARTSET | KWPROXY_PORTOPEN) &&
        (p->Has(KWPROXY_PREROLLED) || p->Has(KWPROXY_RUNNING)))
        p->Stop();
    outFlags_ &= ~(KWMIDIOUT_PREVIEW_RUNNING | KWMIDIOUT_PREVIEW_CUED);
    return Tell(23);
}

HRESULT KwMixerMidi::PreviewLoopPoints(LONGLONG position, const _tag_looppoint* loop) {
    if (!previewPort_) return S_FALSE;
    KwMidiPortProxy* p = previewPort_;
    if (p->Has(KWPROXY_ENABLED | KWPROXY_OPEN) && !p->Has(KWPROXY_STARTSET)) return p->SetLoop(position, loop);
    return S_FALSE;
}

// --- the preview synth and the MIDI preview -------------------------------------------------
// The synth's audio plays on the mixer's preview channel (the hardware bus that carries the
// Preview bus, into which the preview synth bus is routed): the preview synth opens it, the
// MIDI preview cues, starts and stops it.

HRESULT KwMixerMidi::StartPreviewSynth(LONGLONG position) {
    if ((previewState_ & KWMIDIPV_SYNTH_RUNNING) || !previewPort_) return S_FALSE;
    HRESULT hr = S_OK;
    // The preview synth's bus is mixed only into the preview channel and is not among the buses
    // the mixer prepares (each audio preview would mix it too): the first MIDI preview that
    // plays on it prepares it at the mixer's format, before the preview channel opens.
    // Unprepared it would play nothing.
    if (previewBusInUse_ && previewBusInUse_ == previewSynthBus_ && !previewSynthBus_->Has(KWBUS_PREPARED) && mixer_ &&
        (mixer_->State() & KWMIXER_AUDIO_PREPARED))
        hr = previewSynthBus_->Prepare(&mixer_->RenderFormat(), FALSE);
    if (SUCCEEDED(hr) && mixer_) hr = mixer_->OpenPreview(position);
    if (SUCCEEDED(hr)) hr = PortPrepare(position);
    if (SUCCEEDED(hr)) hr = PortArm(position);
    if (FAILED(hr)) {
        EndPreviewSynth();
        return hr;
    }
    previewState_ |= KWMIDIPV_SYNTH_RUNNING;
    return hr;
}

HRESULT KwMixerMidi::EndPreviewSynth() {
    if (mixer_ && (mixer_->State() & KWMIXER_PREVIEW_OPEN)) mixer_->EndPreview();
    PortDisarm();
    if (previewPort_ && previewPort_->Has(KWPROXY_ENABLED | KWPROXY_OPEN | KWPROXY_STARTSET)) {
        previewPort_->ClearStart();
        outFlags_ &= ~KWMIDIOUT_PREVIEW_PREPARED;
    }
    previewState_ &= ~KWMIDIPV_SYNTH_RUNNING;
    return S_OK;
}

HRESULT KwMixerMidi::PrepareMIDIPreview(LONGLONG position) {
    PortCue(position);
    HRESULT hr = mixer_ ? mixer_->CuePreview(position) : S_OK;
    if (FAILED(hr)) return hr;
    previewState_ |= KWMIDIPV_PREPARED;
    return hr;
}

HRESULT KwMixerMidi::StartMIDIPreview(LONGLONG position) {
    if (!(previewState_ & KWMIDIPV_PREPARED) || (previewState_ & KWMIDIPV_RUNNING)) return S_OK;
    HRESULT hr = mixer_ ? mixer_->StartPreview(position) : S_OK;
    if (SUCCEEDED(hr)) {
        previewState_ |= KWMIDIPV_RUNNING;
        hr = PortStart(position);
    }
    if (FAILED(hr)) StopMIDIPreview();
    return hr;
}

HRESULT KwMixerMidi::StopMIDIPreview() {
    if (mixer_ && (mixer_->State() & (KWMIXER_PREVIEW_CUED | KWMIXER_PREVIEW_RUNNING))) mixer_->StopPreview();
    previewState_ &= ~(KWMIDIPV_PREPARED | KWMIDIPV_RUNNING);
    PortStop();
    return S_OK;
}

HRESULT KwMixerMidi::SeekMIDIPreview(LONGLONG position, LONGLONG length, const _tag_looppoint* loop) {
    if (position >= 0) StopMIDIPreview();
    if (mixer_) {
        for (KwHardwareBus* b : mixer_->HardwareBuses())
            if (b->Has(KWBUS_PREPARED)) b->SeekPreview(position, length, loop);
        if (loop) mixer_->UpdatePreviewLoopRecord(*loop);
    }
    if (previewPort_) previewPort_->SetPosition(position, 0, loop, 0);
    if (position < 0) return S_OK;
    previewPosition_ = position;
    HRESULT hr = PrepareMIDIPreview(position);
    if (FAILED(hr)) return hr;
    hr = StartMIDIPreview(position);
    if (FAILED(hr)) StopMIDIPreview();
    return hr;
}
