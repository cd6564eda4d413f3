// Drag and drop routing of the frame: files dragged onto it from the desktop (through its OLE
// drop target, or the older WM_DROPFILES) and media dragged inside the program go to the drag
// routine of the pane under the mouse; files that no pane takes are handled by kind (plug-in
// packages installed, a project opened, CD tracks imported). UI thread.
#pragma once

#include "app/chrome/dock.h"
#include "app/shell/frame.h"
#include "app/shell/openlist.h"
#include "app/shell/standins.h"
#include "platform/oleidl.h"

constexpr LONG_PTR kCursorOpenOnly = 15;  // the files can only be opened
constexpr LONG kDragSourceOutside = -1;

// Null restores the track view's own hooks.
void Frame_SetPaneHooks(const FramePaneHooks* hooks);
const FramePaneHooks* Frame_GetPaneHooks();
// The track view's own hooks; its pane is its window.
const FramePaneHooks* Frame_TrackViewPaneHooks();

LONG Frame_EvaluateDraggedFiles(FrameContext* context, OpenList* list, LONG sourcePane, BOOL offerInstall);
LONG_PTR Frame_RouteDragOver(FrameContext* context, OpenList* list, int x, int y);
LONG Frame_RouteDragLeave(FrameContext* context);
LONG Frame_RouteDrop(FrameContext* context, OpenList* list, int x, int y, BOOL right);
LONG Frame_RouteInternalDrag(FrameContext* context, int x, int y);
LRESULT Frame_OnDropFiles(FrameContext* context, HDROP drop);
// Adds the names of a DROPFILES block to the list (made when null): the last add's result,
// 1 for an empty block, E_UNEXPECTED when the block cannot be locked.
HRESULT Frame_AddDroppedFiles(OpenList** list, HGLOBAL block);

// The frame's drop target: registered once the frame has started, revoked and deleted when it
// is destroyed.
void Frame_RegisterDropTarget(FrameContext* context);
void Frame_RevokeDropTarget(FrameContext* context);
