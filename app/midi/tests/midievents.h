// A long MIDI event for the tests: the engine's record with its bytes in place after it, as
// sequences take and keep it. Test helper only.
#pragma once

#include <cstring>
#include <vector>

#include "kernel/plugins/midifxevent.h"

class LongMidiEvent {
public:
    LongMidiEvent(DWORD time, const BYTE* bytes, DWORD count) : words_(KwMidiEvent_BlockSize(count) / 4, 0) {
        event().time = time;
        event().message = KWMIDIEVENT_LONG | count;
        std::memcpy(KwMidiEvent_Bytes(&event()), bytes, count);
    }
    template <size_t N>
    LongMidiEvent(DWORD time, const BYTE (&bytes)[N]) : LongMidiEvent(time, bytes, N) {}
    KWMIDIEVENT& event() { return *reinterpret_cast<KWMIDIEVENT*>(words_.data()); }

private:
    std::vector<DWORD> words_;
};
