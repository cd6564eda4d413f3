// The MIDI event records: the engine's 32-byte event (a long event's bytes follow it in
// place, from `duration` on) and the 64-byte record MIDI effect plug-ins see, with the two
// exported conversions between them. The engine's record is the one definition every MIDI
// module uses; sequences store it byte for byte. No state, any thread.
#pragma once

#include <cstddef>

#include "kernel/foundation/kwbase.h"
#include "platform/com.h"

// One engine MIDI event. Short event: status in bits 0-7 of `message`, data bytes in 8-15,
// 16-23 and 24-31 (a note's note-off velocity). Long event: bit 31 of `message` set, the
// byte count in bits 0-23, and the bytes themselves start at `duration`, so the event's block
// is KwMidiEvent_BlockSize(count) bytes.
struct KWMIDIEVENT {
    DWORD owner;     // set by the engine (a sequence: the track index)
    DWORD time;      // engine ticks
    DWORD flags;     // 0x2: modified
    DWORD owner2;    // set by the engine (a sequence: the source track)
    DWORD state;     // queue flags; a program change's folded bank in bits 8-23
    DWORD message;
    DWORD reserved;
    DWORD duration;  // a note's length in ticks; a long event's first bytes
};
static_assert(sizeof(KWMIDIEVENT) == 32, "the engine's event is eight words");
static_assert(offsetof(KWMIDIEVENT, time) == 4 && offsetof(KWMIDIEVENT, state) == 16 &&
                  offsetof(KWMIDIEVENT, message) == 20 && offsetof(KWMIDIEVENT, duration) == 28,
              "stored sequences and the engine rely on these offsets");

constexpr DWORD KWMIDIEVENT_LONG = 0x80000000u;
constexpr DWORD KWMIDIEVENT_COUNT_MASK = 0x00FFFFFFu;
constexpr SIZE_T KWMIDIEVENT_BYTES_OFFSET = offsetof(KWMIDIEVENT, duration);

inline bool KwMidiEvent_IsLong(const KWMIDIEVENT& e) { return (e.message & KWMIDIEVENT_LONG) != 0; }
inline DWORD KwMidiEvent_ByteCount(const KWMIDIEVENT& e) { return e.message & KWMIDIEVENT_COUNT_MASK; }
inline BYTE KwMidiEvent_Status(const KWMIDIEVENT& e) { return static_cast<BYTE>(e.message); }
inline BYTE* KwMidiEvent_Bytes(KWMIDIEVENT* e) { return reinterpret_cast<BYTE*>(e) + KWMIDIEVENT_BYTES_OFFSET; }
inline const BYTE* KwMidiEvent_Bytes(const KWMIDIEVENT* e) {
    return reinterpret_cast<const BYTE*>(e) + KWMIDIEVENT_BYTES_OFFSET;
}
// The block of an event with `count` long bytes: 32 bytes plus the count rounded up to 4.
inline SIZE_T KwMidiEvent_BlockSize(DWORD count) { return 32 + ((static_cast<SIZE_T>(count) + 3) & ~SIZE_T(3)); }

// Types of the plug-in record (the plug-ins' event masks use the same bits).
constexpr DWORD MPEVENT_NRPN = 0x2;
constexpr DWORD MPEVENT_RPN = 0x4;
constexpr DWORD MPEVENT_BANKPROGRAM = 0x8;
constexpr DWORD MPEVENT_SYSTEM = 0x10;
constexpr DWORD MPEVENT_NOTEOFF = 0x20;
constexpr DWORD MPEVENT_NOTE = 0x40;
constexpr DWORD MPEVENT_KEYAFTERTOUCH = 0x80;
constexpr DWORD MPEVENT_CONTROLLER = 0x100;
constexpr DWORD MPEVENT_PROGRAM = 0x200;
constexpr DWORD MPEVENT_CHANAFTERTOUCH = 0x400;
constexpr DWORD MPEVENT_PITCHWHEEL = 0x800;
constexpr DWORD MPEVENT_SYSEX = 0x10000;
constexpr DWORD MPEVENT_SYSEXCONT = 0x20000;
constexpr DWORD MPEVENT_LONG3 = 0x40000;
constexpr DWORD MPEVENT_LONG4 = 0x80000;
constexpr DWORD MPEVENT_META = 0x100000;
constexpr DWORD MPEVENT_LONGTYPES = MPEVENT_SYSEX | MPEVENT_SYSEXCONT | MPEVENT_LONG3 | MPEVENT_LONG4 | MPEVENT_META;
constexpr DWORD MPEVENT_F_MODIFIED = 0x4;
constexpr DWORD MPEVENT_TIMEFORMAT_TICKS = 2;

// The plug-in record, 64 bytes. With 64-bit pointers the long data pointer takes the four
// `data` bytes and the first four of the reserved tail, so the record keeps its size and the
// offsets of every field before it; packing keeps it at offset 44.
#pragma pack(push, 4)
struct tagMPEVENT {
    DWORD type;
    DWORD flags;
    DWORD reserved1;
    LONG source;
    DWORD channel;
    DWORD source2;
    LONGLONG time;
    DWORD timeFormat;
    DWORD reserved2;
    DWORD length;  // a note's duration; a long event's byte count
    union {
        struct {
            BYTE data1, data2, data3, data4;
        };
        BYTE* data;  // a long event's bytes, task memory
    };
    BYTE reserved3[20 - sizeof(BYTE*)];
};
#pragma pack(pop)
using MPEVENT = tagMPEVENT;
static_assert(sizeof(tagMPEVENT) == 64, "the plug-in record is 64 bytes");
static_assert(offsetof(tagMPEVENT, time) == 24 && offsetof(tagMPEVENT, length) == 40 &&
                  offsetof(tagMPEVENT, data) == 44,
              "plug-ins rely on these offsets");

// 0 converted, 1 not a convertible event (nothing attached to `out`). A long event's data is
// a new task-memory block that belongs to the caller.
KWAPI HRESULT OPT_MIDIEventToMPEvent(const KWMIDIEVENT* in, tagMPEVENT* out);
// The engine events of one plug-in record, in one task-memory block the caller frees: 0 with
// *count events (a long event is one block of its own size), 1 with nothing when the record
// cannot become events, E_INVALIDARG for a long record too long for an engine event.
KWAPI HRESULT OPT_MPEventToMIDIEvent(const tagMPEVENT* in, KWMIDIEVENT** out, LONG* count);
