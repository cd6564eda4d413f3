// RIFF metadata chunks: markers ("cue " and the "adtl" list) and the summary ("LIST" "INFO")
// appended at the end of a RIFF form from a source's list streams, and the parsing of those
// streams. Each chunk is counted in the form size only once it is complete.
#include <algorithm>
#include <cstring>

#include "kernel/foundation/kwstring.h"
#include "kernel/media/chunks/chunkio.h"
#include "kernel/media/chunks/metastream.h"

namespace kwchunks {

namespace {

// Parses a source's marker and summary streams completely into memory and then appends them as
// chunks at the end of the RIFF form. The marker path builds the cue chunk and, if a marker has
// flags or a name, a list that refers to the cue points by number. The summary path goes through a
// summary list that saves itself. The append helpers, also for Wave64, find the end from the
// form's size field, and raise that field last. The stream parsers check each count and length
// against the bytes left before allocating.
HRESULT WriteRiffMarkers(HANDLE f, DWORD rate, IStream* s) {
    std::vector<MetaMarker> items;
    if (HRESULT hr = ReadMarkerList(s, &items); FAILED(hr)) return hr;
    if (items.empty()) return S_OK;
    std::vector<BYTE> cue;
    AppendLE32(cue, DWORD(items.size()));
    bool needed = false;
    for (size_t i = 0; i < items.size(); ++i) {
        const DWORD pos = DWORD(KwNanoTimeToSamples(items[i].start, rate));
        // Cue ids are the item index plus 1; the region and label entries below use the same
        // number to point back here.
        AppendLE32(cue, DWORD(i + 1));
        AppendLE32(cue, pos);
        AppendLE32(cue, KwFourCC("data"));
        AppendLE32(cue, 0);
        AppendLE32(cue, 0);
        AppendLE32(cue, pos);
        if (items[i].flags || !NameIsEmpty(items[i].name)) needed = true;
    }
    if (HRESULT hr = AppendRiffChunk(f, KwFourCC("cue "), cue); FAILED(hr)) return hr;
    if (!needed) return S_OK;
    std::vector<BYTE> adtl;
    AppendLE32(adtl, KwFourCC("adtl"));
    for (size_t i = 0; i < items.size(); ++i) {
        // A region entry carries the length, so markers without flags get none, even if their
        // length is not zero.
        if (!items[i].flags) continue;
        std::vector<BYTE> ltxt;
        AppendLE32(ltxt, DWORD(i + 1));
        AppendLE32(ltxt, DWORD(KwNanoTimeToSamples(items[i].length, rate)));
        AppendLE32(ltxt, KwFourCC("rgn "));
        for (int k = 0; k < 4; ++k) AppendLE16(ltxt, 0);
        PutSub(adtl, KwFourCC("ltxt"), ltxt);
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (NameIsEmpty(items[i].name)) continue;
        std::vector<BYTE> labl;
        AppendLE32(labl, DWORD(i + 1));
        const std::string name = Utf16ToText(items[i].name);
        labl.insert(labl.end(), name.begin(), name.end());
        // The terminating zero counts in the entry size; PutSub adds the uncounted pad byte where
        // needed.
        labl.push_back(0);
        PutSub(adtl, KwFourCC("labl"), labl);
    }
    return AppendRiffChunk(f, KwFourCC("LIST"), adtl);
}

HRESULT WriteRiffSummary(HANDLE f, IStream* s) {
    std::vector<MetaText> items;
    if (HRESULT hr = ReadSummaryList(s, &items, KWERR_READFAILED); FAILED(hr)) return hr;
    if (items.empty()) return S_OK;
    _summarylisttag summary{0, nullptr};
    HRESULT hr = S_OK;
    // The first item that fails ends the loop, and the file has not been touched yet. From here on
    // failures fall through to KwSummary_Free instead of returning.
    for (const MetaText& t : items)
        if (FAILED(hr = KwSummary_SetItem(&summary, t.id, Utf16ToText(t.text).c_str()))) break;
    BYTE b[4];
    if (SUCCEEDED(hr)) {
        if (!SeekTo(f, 4) || !ReadExact(f, b, 4)) hr = KWERR_READFAILED;
    }
    DWORD total = 0;
    // If the seek fails, hr still holds success, so it becomes a write error; a failing save keeps
    // its own code.
    if (SUCCEEDED(hr) && (!SeekTo(f, int64_t(GetLE32(b)) + 8) || FAILED(hr = KwSummary_Save(f, &summary, &total))))
        hr = FAILED(hr) ? hr : KWERR_WRITEFAILED;
    // A save that wrote nothing leaves the form size alone.
    if (SUCCEEDED(hr) && total) hr = riff_UpdateRIFFSize(f, LONG(total));
    KwSummary_Free(&summary);
    return hr;
}

}  // namespace

// A short read counts as a failure, so callers never go on with a partly filled buffer.
HRESULT ReadAll(IStream* s, void* buffer, ULONG n) {
    ULONG got = 0;
    if (FAILED(s->Read(buffer, n, &got)) || got != n) return KWERR_READFAILED;
    return S_OK;
}

// The size field leaves out the 8 bytes of id and size: a value of 36 puts the end at 44.
HRESULT SeekRiffFormEnd(HANDLE f) {
    BYTE b[4];
    if (!SeekTo(f, 4) || !ReadExact(f, b, 4)) return KWERR_READFAILED;
    return SeekTo(f, int64_t(GetLE32(b)) + 8) ? S_OK : KWERR_WRITEFAILED;
}

// A Wave64 size includes its own header, so the field is the end offset itself. Below 40 it would
// not even cover the form's GUID, size and type; the upper limit keeps the value valid as a signed
// offset.
HRESULT SeekW64FormEnd(HANDLE f) {
    BYTE b[8];
    if (!SeekTo(f, 16) || !ReadExact(f, b, 8)) return KWERR_READFAILED;
    const uint64_t end = GetLE64(b);
    if (end < 40 || end > (uint64_t(1) << 62) || !SeekTo(f, int64_t(end))) return KWERR_READFAILED;
    return S_OK;
}

// Appends one chunk at the end of the form: header with size 0, data, pad, size, form size.
HRESULT AppendRiffChunk(HANDLE f, FOURCC id, const std::vector<BYTE>& data) {
    BYTE b[4];
    if (!SeekTo(f, 4) || !ReadExact(f, b, 4)) return KWERR_READFAILED;
    const int64_t end = int64_t(GetLE32(b)) + 8;
    // The 9 stands for the chunk header and a possible pad byte, so the new end still fits into 32
    // bits.
    if (end + int64_t(data.size()) + 9 > int64_t(0xFFFFFFFF)) return KWERR_RIFFTOOLARGE;
    if (!SeekTo(f, end)) return KWERR_WRITEFAILED;
    if (FAILED(riff_WriteChunkHeader(f, id, 0))) return KWERR_WRITEFAILED;
    if (!WriteExact(f, data.data(), DWORD(data.size()))) return KWERR_WRITEFAILED;
    if ((data.size() & 1) && !WriteZeros(f, 1)) return KWERR_WRITEFAILED;
    PutLE32(b, DWORD(data.size()));
    // The real size replaces the 0 only after data and pad are written, and the form grows after
    // that. If a step fails before then, the new bytes lie outside the form. Five data bytes grow
    // it by 14.
    if (!SeekTo(f, end + 4) || !WriteExact(f, b, 4)) return KWERR_WRITEFAILED;
    return riff_UpdateRIFFSize(f, LONG(data.size() + (data.size() & 1) + 8));
}

// Pads the payload to 8 bytes and stores the padded size plus the 24-byte header: 10 bytes are
// stored as 16 with a size of 40. A reader therefore sees the zero padding as data.
HRESULT AppendW64Chunk(HANDLE f, const GUID& id, const std::vector<BYTE>& payload) {
    if (HRESULT hr = SeekW64FormEnd(f); FAILED(hr)) return hr;
    const int64_t end = Tell(f);
    if (FAILED(riff64_WriteChunkHeader(f, id, 0))) return KWERR_WRITEFAILED;
    const uint64_t padded = (payload.size() + 7) & ~uint64_t(7);
    if (!WriteExact(f, payload.data(), DWORD(payload.size())) || !WriteZeros(f, padded - payload.size()))
        return KWERR_WRITEFAILED;
    BYTE b[8];
    PutLE64(b, padded + 24);
    if (!SeekTo(f, end + 16) || !WriteExact(f, b, 8)) return KWERR_WRITEFAILED;
    return riff64_UpdateRIFFSize(f, LONGLONG(padded + 24));
}

// The size field leaves out the pad byte: 5 bytes of data store a 5 but add 14 bytes to the list.
void PutSub(std::vector<BYTE>& list, FOURCC id, const std::vector<BYTE>& data) {
    AppendLE32(list, id);
    AppendLE32(list, DWORD(data.size()));
    list.insert(list.end(), data.begin(), data.end());
    if (data.size() & 1) list.push_back(0);
}

// Any kind other than markers and commands gets the summary stream. The caller releases the
// result; null covers both a failure and a source that has none.
IStream* GetListStream(IKwReadMeta* source, DWORD kind) {
    IStream* s = nullptr;
    HRESULT hr = kind == KWFIO_META_MARKERS    ? source->GetMarkerStream(&s)
                 : kind == KWFIO_META_COMMANDS ? source->GetCommandMarkerStream(&s)
                                               : source->GetSummaryStream(&s);
    if (FAILED(hr)) {
        // Drops a stream that was handed out along with a failing result, so it does not leak.
        if (s) s->Release();
        return nullptr;
    }
    if (s) {
        LARGE_INTEGER zero;
        zero.QuadPart = 0;
        // The source may hand out a stream that was read before, and the parsers expect the list
        // header first.
        s->Seek(zero, STREAM_SEEK_SET, nullptr);
    }
    return s;
}

// Reads the 12-byte list header and uses only the count in its last 4 bytes.
bool ListCount(IStream* s, DWORD* count) {
    BYTE h[12];
    if (FAILED(ReadAll(s, h, 12))) return false;
    *count = GetLE32(h + 8);
    return true;
}

HRESULT ReadMarkerList(IStream* s, std::vector<MetaMarker>* out) {
    DWORD count = 0;
    if (!ListCount(s, &count)) return KWERR_READFAILED;
    // Checked before the reserve, so a false count cannot ask for huge memory: 100 items need at
    // least 2800 bytes left.
    if (uint64_t(count) * 28 > StreamBytesLeft(s)) return KWERR_READFAILED;  // each item has a 28-byte header
    out->reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        BYTE h[28];
        // Each item starts with its own header size, and any value but 28 is refused.
        if (FAILED(ReadAll(s, h, 28)) || GetLE32(h) != 28) return KWERR_READFAILED;
        MetaMarker m;
        m.start = int64_t(GetLE64(h + 4));
        m.length = int64_t(GetLE64(h + 12));
        m.flags = GetLE32(h + 20);
        const DWORD nameSize = GetLE32(h + 24);
        if (nameSize > kMaxMetaText || nameSize > StreamBytesLeft(s)) return KWERR_READFAILED;
        m.name.resize(nameSize);
        if (FAILED(ReadAll(s, m.name.data(), nameSize))) return KWERR_READFAILED;
        out->push_back(std::move(m));
    }
    return S_OK;
}

// The caller chooses the error for a text above the limit through tooLong; a text longer than the
// rest of the stream is a read error.
HRESULT ReadSummaryList(IStream* s, std::vector<MetaText>* out, HRESULT tooLong) {
    DWORD count = 0;
    if (!ListCount(s, &count)) return KWERR_READFAILED;
    if (uint64_t(count) * 12 > StreamBytesLeft(s)) return KWERR_READFAILED;
    out->reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        BYTE h[12];
        if (FAILED(ReadAll(s, h, 12))) return KWERR_READFAILED;
        MetaText t;
        t.id = GetLE32(h + 4);
        const DWORD size = GetLE32(h + 8);
        if (size > kMaxMetaText) return tooLong;
        if (size > StreamBytesLeft(s)) return KWERR_READFAILED;
        t.text.resize(size);
        if (FAILED(ReadAll(s, t.text.data(), size))) return KWERR_READFAILED;
        out->push_back(std::move(t));
    }
    return S_OK;
}

std::string Utf16ToText(const std::vector<BYTE>& bytes) {
    // Leaves one extra zero unit as terminator: 5 bytes give 2 units plus the zero, and the odd
    // last byte is dropped.
    std::vector<WCHAR> wide(bytes.size() / 2 + 1, 0);
    for (size_t k = 0; k + 1 < bytes.size(); k += 2) wide[k / 2] = WCHAR(GetLE16(&bytes[k]));
    // UTF-8 may need up to three bytes per UTF-16 unit.
    std::vector<char> text(wide.size() * 3 + 1, 0);
    KwWideToMultiByte(text.data(), wide.data(), int(text.size()));
    // Built from a C string, so the text ends at the first zero character.
    return std::string(text.data());
}

// Empty means no complete UTF-16 unit, or a first unit of zero.
bool NameIsEmpty(const std::vector<BYTE>& name) { return name.size() < 2 || (name[0] == 0 && name[1] == 0); }

}  // namespace kwchunks

using namespace kwchunks;

HRESULT KwFMMeta_WriteRiffMeta(HANDLE file, DWORD rate, IKwReadMeta* source, DWORD kinds) {
    if (!source) return S_OK;
    // Object streams go first and get the address of kinds, so a kind they have written can be
    // cleared there and is not written again from the list streams below.
    if (HRESULT hr = WriteObjectStreams(file, source, &kinds, false); FAILED(hr)) return hr;
    if (kinds & KWFIO_META_MARKERS) {
        if (IStream* s = GetListStream(source, KWFIO_META_MARKERS)) {
            HRESULT hr = WriteRiffMarkers(file, rate, s);
            // Released before the result is checked, so the early return does not leak the stream.
            s->Release();
            if (FAILED(hr)) return hr;
        }
    }
    if (kinds & KWFIO_META_SUMMARY) {
        if (IStream* s = GetListStream(source, KWFIO_META_SUMMARY)) {
            HRESULT hr = WriteRiffSummary(file, s);
            s->Release();
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}
