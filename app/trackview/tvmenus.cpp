// The track area's context menus (menu 125): before a popup is shown its items are removed,
// greyed, checked and filled for the selected events, the track under the mouse and the fade
// under the press. UI thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/project/media/videolist.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/event.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/tvcommands.h"
#include "app/trackview/tvfades.h"
#include "app/trackview/tvmarkers.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/numparse.h"

namespace {

// Adapts a freshly loaded popup to the moment it opens. ReadSelection walks the selected events
// once and gathers the facts that decide several items; TrackView_BuildContextMenu then removes
// items that make no sense, greys those that cannot run now and hangs in the envelope and fade
// submenus. The hit object and the press position must still be those of the click, since the
// track and fade items are taken from them.
struct SelectionFacts {
    LONG count = 0;
    bool onAudio = false, canPitch = false, quickOn = false, videoLinked = false, outOfSync = false;
};

SelectionFacts ReadSelection(TrackViewWnd* view, tKWPROJECT* p) {
    SelectionFacts f;
    tKWPROJECTVIDEO* video = nullptr;
    if (p) Project_GetVideoInfo(p, &video);
    f.count = TvEdit_CountSelectedEvents(view);
    for (LONG i = 0; i < f.count; ++i) {
        auto* e = static_cast<tKWEVENT*>(KwList_Word(view->selectedEvents, i));
        tKWTRACK* t = e ? e->track : nullptr;
        if (!t) continue;
        f.onAudio |= t->kind == KWTRACK_AUDIO;
        // The facts are joined with "or", so one suitable event among many is enough to enable an
        // item.
        f.canPitch |= TvCmd_CanChangePitch(t);
        f.quickOn |= !(e->flags & KWEVENT_FLAG_NEWSWITCH);
        // Tracks not linked to the video skip the sync test, so they cannot make the selection
        // count as out of sync.
        if (!p || !TvCmd_IsVideoLinked(t, video)) continue;
        f.videoLinked = true;
        const LONGLONG target = TvCmd_VideoSyncTarget(p, e, video);
        f.outOfSync |= target != e->start;
        if (t->trackType == KWTRACKTYPE_BEATMAPPED)
            f.outOfSync |= TempoMap_GetTempoAt(&p->tempoMap, target) != TvCmd_TrackTempoWord(t);
    }
    return f;
}

void Cull(HMENU menu, std::initializer_list<UINT> ids) {
    KwCullMenu(menu, ids.begin(), static_cast<int>(ids.size()), TRUE);
}

void Enable(HMENU menu, UINT id, bool on) {
    EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

// The fade under the press: the fade-in or fade-out type menu as 50850's submenu, else 50850
// goes.
void AttachFadeMenu(TrackViewWnd* view, HMENU menu, tKWEVENT* e) {
    // Pixels become ticks by the ratio of visible span to its width, then relative to the event. A
    // press 100 pixels in, with 9600 ticks over 960 pixels, scrolled to 2000 and an event at 2500,
    // gives 1000 + 2000 - 2500 = 500. The max keeps the division from a zero width.
    const LONGLONG offset = std::llround(static_cast<double>(view->pressX - view->trackArea.pane.rect.left) *
                                         static_cast<double>(view->visibleSpan) / std::max(view->spanPixels, 1)) +
                            view->scrollStart - e->start;
    const LONGLONG length = Event_GetLengthTicks(e);
    int fade = 0;
    // The fade-in is tested first and wins where both fades cover the offset.
    if (offset >= 0 && offset <= e->fades.fadeIn)
        fade = 1;
    else if (offset >= length - e->fades.fadeOut && offset <= length)
        fade = 3;
    HMENU sub = fade ? Fade_BuildFadeMenu(view, e, offset, fade, nullptr) : nullptr;
    if (!sub) {
        Cull(menu, {50850});
        return;
    }
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_SUBMENU;
    info.hSubMenu = sub;
    // Once attached, the submenu belongs to the menu and is destroyed with it; if attaching fails
    // it has no owner and must be destroyed here.
    if (!SetMenuItemInfoA(menu, 50850, FALSE, &info)) DestroyMenu(sub);
}

}  // namespace

void TrackView_BuildContextMenu(TrackViewWnd* view, TrackViewPane*, HMENU menu, int kind) {
    if (!view || !menu) return;
    tKWPROJECT* p = view->project ? view->project : Project_GetCurrent();
    const SelectionFacts f = ReadSelection(view, p);
    if (f.count == 0 || !f.onAudio)
        Cull(menu, {50788});
    else
        CheckMenuItem(menu, 50788, MF_BYCOMMAND | (f.quickOn ? MF_CHECKED : MF_UNCHECKED));
    if (!f.videoLinked)
        Cull(menu, {50847});
    else
        Enable(menu, 50847, f.outOfSync);
    for (UINT id : {50666u, 50667u, 50668u}) Enable(menu, id, f.canPitch);
    const bool canCopy = TvEdit_CanCopy(view, nullptr) != 0;
    for (UINT id : {40203u, 40204u, 40207u}) Enable(menu, id, canCopy);
    int clipKind = 0;
    const bool canPaste = TvEdit_CanPaste(view, &clipKind) != 0;
    Enable(menu, 40205, canPaste);
    Enable(menu, 41169, canPaste && clipKind == 51);
    Enable(menu, 41116, TvEdit_HasMultipleSelectedEvents(view) != 0);
    if (tKWTRACK* t = view->hit.track) {
        if (t->kind == KWTRACK_MIDI) {
            Cull(menu, {41650, 41651, 51017});
        } else if (const TrackViewCommandHooks* h = TrackView_GetCommandHooks()) {
            HMENU sub = KwGetSubmenuByID(menu, 41650, nullptr);
            if (sub && h->buildTrackEnvelopeMenu) h->buildTrackEnvelopeMenu(view, t, sub, FALSE);
            if (h->attachFxEnvelopeMenu) h->attachFxEnvelopeMenu(view, t, menu);
        }
    }
    if (kind == 2 && view->hit.event) AttachFadeMenu(view, menu, view->hit.event);
    if (view->loopLength != 0) {
        char text[128] = "";
        // The copy stops one byte short of the zero-filled buffer, so a long string is cut but
        // stays terminated.
        std::strncpy(text, App_GetString(1392), sizeof text - 1);
        KwStringReplaceChars(text, '\t', '\b');
        // The separator is added only below existing items, so the popup cannot start with one.
        if (GetMenuItemCount(menu) > 0) AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, 40404, text);
    }
    SetMenuDefaultItem(menu, 41101, FALSE);
    Enable(menu, 41101, f.count == 1);
    Enable(menu, 42889, f.count == 1);
    Enable(menu, 992, f.count >= 1);
    Enable(menu, 50767, f.count == 1);
    if (kind == 3) {
        MarkerBar_UpdateSnapMenu(menu, view);
        MarkerBar_CheckGridMenuItem(menu, Prefs_Get()->setting10045, 0);
    }
}
