// Parse phase of older project files: the top-level chunks of the "TREL" form are copied into the
// legacy record as raw records, nothing interpreted. Every list is read whole into memory (its
// size first checked against what the form and the file hold) and walked there with each chunk
// size, count and string length checked, so a damaged file gives an error code, never a crash.
#include <algorithm>
#include <cstring>

#include "app/project/files/legacy.h"
#include "app/render/loopchunks.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/media/chunks/riff.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr FOURCC kRiff = KwFourCC("RIFF");
constexpr FOURCC kList = KwFourCC("LIST");

// A bounded view of bytes in memory.
struct Span {
    const BYTE* p;
    size_t n;
};

// One chunk inside a span: id, its data, and the list type for a LIST.
struct SubChunk {
    FOURCC id;
    Span data;
};

// Walks the chunks of a span. A chunk that reaches past the span ends the walk with a short-read
// error, except that a missing final pad byte is tolerated.
class ChunkWalker {
public:
    explicit ChunkWalker(Span s) : s_(s) {}
    // S_OK with a chunk, S_FALSE at the end, an error for a damaged chunk.
    HRESULT Next(SubChunk* out) {
        const size_t left = s_.n - pos_;
        if (left < 8) return S_FALSE;
        const FOURCC id = Legacy_U32(s_.p, s_.n, pos_);
        const DWORD size = Legacy_U32(s_.p, s_.n, pos_ + 4);
        if (size > left - 8) return KWLEGACY_E_READ;
        out->id = id;
        out->data = {s_.p + pos_ + 8, size};
        const size_t step = 8 + static_cast<size_t>(size) + (size & 1);
        pos_ = step > left ? s_.n : pos_ + step;
        return S_OK;
    }

private:
    Span s_;
    size_t pos_ = 0;
};

// UTF-16 (count characters, the last one replaced by a terminator) into ANSI text of `size` bytes.
void WideToAnsi(const BYTE* p, size_t chars, char* out, int size) {
    out[0] = 0;
    if (chars == 0) return;
    std::vector<WCHAR> wide(chars + 1, 0);
    for (size_t i = 0; i < chars; ++i) wide[i] = static_cast<WCHAR>(p[2 * i] | (p[2 * i + 1] << 8));
    wide[chars - 1] = 0;
    const int n = WideCharToMultiByte(CP_ACP, 0, wide.data(), -1, out, size, nullptr, nullptr);
    if (n <= 0) out[0] = 0;
    out[size - 1] = 0;
}

HRESULT ReadExact(HANDLE f, void* buffer, DWORD size) {
    DWORD got = 0;
    if (size == 0) return S_OK;
    if (!ReadFile(f, buffer, size, &got, nullptr) || got != size) return KWLEGACY_E_READ;
    return S_OK;
}

HRESULT Seek(HANDLE f, ULONGLONG position) {
    LARGE_INTEGER d{};
    d.QuadPart = static_cast<LONGLONG>(position);
    return SetFilePointerEx(f, d, nullptr, FILE_BEGIN) ? S_OK : KWLEGACY_E_READ;
}

ULONGLONG FileSize(HANDLE f) {
    LARGE_INTEGER s{};
    return GetFileSizeEx(f, &s) && s.QuadPart > 0 ? static_cast<ULONGLONG>(s.QuadPart) : 0;
}

// ---- records ----

HRESULT ReadItems(Span list, std::vector<tKWLEGACYITEM>* items) {
    ChunkWalker w(list);
    SubChunk c;
    HRESULT hr;
    while ((hr = w.Next(&c)) == S_OK) items->push_back({std::vector<BYTE>(c.data.p, c.data.p + c.data.n)});
    return FAILED(hr) ? hr : S_OK;
}

// A project "fxdx" item: its counts and bus index are checked before the conversion trusts them.
HRESULT CheckFxItem(const tKWLEGACYITEM& item) {
    const BYTE* d = item.data.data();
    const size_t n = item.data.size();
    if (n < 4 || std::memcmp(d, "fxdx", 4) != 0) return S_OK;
    const DWORD chars = Legacy_U32(d, n, 32);
    const DWORD bus = Legacy_U32(d, n, 36);
    const DWORD fxBytes = Legacy_U32(d, n, 40);
    if (chars > KWLEGACY_MAXCHARS || bus >= static_cast<DWORD>(KWLEGACY_MAXBUS)) return KWLEGACY_E_BADFILE;
    if (44 + static_cast<size_t>(chars) * 2 + fxBytes > n) return KWLEGACY_E_READ;
    return S_OK;
}

HRESULT ReadRegion(Span rgn, tKWLEGACYREGION* r) {
    std::memset(r->head, 0, sizeof(r->head));
    ChunkWalker w(rgn);
    SubChunk c;
    HRESULT hr;
    BOOL haveHead = FALSE;
    while ((hr = w.Next(&c)) == S_OK) {
        if (c.id == KwFourCC("rgnh") && !haveHead) {
            // The record's own size says where its attached data block starts.
            const DWORD recSize = Legacy_U32(c.data.p, c.data.n, 0);
            if (c.data.n < 4 || recSize < 4 || recSize > c.data.n) return KWLEGACY_E_READ;
            std::memcpy(r->head, c.data.p, std::min<size_t>(recSize, sizeof(r->head)));
            const DWORD blockBytes = Legacy_U32(r->head, sizeof(r->head), 24);
            if (blockBytes > c.data.n - recSize) return KWLEGACY_E_READ;
            r->block.assign(c.data.p + recSize, c.data.p + recSize + blockBytes);
            haveHead = TRUE;
        } else if (c.id == kList && c.data.n >= 4 && Legacy_U32(c.data.p, 4, 0) == KwFourCC("xlst")) {
            hr = ReadItems({c.data.p + 4, c.data.n - 4}, &r->items);
            if (FAILED(hr)) return hr;
        }
    }
    if (FAILED(hr)) return hr;
    return haveHead ? S_OK : KWLEGACY_E_READ;
}

// The "trkh" chunk: the older header of exactly 548 bytes, or the current header (its first 52
// bytes) followed inside the chunk by the media path, the name and the third text.
HRESULT ReadTrackHeader(Span h, tKWLEGACYTRACK* t) {
    std::memset(t->head, 0, sizeof(t->head));
    if (h.n == KWLEGACY_OLDTRACKHEAD_SIZE) {
        auto put = [&](size_t at, DWORD v) { kwbytes::PutLE32(t->head + at, v); };
        put(4, Legacy_U32(h.p, h.n, 0));
        put(8, 0xFFFFFFFFu);  // the older form has no colour code
        put(12, Legacy_U32(h.p, h.n, 528));
        put(16, Legacy_U32(h.p, h.n, 532));
        put(20, Legacy_U32(h.p, h.n, 536));
        WideToAnsi(h.p + 8, 260, t->mediaPath, sizeof(t->mediaPath));
        return S_OK;
    }
    const size_t headBytes = std::min<size_t>(h.n, KWLEGACY_TRACKHEAD_SIZE);
    std::memcpy(t->head, h.p, headBytes);
    const DWORD pathChars = Legacy_U32(t->head, sizeof(t->head), 40);
    const DWORD thirdChars = Legacy_U32(t->head, sizeof(t->head), 44);
    const DWORD nameChars = Legacy_U32(t->head, sizeof(t->head), 48);
    if (pathChars > KWLEGACY_MAXCHARS || thirdChars > KWLEGACY_MAXCHARS || nameChars > KWLEGACY_MAXCHARS)
        return KWLEGACY_E_BADFILE;
    const size_t need = (static_cast<size_t>(pathChars) + nameChars + thirdChars) * 2;
    if (need > h.n - headBytes) return KWLEGACY_E_READ;
    const BYTE* p = h.p + headBytes;
    WideToAnsi(p, pathChars, t->mediaPath, sizeof(t->mediaPath));
    p += static_cast<size_t>(pathChars) * 2;
    WideToAnsi(p, nameChars, t->name, sizeof(t->name));
    p += static_cast<size_t>(nameChars) * 2;
    WideToAnsi(p, thirdChars, t->thirdText, sizeof(t->thirdText));
    return S_OK;
}

HRESULT ReadTrack(Span trak, tKWLEGACYTRACK* t) {
    // First the header and its strings, then every other chunk of the list in order.
    ChunkWalker find(trak);
    SubChunk c;
    HRESULT hr;
    BOOL haveHead = FALSE;
    while ((hr = find.Next(&c)) == S_OK) {
        if (c.id != KwFourCC("trkh")) continue;
        hr = ReadTrackHeader(c.data, t);
        if (FAILED(hr)) return hr;
        haveHead = TRUE;
        break;
    }
    if (FAILED(hr)) return hr;
    if (!haveHead) return KWLEGACY_E_READ;
    ChunkWalker w(trak);
    while ((hr = w.Next(&c)) == S_OK) {
        if (c.id == kList && c.data.n >= 4) {
            const FOURCC type = Legacy_U32(c.data.p, 4, 0);
            const Span body{c.data.p + 4, c.data.n - 4};
            if (type == KwFourCC("xlst")) {
                hr = ReadItems(body, &t->items);
            } else if (type == KwFourCC("rlst")) {
                ChunkWalker rw(body);
                SubChunk rc;
                while ((hr = rw.Next(&rc)) == S_OK) {
                    if (rc.id != kList || rc.data.n < 4 || Legacy_U32(rc.data.p, 4, 0) != KwFourCC("rgn ")) continue;
                    t->regions.emplace_back();
                    hr = ReadRegion({rc.data.p + 4, rc.data.n - 4}, &t->regions.back());
                    if (FAILED(hr)) return hr;
                }
            }
            if (FAILED(hr)) return hr;
        } else if (c.id == KwFourCC("strc")) {
            // Read by the loop code, as in a loop file; a second chunk replaces the first.
            Stretch_FreeMarkerLists(&t->stretch.set);
            t->stretch.set = tKWSTRETCHMARKERS{};
            LoopChunkMemFile body(std::vector<uint8_t>(c.data.p, c.data.p + c.data.n));
            uint32_t consumed = 0;
            hr = LoopInfo_ReadStretchChunk(&body, static_cast<uint32_t>(c.data.n), &t->stretch.set, &consumed);
            if (FAILED(hr)) return hr;  // 0x8004E008, as for any short record
            t->hasStretch = TRUE;
        } else if (c.id == KwFourCC("trel")) {
            if (c.data.n < 24) return KWLEGACY_E_READ;
            std::memcpy(t->loopHead, c.data.p, 24);
            LegacyProj_ValidateLoopHead(t->loopHead);
            t->hasLoopInfo = TRUE;
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

// The list types kept in the record; the body excludes the four-byte type.
HRESULT ReadList(FOURCC type, Span body, tKWLEGACYPROJECT* r) {
    ChunkWalker w(body);
    SubChunk c;
    HRESULT hr;
    while ((hr = w.Next(&c)) == S_OK) {
        if (type == KwFourCC("flst")) {
            char name[KW_NAME_MAX];
            WideToAnsi(c.data.p, std::min<size_t>(c.data.n, 520) / 2, name, sizeof(name));
            r->files.emplace_back(name);
        } else if (type == KwFourCC("tlst")) {
            if (c.id != kList || c.data.n < 4 || Legacy_U32(c.data.p, 4, 0) != KwFourCC("trak")) continue;
            auto t = std::make_unique<tKWLEGACYTRACK>();
            hr = ReadTrack({c.data.p + 4, c.data.n - 4}, t.get());
            if (FAILED(hr)) return hr;
            r->tracks.push_back(std::move(t));
        } else if (type == KwFourCC("xlst")) {
            tKWLEGACYITEM item{std::vector<BYTE>(c.data.p, c.data.p + c.data.n)};
            hr = CheckFxItem(item);
            if (FAILED(hr)) return hr;
            r->items.push_back(std::move(item));
        } else if (type == KwFourCC("mkls")) {
            if (c.data.n < 28) return KWLEGACY_E_READ;
            tKWLEGACYMARKER m{};
            m.position = Legacy_I32(c.data.p, c.data.n, 4);
            m.length = Legacy_I32(c.data.p, c.data.n, 12);
            m.number = Legacy_I32(c.data.p, c.data.n, 20);
            const DWORD chars = Legacy_U32(c.data.p, c.data.n, 24);
            if (static_cast<size_t>(chars) * 2 > c.data.n - 28) return KWLEGACY_E_READ;
            // The name buffer holds 512 characters; a longer name is cut there.
            WideToAnsi(c.data.p + 28, std::min<size_t>(chars, 512), m.name, sizeof(m.name));
            r->markers.push_back(m);
        } else if (type == KwFourCC("prts")) {
            r->parts.emplace_back(c.data.p, c.data.p + c.data.n);
        }
    }
    return FAILED(hr) ? hr : S_OK;
}

}  // namespace

DWORD Legacy_U32(const BYTE* d, size_t n, size_t at) {
    if (!d || at > n || n - at < 4) return 0;
    return kwbytes::GetLE32(d + at);
}

float Legacy_F32(const BYTE* d, size_t n, size_t at) {
    const DWORD v = Legacy_U32(d, n, at);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

HRESULT LegacyProj_CheckFileType(HANDLE f, DWORD* formSize) {
    if (formSize) *formSize = 0;
    HRESULT hr = Seek(f, 0);
    if (FAILED(hr)) return hr;
    BYTE h[12];
    hr = ReadExact(f, h, sizeof(h));
    if (FAILED(hr)) return hr;
    if (Legacy_U32(h, 12, 0) != kRiff) return KWERR_NORIFFHEADER;
    if (Legacy_U32(h, 12, 8) != KwFourCC("TREL")) return E_FAIL;
    if (formSize) *formSize = Legacy_U32(h, 12, 4);
    return S_OK;
}

void LegacyProj_Free(tKWLEGACYPROJECT* r) {
    if (!r) return;
    r->tempoChanges.clear();
    r->files.clear();
    r->tracks.clear();
    r->items.clear();
    r->markers.clear();
    r->parts.clear();
    KwSummary_Free(&r->summary);
}

HRESULT LegacyProj_Parse(HANDLE f, tKWLEGACYPROJECT* r, DWORD* formSize) {
    if (!f || !r || !formSize) return E_POINTER;
    r->tempo = 500000;
    r->key = 0;
    // What the form holds past its type, no more than the file really has (a cut file ends early).
    const ULONGLONG fileSize = FileSize(f);
    ULONGLONG remaining = *formSize >= 4 ? *formSize - 4 : 0;
    const ULONGLONG inFile = fileSize > 12 ? fileSize - 12 : 0;
    // A file shorter than its form (by more than the final pad byte) was cut: what it holds
    // is read, and the caller is told that it ended early.
    BOOL cut = remaining > inFile + 1;
    if (remaining > inFile) remaining = inFile;

    HRESULT hr = S_OK;
    BOOL haveHead = FALSE;
    ULONGLONG infoAt = 0;
    DWORD infoBytes = 0;
    ULONGLONG pos = 12;
    while (remaining >= 8) {
        hr = Seek(f, pos);
        BYTE ch[8];
        if (SUCCEEDED(hr)) hr = ReadExact(f, ch, 8);
        if (FAILED(hr)) break;
        const FOURCC id = Legacy_U32(ch, 8, 0);
        const DWORD size = Legacy_U32(ch, 8, 4);
        const ULONGLONG step = 8 + static_cast<ULONGLONG>(size) + (size & 1);
        if (step > remaining + 1 || (step == remaining + 1 && size > remaining - 8)) {
            cut = TRUE;  // the chunk reaches past the form or the file: keep what was read
            break;
        }
        std::vector<BYTE> body;
        const bool keep = id == KwFourCC("fmt ") || id == KwFourCC("tmap") || id == kList;
        if (keep) {
            if (id == kList && size < 4) {
                hr = KWLEGACY_E_READ;
                break;
            }
            // Only the list type first: the wave pool and unknown lists are not read into memory.
            const DWORD first = id == kList ? 4 : size;
            body.resize(first);
            hr = ReadExact(f, body.data(), first);
            if (FAILED(hr)) break;
        }
        if (id == KwFourCC("fmt ")) {
            if (!haveHead && size) std::memcpy(r->head, body.data(), std::min<size_t>(size, KWLEGACY_HEAD_SIZE));
            haveHead = TRUE;
        } else if (id == KwFourCC("tmap")) {
            if (size < 20) {
                hr = KWLEGACY_E_READ;
                break;
            }
            r->tempo = Legacy_U32(body.data(), size, 8);
            r->key = Legacy_I32(body.data(), size, 12);
            const DWORD count = Legacy_U32(body.data(), size, 16);
            if (count > (size - 20) / 20) {
                hr = KWLEGACY_E_READ;
                break;
            }
            r->tempoChanges.clear();
            for (DWORD i = 0; i < count; ++i) {
                const size_t at = 20 + static_cast<size_t>(i) * 20;
                r->tempoChanges.push_back({Legacy_I32(body.data(), size, at + 8),
                                           Legacy_U32(body.data(), size, at + 12),
                                           Legacy_I32(body.data(), size, at + 16)});
            }
        } else if (id == kList) {
            const FOURCC type = Legacy_U32(body.data(), 4, 0);
            if (type == KwFourCC("INFO")) {
                if (!infoAt) {
                    infoAt = pos + 12;
                    infoBytes = size - 4;
                }
            } else if (type == KwFourCC("flst") || type == KwFourCC("tlst") || type == KwFourCC("xlst") ||
                       type == KwFourCC("mkls") || type == KwFourCC("prts")) {
                body.resize(size);
                hr = ReadExact(f, body.data() + 4, size - 4);
                if (SUCCEEDED(hr)) hr = ReadList(type, {body.data() + 4, size - 4u}, r);
                if (FAILED(hr)) break;
            }
        }
        pos += step;
        remaining = step >= remaining ? 0 : remaining - step;
    }
    if (SUCCEEDED(hr) && !haveHead) hr = KWERR_NOTFOUND;  // the project head is required
    if (SUCCEEDED(hr) && infoAt) {
        LONG budget = static_cast<LONG>(std::min<DWORD>(infoBytes, 0x7FFFFFFF));
        hr = Seek(f, infoAt);
        if (SUCCEEDED(hr)) {
            // A damaged summary is no reason to refuse the project: it stays empty.
            if (FAILED(KwSummary_Load(f, &r->summary, &budget))) KwSummary_Free(&r->summary);
        }
    }
    *formSize = static_cast<DWORD>(remaining);
    if (FAILED(hr)) {
        LegacyProj_Free(r);
        return hr;
    }
    return cut ? KWLEGACY_S_TRUNCATED : S_OK;
}
