// Default media preferences: proxies on beside the media, no proxy folder, one-shots of up to
// 10 s in memory, loops from 1.5 s and beat-mapped files from 30 s, and the peak resolutions
// the peak files are written at.
#include "app/project/media/mediaprefs.h"

#include <cstring>

namespace {
MediaPrefs g_prefs;
bool g_set = false;
}  // namespace

void MediaPrefs_SetDefaults(MediaPrefs* p) {
    if (!p) return;
    std::memset(p, 0, sizeof(*p));
    p->audioProxies = TRUE;
    p->oneShotMemoryLimit = 100000000;
    p->loopThresholdMs = 1500;
    p->beatmapThresholdMs = 30000;
    p->peakFileSamplesPerPeak = 256;
    p->peakMemSamplesPerPeak = 4096;
    p->tempPeakLimitFrames = 0;
    p->defaultFrameRate = 29.97;
}

MediaPrefs* MediaPrefs_Get() {
    if (!g_set) {
        MediaPrefs_SetDefaults(&g_prefs);
        g_set = true;
    }
    return &g_prefs;
}
