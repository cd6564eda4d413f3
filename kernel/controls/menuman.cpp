// The owner-drawn menu manager (see menuman.h): converting a pop-up's items when it opens and
// back when it closes, measuring and drawing them, accelerator texts, and the fonts that copies
// of one manager share.
#include "kernel/controls/menuman.h"

#include <cctype>
#include <cstring>
#include <map>
#include <unordered_set>

#include "kernel/foundation/errors.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/langres.h"
#include "kernel/foundation/uilook.h"
#include "platform/memory.h"
#include "platform/menu.h"
#include "platform/resource.h"

namespace {

// MenuMan_Init returns this while either font is still held; MenuMan_DeInit has to come first.
constexpr HRESULT kMmAlreadyInit = static_cast<HRESULT>(0x8004E01B);
constexpr HRESULT kMmLowResources = static_cast<HRESULT>(0x8004E003);
constexpr int kMmCheckerBrush = 10001;
constexpr DWORD kMmEmbossRop = 0xB8074A;

// The records converted items carry now. An owner-drawn item whose data is not among them is
// the owner's (or one left unconverted) and must never be read as a record.
std::unordered_set<ULONG_PTR>& LiveRecords() {
    // A function-local static is built on first use, so the set exists before the first lookup
    // whatever the start-up order of the program's files.
    static std::unordered_set<ULONG_PTR> live;
    return live;
}

// Copies of a manager share its fonts: each font counts the managers holding it.
std::map<HFONT, int>& FontHolders() {
    static std::map<HFONT, int> holders;
    return holders;
}

// A null font is not counted, so a manager that was never initialised can be copied like one that
// was.
void HoldFont(HFONT font) {
    if (font) ++FontHolders()[font];
}

// The last holder deletes the font. With two managers on one font the count goes from 2 to 1 and
// the font stays; the next release brings it to 0, drops the entry and deletes the font. A font
// that has no entry is deleted at once.
void ReleaseFont(HFONT font) {
    if (!font) return;
    auto& holders = FontHolders();
    auto it = holders.find(font);
    if (it == holders.end() || --it->second <= 0) {
        if (it != holders.end()) holders.erase(it);
        DeleteObject(font);
    }
}

_kwmenuman_item* RecordOf(ULONG_PTR data) {
    return MenuMan_IsLiveRecord(data) ? reinterpret_cast<_kwmenuman_item*>(data) : nullptr;
}

// Appends text to out (capacity bytes with the terminator), never splitting a character.
// The record a measure or draw request is the manager's to answer: a menu item it converted
// that was not owner-drawn before. An owner's own item gets its data back (the owner answers).
_kwmenuman_item* ItemToDraw(UINT ctlType, ULONG_PTR& itemData) {
    // The control type is tested first because itemData of an owner-drawn button or list box has
    // nothing to do with menu records.
    _kwmenuman_item* record = ctlType == ODT_MENU ? RecordOf(itemData) : nullptr;
    if (!record || !(record->saved.fType & MFT_OWNERDRAW)) return record;
    // itemData refers to the field in the message's own structure, so once the caller returns
    // FALSE the window procedure finds the value the owner stored, not the record's address.
    itemData = record->saved.dwItemData;
    return nullptr;
}

// Reads the item at a position with its text into `text` (KWMENUMAN_TEXT bytes).
bool ReadItem(HMENU menu, int position, UINT mask, MENUITEMINFOA& mii, char* text) {
    // The structure is rebuilt for each call because GetMenuItemInfoA overwrites cch with the
    // length it found; the next read needs the full buffer size again. Callers pass a zeroed
    // buffer, since an item without a string may leave it untouched.
    mii = MENUITEMINFOA{};
    mii.cbSize = sizeof mii;
    mii.fMask = mask;
    mii.dwTypeData = text;
    mii.cch = KWMENUMAN_TEXT;
    return GetMenuItemInfoA(menu, UINT(position), TRUE, &mii) != FALSE;
}

// The mnemonic of an item's text: the character after a single '&' (0 when none).
int Mnemonic(const char* text) {
    // The loop needs a character after the current one, so an '&' at the very end is no mnemonic.
    // A doubled '&&' stands for a literal ampersand and is stepped over: "R&&D &Save" gives 's'.
    for (const char* c = text; *c && c[1]; ++c) {
        if (*c != '&') continue;
        if (c[1] == '&') {
            ++c;
            continue;
        }
        // The cast keeps bytes from 0x80 up from reaching tolower as negative values, which it
        // does not accept. HandleMessage folds the typed character the same way, so the two
        // compare equal.
        return std::tolower(static_cast<unsigned char>(c[1]));
    }
    return 0;
}

// out must already hold a terminated string. With a capacity of 8 and "Ctrl+" in place, 3 bytes
// are left, that is two characters and the terminator; a full buffer is left as it is.
void AppendBounded(char* out, int capacity, const char* text) {
    const int used = int(std::strlen(out));
    if (used < capacity - 1) KwStrCopyN(out + used, text, capacity - used);
}

}  // namespace

// The value is looked up as a plain number and not dereferenced, so it may be an owner's own data
// or an address already freed.
BOOL MenuMan_IsLiveRecord(ULONG_PTR data) {
    return data && LiveRecords().count(data) ? TRUE : FALSE;
}

CKwMenuManager::CKwMenuManager()
    : m_info{}, m_columnMin(20), m_rowMin(19), m_buttonWidth(18), m_buttonHeight(17), m_inAccelerator(0),
      m_font(nullptr), m_boldFont(nullptr) {}

CKwMenuManager::CKwMenuManager(const CKwMenuManager& other)
    : m_info(other.m_info), m_columnMin(other.m_columnMin), m_rowMin(other.m_rowMin),
      m_buttonWidth(other.m_buttonWidth), m_buttonHeight(other.m_buttonHeight),
      m_inAccelerator(other.m_inAccelerator), m_font(other.m_font), m_boldFont(other.m_boldFont) {
    // The copy now shares both handles and must be counted, or the first manager to release them
    // would delete fonts the other still draws with.
    HoldFont(m_font);
    HoldFont(m_boldFont);
}

CKwMenuManager& CKwMenuManager::operator=(const CKwMenuManager& other) {
    if (this == &other) return *this;
    // The new fonts are held before the old ones are released. When both managers share a font,
    // its count therefore cannot reach 0 in between.
    HoldFont(other.m_font);
    HoldFont(other.m_boldFont);
    ReleaseFont(m_font);
    ReleaseFont(m_boldFont);
    m_info = other.m_info;
    m_columnMin = other.m_columnMin;
    m_rowMin = other.m_rowMin;
    m_buttonWidth = other.m_buttonWidth;
    m_buttonHeight = other.m_buttonHeight;
    m_inAccelerator = other.m_inAccelerator;
    m_font = other.m_font;
    m_boldFont = other.m_boldFont;
    return *this;
}

CKwMenuManager::~CKwMenuManager() = default;

// With these answers an item gets neither picture nor accelerator text: DrawMenuItem draws a
// command image only from index 0 up, and AddButtons keeps the item's own text when no accelerator
// is reported.
int CKwMenuManager::MenuMan_GetImageIndex(UINT) { return -1; }
void CKwMenuManager::MenuMan_InitMenuState(HWND, HMENU) {}
BOOL CKwMenuManager::MenuMan_GetAcceleratorInfo(UINT, ACCEL*) { return FALSE; }

HRESULT CKwMenuManager::MenuMan_Init() {
    // Creating fonts over held ones would lose the old handles and their counts.
    if (m_font || m_boldFont) return kMmAlreadyInit;
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    m_font = CreateFontIndirectA(&metrics.lfMenuFont);
    if (!m_font) return kMmLowResources;
    HoldFont(m_font);
    // The bold font is the system's menu font with only the weight changed, so both follow the
    // user's settings; OnMeasureItem measures with the bold one.
    metrics.lfMenuFont.lfWeight = FW_BOLD;
    m_boldFont = CreateFontIndirectA(&metrics.lfMenuFont);
    if (!m_boldFont) return kMmLowResources;
    HoldFont(m_boldFont);
    return S_OK;
}

// Only this manager lets go of its fonts; copies that share them keep them alive through the
// count. Clearing the members makes a second call harmless and lets MenuMan_Init run again.
void CKwMenuManager::MenuMan_DeInit() {
    ReleaseFont(m_font);
    ReleaseFont(m_boldFont);
    m_font = m_boldFont = nullptr;
}

void CKwMenuManager::MenuMan_SetInfo(const _kwmenuman_info* info) {
    if (!info) return;
    m_info = *info;
    m_buttonWidth = m_info.commands.width;
    m_buttonHeight = m_info.commands.height;
    // If either size is missing, both are taken from the first command image: a width of 16 with a
    // height of 0 gives the image's width and height, and the 16 is not kept.
    if (m_info.commands.normal && (m_buttonWidth <= 0 || m_buttonHeight <= 0)) {
        IMAGEINFO image{};
        if (ImageList_GetImageInfo(m_info.commands.normal, 0, &image)) {
            m_buttonWidth = image.rcImage.right - image.rcImage.left;
            m_buttonHeight = image.rcImage.bottom - image.rcImage.top;
        }
    }
}

BOOL CKwMenuManager::MenuMan_HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                           LRESULT* result) {
    LRESULT ignored = 0;
    if (!result) result = &ignored;
    // For the two pop-up messages the high word of lParam marks the window (system) menu, whose
    // items are left alone. Pop-ups announced during accelerator translation are not converted
    // either.
    const bool convert = m_info.ownerDraw && !m_inAccelerator && HIWORD(lParam) == 0;
    switch (message) {
    case WM_INITMENUPOPUP:
        // This runs before the conversion and regardless of it, so that AddButtons reads the items
        // as the state update left them.
        MenuMan_InitMenuState(window, reinterpret_cast<HMENU>(wParam));
        if (convert) AddButtons(reinterpret_cast<HMENU>(wParam), 1);
        *result = 0;
        return TRUE;
    case WM_UNINITMENUPOPUP:
        if (convert) FreeButtons(reinterpret_cast<HMENU>(wParam), 1);
        *result = 0;
        return TRUE;
    case WM_MEASUREITEM:
        // FALSE passes the request on to the caller: it concerns another control, or an item the
        // owner draws itself.
        if (!OnMeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lParam))) return FALSE;
        *result = 0;
        return TRUE;
    case WM_DRAWITEM:
        if (!OnDrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam))) return FALSE;
        *result = 0;
        return TRUE;
    case WM_MENUCHAR: {
        // Converted items show their text only through drawing: their mnemonics are answered
        // here (one match runs it, several select the next after the highlighted one).
        const HMENU menu = reinterpret_cast<HMENU>(lParam);
        // A typed character of 0 matches nothing, because Mnemonic returns 0 for a text without a
        // mnemonic.
        const int wanted = std::tolower(static_cast<unsigned char>(LOWORD(wParam)));
        int hits = 0, first = -1, after = -1, highlighted = -1;
        for (int i = 0, count = GetMenuItemCount(menu); i < count; ++i) {
            char text[KWMENUMAN_TEXT] = {};
            MENUITEMINFOA mii{};
            if (!ReadItem(menu, i, MIIM_TYPE | MIIM_DATA | MIIM_STATE, mii, text)) continue;
            // The highlight is noted before the filter below, so an item that is not converted can
            // also be the point from which the search goes on.
            if (mii.fState & MFS_HILITE) highlighted = i;
            const _kwmenuman_item* record = (mii.fType & MFT_OWNERDRAW) ? RecordOf(mii.dwItemData) : nullptr;
            if (!record || (record->saved.fType & (MFT_SEPARATOR | MFT_OWNERDRAW)) || !wanted ||
                Mnemonic(record->savedText) != wanted)
                continue;
            ++hits;
            if (first < 0) first = i;
            // One pass is enough because positions rise. If items 2 and 5 share a letter and 2 is
            // highlighted, this gives 5; if 5 is highlighted it stays -1 and the answer wraps to
            // the first hit, 2.
            if (after < 0 && highlighted >= 0 && i > highlighted) after = i;
        }
        // With no converted item matching, the character is left to the caller, so ordinary items
        // can still be answered elsewhere.
        if (!hits) return FALSE;
        *result = hits == 1 ? LRESULT(MAKELONG(first, MNC_EXECUTE)) : LRESULT(MAKELONG(after >= 0 ? after : first, MNC_SELECT));
        return TRUE;
    }
    case WM_SYSCOLORCHANGE:
    case WM_SETTINGCHANGE:
        // GetMenu is meaningful only for windows that are not children; for a child the value is
        // no menu handle.
        if (!(GetWindowLongA(window, GWL_STYLE) & WS_CHILD)) {
            if (HMENU bar = GetMenu(window)) {
                // The old fonts go first because MenuMan_Init refuses to run while they are held.
                // The menus are then set again and the bar redrawn with the new settings in force.
                MenuMan_DeInit();
                MenuMan_Init();
                RefreshMenus(bar);
                DrawMenuBar(window);
            }
        }
        // The message is reported as unhandled even after the refresh, so the window can still
        // react to it itself.
        return FALSE;
    default: return FALSE;
    }
}

int CKwMenuManager::MenuMan_TranslateAccelerator(HWND window, HACCEL table, MSG* msg) {
    // TranslateAcceleratorA can announce a pop-up that does not open on screen. The flag makes
    // HandleMessage update such a menu's state without converting its items. The former value is
    // put back so that a nested call does not clear the flag for the outer one.
    const int outer = m_inAccelerator;
    m_inAccelerator = 1;
    const int translated = TranslateAcceleratorA(window, table, msg);
    m_inAccelerator = outer;
    return translated;
}

HFONT CKwMenuManager::GetMenuFont(BOOL bold) { return bold ? m_boldFont : m_font; }

BOOL CKwMenuManager::OnMeasureItem(MEASUREITEMSTRUCT* mis) {
    _kwmenuman_item* record = mis ? ItemToDraw(mis->CtlType, mis->itemData) : nullptr;
    if (!record) return FALSE;
    if (record->saved.fType & MFT_SEPARATOR) {
        // A separator takes half a menu row and asks for no width, leaving the pop-up's width to
        // the other items.
        mis->itemHeight = UINT(GetSystemMetrics(SM_CYMENU) / 2);
        mis->itemWidth = 0;
        return TRUE;
    }
    HDC dc = GetDC(nullptr);
    // Measuring in bold leaves room for the heavier text. Without a bold font the screen DC's
    // current font is used.
    HGDIOBJ oldFont = m_boldFont ? SelectObject(dc, m_boldFont) : nullptr;
    RECT text{0, 0, 0, 0};
    DrawTextA(dc, record->text, -1, &text, DT_CALCRECT | DT_SINGLELINE | DT_VCENTER);
    if (oldFont) SelectObject(dc, oldFont);
    ReleaseDC(nullptr, dc);
    int height = m_rowMin;
    if (GetSystemMetrics(SM_CYMENU) > height) height = GetSystemMetrics(SM_CYMENU);
    if (text.bottom - text.top > height) height = text.bottom - text.top;
    // The image column is at least as wide as the row is high. DrawMenuItem works out its column
    // by the same rule, so the two must change together.
    const int column = m_columnMin > height ? m_columnMin : height;
    // The system adds the check-mark width to every owner-drawn item.
    const int width = (text.right - text.left) + 2 * column + 6 - GetSystemMetrics(SM_CXMENUCHECK);
    // Example: a text 100 wide, a column of 20 and a check-mark width of 15 give 100 + 40 + 6 - 15
    // = 131. The 2 * column + 6 covers the image column, an equal margin on the right and the gaps
    // beside the text.
    mis->itemHeight = UINT(height);
    mis->itemWidth = UINT(width > 0 ? width : 0);
    return TRUE;
}

BOOL CKwMenuManager::OnDrawItem(DRAWITEMSTRUCT* dis) {
    _kwmenuman_item* record = dis ? ItemToDraw(dis->CtlType, dis->itemData) : nullptr;
    if (!record) return FALSE;
    if (record->saved.fType & MFT_SEPARATOR) {
        RECT line = dis->rcItem;
        // The rectangle's top moves to the middle of the row, because BF_TOP draws the etched line
        // along the top edge.
        line.top += (line.bottom - line.top) / 2;
        DrawEdge(dis->hDC, &line, EDGE_ETCHED, BF_TOP);
        return TRUE;
    }
    DrawMenuItem(dis->hDC, &dis->rcItem, dis);
    return TRUE;
}

void CKwMenuManager::DrawMenuItem(HDC dc, RECT* rect, DRAWITEMSTRUCT* dis) {
    const _kwmenuman_item* record = RecordOf(dis->itemData);
    if (!record) return;
    const int h = rect->bottom - rect->top;
    const bool selected = (dis->itemState & ODS_SELECTED) != 0;
    const bool grayed = (dis->itemState & ODS_GRAYED) != 0;
    const bool checked = (dis->itemState & ODS_CHECKED) != 0;
    const int column = m_columnMin > h ? m_columnMin : h;
    const int cellHeight = m_rowMin > h ? m_rowMin : h;
    RECT cell{rect->left, rect->top, rect->left + column, rect->top + cellHeight};
    // The cell is centred on the row and may stick out of it: a row 15 high with a minimum of 19
    // gives an offset of -2, two pixels over at the top and two at the bottom.
    OffsetRect(&cell, 0, (h - cellHeight) / 2);

    bool imageDrawn = false;
    // A command image takes precedence over a check mark; DrawButton then shows the checked state
    // through the pattern and a sunken edge.
    if (record->image >= 0) {
        DrawButton(dc, &m_info.commands, record->image, &cell, dis);
        imageDrawn = true;
    } else if (checked) {
        MENUITEMINFOA mii{};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_CHECKMARKS | MIIM_FTYPE;
        // For menu items hwndItem holds the menu's handle, so the item can be looked up by its id.
        // Its type decides between image 1 (radio mark) and image 0 (check mark) of the check set.
        if (GetMenuItemInfoA(reinterpret_cast<HMENU>(dis->hwndItem), dis->itemID, FALSE, &mii)) {
            if (m_info.checks.normal) {
                DrawButton(dc, &m_info.checks, (mii.fType & MFT_RADIOCHECK) ? 1 : 0, &cell, dis);
                imageDrawn = true;
            } else if (mii.hbmpUnchecked) {
                imageDrawn = Draw3DCheckmark(dc, cell, selected, mii.hbmpChecked) != FALSE;
            }
        }
    }

    const COLORREF background = GetSysColor(selected ? COLOR_HIGHLIGHT : COLOR_MENU);
    // ODA_SELECT also arrives when an item loses the highlight, and then the old bar has to be
    // painted over. An unselected item drawn for another reason keeps the background already
    // there.
    if (selected || dis->itemAction == ODA_SELECT) {
        RECT fill = *rect;
        // The bar starts one pixel right of the cell, or it would paint over the image just drawn.
        if (imageDrawn) fill.left = rect->left + column + 1;
        const COLORREF oldBk = SetBkColor(dc, background);
        // With a length of 0 and ETO_OPAQUE no text is written; the call fills the rectangle with
        // the background colour.
        ExtTextOutA(dc, 0, 0, ETO_OPAQUE, &fill, "", 0, nullptr);
        SetBkColor(dc, oldBk);
    }

    RECT text{rect->left + column + 3, rect->top, rect->right - column, rect->bottom};
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    const COLORREF color = GetSysColor(grayed ? COLOR_GRAYTEXT : selected ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
    // Grey text gets a light copy one pixel down and right. On the highlight bar the copy is left
    // out, unless grey text and bar have the same colour, when the copy is what keeps the text
    // visible.
    if (grayed && (!selected || color == background)) {
        RECT raised = text;
        OffsetRect(&raised, 1, 1);
        DrawMenuText(dc, raised, record->text, GetSysColor(COLOR_3DHILIGHT));
    }
    DrawMenuText(dc, text, record->text, color);
    SetBkMode(dc, oldMode);
}

void CKwMenuManager::DrawMenuText(HDC dc, RECT& rect, const char* text, COLORREF color) {
    char buffer[KWMENUMAN_TEXT];
    // The text is cut in two below, so a local copy is used and the record stays whole for the
    // next drawing.
    KwStrCopyN(buffer, text ? text : "", sizeof buffer);
    // The part after the first tab or backspace is set against the right edge: "Save\bCtrl+S" puts
    // "Save" on the left and "Ctrl+S" on the right of the same rectangle.
    char* right = const_cast<char*>(KwStrPBrk(buffer, "\t\b"));
    if (right) *right++ = 0;
    const COLORREF oldColor = SetTextColor(dc, color);
    DrawTextA(dc, buffer, -1, &rect, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    if (right && *right) DrawTextA(dc, right, -1, &rect, DT_RIGHT | DT_SINGLELINE | DT_VCENTER);
    SetTextColor(dc, oldColor);
}

BOOL CKwMenuManager::Draw3DCheckmark(HDC dc, const RECT& cell, BOOL selected, HBITMAP bitmap) {
    HBITMAP system = nullptr;
    // The system's check mark stands in when the item has no bitmap. Only that one is deleted at
    // the end; a bitmap passed in stays with its owner.
    if (!bitmap) bitmap = system = KwLoadBitmap(nullptr, MAKEINTRESOURCEA(OBM_CHECK));
    if (!bitmap) return FALSE;
    BITMAP info{};
    GetObjectA(bitmap, sizeof info, &info);
    const int cellWidth = cell.right - cell.left, cellHeight = cell.bottom - cell.top;
    const int dx = (cellWidth - info.bmWidth) / 2, dy = (cellHeight - info.bmHeight) / 2;
    const bool wider = cellWidth > info.bmWidth;
    RECT dest = cell;
    int sx = 0, sy = 0;
    if (wider) {
        dest = RECT{cell.left + dx, cell.top + dy, cell.left + dx + info.bmWidth, cell.top + dy + info.bmHeight};
    } else {
        // In a cell no wider than the bitmap the middle part is shown: a cell 12 wide and a bitmap
        // 16 wide give dx = -2, so copying starts at source column 2.
        sx = -dx;
        sy = -dy;
    }
    HDC memory = CreateCompatibleDC(dc);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // When a monochrome bitmap is copied to a colour DC its 1 bits take the background colour, so
    // this sets the ground behind the mark.
    const COLORREF oldBk = SetBkColor(dc, GetSysColor(selected ? COLOR_MENU : COLOR_3DLIGHT));
    BitBlt(dc, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, memory, sx, sy, SRCCOPY);
    SetBkColor(dc, oldBk);
    // The bitmap must leave the memory DC before it can be deleted, hence this order.
    SelectObject(memory, old);
    DeleteDC(memory);
    if (system) DeleteObject(system);
    if (wider) InflateRect(&dest, 1, 1);
    DrawEdge(dc, &dest, BDR_SUNKENOUTER, BF_RECT);
    return TRUE;
}

void CKwMenuManager::DrawButton(HDC dc, const _kwmmskin_buttonimage* set, int index, const RECT* cell,
                                DRAWITEMSTRUCT* dis) {
    if (!set || !cell || !dis) return;
    const bool selected = (dis->itemState & ODS_SELECTED) != 0;
    const bool grayed = (dis->itemState & ODS_GRAYED) != 0;
    const bool checked = (dis->itemState & ODS_CHECKED) != 0;
    // The image is centred by the size MenuMan_SetInfo stored for the command images, and the
    // check set uses that size too.
    const int x = cell->left + (cell->right - cell->left - m_buttonWidth) / 2;
    const int y = cell->top + (cell->bottom - cell->top - m_buttonHeight) / 2;

    if (grayed && !set->disabled) {
        // Embossed: the image's shape in the light colour one pixel down and right, then in
        // the shadow colour on top.
        const COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
        const COLORREF oldBk = SetBkColor(dc, RGB(255, 255, 255));
        HGDIOBJ oldBrush = SelectObject(dc, GetSysColorBrush(COLOR_3DHILIGHT));
        IMAGELISTDRAWPARAMS p{};
        p.cbSize = sizeof p;
        p.himl = set->normal;
        p.i = index;
        p.hdcDst = dc;
        p.x = x + 1;
        p.y = y + 1;
        p.fStyle = ILD_MASK | ILD_ROP;
        p.dwRop = kMmEmbossRop;
        ImageList_DrawIndirect(&p);
        // Between the two passes only the brush and the position change. The result is not kept,
        // because oldBrush already holds the DC's own brush, the one to restore.
        SelectObject(dc, GetSysColorBrush(COLOR_3DSHADOW));
        p.x = x;
        p.y = y;
        ImageList_DrawIndirect(&p);
        SelectObject(dc, oldBrush);
        SetBkColor(dc, oldBk);
        SetTextColor(dc, oldText);
        return;
    }

    RECT box = *cell;
    if (checked && !selected) {
        if (HBRUSH checker = KwGetUIBrush(kMmCheckerBrush)) {
            const COLORREF oldText = SetTextColor(dc, GetSysColor(COLOR_3DHILIGHT));
            const COLORREF oldBk = SetBkColor(dc, GetSysColor(COLOR_MENU));
            POINT oldOrigin{};
            // The pattern's origin is set to the cell's corner, so the pattern starts alike in
            // each cell wherever the item lies.
            SetBrushOrgEx(dc, box.left, box.top, &oldOrigin);
            HGDIOBJ oldBrush = SelectObject(dc, checker);
            // The text and background colours set above colour the pattern if the brush is
            // monochrome. The brush is only borrowed and is not deleted here.
            PatBlt(dc, box.left, box.top, box.right - box.left, box.bottom - box.top, PATCOPY);
            SelectObject(dc, oldBrush);
            SetBrushOrgEx(dc, oldOrigin.x, oldOrigin.y, nullptr);
            SetBkColor(dc, oldBk);
            SetTextColor(dc, oldText);
        }
    } else {
        FillRect(dc, &box, GetSysColorBrush(COLOR_MENU));
    }
    HIMAGELIST list = set->normal;
    if (!grayed) {
        // A checked item looks pressed in, whether highlighted or not, and a merely highlighted
        // one looks raised. Grey items get no edge.
        if (selected || checked) DrawEdge(dc, &box, checked ? BDR_SUNKENOUTER : BDR_RAISEDINNER, BF_RECT);
        if (selected && set->hot) list = set->hot;
    } else {
        // This list is not null here: grey items without a disabled set were embossed above and
        // have returned.
        list = set->disabled;
    }
    ImageList_Draw(list, index, dc, x, y, ILD_TRANSPARENT);
}

void CKwMenuManager::AddButtons(HMENU menu, int enable) {
    // An invalid menu gives a count of -1, so the loop does not run; FreeButtons and RefreshMenus
    // rely on the same.
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        char text[KWMENUMAN_TEXT] = {};
        MENUITEMINFOA mii{};
        if (!ReadItem(menu, i, MIIM_ID | MIIM_SUBMENU | MIIM_TYPE | MIIM_DATA, mii, text) || enable <= 0 ||
            (mii.fType & MFT_BITMAP))
            continue;
        // Converted already (a second announcement of an open pop-up): keep the first record.
        if ((mii.fType & MFT_OWNERDRAW) && MenuMan_IsLiveRecord(mii.dwItemData)) continue;
        // GPTR clears the memory, so the record's texts start out empty and terminated. If the
        // allocation fails, the item stays as it was and the system goes on drawing it.
        auto* record = static_cast<_kwmenuman_item*>(GlobalAlloc(GPTR, sizeof(_kwmenuman_item)));
        if (!record) continue;
        record->saved = mii;
        KwStrCopyN(record->savedText, text, sizeof record->savedText);
        // The structure still points at the loop's local buffer, which is gone after this pass;
        // FreeButtons needs the text later.
        record->saved.dwTypeData = record->savedText;
        // The cleared record would otherwise name image 0, and items that skip the branch below
        // would show it.
        record->image = -1;
        // An item that was owner-drawn before gets a record too, but without text or image.
        // ItemToDraw recognises it by the saved type and gives its data back.
        if (!(mii.fType & MFT_OWNERDRAW)) {
            ACCEL accel{};
            if (text[0] && MenuMan_GetAcceleratorInfo(mii.wID, &accel) && accel.key != 0) {
                char keys[KWMENUMAN_TEXT];
                AcceleratorToString(&accel, keys, sizeof keys);
                // The label ends at the item's own key text (after a tab or a backspace), so
                // that the accelerator text shows once.
                if (char* cut = const_cast<char*>(KwStrPBrk(text, "\t\b"))) *cut = 0;
                // Label, backspace and keys within the record's 260 bytes: the label gives way.
                const int keysLength = int(std::strlen(keys));
                // With "Ctrl+S" (6 characters) the label may have 260 - 2 - 6 = 252; backspace,
                // keys and terminator fill the other 8 bytes.
                const int labelRoom = KWMENUMAN_TEXT - 2 - keysLength;
                if (labelRoom > 0) KwStrCopyN(record->text, text, labelRoom + 1);
                AppendBounded(record->text, sizeof record->text, "\b");
                AppendBounded(record->text, sizeof record->text, keys);
            } else {
                KwStrCopyN(record->text, text, sizeof record->text);
            }
            record->image = MenuMan_GetImageIndex(mii.wID);
        }
        MENUITEMINFOA changed = mii;
        changed.fMask |= MIIM_TYPE | MIIM_DATA;
        changed.fType |= MFT_OWNERDRAW;
        changed.dwItemData = reinterpret_cast<ULONG_PTR>(record);
        // The address is listed before the menu receives it, so a request that carries it is
        // already recognised. If the menu refuses the change, the entry and the memory are taken
        // back and the item stays unconverted.
        LiveRecords().insert(changed.dwItemData);
        if (!SetMenuItemInfoA(menu, UINT(i), TRUE, &changed)) {
            LiveRecords().erase(changed.dwItemData);
            GlobalFree(record);
        }
    }
}

void CKwMenuManager::FreeButtons(HMENU menu, int enable) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        char text[KWMENUMAN_TEXT] = {};
        MENUITEMINFOA mii{};
        if (!ReadItem(menu, i, MIIM_SUBMENU | MIIM_TYPE | MIIM_DATA, mii, text) || enable <= 0 ||
            (mii.fType & MFT_BITMAP))
            continue;
        // The record is found through the item's current data and not by its place, so items
        // inserted or moved while the pop-up was open are still restored correctly.
        _kwmenuman_item* record = RecordOf(mii.dwItemData);
        if (!record || !(mii.fType & MFT_OWNERDRAW)) continue;
        MENUITEMINFOA restored = record->saved;
        restored.cbSize = sizeof restored;
        // The submenu is left out of the restore, so the one attached now stays even if it was
        // exchanged since the conversion.
        restored.fMask &= ~MIIM_SUBMENU;
        restored.dwTypeData = (restored.fType & MFT_OWNERDRAW) ? record->saved.dwTypeData : record->savedText;
        SetMenuItemInfoA(menu, UINT(i), TRUE, &restored);
        // The entry goes before the memory: a later allocation may get the same address, and a
        // stale entry would pass off foreign data as a record.
        LiveRecords().erase(mii.dwItemData);
        GlobalFree(record);
    }
}

void CKwMenuManager::RefreshMenus(HMENU menu) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        char text[KWMENUMAN_TEXT] = {};
        MENUITEMINFOA mii{};
        if (!ReadItem(menu, i, MIIM_ID | MIIM_SUBMENU | MIIM_TYPE | MIIM_STATE, mii, text)) continue;
        // Setting an item again would also reset its state: keep grey, check and default.
        const UINT state = mii.fState & (MFS_GRAYED | MFS_CHECKED | MFS_DEFAULT);
        // MFT_STRING is 0, so this equality admits only items without any type flag. Owner-drawn
        // and bitmap items, for instance, are not set again, though their submenus are still
        // visited below.
        if (mii.fType == MFT_STRING) {
            const UINT flags = MF_BYPOSITION | MF_STRING | state | (mii.hSubMenu ? MF_POPUP : 0u);
            // With MF_POPUP, ModifyMenuA expects the submenu's handle in place of the command id.
            const UINT_PTR id = mii.hSubMenu ? reinterpret_cast<UINT_PTR>(mii.hSubMenu) : mii.wID;
            ModifyMenuA(menu, UINT(i), flags, id, text);
        } else if (mii.fType & MFT_SEPARATOR) {
            ModifyMenuA(menu, UINT(i), MF_BYPOSITION | MF_STRING, mii.wID, "KW");
            // This second call brings back the separator with its type, state and id; after the
            // first alone the menu would show an item reading "KW".
            ModifyMenuA(menu, UINT(i), MF_BYPOSITION | mii.fType | state, mii.wID, nullptr);
        }
        if (mii.hSubMenu) RefreshMenus(mii.hSubMenu);
    }
}

HRESULT CKwMenuManager::AcceleratorToString(ACCEL* accel, char* out, int capacity) {
    if (!out || capacity <= 0) return S_OK;
    // The result is a terminated string even without an accelerator, so the caller can measure it
    // straight away.
    out[0] = 0;
    if (!accel) return S_OK;
    char name[KWMENUMAN_TEXT];
    const struct {
        BYTE flag;
        UINT vk;
    } modifiers[] = {{FCONTROL, VK_CONTROL}, {FSHIFT, VK_SHIFT}, {FALT, VK_MENU}};
    // The table's order fixes the order of the names: Ctrl, then Shift, then Alt, whatever the
    // order of the bits. The names come from the keyboard driver and follow its language.
    for (const auto& m : modifiers) {
        if (!(accel->fVirt & m.flag)) continue;
        name[0] = 0;
        GetKeyNameTextA(LONG(VkToLParam(m.vk, FALSE)), name, sizeof name);
        AppendBounded(out, capacity, name);
        AppendBounded(out, capacity, "+");
    }
    if (!(accel->fVirt & FVIRTKEY)) {
        // Without FVIRTKEY the key is a character code and not a virtual key, so it is shown
        // itself, in upper case.
        const char key[2] = {char(std::toupper(accel->key & 0xFF)), 0};
        AppendBounded(out, capacity, key);
    } else {
        name[0] = 0;
        // Bit 0x40 of fVirt decides whether the key is named as an extended one, which tells apart
        // keys that share a scan code.
        GetKeyNameTextA(LONG(VkToLParam(accel->key, (accel->fVirt & 0x40) != 0)), name, sizeof name);
        AppendBounded(out, capacity, name);
    }
    return S_OK;
}

UINT CKwMenuManager::VkToScanCode(UINT vk) {
    const UINT scan = MapVirtualKeyA(vk, 0);
    // Where the layout has no scan code for the key, the key code itself takes its place.
    return scan ? scan : vk;
}

UINT CKwMenuManager::VkToLParam(UINT vk, BOOL extended) {
    // GetKeyNameTextA expects the layout of a key message's lParam: scan code in bits 16 to 23,
    // extended flag in bit 24. Control, with scan code 0x1D, gives 0x001D0000, and the same code
    // marked extended gives 0x011D0000.
    return ((VkToScanCode(vk) & 0xFF) << 16) | (extended ? (1u << 24) : 0u);
}
