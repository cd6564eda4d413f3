// The frame's size grip: the sunken box at the right end of the status bar row, with the grip
// drawn in it unless the frame is maximised, and the hit test that makes its last 16 x 16
// pixels size the frame. UI thread.
#include "app/chrome/dock.h"
#include "platform/gdi.h"

int Frame_StatusBoxWidth(FrameContext* c) {
    return c && c->statusBar && IsWindowVisible(c->statusBar) ? kFrameStatusBoxWidth : 0;
}

void Frame_PaintSizeGrip(FrameContext* c, HDC dc) {
    if (!Frame_StatusBoxWidth(c)) return;
    RECT rc;
    GetClientRect(c->frame, &rc);
    RECT box = {rc.right - kFrameStatusBoxWidth, rc.bottom - c->statusHeight, rc.right, rc.bottom};
    FillRect(dc, &box, GetSysColorBrush(COLOR_BTNFACE));
    RECT edge = box;
    InflateRect(&edge, 0, -2);
    DrawEdge(dc, &edge, BDR_SUNKENOUTER, BF_RECT);
    if (IsZoomed(c->frame)) return;
    RECT grip = {rc.right - kFrameGripSize, rc.bottom - kFrameGripSize, rc.right, rc.bottom};
    DrawFrameControl(dc, &grip, DFC_SCROLL, DFCS_SCROLLSIZEGRIP);
}

LRESULT Frame_SizeGripHitTest(FrameContext* c, LRESULT hit, LPARAM point) {
    if (hit != HTCLIENT || !c || IsZoomed(c->frame)) return hit;
    POINT pt{static_cast<short>(LOWORD(point)), static_cast<short>(HIWORD(point))};
    ScreenToClient(c->frame, &pt);
    RECT rc;
    GetClientRect(c->frame, &rc);
    return pt.x >= rc.right - kFrameGripSize && pt.y >= rc.bottom - kFrameGripSize ? HTBOTTOMRIGHT : hit;
}
