// ChooseColorA: a dialog of our own with 48 basic colours and the caller's 16 custom colours as
// swatches (owner-drawn buttons: clicks, Tab and arrow keys reach them), and, when fully open,
// the current colour's preview with its red, green and blue values and hue, saturation and
// luminosity (0-240) in fields that follow each other, plus "Add to Custom Colors". A hook,
// when enabled, sees the dialog's messages first. Load: one dialog at a time.
#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/commdlg.h"
#include "platform/menu.h"
#include "platform/src/cdlg_internal.h"
#include "platform/src/ctl_common.h"

namespace kwplat::cdlg {
namespace {

// The numbering carries meaning: the six fields run without a gap from kHue to kBlue, so ColorProc
// recognises them with one range test.
constexpr int kHue = 703, kSat = 704, kLum = 705, kRed = 706, kGreen = 707, kBlue = 708, kPreview = 709;
// The 48 basic swatches take ids 720 to 767 and the custom ones follow at 768 to 783, so one range
// covers them all and `selected >= kFirstCustom` tells a custom swatch from a basic one.
constexpr int kAdd = 712, kDefine = 719, kFirstBasic = 720, kFirstCustom = 768;
constexpr int kBasicCount = 48, kCustomCount = 16;
// Sizes in dialog units, turned into pixels with MapDialogRect where the window is resized.
constexpr int kNarrowWidth = 150, kWideWidth = 300, kHeight = 190;

// Indexed by swatch id minus kFirstBasic and laid out eight to a row: id 728 is entry 8, pure red,
// at the start of the second row.
constexpr COLORREF kBasic[kBasicCount] = {
    RGB(255, 128, 128), RGB(255, 255, 128), RGB(128, 255, 128), RGB(0, 255, 128),
    RGB(128, 255, 255), RGB(0, 128, 255),   RGB(255, 128, 192), RGB(255, 128, 255),
    RGB(255, 0, 0),     RGB(255, 255, 0),   RGB(128, 255, 0),   RGB(0, 255, 64),
    RGB(0, 255, 255),   RGB(0, 128, 192),   RGB(128, 128, 192), RGB(255, 0, 255),
    RGB(128, 64, 64),   RGB(255, 128, 64),  RGB(0, 255, 0),     RGB(0, 128, 128),
    RGB(0, 64, 128),    RGB(128, 128, 255), RGB(128, 0, 64),    RGB(255, 0, 128),
    RGB(128, 0, 0),     RGB(255, 128, 0),   RGB(0, 128, 0),     RGB(0, 128, 64),
    RGB(0, 0, 255),     RGB(0, 0, 160),     RGB(128, 0, 128),   RGB(128, 0, 255),
    RGB(64, 0, 0),      RGB(128, 64, 0),    RGB(0, 64, 0),      RGB(0, 64, 64),
    RGB(0, 0, 128),     RGB(0, 0, 64),      RGB(64, 0, 64),     RGB(64, 0, 128),
    RGB(0, 0, 0),       RGB(128, 128, 0),   RGB(128, 128, 64),  RGB(128, 128, 128),
    RGB(64, 128, 128),  RGB(192, 192, 192), RGB(64, 64, 64),    RGB(255, 255, 255),
};

// Lives on the stack of ChooseColorA while the dialog runs and is found through a window property.
// `custom` is a working copy that goes back to the caller on OK.
struct ColorDialog {
    CHOOSECOLORA* cc = nullptr;
    COLORREF current = 0;
    COLORREF custom[kCustomCount] = {};
    int selected = -1;    // the swatch id showing the current colour, -1 when none
    int nextCustom = 0;   // where "Add to Custom Colors" goes when no custom swatch is chosen
    bool updating = false;  // fields being written by the dialog: their EN_CHANGE is ignored
    bool wide = false;
};

constexpr char kProp[] = "PlatformColorDialog";

// Hue, saturation and luminosity on the 0-240 scale (hue 0-239).
void ToHsl(COLORREF c, int* h, int* s, int* l) {
    int r = GetRValue(c), g = GetGValue(c), b = GetBValue(c);
    // Luminosity is the sum of the extremes, 0 to 510, scaled to 240 with rounding: pure red gives
    // (255 * 240 + 255) / 510 = 120.
    int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    *l = ((mx + mn) * 240 + 255) / 510;
    // Equal channels leave a spread of 0, which the divisions below could not take.
    if (mx == mn) {
        *s = 0;
        *h = 160;  // grey has no hue; the usual resting value
        return;
    }
    // Saturation is the spread divided by the largest spread possible at this lightness, which
    // shrinks towards black and white. For (255, 128, 128) the sum is 383 and the spread 127, the
    // limit is 510 - 383 = 127, and the result is 240.
    int d = mx - mn;
    *s = (mx + mn <= 255) ? (d * 240 + (mx + mn) / 2) / (mx + mn) : (d * 240 + (510 - mx - mn) / 2) / (510 - mx - mn);
    double hue;
    // The largest channel picks the third of the colour circle and the other two move the hue up
    // to one step either way. A step is 40 units: (0, 128, 255) gives 4 - 128/255 = 3.498, or 140.
    if (mx == r) hue = static_cast<double>(g - b) / d;
    else if (mx == g)
        hue = 2.0 + static_cast<double>(b - r) / d;
    else
        hue = 4.0 + static_cast<double>(r - g) / d;
    hue *= 40.0;
    // Red as the largest channel with more blue than green gives a negative hue: magenta comes out
    // as -40 and becomes 200. The remainder below folds a value rounded up to 240 back to 0.
    if (hue < 0) hue += 240.0;
    *h = static_cast<int>(hue + 0.5) % 240;
}

COLORREF FromHsl(int h, int s, int l) {
    // Hue stops at 239 because 240 would be the same point on the circle as 0.
    h = std::clamp(h, 0, 239), s = std::clamp(s, 0, 240), l = std::clamp(l, 0, 240);
    // Without saturation the hue plays no part and the channels are equal: luminosity 120 gives
    // (120 * 255 + 120) / 240 = 128.
    if (s == 0) {
        int v = (l * 255 + 120) / 240;
        return RGB(v, v, v);
    }
    double L = l / 240.0, S = s / 240.0;
    // `q` is the highest level a channel reaches and `p` the lowest. Hue 0, saturation 240,
    // luminosity 120 gives q = 1 and p = 0, and from them pure red.
    double q = L < 0.5 ? L * (1 + S) : L + S - L * S, p = 2 * L - q;
    // A channel's level along the circle: it climbs from p to q in the first sixth, stays at q up
    // to one half, falls back by two thirds and rests at p. The offsets of a third can leave 0 to
    // 1, so `t` is wrapped first.
    auto channel = [&](double t) {
        if (t < 0) t += 1;
        if (t > 1) t -= 1;
        double v = t < 1.0 / 6 ? p + (q - p) * 6 * t : t < 0.5 ? q : t < 2.0 / 3 ? p + (q - p) * (2.0 / 3 - t) * 6 : p;
        return static_cast<int>(v * 255 + 0.5);
    };
    double H = h / 240.0;
    return RGB(channel(H + 1.0 / 3), channel(H), channel(H - 1.0 / 3));
}

// An id outside both swatch ranges answers black.
COLORREF SwatchColor(const ColorDialog& cd, int id) {
    if (id >= kFirstBasic && id < kFirstBasic + kBasicCount) return kBasic[id - kFirstBasic];
    if (id >= kFirstCustom && id < kFirstCustom + kCustomCount) return cd.custom[id - kFirstCustom];
    return 0;
}

// `skip` is the field being typed in: rewriting it would disturb the user's text and caret. 0
// matches none of the fields, so they are all written.
void ShowValues(HWND dialog, ColorDialog& cd, int skip) {
    // SetDlgItemInt makes the edit send EN_CHANGE before it returns. Without this flag OnField
    // would take the rounded hue, saturation and luminosity as input and shift the colour.
    cd.updating = true;
    int h, s, l;
    ToHsl(cd.current, &h, &s, &l);
    const std::pair<int, int> values[] = {{kRed, GetRValue(cd.current)}, {kGreen, GetGValue(cd.current)},
                                          {kBlue, GetBValue(cd.current)}, {kHue, h},
                                          {kSat, s},                      {kLum, l}};
    for (auto [id, v] : values)
        if (id != skip) SetDlgItemInt(dialog, id, static_cast<UINT>(v), FALSE);
    cd.updating = false;
    InvalidateRect(GetDlgItem(dialog, kPreview), nullptr, TRUE);
}

void Select(HWND dialog, ColorDialog& cd, int id) {
    int old = cd.selected;
    cd.selected = id;
    cd.current = SwatchColor(cd, id);
    // The swatch chosen before loses its frame; -1 means there was none.
    if (old > 0) InvalidateRect(GetDlgItem(dialog, old), nullptr, TRUE);
    InvalidateRect(GetDlgItem(dialog, id), nullptr, TRUE);
    ShowValues(dialog, cd, 0);
}

// A typed value: red, green and blue move the colour; hue, saturation and luminosity too.
void OnField(HWND dialog, ColorDialog& cd, int id) {
    if (cd.updating) return;
    BOOL ok = FALSE;
    int v = static_cast<int>(GetDlgItemInt(dialog, id, &ok, FALSE));
    // An empty field yields no number and the colour stays, so the user can clear a field and type
    // anew.
    if (!ok) return;
    int r = GetRValue(cd.current), g = GetGValue(cd.current), b = GetBValue(cd.current);
    if (id == kRed || id == kGreen || id == kBlue) {
        // Too large a value is limited for the colour while the field keeps what was typed: 300 in
        // red counts as 255.
        v = std::clamp(v, 0, 255);
        (id == kRed ? r : id == kGreen ? g : b) = v;
        cd.current = RGB(r, g, b);
    } else {
        int h, s, l;
        // The other two values are computed afresh from the current colour, then one is replaced.
        // On a grey the saturation is 0, so a new hue alone leaves the colour as it is.
        ToHsl(cd.current, &h, &s, &l);
        (id == kHue ? h : id == kSat ? s : l) = std::clamp(v, 0, id == kHue ? 239 : 240);
        cd.current = FromHsl(h, s, l);
    }
    if (cd.selected > 0) {
        // The window is looked up before `selected` may be reset, since it has to be repainted
        // either way.
        HWND old = GetDlgItem(dialog, cd.selected);
        if (cd.selected < kFirstCustom) cd.selected = -1;  // a custom swatch stays the target of Add
        InvalidateRect(old, nullptr, TRUE);
    }
    ShowValues(dialog, cd, id);
}

// Paints the swatches and the preview alike; the preview takes the current colour because its id
// belongs to no swatch.
void DrawSwatch(const ColorDialog& cd, const DRAWITEMSTRUCT& di) {
    RECT r = di.rcItem;
    HBRUSH face = GetSysColorBrush(COLOR_BTNFACE);
    FillRect(di.hDC, &r, face);
    COLORREF color = di.CtlID == static_cast<UINT>(kPreview) ? cd.current : SwatchColor(cd, static_cast<int>(di.CtlID));
    bool chosen = static_cast<int>(di.CtlID) == cd.selected;
    if (chosen) FrameRect(di.hDC, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    RECT inner = r;
    InflateRect(&inner, -2, -2);
    // BF_ADJUST shrinks `inner` to the space within the sunken edge, so the colour fill below
    // leaves the edge visible.
    DrawEdge(di.hDC, &inner, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    HBRUSH fill = CreateSolidBrush(color);
    FillRect(di.hDC, &inner, fill);
    DeleteObject(fill);
    if (di.itemState & ODS_FOCUS) {
        RECT f = r;
        InflateRect(&f, -1, -1);
        DrawFocusRect(di.hDC, &f);
    }
}

// The colour definition part (right of the narrow width) shows only in the wide form.
void ShowDefinitionPart(HWND dialog, bool show) {
    // The limit is converted with the dialog's own font, so it agrees with the control positions
    // at different font sizes.
    RECT narrow{0, 0, kNarrowWidth, 0};
    MapDialogRect(dialog, &narrow);
    for (HWND c = GetWindow(dialog, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(c, &r);
        POINT p{r.left, r.top};
        ScreenToClient(dialog, &p);
        // Judged by the left edge alone: the definition controls start at 160 units or more,
        // beyond the limit of 150, while the left part ends before it.
        if (p.x >= narrow.right) ShowWindow(c, show ? SW_SHOWNA : SW_HIDE);
    }
}

void Widen(HWND dialog, ColorDialog& cd) {
    // Widening happens once and there is no way back; a second call would add the width again.
    if (cd.wide) return;
    cd.wide = true;
    ShowDefinitionPart(dialog, true);
    // Just the 150 units of difference are converted and added to the outer width, so the frame
    // needs no calculation.
    RECT du{0, 0, kWideWidth - kNarrowWidth, 0};
    MapDialogRect(dialog, &du);
    RECT wr;
    GetWindowRect(dialog, &wr);
    SetWindowPos(dialog, nullptr, 0, 0, wr.right - wr.left + du.right, wr.bottom - wr.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EnableWindow(GetDlgItem(dialog, kDefine), FALSE);
}

INT_PTR ColorProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* cd = static_cast<ColorDialog*>(GetPropA(dialog, kProp));
    if (msg == WM_INITDIALOG) {
        // The record arrives as the creation parameter. Messages that come before this one find no
        // property and are left to the default handling.
        cd = reinterpret_cast<ColorDialog*>(lParam);
        SetPropA(dialog, kProp, reinterpret_cast<HANDLE>(cd));
        for (int id : {kRed, kGreen, kBlue}) SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, 3, 0);
        for (int id : {kHue, kSat, kLum}) SendDlgItemMessageA(dialog, id, EM_LIMITTEXT, 3, 0);
        if (cd->cc->Flags & CC_PREVENTFULLOPEN) EnableWindow(GetDlgItem(dialog, kDefine), FALSE);
        if (!(cd->cc->Flags & CC_SHOWHELP)) ShowWindow(GetDlgItem(dialog, pshHelp), SW_HIDE);
        for (int i = 0; i < kBasicCount; ++i)
            if (kBasic[i] == cd->current) cd->selected = kFirstBasic + i;
        // The custom swatches are searched when no basic one matches. There is no early exit, so
        // among equal custom colours the last is chosen.
        if (cd->selected < 0)
            for (int i = 0; i < kCustomCount; ++i)
                if (cd->custom[i] == cd->current) cd->selected = kFirstCustom + i;
        ShowValues(dialog, *cd, 0);
        // The template holds the controls of both parts, so the right part is hidden first and
        // Widen shows it again if the caller asked for the full form. CC_PREVENTFULLOPEN wins over
        // CC_FULLOPEN.
        ShowDefinitionPart(dialog, false);
        if ((cd->cc->Flags & CC_FULLOPEN) && !(cd->cc->Flags & CC_PREVENTFULLOPEN)) Widen(dialog, *cd);
        // The hook gets the caller's own record in lParam, not the internal one, and runs after
        // the controls have their values. Its answer is not used here.
        if (cd->cc->Flags & CC_ENABLEHOOK)
            cd->cc->lpfnHook(dialog, WM_INITDIALOG, wParam, reinterpret_cast<LPARAM>(cd->cc));
        HWND first = GetDlgItem(dialog, cd->selected > 0 ? cd->selected : kFirstBasic);
        kwplat::dlg::FocusControl(dialog, first);
        // FALSE keeps the focus just set; TRUE would let the dialog manager choose a control.
        return FALSE;
    }
    if (!cd) return FALSE;
    // A non-zero answer from the hook ends the handling of the message.
    if ((cd->cc->Flags & CC_ENABLEHOOK) && cd->cc->lpfnHook(dialog, msg, wParam, lParam)) return TRUE;
    switch (msg) {
        case WM_DRAWITEM: {
            auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (di) DrawSwatch(*cd, *di);
            return TRUE;
        }
        case WM_COMMAND: {
            int id = LOWORD(wParam), code = HIWORD(wParam);
            if (code == BN_CLICKED && id >= kFirstBasic && id < kFirstCustom + kCustomCount) {
                Select(dialog, *cd, id);
            } else if (code == EN_CHANGE && id >= kHue && id <= kBlue) {
                OnField(dialog, *cd, id);
            } else if (code == BN_CLICKED && id == kAdd) {
                // A chosen custom swatch is overwritten, otherwise the next one in turn. Id 770 is
                // slot 2 and makes slot 3 next; after slot 15 the count returns to 0.
                int slot = cd->selected >= kFirstCustom ? cd->selected - kFirstCustom : cd->nextCustom;
                cd->custom[slot] = cd->current;
                cd->nextCustom = (slot + 1) % kCustomCount;
                cd->selected = kFirstCustom + slot;
                for (int i = 0; i < kCustomCount; ++i) InvalidateRect(GetDlgItem(dialog, kFirstCustom + i), nullptr, TRUE);
            } else if (code == BN_CLICKED && id == kDefine) {
                Widen(dialog, *cd);
            } else if (code == BN_CLICKED && id == IDOK) {
                // The caller's colour and custom colours are written at this point, so Cancel
                // leaves both as they were.
                cd->cc->rgbResult = cd->current;
                std::copy(cd->custom, cd->custom + kCustomCount, cd->cc->lpCustColors);
                EndDialog(dialog, IDOK);
            } else if (code == BN_CLICKED && id == IDCANCEL) {
                EndDialog(dialog, IDCANCEL);
            } else {
                return FALSE;
            }
            return TRUE;
        }
        case WM_DESTROY: RemovePropA(dialog, kProp); return FALSE;
        default: return FALSE;
    }
}

TemplateBuilder MakeTemplate() {
    // Laid out in the wide form; the narrow form is the same dialog cut at the left part.
    TemplateBuilder t(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_3DLOOK, kNarrowWidth, kHeight,
                      "Color");
    constexpr DWORD swatch = BS_OWNERDRAW | WS_TABSTOP;
    t.Item(kStatic, "&Basic colors:", 0xFFFF, SS_LEFT, 6, 4, 140, 8);
    // Eight swatches to a row in steps of 17 by 14 units: number 10 is column 2, row 1, at x 40, y
    // 28. WS_GROUP on the first one alone makes the block a single group for the arrow keys.
    for (int i = 0; i < kBasicCount; ++i)
        t.Item(kButton, "", kFirstBasic + i, swatch | (i == 0 ? WS_GROUP : 0u), 6 + (i % 8) * 17, 14 + (i / 8) * 14, 16,
               13);
    t.Item(kStatic, "&Custom colors:", 0xFFFF, SS_LEFT, 6, 102, 140, 8);
    for (int i = 0; i < kCustomCount; ++i)
        t.Item(kButton, "", kFirstCustom + i, swatch | (i == 0 ? WS_GROUP : 0u), 6 + (i % 8) * 17, 112 + (i / 8) * 14,
               16, 13);
    t.Item(kButton, "&Define Custom Colors >>", kDefine, BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 6, 145, 138, 14)
        .Item(kButton, "OK", IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, 6, 166, 44, 14)
        .Item(kButton, "Cancel", IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 53, 166, 44, 14)
        .Item(kButton, "&Help", pshHelp, BS_PUSHBUTTON | WS_TABSTOP, 100, 166, 44, 14)
        .Item(kStatic, "Color", 0xFFFF, SS_LEFT, 160, 4, 60, 8)
        .Item(kButton, "", kPreview, BS_OWNERDRAW | WS_DISABLED, 160, 14, 60, 46);
    const struct {
        const char* label;
        int id, x, y;
    } fields[] = {{"Hu&e:", kHue, 160, 70},  {"&Sat:", kSat, 160, 86},   {"&Lum:", kLum, 160, 102},
                  {"&Red:", kRed, 228, 70},  {"&Green:", kGreen, 228, 86}, {"Bl&ue:", kBlue, 228, 102}};
    // Each label comes directly before its field, because a static's access key moves the focus to
    // the next control.
    for (const auto& f : fields)
        t.Item(kStatic, f.label, 0xFFFF, SS_RIGHT, f.x, f.y + 2, 26, 8)
            .Item(kEdit, "", f.id, ES_NUMBER | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP | WS_GROUP, f.x + 29, f.y, 24, 12);
    t.Item(kButton, "&Add to Custom Colors", kAdd, BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, 160, 145, 134, 14);
    return t;
}

}  // namespace
}  // namespace kwplat::cdlg

extern "C" {

BOOL ChooseColorA(LPCHOOSECOLORA cc) {
    using namespace kwplat::cdlg;
    SetError(0);
    if (!cc || cc->lStructSize < sizeof(CHOOSECOLORA)) {
        SetError(CDERR_STRUCTSIZE);
        return FALSE;
    }
    if (!cc->lpCustColors) {
        SetError(CDERR_INITIALIZATION);
        return FALSE;
    }
    if ((cc->Flags & CC_ENABLEHOOK) && !cc->lpfnHook) {
        SetError(CDERR_NOHOOK);
        return FALSE;
    }
    ColorDialog cd;
    cd.cc = cc;
    // Without CC_RGBINIT the start is black, whatever rgbResult holds. The mask drops the top
    // byte, which would keep the value from matching a swatch.
    cd.current = (cc->Flags & CC_RGBINIT) ? (cc->rgbResult & 0xFFFFFF) : RGB(0, 0, 0);
    std::copy(cc->lpCustColors, cc->lpCustColors + kCustomCount, cd.custom);
    TemplateBuilder t = MakeTemplate();
    // The window keeps a pointer to `cd`, which is valid because RunModal below does not return
    // before the dialog has ended.
    HWND dialog = kwplat::dlg::CreateIndirect(nullptr, t.Data(), t.Size(), cc->hwndOwner, ColorProc,
                                              reinterpret_cast<LPARAM>(&cd), true);
    if (!dialog) {
        SetError(CDERR_DIALOGFAILURE);
        return FALSE;
    }
    // Cancel gives FALSE with the extended error still 0, which is how a caller tells it from a
    // failure.
    return kwplat::dlg::RunModal(dialog, cc->hwndOwner) == IDOK;
}

}  // extern "C"
