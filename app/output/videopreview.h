// What the transport front end tells the video preview: where a start or seek goes (the video
// subsystem's VideoPreview_FollowTransport) and a repaint of a part of the preview window (2 its
// transport bar), a stand-in that does nothing until the preview pane is built.
#pragma once

#include "app/video/videopreview.h"
#include "platform/windows.h"

void VideoPreview_Invalidate(LONG part);
