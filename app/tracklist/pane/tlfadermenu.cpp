// The multipurpose fader's menus: the mode menu of a fader label (with the pan type or the
// send's pre/post menu as the checked item's submenu), the right-click menus of a fader, and
// the pan type and pre/post changes they make with undo, for one track or the whole selection.
// UI thread.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "app/project/model/project.h"
#include "app/project/model/undo_services.h"
#include "app/render/mixer/projmixer.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvmouse.h"
#include "platform/menu.h"
#include "platform/resource.h"

namespace {

// Projects with this mixer type get no pan entry in the fader mode menus; see IsStereo.
constexpr LONG kMenuMixerSurround = 2;
constexpr LONG kSaveAudioTrack = 13;
constexpr LONG kActionFxPrePost = 87;
constexpr LONG kActionBusPrePost = 88;
constexpr LONG kActionPanType = 91;
constexpr DWORD kChangePanType = 0x100000;

// The pan laws in the order the menu lists them.
constexpr struct {
    // The list is not in numeric order (50622 comes last), so an item's position says nothing
    // about its pan type. The stored type is the command minus KWTL_CMD_PANTYPE.
    UINT command;
    const char* text;
} kPanTypes[] = {{50621, "Add Channels (0 dB Center)"},
                 {50623, "Balance (0 dB Center)"},
                 {50624, "Balance (-3 dB Center)"},
                 {50625, "Balance (-6 dB Center)"},
                 {50622, "Constant Power"}};

// Modes 256 to 281 are the levels of 26 bus sends and 320 to 351 those of 32 FX sends; the values
// between, such as 300, belong to neither.
bool IsSendLevelMode(LONG mode) {
    return (mode >= 256 && mode < 282) || (mode >= 320 && mode < 352);
}

// A view without a project counts as stereo, so the pan entry stays on offer.
bool IsStereo(TrackViewWnd* view) {
    tKWPROJECT* p = TlPane_Project(view);
    return !p || ProjMixer_GetMixerType(p) != kMenuMixerSurround;
}

// Shows a menu at a screen point through the view's menu table (which destroys it); the choice.
UINT ShowMenu(TrackViewWnd* view, HMENU menu, POINT at) {
    // No menu gives 0, the same as a dismissed menu, so callers can pass a builder's result
    // straight in; the setters and ApplyMenuCommand change nothing for 0.
    if (!menu) return 0;
    const TrackViewMenuServices* services = TrackView_GetMenuServices();
    if (services && services->track)
        return services->track(view->hwnd, menu, &at, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON);
    // TPM_RETURNCMD makes the call wait for the user and return the chosen command, 0 when
    // dismissed, in place of sending WM_COMMAND to the window.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, view->hwnd, nullptr));
    // Destroying the menu also destroys the submenus attached to it, so a pan type or pre/post
    // submenu needs no release of its own.
    DestroyMenu(menu);
    return chosen;
}

// Radio-checks the item of a command among all items (the menus list their commands out of
// numeric order); nothing when the command is not there.
void RadioCheck(HMENU menu, UINT command) {
    const int count = GetMenuItemCount(menu);
    // An item that opens a submenu reports the ID -1 and is not found here; AppendMode has checked
    // it already. Checking by position over the whole menu also clears the mark of the other
    // items, whatever their command numbers are.
    for (int i = 0; i < count; ++i)
        if (GetMenuItemID(menu, i) == command) {
            CheckMenuRadioItem(menu, 0, static_cast<UINT>(count - 1), static_cast<UINT>(i), MF_BYPOSITION);
            return;
        }
}

// "<mode name> <value>" of a mode on a track.
void ModeItemText(tKWTRACK* t, LONG mode, char* text, int size) {
    char name[48];
    char value[48];
    TrackList_FormatFaderModeName(mode, name, sizeof name);
    TrackList_FormatFaderValue(t, mode, value, sizeof value);
    std::snprintf(text, static_cast<size_t>(size), "%s %s", name, value);
}

// Appends a mode's item; the current mode's gets `sub` as its submenu when there is one.
void AppendMode(HMENU menu, tKWTRACK* t, LONG mode, LONG current, HMENU sub) {
    // With a submenu the item has no command of its own, so picking the current mode means picking
    // from its submenu. Otherwise the command carries the mode as an offset: bus send 3 is mode
    // 259 and gets KWTL_CMD_FADERMODE + 259, which ApplyMenuCommand subtracts again.
    char text[128];
    ModeItemText(t, mode, text, sizeof text);
    if (mode == current && sub)
        AppendMenuA(menu, MF_POPUP | MF_CHECKED, reinterpret_cast<UINT_PTR>(sub), text);
    else
        AppendMenuA(menu, MF_STRING, KWTL_CMD_FADERMODE + static_cast<UINT>(mode), text);
}

// The tracks a change to `track` covers: the selected tracks of its kind when it is selected.
bool Covers(tKWTRACK* track, tKWTRACK* t) {
    // An unselected track covers just itself, even while others are selected. A selected audio
    // track covers the selected audio tracks but leaves selected MIDI tracks alone.
    if (t == track) return true;
    return (track->flags & KWTRACK_FLAG_SELECTED) && (t->flags & KWTRACK_FLAG_SELECTED) && t->kind == track->kind;
}

// The send of a pre/post entry: bus send n (bit 0) or FX send n.
tKWTRACKSEND* EntrySend(tKWTRACK* t, DWORD entry, LONG n) {
    // Turns the entry and number back into a fader mode: n = 2 gives 258 for a bus send and 322
    // for an FX send. The result may be null, as not each track need have that send.
    return TlPane_SendOf(t, ((entry & KWTL_SEND_BUS) ? 256 : 320) + n);
}

// One undo transaction opened at the first change of a run of changes.
struct LazyStep {
    // There is no destructor that ends the transaction, so once Save has run, the path must reach
    // Close.
    tKWPROJECT* project;
    LONG action;
    bool opened = false;
    // Must run before the track's value is written, or the undo step would hold the new value.
    void Save(tKWTRACK* t, LONG kind) {
        if (!opened) Undo_Begin(project, action, nullptr), opened = true;
        Undo_SaveTrack(project, t, kind, FALSE);
    }
    // Does nothing if no Save came before, so a change that altered nothing leaves no empty undo
    // step.
    void Close() {
        if (!opened) return;
        Undo_SetChanged(project);
        Undo_End(project, FALSE);
    }
};

// Applies a choice from the mode menu or its submenus; other commands go to the list's handler.
void ApplyMenuCommand(TrackViewWnd* view, tKWTRACK* track, LONG mode, UINT command) {
    // The mode is the one the fader had when the menu opened. It tells which value a pan type or
    // pre/post choice is for, since those commands don't name a send.
    if (command >= KWTL_CMD_FADERMODE && command <= KWTL_CMD_FADERMODE_LAST) {
        TrackList_SetAudioFaderMode(view, track, static_cast<LONG>(command - KWTL_CMD_FADERMODE));
    } else if (command >= KWTL_CMD_PANTYPE && command <= KWTL_CMD_PANTYPE_LAST) {
        TrackList_SetPanType(view, track, mode, command);
    } else if (command == KWTL_CMD_PREFADER || command == KWTL_CMD_POSTFADER) {
        const bool bus = mode >= 256 && mode < 282;
        // The setter wants the send's number, not the mode: mode 322 becomes FX send 2, mode 258
        // bus send 2.
        TrackList_SetPrePost(view, track, bus ? KWTL_SEND_BUS : KWTL_SEND_FX, mode - (bus ? 256 : 320), command);
    } else if (command != 0) {
        TrackList_OnCommand(view, nullptr, command, 0, track);
    }
}

}  // namespace

// The caller owns the menu, either by showing it through ShowMenu or by attaching it as a submenu.
// A mode whose send is missing shows type 0, and a stored type outside the list leaves the menu
// without a mark.
HMENU TrackList_PanTypeMenu(TrackViewWnd*, tKWTRACK* track, LONG mode) {
    if (!track) return nullptr;
    LONG type = 0;
    if (mode == KWFADERMODE_PAN)
        type = static_cast<LONG>(track->mixPrefs2[1]);
    else if (tKWTRACKSEND* s = TlPane_SendOf(track, mode))
        type = static_cast<LONG>(s->reserved[1]);
    HMENU menu = CreatePopupMenu();
    for (const auto& item : kPanTypes) AppendMenuA(menu, MF_STRING, item.command, item.text);
    RadioCheck(menu, KWTL_CMD_PANTYPE + static_cast<UINT>(type));
    return menu;
}

// Returns S_OK if at least one track changed and S_FALSE if the menu was dismissed or the covered
// tracks had the type already. In both S_FALSE cases no undo step exists and the buses are not
// flushed.
HRESULT TrackList_SetPanType(TrackViewWnd* view, tKWTRACK* track, LONG mode, UINT command) {
    tKWPROJECT* p = TlPane_Project(view);
    if (!p || !track) return E_POINTER;
    // A command outside the laws keeps the mode's value.
    if (command < KWTL_CMD_PANTYPE || command > KWTL_CMD_PANTYPE_LAST) return S_FALSE;
    const DWORD type = command - KWTL_CMD_PANTYPE;
    LONG action;
    // Each send's pan has its own undo action: 32 FX sends take 212 to 243 and 26 bus sends 244 to
    // 269. Mode 580 gives 216 and mode 514 gives 246.
    if (mode == KWFADERMODE_PAN)
        action = kActionPanType;
    else if (mode >= 576 && mode < 608)
        action = 212 + (mode - 576);
    else if (mode >= 512 && mode < 538)
        action = 244 + (mode - 512);
    else
        return E_INVALIDARG;
    LazyStep step{p, action};
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        if (!Covers(track, t)) continue;
        // The track's own pan type and a send's pan type sit in different structures; from here on
        // the loop works on a pointer to whichever applies.
        DWORD* word = mode == KWFADERMODE_PAN ? &t->mixPrefs2[1] : nullptr;
        if (!word) {
            tKWTRACKSEND* s = TlPane_SendOf(t, mode);
            // A covered track without this send is passed over, and the rest of the selection
            // still changes.
            if (!s) continue;
            word = &s->reserved[1];
        }
        // Compared before saving, so tracks that have the type already neither open the undo step
        // nor get saved into it.
        if (*word == type) continue;
        step.Save(t, kSaveAudioTrack);
        // The lock lives until the end of this pass of the loop, so it spans the write but not the
        // undo save before it.
        ProjectWriteLock lock(p);
        *word = type;
    }
    if (!step.opened) return S_FALSE;
    // An unselected track was the sole one covered, so the flush can name it; a selection may span
    // several tracks and passes null.
    const bool single = !(track->flags & KWTRACK_FLAG_SELECTED);
    if (single && (mode == KWFADERMODE_PAN || mode >= 576)) Project_SetChanged(p, kChangePanType);
    step.Close();
    TransportUI_FlushBus(single ? track : nullptr);
    return S_OK;
}

// On a MIDI track both items are grey and pre-fader is marked whatever the flags say. Passing a
// null track avoids this, which is how TrackList_MidiPrePostMenu keeps both choices open.
HMENU TrackList_PrePostMenu(tKWTRACK* track, DWORD entry) {
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_STRING, KWTL_CMD_PREFADER, "Pre-Fader Volume");
    AppendMenuA(menu, MF_STRING, KWTL_CMD_POSTFADER, "Post-Fader Volume");
    if (track && track->kind == KWTRACK_MIDI) {
        EnableMenuItem(menu, KWTL_CMD_PREFADER, MF_BYCOMMAND | MF_GRAYED);
        EnableMenuItem(menu, KWTL_CMD_POSTFADER, MF_BYCOMMAND | MF_GRAYED);
        entry &= ~KWTL_SEND_POST;
    }
    RadioCheck(menu, (entry & KWTL_SEND_POST) ? KWTL_CMD_POSTFADER : KWTL_CMD_PREFADER);
    return menu;
}

// Just the bus bit of the entry matters here, to pick the send and the undo action. The new state
// comes from the command, so a post bit left in the entry does no harm.
HRESULT TrackList_SetPrePost(TrackViewWnd* view, tKWTRACK* track, DWORD entry, LONG sendIndex, UINT command) {
    tKWPROJECT* p = TlPane_Project(view);
    if (!p || !track) return E_POINTER;
    if (command != KWTL_CMD_PREFADER && command != KWTL_CMD_POSTFADER) return S_FALSE;
    const bool post = command == KWTL_CMD_POSTFADER;
    LazyStep step{p, (entry & KWTL_SEND_BUS) ? kActionBusPrePost : kActionFxPrePost};
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        if (!Covers(track, t)) continue;
        tKWTRACKSEND* s = EntrySend(t, entry, sendIndex);
        // Skips tracks without the send and sends already in the wanted state, so choosing the
        // marked item again returns S_FALSE without an undo step.
        if (!s || ((s->flags & KWTL_SEND_POST) != 0) == post) continue;
        // A MIDI track's values are saved whole (its MIDI object's with them).
        step.Save(t, t->kind == KWTRACK_MIDI ? KWUNDO_TRACK : kSaveAudioTrack);
        ProjectWriteLock lock(p);
        // Changes the one bit and keeps the send's other flags.
        s->flags = post ? (s->flags | KWTL_SEND_POST) : (s->flags & ~KWTL_SEND_POST);
    }
    if (!step.opened) return S_FALSE;
    step.Close();
    TransportUI_FlushBus((track->flags & KWTRACK_FLAG_SELECTED) ? nullptr : track);
    return S_OK;
}

// Returns 0 when a send changed and 1 otherwise, which includes a dismissed menu and a choice that
// was already set. The mode comes from the list's shared midiFaderMode, not from the track's
// header.
HRESULT TrackList_MidiPrePostMenu(TrackViewWnd* view, int screenX, int screenY) {
    TrackListState* s = TrackList_State(view);
    tKWTRACK* track = TlPane_Track(view, view->hit.trackIndex);
    if (!s || !track || track->kind != KWTRACK_MIDI) return 1;
    const LONG mode = s->midiFaderMode;
    // These ranges are wider than IsSendLevelMode's; a number without a send on this track is
    // dropped by the null check below.
    const bool bus = mode >= 256 && mode < 320;
    if (!bus && !(mode >= 320 && mode < 384)) return 1;
    const LONG n = mode - (bus ? 256 : 320);
    const DWORD kind = bus ? KWTL_SEND_BUS : KWTL_SEND_FX;
    tKWTRACKSEND* send = EntrySend(track, kind, n);
    if (!send) return 1;
    // Here both choices are open (no track given), the send's own state checked.
    HMENU menu = TrackList_PrePostMenu(nullptr, send->flags);
    const UINT command = ShowMenu(view, menu, POINT{screenX, screenY});
    return TrackList_SetPrePost(view, track, kind, n, command) == S_OK ? 0 : 1;
}

HMENU TrackList_FaderModeMenu(TrackViewWnd* view, tKWTRACK* track, BOOL withPan) {
    TrackHeader* h = TrackList_GetHeader(view, TlPane_IndexOf(view, track));
    tKWPROJECT* p = TlPane_Project(view);
    if (!h || !p) return nullptr;
    const LONG current = h->faderMode;
    // Built just for the current mode. AppendMode hands it to the item whose mode matches, and the
    // attached submenu then belongs to the main menu.
    HMENU sub = nullptr;
    if (current == KWFADERMODE_PAN && withPan) {
        sub = TrackList_PanTypeMenu(view, track, current);
    } else if (IsSendLevelMode(current)) {
        const bool bus = current < 320;
        tKWTRACKSEND* s = TlPane_SendOf(track, current);
        // A missing send counts as flags 0, so the submenu marks pre-fader.
        sub = TrackList_PrePostMenu(track, (s ? s->flags : 0) | (bus ? KWTL_SEND_BUS : KWTL_SEND_FX));
    }
    HMENU menu = CreatePopupMenu();
    AppendMode(menu, track, KWFADERMODE_VOLUME, current, sub);
    if (withPan) AppendMode(menu, track, KWFADERMODE_PAN, current, sub);
    // The caps of 32 FX and 26 buses keep the modes within 320 to 351 and 256 to 281, the ranges
    // IsSendLevelMode knows.
    const LONG fx = std::min<LONG>(ProjMixer_GetNumFxBuses(p), 32);
    for (LONG n = 0; n < fx; ++n) AppendMode(menu, track, 320 + n, current, sub);
    const LONG buses = std::min<LONG>(ProjMixer_GetNumBuses(p), 26);
    for (LONG n = 0; n < buses; ++n) AppendMode(menu, track, 256 + n, current, sub);
    // Has an effect when the current mode has no submenu; otherwise the item's own check mark
    // stands.
    RadioCheck(menu, KWTL_CMD_FADERMODE + static_cast<UINT>(current));
    return menu;
}

// Offers volume and, if asked, pan, without submenus; the caller owns the menu.
HMENU TrackList_MidiFaderModeMenu(TrackViewWnd* view, tKWTRACK* track, BOOL withPan) {
    TrackHeader* h = TrackList_GetHeader(view, TlPane_IndexOf(view, track));
    if (!h) return nullptr;
    HMENU menu = CreatePopupMenu();
    AppendMode(menu, track, KWFADERMODE_VOLUME, h->faderMode, nullptr);
    if (withPan) AppendMode(menu, track, KWFADERMODE_PAN, h->faderMode, nullptr);
    RadioCheck(menu, KWTL_CMD_FADERMODE + static_cast<UINT>(h->faderMode));
    return menu;
}

void TrackList_OnFaderLabelClick(TrackViewWnd* view, tKWTRACK* track) {
    TrackHeader* h = TrackList_GetHeader(view, TlPane_IndexOf(view, track));
    // With fewer than two modes there is nothing to choose, so the label does not react.
    if (!h || TrackList_CountFaderModes(view, track->kind) < 2) return;
    const bool midi = track->kind == KWTRACK_MIDI;
    const LONG mode = h->faderMode;
    h->flags |= KWTH_FADERLABELPRESSED;
    if (view->hwnd) {
        InvalidateRect(view->hwnd, &h->faderLabel, FALSE);
        // Paints the pressed label at once, before the call that shows the menu holds up this
        // function until the user has chosen.
        UpdateWindow(view->hwnd);
    }
    const BOOL stereo = IsStereo(view) ? TRUE : FALSE;
    HMENU menu = midi ? TrackList_MidiFaderModeMenu(view, track, stereo) : TrackList_FaderModeMenu(view, track, stereo);
    // The menu opens from the label's lower left corner, converted to screen coordinates as menus
    // need.
    POINT at = {h->faderLabel.left, h->faderLabel.bottom};
    if (view->hwnd) ClientToScreen(view->hwnd, &at);
    const UINT command = ShowMenu(view, menu, at);
    ApplyMenuCommand(view, track, mode, command);
    // The header may have gone with the command (a deleted track).
    if (TrackHeader* again = TrackList_GetHeader(view, TlPane_IndexOf(view, track))) {
        again->flags &= ~KWTH_FADERLABELPRESSED;
        if (view->hwnd) InvalidateRect(view->hwnd, &again->faderLabel, FALSE);
    }
}

// Returns S_OK when the fader's mode has a menu of its own, even if the user dismissed it, and for
// MIDI tracks in any case. E_INVALIDARG means no menu was shown, as for a fader in volume mode.
HRESULT TrackList_OnFaderContextMenu(TrackViewWnd* view, int screenX, int screenY) {
    tKWTRACK* track = TlPane_Track(view, view->hit.trackIndex);
    TrackHeader* h = TrackList_GetHeader(view, view->hit.trackIndex);
    if (!track || !h) return E_INVALIDARG;
    if (track->kind == KWTRACK_MIDI) {
        TrackList_MidiPrePostMenu(view, screenX, screenY);
        return S_OK;
    }
    const LONG mode = h->faderMode;
    const POINT at = {screenX, screenY};
    if (IsSendLevelMode(mode)) {
        const bool bus = mode < 320;
        tKWTRACKSEND* s = TlPane_SendOf(track, mode);
        // The send's flags supply the pre/post mark and the added bit tells bus from FX, so the
        // entry works even if the send is missing.
        const DWORD entry = (s ? s->flags : 0) | (bus ? KWTL_SEND_BUS : KWTL_SEND_FX);
        const UINT command = ShowMenu(view, TrackList_PrePostMenu(track, entry), at);
        TrackList_SetPrePost(view, track, entry, mode - (bus ? 256 : 320), command);
        return S_OK;
    }
    // Modes 512 to 537 are the pans of bus sends and 576 to 607 those of FX sends, the ranges
    // TrackList_SetPanType accepts.
    if (mode == KWFADERMODE_PAN || (mode >= 512 && mode < 538) || (mode >= 576 && mode < 608)) {
        const UINT command = ShowMenu(view, TrackList_PanTypeMenu(view, track, mode), at);
        TrackList_SetPanType(view, track, mode, command);
        return S_OK;
    }
    return E_INVALIDARG;
}
