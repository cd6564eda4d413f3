// The virtual DV deck: a DV device filter with one DV input pin, a reference clock, an
// external device with a transport and a time code reader. It writes the frames it receives
// to a raw .dv file and answers AV/C commands as scripted.
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "dshow_internal.h"

namespace {

// The initial values stand for keys that a spec leaves out. Without a spec, present stays false
// and no virtual deck is listed or created.
struct DeckConfig {
    bool present = false;
    std::string name = "Virtual DV Deck";
    std::string output;
    bool manualClock = false;
    bool timecode = true;
    bool record = true;
};

// One state shared by the virtual deck's filters and the VirtualDV_ functions that script and
// inspect it. Devices on a 1394 bus use it just for their entry in nodes.
struct DeckState {
    std::mutex lock;
    // Signalled when the stall flag or a filter's state changes; a ReceiveSample held up by the
    // stall waits on it.
    std::condition_variable changed;
    DeckConfig config;
    bool configured = false;
    // Counts virtual deck filters, not 1394 ones. While it is above zero VirtualDV_Configure
    // refuses to change the setup under them.
    int liveFilters = 0;
    bool stalled = false;
    LONGLONG framesReceived = 0;
    // Answers for the coming raw commands, used front first. When it runs out, commands are
    // answered with 9.
    std::deque<LONG> replies;
    LONG commands = 0;
    BYTE lastCommand[4] = {};
    LONGLONG tapeFrame = 0;
    LONG mode = ED_MODE_STOP;
    LONGLONG manualTime = 0;
    LONGLONG realtimeBase = 0;
    bool is625 = false;
    bool stepPending = false;
    std::vector<platform_dshow::Dv1394Node> nodes;  // the 1394 DV devices of the last listing
    bool hasLast = false;
    LONGLONG lastStart = 0;
    bool lastDiscontinuity = false;
};

DeckState& Deck() {
    static DeckState* s = new DeckState();  // lives for the process: filters may outlive statics
    return *s;
}

// Monotonic time in the 100 ns units of REFERENCE_TIME: 2 s and 500 ns give 20000005. Its zero is
// arbitrary, so callers subtract a base.
LONGLONG MonotonicUnits() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return LONGLONG(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

// Reads "key=value" items separated by semicolons, such as "name=Deck A;clock=manual;record=no".
// Items without an equals sign and unknown keys are passed over, and a repeated key takes its last
// value.
DeckConfig Parse(const char* spec) {
    DeckConfig c;
    if (!spec || !*spec) return c;
    c.present = true;
    std::string s(spec);
    size_t pos = 0;
    // Each round moves pos past the separator, and the last one sets it to size + 1, which ends
    // the loop. A trailing semicolon leads to one more round with an empty item, which is ignored.
    while (pos <= s.size()) {
        size_t end = s.find(';', pos);
        if (end == std::string::npos) end = s.size();
        const std::string item = s.substr(pos, end - pos);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
            if (key == "name") c.name = value;
            // The value needs the "file:" prefix: "file:/tmp/a.dv" gives "/tmp/a.dv". Other values
            // leave the path empty, and then no file is written.
            if (key == "output") c.output = value.rfind("file:", 0) == 0 ? value.substr(5) : "";
            if (key == "clock") c.manualClock = value == "manual";
            if (key == "timecode") c.timecode = value != "no";
            if (key == "record") c.record = value != "no";
        }
        pos = end + 1;
    }
    return c;
}

// The caller must hold d.lock. The environment is read at first use, unless VirtualDV_Configure
// has already set the deck up, in which case that setup stands.
void EnsureConfigured(DeckState& d) {
    if (d.configured) return;
    d.config = Parse(std::getenv("VANTOREL_VIRTUAL_DV"));
    d.configured = true;
    d.realtimeBase = MonotonicUnits();
}

// Packs a two-digit number into one byte, a decimal digit per half: 59 becomes 0x59. Values must
// lie in 0 to 99, which the time code fields do.
int ToBcd(int v) { return (v / 10) << 4 | (v % 10); }

// Tape movement per time code read, in frames, for each transport mode.
LONGLONG ModeStep(DeckState& d) {
    switch (d.mode) {
    case ED_MODE_PLAY: return 1;
    case ED_MODE_FF: return 300;
    case ED_MODE_REW: return -300;
    // Recording lands here as well: its tape moves with the frames that ReceiveSample takes, not
    // with time code reads. The step modes have already moved the tape when the command came in.
    default: break;
    }
    return 0;
}

// The mode an AV/C transport command sets.
LONG ModeOfCommand(const BYTE* c) {
    // The opcode is the third byte of the command and its operand the fourth; the first two play
    // no part in the choice.
    const int op = c[2], operand = c[3];
    // Under this opcode 0x60 stops and 0x75 winds forward; other operands count as rewind.
    if (op == 0xC4) return operand == 0x60 ? ED_MODE_STOP : operand == 0x75 ? ED_MODE_FF : ED_MODE_REW;
    if (op == 0xC3) {
        // Under this opcode 0x7D freezes, four operands play, 0x30 and 0x40 step by a frame, and
        // the rest count as shuttle.
        if (operand == 0x7D) return ED_MODE_FREEZE;
        if (operand == 0x38 || operand == 0x3F || operand == 0x39 || operand == 0x31) return ED_MODE_PLAY;
        if (operand == 0x30) return ED_MODE_STEP_FWD;
        if (operand == 0x40) return ED_MODE_STEP_REV;
        return ED_MODE_SHUTTLE;
    }
    return ED_MODE_STOP;
}

class DeckFilter;

// A clock that lives inside its DeckFilter and shares the filter's reference count, so holding the
// clock keeps the filter alive. It can be read, but it offers no timed notifications.
class DeckClock final : public IReferenceClock {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override;
    // Time of the virtual deck, measured from shared state, so its filters agree on it. With
    // clock=manual it stands still until VirtualDV_AdvanceClock moves it.
    HRESULT DeckTime(REFERENCE_TIME* time) {
        if (!time) return E_POINTER;
        DeckState& d = Deck();
        std::lock_guard<std::mutex> lock(d.lock);
        *time = d.config.manualClock ? d.manualTime : MonotonicUnits() - d.realtimeBase;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME, REFERENCE_TIME, HANDLE, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HANDLE, DWORD_PTR*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR) override { return E_NOTIMPL; }
    // Set by the filter's constructor and not counted: the clock is a member of its owner, and a
    // counted reference would keep the filter from ever being deleted.
    DeckFilter* owner = nullptr;
};

// The filter's single input. Like the clock it is a member of DeckFilter, and its AddRef and
// Release go to the filter. It handles the connection itself and hands samples on to
// DeckFilter::ReceiveSample.
class DeckPin final : public IPin, public IMemInputPin {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) override {
        if (!connector || !type) return E_POINTER;
        if (peer_) return VFW_E_ALREADY_CONNECTED;
        // This check has to come before the copy below: it guarantees a format block of at least
        // sizeof(DVINFO) bytes.
        if (QueryAccept(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
        peer_ = connector;
        peer_->AddRef();
        DVINFO info{};
        std::memcpy(&info, type->pbFormat, sizeof info);
        // Bit 21 tells the two systems apart: 0x00200000 gives true, meaning 625 lines. The filter
        // passes this flag to Dv1394Link::Start and uses it for the frame rate of 1394 devices.
        pal_ = (info.dwDVAAuxSrc >> 21) & 1;
        DeckState& d = Deck();
        std::lock_guard<std::mutex> lock(d.lock);
        // The virtual deck's GetTimecode takes its rate from here: 25 frames a second if set,
        // otherwise 30.
        d.is625 = pal_;
        return S_OK;
    }
    // Gives back the references taken by ReceiveConnection and NotifyAllocator. The filter's
    // destructor calls it too, so being unconnected is a normal case and yields S_FALSE.
    HRESULT STDMETHODCALLTYPE Disconnect() override {
        if (!peer_) return S_FALSE;
        peer_->Release();
        peer_ = nullptr;
        if (allocator_) allocator_->Release();
        allocator_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) override {
        if (!pin) return E_POINTER;
        *pin = peer_;
        if (!peer_) return VFW_E_NOT_CONNECTED;
        peer_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* dir) override {
        if (!dir) return E_POINTER;
        *dir = PINDIR_INPUT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* t) override {
        return t && t->majortype == MEDIATYPE_Interleaved && t->subtype == MEDIASUBTYPE_dvsd &&
                       t->formattype == FORMAT_DvInfo && t->cbFormat >= sizeof(DVINFO) && t->pbFormat
                   ? S_OK
                   : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator**) override { return VFW_E_NO_ALLOCATOR; }
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL) override {
        // The new reference is taken before the old one is dropped, so being given the same
        // allocator twice can't destroy it in between.
        if (allocator) allocator->AddRef();
        if (allocator_) allocator_->Release();
        allocator_ = allocator;
        return S_OK;
    }
    // Asks for four buffers of 144000 bytes, enough for a 625-line frame and so for the smaller
    // 525-line one as well.
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override {
        if (!props) return E_POINTER;
        *props = ALLOCATOR_PROPERTIES{4, 144000, 1, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override {
        LONG n = 0;
        for (; n < count; ++n)
            if (Receive(samples[n]) != S_OK) break;
        if (processed) *processed = n;
        return S_OK;
    }
    // S_OK means that Receive may block: on a stalled virtual deck, or on a 1394 link while a
    // frame is already waiting behind the one being sent.
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return S_OK; }

    DeckFilter* owner = nullptr;
    bool pal_ = false;
    IPin* peer_ = nullptr;
    IMemAllocator* allocator_ = nullptr;
};

class DeckFilter final : public IBaseFilter, public IAMExtDevice, public IAMExtTransport, public IAMTimecodeReader {
public:
    // Without a link: the virtual deck; with one: a DV device on a 1394 bus.
    explicit DeckFilter(platform_dshow::Dv1394Link* link = nullptr) : link_(link) {
        // The pin and the clock forward their reference counting to the owner, so both pointers
        // must be set before either is handed out.
        pin_.owner = this;
        clock_.owner = this;
        created_ = MonotonicUnits();
        if (link_) return;
        DeckState& d = Deck();
        std::lock_guard<std::mutex> lock(d.lock);
        ++d.liveFilters;
        // Mode "wb" empties an existing file, so a new virtual filter starts the recording afresh.
        // If the file can't be opened, file_ stays null and frames are still counted, just not
        // written.
        if (!d.config.output.empty()) file_ = std::fopen(d.config.output.c_str(), "wb");
    }
    ~DeckFilter() {
        pin_.Disconnect();
        if (link_) {
            // The filter owns the link it was constructed with. Returning here skips the shared
            // deck state, since the constructor didn't count this filter there either.
            delete link_;  // stops its transmission
            return;
        }
        if (file_) std::fclose(file_);
        DeckState& d = Deck();
        std::lock_guard<std::mutex> lock(d.lock);
        --d.liveFilters;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Each cast selects the base whose method table the caller expects. The time code reader
        // is refused for a virtual deck with timecode=no, while a 1394 device always offers it.
        if (iid == IID_IUnknown || iid == IID_IPersist || iid == IID_IMediaFilter || iid == IID_IBaseFilter)
            *out = static_cast<IBaseFilter*>(this);
        else if (iid == IID_IAMExtDevice)
            *out = static_cast<IAMExtDevice*>(this);
        else if (iid == IID_IAMExtTransport)
            *out = static_cast<IAMExtTransport*>(this);
        else if (iid == IID_IAMTimecodeReader && (link_ || Deck().config.timecode))
            *out = static_cast<IAMTimecodeReader*>(this);
        else if (iid == IID_IReferenceClock)
            *out = static_cast<IReferenceClock*>(&clock_);
        else
            return E_NOINTERFACE;
        // This also covers the clock, as its count is the filter's.
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object, and refs_ with it, may be gone
        // before the return.
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* id) override {
        if (!id) return E_POINTER;
        *id = GUID_NULL;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        if (link_) {
            // The state changes first so that new samples are refused; the link's Stop then
            // releases a Receive that is already waiting.
            state_ = State_Stopped;
            link_->Stop();
            return S_OK;
        }
        DeckState& d = Deck();
        std::lock_guard<std::mutex> lock(d.lock);
        // Changed under the lock that ReceiveSample waits with, so a stalled call either sees the
        // new state or gets the wakeup.
        state_ = State_Stopped;
        d.changed.notify_all();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override {
        // Transmission starts on leaving the stopped state, and just with a connected pin, whose
        // format decides the frame size. Pausing from running leaves the link alone, and a failed
        // start leaves the filter stopped.
        if (link_ && state_ == State_Stopped && pin_.peer_) {
            const HRESULT hr = link_->Start(pin_.pal_);
            if (FAILED(hr)) return hr;
        }
        state_ = State_Paused;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME) override {
        // Going straight from stopped to running passes through Pause, since that is where the
        // 1394 transmission is started.
        if (state_ == State_Stopped) {
            const HRESULT hr = Pause();
            if (FAILED(hr)) return hr;
        }
        state_ = State_Running;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* state) override {
        if (!state) return E_POINTER;
        *state = state_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock*) override { return S_OK; }
    // Always returns the filter's own clock; one given to SetSyncSource is ignored. The reference
    // is taken on the filter, where the clock's Release will drop it.
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) override {
        if (!clock) return E_POINTER;
        *clock = &clock_;
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR, IPin** pin) override {
        if (!pin) return E_POINTER;
        *pin = static_cast<IPin*>(&pin_);
        AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) override {
        if (!info) return E_POINTER;
        std::memset(info, 0, sizeof *info);
        const std::string n = link_ ? link_->Name() : Deck().config.name;
        // Widens the name byte by byte and stops one short of the array's end, so the zero left by
        // the memset terminates it.
        for (size_t i = 0; i < n.size() && i + 1 < MAX_FILTER_NAME; ++i) info->achName[i] = WCHAR(n[i]);
        info->pGraph = graph_;
        if (graph_) graph_->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR) override {
        // Kept without a reference: the graph holds its filters, and a counted pointer back would
        // keep both alive forever.
        graph_ = graph;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }

    // IAMExtDevice
    HRESULT STDMETHODCALLTYPE GetCapability(LONG capability, LONG* value, double*) override {
        if (!value) return E_POINTER;
        *value = capability == ED_DEVCAP_DEVICE_TYPE ? ED_DEVTYPE_VCR : 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ExternalDeviceID(LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ExternalDeviceVersion(LPOLESTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DevicePower(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_DevicePower(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Calibrate(HANDLE, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_DevicePort(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_DevicePort(LONG*) override { return E_NOTIMPL; }

    // IAMExtTransport (its GetCapability is the device's)
    HRESULT STDMETHODCALLTYPE put_MediaState(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_MediaState(LONG* state) override {
        if (!state) return E_POINTER;
        *state = ED_MEDIA_PRESENT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_LocalControl(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_LocalControl(LONG*) override { return E_NOTIMPL; }
    // Items other than the two handled here read as 0 with S_OK. The record inhibit is the inverse
    // of the setting: record=no gives 1, and a 1394 device reports 0.
    HRESULT STDMETHODCALLTYPE GetStatus(LONG item, LONG* value) override {
        if (!value) return E_POINTER;
        if (item == ED_MEDIA_STATUS)
            *value = ED_MEDIA_PRESENT;
        else if (item == ED_RECORD_INHIBIT)
            *value = link_ || Deck().config.record ? 0 : 1;
        else
            *value = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTransportBasicParameters(LONG param, LONG* value, LPOLESTR* text) override {
        if (param != ED_RAW_EXT_DEV_CMD) return E_NOTIMPL;
        if (!text || !*text) return E_POINTER;
        // For a raw command the text pointer really leads to a buffer of at least four command
        // bytes. The answer goes into the same buffer, and *value receives its length, 4.
        BYTE* cmd = reinterpret_cast<BYTE*>(*text);
        if (link_) {
            const HRESULT hr = link_->RawCommand(cmd);
            if (hr == S_OK && value) *value = 4;
            return hr;
        }
        DeckState& d = Deck();
        std::lock_guard<std::mutex> lock(d.lock);
        // Counted and stored before the reply is chosen, so commands answered as busy show up in
        // VirtualDV_CommandCount too.
        ++d.commands;
        std::memcpy(d.lastCommand, cmd, 4);
        LONG reply = 9;
        if (!d.replies.empty()) {
            reply = d.replies.front();
            d.replies.pop_front();
        }
        // A busy deck leaves the caller's bytes, the mode and the tape as they were, so the same
        // buffer can be sent again.
        if (reply == KW_AVC_BUSY) return KW_AVC_BUSY;
        // Just these two replies make the deck act on the command. Other codes are passed back in
        // the first byte without changing the mode or the tape.
        if (reply == 9 || reply == 12) {
            d.mode = ModeOfCommand(cmd);
            if (d.mode == ED_MODE_STEP_FWD || d.mode == ED_MODE_STEP_REV) {
                // A step moves the tape once, here, and not below frame 0. ModeStep gives 0 for
                // the step modes, so later time code reads don't move it again.
                d.tapeFrame += d.mode == ED_MODE_STEP_FWD ? 1 : -1;
                if (d.tapeFrame < 0) d.tapeFrame = 0;
            }
        }
        cmd[0] = BYTE(reply);
        if (value) *value = 4;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetTransportBasicParameters(LONG, LONG, LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_Mode(LONG mode) override {
        if (link_) return link_->PutMode(mode);
        DeckState& d = Deck();
        std::lock_guard<std::mutex> lock(d.lock);
        // With record=no the request fails and the previous mode stays in force.
        if (mode == ED_MODE_RECORD && !d.config.record) return E_FAIL;
        d.mode = mode;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Mode(LONG* mode) override {
        if (!mode) return E_POINTER;
        *mode = Deck().mode;
        return S_OK;
    }

    // IAMTimecodeReader
    HRESULT STDMETHODCALLTYPE GetTCRMode(LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetTCRMode(LONG, LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_VITCLine(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_VITCLine(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTimecode(TIMECODE_SAMPLE* sample) override {
        if (!sample) return E_POINTER;
        if (link_) {
            sample->timecode.wFrameRate = WORD(pin_.pal_ ? 25 : 30);
            return link_->Timecode(&sample->timecode.dwFrames);
        }
        DeckState& d = Deck();
        std::lock_guard<std::mutex> lock(d.lock);
        // Reading the time code is what moves a playing or winding tape, and it moves before the
        // value is formed: playing from frame 0, the first read reports frame 1. Rewinding stops
        // at 0.
        d.tapeFrame += ModeStep(d);
        if (d.tapeFrame < 0) d.tapeFrame = 0;
        const int rate = d.is625 ? 25 : 30;
        const LONGLONG f = d.tapeFrame;
        // Frame 110000 at 30 a second is 3666 seconds and 20 frames, so 01:01:06:20, packed as
        // 0x01010620. Frames are counted without drops, and the hours wrap at 24.
        const int frames = int(f % rate), seconds = int(f / rate % 60), minutes = int(f / rate / 60 % 60),
                  hours = int(f / rate / 3600 % 24);
        sample->timecode.dwFrames =
            DWORD(ToBcd(hours)) << 24 | DWORD(ToBcd(minutes)) << 16 | DWORD(ToBcd(seconds)) << 8 | DWORD(ToBcd(frames));
        sample->timecode.wFrameRate = WORD(rate);
        return S_OK;
    }

    // Takes a frame from the pin. With a link the data goes to Dv1394Link::Receive, which may
    // block; d.lock isn't held for that. The virtual deck writes, counts and remembers the sample
    // under the lock.
    HRESULT ReceiveSample(IMediaSample* sample) {
        if (link_) {
            if (state_ == State_Stopped) return VFW_E_WRONG_STATE;
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            return data ? link_->Receive(data, sample->GetActualDataLength()) : E_POINTER;
        }
        DeckState& d = Deck();
        std::unique_lock<std::mutex> lock(d.lock);
        // The lock is released during the wait, so VirtualDV_SetStalled and Stop can get in to end
        // it. The state is tested again afterwards because Stop also ends the wait.
        d.changed.wait(lock, [&] { return !d.stalled || state_ == State_Stopped; });
        if (state_ == State_Stopped) return VFW_E_WRONG_STATE;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG n = sample->GetActualDataLength();
        // Flushing after each write lets a reader see whole frames in the file while the deck is
        // still running.
        if (file_ && data && n > 0) std::fwrite(data, 1, size_t(n), file_), std::fflush(file_);
        ++d.framesReceived;
        REFERENCE_TIME start = 0, stop = 0;
        // False for a sample without a time stamp; lastStart is then 0 and VirtualDV_LastSample
        // returns FALSE.
        d.hasLast = SUCCEEDED(sample->GetTime(&start, &stop));
        d.lastStart = start;
        d.lastDiscontinuity = sample->IsDiscontinuity() == S_OK;
        // While recording, the tape advances one frame per sample, so the time code follows what
        // was received.
        if (d.mode == ED_MODE_RECORD) ++d.tapeFrame;
        return S_OK;
    }

    std::atomic<ULONG> refs_{1};
    DeckPin pin_;
    DeckClock clock_;
    IFilterGraph* graph_ = nullptr;
    // Atomic because the 1394 paths read and set it without d.lock, possibly on different threads.
    std::atomic<FILTER_STATE> state_{State_Stopped};
    FILE* file_ = nullptr;
    platform_dshow::Dv1394Link* link_;
    LONGLONG created_ = 0;
};

// A 1394 device counts from the creation of its own filter. The virtual deck uses the shared time,
// which can be driven by hand.
HRESULT DeckClock::GetTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    if (owner->link_) {
        *time = MonotonicUnits() - owner->created_;
        return S_OK;
    }
    return DeckTime(time);
}

HRESULT DeckClock::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IReferenceClock) return E_NOINTERFACE;
    *out = static_cast<IReferenceClock*>(this);
    AddRef();
    return S_OK;
}
ULONG DeckClock::AddRef() { return owner->AddRef(); }
ULONG DeckClock::Release() { return owner->Release(); }

HRESULT DeckPin::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == IID_IPin)
        *out = static_cast<IPin*>(this);
    else if (iid == IID_IMemInputPin)
        *out = static_cast<IMemInputPin*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}
ULONG DeckPin::AddRef() { return owner->AddRef(); }
ULONG DeckPin::Release() { return owner->Release(); }
HRESULT DeckPin::QueryPinInfo(PIN_INFO* info) {
    if (!info) return E_POINTER;
    std::memset(info, 0, sizeof *info);
    info->pFilter = owner;
    // The caller gets a counted pointer and has to release pFilter.
    owner->AddRef();
    info->dir = PINDIR_INPUT;
    const char16_t name[] = u"DV In";
    std::memcpy(info->achName, name, sizeof name);
    return S_OK;
}
HRESULT DeckPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    return owner->ReceiveSample(sample);
}

// The pin offers the one type it takes: enough for a device search by media type.
class DvTypes final : public IEnumMediaTypes {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IEnumMediaTypes) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override {
        if (!types) return E_POINTER;
        ULONG n = 0;
        if (count > 0 && !done_) {
            // Allocated with the COM task allocator because the caller takes over the structure
            // and frees it with that allocator.
            AM_MEDIA_TYPE* t = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
            if (!t) return E_OUTOFMEMORY;
            // The zeroed format fields mean the type comes without a format block. QueryAccept
            // would refuse it as it stands; a connecting pin has to supply a DVINFO.
            std::memset(t, 0, sizeof *t);
            t->majortype = MEDIATYPE_Interleaved;
            t->subtype = MEDIASUBTYPE_dvsd;
            t->formattype = FORMAT_DvInfo;
            types[n++] = t;
            done_ = true;
        }
        if (fetched) *fetched = n;
        // There is one entry to give: asked for 5, the first call returns 1 with S_FALSE, and the
        // next returns 0.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        if (count) done_ = true;
        return done_ ? S_FALSE : S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        done_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes**) override { return E_NOTIMPL; }

private:
    std::atomic<ULONG> refs_{1};
    bool done_ = false;
};

// The deck's one pin.
class DeckPins final : public IEnumPins {
public:
    // The pin lives inside the filter, so the enumerator holds a reference for as long as it may
    // hand the pin out.
    explicit DeckPins(DeckFilter* filter) : filter_(filter) { filter_->AddRef(); }
    ~DeckPins() { filter_->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (iid != IID_IUnknown && iid != IID_IEnumPins) return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) override {
        if (!pins) return E_POINTER;
        ULONG n = 0;
        if (count > 0 && !done_) {
            pins[n++] = static_cast<IPin*>(&filter_->pin_);
            // This reference belongs to the caller, whose Release on the pin reaches the filter.
            filter_->AddRef();
            done_ = true;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        if (count) done_ = true;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        done_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins**) override { return E_NOTIMPL; }

private:
    std::atomic<ULONG> refs_{1};
    DeckFilter* filter_;
    bool done_ = false;
};

// The enumerator starts with a count of 1, which becomes the caller's reference, so no AddRef
// follows.
HRESULT DeckFilter::EnumPins(IEnumPins** pins) {
    if (!pins) return E_POINTER;
    *pins = new (std::nothrow) DeckPins(this);
    return *pins ? S_OK : E_OUTOFMEMORY;
}

HRESULT DeckPin::EnumMediaTypes(IEnumMediaTypes** types) {
    if (!types) return E_POINTER;
    *types = new (std::nothrow) DvTypes();
    return *types ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

namespace platform_dshow {

// Device 0 is the virtual deck and 1394 nodes count from 1: with both a deck and two nodes the
// result is 0, 1, 2; without the deck it is 1, 2. The node list is replaced here, and
// CreateDvDevice looks numbers up in the latest one.
std::vector<int> ListDvDevices() {
    DeckState& d = Deck();
    std::lock_guard<std::mutex> lock(d.lock);
    EnsureConfigured(d);
    std::vector<int> devices;
    if (d.config.present) devices.push_back(0);
    d.nodes = Dv1394Link::Probe();
    for (size_t i = 0; i < d.nodes.size(); ++i) devices.push_back(int(i) + 1);
    return devices;
}

HRESULT CreateDvDevice(int device, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (device > 0) {
        Dv1394Node node{};
        {
            DeckState& d = Deck();
            std::lock_guard<std::mutex> lock(d.lock);
            if (size_t(device) > d.nodes.size()) return E_FAIL;
            // Copied under the lock, because a new listing may replace the vector once the lock is
            // released. Device 1 is entry 0.
            node = d.nodes[size_t(device) - 1];
        }
        auto* link = new (std::nothrow) Dv1394Link(node);
        DeckFilter* f = link ? new (std::nothrow) DeckFilter(link) : nullptr;
        if (!f) {
            // Still ours here because no filter took it over; if the link itself couldn't be
            // allocated, deleting null does nothing.
            delete link;
            return E_OUTOFMEMORY;
        }
        const HRESULT hr = f->QueryInterface(iid, out);
        // Drops the reference the filter was created with. After a successful query the caller's
        // remains; if the interface was refused, this deletes the filter.
        f->Release();
        return hr;
    }
    if (device != 0) return E_FAIL;
    {
        // The block ends before the filter is created: its constructor takes the same mutex, which
        // can't be locked twice by one thread.
        DeckState& d = Deck();
        std::lock_guard<std::mutex> lock(d.lock);
        EnsureConfigured(d);
        if (!d.config.present) return E_FAIL;
    }
    DeckFilter* f = new (std::nothrow) DeckFilter();
    if (!f) return E_OUTOFMEMORY;
    const HRESULT hr = f->QueryInterface(iid, out);
    f->Release();
    return hr;
}

}  // namespace platform_dshow

// Gives the virtual deck a new setup and rewinds its counters, tape and clock. It returns FALSE
// and changes nothing while a virtual filter exists. A null spec falls back to the environment
// variable.
BOOL VirtualDV_Configure(LPCSTR spec) {
    DeckState& d = Deck();
    std::lock_guard<std::mutex> lock(d.lock);
    if (d.liveFilters > 0) return FALSE;
    d.config = Parse(spec ? spec : std::getenv("VANTOREL_VIRTUAL_DV"));
    d.configured = true;
    d.stalled = false;
    d.framesReceived = 0;
    d.replies.clear();
    d.commands = 0;
    std::memset(d.lastCommand, 0, 4);
    d.tapeFrame = 0;
    d.mode = ED_MODE_STOP;
    d.manualTime = 0;
    d.realtimeBase = MonotonicUnits();
    d.is625 = false;
    d.hasLast = false;
    return TRUE;
}

// Both outputs are optional. The result says whether the latest sample carried a time stamp, so
// *start has meaning just when it is TRUE.
BOOL VirtualDV_LastSample(LONGLONG* start, BOOL* discontinuity) {
    DeckState& d = Deck();
    std::lock_guard<std::mutex> lock(d.lock);
    if (start) *start = d.lastStart;
    if (discontinuity) *discontinuity = d.lastDiscontinuity;
    return d.hasLast;
}

// Takes 100 ns units, so 10000000 is one second. The effect shows just with clock=manual;
// otherwise DeckTime ignores the value.
void VirtualDV_AdvanceClock(LONGLONG units) {
    DeckState& d = Deck();
    std::lock_guard<std::mutex> lock(d.lock);
    d.manualTime += units;
}

void VirtualDV_SetStalled(BOOL stalled) {
    DeckState& d = Deck();
    std::lock_guard<std::mutex> lock(d.lock);
    d.stalled = stalled != FALSE;
    // Waiters test the flag again after waking, so the signal does no harm when the deck is being
    // stalled and not released.
    d.changed.notify_all();
}

LONGLONG VirtualDV_FramesReceived() {
    DeckState& d = Deck();
    std::lock_guard<std::mutex> lock(d.lock);
    return d.framesReceived;
}

// Replaces replies still waiting from an earlier script. With KW_AVC_BUSY and 9, the first command
// finds the deck busy, the second is carried out, and later ones get the default of 9.
void VirtualDV_ScriptReplies(const LONG* replies, int count) {
    DeckState& d = Deck();
    std::lock_guard<std::mutex> lock(d.lock);
    d.replies.clear();
    for (int i = 0; i < count; ++i) d.replies.push_back(replies[i]);
}

// Returns the number of raw commands since the last configuration, and copies the latest four
// bytes as they were sent, before the reply was written over the first.
LONG VirtualDV_CommandCount(BYTE lastCommand[4]) {
    DeckState& d = Deck();
    std::lock_guard<std::mutex> lock(d.lock);
    if (lastCommand) std::memcpy(lastCommand, d.lastCommand, 4);
    return d.commands;
}

// Unlike GetTimecode, this reads the position without moving the tape.
LONGLONG VirtualDV_TapeFrame() {
    DeckState& d = Deck();
    std::lock_guard<std::mutex> lock(d.lock);
    return d.tapeFrame;
}

// The next time code read still applies the mode's movement: set to 99 while playing, it reports
// frame 100.
void VirtualDV_SetTapeFrame(LONGLONG frame) {
    DeckState& d = Deck();
    std::lock_guard<std::mutex> lock(d.lock);
    d.tapeFrame = frame;
}

// The latest mode set by put_Mode or by a raw command that the deck acted on.
LONG VirtualDV_TransportMode() {
    DeckState& d = Deck();
    std::lock_guard<std::mutex> lock(d.lock);
    return d.mode;
}
