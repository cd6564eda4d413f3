// The disc-image drive (imagedrive.h): configuration, disc state, the write commands that
// build disc.bin / disc.iso and the cue sheet, erase, session close and reading back. A CD-XA
// track arrives as 2,332-byte Mode 2 units (subheader and user data); the drive frames each as
// a raw sector: sync, header, the unit, and the error codes of its form.
#include "cddrvs/kwcdi/imagedrive.h"
#include "kernel/foundation/bytefields.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace kwcdi {
namespace {

using Clock = std::chrono::steady_clock;

struct ImageTrack {
    DWORD number = 0;
    DWORD pregapStart = 0;
    DWORD start = 0;
    DWORD length = 0;
    DWORD flags = 0;
    bool data = false;
    bool isrcPresent = false;
    char isrc[13] = {};
    std::vector<DWORD> indexes;  // index 1 and up
    std::string cueType = "AUDIO";  // the track's type in the cue sheet
    bool inIso = false;             // written as 2,048-byte blocks into disc.iso
    bool gap = false;               // the cue sheet gave an index 00
};

constexpr DWORD kUnitBytes = 2332;  // a Mode 2 unit: 8 subheader bytes and 2,324 more
constexpr DWORD kRawBytes = 2352;
constexpr DWORD kChunkSectors = 32;  // sectors framed per write to disc.bin
const char kMode2Cue[] = "MODE2/2352";

struct ImageState {
    bool loaded = false;
    bool configured = false;
    std::string folder;
    DWORD capacity = 360000;
    bool rewritable = false;
    bool dvd = false;
    DWORD eraseMs = 1000;
    DWORD closeMs = 300;
    DWORD pace = 0;  // writes at most this many times single speed (0: as fast as the disk)
    // The disc.
    bool blank = true;
    bool closed = false;
    bool catalogPresent = false;
    char catalog[14] = {};
    std::vector<ImageTrack> tracks;
    DWORD usedBlocks = 0;  // blocks in disc.bin / disc.iso
    // A cue sheet the drive refused: the disc reads as damaged and is never written over.
    bool damaged = false;
    std::string damage;
    // The blocks between tracks the drive wrote at different times (its run-out), as its state
    // file says: -1 when no state file says so; legacyState for a state file from before it did.
    int runOut = -1;
    bool legacyState = false;
    // A write pass.
    int fd = -1;
    bool writing = false;
    bool dao = false;
    bool dataPass = false;
    bool xaPass = false;  // a CD-XA track-at-once pass into disc.bin
    DWORD passStartBlock = 0;
    std::vector<char> raw;  // the framed sectors of one write (made at BeginWrite)
    DWORD passFrames = 0;
    DWORD passWritten = 0;
    Clock::time_point passStart;
    ULONGLONG passBytes = 0;
    off_t rollback = 0;
    bool wasBlank = true;
    // Erase.
    bool erasing = false;
    Clock::time_point eraseStart;
    DWORD eraseTime = 0;
    // Session close.
    std::thread closer;
};

std::mutex g_lock;
ImageState g_state;
#ifdef KWCDI_TEST_CONTROLS
// The tests' hold of the drive (KwCdiImage_Hold); the shipped library has none.
std::mutex g_holdLock;
std::condition_variable g_holdCv;
bool g_held = false;

void WaitWhileHeld() {
    std::unique_lock<std::mutex> l(g_holdLock);
    g_holdCv.wait(l, [] { return !g_held; });
}
#else
void WaitWhileHeld() {}
#endif

bool Flag(const std::string& v) { return v == "yes" || v == "1" || v == "true" || v == "on"; }

std::string Path(const char* name) { return g_state.folder + "/" + name; }

void FormatMSF(char* out, DWORD lba) {
    std::snprintf(out, 16, "%02u:%02u:%02u", unsigned(lba / 4500), unsigned(lba / 75 % 60), unsigned(lba % 75));
}

// ---- Raw Mode 2 sectors --------------------------------------------------------------------

struct SectorTables {
    DWORD edc[256];
    BYTE fwd[256];   // x * alpha in GF(2^8) over x^8 + x^4 + x^3 + x^2 + 1
    BYTE back[256];  // inverse of (x ^ fwd[x])
    SectorTables() {
        for (DWORD i = 0; i < 256; ++i) {
            DWORD e = i;
            for (int k = 0; k < 8; ++k) e = (e >> 1) ^ ((e & 1) ? 0xD8018001u : 0u);
            edc[i] = e;
            const DWORD f = (i << 1) ^ ((i & 0x80) ? 0x11Du : 0u);
            fwd[i] = BYTE(f);
            back[i ^ f] = BYTE(i);
        }
    }
};

const SectorTables& Tables() {
    static const SectorTables tables;
    return tables;
}

DWORD Edc(const BYTE* p, size_t n) {
    const DWORD* t = Tables().edc;
    DWORD e = 0;
    while (n--) e = (e >> 8) ^ t[(e ^ *p++) & 0xFF];
    return e;
}

using kwbytes::PutLE32;

// One family of Reed-Solomon product code parities over the sector from its header (P: 86
// columns of 24 bytes; Q: 52 diagonals of 43 bytes).
void EccBlock(const BYTE* src, DWORD majors, DWORD minors, DWORD majorMult, DWORD minorInc, BYTE* dest) {
    const SectorTables& t = Tables();
    const DWORD size = majors * minors;
    for (DWORD major = 0; major < majors; ++major) {
        DWORD index = (major >> 1) * majorMult + (major & 1);
        BYTE a = 0, b = 0;
        for (DWORD minor = 0; minor < minors; ++minor) {
            const BYTE v = src[index];
            index += minorInc;
            if (index >= size) index -= size;
            a ^= v;
            b ^= v;
            a = t.fwd[a];
        }
        a = t.back[BYTE(t.fwd[a] ^ b)];
        dest[major] = a;
        dest[major + majors] = BYTE(a ^ b);
    }
}

// Frames a 2,332-byte unit as the raw sector at block `lba` (the header's address counts the
// 150 blocks before block 0). Submode bit 5 selects Form 2 (2,324 user bytes and an EDC) over
// Form 1 (2,048 bytes, EDC, then P and Q parity computed with the header taken as zeros).
void FrameMode2(const BYTE* unit, DWORD lba, BYTE* sector) {
    std::memset(sector, 0, kRawBytes);
    std::memset(sector + 1, 0xFF, 10);
    std::memcpy(sector + 16, unit, kUnitBytes);
    if (sector[18] & 0x20) {
        PutLE32(sector + 2348, Edc(sector + 16, 2332));
    } else {
        std::memset(sector + 2072, 0, kRawBytes - 2072);  // Form 1 carries 2,048 user bytes
        PutLE32(sector + 2072, Edc(sector + 16, 2056));
        EccBlock(sector + 12, 86, 24, 2, 86, sector + 2076);
        EccBlock(sector + 12, 52, 43, 86, 88, sector + 2248);
    }
    const DWORD a = lba + 150;
    const auto bcd = [](DWORD v) { return BYTE(v / 10 * 16 + v % 10); };
    sector[12] = bcd(a / 4500);
    sector[13] = bcd(a / 75 % 60);
    sector[14] = bcd(a % 75);
    sector[15] = 2;
}

bool WriteAll(int fd, const void* data, size_t n) {
    auto* p = static_cast<const char*>(data);
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Rewrites a small file through a temporary one, so that a failure never leaves half of it.
bool ReplaceFile(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const bool ok = WriteAll(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

bool SaveState() {
    char text[256];
    int n = std::snprintf(text, sizeof text, "capacity=%u\nrewritable=%d\ndvd=%d\nblank=%d\nclosed=%d\n",
                          unsigned(g_state.capacity), g_state.rewritable ? 1 : 0, g_state.dvd ? 1 : 0,
                          g_state.blank ? 1 : 0, g_state.closed ? 1 : 0);
    if (g_state.runOut >= 0 && n > 0 && size_t(n) < sizeof text)
        std::snprintf(text + n, sizeof text - size_t(n), "runout=%d\n", g_state.runOut);
    return ReplaceFile(Path("disc.state"), text);
}

bool SaveCue() {
    if (g_state.tracks.empty() || g_state.tracks.front().inIso) {
        ::unlink(Path("disc.cue").c_str());
        return true;
    }
    std::string cue;
    char line[128];
    if (g_state.catalogPresent) cue += std::string("CATALOG ") + g_state.catalog + "\n";
    cue += "FILE \"disc.bin\" BINARY\n";
    for (const ImageTrack& t : g_state.tracks) {
        std::snprintf(line, sizeof line, "  TRACK %02u %s\n", unsigned(t.number), t.cueType.c_str());
        cue += line;
        std::string flags;
        if (t.flags & CDRTRACK_FLAG_COPY) flags += " DCP";
        if (t.flags & CDRTRACK_FLAG_PREEMPHASIS) flags += " PRE";
        if (!flags.empty()) cue += "    FLAGS" + flags + "\n";
        if (t.isrcPresent) cue += std::string("    ISRC ") + t.isrc + "\n";
        char msf[16];
        if (t.pregapStart < t.start) {
            FormatMSF(msf, t.pregapStart);
            cue += std::string("    INDEX 00 ") + msf + "\n";
        }
        for (size_t i = 0; i < t.indexes.size(); ++i) {
            FormatMSF(msf, t.indexes[i]);
            std::snprintf(line, sizeof line, "    INDEX %02u %s\n", unsigned(i + 1), msf);
            cue += line;
        }
    }
    return ReplaceFile(Path("disc.cue"), cue);
}

off_t FileSize(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return -1;
    const off_t n = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    return n;
}

// A cue sheet position "mm:ss:ff" with seconds below 60 and frames below 75, nothing after it.
bool ParseMSF(const char* s, DWORD* lba) {
    unsigned m = 0, sec = 0, f = 0;
    int used = 0;
    if (std::sscanf(s, "%3u:%2u:%2u%n", &m, &sec, &f, &used) != 3 || s[used] != '\0') return false;
    if (sec >= 60 || f >= 75 || !std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    *lba = DWORD(m * 4500 + sec * 75 + f);
    return true;
}

bool Damaged(const char* why) {
    g_state.damage = why;
    return false;
}

// One line of a cue sheet split into words; a quoted word keeps its spaces.
std::vector<std::string> CueWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= line.size()) break;
        std::string w;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            w = line.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
            i = close == std::string::npos ? line.size() : close + 1;
        } else {
            while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) w += line[i++];
        }
        words.push_back(w);
    }
    return words;
}

// Reads the image's cue sheet into the track list, refusing anything the raw image cannot hold
// as this drive reads it: one binary file named disc.bin; tracks 1 to 99 numbered one after the
// other, audio or raw data; positions in order, inside the image and written as valid minutes,
// seconds and frames. False (with the reason kept) leaves no tracks.
bool ParseCue(const std::string& text, DWORD imageBlocks) {
    bool file = false;
    DWORD lastPosition = 0;
    bool anyPosition = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 512) return Damaged("a line is too long");
        for (unsigned char c : line)
            if (c < 0x20 && c != '\t') return Damaged("a line holds control characters");
        const std::vector<std::string> w = CueWords(line);
        if (w.empty()) continue;
        std::string key = w[0];
        for (char& c : key) c = char(std::toupper(static_cast<unsigned char>(c)));
        ImageTrack* track = g_state.tracks.empty() ? nullptr : &g_state.tracks.back();
        if (key == "REM" || key == "TITLE" || key == "PERFORMER" || key == "SONGWRITER" || key == "COMPOSER" ||
            key == "ARRANGER" || key == "MESSAGE" || key == "CDTEXTFILE" || key == "DISC_ID" || key == "GENRE") {
            continue;
        } else if (key == "CATALOG") {
            if (w.size() != 2 || w[1].size() != 13 || w[1].find_first_not_of("0123456789") != std::string::npos)
                return Damaged("the catalog number is not 13 digits");
            std::memcpy(g_state.catalog, w[1].c_str(), 14);
            g_state.catalogPresent = true;
        } else if (key == "FILE") {
            if (file) return Damaged("the sheet names more than one file");
            if (w.size() != 3 || w[1] != "disc.bin" || w[2] != "BINARY")
                return Damaged("the sheet's file is not the binary disc.bin beside it");
            file = true;
        } else if (key == "TRACK") {
            if (!file) return Damaged("a track comes before the file");
            unsigned n = 0;
            int used = 0;
            if (w.size() != 3 || std::sscanf(w[1].c_str(), "%2u%n", &n, &used) != 1 || w[1][size_t(used)] != '\0' ||
                n < 1 || n > 99)
                return Damaged("a track number is not 1 to 99");
            if (track && n != track->number + 1) return Damaged("the track numbers are not in order");
            if (track && track->indexes.empty()) return Damaged("a track has no index 01");
            if (g_state.tracks.size() >= 99) return Damaged("the sheet has more than 99 tracks");
            ImageTrack t;
            t.number = n;
            t.cueType = w[2];
            // A mixed disc's data track (MODE1/2352, MODE2/2352) sits in the same raw image.
            if (w[2] == "MODE1/2352" || w[2] == "MODE2/2352") {
                t.data = true;
                t.flags = CDRTRACK_FLAG_DATA;
            } else if (w[2] != "AUDIO") {
                return Damaged("a track's type is not one a raw image holds");
            }
            g_state.tracks.push_back(t);
        } else if (key == "INDEX") {
            if (!track) return Damaged("an index comes before any track");
            unsigned n = 0;
            int used = 0;
            DWORD at = 0;
            if (w.size() != 3 || std::sscanf(w[1].c_str(), "%2u%n", &n, &used) != 1 || w[1][size_t(used)] != '\0' ||
                n > 99 || !ParseMSF(w[2].c_str(), &at))
                return Damaged("an index is not a number and a valid time");
            if (n == 0 ? (!track->indexes.empty() || track->gap) : n != track->indexes.size() + 1)
                return Damaged("a track's indexes are not in order");
            if (anyPosition && at <= lastPosition) return Damaged("the positions do not increase");
            if (at >= imageBlocks) return Damaged("an index lies past the end of the image");
            anyPosition = true;
            lastPosition = at;
            if (n == 0) {
                track->gap = true;
                track->pregapStart = at;
            } else {
                if (track->indexes.empty()) {
                    track->start = at;
                    if (!track->gap) track->pregapStart = at;
                }
                track->indexes.push_back(at);
            }
        } else if (key == "ISRC") {
            if (!track || w.size() != 2 || w[1].size() != 12) return Damaged("an ISRC is not 12 characters");
            for (char c : w[1])
                if (!std::isalnum(static_cast<unsigned char>(c))) return Damaged("an ISRC is not 12 characters");
            std::memcpy(track->isrc, w[1].c_str(), 12);
            track->isrcPresent = true;
        } else if (key == "FLAGS") {
            if (!track) return Damaged("flags come before any track");
            for (size_t i = 1; i < w.size(); ++i) {
                if (w[i] == "DCP") track->flags |= CDRTRACK_FLAG_COPY;
                else if (w[i] == "PRE") track->flags |= CDRTRACK_FLAG_PREEMPHASIS;
                else if (w[i] != "4CH" && w[i] != "SCMS") return Damaged("a track has unknown flags");
            }
        } else {
            // PREGAP and POSTGAP ask for silence the image does not hold, among others.
            return Damaged("the sheet holds a command this drive does not read");
        }
    }
    if (g_state.tracks.empty()) return Damaged("the sheet has no tracks");
    if (g_state.tracks.back().indexes.empty()) return Damaged("a track has no index 01");
    return true;
}

// Reads the drive's cue sheet back: the drive's own, or one another program wrote beside its
// raw image. A sheet the drive refuses leaves a damaged disc that nothing reads or writes over.
void LoadCue() {
    const std::string cuePath = Path("disc.cue");
    const int fd = ::open(cuePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string text;
    char chunk[4096];
    bool tooLong = false;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, size_t(n));
        if (text.size() > 256 * 1024) {
            tooLong = true;
            break;
        }
    }
    ::close(fd);
    const off_t size = FileSize(Path("disc.bin"));
    const DWORD imageBlocks = size > 0 ? DWORD(std::min<off_t>(size / 2352, 0x7FFFFFFF)) : 0;
    const bool ok = tooLong ? Damaged("the sheet is too long") : ParseCue(text, imageBlocks);
    if (!ok) {
        g_state.tracks.clear();
        g_state.catalogPresent = false;
        g_state.damaged = true;
        return;
    }
    g_state.usedBlocks = imageBlocks;
    // Lengths run to the next track. Between two tracks this drive wrote at different times lie
    // its run-out and pause, which belong to neither; the gap of a sheet written elsewhere holds
    // the audio before the next track's index 01, which a reading drive's table counts with
    // the track before, and so does this one.
    for (size_t i = 0; i < g_state.tracks.size(); ++i) {
        ImageTrack& t = g_state.tracks[i];
        DWORD end = imageBlocks;
        if (i + 1 < g_state.tracks.size()) {
            const ImageTrack& next = g_state.tracks[i + 1];
            if (g_state.runOut >= 0) {
                end = next.pregapStart >= DWORD(g_state.runOut) ? next.pregapStart - DWORD(g_state.runOut) : 0;
            } else if (g_state.legacyState) {
                // A disc an earlier version of this drive wrote: its state does not say how.
                end = next.pregapStart;
                if (end >= kRunOutBlocks && end - kRunOutBlocks > t.start && next.pregapStart + kPauseBlocks == next.start)
                    end -= kRunOutBlocks;
            } else {
                end = next.start;
            }
        }
        t.length = end > t.start ? end - t.start : 0;
    }
}

void LoadState() {
    FILE* f = std::fopen(Path("disc.state").c_str(), "r");
    if (!f) return;
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
        unsigned v = 0;
        if (std::sscanf(line, "capacity=%u", &v) == 1) g_state.capacity = v;
        else if (std::sscanf(line, "rewritable=%u", &v) == 1) g_state.rewritable = v != 0;
        else if (std::sscanf(line, "dvd=%u", &v) == 1) g_state.dvd = v != 0;
        else if (std::sscanf(line, "blank=%u", &v) == 1) g_state.blank = v != 0;
        else if (std::sscanf(line, "closed=%u", &v) == 1) g_state.closed = v != 0;
        else if (std::sscanf(line, "runout=%u", &v) == 1) g_state.runOut = v == kRunOutBlocks ? int(kRunOutBlocks) : 0;
    }
    std::fclose(f);
    g_state.legacyState = g_state.runOut < 0;
}

// Reads VANTOREL_VIRTUAL_CD once (under the lock).
void EnsureLoaded() {
    if (g_state.loaded) return;
    g_state.loaded = true;
    const char* env = std::getenv("VANTOREL_VIRTUAL_CD");
    if (!env || !*env) return;
    std::string text = env;
    bool blank = true;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(';', pos);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(pos, end - pos);
        pos = end + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        if (key == "folder") g_state.folder = value;
        else if (key == "capacity") g_state.capacity = DWORD(std::strtoul(value.c_str(), nullptr, 10)) * 4500;
        else if (key == "blocks") g_state.capacity = DWORD(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "rewritable") g_state.rewritable = Flag(value);
        else if (key == "blank") blank = Flag(value);
        else if (key == "dvd") g_state.dvd = Flag(value);
        else if (key == "erasems") g_state.eraseMs = DWORD(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "pace") g_state.pace = DWORD(std::strtoul(value.c_str(), nullptr, 10));
        else if (key == "closems") g_state.closeMs = DWORD(std::strtoul(value.c_str(), nullptr, 10));
    }
    if (g_state.folder.empty()) return;
    g_state.configured = true;
    if (blank) {
        // A fresh blank disc: the previous images in the folder are left where they are until
        // the first write replaces them.
        g_state.blank = true;
        return;
    }
    const DWORD capacity = g_state.capacity;
    LoadState();
    if (text.find("blocks=") != std::string::npos || text.find("capacity=") != std::string::npos)
        g_state.capacity = capacity;  // the variable's capacity wins over the saved one
    LoadCue();
    if (g_state.damaged) {
        g_state.blank = false;
        g_state.closed = true;
        return;
    }
    const off_t iso = FileSize(Path("disc.iso"));
    if (g_state.tracks.empty() && iso > 0) {
        ImageTrack t;
        t.number = 1;
        t.data = true;
        t.inIso = true;
        t.flags = CDRTRACK_FLAG_DATA;
        t.length = DWORD(iso / 2048);
        t.indexes.push_back(0);
        g_state.tracks.push_back(t);
        g_state.usedBlocks = t.length;
    }
    g_state.blank = g_state.tracks.empty();
}

DWORD NextTrackStart() {
    if (g_state.tracks.empty()) return 0;
    const ImageTrack& t = g_state.tracks.back();
    return t.start + t.length + kRunOutBlocks + kPauseBlocks;
}

DWORD UsedBlocks() {
    if (g_state.tracks.empty()) return 0;
    const ImageTrack& t = g_state.tracks.back();
    return t.start + t.length + kRunOutBlocks;
}

void Phase(HKWCD device, DWORD phase) {
    if (device->phaseProc) device->phaseProc(device->phaseContext, phase);
    device->phase = phase;
}

// Waits for a session close in progress; called without the drive's lock, which the close
// thread takes at its end.
void JoinCloser() {
    std::thread t;
    {
        std::lock_guard<std::mutex> l(g_lock);
        t = std::move(g_state.closer);
    }
    if (t.joinable()) t.join();
}

// The write commands of the drive.
HRESULT BeginWrite(HKWCD device, const tCDRPARAMS_BEGINWRITE* p) {
    std::unique_lock<std::mutex> l(g_lock);
    if (g_state.writing) return KWERR_CDI_IOCTL;
    if (g_state.closed) return KWERR_CDI_BADDISC;
    g_state.dao = p->toc != nullptr;
    // Data goes to disc.iso, audio to disc.bin.
    g_state.dataPass = p->toc ? cdrtoc_HasDataTracks(p->toc) != FALSE
                              : p->track && (p->track->flags & CDRTRACK_FLAG_DATA) != 0;
    // A CD-XA track comes as Mode 2 units and is framed into disc.bin like audio.
    g_state.xaPass = !p->toc && g_state.dataPass && p->track->bytesPerFrame == kUnitBytes;
    if (g_state.xaPass) g_state.dataPass = false;
    if (g_state.dao && !g_state.blank) return KWERR_CDI_BADDISC;
    if (g_state.dataPass && !g_state.blank) return KWERR_CDI_BADDISC;
    // Nothing follows a disc.iso track in the raw image.
    if (g_state.xaPass && !g_state.blank && !g_state.tracks.empty() && g_state.tracks.front().inIso)
        return KWERR_CDI_BADDISC;
    DWORD start = 0;
    if (!g_state.dao) {
        if (!p->track) return E_INVALIDARG;
        start = NextTrackStart();
    } else {
        start = p->toc->trackList.count ? p->toc->trackList.tracks[0].pregapStart : 0;
    }
    if (DWORD(start + p->frames) > g_state.capacity || start + p->frames < start) return KWERR_CDI_NOSPACE;
    g_state.wasBlank = g_state.blank;
    const std::string path = Path(g_state.dataPass ? "disc.iso" : "disc.bin");
    int flags = O_WRONLY | O_CREAT;
    if (g_state.blank) flags |= O_TRUNC;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return KWERR_CDI_IOCTL;
    g_state.rollback = g_state.blank ? 0 : ::lseek(fd, 0, SEEK_END);
    if (g_state.blank && !g_state.dataPass) {
        ::unlink(Path("disc.iso").c_str());
    }
    try {
        g_state.raw.assign(g_state.xaPass ? size_t(kChunkSectors) * kRawBytes : 0, 0);
    } catch (...) {
        ::close(fd);
        return E_OUTOFMEMORY;
    }
    // A track written on its own follows the previous one's run-out and its own pause: silence
    // before audio, empty Form 2 sectors before a CD-XA track.
    if (!g_state.dao && !g_state.dataPass && start > 0) {
        static const char silence[2352] = {};
        BYTE gap[2352];
        static const BYTE emptyUnit[kUnitBytes] = {0, 0, 0x20, 0, 0, 0, 0x20, 0};
        ::lseek(fd, 0, SEEK_END);
        for (DWORD b = UsedBlocks() - kRunOutBlocks; b < start; ++b) {
            const void* sector = silence;
            if (g_state.xaPass) {
                FrameMode2(emptyUnit, b, gap);
                sector = gap;
            }
            if (!WriteAll(fd, sector, sizeof silence)) {
                ::ftruncate(fd, g_state.rollback);
                ::close(fd);
                return KWERR_CDI_IOCTL;
            }
        }
    }
    if (!g_state.dao) {
        p->track->start = start;
        p->track->pregapStart = start >= kPauseBlocks && start > 0 ? start - kPauseBlocks : 0;
    }
    g_state.fd = fd;
    g_state.writing = true;
    g_state.passFrames = p->frames;
    g_state.passStartBlock = start;
    g_state.passWritten = 0;
    g_state.passStart = Clock::now();
    g_state.passBytes = 0;
    l.unlock();
    if (g_state.dao) Phase(device, 2);
    Phase(device, 3);
    return S_OK;
}

HRESULT WriteData(const tCDRPARAMS_WRITE* p) {
    Clock::time_point due;
    {
        std::lock_guard<std::mutex> l(g_lock);
        if (!g_state.writing || g_state.fd < 0) return KWERR_CDI_IOCTL;
        if (g_state.passWritten + p->frames > g_state.passFrames) return KWERR_CDI_IOCTL;  // past the declared length
        if (g_state.xaPass) {
            if (p->bytesPerFrame != kUnitBytes) return KWERR_CDI_IOCTL;
            auto* unit = static_cast<const BYTE*>(p->data);
            auto* raw = reinterpret_cast<BYTE*>(g_state.raw.data());
            for (DWORD done = 0; done < p->frames;) {
                const DWORD n = std::min(kChunkSectors, p->frames - done);
                for (DWORD i = 0; i < n; ++i)
                    FrameMode2(unit + size_t(done + i) * kUnitBytes, g_state.passStartBlock + g_state.passWritten + done + i,
                               raw + size_t(i) * kRawBytes);
                if (!WriteAll(g_state.fd, raw, size_t(n) * kRawBytes)) return KWERR_CDI_IOCTL;
                done += n;
            }
        } else if (!WriteAll(g_state.fd, p->data, size_t(p->frames) * p->bytesPerFrame)) {
            return KWERR_CDI_IOCTL;
        }
        g_state.passWritten += p->frames;
        // Paced at single speed's 75 blocks a second, whatever a block carries.
        g_state.passBytes += ULONGLONG(p->frames) * (g_state.xaPass ? kRawBytes : p->bytesPerFrame);
        if (!g_state.pace) return S_OK;
        due = g_state.passStart + std::chrono::microseconds(g_state.passBytes * 1000000 / (176400ull * g_state.pace));
    }
    // A paced drive takes as long as a real one at that speed.
    std::this_thread::sleep_until(due);
    return S_OK;
}

ImageTrack FromTrack(const _track& t, DWORD& lastEnd) {
    ImageTrack it;
    it.number = t.number;
    it.pregapStart = t.pregapStart;
    it.start = t.start;
    it.length = t.length;
    it.flags = t.flags;
    it.data = (t.flags & CDRTRACK_FLAG_DATA) != 0;
    it.isrcPresent = t.isrcPresent != 0;
    if (it.isrcPresent) std::memcpy(it.isrc, t.isrc, 12);
    const DWORD n = t.indexList.indexes ? t.indexList.count : 0;
    for (DWORD i = 0; i < n && i < 99; ++i) it.indexes.push_back(t.indexList.indexes[i]);
    if (it.indexes.empty()) it.indexes.push_back(t.start);
    it.indexes[0] = t.start;
    lastEnd = t.start + t.length;
    return it;
}

HRESULT EndWrite(HKWCD device, const tCDRPARAMS_ENDWRITE* p) {
    std::unique_lock<std::mutex> l(g_lock);
    if (!g_state.writing) return KWERR_CDI_IOCTL;
    g_state.writing = false;
    HRESULT hr = p->result;
    if (SUCCEEDED(hr) && g_state.passWritten != g_state.passFrames) hr = KWERR_CDI_IOCTL;
    if (SUCCEEDED(hr) && ::fsync(g_state.fd) != 0) hr = KWERR_CDI_IOCTL;
    if (FAILED(hr) || device->testWrite) {
        // A pass that did not finish, or a test pass, leaves the disc as it was.
        ::ftruncate(g_state.fd, g_state.rollback);
        ::close(g_state.fd);
        g_state.fd = -1;
        if (g_state.wasBlank) ::unlink(Path(g_state.dataPass ? "disc.iso" : "disc.bin").c_str());
        if (SUCCEEDED(hr)) {
            l.unlock();
            Phase(device, 4);
        }
        return hr == p->result ? S_OK : hr;
    }
    ::close(g_state.fd);
    g_state.fd = -1;
    DWORD end = 0;
    if (g_state.dao) {
        g_state.tracks.clear();
        const DWORD n = p->toc->trackList.tracks ? std::min<DWORD>(p->toc->trackList.count, 99) : 0;
        for (DWORD i = 0; i < n; ++i) {
            g_state.tracks.push_back(FromTrack(p->toc->trackList.tracks[i], end));
            g_state.tracks.back().inIso = g_state.dataPass;
        }
        g_state.runOut = 0;
        g_state.catalogPresent = p->toc->catalogPresent != 0;
        std::memset(g_state.catalog, 0, sizeof g_state.catalog);
        if (g_state.catalogPresent) std::memcpy(g_state.catalog, p->toc->catalog, 13);
        g_state.closed = true;  // a disc written at once is closed by its lead-out
    } else {
        ImageTrack t = FromTrack(*p->track, end);
        t.number = DWORD(g_state.tracks.size() + 1);
        if (g_state.xaPass) t.cueType = kMode2Cue;
        t.inIso = g_state.dataPass;
        g_state.tracks.push_back(t);
        g_state.runOut = int(kRunOutBlocks);
        if (g_state.dataPass) g_state.closed = false;
    }
    g_state.blank = false;
    g_state.usedBlocks = end;
    const bool saved = SaveCue() && SaveState();
    l.unlock();
    Phase(device, 4);
    return saved ? S_OK : KWERR_CDI_IOCTL;
}

HRESULT ImageCommand(void*, DWORD command, HKWCD device, void* params) {
    WaitWhileHeld();
    if (!params) return E_POINTER;
    switch (command) {
    case CDRCMD_BEGINWRITE: return BeginWrite(device, static_cast<tCDRPARAMS_BEGINWRITE*>(params));
    case CDRCMD_WRITE: return WriteData(static_cast<tCDRPARAMS_WRITE*>(params));
    case CDRCMD_ENDWRITE: return EndWrite(device, static_cast<tCDRPARAMS_ENDWRITE*>(params));
    default: return KWERR_CDI_IOCTL;
    }
}

}  // namespace

bool Image_Describe(tKWCDDEVICE* device) {
    std::lock_guard<std::mutex> l(g_lock);
    EnsureLoaded();
    if (!g_state.configured) return false;
    std::memset(device, 0, sizeof *device);
    device->des.ids[0] = kImageId;
    device->des.ids[1] = -1;
    device->des.ids[2] = -1;
    std::strcpy(device->des.vendor, "VANTOREL");
    std::strcpy(device->des.product, "Disc Image Recorder");
    std::strcpy(device->des.revision, "1.0");
    std::strcpy(device->name, "Disc Image Recorder");
    device->caps = CDRDEV_CAN_WRITE;
    for (DWORD bit : CDRDEV_SPEED_BITS) device->caps |= bit;
    device->drive = 0;
    device->kind = KWCDDEV_IMAGE;
    std::snprintf(device->path, sizeof device->path, "%s", g_state.folder.c_str());
    return true;
}

bool Image_Matches(const tPARAMETERS_DEVDES* des) { return des && des->ids[0] == kImageId; }

HRESULT Image_Open(HKWCD device) {
    std::lock_guard<std::mutex> l(g_lock);
    EnsureLoaded();
    if (!g_state.configured) return KWERR_CDI_NOTDEVICE;
    device->kind = KWCDDEV_IMAGE;
    device->table.context = nullptr;
    device->table.command = ImageCommand;
    device->commands = &device->table;
    return S_OK;
}

void Image_Close(HKWCD) { JoinCloser(); }

HRESULT Image_GetMediaInfo(HKWCD, _mediainfo* info) {
    WaitWhileHeld();
    std::lock_guard<std::mutex> l(g_lock);
    std::memset(info, 0, sizeof *info);
    info->flags = CDRMEDIA_PRESENT;
    if (g_state.closed) info->flags |= CDRMEDIA_READONLY;
    if (!g_state.blank) info->flags |= CDRMEDIA_NOTBLANK;
    if (g_state.rewritable) info->flags |= CDRMEDIA_REWRITABLE;
    if (g_state.dvd) info->flags |= CDRMEDIA_DVD;
    if (g_state.blank || g_state.closed) info->flags |= CDRMEDIA_NOTCLOSABLE;
    info->capacity = g_state.capacity;
    info->used = UsedBlocks();
    info->tracks = DWORD(g_state.tracks.size());
    info->sessions = g_state.blank ? 0 : 1;
    info->nextWritable = NextTrackStart();
    info->freeBlocks = g_state.closed ? 0 : (g_state.capacity > info->used ? g_state.capacity - info->used : 0);
    return S_OK;
}

HRESULT Image_Caps(cdrcaps_tag* caps) {
    const DWORD size = caps->size;
    std::memset(caps, 0, sizeof *caps);
    caps->size = size;
    caps->trayFlags = 2;
    caps->leadInTime = 2000;
    caps->leadOutTime = 1000;
    caps->maxSpeedIndex = 12;
    return S_OK;
}

HRESULT Image_CloseSession(HKWCD, tCDRPARAMS_CLOSESESSION* params) {
    WaitWhileHeld();
    JoinCloser();
    std::lock_guard<std::mutex> l(g_lock);
    if (g_state.blank || g_state.closed) return KWERR_CDI_BADDISC;
    IKwCDCloseProgress* progress = params->progress;
    if (progress) progress->AddRef();
    const DWORD ms = g_state.closeMs;
    g_state.closer = std::thread([progress, ms] {
        if (progress) {
            progress->Begin();
            progress->SetText("Closing session");
            progress->SetTotal(100);
        }
        for (int step = 1; step <= 10; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10));
            WaitWhileHeld();
            if (progress) progress->SetPosition(ULONGLONG(step * 10));
        }
        HRESULT hr = S_OK;
        {
            std::lock_guard<std::mutex> inner(g_lock);
            g_state.closed = true;
            if (!SaveState()) hr = KWERR_CDI_IOCTL;
        }
        if (progress) {
            progress->Finish(hr);
            progress->Release();
        }
    });
    return S_OK;
}

HRESULT Image_Erase(HKWCD, tCDRPARAMS_ERASE* p) {
    WaitWhileHeld();
    std::lock_guard<std::mutex> l(g_lock);
    const DWORD time = p->type ? g_state.eraseMs * 4 : g_state.eraseMs;
    switch (p->operation) {
    case 0:
        p->timeMs = time;
        return S_OK;
    case 1:
        if (!g_state.rewritable) return KWERR_CDI_BADDISC;
        if (g_state.writing || g_state.erasing) return KWERR_CDI_IOCTL;
        g_state.erasing = true;
        g_state.eraseStart = Clock::now();
        g_state.eraseTime = time;
        p->busy = 1;
        p->timeMs = time;
        return S_OK;
    case 2:
        p->busy = 0;
        if (!g_state.erasing) return S_OK;
        if (Clock::now() - g_state.eraseStart < std::chrono::milliseconds(g_state.eraseTime)) {
            p->busy = 1;
            return S_OK;
        }
        g_state.erasing = false;
        g_state.tracks.clear();
        g_state.blank = true;
        g_state.closed = false;
        g_state.catalogPresent = false;
        g_state.usedBlocks = 0;
        g_state.damaged = false;
        g_state.damage.clear();
        g_state.runOut = -1;
        ::unlink(Path("disc.cue").c_str());
        ::unlink(Path("disc.bin").c_str());
        ::unlink(Path("disc.iso").c_str());
        return SaveState() ? S_OK : KWERR_CDI_IOCTL;
    default: return E_INVALIDARG;
    }
}

HRESULT Image_ReadTOC(HKWCD, _toc* toc) {
    std::lock_guard<std::mutex> l(g_lock);
    if (g_state.damaged) return KWERR_CDI_BADIMAGE;
    if (g_state.tracks.empty()) return KWERR_CDI_NODISC;
    std::memset(toc, 0, sizeof *toc);
    toc->trackList.count = DWORD(g_state.tracks.size());
    HRESULT hr = cdrtoc_AllocTrackList(&toc->trackList);
    if (FAILED(hr)) return hr;
    toc->firstTrack = 1;
    toc->lastTrack = toc->trackList.count;
    for (DWORD i = 0; i < toc->trackList.count; ++i) {
        const ImageTrack& s = g_state.tracks[i];
        _track& t = toc->trackList.tracks[i];
        t.number = s.number;
        t.flags = s.flags;
        t.mode = s.data ? 1 : 0;
        t.pregapStart = s.pregapStart;
        t.start = s.start;
        t.length = s.length;
        t.isrcPresent = s.isrcPresent;
        std::memcpy(t.isrc, s.isrc, 12);
        for (DWORD k = 0; k < s.indexes.size(); ++k) {
            hr = cdrtrack_SetIndex(&t, k, s.indexes[k]);
            if (FAILED(hr)) return hr;
        }
        cdrtrack_FillBytesPerFrame(&t);
        toc->leadOut = s.start + s.length;
    }
    toc->catalogPresent = g_state.catalogPresent;
    std::memcpy(toc->catalog, g_state.catalog, 14);
    return S_OK;
}

HRESULT Image_Eject(HKWCD, BOOL) { return S_OK; }

void Image_Reset() {
    JoinCloser();
    std::lock_guard<std::mutex> l(g_lock);
    if (g_state.fd >= 0) ::close(g_state.fd);
    g_state.~ImageState();
    new (&g_state) ImageState();
}

#ifdef KWCDI_TEST_CONTROLS
void Image_Hold(bool hold) {
    {
        std::lock_guard<std::mutex> l(g_holdLock);
        g_held = hold;
    }
    g_holdCv.notify_all();
}
#endif

HRESULT Image_AudioRange(DWORD start, DWORD length, std::string* bin) {
    std::lock_guard<std::mutex> l(g_lock);
    EnsureLoaded();
    if (!g_state.configured) return KWERR_CDI_NOTDEVICE;
    if (g_state.damaged) return KWERR_CDI_BADIMAGE;
    if (g_state.tracks.empty() || g_state.tracks.front().inIso) return KWERR_CDI_NODISC;
    const off_t size = FileSize(Path("disc.bin"));
    const ULONGLONG blocks = size > 0 ? ULONGLONG(size) / 2352 : 0;
    if (ULONGLONG(start) + length > blocks) return KWERR_CDI_READ;
    *bin = Path("disc.bin");
    return S_OK;
}

}  // namespace kwcdi
