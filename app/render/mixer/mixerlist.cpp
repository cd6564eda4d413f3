// The project file's mixer list and the previous version's list. Every chunk size is checked
// against what is left of the list before it is read, and records are read inside a window of
// their chunk, so damage can never reach past the list or allocate beyond what it holds.
#include "app/render/mixer/mixerlist.h"

#include <string>
#include <vector>

#include "app/project/files/streamio.h"
#include "app/project/model/modeltypes.h"
#include "app/render/mixer/busclient.h"
#include "app/render/mixer/busstate.h"
#include "app/render/mixer/mixerdata.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/media/chunks/riff64.h"
#include "platform/files.h"

namespace {

// Rounds up to the next multiple of 8: 17 becomes 24, 24 stays 24. A value within 7 of the 64-bit
// maximum would wrap to 0, so NextChunk calls this after it has held the size to the room in the
// list.
constexpr ULONGLONG Up8(ULONGLONG v) {
    return (v + 7) & ~ULONGLONG(7);
}

// `data` is the file offset just past the chunk's 24-byte header. `size` counts neither the header
// nor the padding.
struct ListChunk {
    GUID id;
    ULONGLONG data;
    ULONGLONG size;
};

bool FileSeek(HANDLE f, ULONGLONG at) {
    LARGE_INTEGER to{};
    // An offset above the signed maximum would turn negative here, so the return line tests the
    // range before it lets the seek happen.
    to.QuadPart = static_cast<LONGLONG>(at);
    return at <= 0x7FFFFFFFFFFFFFFFull && SetFilePointerEx(f, to, nullptr, FILE_BEGIN);
}

// The next chunk of [pos, end): S_FALSE at the end. The list's last chunk may lack its padding.
HRESULT NextChunk(HANDLE f, ULONGLONG* pos, ULONGLONG end, ListChunk* c) {
    // The first test keeps the subtraction from wrapping. A tail shorter than the 24-byte header
    // ends the list quietly instead of failing it.
    if (*pos >= end || end - *pos < 24) return S_FALSE;
    if (!FileSeek(f, *pos)) return KWERR_READFAILED;
    if (FAILED(riff64_ReadChunkHeader(f, &c->id, &c->size))) return KWERR_READFAILED;
    const ULONGLONG room = end - *pos - 24;
    if (c->size > room) return KWERR_READFAILED;
    c->data = *pos + 24;
    // A chunk of 10 bytes at offset 0 takes 24 + 16 = 40 bytes, so the next one starts at 40. If
    // the list ends at 34, the padding is missing and the position stops at 34, so it never passes
    // `end`.
    const ULONGLONG step = 24 + Up8(c->size);
    *pos = step > end - *pos ? end : *pos + step;
    return S_OK;
}

// Runs `read` on the shared stream with its window set to the chunk's data, and takes the window
// off again whether or not `read` succeeded. The reader may leave bytes unread, because NextChunk
// seeks to its own position and not from where the stream stopped.
template <typename Fn>
HRESULT InChunk(HANDLE f, CKwFileStream* s, const ListChunk& c, Fn&& read) {
    if (!FileSeek(f, c.data)) return KWERR_READFAILED;
    ProjFile_FileStreamSetWindow(s, FALSE, FALSE, 0, 0);
    HRESULT hr =
        ProjFile_FileStreamSetWindow(s, TRUE, TRUE, static_cast<LONGLONG>(c.data), static_cast<LONGLONG>(c.size));
    if (SUCCEEDED(hr)) hr = read(static_cast<IStream*>(s));
    ProjFile_FileStreamSetWindow(s, FALSE, FALSE, 0, 0);
    return hr;
}

HRESULT PutU32(IStream* s, DWORD v) {
    KwRecord<4> r;
    r.I32(0, v);
    return r.Write(s);
}

// A stream holding a count and bus state records; the count is filled in by Finish.
struct StateStream {
    // Owned here and released by the destructor, unless Finish has handed it to the block and
    // cleared the pointer.
    IStream* s = nullptr;
    DWORD count = 0;
    ~StateStream() {
        if (s) s->Release();
    }
    // Has to succeed before Add or Finish. The 0 holds the place of the count, so the records
    // start at offset 4.
    HRESULT Open() {
        HRESULT hr = ProjMixer_NewMemStream(&s);
        return SUCCEEDED(hr) ? PutU32(s, 0) : hr;
    }
    // A record is counted after it was written whole. A failed write may leave part of a record in
    // the stream, so callers give up at the first failure and never reach Finish.
    HRESULT Add(const BusStateRecord* r) {
        HRESULT hr = ProjMixer_PersistBusState(r, s, FALSE, FALSE);
        if (SUCCEEDED(hr)) ++count;
        return hr;
    }
    // Hands the stream to the block (nothing when it holds no record).
    HRESULT Finish(_tmixerprops* m) {
        // The count overwrites the placeholder in the first four bytes, and the second rewind
        // leaves the stream at its start for whoever reads it next.
        HRESULT hr = ProjMixer_Rewind(s);
        if (SUCCEEDED(hr)) hr = PutU32(s, count);
        if (SUCCEEDED(hr)) hr = ProjMixer_Rewind(s);
        if (FAILED(hr)) return hr;
        if (count) {
            ProjMixer_SetBusStateStream(m, s);
            s = nullptr;
        }
        return S_OK;
    }
};

// A bus read from a file written for another device is routed as the adopted device wants.
void Reroute(BusStateRecord* r) {
    const tKWMIXERPREFS* prefs = MixerPrefs_Get();
    // FX buses, and sub buses whose routing word is negative, match neither branch and keep what
    // the file gave them.
    if (r->kind == KWBUS_MASTER || r->kind == KWBUS_PREVIEW) {
        r->routing = prefs->defaultOutput;
        KwStrCopyN(r->outputName, prefs->defaultOutputLabel, sizeof r->outputName);
    } else if (r->kind == KWBUS_SUB && r->routing >= 0) {
        r->routing = KWMIXER_TO_MASTER;
        r->outputName[0] = 0;
    }
}

// Bounded reads over a block of the previous format; any read past the end clears `ok`.
struct Bytes {
    const BYTE* p;
    size_t n;
    size_t at = 0;
    bool ok = true;
    // Once `ok` is false it stays false for later reads, which then return zeros, so a caller can
    // read a run of fields and test `ok` once. `ok` is tested first because ApplyFxExtra can set
    // `at` beyond `n`, where `n - at` would wrap to a huge number.
    bool Need(size_t k) {
        if (!ok || k > n - at) ok = false;
        return ok;
    }
    DWORD U32() {
        if (!Need(4)) return 0;
        // The lowest byte comes first: 00 10 00 00 gives 4096. The top byte is cast before its
        // shift because as an int a value of 128 or more would run into the sign bit.
        const DWORD v = p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<DWORD>(p[at + 3]) << 24;
        at += 4;
        return v;
    }
    double F64() {
        if (!Need(8)) return 0.0;
        ULONGLONG u = 0;
        // Goes from the last byte to the first, as the lowest byte is stored first. The bits are
        // then copied into the double, since a cast would convert the integer's value instead.
        for (int i = 7; i >= 0; --i) u = u << 8 | p[at + i];
        at += 8;
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
    GUID Guid() {
        GUID g{};
        if (!Need(16)) return g;
        g.Data1 = p[at] | p[at + 1] << 8 | p[at + 2] << 16 | static_cast<DWORD>(p[at + 3]) << 24;
        g.Data2 = static_cast<WORD>(p[at + 4] | p[at + 5] << 8);
        g.Data3 = static_cast<WORD>(p[at + 6] | p[at + 7] << 8);
        std::memcpy(g.Data4, p + at + 8, 8);
        at += 16;
        return g;
    }
    // A count larger than what is left moves nothing and clears `ok`.
    void Skip(size_t k) {
        if (Need(k)) at += k;
    }
    // A UTF-16 text with its terminator, into a 260-character field.
    void Text(char* dest) {
        std::vector<WCHAR> wide;
        dest[0] = 0;
        for (;;) {
            if (!Need(2)) return;
            const WCHAR c = static_cast<WCHAR>(p[at] | p[at + 1] << 8);
            at += 2;
            if (!c) break;
            // Characters beyond the limit are dropped but still consumed, so the next field is
            // read from the right place. A text without a terminator leaves `dest` empty and `ok`
            // cleared.
            if (wide.size() < KWMIXER_NAME_MAX) wide.push_back(c);
        }
        wide.push_back(0);
        KwWideToMultiByte(dest, wide.data(), KWMIXER_NAME_MAX);
        // Guarantees a terminator even when the converted text fills the whole field.
        dest[KWMIXER_NAME_MAX - 1] = 0;
    }
};

// The FX graph data of the previous format, kept as a raw block: a 32-bit size and the bytes.
HRESULT SetRawGraph(BusStateRecord* r, const BYTE* data, DWORD bytes) {
    // Without graph data the record gets no stream and keeps the `fxGraph` value it came with.
    if (!bytes) return S_OK;
    HRESULT hr = ProjMixer_NewMemStream(&r->fxGraphStream);
    if (SUCCEEDED(hr)) hr = PutU32(r->fxGraphStream, bytes);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteAll(r->fxGraphStream, data, bytes);
    if (SUCCEEDED(hr)) hr = ProjMixer_Rewind(r->fxGraphStream);
    // Set last, so a record marked as raw has a complete stream that stands at its size word.
    if (SUCCEEDED(hr)) r->fxGraph = KWBUS_FXRAW;
    return hr;
}

// Holds one FX bus chunk until the whole list has been walked, because the number of buses to use
// comes from the properties.
struct PrevFxBus {
    LONG routing;
    std::vector<BYTE> graph;
    std::vector<BYTE> extra;
};

// Reads a 32-bit size and that many bytes. The size must fit both `limit` and what the stream has
// left before the vector is sized, so a damaged size word such as 0xFFFFFFFF fails without a large
// allocation. The allocation's exception is turned into an HRESULT here.
HRESULT ReadBlock(IStream* s, ULONGLONG limit, std::vector<BYTE>* out) {
    KwRecord<4> size;
    HRESULT hr = size.Read(s);
    if (FAILED(hr)) return hr;
    ULONGLONG left = 0;
    hr = ProjMixer_BytesLeft(s, &left);
    if (FAILED(hr)) return hr;
    if (size.U32(0) > left || size.U32(0) > limit) return KWERR_READFAILED;
    try {
        out->resize(size.U32(0));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return ProjFile_ReadAll(s, out->data(), size.U32(0));
}

// The chunk is a routing word and three sized blocks: graph, name and extra data. The blocks have
// no offsets, so the name must be read to reach the extra data behind it.
HRESULT ReadPrevFxBus(IStream* s, ULONGLONG chunkSize, PrevFxBus* fx) {
    KwRecord<4> routing;
    HRESULT hr = routing.Read(s);
    if (FAILED(hr)) return hr;
    fx->routing = routing.S32(0);
    hr = ReadBlock(s, chunkSize, &fx->graph);
    std::vector<BYTE> name;
    if (SUCCEEDED(hr)) hr = ReadBlock(s, chunkSize, &name);  // the name is taken from the extra data
    if (SUCCEEDED(hr)) hr = ReadBlock(s, chunkSize, &fx->extra);
    return hr;
}

// Copies levels, switches and names out of one of three layouts, two marked by a leading GUID and
// one without. Empty data leaves the record as it was. In a shorter block, a field past the end is
// set to 0 or an empty text, not left at its default.
void ApplyFxExtra(const std::vector<BYTE>& extra, BusStateRecord* r) {
    if (extra.empty()) return;
    Bytes b{extra.data(), extra.size()};
    GUID id{};
    if (extra.size() >= 16) id = b.Guid();
    const bool first = id == KWMX_PREVFXEXTRA1 || id == KWMX_PREVFORMAT;
    const bool second = id == KWMX_PREVFXEXTRA2;
    auto at = [&](size_t offset) {
        // Sets `ok` anew for each position, so one field missing at the end does not spoil the
        // others. With 100 bytes of a marked layout, the mute word at 96 is read, the solo word at
        // 100 becomes 0 and the name at 104 stays empty.
        b.at = offset;
        b.ok = offset <= b.n;
    };
    if (first || second) {
        at(16);
        r->channelGains[0][0] = b.F64();
        r->channelGains[0][1] = b.F64();
        at(32);
        r->gains[0] = b.F64();
        r->gains[1] = b.F64();
        at(96);
        r->mute = b.U32() ? 1 : 0;
        at(100);
        r->solo = b.U32() ? 1 : 0;
        at(104);
        b.Text(r->busName);
        // In the second layout the name fills a fixed field of 260 two-byte characters, so the
        // label starts at 624. In the first it follows the name's terminator directly: a name of
        // three characters takes 8 bytes and the label starts at 112.
        if (second) at(104 + 520);
        b.Text(r->busLabel);
    } else {
        at(0);
        r->channelGains[0][0] = b.F64();
        r->channelGains[0][1] = b.F64();
        at(64);
        r->mute = b.U32() ? 1 : 0;
        at(68);
        b.Text(r->busName);
        at(68 + 520);
        b.Text(r->busLabel);
    }
    r->option = 0;
}

// The previous mixer data converted into bus state records (master, then the sub buses).
HRESULT ConvertPreviousBuses(const std::vector<BYTE>& data, _tmixerprops* m, StateStream* out) {
    const tKWMIXERPREFS* prefs = MixerPrefs_Get();
    Bytes b{data.data(), data.size()};
    const DWORD size = b.U32();
    if (!b.ok || size == 0 || size > b.n - b.at) return KWERR_READFAILED;
    // Narrows all later reads to the size the block declares. In a chunk of 200 bytes with a size
    // word of 150 the limit becomes 154, and the rest is ignored.
    b.n = b.at + size;
    if (b.Guid() != KWMX_PREVDATA || !b.ok) return KWERR_READFAILED;
    const GUID format = b.Guid();
    if (!b.ok) return KWERR_READFAILED;
    // A wrong first GUID or a short block is a read error, while a block that is intact up to here
    // but in another format is reported as not implemented.
    if (format != KWMX_PREVFORMAT) return E_NOTIMPL;
    const DWORD flags = b.U32();
    const LONG type = static_cast<LONG>(b.U32());
    b.Skip(8);
    const DWORD records = b.U32();
    const DWORD outputs = b.U32();
    // Both counts are limited before anything is sized or looped on them. The master is one of the
    // records, hence the extra 1 and the refusal of 0. Each output word takes four bytes, so with
    // 40 bytes left at most 10 are accepted.
    if (!b.ok || records == 0 || records > 1 + KWMIXER_MAX_BUSES || outputs > (b.n - b.at) / 4) return KWERR_READFAILED;
    std::vector<LONG> routing(outputs);
    for (LONG& word : routing) word = static_cast<LONG>(b.U32());
    m->mixerType = type;
    m->channelCount = 2;
    m->deviceName[0] = 0;
    if (outputs) m->masterOutputs[0] = routing[0];
    // Word 0 belongs to the master, so the word of sub bus `i` goes to slot `i - 1`. Words beyond
    // the table are dropped.
    for (DWORD i = 1; i < outputs && i <= KWMIXER_BUS_WORDS; ++i) m->busRouting[i - 1] = routing[i];
    m->previewOutput = prefs->defaultOutput;
    // Replaces the count taken from the properties chunk; the loop counts the sub bus records it
    // really converts.
    m->busCount = 0;
    for (DWORD i = 0; i < records; ++i) {
        BusStateRecord r;
        ProjMixer_InitBusState(&r);
        // Clears the record at the end of each round and on every early return.
        struct Clear {
            BusStateRecord* r;
            ~Clear() { ProjMixer_ClearBusState(r); }
        } clear{&r};
        const bool master = i == 0;
        r.kind = master ? KWBUS_MASTER : KWBUS_SUB;
        // The master is record 0, so record 3 is the sub bus with index 2 and number 3, routed by
        // `routing[3]`. A bus without an output word goes to the master.
        r.index = master ? 0 : static_cast<LONG>(i - 1);
        r.number = master ? 0 : static_cast<LONG>(i);
        r.routing = master ? m->masterOutputs[0] : (i < outputs ? routing[i] : KWMIXER_TO_MASTER);
        if (master) b.Text(r.outputName);
        r.channelGains[0][0] = b.F64();
        r.channelGains[0][1] = b.F64();
        r.option = b.U32() ? 1 : 0;
        r.mute = b.U32() ? 1 : 0;
        r.solo = b.U32() ? 1 : 0;
        b.Text(r.busName);
        b.Text(r.busLabel);
        b.U32();  // the number as it was: buses are numbered anew
        b.Skip(b.U32());
        // This text is present just for these buses. It is read into a scratch buffer to step over
        // it, as its length is known only by its terminator.
        if (!master && (flags & 0x10000) && r.routing >= 0) {
            char skipped[KWMIXER_NAME_MAX];
            b.Text(skipped);
        }
        b.U32();  // index
        const DWORD graph = b.U32();
        // Also catches any short read since the record began, because `ok` stays cleared. Nothing
        // from the record has been used before this point.
        if (!b.Need(graph)) return KWERR_READFAILED;
        HRESULT hr = SetRawGraph(&r, b.p + b.at, graph);
        b.at += graph;
        if (FAILED(hr)) return hr;
        // Must come after the optional text above, whose presence depends on the routing word from
        // the file. A sub bus with a negative word keeps it.
        if (master || r.routing >= 0) {
            r.routing = prefs->defaultOutput;
            KwStrCopyN(r.outputName, prefs->defaultOutputLabel, sizeof r.outputName);
        }
        // The block's routing has to agree with the record written next. The limit on `records`
        // keeps `index` below KWMIXER_MAX_BUSES.
        if (master)
            m->masterOutputs[0] = r.routing;
        else
            m->busRouting[r.index] = r.routing, ++m->busCount;
        hr = out->Add(&r);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT ReadPreviousMixerList(HANDLE f, CKwFileStream* s, _tmixerprops* m, ULONGLONG pos, ULONGLONG end,
                              StateStream* out) {
    DWORD words[9] = {};
    bool haveProps = false;
    std::vector<BYTE> data;
    std::vector<PrevFxBus> fxBuses;
    ListChunk c{};
    HRESULT hr;
    // The walk only collects. The block is filled after it, so the order of the chunks behind the
    // first does not matter, and chunks with other ids are stepped over.
    while ((hr = NextChunk(f, &pos, end, &c)) == S_OK) {
        if (c.id == KWMX_PREVPROPS) {
            hr = InChunk(f, s, c, [&](IStream* st) {
                KwRecord<36> r;
                HRESULT h = r.Read(st, 4);
                if (FAILED(h)) return h;
                // A leading word of 4096 is followed by nine full words. Any other value is itself
                // `words[0]`, with 28 more bytes behind it.
                if (r.U32(0) == 4096) {
                    h = r.Read(st, 36);
                    for (int i = 0; SUCCEEDED(h) && i < 9; ++i) words[i] = r.U32(4 * i);
                } else {
                    // A 32-byte record without its fourth word.
                    words[0] = r.U32(0);
                    h = ProjFile_ReadAll(st, r.b + 4, 28);
                    // Leaves `words[3]` out: the word at offset 12 of the short record goes to
                    // `words[4]`, so the code below can use one numbering for both forms.
                    const int at[7] = {1, 2, 4, 5, 6, 7, 8};
                    for (int i = 0; SUCCEEDED(h) && i < 7; ++i) words[at[i]] = r.U32(4 + 4 * i);
                }
                return h;
            });
            haveProps = SUCCEEDED(hr);
        } else if (c.id == KWMX_PREVDATA) {
            hr = InChunk(f, s, c, [&](IStream* st) {
                try {
                    data.resize(c.size);
                } catch (...) {
                    return E_OUTOFMEMORY;
                }
                return ProjFile_ReadAll(st, data.data(), static_cast<ULONG>(c.size));
            });
        } else if (c.id == KWMX_PREVFXBUS && fxBuses.size() < KWMIXER_MAX_FXBUSES) {
            // Once KWMIXER_MAX_FXBUSES chunks are held, further ones match no branch and are
            // skipped without an error.
            PrevFxBus fx{};
            hr = InChunk(f, s, c, [&](IStream* st) { return ReadPrevFxBus(st, c.size, &fx); });
            if (SUCCEEDED(hr)) {
                try {
                    fxBuses.push_back(std::move(fx));
                } catch (...) {
                    hr = E_OUTOFMEMORY;
                }
            }
        }
        if (FAILED(hr)) return hr;
    }
    // A normal end leaves S_FALSE in `hr`, which is not a failure. This catches a chunk header
    // that could not be read.
    if (FAILED(hr)) return hr;
    if (haveProps) {
        const tKWMIXERPREFS* prefs = MixerPrefs_Get();
        m->mixerType = KWMIXER_STEREO;
        m->channelCount = 2;
        // A rate of 0 is no rate: the default stays.
        if (words[7] > 0)
            m->sampleRate = words[7] > DWORD(KWMIXER_MAX_RATE) ? KWMIXER_MAX_RATE : static_cast<LONG>(words[7]);
        // Compared while still unsigned, so a huge word is cut to the limit instead of turning
        // negative.
        m->bitDepth = words[8] > 24 ? 24 : static_cast<LONG>(words[8]);
        m->fxBusCount = words[5] > KWMIXER_MAX_FXBUSES ? KWMIXER_MAX_FXBUSES : static_cast<LONG>(words[5]);
        // The word includes the master: 5 means four sub buses, and 0 gives -1, which becomes 0
        // below.
        const LONG buses = static_cast<LONG>(words[4]) - 1;
        m->busCount = buses < 0 ? 0 : (buses > KWMIXER_MAX_BUSES ? KWMIXER_MAX_BUSES : buses);
        for (LONG i = 0; i < m->busCount; ++i) m->busRouting[i] = KWMIXER_TO_MASTER;
        m->previewOutput = prefs->defaultOutput;
    }
    if (!data.empty()) {
        // Runs after the properties were applied, because it overrides their mixer type, routing
        // and sub bus count.
        hr = ConvertPreviousBuses(data, m, out);
        if (FAILED(hr)) return hr;
    }
    if (m->fxBusCount > 0) {
        // Takes the smaller of the two counts: with four buses in the properties and two chunks,
        // two records are made and `fxBusCount` stays 4.
        const LONG n =
            static_cast<LONG>(fxBuses.size()) < m->fxBusCount ? static_cast<LONG>(fxBuses.size()) : m->fxBusCount;
        for (LONG i = 0; i < n; ++i) {
            BusStateRecord r;
            ProjMixer_InitBusState(&r);
            r.kind = KWBUS_FX;
            r.index = r.number = i;
            r.routing = fxBuses[i].routing < 0 ? 0 : fxBuses[i].routing;
            m->fxRouting[i] = r.routing;
            hr = SetRawGraph(&r, fxBuses[i].graph.data(), static_cast<DWORD>(fxBuses[i].graph.size()));
            ApplyFxExtra(fxBuses[i].extra, &r);
            if (SUCCEEDED(hr)) hr = out->Add(&r);
            // Comes before the failure test, so the record is cleared on the error path as well.
            ProjMixer_ClearBusState(&r);
            if (FAILED(hr)) return hr;
        }
    }
    return S_OK;
}

// One bus state chunk per record of the block's saved bus-state stream.
HRESULT WriteSavedStates(HANDLE f, IStream* s, _tmixerprops* m) {
    // The stream remains the block's. It is read from its count word and rewound afterwards, so
    // the next reader finds it at the start again; without a stream there is nothing to write.
    IStream* saved = m->callbacks.busStates;
    if (!saved) return S_OK;
    KwRecord<4> count;
    HRESULT hr = ProjMixer_Rewind(saved);
    if (SUCCEEDED(hr)) hr = count.Read(saved);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count.U32(0); ++i) {
        BusStateRecord r;
        ProjMixer_InitBusState(&r);
        hr = ProjMixer_CreateBusState(saved, TRUE, &r);
        ULONGLONG chunk = 0;
        if (SUCCEEDED(hr) && r.kind != KWBUS_NONE) {
            hr = riff64_PrepareChunk(f, KWMX_BUSSTATE, &chunk);
            if (SUCCEEDED(hr)) hr = ProjMixer_PersistBusState(&r, s, FALSE, FALSE);
            if (SUCCEEDED(hr)) hr = riff64_CompleteChunk(f, chunk);
        }
        // A record of kind KWBUS_NONE gets no chunk and ends the loop, even if the count promises
        // more. The kind is noted before the record is cleared.
        const bool ended = r.kind == KWBUS_NONE;
        ProjMixer_ClearBusState(&r);
        if (ended) break;
    }
    ProjMixer_Rewind(saved);
    return hr;
}

}  // namespace

// Returns TRUE only if the block was changed, which tells ProjMixer_ReadMixerList to reroute the
// bus records too. If driver model and device name both match, the file's routing is kept. FX
// routing is not touched in either case.
BOOL ProjMixer_AdoptPreferredDevice(_tmixerprops* m) {
    if (!m) return FALSE;
    const tKWMIXERPREFS* prefs = MixerPrefs_Get();
    if (m->driverModel == prefs->driverModel && std::strcmp(m->deviceName, prefs->deviceName) == 0) return FALSE;
    m->driverModel = prefs->driverModel;
    KwStrCopyN(m->deviceName, prefs->deviceName, sizeof m->deviceName);
    m->masterOutputs[0] = prefs->defaultOutput;
    m->masterOutputs[1] = prefs->centerLfeOutput;
    m->masterOutputs[2] = prefs->rearOutput;
    for (LONG i = 0; i < KWMIXER_BUS_WORDS; ++i) m->busRouting[i] = KWMIXER_TO_MASTER;
    m->previewOutput = prefs->defaultOutput;
    return TRUE;
}

HRESULT ProjMixer_WriteMixerList(HANDLE f, IStream* s, tKWPROJECT* p) {
    if (!f || !s || !p) return E_INVALIDARG;
    tKWLIST* buses = ProjMixer_GetBusList(p);
    ULONGLONG list = 0, chunk = 0;
    HRESULT hr = riff64_PrepareList(f, KWPF_MIXERLIST, &list);
    // The mixer chunk has to come first, since ProjMixer_ReadMixerList tells the two list formats
    // apart by the id of the first chunk. Each chunk is completed before the next is prepared, and
    // the list is completed last.
    if (SUCCEEDED(hr)) hr = riff64_PrepareChunk(f, KWMX_MIXERDATA, &chunk);
    if (SUCCEEDED(hr)) hr = ProjMixer_PersistBusStates(&p->mixerProps, s, FALSE, FALSE);
    if (SUCCEEDED(hr)) hr = riff64_CompleteChunk(f, chunk);
    // A bus list that exists but is empty writes no bus chunks and does not fall back on the saved
    // states.
    for (LONG i = 0; buses && i < buses->nItems && SUCCEEDED(hr); ++i) {
        hr = riff64_PrepareChunk(f, KWMX_BUSSTATE, &chunk);
        if (SUCCEEDED(hr))
            hr = ProjMixer_PersistEngineBus(&p->mixerProps, static_cast<IKWMixerIn*>(KwList_Word(buses, i)), s, FALSE,
                                            FALSE);
        if (SUCCEEDED(hr)) hr = riff64_CompleteChunk(f, chunk);
    }
    // A project not opened into the engine writes the bus states it was loaded with.
    if (!buses && SUCCEEDED(hr)) hr = WriteSavedStates(f, s, &p->mixerProps);
    if (SUCCEEDED(hr)) hr = riff64_CompleteChunk(f, list);
    return hr;
}

HRESULT ProjMixer_ReadMixerList(HANDLE f, tKWLOADJOB*, CKwFileStream* s, tKWPROJECT* p, LONGLONG listSize) {
    if (!f || !s || !p) return E_INVALIDARG;
    if (listSize <= 0) return KWERR_READFAILED;
    LARGE_INTEGER zero{}, here{};
    if (!SetFilePointerEx(f, zero, &here, FILE_CURRENT)) return KWERR_READFAILED;
    const ULONGLONG start = static_cast<ULONGLONG>(here.QuadPart);
    const ULONGLONG end = start + static_cast<ULONGLONG>(listSize);
    ULONGLONG pos = start;
    ListChunk first{};
    // Tested before the block is dropped, so a list without a readable first chunk leaves the
    // project's properties unchanged and the file where it was.
    if (NextChunk(f, &pos, end, &first) != S_OK) {
        FileSeek(f, start);
        return KWERR_READFAILED;
    }
    _tmixerprops* m = &p->mixerProps;
    ProjMixer_DropMixerProps(m);
    ProjMixer_InitMixerProps(m);
    StateStream states;
    HRESULT hr = states.Open();
    if (FAILED(hr)) return hr;
    if (first.id == KWMX_PREVPROPS) {
        // Starts again at `start`, not at `pos`, because the first chunk holds the properties and
        // must be part of the walk.
        hr = ReadPreviousMixerList(f, s, m, start, end, &states);
    } else if (first.id == KWMX_MIXERDATA) {
        hr = InChunk(f, s, first, [&](IStream* st) { return ProjMixer_CreateBusStates(st, FALSE, m); });
        // The mixer record must be read before any bus, as this result decides whether the buses
        // are rerouted. It is kept because a second call would find the device already adopted and
        // return FALSE.
        const BOOL adopted = SUCCEEDED(hr) && ProjMixer_AdoptPreferredDevice(m);
        ListChunk c{};
        while (SUCCEEDED(hr) && (hr = NextChunk(f, &pos, end, &c)) == S_OK) {
            if (c.id != KWMX_BUSSTATE) continue;
            BusStateRecord r;
            ProjMixer_InitBusState(&r);
            hr = InChunk(f, s, c, [&](IStream* st) { return ProjMixer_CreateBusState(st, FALSE, &r); });
            if (SUCCEEDED(hr) && adopted) Reroute(&r);
            if (SUCCEEDED(hr)) hr = states.Add(&r);
            ProjMixer_ClearBusState(&r);
        }
    } else {
        hr = KWERR_READFAILED;
    }
    // Done only on success, so a failed load gives the block no partial set of bus states.
    if (SUCCEEDED(hr)) hr = states.Finish(m);
    // Leaves the file at the end of the list, on failure too, whatever the chunk readers did to
    // the position.
    FileSeek(f, end);
    // The walk ends with S_FALSE, which callers get as S_OK.
    return FAILED(hr) ? hr : S_OK;
}

// Replaces the project's mixer block with one built from the legacy FX buses: a master record with
// the default routing, then one FX record per entry. `buses` may be null when `count` is 0.
HRESULT ProjMixer_BuildLegacyBuses(tKWPROJECT* p, const tKWLEGACYFXBUS* buses, LONG count) {
    if (!p || count < 0 || count > KWMIXER_MAX_FXBUSES || (count && !buses)) return E_INVALIDARG;
    _tmixerprops* m = &p->mixerProps;
    ProjMixer_DropMixerProps(m);
    ProjMixer_InitMixerProps(m);
    StateStream states;
    HRESULT hr = states.Open();
    BusStateRecord master;
    ProjMixer_InitBusState(&master);
    master.kind = KWBUS_MASTER;
    master.routing = m->masterOutputs[0];
    if (SUCCEEDED(hr)) hr = states.Add(&master);
    for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
        const tKWLEGACYFXBUS& b = buses[i];
        BusStateRecord r;
        ProjMixer_InitBusState(&r);
        r.kind = KWBUS_FX;
        r.index = r.number = i;
        // An absent entry still gets a record with default values, so each record's index equals
        // its place in the array.
        if (b.present) {
            r.mute = (b.flags & 1) ? 1 : 0;
            r.solo = (b.flags & 2) ? 1 : 0;
            r.gains[0] = b.levels[0];
            r.gains[1] = b.levels[1];
            if (b.fxData && b.fxBytes) hr = SetRawGraph(&r, b.fxData, b.fxBytes);
        }
        if (SUCCEEDED(hr)) hr = states.Add(&r);
        ProjMixer_ClearBusState(&r);
    }
    if (FAILED(hr)) return hr;
    // Set once every record is in the stream, so the count in the block matches the FX records
    // handed over by Finish.
    m->fxBusCount = count;
    return states.Finish(m);
}
