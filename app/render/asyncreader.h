// The asynchronous media reader: a cache of fixed-size blocks of media frames, filled on the
// "Audio5Reader" worker thread (or synchronously when asked), shared by the mixing thread, the
// UI thread and the worker. Owns the block pool, the request slots and the worker; not the
// streams it reads. Audio threads only request, test, wait with a bound and release blocks,
// and never grow the pool: one that finds no block counts a shortage and tries again later,
// while the pool is grown ahead off the audio threads (AsyncRead_ReserveForTracks at the
// prepare and from the chain builder, which the shortages make grow it further).
#pragma once

#include <atomic>

#include "app/render/audiostreamfile.h"
#include "platform/sync.h"
#include "platform/types.h"

constexpr HRESULT KW_E_QUEUEINIT = static_cast<HRESULT>(0x8004E003);
constexpr HRESULT KW_E_CANCELLED = static_cast<HRESULT>(0x8004E00C);
constexpr HRESULT KW_E_NOSLOT = static_cast<HRESULT>(0x8004E02C);
constexpr HRESULT KW_E_NOSTREAMREADER = static_cast<HRESULT>(0x8004E0A3);

constexpr DWORD KWREAD_PLAYBACK = 1;  // wanted bit of read-ahead and playback
constexpr DWORD KWREAD_PREVIEW = 2;   // wanted bit of the preview

constexpr int KWREAD_IO_ASYNC = 0;   // overlapped file reads when the stream has a file, else the worker
constexpr int KWREAD_IO_WORKER = 1;  // worker
constexpr int KWREAD_IO_SYNC = 2;    // read on the calling thread

constexpr int KWREAD_MAX_SLOTS = 64;

// The reader preferences, already clamped by AsyncRead_ApplySettings.
struct tKWREADERSETTINGS {
    DWORD blockBytes = 98304;
    DWORD poolLimitBytes = 67108864;
    DWORD poolGrowBytes = 3145728;
    DWORD poolMinBytes = 4194304;
    DWORD maxOutstanding = 32;
    // The longest an audio thread waits for a block still being read; a block that is later
    // renders as silence and is counted.
    DWORD lateWaitMs = 2;
    // "Reader Disable OverlappedIO": file reads go through the worker instead.
    BOOL disableOverlapped = FALSE;
    // Derived.
    DWORD maxBlocks = 0;
    DWORD growBlocks = 0;
    DWORD minBlocks = 0;
};

// Clamps the preferences: block size 4096 ... 1 MiB in whole 4096-byte pages, 16 ... 16,384
// blocks, at most 64 request slots.
void AsyncRead_ApplySettings(tKWREADERSETTINGS* settings);

struct tKWASYNCREADER;
struct tKWREADSLOT;

struct tKWREADBLOCK {
    BYTE* data;
    BYTE* validData;      // first frame (sector-aligned reads start before it)
    DWORD blockBytes;
    tKWASYNCREADER* owner;
    LONG volatile useCount;
    IKwReadAudioStream* stream;
    DWORD generation;
    LONGLONG firstFrame;
    DWORD frameCount;     // frames the block holds once complete
    DWORD byteCount;
    HRESULT result;
    DWORD wantedBits;
    tKWREADSLOT* slot;    // while a read is in flight
    // 1 once the read finished (with any result): stored with release after the block's
    // result and frames, so a thread that sees it reads them complete.
    std::atomic<LONG> done;
    // Pool links (guarded by the reader's lock).
    tKWREADBLOCK* prev;
    tKWREADBLOCK* next;
    // 0 free, 1 cached, 2 detached (freed on its last release). Changed under the reader's
    // lock; a track that holds the block reads it without the lock.
    std::atomic<int> list;
};

// Creates the reader and its worker thread with the settings (clamped first).
HRESULT AsyncRead_Create(tKWASYNCREADER** out, const tKWREADERSETTINGS* settings);
void AsyncRead_Destroy(tKWASYNCREADER* reader);

// The block holding `position`, its use count raised, or null with *result 0 (nothing free:
// try later) or an error. *result is 1 while the block's read is in flight. With no block free
// or reusable the pool grows by one step while below its limit (E_OUTOFMEMORY when the step
// cannot be allocated); on a thread with the real-time mark it never grows: the shortage is
// counted and the answer is null with *result 0.
tKWREADBLOCK* AsyncRead_Request(DWORD wantedBits, tKWASYNCREADER* reader, IKwReadAudioStream* stream, int ioMode,
                                LONGLONG position, HRESULT* result);
void AsyncRead_Release(tKWREADBLOCK* block);
// 1 once the read finished (an overlapped read whose result is ready is completed here; a
// short one is an error when the stream holds the missing frames, else padded with silence).
BOOL AsyncRead_IsComplete(const tKWREADBLOCK* block);
// The event of the block's request slot (set when its read completes), or null.
HANDLE AsyncRead_GetEvent(const tKWREADBLOCK* block);
// Waits at most `ms` for the block's read; 1 when it is complete.
BOOL AsyncRead_WaitBlock(tKWREADBLOCK* block, DWORD ms);
// Waits at most `ms` while the worker has work; 1 when it waited.
BOOL AsyncRead_WaitIdle(tKWASYNCREADER* reader, DWORD ms);

// Cancels queued reads of the stream (every stream when null), completes the one in flight,
// and takes the stream's cached blocks back to the free pool.
void AsyncRead_CancelOwnerRequests(tKWASYNCREADER* reader, IKwReadAudioStream* stream);
// Takes the stream's cached blocks back to the free pool, completing reads in flight first.
void AsyncRead_PurgeRequests(tKWASYNCREADER* reader, IKwReadAudioStream* stream);

// Counters for display and tests.
struct tKWREADERSTATS {
    DWORD blocks;
    DWORD freeBlocks;
    DWORD cachedBlocks;
    LONG lateBlocks;   // blocks an audio thread rendered as silence because they were late
    LONG reads;        // reads performed
    LONG touches;      // page-touch jobs done
    LONG shortages;    // requests of audio threads that found no block free (the pool not grown)
    DWORD cacheMegabytes;
};
void AsyncRead_GetStats(tKWASYNCREADER* reader, tKWREADERSTATS* stats);
void AsyncRead_CountLate(tKWASYNCREADER* reader);
// The late blocks the calling thread has met (its share of lateBlocks).
LONG AsyncRead_LateOnThisThread();
const tKWREADERSETTINGS* AsyncRead_GetSettings(const tKWASYNCREADER* reader);
// A number no earlier reader of the process had (0 for none): blocks kept past the reader's
// life (a reader made again, or destroyed at shutdown) are told apart by it.
DWORD AsyncRead_GetGeneration(const tKWASYNCREADER* reader);

// The process-wide reader that the source stages use (set by the engine's start-up).
extern tKWASYNCREADER* g_pAsyncReader;

// Media held in memory: a job for the worker that touches every page of [start, end) so that
// the audio thread does not fault them in. E_OUTOFMEMORY when the touch queue is full.
HRESULT AsyncRead_QueueTouch(tKWASYNCREADER* reader, const void* start, const void* end);
// Reads one byte of every 4096-byte page from start to end, and the last byte.
void AsyncRead_TouchPages(const void* start, const void* end);

// Whether the render context is prepared: read clients then use the worker and read ahead.
void AsyncRead_SetRenderPrepared(BOOL prepared);
// A render to a file is running: audio threads wait for every block instead of playing the
// late ones as silence.
void AsyncRead_SetRenderToFile(BOOL on);
BOOL AsyncRead_IsRenderToFile();
// Waits for the block's read as a render to a file does: until it is complete, however long
// the read takes. 1 when it is complete (0 only for a null block).
BOOL AsyncRead_WaitBlockForFile(tKWREADBLOCK* block);
// Grows the pool, on the calling thread, to `blocks` blocks (never past its limit), so that
// the audio threads' requests find them made. The blocks the pool holds afterwards.
DWORD AsyncRead_Reserve(tKWASYNCREADER* reader, DWORD blocks);
// The open project's track count (-1 while there is none). The pool may grow to six blocks a
// track and 24 more when that is above the pool limit; without a project it stops at the limit.
void AsyncRead_SetProjectTracks(LONG tracks);
// Six blocks a track and 24 more: what a project of `tracks` tracks reads ahead.
DWORD AsyncRead_BlocksForTracks(LONG tracks);
// Off the audio threads (the play's prepare, the chain builder as tracks are added): records
// the project's track count and grows the pool to AsyncRead_BlocksForTracks of it, and one
// growth step further when audio threads found no block free since the last call. The blocks
// the pool holds afterwards.
DWORD AsyncRead_ReserveForTracks(tKWASYNCREADER* reader, LONG tracks);

// A read client of one stream over the process-wide reader (metronome, preview, media layer):
// it keeps a window of up to 8 held blocks. Not for the mixing thread: its reads wait for the
// disk (bounded at 60 x 120 s).
class CKwReadClient {
public:
    virtual ~CKwReadClient();
    virtual HRESULT Reserved() { return S_OK; }
    // Copies up to `frames` frames at `position` into `destination`; `span` frames ahead may be
    // requested in advance; 0 frames at or past the end. At factor 1 and second factor 0 the
    // frames are the stream's own, in its format. Otherwise the read is scaled by
    // factor x secondFactor (secondFactor 0 counts as 1; E_INVALIDARG unless the product is
    // positive and finite): positions are frames of the stream stretched to length x scale,
    // and each frame is 32-bit float of the stream's channels (4 x channels bytes), linearly
    // interpolated between the two stream frames around position / scale (silence past the
    // stream's end).
    virtual HRESULT Read(LONGLONG position, LONGLONG span, void* destination, DWORD frames, DWORD* framesOut,
                         double factor, double secondFactor);
    virtual HRESULT Unused3() { return E_NOTIMPL; }
    virtual void ReleaseAll();
    virtual const WAVEFORMATEX* Format() const;
    virtual int StreamIndex() const { return -1; }
    virtual LONGLONG LengthFrames() const;
    // The media's file name (E_NOTIMPL when the stream does not know it; E_INVALIDARG when
    // the buffer is too small).
    virtual HRESULT GetFileName(char* buffer, DWORD size) const;
    virtual HRESULT Unused9() { return E_NOTIMPL; }

private:
    friend HRESULT AsyncRead_InitClient(CKwReadClient** client, IKwReadAudioStream* stream);
    explicit CKwReadClient(IKwReadAudioStream* s)
        : stream_(s), format_(KwAudioStream_Format(s)), length_(KwAudioStream_Length(s)) {}
    // Makes the window's first block the one holding stream frame `frame`.
    HRESULT HoldFront(tKWASYNCREADER* reader, LONGLONG frame, int ioMode);
    // Requests the blocks after the window's last, up to stream frame `stop` and `window` held.
    void ReadAhead(tKWASYNCREADER* reader, int ioMode, LONGLONG stop, int window);
    // Drops the first block and moves the window on by one.
    void Shift();
    // The scaled frames the first block (and the first frame of the next) can give.
    HRESULT ReadScaled(tKWASYNCREADER* reader, int ioMode, LONGLONG position, double scale, float* out, DWORD frames,
                       DWORD* produced);
    IKwReadAudioStream* stream_;
    WAVEFORMATEX format_;  // the stream's, taken once: it never changes under a stream
    LONGLONG length_;
    tKWREADBLOCK* held_[8] = {};
    int count_ = 0;
    float* scratch_ = nullptr;  // a block's frames as float, for scaled reads
    DWORD scratchFrames_ = 0;
};

HRESULT AsyncRead_InitClient(CKwReadClient** client, IKwReadAudioStream* stream);
