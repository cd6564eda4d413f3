// Files dropped on the main track view (tvdrop.h). UI thread.
#include "app/shell/tvdrop.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/fxchain/plugintree.h"
#include "app/project/media/bgops.h"
#include "app/project/media/medialoop.h"
#include "app/render/loopinfo.h"
#include "app/project/media/mediapool.h"
#include "app/project/media/videolist.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/eventedit.h"
#include "app/project/model/fxblocks.h"
#include "app/project/model/media_services.h"
#include "app/project/model/midi_services.h"
#include "app/project/model/miditracks.h"
#include "app/project/model/project.h"
#include "app/project/model/plugin_services.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/track.h"
#include "app/project/model/trackfx.h"
#include "app/project/model/undo_services.h"
#include "app/project/model/view_services.h"
#include "app/project/undo/undostore.h"
#include "app/chopper/chopper.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/shell/standins.h"
#include "app/shell/trackcmds.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmouse.h"
#include "app/trackview/tvsnap.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/plugins/fxpackages.h"
#include "kernel/plugins/pluginlist.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

// Turns what is dragged over the main track view into tracks, events, the project's video or track
// FX. TvDrop_OnDrop receives the phases of a drag, drops files that are not local, classifies the
// rest and passes them to the package, plug-in, chopper or media handler. The media and chopper
// handlers build a DragSet on the first move over a target and keep it in the view; later moves
// place its items, and the drop reads its targets from there, so those two need a move before the
// drop. The project edits are separate functions that also serve callers without a drag.
// TvDrop_EndDrag frees the set, the marks and the files opened by hovering.
constexpr LONG kActMediaDrop = 881;
constexpr LONG kActDropTrack = 43;
constexpr UINT kAddAsMenu = 125;
constexpr int kAddAsSubMenu = 5;
// The kernel error box's operation of a failed drop.
constexpr UINT_PTR kOpAddFiles = 3;
constexpr HRESULT kErrNothingDropped = static_cast<HRESULT>(0x8004E007u);
// Plug-in drops: the actions of their undo steps, the error box's operations and codes.
constexpr LONG kActTrackFxChain = 865;
constexpr LONG kActTrackFxDrop = 866;
constexpr UINT_PTR kOpFxPackage = 3;
constexpr UINT_PTR kOpPlugInsAdded = 25;
constexpr HRESULT kErrNotTrackPlugIn = static_cast<HRESULT>(0x8004E02Fu);
constexpr HRESULT kErrWrongMediaType = static_cast<HRESULT>(0x8004E030u);
constexpr HRESULT kErrPackageLoad = static_cast<HRESULT>(0x8004E031u);
// The 0x100 bit is MB_DEFBUTTON2, so the second button is preselected. The package drop acts on
// IDYES and KWID_DELETE; another answer leaves the track's chain as it was.
constexpr unsigned kYesNoDeleteNoDefault = 11 | MB_ICONEXCLAMATION | 0x100;
constexpr const char* kTextNotTrackPlugIn =
    "Plug-in: '%s' failed to load because it does not support the Vantorel track plug-in interface.";
constexpr const char* kTextNoPackagePlugIns = "No plug-ins from the package succeeded in loading.";
// Project change bit of a track's FX chain.
constexpr DWORD kChgTrackFx = 0x1000000;
constexpr LONG kActAddEvent = 49;

// The files the hover opened in the process-wide pool, released when the drag ends, and the
// first of them none could be read from (the classification takes such entries out of the
// list at the first move, so the drop learns of them here).
std::vector<std::string> g_hovered;
// These two are cleared by ReleaseHovered at the end of a drag, so TvDrop_OnDrop copies them
// before it runs a handler.
std::string g_unreadPath;
HRESULT g_unreadCode = S_OK;
// The lane an FX drag over the view highlights (empty: none), and the view it is drawn in.
RECT g_fxHighlight = {};
HWND g_fxHighlightWindow = nullptr;

// Kinds an in-program drag gives its entries: they name no file.
bool IsDragKind(LONG kind) {
    // For these kinds the path is meaningless: the local-path filter lets them through and they
    // are not remembered as hovered files. Their data comes in the entry's description instead.
    return kind == kOpenKindPlugIn || kind == kOpenKindPackage || kind == kOpenKindChopper;
}

// A view without a project of its own works on the current project. The result is null when there
// is neither, so the edits test it.
tKWPROJECT* ViewProject(TrackViewWnd* view) {
    return view && view->project ? view->project : Project_GetCurrent();
}

bool IsProjectFileKind(LONG kind) {
    return kind == kOpenKindProject || kind == kOpenKindLegacyProject || kind == kOpenKindBackup;
}

// Must run before OpenList_Classify, which may take entries out of the list. A path is stored once
// although each move brings the list again, and it is kept as a copy that outlives the list.
void Remember(const OpenList* list) {
    for (const OpenListEntry& e : list->entries)
        if (!IsDragKind(e.kind) && std::find(g_hovered.begin(), g_hovered.end(), e.path) == g_hovered.end()) g_hovered.emplace_back(e.path);
}

// The hover takes no use of what it opened: what nobody took up since (no use in any pool,
// in no project's pool) leaves the process-wide pool again. The pool changes under the current
// project's writer lock, as the background worker's changes do.
void ReleaseHovered() {
    tKWMEDIAPOOL* pool = MediaPool_GetGlobal();
    if (pool && !g_hovered.empty()) {
        // The pointer is kept so that the unlock goes to the very project that was locked. Without
        // a current project the pool is changed with no lock.
        tKWPROJECT* locked = Project_GetCurrent();
        if (locked) Project_Lock(locked, 1);
        for (const std::string& path : g_hovered) {
            MediaPoolNode* node = MediaPool_FindNode(pool, path.c_str());
            // A count above zero means that a drop or another user took the media up after the
            // hover, so the node has to stay.
            if (node && !MediaPool_IsEnd(node) && node->useCount == 0) MediaPool_RemoveNode(pool, node);
        }
        if (locked) Project_Unlock(locked, 1);
    }
    g_hovered.clear();
    g_unreadPath.clear();
    g_unreadCode = S_OK;
}

// The failure shown for a drop: the kernel's error box with the file as its detail.
void ShowDropError(HRESULT code, const char* path) {
    KwErrorHandler_MsgBox(g_app.frame, MB_ICONEXCLAMATION, kOpAddFiles, code, path ? path : "", FALSE);
}

// These bits are used by an entry's streamFlags, the drop's type filter and the stream mask of
// TrkDropFile_MakeTracksForMedia. Another type gives 0, which no mask matches.
DWORD StreamBit(DWORD type) {
    return type == KWSTREAM_AUDIO ? 1 : type == KWSTREAM_VIDEO ? 2 : type == KWSTREAM_MIDI ? 4 : 0;
}

// The first usable stream of a type: its index among the streams of that type, -1 none.
LONG FirstUsableStream(const tKWMEDIA* media, DWORD type, LONG* position) {
    // Two numbers come out: the result counts within the type, position counts over the whole
    // media. With the streams video, unopenable audio, good audio, a search for audio returns 1
    // and sets position to 2.
    LONG n = 0;
    for (LONG i = 0; i < Media_GetStreamCount(media); ++i) {
        const tKWMEDIASTREAM* s = Media_GetStream(media, i);
        if (s->type != type) continue;
        if (!(s->flags & KWSTREAM_CANNOTOPEN)) {
            if (position) *position = i;
            return n;
        }
        // A stream that cannot be opened still counts, because Media_GetStreamOfType is later
        // given this number together with the type.
        ++n;
    }
    return -1;
}

// Opens the listed files in the process-wide pool and makes an item for each usable stream found.
// The number of streams the pool reports sizes the set, so next must stay below n. Null when
// nothing could be opened or memory ran out; the hover is then refused.
DragSet* BuildFileDragSet(OpenList* list, LONGLONG time) {
    // The process-wide pool is read as the background worker changes it: under the writer lock.
    ProjectWriteLock lock(Project_GetCurrent());
    const LONG n = OpenList_AddFilesToPool(list, nullptr, FALSE);
    if (n <= 0) return nullptr;
    DragSet* set = TvDrop_AllocDragSet(n);
    if (!set) return nullptr;
    DragSetItem* items = DragSet_Items(set);
    LONG next = 0;
    bool mediaSeen = false;
    for (size_t entry = 0; entry < list->entries.size(); ++entry) {
        const OpenListEntry& e = list->entries[entry];
        // Set only when a project file stands before the first media file in the list: project
        // then wave sets it, wave then project does not. The drop then forgets the target tracks
        // found while hovering.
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
            // The entry's number, not the item's, so the streams of one file share an offset.
            it.trackOffset = static_cast<LONG>(entry);
            // A stream mask the caller gave must name the stream.
            if (e.streamFlags && !(e.streamFlags & StreamBit(type))) {
                it.flags = KWDSI_SKIPPED;
                continue;
            }
            // The slot was already taken above, so a stream the mask leaves out stays in the set
            // as a skipped item instead of shifting the numbering.
            it.flags = KWDSI_STREAM;
            it.kind = static_cast<LONG>(type);
            it.streamIndex = index;
            if ((e.flags & kOpenEntryPlaced) && e.length >= 0) {
                // An entry that stands for a part of a file brings its own start and length; the
                // drop makes one event from them.
                it.regionStart = e.start;
                it.regionLength = it.length = e.length;
            } else {
                // Minus one says that the whole file was dropped. TrkDropFile_DropFiles tests for
                // it and then adds no region event.
                it.regionLength = -1;
                // Media_GetStream takes the number over all streams, hence position here while the
                // item keeps index.
                it.length = Media_GetStream(media, position)->length;
            }
            const size_t size = std::strlen(e.path) + 1;
            // The item has its own copy of the path because the set lives on through later phases,
            // which bring the list in anew.
            it.path = static_cast<char*>(GlobalAlloc(GPTR, size));
            if (it.path) std::memcpy(it.path, e.path, size);
        }
    }
    // Fewer usable streams than the pool counted leave slots at the end; they are marked before
    // the set is compacted.
    for (LONG i = next; i < n; ++i) items[i].flags = KWDSI_SKIPPED;
    set->dropTime = time;
    set->thickness = 0;
    set->focusItem = 0;
    return TvDrop_CompactDragSet(set);
}

// Places the set under the pointer and shows the result; moves and the right-button drop share it.
// The order matters: the first outline call runs while the items still have their old places, then
// the layout moves them, then the outlines are drawn anew.
LONG_PTR TrackMouse(TrackViewWnd* view, DragSet* set, bool chopper) {
    LONGLONG time = set->mouseTime;
    // Holding Shift drops freely. Otherwise the time snaps as an event's edge does, and a pointer
    // or snap before the start of the project is held at 0.
    if (!(set->keyFlags & MK_SHIFT)) time = Snap_SnapEventEdge(view, nullptr, time, 0);
    if (time < 0) time = 0;
    set->mouseTime = time;
    TvPaint_DrawDragOutlines(view, set, nullptr);
    // Code 11 comes from panes that have no tracks under the pointer, so there is no row to lay
    // the items out on.
    if (set->dropCode == 11)
        TvDrop_LayoutAtTop(view, set, time);
    else
        TvDrop_LayoutOnTracks(view, set, set->client.y, time);
    TvPaint_RedrawDragOutlines(view, set, nullptr);
    // The chopper is left out because its handler has already chosen between showing and hiding
    // the insert mark.
    if (!chopper && set->count > 0) {
        const LONG index = DragSet_Items(set)[0].targetIndex;
        // Code 10 is a drop onto a track, which replaces its media when the set has one item, so
        // the track itself is marked. Other codes mark the gap where new tracks would go.
        if (set->dropCode == 10)
            TrackList_ShowDropOnTrackMark(view, index);
        else
            TrackList_ShowDropInsertMark(view, index);
    }
    return kTvDropTaken;
}

// Shift is read from the keyboard because the pane's drop call brings a position and a phase but
// no key state.
void Record(DragSet* set, POINT screen, POINT client, int code, LONGLONG time) {
    set->keyFlags = GetKeyState(VK_SHIFT) < 0 ? MK_SHIFT : 0;
    set->mouseTime = time;
    set->screen = screen;
    set->client = client;
    set->dropCode = code;
}

// Decides whether a right-button drop asks for a track type: the answer matters to audio tracks
// only, as MIDI and video ignore it. Bit 1 of streamFlags is audio, as in StreamBit.
bool HasAudioFile(const OpenList* list) {
    for (const OpenListEntry& e : list->entries)
        if (e.kind == kOpenKindAudio || e.kind == kOpenKindAudioVideo || ((e.streamFlags & 1) && OpenList_IsMediaKind(e.kind)))
            return true;
    return false;
}

// The Add-as menu: 0 cancelled, else 0x80000000 | the choice bits.
DWORD AskAddAs(TrackViewWnd* view, POINT screen) {
    const TrackViewMenuServices* menus = TrackView_GetMenuServices();
    // Without the menu services the question counts as cancelled, and the right-button drop then
    // makes nothing.
    if (!menus || !menus->loadPopup || !menus->track) return 0;
    HMENU menu = menus->loadPopup(kAddAsMenu, kAddAsSubMenu);
    if (!menu) return 0;
    switch (menus->track(view->hwnd, menu, &screen, 0)) {
        case kCmdAddAsLoop: return 0x80000000u | 1;
        case kCmdAddAsOneShot: return 0x80000000u | 2;
        case kCmdAddAsBeatMapped: return 0x80000000u | 4;
        // Detection sets no type bit, so the top bit is what tells it from a cancelled menu: the
        // value is not zero, yet masked with 7 it leaves the type to the file.
        case kCmdAddAsDetect: return 0x80000000u;
        default: return 0;
    }
}

// The video stream of a media becomes the project's video (an undo step of the current
// transaction). S_FALSE when the project keeps the video it has.
HRESULT SetProjectVideo(tKWPROJECT* p, tKWMEDIA* media, LONG streamIndex) {
    tKWMEDIASTREAM* stream = Media_GetStreamOfType(media, KWSTREAM_VIDEO, streamIndex);
    if (!stream) return kErrNothingDropped;
    // The old video is saved before the change; if that fails the project is left untouched.
    const HRESULT hr = Undo_SaveProjectVideo(p, KWUNDO_VIDEOMEDIA);
    if (FAILED(hr)) return hr;
    // S_FALSE still passes SUCCEEDED, so callers compare with S_OK to learn whether the media
    // really became the video.
    return Project_SetVideoFromMedia(p, media, streamIndex, stream, nullptr, nullptr, FALSE) == 0 ? S_OK : S_FALSE;
}

}  // namespace

// Handles the phases of a file drag. A move builds the set once and places it, the right button
// asks for the track type first, and what remains is the plain drop. A code of 0 means that the
// place under the pointer takes nothing.
LONG_PTR TvDrop_MediaDrop(TrackViewWnd* view, OpenList* list, POINT screen, POINT client, DWORD hit, int phase) {
    const int code = TvDrop_DropCodeForHit(hit);
    const LONGLONG time = TvDrop_XToTime(client.x, view);
    switch (phase) {
        case kTvDropOver: {
            if (code == 0) {
                // The set is kept when the pointer leaves the valid area, so the drag goes on when
                // it returns without opening the files again.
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
            // The right-button drop lays the items out again at the release point; the plain drop
            // keeps the places of the last move.
            TrackMouse(view, view->dragSet, false);
            const DWORD answer = list && HasAudioFile(list) ? AskAddAs(view, screen) : 0;
            LONG_PTR result = 0;
            if (answer) {
                DragSet* set = view->dragSet;
                DWORD choice = (set->flags & KWDS_PROJECTFIRST) ? 8 : 0;
                // From here the set's flags hold the menu's choice, and their address goes to
                // TrkDropFile_DropFiles, which masks it with 7. A project-first set dropped as a
                // loop has 8 | 1 = 9, and 9 & 7 gives 1.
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
                // One stream dropped onto a track replaces that track's media. With two or more
                // items, or with another code, new tracks are made.
                if (code == 10 && set->count == 1)
                    hr = TrkDropFile_ReplaceTrackMedia(view, list, set, nullptr);
                else
                    hr = TrkDropFile_DropFiles(view, list, set, nullptr, nullptr);
                result = SUCCEEDED(hr) ? 1 : 0;
            }
            // Comes after the edit, which reads the set freed here; by now the new tracks hold
            // their own uses of the files that ReleaseHovered checks.
            TvDrop_EndDrag(view);
            return result;
        }
    }
}

namespace {

// Keeps only local files; the rest never reach the pool or a track.
void KeepLocalFiles(OpenList* list) {
    auto& v = list->entries;
    v.erase(std::remove_if(v.begin(), v.end(),
                           [](const OpenListEntry& e) { return !IsDragKind(e.kind) && !TvDrop_IsLocalPath(e.path); }),
            v.end());
}

// Appends one whole UTF-8 character at p (its length back), or -1 for a bad sequence.
int Utf8Length(const unsigned char* p) {
    const unsigned c = p[0];
    // The high bits of the first byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 14, so three. A stray continuation byte such as 0x80 matches none and gives -1.
    int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : -1;
    // 0xC0 and 0xC1 could only begin overlong forms, and bytes above 0xF4 would lie past U+10FFFF,
    // so they are refused although their high bits look right.
    if (n <= 1 || c == 0xC0 || c == 0xC1 || c > 0xF4) return n == 1 ? 1 : -1;
    // The string's closing zero fails this test too, so a character cut off at the end is never
    // read past the terminator.
    for (int i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return -1;
    return n;
}

// For calls that report success but hand back no object: the caller still gets a failure code.
HRESULT FailureOf(HRESULT hr) {
    return FAILED(hr) ? hr : E_FAIL;
}

}  // namespace

// Takes absolute paths with a single leading slash. "/loops/a.wav" passes; "a.wav", "//host/a.wav"
// and a path with "://" anywhere in it do not.
BOOL TvDrop_IsLocalPath(const char* path) {
    if (!path || path[0] != '/' || path[1] == '/') return FALSE;
    return std::strstr(path, "://") ? FALSE : TRUE;
}

// Takes the last path component without its extension and cleans it for display. The output is
// terminated whenever there is a buffer, and a null path gives an empty name.
void TvDrop_TrackNameFromPath(const char* path, char* out, int size) {
    if (!out || size <= 0) return;
    out[0] = 0;
    if (!path) return;
    const char* name = std::strrchr(path, '/');
    name = name ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    // Only the last dot is cut, and a leading dot is no extension: "/loops/Kick.01.wav" gives
    // "Kick.01", while "/loops/.wav" keeps ".wav".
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
            // Control characters are left out altogether, without a mark in their place.
            n = 1;
        } else if (n == 1 && (p[i] < 0x20 || p[i] == 0x7F)) {
            i += 1;
            continue;
        }
        // Room for the terminator stays free, and a character is copied whole or not at all. With
        // size 4, "ab" followed by a two-byte letter ends as "ab", since 2 + 2 is not below 4.
        if (used + pieceLength >= size) break;
        std::memcpy(out + used, piece, static_cast<size_t>(pieceLength));
        used += pieceLength;
        i += static_cast<size_t>(n);
    }
    out[used] = 0;
}

// Bits 16 to 19 of the hit name the pane. 0x00050000 is pane 5 and gives 11, the layout at the
// top; 0x00020000 is pane 2 and gives 0, which refuses the drop. Panes 0 and 1 have their own
// classifiers, and pane 0's gets just the low word.
int TvDrop_DropCodeForHit(DWORD hitCode) {
    const DWORD pane = (hitCode >> 16) & 15;
    if (pane == 0) return TvEdit_ClassifyHitCode(hitCode & 0xFFFF);
    if (pane == 1) return TvEdit_HitTypeToCursorKind(hitCode);
    if ((pane >= 4 && pane <= 8) || (pane >= 11 && pane <= 13)) return 11;
    return 0;
}

namespace {

void ClearFxHighlight() {
    const RECT none = {};
    // The window may have been destroyed since the last move. The state is reset even then, so the
    // next drag starts without a highlight.
    if (g_fxHighlightWindow && IsWindow(g_fxHighlightWindow)) TvDrop_XorRect(g_fxHighlightWindow, &g_fxHighlight, &none);
    g_fxHighlight = none;
    g_fxHighlightWindow = nullptr;
}

// The audio track whose lane or header is under the point of an FX drag, with its lane.
tKWTRACK* AudioTrackAt(TrackViewWnd* view, POINT client, DWORD hit, RECT* lane) {
    const DWORD pane = (hit >> 16) & 0xF;
    if (pane != 0 && pane != 1) return nullptr;
    tKWPROJECT* p = ViewProject(view);
    const LONG index = TrackView_TrackIndexAtY(view, client.y);
    // A point below the last track gives an index out of range, which counts as no track.
    tKWTRACK* t = p && index >= 0 && index < Project_GetTrackCount(p) ? Project_GetTrack(p, index) : nullptr;
    if (!t || t->kind != KWTRACK_AUDIO) return nullptr;
    const TrackViewLane* l = TrackView_GetLane(view, index);
    if (!l) return nullptr;
    if (lane) {
        *lane = l->lane;
        // The lane keeps its height but spans the track area's width, so hovering over a header
        // lights the track's lane.
        lane->left = view->trackArea.pane.rect.left;
        lane->right = view->trackArea.pane.rect.right;
    }
    return t;
}

// Over an audio track that takes it: the lane lights up and the drag is taken.
LONG_PTR FxDragOver(TrackViewWnd* view, tKWTRACK* t, const RECT& lane, bool takes) {
    if (!t || !takes) {
        ClearFxHighlight();
        return kTvDropRefused;
    }
    // The stored rectangle belongs to the window it was drawn in, so it is removed there before
    // another view takes over.
    if (g_fxHighlightWindow != view->hwnd) ClearFxHighlight();
    g_fxHighlightWindow = view->hwnd;
    TvDrop_XorRect(view->hwnd, &g_fxHighlight, &lane);
    return kTvDropTaken;
}

// The entry keeps the pointer, nothing is copied. The chopper uses the same field for its
// ChopperDropInfo, so the entry's kind has to be known before this is called.
const PlugInNodeInfo* DescriptionOf(const OpenListEntry& e) {
    return static_cast<const PlugInNodeInfo*>(e.description);
}

// A plug-in the program lists as a track plug-in.
bool PlugInOnTracks(const PlugInNodeInfo* info) {
    if (!info) return false;
    // A tree entry without a list node is looked up by its class id; a plug-in that the list does
    // not know counts as unfit for tracks.
    const tKWPLUGIN_LIST_NODE* node = info->listNode ? info->listNode : KwPlugIn_FindNode(PlugInList_Get(), info->classId);
    return node && (node->flags & KWPLUGIN_F_TRACK);
}

bool PackageOnTracks(const PlugInNodeInfo* info) {
    tKWFXPACKAGEINFO package{};
    return info && SUCCEEDED(FXPackage_GetPackageInfo(info->classId, &package)) && (package.Flags & kFxPackageTrackOnly);
}

// This preference does two things: it switches off the track plug-in checks, and it makes packages
// attach the plain filter instead of the track automation interface.
bool AnyFxOnTracks() {
    return Prefs_Get()->allowAnyFXAsTrackInsert != 0;
}

// The wait cursor while a drop loads plug-ins; the cursor before comes back at the end.
class WaitCursor {
public:
    WaitCursor() : before_(SetCursor(LoadCursorA(nullptr, IDC_WAIT))) {}
    ~WaitCursor() { SetCursor(before_); }

private:
    HCURSOR before_;
};

// The filter name of a graph's plug-in (ANSI, bounded).
std::string WrapperName(IKWFilterWrapper* w) {
    WCHAR wide[128] = {};
    char name[256] = "";
    if (SUCCEEDED(w->GetFilterName(wide))) {
        wide[127] = 0;
        WideCharToMultiByte(CP_UTF8, 0, wide, -1, name, sizeof name, nullptr, nullptr);
        // The 127 wide characters can need up to 381 bytes in UTF-8, more than the buffer has. The
        // conversion then fails and need not terminate its output.
        name[sizeof name - 1] = 0;
    }
    return name;
}

// The plug-ins of a graph in order, each with a reference the caller releases.
std::vector<IKWFilterWrapper*> GraphPlugIns(IKWGraphBuilder* graph) {
    std::vector<IKWFilterWrapper*> out;
    IKwEnumFilterWrappers* e = nullptr;
    // The plug-ins are collected up front so that the chain can be edited without an open
    // enumeration. A graph that cannot be listed gives an empty result.
    if (graph->EnumFilters(&e) != S_OK || !e) return out;
    IKWFilterWrapper* w = nullptr;
    ULONG fetched = 0;
    while (e->Next(1, &w, &fetched) == S_OK && fetched == 1 && w) out.push_back(w);
    e->Release();
    return out;
}

// The track's automation interface of a graph plug-in (null when it has none).
IUnknown* TrackInterfaceOf(IKWFilterWrapper* w) {
    // The filter is needed only for the query and is released here; the interface handed back is
    // the caller's to release.
    IUnknown* filter = nullptr;
    if (FAILED(w->QueryFilterInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))) || !filter) return nullptr;
    IUnknown* automation = nullptr;
    Track_QueryFxAutomation(filter, &automation);
    filter->Release();
    return automation;
}

void Details(HRESULT code, const char* format, const char* name) {
    KwErrorHandler_DetailsAddString(code, format, name ? name : "");
}

}  // namespace

// The outlines are handled first because the call needs the set that the next line frees. A null
// view skips the drawing but still clears the FX highlight and releases the hovered files.
void TvDrop_EndDrag(TrackViewWnd* view) {
    if (view) {
        TvPaint_DrawDragOutlines(view, view->dragSet, nullptr);
        TvPaint_FreeDragSet(&view->dragSet);
        TrackList_HideDropInsertMark(view);
    }
    ClearFxHighlight();
    ReleaseHovered();
}

// Loads the package into a temporary graph, then moves its plug-ins into the track's chain in
// place of the old ones. With strict a failure leaves the old chain untouched; without it whatever
// did load replaces the chain, even when that is nothing.
HRESULT TrkDropFile_CreateFxGraph(tKWTRACK* t, REFGUID package, BOOL strict, BOOL report) {
    if (!t || t->kind != KWTRACK_AUDIO) return E_INVALIDARG;
    tKWPROJECT* p = t->project;
    IKWGraphBuilder* graph = nullptr;
    HRESULT hr = KwAudio_CreateGraphObject(&graph);
    if (FAILED(hr) || !graph) return FailureOf(hr);
    graph->Init(0, nullptr, nullptr);
    IPersistStreamInit* persist = nullptr;
    hr = graph->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&persist));
    if (SUCCEEDED(hr)) {
        tKWFXPACKAGEINFO info{};
        FXPackage_GetPackageInfo(package, &info);
        // Set after the query because its result is not tested: the load gets the right package id
        // even if the query found nothing.
        info.Guid = package;
        hr = FXPackage_LoadPackage(persist, &info, strict, report);
        persist->Release();
    }
    std::vector<IKWFilterWrapper*> plugIns = GraphPlugIns(graph);
    const bool anyFx = AnyFxOnTracks();
    // The check runs only with report set. The second, tolerant attempt of the package drop skips
    // it and silently passes over plug-ins without a track interface.
    if (!anyFx && report) {
        bool refused = false;
        for (IKWFilterWrapper* w : plugIns) {
            IUnknown* automation = TrackInterfaceOf(w);
            if (automation) {
                automation->Release();
                continue;
            }
            Details(kErrNotTrackPlugIn, kTextNotTrackPlugIn, WrapperName(w).c_str());
            refused = true;
        }
        // Takes over the error recorded by Details, so a strict load stops below before the old
        // chain is released.
        if (refused) hr = KwErrorHandler_GetLastError();
    }
    if (SUCCEEDED(hr) || !strict) {
        // One undo step puts the old chain back.
        Undo_Begin(p, kActTrackFxChain, "Track FX Chain Change");
        // The old list must be saved before it is released, or undo would have nothing to put
        // back.
        Undo_SaveTrack(p, t, KWUNDO_TRACKFXLIST, FALSE);
        Track_ReleaseAllFx(t);
        for (IKWFilterWrapper* w : plugIns) {
            CLSID clsid{};
            w->GetClassID(&clsid);
            const BOOL bypass = w->GetBypass() == S_OK;
            if (anyFx) {
                IUnknown* filter = nullptr;
                if (SUCCEEDED(w->QueryFilterInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter))) && filter) {
                    Track_AppendFxObject(p, t, filter, clsid, bypass);
                    filter->Release();
                }
            } else if (IUnknown* automation = TrackInterfaceOf(w)) {
                Track_AppendFxObjectEx(p, t, automation, clsid, bypass);
                automation->Release();
            }
        }
        // The package drop compares this version to see that the chain was replaced, even if the
        // new one has as many plug-ins as the old.
        Track_BumpFxChainVersion(t);
        Undo_SetChanged(p);
        Undo_End(p, FALSE);
    }
    // Gives back the references from GraphPlugIns, after the track has been handed the interfaces
    // it needs.
    for (IKWFilterWrapper* w : plugIns) w->Release();
    // The plug-ins now belong to the track alone.
    graph->RemoveAllFilters();
    graph->Release();
    return hr;
}

// Tries the package strictly first. If that fails the user chooses to load what works, to delete
// the package or to leave the track alone. Only the left-button drop acts.
LONG_PTR TvDrop_FxPackageDrop(TrackViewWnd* view, OpenList* list, POINT, POINT client, DWORD hit, int phase) {
    if (!list || list->entries.empty()) return phase == kTvDropOver ? kTvDropRefused : 0;
    const PlugInNodeInfo* info = DescriptionOf(list->entries.front());
    RECT lane = {};
    tKWTRACK* t = info ? AudioTrackAt(view, client, hit, &lane) : nullptr;
    if (phase == kTvDropOver) return FxDragOver(view, t, lane, AnyFxOnTracks() || PackageOnTracks(info));
    ClearFxHighlight();
    if (phase != kTvDropLeft) return 1;
    WaitCursor wait;
    if (!t) return 1;
    tKWPROJECT* p = t->project;
    const LONG before = Track_GetFxCount(t);
    const DWORD version = Track_GetFxChainVersion(t);
    KwErrorHandler_DetailsInit();
    // The engine stays suspended through both load attempts and the question between them, and is
    // resumed once at the end.
    Transport_Suspend();
    HRESULT hr = TrkDropFile_CreateFxGraph(t, info->classId, TRUE, TRUE);
    if (FAILED(hr)) {
        const int answer = KwErrorHandler_MsgBox(g_app.frame, kYesNoDeleteNoDefault, kOpFxPackage, kErrPackageLoad,
                                                 info->name, FALSE);
        if (answer == IDYES)
            hr = TrkDropFile_CreateFxGraph(t, info->classId, FALSE, FALSE);
        else if (answer == KWID_DELETE)
            PlugInExplorer_DeletePackage(info);
    }
    Transport_Resume(0);
    // True when a chain was put in place, also when a tolerant load emptied it. An empty chain
    // gets a message instead of an FX window, but the project counts as changed in both cases.
    if (Track_GetFxChainVersion(t) != version || Track_GetFxCount(t) != before) {
        if (Track_GetFxCount(t) > 0)
            TrackList_OpenTrackFx(view, t, TRUE);
        else
            KwMsgBox(g_app.frame, MB_ICONEXCLAMATION, "%s", kTextNoPackagePlugIns);
        Project_SetChanged(p, kChgTrackFx);
    }
    return 1;
}

LONG_PTR TvDrop_PlugInDrop(TrackViewWnd* view, OpenList* list, POINT, POINT client, DWORD hit, int phase) {
    const PlugInNodeInfo* first = list && !list->entries.empty() ? DescriptionOf(list->entries.front()) : nullptr;
    // The first entry decides whether the drag is taken at all; the drop below then checks the
    // entries one by one.
    if (!first || (first->flags & PIN_FOLDER)) {
        ClearFxHighlight();
        return phase == kTvDropOver ? kTvDropRefused : 0;
    }
    RECT lane = {};
    tKWTRACK* t = AudioTrackAt(view, client, hit, &lane);
    if (phase == kTvDropOver)
        return FxDragOver(view, t, lane, t && Track_CanAddFx(t) && (AnyFxOnTracks() || PlugInOnTracks(first)));
    ClearFxHighlight();
    if (phase != kTvDropLeft) return 1;
    WaitCursor wait;
    if (!t) return 1;
    tKWPROJECT* p = t->project;
    Undo_Begin(p, kActTrackFxDrop, "Track FX Drop");
    // Saved once ahead of the loop, so a single undo takes back all the plug-ins of the drop.
    Undo_SaveTrack(p, t, KWUNDO_TRACKFXLIST, FALSE);
    KwErrorHandler_DetailsInit();
    LONG added = 0, failures = 0;
    HRESULT last = S_OK;
    Transport_Suspend();
    for (const OpenListEntry& e : list->entries) {
        const PlugInNodeInfo* info = e.kind == kOpenKindPlugIn ? DescriptionOf(e) : nullptr;
        if (!info || (info->flags & PIN_FOLDER)) continue;
        // The chain's room is not tested here: Track_AddFxByClsid reports a full chain, which has
        // its own text below.
        if (!AnyFxOnTracks() && !PlugInOnTracks(info)) {
            Details(kErrNotTrackPlugIn, kTextNotTrackPlugIn, info->name);
            last = kErrNotTrackPlugIn;
            ++failures;
            continue;
        }
        const HRESULT hr = Track_AddFxByClsid(p, t, info->classId);
        if (FAILED(hr)) {
            Details(hr, hr == KWERR_FXCHAINFULL
                            ? "Plug-in: '%s' failed to load because the track can take no more plug-ins."
                            : "Plug-in: '%s' failed to load. Make sure this plug-in is installed properly.",
                    info->name);
            last = hr;
            ++failures;
        } else {
            ++added;
            Project_SetChanged(p, kChgTrackFx);
        }
    }
    Transport_Resume(0);
    if (added > 0) Undo_SetChanged(p);
    // When nothing was added the step is cancelled, so a failed drop leaves no empty entry in the
    // undo list.
    Undo_End(p, added == 0);
    if (added == 0) Details(FAILED(last) ? last : kErrWrongMediaType, "*** No plug-ins succeeded in loading. ***", nullptr);
    // The FX window opens only after a full success. If two of three plug-ins load, those two stay
    // in the chain and the error box lists the third.
    if (failures == 0 && added > 0)
        TrackList_OpenTrackFx(view, t, TRUE);
    else
        KwErrorHandler_MsgBox(g_app.frame, MB_ICONEXCLAMATION, kOpPlugInsAdded, FAILED(last) ? last : E_FAIL, "",
                              FALSE);
    return 1;
}

namespace {

// One item stands for the chopper's selection. Start, length and source track are copied from the
// drag's description, so the drop itself works from the set.
DragSet* BuildChopperDragSet(const ChopperDropInfo* info, LONGLONG time) {
    DragSet* set = TvDrop_AllocDragSet(1);
    if (!set) return nullptr;
    DragSetItem& it = DragSet_Items(set)[0];
    it.flags = KWDSI_EVENT;
    it.length = it.regionLength = info->regionLength;
    it.regionStart = info->regionStart;
    it.sourceTrack = info->track;
    it.trackNumber = info->track && info->track->project ? Project_FindTrackIndex(info->track->project, info->track) : 0;
    it.kind = info->track ? static_cast<LONG>(info->track->kind) : 0;
    set->flags = KWDS_KEEPTRACKS;
    set->thickness = 2;
    set->dropTime = time;
    return set;
}

// Codes 5, 8, 9 and 10. The move and the drop must agree on them, since they choose between a new
// track and an event on an existing one.
bool OverTrackList(int code) {
    return code == 5 || (code >= 8 && code <= 10);
}

// The selection as an event of its track at the dropped time, in the step "Add Event".
HRESULT DropChopperOnLane(TrackViewWnd* view, DragSetItem& it) {
    tKWPROJECT* p = ViewProject(view);
    tKWTRACK* t = it.targetTrack;
    // The layout must have found a lane and not an existing event; otherwise nothing is done and
    // no undo step is opened.
    if (!p || it.event || !t) return E_FAIL;
    Undo_Begin(p, kActAddEvent, "tvDropOpDropChopper");
    Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    tKWEVENT* e = nullptr;
    HRESULT hr = Event_Create(&e, p, t, it.placedStart, it.length, it.regionStart, FALSE);
    if (SUCCEEDED(hr) && e) {
        // The events it lands on give way.
        Track_ClearRange(p, t, e->start, Event_GetEndTicks(e), Event_GetIndex(e), FALSE);
        ProjectWriteLock lock(p);
        // The second argument is the value and the third the mask, so the flag is cleared when the
        // preference is off.
        Event_SetFlags(e, Prefs_Get()->disableQuickfadesOnEventsCreatedInChopper ? KWEVENT_FLAG_NEWSWITCH : 0,
                       KWEVENT_FLAG_NEWSWITCH);
        Track_SortEvents(t);
    }
    // A success code without an event is a failure too, so the step is cancelled below.
    if (SUCCEEDED(hr) && !e) hr = E_FAIL;
    if (SUCCEEDED(hr)) Undo_SetChanged(p);
    Undo_End(p, FAILED(hr));
    return hr;
}

}  // namespace

// Over the headers the selection is saved as a file and becomes a new track; over the lanes it
// becomes an event on the track under the pointer. The left-button drop uses the place of the last
// move, as it does not lay out again.
LONG_PTR TvDrop_ChopperDrop(TrackViewWnd* view, OpenList* list, POINT screen, POINT client, DWORD hit, int phase) {
    const ChopperDropInfo* info =
        list && !list->entries.empty() ? static_cast<const ChopperDropInfo*>(list->entries.front().description) : nullptr;
    const int code = TvDrop_DropCodeForHit(hit);
    const LONGLONG time = TvDrop_XToTime(client.x, view);
    if (phase == kTvDropOver) {
        if (code == 0 || !info || !info->track) {
            TvPaint_DrawDragOutlines(view, view->dragSet, nullptr);
            return kTvDropRefused;
        }
        if (!view->dragSet) view->dragSet = BuildChopperDragSet(info, time);
        DragSet* set = view->dragSet;
        if (!set) return kTvDropRefused;
        Record(set, screen, client, code, time);
        // The set is reused when the pointer crosses between headers and lanes, so KWDS_KEEPTRACKS
        // and the insert mark are switched on both ways.
        if (OverTrackList(code)) {
            // Over the headers the selection becomes a new file and track.
            set->flags &= ~KWDS_KEEPTRACKS;
            TvPaint_DrawDragOutlines(view, set, nullptr);
            TvDrop_LayoutOnTracks(view, set, client.y, time);
            TrackList_ShowDropInsertMark(view, DragSet_Items(set)[0].targetIndex);
            return kTvDropTaken;
        }
        set->flags |= KWDS_KEEPTRACKS;
        TrackList_HideDropInsertMark(view);
        return TrackMouse(view, set, true);
    }
    // The chopper has no right-button menu: that drop ends the drag without an edit, as leaving
    // the view does.
    if (phase != kTvDropLeft) {
        TvDrop_EndDrag(view);
        return phase == kTvDropRight ? 1 : 0;
    }
    DragSet* set = view->dragSet;
    if (!set || code == 0) {
        TvDrop_EndDrag(view);
        return kTvDropRefused;
    }
    DragSetItem& it = DragSet_Items(set)[0];
    if (OverTrackList(code)) {
        char path[4096] = "";
        // The file must have been written and named before a track is made from it. The track goes
        // to the gap marked during the last move.
        if (Chopper_SaveSelectionAsFile(path, sizeof path) == S_OK && path[0])
            TrkDropFile_MakeTrackAndRefocus(view, ViewProject(view), path, it.targetIndex);
        // Making the track moves the focus, so it is given back to the chopper, where the drag
        // began.
        if (TrackViewWnd* chopper = Chopper_GetView(); chopper && chopper->hwnd) SetFocus(chopper->hwnd);
    } else {
        DropChopperOnLane(view, it);
    }
    TvDrop_EndDrag(view);
    return 1;
}

LONG_PTR TvDrop_OnDrop(TrackViewWnd* view, OpenList* list, int x, int y, int phase) {
    bool fx = false, chopper = false;
    // The kinds are scanned here because the refusal below comes before the list is filtered and
    // classified.
    for (const OpenListEntry& e : list ? list->entries : std::vector<OpenListEntry>{}) {
        fx = fx || e.kind == kOpenKindPlugIn || e.kind == kOpenKindPackage;
        chopper = chopper || e.kind == kOpenKindChopper;
    }
    // A modal edit refuses media and chopper drops; plug-ins still go onto tracks.
    if ((g_app.flags & kAppDropsRefused) && !fx) {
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
        // The order counts: files that are not local go first, so they are neither remembered nor
        // opened, and the rest are remembered before the classification can remove them.
        KeepLocalFiles(list);
        Remember(list);
        for (const OpenListEntry& e : list->entries)
            if (!IsDragKind(e.kind) && (g_unreadPath.empty() || (FAILED(e.result) && SUCCEEDED(g_unreadCode)))) {
                g_unreadCode = FAILED(e.result) ? e.result : kErrNothingDropped;
                g_unreadPath = e.path;
            }
        OpenList_Classify(list, TRUE, &kinds, TRUE);
    }
    // Copied because a drop ends in TvDrop_EndDrag, which clears the globals before the message at
    // the end is shown.
    const std::string unreadPath = g_unreadPath;
    const HRESULT unreadCode = g_unreadCode;
    const LONG left = view->trackArea.pane.rect.left;
    // The four pixels left of the lanes count as their edge, which makes the start easy to hit.
    // With left at 200, 196 to 199 become 200 and 195 stays.
    if (client.x >= left - 4 && client.x < left) client.x = left;
    const DWORD hit = TrackView_HitTest(view, client.x, client.y);
    // A mixed list goes to one handler only, in this order: package, plug-in, chopper, then media
    // files.
    if (kinds & OpenList_KindBit(kOpenKindPackage)) return TvDrop_FxPackageDrop(view, list, screen, client, hit, phase);
    if (kinds & OpenList_KindBit(kOpenKindPlugIn)) return TvDrop_PlugInDrop(view, list, screen, client, hit, phase);
    if (chopper || (kinds & OpenList_KindBit(kOpenKindChopper)))
        return TvDrop_ChopperDrop(view, list, screen, client, hit, phase);
    const bool drop = phase != kTvDropOver;
    // Read before the handler runs, since a drop frees the set. Without a set no move found
    // anything to place, so the reason is still to be shown.
    const bool hadSet = view->dragSet != nullptr;
    const LONG_PTR result = TvDrop_MediaDrop(view, list, screen, client, hit, phase);
    // Files none of which could be taken: the drop says why.
    if (drop && !hadSet && !unreadPath.empty()) ShowDropError(unreadCode, unreadPath.c_str());
    return result;
}

void TvDrop_UpdateEventsEnd(tKWTRACK* track, TrackViewWnd* view) {
    if (!track || !view) return;
    // A one-shot's length in ticks depends on where it lies in the tempo map, so it is measured
    // from tick 0; the other types have a length in ticks of their own.
    const LONGLONG end = track->trackType == KWTRACKTYPE_ONESHOT ? Track_GetOneShotMediaTicks(track, nullptr, 0, TRUE)
                                                          : Track_GetMediaLengthTicks(track);
    // The extent only grows here; a short file does not shrink the scrollable range.
    if (end > view->extentEnd) view->extentEnd = end;
    if (tKWPROJECT* p = track->project) Project_SetChanged(p, 0x400000);
}

// Creates an empty track named after the file and records it for undo. The media follow in
// TrkDropFile_SetTrackMedia, and a caller whose media fail removes the track again.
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
        // An index past the end appends: 7 in a project of 3 tracks becomes 3. The write lock
        // covers just the creation and is gone before the undo step begins.
        hr = Project_CreateTrack(&t, p, kind, std::min(index, Project_GetTrackCount(p)), name);
    }
    if (FAILED(hr) || !t) return FailureOf(hr);
    const LONG number = Project_FindTrackIndex(p, t);
    if (select && view) TrackList_SelectTrack(view, number, 0, FALSE);
    Undo_Begin(p, kActDropTrack, "DDSMakeDropTrack");
    // Recorded after the track exists, because this kind of record is about an added track and
    // needs the track itself.
    Undo_SaveTrack(p, t, KWUNDO_TRACKADDED, FALSE);
    Undo_SetChanged(p);
    Undo_End(p, FALSE);
    if (out) *out = t;
    if (outIndex) *outIndex = number;
    if (view) TrackView_RecalcTimeExtent(view);
    return S_OK;
}

// Gives a new track its media and picks the type: a bit in typeFlags (1 loop, 2 one-shot, 4
// beat-mapped) or else the file's own information. Besides S_OK it can return 100 or 101,
// successes which tell the caller that a beat-mapped track has no loop information yet.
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
    // Must come before the type is chosen, because the default type is judged by this information.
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
    // Tested last, so beat-mapped beats the other bits: 6, the one-shot bit of a video's audio
    // plus the menu's beat-mapped, ends as beat-mapped. The type found by the second query is
    // dropped; only noLoopInfo is wanted.
    if (typeFlags & 4) {
        type = KWTRACKTYPE_BEATMAPPED;
        LONG detected = 0;
        MediaServices_GetDefaultTrackType(media, &detected, &noLoopInfo);
    }
    // The track takes the file's loop information for its type (its beats, tempo and key).
    tKWLOOPINFO* loopInfo = nullptr;
    // A record that could not be filled is destroyed here. A filled one passes to
    // Cmd_ReplaceTrackMedia, which takes it even when it fails, so it must not be destroyed
    // afterwards.
    if (audio && SUCCEEDED(LoopInfo_Create(&loopInfo)) && FAILED(Media_GetLoopInfoForType(media, loopInfo, type))) {
        LoopInfo_Destroy(loopInfo);
        loopInfo = nullptr;
    }
    HRESULT hr = Cmd_ReplaceTrackMedia(track, media, static_cast<DWORD>(type), loopInfo, FALSE, FALSE);
    if (FAILED(hr)) return hr;
    if (type == KWTRACKTYPE_BEATMAPPED && Prefs_Get()->preservePitchBeatmapped) {
        ProjectWriteLock lock(track->project);
        track->flags |= KWTRACK_FLAG_PRESERVEPITCH;
    }
    if (audio) {
        BgOps_WaitUntilIdle();  // the media job above
        // Can be judged only after the wait, as the media job may still be opening the stream.
        if (Media_IsStreamOffline(audio)) return kErrNothingDropped;
    }
    // 101 means that the user asked for beat-mapped, 100 that the file was judged so. Callers pass
    // the difference on to the wizard.
    if (type == KWTRACKTYPE_BEATMAPPED && noLoopInfo) return (typeFlags & 4) ? 101 : 100;
    return S_OK;
}

namespace {

// A region of a file (a part of it, dropped from a list of the file's regions) becomes one
// event of the new audio track at the drop's place: the region's start is the event's media
// offset and the event is as long as the region. A region outside the file makes none.
void AddRegionEvent(tKWPROJECT* p, tKWTRACK* t, LONGLONG at, LONGLONG regionStart, LONGLONG regionLength) {
    if (!p || !t || t->kind != KWTRACK_AUDIO || regionStart < 0 || regionLength <= 0 || regionStart >= t->mediaLength) return;
    // A region running past the end of the media is cut: start 800 and length 500 in a media of
    // 1000 leaves 200.
    regionLength = std::min(regionLength, t->mediaLength - regionStart);
    if (at < 0) at = 0;
    LONGLONG ticks = 0;
    if (t->trackType == KWTRACKTYPE_ONESHOT) {
        const KwTrel_TempoMap* map = Track_GetTempoMap(t);
        // A one-shot plays in real time, so its length in ticks depends on the tempo at the drop
        // place: the end is found in time and converted back to ticks.
        if (map) ticks = TempoMap_TimeToTick(map, TempoMap_TickToTime(map, at) + regionLength) - at;
    } else if (t->trackType == KWTRACKTYPE_BEATMAPPED) {
        // Scales by the track's own tempo and rounds to the nearest tick. A length of 10000000 at
        // tempo 120 gives 49152 ticks, which is two beats of 24576.
        ticks = LONGLONG(double(regionLength) * t->loopInfo.chunk.tempo * 24576.0 / 600000000.0 + 0.5);
    } else if (t->loopInfo.chunk.beatUnit && t->mediaLength > 0) {
        // A loop's length follows from its beats: 4 beats of unit 4 make 98304 ticks. The region
        // takes its share, so half of the media gives 49152.
        const double loopTicks = double(t->loopInfo.chunk.beats) * 98304.0 / t->loopInfo.chunk.beatUnit;
        ticks = LONGLONG(double(regionLength) * loopTicks / double(t->mediaLength) + 0.5);
    }
    // Also reached without a tempo map or a beat unit, where no length could be worked out.
    if (ticks <= 0) return;
    Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    tKWEVENT* e = nullptr;
    if (FAILED(Event_Create(&e, p, t, at, ticks, 0, FALSE)) || !e) return;
    ProjectWriteLock lock(p);
    // The event is created with offset 0 and moved to the region's start here, under the project's
    // write lock.
    EventProps_SetStartOffset(e, regionStart);
}

}  // namespace

// Makes tracks, or the project's video, from the items of the set within one undo transaction. A
// file that fails does not stop the others; the last failure is shown at the end and returned,
// although the tracks already made stay.
HRESULT TrkDropFile_DropFiles(TrackViewWnd* view, OpenList* list, DragSet* set, const LONG* typeFilter,
                              const DWORD* typeChoice) {
    tKWPROJECT* p = ViewProject(view);
    if (!p) return E_UNEXPECTED;
    HRESULT hr = Undo_Begin(p, kActMediaDrop, "DropOpDrop");
    if (FAILED(hr)) {
        Undo_End(p, TRUE);
        return hr;
    }
    // No filter, or a filter of 0, lets the audio, video and MIDI kinds through.
    const DWORD filter = typeFilter && *typeFilter ? static_cast<DWORD>(*typeFilter) : 0xFFFFFFFFu;
    const DWORD choice = typeChoice ? *typeChoice : 0;
    DragSetItem* items = set ? DragSet_Items(set) : nullptr;
    for (LONG i = 0; set && i < set->count; ++i) {
        const LONG kind = items[i].kind;
        // Kinds 2, 3 and 4 become the bits 1, 2 and 4. Another kind gets 0, which no filter
        // matches, so the item is skipped.
        const DWORD bit = kind == 2 ? 1 : kind == 3 ? 2 : kind == 4 ? 4 : 0;
        if (!(filter & bit)) items[i].flags |= KWDSI_SKIPPED;
    }
    // The drop holds a use of each file while it makes the tracks, which take their own, and
    // gives its uses back however it ends.
    const LONG added = list ? OpenList_AddFilesToPool(list, p, TRUE) : 0;
    struct DropUses {
        OpenList* list;
        tKWPROJECT* project;
        ~DropUses() {
            if (!list) return;
            // Runs at each return below, after the undo step has ended. The uses are released
            // under the project's write lock, taken here because no lock is held at that point.
            ProjectWriteLock lock(project);
            OpenList_ReleasePoolUses(list, project);
        }
    } dropUses{list, p};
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
            it.flags |= KWDSI_SKIPPED;  // makes no track
            step = SetProjectVideo(p, media, it.streamIndex);
            // With S_FALSE the project keeps the video it has: the item is done without an error
            // but does not count as made.
            if (step == S_OK) {
                ++made;
                // The file's audio goes with its picture: one-shot, from the start.
                for (LONG j = 0; j < set->count; ++j)
                    if (j != i && items[j].path && it.path && !std::strcmp(items[j].path, it.path))
                        items[j].flags |= KWDSI_VIDEOAUDIO;
            }
            // A failed video falls through instead: both branches below need a success, so it
            // reaches the error record at the end of the loop.
            if (SUCCEEDED(step)) continue;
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
                // The audio of a file whose picture became the project's video gets the one-shot
                // bit, joined with the type bits from the right-button menu.
                const DWORD flags = ((it.flags & KWDSI_VIDEOAUDIO) ? 2 : 0) | (choice & 7);
                step = TrkDropFile_SetTrackMedia(media, it.streamIndex, t, flags);
                if (FAILED(step)) {
                    ProjectWriteLock lock(p);
                    // Takes back the empty track made just above, so a file that cannot be used
                    // leaves no track behind.
                    Project_RemoveTrack(p, t, TRUE);
                    it.targetTrack = nullptr;
                } else {
                    if (step == 100 || step == 101) {
                        LONG oneShot = 1;
                        if (Prefs_Get()->autoBeatmapper) oneShot = BeatMapper_RunWizard(view ? view->hwnd : nullptr, t, step == 100);
                        // A beat-mapped track without loop information becomes a one-shot when the
                        // wizard returns nonzero or the preference keeps it from running.
                        if (oneShot) Cmd_SetTrackType(t, KWTRACKTYPE_ONESHOT, nullptr, FALSE);
                        step = S_OK;
                    }
                    if (it.flags & KWDSI_VIDEOAUDIO) TrkDropFile_AddOneShotEvent(p, t);
                    if (it.regionLength >= 0) AddRegionEvent(p, t, it.placedStart, it.regionStart, it.regionLength);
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
        // A frozen picture is ended first, so that the invalidation after it paints the new
        // tracks.
        if (view->stateFlags & KWTV_FROZEN) TrackView_EndFrozenPaint(view);
        TrackView_Invalidate(view, 0x7FFF);
    }
    if (FAILED(failure)) {
        ShowDropError(failure, failedPath.c_str());
        return failure;
    }
    return made > 0 ? S_OK : kErrNothingDropped;
}

// Puts the set's first item onto the track it was dropped on, which keeps its type. S_FALSE means
// that there was nothing to do, because the item was skipped or had no target track or path.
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
    // Dropping a file onto a track that already uses it changes nothing and leaves no undo step.
    if (media != it.targetTrack->media)
        hr = Cmd_ReplaceTrackMedia(it.targetTrack, media, it.targetTrack->trackType, nullptr, TRUE, TRUE);
    // Gives back the use taken by the open above, also when the replacement failed.
    MediaPool_Release(MediaPool_GetGlobal(), media, FALSE);
    return hr;
}

// Makes a track for each usable stream the mask allows, starting at index; a video stream sets the
// project's video instead. The function begins no outer undo step and reports the first track made
// through first.
HRESULT TrkDropFile_MakeTracksForMedia(TrackViewWnd* view, tKWPROJECT* p, tKWMEDIA* media, LONG index,
                                       DWORD streamMask, tKWTRACK** first) {
    if (first) *first = nullptr;
    if (!p || !media) return E_POINTER;
    const DWORD mask = streamMask ? streamMask : 7;
    // Returns 1 when the media have nothing to make a track from. It is a success code, so callers
    // test for it and release their use of the media.
    if (OpenList_CountTracksForStreams(media, mask, TRUE) <= 0) return 1;
    HRESULT hr = S_OK;
    bool withVideo = false;
    for (int k = 0; k < 6; ++k) {
        const DWORD type = OpenList_StreamTypeOrder(k);
        if (!(StreamBit(type) & mask)) continue;
        const LONG stream = FirstUsableStream(media, type, nullptr);
        if (stream < 0) continue;
        if (type == KWSTREAM_VIDEO) {
            hr = SetProjectVideo(p, media, stream);
            if (FAILED(hr)) break;
            // Stays false when the project kept its old video, so the audio then follows the
            // file's own type.
            withVideo = hr == S_OK;
            continue;
        }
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
            if (withVideo) {
                // The audio of the project's video: one-shot, with an event over the whole media.
                Cmd_SetTrackType(t, KWTRACKTYPE_ONESHOT, nullptr, FALSE);
                TrkDropFile_AddOneShotEvent(p, t);
                hr = S_OK;
            } else if (hr == 100 || hr == 101) {
                if (!Prefs_Get()->autoBeatmapper || BeatMapper_RunWizard(view ? view->hwnd : nullptr, t, hr == 100))
                    Cmd_SetTrackType(t, KWTRACKTYPE_ONESHOT, nullptr, FALSE);
                hr = S_OK;
            }
        }
        if (first && !*first) *first = t;
        TvDrop_UpdateEventsEnd(t, view);
        if (view) TrackList_EnsureTrackVisible(view, Project_FindTrackIndex(p, t), FALSE);
        // Moves on after a track was made, so the streams of a file lie one below the other: with
        // index 3, the first goes to 3 and the next to 4.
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
    // The media pool is saved before the file is added, so that undo can take the media out along
    // with the tracks.
    Undo_SaveMedia(p, KWUNDO_MEDIAPOOL, nullptr);
    tKWMEDIA* media = nullptr;
    hr = OpenList_AddMediaToPool(path, p, &media, TRUE);
    if (SUCCEEDED(hr) && !media) hr = kErrNothingDropped;
    tKWTRACK* first = nullptr;
    if (SUCCEEDED(hr))
        hr = TrkDropFile_MakeTracksForMedia(view, p, media, index < 0 ? Project_GetTrackCount(p) : index, 0, &first);
    if (FAILED(hr) || hr == 1) {
        // Nothing took the media up, so the use from OpenList_AddMediaToPool is given back. It
        // happens while the undo step is still open.
        if (media) MediaPool_Release(&p->mediaPool, media, TRUE);
        Undo_End(p, FAILED(hr));
        return FAILED(hr) ? hr : kErrNothingDropped;
    }
    Undo_SetChanged(p);
    Undo_End(p, FALSE);
    if (out) *out = first;
    return S_OK;
}

// Appends the file's tracks to the current project and scrolls the main view to them. It opens no
// enclosing undo step, and a return of 1 means that the file gave no tracks.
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

HRESULT TrkDropFile_MakeTrackAndRefocus(TrackViewWnd* view, tKWPROJECT* p, const char* path, LONG index) {
    // The focus is remembered as a track, not as a number, because the insertion shifts the
    // numbers: focus 2 becomes 3 when the new track goes in at 0. Its number is looked up again
    // afterwards.
    tKWTRACK* focused = nullptr;
    if (view && p && view->focusTrack >= 0 && view->focusTrack < Project_GetTrackCount(p))
        focused = Project_GetTrack(p, view->focusTrack);
    const HRESULT hr = TrkDropFile_MakeNewTrackFromFile(view, p, path, index, nullptr);
    if (view && focused) TrackList_SelectTrack(view, Project_FindTrackIndex(p, focused), 0, FALSE);
    return hr;
}

// Covers the whole media with one event from tick 0. The track should be a one-shot by now, since
// the length is computed as one. The event list is saved into the undo step the caller has open.
HRESULT TrkDropFile_AddOneShotEvent(tKWPROJECT* p, tKWTRACK* t) {
    if (!p || !t) return E_POINTER;
    const LONGLONG length = Track_GetOneShotMediaTicks(t, nullptr, 0, TRUE);
    if (length <= 0) return E_FAIL;
    Undo_SaveTrack(p, t, KWUNDO_EVENTLIST, FALSE);
    tKWEVENT* e = nullptr;
    return Event_Create(&e, p, t, 0, length, 0, FALSE);
}

namespace {
HRESULT ServiceMakeNewTrackFromFile(tKWPROJECT* project, const char* path, tKWTRACK** out) {
    TrackViewWnd* view = TrackView_GetMainView();
    // A view that shows another project must not select or scroll to this one's tracks; without a
    // view the tracks are made all the same.
    if (view && ViewProject(view) != project) view = nullptr;
    return TrkDropFile_MakeNewTrackFromFile(view, project, path, -1, out);
}
}  // namespace

// Lets code below the shell make tracks from files without depending on this view code. The
// record's other services stay null.
void TvDrop_InstallServices() {
    tKWVIEWSERVICES services = {};
    services.makeNewTrackFromFile = ServiceMakeNewTrackFromFile;
    ViewServices_Install(&services);
}
