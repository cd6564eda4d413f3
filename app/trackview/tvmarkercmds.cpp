// What the marker bars do to the project (tvmarkers.h): inserting, renaming and deleting
// markers in one undo step each, shifting markers, regions and tempo changes when time is
// inserted or deleted, the bars' commands, and the time lines every pane can draw. UI thread.
#include <cstring>
#include <vector>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/markers.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/project/model/undo_services.h"
#include "app/trackview/tvmarkers.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"
#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/memory.h"
#include "kernel/foundation/installcheck.h"

namespace {

// A view's own project wins over the current one. The result can be null, so BarEdit and
// ShiftMarkers test it before touching any list.
tKWPROJECT* CmdProject(TrackViewWnd* view) {
    return view->project ? view->project : Project_GetCurrent();
}

// Positions are compared as stored, with no conversion between ticks and time. The 64-bit values
// are compared rather than subtracted, because their difference might not fit the LONG result.
LONG CompareMarkers(ULONG_PTR, const void* a, const void* b) {
    const auto* ma = static_cast<const _kwtrelmarker*>(a);
    const auto* mb = static_cast<const _kwtrelmarker*>(b);
    return ma->position < mb->position ? -1 : ma->position > mb->position ? 1 : 0;
}

using BarWords = MarkerBarUndoWords;
BarWords Words(int kind, bool region) {
    return MarkerBar_UndoWords(kind, region);
}

// One bar edit: the bar's undo action with its list saved, the project flagged and the bars
// repainted at the end; rolled back when nothing changed.
class BarEdit {
public:
    // Opens the undo action and saves the list straight away, so it has to be constructed before
    // the first change. With no project the whole object does nothing.
    BarEdit(TrackViewWnd* view, LONG action, LONG listKind) : view_(view), p_(CmdProject(view)) {
        if (!p_) return;
        Undo_Begin(p_, action, nullptr);
        Undo_SaveMarkers(p_, nullptr, listKind);
    }
    // The changed mark has to be set before Undo_End, which settles whether the step is kept. The
    // project flag, repaint and time rebuild come after the undo step is closed.
    ~BarEdit() {
        if (!p_) return;
        if (changed_) Undo_SetChanged(p_);
        Undo_End(p_, FALSE);
        if (changed_) {
            Project_SetChanged(p_, 0x80);
            TrackView_Invalidate(view_, 1023);
            MarkerBar_RebuildMarkerTimes(view_);
        }
    }
    // Call this last, once every part of the edit has succeeded. An early return on failure then
    // leaves the flag false and the undo step is dropped.
    void Changed() { changed_ = true; }

private:
    TrackViewWnd* view_;
    tKWPROJECT* p_;
    bool changed_ = false;
};

// The way back from MarkerBar_MarkerTick: a tick becomes whatever unit the marker keeps, time for
// absolute-time markers and the tick itself for the others.
LONGLONG MarkerStored(const KwTrel_TempoMap* map, const _kwtrelmarker* m, LONGLONG tick) {
    return (m->flags & KWMARKER_ABSTIME) ? TempoMap_TickToTime(map, tick) : tick;
}

// Shifts one list; true when anything moved (the list saved for undo before its first change).
bool ShiftList(tKWPROJECT* p, tKWLIST* list, LONG saveKind, LONGLONG a, LONGLONG c, bool insert) {
    bool saved = false;
    auto save = [&] {
        if (!saved) Undo_SaveMarkers(p, nullptr, saveKind);
        saved = true;
    };
    const KwTrel_TempoMap* map = &p->tempoMap;
    // Runs from the last item to the first, so deleting item i does not shift the indexes still to
    // be visited. A null list gives no iterations.
    for (LONG i = list ? list->nItems - 1 : -1; i >= 0; --i) {
        _kwtrelmarker* m = Marker_Get(list, i);
        const LONGLONG s = MarkerBar_MarkerTick(map, m, m->position);
        const bool region = (m->flags & KWMARKER_REGION) != 0;
        // The end is converted from the stored sum, not by converting the length alone: under
        // tempo changes the same length of time covers different numbers of ticks at different
        // places.
        const LONGLONG e = region ? MarkerBar_MarkerTick(map, m, m->position + m->length) : s;
        LONGLONG ns = s, ne = e;
        bool remove = false;
        if (insert) {
            if (region) {
                // With a = 100 and c = 50, a region 60..100 stays as it is, because it ends at the
                // insertion point. An empty region at 100 passes this test and becomes 100..150.
                if (e < a || (e == a && m->length != 0)) continue;
                // A region that starts at or before the point and ends after it grows over the
                // inserted time: 80..120 becomes 80..170. One that starts later moves whole:
                // 120..140 becomes 170..190.
                if (s <= a) {
                    ne = e + c;
                } else {
                    ns = s + c;
                    ne = e + c;
                }
            } else {
                // A plain marker exactly at the insertion point stays in front of the inserted
                // time.
                if (s <= a) continue;
                ns = ne = s + c;
            }
        } else {
            const LONGLONG b = a + c;
            if (!region) {
                // With a = 100 and c = 50, a marker at 100 stays, one at 120 is removed and one at
                // 150 moves to 100.
                if (s <= a) continue;
                if (s < b)
                    remove = true;
                else
                    ns = ne = s - c;
            } else {
                // Both tests are half-open, with a inside the range and b outside it. For a
                // deleted range of 100..150, a region 80..120 is cut to 80..100, 120..180 becomes
                // 100..130, 80..180 shrinks to 80..130 and 110..140 is removed.
                const bool startIn = s >= a && s < b;
                const bool endIn = e >= a && e < b;
                if (!startIn && !endIn) {
                    if (e < a) continue;
                    if (s >= b) {
                        ns = s - c;
                        ne = e - c;
                    } else {
                        ne = e - c;  // spans the range
                    }
                } else if (!startIn) {
                    ne = a;
                } else if (!endIn) {
                    ns = a;
                    ne = e - c;
                } else {
                    remove = true;
                }
            }
        }
        // Reached just for items that change, since the untouched ones left through continue. A
        // list in which nothing moves therefore adds nothing to the undo step.
        save();
        ProjectWriteLock lock(p);
        if (remove) {
            // The comment is a separate global memory block, so it is released here and its
            // pointer cleared before the record itself goes.
            if (m->comment) GlobalFree(m->comment);
            m->comment = nullptr;
            KwList_DeleteList(list, i, 1, FALSE);
            continue;
        }
        // The position is written first because the next line measures the length from it. For an
        // absolute-time region both are times, so the length is the time between the two converted
        // ends.
        m->position = MarkerStored(map, m, ns);
        if (region) m->length = MarkerStored(map, m, ne) - m->position;
    }
    return saved;
}

}  // namespace

namespace {

// Appends whole UTF-8 characters of `text` (n bytes) while they fit `capacity` with the
// terminator; false when something was left out.
bool AppendWhole(char* out, size_t* used, size_t capacity, const char* text, size_t n) {
    // The extra 1 keeps room for the terminator. On failure neither the buffer nor the used count
    // has been touched.
    if (*used + n + 1 > capacity) return false;
    std::memcpy(out + *used, text, n);
    *used += n;
    out[*used] = 0;
    return true;
}

}  // namespace

// Joins type and parameter with a colon. A tab goes in front of each colon or tab inside the type,
// so the first colon without a tab before it is the separator. Type "a:b" with parameter "c:d"
// gives a, tab, ":b:c:d"; the parameter is copied unescaped.
HRESULT MarkerBar_BuildCommandLabel(char* out, size_t capacity, const char* type, const char* parameter) {
    if (!out || capacity == 0) return E_INVALIDARG;
    out[0] = 0;
    size_t used = 0;
    // Copying byte by byte is sound for UTF-8, because the bytes of a multi-byte character never
    // equal a tab or colon. A partly copied character cannot remain either, as running out of room
    // empties the whole label.
    for (const char* t = type ? type : ""; *t; ++t) {
        const char escaped[2] = {'\t', *t};
        const bool ok = (*t == '\t' || *t == ':') ? AppendWhole(out, &used, capacity, escaped, 2)
                                                  : AppendWhole(out, &used, capacity, t, 1);
        if (!ok) {
            out[0] = 0;
            return E_INVALIDARG;
        }
    }
    const char* param = parameter ? parameter : "";
    if (!AppendWhole(out, &used, capacity, ":", 1) || !AppendWhole(out, &used, capacity, param, std::strlen(param))) {
        out[0] = 0;
        return E_INVALIDARG;
    }
    return S_OK;
}

// The region flag matters just for the default kind, whose markers and regions share one list but
// have separate undo texts. Kinds 2 and 3 ignore it.
MarkerBarUndoWords MarkerBar_UndoWords(int kind, bool region) {
    switch (kind) {
    case 2:
        return {14, 15, 13, 16, KWUNDO_TIMEMARKERLIST};
    case 3:
        return {77, 78, 73, 79, KWUNDO_CMDMARKERLIST};
    default:
        return region ? MarkerBarUndoWords{4, 6, 2, 8, KWUNDO_MARKERLIST} : MarkerBarUndoWords{3, 5, 1, 7, KWUNDO_MARKERLIST};
    }
}

// Sorting changes indexes, so an index obtained before this call must not be used after it.
void MarkerBar_SortList(tKWLIST* list) {
    if (list) KwList_Sort(list, 0, CompareMarkers);
}

// Numbers 1, 2 and 4 give 3, the lowest gap. Numbers 1, 2 and 3 give 4, the count plus one.
// Markers numbered outside 1 to 32 do not fill a gap but do add to the count, so 1, 2 and 0 also
// give 4.
DWORD MarkerBar_NextMarkerNumber(tKWLIST* list) {
    const LONG count = list ? list->nItems : 0;
    // Indexed directly by the number, so slot 0 is unused and 32 is the last valid index. The scan
    // for k tests k <= 32 first to stay inside the array.
    bool used[33] = {};
    int highest = 0;
    for (LONG i = 0; i < count; ++i) {
        const DWORD n = Marker_Get(list, i)->number;
        if (n >= 1 && n <= 32) {
            used[n] = true;
            if (static_cast<int>(n) > highest) highest = static_cast<int>(n);
        }
    }
    int k = 1;
    while (k <= 32 && used[k]) ++k;
    // 1 .. k without a gap (or none): the count + 1; otherwise the lowest gap.
    DWORD result = (k > highest) ? static_cast<DWORD>(count + 1) : static_cast<DWORD>(k);
    if (result > static_cast<DWORD>(count + 1)) result = static_cast<DWORD>(count + 1);
    return result;
}

namespace {

// Null until MarkerBar_InstallCommandDialog sets it. Until then, inserting or editing a command
// marker ends with E_NOTIMPL.
MarkerBarCommandDialog g_commandDialog = nullptr;
// In bytes, with the terminator included.
constexpr size_t kCommandLabelMax = 4000;

// Runs the dialog until its command makes a label that fits (message 1118 and the dialog again
// when it does not); the dialog's code when it was cancelled.
HRESULT RunCommandDialog(TrackViewWnd* view, CommandMarkerFields* fields, char* label) {
    if (!g_commandDialog) return E_NOTIMPL;
    // The same fields go back into the dialog on each round, so what was entered is still there
    // after the message.
    for (;;) {
        const HRESULT hr = g_commandDialog(view ? view->hwnd : nullptr, fields);
        // A success code other than S_OK is turned into E_ABORT, so a caller never takes a
        // cancelled dialog for an accepted one.
        if (hr != S_OK) return FAILED(hr) ? hr : E_ABORT;
        if (MarkerBar_BuildCommandLabel(label, kCommandLabelMax, fields->type, fields->parameter) == S_OK) return S_OK;
        KwMessageBox(view ? view->hwnd : nullptr, App_GetString(1118), nullptr, MB_OK | MB_ICONWARNING);
    }
}

// Shared by plain markers, regions and command markers. All checks run before the undo step opens,
// so a refused insert leaves no trace. S_FALSE means an equal marker is already there, and *out
// then stays null.
HRESULT InsertRecord(TrackViewWnd* view, TrackViewPane* pane, int region, LONG number, LONGLONG position,
                     LONGLONG length, int absoluteTime, const char* name, const char* comment, _kwtrelmarker** out) {
    if (out) *out = nullptr;
    tKWLIST* list = MarkerBar_ListOf(view, pane);
    if (!list) return E_FAIL;
    // A region given backwards is turned round: position 500 with length -200 becomes position 300
    // with length 200.
    if (region && length < 0) {
        position += length;
        length = -length;
    }
    if (!region) length = 0;
    for (LONG i = 0; i < list->nItems; ++i) {
        const _kwtrelmarker* m = Marker_Get(list, i);
        // A marker and a region may share a position, and so may two regions of different length.
        // Only the same kind at the same place, with the same length for regions, counts as a
        // duplicate.
        if (m->position == position && ((m->flags & KWMARKER_REGION) != 0) == (region != 0) &&
            (!region || m->length == length))
            return S_FALSE;
    }
    DWORD n = number < 0 ? MarkerBar_NextMarkerNumber(list) : static_cast<DWORD>(number);
    // Just 1 to 10 can be reached by the numbered go-to commands, so a higher number is stored as
    // 0.
    if (n > 10) n = 0;
    const BarWords words = Words(MarkerBar_Kind(pane), region != 0);
    BarEdit edit(view, words.insert, words.listKind);
    const DWORD flags = (region ? KWMARKER_REGION : 0) | (absoluteTime ? KWMARKER_ABSTIME : 0);
    LONG index = -1;
    const HRESULT hr = Marker_Insert(list, -1, position, length, n, flags, name ? name : "", comment, &index);
    if (FAILED(hr)) return hr;
    // The record is fetched before sorting, while the index still fits. Handing the pointer out
    // afterwards relies on the sort leaving the records at their addresses.
    _kwtrelmarker* inserted = Marker_Get(list, index);
    MarkerBar_SortList(list);
    if (out) *out = inserted;
    edit.Changed();
    return S_OK;
}

}  // namespace

HRESULT MarkerBar_InsertMarker(TrackViewWnd* view, TrackViewPane* pane, int region, LONG number, LONGLONG position,
                               LONGLONG length, int absoluteTime, const char* name, _kwtrelmarker** out) {
    return InsertRecord(view, pane, region, number, position, length, absoluteTime, name, nullptr, out);
}

// Passing null takes the dialog away again, and RunCommandDialog then refuses with E_NOTIMPL.
void MarkerBar_InstallCommandDialog(MarkerBarCommandDialog dialog) {
    g_commandDialog = dialog;
}
KW_INSTALL_SLOTS("command marker dialog", g_commandDialog);

HRESULT MarkerBar_InsertCommand(TrackViewWnd* view, TrackViewPane* pane, LONGLONG position, const char* name) {
    CommandMarkerFields fields{};
    KwStrCopyN(fields.name, name ? name : "", sizeof fields.name);
    fields.position = position;
    KwStrCopyN(fields.type, App_GetString(1117), sizeof fields.type);
    std::vector<char> label(kCommandLabelMax);
    const HRESULT hr = RunCommandDialog(view, &fields, label.data());
    if (hr != S_OK) return hr;
    // Takes the position and name from the fields, not from the arguments, because the dialog may
    // have changed them. The label is stored as the marker's comment, where EditCommand parses it
    // again.
    return InsertRecord(view, pane, 0, -1, fields.position, 0, 0, fields.name, label.data(), nullptr);
}

HRESULT MarkerBar_EditCommand(TrackViewWnd* view, TrackViewPane* pane, LONG index) {
    tKWLIST* list = MarkerBar_ListOf(view, pane);
    const _kwtrelmarker* m = Marker_Get(list, index);
    if (!m) return E_INVALIDARG;
    CommandMarkerFields fields{};
    KwStrCopyN(fields.name, m->name, sizeof fields.name);
    fields.position = m->position;
    MarkerBar_ParseMarkerLabel(fields.type, sizeof fields.type, fields.parameter, sizeof fields.parameter,
                               Marker_GetComment(m));
    std::vector<char> label(kCommandLabelMax);
    const HRESULT hr = RunCommandDialog(view, &fields, label.data());
    if (hr != S_OK) return hr;
    // The dialog ran in between and the list may have changed meanwhile, so the earlier pointer is
    // not reused.
    m = Marker_Get(list, index);
    if (!m) return E_FAIL;
    if (std::strcmp(fields.name, m->name) == 0 && fields.position == m->position &&
        std::strcmp(label.data(), Marker_GetComment(m)) == 0)
        return S_FALSE;
    // The edited marker replaces the old one (its number and kind kept), in one step.
    const BarWords words = Words(MarkerBar_Kind(pane), false);
    BarEdit edit(view, words.rename, words.listKind);
    LONG at = -1;
    // Inserting before deleting keeps the old record readable for its number and flags. If either
    // call fails, Changed is not reached and the step is rolled back.
    HRESULT result = Marker_Insert(list, -1, fields.position, 0, m->number, m->flags, fields.name, label.data(), &at);
    if (FAILED(result)) return result;
    // The old index is still right only as long as inserting at -1 leaves the existing entries in
    // place, and sorting therefore has to wait until after the delete.
    result = Marker_Delete(list, index);
    if (FAILED(result)) return result;
    MarkerBar_SortList(list);
    edit.Changed();
    return S_OK;
}

HRESULT MarkerBar_RenameMarker(TrackViewWnd* view, TrackViewPane* pane, LONG index, const char* name) {
    tKWLIST* list = MarkerBar_ListOf(view, pane);
    _kwtrelmarker* m = Marker_Get(list, index);
    if (!m) return E_INVALIDARG;
    char text[KW_NAME_MAX];
    // Cut to the maximum length before the comparison, so a name that differs only beyond the cut
    // counts as unchanged and opens no undo step.
    KwStrCopyN(text, name ? name : "", sizeof text);
    if (std::strcmp(text, m->name) == 0) return S_FALSE;
    const BarWords words = Words(MarkerBar_Kind(pane), (m->flags & KWMARKER_REGION) != 0);
    BarEdit edit(view, words.rename, words.listKind);
    tKWPROJECT* p = CmdProject(view);
    // Declared after the edit object and so destroyed before it: the lock is released by the time
    // the undo step closes and the bars repaint.
    ProjectWriteLock lock(p);
    // The name sits at the end of a record of variable size. "Verse" needs the offset of the name
    // plus 5 characters plus the terminator.
    const SIZE_T need = offsetof(_kwtrelmarker, name) + std::strlen(text) + 1;
    if (KwList_AllocSize(list, index) < need) {
        const HRESULT hr = KwList_ReAllocItem(list, index, need);
        if (FAILED(hr)) return hr;
        // Reallocating may move the record, so the old pointer must not be written through. A
        // shorter name keeps the existing block.
        m = Marker_Get(list, index);
    }
    std::memcpy(m->name, text, std::strlen(text) + 1);
    edit.Changed();
    return S_OK;
}

HRESULT MarkerBar_DeleteMarker(TrackViewWnd* view, TrackViewPane* pane, LONG index) {
    tKWLIST* list = MarkerBar_ListOf(view, pane);
    _kwtrelmarker* m = Marker_Get(list, index);
    if (!m) return E_INVALIDARG;
    // The undo words depend on the marker's flags, so they are looked up while the record still
    // exists.
    const BarWords words = Words(MarkerBar_Kind(pane), (m->flags & KWMARKER_REGION) != 0);
    BarEdit edit(view, words.remove, words.listKind);
    const HRESULT hr = Marker_Delete(list, index);
    if (SUCCEEDED(hr)) edit.Changed();
    return hr;
}

// Point a and length c are in ticks. A nonzero nested means the caller already has an undo action
// open, so none is begun or ended here. Views other than the main one do nothing, which keeps the
// project from being shifted once per view.
void MarkerBar_ShiftMarkers(TrackViewWnd* view, LONGLONG a, LONGLONG c, int insert, int nested) {
    tKWPROJECT* p = CmdProject(view);
    if (!p || !TrackView_IsMainView(view) || c <= 0) return;
    if (!nested) Undo_Begin(p, insert ? 3 : 5, nullptr);
    // The marker lists go before the tempo changes: ShiftList converts absolute-time markers to
    // ticks and back, and both conversions need the same unshifted tempo map.
    bool moved = ShiftList(p, Project_GetMarkers(p), KWUNDO_MARKERLIST, a, c, insert != 0);
    // The |= form calls ShiftList whatever moved already holds; a short-circuiting || would skip
    // the later lists once one had moved.
    moved |= ShiftList(p, Project_GetCommandMarkers(p), KWUNDO_CMDMARKERLIST, a, c, insert != 0);
    moved |= ShiftList(p, Project_GetTimeMarkers(p), KWUNDO_TIMEMARKERLIST, a, c, insert != 0);
    // Tempo changes strictly after the point; one exactly at the deleted range's end goes too.
    KwTrel_TempoMap* map = &p->tempoMap;
    bool savedMap = false;
    // Backwards for the same reason as in ShiftList, since changes may be deleted on the way.
    for (LONG i = TempoMap_GetChangeCount(map) - 1; i >= 0; --i) {
        const LONGLONG t = TempoMap_GetChange(map, i)->tick;
        if (t <= a) continue;
        if (!savedMap) Undo_SaveTempoMap(p, -1, KWUNDO_TEMPOLIST);
        savedMap = true;
        if (!insert && t <= a + c)
            TempoMap_DeleteChange(map, i);
        else
            TempoMap_SetChangeTick(map, i, insert ? t + c : t - c);
    }
    // Done once after all the ticks are final, and before the marker times are rebuilt from the
    // map below.
    if (savedMap) TempoMap_RecomputeTimes(map);
    moved |= savedMap;
    if (moved) Undo_SetChanged(p);
    if (!nested) Undo_End(p, FALSE);
    if (moved) {
        Project_SetChanged(p, 0x80);
        MarkerBar_RebuildMarkerTimes(view);
        TrackView_Invalidate(view, 1023);
    }
}

// Cuts a strip off the remaining area, so the order of the calls decides how bars stack. With
// 0..500 remaining, a bar of 20 from the bottom starts at 480 and leaves 0..480 for the next one.
void TrackView_PlaceBar(TrackViewPane* pane, RECT* remaining, int height, bool fromBottom) {
    pane->rect = *remaining;
    // Kept at 1 or more, even when the area has no width.
    pane->width = remaining->right - remaining->left > 1 ? remaining->right - remaining->left : 1;
    pane->height = height;
    if (fromBottom) {
        pane->rect.top = remaining->bottom - height;
        remaining->bottom -= height;
    } else {
        remaining->top += height;
    }
}

void MarkerBar_DrawBarFace(TrackViewWnd* view, TrackViewPane* pane, HDC dc, const RECT* clip, RECT* inner) {
    *inner = pane->rect;
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    // An opaque text call without any text simply fills the rectangle with the background colour,
    // so no brush is needed.
    ExtTextOutA(dc, 0, 0, ETO_OPAQUE, inner, nullptr, 0, nullptr);
    // BF_ADJUST shrinks the rectangle to the area inside the edge, which is what the caller gets
    // back in inner.
    DrawEdge(dc, inner, BDR_RAISEDINNER, BF_RECT | BF_ADJUST);
    if (pane->paneFlags & 0xF8000000) MarkerBar_DrawTimeLines(view, pane, dc, clip);
}

void MarkerBar_DrawTimeLines(TrackViewWnd* view, TrackViewPane* pane, HDC dc, const RECT* clip) {
    RECT box = pane->rect;
    // IntersectRect returns zero when the pane lies wholly outside the clip, and nothing is drawn
    // then.
    if (pane->height <= 0 || (clip && !IntersectRect(&box, &box, clip))) return;
    tKWPROJECT* p = CmdProject(view);
    const DWORD f = pane->paneFlags;
    // Draws a line one pixel wide over the height of the clipped box. Later lines cover earlier
    // ones at the same x, so loop lines end up above marker lines. The background colour of the DC
    // is left changed.
    auto line = [&](LONGLONG tick, COLORREF colour) {
        const int x = TrackView_TimeToX(view, tick);
        if (x < box.left || x >= box.right) return;
        SetBkColor(dc, colour);
        const RECT r = {x, box.top, x + 1, box.bottom};
        ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &r, nullptr, 0, nullptr);
    };
    if (p) {
        const KwTrel_TempoMap* map = &p->tempoMap;
        auto lines = [&](tKWLIST* list, COLORREF markers, COLORREF regions) {
            for (LONG i = 0; list && i < list->nItems; ++i) {
                const _kwtrelmarker* m = Marker_Get(list, i);
                const bool region = (m->flags & KWMARKER_REGION) != 0;
                line(MarkerBar_MarkerTick(map, m, m->position), region ? regions : markers);
                if (region) line(MarkerBar_MarkerTick(map, m, m->position + m->length), regions);
            }
        };
        // A height of 0 means the bar is not showing, and its lines are left out of the other
        // panes as well.
        if ((f & KWBAR_LINES_TIMEMARKERS) && view->panes[11]->height > 0)
            lines(Project_GetTimeMarkers(p), KwGetUIColor(153), KwGetUIColor(153));
        if ((f & KWBAR_LINES_TEMPO) && view->panes[5]->height > 0)
            for (LONG i = 0; i < TempoMap_GetChangeCount(map); ++i) line(TempoMap_GetChange(map, i)->tick, KwGetUIColor(147));
        if (f & KWBAR_LINES_MARKERS) {
            lines(MarkerBar_ViewMarkerList(view), KwGetUIColor(130), KwGetUIColor(131));
            if (view->panes[12]->height > 0) lines(Project_GetCommandMarkers(p), KwGetUIColor(155), KwGetUIColor(155));
        }
    }
    // Mode 2 ties the loop to the selection at all times, mode 1 just while there is a selection.
    const bool slaved = view->loopFollowsSelection == 2 || (view->loopFollowsSelection == 1 && view->selLength != 0);
    if (f & KWBAR_LINES_LOOPEND) line(view->loopStart + view->loopLength, RGB(0, 0, 0));
    if ((f & KWBAR_LINES_LOOP) && (TrackView_IsLoopOn(view) || slaved)) {
        // A loop that is switched off but tied to the selection is still drawn, in the grey shadow
        // colour.
        const COLORREF c = TrackView_IsLoopOn(view) ? KwGetUIColor(151) : GetSysColor(COLOR_BTNSHADOW);
        line(view->loopStart, c);
        line(view->loopStart + view->loopLength, c);
    }
}

namespace {

// Requires the block behind ownerInfo to begin with a window handle. If there is no owner or its
// handle is null, the view's topmost parent is used.
HWND CmdFrameOf(TrackViewWnd* view) {
    if (view->ownerInfo)
        if (HWND owner = *static_cast<HWND*>(view->ownerInfo)) return owner;
    return view->hwnd ? GetAncestor(view->hwnd, GA_ROOT) : nullptr;
}

bool CmdLoopSlaved(TrackViewWnd* view) {
    LONGLONG s = 0, n = 0;
    TrackView_GetSelection(view, &s, &n);
    return view->loopFollowsSelection == 2 || (view->loopFollowsSelection == 1 && n != 0);
}

// 41301 (the project) and 41302 (the visible span) as the loop region or the selection.
void LoopToRange(TrackViewWnd* view, UINT command) {
    tKWPROJECT* p = CmdProject(view);
    const LONGLONG project = p ? p->lengthTicks : 0;
    LONGLONG s = 0, n = project;
    if (command == 41302) {
        // The track area may be wider than the zoom's pixels: half the difference either side.
        const int wider = (view->trackArea.pane.rect.right - view->trackArea.pane.rect.left) - view->spanPixels;
        const LONGLONG e = wider > 0 ? TrackView_PixelsToTime(view, wider) : 0;
        // With scrollStart 1000, visibleSpan 4000 and e 200, the range is 1100 with length 4000.
        // At the very start there is no time to the left, so the range begins at 0 and is 4100
        // long.
        s = view->scrollStart == 0 ? 0 : view->scrollStart + e / 2;
        n = view->scrollStart == 0 ? view->visibleSpan + e / 2 : view->visibleSpan;
        if (project > 0) {
            // The range is held inside the project: start 1100 and length 4000 in a project of
            // 4000 ticks leave a length of 2900.
            if (s > project) s = project;
            if (n > project - s) n = project - s;
        }
        if (view->loopStart == s || view->loopLength == n) {
            // Asked again: back to the loop region it replaced.
            if (view->savedLoopLength != 0) {
                s = view->savedLoopStart;
                n = view->savedLoopLength;
            }
        } else {
            view->savedLoopStart = view->loopStart;
            view->savedLoopLength = view->loopLength;
        }
    } else {
        // The loop already covers the whole project, so this request undoes the earlier one and
        // returns without saving anything over the remembered region.
        if (project > 0 && view->loopStart == 0 && view->loopLength == project) {
            if (CmdLoopSlaved(view)) {
                TrackView_RestorePreviousSelection(view);
            } else if (view->savedLoopLength != 0) {
                TrackView_SetLoopRegion(view, view->savedLoopStart, view->savedLoopLength);
            }
            return;
        }
        view->savedLoopStart = view->loopStart;
        view->savedLoopLength = view->loopLength;
    }
    const LONGLONG unit = view->gridUnit >= 1 ? static_cast<LONGLONG>(view->gridUnit) : 1;
    if (project <= 0) n = 196608;
    // Applied after the clamping above, which can leave a length of 0, so the result is at least
    // one grid unit long.
    if (n < unit) n = unit;
    // While the loop follows the selection, the selection is what gets set.
    if (CmdLoopSlaved(view))
        TrackView_SetSelectionRange(view, s, n);
    else
        TrackView_SetLoopRegion(view, s, n);
}

// 41310 to 41319: the marker numbered id - 41309.
void GoToNumbered(TrackViewWnd* view, tKWLIST* list, DWORD number) {
    const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
    for (LONG i = 0; list && i < list->nItems; ++i) {
        const _kwtrelmarker* m = Marker_Get(list, i);
        if (m->number != number) continue;
        const bool region = (m->flags & KWMARKER_REGION) != 0;
        if (shift) {
            LONGLONG s = 0, n = 0;
            TrackView_GetSelectionRaw(view, &s, &n);
            const LONGLONG end = m->position + m->length;
            const LONGLONG c = view->cursor;
            bool useEnd = false;
            // Picks the region's end or its start. For 100..200, a cursor at 100 or beyond 200
            // goes to the end, and so does one inside while the selection length is negative.
            // Otherwise the nearer edge wins: 170 goes to 200, 130 to 100, and 50 also to 100.
            if (region)
                useEnd = c == m->position || c > end || (c > m->position && c < end && n < 0) ||
                         (end - c < c - m->position);
            const LONGLONG to = useEnd ? end : m->position;
            TrackView_SetSelection(view, to, 0, KWSEL_KEEPEND | (ctrl ? KWSEL_MOVELOOP : 0));
        } else if (region) {
            TrackView_SetSelectionRange(view, m->position, m->length);
        } else {
            TrackView_SetCursorSnapped(view, m->position, KWSEL_SEEK | (ctrl ? KWSEL_MOVELOOP : 0));
        }
        TrackView_ScrollToCursor(view, 15);
        return;
    }
}

}  // namespace

// Opens a text editor over the marker's label, just right of its line. RenameMarker then does the
// change and its undo step.
void MarkerBar_RenameInPlace(TrackViewWnd* view, TrackViewPane* pane, LONG index) {
    tKWLIST* list = MarkerBar_ListOf(view, pane);
    _kwtrelmarker* m = Marker_Get(list, index);
    if (!m) return;
    const int f = TrackView_UIFontMetrics(110).tmHeight;
    const int cell = TrackView_UIFontMetrics(110).tmAveCharWidth + 3;
    tKWPROJECT* p = CmdProject(view);
    const LONGLONG tick = p ? MarkerBar_MarkerTick(&p->tempoMap, m, m->position) : m->position;
    const int x = TrackView_TimeToX(view, tick);
    const RECT box = {x + cell, pane->rect.top + 1, pane->rect.right - 8, pane->rect.top + 1 + f + 3};
    char text[261];
    KwStrCopyN(text, m->name, sizeof text);
    // Any nonzero result leaves the name as it was.
    if (TrackView_EditTextInPlace(view, 41306, &box, 110, text, static_cast<int>(sizeof text)) != 0) return;
    MarkerBar_RenameMarker(view, pane, index, text);
}

// Marker may be null, and the commands that need one then do nothing. If given, it must still be a
// live record, since its position is read before the command is looked at.
void MarkerBar_OnCommand(TrackViewWnd* view, TrackViewPane* pane, UINT command, const POINT* point,
                         _kwtrelmarker* marker) {
    tKWPROJECT* p = CmdProject(view);
    if (!pane) pane = view->panes[KWTV_PANE_MARKERBAR];
    tKWLIST* list = MarkerBar_ListOf(view, pane);
    // While the view follows playback, new markers land at the play position instead of the
    // cursor.
    const LONGLONG current = (view->stateFlags & KWTV_FOLLOWING) ? view->playPos : view->cursor;
    LONG index = -1;
    // The edit calls take an index, so the record is found by address. It stays -1 for a marker
    // that is not in this pane's list, and deleting, renaming and editing are then skipped.
    for (LONG i = 0; marker && list && i < list->nItems; ++i)
        if (Marker_Get(list, i) == marker) index = i;
    const LONGLONG markerTick = marker && p ? MarkerBar_MarkerTick(&p->tempoMap, marker, marker->position) : 0;
    switch (command) {
    case 41301:
    case 5221:
    case 41302:
        LoopToRange(view, command);
        break;
    case 40404:
        TrackView_ZoomToSelectionOrLoop(view, 1);
        break;
    case 40502:
    case 40503:
    case 40504:
    case 40505:
    case 41400:
    case 42864:
    case 42900:
        // These are not the bar's own commands, so they are handed on to the frame window.
        if (HWND frame = CmdFrameOf(view)) SendMessageA(frame, WM_COMMAND, command, 0);
        break;
    case 41304:
    case 42911: {
        // Command markers need a type and parameter, so they go through the dialog instead of a
        // plain insert.
        if (MarkerBar_Kind(pane) == 3) {
            MarkerBar_InsertCommand(view, pane, current, "");
            break;
        }
        _kwtrelmarker* inserted = nullptr;
        // Only a newly made marker is named: a duplicate returns S_FALSE and leaves inserted null.
        // No editor opens during playback.
        if (MarkerBar_InsertMarker(view, pane, 0, -1, current, 0, 0, "", &inserted) == S_OK && inserted &&
            !TrackView_IsPlaying(view) && Prefs_Get()->promptMarkerNames) {
            // Name the new marker at once.
            for (LONG i = 0; list && i < list->nItems; ++i)
                if (Marker_Get(list, i) == inserted) MarkerBar_RenameInPlace(view, pane, i);
        }
        break;
    }
    case 41300:
        // Goes to the time marker pane whichever bar the command came from, and stores the
        // position as time, hence the conversion and the absolute-time argument of 1.
        if (p) MarkerBar_InsertMarker(view, view->panes[11], 0, -1, TempoMap_TickToTime(&p->tempoMap, current), 0, 1, "",
                                      nullptr);
        TrackView_RefreshLayout(view);
        break;
    case 41307: {
        LONGLONG s = view->loopStart, n = view->loopLength;
        // The loop region is preferred, and the selection is used when the loop has no length.
        // With neither there is no region to insert.
        if (n == 0) TrackView_GetSelection(view, &s, &n);
        if (n != 0) MarkerBar_InsertMarker(view, pane, 1, -1, s, n, 0, "", nullptr);
        break;
    }
    case 41303:
    case 41308:
        if (marker) TrackView_SetCursorSnapped(view, markerTick, KWSEL_SEEK);
        break;
    case 41309:
        if (marker) TrackView_SetCursorSnapped(view, markerTick + marker->length, KWSEL_SEEK);
        break;
    case 41305:
        if (index >= 0) MarkerBar_DeleteMarker(view, pane, index);
        break;
    case 41306:
        if (index >= 0) MarkerBar_RenameInPlace(view, pane, index);
        break;
    case 42880:
        if (index >= 0) MarkerBar_EditCommand(view, pane, index);
        break;
    case 41399:
        if (marker) TrackView_SetSelectionRange(view, markerTick, marker->length);
        break;
    case 40955:
        // Each delete is its own undo step, and going backwards keeps the remaining indexes valid.
        for (LONG i = list ? list->nItems - 1 : -1; i >= 0; --i) MarkerBar_DeleteMarker(view, pane, i);
        break;
    case 40956: {
        LONGLONG s = 0, n = 0;
        TrackView_GetSelection(view, &s, &n);
        if (n <= 0 || !p) break;
        const LONGLONG e = s + n;
        for (LONG i = list ? list->nItems - 1 : -1; i >= 0; --i) {
            const _kwtrelmarker* m = Marker_Get(list, i);
            const LONGLONG a = MarkerBar_MarkerTick(&p->tempoMap, m, m->position);
            const LONGLONG b = MarkerBar_MarkerTick(&p->tempoMap, m, m->position + m->length);
            // The selection's end is outside the range. For 100..200, a marker at 200 stays, a
            // region 50..150 goes because one edge is inside, and a region 50..250 stays because
            // neither is.
            const bool in = (a >= s && a < e) || ((m->flags & KWMARKER_REGION) && b >= s && b < e);
            if (in) MarkerBar_DeleteMarker(view, pane, i);
        }
        break;
    }
    case 40314:
        TrackView_ToggleLoop(view);
        break;
    case 50656:
        TrackView_SelectRange(view, view->loopStart, view->loopLength);
        break;
    case 50742:
        if (marker && p) {
            // An absolute-time marker keeps its time: the cursor's tick moves to it; a tick
            // marker's tick moves to the cursor's time.
            if (marker->flags & KWMARKER_ABSTIME)
                MarkerBar_FitTempoAnimated(p, view, view->cursor, marker->position, 1);
            else
                MarkerBar_FitTempoAnimated(p, view, marker->position, TempoMap_TickToTime(&p->tempoMap, view->cursor), 1);
        }
        break;
    default:
        // Command 41310 means marker 1 and 41319 marker 10, matching the highest number
        // InsertRecord keeps.
        if (command >= 41310 && command <= 41319) GoToNumbered(view, list, command - 41309);
        break;
    }
    (void)point;
}
