// MIDI effect events: the conversions between the engine's events and the plug-in records, the
// block queue (engine events converted as plug-ins walk them) and the heap queue (plug-in
// records kept in a MIDI heap). Records coming from plug-ins are masked before they become
// engine events: the channel to 4 bits, data to 7 bits, system statuses to the valid ones and
// long lengths to what an engine event can carry. No locks: one thread at a time per queue.
#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <unordered_set>
#include <vector>

#include "kernel/engine/midiheap/midiheap.h"
#include "kernel/foundation/comobject.h"
#include "kernel/plugins/midifx.h"

namespace {

// 0xF0 and 0xF7 are absent because they begin long data, which travels in the long record types.
// 0xF4, 0xF5, 0xF9 and 0xFD are undefined in MIDI, so a system record carrying one of them gives
// no event.
constexpr BYTE kSystemStatuses[] = {0xF1, 0xF2, 0xF3, 0xF6, 0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF};

// Both directions of conversion ask this, so a system status refused on the way in is also refused
// on the way out.
bool IsSystemStatus(BYTE status) {
    return std::find(std::begin(kSystemStatuses), std::end(kSystemStatuses), status) != std::end(kSystemStatuses);
}

// Packs the status into the low byte and the data bytes above it: status 0x90 with data 60 and 100
// gives 0x00643C90. The 7-bit masks keep an out-of-range data byte from setting its top bit. The
// status goes in unmasked, so callers must limit the channel or check the status first.
DWORD ShortMessage(BYTE status, BYTE d1 = 0, BYTE d2 = 0, BYTE d3 = 0) {
    return status | DWORD(d1 & 0x7F) << 8 | DWORD(d2 & 0x7F) << 16 | DWORD(d3 & 0x7F) << 24;
}

// Byte n of the packed message: 0 is the status, 1 to 3 are the data bytes. Nothing is masked
// here, and n must stay within 0 to 3.
BYTE Data(const KWMIDIEVENT& e, int n) { return static_cast<BYTE>(e.message >> (8 * n)); }

// The engine events of a short plug-in record: S_OK with 1 to 4 events, 1 for a record that
// has none (long types too). Every event gets the record's time.
HRESULT ShortEvents(const tagMPEVENT& r, KWMIDIEVENT out[4], int* n) {
    // The mask matters because the channel is combined with the status by OR: a channel of 0x12
    // becomes 2 instead of altering the high half of the status.
    const BYTE ch = static_cast<BYTE>(r.channel & 0x0F);
    int k = 0;
    auto controller = [&](BYTE number, BYTE value) { out[k++].message = ShortMessage(0xB0 | ch, number, value); };
    // Clearing all four events first means that only the fields a case sets can be nonzero. The
    // duration is therefore 0 for everything but a note, and the state is 0 until a queue sets its
    // own.
    std::memset(out, 0, 4 * sizeof(KWMIDIEVENT));
    switch (r.type) {
    case MPEVENT_NOTEOFF: out[k++].message = ShortMessage(0x80 | ch, r.data1, r.data2); break;
    case MPEVENT_NOTE:
        out[k].message = ShortMessage(0x90 | ch, r.data1, r.data2, r.data3);
        out[k++].duration = r.length;
        break;
    case MPEVENT_KEYAFTERTOUCH: out[k++].message = ShortMessage(0xA0 | ch, r.data1, r.data2); break;
    case MPEVENT_CONTROLLER: out[k++].message = ShortMessage(0xB0 | ch, r.data1, r.data2); break;
    case MPEVENT_PROGRAM: out[k++].message = ShortMessage(0xC0 | ch, r.data1); break;
    case MPEVENT_CHANAFTERTOUCH: out[k++].message = ShortMessage(0xD0 | ch, r.data1); break;
    case MPEVENT_PITCHWHEEL: out[k++].message = ShortMessage(0xE0 | ch, r.data1, r.data2); break;
    case MPEVENT_SYSTEM:
        // data1 of a system record becomes the whole status byte, so it is checked against the
        // list rather than masked. The early return leaves *n unwritten; callers must look at the
        // result before using the count.
        if (!IsSystemStatus(r.data1)) return 1;
        out[k++].message = ShortMessage(r.data1, r.data2);
        break;
    case MPEVENT_NRPN:
    case MPEVENT_RPN: {
        // The parameter number is sent before the data entry, because a receiver applies
        // controllers 6 and 38 to the parameter selected last. An RPN record with data 0, 0, 2, 0
        // gives controller 101 = 0, 100 = 0, 6 = 2 and 38 = 0; an NRPN record selects with 99 and
        // 98 instead.
        const bool nrpn = r.type == MPEVENT_NRPN;
        controller(nrpn ? 99 : 101, r.data1);
        controller(nrpn ? 98 : 100, r.data2);
        controller(6, r.data3);
        controller(38, r.data4);
        break;
    }
    // Bank bytes go ahead of the program change because a receiver uses the bank at the moment the
    // program change arrives. Data 3, 5, 10 gives controller 0 = 3, controller 32 = 5, then
    // program 10.
    case MPEVENT_BANKPROGRAM:
        controller(0, r.data1);
        controller(32, r.data2);
        out[k++].message = ShortMessage(0xC0 | ch, r.data3);
        break;
    default: return 1;
    }
    for (int i = 0; i < k; ++i) out[i].time = static_cast<DWORD>(r.time);
    *n = k;
    return S_OK;
}

// A task-memory copy of a plug-in record's long data; the length must fit an engine event
// with its status byte.
HRESULT CopyLongData(const tagMPEVENT& from, BYTE** to, DWORD* length) {
    *to = nullptr;
    *length = 0;
    // An empty record is a success with a null pointer and length 0, so callers need no special
    // case for it. The outputs are also null and 0 on both failures, which lets callers store them
    // before they look at the result.
    if (!from.data || from.length == 0) return S_OK;
    // The engine's byte count includes the status byte, so the largest length accepted is the mask
    // minus one: adding the status then gives exactly the mask.
    if (from.length >= KWMIDIEVENT_COUNT_MASK) return E_INVALIDARG;
    *to = static_cast<BYTE*>(CoTaskMemAlloc(from.length));
    if (!*to) return E_OUTOFMEMORY;
    std::memcpy(*to, from.data, from.length);
    *length = from.length;
    return S_OK;
}

// True for a single bit that belongs to the long types. type & (type - 1) removes the lowest set
// bit, so 0x4 leaves 0 and passes this half of the test, while 0x6 leaves 0x4 and fails. A
// combined mask is therefore not taken for a record type, and type 0 fails the first half.
bool IsLongType(DWORD type) { return (type & MPEVENT_LONGTYPES) != 0 && (type & (type - 1)) == 0; }

// Only a long record owns its data. A short record may still hold a pointer that was copied along
// from the plug-in's record, and that memory must not be freed here. Setting the pointer to null
// makes a second call harmless.
void FreeLongData(tagMPEVENT& r) {
    if (IsLongType(r.type) && r.data) CoTaskMemFree(r.data);
    if (IsLongType(r.type)) r.data = nullptr;
}

// ---- Block queue -----------------------------------------------------------------------

constexpr size_t kBlockReserve = 1024;

// One engine event with the two keys it was added under. Convert hands the keys to plug-ins as
// source and source2, and AddEvent stores a record's source and source2 back into them. For a long
// event the bytes after the fixed part are not kept.
struct BlockItem {
    KWMIDIEVENT event;  // fixed part only
    LONG key1;
    LONG key2;
};

// Returns 0 for a long event, whose message holds a byte count instead of a status. The tests on
// the high half of the status then fail for it without a check of their own.
BYTE Status(const BlockItem& i) { return KwMidiEvent_IsLong(i.event) ? 0 : KwMidiEvent_Status(i.event); }
bool IsController(const BlockItem& i, BYTE number) {
    return (Status(i) & 0xF0) == 0xB0 && Data(i.event, 1) == number;
}
bool IsProgram(const BlockItem& i) { return (Status(i) & 0xF0) == 0xC0; }

// At one time the bank select goes first, then its fine part, then the program change, then
// everything else: a total order, so sorting and binary insertion agree.
int BankRank(const BlockItem& i) {
    if (IsController(i, 0)) return 0;
    if (IsController(i, 32)) return 1;
    if (IsProgram(i)) return 2;
    return 3;
}
// Strict comparison on time, then rank. At one time a program change, controller 32, controller 0
// and a note have ranks 2, 1, 0 and 3, so they sort to controller 0, controller 32, program
// change, note. Events of equal time and rank compare as equal, and Sort keeps their order.
bool BlockBefore(const BlockItem& a, const BlockItem& b) {
    if (a.event.time != b.event.time) return a.event.time < b.event.time;
    return BankRank(a) < BankRank(b);
}

// Whether an event can contribute to a record type the caller asked for. Controllers 0 and 32
// count as parts of a bank-and-program record, so asking for plain controllers does not bring them
// up.
bool BlockMatches(const BlockItem& i, DWORD mask) {
    const BYTE st = Status(i);
    switch (st >> 4) {
    case 0x8: return mask & MPEVENT_NOTEOFF;
    case 0x9: return mask & MPEVENT_NOTE;
    case 0xA: return mask & MPEVENT_KEYAFTERTOUCH;
    case 0xB:
        return (Data(i.event, 1) == 0 || Data(i.event, 1) == 32) ? (mask & MPEVENT_BANKPROGRAM)
                                                                 : (mask & MPEVENT_CONTROLLER);
    // A program change answers to either type; Convert then chooses the record from the same mask
    // and prefers bank-and-program when both are asked for.
    case 0xC: return mask & (MPEVENT_BANKPROGRAM | MPEVENT_PROGRAM);
    case 0xD: return mask & MPEVENT_CHANAFTERTOUCH;
    case 0xE: return mask & MPEVENT_PITCHWHEEL;
    default: return false;  // long events, running data and system messages
    }
}

// Handles are the item's index plus one and positions are plain indexes, so 0 can mean no item.
// Inserting, removing or sorting can make an old handle or position name another item, which is
// why deletion only marks the item. AddRawEvent appends without ordering; Sort must run before
// Insert, whose binary search needs a sorted list.
class BlockQueue final : public KwComObject<IKwOMPSEventQueue> {
public:
    explicit BlockQueue(DWORD argument) : argument_(argument) {
        // A block's events fit without growing, so the engine's block pass allocates nothing.
        try {
            // A failed reservation is swallowed because it only loses the head start: the vector
            // still grows on demand, and AddRawEvent and Insert report a failure to do so.
            items_.reserve(kBlockReserve);
        } catch (...) {
        }
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // A request under the other interface id is passed on as one for IID_IKwOMPSEventQueue, so
        // both ids are answered the same way.
        if (out && iid == IID_IOMPSEventQueue) return Answer(IID_IKwOMPSEventQueue, out, IID_IKwOMPSEventQueue);
        return Answer(iid, out, IID_IKwOMPSEventQueue);
    }
    // Keys are not filtered in this queue; a walk selects by event type and state flags alone.
    HRESULT STDMETHODCALLTYPE SetFilter(const tKWOMPS_FILTER*, const tKWOMPS_FILTER*) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE GetFirstEvent(KWOMPSITEM* item, tagMPEVENT* ev, LONG_PTR* next, DWORD mask) override {
        LONG_PTR at = 0;
        // An empty queue gives S_OK with item 0, while a queue in which nothing matches gives 1.
        // Callers have to look at the item as well as the result.
        const HRESULT hr = Walk(item, ev, &at, mask, +1);
        if (next) *next = at;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetNextEvent(KWOMPSITEM* item, tagMPEVENT* ev, LONG_PTR* pos, DWORD mask) override {
        if (!pos) return E_POINTER;
        return Walk(item, ev, pos, mask, +1);
    }
    HRESULT STDMETHODCALLTYPE GetPrevEvent(KWOMPSITEM* item, tagMPEVENT* ev, LONG_PTR* pos, DWORD mask) override {
        if (!pos) return E_POINTER;
        return Walk(item, ev, pos, mask, -1);
    }
    HRESULT STDMETHODCALLTYPE GetEvent(KWOMPSITEM item, tagMPEVENT* ev, DWORD mask) override {
        const LONG i = IndexOf(item);
        if (i < 0) return KWOMPS_E_NOEVENT;
        if (!ev) return E_POINTER;
        LONG last = i;
        // With walk false nothing is folded: a bank select read by its handle is a controller
        // record. The mask matters only to a program change, which gives 1 when neither of its two
        // types is asked for.
        return Convert(i, *ev, mask, false, &last);
    }
    HRESULT STDMETHODCALLTYPE UpdateEvent(KWOMPSITEM item, const tagMPEVENT* ev) override;
    HRESULT STDMETHODCALLTYPE AddEvent(LONG_PTR, const tagMPEVENT* ev) override;
    HRESULT STDMETHODCALLTYPE DeleteEvent(KWOMPSITEM item) override {
        const LONG i = IndexOf(item);
        if (i < 0) return KWOMPS_E_NOEVENT;
        // The item stays in place so that the handles and positions of the others remain valid.
        // DropDeletedAt removes it when GetRawEvent reaches its index.
        items_[i].event.state = KWOMPS_EV_DELETED;
        return S_OK;
    }
    // Stable and in place: std::stable_sort would take a buffer, and the engine sorts a
    // block's queue on a real-time thread. The queue arrives almost sorted.
    HRESULT STDMETHODCALLTYPE Sort() override {
        // Insertion sort: the items before i are already in order, and the rotation moves item i
        // to just after the last one that does not follow it. Times 10, 20, 15 put the 15 at index
        // 1 and shift the 20 up. Searching with upper_bound keeps equal items in their arrival
        // order.
        for (auto i = items_.begin(); i != items_.end(); ++i)
            std::rotate(std::upper_bound(items_.begin(), i, *i, BlockBefore), i, i + 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Flush(LONGLONG time) override {
        // A negative time leaves the queue as it is; any other value empties it whole, whatever
        // the times of the events. Clearing keeps the vector's capacity, so the next block fills
        // the same memory.
        if (time >= 0) items_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddRawEvent(const KWMIDIEVENT* ev, LONG key1, LONG key2) override {
        if (!ev) return E_POINTER;
        try {
            items_.push_back({*ev, key1, key2});
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        first_ = std::min<LONGLONG>(first_, ev->time);
        last_ = std::max<LONGLONG>(last_, ev->time);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetInfo(tKWOMPS_QUEUEINFO* info) override {
        if (!info) return E_POINTER;
        *info = {first_, last_, MPEVENT_TIMEFORMAT_TICKS, this, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ClearFlags(DWORD mask) override {
        // A program change may hold its bank in bits 8 to 23 of this same word, so a mask that
        // reaches those bits drops the bank too.
        for (BlockItem& i : items_) i.event.state &= ~mask;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRawEvent(LONG index, KWMIDIEVENT* ev, BOOL remove) override {
        if (!ev) return E_POINTER;
        // Deleted items at the index are erased even when remove is false, and 1 means that
        // nothing is left there. Reading index 0 with remove set, again and again, therefore takes
        // the events out in list order until the result is 1.
        if (!DropDeletedAt(index)) return 1;
        *ev = items_[index].event;
        if (remove) {
            items_.erase(items_.begin() + index);
            // After the erase the index names the following item, so its time becomes the queue's
            // first time.
            if (index < Count()) first_ = items_[index].event.time;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMidiEvents(LONG, KWMIDIEVENT**, LONG*, BOOL) override { return E_NOTIMPL; }

private:
    LONG Count() const { return static_cast<LONG>(items_.size()); }
    // Turns a handle into an index. Handle 0 and handles past the end give -1, which the callers
    // answer with KWOMPS_E_NOEVENT.
    LONG IndexOf(KWOMPSITEM item) const {
        return item >= 1 && item <= items_.size() ? static_cast<LONG>(item - 1) : -1;
    }
    // Removes deleted items at the index; false when none is left there.
    bool DropDeletedAt(LONG index) {
        if (index < 0) return false;
        while (index < Count() && (items_[index].event.state & KWOMPS_EV_DELETED))
            items_.erase(items_.begin() + index);
        return index < Count();
    }
    HRESULT Convert(LONG i, tagMPEVENT& r, DWORD mask, bool walk, LONG* last);
    HRESULT Walk(KWOMPSITEM* item, tagMPEVENT* ev, LONG_PTR* pos, DWORD mask, int step);
    // Places the item by time and rank. The list must already be sorted, or lower_bound may land
    // anywhere.
    HRESULT Insert(const BlockItem& item) {
        const auto at = std::lower_bound(items_.begin(), items_.end(), item, BlockBefore);
        try {
            items_.insert(at, item);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    DWORD argument_;
    LONGLONG first_ = 0;
    LONGLONG last_ = 0;
    std::vector<BlockItem> items_;  // reserved: adding a block's events allocates nothing
};

// The record of the item at i. In a walk a bank select with at least two items after it is
// folded with its fine part and program change into one bank-and-program record whose item
// is the program change; *last is the last index the record took.
HRESULT BlockQueue::Convert(LONG i, tagMPEVENT& r, DWORD mask, bool walk, LONG* last) {
    const BlockItem& it = items_[i];
    const KWMIDIEVENT& e = it.event;
    std::memset(&r, 0, sizeof r);
    const BYTE st = Status(it);
    r.channel = st & 0x0F;
    r.source = it.key1;
    r.source2 = static_cast<DWORD>(it.key2);
    r.time = e.time;
    r.timeFormat = MPEVENT_TIMEFORMAT_TICKS;
    *last = i;
    switch (st >> 4) {
    case 0x8: r.type = MPEVENT_NOTEOFF, r.data1 = Data(e, 1), r.data2 = Data(e, 2); return S_OK;
    case 0x9:
        r.type = MPEVENT_NOTE, r.length = e.duration;
        r.data1 = Data(e, 1), r.data2 = Data(e, 2), r.data3 = Data(e, 3);
        return S_OK;
    case 0xA: r.type = MPEVENT_KEYAFTERTOUCH, r.data1 = Data(e, 1), r.data2 = Data(e, 2); return S_OK;
    case 0xD: r.type = MPEVENT_CHANAFTERTOUCH, r.data1 = Data(e, 1); return S_OK;
    case 0xE: r.type = MPEVENT_PITCHWHEEL, r.data1 = Data(e, 1), r.data2 = Data(e, 2); return S_OK;
    case 0xF: return 1;
    case 0xC:
        // The bank comes from the state word, where an earlier fold left it: 0x00030500 gives bank
        // bytes 3 and 5. Without such a fold these bits carry no bank from this function.
        if (mask & MPEVENT_BANKPROGRAM) {
            r.type = MPEVENT_BANKPROGRAM;
            r.data1 = static_cast<BYTE>(e.state >> 16), r.data2 = static_cast<BYTE>(e.state >> 8);
            r.data3 = Data(e, 1);
        } else if (mask & MPEVENT_PROGRAM) {
            r.type = MPEVENT_PROGRAM, r.data1 = Data(e, 1);
        }
        return r.type ? S_OK : 1;
    case 0xB: {
        const BYTE number = Data(e, 1);
        // The bound keeps both reads through j in range, since j is at most i + 2. It also means
        // that a bank select among the last two items is not folded and becomes a controller
        // record.
        if (walk && (number == 0 || number == 32) && i + 2 < Count()) {
            r.type = MPEVENT_BANKPROGRAM;
            BYTE msb = 0, lsb = 0;
            (number == 0 ? msb : lsb) = Data(e, 2);
            LONG j = i + 1;
            // The two bank controllers are accepted in either order: after controller 0 the
            // partner is 32, after controller 32 it is 0. When the partner is absent its byte
            // stays 0 and j still points at the next item, which may be the program change.
            if (IsController(items_[j], number == 0 ? 32 : 0)) {
                (number == 0 ? lsb : msb) = Data(items_[j].event, 2);
                *last = j++;
            }
            r.data1 = msb, r.data2 = lsb;
            if (IsProgram(items_[j])) {
                r.data3 = Data(items_[j].event, 1);
                // Stores the bank with the program change so that a later conversion of that item
                // alone still knows it. Bank bytes 3 and 5 give 0x00030500.
                items_[j].event.state = DWORD(msb) << 16 | DWORD(lsb) << 8;
                *last = j;
            }
            return S_OK;
        }
        r.type = MPEVENT_CONTROLLER, r.data1 = number, r.data2 = Data(e, 2);
        return S_OK;
    }
    // Long events arrive here as well, because Status gives 0 for them, so their record has type
    // 0.
    default: return S_OK;  // running data: no type
    }
}

// Finds the next matching item from *pos in the direction of step and moves *pos past it. A
// position outside the list, such as -1 after a backward walk has used item 0, gives S_OK with
// item 0. When the items run out without a match the result is 1 and *pos stays unchanged.
HRESULT BlockQueue::Walk(KWOMPSITEM* item, tagMPEVENT* ev, LONG_PTR* pos, DWORD mask, int step) {
    if (item) *item = 0;
    const LONG_PTR start = *pos;
    if (items_.empty() || start < 0 || start >= Count()) return S_OK;
    for (LONG i = static_cast<LONG>(start); i >= 0 && i < Count(); i += step) {
        const BlockItem& it = items_[i];
        if ((it.event.state & KWOMPS_EV_FLAGGED) || !BlockMatches(it, mask)) continue;
        tagMPEVENT scratch;
        LONG last = i;
        const HRESULT hr = Convert(i, ev ? *ev : scratch, mask, true, &last);
        if (hr != S_OK) continue;
        // With controller 0, controller 32, a program change and a note at indexes 0 to 3, a
        // forward walk from 0 that asks for bank-and-program folds the first three. last is 2, the
        // handle is 3 and the new position is 2.
        const bool folded = last != i;
        if (item) *item = static_cast<KWOMPSITEM>(folded && IsProgram(items_[last]) ? last + 1 : i + 1);
        // After a fold the walk goes on at the program change itself, as callers expect.
        if (step > 0)
            *pos = folded ? (IsProgram(items_[last]) ? last : last + 1) : i + 1;
        else
            *pos = i - 1;
        return S_OK;
    }
    return 1;
}

HRESULT BlockQueue::UpdateEvent(KWOMPSITEM item, const tagMPEVENT* r) {
    const LONG i = IndexOf(item);
    if (i < 0) return KWOMPS_E_NOEVENT;
    if (!r) return E_POINTER;
    KWMIDIEVENT& e = items_[i].event;
    if (r->type == KWOMPS_EV_1) return 1;
    if (r->type == MPEVENT_BANKPROGRAM) {
        // The item becomes the program change; the bank select and its fine part before it
        // take the bank, when they are there.
        const BYTE ch = static_cast<BYTE>(r->channel & 0x0F);
        e.message = ShortMessage(0xC0 | ch, r->data3);
        // The new time does not move the item. The list is back in time order only after Sort, and
        // the same goes for the short types below.
        e.time = static_cast<DWORD>(r->time);
        LONG j = i - 1;
        if (j >= 0 && IsController(items_[j], 0)) {
            items_[j].event.message = ShortMessage(Status(items_[j]), 0, r->data1);
            --j;
        }
        if (j >= 0 && IsController(items_[j], 32))
            items_[j].event.message = ShortMessage(Status(items_[j]), 32, r->data2);
        return S_OK;
    }
    switch (r->type) {
    case MPEVENT_NOTE:
    case MPEVENT_NOTEOFF:
    case MPEVENT_KEYAFTERTOUCH:
    case MPEVENT_CONTROLLER:
    case MPEVENT_PROGRAM:
    case MPEVENT_CHANAFTERTOUCH:
    case MPEVENT_PITCHWHEEL: {
        KWMIDIEVENT made[4];
        int n = 0;
        // The result needs no check: each type listed above gives exactly one event, so made[0] is
        // filled. The item's state and keys are kept, and its duration changes only for a note.
        ShortEvents(*r, made, &n);
        e.message = made[0].message;
        if (r->type == MPEVENT_NOTE) e.duration = made[0].duration;
        e.time = made[0].time;
        return S_OK;
    }
    default: return S_OK;  // other types leave the event as it is
    }
}

HRESULT BlockQueue::AddEvent(LONG_PTR, const tagMPEVENT* r) {
    if (!r) return E_POINTER;
    if (r->type == KWOMPS_EV_1 || r->type == MPEVENT_SYSTEM) return KWOMPS_E_WRONGTYPE;
    KWMIDIEVENT made[4];
    int n = 0;
    if (ShortEvents(*r, made, &n) != S_OK) return S_OK;  // long types: the block keeps no bytes
    // One record can become several items: a bank-and-program record adds three and an RPN record
    // four, all with the record's time and keys. Insert orders the bank parts by their rank.
    for (int k = 0; k < n; ++k) {
        made[k].state = KWOMPS_EV_ADDED;
        const HRESULT hr = Insert({made[k], r->source, static_cast<LONG>(r->source2)});
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// ---- Heap queue ------------------------------------------------------------------------

struct HeapItem {
    tagMPEVENT record;
    DWORD state;
    DWORD spare;
};

constexpr LONG kHeapFilter1 = 64;
constexpr LONG kHeapFilter2 = 128;

// Handles and positions are item addresses, and a position of 0 means the end. items_ holds the
// time order and members_ the same pointers for quick lookup, so an item must enter and leave both
// together. Unlike the block queue's indexes, a handle stays good when other items are added or
// removed.
class HeapQueue final : public KwComObject<IKwOMPSEventQueue> {
public:
    explicit HeapQueue(DWORD argument) : argument_(argument) {}
    // Separate from the constructor because creating the heap can fail and a constructor could not
    // return the result. It must succeed before any item is added.
    HRESULT Init() { return MIDIHeap_Create(&heap_, 8192); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out && iid == IID_IOMPSEventQueue) return Answer(IID_IKwOMPSEventQueue, out, IID_IKwOMPSEventQueue);
        return Answer(iid, out, IID_IKwOMPSEventQueue);
    }
    HRESULT STDMETHODCALLTYPE SetFilter(const tKWOMPS_FILTER* t1, const tKWOMPS_FILTER* t2) override {
        CopyFilter(t1, filter1_, &count1_, kHeapFilter1);
        CopyFilter(t2, filter2_, &count2_, kHeapFilter2);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetFirstEvent(KWOMPSITEM* item, tagMPEVENT* ev, LONG_PTR* next, DWORD mask) override {
        if (item) *item = 0;
        if (next) *next = 0;
        // An empty list is S_OK with item 0, as in the block queue; a list without a match gives
        // 1.
        if (items_.empty()) return S_OK;
        LONG_PTR at = 0;
        const HRESULT hr = WalkFrom(0, item, ev, &at, mask, +1);
        if (next) *next = at;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetNextEvent(KWOMPSITEM* item, tagMPEVENT* ev, LONG_PTR* pos, DWORD mask) override {
        return WalkAt(item, ev, pos, mask, +1);
    }
    HRESULT STDMETHODCALLTYPE GetPrevEvent(KWOMPSITEM* item, tagMPEVENT* ev, LONG_PTR* pos, DWORD mask) override {
        return WalkAt(item, ev, pos, mask, -1);
    }
    HRESULT STDMETHODCALLTYPE GetEvent(KWOMPSITEM item, tagMPEVENT* ev, DWORD mask) override {
        HeapItem* it = Live(item);
        if (!it || !(it->record.type & mask)) return KWOMPS_E_NOEVENT;
        if (!ev) return E_POINTER;
        return CopyOut(*it, *ev);
    }
    HRESULT STDMETHODCALLTYPE UpdateEvent(KWOMPSITEM item, const tagMPEVENT* r) override {
        HeapItem* it = Live(item);
        if (!it) return KWOMPS_E_NOEVENT;
        if (!r) return E_POINTER;
        // An update cannot turn a record into another type. A long item owns its data and a short
        // one does not, and FreeLongData decides between them by the type.
        if (r->type != it->record.type) return KWOMPS_E_WRONGTYPE;
        HRESULT hr = S_OK;
        if (IsLongType(r->type)) {
            // The length goes with the bytes: a stored length longer than its data would be
            // read past the block later.
            FreeLongData(it->record);
            it->record.length = 0;
            BYTE* copy = nullptr;
            DWORD length = 0;
            hr = CopyLongData(*r, &copy, &length);
            it->record.data = copy;
            it->record.length = length;
        }
        it->record.flags = MPEVENT_F_MODIFIED;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE AddEvent(LONG_PTR position, const tagMPEVENT* r) override {
        if (!r) return E_POINTER;
        // The position is only checked for naming a usable item. It does not choose the place,
        // which Insert takes from the record's time.
        if (position && !Live(static_cast<KWOMPSITEM>(position))) return KWOMPS_E_NOEVENT;
        HeapItem* it = nullptr;
        HRESULT hr = NewItem(&it);
        if (FAILED(hr)) return hr;
        // This copies the plug-in's own data pointer for a moment. For a long type the lines below
        // replace it, with null if copying fails, so FreeItem can never release memory that
        // belongs to the plug-in.
        it->record = *r;
        if (IsLongType(r->type)) {
            BYTE* copy = nullptr;
            DWORD length = 0;
            hr = CopyLongData(*r, &copy, &length);
            it->record.data = copy;
            it->record.length = length;
        }
        it->state = KWOMPS_EV_ADDED;
        if (SUCCEEDED(hr)) hr = Insert(it);
        if (FAILED(hr)) FreeItem(it);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE DeleteEvent(KWOMPSITEM item) override {
        HeapItem* it = Live(item);
        if (!it) return KWOMPS_E_NOEVENT;
        it->state = KWOMPS_EV_DELETED;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Sort() override {
        std::stable_sort(items_.begin(), items_.end(), HeapBefore);
        return S_OK;
    }
    // The time is ignored and everything goes. Each item is freed before the lists are cleared,
    // since they hold the only pointers to the items.
    HRESULT STDMETHODCALLTYPE Flush(LONGLONG) override {
        for (HeapItem* it : items_) FreeItem(it);
        items_.clear();
        members_.clear();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddRawEvent(const KWMIDIEVENT* ev, LONG key1, LONG key2) override {
        if (!ev) return E_POINTER;
        HeapItem* it = nullptr;
        HRESULT hr = NewItem(&it);
        if (FAILED(hr)) return hr;
        hr = OPT_MIDIEventToMPEvent(ev, &it->record);
        if (hr == S_OK) {
            // The keys are stored after the conversion because it clears the whole record and sets
            // source to -1.
            it->record.source = key1;
            it->record.source2 = static_cast<DWORD>(key2);
            hr = Insert(it);
        }
        // Covers the result 1 as well, which is not a failure code but means the event has no
        // record. Testing with FAILED would leave such an item allocated and unlisted.
        if (hr != S_OK) FreeItem(it);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE GetInfo(tKWOMPS_QUEUEINFO* info) override {
        if (!info) return E_POINTER;
        *info = {first_, last_, MPEVENT_TIMEFORMAT_TICKS, this, 0};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ClearFlags(DWORD mask) override {
        for (HeapItem* it : items_) it->state &= ~mask;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetRawEvent(LONG index, KWMIDIEVENT*, BOOL remove) override {
        KWMIDIEVENT* events = nullptr;
        LONG count = 0;
        const HRESULT hr = GetMidiEvents(index, &events, &count, remove);
        CoTaskMemFree(events);
        return hr;
    }
    // Gives the events of the item at the index as a task-memory array that the caller frees; an
    // RPN record comes back as four events. Deleted items at the index are dropped first, even
    // when remove is false.
    HRESULT STDMETHODCALLTYPE GetMidiEvents(LONG index, KWMIDIEVENT** events, LONG* count, BOOL remove) override {
        if (!events || !count) return E_POINTER;
        *events = nullptr;
        *count = 0;
        if (!DropDeletedAt(index)) return 1;
        const HRESULT hr = OPT_MPEventToMIDIEvent(&items_[index]->record, events, count);
        // The item is removed only once its events exist, so a failed conversion leaves it in the
        // list.
        if (hr == S_OK && remove) {
            Erase(index);
            if (index < Count()) first_ = items_[index]->record.time;
        }
        return hr;
    }

protected:
    ~HeapQueue() override {
        // The items live in the heap and FreeItem needs it, so the flush must come before the heap
        // is destroyed. After a failed Init the list is empty and only the null test matters.
        Flush(0);
        if (heap_) MIDIHeap_Destroy(heap_);
    }

private:
    static bool HeapBefore(const HeapItem* a, const HeapItem* b) { return a->record.time < b->record.time; }
    static void CopyFilter(const tKWOMPS_FILTER* from, LONG* to, LONG* count, LONG room) {
        *count = 0;
        // A missing or empty filter leaves the count at 0, which InTable reads as accepting every
        // key. Keys beyond the table's room are dropped.
        if (!from || !from->keys || from->count <= 0) return;
        *count = std::min(from->count, room);
        std::copy(from->keys, from->keys + *count, to);
    }
    static bool InTable(LONG key, const LONG* table, LONG count) {
        return count == 0 || std::find(table, table + count, key) != table + count;
    }
    LONG Count() const { return static_cast<LONG>(items_.size()); }
    // The item a handle names when it is one of the list's, else null; nothing is read
    // through a handle before it is found among the list's own.
    HeapItem* Find(KWOMPSITEM handle) const {
        auto* it = reinterpret_cast<HeapItem*>(handle);
        return handle && members_.count(it) ? it : nullptr;
    }
    // An item that plug-ins may still use: none of the flags 0x1, 0x4 and 0x8 set.
    HeapItem* Live(KWOMPSITEM handle) const {
        HeapItem* it = Find(handle);
        return it && !(it->state & (KWOMPS_EV_1 | KWOMPS_EV_4 | KWOMPS_EV_DELETED)) ? it : nullptr;
    }
    // Both key tables must accept the item, source against the first and source2 against the
    // second. An item with a flag from KWOMPS_EV_FLAGGED is passed over whatever its type.
    bool Matches(const HeapItem& it, DWORD mask) const {
        return !(it.state & KWOMPS_EV_FLAGGED) && (it.record.type & mask) &&
               InTable(it.record.source, filter1_, count1_) &&
               InTable(static_cast<LONG>(it.record.source2), filter2_, count2_);
    }
    HRESULT WalkAt(KWOMPSITEM* item, tagMPEVENT* ev, LONG_PTR* pos, DWORD mask, int step) {
        if (item) *item = 0;
        if (!pos) return E_POINTER;
        if (!*pos) return KWOMPS_E_NOEVENT;
        // Find is used rather than Live, so a walk can go on from an item that was marked deleted
        // after its address was given out as the position. Matches then decides whether that item
        // is shown. An address no longer in the list ends the walk with S_OK and item 0.
        const HeapItem* at = Find(static_cast<KWOMPSITEM>(*pos));
        if (!at) return S_OK;
        return WalkFrom(IndexOf(at), item, ev, pos, mask, step);
    }
    HRESULT WalkFrom(LONG i, KWOMPSITEM* item, tagMPEVENT* ev, LONG_PTR* pos, DWORD mask, int step) {
        for (; i >= 0 && i < Count(); i += step) {
            HeapItem* it = items_[i];
            if (!Matches(*it, mask)) continue;
            if (ev) {
                const HRESULT hr = CopyOut(*it, *ev);
                // *pos has not moved yet, so the same item can be asked for again after a failed
                // copy.
                if (FAILED(hr)) return hr;
            }
            if (item) *item = reinterpret_cast<KWOMPSITEM>(it);
            // The new position is simply the neighbour, whether or not it matches; the next call
            // does the filtering. Past either end it becomes 0, which WalkAt answers with
            // KWOMPS_E_NOEVENT.
            const LONG n = i + step;
            *pos = n >= 0 && n < Count() ? reinterpret_cast<LONG_PTR>(items_[n]) : 0;
            return S_OK;
        }
        return 1;
    }
    static HRESULT CopyOut(const HeapItem& it, tagMPEVENT& out) {
        // The assignment copies the item's data pointer too, so a long record needs its own copy
        // before it leaves the queue. The receiver owns that copy, and on failure it sees null
        // data with length 0.
        out = it.record;
        if (!IsLongType(it.record.type)) return S_OK;
        BYTE* copy = nullptr;
        DWORD length = 0;
        const HRESULT hr = CopyLongData(it.record, &copy, &length);
        out.data = copy;
        if (FAILED(hr)) out.length = 0;
        return hr;
    }
    HRESULT NewItem(HeapItem** out) {
        void* block = nullptr;
        const HRESULT hr = MIDIHeap_Alloc(heap_, &block, sizeof(HeapItem));
        if (FAILED(hr) || !block) return FAILED(hr) ? hr : E_OUTOFMEMORY;
        // Zeroing gives type 0 and null data, so FreeItem can be called on an item that was never
        // filled in.
        std::memset(block, 0, sizeof(HeapItem));
        *out = static_cast<HeapItem*>(block);
        return S_OK;
    }
    // Long data and the block go back to the heap.
    void FreeItem(HeapItem* it) {
        FreeLongData(it->record);
        MIDIHeap_Free(heap_, it);
    }
    // Takes the item only on success; on failure the caller still owns it and frees it. The search
    // compares times alone.
    HRESULT Insert(HeapItem* it) {
        const auto at = std::lower_bound(items_.begin(), items_.end(), it, HeapBefore);
        try {
            members_.insert(it);
            items_.insert(at, it);
        } catch (...) {
            // Either insertion may have thrown. Erasing a pointer that is not in the set does
            // nothing, so one line undoes both cases.
            members_.erase(it);
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    void Erase(LONG index) {
        // The pointer is taken first because the erase removes it from the list. The item leaves
        // both containers before it is freed, so no handle lookup can reach released memory.
        HeapItem* it = items_[index];
        items_.erase(items_.begin() + index);
        members_.erase(it);
        FreeItem(it);
    }
    // The list is always in time order (every insertion goes to its sorted place), so an
    // item is found among those of its own time.
    LONG IndexOf(const HeapItem* it) const {
        // lower_bound finds the first item of the same time and the loop steps on to the exact
        // pointer. This relies on a listed item's time never being changed in place. An item that
        // is not found gives the list's size.
        auto i = std::lower_bound(items_.begin(), items_.end(), it, HeapBefore);
        while (i != items_.end() && *i != it) ++i;
        return static_cast<LONG>(i - items_.begin());
    }
    bool DropDeletedAt(LONG index) {
        if (index < 0) return false;
        while (index < Count() && (items_[index]->state & KWOMPS_EV_DELETED)) Erase(index);
        return index < Count();
    }

    DWORD argument_;
    LONGLONG first_ = 0;
    LONGLONG last_ = 0;
    tKWLIST* heap_ = nullptr;
    std::deque<HeapItem*> items_;
    std::unordered_set<const HeapItem*> members_;
    LONG count1_ = 0;
    LONG filter1_[kHeapFilter1] = {};
    LONG count2_ = 0;
    LONG filter2_[kHeapFilter2] = {};
};

}  // namespace

// Fills a record from one engine event: S_OK, 1 when the event has no record, or an error. The
// record is overwritten without freeing what it held, and the caller owns the data of a long
// result. source stays -1 unless the caller sets it.
HRESULT OPT_MIDIEventToMPEvent(const KWMIDIEVENT* in, tagMPEVENT* out) {
    if (!in || !out) return E_POINTER;
    std::memset(out, 0, sizeof *out);
    out->source = -1;
    out->time = in->time;
    out->timeFormat = MPEVENT_TIMEFORMAT_TICKS;
    out->flags = (in->flags & 0x2) ? MPEVENT_F_MODIFIED : 0;
    if (KwMidiEvent_IsLong(*in)) {
        // Everything after the status byte is the record's data, so a long event converts
        // back byte for byte.
        const DWORD stored = KwMidiEvent_ByteCount(*in);
        const BYTE* bytes = KwMidiEvent_Bytes(in);
        if (stored == 0) return 1;
        switch (bytes[0]) {
        case 0xF0: out->type = MPEVENT_SYSEX; break;
        case 0xF7: out->type = MPEVENT_SYSEXCONT; break;
        case 0xFF: out->type = MPEVENT_META; break;
        default: out->type = 0; return 1;
        }
        // A long event of F0 7E 7F 09 01 F7 has six stored bytes and gives a sysex record with the
        // five bytes from 7E on. With only a status byte stored, the record succeeds with null
        // data and length 0.
        if (stored > 1) {
            out->data = static_cast<BYTE*>(CoTaskMemAlloc(stored - 1));
            if (!out->data) {
                out->type = 0;
                return E_OUTOFMEMORY;
            }
            std::memcpy(out->data, bytes + 1, stored - 1);
            out->length = stored - 1;
        }
        return S_OK;
    }
    const BYTE st = KwMidiEvent_Status(*in);
    out->channel = st & 0x0F;
    const BYTE d1 = Data(*in, 1), d2 = Data(*in, 2);
    switch (st >> 4) {
    case 0x8: out->type = MPEVENT_NOTEOFF, out->data1 = d1, out->data2 = d2; return S_OK;
    case 0x9:
        // In MIDI a note-on with velocity 0 means note-off, so it is reported as one and plug-ins
        // do not see a silent note.
        if (d2 == 0) {
            out->type = MPEVENT_NOTEOFF, out->data1 = d1, out->data2 = d2;
        } else {
            out->type = MPEVENT_NOTE, out->length = in->duration;
            out->data1 = d1, out->data2 = d2, out->data3 = Data(*in, 3);
        }
        return S_OK;
    case 0xA: out->type = MPEVENT_KEYAFTERTOUCH, out->data1 = d1, out->data2 = d2; return S_OK;
    case 0xB: out->type = MPEVENT_CONTROLLER, out->data1 = d1, out->data2 = d2; return S_OK;
    case 0xC: out->type = MPEVENT_PROGRAM, out->data1 = d1; return S_OK;
    case 0xD: out->type = MPEVENT_CHANAFTERTOUCH, out->data1 = d1; return S_OK;
    case 0xE: out->type = MPEVENT_PITCHWHEEL, out->data1 = d1, out->data2 = d2; return S_OK;
    case 0xF:
        if (!IsSystemStatus(st)) break;
        // For a system message the low half of the status is part of the message and not a
        // channel: 0xF8 would otherwise show up as channel 8.
        out->channel = 0;
        out->type = MPEVENT_SYSTEM, out->data1 = st, out->data2 = d1;
        return S_OK;
    default: break;
    }
    out->channel = 0;
    return 1;
}

// Gives a task-memory array that the caller frees. A long record makes one event whose bytes
// follow its fixed part; a short one makes up to four. Whenever the result is not S_OK, no array
// is returned, and once the pointers are checked the count is 0 as well.
HRESULT OPT_MPEventToMIDIEvent(const tagMPEVENT* in, KWMIDIEVENT** out, LONG* count) {
    if (!in || !out || !count) return E_POINTER;
    *out = nullptr;
    *count = 1;
    // The two excluded types go on to ShortEvents, which has no case for them, and so end with
    // result 1.
    if (IsLongType(in->type) && in->type != MPEVENT_LONG3 && in->type != MPEVENT_LONG4) {
        if (!in->data) {
            *count = 0;
            return 1;
        }
        // The status byte and the data must fit the 24-bit byte count.
        if (in->length >= KWMIDIEVENT_COUNT_MASK) {
            *count = 0;
            return E_INVALIDARG;
        }
        // Puts back the status byte that the record leaves out: five data bytes give a stored
        // count of 6, which shares the message word with the long flag.
        const DWORD stored = in->length + 1;
        const SIZE_T size = KwMidiEvent_BlockSize(stored);
        auto* e = static_cast<KWMIDIEVENT*>(CoTaskMemAlloc(size));
        if (!e) {
            *count = 0;
            return E_OUTOFMEMORY;
        }
        std::memset(e, 0, size);
        e->time = static_cast<DWORD>(in->time);
        e->message = KWMIDIEVENT_LONG | stored;
        BYTE* bytes = KwMidiEvent_Bytes(e);
        bytes[0] = in->type == MPEVENT_SYSEX ? 0xF0 : in->type == MPEVENT_SYSEXCONT ? 0xF7 : 0xFF;
        std::memcpy(bytes + 1, in->data, in->length);
        *out = e;
        return S_OK;
    }
    // The events are built on the stack first because their number is known only afterwards; the
    // allocation then has exactly the size needed.
    KWMIDIEVENT made[4];
    int n = 0;
    if (ShortEvents(*in, made, &n) != S_OK) {
        *count = 0;
        return 1;
    }
    auto* e = static_cast<KWMIDIEVENT*>(CoTaskMemAlloc(n * sizeof(KWMIDIEVENT)));
    if (!e) {
        *count = 0;
        return E_OUTOFMEMORY;
    }
    std::memcpy(e, made, n * sizeof(KWMIDIEVENT));
    *out = e;
    *count = n;
    return S_OK;
}

HRESULT OPT_CreateEventQueue(IKwOMPSEventQueue** out, DWORD argument) {
    if (!out) return E_POINTER;
    *out = nullptr;
    return KwComObject_HandOut(new (std::nothrow) BlockQueue(argument), IID_IKwOMPSEventQueue,
                               reinterpret_cast<void**>(out));
}

HRESULT OPT_CreateEventQueue2(IKwOMPSEventQueue** out, DWORD argument) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto* q = new (std::nothrow) HeapQueue(argument);
    if (!q) return E_OUTOFMEMORY;
    const HRESULT hr = q->Init();
    if (FAILED(hr)) {
        // The destructor is protected, so the queue cannot be deleted directly. Taking a reference
        // and dropping it destroys it through its own count.
        q->AddRef();
        q->Release();
        return hr;
    }
    return KwComObject_HandOut(q, IID_IKwOMPSEventQueue, reinterpret_cast<void**>(out));
}
