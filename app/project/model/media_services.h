// The media records as the project model sees them (a media file with its streams, their
// flags and formats) and the few pool operations the model calls on its own pool. Owns the
// declarations and the table through which the model reaches the media library; the pools
// and media objects themselves live in app/project/media, which links the model (never back).
// UI thread; render threads read stream fields under the project read lock.
#pragma once

#include "app/project/model/modeltypes.h"
#include "platform/mmreg.h"

struct IKwMediaFile;
struct IKwAudioPeak;

// Media flags.
constexpr DWORD KWMEDIA_UNAVAILABLE = 0x1;
constexpr DWORD KWMEDIA_QUIET = 0x2;  // the last open failure is not reported again
constexpr DWORD KWMEDIA_NOTFOUND = KWMEDIA_QUIET;
constexpr DWORD KWMEDIA_USED = 0x10;
constexpr DWORD KWMEDIA_OFFLINE = 0x20;
constexpr DWORD KWMEDIA_UNDOMARK = 0x40;
constexpr DWORD KWMEDIA_NEW = KWMEDIA_UNDOMARK;
constexpr DWORD KWMEDIA_CHANGED = 0x80;
constexpr DWORD KWMEDIA_PROXYREQ = 0x200;

// Stream types of the program.
constexpr DWORD KWSTREAM_NONE = 0;
constexpr DWORD KWSTREAM_AUDIO = 2;
constexpr DWORD KWSTREAM_VIDEO = 3;
constexpr DWORD KWSTREAM_MIDI = 4;
constexpr DWORD KWSTREAM_STILL = 5;

// Stream flags.
constexpr DWORD KWSTREAM_UNUSABLE = 0x1;
constexpr DWORD KWSTREAM_CANNOTOPEN = 0x2;
constexpr DWORD KWSTREAM_ONPROXY = 0x4;
constexpr DWORD KWSTREAM_PROXYBUILD = 0x8;
constexpr DWORD KWSTREAM_PROXYFAILED = 0x10;
constexpr DWORD KWSTREAM_NEEDSPROXY = 0x20;
constexpr DWORD KWSTREAM_ADVISEPROXY = 0x40;
constexpr DWORD KWSTREAM_ENABLED = 0x80;

constexpr DWORD KWTYPE_MEDIA = 8;
constexpr DWORD KWTYPE_MEDIASTREAM = 9;

// Flags of a pooled media or of one of its streams: the background jobs that open, load and
// close a file set them while the UI thread paints with them and the render threads read
// them, each under a lock of its own or none. Every access is atomic; a read sees a whole
// value, and a set or clear of some bits never loses another thread's change of others.
struct tKWSHAREDFLAGS {
    DWORD bits;
    operator DWORD() const { return __atomic_load_n(&bits, __ATOMIC_ACQUIRE); }
    tKWSHAREDFLAGS& operator=(DWORD v) {
        __atomic_store_n(&bits, v, __ATOMIC_RELEASE);
        return *this;
    }
    tKWSHAREDFLAGS& operator|=(DWORD v) {
        __atomic_fetch_or(&bits, v, __ATOMIC_ACQ_REL);
        return *this;
    }
    tKWSHAREDFLAGS& operator&=(DWORD v) {
        __atomic_fetch_and(&bits, v, __ATOMIC_ACQ_REL);
        return *this;
    }
};

struct tKWMEDIASTREAM {
    DWORD typeCode;  // 9
    DWORD type;      // KWSTREAM_*
    tKWMEDIA* media;
    LONG typeIndex;  // among the media's streams of this type
    LONG fileIndex;  // in the file
    LONG streamId;
    LONGLONG length;  // 100-ns units
    LONGLONG cleared;
    IUnknown* iface;  // IKwReadAudioStream for audio; null until opened
    BYTE* format;     // the format record behind the object (WAVEFORMATEX for audio)
    BYTE props[32];   // audio stream properties
    BYTE videoFormat[64];
    double frameRate;
    LONGLONG lengthFrames;
    BOOL peakFailed;
    BOOL tempPeak;
    void* peakJob;
    IKwAudioPeak* peak;
    BOOL loopValid;
    BYTE loopHead[24];
    BOOL stretchValid;
    tKWSTRETCHMARKERS stretch;  // the five values and the marker lists read from the file
    IUnknown* readerStream;
    tKWSHAREDFLAGS flags;
    IKwMediaFile* proxyReader;
    DWORD sampleRate;  // copies of the audio format for the render timeline
    DWORD blockAlign;
    void* peakReader;  // the sample reader the peak object reads through (owned here)
};

struct tKWMEDIA {
    DWORD typeCode;  // 8
    tKWLIST* streams;
    tKWSHAREDFLAGS flags;
    BOOL memHeld;
    BOOL memWanted;
    HGLOBAL memData;
    void* memAddress;  // memData's first sample, locked while held: what a loop record reads
    DWORD memSize;
    WAVEFORMATEX memFormat;
    BOOL hasFile;
    LONG useCount;
    FILETIME fileTime;
    IKwMediaFile* reader;
    BOOL writable;
    BOOL readerHasFormat;
    tKWLIST* markerCache;
    LONG id;  // media id: process-wide counter taken at creation
    HRESULT lastStatus;
    char* lastMessage;
    char fileName[KW_NAME_MAX];
    char furtherPath[KW_NAME_MAX];
    char sourcePath[KW_NAME_MAX];
};

// Stream accessors: plain walks of the media's stream list (no reader is touched).
LONG Media_GetStreamCount(const tKWMEDIA* media);
tKWMEDIASTREAM* Media_GetStream(const tKWMEDIA* media, LONG index);
tKWMEDIASTREAM* Media_GetFirstStreamOfType(const tKWMEDIA* media, DWORD type);
tKWMEDIASTREAM* Media_GetStreamOfType(const tKWMEDIA* media, DWORD type, LONG n);
// TRUE when no data can be read from the stream now: its media file is closed (offline) or
// the stream itself is marked unusable.
BOOL Media_IsStreamOffline(const tKWMEDIASTREAM* stream);

// The pool operations the model calls on a project's pool. They go to the media library
// through the table below; without it (a program that links no media) a pool is only marked
// initialised, and use counts report -1 / E_FAIL.
HRESULT MediaPool_Init(tKWMEDIAPOOL* pool, tKWPROJECT* project);
void MediaPool_Teardown(tKWMEDIAPOOL* pool);
LONG MediaPool_AddRef(tKWMEDIAPOOL* pool, tKWMEDIA* media);
HRESULT MediaPool_Release(tKWMEDIAPOOL* pool, tKWMEDIA* media, BOOL remove = FALSE, LONG* count = nullptr);

struct tKWMEDIASERVICES {
    HRESULT (*poolInit)(tKWMEDIAPOOL* pool, tKWPROJECT* project);
    void (*poolTeardown)(tKWMEDIAPOOL* pool);
    LONG (*poolAddRef)(tKWMEDIAPOOL* pool, tKWMEDIA* media);
    HRESULT (*poolRelease)(tKWMEDIAPOOL* pool, tKWMEDIA* media, BOOL remove, LONG* count);
    // A track's media: Track_ReplaceMedia, Media_GetDefaultTrackType, Track_QueueMediaLoad and
    // MediaPool_GetGlobal of the media library.
    HRESULT (*replaceTrackMedia)(tKWTRACK* track, tKWMEDIA* media, DWORD trackType);
    HRESULT (*defaultTrackType)(const tKWMEDIA* media, LONG* type, BOOL* noLoopInfo);
    HRESULT (*queueMediaLoad)(tKWTRACK* track, BOOL wait);
    tKWMEDIAPOOL* (*globalPool)();
    // MediaPool_OpenMedia: finds or opens a file in a pool (the pool keeps a use).
    HRESULT (*openMedia)(tKWMEDIAPOOL* pool, const char* fileName, tKWMEDIA** out);
    // Media_QueueOpenForTrack: opens the track's media for the type its head says and waits;
    // the job's completion gives the track that type.
    HRESULT (*queueOpenForTrack)(tKWTRACK* track, const tKWLOOPINFO* loopInfo);
};

// The track calls of the table. Without the media library a track keeps its media and only
// its type changes (another media gives E_NOTIMPL); the default type is one-shot; nothing
// is loaded; there is no global pool.
HRESULT MediaServices_ReplaceTrackMedia(tKWTRACK* track, tKWMEDIA* media, DWORD trackType);
HRESULT MediaServices_GetDefaultTrackType(const tKWMEDIA* media, LONG* type, BOOL* noLoopInfo);
HRESULT MediaServices_QueueMediaLoad(tKWTRACK* track, BOOL wait);
tKWMEDIAPOOL* MediaServices_GetGlobalPool();
HRESULT MediaServices_OpenMedia(tKWMEDIAPOOL* pool, const char* fileName, tKWMEDIA** out);
// Without the media library nothing is opened and the track keeps its type (S_OK).
HRESULT MediaServices_QueueOpenForTrack(tKWTRACK* track, const tKWLOOPINFO* loopInfo);
// Installed once by the media library before any project exists (MediaPool_InstallServices).
void MediaServices_Install(const tKWMEDIASERVICES* services);
// The table installed (null: none), for the start-up check.
const tKWMEDIASERVICES* MediaServices_Installed();
