// The track view's records: the window object with its sixteen panes, the pane record and the
// three tables (pane handlers, owner callbacks, transport callbacks) through which owners plug
// into it. Types only, so that the bus rows below the view can hold a view pointer. UI thread.
#pragma once

#include "app/base/basetypes.h"
#include "app/trackview/envedit.h"
#include "app/trackview/tvgestures.h"
#include "kernel/controls/kwwheel.h"
#include "platform/commctrl.h"
#include "platform/window.h"

struct IKWMixerIn;
struct tKWLIST;
struct tKWPROJECT;
struct TrackViewWnd;
struct TrackViewPane;

// Pane handler table: a null slot means not handled (the caller's default applies). Slots 1, 3
// and 4 are called without a test, so every table fills them.
struct TrackViewPaneOps {
    int (*create)(TrackViewWnd* view, TrackViewPane* pane, int destroy);
    int (*layout)(TrackViewWnd* view, TrackViewPane* pane, RECT* remaining);
    DWORD (*hitTest)(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
    LRESULT (*mouse)(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
    void (*draw)(TrackViewWnd* view, TrackViewPane* pane, HDC dc, RECT* clip);
    int (*cursor)(TrackViewWnd* view, TrackViewPane* pane, DWORD hitCode);
    void (*toolChange)(TrackViewWnd* view, TrackViewPane* pane, int phase, int tool);
    int (*message)(TrackViewWnd* view, TrackViewPane* pane, UINT msg, WPARAM wParam, LPARAM lParam);
    void (*help)(TrackViewWnd* view, TrackViewPane* pane, int x, int y);
};

// Owner callbacks; null slots are skipped.
struct TrackViewOwnerOps {
    int (*onHelp)(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT (*onCommand)(TrackViewWnd* view, WPARAM wParam, LPARAM lParam);
    LRESULT (*onNotify)(TrackViewWnd* view, WPARAM wParam, LPARAM lParam);
    LRESULT (*onEditMessage)(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam);
    void (*onSettingChange)(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam);
    void (*onPalette)(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam);
    LRESULT (*onOwnerDraw)(TrackViewWnd* view, UINT msg, WPARAM wParam, LPARAM lParam);
    void (*onCursorMoved)(TrackViewWnd* view, DWORD selectionFlags);
    void (*onLoopChanged)(TrackViewWnd* view, int toggled);
    void (*getTimeText)(TrackViewWnd* view, LONGLONG time, char* out1, char* out2);
    void (*onHScroll)(TrackViewWnd* view, LONGLONG* start, LONGLONG* span);
    void (*onSelecting)(TrackViewWnd* view, LONGLONG* start, LONGLONG* length);
    LRESULT (*onVScroll)(TrackViewWnd* view, WPARAM wParam, LPARAM lParam);
    LRESULT (*slot13)(TrackViewWnd* view, WPARAM wParam, LPARAM lParam);
    int (*scrollTo)(TrackViewWnd* view, LONG pos, LONG span, DWORD flags);
    LRESULT (*onTrackScrollBar)(TrackViewWnd* view, WPARAM wParam, LPARAM lParam);
};

struct TrackViewTransportOps {
    void (*play)(TrackViewWnd* view, int mode);
    int (*stop)(TrackViewWnd* view, int moveCursor);
    void (*seek)(TrackViewWnd* view, LONGLONG time);
    void (*unused3)(TrackViewWnd* view);
    void (*unused4)(TrackViewWnd* view);
    void (*stateChanged)(TrackViewWnd* view, int started);
    LONGLONG (*position)(TrackViewWnd* view);
    void (*record)(TrackViewWnd* view, int arg);
};

constexpr int KWTV_PANES = 16;
constexpr int KWTV_TOOLS = 7;

// Pane indexes.
constexpr int KWTV_PANE_TRACKAREA = 0;
constexpr int KWTV_PANE_TRACKLIST = 1;
constexpr int KWTV_PANE_HSCROLL = 2;
constexpr int KWTV_PANE_VSCROLL = 3;
constexpr int KWTV_PANE_VIDEO = 8;
constexpr int KWTV_PANE_TIMEBOX = 9;
constexpr int KWTV_PANE_BUSVSCROLL = 14;
constexpr int KWTV_PANE_BUSAREA = 15;

// Edit tools.
constexpr int KWTV_TOOL_DRAW = 0;
constexpr int KWTV_TOOL_PAINT = 1;
constexpr int KWTV_TOOL_ERASE = 2;
constexpr int KWTV_TOOL_ENVELOPE = 3;
constexpr int KWTV_TOOL_SELECT = 4;
constexpr int KWTV_TOOL_TIMESELECT = 5;
constexpr int KWTV_TOOL_ZOOM = 6;

// Pane flags the window reads.
constexpr DWORD KWTV_PANE_DIBPAINT = 0x1000000;
constexpr DWORD KWTV_PANE_TABTODIALOG = 0x2000000;
constexpr DWORD KWTV_PANE_ASKFOCUS = 0x4000000;

// stateFlags bits.
constexpr DWORD KWTV_CARETSHOWN = 0x1;
constexpr DWORD KWTV_FOLLOWING = 0x2;
constexpr DWORD KWTV_RUNNING = 0x4;
constexpr DWORD KWTV_DETACHED = 0x10;
constexpr DWORD KWTV_RESTORESCROLL = 0x20;
constexpr DWORD KWTV_SMOOTHFOLLOW = 0x40;
constexpr DWORD KWTV_RECENTRE = 0x80;
constexpr DWORD KWTV_LOOPON = 0x100;
constexpr DWORD KWTV_FROZEN = 0x200;
constexpr DWORD KWTV_TIPSHOWN = 0x800;
constexpr DWORD KWTV_TIPWANTED = 0x1000;
constexpr DWORD KWTV_TIPCHANGED = 0x2000;
constexpr DWORD KWTV_SELDRAG = 0x4000;
constexpr DWORD KWTV_SELINTERVALS = 0x8000;
constexpr DWORD KWTV_TRACKMAXIMISED = 0x80000;
constexpr DWORD KWTV_NOBLIT = 0x10000000;
constexpr DWORD KWTV_AUTOSCROLLING = 0x20000000;

// viewFlags bits.
constexpr DWORD KWTV_HOVERSTALE = 0x2;
constexpr DWORD KWTV_NEARCURSOR = 0x4;
constexpr DWORD KWTV_ALTZOOM = 0x8;

// Drag kinds the window itself knows.
constexpr int KWTV_DRAG_AUTOSCROLL = 23;
constexpr int KWTV_DRAG_KEEPCURSOR = 24;

struct TrackViewPane {
    const TrackViewPaneOps* ops;  // never null
    DWORD paneFlags;
    RECT rect;
    int width;
    int height;
    DWORD indexWord;  // index << 16
    LONG_PTR paneWord;
    void* data;        // per kind: a bar's marker list
    LONG dataOwned;
};

// Where a scroll bar's parts lie, in client pixels along the bar (x for the horizontal bar, y
// for the vertical ones).
struct TrackViewBarParts {
    int thumbTrackLength;  // pixels the whole extent maps onto, at least 1
    int trackStart;        // the end of the first arrow
    int trackEnd;          // the start of the second arrow
    int zoomInStart, gripStart, zoomOutStart;
    int cornerStart;  // the corner box; the bar's far end without one
    RECT thumbRect;   // as last drawn; hit tests use it
    DWORD pressedPart;  // hit word of the part drawn pushed, 0 none
};

// The horizontal scroll bar's extension.
struct TrackViewHScrollPane {
    TrackViewPane pane;
    LONGLONG timeExtent;  // 0 .. 2^62
    int zoomIndex;
    int zoomIndexMax;
    TrackViewBarParts parts;
};

// The vertical scroll bars' extension (tracks and bus area).
struct TrackViewVScrollPane {
    TrackViewPane pane;
    LONG contentHeight;
    int trackHeightIndex;  // track height minus 21 pixels
    int trackHeightIndexMax;
    int trackHeightIndexDefault;
    TrackViewBarParts parts;
};

// A button of the time display pane.
struct TrackViewTimeButton {
    RECT rect;  // zero width while hidden
    SHORT image;
    SHORT dropLevel;  // higher levels are dropped first when space runs out
    LONG commandId;
    BYTE state;  // toolbar state bits: 0x1 checked, 0x4 enabled, 0x8 hidden, 0x10 greyed
    BYTE style;  // 0x1 separator, 0x80 repeats while held
    BYTE spare[2];
};

constexpr int KWTV_TIMEBUTTONS = 16;

// The time display pane's record: its three boxes (position, selection end, selection length;
// zero while not shown) and the transport buttons beside them.
struct TrackViewTimeBox {
    RECT buttonRect;  // the button found by the last hit test
    DWORD pressedButton;  // full hit code of the button held down
    HIMAGELIST imageList, hotImageList, disabledImageList;
    int imageCount;
    int imageWidth, imageHeight;
    RECT boxRect[3];
    int buttonBarId;
    int buttonCount;
    TrackViewTimeButton buttons[KWTV_TIMEBUTTONS];
};

// The track area's extension.
struct TrackViewTrackArea {
    TrackViewPane pane;
    int editTool;
    const TrackViewPaneOps* toolTables[KWTV_TOOLS];
    int toolHit;
    RECT clientRect;
    RECT scrollClipRect;
};

// The bus track area's extension: the splitter drag's start height.
struct TrackViewBusArea {
    TrackViewPane pane;
    int savedHeight;  // the strip's height at the splitter press
    int dragStartHeight;  // a header row drag: the row's height at the press
    LONG dragRow;         // the row a header height drag sizes, -1 none
};

// A track's lane as last laid out: the lane across the track area, the time it shows, and the
// keyframe strip at its bottom (empty when the lane has none).
struct TrackViewLane {
    RECT lane;
    LONGLONG viewStart;
    LONGLONG viewLength;
    RECT strip;
};

// The track area's last hit test.
struct TrackViewHit {
    LONG trackIndex;  // -1 none
    struct tKWTRACK* track;
    LONG eventIndex;  // -1 none
    struct tKWEVENT* event;
    LONG laneEnvelope;
};

// Draws (on 1) or erases (on 0) a hover highlight.
using TrackViewHotDraw = void (*)(TrackViewWnd* view, HDC dc, const RECT* rect, int id, int on);

struct TrackViewSelEntry {
    LONGLONG start;
    LONGLONG length;
};

struct TrackViewWnd {
    HWND hwnd;
    HFONT font;
    void* ownerInfo;  // first member: the owner window
    int clientWidth, clientHeight;
    DWORD stateFlags;
    DWORD viewFlags;
    LONGLONG gridOrigin;
    AppPosFormat posFormat;
    TrackViewPane* panes[KWTV_PANES];
    int pressX, pressY;
    LONGLONG pressTime;
    int pressRow;
    int dragKind;
    int lastMouseX, lastMouseY;
    int dragThreshold, dragThresholdY;
    int dblClickTime, dblClickX, dblClickY;
    tKWAUTOSCROLL autoScroll;  // the kernel's middle-button auto-scroll record
    DWORD dragScrollBits;
    DWORD dragScrollLeaveTime, dragScrollLastTick, dragScrollLastVStep;
    int dragScrollSpeed, dragScrollVInterval;
    RECT dragScrollZone;
    struct DragSet* dragSet;  // the outlines of a drag over the track area (tvdragset.h)
    struct ClipDragOrigins* dragOrigins;  // the dragged events as they were at the press (tvdrag.cpp)
    // The gestures this view runs (tvgestures.h); an event drag's origins above.
    FadeDrag fadeDrag;
    MarkerDrag markerDrag;
    TempoDrag tempoDrag;
    SnapMarkDrag snapMarkDrag;
    PaintStroke paintStroke;
    HDC dropPaintDC;          // the DC the view paints with, for outlines drawn during a paint
    DWORD hitCode;  // bits 16-19 the hovered pane, low 16 bits its hit code
    int hoverX, hoverY;
    UINT_PTR repeatTimerId;
    int repeatTimerNextPeriod;
    void (*repeatTimerCallback)(TrackViewWnd* view);
    LONGLONG snapWidthTime;
    LONGLONG dragOffset, dragGrabOffset, dragMin, dragMax;
    double gridUnit;
    double defaultGridUnit;
    int hotId;  // bits 16-19 the pane
    RECT hotRect;
    RECT hotClipRect;
    int hotClipValid;
    void (*hotDrawFn)(TrackViewWnd* view, HDC dc, const RECT* rect, int id, int on);
    RECT bandRect;
    HPEN bandPen;
    int bandMode;
    DWORD bandFlags;
    HWND tooltipWnd;
    TOOLINFOA toolInfo;
    char tipText[256];
    char trackingTip[80];  // the tracking tip's text (79 characters at most): its tool points at it
    RECT tooltipHotRect;
    DWORD menuHit, menuFlags;
    POINT menuPoint;
    TrackViewPane trackListPane;  // pane 1
    TrackViewTimeBox timeBoxLayout;  // pane 9
    int dragFeedbackRepaint;
    void* trackListState;
    TrackViewHScrollPane hscrollPane;  // pane 2
    TrackViewVScrollPane vscrollPane;  // pane 3
    TrackViewVScrollPane busVScrollPane;  // pane 14
    TrackViewPane barPanes[10];  // panes 4, 5, 6, 7, 11, 9, 10, 8, 12, 13 in this order
    TrackViewBusArea busAreaPane;  // pane 15
    const TrackViewTransportOps* transport;
    const TrackViewOwnerOps* owner;
    TrackViewTrackArea trackArea;  // pane 0
    int scrollPhase;
    int caretWidth, caretHeight;
    int focusArea;  // 0 track area, 1 track list, 15 bus area
    int playX;
    int followOffset;
    LONGLONG playPos;
    int playPosValid;
    LONGLONG savedScrollStart, savedCursor;
    LONGLONG savedLoopStart, savedLoopLength;  // the loop region before a bar's loop command
    LONGLONG loopStart, loopLength;
    int loopBand[2];
    LONGLONG dragLoopStart, dragLoopLength;
    LONGLONG cursor;
    LONGLONG selLength;  // negative: the cursor is at the selection's end
    int selX, selWidth;
    LONGLONG scrollStart;
    LONGLONG visibleSpan;
    int spanPixels;  // at least 1
    int rightMargin;
    double timePerPixel;
    LONG vScrollPos, vVisibleSpan;
    int vPixels, bottomMargin;
    double vUnitsPerPixel;
    LONG firstVisibleTrack, laneCount;
    tKWPROJECT* project;  // null in the main view: the current project
    LONG vScrollStep, vScrollMax;
    TrackViewSelEntry selHistory[5];
    int selHistoryCursor, selHistoryCount, selHistoryPending, selHistoryNext;
    tKWLIST* markerTimes;
    int markerBarOptions[3];
    tKWLIST* markerExtra;
    HDC scratchDC;
    HGDIOBJ scratchOldBitmap;
    EnvelopeEditContext dropTarget;  // the envelope editor's context with the two drop targets
    LONG focusTrack;
    LONGLONG extentEnd;
    tKWLIST* selectedEvents;
    tKWLIST* draggedEvents;
    tKWLIST* clipList;
    LONGLONG paintPhase, paintLastTime;
    int paintNewOneShot;
    TrackViewHit hit;
    tKWLIST* lanes;  // TrackViewLane per laid-out track
    LONG rangeAnchorTrack;
    LONGLONG rangeAnchorTime;
    struct {
        LONG track;
        LONGLONG time;
    } lastRange;
    HGDIOBJ backBufferOldBitmap;
    HDC backBufferDC;
    int backBufferWidth, backBufferHeight;
    int layoutChanged;
    int backBufferMode;
    void* paintBitmapInfo;
    RECT* paintRect;
    void* paintBits;
    int loopFollowsSelection;  // 0, 1 or 2
    int mediaTimeBase;
    int waveZoomLevel;  // the waveform views' zoom level (the level ruler's scale)
    int waveChannels;   // channels the waveform view shows
    int forwardFocusToHost;
    int keysToTrackAreaFirst;
    int adaptiveGridScale;
    int busAreaFocus;
    // The bus area's rows: the row and bus under the mouse at the last hit test (-1, null), the
    // first row shown, the focus row, one row filling the strip, the scroll position, page and
    // content (stacked row heights), one arrow step in rows, the bottom of the last row that
    // starts inside the strip, the tallest row feeding the mix and of all rows.
    LONG busHoverRow;
    IKWMixerIn* busHoverBus;
    LONG busFirstRow;
    LONG busFocusRow;
    int busRowMaximised;
    LONG busScrollPos;
    LONG busVisibleSpan;
    LONG busLineStep;
    int busLastRowBottom;
    LONG busRowHeightSum;
    LONG busLargestRow;
    void* drawList;  // the track area's draw list with its peak buffer, kept between paints
    // The other views' picture of one track's media (track properties, chopper, clip view): wave
    // and background colour and the waveform zoom level (0..24), set by the view's owner.
    COLORREF mediaWaveColour, mediaBackColour;
    int waveZoom;
    // Event painting: the snapped start less the press, the gap limits as offsets from the
    // painted event's first start, its length last set, the event and that start.
    LONGLONG paintSnapOffset, paintLower, paintUpper, paintedLength;
    tKWEVENT* paintEvent;
    LONGLONG paintOrigin;
    LONGLONG paintExtentStart, paintExtentLength;
    void (*release)(TrackViewWnd* view);  // frees the owner's record after the window has gone
};
