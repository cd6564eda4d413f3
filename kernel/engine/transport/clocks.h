// The engine's clocks: the advise table shared by the mixer's reference clock (time = the
// device's output position) and the transport's reference clock (time = the play position),
// the play and preview position clocks, the default millisecond clock, the clock source list
// with its enumerator, and the mixer clock the transport may follow. Advises are claimed and
// published through an atomic word per slot; Dispatch runs on one thread at a time (the
// transport's monitor thread or a DispatchClock caller) and allocates nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "kernel/engine/drivers/clockapi.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/smpte.h"
#include "kernel/plugins/dshow.h"
#include "platform/com.h"

class KwMixer;

// The advise tables of a reference clock over a time source the owner gives. Cookies 0-63
// name one-shot advises, 64-127 periodic ones.
class KwReferenceClock : public KwComObject<IReferenceClock> {
public:
    static constexpr int kSlots = 64;
    // Where the time comes from: (context, out time) -> the source's result.
    using TimeSource = HRESULT (*)(void* context, REFERENCE_TIME* time);
    KwReferenceClock(TimeSource source, void* context) : source_(source), context_(context) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IReferenceClock);
    }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override;
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, HANDLE event,
                                         DWORD_PTR* cookie) override;
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HANDLE semaphore,
                                             DWORD_PTR* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) override;

    // Signals what has come due at the current time: each one-shot advise once (then it is
    // freed), each periodic advise once for every period that has passed.
    void Dispatch();
    // The earliest time an advise comes due after now; -1 while held or with nothing advised.
    REFERENCE_TIME NextAdviseTime();
    // Periodic advises count again from their start (after a start or a seek).
    void RestartPeriodic();
    // While held, the monitor thread leaves the clock alone.
    void SetHold(BOOL on) { hold_.store(on ? 1 : 0); }
    bool Held() const { return hold_.load() != 0; }
    LONG Pending() const { return pending_.load(); }
    // Detaches the time source (its owner is going away): the time is 0 from then on.
    void Detach();

private:
    // A slot's word: a generation count above two phase bits. A slot is claimed (free ->
    // writing), its handle and times are written, and only then published (writing -> live,
    // release); readers see the times only through an acquire of the live word. Freeing
    // bumps the generation so that a reader holding an old word can never free a slot that
    // was advised again meanwhile.
    static constexpr uint64_t kFree = 0, kWriting = 1, kLive = 2, kPhase = 3, kGeneration = 4;
    struct Periodic {
        std::atomic<uint64_t> word{0};
        std::atomic<HANDLE> handle{nullptr};
        std::atomic<REFERENCE_TIME> start{0};
        std::atomic<REFERENCE_TIME> period{0};
        std::atomic<LONGLONG> fired{0};
    };
    struct OneShot {
        std::atomic<uint64_t> word{0};
        std::atomic<HANDLE> handle{nullptr};
        std::atomic<REFERENCE_TIME> due{0};
    };
    // Claims the first free slot of a table (its word now "writing"); -1 when all are taken.
    template <class Slot>
    static int Claim(Slot (&slots)[kSlots]);
    // Frees a live slot whose word was seen as word; false when someone else freed it first.
    template <class Slot>
    static bool Free(Slot& slot, uint64_t word);

    std::atomic<TimeSource> source_;
    void* context_;
    std::atomic<LONG> hold_{0};
    std::atomic<LONG> pending_{0};
    // Odd while a dispatch runs: Unadvise waits out the dispatch in progress, which may have
    // read the advise before it went, so that nothing is signalled after Unadvise returns
    // (the caller may close the handle then).
    std::atomic<uint64_t> dispatchEpoch_{0};
    Periodic periodic_[kSlots];
    OneShot oneShot_[kSlots];
};

// The mixer's reference clock: the device's output position while the mixer plays, else the
// milliseconds since Start on the multimedia timer (and a result of 0).
KwReferenceClock* KwMixerClock_Create(KwMixer* mixer);
void KwMixerClock_Start(KwReferenceClock* clock);

// The default clock: the kernel's milliseconds. Answers IKWClock only, so it is never chosen
// as a driving source.
class KwDefaultClock : public KwComObject<IKWClock> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IKWClock); }
    HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME* time) override;
    HRESULT STDMETHODCALLTYPE GetTimeMs(ULONG* ms) override;
};

// The clock sources the transport may follow; the default clock is its first element.
class KwClockSourceList : public KwComObject<IKWClockSourceList> {
public:
    // A list holding the default clock (null when out of memory).
    static KwClockSourceList* Create();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKWClockSourceList);
    }
    HRESULT STDMETHODCALLTYPE Add(IKWClock* clock) override;
    HRESULT STDMETHODCALLTYPE Remove(IKWClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetDefault(IKWClock** out) override;
    HRESULT STDMETHODCALLTYPE SetCurrent(IKWClock* clock) override;
    HRESULT STDMETHODCALLTYPE GetCurrent(IKWClock** out) override;
    HRESULT STDMETHODCALLTYPE ReservedA() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReservedB() override { return E_NOTIMPL; }
    // An enumerator over the elements as they are now.
    HRESULT Enumerate(IEnumKWClock** out);
    size_t Count() const { return items_.size(); }

protected:
    ~KwClockSourceList() override;

private:
    IKWClock* default_ = nullptr;
    IKWClock* current_ = nullptr;
    std::vector<IKWClock*> items_;
};

// A position clock of the transport: kind 0 the play position, 1 the preview position.
class KwPositionClock : public KwComObject<IKWClock> {
public:
    // (context, kind, out time) -> S_OK, or S_FALSE when the owner is gone.
    using Reader = HRESULT (*)(void* context, LONG kind, KWNANOTIME* time);
    KwPositionClock(Reader reader, void* context, LONG kind) : reader_(reader), context_(context), kind_(kind) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override { return Answer(iid, out, IID_IKWClock); }
    HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME* time) override;
    HRESULT STDMETHODCALLTYPE GetTimeMs(ULONG* ms) override;
    // The owner is going away: the clock answers 0 and S_FALSE from then on.
    void Detach() { reader_.store(nullptr); }

private:
    std::atomic<Reader> reader_;
    void* context_;
    LONG kind_;
};

// Installs the mixer's sync operations: its sync objects are mixer clocks, and its timer is
// a reference clock (the transport's) whose due advises ServiceTimer fires.
void KwMixerSync_Install();

// The mixer clock: the mixer's output position, ready while attached to a mixer.
class KwMixerSyncSource : public KwComObject<IKWSyncSource> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    HRESULT STDMETHODCALLTYPE GetTime(KWNANOTIME* time) override;
    HRESULT STDMETHODCALLTYPE GetTimeMs(ULONG* ms) override;
    HRESULT STDMETHODCALLTYPE IsReady() override { return mixer_ ? S_OK : S_FALSE; }
    // Holds the mixer (a reference), or lets it go with null.
    void Attach(KwMixer* mixer);

protected:
    ~KwMixerSyncSource() override { Attach(nullptr); }

private:
    KwMixer* mixer_ = nullptr;
};
