// The frame cache: small decoded pictures (thumbnails) of video frames for windows that draw
// many frames at once. A window becomes a client, says which frames it wants, takes the ones
// already there and is told when new ones arrive; the one "VideoCache" thread reads the missing
// frames through the client's read routine, one request per client per round, so drawing never
// waits for a decoder. Clients are made and changed on their window's thread; the frames' counts
// are interlocked and the client's lists have their own locks.
#pragma once

#include "app/project/model/modeltypes.h"
#include "platform/gdi.h"

struct KwTrel_VideoCacheClient;
using VideoCacheClient = KwTrel_VideoCacheClient;

// One decoded thumbnail: a 5:5:5 DIB at the client's thumbnail size.
struct VideoCacheFrame {
    BITMAPINFOHEADER* dib;
    BYTE* bits;
    LONGLONG key;  // -1 empty
    LONG useCount;
    volatile LONG refCount;
    volatile LONG busy;
    LONG wanted;  // the key is in the wanted set, or the frame is being read
    LONG kind;    // 1 a new frame; else the keep-position flag of the read that filled it
    LONG stale;   // the picture belongs to an older size: read again before it is found
};

// Search modes of a request.
constexpr LONG VCSEARCH_EXACT = 0;
constexpr LONG VCSEARCH_AFTER = 2;
constexpr LONG VCSEARCH_NEAREST = 3;

struct VideoCacheRequest {
    LONGLONG key;  // -1 none
    LONG search;   // VCSEARCH_*; other values: the nearest before
    LONG front;    // 1: queued at the front
    LONG keepPosition;  // 0: the request also makes its key the client's current position
    LONG extra;    // handed to the read routine
};
static_assert(sizeof(VideoCacheRequest) == 24, "frame cache request");

// Reads the frame at the key into the DIB; non-zero when it did.
using VideoCacheReadProc = LONG (*)(void* context, DWORD keyLow, LONG keyHigh, BITMAPINFOHEADER* dib, BYTE* bits,
                                    LONG extra);
// New frames arrived (called on the cache thread, or on a synchronous caller's).
using VideoCacheNotifyProc = void (*)(void* context, LONG extra);

// What a bounded wait answers when its bound passed.
constexpr HRESULT VIDEOCACHE_E_TIMEOUT = HRESULT(0x800705B4);  // ERROR_TIMEOUT

// --- the cache (start-up to shutdown) ---

// Creates the lists and events and starts the "VideoCache" thread; E_OUTOFMEMORY when any of it
// could not be made (what was made is stopped again).
HRESULT VideoCache_Start();
// Queues quit before anything else, waits for the thread (bounded) and frees the cache.
// VIDEOCACHE_E_TIMEOUT leaves the cache as it is when the thread did not end.
HRESULT VideoCache_Stop();
// Brings the thread to rest between requests (it acknowledges); S_FALSE when the thread ended
// instead, VIDEOCACHE_E_TIMEOUT when neither happened within the bound.
HRESULT VideoCache_Pause();
BOOL VideoCache_IsRunning();
// The "VideoCache" thread: control codes first, then one request per client per round.
DWORD WINAPI VideoCache_ThreadProc(LPVOID unused);

// --- clients (their window's thread) ---

HRESULT VideoCache_CreateClient(VideoCacheClient** out, LONG capacity);
// Waits for the lock word (bounded: VIDEOCACHE_E_TIMEOUT and the client stays), takes the
// client out of the cache and frees it with its requests and frames.
HRESULT VideoCache_DestroyClient(VideoCacheClient* client, volatile LONG* lockWord);
void VideoCache_SetCallbacks(VideoCacheClient* client, VideoCacheReadProc read, void* readContext,
                             VideoCacheNotifyProc notify, void* notifyContext, LONG extra, LONG thresholdMs);
// Resizes every frame (kept pictures are scaled and marked stale) and drops the queued requests.
HRESULT VideoCache_SetThumbnailSize(VideoCacheClient* client, const SIZE* size);
void VideoCache_GetThumbnailSize(VideoCacheClient* client, SIZE* size);
void VideoCache_SetCapacity(VideoCacheClient* client, LONG capacity);
LONG VideoCache_GetCapacity(VideoCacheClient* client);
// Adds a frame to the wanted set being assembled.
HRESULT VideoCache_AddWanted(VideoCacheClient* client, LONGLONG key, LONG front, LONG keepPosition, LONG extra);
// Makes the assembled set the wanted set: queues the frames that are missing and wakes the
// thread when it queued any.
HRESULT VideoCache_CommitWanted(VideoCacheClient* client);
// 0 with a frame (holding a reference: VideoCache_ReleaseFrame), 1 none. With wait an exact
// request is read at once and waited for (bounded); a read that fails ends the wait with 1.
LONG VideoCache_GetFrame(VideoCacheClient* client, const VideoCacheRequest* request, VideoCacheFrame** out, BOOL wait);
HRESULT VideoCache_ReleaseFrame(VideoCacheClient* client, VideoCacheFrame* frame);
// Drops the queued requests and every frame's key (the client's picture changed).
HRESULT VideoCache_Reset(VideoCacheClient* client);

// What the program does when the cache thread's serving faulted (a read routine that crashed):
// called once on the cache thread, outside any signal handler, with the fault and the thread's
// name. The thread then reads nothing more but still answers pause and quit.
struct KWFAULTRECORD;
using VideoCacheFaultProc = void (*)(const KWFAULTRECORD* fault, const char* threadName);
void VideoCache_SetFaultHandler(VideoCacheFaultProc handler);
BOOL VideoCache_HasFaulted();

// --- what tests and the lane look at ---

LONG VideoCache_ClientCount();

LONG VideoCache_QueuedCount(VideoCacheClient* client);
LONG VideoCache_FrameCount(VideoCacheClient* client);
LONG VideoCache_PendingControls();
// The millisecond clock of the notification throttle (null: the kernel's).
void VideoCache_SetClock(DWORD (*clock)());
// Bounds of the waits (milliseconds): the synchronous GetFrame, Pause/Stop/DestroyClient.
void VideoCache_SetWaitBounds(DWORD getFrameMs, DWORD controlMs);

// Reads frame `key` of the project video into a thumbnail DIB (scaled; one field of an
// interlaced stream): 0 read, 1 nothing to read (the picture is then filled with the fill
// colour), E_NOTIMPL for a mode other than -1 or a reserved word, E_FAIL for a negative key.
HRESULT VideoRender_ReadThumbnail(tKWPROJECT* project, const tKWPROJECTVIDEO* video, DWORD keyLow, LONG keyHigh,
                                  BITMAPINFOHEADER* dib, BYTE* bits, const RECT* rect, LONG unused, LONG mode,
                                  DWORD copyFlags, LONG reserved);
// The same from a stream interface the caller holds (null: nothing to read) and its format.
struct IKwReadVideoStream;
struct VideoFormatInfo;
HRESULT VideoRender_ReadThumbnailFrom(IKwReadVideoStream* source, const VideoFormatInfo* format, LONGLONG key,
                                      BITMAPINFOHEADER* dib, BYTE* bits, const RECT* rect, DWORD copyFlags);
// What the project model's table calls when its video's client goes.
void VideoCache_DestroyModelClient(void* client, volatile LONG* lockWord);
