// The engine's clocks: advise tables, position clocks, the default clock, the clock source
// list and its enumerator, the mixer clock.
#include "kernel/engine/transport/clocks.h"

#include <algorithm>
#include <new>
#include <thread>

#include "kernel/engine/hwbus.h"
#include "kernel/engine/mixer.h"
#include "kernel/foundation/timers.h"
#include "kernel/foundation/timetext.h"
#include "platform/clock.h"
#include "platform/sync.h"

// --- the advise tables --------------------------------------------------------------------------

template <class Slot>
int KwReferenceClock::Claim(Slot (&slots)[kSlots]) {
    // One pass over the table. A slot lost to another thread between the load and the exchange is
    // passed over, not retried, so two concurrent callers can never own the same slot. The acquire
    // pairs with the release in Free, so the new owner writes its fields after the previous advise
    // is finished with.
    for (int i = 0; i < kSlots; ++i) {
        uint64_t word = slots[i].word.load(std::memory_order_relaxed);
        if ((word & kPhase) != kFree) continue;
        if (slots[i].word.compare_exchange_strong(word, word | kWriting, std::memory_order_acquire)) return i;
    }
    return -1;
}

template <class Slot>
bool KwReferenceClock::Free(Slot& slot, uint64_t word) {
    // Clears the phase and steps the generation in one exchange: word 6 (generation 1, live)
    // becomes 8 (generation 2, free). Of several threads holding the same word exactly one
    // succeeds, and that one must take the advise off pending_.
    return slot.word.compare_exchange_strong(word, (word & ~kPhase) + kGeneration, std::memory_order_acq_rel);
}

HRESULT KwReferenceClock::GetTime(REFERENCE_TIME* time) {
    if (!time) return E_POINTER;
    *time = 0;
    // Loaded once into a local, so a Detach between the test and the call cannot turn the call
    // into one through null.
    const TimeSource source = source_.load();
    return source ? source(context_, time) : S_OK;
}

// context_ can stay as it is: GetTime hands it out only together with a source.
void KwReferenceClock::Detach() { source_.store(nullptr); }

HRESULT KwReferenceClock::AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HANDLE event, DWORD_PTR* cookie) {
    if (!event) return E_INVALIDARG;
    const int i = Claim(oneShot_);
    if (i < 0) return E_FAIL;
    OneShot& s = oneShot_[i];
    s.handle.store(event, std::memory_order_relaxed);
    s.due.store(base + offset, std::memory_order_relaxed);
    // Counted before the slot goes live: once it is live, a dispatch or an Unadvise may free it at
    // once and subtract, and pending_ must not drop below the number of live slots.
    pending_.fetch_add(1);
    if (cookie) *cookie = DWORD_PTR(i);
    // Adding the difference of the phases (1) turns writing into live and leaves the generation
    // alone, for example 5 into 6. The release makes the handle and the due time visible to
    // whoever acquires the live word, so this has to stay the last write.
    s.word.fetch_add(kLive - kWriting, std::memory_order_release);
    return S_OK;
}

HRESULT KwReferenceClock::AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HANDLE semaphore,
                                         DWORD_PTR* cookie) {
    // The cookie is required here, unlike in AdviseTime: a periodic advise never frees itself, so
    // without a cookie nothing could end it.
    if (!cookie) return E_POINTER;
    // A period of nothing would release the semaphore without end in one dispatch.
    if (period <= 0 || !semaphore) return E_INVALIDARG;
    const int i = Claim(periodic_);
    if (i < 0) return E_FAIL;
    Periodic& p = periodic_[i];
    p.handle.store(semaphore, std::memory_order_relaxed);
    p.start.store(start, std::memory_order_relaxed);
    p.period.store(period, std::memory_order_relaxed);
    // The slot may have served an earlier advise, whose count would otherwise push the first
    // release of this one into the future.
    p.fired.store(0, std::memory_order_relaxed);
    pending_.fetch_add(1);
    *cookie = DWORD_PTR(kSlots + i);
    p.word.fetch_add(kLive - kWriting, std::memory_order_release);
    return S_OK;
}

// The cookie is the slot's index, with the periodic table placed after the one-shot one: 67 is
// periodic slot 3. A slot that is no longer live still gives S_OK, and pending_ is then left alone
// because whoever freed the slot has already subtracted it. A time source must not call this,
// since Dispatch reads the time inside its epoch and the wait would be for itself.
HRESULT KwReferenceClock::Unadvise(DWORD_PTR cookie) {
    auto unadvise = [this](auto& slot) {
        const uint64_t word = slot.word.load(std::memory_order_acquire);
        if ((word & kPhase) == kLive && Free(slot, word)) pending_.fetch_sub(1);
        // A dispatch that read the slot before it was freed may still signal its handle:
        // wait for that one dispatch to end (it only signals handles, so the wait is short).
        std::atomic_thread_fence(std::memory_order_seq_cst);
        // The fence above pairs with the one in Dispatch's Epoch: either this load sees the odd
        // epoch and waits, or the dispatch starts late enough to see the slot freed. The loop
        // waits only for that one epoch value, so later dispatches cannot prolong it.
        const uint64_t epoch = dispatchEpoch_.load(std::memory_order_seq_cst);
        if (epoch & 1)
            while (dispatchEpoch_.load(std::memory_order_acquire) == epoch) std::this_thread::yield();
        return S_OK;
    };
    if (cookie < DWORD_PTR(kSlots)) return unadvise(oneShot_[cookie]);
    if (cookie < DWORD_PTR(2 * kSlots)) return unadvise(periodic_[cookie - kSlots]);
    return E_FAIL;
}

void KwReferenceClock::Dispatch() {
    if (pending_.load() == 0) return;
    // Makes the epoch odd before any slot is read and even again on every way out of the function.
    // Two overlapping dispatches would add up to an even value and hide both from Unadvise, hence
    // the rule of one dispatch at a time.
    struct Epoch {
        std::atomic<uint64_t>& e;
        explicit Epoch(std::atomic<uint64_t>& x) : e(x) {
            e.fetch_add(1, std::memory_order_seq_cst);
            std::atomic_thread_fence(std::memory_order_seq_cst);
        }
        ~Epoch() { e.fetch_add(1, std::memory_order_release); }
    } epoch(dispatchEpoch_);
    // Read once, so every advise in this pass is judged against the same moment.
    REFERENCE_TIME now = 0;
    GetTime(&now);
    for (OneShot& s : oneShot_) {
        const uint64_t word = s.word.load(std::memory_order_acquire);
        if ((word & kPhase) != kLive) continue;
        // The handle has to be read before Free: afterwards another thread may claim the slot and
        // store its own. If the slot changed hands before this read, Free fails on the old word
        // and the handle is not used.
        const HANDLE h = s.handle.load(std::memory_order_relaxed);
        if (now < s.due.load(std::memory_order_relaxed)) continue;
        // Unadvise may free the slot meanwhile: only the side that frees it signals.
        if (Free(s, word)) {
            SetEvent(h);
            pending_.fetch_sub(1);
        }
    }
    for (Periodic& p : periodic_) {
        const uint64_t word = p.word.load(std::memory_order_acquire);
        if ((word & kPhase) != kLive) continue;
        const HANDLE h = p.handle.load(std::memory_order_relaxed);
        const REFERENCE_TIME start = p.start.load(std::memory_order_relaxed);
        const REFERENCE_TIME period = p.period.load(std::memory_order_relaxed);
        LONGLONG fired = p.fired.load(std::memory_order_relaxed);
        // The times belong to the advise seen live only while the slot still holds it.
        if (p.word.load(std::memory_order_acquire) != word || period <= 0) continue;
        // A late dispatch releases once for every period that has passed.
        const REFERENCE_TIME next = start + fired * period;
        // The first release falls on start itself. With start 1000, period 100 and fired 2, next
        // is 1200; at now 1450 this gives 250 / 100 + 1 = 3, for 1200, 1300 and 1400. fired
        // becomes 5, so the next release is due at 1500.
        const LONGLONG due = now >= next ? (now - next) / period + 1 : 0;
        if (!due) continue;
        // A restart meanwhile counts from the start again; its count is not overwritten.
        if (!p.fired.compare_exchange_strong(fired, fired + due)) continue;
        // One at a time, as each period would have: a full semaphore drops only the excess, and
        // once it is full the rest is dropped without asking it again (after a long stall the
        // periods missed run to millions, and an unadvise waits for this dispatch to end).
        for (LONGLONG k = 0; k < due; ++k)
            if (!ReleaseSemaphore(h, 1, nullptr)) break;
    }
}

REFERENCE_TIME KwReferenceClock::NextAdviseTime() {
    if (Held() || pending_.load() == 0) return -1;
    REFERENCE_TIME now = 0;
    GetTime(&now);
    REFERENCE_TIME best = -1;
    // A negative best means nothing found yet, which is also the value returned when no advise
    // qualifies.
    auto consider = [&](REFERENCE_TIME t) {
        if (best < 0 || t < best) best = t;
    };
    for (const OneShot& s : oneShot_) {
        if ((s.word.load(std::memory_order_acquire) & kPhase) != kLive) continue;
        const REFERENCE_TIME due = s.due.load(std::memory_order_relaxed);
        // A one-shot already overdue is left out, since it has no time ahead to report; Dispatch
        // still signals it. One due exactly now counts.
        if (due >= now) consider(due);
    }
    for (const Periodic& p : periodic_) {
        if ((p.word.load(std::memory_order_acquire) & kPhase) != kLive) continue;
        const REFERENCE_TIME start = p.start.load(std::memory_order_relaxed);
        const REFERENCE_TIME period = p.period.load(std::memory_order_relaxed);
        if (period <= 0) continue;
        // Worked out from the period grid alone, without fired. With start 1000 and period 100,
        // now 1250 gives 1250 + 100 - 50 = 1300. On the grid at 1200 the answer is also 1300, a
        // full period on, never now itself.
        consider(start > now ? start : now + period - (now - start) % period);
    }
    return best;
}

// Needed when the time jumps back: with fired at 5, an advise would stay silent until start + 5 *
// period came round again. Slots still being written are skipped, as AdvisePeriodic sets their
// count to 0 itself.
void KwReferenceClock::RestartPeriodic() {
    for (Periodic& p : periodic_)
        if ((p.word.load(std::memory_order_acquire) & kPhase) == kLive) p.fired.store(0);
}

// --- the mixer's reference clock -------------------------------------------------------------

namespace {

struct MixerClockSource {
    // Borrowed: no reference is taken, so the clock must be detached before the mixer goes away.
    KwMixer* mixer;
    // In timeGetTime milliseconds. The elapsed time is an unsigned 32-bit difference, so it
    // survives the timer's wrap: from 0xFFFFFF00 to 0x00000100 is 0x200, or 512 ms.
    DWORD startMs;
};

HRESULT MixerClockTime(void* context, REFERENCE_TIME* time) {
    const MixerClockSource* s = static_cast<const MixerClockSource*>(context);
    *time = 0;
    // A mixer that isn't running reads as time 0 with success, whether or not it has a device.
    if (!(s->mixer->State() & KWMIXER_PLAY_RUNNING)) return S_OK;
    if (IKWAudioDevice* device = s->mixer->Device()) {
        LONGLONG frames = 0;
        // A failed query still fills in the time from whatever frames holds, and the device's
        // result goes back to the caller.
        const HRESULT hr = device->GetPosition(&frames);
        *time = KwSamplesToNanoTime(frames, s->mixer->RenderRate());
        return hr;
    }
    *time = REFERENCE_TIME(timeGetTime() - s->startMs) * 10000;
    return S_OK;
}

// The clock and its source in one block, so the source lives exactly as long as the clock.
class MixerReferenceClock : public KwReferenceClock {
public:
    // The base is built before source_, so it may only store the address here, not read through
    // it.
    explicit MixerReferenceClock(KwMixer* mixer) : KwReferenceClock(&MixerClockTime, &source_), source_{mixer, 0} {}
    void Start() { source_.startMs = timeGetTime(); }

private:
    MixerClockSource source_;
};

}  // namespace

KwReferenceClock* KwMixerClock_Create(KwMixer* mixer) {
    if (!mixer) return nullptr;
    return new (std::nothrow) MixerReferenceClock(mixer);
}

// The cast is unchecked: only a clock made by KwMixerClock_Create may be passed.
void KwMixerClock_Start(KwReferenceClock* clock) {
    if (clock) static_cast<MixerReferenceClock*>(clock)->Start();
}

// --- position clocks and the default clock ----------------------------------------------------

HRESULT KwPositionClock::GetTime(KWNANOTIME* time) {
    if (!time) return E_POINTER;
    *time = 0;
    // One load for both the test and the call, as in KwReferenceClock::GetTime, because Detach may
    // run on another thread.
    const Reader reader = reader_.load();
    return reader ? reader(context_, kind_, time) : S_FALSE;
}

HRESULT KwPositionClock::GetTimeMs(ULONG* ms) {
    if (!ms) return E_POINTER;
    KWNANOTIME t = 0;
    const HRESULT hr = GetTime(&t);
    // Compared with S_OK rather than tested with FAILED, so the S_FALSE of a detached clock is
    // passed on too. *ms is then not written, so callers must look at the result first.
    if (hr != S_OK) return hr;
    *ms = ULONG(t / 10000);
    return S_OK;
}

HRESULT KwDefaultClock::GetTime(KWNANOTIME* time) {
    if (!time) return E_POINTER;
    *time = KWNANOTIME(KwGetMillisec()) * 10000;
    return S_OK;
}

HRESULT KwDefaultClock::GetTimeMs(ULONG* ms) {
    if (!ms) return E_POINTER;
    *ms = KwGetMillisec();
    return S_OK;
}

// --- the clock source list ----------------------------------------------------------------------

namespace {

// Walks its own copy of the list and holds a reference on each element, so clocks added to or
// removed from the list later neither change the walk nor leave it with a dead pointer.
class ClockEnum : public KwComObject<IEnumKWClock> {
public:
    explicit ClockEnum(const std::vector<IKWClock*>& items) : items_(items) {
        for (IKWClock* c : items_) c->AddRef();
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IEnumKWClock);
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IKWClock** items, ULONG* fetched) override {
        if (!items) return E_POINTER;
        ULONG n = 0;
        while (n < count && at_ < items_.size()) {
            // QueryInterface gives the caller its own reference. An element that refuses is passed
            // over and its output place is reused by the next one, so the returned pointers have
            // no gaps.
            if (FAILED(items_[at_++]->QueryInterface(IID_IKWClock, reinterpret_cast<void**>(&items[n])))) continue;
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        at_ = std::min(items_.size(), at_ + count);
        return at_ < items_.size() ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        at_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumKWClock** out) override {
        if (!out) return E_POINTER;
        ClockEnum* copy = new (std::nothrow) ClockEnum(items_);
        if (!copy) return E_OUTOFMEMORY;
        // The copy goes on from the same position, then moves independently.
        copy->at_ = at_;
        return KwComObject_HandOut(copy, IID_IEnumKWClock, reinterpret_cast<void**>(out));
    }

protected:
    ~ClockEnum() override {
        for (IKWClock* c : items_) c->Release();
    }

private:
    std::vector<IKWClock*> items_;
    size_t at_ = 0;
};

}  // namespace

KwClockSourceList* KwClockSourceList::Create() {
    KwClockSourceList* list = new (std::nothrow) KwClockSourceList();
    if (!list) return nullptr;
    KwDefaultClock* clock = new (std::nothrow) KwDefaultClock();
    if (!clock) {
        // The destructor copes with this half-built list: items_ is empty and default_ still null.
        delete list;
        return nullptr;
    }
    // The default clock ends up with two references, this one and the one Add takes, so removing
    // it from the elements leaves default_ valid.
    clock->AddRef();  // the list's default
    list->default_ = list->current_ = clock;
    list->Add(clock);
    return list;
}

KwClockSourceList::~KwClockSourceList() {
    // One release for each entry, matching Add. current_ is not released because SetCurrent never
    // takes a reference.
    for (IKWClock* c : items_) c->Release();
    if (default_) default_->Release();
}

HRESULT KwClockSourceList::Add(IKWClock* clock) {
    if (!clock) return E_POINTER;
    // The same clock may be added twice; each entry then has its own reference. Storing it first
    // means that a push_back that throws leaves no stray reference behind.
    items_.push_back(clock);
    clock->AddRef();
    return S_OK;
}

HRESULT KwClockSourceList::Remove(IKWClock* clock) {
    // Goes through the whole list, so duplicates all go, with one release each. A clock that isn't
    // in the list still gives S_OK.
    for (auto it = items_.begin(); it != items_.end();) {
        if (*it == clock) {
            (*it)->Release();
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    return S_OK;
}

HRESULT KwClockSourceList::GetDefault(IKWClock** out) {
    if (!out) return E_POINTER;
    *out = default_;
    // This reference belongs to the caller, who must release it.
    if (default_) default_->AddRef();
    return default_ ? S_OK : S_FALSE;
}

HRESULT KwClockSourceList::SetCurrent(IKWClock* clock) {
    // The pointer is only borrowed, and GetCurrent hands it back without adding a reference.
    // Whoever sets a clock has to keep it alive while it is current.
    current_ = clock;
    return S_OK;
}

HRESULT KwClockSourceList::GetCurrent(IKWClock** out) {
    if (!out) return E_POINTER;
    *out = current_;
    return S_OK;
}

HRESULT KwClockSourceList::Enumerate(IEnumKWClock** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ClockEnum* e = new (std::nothrow) ClockEnum(items_);
    if (!e) return E_OUTOFMEMORY;
    return KwComObject_HandOut(e, IID_IEnumKWClock, reinterpret_cast<void**>(out));
}

// --- the mixer clock --------------------------------------------------------------------------------

HRESULT KwMixerSyncSource::QueryInterface(REFIID iid, void** out) {
    // Answered by hand because Answer is given only the sync source's id. It is the same object
    // and the same reference count through either interface.
    if (out && iid == IID_IKWClock) {
        *out = static_cast<IKWClock*>(this);
        AddRef();
        return S_OK;
    }
    return Answer(iid, out, IID_IKWSyncSource);
}

HRESULT KwMixerSyncSource::GetTime(KWNANOTIME* time) {
    if (!time) return E_POINTER;
    *time = -1;
    // Without a mixer the caller gets E_UNEXPECTED and the -1 set above.
    if (!mixer_) return E_UNEXPECTED;
    return mixer_->GetPlayTime(time);
}

HRESULT KwMixerSyncSource::GetTimeMs(ULONG* ms) {
    if (!ms) return E_POINTER;
    KWNANOTIME t = 0;
    // The conversion runs on failure as well: the -1 of an unattached clock divides to 0, so the
    // caller sees 0 ms along with the error.
    const HRESULT hr = GetTime(&t);
    *ms = ULONG(t / 10000);
    return hr;
}

namespace {
HRESULT CreateMixerSyncObject(KwMixer* mixer, void** out) {
    KwMixerSyncSource* source = new (std::nothrow) KwMixerSyncSource();
    if (!source) return E_OUTOFMEMORY;
    // Keeps the object alive while it is being set up. QueryInterface takes the caller's
    // reference, and the Release below drops this one, which also lets the object and its hold on
    // the mixer go if the query failed.
    source->AddRef();
    source->Attach(mixer);
    const HRESULT hr = source->QueryInterface(IID_IKWSyncSource, out);
    source->Release();
    return hr;
}

void ServiceMixerTimer(IUnknown* timer) {
    // Neither cast is checked: the timer must be a KwReferenceClock, reached by way of
    // IReferenceClock. Dispatch's rule of one caller at a time applies here too.
    static_cast<KwReferenceClock*>(static_cast<IReferenceClock*>(timer))->Dispatch();
}

// Static storage, so the address passed by KwMixerSync_Install stays valid for the mixer to keep.
const KwMixerSyncServices kMixerSyncServices = {&CreateMixerSyncObject, &ServiceMixerTimer};
}  // namespace

void KwMixerSync_Install() { KwMixer_InstallSyncServices(&kMixerSyncServices); }

void KwMixerSyncSource::Attach(KwMixer* mixer) {
    // The new mixer is referenced before the old one is released: attaching the same mixer again
    // could otherwise drop its last reference first.
    if (mixer) mixer->AddRef();
    if (mixer_) mixer_->Release();
    mixer_ = mixer;
}
