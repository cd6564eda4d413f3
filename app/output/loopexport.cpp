// Saving loops for other programs: the command, its lists, the job and one file's write.
#include "app/output/loopexport.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/base/appbase.h"
#include "app/output/jobbox.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/rendermeta.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/musictext.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/render/loopstream.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"
#include "kernel/media/fileio/fileioifaces.h"
#include "kernel/media/chunks/fmmeta.h"
#include "platform/files.h"
#include "platform/text.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Renders the project's loops into separate files, one per tempo or per tempo and key. The command
// stops the transport, gets a target from the shell, and has the list of tracks and files built,
// with every replace question asked before the job is queued. The worker then walks that list and
// writes file by file, while the progress box asks for the current name from the UI thread. That
// works because the list is not changed after queueing and the position in it is atomic. The job
// holds its own renderer reference and owns the list; both are given up on a failed queueing or at
// completion.
LoopExportShellHooks g_exportHooks{};

// Job flags: modal (the box), delivered before the next job, a file to name.
constexpr DWORD kJobFlags = KWBGJOB_MODAL | KWBGJOB_SYNC | KWBGJOB_PATH;
constexpr LONG kJobState = 7;
constexpr DWORD kFramesPerBlock = 8192;
// Yes, Yes to all, No, Cancel.
constexpr unsigned kAskReplace = 10u | MB_ICONEXCLAMATION;
constexpr const char* kReplaceText = "%s already exists.\n\nDo you want to replace it?";

HWND Owner() {
    return g_exportHooks.owner ? g_exportHooks.owner() : nullptr;
}

// Folder (with its '/') and extension (with its dot) of the chosen file.
void SplitTarget(const char* path, std::string* folder, std::string* ext) {
    // For "/out/x.wav" the folder is "/out/" and the extension ".wav"; the "x" is dropped, since
    // names come from the media. The dot is looked for in the name alone, so one in a folder name
    // does not count.
    const char* name = KwGetFileNamePtrA(path);
    folder->assign(path, size_t(name - path));
    const char* dot = std::strrchr(name, '.');
    ext->assign(dot ? dot : "");
}

std::string BaseName(const char* path) {
    std::string name = KwGetFileNamePtrA(path);
    const size_t dot = name.rfind('.');
    // Only the last extension goes: "drum.v2.wav" gives "drum.v2". A leading dot is not an
    // extension, so ".loop" stays whole.
    if (dot != std::string::npos && dot > 0) name.resize(dot);
    return name;
}

void FreeMeta(RenderMetaSource* meta) {
    // Null is accepted because LoopExport_WriteFile cleans up through here even when the
    // construction failed.
    if (!meta) return;
    RenderMeta_Destruct(meta);
    RenderMeta_Interface(meta)->Release();
}

bool Exportable(const tKWTRACK* t) {
    return t->kind == KWTRACK_AUDIO && t->trackType == KWTRACKTYPE_LOOP && t->media &&
           !(t->media->flags & KWMEDIA_OFFLINE) && !(t->flags & KWTRACK_FLAG_MUTED);
}

// Pointers are cleared after the release, so a second call does nothing and LoopExport_JobText
// finds no list. The job record itself is left to the caller.
void FreeJobParts(LoopExportJob* job) {
    delete job->list;
    job->list = nullptr;
    if (job->renderer) job->renderer->Release();
    job->renderer = nullptr;
}

}  // namespace

void LoopExport_InstallShellHooks(const LoopExportShellHooks* hooks) {
    g_exportHooks = hooks ? *hooks : LoopExportShellHooks{};
}
KW_INSTALL_TABLE("loop export's shell", &g_exportHooks);

LONG LoopExport_Percent(LONG done, LONG total) {
    if (total <= 0) return 0;
    done = std::clamp<LONG>(done, 0, total);
    // Widened before multiplying, as done * 100 would overflow a LONG above 21,474,836. One of
    // three gives 33; the truncation keeps 100 for the moment everything is done.
    return LONG(LONGLONG(done) * 100 / total);
}

HRESULT LoopExport_TempoKeyList(tKWPROJECT* p, std::vector<LoopExportTempoKey>* list, BOOL withKey) {
    if (!p || !list) return E_POINTER;
    list->clear();
    const KwTrel_TempoMap* map = Project_GetTempoMap(p);
    if (!map) return E_UNEXPECTED;
    DWORD tempo = TempoMap_GetTempoAt(map, 0);
    LONG key = TempoMap_GetKeyAt(map, 0);
    // Adds a version unless it is listed already, so the order is that of first use. A tempo of 0
    // is dropped, as it has no BPM value.
    const auto add = [&](DWORD t, LONG k) {
        if (!t) return;
        for (const LoopExportTempoKey& e : *list)
            // Without keys the files differ only by tempo: one file per tempo.
            if (e.tempo == t && (!withKey || e.key == k)) return;
        char text[64];
        std::snprintf(text, sizeof text, " %.3f BPM", TempoMap_BpmOf(t));
        std::string suffix = text;
        if (withKey) {
            char name[32] = "";
            TempoMap_FormatKey(name, int(sizeof name), k);
            suffix += " ";
            suffix += name;
        }
        list->push_back(LoopExportTempoKey{t, k, suffix});
    };
    add(tempo, key);
    const LONG n = TempoMap_GetChangeCount(map);
    for (LONG i = 0; i < n; ++i) {
        const KwTrel_TempoEvent* e = TempoMap_GetChange(map, i);
        if (!e) continue;
        // Tempo and key carry over from event to event. After 500000 with key 60, an event with
        // tempo 0 and key 67 adds 500000 with 67 to the keyed list, and nothing to the plain one,
        // where 500000 is already present.
        if (e->tempo) tempo = e->tempo;
        if (e->key) key = e->key;
        add(tempo, key);
    }
    return S_OK;
}

HRESULT LoopExport_CollectTracks(tKWPROJECT* p, LoopExportTracks* tracks, const char* outputPath) {
    if (!p || !tracks || !outputPath) return E_POINTER;
    std::vector<LoopExportTempoKey> tempos, keys;
    // Both lists are made once up front; each track below picks the one that suits its loop.
    HRESULT hr = LoopExport_TempoKeyList(p, &tempos, FALSE);
    if (SUCCEEDED(hr)) hr = LoopExport_TempoKeyList(p, &keys, TRUE);
    if (FAILED(hr)) return hr;
    std::string folder, ext;
    SplitTarget(outputPath, &folder, &ext);
    std::vector<std::string> taken;
    bool yesToAll = false;
    const LONG n = Project_GetTrackCount(p);
    for (LONG i = 0; i < n; ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        if (!t || !Exportable(t)) continue;
        const char* media = Media_GetFileName(t->media);
        if (!media || !media[0]) continue;
        // Media names are compared without regard to case. The first eligible track in project
        // order stands for the media, and later tracks using it are passed over.
        if (std::any_of(taken.begin(), taken.end(), [&](const std::string& s) { return !strcasecmp(s.c_str(), media); }))
            continue;
        taken.push_back(media);
        LoopExportTrack entry{t, {}};
        const bool keyed = (t->loopInfo.chunk.flags & KWLOOP_ROOTNOTE) != 0;
        const std::string base = BaseName(media);
        // A loop without a root note cannot be told apart by key, so it takes the list with one
        // entry per tempo.
        for (const LoopExportTempoKey& v : keyed ? keys : tempos) {
            char name[KW_NAME_MAX];
            KwStrCopyN(name, (base + v.suffix + ext).c_str(), int(sizeof name));
            // Applied to the name alone, before the folder goes in front, so the folder's
            // separators are not part of what is checked. "Beat.wav" at 500000 with the target
            // "/out/x.wav" becomes "/out/Beat 120.000 BPM.wav".
            KwValidateFileName(name, TRUE);
            const std::string path = folder + name;
            if (!yesToAll && KwDoesFileExist(path.c_str())) {
                const int answer = KwMsgBox_Custom(Owner(), kAskReplace, nullptr, kReplaceText, path.c_str());
                // Nothing has been written at this point; the caller throws away the partly filled
                // list with the job.
                if (answer == IDCANCEL) return KWLOOPEXPORT_E_CANCELLED;
                if (answer == KWID_YESTOALL)
                    yesToAll = true;
                else if (answer != IDYES)
                    continue;
            }
            // The plain list still carries the key found at each tempo's first use, so it is
            // replaced by "no key" for loops without a root note.
            entry.files.push_back(LoopExportFile{v.tempo, keyed ? v.key : KWLOOPREAD_NOKEY, path});
        }
        // Added even when the user declined each of its files. An empty track list therefore means
        // that no track was eligible, not that nothing is left to write.
        tracks->tracks.push_back(std::move(entry));
    }
    return S_OK;
}

HRESULT LoopExport_QueueJob(tKWPROJECT* p, const LoopExportTarget* target, BOOL* queued) {
    if (queued) *queued = FALSE;
    if (!p || !target || !target->renderer) return E_POINTER;
    auto* job = BgOps_AllocJobOf<LoopExportJob>();
    if (!job) return E_OUTOFMEMORY;
    job->work = LoopExport_JobWork;
    job->text = LoopExport_JobText;
    job->notify = JobBox_Notify;
    job->text_id = kLoopExportJobText;
    job->state = kJobState;
    job->flags.store(kJobFlags);
    job->path[0] = 0;
    // Set before the job can be seen by the box, so its text has no file name until the worker
    // starts one.
    job->current.store(-1);
    job->project = p;
    job->templateIndex = target->templateIndex;
    job->renderer = target->renderer;
    // The job's own reference: LoopExport_SaveTracksOrLoops releases the target's separately.
    job->renderer->AddRef();
    job->list = new (std::nothrow) LoopExportTracks;
    HRESULT hr = job->list ? S_OK : E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) hr = LoopExport_CollectTracks(p, job->list, target->path);
    // The loads are requested before the export job is queued below.
    if (SUCCEEDED(hr)) {
        // The loops are rendered from the tracks' memory copies.
        for (const LoopExportTrack& t : job->list->tracks)
            if (t.track->mediaLoadPending || !t.track->loopInfo.data || !*t.track->loopInfo.data)
                Track_QueueMediaLoad(t.track, TRUE);
    }
    // With no eligible track this returns S_OK and leaves *queued FALSE. A failed list allocation
    // has set hr, so the null list is not touched.
    if (FAILED(hr) || job->list->tracks.empty()) {
        FreeJobParts(job);
        BgOps_FreeJob(job);
        return hr;
    }
    hr = BgOps_QueueJob(job);
    // A job the worker refused still belongs to this function. Once accepted, it must not be freed
    // here.
    if (FAILED(hr)) {
        FreeJobParts(job);
        BgOps_FreeJob(job);
        return hr;
    }
    if (queued) *queued = TRUE;
    return S_OK;
}

// After the stream exists, each step runs only while hr is a success and nothing returns early, so
// the cleanup at the end is always reached.
HRESULT LoopExport_WriteFile(LoopExportJob* job, tKWTRACK* track, const LoopExportFile* file) {
    if (!job || !track || !file || !job->renderer) return E_POINTER;
    // The template's audio format is what the file is written in.
    tKWFIOFORMAT* record = nullptr;
    HRESULT hr = job->renderer->GetFormat(&record);
    if (SUCCEEDED(hr) && (!record || !record->audio)) hr = E_UNEXPECTED;
    WAVEFORMATEX out{};
    if (SUCCEEDED(hr)) {
        out = record->audio->wfx;
        // Only the fixed part of the format is copied, so no extra bytes follow it.
        out.cbSize = 0;
    }
    if (record) job->renderer->FreeFormat(record);
    if (FAILED(hr)) return hr;

    IKwReadAudioStream* stream = nullptr;
    RenderMetaSource* meta = nullptr;
    const tKWLOOPINFO& loop = track->loopInfo;
    hr = LoopRead_Create(&loop, &loop.format, &out, LONG(file->tempo), file->key, &stream);
    if (FAILED(hr)) return hr;
    meta = RenderMeta_Construct();
    if (!meta) hr = E_OUTOFMEMORY;
    if (SUCCEEDED(hr)) {
        // A copy, so the track's own loop info keeps its root note and tempo while the file gets
        // those it was rendered with.
        tKWLOOPCHUNK chunk = loop.chunk;
        if (file->key != KWLOOPREAD_NOKEY && (chunk.flags & KWLOOP_ROOTNOTE)) chunk.rootNote = uint16_t(file->key);
        // The file plays at the tempo it was rendered at.
        chunk.tempo = float(TempoMap_BpmOf(file->tempo));
        hr = RenderMeta_SetLoopInfo(meta, &chunk, &loop.markers);
    }
    ULONGLONG total = 0;
    if (SUCCEEDED(hr)) hr = stream->GetLength(&total);

    // The target stays as it is until the new file is whole.
    std::string temp;
    if (SUCCEEDED(hr)) {
        temp = RenderFile_TempNameBeside(file->path);
        if (temp.empty()) hr = E_FAIL;
    }
    WCHAR wide[KW_NAME_MAX];
    // A path too long for the buffer makes the conversion return 0 and ends the write before a
    // file is created.
    if (SUCCEEDED(hr) && !MultiByteToWideChar(CP_ACP, 0, temp.c_str(), -1, wide, KW_NAME_MAX)) hr = E_INVALIDARG;
    IKwRenderFile* writer = nullptr;
    if (SUCCEEDED(hr)) hr = job->renderer->CreateRenderFile(wide, &writer);
    std::vector<BYTE> block;
    if (SUCCEEDED(hr)) {
        // Caught here so that a failed allocation still passes through the closing and releasing
        // below.
        try {
            block.resize(size_t(kFramesPerBlock) * out.nBlockAlign);
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
    }
    for (ULONGLONG at = 0; SUCCEEDED(hr) && at < total;) {
        // The writer's progress is only asked whether to go on.
        if (BgOps_IsCancelled(job)) {
            hr = KWLOOPEXPORT_E_CANCELLED;
            break;
        }
        DWORD got = 0;
        // A length of 20000 frames is asked for as 8192, 8192 and 3616. The position advances by
        // what was actually read, so short reads are fine.
        const DWORD want = DWORD(std::min<ULONGLONG>(kFramesPerBlock, total - at));
        hr = stream->ReadFrames(at, want, block.data(), DWORD(block.size()), &got);
        if (FAILED(hr)) break;
        if (!got) {
            hr = E_UNEXPECTED;  // the stream ended before its length
            break;
        }
        hr = writer->WriteFrames(block.data(), got);
        at += got;
    }
    if (writer) {
        // Closed after a failure too, before the temporary is deleted. An earlier error is kept in
        // preference to the one from closing.
        const HRESULT closed = writer->Close();
        if (SUCCEEDED(hr)) hr = closed;
        writer->Release();
    }
    // Works on the closed file by its path, and before the rename, so the target does not appear
    // without its loop data.
    if (SUCCEEDED(hr)) hr = RenderFile_WriteMetadata(temp, meta, out.nSamplesPerSec);
    if (SUCCEEDED(hr) && !MoveFileExA(temp.c_str(), file->path.c_str(), MOVEFILE_REPLACE_EXISTING))
        hr = HRESULT_FROM_WIN32(GetLastError());
    // Covers a failed rename as well. An empty name means that no temporary was chosen yet.
    if (FAILED(hr) && !temp.empty()) DeleteFileA(temp.c_str());
    FreeMeta(meta);
    stream->Release();
    return hr;
}

HRESULT LoopExport_JobWork(BackgroundJob* base, LONG phase) {
    auto* job = static_cast<LoopExportJob*>(base);
    // Phase 0 does the writing; any other phase is the completion. The result is read before the
    // parts are freed, and a cancel takes precedence over it.
    if (phase != 0) {
        const HRESULT result = BgOps_IsCancelled(job) ? KWLOOPEXPORT_E_CANCELLED : job->result;
        FreeJobParts(job);
        return result;
    }
    if (!job->list) return E_UNEXPECTED;
    LONG total = 0;
    // Files are counted across the tracks, the same numbering that `current` uses.
    for (const LoopExportTrack& t : job->list->tracks) total += LONG(t.files.size());
    LONG done = 0;
    BgOps_SetProgress(job, LoopExport_Percent(0, total));
    HRESULT hr = S_OK;
    for (const LoopExportTrack& t : job->list->tracks) {
        for (const LoopExportFile& f : t.files) {
            // The progress texts name it (read on the UI thread: the record's path stays alone).
            job->current.store(done);
            // Held for one file at a time, so the project is not locked for the whole export. It
            // is unlocked only if the lock call reported success.
            const LONG locked = Project_Lock(job->project, 0);
            hr = LoopExport_WriteFile(job, t.track, &f);
            if (locked) Project_Unlock(job->project, 0);
            // A cancel that comes after the last block stops the job here. That file is already in
            // place but is not counted as written.
            if (SUCCEEDED(hr) && BgOps_IsCancelled(job)) hr = KWLOOPEXPORT_E_CANCELLED;
            if (SUCCEEDED(hr)) ++job->filesWritten;
            // Three files report 33, 66 and 100. The step is taken before the failure check, so a
            // failed file advances the bar too.
            BgOps_SetProgress(job, LoopExport_Percent(++done, total));
            if (FAILED(hr)) break;
        }
        if (FAILED(hr)) break;
    }
    return hr;
}

void LoopExport_JobText(BackgroundJob* base, char* buffer, int size) {
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    auto* job = static_cast<LoopExportJob*>(base);
    if (!job) return;
    const char* name = "";
    // Read once, so the walk below uses one index even if the worker moves on meanwhile.
    LONG index = job->current.load();
    if (job->list && index >= 0) {
        for (const LoopExportTrack& t : job->list->tracks) {
            // With tracks of 2 and 3 files, index 3 passes the first track, becomes 1 and names
            // the second track's second file.
            if (index < LONG(t.files.size())) {
                name = KwGetFileNamePtrA(t.files[size_t(index)].path.c_str());
                break;
            }
            index -= LONG(t.files.size());
        }
    }
    KwPrintFN(buffer, size, App_GetString(kLoopExportJobText), name);
}

HRESULT LoopExport_SaveTracksOrLoops(tKWPROJECT* p) {
    if (!p) return E_UNEXPECTED;
    // A negative result means the transport did not stop, and the command ends before asking
    // anything.
    const LONG stopped = TransportUI_StopAll(1);
    if (stopped < 0) return stopped;
    if (!g_exportHooks.chooseTarget) return E_UNEXPECTED;
    LoopExportTarget target{};
    HRESULT hr = g_exportHooks.chooseTarget(p, &target);
    // The renderer, not hr, tells whether there is a target: without one, hr may be a success and
    // is simply the command's result.
    if (!target.renderer) return hr;
    BOOL queued = FALSE;
    hr = LoopExport_QueueJob(p, &target, &queued);
    // Waits only for a job that was really queued. The returned hr covers collecting and queueing;
    // the outcome of the writing is returned by the job's completion phase.
    if (queued) BgOps_WaitUntilIdle();
    target.renderer->Release();
    return hr;
}
