// The "Static" class: text labels (alignment, no-prefix, ellipses), filled rectangles and
// frames (black, grey, white, etched), icons and bitmaps (STM_SETIMAGE / STM_SETICON), and
// owner-drawn statics. With SS_NOTIFY it reports clicks; otherwise the mouse passes through.
// Load: many per dialog; painted with the dialog, otherwise idle.
#include <cstring>

#include "platform/src/ctl_common.h"
#include "platform/src/resource_objects.h"

namespace kwplat::dlg {
namespace {

struct Static {
    HFONT font = nullptr;
    HANDLE image = nullptr;
    UINT imageType = IMAGE_ICON;
};

UINT Kind(HWND hwnd) { return static_cast<UINT>(GetWindowLongA(hwnd, GWL_STYLE)) & SS_TYPEMASK; }

void DrawPackedDib(HDC dc, const std::vector<uint8_t>& dib, int x, int y, bool icon) {
    if (dib.size() < sizeof(BITMAPINFOHEADER) || !kwplat::res::IsValidPackedDib(dib.data(), dib.size())) return;
    BITMAPINFOHEADER h;
    memcpy(&h, dib.data(), sizeof h);
    size_t colours = h.biClrUsed ? h.biClrUsed : (h.biBitCount <= 8 ? (1u << h.biBitCount) : 0);
    size_t offset = h.biSize + colours * 4 + (h.biCompression == BI_BITFIELDS ? 12 : 0);
    if (offset >= dib.size()) return;
    std::vector<uint8_t> header(dib.begin(), dib.begin() + static_cast<long>(offset));
    auto* info = reinterpret_cast<BITMAPINFO*>(header.data());
    LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (icon) {  // an icon's image is twice its height: colours, then the mask
        height /= 2;
        info->bmiHeader.biHeight = h.biHeight < 0 ? -height : height;
    }
    SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(h.biWidth), static_cast<DWORD>(height), 0, 0, 0,
                      static_cast<UINT>(height), dib.data() + offset, info, DIB_RGB_COLORS);
}

void DrawImage(HWND hwnd, Static* s, HDC dc, const RECT& r) {
    if (!s->image) return;
    if (s->imageType == IMAGE_BITMAP && GetObjectType(s->image) == OBJ_BITMAP) {
        BITMAP bm{};
        GetObjectA(s->image, sizeof bm, &bm);
        HDC mem = CreateCompatibleDC(dc);
        HGDIOBJ old = SelectObject(mem, s->image);
        int x = r.left, y = r.top;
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
        DrawPackedDib(dc, rec->dib, r.left, r.top, rec->kind != kwplat::res::ImageKind::Bitmap);
        return;
    }
    DrawStockIcon(dc, r.left, r.top, size, rec ? rec->stockId : 0);
}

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
            SendMessageA(GetParent(hwnd), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
            return;
        }
        default: break;
    }
    HBRUSH brush = ParentBrush(hwnd, dc, WM_CTLCOLORSTATIC);
    FillRect(dc, &r, brush);
    if (style & SS_SUNKEN) {
        RECT edge = r;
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
    if ((style & SS_CENTERIMAGE) && !(format & DT_WORDBREAK)) format |= DT_VCENTER | DT_SINGLELINE;
    switch (style & SS_ELLIPSISMASK) {
        case SS_ENDELLIPSIS: format = (format & ~DT_WORDBREAK) | DT_END_ELLIPSIS | DT_SINGLELINE; break;
        case SS_PATHELLIPSIS: format = (format & ~DT_WORDBREAK) | DT_PATH_ELLIPSIS | DT_SINGLELINE; break;
        case SS_WORDELLIPSIS: format = (format & ~DT_WORDBREAK) | DT_WORD_ELLIPSIS | DT_SINGLELINE; break;
        default: break;
    }
    HGDIOBJ oldFont = SelectObject(dc, ControlFont(s->font));
    DrawLabel(dc, WindowText(hwnd), r, format, enabled);
    SelectObject(dc, oldFont);
}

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
            SetWindowLongPtrA(hwnd, 0, 0);
            delete s;
            return DefWindowProcA(hwnd, msg, wParam, lParam);
        case WM_NCHITTEST:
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
        case WM_ERASEBKGND: return 1;
        case WM_SETFONT:
            s->font = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(lParam)) InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(s->font);
        case WM_SETTEXT: {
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
    wc.style = CS_DBLCLKS | CS_GLOBALCLASS | CS_PARENTDC;
    wc.lpfnWndProc = StaticProc;
    wc.cbWndExtra = sizeof(void*);
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = WC_STATICA;
    RegisterClassExA(&wc);
}

}  // namespace kwplat::dlg
