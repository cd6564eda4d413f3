// The media object of one file on disk and its streams: opening through the reader, the
// stream list, the time stamp that notices changes on disk, the last error and its text.
// Owns tKWMEDIA and tKWMEDIASTREAM; not the pools that index them (mediapool.h) nor the
// readers (the FileIO manager's plug-ins). Used on the UI thread and the background worker
// under the project writer lock.
#pragma once

#include "app/project/model/modeltypes.h"
#include "platform/mmreg.h"

struct IKwMediaFile;
struct IKwReadAudioStream;
struct IKwAudioPeak;
struct IKwFileIOManager;

// Media flags.
constexpr DWORD KWMEDIA_UNAVAILABLE = 0x1;
constexpr DWORD KWMEDIA_QUIET = 0x2;  // the last open failure is not reported again
constexpr DWORD KWMEDIA_USED = 0x10;
constexpr DWORD KWMEDIA_OFFLINE = 0x20;
constexpr DWORD KWMEDIA_UNDOMARK = 0x40;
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

constexpr HRESULT KWMEDIA_E_MISSING = static_cast<HRESULT>(0x8004E00A);
constexpr HRESULT KWMEDIA_E_STREAMSCHANGED = static_cast<HRESULT>(0x8004E00B);
constexpr HRESULT KWMEDIA_E_OPEN = static_cast<HRESULT>(0x8004E007);
constexpr HRESULT KWMEDIA_E_CODEC = static_cast<HRESULT>(0x8004E011);
constexpr HRESULT KWMEDIA_E_CORRUPT = static_cast<HRESULT>(0x8004E035);
constexpr HRESULT KWMEDIA_E_INUSE = static_cast<HRESULT>(0x8004E005);
constexpr HRESULT KWMEDIA_E_UNAVAILABLE = static_cast<HRESULT>(0x8004E0AA);
constexpr HRESULT KWMEDIA_E_BADTYPE = static_cast<HRESULT>(0x8004E000);
constexpr HRESULT KWMEDIA_S_WARNINGS = static_cast<HRESULT>(0x0004E008);

constexpr DWORD KWTYPE_MEDIA = 8;
constexpr DWORD KWTYPE_MEDIASTREAM = 9;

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
    BYTE stretch[20];
    IUnknown* readerStream;
    DWORD flags;
    IKwMediaFile* proxyReader;
    DWORD sampleRate;  // copies of the audio format for the render timeline
    DWORD blockAlign;
};

struct tKWMEDIA {
    DWORD typeCode;  // 8
    tKWLIST* streams;
    DWORD flags;
    BOOL memHeld;
    BOOL memWanted;
    HGLOBAL memData;
    DWORD memSize;
    WAVEFORMATEX memFormat;
    BOOL hasFile;
    LONG useCount;
    FILETIME fileTime;
    IKwMediaFile* reader;
    BOOL writable;
    BOOL readerHasFormat;
    tKWLIST* markerCache;
    LONG mediaId;
    HRESULT lastStatus;
    char* lastMessage;
    char fileName[KW_NAME_MAX];
    char furtherPath[KW_NAME_MAX];
    char sourcePath[KW_NAME_MAX];
};

// The FileIO manager media are opened through (set by the shell at start-up).
void Media_SetFileIOManager(IKwFileIOManager* manager);
IKwFileIOManager* Media_GetFileIOManager();

HRESULT Media_Create(const char* fileName, tKWMEDIA** out);
HRESULT Media_Open(tKWMEDIA* media);
HRESULT Media_CloseFile(tKWMEDIA* media, BOOL closeProxies);
HRESULT Media_Destroy(tKWMEDIA* media);
HRESULT Media_CheckFileTime(tKWMEDIA* media);
HRESULT Media_OpenReader(tKWMEDIA* media, IKwMediaFile** out);
HRESULT Media_BuildStreamList(tKWMEDIA* media);

const char* Media_GetFileName(const tKWMEDIA* media);
void Media_SetSourcePath(tKWMEDIA* media, const char* path);
HRESULT Media_GetLastError(const tKWMEDIA* media, HRESULT* status, char* text, DWORD size);
HRESULT Media_SetLastError(tKWMEDIA* media, HRESULT status, const char* text);

LONG Media_GetStreamCount(const tKWMEDIA* media);
tKWMEDIASTREAM* Media_GetStream(const tKWMEDIA* media, LONG index);
tKWMEDIASTREAM* Media_GetFirstStreamOfType(const tKWMEDIA* media, DWORD type);
tKWMEDIASTREAM* Media_GetStreamOfType(const tKWMEDIA* media, DWORD type, LONG n);
LONG Media_CountUsableStreams(const tKWMEDIA* media);
DWORD Media_GetPrimaryKind(const tKWMEDIA* media);
HRESULT Media_AddStream(tKWMEDIA* media, DWORD type, tKWMEDIASTREAM** out);
HRESULT Media_CopyStreamFlags(tKWMEDIA* media, const tKWMEDIA* other);
HRESULT Media_GetAudioStreamInterface(tKWMEDIASTREAM* stream, IKwReadAudioStream** out);

BOOL Media_IsStreamOffline(const tKWMEDIASTREAM* stream);
