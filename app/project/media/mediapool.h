// The media pools: one process-wide pool that owns every media object, and one pool inside
// every project, each an index by file name (case-insensitive) with per-pool use counts.
// Owns the tree, its node blocks and the chain of pools; not the media objects' files (media.h).
// Changed on the UI thread and the background worker under the project writer lock; the
// process-wide pool and the chain have no lock of their own.
#pragma once

#include "app/project/model/media_services.h"

// One tree node: key text lives inside the media object.
struct MediaPoolNode {
    const char* key;
    tKWMEDIA* media;
    LONG useCount;
    MediaPoolNode* parent;
    MediaPoolNode* left;
    MediaPoolNode* right;
    BYTE flags;  // bit 0 black, bit 1 nil node
};

constexpr HRESULT KWMEDIA_E_NOTFOUND = static_cast<HRESULT>(0x8004E00A);
constexpr HRESULT KWMEDIA_E_INPOOL = static_cast<HRESULT>(0x8004E0A9);

constexpr DWORD KWPOOL_OPEN_KEEPOFFLINE = 0x1;  // pool the media even when its file cannot be opened
constexpr DWORD KWPOOL_OPEN_NOREOPEN = 0x4;     // leave a pooled offline media closed

// Project pools are made and destroyed with their project through MediaPool_Init and
// MediaPool_Teardown (media_services.h; the media stay in the process-wide pool), and
// MediaPool_AddRef / MediaPool_Release are declared there too.

// Installs the model's service table (the program's start-up, the tests that need it, and
// MediaPool_GetGlobal).
void MediaPool_InstallServices();

tKWMEDIAPOOL* MediaPool_GetGlobal();
void MediaPool_DestroyGlobal();

MediaPoolNode* MediaPool_FindNode(tKWMEDIAPOOL* pool, const char* name);
HRESULT MediaPool_FindMedia(tKWMEDIAPOOL* pool, const char* name, tKWMEDIA** out);
HRESULT MediaPool_FindMediaById(tKWMEDIAPOOL* pool, LONG mediaId, tKWMEDIA** out);
MediaPoolNode* MediaPool_FirstNode(tKWMEDIAPOOL* pool);
MediaPoolNode* MediaPool_NextNode(MediaPoolNode* node);
BOOL MediaPool_IsEnd(const MediaPoolNode* node);
LONG MediaPool_GetNodeUseCount(const MediaPoolNode* node);
LONG MediaPool_GetCount(const tKWMEDIAPOOL* pool);

LONG MediaPool_AddRefNode(tKWMEDIAPOOL* pool, MediaPoolNode* node);
HRESULT MediaPool_ReleaseNode(tKWMEDIAPOOL* pool, MediaPoolNode* node, BOOL remove, LONG* count);

HRESULT MediaPool_InsertMedia(tKWMEDIAPOOL* pool, tKWMEDIA* media);
HRESULT MediaPool_InsertAll(tKWMEDIAPOOL* pool, tKWMEDIAPOOL* other);
HRESULT MediaPool_OpenMedia(tKWMEDIAPOOL* pool, const char* fileName, tKWMEDIA** out, DWORD flags, BOOL* inserted);

HRESULT MediaPool_RemoveNode(tKWMEDIAPOOL* pool, MediaPoolNode* node);
HRESULT MediaPool_RemoveMedia(tKWMEDIAPOOL* pool, tKWMEDIA* media);
HRESULT MediaPool_RemoveByName(tKWMEDIAPOOL* pool, const char* name);
HRESULT MediaPool_PurgeUnused(tKWMEDIAPOOL* pool);

HRESULT MediaPool_RenameMedia(tKWMEDIAPOOL* projectPool, tKWMEDIA* media, const char* newName);
BOOL MediaPool_IsGlobalUnused();
HRESULT MediaPool_CloseAllFiles(tKWMEDIAPOOL* pool);
void MediaPool_ClearUsedMarks(tKWMEDIAPOOL* pool);
LONG MediaPool_SumMemoryMB(tKWMEDIAPOOL* pool);
HRESULT MediaPool_ReopenOffline(tKWMEDIAPOOL* pool);
