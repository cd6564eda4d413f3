// What the project model needs of media files and the media pool until they exist: the media
// record's name, flags, length and streams, use counts in the pool, and the stream offline
// test. The media subsystem replaces these with its real objects; names and meanings stay.
// UI thread; render threads read stream fields under the project read lock.
#pragma once

#include "app/project/model/modeltypes.h"

constexpr DWORD KWSTREAM_AUDIO = 1;
constexpr DWORD KWSTREAM_VIDEO = 2;
constexpr DWORD KWSTREAM_MIDI = 3;
constexpr DWORD KWSTREAM_UNUSABLE = 0x1;

constexpr DWORD KWMEDIA_NOTFOUND = 0x2;
constexpr DWORD KWMEDIA_USED = 0x10;
constexpr DWORD KWMEDIA_OFFLINE = 0x20;
constexpr DWORD KWMEDIA_NEW = 0x40;
constexpr DWORD KWMEDIA_CHANGED = 0x80;

struct tKWMEDIASTREAM {
    DWORD type;
    DWORD flags;
    DWORD sampleRate;
    DWORD blockAlign;
    LONGLONG lengthFrames;
    LONGLONG length;  // 100-ns units
};

struct tKWMEDIA {
    char fileName[KW_NAME_MAX];
    char sourcePath[KW_NAME_MAX];  // where the file was first found
    LONG id;
    DWORD flags;
    LONG useCount;
    LONG streamCount;
    tKWMEDIASTREAM streams[4];
};

HRESULT MediaPool_Init(tKWMEDIAPOOL* pool, tKWPROJECT* project);
void MediaPool_Teardown(tKWMEDIAPOOL* pool);
LONG MediaPool_AddRef(tKWMEDIA* media);
LONG MediaPool_Release(tKWMEDIAPOOL* pool, tKWMEDIA* media);
BOOL Media_IsStreamOffline(const tKWMEDIASTREAM* stream);

// The pool's media by file name (case-insensitive), and opening: a file that does not exist
// gives 0x8004E00A; with keepOffline the media is still made, marked offline, and returned.
// The pool owns the media records; MediaPool_Teardown frees them.
tKWMEDIA* MediaPool_FindMedia(tKWMEDIAPOOL* pool, const char* path);
HRESULT MediaPool_OpenMedia(tKWMEDIAPOOL* pool, const char* path, BOOL keepOffline, tKWMEDIA** out);
LONG MediaPool_GetCount(const tKWMEDIAPOOL* pool);
tKWMEDIA* MediaPool_GetMedia(const tKWMEDIAPOOL* pool, LONG index);
void Media_SetSourcePath(tKWMEDIA* media, const char* path);
HRESULT Media_AddStream(tKWMEDIA* media, DWORD type);
// The process-wide next media id.
extern LONG Media_NextId;
