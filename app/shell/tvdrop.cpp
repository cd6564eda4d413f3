// Files dropped on the main track view (tvdrop.h). UI thread.
#include "app/shell/tvdrop.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/project/media/bgops.h"
#include "app/project/media/medialoop.h"
#include "app/project/media/mediapool.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/media_services.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/miditracks.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvsnap.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "platform/memory.h"

namespace {

constexpr LONG kActMediaDrop = 881;
constexpr LONG kActDropTrack = 43;
constexpr UINT kAddAsMenu = 125;
constexpr int kAddAsSubMenu = 5;
// The kernel error box's operation of a failed drop.
constexpr UINT_PTR kOpAddFiles = 3;
constexpr HRESULT kErrNothingDropped = static_cast<HRESULT>(0x8004E007u);

// The files the hover opened in the process-wide pool, released when the drag ends, and the
// first of them none could be read from (the classification takes such entries out of the
// list at the first move, so the drop learns of them here).
std::vector<std::string> g_hovered;
std::string g_unreadPath;
HRESULT g_unreadCode = S_OK;

tKWPROJECT* ViewProject(TrackViewWnd* view) {
    return view && view->project ? view->project : Project_GetCurrent();
}

bool IsProjectFileKind(LONG kind) {
    return kind == kOpenKindProject || kind == kOpenKindLegacyProject || kind == kOpenKindBackup;
}

void Remember(const OpenList* list) {
    for (const OpenListEntry& e : list->entries)
        if (std::find(g_hovered.begin(), g_hovered.end(), e.path) == g_hovered.end()) g_hovered.emplace_back(e.path);
}

void ReleaseHovered() {
    tKWMEDIAPOOL* pool = MediaPool_GetGlobal();
    for (const std::string& path : g_hovered) {
        tKWMEDIA* media = nullptr;
        if (pool && SUCCEEDED(MediaPool_FindMedia(pool, path.c_str(), &media)) && media)
            MediaPool_Release(pool, media, TRUE);
    }
    g_hovered.clear();
    g_unreadPath.clear();
    g_unreadCode = S_OK;
}

// The failure shown for a drop: the kernel's error box with the file as its detail.
void ShowDropError(HRESULT code, const char* path) {
    KwErrorHandler_MsgBox(g_app.frame, MB_ICONEXCLAMATION, kOpAddFiles, code, path ? path : "", FALSE);
}

DWORD StreamBit(DWORD type) {
    return type == KWSTREAM_AUDIO ? 1 : type == KWSTREAM_VIDEO ? 2 : type == KWSTREAM_MIDI ? 4 : 0;
}

// The first usable stream of a type: its index among the streams of that type, -1 none.
LONG FirstUsableStream(const tKWMEDIA* media, DWORD type, LONG* position) {
    LONG n = 0;
    for (LONG i = 0; i < Media_GetStreamCount(media); ++i) {
        const tKWMEDIASTREAM* s = Media_GetStream(media, i);
        if (s->type != type) continue;
        if (!(s->flags & KWSTREAM_CANNOTOPEN)) {
            if (position) *position = i;
            return n;
        }
        ++n;
    }
    return -1;
}

DragSet* BuildFileDragSet(OpenList* list, LONGLONG time) {
    const LONG n = OpenList_AddFilesToPool(list, nullptr, FALSE);
    if (n <= 0) return nullptr;
    DragSet* set = TvDrop_AllocDragSet(n);
    if (!set) return nullptr;
    DragSetItem* items = DragSet_Items(set);
    LONG next = 0;
    bool mediaSeen = false;
    for (size_t entry = 0; entry < list->entries.size(); ++entry) {
        const OpenListEntry& e = list->entries[entry];
        if (!mediaSeen && IsProjectFileKind(e.kind)) set->flags |= KWDS_PROJECTFIRST;
        if (!OpenList_IsMediaKind(e.kind)) continue;
        mediaSeen = true;
        tKWMEDIA* media = OpenList_FindPoolMedia(nullptr, e.path);
        if (!media) continue;
        for (int k = 0; k < 6 && next < n; ++k) {
            const DWORD type = OpenList_StreamTypeOrder(k);
            LONG position = -1;
            const LONG index = FirstUsableStream(media, type, &position);
            if (index < 0) continue;
            DragSetItem& it = items[next];
            it.itemIndex = next++;
            it.trackOffset = static_cast<LONG>(entry);
            // A stream mask the caller gave must name the stream.
            if (e.streamFlags && !(e.streamFlags & StreamBit(type))) {
                it.flags = KWDSI_SKIPPED;
                continue;
            }
            it.flags = KWDSI_STREAM;
            it.kind = static_cast<LONG>(type);
            it.streamIndex = index;
            if ((e.flags & kOpenEntryPlaced) && e.length >= 0) {
                it.regionStart = e.start;
                it.regionLength = it.length = e.length;
            } else {
                it.regionLength = -1;
                it.length = Media_GetStream(media, position)->length;
            }
            const size_t size = std::strlen(e.path) + 1;
            it.path = static_cast<char*>(GlobalAlloc(GPTR, size));
            if (it.path) std::memcpy(it.path, e.path, size);
        }
    }
    for (LONG i = next; i < n; ++i) items[i].flags = KWDSI_SKIPPED;
    set->dropTime = time;
    set->thickness = 0;
    set->focusItem = 0;
    return TvDrop_CompactDragSet(set);
}

LONG_PTR TrackMouse(TrackViewWnd* view, DragSet* set, bool chopper) {
    LONGLONG time = set->mouseTime;
    if (!(set->keyFlags & MK_SHIFT)) time = Snap_SnapEventEdge(view, nullptr, time, 0);
    if (time < 0) time = 0;
    set->mouseTime = time;
    TvPaint_DrawDragOutlines(view, set, nullptr);
    if (set->dropCode == 11)
        TvDrop_LayoutAtTop(view, set, time);
    else
        TvDrop_LayoutOnTracks(view, set, set->client.y, time);
    TvPaint_RedrawDragOutlines(view, set, nullptr);
    if (!chopper && set->count > 0) {
        const LONG index = DragSet_Items(set)[0].targetIndex;
        if (set->dropCode == 10)
            TrackList_ShowDropOnTrackMark(view, index);
        else
            TrackList_ShowDropInsertMark(view, index);
    }
    return kTvDropTaken;
}

void Record(DragSet* set, POINT screen, POINT client, int code, LONGLONG time) {
    set->keyFlags = GetKeyState(VK_SHIFT) < 0 ? MK_SHIFT : 0;
    set->mouseTime = time;
    set->screen = screen;
    set->client = client;
    set->dropCode = code;
}

bool HasAudioFile(const OpenList* list) {
    for (const OpenListEntry& e : list->entries)
        if (e.kind == kOpenKindAudio || e.kind == kOpenKindAudioVideo || ((e.streamFlags & 1) && OpenList_IsMediaKind(e.kind)))
            return true;
    return false;
}

// The Add-as menu: 0 cancelled, else 0x80000000 | the choice bits.
DWORD AskAddAs(TrackViewWnd* view, POINT screen) {
    const TrackViewMenuServices* menus = TrackView_GetMenuServices();
    if (!menus || !menus->loadPopup || !menus->track) return 0;
    HMENU menu = menus->loadPopup(kAddAsMenu, kAddAsSubMenu);
    if (!menu) return 0;
    switch (menus->track(view->hwnd, menu, &screen, 0)) {
        case kCmdAddAsLoop: return 0x80000000u | 1;
        case kCmdAddAsOneShot: return 0x80000000u | 2;
        case kCmdAddAsBeatMapped: return 0x80000000u | 4;
        case kCmdAddAsDetect: return 0x80000000u;
        default: return 0;
    }
}

LONG_PTR MediaDrop(TrackViewWnd* view, OpenList* list, POINT screen, POINT client, DWORD hit, int phase) {
    const int code = TvDrop_DropCodeForHit(hit);
    const LONGLONG time = TvDrop_XToTime(client.x, view);
    switch (phase) {
        case kTvDropOver: {
            if (code == 0) {
                TvPaint_DrawDragOutlines(view, view->dragSet, nullptr);
                return kTvDropRefused;
            }
            if (!view->dragSet) {
                if (!list || list->entries.empty()) return kTvDropRefused;
                view->dragSet = BuildFileDragSet(list, time);
                if (!view->dragSet) return kTvDropRefused;
            }
            Record(view->dragSet, screen, client, code, time);
            return TrackMouse(view, view->dragSet, false);
        }
        case kTvDropRight: {
            if (!view->dragSet) return 0;
            if (code == 0) {
                TvDrop_EndDrag(view);
                return kTvDropRefused;
            }
            Record(view->dragSet, screen, client, code, time);
            TrackMouse(view, view->dragSet, false);
            const DWORD answer = list && HasAudioFile(list) ? AskAddAs(view, screen) : 0;
            LONG_PTR result = 0;
            if (answer) {
                DragSet* set = view->dragSet;
                DWORD choice = (set->flags & KWDS_PROJECTFIRST) ? 8 : 0;
                choice |= answer & 7;
                set->flags = choice;
                TvPaint_RedrawDragOutlines(view, set, nullptr);
                result = SUCCEEDED(TrkDropFile_DropFiles(view, list, set, nullptr, &set->flags)) ? 1 : 0;
            }
            TvDrop_EndDrag(view);
            return result;
        }
        default: {
            DragSet* set = view->dragSet;
            LONG_PTR result = kTvDropRefused;
            if (code != 0 && set) {
                Record(set, screen, client, code, time);
                HRESULT hr;
                if (code == 10 && set->count == 1)
                    hr = TrkDropFile_ReplaceTrackMedia(view, list, set, nullptr);
                else
                    hr = TrkDropFile_DropFiles(view, list, set, nullptr, nullptr);
                result = SUCCEEDED(hr) ? 1 : 0;
            }
            TvDrop_EndDrag(view);
            return result;
        }
    }
}

// Keeps only local files; the rest never reach the pool or a track.
void KeepLocalFiles(OpenList* list) {
    auto& v = list->entries;
    v.erase(std::remove_if(v.begin(), v.end(), [](const OpenListEntry& e) { return !TvDrop_IsLocalPath(e.path); }),
            v.end());
}

// Appends one whole UTF-8 character at p (its length back), or -1 for a bad sequence.
int Utf8Length(const unsigned char* p) {
    const unsigned c = p[0];
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : -1;
    if (n <= 1 || c == 0xC0 || c == 0xC1 || c > 0xF4) return n == 1 ? 1 : -1;
    for (int i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return -1;
    return n;
}

HRESULT FailureOf(HRESULT hr) {
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

BOOL TvDrop_IsLocalPath(const char* path) {
    if (!path || path[0] != '/' || path[1] == '/') return FALSE;
    return std::strstr(path, "://") ? FALSE : TRUE;
}

void TvDrop_TrackNameFromPath(const char* path, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!path) return;
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    const size_t length = dot && dot != name ? static_cast<size_t>(dot - name) : std::strlen(name);
    int used = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    for (size_t i = 0; i < length;) {
        int n = Utf8Length(p + i);
        if (n > 0 && i + static_cast<size_t>(n) > length) n = -1;
        const char* piece = reinterpret_cast<const char*>(p + i);
        int pieceLength = n;
        if (n < 0) {
            piece = "?";  // a byte that is no character stands as one mark
            pieceLength = 1;
            n = 1;
        } else if (n == 1 && (p[i] < 0x20 || p[i] == 0x7F)) {
            i += 1;
            continue;
        }
        if (used + pieceLength >= size) break;
        std::memcpy(out + used, piece, static_cast<size_t>(pieceLength));
        used += pieceLength;
        i += static_cast<size_t>(n);
    }
    out[used] = 0;
}

int TvDrop_DropCodeForHit(DWORD hitCode) {
    const DWORD pane = (hitCode >> 16) & 15;
    if (pane == 0) return TvEdit_ClassifyHitCode(hitCode & 0xFFFF);
    if (pane == 1) return TvEdit_HitTypeToCursorKind(hitCode);
    if ((pane >= 4 && pane <= 8) || (pane >= 11 && pane <= 13)) return 11;
    return 0;
}

void TvDrop_EndDrag(TrackViewWnd* view) {
    if (view) {
        TvPaint_DrawDragOutlines(view, view->dragSet, nullptr);
        TvPaint_FreeDragSet(&view->dragSet);
        TrackList_ShowDropInsertMark(view, -1);
    }
    ReleaseHovered();
}

LONG_PTR TvDrop_OnDrop(TrackViewWnd* view, OpenList* list, int x, int y, int phase) {
    if (g_app.flags & kAppDropsRefused) {
        if (phase != kTvDropOver) TvDrop_EndDrag(view);
        return kTvDropRefused;
    }
    if (!view || !view->hwnd) return phase == kTvDropOver ? kTvDropRefused : 0;
    if (phase == kTvDropLeave) {
        TvDrop_EndDrag(view);
        return 0;
    }
    if (phase != kTvDropOver && phase != kTvDropRight && phase != kTvDropLeft) return 0;
    const POINT screen{x, y};
    POINT client = screen;
    ScreenToClient(view->hwnd, &client);
    DWORD kinds = 0;
    if (list) {
        KeepLocalFiles(list);
        Remember(list);
        for (const OpenListEntry& e : list->entries)
            if (g_unreadPath.empty() || (FAILED(e.result) && SUCCEEDED(g_unreadCode))) {
                g_unreadCode = FAILED(e.result) ? e.result : kErrNothingDropped;
                g_unreadPath = e.path;
            }
        OpenList_Classify(list, TRUE, &kinds, TRUE);
    }
    const std::string unreadPath = g_unreadPath;
    const HRESULT unreadCode = g_unreadCode;
    const LONG left = view->trackArea.pane.rect.left;
    if (client.x >= left - 4 && client.x < left) client.x = left;
    const DWORD hit = TrackView_HitTest(view, client.x, client.y);
    // Plug-ins, packages and chopper selections are not taken here yet.
    if (kinds & (OpenList_KindBit(kOpenKindPlugIn) | OpenList_KindBit(kOpenKindPackage) |
                 OpenList_KindBit(kOpenKindChopper)))
        return phase == kTvDropOver ? kTvDropRefused : 0;
    const bool drop = phase != kTvDropOver;
    const bool hadSet = view->dragSet != nullptr;
    const LONG_PTR result = MediaDrop(view, list, screen, client, hit, phase);
    // Files none of which could be taken: the drop says why.
    if (drop && !hadSet && !unreadPath.empty()) ShowDropError(unreadCode, unreadPath.c_str());
    return result;
}

void TvDrop_UpdateEventsEnd(tKWTRACK* track, TrackViewWnd* view) {
    if (!track || !view) return;
    const LONGLONG end = track->trackType == KWTRACKTYPE_ONESHOT ? Track_GetOneShotMediaTicks(track, nullptr, 0, TRUE)
                                                          : Track_GetMediaLengthTicks(track);
    if (end > view->extentEnd) view->extentEnd = end;
    if (tKWPROJECT* p = track->project) Project_SetChanged(p, 0x400000);
}

HRESULT TrkDropFile_MakeDropTrack(TrackViewWnd* view, tKWPROJECT* p, DWORD kind, LONG index, tKWTRACK** out,
                                  LONG* outIndex, const char* path, BOOL select) {
    if (out) *out = nullptr;
    if (kind == KWSTREAM_VIDEO) return E_FAIL;
    if (!p) return E_POINTER;
    char name[KWTRACK_NAME_MAX];
    TvDrop_TrackNameFromPath(path, name, sizeof name);
    tKWTRACK* t = nullptr;
    HRESULT hr;
    {
        ProjectWriteLock lock(p);
        hr = Project_CreateTrack(&t, p, kind, std::min(index, Project_GetTrackCount(p)), name);
    }
    if (FAILED(hr) || !t) return FailureOf(hr);
    const LONG number = Project_FindTrackIndex(p, t);
    if (select && view) TrackList_SelectTrack(view, number, 0, FALSE);
    Undo_Begin(p, kActDropTrack, "DDSMakeDropTrack");
    Undo_SaveTrack(p, t, KWUNDO_TRACKADDED, FALSE);
    Undo_SetChanged(p);
    Undo_End(p, FALSE);
    if (out) *out = t;
    if (outIndex) *outIndex = number;
    if (view) TrackView_RecalcTimeExtent(view);
    return S_OK;
}

HRESULT TrkDropFile_SetTrackMedia(tKWMEDIA* media, LONG streamIndex, tKWTRACK* track, DWORD typeFlags) {
    if (!media || !track) return E_POINTER;
    if (track->kind == KWTRACK_MIDI) {
        HRESULT hr = Cmd_ReplaceTrackMedia(track, media, KWTRACKTYPE_MIDIFILE, nullptr, FALSE, FALSE);
        if (FAILED(hr)) return hr;
        if (media->flags & KWMEDIA_OFFLINE) return kErrNothingDropped;
        return Track_AttachMidiObject(track);
    }
    if (track->kind != KWTRACK_AUDIO) return S_OK;
    // The file's loop information decides the type; the pool's open does not read it.
    tKWMEDIASTREAM* audio = Media_GetStreamOfType(media, KWSTREAM_AUDIO, streamIndex);
    if (audio && !audio->loopValid) Media_ReadLoopInfo(media);
    LONG type = KWTRACKTYPE_ONESHOT;
    BOOL noLoopInfo = FALSE;
    if (typeFlags & 1) {
        type = KWTRACKTYPE_LOOP;
    } else if (typeFlags & 2) {
        type = KWTRACKTYPE_ONESHOT;
    } else {
        MediaServices_GetDefaultTrackType(media, &type, &noLoopInfo);
    }
    if (typeFlags & 4) {
        type = KWTRACKTYPE_BEATMAPPED;
        LONG detected = 0;
        MediaServices_GetDefaultTrackType(media, &detected, &noLoopInfo);
    }
    HRESULT hr = Cmd_ReplaceTrackMedia(track, media, static_cast<DWORD>(type), nullptr, FALSE, FALSE);
    if (FAILED(hr)) return hr;
    if (type == KWTRACKTYPE_BEATMAPPED && Prefs_Get()->preservePitchBeatmapped) {
        ProjectWriteLock lock(track->project);
        track->flags |= KWTRACK_FLAG_PRESERVEPITCH;
    }
    if (audio) {
        BgOps_WaitUntilIdle();  // the media job above
        if (Media_IsStreamOffline(audio)) return kErrNothingDropped;
    }
    if (type == KWTRACKTYPE_BEATMAPPED && noLoopInfo) return (typeFlags & 4) ? 101 : 100;
    return S_OK;
}

HRESULT TrkDropFile_DropFiles(TrackViewWnd* view, OpenList* list, DragSet* set, const LONG* typeFilter,
                              const DWORD* typeChoice) {
    tKWPROJECT* p = ViewProject(view);
    if (!p) return E_UNEXPECTED;
    HRESULT hr = Undo_Begin(p, kActMediaDrop, "DropOpDrop");
    if (FAILED(hr)) {
        Undo_End(p, TRUE);
        return hr;
    }
    const DWORD filter = typeFilter && *typeFilter ? static_cast<DWORD>(*typeFilter) : 0xFFFFFFFFu;
    const DWORD choice = typeChoice ? *typeChoice : 0;
    DragSetItem* items = set ? DragSet_Items(set) : nullptr;
    for (LONG i = 0; set && i < set->count; ++i) {
        const LONG kind = items[i].kind;
        const DWORD bit = kind == 2 ? 1 : kind == 3 ? 2 : kind == 4 ? 4 : 0;
        if (!(filter & bit)) items[i].flags |= KWDSI_SKIPPED;
    }
    const LONG added = list ? OpenList_AddFilesToPool(list, p, TRUE) : 0;
    if (added <= 0 || !set) {
        // Nothing was added: no success is claimed for a drop that made nothing.
        Undo_End(p, TRUE);
        const char* path = list && !list->entries.empty() ? list->entries.front().path : "";
        ShowDropError(kErrNothingDropped, path);
        return kErrNothingDropped;
    }
    if (set->flags & KWDS_PROJECTFIRST)
        for (LONG i = 0; i < set->count; ++i) {
            items[i].targetTrack = nullptr;
            items[i].event = nullptr;
        }
    LONG made = 0;
    HRESULT failure = S_OK;
    std::string failedPath;
    for (LONG i = 0; i < set->count; ++i) {
        DragSetItem& it = items[i];
        if (it.flags & KWDSI_SKIPPED) continue;
        tKWMEDIA* media = OpenList_FindPoolMedia(p, it.path);
        HRESULT step = media ? S_OK : kErrNothingDropped;
        if (SUCCEEDED(step) && it.kind == static_cast<LONG>(KWSTREAM_VIDEO)) {
            it.flags |= KWDSI_SKIPPED;  // the project video is not shown by this program yet
            continue;
        }
        tKWTRACK* t = nullptr;
        if (SUCCEEDED(step) && it.kind == static_cast<LONG>(KWSTREAM_MIDI)) {
            step = Project_InsertMidiFileTrack(p, media, it.targetIndex, &t);
            if (SUCCEEDED(step) && t) {
                Undo_Begin(p, kActDropTrack, "DDSMakeDropTrack");
                Undo_SaveTrack(p, t, KWUNDO_TRACKADDED, FALSE);
                it.targetTrack = t;
                it.trackNumber = Project_FindTrackIndex(p, t);
                TvDrop_UpdateEventsEnd(t, view);
                Undo_SetChanged(p);
                Undo_End(p, FALSE);
                ++made;
            }
        } else if (SUCCEEDED(step)) {
            LONG number = -1;
            step = TrkDropFile_MakeDropTrack(view, p, static_cast<DWORD>(it.kind), it.targetIndex, &t, &number, it.path,
                                             FALSE);
            if (FAILED(step)) {
                it.flags |= KWDSI_SKIPPED;
            } else {
                it.targetTrack = t;
                it.trackNumber = number;
                const DWORD flags = ((it.flags & KWDSI_VIDEOAUDIO) ? 2 : 0) | (choice & 7);
                step = TrkDropFile_SetTrackMedia(media, it.streamIndex, t, flags);
                if (FAILED(step)) {
                    ProjectWriteLock lock(p);
                    Project_RemoveTrack(p, t, TRUE);
                    it.targetTrack = nullptr;
                } else {
                    if (step == 100 || step == 101) {
                        LONG oneShot = 1;
                        if (Prefs_Get()->autoBeatmapper) oneShot = BeatMapper_RunWizard(view ? view->hwnd : nullptr, t, step == 100);
                        if (oneShot) Cmd_SetTrackType(t, KWTRACKTYPE_ONESHOT, nullptr, FALSE);
                        step = S_OK;
                    }
                    TvDrop_UpdateEventsEnd(t, view);
                    ++made;
                }
            }
        }
        if (FAILED(step)) {
            failure = step;
            failedPath = it.path ? it.path : "";
        }
    }
    if (made > 0) Undo_SetChanged(p);
    Undo_End(p, FALSE);
    if (view) {
        if (view->stateFlags & KWTV_FROZEN) TrackView_EndFrozenPaint(view);
        TrackView_Invalidate(view, 0x7FFF);
    }
    if (FAILED(failure)) {
        ShowDropError(failure, failedPath.c_str());
        return failure;
    }
    return made > 0 ? S_OK : kErrNothingDropped;
}

HRESULT TrkDropFile_ReplaceTrackMedia(TrackViewWnd* view, OpenList* list, DragSet* set, const LONG* typeFilter) {
    tKWPROJECT* p = ViewProject(view);
    if (!p || !set || set->count < 1) return E_FAIL;
    DragSetItem& it = DragSet_Items(set)[0];
    const DWORD filter = typeFilter && *typeFilter ? static_cast<DWORD>(*typeFilter) : 0xFFFFFFFFu;
    const DWORD bit = it.kind == 2 ? 1 : it.kind == 3 ? 2 : it.kind == 4 ? 4 : 0;
    if (!(filter & bit)) it.flags |= KWDSI_SKIPPED;
    if (set->flags & KWDS_PROJECTFIRST) it.targetTrack = nullptr;
    if ((it.flags & KWDSI_SKIPPED) || !it.targetTrack || !it.path) return S_FALSE;
    (void)list;
    tKWMEDIA* media = nullptr;
    HRESULT hr = MediaPool_OpenMedia(MediaPool_GetGlobal(), it.path, &media, 0, nullptr);
    if (FAILED(hr) || !media) return FailureOf(hr);
    if (media != it.targetTrack->media)
        hr = Cmd_ReplaceTrackMedia(it.targetTrack, media, it.targetTrack->trackType, nullptr, TRUE, TRUE);
    MediaPool_Release(MediaPool_GetGlobal(), media, FALSE);
    return hr;
}

HRESULT TrkDropFile_MakeTracksForMedia(TrackViewWnd* view, tKWPROJECT* p, tKWMEDIA* media, LONG index,
                                       DWORD streamMask, tKWTRACK** first) {
    if (first) *first = nullptr;
    if (!p || !media) return E_POINTER;
    const DWORD mask = streamMask ? streamMask : 7;
    if (OpenList_CountTracksForStreams(media, mask, TRUE) <= 0) return 1;
    HRESULT hr = S_OK;
    for (int k = 0; k < 6; ++k) {
        const DWORD type = OpenList_StreamTypeOrder(k);
        if (!(StreamBit(type) & mask) || type == KWSTREAM_VIDEO) continue;
        const LONG stream = FirstUsableStream(media, type, nullptr);
        if (stream < 0) continue;
        tKWTRACK* t = nullptr;
        if (type == KWSTREAM_MIDI) {
            hr = Project_InsertMidiFileTrack(p, media, index, &t);
            if (FAILED(hr)) break;
            Undo_Begin(p, kActDropTrack, "DDSMakeDropTrack");
            Undo_SaveTrack(p, t, KWUNDO_TRACKADDED, FALSE);
            Undo_SetChanged(p);
            Undo_End(p, FALSE);
        } else {
            LONG number = -1;
            hr = TrkDropFile_MakeDropTrack(view, p, type, index, &t, &number, media->fileName, FALSE);
            if (FAILED(hr)) break;
            hr = TrkDropFile_SetTrackMedia(media, stream, t, 0);
            if (FAILED(hr)) {
                ProjectWriteLock lock(p);
                Project_RemoveTrack(p, t, TRUE);
                break;
            }
            if (hr == 100 || hr == 101) {
                if (!Prefs_Get()->autoBeatmapper || BeatMapper_RunWizard(view ? view->hwnd : nullptr, t, hr == 100))
                    Cmd_SetTrackType(t, KWTRACKTYPE_ONESHOT, nullptr, FALSE);
                hr = S_OK;
            }
        }
        if (first && !*first) *first = t;
        TvDrop_UpdateEventsEnd(t, view);
        if (view) TrackList_EnsureTrackVisible(view, Project_FindTrackIndex(p, t), FALSE);
        ++index;
    }
    return hr;
}

HRESULT TrkDropFile_MakeNewTrackFromFile(TrackViewWnd* view, tKWPROJECT* p, const char* path, LONG index,
                                         tKWTRACK** out) {
    if (out) *out = nullptr;
    if (!p || !path || !path[0]) return E_INVALIDARG;
    if (!TvDrop_IsLocalPath(path)) return E_ACCESSDENIED;
    HRESULT hr = Undo_Begin(p, kActDropTrack, "TrkDropFile_MakeNewTrackFromFile");
    if (FAILED(hr)) {
        Undo_End(p, TRUE);
        return hr;
    }
    Undo_SaveMedia(p, KWUNDO_MEDIAPOOL, nullptr);
    tKWMEDIA* media = nullptr;
    hr = OpenList_AddMediaToPool(path, p, &media, TRUE);
    if (SUCCEEDED(hr) && !media) hr = kErrNothingDropped;
    tKWTRACK* first = nullptr;
    if (SUCCEEDED(hr))
        hr = TrkDropFile_MakeTracksForMedia(view, p, media, index < 0 ? Project_GetTrackCount(p) : index, 0, &first);
    if (FAILED(hr) || hr == 1) {
        if (media) MediaPool_Release(&p->mediaPool, media, TRUE);
        Undo_End(p, FAILED(hr));
        return FAILED(hr) ? hr : kErrNothingDropped;
    }
    Undo_SetChanged(p);
    Undo_End(p, FALSE);
    if (out) *out = first;
    return S_OK;
}

HRESULT TrkDropFile_AddFileToProject(OpenListEntry* entry, LONG) {
    if (!entry) return E_POINTER;
    tKWPROJECT* p = Project_GetCurrent();
    if (!p) return E_UNEXPECTED;
    if (!TvDrop_IsLocalPath(entry->path)) return E_ACCESSDENIED;
    tKWMEDIA* media = nullptr;
    HRESULT hr = OpenList_AddMediaToPool(entry->path, p, &media, TRUE);
    if (SUCCEEDED(hr) && !media) hr = kErrNothingDropped;
    if (FAILED(hr)) return hr;
    TrackViewWnd* view = TrackView_GetMainView();
    hr = TrkDropFile_MakeTracksForMedia(view, p, media, Project_GetTrackCount(p), 0, nullptr);
    if (FAILED(hr) || hr == 1) MediaPool_Release(&p->mediaPool, media, TRUE);
    return hr;
}

namespace {
HRESULT ServiceMakeNewTrackFromFile(tKWPROJECT* project, const char* path, tKWTRACK** out) {
    TrackViewWnd* view = TrackView_GetMainView();
    if (view && ViewProject(view) != project) view = nullptr;
    return TrkDropFile_MakeNewTrackFromFile(view, project, path, -1, out);
}
}  // namespace

void TvDrop_InstallServices() {
    tKWVIEWSERVICES services = {};
    services.makeNewTrackFromFile = ServiceMakeNewTrackFromFile;
    ViewServices_Install(&services);
}
