// Media and sound sets copied with a project save (see savemedia.h).
#include "app/project/document/savemedia.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "app/base/appbase.h"
#include "app/project/document/current.h"
#include "app/project/document/projsave.h"
#include "app/project/files/removable.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/mediaproxy.h"
#include "app/project/model/dlscollections.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/project/undo/undostore.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/peaks/audiopeak.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace {

constexpr UINT kTextCopyMediaSaving = 1734;
constexpr LONG kUndoCopyMedia = 884;
constexpr LONG kUndoChangeMedia = 38;
// The leading 8 makes this an HRESULT failure, while the two 0x0004E... codes below are success
// codes. SUCCEEDED therefore holds for a job that found nothing to copy, and its UI step runs as
// after any good copy.
constexpr HRESULT kCopyNameTaken = static_cast<HRESULT>(0x8004E032u);
constexpr HRESULT kCopyNothingToDo = static_cast<HRESULT>(0x0004E001u);
constexpr HRESULT kCopyRenamed = static_cast<HRESULT>(0x0004E00Bu);
constexpr unsigned kAskReplace = 573;  // Yes, Yes to All, No, No to All, Cancel; exclamation
constexpr unsigned kAskInUse = 49;     // OK, Cancel; exclamation
constexpr const char* kTextExists = "%s already exists.\n\nDo you want to replace it?";
constexpr const char* kTextInUse =
    "%s already exists, and is in use in the current project.\n\nIn order to continue, this file must be renamed "
    "before it is copied.";
constexpr const char* kTextRenamed = "Media file %s was renamed to %s to avoid destroying existing file.";

// Save_QueueCopyMedia sets this back to S_FALSE only just before it queues the job, and the job's
// UI step writes the outcome. When collecting fails or a question is cancelled, it still holds the
// previous job's result, so callers must test the queueing result first.
HRESULT g_lastCopyResult = S_FALSE;

// The answers "to All" of one collection, shared by media and sound sets.
struct CopyAnswers {
    // Answers only the plain replace question; a target that is in use is still asked about.
    bool yesAll = false;
    // Silences both kinds of question: later targets, in use or not, are then kept and the copies
    // take numbered names.
    bool noAll = false;
};

// A folder of that name counts as no file, and so does a path whose attributes cannot be read.
bool CopyFileExists(const char* path) {
    const DWORD a = GetFileAttributesA(path);
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Asks about an existing target: 0 with *overwrite set as answered, or 0x8004E00C.
HRESULT AskAboutTarget(const char* target, bool inUse, CopyAnswers* answers, BOOL* overwrite) {
    *overwrite = FALSE;
    if (inUse) {
        // A file the project plays is never replaced: the copy gets a new name.
        if (answers->noAll) return S_OK;
        // OK leaves *overwrite FALSE, which is what sends CopyUnderFreeName on to a numbered name.
        return KwMsgBox_Custom(Project_GetFrameWindow(), kAskInUse, nullptr, kTextInUse, target) == IDCANCEL
                   ? KWERR_CANCELLED
                   : S_OK;
    }
    if (answers->yesAll) {
        *overwrite = TRUE;
        return S_OK;
    }
    if (answers->noAll) return S_OK;
    switch (KwMsgBox_Custom(Project_GetFrameWindow(), kAskReplace, nullptr, kTextExists, target)) {
        case IDYES:
            *overwrite = TRUE;
            return S_OK;
        case KWID_YESTOALL:
            answers->yesAll = true;
            *overwrite = TRUE;
            return S_OK;
        case KWID_NOTOALL:
            answers->noAll = true;
            return S_OK;
        case IDCANCEL:
            return KWERR_CANCELLED;
        // No, like any unlisted answer, does not skip the file: it is still copied, but beside the
        // existing one under a numbered name.
        default:
            return S_OK;
    }
}

// Looks in the global pool rather than in one project's, so a file counts as in use whichever
// project put it there.
bool IsPoolMedia(const char* path) {
    tKWMEDIAPOOL* global = MediaPool_GetGlobal();
    tKWMEDIA* m = nullptr;
    return global && SUCCEEDED(MediaPool_FindMedia(global, path, &m)) && m;
}

void AdvanceCopyProgress(CopyMediaJob* job, LONG done) {
    // The 100LL makes the product 64 bits wide, so a large step count cannot overflow it. The
    // division rounds down: 3 of 8 steps give 37. A job without steps reports nothing, which also
    // avoids dividing by zero.
    if (job->steps > 0) BgOps_SetProgress(job, static_cast<LONG>(100LL * done / job->steps));
}

// The copy's cancel check, polled block by block.
BOOL CopyStep(void* context, ULONGLONG, ULONGLONG) {
    // FALSE stops the copy that is running, TRUE lets it go on to the next block.
    return BgOps_IsCancelled(static_cast<BackgroundJob*>(context)) ? FALSE : TRUE;
}

// Copies `source` into the target folder under its own name, or a renamed form when the name
// is taken and may not be replaced: S_OK with the new path, S_FALSE when the source is gone.
HRESULT CopyUnderFreeName(CopyMediaJob* job, const char* source, BOOL overwrite, char* out, int size) {
    out[0] = 0;
    // The file may have vanished since the questions were asked, so this is tested again on the
    // worker. S_FALSE passes the callers' FAILED tests, and they must check for it separately.
    if (!CopyFileExists(source)) return S_FALSE;
    const KwCopyProgress progress{CopyStep, job};
    char target[KW_NAME_MAX];
    HRESULT hr = Save_MakeTargetName(job->targetFolder, source, 0, target, sizeof target);
    if (FAILED(hr)) return hr;
    // A file the process has open under that name is never replaced.
    if (overwrite && IsPoolMedia(target)) overwrite = FALSE;
    // The third argument forbids replacing, so an existing target comes back as kCopyNameTaken and
    // starts the numbering below. If a/take.wav and b/take.wav both go into a folder that had no
    // take.wav, the first keeps its name and the second becomes "take - 1.wav".
    hr = CdUI_CopyFileWithTimes(source, target, !overwrite, &progress);
    // Any result other than a taken name ends the loop, be it success, cancel or a disk error. If
    // every number up to 99999 is taken, kCopyNameTaken itself is returned as the failure.
    for (LONG n = 1; hr == kCopyNameTaken && n < 100000; ++n) {
        hr = Save_MakeTargetName(job->targetFolder, source, n, target, sizeof target);
        if (FAILED(hr)) return hr;
        // Numbered names are tried with replacing forbidden whatever the user answered, since the
        // agreement covered only the original name.
        hr = CdUI_CopyFileWithTimes(source, target, TRUE, &progress);
        if (SUCCEEDED(hr)) KwErrorHandler_DetailsAddString(kCopyRenamed, kTextRenamed, source, target);
    }
    if (FAILED(hr)) return hr;
    KwStrCopyN(out, target, size);
    return S_OK;
}

// The peak file, the proxies and the metadata side file of one copied media.
HRESULT CopyMediaCompanions(CopyMediaJob* job, tKWMEDIA* m, const char* newPath, LONG* done) {
    const KwCopyProgress progress{CopyStep, job};
    // The peak file is named after the copy: its stem, its extension unless it is ".wav".
    std::string newStem = KwGetFileNamePtrA(newPath);
    // A dot at position 0 belongs to the name, as in Save_MakeTargetName, so such a name has no
    // extension part here.
    const size_t dot = newStem.find_last_of('.');
    std::string extPart = dot == std::string::npos || dot == 0 ? std::string() : newStem.substr(dot);
    if (dot != std::string::npos && dot != 0) newStem.resize(dot);
    // A copy "take.wav" gets a peak file named "take" plus the peak extension, while "take.mp3"
    // keeps its own extension in front: "take.mp3" plus the peak extension.
    if (strcasecmp(extPart.c_str(), ".wav") == 0) extPart.clear();
    for (LONG i = 0; i < Media_GetStreamCount(m); ++i) {
        tKWMEDIASTREAM* s = Media_GetStream(m, i);
        if (BgOps_IsCancelled(job)) return KWERR_CANCELLED;
        char name[KW_NAME_MAX];
        // A temporary peak file belongs to this run and is not worth copying.
        if (s->type == KWSTREAM_AUDIO && s->peak && !s->tempPeak &&
            SUCCEEDED(s->peak->GetPeakFileName(name, sizeof name)) && name[0]) {
            const std::string target = std::string(job->targetFolder) + newStem + extPart +
                                       KwGetFileNameExtensionPtrA(KwGetFileNamePtrA(name));
            const HRESULT hr = CdUI_CopyFileWithTimes(name, target.c_str(), FALSE, &progress);
            // Only a cancel ends the job here. Any other failure to copy a peak file is passed
            // over and the step still counts, so the media copy itself goes ahead.
            if (hr == KWERR_CANCELLED) return hr;
            AdvanceCopyProgress(job, ++*done);
        }
        if (SUCCEEDED(Media_GetProxyName(s, name, sizeof name)) && name[0] && CopyFileExists(name)) {
            // Unlike the peak file, a proxy takes the copy's full name, ".wav" included, followed
            // by the proxy's own extension.
            const std::string target = std::string(newPath) + KwGetFileNameExtensionPtrA(KwGetFileNamePtrA(name));
            const HRESULT hr = CdUI_CopyFileWithTimes(name, target.c_str(), FALSE, &progress);
            if (hr == KWERR_CANCELLED) return hr;
            AdvanceCopyProgress(job, ++*done);
        }
    }
    // The side file can have either of two name forms. The first form that exists is copied, under
    // the same form of the new name, and the other is then not looked for.
    for (BOOL append : {FALSE, TRUE}) {
        char side[KW_NAME_MAX], newSide[KW_NAME_MAX];
        if (FAILED(KwFMMeta_CreateMetaName(m->fileName, side, sizeof side, append)) || !CopyFileExists(side)) continue;
        if (FAILED(KwFMMeta_CreateMetaName(newPath, newSide, sizeof newSide, append))) return E_INVALIDARG;
        HRESULT hr = CdUI_CopyFileWithTimes(side, newSide, FALSE, &progress);
        // Here every failure counts, not just a cancel: without its metadata the media is not
        // treated as copied, and the whole job fails.
        if (FAILED(hr)) return hr;
        // The side file records the name of the media it belongs to, so it must be rewritten when
        // the copy was renamed. A difference in case alone does not count.
        if (strcasecmp(KwGetFileNamePtrA(m->fileName), KwGetFileNamePtrA(newPath)) != 0) {
            hr = KwFMMeta_ChangeAttachedFilename(newSide, newPath);
            if (FAILED(hr)) {
                // Removes the new side file, which would otherwise lie beside the copy with the
                // old media name in it.
                DeleteFileA(newSide);
                return hr;
            }
        }
        break;
    }
    return S_OK;
}

// Puts every copied media on its copy, under the write lock (the transport is stopped).
void SwitchMediaToCopies(CopyMediaJob* job) {
    tKWPROJECT* p = job->project;
    Project_Lock(p, 1);
    for (LONG i = 0; i < job->mediaCount; ++i) {
        CopyMediaEntry& e = job->media[i];
        // An empty newPath marks a media that was not copied, because it already lay in the target
        // folder or its source was missing. It keeps its present file.
        if (!e.media || !e.newPath[0] || !CopyFileExists(e.newPath)) continue;
        // Peak builds, peaks and the open file all hang on the old path, so they are let go in
        // this order before the pool entry is renamed. Opening the file and rebuilding the stream
        // list then work from the copy.
        Media_StopPeakBuilds(e.media);
        Media_ReleasePeaks(e.media);
        Media_CloseFile(e.media, TRUE);
        if (SUCCEEDED(MediaPool_RenameMedia(Project_GetMediaPool(p), e.media, e.newPath))) {
            Media_Open(e.media);
            Media_BuildStreamList(e.media);
        }
    }
    Project_Unlock(p, 1);
    UiDirty_Or(kUiDirtyMediaPool | kUiDirtyMedia);
}

// Clears each pointer after freeing it, so a second call does nothing. The job itself is not freed
// here.
void FreeCopyMediaParts(CopyMediaJob* job) {
    if (job->media) GlobalFree(job->media);
    job->media = nullptr;
    job->mediaCount = 0;
    if (job->soundSets) KwList_Destroy(job->soundSets);
    job->soundSets = nullptr;
}

}  // namespace

// The result points into `path` and lives only as long as it does. "C:take.wav" and
// "C:\audio\take.wav" both give "take.wav"; a path ending in a separator has no name and gives
// null.
const char* Save_SafeFileName(const char* path) {
    if (!path) return nullptr;
    const char* name = path;
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':') name += 2;
    for (const char* c = name; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    if (!name[0] || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return nullptr;
    return name;
}

void Save_FolderOf(const char* path, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!path) return;
    const char* name = KwGetFileNamePtrA(path);
    const int n = static_cast<int>(name - path);
    // A folder that does not fit gives an empty string rather than a shortened path, which could
    // name a different folder.
    if (n >= size) return;
    std::memcpy(out, path, static_cast<size_t>(n));
    out[n] = 0;
}

// Trailing separators are dropped before comparing, so "/audio/" equals "/audio", but a lone "/"
// is kept as the root. Null counts as "", and two empty folders are equal.
BOOL Save_SameFolder(const char* a, const char* b) {
    std::string x = a ? a : "", y = b ? b : "";
    while (x.size() > 1 && (x.back() == '/' || x.back() == '\\')) x.pop_back();
    while (y.size() > 1 && (y.back() == '/' || y.back() == '\\')) y.pop_back();
    return strcasecmp(x.c_str(), y.c_str()) == 0 ? TRUE : FALSE;
}

HRESULT Save_MakeTargetName(const char* folder, const char* source, LONG n, char* out, int size) {
    if (!folder || !out || size <= 0) return E_POINTER;
    out[0] = 0;
    const char* name = Save_SafeFileName(source);
    if (!name) return E_INVALIDARG;
    std::string target = folder;
    if (!target.empty() && target.back() != '/') target += '/';
    if (n <= 0) {
        target += name;
    } else {
        // The number goes before the last dot only: "take.wav" with n = 2 becomes "take - 2.wav",
        // "a.tar.gz" becomes "a.tar - 2.gz" and ".notes" becomes ".notes - 2".
        const char* dot = std::strrchr(name, '.');
        // A leading dot is part of the name, not an extension.
        if (dot && dot != name)
            target += std::string(name, static_cast<size_t>(dot - name)) + " - " + std::to_string(n) + dot;
        else
            target += std::string(name) + " - " + std::to_string(n);
    }
    // The comparison is >= because the terminator needs room too: a 10-character path needs a size
    // of at least 11. A cut-off path could name another file, so it is refused.
    if (target.size() >= static_cast<size_t>(size)) return E_INVALIDARG;
    KwStrCopyN(out, target.c_str(), size);
    return S_OK;
}

HRESULT Save_GetLastCopyResult() {
    return g_lastCopyResult;
}

// Fills one entry per pool media and asks the replace questions, so that the worker never has to
// ask. It raises MediaBusyCount before anything can fail and never lowers it: the job's UI step
// does that, or Save_QueueCopyMedia when the job is not queued.
HRESULT Save_CollectMedia(CopyMediaJob* job) {
    tKWPROJECT* p = job->project;
    InterlockedIncrement(&MediaBusyCount);
    tKWMEDIAPOOL* pool = Project_GetMediaPool(p);
    const LONG count = MediaPool_GetCount(pool);
    if (count > 0) {
        // GPTR zeroes the block, so each entry starts with no media, an empty newPath and
        // overwrite FALSE. The later steps rely on that.
        job->media = static_cast<CopyMediaEntry*>(GlobalAlloc(GPTR, sizeof(CopyMediaEntry) * static_cast<size_t>(count)));
        if (!job->media) return E_OUTOFMEMORY;
    }
    CopyAnswers answers;
    LONG i = 0;
    for (MediaPoolNode* n = MediaPool_FirstNode(pool); n && !MediaPool_IsEnd(n) && i < count; n = MediaPool_NextNode(n)) {
        CopyMediaEntry& e = job->media[i++];
        e.media = n->media;
        const char* file = n->media ? n->media->fileName : "";
        // Files in temporary places go with the run; only they must be copied then.
        if (job->tempOnly && !Save_IsProjectOrTempFolder(file)) {
            e.media = nullptr;
            continue;
        }
        char folder[KW_NAME_MAX], target[KW_NAME_MAX];
        Save_FolderOf(file, folder, sizeof folder);
        // No question is needed for a file already in the target folder or one that is missing.
        // Its entry keeps the media, and the job sorts out both cases itself.
        if (Save_SameFolder(folder, job->targetFolder) || !CopyFileExists(file)) continue;
        if (FAILED(Save_MakeTargetName(job->targetFolder, file, 0, target, sizeof target)) || !CopyFileExists(target))
            continue;
        const HRESULT hr = AskAboutTarget(target, IsPoolMedia(target), &answers, &e.overwrite);
        if (FAILED(hr)) return hr;
    }
    job->mediaCount = i;
    return S_OK;
}

// Walks the synth's collections by index until one is not returned, and queues those that have a
// file of their own and are in use. Without a synth there is nothing to copy, which is no error.
HRESULT Save_CollectSoundSets(CopyMediaJob* job) {
    IKwDlsCollections* synth = nullptr;
    if (FAILED(DlsServices_GetSynth(reinterpret_cast<void**>(&synth))) || !synth) return S_OK;
    // These answers start afresh, so a "to All" given for the media files does not carry over to
    // the sound sets.
    CopyAnswers answers;
    HRESULT hr = S_OK;
    for (LONG i = 0; SUCCEEDED(hr); ++i) {
        SoundSetEntry entry{};
        entry.record.size = sizeof entry.record;
        if (synth->GetCollection(i, &entry.record) != S_OK) break;
        tKWDLSCOLLECTION& r = entry.record;
        // The path comes from the synth in a fixed buffer; ending it here keeps the string
        // functions below within the array.
        r.path[sizeof r.path - 1] = 0;
        if (r.objectId == KWGUID_DEFAULT_GM_COLLECTION || !r.path[0] || r.isDefault != 0 || r.useCount == 0) continue;
        char folder[KW_NAME_MAX], target[KW_NAME_MAX];
        Save_FolderOf(r.path, folder, sizeof folder);
        if (!Save_SameFolder(folder, job->targetFolder) && CopyFileExists(r.path) &&
            SUCCEEDED(Save_MakeTargetName(job->targetFolder, r.path, 0, target, sizeof target)) &&
            CopyFileExists(target)) {
            // In use: the file of another set of the synth.
            bool inUse = false;
            tKWDLSCOLLECTION other{};
            other.size = sizeof other;
            for (LONG k = 0; synth->GetCollection(k, &other) == S_OK; ++k) {
                other.path[sizeof other.path - 1] = 0;
                if (k != i && strcasecmp(other.path, target) == 0) inUse = true;
                other = tKWDLSCOLLECTION{};
                other.size = sizeof other;
            }
            // A cancel leaves the loop by break instead of returning, so that the synth is still
            // released below.
            hr = AskAboutTarget(target, inUse, &answers, &entry.overwrite);
            if (FAILED(hr)) break;
        }
        hr = KwList_AllocAndInsertItem(job->soundSets, &entry, sizeof entry, -1, nullptr);
    }
    synth->Release();
    return hr;
}

// Runs on the worker after all media are copied. Each set is switched to its copy as soon as that
// copy exists, while the media wait for the UI step. With tempOnly the list is empty and nothing
// happens.
HRESULT Save_CopySoundSets(CopyMediaJob* job) {
    const LONG count = job->soundSets ? job->soundSets->nItems : 0;
    if (count == 0) return S_OK;
    IKwDlsCollections* synth = nullptr;
    if (FAILED(DlsServices_GetSynth(reinterpret_cast<void**>(&synth))) || !synth) return S_OK;
    HRESULT hr = S_OK;
    for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
        auto* entry = reinterpret_cast<SoundSetEntry**>(job->soundSets->pItems)[i];
        char folder[KW_NAME_MAX], copy[KW_NAME_MAX];
        Save_FolderOf(entry->record.path, folder, sizeof folder);
        // A set whose file is already in the target folder keeps its path.
        if (Save_SameFolder(folder, job->targetFolder)) continue;
        hr = CopyUnderFreeName(job, entry->record.path, entry->overwrite, copy, sizeof copy);
        if (hr == S_FALSE) {
            hr = S_OK;  // a set whose file is gone stays as it is
            continue;
        }
        if (FAILED(hr)) break;
        // The new record differs from the old one only in its path; the synth gets both, so it can
        // find the entry to replace.
        tKWDLSCOLLECTION changed = entry->record;
        KwStrCopyN(changed.path, copy, sizeof changed.path);
        hr = synth->ReplaceCollection(&changed, &entry->record);
    }
    synth->Release();
    return hr;
}

// Phase 0 does the copying on the worker; any other phase is the UI step, which switches the media
// and undoes what collecting and queueing set up.
HRESULT Save_CopyMediaJobWork(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<CopyMediaJob*>(base);
    if (phase == 0) {
        if (job->mediaCount == 0) return kCopyNothingToDo;
        // An upper limit, one step per media, sound set, audio peak and proxy. Two media, one
        // audio peak and one sound set make 4. Temporary peaks and proxies whose file is missing
        // are counted but not copied, so the bar may stop short but never passes 100.
        LONG steps = job->mediaCount + (job->soundSets ? job->soundSets->nItems : 0);
        for (LONG i = 0; i < job->mediaCount; ++i) {
            tKWMEDIA* m = job->media[i].media;
            for (LONG k = 0; m && k < Media_GetStreamCount(m); ++k) {
                tKWMEDIASTREAM* s = Media_GetStream(m, k);
                if (s->type == KWSTREAM_AUDIO && s->peak) ++steps;
                char proxy[KW_NAME_MAX];
                if (SUCCEEDED(Media_GetProxyName(s, proxy, sizeof proxy)) && proxy[0]) ++steps;
            }
        }
        job->steps = steps;
        LONG done = 0;
        HRESULT result = S_OK;
        for (LONG i = 0; i < job->mediaCount; ++i) {
            CopyMediaEntry& e = job->media[i];
            job->current = i + 1;
            if (BgOps_IsCancelled(job)) return KWERR_CANCELLED;
            char folder[KW_NAME_MAX];
            Save_FolderOf(e.media ? e.media->fileName : "", folder, sizeof folder);
            if (!e.media || Save_SameFolder(folder, job->targetFolder)) {
                // Already in the target folder, or not wanted: the entry is emptied, but its step
                // still counts.
                e.media = nullptr;
                AdvanceCopyProgress(job, ++done);
                continue;
            }
            char copy[KW_NAME_MAX];
            HRESULT hr = CopyUnderFreeName(job, e.media->fileName, e.overwrite, copy, sizeof copy);
            if (FAILED(hr)) return hr;
            AdvanceCopyProgress(job, ++done);
            if (hr == S_FALSE) {
                // The job goes on with the other files, and S_FALSE still counts as success, so
                // those that were copied are switched.
                result = S_FALSE;  // the source is missing: the media stays where it was
                continue;
            }
            hr = CopyMediaCompanions(job, e.media, copy, &done);
            if (FAILED(hr)) return hr;
            // Set only after the companions are copied too, because a filled newPath is what tells
            // the UI step to switch this media.
            KwStrCopyN(e.newPath, copy, sizeof e.newPath);
        }
        // With 0 here the progress text stays empty while the sound sets are copied.
        job->current = 0;
        const HRESULT sets = Save_CopySoundSets(job);
        return FAILED(sets) ? sets : result;
    }
    // The UI step: the media take their copies only when the whole job went well.
    g_lastCopyResult = BgOps_IsCancelled(base) ? KWERR_CANCELLED : base->result;
    if (SUCCEEDED(g_lastCopyResult) && job->media) SwitchMediaToCopies(job);
    FreeCopyMediaParts(job);
    // Pairs with the increment in Save_CollectMedia, just as Undo_End below closes the transaction
    // Save_QueueCopyMedia opened. Both happen whether the copy succeeded, failed or was cancelled.
    InterlockedDecrement(&MediaBusyCount);
    Undo_End(job->project, FALSE);
    return g_lastCopyResult;
}

void Save_CopyMediaJobText(BackgroundJob* base, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    auto* job = static_cast<CopyMediaJob*>(base);
    if (job->current) std::snprintf(buffer, static_cast<size_t>(size), "Copying media file %d of %d", job->current, job->mediaCount);
}

// Returns only after the background jobs are idle. Success means the job was queued, not that the
// files were copied.
HRESULT Save_QueueCopyMedia(tKWPROJECT* p, const char* targetFolder, BOOL tempOnly) {
    if (!p || !targetFolder) return E_POINTER;
    auto* job = BgOps_AllocJobOf<CopyMediaJob>();
    if (!job) return E_OUTOFMEMORY;
    job->project = p;
    job->tempOnly = tempOnly;
    KwStrCopyN(job->targetFolder, targetFolder, sizeof job->targetFolder);
    // The worker puts peak file names straight behind this folder, so it must end in a separator.
    KwAddSlashToPathName(job->targetFolder, sizeof job->targetFolder);
    job->work = Save_CopyMediaJobWork;
    job->text = Save_CopyMediaJobText;
    job->text_id = kTextCopyMediaSaving;
    job->state = KWBGJOB_STATE_RUN;  // the copy has no job kind of its own
    job->flags = KWBGJOB_MODAL | KWBGJOB_SYNC | KWBGJOB_PATH;
    KwStrCopyN(job->path, targetFolder, sizeof job->path);
    HRESULT hr = KwList_CreateExZ(&job->soundSets, sizeof(void*), 0, 0, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0);
    // Save_CollectMedia runs, and raises MediaBusyCount, exactly when the list was created. This
    // flag therefore tells the cleanup whether there is a count to take back.
    const bool collected = SUCCEEDED(hr);
    if (SUCCEEDED(hr)) hr = Save_CollectMedia(job);
    if (SUCCEEDED(hr) && !tempOnly) hr = Save_CollectSoundSets(job);
    if (SUCCEEDED(hr)) {
        hr = Undo_Begin(p, kUndoCopyMedia, nullptr);
        // The media state must be saved before the job is queued, since its UI step changes the
        // file names within this transaction.
        if (SUCCEEDED(hr)) hr = Undo_SaveMedia(p, kUndoChangeMedia, nullptr);
        if (SUCCEEDED(hr)) {
            g_lastCopyResult = S_FALSE;
            hr = BgOps_QueueJob(job);
            if (SUCCEEDED(hr)) {
                BgOps_WaitUntilIdle();
                // Returning here skips the cleanup below on purpose: the job's UI step frees the
                // parts, lowers the busy count and ends the undo transaction. Doing so again would
                // unbalance both.
                return hr;
            }
        }
        Undo_End(p, TRUE);
    }
    if (collected) InterlockedDecrement(&MediaBusyCount);
    FreeCopyMediaParts(job);
    BgOps_FreeJob(job);
    return hr;
}
