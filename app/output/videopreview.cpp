// Stand-ins of the video preview's transport calls (videopreview.h): the video subsystem is
// not built, so there is no preview window to follow the transport or to repaint.
#include "app/output/videopreview.h"

void VideoPreview_FollowTransport(BOOL, LONGLONG, LONGLONG, LONGLONG) {}
void VideoPreview_Invalidate(LONG) {}
