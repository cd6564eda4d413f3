// Marker items and their stream record. Readers bound every size word by what a marker can
// hold before allocating, so a damaged stream gives an error code, never a huge allocation.
#include "app/project/model/markers.h"

#include <cstring>
#include <vector>

#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwstring.h"
#include "platform/memory.h"

namespace {

// Texts above this many bytes of UTF-16 are not a marker's.
constexpr DWORD kMaxTextBytes = 1u << 20;

// The name is stored inline at the end of the item, so an item is sized for its own text and its
// terminator. A longer name needs a reallocation, not an overwrite.
SIZE_T ItemSize(const char* name) {
    return offsetof(_kwtrelmarker, name) + std::strlen(name ? name : "") + 1;
}

// A null text gives a null handle, which is how an item says it has no comment. An empty text
// still gets a one-byte block. Callers must therefore test the text first to tell "no comment"
// from a failed allocation.
HGLOBAL CopyComment(const char* text) {
    if (!text) return nullptr;
    const SIZE_T n = std::strlen(text) + 1;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, n);
    if (!h) return nullptr;
    std::memcpy(GlobalLock(h), text, n);
    GlobalUnlock(h);
    return h;
}

// A stream may report success after writing fewer bytes than asked, so a short count becomes an
// error here and a cut record is never taken for a whole one.
HRESULT WriteAll(IStream* s, const void* data, ULONG n) {
    ULONG done = 0;
    HRESULT hr = s->Write(data, n, &done);
    if (FAILED(hr)) return hr;
    return done == n ? S_OK : STG_E_MEDIUMFULL;
}

// IStream::Read can succeed at the end of the stream with fewer bytes, so only the count proves
// that the buffer is filled.
HRESULT ReadAll(IStream* s, void* data, ULONG n) {
    ULONG done = 0;
    HRESULT hr = s->Read(data, n, &done);
    if (FAILED(hr)) return hr;
    return done == n ? S_OK : KWERR_READFAILED;
}

constexpr auto& PutU32 = kwbytes::PutLE32;
constexpr auto& PutU64 = kwbytes::PutLE64;
constexpr auto& GetU32 = kwbytes::GetLE32;
constexpr auto& GetU64 = kwbytes::GetLE64;

// UTF-16 little-endian bytes of a text, with the terminator.
std::vector<BYTE> ToWire(const char* text) {
    std::vector<WCHAR> wide(std::strlen(text) + 1);
    const int n = KwMultiByteToWide(wide.data(), text, static_cast<int>(wide.size()));
    // The vector starts zeroed and the loop fills n units, so the last two bytes remain as the
    // terminator. "Hi" gives 48 00 69 00 00 00, and an empty text gives two zero bytes.
    std::vector<BYTE> out(2 * (n + 1));
    for (int i = 0; i < n; ++i) {
        out[2 * i] = static_cast<BYTE>(wide[i]);
        out[2 * i + 1] = static_cast<BYTE>(wide[i] >> 8);
    }
    return out;
}

// Expects an even byte count that the caller has already bounded, because the buffers are
// allocated before anything is read.
HRESULT ReadText(IStream* s, DWORD bytes, std::vector<char>& out) {
    std::vector<BYTE> raw(bytes);
    HRESULT hr = ReadAll(s, raw.data(), bytes);
    if (FAILED(hr)) return hr;
    // The extra zero unit ends the text even when the stored bytes carry no terminator of their
    // own.
    std::vector<WCHAR> wide(bytes / 2 + 1);
    for (DWORD i = 0; i < bytes / 2; ++i) wide[i] = static_cast<WCHAR>(raw[2 * i] | (raw[2 * i + 1] << 8));
    // Three bytes per UTF-16 unit is the worst case of UTF-8, since a surrogate pair takes four
    // bytes for two units. Six stored bytes give 3 * 3 + 1 = 10.
    out.assign(bytes / 2 * 3 + 1, 0);
    KwWideToMultiByte(out.data(), wide.data(), static_cast<int>(out.size()));
    return S_OK;
}

// Saves the whole marker list of a project (or of one of its tracks) for the open edit.
void SaveMarkerList(tKWPROJECT* p, tKWTRACK* track, const tKWLIST* list) {
    // A list that belongs to no project has no undo store to save into.
    if (!p) return;
    if (track)
        Undo_SaveTrackMarkers(p, track, nullptr, KWUNDO_TRACKMARKERLIST);
    else if (list == p->markers)
        Undo_SaveMarkers(p, nullptr, KWUNDO_MARKERLIST);
    else if (list == p->timeMarkers)
        Undo_SaveMarkers(p, nullptr, KWUNDO_TIMEMARKERLIST);
    else
        Undo_SaveMarkers(p, nullptr, KWUNDO_CMDMARKERLIST);
}

}  // namespace

// Builds the complete item in a scratch buffer, then saves the old list for undo, and only then
// takes the write lock and inserts. A name longer than KW_NAME_MAX allows is cut.
HRESULT Marker_Insert(tKWLIST* list, LONG index, LONGLONG position, LONGLONG length, DWORD number, DWORD flags,
                      const char* name, const char* comment, LONG* outIndex) {
    if (outIndex) *outIndex = -1;
    if (!list) return E_INVALIDARG;
    char text[KW_NAME_MAX];
    KwStrCopyN(text, name ? name : "", sizeof(text));
    const SIZE_T size = ItemSize(text);
    std::vector<BYTE> buffer(size, 0);
    auto* m = reinterpret_cast<_kwtrelmarker*>(buffer.data());
    m->position = position;
    m->length = length;
    m->number = number;
    m->flags = flags;
    std::memcpy(m->name, text, std::strlen(text) + 1);
    // The comment is copied before the edit opens, so running out of memory here leaves both the
    // list and the undo store untouched.
    if (comment && !(m->comment = CopyComment(comment))) return E_OUTOFMEMORY;
    tKWTRACK* track = nullptr;
    tKWPROJECT* p = Undo_ProjectOfMarkerList(list, &track);
    UndoEdit edit(p, KWACT_INSERT_MARKER);
    // The save has to come before the insertion, since undo needs the list as it was.
    SaveMarkerList(p, track, list);
    ProjectWriteLock lock(p);
    HRESULT hr = KwList_AllocAndInsertItem(list, buffer.data(), size, index, outIndex);
    // After a successful insertion the item in the list owns the comment handle. After a failed
    // one nobody else does, so it is freed here.
    if (FAILED(hr) && m->comment) GlobalFree(m->comment);
    return edit.Finish(hr, SUCCEEDED(hr));
}

// The comment lives in its own global block outside the item, so it is freed separately before the
// item is removed.
HRESULT Marker_Delete(tKWLIST* list, LONG index) {
    _kwtrelmarker* m = Marker_Get(list, index);
    if (!m) return E_INVALIDARG;
    tKWTRACK* track = nullptr;
    tKWPROJECT* p = Undo_ProjectOfMarkerList(list, &track);
    UndoEdit edit(p, KWACT_DELETE_MARKER);
    SaveMarkerList(p, track, list);
    ProjectWriteLock lock(p);
    if (m->comment) GlobalFree(m->comment);
    m->comment = nullptr;
    return edit.Finish(KwList_DeleteList(list, index, 1, FALSE));
}

HRESULT Marker_Move(tKWLIST* list, LONG index, LONGLONG position, LONGLONG length) {
    _kwtrelmarker* m = Marker_Get(list, index);
    if (!m) return E_INVALIDARG;
    // An unchanged marker returns before the edit is opened, so a move to the same place creates
    // no undo step.
    if (m->position == position && m->length == length) return S_FALSE;
    tKWTRACK* track = nullptr;
    tKWPROJECT* p = Undo_ProjectOfMarkerList(list, &track);
    UndoEdit edit(p, KWACT_MOVE_MARKER);
    SaveMarkerList(p, track, list);
    ProjectWriteLock lock(p);
    m->position = position;
    m->length = length;
    return edit.Finish(S_OK);
}

// The pointer leads into the list's own item. It must be fetched again after anything that can
// reallocate or remove that item.
_kwtrelmarker* Marker_Get(tKWLIST* list, LONG index) {
    if (!list || index < 0 || index >= list->nItems) return nullptr;
    return static_cast<_kwtrelmarker*>(KwList_Word(list, index));
}

const char* Marker_GetComment(const _kwtrelmarker* m) {
    if (!m || !m->comment) return "";
    // A moveable block's address stays valid while the program holds its lock count at 0 here:
    // the text is read at once by the caller.
    const char* text = static_cast<const char*>(GlobalLock(m->comment));
    GlobalUnlock(m->comment);
    return text ? text : "";
}

// Writes the fixed header first, with the byte sizes of both texts, so that a reader knows how
// much follows. A marker named "Hi" without a comment has text sizes 6 and 0 and takes 46 bytes in
// all.
HRESULT Marker_Persist(const _kwtrelmarker* m, IStream* s, BOOL) {
    if (!m || !s) return E_POINTER;
    const std::vector<BYTE> name = ToWire(m->name);
    std::vector<BYTE> comment;
    // A comment block holding an empty text still yields two bytes, so it reads back as an empty
    // comment, while a null handle gives size 0 and reads back as none.
    if (m->comment) comment = ToWire(Marker_GetComment(m));
    // Zeroing the header gives the unused word at offset 4 a fixed value.
    BYTE head[KWMARKER_RECORD_SIZE] = {};
    PutU32(head, KWMARKER_RECORD_SIZE);
    PutU64(head + 8, static_cast<ULONGLONG>(m->position));
    PutU64(head + 16, static_cast<ULONGLONG>(m->length));
    PutU32(head + 24, m->number);
    // Only the low 16 flag bits are stored, so 0x10003 is written as 3. Marker_Create applies the
    // same mask when reading.
    PutU32(head + 28, m->flags & 0xFFFF);
    PutU32(head + 32, static_cast<DWORD>(name.size()));
    PutU32(head + 36, static_cast<DWORD>(comment.size()));
    HRESULT hr = WriteAll(s, head, sizeof(head));
    if (SUCCEEDED(hr)) hr = WriteAll(s, name.data(), static_cast<ULONG>(name.size()));
    if (SUCCEEDED(hr) && !comment.empty()) hr = WriteAll(s, comment.data(), static_cast<ULONG>(comment.size()));
    return hr;
}

// Reads the whole record before touching the list, so a damaged stream changes nothing. An index
// inside the list replaces that item in place, without opening an undo edit or taking the write
// lock here; any other index appends through Marker_Insert, which does both.
HRESULT Marker_Create(IStream* s, BOOL, tKWLIST* list, LONG index) {
    if (!s || !list) return E_POINTER;
    BYTE head[KWMARKER_RECORD_SIZE];
    HRESULT hr = ReadAll(s, head, sizeof(head));
    if (FAILED(hr)) return hr;
    const DWORD nameBytes = GetU32(head + 32), commentBytes = GetU32(head + 36);
    // An odd size cannot be UTF-16, and the limit must be checked before ReadText allocates from
    // it.
    if (nameBytes > kMaxTextBytes || commentBytes > kMaxTextBytes || (nameBytes & 1) || (commentBytes & 1))
        return KWERR_BADSTREAM;
    std::vector<char> name(1, 0), comment;
    if (nameBytes && FAILED(hr = ReadText(s, nameBytes, name))) return hr;
    if (commentBytes && FAILED(hr = ReadText(s, commentBytes, comment))) return hr;
    const LONGLONG position = static_cast<LONGLONG>(GetU64(head + 8));
    const LONGLONG length = static_cast<LONGLONG>(GetU64(head + 16));
    const DWORD number = GetU32(head + 24), flags = GetU32(head + 28) & 0xFFFF;
    if (index >= 0 && index < list->nItems) {
        _kwtrelmarker* old = Marker_Get(list, index);
        if (!old) return E_FAIL;
        HGLOBAL newComment = nullptr;
        // The new comment is allocated before the item is resized, so a failure at either step
        // leaves the old marker with its own comment.
        if (commentBytes && !(newComment = CopyComment(comment.data()))) return E_OUTOFMEMORY;
        char text[KW_NAME_MAX];
        KwStrCopyN(text, name.data(), sizeof(text));
        hr = KwList_ReAllocItem(list, index, ItemSize(text));
        if (FAILED(hr)) {
            if (newComment) GlobalFree(newComment);
            return hr;
        }
        // Resizing may move the item, so the earlier pointer must not be used from here on.
        _kwtrelmarker* m = Marker_Get(list, index);
        // The old comment is freed only now that nothing further can fail.
        if (m->comment) GlobalFree(m->comment);
        m->position = position;
        m->length = length;
        m->number = number;
        m->flags = flags;
        m->comment = newComment;
        std::memcpy(m->name, text, std::strlen(text) + 1);
        return S_OK;
    }
    return Marker_Insert(list, -1, position, length, number, flags, name.data(),
                         commentBytes ? comment.data() : nullptr, nullptr);
}

HRESULT _kwtrelmarker::Persist(const _kwtrelmarker* marker, IStream* stream, BOOL deep) {
    return Marker_Persist(marker, stream, deep);
}

HRESULT _kwtrelmarker::Create(IStream* stream, BOOL deep, tKWLIST* list, LONG index) {
    return Marker_Create(stream, deep, list, index);
}

namespace {

// Appends all n bytes or none, keeping one byte for the terminator. With capacity 4 and 2 bytes
// used, one more byte fits (2 + 1 + 1 = 4) and the next is refused. A capacity of 0 refuses
// everything.
bool LabelAppend(char* out, size_t* used, size_t capacity, const char* text, size_t n) {
    if (*used + n + 1 > capacity) return false;
    std::memcpy(out + *used, text, n);
    *used += n;
    out[*used] = 0;
    return true;
}

// The bytes of the UTF-8 character at s (a cut sequence ends at its terminator).
size_t LabelCharLength(const char* s) {
    const auto c = static_cast<unsigned char>(*s);
    // The leading bits give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is 14, so three. A
    // stray continuation byte counts as one, so the scan always advances.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    for (size_t k = 1; k < n; ++k)
        if (!s[k]) return k;
    return n;
}

}  // namespace

// Undoes the escaping in the type and copies the parameter as it stands. "A", tab, ":B:x y" gives
// the type "A:B" and the parameter "x y". Without a plain colon the parameter stays empty. Either
// output may be null.
void MarkerBar_ParseMarkerLabel(char* type, size_t typeCapacity, char* parameter, size_t parameterCapacity,
                                const char* label) {
    size_t typeUsed = 0, paramUsed = 0;
    if (type && typeCapacity) type[0] = 0;
    if (parameter && parameterCapacity) parameter[0] = 0;
    const char* s = label ? label : "";
    bool full = false;
    // The type: tabs escape a tab or a colon; the first plain colon ends it.
    while (*s && *s != ':') {
        const char* c = s;
        size_t n = 1;
        // A tab before any other character is no escape and is kept as an ordinary character.
        if (*s == '\t' && (s[1] == '\t' || s[1] == ':')) {
            c = s + 1;
            s += 2;
        } else {
            n = LabelCharLength(s);
            s += n;
        }
        // Once one character does not fit, nothing later is added, so a shorter one cannot slip in
        // after a gap. The scan still goes on to find the colon where the parameter starts.
        if (!full && type) full = !LabelAppend(type, &typeUsed, typeCapacity, c, n);
    }
    if (*s != ':') return;
    ++s;
    while (*s) {
        const size_t n = LabelCharLength(s);
        if (!parameter || !LabelAppend(parameter, &paramUsed, parameterCapacity, s, n)) break;
        s += n;
    }
}
