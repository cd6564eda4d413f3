// The track list's envelope menus: a track's envelope submenu (volume, pan, the bus and FX
// sends), the menu of a track's or bus's effect-parameter envelopes with the selection
// radio-checked, the header's FX automation menu, and the surround pan menu of a track's pan
// control. Menus are made, shown and destroyed in one call. UI thread.
#include <cstdio>
#include <cstring>

#include "app/base/prefs.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/render/mixer/projmixer.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/envedit.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/langres.h"
#include "platform/menu.h"

namespace {

// Fills and runs popup menus whose command ids carry an index, so a chosen id leads straight back
// to a bus send, an FX send or an envelope. One builder updates a menu the caller already holds.
// The effect-parameter builder makes a new menu, which either becomes a submenu of a caller's menu
// or is tracked below a header's FX button, and there the chosen id is returned without being
// acted on. The surround pan menu instead carries out the choice itself and then returns the id.
constexpr UINT kCmdVolumeEnvelope = 41650;
constexpr UINT kCmdPanEnvelope = 41651;
// Send ids count from zero: 41675 to 41706 holds 32 FX sends and 41750 to 41775 holds 26 bus
// sends. The loops that append the items stop at these ends, so an id cannot run on into other
// commands.
constexpr UINT kCmdFxSendFirst = 41675;
constexpr UINT kCmdFxSendLast = 41706;
constexpr UINT kCmdBusSendFirst = 41750;
constexpr UINT kCmdBusSendLast = 41775;
constexpr UINT kCmdFxParamBase = 50753;  // + the envelope id
// Lower end of the radio group in the effect menu. It is the base plus 128, so a parameter item
// falls into the group only if its envelope id is at least 128.
constexpr UINT kCmdFxParamFirst = 50881;
constexpr UINT kCmdShowAllFx = 51001;
constexpr UINT kCmdHideAllFx = 51002;
constexpr UINT kCmdFxChooser = 51010;
constexpr UINT kCmdFxAutomationMenu = 51017;
constexpr UINT kCmdSurroundPan = 51022;
constexpr UINT kCmdLfeOnly = 51023;
constexpr UINT kCmdPanTypeMenu = 51024;
constexpr UINT kCmdSurroundPanner = 51025;
constexpr UINT kCmdPanner = 203;
constexpr DWORD kLfeOnly = 8;
constexpr DWORD kChangeTrackPan = 0x100000;

void RadioCheck(HMENU menu, UINT first, UINT last, UINT id) {
    CheckMenuRadioItem(menu, first, last, id, MF_BYCOMMAND);
}

bool InRange(UINT id, UINT first, UINT last) {
    return id >= first && id <= last;
}

// Items of the send range at the end of the menu, from an earlier build of it.
void DeleteTrailingSends(HMENU menu) {
    // The count is read again after each deletion because the last position has moved. The scan
    // ends at the first item from the end that lies outside both ranges; a submenu there reports
    // id -1 and so ends it too.
    for (int n = GetMenuItemCount(menu); n > 0; n = GetMenuItemCount(menu)) {
        const UINT id = GetMenuItemID(menu, n - 1);
        if (!InRange(id, kCmdFxSendFirst, kCmdFxSendLast) && !InRange(id, kCmdBusSendFirst, kCmdBusSendLast)) break;
        DeleteMenu(menu, UINT(n - 1), MF_BYPOSITION);
    }
}

void SetItemText(HMENU menu, UINT id, const char* text) {
    const UINT state = GetMenuState(menu, id, MF_BYCOMMAND);
    // GetMenuState gives -1 for an id the menu does not have, and such a menu is left as it is.
    if (state == UINT(-1)) return;
    // ModifyMenuA replaces the item's state along with its text, so the check mark read above is
    // passed in again; without that it would be lost.
    ModifyMenuA(menu, id, MF_BYCOMMAND | MF_STRING | (state & MF_CHECKED), id, text);
}

// On success `menu` owns `sub` and destroys it with itself. If the item cannot be set, the submenu
// has no owner, so it is destroyed here and null is returned.
HMENU AttachSubmenu(HMENU menu, UINT id, HMENU sub) {
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_SUBMENU;
    info.hSubMenu = sub;
    if (SetMenuItemInfoA(menu, id, FALSE, &info)) return sub;
    DestroyMenu(sub);
    return nullptr;
}

}  // namespace

// The fixed volume and pan items are changed in place, while the send items are appended from the
// project's present bus counts. `withEnvelope` only lengthens the send texts; ids and check marks
// do not depend on it.
void TrackList_BuildTrackEnvelopeMenu(TrackViewWnd* view, tKWTRACK* track, HMENU menu, BOOL withEnvelope) {
    tKWPROJECT* p = TlPane_Project(view);
    if (!p || !track || !menu) return;
    const bool surround = ProjMixer_GetMixerType(p) == KWMIXER_SURROUND;
    CheckMenuItem(menu, kCmdVolumeEnvelope,
                  MF_BYCOMMAND | (Envelope_SelectionHasEnvelope(p, track, KWENV_ID_VOLUME) ? MF_CHECKED : MF_UNCHECKED));
    SetItemText(menu, kCmdPanEnvelope, surround ? "Surround &Pan Keyframes\tShift+P" : "&Pan\tShift+P");
    bool pan = Envelope_SelectionHasEnvelope(p, track, KWENV_ID_PAN) != FALSE;
    // Surround pan needs two envelopes, so a selection with the pan envelope but not the
    // front/rear one leaves the item unchecked.
    if (surround) pan = pan && Envelope_SelectionHasEnvelope(p, track, KWENV_ID_FRONTREAR);
    CheckMenuItem(menu, kCmdPanEnvelope, MF_BYCOMMAND | (pan ? MF_CHECKED : MF_UNCHECKED));
    DeleteTrailingSends(menu);
    const char* suffix = withEnvelope ? " Envelope" : "";
    const LONG buses = ProjMixer_GetNumBuses(p);
    for (LONG n = 0; n < buses && n <= LONG(kCmdBusSendLast - kCmdBusSendFirst); ++n) {
        char text[64];
        // For n = 2 this gives "Bus &C Envelope" with command 41752, checked if the track has
        // envelope KWENV_ID_BUSSEND + 2. The first bus opens a new menu column with a dividing
        // bar.
        std::snprintf(text, sizeof text, "Bus &%c%s", char('A' + n), suffix);
        const bool on = Envelope_Find(&track->envelopes, KWENV_ID_BUSSEND + n) != nullptr;
        AppendMenuA(menu, MF_STRING | (n == 0 ? MF_MENUBARBREAK : 0u) | (on ? MF_CHECKED : 0u),
                    kCmdBusSendFirst + UINT(n), text);
    }
    const LONG fx = ProjMixer_GetNumFxBuses(p);
    for (LONG n = 0; n < fx && n <= LONG(kCmdFxSendLast - kCmdFxSendFirst); ++n) {
        char text[64];
        const LONG number = n + 1;
        // The access key is a single digit: FX 1 to 9 use their own number, FX 10 uses its 0, and
        // from 11 on there is none, as every digit is taken.
        if (number < 10)
            std::snprintf(text, sizeof text, "FX &%ld%s", long(number), suffix);
        else if (number == 10)
            std::snprintf(text, sizeof text, "FX 1&0%s", suffix);
        else
            std::snprintf(text, sizeof text, "FX %ld%s", long(number), suffix);
        // FX send envelope ids start one past KWENV_ID_FXSEND, unlike the bus ids, which start at
        // their constant. For n = 0 the lookup uses KWENV_ID_FXSEND + 1 and the command is 41675.
        const bool on = Envelope_Find(&track->envelopes, KWENV_ID_FXSEND + 1 + n) != nullptr;
        AppendMenuA(menu, MF_STRING | (n == 0 ? MF_MENUBREAK : 0u) | (on ? MF_CHECKED : 0u), kCmdFxSendFirst + UINT(n),
                    text);
    }
    if (Envelope_TrackHasAutomatableFx(track)) {
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, kCmdFxChooser, "FX &Automation...");
    }
}

// The caller owns the returned menu. The show, hide and separator items appear only when at least
// one parameter envelope was listed; the chooser item is added in every case.
HMENU TrackList_BuildFxEnvelopeMenu(TrackViewWnd*, EnvelopeSet* set) {
    HMENU menu = CreatePopupMenu();
    if (!menu) return nullptr;
    int items = 0;
    const LONG plugIns = Envelope_GetOwnerFxCount(set);
    // In chain order, and within one plug-in by rising id.
    for (LONG plugIn = 0; plugIn < plugIns; ++plugIn) {
        for (LONG id = KWENV_ID_FXPARAM_FIRST; id <= KWENV_ID_FXPARAM_LAST; ++id) {
            const Envelope* e = Envelope_Find(set, id);
            // The whole id range is scanned once per plug-in and only that plug-in's envelopes are
            // taken, which yields the chain order without sorting.
            if (!e || e->plugInIndex != plugIn) continue;
            char text[160];
            Envelope_FormatFxName(e, text, sizeof text);
            AppendMenuA(menu, MF_STRING, kCmdFxParamBase + UINT(id), text);
            ++items;
        }
    }
    if (items > 0) {
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, kCmdShowAllFx, "&Show All FX Automation Envelopes");
        AppendMenuA(menu, MF_STRING, kCmdHideAllFx, "&Hide All FX Automation Envelopes");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    }
    AppendMenuA(menu, MF_STRING, kCmdFxChooser, "F&X Automation...");
    if (set) {
        const LONG selection = set->fxSelection;
        // The stored selection is an envelope id, or -1 for all shown and -2 for all hidden. An id
        // of 130, for instance, marks command 50883.
        const UINT current = selection == -1   ? kCmdShowAllFx
                             : selection == -2 ? kCmdHideAllFx
                                               : kCmdFxParamBase + UINT(selection);
        RadioCheck(menu, kCmdFxParamFirst, kCmdHideAllFx, current);
    }
    return menu;
}

// Expects `menu` to hold the item kCmdFxAutomationMenu. That item is greyed when there is nothing
// to automate, and otherwise receives the new submenu, which `menu` then owns.
void TlPane_AttachFxEnvelopeMenu(TrackViewWnd* view, EnvelopeSet* set, bool automatable, HMENU menu) {
    if (!menu) return;
    if (!automatable || !set) {
        EnableMenuItem(menu, kCmdFxAutomationMenu, MF_BYCOMMAND | MF_GRAYED);
        return;
    }
    if (HMENU sub = TrackList_BuildFxEnvelopeMenu(view, set)) AttachSubmenu(menu, kCmdFxAutomationMenu, sub);
}

void TrackList_AttachFxEnvelopeMenu(TrackViewWnd* view, tKWTRACK* track, HMENU menu) {
    if (!menu || !track) return;
    TlPane_AttachFxEnvelopeMenu(view, &track->envelopes, Envelope_TrackHasAutomatableFx(track) != FALSE, menu);
}

UINT TrackList_FxEnvelopeMenu(TrackViewWnd* view, EnvelopeSet* set, TrackHeader* header) {
    if (!view || !header) return 0;
    HMENU menu = TrackList_BuildFxEnvelopeMenu(view, set);
    if (!menu) return 0;
    // The flag is set only while the menu is up, and the button's rectangle is invalidated after
    // each change so that it can be redrawn in both states. `header` is written again afterwards,
    // so it must stay valid while the menu is open.
    header->flags |= KWTH_FXAUTOMENUOPEN;
    if (view->hwnd) InvalidateRect(view->hwnd, &header->fx, FALSE);
    POINT below{header->fx.left, header->fx.bottom};
    if (view->hwnd) ClientToScreen(view->hwnd, &below);
    const UINT chosen = TlPane_TrackMenu(view, menu, below);
    header->flags &= ~KWTH_FXAUTOMENUOPEN;
    if (view->hwnd) InvalidateRect(view->hwnd, &header->fx, FALSE);
    return chosen;
}

UINT TrackList_SurroundPanMenu(TrackViewWnd* view, int x, int y, tKWTRACK* track) {
    tKWPROJECT* p = TlPane_Project(view);
    if (!p || !track) return 0;
    HMENU menu = CreatePopupMenu();
    if (!menu) return 0;
    AppendMenuA(menu, MF_STRING, kCmdSurroundPanner, "Surround &Panner...");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, kCmdSurroundPan, "&Surround Pan");
    AppendMenuA(menu, MF_STRING, kCmdLfeOnly, "&LFE Only");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    const bool lfe = track->mixPrefs2[0] == kLfeOnly;
    // With LFE only there is no pan type to pick, so no submenu is made and a greyed plain item
    // takes its place. A null result from the type menu ends in the same greyed item.
    HMENU types = lfe ? nullptr : TrackList_PanTypeMenu(view, track, KWFADERMODE_PAN);
    if (types)
        AppendMenuA(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(types), "Pan &Type");
    else
        AppendMenuA(menu, MF_STRING | MF_GRAYED, kCmdPanTypeMenu, "Pan &Type");
    RadioCheck(menu, kCmdSurroundPan, kCmdLfeOnly, lfe ? kCmdLfeOnly : kCmdSurroundPan);
    if (lfe)
        EnableMenuItem(menu, kCmdSurroundPanner, MF_BYCOMMAND | MF_GRAYED);
    else
        SetMenuDefaultItem(menu, kCmdSurroundPanner, FALSE);
    const UINT chosen = TlPane_TrackMenu(view, menu, POINT{x, y});
    if (InRange(chosen, KWTL_CMD_PANTYPE, KWTL_CMD_PANTYPE_LAST)) {
        TrackList_SetPanType(view, track, KWFADERMODE_PAN, chosen);
        Project_SetChanged(p, kChangeTrackPan);
    } else if (chosen == kCmdSurroundPan || chosen == kCmdLfeOnly) {
        Project_Lock(p, 1);
        // Leaving LFE only does not bring back the value from before it: the preference's value is
        // written, and that also happens when Surround Pan was already the checked item.
        track->mixPrefs2[0] = chosen == kCmdLfeOnly ? kLfeOnly : DWORD(Prefs_Get()->setting10425);
        Project_Unlock(p, 1);
        if (TrackListState* s = TrackList_State(view)) s->flags |= KWTL_RELAYOUT;
        TrackView_Invalidate(view, 0x7FFF);
        Project_SetChanged(p, kChangeTrackPan);
    } else if (chosen == kCmdSurroundPanner) {
        // The panner goes through the list's ordinary command handler, with the track passed
        // along.
        TrackList_OnCommand(view, nullptr, kCmdPanner, 0, track);
    }
    // By now the choice has been carried out; the id only tells the caller what was picked.
    return chosen;
}
