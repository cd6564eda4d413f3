// The preference values the media code reads (audio proxies, the proxy folder, memory limits
// for one-shots, track-type length thresholds, peak settings) and the shell state it asks
// about. Owns these values until the shell's preferences carry them (same meanings). Read
// from any thread; set on the UI thread (and by tests).
#pragma once

#include "app/project/model/modeltypes.h"

struct MediaPrefs {
    BOOL audioProxies;              // build audio proxies for streams that want them
    char proxyFolder[KW_NAME_MAX];  // empty: none; otherwise ends with a separator
    LONGLONG oneShotMemoryLimit;    // 100-ns units: one-shots up to this long are held in memory
    LONG loopThresholdMs;           // suggested type: longer than this is a loop or beat-mapped
    LONG beatmapThresholdMs;        // ... and from this length on beat-mapped
    LONG peakFileSamplesPerPeak;    // 0: peak settings unset
    LONG peakMemSamplesPerPeak;
    LONGLONG tempPeakLimitFrames;  // streams no longer than this get a temporary peak file
    BOOL proxyInfoSeen;            // setting 3710: the proxy information dialog is not shown
    double defaultFrameRate;       // video output default
};
MediaPrefs* MediaPrefs_Get();
void MediaPrefs_SetDefaults(MediaPrefs* prefs);
