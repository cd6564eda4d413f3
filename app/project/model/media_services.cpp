// Minimal media pool: a use count on each media record, no files opened. The media subsystem
// replaces it with the shared pools keyed by file name. UI thread.
#include "app/project/model/media_services.h"

HRESULT MediaPool_Init(tKWMEDIAPOOL* pool, tKWPROJECT* project) {
    if (!pool) return E_POINTER;
    pool->project = project;
    pool->initialised = TRUE;
    return S_OK;
}

void MediaPool_Teardown(tKWMEDIAPOOL* pool) {
    if (pool) pool->initialised = FALSE;
}

LONG MediaPool_AddRef(tKWMEDIA* media) {
    return media ? InterlockedIncrement(&media->useCount) : 0;
}

LONG MediaPool_Release(tKWMEDIAPOOL*, tKWMEDIA* media) {
    if (!media || media->useCount <= 0) return 0;
    return InterlockedDecrement(&media->useCount);
}

BOOL Media_IsStreamOffline(const tKWMEDIASTREAM* stream) {
    return !stream || (stream->flags & KWSTREAM_UNUSABLE) ? TRUE : FALSE;
}
