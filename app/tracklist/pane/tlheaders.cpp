// Track headers: each track row's controls and their places (laid out in one pass whenever
// the lanes, the width or the top track changed), its fader (a windowless kernel trackbar) and
// in surround projects its pan control (a windowless kernel pan control). A pass per layout
// change, a few dozen rectangles per track. UI thread.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/project/model/project.h"
#include "app/render/mixer/projmixer.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/busrows/envcmds.h"
#include "app/trackview/trackview.h"
#include "kernel/controls/pan.h"
#include "kernel/foundation/uilook.h"

namespace {

constexpr LONG kSurroundMixer = 2;
// A track with this value in mixPrefs2[0] gets no surround pan control.
constexpr DWORD kPanModeLfe = 8;
constexpr LONG kButtonMin = 14;
constexpr LONG kSmallButton = 15;
constexpr LONG kPanMax = 75;
constexpr DWORD kFaderStyle = 1672;
constexpr DWORD kPanStyle = 5;

// The vector is made at first use and owned by the state until TrackList_FreeHeaders. It is
// indexed by track row, and a null slot is a row without a header.
std::vector<TrackHeader*>& Headers(TrackListState* s) {
    if (!s->headers) s->headers = new std::vector<TrackHeader*>();
    return *static_cast<std::vector<TrackHeader*>*>(s->headers);
}

// The pan control is a separate allocation and must be shut down before its memory is freed. The
// fader's instance lies inside the header and goes with it.
void ReleaseHeader(TrackHeader* h) {
    if (!h) return;
    if (h->panControl) {
        PanInst_Deinit(h->panControl);
        std::free(h->panControl);
    }
    std::free(h);
}

// The surround pan applies to an audio track playing into the master, unless it feeds the LFE only.
bool HasSurroundPan(TrackViewWnd* view, tKWTRACK* t) {
    tKWPROJECT* p = TlPane_Project(view);
    return p && ProjMixer_GetMixerType(p) == kSurroundMixer && t->kind == KWTRACK_AUDIO && t->outputBus == 0 &&
           t->mixPrefs2[0] != kPanModeLfe;
}

// The id is the track index and data the view, both as given to PanInst_Init.
LRESULT OnPanChanged(void*, UINT id, LPARAM data, int, int*, UINT) {
    auto* view = reinterpret_cast<TrackViewWnd*>(data);
    tKWTRACK* t = TlPane_Track(view, static_cast<LONG>(id));
    TrackHeader* h = TrackList_GetHeader(view, static_cast<LONG>(id));
    if (!t || !h || !h->panControl) return 0;
    KWPANPOS pos{};
    PanInst_Message(h->panControl, KWPNM_GETPOS, 0, reinterpret_cast<LPARAM>(&pos));
    t->mixFloat2 = static_cast<float>(pos.x);
    const float y = static_cast<float>(pos.y);
    // The front/back position is kept as the raw bytes of a float. TrackList_RefreshPanControl
    // reads it back the same way, so the two must change together.
    std::memcpy(&t->mixPrefs[0], &y, sizeof y);
    Project_SetChanged(t->project, 0x8000);
    return 0;
}

}  // namespace

// Null is a normal answer: no headers yet, an index out of range, or a row whose track kind has
// none. It does not create the vector, so it can be called at any time.
TrackHeader* TrackList_GetHeader(TrackViewWnd* view, LONG index) {
    TrackListState* s = TrackList_State(view);
    if (!s || !s->headers || index < 0) return nullptr;
    auto& list = Headers(s);
    return index < static_cast<LONG>(list.size()) ? list[static_cast<size_t>(index)] : nullptr;
}

void TrackList_FreeHeaders(TrackListState* s) {
    if (!s->headers) return;
    for (TrackHeader* h : Headers(s)) ReleaseHeader(h);
    delete static_cast<std::vector<TrackHeader*>*>(s->headers);
    // Cleared so that a second call does nothing and a later Headers call starts a new vector.
    s->headers = nullptr;
}

LONG TrackList_ButtonSize() {
    const SIZE* font = KwGetUIFontSize(100);
    const LONG fh = font ? font->cy : 0;
    // Large enough for the glyph and the text: a font height of 13 gives 17, unless the glyph
    // needs more. Without a font the other two values decide.
    return std::max({kButtonMin, KWTL_GLYPH_HEIGHT + 3, fh + 4});
}

// Returns 1 if the row's header fits already and S_OK if it was replaced or the kind needs none;
// both pass a FAILED test. A header belongs to the row, not the track, so after a track is removed
// the next one of the same kind takes over its header.
HRESULT TrackList_EnsureHeader(TrackViewWnd* view, tKWTRACK* track, LONG index) {
    TrackListState* s = TrackList_State(view);
    if (!s || !track || index < 0) return E_INVALIDARG;
    auto& list = Headers(s);
    if (static_cast<LONG>(list.size()) <= index) list.resize(static_cast<size_t>(index) + 1, nullptr);
    // A reference into the vector, so nothing called below may resize the list while it is in use.
    TrackHeader*& slot = list[static_cast<size_t>(index)];
    if (slot && slot->kind == track->kind) return 1;
    ReleaseHeader(slot);
    slot = nullptr;
    if (track->kind != KWTRACK_AUDIO && track->kind != KWTRACK_MIDI) return S_OK;
    // The zeroed memory matters: InitFader takes a null faderBar as not yet set up, and a null
    // panControl means there is no pan control.
    slot = static_cast<TrackHeader*>(std::calloc(1, sizeof(TrackHeader)));
    if (!slot) return E_OUTOFMEMORY;
    slot->kind = track->kind;
    if (track->kind == KWTRACK_AUDIO)
        TrackList_InitAudioFader(view, track, index);
    else
        TrackList_InitMidiFader(view, track, index);
    return S_OK;
}

static void InitFader(TrackViewWnd* view, tKWTRACK* track, LONG id, LONG mode, KWSCROLLPROC5 proc) {
    TrackHeader* h = TrackList_GetHeader(view, id);
    if (!h) return;
    // A fader that exists keeps its mode and range; just the row number it reports is renewed.
    if (h->faderBar) {
        TrackbarInst_SetId(h->faderBar, static_cast<UINT>(id));
        return;
    }
    TrackbarInst_Init(&h->faderInst, kFaderStyle, &h->fader, view->hwnd, static_cast<UINT>(id), proc,
                      reinterpret_cast<LPARAM>(view));
    // Points into the header itself, so a header must not be moved or copied. Growing the list is
    // fine because it holds pointers.
    h->faderBar = &h->faderInst;
    h->faderMode = mode;
    TrackList_SetFaderRange(view, track);
}

void TrackList_InitAudioFader(TrackViewWnd* view, tKWTRACK* track, LONG id) {
    TrackListState* s = TrackList_State(view);
    InitFader(view, track, id, s ? s->audioFaderMode : 0, TrackList_OnFaderScroll);
}

void TrackList_InitMidiFader(TrackViewWnd* view, tKWTRACK* track, LONG id) {
    InitFader(view, track, id, KWFADERMODE_VOLUME, TrackList_OnMidiFaderScroll);
}

// Creates or removes the control to match HasSurroundPan and can run on each layout pass. If the
// allocation fails the pointer stays null, and the next pass tries again.
void TrackList_UpdateSurroundPan(TrackViewWnd* view, tKWTRACK* track, LONG index) {
    TrackHeader* h = TrackList_GetHeader(view, index);
    if (!h) return;
    if (!HasSurroundPan(view, track)) {
        // Shrinks the rectangle to an empty one at its top right corner.
        h->pan = {h->pan.right, h->pan.top, h->pan.right, h->pan.top};
        if (h->panControl) {
            PanInst_Deinit(h->panControl);
            std::free(h->panControl);
            h->panControl = nullptr;
        }
        return;
    }
    if (h->panControl) return;
    h->panControl = static_cast<tKWPAN*>(std::calloc(1, PanInst_GetSize()));
    if (!h->panControl) return;
    PanInst_Init(h->panControl, kPanStyle, &h->pan, view->hwnd, static_cast<UINT>(index), OnPanChanged,
                 reinterpret_cast<LPARAM>(view));
    PanInst_Message(h->panControl, 10, 1, 0);
    // The speakers of the 5.1 output.
    PanInst_Message(h->panControl, KWPNM_SETCHANNELS, 0, 0x3F);
    // A new control has to be given the track's stored position, as nothing above passes it on.
    TrackList_RefreshPanControl(view, track);
}

void TrackList_RefreshPanControl(TrackViewWnd* view, tKWTRACK* track) {
    TrackHeader* h = TrackList_GetHeader(view, TlPane_IndexOf(view, track));
    if (!h || !h->panControl) return;
    float frontBack = 0;
    std::memcpy(&frontBack, &track->mixPrefs[0], sizeof frontBack);
    KWPANPOS pos{track->mixFloat2, frontBack, 0, 0x3F};
    PanInst_Message(h->panControl, KWPNM_SETPOS, 0, reinterpret_cast<LPARAM>(&pos));
    if (view->hwnd) InvalidateRect(view->hwnd, &h->pan, FALSE);
}

// Moves the pan controls to their tracks' stored positions and repaints; it does not lay anything
// out.
void TrackList_RefreshAllHeaders(TrackViewWnd* view) {
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) TrackList_RefreshPanControl(view, TlPane_Track(view, i));
    TrackView_Invalidate(view, 0x7FFF);
}

// Places controls from both edges inwards: L2 and X move right, R and E move left, and what
// doesn't fit gets an empty rectangle. The lane must be laid out and the header exist beforehand.
void TrackList_LayoutHeader(TrackViewWnd* view, tKWTRACK* track, LONG index) {
    TrackListState* s = TrackList_State(view);
    TrackHeader* h = TrackList_GetHeader(view, index);
    const TrackViewLane* lane = TrackView_GetLane(view, index);
    if (!s || !h || !lane) return;
    const SIZE* font = KwGetUIFontSize(100);
    const LONG W = font ? font->cx : 7;
    const LONG Fh = font ? font->cy : 13;
    const RECT& col = s->headerColumn;
    const LONG L = col.left + 4;
    // Kept at or right of L, so that a very narrow column gives no negative widths.
    LONG R = std::max(L, col.right - 5);
    const LONG T = lane->lane.top + 2;
    const LONG B = lane->lane.bottom - 2;
    const LONG S = TrackList_ButtonSize();
    // True if there is no room for two button rows with a gap of 2. With S = 17 two rows need B -
    // T of at least 36: (36 + 2) / 19 is 2, while 35 gives 1.
    const bool compact = (B - T + 2) / (S + 2) < 2;

    const LONG L2 = TlPane_LayoutMinMax(h, L, T, B, R - L >= 19);

    // The kind icon; the small set when the full cell does not fit.
    h->icon = {L2, T, L2 + s->colourCell.cx, std::min(T + s->kindCell.cy, B)};
    if (s->colourCell.cx < s->kindCell.cx || h->icon.bottom - h->icon.top < 27) h->icon.bottom = T + 18;
    const LONG X = std::min(h->icon.right + 4, R);

    // The surround pan control at the right.
    tKWPROJECT* p = TlPane_Project(view);
    if (p && ProjMixer_GetMixerType(p) == kSurroundMixer) {
        // The width to reserve: with no size set and ample room, 75 - 2 = 73. Below 43, or in a
        // single row, the control shrinks to button size.
        const LONG v = std::min({kPanMax, s->panControlSize > 0 ? s->panControlSize : kPanMax, R - X}) - 2;
        const bool small = compact || v < 43;
        // The | 1 makes the size odd, so the square has a middle pixel: with B - T = 62 and v =
        // 73, 60 becomes 61.
        LONG size = small ? (S >= R - X ? 0 : S) : (std::min(B - T - 2, v) | 1);
        const LONG top = small ? T : T + 1;
        const LONG centre = R - v / 2;
        h->pan = {centre - size / 2, top, centre - size / 2 + size, top + size};
        if (h->panControl && size > 0) PanInst_Move(h->panControl, &h->pan);
        // The width is taken for each header in a surround project, with or without a pan control,
        // and even if the control was drawn small.
        R -= std::max<LONG>(v, 0);
    } else {
        h->pan = {R, T, R, T};
    }
    // The right edge before the buttons take their share; the fader of the second row reaches this
    // far, below them.
    const LONG R5 = R;

    // Solo and mute from the right, then FX and output.
    LONG sz = 0;
    LONG E = TlPane_LayoutSoloMute(h, R, X, S, T, &sz);
    if (track->kind == KWTRACK_AUDIO) {
        // Both forms start at E - sz - 10, so what follows lines up. With E = 200 and sz = 17 the
        // button spans 173 to 200 with automatable effects and 173 to 190 without.
        if (Envelope_TrackHasAutomatableFx(track))
            h->fx = {E - sz - 10, T, E, T + sz};
        else
            h->fx = {E - sz - (sz ? 10 : 0), T, E - (sz ? 10 : 0), T + sz};
    } else {
        h->fx = {E, T, E, T};
    }
    // Also taken off for MIDI tracks, whose FX rectangle is empty, so their output button stands
    // in the same column as an audio track's.
    E -= sz + 14;
    E = TlPane_LayoutOutput(h, (s->flags & KWTL_HASBUSES) || track->kind == KWTRACK_MIDI, E, X, sz, T);

    // The name, the fader's label and the fader: in the button row when there is one row only.
    LONG Wl = TrackList_GetFaderLabelWidth(view);
    const LONG Wf = 8 * W;
    if (compact) {
        // The label gives way first; the fader goes too if eight character widths still don't fit.
        if (E < X + Wl + Wf + W + 4) Wl = 0;
        // The fader gets half of what the label leaves. With X = 60, E = 260 and Wl = 40 it is 80
        // wide: fader 180 to 260, label 140 to 180, name 60 to 136.
        const LONG c = E < X + Wf + W + 4 ? 0 : (E - Wl - X) / 2;
        h->fader = {E - c, T, E, T + S};
        const LONG E2 = Wl == 0 ? E - c - 4 : E - c;
        h->faderLabel = {E2 - Wl, T, E2, T + S};
        const LONG nameTop = T + (S - Fh - 2) / 2;
        h->name = {X, nameTop, std::max(X, E2 - (Wl > 0 ? Wl + 4 : 0)), nameTop + Fh + 2};
    } else {
        const LONG nameTop = T + (S - Fh - 2) / 2;
        h->name = {X, nameTop, std::max(X, E), nameTop + Fh + 2};
        const LONG T2 = T + S + 2;
        // The same order in the second row: first the label is dropped, then the fader shrinks to
        // nothing if it is still too narrow.
        if (R5 < X + Wl + Wf) Wl = 0;
        h->faderLabel = {X, T2, X + Wl, T2 + S};
        h->fader = {X + Wl, T2, R5 < X + Wl + Wf ? X + Wl : R5, T2 + S};
    }
    // A fader too narrow to use keeps its instance where it was; its rectangle still counts.
    if (h->faderBar && h->fader.right - h->fader.left > 6) TrackbarInst_Move(h->faderBar, &h->fader);
}

// The order matters: lanes first, since each header is placed inside its lane, then the header,
// then its pan control, which the layout moves into place.
void TrackList_LayoutHeaders(TrackViewWnd* view) {
    TrackListState* s = TrackList_State(view);
    if (!s) return;
    TrackView_LayoutTrackLanes(view);
    if (view->panes[KWTV_PANE_TRACKLIST]) TrackList_LayoutBesideTrackArea(view, view->panes[KWTV_PANE_TRACKLIST]);
    const LONG count = TlPane_TrackCount(view);
    for (LONG i = 0; i < count; ++i) {
        tKWTRACK* t = TlPane_Track(view, i);
        if (!t) break;
        // A header that could not be made costs just its own row; the others are still laid out.
        if (FAILED(TrackList_EnsureHeader(view, t, i))) continue;
        if (t->kind == KWTRACK_AUDIO) TrackList_UpdateSurroundPan(view, t, i);
        TrackList_LayoutHeader(view, t, i);
    }
    // Rows of tracks that went take their headers along.
    auto& list = Headers(s);
    while (static_cast<LONG>(list.size()) > count) {
        ReleaseHeader(list.back());
        list.pop_back();
    }
}

LONG TlPane_LayoutMinMax(TrackHeader* h, LONG L, LONG T, LONG B, bool fits) {
    const LONG m = fits ? kSmallButton : 0;
    // The second button goes below the first and needs 30 pixels of height for both; otherwise
    // just the first is shown.
    const LONG m2 = B >= T + 2 * m ? m : 0;
    h->minimize = {L, T, L + m, T + m};
    h->maximize = {L, T + m, L + m2, T + m + m2};
    // Returns where the next control may start: 17 further right, or L itself when the buttons are
    // hidden.
    return m ? L + m + 2 : L;
}

// Works leftwards from R: with R = 200, X = 60 and S = 17, solo is 183 to 200, mute 166 to 183,
// and 162 is returned. Mute can drop out while solo still fits.
LONG TlPane_LayoutSoloMute(TrackHeader* h, LONG R, LONG X, LONG S, LONG T, LONG* size) {
    LONG sz = R < X + S ? 0 : S;
    h->solo = {R - sz, T, R, T + sz};
    R -= sz;
    if (R < X + sz) sz = 0;
    h->mute = {R - sz, T, R, T + sz};
    const LONG E = R - sz - 4;
    // Affects the buttons that follow, not the two placed here: the caller uses this size for FX
    // and output, which vanish when there is no room.
    if (E < X + sz + 10) sz = 0;
    *size = sz;
    return E;
}

// When not shown it returns E unchanged, leaving the space to the name and fader; when shown it
// takes the button's width and a gap of 4.
LONG TlPane_LayoutOutput(TrackHeader* h, bool shown, LONG E, LONG X, LONG size, LONG T) {
    if (!shown) {
        h->output = {E, T, E, T};
        return E;
    }
    const LONG so = E < X + size ? 0 : size;
    h->output = {E - so, T, E, T + so};
    return E - so - 4;
}
