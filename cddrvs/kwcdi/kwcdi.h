// The CD device library: the list of drives, opened recorders (HKWCD) with their command
// table, media and capability records, erase and session close, and the small UI helpers the
// burn dialogs share. Recorders are reached through libburn, reading drives through libcdio,
// and a disc-image drive (VANTOREL_VIRTUAL_CD) stands in for a recorder on machines without
// one. Called from the burn dialogs' UI thread and the burn worker; each HKWCD is used by one
// operation at a time, with the session close and the erase running on a thread of their own.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/media/cd/cdaddr.h"
#include "kernel/media/cd/cdtoc.h"
#include "platform/com.h"

#if defined(KWCDI_BUILD)
#define KWCDI_API extern "C" __attribute__((visibility("default")))
#else
#define KWCDI_API extern "C"
#endif

// Results of the device layer.
constexpr HRESULT KWERR_CDI_NOADMIN = static_cast<HRESULT>(0x0004E017u);    // success, limited rights
constexpr HRESULT KWERR_CDI_NOTDEVICE = static_cast<HRESULT>(0x8004E0C0u);  // no such device
constexpr HRESULT KWERR_CDI_IOCTL = static_cast<HRESULT>(0x8004E0C1u);      // the drive refused a command
constexpr HRESULT KWERR_CDI_UNDERRUN = static_cast<HRESULT>(0x8004E0C2u);   // buffer under-run
constexpr HRESULT KWERR_CDI_NODISC = static_cast<HRESULT>(0x8004E0C9u);
constexpr HRESULT KWERR_CDI_BADDISC = static_cast<HRESULT>(0x8004E0CAu);   // not writable, or not blank
constexpr HRESULT KWERR_CDI_NOSPACE = static_cast<HRESULT>(0x8004E0CBu);   // the track does not fit
constexpr HRESULT KWERR_CDI_BADLAYOUT = static_cast<HRESULT>(0x8004E0CDu);

// The device description: three ids (words 1 and 2 are the SCSI address, -1 when unknown) and
// the inquiry texts at their fixed offsets.
struct tPARAMETERS_DEVDES {
    LONG ids[3];
    char vendor[160];
    char product[80];
    char revision[80];
};
static_assert(sizeof(tPARAMETERS_DEVDES) == 332);

constexpr DWORD CDRDEV_CAN_WRITE = 0x100000;
// Speed bits of the capability word: 1x, 2x, 4x, 6x, 8x, 10x, 12x.
constexpr DWORD CDRDEV_SPEED_BITS[7] = {1, 2, 4, 8, 16, 32, 64};
constexpr int CDRDEV_SPEED_FACTORS[7] = {1, 2, 4, 6, 8, 10, 12};
constexpr DWORD CDR_SPEED_MAX = 0xFFFF;

// One item of the device list (the list holds pointers to these, owned by the list).
struct tKWCDDEVICE {
    tPARAMETERS_DEVDES des;
    char name[128];
    DWORD caps;   // CDRDEV_CAN_WRITE and the speed bits
    LONG drive;   // 1 = A:, 0 or less without a drive letter
    DWORD kind;   // KWCDDEV_*
    char path[260];
};
constexpr DWORD KWCDDEV_IMAGE = 1;
constexpr DWORD KWCDDEV_BURN = 2;
constexpr DWORD KWCDDEV_READER = 3;

struct cdrcaps_tag {
    DWORD size;  // 104
    DWORD reserved4[12];
    DWORD trayFlags;  // bit 1: the tray can be closed by command
    DWORD reserved56[8];
    DWORD leadInTime;   // ms at speed index 1
    DWORD leadOutTime;  // ms at speed index 1
    DWORD maxSpeedIndex;
    DWORD reserved100;
};
static_assert(sizeof(cdrcaps_tag) == 104);

constexpr BYTE CDRMEDIA_PRESENT = 0x01;
constexpr BYTE CDRMEDIA_READONLY = 0x02;
constexpr BYTE CDRMEDIA_NOTBLANK = 0x04;
constexpr BYTE CDRMEDIA_REWRITABLE = 0x08;
constexpr BYTE CDRMEDIA_DVD = 0x10;
constexpr BYTE CDRMEDIA_NOTCLOSABLE = 0x20;

struct _mediainfo {
    BYTE flags;
    BYTE reserved1[3];
    DWORD capacity;  // blocks of the whole disc
    DWORD used;      // blocks written, pauses and run-outs included
    DWORD tracks;
    DWORD sessions;
    DWORD nextWritable;  // address of the next track's data
    DWORD reserved24;
    DWORD freeBlocks;
};
static_assert(sizeof(_mediainfo) == 32);

struct tCDR_ERRORDATA {
    DWORD code;  // 123: the drive is becoming ready
    DWORD senseKey;
    DWORD asc;
    DWORD ascq;
    char text[128];
};

// The progress interface a session close reports to.
struct IKwCDCloseProgress : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Begin() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetText(const char* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetTotal(ULONGLONG total) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPosition(ULONGLONG position) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue3(ULONGLONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetValue4(ULONGLONG value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Nop() = 0;
    virtual BOOL STDMETHODCALLTYPE IsRunning() = 0;
    virtual HRESULT STDMETHODCALLTYPE Finish(HRESULT result) = 0;
};

struct tCDRPARAMS_CLOSESESSION {
    DWORD one0;
    DWORD one1;
    DWORD reserved[4];
    IKwCDCloseProgress* progress;
    DWORD flags;  // bit 0: a data session
};

struct tCDRPARAMS_ERASE {
    DWORD operation;  // 0 ask the time, 1 start, 2 poll
    DWORD type;       // 0 quick, 1 full
    DWORD reserved[2];
    DWORD speed;
    DWORD busy;      // out: 1 while the erase runs
    DWORD timeMs;    // out
};

// Device commands sent through the command table.
constexpr DWORD CDRCMD_BEGINWRITE = 9;
constexpr DWORD CDRCMD_WRITE = 10;
constexpr DWORD CDRCMD_ENDWRITE = 11;

struct tCDRPARAMS_BEGINWRITE {
    _toc* toc;  // disc-at-once
    _track* track;  // track-at-once
    DWORD reserved;
    DWORD frames;
    BYTE writeType;  // 0 track-at-once audio, 1 data, 3 mode 2
};
struct tCDRPARAMS_WRITE {
    const void* data;
    DWORD frames;
    DWORD bytesPerFrame;
};
struct tCDRPARAMS_ENDWRITE {
    _toc* toc;
    _track* track;
    HRESULT result;
};

struct tKWCD;
using HKWCD = tKWCD*;
using KWCDCOMMANDPROC = HRESULT (*)(void* context, DWORD command, HKWCD device, void* params);
struct tKWCDCOMMANDS {
    void* context;
    KWCDCOMMANDPROC command;
};
using KWCDPHASEPROC = HRESULT (*)(void* context, DWORD phase);

struct KwImageDrive;
// An opened drive. The burn engine writes the port, the phase callback and the two flags.
struct tKWCD {
    void* port;  // HKWSCSIPORT of an open write pass
    tPARAMETERS_DEVDES des;
    tKWCDCOMMANDS* commands;
    DWORD phase;
    DWORD testWrite;
    DWORD throttle;
    KWCDPHASEPROC phaseProc;
    void* phaseContext;
    // The drive behind the handle.
    DWORD kind;
    DWORD speedIndex;
    tCDR_ERRORDATA error;
    KwImageDrive* image;
    tKWCDCOMMANDS table;
};

KWCDI_API HRESULT KwCdi_Initialize(HINSTANCE module, DWORD flags, const char* appName, DWORD lcid);
KWCDI_API HRESULT KwCdi_Terminate(HINSTANCE module);
// Builds the list of drives (pointers to tKWCDDEVICE, owned by the list).
KWCDI_API HRESULT cdr_AutoFindDevices(tKWLIST** list, DWORD flags);
KWCDI_API HRESULT cdr_KillAutoFindDevices(tKWLIST* list);

KWCDI_API HRESULT cdr_Open(const tPARAMETERS_DEVDES* des, HKWCD* device);
KWCDI_API HRESULT cdr_Close(HKWCD device);
KWCDI_API HRESULT cdr_TestConfigured(const tPARAMETERS_DEVDES* des);
KWCDI_API BOOL cdr_IsSimulator(const tPARAMETERS_DEVDES* des);
KWCDI_API HRESULT cdr_GetDeviceCaps(HKWCD device, cdrcaps_tag* caps);
KWCDI_API HRESULT cdr_GetMediaInfo(HKWCD device, _mediainfo* info);
KWCDI_API DWORD cdr_BoundBurnSpeedEx(HKWCD device, DWORD rate);
KWCDI_API HRESULT cdr_SetSpeedEx(HKWCD device, DWORD kind, DWORD rate);
KWCDI_API DWORD cdr_DataRateToSpeedIndex(DWORD rate);
// A speed bit (or CDR_SPEED_MAX) to a data rate in bytes a second.
KWCDI_API DWORD cdr_SpeedIndexToDataRate(DWORD speed);
KWCDI_API HRESULT KwCD_GetProcessTime(HKWCD device, DWORD kind, DWORD* ms);
KWCDI_API HRESULT cdr_Eject(HKWCD device, BOOL open);
KWCDI_API HRESULT cdrtrack_FillBytesPerFrameTAO(_track* track);
KWCDI_API HRESULT cdr_TestIOCTLError(HKWCD device, HRESULT answer);
KWCDI_API HRESULT cdr_TestUnderRunTAO(HKWCD device, BOOL dao, HRESULT result);
KWCDI_API HRESULT cdr_GetErrorState(HKWCD device, tCDR_ERRORDATA* error);
KWCDI_API HRESULT cdr_SetErrorState(HKWCD device, const tCDR_ERRORDATA* error);
KWCDI_API HRESULT cdr_CloseSession(HKWCD device, tCDRPARAMS_CLOSESESSION* params);
KWCDI_API HRESULT cdr_EraseEx(HKWCD device, tCDRPARAMS_ERASE* params);
KWCDI_API BOOL cdr_GetTestMode(HKWCD device);
KWCDI_API HRESULT cdr_ReadTOC(HKWCD device, _toc* toc, DWORD flags, void* callback);
KWCDI_API DWORD kwcddb_DiscID(const _toc* toc);
// Frees what cdr_ReadTOC allocated in a table of contents.
KWCDI_API HRESULT cdr_FreeTOC(_toc* toc);
// The folder where the drive's audio tracks appear as Track01.cda, Track02.cda, ... files (a
// RIFF form "CDDA" with a 24-byte "fmt " chunk: version 1, track number, disc id, start and
// length in blocks and as MSF). They are written whenever the drive's table is read, and at
// the device scan, into a folder of this process's own (in $XDG_RUNTIME_DIR, else in the
// temporary folder, TMPDIR), which KwCdi_Terminate removes again, as does the process's end.
KWCDI_API HRESULT cdr_GetTrackFolder(const tPARAMETERS_DEVDES* des, char* folder, DWORD size);
// Sends a device command through the handle's command table.
KWCDI_API HRESULT cdr_SendCommand(HKWCD device, DWORD command, void* params);

// One extraction job (made by the extraction dialog, or by the program for a CD track file).
struct tKWCDRIPITEM {
    DWORD level;     // optimisation 0..3
    DWORD speed;     // a read-speed bit, or CDR_SPEED_MAX
    LONG address2;   // the device description's third id
    LONG address1;   // its second id
    DWORD start;     // first block
    DWORD length;    // blocks (1/75 s)
    DWORD kind;      // 1 one track, 2 the whole disc, 3 a range
    DWORD discId;
    DWORD trackIndex;  // index in the table of contents (0 for the whole disc and a range)
};
constexpr DWORD KWCDRIP_TRACK = 1;
constexpr DWORD KWCDRIP_DISC = 2;
constexpr DWORD KWCDRIP_RANGE = 3;

// Results of the reading side.
constexpr HRESULT KWERR_CDI_READ = static_cast<HRESULT>(0x8004E0C5u);     // a block could not be read
constexpr HRESULT KWERR_CDI_NODRIVE = static_cast<HRESULT>(0x8004E00Au);  // no device has the item's address
// The image drive's cue sheet is one it refuses (its disc can only be erased).
constexpr HRESULT KWERR_CDI_BADIMAGE = static_cast<HRESULT>(0x8004E0C6u);

// Digital audio extraction of one item, read in 16-bit stereo sample frames (588 a block).
// The optimisation level picks the error correction: 0 none, 1 overlap checking only, 2 full
// checking that may skip a block it cannot repair, 3 full checking that never skips.
struct IKWCDDAE : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(tKWLIST* devices, const tKWCDRIPITEM* item) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual LONGLONG STDMETHODCALLTYPE Length() = 0;
    virtual HRESULT STDMETHODCALLTYPE Read(void* buffer, DWORD frames, DWORD* read) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // Shows a read failure to the user.
    virtual HRESULT STDMETHODCALLTYPE ReportFailure(HWND owner, HRESULT result) = 0;
};
inline constexpr GUID IID_IKWCDDAE = {0x6D2A41C3, 0x93B7, 0x4E0F, {0xA5, 0x1C, 0x27, 0x8E, 0x40, 0xD9, 0x13, 0x6B}};
KWCDI_API HRESULT KwDAE_GetIKWCDDAE(IKWCDDAE** out);
// The device of the list with an item's address (null when none has it).
KWCDI_API tKWCDDEVICE* KwDAE_FindDevice(tKWLIST* devices, LONG address1, LONG address2);

// Preview play of a range by the drive (the image drive plays it through the wave mapper).
struct tKWCDPLAYAUDIO {
    DWORD state;     // 1 while playing
    DWORD position;  // the block playing
};
KWCDI_API HRESULT KwCDDrivePlay_Play(HKWCD device, DWORD start, DWORD length);
KWCDI_API HRESULT KwCDDrivePlay_Stop(HKWCD device);
KWCDI_API HRESULT KwCDDrivePlay_GetStatus(HKWCD device, tKWCDPLAYAUDIO* status);

KWCDI_API BOOL AutoInsert_HotEnable(BOOL enable);
KWCDI_API BOOL SystemAgent_HotEnable(BOOL enable);
KWCDI_API HRESULT KwCDUI_CD_ShowErrorBox(HWND owner, HRESULT result, HKWCD device, int operation);
// Checks a track layout (a list of PQ entries: ten words and a name each): tracks ascending
// and at least 4 seconds long. 1 when it may be burned; otherwise asks the user (when an owner
// window is given) and answers 1 only for "burn anyway".
KWCDI_API int pqlist_ValidateFramePositions(HWND owner, HKWCD device, tKWLIST* items, tKWLIST* pq, int flags);

// Answers this library's message boxes (error box, layout question) by the hook instead of
// showing them: the kernel's hook signature (data, owner, text, caption, flags); null shows them.
KWCDI_API void KwCdi_SetMsgBoxHook(int (*hook)(void*, HWND, const char*, const char*, unsigned), void* data);

// The text a result code shows in the error box ("" for success).
KWCDI_API const char* KwCdi_ErrorText(HRESULT result);

#ifdef KWCDI_TEST_CONTROLS
// Test controls of the disc-image drive, in the library of a test build only (cmake's
// KW_BUILD_TESTS): the library the program folder ships without tests has none.
// While held, its media queries and write commands wait (as a drive spinning up does) until
// released.
KWCDI_API void KwCdiImage_Hold(BOOL hold);
// After this many sample frames of an item its reads answer 0 frames (0: no limit).
KWCDI_API void KwCdiImage_SetReadLimit(ULONGLONG frames);
// Each extraction read of the image drive first waits this many milliseconds (0: none), as a
// slow drive does.
KWCDI_API void KwCdiImage_SetReadPace(DWORD ms);
// Forgets the drive's state; the next use reads VANTOREL_VIRTUAL_CD again.
KWCDI_API void KwCdiImage_Reset();
#endif
