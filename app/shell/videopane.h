// The "Video" pane (pane 4, command 40414): the project video at the play cursor, drawn into
// its output window by two preview objects (one per engine video output) that the pane makes,
// attaches and drives; a transport bar (caption, the video's file name, Copy Frame and External
// Monitor) above it and a status bar (frame size, display size and rates) below. UI thread,
// except VideoPreview_ShowRenderedFrame (the render to file's thread).
#pragma once

#include "app/project/model/modeltypes.h"
#include "app/chrome/dock.h"
#include "platform/gdi.h"
#include "platform/window.h"

struct FrameContext;
struct IKwAXVideoPreview;

constexpr int kVideoPaneId = 4;

// The pane record's fields behind the docking framework's header.
struct VideoPreviewPane {
    BOOL autoSizeDone;
    BOOL attached;
    IKwAXVideoPreview* preview[2];
    IUnknown* output[2];  // the engine video output each preview was given to
    BOOL toolbarShown;
    RECT transportRect;
    HWND transportBar;
    BOOL statusShown;
    RECT statusRect;
    HWND statusBar;
    BOOL frameShown;
    RECT frameRect;  // pane client coordinates, clipped to the area
    HWND outputWindow;
    RECT frameInOutput;  // the frame relative to the output window: the previews' destination
    LONG availableWidth;
    LONG availableHeight;
    BOOL renderPreviewOpen;  // drawing of frames rendered to a file has begun
    LONG renderedFramesShown;      // frames rendered to a file that were drawn
    LONGLONG lastRenderedFrameShown;  // the last of them
};

// Command 40414: shows (or, with `destroy`, closes) the pane; brings an open one to the front.
// The pane when it is open afterwards.
PaneRecord* VideoPreview_Show(FrameContext* context, BOOL destroy);
// The open pane's fields, or null.
VideoPreviewPane* VideoPreview_GetPane();

// At frame creation and teardown: the status bar's window class.
BOOL VideoPreview_RegisterStatusClass(HINSTANCE instance);
void VideoPreview_UnregisterStatusClass(HINSTANCE instance);
// The two change words of a UI broadcast.
void VideoPreview_OnUiChanges(DWORD a, DWORD b);
// A new skin: the transport bar's toolbar takes its images.
void VideoPreview_ApplySkinImages(LONG skin);
// The project video changed (null project: it is about to change); what the model's
// VideoPreview_OnProjectVideoChanged reaches through the video subsystem.
void VideoPane_OnProjectVideoChanged(tKWPROJECT* project);
// Shows `position` (-1 the cursor, or the transport's position while playing) on an output:
// 1 without a pane or a preview object for it.
HRESULT VideoPreview_SeekOutput(LONGLONG position, LONG output, LONG ignored);
// A frame rendered to a file: every n-th is drawn into the output window (render thread). 0
// when drawn, 1 when not.
LONG VideoPreview_ShowRenderedFrame(LONGLONG frame, BOOL last);
// A render to file starts or ends: the pane is laid out and repainted.
void VideoPreview_AttachRender(DWORD, DWORD, DWORD);

// The pane's parts, for its descriptor and tests.
LRESULT VideoPreview_PaneMessage(PaneRecord* pane, UINT message, WPARAM wParam, LPARAM lParam);
void VideoPreview_ReparentChildren(PaneRecord* pane, HWND parent);
LONG VideoPreview_RegisterClasses();
void VideoPreview_DestroyPane(PaneRecord* pane);
HRESULT VideoPreview_AttachOutputs(PaneRecord* pane);
LONG VideoPreview_DetachOutputs(PaneRecord* pane);
void VideoPreview_Layout(PaneRecord* pane, int width, int height);
LONG VideoPreview_AutoSize(PaneRecord* pane, tKWPROJECTVIDEO* video, BOOL force);
void VideoPreview_PaintPane(PaneRecord* pane);
void VideoPreview_ContextMenu(PaneRecord* pane, int x, int y);
LRESULT CALLBACK VideoPreview_TransportWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK VideoPreview_OutputWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK VideoPreview_StatusWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Installs the pane's answers to the video subsystem (start-up).
void VideoPreview_InstallPane();

// The context menu's and the toolbar's commands.
constexpr UINT kVpCmdCopyFrame = 1058;
constexpr UINT kVpCmdExternalMonitor = 50447;
constexpr UINT kVpCmdMediaSize = 1546;
constexpr UINT kVpCmdStretch1 = 1547;
constexpr UINT kVpCmdStretch2 = 1548;
constexpr UINT kVpCmdShowToolbar = 1551;
constexpr UINT kVpCmdShowStatusBar = 1570;
constexpr UINT kVpCmdSquarePixels = 1566;
constexpr UINT kVpCmdWhite = 1556;
constexpr UINT kVpCmdBlack = 1557;
constexpr UINT kVpCmdDefaultBackground = 1558;
