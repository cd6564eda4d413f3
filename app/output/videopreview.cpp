// Stand-in of the video preview's repaint (videopreview.h): there is no preview pane to repaint.
#include "app/output/videopreview.h"

void VideoPreview_Invalidate(LONG) {}
