// Drawing helpers (see uidraw.h).
#include "app/chrome/uidraw.h"

#include <cstring>

#include "app/chrome/skins.h"
#include "kernel/foundation/uilook.h"

// Paints pane frames, glyph buttons and centred labels into a device context the caller supplies,
// and plays the caption animation of panes. The painting helpers put back the text colours,
// alignment, font and brush they change, so a caller can go on with its own paint. The animation
// goes through one popup whose handle is the only state kept between calls: the first use makes
// it, later uses give it a new caption, and destroying it clears the handle so that the next use
// makes another.
void UiDraw_PatFrame(HDC dc, const RECT* r, int w, int h, DWORD rop) {
    const int width = r->right - r->left, height = r->bottom - r->top;
    // When opposite strips would touch or overlap, one fill covers all. With an inverting raster
    // operation, painting a pixel twice would undo it. For w = 3 and a width of 6, 6 >= 6 takes
    // this way.
    if (2 * w >= width || 2 * h >= height) {
        PatBlt(dc, r->left, r->top, width, height, rop);
        return;
    }
    PatBlt(dc, r->left, r->top, width, h, rop);
    PatBlt(dc, r->left, r->bottom - h, width, h, rop);
    // The side strips leave out the rows already painted, so no corner is painted twice: a 10 by
    // 10 frame with w = h = 2 gets sides 6 high.
    PatBlt(dc, r->left, r->top + h, w, height - 2 * h, rop);
    PatBlt(dc, r->right - w, r->top + h, w, height - 2 * h, rop);
}

void UiDraw_NoOp(void*, void*) {}

namespace {
HWND g_animation = nullptr;
}  // namespace

void UiDraw_AnimateWindowRect(HWND window, const char* caption, const RECT* source) {
    if (!window || !source) return;
    if (!g_animation || !IsWindow(g_animation))
        g_animation = CreateWindowExA(0, "Static", "", WS_POPUPWINDOW | WS_DLGFRAME, 0, 0, 0, 0, nullptr, nullptr,
                                      nullptr, nullptr);
    if (!g_animation) return;
    SetWindowTextA(g_animation, caption ? caption : "");
    RECT to;
    if (GetWindowRect(window, &to)) DrawAnimatedRects(g_animation, IDANI_CAPTION, source, &to);
}

void UiDraw_DestroyAnimationWindow() {
    if (g_animation && IsWindow(g_animation)) DestroyWindow(g_animation);
    g_animation = nullptr;
}

void UiDraw_ImageButton(HDC dc, const RECT* cell, int x, int y, int image, HIMAGELIST normal, HIMAGELIST hot, LPARAM,
                        BOOL enabled, BOOL isHot, BOOL pressed, BOOL checked) {
    const int gx = cell->left + x, gy = cell->top + y;
    if (!enabled) {
        // The embossed look: the glyph's mask in highlight one pixel down-right, then in shadow.
        IMAGELISTDRAWPARAMS p{};
        p.cbSize = sizeof p;
        p.himl = normal;
        p.i = image;
        p.hdcDst = dc;
        p.rgbBk = 0xFFFFFF;
        p.rgbFg = 0x000000;
        p.fStyle = ILD_MASK | ILD_ROP;
        p.dwRop = 0x00B8074A;
        const COLORREF text = SetTextColor(dc, 0x000000), back = SetBkColor(dc, 0xFFFFFF);
        // The highlight goes first so that the shadow pass lies over it where the two overlap.
        for (int pass = 0; pass < 2; ++pass) {
            HGDIOBJ old = SelectObject(dc, GetSysColorBrush(pass == 0 ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW));
            p.x = gx + (pass == 0 ? 1 : 0);
            p.y = gy + (pass == 0 ? 1 : 0);
            ImageList_DrawIndirect(&p);
            SelectObject(dc, old);
        }
        SetTextColor(dc, text);
        SetBkColor(dc, back);
        return;
    }
    RECT r = *cell;
    HIMAGELIST list = normal;
    bool sunken = false;
    if (checked) {
        if (HBRUSH pattern = KwGetUIBrush(10001)) {
            const COLORREF text = SetTextColor(dc, GetSysColor(COLOR_BTNHIGHLIGHT));
            const COLORREF back = SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            // The pattern starts at the cell's corner, so it looks the same wherever the button
            // stands.
            SetBrushOrgEx(dc, r.left, r.top, nullptr);
            FillRect(dc, &r, pattern);
            SetTextColor(dc, text);
            SetBkColor(dc, back);
            RECT inner{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
            FrameRect(dc, &inner, GetSysColorBrush(COLOR_BTNFACE));
            DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
        } else {
            DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_MIDDLE);
        }
        list = hot;
        sunken = true;
    } else if (pressed) {
        list = hot;
        DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT | BF_MIDDLE);
        sunken = true;
    } else if (isHot) {
        list = hot;
        // With one list for both states the glyph does not change, so the edge is what shows the
        // hot state. With two lists the skin decides.
        if (hot == normal || Skin_Get()->frameHotButtons) DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT | BF_MIDDLE);
    }
    if (!list) list = normal;
    ImageList_Draw(list, image, dc, gx + (sunken ? 1 : 0), gy + (sunken ? 1 : 0), ILD_NORMAL);
}

void UiDraw_CenteredLabel(HDC dc, const char* text, const RECT* rect) {
    const int n = static_cast<int>(std::strlen(text));
    HGDIOBJ oldFont = SelectObject(dc, KwGetUIFont(104));
    SIZE size{};
    GetTextExtentPoint32A(dc, text, n, &size);
    // Too narrow for the label in the normal font: the small one.
    if (rect->right - rect->left < size.cx + 2) {
        SelectObject(dc, KwGetUIFont(110));
        // Measured again because the vertical position below uses the text height.
        GetTextExtentPoint32A(dc, text, n, &size);
    }
    const UINT align = SetTextAlign(dc, TA_CENTER | TA_TOP);
    // TA_CENTER makes x the middle of the text. ETO_OPAQUE fills the whole rectangle with the
    // background colour, so no separate erase is needed.
    ExtTextOutA(dc, (rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2 - size.cy / 2, ETO_OPAQUE | ETO_CLIPPED,
                rect, text, static_cast<UINT>(n), nullptr);
    SetTextAlign(dc, align);
    SelectObject(dc, oldFont);
}
