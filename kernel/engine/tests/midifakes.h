// Stand-ins for the MIDI side of the engine's tests: an output port that records what it is
// asked (and, as a soft synth, renders a known signal), and an event buffer that only keeps
// its start time and the events' span.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/engine/midimixer.h"
#include "kernel/engine/tests/enginerig.h"
#include "kernel/foundation/kwstring.h"

// One object serves both interfaces, so a single fake can be handed over as a device port and as a
// synth. Only Open, Start, Stop and Preroll can be made to fail. The class is not final, and its
// overrides can be replaced by a test synth.
class FakeMidiPort : public KwComObject<IKWMIDIOutPort, IKWSoftSynth> {
public:
    explicit FakeMidiPort(std::string name = "Fake Port", EMIDIDRVMODEL model = MIDIDRV_MME)
        : name_(std::move(name)), model_(model) {}

    // In order of arrival, with arguments after a space, as in "Open 2 2500000". Tests compare the
    // whole list, so a new entry or a changed spelling breaks them. StartImmediate, StopImmediate
    // and the getters leave no trace here.
    std::vector<std::string> calls;
    // Kept apart from calls, so that a synth bus does not disturb the lists compared there.
    std::vector<std::string> synthCalls;  // the synth bus's Prepare and Unprepare
    // The second number has two units: 100 ns for SendShortMsgDelayed, milliseconds for
    // SendShortMsg. A duration of 5000000 given to the proxy arrives as 5000000 in the first case
    // and as 500 in the second. Only the entry in calls tells which it was.
    std::vector<std::pair<ULONG, KWNANOTIME>> shortMessages;  // message, delay or ms
    HRESULT failWith = S_OK;                                  // answer of Open/Start/Stop/Preroll
    float weight = 3.0f;                                      // the synth's signal
    // An owned reference, released by the destructor. Set it through SetOutPort2Object, which does
    // the counting.
    IUnknown* linked = nullptr;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMIDIOutPort, IID_IKWSoftSynth);
    }
    HRESULT STDMETHODCALLTYPE QueryPortInterface(REFIID, void**) override { return E_NOTIMPL; }
    LONG STDMETHODCALLTYPE GetDeviceID() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetPortID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPortID(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override {
        KwStrCopyN(buf, name_.c_str(), int(size));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetModel(EMIDIDRVMODEL* out) override {
        *out = model_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Open(LONG count, KWNANOTIME total, MidiOutCallback callback, void* context,
                                   ULONG) override {
        // Logged before the failure check, so a refused open still shows in calls; the proxy's
        // "refused" case counts on four such entries.
        calls.push_back("Open " + std::to_string(count) + " " + std::to_string(total));
        // A refused open leaves the callback as it was. If no open has succeeded yet, Fill has
        // nobody to ask.
        if (FAILED(failWith)) return failWith;
        callback_ = callback;
        context_ = context;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override {
        // Close ignores failWith and keeps the callback, so a Fill after it still reaches the
        // client of the last successful Open.
        calls.push_back("Close");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Start(KWNANOTIME start) override {
        calls.push_back("Start " + std::to_string(start));
        return failWith;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        calls.push_back("Stop");
        return failWith;
    }
    HRESULT STDMETHODCALLTYPE Preroll(KWNANOTIME start) override {
        calls.push_back("Preroll " + std::to_string(start));
        return failWith;
    }
    HRESULT STDMETHODCALLTYPE StartImmediate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE StopImmediate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SendLongMsg(const void*, ULONG length) override {
        calls.push_back("SendLongMsg " + std::to_string(length));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SendShortMsg(ULONG message, ULONG ms) override {
        calls.push_back("SendShortMsg");
        shortMessages.emplace_back(message, ms);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SendShortMsgDelayed(ULONG message, KWNANOTIME delay) override {
        calls.push_back("SendShortMsgDelayed");
        shortMessages.emplace_back(message, delay);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPosition(KWNANOTIME*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPositionTicks(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved22() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutPort2(IKWMIDIOutPort2** out) override {
        *out = nullptr;
        // S_FALSE passes SUCCEEDED, so a caller has to look at the pointer, which is null here.
        if (!linked) return S_FALSE;
        // The caller gets a reference of its own and must release it.
        linked->AddRef();
        *out = reinterpret_cast<IKWMIDIOutPort2*>(linked);  // only passed through
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetOutPort2Object(IUnknown* object) override {
        // The new object is counted before the old one is let go, so setting the same object again
        // cannot destroy it in between. Null just clears the link.
        if (object) object->AddRef();
        if (linked) linked->Release();
        linked = object;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetThruSource(IUnknown* in) override {
        IKWMIDIInPort* port = nullptr;
        // The reference gained by the query becomes the one thru holds, so no AddRef follows. With
        // a null source, or one that is not an input port, port stays null and the call clears the
        // thru source, still answering S_OK.
        if (in) in->QueryInterface(IID_IKWMIDIInPort, reinterpret_cast<void**>(&port));
        // Released only after the query, so naming the current source again keeps it alive.
        if (thru) thru->Release();
        thru = port;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetThruSource(IKWMIDIInPort** out) override {
        *out = thru;
        if (!thru) return S_FALSE;
        thru->AddRef();
        return S_OK;
    }
    // The three client switches: stored, reported, not acted on.
    HRESULT STDMETHODCALLTYPE IsEnabled() override { return enabled ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetEnabled(BOOL on) override {
        // Any nonzero BOOL counts as on.
        enabled = on != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsArmed() override { return armed ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetArmed(BOOL on) override {
        armed = on != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE IsThruDetached() override { return detached ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetThruDetached(BOOL on) override {
        detached = on != FALSE;
        return S_OK;
    }
    bool enabled = true, armed = false, detached = false;
    // An owned reference, replaced by SetThruSource and released by the destructor.
    IKWMIDIInPort* thru = nullptr;
    HRESULT STDMETHODCALLTYPE Reserved33() override { return E_NOTIMPL; }

    // As a synth: the bus's Prepare and Unprepare are recorded ("Prepare <rate> <frames>").
    LONG STDMETHODCALLTYPE GetSynthName(char* buf, ULONG size) override {
        KwStrCopyN(buf, name_.c_str(), int(size));
        return 1;
    }
    HRESULT STDMETHODCALLTYPE Prepare(const WAVEFORMATEX* format, ULONG blockFrames) override {
        // Refused before logging, so synthCalls holds only accepted formats, such as "Prepare
        // 44100 441".
        if (!format) return E_POINTER;
        synthCalls.push_back("Prepare " + std::to_string(format->nSamplesPerSec) + " " + std::to_string(blockFrames));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unprepare() override {
        synthCalls.push_back("Unprepare");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Idle(BOOL) override { return S_OK; }
    // As a synth: TestSignal at the render position, stereo.
    LONG STDMETHODCALLTYPE Render(void* buffer, DWORD position, LONG frames) override {
        auto* s = static_cast<float*>(buffer);
        for (LONG f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c) s[f * 2 + c] = TestSignal(LONGLONG(position) + f, c, weight);
        return frames;
    }
    // A port that plays as a synth keeps no settings and describes no plug-in (test synths
    // with settings override these).
    HRESULT STDMETHODCALLTYPE SaveState(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE LoadState(IStream*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInstanceInfo(SoftSynthInfo*) override { return E_UNEXPECTED; }

    // Asks the client for a fill, as the port's worker would.
    HRESULT Fill(MidiEventBuffer* buffer, KWNANOTIME span) {
        return callback_ ? callback_(this, 0x3C9, context_, buffer, span) : E_UNEXPECTED;
    }

protected:
    // Protected, so a port cannot live on the stack or be deleted from outside; tests hold it by
    // AddRef and Release.
    ~FakeMidiPort() override {
        if (linked) linked->Release();
        if (thru) thru->Release();
    }

private:
    std::string name_;
    // Only reported by GetModel; it changes nothing in how the port behaves.
    EMIDIDRVMODEL model_;
    MidiOutCallback callback_ = nullptr;
    void* context_ = nullptr;
};

// An input port that only carries a device id (the pairing of output ports to a device).
class FakeMidiInPort final : public KwComObject<IKWMIDIInPort> {
public:
    // The id is copied and SetPortID refuses, so it stays the same for the port's life.
    explicit FakeMidiInPort(const GUID& device) : device_(device) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWMIDIInPort);
    }
    HRESULT STDMETHODCALLTYPE GetPortID(GUID* out) override {
        *out = device_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetPortID(const GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddSink(IKWMIDIInPortSink*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveSink(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProperty(ULONG, const void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetProperty(ULONG, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetName(char* buf, ULONG size) override {
        KwStrCopyN(buf, "Fake In", int(size));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetModel(EMIDIDRVMODEL* out) override {
        *out = MIDIDRV_MME;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Open(void**, ULONG*, ULONG*, MidiInCallback, void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Close(void**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reset() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueueBuffer(void*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AddBuffer(void*, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE AttachThruPort(IKWMIDIOutPort*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DetachThruPort(IKWMIDIOutPort*) override { return E_NOTIMPL; }

private:
    GUID device_;
};

// Events added here are accepted and dropped. What the buffer claims to hold is set directly in
// hasEvents and duration, which ProxyLog::Callback does during a fill.
class FakeEventBuffer final : public KwComObject<MidiEventBuffer> {
public:
    // -1 means no start time was set, which keeps that apart from a real start at 0.
    KWNANOTIME start = -1;
    KWNANOTIME duration = 0;
    bool hasEvents = false;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_MidiEventBuffer);
    }
    HRESULT STDMETHODCALLTYPE GetFormatID(GUID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved5(ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved6(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    // Leaves hasEvents, duration and start untouched, so a buffer used again keeps them until the
    // next fill sets them.
    HRESULT STDMETHODCALLTYPE Clear(ULONG, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddShortEvent(KWNANOTIME, ULONG, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE AddLongEvent(KWNANOTIME, ULONG, const void*, ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Reserved10(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Reserved11(ULONG, ULONG, ULONG, ULONG, ULONG, ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Submit(KWNANOTIME) override { return S_OK; }
    // An empty buffer gives 0 and KWMIDI_S_NOTHING even if duration is set. With events and a
    // duration of 400000 it gives that and S_OK, and the proxy tests expect the running time to
    // move on by 400000.
    HRESULT STDMETHODCALLTYPE GetDuration(KWNANOTIME* out) override {
        *out = hasEvents ? duration : 0;
        return hasEvents ? S_OK : KWMIDI_S_NOTHING;
    }
    HRESULT STDMETHODCALLTYPE SetStartTime(KWNANOTIME time) override {
        start = time;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStartTime(KWNANOTIME* out) override {
        *out = start;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTimeOffset(const KWNANOTIME*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTimeOffset(KWNANOTIME*) override { return E_NOTIMPL; }
};

// Everything a proxy or the mixer's MIDI part told its client.
struct ProxyLog {
    // Raw codes, with the preview shift left in. Each entry pairs with the one at the same index
    // in times.
    std::vector<ULONG> codes;
    std::vector<KWNANOTIME> times;
    // A failure here refuses the step: with E_ABORT the proxy's Open returns it and the proxy
    // stays closed.
    LONG answer = S_OK;  // what every notification answers (fills: fillAnswer)
    LONG fillAnswer = S_OK;
    FakeEventBuffer* fillWith = nullptr;  // the events a fill adds
    KWNANOTIME fillDuration = 0;
    // Whether a fill leaves the buffer with events; if false, fillDuration has no effect on
    // GetDuration.
    bool fillAdds = false;

    // The context must be a ProxyLog that outlives the proxy's use of it. The notification is
    // logged before the answer is chosen, so refused ones are logged too.
    static LONG Callback(IKWMIDIMixerOut*, ULONG code, void* context, LONG, void* data, ULONG, ULONG,
                         KWNANOTIME time1, KWNANOTIME) {
        auto* log = static_cast<ProxyLog*>(context);
        log->codes.push_back(code);
        log->times.push_back(time1);
        // Preview codes lie 14 higher, so the remainder brings both kinds together: 0 and 14 both
        // give 0. A fill without a buffer gets the general answer.
        if (code % 14 == KWPROXY_N_FILL && data) {
            // The void pointer is first read as the interface, then cast down to the fake. Nothing
            // checks the real type, so fills answered here must bring a FakeEventBuffer.
            auto* b = static_cast<FakeEventBuffer*>(static_cast<MidiEventBuffer*>(data));
            b->hasEvents = log->fillAdds;
            b->duration = log->fillDuration;
            return log->fillAnswer;
        }
        return log->answer;
    }
    // Lets the mixer's callback fill the same log. The position arguments are dropped, and the -1
    // and 0 passed on fill parameters that Callback ignores.
    static HRESULT MixerCallback(IKWMixer*, DWORD code, void* context, IKWMIDIMixerOut* proxy, LONGLONG, double,
                                 void* data, ULONG size, LONGLONG time1, LONGLONG time2) {
        return HRESULT(Callback(proxy, code, context, -1, data, size, 0, time1, time2));
    }
};
