// The track properties pane (trackprops.h): a tab control with the General page and, for loops
// and beat-mapped tracks, the Stretch page; the pages' controls take their values from the
// page helpers, which never write while a page is filled, and hand each edit to a setter.
#include "app/trackprops/trackprops.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/base/appbase.h"
#include "app/beatmap/beatmapper.h"
#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "app/chrome/toolbars.h"
#include "app/fxchain/pagesite.h"
#include "app/midi/midihostsvc.h"
#include "app/midi/midiplugchain.h"
#include "app/project/document/current.h"
#include "app/project/media/mediajobs.h"
#include "app/project/model/media_services.h"
#include "app/project/model/musictext.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/trackmedia.h"
#include "app/render/mixer/midimonitor.h"
#include "app/tracklist/pane/tlpane.h"
#include "app/tracklist/props/eventedits.h"
#include "app/tracklist/props/exteditmenu.h"
#include "app/tracklist/props/tpmedia.h"
#include "app/tracklist/props/tppages.h"
#include "app/trackprops/tpwave.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvruler.h"
#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/pagesite.h"
#include "kernel/foundation/uilook.h"
#include "platform/commctrl.h"
#include "platform/commdlg.h"
#include "platform/gdi.h"
#include "platform/proppage.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Window class of the General and Stretch pages. TpRegisterPageClass registers it before
// TpCreatePage makes the first page.
constexpr char kPageClass[] = "KW.TrackPropsPage";
constexpr int kTabsId = 1001;
// Distance in pixels from one row of controls to the next. Row n of a page starts at 8 + n * 26,
// so the third row (n = 2) is at 60.
constexpr int kRow = 26;
// The page's status column: the page takes the display rectangle up to it, the waveform the
// rest. A display narrower than a page and a view leaves no room for the view.
constexpr int kTpPageWidth = 330;
// Together with kTpPageWidth this sets the point where TpLayout shows the waveform: a display
// rectangle at least 330 + 120 = 450 pixels wide.
constexpr int kTpMinWaveWidth = 120;

// The pages of the MIDI track shown: the track's host (one reference), the kernel's plug-in
// host that handed them out (one reference, null when no pages are shown), the site given to
// the pages and the page array with its count.
struct TpPageHost {
    // The current page's place in `pages`, and also its tab. It survives TpReleasePages, so pages
    // fetched anew open at the same place as long as the new count reaches that far.
    LONG index = 0;
    MidiTrackHost* midi = nullptr;
    IOMPSHost* host = nullptr;
    IPropertyPageSite* site = nullptr;
    tKWOMPS_PAGE* pages = nullptr;
    LONG count = 0;
    // Set once the current page's Activate has succeeded. Release, move and tab change call into
    // the page on the strength of it, so it has to be cleared whenever the page is deactivated.
    BOOL active = FALSE;
};

// State of the one open pane. `mode` is 0 without a single selected track, 1 for an audio track
// and 2 for a MIDI track. `page` exists in mode 1, while mode 2 shows plug-in pages held by
// `pages`. `tab` counts the audio tabs, 0 General and 1 Stretch; a MIDI track's tab is kept in
// pages->index instead.
struct TrackPropsPane {
    PaneRecord* pane = nullptr;
    HWND tabs = nullptr;
    HWND page = nullptr;
    tKWTRACK* track = nullptr;
    // More than one track is selected, so `track` is null and the placeholder text says why.
    BOOL several = FALSE;
    int mode = 0;
    int tab = 0;
    BOOL switching = FALSE;
    TpPageHost* pages = nullptr;  // MIDI mode only
    HWND toolbar = nullptr;       // the toolbar's host, in the header bar
    int toolbarMode = -1;         // the mode the toolbar was built for
};
// Set by TpPaneCreate and null again after TpPaneDestroy. The entry points below can be called
// with no pane open, so they test it first.
TrackPropsPane* g_tp = nullptr;

// Decides whether the Stretch tab exists. A one-shot or a null track gives false.
bool TpIsLoopLike(const tKWTRACK* t) {
    return t && (t->trackType == KWTRACKTYPE_LOOP || t->trackType == KWTRACKTYPE_BEATMAPPED);
}

// A track without media gives false here, not true, so code that needs the media has to test
// t->media as well, as TrackProps_ShowPropertyPages does.
bool TpMediaOffline(const tKWTRACK* t) {
    return t && t->media && (t->media->flags & KWMEDIA_OFFLINE);
}

// Gives the pane's mode: 0 for no track, 2 for MIDI and 1 for any other kind.
int TpModeOf(const tKWTRACK* t) {
    return !t ? 0 : t->kind == KWTRACK_MIDI ? 2 : 1;
}

// ---- Pages ----------------------------------------------------------------------------------

HWND TpLabel(HWND page, const char* text, int x, int y, int w, int id = -1) {
    // The text sits 3 pixels below the row's top so that it lines up with the text in the edit or
    // combo beside it. Captions keep the id -1; a label whose text is filled in later needs an id
    // of its own.
    return CreateWindowExA(0, "STATIC", text, WS_CHILD | WS_VISIBLE | SS_LEFT, x, y + 3, w, 18, page,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

HWND TpCombo(HWND page, int id, int x, int y, int w) {
    // For a drop-down combo the height of 200 covers the opened list, not just the closed field.
    // The list is not sorted, so positions stay in the order of insertion and can stand for stored
    // values.
    return CreateWindowExA(0, "COMBOBOX", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, x, y,
                           w, 200, page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

HWND TpEdit(HWND page, int id, int x, int y, int w) {
    return CreateWindowExA(WS_EX_CLIENTEDGE, "EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, x, y, w,
                           22, page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

void TpSetText(HWND page, int id, const char* text) {
    // A control the page doesn't have gives a null window here, and setting its text then just
    // fails.
    SetWindowTextA(GetDlgItem(page, id), text);
}

// Shows a value stored in thousandths with three decimals: 120500 becomes "120.500".
// TpOnPageCommand converts the tempo back the same way.
void TpSetThousandths(HWND page, int id, LONGLONG v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", double(v) / 1000.0);
    TpSetText(page, id, text);
}

void TpSetNumber(HWND page, int id, LONGLONG v) {
    char text[32];
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    TpSetText(page, id, text);
}

// Reads at most 63 characters. A missing control leaves the buffer as it was set up, so the result
// is an empty string.
std::string TpGetText(HWND page, int id) {
    char text[64] = "";
    GetWindowTextA(GetDlgItem(page, id), text, sizeof text);
    return text;
}

void TpAddItems(HWND combo, std::initializer_list<const char*> items) {
    for (const char* s : items) SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
}

// Creates the General page's controls without values; TpFillGeneral puts those in. The two are
// kept apart because a refresh refills an existing page far more often than it needs new controls.
void TpBuildGeneral(HWND page, const tKWTRACK* t) {
    TpLabel(page, "Track Type:", 8, 8, 110);
    // A position in this list is used directly as the track type, both when the page is filled and
    // when a choice is handled, so the order of the items must not change.
    HWND type = TpCombo(page, kTpTypeCombo, 120, 8, 150);
    TpAddItems(type, {"Loop", "One-Shot"});
    // The third type is offered when the track has it already or could take it. Leaving it out for
    // a track that has it would leave the combo with nothing to select.
    if (t->trackType == KWTRACKTYPE_BEATMAPPED || TrackProps_CanBeBeatmapped(t)) TpAddItems(type, {"Beatmapped"});
    TpLabel(page, "Transpose:", 8, 8 + kRow, 110);
    TpEdit(page, kTpTransposeEdit, 120, 8 + kRow, 90);
    if (t->trackType == KWTRACKTYPE_BEATMAPPED)
        CreateWindowExA(0, "BUTTON", "Preserve pitch when stretching", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX,
                        8, 8 + 2 * kRow, 260, 20, page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTpPreservePitch)),
                        nullptr, nullptr);
    const struct {
        const char* name;
        int id;
    } fields[] = {{"Attributes:", kTpFieldAttributes}, {"Tempo:", kTpFieldTempo}, {"Size:", kTpFieldSize},
                  {"File name:", kTpFieldFile},        {"Location:", kTpFieldLocation}};
    // The fields start below three rows, at 8 + 3 * 26 = 86, and follow at 20-pixel steps: 86,
    // 106, 126, 146, 166. The third row stays free for the check box even when the track has none.
    int y = 8 + 3 * kRow;
    for (const auto& f : fields) {
        TpLabel(page, f.name, 8, y, 110);
        // A value keeps to its line; a long path shows its start and its end.
        HWND value = TpLabel(page, "", 120, y, kTpPageWidth - 128, f.id);
        // SS_NOPREFIX keeps an ampersand in a file or folder name as a character instead of
        // turning it into an underline.
        SetWindowLongA(value, GWL_STYLE, GetWindowLongA(value, GWL_STYLE) | SS_PATHELLIPSIS | SS_NOPREFIX);
        y += kRow - 6;
    }
}

// Writes the track's values into the controls. Setting a combo's selection or a button's check
// sends no notification, and the EN_CHANGE that new edit text causes is ignored by
// TpOnPageCommand, so filling does not come back as an edit.
void TpFillGeneral(HWND page, const tKWTRACK* t) {
    SendDlgItemMessageA(page, kTpTypeCombo, CB_SETCURSEL, t->trackType <= 2 ? t->trackType : 0, 0);
    EnableWindow(GetDlgItem(page, kTpTypeCombo), !TpMediaOffline(t));
    TpSetThousandths(page, kTpTransposeEdit, TrackProps_PitchValue(t).value);
    const BOOL preserve = (t->flags & KWTRACK_FLAG_PRESERVEPITCH) != 0;
    SendDlgItemMessageA(page, kTpPreservePitch, BM_SETCHECK, preserve ? BST_CHECKED : 0, 0);
    // A beat-mapped track takes a transposition only while its pitch is preserved; other types can
    // be transposed regardless. The check box may be missing on the page, so the flag is read from
    // the track.
    EnableWindow(GetDlgItem(page, kTpTransposeEdit), t->trackType != KWTRACKTYPE_BEATMAPPED || preserve);
    char text[300];
    if (t->trackType == KWTRACKTYPE_ONESHOT)
        std::snprintf(text, sizeof text, "(One-Shot)");
    else if (!Track_IsTempoKnown(t))
        std::snprintf(text, sizeof text, "?????");  // the media is offline: no tempo to tell
    else
        std::snprintf(text, sizeof text, "%.3f BPM", Track_GetTempo(t));
    TpSetText(page, kTpFieldTempo, text);
    // The size and attributes come from the media's first audio stream. Null media or media
    // without such a stream shows the offline text too, which also keeps `s` from being used while
    // null below.
    const tKWMEDIASTREAM* s = t->media ? Media_GetFirstStreamOfType(t->media, KWSTREAM_AUDIO) : nullptr;
    if (TpMediaOffline(t) || !s) {
        TpSetText(page, kTpFieldSize, "(Media Offline)");
        TpSetText(page, kTpFieldAttributes, "(Media Offline)");
    } else {
        const int64_t frames = TrackProps_GetPeakStep(const_cast<tKWTRACK*>(t));
        // A loop shows its stored data size in units of 1048576 bytes, so 5242880 bytes read "5.0
        // MB". Other types, and a loop whose count is not positive, get a sample count worked out
        // from the stream's length in 100-ns units: 50000000 is 5 s, at 44100 Hz 220500 samples.
        if (t->trackType == KWTRACKTYPE_LOOP && frames > 0)
            std::snprintf(text, sizeof text, "%.1f MB, %lld samples", double(t->loopInfo.dataSize) / 1048576.0,
                          static_cast<long long>(frames));
        else
            std::snprintf(text, sizeof text, "%lld samples",
                          static_cast<long long>(double(s->length) * 1e-7 * (s->sampleRate ? s->sampleRate : 44100)));
        TpSetText(page, kTpFieldSize, text);
        std::snprintf(text, sizeof text, "%u Hz", unsigned(s->sampleRate));
        TpSetText(page, kTpFieldAttributes, text);
    }
    // The source path wins over the file name when it is not empty. Null media gives an empty
    // string, so the search for a slash below has valid text to work on.
    const char* path = !t->media ? "" : t->media->sourcePath[0] ? t->media->sourcePath : t->media->fileName;
    // The last slash divides the two fields: "/music/drums/kick.wav" shows "kick.wav" as the file
    // and "/music/drums" as the location. Without a slash the whole text is the file name and the
    // location stays empty.
    const char* slash = std::strrchr(path, '/');
    TpSetText(page, kTpFieldFile, slash ? slash + 1 : path);
    TpSetText(page, kTpFieldLocation, slash ? std::string(path, slash).c_str() : "");
}

// Builds one of two sets of controls below the common root note: beats, method, divisions and
// transients for a loop, or tempo, offset and wizard button otherwise. TpFillStretch makes the
// same choice and must agree with it.
void TpBuildStretch(HWND page, const tKWTRACK* t) {
    TpLabel(page, "Root Note:", 8, 8, 130);
    HWND root = TpCombo(page, kTpRootCombo, 140, 8, 150);
    // Position 0 means no transposing, and the twelve notes 48 to 59 follow at positions 1 to 12.
    // The root note helpers work with this position, not with the note number.
    TpAddItems(root, {"Don't transpose"});
    for (LONG note = 48; note < 60; ++note) {
        char name[16] = "";
        TempoMap_FormatNoteName(name, sizeof name, note, FALSE, FALSE);
        TpAddItems(root, {name});
    }
    if (t->trackType == KWTRACKTYPE_LOOP) {
        TpLabel(page, "Number of Beats:", 8, 8 + kRow, 130);
        TpEdit(page, kTpBeatsEdit, 140, 8 + kRow, 80);
        TpLabel(page, "Stretching Method:", 8, 8 + 2 * kRow, 130);
        TpAddItems(TpCombo(page, kTpMethodCombo, 140, 8 + 2 * kRow, 180),
                 {"Looping segments", "Nonlooping segments", "Pitch shift segments"});
        TpLabel(page, "Force Divisions at:", 8, 8 + 3 * kRow, 130);
        TpAddItems(TpCombo(page, kTpDivisionCombo, 140, 8 + 3 * kRow, 180),
                 {"Whole notes", "Half notes", "Quarter notes", "Eighth notes", "Sixteenth notes", "Thirty-second notes",
                  "Sixty-fourth notes"});
        TpLabel(page, "Additional Transient Detection (%):", 8, 8 + 4 * kRow, 230);
        TpEdit(page, kTpTransientEdit, 240, 8 + 4 * kRow, 60);
    } else {
        TpLabel(page, "Original Tempo (BPM):", 8, 8 + kRow, 180);
        TpEdit(page, kTpTempoEdit, 190, 8 + kRow, 90);
        TpLabel(page, "Downbeat Offset (samples):", 8, 8 + 2 * kRow, 180);
        TpEdit(page, kTpOffsetEdit, 190, 8 + 2 * kRow, 90);
        CreateWindowExA(0, "BUTTON", "Beat Mapping Wizard...", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 8, 8 + 3 * kRow + 4,
                        180, 24, page, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTpWizardButton)), nullptr, nullptr);
    }
}

// Filling reads only: a stored value outside its range was held when the project was read.
void TpFillStretch(HWND page, const tKWTRACK* t) {
    // The helper returns a list position that already accounts for the "Don't transpose" entry.
    SendDlgItemMessageA(page, kTpRootCombo, CB_SETCURSEL, TrackProps_RootNoteIndex(t), 0);
    const bool beatmapped = t->trackType == KWTRACKTYPE_BEATMAPPED;
    const bool preserve = (t->flags & KWTRACK_FLAG_PRESERVEPITCH) != 0;
    // As on the General page, a beat-mapped track can be transposed only while its pitch is
    // preserved, so the root note is locked without that flag.
    EnableWindow(GetDlgItem(page, kTpRootCombo), !TpMediaOffline(t) && (!beatmapped || preserve));
    if (!beatmapped) {
        TpSetNumber(page, kTpBeatsEdit, TrackProps_BeatsValue(t).value);
        const tKWSTRETCHMARKERS& s = t->loopInfo.markers;
        // The stored mode counts from 1 and the list from 0, so mode 3 selects position 2. A mode
        // outside 1 to 3 shows the first entry and leaves the stored value as it is.
        SendDlgItemMessageA(page, kTpMethodCombo, CB_SETCURSEL, s.stretchMode >= 1 && s.stretchMode <= 3 ? s.stretchMode - 1 : 0, 0);
        // The stored resolution is the list position itself, 0 to 6. A larger value shows the
        // first entry.
        SendDlgItemMessageA(page, kTpDivisionCombo, CB_SETCURSEL, s.gridResolution <= 6 ? s.gridResolution : 0, 0);
        TpSetNumber(page, kTpTransientEdit, s.sensitivity);
    } else {
        TpSetThousandths(page, kTpTempoEdit, TrackProps_TempoValue(t).value);
        TpSetNumber(page, kTpOffsetEdit, TrackProps_OffsetValue(t).value);
    }
    // The ids of both sets are tried and those the page lacks are skipped, so this loop needs no
    // test of the track type. Offline media locks the fields.
    for (int id : {kTpBeatsEdit, kTpMethodCombo, kTpDivisionCombo, kTpTransientEdit, kTpTempoEdit, kTpOffsetEdit,
                   kTpWizardButton})
        if (HWND c = GetDlgItem(page, id)) EnableWindow(c, !TpMediaOffline(t));
}

void TpFillPage() {
    // A MIDI track has no page of this kind, so a call in that mode ends here and the edit guard
    // stays untouched.
    if (!g_tp || !g_tp->page || !g_tp->track) return;
    EventProps_EditGuard = FALSE;  // a page filled after the history's run takes edits again
    if (g_tp->tab == 0)
        TpFillGeneral(g_tp->page, g_tp->track);
    else
        TpFillStretch(g_tp->page, g_tp->track);
}

void TpRefresh();

// Turns a control's notification into a call of the matching setter, then refreshes. Combos act on
// a new selection, edits when they lose the focus, so that typing doesn't make an edit per key,
// and buttons on a click. The refresh shows what the track now holds, so text that could not be
// parsed is replaced by the stored value.
void TpOnPageCommand(HWND page, int id, int code) {
    tKWTRACK* t = g_tp ? g_tp->track : nullptr;
    if (!t) return;
    // Has a meaning for combos only; the edit and button branches don't use it.
    const LONG sel = LONG(SendDlgItemMessageA(page, id, CB_GETCURSEL, 0, 0));
    if (code == CBN_SELCHANGE) {
        // The change is posted because it can rebuild the page and so destroy the combo that is
        // still sending this notification. The refresh at the end of this method still finds the
        // old type and selects it again, so the choice has to travel in the message.
        if (id == kTpTypeCombo && sel >= 0 && DWORD(sel) != t->trackType)
            PostMessageA(g_tp->pane->window, kTpMsgSetType, WPARAM(sel), 0);
        if (id == kTpRootCombo) TrackProps_SetRootNote(t, sel);
        // The word number picks the field: 2 is the method, 3 the transient percentage and 4 the
        // divisions. The method is stored from 1, so position 0 is passed on as 1.
        if (id == kTpMethodCombo) TrackProps_SetStretchWord(t, 2, sel + 1);
        if (id == kTpDivisionCombo) TrackProps_SetStretchWord(t, 4, sel);
    } else if (code == EN_KILLFOCUS) {
        const std::string text = TpGetText(page, id);
        LONGLONG v = 0;
        // Text that is not a pitch is dropped here without a message.
        if (id == kTpTransposeEdit && TrackProps_ParsePitchText(text.c_str(), &v)) TrackProps_SetTrackPitch(t, v);
        if (id == kTpBeatsEdit) TrackProps_SetBeats(t, std::atoll(text.c_str()));
        if (id == kTpTransientEdit) TrackProps_SetStretchWord(t, 3, LONG(std::atol(text.c_str())));
        // The tempo goes out in thousandths: "120.5" becomes 120500. Rounding matters because a
        // product can fall a hair below the whole number and plain truncation would lose a
        // thousandth.
        if (id == kTpTempoEdit) TrackProps_SetOriginalTempo(t, std::llround(std::atof(text.c_str()) * 1000.0), TRUE);
        if (id == kTpOffsetEdit) TrackProps_SetDownbeatOffset(t, std::atoll(text.c_str()));
    } else if (code == BN_CLICKED) {
        if (id == kTpPreservePitch)
            TrackProps_SetPreservePitch(t, SendDlgItemMessageA(page, id, BM_GETCHECK, 0, 0) == BST_CHECKED);
        if (id == kTpWizardButton) BeatMapper_RunWizard(page, t, FALSE);
    } else {
        // Leaving without a refresh is essential: filling the page changes edit text, which sends
        // EN_CHANGE right back here, and a refresh for it would fill the page again without end.
        return;
    }
    TpRefresh();
}

// The page is an ordinary window rather than a dialog. It passes its controls' notifications on
// and paints its own background, since its class is registered without a background brush.
LRESULT CALLBACK TpPageProc(HWND page, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COMMAND) {
        TpOnPageCommand(page, LOWORD(wParam), HIWORD(wParam));
        return 0;
    }
    if (message == WM_ERASEBKGND) {
        RECT rc;
        GetClientRect(page, &rc);
        FillRect(reinterpret_cast<HDC>(wParam), &rc, GetSysColorBrush(COLOR_BTNFACE));
        return 1;
    }
    return DefWindowProcA(page, message, wParam, lParam);
}

void TpRegisterPageClass() {
    // Set only when the registration succeeded, so a failed attempt is tried again with the next
    // page.
    static bool done = false;
    if (done) return;
    WNDCLASSA wc{};
    wc.lpfnWndProc = TpPageProc;
    wc.lpszClassName = kPageClass;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    done = RegisterClassA(&wc) != 0;
}

// ---- A MIDI track's plug-in pages ------------------------------------------------------------

constexpr LONG kViewPlugInPages = 3;

// The tab control's display rectangle in its own client coordinates: where pages live.
RECT TpPageRect() {
    // Stays empty without a pane or tab control. Plug-in pages are children of the tab control,
    // hence its client coordinates; the pane's own pages use TpDisplayRect.
    RECT rc{};
    if (!g_tp || !g_tp->tabs) return rc;
    GetClientRect(g_tp->tabs, &rc);
    SendMessageA(g_tp->tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&rc));
    return rc;
}

IPropertyPage* TpCurrentPage(const TpPageHost* h) {
    // Checks the host and the range of the index, so callers need to test nothing but the result.
    // An entry may also hold a null page.
    return h && h->index >= 0 && h->index < h->count ? h->pages[h->index].page : nullptr;
}

// Deactivates the active page and gives the pages, the site and the host back. What a page
// left open of an edit on the track is closed first. The track's host is kept.
void TpReleasePages(TpPageHost* h) {
    // The page is deactivated while the array that holds it still exists.
    if (IPropertyPage* page = h->active ? TpCurrentPage(h) : nullptr) page->Deactivate();
    h->active = FALSE;
    if (h->host) {
        // The order matters: the open edit is closed through the track's host, then the pages are
        // freed with the help of both hosts, and only then is the plug-in host released.
        // TpDropTrackHost therefore has to come after this method.
        if (h->midi) MidiHost_CloseEdit(h->midi);
        MidiTrackHost_FreePropertyPages(h->midi, h->host, kViewPlugInPages, h->pages, h->count);
        h->host->Release();
        h->host = nullptr;
    } else if (h->pages) {
        // Without a plug-in host there is nobody to free the pages through, so just the array's
        // memory goes back.
        CoTaskMemFree(h->pages);
    }
    h->pages = nullptr;
    h->count = 0;
    if (h->site) h->site->Release();
    h->site = nullptr;
}

void TpDropTrackHost(TpPageHost* h) {
    // Gives back the reference taken in TrackProps_ShowPropertyPages. A second call finds null and
    // does nothing.
    if (h->midi) MidiTrackHost_Release(h->midi);
    h->midi = nullptr;
}

// Returns the page host to its empty state and clears the tabs with it. It copes with a
// half-filled state, so the failure paths use it whatever step they stopped at.
void TpReleaseAll(TpPageHost* h) {
    TpReleasePages(h);
    TpDropTrackHost(h);
    if (g_tp && g_tp->tabs) SendMessageA(g_tp->tabs, TCM_DELETEALLITEMS, 0, 0);
}

// Activates and shows the current page in the tab control and selects its tab.
HRESULT TpActivateCurrent(TpPageHost* h) {
    IPropertyPage* page = TpCurrentPage(h);
    // S_FALSE is not a failure for FAILED(), so having no page to show does not make the callers
    // throw the pages away.
    if (!page) return S_FALSE;
    const RECT rc = TpPageRect();
    HRESULT hr = page->Activate(g_tp->tabs, &rc, FALSE);
    if (FAILED(hr)) return hr;
    page->Show(SW_SHOW);
    // Set after Activate has succeeded, so that a page which refused is not deactivated or moved
    // later.
    h->active = TRUE;
    SendMessageA(g_tp->tabs, TCM_SETCURSEL, h->index, 0);
    return S_OK;
}

// Asks the kernel's host for the pages, one tab for each, and activates the current page
// when `activate` is set. The current page falls back to the first one past the count.
HRESULT TpFetchPages(TpPageHost* h, BOOL activate) {
    // The caller has already stored both hosts in `h`. On an error the fields filled so far stay
    // in place, and the caller clears them with TpReleaseAll.
    h->site = KwPageSite_Create(nullptr, nullptr);
    if (!h->site) return E_OUTOFMEMORY;
    HRESULT hr = MidiTrackHost_GetPropertyPages(h->midi, h->host, h->site, kViewPlugInPages, &h->pages, &h->count);
    if (FAILED(hr)) return hr;
    // Example: the last track stood on page 4 and this one has 2 pages, so the first page opens
    // instead.
    if (h->index >= h->count) h->index = 0;
    SendMessageA(g_tp->tabs, TCM_DELETEALLITEMS, 0, 0);
    for (LONG k = 0; k < h->count; ++k) {
        char title[65] = "";
        if (h->pages[k].pageInfo.pszTitle)
            WideCharToMultiByte(CP_ACP, 0, h->pages[k].pageInfo.pszTitle, -1, title, sizeof title, nullptr, nullptr);
        // The conversion leaves the text without a terminator when the title doesn't fit, so the
        // last byte is set here. A page without a title gets an empty tab.
        title[sizeof title - 1] = 0;
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = title;
        SendMessageA(g_tp->tabs, TCM_INSERTITEMA, k, reinterpret_cast<LPARAM>(&item));
    }
    // A failed activation is returned as the result of the whole fetch, so the caller drops pages
    // that were handed out correctly too.
    return activate && h->count > 0 ? TpActivateCurrent(h) : S_OK;
}

// ---- The pane -------------------------------------------------------------------------------

RECT TpDisplayRect() {
    RECT rc{};
    if (!g_tp || !g_tp->tabs) return rc;
    GetWindowRect(g_tp->tabs, &rc);
    // The page and the waveform are children of the pane's window, not of the tab control, so both
    // corners are converted from screen to pane coordinates. TCM_ADJUSTRECT merely insets the
    // rectangle and works in any coordinates, so it can come after.
    MapWindowPoints(nullptr, g_tp->pane->window, reinterpret_cast<POINT*>(&rc), 2);
    SendMessageA(g_tp->tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&rc));
    return rc;
}

// ---- The toolbar -------------------------------------------------------------------------------

constexpr int kTpToolbarId = 1081;
constexpr BYTE kTpButton = BTNS_BUTTON | BTNS_AUTOSIZE;
// Buttons with BTNS_SHOWTEXT get their text from kTpLabels when the toolbar is laid out, which is
// why the string field is 0 here. The creation takes the count from the array's size, so a new
// entry needs no other change there.
const TBBUTTON kTpAudioButtons[] = {
    {92, int(kTpCmdReload), TBSTATE_ENABLED, kTpButton | BTNS_SHOWTEXT, {}, 0, 0},
    {7, int(kTpCmdReplace), TBSTATE_ENABLED, kTpButton | BTNS_SHOWTEXT, {}, 0, 0},
    {0, 0, 0, BTNS_SEP, {}, 0, 0},
    {2, int(kTpCmdSave), TBSTATE_ENABLED, kTpButton, {}, 0, 0},
    {3, int(kTpCmdSaveAs), TBSTATE_ENABLED, kTpButton, {}, 0, 0},
};
// The audio buttons follow the real-time MIDI switch and the MIDI editors button. The switch is a
// check button whose state comes from TpUpdateRealTimeButton.
const TBBUTTON kTpMidiButtons[] = {
    {39, int(kTpCmdRealTimeMidi), TBSTATE_ENABLED, BTNS_CHECK | BTNS_AUTOSIZE, {}, 0, 0},
    {0, 0, 0, BTNS_SEP, {}, 0, 0},
    {62, int(kTpCmdMidiEditors), TBSTATE_ENABLED, kTpButton | BTNS_SHOWTEXT, {}, 0, 0},
    {0, 0, 0, BTNS_SEP, {}, 0, 0},
    {92, int(kTpCmdReload), TBSTATE_ENABLED, kTpButton | BTNS_SHOWTEXT, {}, 0, 0},
    {7, int(kTpCmdReplace), TBSTATE_ENABLED, kTpButton | BTNS_SHOWTEXT, {}, 0, 0},
    {0, 0, 0, BTNS_SEP, {}, 0, 0},
    {2, int(kTpCmdSave), TBSTATE_ENABLED, kTpButton, {}, 0, 0},
    {3, int(kTpCmdSaveAs), TBSTATE_ENABLED, kTpButton, {}, 0, 0},
};
// The labelled buttons, in the order their labels are dropped when the header runs short.
const struct {
    UINT command;
    const char* label;
} kTpLabels[] = {{kTpCmdReload, "Reload..."}, {kTpCmdReplace, "Replace..."}, {kTpCmdMidiEditors, "MIDI Editors..."}};

// The control ignores a command it has no button for, so the label loops can run over the MIDI
// editors entry on an audio toolbar too.
void TpSetLabel(HWND tb, UINT command, const char* text) {
    TBBUTTONINFOA bi{};
    bi.cbSize = sizeof bi;
    bi.dwMask = TBIF_TEXT;
    bi.pszText = const_cast<char*>(text);
    SendMessageA(tb, TB_SETBUTTONINFOA, command, reinterpret_cast<LPARAM>(&bi));
}

// Enabled and checked are set independently: the first tells whether MIDI input can be monitored
// at all, the second whether the track's project does it now. A track without a project leaves the
// button unchecked.
void TpUpdateRealTimeButton() {
    HWND tb = g_tp ? Toolbar_FromHost(g_tp->toolbar) : nullptr;
    if (!tb || g_tp->mode != 2) return;
    tKWPROJECT* p = g_tp->track ? g_tp->track->project : nullptr;
    const bool can = ProjMixer_CanMonitorMidiInput() != 0;
    const bool on = p && ProjMixer_IsMidiInputMonitored(p) != 0;
    Toolbar_SetButtonState(tb, kTpCmdRealTimeMidi, (can ? TBSTATE_ENABLED : 0) | (on ? TBSTATE_CHECKED : 0));
}

// The toolbar of the mode: rebuilt when the mode changes.
void TpBuildToolbar() {
    // With no track the audio toolbar is built as well; TpLayout keeps it hidden.
    const int mode = g_tp->mode == 2 ? 2 : 1;
    if (g_tp->toolbar && g_tp->toolbarMode == mode) return;
    if (g_tp->toolbar) Toolbar_Destroy(g_tp->toolbar);
    g_tp->toolbar = nullptr;
    if (!g_tp->pane->window) return;
    g_tp->toolbar = mode == 2 ? Toolbar_Create(g_tp->pane->window, kTpToolbarId, kTpMidiButtons,
                                               int(sizeof kTpMidiButtons / sizeof kTpMidiButtons[0]), nullptr)
                              : Toolbar_Create(g_tp->pane->window, kTpToolbarId, kTpAudioButtons,
                                               int(sizeof kTpAudioButtons / sizeof kTpAudioButtons[0]), nullptr);
    g_tp->toolbarMode = mode;
    TpUpdateRealTimeButton();
}

// The toolbar in the header bar: with every label, then without them one at a time while the
// label area left beside it is narrower than the header's text.
void TpLayoutToolbar() {
    PaneRecord* pane = g_tp->pane;
    HWND tb = Toolbar_FromHost(g_tp->toolbar);
    if (!tb) return;
    const char* name = g_tp->track ? Track_GetDisplayName(g_tp->track) : "";
    // The width the header's title and track name need, which decides how many button labels can
    // stay.
    const int need = Dock_MeasureHeaderText(pane, "Track Properties", name);
    // The labels are first put back, so that a header that has become wider gets its lost labels
    // again.
    for (const auto& l : kTpLabels) TpSetLabel(tb, l.command, l.label);
    RECT bar{}, label{}, tbRect{};
    Dock_LayoutHeaderBar(pane, g_tp->toolbar, &bar, nullptr, &label, &tbRect, 0);
    for (const auto& l : kTpLabels) {
        // Example: the text needs 200 pixels and 150 are left, so "Reload..." goes; the new layout
        // leaves 190, so "Replace..." goes too; with 210 left the loop stops. The layout must be
        // redone after a label is dropped because the buttons size themselves to their text.
        if (label.right - label.left >= need) break;
        TpSetLabel(tb, l.command, "");
        Dock_LayoutHeaderBar(pane, g_tp->toolbar, &bar, nullptr, &label, &tbRect, 0);
    }
    SetWindowPos(g_tp->toolbar, nullptr, tbRect.left, tbRect.top, tbRect.right - tbRect.left, tbRect.bottom - tbRect.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// The toolbar sits in the header bar: it takes no height of its own.
int TpToolbarHeight() {
    return 0;
}


// The tab control over the pane below its header and toolbar.
void TpSizeTabs() {
    if (!g_tp || !g_tp->pane->window || !g_tp->tabs) return;
    RECT client;
    GetClientRect(g_tp->pane->window, &client);
    const int top = Dock_HeaderBarHeight(0) + TpToolbarHeight();
    // A pane lower than its header gives the tabs a height of 0 instead of a negative one.
    MoveWindow(g_tp->tabs, 0, top, client.right, std::max(0, int(client.bottom) - top), TRUE);
}

// Places everything from the outside in: toolbar, tab control, then the pages. The pages take
// their rectangle from the tab control, so it must have its new size before them.
void TpLayout() {
    if (!g_tp || !g_tp->pane->window) return;
    const bool shown = g_tp->track && g_tp->mode != 0;
    ShowWindow(g_tp->tabs, shown ? SW_SHOW : SW_HIDE);
    if (g_tp->toolbar) ShowWindow(g_tp->toolbar, shown ? SW_SHOW : SW_HIDE);
    TpLayoutToolbar();
    TpSizeTabs();
    // Moves an active plug-in page. It does nothing for an audio track, whose page is handled
    // below.
    TrackProps_MovePage(g_tp->pane);
    if (g_tp->page) {
        const RECT r = TpDisplayRect();
        const int width = r.right - r.left;
        // A display 500 pixels wide gives the page 330 and the view the rest, less margins and
        // edges. At 400 there is no room for both: the page takes the full 400 and the view is
        // hidden.
        const bool wave = width >= kTpPageWidth + kTpMinWaveWidth;
        const int pageWidth = wave ? kTpPageWidth : width;
        MoveWindow(g_tp->page, r.left, r.top, pageWidth, r.bottom - r.top, TRUE);
        // The page and the tab control are siblings in the pane's window, so the page has to be
        // raised or the tab control would cover it.
        SetWindowPos(g_tp->page, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        if (TrackViewWnd* view = TrackPropsWave_View()) {
            const int edgeX = GetSystemMetrics(SM_CXEDGE), edgeY = GetSystemMetrics(SM_CYEDGE);
            ShowWindow(view->hwnd, wave ? SW_SHOWNA : SW_HIDE);
            // The view keeps a small margin and the width of a window edge around it. The lower
            // limits of 0 matter for a hidden view, whose computed width is negative.
            MoveWindow(view->hwnd, r.left + pageWidth + edgeX, r.top + 3 + edgeY,
                       std::max(0, width - pageWidth - 5 - 2 * edgeX), std::max(0, int(r.bottom - r.top) - 3 - 2 * edgeY),
                       TRUE);
            SetWindowPos(view->hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        }
    }
    InvalidateRect(g_tp->pane->window, nullptr, TRUE);
}

void TpDestroyPage() {
    // The view is a child of the pane and would outlive the page, so it is destroyed on its own.
    TrackPropsWave_Destroy();
    if (g_tp->page) DestroyWindow(g_tp->page);
    g_tp->page = nullptr;
}

// The waveform view of the tab: the track's markers on General, the stretch markers on the
// Stretch tab of a loop, the clip view on that of a beat-mapped track.
int TpWaveKind() {
    const tKWTRACK* t = g_tp->track;
    if (!t || g_tp->mode != 1) return kTpWaveNone;
    if (g_tp->tab == 0) return kTpWaveMarkers;
    return t->trackType == KWTRACKTYPE_BEATMAPPED ? kTpWaveClip : kTpWaveStretch;
}

// Replaces the page and the waveform view by new ones for the current track and tab. The controls
// are still without values, so callers go on with TpFillPage and TpLayout.
void TpCreatePage() {
    TpDestroyPage();
    tKWTRACK* t = g_tp->track;
    if (!t || g_tp->mode != 1) return;
    TpRegisterPageClass();
    g_tp->page = CreateWindowExA(WS_EX_CONTROLPARENT, kPageClass, "", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 10,
                                 10, g_tp->pane->window, nullptr, nullptr, nullptr);
    if (!g_tp->page) return;
    if (g_tp->tab == 0)
        TpBuildGeneral(g_tp->page, t);
    else
        TpBuildStretch(g_tp->page, t);
    // New controls start with the system font, so the pane's font is set on them one by one after
    // they have been built.
    for (HWND c = GetWindow(g_tp->page, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        SendMessageA(c, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(100)), FALSE);
    TrackProps_CreateWaveView(g_tp->pane, TpWaveKind());
}

// The tabs for the shown track: General always, Stretch only for loops and beat-mapped tracks.
void TpBuildTabs() {
    const bool stretch = TpIsLoopLike(g_tp->track);
    const LONG count = LONG(SendMessageA(g_tp->tabs, TCM_GETITEMCOUNT, 0, 0));
    if (count == 0) {
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<char*>("General");
        SendMessageA(g_tp->tabs, TCM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    }
    // More than one tab is taken to mean that the Stretch tab is there.
    const bool has = SendMessageA(g_tp->tabs, TCM_GETITEMCOUNT, 0, 0) > 1;
    if (stretch && !has) {
        TCITEMA item{};
        item.mask = TCIF_TEXT;
        item.pszText = const_cast<char*>("Stretch");
        SendMessageA(g_tp->tabs, TCM_INSERTITEMA, 1, reinterpret_cast<LPARAM>(&item));
    } else if (!stretch && has) {
        SendMessageA(g_tp->tabs, TCM_DELETEITEM, 1, 0);
        // The shown page may have been the removed one, so General becomes current. TpRefresh
        // compares the tab before and after this call and then builds a new page.
        g_tp->tab = 0;
    }
    SendMessageA(g_tp->tabs, TCM_SETCURSEL, g_tp->tab, 0);
}

// Re-reads the selection (a mode or tab set change rebuilds the page) and fills the page.
void TpRefresh() {
    if (!g_tp) return;
    TrackViewWnd* view = TrackView_GetMainView();
    BOOL several = FALSE;
    tKWTRACK* t = view ? TrackView_GetSingleSelectedTrack(view, &several) : nullptr;
    const int mode = TpModeOf(t);
    // Catches a new type on the same track: a loop that became a one-shot still has two tabs but
    // should have one, so the page is rebuilt although the track pointer is unchanged.
    const bool typeChanged = t && g_tp->page && t == g_tp->track &&
                             (TpIsLoopLike(t) != (SendMessageA(g_tp->tabs, TCM_GETITEMCOUNT, 0, 0) > 1));
    // Worked out before the new values are stored, since it compares them with the old ones. When
    // nothing changed the existing page is kept and simply refilled, which leaves the focus in it.
    const bool rebuild = t != g_tp->track || mode != g_tp->mode || typeChanged || !g_tp->page;
    g_tp->several = several;
    g_tp->track = t;
    g_tp->mode = mode;
    TpBuildToolbar();
    // The pages are placed in the tab control's display rectangle: it has its size first.
    TpSizeTabs();
    if (mode == 1) {
        // Remembered because TpBuildTabs can fall back to General.
        const int tab = g_tp->tab;
        TpBuildTabs();
        if (rebuild || tab != g_tp->tab)
            TpCreatePage();
        else
            TrackPropsWave_Refresh(t);
    } else {
        TpDestroyPage();
        if (rebuild) g_tp->tab = 0;
        if (mode == 2) {
            // The page host is made when the first MIDI track is shown and then reused until the
            // selection is empty or the pane closes.
            if (!g_tp->pages) TrackProps_CreatePageHost(g_tp->pane);
            TrackProps_ShowPropertyPages(t);
            // Activates the current page if the step before left it inactive; an active page is
            // left alone.
            TrackProps_ActivatePage(g_tp->pane);
        } else {
            TrackProps_DestroyPageHost(g_tp->pane);
            SendMessageA(g_tp->tabs, TCM_DELETEALLITEMS, 0, 0);
        }
    }
    // The page gets its values before the final layout. In the MIDI and empty modes there is no
    // page and the call returns at once.
    TpFillPage();
    TpLayout();
}

// Switches between General and Stretch. Setting the selection in a tab control sends no
// TCN_SELCHANGE, so doing it here does not call this method again.
void TpSwitchTab(int tab) {
    if (!g_tp || g_tp->switching || g_tp->mode != 1) return;
    const LONG count = LONG(SendMessageA(g_tp->tabs, TCM_GETITEMCOUNT, 0, 0));
    if (tab < 0 || tab >= count || tab == g_tp->tab) return;
    g_tp->switching = TRUE;  // a switch that arrives meanwhile is dropped
    g_tp->tab = tab;
    SendMessageA(g_tp->tabs, TCM_SETCURSEL, tab, 0);
    TpCreatePage();
    TpFillPage();
    TpLayout();
    g_tp->switching = FALSE;
}

// Runs a toolbar command on the shown track. The branches that change the media end in TpRefresh,
// so the page shows the new state after a failure as well.
void TpOnCommand(UINT command) {
    tKWTRACK* t = g_tp->track;
    if (!t) return;
    HWND owner = g_tp->pane->window;
    if (command == kTpCmdSave || command == kTpCmdSaveAs) {
        // Holding Ctrl while clicking Save works like Save As; the high bit of the key state tells
        // that the key is down.
        const BOOL saveAs = command == kTpCmdSaveAs || (GetKeyState(VK_CONTROL) & 0x8000);
        if (TpMediaOffline(t)) {
            KwMsgBox(owner, MB_OK | MB_ICONINFORMATION, "The file is offline and cannot be saved.");
            return;
        }
        const HRESULT hr = g_tp->mode == 2 ? TrackProps_SaveMidiMedia(owner, t, saveAs) : TrackProps_SaveAudioMedia(t, saveAs);
        if (hr == KWTP_E_RMID)
            KwMsgBox(owner, MB_OK | MB_ICONINFORMATION, "Saving an RMID is not supported in this Version of TREL.");
        else if (FAILED(hr))
            KwErrorHandler_MsgBox(owner, MB_OK | MB_ICONEXCLAMATION, 23, hr, nullptr, FALSE);
        TpRefresh();
    } else if (command == kTpCmdReplace) {
        char path[MAX_PATH] = "";
        // Without an installed dialog, or when it returns FALSE, the command ends with nothing
        // changed.
        if (!TrackProps_ChooseReplaceFile || !TrackProps_ChooseReplaceFile(owner, t, path, sizeof path)) return;
        // The plug-in pages go before the media is replaced, which also closes an edit they left
        // open. The refresh below fetches pages for the new media.
        if (g_tp->mode == 2) TrackProps_ClearPropertyPages();
        const HRESULT hr = ExtEditor_ReplaceTrackMedia(t, path);
        if (hr == HRESULT(0x8004E000))
            KwMsgBox(owner, MB_OK | MB_ICONINFORMATION,
                     "The selected file does not contain a compatible media stream for the track. Please select a "
                     "different file.");
        else if (FAILED(hr))
            KwErrorHandler_MsgBox(owner, MB_OK | MB_ICONEXCLAMATION, 22, hr, nullptr, FALSE);
        TpRefresh();
    } else if (command == kCmdEditInEditor1 || command == kCmdEditInEditor2 || command == kCmdEditInEditor3) {
        // The waveform's selection is the region the audio editor opens on.
        TrackPropsWaveView shown{t, 0, 0};
        if (TrackViewWnd* wave = TrackPropsWave_View()) {
            LONGLONG start = 0, length = 0;
            TrackView_GetSelection(wave, &start, &length);
            // A selection dragged backwards has a negative length. Start 500 with length -200 is
            // handed on as start 300, length 200.
            shown.selectionStart = length < 0 ? start + length : start;
            shown.selectionLength = length < 0 ? -length : length;
        }
        TrackProps_EditInExternalEditor(&shown, command);
    } else if (command == kTpCmdMidiEditors && g_tp->mode == 2) {
        TrackList_OpenPlugInProperties(owner, t, 3);
    } else if (command == kTpCmdRealTimeMidi && g_tp->mode == 2) {
        // Sent rather than posted, so the frame has handled the command before the button's state
        // is read again.
        if (HWND frame = Chrome_Frame()) SendMessageA(frame, WM_COMMAND, 50429, 0);
        TpUpdateRealTimeButton();
    } else if (command == kTpCmdReload) {
        // An offline file has no edits to lose here, so it is opened and reloaded without a
        // question. For a file that is there the question defaults to No.
        if (TpMediaOffline(t)) {
            if (FAILED(Media_Open(t->media)) || FAILED(Track_ReloadMedia(t)))
                KwMsgBox(owner, MB_OK | MB_ICONINFORMATION, "The file is offline and cannot be reloaded.");
        } else if (KwMsgBox(owner, MB_YESNO | MB_DEFBUTTON2 | MB_ICONQUESTION,
                            "Reloading will cancel all unsaved changes you have made to this file.\n\nAre you sure you "
                            "want to reload this file?") == IDYES) {
            // General is shown before the reload, so no Stretch page stands over the data being
            // replaced. The view is made again afterwards because the media behind it is new.
            if (g_tp->mode == 1) TpSwitchTab(0);
            TrackProps_ReloadMedia(t);
            TrackProps_CreateWaveView(g_tp->pane, TpWaveKind());
        }
        TpRefresh();
    }
}

// A floating pane's default size from the desktop less 10 character widths and 8 lines of the
// UI font: plug-in pages (MIDI) take more of it than the pages beside a waveform. A pane that
// already has that width takes the full width instead.
void TpDefaultSize(PaneRecord* pane) {
    if ((pane->flags & kPaneKindMask) != kPaneFloating || !pane->window) return;
    RECT desk{}, client{};
    GetClientRect(GetDesktopWindow(), &desk);
    GetClientRect(pane->window, &client);
    const TEXTMETRICA tm = TrackView_UIFontMetrics(100);
    const LONG w = std::max<LONG>(0, desk.right - desk.left - 10 * tm.tmAveCharWidth);
    const LONG h = std::max<LONG>(0, desk.bottom - desk.top - 8 * tm.tmHeight);
    const bool midi = g_tp && g_tp->mode == 2;
    // Example: a 1920 x 1080 desktop with characters 6 wide and 13 high gives w = 1860 and h =
    // 976. Audio gets 1240 x 620 and MIDI 1488 x 650.
    SIZE size = midi ? SIZE{w * 4 / 5, h * 2 / 3} : SIZE{w * 2 / 3, std::min(h, w / 3)};
    // A client width equal to the default means the default was applied before, so this request
    // switches to the large size, 1860 x 930 for audio in the same example.
    if (client.right - client.left == size.cx) size = midi ? SIZE{w, h} : SIZE{w, std::min(h, w / 2)};
    Dock_SetPaneClientSize(pane, size);
}

// Empty while a track is shown; otherwise it tells an empty selection from a multiple one.
const char* TpPlaceholder() {
    if (!g_tp || g_tp->track) return "";
    return g_tp->several ? "Multiple Tracks Selected" : "No Track Selected";
}

}  // namespace

LRESULT TrackProps_WndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND window = pane->window;
    LRESULT handled = 0;
    // The shell sees the messages first, for its menus; one it has handled goes no further.
    if (Chrome_Shell().handleMenuMessage(window, message, wParam, lParam, &handled)) return handled;
    switch (message) {
        case WM_SIZE: TpLayout(); break;
        case WM_PAINT:
            Dock_PaintTrackPane(pane, nullptr, "Track Properties",
                                g_tp && g_tp->track ? Track_GetDisplayName(g_tp->track) : "", TpPlaceholder());
            return 0;
        // Nothing is erased, because the paint handler draws the pane itself. This avoids flicker.
        case WM_ERASEBKGND: return 1;
        case WM_NOTIFY: {
            const auto* n = reinterpret_cast<const NMHDR*>(lParam);
            // A MIDI track's tabs stand for plug-in pages and an audio track's for the two
            // built-in pages, so the mode decides who handles the change.
            if (g_tp && n && n->hwndFrom == g_tp->tabs && n->code == TCN_SELCHANGE) {
                if (g_tp->mode == 2)
                    TrackProps_OnPageTabChange(pane);
                else
                    TpSwitchTab(int(SendMessageA(g_tp->tabs, TCM_GETCURSEL, 0, 0)));
            }
            return 0;
        }
        case WM_COMMAND:
            if (g_tp) TpOnCommand(LOWORD(wParam));
            return 0;
        case kTpMsgSetType:
            if (g_tp && g_tp->track) {
                // wParam carries the type picked in the combo. The track is tested again above
                // because the message was posted and the selection may have changed since.
                Track_ConfirmLoopMemory(g_tp->track, DWORD(wParam), TRUE, nullptr);
                if (tKWPROJECT* p = g_tp->track->project) Project_SetChanged(p, KWCHG_TRACKPITCH);
                TpRefresh();
                // A rebuilt page has a new combo, so the focus is put back where the user made the
                // choice.
                if (g_tp->page) SetFocus(GetDlgItem(g_tp->page, kTpTypeCombo));
            }
            return 0;
        case kTpMsgDefaultSize: TpDefaultSize(pane); return 0;
        case WM_ACTIVATE:
            // Keyboard handling goes to the page when there is one and otherwise to the pane's own
            // window.
            if (g_tp && LOWORD(wParam) != WA_INACTIVE) Chrome_Shell().setActiveDialog(g_tp->page ? g_tp->page : window);
            break;
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

namespace {

// Called with the window the pane now lives in. The first call creates the tab control; later ones
// move the existing children over. Plug-in pages are children of the tab control and go along with
// it.
void TpPaneAttach(PaneRecord* pane, HWND window) {
    if (!g_tp) return;
    if (g_tp->tabs) {
        SetParent(g_tp->tabs, window);
    } else {
        g_tp->tabs = CreateWindowExA(WS_EX_CONTROLPARENT, WC_TABCONTROLA, "",
                                     WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 10, 10, window,
                                     reinterpret_cast<HMENU>(static_cast<INT_PTR>(kTabsId)), nullptr, nullptr);
        SendMessageA(g_tp->tabs, WM_SETFONT, reinterpret_cast<WPARAM>(KwGetUIFont(100)), FALSE);
    }
    if (g_tp->page) SetParent(g_tp->page, window);
    if (TrackViewWnd* wave = TrackPropsWave_View()) SetParent(wave->hwnd, window);
    if (g_tp->toolbar) Toolbar_Destroy(g_tp->toolbar);
    g_tp->toolbar = nullptr;  // rebuilt on the new window
    (void)pane;
    TpRefresh();
}

// Creates just the state. The windows follow in TpPaneAttach, which relies on g_tp being set by
// then.
HRESULT TpPaneCreate(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT* placement, LPARAM) {
    g_tp = new TrackPropsPane;
    g_tp->pane = pane;
    pane->value = reinterpret_cast<LPARAM>(g_tp);
    if (placement) Dock_LoadPanePlacement(pane, 4000, placement);
    return S_OK;
}

// The placement is saved first, while the pane still has its window. The plug-in pages are
// released before the tab control is destroyed, because they live in it and their release also
// clears its tabs.
void TpPaneDestroy(PaneRecord* pane) {
    Dock_SavePanePlacement(pane, 4000);
    if (g_tp) {
        TpDestroyPage();
        TrackProps_DestroyPageHost(pane);
        if (g_tp->toolbar) Toolbar_Destroy(g_tp->toolbar);
        if (g_tp->tabs) DestroyWindow(g_tp->tabs);
        delete g_tp;
        g_tp = nullptr;
    }
    pane->value = 0;
}

const PaneDescriptor kTrackPropsPane = {
    TrackProps_WndProc,
    TpPaneAttach,
    TpPaneCreate,
    TpPaneDestroy,
    nullptr,
    nullptr,
    nullptr,
    [](PaneRecord*, DWORD ui, DWORD project) { TrackProps_OnUiChange(ui, project); },
    [](PaneRecord*, LONG skin) { TrackProps_OnDisplaySettingsChange(skin); }};

}  // namespace

// Shows the pane, or closes an open one when `destroy` is set. With no pane open the flag has no
// effect and a new pane is created.
PaneRecord* TrackProps_ShowPane(FrameContext* c, BOOL destroy) {
    if (!c) return nullptr;
    if (PaneRecord* open = c->panes[kTrackPropsPaneId]) {
        if (destroy) {
            Dock_DestroyPane(open);
            return nullptr;
        }
        Dock_ActivatePane(open);
        return open;
    }
    PaneRecord* pane = Dock_CreatePane(kPaneDocked | kPaneRedrawH | kPaneRedrawV, 0, &kTrackPropsPane,
                                       "Track Properties", nullptr, kTrackPropsPaneId, 0, 0);
    if (pane) {
        TpRefresh();
        RECT client{};
        if (pane->window) GetClientRect(pane->window, &client);
        // A floating pane this small has no usable size yet. The message is posted so that the
        // size is set after the creation has finished; the refresh above has by then settled the
        // mode that TpDefaultSize asks for.
        if ((pane->flags & kPaneKindMask) == kPaneFloating && (client.right < 20 || client.bottom < 20))
            PostMessageA(pane->window, kTpMsgDefaultSize, 0, 0);
        Dock_ActivatePane(pane);
    }
    return pane;
}

void TrackProps_OnUiChange(DWORD a, DWORD b) {
    if (!g_tp) return;
    TrackViewWnd* view = TrackView_GetMainView();
    tKWTRACK* t = view ? TrackView_GetSingleSelectedTrack(view, nullptr) : nullptr;
    // A different selected track forces a refresh whatever the change flags say. The masks pick
    // out the changes that concern the shown values.
    if (t != g_tp->track || (a & 0x4320) || (b & (0x800200 | 0x8000000 | 0x4000000 | 0x200000))) TpRefresh();
    // The view is looked up after the refresh, which may have replaced it.
    if (TrackViewWnd* wave = TrackPropsWave_View(); wave && (b & 0x80)) {
        TrackView_ClearSelection(wave);
        TrackView_Relayout(wave);
    }
    if (a & 0x8000) TpUpdateRealTimeButton();
}

void TrackProps_OnDisplaySettingsChange(LONG) {
    if (!g_tp) return;
    // TpBuildToolbar keeps a toolbar that fits the mode, so the old one has to go first for the
    // new settings to take effect.
    if (g_tp->toolbar) Toolbar_Destroy(g_tp->toolbar);
    g_tp->toolbar = nullptr;
    TpBuildToolbar();
    TpLayout();
}

void TrackProps_CheckTargetTrack(tKWPROJECT* p) {
    if (!g_tp || !g_tp->track) return;
    if (!p || Project_FindTrackIndex(p, g_tp->track) < 0) {
        // The pointer to a track that is no longer in the project is dropped before anything below
        // can use it. The refresh then picks up the current selection.
        g_tp->track = nullptr;
        TpDestroyPage();
        TpRefresh();
    }
}

BOOL TrackProps_GetState(TrackPropsState* out) {
    if (!g_tp || !out) return FALSE;
    out->mode = g_tp->mode;
    // For a MIDI track the tab reported is the index of the plug-in page.
    out->tab = g_tp->mode == 2 && g_tp->pages ? int(g_tp->pages->index) : g_tp->tab;
    out->pageActive = g_tp->mode == 2 && g_tp->pages && g_tp->pages->active;
    out->tabCount = g_tp->tabs ? int(SendMessageA(g_tp->tabs, TCM_GETITEMCOUNT, 0, 0)) : 0;
    out->track = g_tp->track;
    out->page = g_tp->page;
    out->tabs = g_tp->tabs;
    out->placeholder = TpPlaceholder();
    out->toolbar = Toolbar_FromHost(g_tp->toolbar);
    TrackViewWnd* wave = TrackPropsWave_View();
    out->wave = wave ? wave->hwnd : nullptr;
    return TRUE;
}

void TrackProps_SelectTab(int tab) {
    if (g_tp && g_tp->mode == 2) {
        // Selecting a tab from code sends no notification, so the page change is run by hand.
        SendMessageA(g_tp->tabs, TCM_SETCURSEL, tab, 0);
        TrackProps_OnPageTabChange(g_tp->pane);
        return;
    }
    TpSwitchTab(tab);
}

// ---- A MIDI track's plug-in pages ------------------------------------------------------------

HRESULT TrackProps_CreatePageHost(PaneRecord*) {
    if (!g_tp) return E_UNEXPECTED;
    // Safe to repeat: a host that exists is kept together with its pages.
    if (g_tp->pages) return S_OK;
    g_tp->pages = new (std::nothrow) TpPageHost;
    return g_tp->pages ? S_OK : E_OUTOFMEMORY;
}

void TrackProps_DestroyPageHost(PaneRecord*) {
    if (!g_tp || !g_tp->pages) return;
    TpReleaseAll(g_tp->pages);
    delete g_tp->pages;
    g_tp->pages = nullptr;
}

HRESULT TrackProps_ShowPropertyPages(tKWTRACK* t) {
    TpPageHost* h = g_tp ? g_tp->pages : nullptr;
    if (!h || !t || t->kind != KWTRACK_MIDI) return E_UNEXPECTED;
    // Without media there is nothing to show pages for, so the old ones go too. S_FALSE tells the
    // caller that this is not an error.
    if (!t->media || TpMediaOffline(t)) {
        TpReleaseAll(h);
        return S_FALSE;
    }
    tKWMIDIOBJECT* object = Track_GetMidiObject(t);
    MidiTrackHost* midi = object ? MidiTrackHost_FromObject(object) : nullptr;
    IOMPSHost* host = nullptr;
    // A successful query hands over one reference to the plug-in host. It must end up either
    // released or stored in `h`.
    HRESULT hr = midi ? MidiTrackHost_QueryInterface(midi, IID_IOMPSHost, reinterpret_cast<void**>(&host)) : E_UNEXPECTED;
    if (object) object->ops->release(object);
    if (FAILED(hr)) {
        TpReleaseAll(h);
        return hr;
    }
    // A refresh for the same track comes through here often. Keeping the pages saves their state,
    // and the reference just obtained is given back.
    if (host == h->host && midi == h->midi) {  // the pages shown already
        host->Release();
        return S_OK;
    }
    const BOOL wasActive = h->active || !h->host;  // a new host starts with its page active
    // The pages are released before the track's host because closing their edit and freeing them
    // go through it.
    TpReleasePages(h);
    TpDropTrackHost(h);
    MidiTrackHost_AddRef(midi);
    h->midi = midi;
    // The reference from the query now belongs to `h`, and TpReleasePages gives it back.
    h->host = host;
    hr = TpFetchPages(h, wasActive);
    if (FAILED(hr)) {
        TpReleaseAll(h);
        return hr;
    }
    return S_OK;
}

HRESULT TrackProps_ReloadPropertyPages(tKWTRACK* t) {
    TpPageHost* h = g_tp ? g_tp->pages : nullptr;
    if (!h || !h->host || !t) return S_FALSE;
    tKWMIDIOBJECT* object = Track_GetMidiObject(t);
    MidiTrackHost* midi = object ? MidiTrackHost_FromObject(object) : nullptr;
    if (object) object->ops->release(object);
    // The track has another host than the pages shown; replacing the pages for that is the job of
    // TrackProps_ShowPropertyPages.
    if (midi != h->midi) return S_FALSE;
    const BOOL wasActive = h->active;
    IOMPSHost* host = h->host;
    // TpReleasePages releases the reference in `h`, so an extra one keeps the host alive until it
    // is stored again below.
    host->AddRef();
    TpReleasePages(h);
    SendMessageA(g_tp->tabs, TCM_DELETEALLITEMS, 0, 0);
    if (!t->media || TpMediaOffline(t)) {
        host->Release();
        TpDropTrackHost(h);
        return S_FALSE;
    }
    h->host = host;
    // The new set of pages may differ from the old one, so it starts at the first page.
    h->index = 0;
    const HRESULT hr = TpFetchPages(h, wasActive);
    if (FAILED(hr)) TpReleaseAll(h);
    return hr;
}

void TrackProps_RefreshPropertyPagesFor(tKWTRACK* t) {
    if (g_tp && g_tp->mode == 2 && t && t == g_tp->track) {
        TrackProps_ReloadPropertyPages(t);
        TrackProps_ActivatePage(g_tp->pane);
        TpLayout();
    }
}

void TrackProps_ClearPropertyPages() {
    // The page host object itself stays. With its plug-in host gone, the next refresh fetches
    // pages again and activates one.
    if (!g_tp || g_tp->mode != 2 || !g_tp->track || !g_tp->pages || !g_tp->pages->host) return;
    TpReleaseAll(g_tp->pages);
}

void TrackProps_ActivatePage(PaneRecord*) {
    TpPageHost* h = g_tp ? g_tp->pages : nullptr;
    if (!h || h->active || !TpCurrentPage(h)) return;
    // A page that cannot be activated takes the whole set and its tabs with it.
    if (FAILED(TpActivateCurrent(h))) TpReleaseAll(h);
}

void TrackProps_OnPageTabChange(PaneRecord*) {
    TpPageHost* h = g_tp ? g_tp->pages : nullptr;
    if (!h || !h->count) return;
    // The old page is hidden and deactivated, then lets go of its object and site. `h->index`
    // still names the old page here, so this has to happen before the new tab is read.
    if (IPropertyPage* old = h->active ? TpCurrentPage(h) : nullptr) {
        old->Show(SW_HIDE);
        old->Deactivate();
        old->SetObjects(0, nullptr);
        old->SetPageSite(nullptr);
    }
    h->active = FALSE;
    const LONG tab = LONG(SendMessageA(g_tp->tabs, TCM_GETCURSEL, 0, 0));
    h->index = tab >= 0 && tab < h->count ? tab : 0;
    tKWOMPS_PAGE* entry = &h->pages[h->index];
    if (entry->page) {
        // A page needs its site and its object before it can be activated. Both were taken away if
        // the page was left earlier.
        entry->page->SetPageSite(h->site);
        entry->page->SetObjects(1, &entry->object);
        if (FAILED(TpActivateCurrent(h))) {
            // Back to the first page, given its site and object again but left inactive.
            h->index = 0;
            entry = &h->pages[0];
            if (entry->page) {
                entry->page->SetPageSite(h->site);
                entry->page->SetObjects(1, &entry->object);
                // The strings of the old page information belong to this array, so they are freed
                // before the structure is cleared and filled again. `cb` has to hold the size
                // before GetPageInfo is called.
                CoTaskMemFree(entry->pageInfo.pszTitle);
                CoTaskMemFree(entry->pageInfo.pszDocString);
                CoTaskMemFree(entry->pageInfo.pszHelpFile);
                entry->pageInfo = PROPPAGEINFO{};
                entry->pageInfo.cb = sizeof(PROPPAGEINFO);
                entry->page->GetPageInfo(&entry->pageInfo);
            }
        }
    }
    // Brings the tab back in line with the page when the choice fell back to the first one.
    SendMessageA(g_tp->tabs, TCM_SETCURSEL, h->index, 0);
}

// Fits the active plug-in page to the tab control's current size. An inactive page needs no move
// because it gets its rectangle when it is activated.
void TrackProps_MovePage(PaneRecord*) {
    TpPageHost* h = g_tp ? g_tp->pages : nullptr;
    IPropertyPage* page = h && h->active ? TpCurrentPage(h) : nullptr;
    if (!page) return;
    const RECT rc = TpPageRect();
    page->Move(&rc);
}

HWND TrackProps_CreateWaveView(PaneRecord*, int kind) {
    if (!g_tp || !g_tp->pane->window) return nullptr;
    HWND window = TrackPropsWave_Create(g_tp->pane->window, g_tp->track, kind);
    // The new view has no final place yet, so the layout runs right after its creation.
    TpLayout();
    return window;
}

// The dialog that picks the replacement file, filled in from elsewhere. It writes the chosen path
// into `path`, which holds `size` bytes. While it is null the Replace command does nothing.
BOOL (*TrackProps_ChooseReplaceFile)(HWND owner, tKWTRACK* track, char* path, DWORD size) = nullptr;
KW_INSTALL_SLOTS("track properties' Replace dialog", TrackProps_ChooseReplaceFile);
