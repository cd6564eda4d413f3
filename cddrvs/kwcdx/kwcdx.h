// The disc burning library's public face: the burner objects it hands out (erase, audio
// disc-at-once and track-at-once), their settings and status records, the audio source a
// host implements, the free-space queries and the track-at-once dialog. Burners are driven
// from the caller's UI thread; each burn runs a worker and a reader thread of its own.
#pragma once

#include "cddrvs/kwcdi/kwcdi.h"
#include "kernel/foundation/kwbase.h"
#include "platform/com.h"

#if defined(KWCDX_BUILD)
#define KWCDX_API extern "C" __attribute__((visibility("default")))
#else
#define KWCDX_API extern "C"
#endif

// Results of the burners.
constexpr HRESULT KWERR_CDX_NOROOM = static_cast<HRESULT>(0x8004E002u);       // too few free blocks
constexpr HRESULT KWERR_CDX_SHORTREAD = static_cast<HRESULT>(0x8004E008u);    // the source ran dry
constexpr HRESULT KWERR_CDX_CANCELLED = static_cast<HRESULT>(0x8004E00Cu);
constexpr HRESULT KWERR_CDX_NOSOURCE = static_cast<HRESULT>(0x8004E01Au);
constexpr HRESULT KWERR_CDX_TIMEOUT = static_cast<HRESULT>(0x8004E02Cu);
constexpr HRESULT KWERR_CDX_NOTENOUGHSPACE = static_cast<HRESULT>(0x8004E0BFu);
constexpr HRESULT KWERR_CDX_NOPORT = static_cast<HRESULT>(0x8004E0C3u);
constexpr HRESULT KWERR_CDX_NOTRACK = static_cast<HRESULT>(0x8004E0CEu);
constexpr HRESULT KWERR_CDX_CANTOPEN = static_cast<HRESULT>(0x8004E006u);     // the output cannot be reopened
constexpr HRESULT KWERR_CDX_WRITE = static_cast<HRESULT>(0x8004E009u);        // a short or failed write
constexpr HRESULT KWERR_CDX_BADITEM = static_cast<HRESULT>(0x8004E055u);      // no such device or audio track
constexpr HRESULT KWERR_CDX_NOBOX = static_cast<HRESULT>(0x8004E0D1u);        // no progress box could be shown

// Flags of KWCDBURNSETTINGS (and of the session).
constexpr DWORD KWCDBURN_TRACKATONCE = 0x00000001u;
constexpr DWORD KWCDBURN_WAITFULL = 0x10000000u;
constexpr DWORD KWCDBURN_THROTTLE = 0x40000000u;
constexpr DWORD KWCDBURN_TESTWRITE = 0x80000000u;

struct KWCDBURNSETTINGS {
    HKWCD device;
    DWORD speed;  // data rate
    DWORD flags;
};

// State values of KWCDBURNSTATUS.
enum : DWORD {
    KWCDSTATE_IDLE = 0,
    KWCDSTATE_LEADIN = 1,
    KWCDSTATE_WRITING = 2,
    KWCDSTATE_LEADOUT = 3,
    KWCDSTATE_CLOSING = 4,
    KWCDSTATE_ERASING = 5,
    KWCDSTATE_TRACKDONE = 6,
    KWCDSTATE_FINISHED = 7,
};

struct KWCDBURNSTATUS {
    DWORD state;
    DWORD reserved1;
    DWORD done;
    DWORD total;
    DWORD filled;  // buffers waiting for the writer
    DWORD filledHigh;
    DWORD buffers;
    DWORD buffersHigh;
    DWORD readSpeed;  // hundredths of single speed
    DWORD writeRate;  // bytes a second
    HRESULT result;
    DWORD reserved11;
};

// The audio a host hands to the audio burners: 44.1 kHz 16-bit stereo, counted in sample
// frames of 4 bytes.
struct IKwCDAudioSource : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Prepare() = 0;
    virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, DWORD frames, DWORD* got) = 0;
    virtual HRESULT STDMETHODCALLTYPE TrackWritten() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFormat() = 0;
    virtual LONGLONG STDMETHODCALLTYPE GetLength() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLoopOnly(BOOL loopOnly) = 0;
};
inline constexpr GUID IID_IKwCDAudioSource = {0xB9C9A3AE, 0xC346, 0x4C29, {0xBD, 0xB4, 0x9E, 0xC7, 0xA1, 0xFB, 0xAC, 0x89}};

// A source that can give up a Read in progress answers this too: a cancelled burn calls it so
// that a reader waiting inside the source returns.
struct IKwCDSourceCancel : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CancelRead() = 0;
};
inline constexpr GUID IID_IKwCDSourceCancel = {0x3F0C2B71, 0x5D1E, 0x4A8B, {0x9C, 0x62, 0x1E, 0x47, 0xB0, 0x3D, 0x88, 0x15}};

struct IKwCDErase : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(const KWCDBURNSETTINGS* settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEraseTime(DWORD* ms) = 0;
};
inline constexpr GUID IID_IKwCDErase = {0x582865A9, 0x7C0A, 0x4162, {0xBF, 0x05, 0xFD, 0x4B, 0x27, 0xBE, 0xEC, 0xFA}};

struct _toc;
struct tKWLIST;

// The host's track items of a disc-at-once burn: start and length in 100-ns units and an
// optional mark record.
struct KWCDMARK {
    BYTE flags;  // 1 index inside the current track, 2 copy permitted, 4 pre-emphasis
    BYTE reserved[3];
    char isrc[12];
};
struct KWCDHOSTITEM {
    LONGLONG start;
    LONGLONG length;
    DWORD reserved[6];
    const KWCDMARK* mark;
};
struct KWCDDISCINFO {
    char catalog[16];
    DWORD firstTrack;
};

struct IKwCDBurnAudioDAO : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(const KWCDBURNSETTINGS* settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTracks(HWND owner, tKWLIST* items) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSource(IKwCDAudioSource* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDiscInfo(const KWCDDISCINFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildPQList(tKWLIST* items, tKWLIST* pq) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cleanup() = 0;
    virtual HRESULT STDMETHODCALLTYPE OffsetTrackNumbers(_toc* toc, LONG amount) = 0;
};
inline constexpr GUID IID_IKwCDBurnAudioDAO = {0xA882E82D, 0x8266, 0x4F11, {0xA1, 0xDB, 0xDC, 0xE0, 0xFF, 0x38, 0x7C, 0x73}};

struct IKwCDBurnAudioTAO : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(const KWCDBURNSETTINGS* settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddSource(IKwCDAudioSource* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseSession() = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) = 0;
    virtual DWORD STDMETHODCALLTYPE TrackFrames(IKwCDAudioSource* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildTrack(IKwCDAudioSource* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cleanup() = 0;
};
inline constexpr GUID IID_IKwCDBurnAudioTAO = {0x5EAE5342, 0xAE52, 0x46AB, {0x92, 0x14, 0x0B, 0xF5, 0x5E, 0xDD, 0x60, 0x31}};

// The data disc burner's settings: file system 0 is ISO 9660, 1 ISO 9660 with Joliet names.
struct KWCDDATASETTINGS {
    HKWCD device;
    DWORD speed;  // data rate
    DWORD flags;  // KWCDBURNSETTINGS flags
    DWORD fileSystem;
    char label[36];  // at most 32 characters are used
};
constexpr DWORD KWCDFS_ISO = 0;
constexpr DWORD KWCDFS_JOLIET = 1;

// One file a search over the laid-out disc found.
struct KWCDFINDRESULT {
    DWORD attributes;
    DWORD reserved;
    DWORD sizeLow;
    DWORD sizeHigh;
    char shortName[MAX_PATH];
    char name[MAX_PATH];
    char folder[MAX_PATH];  // the folder part of the pattern
};
using HKWCDFIND = ULONG_PTR;
constexpr HRESULT KWS_CDX_NOMOREFILES = static_cast<HRESULT>(0x0004E003u);

struct IKwCDBurnDataBasic : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(const KWCDDATASETTINGS* settings) = 0;
    // A file and its path on the disc ("\folder\name", backslash-separated).
    virtual HRESULT STDMETHODCALLTYPE AddItem(const char* source, const char* destination) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemovePath(const char* path) = 0;
    // Starts a search over the laid-out disc ("ROOT\folder\*.txt") and gives its handle for
    // FindNext and FindClose.
    virtual HRESULT STDMETHODCALLTYPE FindFirst(const char* pattern, KWCDFINDRESULT* result, HKWCDFIND* handle) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindNext(HKWCDFIND handle, KWCDFINDRESULT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindClose(HKWCDFIND handle) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearToc() = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildToc(_toc* toc) = 0;
    virtual HRESULT STDMETHODCALLTYPE Prepare() = 0;
    virtual HRESULT STDMETHODCALLTYPE Cleanup() = 0;
    virtual LONG STDMETHODCALLTYPE FindHandle(HKWCDFIND handle) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindNextMatch(void* record, KWCDFINDRESULT* result) = 0;
};
inline constexpr GUID IID_IKwCDBurnDataBasic = {0x4BF60042, 0x2F60, 0x4DE7, {0x85, 0xD0, 0x31, 0x8A, 0x67, 0xFC, 0x81, 0xC5}};

KWCDX_API HRESULT KwCdx_Initialize(HINSTANCE host, DWORD flags, const char* text, DWORD lcid);
// Closes what KwCdx_Initialize opened (the library's texts); the next use opens them again.
KWCDX_API HRESULT KwCdx_Terminate();
KWCDX_API HRESULT KwCDGetIKwCDErase(IKwCDErase** out);
KWCDX_API HRESULT KwCDGetIKwCDBurnAudioDAO(IKwCDBurnAudioDAO** out);
KWCDX_API HRESULT KwCDGetIKwCDBurnAudioTAO(IKwCDBurnAudioTAO** out);
KWCDX_API HRESULT KwCDGetIKwCDBurnDataBasic(IKwCDBurnDataBasic** out);
KWCDX_API HRESULT KwCDGetFreeSpaceAudio(HKWCD device, _cdrmsf* out);
KWCDX_API HRESULT KwCDGetFreeSpaceData(HKWCD device, ULONG* bytes, BOOL flag);

// Answers the library's message boxes (and those of the CD device library) by the hook, as the
// kernel's KwMsgBoxSetHook does for the program's own; null shows them again.
KWCDX_API void KwCdx_SetMsgBoxHook(int (*hook)(void*, HWND, const char*, const char*, unsigned), void* data);

// The track-at-once dialog's job record (the caller owns it).
struct _kwtaoxburntag {
    tKWLIST* devices;
    tPARAMETERS_DEVDES device;
    DWORD speed;
    IUnknown* source;
    DWORD flags;    // bit 0: offer "loop region only"
    DWORD action;   // 0 burn, 1 test then burn, 2 test only, 3 close the disc, 4 erase
    DWORD options;  // 1 erase first, 2 close, 4 eject, 8 loop region only
};
KWCDX_API HRESULT KwTAOX_Dialog(HWND owner, _kwtaoxburntag* job);

// The extraction dialog's record (the caller owns it and the item list, a list of separately
// allocated tKWCDRIPITEM records that the dialog fills on OK).
struct _kwdaextag {
    tKWLIST* devices;
    tKWLIST* items;
    tPARAMETERS_DEVDES device;
    DWORD speed;   // a read-speed bit, or CDR_SPEED_MAX
    DWORD level;   // optimisation 0..3
    DWORD flags;   // bit 0: hide the region and marker boxes
    DWORD action;  // 0 selected tracks, 1 the whole disc, 2 a range
    DWORD reserved;
};
// 0 when the dialog ended with OK and the item list was filled, else 1; E_INVALIDARG for a
// record without a device or item list (no dialog is shown).
KWCDX_API HRESULT KwDAEX_Dialog(HWND owner, _kwdaextag* record);
// Extracts one item into a 44.1 kHz 16-bit stereo wave file at path, with its peak file
// beside it. 0 when extracted; KWERR_CDX_CANCELLED when the user cancelled; 1 when a read
// failed (the failure was shown); another failure code otherwise. A file already at path is
// replaced only by a complete extraction.
KWCDX_API HRESULT KwDAEX_RipItemToWav(HWND owner, tKWLIST* devices, void* item, char* path);

// The disc-at-once dialog's job record (copied at the start; the caller owns what it points to).
struct _kwdaoxburntag {
    tKWLIST* devices;
    tPARAMETERS_DEVDES device;
    IKwCDAudioSource* source;
    tKWLIST* tracks;  // KWCDHOSTITEM pointers
    KWCDDISCINFO disc;
};
KWCDX_API HRESULT KwDAOX_Dialog(HWND owner, _kwdaoxburntag* job);
