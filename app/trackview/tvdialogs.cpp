// The small modal dialogs of the edit commands: paste repeat (how many copies and how far
// apart), insert time (how much) and fit to time (the project's new length, held to what the
// tempo range allows). Templates are built in memory; UI thread.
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
#include "kernel/foundation/dlgtemplate.h"
#include "kernel/foundation/winutil.h"
#include "platform/controls_list.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/window.h"

namespace {

constexpr WORD kEditCount = 1129, kEditSpacing = 1130, kComboUnit = 1076, kRadioEndToEnd = 1134, kRadioEven = 1136;
constexpr WORD kEditLength = 1000, kLabelLength = 1001, kEditInsert = 1129;
const LPCSTR kDlgButtonClass = MAKEINTRESOURCEA(0x80), kDlgEditClass = MAKEINTRESOURCEA(0x81), kDlgStaticClass = MAKEINTRESOURCEA(0x82),
                 kDlgComboClass = MAKEINTRESOURCEA(0x85);
constexpr DWORD kDlgChild = WS_CHILD | WS_VISIBLE;

const char* const kUnitNames[] = {"Measures",          "Quarter Notes",    "Quarter Note Triplets", "8th Notes",
                                  "8th Note Triplets", "16th Notes",       "16th Note Triplets",    "32nd Notes",
                                  "32nd Note Triplets", "64th Notes",      "64th Note Triplets"};

INT_PTR RunEditDialog(HWND parent, const char* caption, short cx, short cy, const tKWDLGITEMDESC* items, WORD count,
                  DLGPROC proc, LPARAM data) {
    const tKWDLGDESC desc = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
                             0, count, 0, 0, cx, cy, 0, 0, caption, 8, nullptr};
    DLGTEMPLATE* t = KwCreateDialogTemplate(nullptr, &desc, items);
    if (!t) return -1;
    const INT_PTR r = DialogBoxIndirectParamA(nullptr, t, parent, proc, data);
    HGLOBAL block = GlobalHandle(t);
    GlobalUnlock(block);
    GlobalFree(block);
    return r;
}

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

// --- Paste repeat ---
struct PasteRepeatDlgData {
    LONG count;
    double spacingTicks;
    LONG evenSpacing;
    LONG unitIndex;
    HWND hwnd;
    double spacingValue;
};

void EnableSpacing(HWND dialog, bool on) {
    for (int id : {kEditSpacing, kComboUnit}) EnableWindow(GetDlgItem(dialog, id), on);
}

INT_PTR CALLBACK PasteRepeatProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* d = reinterpret_cast<PasteRepeatDlgData*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        d = reinterpret_cast<PasteRepeatDlgData*>(lParam);
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        d->hwnd = dialog;
        KwWndCenter(dialog, GetDesktopWindow(), POINT{0, 0}, 0x8001);
        HWND combo = GetDlgItem(dialog, kComboUnit);
        for (LONG i = 0; i <= 8; ++i) {
            const LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(kUnitNames[i]));
            SendMessageA(combo, CB_SETITEMDATA, WPARAM(at), i);
        }
        SendMessageA(combo, CB_SETCURSEL, WPARAM(d->unitIndex), 0);
        WriteDlgNumber(dialog, kEditCount, "%.0f", double(d->count));
        d->spacingValue = d->spacingTicks / double(TvDlg_UnitTicks(d->unitIndex));
        WriteDlgNumber(dialog, kEditSpacing, "%.3f", d->spacingValue);
        CheckDlgButton(dialog, kRadioEndToEnd, d->evenSpacing ? BST_UNCHECKED : BST_CHECKED);
        CheckDlgButton(dialog, kRadioEven, d->evenSpacing ? BST_CHECKED : BST_UNCHECKED);
        EnableSpacing(dialog, d->evenSpacing != 0);
        return TRUE;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kRadioEndToEnd:
        case kRadioEven:
            d->evenSpacing = IsDlgButtonChecked(dialog, kRadioEven) == BST_CHECKED;
            EnableSpacing(dialog, d->evenSpacing != 0);
            return TRUE;
        case kEditCount:
            if (HIWORD(wParam) == EN_KILLFOCUS) {
                d->count = TvDlg_ClampRepeatCount(ReadDlgNumber(dialog, kEditCount));
                WriteDlgNumber(dialog, kEditCount, "%.0f", double(d->count));
            }
            return TRUE;
        case kEditSpacing:
            if (HIWORD(wParam) == EN_KILLFOCUS) {
                d->spacingValue = TvDlg_ClampSpacing(ReadDlgNumber(dialog, kEditSpacing));
                WriteDlgNumber(dialog, kEditSpacing, "%.3f", d->spacingValue);
            }
            return TRUE;
        case IDOK: {
            d->count = TvDlg_ClampRepeatCount(ReadDlgNumber(dialog, kEditCount));
            d->spacingValue = TvDlg_ClampSpacing(ReadDlgNumber(dialog, kEditSpacing));
            const LRESULT sel = SendDlgItemMessageA(dialog, kComboUnit, CB_GETCURSEL, 0, 0);
            d->unitIndex = sel >= 0 ? LONG(SendDlgItemMessageA(dialog, kComboUnit, CB_GETITEMDATA, WPARAM(sel), 0)) : 0;
            d->spacingTicks = double(TvDlg_UnitTicks(d->unitIndex)) * d->spacingValue;
            d->evenSpacing = IsDlgButtonChecked(dialog, kRadioEven) == BST_CHECKED;
            EndDialog(dialog, 1);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dialog, 2);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

// --- Fit to time and insert time ---
struct FitDlgData {
    HWND hwnd;
    LONGLONG newLength;  // 100-ns units
    LONGLONG minLength;
    LONGLONG maxLength;
};

INT_PTR CALLBACK FitProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* d = reinterpret_cast<FitDlgData*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        d = reinterpret_cast<FitDlgData*>(lParam);
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        d->hwnd = dialog;
        KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
        char label[128];
        std::snprintf(label, sizeof label, "&New length (%.3f s to %.3f s):", double(d->minLength) / 1e7,
                      double(d->maxLength) / 1e7);
        SetDlgItemTextA(dialog, kLabelLength, label);
        WriteDlgNumber(dialog, kEditLength, "%.3f", double(d->newLength) / 1e7);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kEditLength && HIWORD(wParam) == EN_KILLFOCUS) {
            d->newLength = LONGLONG(std::llround(ReadDlgNumber(dialog, kEditLength) * 1e7));
            return TRUE;
        }
        if (LOWORD(wParam) == IDOK) {
            d->newLength = LONGLONG(std::llround(ReadDlgNumber(dialog, kEditLength) * 1e7));
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 2);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK InsertProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* length = reinterpret_cast<LONGLONG*>(GetWindowLongPtrA(dialog, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        SetWindowLongPtrA(dialog, DWLP_USER, lParam);
        length = reinterpret_cast<LONGLONG*>(lParam);
        KwWndCenter(dialog, GetParent(dialog), POINT{0, 0}, 0x8001);
        char text[64];
        TempoMap_FormatTicksAsMbt(*length, text, sizeof text);
        SetDlgItemTextA(dialog, kEditInsert, text);
        return TRUE;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            // Beats of the quarter note, as typed (measures.beats.ticks read as beats here).
            const double beats = ReadDlgNumber(dialog, kEditInsert);
            *length = LONGLONG(std::llround(beats * double(KW_TICKS_PER_QUARTER)));
            EndDialog(dialog, 1);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, 2);
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

LONGLONG TvDlg_UnitTicks(LONG index) {
    static const LONGLONG kTicks[] = {0, 24576, 16384, 12288, 8192, 6144, 4096, 3072, 2048, 1536, 1024};
    if (index <= 0 || index > 10) {
        // A measure of the default time signature (beats per measure in its high word).
        const DWORD sig = DWORD(Prefs_Get()->defaultTimeSignature);
        const LONGLONG beats = (sig >> 16) ? LONGLONG(sig >> 16) : 4;
        return beats * KW_TICKS_PER_QUARTER;
    }
    return kTicks[index];
}

LONG TvDlg_ClampRepeatCount(double typed) {
    const LONG maximum = std::max<LONG>(Prefs_Get()->pasteRepeatMaximumCount, 1);
    if (!(typed > 0)) return 1;
    return typed > double(maximum) ? maximum : LONG(typed);
}

double TvDlg_ClampSpacing(double typed) {
    if (!(typed >= 1.0)) return 1.0;
    return std::min(typed, 65536.0);
}

int TvDlg_FitBounds(LONGLONG length, double lowBpm, double highBpm, LONGLONG* shortest, LONGLONG* longest) {
    if (length <= 0 || lowBpm <= 0 || highBpm <= 0) return 1;
    *longest = LONGLONG(double(length) * lowBpm * 0.025);
    *shortest = LONGLONG(double(length) * highBpm / 300.0);
    return 0;
}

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
    const INT_PTR r = RunEditDialog(parent, "Paste Repeat", 222, 84, items, WORD(std::size(items)), PasteRepeatProc,
                                reinterpret_cast<LPARAM>(&d));
    if (r != 1) return 1;
    *count = d.count;
    *spacingTicks = d.spacingTicks;
    *endToEnd = d.evenSpacing ? 0 : 1;
    *unitIndex = d.unitIndex;
    return 0;
}

int TvEdit_InsertTimeDlg(HWND parent, HWND, LONGLONG* length) {
    LONGLONG value = *length;
    static const tKWDLGITEMDESC items[] = {
        {kDlgChild, 0, 7, 9, 70, 8, 0xFFFF, kDlgStaticClass, "Amount (beats):"},
        {kDlgChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 80, 7, 60, 12, kEditInsert, kDlgEditClass, nullptr},
        {kDlgChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 35, 28, 50, 14, IDOK, kDlgButtonClass, "OK"},
        {kDlgChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 90, 28, 50, 14, IDCANCEL, kDlgButtonClass, "Cancel"},
    };
    const INT_PTR r = RunEditDialog(parent, "Insert Time", 148, 50, items, WORD(std::size(items)), InsertProc,
                                reinterpret_cast<LPARAM>(&value));
    if (r != 1) return 1;
    *length = value;
    return 0;
}

int TvEdit_FitToTimeDlg(HWND parent, LONGLONG length, double* ratio) {
    *ratio = 0.0;
    tKWPROJECT* p = Project_GetCurrent();
    LONG low = 0, high = 0;
    if (!p || FAILED(TempoMap_GetBpmRange(&p->tempoMap, &low, &high))) return 1;
    FitDlgData d{};
    d.newLength = length;
    if (TvDlg_FitBounds(length, double(low), double(high), &d.minLength, &d.maxLength) != 0) return 1;
    static const tKWDLGITEMDESC items[] = {
        {kDlgChild, 0, 7, 9, 200, 8, kLabelLength, kDlgStaticClass, nullptr},
        {kDlgChild | WS_TABSTOP | WS_BORDER | ES_AUTOHSCROLL, 0, 7, 21, 80, 12, kEditLength, kDlgEditClass, nullptr},
        {kDlgChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 100, 42, 50, 14, IDOK, kDlgButtonClass, "OK"},
        {kDlgChild | WS_TABSTOP | BS_PUSHBUTTON, 0, 155, 42, 50, 14, IDCANCEL, kDlgButtonClass, "Cancel"},
    };
    const INT_PTR r = RunEditDialog(parent, "Fit to Time", 212, 64, items, WORD(std::size(items)), FitProc,
                                reinterpret_cast<LPARAM>(&d));
    if (r != 1) return 1;
    LONGLONG bounded = 0;
    const int outside = TvDlg_FitRatio(length, d.minLength, d.maxLength, d.newLength, ratio, &bounded);
    if (outside == 1) {
        MessageBoxA(parent,
                    "The project cannot be fit to the specified time as it requires a tempo out of the allowed range.",
                    "Fit to Time", MB_OK | MB_ICONINFORMATION);
        return 1;
    }
    if (outside == 2) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "The project cannot be fit to %.3f s without exceeding allowed tempo.\n\nIf you choose to "
                      "continue, the length will be set to %.3f s.\n\nWould you like to continue?",
                      double(d.newLength) / 1e7, double(bounded) / 1e7);
        if (MessageBoxA(parent, text, "Fit to Time", MB_YESNO | MB_ICONINFORMATION) != IDYES) {
            *ratio = 0.0;
            return 1;
        }
    }
    return 0;
}
