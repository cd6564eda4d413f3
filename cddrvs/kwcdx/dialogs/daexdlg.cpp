// The CD audio extraction dialog (KwDAEX_Dialog): the drive's audio tracks, the choice of
// tracks, the whole disc or a range, speed and optimisation level, a preview played by the
// drive, and on OK the list of extraction items. Runs on the caller's UI thread; the table of
// contents and the preview are process-wide, so one such dialog is open at a time.
#include <cstdio>
#include <cstring>

#include "cddrvs/kwcdx/kwcdx.h"
#include "cddrvs/kwcdx/dialogs/taodlg.h"
#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/spinner.h"
#include "kernel/controls/trackbar.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/timetext.h"
#include "kernel/foundation/winutil.h"
#include "platform/commctrl_views.h"
#include "platform/controls.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/window.h"

namespace {

constexpr UINT kPlayTimer = 1200;
constexpr UINT kDeviceChange = 0x0219;  // device arrival 0x8000, removal 0x8004
constexpr int kRangeControls[] = {3712, 3713, 3714, 3715, 3716, 3717, 3718, 3719, 3720};

constexpr DWORD kHelpTable[] = {3724, 3080, 3704, 3090, 212, 4010, 210, 4010, 3727, 4000, 3703, 4000, 214, 4020,
                                217, 4030, 3705, 4040, 3728, 2050, 3702, 2050, 3710, 2070, 3729, 3030, 3711, 3030,
                                3712, 3000, 3713, 3000, 3714, 3000, 3715, 3010, 3716, 3010, 3717, 3010, 3718, 3020,
                                3719, 3020, 3720, 3020, 3721, 3040, 3722, 3050, 1, 3060, 2, 3070, 0, 0};
constexpr DWORD kConfigHelp[] = {1, 3060, 2, 3070, 1703, 4050, 3610, 4050, 0, 0};

// Kept in the window's DWLP_USER from WM_INITDIALOG to WM_DESTROY. The record belongs to the
// caller. The range is in frames of 1/75 second, and Update rewrites it for every action, so a
// switch to the range starts from what was chosen before.
struct DaeState {
    _kwdaextag* record;
    LONG rangeStart;
    LONG rangeLength;
    UINT_PTR timer;
};

// The preview's state; all zeros means that none is running. A device handle here is open and is
// closed by StopPlay.
struct DaePlay {
    HKWCD device;
    // Set by RequestRestart and acted on by the next timer tick, so a burst of changes restarts
    // the preview once.
    bool restart;
    bool playing;
    DWORD start, length;
    DWORD lastShown;
};

// The table of the chosen drive's disc, kept until FreeToc. Null means that the next ReadToc asks
// the drive.
_toc* g_toc = nullptr;
HRESULT g_tocResult = S_OK;  // the last table read's answer
constexpr UINT kReportDamagedImage = WM_APP + 7;  // posted by WM_INITDIALOG: the box once shown
DaePlay g_play{};
_kwposfmt g_posfmt{};

_kwposfmt RangeFormat() {
    _kwposfmt f{};
    f.code = 3;
    f.frameRate = 75.0;
    return f;
}

void FreeToc() {
    if (!g_toc) return;
    // The track list is released through the table, so it must go before the table's own memory.
    cdrtoc_FreeTrackList(&g_toc->trackList);
    GlobalFree(GlobalHandle(g_toc));
    g_toc = nullptr;
}

tKWCDDEVICE* DeviceAt(tKWLIST* devices, LONG index) {
    // This also takes the -1 that ChosenDrive gives for "(None)" or no selection; callers get null
    // for it.
    if (!devices || index < 0 || index >= devices->nItems) return nullptr;
    return static_cast<tKWCDDEVICE*>(KwList_Word(devices, index));
}

_toc* ReadToc(tKWLIST* devices, LONG index) {
    // The index is not compared with the cached table: whoever changes the drive or disc must call
    // FreeToc first, as Reread does, or the old tracks come back.
    if (g_toc) return g_toc;
    tKWCDDEVICE* d = DeviceAt(devices, index);
    if (!d) return nullptr;
    HKWCD h = nullptr;
    if (FAILED(cdr_Open(&d->des, &h))) return nullptr;
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(_toc));
    auto* toc = mem ? static_cast<_toc*>(GlobalLock(mem)) : nullptr;
    g_tocResult = toc ? cdr_ReadTOC(h, toc, 0x20, nullptr) : E_OUTOFMEMORY;
    // A failed read is not cached: g_toc stays null and the next call asks the drive again. Only
    // g_tocResult keeps the reason.
    if (toc && FAILED(g_tocResult)) {
        cdrtoc_FreeTrackList(&toc->trackList);
        GlobalFree(mem);
        toc = nullptr;
    }
    cdr_Close(h);
    g_toc = toc;
    return toc;
}

bool IsData(const _track& t) { return (t.flags & CDRTRACK_FLAG_DATA) != 0; }

// The first and last audio tracks (the whole disc and the range never reach into data tracks).
bool AudioSpan(const _toc* toc, DWORD* first, DWORD* last) {
    if (!toc || !toc->trackList.tracks) return false;
    bool any = false;
    for (DWORD i = 0; i < toc->trackList.count; ++i) {
        if (IsData(toc->trackList.tracks[i])) continue;
        // Tracks data, audio, audio, data give first 1 and last 2. Both outputs stay unset when no
        // audio track is found.
        if (!any) *first = i;
        *last = i;
        any = true;
    }
    return any;
}

LONG ChosenDrive(HWND dlg) {
    const LRESULT sel = SendDlgItemMessageA(dlg, 3702, CB_GETCURSEL, 0, 0);
    // The item data, not the list position, is the index into the device list, because the
    // "(None)" entry and skipped devices shift the positions.
    return sel < 0 ? -1 : LONG(SendDlgItemMessageA(dlg, 3702, CB_GETITEMDATA, WPARAM(sel), 0));
}

_toc* ChosenToc(HWND dlg, DaeState* st) { return ReadToc(st->record->devices, ChosenDrive(dlg)); }

DWORD ChosenSpeed(HWND dlg) {
    const LRESULT sel = SendDlgItemMessageA(dlg, 3703, CB_GETCURSEL, 0, 0);
    return sel < 0 ? CDR_SPEED_MAX : DWORD(SendDlgItemMessageA(dlg, 3703, CB_GETITEMDATA, WPARAM(sel), 0));
}

void FormatMsf(char* out, DWORD frames) { cdr_FormatLBA(out, frames, FALSE); }

void FillDrives(HWND dlg, _kwdaextag* record) {
    HWND list = GetDlgItem(dlg, 3702);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    LRESULT i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(KwGetString(KwCdx_Lang(), 284)));
    SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(-1));
    // The "(None)" entry holds position 0, so 0 can also mean "not found yet" for both. That needs
    // a list that does not sort its entries.
    LRESULT select = 0, first = 0;
    for (LONG k = 0; record->devices && k < record->devices->nItems; ++k) {
        const tKWCDDEVICE* d = DeviceAt(record->devices, k);
        if (!d) continue;
        // Readers and recorders alike; drives without a bus address show their name only.
        char name[200];
        if (d->des.ids[1] < 0) std::snprintf(name, sizeof name, "%s", d->name);
        else std::snprintf(name, sizeof name, "%s (%d,%d)", d->name, int(d->des.ids[1]), int(d->des.ids[2]));
        i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(name));
        SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(k));
        if (!first) first = i;
        // Matched by description rather than address; of two drives with the same strings the
        // later one is chosen.
        if (std::strcmp(d->des.vendor, record->device.vendor) == 0 &&
            std::strcmp(d->des.product, record->device.product) == 0 &&
            std::strcmp(d->des.revision, record->device.revision) == 0)
            select = i;
    }
    // Without a remembered drive (the first extraction) the first drive there is, not "(None)".
    if (!select) select = first;
    SendMessageA(list, CB_SETCURSEL, WPARAM(select), 0);
}

void FillSpeeds(HWND dlg, _kwdaextag* record, DWORD speed) {
    const tKWCDDEVICE* d = DeviceAt(record->devices, ChosenDrive(dlg));
    if (!d) return;
    HWND list = GetDlgItem(dlg, 3703);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    LRESULT select = -1, i = 0;
    for (int k = 0; k < 7; ++k) {
        if (!(d->caps & CDRDEV_SPEED_BITS[k])) continue;
        char text[16];
        std::snprintf(text, sizeof text, "%dx", CDRDEV_SPEED_FACTORS[k]);
        i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(text));
        SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(CDRDEV_SPEED_BITS[k]));
        if (speed == CDRDEV_SPEED_BITS[k]) select = i;
    }
    i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(KwGetString(KwCdx_Lang(), 285)));
    SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(CDR_SPEED_MAX));
    // i is now the last entry added, the maximum speed. It is the choice when the drive lacks the
    // wanted speed, and also for speed 0, which matches none of the bits.
    SendMessageA(list, CB_SETCURSEL, WPARAM(select >= 0 ? select : i), 0);
}

void FillActions(HWND dlg, _kwdaextag* record) {
    HWND list = GetDlgItem(dlg, 212);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    const struct {
        DWORD action;
        UINT string;
    } actions[] = {{0, 6}, {1, 8}, {2, 7}};
    // An action that is none of the three leaves the first entry chosen. The action codes travel
    // as item data, so the order shown is free to differ.
    LRESULT select = 0;
    for (const auto& a : actions) {
        const LRESULT i = SendMessageA(list, CB_ADDSTRING, 0, LPARAM(KwGetString(KwCdx_Lang(), a.string)));
        SendMessageA(list, CB_SETITEMDATA, WPARAM(i), LPARAM(a.action));
        if (a.action == record->action) select = i;
    }
    SendMessageA(list, CB_SETCURSEL, WPARAM(select), 0);
}

void AddColumns(HWND view) {
    // Deleting column 0 moves the others down, so this runs until the message fails with no column
    // left.
    while (SendMessageA(view, LVM_DELETECOLUMN, 0, 0)) {
    }
    SendMessageA(view, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
    const struct {
        const char* title;
        int fmt;
    } columns[] = {{"Track", LVCFMT_RIGHT}, {"Type", LVCFMT_LEFT}, {"Start", LVCFMT_RIGHT}, {"End", LVCFMT_RIGHT},
                   {"Length", LVCFMT_RIGHT}};
    for (int i = 0; i < 5; ++i) {
        LVCOLUMNA c{};
        c.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH | LVCF_SUBITEM;
        c.fmt = columns[i].fmt;
        c.cx = 50;
        c.pszText = const_cast<LPSTR>(columns[i].title);
        c.iSubItem = i;
        SendMessageA(view, LVM_INSERTCOLUMNA, WPARAM(i), LPARAM(&c));
    }
}

void SizeColumns(HWND view) {
    const int track = int(SendMessageA(view, LVM_GETSTRINGWIDTHA, 0, LPARAM("Track"))) + 15;
    const int type = int(SendMessageA(view, LVM_GETSTRINGWIDTHA, 0, LPARAM("Mode1"))) + 10;
    RECT r{};
    GetClientRect(view, &r);
    const int rest = (r.right - r.left) - track - type;
    SendMessageA(view, LVM_SETCOLUMNWIDTH, 0, track);
    SendMessageA(view, LVM_SETCOLUMNWIDTH, 1, type);
    // A client width of 400 with 45 and 50 taken leaves 305, so each time column gets 101. When
    // nothing is left, each gets a fixed 40.
    for (int i = 2; i < 5; ++i) SendMessageA(view, LVM_SETCOLUMNWIDTH, WPARAM(i), rest > 0 ? rest / 3 : 40);
}

void FillTracks(HWND dlg, const _toc* toc) {
    HWND view = GetDlgItem(dlg, 3710);
    SendMessageA(view, LVM_DELETEALLITEMS, 0, 0);
    if (!toc || !toc->trackList.tracks) return;
    int row = 0;
    for (DWORD i = 0; i < toc->trackList.count; ++i) {
        const _track& t = toc->trackList.tracks[i];
        if (IsData(t)) continue;
        char text[200];
        std::snprintf(text, sizeof text, "%02lu", static_cast<unsigned long>(t.number));
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = row;
        item.pszText = text;
        // Rows leave out data tracks, so row and track index can differ: after a data track at
        // index 0, row 0 stands for index 1. Update and CollectItems get the index back from here.
        item.lParam = LPARAM(i);
        const int at = int(SendMessageA(view, LVM_INSERTITEMA, 0, LPARAM(&item)));
        if (at < 0) continue;
        const auto setText = [&](int sub, const char* s) {
            LVITEMA it{};
            it.iSubItem = sub;
            it.pszText = const_cast<LPSTR>(s);
            SendMessageA(view, LVM_SETITEMTEXTA, WPARAM(at), LPARAM(&it));
        };
        setText(1, "Audio");
        FormatMsf(text, t.start);
        setText(2, text);
        // The end shown is the first frame after the track, the same convention as start plus
        // length elsewhere.
        FormatMsf(text, t.start + t.length);
        setText(3, text);
        FormatMsf(text, t.length);
        setText(4, text);
        ++row;
    }
}

LONG ReadFrames(HWND dlg, int id, const _kwposfmt* format) {
    char text[64] = {};
    GetDlgItemTextA(dlg, id, text, sizeof text);
    const KWNANOTIME t = KwTextToNanoTimeToken(text, format, FALSE, nullptr);
    // Time units are 100 ns. One frame is 133,333 of them when cut to a whole number, which gives
    // 0.9999975; the small addition lifts that above 1 before the cast truncates. Cutting loses
    // less than 0.0000075 frame, so the addition is large enough.
    return LONG(double(t) * 1e-7 * 75.0 + 0.00001);
}

void ShowActionControls(HWND dlg, DWORD action) {
    const bool tracks = action == 0, range = action == 2;
    ShowWindow(GetDlgItem(dlg, 213), tracks ? SW_SHOW : SW_HIDE);
    ShowWindow(GetDlgItem(dlg, 3710), tracks ? SW_SHOW : SW_HIDE);
    for (int id : kRangeControls) ShowWindow(GetDlgItem(dlg, id), range ? SW_SHOW : SW_HIDE);
    EnableWindow(GetDlgItem(dlg, 3724), action != 1);
}

void SetSpinner(HWND dlg, int id, int edit, LONG minimum, LONG maximum, LONG value) {
    HWND spin = GetDlgItem(dlg, id);
    SendMessageA(spin, KWCM_SETRANGEMIN, FALSE, LPARAM(minimum));
    SendMessageA(spin, KWCM_SETRANGEMAX, FALSE, LPARAM(maximum));
    SendMessageA(spin, KWSPM_SETBUDDY, 0, LPARAM(GetDlgItem(dlg, edit)));
    SendMessageA(spin, KWCM_SETPOS, TRUE, LPARAM(value));
}

// Brings the range, the texts and the Play and OK buttons in line with the disc and the action.
// reset is for a new disc: it clears the range and gives the spinners the new limits. Without an
// audio track everything becomes 0 and both buttons are disabled.
void Update(HWND dlg, DaeState* st, bool reset) {
    const _toc* toc = ChosenToc(dlg, st);
    DWORD first = 0, last = 0;
    LONG start = 0, length = 0, selected = 0;
    bool ok = AudioSpan(toc, &first, &last);
    if (ok) {
        const _track& a = toc->trackList.tracks[first];
        const _track& b = toc->trackList.tracks[last];
        const LONG discStart = LONG(a.start), discEnd = LONG(b.start + b.length);
        if (reset) {
            st->rangeStart = 0;
            st->rangeLength = 0;
            SetSpinner(dlg, 3714, 3713, discStart, discEnd, discStart);
            SetSpinner(dlg, 3717, 3716, discStart, discEnd, discStart);
            SetSpinner(dlg, 3720, 3719, 0, discEnd - discStart, 0);
        }
        switch (st->record->action) {
        case 2:
            // Start first, since the length's limit depends on it: on a disc from 0 to 1000, start
            // 1200 becomes 1000 and a length of 50 then becomes 0.
            start = st->rangeStart < discStart ? discStart : st->rangeStart > discEnd ? discEnd : st->rangeStart;
            length = st->rangeLength < 0 ? 0 : st->rangeLength > discEnd - start ? discEnd - start : st->rangeLength;
            selected = length;
            break;
        case 1:
            start = discStart;
            length = discEnd - discStart;
            selected = length;
            break;
        default: {
            HWND view = GetDlgItem(dlg, 3710);
            int row = -1;
            bool any = false;
            LONG end = 0;
            // Asking from row -1 finds the first selected row, and each answer is the place to go
            // on from.
            while ((row = int(SendMessageA(view, LVM_GETNEXTITEM, WPARAM(row), LVNI_SELECTED))) >= 0) {
                LVITEMA item{};
                item.mask = LVIF_PARAM;
                item.iItem = row;
                SendMessageA(view, LVM_GETITEMA, 0, LPARAM(&item));
                const _track& t = toc->trackList.tracks[item.lParam];
                // selected adds up the chosen tracks, while length spans from the first to the
                // last: tracks at 0-100, 100-300 and 300-450 with the middle one left out give 250
                // and 450.
                selected += LONG(t.length);
                if (!any) start = LONG(t.start);
                end = LONG(t.start + t.length);
                any = true;
            }
            length = any ? end - start : 0;
            ok = any;
            break;
        }
        }
    }
    EnableWindow(GetDlgItem(dlg, 3704), ok);
    EnableWindow(GetDlgItem(dlg, IDOK), ok);
    st->rangeStart = start;
    st->rangeLength = length;
    char text[64];
    FormatMsf(text, DWORD(selected));
    SetDlgItemTextA(dlg, 3711, text);
    FormatMsf(text, DWORD(start));
    // Setting these texts cannot come back here as an edit, because the dialog listens for the
    // loss of focus and not for changes of text.
    SetDlgItemTextA(dlg, 3713, text);
    FormatMsf(text, DWORD(start + length));
    SetDlgItemTextA(dlg, 3716, text);
    FormatMsf(text, DWORD(length));
    SetDlgItemTextA(dlg, 3719, text);
}

HRESULT MakeItem(_kwdaextag* record, LONG drive, const _toc* toc, DWORD index, DWORD speed, tKWCDRIPITEM* item) {
    const tKWCDDEVICE* d = DeviceAt(record->devices, drive);
    if (!d || !toc || index >= toc->trackList.count) return KWERR_CDX_BADITEM;
    const _track& t = toc->trackList.tracks[index];
    if (IsData(t)) return KWERR_CDX_BADITEM;
    *item = tKWCDRIPITEM{};
    item->level = record->level;
    item->speed = speed;
    item->address2 = d->des.ids[2];
    // The address is how StartPlay finds the drive again from a finished item.
    item->address1 = d->des.ids[1];
    item->start = t.start;
    item->length = t.length;
    item->kind = KWCDRIP_TRACK;
    item->discId = kwcddb_DiscID(toc);
    item->trackIndex = index;
    return S_OK;
}

HRESULT Append(tKWLIST* list, const tKWCDRIPITEM& item) {
    return KwList_AllocAndInsertItem(list, &item, sizeof item, -1, nullptr);
}

HRESULT CollectItems(HWND dlg, DaeState* st) {
    _kwdaextag* r = st->record;
    if (!r->items) return E_INVALIDARG;
    // The list is rebuilt on each call, so the items a preview made never add to those of OK.
    KwList_DeleteList(r->items, 0, r->items->nItems, TRUE);
    const LONG drive = ChosenDrive(dlg);
    const DWORD speed = ChosenSpeed(dlg);
    const _toc* toc = ChosenToc(dlg, st);
    tKWCDRIPITEM item{};
    if (r->action == 0) {
        HWND view = GetDlgItem(dlg, 3710);
        int row = -1;
        bool any = false;
        while ((row = int(SendMessageA(view, LVM_GETNEXTITEM, WPARAM(row), LVNI_SELECTED))) >= 0) {
            LVITEMA lv{};
            lv.mask = LVIF_PARAM;
            lv.iItem = row;
            SendMessageA(view, LVM_GETITEMA, 0, LPARAM(&lv));
            HRESULT hr = MakeItem(r, drive, toc, DWORD(lv.lParam), speed, &item);
            if (SUCCEEDED(hr)) hr = Append(r->items, item);
            if (FAILED(hr)) return hr;
            any = true;
        }
        // 1 is a success code for "no track selected"; callers therefore compare with S_OK instead
        // of using SUCCEEDED.
        return any ? S_OK : 1;
    }
    // The whole disc and a range run over the audio tracks only.
    DWORD first = 0, last = 0;
    if (!AudioSpan(toc, &first, &last)) return KWERR_CDX_BADITEM;
    tKWCDRIPITEM end{};
    HRESULT hr = MakeItem(r, drive, toc, first, speed, &item);
    // The last track's item serves only to give the end; the item for the first one is widened
    // below and is the one appended.
    if (SUCCEEDED(hr)) hr = MakeItem(r, drive, toc, last, speed, &end);
    if (FAILED(hr)) return hr;
    const DWORD discEnd = end.start + end.length;
    item.trackIndex = 0;
    if (r->action == 1) {
        item.length = discEnd - item.start;
        item.kind = KWCDRIP_DISC;
    } else {
        const _kwposfmt format = RangeFormat();
        // Read from the fields and not from the state, so a value typed and confirmed with Enter
        // counts before its field loses the focus.
        LONG start = ReadFrames(dlg, 3713, &format), length = ReadFrames(dlg, 3719, &format);
        // With audio from 150 to 10,150, a start of 0 becomes 150 and a length of 20,000 becomes
        // 10,000.
        if (start < LONG(item.start)) start = LONG(item.start);
        if (start > LONG(discEnd)) start = LONG(discEnd);
        if (length < 0) length = 0;
        if (length > LONG(discEnd) - start) length = LONG(discEnd) - start;
        item.start = DWORD(start);
        item.length = DWORD(length);
        item.kind = KWCDRIP_RANGE;
    }
    return Append(r->items, item);
}

// --- preview ----------------------------------------------------------------------------------

void StopPlay(HWND dlg, DaeState* st) {
    // May be called with no preview running; then it only resets the button and the position text.
    if (st->timer) KillTimer(dlg, st->timer);
    st->timer = 0;
    if (g_play.device) {
        KwCDDrivePlay_Stop(g_play.device);
        cdr_Close(g_play.device);
    }
    // A timer message already queued outlives KillTimer; with playing cleared, PlayTimer does no
    // more than blank the text.
    g_play = DaePlay{};
    SetDlgItemTextA(dlg, 3704, "&Play");
    SetDlgItemTextA(dlg, 3705, "");
}

// Callers make sure that no preview runs: g_play is overwritten below, and an open handle in it
// would be lost.
void StartPlay(HWND dlg, DaeState* st) {
    if (CollectItems(dlg, st) != S_OK || st->record->items->nItems < 1) return;
    // Only the first item is played: of several selected tracks that is the topmost.
    const auto* item = static_cast<const tKWCDRIPITEM*>(KwList_Word(st->record->items, 0));
    const tKWCDDEVICE* d = KwDAE_FindDevice(st->record->devices, item->address1, item->address2);
    if (!d) return;
    HKWCD h = nullptr;
    if (FAILED(cdr_Open(&d->des, &h))) return;
    g_play = DaePlay{};
    g_play.device = h;
    if (FAILED(KwCDDrivePlay_Play(h, item->start, item->length))) {
        cdr_Close(h);
        g_play = DaePlay{};
        return;
    }
    g_play.playing = true;
    g_play.start = item->start;
    g_play.length = item->length;
    // No real position matches this, so the first one is shown even when it is 0.
    g_play.lastShown = ~0u;
    st->timer = SetTimer(dlg, kPlayTimer, 50, nullptr);
    SetDlgItemTextA(dlg, 3704, "&Stop");
}

void RequestRestart() {
    if (g_play.playing) g_play.restart = true;
}

void PlayTimer(HWND dlg, DaeState* st) {
    if (!g_play.playing) {
        SetDlgItemTextA(dlg, 3705, "");
        return;
    }
    if (g_play.restart) {
        g_play.restart = false;
        if (CollectItems(dlg, st) == S_OK && st->record->items->nItems > 0) {
            const auto* item = static_cast<const tKWCDRIPITEM*>(KwList_Word(st->record->items, 0));
            // A change that leaves the same stretch to play, such as a click that selects it
            // again, does not interrupt the sound.
            if (item->start == g_play.start && item->length == g_play.length) return;
        }
        StopPlay(dlg, st);
        StartPlay(dlg, st);
        // StartPlay may have found nothing to play or failed to open the drive.
        if (!g_play.playing) return;
    }
    tKWCDPLAYAUDIO status{};
    KwCDDrivePlay_GetStatus(g_play.device, &status);
    if (status.state != 1) {
        // The preview ended by itself. Posting the Play button's click takes the user's own path,
        // and as playing is still set that leads to StopPlay.
        PostMessageA(dlg, WM_COMMAND, MAKEWPARAM(3704, BN_CLICKED), LPARAM(GetDlgItem(dlg, 3704)));
        return;
    }
    if (status.position != g_play.lastShown) {
        char text[64];
        FormatMsf(text, status.position);
        SetDlgItemTextA(dlg, 3705, text);
        g_play.lastShown = status.position;
    }
}

// --- optimisation -----------------------------------------------------------------------------

void ShowLevel(HWND dlg, int level) {
    if (level < 0) level = 0;
    if (level > 3) level = 3;
    // Each level has two strings in a row: level 2 shows 290 and 291. The clamp above keeps the
    // number inside the four pairs.
    SetDlgItemTextA(dlg, 3722, KwGetString(KwCdx_Lang(), UINT(286 + level * 2)));
    SetDlgItemTextA(dlg, 3723, KwGetString(KwCdx_Lang(), UINT(287 + level * 2)));
}

INT_PTR CALLBACK Config_Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        SetWindowLongPtrA(dlg, DWLP_USER, lParam);
        // lParam points to the caller's own copy of the level, which is changed with each scroll;
        // DaeDlg_Proc takes it over only when the box ends with OK.
        const DWORD level = *reinterpret_cast<DWORD*>(lParam);
        HWND bar = GetDlgItem(dlg, 3610);
        SendMessageA(bar, KWCM_SETRANGEMIN, FALSE, 0);
        SendMessageA(bar, KWCM_SETRANGEMAX, FALSE, 3);
        SendMessageA(bar, KWCM_SETPOS, TRUE, LPARAM(level));
        ShowLevel(dlg, int(level));
        return TRUE;
    }
    case WM_HSCROLL:
    case WM_VSCROLL: {
        auto* level = reinterpret_cast<DWORD*>(GetWindowLongPtrA(dlg, DWLP_USER));
        if (!level || HWND(lParam) != GetDlgItem(dlg, 3610)) break;
        const int v = Trackbar_DefScrollProc(0, int(LOWORD(wParam)), HWND(lParam), 1, 5);
        *level = v < 0 ? 0 : v > 3 ? 3 : DWORD(v);
        ShowLevel(dlg, int(*level));
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(dlg, LOWORD(wParam));
        return TRUE;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command itself, so they are masked off. Close is
        // swallowed: the box ends through its OK and Cancel commands.
        if ((wParam & 0xFFF0) == SC_CLOSE) return TRUE;
        break;
    case WM_HELP: {
        const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
        if (info) KwHelp_ContextPopupHelp(0, dlg, 0, info->iCtrlId, kConfigHelp, 0);
        return TRUE;
    }
    default: break;
    }
    return FALSE;
}

// --- the dialog -------------------------------------------------------------------------------

// A disc image whose cue sheet the drive refused says so once per read (an empty list alone
// would look like a disc without audio).
void ReportDamagedImage(HWND dlg) {
    if (g_tocResult != KWERR_CDI_BADIMAGE) return;
    // Cleared before the box opens, because messages handled while it is up could lead here again.
    g_tocResult = S_OK;
    KwCDUI_CD_ShowErrorBox(dlg, KWERR_CDI_BADIMAGE, nullptr, 2);
}

void Reread(HWND dlg, DaeState* st, bool copyDescription) {
    // The order matters: the preview lets go of the drive first, and without FreeToc the table of
    // the former drive or disc would be shown again.
    StopPlay(dlg, st);
    FreeToc();
    if (copyDescription) {
        const tKWCDDEVICE* d = DeviceAt(st->record->devices, ChosenDrive(dlg));
        if (d) st->record->device = d->des;
        else std::memset(&st->record->device, 0, sizeof st->record->device);
    }
    FillTracks(dlg, ChosenToc(dlg, st));
    FillSpeeds(dlg, st->record, 0);
    Update(dlg, st, true);
    ReportDamagedImage(dlg);
}

void OnRangeEdit(HWND dlg, DaeState* st, int id) {
    const LONG v = ReadFrames(dlg, id, &g_posfmt);
    // Typing a start keeps the length, so the end moves; typing an end changes the length: start
    // 150 and end 450 give 300. An end before the start gives a negative length, which Update
    // raises to 0.
    if (id == 3713) st->rangeStart = v;
    else if (id == 3716) st->rangeLength = v - st->rangeStart;
    else st->rangeLength = v;
    RequestRestart();
    Update(dlg, st, false);
}

void OnSpinner(HWND dlg, DaeState* st, HWND spin, int code) {
    const int id = GetDlgCtrlID(spin);
    if (id != 3714 && id != 3717 && id != 3720) return;
    const int edit = id == 3714 ? 3713 : id == 3717 ? 3716 : 3719;
    const int typed = (code == SB_ENDSCROLL || code == 9) ? int(ReadFrames(dlg, edit, &g_posfmt)) : 0;
    const LONG value = Spinner_DefScrollProc(WM_VSCROLL, code, spin, 1, 75, typed);
    if (id == 3714) {
        // Unlike a typed start, the spinner keeps the end: from 150 to 450, a start of 200 leaves
        // 250, and one past 450 leaves 0.
        const LONG end = st->rangeStart + st->rangeLength;
        st->rangeStart = value;
        st->rangeLength = end - value > 0 ? end - value : 0;
    } else if (id == 3717) {
        st->rangeLength = value - st->rangeStart;
    } else {
        st->rangeLength = value;
    }
    // Only the end of the scroll asks for a restart, so the preview plays on while the arrow is
    // held.
    if (code == SB_ENDSCROLL) RequestRestart();
    Update(dlg, st, false);
}

INT_PTR CALLBACK DaeDlg_Proc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Null before WM_INITDIALOG has stored the state and after WM_DESTROY has cleared it; the
    // handlers below test for that.
    auto* st = reinterpret_cast<DaeState*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        KwWndCenter(dlg, GetParent(dlg), POINT{0, 0}, 0x8001);
        FreeToc();
        auto* record = reinterpret_cast<_kwdaextag*>(lParam);
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DaeState));
        st = h ? static_cast<DaeState*>(GlobalLock(h)) : nullptr;
        if (!st || !record || !record->devices || !record->items) {
            if (st) GlobalFree(h);
            EndDialog(dlg, 2);
            return TRUE;
        }
        st->record = record;
        SetWindowLongPtrA(dlg, DWLP_USER, LONG_PTR(st));
        // The drive must be chosen first, because the table and the speeds are looked up through
        // the combo box, and the rows must be in before Update asks which are selected.
        FillDrives(dlg, record);
        FillActions(dlg, record);
        HWND view = GetDlgItem(dlg, 3710);
        AddColumns(view);
        FillTracks(dlg, ChosenToc(dlg, st));
        SizeColumns(view);
        FillSpeeds(dlg, record, record->speed);
        ShowActionControls(dlg, record->action);
        Update(dlg, st, true);
        SetDlgItemTextA(dlg, 3704, "&Play");
        SetDlgItemTextA(dlg, 3705, "");  // the play position, shown while a preview plays
        if (g_tocResult == KWERR_CDI_BADIMAGE) PostMessageA(dlg, kReportDamagedImage, 0, 0);
        g_posfmt = RangeFormat();
        if (record->flags & 1) {
            for (int id : {3721, 3722}) {
                CheckDlgButton(dlg, id, BST_UNCHECKED);
                ShowWindow(GetDlgItem(dlg, id), SW_HIDE);
            }
            RECT r{};
            GetWindowRect(view, &r);
            RECT box{};
            GetWindowRect(GetDlgItem(dlg, 3722), &box);
            POINT tl{r.left, r.top};
            ScreenToClient(dlg, &tl);
            // The list grows down over the place of the hidden controls, to the lower edge of
            // 3722: with its top at 100 and that edge at 300 it becomes 200 high.
            SetWindowPos(view, nullptr, 0, 0, r.right - r.left, box.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
            SizeColumns(view);
        }
        return TRUE;
    }
    case WM_COMMAND: {
        if (!st) break;
        const int id = LOWORD(wParam), code = HIWORD(wParam);
        if (id == 212 && code == CBN_SELCHANGE) {
            const LRESULT sel = SendDlgItemMessageA(dlg, 212, CB_GETCURSEL, 0, 0);
            const DWORD action = DWORD(SendDlgItemMessageA(dlg, 212, CB_GETITEMDATA, WPARAM(sel), 0));
            if (action != st->record->action) {
                RequestRestart();
                st->record->action = action;
                ShowActionControls(dlg, action);
                Update(dlg, st, false);
            }
        } else if (id == 214 && code == BN_CLICKED) {
            DWORD level = st->record->level;
            if (KwDialogBoxParam(KwCdx_Lang(), MAKEINTRESOURCEA(201), dlg, Config_Proc, LPARAM(&level)) == IDOK)
                st->record->level = level;
        } else if (id == 3702 && code == CBN_SELCHANGE) {
            Reread(dlg, st, true);
        } else if (id == 217 && code == BN_CLICKED) {
            // The preview holds the drive open and must end before the eject. The track list is
            // left alone here; Reread runs when a device removal is announced.
            StopPlay(dlg, st);
            const tKWCDDEVICE* d = DeviceAt(st->record->devices, ChosenDrive(dlg));
            HKWCD h = nullptr;
            if (d && SUCCEEDED(cdr_Open(&d->des, &h))) {
                cdr_Eject(h, 1);
                cdr_Close(h);
            }
        } else if (id == 3703 && code == CBN_SELCHANGE) {
            st->record->speed = ChosenSpeed(dlg);
        } else if (id == 3724 && code == BN_CLICKED) {
            Reread(dlg, st, false);
        } else if (id == 3704 && code == BN_CLICKED) {
            if (g_play.playing) StopPlay(dlg, st);
            else StartPlay(dlg, st);
        } else if (id == IDOK && code == BN_CLICKED) {
            StopPlay(dlg, st);
            // The items are collected while the controls can still be read. 1 tells KwDAEX_Dialog
            // that the list is complete; 2 stands for cancel and for a failed or empty collection.
            EndDialog(dlg, CollectItems(dlg, st) == S_OK ? 1 : 2);
        } else if (id == IDCANCEL && code == BN_CLICKED) {
            StopPlay(dlg, st);
            EndDialog(dlg, 2);
        } else if ((id == 3713 || id == 3716 || id == 3719) && code == EN_KILLFOCUS) {
            OnRangeEdit(dlg, st, id);
        }
        return TRUE;
    }
    case WM_NOTIFY: {
        const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
        // Also sent for inserted rows and changes of focus, so Update can run several times per
        // click and must not change the list itself.
        if (st && hdr && hdr->idFrom == 3710 && hdr->code == LVN_ITEMCHANGED) {
            RequestRestart();
            Update(dlg, st, false);
        }
        return TRUE;
    }
    case WM_VSCROLL:
        if (st && lParam) OnSpinner(dlg, st, HWND(lParam), int(LOWORD(wParam)));
        return TRUE;
    case WM_TIMER:
        if (st && wParam == kPlayTimer) PlayTimer(dlg, st);
        return TRUE;
    case kReportDamagedImage:
        ReportDamagedImage(dlg);
        return TRUE;
    case WM_HELP: {
        const auto* info = reinterpret_cast<const HELPINFO*>(lParam);
        if (info) KwHelp_ContextPopupHelp(0, dlg, 0, info->iCtrlId, kHelpTable, 0);
        return TRUE;
    }
    case kDeviceChange:
        // Any drive's arrival or removal rereads the chosen one; the remembered drive stays as it
        // is.
        if (st && (wParam == 0x8000 || wParam == 0x8004)) Reread(dlg, st, false);
        return TRUE;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) return TRUE;
        break;
    case WM_DESTROY:
        if (st) {
            StopPlay(dlg, st);
            // Cleared before the memory is freed, so that messages arriving later find no state.
            SetWindowLongPtrA(dlg, DWLP_USER, 0);
            GlobalFree(GlobalHandle(st));
        }
        FreeToc();
        return FALSE;
    default: break;
    }
    return FALSE;
}

}  // namespace

HRESULT KwDAEX_Dialog(HWND owner, _kwdaextag* record) {
    // A record the dialog cannot work with would leave a dialog nothing can close.
    if (!record || !record->devices || !record->items) return E_INVALIDARG;
    AutoInsert_HotEnable(FALSE);
    const BOOL agent = SystemAgent_HotEnable(FALSE);
    const INT_PTR result = KwDialogBoxParam(KwCdx_Lang(), MAKEINTRESOURCEA(902), owner, DaeDlg_Proc, LPARAM(record));
    SystemAgent_HotEnable(agent);
    AutoInsert_HotEnable(TRUE);
    // A preview followed by Cancel also leaves items in the list, so the caller must go by the
    // answer: 0 only after OK with at least one item, 1 otherwise.
    return result == 1 && record->items->nItems > 0 ? 0 : 1;
}
