// What lies under a point of the track list: the hit code (with the hit track and the hit
// item's rectangle), the tooltip of the item, the cursor the code shows and its context help;
// also the drop kind of a point for the timeline's drag and drop, and the press that selects a
// track. Once per mouse move. UI thread.
#include <cstdio>
#include <cstring>

#include "app/base/prefs.h"
#include "app/tracklist/pane/tlbusheaders.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/pane/tlprivate.h"
#include "app/trackview/trackview.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/uilook.h"

namespace {

// Width of the band inside the pane's right edge that counts as the splitter; with the edge at
// 200, x from 192 to 200 hits it.
constexpr int kSplitterReach = 8;
constexpr int kEdgeReach = 2;
constexpr int kTipBelowMouse = 18;
constexpr int kNameSlack = 12;
// Added to a hit code to form the full code that the help and drop tables use: 18 becomes 65554.
constexpr DWORD kPaneBits = 0x10000;
constexpr DWORD kDefaultHelp = 38450;

// The pane's texts by their resource ids.
const char* Text(int id) {
    // An unknown id gives an empty text, which TrackList_PaneHitTest treats as no tip.
    switch (id) {
    case 1393: return "Track Name";
    case 1395: return "Mute (Z)";
    case 1396: return "Solo (X)";
    case 1397: return "Surround Pan";
    case 1399: return "Restore Track Height";
    case 1400: return "Minimize Track Height";
    case 1401: return "Maximize Track Height";
    case 1404: return "Track FX...";
    case 1406: return "Track Number";
    case 1425: return "FX Automation Envelope Selector";
    case 1977: return "None";
    case 2170: return "Measure and Beat at Cursor";
    case 2171: return "MIDI Timecode In";
    case 2172: return "MIDI Timecode Out";
    case 2173: return "MIDI Clock Out";
    case 2174: return "Time at Cursor";
    case 2175: return "Project Tempo";
    case 2176: return "Project Key";
    case 2177: return "Project Time Signature";
    case 2178: return "Multipurpose fader";
    case 2179: return "Multipurpose fader mode";
    default: return "";
    }
}

// Right and bottom edges are outside, so adjoining rectangles never share a point and an empty one
// holds none.
bool In(const RECT& r, int x, int y) {
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// What the hit carries to the tooltip: a text and, for tips that follow a place, that place.
struct Tip {
    char text[256] = {};
    // Unplaced tips are handed to the view as its hover tip; placed ones are shown at once at this
    // point.
    bool placed = false;
    POINT at{};
};

void SetText(Tip* tip, const char* text) {
    KwStrCopyN(tip->text, text, sizeof tip->text);
}

// A name wider than its rectangle less 12 pixels shows whole in a tip at the name.
bool NameTip(TrackViewWnd* view, tKWTRACK* t, const TrackHeader* h, Tip* tip) {
    // False means no tip was set, for an empty name as well as one that fits; the icon then falls
    // back to its own text.
    if (!t->name || !t->name[0]) return false;
    HDC dc = GetDC(view->hwnd);
    HGDIOBJ old = SelectObject(dc, KwGetUIFont(100));
    SIZE size{};
    GetTextExtentPoint32A(dc, t->name, static_cast<int>(std::strlen(t->name)), &size);
    // The old font goes back in before the DC is released, so the UI font is not left selected in
    // it.
    SelectObject(dc, old);
    ReleaseDC(view->hwnd, dc);
    if (size.cx <= h->name.right - h->name.left - kNameSlack) return false;
    SetText(tip, t->name);
    tip->placed = true;
    // A name rectangle without height has no place for the tip, so it goes to the icon's top right
    // corner.
    tip->at = h->name.bottom > h->name.top ? POINT{h->name.left - 1, h->name.top - 1} : POINT{h->icon.right, h->icon.top};
    return true;
}

// The first item in the order that holds the point wins, so the order decides where rectangles
// overlap. Only buttons and fields fill item; the fader, name and icon leave it empty.
DWORD HeaderHit(TrackViewWnd* view, tKWTRACK* t, const TrackHeader* h, int x, int y, Tip* tip, RECT* item) {
    TrackListState* s = TrackList_State(view);
    const bool audio = t->kind == KWTRACK_AUDIO;
    const LONG modes = audio ? s->audioFaderModeCount : s->midiFaderModeCount;
    const bool labelShown = h->faderLabel.right > h->faderLabel.left;
    const bool maximised = (view->stateFlags & KWTV_TRACKMAXIMISED) != 0;
    enum Item { Fader, Name, Icon, Label, Pan, Mute, Solo, Min, Max, Output, Fx, FxAuto };
    static const Item kAudio[] = {Fader, Name, Icon, Label, Pan, Mute, Solo, Min, Max, Output, Fx, FxAuto};
    // MIDI headers have no pan or FX automation entry, and their label is tested after the
    // buttons.
    static const Item kMidi[] = {Fader, Name, Icon, Mute, Solo, Min, Max, Output, Label, Fx};
    const Item* order = audio ? kAudio : kMidi;
    const size_t n = audio ? std::size(kAudio) : std::size(kMidi);
    for (size_t i = 0; i < n; ++i) {
        const RECT* r = nullptr;
        switch (order[i]) {
        case Fader: r = &h->fader; break;
        case Name: r = &h->name; break;
        case Icon: r = &h->icon; break;
        case Label: r = &h->faderLabel; break;
        case Pan: r = &h->pan; break;
        case Mute: r = &h->mute; break;
        case Solo: r = &h->solo; break;
        case Min: r = &h->minimize; break;
        case Max: r = &h->maximize; break;
        case Output: r = &h->output; break;
        case Fx: r = &h->fx; break;
        case FxAuto: r = &h->fxAutomation; break;
        }
        if (!In(*r, x, y)) continue;
        switch (order[i]) {
        case Fader:
            // With a label on show the tip is a fixed text. Otherwise it gives the fader's mode
            // and value below the mouse, and the mode is kept in valueTipMode for
            // TrackList_ShowFaderTip to use while the fader moves.
            if (labelShown) {
                SetText(tip, Text(2178));
            } else {
                s->valueTipMode = h->faderMode;
                TrackList_FormatFaderTip(t, h->faderMode, tip->text, sizeof tip->text);
                tip->placed = true;
                tip->at = {x, y + kTipBelowMouse};
            }
            return 67;
        case Name:
            NameTip(view, t, h, tip);
            return 70;
        case Icon:
            if (!NameTip(view, t, h, tip)) SetText(tip, Text(1406));
            return 71;
        case Label:
            // With fewer than two modes there is nothing to choose: code 68 carries no item and no
            // tip, and TlPane_FaderMouse opens its menu only for 208.
            if (modes < 2) return 68;
            *item = *r;
            SetText(tip, Text(2179));
            return 208;
        case Pan:
            // This continues the item loop, not the switch: without a pan control the point may
            // still belong to a later item.
            if (!h->panControl) continue;
            *item = *r;
            SetText(tip, Text(1397));
            return 203;
        case Mute: *item = *r; SetText(tip, Text(1395)); return 197;
        case Solo: *item = *r; SetText(tip, Text(1396)); return 198;
        case Min:
            *item = *r;
            // The button works both ways, so its tip names what a press would do now; the maximise
            // button below follows the view's mode in the same manner.
            SetText(tip, Text((t->flags & KWTRACK_FLAG_MINIMIZED) ? 1399 : 1400));
            return 193;
        case Max:
            *item = *r;
            SetText(tip, Text(maximised ? 1399 : 1401));
            return 194;
        case Output:
            *item = *r;
            if (audio) {
                char bus[32];
                // Bus numbers start at 1, so 1 shows as "Bus A" and 3 as "Bus C"; 0 or less is the
                // master.
                if (t->outputBus > 0)
                    std::snprintf(bus, sizeof bus, "Bus %c", static_cast<char>('A' + t->outputBus - 1));
                else
                    std::snprintf(bus, sizeof bus, "Master");
                SetText(tip, bus);
                return 200;
            }
            SetText(tip, Text(1977));
            return 224;
        case Fx: *item = *r; SetText(tip, Text(1404)); return 202;
        case FxAuto: *item = *r; SetText(tip, Text(1425)); return 209;
        }
    }
    return 64;
}

// The row below the headers: the tempo slider and text, the key and time signature fields (the
// two fields are the pressed items); a row too low for fields has empty rectangles.
DWORD BottomRowHit(const TrackListState* s, int x, int y, Tip* tip, RECT* item) {
    // The slider and the text share one tip but keep separate codes; where they overlap, the
    // slider's 34 wins.
    if (In(s->tempoSliderRect, x, y) || In(s->tempoText, x, y)) {
        SetText(tip, Text(2175));
        return In(s->tempoSliderRect, x, y) ? 34 : 35;
    }
    const struct {
        const RECT& rect;
        DWORD code;
        int text;
    } fields[] = {{s->keyField, 225, 2176}, {s->timeSigField, 228, 2177}};
    for (const auto& f : fields) {
        if (!In(f.rect, x, y)) continue;
        SetText(tip, Text(f.text));
        *item = f.rect;
        return f.code;
    }
    return 32;
}

// The boundary below the video lane, where a drag sets its height.
bool OnVideoEdge(TrackViewWnd* view, const RECT& col, int y) {
    // The band reaches two pixels to both sides, ends included: with the column's top at 100, y
    // from 98 to 102 hits it. Without video media or with the ruler hidden there is no edge.
    const tKWPROJECT* p = TlPane_Project(view);
    return p && p->projectVideo.media && Prefs_Get()->videoRulerVisible && y >= col.top - kEdgeReach &&
           y <= col.top + kEdgeReach;
}

// The video row: its minimise (21) and maximise (22) buttons, else 20.
DWORD VideoRowHit(TrackViewWnd* view, TrackViewPane* pane, int x, int y, RECT* item) {
    RECT minimise{};
    RECT maximise{};
    if (!TrackList_VideoButtons(view, pane, &minimise, &maximise)) return 20;
    const POINT pt{x, y};
    // An empty rectangle (a button the row has no room for) holds no point.
    if (PtInRect(&minimise, pt)) {
        *item = minimise;
        return 21;
    }
    if (PtInRect(&maximise, pt)) {
        *item = maximise;
        return 22;
    }
    return 20;
}

}  // namespace

// Returns what snprintf returns: the full length wanted, which can exceed size when the text was
// cut.
int TrackList_FormatFaderTip(tKWTRACK* track, LONG mode, char* text, int size) {
    char name[64];
    char value[64];
    TrackList_FormatFaderModeName(mode, name, sizeof name);
    TrackList_FormatFaderValue(track, mode, value, sizeof value);
    return std::snprintf(text, static_cast<size_t>(size), "%s %s", name, value);
}

// Zones are tried from the narrow bands to the wide rows, since the splitter and the video edge
// lie over other zones. Besides returning the code, each call outside the bus headers resets
// view->hit, stores the item's rectangle and updates the tip.
DWORD TrackList_PaneHitTest(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    TrackListState* s = TrackList_State(view);
    if (TrackList_InBusHeaders(view, pane, x, y)) return TrackList_BusHeaderHitTest(view, pane, x, y, nullptr);
    TrackList_ForgetBusHeaderHit();
    // Cleared first, so a point outside the lanes does not leave the previous track behind as the
    // hit.
    view->hit = {-2, nullptr, -1, nullptr, -1};
    Tip tip;
    RECT item{};
    DWORD code = 0;
    const RECT& col = s ? s->headerColumn : view->trackArea.pane.rect;
    if (x >= pane->rect.right - kSplitterReach && x <= pane->rect.right) {
        code = 1;
    } else if (OnVideoEdge(view, col, y)) {
        code = 19;
    } else if (y < col.top) {
        const TrackViewPane* bar = view->panes[6];
        code = bar && y < bar->rect.bottom ? 18 : VideoRowHit(view, pane, x, y, &item);
        // The time display is split at its middle: the right half shows the measure and beat tip,
        // the left half a tip chosen by the preference, with the time at the cursor for values
        // other than 1 to 3.
        if (code == 18 && s) {
            const LONG middle = (s->timeDisplay.left + s->timeDisplay.right) / 2;
            const LONG source = Prefs_Get()->setting10139;
            SetText(&tip, Text(x >= middle ? 2170 : source == 1 ? 2171 : source == 2 ? 2172 : source == 3 ? 2173 : 2174));
        }
    } else if (y < col.bottom) {
        // Looking two pixels higher gives a point just below a boundary to the lane above, whose
        // height that edge sets: with a lane bottom at 100, y 101 probes 99. The limits keep the
        // probe from rising out of the pane or the track area.
        int probe = y - kEdgeReach;
        if (probe < pane->rect.top) probe = pane->rect.top;
        if (probe < view->trackArea.pane.rect.top) probe = view->trackArea.pane.rect.top;
        const LONG row = TrackView_TrackIndexAtY(view, probe);
        tKWTRACK* t = TlPane_Track(view, row);
        const TrackViewLane* lane = TrackView_GetLane(view, row);
        if (t && lane) {
            view->hit.trackIndex = row;
            view->hit.track = t;
            code = 64;
            const LONG bottom = lane->lane.bottom;
            if (y >= bottom - kEdgeReach && y <= bottom + kEdgeReach) {
                // Lanes have no height of their own to drag while maximised, so the edge gives 0
                // instead of 2.
                code = (view->stateFlags & KWTV_TRACKMAXIMISED) ? 0 : 2;
            } else if (TrackHeader* h = TrackList_GetHeader(view, row)) {
                code = HeaderHit(view, t, h, x, y, &tip, &item);
            }
        }
    } else {
        code = s ? BottomRowHit(s, x, y, &tip, &item) : 32;
    }
    // Written on every pass through here, so leaving an item replaces its rectangle with an empty
    // one.
    if (s) s->hitItem = item;
    // The tip: placed ones follow the mouse or the name; the others are the view's hover tip.
    if (tip.text[0] && tip.placed) {
        TrackView_ShowTooltip(view, tip.at.x, tip.at.y, tip.text, nullptr);
        view->stateFlags |= KWTV_TIPSHOWN;
        // Remembers that a placed tip is up, so that a later test without any tip text cancels it.
        if (s) s->trackingTip = TRUE;
    } else if (tip.text[0]) {
        KwStrCopyN(view->tipText, tip.text, sizeof view->tipText);
        view->stateFlags |= (KWTV_TIPWANTED | KWTV_TIPCHANGED);
    } else if (s && s->trackingTip) {
        TrackView_CancelTooltip(view);
        s->trackingTip = FALSE;
        view->stateFlags &= ~KWTV_TIPSHOWN;
    }
    return code;
}

// Looks at the low word only, so a code works with or without the pane bits. 0x7F00 is the system
// arrow, IDC_ARROW.
int TrackList_PaneCursor(TrackViewWnd*, TrackViewPane*, DWORD hitCode) {
    switch (hitCode & 0xFFFF) {
    case 1:
        return 11;
    case 2:
    case 19:
    case 36:
    case 82:
        return 12;
    default:
        return 0x7F00;
    }
}

// Expects the full code with the pane bits; a bare hit code matches no row and gets the default
// topic.
DWORD TrackList_HelpId(DWORD fullCode) {
    static const DWORD kTable[][2] = {
        {65554, 38500}, {65570, 38550}, {65571, 38550}, {65601, 38650}, {65602, 38650}, {65606, 38800},
        {65607, 38850}, {65603, 38900}, {65604, 38900}, {65744, 38900}, {65733, 38950}, {65734, 39000},
        {65729, 39100}, {65730, 39150}, {65736, 39250}, {65738, 39300}, {65761, 39350}, {65739, 39400},
        {65764, 39450}, {69718, 40591}, {82006, 40592}, {77910, 40593}, {86102, 40595}, {65755, 39400},
        {65749, 40300}, {65750, 40350}, {65745, 39100}, {65746, 39150}, {65752, 39250}, {65754, 40400}};
    for (const auto& row : kTable)
        if (row[0] == fullCode) return row[1];
    return kDefaultHelp;
}

// Runs a fresh hit test, with its effects on the hit and the tip. The table holds one pair of code
// and topic, closed by a pair of zeros.
void TrackList_PaneHelp(TrackViewWnd* view, TrackViewPane* pane, int x, int y) {
    const DWORD code = TrackList_PaneHitTest(view, pane, x, y) | kPaneBits;
    const DWORD table[] = {code, TrackList_HelpId(code), 0, 0};
    KwHelp_ContextPopupHelp(0, view->hwnd, kDefaultHelp, static_cast<int>(code), table, nullptr);
}

// Needs the pane bits as well: 65537 is the splitter's 1, 65554 the top bar's 18 and 65606 the
// name's 70.
int TvEdit_HitTypeToCursorKind(DWORD fullCode) {
    switch (fullCode) {
    case 65537: return 7;
    case 65553: return 6;
    case 65554: return 5;
    case 65606: return 10;
    default: return 8;
    }
}

// The mouse on a header's fader or its label: the label's press opens the mode menu; the
// fader's right-click its menu, every other message goes to the fader (which keeps the mouse
// from its press to its release) and the value tip follows. FALSE: not the fader's.
bool TlPane_FaderMouse(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam) {
    TrackListState* s = TrackList_State(view);
    // The range leaves out the wheel messages, whose coordinates are screen ones, unlike the
    // client ones read below.
    if (!s || msg < WM_MOUSEMOVE || msg > WM_MBUTTONDBLCLK) return false;
    // The casts through short keep the sign, as a captured mouse can be left of or above the
    // window.
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    LONG index = s->faderDragTrack;
    // While a fader is held the hit test is skipped, so its messages keep coming to it even when
    // the mouse has moved off.
    if (index < 0) {
        const DWORD code = TrackList_PaneHitTest(view, pane, x, y);
        if (code == 208 && msg == WM_LBUTTONDOWN) {
            if (tKWTRACK* t = TlPane_Track(view, view->hit.trackIndex)) TrackList_OnFaderLabelClick(view, t);
            return true;
        }
        if (code != 67) return false;
        index = view->hit.trackIndex;
    }
    TrackHeader* h = TrackList_GetHeader(view, index);
    // A header or fader that has gone ends the drag, or later messages would still be tied to that
    // track.
    if (!h || !h->faderBar) {
        s->faderDragTrack = -1;
        return false;
    }
    // With the left button down a right press is no menu request; it goes to the fader like the
    // rest.
    if (msg == WM_RBUTTONDOWN && !(wParam & MK_LBUTTON)) {
        POINT at = {x, y};
        ClientToScreen(view->hwnd, &at);
        TrackList_OnFaderContextMenu(view, at.x, at.y);
        return true;
    }
    if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK) s->faderDragTrack = index;
    // The drag ends before the release is passed on; index still names the track, so the fader
    // gets its button-up.
    if (msg == WM_LBUTTONUP) s->faderDragTrack = -1;
    TrackbarInst_Message(h->faderBar, msg, wParam, lParam);
    // Comes after the message so that the tip can show the value the fader has just taken.
    TrackList_ShowFaderTip(view);
    return true;
}

void TrackList_ShowFaderTip(TrackViewWnd* view) {
    TrackListState* s = TrackList_State(view);
    tKWTRACK* t = TlPane_Track(view, view->hit.trackIndex);
    // A negative mode means there is no fader value to show.
    if (!s || !t || s->valueTipMode < 0) return;
    char text[96];
    TrackList_FormatFaderTip(t, s->valueTipMode, text, sizeof text);
    TrackView_ShowTooltip(view, view->lastMouseX, view->lastMouseY + kTipBelowMouse, text, nullptr);
    view->stateFlags |= KWTV_TIPSHOWN;
    // Marks the tip for TrackList_PaneHitTest to take down once the mouse is over something
    // without a tip.
    s->trackingTip = TRUE;
}
