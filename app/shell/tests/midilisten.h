// What arrives at "Virtual MIDI In", which the platform's virtual pair feeds with what is sent
// to "Virtual MIDI Out": every message in arrival order with the input's stamp (ms) (a
// system-exclusive message as one item, its buffers joined up to its F7), and the views the program's MIDI tests read it through (by status, note-ons, notes still
// sounding). Listening starts with the object and ends with it.
#pragma once

#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

#include "platform/mmsystem.h"

namespace midilisten {

class MidiInListener {
public:
    struct Item {
        DWORD message;  // packed: status | data1 << 8 | data2 << 16; 0xF0 for system exclusive
        std::vector<BYTE> bytes;
        DWORD ms;
    };
    MidiInListener() {
        for (UINT i = 0; i < midiInGetNumDevs() && !in_; ++i) {
            MIDIINCAPSA caps{};
            if (midiInGetDevCapsA(i, &caps, sizeof caps) == MMSYSERR_NOERROR && !std::strcmp(caps.szPname, "Virtual MIDI In") &&
                midiInOpen(&in_, i, DWORD_PTR(&MidiInListener::Callback), DWORD_PTR(this), CALLBACK_FUNCTION) !=
                    MMSYSERR_NOERROR)
                in_ = nullptr;
        }
        if (!in_) return;
        // Room for a few kilobytes of system exclusive data; buffers are not queued again.
        for (auto& b : sysex_) {
            b.room.resize(kSysexRoom);
            b.header.lpData = reinterpret_cast<LPSTR>(b.room.data());
            b.header.dwBufferLength = DWORD(b.room.size());
            if (midiInPrepareHeader(in_, &b.header, sizeof b.header) == MMSYSERR_NOERROR)
                midiInAddBuffer(in_, &b.header, sizeof b.header);
        }
        midiInStart(in_);
    }
    ~MidiInListener() {
        if (!in_) return;
        midiInReset(in_);  // hands the buffers back
        midiInClose(in_);
        for (auto& b : sysex_) midiInUnprepareHeader(in_, &b.header, sizeof b.header);
    }
    MidiInListener(const MidiInListener&) = delete;
    MidiInListener& operator=(const MidiInListener&) = delete;
    bool Ok() const { return in_ != nullptr; }

    std::vector<Item> Items() {
        std::lock_guard<std::mutex> hold(lock_);
        return items_;
    }
    // The packed messages alone.
    std::vector<DWORD> All() {
        std::vector<DWORD> out;
        for (const Item& i : Items()) out.push_back(i.message);
        return out;
    }
    // The system-exclusive messages, each whole.
    std::vector<std::vector<BYTE>> SysEx() {
        std::vector<std::vector<BYTE>> out;
        for (const Item& i : Items())
            if (i.message == 0xF0) out.push_back(i.bytes);
        return out;
    }
    // Those with a status byte of `status`.
    std::vector<Item> With(BYTE status) {
        std::vector<Item> out;
        for (const Item& i : Items())
            if (!i.bytes.empty() && i.bytes[0] == status) out.push_back(i);
        return out;
    }
    // Note-ons (velocity above 0) as status | note << 8.
    std::vector<DWORD> NoteOns() {
        std::vector<DWORD> out;
        for (DWORD m : All())
            if ((m & 0xF0) == 0x90 && ((m >> 16) & 0x7F)) out.push_back(m & 0xFFFF);
        return out;
    }
    // Notes started and not ended, by status | note << 8 of their note-on. All Notes Off on a
    // channel ends every note of it.
    std::map<DWORD, int> Sounding() {
        std::map<DWORD, int> on;
        for (DWORD m : All()) {
            const DWORD kind = m & 0xF0, key = (0x90 | (m & 0x0F)) | (m & 0xFF00);
            if (kind == 0x90 && ((m >> 16) & 0x7F)) ++on[key];
            if (kind == 0x80 || (kind == 0x90 && !((m >> 16) & 0x7F))) --on[key];
            if (kind == 0xB0 && ((m >> 8) & 0x7F) == 123)
                for (auto& n : on)
                    if ((n.first & 0x0F) == (m & 0x0F)) n.second = 0;
        }
        for (auto it = on.begin(); it != on.end();) it = it->second > 0 ? std::next(it) : on.erase(it);
        return on;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        items_.clear();
    }

private:
    static void Callback(HANDLE, UINT msg, DWORD_PTR self, DWORD_PTR p1, DWORD_PTR p2) {
        auto* s = reinterpret_cast<MidiInListener*>(self);
        if (msg == MIM_LONGDATA) {
            const auto* h = reinterpret_cast<const MIDIHDR*>(p1);
            if (!h->dwBytesRecorded) return;  // handed back unused
            const auto* data = reinterpret_cast<const BYTE*>(h->lpData);
            std::lock_guard<std::mutex> hold(s->lock_);
            // A message longer than one buffer goes on in the next.
            if (s->items_.empty() || s->items_.back().message != 0xF0 || s->items_.back().bytes.back() == 0xF7)
                s->items_.push_back({0xF0, {}, DWORD(p2)});
            s->items_.back().bytes.insert(s->items_.back().bytes.end(), data, data + h->dwBytesRecorded);
            return;
        }
        if (msg != MIM_DATA) return;
        const DWORD m = DWORD(p1);
        const BYTE status = BYTE(m);
        const size_t n = status >= 0xF8 ? 1 : (status == 0xF1 || status == 0xF3 || (status & 0xE0) == 0xC0) ? 2 : 3;
        std::vector<BYTE> bytes;
        for (size_t i = 0; i < n; ++i) bytes.push_back(BYTE(m >> (8 * i)));
        std::lock_guard<std::mutex> hold(s->lock_);
        s->items_.push_back({m, std::move(bytes), DWORD(p2)});
    }
    static constexpr size_t kSysexRoom = 512;
    struct SysexBuffer {
        MIDIHDR header{};
        std::vector<BYTE> room;
    };
    HMIDIIN in_ = nullptr;
    SysexBuffer sysex_[8];
    std::mutex lock_;
    std::vector<Item> items_;
};

}  // namespace midilisten
