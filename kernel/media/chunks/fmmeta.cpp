// Metadata entry points: kinds a source can deliver, deletion of kinds, side files and the
// write/update entry points for RIFF and Wave64 media files (see fmmeta.h).
// Every change is made on a copy beside the target ("<name>.kwmeta.tmp") that is renamed
// over it only after the whole change succeeded, so a failed write loses nothing.
#include "kernel/media/chunks/fmmeta.h"

#include <cstring>
#include <functional>
#include <string>

#include "kernel/foundation/errors.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/chunks/chunkio.h"
#include "kernel/media/chunks/iff.h"
#include "kernel/media/chunks/metastream.h"
#include "platform/handle.h"

using namespace kwchunks;

namespace {

constexpr DWORD kMaxPath = 260;
// Form type of a side file. The kKWPI chunk inside it holds the name of the media file it belongs
// to, with the terminating zero.
constexpr FOURCC kKWPL = KwFourCC("KWPL");
constexpr FOURCC kKWPI = KwFourCC("KWPI");

// Closes its handle at scope exit, so the extent of the enclosing block decides when the file is
// released. A copy of the struct would close the same handle twice, so it is only built in place.
struct Closer {
    HANDLE h;
    ~Closer() {
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
};

// A failed call's error as a result code; never success, even when no error number was left.
HRESULT FailureOf(DWORD error) {
    const HRESULT hr = KwErrorHandler_TranslateWin32Error(error);
    return FAILED(hr) ? hr : E_FAIL;
}

// Others may read and write meanwhile, but delete sharing is not granted: while this handle is
// open, the file can be neither renamed nor deleted.
HANDLE OpenRW(const std::string& path, DWORD disposition) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs 'change' on a copy of 'path' (or on a new empty file when fresh) and puts the copy in
// its place only when the change and the flush succeeded.
HRESULT ChangeSafely(const std::string& path, bool fresh, const std::function<HRESULT(HANDLE)>& change) {
    // The copy lies in the target's own folder, hence on the same volume, so the final move is a
    // plain rename. For "a.wav" it is "a.wav.kwmeta.tmp".
    const std::string tmp = path + ".kwmeta.tmp";
    // Clears a copy left by an interrupted run. The result is ignored because normally there is
    // none.
    DeleteFileA(tmp.c_str());
    if (!fresh && !CopyFileA(path.c_str(), tmp.c_str(), FALSE)) return FailureOf(GetLastError());
    HRESULT hr;
    {
        // The inner block exists to close the handle before the move and the deletion below, both
        // of which fail on a file still open here.
        Closer f{OpenRW(tmp, fresh ? CREATE_ALWAYS : OPEN_EXISTING)};
        if (f.h == INVALID_HANDLE_VALUE) {
            // The error number is taken first, since DeleteFileA can overwrite it.
            hr = FailureOf(GetLastError());
            DeleteFileA(tmp.c_str());
            return hr;
        }
        hr = change(f.h);
        if (SUCCEEDED(hr) && !FlushFileBuffers(f.h)) hr = KWERR_WRITEFAILED;
    }
    if (SUCCEEDED(hr) && !MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) hr = KWERR_WRITEFAILED;
    // Reached by a failed change, flush or move alike; the target still has its old contents in
    // each case.
    if (FAILED(hr)) DeleteFileA(tmp.c_str());
    return hr;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// One id to delete for a kind bit. With list set, id is the type of a list chunk, not a chunk id
// of its own.
struct KindRow {
    DWORD bit;
    FOURCC id;
    bool list;
};

// A bit may own several rows, and all of them go together: kinds 0x24 covers 0x4 (cue, adtl, kw01)
// and 0x20 (plst, kw02), five deletions in all.
const KindRow kRiffKinds[] = {{0x1, KwFourCC("INFO"), true},   {0x4, KwFourCC("cue "), false},
                              {0x4, KwFourCC("adtl"), true},   {0x4, KwFourCC("kw01"), false},
                              {0x10, KwFourCC("scot"), false}, {0x20, KwFourCC("plst"), false},
                              {0x20, KwFourCC("kw02"), false}, {0x40, KwFourCC("tlst"), false},
                              {0x80, KwFourCC("DISP"), false}, {0x100, KwFourCC("smpl"), false}};

// Without keep, the old chunks of these kinds are removed before the new ones are written, so none
// appears twice. Both steps work on the same copy, so if the writing fails the old metadata
// survives in the target.
HRESULT WriteRiffKinds(const std::string& path, bool keep, DWORD rate, IKwReadMeta* source, DWORD kinds) {
    return ChangeSafely(path, false, [&](HANDLE f) -> HRESULT {
        if (!keep) {
            if (HRESULT hr = KwFMMeta_DeleteRiffKinds(f, kinds); FAILED(hr)) return hr;
            if (kinds & KWFIO_META_FURTHER)
                if (HRESULT hr = KwFMMeta_DeleteFurtherChunks(f, source); FAILED(hr)) return hr;
        }
        return KwFMMeta_WriteRiffMeta(f, rate, source, kinds);
    });
}

// The Wave64 counterpart of WriteRiffKinds, with the same parameters so that UpdateMeta can take
// either as its writer.
HRESULT WriteW64Kinds(const std::string& path, bool keep, DWORD rate, IKwReadMeta* source, DWORD kinds) {
    return ChangeSafely(path, false, [&](HANDLE f) -> HRESULT {
        if (!keep)
            if (HRESULT hr = KwFMMeta_DeleteW64Kinds(f, kinds); FAILED(hr)) return hr;
        return KwFMMeta_WriteW64Meta(f, rate, source, kinds);
    });
}

// An update of a media file's metadata and its side file: the side file takes sideKinds; the
// file's own kinds leave the side file and are written into the file by its layout's writer.
HRESULT UpdateMeta(LPCSTR path, DWORD rate, IKwReadMeta* source, DWORD fileKinds, DWORD sideKinds,
                   HRESULT (*write)(const std::string&, bool, DWORD, IKwReadMeta*, DWORD)) {
    if (!path) return E_INVALIDARG;
    // Presence is enough here: a kind the source offers with no entries stays in the mask, so its
    // old chunks are still deleted and an emptied list really empties the file. A null source
    // gives 0 for both masks and nothing is changed.
    fileKinds = KwFMMeta_GetAvailableKinds(source, fileKinds, TRUE);
    sideKinds = KwFMMeta_GetAvailableKinds(source, sideKinds, TRUE);
    if (sideKinds)
        if (HRESULT hr = KwFMMeta_UpdateMetaFile(path, rate, source, sideKinds); FAILED(hr)) return hr;
    if (!fileKinds) return S_OK;
    char side[kMaxPath];
    // Looked up only after the side update, which may just have created the file. A kind set in
    // both masks is therefore taken out of the side file again and ends up in the media file.
    if (KwFMMeta_FindMetaFile(path, side, sizeof side)) {
        HRESULT hr = ChangeSafely(side, false, [&](HANDLE f) { return KwFMMeta_DeleteRiffKinds(f, fileKinds); });
        if (FAILED(hr)) return hr;
    }
    return write(path, false, rate, source, fileKinds);
}

}  // namespace

// Collects kinds in two ways, from the source's enumerated objects and from its list streams, and
// joins the bits. The result never holds a bit that is not in kinds.
DWORD KwFMMeta_GetAvailableKinds(IKwReadMeta* source, DWORD kinds, BOOL presenceOnly) {
    if (!source) return 0;
    // Compared with the word at offset 8 of an object's header: 0 lets an empty object count, 1
    // demands content.
    const DWORD minimum = presenceOnly ? 0 : 1;
    DWORD found = 0;
    IKwReadMetaObjects* objects = nullptr;
    if (SUCCEEDED(source->QueryInterface(IID_IKwReadMetaObjects, reinterpret_cast<void**>(&objects))) && objects) {
        static const struct {
            DWORD bit;
            GUID guid;
        } map[] = {{0x1, KWGUID_META_SUMMARY},  {0x2, KWGUID_META_COMMANDS},  {0x4, KWGUID_META_MARKERS},
                   {0x10, KWGUID_META_SCOT},    {0x20, KWGUID_META_PLAYLIST}, {0x40, KWGUID_META_TRACKLIST},
                   {0x80, KWGUID_META_DISPLAY}, {0x100, KWGUID_META_SAMPLER}, {0x400, KWGUID_META_FURTHER}};
        objects->Reset();
        IStream* s = nullptr;
        while (objects->Next(&s) == S_OK) {
            if (!s) continue;
            BYTE h[28];
            ULONG got = 0;
            LARGE_INTEGER zero;
            zero.QuadPart = 0;
            // The stream may have been read before, so its position is set to the start. The
            // header is 28 bytes with the GUID in bytes 12 to 27; a shorter stream is passed over.
            s->Seek(zero, STREAM_SEEK_SET, nullptr);
            if (SUCCEEDED(s->Read(h, 28, &got)) && got == 28 && GetLE32(h + 8) >= minimum) {
                const GUID g = GuidFromBytes(h + 12);
                for (const auto& m : map)
                    if (m.guid == g) found |= m.bit & kinds;
            }
            s->Release();
            s = nullptr;
        }
        objects->Release();
    }
    // These three are also asked for directly, which finds them in a source without the objects
    // interface.
    for (DWORD bit : {DWORD(KWFIO_META_MARKERS), DWORD(KWFIO_META_COMMANDS), DWORD(KWFIO_META_SUMMARY)}) {
        if (!(kinds & bit)) continue;
        if (IStream* s = GetListStream(source, bit)) {
            DWORD count = 0;
            // With presenceOnly an existing stream suffices and its count is not read; otherwise
            // the count must be readable and above zero.
            if (presenceOnly || (ListCount(s, &count) && count > 0)) found |= bit;
            s->Release();
        }
    }
    return found;
}

HRESULT KwFMMeta_DeleteRiffKinds(HANDLE file, DWORD kinds) {
    for (const KindRow& row : kRiffKinds) {
        if (!(kinds & row.bit)) continue;
        HRESULT hr = riff_DeleteChunk(file, row.id, nullptr, row.list ? TRUE : FALSE);
        // An absent chunk or a failed read does not end the loop, so the remaining rows still get
        // their turn. Any other code stops it, with earlier deletions already made in this file;
        // callers here pass a copy for that reason.
        if (FAILED(hr) && hr != KWERR_NOTFOUND && hr != KWERR_READFAILED) return hr;
    }
    // Instrument data sits in AIFF chunks outside the table, so the bit has an effect only when
    // the file really is AIFF.
    if ((kinds & KWFIO_META_AIFFINST) && iff_IsAIFFFile(file, nullptr)) {
        for (DWORD id : {KwIffID("INST"), KwIffID("MARK")}) {
            HRESULT hr = iff_DeleteChunk(file, id, nullptr);
            if (FAILED(hr) && hr != KWERR_NOTFOUND && hr != KWERR_READFAILED) return hr;
        }
    }
    return S_OK;
}

// Each kind has one GUID here, so no list flag is needed. Failures are sorted as in
// KwFMMeta_DeleteRiffKinds.
HRESULT KwFMMeta_DeleteW64Kinds(HANDLE file, DWORD kinds) {
    static const struct {
        DWORD bit;
        GUID guid;
    } rows[] = {{0x1, KWGUID_META_SUMMARY},  {0x2, KWGUID_META_COMMANDS},  {0x4, KWGUID_META_MARKERS},
                {0x10, KWGUID_META_SCOT},    {0x20, KWGUID_META_PLAYLIST}, {0x40, KWGUID_META_TRACKLIST},
                {0x80, KWGUID_META_DISPLAY}, {0x100, KWGUID_META_SAMPLER}};
    for (const auto& row : rows) {
        if (!(kinds & row.bit)) continue;
        HRESULT hr = riff64_DeleteChunk(file, row.guid, nullptr);
        if (FAILED(hr) && hr != KWERR_NOTFOUND && hr != KWERR_READFAILED) return hr;
    }
    return S_OK;
}

HRESULT KwFMMeta_CreateMetaName(LPCSTR mediaPath, LPSTR buffer, DWORD bufferSize, BOOL append) {
    if (!mediaPath || !buffer) return E_INVALIDARG;
    const size_t len = std::strlen(mediaPath);
    // Room for ".kwl" and its zero in the longer, appended form: "a.wav" has 5 characters,
    // "a.wav.kwl" needs 10 bytes. The replacing form never needs more.
    if (len + 5 > bufferSize) return E_INVALIDARG;
    std::memcpy(buffer, mediaPath, len + 1);
    // The extension is sought in the file name alone, so a dot in a folder name does not count.
    // Its offset in mediaPath is then applied to the copy.
    char* at = append ? buffer + len : buffer + (KwGetFileNameExtensionPtrA(KwGetFileNamePtrA(mediaPath)) - mediaPath);
    // The fifth byte is the zero, which cuts off what remains of a longer old extension.
    std::memcpy(at, ".kwl", 5);
    return S_OK;
}

// A side file belongs to a media file when its stored name equals the file name byte for byte.
// Folders are not compared, so the pair may be moved together.
BOOL KwFMMeta_IsMetaFile(LPCSTR mediaPath, LPCSTR sidePath) {
    if (!mediaPath || !sidePath) return FALSE;
    Closer f{CreateFileA(sidePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD size = 0;
    LONG budget = 0;
    if (FAILED(riff_FindChunkHeaderInRIFF(f.h, kKWPI, &size, &budget))) return FALSE;
    // One byte more than is ever read, and zeroed: a chunk of 300 bytes gives 260 read and
    // name[260] still 0, so strcmp finds an end even when the chunk has none.
    char name[kMaxPath + 1] = {};
    const DWORD n = size < kMaxPath ? size : kMaxPath;
    if (!ReadExact(f.h, name, n)) return FALSE;
    return std::strcmp(name, KwGetFileNamePtrA(mediaPath)) == 0 ? TRUE : FALSE;
}

// Tries the replaced extension first, then the appended one. "a.wav" and "a.aif" both lead to
// "a.kwl", so existence alone proves nothing and the stored name decides. After FALSE, out may
// hold a name that was tried.
BOOL KwFMMeta_FindMetaFile(LPCSTR mediaPath, LPSTR out, DWORD size) {
    for (BOOL append : {FALSE, TRUE}) {
        if (FAILED(KwFMMeta_CreateMetaName(mediaPath, out, size, append))) return FALSE;
        if (Exists(out) && KwFMMeta_IsMetaFile(mediaPath, out)) return TRUE;
    }
    return FALSE;
}

HRESULT KwFMMeta_WriteAttachedName(HANDLE file, LPCSTR mediaPath) {
    if (!mediaPath) return E_FAIL;
    DWORD form = 0;
    if (HRESULT hr = RiffReadHeaderAt0(file, &form, nullptr); FAILED(hr)) return hr;
    // The end of the form: 8 bytes of header, 4 of type, then form bytes. A size field of 104
    // gives form 100 and offset 112.
    if (!SeekTo(file, int64_t(form) + 12)) return KWERR_WRITEFAILED;
    const char* name = KwGetFileNamePtrA(mediaPath);
    DWORD total = 0;
    if (HRESULT hr = riff_WriteChunk(file, kKWPI, name, DWORD(std::strlen(name) + 1), &total); FAILED(hr)) return hr;
    // The form has to grow by the appended chunk, or the chunk would lie outside it and searches
    // bounded by the form would miss it.
    return riff_UpdateRIFFSize(file, LONG(total));
}

HRESULT KwFMMeta_WriteMetaFile(LPCSTR mediaPath, LPCSTR sidePath, DWORD rate, IKwReadMeta* source, DWORD kinds) {
    if (!kinds) return S_OK;
    return ChangeSafely(sidePath, true, [&](HANDLE f) -> HRESULT {
        // The size 4 counts the type word alone, an empty form. The name goes in last because its
        // place is worked out from the form size, which must by then include the metadata.
        if (HRESULT hr = riff_WriteFileID(f, kKWPL, 4); FAILED(hr)) return hr;
        if (HRESULT hr = KwFMMeta_WriteRiffMeta(f, rate, source, kinds); FAILED(hr)) return hr;
        return KwFMMeta_WriteAttachedName(f, mediaPath);
    });
}

HRESULT KwFMMeta_UpdateMetaFile(LPCSTR mediaPath, DWORD rate, IKwReadMeta* source, DWORD kinds) {
    char side[kMaxPath];
    if (!KwFMMeta_FindMetaFile(mediaPath, side, sizeof side)) {
        // A new side file takes the appended form, such as "a.wav.kwl", which another media file
        // with the same stem does not share.
        if (FAILED(KwFMMeta_CreateMetaName(mediaPath, side, sizeof side, TRUE))) return E_INVALIDARG;
        return KwFMMeta_WriteMetaFile(mediaPath, side, rate, source, kinds);
    }
    return WriteRiffKinds(side, false, rate, source, kinds);
}

HRESULT KwFMMeta_openAndWriteMetaStreamEx(LPCSTR path, BOOL keep, DWORD rate, IKwReadMeta* source, DWORD fileKinds,
                                          DWORD sideKinds) {
    if (!path) return E_INVALIDARG;
    // Here empty kinds do not count, so a source with nothing to store creates no side file,
    // though old ones are still removed below.
    const DWORD side = KwFMMeta_GetAvailableKinds(source, sideKinds, FALSE);
    // Checked up front so that KwFMMeta_CreateMetaName cannot fail in the loop, where its result
    // is not looked at.
    if (std::strlen(path) + 5 > kMaxPath) return E_INVALIDARG;
    char name[kMaxPath];
    // The order matters beyond the loop: the last pass leaves the appended form in name, and the
    // new side file is written under it.
    for (BOOL append : {FALSE, TRUE}) {
        KwFMMeta_CreateMetaName(path, name, sizeof name, append);
        if (Exists(name) && KwFMMeta_IsMetaFile(path, name)) DeleteFileA(name);
    }
    if (side)
        if (HRESULT hr = KwFMMeta_WriteMetaFile(path, name, rate, source, side); FAILED(hr)) return hr;
    if (!fileKinds) return S_OK;
    // fileKinds is not narrowed to what the source has, so without keep the old chunks of a kind
    // go even if nothing replaces them.
    return WriteRiffKinds(path, keep != 0, rate, source, fileKinds);
}

HRESULT KwFMMeta_openAndWriteMetaStream(LPCSTR path, BOOL keep, BOOL toSide, DWORD rate, IKwReadMeta* source) {
    // 0x5 joins summary (0x1) and markers (0x4). The mask not chosen is 0, yet side files naming
    // this path are removed either way.
    return KwFMMeta_openAndWriteMetaStreamEx(path, keep, rate, source, toSide ? 0 : 0x5, toSide ? 0x5 : 0);
}

HRESULT KwFMMeta_WriteMetaStream(LPCSTR path, BOOL toSide, DWORD rate, IKwReadMeta* source) {
    return KwFMMeta_openAndWriteMetaStream(path, TRUE, toSide, rate, source);
}

HRESULT KwFMMeta_WriteMetaStreamEx(LPCSTR path, BOOL toSide, DWORD rate, IKwReadMeta* source, DWORD kinds) {
    return KwFMMeta_openAndWriteMetaStreamEx(path, TRUE, rate, source, toSide ? 0 : kinds, toSide ? kinds : 0);
}

HRESULT KwFMMeta_UpdateMetaStream2(LPCSTR path, DWORD rate, IKwReadMeta* source, DWORD fileKinds, DWORD sideKinds) {
    return UpdateMeta(path, rate, source, fileKinds, sideKinds, WriteRiffKinds);
}

// With toSide the media file stays untouched; without it, the kinds are also taken out of an
// existing side file.
HRESULT KwFMMeta_UpdateMetaStreamEx(LPCSTR path, BOOL toSide, DWORD rate, IKwReadMeta* source, DWORD kinds) {
    return KwFMMeta_UpdateMetaStream2(path, rate, source, toSide ? 0 : kinds, toSide ? kinds : 0);
}

HRESULT KwFMMeta_UpdateMetaStream(LPCSTR path, BOOL toSide, DWORD rate, IKwReadMeta* source) {
    return KwFMMeta_UpdateMetaStreamEx(path, toSide, rate, source, 0x4);
}

HRESULT KwFMMeta64_openAndWriteMetaStream(LPCSTR path, BOOL keep, DWORD rate, IKwReadMeta* source, DWORD fileKinds,
                                          DWORD sideKinds) {
    if (!path || std::strlen(path) + 5 > kMaxPath) return E_INVALIDARG;
    char name[kMaxPath];
    KwFMMeta_CreateMetaName(path, name, sizeof name, TRUE);
    DeleteFileA(name);
    // The mask is used as given, so any bit set creates a side file, even when the source has
    // nothing for it.
    if (sideKinds)
        if (HRESULT hr = KwFMMeta_WriteMetaFile(path, name, rate, source, sideKinds); FAILED(hr)) return hr;
    if (!fileKinds) return S_OK;
    return WriteW64Kinds(path, keep != 0, rate, source, fileKinds);
}

HRESULT KwFMMeta64_UpdateMetaStream(LPCSTR path, DWORD rate, IKwReadMeta* source, DWORD fileKinds, DWORD sideKinds) {
    // Only the media file's writer differs; the side file is RIFF here too.
    return UpdateMeta(path, rate, source, fileKinds, sideKinds, WriteW64Kinds);
}

HRESULT KwFMMeta_DeleteMetaChunks(LPCSTR path) { return KwFMMeta_DeleteMetaChunksEx(path, 0x4, FALSE); }

HRESULT KwFMMeta_DeleteMetaChunksEx(LPCSTR path, DWORD kinds, BOOL wave64) {
    if (!path) return S_OK;
    {
        // A file that cannot be opened for reading and writing counts as nothing to do, not as an
        // error. The probe must be closed again before ChangeSafely, whose move over the path
        // would otherwise fail.
        Closer probe{OpenRW(path, OPEN_EXISTING)};
        if (probe.h == INVALID_HANDLE_VALUE) return S_OK;
    }
    return ChangeSafely(path, false, [&](HANDLE f) {
        return wave64 ? KwFMMeta_DeleteW64Kinds(f, kinds) : KwFMMeta_DeleteRiffKinds(f, kinds);
    });
}

// Answers S_OK or KWERR_NOTFOUND only; a file that cannot be opened or searched reads as one
// without markers.
HRESULT KwFMMeta_LookForMarkers(LPCSTR path) {
    Closer f{CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (f.h == INVALID_HANDLE_VALUE) return KWERR_NOTFOUND;
    DWORD size;
    LONG budget;
    return SUCCEEDED(riff_FindChunkHeaderInRIFF(f.h, KwFourCC("cue "), &size, &budget)) ? S_OK : KWERR_NOTFOUND;
}

HRESULT KwFMMeta_ChangeAttachedFilename(LPCSTR sidePath, LPCSTR newMediaPath) {
    if (!sidePath || !newMediaPath) return E_FAIL;
    return ChangeSafely(sidePath, false, [&](HANDLE f) -> HRESULT {
        // The old name goes first, or a search could still meet it before the new one. A side file
        // without a name chunk is accepted and simply gains one; the side file's own name on disk
        // is not changed.
        HRESULT hr = riff_DeleteChunk(f, kKWPI, nullptr, FALSE);
        if (FAILED(hr) && hr != KWERR_NOTFOUND) return hr;
        return KwFMMeta_WriteAttachedName(f, newMediaPath);
    });
}
