// The small modal dialogs of the edit commands and the bars: paste repeat (how many copies and
// how far apart), a musical length, a time signature, one tempo map change (tempo, key and
// signature), insert time (how much) and fit to time (the project's new length, held to what
// the tempo range allows). Templates are built in memory; UI thread.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/base/prefs.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/musictext.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/trackview/tvclip.h"
#include "app/trackview/tvdialogs.h"
#include "app/trackview/tvruler.h"
#include "app/trackview/tvtempobar.h"
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/printf.h"
#include "kernel/foundation/winutil.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/window.h"

namespace {

constexpr WORD kEditCount = 1129, kEditSpacing = 1130, kComboUnit = 1076, kRadioEndToEnd = 1134, kRadioEven = 1136;
// kEditInsert and kEditCount share the number 1129. This works because they sit in different
// dialogs, and an id needs to be unique just within its own dialog.
constexpr WORD kEditLength = 1000, kLabelLength = 1001, kEditInsert = 1129;
constexpr WORD kEditLengthValue = 1650, kComboLength = 1652;
constexpr WORD kComboKey = 2000, kEditTempo = 2001, kCheckKey = 2003, kCheckTempo = 2004, kCheckSig = 2005;
constexpr WORD kEditBeats = 2006, kComboBeatValue = 2008;
constexpr LONG kKeyNone = 127;
// Both codes have the failure bit set, so FAILED() is true for a cancel as well. A caller that
// treats the two differently must compare the values.
constexpr HRESULT kDlgCancelled = static_cast<HRESULT>(0x8004E00Cu), kDlgNotCreated = static_cast<HRESULT>(0x8004E00Fu);
// In a dialog template these ordinals name the predefined window classes for buttons, edit boxes,
// static text and combo boxes.
const LPCSTR kDlgButtonClass = MAKEINTRESOURCEA(0x80), kDlgEditClass = MAKEINTRESOURCEA(0x81), kDlgStaticClass = MAKEINTRESOURCEA(0x82),
                 kDlgComboClass = MAKEINTRESOURCEA(0x85);
constexpr DWORD kDlgChild = WS_CHILD | WS_VISIBLE;

// The position in this list is the unit index used throughout, so the order must match the tick
// table in TvDlg_UnitTicks. Index 0, the measure, is computed there and not looked up.
const char* const kUnitNames[] = {"Measures",          "Quarter Notes",    "Quarter Note Triplets", "8th Notes",
                                  "8th Note Triplets", "16th Notes",       "16th Note Triplets",    "32nd Notes",
                                  "32nd Note Triplets", "64th Notes",      "64th Note Triplets"};

// What a dialog does beyond the common part: fill itself (FALSE when it set the focus), follow
// a control (an edit box losing the focus, a button clicked) and take its values on OK.
struct EditDlgOps {
    BOOL (*init)(HWND dialog, void* data);
    // change may be null, as the dialog procedure tests it; init and ok are called without a test.
    void (*change)(HWND dialog, void* data, WORD id, WORD code);
    void (*ok)(HWND dialog, void* data);
};
// Lives on RunEditDialog's stack. That is enough because the dialog is modal and is gone when the
// call returns.
struct EditDlgRun {
    const EditDlgOps* ops;
    void* data;
};

// The one procedure of these dialogs: OK takes the values and ends with 1 (IDOK), Cancel ends
// with 2 (IDCANCEL).
INT_PTR CALLBACK EditDlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    // Messages that arrive before WM_INITDIALOG find a null pointer here, and the test below turns
    // them away.
    auto* run = reinterpret_cast<EditDlgRun*>(GetWindowLongPtrA(dialog, DWLP_USER));
    if (msg == WM_INITDIALOG) {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        run = reinterpret_cast<EditDlgRun*>(lParam);
        return run->ops->init(dialog, run->data);
    }
    if (msg != WM_COMMAND || !run) return FALSE;
    const WORD id = LOWORD(wParam), code = HIWORD(wParam);
    if (id == IDOK) {
        // The values are taken before EndDialog, while the controls can still be read. Pressing
        // Enter leaves the focus in the edit box, so no EN_KILLFOCUS need have come first, and ok
        // has to read the boxes itself.
        run->ops->ok(dialog, run->data);
        EndDialog(dialog, IDOK);
    } else if (id == IDCANCEL) {
        // Earlier focus changes may already have altered the data. That does no harm, since the
        // callers work on a local copy and take it over after IDOK alone.
        EndDialog(dialog, IDCANCEL);
    } else if (run->ops->change && (code == EN_KILLFOCUS || code == BN_CLICKED)) {
        run->ops->change(dialog, run->data, id, code);
    } else {
        return FALSE;
    }
    return TRUE;
}

// Returns IDOK, IDCANCEL, or -1 when the template could not be built. The count must match the
// item array, which is why callers derive it with std::size.
INT_PTR RunEditDialog(HWND parent, const char* caption, short cx, short cy, const tKWDLGITEMDESC* items, WORD count,
                      const EditDlgOps* ops, void* data) {
    const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                             0, count, 0, 0, cx, cy, 0, 0, caption, 8, nullptr};
    DLGTEMPLATE* t = KwCreateDialogTemplate(nullptr, &desc, items);
    if (!t) return -1;
    EditDlgRun run{ops, data};
    const INT_PTR r = DialogBoxIndirectParamA(nullptr, t, parent, EditDlgProc, reinterpret_cast<LPARAM>(&run));
    // The template is freed through its handle, which GlobalHandle finds from the locked pointer.
    // This comes after the modal call, which reads the template.
    HGLOBAL block = GlobalHandle(t);
    GlobalUnlock(block);
    GlobalFree(block);
    return r;
}

// Text that is no number reads as 0, and so does an empty box. strtod stops at the first character
// it cannot use, so "12 bars" gives 12.
double ReadDlgNumber(HWND dialog, int id) {
    char text[64] = {};
    GetDlgItemTextA(dialog, id, text, sizeof text);
    return std::strtod(text, nullptr);
}

void WriteDlgNumber(HWND dialog, int id, const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    SetDlgItemTextA(dialog, id, text);
}

// What an edit box holds as a number, held to lo..hi and written back in the box's format.
double TakeDlgNumber(HWND dialog, int id, double lo, double hi, const char* format) {
    // With limits 1 to 65536, an empty box reads as 0 and becomes 1, while 70000 becomes 65536.
    // The box is rewritten, so the user sees the limit applied.
    const double typed = ReadDlgNumber(dialog, id);
    const double value = typed >= lo ? std::min(typed, hi) : lo;  // NaN reads as lo
    WriteDlgNumber(dialog, id, format, value);
    return value;
}

// A time typed into an edit box: parsed, and when it differs from *value stored and shown again.
struct DlgTimeText {
    int (*format)(const void* context, LONGLONG value, char* text, int size);
    LONGLONG (*parse)(const void* context, const char* text);
    const void* context;
};

void ShowDlgTime(HWND dialog, int id, const DlgTimeText& t, LONGLONG value) {
    char text[KW_PRINTF_MAXTEXT] = "";
    t.format(t.context, value, text, sizeof text);
    SetDlgItemTextA(dialog, id, text);
}

void TakeDlgTime(HWND dialog, int id, const DlgTimeText& t, LONGLONG* value) {
    char text[KW_PRINTF_MAXTEXT] = "";
    GetDlgItemTextA(dialog, id, text, sizeof text);
    const LONGLONG typed = t.parse(t.context, text);
    // Text that still means the stored time is left as typed. Otherwise the new time is stored and
    // shown again in the standard form.
    if (typed == *value) return;
    *value = typed;
    ShowDlgTime(dialog, id, t, typed);
}

// Fills a drop-down list with texts and their values as item data, selecting `selected` (else
// the first).
void FillDlgCombo(HWND dialog, int id, const char* const* texts, const LONG* values, int count, LONG selected) {
    HWND combo = GetDlgItem(dialog, id);
    int chosen = 0;
    for (int i = 0; i < count; ++i) {
        // The item data and the selection use the index the list returns and not the loop counter.
        // The value thus stays with its text, and DlgComboValue can read it back without knowing
        // the order.
        const LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(texts[i]));
        SendMessageA(combo, CB_SETITEMDATA, WPARAM(at), values[i]);
        if (values[i] == selected) chosen = int(at);
    }
    SendMessageA(combo, CB_SETCURSEL, WPARAM(chosen), 0);
}

// CB_GETCURSEL gives -1 when nothing is selected, and the fallback is then returned.
LONG DlgComboValue(HWND dialog, int id, LONG fallback) {
    const LRESULT sel = SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0);
    return sel >= 0 ? LONG(SendDlgItemMessageA(dialog, id, CB_GETITEMDATA, WPARAM(sel), 0)) : fallback;
}

// Offers the units 0 to last, each with its own index as item data. last may be at most 10, the
// size of the array; paste repeat stops at 8, the 32nd note triplets.
void FillUnitCombo(HWND dialog, int id, int last, LONG selected) {
    LONG values[11];
    for (LONG i = 0; i <= last; ++i) values[i] = i;
    FillDlgCombo(dialog, id, kUnitNames, values, last + 1, selected);
}

// --- Paste repeat ---
struct PasteRepeatDlgData {
    LONG count;
    double spacingTicks;
    LONG evenSpacing;
    LONG unitIndex;
    HWND hwnd;
    // The spacing as shown, counted in the chosen unit. The caller deals in spacingTicks, so the
    // init and ok functions convert between the two.
    double spacingValue;
};

// The maximum from the preferences is raised to at least 1, so the upper limit cannot fall below
// the lower one.
LONG TakeRepeatCount(HWND dialog) {
    return LONG(TakeDlgNumber(dialog, kEditCount, 1, double(std::max<LONG>(Prefs_Get()->pasteRepeatMaximumCount, 1)), "%.0f"));
}

void EnableSpacing(HWND dialog, bool on) {
    for (int id : {kEditSpacing, kComboUnit}) EnableWindow(GetDlgItem(dialog, id), on);
}

// The ticks are divided by the unit's length: 49152 ticks in quarter notes of 24576 show as 2.000.
// The division is sound because TvDlg_UnitTicks does not return 0 for an index in the list.
BOOL PasteRepeatInit(HWND dialog, void* data) {
    auto* d = static_cast<PasteRepeatDlgData*>(data);
    d->hwnd = dialog;
    KwWndCenter(dialog, GetDesktopWindow(), POINT{0, 0}, 0x8001);
    FillUnitCombo(dialog, kComboUnit, 8, d->unitIndex);
    WriteDlgNumber(dialog, kEditCount, "%.0f", double(d->count));
    d->spacingValue = d->spacingTicks / double(TvDlg_UnitTicks(d->unitIndex));
    WriteDlgNumber(dialog, kEditSpacing, "%.3f", d->spacingValue);
    CheckDlgButton(dialog, kRadioEndToEnd, d->evenSpacing ? BST_UNCHECKED : BST_CHECKED);
    CheckDlgButton(dialog, kRadioEven, d->evenSpacing ? BST_CHECKED : BST_UNCHECKED);
    EnableSpacing(dialog, d->evenSpacing != 0);
    return TRUE;
}

// A new choice in the unit list is not handled here, so the number in the box stays as it is.
// PasteRepeatOk then multiplies it by the new unit: 2 quarter notes switched to 8th notes means 2
// x 12288 = 24576 ticks.
void PasteRepeatChange(HWND dialog, void* data, WORD id, WORD) {
    auto* d = static_cast<PasteRepeatDlgData*>(data);
    if (id == kRadioEndToEnd || id == kRadioEven) {
        d->evenSpacing = IsDlgButtonChecked(dialog, kRadioEven) == BST_CHECKED;
        EnableSpacing(dialog, d->evenSpacing != 0);
    } else if (id == kEditCount) {
        d->count = TakeRepeatCount(dialog);
    } else if (id == kEditSpacing) {
        d->spacingValue = TakeDlgNumber(dialog, kEditSpacing, 1, 65536, "%.3f");
    }
}

// The boxes and the buttons are read again, so the result does not depend on a change notice
// having come first.
void PasteRepeatOk(HWND dialog, void* data) {
    auto* d = static_cast<PasteRepeatDlgData*>(data);
    d->count = TakeRepeatCount(dialog);
    d->spacingValue = TakeDlgNumber(dialog, kEditSpacing, 1, 65536, "%.3f");
    d->unitIndex = DlgComboValue(dialog, kComboUnit, 0);
    d->spacingTicks = double(TvDlg_UnitTicks(d->unitIndex)) * d->spacingValue;
    d->evenSpacing = IsDlgButtonChecked(dialog, kRadioEven) == BST_CHECKED;
}

const EditDlgOps kPasteRepeatOps = {PasteRepeatInit, PasteRepeatChange, PasteRepeatOk};

// --- Fit to time and insert time ---
struct FitDlgData {
    HWND hwnd;
    LONGLONG newLength;  // 100-ns units
    LONGLONG minLength;
    LONGLONG maxLength;
};

// Clock time (the kernel's time text format 1).
AppPosFormat ClockFormat() {
    AppPosFormat f{};
    f.format = 1;
    f.sampleRate = 44100;
    return f;
}
// The time is written into a buffer of the full text size first, because RulerText_Time is not
// told the caller's size. snprintf then cuts it to fit.
int ClockText(const void*, LONGLONG value, char* text, int size) {
    const AppPosFormat f = ClockFormat();
    char out[KW_PRINTF_MAXTEXT] = "";
    RulerText_Time(out, &f, value, 0);
    return std::snprintf(text, size_t(size), "%s", out);
}
// Text that cannot be parsed gives 0. In the fit dialog that leads to the "cannot be fit" message,
// since TvDlg_FitRatio rejects a length of 0.
LONGLONG ClockParse(const void*, const char* text) {
    const AppPosFormat f = ClockFormat();
    LONGLONG t = 0;
    return RulerText_Parse(text, &f, &t) ? t : 0;
}
const DlgTimeText kClockText = {ClockText, ClockParse, nullptr};

// Lengths in the view's musical time, counted from 0.
int MusicalText(const void* view, LONGLONG value, char* text, int size) {
    char out[KW_PRINTF_MAXTEXT] = "";
    TrackView_TimeToText(static_cast<TrackViewWnd*>(const_cast<void*>(view)), out, value, 0, 0);
    return std::snprintf(text, size_t(size), "%s", out);
}
// The context is the view, handed through DlgTimeText as a const pointer; the cast gives back the
// type the view's text functions take.
LONGLONG MusicalParse(const void* view, const char* text) {
    return TrackView_TextToTime(static_cast<TrackViewWnd*>(const_cast<void*>(view)), text, 0);
}

// The dialogs that edit one time: the data's first member is the time, then its text rules.
struct TimeDlgData {
    LONGLONG value;
    DlgTimeText text;
    WORD edit;
};

BOOL TimeInit(HWND dialog, void* data) {
    const auto* d = static_cast<TimeDlgData*>(data);
    KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
    ShowDlgTime(dialog, d->edit, d->text, d->value);
    return TRUE;
}
void TimeChange(HWND dialog, void* data, WORD id, WORD) {
    auto* d = static_cast<TimeDlgData*>(data);
    if (id == d->edit) TakeDlgTime(dialog, d->edit, d->text, &d->value);
}
// OK goes the same way as leaving the edit box, so both take the typed time by the same rules.
void TimeOk(HWND dialog, void* data) {
    TimeChange(dialog, data, static_cast<TimeDlgData*>(data)->edit, EN_KILLFOCUS);
}
const EditDlgOps kTimeOps = {TimeInit, TimeChange, TimeOk};

// --- Musical length ---
struct LengthDlgData {
    double value;  // ticks on entry, then units
    LONG unitIndex;
    HWND hwnd;
    double resultTicks;
};

// value arrives in ticks and is replaced by a count of the unit TvDlg_LengthUnit picks. The
// conversion must come before the controls are filled, since both show its results.
BOOL LengthInit(HWND dialog, void* data) {
    auto* d = static_cast<LengthDlgData*>(data);
    d->hwnd = dialog;
    KwWndCenter(dialog, GetDesktopWindow(), POINT{0, 0}, 0x8001);
    TvDlg_LengthUnit(LONGLONG(d->value), &d->unitIndex, &d->value);
    FillUnitCombo(dialog, kComboLength, 10, d->unitIndex);
    WriteDlgNumber(dialog, kEditLengthValue, "%.3f", d->value);
    return TRUE;
}
void LengthChange(HWND dialog, void* data, WORD id, WORD) {
    if (id == kEditLengthValue)
        static_cast<LengthDlgData*>(data)->value = TakeDlgNumber(dialog, kEditLengthValue, 0, 100, "%.3f");
}
// Multiplies the count by the unit chosen at this moment: 1.5 quarter notes give 1.5 x 24576 =
// 36864 ticks. The count is held to 0..100.
void LengthOk(HWND dialog, void* data) {
    auto* d = static_cast<LengthDlgData*>(data);
    d->value = TakeDlgNumber(dialog, kEditLengthValue, 0, 100, "%.3f");
    d->unitIndex = DlgComboValue(dialog, kComboLength, 0);
    d->resultTicks = double(TvDlg_UnitTicks(d->unitIndex)) * d->value;
}
const EditDlgOps kLengthOps = {LengthInit, LengthChange, LengthOk};

// --- Time signature and tempo change ---
const char* const kBeatValueTexts[] = {"1", "2", "4", "8", "16", "32"};
const LONG kBeatValues[] = {1, 2, 4, 8, 16, 32};

// A signature keeps the beats in the low word and the beat value in the high word, so 6/8 is
// 0x00080006. A beat count of 0 is shown as 4.
void ShowSignature(HWND dialog, DWORD sig) {
    WriteDlgNumber(dialog, kEditBeats, "%.0f", double(sig & 0xFFFF ? sig & 0xFFFF : 4));
    FillDlgCombo(dialog, kComboBeatValue, kBeatValueTexts, kBeatValues, 6, LONG(sig >> 16));
}

// Puts the two parts back together in the same layout: 6 and 8 give 8 << 16 | 6. Without a
// selected beat value, 4 is used.
DWORD TakeSignature(HWND dialog) {
    const DWORD beats = DWORD(TakeDlgNumber(dialog, kEditBeats, 1, 99, "%.0f"));
    return beats | DWORD(DlgComboValue(dialog, kComboBeatValue, 4)) << 16;
}

BOOL TimeSigInit(HWND dialog, void* data) {
    ShowSignature(dialog, *static_cast<DWORD*>(data));
    KwWndCenter(dialog, GetDesktopWindow(), POINT{0, 0}, 0x8001);
    return TRUE;
}
// Corrects the box when it loses the focus and stores nothing; TakeSignature reads the controls
// again on OK. The tempo dialog uses it for its own beats box too.
void SignatureChange(HWND dialog, void*, WORD id, WORD) {
    if (id == kEditBeats) TakeDlgNumber(dialog, kEditBeats, 1, 99, "%.0f");
}
void TimeSigOk(HWND dialog, void* data) {
    *static_cast<DWORD*>(data) = TakeSignature(dialog);
}
const EditDlgOps kTimeSigOps = {TimeSigInit, SignatureChange, TimeSigOk};

struct TempoChangeDlgData {
    HWND hwnd;
    TrackViewWnd* view;
    LONG index;
    int withUndo;
    KwTrel_TempoEvent change;
    // Whole thousandths of a BPM, so 120.5 BPM is 120500. TakeTempo divides the limits by 1000
    // again before applying them.
    LONG spinMin, spinMax, spinValue;  // BPM x 1000
    TempoBarEdit result;
};

// Set by TempoInit and cleared when the modal call returns. TvEdit_TempoChangeDlg uses it to find
// a dialog that is already open.
HWND g_tempoDialog = nullptr;

// A part's controls can be used while its box is checked. The 0 in a pair stands for "no second
// control" and is skipped.
void EnableTempoParts(HWND dialog) {
    const struct {
        int check;
        int parts[2];
    } groups[] = {{kCheckKey, {kComboKey, 0}}, {kCheckTempo, {kEditTempo, 0}}, {kCheckSig, {kEditBeats, kComboBeatValue}}};
    for (const auto& g : groups)
        for (int id : g.parts)
            if (id) EnableWindow(GetDlgItem(dialog, id), IsDlgButtonChecked(dialog, g.check) == BST_CHECKED);
}

BOOL TempoInit(HWND dialog, void* data) {
    auto* d = static_cast<TempoChangeDlgData*>(data);
    d->hwnd = dialog;
    g_tempoDialog = dialog;
    tKWPROJECT* p = d->view->project ? d->view->project : Project_GetCurrent();
    const KwTrel_TempoEvent& c = d->change;
    // A field of 0 means the change has no such part. The box then shows what holds at that tick,
    // as a starting value for the user, while the check box stays clear.
    const DWORD tempo = c.tempo ? c.tempo : TempoMap_GetTempoAt(&p->tempoMap, c.tick);
    d->spinValue = LONG(std::lround(TempoMap_BpmOf(tempo) * 1000.0));
    WriteDlgNumber(dialog, kEditTempo, "%.3f", double(d->spinValue) / 1000.0);
    CheckDlgButton(dialog, kCheckTempo, c.tempo ? BST_CHECKED : BST_UNCHECKED);
    // Keys: none, then the twelve.
    char names[13][32] = {};
    const char* texts[13];
    LONG values[13];
    for (LONG i = 0; i < 13; ++i) {
        // Builds the values 127 for no key and then 48 to 59, one for each of the twelve keys. The
        // value and not the list position is what TempoOk returns.
        values[i] = i == 0 ? kKeyNone : 47 + i;
        TempoMap_FormatKey(names[i], sizeof names[i], values[i]);
        texts[i] = names[i];
    }
    const LONG key = c.key ? c.key : TempoMap_GetKeyAt(&p->tempoMap, c.tick);
    FillDlgCombo(dialog, kComboKey, texts, values, 13, key ? key : kKeyNone);
    CheckDlgButton(dialog, kCheckKey, c.key ? BST_CHECKED : BST_UNCHECKED);
    ShowSignature(dialog, c.timeSig ? c.timeSig : TempoMap_GetTimeSigAt(&p->tempoMap, c.tick, nullptr));
    CheckDlgButton(dialog, kCheckSig, c.timeSig ? BST_CHECKED : BST_UNCHECKED);
    EnableTempoParts(dialog);
    KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
    // The focus goes to the first part the change has, in the order key, tempo, signature. FALSE
    // then tells Windows to leave the focus there; TRUE would let it move to the first control.
    const int first = c.key ? kComboKey : c.tempo ? kEditTempo : c.timeSig ? kEditBeats : 0;
    if (!first) return TRUE;
    SetFocus(GetDlgItem(dialog, first));
    return FALSE;
}

// The limits come from TvDlg_TempoSpinRange and so include the tempos the project already has.
// Held to a narrower range, a tempo already in the map could change just by pressing OK.
double TakeTempo(HWND dialog, const TempoChangeDlgData* d) {
    return TakeDlgNumber(dialog, kEditTempo, d->spinMin / 1000.0, d->spinMax / 1000.0, "%.3f");
}

void TempoChange(HWND dialog, void* data, WORD id, WORD code) {
    auto* d = static_cast<TempoChangeDlgData*>(data);
    if (id == kCheckKey || id == kCheckTempo || id == kCheckSig)
        EnableTempoParts(dialog);
    else if (id == kEditTempo && code == EN_KILLFOCUS)
        d->spinValue = LONG(std::lround(TakeTempo(dialog, d) * 1000.0));
    else
        SignatureChange(dialog, data, id, code);
}

// An unchecked part is returned as 0, which means "no such part", even if its disabled control
// still shows a value. That is how a part is taken out of an existing change.
void TempoOk(HWND dialog, void* data) {
    auto* d = static_cast<TempoChangeDlgData*>(data);
    const auto checked = [dialog](int id) { return IsDlgButtonChecked(dialog, id) == BST_CHECKED; };
    d->result.tempo = checked(kCheckTempo) ? TvDlg_TempoOfBpm(TakeTempo(dialog, d)) : 0;
    d->result.key = checked(kCheckKey) ? DlgComboValue(dialog, kComboKey, 0) : 0;
    d->result.timeSig = checked(kCheckSig) ? TakeSignature(dialog) : 0;
}
const EditDlgOps kTempoOps = {TempoInit, TempoChange, TempoOk};

}  // namespace

// An index outside 1 to 10 is treated as the measure, so callers get a usable length for a bad
// index too. A triplet is two thirds of its plain note: 24576 x 2 / 3 = 16384.
LONGLONG TvDlg_UnitTicks(LONG index) {
    static const LONGLONG kTicks[] = {0, 24576, 16384, 12288, 8192, 6144, 4096, 3072, 2048, 1536, 1024};
    if (index <= 0 || index > 10) {
        // A measure of the default time signature (beats per measure in its high word).
        const DWORD sig = DWORD(Prefs_Get()->defaultTimeSignature);
        // A preference without a beat count falls back to four beats, which also keeps the result
        // from being 0 when callers divide by it.
        const LONGLONG beats = (sig >> 16) ? LONGLONG(sig >> 16) : 4;
        return beats * KW_TICKS_PER_QUARTER;
    }
    return kTicks[index];
}

// Goes through the units from the longest down and takes the first one shorter than the length.
// With a measure of four quarters, 36864 ticks become 1.5 quarter notes, as 24576 is the first
// unit below it. Lengths of 1024 ticks or less are given in 64th note triplets, so 512 becomes
// 0.5. An empty or negative length is offered as one measure.
void TvDlg_LengthUnit(LONGLONG ticks, LONG* unit, double* value) {
    if (ticks <= 0) {
        *unit = 0;
        *value = 1.0;
        return;
    }
    for (LONG i = 0; i <= 10; ++i)
        if (TvDlg_UnitTicks(i) < ticks) {
            *unit = i;
            *value = double(ticks) / double(TvDlg_UnitTicks(i));
            return;
        }
    *unit = 10;
    *value = double(ticks) / 1024.0;
}

// Microseconds a quarter note: 120 BPM gives 500000. A value of 0 or less gives 0, which in a
// tempo change means that there is no tempo.
DWORD TvDlg_TempoOfBpm(double bpm) {
    return bpm > 0 ? DWORD(std::lround(60000000.0 / bpm)) : 0;
}

// Starts from the tempo bar's range and widens it to the slowest and fastest tempo in the project.
// A bar range of 60 to 200 with a project running from 50 to 180 would give 50000 to 200000.
// Without a project, or when its range cannot be read, the bar's range is used alone.
void TvDlg_TempoSpinRange(tKWPROJECT* project, LONG* low, LONG* high) {
    double lo = 0, hi = 0;
    TempoBar_TempoRange(&lo, &hi);
    LONG pl = 0, ph = 0;
    if (project && SUCCEEDED(TempoMap_GetBpmRange(&project->tempoMap, &pl, &ph))) {
        lo = std::min(lo, double(pl));
        hi = std::max(hi, double(ph));
    }
    *low = LONG(std::lround(lo * 1000.0));
    *high = LONG(std::lround(hi * 1000.0));
}

// Stretching by a ratio divides the tempo by it, so the fastest tempo limits the shortening and
// the slowest the lengthening. For 60 s at a steady 120 BPM, the shortest is 60 x 120 / 300 = 24 s
// and the longest 60 x 120 / 40 = 180 s. Returns 1, with the outputs untouched, when a length or
// tempo is not positive.
int TvDlg_FitBounds(LONGLONG length, double lowBpm, double highBpm, LONGLONG* shortest, LONGLONG* longest) {
    if (length <= 0 || lowBpm <= 0 || highBpm <= 0) return 1;
    *longest = LONGLONG(double(length) * lowBpm * 0.025);
    *shortest = LONGLONG(double(length) * highBpm / 300.0);
    return 0;
}

// Returns 0 when the wanted length fits, 2 when it was held to a bound and 1 when no ratio exists.
// With length 1000 and bounds 400 to 3000, a wanted 300 gives ratio 0.4, bounded 400 and the
// result 2. bounded may be null and is left alone on 1.
int TvDlg_FitRatio(LONGLONG length, LONGLONG shortest, LONGLONG longest, LONGLONG wanted, double* ratio,
                   LONGLONG* bounded) {
    *ratio = 0.0;
    if (wanted <= 0 || length <= 0) return 1;
    double r = double(wanted) / double(length);
    const double low = double(shortest) / double(length), high = double(longest) / double(length);
    int outside = 0;
    if (r < low) {
        r = low;
        outside = 2;
    } else if (r > high) {
        r = high;
        outside = 2;
    }
    *ratio = r;
    if (bounded) *bounded = LONGLONG(double(length) * r);
    return outside;
}

// The caller's flag says "end to end" while the dialog's says "evenly spaced", so it is inverted
// on the way in and again on the way out. The start values are held to their ranges first. Returns
// 0 on OK; otherwise 1, and the caller's values stay as they were.
int TvEdit_PasteRepeatDlg(HWND parent, LONG* count, double* spacingTicks, LONG* endToEnd, LONG* unitIndex) {
    PasteRepeatDlgData d{};
    d.count = std::max<LONG>(*count, 0);
    d.spacingTicks = std::max(*spacingTicks, 0.0);
    d.evenSpacing = *endToEnd ? 0 : 1;
    d.unitIndex = std::clamp<LONG>(*unitIndex, 0, 8);
    static const tKWDLGITEMDESC items[] = {
        {kDlgChild, 0, 7, 9, 60, 8, 0xFFFF, kDlgStaticClass, "Number of times:"},
        {kDlgChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 70, 7, 40, 12, kEditCount, kDlgEditClass, nullptr},
        {kDlgChild | WS_TABSTOP | BS_AUTORADIOBUTTON | WS_GROUP, 0, 7, 26, 120, 10, kRadioEndToEnd, kDlgButtonClass,
         "Paste end to end"},
        {kDlgChild | WS_TABSTOP | BS_AUTORADIOBUTTON, 0, 7, 40, 60, 10, kRadioEven, kDlgButtonClass, "Space evenly:"},
        {kDlgChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 70, 38, 40, 12, kEditSpacing, kDlgEditClass, nullptr},
        {kDlgChild | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 115, 38, 100, 120, kComboUnit, kDlgComboClass, nullptr},
        {kDlgChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 110, 62, 50, 14, IDOK, kDlgButtonClass, "OK"},
        {kDlgChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 165, 62, 50, 14, IDCANCEL, kDlgButtonClass, "Cancel"},
    };
    const INT_PTR r = RunEditDialog(parent, "Paste Repeat", 222, 84, items, WORD(std::size(items)), &kPasteRepeatOps, &d);
    if (r != IDOK) return 1;
    *count = d.count;
    *spacingTicks = d.spacingTicks;
    *endToEnd = d.evenSpacing ? 0 : 1;
    *unitIndex = d.unitIndex;
    return 0;
}

// Shares its logic with the fit dialog and differs in the text rules: here the time is read and
// written in the view's musical time, which is why the view is the context.
int TvEdit_InsertTimeDlg(HWND parent, TrackViewWnd* view, LONGLONG* length) {
    TimeDlgData d{*length, {MusicalText, MusicalParse, view}, kEditInsert};
    static const tKWDLGITEMDESC items[] = {
        {kDlgChild, 0, 7, 9, 60, 8, 0xFFFF, kDlgStaticClass, "&Amount:"},
        {kDlgChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 70, 7, 70, 12, kEditInsert, kDlgEditClass, nullptr},
        {kDlgChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 35, 28, 50, 14, IDOK, kDlgButtonClass, "OK"},
        {kDlgChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 90, 28, 50, 14, IDCANCEL, kDlgButtonClass, "Cancel"},
    };
    const INT_PTR r = RunEditDialog(parent, "Insert Time", 148, 50, items, WORD(std::size(items)), &kTimeOps, &d);
    if (r != IDOK) return 1;
    *length = d.value;
    return 0;
}

// Returns 0 with the ratio of new to old length, or 1 with the ratio at 0. The bounds are worked
// out before the dialog opens, because its label names them, but they are applied after OK, so the
// user may type a time beyond them.
int TvEdit_FitToTimeDlg(HWND parent, LONGLONG length, double* ratio) {
    *ratio = 0.0;
    tKWPROJECT* p = Project_GetCurrent();
    LONG low = 0, high = 0;
    if (!p || FAILED(TempoMap_GetBpmRange(&p->tempoMap, &low, &high))) return 1;
    FitDlgData fit{};
    if (TvDlg_FitBounds(length, double(low), double(high), &fit.minLength, &fit.maxLength) != 0) return 1;
    char shortest[KW_PRINTF_MAXTEXT] = "", longest[KW_PRINTF_MAXTEXT] = "";
    ClockText(nullptr, fit.minLength, shortest, sizeof shortest);
    ClockText(nullptr, fit.maxLength, longest, sizeof longest);
    char label[2 * KW_PRINTF_MAXTEXT + 40];
    std::snprintf(label, sizeof label, "&New length (%s to %s):", shortest, longest);
    // This array is not static, unlike those of the other dialogs, because its label is a local
    // text that is built anew for each call.
    const tKWDLGITEMDESC items[] = {
        {kDlgChild, 0, 7, 9, 200, 8, kLabelLength, kDlgStaticClass, label},
        {kDlgChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 7, 21, 80, 12, kEditLength, kDlgEditClass, nullptr},
        {kDlgChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 100, 42, 50, 14, IDOK, kDlgButtonClass, "OK"},
        {kDlgChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 155, 42, 50, 14, IDCANCEL, kDlgButtonClass, "Cancel"},
    };
    TimeDlgData d{length, kClockText, kEditLength};
    const INT_PTR r = RunEditDialog(parent, "Fit to Time", 212, 64, items, WORD(std::size(items)), &kTimeOps, &d);
    if (r != IDOK) return 1;
    fit.newLength = d.value;
    LONGLONG bounded = 0;
    const int outside = TvDlg_FitRatio(length, fit.minLength, fit.maxLength, fit.newLength, ratio, &bounded);
    // The length was already found positive by TvDlg_FitBounds, so this result means that the
    // typed time was 0, negative or could not be read.
    if (outside == 1) {
        MessageBoxA(parent,
                    "The project cannot be fit to the specified time as it requires a tempo out of the allowed range.",
                    "Fit to Time", MB_OK | MB_ICONINFORMATION);
        return 1;
    }
    if (outside == 2) {
        char wanted[KW_PRINTF_MAXTEXT] = "", held[KW_PRINTF_MAXTEXT] = "";
        ClockText(nullptr, fit.newLength, wanted, sizeof wanted);
        ClockText(nullptr, bounded, held, sizeof held);
        char text[3 * KW_PRINTF_MAXTEXT + 200];
        std::snprintf(text, sizeof text,
                      "The project cannot be fit to %s without exceeding allowed tempo.\n\nIf you choose to "
                      "continue, the length will be set to %s.\n\nWould you like to continue?",
                      wanted, held);
        // FitRatio has already stored the bounded ratio, so going on needs no more work, while a
        // refusal has to clear it again.
        if (MessageBoxA(parent, text, "Fit to Time", MB_YESNO | MB_ICONINFORMATION) != IDYES) {
            *ratio = 0.0;
            return 1;
        }
    }
    return 0;
}

// The result is rounded to whole ticks: 0.333 of a quarter note triplet is 5455.87 and becomes
// 5456. On a cancel the caller's length stays as it was.
int TvEdit_NoteLengthDlg(HWND parent, LONGLONG* lengthTicks) {
    LengthDlgData d{};
    d.value = double(*lengthTicks);
    static const tKWDLGITEMDESC items[] = {
        {kDlgChild, 0, 7, 9, 40, 8, 0xFFFF, kDlgStaticClass, "&Length:"},
        {kDlgChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 50, 7, 45, 12, kEditLengthValue, kDlgEditClass, nullptr},
        {kDlgChild | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 100, 7, 100, 140, kComboLength, kDlgComboClass, nullptr},
        {kDlgChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 95, 30, 50, 14, IDOK, kDlgButtonClass, "OK"},
        {kDlgChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 150, 30, 50, 14, IDCANCEL, kDlgButtonClass, "Cancel"},
    };
    const INT_PTR r = RunEditDialog(parent, "Custom Length", 208, 52, items, WORD(std::size(items)), &kLengthOps, &d);
    if (parent) SetFocus(parent);
    if (r != IDOK) return 1;
    *lengthTicks = LONGLONG(d.resultTicks + 0.5);
    return 0;
}

// With a null out the dialog is not shown and the call counts as cancelled. The dialog edits a
// copy, and out is written after OK alone.
HRESULT TvEdit_TimeSignatureDlg(HWND parent, DWORD timeSig, DWORD* out) {
    if (!out) return kDlgCancelled;
    DWORD sig = timeSig;
    static const tKWDLGITEMDESC items[] = {
        {kDlgChild, 0, 7, 9, 50, 8, 0xFFFF, kDlgStaticClass, "&Beats:"},
        {kDlgChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_NUMBER, 0, 70, 7, 30, 12, kEditBeats, kDlgEditClass, nullptr},
        {kDlgChild, 0, 7, 26, 50, 8, 0xFFFF, kDlgStaticClass, "Beat &value:"},
        {kDlgChild | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 70, 24, 40, 100, kComboBeatValue, kDlgComboClass, nullptr},
        {kDlgChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 20, 46, 50, 14, IDOK, kDlgButtonClass, "OK"},
        {kDlgChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 75, 46, 50, 14, IDCANCEL, kDlgButtonClass, "Cancel"},
    };
    const INT_PTR r = RunEditDialog(parent, "Time Signature", 132, 68, items, WORD(std::size(items)), &kTimeSigOps, &sig);
    if (parent) SetFocus(parent);
    if (r != IDOK) return kDlgCancelled;
    *out = sig;
    return S_OK;
}

int TvEdit_TempoChangeDlg(TrackViewWnd* view, LONG index, int withUndo) {
    // Only one is open: asking again closes it.
    if (g_tempoDialog) {
        // EndDialog makes the modal loop of the earlier call finish with IDCANCEL. That call then
        // clears g_tempoDialog itself, so it is not cleared here.
        EndDialog(g_tempoDialog, IDCANCEL);
        return kDlgCancelled;
    }
    tKWPROJECT* p = view ? (view->project ? view->project : Project_GetCurrent()) : nullptr;
    const KwTrel_TempoEvent* c = p ? TempoMap_GetChange(&p->tempoMap, index) : nullptr;
    if (!c) return kDlgCancelled;
    TempoChangeDlgData d{};
    d.view = view;
    d.index = index;
    d.withUndo = withUndo;
    // A copy is kept because the modal loop goes on handling messages, so a pointer into the tempo
    // map might not stay valid while the dialog is open.
    d.change = *c;
    TvDlg_TempoSpinRange(p, &d.spinMin, &d.spinMax);
    static const tKWDLGITEMDESC items[] = {
        {kDlgChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 8, 60, 10, kCheckTempo, kDlgButtonClass, "&Tempo:"},
        {kDlgChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 75, 7, 50, 12, kEditTempo, kDlgEditClass, nullptr},
        {kDlgChild, 0, 130, 9, 20, 8, 0xFFFF, kDlgStaticClass, "BPM"},
        {kDlgChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 26, 60, 10, kCheckKey, kDlgButtonClass, "&Key:"},
        {kDlgChild | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 75, 24, 75, 140, kComboKey, kDlgComboClass, nullptr},
        {kDlgChild | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 7, 44, 65, 10, kCheckSig, kDlgButtonClass, "Time &signature:"},
        {kDlgChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL | ES_NUMBER, 0, 75, 43, 25, 12, kEditBeats, kDlgEditClass, nullptr},
        {kDlgChild, 0, 104, 45, 6, 8, 0xFFFF, kDlgStaticClass, "/"},
        {kDlgChild | WS_TABSTOP | CBS_DROPDOWNLIST | WS_VSCROLL, 0, 112, 42, 38, 100, kComboBeatValue, kDlgComboClass, nullptr},
        {kDlgChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 45, 66, 50, 14, IDOK, kDlgButtonClass, "OK"},
        {kDlgChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 100, 66, 50, 14, IDCANCEL, kDlgButtonClass, "Cancel"},
    };
    HWND owner = view->hwnd ? GetAncestor(view->hwnd, GA_ROOT) : nullptr;
    const INT_PTR r = RunEditDialog(owner, "Tempo, Key and Time Signature", 158, 88, items, WORD(std::size(items)),
                                    &kTempoOps, &d);
    // Cleared before the results are looked at, so that no path out leaves the handle of a
    // destroyed window behind. A stale handle would make the next call try to close it and not
    // open a dialog.
    g_tempoDialog = nullptr;
    if (r == -1) return kDlgNotCreated;
    if (r != IDOK) return kDlgCancelled;
    // Unchanged: nothing is written and no step recorded.
    TempoBar_ApplyEdit(view, index, d.result, withUndo);
    return S_OK;
}
