// The spread's internals, shared by its files and nothing outside them: the instance record,
// the hosted-control columns, the gestures and the routines one file calls in another. Files:
// spread (records, window procedure), spreadlayout, spreadpaint (with the tooltip), spreadhost
// (hosted controls), spreadselect, spreadmsg (private messages), spreadinput (keys, mouse zones,
// drag auto-scroll), spreadgesture, spreadedit (in-place editor), spreadclip. UI thread only.
#pragma once

#include <cstddef>
#include <vector>

#include "kernel/controls/spread.h"

namespace kwspr {

constexpr DWORD H = KWSPREAD_HEADER;
constexpr UINT kEditId = 98;
constexpr int kBuiltinColumns = 66;
constexpr size_t kTextSize = 512;

// State word.
enum : int { kIdle = 0, kEditing = 1, kEditClosedBySelection = 2, kSuspended = 3, kNoData = 4 };
// State flags.
constexpr DWORD kFocused = 0x0002, kRowPaint = 0x0004, kDigitsFollowCount = 0x0100, kNewRow = 0x0800,
                kNoColumnHeader = 0x2000, kUserFlag = 0x4000, kNoVScroll = 0x10000, kNoHScroll = 0x20000;
// Press bits.
constexpr DWORD kMsSelected = 0x01, kMsShift = 0x02, kMsCtrl = 0x04, kMsMoved = 0x08, kMsDragAnnounced = 0x10,
                kMsOwnDrag = 0x20;
// Timers: drag auto-scroll while dragging rows or in the column header (1), while selecting by
// dragging (2); the tooltip's re-evaluation (3).
constexpr UINT kTimerDrag = 1, kTimerSelect = 2, kTimerTip = 3;
// Pointer zones.
enum : int { kZoneCells = 0, kZoneBorder = 1, kZoneColumnHeader = 2, kZoneRowHeader = 3 };

// "Keep the present position" for ScrollTo.
constexpr DWORD kKeep = 0xFFFFFFFF;

extern WNDPROC g_editClassProc;

struct Spread;

// One hosted-control column. A single instance serves every row: it is moved to a row's cell
// and fed the row's value when that cell is painted or receives the mouse, and `row` says whom
// it speaks for.
struct Hosted {
    LONG_PTR kind = 0;
    KWSPREADVALUETEXT toText = nullptr;
    int textWidth = 0;
    int lineStep = 1, pageStep = 10;
    void* instance = nullptr;
    DWORD row = 0;
    LONG_PTR image[5]{};
};

// The hosted control that holds the mouse from its press to its release: one in the process,
// as one pointer presses one control at a time. While it holds, every mouse message over its
// spread goes to it.
struct HostedHold {
    Spread* spread = nullptr;
    DWORD column = 0;
    bool routing = false;  // a message is on its way to the instance: capture changes are its own

    bool Holds(const Spread* s) const { return spread && spread == s; }
    void Start(Spread* s, DWORD col);
    // Routes a mouse message to the holder; the button's release ends the hold.
    LRESULT Route(UINT msg, WPARAM wp, LPARAM lp);
    // Escape and a cancelled mouse mode reach the instance without ending the hold.
    void Escape();
    // The capture went elsewhere while no message was on its way: the release will not come.
    void CaptureLost();
};
extern HostedHold g_hold;

// A press on a check box or an image button, tracked in and out of its cell until the release;
// painting draws the cell pressed while the pointer is inside it.
struct PressTrack {
    bool active = false, inside = false;
    bool onStrip = false;  // an image-button press on the image strip
    DWORD row = 0, col = 0;

    void Start(Spread* s, DWORD r, DWORD c);
    void Move(Spread* s, POINT p, DWORD r, DWORD c);
    void End(Spread* s, bool moved, POINT p) const;
    bool Shows(DWORD r, DWORD c) const { return active && inside && row == r && col == c; }
};

// The press in progress, whichever zone took it; there is one pointer, so one press at a time.
// It lasts until the gesture that took it ends.
struct Press {
    POINT at{};
    RECT dragRect{};  // the pointer must leave it before the press counts as a drag
    DWORD row = 0, col = 0;
    DWORD bits = 0;  // kMs
    PressTrack track;

    void SetDragRect(POINT p);
};

// The drag auto-scroll: leaving `area` starts a 100 ms timer once; each tick moves a row or a
// column on in the direction the pointer left it (kTimerSelect also extends the selection).
struct DragAutoScroll {
    RECT area{};
    DWORD timers = 0;  // bit 1 << id for each running timer

    // The cell area (with a header strip: 1 the column header, 2 the row header) shrunk by a pixel.
    void SetArea(const Spread* s, int headers);
    void Start(HWND hwnd, UINT id, POINT p);
    void Stop(HWND hwnd);
    void Tick(Spread* s, UINT id);
};

// The gestures. Each zone's press starts its gesture, which holds the capture until the release
// (End) or until Escape, a cancelled mouse mode or a lost capture (Abort).
enum : int { kHeldNone = 0, kHeldCells, kHeldResize, kHeldColumnHeader, kHeldRowHeader };

// Cells: a click makes a cell current; moving selects by dragging (auto-scroll timer 2) or
// announces a drag of selected cells; a press on a check box or an image button is tracked
// (PressTrack).
struct CellGesture {
    void Start(Spread* s, UINT msg, WPARAM wp, POINT p, DWORD row, DWORD col);
    void Move(Spread* s, WPARAM wp, POINT p, DWORD row, DWORD col);
    void End(Spread* s, UINT msg, POINT p, DWORD row, DWORD col);
};

// A column's right border in the header: an inverted line follows the pointer and the release
// stores the width; a double click fits the column.
struct ColumnResize {
    int column = -1;
    int startX = 0, lineX = -1, minX = 0;

    void Start(Spread* s, WPARAM wp, POINT p);
    void Move(Spread* s, POINT p);
    void End(Spread* s);
    void Abort(Spread* s);
    void Fit(Spread* s);
};

// The column header: clicks, selecting whole columns by dragging, and dragging columns.
struct ColumnHeaderGesture {
    bool armed = false;  // a column drag waits for the pointer to leave the drag rectangle

    void Start(Spread* s, UINT msg, WPARAM wp, POINT p, DWORD col);
    void Move(Spread* s, WPARAM wp, POINT p, DWORD col);
    void End(Spread* s, UINT msg, WPARAM wp, POINT p, DWORD col);
};

// The row headers: selecting whole rows by clicking and dragging, and dragging rows.
struct RowHeaderGesture {
    void Start(Spread* s, WPARAM wp, POINT p, DWORD row);
    void Move(Spread* s, WPARAM wp, POINT p, DWORD row);
    void End(Spread* s, UINT msg, POINT p, DWORD row);
};

struct Spread {
    HWND hwnd = nullptr;
    int state = kNoData;
    HWND edit = nullptr;
    bool editChanged = false;
    DWORD rowHint = 10000;
    DWORD curRow = 0, curCol = 0;
    std::vector<tKWSPREADRANGE> ranges;
    int active = -1;
    DWORD anchorRow = 0, anchorCol = 0;
    DWORD sortCol = H;
    int sortDir = 1;
    DWORD rowCount = 0, colCount = 4, frozen = 0, capacity = kBuiltinColumns;
    int rowHeaderW = 48, colHeaderH = 36;
    RECT client{}, scrolled{};
    struct Scroll {
        int min = 0, max = 0, pos = 0, page = 1;
    } hs, vs;
    int digits = -1, extraRowHeaderW = 0, extraRowH = 0;
    bool layoutDirty = true;
    int digitW = 7, textH = 13;
    HBRUSH grid = nullptr;
    HFONT font = nullptr;
    COLORREF bk = RGB(255, 255, 255), text = RGB(0, 0, 0);
    COLORREF face = 0, hilite = 0, shadow = 0, frame = 0, sel = 0, selText = 0, btnText = 0;
    DWORD dlgCode = 0x81;
    HWND notify = nullptr;
    tKWSPREADNOTIFY nm{};
    tKWSPREADNOTIFYCOL nmCol{};
    DWORD flags = 0x800, style = 4, exStyle = 0;
    int rowH = 18;
    int zone = kZoneCells;
    DWORD zoneCol = 0;
    int borderOffset = 0;
    // Mouse.
    int held = kHeldNone;  // the gesture that holds the capture
    Press press;
    DragAutoScroll autoScroll;
    CellGesture cells;
    ColumnResize resize;
    ColumnHeaderGesture columnHeader;
    RowHeaderGesture rowHeader;
    bool refreshQueued = false;
    HWND tip = nullptr;
    bool tipAdded = false, tipTimer = false, tipHeld = false;
    DWORD tipRow = 0xFFFFFFFF, tipCol = 0xFFFFFFFF;
    char tipText[kTextSize]{};
    HDC imageDC = nullptr;  // selects a cell's bitmap while painting
    bool hBarShown = false, madeWithHBar = false;
    const char* names = nullptr;
    size_t namesSize = 0;
    _spreadcol* cols = nullptr;
    _spreadcol builtin[kBuiltinColumns]{};
    std::vector<Hosted> hosted;
    tKWSPREADDATA data{};
    char buffer[kTextSize]{};
};

// The header values 0xFF00 to 0xFFFF are real rows of a grid that long (70,000 rows and more):
// they name a header only beyond the row count.
inline bool HeaderRow(DWORD row, DWORD count) { return row >= 0xFF00 && row <= 0xFFFF && row >= count; }
inline bool IsHeader(DWORD v) { return v > 0xFF00 && v <= 0xFFFF; }
inline bool HasData(const Spread* s) { return s->state != kNoData && s->state != kSuspended; }
inline bool MultiSelect(const Spread* s) { return (s->style & (KWSPS_MULTIROW | KWSPS_MULTICOLUMN)) != 0; }
inline POINT PointOf(LPARAM lp) { return POINT{SHORT(LOWORD(lp)), SHORT(HIWORD(lp))}; }
inline void InvalidateAll(Spread* s) { InvalidateRect(s->hwnd, nullptr, FALSE); }

// Columns in display order: frozen ones, then from the first scrolled column on, while `f`
// answers true.
template <typename F>
void ForDisplayed(const Spread* s, F&& f) {
    for (DWORD c = 0; c < (s->frozen < s->colCount ? s->frozen : s->colCount); ++c)
        if (!f(c)) return;
    for (DWORD c = DWORD(s->hs.pos) > s->frozen ? DWORD(s->hs.pos) : s->frozen; c < s->colCount; ++c)
        if (!f(c)) return;
}

// spread.cpp
LRESULT Notify(Spread* s, UINT code, DWORD row, DWORD col, int x = -1, int y = -1);
LRESULT NotifyCurrent(Spread* s, UINT code);
tKWSPREADCELL* CellText(Spread* s, DWORD row, DWORD col, int purpose);
tKWSPREADCELL* EmptyCell(tKWSPREADDATA* d);
const char* ColumnName(const Spread* s, DWORD col);
size_t MeasureNames(const char* names, DWORD count);
void InstallData(Spread* s, const tKWSPREADDATA* d);

// spreadlayout.cpp
bool ColumnRect(const Spread* s, DWORD col, int* left, int* right);
bool RowRect(const Spread* s, DWORD row, int* top, int* bottom);
bool CellRect(const Spread* s, DWORD row, DWORD col, RECT* rc);
DWORD ColumnAt(const Spread* s, int x);
DWORD RowAt(const Spread* s, int y);
void InvalidateCell(Spread* s, DWORD row, DWORD col, int grow = 2);
HFONT Font(const Spread* s);
bool FitColumns(Spread* s, _spreadcol* cols, DWORD count);
void UpdateScrollBar(Spread* s, int bar, const Spread::Scroll& st);
void ComputeAreas(Spread* s);
void ComputeScroll(Spread* s);
void EnsureLayout(Spread* s);
void ScrollTo(Spread* s, DWORD top, DWORD first);
void EnsureVisible(Spread* s, DWORD row, DWORD col);
int ScrollRequest(const Spread::Scroll& st, WPARAM wp, HWND hwnd, int bar);
void RefreshRows(Spread* s);
void PostRefresh(Spread* s);
void ApplyUpdate(Spread* s, DWORD row, DWORD col, UINT flags);
void SetColumns(Spread* s, const tKWSPREADCOLSET* set);
void MoveColumns(Spread* s, DWORD target, const tKWSPREADRANGE* given);
void ApplyLayout(Spread* s, tKWSPREADLAYOUT* l);
void StoreColumnWidth(Spread* s, DWORD col, int px);
int BestWidth(Spread* s, DWORD col);

// spreadhost.cpp
void FreeAllHosted(Spread* s);
void MakeHosted(Spread* s);
bool HostsInstance(const Spread* s, DWORD col);
// The narrowest a cell of the column can be for its control (a spinner: its strip).
int HostedMinWidth(const Spread* s, DWORD col);
RECT HostedRect(const Hosted& h, const RECT& rc, int align, RECT* textRc);
void Bind(Spread* s, DWORD col, DWORD row, const RECT& rc, int value, bool repaintFlag);
void DrawHosted(Spread* s, DWORD col, HDC dc);
LRESULT RouteHosted(Spread* s, DWORD col, UINT msg, WPARAM wp, LPARAM lp);
bool BindForMouse(Spread* s, DWORD col, DWORD row);

// spreadpaint.cpp
void FillSolid(HDC dc, const RECT& rc, COLORREF colour);
void Paint(Spread* s);
void HideTip(Spread* s);
void UpdateTip(Spread* s);

// spreadselect.cpp
bool InRange(const tKWSPREADRANGE& r, DWORD row, DWORD col);
bool InAnyRange(const Spread* s, DWORD row, DWORD col);
bool RangeCoversColumn(const tKWSPREADRANGE& r, DWORD col);
bool RangeCoversRow(const tKWSPREADRANGE& r, DWORD row);
bool ColumnSelected(const Spread* s, DWORD col);
bool RowSelected(const Spread* s, DWORD row);
bool AnyRangeSpansColumns(const Spread* s);
const tKWSPREADRANGE* CurrentRange(const Spread* s);
tKWSPREADRANGE RangeForCommands(const Spread* s);
DWORD ClampRow(const Spread* s, DWORD row);
DWORD ClampCol(const Spread* s, DWORD col);
void InvalidateRanges(Spread* s);
void SetCurrent(Spread* s, DWORD row, DWORD col, bool collapse);
void ExtendTo(Spread* s, DWORD row, DWORD col);
void KeepActiveRangeAlone(Spread* s);
// Ctrl+click with several ranges: the pressed cell leaves the range that holds it, or becomes
// a range of its own; in list mode the cell under the pointer becomes current.
void ToggleInSelection(Spread* s, DWORD row, DWORD col, bool selected, bool makeCurrent, DWORD curRow, DWORD curCol);

// spreadmsg.cpp
LRESULT Private(Spread* s, UINT msg, WPARAM wp, LPARAM lp);

// spreadinput.cpp
void KeyDown(Spread* s, WPARAM key, LPARAM keyData);
LRESULT Mouse(Spread* s, UINT msg, WPARAM wp, LPARAM lp);
void ChooseZone(Spread* s, POINT p);
// Takes the capture for a gesture; EndCapture releases it and stops the drag timers.
void BeginCapture(Spread* s, int gesture);
void EndCapture(Spread* s);
// Escape or a cancelled mouse mode: the holder of the mouse gives up.
void CancelMouse(Spread* s);
// The capture went to another window.
void CaptureLost(Spread* s);

// spreadedit.cpp
void CloseEditor(Spread* s, int newState);
bool OpenEditor(Spread* s);
void CommitEdit(Spread* s);
LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);

// spreadclip.cpp
void RepaintBy(Spread* s, LONG_PTR flags);
void CopyOrCut(Spread* s, UINT command);
void Paste(Spread* s);
void SimpleCommand(Spread* s, UINT command);
LRESULT EditCommands(Spread* s);

}  // namespace kwspr
