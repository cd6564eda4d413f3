// The "Video" pane: its record and three child windows (transport bar, output window, status
// bar), the preview objects it makes for the engine's two video outputs, the layout that fits
// the frame into the area (and picks the preview divisor that renders it at about that size),
// the context menu and commands, and what it does when the project video, the UI or the
// transport changes. UI thread, except VideoPreview_ShowRenderedFrame.
#include "app/shell/videopane.h"
#include "app/shell/videofxwnd.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/base/appbase.h"
#include "app/base/prefs.h"
#include "app/chrome/palette.h"
#include "app/output/transportui.h"
#include "app/prefsui/prefsheet.h"
#include "app/project/media/media.h"
#include "app/project/media/videolist.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/media_services.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/shell/apputil.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "app/chrome/skins.h"
#include "app/chrome/toolbars.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/video/videopreview.h"
#include "app/video/videodrv.h"
#include "app/video/videorender.h"
#include "kernel/engine/transport/engineapi.h"
#include "kernel/foundation/helpfiles.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/uilook.h"
#include "kernel/imaging/kwdibops.h"
#include "kernel/imaging/kwimaging.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/menu.h"

namespace {

// Builds the Video pane and keeps its picture in step with the project, the preferences and the
// transport. Window messages enter at VideoPreview_PaneMessage; sizes go on to
// VideoPreview_Layout, whose rectangles the painting and the choice of divisor rely on. A changed
// project video goes through SyncProjectVideo, which suspends the transport, replaces the outputs
// and their format, and resumes. Still and playing frames are requested through
// VideoPreview_SeekOutput. The shared state sits in the pane's extra bytes, reached through
// Fields, which gives null while the pane is closed, so most entry points test it first.
constexpr const char* kOutputClass = "Merid.Class.VideoPreview.Output";
constexpr const char* kTransportClass = "Merid.Class.VideoPreview.Transport";
constexpr const char* kStatusClass = "TREL.VideoPreviewStatus";
constexpr int kTransportId = 0x65;
constexpr int kOutputId = 0x64;
constexpr int kStatusId = 0xFDEB;
constexpr int kToolbarId = 1081;
// The separator has a command id of its own so that TB_SETSTATE can address it.
constexpr UINT kCmdSeparator = 50448;
constexpr UINT kDockRefit = 0x602;
constexpr UINT kDockSizeToContent = 0x61D;
// The project video changed on another thread (a project file read in the background): the
// pane follows on its own thread.
constexpr UINT kVpProjectVideoChanged = WM_APP + 0x2C1;
// Selecting a project video entry of kind 0 or 1 (index -1 clears).
constexpr UINT kCmdSelectKind0 = 1736;
constexpr UINT kCmdSelectKind1 = 1636;

// The transport bar's window data.
struct VideoPreviewBarWnd {
    PaneRecord* pane;
    HWND window;
    LONG hover;
    // The label area found by LayoutTransport; WM_PAINT draws the header text into it.
    RECT rect;
    HWND toolbar;  // the toolbar's host
    LONG data;
};

// The output window's window data.
struct VideoPreviewOutputWnd {
    PaneRecord* pane;
    HWND window;
    // PaintOutput reads it: 1 adds the recompressed note, 2 suppresses the external monitor text,
    // 3 paints the window black.
    LPARAM state;  // the last display state a preview posted
};

// Drawing of frames rendered to a file: every n-th, while shown.
BOOL g_showRenderedFrames = TRUE;
// With 5, frames 0, 5, 10 and so on are drawn, and the last one whatever its number. Values below
// 2 draw each frame.
LONG g_renderedFrameEvery = 5;

// Null before the frame has its context and while the pane is closed.
PaneRecord* Pane() {
    return g_app.context ? g_app.context->panes[kVideoPaneId] : nullptr;
}

// The record lives in the extra bytes that VideoPreview_Show requests from Dock_CreatePane, so it
// needs no allocation or release here.
VideoPreviewPane* Fields(PaneRecord* pane) {
    return pane ? static_cast<VideoPreviewPane*>(Pane_Extra(pane)) : nullptr;
}

// An empty string counts as missing, so a label never comes out blank for want of a resource.
const char* Text(UINT id, const char* fallback) {
    const char* s = App_GetString(id);
    return s && *s ? s : fallback;
}

tKWPROJECTVIDEO* ProjectVideo(tKWPROJECT* p) {
    tKWPROJECTVIDEO* video = nullptr;
    return p && Project_GetVideoInfo(p, &video) ? video : nullptr;
}

bool HasVideo() {
    return ProjectVideo(Project_GetCurrent()) != nullptr;
}

// The project video's file name without folder and extension.
void VideoFileName(char* out, size_t size) {
    out[0] = 0;
    tKWPROJECTVIDEO* video = ProjectVideo(Project_GetCurrent());
    if (!video || !video->media) return;
    const char* path = video->media->fileName;
    const char* name = path;
    // Both kinds of slash end a folder, so the name starts after whichever comes last.
    for (const char* s = path; *s; ++s)
        if (*s == '/' || *s == '\\') name = s + 1;
    std::snprintf(out, size, "%s", name);
    // The extension is cut from the bare name, so dots in folder names do no harm:
    // C:\clips.old\take.2.avi gives take.2.
    if (char* dot = std::strrchr(out, '.')) *dot = 0;
}

// Toolbar_Create returns a host window, while TB_ messages have to reach the toolbar inside it.
HWND ToolbarOf(VideoPreviewBarWnd* bar) {
    return bar && bar->toolbar ? Toolbar_FromHost(bar->toolbar) : nullptr;
}

// Null before WM_CREATE has stored the data and again after WM_DESTROY has cleared it, so callers
// must test the result.
VideoPreviewBarWnd* BarOf(HWND window) {
    return window ? reinterpret_cast<VideoPreviewBarWnd*>(GetWindowLongPtrA(window, 0)) : nullptr;
}

void UpdateToolbar(VideoPreviewBarWnd* bar) {
    if (!bar || !Pane() || !HasVideo()) return;
    HWND toolbar = ToolbarOf(bar);
    if (!toolbar) return;
    // TB_SETSTATE replaces the whole state, so the enabled bit has to go along with the check mark
    // or the button would turn grey.
    const UINT monitor = TBSTATE_ENABLED | (Prefs_Get()->enableExternalMonitor ? TBSTATE_CHECKED : 0);
    SendMessageA(toolbar, TB_SETSTATE, kVpCmdExternalMonitor, MAKELPARAM(monitor, 0));
    SendMessageA(toolbar, TB_SETSTATE, kCmdSeparator, MAKELPARAM(TBSTATE_ENABLED, 0));
    SendMessageA(toolbar, TB_SETSTATE, kVpCmdCopyFrame, MAKELPARAM(TBSTATE_ENABLED, 0));
}

void UpdatePaneToolbar(VideoPreviewPane* f) {
    if (f && f->transportBar) UpdateToolbar(BarOf(f->transportBar));
}

// The frame size, pixel aspect and rate an output renders at, its divisors applied.
double OutputFormat(tKWPROJECT* p, LONG output, LONG* pixelType, VideoFormatInfo* info, SIZE* size) {
    const double rate = Project_GetVideoFormat(p, output, pixelType, info, size);
    POINT divisors{1, 1};
    Project_GetVideoEntryInfo(p, output, &divisors, nullptr, nullptr);
    // Neither side drops below 8: 720 divided by 4 gives 180, while 24 divided by 4 would give 6
    // and becomes 8.
    if (divisors.x > 1) size->cx = size->cx / divisors.x > 8 ? size->cx / divisors.x : 8;
    if (divisors.y > 1) size->cy = size->cy / divisors.y > 8 ? size->cy / divisors.y : 8;
    // A reduced preview is shown progressive.
    if (App_GetRenderBusy() <= 0 && divisors.y != 1) info->fieldOrder = 0;
    return rate;
}

void SetStreamRate(VideoPreviewPane* f, double rate) {
    if (!f || !f->preview[0]) return;
    // Filled with the wanted rate first, so a GetStats that writes nothing looks like no change.
    VideoPreviewStats stats{rate, rate, 0};
    f->preview[0]->GetStats(&stats);
    // Both previews follow the first one's rate. The pane is redrawn just when the rate really
    // differs.
    if (stats.nominalRate != rate) {
        for (IKwAXVideoPreview* preview : f->preview)
            if (preview) preview->SetFrameRate(rate);
        if (PaneRecord* pane = Pane(); pane && pane->window) RedrawWindow(pane->window, nullptr, nullptr, RDW_INVALIDATE);
    }
}

void LayoutNow(PaneRecord* pane) {
    if (!pane || !pane->window) return;
    RECT client{};
    GetClientRect(pane->window, &client);
    VideoPreview_Layout(pane, client.right, client.bottom);
}

// Part 1 is the transport bar alone and 2 the status bar alone. Other values lay the pane out
// again and repaint everything.
void Invalidate(LONG part) {
    PaneRecord* pane = Pane();
    VideoPreviewPane* f = Fields(pane);
    if (!f) return;
    if (part == 1) {
        if (f->transportBar) InvalidateRect(f->transportBar, nullptr, TRUE);
        return;
    }
    if (part != 2) {
        LayoutNow(pane);
        if (f->transportBar) InvalidateRect(f->transportBar, nullptr, TRUE);
        if (pane->window) InvalidateRect(pane->window, nullptr, FALSE);
        if (f->outputWindow) InvalidateRect(f->outputWindow, nullptr, FALSE);
    }
    // The status bar is drawn at once instead of waiting for its next WM_PAINT.
    if (f->statusBar) RedrawWindow(f->statusBar, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

// The project video as the stream entry of output 0 should have it: the outputs attached, the
// entry's format the stream's, the rate handed to the previews.
void SyncProjectVideo(PaneRecord* pane, tKWPROJECT* p, tKWPROJECTVIDEO* video) {
    VideoPreviewPane* f = Fields(pane);
    // The pane shows the first entry (output 0's) unless another was chosen.
    if (video && Project_GetActiveVideoIndex(p, 0) < 0 && Project_GetVideoCount(p, 0) > 0) Project_SelectVideo(p, 0, 0);
    const LONG index = Project_GetActiveVideoIndex(p, 0);
    // Leaves before the first possible suspend, so there is nothing to resume on this path.
    if (!f || index < 0) return;
    bool suspended = false;
    // Suspends at the first step that needs it and at most once, to match the single resume at the
    // end. When nothing has to change, playback goes on undisturbed.
    auto suspend = [&] {
        if (!suspended) Transport_Suspend();
        suspended = true;
    };
    // Without a stream there is nothing to render, so the outputs are taken off.
    if (!video || !video->stream) {
        suspend();
        VideoPreview_DetachOutputs(pane);
        LayoutNow(pane);
    } else {
        tKWMEDIASTREAM* s = video->stream;
        double rate = s->frameRate;
        // A missing or practically zero rate becomes 15 frames per second, which keeps later uses
        // of the rate away from zero.
        if (rate < 0.005) rate = 15.0;
        // The stream's picture and format as the entry should have them.
        SIZE size{};
        if (s->format) {
            int32_t w = 0, h = 0;
            // Width and height are read at the offsets they have in a BITMAPINFOHEADER. They are
            // copied with memcpy because the format is a plain byte block.
            std::memcpy(&w, s->format + 4, 4);
            std::memcpy(&h, s->format + 8, 4);
            // A negative height marks a top-down picture; -480 still means 480 rows.
            size = SIZE{w, h < 0 ? -h : h};
        }
        VideoFormatInfo info{};
        std::memcpy(&info, s->videoFormat, sizeof info);
        // Size and rate are set from here so that the byte comparison below works on normalised
        // values.
        info.size = sizeof info;
        info.frameRate = rate;
        SetStreamRate(f, rate);
        LONG entryType = 0;
        VideoFormatInfo entryInfo{};
        SIZE entrySize{};
        Project_GetVideoFormat(p, index, &entryType, &entryInfo, &entrySize);
        // The whole record is compared, so a new rate, pixel aspect or field order counts as a
        // change just as a new frame size does.
        const bool same = std::memcmp(&entryInfo, &info, sizeof info) == 0 && entrySize.cx == size.cx &&
                          entrySize.cy == size.cy;
        if (!same) {
            suspend();
            // The outputs go before the format changes, because an attached output was started
            // with the old frame header and rate.
            VideoPreview_DetachOutputs(pane);
            if (!video->videoIface) {
                IKwReadVideoStream* stream = nullptr;
                // Nothing here uses the interface itself, so its reference is given back at once.
                if (SUCCEEDED(Media_GetVideoStreamInterface(s, &stream)) && stream) stream->Release();
            }
            Project_SetVideoFormat(p, index, KWPT_RGBA32, &info, &size, rate);
        }
        // True for a first attach and after a detach, whether that happened above or in the
        // caller.
        if (!f->attached) {
            suspend();
            VideoPreview_AttachOutputs(pane);
            // Attaching can make a new preview object, which knows no destination rectangle until
            // the layout hands it one.
            LayoutNow(pane);
        }
    }
    // Forced, so the divisor is written to the entry again even when its value has not changed.
    VideoPreview_AutoSize(pane, video, TRUE);
    if (suspended) Transport_Resume(0);
}

// The engine video output's channel interface (one reference), or null.
IKWDeviceChannel* ChannelOf(IUnknown* output) {
    // On success the caller owns the reference and must release it.
    IKWDeviceChannel* channel = nullptr;
    if (!output || FAILED(output->QueryInterface(IID_IKWDeviceChannel, reinterpret_cast<void**>(&channel))))
        return nullptr;
    return channel;
}

void FillBackground(HDC dc, const RECT& area, const RECT& frame, COLORREF colour) {
    // Saving the DC lets the excluded frame area be undone afterwards. The frame is left out so
    // the fill does not flicker over the picture; an empty frame rectangle excludes nothing.
    const int saved = SaveDC(dc);
    ExcludeClipRect(dc, frame.left, frame.top, frame.right, frame.bottom);
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &area, brush);
    DeleteObject(brush);
    RestoreDC(dc, saved);
}

void SetStretchMode(LONG mode) {
    AppPrefs* prefs = Prefs_Get();
    if (prefs->videoPreviewStretchMode == mode) return;
    prefs->videoPreviewStretchMode = mode;
}

void AfterDisplayChange(PaneRecord* pane) {
    // The layout comes first, because the divisor is chosen from the available width and height it
    // stores.
    LayoutNow(pane);
    VideoPreview_AutoSize(pane, ProjectVideo(Project_GetCurrent()), TRUE);
    Invalidate(0);
    UpdatePaneToolbar(Fields(pane));
}

LRESULT PaneCommand(PaneRecord* pane, UINT command) {
    VideoPreviewPane* f = Fields(pane);
    tKWPROJECT* p = Project_GetCurrent();
    AppPrefs* prefs = Prefs_Get();
    const LONG kind0 = Project_GetVideoCount(p, 0), kind1 = Project_GetVideoCount(p, 1);
    // Adding 1 on the left admits the number just below the range, which stands for index -1. With
    // two entries, 1735 clears the selection, 1736 and 1737 pick entries 0 and 1, and 1738 is
    // refused.
    if (p && command + 1 >= kCmdSelectKind0 && LONG(command) < LONG(kCmdSelectKind0) + kind0) {
        Project_SelectVideo(p, LONG(command) - LONG(kCmdSelectKind0), 0);
        return 0;
    }
    // The same scheme for kind 1, where 1635 clears.
    if (p && command + 1 >= kCmdSelectKind1 && LONG(command) < LONG(kCmdSelectKind1) + kind1) {
        Project_SelectVideo(p, LONG(command) - LONG(kCmdSelectKind1), 1);
        return 0;
    }
    // The old values are kept so that one comparison after the switch can tell whether a display
    // setting changed.
    const LONG stretch = prefs->videoPreviewStretchMode;
    const BOOL square = prefs->videoPreviewSquarePixels;
    const BOOL toolbar = prefs->videoPreviewShowToolbar, status = prefs->videoPreviewShowStatusbar;
    switch (command) {
        case kVpCmdVideoEffects:
            // The effects window is owned by the top-level window that holds the pane at the
            // moment, which changes when the pane is moved to another one.
            VideoFx_Open(GetAncestor(pane->window, GA_ROOT));
            return 0;
        case kVpCmdCopyFrame:
        case kVpCmdExternalMonitor:
            // Menu choices take the same path as button clicks: the bar's window procedure hands
            // them to TransportCommand.
            if (f && f->transportBar) SendMessageA(f->transportBar, WM_COMMAND, command, 0);
            return 0;
        case kVpCmdMediaSize:
            // Works as a toggle: mode 0 goes to 1, while 1 and 2 both go to 0.
            SetStretchMode(stretch == 0 ? 1 : 0);
            break;
        case kVpCmdStretch1:
            SetStretchMode(1);
            break;
        case kVpCmdStretch2:
            SetStretchMode(2);
            break;
        case kVpCmdShowToolbar:
            prefs->videoPreviewShowToolbar = !prefs->videoPreviewShowToolbar;
            break;
        case kVpCmdShowStatusBar:
            prefs->videoPreviewShowStatusbar = !prefs->videoPreviewShowStatusbar;
            break;
        case kVpCmdSquarePixels:
            prefs->videoPreviewSquarePixels = !prefs->videoPreviewSquarePixels;
            break;
        case kVpCmdWhite:
        case kVpCmdBlack:
        case kVpCmdDefaultBackground: {
            // Stored as 1 for white, 2 for black and 0 for the skin's picture. The case returns by
            // itself, since the comparison below does not look at the background.
            const LONG background = command == kVpCmdWhite ? 1 : command == kVpCmdBlack ? 2 : 0;
            if (prefs->videoPreviewBackground != background) {
                prefs->videoPreviewBackground = background;
                Invalidate(0);
                UpdatePaneToolbar(f);
            }
            return 0;
        }
        default:
            return 0;
    }
    if (stretch != prefs->videoPreviewStretchMode || square != prefs->videoPreviewSquarePixels ||
        toolbar != prefs->videoPreviewShowToolbar || status != prefs->videoPreviewShowStatusbar)
        AfterDisplayChange(pane);
    return 0;
}

// Size to content: the frame (or 320 x 240) plus the bars; asked again at that size, half of it.
void SizeToContent(PaneRecord* pane) {
    VideoPreviewPane* f = Fields(pane);
    if (!f || !pane->window) return;
    const AppPrefs* prefs = Prefs_Get();
    SIZE size{320, 240};
    LONG bars = 0;
    if (prefs->videoPreviewShowToolbar) bars += Dock_HeaderBarHeight(0);
    // Uses the height from the last layout; a status bar that was never laid out has an empty
    // rectangle and adds nothing.
    if (prefs->videoPreviewShowStatusbar && !IsRectEmpty(&f->statusRect)) bars += f->statusRect.bottom - f->statusRect.top;
    tKWPROJECT* p = Project_GetCurrent();
    if (ProjectVideo(p)) {
        LONG type = 0;
        VideoFormatInfo info{};
        Project_GetVideoFormat(p, Project_GetActiveVideoIndex(p, 0), &type, &info, &size);
        if (prefs->videoPreviewSquarePixels && info.pixelAspect > 0)
            size.cx = LONG(size.cx * info.pixelAspect + 2.5);
        RECT client{};
        GetClientRect(pane->window, &client);
        // A pane that already fits a 640 x 480 frame gets 320 x 240. Asked once more, the sizes no
        // longer match and the full size returns, so the command alternates.
        if (client.right == size.cx && client.bottom == size.cy + bars) {
            size.cx = (size.cx + 1) / 2;
            size.cy = (size.cy + 1) / 2;
        }
    }
    // The floor of 8 matches the smallest frame OutputFormat allows.
    if (size.cx <= 8) size.cx = 8;
    if (size.cy <= 8) size.cy = 8;
    Dock_SetPaneClientSize(pane, SIZE{size.cx, size.cy + bars});
    // Not forced: the preview is rendered anew just when the new area calls for another divisor.
    VideoPreview_AutoSize(pane, ProjectVideo(p), FALSE);
}

// Pop-up help for the pane's commands and parts; the pane's own topic for the pane itself.
constexpr DWORD kHelpTable[] = {kVpCmdDefaultBackground, 11650, kVpCmdBlack, 11700, kVpCmdWhite, 11750,
                                kVpCmdMediaSize, 11850, kVpCmdStretch1, 11800, kVpCmdStretch2, 11900,
                                kVpCmdShowToolbar, 36193, kVpCmdShowStatusBar, 36197, kVpCmdSquarePixels, 36194,
                                1567, 36195, kVpCmdCopyFrame, 36155, kStatusId, 36115,
                                kVpCmdExternalMonitor, 36180, 0, 0};

void OnHelp(PaneRecord* pane, HELPINFO* info) {
    if (!info) return;
    if (info->iContextType == HELPINFO_WINDOW && info->iCtrlId == kToolbarId) {
        VideoPreviewPane* f = Fields(pane);
        VideoPreviewBarWnd* bar = f ? BarOf(f->transportBar) : nullptr;
        // The toolbar is one control to the help system, so the button under the pointer has to be
        // found separately. When none is hit, id 0 leads to the pane's own topic.
        if (HWND toolbar = ToolbarOf(bar); !toolbar || !KwHelp_HitTestToolbar(toolbar, info)) info->iCtrlId = 0;
    }
    if (info->iCtrlId == 0) {
        KwHelp_ContextHelp(0, pane->window, 36100, 8, nullptr);
        return;
    }
    KwHelp_ContextPopupHelp(0, pane->window, 0, info->iCtrlId, kHelpTable, nullptr);
}

void CreateChildren(PaneRecord* pane) {
    VideoPreviewPane* f = Fields(pane);
    HWND parent = pane->window;
    auto make = [&](const char* cls, const char* name, int id, DWORD extra) {
        // The pane travels as the creation parameter, from which WM_CREATE of the transport bar
        // and the output window take it. Sizes are zero until the first layout places the
        // children.
        return CreateWindowExA(0, cls, name, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | extra, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), g_app.instance, pane);
    };
    if (!f->transportBar) f->transportBar = make(kTransportClass, "", kTransportId, 0);
    if (!f->statusBar) f->statusBar = make(kStatusClass, "", kStatusId, 0);
    if (!f->outputWindow) f->outputWindow = make(kOutputClass, "Video Window", kOutputId, 0);
}

// In the ordinary case this draws nothing itself: it validates the window and then has the preview
// draw the current frame. It fills the window just for the black states and for the external
// monitor's text.
void PaintOutput(HWND window, VideoPreviewOutputWnd* data) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client{};
    GetClientRect(window, &client);
    const bool black = App_GetRenderBusy() > 0 || data->state == 3;
    if (black) FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // State 2 leaves the text out even though the monitor is switched on.
    if (Prefs_Get()->enableExternalMonitor && data->state != 2) {
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        const int saved = SaveDC(dc);
        SelectObject(dc, KwGetUIFont(129));
        SetBkMode(dc, TRANSPARENT);
        SetTextAlign(dc, TA_BASELINE | TA_CENTER);
        SetTextColor(dc, RGB(255, 255, 255));
        const char* text = Text(2229, "Preview on External Monitor");
        const int x = client.right / 2, y = client.bottom / 3;
        ExtTextOutA(dc, x, y, ETO_CLIPPED, &client, text, UINT(std::strlen(text)), nullptr);
        if (data->state == 1) {
            const char* again = Text(2230, "(Frame Recompressed)");
            SetTextColor(dc, RGB(255, 0, 0));
            ExtTextOutA(dc, x, y + 25, ETO_CLIPPED, &client, again, UINT(std::strlen(again)), nullptr);
        }
        RestoreDC(dc, saved);
    }
    EndPaint(window, &ps);
    if (black || Prefs_Get()->enableExternalMonitor) return;
    // While playing the render thread draws; otherwise the frame at the cursor is asked for.
    if (!TransportUI_IsPlaying() && !TransportUI_IsHeld()) VideoPreview_SeekOutput(-1, 0, 1);
}

void PaintStatus(HWND window) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(window, &ps);
    RECT client{};
    GetClientRect(window, &client);
    RECT edge = client;
    // BF_MIDDLE fills the inside, which is needed because WM_ERASEBKGND is swallowed. BF_ADJUST
    // shrinks the rectangle, so the text starts below the etched line.
    DrawEdge(dc, &edge, EDGE_ETCHED, BF_TOP | BF_ADJUST | BF_MIDDLE);
    tKWPROJECT* p = Project_GetCurrent();
    VideoPreviewPane* f = Fields(Pane());
    if (ProjectVideo(p) && f) {
        const LONG index = Project_GetActiveVideoIndex(p, 0);
        LONG type = 0;
        VideoFormatInfo info{};
        SIZE size{};
        Project_GetVideoFormat(p, index, &type, &info, &size);
        const double rate = Project_GetVideoFrameRate(p, index);
        // Defaults for the case without a preview. A ring fill of 0 then keeps the display rate
        // out of the text.
        VideoPreviewStats stats{rate, rate, 0};
        if (f->preview[0]) f->preview[0]->GetStats(&stats);
        const int saved = SaveDC(dc);
        SelectObject(dc, KwGetUIFont(100));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        SetBkMode(dc, OPAQUE);
        char left[128], right[128];
        std::snprintf(left, sizeof left, "Video: %ldx%ld, %.2f fps", long(size.cx), long(size.cy), rate);
        // This is the visible part of the picture; a frame larger than the pane shows its clipped
        // size.
        std::snprintf(right, sizeof right, "Display: %ldx%ld", long(f->frameRect.right - f->frameRect.left),
                      long(f->frameRect.bottom - f->frameRect.top));
        // The measured rate is appended once the statistics hold enough, and rates up to 6 are
        // shown as 0.00.
        if (stats.ringFill > 0.1) {
            const size_t used = std::strlen(right);
            std::snprintf(right + used, sizeof right - used, ", %.2f fps",
                          stats.displayRate <= 6 ? 0.0 : stats.displayRate);
        }
        // Each half is drawn opaque and clipped to its own rectangle, so a long text on the left
        // cannot run into the right one.
        const int mid = (edge.left + edge.right) / 2;
        RECT l{edge.left + 2, edge.top, mid, edge.bottom}, r{mid + 2, edge.top, edge.right, edge.bottom};
        ExtTextOutA(dc, l.left, l.top, ETO_OPAQUE | ETO_CLIPPED, &l, left, UINT(std::strlen(left)), nullptr);
        ExtTextOutA(dc, r.left, r.top, ETO_OPAQUE | ETO_CLIPPED, &r, right, UINT(std::strlen(right)), nullptr);
        RestoreDC(dc, saved);
    }
    EndPaint(window, &ps);
}

// The transport bar's label: the toolbar loses its texts, first Copy Frame's, then External
// Monitor's, while the label lacks room.
void LayoutTransport(VideoPreviewBarWnd* bar) {
    PaneRecord* pane = bar->pane;
    HWND toolbar = ToolbarOf(bar);
    const bool video = HasVideo();
    RECT barRect{}, label{}, tbRect{};
    if (video && toolbar) {
        char name[260];
        VideoFileName(name, sizeof name);
        // The width the pane title and the file name need together; the loop below makes room for
        // it.
        const int need = Dock_MeasureHeaderText(pane, "Video", name);
        const char* texts[2] = {Text(2224, "Copy Frame"), Text(2225, "Ext. Monitor")};
        const UINT commands[2] = {kVpCmdCopyFrame, kVpCmdExternalMonitor};
        // Both texts are put back first, since an earlier layout in a narrower pane may have
        // emptied them. Without this a widened bar would never show them again.
        for (int i = 0; i < 2; ++i) {
            TBBUTTONINFOA info{};
            info.cbSize = sizeof info;
            info.dwMask = TBIF_TEXT;
            info.pszText = const_cast<char*>(texts[i]);
            SendMessageA(toolbar, TB_SETBUTTONINFOA, commands[i], reinterpret_cast<LPARAM>(&info));
        }
        Dock_LayoutHeaderBar(pane, bar->toolbar, &barRect, nullptr, &label, &tbRect, kHeaderNoCombo);
        // The bar is measured again after each text removed. With a need of 120 and a label 90
        // wide, Copy Frame loses its text; if the label then reaches 125, External Monitor keeps
        // its own. After both are gone the label takes what is left.
        for (int i = 0; i < 2 && label.right - label.left < need; ++i) {
            TBBUTTONINFOA info{};
            info.cbSize = sizeof info;
            info.dwMask = TBIF_TEXT;
            info.pszText = const_cast<char*>("");
            SendMessageA(toolbar, TB_SETBUTTONINFOA, commands[i], reinterpret_cast<LPARAM>(&info));
            Dock_LayoutHeaderBar(pane, bar->toolbar, &barRect, nullptr, &label, &tbRect, kHeaderNoCombo);
        }
    } else {
        // Without a video the header gets the whole width. The toolbar's rectangle stays empty and
        // its host is hidden below.
        Dock_LayoutHeaderBar(pane, nullptr, &barRect, nullptr, &label, nullptr, kHeaderNoCombo);
    }
    bar->rect = label;
    if (bar->toolbar) {
        // The header bar's rectangles are in pane coordinates; the bar sits at the pane's top left.
        SetWindowPos(bar->toolbar, nullptr, tbRect.left, tbRect.top, tbRect.right - tbRect.left,
                     tbRect.bottom - tbRect.top, SWP_NOZORDER | SWP_NOACTIVATE | (video ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    }
}

// Whether the selected external device can take frames (its failed mark cleared when asked).
// A selected device that is unavailable says so (string 1017).
bool TakeExternalMonitor(BOOL clearFailed) {
    BOOL unavailable = FALSE;
    VideoOutputDevice* device = VideoDrv_LockSelected(VideoDrv_Manager(), &unavailable);
    if (device) {
        if (clearFailed) VideoDrv_ClearFailed(device);
        // The device is locked just to learn whether it can be had, so it is given back at once.
        VideoDrv_Unlock(VideoDrv_Manager(), device);
        return true;
    }
    // With no device selected there is no message; TransportCommand opens the Video preferences
    // page for that case.
    if (VideoDrv_Manager()->selected >= 0)
        KwMsgBox(g_app.frame, MB_ICONEXCLAMATION | MB_OK, "%s",
                 Text(1017, "No external monitor device is available.  Please connect appropriate hardware."));
    return false;
}

void TransportCommand(VideoPreviewBarWnd* bar, UINT command) {
    if (!Pane()) return;
    AppPrefs* prefs = Prefs_Get();
    if (command == kVpCmdCopyFrame) {
        VideoPreview_RequestCopyFrame();
    } else if (command == kVpCmdExternalMonitor) {
        // The render and preview threads read the switch as it changes.
        std::atomic_ref<BOOL>(prefs->enableExternalMonitor).store(!prefs->enableExternalMonitor);
        // Switched on: the selected device gets another chance; an unavailable one turns the
        // monitor off again with the reason, and without a selection the Video page opens.
        if (prefs->enableExternalMonitor && !TakeExternalMonitor(TRUE)) {
            std::atomic_ref<BOOL>(prefs->enableExternalMonitor).store(FALSE);
            if (VideoDrv_Manager()->selected < 0) Prefs_ShowSheet(g_app.frame, prefs, kPrefsPageVideo);
        }
        // The window switches between the picture and the external monitor text, so all of it is
        // repainted.
        if (VideoPreviewPane* f = Fields(Pane()); f && f->outputWindow) InvalidateRect(f->outputWindow, nullptr, TRUE);
    }
    // Asks for the current frame again after either command, so the change takes effect while the
    // transport is stopped.
    VideoPreview_SeekOutput(-1, 0, 1);
    // The button's check mark is set from the preference, because the monitor may have been
    // switched off again above and a choice from the menu does not touch the button.
    UpdateToolbar(bar);
}

}  // namespace

// ---- The pane ------------------------------------------------------------------------------

VideoPreviewPane* VideoPreview_GetPane() {
    return Fields(Pane());
}

LONG VideoPreview_RegisterClasses() {
    WNDCLASSA wc{};
    // An existing class is left alone, so the pane can be opened again without a failed
    // registration.
    if (!GetClassInfoA(g_app.instance, kTransportClass, &wc)) {
        wc = WNDCLASSA{};
        wc.style = CS_DBLCLKS;
        wc.lpfnWndProc = VideoPreview_TransportWndProc;
        // Room for the one pointer that WM_CREATE stores and BarOf reads at offset 0; without it
        // the store would fail.
        wc.cbWndExtra = sizeof(void*);
        wc.hInstance = g_app.instance;
        wc.hCursor = KwGetUICursor(0x7F00);
        wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
        wc.lpszClassName = kTransportClass;
        if (!RegisterClassA(&wc)) return -1;
    }
    if (!GetClassInfoA(g_app.instance, kOutputClass, &wc)) {
        wc = WNDCLASSA{};
        wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = VideoPreview_OutputWndProc;
        wc.cbWndExtra = sizeof(void*);
        wc.hInstance = g_app.instance;
        wc.hCursor = KwGetUICursor(0x7F00);
        wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
        wc.lpszClassName = kOutputClass;
        if (!RegisterClassA(&wc)) return -1;
    }
    return 0;
}

// VideoPreview_RegisterClasses leaves this class out, so this has to run before the pane makes its
// children. Otherwise the status bar's handle stays null and the layout goes on without it.
BOOL VideoPreview_RegisterStatusClass(HINSTANCE instance) {
    WNDCLASSA wc{};
    if (GetClassInfoA(instance, kStatusClass, &wc)) return TRUE;
    wc = WNDCLASSA{};
    wc.lpfnWndProc = VideoPreview_StatusWndProc;
    wc.hInstance = instance;
    wc.hCursor = KwGetUICursor(0x7F00);
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = kStatusClass;
    return RegisterClassA(&wc) != 0;
}

void VideoPreview_UnregisterStatusClass(HINSTANCE instance) {
    UnregisterClassA(kStatusClass, instance);
}

namespace {

HRESULT PaneCreate(const PaneDescriptor*, PaneRecord*, WINDOWPLACEMENT*, LPARAM) {
    return VideoPreview_RegisterClasses() == 0 ? S_OK : E_FAIL;
}

void PaneAttach(PaneRecord* pane, HWND parent) {
    VideoPreview_ReparentChildren(pane, parent);
}

// The hooks are matched by position, and null marks those the pane does not use. The lambdas drop
// the pane argument because the functions behind them find the pane through Pane().
const PaneDescriptor kVideoPane = {VideoPreview_PaneMessage,
                                   PaneAttach,
                                   PaneCreate,
                                   VideoPreview_DestroyPane,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   [](PaneRecord*, DWORD ui, DWORD project) { VideoPreview_OnUiChanges(ui, project); },
                                   [](PaneRecord*, LONG skin) { VideoPreview_ApplySkinImages(skin); }};

}  // namespace

PaneRecord* VideoPreview_Show(FrameContext* context, BOOL destroy) {
    if (!context) return nullptr;
    if (PaneRecord* open = context->panes[kVideoPaneId]) {
        // Asking for destruction while the pane is closed falls through and opens it, so with this
        // flag the call works as a toggle.
        if (destroy) {
            Dock_DestroyPane(open);
            return nullptr;
        }
        Dock_ActivatePane(open);
        return open;
    }
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    placement.showCmd = SW_SHOWNORMAL;
    placement.rcNormalPosition = RECT{120, 100, 470, 420};
    // The record size passed here is what gives Fields its memory.
    return Dock_CreatePane(kPaneDocked | kPaneRedrawH | kPaneRedrawV, 0, &kVideoPane, Text(2228, "Video"), &placement,
                           kVideoPaneId, sizeof(VideoPreviewPane), 0);
}

void VideoPreview_ReparentChildren(PaneRecord* pane, HWND parent) {
    VideoPreviewPane* f = Fields(pane);
    if (!f || !parent || !pane->window) return;
    for (HWND child : {f->transportBar, f->statusBar, f->outputWindow})
        if (child) SetParent(child, parent);
    // Laid out again in the new window (they were placed while the old one held them).
    LayoutNow(pane);
    if (f->transportBar) {
        RECT r{};
        GetClientRect(f->transportBar, &r);
        // If the layout left the bar at its old size, Windows sends no WM_SIZE, and the toolbar
        // and label would keep their old places. It is sent by hand for that reason.
        SendMessageA(f->transportBar, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right, r.bottom));
    }
}

// The order matters: outputs are detached while their window still exists, then the children go,
// and the classes last, because a class with a living window cannot be unregistered.
void VideoPreview_DestroyPane(PaneRecord* pane) {
    VideoPreviewPane* f = Fields(pane);
    if (!f) return;
    VideoPreview_DetachOutputs(pane);
    // Detaching skips an output that was never recorded, for example one without a device channel,
    // so a preview made for it is released here.
    for (IKwAXVideoPreview*& preview : f->preview) {
        if (preview) preview->Release();
        preview = nullptr;
    }
    VideoPreview_SetOutputs(nullptr, nullptr);
    // The children go with the window that holds them now.
    for (HWND* child : {&f->transportBar, &f->statusBar, &f->outputWindow}) {
        // A child may already have gone with its parent window, so the handle is tested first.
        if (*child && IsWindow(*child)) DestroyWindow(*child);
        *child = nullptr;
    }
    UnregisterClassA(kTransportClass, g_app.instance);
    UnregisterClassA(kOutputClass, g_app.instance);
}

HRESULT VideoPreview_AttachOutputs(PaneRecord* pane) {
    VideoPreviewPane* f = Fields(pane);
    if (!f) return E_FAIL;
    if (f->attached) return E_FAIL;
    tKWPROJECT* p = Project_GetCurrent();
    // Returns 1, which is no failure code, when there is simply nothing to attach yet.
    if (!p || Project_GetActiveVideoIndex(p, 0) < 0) return 1;
    HRESULT hr = S_OK;
    // A failing output does not stop the loop, so the other one still gets its chance.
    for (LONG i = 0; i < 2; ++i) {
        IUnknown* output = VideoRender_GetOutput(i);
        if (!output) {
            hr = E_FAIL;
            continue;
        }
        if (!f->preview[i] && FAILED(KwAXFunc_GetVideoPreviewClass2(&f->preview[i]))) {
            hr = E_OUTOFMEMORY;
            continue;
        }
        LONG type = KWPT_RGBA32;
        VideoFormatInfo info{};
        SIZE size{};
        const double rate = OutputFormat(p, i, &type, &info, &size);
        BITMAPINFOHEADER header{};
        // A missing type or size is replaced by 32-bit RGBA and 8 x 8, so the header is well
        // formed even for an entry without a format.
        KwVideo_InitBitmapInfo(&header, KWPIXELTYPE(type ? type : KWPT_RGBA32), size.cx > 0 ? size.cx : 8,
                               size.cy > 0 ? size.cy : 8, nullptr, 0, nullptr);
        VideoPreviewStartInfo start{};
        // Header and format are locals of this pass, so these pointers are good just until the
        // pass ends.
        start.frameHeader = &header;
        start.videoFormat = &info;
        start.frameRate = rate;
        start.render = VideoRender_RenderFrameAt;
        start.release = VideoRender_ReleaseFrame;
        // The render callbacks receive the output number through this.
        start.callbackData = i;
        IKWDeviceChannel* channel = ChannelOf(output);
        if (!channel) {
            hr = E_FAIL;
            continue;
        }
        hr = channel->Attach(f->outputWindow, f->preview[i], &start);
        channel->Release();
        // Kept so that detaching can reach the same channel again.
        f->output[i] = output;
    }
    VideoPreview_SetOutputs(f->preview[0], f->preview[1]);
    // Set even when an output failed, because the other may be attached and must be detached
    // later.
    f->attached = TRUE;
    return hr;
}

LONG VideoPreview_DetachOutputs(PaneRecord* pane) {
    VideoPreviewPane* f = Fields(pane);
    if (!f) return 1;
    // A second detach does nothing, so callers need not track whether one has happened.
    if (!f->attached) return 0;
    f->attached = FALSE;
    // The published pointers are withdrawn before the objects are released, so nobody can pick up
    // a dead preview through them.
    VideoPreview_SetOutputs(nullptr, nullptr);
    for (LONG i = 0; i < 2; ++i) {
        if (!f->output[i]) continue;
        if (f->preview[i]) f->preview[i]->Release();
        f->preview[i] = nullptr;
        if (IKWDeviceChannel* channel = ChannelOf(f->output[i])) {
            channel->Detach();
            channel->Release();
        }
        f->output[i] = nullptr;
    }
    return 0;
}

void VideoPreview_Layout(PaneRecord* pane, int width, int height) {
    VideoPreviewPane* f = Fields(pane);
    if (!f) return;
    const AppPrefs* prefs = Prefs_Get();
    // Everything starts empty, so a part that is not shown leaves an empty rectangle, which
    // SizeToContent relies on.
    f->transportRect = f->statusRect = f->frameRect = f->frameInOutput = RECT{};
    RECT area{0, 0, width, height};
    f->toolbarShown = prefs->videoPreviewShowToolbar && width > 0;
    if (f->toolbarShown) {
        Dock_LayoutHeaderBar(pane, nullptr, &f->transportRect, nullptr, nullptr, nullptr, kHeaderNoCombo);
        if (f->transportBar) InvalidateRect(f->transportBar, nullptr, TRUE);
        if (f->statusBar) InvalidateRect(f->statusBar, nullptr, TRUE);
        area.top = f->transportRect.bottom;
    }
    f->statusShown = prefs->videoPreviewShowStatusbar;
    if (f->statusShown) {
        // Used when the pane gives no DC or no font metrics.
        int textHeight = 12;
        if (HDC dc = GetDC(pane->window)) {
            HGDIOBJ old = SelectObject(dc, KwGetUIFont(100));
            TEXTMETRICA tm{};
            if (GetTextMetricsA(dc, &tm)) textHeight = tm.tmHeight;
            SelectObject(dc, old);
            ReleaseDC(pane->window, dc);
        }
        // With text 13 high in a pane of 300, the bar is 17 high and begins at 283.
        f->statusRect = RECT{0, height - (textHeight + 4), width, height};
        // In a very low pane the status bar shrinks before it may cover the toolbar, and the frame
        // area becomes empty.
        if (f->statusRect.top < area.top) f->statusRect.top = area.top;
        area.bottom = f->statusRect.top;
    }
    const bool areaShown = area.bottom - area.top > 0 && width > 0;
    f->frameShown = FALSE;
    tKWPROJECT* p = Project_GetCurrent();
    if (areaShown && VideoRender_GetOutput(0) && p) {
        // These two are what VideoPreview_AutoSize works from. While no area is shown they keep
        // their last values.
        f->availableWidth = area.right - area.left;
        f->availableHeight = area.bottom - area.top;
        LONG type = 0;
        VideoFormatInfo info{};
        SIZE size{};
        Project_GetVideoFormat(p, 0, &type, &info, &size);
        const double aspect = info.pixelAspect > 0 ? info.pixelAspect : 1.0;
        size = VideoPreview_ShownSize(prefs->videoPreviewStretchMode, size,
                                      SIZE{f->availableWidth, f->availableHeight}, aspect,
                                      prefs->videoPreviewSquarePixels);
        f->frameShown = size.cx > 0 && size.cy > 0 && HasVideo();
        if (f->frameShown) {
            // Centres the frame, and the result may be negative: 640 wide in an area of 400 gives
            // left -120.
            const LONG left = (f->availableWidth - size.cx) / 2, top = (area.top + area.bottom - size.cy) / 2;
            const RECT whole{left, top, left + size.cx, top + size.cy};
            // The output window covers just the part inside the area, in the same example from 0
            // to 400.
            IntersectRect(&f->frameRect, &whole, &area);
            // The whole frame in the output window's own coordinates, here from -120 to 520. The
            // preview draws it there and the window cuts off what hangs over.
            f->frameInOutput = RECT{whole.left - f->frameRect.left, whole.top - f->frameRect.top,
                                    whole.right - f->frameRect.left, whole.bottom - f->frameRect.top};
        }
    }
    auto place = [](HWND window, const RECT& r, bool shown, UINT extra) {
        if (window)
            SetWindowPos(window, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE | extra | (shown ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
    };
    place(f->transportBar, f->transportRect, f->toolbarShown, 0);
    place(f->statusBar, f->statusRect, f->statusShown, 0);
    // The old pixels are not carried along, since they belong to a picture at another size or
    // place.
    place(f->outputWindow, f->frameRect, f->frameShown, SWP_NOCOPYBITS);
    if (f->preview[0]) f->preview[0]->SetDestRect(&f->frameInOutput, 0);
    if (pane->window) InvalidateRect(pane->window, nullptr, FALSE);
}

LONG VideoPreview_AutoSize(PaneRecord* pane, tKWPROJECTVIDEO* video, BOOL force) {
    VideoPreviewPane* f = Fields(pane);
    tKWPROJECT* p = Project_GetCurrent();
    // During a render the entry is left alone, as a new divisor would change the frame format
    // under it. The area is zero before the first layout.
    if (!f || !p || App_GetRenderBusy() > 0 || f->availableWidth <= 0 || f->availableHeight <= 0) return 0;
    const LONG index = Project_GetActiveVideoIndex(p, 0);
    tKWVIDEOSTREAM* entry = index >= 0 ? Project_LockVideo(p, index, 0) : nullptr;
    if (!entry) return 0;
    const AppPrefs* prefs = Prefs_Get();
    const SIZE frame{entry->entryFormat.frameWidth, entry->entryFormat.frameHeight};
    const double aspect = entry->entryFormat.videoFormat.pixelAspect > 0 ? entry->entryFormat.videoFormat.pixelAspect
                                                                         : 1.0;
    const LONG current = entry->entryFormat.previewDivisorX;
    // The values needed are copied and the entry unlocked before Project_SetVideoEntryInfo is
    // called on the same entry.
    Project_UnlockVideo(p, entry, 0, FALSE);
    (void)video;
    const LONG divisor =
        VideoPreview_Divisor(prefs->videoPreviewStretchMode, frame, SIZE{f->availableWidth, f->availableHeight},
                             aspect, prefs->videoPreviewSquarePixels);
    // Leaving here spares a format change and a newly rendered frame when a resize does not call
    // for another divisor.
    if (divisor == current && !force) return 0;
    // Both axes get the same divisor, so the picture keeps its proportions.
    const POINT divisors{divisor, divisor};
    Project_SetVideoEntryInfo(p, index, &divisors, 2, 1);
    VideoPreview_SeekOutput(-1, 0, 1);
    return 1;
}

void VideoPreview_PaintPane(PaneRecord* pane) {
    VideoPreviewPane* f = Fields(pane);
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(pane->window, &ps);
    RECT client{};
    GetClientRect(pane->window, &client);
    RECT area = client;
    if (f) {
        if (f->toolbarShown) area.top = f->transportRect.bottom;
        if (f->statusShown) area.bottom = f->statusRect.top;
    }
    if (area.bottom > area.top) {
        const LONG background = Prefs_Get()->videoPreviewBackground;
        const RECT frame = f && f->frameShown ? f->frameRect : RECT{};
        if (background == 1 || background == 2) {
            FillBackground(dc, area, frame, background == 1 ? RGB(255, 255, 255) : RGB(0, 0, 0));
        } else {
            const int saved = SaveDC(dc);
            // The output window's place is left out, as in FillBackground, so the skin picture is
            // not painted over the frame.
            if (f && f->frameShown) ExcludeClipRect(dc, frame.left, frame.top, frame.right, frame.bottom);
            Skin_DrawBitmap(dc, &area, nullptr, &Skin_Get()->slots[kSkinBackground]);
            RestoreDC(dc, saved);
        }
    }
    if (!VideoRender_GetOutput(0)) Dock_DrawPlaceholderText(pane, dc, Text(2231, "No Video"));
    EndPaint(pane->window, &ps);
}

void VideoPreview_ContextMenu(PaneRecord* pane, int x, int y) {
    if (!pane || !pane->window) return;
    POINT at{x, y};
    // A position of 0, 0 is taken as none given, and the menu opens 4 pixels inside the pane's
    // corner.
    if (x == 0 && y == 0) {
        at = POINT{4, 4};
        ClientToScreen(pane->window, &at);
    }
    const AppPrefs* prefs = Prefs_Get();
    HMENU menu = CreatePopupMenu();
    if (!menu) return;
    const UINT grey = HasVideo() ? 0 : MF_GRAYED;
    AppendMenuA(menu, MF_STRING | grey, kVpCmdCopyFrame, Text(2232, "&Copy Frame"));
    AppendMenuA(menu, MF_STRING | grey, kVpCmdVideoEffects, "Video &Effects...");
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, kVpCmdDefaultBackground, Text(2233, "&Default Background"));
    AppendMenuA(menu, MF_STRING, kVpCmdBlack, Text(2234, "&Black Background"));
    AppendMenuA(menu, MF_STRING, kVpCmdWhite, Text(2235, "&White Background"));
    const UINT checked = prefs->videoPreviewBackground == 1   ? kVpCmdWhite
                         : prefs->videoPreviewBackground == 2 ? kVpCmdBlack
                                                              : kVpCmdDefaultBackground;
    // The marks are cleared for the whole range of ids, so white must stay the lowest and the
    // default the highest of the three.
    CheckMenuRadioItem(menu, kVpCmdWhite, kVpCmdDefaultBackground, checked, MF_BYCOMMAND);
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | (prefs->enableExternalMonitor ? MF_CHECKED : 0), kVpCmdExternalMonitor,
                Text(2236, "E&xternal Monitor"));
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | (prefs->videoPreviewSquarePixels ? MF_CHECKED : 0), kVpCmdSquarePixels,
                Text(2237, "Display Square Pi&xels"));
    AppendMenuA(menu, MF_STRING | (prefs->videoPreviewStretchMode == 0 ? MF_CHECKED : 0), kVpCmdMediaSize,
                Text(2238, "Display at &Media Size"));
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING | (prefs->videoPreviewShowToolbar ? MF_CHECKED : 0), kVpCmdShowToolbar,
                Text(2239, "Show &Toolbar"));
    AppendMenuA(menu, MF_STRING | (prefs->videoPreviewShowStatusbar ? MF_CHECKED : 0), kVpCmdShowStatusBar,
                Text(2240, "Show &Status Bar"));
    // The choice is not returned but sent to the pane's window as WM_COMMAND, where PaneCommand
    // carries it out.
    TrackPopupMenu(menu, TPM_RIGHTBUTTON, at.x, at.y, 0, pane->window, nullptr);
    DestroyMenu(menu);
}

LRESULT VideoPreview_PaneMessage(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT handled = 0;
    // The frame gets the first look, and what it handles goes no further.
    if (Frame_HandleMenuMessage(pane->window, message, wParam, lParam, &handled)) return handled;
    VideoPreviewPane* f = Fields(pane);
    switch (message) {
        case WM_CREATE:
            CreateChildren(pane);
            // Takes up a video the project already had when the pane was opened.
            VideoPane_OnProjectVideoChanged(Project_GetCurrent());
            return 0;
        case WM_DESTROY:
            // The transport is held while the outputs are taken away, so the engine does not play
            // into them.
            Transport_Suspend();
            VideoPreview_DetachOutputs(pane);
            Transport_Resume(0);
            if (f) f->renderPreviewOpen = FALSE;
            return DefWindowProcA(pane->window, message, wParam, lParam);
        case WM_SIZE:
            VideoPreview_Layout(pane, LOWORD(lParam), HIWORD(lParam));
            // Tried at each size until a divisor has been set once. Later changes of size come
            // through kDockRefit, which is not forced.
            if (f && !f->autoSizeDone) f->autoSizeDone = VideoPreview_AutoSize(pane, ProjectVideo(Project_GetCurrent()), TRUE);
            return 0;
        case WM_PAINT:
            VideoPreview_PaintPane(pane);
            return 0;
        case WM_ERASEBKGND:
            // VideoPreview_PaintPane covers the area itself, so erasing first would just flicker.
            return 1;
        case WM_KEYDOWN:
            return 0;
        case WM_CONTEXTMENU:
            VideoPreview_ContextMenu(pane, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            return 1;
        case WM_HELP:
            OnHelp(pane, reinterpret_cast<HELPINFO*>(lParam));
            return 1;
        case WM_COMMAND:
            return PaneCommand(pane, LOWORD(wParam));
        case WM_QUERYNEWPALETTE:
        case WM_PALETTEISCHANGING:
        case WM_PALETTECHANGED:
            return App_HandlePaletteMessage(pane->window, message, wParam, lParam);
        case kDockRefit:
            VideoPreview_AutoSize(pane, ProjectVideo(Project_GetCurrent()), FALSE);
            return 0;
        case kDockSizeToContent:
            SizeToContent(pane);
            return 0;
        case kVpProjectVideoChanged:
            VideoPane_OnProjectVideoChanged(Project_GetCurrent());
            return 0;
        default:
            return DefWindowProcA(pane->window, message, wParam, lParam);
    }
}

// ---- What the shell and the transport call --------------------------------------------------

void VideoPane_OnProjectVideoChanged(tKWPROJECT* project) {
    // Windows are laid out on their own thread only; the pane shows the current project then.
    if (const DWORD ui = App_GetUiThreadId(); ui != 0 && GetCurrentThreadId() != ui) {
        if (PaneRecord* pane = Pane(); pane && pane->window)
            PostMessageA(pane->window, kVpProjectVideoChanged, 0, 0);
        return;
    }
    // Told before the pane is looked up, because the effects window has to follow the project even
    // when the pane is closed.
    VideoFx_OnProjectVideoChanged(project);
    PaneRecord* pane = Pane();
    if (!pane) return;
    // With the outputs off, SyncProjectVideo finds nothing attached and builds them anew for the
    // video now present.
    VideoPreview_DetachOutputs(pane);
    tKWPROJECTVIDEO* video = ProjectVideo(project);
    if (project && video) {
        SyncProjectVideo(pane, project, video);
        VideoPreview_AutoSize(pane, video, FALSE);
    } else {
        VideoPreview_DetachOutputs(pane);
        LayoutNow(pane);
    }
    Invalidate(0);
    // The track view is laid out again too.
    if (TrackViewWnd* view = TrackView_GetMainView()) TrackView_RefreshLayout(view);
}

HRESULT VideoPreview_SeekOutput(LONGLONG position, LONG output, LONG) {
    VideoPreviewPane* f = Fields(Pane());
    // Returns 1 here and below when no frame was requested; that is not a failure code.
    if (!f || output < 0 || output > 1 || !f->preview[output]) return 1;
    IKwAXVideoPreview* preview = f->preview[output];
    if (TransportUI_IsPlaying()) {
        if (output != 0) return 1;
        // A negative position means now: the play position while playing, otherwise the edit
        // cursor.
        if (position < 0) position = Transport_GetPos();
        HRESULT hr = preview->Prepare(position);
        // During playback the preview is positioned first and then set running, instead of being
        // given a single frame.
        if (SUCCEEDED(hr)) hr = preview->PlayProject();
        return hr;
    }
    if (position < 0) {
        tKWPROJECT* p = Project_GetCurrent();
        TrackViewWnd* view = TrackView_GetMainView();
        const LONGLONG ticks = view ? TrackView_GetCursor(view) : 0;
        // The cursor is kept in ticks and the preview wants time, so the tempo map converts it.
        // Without a view the tick is 0, and without a project the time is 0.
        position = p ? TempoMap_TickToTime(Project_GetTempoMap(p), ticks) : 0;
    }
    if (TransportUI_IsHeld()) return 1;
    return preview->ShowFrameAt(position);
}

void VideoPreview_OnUiChanges(DWORD a, DWORD b) {
    PaneRecord* pane = Pane();
    VideoPreviewPane* f = Fields(pane);
    if (!f) return;
    // The selected device became unavailable while the monitor is on: the monitor goes off.
    if ((a & 0x4) && Prefs_Get()->enableExternalMonitor && !TakeExternalMonitor(FALSE)) {
        Prefs_Get()->enableExternalMonitor = FALSE;
        if (f->outputWindow) InvalidateRect(f->outputWindow, nullptr, TRUE);
    }
    if ((a & 0x800) || (a & 0x4)) {
        if (f->transportBar) {
            RECT r{};
            GetClientRect(f->transportBar, &r);
            // The size is unchanged; the message is sent to make the bar lay out its toolbar and
            // label again.
            SendMessageA(f->transportBar, WM_SIZE, SIZE_RESTORED, MAKELPARAM(r.right, r.bottom));
        }
        UpdatePaneToolbar(f);
    }
    if (a & 0x1000) VideoPreview_SeekOutput(-1, 0, 1);
    tKWPROJECT* p = Project_GetCurrent();
    // Either bit leads to a full comparison with the stream, which is cheap when the format still
    // agrees.
    if ((b & (0x2 | 0x800000)) && ProjectVideo(p)) {
        SyncProjectVideo(pane, p, ProjectVideo(p));
        VideoPreview_AutoSize(pane, ProjectVideo(p), FALSE);
    }
}

void VideoPreview_ApplySkinImages(LONG) {
    VideoPreviewPane* f = Fields(Pane());
    VideoPreviewBarWnd* bar = f ? BarOf(f->transportBar) : nullptr;
    HWND toolbar = ToolbarOf(bar);
    if (!toolbar) return;
    const SkinGlyphList& glyphs = Skin_Get()->mainButtons;
    // The skin's lists are ordered normal, hot, disabled.
    SendMessageA(toolbar, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[2]));
    SendMessageA(toolbar, TB_SETHOTIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[1]));
    SendMessageA(toolbar, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(glyphs.lists[0]));
}

void VideoPreview_AttachRender(DWORD, DWORD, DWORD) {
    Invalidate(0);
}

LONG VideoPreview_ShowRenderedFrame(LONGLONG frame, BOOL last) {
    PaneRecord* pane = Pane();
    VideoPreviewPane* f = Fields(pane);
    if (!f || !f->preview[0] || !f->outputWindow || !g_showRenderedFrames) return 1;
    // The lower limit of 1 also keeps a zero setting from becoming a division by zero in the next
    // line.
    const LONG every = g_renderedFrameEvery > 1 ? g_renderedFrameEvery : 1;
    if (frame % every != 0 && !last) return 1;
    tKWPROJECT* p = Project_GetCurrent();
    const LONG index = p ? Project_GetActiveVideoIndex(p, 0) : -1;
    tKWVIDEOSTREAM* entry = index >= 0 ? Project_LockVideo(p, index, 0) : nullptr;
    if (!entry) return 1;
    // The frame the render to file holds (it is told before it gives the frame back).
    const VideoFrameBuffer* shown = VideoComp_FirstBufferInUse(&entry->pools[VIDEOSTREAM_POOL_FRAME]);
    // The pools are tried in turn and the first buffer in use wins.
    if (!shown) shown = VideoComp_FirstBufferInUse(&entry->pools[VIDEOSTREAM_POOL_OUTPUT]);
    if (!shown) shown = VideoComp_FirstBufferInUse(&entry->pools[VIDEOSTREAM_POOL_FOREIGN]);
    // A buffer without a bitmap, or one marked as belonging to a device, is passed over and the
    // window keeps its last picture.
    if (shown && shown->dib && !(shown->flags & VFB_DEVICE)) {
        if (HDC dc = GetDC(f->outputWindow)) {
            RECT client{};
            GetClientRect(f->outputWindow, &client);
            f->renderPreviewOpen = TRUE;
            // Drawn directly into the window, without invalidating, since the call may come from a
            // thread other than the window's.
            VideoDraw_Dib(dc, &client, shown->dib, shown->bits);
            ++f->renderedFramesShown;
            f->lastRenderedFrameShown = frame;
            ReleaseDC(f->outputWindow, dc);
        }
    }
    // The entry stays locked while its buffer is being drawn. Each path that locked it passes
    // through here.
    Project_UnlockVideo(p, entry, 0, FALSE);
    return 0;
}

void VideoPreview_InstallPane() {
    // Static because a pointer to the table is handed over and must stay good after this function
    // returns.
    static const VideoPaneHooks hooks{VideoPane_OnProjectVideoChanged, [](LONG part) { Invalidate(part); },
                                      VideoPreview_ShowRenderedFrame};
    VideoPreview_InstallPaneHooks(&hooks);
}

// ---- The child windows ----------------------------------------------------------------------

LRESULT CALLBACK VideoPreview_TransportWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    VideoPreviewBarWnd* bar = BarOf(window);
    switch (message) {
        case WM_CREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
            bar = static_cast<VideoPreviewBarWnd*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(*bar)));
            // Returning -1 from WM_CREATE makes the window's creation fail, so no bar exists
            // without its data.
            if (!bar) return -1;
            bar->pane = static_cast<PaneRecord*>(cs->lpCreateParams);
            bar->window = window;
            // Stored before the toolbar is made, so messages that arrive during its creation
            // already find the data.
            SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(bar));
            const TBBUTTON buttons[3] = {
                {15, int(kVpCmdCopyFrame), TBSTATE_ENABLED, BTNS_BUTTON | BTNS_AUTOSIZE, {}, 0, 0},
                {0, int(kCmdSeparator), TBSTATE_ENABLED, BTNS_SEP, {}, 0, 0},
                {103, int(kVpCmdExternalMonitor), TBSTATE_ENABLED, BTNS_CHECK | BTNS_AUTOSIZE, {}, 0, 0},
            };
            bar->toolbar = Toolbar_Create(window, kToolbarId, buttons, 3, nullptr);
            UpdateToolbar(bar);
            return 0;
        }
        case WM_DESTROY:
            if (bar) {
                if (bar->toolbar) Toolbar_Destroy(bar->toolbar);
                // The slot is emptied before the memory is freed, because further messages still
                // arrive after WM_DESTROY and must find null.
                SetWindowLongPtrA(window, 0, 0);
                HeapFree(GetProcessHeap(), 0, bar);
            }
            return 0;
        case WM_SIZE:
            if (bar) LayoutTransport(bar);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(window, &ps);
            if (bar && !IsRectEmpty(&ps.rcPaint)) {
                RECT client{};
                GetClientRect(window, &client);
                FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
                char name[260] = "";
                if (HasVideo()) VideoFileName(name, sizeof name);
                Dock_DrawHeaderText(bar->pane, dc, nullptr, nullptr, nullptr, &bar->rect, "Video", name, nullptr);
            }
            EndPaint(window, &ps);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            // The toolbar asks the bar for its tip texts. They are copied into the structure's own
            // buffer and cut to its size.
            if (header && header->code == TTN_GETDISPINFOA) {
                auto* info = reinterpret_cast<NMTTDISPINFOA*>(lParam);
                const char* text = header->idFrom == kVpCmdCopyFrame         ? Text(2227, "Copy Frame to Clipboard")
                                   : header->idFrom == kVpCmdExternalMonitor ? Text(2226, "External Monitor")
                                                                             : nullptr;
                if (text) std::snprintf(info->szText, sizeof info->szText, "%s", text);
            }
            return 0;
        }
        case WM_COMMAND:
            if (bar) TransportCommand(bar, LOWORD(wParam));
            return 0;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK VideoPreview_OutputWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* data = reinterpret_cast<VideoPreviewOutputWnd*>(GetWindowLongPtrA(window, 0));
    switch (message) {
        case WM_CREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
            data = static_cast<VideoPreviewOutputWnd*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(*data)));
            if (!data) return -1;
            data->pane = static_cast<PaneRecord*>(cs->lpCreateParams);
            data->window = window;
            SetWindowLongPtrA(window, 0, reinterpret_cast<LONG_PTR>(data));
            return 0;
        }
        case WM_DESTROY:
            if (data) {
                SetWindowLongPtrA(window, 0, 0);
                HeapFree(GetProcessHeap(), 0, data);
            }
            return 0;
        case WM_SIZE:
            // The background around the picture and the displayed size in the status bar both
            // depend on this window's size.
            if (PaneRecord* pane = Pane(); pane && pane->window) InvalidateRect(pane->window, nullptr, FALSE);
            if (VideoPreviewPane* f = Fields(Pane()); f && f->statusBar) InvalidateRect(f->statusBar, nullptr, TRUE);
            return 0;
        case WM_NCHITTEST:
            // Mouse input passes through to the pane behind, so a right click on the picture opens
            // the pane's menu.
            return HTTRANSPARENT;
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_ERASEBKGND:
            return 1;
        case WM_VIDEO_FRAME_SHOWN:
            // Repainted just when the state changes, since a repaint for each frame shown would
            // ask for another frame.
            if (data && data->state != lParam) {
                InvalidateRect(window, nullptr, FALSE);
                data->state = lParam;
            }
            return 0;
        case WM_PAINT:
            if (data) {
                PaintOutput(window, data);
                return 0;
            }
            return DefWindowProcA(window, message, wParam, lParam);
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK VideoPreview_StatusWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            PaintStatus(window);
            return 0;
        case WM_ERASEBKGND:
            // PaintStatus fills the whole client area while drawing the edge.
            return 1;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}
