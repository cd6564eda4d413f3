// The markers and regions a WAVE file carries, as the marker stream of a metadata source: the
// cue points of its "cue " chunk, named by the "labl" and made regions by the "ltxt" entries
// of its "LIST" "adtl" list, then the loops of its "smpl" chunk that no cue region already
// gives. Every size comes from the file: each is held against the form and the file, and the
// chunks are bounded before anything is read into memory.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fileio/wavfile/wavfile.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/timetext.h"
#include "platform/com.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/memory.h"

namespace wavfile {

namespace {

// More cue points or loops than this, or a list longer than this, is no file we take
// markers from.
constexpr DWORD kMaxPoints = 65536;
constexpr DWORD kMaxListBytes = 4u << 20;
// The longest name kept, in bytes of the file.
constexpr size_t kMaxName = 255;

DWORD Le32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

bool IdIs(const BYTE* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

class File {
public:
    explicit File(const char* path) {
        h_ = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        LARGE_INTEGER size{};
        if (h_ != INVALID_HANDLE_VALUE && GetFileSizeEx(h_, &size) && size.QuadPart > 0) size_ = ULONGLONG(size.QuadPart);
    }
    ~File() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ULONGLONG Size() const { return size_; }
    bool Read(ULONGLONG at, void* buffer, DWORD bytes) {
        if (h_ == INVALID_HANDLE_VALUE || at > size_ || bytes > size_ - at) return false;
        LARGE_INTEGER to{};
        to.QuadPart = LONGLONG(at);
        DWORD got = 0;
        return SetFilePointerEx(h_, to, nullptr, FILE_BEGIN) && ReadFile(h_, buffer, bytes, &got, nullptr) && got == bytes;
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
    ULONGLONG size_ = 0;
};

struct Point {
    DWORD id;
    DWORD frame;
};
struct Loop {
    DWORD id;
    DWORD start;
    DWORD end;  // the loop's last frame
};

struct Found {
    std::vector<Point> points;
    std::map<DWORD, DWORD> regionFrames;  // "ltxt": identifier -> length in frames
    std::map<DWORD, std::string> names;   // "labl": identifier -> name
    std::vector<Loop> loops;
};

// A chunk's body read whole, when it is no longer than limit.
bool Body(File& f, ULONGLONG at, DWORD size, DWORD limit, std::vector<BYTE>* out) {
    if (size > limit) return false;
    out->assign(size, 0);
    return size == 0 || f.Read(at, out->data(), size);
}

void ReadCue(const std::vector<BYTE>& b, Found* found) {
    if (b.size() < 4) return;
    const DWORD count = Le32(b.data());
    if (count > kMaxPoints || count > (b.size() - 4) / 24) return;
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* p = b.data() + 4 + size_t(i) * 24;
        // The frame in the data chunk (the sample offset; the position of play order beside
        // it is the same in a file without a playlist).
        found->points.push_back(Point{Le32(p), Le32(p + 20)});
    }
}

void ReadAdtl(const std::vector<BYTE>& b, Found* found) {
    size_t at = 4;  // after the list type
    while (at + 8 <= b.size()) {
        const BYTE* h = b.data() + at;
        const DWORD size = Le32(h + 4);
        if (size > b.size() - at - 8) break;
        const BYTE* body = h + 8;
        if (IdIs(h, "ltxt") && size >= 8) {
            found->regionFrames[Le32(body)] = Le32(body + 4);
        } else if (IdIs(h, "labl") && size >= 4) {
            const char* text = reinterpret_cast<const char*>(body + 4);
            const size_t room = std::min<size_t>(size - 4, kMaxName);
            found->names[Le32(body)] = std::string(text, strnlen(text, room));
        }
        at += 8 + size_t(size) + (size & 1);
    }
}

void ReadSampler(const std::vector<BYTE>& b, Found* found) {
    if (b.size() < 36) return;
    const DWORD count = Le32(b.data() + 28);
    if (count > kMaxPoints || count > (b.size() - 36) / 24) return;
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* p = b.data() + 36 + size_t(i) * 24;
        const DWORD start = Le32(p + 8), end = Le32(p + 12);
        if (end >= start) found->loops.push_back(Loop{Le32(p), start, end});
    }
}

// The chunks of the form, in order; false when the file is no RIFF WAVE form.
bool Walk(File& f, Found* found) {
    BYTE head[12];
    if (!f.Read(0, head, sizeof head) || !IdIs(head, "RIFF") || !IdIs(head + 8, "WAVE")) return false;
    const ULONGLONG end = std::min<ULONGLONG>(f.Size(), ULONGLONG(Le32(head + 4)) + 8);
    std::vector<BYTE> body;
    for (ULONGLONG at = 12; at + 8 <= end;) {
        BYTE h[8];
        if (!f.Read(at, h, sizeof h)) break;
        const DWORD size = Le32(h + 4);
        if (size > end - at - 8) break;  // a chunk the form does not hold
        if (IdIs(h, "cue ")) {
            if (Body(f, at + 8, size, 4 + kMaxPoints * 24, &body)) ReadCue(body, found);
        } else if (IdIs(h, "LIST")) {
            BYTE type[4];
            if (size >= 4 && f.Read(at + 8, type, 4) && IdIs(type, "adtl") && Body(f, at + 8, size, kMaxListBytes, &body))
                ReadAdtl(body, found);
        } else if (IdIs(h, "smpl")) {
            if (Body(f, at + 8, size, 36 + kMaxPoints * 24, &body)) ReadSampler(body, found);
        }
        at += 8 + ULONGLONG(size) + (size & 1);
    }
    return true;
}

void Put32(std::vector<BYTE>* b, DWORD v) {
    for (int i = 0; i < 4; ++i) b->push_back(BYTE(v >> (8 * i)));
}
void Put64(std::vector<BYTE>* b, ULONGLONG v) {
    for (int i = 0; i < 8; ++i) b->push_back(BYTE(v >> (8 * i)));
}

// One record of the marker stream: start and length in 100-ns units, the region flag, and the
// name as UTF-16 with its terminator (text that is no UTF-8 is taken byte for character).
void PutRecord(std::vector<BYTE>* b, DWORD rate, ULONGLONG startFrame, ULONGLONG frames, bool region, const std::string& name) {
    std::vector<WCHAR> wide(name.size() + 1, 0);
    if (!name.empty() && !KwMultiByteToWide(wide.data(), name.c_str(), int(wide.size())))
        for (size_t i = 0; i < name.size(); ++i) wide[i] = WCHAR(BYTE(name[i]));
    const size_t chars = std::find(wide.begin(), wide.end(), WCHAR(0)) - wide.begin() + 1;
    Put32(b, 28);
    Put64(b, ULONGLONG(KwSamplesToNanoTime(LONGLONG(startFrame), rate)));
    Put64(b, region ? ULONGLONG(KwSamplesToNanoTime(LONGLONG(frames), rate)) : 0);
    Put32(b, region ? 1 : 0);
    Put32(b, DWORD(chars * 2));
    for (size_t i = 0; i < chars; ++i) {
        b->push_back(BYTE(wide[i]));
        b->push_back(BYTE(wide[i] >> 8));
    }
}

}  // namespace

HRESULT ReadWaveMarkers(const char* path, DWORD rate, IStream** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!path || !rate) return E_INVALIDARG;
    File f(path);
    Found found;
    if (!Walk(f, &found)) return KWFIO_E_NOTFOUND;
    if (found.points.empty() && found.loops.empty()) return KWFIO_E_NOTFOUND;
    std::vector<BYTE> b;
    Put32(&b, 12);
    Put32(&b, 100);
    Put32(&b, 0);
    DWORD count = 0;
    auto nameOf = [&](DWORD id) {
        const auto n = found.names.find(id);
        return n == found.names.end() ? std::string() : n->second;
    };
    for (const Point& p : found.points) {
        const auto r = found.regionFrames.find(p.id);
        const bool region = r != found.regionFrames.end();
        PutRecord(&b, rate, p.frame, region ? r->second : 0, region, nameOf(p.id));
        ++count;
    }
    for (const Loop& l : found.loops) {
        const ULONGLONG frames = ULONGLONG(l.end) - l.start + 1;
        const bool given = std::any_of(found.points.begin(), found.points.end(), [&](const Point& p) {
            const auto r = found.regionFrames.find(p.id);
            return r != found.regionFrames.end() && p.frame == l.start && r->second == frames;
        });
        if (given) continue;
        // A loop without a cue point of its own is named by the label of its identifier.
        const bool labelled = std::none_of(found.points.begin(), found.points.end(), [&](const Point& p) { return p.id == l.id; });
        PutRecord(&b, rate, l.start, frames, true, labelled ? nameOf(l.id) : std::string());
        ++count;
    }
    for (int i = 0; i < 4; ++i) b[8 + i] = BYTE(count >> (8 * i));
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, b.size());
    if (!h) return E_OUTOFMEMORY;
    std::memcpy(GlobalLock(h), b.data(), b.size());
    GlobalUnlock(h);
    if (FAILED(CreateStreamOnHGlobal(h, TRUE, out)) || !*out) {
        GlobalFree(h);
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    ULARGE_INTEGER size{};
    size.QuadPart = b.size();
    (*out)->SetSize(size);
    return S_OK;
}

}  // namespace wavfile
