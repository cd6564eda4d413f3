// The common bus: identity, gains, pan, mute and solo groups, routes and inputs, loop
// records, preparation down the routes, the transport steps and the mix of one block.
#include "kernel/engine/bus.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "kernel/audio/mix.h"
#include "kernel/audio/sampletype.h"
#include "kernel/engine/effectstream.h"
#include "kernel/engine/hwbus.h"
#include "kernel/engine/looppoint.h"
#include "kernel/engine/midimixer.h"
#include "kernel/engine/mixer.h"

// Cuts the text to limit - 1 bytes and ends it with a zero: a field of 8 bytes keeps the first 7
// bytes of a longer text. The limit must be at least 1, since limit - 1 is unsigned and would
// wrap, and the text must not be null, which SetName and SetLabel check before calling.
void KwBus_CopyName(char* field, const char* text, size_t limit) {
    const size_t n = std::min(std::strlen(text), limit - 1);
    std::memcpy(field, text, n);
    field[n] = 0;
}

KwBusNode::KwBusNode(KwMixer* owner, LONG kind) : owner_(owner), kind_(kind) {
    // These gains scale the peaks that GetMeterPeaks and GetInputPeaks report, so 1.0 shows them
    // as they were measured.
    std::fill(std::begin(channelGains_), std::end(channelGains_), 1.0);
    // No play range end until the transport sets one.
    endTime_ = endSample_ = KWENGINE_NO_END;
    // The largest unsigned value, so a fresh record sets no practical limit on loop passes. Both
    // records start alike because pendingLoop_ is later copied over loop_ whole.
    loop_.passLimit = pendingLoop_.passLimit = 0xFFFFFFFFu;
}

KwBusNode::~KwBusNode() {
    if (effect_) {
        // The chain may outlive the bus: it must not call back into it.
        UnhookEffects();
        // The same teardown order as SetEffectGraph(nullptr): the callback goes while the graph is
        // still attached, then the stream stops and closes, lets go of the graph and loses the
        // reference MakeEffectStream took.
        effect_->Stop();
        effect_->Close();
        effect_->SetGraph(nullptr);
        effect_->Release();
    }
    ReleaseSynth();
}

HRESULT KwBusNode::QueryInterface(REFIID iid, void** out) { return Answer(iid, out, IID_IKWMixerIn); }

void KwBusNode::SetState(DWORD bits, bool on) {
    // The mixing thread and the UI thread both change bits: read-modify-write atomically.
    if (on)
        state_.fetch_or(bits, std::memory_order_acq_rel);
    else
        state_.fetch_and(~bits, std::memory_order_acq_rel);
}

// The size counts the terminating zero, so a buffer of 1 byte receives an empty string. A name
// that does not fit is cut and the answer is still S_OK: the caller is not told of the loss.
static HRESULT CopyOut(const char* field, char* buffer, DWORD size) {
    if (!buffer || !size) return E_POINTER;
    const size_t n = std::min<size_t>(std::strlen(field), size - 1);
    std::memcpy(buffer, field, n);
    buffer[n] = 0;
    return S_OK;
}

HRESULT KwBusNode::GetName(char* buffer, DWORD size) { return CopyOut(name_, buffer, size); }
HRESULT KwBusNode::GetLabel(char* buffer, DWORD size) { return CopyOut(label_, buffer, size); }

HRESULT KwBusNode::SetName(const char* text) {
    if (!text) return E_POINTER;
    KwBus_CopyName(name_, text, sizeof(name_));
    return S_OK;
}

HRESULT KwBusNode::SetLabel(const char* text) {
    if (!text) return E_POINTER;
    KwBus_CopyName(label_, text, sizeof(label_));
    return S_OK;
}

HRESULT KwBusNode::SetNumber(LONG number) {
    number_ = number;
    return S_OK;
}

// Both values are kept as opaque words for the caller. The pointer is stored as it comes, so the
// bus neither copies nor frees what it points to.
HRESULT KwBusNode::SetClientList(void* list, ULONG_PTR data) {
    clientList_ = list;
    clientData_ = data;
    return S_OK;
}

// Either pointer may be null when the caller wants just one of the two values.
HRESULT KwBusNode::GetClientList(void** list, ULONG_PTR* data) {
    if (list) *list = clientList_;
    if (data) *data = clientData_;
    return S_OK;
}

HRESULT KwBusNode::SetRate(double, DWORD) { return S_OK; }  // an ordinary bus follows its output

HRESULT KwBusNode::GetRate(double* rate) {
    if (!rate) return E_POINTER;
    *rate = rate_;
    return S_OK;
}

// The lowest bit decides: 1 and -1 turn reverse on, 0 and 2 turn it off.
HRESULT KwBusNode::SetRateReversed(DWORD on) { return SetBit(KWBUS_RATE_REVERSED, on & 1); }

// Reports on as -1, the value of VARIANT_TRUE, so callers should test for nonzero rather than
// compare with 1.
HRESULT KwBusNode::GetRateReversed(LONG* out) {
    if (!out) return E_POINTER;
    *out = Has(KWBUS_RATE_REVERSED) ? -1 : 0;
    return S_OK;
}

// Asks the first output whose route touches bits 0x3. Without such a route the answer is S_FALSE
// and the caller's structure stays untouched, so S_FALSE must not be read as a filled format.
HRESULT KwBusNode::GetDeviceFormat(WAVEFORMATEX* out) {
    KwBusNode* node = FindOutput(0x3);
    return node ? node->GetDeviceFormat(out) : S_FALSE;
}

// Hands the format to the outputs in route order and stops at the first failure; outputs already
// told are not rolled back. The result is that of the last output asked, or S_FALSE when there are
// no routes.
HRESULT KwBusNode::SetDeviceFormat(const WAVEFORMATEX* format) {
    HRESULT hr = S_FALSE;
    for (const KwBusRoute& r : routes_) {
        hr = r.bus->SetDeviceFormat(format);
        if (FAILED(hr)) break;
    }
    return hr;
}

// Channel gain masks and the gain entries they move (one or two).
static bool GainEntries(DWORD mask, int* first, int* second) {
    struct Row {
        DWORD mask;
        int a, b;
    };
    // A mask has to match a row whole, and -1 marks a row that moves one entry. The entries do not
    // follow the bit order: mask 4 moves entry 4, while mask 16 moves entry 2. Mask 12 moves
    // entries 4 and 5. A combination with no row, such as 5, is refused.
    static const Row rows[] = {{1, 0, -1},  {2, 1, -1},  {3, 0, 1},  {4, 4, -1},   {8, 5, -1},  {12, 4, 5},
                               {16, 2, -1}, {32, 3, -1}, {48, 2, 3}, {128, 6, -1}, {192, 4, 6}};
    for (const Row& r : rows)
        if (r.mask == mask) {
            *first = r.a;
            *second = r.b;
            return true;
        }
    return false;
}

// The mask sets how many values are read: two for 3, 12, 48 and 192, one for the other rows. A
// null pointer or an unlisted mask gives S_FALSE and changes no gain.
HRESULT KwBusNode::SetChannelGains(const double* values, DWORD mask) {
    int a, b;
    // The short circuit matters: a and b have no value until GainEntries has returned true.
    if (!values || !GainEntries(mask, &a, &b)) return S_FALSE;
    channelGains_[a] = values[0];
    if (b >= 0) channelGains_[b] = values[1];
    return S_OK;
}

HRESULT KwBusNode::GetChannelGains(double* values, DWORD mask) {
    int a, b;
    if (!values || !GainEntries(mask, &a, &b)) return S_FALSE;
    values[0] = channelGains_[a];
    if (b >= 0) values[1] = channelGains_[b];
    return S_OK;
}

// Turning the pass on also lifts both holds, which would otherwise keep MixInto from adding this
// bus to its destination. Turning it off leaves the holds as they are.
HRESULT KwBusNode::SetPass(BOOL on) {
    if (on)
        state_.fetch_and(~(KWBUS_HOLD_A | KWBUS_HOLD_B), std::memory_order_acq_rel);
    return SetBit(KWBUS_PASS, on);
}

HRESULT KwBusNode::SetGains(const double* gains) {
    if (!gains) return E_POINTER;
    gains_[0] = gains[0];
    gains_[1] = gains[1];
    return S_OK;
}

HRESULT KwBusNode::GetGains(double* gains) {
    if (!gains) return E_POINTER;
    gains[0] = gains_[0];
    gains[1] = gains_[1];
    return S_OK;
}

// Keeps the position and the six values in argument order, the order in which GetPan hands them
// back; no range is checked here.
HRESULT KwBusNode::SetPan(float x, LONG a, LONG b, LONG c, LONG d, LONG e, LONG f) {
    panX_ = x;
    const LONG v[6] = {a, b, c, d, e, f};
    std::copy(v, v + 6, pan_);
    return S_OK;
}

// Null pointers are skipped, so a caller can ask for a single value.
HRESULT KwBusNode::GetPan(float* x, LONG* a, LONG* b, LONG* c, LONG* d, LONG* e, LONG* f) {
    if (x) *x = panX_;
    LONG* outs[6] = {a, b, c, d, e, f};
    for (int i = 0; i < 6; ++i)
        if (outs[i]) *outs[i] = pan_[i];
    return S_OK;
}

HRESULT KwBusNode::SetOptionFlag(BOOL on) {
    optionFlag_.store(on ? 1 : 0);
    return S_OK;
}

HRESULT KwBusNode::SetProperty(DWORD id, const void* value) {
    if (!value) return E_POINTER;
    // Read before the id is looked at, so value must point to a readable LONG even for the ignored
    // id and for ids that end in E_NOTIMPL.
    const LONG v = *static_cast<const LONG*>(value);
    switch (id) {
    // An effect stream that already exists does not see the new value at once: it is handed over
    // when MakeEffectStream creates one or SetEffectGraph installs another graph.
    case KWBUSPROP_64: property64_ = v; return S_OK;
    case KWBUSPROP_RECORDLENGTH:
        // Zero and negative lengths are refused and the old length stays. Both the output meter
        // and the input queues get this length with each block they record.
        if (v <= 0) return E_INVALIDARG;
        recordLength_ = v;
        return S_OK;
    case KWBUSPROP_IGNORED: return S_OK;
    case KWBUSPROP_4096: property4096_ = v; return S_OK;
    default: return E_NOTIMPL;
    }
}

// Just one property can be read back; the record length and the other settable ones answer
// E_NOTIMPL here.
HRESULT KwBusNode::GetProperty(DWORD id, void* out) {
    if (!out) return E_POINTER;
    if (id == KWBUSPROP_64) {
        *static_cast<LONG*>(out) = property64_;
        return S_OK;
    }
    return E_NOTIMPL;
}

// Converts at the mix format's sample rate, which Prepare stores, so the result depends on the
// format in force at the time of the call.
LONGLONG KwBusNode::ToSamples(LONGLONG time) const { return KwLoop_TimeToSamples(time, mixFormat_.nSamplesPerSec); }

// Keeps the end in both units. A time at or past the no-end marker becomes the marker in samples
// too, without going through the rate conversion, so later comparisons still recognise it.
HRESULT KwBusNode::SetEndTime(LONGLONG time) {
    endTime_ = time;
    endSample_ = time >= KWENGINE_NO_END ? KWENGINE_NO_END : ToSamples(time);
    return S_OK;
}

HRESULT KwBusNode::GetEndTime(LONGLONG* time) {
    if (!time) return E_POINTER;
    *time = endTime_;
    return S_OK;
}

// Asking for the state the meter is already in gives S_FALSE and keeps its records. A real
// switch-on resets the queue, so peaks from before the meter was off are not shown.
HRESULT KwBusNode::EnableMeter(BOOL on) {
    if (Has(KWBUS_METER_OUT) == (on != FALSE)) return S_FALSE;
    SetState(KWBUS_METER_OUT, on != FALSE);
    if (on) meter_.Reset();
    return S_OK;
}

HRESULT KwBusNode::GetMeterPeaks(LONGLONG time, float* peaks, DWORD* flags) {
    if (!peaks || !flags) return E_POINTER;
    // An unprepared bus may have no channel count in its mix format yet; channels_ stands in then.
    // Both caller arrays must have room for this many entries, at most KWMETER_MAX_CHANNELS.
    const int channels = std::min<int>(mixFormat_.nChannels ? mixFormat_.nChannels : channels_, KWMETER_MAX_CHANNELS);
    if (!Has(KWBUS_METER_OUT)) {
        std::fill(peaks, peaks + channels, 0.0f);
        std::fill(flags, flags + channels, 0u);
        return S_FALSE;
    }
    const HRESULT hr = meter_.Read(ToSamples(time), Has(KWBUS_RATE_REVERSED), channels, peaks, flags);
    float values[KWMETER_MAX_CHANNELS];
    // The gain is applied on reading, not on recording, so a gain change also affects peaks
    // already queued: a stored 0.5 at gain 0.8 reads as 0.4. Peaks under 1e-11 become plain zero.
    for (int c = 0; c < channels; ++c) values[c] = std::fabs(peaks[c]) >= 1e-11f ? float(peaks[c] * channelGains_[c]) : 0.0f;
    // Averaging comes after the gains, and each channel gets the same figure: 0.2 and 0.6 both
    // show as 0.4.
    if (Has(KWBUS_METER_AVERAGE) && channels > 0) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += values[c];
        std::fill(values, values + channels, sum / channels);
    }
    std::copy(values, values + channels, peaks);
    return hr;
}

void KwBusNode::ResetMeters() { meter_.Reset(); }

namespace {
// The input queue of a mask: the first speaker pair it touches (the first pair when none).
size_t InputPair(DWORD mask) {
    // An index above 6 means the mask named no speaker pair; falling back to 0 keeps the subscript
    // within the queues of the pairs 0 to 6.
    const LONG pair = KwMixer_SpeakerPairIndex(mask);
    return pair > 6 ? 0 : size_t(pair);
}
}  // namespace

// The bit covers all input queues, while the mask just picks the queue to reset. That reset takes
// effect on switching on: after switching off, ResetInputQueue sees the bit clear and returns at
// once.
HRESULT KwBusNode::EnableInputMetering(BOOL on, DWORD mask) {
    if (Has(KWBUS_METER_IN) == (on != FALSE)) return S_FALSE;
    SetState(KWBUS_METER_IN, on != FALSE);
    ResetInputQueue(mask);
    return S_OK;
}

// Files the block under the queue of the pair in the mask, so the inputs of a surround bus are
// measured pair by pair. For backward play the caller passes the position of the block's end, as
// MixInto does with pos + chunk.
HRESULT KwBusNode::MeterInputBlock(LONGLONG position, const void* data, LONG frames, double rate, bool backward,
                                   bool mark, bool silent, DWORD mask) {
    if (!Has(KWBUS_METER_IN)) return S_FALSE;
    inputMeters_[InputPair(mask)].Write(&mixFormat_, data, frames, position, rate, recordLength_, backward, mark,
                                        silent);
    return S_OK;
}

HRESULT KwBusNode::GetInputPeaks(LONGLONG time, float* peaks, DWORD* flags, DWORD mask) {
    if (!peaks || !flags) return E_POINTER;
    // Both entries are cleared first because fewer than two channels may be read below; a mono bus
    // leaves the second at zero.
    std::fill(peaks, peaks + 2, 0.0f);
    std::fill(flags, flags + 2, 0u);
    if (!Has(KWBUS_METER_IN)) return S_FALSE;
    // A pair beyond the bus's channels shows its last channel.
    const int channels = std::max<int>(mixFormat_.nChannels, 1);
    // Pair 1 of a six-channel bus gives first = 2 and count = 2. On a stereo bus the same pair
    // gives first = min(2, 1) = 1 and count = 1, so the read stays within the channels that exist.
    const int first = std::min<int>(int(InputPair(mask)) * 2, channels - 1);
    const int count = std::min(2, channels - first);
    const HRESULT hr = inputMeters_[InputPair(mask)].Read(ToSamples(time), Has(KWBUS_RATE_REVERSED), count, peaks,
                                                          flags, first);
    for (int c = 0; c < count; ++c)
        peaks[c] = std::fabs(peaks[c]) >= 1e-11f ? float(peaks[c] * channelGains_[first + c]) : 0.0f;
    // With a single channel, peaks[count - 1] is peaks[0] again, so the average leaves it
    // unchanged.
    if (Has(KWBUS_METER_AVERAGE)) std::fill(peaks, peaks + count, (peaks[0] + peaks[count - 1]) / 2);
    return hr;
}

HRESULT KwBusNode::AllocInputQueue(DWORD mask) { return inputMeters_[InputPair(mask)].Alloc(recordCount_); }

void KwBusNode::FreeInputQueues() {
    for (KwMeterQueue& q : inputMeters_) q.Free();
}

// The shown values are cleared on each input queue, but the records are dropped just for the pair
// in the mask. Nothing happens while input metering is off.
HRESULT KwBusNode::ResetInputQueue(DWORD mask) {
    if (!Has(KWBUS_METER_IN)) return S_FALSE;
    for (KwMeterQueue& q : inputMeters_) q.ClearShown();
    inputMeters_[InputPair(mask)].Reset();
    return S_OK;
}

void KwBusNode::SyncInputQueue(LONGLONG position, DWORD mask) {
    if (Has(KWBUS_METER_IN)) inputMeters_[InputPair(mask)].Sync(position);
}

// Peaks are recorded as the block stands, before channelGains_; the sign of the rate tells the
// queue the direction.
void KwBusNode::Meter(const void* data, LONG frames, LONGLONG position, double rate, bool mark, bool silent) {
    if (!Has(KWBUS_METER_OUT)) return;
    meter_.Write(&mixFormat_, data, frames, position, rate, recordLength_, rate < 0, mark, silent);
}

HRESULT KwBusNode::Flush(LONGLONG start, LONGLONG) {
    // The audio is the output's to throw away; the meters written for it are taken back.
    if (start >= 0)
        for (const KwBusRoute& r : routes_) SyncInputQueue(ToSamples(start), r.mask);
    return S_OK;
}

// The new points go into pendingLoop_ first and reach loop_ only when no wrap is in flight, so
// blocks already counted on the old loop keep it. Otherwise the flag leaves the change to
// ApplyPendingLoopIfIdle.
HRESULT KwBusNode::SetLoopPoints(LONGLONG anchor, const _tag_looppoint* loop) {
    if (!loop) return S_FALSE;
    // A bus that has no format yet has no rate of its own, so the mixer's render rate converts the
    // times.
    KwLoop_Apply(pendingLoop_, *loop, mixFormat_.nSamplesPerSec ? mixFormat_.nSamplesPerSec : owner_->RenderRate(),
                 false);
    if (wrapsInFlight_.load(std::memory_order_acquire) == 0) {
        loop_ = pendingLoop_;
        pendingFlag_.store(false, std::memory_order_release);
    } else {
        pendingFlag_.store(true, std::memory_order_release);
    }
    // The change travels on up to the sources, and each of them judges by its own count of wraps
    // whether to take it now or later. The preview bus is left out and keeps its own points.
    for (const KwBusRoute& r : inputs_)
        if (r.bus->GetKind() != BUSTYPE_PREVIEW) r.bus->SetLoopPoints(anchor, loop);
    // S_FALSE is the ordinary answer here, whether the loop was applied or deferred. It is a
    // success code, so callers have to test with FAILED.
    return S_FALSE;
}

HRESULT KwBusNode::GetLoopPoints(_tag_looppoint* out) {
    if (!out) return S_FALSE;
    *out = loop_;
    // The bus's own record, filled in above, is the fallback. The output on bits 0x3 is asked to
    // write over it, and without such an output the mixer is.
    if (KwBusNode* node = FindOutput(0x3)) {
        node->GetLoopPoints(out);
        return S_FALSE;
    }
    if (owner_) return owner_->GetLoopPoints(out);
    return S_FALSE;
}

HRESULT KwBusNode::SetLoopPointsIfIdle(DWORD, LONGLONG, const _tag_looppoint*) { return E_NOTIMPL; }

HRESULT KwBusNode::RemoveFromMixer() { return owner_ ? owner_->RemoveBus(id_) : E_UNEXPECTED; }

// One shared bit is enough, and the first match in route order wins: a route with mask 0x3 is
// found for 0x1, 0x2 and 0x3. Null means nothing matches.
KwBusNode* KwBusNode::FindOutput(DWORD mask) const {
    for (const KwBusRoute& r : routes_)
        if ((r.mask & mask) && r.bus) return r.bus;
    return nullptr;
}

HRESULT KwBusNode::SetOutputEntry(KwBusNode* bus, DWORD mask) {
    // The output that plays the preview bus knows it carries the preview channel.
    auto carry = [this](KwBusNode* output, BOOL on) {
        if (kind_ == BUSTYPE_PREVIEW && output && output->GetKind() == BUSTYPE_HARDWARE)
            static_cast<KwHardwareBus*>(output)->SetCarriesPreview(on);
    };
    // The old output must be told before its entry is erased, because the route is what leads to
    // it.
    for (const KwBusRoute& r : routes_)
        if (r.mask == mask) carry(r.bus, FALSE);
    // Removal compares the whole mask, unlike FindOutput. Setting a route thus replaces the one
    // with the same mask and leaves a merely overlapping one in place.
    routes_.erase(std::remove_if(routes_.begin(), routes_.end(), [&](const KwBusRoute& r) { return r.mask == mask; }),
                  routes_.end());
    // A null bus means remove: the route is gone by now, and KWE_NOCHANGE tells the caller that
    // nothing took its place.
    if (!bus) return KWE_NOCHANGE;
    routes_.push_back({mask, bus});
    carry(bus, TRUE);
    return S_OK;
}

HRESULT KwBusNode::SetOutput(DWORD routing, DWORD mask) {
    if (!owner_) return E_UNEXPECTED;
    // The target is named by the routing word; an unknown bus or a route that would feed
    // this bus back into itself is refused before anything changes.
    KwBusNode* target = owner_->ResolveRouting(this, routing);
    if (!target) return E_INVALIDARG;
    if (owner_->WouldCycle(this, target)) return E_INVALIDARG;
    // An FX bus is not registered with its output: MixInto looks for it through the mixer's FX
    // list for each chunk. Its route can therefore change without taking the bus down.
    const bool wasActive = Has(KWBUS_PREPARED) && kind_ != BUSTYPE_FX;
    WAVEFORMATEX format = mixFormat_;
    const BOOL rendering = rendering_;
    if (wasActive) {
        // This has to run before the route changes, since Unprepare walks routes_ to sign off from
        // the old outputs. If it fails, the old route is still in place.
        const HRESULT hr = Unprepare();
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = SetOutputEntry(target, mask);
    if (kind_ == BUSTYPE_SUB) owner_->RecomputeSoloAfterRoute(this);
    // Registers with the new output in the same format and rendering mode as before, and takes
    // over that output's block size.
    if (wasActive) hr = Prepare(&format, rendering);
    return hr;
}

// Each output is told even after one has failed. The last answer other than S_OK is returned, so a
// later S_FALSE can replace an earlier error.
HRESULT KwBusNode::NotifyOutputs(DWORD code, DWORD value) {
    HRESULT last = S_OK;
    for (const KwBusRoute& r : routes_) {
        const HRESULT hr = r.bus->NotifyOutputs(code, value);
        if (hr != S_OK) last = hr;
    }
    return last;
}

// --- the effect chain -------------------------------------------------------------------------

namespace {

// The graph's notifications reach the program through the mixer, with the bus.
HRESULT BusEffectNotify(void* context, IKWGraphBuilder* graph, DWORD code, ULONG_PTR a, ULONG_PTR b, ULONG_PTR c,
                        ULONG_PTR d) {
    auto* bus = static_cast<KwBusNode*>(context);
    return bus->Owner() ? bus->Owner()->NotifyEffect(bus, graph, code, a, b, c, d) : S_FALSE;
}

// The chain's automation announcements reach the program through the mixer, with the bus. A
// bus the mixer let go (id -1) announces nothing: its owner may be gone.
LONG BusAutomationRelay(IKWGraphBuilder*, DWORD code, void* context, LONG fxIndex, IMediaParams* params,
                        IMediaParamInfo* info, DWORD w1, DWORD w2, DWORD w3, DWORD w4, DWORD w5) {
    auto* bus = static_cast<KwBusNode*>(context);
    if (!bus || bus->GetId() == -1 || !bus->Owner()) return S_FALSE;
    return bus->Owner()->CallBusFx(bus, code, fxIndex, params, info, w1, w2, w3, w4, w5);
}

}  // namespace

void KwBusNode::HookEffects() {
    // The graph keeps a bare pointer to this bus, so UnhookEffects has to run before the graph is
    // swapped or the bus dies.
    if (IKWGraphBuilder* graph = effect_ ? effect_->Graph() : nullptr)
        graph->SetAutomationCallback(&BusAutomationRelay, this);
}

void KwBusNode::UnhookEffects() {
    if (IKWGraphBuilder* graph = effect_ ? effect_->Graph() : nullptr) graph->SetAutomationCallback(nullptr, nullptr);
}

// Creates the stream once and holds one reference to it; a second call changes nothing. The stream
// is neither hooked to the automation callback nor opened here: the callers do that once a graph
// is there.
HRESULT KwBusNode::MakeEffectStream() {
    if (effect_) return S_OK;
    effect_ = new (std::nothrow) KwEffectStream();
    if (!effect_) return E_OUTOFMEMORY;
    effect_->AddRef();
    effect_->SetGraphProperty(property64_);
    effect_->SetNotify(&BusEffectNotify, this);
    return S_OK;
}

void KwBusNode::OpenEffectStream() {
    // Callers need not check the state: before preparation there is no format to open with, and
    // Prepare calls this again after setting its bit.
    if (!effect_ || !Has(KWBUS_PREPARED)) return;
    LONGLONG latency = 0;
    // The latency stays 0 when the bus has no mixer.
    if (owner_) owner_->GetPref(6, &latency);
    // The queue is made here, on the caller's thread, never while the mix runs.
    if (SUCCEEDED(effect_->Open(&mixFormat_, latency, nullptr, FALSE))) {
        // A chain set while the bus plays starts here, before the mixing thread sees it: the
        // next block is its first (no open, cue or seek of the bus will start it).
        if (Has(KWBUS_RUNNING_ANY | KWBUS_MONITORING)) {
            effect_->Seek(renderPos_[0]);
            // The chain owes no earlier audio, so its position starts level with the rendered one
            // for each speaker pair. An older value would look to MixInto like audio still held
            // back.
            std::copy(std::begin(renderPos_), std::end(renderPos_), std::begin(capturePos_));
        }
        // Set before the effects bit: MixInto uses the stream only once that bit is on, and its
        // first block must then go in as a fresh start.
        captureResync_ = true;
        SetState(KWBUS_EFFECTS, true);
    }
}

void KwBusNode::SeekEffectStream(LONGLONG time) {
    // While the bus plays, the mixing thread owns the stream: the jump in position it sees
    // starts the chain's stream afresh there.
    if (Has(KWBUS_PLAY_RUNNING | KWBUS_PREVIEW_RUNNING | KWBUS_MONITORING)) return;
    if (effect_ && effect_->IsOpen() && time >= 0) {
        const LONGLONG position = ToSamples(time);
        effect_->Seek(position);
        std::fill(std::begin(capturePos_), std::end(capturePos_), position);
        // MixInto compares each block's position with nextPos_. Moving it along with the seek
        // keeps the first block at the new place from being taken for another jump.
        std::fill(std::begin(nextPos_), std::end(nextPos_), position);
        captureResync_ = true;
    }
}

HRESULT KwBusNode::GetCaptureStream(void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // Noted before the stream is made, so that an existing chain is not hooked and opened a second
    // time while it may be in use.
    const bool made = effect_ == nullptr;
    HRESULT hr = MakeEffectStream();
    if (FAILED(hr)) return hr;
    // The untyped out pointer really receives an IKWGraphBuilder with a reference for the caller
    // to release, as EnableCapture does.
    hr = effect_->GetGraph(reinterpret_cast<IKWGraphBuilder**>(out));
    if (SUCCEEDED(hr) && made) {
        HookEffects();
        OpenEffectStream();
    }
    return hr;
}

// Switching on creates the chain as a side effect of asking for its graph; the reference that
// comes back is not needed and is dropped. Switching off removes the chain altogether.
HRESULT KwBusNode::EnableCapture(BOOL on) {
    if (!on) return SetEffectGraph(nullptr);
    IKWGraphBuilder* graph = nullptr;
    const HRESULT hr = GetCaptureStream(reinterpret_cast<void**>(&graph));
    if (graph) graph->Release();
    return hr;
}

HRESULT KwBusNode::GetCaptureInfo(LONG* out) {
    if (!effect_) return S_FALSE;
    if (out) *out = effect_->GraphValue();
    return S_OK;
}

// A null graph removes the chain and its stream, with S_FALSE if there was none. Any other graph
// keeps or creates the stream, replaces its graph and opens it again if the bus is prepared.
HRESULT KwBusNode::SetEffectGraph(IKWGraphBuilder* graph) {
    if (!graph) {
        if (!effect_) return S_FALSE;
        // The bit goes first, so a mix that starts after this point passes the chain by while it
        // is taken apart.
        SetState(KWBUS_EFFECTS, false);
        UnhookEffects();
        effect_->Stop();
        effect_->Close();
        effect_->SetGraph(nullptr);
        effect_->Release();
        effect_ = nullptr;
        return S_OK;
    }
    HRESULT hr = MakeEffectStream();
    if (FAILED(hr)) return hr;
    SetState(KWBUS_EFFECTS, false);
    // Must come before SetGraph: UnhookEffects asks the stream for its current graph, and
    // afterwards that would be the new one.
    UnhookEffects();
    effect_->Close();
    // The property may have changed since the stream was made, so it is handed over again before
    // the new graph arrives.
    effect_->SetGraphProperty(property64_);
    effect_->SetGraph(graph);
    HookEffects();
    OpenEffectStream();
    return S_OK;
}

// The id is -1 when no route touches the mask, and the answer is then S_FALSE rather than an
// error.
HRESULT KwBusNode::GetOutputId(LONG* id, DWORD mask) {
    if (!id) return E_POINTER;
    *id = -1;
    KwBusNode* node = FindOutput(mask);
    if (!node) return S_FALSE;
    *id = node->GetId();
    return S_OK;
}

// The question goes down the route on bits 0x3; a bus that leads nowhere answers 0.
LONGLONG KwBusNode::GetOutputBlockFrames() {
    KwBusNode* node = FindOutput(0x3);
    return node ? node->GetOutputBlockFrames() : 0;
}

HRESULT KwBusNode::GetOutputPort(IKWAudioOutPort** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    KwBusNode* node = FindOutput(0x3);
    return node ? node->GetOutputPort(out) : E_FAIL;
}

HRESULT KwBusNode::GetDevicePortName(char* buffer, DWORD size) {
    IKWAudioOutPort* port = nullptr;
    const HRESULT hr = GetOutputPort(&port);
    // A success without a port is turned into E_FAIL, so the caller does not take an unfilled
    // buffer for a name.
    if (FAILED(hr) || !port) return FAILED(hr) ? hr : E_FAIL;
    const HRESULT named = port->GetName(buffer, size);
    port->Release();
    return named;
}

// Takes the first route whatever its mask, where GetOutputPort looks for one on bits 0x3. Without
// routes the position is 0 and the answer S_FALSE.
HRESULT KwBusNode::GetOutputPositionTime(LONGLONG* out) {
    if (!out) return E_POINTER;
    *out = 0;
    return routes_.empty() ? S_FALSE : routes_.front().bus->GetOutputPositionTime(out);
}

HRESULT KwBusNode::GetOutputPositionSamples(LONGLONG* out) {
    if (!out) return E_POINTER;
    *out = 0;
    return routes_.empty() ? S_FALSE : routes_.front().bus->GetOutputPositionSamples(out);
}

// The output rate defaults to 1.0, which is usable as it stands even when the answer is S_FALSE
// for want of a route.
HRESULT KwBusNode::GetEffectiveRate(double* out) {
    if (!out) return E_POINTER;
    *out = 1.0;
    if (routes_.empty()) return S_FALSE;
    return routes_.front().bus->GetEffectiveRate(out);
}

// --- solo groups --------------------------------------------------------------------------

HRESULT KwBusNode::SetSolo(BOOL onArg) {
    const bool on = onArg != FALSE;
    if (Has(KWBUS_SOLO) == on) return S_OK;
    SetState(KWBUS_SOLO, on);
    // A soloed bus must be heard, so its own mute and any silence imposed by another's solo are
    // lifted.
    if (on) SetState(KWBUS_MUTED | KWBUS_SOLO_MUTED, false);
    if (kind_ == BUSTYPE_PREVIEW || !owner_) return S_OK;
    bool anySolo = on;
    if (kind_ == BUSTYPE_FX) {
        const auto& group = owner_->FxBuses();
        // When switching on, anySolo is already true. When switching off, the rest of the group
        // decides: with A and B soloed, releasing A leaves B, so A and C are silenced; releasing B
        // as well lets them all sound again.
        if (!on)
            for (KwBusNode* b : group)
                if (b != this && b->Has(KWBUS_SOLO)) anySolo = true;
        for (KwBusNode* b : group)
            if (!b->Has(KWBUS_SOLO)) {
                b->SetSoloMuted(anySolo);
                b->SyncInputQueue(0, 0x3);  // what it showed is no longer heard
            }
        return S_OK;
    }
    KwBusNode* target = routes_.empty() ? nullptr : routes_.front().bus;
    if (!target) return S_OK;
    const LONG targetKind = target->GetKind();
    std::vector<KwBusNode*> peers;
    if (targetKind == BUSTYPE_HARDWARE || targetKind == BUSTYPE_MASTER || targetKind == BUSTYPE_SUB) {
        // Under a hardware output, masters and subs silence one another. Under a master or another
        // sub, just the subs form a group.
        const bool inGroup = targetKind == BUSTYPE_HARDWARE ? (kind_ == BUSTYPE_MASTER || kind_ == BUSTYPE_SUB)
                                                            : kind_ == BUSTYPE_SUB;
        if (inGroup)
            for (KwBusNode* b : owner_->MasterBuses()) {
                if (b == this || b->routes_.empty()) continue;
                // Peers are matched by the kind of their first output, not by the output itself,
                // so two subs on different masters belong to the same group.
                if (b->routes_.front().bus->GetKind() == targetKind) peers.push_back(b);
            }
    }
    bool peerSoloed = false;
    for (KwBusNode* p : peers) peerSoloed |= p->Has(KWBUS_SOLO);
    if (!on) anySolo |= peerSoloed;
    // With no solo left, the peers get their sound back; those muted by hand are left alone.
    if (!anySolo)
        for (KwBusNode* p : peers)
            if (!p->Has(KWBUS_MUTED)) p->SetState(KWBUS_SOLO_MUTED, false);
    // Peers that are soloed themselves keep sounding, so several buses can be soloed together.
    if (on && !Has(KWBUS_MUTED))
        for (KwBusNode* p : peers)
            if (!p->Has(KWBUS_SOLO)) p->SetState(KWBUS_SOLO_MUTED, true);
    // This bus gave up its solo while a peer still holds one, so it joins the silenced ones.
    if (peerSoloed && !Has(KWBUS_SOLO | KWBUS_MUTED)) SetState(KWBUS_SOLO_MUTED, true);
    if (!on && targetKind == BUSTYPE_HARDWARE) SetSoloMuted(anySolo);
    SyncInputQueue(0, 0x3);
    return S_OK;
}

// --- preparation ---------------------------------------------------------------------------

void KwBusNode::AddInputEntry(KwBusNode* source, DWORD mask) { inputs_.push_back({mask, source}); }

// Takes out one entry per call. A source registered under two masks needs two calls, which it gets
// because Unprepare signs off once for each route.
bool KwBusNode::RemoveInputEntry(KwBusNode* source) {
    auto it = std::find_if(inputs_.begin(), inputs_.end(), [&](const KwBusRoute& r) { return r.bus == source; });
    if (it == inputs_.end()) return false;
    inputs_.erase(it);
    return true;
}

// Works down the routes first: registering with an output prepares that output if needed, and its
// block size then sizes the buffers here. The prepared bit is set near the end, so an earlier
// return leaves the bus unprepared. A second call returns at once and ignores its format.
HRESULT KwBusNode::Prepare(const WAVEFORMATEX* format, BOOL rendering) {
    if (Has(KWBUS_PREPARED)) return S_OK;
    if (!format) return E_POINTER;
    rendering_ = rendering;
    mixFormat_ = *format;
    blockFrames_ = 0;
    HRESULT hr = S_OK;
    switch (kind_) {
    case BUSTYPE_MASTER:
        for (const KwBusRoute& r : routes_) {
            hr = r.bus->AddInput(this, &mixFormat_, r.mask, rendering);
            if (FAILED(hr)) return hr;
            // The largest block wins: outputs of 512 and 1024 frames give buffers of 1024.
            blockFrames_ = std::max<LONG>(blockFrames_, r.bus->BlockFrames());
        }
        break;
    case BUSTYPE_SUB:
    case BUSTYPE_SYNTH:
        // A sub or synth registers with its first route alone, whereas a master registers with
        // each of its outputs.
        if (!routes_.empty()) {
            hr = routes_.front().bus->AddInput(this, &mixFormat_, routes_.front().mask, rendering);
            if (FAILED(hr)) return hr;
            blockFrames_ = routes_.front().bus->BlockFrames();
        }
        break;
    case BUSTYPE_FX:
    case BUSTYPE_PREVIEW:
        // These kinds read the block size without registering, so their output has to be prepared
        // beforehand; otherwise the size stays 0.
        if (!routes_.empty()) blockFrames_ = routes_.front().bus->BlockFrames();
        break;
    default: break;
    }
    // Without a block size nothing is allocated and the bus stays unprepared, although hr can be
    // S_OK. The prepared bit, not the result, shows whether the bus is ready.
    if (blockFrames_ <= 0) return hr;
    // Samples are interleaved floats: 512 frames of 6 channels need 3072. The maximum keeps the
    // size above zero for a format without channels.
    const size_t samples = size_t(blockFrames_) * std::max<WORD>(mixFormat_.nChannels, 1);
    block_.reset(new (std::nothrow) float[samples]());
    if (!block_) return E_OUTOFMEMORY;
    pairBlock_.reset();
    // MixOut needs this stereo scratch block to hand one speaker pair of a wider block to the
    // program's mix callback.
    if (mixFormat_.nChannels > 2) {
        pairBlock_.reset(new (std::nothrow) float[size_t(blockFrames_) * 2]());
        if (!pairBlock_) {
            block_.reset();
            return E_OUTOFMEMORY;
        }
    }
    std::fill(std::begin(renderPos_), std::end(renderPos_), 0);
    if (!meter_.IsAllocated() && FAILED(meter_.Alloc(recordCount_))) {
        block_.reset();
        return E_OUTOFMEMORY;
    }
    // Meters run in live play and are off for rendering. The bit must be set before the loop
    // below, because ResetInputQueue does nothing without it.
    SetState(KWBUS_METER_OUT | KWBUS_METER_IN, !rendering);
    if (!rendering) {
        for (const KwBusRoute& r : routes_) {
            if (FAILED(AllocInputQueue(r.mask))) {
                FreeInputQueues();
                meter_.Free();
                block_.reset();
                return E_OUTOFMEMORY;
            }
            ResetInputQueue(r.mask);
        }
    }
    // A synth renders in the bus's format and block from now on.
    if (kind_ == BUSTYPE_SYNTH && synthRender_) {
        hr = synthRender_->Prepare(&mixFormat_, ULONG(blockFrames_));
        if (FAILED(hr)) {
            FreeInputQueues();
            meter_.Free();
            block_.reset();
            pairBlock_.reset();
            return hr;
        }
    }
    // Set once the buffers exist, since MixInto takes the bit as leave to use them, and before
    // OpenEffectStream, which returns at once without it.
    SetState(KWBUS_PREPARED, true);
    OpenEffectStream();
    return S_OK;
}

// The source must be a KwBusNode, as the cast takes that for granted. If this bus is already
// prepared, the format passed in is ignored and the existing one stays.
HRESULT KwBusNode::AddInput(IKWMixerIn* source, const WAVEFORMATEX* format, DWORD mask, BOOL rendering) {
    AddInputEntry(static_cast<KwBusNode*>(source), mask);
    HRESULT hr = S_OK;
    if (!Has(KWBUS_PREPARED)) hr = Prepare(format, rendering);
    if (SUCCEEDED(hr)) SetState(KWBUS_END_REACHED | KWBUS_END_REACHED2, false);
    return hr;
}

// Signs off from the outputs first, and RemoveInput takes down each prepared output in turn, so
// the whole path below this bus is released. If an output refuses, the bus keeps its buffers and
// its prepared bit.
HRESULT KwBusNode::Unprepare() {
    if (!Has(KWBUS_PREPARED)) return S_OK;
    HRESULT hr = S_OK;
    for (const KwBusRoute& r : routes_) {
        hr = r.bus->RemoveInput(this);
        if (FAILED(hr)) return hr;
    }
    // Cleared before the stream closes and the block is freed, so the chain is no longer picked up
    // by a new mix.
    SetState(KWBUS_EFFECTS, false);
    if (effect_) effect_->Close();
    if (kind_ == BUSTYPE_SYNTH && synthRender_) synthRender_->Unprepare();
    block_.reset();
    pairBlock_.reset();
    blockFrames_ = 0;
    meter_.Free();
    FreeInputQueues();
    SetState(KWBUS_PREPARED, false);
    return hr;
}

HRESULT KwBusNode::RemoveInput(IKWMixerIn* source) {
    RemoveInputEntry(static_cast<KwBusNode*>(source));
    // The remaining inputs prepare the bus again on their next registration.
    if (Has(KWBUS_PREPARED)) Unprepare();
    return S_OK;
}

// --- transport steps ------------------------------------------------------------------------

HRESULT KwBusNode::Open(LONGLONG time) {
    if (Has(KWBUS_PLAY_OPEN)) return S_OK;
    // Inputs open before this bus does. If one fails, this bus stays closed, though inputs opened
    // before the failure are not closed again here.
    const HRESULT hr = ForInputs(KWBUS_PREPARED, [&](KwBusNode* b) { return b->Open(time); });
    if (FAILED(hr)) return hr;
    // A negative time means no position: the bus opens where it stands, and SeekEffectStream
    // ignores such a time as well.
    if (time >= 0) std::fill(std::begin(renderPos_), std::end(renderPos_), ToSamples(time));
    SeekEffectStream(time);
    SetState(KWBUS_PLAY_OPEN, true);
    SetState(KWBUS_END_REACHED | KWBUS_END_REACHED2, false);
    return S_OK;
}

HRESULT KwBusNode::Close() {
    // No state check comes first and the result is dropped, so closing reaches the inputs even
    // when this bus is already closed.
    ForInputs(0, [](KwBusNode* b) { return b->Close(); });
    std::fill(std::begin(renderPos_), std::end(renderPos_), 0);
    SetState(KWBUS_PLAY_OPEN, false);
    return S_OK;
}

HRESULT KwBusNode::Start(LONGLONG time) {
    if (Has(KWBUS_PLAY_RUNNING)) return S_OK;
    const HRESULT hr = ForInputs(KWBUS_PREPARED, [&](KwBusNode* b) { return b->Start(time); });
    if (FAILED(hr)) return hr;
    // Running goes on before cued goes off, so at no moment does the bus show neither.
    SetState(KWBUS_PLAY_RUNNING, true);
    SetState(KWBUS_PLAY_CUED, false);
    return S_OK;
}

HRESULT KwBusNode::Stop() {
    if (Has(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING)) {
        // The bits fall before the meters and the chain are reset. A later block is then refused
        // by MixInto, unless the preview or the monitor still runs.
        SetState(KWBUS_PLAY_CUED | KWBUS_PLAY_RUNNING, false);
        meter_.Reset();
        for (const KwBusRoute& r : routes_) ResetInputQueue(r.mask);
        if (effect_ && effect_->IsOpen()) effect_->Stop();
    }
    // Passed on even if this bus was already stopped, so an input still running on its own account
    // is reached too.
    ForInputs(KWBUS_PREPARED, [](KwBusNode* b) { return b->Stop(); });
    return S_OK;
}

HRESULT KwBusNode::StartMonitor() {
    if (Has(KWBUS_MONITORING)) return S_OK;
    const HRESULT hr = ForInputs(KWBUS_PREPARED, [](KwBusNode* b) { return b->StartMonitor(); });
    if (FAILED(hr)) return hr;
    SetState(KWBUS_MONITORING, true);
    return S_OK;
}

HRESULT KwBusNode::StopMonitor() {
    if (Has(KWBUS_MONITORING)) {
        SetState(KWBUS_MONITORING, false);
        // The meter is shared with the transport, so its records are kept while something is still
        // playing.
        if (!Has(KWBUS_RUNNING_ANY)) meter_.Reset();
    }
    ForInputs(KWBUS_MONITORING, [](KwBusNode* b) { return b->StopMonitor(); });
    return S_OK;
}

HRESULT KwBusNode::Cue(LONGLONG time) {
    if (Has(KWBUS_PLAY_CUED)) return S_OK;
    const HRESULT hr = ForInputs(KWBUS_PREPARED, [&](KwBusNode* b) { return b->Cue(time); });
    if (FAILED(hr)) return hr;
    if (time >= 0) std::fill(std::begin(renderPos_), std::end(renderPos_), ToSamples(time));
    // Must precede any running bit: SeekEffectStream leaves the stream alone once the bus plays.
    SeekEffectStream(time);
    SetState(KWBUS_PLAY_CUED, true);
    return S_OK;
}

HRESULT KwBusNode::Seek(LONGLONG time, LONGLONG end, const _tag_looppoint* loop) {
    // The end and the loop are merely passed on to the inputs; this bus takes nothing but the time
    // from the call.
    const HRESULT hr = ForInputs(KWBUS_PLAY_OPEN, [&](KwBusNode* b) { return b->Seek(time, end, loop); });
    if (FAILED(hr)) return hr;
    if (time >= 0) {
        std::fill(std::begin(renderPos_), std::end(renderPos_), ToSamples(time));
        for (const KwBusRoute& r : routes_) SyncInputQueue(ToSamples(time), r.mask);
        SeekEffectStream(time);
    }
    // Runs for a negative time too: the recorded peaks go even when no position is moved.
    meter_.Reset();
    return S_FALSE;
}

// --- the mix --------------------------------------------------------------------------------

LONG KwBusNode::RenderClient(void* destination, LONG frames, LONGLONG position, DWORD flags, double rate,
                             DWORD outputMask) {
    // A held bus still calls its client, with the silent flag added, so rendering goes on while
    // MixInto keeps the result out of the destination.
    if (Has(KWBUS_HOLD_A | KWBUS_HOLD_B)) flags |= KWMIX_SILENT_PASS;
    // A synth fills the block itself and does not receive the flags or the rate.
    if (kind_ == BUSTYPE_SYNTH) return RenderSynth(destination, frames, position);
    return owner_->CallClient(this, MIXCB_RENDERBUS, destination, flags, LONG(outputMask), rate, position, frames);
}

// Adds the channels of one speaker pair of a wider block into the first two channels of a
// narrower one (an output that plays one pair of a surround master).
static void MixPair(float* out, int outChannels, const float* src, int srcChannels, int pair, LONG frames) {
    // Pair 2 of 6 channels reads channels 4 and 5. With 5 channels both indices come to 4, so the
    // last channel serves for both sides rather than reading past the frame.
    const int first = std::min(pair * 2, srcChannels - 1);
    const int second = std::min(pair * 2 + 1, srcChannels - 1);
    for (LONG f = 0; f < frames; ++f) {
        out[size_t(f) * outChannels] += src[size_t(f) * srcChannels + first];
        // A mono destination gets just the first channel of the pair.
        if (outChannels > 1) out[size_t(f) * outChannels + 1] += src[size_t(f) * srcChannels + second];
    }
}

// Asks the client for clicks chunk by chunk and adds them to the destination. The bus's own block
// serves as scratch space, so this may run only after the block's audio has been mixed out, as at
// the end of MixInto.
HRESULT KwBusNode::MixMetronome(void* out, LONGLONG position, LONG frames, double rate, int pair, int outChannels) {
    double gains[2] = {1.0, 1.0};
    owner_->GetMetronomeGain(gains);
    const int channels = std::max<int>(mixFormat_.nChannels, 1);
    double perChannel[KWMETER_MAX_CHANNELS];
    // Channels beyond the first two get gain 0, which keeps the clicks out of the surround
    // channels.
    for (int c = 0; c < KWMETER_MAX_CHANNELS; ++c) perChannel[c] = c < 2 ? gains[c] : 0.0;
    HRESULT result = KWE_SILENT;
    for (LONG done = 0; done < frames;) {
        // 1000 frames with a block of 512 are fetched as 512 and 488.
        const LONG chunk = std::min(frames - done, blockFrames_);
        float* dest = block_.get();
        const LONG reply = owner_->CallClient(this, MIXCB_METRONOME, dest, 0, 0, rate, position + done, chunk);
        if (reply == KWMIXCB_TIMEOUT) return KWE_MIXTIMEOUT;
        if (reply > 0 && out) {
            const LONG n = std::min(reply, chunk);
            if (outChannels < channels) {
                // A surround master's narrower output: the clicks sound on the front pair only.
                if (pair == 0) {
                    for (size_t i = 0; i < size_t(n) * size_t(channels); ++i)
                        dest[i] = float(dest[i] * perChannel[i % size_t(channels)]);
                    MixPair(static_cast<float*>(out) + size_t(done) * outChannels, outChannels, dest, channels, 0, n);
                }
            } else {
                KwAudio_Mix(&mixFormat_, static_cast<BYTE*>(out) + size_t(done) * mixFormat_.nBlockAlign, &mixFormat_,
                            dest, n, perChannel);
            }
            result = S_OK;
        }
        // Moves on by the whole chunk even after a shorter reply: the rest of that chunk has no
        // click, unlike the main loop in MixInto, which asks again for the remainder.
        done += chunk;
    }
    return result;
}

// Adds one finished chunk to the destination, done frames past its start. The callback gets the
// first chance and the plain mix is the fallback; without a callback the plain mix does it all.
void KwBusNode::MixOut(void* out, LONG done, const float* chunkData, LONG chunk, int pair, int outChannels,
                       LONGLONG position, DWORD outputMask) {
    const int channels = std::max<int>(mixFormat_.nChannels, 1);
    const bool wider = outChannels < channels;
    // The program's bus mix callback mixes the chunk into the destination when it has one: 0
    // mixed, -4 mixed in place, -2 nothing to mix (a silenced bus); any other answer leaves
    // the chunk to the plain mix at unity gains below. A speaker pair of a wider block goes to
    // it as a stereo block with the pair's mask.
    if (owner_->HasBusMixCallback()) {
        // Any value outside the three handled answers would do: it makes the plain mix run when no
        // callback call fits the layout.
        LONG reply = 1;
        if (!wider) {
            reply = owner_->CallBusMix(this, 0, position, chunk,
                                       static_cast<BYTE*>(out) + size_t(done) * mixFormat_.nBlockAlign, chunkData,
                                       &mixFormat_, outputMask);
        } else if (outChannels == 2 && pairBlock_ && pair >= 0 && pair < 7) {
            const int first = std::min(pair * 2, channels - 1);
            const int second = std::min(pair * 2 + 1, channels - 1);
            float* stereo = pairBlock_.get();
            for (LONG f = 0; f < chunk; ++f) {
                stereo[size_t(f) * 2] = chunkData[size_t(f) * channels + first];
                stereo[size_t(f) * 2 + 1] = chunkData[size_t(f) * channels + second];
            }
            WAVEFORMATEX pairFormat = mixFormat_;
            pairFormat.nChannels = 2;
            // Six float channels have a block align of 24; 24 / 6 * 2 gives 8 bytes for the stereo
            // frame, and the bytes per second follow from that.
            pairFormat.nBlockAlign = WORD(mixFormat_.nBlockAlign / channels * 2);
            pairFormat.nAvgBytesPerSec = pairFormat.nBlockAlign * pairFormat.nSamplesPerSec;
            reply = owner_->CallBusMix(this, 0, position, chunk, static_cast<float*>(out) + size_t(done) * 2, stereo,
                                       &pairFormat, KWMIXER_PAIR_MASKS[pair]);
        }
        if (reply == 0 || reply == KWMIXCB_NOTHING || reply == KWMIXCB_INPLACE) return;
    }
    if (wider) {
        MixPair(static_cast<float*>(out) + size_t(done) * outChannels, outChannels, chunkData, channels, pair, chunk);
        return;
    }
    static const double unity[KWMETER_MAX_CHANNELS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    KwAudio_Mix(&mixFormat_, static_cast<BYTE*>(out) + size_t(done) * mixFormat_.nBlockAlign, &mixFormat_, chunkData,
                chunk, unity);
}

// Pulls one block through the bus. Each chunk is rendered by the client, joined by the inputs and
// FX buses through their own MixInto, sent through the effect chain, metered and added to out.
// S_OK means something sounded and KWE_SILENT that nothing did; a failure such as a timeout ends
// the mix at once. A null out runs all steps except the adding.
HRESULT KwBusNode::MixInto(void* out, LONG callerKind, LONGLONG position, LONG frames, DWORD flags, DWORD outputMask,
                           double rate, const _tag_looppoint* loop) {
    (void)callerKind;
    if (!Has(KWBUS_PREPARED) || !Has(KWBUS_PLAY_OPEN | KWBUS_PREVIEW_OPEN) ||
        !Has(KWBUS_RUNNING_ANY | KWBUS_MONITORING) || !block_)
        return KWE_SILENT;
    if (frames <= 0) return KWE_SILENT;
    // The master of a surround mixer plays each speaker pair into its own output, which may
    // be narrower than the master.
    int pair = 0;
    int outChannels = std::max<int>(mixFormat_.nChannels, 1);
    if (kind_ == BUSTYPE_MASTER && owner_->Type() == MIXERTYPE_SURROUND) {
        pair = KwMixer_SpeakerPairIndex(outputMask);
        if (pair > 6) pair = 0;
        if (KwBusNode* output = FindOutput(outputMask))
            if (output->MixFormat().nChannels) outChannels = output->MixFormat().nChannels;
    }
    const bool silentPass = (flags & KWMIX_SILENT_PASS) != 0;
    // Both flags concern this call's destination alone, so neither is handed on to the client or
    // the sources in this form.
    const DWORD passFlags = flags & ~(KWMIX_SILENT_PASS | KWMIX_DEST_EMPTY);
    // This method sets the bit and does not clear it, so a later block at rate 1 still bypasses
    // the chain while the bit stays on.
    if (rate != 1.0) SetState(KWBUS_VARISPEED, true);
    const bool held = Has(KWBUS_HOLD_A | KWBUS_HOLD_B);
    const bool silenced = Has(KWBUS_MUTED | KWBUS_SOLO_MUTED);
    HRESULT result = KWE_SILENT;
    // The effect chain runs at the rate of 1 only; a block that does not follow the last one
    // starts the chain's stream afresh.
    KwEffectStream* effect = Has(KWBUS_EFFECTS) && effect_ && effect_->IsOpen() ? effect_ : nullptr;
    const bool varispeed = Has(KWBUS_VARISPEED);
    // Positions are kept per speaker pair because a surround master is called once for each output
    // at the same position; a shared one would make the second pair look like a jump.
    if (effect && (varispeed || position != nextPos_[pair])) {
        captureResync_ = true;
        capturePos_[pair] = position;
    }
    // A reference, so what the loop adds carries over to the next call.
    LONGLONG& capture = capturePos_[pair];
    // Catch-up: a bus that falls silent drains what its chain still holds back.
    bool catchUp = effect && !varispeed && (silenced || silentPass) && capture < position;
    // The caller (the hardware bus) has already cut the block at the loop end, so the block
    // runs straight from position; in reverse play position is the block's first frame.
    LONGLONG pos = position;
    LONG done = 0;
    while (done < frames) {
        // Bounded by the block size, because block_ holds no more than that.
        LONG chunk = std::min(frames - done, blockFrames_);
        float* dest = block_.get();
        HRESULT chunkResult = KWE_SILENT;
        if (catchUp) {
            LONG n = effect->Read(dest, chunk);
            if (n <= 0) {
                // Nothing waiting: silence pushes the held-back audio on. The chunk counts as
                // silence whatever comes back, so a chain that answers nothing cannot stall.
                KwAudio_FillSilence(&mixFormat_, dest, DWORD(chunk));
                effect->Process(dest, pos, chunk, FALSE);
                n = chunk;
            } else {
                chunkResult = S_OK;
            }
            chunk = std::min(n, chunk);
            // With capture at 4096, pos at 5120 and chunks of 512, two rounds bring capture level
            // and end the catch-up. The callback and the meter get capture - chunk, the place the
            // drained audio belongs to.
            capture += chunk;
            if (capture >= pos) catchUp = false;
            const bool fx = kind_ == BUSTYPE_FX;
            if (owner_->CallClient(this, fx ? MIXCB_FXOUTPUT : MIXCB_BUSOUTPUT, dest, passFlags & KWMIX_WRAP,
                                   LONG(outputMask), rate, capture - chunk, chunk) == KWMIXCB_TIMEOUT)
                return KWE_MIXTIMEOUT;
            Meter(dest, chunk, capture - chunk, rate, false, true);
            done += chunk;
            continue;
        }
        const LONG reply = RenderClient(dest, chunk, pos, passFlags, rate, outputMask);
        if (reply == KWMIXCB_TIMEOUT) return KWE_MIXTIMEOUT;
        if (reply > 0 && reply <= chunk) {
            chunk = reply;  // a partial reply: the rest comes in the next chunk
            chunkResult = S_OK;
        } else {
            // Nothing, no client, or a reply the chunk cannot hold: the chunk is silence. A
            // reply of 0 frames or more than asked is the client's fault and is counted, so a
            // client that keeps doing it cannot stall or overrun the mix.
            if (reply != KWMIXCB_NOTHING && reply != KWMIXCB_INPLACE) owner_->CountUnderrun();
            KwAudio_FillSilence(&mixFormat_, dest, DWORD(chunk));
            // The block itself holds silence, but the bus counts as having sounded.
            if (reply == KWMIXCB_INPLACE) chunkResult = S_OK;
        }
        // What the client brought in, before the sources join it.
        MeterInputBlock(rate < 0 ? pos + chunk : pos, dest, chunk, rate, rate < 0, false, chunkResult == KWE_SILENT,
                        outputMask);
        // Sources of a held or silenced bus still run, told to stay silent, so their positions
        // keep pace and they come back in step.
        const DWORD sourceFlags = (passFlags & KWMIX_WRAP) | ((held || silenced) ? KWMIX_SILENT_PASS : 0);
        for (const KwBusRoute& r : inputs_) {
            if (r.bus->GetKind() == BUSTYPE_PREVIEW) continue;
            // The source adds into this bus's block, not into the final destination, so the chain
            // and the meter below work on the sum.
            const HRESULT hr = r.bus->MixInto(dest, kind_, pos, chunk, sourceFlags, r.mask, rate, loop);
            if (FAILED(hr)) return hr;
            if (hr != KWE_SILENT) chunkResult = S_OK;
        }
        // FX buses and synths take no FX return; this also keeps an FX bus from pulling itself in.
        if (kind_ != BUSTYPE_FX && kind_ != BUSTYPE_SYNTH) {
            for (KwBusNode* fx : owner_->FxBuses()) {
                // FX buses are not among inputs_, so their route decides here, chunk by chunk,
                // whether they play into this bus.
                if (fx->FindOutput(0x3) != this) continue;
                const HRESULT hr = fx->MixInto(dest, kind_, pos, chunk, sourceFlags, 0x3, rate, loop);
                if (FAILED(hr)) return hr;
                if (hr != KWE_SILENT) chunkResult = S_OK;
            }
        }
        const bool fx = kind_ == BUSTYPE_FX;
        // The client sees the sum of all sources before the effect chain does; its answer is not
        // used.
        owner_->CallClient(this, fx ? MIXCB_FXDONE : MIXCB_BUSDONE, dest, 0, 0, rate, pos, chunk);
        if (effect && !varispeed) {
            if (!silenced && !silentPass) {
                // The processed part comes back at the start of the block, the rest stays dry.
                const LONG n = effect->Process(dest, pos, chunk, captureResync_ ? TRUE : FALSE);
                captureResync_ = false;
                // Clamped so that a negative or oversized answer cannot move the position back or
                // past this chunk.
                capture += std::clamp<LONG>(n, 0, chunk);
            } else if (capture < pos) {
                // The bus has just fallen silent with audio still owed. This chunk goes in to push
                // it on, and the following chunks of the call drain it.
                effect->Process(dest, pos, chunk, captureResync_ ? TRUE : FALSE);
                captureResync_ = false;
                catchUp = true;
            } else {
                // Nothing is owed any more, so when the bus sounds again the chain starts afresh
                // instead of joining on to audio from before the pause.
                captureResync_ = true;
            }
        }
        const LONG processed = owner_->CallClient(this, fx ? MIXCB_FXOUTPUT : MIXCB_BUSOUTPUT, dest,
                                                  passFlags & KWMIX_WRAP, LONG(outputMask), rate, pos, chunk);
        if (processed == KWMIXCB_TIMEOUT) return KWE_MIXTIMEOUT;
        Meter(dest, chunk, rate < 0 ? pos + chunk : pos, rate, false, held || chunkResult == KWE_SILENT);
        if (chunkResult == S_OK) result = S_OK;
        // A chunk that is kept out of the destination has still been rendered, processed and
        // metered, so mute and hold leave the timing alone.
        if (!silentPass && !held && !silenced && chunkResult == S_OK && out)
            MixOut(out, done, dest, chunk, pair, outChannels, pos, outputMask);
        done += chunk;
        pos += chunk;
    }
    // The clicks ride on the bus that carries the metronome, in forward play only.
    if (Has(KWBUS_METRONOME) && !silentPass && rate >= 0.0 && owner_->GetMetronomeMute() == S_FALSE) {
        // Covers the whole block from its first frame in one go, after the loop, because it
        // overwrites block_.
        const HRESULT clicks = MixMetronome(out, position, frames, rate, pair, outChannels);
        if (clicks == KWE_MIXTIMEOUT) return clicks;
        if (clicks == S_OK) result = S_OK;
    }
    // In reverse the play head ends at the block's first frame, while nextPos_ below keeps the
    // running end that the next block is compared with.
    renderPos_[pair] = rate < 0 ? position : pos;
    nextPos_[pair] = pos;
    if (effect && !effect_->IsOpen()) captureResync_ = true;
    return result;
}

// Completes what SetLoopPoints put off: once the last wrap on the old loop is done, the pending
// points take over and their passes count from 0. The flag is cleared last, after the record has
// been copied.
void KwBusNode::ApplyPendingLoopIfIdle() {
    if (pendingFlag_.load(std::memory_order_acquire) && wrapsInFlight_.load(std::memory_order_acquire) == 0) {
        loop_ = pendingLoop_;
        passCount_ = 0;
        pendingFlag_.store(false, std::memory_order_release);
    }
}
