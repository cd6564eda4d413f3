// The history files and the operations on their records. Each record is checked against the
// check value taken when it was written before anything in it is restored, so a damaged file
// is refused as a whole instead of half applied.
#include "app/project/undo/undostore.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/project/model/trackmedia.h"
#include "app/project/undo/undocompress.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/errors.h"
#include "kernel/media/chunks/riff.h"
#include "platform/files.h"
#include "platform/sync.h"

namespace {

// ---- file helpers ----

bool SeekTo(HANDLE f, DWORD pos) {
    LARGE_INTEGER to{};
    to.QuadPart = pos;
    return SetFilePointerEx(f, to, nullptr, FILE_BEGIN) != FALSE;
}

HRESULT WriteAt(HANDLE f, DWORD pos, const void* data, DWORD n) {
    DWORD put = 0;
    if (!SeekTo(f, pos)) return KWERR_WRITEFAILED;
    if (n && (!WriteFile(f, data, n, &put, nullptr) || put != n)) return KWERR_WRITEFAILED;
    return S_OK;
}

HRESULT ReadAt(HANDLE f, DWORD pos, void* data, DWORD n) {
    DWORD got = 0;
    if (!SeekTo(f, pos)) return KWERR_READFAILED;
    if (n && (!ReadFile(f, data, n, &got, nullptr) || got != n)) return KWERR_READFAILED;
    return S_OK;
}

constexpr auto& Put32 = kwbytes::PutLE32;
constexpr auto& Get32 = kwbytes::GetLE32;

void EncodeHeader(const UndoRecordHeader& h, DWORD listSize, BYTE* b) {
    std::memset(b, 0, KWUNDO_HEADER);
    std::memcpy(b, "LIST", 4);
    Put32(b + 4, listSize);
    std::memcpy(b + 8, "edit", 4);
    std::memcpy(b + 12, "fmt ", 4);
    Put32(b + 16, 152);
    Put32(b + 20, KWUNDO_HEADER);
    Put32(b + 24, static_cast<DWORD>(h.actionId));
    Put32(b + 28, static_cast<DWORD>(h.sequence));
    Put32(b + 32, h.entryCount);
    std::memcpy(b + 36, h.name, 127);
    Put32(b + 164, h.previous);
    Put32(b + 168, h.end);
}

HRESULT ReadHeader(UndoHistory* h, DWORD at, UndoRecordHeader* out, DWORD* listSize) {
    BYTE b[KWUNDO_HEADER];
    HRESULT hr = ReadAt(h->file, at, b, sizeof(b));
    if (FAILED(hr)) return hr;
    if (std::memcmp(b, "LIST", 4) || std::memcmp(b + 8, "edit", 4)) return KWERR_UNDOCORRUPT;
    out->actionId = static_cast<LONG>(Get32(b + 24));
    out->sequence = static_cast<LONG>(Get32(b + 28));
    out->entryCount = Get32(b + 32);
    std::memcpy(out->name, b + 36, 128);
    out->name[127] = 0;
    out->previous = Get32(b + 164);
    out->end = Get32(b + 168);
    if (listSize) *listSize = Get32(b + 4);
    return S_OK;
}

void EncodeEntry(const UndoEntry& e, BYTE* b) {
    Put32(b, e.id);
    Put32(b + 4, e.size);
    Put32(b + 8, e.dataLength);
    Put32(b + 12, static_cast<DWORD>(e.kind));
    for (int i = 0; i < 7; ++i) Put32(b + 16 + 4 * i, static_cast<DWORD>(e.key[i]));
}

void DecodeEntry(const BYTE* b, UndoEntry* e) {
    e->id = Get32(b);
    e->size = Get32(b + 4);
    e->dataLength = Get32(b + 8);
    e->kind = static_cast<LONG>(Get32(b + 12));
    for (int i = 0; i < 7; ++i) e->key[i] = static_cast<LONG>(Get32(b + 16 + 4 * i));
}

// CRC-32 (reflected, 0xEDB88320) of a file range.
uint32_t g_crcTable[256];
std::once_flag g_crcOnce;
HRESULT CheckRange(HANDLE f, DWORD from, DWORD to, uint32_t* out) {
    std::call_once(g_crcOnce, [] {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            g_crcTable[i] = c;
        }
    });
    if (to < from) return KWERR_UNDOCORRUPT;
    uint32_t crc = 0xFFFFFFFFu;
    BYTE buf[8192];
    for (DWORD at = from; at < to;) {
        const DWORD n = (to - at) < sizeof(buf) ? (to - at) : static_cast<DWORD>(sizeof(buf));
        HRESULT hr = ReadAt(f, at, buf, n);
        if (FAILED(hr)) return hr;
        for (DWORD i = 0; i < n; ++i) crc = g_crcTable[(crc ^ buf[i]) & 0xFF] ^ (crc >> 8);
        at += n;
    }
    *out = crc ^ 0xFFFFFFFFu;
    return S_OK;
}

HRESULT WriteFileHeader(UndoHistory* h) {
    if (!SeekTo(h->file, 0)) return KWERR_WRITEFAILED;
    HRESULT hr = riff_WriteFileID(h->file, UndoId("UEDL"), 4);
    if (FAILED(hr)) return hr;
    // No flush to disk: the file never outlives this run, and a sync per new project or
    // cleared history costs far more than the history itself.
    if (!SetEndOfFile(h->file)) return E_FAIL;
    return S_OK;
}

HRESULT OpenHistory(UndoHistory* h, tKWPROJECT* p, LONG kind, const char* folder) {
    h->project = p;
    h->kind = kind;
    h->topOffset = h->writeOffset = KWUNDO_FIRST;
    h->top.previous = KWUNDO_FIRST;
    HRESULT hr = Undo_CreateHistoryFile(folder, kind == 1 ? "TREL Undo Buffer " : "TREL Redo Buffer ", h->fileName,
                                        sizeof(h->fileName));
    if (FAILED(hr)) return hr;
    h->file = CreateFileA(h->fileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
    if (h->file == INVALID_HANDLE_VALUE) {
        h->file = nullptr;
        return KWERR_CANTOPEN;
    }
    h->flags |= KWUNDOHIST_FILEOPEN;
    return WriteFileHeader(h);
}

void CloseHistory(UndoHistory* h) {
    if (h->file) CloseHandle(h->file);
    h->file = nullptr;
    h->flags &= ~KWUNDOHIST_FILEOPEN;
    if (h->fileName[0]) DeleteFileA(h->fileName);
    h->fileName[0] = 0;
}

// The current mute and solo state of the project.
void TakeMark(tKWPROJECT* p, UndoStateMark* m) {
    m->tracks.clear();
    m->buses.clear();
    m->fxBuses.clear();
    const LONG n = Project_GetTrackCount(p);
    for (LONG i = 0; i < n; ++i) {
        const tKWTRACK* t = Project_GetTrack(p, i);
        const DWORD f = t ? t->flags : 0;
        m->tracks.push_back(((f & KWTRACK_FLAG_MUTE) ? 1u : 0u) | ((f & KWTRACK_FLAG_SOLO) ? 2u : 0u));
    }
    m->valid = TRUE;  // buses and FX buses: the project mixer keeps none yet
}

UndoErrorReporter g_reporter = nullptr;

// Positions of every entry of the record at `at`, with their headers. Sizes are checked
// against the record's extent before anything is used.
HRESULT ReadEntries(UndoHistory* h, DWORD at, UndoRecordHeader* head, std::vector<UndoEntry>* entries,
                    std::vector<DWORD>* offsets) {
    HRESULT hr = ReadHeader(h, at, head, nullptr);
    if (FAILED(hr)) return hr;
    if (head->end < at + KWUNDO_HEADER || head->entryCount > (head->end - at) / KWUNDO_ENTRYHEAD)
        return KWERR_UNDOCORRUPT;
    DWORD pos = at + KWUNDO_HEADER;
    for (DWORD i = 0; i < head->entryCount; ++i) {
        if (head->end - pos < KWUNDO_ENTRYHEAD) return KWERR_UNDOCORRUPT;
        BYTE b[KWUNDO_ENTRYHEAD];
        hr = ReadAt(h->file, pos, b, sizeof(b));
        if (FAILED(hr)) return hr;
        UndoEntry e;
        DecodeEntry(b, &e);
        if (e.size < 36) return KWERR_UNDOCORRUPT;
        const ULONGLONG span = (ULONGLONG(e.size) + 8 + 1) & ~1ull;
        if (span > head->end - pos) return KWERR_UNDOCORRUPT;
        entries->push_back(e);
        offsets->push_back(pos);
        pos += static_cast<DWORD>(span);
    }
    return pos == head->end ? S_OK : KWERR_UNDOCORRUPT;
}

HRESULT CheckTop(UndoHistory* h) {
    if (h->checks.empty()) return KWERR_UNDOCORRUPT;
    uint32_t crc = 0;
    UndoRecordHeader head{};
    HRESULT hr = ReadHeader(h, h->topOffset, &head, nullptr);
    if (FAILED(hr)) return hr;
    hr = CheckRange(h->file, h->topOffset, head.end, &crc);
    if (FAILED(hr)) return hr;
    return crc == h->checks.back() ? S_OK : KWERR_UNDOCORRUPT;
}

// Removes the newest record (the top header is re-read from the file first).
HRESULT PopTop(UndoHistory* h) {
    DWORD listSize = 0;
    UndoRecordHeader head{};
    HRESULT hr = ReadHeader(h, h->topOffset, &head, &listSize);
    if (FAILED(hr)) return hr;
    h->writeOffset = h->topOffset;
    riff_UpdateRIFFSize(h->file, -static_cast<LONG>(listSize + 8));
    if (h->recordCount) --h->recordCount;
    if (!h->checks.empty()) h->checks.pop_back();
    if (h->recordCount == 0 || head.previous == h->topOffset) {
        std::memset(&h->top, 0, sizeof(h->top));
        h->top.previous = KWUNDO_FIRST;
        h->topOffset = h->writeOffset = KWUNDO_FIRST;
        h->recordCount = 0;
        h->checks.clear();
        return S_OK;
    }
    UndoRecordHeader prev{};
    hr = ReadHeader(h, head.previous, &prev, nullptr);
    if (FAILED(hr)) return hr;
    h->top = prev;
    h->topOffset = head.previous;
    return S_OK;
}

HRESULT BeginRecordOn(tKWUNDOSTORE* s, UndoHistory* h, LONG action, LONG sequence, const char* name) {
    if (h->recordOpen) return E_FAIL;
    if (!h->file) return KWERR_CANTOPEN;
    h->flags |= KWUNDOHIST_WRITTEN;
    UndoRecordHeader head{};
    head.actionId = action;
    head.sequence = sequence;
    std::snprintf(head.name, sizeof(head.name), "%s", name ? name : "");
    head.previous = h->recordCount ? h->topOffset : h->writeOffset;
    BYTE b[KWUNDO_HEADER];
    EncodeHeader(head, 0, b);
    HRESULT hr = WriteAt(h->file, h->writeOffset, b, sizeof(b));
    if (FAILED(hr)) return hr;
    h->top = head;
    h->openBytes = 0;
    h->recordOpen = true;
    (void)s;
    return S_OK;
}

HRESULT EndRecordOn(UndoHistory* h) {
    if (!h->recordOpen) return E_FAIL;
    if (!h->file) return KWERR_CANTOPEN;
    const DWORD b = h->openBytes;
    h->top.end = h->writeOffset + b + KWUNDO_HEADER;
    BYTE buf[KWUNDO_HEADER];
    EncodeHeader(h->top, b + 164, buf);
    HRESULT hr = WriteAt(h->file, h->writeOffset, buf, sizeof(buf));
    if (FAILED(hr)) return hr;
    riff_UpdateRIFFSize(h->file, static_cast<LONG>(b + KWUNDO_HEADER));
    uint32_t crc = 0;
    hr = CheckRange(h->file, h->writeOffset, h->top.end, &crc);
    if (FAILED(hr)) return hr;
    h->checks.push_back(crc);
    ++h->recordCount;
    h->topOffset = h->writeOffset;
    h->writeOffset = h->top.end;
    h->recordOpen = false;
    return S_OK;
}

bool GrowComp(tKWUNDOSTORE* s, DWORD need) {
    if (s->compCapacity >= need) return true;
    void* p = std::realloc(s->compBuffer, need);
    if (!p) return false;
    s->compBuffer = static_cast<BYTE*>(p);
    s->compCapacity = need;
    return true;
}

// Captures the object an entry names into the open record of h. Returns the bytes the entry
// occupies in the file.
HRESULT WriteState(tKWUNDOSTORE* s, UndoHistory* h, UndoEntry* e, DWORD* occupied) {
    *occupied = 0;
    if (!h->file) return KWERR_CANTOPEN;
    const DWORD start = h->writeOffset + KWUNDO_HEADER + h->openBytes;
    ULARGE_INTEGER zero{};
    s->scratch->SetSize(zero);
    LARGE_INTEGER origin{};
    s->scratch->Seek(origin, STREAM_SEEK_SET, nullptr);
    DWORD bytes = 0;
    HRESULT hr = Undo_CaptureLocked(s, e, s->scratch, &bytes);
    if (FAILED(hr)) return hr;
    BYTE* data = nullptr;
    DWORD length = 0;
    s->scratch->GetBuffer(&data, &length);
    const BYTE* out = data;
    DWORD stored = length;
    e->dataLength = length;
    if (length && GrowComp(s, length + 256)) {
        DWORD k = 0;
        if (SUCCEEDED(Undo_Compress(data, length, s->compBuffer, s->compCapacity, &k)) && k < length) {
            out = s->compBuffer;
            stored = k;
            e->dataLength = length | 0x80000000u;
        }
    }
    e->size = stored + 36;
    BYTE head[KWUNDO_ENTRYHEAD];
    EncodeEntry(*e, head);
    hr = WriteAt(h->file, start, head, sizeof(head));
    DWORD put = 0;
    if (SUCCEEDED(hr) && stored && (!WriteFile(h->file, out, stored, &put, nullptr) || put != stored))
        hr = KWERR_WRITEFAILED;
    if (FAILED(hr)) return hr;
    DWORD total = e->size + 8;
    if (total & 1) {
        const BYTE pad = 0;
        if (!WriteFile(h->file, &pad, 1, &put, nullptr) || put != 1) return KWERR_WRITEFAILED;
        ++total;
    }
    *occupied = total;
    return S_OK;
}

// Restores the object of the entry at `at` (already checked to lie inside its record).
HRESULT ReadState(tKWUNDOSTORE* s, UndoHistory* h, DWORD at) {
    BYTE head[KWUNDO_ENTRYHEAD];
    HRESULT hr = ReadAt(h->file, at, head, sizeof(head));
    if (FAILED(hr)) return hr;
    UndoEntry e;
    DecodeEntry(head, &e);
    const DWORD d = e.size - 36;
    const bool compressed = (e.dataLength & 0x80000000u) != 0;
    const DWORD length = e.dataLength & 0x7FFFFFFFu;
    if (!compressed && length != d) return KWERR_UNDOCORRUPT;
    if (!GrowComp(s, d ? d : 1)) return E_OUTOFMEMORY;
    DWORD got = 0;
    if (d && (!ReadFile(h->file, s->compBuffer, d, &got, nullptr) || got != d)) return KWERR_READFAILED;
    ULARGE_INTEGER size{};
    size.QuadPart = length;
    hr = s->scratch->SetSize(size);
    if (FAILED(hr)) return E_OUTOFMEMORY;
    BYTE* block = nullptr;
    DWORD have = 0;
    s->scratch->GetBuffer(&block, &have);
    if (compressed) {
        DWORD out = 0;
        if (FAILED(Undo_Decompress(s->compBuffer, d, block, length, &out)) || out != length) return E_FAIL;
    } else if (d) {
        std::memcpy(block, s->compBuffer, d);
    }
    LARGE_INTEGER origin{};
    s->scratch->Seek(origin, STREAM_SEEK_SET, nullptr);
    DWORD read = 0;
    return Undo_RestoreState(s->project, &e, s->scratch, &read);
}

}  // namespace

HRESULT Undo_CaptureLocked(tKWUNDOSTORE* s, UndoEntry* e, IStream* stream, DWORD* bytes) {
    // The editing thread may already hold the writer lock; a reader lock would wait on it.
    const bool writer = Project_IsWritingThread(s->project);
    if (!writer) Project_Lock(s->project, 0);
    HRESULT hr = Undo_CaptureState(s->project, e, stream, bytes);
    if (!writer) Project_Unlock(s->project, 0);
    return hr;
}

void Undo_TakeStateMark(tKWPROJECT* project, UndoStateMark* mark) {
    TakeMark(project, mark);
}

HRESULT Undo_ReadTopEntryHeaders(tKWUNDOSTORE* s, std::vector<UndoEntry>* entries) {
    if (!s || !s->undo.recordCount) return S_OK;
    UndoRecordHeader head{};
    std::vector<DWORD> offsets;
    return ReadEntries(&s->undo, s->undo.topOffset, &head, entries, &offsets);
}

// ---- error reports ----

void Undo_SetErrorReporter(UndoErrorReporter reporter) {
    g_reporter = reporter;
}

void Undo_ReportError(HRESULT code) {
    KwErrorHandler_DetailsInit();
    if (g_reporter) g_reporter(code);
}

// ---- store lifetime ----

HRESULT UndoStore_CreateStore(tKWPROJECT* p, const char* folder, tKWUNDOSTORE** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!p) return E_INVALIDARG;
    auto* s = new (std::nothrow) tKWUNDOSTORE{};
    if (!s) return E_OUTOFMEMORY;
    s->project = p;
    for (LONG& k : s->snapshotKeys) k = -2;
    s->scratch = new (std::nothrow) CKwMemStream();
    s->compBuffer = static_cast<BYTE*>(std::malloc(4096));
    s->compCapacity = s->compBuffer ? 4096 : 0;
    HRESULT hr = (s->scratch && s->compBuffer) ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        Undo_RemoveStaleHistoryFiles(folder);
        hr = OpenHistory(&s->undo, p, 1, folder);
    }
    if (SUCCEEDED(hr)) hr = OpenHistory(&s->redo, p, 2, folder);
    if (FAILED(hr)) {
        UndoStore_DestroyStore(s);
        return hr;
    }
    TakeMark(p, &s->mark);
    Undo_RegisterProject(p, true);
    *out = s;
    return S_OK;
}

void UndoStore_DestroyStore(tKWUNDOSTORE* s) {
    if (!s) return;
    if (s->project) Undo_RegisterProject(s->project, false);
    CloseHistory(&s->undo);
    CloseHistory(&s->redo);
    Undo_ReleaseFxSnapshot(s);
    if (s->scratch) s->scratch->Release();
    std::free(s->compBuffer);
    delete s;
}

HRESULT Undo_ClearHistory(UndoHistory* h) {
    if (!h->recordCount && !(h->flags & KWUNDOHIST_WRITTEN)) return S_OK;
    h->flags &= ~KWUNDOHIST_WRITTEN;
    std::memset(&h->top, 0, sizeof(h->top));
    h->top.previous = KWUNDO_FIRST;
    h->topOffset = h->writeOffset = KWUNDO_FIRST;
    h->recordCount = 0;
    h->openBytes = 0;
    h->recordOpen = false;
    h->checks.clear();
    return h->file ? WriteFileHeader(h) : KWERR_CANTOPEN;
}

HRESULT Undo_Reset(tKWUNDOSTORE* s) {
    if (!s) return E_POINTER;
    HRESULT hr = Undo_ClearHistory(&s->undo);
    HRESULT hr2 = Undo_ClearHistory(&s->redo);
    s->modifiedCount = 0;
    TakeMark(s->project, &s->mark);
    s->sequenceAtReset = s->sequence;
    for (auto& list : s->saved) list.clear();
    s->changed = s->otherSaved = s->mediaPoolSaved = 0;
    Undo_ReleaseFxSnapshot(s);
    s->depth = 0;
    s->failedBegin = 0;
    return FAILED(hr) ? hr : hr2;
}

// ---- records ----

HRESULT Undo_BeginRecord(tKWUNDOSTORE* s, LONG action, const char* name) {
    if (!s) return E_POINTER;
    return BeginRecordOn(s, &s->undo, action, s->sequence, name);
}

HRESULT Undo_AddRecordEntry(tKWUNDOSTORE* s, UndoEntry* e) {
    if (!s || !e) return E_POINTER;
    if (!s->undo.recordOpen) return E_FAIL;
    if (!s->undo.file) return KWERR_CANTOPEN;
    DWORD occupied = 0;
    HRESULT hr = WriteState(s, &s->undo, e, &occupied);
    if (FAILED(hr)) return hr;
    s->undo.openBytes += occupied;
    ++s->undo.top.entryCount;
    return S_OK;
}

HRESULT Undo_EndRecord(tKWUNDOSTORE* s) {
    if (!s) return E_POINTER;
    return EndRecordOn(&s->undo);
}

HRESULT Undo_DiscardTopRecord(tKWUNDOSTORE*, UndoHistory* h) {
    if (!h || !h->recordCount) return S_OK;
    return PopTop(h);
}

HRESULT Undo_RollBackOpen(tKWUNDOSTORE* s, UndoHistory* h) {
    if (!s || !h || !h->recordCount) return E_FAIL;
    HRESULT hr = CheckTop(h);
    UndoRecordHeader head{};
    std::vector<UndoEntry> entries;
    std::vector<DWORD> offsets;
    if (SUCCEEDED(hr)) hr = ReadEntries(h, h->topOffset, &head, &entries, &offsets);
    if (SUCCEEDED(hr)) {
        ++s->suspended;
        ProjectWriteLock lock(s->project);
        for (size_t i = entries.size(); i-- > 0 && SUCCEEDED(hr);) hr = ReadState(s, h, offsets[i]);
        --s->suspended;
    }
    HRESULT pop = PopTop(h);
    return FAILED(hr) ? hr : pop;
}

LONG Undo_InvertEntryKind(DWORD id, LONG kind) {
    static const DWORD kIds[] = {UndoId("med "), UndoId("mxrb"), UndoId("mxbc"), UndoId("mxfc"),
                                 UndoId("mide"), UndoId("trak"), UndoId("trkm"), UndoId("midt")};
    for (DWORD k : kIds) {
        if (k != id) continue;
        if (kind == 1) return 2;
        if (kind == 2) return 1;
        if (id == UndoId("mide") || id == UndoId("midt")) {
            if (kind == 3) return 4;
            if (kind == 4) return 3;
        }
    }
    return kind;
}

namespace {

UndoTransportQuery g_playing = nullptr;

// The request a step with change bits `m` makes of the UI thread before it can run (0: none).
DWORD StepRequest(const tKWUNDOSTORE* s, const UndoHistory* h, DWORD m) {
    if (m & 0x6) {
        if (s->recording) return KWUNDOREQ_STOP;
        const BOOL playing = g_playing ? g_playing() : Engine_IsPlaybackActive();
        if (playing && !(h->requests & KWUNDOREQ_SUSPENDED)) return KWUNDOREQ_SUSPEND;
    }
    if ((m & 0x8000) && !(h->requests & KWUNDOREQ_INBEATS)) {
        const BOOL playing = g_playing ? g_playing() : Engine_IsPlaybackActive();
        if (playing) return KWUNDOREQ_TOBEATS;
    }
    return 0;
}

}  // namespace

void Undo_SetTransportQuery(UndoTransportQuery query) {
    g_playing = query;
}

HRESULT Undo_ApplyStep(tKWUNDOSTORE* s, DWORD* mask, UndoHistory* src, UndoHistory* dst) {
    if (mask) *mask = 0;
    if (!s || !src || !dst) return E_POINTER;
    if (!src->recordCount) return S_OK;
    // Nothing is restored from a record that fails its check or whose layout is damaged.
    HRESULT hr = CheckTop(src);
    UndoRecordHeader head{};
    std::vector<UndoEntry> entries;
    std::vector<DWORD> offsets;
    if (SUCCEEDED(hr)) hr = ReadEntries(src, src->topOffset, &head, &entries, &offsets);
    if (FAILED(hr)) return hr;
    DWORD m = 0;
    for (const UndoEntry& e : entries) m |= Undo_EntryChangeMask(e.id, head.actionId, src->kind);
    if (mask) *mask = m;
    if (const DWORD request = StepRequest(s, src, m)) {
        src->requests |= request;
        return KWS_UNDOREFUSED;
    }
    if (m & 0x200000) src->requests |= KWUNDOREQ_CLEARPAGES;
    {
        ProjectWriteLock lock(s->project);
        ++s->suspended;
        hr = BeginRecordOn(s, dst, head.actionId, head.sequence, head.name);
        for (size_t i = entries.size(); i-- > 0 && SUCCEEDED(hr);) {
            UndoEntry e = entries[i];
            e.kind = Undo_InvertEntryKind(e.id, e.kind);
            DWORD occupied = 0;
            hr = WriteState(s, dst, &e, &occupied);
            if (SUCCEEDED(hr)) {
                dst->openBytes += occupied;
                ++dst->top.entryCount;
                hr = ReadState(s, src, offsets[i]);
            }
        }
        if (SUCCEEDED(hr)) hr = EndRecordOn(dst);
        if (SUCCEEDED(hr)) hr = PopTop(src);
        if (SUCCEEDED(hr)) {
            s->modifiedCount += (src == &s->undo) ? -1 : 1;
            s->autosaveDirty = 1;
            UiDirty_Or(0x5);
        }
        --s->suspended;
        Project_UpdateLength(s->project, FALSE);
    }
    return hr;
}

namespace {

// One step back (undo) or forward (redo); a failing step reports both history files and
// starts the history afresh.
HRESULT ApplyProjectStep(tKWPROJECT* p, DWORD* mask, bool undo) {
    tKWUNDOSTORE* s = Project_GetUndoStore(p);
    if (!s) return E_POINTER;
    HRESULT hr = undo ? Undo_ApplyStep(s, mask, &s->undo, &s->redo) : Undo_ApplyStep(s, mask, &s->redo, &s->undo);
    if (SUCCEEDED(hr)) Project_LoadPendingMedia(p);  // loop tracks the step rebuilt
    // The MIDI tracks take what the step left and tell their plug-ins.
    if (const tKWMIDIUNDOHANDLERS* m = UndoServices_MidiHandlers(); m && m->reevaluate) m->reevaluate(p);
    if (FAILED(hr) && hr != KWERR_CANCELLED) {
        KwErrorHandler_DetailsInit();
        KwErrorHandler_DetailsAddString(hr, "Undo buffer: %s\r\n", s->undo.fileName);
        KwErrorHandler_DetailsAddString(hr, "Redo buffer: %s", s->redo.fileName);
        if (g_reporter) g_reporter(hr);
        Undo_Reset(s);
    }
    return hr;
}

}  // namespace

HRESULT Project_Undo(tKWPROJECT* p, DWORD* mask) {
    return ApplyProjectStep(p, mask, true);
}

HRESULT Project_Redo(tKWPROJECT* p, DWORD* mask) {
    return ApplyProjectStep(p, mask, false);
}

// ---- queries ----

DWORD Undo_GetRecordCount(const UndoHistory* h) {
    return h ? h->recordCount : 0;
}

DWORD Undo_GetTotalCount(const tKWUNDOSTORE* s) {
    return s ? s->undo.recordCount + s->redo.recordCount : 0;
}

HRESULT Undo_GetTopActionId(const tKWUNDOSTORE* s, LONG* action) {
    if (action) *action = 0;
    if (!s || !s->undo.recordCount) return E_FAIL;
    if (action) *action = s->undo.top.actionId;
    return S_OK;
}

HRESULT Undo_GetRecordName(UndoHistory* h, DWORD n, char* buffer, int size) {
    if (!h || !buffer || size <= 0) return E_INVALIDARG;
    buffer[0] = 0;
    if (n >= h->recordCount) return n ? E_INVALIDARG : S_OK;
    UndoRecordHeader head = h->top;
    DWORD at = h->topOffset;
    for (DWORD i = 0; i < n; ++i) {
        at = head.previous;
        HRESULT hr = ReadHeader(h, at, &head, nullptr);
        if (FAILED(hr)) return hr;
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", head.name);
    return S_OK;
}

// ---- modified count and saved state ----

LONG UndoStore_GetModifiedCount(const tKWUNDOSTORE* s) {
    return s ? s->modifiedCount : 0;
}

BOOL UndoStore_IsAwayFromSaved(const tKWUNDOSTORE* s) {
    if (!s) return FALSE;
    return Undo_MatchesSavedState(s->project) ? FALSE : TRUE;
}

BOOL UndoStore_IsAutoSaveDirty(const tKWUNDOSTORE* s) {
    return s ? s->autosaveDirty : FALSE;
}

void UndoStore_ClearAutoSaveDirty(tKWUNDOSTORE* s) {
    if (s) s->autosaveDirty = 0;
}

void Undo_SetModified(tKWPROJECT* p, LONG n) {
    tKWUNDOSTORE* s = Project_GetUndoStore(p);
    if (!s) return;
    if (n != 0) {
        s->modifiedCount += n;
        s->autosaveDirty = 1;
    } else {
        s->modifiedCount = 0;
        TakeMark(p, &s->mark);
        s->undo.top.actionId = 0;  // no later edit merges into a step recorded before the save
    }
    UiDirty_Or(0x5);
}

HRESULT Undo_MarkSavedState(tKWPROJECT* p) {
    tKWUNDOSTORE* s = Project_GetUndoStore(p);
    if (!s) return E_POINTER;
    TakeMark(p, &s->mark);
    return S_OK;
}

BOOL Undo_MatchesSavedState(tKWPROJECT* p) {
    tKWUNDOSTORE* s = Project_GetUndoStore(p);
    if (!s || !s->mark.valid) return FALSE;
    UndoStateMark now;
    TakeMark(p, &now);
    return now.tracks == s->mark.tracks && now.buses == s->mark.buses && now.fxBuses == s->mark.fxBuses;
}

void UndoStore_Suspend(tKWPROJECT* p, BOOL on) {
    tKWUNDOSTORE* s = Project_GetUndoStore(p);
    if (!s) return;
    s->suspended += on ? 1 : -1;
    if (s->suspended < 0) s->suspended = 0;
}
