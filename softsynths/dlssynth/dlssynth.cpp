// One DLS synth: a MIDI output port and a soft synth in one object. The engine's MIDI port proxy
// opens it and fills its event buffer block by block; the synth bus prepares it with the mix
// format and block length and asks it to render each block. Inside, a port of DirectMusic's
// software synthesizer plays the events with the instruments of the synth's voice set and
// renders into the synth's own sink. The mixing thread renders; messages sent from any other
// thread reach it through a bounded lock-free queue that the render empties into the event
// buffers, and a cue is handed over the same way. Opening, closing and starting or stopping live
// play swap the event buffers under the synth's lock, which the render only tries: a block that
// finds it taken is silence, so the render never waits for another thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "kernel/audio/convert.h"
#include "platform/proppage.h"
#include "platform/text.h"
#include "softsynths/dlssynth/dlssynth.h"
#include "softsynths/common/synthqueue.h"

namespace dls {

namespace {

constexpr DWORD kEventBufferBytes = 65536;
// The message with which Render asks the callback to fill the next event block. Open and Close
// call the same callback with 0 and 1.
constexpr ULONG kBlockMessage = 969;

// Synth flags.
constexpr DWORD kOpen = 0x1, kCued = 0x2, kStarted = 0x4, kLive = 0x8, kSinkActive = 0x10, kDownloaded = 0x20,
                kFlagA = 0x40, kFlagB = 0x80, kThruMuted = 0x100;

LONGLONG Round(double v) { return std::llround(v); }

// A steady clock, so setting the system time does not shift message times. Its start is arbitrary;
// differences between two readings are what counts.
LONGLONG NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The block event buffer handed to the proxy: a DirectMusic music buffer.
class DlsEventBuffer final : public KwComObject<MidiEventBuffer> {
public:
    static HRESULT Create(IDirectMusic8* music, DWORD bytes, DlsEventBuffer** out) {
        *out = nullptr;
        // Requests under 1024 bytes are refused. The caller gets a buffer that already carries one
        // reference.
        if (bytes < 1024) return E_INVALIDARG;
        DMUS_BUFFERDESC desc{sizeof(DMUS_BUFFERDESC), 0, KSDATAFORMAT_SUBTYPE_DIRECTMUSIC, bytes};
        IDirectMusicBuffer* buffer = nullptr;
        const HRESULT hr = music->CreateMusicBuffer(&desc, &buffer, nullptr);
        if (FAILED(hr)) return hr;
        auto* made = new (std::nothrow) DlsEventBuffer(buffer, bytes);
        if (!made) {
            // No wrapper exists yet to own the music buffer, so it is released by hand.
            buffer->Release();
            return E_OUTOFMEMORY;
        }
        made->AddRef();
        *out = made;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_MidiEventBuffer);
    }
    HRESULT STDMETHODCALLTYPE GetFormatID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5(ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Clear(ULONG, ULONG) override { return buffer_->Flush(); }
    HRESULT STDMETHODCALLTYPE AddShortEvent(KWNANOTIME time, ULONG event, ULONG) override {
        // Events go to channel group 1. Prepare sets the port up with kGroups groups, so the
        // number here has to stay within that.
        return PackAnswer(buffer_->PackStructured(time, 1, event));
    }
    HRESULT STDMETHODCALLTYPE AddLongEvent(KWNANOTIME time, ULONG length, const void* data, ULONG) override {
        return PackAnswer(buffer_->PackUnstructured(time, 1, length, static_cast<LPBYTE>(const_cast<void*>(data))));
    }
    HRESULT STDMETHODCALLTYPE Reserved10(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    // The buffer does not send itself: Render passes it to the synthesizer through PlayOn.
    HRESULT STDMETHODCALLTYPE Submit(KWNANOTIME) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDuration(KWNANOTIME* out) override {
        if (!out) return E_POINTER;
        *out = 0;
        // Three outcomes: a length above zero with S_OK; events that span no time, with another
        // success code; and an empty buffer. Render shortens a block on S_OK alone, so the second
        // case leaves the block's length as it was.
        buffer_->TotalTime(out);
        if (*out != 0) return S_OK;
        return Used() ? static_cast<HRESULT>(0x0004E014u) : KWMIDI_S_NOTHING;
    }
    HRESULT STDMETHODCALLTYPE SetStartTime(KWNANOTIME time) override {
        base_ = time;
        return buffer_->SetStartTime(time);
    }
    HRESULT STDMETHODCALLTYPE GetStartTime(KWNANOTIME* out) override {
        if (!out) return E_POINTER;
        *out = base_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTimeOffset(const KWNANOTIME*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTimeOffset(KWNANOTIME*) override { return S_FALSE; }

    DWORD Used() const {
        DWORD used = 0;
        buffer_->GetUsedBytes(&used);
        return used;
    }
    // Counted against the size asked for in Create. Render compares it with a small reserve to
    // tell whether the buffer filled up.
    DWORD Free() const { return size_ - Used(); }
    void Empty() { buffer_->Flush(); }
    // Hands the events to the synthesizer and empties the buffer.
    void PlayOn(IDirectMusicSynth* synth) {
        const DWORD used = Used();
        // The flush below happens even without a synthesizer, so waiting events are then dropped
        // and do not pile up.
        if (used && synth) {
            LPBYTE raw = nullptr;
            REFERENCE_TIME start = 0;
            buffer_->GetRawBufferPtr(&raw);
            buffer_->GetStartTime(&start);
            synth->PlayBuffer(start, raw, used);
        }
        buffer_->Flush();
    }

private:
    DlsEventBuffer(IDirectMusicBuffer* buffer, DWORD size) : buffer_(buffer), size_(size) {}
    ~DlsEventBuffer() override { buffer_->Release(); }
    // Both special cases become success codes, so a full buffer or an early event does not look
    // like a failure. A caller that cares about a lost event has to test for S_FALSE.
    static HRESULT PackAnswer(HRESULT hr) {
        if (hr == E_OUTOFMEMORY) return S_FALSE;  // full: the event is lost
        if (hr == DMUS_E_EVENT_TIME_BEFORE_START) return S_OK;
        return hr;
    }
    IDirectMusicBuffer* buffer_;
    DWORD size_;
    KWNANOTIME base_ = 0;
};

// A message on its way from a sending thread to the render.
struct QueuedMessage {
    // Play time in units of 100 ns, 10,000,000 to the second, measured on the synth's own time
    // line and not on the clock.
    KWNANOTIME time;
    ULONG message;
    bool transport;  // for the transport's buffer, else the live one
};
using MessageQueue = synthqueue::MessageQueue<QueuedMessage>;

}  // namespace

class DlsSynth;

// The synth's sink: the synthesizer renders into it when the synth asks.
class DlsSynthSink final : public KwComObject<IDirectMusicSynthSink> {
public:
    explicit DlsSynthSink(DlsSynth* synth) : synth_(synth) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IDirectMusicSynthSink);
    }
    HRESULT STDMETHODCALLTYPE Init(IDirectMusicSynth* synth) override;
    HRESULT STDMETHODCALLTYPE SetMasterClock(IReferenceClock*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetLatencyClock(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Activate(BOOL enable) override;
    HRESULT STDMETHODCALLTYPE SampleToRefTime(LONGLONG sample, REFERENCE_TIME* time) override;
    HRESULT STDMETHODCALLTYPE RefTimeToSample(REFERENCE_TIME time, LONGLONG* sample) override;
    HRESULT STDMETHODCALLTYPE SetDirectSound(IDirectSound*, IDirectSoundBuffer*) override { return S_OK; }
    // Answers zero frames: the sink asks for no buffer of its own, because DlsSynth::Render calls
    // the synthesizer directly.
    HRESULT STDMETHODCALLTYPE GetDesiredBufferSize(LPDWORD frames) override {
        if (frames) *frames = 0;
        return S_OK;
    }

private:
    // Not counted: the synth owns the sink, and a counted pointer back would keep both alive for
    // good.
    DlsSynth* synth_;
};

// The synth's second interface: its voice set and its state.
class DlsOutPort2 final : public KwComObject<IKWMIDIOutPort2> {
public:
    explicit DlsOutPort2(DlsSynth* synth) : synth_(synth) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override;
    HRESULT STDMETHODCALLTYPE GetModel(EMIDIDRVMODEL* out) override {
        if (!out) return E_POINTER;
        *out = MIDIDRV_SOFTSYNTH;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved5(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryCollectionManager(void** out) override;
    HRESULT STDMETHODCALLTYPE SetVoiceSet(const void* record) override;
    HRESULT STDMETHODCALLTYPE GetVoiceSet(void* record) override;
    HRESULT STDMETHODCALLTYPE Reserved9(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved10(ULONG, ULONG, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved11(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SaveState(IStream* stream) override;
    HRESULT STDMETHODCALLTYPE LoadState(IStream* stream) override;

    // Not counted, and public so that the synth's destructor can clear it. Others may hold this
    // object longer than the synth lives, so methods that need the synth test for null first.
    DlsSynth* synth_;
};

class DlsSynth final : public KwComObject<IKWMIDIOutPort, IKWSoftSynth> {
public:
    DlsSynth(DlsSynthClass* owner, IDirectMusic8* music) : owner_(owner), music_(music) {
        music_->AddRef();
        manager_ = owner->Manager();
        if (manager_) manager_->AddRef();
        current_.size = sizeof current_;
    }

    // Separate from the constructor because it can fail. The sink and the second interface must
    // exist before the synth is handed out, since QueryInterface and Prepare use them untested.
    HRESULT Init() {
        caps_ = owner_->PortCaps();
        if (caps_.guidPort == GUID_NULL) return E_UNEXPECTED;
        sink_ = new (std::nothrow) DlsSynthSink(this);
        port2_ = new (std::nothrow) DlsOutPort2(this);
        if (!sink_ || !port2_) return E_OUTOFMEMORY;
        sink_->AddRef();
        port2_->AddRef();
        if (manager_) {
            DlsCollectionRecord d{};
            d.size = sizeof d;
            // The default set is optional here: its result is ignored and the synth is made
            // without one. With no port yet, UseSet loads the collection and leaves the download
            // to Prepare.
            if (manager_->GetDefaultCollection(&d) == S_OK) UseRecord(d);
        }
        return S_OK;
    }

    // --- IKWMIDIOutPort ---
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IKWMIDIOutPort2) return port2_->QueryInterface(iid, out);
        return Answer(iid, out, IID_IKWMIDIOutPort, IID_IKWSoftSynth);
    }
    HRESULT STDMETHODCALLTYPE QueryPortInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Reaches the objects around the synth: its second interface, its class, the manager, and
        // a property page that is made anew on each call. The class can no longer be reached once
        // Orphan has cleared owner_.
        if (iid == IID_IKWMIDIOutPort2) return port2_->QueryInterface(iid, out);
        if (iid == IID_IKWSoftSynthClass && owner_) return owner_->QueryInterface(iid, out);
        if (iid == IID_DlsCollectionManager && manager_) return manager_->QueryInterface(iid, out);
        if (iid == IID_IPropertyPage) return DlsPages_CreateVoicesPage(iid, out);
        return E_NOINTERFACE;
    }
    LONG STDMETHODCALLTYPE GetDeviceID() override { return -1; }
    HRESULT STDMETHODCALLTYPE GetPortID(GUID* out) override {
        if (!out) return E_POINTER;
        *out = portId_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPortID(const GUID* id) override {
        if (!id) return E_POINTER;
        portId_ = *id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override {
        if (!buf || !size) return E_POINTER;
        LoadText(1032, buf, int(size));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetModel(EMIDIDRVMODEL* out) override {
        if (!out) return E_POINTER;
        *out = MIDIDRV_SOFTSYNTH;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Open(LONG, KWNANOTIME, MidiOutCallback callback, void* context, ULONG) override {
        DlsEventBuffer* buffer = nullptr;
        // Allocated before the lock is taken, so a render that meets the lock loses as little time
        // to silence as possible.
        HRESULT hr = DlsEventBuffer::Create(music_, kEventBufferBytes, &buffer);
        if (FAILED(hr)) return hr;
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (transport_) transport_->Release();
            transport_ = buffer;
            callback_ = callback;
            context_ = context;
            cue_ = reached_ = 0;
        }
        // Called after the lock is released: the mutex is not recursive, so a callback that came
        // back into Close or StartImmediate would otherwise hang.
        hr = callback ? callback(this, 0, context, nullptr, 0) : S_OK;
        if (hr >= 0) {
            flags_ |= kOpen;
            return S_OK;
        }
        // Close answers KWMIDI_E_WRONGSTATE unless kOpen is set, so the flag goes on first to let
        // it undo the refused opening.
        flags_ |= kOpen;
        Close();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        if (!(flags_ & kOpen)) return KWMIDI_E_WRONGSTATE;
        if (callback_) {
            const HRESULT hr = callback_(this, 1, context_, nullptr, 0);
            // The callback can refuse the closing; the port then stays open with its buffer and
            // callback unchanged.
            if (hr < 0) return hr;
        }
        // Waits for a block that is being rendered, which holds this lock and may be using the
        // buffer and the callback.
        std::lock_guard<std::mutex> lock(lock_);
        flags_ &= ~kOpen;
        callback_ = nullptr;
        context_ = nullptr;
        if (transport_) transport_->Release();
        transport_ = nullptr;
        return S_OK;
    }
    // Ignores the time it is given: play goes on from where the last Preroll or render left the
    // positions. Cued turns into started in one store, so the render sees no moment with neither
    // flag.
    HRESULT STDMETHODCALLTYPE Start(KWNANOTIME) override {
        flags_ = (flags_ & ~kCued) | kStarted;
        return S_OK;
    }
    // Clears the flag and nothing else. Unless the synth is cued or live, the next Render is
    // silent and drops waiting messages.
    HRESULT STDMETHODCALLTYPE Stop() override {
        flags_ &= ~kStarted;
        return S_OK;
    }
    // Cue: the position the next start plays from.
    HRESULT STDMETHODCALLTYPE Preroll(KWNANOTIME position) override {
        // The render moves its positions to the cue before its next block; until then messages
        // are timed from the cue.
        cue_.store(position, std::memory_order_relaxed);
        // The release pairs with the acquiring loads in Render and Reached: whoever sees the new
        // count also sees the position stored above. Several cues before one block merge, so with
        // 5 given and 3 taken the render applies the latest position once and records 5.
        cuesGiven_.fetch_add(1, std::memory_order_release);
        if (port_) {
            port_->Activate(FALSE);
            port_->Activate(TRUE);
        }
        flags_ |= kCued;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StartImmediate() override {
        if (flags_ & kLive) return S_OK;
        DlsEventBuffer* buffer = nullptr;
        const HRESULT hr = DlsEventBuffer::Create(music_, kEventBufferBytes, &buffer);
        if (FAILED(hr)) return hr;
        {
            std::lock_guard<std::mutex> lock(lock_);
            if (live_) live_->Release();
            live_ = buffer;
            reached_ = liveCount_ = 0;
            // Starts the clock that SendShortMsg counts from, so messages sent before the first
            // live block already get sensible times.
            renderMs_ = NowMs();
            live_->SetStartTime(0);
        }
        if (port_) {
            port_->Activate(FALSE);
            port_->Activate(TRUE);
        }
        // Set last, when the buffer is in place. From here on messages are accepted and Render
        // takes its live path.
        flags_ |= kLive;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE StopImmediate() override {
        if (!(flags_ & kLive)) return S_OK;
        // The lock keeps the buffer from being released while a block is playing it.
        std::lock_guard<std::mutex> lock(lock_);
        if (live_) live_->Release();
        live_ = nullptr;
        reached_ = liveCount_ = 0;
        flags_ &= ~kLive;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SendLongMsg(const void*, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SendShortMsg(ULONG message, ULONG) override {
        const DWORD f = flags_;
        const bool playing = ((f & kOpen) && (f & kStarted)) || (f & kLive);
        // Messages that find nothing playing, and those with a status byte of 0xF0 or above, are
        // dropped but still answered S_OK.
        if (!playing || !synth_ || (message & 0xFF) >= 0xF0) return S_OK;
        // Adds the time since the last render to the position it reached, so messages sent between
        // two blocks keep their spacing. With 4 ms gone and a reached time of 20,000,000 (2 s),
        // the event is stamped 4 * 10000 + 20,000,000 = 20,040,000.
        const KWNANOTIME at = (NowMs() - renderMs_.load(std::memory_order_relaxed)) * 10000 + Reached();
        // A started transport takes the message even when live play is on as well, because Render
        // then plays the transport's buffer. S_FALSE means that the queue was full and the message
        // is lost.
        return messages_.Push({at, message, (f & kStarted) != 0}) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SendShortMsgDelayed(ULONG message, KWNANOTIME duration) override {
        const DWORD f = flags_;
        if (!(f & kLive) || !synth_) return S_OK;
        const bool transport = (f & kStarted) != 0;
        // Unlike SendShortMsg this adds no elapsed time: the note starts at the time the last
        // render reached.
        const KWNANOTIME at = Reached();
        if (!messages_.Push({at, message, transport})) return S_FALSE;
        if (duration > 0) {
            // Builds the matching note-off: same channel and note, with the release velocity taken
            // from the top byte of the message. 0x40643C91 gives 0x00403C81, which is note-off on
            // the same channel for note 0x3C with velocity 0x40.
            const ULONG off = 0x80u | (message & 0x0F) | (message & 0xFF00) | (((message >> 24) & 0x7F) << 16);
            if (!messages_.Push({at + duration, off, transport})) return S_FALSE;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(KWNANOTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPositionTicks(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved22() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutPort2(IKWMIDIOutPort2** out) override {
        if (!out) return E_POINTER;
        *out = port2_;
        if (!port2_) return S_FALSE;
        port2_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOutPort2Object(IUnknown*) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE SetThruSource(IUnknown* source) override {
        if (thru_) {
            // The old source is detached before its reference is given up, so it is not left
            // pointing at this port. A null source ends here, which is how the destructor uses the
            // method.
            thru_->DetachThruPort(this);
            thru_->Release();
            thru_ = nullptr;
        }
        if (source && SUCCEEDED(source->QueryInterface(IID_IKWMIDIInPort, reinterpret_cast<void**>(&thru_))) && thru_)
            thru_->AttachThruPort(this);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThruSource(IKWMIDIInPort** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!thru_) return E_NOINTERFACE;
        return thru_->QueryInterface(IID_IKWMIDIInPort, reinterpret_cast<void**>(out));
    }
    HRESULT STDMETHODCALLTYPE IsEnabled() override { return (flags_ & kFlagA) && thru_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetEnabled(BOOL on) override { return Flag(kFlagA, on); }
    HRESULT STDMETHODCALLTYPE IsArmed() override { return (flags_ & kFlagB) ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetArmed(BOOL on) override { return Flag(kFlagB, on); }
    HRESULT STDMETHODCALLTYPE IsThruDetached() override { return (flags_ & kThruMuted) && thru_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetThruDetached(BOOL on) override {
        // The wish is remembered even without a source; S_FALSE then says that there was nothing
        // to attach or detach.
        Flag(kThruMuted, on);
        if (!thru_) return S_FALSE;
        return on ? thru_->DetachThruPort(this) : thru_->AttachThruPort(this);
    }
    HRESULT STDMETHODCALLTYPE Reserved33() override { return E_NOTIMPL; }

    // --- IKWSoftSynth ---
    LONG STDMETHODCALLTYPE GetSynthName(char* buf, ULONG size) override {
        if (buf && size) LoadText(1032, buf, int(size));
        return 0;
    }
    HRESULT STDMETHODCALLTYPE Prepare(const WAVEFORMATEX* format, ULONG blockFrames) override {
        if (!format) return E_POINTER;
        if (caps_.guidPort == GUID_NULL) return E_UNEXPECTED;
        // A second Prepare starts from scratch, since the port and the render buffer were made for
        // the old format.
        if (port_) Unprepare();
        mix_ = WAVEFORMATEX{};
        // Sixteen bytes reach up to and including the bits per sample. The caller's structure may
        // end there, without the cbSize field, so that field is set here and not read.
        std::memcpy(&mix_, format, 16);
        mix_.cbSize = 0;
        // Zero values are refused because the rate and the block length are used below as divisor
        // and buffer size, and the render loop could not advance with an empty buffer.
        if (mix_.nSamplesPerSec == 0 || mix_.nChannels == 0 || blockFrames == 0) return E_INVALIDARG;
        DMUS_PORTPARAMS8 params{};
        params.dwSize = sizeof params;
        params.dwValidParams = DMUS_PORTPARAMS_VOICES | DMUS_PORTPARAMS_CHANNELGROUPS | DMUS_PORTPARAMS_AUDIOCHANNELS |
                               DMUS_PORTPARAMS_SAMPLERATE | DMUS_PORTPARAMS_EFFECTS | DMUS_PORTPARAMS_SHARE;
        params.dwVoices = 512;
        params.dwChannelGroups = kGroups;
        params.dwAudioChannels = mix_.nChannels;
        params.dwSampleRate = mix_.nSamplesPerSec;
        params.dwEffectFlags = 0;
        params.fShare = TRUE;
        HRESULT hr = music_->CreatePort(caps_.guidPort, &params, &port_, nullptr);
        if (FAILED(hr) || !port_) return FAILED(hr) ? hr : E_UNEXPECTED;
        IKsControl* control = nullptr;
        hr = port_->QueryInterface(IID_IKsControl, reinterpret_cast<void**>(&control));
        if (SUCCEEDED(hr) && control) {
            KSPROPERTY property{GUID_DMUS_PROP_SetSynthSink, 0, KSPROPERTY_TYPE_SET};
            // The property's value is an interface pointer, so the sink is first converted to its
            // interface type and the address of that variable is passed.
            IDirectMusicSynthSink* sink = sink_;
            ULONG returned = 0;
            // This step is how synth_ gets its value: the port passes its synthesizer to
            // DlsSynthSink::Init, which calls TakeSynth. The format can be read below only after
            // that, and a synth_ still null there fails the preparation.
            hr = control->KsProperty(&property, sizeof property, &sink, sizeof sink, &returned);
            control->Release();
        }
        if (SUCCEEDED(hr)) hr = port_->SetNumChannelGroups(kGroups);
        if (SUCCEEDED(hr)) hr = port_->Activate(TRUE);
        DWORD size = sizeof synthFormat_;
        if (SUCCEEDED(hr)) hr = synth_ ? synth_->GetFormat(&synthFormat_, &size) : E_UNEXPECTED;
        if (SUCCEEDED(hr)) {
            renderFrames_ = blockFrames;
            // Sized in the synthesizer's own format, not the mixer's: 512 frames of 16-bit stereo
            // take 512 * 4 = 2048 bytes. Render converts from here to the mix format.
            render_.reset(new (std::nothrow) BYTE[size_t(blockFrames) * synthFormat_.nBlockAlign]);
            if (!render_) hr = E_OUTOFMEMORY;
        }
        if (SUCCEEDED(hr)) {
            // Begins at the last cue, so preparing after a cue does not lose it. A cue of
            // 5,000,000 (half a second) at 44100 Hz gives frame 22050.
            samplePos_ = Round(double(cue_) * 1e-7 * double(synthFormat_.nSamplesPerSec));
            latency_ = Round(double(blockFrames) / double(synthFormat_.nSamplesPerSec) * 1e7);
            hr = Download();
            if (hr == S_FALSE) hr = S_OK;
        }
        if (FAILED(hr)) {
            // Whatever had been built so far is taken down, so a failed call leaves the synth
            // unprepared.
            Unprepare();
            return hr;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unprepare() override {
        // Unloading needs the port, so it comes before the port is released. The synthesizer
        // pointer is uncounted and belongs to the port, so it is cleared along with it.
        UnloadAll();
        if (port_) {
            port_->Activate(FALSE);
            port_->Release();
            port_ = nullptr;
        }
        synth_ = nullptr;
        render_.reset();
        renderFrames_ = 0;
        return S_OK;
    }
    LONG STDMETHODCALLTYPE Render(void* destination, DWORD, LONG frames) override {
        if (!destination || frames <= 0) return frames;
        const DWORD f = flags_;
        if (!synth_ || !render_ || !(f & (kCued | kStarted | kLive))) {
            // The queue is emptied even in silence, or old messages would sound when play next
            // begins.
            for (QueuedMessage e; messages_.Pop(&e);) {
            }  // nothing plays them: dropped
            std::memset(destination, 0, size_t(frames) * mix_.nBlockAlign);
            return frames;
        }
        std::unique_lock<std::mutex> lock(lock_, std::try_to_lock);
        if (!lock.owns_lock()) {
            // An event buffer is being swapped: this block is silence and the messages wait.
            std::memset(destination, 0, size_t(frames) * mix_.nBlockAlign);
            return frames;
        }
        const double rate = double(mix_.nSamplesPerSec);
        const DWORD align = synthFormat_.nBlockAlign;
        auto* out = static_cast<BYTE*>(destination);
        // The cue is taken before the queue is read. ApplyCue empties the transport's buffer, so
        // messages moved there first would be wiped, although they may already be timed from the
        // new cue.
        if (const unsigned given = cuesGiven_.load(std::memory_order_acquire); given != cuesTaken_.load(std::memory_order_relaxed)) {
            ApplyCue();
            // Stored after ApplyCue: from now on Reached answers from reached_, and the release
            // makes sure that senders see the value the cue gave it.
            cuesTaken_.store(given, std::memory_order_release);
        }
        for (QueuedMessage e; messages_.Pop(&e);) {
            // A message whose buffer has gone since it was sent is dropped.
            DlsEventBuffer* to = e.transport ? transport_ : live_;
            if (to) to->AddShortEvent(e.time, e.message, 0);
        }
        // With renderFrames_ at 512, a request for 1200 frames runs as 512, 512 and 176.
        for (LONG done = 0; done < frames;) {
            // The render buffer holds one bus block; a longer request is served in pieces.
            const DWORD chunk = DWORD(std::min<LONG>(frames - done, LONG(renderFrames_)));
            std::memset(render_.get(), 0, size_t(chunk) * align);
            // Tests the flags as read at the start of the call, so one request is rendered in a
            // single mode even if another thread changes them meanwhile.
            if (f & (kCued | kStarted)) {
                DWORD at = 0;
                // Event blocks and render pieces may differ in length. blockFramesLeft_ counts the
                // frames still covered by events already fetched and carries over to the next
                // piece or the next call; new events are asked for when it runs out.
                while (at < chunk) {
                    if (blockFramesLeft_ <= 0) {
                        // The block asked for covers the rest of this piece: 441 frames at 44100
                        // Hz give 100,000, which is 10 ms.
                        KWNANOTIME duration = Round(double(chunk - at) / rate * 1e7);
                        if (transport_) {
                            transport_->SetStartTime(blockBase_);
                            // The callback runs on the mixing thread with the lock held, so it
                            // must not call Open, Close, StartImmediate or StopImmediate. A
                            // failure ends the whole request at once with -2.
                            if (callback_ && callback_(this, kBlockMessage, context_, transport_, duration) < 0)
                                return -2;
                            if (transport_->Used()) {
                                // With fewer than 20 bytes left the events may not reach the end
                                // of the block, so the block is cut to the time they do span. If
                                // that covers 300 of 512 frames, the loop renders 300 and then
                                // asks again for the other 212.
                                if (transport_->Free() < 20) {
                                    KWNANOTIME span = 0;
                                    if (transport_->GetDuration(&span) == S_OK && span > 0) duration = span;
                                }
                                // Played before the frames are rendered below, so the synthesizer
                                // knows the events in time. This also empties the buffer for the
                                // next request.
                                transport_->PlayOn(synth_);
                            }
                        }
                        blockFramesLeft_ = Round(double(duration) * 1e-7 * rate);
                        // A very short span can round to no frames: 100 units at 44100 Hz are 0.44
                        // of a frame. Taking the rest of the piece instead keeps the loop from
                        // going round without progress.
                        if (blockFramesLeft_ <= 0) blockFramesLeft_ = chunk - at;
                        // blockBase_ becomes the start of the next event block, and reached_ the
                        // time from which new messages are stamped. Both move ahead when the block
                        // is fetched, not when its last frame is rendered.
                        blockBase_ += duration;
                        reached_ += duration;
                    }
                    const DWORD n = DWORD(std::min<LONGLONG>(blockFramesLeft_, chunk - at));
                    synth_->Render(reinterpret_cast<short*>(render_.get() + size_t(at) * align), n, samplePos_);
                    samplePos_ += n;
                    blockFramesLeft_ -= n;
                    at += n;
                }
            } else {
                // Live play has no block callback: whatever the queue delivered is played at once
                // and the whole piece is rendered.
                if (live_) live_->PlayOn(synth_);
                synth_->Render(reinterpret_cast<short*>(render_.get()), chunk, liveCount_);
                liveCount_ += chunk;
                // Worked out from the total count, so rounding does not add up from block to
                // block: 512 frames at 44100 Hz give 116,100, and 1024 give 232,200.
                reached_ = Round(double(liveCount_) / rate * 1e7);
                if (live_) live_->SetStartTime(reached_);
            }
            KwAudio_Copy(&mix_, out + size_t(done) * mix_.nBlockAlign, &synthFormat_, render_.get(), chunk, 1.0f);
            done += LONG(chunk);
        }
        // Noted once the whole request is done. SendShortMsg adds the time gone by since this
        // moment to reached_, so the two values belong together.
        renderMs_.store(NowMs(), std::memory_order_relaxed);
        return frames;
    }
    HRESULT STDMETHODCALLTYPE SaveState(IStream* stream) override { return port2_->SaveState(stream); }
    HRESULT STDMETHODCALLTYPE LoadState(IStream* stream) override { return port2_->LoadState(stream); }
    HRESULT STDMETHODCALLTYPE Idle(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetInstanceInfo(SoftSynthInfo* info) override { return DescribeSynth(info); }

    // --- the voice set ---

    // Makes the record (a set of the manager, with its collection) the voice set.
    HRESULT UseRecord(const DlsCollectionRecord& record) {
        if (!manager_) return E_UNEXPECTED;
        LONG index = -1;
        // S_FALSE when the manager does not know the set; the present voice set then stays.
        if (manager_->FindCollection(&index, &record) != S_OK) return S_FALSE;
        return UseSet(index);
    }
    HRESULT UseSet(LONG index) {
        if (!manager_) return E_UNEXPECTED;
        DlsCollectionRecord record{};
        record.size = sizeof record;
        if (manager_->GetCollection(index, &record) != S_OK) return S_FALSE;
        // The same set again costs nothing. The test for collection_ lets a set be chosen again
        // when its collection could not be had the first time.
        if (collection_ && SameSet(record, current_)) return S_OK;
        manager_->LowerUse(current_);
        current_ = record;
        // The copy kept here does not carry the manager's two words, so records handed out by
        // GetVoiceSet hold zero in them.
        current_.streamWord = current_.collectionWord = 0;
        if (collection_) collection_->Release();
        collection_ = nullptr;
        IDirectMusicCollection* c = manager_->CollectionAt(index);
        // The synth takes its own reference to the collection, which it keeps until the next
        // change of set or its end.
        HRESULT hr = c ? c->QueryInterface(IID_IDirectMusicCollection, reinterpret_cast<void**>(&collection_))
                       : E_UNEXPECTED;
        if (FAILED(hr)) return hr;
        // With a port the new instruments are loaded at once; without one, Prepare does it later.
        if (port_) hr = Download();
        manager_->RaiseUse(current_);
        return FAILED(hr) ? hr : S_OK;
    }
    const DlsCollectionRecord& Current() const { return current_; }
    DlsCollectionManager* Manager() const { return manager_; }
    // The owner is held without a reference, so it has to be cut off here before it goes away; the
    // destructor then no longer calls Forget.
    void Orphan() { owner_ = nullptr; }

    // The sink's side.
    void TakeSynth(IDirectMusicSynth* synth) { synth_ = synth; }
    void SetSinkActive(bool on) {
        if (on)
            flags_ |= kSinkActive;
        else
            flags_ &= ~kSinkActive;
    }
    // The fallback gives the sink's conversions a rate to divide by before the first Prepare.
    double MixRate() const { return double(mix_.nSamplesPerSec ? mix_.nSamplesPerSec : 44100); }

private:
    static constexpr DWORD kGroups = 2;

    // Where messages sent now are timed from: the cue the render has not reached yet, or the
    // time the last render reached.
    KWNANOTIME Reached() const {
        // The counts are compared first: while they differ, reached_ still belongs to the old
        // position, and the cue is the right base.
        return cuesGiven_.load(std::memory_order_acquire) != cuesTaken_.load(std::memory_order_acquire)
                   ? cue_.load(std::memory_order_relaxed)
                   : reached_.load(std::memory_order_relaxed);
    }
    // The render's side of a cue (under the lock): the event block and every position start at it.
    void ApplyCue() {
        const KWNANOTIME position = cue_.load(std::memory_order_relaxed);
        blockBase_ = position;
        if ((flags_ & kOpen) && transport_) {
            transport_->Empty();
            transport_->SetStartTime(position);
        }
        // Zero makes the next render ask for a fresh event block, which then starts at the cue.
        blockFramesLeft_ = 0;
        reached_ = position;
        renderMs_ = NowMs();
        // Both frame counters restart from the cue: 20,000,000 (2 s) at 48000 Hz gives frame
        // 96,000.
        samplePos_ = liveCount_ = Round(double(position) * 1e-7 * double(mix_.nSamplesPerSec));
    }

    ~DlsSynth() override {
        // The order matters: first the thru source is detached so that it stops using this port,
        // then Unprepare releases the DirectMusic port, which was given the sink, before the sink
        // and the remaining objects go.
        SetThruSource(nullptr);
        Unprepare();
        if (manager_) manager_->LowerUse(current_);
        if (collection_) collection_->Release();
        if (transport_) transport_->Release();
        if (live_) live_->Release();
        if (sink_) sink_->Release();
        if (port2_) {
            // The second interface can outlive the synth in other hands; from here on its methods
            // that need the synth answer E_UNEXPECTED.
            port2_->synth_ = nullptr;
            port2_->Release();
        }
        if (manager_) manager_->Release();
        music_->Release();
        if (owner_) owner_->Forget(this);
    }

    HRESULT Flag(DWORD bit, BOOL on) {
        if (on)
            flags_ |= bit;
        else
            flags_ &= ~bit;
        return S_OK;
    }

    void UnloadAll() {
        for (Downloaded& d : downloaded_) {
            // The unloading depends on the port, but the reference to the downloaded instrument is
            // released either way.
            if (port_) port_->UnloadInstrument(d.instrument);
            d.instrument->Release();
        }
        downloaded_.clear();
        flags_ &= ~kDownloaded;
    }

    // The voice set's instruments into the port: S_FALSE without a port.
    HRESULT Download() {
        if (!collection_) return E_UNEXPECTED;
        if (!port_) return S_FALSE;
        // The old set leaves the port first, so a later failure leaves the new set partly loaded
        // and not a mixture of two sets.
        UnloadAll();
        HRESULT failed = S_OK;
        for (DWORD i = 0;; ++i) {
            DWORD patch = 0;
            // Just the patch number is wanted, so no buffer is given for the name. The first
            // answer other than S_OK ends the list.
            if (collection_->EnumInstrument(i, &patch, nullptr, 0) != S_OK) break;
            IDirectMusicInstrument* instrument = nullptr;
            HRESULT hr = collection_->GetInstrument(patch, &instrument);
            if (hr != S_OK || !instrument) {
                failed = FAILED(hr) ? hr : E_FAIL;
                break;
            }
            DMUS_NOTERANGE range{0, 127};
            IDirectMusicDownloadedInstrument* done = nullptr;
            hr = port_->DownloadInstrument(instrument, &done, &range, 1);
            // Released whether or not the download worked; the synth holds on to the downloaded
            // object and not to the instrument it came from.
            instrument->Release();
            if (FAILED(hr) || !done) {
                failed = FAILED(hr) ? hr : E_FAIL;
                break;
            }
            // Listed one by one as they load, so UnloadAll also finds those that were loaded
            // before a failure.
            downloaded_.push_back({patch, 0, 127, done});
        }
        if (failed == S_OK) flags_ |= kDownloaded;
        return failed;
    }

    struct Downloaded {
        DWORD patch;
        DWORD low, high;
        // Holds one reference, which UnloadAll gives back.
        IDirectMusicDownloadedInstrument* instrument;
    };

    // Not counted; null once the owner has called Orphan.
    DlsSynthClass* owner_;
    IDirectMusic8* music_;
    DlsCollectionManager* manager_ = nullptr;
    DMUS_PORTCAPS caps_{};
    GUID portId_{};
    DlsSynthSink* sink_ = nullptr;
    DlsOutPort2* port2_ = nullptr;
    IDirectMusicPort* port_ = nullptr;
    IDirectMusicSynth* synth_ = nullptr;  // the port's, handed over through the sink
    // The event buffers of transport and live play. They are replaced and released under lock_,
    // because the render may be using them.
    DlsEventBuffer* transport_ = nullptr;
    DlsEventBuffer* live_ = nullptr;
    IDirectMusicCollection* collection_ = nullptr;
    std::vector<Downloaded> downloaded_;
    std::unique_ptr<BYTE[]> render_;
    DWORD renderFrames_ = 0;
    std::atomic<KWNANOTIME> cue_{0}, reached_{0};
    std::atomic<unsigned> cuesGiven_{0}, cuesTaken_{0};  // cues asked for and applied by the render
    KWNANOTIME blockBase_ = 0, latency_ = 0;
    // All three count frames: the transport's next frame, the live frames rendered so far, and
    // what is left of the event block last fetched.
    LONGLONG samplePos_ = 0, liveCount_ = 0, blockFramesLeft_ = 0;
    // The steady clock's reading in milliseconds when the last render ended, or when live play or
    // a cue set a new start.
    std::atomic<LONGLONG> renderMs_{0};
    // Senders push and Render alone takes out, so the event buffers are filled with messages on
    // the mixing thread.
    MessageQueue messages_;
    std::atomic<DWORD> flags_{0};
    MidiOutCallback callback_ = nullptr;
    void* context_ = nullptr;
    WAVEFORMATEX mix_{};
    WAVEFORMATEX synthFormat_{};
    // A copy of the chosen set's record. The manager's use count is lowered with it when the set
    // changes or the synth ends.
    DlsCollectionRecord current_{};
    IKWMIDIInPort* thru_ = nullptr;
    std::mutex lock_;
};

// --- the sink -----------------------------------------------------------------------------------

HRESULT DlsSynthSink::Init(IDirectMusicSynth* synth) {
    // Stored without a reference: the synthesizer belongs to the port, and Unprepare clears the
    // pointer when it releases that port.
    synth_->TakeSynth(synth);
    return S_OK;
}
HRESULT DlsSynthSink::Activate(BOOL enable) {
    synth_->SetSinkActive(enable != FALSE);
    return S_OK;
}
HRESULT DlsSynthSink::SampleToRefTime(LONGLONG sample, REFERENCE_TIME* time) {
    // Converts at the mix rate: frame 22050 at 44100 Hz is 5,000,000, and RefTimeToSample turns
    // that time back into frames at the same rate. The fraction is cut off, not rounded.
    if (!time) return E_POINTER;
    *time = LONGLONG(double(sample) * 10000000.0 / synth_->MixRate());
    return S_OK;
}
HRESULT DlsSynthSink::RefTimeToSample(REFERENCE_TIME time, LONGLONG* sample) {
    if (!sample) return E_POINTER;
    *sample = LONGLONG(synth_->MixRate() * double(time) * 1e-7);
    return S_OK;
}

// --- the second interface ---------------------------------------------------------------------

HRESULT DlsOutPort2::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    // Requests for the synth's own interfaces are passed back to it, so a caller can get from
    // either object to the other while the synth lives.
    if ((iid == IID_IKWSoftSynth || iid == IID_IKWMIDIOutPort) && synth_) return synth_->QueryInterface(iid, out);
    return Answer(iid, out, IID_IKWMIDIOutPort2);
}
HRESULT DlsOutPort2::GetName(char* buf, ULONG size) { return synth_ ? synth_->GetName(buf, size) : E_UNEXPECTED; }
HRESULT DlsOutPort2::QueryCollectionManager(void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!synth_ || !synth_->Manager()) return E_UNEXPECTED;
    return synth_->Manager()->QueryInterface(IID_DlsCollectionManager, out);
}
HRESULT DlsOutPort2::SetVoiceSet(const void* data) {
    if (!data) return E_POINTER;
    if (!synth_ || !synth_->Manager()) return E_UNEXPECTED;
    // Only the record's name, id and path count: its collection word is never followed.
    DlsCollectionRecord record{};
    // The size is set before the copy and again after it, because the copy may bring the caller's
    // own size along.
    record.size = sizeof record;
    CopyRecord(&record, *static_cast<const DlsCollectionRecord*>(data));
    record.size = sizeof record;
    record.streamWord = record.collectionWord = 0;
    record.name[sizeof record.name - 1] = record.path[sizeof record.path - 1] = 0;
    DlsCollectionManager* manager = synth_->Manager();
    LONG index = -1;
    HRESULT hr = manager->FindCollection(&index, &record);
    // A set the manager does not know is added and then looked up again, since UseSet works by
    // index. If it still cannot be found, a plain S_FALSE is turned into E_FAIL so that the caller
    // does not take it for success.
    if (hr != S_OK) {
        hr = manager->AddCollection(&record);
        if (FAILED(hr)) return hr;
        hr = manager->FindCollection(&index, &record);
        if (hr != S_OK) return FAILED(hr) ? hr : E_FAIL;
    }
    return synth_->UseSet(index);
}
HRESULT DlsOutPort2::GetVoiceSet(void* data) {
    if (!data) return E_POINTER;
    if (!synth_) return E_UNEXPECTED;
    // The caller's record should have its size filled in before the call, as the property page
    // does.
    CopyRecord(static_cast<DlsCollectionRecord*>(data), synth_->Current());
    return S_OK;
}

namespace {

// The byte count follows from the layout: two texts of 261 units with 2 bytes each, 2 * 261 * 2 =
// 1044. Changing kTextUnits changes the saved state.
constexpr DWORD kStateVersion = 1, kStateBytes = 1044, kTextUnits = 261;

HRESULT WriteAll(IStream* s, const void* data, ULONG n) {
    ULONG written = 0;
    const HRESULT hr = s->Write(data, n, &written);
    // A short write that the stream reports as success still counts as a failure, as the state
    // would be incomplete.
    return FAILED(hr) ? hr : (written == n ? S_OK : STG_E_MEDIUMFULL);
}
bool ReadAll(IStream* s, void* data, ULONG n) {
    ULONG got = 0;
    return SUCCEEDED(s->Read(data, n, &got)) && got == n;
}
void ToUnits(const char* text, WCHAR* units) {
    // The whole array is cleared because all of it is saved, so the units after a short text are
    // zero and not leftover memory.
    std::memset(units, 0, kTextUnits * sizeof(WCHAR));
    MultiByteToWideChar(CP_ACP, 0, text, -1, units, int(kTextUnits));
    units[kTextUnits - 1] = 0;
}
void FromUnits(WCHAR* units, char* text, int size) {
    // The units come from a stream and may lack a closing zero, so one is forced before the text
    // is read to its end.
    units[kTextUnits - 1] = 0;
    text[0] = 0;
    const int n = WideCharToMultiByte(CP_ACP, 0, units, -1, text, size, nullptr, nullptr);
    // n includes the closing zero and is 0 when the conversion fails, for example because the text
    // does not fit; the result is then an empty text.
    text[n > 0 ? std::min(n, size - 1) : 0] = 0;
    text[size - 1] = 0;
}

}  // namespace

HRESULT DlsOutPort2::SaveState(IStream* stream) {
    if (!stream) return E_POINTER;
    if (!synth_) return E_UNEXPECTED;
    const DlsCollectionRecord& r = synth_->Current();
    char name[260], path[260];
    std::memcpy(name, r.name, sizeof name);
    std::memcpy(path, r.path, sizeof path);
    // At most 259 characters remain with the closing zero, so a text fits the 261 units it is
    // converted into.
    name[259] = path[259] = 0;
    WCHAR units[kTextUnits];
    LARGE_INTEGER zero{};
    ULARGE_INTEGER start{};
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &start);
    // The state is the version, the count of bytes that follow, the name and the path. The count
    // starts as zero and is filled in afterwards.
    const DWORD head[2] = {kStateVersion, 0};
    if (SUCCEEDED(hr)) hr = WriteAll(stream, head, sizeof head);
    ToUnits(name, units);
    if (SUCCEEDED(hr)) hr = WriteAll(stream, units, sizeof units);
    ToUnits(path, units);
    if (SUCCEEDED(hr)) hr = WriteAll(stream, units, sizeof units);
    // The byte count goes in once the texts are written.
    ULARGE_INTEGER end{};
    if (SUCCEEDED(hr)) hr = stream->Seek(zero, STREAM_SEEK_CUR, &end);
    LARGE_INTEGER count{};
    // The count sits 4 bytes in, right after the version.
    count.QuadPart = LONGLONG(start.QuadPart) + 4;
    if (SUCCEEDED(hr)) hr = stream->Seek(count, STREAM_SEEK_SET, nullptr);
    // The 8 bytes of version and count are left out. A state that begins at 100 ends at 1152, so
    // the count is 1152 - 100 - 8 = 1044.
    const DWORD bytes = DWORD(end.QuadPart - start.QuadPart - 8);
    if (SUCCEEDED(hr)) hr = WriteAll(stream, &bytes, sizeof bytes);
    LARGE_INTEGER back{};
    // Goes back to the end, so that whatever is written next follows this state and does not
    // overwrite its texts.
    back.QuadPart = LONGLONG(end.QuadPart);
    if (SUCCEEDED(hr)) hr = stream->Seek(back, STREAM_SEEK_SET, nullptr);
    return FAILED(hr) ? hr : S_OK;
}

HRESULT DlsOutPort2::LoadState(IStream* stream) {
    if (!stream) return E_POINTER;
    if (!synth_ || !synth_->Manager()) return E_UNEXPECTED;
    LARGE_INTEGER zero{};
    ULARGE_INTEGER start{};
    HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &start);
    if (FAILED(hr)) return hr;
    // For a state that cannot be used: the stream goes back to where it was and the answer is that
    // of the Seek. An unknown version therefore normally yields S_OK with the voice set unchanged.
    auto restore = [&] {
        LARGE_INTEGER back{};
        back.QuadPart = LONGLONG(start.QuadPart);
        return stream->Seek(back, STREAM_SEEK_SET, nullptr);
    };
    DWORD head[2] = {};
    if (!ReadAll(stream, head, 4) || head[0] != kStateVersion || !ReadAll(stream, head + 1, 4)) return restore();
    // The count names what follows; it is taken only as far as the stream reaches.
    STATSTG stat{};
    const bool sized = SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME));
    // The count must cover both texts and must not reach past the end of the stream. In a stream
    // of 1152 bytes with the state at 100, at most 1152 - 108 = 1044 is accepted. If the stream
    // cannot tell its size, the second test is skipped.
    if (head[1] < kStateBytes || (sized && ULONGLONG(head[1]) > stat.cbSize.QuadPart - (start.QuadPart + 8)))
        return restore();
    WCHAR units[kTextUnits];
    char name[260], path[260];
    if (!ReadAll(stream, units, sizeof units)) return restore();
    FromUnits(units, name, sizeof name);
    if (!ReadAll(stream, units, sizeof units)) return restore();
    FromUnits(units, path, sizeof path);
    // Extra bytes after the two texts are passed over, so the stream ends up behind the whole
    // state even when it is longer than the part read here.
    if (head[1] > kStateBytes) {
        LARGE_INTEGER skip{};
        skip.QuadPart = LONGLONG(head[1] - kStateBytes);
        stream->Seek(skip, STREAM_SEEK_CUR, nullptr);
    }
    DlsCollectionManager* manager = synth_->Manager();
    LONG index = manager->FindByText(name);
    // The name is tried first and the path after it. If neither is known to the manager, the
    // answer is S_FALSE, the present voice set stays, and the stream remains behind the state.
    if (index < 0) index = manager->FindByText(path);
    if (index < 0) return S_FALSE;
    hr = synth_->UseSet(index);
    if (FAILED(hr)) return restore();
    return hr;
}

// --- the plug-in's own calls --------------------------------------------------------------------

HRESULT DlsSynth_Create(DlsSynthClass* owner, IDirectMusic8* music, IKWSoftSynth** out, DlsSynth** made) {
    *out = nullptr;
    *made = nullptr;
    auto* synth = new (std::nothrow) DlsSynth(owner, music);
    if (!synth) return E_OUTOFMEMORY;
    // Holds the synth while it is set up. After success the caller's reference in out keeps it
    // alive, and made is a plain pointer without a reference of its own.
    synth->AddRef();
    HRESULT hr = synth->Init();
    if (SUCCEEDED(hr)) hr = synth->QueryInterface(IID_IKWSoftSynth, reinterpret_cast<void**>(out));
    if (FAILED(hr)) {
        // Cut off before the release, so the destructor does not call the owner's Forget for a
        // synth that was never handed to it.
        synth->Orphan();
        synth->Release();
        return hr;
    }
    *made = synth;
    synth->Release();
    return S_OK;
}

HRESULT DlsSynth_UseSet(DlsSynth* synth, LONG index) { return synth->UseSet(index); }
void DlsSynth_Orphan(DlsSynth* synth) { synth->Orphan(); }
// The reference points into the synth: it is good while the synth lives, and its contents change
// with the next choice of a set.
const DlsCollectionRecord& DlsSynth_CurrentSet(const DlsSynth* synth) { return synth->Current(); }

}  // namespace dls
