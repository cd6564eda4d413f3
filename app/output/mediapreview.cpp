// The media explorer's preview: the file the explorer window asks to hear is found or opened in
// the process-wide media pool, its loop information decides how it is heard against the
// project's tempo, and the transport front end plays it. A loop is opened into memory by a
// background job first; the preview starts when that job has completed. In the selection
// preview each file plays for a bounded time and the end of its preview moves the window on to
// the next file. UI thread only.
#include "app/output/mediapreview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/base/prefs.h"
#include "app/output/explorerhelpers.h"
#include "app/output/transportui.h"
#include "app/project/media/bgops.h"
#include "app/project/media/media.h"
#include "app/project/media/mediajobs.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/rendermeta.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/render/engine/previewplayer.h"
#include "app/render/loopinfo.h"
#include "app/trackview/trackview.h"
#include "kernel/explorer/exppreview.h"
#include "kernel/explorer/fileprops.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/paths.h"
#include "kernel/media/chunks/fmmeta.h"
#include "kernel/media/fileio/fileioifaces.h"

namespace {

constexpr LONGLONG kOneHour = 36000000000LL;
constexpr LONGLONG kFiveSeconds = 50000000LL;

struct Slot {
    tKWMEDIA* media = nullptr;
    tKWLOOPINFO* loop = nullptr;
    bool midi = false;
    LONG type = -1;  // the track type the loop information was read for
    tKWPREVIEWSOURCE follow{};  // what the engine follows while this slot plays
};

struct PreviewState {
    Slot slots[2];
    int next = 0;
    int heard = -1;
    LONGLONG cursor = 0;
    bool pending = false;
    ExplorerPreview* record = nullptr;
    HWND explorer = nullptr;
    IExpStorage* storage = nullptr;
    // The selection preview's file playing: its natural end moves the window on; a stop that
    // was asked for finishes it.
    bool itemActive = false;
    bool itemFinished = false;
    // Set while the preview stops itself, so that the stop is not relayed back to the window.
    bool stopping = false;
    // A loop of a limited selection preview plays pass after pass: the passes still to come and
    // what each plays.
    LONG passesLeft = 0;
    tKWMEDIASTREAM* passStream = nullptr;
    LONGLONG passLength = 0;
    LONG passKind = 0;
};

PreviewState& P() {
    static PreviewState s;
    return s;
}

bool SelectionMode() {
    const AppPrefs* p = Prefs_Get();
    return p && p->explorerMultiPreview;
}

HRESULT Relay(DWORD code, LONG_PTR index) {
    PreviewState& s = P();
    if (!s.explorer || !IsWindow(s.explorer)) return E_UNEXPECTED;
    _EXPMSG m{};
    m.code = code;
    m.hwnd = s.explorer;
    m.index = index;
    HRESULT hr = s.storage ? s.storage->Message(&m) : E_NOTIMPL;
    // A storage that does not pass the preview requests on: the window hears them directly.
    if (hr == E_NOTIMPL) hr = ExpPreview_Relay(&m);
    return hr;
}

bool LocalModal() {
    const TransportUIShellHooks* h = TransportUI_GetShellHooks();
    return h && h->modalWindow && h->modalWindow();
}

bool IsCdTrack(const char* path) {
    const char* ext = KwGetFileNameExtensionPtrA(path);
    return ext && lstrcmpiA(ext, ".cda") == 0;
}

double ProjectBpm() {
    tKWPROJECT* project = Project_GetCurrent();
    KwTrel_TempoMap* map = project ? Project_GetTempoMap(project) : nullptr;
    if (!map) return 0.0;
    const TransportClientContext* c = TransportUI_GetClientContext();
    const LONGLONG time = c && c->playView ? TrackView_GetCursor(c->playView) : 0;
    LONGLONG tick = 0;
    if (FAILED(TempoMap_TimeToTicks(map, time, &tick))) tick = 0;
    return MediaExplorer_TempoBpmAt(map, tick);
}

void EmptySlot(Slot& slot) {
    if (slot.loop) {
        LoopInfo_Free(slot.loop);
        slot.loop->data = nullptr;  // the media's memory copy goes with the media
    }
    if (slot.media) MediaPool_Release(MediaPool_GetGlobal(), slot.media);
    slot.media = nullptr;
    slot.midi = false;
    slot.type = -1;
    slot.follow = tKWPREVIEWSOURCE{};
}

// What a loop follows while it is heard: its loop information, so that the engine stretches
// it to the project's tempo and key from the samples the open job put in memory. Anything else
// plays as the plan has it (a beat-mapped file among several at its own tempo).
const tKWPREVIEWSOURCE* FollowOf(Slot& slot, LONG kind) {
    if (slot.midi || !slot.loop || !slot.media || kind != KWPREVIEW_MEDIA_LOOP) return nullptr;
    tKWMEDIA* m = slot.media;
    if (!__atomic_load_n(&m->memHeld, __ATOMIC_ACQUIRE)) return nullptr;
    slot.loop->data = &m->memAddress;
    slot.loop->dataSize = m->memSize;
    slot.loop->format = m->memFormat;
    slot.follow = tKWPREVIEWSOURCE{nullptr, slot.loop, kind};
    return &slot.follow;
}

// Steps 1 to 3 of a request: the media found or opened in the pool, in the next slot with its
// loop information. 0 nothing to play, 1 start now, 2 a loop is being opened.
int PrepareNextSlot(const char* path) {
    PreviewState& s = P();
    char resolved[260];
    MediaExplorer_ResolveShortcut(path, resolved);
    if (!resolved[0] || IsCdTrack(resolved)) return 0;
    tKWMEDIAPOOL* pool = MediaPool_GetGlobal();
    tKWMEDIA* media = nullptr;
    if (SUCCEEDED(MediaPool_FindMedia(pool, resolved, &media)) && media) {
        if ((media->flags & KWMEDIA_OFFLINE) && FAILED(Media_Open(media))) return 0;
    } else {
        media = nullptr;
        tKWPROJECT* project = Project_GetCurrent();
        if (project) Project_Lock(project, 1);
        const HRESULT hr = MediaPool_OpenMedia(pool, resolved, &media, 0, nullptr);
        if (project) Project_Unlock(project, 1);
        if (FAILED(hr) || !media) return 0;
    }
    Slot& slot = s.slots[s.next];
    EmptySlot(slot);
    MediaPool_AddRef(pool, media);
    slot.media = media;
    MediaPool_PurgeUnused(pool);
    if (Media_GetPrimaryKind(media) == KWSTREAM_MIDI) {
        slot.midi = true;
        return 1;
    }
    // The file's loop information, read when the media has not read it yet.
    const tKWMEDIASTREAM* audio = Media_GetFirstStreamOfType(media, KWSTREAM_AUDIO);
    if (audio && !audio->loopValid) Media_ReadLoopInfo(media);
    LONG type = KWMEDIA_TYPE_ONESHOT;
    BOOL noLoopInfo = FALSE;
    if (FAILED(Media_GetDefaultTrackType(media, &type, &noLoopInfo))) return 0;
    if (type == KWMEDIA_TYPE_BEATMAPPED && noLoopInfo) type = KWMEDIA_TYPE_ONESHOT;
    if (!slot.loop && FAILED(LoopInfo_Create(&slot.loop))) return 0;
    if (FAILED(Media_GetLoopInfoForType(media, slot.loop, type))) return 0;
    slot.type = type;
    if (type != KWMEDIA_TYPE_LOOP) return 1;
    return 2;
}

HRESULT StartNext(LONG files, bool selection);

struct OpenDoneJob : BackgroundJob {};

HRESULT OpenDoneWork(BackgroundJob* job, LONG phase) {
    if (phase == 0) return S_OK;
    PreviewState& s = P();
    const HRESULT result = job->result;
    if (!s.pending) return result;  // stopped meanwhile
    // The window's record goes with the window.
    if (!s.explorer || !IsWindow(s.explorer)) s.record = nullptr;
    MediaExplorer_StopPreview(TRUE);
    if (FAILED(result) || LocalModal()) return result;
    if (SelectionMode() && s.record) {
        s.record->running = 1;
        if (FAILED(StartNext(s.record->count, true))) MediaExplorer_StopPreview(TRUE);
    } else {
        MediaExplorer_StartPreview();
    }
    return result;
}

void NoText(BackgroundJob*, char* buffer, int size) {
    if (size > 0) buffer[0] = 0;
}

// Opens the next slot's loop into memory in the background; the job queued behind it starts
// the preview on the UI thread once the open has completed (a failed open holds it back and
// it completes cancelled).
bool QueueLoopOpen() {
    PreviewState& s = P();
    Slot& slot = s.slots[s.next];
    if (FAILED(Media_QueueOpen(slot.media, slot.loop))) return false;
    OpenDoneJob* done = BgOps_AllocJobOf<OpenDoneJob>();
    if (!done) return false;
    done->work = OpenDoneWork;
    done->text = NoText;
    s.pending = true;
    if (FAILED(BgOps_QueueJob(done))) {
        s.pending = false;
        return false;
    }
    return true;
}

HRESULT StartNext(LONG files, bool selection) {
    PreviewState& s = P();
    Slot& slot = s.slots[s.next];
    if (!slot.media) return E_UNEXPECTED;
    tKWMEDIASTREAM* stream = Media_GetStreamOfType(slot.media, slot.midi ? KWSTREAM_MIDI : KWSTREAM_AUDIO, 0);
    if (!stream || (slot.media->flags & KWMEDIA_OFFLINE) || (stream->flags & KWSTREAM_UNUSABLE)) return E_FAIL;
    const AppPrefs* p = Prefs_Get();
    MediaPreviewPlan plan = MediaExplorer_PlanPreview(slot.midi, slot.midi ? nullptr : slot.loop, slot.type, stream->length,
                                                      ProjectBpm(), selection ? std::max<LONG>(files, 1) : 0,
                                                      p ? p->explorerLoopRepeats : 1, p ? p->explorerBeatmappedMeasures : 1,
                                                      p ? p->explorerOneShotSeconds : 5);
    if (TransportUI_IsPreviewing()) {
        s.stopping = true;
        TransportUI_StopPreview(1);
        s.stopping = false;
    }
    const TransportClientContext* c = TransportUI_GetClientContext();
    s.cursor = c && c->playView ? TrackView_GetCursor(c->playView) : 0;
    s.passesLeft = 0;
    if (selection && plan.kind == 2 && files >= 2) {
        // The repeats of a loop among several files play as passes of the stream, each the
        // loop's length at the project tempo (at most the stream's), one after the other.
        const LONG passes = std::max<LONG>(p ? p->explorerLoopRepeats : 1, 1);
        plan.looped = FALSE;
        plan.length = std::min<LONGLONG>(plan.length / passes, stream->length);
        s.passesLeft = passes - 1;
        s.passStream = stream;
        s.passLength = plan.length;
        s.passKind = plan.kind;
    }
    if (selection) {
        s.itemActive = true;
        s.itemFinished = false;
    }
    const HRESULT hr = TransportUI_StartPreviewFollowing(stream, nullptr, plan.start, plan.length, plan.start, plan.length,
                                                         plan.looped, 1.0, plan.kind, FollowOf(slot, plan.kind));
    if (hr != S_OK) {
        s.itemActive = false;
        return FAILED(hr) ? hr : E_FAIL;
    }
    s.heard = s.next;
    s.next ^= 1;
    return S_OK;
}

// A file of the selection preview that cannot be heard is passed over as heard.
void SkipUnpreviewable(ExplorerPreview* record) {
    PreviewState& s = P();
    if (!SelectionMode()) return;
    EmptySlot(s.slots[s.next]);
    if (!record || record->stopped || record->count <= 1) {
        if (record && record->count == 1) Relay(EXPMSG_STOP_PREVIEW, 1);
        return;
    }
    if (ExpSequenceFile* f = record->current) {
        f->played = 1;
        f->playing = 0;
        f->isNew = 0;
    }
    Relay(EXPMSG_PREVIEW_ENDED, 0);
}

}  // namespace

void MediaExplorer_AttachPreview(HWND explorer, IExpStorage* storage) {
    PreviewState& s = P();
    if (!explorer) {
        MediaExplorer_StopPreview(TRUE);
        s.record = nullptr;
    }
    s.explorer = explorer;
    s.storage = storage;
}

HWND MediaExplorer_PreviewWindow() { return P().explorer; }

MediaPreviewPlan MediaExplorer_PlanPreview(BOOL midi, const tKWLOOPINFO* loop, LONG trackType, LONGLONG streamLength,
                                           double projectBpm, LONG files, LONG loopRepeats, LONG beatmappedUnits,
                                           LONG oneShotSeconds) {
    MediaPreviewPlan plan{};
    // The track type the loop information was read for, else what its flags say.
    const LONG loopKind = trackType == KWMEDIA_TYPE_LOOP         ? 0
                          : trackType == KWMEDIA_TYPE_ONESHOT    ? 1
                          : trackType == KWMEDIA_TYPE_BEATMAPPED ? 2
                                                                 : MediaExplorer_LoopTrackKind(loop);
    const LONG kind = midi ? 5 : (loopKind == 0 ? 2 : loopKind == 1 ? 1 : 3);
    plan.kind = kind;
    const bool limited = files >= 2;
    const double fileTempo = loop ? double(loop->chunk.tempo) : 0.0;
    // Every ratio falls back to 1 when a tempo or a duration is 0.
    const double beatRatio = fileTempo > 0 && projectBpm > 0 ? fileTempo / projectBpm : 1.0;
    switch (kind) {
        case 5:
            plan.looped = !limited;
            plan.length = limited ? LONGLONG(std::max<LONG>(beatmappedUnits, 0)) * kFiveSeconds : kOneHour;
            break;
        case 2: {
            plan.looped = TRUE;
            if (!limited) {
                plan.length = kOneHour;
                break;
            }
            const double seconds = double(streamLength) / 1e7;
            const double fileBpm = seconds > 0 && loop ? double(loop->chunk.beats) / seconds * 60.0 : 0.0;
            const double ratio = fileBpm > 0 && projectBpm > 0 ? projectBpm / fileBpm : 1.0;
            plan.length = std::llround(double(streamLength) / ratio) * std::max<LONG>(loopRepeats, 1);
            break;
        }
        case 1: {
            plan.length = streamLength;
            if (limited) plan.length = std::min<LONGLONG>(streamLength, LONGLONG(std::max<LONG>(oneShotSeconds, 0)) * 10000000LL);
            break;
        }
        default: {
            if (limited && fileTempo > 0) {
                plan.length = std::llround(2.4e9 / fileTempo) * std::max<LONG>(beatmappedUnits, 0);
            } else {
                plan.start = LONGLONG(beatRatio * 10.0 * double(loop ? loop->chunk.beats : 0));
                plan.length = std::llround(double(streamLength) / beatRatio);
            }
            break;
        }
    }
    return plan;
}

void MediaExplorer_PreviewFile(const char* path) {
    PreviewState& s = P();
    if (TransportUI_IsPreviewing()) {
        s.stopping = true;
        TransportUI_StopPreview(1);
        s.stopping = false;
    }
    if (!path || LocalModal() || s.pending) return;
    s.record = nullptr;
    switch (PrepareNextSlot(path)) {
        case 1:
            MediaExplorer_StartPreview();
            break;
        case 2:
            if (!QueueLoopOpen()) EmptySlot(s.slots[s.next]);
            break;
        default:
            break;
    }
}

LONG MediaExplorer_StopPreview(BOOL force) {
    PreviewState& s = P();
    if (!force && s.pending) return 0;
    s.pending = false;
    const LONG was = TransportUI_IsPreviewing() ? 1 : 0;
    if (was) {
        s.stopping = true;
        TransportUI_StopPreview(1);
        s.stopping = false;
    }
    s.itemActive = false;
    s.cursor = 0;
    if (s.heard >= 0) EmptySlot(s.slots[s.heard]);
    s.heard = -1;
    return was;
}

HRESULT MediaExplorer_StartPreview() {
    PreviewState& s = P();
    if (TransportUI_IsPreviewing()) MediaExplorer_StopPreview(TRUE);
    s.itemActive = false;
    return StartNext(0, false);
}

void MediaExplorer_RestartPreview(ExplorerPreview* record) {
    PreviewState& s = P();
    s.record = record;
    if (!record) return;
    // A sequence does not start while the program is in the background (one already running
    // goes on).
    if (!GetActiveWindow() && !record->running) {
        Relay(EXPMSG_STOP_PREVIEW, 0);
        return;
    }
    if (TransportUI_IsPreviewing()) {
        s.stopping = true;
        TransportUI_StopPreview(1);
        s.stopping = false;
    }
    if (LocalModal() || s.pending) return;
    if (!record->current) return;
    switch (PrepareNextSlot(record->current->path)) {
        case 1:
            record->running = 1;
            if (FAILED(StartNext(record->count, true))) SkipUnpreviewable(record);
            break;
        case 2:
            if (!QueueLoopOpen()) SkipUnpreviewable(record);
            break;
        default:
            SkipUnpreviewable(record);
            break;
    }
}

void MediaExplorer_OnPreviewStopRequested(BOOL byHold) {
    PreviewState& s = P();
    // A hold's stop is undone by its release, which starts the file again: its end still
    // moves the sequence on.
    if (byHold) return;
    s.itemFinished = true;
    if (s.stopping || !SelectionMode()) return;
    s.stopping = true;
    Relay(EXPMSG_STOP_PREVIEW, 1);
    s.stopping = false;
}

void MediaExplorer_OnPreviewStopped() {
    PreviewState& s = P();
    if (!SelectionMode() || !s.itemActive || s.itemFinished || TransportUI_GetHoldCount() > 0) return;
    if (s.passesLeft > 0 && s.passStream && s.heard >= 0) {
        --s.passesLeft;
        Slot& heard = s.slots[s.heard];
        const HRESULT again =
            TransportUI_StartPreviewFollowing(s.passStream, nullptr, 0, s.passLength, 0, s.passLength, FALSE, 1.0,
                                              s.passKind, heard.follow.loopInfo ? &heard.follow : nullptr);
            if (again == S_OK) return;
    }
    s.passesLeft = 0;
    s.itemActive = false;
    if (s.heard >= 0) EmptySlot(s.slots[s.heard]);
    s.heard = -1;
    Relay(EXPMSG_PREVIEW_ENDED, 0);
}

namespace {

struct KindName {
    const char* ext;
    const char* name;
};
const KindName kKindNames[] = {{".trd", "Vantorel TREL Project"},
                               {".dll", "Self-Registering DLL"},
                               {".cda", "Digital Audio from CD"},
                               {".trd-zip", "Vantorel TREL Project Zip"},
                               {".trd-bak", "Vantorel TREL Project Backup File"},
                               {".kwk", "Vantorel Audio Peak File"},
                               {".dls", "Downloadable Sample File"},
                               {".exe", "Executable File"}};

void FreeRegions(tKWLIST* regions) {
    if (!regions) return;
    for (LONG i = 0; i < regions->nItems; ++i) delete static_cast<ExpRegionRecord*>(KwList_Word(regions, i));
    KwList_Destroy(regions);
}

}  // namespace

LONG MediaExplorer_DescribeFile(ExpSummaryRequest* block) {
    if (!block) return 0;
    block->text[sizeof block->text - 1] = 0;
    char path[260];
    std::snprintf(path, sizeof path, "%s", block->text);
    if (const char* ext = KwGetFileNameExtensionPtrA(path)) {
        for (const auto& k : kKindNames)
            if (lstrcmpiA(ext, k.ext) == 0) {
                std::snprintf(block->text, sizeof block->text, "%s", k.name);
                return 1;
            }
    }
    tKWMEDIAPOOL* pool = MediaPool_GetGlobal();
    tKWMEDIA* media = nullptr;
    if (FAILED(MediaPool_OpenMedia(pool, path, &media, KWPOOL_OPEN_NOREOPEN, nullptr)) || !media) return 0;
    MediaPool_AddRef(pool, media);
    // The file's loop information, read when the media has not read it yet: without it the line
    // would describe what the length suggests (no root note) where the file names one.
    const tKWMEDIASTREAM* audio = Media_GetFirstStreamOfType(media, KWSTREAM_AUDIO);
    if (audio && !audio->loopValid) Media_ReadLoopInfo(media);
    char text[260] = {};
    if (SUCCEEDED(Media_DescribeStreams(media, text, sizeof text))) std::snprintf(block->text, sizeof block->text, "%s", text);
    // The file's regions, from its reader's metadata source when it has one.
    IKwReadMeta* meta = nullptr;
    tKWLIST* markers = nullptr;
    if (media->reader && SUCCEEDED(media->reader->QueryInterface(IID_IKwReadMeta, reinterpret_cast<void**>(&meta))) && meta &&
        SUCCEEDED(KwList_CreateExZ(&markers, sizeof(void*), 8, 8, KWLIST_HEAPITEMS | KWLIST_ANYTHREAD, 0, 0, 0)) &&
        SUCCEEDED(Media_ReadMarkers(meta, markers, FALSE)) && markers->nItems > 0 &&
        SUCCEEDED(KwList_CreateExZ(&block->regions, sizeof(void*), 8, 8, KWLIST_ANYTHREAD, 0, 0, 0))) {
        for (LONG i = 0; i < markers->nItems; ++i) {
            const auto* m = static_cast<const _kwtrelmarker*>(KwList_Word(markers, i));
            if (!m) continue;
            auto* r = new ExpRegionRecord{};
            r->start = m->position;
            r->length = m->length;
            std::snprintf(r->name, sizeof r->name, "%s", m->name);
            void* word = r;
            if (FAILED(KwList_InsertList(block->regions, -1, &word, 1))) delete r;
        }
    }
    if (markers) {
        for (LONG i = 0; i < markers->nItems; ++i) {
            const auto* m = static_cast<const _kwtrelmarker*>(KwList_Word(markers, i));
            if (m && m->comment) GlobalFree(m->comment);
        }
        KwList_Destroy(markers);
    }
    if (meta) meta->Release();
    MediaPool_Release(pool, media);
    Media_SetLastError(media, S_OK, nullptr);
    return 2;
}

void MediaExplorer_FreeFileInfo(ExpSummaryRequest* block) {
    if (!block) return;
    FreeRegions(block->regions);
    block->regions = nullptr;
    if (block->own) KwList_Destroy(static_cast<tKWLIST*>(block->own));
    block->own = nullptr;
}

namespace {

// The file's reader as the properties sheet gets it: the FileIO reader, with the program's
// metadata source of the file (its loop information) beside it, which the readers do not offer.
class PropertiesReader final : public KwComObject<IKwMediaFile> {
public:
    PropertiesReader(IKwMediaFile* inner, RenderMetaSource* meta) : inner_(inner), meta_(meta) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IKwReadMeta && meta_) {
            IKwReadMeta* m = RenderMeta_Interface(meta_);
            m->AddRef();
            *out = m;
            return S_OK;
        }
        if (iid == IID_IKwMediaFile || iid == IID_IUnknown) return Answer(iid, out, IID_IKwMediaFile);
        return inner_->QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* count) override { return inner_->GetStreamCount(count); }
    HRESULT STDMETHODCALLTYPE GetStreamInfo(DWORD i, DWORD* type, WAVEFORMATEX* format) override {
        return inner_->GetStreamInfo(i, type, format);
    }
    HRESULT STDMETHODCALLTYPE OpenStream(DWORD i, REFIID iid, void** out) override { return inner_->OpenStream(i, iid, out); }

private:
    ~PropertiesReader() override {
        inner_->Release();
        if (meta_) {
            RenderMeta_Destruct(meta_);
            RenderMeta_Interface(meta_)->Release();
        }
    }
    IKwMediaFile* inner_;
    RenderMetaSource* meta_;
};

}  // namespace

IKwMediaFile* MediaExplorer_PropertiesReader(const char* path) {
    IKwFileIOManager* manager = Media_GetFileIOManager();
    if (!manager || !path) return nullptr;
    WCHAR wide[520] = {};
    KwMultiByteToWide(wide, path, 520);
    IKwMediaFile* inner = nullptr;
    if (FAILED(manager->OpenFile(wide, &inner)) || !inner) return nullptr;
    // The loop information as the media pool reads it from the file.
    RenderMetaSource* meta = nullptr;
    tKWMEDIAPOOL* pool = MediaPool_GetGlobal();
    tKWMEDIA* media = nullptr;
    if (SUCCEEDED(MediaPool_OpenMedia(pool, path, &media, KWPOOL_OPEN_NOREOPEN, nullptr)) && media) {
        MediaPool_AddRef(pool, media);
        const tKWMEDIASTREAM* audio = Media_GetFirstStreamOfType(media, KWSTREAM_AUDIO);
        if (audio && !audio->loopValid) Media_ReadLoopInfo(media);
        audio = Media_GetFirstStreamOfType(media, KWSTREAM_AUDIO);
        if (audio && audio->loopValid && (meta = RenderMeta_Construct()) != nullptr) {
            tKWLOOPCHUNK head{};
            static_assert(sizeof head == sizeof audio->loopHead, "loop head");
            std::memcpy(&head, audio->loopHead, sizeof head);
            RenderMeta_SetLoopInfo(meta, &head, nullptr);
        }
        MediaPool_Release(pool, media);
    }
    auto* reader = new (std::nothrow) PropertiesReader(inner, meta);
    if (!reader) {
        inner->Release();
        if (meta) {
            RenderMeta_Destruct(meta);
            RenderMeta_Interface(meta)->Release();
        }
        return nullptr;
    }
    reader->AddRef();
    return reader;
}

void MediaExplorer_ShowFileProperties(tKWLIST* files, HWND owner) {
    const ExpFileRecord* first = files && files->nItems == 1 ? ExpFileList_At(files, 0) : nullptr;
    if (!first) return;
    char path[260];
    MediaExplorer_ResolveShortcut(first->path, path);
    tKWFILEPROPINFO request{};
    request.mode = 0;
    request.pages = 1;
    request.path = path;
    request.caption = "File Properties";
    request.manager = Media_GetFileIOManager();
    request.reader = MediaExplorer_PropertiesReader(path);  // handed over to the sheet
    KwFileProperties(owner, &request, sizeof request);
}

BOOL MediaExplorer_PreviewNotify(const ExplorerNotify* n, LRESULT* answer) {
    if (!n) return FALSE;
    LRESULT result = 0;
    switch (n->hdr.code) {
        case EXPN_PREVIEWSTART:
            MediaExplorer_PreviewFile(reinterpret_cast<const char*>(n->data));
            break;
        case EXPN_PREVIEWSTOP:
            result = MediaExplorer_StopPreview(FALSE);
            break;
        case EXPN_SUMMARYWANTED:
            result = MediaExplorer_DescribeFile(reinterpret_cast<ExpSummaryRequest*>(n->data));
            break;
        case EXPN_SUMMARYSHOWN:
            MediaExplorer_FreeFileInfo(reinterpret_cast<ExpSummaryRequest*>(n->data));
            break;
        case EXPN_PREVIEWNEXT:
            MediaExplorer_RestartPreview(reinterpret_cast<ExplorerPreview*>(n->data));
            break;
        default:
            return FALSE;
    }
    if (answer) *answer = result;
    return TRUE;
}
