// One instrument: a loaded plug-in presented to the engine as a MIDI output port and a soft
// synth. The engine's MIDI port proxy opens the port and fills the play list block by block
// from the render; the synth bus prepares the synth with its mix format and block length and
// renders it on the mixing thread. Messages sent from other threads reach the render through a
// bounded lock-free queue. Cue, stop and live start/stop take the synth's lock while they swap
// lists or drive the plug-in themselves; the render only tries the lock, and a block that finds
// it taken is silence, so the render never waits for another thread.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "kernel/audio/channelsmap.h"
#include "platform/guard.h"
#include "platform/proppage.h"
#include "platform/window.h"
#include "softsynths/common/synthqueue.h"
#include "softsynths/vstsynths/vsteventbuffer.h"
#include "softsynths/vstsynths/vstprograms.h"
#include "softsynths/vstsynths/vstsynth.h"

namespace vsti {

namespace {

constexpr DWORD kEventBytes = 65536;  // 2,048 events
constexpr LONG kMaxOutputs = 128;      // 64 pairs

// Milliseconds of the steady clock, which does not jump when the wall clock is set. Only
// differences count: SendShortMessage subtracts the value stored at the last rendered block.
LONGLONG NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Times are in units of 100 ns, rounded to the nearest unit. 512 frames at 44,100 Hz are
// 116,099.77 units, so 116,100; TimeToFrames turns 116,100 back into 512. A rate of zero gives 0
// instead of a division by zero.
KWNANOTIME FramesToTime(double frames, double rate) { return rate > 0 ? KWNANOTIME(frames / rate * 1e7 + 0.5) : 0; }
LONGLONG TimeToFrames(KWNANOTIME time, double rate) { return LONGLONG(double(time) * 1e-7 * rate + 0.5); }

// The library's file name without folder and extension.
void FileStem(const char* path, char* out, size_t size) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const char* dot = std::strrchr(name, '.');
    // Only the last dot ends the stem, and a dot that opens the name is part of it:
    // "/a/Piano.v2.so" gives "Piano.v2", ".so" stays ".so". A stem longer than the buffer is cut
    // to size - 1 characters.
    size_t n = dot && dot > name ? size_t(dot - name) : std::strlen(name);
    n = std::min(n, size - 1);
    std::memcpy(out, name, n);
    out[n] = 0;
}

// `size` must be at least 1, since size - 1 is computed unsigned; the port and synth name calls
// check this before they come here. The buffer always ends in a zero, and a longer text is cut.
void CopyText(char* to, size_t size, const char* from) {
    std::memset(to, 0, size - 1);  // a bounded copy, padded as strncpy pads
    std::memcpy(to, from, ::strnlen(from, size - 1));
    to[size - 1] = 0;
}

// The time record plug-ins may ask for while their entry runs.
VstTimeInfo g_timeInfo = [] {
    VstTimeInfo t{};
    // The same rate that LoadPlugIn announces with effSetSampleRate, so a plug-in sees one rate
    // from its entry until Prepare sends the bus's own.
    t.sampleRate = 44100.0;
    t.tempo = 120.0;
    t.timeSigNumerator = 4;
    t.timeSigDenominator = 4;
    t.flags = kVstTempoValid;
    return t;
}();

// A message on its way from a sending thread to the render.
struct QueuedMessage {
    KWNANOTIME time;
    ULONG message;
    bool play;  // for the play list, else the live list
};
using MessageQueue = synthqueue::MessageQueue<QueuedMessage>;

// One channel of 32-bit floats: 4 bytes a frame, so 44,100 frames a second make 176,400 bytes. It
// stands in mix_ and channel_ until Prepare replaces both, so Open and Preroll have a usable rate
// and format before the bus has prepared anything.
WAVEFORMATEX DefaultChannelFormat() {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    f.nChannels = 1;
    f.nSamplesPerSec = 44100;
    f.wBitsPerSample = 32;
    f.nBlockAlign = 4;
    f.nAvgBytesPerSec = 176400;
    return f;
}

}  // namespace

// Three kinds of thread meet here: callers of the port and synth interfaces, the mixing thread in
// Render, and whatever thread the plug-in calls back on. State that they share without the lock is
// atomic (flags_, the clock pair eventTime_ and renderMs_, the page requests) or passes through
// messages_; the lists, buffers, formats and positions are changed under lock_. Calls into the
// plug-in's function pointers go through Guarded, so a fault there becomes the flag kSynthFaulted
// rather than the end of the process.
class VstSynth final : public KwComObject<IKWMIDIOutPort, IKWSoftSynth>, public VstPlug {
public:
    VstSynth() {
        // Events are on from the start, so a plug-in that does not send audioMasterWantMidi gets
        // its MIDI events as well.
        flags_ = kSynthEvents;
        channel_ = DefaultChannelFormat();
        mix_ = channel_;
        CopyText(productName_, sizeof productName_, "VSTi Soft Synth");
    }

    // --- the plug-in ---------------------------------------------------------------------------

    HRESULT LoadPlugIn(VstSynthEntry* entry);

    // Returns 0 without a plug-in and -1 after a fault. A plug-in may return -1 itself, so a
    // caller that must tell the two apart compares Faults() before and after. Dispatch does not
    // test kSynthFaulted; callers that must stay out of a faulted plug-in test it first.
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
        if (!effect_) return 0;
        // The guarded function receives a single void pointer, so the arguments and the result
        // travel in a local struct. The other guarded calls below are built the same way.
        struct Call {
            AEffect* effect;
            VstInt32 opcode, index;
            VstIntPtr value;
            void* ptr;
            float opt;
            VstIntPtr result;
        } call{effect_, opcode, index, value, ptr, opt, 0};
        if (!Guarded(
                [](void* p) {
                    auto* c = static_cast<Call*>(p);
                    c->result = c->effect->dispatcher(c->effect, c->opcode, c->index, c->value, c->ptr, c->opt);
                },
                &call))
            return -1;
        return call.result;
    }
    // The value is stored after the plug-in has returned, so a fault, like a missing plug-in or a
    // missing function, reads as 0.0.
    float GetParameterGuarded(VstInt32 index) {
        if (!effect_ || !effect_->getParameter) return 0.0f;
        struct Call {
            AEffect* effect;
            VstInt32 index;
            float value;
        } call{effect_, index, 0.0f};
        Guarded(
            [](void* p) {
                auto* c = static_cast<Call*>(p);
                c->value = c->effect->getParameter(c->effect, c->index);
            },
            &call);
        return call.value;
    }
    // Nothing is returned: a fault during the call shows only in the flags and in the fault count.
    void SetParameterGuarded(VstInt32 index, float value) {
        if (!effect_ || !effect_->setParameter) return;
        struct Call {
            AEffect* effect;
            VstInt32 index;
            float value;
        } call{effect_, index, value};
        Guarded(
            [](void* p) {
                auto* c = static_cast<Call*>(p);
                c->effect->setParameter(c->effect, c->index, c->value);
            },
            &call);
    }

    // --- VstPlug (programs and state) ----------------------------------------------------------

    AEffect* Effect() const override { return effect_; }
    VstIntPtr Call(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) override {
        return Dispatch(opcode, index, value, ptr, opt);
    }
    float GetParameter(VstInt32 index) override { return GetParameterGuarded(index); }
    void SetParameter(VstInt32 index, float value) override { SetParameterGuarded(index, value); }
    ULONG Faults() const override { return faults_.load(); }
    void IdleNow() override { IdleAtOnce(); }
    std::mutex& Lock() override { return lock_; }
    void SetPageWindow(HWND window) override {
        // The thread is stored before the window because ToPage reads them in the other order:
        // whoever sees the new window also sees its thread. While the window is being cleared the
        // thread is already 0, so a request is noted instead of posted. The call must come from
        // the page's own thread, whose ID it records.
        pageThread_.store(window ? GetCurrentThreadId() : 0);
        pageWindow_.store(window);
    }
    // A request for the page: posted from the page's own thread; from any other (the render
    // among them) only noted, for the page's timer to take, since posting may allocate or wait.
    void ToPage(UINT message, LONG width, LONG height) {
        HWND page = pageWindow_.load();
        // Without a page the request is dropped, not kept for the next page.
        if (!page) return;
        if (pageThread_.load() == GetCurrentThreadId()) {
            PostMessageA(page, message, WPARAM(width), LPARAM(height));
        } else if (message == kVstIdleMessage) {
            idleWanted_.store(true);
        } else {
            // Window and thread requests share one 64-bit word, so width and height are taken
            // together and a newer size replaces an older one. The top bit marks that a request is
            // there: 640 by 480 is stored as 0x80000280000001E0, and the request 0 by 0 is still
            // different from no request.
            sizeWanted_.store(0x8000000000000000ull | (ULONGLONG(DWORD(width)) << 32) | DWORD(height));
        }
    }
    bool TakeSizeRequest(LONG* width, LONG* height) override {
        // The exchange reads and clears in one step, so a request is handed out once even if
        // another thread stores a new one at that moment. Without a request the two results are
        // left untouched.
        const ULONGLONG request = sizeWanted_.exchange(0);
        if (!request) return false;
        *width = LONG(DWORD(request >> 32) & 0x7FFFFFFF);
        *height = LONG(DWORD(request));
        return true;
    }
    void SetEvents(bool on) override {
        if (on) {
            Dispatch(effMainsChanged, 0, 1, nullptr, 0.0f);
        } else {
            Dispatch(effMainsChanged, 0, 0, nullptr, 0.0f);
            flags_ &= ~kSynthEvents;
        }
    }
    bool EventsOn() const override { return (flags_ & kSynthEvents) != 0; }
    bool TakeIdleRequest() override { return idleWanted_.exchange(false); }
    const char* LibraryPath() const override { return path_; }
    char* LastFolder() override { return lastFolder_; }

    // processReplacing when the plug-in has it, else the accumulating process (the outputs are
    // silence before). 1 when it faulted.
    int Process(LONG frames) {
        // No plug-in counts as success: the buffers keep the silence the caller put there. Callers
        // pass at most blockFrames_ frames, the length of each output buffer.
        if (!effect_) return 0;
        struct Call {
            AEffect* effect;
            float** outputs;
            LONG frames;
        } call{effect_, outputs_.get(), frames};
        if (!Guarded(
                [](void* p) {
                    auto* c = static_cast<Call*>(p);
                    float* none[1] = {nullptr};
                    // A plug-in with neither function leaves the outputs as they were, so callers
                    // run SilenceOutputs first. The accumulating process needs that too, because
                    // it adds to what the buffers hold.
                    ProcessProc proc = c->effect->processReplacing ? c->effect->processReplacing : c->effect->process;
                    if (proc) proc(c->effect, none, c->outputs, c->frames);
                },
                &call))
            return 1;
        return 0;
    }
    // A text opcode through a zero-filled buffer: 1 and the text when the plug-in gave one.
    int GetText(VstInt32 opcode, char* out, size_t size) {
        char temp[512] = {};
        // The result of the call is not looked at: the text counts as given when its first byte is
        // not zero. If the plug-in faults or ignores the opcode before writing, 0 comes back and
        // `out` is unchanged, so callers can put their own text there.
        Dispatch(opcode, 0, 0, temp, 0.0f);
        temp[sizeof temp - 1] = 0;
        if (!temp[0]) return 0;
        CopyText(out, size, temp);
        return 1;
    }

    // The host callback of an instance the plug-in is linked to.
    VstIntPtr OnHost(VstInt32 opcode, VstInt32 index, VstIntPtr value, void*, float) {
        // This runs on whichever thread the plug-in calls from, often inside one of our own calls
        // into it. It therefore uses atomics and ToPage and does not take lock_, which the calling
        // thread may already hold.
        switch (opcode) {
        case audioMasterVersion: return 2;
        // A plug-in may send this from inside effIdle; the kSynthIdling bit in IdleAtOnce ends
        // that recursion at its first step.
        case audioMasterIdle:
            ToPage(kVstIdleMessage, 0, 0);
            IdleAtOnce();
            return 0;
        case audioMasterNeedIdle: IdleAtOnce(); return 0;
        case audioMasterSizeWindow: ToPage(kVstSizeMessage, index, LONG(value)); return 0;
        case audioMasterUpdateDisplay: ToPage(kVstSizeMessage, 0, 0); return 0;
        case audioMasterWantMidi: flags_ |= kSynthEvents; return 0;
        case audioMasterGetCurrentProcessLevel: {
            // The flags are read once and tested from the strongest state down, so an instance
            // that is open, playing and live at the same time answers 3.
            const DWORD f = flags_;
            return (f & kSynthLive) ? 3 : (f & kSynthPlaying) ? 2 : (f & kSynthOpen) ? 1 : 0;
        }
        default: return 0;
        }
    }

    // --- IKWMIDIOutPort ------------------------------------------------------------------------

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out && iid == IID_VstSynthSelf) {
            // The pointer handed out is the IKWSoftSynth one, and VstSynth_FromObject casts back
            // from exactly that type. The two must stay the same, since with several base classes
            // another base would be at another address. The caller owns the reference.
            AddRef();
            *out = static_cast<IKWSoftSynth*>(this);
            return S_OK;
        }
        return Answer(iid, out, IID_IKWMIDIOutPort, IID_IKWSoftSynth);
    }
    // The instance's editor page, made anew for each asker.
    HRESULT STDMETHODCALLTYPE QueryPortInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!(iid == IID_IPropertyPage)) return E_NOINTERFACE;
        return VstEditorPage_Create(iid, out);
    }
    LONG STDMETHODCALLTYPE GetDeviceID() override { return -1; }
    HRESULT STDMETHODCALLTYPE GetPortID(GUID* out) override { return GetPortSettings(out); }
    HRESULT STDMETHODCALLTYPE SetPortID(const GUID* id) override { return SetPortSettings(id); }
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override {
        if (!buf || !size) return E_POINTER;
        CopyText(buf, size, effectName_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetModel(EMIDIDRVMODEL* out) override {
        if (!out) return E_POINTER;
        *out = MIDIDRV_SOFTSYNTH;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Open(LONG, KWNANOTIME, MidiOutCallback callback, void* context, ULONG) override {
        VstEventBuffer* list = nullptr;
        // The list is made before the lock is taken, so the render does not lose a block to an
        // allocation. If it fails, the port is as it was. StartLive follows the same order.
        HRESULT hr = VstEventBuffer::Create(kEventBytes, blockFrames_, channel_, &list);
        if (FAILED(hr)) return hr;
        {
            std::lock_guard<std::mutex> lock(lock_);
            // Opening an already open port replaces its list, so the reference to the earlier one
            // is given up here.
            if (play_) play_->Release();
            play_ = list;
            callback_ = callback;
            context_ = context;
        }
        // Called without the lock, so the client may call back into methods that take it;
        // std::mutex cannot be locked twice by one thread.
        hr = callback ? callback(this, 0, context, nullptr, 0) : S_OK;
        // Set before the result is tested, because Close refuses a port without this flag.
        flags_ |= kSynthOpen;
        if (FAILED(hr)) {
            Close();
            return hr;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        if (!(flags_ & kSynthOpen)) return KWMIDI_E_WRONGSTATE;
        if (callback_) {
            // The client hears of the close while its list still exists, and outside the lock.
            // When it answers with a failure the port stays open and nothing has changed.
            const HRESULT hr = callback_(this, 1, context_, nullptr, 0);
            if (FAILED(hr)) return hr;
        }
        // Callback, context and list go together under the lock, so a block being rendered sees
        // either all of them or none.
        std::lock_guard<std::mutex> lock(lock_);
        flags_ &= ~kSynthOpen;
        callback_ = nullptr;
        context_ = nullptr;
        if (play_) play_->Release();
        play_ = nullptr;
        return S_OK;
    }
    // Does not move any clock: the positions are those Preroll set, and the render already treats
    // a cued synth like a playing one. The time passed in is not used.
    HRESULT STDMETHODCALLTYPE Start(KWNANOTIME) override {
        flags_ = (flags_ & ~kSynthCued) | kSynthPlaying;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Preroll(KWNANOTIME time) override;
    HRESULT STDMETHODCALLTYPE StartImmediate() override { return StartLive(); }
    HRESULT STDMETHODCALLTYPE StopImmediate() override { return StopLive(); }
    HRESULT STDMETHODCALLTYPE SendLongMsg(const void* data, ULONG length) override {
        return SendLongMessage(data, length);
    }
    HRESULT STDMETHODCALLTYPE SendShortMsg(ULONG message, ULONG) override { return SendShortMessage(message); }
    HRESULT STDMETHODCALLTYPE SendShortMsgDelayed(ULONG message, KWNANOTIME duration) override {
        return SendNote(message, duration);
    }
    HRESULT STDMETHODCALLTYPE GetPosition(KWNANOTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPositionTicks(ULONG* out) override { return GetTickPosition(out); }
    HRESULT STDMETHODCALLTYPE Reserved22() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutPort2(IKWMIDIOutPort2** out) override { return GetOutputLink(out); }
    HRESULT STDMETHODCALLTYPE SetOutPort2Object(IUnknown* object) override { return SetOutputLink(object); }
    HRESULT STDMETHODCALLTYPE SetThruSource(IUnknown* source) override {
        // The earlier source is detached and released first, so this port is linked to at most one
        // source through thru_. Passing null just unlinks.
        if (thru_) {
            thru_->DetachThruPort(this);
            thru_->Release();
            thru_ = nullptr;
        }
        // QueryInterface hands over a reference, which thru_ keeps until the next call here or the
        // destructor. A source without the MIDI input interface is not an error: the answer is
        // still S_OK.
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
    // The engine's enabled, armed and thru-detached switches are the port's flag A, flag B and
    // thru mute.
    HRESULT STDMETHODCALLTYPE IsEnabled() override { return GetPortFlagA(); }
    HRESULT STDMETHODCALLTYPE SetEnabled(BOOL on) override { return SetPortFlagA(on); }
    HRESULT STDMETHODCALLTYPE IsArmed() override { return GetPortFlagB(); }
    HRESULT STDMETHODCALLTYPE SetArmed(BOOL on) override { return SetPortFlagB(on); }
    HRESULT STDMETHODCALLTYPE IsThruDetached() override { return IsThruMuted(); }
    HRESULT STDMETHODCALLTYPE SetThruDetached(BOOL on) override { return SetThruMuted(on); }
    HRESULT STDMETHODCALLTYPE Reserved33() override { return E_NOTIMPL; }

    // The port's settings: four words kept for the application.
    HRESULT GetPortSettings(GUID* out) const {
        if (!out) return E_POINTER;
        *out = portSettings_;
        return S_OK;
    }
    HRESULT SetPortSettings(const GUID* settings) {
        if (!settings) return E_POINTER;
        portSettings_ = *settings;
        return S_OK;
    }
    // Live play: the live list is made, and messages sent go to it at the live clock.
    HRESULT StartLive();
    HRESULT StopLive();
    // System-exclusive data is not passed to the plug-in.
    HRESULT SendLongMessage(const void*, ULONG) { return S_OK; }
    HRESULT SendShortMessage(ULONG message) {
        // Read once, so that the test for a running port and the choice of list use the same state
        // even if another thread starts or stops meanwhile.
        const DWORD f = flags_;
        // System messages, with a status byte of 0xF0 or above, are dropped here, as is whatever
        // arrives while the port is neither open, playing nor live. The sender gets S_OK in both
        // cases.
        if (!(f & (kSynthOpen | kSynthPlaying | kSynthLive)) || !effect_ || (message & 0xFF) >= 0xF0) return S_OK;
        // The stamp is the start of the next block plus the time since the last render, so
        // messages sent within one block keep their spacing. A millisecond is 10,000 units: with
        // eventTime_ at 10,000,000 and 5 ms gone by, the message is stamped 10,050,000.
        const KWNANOTIME at =
            eventTime_.load(std::memory_order_acquire) + (NowMs() - renderMs_.load(std::memory_order_relaxed)) * 10000;
        return Queue(at, message, (f & kSynthPlaying) != 0);
    }
    // A note with its end: the note-off follows after `duration` with the message's top byte as
    // its release velocity.
    HRESULT SendNote(ULONG message, KWNANOTIME duration) {
        const DWORD f = flags_;
        if (!(f & (kSynthOpen | kSynthPlaying | kSynthLive)) || !effect_) return S_OK;
        const bool play = (f & kSynthPlaying) != 0;
        // Unlike SendShortMessage, a note starts exactly at eventTime_, with no time added, so
        // that its end lies `duration` after a known start.
        const KWNANOTIME at = eventTime_.load(std::memory_order_acquire);
        // The top byte is cut off because it holds the release velocity, not a part of the
        // note-on.
        HRESULT hr = Queue(at, message & 0xFFFFFF, play);
        if (duration > 0) {
            // The note-off keeps the channel and the key. Example: 0x40643C90 is queued as the
            // note-on 0x643C90, and its end as 0x403C80: status 0x80, key 0x3C, release velocity
            // 0x40.
            const ULONG off = 0x80u | (message & 0x0F) | (message & 0xFF00) | (((message >> 24) & 0x7F) << 16);
            const HRESULT second = Queue(at + duration, off, play);
            // Each half can find the queue full by itself; S_FALSE for either one is reported. A
            // duration of zero or less queues no note-off at all.
            if (second != S_OK) hr = second;
        }
        return hr;
    }
    HRESULT GetTickPosition(ULONG*) const { return E_NOTIMPL; }
    HRESULT SetOutputLink(IUnknown*) { return E_NOTIMPL; }
    HRESULT GetOutputLink(IKWMIDIOutPort2** out) const {
        if (out) *out = nullptr;
        return E_NOTIMPL;
    }
    // Thru mute: the thru source stops (muted) or resumes passing its input to this port.
    HRESULT IsThruMuted() const { return (flags_ & kSynthThruMuted) && thru_ ? S_OK : S_FALSE; }
    HRESULT SetThruMuted(BOOL on) {
        // The flag is kept even without a source, and S_FALSE then says that nothing was detached
        // or attached.
        Flag(kSynthThruMuted, on);
        if (!thru_) return S_FALSE;
        return on ? thru_->DetachThruPort(this) : thru_->AttachThruPort(this);
    }
    // Two flags kept for the application; flag A counts only while a thru source is linked.
    HRESULT GetPortFlagA() const { return (flags_ & kSynthFlagA) && thru_ ? S_OK : S_FALSE; }
    HRESULT SetPortFlagA(BOOL on) { return Flag(kSynthFlagA, on); }
    HRESULT GetPortFlagB() const { return (flags_ & kSynthFlagB) ? S_OK : S_FALSE; }
    HRESULT SetPortFlagB(BOOL on) { return Flag(kSynthFlagB, on); }

    // --- IKWSoftSynth --------------------------------------------------------------------------

    LONG STDMETHODCALLTYPE GetSynthName(char* buf, ULONG size) override {
        if (buf && size) CopyText(buf, size, effectName_);
        return 1;
    }
    HRESULT STDMETHODCALLTYPE Prepare(const WAVEFORMATEX* format, ULONG blockFrames) override;
    HRESULT STDMETHODCALLTYPE Unprepare() override;
    LONG STDMETHODCALLTYPE Render(void* buffer, DWORD position, LONG frames) override;
    HRESULT STDMETHODCALLTYPE SaveState(IStream* stream) override { return VstSynth_SaveState(this, stream); }
    HRESULT STDMETHODCALLTYPE LoadState(IStream* stream) override { return VstSynth_LoadState(this, stream); }
    HRESULT STDMETHODCALLTYPE Idle(BOOL now) override {
        // While a page shows the instance, its window idles the plug-in (editor work belongs to
        // the UI thread); the render and other threads only leave the request for it, which
        // neither allocates nor waits.
        if (!now && pageWindow_.load()) {
            idleWanted_.store(true);
            return S_OK;
        }
        IdleAtOnce();
        return S_OK;
    }
    void IdleAtOnce() {
        if (!effect_ || (flags_ & kSynthFaulted)) return;
        // fetch_or returns the flags from before, so exactly one caller sets the bit and goes on.
        // Others, on another thread or nested inside the plug-in's own idle, leave at once.
        if (flags_.fetch_or(kSynthIdling) & kSynthIdling) return;
        Dispatch(effIdle, 0, 0, nullptr, 0.0f);
        // Reached after a fault too, since Guarded returns normally; the bit cannot stay set.
        flags_ &= ~kSynthIdling;
    }
    HRESULT STDMETHODCALLTYPE GetInstanceInfo(SoftSynthInfo* info) override;

    const char* EffectName() const override { return effectName_; }
    const char* ProductName() const { return productName_; }
    DWORD Flags() const { return flags_; }

private:
    // Private, so an instance ends through its reference count and not through a delete elsewhere.
    ~VstSynth() override;

    template <class Fn>
    bool Guarded(Fn fn, void* context) {
        // kSynthFaulted is sticky: no code in this class clears it, and from the next call on
        // Render gives silence. The count beside it goes up with each fault, which lets a writer
        // notice one that happened during its own call.
        PlatformFaultInfo info{};
        if (PlatformGuardedCall(fn, context, &info)) return true;
        flags_ |= kSynthFaulted;
        ++faults_;
        return false;
    }
    HRESULT Flag(DWORD bit, BOOL on) {
        if (on)
            flags_ |= bit;
        else
            flags_ &= ~bit;
        return S_OK;
    }
    HRESULT Queue(KWNANOTIME time, ULONG message, bool play) {
        // S_FALSE tells the sender that the bounded queue was full and the message is lost; the
        // sender does not wait.
        return messages_.Push({time, message, play}) ? S_OK : S_FALSE;
    }
    // The queued messages into their lists (the render, or a holder of the lock).
    void TakeMessages() {
        for (QueuedMessage e; messages_.Pop(&e);) {
            VstEventBuffer* to = e.play ? play_ : live_;
            // A message for a list that does not exist is taken off the queue and dropped, so it
            // cannot turn up late in a list made afterwards.
            if (to) to->AddEvent(e.time, e.message, 0);
        }
    }
    void SilenceOutputs(LONG frames) {
        // outputs_ must point into the buffers, so this needs a successful Prepare, and `frames`
        // may not exceed blockFrames_.
        for (LONG i = 0; i < numOutputs_; ++i) std::memset(outputs_[i], 0, sizeof(float) * size_t(frames));
    }
    // The events of the next `frames` frames to the plug-in: a render may ask for less than the
    // prepared block, and an event the plug-in is handed must fall inside what it processes.
    void HandEvents(VstEventBuffer* list, LONG frames) {
        // A plug-in that does not take events, a list that is missing and a list with nothing to
        // deliver all end here without a call.
        if (!(flags_ & kSynthEvents) || !list || !list->Events()) return;
        list->LimitDelivery(frames);
        Dispatch(effProcessEvents, 0, 0, list->Events(), 0.0f);
    }
    // Switches the plug-in off and on again, which ends what it was doing. With events turned off
    // it stays off.
    void MainsChanged() {
        Dispatch(effMainsChanged, 0, 0, nullptr, 0.0f);
        if (flags_ & kSynthEvents) Dispatch(effMainsChanged, 0, 1, nullptr, 0.0f);
    }
    // One block of at most blockFrames_ frames; false when the client refused it.
    bool RenderBlock(LONG frames, float* const* channels);
    void CopyOut(void* destination, LONG offset, LONG frames);

    // Several threads set and clear single bits here with atomic operations. Code that bases more
    // than one decision on it copies it first.
    std::atomic<DWORD> flags_{0};
    std::atomic<ULONG> faults_{0};
    std::atomic<HWND> pageWindow_{nullptr};
    std::atomic<bool> idleWanted_{false};
    std::atomic<DWORD> pageThread_{0};
    std::atomic<ULONGLONG> sizeWanted_{0};
    char lastFolder_[260] = {};
    GUID portSettings_{};
    // Guards the lists, callback, buffers, formats and positions. It is not recursive: code that
    // runs while it is held, including the client's fill callback, must not call a method that
    // locks it.
    std::mutex lock_;
    void* library_ = nullptr;
    AEffect* effect_ = nullptr;
    // Each list pointer holds one reference, and is replaced or released under lock_ while the
    // instance is in use.
    VstEventBuffer* play_ = nullptr;
    VstEventBuffer* live_ = nullptr;
    MessageQueue messages_;
    // Start of the next block on the clock of the current play or live session. Together with
    // renderMs_ it lets a sender on another thread stamp a message without the lock.
    std::atomic<KWNANOTIME> eventTime_{0};
    std::atomic<LONGLONG> renderMs_{0};
    // Frames rendered since live play began. The live clock is computed anew from this total, so
    // rounding does not add up: 1,000 blocks of 512 frames at 44,100 Hz give 116,099,773 units,
    // where adding 116,100 each time would give 116,100,000.
    LONGLONG liveSamples_ = 0;
    // The render buffers: numOutputs_ channels of blockFrames_ floats, and their pointers.
    std::unique_ptr<float[]> buffers_;
    std::unique_ptr<float*[]> outputs_;
    LONG numOutputs_ = 0;
    // The same 1,024 that LoadPlugIn tells the plug-in, valid until Prepare.
    LONG blockFrames_ = 1024;
    // True only while buffers_, the pointers in outputs_ and copy_ all belong to the current
    // format. Render tests it under the lock before it touches them.
    bool prepared_ = false;
    // cueTime_ keeps the cue point so that Prepare can work out its frame position again at a new
    // rate; nextBlockTime_ moves on with each played block.
    KWNANOTIME cueTime_ = 0, nextBlockTime_ = 0;
    LONGLONG cuePosition_ = 0, runningPosition_ = 0;
    char path_[260] = {};
    char effectName_[260] = {};
    char productName_[260] = {};
    char vendor_[64] = {};
    MidiOutCallback callback_ = nullptr;
    void* context_ = nullptr;
    // mix_ is the bus's format, channel_ a single float channel at the same rate, which is what
    // the plug-in writes; copy_ converts from channel_ to mix_.
    WAVEFORMATEX mix_{};
    WAVEFORMATEX channel_{};
    KWAUDIOCOPYCHANNELSFUNC copy_ = nullptr;
    IKWMIDIInPort* thru_ = nullptr;
    bool keepLibrary_ = false;  // the plug-in faulted: its code may still be referenced
};

namespace {

// The plug-in knows just this plain function, so the instance is found through effect->user, which
// LoadPlugIn sets after the entry has returned.
VstIntPtr HostEntry(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt) {
    if (effect && effect->user) return static_cast<VstSynth*>(effect->user)->OnHost(opcode, index, value, ptr, opt);
    // Before the instance is linked (while the entry runs).
    if (opcode == audioMasterVersion) return 2;
    if (opcode == audioMasterGetTime) return reinterpret_cast<VstIntPtr>(&g_timeInfo);
    return 0;
}

}  // namespace

// Takes the library from file to opened plug-in and records in `entry` what it learns. The entry
// starts as incomplete and not an instrument, and those flags are cleared as the steps succeed, so
// a load that ends early leaves the right description behind.
HRESULT VstSynth::LoadPlugIn(VstSynthEntry* entry) {
    library_ = nullptr;
    effect_ = nullptr;
    entry->flags |= kEntryProbeIncomplete | kEntryNotInstrument;
    // A positive code, which FAILED() would not catch: callers must compare with S_OK, as
    // VstSynth_Create does.
    HRESULT result = 1;
    // The way out for each failure after this point. The plug-in is closed before its library is
    // unloaded, because effClose runs code from that library. A fault overrides the caller's code
    // with kVstFaulted.
    auto stop = [&](HRESULT hr) {
        entry->flags &= ~kEntryEnabled;
        if (effect_ && (flags_ & kSynthPluginOpen)) Dispatch(effClose, 0, 0, nullptr, 0.0f);
        effect_ = nullptr;
        flags_ &= ~kSynthPluginOpen;
        // A library whose code faulted may have left threads or handlers behind: it stays.
        if (library_ && !(flags_ & kSynthFaulted)) dlclose(library_);
        if (flags_ & kSynthFaulted) keepLibrary_ = true;
        library_ = nullptr;
        return (flags_ & kSynthFaulted) ? kVstFaulted : hr;
    };
    // Nothing of a library without an entry runs: its symbols are read from the file.
    const std::string entryName = VstSynth_FindEntryName(entry->path);
    if (entryName.empty()) return stop(result);
    // RTLD_NOW makes a library with unresolved symbols fail here and not in the middle of a
    // render; RTLD_LOCAL keeps its symbols out of the lookup for libraries loaded later.
    library_ = dlopen(entry->path, RTLD_NOW | RTLD_LOCAL);
    if (!library_) return stop(result);
    auto main = reinterpret_cast<PluginEntry>(dlsym(library_, entryName.c_str()));
    if (!main) return stop(result);
    struct Call {
        PluginEntry main;
        AEffect* effect;
    } call{main, nullptr};
    if (!Guarded(
            [](void* p) {
                auto* c = static_cast<Call*>(p);
                c->effect = c->main(HostEntry);
            },
            &call))
        return stop(result);
    if (!call.effect) return stop(result);
    if (call.effect->magic != kEffectMagic) {
        entry->flags |= kEntryNotInstrument | kEntryProbeIncomplete;
        return stop(result);
    }
    // Assigned only after the magic number matched, so `stop` and Dispatch do not call through a
    // structure that is not an effect.
    effect_ = call.effect;
    // The output array is sized by the plug-in; more than 64 pairs are refused.
    if (effect_->numOutputs < 1 || effect_->numOutputs > kMaxOutputs) return stop(result);
    entry->flags &= ~kEntryProbeIncomplete;
    CopyText(path_, sizeof path_, entry->path);
    // A plug-in that is no synth still loads; the flag in the entry records it, and the caller
    // decides.
    if (effect_->flags & effFlagsIsSynth)
        entry->flags &= ~kEntryNotInstrument;
    else
        entry->flags |= kEntryNotInstrument;
    if (effect_->flags & effFlagsHasEditor)
        entry->flags &= ~kEntryNoEditor;
    else
        entry->flags |= kEntryNoEditor;
    // Loops and buffer sizes use this copy, so they stay in step with the array even if the
    // plug-in changes its own number later.
    numOutputs_ = effect_->numOutputs;
    outputs_.reset(new (std::nothrow) float*[size_t(numOutputs_)]);
    if (!outputs_) return stop(E_OUTOFMEMORY);
    for (LONG i = 0; i < numOutputs_; ++i) outputs_[i] = nullptr;
    // Linked before effIdentify and effOpen, so that callbacks made during these calls, such as
    // audioMasterWantMidi, reach this instance.
    effect_->user = this;
    Dispatch(effIdentify, 0, 0, nullptr, 0.0f);
    Dispatch(effOpen, 0, 0, nullptr, 0.0f);
    flags_ |= kSynthPluginOpen;
    Dispatch(effSetSampleRate, 0, 0, nullptr, 44100.0f);
    Dispatch(effSetBlockSize, 0, 1024, nullptr, 0.0f);
    char stem[64];
    FileStem(entry->path, stem, sizeof stem);
    // A plug-in that gives no text gets the library's file stem, cut to 63 characters by the size
    // of `stem`.
    if (!GetText(effGetProductString, productName_, sizeof productName_)) CopyText(productName_, sizeof productName_, stem);
    if (!GetText(effGetEffectName, effectName_, sizeof effectName_)) CopyText(effectName_, sizeof effectName_, stem);
    if (!GetText(effGetVendorString, vendor_, sizeof vendor_)) CopyText(vendor_, sizeof vendor_, stem);
    CopyText(entry->vendor, sizeof entry->vendor, vendor_);
    entry->vendorVersion = LONG(Dispatch(effGetVendorVersion, 0, 0, nullptr, 0.0f));
    entry->uniqueId = effect_->uniqueID;
    // One test for all calls since the link: each of them returns normally after a fault, so the
    // sequence runs through and the load is refused here.
    if (flags_ & kSynthFaulted) return stop(result);
    return S_OK;
}

VstSynth::~VstSynth() {
    // The plug-in is closed while its library is still loaded, and not at all after a fault. With
    // effect_ null afterwards, Dispatch does nothing.
    if (effect_ && (flags_ & kSynthPluginOpen) && !(flags_ & kSynthFaulted)) Dispatch(effClose, 0, 0, nullptr, 0.0f);
    effect_ = nullptr;
    if (play_) play_->Release();
    if (live_) live_->Release();
    if (library_ && !keepLibrary_ && !(flags_ & kSynthFaulted)) dlclose(library_);
    SetThruSource(nullptr);
}

HRESULT VstSynth::Stop() {
    flags_ &= ~kSynthPlaying;
    // Live play goes on undisturbed: the reset below would cut its notes.
    if (flags_ & kSynthLive) return S_OK;
    if (!(flags_ & kSynthOpen) || !prepared_ || !play_ || !effect_) return S_OK;
    std::lock_guard<std::mutex> lock(lock_);
    for (QueuedMessage e; messages_.Pop(&e);) {
    }  // what was sent for the play that ends is not played
    if (!(flags_ & kSynthFaulted)) {
        // All notes off on each channel in turn, each with one block processed (not heard).
        for (ULONG channel = 0; channel < 16; ++channel) {
            // The list is emptied for each channel and its base set to the event's own time, so
            // the one message sits at the start of the block. Controller 123 is 0x7B, so for
            // channel 9 the message is 0x7BB9.
            play_->Reset();
            play_->SetBase(nextBlockTime_);
            play_->AddEvent(nextBlockTime_, 0xB0u | channel | (123u << 8), 0);
            HandEvents(play_, blockFrames_);
            SilenceOutputs(blockFrames_);
            // The plug-in acts on events while it processes, so each message needs its block; the
            // sound goes nowhere.
            Process(blockFrames_);
        }
        play_->Reset();
        MainsChanged();
    }
    return S_OK;
}

HRESULT VstSynth::Preroll(KWNANOTIME time) {
    std::lock_guard<std::mutex> lock(lock_);
    // The order is base, clocks, then the flag. All of it happens under the lock, so the first
    // block rendered after the cue finds a list and clocks that agree.
    cueTime_ = nextBlockTime_ = time;
    if (play_) {
        play_->Reset();
        play_->SetBase(time);
    }
    eventTime_.store(time, std::memory_order_release);
    const double rate = double(mix_.nSamplesPerSec);
    // At 48,000 Hz a cue at one second, 10,000,000 units, is frame 48,000.
    cuePosition_ = runningPosition_ = liveSamples_ = TimeToFrames(time, rate);
    // Restarts the offset SendShortMessage adds; otherwise a message sent right after the cue
    // would also count the time since the last block before it.
    renderMs_ = NowMs();
    if ((flags_ & kSynthEvents) && !(flags_ & kSynthFaulted)) Dispatch(effMainsChanged, 0, 1, nullptr, 0.0f);
    flags_ |= kSynthCued;
    return S_OK;
}

HRESULT VstSynth::StartLive() {
    if (flags_ & kSynthLive) return S_OK;
    VstEventBuffer* list = nullptr;
    const HRESULT hr = VstEventBuffer::Create(kEventBytes, blockFrames_, channel_, &list);
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> lock(lock_);
    if (live_) live_->Release();
    live_ = list;
    live_->SetBase(0);
    eventTime_.store(0, std::memory_order_release);
    liveSamples_ = 0;
    renderMs_ = NowMs();
    if ((flags_ & kSynthEvents) && !(flags_ & kSynthFaulted)) Dispatch(effMainsChanged, 0, 1, nullptr, 0.0f);
    // Set last and under the lock: Render reads the flags after it has the lock, so it cannot see
    // live play without its list.
    flags_ |= kSynthLive;
    return S_OK;
}

HRESULT VstSynth::StopLive() {
    if (!(flags_ & kSynthLive)) return S_OK;
    std::lock_guard<std::mutex> lock(lock_);
    flags_ &= ~kSynthLive;
    if (live_) live_->Release();
    live_ = nullptr;
    eventTime_.store(0, std::memory_order_release);
    liveSamples_ = 0;
    // The plug-in is reset only when no play is cued or running, because that play uses the same
    // plug-in.
    if (!(flags_ & (kSynthCued | kSynthPlaying)) && !(flags_ & kSynthFaulted)) MainsChanged();
    return S_OK;
}

HRESULT VstSynth::Prepare(const WAVEFORMATEX* format, ULONG blockFrames) {
    if (!format) return E_POINTER;
    if (format->nSamplesPerSec == 0 || format->nChannels == 0 || blockFrames == 0) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(lock_);
    // Cleared first, so that a Prepare that fails further down leaves Render giving silence
    // instead of using half-changed buffers.
    prepared_ = false;
    mix_ = *format;
    // Only the basic structure was copied, without any extension bytes behind it, so the size of
    // the extension has to be zero.
    mix_.cbSize = 0;
    channel_ = WAVEFORMATEX{};
    channel_.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    channel_.nChannels = 1;
    channel_.nSamplesPerSec = mix_.nSamplesPerSec;
    channel_.wBitsPerSample = 32;
    channel_.nBlockAlign = 4;
    channel_.nAvgBytesPerSec = 4 * mix_.nSamplesPerSec;
    // Null when there is no conversion between the two formats; that is reported below as
    // E_INVALIDARG, apart from E_OUTOFMEMORY.
    copy_ = KwAudio_GetCopyChannelsFunction(&mix_, &channel_);
    blockFrames_ = LONG(blockFrames);
    if (play_) {
        play_->SetFormat(channel_);
        play_->SetBlockFrames(blockFrames_);
    }
    if (live_) {
        live_->SetFormat(channel_);
        live_->SetBlockFrames(blockFrames_);
    }
    // One allocation holds all outputs one after another: 2 outputs of 512 frames take 1,024
    // floats, and output 1 starts at float 512.
    buffers_.reset(new (std::nothrow) float[size_t(blockFrames) * size_t(std::max<LONG>(numOutputs_, 1))]);
    if (!buffers_ || !copy_) {
        const HRESULT hr = buffers_ ? E_INVALIDARG : E_OUTOFMEMORY;
        buffers_.reset();
        return hr;
    }
    for (LONG i = 0; i < numOutputs_; ++i) outputs_[i] = buffers_.get() + size_t(i) * blockFrames;
    // The cue is kept as a time, so its frame position follows the new rate: one second is frame
    // 44,100 at 44,100 Hz and 48,000 at 48,000 Hz.
    cuePosition_ = runningPosition_ = TimeToFrames(cueTime_, double(mix_.nSamplesPerSec));
    if (effect_ && !(flags_ & kSynthFaulted)) {
        Dispatch(effSetSampleRate, 0, 0, nullptr, float(mix_.nSamplesPerSec));
        Dispatch(effSetBlockSize, 0, VstIntPtr(blockFrames), nullptr, 0.0f);
        if (flags_ & kSynthEvents) Dispatch(effMainsChanged, 0, 1, nullptr, 0.0f);
    }
    prepared_ = true;
    return S_OK;
}

// The plug-in is switched off before the buffers go. The lock makes this wait for a block being
// rendered, and later blocks find prepared_ false.
HRESULT VstSynth::Unprepare() {
    std::lock_guard<std::mutex> lock(lock_);
    if (effect_ && !(flags_ & kSynthFaulted)) Dispatch(effMainsChanged, 0, 0, nullptr, 0.0f);
    prepared_ = false;
    for (LONG i = 0; i < numOutputs_; ++i) outputs_[i] = nullptr;
    buffers_.reset();
    return S_OK;
}

// The caller holds the lock and has checked that the synth is prepared. The result is left in
// outputs_, and the clocks move on by one block. A cued or playing synth uses the play list and
// lets the client fill it; otherwise the live list is used and no client is asked.
bool VstSynth::RenderBlock(LONG frames, float* const*) {
    const double rate = double(mix_.nSamplesPerSec);
    const KWNANOTIME duration = FramesToTime(double(frames), rate);
    const DWORD f = flags_;
    if (f & (kSynthCued | kSynthPlaying)) {
        // The client adds its events for the coming block to play_. A negative answer ends the
        // block before any clock has moved. This runs under lock_, so the callback must not call
        // methods that lock it.
        if (callback_ && play_ && callback_(this, kVstFillMessage, context_, play_, duration) < 0) return false;
        // After the client's fill and before the handover, so messages sent by other threads can
        // still go out with this block.
        TakeMessages();
        HandEvents(play_, frames);
        nextBlockTime_ += duration;
        // Published once the block's events are handed over: a message sent from now on is stamped
        // for the following block.
        eventTime_.store(nextBlockTime_, std::memory_order_release);
        runningPosition_ += frames;
        SilenceOutputs(frames);
        Process(frames);
        // Only after Process, because the plug-in was given a pointer to the list's events and may
        // read them until it has processed the block.
        if (play_) play_->Advance(duration);
    } else {
        SilenceOutputs(frames);
        TakeMessages();
        HandEvents(live_, frames);
        Process(frames);
        if (live_) live_->Advance(duration);
        liveSamples_ += frames;
        eventTime_.store(FramesToTime(double(liveSamples_), rate), std::memory_order_release);
    }
    // Stored after the new eventTime_, as the moment from which SendShortMessage counts.
    renderMs_.store(NowMs(), std::memory_order_relaxed);
    return true;
}

void VstSynth::CopyOut(void* destination, LONG offset, LONG frames) {
    // `offset` counts frames of the mix format: with stereo floats, 8 bytes a frame, frame 512
    // starts at byte 4,096.
    auto* out = static_cast<BYTE*>(destination) + size_t(offset) * mix_.nBlockAlign;
    // The first output on the first channel, the second (or the first again) on the second;
    // further outputs are not heard.
    copy_(out, mix_.nChannels, 0, outputs_[0], 1, 0, frames);
    if (mix_.nChannels > 1) copy_(out, mix_.nChannels, 1, outputs_[numOutputs_ > 1 ? 1 : 0], 1, 0, frames);
}

LONG VstSynth::Render(void* destination, DWORD, LONG frames) {
    if (!destination || frames <= 0) return frames;
    // A lock held elsewhere costs this block its sound but not the mixing thread its time. It is
    // released by the guard on the early return below as well.
    std::unique_lock<std::mutex> lock(lock_, std::try_to_lock);
    // Read after the attempt to lock, so a holder of the lock sees the state that Preroll,
    // StartLive or StopLive left behind.
    const DWORD f = flags_;
    const bool running = (f & (kSynthCued | kSynthPlaying | kSynthLive)) != 0;
    if (!lock.owns_lock() || !prepared_ || !effect_ || (f & kSynthFaulted) || !running) {
        // Nothing plays: silence (and messages sent meanwhile have nowhere to go).
        if (lock.owns_lock())
            for (QueuedMessage e; messages_.Pop(&e);) {
            }
        KwAudio_FillSilence(&mix_, destination, DWORD(frames));
        return frames;
    }
    // CopyOut writes the first two channels at most, so the others have to be silenced beforehand.
    if (mix_.nChannels > 2) KwAudio_FillSilence(&mix_, destination, DWORD(frames));
    for (LONG done = 0; done < frames;) {
        // A request longer than the prepared block is split, since the buffers hold blockFrames_
        // frames: 1,200 frames with blocks of 512 become 512, 512 and 176.
        const LONG n = std::min(frames - done, blockFrames_);
        if (!RenderBlock(n, outputs_.get())) return -2;
        // A fault can leave the buffers half written, so the block in which it happened is heard
        // as silence.
        if (flags_ & kSynthFaulted) SilenceOutputs(n);
        CopyOut(destination, done, n);
        done += n;
    }
    // Given up before the idle, which may run plug-in code for a while and needs nothing the lock
    // guards.
    lock.unlock();
    Idle(FALSE);
    return frames;
}

HRESULT VstSynth::GetInstanceInfo(SoftSynthInfo* info) {
    if (!info) return E_POINTER;
    if (!effect_) {
        info->kind = 6;
        info->mask = 0;
        info->firstText = info->name = info->product = info->vendor = nullptr;
        return E_UNEXPECTED;
    }
    // The version is asked of the plug-in anew each time, the ID is read from its structure, and
    // the vendor text falls back to the one stored at load.
    info->firstNumber = DWORD(Dispatch(effGetVendorVersion, 0, 0, nullptr, 0.0f));
    info->secondNumber = DWORD(effect_->uniqueID);
    char vendor[64] = {};
    if (!GetText(effGetVendorString, vendor, sizeof vendor)) CopyText(vendor, sizeof vendor, vendor_);
    const char* texts[4] = {path_, effectName_, productName_, vendor};
    char** slots[4] = {&info->firstText, &info->name, &info->product, &info->vendor};
    // On entry the mask says which texts are wanted, on return which were given. Bit i belongs to
    // texts[i]: a mask of 5 asks for the path in firstText and for the product. An empty text
    // clears its bit and leaves its pointer null.
    DWORD mask = info->mask;
    for (int i = 0; i < 4; ++i) {
        *slots[i] = nullptr;
        const DWORD bit = 1u << i;
        if (!(mask & bit) || !texts[i][0]) {
            mask &= ~bit;
            continue;
        }
        // Each text is a copy of its own from CoTaskMemAlloc, terminating zero included, which the
        // caller frees with CoTaskMemFree.
        const size_t n = std::strlen(texts[i]) + 1;
        *slots[i] = static_cast<char*>(CoTaskMemAlloc(n));
        if (!*slots[i]) {
            for (char** s : slots) {
                if (*s) CoTaskMemFree(*s);
                *s = nullptr;
            }
            info->mask = 0;
            info->kind = 6;
            return E_OUTOFMEMORY;
        }
        std::memcpy(*slots[i], texts[i], n);
    }
    info->mask = mask;
    info->kind = 1;
    return S_OK;
}

HRESULT VstSynth_Create(VstSynthEntry* entry, VstSynth** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!entry) return E_POINTER;
    auto* synth = new (std::nothrow) VstSynth;
    if (!synth) return E_OUTOFMEMORY;
    // The reference is taken before the load, so a refused plug-in is cleaned up by the one
    // Release below; on success it passes to the caller.
    synth->AddRef();
    const HRESULT hr = synth->LoadPlugIn(entry);
    if (hr != S_OK) {
        synth->Release();
        return hr;
    }
    *out = synth;
    return S_OK;
}

IKWSoftSynth* VstSynth_AsSoftSynth(VstSynth* synth) { return synth; }
VstPlug* VstSynth_Plug(VstSynth* synth) { return synth; }

// Null for an object that is not one of these instances. Otherwise the caller gets a reference of
// its own, to be given back with VstSynth_Release.
VstSynth* VstSynth_FromObject(IUnknown* object) {
    void* self = nullptr;
    if (!object || FAILED(object->QueryInterface(IID_VstSynthSelf, &self)) || !self) return nullptr;
    // First back to the type QueryInterface stored, then down to the class: a direct cast from
    // void* would skip the address adjustment between the bases.
    return static_cast<VstSynth*>(static_cast<IKWSoftSynth*>(self));
}
ULONG VstSynth_Release(VstSynth* synth) { return synth ? static_cast<IKWSoftSynth*>(synth)->Release() : 0; }
const char* VstSynth_EffectName(const VstSynth* synth) { return synth->EffectName(); }
const char* VstSynth_ProductName(const VstSynth* synth) { return synth->ProductName(); }
DWORD VstSynth_Flags(const VstSynth* synth) { return synth->Flags(); }

}  // namespace vsti
