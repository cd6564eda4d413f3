// The program's toolbars (see toolbars.h): the button table, layouts and their storage, the host
// window class, the main toolbar's pane with its notifications, and tooltip texts.
#include "app/chrome/toolbars.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/base/prefs.h"
#include "app/chrome/chromeshell.h"
#include "app/chrome/dock.h"
#include "app/chrome/skins.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/uilook.h"
#include "kernel/foundation/winutil.h"

namespace {

// Besides the separator, each style carries TBSTYLE_AUTOSIZE, so a button's width follows its own
// image and text. IdealSize depends on that when it adds up the widths.
constexpr BYTE kSep = TBSTYLE_SEP;
constexpr BYTE kBtn = TBSTYLE_AUTOSIZE;
constexpr BYTE kChk = TBSTYLE_AUTOSIZE | TBSTYLE_CHECK;
constexpr BYTE kGrp = TBSTYLE_AUTOSIZE | TBSTYLE_CHECKGROUP;
constexpr BYTE kDrop = TBSTYLE_AUTOSIZE | TBSTYLE_DROPDOWN;

// One button as the program defines it. Its index in kRows is its identity: the default layouts,
// the stored layouts and ToolbarLayoutEntry::row all hold that index, not the command.
struct ButtonRow {
    int image;
    int command;
    BYTE style;
};

// Saved layouts hold indexes into this table, so moving or removing a row would change what users'
// stored toolbars show; new rows belong at the end. Row 0 is the separator and has command 0. The
// kGrp rows act as one radio group only while they stand side by side on the bar, as layout 101
// places them.
const ButtonRow kRows[kMainButtonCount] = {
    {0, 0, kSep}, {0, 40128, kBtn}, {1, 40101, kBtn}, {2, 40103, kBtn},
    {3, 40104, kBtn}, {112, 40105, kBtn}, {7, 40112, kBtn}, {11, 40200, kDrop},
    {12, 40201, kDrop}, {14, 40203, kBtn}, {15, 40204, kBtn}, {16, 40205, kBtn},
    {17, 40207, kBtn}, {30, 40233, kChk}, {29, 40503, kChk}, {72, 40504, kChk},
    {32, 40226, kGrp}, {36, 40227, kGrp}, {104, 40228, kGrp}, {33, 40229, kGrp},
    {34, 40230, kGrp}, {31, 40231, kGrp}, {43, 40301, kBtn}, {44, 40303, kBtn},
    {45, 40302, kBtn}, {46, 40305, kBtn}, {47, 40304, kBtn}, {48, 40307, kBtn},
    {49, 40306, kBtn}, {42, 40308, kBtn}, {40, 40310, kBtn}, {38, 40314, kChk},
    {51, 41450, kChk}, {52, 41451, kChk}, {82, 40540, kChk}, {80, 40541, kChk},
    {81, 40543, kChk}, {86, 40901, kChk}, {24, 40225, kChk}, {109, 40129, kBtn},
    {56, 40131, kBtn}, {64, 50703, kBtn}, {65, 50704, kBtn}, {8, 40141, kBtn},
    {18, 40142, kBtn}, {26, 40143, kBtn}, {88, 42950, kBtn}, {87, 42949, kBtn},
    {89, 42951, kBtn}, {90, 42952, kBtn}, {54, 51026, kChk}, {59, 51040, kBtn},
    {58, 51021, kBtn}, {39, 50429, kChk}, {113, 40903, kBtn}, {85, 40599, kBtn},
    {105, 42912, kBtn}, {50, 50880, kBtn}, {108, 41412, kBtn}, {2, 50740, kBtn},
    {3, 50746, kBtn}, {17, 40598, kBtn}, {7, 51019, kBtn}, {7, 42936, kBtn},
    {85, 42913, kBtn}, {103, 50447, kBtn}, {15, 1058, kBtn}, {17, 41216, kBtn},
};

// Maps a command to the string resource that describes it.
struct TooltipPair {
    UINT command;
    UINT string;
};
// Searched from the top by command. It also covers commands with no row in kRows, such as 40100.
// The row for 40129 is not reached by Toolbar_GetCommandText, which answers that command earlier,
// but the customize list falls back on it when that answer is empty.
const TooltipPair kTooltips[] = {
    {40100, 1219}, {40128, 1219}, {40101, 1220}, {40103, 1221},
    {40104, 1222}, {40105, 1223}, {40106, 1224}, {40108, 1225},
    {40112, 1226}, {40114, 1227}, {40116, 1228}, {40129, 1285},
    {40131, 1217}, {40200, 1229}, {40201, 1230}, {40202, 1231},
    {40203, 1232}, {40204, 1233}, {40205, 1234}, {40207, 1235},
    {40209, 1236}, {40504, 1290}, {40503, 1238}, {40233, 1239},
    {40225, 1237}, {40226, 1240}, {40227, 1286}, {40228, 1287},
    {40229, 1241}, {40230, 1242}, {40231, 1244}, {40232, 1243},
    {42930, 1284}, {40301, 1245}, {40302, 1246}, {40303, 1247},
    {40304, 1258}, {40305, 1259}, {40306, 1260}, {40307, 1261},
    {40308, 1262}, {40309, 1263}, {40310, 1264}, {40311, 1265},
    {40314, 1266}, {40399, 1267}, {41450, 1268}, {41451, 1269},
    {41550, 1270}, {41551, 1271}, {41552, 1272}, {41553, 1273},
    {41475, 1274}, {41476, 1275}, {41477, 1276}, {41478, 1277},
    {40540, 1278}, {40541, 1279}, {40543, 1280}, {40901, 1281},
    {42949, 1248}, {42950, 1249}, {42951, 1252}, {42952, 1253},
    {42977, 1282}, {42976, 1283}, {50703, 1288}, {50704, 1289},
    {51026, 1291}, {51040, 1371}, {51021, 2346}, {50429, 2356},
    {40903, 1034},
    // The later rows: the insert buttons and the buttons of the panes' own bars.
    {40599, 1547}, {42912, 1546}, {50880, 1548}, {41412, 2380}, {50740, 2051}, {50746, 2052},
    {40598, 2381}, {51019, 2382}, {42936, 1176}, {42913, 1547}, {50447, 2229}, {1058, 2227},
    {41216, 2383},
};

// The array is as long as the longest layout, the 26 entries of 101; `count` says how many are in
// use, and the rest are zero, which would read as separators.
struct DefaultLayout {
    int id;
    int count;
    ToolbarLayoutEntry entries[26];
};
// Each pair is a kRows index and a flag word. In 103, {31, 3} is command 40314 with flags 3, and
// {0, 3} is a separator with flags 3. `count` must match the pairs written, or the tail is dropped
// or padded with separators.
const DefaultLayout kDefaults[] = {
    {101, 26, {{1, 0},  {2, 0},  {3, 0},  {39, 0}, {0, 0},  {9, 0},  {10, 0}, {11, 0}, {0, 0},
               {7, 0},  {8, 0},  {0, 0},  {14, 0}, {38, 0}, {0, 0},  {16, 0}, {20, 0}, {17, 0},
               {18, 0}, {19, 0}, {21, 0}, {0, 0},  {40, 0}, {54, 0}, {0, 0},  {37, 0}}},
    {102, 11, {{30, 0}, {0, 0}, {31, 0}, {0, 0}, {29, 0}, {22, 0}, {23, 0}, {24, 0}, {0, 0}, {25, 0}, {28, 0}}},
    {103, 6, {{31, 3}, {0, 3}, {22, 0}, {24, 0}, {0, 0}, {25, 0}}},
    {104, 6, {{31, 3}, {0, 3}, {22, 0}, {24, 0}, {0, 0}, {25, 0}}},
    {105, 2, {{22, 0}, {24, 0}}},
    {106, 5, {{22, 0}, {24, 0}, {0, 0}, {46, 0}, {47, 0}}},
};

constexpr char kWrapperClass[] = "TREL.ToolbarWrapper";
constexpr UINT kHelpCustomize = 1010;

// The data the main toolbar's pane keeps behind its record.
struct ToolbarPaneData {
    // The wrapper window, not the toolbar itself; Toolbar_PaneToolbar goes from here to the
    // toolbar.
    HWND host;
    // The toolbar's own tooltip control, filled in while the host is being created. It stays null
    // when there is no toolbar.
    HWND tooltip;
    int width, height;
    int count;
    // The layout as last loaded, reset or read back from the toolbar; the first `count` entries
    // are valid.
    ToolbarLayoutEntry entries[kToolbarMaxEntries];
};

// Travels through CreateWindowExA to the host's WM_CREATE. It lives on the creator's stack, so
// nothing may keep a pointer to it after creation.
struct WrapperArgs {
    int id;
    const TBBUTTON* buttons;
    int count;
    HWND* tooltip;
};

// Set when the main toolbar's pane record is attached and cleared when it is detached; null means
// the main toolbar is not open.
PaneRecord* g_mainPane = nullptr;
// The command whose button is being held down, 40307 or 40304, or 0 when neither is.
UINT g_heldCommand = 0;
// TRUE between TBN_BEGINADJUST and TBN_ENDADJUST. Changes made meanwhile are not saved one by one;
// the end of the adjustment saves them together.
BOOL g_adjusting = FALSE;

// Valid just for panes created with sizeof(ToolbarPaneData) extra bytes, as Toolbar_TogglePane
// does.
ToolbarPaneData* Data(PaneRecord* pane) { return static_cast<ToolbarPaneData*>(Pane_Extra(pane)); }

// Does no range check: callers pass rows from the tables, from a parsed layout or checked
// beforehand. For a separator the toolbar reads iBitmap as a width, and 0 gives its default gap.
TBBUTTON RowButton(int row) {
    TBBUTTON b{};
    const ButtonRow& r = kRows[row];
    b.iBitmap = r.image;
    b.idCommand = r.command;
    b.fsState = TBSTATE_ENABLED;
    b.fsStyle = r.style;
    return b;
}

// Starts at 1 because row 0 is the separator, whose command 0 is not a real one. Returns -1 for a
// command the table does not have.
int RowOfCommand(int command) {
    for (int i = 1; i < kMainButtonCount; ++i)
        if (kRows[i].command == command) return i;
    return -1;
}

// Tells whether a layout needs storing at all. Both row and flags must match the default, in the
// same order. An empty layout counts as default, so a toolbar emptied by the user gets its default
// buttons back at the next load.
bool IsDefault(int id, const ToolbarLayoutEntry* entries, int count) {
    if (count <= 0) return true;
    if (id > 104) return false;  // 105 and 106 count as default only when empty
    ToolbarLayoutEntry def[kToolbarMaxEntries];
    const int n = Toolbar_DefaultLayout(id, def, kToolbarMaxEntries);
    if (n != count) return false;
    for (int i = 0; i < n; ++i)
        if (def[i].row != entries[i].row || def[i].flags != entries[i].flags) return false;
    return true;
}

// Gives two buttons of the main toolbar a visible caption. RowButton sets no text, so this has to
// run again after buttons are added or rebuilt, and before the pane is resized, because a caption
// widens its button.
void SetButtonTexts(PaneRecord* pane) {
    if (pane->id != kToolbarMain) return;
    HWND toolbar = Toolbar_PaneToolbar(pane);
    if (!toolbar) return;
    const struct {
        int command;
        UINT string;
    } texts[] = {{40131, 2033}, {40903, 2034}};
    for (const auto& t : texts) {
        char text[64] = "";
        KwLoadString(Chrome_Lang(), t.string, text, sizeof text);
        TBBUTTONINFOA info{};
        info.cbSize = sizeof info;
        info.dwMask = TBIF_TEXT;
        info.pszText = text;
        SendMessageA(toolbar, TB_SETBUTTONINFOA, static_cast<WPARAM>(t.command), reinterpret_cast<LPARAM>(&info));
    }
}

// Five pixels plus the width of each button, at a fixed height of 21: three buttons 23 wide give 5
// + 69 = 74 by 21. A button whose rectangle cannot be had, such as a hidden one, adds nothing;
// without a toolbar the result is 5 by 21.
SIZE IdealSize(PaneRecord* pane) {
    HWND toolbar = Toolbar_PaneToolbar(pane);
    int width = 5;
    const int n = toolbar ? static_cast<int>(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0)) : 0;
    for (int i = 0; i < n; ++i) {
        RECT r{};
        if (SendMessageA(toolbar, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)))
            width += r.right - r.left;
    }
    return SIZE{width, 21};
}

void ResizeToFit(PaneRecord* pane) { Dock_SetPaneClientSize(pane, IdealSize(pane)); }

// Rebuilds the pane's layout from what the toolbar shows, after the user has moved, added or
// removed buttons. The toolbar knows commands, so each one is turned back into its row.
void ReadBack(PaneRecord* pane) {
    ToolbarPaneData* d = Data(pane);
    HWND toolbar = Toolbar_PaneToolbar(pane);
    if (!toolbar) return;
    int n = static_cast<int>(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0));
    // The array in the pane's data has a fixed size; buttons beyond it are not recorded.
    if (n > kToolbarMaxEntries) n = kToolbarMaxEntries;
    for (int i = 0; i < n; ++i) {
        TBBUTTON b{};
        SendMessageA(toolbar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&b));
        if (b.fsStyle & TBSTYLE_SEP) {
            d->entries[i].row = 0;  // the flag word stays as it was
        } else {
            const int row = RowOfCommand(b.idCommand);
            // A command that is not in the table is recorded as a separator, so the layout never
            // holds an invalid row.
            d->entries[i].row = row < 0 ? 0 : row;
            d->entries[i].flags = 0;
        }
    }
    d->count = n;
}

// Replaces the toolbar's buttons with the pane's layout. The new buttons have no captions and
// other widths, so callers follow it with SetButtonTexts and ResizeToFit.
void ApplyLayout(PaneRecord* pane) {
    ToolbarPaneData* d = Data(pane);
    HWND toolbar = Toolbar_PaneToolbar(pane);
    if (!toolbar) return;
    // Deletes the first button until none is left. The break keeps a refused deletion from looping
    // forever.
    while (SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0) > 0)
        if (!SendMessageA(toolbar, TB_DELETEBUTTON, 0, 0)) break;
    std::vector<TBBUTTON> buttons;
    for (int i = 0; i < d->count && i < kToolbarMaxEntries; ++i) buttons.push_back(RowButton(d->entries[i].row));
    if (!buttons.empty())
        SendMessageA(toolbar, TB_ADDBUTTONSA, buttons.size(), reinterpret_cast<LPARAM>(buttons.data()));
}

// Tells the frame about the held button: code 2 for down, 3 for up, in the high word of wParam
// where a notification code goes. It reads g_heldCommand, so the variable must be cleared after
// the call, not before.
void SendHeld(PaneRecord* pane, UINT code) {
    if (Chrome_Frame())
        SendMessageA(Chrome_Frame(), WM_COMMAND, MAKEWPARAM(g_heldCommand, code),
                     reinterpret_cast<LPARAM>(Toolbar_PaneToolbar(pane)));
}

// Handles what the pane's own toolbar reports. `tb` may be read only in the TBN_ cases whose
// structure is NMTOOLBARA; for the other codes it points at something else.
LRESULT OnNotify(PaneRecord* pane, NMHDR* hdr) {
    ToolbarPaneData* d = Data(pane);
    auto* tb = reinterpret_cast<NMTOOLBARA*>(hdr);
    switch (hdr->code) {
        case TBN_GETBUTTONINFOA: {
            // The customize dialog asks for items 0, 1, 2 and so on until it gets 0, so this limit
            // ends the list of buttons on offer.
            if (tb->iItem < 0 || tb->iItem >= kToolbarOfferedRows) return 0;
            tb->tbButton = RowButton(tb->iItem);
            if (tb->pszText && tb->cchText > 0) {
                const UINT command = static_cast<UINT>(kRows[tb->iItem].command);
                const char* text = Toolbar_GetCommandText(command);
                // The list names every button, also one whose tooltip is empty for now (Publish
                // without its component): by its table text.
                char plain[128] = "";
                if (!text || !*text)
                    for (const TooltipPair& t : kTooltips)
                        if (t.command == command) {
                            KwLoadString(Chrome_Lang(), t.string, plain, sizeof plain);
                            text = plain;
                            break;
                        }
                std::snprintf(tb->pszText, static_cast<size_t>(tb->cchText), "%s", text ? text : "");
            }
            return 1;
        }
        case TBN_DROPDOWN: {
            // The history buttons' lists open below the button, in screen coordinates.
            RECT r = tb->rcButton;
            // The rectangle is handled as two points; a null target window means the screen.
            MapWindowPoints(hdr->hwndFrom, nullptr, reinterpret_cast<POINT*>(&r), 2);
            Chrome_Shell().showHistoryDropDown(static_cast<UINT>(tb->iItem), &r);
            return TBDDRET_DEFAULT;
        }
        // The toolbar sends this when the mouse goes down on a button, which is used here to learn
        // of the press itself; an ordinary WM_COMMAND comes only on release. Any other button
        // clears the held command.
        case TBN_BEGINDRAG:
            if (tb->iItem == 40307 || tb->iItem == 40304) {
                g_heldCommand = static_cast<UINT>(tb->iItem);
                SendHeld(pane, 2);
            } else {
                g_heldCommand = 0;
            }
            return 0;
        case TBN_ENDDRAG:
            if (g_heldCommand) {
                SendHeld(pane, 3);
                g_heldCommand = 0;
            }
            return 0;
        // Stores the layout as it was before the user's changes, then holds back saving until
        // TBN_ENDADJUST.
        case TBN_BEGINADJUST:
            Toolbar_SaveLayout(pane->id, d->entries, d->count);
            Chrome_Shell().setUiChanged(kUiToolbar);
            g_adjusting = TRUE;
            return 0;
        case TBN_ENDADJUST:
            ReadBack(pane);
            ResizeToFit(pane);
            Toolbar_SaveLayout(pane->id, d->entries, d->count);
            g_adjusting = FALSE;
            return 0;
        // Goes back to the default: the stored layout goes first, then the data, the buttons, the
        // captions and the size, each step building on the one before. If the adjustment then ends
        // unchanged, Toolbar_SaveLayout finds the default for toolbar 101 and again stores
        // nothing.
        case TBN_RESET:
            KwDeleteMetric(Chrome_Settings(), kToolbarLayoutMetric + pane->id, KWMETRIC_BINARY);
            d->count = Toolbar_DefaultLayout(pane->id, d->entries, kToolbarMaxEntries);
            ApplyLayout(pane);
            SetButtonTexts(pane);
            ResizeToFit(pane);
            Chrome_Shell().setUiChanged(kUiToolbar);
            return 0;
        // A nonzero answer lets the toolbar delete the button or insert one at this place.
        case TBN_QUERYDELETE:
        case TBN_QUERYINSERT:
            return 1;
        case TBN_TOOLBARCHANGE:
            ReadBack(pane);
            SetButtonTexts(pane);
            ResizeToFit(pane);
            Chrome_Shell().setUiChanged(kUiToolbar);
            // A change that comes outside an adjustment has no TBN_ENDADJUST to save it, so it is
            // saved at once.
            if (!g_adjusting) Toolbar_SaveLayout(pane->id, d->entries, d->count);
            return 0;
        case TBN_CUSTHELP:
            KwHelp_ContextHelp(1, Chrome_Frame(), kHelpCustomize, 15, nullptr);
            return 1;
        // While a button is held, sliding the mouse off it or back on makes the toolbar redraw it,
        // so each drawing notice reports the current state: 2 while pressed, 3 while not. The
        // frame can therefore get the same code several times in a row. A button no longer on the
        // bar (state -1) counts as released.
        case NM_CUSTOMDRAW:
            if (g_heldCommand) {
                HWND toolbar = Toolbar_PaneToolbar(pane);
                const LRESULT state = SendMessageA(toolbar, TB_GETSTATE, g_heldCommand, 0);
                SendHeld(pane, state != -1 && (state & TBSTATE_PRESSED) ? 2 : 3);
            }
            return 0;
        default:
            return 0;
    }
}

// The host between a pane and its toolbar. It keeps the toolbar's handle in its user data, passes
// notifications and commands up to its parent, and passes toolbar messages down, so callers can
// treat the host as if it were the toolbar.
LRESULT CALLBACK WrapperProc(HWND host, UINT message, WPARAM wParam, LPARAM lParam) {
    HWND toolbar = reinterpret_cast<HWND>(GetWindowLongPtrA(host, GWLP_USERDATA));
    switch (message) {
        case WM_CREATE: {
            const auto* args = static_cast<const WrapperArgs*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
            if (!args) return 0;
            toolbar = KwCreateToolbarEmpty(Chrome_Lang(), host,
                                           WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | TBSTYLE_LIST |
                                               TBSTYLE_FLAT | TBSTYLE_TOOLTIPS | CCS_NODIVIDER | CCS_ADJUSTABLE |
                                               CCS_NOPARENTALIGN | CCS_NORESIZE,
                                           static_cast<UINT>(args->id));
            // Without a toolbar the host stays empty and its relays answer 0.
            if (!toolbar) return 0;
            // From here on the host can relay; a toolbar message that came earlier would have been
            // answered with 0.
            SetWindowLongPtrA(host, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(toolbar));
            SendMessageA(toolbar, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_DRAWDDARROWS);
            if (args->count > 0)
                SendMessageA(toolbar, TB_ADDBUTTONSA, static_cast<WPARAM>(args->count),
                             reinterpret_cast<LPARAM>(args->buttons));
            // The image lists belong to the skin set and are merely lent to the toolbar;
            // Toolbar_Destroy takes them off again before the window goes.
            const SkinGlyphList& glyphs = Skin_Get()->mainButtons;
            SendMessageA(toolbar, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[2]));
            SendMessageA(toolbar, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[1]));
            SendMessageA(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[0]));
            HWND tip = reinterpret_cast<HWND>(SendMessageA(toolbar, TB_GETTOOLTIPS, 0, 0));
            // Shows tips even while the program's window is not the active one.
            if (tip) SetWindowLongPtrA(tip, GWL_STYLE, GetWindowLongPtrA(tip, GWL_STYLE) | TTS_ALWAYSTIP);
            if (args->tooltip) *args->tooltip = tip;
            return 0;
        }
        // The toolbar was created with CCS_NORESIZE and CCS_NOPARENTALIGN, so it does not follow
        // its parent and has to be sized here.
        case WM_SIZE:
            if (toolbar)
                SetWindowPos(toolbar, nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam), SWP_SHOWWINDOW | SWP_NOZORDER);
            return 0;
        case WM_ERASEBKGND:
            return 0;
        case WM_MOUSEACTIVATE:
            // A click on the toolbar while the program is inactive gives the keyboard to the frame
            // rather than leaving it elsewhere.
            if (!Chrome_Shell().programActive() && Chrome_Frame()) SetFocus(Chrome_Frame());
            return 0;
        case WM_NOTIFY: {
            const NMHDR* hdr = reinterpret_cast<const NMHDR*>(lParam);
            // Brings the tip to the front without activating it, so it is not hidden behind
            // another window.
            if (hdr && hdr->code == TTN_SHOW)
                SetWindowPos(hdr->hwndFrom, HWND_TOP, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
            // wParam still holds the toolbar's control id, which equals the pane's id; the pane's
            // procedure recognises its own toolbar by it.
            return SendMessageA(GetParent(host), message, wParam, lParam);
        }
        case WM_COMMAND:
            return SendMessageA(GetParent(host), message, wParam, lParam);
        default:
            // This range holds most of the messages sent through a host, such as TB_SETIMAGELIST
            // (WM_USER + 48) and TB_CUSTOMIZE (WM_USER + 27). TB_SETEXTENDEDSTYLE (WM_USER + 84)
            // lies outside it and has to go to the toolbar itself.
            if (message >= WM_USER + 1 && message <= WM_USER + 70)
                return toolbar ? SendMessageA(toolbar, message, wParam, lParam) : 0;
            return DefWindowProcA(host, message, wParam, lParam);
    }
}

LRESULT Toolbar_PaneWndProc(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    ToolbarPaneData* d = Data(pane);
    HWND window = pane->window;
    // Mouse messages up to the wheel (0x20A) are shown to the tooltip control and end here; none
    // reaches the default procedure.
    if (message >= WM_MOUSEFIRST && message <= 0x20A) {
        if (d->tooltip) {
            MSG m{window, message, wParam, lParam, 0, {}};
            SendMessageA(d->tooltip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
        }
        return 0;
    }
    switch (message) {
        case WM_CREATE: {
            // The rows loaded here come from the built-in layout or from one Toolbar_ParseLayout
            // accepted, so they can index the button table directly.
            d->count = Toolbar_LoadLayout(pane->id, d->entries, kToolbarMaxEntries);
            std::vector<TBBUTTON> buttons;
            for (int i = 0; i < d->count; ++i) buttons.push_back(RowButton(d->entries[i].row));
            d->host = Toolbar_CreateWrapper(window, pane->id, buttons.data(), d->count, &d->tooltip);
            // Answering -1 makes Windows give up creating the pane's window.
            if (!d->host) return -1;
            SetButtonTexts(pane);
            return 0;
        }
        case WM_SIZE:
            d->width = LOWORD(lParam);
            d->height = HIWORD(lParam);
            if (d->host) SetWindowPos(d->host, nullptr, 3, 1, d->width, d->height, SWP_NOACTIVATE | SWP_NOZORDER);
            return 0;
        // Minimum and maximum are set to the same size, so a toolbar pane cannot be resized by
        // dragging: 74 by 21 inside margins of 2 on each side gives 78 by 25. The default handling
        // comes first because it would otherwise overwrite these values.
        case WM_GETMINMAXINFO: {
            const LRESULT r = DefWindowProcA(window, message, wParam, lParam);
            if (pane->flags & kPaneToolbar) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
                const SIZE ideal = IdealSize(pane);
                const POINT size{ideal.cx + pane->margins.left + pane->margins.right,
                                 ideal.cy + pane->margins.top + pane->margins.bottom};
                info->ptMinTrackSize = size;
                info->ptMaxTrackSize = size;
            }
            return r;
        }
        case WM_NOTIFY: {
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            if (!hdr) return 0;
            // Both the id and the window must match; tooltip notices pass through the same host
            // and carry a button's command instead.
            if (static_cast<int>(wParam) == pane->id && hdr->hwndFrom == Toolbar_PaneToolbar(pane))
                return OnNotify(pane, hdr);
            // For a tip, idFrom is the button's command. The text is copied into the notice's own
            // 80-character buffer, cutting longer text, because the returned string sits in a
            // shared buffer that the next call overwrites.
            if (hdr->code == TTN_NEEDTEXTA) {
                auto* info = reinterpret_cast<NMTTDISPINFOA*>(hdr);
                const char* text = Toolbar_GetCommandText(static_cast<UINT>(hdr->idFrom));
                std::snprintf(info->szText, sizeof info->szText, "%s", text ? text : "");
                info->lpszText = info->szText;
            }
            return 0;
        }
        case WM_HELP: {
            auto* help = reinterpret_cast<HELPINFO*>(lParam);
            HWND toolbar = Toolbar_PaneToolbar(pane);
            if (help && toolbar && help->hItemHandle == toolbar && KwHelp_HitTestToolbar(toolbar, help) &&
                Chrome_Frame())
                SendMessageA(Chrome_Frame(), WM_HELP, 0, lParam);
            return 1;
        }
        case WM_COMMAND:
            // A command carrying the pane's own id comes from the toolbar control rather than a
            // button, and is not passed on.
            if (LOWORD(wParam) != static_cast<WORD>(pane->id) && Chrome_Frame())
                SendMessageA(Chrome_Frame(), WM_COMMAND, wParam, lParam);
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// Offers a starting placement and, for the main toolbar, makes the record findable through
// g_mainPane from now until Toolbar_PaneDetach.
HRESULT Toolbar_PaneAttach(const PaneDescriptor*, PaneRecord* pane, WINDOWPLACEMENT* placement, LPARAM) {
    if (placement) {
        placement->length = sizeof *placement;
        placement->showCmd = SW_SHOWNORMAL;
        placement->rcNormalPosition = RECT{0, 2, 500, 60};
    }
    if (pane->id == kToolbarMain) g_mainPane = pane;
    return S_OK;
}

// Saves the placement under a setting of the pane's own, then forgets the pane so that
// Toolbar_Customize and Toolbar_ApplySkinImages find nothing to work on.
void Toolbar_PaneDetach(PaneRecord* pane) {
    Dock_SavePanePlacement(pane, kToolbarPlacementMetric + pane->id);
    if (pane == g_mainPane) g_mainPane = nullptr;
}

// Moves the host along when the pane gets another window. A null window, or one that is already
// the parent, changes nothing.
void Toolbar_PaneNotify(PaneRecord* pane, HWND window) {
    ToolbarPaneData* d = Data(pane);
    if (window && d->host && GetParent(d->host) != window) SetParent(d->host, window);
}

// The dock calls "attach" with each window the pane gets (a new parent for the host) and
// "create" before the first; the record going saves the placement.
const PaneDescriptor kToolbarPane = {Toolbar_PaneWndProc,
                                     Toolbar_PaneNotify,
                                     Toolbar_PaneAttach,
                                     Toolbar_PaneDetach,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

}  // namespace

// Creates a host with its toolbar and buttons; the size starts at zero and comes later with
// WM_SIZE. The class is registered on the first call, and a failed registration is tried again on
// the next. The returned host may have no toolbar in it, so check Toolbar_FromHost before using
// one.
HWND Toolbar_CreateWrapper(HWND parent, int id, const TBBUTTON* buttons, int count, HWND* tooltip) {
    static ATOM registered = 0;
    if (!registered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = WrapperProc;
        wc.hInstance = Chrome_Instance();
        wc.hCursor = KwGetUICursor(0x7F00);
        // A system colour used as a class brush is given as its index plus one.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        wc.lpszClassName = kWrapperClass;
        registered = RegisterClassA(&wc);
        if (!registered) return nullptr;
    }
    // Cleared first, so the caller reads null if the toolbar could not be made.
    if (tooltip) *tooltip = nullptr;
    WrapperArgs args{id, buttons, count, tooltip};
    return CreateWindowExA(WS_EX_CONTROLPARENT, kWrapperClass, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, parent, nullptr,
                           Chrome_Instance(), &args);
}

HWND Toolbar_Create(HWND parent, int id, const TBBUTTON* buttons, int count, HWND* tooltip) {
    return Toolbar_CreateWrapper(parent, id, buttons, count, tooltip);
}

// Takes the skin's image lists off the toolbar before destroying it, through the host's relay.
// FALSE for a null host.
BOOL Toolbar_Destroy(HWND host) {
    if (!host) return FALSE;
    SendMessageA(host, TB_SETDISABLEDIMAGELIST, 0, 0);
    SendMessageA(host, TB_SETHOTIMAGELIST, 0, 0);
    SendMessageA(host, TB_SETIMAGELIST, 0, 0);
    return DestroyWindow(host);
}

// Reads the host's user data, so `host` must be a window made by Toolbar_CreateWrapper; any other
// window's data would be taken for a handle.
HWND Toolbar_FromHost(HWND host) {
    return host ? reinterpret_cast<HWND>(GetWindowLongPtrA(host, GWLP_USERDATA)) : nullptr;
}

// Reads the window handle from the very start of `record`, so a structure passed here must have it
// as its first member.
LONG Toolbar_SetParent(void* record, LPARAM, HWND parent) {
    if (record) SetParent(*static_cast<HWND*>(record), parent);
    return 1;
}

// Replaces a button's state but keeps the pressed bit, so an update during a click does not
// release the button: old 6 (enabled, pressed) with new 5 (enabled, checked) gives 7. The other
// bits come from `state`, so leaving out TBSTATE_ENABLED disables the button.
void Toolbar_SetButtonState(HWND toolbar, UINT command, UINT state) {
    if (!toolbar) return;
    const LRESULT old = SendMessageA(toolbar, TB_GETSTATE, command, 0);
    const UINT pressed = old == -1 ? 0 : static_cast<UINT>(old) & TBSTATE_PRESSED;
    SendMessageA(toolbar, TB_SETSTATE, command, MAKELPARAM(pressed | LOWORD(state), 0));
}

// Returns null for command 0 and an empty string for a command without text. The result points to
// one static buffer that the next call overwrites, so callers copy it at once.
const char* Toolbar_GetCommandText(UINT command) {
    static char text[260];
    if (!command) return nullptr;
    text[0] = 0;
    // A name (a setting, a target) goes into its string as an argument, never as the format;
    // without a name the plain string.
    auto named = [](UINT plain, UINT withName, const char* name) {
        if (!name[0]) {
            KwLoadString(Chrome_Lang(), plain, text, sizeof text);
            return text;
        }
        char format[128] = "";
        KwLoadString(Chrome_Lang(), withName, format, sizeof format);
        // Only the first "%s" is replaced: "Open in %s" with the name "Foo" becomes "Open in Foo",
        // and a percent sign within the name stays plain text. A string without "%s" is used as it
        // is.
        const char* at = std::strstr(format, "%s");
        const std::string out = at ? std::string(format, static_cast<size_t>(at - format)) + name + (at + 2) : std::string(format);
        KwStrCopyN(text, out.c_str(), sizeof text);  // a long name is cut at the buffer's end
        return text;
    };
    if (command == 40129) {
        char target[260];
        if (!Chrome_Shell().publishTarget(target, sizeof target)) return text;  // no publishing host
        return named(1811, 1812, target);
    }
    if (command >= 40141 && command <= 40143) {
        const AppPrefs* p = Prefs_Get();
        // The three commands pick the three configured names in order; an empty name gives the
        // plain string 1456.
        return named(1456, 1330, command == 40141 ? p->editor1Name : command == 40142 ? p->editor2Name : p->editor3Name);
    }
    for (const TooltipPair& t : kTooltips)
        if (t.command == command) {
            KwLoadString(Chrome_Lang(), t.string, text, sizeof text);
            break;
        }
    return text;
}

// Hands out the whole table as toolbar buttons, indexed by row. It is built once and stays the
// property of this code, so callers must not free it.
void Toolbar_GetMainButtons(const TBBUTTON** table, int* count) {
    static TBBUTTON buttons[kMainButtonCount];
    static bool filled = false;
    if (!filled) {
        for (int i = 0; i < kMainButtonCount; ++i) buttons[i] = RowButton(i);
        filled = true;
    }
    if (table) *table = buttons;
    if (count) *count = kMainButtonCount;
}

// Copies at most `capacity` entries and returns how many; an id without a default gives 0 and
// leaves `entries` untouched.
int Toolbar_DefaultLayout(int id, ToolbarLayoutEntry* entries, int capacity) {
    for (const DefaultLayout& d : kDefaults)
        if (d.id == id) {
            const int n = d.count < capacity ? d.count : capacity;
            for (int i = 0; i < n; ++i) entries[i] = d.entries[i];
            return n;
        }
    return 0;
}

// Turns stored bytes into entries, or returns -1 when they cannot be used. An entry is 8 bytes,
// row then flags, lowest byte first: 1F 00 00 00 03 00 00 00 is row 31 with flags 3. Left-over
// bytes are ignored, so 20 bytes give 2 entries. After -1 the output may be partly written.
int Toolbar_ParseLayout(const BYTE* bytes, DWORD size, ToolbarLayoutEntry* entries, int capacity) {
    if (size < 8 || capacity <= 0) return -1;
    DWORD count = size / 8;
    if (count > static_cast<DWORD>(capacity)) count = static_cast<DWORD>(capacity);
    bool seen[kMainButtonCount] = {};
    for (DWORD i = 0; i < count; ++i) {
        const BYTE* p = bytes + 8 * i;
        const LONG row = static_cast<LONG>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24));
        const LONG flags = static_cast<LONG>(p[4] | (p[5] << 8) | (p[6] << 16) | (static_cast<DWORD>(p[7]) << 24));
        // A stored layout is outside input: a row the table does not have makes it unusable.
        if (row < 0 || row >= kMainButtonCount) return -1;
        // Separators may repeat; any other button may be on the bar once.
        if (row && seen[row]) return -1;
        seen[row] = true;
        entries[i] = ToolbarLayoutEntry{row, flags};
    }
    return static_cast<int>(count);
}

// The default goes in first and remains the answer whenever nothing is stored, reading fails or
// the stored bytes are unusable.
int Toolbar_LoadLayout(int id, ToolbarLayoutEntry* entries, int capacity) {
    const int def = Toolbar_DefaultLayout(id, entries, capacity);
    if (capacity <= 0 || KwDoesMetricExist(Chrome_Settings(), kToolbarLayoutMetric + id, KWMETRIC_BINARY) != S_OK)
        return def;
    std::vector<BYTE> bytes(static_cast<size_t>(capacity) * 8);
    DWORD size = 0;
    if (FAILED(KwGetMetricBinaryEx(Chrome_Settings(), kToolbarLayoutMetric + id, bytes.data(),
                                   static_cast<DWORD>(bytes.size()), &size)))
        return def;
    // Parsed into a separate array, because a layout rejected halfway would otherwise have
    // overwritten part of the default.
    std::vector<ToolbarLayoutEntry> parsed(static_cast<size_t>(capacity));
    // The reported size is not allowed to go past the buffer really read.
    const DWORD usable = size < bytes.size() ? size : static_cast<DWORD>(bytes.size());
    const int n = Toolbar_ParseLayout(bytes.data(), usable, parsed.data(), capacity);
    if (n < 0) return def;
    for (int i = 0; i < n; ++i) entries[i] = parsed[static_cast<size_t>(i)];
    return n;
}

// A default layout is not stored; any old setting is deleted instead, so such a toolbar keeps
// following the built-in table.
void Toolbar_SaveLayout(int id, const ToolbarLayoutEntry* entries, int count) {
    if (IsDefault(id, entries, count)) {
        KwDeleteMetric(Chrome_Settings(), kToolbarLayoutMetric + id, KWMETRIC_BINARY);
        return;
    }
    std::vector<BYTE> bytes(static_cast<size_t>(count) * 8);
    for (int i = 0; i < count; ++i) {
        BYTE* p = bytes.data() + 8 * i;
        const DWORD row = static_cast<DWORD>(entries[i].row), flags = static_cast<DWORD>(entries[i].flags);
        // Writes both numbers lowest byte first, as Toolbar_ParseLayout reads them: row 31 becomes
        // 1F 00 00 00.
        for (int k = 0; k < 4; ++k) {
            p[k] = static_cast<BYTE>(row >> (8 * k));
            p[4 + k] = static_cast<BYTE>(flags >> (8 * k));
        }
    }
    KwSetMetricBinary(Chrome_Settings(), kToolbarLayoutMetric + id, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// Gives the saved or default layout as compact records with image, flags, command, state and
// style. The smaller of the two capacities keeps both the local array and `out` within bounds.
int Toolbar_BuildButtons(int id, ToolbarButtonRecord* out, int capacity) {
    ToolbarLayoutEntry entries[kToolbarMaxEntries];
    const int n = Toolbar_LoadLayout(id, entries, capacity < kToolbarMaxEntries ? capacity : kToolbarMaxEntries);
    for (int i = 0; i < n; ++i) {
        const ButtonRow& r = kRows[entries[i].row];
        out[i] = ToolbarButtonRecord{static_cast<SHORT>(r.image), static_cast<SHORT>(entries[i].flags), r.command,
                                     static_cast<BYTE>(TBSTATE_ENABLED), r.style};
    }
    return n;
}

void Toolbar_SetPublishButtonImage(HWND toolbar, int image) {
    if (toolbar) SendMessageA(toolbar, TB_CHANGEBITMAP, 40129, MAKELPARAM(LOWORD(image), 0));
}

// Opens the toolbar numbered `n` from kToolbarFirst, or closes it if it is open. Both count as
// success and return 1; 0 means the pane could not be created.
LONG Toolbar_TogglePane(HWND, int n) {
    const int id = kToolbarFirst + n;
    if (PaneRecord* open = Frame_FindPane(id)) {
        DestroyWindow(open->window);
        return 1;
    }
    char title[64] = "";
    KwLoadString(Chrome_Lang(), 1218, title, sizeof title);
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    placement.showCmd = SW_SHOWNORMAL;
    placement.rcNormalPosition = RECT{0, 3, 500, 60};
    PaneRecord* pane = Dock_CreatePane(kPaneDocked | kPaneToolbar, 0, &kToolbarPane, title, &placement, id,
                                       sizeof(ToolbarPaneData), 0);
    if (!pane) return 0;
    // Possible only now: the buttons that decide the size are added while the pane's window is
    // being created.
    ResizeToFit(pane);
    return 1;
}

// Runs the toolbar's customize dialog for the main toolbar and does nothing when that is closed.
// TB_CUSTOMIZE returns when the dialog closes; the user's changes arrive meanwhile in OnNotify,
// which also saves them.
void Toolbar_Customize() {
    PaneRecord* pane = g_mainPane;
    if (!pane || !Data(pane)->host) return;
    HWND host = Data(pane)->host;
    // The dialog shows every button as it looks enabled.
    const LRESULT disabled = SendMessageA(host, TB_GETDISABLEDIMAGELIST, 0, 0);
    SendMessageA(host, TB_SETDISABLEDIMAGELIST, 0, SendMessageA(host, TB_GETIMAGELIST, 0, 0));
    SendMessageA(host, TB_CUSTOMIZE, 0, 0);
    // Puts the greyed images back once the dialog is gone.
    SendMessageA(host, TB_SETDISABLEDIMAGELIST, 0, disabled);
    InvalidateRect(host, nullptr, TRUE);
}

// Hands the skin's current image lists to the open main toolbar, which otherwise keeps the handles
// it was given at creation. New images can change the button widths, hence the resize before the
// repaint.
void Toolbar_ApplySkinImages() {
    HWND toolbar = Toolbar_PaneToolbar(g_mainPane);
    if (!toolbar) return;
    const SkinGlyphList& glyphs = Skin_Get()->mainButtons;
    SendMessageA(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[0]));
    SendMessageA(toolbar, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[1]));
    SendMessageA(toolbar, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[2]));
    ResizeToFit(g_mainPane);
    InvalidateRect(toolbar, nullptr, TRUE);
}

PaneRecord* Toolbar_MainPane() { return g_mainPane; }

// Null when there is no pane, no host yet or no toolbar in the host, so callers need just this one
// check.
HWND Toolbar_PaneToolbar(PaneRecord* pane) { return pane ? Toolbar_FromHost(Data(pane)->host) : nullptr; }

// Copies the layout the pane holds now, which during an adjustment can differ from the stored one.
// Returns the number of entries copied, cut to `capacity`.
int Toolbar_PaneLayout(PaneRecord* pane, ToolbarLayoutEntry* entries, int capacity) {
    if (!pane) return 0;
    const ToolbarPaneData* d = Data(pane);
    const int n = d->count < capacity ? d->count : capacity;
    for (int i = 0; i < n; ++i) entries[i] = d->entries[i];
    return n;
}
