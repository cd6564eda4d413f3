// Object streams of a metadata source (markers, summary, scot, playlist, track list, display,
// sampler and further chunks) written as RIFF chunks, AIFF instrument/marker chunks or Wave64
// chunks, and the deletion of the further chunks a source is about to write again.
// Not the list streams (metachunks.cpp). Every count and size read from a stream is checked
// against the bytes the stream really holds before anything is allocated or written.
#include <algorithm>
#include <cstring>
#include <memory>

#include "kernel/media/chunks/chunkio.h"
#include "kernel/media/chunks/iff.h"
#include "kernel/media/chunks/metastream.h"

namespace kwchunks {

namespace {

// Upper limit only: a stream that holds fewer bytes after its item header gives a shorter scot
// chunk.
constexpr DWORD kScotMax = 424;
constexpr DWORD kCopyBlock = 16384;
constexpr DWORD kSkipBlock = 4096;
constexpr DWORD kSamplerHeader = 36;
// Size of a loop in the object stream, with 64-bit start and length. The smpl chunk packs the same
// loop into 24 bytes.
constexpr DWORD kLoopRecord = 32;

// Owns one reference and gives it up at scope exit, so the many early returns and continues in the
// stream loops need no Release of their own.
struct StreamRef {
    IStream* s = nullptr;
    ~StreamRef() {
        if (s) s->Release();
    }
};

// Takes 0 up to 4294967295. Negative values are refused, so callers that use a negative length as
// "no length" must test for that first.
bool Fits32(int64_t v) {
    return v >= 0 && v < (int64_t(1) << 32);
}

// The 28-byte item header every object stream item starts with: {28, 100, ...}.
HRESULT ReadItemHeader(IStream* s) {
    // Consumes the 28 bytes, which leaves the stream at the item's own record. A header with other
    // leading values is treated like a short read.
    BYTE h[28];
    if (FAILED(ReadAll(s, h, 28)) || GetLE32(h) != 28 || GetLE32(h + 4) != 100) return KWERR_READFAILED;
    return S_OK;
}

// Items are at least their 28-byte header: a count beyond what the stream can hold is refused.
HRESULT CheckCount(IStream* s, DWORD count, uint64_t minRecord) {
    // The product is formed in 64 bits, so even the largest 32-bit count cannot wrap. Three
    // markers with a 28-byte record need at least 3 * 56 = 168 bytes. The stream must already
    // stand behind its list header.
    return uint64_t(count) * (28 + minRecord) > StreamBytesLeft(s) ? KWERR_READFAILED : S_OK;
}

HRESULT ReadBytes(IStream* s, std::vector<BYTE>* out, uint64_t n) {
    // Checked before the resize, so a size field larger than the stream cannot cause a huge
    // allocation.
    if (n > StreamBytesLeft(s)) return KWERR_READFAILED;
    out->resize(size_t(n));
    // An empty vector may hand out a null data pointer, so a length of zero skips the read
    // altogether.
    return n ? ReadAll(s, out->data(), ULONG(n)) : S_OK;
}

// A marker in its full 64-bit form. A negative length stands for a marker without extent, and the
// name keeps the raw UTF-16 bytes from the stream.
struct ObjMarker {
    DWORD id;
    int64_t start, length;
    std::vector<BYTE> name;
};

// The record is 28 fixed bytes followed by the name: id at 4, start at 8, length at 16, name size
// at 24. CheckCount covers only the fixed part; ReadBytes checks each name separately. On failure
// the vector keeps the items read so far, so the caller must discard it.
HRESULT ReadMarkerObjects(IStream* s, DWORD count, std::vector<ObjMarker>* out) {
    if (HRESULT hr = CheckCount(s, count, 28); FAILED(hr)) return hr;
    for (DWORD i = 0; i < count; ++i) {
        BYTE r[28];
        if (HRESULT hr = ReadItemHeader(s); FAILED(hr)) return hr;
        if (FAILED(ReadAll(s, r, 28))) return KWERR_READFAILED;
        ObjMarker m{GetLE32(r + 4), int64_t(GetLE64(r + 8)), int64_t(GetLE64(r + 16)), {}};
        const DWORD nameSize = GetLE32(r + 24);
        if (nameSize > kMaxMetaText) return KWERR_READFAILED;
        if (HRESULT hr = ReadBytes(s, &m.name, nameSize); FAILED(hr)) return hr;
        out->push_back(std::move(m));
    }
    return S_OK;
}

// The caller picks the error for an overlong text because the RIFF and Wave64 forms report it
// differently. All other failures come back as KWERR_READFAILED.
HRESULT ReadSummaryObjects(IStream* s, DWORD count, std::vector<MetaText>* out, HRESULT tooLong) {
    if (HRESULT hr = CheckCount(s, count, 12); FAILED(hr)) return hr;
    for (DWORD i = 0; i < count; ++i) {
        BYTE r[12];
        if (HRESULT hr = ReadItemHeader(s); FAILED(hr)) return hr;
        if (FAILED(ReadAll(s, r, 12))) return KWERR_READFAILED;
        MetaText t{GetLE32(r + 4), {}};
        const DWORD size = GetLE32(r + 8);
        if (size > kMaxMetaText) return tooLong;
        if (HRESULT hr = ReadBytes(s, &t.text, size); FAILED(hr)) return hr;
        out->push_back(std::move(t));
    }
    return S_OK;
}

// Fixed-size records (playlist, track list), each behind its item header.
HRESULT ReadRecords(IStream* s, DWORD count, DWORD recordSize, std::vector<std::vector<BYTE>>* out) {
    if (HRESULT hr = CheckCount(s, count, recordSize); FAILED(hr)) return hr;
    for (DWORD i = 0; i < count; ++i) {
        if (HRESULT hr = ReadItemHeader(s); FAILED(hr)) return hr;
        std::vector<BYTE> r;
        if (HRESULT hr = ReadBytes(s, &r, recordSize); FAILED(hr)) return hr;
        out->push_back(std::move(r));
    }
    return S_OK;
}

struct Sampler {
    BYTE header[kSamplerHeader];
    // Loops follow the header directly, with no item header in front of each one.
    std::vector<std::vector<BYTE>> loops;  // 32-byte records as read
    std::vector<BYTE> data;
};

HRESULT ReadSampler(IStream* s, Sampler* out) {
    if (HRESULT hr = ReadItemHeader(s); FAILED(hr)) return hr;
    if (FAILED(ReadAll(s, out->header, kSamplerHeader))) return KWERR_READFAILED;
    const DWORD loops = GetLE32(out->header + 28);
    const DWORD dataSize = GetLE32(out->header + 32);
    // Loops and data are checked together before the first allocation, in 64-bit arithmetic. Two
    // loops and 10 data bytes need 2 * 32 + 10 = 74 bytes.
    if (uint64_t(loops) * kLoopRecord + dataSize > StreamBytesLeft(s)) return KWERR_READFAILED;
    for (DWORD i = 0; i < loops; ++i) {
        std::vector<BYTE> r;
        if (HRESULT hr = ReadBytes(s, &r, kLoopRecord); FAILED(hr)) return hr;
        out->loops.push_back(std::move(r));
    }
    return ReadBytes(s, &out->data, dataSize);
}

// ---- RIFF forms ----

HRESULT WriteRiffObjectMarkers(HANDLE f, const std::vector<ObjMarker>& ms) {
    // The first four bytes are reserved for the point count, which is known only after the loop
    // has dropped the markers that do not fit.
    std::vector<BYTE> cue(4, 0);
    DWORD points = 0;
    bool needKw01 = false, needAdtl = false;
    for (const ObjMarker& m : ms) {
        // A negative length does not disqualify a marker, since a cue point stores only the
        // position. A start of 4294967296 is one too large and sends the marker to kw01.
        const bool fits = Fits32(m.start) && (m.length < 0 || Fits32(m.length));
        if (fits) {
            AppendLE32(cue, m.id);
            AppendLE32(cue, DWORD(m.start));
            AppendLE32(cue, KwFourCC("data"));
            AppendLE32(cue, 0);
            AppendLE32(cue, 0);
            AppendLE32(cue, DWORD(m.start));
            ++points;
        } else {
            needKw01 = true;
        }
        if (m.length >= 0 || !NameIsEmpty(m.name)) needAdtl = true;
    }
    PutLE32(cue.data(), points);
    if (HRESULT hr = AppendRiffChunk(f, KwFourCC("cue "), cue); FAILED(hr)) return hr;
    if (needAdtl) {
        std::vector<BYTE> adtl;
        AppendLE32(adtl, KwFourCC("adtl"));
        for (const ObjMarker& m : ms) {
            if (m.length < 0) continue;
            std::vector<BYTE> ltxt;
            AppendLE32(ltxt, m.id);
            AppendLE32(ltxt, DWORD(uint64_t(m.length)));
            AppendLE32(ltxt, KwFourCC("rgn "));
            for (int k = 0; k < 4; ++k) AppendLE16(ltxt, 0);
            PutSub(adtl, KwFourCC("ltxt"), ltxt);
        }
        // A second pass over the markers, so that all ltxt entries come before the first labl
        // entry.
        for (const ObjMarker& m : ms) {
            if (NameIsEmpty(m.name)) continue;
            std::vector<BYTE> labl;
            AppendLE32(labl, m.id);
            const std::string name = Utf16ToText(m.name);
            labl.insert(labl.end(), name.begin(), name.end());
            // The string's own length does not count a terminator, so the zero that ends the label
            // text is added here.
            labl.push_back(0);
            PutSub(adtl, KwFourCC("labl"), labl);
        }
        if (HRESULT hr = AppendRiffChunk(f, KwFourCC("LIST"), adtl); FAILED(hr)) return hr;
    }
    if (!needKw01) return S_OK;
    // Once a single marker does not fit, kw01 lists all of them, including those already in the
    // cue chunk, with 64-bit values and the names in their stored UTF-16 bytes.
    std::vector<BYTE> kw01;
    AppendLE32(kw01, DWORD(ms.size()));
    for (const ObjMarker& m : ms) {
        AppendLE32(kw01, m.id);
        AppendLE32(kw01, 0);
        AppendLE64(kw01, uint64_t(m.start));
        AppendLE64(kw01, uint64_t(m.length));
        AppendLE32(kw01, DWORD(m.name.size()));
        AppendLE32(kw01, 0);
        kw01.insert(kw01.end(), m.name.begin(), m.name.end());
    }
    return AppendRiffChunk(f, KwFourCC("kw01"), kw01);
}

HRESULT WriteRiffObjectSummary(HANDLE f, const std::vector<MetaText>& items) {
    // From here to KwSummary_Free there is no early return. Errors travel in hr, so the list is
    // freed on every path.
    _summarylisttag summary{0, nullptr};
    HRESULT hr = S_OK;
    for (const MetaText& t : items)
        if (FAILED(hr = KwSummary_SetItem(&summary, t.id, Utf16ToText(t.text).c_str()))) break;
    // KwSummary_Save gets no position, only the file, so the file pointer has to be at the end of
    // the form before the call.
    if (SUCCEEDED(hr)) hr = SeekRiffFormEnd(f);
    DWORD total = 0;
    if (SUCCEEDED(hr)) hr = KwSummary_Save(f, &summary, &total);
    // The form grows by the byte count the save reported. When that is zero, the size field is
    // left alone.
    if (SUCCEEDED(hr) && total) hr = riff_UpdateRIFFSize(f, LONG(total));
    KwSummary_Free(&summary);
    return hr;
}

// Narrows each 24-byte record to a 12-byte plst entry. A length above 32 bits, such as 5000000000,
// leaves the entry out of plst, and kw02 then carries every record unchanged.
HRESULT WriteRiffPlaylist(HANDLE f, const std::vector<std::vector<BYTE>>& recs) {
    std::vector<BYTE> plst(4, 0);
    DWORD written = 0;
    bool needKw02 = false;
    for (const auto& r : recs) {
        const int64_t length = int64_t(GetLE64(r.data() + 12));
        if (!Fits32(length)) {
            needKw02 = true;
            continue;
        }
        AppendLE32(plst, GetLE32(r.data() + 4));
        AppendLE32(plst, DWORD(length));
        AppendLE32(plst, GetLE32(r.data() + 20));
        ++written;
    }
    // The count covers the entries really written, not the records read, so it stays in step with
    // the body after skips.
    PutLE32(plst.data(), written);
    if (HRESULT hr = AppendRiffChunk(f, KwFourCC("plst"), plst); FAILED(hr)) return hr;
    if (!needKw02) return S_OK;
    std::vector<BYTE> kw02;
    AppendLE32(kw02, DWORD(recs.size()));
    for (const auto& r : recs) kw02.insert(kw02.end(), r.begin(), r.end());
    return AppendRiffChunk(f, KwFourCC("kw02"), kw02);
}

// Stores the records untouched behind a 32-bit count. No value is narrowed, so no companion chunk
// is needed.
HRESULT WriteRecordList(HANDLE f, FOURCC id, const std::vector<std::vector<BYTE>>& recs) {
    std::vector<BYTE> body;
    AppendLE32(body, DWORD(recs.size()));
    for (const auto& r : recs) body.insert(body.end(), r.begin(), r.end());
    return AppendRiffChunk(f, id, body);
}

struct ListDeleter {
    void operator()(DisplayList* l) const { displist_Destroy(l); }
};

HRESULT ReadDisplay(IStream* s, std::unique_ptr<DisplayList, ListDeleter>* out) {
    if (HRESULT hr = ReadItemHeader(s); FAILED(hr)) return hr;
    // The list goes into the caller's smart pointer before it is loaded, so a failed load still
    // destroys it.
    out->reset(displist_Create());
    if (!*out) return E_OUTOFMEMORY;
    return displist_LoadFromStream(out->get(), s);
}

// "smpl": the header as read, the loops that fit 32 bits in the published 24-byte form, the
// data. The loop count field says how many loops really follow, so readers never take the
// sampler data for loops.
HRESULT WriteRiffSampler(HANDLE f, const Sampler& smp) {
    std::vector<BYTE> body(smp.header, smp.header + kSamplerHeader);
    DWORD written = 0;
    for (const auto& r : smp.loops) {
        const int64_t start = int64_t(GetLE64(r.data() + 8)), length = int64_t(GetLE64(r.data() + 16));
        // The order of the tests matters: the sum is formed only when both parts fit 32 bits, so
        // it cannot overflow 64 bits. A loop that fails is skipped and the later ones are still
        // tried.
        if (!Fits32(start) || !Fits32(length) || !Fits32(start + length)) continue;
        AppendLE32(body, GetLE32(r.data()));
        AppendLE32(body, GetLE32(r.data() + 4));
        AppendLE32(body, DWORD(start));
        // The stream holds start and length, the chunk start and end: start 100 with length 50 is
        // written as 100 and 150.
        AppendLE32(body, DWORD(start + length));
        AppendLE32(body, GetLE32(r.data() + 24));
        AppendLE32(body, GetLE32(r.data() + 28));
        ++written;
    }
    // Offset 28 is the loop count that ReadSampler took from the same header. The data size at
    // offset 32 stays as read because the data is copied whole.
    PutLE32(body.data() + 28, written);
    body.insert(body.end(), smp.data.begin(), smp.data.end());
    return AppendRiffChunk(f, KwFourCC("smpl"), body);
}

// AIFF "INST" and "MARK" from the sampler's first two loops. Marker ids start at 1: AIFF
// readers take marker id 0 in a loop as "no marker", which would lose the loops.
HRESULT WriteAiffInstrument(HANDLE f, const Sampler& smp) {
    struct Loop {
        DWORD type;
        int64_t start, length;
    };
    std::vector<Loop> loops;
    for (const auto& r : smp.loops) {
        if (loops.size() == 2) break;
        const Loop l{GetLE32(r.data() + 4), int64_t(GetLE64(r.data() + 8)), int64_t(GetLE64(r.data() + 16))};
        // The end marker lies one past start + length, so that value must fit too. Unlike the smpl
        // writer, the first loop that does not fit ends the collection, and later loops are not
        // used.
        if (!Fits32(l.start) || !Fits32(l.length) || !Fits32(l.start + l.length + 1)) break;
        loops.push_back(l);
    }
    std::vector<BYTE> inst;
    inst.push_back(BYTE(GetLE32(smp.header + 12)));  // base note: low byte of the unity note
    inst.push_back(0);                               // detune
    inst.push_back(0);                               // low note
    inst.push_back(127);                             // high note
    inst.push_back(0);                               // low velocity
    inst.push_back(127);                             // high velocity
    AppendBE16(inst, 0);                               // gain
    // INST has room for exactly two loops of three 16-bit fields. Unused slots are zeroed, which
    // keeps the body at 8 + 2 * 6 = 20 bytes.
    for (size_t i = 0; i < 2; ++i) {
        if (i < loops.size()) {
            // In smpl, type 0 is a forward loop and 1 an alternating one. AIFF uses 0 for no
            // looping, 1 for forward and 2 for alternating, hence the shift by one.
            AppendBE16(inst, uint16_t(loops[i].type + 1));
            // Loop 0 refers to markers 1 and 2, loop 1 to markers 3 and 4. The MARK records below
            // must use the same numbering.
            AppendBE16(inst, uint16_t(2 * i + 1));
            AppendBE16(inst, uint16_t(2 * i + 2));
        } else {
            for (int k = 0; k < 3; ++k) AppendBE16(inst, 0);
        }
    }
    std::vector<BYTE> mark;
    // Two markers per loop. With no usable loop, a MARK chunk with a count of zero is still
    // written.
    AppendBE16(mark, uint16_t(2 * loops.size()));
    for (size_t i = 0; i < loops.size(); ++i) {
        const struct {
            uint32_t pos;
            // For start 100 and length 50 the two positions are 100 and 151.
            const char* name;
        } ends[2] = {{uint32_t(loops[i].start), "beg loop"},
                     {uint32_t(loops[i].start + loops[i].length + 1), "end loop"}};
        for (int e = 0; e < 2; ++e) {
            AppendBE16(mark, uint16_t(2 * i + 1 + e));
            AppendBE32(mark, ends[e].pos);
            // The name is a Pascal string: a length byte of 8, eight characters and a zero pad to
            // reach an even 10 bytes. Each marker takes 16 bytes, so the MARK body has an even
            // size and needs no pad of its own.
            mark.push_back(8);
            mark.insert(mark.end(), ends[e].name, ends[e].name + 8);
            mark.push_back(0);
        }
    }
    DWORD form = 0;
    if (!iff_IsAIFFFile(f, &form)) return KWERR_NOTIFF;
    // The form size leaves out the 8-byte FORM header. A size of 1001 gives an end of 1009, so one
    // pad byte comes first to start INST at an even offset.
    const int64_t end = int64_t(form) + 8;
    const int64_t pad = end & 1;
    const uint64_t grow = uint64_t(pad) + 8 + inst.size() + 8 + mark.size();
    // Tested before the first write, so a form that would outgrow its 32-bit size field leaves the
    // file unchanged.
    if (uint64_t(form) + grow > 0xFFFFFFFFu) return KWERR_RIFFTOOLARGE;
    std::vector<BYTE> out(size_t(pad), 0);
    out.insert(out.end(), {'I', 'N', 'S', 'T'});
    AppendBE32(out, DWORD(inst.size()));
    out.insert(out.end(), inst.begin(), inst.end());
    out.insert(out.end(), {'M', 'A', 'R', 'K'});
    AppendBE32(out, DWORD(mark.size()));
    out.insert(out.end(), mark.begin(), mark.end());
    // The chunks go in first and the form size is raised afterwards. If this write fails, the size
    // field still describes the old form.
    if (!SeekTo(f, end) || !WriteExact(f, out.data(), DWORD(out.size()))) return KWERR_WRITEFAILED;
    BYTE b[4];
    PutBE32(b, DWORD(form + grow));
    if (!SeekTo(f, 4) || !WriteExact(f, b, 4)) return KWERR_WRITEFAILED;
    return S_OK;
}

// Further chunks: each item is a chunk header (id, size) and exactly size data bytes (no pad
// byte in the stream), copied to the end of the form in blocks.
HRESULT CopyFurtherChunks(HANDLE f, IStream* s, DWORD count) {
    if (HRESULT hr = CheckCount(s, count, 8); FAILED(hr)) return hr;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kCopyBlock]);
    if (!buffer) return E_OUTOFMEMORY;
    for (DWORD i = 0; i < count; ++i) {
        if (HRESULT hr = ReadItemHeader(s); FAILED(hr)) return hr;
        BYTE h[8];
        if (FAILED(ReadAll(s, h, 8))) return KWERR_READFAILED;
        const DWORD size = GetLE32(h + 4);
        if (size > StreamBytesLeft(s)) return KWERR_READFAILED;
        // Sought anew for each chunk, because the size update below moves the end of the form and
        // need not leave the file pointer there.
        if (HRESULT hr = SeekRiffFormEnd(f); FAILED(hr)) return hr;
        const int64_t at = Tell(f);
        // The 9 extra bytes are the chunk header and a possible pad byte.
        if (at + int64_t(size) + 9 > int64_t(0xFFFFFFFF)) return KWERR_RIFFTOOLARGE;
        // The stream's id and size already have the layout of a RIFF chunk header, so the 8 bytes
        // are copied as they are.
        if (!WriteExact(f, h, 8)) return KWERR_WRITEFAILED;
        for (DWORD done = 0; done < size;) {
            const DWORD n = std::min(kCopyBlock, size - done);
            if (FAILED(ReadAll(s, buffer.get(), n))) return KWERR_READFAILED;
            if (!WriteExact(f, buffer.get(), n)) return KWERR_WRITEFAILED;
            done += n;
        }
        // The pad byte counts toward the form but not toward the chunk's own size: 5 data bytes
        // add 5 + 1 + 8 = 14 to the form.
        if ((size & 1) && !WriteZeros(f, 1)) return KWERR_WRITEFAILED;
        if (HRESULT hr = riff_UpdateRIFFSize(f, LONG(size + (size & 1) + 8)); FAILED(hr)) return hr;
    }
    return S_OK;
}

// ---- Wave64 forms ----

HRESULT WriteW64Records(HANDLE f, const GUID& id, const std::vector<std::vector<BYTE>>& recs) {
    std::vector<BYTE> p;
    AppendLE32(p, DWORD(recs.size()));
    for (const auto& r : recs) p.insert(p.end(), r.begin(), r.end());
    return AppendW64Chunk(f, id, p);
}

// Handles one stream of one kind. The stream must stand right behind its 28-byte list header,
// where StreamHeader leaves it, and bit must be a single kind, since the switch compares it as a
// whole.
HRESULT WriteOne(HANDLE f, IStream* s, DWORD bit, DWORD count, DWORD* kinds, bool wave64) {
    switch (bit) {
        case KWFIO_META_MARKERS: {
            std::vector<ObjMarker> ms;
            if (HRESULT hr = ReadMarkerObjects(s, count, &ms); FAILED(hr)) return hr;
            *kinds &= ~DWORD(KWFIO_META_MARKERS);
            if (!wave64) return WriteRiffObjectMarkers(f, ms);
            // Same record layout as the kw01 chunk. Wave64 takes 64-bit values directly, so all
            // markers go into one chunk and none are filtered out.
            std::vector<BYTE> p;
            AppendLE32(p, DWORD(ms.size()));
            for (const ObjMarker& m : ms) {
                AppendLE32(p, m.id);
                AppendLE32(p, 0);
                AppendLE64(p, uint64_t(m.start));
                AppendLE64(p, uint64_t(m.length));
                AppendLE32(p, DWORD(m.name.size()));
                AppendLE32(p, 0);
                p.insert(p.end(), m.name.begin(), m.name.end());
            }
            return AppendW64Chunk(f, KWGUID_META_MARKERS, p);
        }
        case KWFIO_META_SUMMARY: {
            std::vector<MetaText> items;
            // An overlong text is reported as E_INVALIDARG in Wave64 mode and as a read failure in
            // RIFF mode.
            if (HRESULT hr = ReadSummaryObjects(s, count, &items, wave64 ? E_INVALIDARG : KWERR_READFAILED); FAILED(hr))
                return hr;
            *kinds &= ~DWORD(KWFIO_META_SUMMARY);
            if (!wave64) return WriteRiffObjectSummary(f, items);
            std::vector<BYTE> p;
            AppendLE32(p, DWORD(items.size()));
            for (const MetaText& t : items) {
                AppendLE32(p, t.id);
                AppendLE32(p, DWORD(t.text.size()));
                p.insert(p.end(), t.text.begin(), t.text.end());
            }
            return AppendW64Chunk(f, KWGUID_META_SUMMARY, p);
        }
        case KWFIO_META_SCOT: {
            if (HRESULT hr = ReadItemHeader(s); FAILED(hr)) return hr;
            std::vector<BYTE> rec;
            // The item count is not used here: one record is taken, of 424 bytes or whatever the
            // stream still holds if that is less.
            if (HRESULT hr = ReadBytes(s, &rec, std::min<uint64_t>(kScotMax, StreamBytesLeft(s))); FAILED(hr))
                return hr;
            return wave64 ? AppendW64Chunk(f, KWGUID_META_SCOT, rec) : AppendRiffChunk(f, KwFourCC("scot"), rec);
        }
        case KWFIO_META_PLAYLIST:
        case KWFIO_META_TRACKLIST: {
            std::vector<std::vector<BYTE>> recs;
            // Both kinds use 24-byte records. They differ only in how they are written: the RIFF
            // playlist is narrowed to 32 bits, the track list is not.
            if (HRESULT hr = ReadRecords(s, count, 24, &recs); FAILED(hr)) return hr;
            if (wave64)
                return WriteW64Records(f, bit == KWFIO_META_PLAYLIST ? KWGUID_META_PLAYLIST : KWGUID_META_TRACKLIST,
                                       recs);
            return bit == KWFIO_META_PLAYLIST ? WriteRiffPlaylist(f, recs) : WriteRecordList(f, KwFourCC("tlst"), recs);
        }
        case KWFIO_META_DISPLAY: {
            std::unique_ptr<DisplayList, ListDeleter> list;
            if (HRESULT hr = ReadDisplay(s, &list); FAILED(hr)) return hr;
            if (wave64) {
                if (HRESULT hr = SeekW64FormEnd(f); FAILED(hr)) return hr;
                ULONGLONG total = 0;
                if (HRESULT hr = displist64_Save(f, list.get(), &total); FAILED(hr)) return hr;
                return total ? riff64_UpdateRIFFSize(f, LONGLONG(total)) : S_OK;
            }
            if (HRESULT hr = SeekRiffFormEnd(f); FAILED(hr)) return hr;
            const int64_t at = Tell(f);
            uint64_t need = 0;
            // The space needed is added up in 64 bits before anything is saved, so a list too
            // large for the form is refused without a partial write.
            for (DWORD i = 0; i < list->count; ++i) need += uint64_t(list->items[i].size) + 13;
            if (at + int64_t(need) > int64_t(0xFFFFFFFF)) return KWERR_RIFFTOOLARGE;
            DWORD total = 0;
            if (HRESULT hr = displist_Save(f, list.get(), &total); FAILED(hr)) return hr;
            return total ? riff_UpdateRIFFSize(f, LONG(total)) : S_OK;
        }
        case KWFIO_META_SAMPLER:
        case KWFIO_META_AIFFINST: {
            Sampler smp;
            if (HRESULT hr = ReadSampler(s, &smp); FAILED(hr)) return hr;
            // Comes before the wave64 test, because the instrument chunks are written to an AIFF
            // form whatever that flag says.
            if (bit == KWFIO_META_AIFFINST) return WriteAiffInstrument(f, smp);
            if (!wave64) return WriteRiffSampler(f, smp);
            std::vector<BYTE> p(smp.header, smp.header + kSamplerHeader);
            // All loops are kept in their 32-byte form, so the loop count in the copied header
            // remains right without patching.
            for (const auto& r : smp.loops) p.insert(p.end(), r.begin(), r.end());
            p.insert(p.end(), smp.data.begin(), smp.data.end());
            return AppendW64Chunk(f, KWGUID_META_SAMPLER, p);
        }
        case KWFIO_META_FURTHER:
            return CopyFurtherChunks(f, s, count);
        // A kind with no case of its own, such as commands, writes nothing and is not an error.
        default:
            return S_OK;
    }
}

// Translates the GUID in a stream header to its kind bit. An unknown GUID gives 0, which matches
// no requested kind, so the callers pass over that stream.
DWORD KindOf(const GUID& g) {
    static const struct {
        DWORD bit;
        GUID guid;
    } map[] = {{0x1, KWGUID_META_SUMMARY},  {0x2, KWGUID_META_COMMANDS},  {0x4, KWGUID_META_MARKERS},
               {0x10, KWGUID_META_SCOT},    {0x20, KWGUID_META_PLAYLIST}, {0x40, KWGUID_META_TRACKLIST},
               {0x80, KWGUID_META_DISPLAY}, {0x100, KWGUID_META_SAMPLER}, {0x400, KWGUID_META_FURTHER}};
    for (const auto& m : map)
        if (m.guid == g) return m.bit;
    return 0;
}

struct ObjectsRef {
    IKwReadMetaObjects* p = nullptr;
    ~ObjectsRef() {
        if (p) p->Release();
    }
};

// Reads a stream's 28-byte header after rewinding it: the item count and the kind bit.
bool StreamHeader(IStream* s, DWORD* count, DWORD* bit) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    BYTE h[28];
    if (FAILED(s->Seek(zero, STREAM_SEEK_SET, nullptr)) || FAILED(ReadAll(s, h, 28))) return false;
    *count = GetLE32(h + 8);
    *bit = KindOf(GuidFromBytes(h + 12));
    return true;
}

}  // namespace

HRESULT WriteObjectStreams(HANDLE f, IKwReadMeta* source, DWORD* kinds, bool wave64) {
    ObjectsRef objects;
    // A source without the object interface simply has nothing to write, so this counts as
    // success.
    if (FAILED(source->QueryInterface(IID_IKwReadMetaObjects, reinterpret_cast<void**>(&objects.p))) || !objects.p)
        return S_OK;
    objects.p->Reset();
    for (;;) {
        // Declared inside the loop so that each stream is released before the next one is fetched,
        // also on continue.
        StreamRef s;
        // Any result other than S_OK ends the walk, and an error from Next is not passed on.
        if (objects.p->Next(&s.s) != S_OK) break;
        DWORD count = 0, bit = 0;
        if (!s.s || !StreamHeader(s.s, &count, &bit) || count == 0) continue;
        // The mask is consulted afresh for each stream, as WriteOne may have cleared bits in it
        // for an earlier one.
        DWORD write = bit & *kinds;
        // A sampler object feeds the AIFF instrument chunks when only those were asked for.
        if (bit == KWFIO_META_SAMPLER && !(*kinds & KWFIO_META_SAMPLER) && (*kinds & KWFIO_META_AIFFINST))
            write = KWFIO_META_AIFFINST;
        if (wave64 && (bit == KWFIO_META_FURTHER || bit == KWFIO_META_COMMANDS)) write = 0;
        if (!write) continue;
        // The first failure stops the walk. Chunks from earlier streams stay in the file.
        if (HRESULT hr = WriteOne(f, s.s, write, count, kinds, wave64); FAILED(hr)) return hr;
    }
    return S_OK;
}

}  // namespace kwchunks

using namespace kwchunks;

// A missing source or mask means there is nothing to do and gives S_OK.
HRESULT KwFMMeta_WriteObjectStreams(HANDLE file, IKwReadMeta* source, DWORD* kinds, BOOL wave64) {
    if (!source || !kinds) return S_OK;
    return WriteObjectStreams(file, source, kinds, wave64 != 0);
}

// Call this before KwFMMeta_WriteObjectStreams. Chunks are matched by id alone, so a later call
// would delete the ones just written.
HRESULT KwFMMeta_DeleteFurtherChunks(HANDLE file, IKwReadMeta* source) {
    if (!source) return S_OK;
    ObjectsRef objects;
    if (FAILED(source->QueryInterface(IID_IKwReadMetaObjects, reinterpret_cast<void**>(&objects.p))) || !objects.p)
        return S_OK;
    std::unique_ptr<BYTE[]> buffer(new (std::nothrow) BYTE[kSkipBlock]);
    if (!buffer) return E_OUTOFMEMORY;
    // Starts the enumeration from the beginning. The write pass resets it as well, so the same
    // source can serve both.
    objects.p->Reset();
    for (;;) {
        StreamRef s;
        if (objects.p->Next(&s.s) != S_OK) break;
        DWORD count = 0, bit = 0;
        if (!s.s || !StreamHeader(s.s, &count, &bit) || bit != KWFIO_META_FURTHER || count == 0) continue;
        if (HRESULT hr = CheckCount(s.s, count, 8); FAILED(hr)) return hr;
        for (DWORD i = 0; i < count; ++i) {
            BYTE h[8];
            if (FAILED(ReadItemHeader(s.s)) || FAILED(ReadAll(s.s, h, 8))) return KWERR_READFAILED;
            // The result is not looked at, so the walk goes on to the next id whatever the
            // deletion returns.
            riff_DeleteChunk(file, GetLE32(h), nullptr, FALSE);
            DWORD left = GetLE32(h + 4);
            if (left > StreamBytesLeft(s.s)) return KWERR_READFAILED;
            // The chunk data is of no use here, but the next item header lies behind it, so it is
            // read and dropped in blocks. 10000 bytes take reads of 4096, 4096 and 1808.
            while (left) {
                const DWORD n = std::min(kSkipBlock, left);
                if (FAILED(ReadAll(s.s, buffer.get(), n))) return KWERR_READFAILED;
                left -= n;
            }
        }
    }
    return S_OK;
}
