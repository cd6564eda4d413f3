// The explorer window's preview: which file its parent should hear and when. Single mode
// previews the file selected in the list (notification 10, at once or after the preview delay;
// 11 stops). Selection preview mode walks every selected file in turn: the window announces the
// current file with notification 63 and the preview record, the parent plays it and reports the
// end through its storage (EXPMSG_PREVIEW_ENDED), and the window moves on. The playing file's
// list item shows the storage's playing image meanwhile. UI thread (the window's).
#include <cstdio>
#include <cstring>

#include "kernel/explorer/explorerwnd.h"

namespace {

// Decides when the parent is told to start, stop or move on with a preview, and keeps the Start
// button and the playing list item in step. Single mode works from previewPath alone; selection
// mode works through w->sequence with the state in w->preview. List changes rebuild the sequence
// and may set a timer; the timer, a direct start or the parent's end report lead to
// ExpPreview_Advance, which picks a file and announces it. Advance does nothing while the stopped
// flag is set, so a caller that wants a start clears it first. Records in the sequence must
// outlive the current and next pointers to them.
void CheckStart(ExplorerWnd* w, BOOL on) {
    if (HWND tb = w->parts[EXPPART_TOOLBAR]) SendMessageA(tb, TB_CHECKBUTTON, EXPCMD_STARTPREVIEW, MAKELONG(on, 0));
}

LONG ItemImage(HWND list, LONG index) {
    LVITEMA it{};
    it.mask = LVIF_IMAGE;
    it.iItem = index;
    // A failed read yields I_IMAGECALLBACK; writing that value back later makes the list ask its
    // parent window for the image, so restoring still works without a known index.
    if (!list || !SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) return I_IMAGECALLBACK;
    return it.iImage;
}

// Changes a list item's image; the record's busy flag keeps the change out of the selection
// handling.
void SetItemImage(ExplorerWnd* w, const ExpSequenceFile* f, LONG image) {
    if (!f || !f->list || !IsWindow(f->list)) return;
    // LVM_SETITEM sends its change notification before it returns, so the flag has to be up around
    // the call; ExpPreview_SelectionChanged returns early while it is set.
    w->preview.busy = 1;
    LVITEMA it{};
    it.mask = LVIF_IMAGE;
    it.iItem = f->index;
    it.iImage = image;
    SendMessageA(f->list, LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
    w->preview.busy = 0;
}

void ShowPlaying(ExplorerWnd* w, const ExpSequenceFile* f) { SetItemImage(w, f, w->firstOwnImage + kExpPlayingImageOffset); }

void Restore(ExplorerWnd* w, const ExpSequenceFile* f) { SetItemImage(w, f, f ? f->image : I_IMAGECALLBACK); }

bool IsCdTrack(const char* name) {
    const char* dot = std::strrchr(name, '.');
    return dot && std::strcmp(dot, ".cda") == 0;
}

void SetTimerFor(ExplorerWnd* w, DWORD delay) {
    w->previewPending = TRUE;
    // Both modes share this one timer id, and setting it again replaces the waiting timer. A quick
    // series of selections therefore restarts the delay each time and leads to one start.
    SetTimer(w->hwnd, EXPPART_LIST, delay, nullptr);
}

// Single mode's stop: a waiting timer is cancelled (1), else the parent hears notification 11.
LRESULT SingleStop(ExplorerWnd* w) {
    if (w->previewPending) {
        KillTimer(w->hwnd, EXPPART_LIST);
        w->previewPending = FALSE;
        return 1;
    }
    CheckStart(w, FALSE);
    ExplorerNotify n{};
    return ExpWnd_Notify(w, w->hwnd, EXPN_PREVIEWSTOP, &n);
}

// The index is the item's position in the list window, not its index in shownList; the sequence
// holds one record per position.
ExpSequenceFile* FindByIndex(ExplorerWnd* w, LONG index) {
    for (auto& f : w->sequence)
        if (f->index == index) return f.get();
    return nullptr;
}

}  // namespace

BOOL ExpPreview_SelectionMode(ExplorerWnd* w) {
    return (w->flags & EXPF_PREVIEWSELECTION) && (GetWindowLongPtrA(w->hwnd, GWL_STYLE) & EXPS_PREVIEWLIST);
}

void ExpPreview_Start(ExplorerWnd* w, BOOL delayed) {
    if (ExpPreview_SelectionMode(w)) {
        // An immediate start must lift the stopped flag here because Advance returns at once while
        // it is set. A delayed start leaves it alone, since ExpPreview_TimerFired clears it when
        // the wait is over.
        if (!delayed) w->preview.stopped = 0;
        ExpPreview_StartSelection(w, delayed, TRUE);
        return;
    }
    SingleStop(w);
    // Checked after the stop, so that an empty path still ends whatever was waiting or playing.
    if (!w->previewPath[0]) return;
    if (delayed)
        SetTimerFor(w, w->previewDelay);
    else
        ExpPreview_StartNow(w);
}

void ExpPreview_StartNow(ExplorerWnd* w) {
    KillTimer(w->hwnd, EXPPART_LIST);
    w->previewPending = FALSE;
    ExplorerNotify n{};
    n.data = reinterpret_cast<ULONG_PTR>(w->previewPath);
    ExpWnd_Notify(w, w->hwnd, EXPN_PREVIEWSTART, &n);
    if (ExpPreview_SelectionMode(w) && w->preview.current) ShowPlaying(w, w->preview.current);
    CheckStart(w, TRUE);
}

LRESULT ExpPreview_Stop(ExplorerWnd* w, BOOL) {
    if (ExpPreview_SelectionMode(w)) return ExpPreview_StopSelection(w, TRUE);
    return SingleStop(w);
}

void ExpPreview_StartSelection(ExplorerWnd* w, BOOL delayed, BOOL notify) {
    if (delayed)
        SetTimerFor(w, w->selectionPreviewDelay);
    else
        ExpPreview_Advance(w, notify);
}

LRESULT ExpPreview_StopSelection(ExplorerWnd* w, BOOL notify) {
    const BOOL wasPending = w->previewPending;
    KillTimer(w->hwnd, EXPPART_LIST);
    w->previewPending = FALSE;
    ExplorerPreview& p = w->preview;
    // Taken before the flags below are reset. A file left as current by a run that ended has its
    // playing mark set but stopped is 1, so it does not count as running.
    const bool wasRunning = p.current && p.current->playing && !p.stopped;
    if (p.current && !w->sequence.empty()) {
        CheckStart(w, FALSE);
        Restore(w, p.current);
    }
    p.stopped = 1;
    // A start count of 0 makes the next Advance begin a new run. The current file stays set, so
    // that run resumes with the same file while it is still in the sequence.
    p.running = p.count = p.startCount = 0;
    // A start that still waited is cancelled quietly: nothing was heard yet.
    if (wasPending && !wasRunning) return 1;
    // Without a notification the result only says whether a waiting timer was cancelled; otherwise
    // the caller gets the parent's answer.
    if (!notify) return wasPending;
    ExplorerNotify n{};
    const LRESULT answer = ExpWnd_Notify(w, w->hwnd, EXPN_PREVIEWSTOP, &n);
    w->previewPath[0] = 0;
    return answer;
}

// Chooses the file to play but does not step past the current one: while a current file is set, it
// is announced again. ExpPreview_Next is what replaces it before coming here.
void ExpPreview_Advance(ExplorerWnd* w, BOOL notify) {
    CheckStart(w, FALSE);
    ExplorerPreview& p = w->preview;
    if (p.stopped) return;
    const LONG count = LONG(w->sequence.size());
    // Example: one file starts with startCount 1, then two more are selected and the timer fires
    // with count 3. The parent is told to stop, and the same file is announced again as part of a
    // run of three.
    if (p.startCount == 1 && count > 1) {
        // One file played alone and more were selected since: the sequence takes over.
        ExplorerNotify n{};
        ExpWnd_Notify(w, w->hwnd, EXPN_PREVIEWSTOP, &n);
        p.stopped = 0;
        if (p.current) {
            p.current->playing = 1;
            p.current->played = 0;
        }
    }
    if (p.startCount == 0) p.startCount = count;
    ExpSequenceFile* chosen = nullptr;
    if (p.current && count > 0) {
        // The current file's list position is looked up in the sequence first; if no record has
        // it, the run stops instead of announcing the file.
        if (!FindByIndex(w, p.current->index)) {
            ExpPreview_StopSelection(w, notify);
            return;
        }
        chosen = p.current;
    } else {
        // The order is that of the sequence, where newly selected files are appended, so it can
        // differ from the order shown in the list.
        for (auto& f : w->sequence)
            if (!f->played) {
                chosen = f.get();
                break;
            }
        if (!chosen && count > 0) {
            // Every file was heard: back to the first, and the run ends unless it repeats.
            for (auto& f : w->sequence) f->played = 0;
            chosen = w->sequence.front().get();
            // With files A and B and no repeat, the end of B clears both played marks, makes A
            // current and sets stopped. The return further down then skips the announcement, and a
            // later start begins with A.
            if (!p.repeat) p.stopped = 1;
        }
    }
    if (!chosen) return;
    p.current = chosen;
    std::snprintf(w->previewPath, sizeof w->previewPath, "%s", chosen->path);
    chosen->playing = 1;
    p.count = count;
    if (p.stopped) return;
    ShowPlaying(w, chosen);
    CheckStart(w, TRUE);
    // The region update reads previewPath, so it has to follow the copy of the chosen path above.
    if (!w->busy) ExpRegions_Update(w);
    if (notify) {
        ExplorerNotify n{};
        n.data = reinterpret_cast<ULONG_PTR>(&p);
        ExpWnd_Notify(w, w->hwnd, EXPN_PREVIEWNEXT, &n);
    }
}

void ExpPreview_Next(ExplorerWnd* w) {
    ExplorerPreview& p = w->preview;
    if (p.current) {
        Restore(w, p.current);
        p.current->played = 1;
        p.current->playing = 0;
    }
    // A file set as next goes first and is used once. When it is null, Advance looks for the first
    // file not yet played.
    p.current = p.next;
    p.next = nullptr;
    p.startCount = p.count;
    ExpPreview_Advance(w, TRUE);
}

void ExpPreview_TimerFired(ExplorerWnd* w) {
    // A window timer repeats until it is killed, and each request wants one start.
    KillTimer(w->hwnd, EXPPART_LIST);
    // KillTimer does not remove a WM_TIMER already in the queue, so a cancelled request can still
    // arrive here; the pending flag filters it out.
    if (!w->previewPending) return;
    w->previewPending = FALSE;
    if (ExpPreview_SelectionMode(w)) {
        // The timer is only set by the user's own asks (a selection, a click, Space, Auto
        // Preview): it starts the sequence again even after a run that ended.
        w->preview.stopped = 0;
        ExpPreview_Advance(w, TRUE);
    } else {
        ExpPreview_StartNow(w);
    }
}

void ExpPreview_Space(ExplorerWnd* w) {
    if (ExpPreview_SelectionMode(w)) {
        // A result other than 0 means that a waiting start was cancelled or the parent answered
        // the stop so, and the key press ends there. On 0 the key starts the preview after the
        // delay.
        if (ExpPreview_StopSelection(w, TRUE) == 0) ExpPreview_StartSelection(w, TRUE, TRUE);
        return;
    }
    if (SingleStop(w) != 0) return;
    SingleStop(w);
    if (w->previewPath[0]) ExpPreview_StartNow(w);
}

void ExpPreview_SelectionChanged(ExplorerWnd* w, HWND list, const NMLISTVIEW* nm) {
    ExplorerPreview& p = w->preview;
    if (w->mouseState == 2 || p.busy) return;
    const bool autoPreview = (w->flags & EXPF_AUTOPREVIEW) != 0;
    if (!autoPreview) ExpPreview_StopSelection(w, TRUE);
    // Only state changes beyond the focus bit matter. From 0 to LVIS_FOCUSED the masked difference
    // is 0 and the function returns; if LVIS_SELECTED changes too, that bit remains and the work
    // goes on.
    if (!(nm->uChanged & LVIF_STATE) || ((nm->uOldState ^ nm->uNewState) & ~UINT(LVIS_FOCUSED)) == 0) return;
    ExpToolbar_UpdateButtons(w);
    if (autoPreview) p.stopped = 0;
    for (auto& f : w->sequence) f->stillSelected = 0;
    char folder[520] = {};
    ExpList_FolderPath(w, folder, sizeof folder);
    for (int i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(-1), LVNI_SELECTED)); i >= 0;
         i = int(SendMessageA(list, LVM_GETNEXTITEM, WPARAM(i), LVNI_SELECTED))) {
        const LONG index = ExpList_GetItemParam(list, i);
        ExpItem* e = ExpItem_At(w->shownList, index);
        if (!e || (e->flags & EXPITEM_CONTAINER)) continue;
        // A file already in the sequence keeps its record, and with it the played mark and the
        // saved image. Reading the image again could pick up the playing mark as the original.
        if (ExpSequenceFile* f = FindByIndex(w, i)) {
            f->stillSelected = 1;
            continue;
        }
        char name[260], treePath[520];
        ExpItem_GetNameField(e, name, sizeof name);
        const bool cd = IsCdTrack(name);
        if (HWND tb = w->parts[EXPPART_TOOLBAR])
            SendMessageA(tb, TB_SETSTATE, EXPCMD_STARTPREVIEW, cd ? TBSTATE_INDETERMINATE : TBSTATE_ENABLED);
        if (cd) continue;
        if (std::snprintf(treePath, sizeof treePath, "%s\\%s", folder, name) >= int(sizeof treePath)) continue;
        ExpFileRecord r;
        if (FAILED(ExpWnd_MakeFileRecord(w, w->shownList, index, treePath, &r)) || !r.path[0]) continue;
        auto f = std::make_unique<ExpSequenceFile>();
        std::memset(f.get(), 0, sizeof *f);
        std::snprintf(f->path, sizeof f->path, "%s", r.path);
        f->stillSelected = 1;
        f->isNew = 1;
        f->list = list;
        f->index = i;
        f->image = ItemImage(list, i);
        // Set for the region update just below, which describes the file in previewPath. After the
        // loop the path goes back to the first file of the sequence.
        std::snprintf(w->previewPath, sizeof w->previewPath, "%s", f->path);
        w->sequence.push_back(std::move(f));
        if (!w->busy) ExpRegions_Update(w);
    }
    if (!w->sequence.empty()) std::snprintf(w->previewPath, sizeof w->previewPath, "%s", w->sequence.front()->path);
    // Files no longer selected leave the sequence; the one playing stops it first.
    for (size_t i = 0; i < w->sequence.size();) {
        ExpSequenceFile* f = w->sequence[i].get();
        if (f->stillSelected) {
            ++i;
            continue;
        }
        // The stop and the image change use this record, so both come before the erase, and
        // current is cleared so that it does not point to a freed record.
        if (f == p.current) {
            if (f->playing && !p.stopped) ExpPreview_StopSelection(w, TRUE);
            Restore(w, f);
            p.current = nullptr;
        }
        if (f == p.next) p.next = nullptr;
        w->sequence.erase(w->sequence.begin() + LONG(i));
    }
    if (!w->sequence.empty()) {
        p.repeat = 0;
        // Has to follow the loop above, because stopping a removed file sets the flag again and
        // would block the next start.
        p.stopped = 0;
        if (autoPreview) SetTimerFor(w, w->selectionPreviewDelay);
    } else {
        p.current = nullptr;
    }
}

void ExpPreview_ListEmptied(ExplorerWnd* w) {
    // The second test covers a sequence left over after the mode was switched off, since the relay
    // changes only the flag.
    if (ExpPreview_SelectionMode(w) || !w->sequence.empty()) {
        ExpPreview_StopSelection(w, TRUE);
        ExplorerPreview& p = w->preview;
        // The pointers lead into records that the clear below destroys, while the stop above still
        // needed them.
        p.current = p.next = nullptr;
        p.startCount = p.count = 0;
        w->sequence.clear();
    } else {
        SingleStop(w);
    }
    w->previewPath[0] = 0;
}

void ExpPreview_BeforeOpen(ExplorerWnd* w) {
    if (ExpPreview_SelectionMode(w) && w->preview.keepOnce) {
        w->preview.keepOnce = 0;
        return;
    }
    ExpPreview_Stop(w, FALSE);
}

BOOL ExpPreview_OpenCurrent(ExplorerWnd* w) {
    if (!ExpPreview_SelectionMode(w) || !w->preview.current) return FALSE;
    // Lets this one open pass without a stop; ExpPreview_BeforeOpen clears the mark when it uses
    // it.
    w->preview.keepOnce = 1;
    ExpList_Open(w, w->preview.current->index);
    return TRUE;
}

HRESULT ExpPreview_Relay(_EXPMSG* m) {
    if (!m) return E_POINTER;
    char cls[64] = {};
    // The handle comes from the message, so the class name is checked before the window is treated
    // as an explorer window.
    if (!m->hwnd || !IsWindow(m->hwnd) || !GetClassNameA(m->hwnd, cls, sizeof cls) || std::strcmp(cls, kExplorerClassName) != 0)
        return E_INVALIDARG;
    ExplorerWnd* w = ExpWnd_Get(m->hwnd);
    if (!w) return E_INVALIDARG;
    switch (m->code) {
        case EXPMSG_PREVIEW_ENDED:
            ExpPreview_Next(w);
            return S_OK;
        case EXPMSG_SET_AUTOPREVIEW:
            // Only the flag changes: a running preview goes on, and selection mode also needs the
            // EXPS_PREVIEWLIST style.
            w->flags = m->index ? (w->flags | EXPF_PREVIEWSELECTION) : (w->flags & ~EXPF_PREVIEWSELECTION);
            return S_OK;
        case EXPMSG_STOP_PREVIEW:
            m->value = ULONG_PTR(ExpPreview_StopSelection(w, m->index != 0));
            return S_OK;
        case EXPMSG_START_PREVIEW:
            w->preview.stopped = 0;
            ExpPreview_StartSelection(w, FALSE, TRUE);
            return S_OK;
        default:
            return E_NOTIMPL;
    }
}
