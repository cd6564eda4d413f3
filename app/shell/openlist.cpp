// The open list: entries classified by what the file holds (its first bytes, the project
// readers' checks, the FileIO readers for media) and opened by kind; archives extracted into a
// fresh folder where no name can reach outside it.
#include "app/shell/openlist.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "app/base/appbase.h"
#include "app/project/document/current.h"
#include "app/project/document/projopen.h"
#include "app/project/files/legacy.h"
#include "app/project/files/projreader.h"
#include "app/project/files/removable.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "app/shell/cdui.h"
#include "app/shell/mru.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/shell/tvdrop.h"
#include "kernel/explorer/filehelpers.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/archives/zipreader.h"
#include "app/project/document/archprogress.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

// Cleared by OpenList_OpenZip after an extraction has succeeded and before the extracted files are
// opened.
BOOL OpenList_EmbeddedMedia = FALSE;

namespace {

// String table ids. OpenText asks the language module for them first and holds English texts for
// 1743, 1853, 1854 and 1778; 1216 has none there and falls through to App_GetString.
constexpr UINT kTextCouldNotOpen = 1743;
constexpr UINT kTextExtractFailed = 1853;
constexpr UINT kTextNoSpaceForArchive = 1854;
constexpr UINT kTextOpening = 1216;
constexpr UINT kTextLibraryNotSupported = 1778;
// Not the question of the string table (its Yes would register): this program only reports.
constexpr const char* kTextPluginNotRegistered =
    "The file %s is a plug-in library. Plug-ins are not registered from files opened here, as that would run "
    "their code: install it with its own setup.";
constexpr LONG kUndoAddFiles = 883;
constexpr LONG kUndoMediaAdded = 871;
constexpr LONG kUndoSaveMediaPool = 38;
constexpr LONG kKindOpenJob = 4;
// Room to be left on the drive, in KB. OpenList_OpenZip subtracts it up front for project archives
// only; OpenList_ExtractArchive asks for it again before each entry it writes, whatever the
// archive.
constexpr ULONGLONG kArchiveReserveKB = 1000;

// Deferred opens queued and not yet finished. QueueDeferredOpen raises it, and the job's second
// phase or a failed queueing lowers it, so each raise has one matching decrease.
LONG g_pendingOpens = 0;
// An archive's own project is being opened: archive mode stays.
bool g_openingExtracted = false;

// The program's text, else the English one (programs without the language module).
const char* OpenText(UINT id) {
    // An empty string from the language module counts as missing, so a gap in the table still
    // gives readable text. The fallbacks must keep the same %s arguments as the table's texts,
    // since callers pass them to one format call.
    const char* s = g_app.lang ? KwGetString(g_app.lang, id) : nullptr;
    if (s && *s) return s;
    switch (id) {
        case kTextCouldNotOpen: return "File %s could not be opened.";
        case kTextExtractFailed: return "Unable to extract the archive file.";
        case kTextNoSpaceForArchive:
            return "There is not enough disk space to open the TREL Project Zip on drive %s.  Please free up space on "
                   "that drive and try again.";
        case kTextLibraryNotSupported:
            return "The file %s is a binary file that does not support self registration and is most likely not a "
                   "DirectX Plug-In.";
        default: return App_GetString(id);
    }
}

// Compares the end of the file name without regard to case; `ext` includes its dot. The name must
// be longer than the extension, so a file called just ".zip" does not match.
bool HasExtension(const char* path, const char* ext) {
    const char* name = KwGetFileNamePtrA(path);
    const size_t n = std::strlen(name), e = std::strlen(ext);
    return n > e && lstrcmpiA(name + n - e, ext) == 0;
}

// Puts the value together byte by byte, so neither the alignment of `p` nor the byte order of the
// machine matters: 80 00 00 00 (hex) gives 128.
DWORD ReadLE32(const BYTE* p) {
    return DWORD(p[0]) | DWORD(p[1]) << 8 | DWORD(p[2]) << 16 | DWORD(p[3]) << 24;
}

// A read that meets the end of the file still succeeds with fewer bytes, so callers must look at
// `done` and not only at the result.
bool ReadAt(HANDLE file, LONGLONG at, void* buffer, DWORD size, DWORD* done) {
    LARGE_INTEGER pos{};
    pos.QuadPart = at;
    *done = 0;
    return SetFilePointerEx(file, pos, nullptr, FILE_BEGIN) && ReadFile(file, buffer, size, done, nullptr);
}

// The type checks that take only a handle start from the current position, which the read before
// them has moved.
void Rewind(HANDLE file) {
    LARGE_INTEGER zero{};
    SetFilePointerEx(file, zero, nullptr, FILE_BEGIN);
}

// Kinds that replace the current project. A plain .zip is not among them: OpenList_SniffFile gives
// it kOpenKindZip, and callers that care test for that separately.
bool IsProjectKind(LONG kind) {
    return kind == kOpenKindProject || kind == kOpenKindLegacyProject || kind == kOpenKindArchive ||
           kind == kOpenKindBackup;
}

// A project kind that opens straight away (archives go through their extraction).
bool IsDirectProjectKind(LONG kind) {
    return kind == kOpenKindProject || kind == kOpenKindLegacyProject || kind == kOpenKindBackup;
}

// Bytes available to the calling user, which a quota can make smaller than the free space of the
// drive. A failed query gives 0, so the space checks treat an unknown drive as full.
ULONGLONG FreeBytes(const char* folder) {
    ULARGE_INTEGER avail{}, total{}, free{};
    if (!GetDiskFreeSpaceExA(folder, &avail, &total, &free)) return 0;
    return avail.QuadPart;
}

// Keeps the trailing separator: "/a/b.zip" gives "/a/". A bare file name gives an empty string.
std::string FolderOf(const char* path) {
    const char* name = KwGetFileNamePtrA(path);
    return std::string(path, static_cast<size_t>(name - path));
}

std::string BaseNameOf(const char* path) {
    std::string base = KwGetFileNamePtrA(path);
    const size_t dot = base.find_last_of('.');
    // Only the last extension goes, so "song.v2.trd-zip" gives "song.v2". A dot in first place is
    // part of the name and stays, which keeps ".zip" from becoming empty.
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base;
}

// ---- deferred opens ----

struct DeferredOpenJob : BackgroundJob {
    // A full copy, because the list the entry came from is usually freed before the job runs.
    OpenListEntry entry;
};

// Runs the postponed open in the job's second phase by calling OpenList_OpenFiles again, this time
// with deferMedia FALSE. A cancelled entry takes the same way with kOpenErrCancelled as its
// result: the file is skipped, but the begin and end flags on the entry still open and close the
// undo step shared with its neighbours.
HRESULT DeferredOpenJobWork(BackgroundJob* base, LONG phase) {
    if (phase == 0) return S_OK;  // the open itself belongs to the UI thread
    auto* job = static_cast<DeferredOpenJob*>(base);
    const bool cancelled = BgOps_IsCancelled(base);
    if (cancelled) job->entry.result = kOpenErrCancelled;
    OpenList_OpenFiles(&job->entry, FALSE);
    --g_pendingOpens;
    return cancelled ? kOpenErrCancelled : base->result;
}

HRESULT QueueDeferredOpen(const OpenListEntry& entry) {
    auto* job = BgOps_AllocJobOf<DeferredOpenJob>();
    if (!job) return E_OUTOFMEMORY;
    job->entry = entry;
    job->work = DeferredOpenJobWork;
    job->state = kKindOpenJob;
    job->flags = KWBGJOB_MODAL | KWBGJOB_SYNC | KWBGJOB_PATH;
    job->text_id = kTextOpening;
    KwStrCopyN(job->path, entry.path, sizeof job->path);
    // Counted before queueing, so the decrease in the job's work function can never come ahead of
    // it, even if the job runs at once.
    ++g_pendingOpens;
    const HRESULT hr = BgOps_QueueJob(job);
    // A job that was not accepted never runs its work function, so the count is taken back and the
    // job freed here.
    if (FAILED(hr)) {
        --g_pendingOpens;
        BgOps_FreeJob(job);
    }
    return hr;
}

// ---- archive extraction ----

struct ExtractJob : BackgroundJob {
    // The project that was current when the job was queued; null when there was none.
    tKWPROJECT* project;
    char folder[4096];
};

// Phase 0 does the extraction and its result becomes the job's result. The later phase only
// settles the outcome: on cancel it passes -1 to answer the 1 given to Undo_SetModified in phase
// 0. Removing the folder is left to OpenList_OpenZip, which reads the outcome.
HRESULT ExtractJobWork(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<ExtractJob*>(base);
    if (phase == 0) {
        if (job->project) Undo_SetModified(job->project, 1);
        return OpenList_ExtractArchive(job->path, job->folder, job);
    }
    if (BgOps_IsCancelled(base)) {
        if (job->project) Undo_SetModified(job->project, -1);
        return kOpenErrCancelled;
    }
    return base->result;
}

// Every entry of the archive that now exists in `folder`, classified, opened: the first
// project alone, else all of them into the current project.
HRESULT OpenExtracted(const char* archive, const char* folder) {
    // Walks the archive's directory again instead of listing the folder. Target names come from
    // the same two kwarc calls as in OpenList_ExtractArchive, so both functions arrive at the same
    // paths; an entry skipped there for its name is skipped here too.
    HKWZIP zip = nullptr;
    HRESULT hr = KwZip_Open(archive, 0, &zip);
    if (FAILED(hr)) return hr;
    OpenList* list = nullptr;
    HKWZIPENUM e = nullptr;
    if (SUCCEEDED(KwZipEnum_Create(zip, &e))) {
        KWZIPENTRY* entry = nullptr;
        while (SUCCEEDED(KwZipEnum_Next(e, &entry)) && entry) {
            char relative[KWARC_NAMEBUF * 3], target[4096];
            if (SUCCEEDED(kwarc::MakeSafeRelativeName(entry->name, relative, sizeof relative)) &&
                SUCCEEDED(kwarc::JoinSafeTarget(folder, relative, target, sizeof target))) {
                // An entry whose extraction failed has no file here and is passed over, as are
                // directories.
                const DWORD attributes = GetFileAttributesA(target);
                if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                    OpenList_AddFile(&list, target, 0, 0, -1, 0, -1, 0, TRUE);
            }
            KwZip_FreeBlock(entry);
            entry = nullptr;
        }
        KwZipEnum_Destroy(e);
    }
    KwZip_Close(zip);
    // Nothing usable came out of the archive. S_FALSE is still a success code, so OpenList_OpenZip
    // goes on to record the archive and its folder.
    if (!list) return S_FALSE;
    // Readme files and the like would otherwise reach OpenList_OpenEntries and each give a "could
    // not be opened" message.
    list->entries.erase(std::remove_if(list->entries.begin(), list->entries.end(),
                                       [](const OpenListEntry& x) { return x.kind == kOpenKindUnknown; }),
                        list->entries.end());
    // OpenList_AddFile inserts projects at the front, so with several project files in one archive
    // the one found here is the last that was added.
    const auto project = std::find_if(list->entries.begin(), list->entries.end(),
                                      [](const OpenListEntry& x) { return IsDirectProjectKind(x.kind); });
    // While this is set, the project case of OpenList_OpenFiles leaves Project_ArchiveFlag alone,
    // which OpenList_OpenZip has just set for a project archive. It must be cleared again right
    // after the open, or the next ordinary project would keep archive mode.
    g_openingExtracted = true;
    if (project != list->entries.end())
        hr = OpenList_OpenFile(project->path, 0, -1);
    else
        hr = OpenList_OpenEntries(list, FALSE);
    g_openingExtracted = false;
    // Freed only after the open, since `project->path` points into this list.
    OpenList_Free(list);
    return hr;
}

}  // namespace

// ---- kinds and streams ----

BOOL OpenList_IsMediaKind(LONG kind) {
    // The range test relies on the kinds from kOpenKindMixed to kOpenKindAudioVideo being
    // consecutive. MIDI and CD tracks are tested by name.
    return (kind >= kOpenKindMixed && kind <= kOpenKindAudioVideo) || kind == kOpenKindMidi ||
                   kind == kOpenKindCdTrack
               ? TRUE
               : FALSE;
}

BOOL OpenList_IsProjectKind(LONG kind) {
    return IsProjectKind(kind) ? TRUE : FALSE;
}

// Stream flags are 1 audio, 2 video and 4 MIDI, as OpenList_ClassifyFile sets them; track kinds 2,
// 3 and 4 stand for the same three in that order. A file with flags 3 fits kinds 2 and 3 but not
// 4. Flags of 0 mean nothing is known about the streams, and then any track kind will do.
BOOL OpenList_FileFitsTrackKind(DWORD streamFlags, LONG trackKind) {
    if (!streamFlags) return TRUE;
    switch (trackKind) {
        case 2: return (streamFlags & 1) ? TRUE : FALSE;
        case 3: return (streamFlags & 2) ? TRUE : FALSE;
        case 4: return (streamFlags & 4) ? TRUE : FALSE;
        default: return FALSE;
    }
}

// The order in which OpenList_CountTracksForStreams visits stream types. An index outside 0 to 5
// gives 0, the same value as the last place.
DWORD OpenList_StreamTypeOrder(int i) {
    static constexpr DWORD kOrder[] = {3, 2, 1, 4, 5, 0};
    return i >= 0 && i < 6 ? kOrder[i] : 0;
}

// Goes by the name alone and takes the extension only in all lower or all upper case:
// "Track01.cda" and "TRACK01.CDA" match, "Track01.Cda" does not.
BOOL OpenList_IsCdTrackFile(const char* path) {
    const char* ext = path ? KwGetFileNameExtensionPtrA(path) : nullptr;
    if (!ext || !*ext) return FALSE;
    if (*ext != '.') --ext;  // a pointer past the dot
    return std::strcmp(ext, ".cda") == 0 || std::strcmp(ext, ".CDA") == 0 ? TRUE : FALSE;
}

// Counts streams of every type, leaving out those marked as impossible to open. Null media gives
// 0.
LONG OpenList_CountStreams(const tKWMEDIA* media) {
    LONG n = 0;
    for (LONG i = 0; media && i < Media_GetStreamCount(media); ++i)
        if (!(Media_GetStream(media, i)->flags & KWSTREAM_CANNOTOPEN)) ++n;
    return n;
}

LONG OpenList_CountUsableStreams(const tKWMEDIA* media, DWORD type) {
    LONG n = 0;
    for (LONG i = 0; media && i < Media_GetStreamCount(media); ++i) {
        const tKWMEDIASTREAM* s = Media_GetStream(media, i);
        if (s->type != type) continue;
        // Counting ends at the first stream of this type that cannot be opened. With three audio
        // streams of which the second is marked, the result is 1, while OpenList_CountStreams
        // gives 2.
        if (s->flags & KWSTREAM_CANNOTOPEN) break;
        ++n;
    }
    return n;
}

// Says how many tracks a file needs. With onePerType each stream type that has a usable stream
// adds 1, otherwise each usable stream does: two audio streams and one video stream give 2 or 3. A
// wantedFlags of 0 takes every type; the loop stops early once all openable streams are accounted
// for.
LONG OpenList_CountTracksForStreams(const tKWMEDIA* media, DWORD wantedFlags, BOOL onePerType) {
    const LONG all = OpenList_CountStreams(media);
    LONG sum = 0;
    for (int i = 0; i < 6 && sum < all; ++i) {
        const DWORD type = OpenList_StreamTypeOrder(i);
        const DWORD flag = type == KWSTREAM_AUDIO ? 1 : type == KWSTREAM_VIDEO ? 2 : type == KWSTREAM_MIDI ? 4 : 0;
        // Types other than audio, video and MIDI have flag 0, so they count only when no
        // particular flags are wanted.
        if (wantedFlags && !(flag & wantedFlags)) continue;
        const LONG n = OpenList_CountUsableStreams(media, type);
        sum += onePerType ? (n > 0 ? 1 : 0) : n;
    }
    return sum;
}

// A failed query gives 0, which a caller cannot tell from an empty file.
LONGLONG OpenList_GetFileSize64(HANDLE file) {
    LARGE_INTEGER size{};
    return GetFileSizeEx(file, &size) ? size.QuadPart : 0;
}

LONG OpenList_PendingOpens() {
    return g_pendingOpens;
}

// Only the exact values 1 to 4 have a kind of their own. Everything else becomes kOpenKindMixed,
// for instance 5 (audio with MIDI) and also 0 (no known stream).
LONG OpenList_KindFromStreamFlags(DWORD streamFlags) {
    switch (streamFlags) {
        case 1: return kOpenKindAudio;
        case 2: return kOpenKindVideo;
        case 3: return kOpenKindAudioVideo;
        case 4: return kOpenKindMidi;
        default: return kOpenKindMixed;
    }
}

// ---- classification ----

LONG OpenList_SniffFile(HANDLE file, const char* path, BOOL backup) {
    // Tests run from firm evidence to weak: archive signature, project check, legacy project
    // check, the CD track's name, then the executable header. The first match wins, so a project
    // file named "x.cda" is still a project.
    BYTE head[64] = {};
    DWORD n = 0;
    if (!ReadAt(file, 0, head, sizeof head, &n)) return kOpenKindUnknown;
    // The signature only says that this is an archive; the name then decides between a plain zip
    // and a project archive. Any extension other than .zip, or none, gives kOpenKindArchive.
    if (n >= 4 && head[0] == 'P' && head[1] == 'K' &&
        ((head[2] == 3 && head[3] == 4) || (head[2] == '0' && head[3] == '0')))
        return HasExtension(path, ".zip") ? kOpenKindZip : kOpenKindArchive;
    Rewind(file);
    if (ProjFile_CheckFileType(file, nullptr) == 1) return backup ? kOpenKindBackup : kOpenKindProject;
    Rewind(file);
    DWORD form = 0;
    // Compared with S_OK itself, so a success code such as S_FALSE does not count as a match.
    if (LegacyProj_CheckFileType(file, &form) == S_OK) return kOpenKindLegacyProject;
    if (OpenList_IsCdTrackFile(path)) return kOpenKindCdTrack;
    // The offset of the PE header is in bytes 60 to 63, hence the demand for a full 64-byte read.
    // A shorter file cannot hold it.
    if (n == sizeof head && head[0] == 'M' && head[1] == 'Z') {
        BYTE pe[2] = {};
        DWORD got = 0;
        // The offset comes from the file and may point past its end; the read then gives fewer
        // than 2 bytes and the file stays unknown. KwSelfRegister_IsSupported finally tells a
        // component from other libraries.
        if (ReadAt(file, ReadLE32(head + 60), pe, sizeof pe, &got) && got == 2 && pe[0] == 'P' && pe[1] == 'E')
            return SUCCEEDED(KwSelfRegister_IsSupported(path)) ? kOpenKindComponent : kOpenKindLibrary;
    }
    return kOpenKindUnknown;
}

// Finds the kind in three steps: the extension proposes one, the content may overrule it, and only
// a file still unknown is tried as media. `entry` may be null; if given, it receives stream count,
// flags and length. Callers must check the result as well as the kind, because a kind proposed by
// the extension is already stored when an unreadable file makes the function fail.
HRESULT OpenList_ClassifyFile(const char* path, LONG* kind, OpenListEntry* entry) {
    if (!path || !kind) return E_POINTER;
    *kind = kOpenKindUnknown;
    BOOL backup = FALSE;
    if (HasExtension(path, ".kwk"))
        *kind = kOpenKindPeaks;
    else if (HasExtension(path, ".dls"))
        *kind = kOpenKindSoundSet;
    else if (HasExtension(path, ".trd-bak")) {
        *kind = kOpenKindBackup;
        // Makes OpenList_SniffFile answer kOpenKindBackup where the same content would otherwise
        // be an ordinary project.
        backup = TRUE;
    }
    // Sharing for writing lets the file be examined while another handle has it open for writing.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return kOpenErrUnreadable;
    // A folder opens but is no file of any kind.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        CloseHandle(file);
        return kOpenErrUnreadable;
    }
    const LONG sniffed = OpenList_SniffFile(file, path, backup);
    CloseHandle(file);
    // Content beats the name, but unrecognised content keeps the name's proposal: a .kwk file with
    // unknown bytes stays kOpenKindPeaks, while one holding a project becomes a project.
    if (sniffed != kOpenKindUnknown) *kind = sniffed;
    if (*kind != kOpenKindUnknown) return S_OK;

    // Media: through the process-wide pool, which keeps what it opened for the tracks to come.
    tKWMEDIAPOOL* pool = MediaPool_GetGlobal();
    tKWMEDIA* media = nullptr;
    HRESULT hr = S_OK;
    // Media already in the pool is not opened a second time. The error stored with it is returned
    // instead, so a file that failed before fails in the same way now.
    if (SUCCEEDED(MediaPool_FindMedia(pool, path, &media)) && media) {
        HRESULT status = S_OK;
        hr = Media_GetLastError(media, &status, nullptr, 0);
        if (SUCCEEDED(hr) && FAILED(status)) hr = status;
        if (FAILED(hr)) return hr;
    } else {
        BOOL inserted = FALSE;
        hr = MediaPool_OpenMedia(pool, path, &media, 0, &inserted);
        if (FAILED(hr)) return hr;
        if (!media) return kOpenErrUnreadable;
        // Gives up the open file but not the media object, whose stream list is read just below.
        hr = Media_CloseFile(media, FALSE);
    }
    DWORD flags = 0;
    LONGLONG length = 0;
    // Joins the types of all streams into one set of flags and takes the longest stream as the
    // file's length.
    for (LONG i = 0; i < Media_GetStreamCount(media); ++i) {
        const tKWMEDIASTREAM* s = Media_GetStream(media, i);
        if (s->type == KWSTREAM_AUDIO) flags |= 1;
        if (s->type == KWSTREAM_VIDEO) flags |= 2;
        if (s->type == KWSTREAM_MIDI) flags |= 4;
        length = std::max(length, s->length);
    }
    *kind = OpenList_KindFromStreamFlags(flags);
    if (entry) {
        entry->streamCount = Media_GetStreamCount(media);
        entry->streamFlags = flags;
    }
    // Opens a reader once as a trial. If that fails, the kind is already set but the error is
    // returned and ends up in the entry's result, so OpenList_OpenEntries reports the file instead
    // of adding it. MIDI files and entries with a given placement skip the trial.
    if (*kind != kOpenKindMidi && entry && !(entry->flags & kOpenEntryPlaced)) {
        IKwMediaFile* reader = nullptr;
        hr = Media_OpenReader(media, &reader);
        if (SUCCEEDED(hr)) {
            entry->length = length;
            if (reader) reader->Release();
        }
    }
    return hr;
}

// ---- building lists ----

HRESULT OpenList_AddFile(OpenList** list, const char* path, LONG offset, LONGLONG start, LONGLONG length,
                         DWORD flags, LONG source, LONG kind, BOOL allowSecondProject) {
    // Adds one file, creating the list on first use; the caller ends it with OpenList_Free. A file
    // that cannot be classified is still added and S_OK returned: its error waits in the entry's
    // `result` until the list is opened.
    if (!list || !path || !path[0]) return E_INVALIDARG;
    // An overlong path is refused, since a shortened one would name a different file.
    if (std::strlen(path) >= sizeof(OpenListEntry::path)) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    if (!*list) {
        *list = new (std::nothrow) OpenList;
        if (!*list) return E_OUTOFMEMORY;
    }
    OpenListEntry e{};
    KwStrCopyN(e.path, path, sizeof e.path);
    // Only the upper 16 bits are taken from the caller; the lower ones are left to the flags set
    // by the list code.
    e.flags = flags & 0xFFFF0000u;
    e.source = source;
    e.kind = kind;
    e.length = length;
    // A length of -1 means "not given", while 0 already counts as a placement. The call in
    // OpenList_OpenFile (offset 0, start 0, length -1) therefore leaves the entry unplaced.
    if (offset != 0 || start > 0 || length >= 0) e.flags |= kOpenEntryPlaced;
    if (kind == kOpenKindNone) e.result = OpenList_ClassifyFile(e.path, &e.kind, &e);
    if (offset) e.offset = offset;
    e.start = start;
    e.length = length;
    auto& entries = (*list)->entries;
    if (IsProjectKind(e.kind)) {
        // Projects go to the front, so a look at the first entry finds an earlier one. A second
        // project of the same kind is dropped without an error unless the caller allows it.
        if (!entries.empty() && entries.front().kind == e.kind && !allowSecondProject) return S_OK;
        entries.insert(entries.begin(), e);
    } else {
        entries.push_back(e);
    }
    return S_OK;
}

// Classifies the entries that have no kind yet and rebuilds the list. With singleProject only the
// first project stays, moved to the front; with dropUnreadable entries of unknown kind go.
HRESULT OpenList_Classify(OpenList* list, BOOL singleProject, DWORD* kindBits, BOOL dropUnreadable) {
    if (kindBits) *kindBits = 0;
    if (!list) return S_OK;
    DWORD bits = 0;
    bool haveProject = false;
    std::vector<OpenListEntry> kept;
    kept.reserve(list->entries.size());
    for (OpenListEntry& e : list->entries) {
        if (e.kind == kOpenKindNone) e.result = OpenList_ClassifyFile(e.path, &e.kind, &e);
        // Collected before anything is dropped, so `kindBits` tells what the list held on entry,
        // not what is left in it.
        bits |= OpenList_KindBit(e.kind);
        if (dropUnreadable && (e.kind == kOpenKindNone || e.kind == kOpenKindUnknown)) continue;
        if (singleProject && IsProjectKind(e.kind)) {
            if (haveProject) continue;
            haveProject = true;
            kept.insert(kept.begin(), e);
            continue;
        }
        kept.push_back(e);
    }
    list->entries.swap(kept);
    if (kindBits) *kindBits = bits;
    return S_OK;
}

HRESULT OpenList_Free(OpenList* list) {
    delete list;
    return S_OK;
}

// ---- opening ----

HRESULT OpenList_OpenFile(const char* path, DWORD flags, LONG source) {
    // Released before the file is classified, because classification already opens it, and it may
    // be the current project's own file.
    App_ReleaseProjectFileLock();
    OpenList* list = nullptr;
    HRESULT hr = OpenList_AddFile(&list, path, 0, 0, -1, flags, source, 0, FALSE);
    if (SUCCEEDED(hr)) hr = OpenList_OpenEntries(list, FALSE);
    OpenList_Free(list);
    // Whatever was opened or refused, the current project's own file is locked again.
    Project_TakeFileLock(Project_GetCurrent());
    return hr;
}

// Opens the entries in order and ties the non-project ones into a single undo step through flags.
// With a project and two audio files, the project switches deferMedia on, the first audio file
// gets kOpenEntryBegins, the second kOpenEntryEnds, and both are queued with those flags. The
// return value is that of the last entry handed to OpenList_OpenFiles; unreadable entries are only
// reported.
HRESULT OpenList_OpenEntries(OpenList* list, BOOL deferMedia) {
    if (!list) return S_OK;
    const size_t n = list->entries.size();
    if (!n) return S_FALSE;
    HRESULT last = S_FALSE;
    bool wizardDone = false, begun = false;
    for (size_t i = 0; i < n; ++i) {
        OpenListEntry& e = list->entries[i];
        if (n > 1) {
            e.flags |= kOpenEntryInList;
            if (i == 0) e.flags |= kOpenEntryFirst;
            if (i == n - 1) e.flags |= kOpenEntryLast;
        }
        if (IsDirectProjectKind(e.kind)) {
            // The project opens through its own job: later media wait until it is in place.
            deferMedia = TRUE;
        } else {
            // The step must begin on an entry that reaches OpenList_OpenFiles, since Undo_Begin is
            // called there. Unreadable files at the head of the list are passed over.
            if (!begun && SUCCEEDED(e.result)) {
                e.flags |= kOpenEntryBegins;
                begun = true;
            }
            if (i == n - 1 && begun) e.flags |= kOpenEntryEnds;
        }
        if (SUCCEEDED(e.result)) {
            last = OpenList_OpenFiles(&e, deferMedia);
            continue;
        }
        // An unreadable last entry never reaches OpenList_OpenFiles, which normally closes the
        // undo step, so the step begun by an earlier entry is closed here.
        if (!deferMedia && (e.flags & kOpenEntryEnds)) {
            if (tKWPROJECT* p = Project_GetCurrent()) {
                Undo_SetChanged(p);
                Undo_End(p, FALSE);
            }
        }
        // A wizard that returns 0 takes the place of the error message and is not shown again for
        // this list; later files without a reader get the message.
        if (e.result == kErrNoFileIoPlugin && !wizardDone) {
            if (KwShowFioInstallWizard(Project_GetFrameWindow(), Media_GetFileIOManager(), e.path, 3, 1) == 0) {
                wizardDone = true;
                continue;
            }
        }
        KwErrorHandler_DetailsAddString(e.result, OpenText(kTextCouldNotOpen), e.path);
    }
    return last;
}

// Opens one entry by its kind, or only queues it when it is media and deferMedia is set. The undo
// step may span several calls: the entry flagged kOpenEntryBegins starts it and the one flagged
// kOpenEntryEnds closes it. Deferred calls leave undo alone, as the queued job comes back here
// with deferMedia FALSE.
HRESULT OpenList_OpenFiles(OpenListEntry* e, BOOL deferMedia) {
    if (!e) return E_POINTER;
    tKWPROJECT* p = Project_GetCurrent();
    HRESULT hr = S_OK;
    bool opened = false;
    if (!deferMedia && (e->flags & kOpenEntryBegins) && p) {
        hr = Undo_Begin(p, kUndoAddFiles, "OpenList_OpenFiles");
        if (SUCCEEDED(hr)) hr = Undo_SaveMedia(p, kUndoSaveMediaPool, nullptr);
    }
    // A cancelled entry skips the open but still passes the undo code before and after this block.
    if (SUCCEEDED(hr) && e->result != kOpenErrCancelled) {
        opened = true;
        HCURSOR cursor = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        switch (e->kind) {
            case kOpenKindMixed:
            case kOpenKindAudio:
            case kOpenKindVideo:
            case kOpenKindAudioVideo:
            case kOpenKindMidi: {
                if (deferMedia) {
                    hr = QueueDeferredOpen(*e);
                    break;
                }
                // The path the user chose, kept because `e->path` may be replaced by the copy made
                // from a removable drive.
                char original[sizeof e->path];
                KwStrCopyN(original, e->path, sizeof original);
                char copy[260] = "";
                OpenList_CopyFromRemovable(e->path, copy, 1);
                if (copy[0]) KwStrCopyN(e->path, copy, sizeof e->path);
                hr = TrkDropFile_AddFileToProject(e, 1);
                // The pool knows the media by the copy's path, so that path is used to find it and
                // the original is then recorded as its source. S_FALSE is left out along with
                // failures.
                if (SUCCEEDED(hr) && hr != S_FALSE && copy[0] && p) {
                    if (tKWMEDIA* m = OpenList_FindPoolMedia(p, copy)) Media_SetSourcePath(m, original);
                }
                break;
            }
            case kOpenKindProject:
            case kOpenKindBackup:
                // A project opened otherwise ends the archive mode of an archive opened before.
                if (!g_openingExtracted) Project_ArchiveFlag = FALSE;
                hr = Project_OpenProjectFile(e->path, 0);
                break;
            case kOpenKindLegacyProject:
                hr = Project_OpenLegacyProjectFile(e->path, 0);
                break;
            case kOpenKindCdTrack: {
                char wave[260] = "";
                hr = CdUI_OpenCdTrackFile(Project_GetFrameWindow(), e, wave, sizeof wave);
                // Only S_OK comes with a wave file to add; S_FALSE and errors go straight to the
                // result.
                if (hr == S_OK) {
                    KwStrCopyN(e->path, wave, sizeof e->path);
                    hr = TrkDropFile_AddFileToProject(e, 1);
                }
                break;
            }
            case kOpenKindArchive:
            case kOpenKindZip:
                hr = OpenList_OpenZip(e);
                break;
            default:
                hr = kOpenErrNotSupported;
                break;
        }
        SetCursor(cursor);
    }
    (void)opened;
    // Undo_End runs even when this open failed, so the step never stays open. S_FALSE neither
    // marks the project changed nor reaches the caller, who sees S_OK.
    if (!deferMedia && (e->flags & kOpenEntryEnds) && p) {
        if (SUCCEEDED(hr) && hr != S_FALSE) Undo_SetChanged(p);
        if (hr == S_FALSE) hr = S_OK;
        Undo_End(p, FALSE);
    }
    return hr == S_FALSE ? S_OK : hr;
}

// Opens the first project, project archive or zip and takes it out of the list, leaving the rest
// for the caller. A list without one gives S_OK and is unchanged.
HRESULT OpenList_OpenFirstProject(OpenList* list, HWND) {
    if (!list) return S_OK;
    for (auto it = list->entries.begin(); it != list->entries.end(); ++it) {
        if (!IsProjectKind(it->kind) && it->kind != kOpenKindZip) continue;
        // Copied first, since erasing destroys the entry that `it` points to.
        OpenListEntry e = *it;
        list->entries.erase(it);
        HRESULT hr;
        if (e.kind == kOpenKindLegacyProject)
            hr = Project_OpenLegacyProjectFile(e.path, 0);
        else if (e.kind == kOpenKindArchive || e.kind == kOpenKindZip)
            hr = OpenList_OpenZip(&e);
        else
            hr = Project_OpenProjectFile(e.path, 0);
        // Opening works through background jobs; waiting here lets the caller go on with the
        // remaining entries once the project is in place.
        BgOps_WaitUntilIdle();
        return hr;
    }
    return S_OK;
}

// Only tells the user about the library. S_OK means that the notice for a plug-in was shown, not
// that anything was registered; E_NOTIMPL follows the notice for other libraries, and S_FALSE
// means that the check failed otherwise and nothing was shown.
HRESULT OpenList_SelfRegisterFile(HWND owner, const char* path) {
    if (!path) return E_POINTER;
    const HRESULT supported = KwSelfRegister_IsSupported(path);
    if (supported == E_NOTIMPL) {
        KwMsgBox(owner, MB_ICONINFORMATION, OpenText(kTextLibraryNotSupported), path);
        return E_NOTIMPL;
    }
    if (FAILED(supported)) return S_FALSE;
    // Registering loads the library and runs its entry point: a file that was dropped or
    // opened is outside input, and its code never runs here.
    KwMsgBox(owner, MB_ICONINFORMATION, kTextPluginNotRegistered, path);
    return S_OK;
}

// Takes the component entries out of the list whatever OpenList_SelfRegisterFile returns, so that
// a later open does not meet them again.
HRESULT OpenList_RegisterComponents(OpenList* list, HWND owner) {
    if (!list) return S_OK;
    for (auto it = list->entries.begin(); it != list->entries.end();) {
        if (it->kind != kOpenKindComponent) {
            ++it;
            continue;
        }
        OpenList_SelfRegisterFile(owner, it->path);
        it = list->entries.erase(it);
    }
    return S_OK;
}

// Turns each CD track into a wave file, adds that to the project and removes the entry, successful
// or not. The return value is that of the last track only. Waiting for the background jobs happens
// once, after the loop.
HRESULT OpenList_OpenCdTracks(OpenList* list, HWND owner) {
    if (!list) return S_OK;
    HRESULT last = S_OK;
    bool any = false;
    for (auto it = list->entries.begin(); it != list->entries.end();) {
        if (it->kind != kOpenKindCdTrack) {
            ++it;
            continue;
        }
        any = true;
        char wave[260] = "";
        last = CdUI_OpenCdTrackFile(owner, &*it, wave, sizeof wave);
        if (last == S_OK) {
            KwStrCopyN(it->path, wave, sizeof it->path);
            last = TrkDropFile_AddFileToProject(&*it, 1);
        }
        it = list->entries.erase(it);
    }
    if (any) BgOps_WaitUntilIdle();
    return last;
}

// Makes a new numbered folder and returns it with a trailing slash. "Song.trd-zip" under "/tmp"
// gives "/tmp/Song 1/", or "/tmp/Song 2/" if the first exists. The name part is cut to 20 bytes.
HRESULT OpenList_MakeExtractionFolder(const char* archive, const char* parent, char* out, DWORD size) {
    if (!archive || !parent || !out || !size) return E_POINTER;
    std::string base = BaseNameOf(archive).substr(0, 20);
    if (base.empty() || base == "." || base == "..") base = "archive";
    std::string root = parent;
    if (!root.empty() && root.back() != '/') root += '/';
    for (int n = 1; n < 100000; ++n) {
        const std::string folder = root + base + " " + std::to_string(n);
        // The 2 covers the slash added below and the terminating zero.
        if (folder.size() + 2 > size) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
        if (GetFileAttributesA(folder.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        // The folder is made here and only here: an existing one (another run's) is never used.
        if (!CreateDirectoryA(folder.c_str(), nullptr)) {
            // Another process can create the folder between the check above and this call; the
            // next number is then tried.
            if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return E_FAIL;
        }
        KwStrCopyN(out, (folder + "/").c_str(), static_cast<int>(size));
        return S_OK;
    }
    return E_FAIL;
}

// Writes the entries below `folder`, one after another. A single entry that fails is deleted and
// skipped without changing the result; only cancelling or lack of space ends the loop early. Files
// written before that stay, and the caller removes the folder. Without a job there is no progress
// sink.
HRESULT OpenList_ExtractArchive(const char* archive, const char* folder, BackgroundJob* job) {
    HKWZIP zip = nullptr;
    HRESULT hr = KwZip_Open(archive, 0, &zip);
    if (FAILED(hr)) return hr;
    HKWZIPENUM e = nullptr;
    hr = KwZipEnum_Create(zip, &e);
    if (FAILED(hr)) {
        KwZip_Close(zip);
        return hr;
    }
    const LONG count = KwZipEnum_GetFileCount(zip);
    // The job's percent from the entries done and the running entry's bytes.
    IKwProgress* sink = job ? ArchiveProgress_Create(job, ULONGLONG(count > 0 ? count : 0)) : nullptr;
    KWZIPENTRY* entry = nullptr;
    while (SUCCEEDED(KwZipEnum_Next(e, &entry)) && entry) {
        if (BgOps_IsCancelled(job)) {
            hr = kOpenErrCancelled;
            KwZip_FreeBlock(entry);
            break;
        }
        char relative[KWARC_NAMEBUF * 3], target[4096];
        // Names that would leave the folder, or pass through a link, are skipped; nothing that
        // exists is replaced.
        if (entry->name[0] && SUCCEEDED(kwarc::MakeSafeRelativeName(entry->name, relative, sizeof relative)) &&
            SUCCEEDED(kwarc::JoinSafeTarget(folder, relative, target, sizeof target)) &&
            GetFileAttributesA(target) == INVALID_FILE_ATTRIBUTES) {
            // The entry declares its size; the extraction writes no more than that, and only
            // while the drive keeps room for it.
            if (static_cast<ULONGLONG>(entry->uncompressedSize) + kArchiveReserveKB * 1024 > FreeBytes(folder)) {
                // Free space is measured anew for each entry, as earlier ones have used some up.
                // An entry of 5,000,000 bytes needs 6,024,000 free, the reserve being 1000 * 1024
                // bytes.
                hr = KWARC_E_NOSPACE;
                KwZip_FreeBlock(entry);
                break;
            }
            const ULONGLONG before = ArchiveProgress_EntriesDone(sink);
            const HRESULT extracted = KwZipEnum_Extract(zip, entry, target, TRUE, sink);
            // Removes what a failed extraction may have left half written, so OpenExtracted does
            // not find it.
            if (FAILED(extracted)) DeleteFileA(target);
            if (extracted == KWERR_CANCELLED) {
                hr = kOpenErrCancelled;
                KwZip_FreeBlock(entry);
                break;
            }
            // The extraction did not advance the count of finished entries, so an empty range is
            // reported to complete this one. Otherwise the percentage would lag behind for the
            // rest of the archive.
            if (sink && ArchiveProgress_EntriesDone(sink) == before) {
                sink->SetRange(0, 0);
                sink->SetPos(0);
            }
        } else if (sink) {
            // An entry left out counts as done.
            sink->SetRange(0, 0);
            sink->SetPos(0);
        }
        // Each entry is freed in the turn that fetched it; the breaks above free it themselves.
        // Resetting the pointer keeps the loop condition from seeing an old one.
        KwZip_FreeBlock(entry);
        entry = nullptr;
    }
    if (sink) sink->Release();
    KwZipEnum_Destroy(e);
    KwZip_Close(zip);
    return hr;
}

// Measures the archive, makes a fresh folder, extracts in a background job, waits for it, then
// opens the result through OpenExtracted. A .trd-zip goes to the temporary folder and replaces the
// current project; any other archive needs kOpenAllowZip and is extracted beside itself. Failures
// after the folder is made and before extraction succeeds delete that folder again.
HRESULT OpenList_OpenZip(OpenListEntry* entry) {
    if (!entry) return E_POINTER;
    App_ReleaseProjectFileLock();
    TransportUI_StopAll(1);
    const bool projectArchive = HasExtension(entry->path, ".trd-zip");
    if (projectArchive) {
        // Asked before anything is written. If the user declines, the call ends with S_OK, as this
        // is no error to report.
        if (!Project_PromptSaveChanges(TRUE)) return S_OK;
    } else if ((entry->flags & kOpenAllowZip) != kOpenAllowZip) {
        KwMsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, OpenText(kTextCouldNotOpen),
                 KwGetFileNamePtrA(entry->path));
        return S_FALSE;
    }
    HKWZIP zip = nullptr;
    HRESULT hr = KwZip_Open(entry->path, 0, &zip);
    if (FAILED(hr)) return hr;
    // The declared sizes in 64 bits: a sum over many entries passes 4 GB.
    ULONGLONG total = 0;
    for (LONG i = 0, n = KwZipEnum_GetFileCount(zip); i < n; ++i) total += KwZipEnum_GetUncompressedSizeFromIndex(zip, i);
    KwZip_Close(zip);

    char folder[4096] = "";
    const std::string parent = projectArchive ? std::string(App_GetTempFolder()) : FolderOf(entry->path);
    hr = OpenList_MakeExtractionFolder(entry->path, parent.c_str(), folder, sizeof folder);
    if (FAILED(hr)) return hr;
    const ULONGLONG freeKB = FreeBytes(folder) / 1024;
    const ULONGLONG reserveKB = projectArchive ? kArchiveReserveKB : 0;
    // The first test guards the unsigned subtraction in the second, which would wrap round to a
    // huge number. With 5000 KB free and a reserve of 1000, a total of 4000 KB is already refused.
    // Only project archives have a reserve here.
    if (freeKB <= reserveKB || total / 1024 >= freeKB - reserveKB) {
        char root[4096];
        KwStrCopyN(root, folder, sizeof root);
        KwMsgBox(Project_GetFrameWindow(), MB_ICONEXCLAMATION, OpenText(kTextNoSpaceForArchive), parent.c_str());
        KwDeleteDirectory(folder, "*", TRUE);
        return S_FALSE;
    }
    auto* job = BgOps_AllocJobOf<ExtractJob>();
    if (!job) {
        KwDeleteDirectory(folder, "*", TRUE);
        KwMsgBox(Project_GetFrameWindow(), MB_ICONERROR, "%s", OpenText(kTextExtractFailed));
        return E_OUTOFMEMORY;
    }
    job->project = Project_GetCurrent();
    KwStrCopyN(job->folder, folder, sizeof job->folder);
    KwStrCopyN(job->path, entry->path, sizeof job->path);
    job->work = ExtractJobWork;
    job->state = kKindOpenJob;
    job->flags = KWBGJOB_MODAL | KWBGJOB_SYNC | KWBGJOB_PATH;
    job->text_id = kTextOpening;
    hr = BgOps_QueueJob(job);
    if (FAILED(hr)) {
        // The queue did not take the job, so it is still owned here, as is the empty folder.
        BgOps_FreeJob(job);
        KwDeleteDirectory(folder, "*", TRUE);
        KwMsgBox(Project_GetFrameWindow(), MB_ICONERROR, "%s", OpenText(kTextExtractFailed));
        return hr;
    }
    // The files must be complete before the outcome is read and the folder opened. Any outcome
    // other than 0, cancelling included, removes the folder and gives S_FALSE.
    BgOps_WaitUntilIdle();
    BgOps_ConfirmCancelBusy();
    if (BgOps_GetLastOutcome() != 0) {
        KwDeleteDirectory(folder, "*", TRUE);
        return S_FALSE;
    }
    OpenList_EmbeddedMedia = FALSE;
    if (projectArchive) {
        // Set before OpenExtracted, because opening the project depends on it. The folder is kept
        // as the work folder, since the opened project lives in it.
        Project_ArchiveFlag = TRUE;
        KwStrCopyN(OpenList_WorkFolder, folder, sizeof OpenList_WorkFolder);
    }
    // The project read from the extraction has the archive for its own file.
    if (projectArchive) KwStrCopyN(Project_OpeningArchive, entry->path, sizeof Project_OpeningArchive);
    hr = OpenExtracted(entry->path, folder);
    // Cleared whether or not the open succeeded, so that the next project is not taken to come
    // from this archive.
    Project_OpeningArchive[0] = 0;
    if (SUCCEEDED(hr)) {
        // The recent list gets the archive, not the project file extracted from it, whose folder
        // is only temporary.
        if (projectArchive) Mru_AddFile(g_app.frame, entry->path, Mru_GetList());
        const std::string at = FolderOf(entry->path);
        KwStrCopyN(Prefs_Get()->openFolder, at.c_str(), sizeof Prefs_Get()->openFolder);
    }
    return hr;
}

// ---- media pool ----

tKWMEDIA* OpenList_FindPoolMedia(tKWPROJECT* project, const char* path) {
    tKWMEDIAPOOL* pool = project ? Project_GetMediaPool(project) : MediaPool_GetGlobal();
    if (!pool || !path || MediaPool_GetCount(pool) == 0) return nullptr;
    MediaPoolNode* node = MediaPool_FindNode(pool, path);
    if (!node || MediaPool_IsEnd(node)) return nullptr;
    return node->media;
}

// With a project, the file is opened into its pool as an undo step. Without one, the process-wide
// pool is only searched and nothing is opened, so `path` must have been classified before. With
// addRef the caller owns a use, to be given back through MediaPool_Release.
HRESULT OpenList_AddMediaToPool(const char* path, tKWPROJECT* project, tKWMEDIA** out, BOOL addRef) {
    if (out) *out = nullptr;
    if (!path || !out) return E_POINTER;
    // Without a given project the current one is still locked during the lookup. Each return after
    // this point must unlock it.
    tKWPROJECT* locked = project ? project : Project_GetCurrent();
    tKWMEDIAPOOL* pool = project ? Project_GetMediaPool(project) : MediaPool_GetGlobal();
    if (locked) Project_Lock(locked, 1);
    HRESULT hr = S_OK;
    if (project) {
        hr = Undo_Begin(project, kUndoMediaAdded, path);
        if (FAILED(hr)) {
            Undo_End(project, TRUE);
            Project_Unlock(locked, 1);
            return hr;
        }
        Undo_SaveMedia(project, kUndoSaveMediaPool, nullptr);
        const LONG before = MediaPool_GetCount(pool);
        BOOL inserted = FALSE;
        hr = MediaPool_OpenMedia(pool, path, out, 0, &inserted);
        // A file that was in the pool already leaves the count unchanged, and the project is then
        // not marked as changed.
        if (MediaPool_GetCount(pool) != before) Undo_SetChanged(project);
        Undo_End(project, FALSE);
    } else {
        hr = MediaPool_FindMedia(pool, path, out);
    }
    if (locked) Project_Unlock(locked, 1);
    if (SUCCEEDED(hr) && addRef && *out) MediaPool_AddRef(pool, *out);
    return hr;
}

// Adds the media entries to the pool and returns the number of their usable streams. Files that
// fail are left out without a message; projects, zips and CD tracks are not pool media.
LONG OpenList_AddFilesToPool(OpenList* list, tKWPROJECT* project, BOOL addRef) {
    if (!list) return 0;
    LONG total = 0;
    for (OpenListEntry& e : list->entries) {
        if (IsProjectKind(e.kind) || e.kind == kOpenKindZip || e.kind == kOpenKindCdTrack) continue;
        char original[sizeof e.path];
        KwStrCopyN(original, e.path, sizeof original);
        char copy[260] = "";
        if (FAILED(OpenList_CopyFromRemovable(e.path, copy, 1))) continue;
        // The entry keeps the copy's path from here on, so OpenList_ReleasePoolUses later finds
        // the media under the name it has in the pool.
        if (copy[0]) KwStrCopyN(e.path, copy, sizeof e.path);
        if (e.streamCount < 0) continue;
        tKWMEDIA* media = nullptr;
        if (FAILED(OpenList_AddMediaToPool(e.path, project, &media, addRef)) || !media) continue;
        if (copy[0]) Media_SetSourcePath(media, original);
        total += Media_CountUsableStreams(media);
    }
    return total;
}

// The counterpart of OpenList_AddFilesToPool with addRef: it must get the same list, and it skips
// the same kinds so that uses are not given back for entries that never took one.
HRESULT OpenList_ReleasePoolUses(OpenList* list, tKWPROJECT* project) {
    if (!list) return S_OK;
    HRESULT last = S_OK;
    for (OpenListEntry& e : list->entries) {
        if (IsProjectKind(e.kind) || e.kind == kOpenKindZip || e.kind == kOpenKindCdTrack || e.streamCount < 0)
            continue;
        tKWMEDIA* media = OpenList_FindPoolMedia(project, e.path);
        tKWMEDIAPOOL* pool = project ? Project_GetMediaPool(project) : nullptr;
        // Not in the project's pool, so the process-wide one is tried. `pool` changes along with
        // it, because a use has to be released in the pool that holds the media.
        if (!media) {
            media = OpenList_FindPoolMedia(nullptr, e.path);
            pool = MediaPool_GetGlobal();
        }
        if (media) last = MediaPool_Release(pool, media);
    }
    return last;
}
