// The "Static" class: text labels (alignment, no-prefix, ellipses), filled rectangles and
// frames (black, grey, white, etched), icons and bitmaps (STM_SETIMAGE / STM_SETICON), and
// owner-drawn statics. With SS_NOTIFY it reports clicks; otherwise the mouse passes through.
// Load: many per dialog; painted with the dialog, otherwise idle.
#include <cstring>

#include "platform/src/ctl_common.h"
#include "platform/src/resource_objects.h"

namespace kwplat::dlg {
namespace {

// Owns neither handle: WM_NCDESTROY frees just this struct, and STM_SETIMAGE hands the previous
// image back to the caller.
struct Static {
    HFONT font = nullptr;
    HANDLE image = nullptr;
    UINT imageType = IMAGE_ICON;
};

// The type is a number in the low style bits, not a set of flags, so it has to be masked out and
// compared whole.
UINT Kind(HWND hwnd) { return static_cast<UINT>(GetWindowLongA(hwnd, GWL_STYLE)) & SS_TYPEMASK; }

void DrawPackedDib(HDC dc, const std::vector<uint8_t>& dib, int x, int y) {
    if (dib.size() < sizeof(BITMAPINFOHEADER) || !kwplat::res::IsValidPackedDib(dib.data(), dib.size())) return;
    BITMAPINFOHEADER h;
    memcpy(&h, dib.data(), sizeof h);
    // The pixels follow the header and the colour table, plus 12 bytes of masks for BI_BITFIELDS.
    // A biClrUsed of 0 means a full table up to 8 bits: with a 40-byte header, 8 bits per pixel
    // gives 40 + 256 * 4 = 1064, and 24 bits gives 40.
    size_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? (1u << h.biBitCount) : 0);
    size_t offset = h.biSize + colours * 4 + (h.biCompression == BI_BITFIELDS ? 12 : 0);
    if (offset >= dib.size()) return;
    std::vector<uint8_t> header(dib.begin(), dib.begin() + static_cast<long>(offset));
    auto* info = reinterpret_cast<BITMAPINFO*>(header.data());
    // A negative height marks rows stored from the top; the drawing call wants the plain count,
    // while the header keeps the sign.
    LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(h.biWidth), static_cast<DWORD>(height), 0, 0, 0,
                      static_cast<UINT>(height), dib.data() + offset, info, DIB_RGB_COLORS);
}

// An icon: its colours converted through a 32-bit DIB section, then put on the target pixel by
// pixel so that the AND mask (when the icon has one) and the alpha of 32-bit colours leave
// what lies beneath showing.
void DrawIconDib(HDC dc, const std::vector<uint8_t>& dib, int x, int y) {
    kwplat::res::IconLayout lay;
    if (!kwplat::res::ReadIconLayout(dib.data(), dib.size(), &lay)) return;
    BITMAPINFOHEADER h;
    memcpy(&h, dib.data(), sizeof h);
    std::vector<uint8_t> header(dib.begin(), dib.begin() + static_cast<long>(lay.pixelOffset));
    auto* info = reinterpret_cast<BITMAPINFO*>(header.data());
    // The height stored in an icon counts the colour rows and the mask rows together. The copied
    // header gets the colour rows alone, with the sign giving their direction, or the conversion
    // would read the mask as colours.
    info->bmiHeader.biHeight = lay.bottomUp ? lay.height : -lay.height;
    info->bmiHeader.biSizeImage = 0;
    BITMAPINFO bgra{};
    bgra.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bgra.bmiHeader.biWidth = lay.width;
    // Negative, so that row 0 of the section is the top row whichever way the source is stored.
    bgra.bmiHeader.biHeight = -lay.height;
    bgra.bmiHeader.biPlanes = 1;
    bgra.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, &bgra, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!section || !bits) return;
    HDC mem = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(mem, section);
    SetDIBitsToDevice(mem, 0, 0, static_cast<DWORD>(lay.width), static_cast<DWORD>(lay.height), 0, 0, 0,
                      static_cast<UINT>(lay.height), dib.data() + lay.pixelOffset, info, DIB_RGB_COLORS);
    const auto* rgb = static_cast<const uint32_t*>(bits);
    // 32-bit colours carry alpha unless every alpha byte is 0 (then they are plain colours).
    const size_t stride = ((static_cast<size_t>(lay.width) * h.biBitCount + 31) / 32) * 4;
    bool alpha = false;
    if (h.biBitCount == 32)
        for (int row = 0; row < lay.height && !alpha; ++row)
            for (int col = 0; col < lay.width && !alpha; ++col)
                alpha =
                    dib[lay.pixelOffset + static_cast<size_t>(row) * stride + static_cast<size_t>(col) * 4 + 3] != 0;
    for (int row = 0; row < lay.height; ++row) {
        // The section runs from the top, but alpha and mask are read from the source in its own
        // order: in a bottom-up icon of 32 rows, row 0 on screen is stored row 31.
        size_t stored = static_cast<size_t>(lay.bottomUp ? lay.height - 1 - row : row);
        for (int col = 0; col < lay.width; ++col) {
            unsigned a = 255;
            if (alpha) a = dib[lay.pixelOffset + stored * stride + static_cast<size_t>(col) * 4 + 3];
            // The mask has one bit per pixel, the highest bit first, and a set bit means
            // transparent. Column 10 is byte 1, bit 0x20. It overrides whatever alpha the pixel
            // has.
            if (lay.maskOffset &&
                (dib[lay.maskOffset + stored * lay.maskStride + static_cast<size_t>(col) / 8] & (0x80u >> (col % 8))))
                a = 0;
            if (a == 0) continue;
            uint32_t p = rgb[static_cast<size_t>(row) * static_cast<size_t>(lay.width) + static_cast<size_t>(col)];
            unsigned r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // Partly transparent pixels are mixed with what is on the target. The 127 rounds to
            // nearest: 255 at alpha 128 over 0 gives (32640 + 127) / 255 = 128.
            if (a < 255) {
                COLORREF under = GetPixel(dc, x + col, y + row);
                // GetPixel fails outside the clipping region, where nothing could be drawn anyway.
                if (under == CLR_INVALID) continue;
                r = (r * a + GetRValue(under) * (255 - a) + 127) / 255;
                g = (g * a + GetGValue(under) * (255 - a) + 127) / 255;
                b = (b * a + GetBValue(under) * (255 - a) + 127) / 255;
            }
            SetPixel(dc, x + col, y + row, RGB(r, g, b));
        }
    }
    // The section has to leave the memory DC before it is deleted, because GDI does not delete a
    // bitmap that is still selected.
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(section);
}

void DrawImage(HWND hwnd, Static* s, HDC dc, const RECT& r) {
    if (!s->image) return;
    // A GDI bitmap is copied directly. Other handles are looked up as image records below.
    if (s->imageType == IMAGE_BITMAP && GetObjectType(s->image) == OBJ_BITMAP) {
        BITMAP bm{};
        GetObjectA(s->image, sizeof bm, &bm);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, s->image);
        int x = r.left, y = r.top;
        // A bitmap larger than the control gets a negative offset and loses both edges evenly: 160
        // wide in 100 starts at -30.
        if (GetWindowLongA(hwnd, GWL_STYLE) & SS_CENTERIMAGE)
            x += (r.right - r.left - bm.bmWidth) / 2, y += (r.bottom - r.top - bm.bmHeight) / 2;
        BitBlt(dc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
        return;
    }
    const kwplat::res::ImageRecord* rec = kwplat::res::ImageOf(s->image);
    int size = GetSystemMetrics(SM_CXICON);
    if (rec && !rec->stockId && !rec->dib.empty()) {
        if (rec->kind == kwplat::res::ImageKind::Bitmap)
            DrawPackedDib(dc, rec->dib, r.left, r.top);
        else
            DrawIconDib(dc, rec->dib, r.left, r.top);
        return;
    }
    // Reached for stock icons, for a handle without a record and for a record without pixels;
    // without a record the id is 0.
    DrawStockIcon(dc, r.left, r.top, size, rec ? rec->stockId : 0);
}

// Serves WM_PAINT and WM_PRINTCLIENT. Rectangles, frames and owner-drawn statics return from the
// first switch without asking the parent for a brush; the other kinds go on to background, edge,
// and then image or text.
void Paint(HWND hwnd, Static* s, HDC dc) {
    RECT r;
    GetClientRect(hwnd, &r);
    DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    UINT kind = style & SS_TYPEMASK;
    bool enabled = IsWindowEnabled(hwnd) != 0;
    switch (kind) {
        case SS_BLACKRECT: FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME)); return;
        case SS_GRAYRECT: FillRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW)); return;
        case SS_WHITERECT: FillRect(dc, &r, GetSysColorBrush(COLOR_BTNHIGHLIGHT)); return;
        case SS_BLACKFRAME: FrameRect(dc, &r, GetSysColorBrush(COLOR_WINDOWFRAME)); return;
        case SS_GRAYFRAME: FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW)); return;
        case SS_WHITEFRAME: FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNHIGHLIGHT)); return;
        // The line kinds draw only the top or left edge and leave the rest of their area as it
        // was.
        case SS_ETCHEDHORZ: DrawEdge(dc, &r, EDGE_ETCHED, BF_TOP); return;
        case SS_ETCHEDVERT: DrawEdge(dc, &r, EDGE_ETCHED, BF_LEFT); return;
        case SS_ETCHEDFRAME: DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT); return;
        case SS_OWNERDRAW: {
            DRAWITEMSTRUCT dis{};
            dis.CtlType = ODT_STATIC;
            dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
            dis.itemAction = ODA_DRAWENTIRE;
            dis.itemState = enabled ? 0 : ODS_DISABLED;
            dis.hwndItem = hwnd;
            dis.hDC = dc;
            dis.rcItem = r;
            // The structure lives on the stack and is valid only during this synchronous call, so
            // the parent must draw before it returns.
            SendMessageA(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
            return;
        }
        default: break;
    }
    // Has to come before the text: WM_CTLCOLORSTATIC hands the parent the DC, where it can set the
    // text colours as well as choose the brush.
    HBRUSH brush = ParentBrush(hwnd, dc, WM_CTLCOLORSTATIC);
    FillRect(dc, &r, brush);
    if (style & SS_SUNKEN) {
        RECT edge = r;
        // BF_ADJUST shrinks the rectangle to the inside of the edge, so the image or text does not
        // cover it.
        DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
        r = edge;
    }
    if (kind == SS_ICON || kind == SS_BITMAP) {
        DrawImage(hwnd, s, dc, r);
        return;
    }
    UINT format = DT_EXPANDTABS;
    switch (kind) {
        case SS_CENTER: format |= DT_CENTER | DT_WORDBREAK; break;
        case SS_RIGHT: format |= DT_RIGHT | DT_WORDBREAK; break;
        case SS_SIMPLE:
        case SS_LEFTNOWORDWRAP: format |= DT_LEFT | DT_SINGLELINE; break;
        default: format |= DT_LEFT | DT_WORDBREAK; break;
    }
    if (style & SS_NOPREFIX) format |= DT_NOPREFIX;
    // DrawText centres vertically only single lines, so a wrapping label stays at the top.
    if ((style & SS_CENTERIMAGE) && !(format & DT_WORDBREAK)) format |= DT_VCENTER | DT_SINGLELINE;
    switch (style & SS_ELLIPSISMASK) {
        // The ellipsis styles are values of one field, so just one applies. Each gives up wrapping
        // for a single line.
        case SS_ENDELLIPSIS: format = (format & ~DT_WORDBREAK) | DT_END_ELLIPSIS | DT_SINGLELINE; break;
        case SS_PATHELLIPSIS: format = (format & ~DT_WORDBREAK) | DT_PATH_ELLIPSIS | DT_SINGLELINE; break;
        case SS_WORDELLIPSIS: format = (format & ~DT_WORDBREAK) | DT_WORD_ELLIPSIS | DT_SINGLELINE; break;
        default: break;
    }
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(s->font));
    DrawLabel(dc, WindowText(hwnd), r, format, enabled);
    // The DC is the caller's, and with WM_PRINTCLIENT it comes from another window, so its font is
    // put back.
    SelectObject(dc, oldFont);
}

// For icon and bitmap kinds the title is the name of a resource in the module that created the
// window. Text kinds and an empty title leave the image as it is.
void LoadImageFromTitle(HWND hwnd, Static* s, LPCSTR title) {
    UINT kind = Kind(hwnd);
    if ((kind != SS_ICON && kind != SS_BITMAP) || !title || !*title) return;
    auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(hwnd, GWLP_HINSTANCE));
    if (kind == SS_ICON) {
        s->image = LoadIconA(instance, title);
        s->imageType = IMAGE_ICON;
    } else {
        s->image = LoadBitmapA(instance, title);
        s->imageType = IMAGE_BITMAP;
    }
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Static* s = StateOf<Static>(hwnd);
    if (msg == WM_NCCREATE) {
        auto* st = new Static();
        SetWindowLongPtrA(hwnd, 0, reinterpret_cast<LONG_PTR>(st));
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        if (cs) LoadImageFromTitle(hwnd, st, cs->lpszName);
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    if (!s) return DefWindowProcA(hwnd, msg, wParam, lParam);
    switch (msg) {
        case WM_NCDESTROY:
            // The slot is emptied before the delete, so that later messages fall through to the
            // default handling.
            SetWindowLongPtrA(hwnd, 0, 0);
            delete s;
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_NCHITTEST:
            // HTTRANSPARENT sends the mouse on to the window beneath, so a plain label does not
            // swallow clicks.
            return (GetWindowLongA(hwnd, GWL_STYLE) & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case WM_LBUTTONDOWN:
            if (GetWindowLongA(hwnd, GWL_STYLE) & SS_NOTIFY) Notify(hwnd, STN_CLICKED);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (GetWindowLongA(hwnd, GWL_STYLE) & SS_NOTIFY) Notify(hwnd, STN_DBLCLK);
            return 0;
        case WM_GETDLGCODE: return DLGC_STATIC;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            if (dc) Paint(hwnd, s, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_PRINTCLIENT: Paint(hwnd, s, reinterpret_cast<HDC>(wParam)); return 0;
        // Paint fills the background itself with the parent's brush.
        case WM_ERASEBKGND: return 1;
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
        case WM_SETTEXT: {
            // The default handling stores the text first; for icon and bitmap kinds the same
            // string then names the new image.
            LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
            LoadImageFromTitle(hwnd, s, reinterpret_cast<LPCSTR>(lParam));
            InvalidateRect(hwnd, nullptr, TRUE);
            return r;
        }
        case WM_ENABLE:
            InvalidateRect(hwnd, nullptr, TRUE);
            if (GetWindowLongA(hwnd, GWL_STYLE) & SS_NOTIFY) Notify(hwnd, wParam ? STN_ENABLE : STN_DISABLE);
            return 0;
        case STM_SETIMAGE:
        case STM_SETICON: {
            HANDLE old = s->image;
            // The two messages differ in layout: STM_SETICON has the icon in wParam, while
            // STM_SETIMAGE has the type there and the handle in lParam. The previous handle is
            // returned, and freeing it is up to the caller.
            s->image = reinterpret_cast<HANDLE>(msg == STM_SETICON ? wParam : lParam);
            s->imageType = msg == STM_SETICON ? IMAGE_ICON : static_cast<UINT>(wParam);
            InvalidateRect(hwnd, nullptr, TRUE);
            return reinterpret_cast<LRESULT>(old);
        }
        case STM_GETIMAGE:
        case STM_GETICON: return reinterpret_cast<LRESULT>(s->image);
        default: return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
}

}  // namespace

void RegisterStaticClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    // Without CS_DBLCLKS no WM_LBUTTONDBLCLK would arrive and STN_DBLCLK could not be sent.
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS | CS_PARENTDC;
    wc.lpfnWndProc = StaticProc;
    // Room for one pointer at offset 0, where WM_NCCREATE stores the Static.
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = WC_STATICA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::dlg
