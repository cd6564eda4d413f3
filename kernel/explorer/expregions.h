// The records of the explorer window's summary line and region list, as its parent fills them:
// notification 40 hands over a request block with the file's path, the parent writes the
// description over the path and may hang a list of regions on it; notification 41 hands the
// same block back for the parent to free what it hung there. UI thread.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "kernel/foundation/kwlist.h"

// One region of the file (items of the block's region list; the parent owns them).
struct ExpRegionRecord {
    KWNANOTIME start;       // 100-ns units
    KWNANOTIME length;
    BYTE reserved[32];
    char name[260];
};

// The request block of notifications 40 and 41.
struct ExpSummaryRequest {
    char text[260];         // in: the file's path; out: the description to show
    void* own;              // the parent's own list (the region list keeps the first word it points to)
    tKWLIST* regions;       // items ExpRegionRecord*, or null
};
