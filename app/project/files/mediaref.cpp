// Media reference records and the relinking search. Candidates are probed by opening them for
// reading; nothing here creates or changes a file.
#include "app/project/files/mediaref.h"

#include <cstring>
#include <string>

#include "app/project/files/projrecords.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "kernel/foundation/paths.h"
#include "platform/files.h"
#include "platform/handle.h"

// Returns a pointer into the caller's string, not a copy. A colon counts as a separator only as
// the second character, so "C:take.wav" gives "take.wav". A path ending in a separator gives an
// empty name.
const char* Media_FileNamePart(const char* path) {
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\' || (*c == ':' && c == path + 1)) name = c + 1;
    return name;
}

// Works by pointer comparison: the name part equals the path itself only when no separator was
// found. Null counts as having no folder.
bool Media_HasFolderPart(const char* path) {
    return path && Media_FileNamePart(path) != path;
}

// Keeps the trailing separator, so folder and name can be joined directly. A folder that does not
// fit is cut to size - 1 characters; size must be at least 1.
void Media_FolderOf(const char* path, char* folder, size_t size) {
    const size_t n = static_cast<size_t>(Media_FileNamePart(path) - path);
    const size_t k = n < size ? n : size - 1;
    std::memcpy(folder, path, k);
    folder[k] = 0;
}

namespace {

// Refusing paths of KW_NAME_MAX or longer also ensures that a path found here fits the caller's
// buffer without being cut.
bool Exists(const std::string& path) {
    if (path.empty() || path.size() >= KW_NAME_MAX) return false;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    CloseHandle(h);
    return true;
}

std::string Folder(const char* path) {
    char f[KW_NAME_MAX];
    Media_FolderOf(path, f, sizeof f);
    return f;
}

// strncpy leaves no terminator when the text fills the space, hence the explicit one. dest must
// hold KW_NAME_MAX bytes.
void Copy(char* dest, const std::string& s) {
    std::strncpy(dest, s.c_str(), KW_NAME_MAX - 1);
    dest[KW_NAME_MAX - 1] = 0;
}

}  // namespace

// Rewrites path in place with the first candidate that opens, and leaves it untouched when none
// does. The order is the path itself, the project's folder, the moved base, then the source's
// folder. The buffer must hold KW_NAME_MAX bytes.
HRESULT Media_ResolvePath(char* path, const char* projectFile, const char* fromBase, const char* toBase,
                          const char* sourcePath) {
    if (!path) return E_POINTER;
    const std::string name = Media_FileNamePart(path);
    // A bare name is not tried as it stands if a folder is known: "a.wav" with source "D:/x/b.wav"
    // is first tried as "D:/x/a.wav". The project's folder is used only when the source has none.
    std::string first = path;
    if (!Media_HasFolderPart(path)) {
        if (sourcePath && Media_HasFolderPart(sourcePath))
            first = Folder(sourcePath) + name;
        else if (projectFile && Media_HasFolderPart(projectFile))
            first = Folder(projectFile) + name;
    }
    std::string found;
    if (Exists(first)) found = first;
    if (found.empty() && projectFile && projectFile[0]) {
        const std::string folder = Folder(projectFile);
        if (folder.size() + name.size() < 259 && Exists(folder + name)) found = folder + name;
    }
    // The base swap works on the path as stored, not on the first candidate, and needs both bases.
    if (found.empty() && fromBase && fromBase[0] && toBase && toBase[0]) {
        char moved[KW_NAME_MAX];
        if (SUCCEEDED(KwReplaceBasePathRelative(path, fromBase, toBase, moved, KW_NAME_MAX)) && Exists(moved))
            found = moved;
    }
    if (found.empty() && sourcePath && sourcePath[0]) {
        const std::string folder = Folder(sourcePath);
        if (folder.size() + name.size() < 259 && Exists(folder + name)) found = folder + name;
    }
    if (found.empty()) return KWS_MEDIANOTFOUND;
    Copy(path, found);
    return S_OK;
}

void Media_ResolveAndComplete(const tKWPROJECT* p, char* path, char* source) {
    Media_ResolveAndCompleteWith(p, p->movedFromBase, p->movedToBase, path, source);
}

// Ignores the search result on purpose: a path still bare afterwards is completed from the source,
// or else from the project's folder, whether or not the file exists. p must not be null.
void Media_ResolveAndCompleteWith(const tKWPROJECT* p, const char* fromBase, const char* toBase, char* path,
                                  char* source) {
    Media_ResolvePath(path, p->fileName, fromBase, toBase, source);
    if (Media_HasFolderPart(path)) return;
    if (source[0]) {
        std::strncpy(path, source, KW_NAME_MAX - 1);
        path[KW_NAME_MAX - 1] = 0;
        return;
    }
    std::string folder = Folder(p->fileName);
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
    // The joined string is a complete temporary before Copy overwrites path, so reading the name
    // out of the same buffer does no harm.
    Copy(path, folder + Media_FileNamePart(path));
    Copy(source, path);
}

// With bare names both fields come from fileName, and the media's own source path is not written.
// Both buffers must hold KW_NAME_MAX bytes.
void Media_BuildSavePaths(tKWMEDIA* m, const tKWPROJECT* p, char* mediaPath, char* sourcePath) {
    if (ProjFile_StoresBareNames(p)) {
        Copy(mediaPath, Media_FileNamePart(m->fileName));
        Copy(sourcePath, Media_FileNamePart(m->fileName));
        return;
    }
    Copy(mediaPath, m->fileName);
    Copy(sourcePath, m->sourcePath[0] ? m->sourcePath : m->fileName);
}

namespace {

// The stream types a reference may name: the media model's own (unknown, audio, video, MIDI,
// still image). Anything else is damage.
bool KnownStreamType(DWORD type) {
    return type == KWSTREAM_NONE || (type >= KWSTREAM_AUDIO && type <= KWSTREAM_STILL);
}

LONG CountStreamsOfType(const tKWMEDIA* m, DWORD type) {
    LONG n = 0;
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i)
        if (Media_GetStream(m, i)->type == type) ++n;
    return n;
}

}  // namespace

HRESULT Media_Persist(tKWMEDIA* m, const tKWPROJECT* p, IStream* s) {
    if (!m || !s) return E_INVALIDARG;
    char mediaPath[KW_NAME_MAX], sourcePath[KW_NAME_MAX];
    const bool hadSource = m->sourcePath[0] != 0;
    Media_BuildSavePaths(m, p, mediaPath, sourcePath);
    // A media without a source path gets its file name as source in memory, while this record
    // still carries an empty source. The next full-path save then writes the source too.
    if (!hadSource && !ProjFile_StoresBareNames(p)) {
        Media_SetSourcePath(m, m->fileName);
        sourcePath[0] = 0;
    }
    const LONG streams = Media_GetStreamCount(m);
    KwRecord<20> r;
    // The head carries both string lengths, so they are worked out before it is written. The
    // strings follow in the same order, then one record per stream.
    const DWORD mediaBytes = ProjFile_WideFieldBytes(mediaPath);
    const DWORD sourceBytes = ProjFile_WideFieldBytes(sourcePath);
    r.I32(0, 20);
    r.I32(4, mediaBytes);
    r.I32(8, static_cast<uint32_t>(streams));
    r.I32(12, static_cast<uint32_t>(m->id));
    r.I32(16, sourceBytes);
    HRESULT hr = r.Write(s);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteWideString(s, mediaPath, mediaBytes);
    if (SUCCEEDED(hr)) hr = ProjFile_WriteWideString(s, sourcePath, sourceBytes);
    LONG ordinal[8] = {};
    for (LONG i = 0; i < streams && SUCCEEDED(hr); ++i) {
        const tKWMEDIASTREAM& st = *Media_GetStream(m, i);
        KwRecord<24> sr;
        sr.I32(0, 24);
        sr.I32(4, st.type);
        // The ordinal counts within a type, not over the whole media: audio, video, audio is
        // written as 0, 0, 1. Restoring finds the stream again by type and ordinal.
        sr.I32(8, static_cast<uint32_t>(ordinal[st.type & 7]++));
        sr.I32(12, (st.flags & 0x80) ? 1 : 0);
        sr.I32(16, (st.flags & 0x10) ? 1 : 0);
        hr = sr.Write(s);
    }
    return hr;
}

// Accepts records of 24 or 20 bytes; the shorter one ends before the word at 16, so the 0x10 flag
// is restored from the longer one only.
HRESULT Media_RestoreStreamProps(IStream* s, tKWMEDIA* m, BOOL restore10, BOOL restore80) {
    const DWORD size = ProjFile_PeekRecordSize(s);
    if (size != 24 && size != 20) return KWERR_BADLENGTH;
    KwRecord<24> r;
    HRESULT hr = r.Read(s, size);
    if (FAILED(hr)) return hr;
    const DWORD type = r.U32(4);
    const LONG ordinal = r.S32(8);
    const DWORD v80 = r.U32(12) ? 0x80 : 0;
    if (!KnownStreamType(type)) return KWMEDIA_E_CORRUPT;
    if (ordinal < 0 || ordinal >= KWMEDIA_MAX_REFSTREAMS) return KWERR_BADLENGTH;
    if (m->flags & KWMEDIA_OFFLINE) {
        // Placeholders stand in for the streams of a file that is not there; however the
        // records are made up, a media never gets more of them than one file could need.
        const LONG missing = ordinal + 1 - CountStreamsOfType(m, type);
        if (missing > 0 && Media_GetStreamCount(m) + missing > KWMEDIA_MAX_REFSTREAMS) return KWMEDIA_E_CORRUPT;
        // With one stream of the type present and ordinal 2, missing is 2 + 1 - 1 = 2. When the
        // stream already exists the value is zero or less and the loop does not run.
        for (LONG i = 0; i < missing; ++i) {
            hr = Media_AddStream(m, type);
            if (FAILED(hr)) return hr;
        }
        tKWMEDIASTREAM* st = Media_GetStreamOfType(m, type, ordinal);
        if (!st) return E_UNEXPECTED;
        // Placeholders take the stored 0x80 state whatever restore80 says, and 0x10 is not applied
        // to them.
        st->flags = (st->flags & ~0x80u) | v80;
        return S_OK;
    }
    tKWMEDIASTREAM* st = Media_GetStreamOfType(m, type, ordinal);
    if (!st) return KWS_STREAMPROPS;
    if (size == 24 && restore10) {
        const DWORD v10 = r.U32(16) ? 0x10 : 0;
        st->flags = (st->flags & ~0x10u) | v10;
        // Reached only with 0x2 already clear, so in effect this drops bit 0x1: flags 0x51 become
        // 0x50.
        if (!(st->flags & 0x4) && !(st->flags & 0x2) && (st->flags & 0x40) && v10) st->flags &= ~0x3u;
    }
    // Without restore80 a stored zero still clears the flag, but a stored one does not set it.
    if (restore80 || !v80) st->flags = (st->flags & ~0x80u) | v80;
    return S_OK;
}

HRESULT Media_CreateFromStream(IStream* s, tKWMEDIAPOOL* pool, tKWMEDIA** out, const char* projectFile,
                               const char* fromBase, const char* toBase, BOOL restore10, BOOL restore80) {
    if (out) *out = nullptr;
    if (!s || !pool || !pool->project) return E_INVALIDARG;
    const DWORD size = ProjFile_PeekRecordSize(s);
    if (size != 20 && size != 16) return KWERR_BADLENGTH;
    KwRecord<20> r;
    HRESULT hr = r.Read(s, size);
    if (FAILED(hr)) return hr;
    char path[KW_NAME_MAX] = {}, source[KW_NAME_MAX] = {};
    hr = ProjFile_ReadWideString(s, path, KW_NAME_MAX, r.U32(4));
    // A 16-byte head has no source length, so the size is tested before the word at 16 is used.
    if (SUCCEEDED(hr) && size == 20 && r.U32(16)) hr = ProjFile_ReadWideString(s, source, KW_NAME_MAX, r.U32(16));
    if (FAILED(hr)) return hr;
    if (!path[0]) return KWERR_READFAILED;
    Media_ResolvePath(path, projectFile, fromBase, toBase, source);
    if (!Media_HasFolderPart(path)) {
        if (source[0]) {
            Copy(path, source);
        } else {
            std::string folder = Folder(projectFile ? projectFile : "");
            if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
            Copy(path, folder + Media_FileNamePart(path));
            Copy(source, path);
        }
    }
    tKWMEDIA* m = nullptr;
    BOOL inserted = FALSE;
    // Looking in the pool first lets references to the same path share one media instead of
    // opening it twice.
    MediaPool_FindMedia(pool, path, &m);
    if (!m) {
        hr = MediaPool_OpenMedia(pool, path, &m, KWPOOL_OPEN_KEEPOFFLINE, &inserted);
        // Only a missing media ends the load here; a failure code that comes with a media is
        // dropped, and hr is reset before the streams are read.
        if (!m) return hr;
        Media_SetSourcePath(m, source[0] ? source : path);
        const LONG stored = r.S32(12);
        // Moves the id counter past the stored id so that later media do not repeat it: stored 12
        // with the counter at 5 makes it 13. The upper bound keeps stored + 1 from overflowing.
        if (stored >= Media_NextId && stored < 0x7FFFFFFF) Media_NextId = stored + 1;
    }
    m->id = r.S32(12);
    m->flags = (m->flags & ~KWMEDIA_NEW) | KWMEDIA_USED;
    const DWORD count = r.U32(8);
    hr = S_OK;
    // The count comes from the stream unchecked, but each turn must read a valid record, so the
    // first failure ends the loop.
    for (DWORD i = 0; i < count && SUCCEEDED(hr); ++i) hr = Media_RestoreStreamProps(s, m, restore10, restore80);
    if (FAILED(hr)) {
        // A reference that fails leaves no media of its own in the pool.
        if (inserted) MediaPool_RemoveMedia(pool, m);
        return hr;
    }
    if (out) *out = m;
    // An offline media is still handed out through out; the return code tells the caller that its
    // file was not found.
    return (m->flags & KWMEDIA_OFFLINE) ? KWS_MEDIANOTFOUND : hr;
}
