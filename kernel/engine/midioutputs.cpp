// The mixer's MIDI lists: building the port proxies and sources from the MIDI driver classes,
// moving all proxies (the mixer's MIDI outputs) and all sources (its MIDI inputs) together
// through their phases while telling the program, the relays that carry the proxies' and
// sources' notifications to the program's callbacks, and the enumerators over both lists.
// Everything here runs on the thread that drives the mixer, except the relays.
#include <algorithm>
#include <new>

#include "kernel/engine/bus.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"

// Hands out the first `count` items of a list, each through its QueryInterface for Face.
template <class Face, class Object, class Enum>
class KwMixerMidiEnumImpl final : public KwComObject<Enum> {
public:
    KwMixerMidiEnumImpl(const std::vector<Object*>& list, const IID& iid)
        : list_(list), count_(ULONG(list.size())), iid_(iid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return this->Answer(iid, out, iid_); }
    // Returns S_OK as soon as one item was handed out: asking for 5 with 3 left gives S_OK and
    // *fetched = 3. S_FALSE means that this call delivered nothing. The caller releases each item
    // it receives.
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Face** items, ULONG* fetched) override {
        if (!items) return E_POINTER;
        ULONG n = 0;
        while (n < count && index_ < count_ && index_ < list_.size()) {
            // A failed QueryInterface ends the batch before index_ moves, so the next call tries
            // the same item again and items[n] is not counted.
            if (FAILED(list_[index_]->QueryInterface(FaceId(), reinterpret_cast<void**>(&items[n])))) break;
            ++index_;
            ++n;
        }
        if (fetched) *fetched = n;
        return n ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        // The sum is widened to 64 bits because a huge count would wrap: index 2 plus 0xFFFFFFFF
        // is 1 in 32 bits and would move the enumerator backwards. Reaching the end exactly also
        // counts as running out: with 3 items and index 1, Skip(2) gives S_FALSE.
        if (ULONGLONG(index_) + count >= count_) {
            index_ = count_;
            return S_FALSE;
        }
        index_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        index_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum** out) override {
        // Cleared even though cloning is not supported, so a caller that ignores the result does
        // not pick up a stale pointer.
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }

private:
    static const IID& FaceId() {
        // The choice is made at compile time, and any Face other than IKWMixerMIDIOut falls to the
        // second id. A third Face type needs its own branch here, or Next would cast the wrong
        // interface.
        if constexpr (std::is_same_v<Face, IKWMixerMIDIOut>)
            return IID_IKWMixerMIDIOut;
        else
            return IID_IKWMIDIMixerOut;
    }
    // The list lives as long as the mixer; the enumerator sees the items it had when made.
    std::vector<Object*> list_;
    ULONG count_;
    IID iid_;
    ULONG index_ = 0;
};

namespace {

template <class Enum, class Impl>
HRESULT MakeEnum(Impl* made, const IID& iid, Enum** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Callers allocate with nothrow new, so a null object arrives here and becomes an error code
    // rather than an exception.
    if (!made) return E_OUTOFMEMORY;
    return KwComObject_HandOut(made, iid, reinterpret_cast<void**>(out));
}

}  // namespace

KwMixerMidi::~KwMixerMidi() {
    // The orderly closing goes first, while the callbacks are still set and the proxies still
    // exist, so the program hears about it. The loops below then take down whatever those calls
    // skipped.
    if (outCallback_) CloseMIDIOutputs();
    if (sourceCallback_) {
        CloseAllSources();
        CloseMIDISources();
    }
    for (KwMidiPortProxy* p : proxies_) {
        // The port goes before the proxy, the same order as in a normal run: ClosePort reports
        // through the callback that Close clears.
        if (p->Has(KWPROXY_PORTOPEN)) p->ClosePort();
        if (p->Has(KWPROXY_OPEN)) p->Close();
        p->SetBus(nullptr);  // the bus and the proxy hold each other
        p->Release();
    }
    for (KwMidiSource* s : sources_) {
        // Sources can still be open here, because CloseAllSources leaves them open while KEEP is
        // set.
        s->CloseSource();
        s->Detach();
        s->Release();
    }
    ClearPreviewFields();
    if (manager_) manager_->Release();
    if (music_) music_->Release();
}

void KwMixerMidi::SetDriverManager(IKWMIDIDriverManager* manager) {
    // The new reference is taken before the old one is dropped, so setting the same manager again
    // cannot destroy it in between.
    if (manager) manager->AddRef();
    if (manager_) manager_->Release();
    manager_ = manager;
}

void KwMixerMidi::SetDirectMusic(IDirectMusic* music) {
    if (music) music->AddRef();
    if (music_) music_->Release();
    music_ = music;
}

// Creates the DirectMusic object on the first request unless SetDirectMusic supplied one, then
// keeps it for later calls. The mixer holds one reference and each successful caller gets its own.
// The creating path needs COM to be initialised on the calling thread.
HRESULT KwMixerMidi::QueryDirectMusic(IDirectMusic** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!music_) {
        const HRESULT hr = CoCreateInstance(CLSID_DirectMusic, nullptr, CLSCTX_INPROC, IID_IDirectMusic,
                                            reinterpret_cast<void**>(&music_));
        if (FAILED(hr)) return hr;
    }
    music_->AddRef();
    *out = music_;
    return S_OK;
}

// Walks every driver class and appends a proxy per output port and a source per input port. It
// adds to the lists without clearing them, so a second call would append the same ports again.
// S_FALSE means there is no manager; running out of memory keeps what was built so far.
HRESULT KwMixerMidi::CreateSynthPortProxies() {
    if (!manager_) return S_FALSE;
    // Set before the enumeration, so that a machine without any MIDI driver still counts as having
    // its (empty) lists and the open and phase calls go through.
    listsMade_ = true;
    IEnumKWMIDIDriverClass* classes = nullptr;
    if (FAILED(manager_->EnumDriverClasses(&classes)) || !classes) return S_OK;
    HRESULT result = S_OK;
    IKWMIDIDriverClass* c = nullptr;
    while (result == S_OK && classes->Next(1, &c, nullptr) == S_OK && c) {
        IEnumMIDIOut* outs = nullptr;
        if (SUCCEEDED(c->EnumOut(&outs)) && outs) {
            IKWMIDIOutPort* port = nullptr;
            while (outs->Next(1, &port, nullptr) == S_OK && port) {
                auto* proxy = new (std::nothrow) KwMidiPortProxy(mixer_, port);
                // The proxy's constructor has taken its own reference through QueryInterface, so
                // the enumerator's reference is no longer needed, even when the allocation failed.
                port->Release();
                if (!proxy) {
                    // The break leaves just the port loop. The result then keeps the inputs from
                    // being read and ends the class loop, while the enumerators and the class are
                    // still released on the way out.
                    result = E_OUTOFMEMORY;
                    break;
                }
                // This reference belongs to proxies_; the destructor or RemoveSynthProxy gives it
                // back.
                proxy->AddRef();
                proxy->SetPreviewMode(FALSE);
                proxy->SetEnabled(TRUE);
                proxies_.push_back(proxy);
            }
            outs->Release();
        }
        IEnumMIDIIn* ins = nullptr;
        if (result == S_OK && SUCCEEDED(c->EnumIn(&ins)) && ins) {
            IKWMIDIInPort* port = nullptr;
            while (ins->Next(1, &port, nullptr) == S_OK && port) {
                auto* source = new (std::nothrow) KwMidiSource(mixer_, port);
                port->Release();
                if (!source) {
                    result = E_OUTOFMEMORY;
                    break;
                }
                source->AddRef();
                sources_.push_back(source);
            }
            ins->Release();
        }
        c->Release();
    }
    classes->Release();
    return result;
}

// --- the outputs --------------------------------------------------------------------------------

HRESULT KwMixerMidi::Tell(DWORD code, LONGLONG time) {
    // Read once into a local, so that the test and the call use the same pointer.
    const KWMIXERMIDIOUTCB callback = outCallback_;
    // With no callback there is nobody to object, so the phase goes on as if the program had
    // agreed.
    if (!callback) return S_OK;
    // The null proxy and the position of -1 mark news about the outputs as a whole; SynthRelay
    // fills in both for news about one proxy.
    return callback(mixer_, code, outContext_, nullptr, -1, 1.0, nullptr, 0, time, 0);
}

// Runs step on every proxy that has all `need` bits and none of `refuse`; stops at the first
// failure and returns it.
template <class Step>
HRESULT KwMixerMidi::ForProxies(DWORD need, DWORD refuse, Step step) {
    // The steps notify the program while the list is being walked, so a callback must not add or
    // remove proxies: that would invalidate the iteration.
    for (KwMidiPortProxy* p : proxies_) {
        const DWORD s = p->State();
        // Every need bit must be set, but a single refuse bit is enough to skip. With need
        // ENABLED|OPEN and refuse STARTSET, a proxy that already has a start is passed over and
        // does not count as a failure.
        if ((s & need) != need || (s & refuse)) continue;
        const HRESULT hr = step(p);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Opens the outputs together with the preview port. S_OK does not prove that anything opened:
// without lists, callback or preview proxy it does nothing, and KWMIDIOUT_OPEN in outFlags_ tells
// the difference.
HRESULT KwMixerMidi::OpenMIDIOutputs(KWMIXERMIDIOUTCB callback, void* context) {
    if (!listsMade_ || !callback || !previewProxy_) return S_OK;
    // Stored before the first Tell, because Tell and SynthRelay both read the callback from here.
    outCallback_ = callback;
    outContext_ = context;
    // The program can refuse the opening by answering with a failure code, which leads to the
    // close below.
    HRESULT hr = Tell(0);
    if (SUCCEEDED(hr)) {
        // The proxy hands `this` back as the context, and SynthRelay casts it to KwMixerMidi; any
        // other pointer here would break the relay.
        hr = ForProxies(KWPROXY_ENABLED, KWPROXY_OPEN, [&](KwMidiPortProxy* p) { return p->Open(&SynthRelay, this); });
    }
    if (SUCCEEDED(hr)) {
        outFlags_ |= KWMIDIOUT_OPEN;
        Tell(14);
        // The preview port is optional: if it fails to open, the outputs stay open and just the
        // PREVIEW_OPEN flag is missing.
        if (previewPort_ && previewPort_->Has(KWPROXY_ENABLED) && !previewPort_->Has(KWPROXY_OPEN) &&
            previewPort_->Open(&SynthRelay, this) == S_OK)
            outFlags_ |= KWMIDIOUT_PREVIEW_OPEN;
        return S_OK;
    }
    // Closes the proxies opened before the failure and forgets the callback, so a failed open can
    // be tried again from scratch.
    CloseMIDIOutputs();
    return hr;
}

HRESULT KwMixerMidi::CloseMIDIOutputs() {
    if (!listsMade_ || !outCallback_) return S_OK;
    // A run still under way lets its ports go first: a proxy closes only over a closed port.
    PlayEnd();
    if (previewPort_) {
        // Closed just when this class opened it; the flag stays set if the close does not return
        // S_OK.
        if ((outFlags_ & KWMIDIOUT_PREVIEW_OPEN) && previewPort_->Close() == S_OK) outFlags_ &= ~KWMIDIOUT_PREVIEW_OPEN;
        Tell(15);
    }
    ForProxies(KWPROXY_OPEN, 0, [](KwMidiPortProxy* p) { return p->Close(); });
    Tell(1);
    // Cleared last, since the proxies' closing notices and Tell(1) still have to reach the
    // program.
    outCallback_ = nullptr;
    outContext_ = nullptr;
    outFlags_ &= ~KWMIDIOUT_OPEN;
    return S_OK;
}

// The same opening without the preview port: it needs no previewProxy_ and sends no code 14. Its
// failure path uses the matching close, which sends no code 15.
HRESULT KwMixerMidi::OpenMIDIOutputsOnly(KWMIXERMIDIOUTCB callback, void* context) {
    if (!listsMade_ || !callback) return S_OK;
    outCallback_ = callback;
    outContext_ = context;
    HRESULT hr = Tell(0);
    if (SUCCEEDED(hr))
        hr = ForProxies(KWPROXY_ENABLED, KWPROXY_OPEN, [&](KwMidiPortProxy* p) { return p->Open(&SynthRelay, this); });
    if (SUCCEEDED(hr)) {
        outFlags_ |= KWMIDIOUT_OPEN;
        return S_OK;
    }
    CloseMIDIOutputsOnly();
    return hr;
}

HRESULT KwMixerMidi::CloseMIDIOutputsOnly() {
    if (!listsMade_ || !outCallback_) return S_OK;
    PlayEnd();
    ForProxies(KWPROXY_OPEN, 0, [](KwMidiPortProxy* p) { return p->Close(); });
    Tell(1);
    outCallback_ = nullptr;
    outContext_ = nullptr;
    outFlags_ &= ~KWMIDIOUT_OPEN;
    return S_OK;
}

template <class Step>
HRESULT KwMixerMidi::Phase(LONG before, DWORD after, LONGLONG time, DWORD need, DWORD refuse, Step step,
                           HRESULT (KwMixerMidi::*undo)(), DWORD set, DWORD clear) {
    // Closed outputs are not an error: the phase succeeds without setting its flag, so transport
    // code may call it whether or not MIDI is in use.
    if (!listsMade_ || !outCallback_) return S_OK;
    // A negative `before` means the phase has no opening announcement. Otherwise the program may
    // veto here, before any proxy is touched.
    HRESULT hr = before >= 0 ? Tell(DWORD(before), time) : S_OK;
    if (SUCCEEDED(hr)) hr = ForProxies(need, refuse, step);
    if (SUCCEEDED(hr)) hr = Tell(after, time);
    // Any failure lands here, including a refusal of the `after` notice once all proxies have made
    // the step. The undo's own result is dropped so the caller sees the original cause.
    if (FAILED(hr)) {
        (this->*undo)();
        return hr;
    }
    // Reached once everything agreed, so a flag in outFlags_ stands for a completed phase. A phase
    // that matched no proxy also completes.
    outFlags_ = (outFlags_ & ~clear) | set;
    return S_OK;
}

HRESULT KwMixerMidi::PrepareOutputs(LONGLONG position) {
    return Phase(2, 3, position, KWPROXY_ENABLED | KWPROXY_OPEN, KWPROXY_STARTSET,
                 [&](KwMidiPortProxy* p) { return p->SetStart(position); }, &KwMixerMidi::UnprepareOutputs,
                 KWMIDIOUT_PREPARED, 0);
}

HRESULT KwMixerMidi::UnprepareOutputs() {
    if (!listsMade_ || !outCallback_) return S_OK;
    // Selects by STARTSET alone, so a proxy disabled since the prepare loses its start as well.
    ForProxies(KWPROXY_STARTSET, 0, [](KwMidiPortProxy* p) { return p->ClearStart(); });
    outFlags_ &= ~KWMIDIOUT_PREPARED;
    return S_OK;
}

HRESULT KwMixerMidi::ArmOutputs() {
    // STARTSET in the need mask ties arming to a prior prepare: a proxy that was given no start
    // keeps its port closed.
    return Phase(-1, 4, 0, KWPROXY_ENABLED | KWPROXY_OPEN | KWPROXY_STARTSET, KWPROXY_PORTOPEN,
                 [](KwMidiPortProxy* p) { return p->OpenPort(); }, &KwMixerMidi::DisarmOutputs, KWMIDIOUT_ARMED, 0);
}

HRESULT KwMixerMidi::DisarmOutputs() {
    if (!listsMade_ || !outCallback_) return S_OK;
    // Asks just for an open port, not for ENABLED, so that an output switched off during the run
    // still gets its port closed.
    const HRESULT hr = ForProxies(KWPROXY_PORTOPEN, 0, [](KwMidiPortProxy* p) { return p->ClosePort(); });
    Tell(5);
    outFlags_ &= ~KWMIDIOUT_ARMED;
    return hr;
}

HRESULT KwMixerMidi::CueOutputs(LONGLONG position) {
    // Shares the closing code 4 with ArmOutputs; the time passed along is the cue position here,
    // where arming passes 0.
    return Phase(-1, 4, position, KWPROXY_ENABLED | KWPROXY_OPEN | KWPROXY_PORTOPEN, KWPROXY_PREROLLED,
                 [&](KwMidiPortProxy* p) { return p->Preroll(position); }, &KwMixerMidi::StopOutputs, KWMIDIOUT_CUED,
                 0);
}

HRESULT KwMixerMidi::StartOutputs() {
    // On success CUED gives way to RUNNING, so a second PlayStart finds no cue and does nothing.
    return Phase(6, 7, 0, KWPROXY_PREROLLED, 0, [](KwMidiPortProxy* p) { return p->Start(); },
                 &KwMixerMidi::StopOutputs, KWMIDIOUT_RUNNING, KWMIDIOUT_CUED);
}

HRESULT KwMixerMidi::StopOutputs() {
    if (!listsMade_ || !outCallback_) return S_OK;
    Tell(8);
    // Takes the proxies that are actually running. The CUED flag is left to PlayStop.
    const HRESULT hr = ForProxies(KWPROXY_RUNNING, 0, [](KwMidiPortProxy* p) { return p->Stop(); });
    // Sent even when a port refused to stop; the failure is reported through the return value
    // instead.
    Tell(9);
    outFlags_ &= ~KWMIDIOUT_RUNNING;
    return hr;
}

// --- the outputs in the play run ------------------------------------------------------------------

HRESULT KwMixerMidi::PlayPrepare(LONGLONG position) {
    // Without open outputs the run simply goes on without MIDI.
    if (!(outFlags_ & KWMIDIOUT_OPEN)) return S_OK;
    // A run that begins while another stands prepared begins from the start.
    if (outFlags_ & (KWMIDIOUT_PREPARED | KWMIDIOUT_ARMED)) PlayEnd();
    HRESULT hr = PrepareOutputs(position);
    if (SUCCEEDED(hr)) hr = ArmOutputs();
    // ArmOutputs undoes just its own phase when it fails. PlayEnd then finds PREPARED still set
    // and clears the starts too.
    if (FAILED(hr)) PlayEnd();
    return hr;
}

HRESULT KwMixerMidi::RenderPrepare(LONGLONG position) {
    if (!(outFlags_ & KWMIDIOUT_OPEN)) return S_OK;
    if (outFlags_ & (KWMIDIOUT_PREPARED | KWMIDIOUT_ARMED)) PlayEnd();
    // A proxy without a start is never armed, cued or started: the device ports sit it out.
    HRESULT hr = Phase(2, 3, position, KWPROXY_ENABLED | KWPROXY_OPEN, KWPROXY_STARTSET,
                       [&](KwMidiPortProxy* p) { return p->Bus() ? p->SetStart(position) : S_OK; },
                       &KwMixerMidi::UnprepareOutputs, KWMIDIOUT_PREPARED, 0);
    if (SUCCEEDED(hr)) hr = ArmOutputs();
    if (FAILED(hr)) PlayEnd();
    return hr;
}

HRESULT KwMixerMidi::PlayCue(LONGLONG position) {
    // A cue needs ports opened by PlayPrepare or RenderPrepare, and it must not disturb a run
    // already playing.
    if (!(outFlags_ & KWMIDIOUT_ARMED) || (outFlags_ & KWMIDIOUT_RUNNING)) return S_OK;
    // No position: where play stands.
    LONGLONG at = position;
    // The mixer is asked just for a negative position, and a missing mixer, a failed call or a
    // negative answer all end at 0. PlayCue(-1) with play time 5000 cues at 5000, while
    // PlayCue(300) stays at 300.
    if (at < 0 && (!mixer_ || FAILED(mixer_->GetPlayTime(&at)) || at < 0)) at = 0;
    // A cue after a seek plays from the new place: the ports' fills count on from there.
    for (KwMidiPortProxy* p : proxies_)
        if (p->Has(KWPROXY_PORTOPEN) && !p->Has(KWPROXY_PREROLLED) && p->RunningTime() != at)
            p->SetPosition(at, 0, nullptr, 0);
    // Comes after the repositioning because the ports' fills are stamped from the running time,
    // which Stop resets to 0. Cueing at 5000 after a stop finds 0, sets 5000 and then prerolls;
    // without that step the first buffers would be stamped from 0.
    return CueOutputs(at);
}

HRESULT KwMixerMidi::PlayStart() {
    if (!(outFlags_ & KWMIDIOUT_CUED)) return S_OK;
    return StartOutputs();
}

HRESULT KwMixerMidi::PlayStop() {
    if (!(outFlags_ & (KWMIDIOUT_CUED | KWMIDIOUT_RUNNING))) return S_OK;
    const HRESULT hr = StopOutputs();
    // StartOutputs has already swapped CUED for RUNNING, so this matters for a cue that was never
    // started.
    outFlags_ &= ~KWMIDIOUT_CUED;
    return hr;
}

// Takes a run down in the reverse order of its making: stop, close the ports, clear the starts.
// Each part checks its own flag, so it may be called at any stage, even with nothing under way.
HRESULT KwMixerMidi::PlayEnd() {
    HRESULT hr = PlayStop();
    if (outFlags_ & KWMIDIOUT_ARMED) {
        const HRESULT r = DisarmOutputs();
        // A failed stop does not prevent the ports from being closed; the first failure is the one
        // returned.
        if (SUCCEEDED(hr)) hr = r;
    }
    if (outFlags_ & KWMIDIOUT_PREPARED) UnprepareOutputs();
    return hr;
}

// Passes the loop to every open proxy. Their results are ignored on purpose of the return value
// here: SetLoop answers S_FALSE even after taking the loop.
HRESULT KwMixerMidi::LoopOutputs(LONGLONG anchor, const _tag_looppoint* loop) {
    if (!loop) return S_FALSE;
    for (KwMidiPortProxy* p : proxies_)
        if (p->Has(KWPROXY_OPEN)) p->SetLoop(anchor, loop);
    return S_OK;
}

// The interface names run crosswise to the lists: the In enumerator walks the proxies, and
// EnumMIDIOut below walks the sources.
HRESULT KwMixerMidi::EnumMIDIIn(IEnumMIDIMixerIn** out) {
    return MakeEnum(new (std::nothrow) KwMixerMidiEnumImpl<IKWMIDIMixerOut, KwMidiPortProxy, IEnumMIDIMixerIn>(
                        proxies_, IID_IEnumMIDIMixerIn),
                    IID_IEnumMIDIMixerIn, out);
}

HRESULT KwMixerMidi::EnumMIDIOut(IEnumMIDIMixerOut** out) {
    return MakeEnum(new (std::nothrow) KwMixerMidiEnumImpl<IKWMixerMIDIOut, KwMidiSource, IEnumMIDIMixerOut>(
                        sources_, IID_IEnumMIDIMixerOut),
                    IID_IEnumMIDIMixerOut, out);
}

// Adds a proxy for a port or soft synth, tied to a bus if one is given. The pointer returned in
// out is borrowed: the list owns the reference, so the caller must not release it.
HRESULT KwMixerMidi::AddSynthProxy(IUnknown* port, KwBusNode* bus, KwMidiPortProxy** out) {
    if (out) *out = nullptr;
    auto* proxy = new (std::nothrow) KwMidiPortProxy(mixer_, port);
    if (!proxy) return E_OUTOFMEMORY;
    proxy->AddRef();
    proxy->SetPreviewMode(FALSE);
    proxy->SetEnabled(TRUE);
    proxies_.push_back(proxy);
    // Lets the outputs be opened with just this proxy, even if no driver manager was ever set.
    listsMade_ = true;
    if (bus) {
        proxy->SetBus(bus);
        bus->SetMidiPort(proxy);
    }
    // A proxy added while the outputs are open is opened at once, but it has no start and no open
    // port, so it joins in at the next prepare.
    if ((outFlags_ & KWMIDIOUT_OPEN) && outCallback_) proxy->Open(&SynthRelay, this);
    if (out) *out = proxy;
    return S_OK;
}

// Finds the proxy by the id of its bus. Proxies without a bus never match, so the plain device
// outputs cannot be removed this way; S_FALSE means no match.
HRESULT KwMixerMidi::RemoveSynthProxy(LONG id) {
    auto it = std::find_if(proxies_.begin(), proxies_.end(),
                           [&](KwMidiPortProxy* p) { return p->Bus() && p->Bus()->GetId() == id; });
    if (it == proxies_.end()) return S_FALSE;
    // Taken before the erase, which invalidates the iterator. Once out of the list the proxy is no
    // longer reached by the phases, while the list's reference keeps it alive until the Release
    // below.
    KwMidiPortProxy* p = *it;
    proxies_.erase(it);
    if (p->Has(KWPROXY_PORTOPEN)) p->ClosePort();
    if (p->Has(KWPROXY_OPEN)) p->Close();
    p->SetBus(nullptr);
    p->Release();
    return S_OK;
}

HRESULT KwMixerMidi::ReplaceSynth(KwBusNode* bus, IUnknown* synth) {
    if (!bus) return E_POINTER;
    // The old proxy goes first, and S_FALSE for a bus that had none is fine. If adding the new one
    // then runs out of memory, the bus is left without a proxy. A null synth means just the
    // removal.
    RemoveSynthProxy(bus->GetId());
    return synth ? AddSynthProxy(synth, bus, nullptr) : S_OK;
}

// --- the sources --------------------------------------------------------------------------------

HRESULT KwMixerMidi::SendSources(DWORD code, ULONG_PTR a, ULONG_PTR b) {
    const KWMIXERMIDICB callback = sourceCallback_;
    if (!callback) return S_OK;
    // The first 0xFFFFFFFF stands where SourceRelay passes a source's id, marking news about all
    // sources together.
    return callback(mixer_, code, sourceContext_, a, b, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
}

HRESULT KwMixerMidi::OpenMIDISources(KWMIXERMIDICB callback, void* context) {
    sourceCallback_ = callback;
    sourceContext_ = context;
    // A refusal from the program ends the opening before any source is attached.
    HRESULT hr = SendSources(KWMIDISRC_ATTACHED, 0, ULONG_PTR(-1));
    if (FAILED(hr)) {
        CloseMIDISources();
        return hr;
    }
    for (KwMidiSource* s : sources_) {
        const DWORD f = s->Flags();
        if (!(f & KWMIDISRC_ENABLED) || (f & KWMIDISRC_ATTACHEDBIT)) continue;
        hr = s->Attach(&SourceRelay, this);
        // Leaves the callback and the sources attached so far in place, without the ATTACHED flag,
        // so OpenAllSources declines until a later open succeeds; CloseMIDISources detaches them.
        if (FAILED(hr)) return hr;
    }
    sourceFlags_ |= KWMIDISRCS_ATTACHED;
    return S_OK;
}

HRESULT KwMixerMidi::CloseMIDISources() {
    if (!manager_ && !listsMade_) return S_OK;
    if (!sourceCallback_) return E_UNEXPECTED;
    // Detaches every source regardless of its flags, while the callback is still set, so that
    // anything reported on the way still reaches the program.
    for (KwMidiSource* s : sources_) s->Detach();
    const HRESULT hr = SendSources(KWMIDISRC_DETACHED, 0, 0);
    sourceCallback_ = nullptr;
    sourceContext_ = nullptr;
    sourceFlags_ &= ~KWMIDISRCS_ATTACHED;
    return hr;
}

HRESULT KwMixerMidi::OpenAllSources() {
    if (!sourceCallback_ || !(sourceFlags_ & KWMIDISRCS_ATTACHED)) return S_FALSE;
    if (sourceFlags_ & KWMIDISRCS_OPEN) return S_OK;
    HRESULT hr = SendSources(KWMIDISRC_OPENED, 0, 0);
    if (FAILED(hr)) return hr;
    bool opened = false;
    for (KwMidiSource* s : sources_) {
        const DWORD f = s->Flags();
        const DWORD need = KWMIDISRC_ENABLED | KWMIDISRC_ATTACHEDBIT;
        if ((f & need) != need) continue;
        if (f & KWMIDISRC_OPEN) {
            // Under KEEP, CloseAllSources clears the mixer's OPEN flag but leaves the sources
            // open. They have to count here, or the next open would report that nothing opened.
            if (sourceFlags_ & KWMIDISRCS_KEEP) opened = true;
            continue;
        }
        hr = s->Reopen();
        if (FAILED(hr)) break;
        // The flag is checked again because a successful Reopen alone is not taken as proof that
        // the source is open.
        if (s->Flags() & KWMIDISRC_OPEN) opened = true;
    }
    // Recorded before the failure is returned, so CloseAllSources will still close the sources
    // that did open.
    if (opened) sourceFlags_ |= KWMIDISRCS_OPEN;
    if (FAILED(hr)) return hr;
    return opened ? S_OK : S_FALSE;
}

HRESULT KwMixerMidi::CloseAllSources() {
    if (!sourceCallback_ || !(sourceFlags_ & KWMIDISRCS_OPEN)) return S_FALSE;
    if (sourceFlags_ & KWMIDISRCS_KEEP) {
        sourceFlags_ &= ~KWMIDISRCS_OPEN;
        return S_OK;
    }
    HRESULT hr = SendSources(KWMIDISRC_CLOSED, 0, 0);
    // The program can refuse the closing, in which case sources and flags stay as they were.
    if (FAILED(hr)) return hr;
    for (KwMidiSource* s : sources_) {
        const DWORD need = KWMIDISRC_ENABLED | KWMIDISRC_ATTACHEDBIT | KWMIDISRC_OPEN;
        if ((s->Flags() & need) != need) continue;
        if (s->Flags() & KWMIDISRC_STARTED) s->Stop();
        const HRESULT r = s->CloseSource();
        // One source failing does not keep the others open; the last failure is returned.
        if (FAILED(r)) hr = r;
    }
    sourceFlags_ &= ~KWMIDISRCS_OPEN;
    return hr;
}

HRESULT KwMixerMidi::PauseAllSources(bool skipKept) {
    bool paused = false;
    for (KwMidiSource* s : sources_) {
        const DWORD f = s->Flags();
        const DWORD need = KWMIDISRC_ENABLED | KWMIDISRC_ATTACHEDBIT | KWMIDISRC_OPEN;
        // Skips a source that is already paused and not running. A started one is paused even if
        // its PAUSED bit is set.
        if ((f & need) != need || ((f & KWMIDISRC_PAUSED) && !(f & KWMIDISRC_STARTED))) continue;
        if (skipKept && (sourceFlags_ & KWMIDISRCS_KEEP) && (f & KWMIDISRC_STARTED)) continue;
        // Stops at the first failure, yet the call still answers S_OK if an earlier source was
        // paused.
        if (FAILED(s->Pause())) break;
        paused = true;
    }
    if (paused)
        sourceFlags_ |= KWMIDISRCS_RESULT;
    else
        sourceFlags_ &= ~KWMIDISRCS_RESULT;
    return paused ? S_OK : S_FALSE;
}

HRESULT KwMixerMidi::StartAllSources() {
    bool started = false;
    for (KwMidiSource* s : sources_) {
        const DWORD f = s->Flags();
        // A source left running under KEEP counts as started without being touched.
        if ((f & KWMIDISRC_STARTED) && (sourceFlags_ & KWMIDISRCS_KEEP)) {
            started = true;
            continue;
        }
        const DWORD need = KWMIDISRC_ENABLED | KWMIDISRC_ATTACHEDBIT | KWMIDISRC_OPEN | KWMIDISRC_PAUSED;
        // Starting needs the PAUSED bit, and either 0x10 or STARTED rules the source out. A source
        // that is open but not paused is therefore passed over.
        if ((f & need) != need || (f & (0x10 | KWMIDISRC_STARTED))) continue;
        // Just S_OK counts as started; a failure or S_FALSE moves on to the next source.
        if (s->Start() == S_OK) started = true;
    }
    if (started) {
        sourceFlags_ = (sourceFlags_ | KWMIDISRCS_STARTED) & ~KWMIDISRCS_RESULT;
    } else {
        sourceFlags_ = (sourceFlags_ & ~KWMIDISRCS_STARTED) | KWMIDISRCS_RESULT;
    }
    return started ? S_OK : S_FALSE;
}

HRESULT KwMixerMidi::StopAllSources() {
    if (sourceFlags_ & KWMIDISRCS_KEEP) {
        // Under KEEP the sources run on; just the mixer's own flag changes, and StartAllSources
        // later finds them still started.
        sourceFlags_ &= ~KWMIDISRCS_STARTED;
        return S_OK;
    }
    bool stopped = false;
    for (KwMidiSource* s : sources_) {
        const DWORD f = s->Flags();
        const DWORD need = KWMIDISRC_ENABLED | KWMIDISRC_ATTACHEDBIT | KWMIDISRC_OPEN;
        if ((f & need) != need) continue;
        // A paused source is worth stopping too, unless bit 0x10 is set; then STARTED alone
        // decides.
        const bool paused = (f & KWMIDISRC_PAUSED) && !(f & 0x10);
        if (!paused && !(f & KWMIDISRC_STARTED)) continue;
        if (s->Stop() == S_OK) stopped = true;
    }
    sourceFlags_ &= ~KWMIDISRCS_STARTED;
    return stopped ? S_OK : S_FALSE;
}

// Changes no source by itself; the flag is read by the next open, close, pause, start or stop.
void KwMixerMidi::SetKeepSources(bool keep) {
    if (keep)
        sourceFlags_ |= KWMIDISRCS_KEEP;
    else
        sourceFlags_ &= ~KWMIDISRCS_KEEP;
}

// --- relays -------------------------------------------------------------------------------------

HRESULT KwMixerMidi::SourceRelay(IKWMixerMIDIOut* source, DWORD code, void* context, ULONG_PTR a, ULONG_PTR b,
                                 DWORD c, DWORD d, DWORD e) {
    // Codes outside the range are turned away before the context is touched.
    if (code < KWMIDISRC_ATTACHED || code > 46) return E_NOTIMPL;
    auto* self = static_cast<KwMixerMidi*>(context);
    const KWMIXERMIDICB callback = self->sourceCallback_;
    if (!callback) return S_OK;
    return callback(self->mixer_, code, self->sourceContext_, a, b, source->GetId(), c, d, e);
}

LONG KwMixerMidi::SynthRelay(IKWMIDIMixerOut* proxy, ULONG code, void* context, LONG, void* data, ULONG size, ULONG,
                             KWNANOTIME time1, KWNANOTIME time2) {
    // Lets through 0 to 27, 30 to 33 and 47. The rest, such as 28, 29 or 34, are answered with
    // S_OK and never reach the program.
    if (!((code <= 27) || (code >= 30 && code <= 33) || code == 47)) return S_OK;
    auto* self = static_cast<KwMixerMidi*>(context);
    const KWMIXERMIDIOUTCB callback = self->outCallback_;
    if (!callback) return S_OK;
    LONGLONG position = -1;
    // Reset on any answer but S_OK, since the call may have written to the variable; -1 tells the
    // program that no play time is known.
    if (self->mixer_ && self->mixer_->GetPlayTime(&position) != S_OK) position = -1;
    // The program's answer goes back to the proxy, where it matters: a failure makes Open fail,
    // and for a fill it decides what the port is told.
    return callback(self->mixer_, code, self->outContext_, proxy, position, 1.0, data, size, time1, time2);
}
