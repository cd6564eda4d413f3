// What the transport front end tells the video preview: where a start or seek goes (loop flag,
// position, loop start, loop length) and a repaint of a part of the preview window (2 its
// transport bar). The video subsystem is not built: both are stand-ins that do nothing.
#pragma once

#include "platform/windows.h"

void VideoPreview_FollowTransport(BOOL loopOn, LONGLONG position, LONGLONG loopStart, LONGLONG loopLength);
void VideoPreview_Invalidate(LONG part);
