// The render metadata source (rendermeta.h): lists kept as the stream bytes themselves, so a
// writer reads a plain memory stream of them and can seek and size it like any other.
#include "app/project/media/rendermeta.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/project/media/media.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/media/mediaproxy.h"
#include "app/project/model/markers.h"
#include "app/project/model/tempomap.h"
#include "app/render/loopchunkfile.h"
#include "app/render/loopchunks.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/com.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

// Collects markers, summary texts and loop information into byte lists laid out as the file writer
// reads them, and hands them out through three COM interfaces on one reference-counted object. A
// build function starts a list with its header, appends records and raises the count in that
// header after each one; the getters then serve copies of the bytes. So the source is constructed
// first, filled next, passed to a format's UpdateMetadata, and released last. Two users of this
// path follow: one writes a recording's markers into its own file, the other writes metadata into
// a rendered file. The temporary name for such a render is made here too.
constexpr UINT_PTR kOpWriteMetadata = 23;

// Shifts fix the byte order whatever the host's is: 0x12345678 is appended as 78 56 34 12.
void MetaPut32(std::vector<BYTE>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(BYTE(v >> (8 * i)));
}
void MetaPut64(std::vector<BYTE>* out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out->push_back(BYTE(v >> (8 * i)));
}

// UTF-16 units of a UTF-8 text with its terminator.
std::u16string MetaWide(const char* text) {
    if (!text || !text[0]) return {};
    // One unit per UTF-8 byte plus the terminator is enough, since no UTF-8 sequence decodes to
    // more UTF-16 units than it has bytes. The zero fill keeps the text terminated.
    std::vector<WCHAR> wide(std::strlen(text) + 1, 0);
    KwMultiByteToWide(wide.data(), text, int(wide.size()));
    // Building from the pointer stops at the first zero, so the result's size() excludes the
    // terminator; MetaPutText and MetaTextSize add it back.
    return std::u16string(reinterpret_cast<const char16_t*>(wide.data()));
}

// Name bytes: 2 x (characters + 1), none for an empty text.
void MetaPutText(std::vector<BYTE>* out, const std::u16string& text) {
    if (text.empty()) return;
    for (char16_t c : text) {
        out->push_back(BYTE(c));
        out->push_back(BYTE(c >> 8));
    }
    out->push_back(0);
    out->push_back(0);
}
// Must agree with what MetaPutText appends, because a reader finds the next record by this size:
// "ab" gives 2 x (2 + 1) = 6 bytes, an empty text 0 bytes and no terminator.
uint32_t MetaTextSize(const std::u16string& text) { return text.empty() ? 0 : uint32_t(2 * (text.size() + 1)); }

}  // namespace

// One object behind three interfaces. The build functions fill the public lists directly, and the
// getters only read them, apart from the Next/Reset pair, which keeps a position. An absent list
// answers KWMEDIA_E_MISSING, which differs from a present list with a record count of 0.
class RenderMetaSource final : public IKwReadMeta, public IKwReadLoopMeta, public IKwReadMetaObjects {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown goes through the IKwReadMeta base every time: each of the three bases brings
        // its own IUnknown, and COM identity needs the same pointer for each query.
        if (iid == IID_IUnknown || iid == IID_IKwReadMeta)
            *out = static_cast<IKwReadMeta*>(this);
        else if (iid == IID_IKwReadLoopMeta)
            *out = static_cast<IKwReadLoopMeta*>(this);
        else if (iid == IID_IKwReadMetaObjects)
            *out = static_cast<IKwReadMetaObjects*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object may be gone by the time it is returned.
        const long n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE GetMarkerStream(IStream** out) override { return Open(markers_, out); }
    HRESULT STDMETHODCALLTYPE GetCommandMarkerStream(IStream** out) override { return Open(commands_, out); }
    HRESULT STDMETHODCALLTYPE GetExtraStream(IStream** out) override {
        if (out) *out = nullptr;
        return KWMEDIA_E_MISSING;  // never built
    }
    HRESULT STDMETHODCALLTYPE GetSummaryText(FOURCC id, WCHAR* buffer, DWORD length) override {
        // The buffer is emptied before the search, so a caller that ignores a KWMEDIA_E_MISSING
        // result still reads an empty text.
        if (buffer && length) buffer[0] = 0;
        for (const auto& [itemId, text] : summaryTexts_) {
            if (itemId != id) continue;
            if (!buffer || !length) return E_INVALIDARG;
            // A long text is cut to leave room for the terminator: with length 4, "Title" comes
            // back as "Tit". If an id occurs twice, the first entry answers.
            const size_t n = std::min<size_t>(text.size(), length - 1);
            for (size_t i = 0; i < n; ++i) buffer[i] = WCHAR(text[i]);
            buffer[n] = 0;
            return S_OK;
        }
        return KWMEDIA_E_MISSING;
    }
    HRESULT STDMETHODCALLTYPE GetSummaryStream(IStream** out) override { return Open(summary_, out); }

    HRESULT STDMETHODCALLTYPE GetLoopChunk(tKWLOOPCHUNK* out) override {
        if (!out) return E_POINTER;
        if (!loopPresent_) return KWMEDIA_E_MISSING;
        *out = loopChunk_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStretchInfo(BYTE* out) override {
        if (!out) return E_POINTER;
        // The record has no flag of its own; it is valid exactly when the stretch list is present,
        // as MetaBuildStretch fills both.
        if (!stretch_.present) return KWMEDIA_E_MISSING;
        std::memcpy(out, stretchInfo_, sizeof stretchInfo_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetStretchStream(IStream** out) override { return Open(stretch_, out); }

    // The file writer's object streams: the loop chunks as further chunks of the file, which
    // replace the file's own.
    HRESULT STDMETHODCALLTYPE Reset() override {
        // Starts a new walk. Without it, Next keeps answering S_FALSE once the stream has been
        // handed out.
        furtherGiven_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Next(IStream** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The enumeration has at most one element: a single stream that holds the further chunks
        // together. S_FALSE means the end, also when no loop information was set.
        if (furtherGiven_ || !further_.present) return S_FALSE;
        const HRESULT hr = Open(further_, out);
        // Marked as given only on success, so a failed call can be repeated and still deliver the
        // stream.
        if (SUCCEEDED(hr)) furtherGiven_ = true;
        return FAILED(hr) ? E_OUTOFMEMORY : hr;
    }

    // The presence flag is separate from the bytes so that a list built from no entries is still
    // served, as a bare header.
    struct List {
        bool present = false;
        std::vector<BYTE> bytes;
    };
    List markers_, commands_, summary_, stretch_, further_;
    // The same texts as in summary_, kept by id so that GetSummaryText need not parse the stream
    // bytes.
    std::vector<std::pair<FOURCC, std::u16string>> summaryTexts_;
    bool loopPresent_ = false;
    tKWLOOPCHUNK loopChunk_{};
    // Seven little-endian 32-bit words, ready to be copied out as they are.
    BYTE stretchInfo_[28]{};
    bool furtherGiven_ = false;

private:
    // Private, so outside code cannot delete the object or put it on the stack; its life ends in
    // Release.
    ~RenderMetaSource() = default;
    // A stream of its own per call, over a copy of the list's bytes.
    static HRESULT Open(const List& list, IStream** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!list.present) return KWMEDIA_E_MISSING;
        // A copy per stream gives each reader its own seek position and lets a stream outlive the
        // source or a rebuild of the list. A present list is never empty, as it holds at least its
        // header.
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, list.bytes.size());
        if (!h) return E_FAIL;
        std::memcpy(GlobalLock(h), list.bytes.data(), list.bytes.size());
        GlobalUnlock(h);
        // TRUE gives the memory to the stream, which frees it on its last Release; only when no
        // stream was made must it be freed here.
        if (FAILED(CreateStreamOnHGlobal(h, TRUE, out)) || !*out) {
            GlobalFree(h);
            return E_FAIL;
        }
        ULARGE_INTEGER size{};
        // The memory block may be larger than asked for, and a new stream takes the block's size
        // as its own. Setting the exact size keeps stray bytes after the last record from being
        // read.
        size.QuadPart = list.bytes.size();
        (*out)->SetSize(size);
        return S_OK;
    }
    // Starts at 1 for the creator, who must balance it with one Release. Atomic because the writer
    // may hold and release the source on another thread.
    std::atomic<long> refs_{1};
};

namespace {

// Clears what an earlier build left, then writes three words: the header's own size of 12 bytes,
// 100, and a record count of 0 that MetaCountRecord raises.
void MetaStartList(RenderMetaSource::List* list) {
    list->present = true;
    list->bytes.clear();
    MetaPut32(&list->bytes, 12);
    MetaPut32(&list->bytes, 100);
    MetaPut32(&list->bytes, 0);
}

// Needs a list begun by MetaStartList, since it rewrites the count at byte offset 8. Call it once
// for each record appended, or the count and the bytes disagree.
void MetaCountRecord(RenderMetaSource::List* list) {
    uint32_t n = 0;
    std::memcpy(&n, list->bytes.data() + 8, 4);  // written little-endian above
    ++n;
    for (int i = 0; i < 4; ++i) list->bytes[8 + i] = BYTE(n >> (8 * i));
}

// Markers and regions, or (commands) command markers with their label's type and parameter.
HRESULT MetaBuildMarkers(RenderMetaSource::List* list, tKWLIST* markers, LONGLONG rangeStart, LONGLONG rangeLength,
                     BOOL ticks, bool commands = false) {
    MetaStartList(list);
    // Only both values at 0 mean no range. A length of 0 with another start is a real range that
    // takes just the entries exactly at that start.
    const bool all = rangeStart == 0 && rangeLength == 0;
    const LONGLONG rangeEnd = rangeStart + rangeLength;
    for (LONG i = 0; i < markers->nItems; ++i) {
        const _kwtrelmarker* m = Marker_Get(markers, i);
        if (!m) continue;
        const bool region = (m->flags & KWMARKER_REGION) != 0;
        LONGLONG start = m->position;
        // A plain marker ends where it starts, so its written length is 0 whatever its length
        // field holds.
        LONGLONG end = m->position + (region ? m->length : 0);
        // Both ends of a region are converted separately, because the tempo may change inside it
        // and a length in ticks has no fixed duration. The range test below therefore compares
        // times in either mode.
        if (ticks) {
            if (FAILED(TempoMap_CurrentTicksToTime(m->position, &start))) return E_FAIL;
            if (!region)
                end = start;
            else if (FAILED(TempoMap_CurrentTicksToTime(m->position + m->length, &end)))
                return E_FAIL;
        }
        // Both bounds are inclusive and regions are dropped whole, not clipped. With start 1000
        // and length 500, a marker at 1500 is kept and written as 500, while a region from 1400 to
        // 1600 is left out.
        if (!all) {
            if (start < rangeStart || start > rangeEnd) continue;
            if (region && (end < rangeStart || end > rangeEnd)) continue;
        }
        // The size of the record's fixed part: 4 + 8 + 8 + 4 + 4 = 28 bytes. The texts follow it
        // and are not counted in it; their own sizes tell where the next record begins.
        MetaPut32(&list->bytes, 28);
        MetaPut64(&list->bytes, uint64_t(start - rangeStart));
        MetaPut64(&list->bytes, uint64_t(end - start));
        if (commands) {
            std::vector<char> type(1024), parameter(4096);
            MarkerBar_ParseMarkerLabel(type.data(), type.size(), parameter.data(), parameter.size(), Marker_GetComment(m));
            const std::u16string first = MetaWide(type.data()), second = MetaWide(parameter.data());
            // Both sizes come before the first text, so the fixed part keeps the same length as in
            // a plain marker record, where these two words hold the region flag and the name's
            // size.
            MetaPut32(&list->bytes, MetaTextSize(first));
            MetaPut32(&list->bytes, MetaTextSize(second));
            MetaPutText(&list->bytes, first);
            MetaPutText(&list->bytes, second);
        } else {
            const std::u16string name = MetaWide(m->name);
            MetaPut32(&list->bytes, region ? 1 : 0);
            MetaPut32(&list->bytes, MetaTextSize(name));
            MetaPutText(&list->bytes, name);
        }
        MetaCountRecord(list);
    }
    return S_OK;
}

void MetaBuildSummary(RenderMetaSource* source, const _summarylisttag* summary) {
    RenderMetaSource::List* list = &source->summary_;
    MetaStartList(list);
    source->summaryTexts_.clear();
    for (DWORD i = 0; i < summary->count; ++i) {
        const KwSummaryItem& item = summary->items[i];
        const std::u16string text = MetaWide(item.text);
        // Items without text get no record, so the count may be lower than summary->count.
        if (text.empty()) continue;
        // The fixed part is 12 bytes: this word, the id and the text's size.
        MetaPut32(&list->bytes, 12);
        MetaPut32(&list->bytes, item.id);
        MetaPut32(&list->bytes, MetaTextSize(text));
        MetaPutText(&list->bytes, text);
        MetaCountRecord(list);
        source->summaryTexts_.emplace_back(item.id, text);
    }
}

// Appends 16 bytes: the first three fields little-endian, the last eight bytes in their stored
// order.
void MetaPutGuid(std::vector<BYTE>* out, const GUID& g) {
    MetaPut32(out, g.Data1);
    out->push_back(BYTE(g.Data2));
    out->push_back(BYTE(g.Data2 >> 8));
    out->push_back(BYTE(g.Data3));
    out->push_back(BYTE(g.Data3 >> 8));
    out->insert(out->end(), g.Data4, g.Data4 + 8);
}

// The object stream of further chunks: a 28-byte stream header {0, 0, count, kind}, then each
// chunk behind a 28-byte item header {28, 100}, as its id, size and exactly size data bytes.
HRESULT MetaBuildFurther(RenderMetaSource::List* list, const tKWLOOPCHUNK* head, const tKWSTRETCHMARKERS* set) {
    // The chunks are first written to memory files, and the list is touched only after that
    // succeeded. A failure thus leaves the earlier list as it was.
    LoopChunkMemFile trel({}), strc({});
    uint32_t written = 0;
    HRESULT hr = LoopInfo_WriteChunk(&trel, head, &written);
    if (SUCCEEDED(hr) && set) hr = LoopInfo_WriteStretchChunk(&strc, set, 1, &written);
    if (FAILED(hr)) return hr;
    std::vector<const std::vector<uint8_t>*> chunks{&trel.Bytes()};
    if (set) chunks.push_back(&strc.Bytes());
    list->present = true;
    list->bytes.clear();
    MetaPut32(&list->bytes, 0);
    MetaPut32(&list->bytes, 0);
    MetaPut32(&list->bytes, uint32_t(chunks.size()));
    MetaPutGuid(&list->bytes, KWGUID_META_FURTHER);
    for (const auto* c : chunks) {
        MetaPut32(&list->bytes, 28);
        MetaPut32(&list->bytes, 100);
        // Pads the two words above to the 28 bytes the item header announces: 8 + 20.
        list->bytes.insert(list->bytes.end(), 20, 0);
        list->bytes.insert(list->bytes.end(), c->begin(), c->end());
    }
    return S_OK;
}

// One 32-byte stretch record: kind, 0, position, value (sign-extended), extra, 0.
void MetaPutStretch(RenderMetaSource::List* list, uint32_t kind, int64_t position, int32_t value, uint32_t extra) {
    MetaPut32(&list->bytes, kind);
    MetaPut32(&list->bytes, 0);
    MetaPut64(&list->bytes, uint64_t(position));
    MetaPut64(&list->bytes, uint64_t(int64_t(value)));
    MetaPut32(&list->bytes, extra);
    MetaPut32(&list->bytes, 0);
    MetaCountRecord(list);
}

// The detected beats (kind 2, the strength's bits as extra), then the markers; the stretch
// information record counts them and carries the set's parameters.
void MetaBuildStretch(RenderMetaSource* source, const tKWSTRETCHMARKERS* set) {
    RenderMetaSource::List* list = &source->stretch_;
    MetaStartList(list);
    if (tKWLIST* beats = set->beatPoints) {
        for (LONG i = 0; i < beats->nItems; ++i) {
            const BeatPoint& b = *LoopList_At<BeatPoint>(beats, i);
            uint32_t strength = 0;
            // Copies the bit pattern; an assignment would convert the number and lose its
            // fraction.
            std::memcpy(&strength, &b.strength, sizeof strength);
            MetaPutStretch(list, 2, b.position, 0, strength);
        }
    }
    if (tKWLIST* markers = set->markers) {
        for (LONG i = 0; i < markers->nItems; ++i) {
            const StretchMarker& m = *LoopList_At<StretchMarker>(markers, i);
            MetaPutStretch(list, m.kind, m.position, m.position2, 0);
        }
    }
    // The count is read back from the finished list, so the information record matches the stream:
    // 3 beats and 2 markers give 5. This must stay after both loops.
    uint32_t count = 0;
    std::memcpy(&count, list->bytes.data() + 8, 4);
    // The leading 28 is the record's own size, 7 words of 4 bytes.
    const uint32_t info[7] = {28, count, set->paramA, set->paramB, set->stretchMode, set->sensitivity,
                              set->gridResolution};
    for (int i = 0; i < 7; ++i)
        for (int k = 0; k < 4; ++k) source->stretchInfo_[4 * i + k] = BYTE(info[i] >> (8 * k));
}

}  // namespace

RenderMetaSource* RenderMeta_Construct() { return new (std::nothrow) RenderMetaSource; }

// The conversion adds no reference, so the pointer is good only as long as the caller's own
// reference to the source.
IKwReadMeta* RenderMeta_Interface(RenderMetaSource* source) { return source; }

HRESULT RenderMeta_Build(RenderMetaSource* source, tKWLIST* markers, tKWLIST* commandMarkers,
                         const _summarylisttag* summary, LONGLONG rangeStart, LONGLONG rangeLength, BOOL ticks) {
    if (!source) return E_POINTER;
    HRESULT hr = S_OK;
    // A null argument skips its list and leaves it as it was. The first failure stops the build,
    // so later lists are not made.
    if (markers) hr = MetaBuildMarkers(&source->markers_, markers, rangeStart, rangeLength, ticks);
    if (SUCCEEDED(hr) && commandMarkers)
        hr = MetaBuildMarkers(&source->commands_, commandMarkers, rangeStart, rangeLength, ticks, true);
    if (SUCCEEDED(hr) && summary) MetaBuildSummary(source, summary);
    return hr;
}

void RenderMeta_DefaultLoopChunk(tKWLOOPCHUNK* chunk) {
    *chunk = {};
    chunk->flags = KWLOOP_ONESHOT;
    chunk->rootNote = 60;
    chunk->reservedWord = 0x8000;
    chunk->beatsPerMeasure = 4;
    chunk->beatUnit = 4;
    chunk->tempo = 120.0f;
}

HRESULT RenderMeta_SetLoopInfo(RenderMetaSource* source, const tKWLOOPCHUNK* loopChunk,
                               const tKWSTRETCHMARKERS* stretchMarkers) {
    if (!source) return E_POINTER;
    tKWLOOPCHUNK head{};
    RenderMeta_DefaultLoopChunk(&head);
    // A given chunk replaces the defaults as a whole; its zero fields are not filled in from them.
    if (loopChunk) head = *loopChunk;
    // Comes first because it can fail: the head and stretch list served field by field then still
    // hold their earlier state.
    if (HRESULT hr = MetaBuildFurther(&source->further_, &head, stretchMarkers); FAILED(hr)) return hr;
    source->loopChunk_ = head;
    source->loopPresent_ = true;
    // Drops the records of an earlier call, so that a call without stretch markers does not go on
    // serving old ones.
    source->stretch_ = {};
    if (stretchMarkers) MetaBuildStretch(source, stretchMarkers);
    return S_OK;
}

// Does not end the object's life: the caller still owes its Release. Streams already handed out
// keep working, as they own their bytes.
void RenderMeta_Destruct(RenderMetaSource* source) {
    if (!source) return;
    source->markers_ = {};
    source->commands_ = {};
    source->summary_ = {};
    source->stretch_ = {};
    source->further_ = {};
    source->loopPresent_ = false;
    source->summaryTexts_.clear();
}

// --- a recording's markers written into its file ----------------------------------------------

HRESULT Media_WriteRecordedMetadata(tKWMEDIA* m, tKWLIST* markers) {
    if (!m) return E_POINTER;
    const tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    // Read before the file is closed below; 0 when the media has no audio stream.
    const DWORD rate = s ? s->sampleRate : 0;
    // What is in order before the write stays usable after it: the write changes the file's
    // time but not its audio.
    const bool proxiesInOrder = Media_CheckAudioProxies(m) == 1;
    // Like the proxy state, this has to be asked before the write, which changes the file time.
    const bool peaksReady = Media_ArePeaksReady(m) != FALSE;
    HRESULT hr = Media_CloseFile(m, FALSE);
    IKwMediaFileFormat* format = nullptr;
    if (SUCCEEDED(hr)) hr = Media_QueryFileFormat(m, &format, nullptr, 0);
    RenderMetaSource* source = nullptr;
    if (SUCCEEDED(hr)) {
        source = RenderMeta_Construct();
        // Range 0, 0 takes every marker, and FALSE writes the positions as they stand, without the
        // tempo map.
        hr = source ? RenderMeta_Build(source, markers, nullptr, nullptr, 0, 0, FALSE) : E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr)) hr = format->UpdateMetadata(RenderMeta_Interface(source), rate);
    if (source) {
        // The lists are dropped explicitly, so they go even if the writer still holds a reference
        // to the source.
        RenderMeta_Destruct(source);
        source->Release();
    }
    if (format) format->Release();
    if (FAILED(hr)) KwErrorHandler_MsgBox(nullptr, 0, kOpWriteMetadata, hr, m->fileName, FALSE);
    // Runs after the write, when the file has its final time, and also after a failed one, which
    // may have touched the file.
    if (proxiesInOrder) Media_RefreshAudioStreams(m);
    if (peaksReady) Media_FlushPeaks(m);
    // The media is reopened whether or not the write succeeded, as it was closed above. The
    // write's error takes precedence over the result of reopening.
    const HRESULT reopened = Media_Open(m);
    return FAILED(hr) ? hr : reopened;
}

// Keeps the folder, so the later rename stays on one file system, and keeps the extension last:
// "/a/song.wav" gives "/a/.song.part1.wav", or part2 if that exists. Only the last dot counts, so
// "take.1.wav" gives ".take.1.part1.wav". The file is left behind empty, and the caller has to
// rename or remove it.
std::string RenderFile_TempNameBeside(const std::string& target) {
    const size_t slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const size_t dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    for (int n = 1; n < 10000; ++n) {
        char tail[32];
        std::snprintf(tail, sizeof tail, ".part%d", n);
        const std::string candidate = folder + "." + base + tail + ext;
        // O_EXCL makes the test and the creation one step, so two renders to the same target
        // cannot get the same name.
        const int fd = ::open(candidate.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        // Only a taken name is worth another number; a missing folder or a denied permission would
        // fail for the next one as well.
        if (errno != EEXIST) break;
    }
    return "";
}

HRESULT RenderFile_WriteMetadata(const std::string& path, RenderMetaSource* meta, DWORD rate) {
    IKwFileIOManager* manager = Media_GetFileIOManager();
    // Without a manager or a source there is nothing to write, which counts as success.
    if (!manager || !meta) return S_OK;
    WCHAR wide[KW_NAME_MAX];
    // The -1 includes the terminator in the conversion. A path that does not fit the buffer
    // returns 0 and is refused rather than cut.
    if (!MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide, KW_NAME_MAX)) return E_INVALIDARG;
    IKwMediaFile* file = nullptr;
    HRESULT hr = manager->OpenFile(wide, &file);
    if (FAILED(hr) || !file) return FAILED(hr) ? hr : E_FAIL;
    IKwMediaFileInfo* info = nullptr;
    IKwMediaFileFormat* format = nullptr;
    hr = file->QueryInterface(IID_IKwMediaFileInfo, reinterpret_cast<void**>(&info));
    if (SUCCEEDED(hr)) hr = info->GetFileFormat(&format);
    // The info and file references are given up before the update; from here on the format's own
    // reference is the one that counts, and it is released after the update.
    if (info) info->Release();
    file->Release();
    // No format is held on this path, so nothing is left to release.
    if (FAILED(hr)) return hr == E_NOINTERFACE ? S_OK : hr;
    hr = format->UpdateMetadata(RenderMeta_Interface(meta), rate);
    format->Release();
    return hr == E_NOTIMPL ? S_OK : hr;
}
