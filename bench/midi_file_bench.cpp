// MIDI files and sequences, each beside an anchor in the same run (medians of interleaved
// repetitions, KW_BENCH_REPS, default 7; the order rotated each repetition):
//  - B19, file load: a 4 MB format-1 file (16 tracks at division 480: notes with note-offs,
//    some as note-ons of velocity 0, controllers, pitch bends, program changes, texts and tempo
//    changes) and the same events merged into one format-0 track, read from the page cache by
//    the program's reader (opened, parsed, notes folded, closed) and by libsmf
//    (smf_load), each timed from the call to the parsed file (freeing it untimed). Reported:
//    the file's events (note-offs and ends of track counted) per second.
//  - B20, sequence edits: 200,000 events inserted by time into a sequence's track, in time
//    order and in random order (about four events at each time, bank selects and program
//    changes among them), then deletes: 10,000 at random indices, 1,000 from the front and
//    the rest from the end (the latest-ending event goes each time), beside two anchors
//    holding the same records: a vector that finds each place with upper_bound and a
//    std::multimap keyed by time, both with the same tie-breaks (at equal times bank select,
//    its fine part and program changes go ahead of each other as the sequence orders them).
//    Reported: ns per insert and per delete of each kind.
//  - B19, many tracks: format-1 files of 4,096, 16,384 and 65,535 (the most a header counts)
//    tracks of one note each, loaded the same way beside libsmf; reported: ms per file and
//    microseconds per track, which stay flat when the load is linear in the tracks; and the
//    same files through the program's open path (the media object made with the MIDI reader
//    start-up installs, its stream opened, one pass walked), gated on every note walked in
//    time order, in ms per file and microseconds per track.
// Gates (a failure is an error: no figures for the row, non-zero exit): B19 gives the same
// events as libsmf's reading once the file's ticks are scaled to the program's 24,576 a
// quarter and each note-off is folded into its note-on (duration and release velocity), track
// by track (format 0: the meta track and one track per channel); B20 leaves the events in the
// anchors' order, whole events compared, after the inserts and after each kind of delete, and
// the sequence's length the rounded greatest end of the anchor's events at each of those points.
// glib first: smf.h includes it inside extern "C", where its C++ parts cannot go.
#include <glib.h>
#include <smf.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "app/midi/midiengine.h"
#include "app/midi/midifilereader.h"
#include "app/midi/midiseq.h"
#include "app/project/media/media.h"
#include "app/project/model/media_services.h"
#include "app/project/model/mediastream.h"
#include "bench/harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kDivision = 480;
constexpr int kTracks = 16;  // the conductor and 15 channels
// The files' size: 4 MB, or KW_BENCH_MIDI_KB kilobytes.
size_t FileBytes() {
    const char* kb = std::getenv("KW_BENCH_MIDI_KB");
    return kb ? size_t(std::max(16, std::atoi(kb))) << 10 : size_t(4) << 20;
}

// --- the files ---

struct FileEvent {
    uint32_t time;  // file ticks
    int track;
    Bytes bytes;  // a channel message, or FF type and data (no length)
};

void Vlq(Bytes& b, uint32_t v) {
    uint8_t t[5];
    int n = 0;
    do {
        t[n++] = uint8_t(v & 0x7F);
        v >>= 7;
    } while (v);
    while (n > 1) b.push_back(uint8_t(t[--n] | 0x80));
    b.push_back(t[0]);
}

void Be32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// The events of every track in time order: the conductor's meta events, and on each channel
// track steps of two notes (one ended by a note-on of velocity 0, one by a note-off) with a
// controller, pitch bend, program change or text now and then. About FileBytes() when written.
std::vector<std::vector<FileEvent>> Compose() {
    std::vector<std::vector<FileEvent>> tracks(kTracks);
    auto meta = [](uint32_t t, int track, uint8_t type, std::initializer_list<uint8_t> data) {
        FileEvent e{t, track, {0xFF, type}};
        e.bytes.insert(e.bytes.end(), data);
        return e;
    };
    tracks[0].push_back(meta(0, 0, 0x03, {'C', 'o', 'n', 'd'}));
    tracks[0].push_back(meta(0, 0, 0x51, {0x07, 0xA1, 0x20}));
    tracks[0].push_back(meta(0, 0, 0x58, {4, 2, 24, 8}));
    tracks[0].push_back(meta(0, 0, 0x59, {0xFE, 0}));
    const int steps = int(FileBytes() / 15 / 14);
    // A few tempo changes, as songs have (libsmf recomputes every event's seconds at each one).
    for (int s = 1; s < 8; ++s) {
        const uint32_t tempo = 400000 + uint32_t(s) * 20000;
        tracks[0].push_back(
            meta(uint32_t(s * steps / 8) * 120, 0, 0x51, {uint8_t(tempo >> 16), uint8_t(tempo >> 8), uint8_t(tempo)}));
    }
    std::mt19937 rng(19);
    for (int tr = 1; tr < kTracks; ++tr) {
        const uint8_t ch = uint8_t(tr - 1);
        auto& ev = tracks[tr];
        ev.push_back(meta(0, tr, 0x03, {'T', uint8_t('a' + tr)}));
        uint32_t t = 0;
        for (int s = 0; s < steps; ++s, t += 120) {
            const uint8_t k = uint8_t(30 + rng() % 40), v = uint8_t(1 + rng() % 126);
            if (s % 64 == 0) ev.push_back({t, tr, {uint8_t(0xC0 | ch), uint8_t(s / 64 % 128)}});
            if (s % 8 == 3) ev.push_back({t, tr, {uint8_t(0xB0 | ch), 7, uint8_t(rng() % 128)}});
            if (s % 16 == 5) ev.push_back({t, tr, {uint8_t(0xE0 | ch), uint8_t(rng() % 128), uint8_t(rng() % 128)}});
            if (s % 128 == 9) ev.push_back(meta(t, tr, 0x01, {'x', uint8_t('0' + s % 10)}));
            ev.push_back({t, tr, {uint8_t(0x90 | ch), k, v}});
            ev.push_back({t, tr, {uint8_t(0x90 | ch), uint8_t(k + 50), v}});
            // 103 file ticks are 5273.6 of the program's: the scaling's rounding shows.
            ev.push_back({t + 103, tr, {uint8_t(0x90 | ch), k, 0}});
            ev.push_back({t + 103, tr, {uint8_t(0x80 | ch), uint8_t(k + 50), uint8_t(rng() % 128)}});
        }
    }
    return tracks;
}

// One track chunk from events in time order, with running status and an end of track.
void PutTrack(Bytes& out, const std::vector<FileEvent>& events, uint32_t end) {
    Bytes b;
    uint32_t at = 0;
    uint8_t running = 0;
    for (const FileEvent& e : events) {
        Vlq(b, e.time - at);
        at = e.time;
        if (e.bytes[0] == 0xFF) {
            b.push_back(0xFF);
            b.push_back(e.bytes[1]);
            Vlq(b, uint32_t(e.bytes.size() - 2));
            b.insert(b.end(), e.bytes.begin() + 2, e.bytes.end());
            running = 0;
            continue;
        }
        if (e.bytes[0] != running) b.push_back(e.bytes[0]);
        running = e.bytes[0];
        b.insert(b.end(), e.bytes.begin() + 1, e.bytes.end());
    }
    Vlq(b, end - at);
    b.insert(b.end(), {0xFF, 0x2F, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    Be32(out, uint32_t(b.size()));
    out.insert(out.end(), b.begin(), b.end());
}

struct SmfFile {
    std::string path;
    int format;
    size_t events = 0;  // as stored in the file, ends of track included
    size_t bytes = 0;
};

SmfFile WriteFile(const std::vector<std::vector<FileEvent>>& tracks, int format) {
    uint32_t end = 0;
    for (const auto& t : tracks)
        if (!t.empty()) end = std::max(end, t.back().time);
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, uint8_t(format), 0, uint8_t(format ? kTracks : 1),
                 uint8_t(kDivision >> 8), uint8_t(kDivision)};
    SmfFile f;
    f.format = format;
    if (format == 1) {
        for (const auto& t : tracks) {
            PutTrack(out, t, end);
            f.events += t.size() + 1;
        }
    } else {
        std::vector<FileEvent> all;
        for (const auto& t : tracks) all.insert(all.end(), t.begin(), t.end());
        std::stable_sort(all.begin(), all.end(), [](const FileEvent& a, const FileEvent& b) { return a.time < b.time; });
        PutTrack(out, all, end);
        f.events = all.size() + 1;
    }
    f.path = (std::filesystem::temp_directory_path() / ("kw_midibench_" + std::to_string(getpid()) + "_" +
                                                        std::to_string(format) + ".mid"))
                 .string();
    std::ofstream(f.path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    f.bytes = out.size();
    return f;
}

// --- what the gate compares: one event as the program's model holds it ---

struct Seen {
    uint32_t time;
    uint32_t message;   // status, two data bytes and a note's release velocity
    uint32_t duration;  // a note's
    Bytes bytes;        // a meta event: FF, type, data
    bool operator==(const Seen& o) const {
        return time == o.time && message == o.message && duration == o.duration && bytes == o.bytes;
    }
};
using SeenTracks = std::vector<std::vector<Seen>>;

// File ticks to the program's, rounded half up (the division is positive).
uint32_t Scale(uint64_t ticks) {
    return uint32_t((ticks * 24576 * 2 + kDivision) / (2 * kDivision));
}

// libsmf's events of one file track as the model keeps them: note-offs (and note-ons of
// velocity 0) folded into the waiting note-on of their channel and key, a second note-on of a
// waiting key ending the first, ends of track left out. `keep` picks the events of a
// format-0 file's split tracks.
std::vector<Seen> Fold(const std::vector<smf_event_t*>& events, const std::function<bool(const uint8_t*)>& keep) {
    std::vector<Seen> out;
    int waiting[16][128];
    std::memset(waiting, -1, sizeof waiting);
    for (const smf_event_t* e : events) {
        const uint8_t* b = e->midi_buffer;
        if (!keep(b)) continue;
        const uint32_t t = Scale(uint64_t(e->time_pulses));
        if (b[0] == 0xFF) {
            if (b[1] == 0x2F) continue;
            int at = 2;  // after the length's bytes
            while (b[at] & 0x80) ++at;
            Seen s{t, 0, 0, {0xFF, b[1]}};
            s.bytes.insert(s.bytes.end(), b + at + 1, b + e->midi_buffer_length);
            out.push_back(s);
            continue;
        }
        const uint8_t kind = b[0] & 0xF0, ch = b[0] & 0x0F;
        if (kind == 0x80 || kind == 0x90) {
            const bool off = kind == 0x80 || b[2] == 0;
            int& w = waiting[ch][b[1]];
            if (w >= 0) {
                out[size_t(w)].duration = t - out[size_t(w)].time;
                out[size_t(w)].message |= uint32_t(off ? (kind == 0x80 ? b[2] : 0) : b[2]) << 24;
                w = -1;
            }
            if (off) continue;
            w = int(out.size());
        }
        const bool two = kind == 0xC0 || kind == 0xD0;
        out.push_back({t, uint32_t(b[0]) | uint32_t(b[1]) << 8 | (two ? 0u : uint32_t(b[2]) << 16), 0, {}});
    }
    return out;
}

SeenTracks AnchorView(smf_t* smf, int format) {
    SeenTracks out;
    std::vector<std::vector<smf_event_t*>> tracks;
    for (int n = 1; n <= smf->number_of_tracks; ++n) {
        smf_track_t* t = smf_get_track_by_number(smf, n);
        tracks.emplace_back();
        for (int k = 1; k <= t->number_of_events; ++k) tracks.back().push_back(smf_track_get_event_by_number(t, k));
    }
    if (format == 1) {
        for (const auto& t : tracks) out.push_back(Fold(t, [](const uint8_t*) { return true; }));
        return out;
    }
    out.push_back(Fold(tracks[0], [](const uint8_t* b) { return b[0] >= 0xF0; }));
    for (int ch = 0; ch < 16; ++ch) {
        std::vector<Seen> t = Fold(tracks[0], [ch](const uint8_t* b) { return b[0] < 0xF0 && (b[0] & 0x0F) == ch; });
        if (!t.empty()) out.push_back(std::move(t));
    }
    return out;
}

// The reader's tracks, without the source-file record the reader adds to the conductor. The
// fault switches stand for a reader that truncates the tick scaling, or loses a track's last
// event.
SeenTracks OurView(const MidiFileReader* r) {
    SeenTracks out;
    for (const MidiSeqTrack* t : r->tracks) {
        out.emplace_back();
        for (const MidiEventEntry* en : *t->events) {
            const KWMIDIEVENT& e = *en->event;
            Seen s{e.time, 0, 0, {}};
            if (KwMidiEvent_IsLong(e)) {
                const BYTE* b = KwMidiEvent_Bytes(&e);
                s.bytes.assign(b, b + KwMidiEvent_ByteCount(e));
                if (s.bytes.size() > 5 && s.bytes[1] == 0x7F && std::memcmp(&s.bytes[2], KWMIDI_OWNMETA, 3) == 0) continue;
            } else {
                s.message = e.message;
                s.duration = (e.message & 0xF0) == 0x90 ? e.duration : 0;
            }
            out.back().push_back(s);
        }
    }
    if (kwbench::Fault("midifile-truncated-ticks")) {
        // Back to file ticks (exact: the scaling enlarges), then scaled down with truncation.
        auto truncated = [](uint64_t t) {
            const uint64_t file = (t * kDivision * 2 + 24576) / (2 * 24576);
            return uint32_t(file * 24576 / kDivision);
        };
        for (auto& track : out)
            for (Seen& s : track) {
                const uint32_t end = truncated(uint64_t(s.time) + s.duration);
                s.time = truncated(s.time);
                if (s.duration) s.duration = end - s.time;
            }
    }
    if (kwbench::Fault("midifile-lost-event") && !out.empty() && !out.back().empty()) out.back().pop_back();
    return out;
}

std::string Difference(const SeenTracks& got, const SeenTracks& want) {
    if (got.size() != want.size()) return std::to_string(got.size()) + " tracks, want " + std::to_string(want.size());
    for (size_t t = 0; t < got.size(); ++t) {
        const auto& g = got[t];
        const auto& w = want[t];
        for (size_t i = 0; i < std::max(g.size(), w.size()); ++i) {
            if (i < g.size() && i < w.size() && g[i] == w[i]) continue;
            char why[200];
            if (i >= g.size() || i >= w.size())
                std::snprintf(why, sizeof why, "track %zu: %zu events, want %zu", t, g.size(), w.size());
            else
                std::snprintf(why, sizeof why, "track %zu event %zu: time %u message %08x duration %u, want %u %08x %u", t, i,
                              g[i].time, g[i].message, g[i].duration, w[i].time, w[i].message, w[i].duration);
            return why;
        }
    }
    return "";
}

// smf_delete takes each track's events out from the front one at a time, each a search and
// a move of the rest: minutes for a million events. The events are freed here from the back
// (an event without a track is freed alone) and the emptied tracks left to smf_delete.
void FreeAnchor(smf_t* smf) {
    for (int n = 1; n <= smf->number_of_tracks; ++n) {
        smf_track_t* t = smf_get_track_by_number(smf, n);
        for (guint k = t->events_array->len; k-- > 0;) {
            auto* e = static_cast<smf_event_t*>(g_ptr_array_index(t->events_array, k));
            e->track = nullptr;
            smf_event_delete(e);
        }
        g_ptr_array_set_size(t->events_array, 0);
        t->number_of_events = 0;
    }
    smf_delete(smf);
}

// A format-1 file of `tracks` tracks, each one note (its on and off) within the first quarter
// note and its end of track; the first also holds the tempo, meter and key.
SmfFile WriteManyTracks(uint32_t tracks) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, uint8_t(tracks >> 8), uint8_t(tracks),
                 uint8_t(kDivision >> 8), uint8_t(kDivision)};
    SmfFile f;
    f.format = 1;
    for (uint32_t k = 0; k < tracks; ++k) {
        std::vector<FileEvent> note = {{k % 97, 0, {0x90, uint8_t(k % 128), 0x64}},
                                       {k % 97 + 60, 0, {0x80, uint8_t(k % 128), 0x00}}};
        // The first track is the conductor with what the reader would otherwise add to it.
        if (k == 0)
            note.insert(note.begin(), {{0, 0, {0xFF, 0x51, 0x07, 0xA1, 0x20}},
                                       {0, 0, {0xFF, 0x58, 0x04, 0x02, 0x18, 0x08}},
                                       {0, 0, {0xFF, 0x59, 0x00, 0x00}}});
        PutTrack(out, note, k % 97 + 60);
        f.events += note.size() + 1;
    }
    f.path = (std::filesystem::temp_directory_path() /
              ("kw_midibench_" + std::to_string(getpid()) + "_tracks" + std::to_string(tracks) + ".mid"))
                 .string();
    std::ofstream(f.path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    f.bytes = out.size();
    return f;
}

MidiFileReader* LoadOurs(const SmfFile& f) {
    IKwMediaFile* file = nullptr;
    if (FAILED(MidiFile_OpenReader(f.path.c_str(), &file, FALSE, TRUE))) return nullptr;
    return static_cast<MidiFileReader*>(file);
}

// --- B20: sequence edits ---

// 200,000 inserts and 10,000 deletes; a tenth of that when only the gates are checked (the
// sequence's edits take minutes at full size).
int Inserts() { return kwbench::GatesOnly() ? 20000 : 200000; }
int Deletes() { return Inserts() / 20; }
int FrontDeletes() { return Inserts() / 200; }
int EndDeletes() { return Inserts() - Deletes() - FrontDeletes(); }

// The bank/program group's kind: 1 bank select, 2 its fine part, 3 program change, 0 other.
int GroupKind(const KWMIDIEVENT& e) {
    if (KwMidiEvent_IsLong(e)) return 0;
    const BYTE st = BYTE(e.message), d1 = BYTE(e.message >> 8);
    if ((st & 0xF0) == 0xB0 && d1 == 0) return 1;
    if ((st & 0xF0) == 0xB0 && d1 == 32) return 2;
    return (st & 0xF0) == 0xC0 ? 3 : 0;
}

// Events of about four at each time: notes, controllers, bank selects and program changes.
std::vector<KWMIDIEVENT> EditEvents(bool ordered) {
    const int n = Inserts();
    std::vector<KWMIDIEVENT> e(size_t(n), KWMIDIEVENT{});
    std::mt19937 rng(20);
    for (int i = 0; i < n; ++i) {
        KWMIDIEVENT& x = e[size_t(i)];
        x.time = ordered ? DWORD(i / 4 * 120) : DWORD(rng() % uint32_t(n / 4) * 120);
        const DWORD ch = DWORD(i % 16), r = rng();
        switch (r % 6) {
            case 0: x.message = 0xB0 | ch | 0u << 8 | DWORD(i % 128) << 16; break;
            case 1: x.message = 0xB0 | ch | 32u << 8 | DWORD(i % 128) << 16; break;
            case 2: x.message = 0xC0 | ch | DWORD(i % 128) << 8; break;
            case 3: x.message = 0xB0 | ch | 7u << 8 | DWORD(i % 128) << 16; break;
            default:
                x.message = 0x90 | ch | DWORD(36 + i % 60) << 8 | DWORD(1 + i % 126) << 16;
                x.duration = 60 + DWORD(i % 7);
        }
        x.owner2 = DWORD(i);  // tells equal events apart in the gate
    }
    return e;
}

std::vector<LONG> DeleteIndices() {
    std::vector<LONG> d(static_cast<size_t>(Deletes()));
    std::mt19937 rng(21);
    for (int i = 0; i < Deletes(); ++i) d[size_t(i)] = LONG(rng() % uint32_t(Inserts() - i));
    return d;
}

// The events and the length after the inserts, the random deletes, the front deletes and the
// end deletes; the seconds of each of those steps.
constexpr int kSteps = 4;
const char* const kStepNames[kSteps] = {"inserts", "random deletes", "front deletes", "end deletes"};
int StepCount(int step) {
    const int counts[kSteps] = {Inserts(), Deletes(), FrontDeletes(), EndDeletes()};
    return counts[step];
}

struct Edited {
    std::vector<KWMIDIEVENT> events[kSteps];
    LONGLONG length[kSteps] = {};
    double seconds[kSteps] = {};
};

// The length rule of a sequence over plain events: the greatest end rounded up to whole
// 4-quarter bars of 24,576 ticks, at least one.
LONGLONG PlainLength(const std::vector<KWMIDIEVENT>& v) {
    LONGLONG best = 0;
    for (const KWMIDIEVENT& e : v) {
        const bool note = !KwMidiEvent_IsLong(e) && (e.message & 0xF0) == 0x90;
        best = std::max(best, LONGLONG(e.time) + (note ? LONGLONG(e.duration) : 0));
    }
    const LONGLONG bar = 4 * 24576;
    return std::max<LONGLONG>(1, (best + bar - 1) / bar) * bar;
}

bool SameEvents(const std::vector<KWMIDIEVENT>& a, const std::vector<KWMIDIEVENT>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].time != b[i].time || a[i].message != b[i].message || a[i].duration != b[i].duration ||
            a[i].owner2 != b[i].owner2)
            return false;
    return true;
}

double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The vector anchor: events by value; each insert's place found with upper_bound on the time,
// moved ahead over the equal-time events its group kind goes before.
Edited EditVector(const std::vector<KWMIDIEVENT>& in, bool keep) {
    Edited out;
    std::vector<KWMIDIEVENT> v;
    auto t0 = std::chrono::steady_clock::now();
    for (const KWMIDIEVENT& e : in) {
        const auto byTime = [](DWORD t, const KWMIDIEVENT& x) { return t < x.time; };
        auto hi = std::upper_bound(v.begin(), v.end(), e.time, byTime);
        auto at = hi;
        const int a = GroupKind(e);
        if (a != 0)
            for (auto p = hi; p != v.begin() && (p - 1)->time == e.time; --p) {
                const int b = GroupKind(*(p - 1));
                if (b != 0 && b != a) at = p - 1;
            }
        v.insert(at, e);
    }
    out.seconds[0] = Since(t0);
    auto keepStep = [&](int step) {
        if (!keep) return;
        out.events[step] = v;
        out.length[step] = PlainLength(v);
    };
    keepStep(0);
    const std::vector<LONG> del = DeleteIndices();
    t0 = std::chrono::steady_clock::now();
    for (LONG i : del) v.erase(v.begin() + i);
    out.seconds[1] = Since(t0);
    keepStep(1);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < FrontDeletes(); ++i) v.erase(v.begin());
    out.seconds[2] = Since(t0);
    keepStep(2);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < EndDeletes(); ++i) v.pop_back();
    out.seconds[3] = Since(t0);
    keepStep(3);
    return out;
}

// The random deletes as the records they take out (time and tag), found by the vector anchor
// once, untimed: a map deletes by key, not by position.
struct Doomed {
    DWORD time, tag;
};
std::vector<Doomed> DoomedRecords(const std::vector<KWMIDIEVENT>& afterInserts) {
    std::vector<KWMIDIEVENT> v = afterInserts;
    std::vector<Doomed> out;
    for (LONG i : DeleteIndices()) {
        out.push_back({v[size_t(i)].time, v[size_t(i)].owner2});
        v.erase(v.begin() + i);
    }
    return out;
}

// The map anchor: the same records in a std::multimap keyed by time, each placed with a hint
// (upper_bound, moved ahead over the group members it goes before); a random delete finds its
// record among those of its time.
Edited EditMultimap(const std::vector<KWMIDIEVENT>& in, const std::vector<Doomed>& doomed, bool keep) {
    Edited out;
    std::multimap<DWORD, KWMIDIEVENT> m;
    auto t0 = std::chrono::steady_clock::now();
    for (const KWMIDIEVENT& e : in) {
        auto at = m.upper_bound(e.time);
        const int a = GroupKind(e);
        if (a != 0)
            for (auto p = at; p != m.begin() && std::prev(p)->first == e.time; --p) {
                const int b = GroupKind(std::prev(p)->second);
                if (b != 0 && b != a) at = std::prev(p);
            }
        m.emplace_hint(at, e.time, e);
    }
    out.seconds[0] = Since(t0);
    auto keepStep = [&](int step) {
        if (!keep) return;
        out.events[step].clear();
        for (const auto& kv : m) out.events[step].push_back(kv.second);
        out.length[step] = PlainLength(out.events[step]);
    };
    keepStep(0);
    t0 = std::chrono::steady_clock::now();
    for (const Doomed& d : doomed) {
        auto [it, end] = m.equal_range(d.time);
        while (it != end && it->second.owner2 != d.tag) ++it;
        if (it != end) m.erase(it);
    }
    out.seconds[1] = Since(t0);
    keepStep(1);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < FrontDeletes(); ++i) m.erase(m.begin());
    out.seconds[2] = Since(t0);
    keepStep(2);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < EndDeletes(); ++i) m.erase(std::prev(m.end()));
    out.seconds[3] = Since(t0);
    keepStep(3);
    return out;
}

std::vector<KWMIDIEVENT> TrackEvents(const MidiSeqTrack* t) {
    std::vector<KWMIDIEVENT> v;
    v.reserve(t->events->size());
    for (const MidiEventEntry* e : *t->events) v.push_back(*e->event);
    if (kwbench::Fault("midiseq-tie-order"))
        for (size_t i = 1; i < v.size(); ++i)
            if (v[i].time == v[i - 1].time && GroupKind(v[i]) != GroupKind(v[i - 1])) {
                std::swap(v[i], v[i - 1]);
                break;
            }
    return v;
}

// Ours: the sequence's second track ("Track 1" of a new sequence), inserts by time (index -1).
Edited EditOurs(const std::vector<KWMIDIEVENT>& in, bool keep) {
    Edited out;
    MidiSeqData* s = nullptr;
    MidiSeqTrack* t = nullptr;
    if (FAILED(MidiSeq_Create(&s)) || FAILED(MidiSeq_GetTrack(s, 1, &t))) {
        if (s) MidiSeq_Release(s);
        return out;
    }
    auto t0 = std::chrono::steady_clock::now();
    for (const KWMIDIEVENT& e : in) {
        LONG at = -1;
        if (FAILED(MidiSeq_InsertEvent(s, &at, t, &e))) break;
    }
    out.seconds[0] = Since(t0);
    auto keepStep = [&](int step) {
        if (!keep) return;
        out.events[step] = TrackEvents(t);
        out.length[step] = s->length;
    };
    keepStep(0);
    const std::vector<LONG> del = DeleteIndices();
    t0 = std::chrono::steady_clock::now();
    for (size_t k = 0; k < del.size(); ++k)
        if (!(kwbench::Fault("midiseq-lost-delete") && k == del.size() / 2)) MidiSeq_DeleteEvent(s, del[k], t);
    out.seconds[1] = Since(t0);
    keepStep(1);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < FrontDeletes(); ++i) MidiSeq_DeleteEvent(s, 0, t);
    out.seconds[2] = Since(t0);
    keepStep(2);
    t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < EndDeletes(); ++i) MidiSeq_DeleteEvent(s, t->eventCount - 1, t);
    out.seconds[3] = Since(t0);
    keepStep(3);
    MidiSeq_Release(s);
    return out;
}

void Quiet(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

// KW_BENCH_ONLY=B19 or B20 runs that benchmark alone.
// The program's open path for a file: the media object made as the pool makes it (through the
// MIDI reader start-up installs), its MIDI stream opened, and one pass of the stream walked as
// a track plays it. Gives the notes walked (-1: not opened); the media goes untimed.
long OpenAndWalk(const SmfFile& f, double* seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    tKWMEDIA* m = nullptr;
    long notes = -1;
    if (SUCCEEDED(Media_Create(f.path.c_str(), &m)) && SUCCEEDED(Media_Open(m))) {
        tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_MIDI);
        IKwMidiSequence* seq = nullptr;
        if (s && s->iface &&
            SUCCEEDED(s->iface->QueryInterface(IID_IKwMidiSequence, reinterpret_cast<void**>(&seq)))) {
            LONG tracks = 0;
            seq->GetTrackCount(&tracks);
            seq->Seek(0, KWMIDIKIND_CHANNEL);
            const KWMIDIEVENT* e = nullptr;
            LONGLONG offset = 0, last = 0;
            notes = 0;
            // One pass: as many notes as the file has tracks, in time order.
            while (notes < tracks && seq->NextEvent(&e, &offset, TRUE, KWMIDIKIND_CHANNEL) == S_OK && e) {
                if (LONGLONG(e->time) < last) break;
                last = LONGLONG(e->time);
                ++notes;
            }
            seq->Release();
        }
    }
    *seconds = Since(t0);
    if (m) Media_Destroy(m);
    return notes;
}

int main(int argc, char** argv) {
    if (!kwbench::ParseOwn(&argc, argv,
                           {{"midifile-truncated-ticks", "one event's time scaled with truncation, not rounding"},
                            {"midifile-lost-event", "the reader loses the last event of its last track"},
                            {"midiseq-tie-order", "two events of one time in the wrong order in the sequence"},
                            {"midiseq-lost-delete", "one of the sequence's random deletes does nothing"}}))
        return 2;
    // libsmf reports each file it reads on the log; the figures are the output here.
    g_log_set_handler("smfsh", GLogLevelFlags(G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO | G_LOG_LEVEL_MESSAGE), Quiet, nullptr);
    g_log_set_default_handler(Quiet, nullptr);
    const char* env = std::getenv("KW_BENCH_REPS");
    const int reps = kwbench::GatesOnly() ? 1 : env ? std::max(1, std::atoi(env)) : 7;
    const char* only = std::getenv("KW_BENCH_ONLY");

    if (!only || std::strcmp(only, "B19") == 0) {
        const auto composed = Compose();
        for (int format : {1, 0}) {
            const SmfFile f = WriteFile(composed, format);
            const std::string row = "B19 format " + std::to_string(format);
            std::string why = "libsmf could not read the file";
            if (smf_t* smf = smf_load(f.path.c_str())) {
                MidiFileReader* r = LoadOurs(f);
                why = r ? Difference(OurView(r), AnchorView(smf, format)) : "our reader refused the file";
                if (r) r->Release();
                FreeAnchor(smf);
            }
            kwbench::Gate(row, why.empty(), why);
            if (kwbench::Failed(row)) {
                std::printf("%s: ERROR: gate failed, no figures\n", row.c_str());
            } else if (!kwbench::GatesOnly()) {
                const double load = kwbench::LoadAverage();
                const auto t = kwbench::Interleave(
                    reps, {[&] {
                               const auto t0 = std::chrono::steady_clock::now();
                               MidiFileReader* r = LoadOurs(f);
                               const double s = Since(t0);
                               if (r) r->Release();
                               return s;
                           },
                           [&] {
                               const auto t0 = std::chrono::steady_clock::now();
                               smf_t* smf = smf_load(f.path.c_str());
                               const double s = Since(t0);
                               if (smf) FreeAnchor(smf);
                               return s;
                           }});
                const double ours = kwbench::Median(t[0]), anchor = kwbench::Median(t[1]);
                std::printf("%s: %.2f MB, %zu events: ours %.1f M events/s (%.1f ms), libsmf %.1f M events/s (%.1f ms), "
                            "ratio %.2f (load average %.2f)\n",
                            row.c_str(), double(f.bytes) / 1048576.0, f.events, double(f.events) / ours / 1e6, ours * 1e3,
                            double(f.events) / anchor / 1e6, anchor * 1e3, anchor / ours, load);
            }
            if (!std::getenv("KW_BENCH_KEEP")) std::remove(f.path.c_str());
        }
    }

    if (!only || std::strcmp(only, "B19") == 0) {
        for (const uint32_t tracks : {4096u, 16384u, 65535u}) {
            const SmfFile f = WriteManyTracks(tracks);
            const std::string row = "B19 " + std::to_string(tracks) + " tracks";
            std::string why = "libsmf could not read the file";
            if (smf_t* smf = smf_load(f.path.c_str())) {
                MidiFileReader* r = LoadOurs(f);
                why = r ? Difference(OurView(r), AnchorView(smf, 1)) : "our reader refused the file";
                if (r) r->Release();
                FreeAnchor(smf);
            }
            kwbench::Gate(row, why.empty(), why);
            if (kwbench::Failed(row)) {
                std::printf("%s: ERROR: gate failed, no figures\n", row.c_str());
            } else if (!kwbench::GatesOnly()) {
                const double load = kwbench::LoadAverage();
                const auto t = kwbench::Interleave(
                    reps, {[&] {
                               const auto t0 = std::chrono::steady_clock::now();
                               MidiFileReader* r = LoadOurs(f);
                               const double s = Since(t0);
                               if (r) r->Release();
                               return s;
                           },
                           [&] {
                               const auto t0 = std::chrono::steady_clock::now();
                               smf_t* smf = smf_load(f.path.c_str());
                               const double s = Since(t0);
                               if (smf) FreeAnchor(smf);
                               return s;
                           }});
                const double ours = kwbench::Median(t[0]), anchor = kwbench::Median(t[1]);
                std::printf("%s: %zu events: ours %.1f ms (%.2f us a track), libsmf %.1f ms (%.2f us a track), "
                            "ratio %.2f (load average %.2f)\n",
                            row.c_str(), f.events, ours * 1e3, ours * 1e6 / tracks, anchor * 1e3,
                            anchor * 1e6 / tracks, anchor / ours, load);
            }
            if (!std::getenv("KW_BENCH_KEEP")) std::remove(f.path.c_str());
        }
    }

    if (!only || std::strcmp(only, "B19") == 0) {
        // The same files through the program's open path (not only the reader).
        Midi_InstallServices();
        for (const uint32_t tracks : {4096u, 16384u, 65535u}) {
            const SmfFile f = WriteManyTracks(tracks);
            const std::string row = "B19 open " + std::to_string(tracks) + " tracks";
            double seconds = 0;
            const long notes = OpenAndWalk(f, &seconds);
            kwbench::Gate(row, notes == long(tracks),
                          "walked " + std::to_string(notes) + " notes of " + std::to_string(tracks));
            if (kwbench::Failed(row)) {
                std::printf("%s: ERROR: gate failed, no figures\n", row.c_str());
            } else if (!kwbench::GatesOnly()) {
                const double load = kwbench::LoadAverage();
                const auto t = kwbench::Interleave(reps, {[&] {
                                                       double s = 0;
                                                       OpenAndWalk(f, &s);
                                                       return s;
                                                   }});
                const double ours = kwbench::Median(t[0]);
                std::printf("%s: opened and walked in %.1f ms (%.2f us a track) (load average %.2f)\n", row.c_str(),
                            ours * 1e3, ours * 1e6 / tracks, load);
            }
            if (!std::getenv("KW_BENCH_KEEP")) std::remove(f.path.c_str());
        }
    }

    if (!only || std::strcmp(only, "B20") == 0) {
        for (bool ordered : {true, false}) {
            const std::string row = std::string("B20 ") + (ordered ? "ordered" : "random") + " inserts";
            const std::vector<KWMIDIEVENT> in = EditEvents(ordered);
            const double load = kwbench::LoadAverage();
            // The first repetition of each keeps its events for the gate.
            std::vector<Edited> ours, vec, map;
            const std::vector<Doomed> doomed = DoomedRecords(EditVector(in, true).events[0]);
            kwbench::Interleave(reps, {[&] {
                                           ours.push_back(EditOurs(in, ours.empty()));
                                           return 0.0;
                                       },
                                       [&] {
                                           vec.push_back(EditVector(in, vec.empty()));
                                           return 0.0;
                                       },
                                       [&] {
                                           map.push_back(EditMultimap(in, doomed, map.empty()));
                                           return 0.0;
                                       }});
            for (int step = 0; step < kSteps; ++step) {
                const std::string after = std::string(" after the ") + kStepNames[step];
                kwbench::Gate(row, SameEvents(ours[0].events[step], vec[0].events[step]),
                              "the sequence's events" + after + " differ from the vector's");
                kwbench::Gate(row, SameEvents(ours[0].events[step], map[0].events[step]),
                              "the sequence's events" + after + " differ from the multimap's");
                kwbench::Gate(row, ours[0].length[step] == vec[0].length[step],
                              "the sequence's length" + after + " is " + std::to_string(ours[0].length[step]) +
                                  ", its events' " + std::to_string(vec[0].length[step]));
            }
            if (kwbench::Failed(row)) {
                std::printf("%s: ERROR: gate failed, no figures\n", row.c_str());
                continue;
            }
            if (kwbench::GatesOnly()) continue;
            auto ns = [](const std::vector<Edited>& v, int step) {
                std::vector<double> x;
                for (const Edited& e : v) x.push_back(e.seconds[step]);
                return kwbench::Median(x) / StepCount(step) * 1e9;
            };
            std::printf("%s (load average %.2f), ns per operation, ratio = anchor / ours:\n", row.c_str(), load);
            for (int step = 0; step < kSteps; ++step) {
                const double o = ns(ours, step), v = ns(vec, step), m = ns(map, step);
                std::printf("  %-15s x%-7d ours %10.1f  vector %10.1f (ratio %7.3f)  multimap %10.1f (ratio %7.3f)\n",
                            kStepNames[step], StepCount(step), o, v, v / o, m, m / o);
            }
        }
    }
    return kwbench::Finish();
}
