// The CD project file (cdproject.h). The form is built in memory and written at once; the
// reader takes the form into memory (bounded by the caller's budget and the file) and walks it
// with every chunk checked against what encloses it.
#include "cddrvs/kwcdx/burners/cdproject.h"

#include <algorithm>
#include <cstring>

#include "kernel/foundation/kwstring.h"
#include "kernel/media/chunks/riff.h"
#include "platform/files.h"
#include "kernel/foundation/bytefields.h"

namespace {

// Turns a KWCDPROJECT into RIFF chunks and back. The writer nests strings from the inside out,
// regions into their track and tracks into the track list, so that a chunk's size is known before
// its header is made; the summary is added to the file afterwards. The reader walks the same
// nesting from the outside in, with Span as cursor and an HRESULT that tells a damaged chunk from
// the plain end of a span. The format chunk has to precede the lists, since its first word decides
// how their names are decoded.
constexpr DWORD kMaxForm = 64u << 20;  // a project file is small; anything larger is refused
constexpr DWORD kNameUnits = 260;

void Put32(std::string& s, DWORD v) {
    for (int i = 0; i < 4; ++i) s += char(BYTE(v >> (8 * i)));
}
using kwbytes::GetLE32;

// The size field counts the data alone, and odd data is followed by a zero: 5 bytes of data make a
// chunk of 14 whose size field says 5. The enclosing list does count that zero.
std::string Chunk(const char* id, const std::string& data) {
    std::string c(id, 4);
    Put32(c, DWORD(data.size()));
    c += data;
    if (data.size() & 1) c += '\0';
    return c;
}
std::string List(const char* type, const std::string& body) { return Chunk("LIST", std::string(type, 4) + body); }

// Gives each unit low byte first and no terminating zero, so the reader must take the length from
// the chunk or the region header. The buffer has two units more than the text has bytes, which
// leaves a zero for the loop to stop at.
std::string Utf16(const std::string& text, size_t maxUnits) {
    std::vector<WCHAR> wide(text.size() + 2, 0);
    KwMultiByteToWide(wide.data(), text.c_str(), int(wide.size()));
    std::string out;
    for (size_t i = 0; i < maxUnits && wide[i]; ++i) {
        out += char(wide[i] & 0xFF);
        out += char(wide[i] >> 8);
    }
    return out;
}

std::string FromUtf16(const BYTE* p, size_t units) {
    std::vector<WCHAR> wide(units + 1, 0);
    for (size_t i = 0; i < units; ++i) wide[i] = WCHAR(p[2 * i] | p[2 * i + 1] << 8);
    // Three bytes a unit is the most UTF-8 needs, and the spare zeros end the text. The result is
    // taken as a C string, so a name ends at its first zero unit.
    std::vector<char> text(units * 3 + 4, 0);
    KwWideToMultiByte(text.data(), wide.data(), int(text.size()));
    return text.data();
}

std::string Extras(const std::vector<std::string>& extras) {
    std::string body;
    for (const std::string& x : extras) {
        // The identifier is the start of the data itself, filled up with x: the data ab gets the
        // identifier abxx. ReadExtras can therefore drop the identifier and lose nothing.
        char id[4] = {'x', 'x', 'x', 'x'};
        std::memcpy(id, x.data(), x.size() < 4 ? x.size() : 4);
        body += Chunk(id, x);
    }
    return List("xlst", body);
}

// A span of the form with its bounds: chunks are taken only when they fit.
struct Span {
    const BYTE* p;
    DWORD size;
};

// The next chunk of a span: false at the end; a chunk that claims more than is left (its pad
// byte excepted) is an error.
bool NextChunk(Span* s, char id[4], Span* body, HRESULT* hr) {
    // Fewer than 8 bytes cannot hold a chunk header; they are passed over without an error.
    // Callers have to look at hr after their loop to tell this from damage.
    if (s->size < 8) return false;
    std::memcpy(id, s->p, 4);
    const DWORD size = GetLE32(s->p + 4);
    // Subtracting from the span, which holds at least 8 here, avoids adding 8 to a size near
    // 0xFFFFFFFF and wrapping round.
    if (size > s->size - 8) {
        *hr = KWERR_BADLENGTH;
        return false;
    }
    *body = Span{s->p + 8, size};
    // The pad byte is skipped only when it exists: 5 bytes of data advance 14 in a span of 14, but
    // 13 in a span of 13.
    const DWORD step = 8 + size + ((size & 1) && size < s->size - 8 ? 1 : 0);
    s->p += step;
    s->size -= step;
    return true;
}

// A LIST's type and contents.
bool ListOf(const Span& body, const char* type, Span* inner) {
    if (body.size < 4 || std::memcmp(body.p, type, 4) != 0) return false;
    *inner = Span{body.p + 4, body.size - 4};
    return true;
}

HRESULT ReadExtras(Span s, std::vector<std::string>* extras) {
    char id[4];
    Span body;
    HRESULT hr = S_OK;
    while (NextChunk(&s, id, &body, &hr)) extras->emplace_back(reinterpret_cast<const char*>(body.p), body.size);
    return hr;
}

HRESULT ReadRegion(Span s, bool ansi, KWCDPROJREGION* r) {
    char id[4];
    Span body, inner;
    HRESULT hr = S_OK;
    bool header = false;
    while (NextChunk(&s, id, &body, &hr)) {
        if (!std::memcmp(id, "rgnh", 4)) {
            if (body.size < 32) return KWERR_BADLENGTH;
            std::memcpy(r->header, body.p, 32);
            // Kept in 64 bits because a count of 0x80000010 doubled in 32 bits would come out as
            // 32 and could pass the check below.
            const ULONGLONG units = GetLE32(body.p + 28);
            const ULONGLONG bytes = ansi ? units : units * 2;
            if (bytes > body.size - 32) return KWERR_BADLENGTH;  // a name past its chunk
            r->name = ansi ? std::string(reinterpret_cast<const char*>(body.p + 32), strnlen(reinterpret_cast<const char*>(body.p + 32), size_t(units)))
                           : FromUtf16(body.p + 32, size_t(units));
            header = true;
        } else if (!std::memcmp(id, "LIST", 4) && ListOf(body, "xlst", &inner)) {
            if (FAILED(hr = ReadExtras(inner, &r->extras))) return hr;
        }
    }
    return FAILED(hr) ? hr : header ? S_OK : KWERR_BADLENGTH;
}

HRESULT ReadTrack(Span s, bool ansi, KWCDPROJTRACK* t) {
    char id[4];
    Span body, inner;
    HRESULT hr = S_OK;
    bool header = false;
    while (NextChunk(&s, id, &body, &hr)) {
        if (!std::memcmp(id, "trkh", 4)) {
            if (body.size < 12) return KWERR_BADLENGTH;
            std::memcpy(t->header, body.p, 12);
            header = true;
        } else if (!std::memcmp(id, "LIST", 4) && ListOf(body, "xlst", &inner)) {
            if (FAILED(hr = ReadExtras(inner, &t->extras))) return hr;
        } else if (!std::memcmp(id, "LIST", 4) && ListOf(body, "rlst", &inner)) {
            char rid[4];
            Span rbody, rinner;
            while (NextChunk(&inner, rid, &rbody, &hr)) {
                if (std::memcmp(rid, "LIST", 4) || !ListOf(rbody, "rgn ", &rinner)) continue;
                t->regions.emplace_back();
                if (FAILED(hr = ReadRegion(rinner, ansi, &t->regions.back()))) return hr;
            }
            if (FAILED(hr)) return hr;
        }
    }
    return FAILED(hr) ? hr : header ? S_OK : KWERR_BADLENGTH;
}

}  // namespace

HRESULT CDProject_Write(HANDLE file, const KWCDPROJECT* project, DWORD* written) {
    if (written) *written = 0;
    if (!project) return E_POINTER;
    const bool ansi = GetLE32(project->format) == KWCDPROJ_ANSI;
    std::string body = Chunk("fmt ", std::string(reinterpret_cast<const char*>(project->format), KWCDPROJ_FORMAT_SIZE));
    if (!project->files.empty()) {
        std::string files;
        for (const std::string& f : project->files) files += Chunk("file", Utf16(f, kNameUnits));
        body += List("flst", files);
    }
    if (!project->tracks.empty()) {
        std::string tracks;
        for (const KWCDPROJTRACK& t : project->tracks) {
            std::string trak = Chunk("trkh", std::string(reinterpret_cast<const char*>(t.header), 12));
            if (!t.regions.empty()) {
                std::string regions;
                for (const KWCDPROJREGION& r : t.regions) {
                    BYTE header[32];
                    // The project is const, so the name length goes into a copy. It is counted
                    // from the name as written, whatever r.header holds: Intro is 10 bytes as
                    // UTF-16 and 5 units in word 7.
                    std::memcpy(header, r.header, 32);
                    const std::string name = ansi ? r.name : Utf16(r.name, 0xFFFF);
                    const DWORD units = DWORD(ansi ? name.size() : name.size() / 2);
                    for (int i = 0; i < 4; ++i) header[28 + i] = BYTE(units >> (8 * i));
                    std::string rgn = Chunk("rgnh", std::string(reinterpret_cast<const char*>(header), 32) + name);
                    if (!r.extras.empty()) rgn += Extras(r.extras);
                    regions += List("rgn ", rgn);
                }
                trak += List("rlst", regions);
            }
            if (!t.extras.empty()) trak += Extras(t.extras);
            tracks += List("trak", trak);
        }
        body += List("tlst", tracks);
    }
    std::string form = "RIFF";
    // The first 8 bytes of the file are not counted. With nothing but the format chunk this is 4 +
    // 552 = 556, and the file is 564 bytes long.
    Put32(form, DWORD(4 + body.size()));
    form += "KWPJ" + body;
    DWORD n = 0;
    if (!WriteFile(file, form.data(), DWORD(form.size()), &n, nullptr) || n != form.size()) return KWERR_WRITEFAILED;
    DWORD total = DWORD(form.size());
    if (project->summaryPresent && project->summary.count) {
        // The summary lies behind the form just written, so the size in the file's head must grow
        // by what it took.
        DWORD info = 0;
        if (FAILED(KwSummary_Save(file, &project->summary, &info))) return KWERR_WRITEFAILED;
        if (FAILED(riff_UpdateRIFFSize(file, LONG(info)))) return KWERR_WRITEFAILED;
        total += info;
    }
    if (written) *written = total;
    return S_OK;
}

void CDProject_Free(KWCDPROJECT* project) {
    if (!project) return;
    KwSummary_Free(&project->summary);
    project->files.clear();
    project->tracks.clear();
    project->summaryPresent = FALSE;
    project->flags = 0;
    std::memset(project->format, 0, sizeof project->format);
}

HRESULT CDProject_Read(HANDLE file, KWCDPROJECT* project, DWORD* budget) {
    if (!project) return E_POINTER;
    CDProject_Free(project);
    project->flags = 1;
    DWORD formSize = 0;
    FOURCC type = 0;
    HRESULT hr = riff_ReadFileID(file, &formSize, &type);
    if (SUCCEEDED(hr) && type != KwFourCC("KWPJ")) hr = E_FAIL;
    const DWORD fileSize = GetFileSize(file, nullptr);
    const DWORD avail = fileSize > 12 ? fileSize - 12 : 0;
    if (SUCCEEDED(hr) && formSize > avail + 1) hr = KWERR_BADLENGTH;  // the form claims more than the file has
    DWORD limit = formSize < avail ? formSize : avail;
    // The budget includes the 12 bytes of the form header: 100 allows 88 bytes of chunks. A cut
    // through a chunk's data then fails as KWERR_BADLENGTH in NextChunk.
    if (budget && *budget) limit = std::min(limit, *budget > 12 ? *budget - 12 : 0u);
    if (SUCCEEDED(hr) && limit > kMaxForm) hr = KWERR_BADLENGTH;
    if (FAILED(hr)) limit = 0;
    std::vector<BYTE> data(limit);
    if (SUCCEEDED(hr) && limit && FAILED(riff_ReadData(file, data.data(), limit))) hr = KWERR_READFAILED;
    Span s{data.data(), limit};
    char id[4];
    Span body, inner;
    bool fmt = false;
    DWORD infoAt = 0, infoSize = 0;
    while (SUCCEEDED(hr) && NextChunk(&s, id, &body, &hr)) {
        if (!std::memcmp(id, "fmt ", 4)) {
            // A short chunk fills only the front; the rest stays zero from CDProject_Free. A
            // longer one is cut at 544 bytes.
            std::memcpy(project->format, body.p, body.size < KWCDPROJ_FORMAT_SIZE ? body.size : KWCDPROJ_FORMAT_SIZE);
            fmt = true;
            continue;
        }
        if (std::memcmp(id, "LIST", 4) != 0) continue;
        const bool ansi = GetLE32(project->format) == KWCDPROJ_ANSI;
        if (ListOf(body, "flst", &inner)) {
            char fid[4];
            Span f;
            while (NextChunk(&inner, fid, &f, &hr)) {
                if (std::memcmp(fid, "file", 4)) continue;
                const DWORD keep = f.size < 2 * kNameUnits ? f.size : 2 * kNameUnits;
                project->files.push_back(ansi ? std::string(reinterpret_cast<const char*>(f.p), strnlen(reinterpret_cast<const char*>(f.p), keep))
                                              : FromUtf16(f.p, keep / 2));
            }
        } else if (ListOf(body, "tlst", &inner)) {
            char tid[4];
            Span t, tinner;
            while (SUCCEEDED(hr) && NextChunk(&inner, tid, &t, &hr)) {
                if (std::memcmp(tid, "LIST", 4) || !ListOf(t, "trak", &tinner)) continue;
                project->tracks.emplace_back();
                hr = ReadTrack(tinner, ansi, &project->tracks.back());
            }
        } else if (ListOf(body, "INFO", &inner)) {
            // The buffer begins 12 bytes into the file. An INFO list right after a 544-byte format
            // chunk has its contents at 564 in the buffer and 576 in the file. Loading waits until
            // the walk is over, since KwSummary_Load reads from the file.
            infoAt = DWORD(12 + (inner.p - data.data()));
            infoSize = inner.size;
        }
    }
    if (SUCCEEDED(hr) && !fmt) hr = KWERR_NOTFOUND;
    if (SUCCEEDED(hr) && infoSize) {
        LONG left = LONG(infoSize);
        riff_RestoreLocation(file, infoAt);
        hr = KwSummary_Load(file, &project->summary, &left);
        project->summaryPresent = SUCCEEDED(hr);
    }
    // Any failure, one in the summary included, discards the whole project; budget then keeps its
    // value.
    if (FAILED(hr)) {
        CDProject_Free(project);
        return hr;
    }
    if (budget) *budget = limit + 12;
    return S_OK;
}
