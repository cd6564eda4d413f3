// The MIDI file reader: the container (bare SMF or RMID), the header, each track chunk parsed
// into events of the sequence model, and the finish that numbers them and completes the
// conductor track. Every read is bounded by the bytes the file holds; nothing is allocated for
// a stated size before that size is known to be inside the file. UI thread.
#include "app/midi/midifilereader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "app/base/prefs.h"
#include "app/base/musictext.h"
#include "app/midi/midifilestream.h"
#include "app/project/model/currentproject.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/printf.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace {

// Load finds where the SMF bytes lie in the file and reads them into one buffer; Parse checks the
// header, cuts the data into track chunks and hands them to ParseTrack, and Finish runs last over
// the collected tracks. Track records and events live in one heap owned by the reader, while each
// track's event vector is an ordinary C++ object that has to be deleted separately. A step that
// fails returns its error and leaves the half-built tracks to FreeTracks, which Load and the
// destructor call. Once tracks exist, CreateStream and OpenStream hand out streams over them.
constexpr DWORD kMaxLongCount = 0xFFFFFF;  // a long event's byte count lives in 24 bits
// Keeps the SMF size within a DWORD, since Load reads the whole of it with a single ReadFile call.
constexpr ULONGLONG kMaxFileBytes = 0x7FFFFFFF;

// Numbers in an SMF are stored high byte first; bytes 00 00 01 E0 give 480.
uint32_t BE32(const BYTE* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
// The RIFF container stores its sizes low byte first, the reverse of the SMF inside it.
uint32_t LE32(const BYTE* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A variable-length quantity of at most 4 bytes that ends before `end`.
bool ReadVlq(const BYTE*& p, const BYTE* end, DWORD* value) {
    DWORD v = 0;
    for (int i = 0; i < 4; ++i) {
        if (p >= end) return false;
        const BYTE b = *p++;
        v = (v << 7) | (b & 0x7F);
        if (!(b & 0x80)) {
            *value = v;
            return true;
        }
    }
    // A fourth byte that still has its top bit set lands here: the quantity would need a fifth.
    return false;
}

// One event in the reader's heap: the head, and a long event's bytes in place after it.
class EventMaker {
public:
    MidiEventEntry* Short(tKWLIST* heap, DWORD time, LONG source, DWORD message) {
        KWMIDIEVENT e{};
        e.time = time;
        e.flags = 1;
        e.owner2 = static_cast<DWORD>(source);
        // The message holds the status in its low byte, then the two data bytes; the top byte
        // stays 0 until a note-off fills it in.
        e.message = message;
        return MidiSeq_NewEntry(heap, &e);
    }
    // Joins two pieces, the lead bytes (F0 or F7, or FF and the type) and the data from the file,
    // into one event. The length quantity from the file is not stored; the event's own byte count
    // replaces it.
    MidiEventEntry* Long(tKWLIST* heap, DWORD time, LONG source, const BYTE* head, DWORD headBytes, const BYTE* data,
                         DWORD dataBytes) {
        const DWORD count = headBytes + dataBytes;
        try {
            // Building in DWORDs gives the event head its alignment, and the one vector is reused
            // for the events that follow. The fill with 0 also clears the fields not set below.
            words_.assign(KwMidiEvent_BlockSize(count) / 4, 0);
        } catch (...) {
            // Running out of memory becomes a null entry, which Append and InsertAtZero report as
            // false.
            return nullptr;
        }
        auto* e = reinterpret_cast<KWMIDIEVENT*>(words_.data());
        e->time = time;
        e->flags = 1;
        e->owner2 = static_cast<DWORD>(source);
        e->message = KWMIDIEVENT_LONG | count;
        std::memcpy(KwMidiEvent_Bytes(e), head, headBytes);
        if (dataBytes) std::memcpy(KwMidiEvent_Bytes(e) + headBytes, data, dataBytes);
        return MidiSeq_NewEntry(heap, e);
    }

private:
    std::vector<DWORD> words_;
};

// Takes over the entry: it ends up in the track's list or is given back to the heap. A null entry,
// from a failed allocation in EventMaker, is passed on as false, so callers can nest the two
// calls.
bool Append(MidiSeqTrack* t, MidiEventEntry* e) {
    if (!e) return false;
    try {
        t->events->push_back(e);
    } catch (...) {
        MIDIHeap_Free(t->heap, e);
        return false;
    }
    return true;
}

// Inserts at time 0 after the events already there (meta events join no bank/program group).
bool InsertAtZero(MidiSeqTrack* t, MidiEventEntry* e) {
    if (!e) return false;
    auto& list = *t->events;
    // The search stops at the first event later than 0, so a run of calls keeps its order: a
    // second inserted event lands behind the first.
    auto at = std::find_if(list.begin(), list.end(), [](const MidiEventEntry* x) { return x->event->time > 0; });
    try {
        list.insert(at, e);
    } catch (...) {
        MIDIHeap_Free(t->heap, e);
        return false;
    }
    return true;
}

// A stored meta event starts with FF and its type, with the data straight after. The count is
// tested first because a long event may hold a single byte.
bool IsMeta(const KWMIDIEVENT& e, BYTE type) {
    return KwMidiEvent_IsLong(e) && KwMidiEvent_ByteCount(e) >= 2 && KwMidiEvent_Bytes(&e)[0] == 0xFF &&
           KwMidiEvent_Bytes(&e)[1] == type;
}

// The lengths are compared first, so memcmp never runs past the shorter of the two.
bool Equals(const KWMIDIEVENT& e, const BYTE* bytes, DWORD n) {
    return KwMidiEvent_ByteCount(e) == n && std::memcmp(KwMidiEvent_Bytes(&e), bytes, n) == 0;
}

// Text in the file has no terminator, so one is added. Longer text is cut to 259 bytes, and dest
// must have room for 260.
void CopyName(char* dest, const BYTE* text, DWORD n) {
    const DWORD k = std::min<DWORD>(n, 259);
    std::memcpy(dest, text, k);
    dest[k] = 0;
}

}  // namespace

// Half the divisor is added away from zero before the truncating division: 7 × 1 / 2 becomes (7 +
// 1) / 2 = 4, and -7 × 1 / 2 becomes (-7 - 1) / 2 = -4. The sign of c does not matter to that
// step, since half is taken from its magnitude.
LONG Midi_MulDivRound(LONG a, LONG b, LONG c) {
    if (c == 0) return 0;
    const LONGLONG p = static_cast<LONGLONG>(a) * b;
    // c is widened before it is negated, as the negative of the smallest LONG does not fit in a
    // LONG.
    const LONGLONG half = (c < 0 ? -static_cast<LONGLONG>(c) : c) / 2;
    const LONGLONG q = (p + (p < 0 ? -half : half)) / c;
    return static_cast<LONG>(std::clamp<LONGLONG>(q, INT32_MIN, INT32_MAX));
}

HRESULT MidiFileReader::Create(MidiFileReader** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) MidiFileReader();
    if (!*out) return E_OUTOFMEMORY;
    (*out)->AddRef();
    return S_OK;
}

MidiFileReader::~MidiFileReader() {
    Close();
    FreeTracks();
}

// Can be called at any time and more than once. It affects only the file handle; parsed tracks
// stay usable.
void MidiFileReader::Close() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    flags &= ~KWMIDIFILE_OPEN;
}

void MidiFileReader::FreeTracks() {
    // The track records lie in the heap themselves, so their vectors have to be deleted before the
    // heap is destroyed.
    for (MidiSeqTrack* t : tracks) delete t->events;  // the blocks go with the heap
    tracks.clear();
    if (heap) MIDIHeap_Destroy(heap);
    heap = nullptr;
    length = KWMIDI_BAR_TICKS;
    defaultEnd = KWMIDI_BAR_TICKS;
}

// Reading goes through hr rather than early returns, so that once the file is open every failure
// reaches the one cleanup near the end. The reader can be loaded again; tracks of an earlier load
// are freed first.
HRESULT MidiFileReader::Load(const char* path, BOOL keepOpen) {
    if (!path || !path[0]) return E_INVALIDARG;
    if (flags & KWMIDIFILE_LOADED) FreeTracks();
    Close();
    flags &= ~(KWMIDIFILE_LOADED | KWMIDIFILE_RMID);
    // A longer path is cut in the stored copy only; the file is opened by the full path. The last
    // byte is left alone and keeps its initial 0 as terminator.
    std::strncpy(fileName, path, sizeof fileName - 1);
    file_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) return KWMIDI_E_OPEN;
    flags |= KWMIDIFILE_OPEN;
    HRESULT hr = S_OK;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file_, &size) || size.QuadPart < 0) hr = KWMIDI_E_READ;
    const ULONGLONG fileSize = SUCCEEDED(hr) ? static_cast<ULONGLONG>(size.QuadPart) : 0;
    // Each read sets its own absolute position, so the order of reads does not matter. A short
    // read counts as a failure.
    auto readAt = [&](ULONGLONG at, void* buffer, DWORD bytes) {
        LARGE_INTEGER pos{};
        pos.QuadPart = static_cast<LONGLONG>(at);
        DWORD got = 0;
        return SetFilePointerEx(file_, pos, nullptr, FILE_BEGIN) && ReadFile(file_, buffer, bytes, &got, nullptr) &&
               got == bytes;
    };
    // The container: a bare SMF is the whole file; an RMID holds it in its "data" chunk. Any
    // other file is refused on its first 12 (RIFF) or 4 bytes.
    ULONGLONG smfAt = 0, smfSize = fileSize;
    BYTE head[12] = {};
    // A file too short for a signature is reported as not MIDI rather than as a read error, which
    // lets MidiFile_OpenReader pass it on as having no reader.
    if (SUCCEEDED(hr) && (fileSize < 4 || !readAt(0, head, 4))) hr = KWMIDI_E_NOTMIDI;
    if (SUCCEEDED(hr) && std::memcmp(head, "RIFF", 4) == 0) {
        // 20 bytes are the 12 of the RIFF header and 8 for the head of one chunk.
        if (fileSize < 20 || !readAt(0, head, 12) || std::memcmp(head + 8, "RMID", 4) != 0) {
            hr = KWMIDI_E_NOTMIDI;
        } else {
            flags |= KWMIDIFILE_RMID;
            // The RIFF size leaves out its own first 8 bytes. Adding them in 64 bits keeps a size
            // near 0xFFFFFFFF from wrapping to a small one.
            const ULONGLONG riffEnd = std::min<ULONGLONG>(fileSize, 8ull + LE32(head + 4));
            ULONGLONG at = 12;
            // Set in advance, so that leaving the loop without a "data" chunk is a failure;
            // finding one sets it back to S_OK.
            hr = KWMIDI_E_NOTMIDI;
            while (at + 8 <= riffEnd) {
                BYTE chunk[8];
                if (!readAt(at, chunk, 8)) break;
                const ULONGLONG size32 = LE32(chunk + 4);
                if (std::memcmp(chunk, "data", 4) == 0) {
                    // The stated size is only believed as far as the file goes.
                    smfAt = at + 8;
                    // The loop condition puts smfAt at or below fileSize, so the subtraction
                    // cannot go negative.
                    smfSize = std::min<ULONGLONG>(size32, fileSize - smfAt);
                    hr = S_OK;
                    break;
                }
                // RIFF chunks are padded to an even size: one of 5 bytes takes 8 + 5 + 1 = 14.
                // Each step is at least 8, so the walk ends even on empty chunks.
                at += 8 + size32 + (size32 & 1);
            }
        }
    }
    if (SUCCEEDED(hr) && smfSize > kMaxFileBytes) hr = KWMIDI_E_DAMAGED;
    // The signature is checked before the buffer is allocated, so a large file of another kind
    // costs only a few small reads.
    if (SUCCEEDED(hr) && (smfSize < 4 || !readAt(smfAt, head, 4) || std::memcmp(head, "MThd", 4) != 0))
        hr = KWMIDI_E_NOTMIDI;
    std::vector<BYTE> smf;
    if (SUCCEEDED(hr)) {
        try {
            smf.resize(static_cast<size_t>(smfSize));
        } catch (...) {
            hr = E_OUTOFMEMORY;
        }
    }
    if (SUCCEEDED(hr) && !readAt(smfAt, smf.data(), static_cast<DWORD>(smf.size()))) hr = KWMIDI_E_READ;
    // Has to be set before Parse, which passes it to Finish for the source record. For an RMID it
    // is the size of the whole container, not of the SMF inside.
    fileSize_ = fileSize;
    if (SUCCEEDED(hr)) hr = Parse(smf.data(), smf.size());
    if (hr == S_FALSE) hr = KWMIDI_E_NOTMIDI;
    // Nothing of a failed load is kept: tracks parsed before the damage was met go too.
    if (FAILED(hr)) {
        FreeTracks();
        Close();
        flags &= ~(KWMIDIFILE_LOADED | KWMIDIFILE_OPEN);
        return hr;
    }
    flags |= KWMIDIFILE_LOADED;
    // The events were built from the buffer, so the tracks do not need the open file.
    if (!keepOpen) Close();
    return S_OK;
}

// The new track is not yet in the tracks list, so FreeTracks cannot see it. Until it is added, the
// caller must delete its event vector on every way out; the record itself goes with the heap.
HRESULT MidiFileReader::NewTrack(LONG source, MidiSeqTrack** out) {
    void* block = nullptr;
    if (FAILED(MIDIHeap_Alloc(heap, &block, sizeof(MidiSeqTrack))) || !block) return E_OUTOFMEMORY;
    auto* t = static_cast<MidiSeqTrack*>(block);
    std::memset(t, 0, sizeof *t);
    t->events = new (std::nothrow) std::vector<MidiEventEntry*>();
    if (!t->events) {
        MIDIHeap_Free(heap, t);
        return E_OUTOFMEMORY;
    }
    t->heap = heap;
    t->sourceTrack = source;
    // With highNote at 0 from the memset, these are the starting points for the minimum and
    // maximum, and the first note sets both.
    t->lowNote = 127;
    t->fromFile = 1;
    *out = t;
    return S_OK;
}

HRESULT MidiFileReader::Parse(const BYTE* smf, size_t size) {
    // Also destroys the old heap, which the pointer would otherwise lose when a new one is created
    // below.
    FreeTracks();
    title[0] = 0;
    tempo = 500000;
    flags &= ~(KWMIDIFILE_GMON | KWMIDIFILE_GSRESET | KWMIDIFILE_XGON);
    if (!smf || size < 8 || std::memcmp(smf, "MThd", 4) != 0) return KWMIDI_E_NOTMIDI;
    // The header must state exactly 6 data bytes, which with the 8 bytes of chunk head makes the
    // 14 read here.
    if (BE32(smf + 4) != 6 || size < 14) return KWMIDI_E_DAMAGED;
    format = (DWORD(smf[8]) << 8) | smf[9];
    headerTracks = (DWORD(smf[10]) << 8) | smf[11];
    division = (DWORD(smf[12]) << 8) | smf[13];
    // Ticks per quarter note only: a time-code (SMPTE) division is a format this reader does
    // not play, never read as a huge tick count; a division of 0 is damage.
    if (division & 0x8000) return KWMIDI_E_FORMAT;
    if (division == 0) return KWMIDI_E_DAMAGED;
    if (format > 1) return KWMIDI_E_FORMAT;
    if (format == 1 && headerTracks == 0) return KWMIDI_E_DAMAGED;
    HRESULT hr = MIDIHeap_Create(&heap, 8192);
    if (FAILED(hr)) return hr;

    // Track chunks, each stepped over by its stated length (no further than the data goes);
    // chunks of other kinds are passed over.
    struct Chunk {
        const BYTE* data;
        size_t size;
    };
    std::vector<Chunk> chunks;
    size_t at = 14;
    // A format 0 file has one track whatever its header says. For format 1 the count is an upper
    // limit: the file may hold fewer chunks, and further ones are ignored.
    const DWORD wanted = format == 0 ? 1 : headerTracks;
    while (chunks.size() < wanted && at + 8 <= size) {
        const size_t stated = BE32(smf + at + 4);
        const size_t body = at + 8;
        const size_t avail = size - body;
        // The loop condition keeps avail from going negative, and the smaller value keeps both the
        // chunk and the next position inside the data. A cut-off chunk is still parsed; ParseTrack
        // then refuses it if its end-of-track event is gone.
        const size_t n = std::min(stated, avail);
        if (std::memcmp(smf + at, "MTrk", 4) == 0) {
            try {
                chunks.push_back({smf + body, n});
            } catch (...) {
                return E_OUTOFMEMORY;
            }
        }
        at = body + n;
    }

    const auto add = [&](MidiSeqTrack* t) -> HRESULT {
        try {
            tracks.push_back(t);
        } catch (...) {
            // The track never reached the list, so its vector has to be deleted here.
            delete t->events;
            return E_OUTOFMEMORY;
        }
        return S_OK;
    };
    if (format == 1) {
        for (size_t i = 0; i < chunks.size(); ++i) {
            MidiSeqTrack* t = nullptr;
            hr = NewTrack(static_cast<LONG>(i), &t);
            if (FAILED(hr)) return hr;
            WORD used = 0;
            hr = ParseTrack(chunks[i].data, chunks[i].size, static_cast<LONG>(i), true, true, 0xFFFF, t, &used);
            if (FAILED(hr) || t->events->empty()) {
                delete t->events;
                if (FAILED(hr)) return hr;
                continue;  // a track without events is left out
            }
            t->channel = 0;
            // One channel used gives that channel, none gives 0, several give -1. The test below
            // clears the lowest set bit: 0x0004 leaves 0, so the track is on channel 2, while
            // 0x0005 leaves 0x0004, so it is mixed.
            for (int c = 0; c < 16; ++c)
                if (used == (1u << c)) t->channel = c;
            if (used && (used & (used - 1))) t->channel = -1;
            if (FAILED(hr = add(t))) return hr;
        }
    } else if (!chunks.empty()) {
        // Format 0: the meta and system exclusive events, then one track per channel used.
        for (int pass = -1; pass < 16; ++pass) {
            MidiSeqTrack* t = nullptr;
            hr = NewTrack(pass + 1, &t);
            if (FAILED(hr)) return hr;
            WORD used = 0;
            const bool conductor = pass < 0;
            hr = ParseTrack(chunks[0].data, chunks[0].size, pass + 1, conductor, conductor,
                            conductor ? WORD(0) : WORD(1u << pass), t, &used);
            if (FAILED(hr) || t->events->empty()) {
                delete t->events;
                if (FAILED(hr)) return hr;
                continue;
            }
            t->channel = conductor ? -1 : pass;
            if (FAILED(hr = add(t))) return hr;
        }
    }
    // After a Load this is the file's size; for bytes parsed straight from memory it is their
    // count.
    return Finish(fileSize_ ? fileSize_ : size);
}

// Reads events until the end-of-track event and adds those selected by keepMeta, keepSysex and the
// channel mask to t. Skipped events are still decoded in full, as the next one can only be found
// behind them. Notes are stored as single events with a duration, so note-offs never appear in the
// list.
HRESULT MidiFileReader::ParseTrack(const BYTE* data, size_t size, LONG source, bool keepMeta, bool keepSysex,
                                   WORD channels, MidiSeqTrack* t, WORD* used) {
    static constexpr BYTE kGmOn[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    static constexpr BYTE kGsReset[] = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x00, 0x41, 0xF7};
    static constexpr BYTE kXgOn[] = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7};
    EventMaker make;
    // Indexed by channel × 128 + key. It points at the entries themselves, not into the event
    // vector, so it stays valid when that vector grows.
    std::vector<MidiEventEntry*> waiting(16 * 128, nullptr);  // note-ons still without their note-off
    const BYTE* p = data;
    const BYTE* const end = data + size;
    ULONGLONG sum = 0;
    BYTE running = 0;
    for (;;) {
        if (p >= end) return KWMIDI_E_DAMAGED;  // the data ended before the end-of-track event
        DWORD delta = 0;
        if (!ReadVlq(p, end, &delta) || p >= end) return KWMIDI_E_DAMAGED;
        sum += delta;  // at most 2^28 a step over fewer steps than bytes: no overflow
        // The time is scaled from the running total, not delta by delta, so rounding errors do not
        // add up. Half the division is added to round to nearest; a sum equal to the division
        // gives exactly KWMIDI_TICKS_PER_QUARTER.
        const unsigned __int128 scaled = static_cast<unsigned __int128>(sum) * KWMIDI_TICKS_PER_QUARTER + division / 2;
        const unsigned __int128 ticks = scaled / division;
        if (ticks > 0xFFFFFFFFu) return KWMIDI_E_DAMAGED;  // past the 32-bit time of an event
        const DWORD time = static_cast<DWORD>(ticks);
        const BYTE b = *p++;
        if (b == 0xF0 || b == 0xF7) {
            // System exclusive and meta events end running status, so a data byte after them has
            // nothing to run on.
            running = 0;
            DWORD n = 0;
            // The extra 1 is the lead byte, which counts towards the stored event's size.
            if (!ReadVlq(p, end, &n) || n > static_cast<size_t>(end - p) || n + 1 > kMaxLongCount)
                return KWMIDI_E_DAMAGED;
            if (n && keepSysex) {
                MidiEventEntry* e = make.Long(heap, time, source, &b, 1, p, n);
                if (!Append(t, e)) return E_OUTOFMEMORY;
                // The patterns are compared with the stored form, which has the lead byte but not
                // the length from the file. Each must match a whole event, so a message split over
                // several events sets no flag.
                const KWMIDIEVENT& ev = *e->event;
                if (Equals(ev, kGmOn, sizeof kGmOn)) flags |= KWMIDIFILE_GMON;
                if (Equals(ev, kGsReset, sizeof kGsReset)) flags |= KWMIDIFILE_GSRESET;
                if (Equals(ev, kXgOn, sizeof kXgOn)) flags |= KWMIDIFILE_XGON;
            }
            p += n;
            continue;
        }
        if (b == 0xFF) {
            running = 0;
            if (p >= end) return KWMIDI_E_DAMAGED;
            const BYTE type = *p++;
            DWORD n = 0;
            if (!ReadVlq(p, end, &n)) return KWMIDI_E_DAMAGED;
            // The only successful way out. The track's length is the time of this event, which may
            // lie after the last note, and bytes left in the chunk are ignored.
            if (type == 0x2F) {
                t->length = time;
                t->start = 0;
                return S_OK;
            }
            if (n > static_cast<size_t>(end - p) || n + 2 > kMaxLongCount) return KWMIDI_E_DAMAGED;
            if (!n) continue;
            // The first name in source track 0 becomes the title of the file, any other the name
            // of its track. This happens even when meta events are not kept, so in a format 0 file
            // the channel tracks take their names from it too.
            if (type == 0x03) {
                if (source == 0 && !title[0])
                    CopyName(title, p, n);
                else
                    CopyName(t->name, p, n);
            }
            if (keepMeta) {
                const BYTE mh[2] = {0xFF, type};
                if (!Append(t, make.Long(heap, time, source, mh, 2, p, n))) return E_OUTOFMEMORY;
            }
            p += n;
            continue;
        }
        BYTE status = 0, d1 = 0;
        if (b & 0x80) {
            if (p >= end) return KWMIDI_E_DAMAGED;
            status = b;
            d1 = *p++;
            running = status;
        } else {
            // Only the one byte is dropped; reading goes on with the next delta.
            if (!running) continue;  // a data byte with no status to run on is dropped
            status = running;
            d1 = b;
        }
        if (status >= 0xF1) continue;  // system messages in a file are dropped, data and all
        // The mask keeps the key within 0 to 127, and with it the index into waiting.
        d1 &= 0x7F;
        const BYTE kind = status & 0xF0;
        const int ch = status & 0x0F;
        BYTE d2 = 0;
        // Program change and channel pressure carry one data byte, the other channel messages two.
        if (kind != 0xC0 && kind != 0xD0) {
            if (p >= end) return KWMIDI_E_DAMAGED;
            d2 = *p++ & 0x7F;
        }
        // Tested only after the data bytes have been consumed, or the next delta would be read
        // from the middle of this message.
        if (!((channels >> ch) & 1)) continue;
        *used |= static_cast<WORD>(1u << ch);
        MidiEventEntry*& wait = waiting[ch * 128 + d1];
        // A note-on with velocity 0 is the usual way to end a note under running status.
        const bool noteOff = kind == 0x80 || (kind == 0x90 && d2 == 0);
        if (noteOff) {
            // The note-on takes the length and, in its top byte, the release velocity. For 90 3C
            // 64 at 0 and 80 3C 40 at 480, the duration becomes 480 and the message goes from
            // 0x00643C90 to 0x40643C90. A note-off with no note waiting is dropped.
            if (wait) {
                wait->event->duration = time - wait->event->time;
                wait->event->message = (wait->event->message & 0x00FFFFFF) | (DWORD(kind == 0x80 ? d2 : 0) << 24);
                wait = nullptr;
            }
            continue;
        }
        if (kind == 0x90) {
            t->highNote = std::max<DWORD>(t->highNote, d1);
            t->lowNote = std::min<DWORD>(t->lowNote, d1);
            // The same key struck again while it still sounds ends the earlier note here, as the
            // table has room for one note per key and channel.
            if (wait) {
                wait->event->duration = time - wait->event->time;
                wait->event->message = (wait->event->message & 0x00FFFFFF) | (DWORD(d2) << 24);
            }
        }
        MidiEventEntry* e = make.Short(heap, time, source, status | (DWORD(d1) << 8) | (DWORD(d2) << 16));
        if (!Append(t, e)) return E_OUTOFMEMORY;
        if (kind == 0x90) wait = e;
    }
}

// Runs once all tracks are in the list, because index and owner are positions in it and tracks
// without events have been left out by then.
HRESULT MidiFileReader::Finish(ULONGLONG fileSize) {
    bool tempoSeen = false;
    EventMaker make;
    for (size_t i = 0; i < tracks.size(); ++i) {
        MidiSeqTrack* t = tracks[i];
        t->index = static_cast<LONG>(i);
        for (size_t j = 0; j < t->events->size(); ++j) {
            MidiEventEntry* e = (*t->events)[j];
            e->index = static_cast<LONG>(j);
            e->event->owner = static_cast<DWORD>(i);
            // The first tempo in track order counts. Its 5 bytes are FF, the type and three data
            // bytes, high byte first: 07 A1 20 is 500000 microseconds per quarter note.
            if (!tempoSeen && IsMeta(*e->event, 0x51) && KwMidiEvent_ByteCount(*e->event) == 5) {
                const BYTE* d = KwMidiEvent_Bytes(e->event) + 2;
                const DWORD us = (DWORD(d[0]) << 16) | (DWORD(d[1]) << 8) | d[2];
                // A tempo of 0 is passed over, since InfoText divides by this value.
                if (us) tempo = us;
                tempoSeen = true;
            }
        }
        t->eventCount = static_cast<LONG>(t->events->size());
    }
    if (!tracks.empty()) {
        MidiSeqTrack* t0 = tracks[0];
        t0->channel = -1;
        bool hasTempo = false, hasTimeSig = false, hasKey = false, hasSource = false;
        for (const MidiEventEntry* e : *t0->events) {
            const KWMIDIEVENT& ev = *e->event;
            hasTempo |= IsMeta(ev, 0x51);
            hasTimeSig |= IsMeta(ev, 0x58);
            hasKey |= IsMeta(ev, 0x59);
            // The count of 6 covers the FF, the type, the three marker bytes and the byte after
            // them, all read here. A record already present is not added a second time.
            hasSource |= IsMeta(ev, 0x7F) && KwMidiEvent_ByteCount(ev) >= 6 &&
                         std::memcmp(KwMidiEvent_Bytes(&ev) + 2, KWMIDI_OWNMETA, 3) == 0 &&
                         KwMidiEvent_Bytes(&ev)[5] == 0x04;
        }
        const LONG src = t0->sourceTrack;
        const auto meta = [&](BYTE type, const BYTE* data, DWORD n) {
            const BYTE mh[2] = {0xFF, type};
            return InsertAtZero(t0, make.Long(heap, 0, src, mh, 2, data, n));
        };
        static constexpr BYTE kTempo[] = {0x07, 0xA1, 0x20};
        static constexpr BYTE kTimeSig[] = {0x04, 0x02, 0x18, 0x04};
        static constexpr BYTE kKey[] = {0x00, 0x00};
        if (!hasTempo) {
            if (!meta(0x51, kTempo, sizeof kTempo)) return E_OUTOFMEMORY;
            // Keeps the field in step with the event just inserted, even if a later track holds a
            // tempo of its own.
            tempo = 500000;
        }
        if (!hasTimeSig && !meta(0x58, kTimeSig, sizeof kTimeSig)) return E_OUTOFMEMORY;
        if (!hasKey && !meta(0x59, kKey, sizeof kKey)) return E_OUTOFMEMORY;
        if (!hasSource) {
            // The name starts at byte 5, and strncpy fills the rest of its 262 bytes with zeros.
            // The file size follows at byte 268, low byte first and held at 0xFFFFFFFF for larger
            // files.
            BYTE d[KWMIDI_SOURCEMETA_BYTES] = {0x00, 0x01, 0x0B, 0x04, 0x00};
            std::strncpy(reinterpret_cast<char*>(d + 5), fileName, 262);
            const DWORD sz = fileSize > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(fileSize);
            d[268] = BYTE(sz);
            d[269] = BYTE(sz >> 8);
            d[270] = BYTE(sz >> 16);
            d[271] = BYTE(sz >> 24);
            d[272] = BYTE(format);
            d[273] = BYTE(headerTracks);
            if (!meta(0x7F, d, sizeof d)) return E_OUTOFMEMORY;
        }
        // The inserted events have shifted those behind them, so the numbers given in the first
        // loop no longer hold for this track.
        for (size_t j = 0; j < t0->events->size(); ++j) {
            (*t0->events)[j]->index = static_cast<LONG>(j);
            (*t0->events)[j]->event->owner = 0;
        }
        t0->eventCount = static_cast<LONG>(t0->events->size());
    }
    // The longest track sets the length, and the window for new streams runs from the earliest
    // start to that length, played once. With no tracks both start from 0.
    LONGLONG longest = 0, earliest = tracks.empty() ? 0 : tracks[0]->start;
    for (const MidiSeqTrack* t : tracks) {
        longest = std::max(longest, t->length);
        earliest = std::min(earliest, t->start);
    }
    MidiSeq_RoundLength(&longest);
    length = longest;
    defaultLoop = FALSE;
    defaultStart = earliest;
    defaultEnd = length;
    return S_OK;
}

// The buffer is emptied first, so an unknown kind yields an empty text. Only kind 2 returns S_OK;
// the others return S_FALSE although their text is filled in.
HRESULT MidiFileReader::InfoText(DWORD kind, char* buffer, DWORD size) const {
    if (!buffer || !size) return E_POINTER;
    buffer[0] = 0;
    if (kind == 1) {
        // The length in measures, beats and ticks of the program's position format: the
        // current project's meter, else the one new projects get.
        const tKWPROJECT* p = Project_GetCurrent();
        // The low word is the beats per measure, the high word the beat value, so 0x00040003 is
        // 3/4. If either is 0, 4/4 is used.
        const DWORD sig = p ? p->posFormat.timeSig : Prefs_Get()->posFormat.timeSig;
        MusicTextFormat f{DWORD(KWMIDI_TICKS_PER_QUARTER), WORD(sig & 0xFFFF), WORD(sig >> 16), 120.0};
        if (!f.beatsPerMeasure || !f.beatValue) f.beatsPerMeasure = f.beatValue = 4;
        char text[KW_PRINTF_MAXTEXT];
        MusicText_Ticks(text, f, length, FALSE, FALSE);
        KwStrCopyN(buffer, text, static_cast<int>(std::min<DWORD>(size, 0x7FFFFFFF)));
        return S_FALSE;
    }
    if (kind == 2) {
        KwPrintFN(buffer, size, "Type %d, %d Tracks", static_cast<int>(format), static_cast<int>(headerTracks));
        return S_OK;
    }
    if (kind == 3) {
        // Microseconds per quarter note become quarter notes per minute, rounded to three places:
        // 500000 gives 120.000 and 700000 gives 85.714.
        const double bpm = std::floor(60000000.0 / tempo * 1000 + 0.5) / 1000;
        KwPrintFN(buffer, size, "%.3f BPM", bpm);
    }
    return S_FALSE;
}

HRESULT MidiFileReader::CreateStream(LONG index, IKwMidiSequence** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // A negative index passes and means all tracks. On a merging reader a valid index opens the
    // merged stream as well.
    if (index >= static_cast<LONG>(tracks.size())) return E_INVALIDARG;
    return MidiFileStream::Create(this, merge ? -1 : index, out);
}

HRESULT MidiFileReader::QueryInterface(REFIID iid, void** out) {
    return Answer(iid, out, IID_IKwMediaFile);
}

// A merging reader offers one stream however many tracks it has, but none if it has no tracks.
HRESULT MidiFileReader::GetStreamCount(DWORD* count) {
    if (!count) return E_POINTER;
    *count = merge ? (tracks.empty() ? 0 : 1) : static_cast<DWORD>(tracks.size());
    return S_OK;
}

HRESULT MidiFileReader::GetStreamInfo(DWORD index, DWORD* type, WAVEFORMATEX*) {
    if (!type) return E_POINTER;
    DWORD n = 0;
    GetStreamCount(&n);
    if (index >= n) return E_UNEXPECTED;
    *type = KWFIO_STREAM_MIDI;
    return S_OK;
}

HRESULT MidiFileReader::OpenStream(DWORD index, REFIID iid, void** stream) {
    if (!stream) return E_POINTER;
    *stream = nullptr;
    DWORD n = 0;
    GetStreamCount(&n);
    if (index >= n) return E_INVALIDARG;
    IKwMidiSequence* seq = nullptr;
    HRESULT hr = CreateStream(static_cast<LONG>(index), &seq);
    if (FAILED(hr)) return hr;
    // The caller's reference comes from QueryInterface, so the one from CreateStream is always
    // released; if the interface is refused, that release ends the stream.
    hr = seq->QueryInterface(iid, stream);
    seq->Release();
    return hr;
}

HRESULT MidiFile_OpenReader(const char* path, IKwMediaFile** out, BOOL keepOpen, BOOL merge) {
    if (!out) return E_POINTER;
    *out = nullptr;
    MidiFileReader* r = nullptr;
    HRESULT hr = MidiFileReader::Create(&r);
    if (FAILED(hr)) return hr;
    r->merge = merge;
    hr = r->Load(path, keepOpen);
    if (FAILED(hr)) {
        // Drops the only reference, and with it the reader and its file handle.
        r->Release();
        // Not a MIDI file: the media code asks the file-format plug-ins instead.
        return hr == KWMIDI_E_NOTMIDI ? KWMIDI_E_NOREADER : hr;
    }
    *out = r;
    return S_OK;
}
