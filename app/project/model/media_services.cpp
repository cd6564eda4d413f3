// Minimal media pool: a use count on each media record, no files opened. The media subsystem
// replaces it with the shared pools keyed by file name. UI thread.
#include "app/project/model/media_services.h"

#include <strings.h>

#include <cstring>
#include <new>

#include "platform/files.h"
#include "platform/handle.h"

LONG Media_NextId = 1;

HRESULT MediaPool_Init(tKWMEDIAPOOL* pool, tKWPROJECT* project) {
    if (!pool) return E_POINTER;
    pool->project = project;
    pool->initialised = TRUE;
    return S_OK;
}

void MediaPool_Teardown(tKWMEDIAPOOL* pool) {
    if (!pool) return;
    pool->initialised = FALSE;
    if (pool->media) {
        for (LONG i = 0; i < pool->media->nItems; ++i) delete static_cast<tKWMEDIA*>(KwList_Word(pool->media, i));
        KwList_Destroy(pool->media);
        pool->media = nullptr;
    }
}

tKWMEDIA* MediaPool_FindMedia(tKWMEDIAPOOL* pool, const char* path) {
    if (!pool || !pool->media || !path) return nullptr;
    for (LONG i = 0; i < pool->media->nItems; ++i) {
        auto* m = static_cast<tKWMEDIA*>(KwList_Word(pool->media, i));
        if (strcasecmp(m->fileName, path) == 0) return m;
    }
    return nullptr;
}

LONG MediaPool_GetCount(const tKWMEDIAPOOL* pool) {
    return pool && pool->media ? pool->media->nItems : 0;
}

tKWMEDIA* MediaPool_GetMedia(const tKWMEDIAPOOL* pool, LONG index) {
    if (index < 0 || index >= MediaPool_GetCount(pool)) return nullptr;
    return static_cast<tKWMEDIA*>(KwList_Word(pool->media, index));
}

HRESULT MediaPool_OpenMedia(tKWMEDIAPOOL* pool, const char* path, BOOL keepOffline, tKWMEDIA** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!pool || !path || !path[0] || std::strlen(path) >= KW_NAME_MAX) return E_INVALIDARG;
    if (tKWMEDIA* m = MediaPool_FindMedia(pool, path)) {
        *out = m;
        return (m->flags & KWMEDIA_OFFLINE) ? static_cast<HRESULT>(0x8004E00Au) : S_OK;
    }
    HANDLE f = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool found = f != INVALID_HANDLE_VALUE;
    if (found) CloseHandle(f);
    if (!found && !keepOffline) return static_cast<HRESULT>(0x8004E00Au);
    if (!pool->media && FAILED(KwList_CreateExZ(&pool->media, sizeof(void*), 0, 0, KWLIST_ANYTHREAD, 0, 0, 0)))
        return E_OUTOFMEMORY;
    auto* m = new (std::nothrow) tKWMEDIA{};
    if (!m) return E_OUTOFMEMORY;
    std::strncpy(m->fileName, path, KW_NAME_MAX - 1);
    m->id = Media_NextId++;
    m->flags = found ? 0 : KWMEDIA_OFFLINE;
    void* word = m;
    if (FAILED(KwList_InsertList(pool->media, -1, &word, 1))) {
        delete m;
        return E_OUTOFMEMORY;
    }
    *out = m;
    return found ? S_OK : static_cast<HRESULT>(0x8004E00Au);
}

void Media_SetSourcePath(tKWMEDIA* media, const char* path) {
    if (!media) return;
    std::strncpy(media->sourcePath, path ? path : "", KW_NAME_MAX - 1);
    media->sourcePath[KW_NAME_MAX - 1] = 0;
}

HRESULT Media_AddStream(tKWMEDIA* media, DWORD type) {
    if (!media) return E_POINTER;
    if (media->streamCount >= 4) return E_OUTOFMEMORY;
    media->streams[media->streamCount] = tKWMEDIASTREAM{};
    media->streams[media->streamCount].type = type;
    ++media->streamCount;
    return S_OK;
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
