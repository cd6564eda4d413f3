// The Beatmapper wizard's sheet: nine pages (intro, four working pages that wait for the
// background worker, the three steps with their clip views, the finish page) in a modeless
// wizard run in a local modal loop, its start for new long tracks, and its share of the UI
// change broadcast. UI thread.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/beatmap/beatdetect.h"
#include "app/beatmap/beatmapper.h"
#include "app/project/media/bgops.h"
#include "app/project/media/mediapeaks.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/engine_services.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/track.h"
#include "app/project/model/undo_services.h"
#include "app/render/loopinfo.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvclass.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/packeddib.h"
#include "platform/commctrl.h"
#include "platform/module.h"
#include "platform/prsht.h"
#include "kernel/foundation/installcheck.h"

namespace {

// Carries the code of BeatMapper_NotifyCurrentPage in wParam and its value in lParam to the
// current page's procedure.
constexpr UINT kMsgPage = 2023;
constexpr int kItemProgress = 1619;
constexpr int kItemPlaceholder = 1611;
constexpr int kItemYes = 1134, kItemNo = 1135, kItemAutoStart = 1641;
// Reset and Next share id 1081, and 1135 serves both No and the tempo box below. An id therefore
// means something only together with its page, which is why OnCommand switches on the page first.
constexpr int kItemReset = 1081, kItemPrev = 1082, kItemNext = 1081;
constexpr int kItemChangeTempo = 1135, kItemPreservePitch = 1137, kItemSaveWithFile = 1136;
constexpr int kViewId = 0x64B;
constexpr int kItemHeader = 1180;
constexpr UINT kHeaderBitmap = 814;
constexpr UINT kTextTitle = 2129, kTextNoPeaks = 2128, kTextOffline = 2125, kTextLengthChanged = 2126;

// The pages in sheet order.
constexpr int kPageIds[] = {1396, 1400, 1406, 807, 1401, 808, 1402, 796, 797};
// Must equal the number of entries in kPageIds; the page, record and done arrays are all indexed
// in that order.
constexpr int kPageCount = 9;

const BeatMapperHooks* g_hooks = nullptr;
BOOL g_running = FALSE;
// Tracks whose wizard had to wait for files being opened. The pointers are only compared with the
// current project's tracks, not followed, so an entry for a track that is gone does no harm.
std::set<tKWTRACK*> g_pending;

// The wizard run's windows: its three clip views with the pages that own them.
struct Wizard {
    BeatMapperState* state = nullptr;
    HWND sheet = nullptr;
    HWND pages[kPageCount] = {};
    // Set once a working page has moved on, so that a second idle notice does not move the sheet
    // again; cleared each time the page is shown.
    bool done[kPageCount] = {};
    // TrackView_InitObject gets the address of these slots, so a Wizard has to stay in place while
    // its views exist.
    HWND viewOwner[3] = {};
    TrackViewWnd views[3];
    // Null until the view's window was created; StepView uses this to tell whether a step has a
    // usable view.
    HWND viewWindows[3] = {};
    DWORD lastA = 0, lastB = 0;
};
Wizard* g_wizard = nullptr;

// One page's record, handed to its procedure.
struct PageRecord {
    // The records live in the frame of BeatMapper_RunPropertySheet and the pages keep pointers to
    // them, which holds because that function does not return before the sheet is gone.
    Wizard* wizard;
    int index;
};

bool IsWorkingPage(int index) {
    const int id = kPageIds[index];
    return id == 1400 || id == 1406 || id == 1401 || id == 1402;
}

const char* Text(UINT id, const char* fallback) {
    const char* t = App_GetString(id);
    return t && *t ? t : fallback;
}

tKWMEDIASTREAM* AudioStream(tKWMEDIA* m) {
    // One null result covers missing media, offline media, no audio stream and an offline stream,
    // so callers need a single test.
    if (!m || (m->flags & KWMEDIA_OFFLINE)) return nullptr;
    tKWMEDIASTREAM* s = Media_GetFirstStreamOfType(m, KWSTREAM_AUDIO);
    return s && !Media_IsStreamOffline(s) ? s : nullptr;
}

void SetButtons(HWND page, DWORD buttons) {
    // Posted, not sent, so that the sheet changes its buttons after the page notification being
    // handled has returned.
    PostMessageA(GetParent(page), PSM_SETWIZBUTTONS, 0, LPARAM(buttons));
}

void GoTo(Wizard* w, int id) {
    // Posted for the same reason: the sheet must not switch pages in the middle of a page's own
    // message handler.
    PostMessageA(w->sheet, PSM_SETCURSELID, 0, id);
}

// Ends the wizard as cancelled, with a message when there is one.
void CancelWith(Wizard* w, const char* message) {
    // Set before the message box, whose own message loop can deliver idle notices and UI changes.
    // OnWorkingComplete and BeatMapper_OnUiChange both return early on this flag, so no second
    // message or page change happens meanwhile.
    w->state->cancelled = TRUE;
    if (message) MessageBoxA(w->sheet, message, Text(kTextTitle, "Beatmapper Wizard"), MB_OK | MB_ICONEXCLAMATION);
    PostMessageA(w->sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

void StopPreview() {
    TransportUI_StopAll(0);
}

// --- The clip views of the steps ---

TrackViewWnd* StepView(Wizard* w, int kind) {
    return w->viewWindows[kind] ? &w->views[kind] : nullptr;
}

void MakeView(Wizard* w, HWND page, int kind) {
    // The template's placeholder only supplies the rectangle: its screen position is mapped into
    // page coordinates and the control is destroyed. Without one the view gets 200 by 100 at the
    // page's corner.
    HWND placeholder = GetDlgItem(page, kItemPlaceholder);
    RECT r{0, 0, 200, 100};
    if (placeholder) {
        GetWindowRect(placeholder, &r);
        MapWindowPoints(nullptr, page, reinterpret_cast<POINT*>(&r), 2);
        DestroyWindow(placeholder);
    }
    w->viewOwner[kind] = page;
    TrackView_InitObject(&w->views[kind], &w->viewOwner[kind]);
    w->state->viewKind = kind;
    // On failure the window slot stays null. StepView then returns null and the pages go on
    // without a view, keeping the values already in the state.
    if (ClipView_Setup(&w->views[kind], w->state->media, kind, w->state, FALSE) != 0) return;
    w->viewWindows[kind] = CreateWindowExA(0, kTrackViewClassName, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP, r.left, r.top,
                                           r.right - r.left, r.bottom - r.top, page, reinterpret_cast<HMENU>(kViewId),
                                           GetModuleHandleA(nullptr), &w->views[kind]);
}

void SelectMeasureIn(Wizard* w, int kind, LONG n) {
    TrackViewWnd* v = StepView(w, kind);
    BeatMapperState* s = w->state;
    if (!v || s->measureLength <= 0) return;
    n = std::clamp<LONG>(n, 0, s->lastMeasure);
    s->currentMeasure = n;
    // Measures count from 0 here: with an offset of 5,000,000 and a length of 20,000,000, n = 2
    // starts at 45,000,000. The selection and the loop region get the same span.
    const LONGLONG start = s->downbeatOffset + LONGLONG(n) * s->measureLength;
    TrackView_SetSelection(v, start, s->measureLength, 0x21);
    TrackView_SetLoopRegion(v, start, s->measureLength);
    TrackView_ZoomToSelectionOrLoop(v, 0);
}

void ShowTempo(HWND page, LONGLONG length) {
    char text[32];
    ClipView_FormatTempo(text, sizeof text, length);
    SetDlgItemTextA(page, KWCLIP_ITEM_TEMPO, text);
}

// --- The header picture ---

void LoadHeader(BeatMapperState* s) {
    // Cleared first, so each early return leaves no picture and DrawHeader paints just the
    // background. The resource memory belongs to the module and is not freed.
    s->header = nullptr;
    s->headerWidth = s->headerHeight = 0;
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(kHeaderBitmap), RT_BITMAP);
    HGLOBAL block = found ? LoadResource(module, found) : nullptr;
    const auto* dib = block ? static_cast<const BITMAPINFOHEADER*>(LockResource(block)) : nullptr;
    if (!dib || dib->biWidth <= 0 || dib->biHeight == 0) return;
    s->header = dib;
    s->headerWidth = dib->biWidth;
    // A negative height marks a top-down bitmap; only its size matters here, so -60 becomes 60.
    s->headerHeight = dib->biHeight < 0 ? -dib->biHeight : dib->biHeight;
}

// Item 1180 of every page: the picture from its top-left corner, stretched to the page's
// width at its own height; the rest of the item in the dialog's colour.
void DrawHeader(const BeatMapperState* s, const DRAWITEMSTRUCT* item) {
    HDC dc = item->hDC;
    FillRect(dc, &item->rcItem, GetSysColorBrush(COLOR_BTNFACE));
    if (!s->header) return;
    RECT page{}, at{};
    HWND parent = GetParent(item->hwndItem);
    GetClientRect(parent, &page);
    GetWindowRect(item->hwndItem, &at);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&at), 2);
    // Measured from the item's left edge to the page's right edge, not to the item's own right
    // edge.
    const int width = page.right - at.left;
    if (width <= 0) return;
    const int oldMode = SetStretchBltMode(dc, HALFTONE);
    StretchDIBits(dc, item->rcItem.left, item->rcItem.top, width, s->headerHeight, 0, 0, s->headerWidth,
                  s->headerHeight, kwf::PackedDibBits(s->header), reinterpret_cast<const BITMAPINFO*>(s->header),
                  DIB_RGB_COLORS, SRCCOPY);
    SetStretchBltMode(dc, oldMode);
}

// --- Pages ---

void OnWorkingComplete(Wizard* w, int index) {
    BeatMapperState* s = w->state;
    // An idle notice can arrive twice, from the worker and from the page's own post in
    // OnSetActive; only the first one counts.
    if (w->done[index] || s->cancelled) return;
    w->done[index] = true;
    if (kPageIds[index] == 1400) {
        // The window is asked for only to learn whether there is anything to detect; its start and
        // count are not used. The job queued here covers the first 12 seconds, 529,200 frames at
        // 44,100 Hz, with the product formed in 64 bits and capped before it narrows to LONG.
        LONG start = 0, count = 0;
        tKWMEDIASTREAM* st = AudioStream(s->media);
        if (st && BeatDetect_NextDetectWindow(&s->analysis, &start, &count))
            BeatDetect_QueueDetect(&s->analysis, 0, LONG(std::min<LONGLONG>(12LL * st->sampleRate, 0x7FFFFFFF)));
    }
    // Relies on sheet order: 1400 leads to 1406, 1406 to 807, 1401 to 808 and 1402 to 796. If
    // nothing was queued, page 1406 finds the worker idle and passes straight on.
    GoTo(w, kPageIds[index + 1]);
}

void OnSetActive(Wizard* w, HWND page, int index) {
    // Runs at each showing of a page, also when the user comes back to it, so the controls are set
    // from the state again. Work to be done once per run belongs in WM_INITDIALOG.
    BeatMapperState* s = w->state;
    const int id = kPageIds[index];
    switch (id) {
    case 1396:
        CheckDlgButton(page, kItemAutoStart, Prefs_Get()->autoBeatmapper ? BST_CHECKED : BST_UNCHECKED);
        CheckRadioButton(page, kItemYes, kItemNo, s->introAnswer ? kItemNo : kItemYes);
        // With the answer No the page offers Finish instead of Next, which ends the sheet with the
        // result for declined.
        SetButtons(page, s->introAnswer ? PSWIZB_FINISH : PSWIZB_NEXT);
        break;
    case 1400:
    case 1406:
    case 1401:
    case 1402:
        // No buttons while waiting: the page leaves by itself through OnWorkingComplete, or the
        // user cancels.
        SetButtons(page, 0);
        w->done[index] = false;
        SendDlgItemMessageA(page, kItemProgress, PBM_SETPOS, 0, 0);
        // With no job running there may be no idle notice to wait for, so the page posts one to
        // itself. Posting lets the activation finish before the sheet moves on.
        if (!BgOps_IsBusy()) PostMessageA(page, kMsgPage, 1, 100);
        break;
    case 807: {
        // A run started from the command skipped the intro page, so there is no page to go back
        // to.
        SetButtons(page, s->fromCommand ? PSWIZB_NEXT : PSWIZB_BACK | PSWIZB_NEXT);
        tKWMEDIASTREAM* st = AudioStream(s->media);
        // A build still in progress is enough to continue; only a stream with neither peaks nor a
        // build under way ends the wizard.
        if (!st || (!st->peak && !st->peakJob)) CancelWith(w, Text(kTextNoPeaks, "The Beatmapper cannot build peaks and must exit."));
        break;
    }
    case 808: {
        // A nonzero result means there is no new estimate, so the length from before is made to
        // fit the media. With an offset of 10,000,000, a length of 20,000,000 and media of
        // 25,000,000 it is cut to 15,000,000.
        const HRESULT hr = BeatDetect_EstimateMeasureLength(&s->analysis);
        if (hr != 0 && s->measureLength > 0 && s->downbeatOffset + s->measureLength > s->mediaLength)
            s->measureLength = std::max<LONGLONG>(0, s->mediaLength - s->downbeatOffset);
        // A length of 0 is left alone; the tempo call below and SelectMeasureIn both skip it, so
        // the view then gets no selection.
        if (hr != 0 && s->measureLength > 0) s->measureLength = ClipView_ClampLength(s->measureLength);
        s->viewKind = 1;
        s->currentMeasure = 0;
        if (TrackViewWnd* v = StepView(w, 1)) {
            v->gridOrigin = s->downbeatOffset;
            if (s->measureLength > 0) ClipView_SetTempo(v, BeatMapper_TempoFromMeasure(s->measureLength), FALSE);
            SelectMeasureIn(w, 1, 0);
        }
        ShowTempo(page, s->measureLength);
        SetButtons(page, PSWIZB_BACK | PSWIZB_NEXT);
        break;
    }
    case 796: {
        SetButtons(page, PSWIZB_BACK | PSWIZB_NEXT);
        s->currentMeasure = 0;
        s->viewKind = 2;
        SetDlgItemInt(page, KWCLIP_ITEM_MEASURE, 1, FALSE);
        ClipView_UpdateMeasures(s);
        HWND bar = GetDlgItem(page, KWCLIP_ITEM_TRACKBAR);
        if (bar) {
            // MAKELONG packs two 16-bit halves, hence the cap: with a last measure of 40,000 the
            // slider ends at 32,767, while the number field and the step buttons still accept
            // later measures.
            SendMessageA(bar, KWCM_SETRANGE, TRUE, MAKELONG(0, std::min<LONG>(s->lastMeasure, 0x7FFF)));
            SendMessageA(bar, KWCM_SETPOS, TRUE, 0);
        }
        if (TrackViewWnd* v = StepView(w, 2)) {
            ClipView_SetOffset(v, s->downbeatOffset, FALSE);
            SelectMeasureIn(w, 2, 0);
        }
        ShowTempo(page, s->measureLength);
        break;
    }
    case 797: {
        // Another beat-mapped track in the project keeps its tempo unless asked.
        bool other = false;
        // Without a project the loop does not run and the tempo box starts checked.
        tKWPROJECT* p = s->track ? s->track->project : nullptr;
        for (LONG i = 0; p && i < Project_GetTrackCount(p); ++i) {
            tKWTRACK* t = Project_GetTrack(p, i);
            if (t != s->track && t->trackType == KWTRACKTYPE_BEATMAPPED) other = true;
        }
        CheckDlgButton(page, kItemChangeTempo, other ? BST_UNCHECKED : BST_CHECKED);
        // A missing hook counts as a format that cannot keep the information: the box is then both
        // cleared and disabled.
        const bool canSave = g_hooks && g_hooks->canSaveLoopInfo && g_hooks->canSaveLoopInfo(s->media);
        CheckDlgButton(page, kItemSaveWithFile, canSave ? BST_CHECKED : BST_UNCHECKED);
        EnableWindow(GetDlgItem(page, kItemSaveWithFile), canSave ? TRUE : FALSE);
        CheckDlgButton(page, kItemPreservePitch, Prefs_Get()->preservePitchBeatmapped ? BST_CHECKED : BST_UNCHECKED);
        SetButtons(page, PSWIZB_BACK | PSWIZB_FINISH);
        break;
    }
    default: break;
    }
}

// Next: the page to go to (0 the next in order, -1 stay).
LRESULT OnNext(Wizard* w, HWND page, int index) {
    BeatMapperState* s = w->state;
    switch (kPageIds[index]) {
    case 1396:
        Prefs_Get()->autoBeatmapper = IsDlgButtonChecked(page, kItemAutoStart) == BST_CHECKED;
        return 1400;
    case 807: {
        // The cursor the user placed becomes the downbeat; without a view the estimate stands.
        if (TrackViewWnd* v = StepView(w, 0)) s->downbeatOffset = TrackView_GetCursor(v);
        LONG start = 0, count = 0;
        // The working page is shown only when a job was really queued. Nothing left to detect, or
        // a refused request, leads straight to step 2.
        if (BeatDetect_NextDetectWindow(&s->analysis, &start, &count) && BeatDetect_QueueDetect(&s->analysis, start, count) == S_OK)
            return 1401;
        return 808;
    }
    case 808:
        if (TrackViewWnd* v = StepView(w, 1)) {
            LONGLONG start = 0, length = 0;
            TrackView_GetSelection(v, &start, &length);
            // An empty selection says nothing about the measure, so the estimate is kept.
            if (length > 0) {
                s->downbeatOffset = start;
                s->measureLength = length;
            }
        }
        // Must follow the two assignments above, because the job reads offset and length through
        // pointers to these fields. If nothing gets queued, page 1402 sees an idle worker and
        // moves on.
        BeatDetect_QueueExtrapolate(&s->analysis);
        return 1402;
    case 796: return 797;
    default: return 0;
    }
}

LRESULT OnBack(int index) {
    // Names the targets outright because sheet order would lead back into a working page: the one
    // before 808 is 1401 and the one before 796 is 1402. The -1 keeps the sheet where it is.
    switch (kPageIds[index]) {
    case 808: return 807;
    case 796: return 808;
    case 797: return 796;
    case 807: return 1396;
    default: return -1;
    }
}

// The measure field of step 3: a typed number clamped to 1..last + 1; TRUE when it changed.
bool ApplyMeasureField(Wizard* w, HWND page) {
    BeatMapperState* s = w->state;
    char text[32] = {};
    GetDlgItemTextA(page, KWCLIP_ITEM_MEASURE, text, sizeof text);
    char* end = nullptr;
    const long typed = std::strtol(text, &end, 10);
    // No digits were read, so the field goes back to the current measure's number.
    if (end == text) {
        SetDlgItemInt(page, KWCLIP_ITEM_MEASURE, UINT(s->currentMeasure + 1), FALSE);
        return false;
    }
    // The field counts from 1 and the state from 0: with a last measure of 15, typing 99 gives 16
    // in the field and n = 15.
    const LONG n = LONG(std::clamp<long>(typed, 1, long(s->lastMeasure) + 1)) - 1;
    SetDlgItemInt(page, KWCLIP_ITEM_MEASURE, UINT(n + 1), FALSE);
    // Leaves early so that merely passing through the field does not select and zoom the view
    // again.
    if (n == s->currentMeasure) return false;
    SelectMeasureIn(w, 2, n);
    SendDlgItemMessageA(page, KWCLIP_ITEM_TRACKBAR, KWCM_SETPOS, TRUE, n);
    return true;
}

void StepMeasure(Wizard* w, HWND page, LONG n) {
    // Clamped before use so that slider, field and selection all show the same measure; stepping
    // past either end just selects the end measure again.
    n = std::clamp<LONG>(n, 0, w->state->lastMeasure);
    SendDlgItemMessageA(page, KWCLIP_ITEM_TRACKBAR, KWCM_SETPOS, TRUE, n);
    SetDlgItemInt(page, KWCLIP_ITEM_MEASURE, UINT(n + 1), FALSE);
    SelectMeasureIn(w, 2, n);
}

void OnCommand(Wizard* w, HWND page, int index, WPARAM wParam) {
    BeatMapperState* s = w->state;
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    switch (kPageIds[index]) {
    case 1396:
        if (id == kItemYes || id == kItemNo) {
            s->introAnswer = id == kItemNo ? 1 : 0;
            SetButtons(page, s->introAnswer ? PSWIZB_FINISH : PSWIZB_NEXT);
        } else if (id == kItemAutoStart) {
            // Stored at once and not only on Next, so the choice also holds when the user answers
            // No or cancels.
            Prefs_Get()->autoBeatmapper = IsDlgButtonChecked(page, kItemAutoStart) == BST_CHECKED;
        }
        break;
    case 807:
        if (id == kItemReset)
            if (TrackViewWnd* v = StepView(w, 0)) {
                // Returns to the offset recorded when the page was created, not to the one the
                // track had before the wizard.
                s->downbeatOffset = s->savedOffset;
                TrackView_SetSelection(v, s->downbeatOffset, 0, 0);
                TrackView_Invalidate(v, 0x7FFF);
            }
        break;
    case 808:
    case 796:
        if (id == KWCLIP_ITEM_METRONOME) {
            s->metronome = IsDlgButtonChecked(page, KWCLIP_ITEM_METRONOME) == BST_CHECKED;
            StopPreview();
        } else if (kPageIds[index] == 796 && (id == kItemPrev || id == kItemNext) && code == BN_CLICKED) {
            StepMeasure(w, page, s->currentMeasure + (id == kItemNext ? 1 : -1));
        } else if (kPageIds[index] == 796 && id == KWCLIP_ITEM_MEASURE && code == EN_KILLFOCUS) {
            ApplyMeasureField(w, page);
        }
        break;
    default: break;
    }
}

INT_PTR CALLBACK PageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* psp = reinterpret_cast<PROPSHEETPAGEA*>(lParam);
        auto* rec = reinterpret_cast<PageRecord*>(psp->lParam);
        SetWindowLongPtrA(page, DWLP_USER, reinterpret_cast<LONG_PTR>(rec));
        Wizard* w = rec->wizard;
        w->pages[rec->index] = page;
        // The first page is created while PropertySheetA is still running and its result is not
        // known yet, so the sheet is taken from the page's parent. GoTo and CancelWith need it
        // from then on.
        if (!w->sheet) w->sheet = GetParent(page);
        switch (kPageIds[rec->index]) {
        case 1400:
        case 1406:
        case 1401:
        case 1402:
            SendDlgItemMessageA(page, kItemProgress, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
            SendDlgItemMessageA(page, kItemProgress, PBM_SETSTEP, 1, 0);
            SendDlgItemMessageA(page, kItemProgress, PBM_SETPOS, 0, 0);
            break;
        case 807: {
            BeatMapperState* s = w->state;
            MakeView(w, page, 0);
            // Done at creation, once detection on page 1406 is over, and not at each showing:
            // coming back from step 2 must keep the downbeat the user chose.
            const LONGLONG found = BeatDetect_FindFirstDownbeat(&s->analysis);
            // A result of 0 is ambiguous: with a beat list it is taken as the estimate, without
            // one nothing was detected and the track's own offset is kept.
            if (found > 0 || s->analysis.beats) s->downbeatOffset = found;
            s->savedOffset = s->downbeatOffset;
            if (TrackViewWnd* v = StepView(w, 0)) {
                // Scrolls to one second before the downbeat: 25,000,000 shows from 15,000,000,
                // while a downbeat at 4,000,000 shows from 0.
                TrackView_SetScrollPosition(v, std::max<LONGLONG>(0, s->downbeatOffset - 10000000), 20000000, 1);
                TrackView_SetSelection(v, s->downbeatOffset, 0, 0);
            }
            break;
        }
        case 808:
            MakeView(w, page, 1);
            w->state->metronome = TRUE;
            CheckDlgButton(page, KWCLIP_ITEM_METRONOME, BST_CHECKED);
            break;
        case 796:
            MakeView(w, page, 2);
            CheckDlgButton(page, KWCLIP_ITEM_METRONOME, w->state->metronome ? BST_CHECKED : BST_UNCHECKED);
            break;
        default: break;
        }
        return TRUE;
    }
    auto* rec = reinterpret_cast<PageRecord*>(GetWindowLongPtrA(page, DWLP_USER));
    // Messages that arrive before WM_INITDIALOG find no record yet and get the default handling.
    if (!rec) return FALSE;
    Wizard* w = rec->wizard;
    BeatMapperState* s = w->state;
    const int index = rec->index;
    switch (msg) {
    // A notice can still arrive after the sheet has moved to a step page; it is swallowed there.
    case kMsgPage:
        // Only the working pages wait for the worker.
        if (!IsWorkingPage(index)) return TRUE;
        if (wParam == 0) SendDlgItemMessageA(page, kItemProgress, PBM_SETPOS, WPARAM(lParam), 0);
        if (wParam == 1) OnWorkingComplete(w, index);
        return TRUE;
    case WM_COMMAND: OnCommand(w, page, index, wParam); return TRUE;
    case WM_DRAWITEM:
        if (wParam != kItemHeader) return FALSE;
        DrawHeader(s, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_HSCROLL:
        if (kPageIds[index] == 796 && reinterpret_cast<HWND>(lParam) == GetDlgItem(page, KWCLIP_ITEM_TRACKBAR)) {
            const LONG n = LONG(SendMessageA(reinterpret_cast<HWND>(lParam), KWCM_GETPOS, 0, 0));
            SetDlgItemInt(page, KWCLIP_ITEM_MEASURE, UINT(n + 1), FALSE);
            SelectMeasureIn(w, 2, n);
        }
        return TRUE;
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        LRESULT answer = 0;
        switch (hdr->code) {
        case PSN_SETACTIVE: OnSetActive(w, page, index); break;
        case PSN_WIZNEXT: answer = OnNext(w, page, index); break;
        case PSN_WIZBACK: answer = OnBack(index); break;
        case PSN_WIZFINISH:
            // The intro page's Finish means No and has none of these boxes, so the options are
            // read on the last page only.
            if (kPageIds[index] == 797) {
                s->changeProjectTempo = IsDlgButtonChecked(page, kItemChangeTempo) == BST_CHECKED;
                s->saveWithFile = IsDlgButtonChecked(page, kItemSaveWithFile) == BST_CHECKED;
                s->preservePitch = IsDlgButtonChecked(page, kItemPreservePitch) == BST_CHECKED;
            }
            StopPreview();
            break;
        case PSN_QUERYCANCEL:
            StopPreview();
            // Set before the wait below, so that the idle notice of the stopped job does not turn
            // the page. The answer stays 0, which lets the cancel proceed.
            s->cancelled = TRUE;
            // A working page's job stops first; the peaks page leaves the peaks to finish.
            if (kPageIds[index] != 1400 && BeatDetect_CancelJobs()) BgOps_WaitUntilIdle();
            break;
        default: return FALSE;
        }
        // A dialog procedure's return value only says that the message was handled; the sheet
        // reads the actual answer, such as OnNext's page id, from this slot.
        SetWindowLongPtrA(page, DWLP_MSGRESULT, answer);
        return TRUE;
    }
    default: return FALSE;
    }
}

void DestroyViews(Wizard* w) {
    for (HWND& h : w->viewWindows) {
        // The windows are children of the pages and may already have gone with the sheet, hence
        // the IsWindow test.
        if (h && IsWindow(h)) DestroyWindow(h);
        h = nullptr;
    }
}

}  // namespace

void BeatMapper_InstallHooks(const BeatMapperHooks* hooks) {
    g_hooks = hooks;
}
KW_INSTALL_TABLE("Beatmapper", g_hooks);

BOOL BeatMapper_IsRunning() {
    return g_running;
}

LONG BeatMapper_RunPropertySheet(HWND owner, BeatMapperState* state) {
    if (!state) return 1;
    auto* w = new Wizard{};
    w->state = state;
    g_wizard = w;
    PageRecord records[kPageCount];
    PROPSHEETPAGEA pages[kPageCount] = {};
    char title[300];
    std::snprintf(title, sizeof title, "%s - %s", Text(kTextTitle, "Beatmapper Wizard"),
                  state->media ? state->media->fileName : "");
    for (int i = 0; i < kPageCount; ++i) {
        records[i] = {w, i};
        pages[i].dwSize = sizeof(PROPSHEETPAGEA);
        pages[i].dwFlags = PSP_USETITLE;
        pages[i].hInstance = GetModuleHandleA(nullptr);
        pages[i].pszTemplate = MAKEINTRESOURCEA(kPageIds[i]);
        pages[i].pszTitle = title;
        pages[i].pfnDlgProc = PageProc;
        pages[i].lParam = reinterpret_cast<LPARAM>(&records[i]);
    }
    LoadHeader(state);
    TransportUI_StopAll(0);
    g_running = TRUE;
    if (g_hooks && g_hooks->flushUiChanges) g_hooks->flushUiChanges();
    PROPSHEETHEADERA header{};
    header.dwSize = sizeof header;
    // A modeless sheet makes PropertySheetA return its window at once. The hook's modal loop then
    // keeps this function running, and with it the records and the title that live in its frame.
    header.dwFlags = PSH_WIZARD | PSH_MODELESS | PSH_PROPSHEETPAGE;
    header.hwndParent = owner;
    header.hInstance = GetModuleHandleA(nullptr);
    header.pszCaption = title;
    header.nPages = kPageCount;
    // A run from the command starts on page 1400 and so never asks the intro question; introAnswer
    // stays 0 from the zeroed state.
    header.nStartPage = state->fromCommand ? 1 : 0;
    header.ppsp = pages;
    // Snapping is off during the run; the previous setting is kept here and put back after the
    // loop.
    const BOOL snapping = g_hooks && g_hooks->setSnapping ? g_hooks->setSnapping(FALSE) : FALSE;
    HWND sheet = reinterpret_cast<HWND>(PropertySheetA(&header));
    w->sheet = sheet;
    BeatMapper_SetWizardWindow(sheet);
    if (sheet && g_hooks && g_hooks->runModalLoop) g_hooks->runModalLoop(sheet);
    else state->cancelled = TRUE;
    if (g_hooks && g_hooks->setSnapping) g_hooks->setSnapping(snapping);
    StopPreview();
    // The view windows were created with pointers into the Wizard, so they are destroyed before it
    // is deleted.
    DestroyViews(w);
    if (sheet && IsWindow(sheet)) DestroyWindow(sheet);
    BeatMapper_SetWizardWindow(nullptr);
    g_running = FALSE;
    // Cleared before the delete, so notices and UI changes that come later find no wizard.
    g_wizard = nullptr;
    if (g_hooks && g_hooks->setMetronome) g_hooks->setMetronome(120.0, 4, -1, TRUE);
    delete w;
    return state->cancelled || state->introAnswer ? 1 : 0;
}

LONG BeatMapper_RunWizard(HWND owner, tKWTRACK* track, BOOL forNewTracks) {
    if (g_hooks && g_hooks->pendingOpens && g_hooks->pendingOpens() > 0) {
        // Nothing is shown yet: BeatMapper_RunForNewTracks picks the track up once no more files
        // are being opened.
        g_pending.insert(track);
        return 1;
    }
    tKWMEDIASTREAM* stream = track ? AudioStream(track->media) : nullptr;
    if (!stream) return E_FAIL;
    // Started before the sheet opens, because step 1 cancels the wizard when there are neither
    // peaks nor a build in progress.
    if (!stream->peak && !stream->peakJob) {
        if (track->media) Media_ReleasePeaks(track->media);
        Media_BuildPeaks(stream);
    }
    BeatMapperState* s = BeatMapper_CreateState(track, forNewTracks ? FALSE : TRUE);
    if (!s) return E_OUTOFMEMORY;
    InterlockedIncrement(&MediaBusyCount);
    const LONG result = BeatMapper_RunPropertySheet(owner, s);
    InterlockedDecrement(&MediaBusyCount);
    if (result == 0) {
        const LONGLONG position = g_hooks && g_hooks->mainViewPosition ? g_hooks->mainViewPosition() : 0;
        BeatMapper_ApplyResult(s, position);
    }
    tKWPROJECT* p = track->project;
    BeatMapper_FreeState(s);
    if (p) Project_SetChanged(p, 0x4000000);
    if (g_hooks && g_hooks->redrawMainView) g_hooks->redrawMainView();
    return result;
}

void BeatMapper_RunForNewTracks() {
    // The wizard's own jobs also let the worker become idle; without this test such a moment could
    // open a second wizard inside the first.
    if (g_running) return;
    if (g_hooks && g_hooks->pendingOpens && g_hooks->pendingOpens() > 0) return;
    tKWPROJECT* p = Project_GetCurrent();
    if (!p) {
        g_pending.clear();
        return;
    }
    HWND frame = g_hooks && g_hooks->frame ? g_hooks->frame() : nullptr;
    for (LONG i = 0; i < Project_GetTrackCount(p); ++i) {
        tKWTRACK* t = Project_GetTrack(p, i);
        // Erasing tests and removes the mark in one go; a track that was not pending yields 0 and
        // is skipped.
        if (!g_pending.erase(t)) continue;
        // With the option off the mark is dropped and the track keeps its type.
        if (!Prefs_Get()->autoBeatmapper) continue;
        if (BeatMapper_RunWizard(frame, t, TRUE) != 0) {
            // Declined, cancelled or failed: the track plays as a one-shot.
            // One undo step, under the project's write lock (the mixer reads the type).
            if (t->trackType != KWTRACKTYPE_ONESHOT) {
                UndoEdit edit(p, KWACT_TRACK_TYPE);
                Undo_SaveTrack(p, t, KWUNDO_TRACK, FALSE);
                const HRESULT hr = Track_ChangeType(t, t->trackType, KWTRACKTYPE_ONESHOT);
                if (SUCCEEDED(hr)) {
                    ProjectWriteLock lock(p);
                    t->trackType = KWTRACKTYPE_ONESHOT;
                    LoopInfo_SetOneShot(&t->loopInfo.chunk);
                    Track_FlagRebuild(t);
                }
                edit.Finish(hr, SUCCEEDED(hr));
            }
        }
    }
    // Drops the marks that matched no track of this project.
    g_pending.clear();
}

LONG BeatMapper_GetCurrentPageId() {
    if (!g_wizard || !g_wizard->sheet) return 0;
    HWND page = reinterpret_cast<HWND>(SendMessageA(g_wizard->sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    // Handles were recorded as each page was created, so a page not opened yet has a null entry
    // and cannot match.
    for (int i = 0; page && i < kPageCount; ++i)
        if (g_wizard->pages[i] == page) return kPageIds[i];
    return 0;
}

HRESULT BeatMapper_NotifyCurrentPage(LONG code, LONG value) {
    if (!g_wizard || !g_wizard->sheet) return E_FAIL;
    HWND page = reinterpret_cast<HWND>(SendMessageA(g_wizard->sheet, PSM_GETCURRENTPAGEHWND, 0, 0));
    if (!page) return E_FAIL;
    PostMessageA(page, kMsgPage, WPARAM(code), value);
    return S_OK;
}

void BeatMapper_OnUiChange(DWORD a, DWORD b) {
    Wizard* w = g_wizard;
    if (!w || !w->state || w->state->cancelled) return;
    BeatMapperState* s = w->state;
    if (b & 0xE00) {
        tKWMEDIASTREAM* st = AudioStream(s->media);
        if (!st) {
            CancelWith(w, Text(kTextOffline, "The Beatmapper cannot proceed with offline media."));
            return;
        }
        // The state took this length when it was created, and the downbeat and measure limits were
        // worked out from it.
        if (st->length != s->mediaLength) {
            CancelWith(w, Text(kTextLengthChanged, "The media length has changed. The Beatmapper cannot proceed."));
            return;
        }
    }
    if (a & 0x200) {
        tKWMEDIASTREAM* st = AudioStream(s->media);
        // Rebuilds peaks that were dropped, unless a build is already running.
        if (st && !st->peak && !st->peakJob) Media_BuildPeaks(st);
        const int kind = std::clamp<int>(s->viewKind, 0, 2);
        if (w->viewWindows[kind]) TrackView_Invalidate(&w->views[kind], 0x7FFF);
    }
}

void BeatMapper_FlushUiChanges(HWND window) {
    Wizard* w = g_wizard;
    if (!w || !window) return;
    // Only what changed since the last look; the words stay for the broadcast after the loop.
    const DWORD a = UiDirtyFlags.ui, b = UiDirtyFlags.project;
    // Keeps only bits that were clear at the last look: 0x200 followed by 0x201 reports 0x001. As
    // the whole word is remembered, a bit that is cleared and set again later is reported again.
    const DWORD newA = a & ~w->lastA, newB = b & ~w->lastB;
    w->lastA = a;
    w->lastB = b;
    if (newA || newB) BeatMapper_OnUiChange(newA, newB);
}
