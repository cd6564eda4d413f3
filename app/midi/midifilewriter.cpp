// The MIDI file writer: the header, each track's events with running status and the note-offs
// made from note durations, the end of track, the RMID wrapping, and the write through a
// temporary file renamed over the target. UI thread.
#include "app/midi/midifilewriter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "app/base/appbase.h"
#include "app/midi/midifilereader.h"
#include "app/midi/miditrackhost.h"
#include "kernel/foundation/errors.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace {

constexpr UINT kNewTrackNameText = 2293;  // "New MIDI Track"
// Seven bits in each of four bytes give 28 bits. TrackWriter::Delta splits longer gaps by this
// limit before it calls PutVlq.
constexpr DWORD kMaxDelta = 0x0FFFFFFF;   // the largest four-byte quantity

// Takes seven-bit groups from the low end, then writes them highest first with bit 7 set on all
// but the last. For 200 (0xC8) the groups are 0x48 and 0x01, so the bytes are 81 48. The do loop
// makes zero come out as one 00 byte.
void PutVlq(std::vector<BYTE>& b, DWORD v) {
    BYTE groups[4];
    int n = 0;
    do {
        groups[n++] = BYTE(v & 0x7F);
        v >>= 7;
    } while (v && n < 4);
    while (n > 1) b.push_back(BYTE(groups[--n] | 0x80));
    b.push_back(groups[0]);
}

// Overwrites four bytes that must already be in the vector. Build uses it to fill in a chunk
// length once the chunk is complete.
void PutBE32(std::vector<BYTE>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (24 - 8 * i));
}

void PutLE32(std::vector<BYTE>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = BYTE(v >> (8 * i));
}

// Program ticks to file ticks, rounded half away from zero (the 64-bit form of the program's
// multiply-divide: times run to 2^32 and beyond with offsets).
LONGLONG ToFileTicks(LONGLONG t, DWORD division) {
    // The product is taken in 128 bits so that a long time multiplied by the division cannot
    // overflow. Integer division truncates toward zero, hence the half carrying the sign of p.
    // With division 480, t = 100 gives (48000 + 12288) / 24576 = 2.
    const __int128 p = static_cast<__int128>(t) * division;
    const __int128 half = KWMIDI_TICKS_PER_QUARTER / 2;
    return static_cast<LONGLONG>((p + (p < 0 ? -half : half)) / KWMIDI_TICKS_PER_QUARTER);
}

// The bytes of a stored meta event are FF, the type and then the data, with no length between
// them, so the three-byte mark is looked for at offset 2. The count of 5 is tested first to keep
// the comparison inside the event.
bool IsOwnMeta(const KWMIDIEVENT& e) {
    const BYTE* b = KwMidiEvent_Bytes(&e);
    return KwMidiEvent_IsLong(e) && KwMidiEvent_ByteCount(e) >= 5 && b[0] == 0xFF && b[1] == 0x7F &&
           std::memcmp(b + 2, KWMIDI_OWNMETA, 3) == 0;
}

}  // namespace

// The state of one track chunk being written.
struct MidiFileWriter::TrackWriter {
    std::vector<BYTE>* out = nullptr;
    DWORD division = KWMIDI_TICKS_PER_QUARTER;
    BOOL noteOffs = TRUE;
    // The last time the track may reach, in program ticks on the written time line. Clamp holds
    // events to it and Build puts the end of track there.
    LONGLONG end = 0;
    // Time of the last delta in program ticks, kept unrounded for the next difference.
    LONGLONG previous = 0;
    // Status byte a following channel event may leave out; 0 means that the next one must write
    // its own.
    BYTE running = 0;
    std::vector<KWMIDIEVENT> queue;  // note-offs still to come, in time order

    // Subtracts rounded absolute times instead of rounding each gap, so rounding errors do not add
    // up along the track. At division 480, events at 30, 60 and 90 ticks fall on file ticks 1, 1
    // and 2, giving deltas 1, 0 and 1; rounding each 30-tick gap alone would reach 3.
    void Delta(LONGLONG t) {
        LONGLONG delta = ToFileTicks(t, division) - ToFileTicks(previous, division);
        previous = t;
        // A delta beyond four bytes is carried by empty text events.
        while (delta > kMaxDelta) {
            PutVlq(*out, kMaxDelta);
            out->insert(out->end(), {0xFF, 0x01, 0x00});
            // A meta event cancels running status, so the next channel event has to repeat its
            // status byte.
            running = 0;
            delta -= kMaxDelta;
        }
        PutVlq(*out, static_cast<DWORD>(delta < 0 ? 0 : delta));
    }
    // Pulls state from before a range up to the start: with the range at 1000, an event at 400
    // becomes -600 and is written at 0. The end must not be negative, as std::clamp needs ordered
    // bounds.
    LONGLONG Clamp(LONGLONG t) const { return std::clamp<LONGLONG>(t, 0, end); }
    void Event(const KWMIDIEVENT& e, LONGLONG offset) {
        const LONGLONG t = Clamp(static_cast<LONGLONG>(e.time) + offset);
        if (KwMidiEvent_IsLong(e)) {
            const DWORD count = KwMidiEvent_ByteCount(e);
            const BYTE* b = KwMidiEvent_Bytes(&e);
            // Events that cannot be written are turned away before Delta is called. A delta with
            // no event after it would corrupt the track, and previous would move on for nothing.
            if (!count || (b[0] != 0xFF && b[0] != 0xF0 && b[0] != 0xF7)) return;
            if (b[0] == 0xFF && count < 2) return;
            Delta(t);
            // The file wants the length after the status byte, and for a meta event after its type
            // byte too. A stored track name of 16 bytes, FF 03 and 14 letters, is written as FF 03
            // 0E and the letters.
            const DWORD head = b[0] == 0xFF ? 2 : 1;
            out->insert(out->end(), b, b + head);
            PutVlq(*out, count - head);
            out->insert(out->end(), b + head, b + count);
            running = 0;
            return;
        }
        const BYTE status = KwMidiEvent_Status(e);
        if (status < 0x80) return;
        Delta(t);
        if (status >= 0xF0) {
            out->push_back(status);
            running = 0;
            return;
        }
        // Running status: a channel event with the same status as the one before it is written
        // without the byte.
        if (status != running) out->push_back(status);
        running = status;
        // Masked to seven bits, since a data byte with bit 7 set would be read as a status byte.
        out->push_back(BYTE((e.message >> 8) & 0x7F));
        const BYTE kind = status & 0xF0;
        // Program change and channel pressure have a single data byte.
        if (kind != 0xC0 && kind != 0xD0) out->push_back(BYTE((e.message >> 16) & 0x7F));
        if (kind == 0x90 && noteOffs) {
            KWMIDIEVENT off{};
            // Counted from the clamped, shifted time, so queue times are already on the written
            // time line and need no offset later. The sum is capped because the event's time field
            // has 32 bits.
            const LONGLONG at = t + e.duration;
            off.time = static_cast<DWORD>(std::min<LONGLONG>(at, 0xFFFFFFFFll));
            // Keeps the channel and the note, and moves the top byte of the note-on message into
            // the velocity place. 0x40643C90 becomes 0x00403C80: note 3C off on channel 0 with
            // velocity 40.
            off.message = DWORD(0x80 | (status & 0x0F)) | (e.message & 0xFF00) | ((e.message >> 8) & 0xFF0000);
            // Inserting after equal times keeps note-offs that fall together in the order of their
            // note-ons.
            auto pos = std::upper_bound(queue.begin(), queue.end(), off.time,
                                        [](DWORD time, const KWMIDIEVENT& x) { return time < x.time; });
            queue.insert(pos, off);
        }
    }
    // The note-offs due by `t` (all when t < 0), at their own times.
    void NoteOffsUntil(LONGLONG t) {
        size_t n = 0;
        // The queue is sorted, so the loop can stop at the first later entry. One due exactly at t
        // is included: callers run this before writing the event at t, so a note struck again at
        // that moment is first released and then started.
        while (n < queue.size() && (t < 0 || static_cast<LONGLONG>(queue[n].time) <= t)) {
            const KWMIDIEVENT off = queue[n++];
            // A note that lasts beyond the end of the track is released at the end.
            const LONGLONG at = Clamp(off.time);
            Delta(at);
            const BYTE status = KwMidiEvent_Status(off);
            if (status != running) out->push_back(status);
            running = status;
            out->push_back(BYTE(off.message >> 8));
            out->push_back(BYTE(off.message >> 16));
        }
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n));
    }
};

HRESULT MidiFileWriter::Create(MidiFileWriter** out) {
    if (!out) return E_POINTER;
    *out = new (std::nothrow) MidiFileWriter();
    if (!*out) return E_OUTOFMEMORY;
    (*out)->AddRef();
    return S_OK;
}

MidiFileWriter::~MidiFileWriter() {
    // The handle is closed first, as an open one without delete sharing would keep the temporary
    // file from being deleted. Write clears temp_ when it finishes, so the name is still set only
    // if a created file was never written out.
    CloseFile();
    if (!temp_.empty()) DeleteFileA(temp_.c_str());
    for (IKwMidiSequence* s : attached_) s->Release();
    if (source_) MidiSeq_Release(source_);
}

HRESULT MidiFileWriter::QueryInterface(REFIID iid, void** out) {
    return Answer(iid, out, IID_IKwWriteFileClass);
}

HRESULT MidiFileWriter::SetSource(MidiSeqData* seq, LONGLONG start, LONGLONG length) {
    if (!seq) return E_POINTER;
    seq = seq->Root();
    // The new reference is taken before the old one is dropped, so setting the same sequence again
    // cannot free it in between.
    MidiSeq_AddRef(seq);
    if (source_) MidiSeq_Release(source_);
    source_ = seq;
    // Both values must be valid for a range; otherwise, as with the defaults of -1, the whole
    // sequence is written.
    range_ = start >= 0 && length > 0;
    rangeStart_ = range_ ? start : 0;
    rangeLength_ = range_ ? length : 0;
    return S_OK;
}

// Accepts at most 259 characters plus the terminator. Write renames to whatever name is set at
// that time, so the name should stay the same from CreateFile to Write.
HRESULT MidiFileWriter::SetFileNameA(const char* name) {
    if (!name || std::strlen(name) >= sizeof name_) return E_INVALIDARG;
    std::strcpy(name_, name);
    return S_OK;
}

HRESULT MidiFileWriter::CloseFile() {
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
    return S_OK;
}

// Answers S_OK while a file is open and S_FALSE when there is none.
HRESULT MidiFileWriter::IsClosed() {
    return file_ == INVALID_HANDLE_VALUE ? S_FALSE : S_OK;
}

// The file written is a temporary one beside the target; the write renames it over the target.
HRESULT MidiFileWriter::CreateFile(DWORD disposition, DWORD share) {
    if (!name_[0]) return E_UNEXPECTED;
    CloseFile();
    // The file opened below is the temporary one, so an existing target has to be looked for here.
    // For every other disposition the target is simply replaced by Write.
    if (disposition == CREATE_NEW && GetFileAttributesA(name_) != INVALID_FILE_ATTRIBUTES)
        return KwErrorHandler_TranslateWin32Error(ERROR_FILE_EXISTS);
    for (int i = 0; i < 100 && file_ == INVALID_HANDLE_VALUE; ++i) {
        temp_ = std::string(name_) + ".tmp" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(i);
        // CREATE_NEW never opens a file that is already there. Only a taken name leads to the next
        // number, such as song.mid.tmp1234_1 after song.mid.tmp1234_0; any other error ends the
        // search.
        file_ = ::CreateFileA(temp_.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file_ == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (file_ == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // No file was created, so the name is dropped; the destructor would otherwise delete a
        // file of that name belonging to someone else.
        temp_.clear();
        return KwErrorHandler_TranslateWin32Error(err);
    }
    return S_OK;
}

HRESULT MidiFileWriter::SetFileName(const WCHAR* name) {
    if (!name) return E_POINTER;
    char ansi[260];
    if (!WideCharToMultiByte(CP_ACP, 0, name, -1, ansi, sizeof ansi, nullptr, nullptr)) return E_INVALIDARG;
    return SetFileNameA(ansi);
}

HRESULT MidiFileWriter::GetFileName(WCHAR* buffer, DWORD size) {
    if (!buffer || !size) return E_POINTER;
    // The size counts wide characters. A name that does not fit gives an empty string, still with
    // S_OK.
    if (!MultiByteToWideChar(CP_ACP, 0, name_, -1, buffer, static_cast<int>(size))) buffer[0] = 0;
    return S_OK;
}

HRESULT MidiFileWriter::Query(DWORD* value) {
    if (value) *value = 1;
    return S_OK;
}

HRESULT MidiFileWriter::SetStreamDescriptions(const tKWMIDISTREAMDESC* descs, DWORD count) {
    if (!descs || !count) return E_INVALIDARG;
    // Only the first description is used. A missing or short format block leaves the format and
    // division as they are and is not an error.
    if (descs[0].format && descs[0].formatSize >= 16) {
        DWORD words[4];
        std::memcpy(words, descs[0].format, sizeof words);
        format_ = words[0];
        // Bit 15 of a division marks SMPTE timing, so only 1 to 0x7FFF is taken as ticks per
        // quarter note.
        if (words[3] && words[3] < 0x8000) division_ = words[3];
    }
    return S_OK;
}

HRESULT MidiFileWriter::AttachStream(IKwMediaStream* stream) {
    if (!stream) return E_POINTER;
    IKwMidiSequence* seq = nullptr;
    const HRESULT hr = stream->QueryInterface(IID_IKwMidiSequence, reinterpret_cast<void**>(&seq));
    if (FAILED(hr)) return hr;
    try {
        // The list keeps the reference that QueryInterface returned, and the destructor releases
        // it. Each attached stream becomes one track, in the order of attaching.
        attached_.push_back(seq);
    } catch (...) {
        seq->Release();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT MidiFileWriter::WriteDirectTrack(TrackWriter& w, const MidiSeqTrack& t) {
    if (range_) {
        // A range is written shifted to 0 and ends at its length; the state before it (all
        // but notes and system messages) is written at 0, and nothing after it is written.
        w.end = rangeLength_;
    } else {
        LONGLONG start = 0;
        source_->GetStartTicks(&start);
        w.end = start + source_->length;
    }
    // The end has been set by now, so a track without events still gets its full length from
    // Build.
    if (!t.events) return S_OK;
    for (const MidiEventEntry* entry : *t.events) {
        const KWMIDIEVENT& e = *entry->event;
        if (IsOwnMeta(e)) continue;
        LONGLONG offset = 0;
        if (range_) {
            const LONGLONG time = e.time;
            // The end of the range is inclusive: an event exactly on it is written.
            if (time > rangeStart_ + rangeLength_) continue;
            if (time < rangeStart_) {
                const BYTE status = KwMidiEvent_Status(e);
                if (!KwMidiEvent_IsLong(e) && ((status & 0xF0) == 0x90 || status >= 0xF0)) continue;
                if (!KwMidiEvent_IsLong(e) && (status & 0xF0) == 0x80) continue;
            }
            // With a range starting at 24576, a note at 30000 is written at 5424, while a program
            // change at 1000 goes negative and is clamped to 0.
            offset = -rangeStart_;
        }
        // The clamp matters here: a negative time would tell NoteOffsUntil to empty the whole
        // queue.
        w.NoteOffsUntil(w.Clamp(static_cast<LONGLONG>(e.time) + offset));
        w.Event(e, offset);
    }
    return S_OK;
}

HRESULT MidiFileWriter::WriteAttachedTrack(TrackWriter& w, IKwMidiSequence* seq) {
    LONGLONG start = 0, length = 0;
    seq->GetWindow(&start, &length);
    // Events keep their place on the stream's time line instead of moving to 0, so the track ends
    // at the window's end, not at its length.
    w.end = start + length;
    // A looping window never runs out of events: it is written once through.
    const bool looping = seq->IsNotLooping() == S_FALSE ? false : true;
    if (looping) seq->SetWindow(FALSE, &start, &length);
    seq->Seek(0, KWMIDIKIND_CHANNEL | KWMIDIKIND_SYSEX);
    const KWMIDIEVENT* e = nullptr;
    LONGLONG offset = 0;
    while (seq->NextEvent(&e, &offset, TRUE, KWMIDIKIND_CHANNEL | KWMIDIKIND_SYSEX) == S_OK && e) {
        w.NoteOffsUntil(w.Clamp(static_cast<LONGLONG>(e->time) + offset));
        w.Event(*e, offset);
    }
    // Puts the caller's loop back. The read position is not restored.
    if (looping) seq->SetWindow(TRUE, &start, &length);
    return S_OK;
}

HRESULT MidiFileWriter::Build(std::vector<BYTE>* out) {
    if (!out) return E_POINTER;
    if (fileType_ != KWMIDIWRITE_SMF0 && fileType_ != KWMIDIWRITE_SMF1 && fileType_ != KWMIDIWRITE_RMID)
        return E_UNEXPECTED;
    // A direct source takes precedence; attached streams are written only when none is set.
    const size_t tracks = source_ ? static_cast<size_t>(MidiSeq_GetTrackCount(source_)) : attached_.size();
    // A file always holds its conductor track: a sequence without tracks (a file whose tracks
    // held nothing loads so) is written with an empty one, as every reader wants at least one.
    const size_t written = std::max<size_t>(tracks, 1);
    if (written > 0xFFFF) return KWMIDI_E_FORMAT;  // the header counts tracks in 16 bits
    // Format 0 holds one track: several are written as format 1.
    const DWORD format = format_ == 0 && written > 1 ? 1 : format_;
    std::vector<BYTE>& b = *out;
    b.clear();
    try {
        b.reserve(64 + written * 64);
        const BYTE header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, BYTE(format >> 8), BYTE(format), BYTE(written >> 8), BYTE(written),
                                 BYTE(division_ >> 8), BYTE(division_)};
        b.assign(header, header + sizeof header);
        for (size_t i = 0; i < written; ++i) {
            // Kept as an index because the vector may move its storage while the track grows.
            const size_t head = b.size();
            b.insert(b.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
            TrackWriter w;
            w.out = &b;
            w.division = division_;
            w.noteOffs = noteOffs_;
            if (i >= tracks) {
                static const MidiSeqTrack kEmpty{};
                if (source_) WriteDirectTrack(w, kEmpty);  // its end only
            } else if (source_) {
                WriteDirectTrack(w, *(*source_->tracks)[i]);
            } else {
                WriteAttachedTrack(w, attached_[i]);
            }
            // Pending note-offs come before the end of track, and since they are clamped to the
            // end, the last delta cannot be negative.
            w.NoteOffsUntil(-1);
            w.Delta(w.end);
            b.insert(b.end(), {0xFF, 0x2F, 0x00});
            // The length leaves out the chunk's own 8-byte head. A track holding only 00 FF 2F 00
            // adds 12 bytes and records 4.
            PutBE32(b, head + 4, static_cast<uint32_t>(b.size() - head - 8));
        }
        if (fileType_ == KWMIDIWRITE_RMID) {
            const size_t smf = b.size();
            std::vector<BYTE> riff = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'R', 'M', 'I', 'D', 'd', 'a', 't', 'a', 0, 0, 0, 0};
            // Counts the form type, the data chunk's head, the data and its pad byte. For 101
            // bytes this is 4 + 8 + 101 + 1 = 114, while the data chunk itself records 101 without
            // the pad.
            PutLE32(riff, 4, static_cast<uint32_t>(4 + 8 + smf + (smf & 1)));
            PutLE32(riff, 16, static_cast<uint32_t>(smf));
            b.insert(b.begin(), riff.begin(), riff.end());
            if (smf & 1) b.push_back(0);  // chunks are word-aligned
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT MidiFileWriter::Write() {
    // Needs a successful CreateFile first. Once the bytes have been built the file is closed
    // whatever the outcome, so another Write needs another CreateFile.
    if (file_ == INVALID_HANDLE_VALUE || temp_.empty()) return E_UNEXPECTED;
    std::vector<BYTE> bytes;
    HRESULT hr = Build(&bytes);
    if (FAILED(hr)) return hr;
    size_t done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
        // A short write carries on from where it stopped; one that puts nothing ends the loop, and
        // the byte count then shows the failure.
        if (!WriteFile(file_, bytes.data() + done, chunk, &put, nullptr) || put == 0) break;
        done += put;
    }
    // The data is flushed before the rename so that the target's name is not given to contents
    // still waiting to reach the disk. The handle is closed next because it could block the
    // rename.
    const bool written = done == bytes.size() && FlushFileBuffers(file_);
    CloseFile();
    if (!written || !MoveFileExA(temp_.c_str(), name_, MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileA(temp_.c_str());
        temp_.clear();
        return KWMIDI_E_WRITE;
    }
    temp_.clear();
    return S_OK;
}

HRESULT MidiSeq_CreateNamedNew(MidiSeqData** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    const char* name = App_GetString(kNewTrackNameText);
    if (!name || !name[0]) name = "New MIDI Track";
    const DWORD nameBytes = static_cast<DWORD>(std::min<size_t>(std::strlen(name), 255));
    MidiSeqData* seq = nullptr;
    HRESULT hr = MidiSeq_Create(&seq);
    if (FAILED(hr)) return hr;
    try {
        // DWORD storage gives the event block its alignment, and the zero fill leaves its time at
        // 0.
        std::vector<DWORD> words(KwMidiEvent_BlockSize(nameBytes + 2) / 4, 0);
        auto* meta = reinterpret_cast<KWMIDIEVENT*>(words.data());
        // The count in the message covers FF and the type byte as well as the name: 16 for a
        // 14-letter name.
        meta->message = KWMIDIEVENT_LONG | (nameBytes + 2);
        KwMidiEvent_Bytes(meta)[0] = 0xFF;
        KwMidiEvent_Bytes(meta)[1] = 0x03;
        std::memcpy(KwMidiEvent_Bytes(meta) + 2, name, nameBytes);
        for (LONG i = 0; i < 2 && SUCCEEDED(hr); ++i) {
            MidiSeqTrack* t = nullptr;
            LONG at = -1;
            hr = MidiSeq_GetTrack(seq, i, &t);
            if (hr == S_OK) hr = MidiSeq_InsertEvent(seq, &at, t, meta);
        }
    } catch (...) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) {
        MidiSeq_Release(seq);
        return hr;
    }
    *out = seq;
    return S_OK;
}

HRESULT MidiFile_WriteSequence(MidiSeqData* seq, const char* path, BOOL noteOffsFromDurations) {
    if (!seq || !path || !path[0]) return E_INVALIDARG;
    MidiFileWriter* w = nullptr;
    HRESULT hr = MidiFileWriter::Create(&w);
    if (FAILED(hr)) return hr;
    w->SetNoteOffsFromDurations(noteOffsFromDurations);
    hr = w->SetSource(seq);
    if (SUCCEEDED(hr)) hr = w->SetFileNameA(path);
    // The name has to be set before this step, and the source before Write. After a failure at any
    // step, the release below closes the file and removes the temporary one.
    if (SUCCEEDED(hr)) hr = w->CreateFile(CREATE_ALWAYS, FILE_SHARE_WRITE);
    if (SUCCEEDED(hr)) hr = w->Write();
    w->Release();
    return hr;
}

HRESULT MidiFile_WriteEmpty(const char* path) {
    if (!path || !path[0]) return E_INVALIDARG;
    MidiSeqData* seq = nullptr;
    HRESULT hr = MidiSeq_CreateNamedNew(&seq);
    if (FAILED(hr)) return hr;
    hr = MidiFile_WriteSequence(seq, path, TRUE);
    MidiSeq_Release(seq);
    return hr;
}

HRESULT MidiTrackHost_SaveMidiFile(MidiTrackHost* host, const char* path, DWORD flags, LONGLONG start,
                                   LONGLONG length) {
    if (!host || !path) return E_POINTER;
    MidiFileWriter* w = nullptr;
    HRESULT hr = MidiFileWriter::Create(&w);
    if (FAILED(hr)) return hr;
    w->SetNoteOffsFromDurations((flags & KWMIDIWRITE_NONOTEOFFS) ? FALSE : TRUE);
    w->SetFileType((flags & KWMIDIWRITE_RMID) ? KWMIDIWRITE_RMID : KWMIDIWRITE_SMF1);
    // Bit 0 wins over bit 1. Flags of 0x1010 ask for an RMID file without made note-offs in format
    // 0, which Build raises to 1 if there are several tracks.
    const DWORD format = (flags & 1) ? 1 : (flags & 2) ? 2 : 0;
    const DWORD words[4] = {format, 0, 0, static_cast<DWORD>(KWMIDI_TICKS_PER_QUARTER)};
    const tKWMIDISTREAMDESC desc = {KWFIO_STREAM_MIDI, reinterpret_cast<const BYTE*>(words), sizeof words,
                                    nullptr, 0, 0, 0};
    hr = w->SetStreamDescriptions(&desc, 1);
    if (SUCCEEDED(hr)) hr = w->SetFileNameA(path);
    // Held from reading the host's sequence until the file is written, so code that takes the same
    // lock cannot change the events meanwhile. It is entered even after an earlier failure, which
    // keeps the leave below matched.
    EnterCriticalSection(&host->lock);
    if (SUCCEEDED(hr)) hr = host->sequence ? w->SetSource(host->sequence, start, length) : E_UNEXPECTED;
    if (SUCCEEDED(hr)) hr = w->CreateFile(CREATE_ALWAYS, 0);
    if (SUCCEEDED(hr)) hr = w->Write();
    LeaveCriticalSection(&host->lock);
    w->Release();
    return hr;
}
