// Plug-in events over a track's stored events (see midiplugevent.h).
#include "app/midi/midiplugevent.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midihosttime.h"
#include "app/midi/midisched.h"
#include "app/project/model/currentproject.h"

namespace {

// A parameter group on the track is a number pair (99 and 98, or 101 and 100) with its value in 6
// and 38 behind it. MPEVENT folds such a group into one record, and a program change with its bank
// selects 0 and 32 likewise.
constexpr BYTE kNrpnMsb = 99, kNrpnLsb = 98, kRpnMsb = 101, kRpnLsb = 100, kDataMsb = 6, kDataLsb = 38;
constexpr BYTE kBankMsb = 0, kBankLsb = 32;

// Answers null for an index outside the track, so the scans below can probe a neighbour without
// testing the bounds first. The event stays the track's own, so what is needed from it must be
// read before it is deleted.
const KWMIDIEVENT* At(MidiSeqTrack* t, LONG i) {
    if (!t || !t->events || i < 0 || i >= static_cast<LONG>(t->events->size())) return nullptr;
    return (*t->events)[static_cast<size_t>(i)]->event;
}

LONG Count(const MidiSeqTrack* t) {
    return t && t->events ? static_cast<LONG>(t->events->size()) : 0;
}

// Null and long events answer false, so the result of At can be passed straight in; a negative
// number accepts any controller.
bool IsController(const KWMIDIEVENT* e, int number = -1) {
    if (!e || KwMidiEvent_IsLong(*e) || (KwMidiEvent_Status(*e) & 0xF0) != 0xB0) return false;
    return number < 0 || static_cast<BYTE>(e->message >> 8) == number;
}
BYTE Channel(const KWMIDIEVENT* e) { return KwMidiEvent_Status(*e) & 0x0F; }
// The message word holds the status in its low byte and the data bytes above it. These readers
// test nothing: the caller has already ruled out null and long events.
BYTE Data1(const KWMIDIEVENT* e) { return static_cast<BYTE>(e->message >> 8); }
BYTE Data2(const KWMIDIEVENT* e) { return static_cast<BYTE>(e->message >> 16); }
bool IsProgram(const KWMIDIEVENT* e) {
    return e && !KwMidiEvent_IsLong(*e) && (KwMidiEvent_Status(*e) & 0xF0) == 0xC0;
}

// 99 <-> 98 and 101 <-> 100; 0 for any other controller.
BYTE PartnerOf(BYTE number) {
    switch (number) {
        case kNrpnMsb: return kNrpnLsb;
        case kNrpnLsb: return kNrpnMsb;
        case kRpnMsb: return kRpnLsb;
        case kRpnLsb: return kRpnMsb;
        // Zero serves as "not a parameter number" in the callers' truth tests, which works because
        // none of the four partners is 0.
        default: return 0;
    }
}

// The last index of the parameter group anchored at `i` (a controller 98/99 or 100/101):
// the partner, 6 and 38 following it on its channel, each taken once.
LONG ParameterGroupEnd(MidiSeqTrack* t, LONG i) {
    // The index must be that of a parameter number controller, since the event is read without a
    // test.
    const KWMIDIEVENT* a = At(t, i);
    const BYTE partner = PartnerOf(Data1(a));
    bool seen[3] = {};
    LONG last = i;
    for (LONG j = i + 1; j < Count(t); ++j) {
        const KWMIDIEVENT* e = At(t, j);
        // Members must stand directly behind one another on one channel; their times are not
        // compared, so a group may spread over several ticks.
        if (!IsController(e) || Channel(e) != Channel(a)) break;
        const BYTE n = Data1(e);
        const int slot = n == partner ? 0 : n == kDataMsb ? 1 : n == kDataLsb ? 2 : -1;
        // A repeated member ends the group. With 99, 98, 6, 38, 6 in a row the group ends at the
        // 38, and the last 6 counts as a controller of its own.
        if (slot < 0 || seen[slot]) break;
        seen[slot] = true;
        last = j;
    }
    return last;
}

// The first index of the bank selects directly in front of the program change at `i`.
LONG PatchGroupStart(MidiSeqTrack* t, LONG i) {
    LONG first = i;
    bool msb = false, lsb = false;
    // At most two events are looked at, in either order, and a second select of the same number
    // stops the walk: with 0, 0, 32 in front of the program, the group starts at the second 0.
    for (LONG j = i - 1; j >= 0 && j >= i - 2; --j) {
        const KWMIDIEVENT* e = At(t, j);
        if (IsController(e, kBankLsb) && !lsb) {
            lsb = true;
        } else if (IsController(e, kBankMsb) && !msb) {
            msb = true;
        } else {
            break;
        }
        first = j;
    }
    return first;
}

// The anchor of the parameter group a controller 6, 38 or partner at `i` belongs to, or -1.
LONG ParameterAnchorBefore(MidiSeqTrack* t, LONG i) {
    const KWMIDIEVENT* e = At(t, i);
    if (!IsController(e)) return -1;
    // A group has at most four members, so its anchor lies at most three places back. The walk
    // starts at the event itself, which may be a parameter number.
    for (LONG j = i; j >= 0 && j >= i - 3; --j) {
        const KWMIDIEVENT* a = At(t, j);
        if (!IsController(a) || Channel(a) != Channel(e)) return -1;
        if (PartnerOf(Data1(a)) && ParameterGroupEnd(t, j) >= i) {
            // The earliest anchor whose group still reaches `i` (99 then 98: 99 anchors).
            LONG k = j;
            // The walk meets the nearer half of the number pair first. With 99, 98, 6, 38 at 10 to
            // 13 and i at 13, the 98 at 11 is found, then this step moves on to the 99 at 10,
            // whose group also reaches 13.
            while (k > 0 && IsController(At(t, k - 1)) && Channel(At(t, k - 1)) == Channel(e) &&
                   PartnerOf(Data1(At(t, k - 1))) == Data1(At(t, k)) && ParameterGroupEnd(t, k - 1) >= i)
                --k;
            return k;
        }
    }
    return -1;
}

// Task memory holding a copy of the bytes; null for no bytes.
BYTE* CopyOut(const BYTE* bytes, DWORD count) {
    // Null also means that the allocation failed, so the caller tests the count before the call to
    // tell the two apart. The copy is freed with CoTaskMemFree.
    if (!count) return nullptr;
    auto* p = static_cast<BYTE*>(CoTaskMemAlloc(count));
    if (p) std::memcpy(p, bytes, count);
    return p;
}

KWMIDIEVENT ShortEvent(DWORD time, BYTE status, BYTE d1, BYTE d2 = 0, BYTE d3 = 0) {
    KWMIDIEVENT e{};
    e.time = time;
    // For example status 0x90 with data 60 and 100 gives 0x00643C90; the fourth byte takes d3,
    // which a note uses for its data3.
    e.message = DWORD{status} | (DWORD{d1} << 8) | (DWORD{d2} << 16) | (DWORD{d3} << 24);
    return e;
}

// The stored events of a plug-in record, in the order they stand in the track (a long event
// as one block of words). 1 when a long record has no data.
struct Built {
    // Words rather than bytes keep a block aligned for a KWMIDIEVENT and let a long event carry
    // its bytes in the same block.
    std::vector<std::vector<DWORD>> blocks;
    LONG main = 0;  // which of them is the main event
};

HRESULT Build(const MPEVENT* r, Built* out) {
    // The record's time is a signed 64-bit value and the stored one an unsigned 32-bit value: a
    // negative time becomes 0, and one too large becomes 0xFFFFFFFF instead of wrapping.
    const DWORD t = static_cast<DWORD>(std::clamp<LONGLONG>(r->time, 0, 0xFFFFFFFFLL));
    const BYTE ch = static_cast<BYTE>(r->channel & 0x0F);
    auto add = [&](const KWMIDIEVENT& e) {
        // A short event takes eight words, the 32 bytes that MidiPlugInEventMove copies for one;
        // words the event does not fill stay zero.
        std::vector<DWORD> w(8);
        std::memcpy(w.data(), &e, sizeof e);
        out->blocks.push_back(std::move(w));
    };
    const BYTE cc = static_cast<BYTE>(0xB0 | ch);
    switch (r->type) {
        case MPEVENT_NRPN:
        case MPEVENT_RPN: {
            const bool n = r->type == MPEVENT_NRPN;
            // The order 99, 98, 6, 38 is one that ParameterGroupEnd takes as a single group, so
            // the record reads back whole. All four are written even where a value is 0.
            add(ShortEvent(t, cc, n ? kNrpnMsb : kRpnMsb, r->data1));
            add(ShortEvent(t, cc, n ? kNrpnLsb : kRpnLsb, r->data2));
            add(ShortEvent(t, cc, kDataMsb, r->data3));
            add(ShortEvent(t, cc, kDataLsb, r->data4));
            out->main = 0;
            return S_OK;
        }
        case MPEVENT_BANKPROGRAM:
        case MPEVENT_PROGRAM: {
            // All three at the program's time: the group stays together and in time order.
            const bool patch = r->type == MPEVENT_BANKPROGRAM;
            // A plain program keeps its number in data1, a bank program in data3 with the bank in
            // data1 and data2. The plain one gets bank selects of 0, so both kinds make three
            // events, the count InsertBuilt tells a patch by.
            add(ShortEvent(t, cc, kBankMsb, patch ? r->data1 : 0));
            add(ShortEvent(t, cc, kBankLsb, patch ? r->data2 : 0));
            add(ShortEvent(t, static_cast<BYTE>(0xC0 | ch), patch ? r->data3 : r->data1));
            out->main = 2;
            return S_OK;
        }
        case MPEVENT_NOTEOFF: add(ShortEvent(t, static_cast<BYTE>(0x80 | ch), r->data1, r->data2)); return S_OK;
        case MPEVENT_NOTE: {
            KWMIDIEVENT e = ShortEvent(t, static_cast<BYTE>(0x90 | ch), r->data1, r->data2, r->data3);
            e.duration = r->length;
            add(e);
            return S_OK;
        }
        case MPEVENT_KEYAFTERTOUCH: add(ShortEvent(t, static_cast<BYTE>(0xA0 | ch), r->data1, r->data2)); return S_OK;
        case MPEVENT_CONTROLLER: add(ShortEvent(t, cc, r->data1, r->data2)); return S_OK;
        case MPEVENT_CHANAFTERTOUCH: add(ShortEvent(t, static_cast<BYTE>(0xD0 | ch), r->data1)); return S_OK;
        case MPEVENT_PITCHWHEEL: add(ShortEvent(t, static_cast<BYTE>(0xE0 | ch), r->data1, r->data2)); return S_OK;
        case MPEVENT_SYSEX:
        case MPEVENT_SYSEXCONT:
        case MPEVENT_META: {
            // A length without data is refused for the three long kinds. The next test also
            // refuses a null pointer of length 0 for system exclusive, which leaves a meta record
            // as the one kind that may be empty.
            if (!r->data && r->length) return S_FALSE;
            if (r->type != MPEVENT_META && !r->data) return S_FALSE;
            const BYTE status = r->type == MPEVENT_SYSEX ? 0xF0 : r->type == MPEVENT_SYSEXCONT ? 0xF7 : 0xFF;
            std::vector<BYTE> bytes{status};
            if (r->data) bytes.insert(bytes.end(), r->data, r->data + r->length);
            // A complete system exclusive message ends with F7; reading leaves it out.
            if (status == 0xF0 && bytes.back() != 0xF7) bytes.push_back(0xF7);
            // The count shares the message word with the long flag, so a larger one would spill
            // into the flag bits.
            if (bytes.size() > KWMIDIEVENT_COUNT_MASK) return E_INVALIDARG;
            const DWORD count = static_cast<DWORD>(bytes.size());
            // The block size is in bytes and the vector counts words; the zero fill covers
            // whatever lies behind the copied bytes.
            std::vector<DWORD> w(KwMidiEvent_BlockSize(count) / 4, 0);
            auto* e = reinterpret_cast<KWMIDIEVENT*>(w.data());
            e->time = t;
            e->message = KWMIDIEVENT_LONG | count;
            std::memcpy(KwMidiEvent_Bytes(e), bytes.data(), count);
            out->blocks.push_back(std::move(w));
            return S_OK;
        }
        default: return E_INVALIDARG;
    }
}

const KWMIDIEVENT* EventOf(const std::vector<DWORD>& block) {
    return reinterpret_cast<const KWMIDIEVENT*>(block.data());
}

HRESULT InsertBuilt(MidiTrackHost* h, MidiSeqTrack* t, const Built& b, LONG* mainIndex) {
    MidiSeqData* s = h->sequence;
    LONG at = -1;
    HRESULT hr = S_OK;
    // Build makes one, three or four blocks, so three can only be a patch here.
    // MidiPlugInEventMove also comes this way with three blocks whose last is the main event.
    if (b.blocks.size() == 3) {
        // A patch: the program by time, the bank selects in front of it.
        at = -1;
        hr = MidiSeq_InsertEvent(s, &at, t, EventOf(b.blocks[2]));
        // Inserting at the program's own index pushes it back. If it lands at 5, select 32 goes in
        // at 5 and then select 0 at 5, which leaves 0, 32 and the program at 5, 6 and 7: hence at
        // + 2.
        for (int k = 1; k >= 0 && SUCCEEDED(hr); --k) hr = MidiSeq_InsertEvent(s, &at, t, EventOf(b.blocks[k]));
        if (SUCCEEDED(hr)) *mainIndex = at + 2;
        return hr;
    }
    hr = MidiSeq_InsertEvent(s, &at, t, EventOf(b.blocks[0]));
    if (SUCCEEDED(hr)) *mainIndex = at;
    // The first event finds its place by time and the others are put at the indexes right behind
    // it, so nothing already at that time can come between them and split the group.
    for (size_t k = 1; k < b.blocks.size() && SUCCEEDED(hr); ++k) {
        ++at;
        hr = MidiSeq_InsertEvent(s, &at, t, EventOf(b.blocks[k]));
    }
    return hr;
}

// The events first to last go; the track keeps its length, so that putting them back (an
// undo) leaves the track as it was.
HRESULT DeleteRange(MidiTrackHost* h, MidiSeqTrack* t, LONG first, LONG last) {
    const LONGLONG length = t->length;
    HRESULT hr = S_OK;
    // Deleting from the last to the first keeps the indexes still to be deleted valid. Any result
    // other than S_OK stops the loop, and the length is put back even then.
    for (LONG j = last; j >= first && hr == S_OK; --j) hr = MidiSeq_DeleteEvent(h->sequence, j, t);
    t->length = length;
    return hr;
}

}  // namespace

HRESULT MidiPlugInEventKindTest(const MidiTrackHost* h, const KWMIDIEVENT* e, DWORD mask) {
    if (!e) return S_FALSE;
    // This bit overrides the kinds: a selected event passes whatever its type, and the other mask
    // bits are not looked at.
    if (mask & KWMIDIPLUG_SELECTED_ONLY) return (e->flags & KWMIDIEV_SELECTED) ? S_OK : S_FALSE;
    // Without a host, programs count as combined with their banks, as in MidiPlugInEventGroup.
    const bool combine = !h || h->combineBankProgram;
    DWORD need = 0;
    if (KwMidiEvent_IsLong(*e)) {
        // A long event without bytes gives 0 here, which matches no kind.
        const BYTE first = KwMidiEvent_ByteCount(*e) ? KwMidiEvent_Bytes(e)[0] : 0;
        need = first == 0xF0 ? MPEVENT_SYSEX : first == 0xF7 ? MPEVENT_SYSEXCONT : first == 0xFF ? MPEVENT_META : 0;
    } else {
        switch (KwMidiEvent_Status(*e) & 0xF0) {
            case 0x80: need = MPEVENT_NOTEOFF; break;
            case 0x90: need = MPEVENT_NOTE; break;
            case 0xA0: need = MPEVENT_KEYAFTERTOUCH; break;
            case 0xB0: {
                const BYTE n = Data1(e);
                if (n == kNrpnMsb || n == kNrpnLsb)
                    need = MPEVENT_NRPN;
                else if (n == kRpnMsb || n == kRpnLsb)
                    need = MPEVENT_RPN;
                else if (combine && (n == kBankMsb || n == kBankLsb))
                    need = 0;
                else
                    need = MPEVENT_CONTROLLER;
                break;
            }
            case 0xC0: need = combine ? MPEVENT_BANKPROGRAM : MPEVENT_PROGRAM; break;
            case 0xD0: need = MPEVENT_CHANAFTERTOUCH; break;
            case 0xE0: need = MPEVENT_PITCHWHEEL; break;
            default: need = 0; break;
        }
    }
    return need && (mask & need) ? S_OK : S_FALSE;
}

// Reads the event at the index, with its group, into one record. On return the index stands at the
// far end of what was read, so a caller stepping one further in its direction does not meet the
// same group again. The caller owns the record's data and frees it with CoTaskMemFree.
HRESULT MidiPlugInEventFromMidi(MidiTrackHost* h, MPEVENT* out, MidiSeqTrack* t, DWORD, LONG* index, BOOL backward) {
    if (!out || !index) return E_POINTER;
    const KWMIDIEVENT* e = At(t, *index);
    if (!e) return S_FALSE;
    *out = MPEVENT{};
    out->source = h ? h->portIndex : -1;
    out->time = e->time;
    out->timeFormat = MPEVENT_TIMEFORMAT_TICKS;
    if (e->flags & KWMIDIEV_SELECTED) out->flags |= MPEVENT_F_MODIFIED;
    if (KwMidiEvent_IsLong(*e)) {
        const DWORD n = KwMidiEvent_ByteCount(*e);
        const BYTE* b = KwMidiEvent_Bytes(e);
        const BYTE first = n ? b[0] : 0;
        // The status byte goes into the type, not the data. The bytes F0 43 10 F7 give a count of
        // 3, then 2 without the closing F7, so the data is 43 10.
        DWORD count = n ? n - 1 : 0;
        if (first == 0xF0) {
            out->type = MPEVENT_SYSEX;
            if (count && b[n - 1] == 0xF7) --count;  // the closing F7 is the host's to add back
        } else if (first == 0xF7) {
            out->type = MPEVENT_SYSEXCONT;
        } else if (first == 0xFF) {
            out->type = MPEVENT_META;
        } else {
            return S_OK;
        }
        out->length = count;
        if (count) {
            out->data = CopyOut(b + 1, count);
            if (!out->data) return E_OUTOFMEMORY;
        }
        return S_OK;
    }
    const BYTE status = KwMidiEvent_Status(*e);
    out->channel = status & 0x0F;
    switch (status & 0xF0) {
        case 0x80:
            out->type = MPEVENT_NOTEOFF;
            out->data1 = Data1(e);
            out->data2 = Data2(e);
            break;
        case 0x90:
            out->type = MPEVENT_NOTE;
            out->data1 = Data1(e);
            out->data2 = Data2(e);
            out->data3 = static_cast<BYTE>(e->message >> 24);
            out->length = e->duration;
            break;
        case 0xA0:
            out->type = MPEVENT_KEYAFTERTOUCH;
            out->data1 = Data1(e);
            out->data2 = Data2(e);
            break;
        case 0xB0: {
            LONG anchor = *index;
            if (backward) {
                // Going backward, the group is met at its last member, so the anchor has to be
                // searched for; going forward, the event at the index serves as the anchor.
                const LONG a = ParameterAnchorBefore(t, *index);
                if (a >= 0) anchor = a;
            }
            const KWMIDIEVENT* a = At(t, anchor);
            const BYTE partner = PartnerOf(Data1(a));
            if (!partner) {
                out->type = MPEVENT_CONTROLLER;
                out->data1 = Data1(e);
                out->data2 = Data2(e);
                break;
            }
            // The two numbers may stand in either order on the track. Naming the upper one here
            // puts its value in data1 and the lower one's in data2 whichever came first.
            const BYTE msb = Data1(a) == kNrpnMsb || Data1(a) == kNrpnLsb ? kNrpnMsb : kRpnMsb;
            out->type = msb == kNrpnMsb ? MPEVENT_NRPN : MPEVENT_RPN;
            out->time = a->time;
            const LONG last = ParameterGroupEnd(t, anchor);
            // A member that is missing leaves its data byte at 0. With 99 = 1, 98 = 8 and 6 = 64
            // the record holds 1, 8, 64 and 0.
            for (LONG j = anchor; j <= last; ++j) {
                const KWMIDIEVENT* m = At(t, j);
                const BYTE n = Data1(m);
                if (n == msb)
                    out->data1 = Data2(m);
                else if (n == PartnerOf(msb))
                    out->data2 = Data2(m);
                else if (n == kDataMsb)
                    out->data3 = Data2(m);
                else if (n == kDataLsb)
                    out->data4 = Data2(m);
            }
            *index = backward ? anchor : last;
            break;
        }
        case 0xC0: {
            out->data3 = Data1(e);
            // The bank folded into the event, unless bank selects stand in front of it.
            out->data1 = static_cast<BYTE>(e->state >> 16);
            out->data2 = static_cast<BYTE>(e->state >> 8);
            if (h && !h->combineBankProgram) {
                out->type = MPEVENT_PROGRAM;
                out->data1 = Data1(e);
                out->data2 = out->data3 = 0;
                break;
            }
            out->type = MPEVENT_BANKPROGRAM;
            const LONG first = PatchGroupStart(t, *index);
            for (LONG j = first; j < *index; ++j) {
                const KWMIDIEVENT* m = At(t, j);
                if (Data1(m) == kBankMsb) out->data1 = Data2(m);
                if (Data1(m) == kBankLsb) out->data2 = Data2(m);
            }
            // Going forward the index stays, since the program is already the last event of its
            // group.
            if (backward) *index = first;
            break;
        }
        case 0xD0:
            out->type = MPEVENT_CHANAFTERTOUCH;
            out->data1 = Data1(e);
            break;
        case 0xE0:
            out->type = MPEVENT_PITCHWHEEL;
            out->data1 = Data1(e);
            out->data2 = Data2(e);
            break;
        default: out->channel = 0; break;
    }
    return S_OK;
}

HRESULT MidiPlugInEventGroup(MidiTrackHost* h, MidiSeqTrack* t, LONG index, LONG* first, LONG* last) {
    if (!first || !last) return E_POINTER;
    const KWMIDIEVENT* e = At(t, index);
    if (!e) return S_FALSE;
    *first = *last = index;
    if (IsController(e)) {
        // A parameter number starts the group at itself, while a 6 or 38 has to look back for its
        // anchor. Any other controller finds none and remains a group of one.
        const LONG anchor = PartnerOf(Data1(e)) ? index : ParameterAnchorBefore(t, index);
        if (anchor >= 0) {
            *first = anchor;
            *last = ParameterGroupEnd(t, anchor);
        }
    } else if (IsProgram(e) && (!h || h->combineBankProgram)) {
        *first = PatchGroupStart(t, index);
    }
    return S_OK;
}

// Without change the record is inserted as new events and the index is set to the main one. With
// change it replaces the event or group at the index, which must be of the same kind.
HRESULT MidiPlugInEventStore(MidiTrackHost* h, const MPEVENT* r, MidiSeqTrack* t, BOOL change, LONG* index) {
    if (!h || !r || !t || !index || !h->sequence) return E_POINTER;
    Built b;
    HRESULT hr = Build(r, &b);
    if (hr != S_OK) return hr;
    if (!change) return InsertBuilt(h, t, b, index);
    MPEVENT stored{};
    LONG at = *index;
    // Read just for its type. The local index takes the move the reading makes, so the caller's
    // still names the event to change, and the data copy is freed at once.
    hr = MidiPlugInEventFromMidi(h, &stored, t, KWMIDIPLUG_KINDS_ALL, &at, FALSE);
    if (stored.data && (stored.type & MPEVENT_LONGTYPES)) CoTaskMemFree(stored.data);
    if (hr != S_OK) return FAILED(hr) ? hr : KWOMPS_E_NOEVENT;
    const DWORD kind = r->type == MPEVENT_PROGRAM ? MPEVENT_BANKPROGRAM : r->type;
    // A record of another kind changes nothing on the track.
    if (stored.type != kind) return KWMIDIPLUG_S_PARTIAL;
    LONG first = 0, last = 0;
    MidiPlugInEventGroup(h, t, *index, &first, &last);
    if (b.blocks.size() == 1 && first == last) {
        // One stored event: its selection and the owner words stay.
        const KWMIDIEVENT* old = At(t, first);
        std::vector<DWORD> w = b.blocks[0];
        auto* e = reinterpret_cast<KWMIDIEVENT*>(w.data());
        // The record carries neither selection flags nor owner words, so without these copies a
        // change would clear them.
        e->flags = old->flags;
        e->owner = old->owner;
        e->owner2 = old->owner2;
        // A new time can give the event another place, so the index comes back from the
        // replacement.
        LONG i = first;
        hr = MidiSeq_ReplaceEvent(h->sequence, &i, t, e);
        if (SUCCEEDED(hr)) *index = i;
        return hr;
    }
    // A group goes whole and comes back whole, members found or not.
    const DWORD flags = At(t, *index)->flags;
    hr = DeleteRange(h, t, first, last);
    if (FAILED(hr)) return hr;
    // The flags of the event at the index, read before the deletion, go to every rebuilt member,
    // so a selected group stays selected as a whole.
    for (auto& w : b.blocks) reinterpret_cast<KWMIDIEVENT*>(w.data())->flags = flags;
    return InsertBuilt(h, t, b, index);
}

HRESULT MidiPlugInEventMove(MidiTrackHost* h, LONGLONG time, MidiSeqTrack* t, LONG* index) {
    if (!h || !t || !index || !h->sequence) return E_POINTER;
    LONG first = 0, last = 0;
    HRESULT hr = MidiPlugInEventGroup(h, t, *index, &first, &last);
    if (hr != S_OK) return FAILED(hr) ? hr : KWOMPS_E_NOEVENT;
    const KWMIDIEVENT* main = At(t, *index);
    // The whole group shifts by the distance of the event at the index. If that one goes from 480
    // to 960, a member at 470 goes to 950; a member pushed out of the 32-bit range stops at its
    // end.
    const LONGLONG delta = std::clamp<LONGLONG>(time, 0, 0xFFFFFFFFLL) - LONGLONG{main->time};
    if (!delta) return S_OK;
    // The group's members, copied out, then put back at their new times in their order.
    std::vector<std::vector<DWORD>> blocks;
    const LONG mainAt = *index - first;
    for (LONG j = first; j <= last; ++j) {
        const KWMIDIEVENT* e = At(t, j);
        const SIZE_T bytes = KwMidiEvent_IsLong(*e) ? KwMidiEvent_BlockSize(KwMidiEvent_ByteCount(*e)) : 32;
        std::vector<DWORD> w(bytes / 4);
        // For a long event the header and its bytes are copied, not the rounded block size, so
        // nothing is read beyond the bytes in use; the rest of the copy is already zero.
        std::memcpy(w.data(), e, KwMidiEvent_IsLong(*e) ? KWMIDIEVENT_BYTES_OFFSET + KwMidiEvent_ByteCount(*e) : 32);
        auto* c = reinterpret_cast<KWMIDIEVENT*>(w.data());
        c->time = static_cast<DWORD>(std::clamp<LONGLONG>(LONGLONG{c->time} + delta, 0, 0xFFFFFFFFLL));
        blocks.push_back(std::move(w));
    }
    if (blocks.size() == 1) {
        LONG i = *index;
        hr = MidiSeq_ReplaceEvent(h->sequence, &i, t, EventOf(blocks[0]));
        if (SUCCEEDED(hr)) *index = i;
        return hr;
    }
    hr = DeleteRange(h, t, first, last);
    Built b;
    b.blocks = std::move(blocks);
    b.main = mainAt;
    if (FAILED(hr)) return hr;
    // With the main event last of three, that event is placed by time and the other two go in
    // front of it, so a program keeps its bank selects next to it.
    if (b.blocks.size() == 3 && mainAt == 2) return InsertBuilt(h, t, b, index);
    // A parameter group or bank selects that stand alone: the first by time, the rest after it.
    LONG at = -1;
    hr = MidiSeq_InsertEvent(h->sequence, &at, t, EventOf(b.blocks[0]));
    // The insert position moves on with each member, so the first one is kept: for a group put
    // back from 30 on, an index that was third in it becomes 32.
    const LONG start = at;
    for (size_t k = 1; k < b.blocks.size() && SUCCEEDED(hr); ++k) {
        ++at;
        hr = MidiSeq_InsertEvent(h->sequence, &at, t, EventOf(b.blocks[k]));
    }
    if (SUCCEEDED(hr)) *index = start + mainAt;
    return hr;
}

HRESULT MidiPlugInEventDelete(MidiTrackHost* h, MidiSeqTrack* t, LONG index) {
    if (!h || !t || !h->sequence) return E_POINTER;
    LONG first = 0, last = 0;
    // The index may name any event that MidiPlugInEventGroup resolves to a group: deleting at a
    // program change also takes its bank selects, and at a data controller its parameter numbers.
    HRESULT hr = MidiPlugInEventGroup(h, t, index, &first, &last);
    if (hr != S_OK) return hr;
    return DeleteRange(h, t, first, last);
}

HRESULT MidiTrackHost_SendPlugInEvent(MidiTrackHost* h, const MPEVENT* r, DWORD) {
    if (!h || !r) return E_POINTER;
    const tKWMIDIPORTSERVICES* svc = Midi_PortServices();
    tKWPROJECT* p = h->head.track ? h->head.track->project : Project_GetCurrent();
    const LONG port = h->portIndex;
    // Having nowhere to send is not an error: without the service, or with a port outside the
    // project's count, the event is dropped and the answer is S_OK.
    if (!svc || !svc->sendNow || port < 0 || !svc->count || port >= svc->count(p)) return S_OK;
    if (r->type & (MPEVENT_SYSEX | MPEVENT_SYSEXCONT)) {
        if (!svc->sendLongNow) return S_OK;
        std::vector<BYTE> bytes{static_cast<BYTE>(r->type == MPEVENT_SYSEX ? 0xF0 : 0xF7)};
        if (r->data) bytes.insert(bytes.end(), r->data, r->data + r->length);
        svc->sendLongNow(p, port, bytes.data(), static_cast<ULONG>(bytes.size()));
        return S_OK;
    }
    Built b;
    // Meta events are not sent to the port, and a record that Build refuses is passed over in the
    // same way.
    if (r->type == MPEVENT_META || Build(r, &b) != S_OK) return S_OK;
    for (const auto& w : b.blocks) {
        const KWMIDIEVENT* e = EventOf(w);
        // The top byte, which holds a note's data3, is not part of the three-byte message and is
        // cut off.
        const DWORD message = e->message & 0xFFFFFF;
        // A note with a length goes out with its duration, converted from ticks. With the length
        // 0x7FFFFFFF, or without that service, it is sent as a bare message with no duration.
        if (r->type == MPEVENT_NOTE && r->length != 0x7FFFFFFFu && svc->sendNoteNow) {
            LONGLONG duration = 0;
            MidiHost_ConvertTime(h, r->length, KWMIDIHOST_TIME_TICKS, 0, &duration, KWMIDIHOST_TIME_NANO);
            svc->sendNoteNow(p, port, message, duration);
        } else {
            svc->sendNow(p, port, message);
        }
    }
    return S_OK;
}
