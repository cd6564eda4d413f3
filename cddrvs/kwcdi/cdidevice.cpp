// The device library's entry points: the drive list, opening drives and routing each call to
// the drive behind the handle (the disc-image drive, or a reading drive through libcdio), speeds, results and the shared UI helpers.
#include <cdio/cdio.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <new>
#include <unistd.h>

#include "cddrvs/kwcdi/burndrive.h"
#include "cddrvs/kwcdi/imagedrive.h"
#include "cddrvs/kwcdi/kwcdi.h"
#include "kernel/foundation/msgbox.h"
#include "platform/memory.h"
#include "platform/dialog.h"

using namespace kwcdi;

// Routes each drive call by the kind held in the handle. cdr_Open tries a description against the
// image drive, then libburn's recorders, then the libcdio readers, and calls such as cdr_ReadTOC
// and cdr_CloseSession branch on the kind that results. cdr_AutoFindDevices builds the
// descriptions that cdr_Open takes, then opens, reads and closes each drive once so that its track
// files get written. Records and handles are zeroed C allocations, given back through
// cdr_KillAutoFindDevices and cdr_Close. Failures travel as HRESULTs, which KwCdi_ErrorText turns
// into text for the error box and for the error state in the handle.
HRESULT Cdio_ReadTOC(const char* path, _toc* toc);
void Cdi_WriteTrackFiles(const tPARAMETERS_DEVDES* des, const _toc* toc);
void Cdi_RemoveTrackFolders();
void Cdi_QuietCdio();

namespace {

constexpr DWORD kSingleSpeedRate = 176400;  // audio bytes a second at 1x
constexpr LONG kReaderId = 0x4B570002;

// Records come zeroed from calloc, so unset fields read as 0 or empty text. They must go back
// through std::free, as Append and cdr_KillAutoFindDevices do, and not through delete.
tKWCDDEVICE* NewDevice() { return static_cast<tKWCDDEVICE*>(std::calloc(1, sizeof(tKWCDDEVICE))); }

// Takes ownership of the record in either case: on success the list holds it until
// cdr_KillAutoFindDevices, on failure it is freed here. A caller must not touch the pointer after
// a false result.
bool Append(tKWLIST* list, tKWCDDEVICE* device) {
    void* word = device;
    if (FAILED(KwList_InsertList(list, -1, &word, 1))) {
        std::free(device);
        return false;
    }
    return true;
}

// Reading drives that libcdio finds (they appear in the extraction lists, not as recorders).
void AddReaders(tKWLIST* list) {
    Cdi_QuietCdio();
    char** drives = cdio_get_devices(DRIVER_DEVICE);
    if (!drives) return;
    LONG n = 0;
    for (char** d = drives; *d; ++d, ++n) {
        tKWCDDEVICE* device = NewDevice();
        if (!device) break;
        // KwDAE_FindDevice later finds this record by the second and third ids alone, while
        // cdr_Open recognises a reader by the first.
        device->des.ids[0] = kReaderId;
        device->des.ids[1] = -1;
        device->des.ids[2] = n;
        std::snprintf(device->des.product, sizeof device->des.product, "%s", *d);
        // The node's path goes into three fields because each has its own reader: cdr_ReadTOC
        // opens the product text, while the extraction opens the path.
        std::snprintf(device->name, sizeof device->name, "%s", *d);
        std::snprintf(device->path, sizeof device->path, "%s", *d);
        device->kind = KWCDDEV_READER;
        // Append has already freed the record. Leaving only the loop still lets libcdio's own list
        // be released below.
        if (!Append(list, device)) break;
    }
    cdio_free_device_list(drives);
}

// Optical drive nodes; tests point the scan elsewhere with VANTOREL_CD_NODES (a glob pattern).
const char* DriveNodePattern() {
    const char* pattern = std::getenv("VANTOREL_CD_NODES");
    return pattern && *pattern ? pattern : "/dev/sr[0-9]*";
}

// True when a drive node exists that this user may not open: the drive is there, but
// reading and burning through it will fail for lack of rights.
bool SomeDriveRefusesUs() {
    glob_t found{};
    // A pattern that matches nothing also ends here, so a system without drives counts as one that
    // refuses nothing.
    if (glob(DriveNodePattern(), GLOB_NOSORT, nullptr, &found) != 0) return false;
    bool refused = false;
    for (size_t i = 0; i < found.gl_pathc && !refused; ++i) {
        // Without O_NONBLOCK, opening a drive that holds no disc could fail or wait; with it the
        // open tests the rights to the node. Other errors, such as a busy device, are not taken as
        // a refusal.
        const int fd = open(found.gl_pathv[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) close(fd);
        else refused = errno == EACCES || errno == EPERM;
    }
    globfree(&found);
    return refused;
}

// Gives 0 for a value that is not one of the seven listed bits; cdr_SpeedIndexToDataRate relies on
// that to tell an unlisted speed from a real factor.
int SpeedFactor(DWORD speed) {
    for (int i = 0; i < 7; ++i)
        if (speed == CDRDEV_SPEED_BITS[i]) return CDRDEV_SPEED_FACTORS[i];
    return 0;
}

}  // namespace

HRESULT KwCdi_Initialize(HINSTANCE module, DWORD, const char* appName, DWORD) {
    // The library's boxes carry the program's name and belong to its UI thread (a hook set
    // before stays).
    if (KwMsgBox_AppThread() != GetCurrentThreadId()) KwMsgBoxSetAppData(module, nullptr, appName);
    Cdi_QuietCdio();
    // The check for rights comes last, so the message box and logging set-up is already in place
    // when the caller gets KWERR_CDI_NOADMIN.
    return SomeDriveRefusesUs() ? KWERR_CDI_NOADMIN : S_OK;
}

HRESULT KwCdi_Terminate(HINSTANCE) {
    // The drives' track files are of no use once the program is done with its drives.
    Cdi_RemoveTrackFolders();
    Burn_Terminate();
    return S_OK;
}

// Builds the list in the order image drive, recorders, readers. A failure to add one drive does
// not fail the call: once the list exists the result is S_OK, even when it is empty. The caller
// gives the list back with cdr_KillAutoFindDevices, which also frees the records.
HRESULT cdr_AutoFindDevices(tKWLIST** list, DWORD) {
    if (!list) return E_POINTER;
    *list = nullptr;
    HRESULT hr = KwList_CreateExZ(list, sizeof(void*), 4, 4, 0, 0, 0, 0);
    if (FAILED(hr)) return hr;
    tKWCDDEVICE* image = NewDevice();
    if (image && Image_Describe(image)) Append(*list, image);
    else std::free(image);
    // The recorders libburn reaches, then the reading drives.
    Burn_AddDevices([](void* context, tKWCDDEVICE* device) { return Append(static_cast<tKWLIST*>(context), device); },
                    *list);
    AddReaders(*list);
    // The discs' tracks appear as files from the start.
    for (LONG i = 0; i < (*list)->nItems; ++i) {
        auto* d = static_cast<tKWCDDEVICE*>(KwList_Word(*list, i));
        HKWCD h = nullptr;
        // A drive that cannot be opened now stays in the list; it only misses its track files.
        if (!d || FAILED(cdr_Open(&d->des, &h))) continue;
        _toc toc{};
        // The table itself is not wanted here. cdr_ReadTOC writes the track files as a side
        // effect, and only a successful read leaves a table to free.
        if (SUCCEEDED(cdr_ReadTOC(h, &toc, 0x20, nullptr))) cdr_FreeTOC(&toc);
        cdr_Close(h);
    }
    return S_OK;
}

HRESULT cdr_KillAutoFindDevices(tKWLIST* list) {
    if (!list) return S_OK;
    // The list holds bare pointers, so the records have to be freed before the list that leads to
    // them goes.
    for (LONG i = 0; i < list->nItems; ++i) std::free(KwList_Word(list, i));
    return KwList_Destroy(list);
}

// Makes a handle for a description, which is copied, so the caller's may go away afterwards. On
// failure *device stays null and nothing is left to close. A reader is not touched at this point:
// a missing disc shows up only when its table is read.
HRESULT cdr_Open(const tPARAMETERS_DEVDES* des, HKWCD* device) {
    if (!device) return E_POINTER;
    *device = nullptr;
    if (!des) return E_POINTER;
    auto* d = static_cast<tKWCD*>(std::calloc(1, sizeof(tKWCD)));
    if (!d) return E_OUTOFMEMORY;
    std::memcpy(&d->des, des, sizeof *des);
    d->speedIndex = 1;
    // Stands as the answer when no branch below recognises the description, including a reader
    // whose product text, which serves as its path, is empty.
    HRESULT hr = KWERR_CDI_NOTDEVICE;
    if (Image_Matches(des)) hr = Image_Open(d);
    else if (Burn_Matches(des)) hr = Burn_Open(d);
    else if (des->ids[0] == kReaderId && des->product[0]) {
        d->kind = KWCDDEV_READER;
        hr = S_OK;
    }
    if (FAILED(hr)) {
        std::free(d);
        return hr;
    }
    *device = d;
    return S_OK;
}

HRESULT cdr_Close(HKWCD device) {
    if (!device) return S_OK;
    // The drive's own close needs the handle's fields, so it has to run before the handle is
    // freed.
    if (device->kind == KWCDDEV_IMAGE) Image_Close(device);
    if (device->kind == KWCDDEV_BURN) Burn_Close(device);
    std::free(device);
    return S_OK;
}

// Accepts only drives that can be written to; a reader gets KWERR_CDI_NOTDEVICE here although
// cdr_Open takes it.
HRESULT cdr_TestConfigured(const tPARAMETERS_DEVDES* des) {
    if (!des) return E_POINTER;
    if (Image_Matches(des) || Burn_Matches(des)) return S_OK;
    return KWERR_CDI_NOTDEVICE;
}

BOOL cdr_IsSimulator(const tPARAMETERS_DEVDES* des) { return Image_Matches(des) ? 1 : 0; }

HRESULT cdr_GetDeviceCaps(HKWCD device, cdrcaps_tag* caps) {
    if (!device || !caps) return E_POINTER;
    if (caps->size < sizeof(cdrcaps_tag)) return E_INVALIDARG;
    return Image_Caps(caps);
}

HRESULT cdr_GetMediaInfo(HKWCD device, _mediainfo* info) {
    if (!device || !info) return E_POINTER;
    if (device->kind == KWCDDEV_IMAGE) return Image_GetMediaInfo(device, info);
    if (device->kind == KWCDDEV_BURN) return Burn_GetMediaInfo(device, info);
    // The structure is cleared so that a caller who ignores the result does not read leftover
    // values.
    std::memset(info, 0, sizeof *info);
    return KWERR_CDI_NOTDEVICE;
}

// Keeps a rate between 1x and 12x, that is 176,400 to 2,116,800 bytes a second: 100,000 becomes
// 176,400, and 3,000,000 becomes 2,116,800.
DWORD cdr_BoundBurnSpeedEx(HKWCD, DWORD rate) {
    const DWORD max = 12 * kSingleSpeedRate;
    if (rate < kSingleSpeedRate) return kSingleSpeedRate;
    return rate > max ? max : rate;
}

HRESULT cdr_SetSpeedEx(HKWCD device, DWORD, DWORD rate) {
    if (!device) return E_POINTER;
    device->speedIndex = cdr_DataRateToSpeedIndex(rate);
    return S_OK;
}

DWORD cdr_DataRateToSpeedIndex(DWORD rate) {
    const DWORD index = rate / kSingleSpeedRate;
    return index ? index : 1;
}

DWORD cdr_SpeedIndexToDataRate(DWORD speed) {
    // A factor of 4, for example, gives 705,600 bytes a second.
    const int factor = SpeedFactor(speed);
    return factor ? DWORD(factor) * kSingleSpeedRate : 0xFFFFFFFFu;  // the drive's maximum
}

HRESULT KwCD_GetProcessTime(HKWCD device, DWORD kind, DWORD* ms) {
    if (!ms) return E_POINTER;
    *ms = 0;
    (void)device;
    (void)kind;
    return S_OK;
}

HRESULT cdr_Eject(HKWCD device, BOOL open) {
    if (!device) return E_POINTER;
    if (device->kind == KWCDDEV_IMAGE) return Image_Eject(device, open);
    return S_OK;
}

// Written on its own, a CD-XA data track (modes above 1) goes to the recorder as Mode 2 units of
// subheader and user data, 2,332 bytes; the recorder adds sync, header and the error codes.
HRESULT cdrtrack_FillBytesPerFrameTAO(_track* track) {
    const HRESULT hr = cdrtrack_FillBytesPerFrame(track);
    if (SUCCEEDED(hr) && (track->flags & CDRTRACK_FLAG_DATA) && track->mode > 1) track->bytesPerFrame = 2332;
    return hr;
}

// Passes the answer through unchanged and notes a failure in the handle for cdr_GetErrorState. A
// success does not clear an earlier failure, and without a handle nothing is noted.
HRESULT cdr_TestIOCTLError(HKWCD device, HRESULT answer) {
    if (SUCCEEDED(answer)) return S_OK;
    if (device) {
        device->error.code = DWORD(answer);
        std::snprintf(device->error.text, sizeof device->error.text, "%s", KwCdi_ErrorText(answer));
    }
    return answer;
}

HRESULT cdr_TestUnderRunTAO(HKWCD, BOOL, HRESULT result) { return result; }

HRESULT cdr_GetErrorState(HKWCD device, tCDR_ERRORDATA* error) {
    if (!device || !error) return E_POINTER;
    *error = device->error;
    return S_OK;
}

HRESULT cdr_SetErrorState(HKWCD device, const tCDR_ERRORDATA* error) {
    if (!device || !error) return E_POINTER;
    device->error = *error;
    return S_OK;
}

HRESULT cdr_CloseSession(HKWCD device, tCDRPARAMS_CLOSESESSION* params) {
    if (!device || !params) return E_POINTER;
    if (device->kind == KWCDDEV_IMAGE) return Image_CloseSession(device, params);
    if (device->kind == KWCDDEV_BURN) return Burn_CloseSession(device, params);
    return KWERR_CDI_NOTDEVICE;
}

HRESULT cdr_EraseEx(HKWCD device, tCDRPARAMS_ERASE* params) {
    if (!device || !params) return E_POINTER;
    if (device->kind == KWCDDEV_IMAGE) return Image_Erase(device, params);
    if (device->kind == KWCDDEV_BURN) return Burn_Erase(device, params);
    return KWERR_CDI_NOTDEVICE;
}

BOOL cdr_GetTestMode(HKWCD device) { return device && device->testWrite ? 1 : 0; }

HRESULT cdr_ReadTOC(HKWCD device, _toc* toc, DWORD, void*) {
    if (!device || !toc) return E_POINTER;
    HRESULT hr = KWERR_CDI_NODISC;
    if (device->kind == KWCDDEV_IMAGE) hr = Image_ReadTOC(device, toc);
    else if (device->kind == KWCDDEV_READER) hr = Cdio_ReadTOC(device->des.product, toc);
    // Only a successful read may touch the track files, since toc is not known to be filled
    // otherwise. The caller still owns the table and frees it with cdr_FreeTOC.
    if (SUCCEEDED(hr)) Cdi_WriteTrackFiles(&device->des, toc);
    return hr;
}

// A disc with one track at block 0 and its lead-out at 14,850 gives 0x0200C601: digit sum 2, 198
// seconds (0xC6) and one track. A missing table gives 0.
DWORD kwcddb_DiscID(const _toc* toc) {
    // The usual disc id: digit sums of the track starts, the playing time, the track count.
    if (!toc || !toc->trackList.tracks) return 0;
    const DWORD n = toc->trackList.count > 99 ? 99 : toc->trackList.count;
    DWORD sum = 0;
    for (DWORD i = 0; i < n; ++i) {
        // The 150 blocks are the two seconds before block 0, and 75 blocks make a second. A start
        // of 13,350 becomes 180 seconds and adds 1 + 8 + 0 = 9 to the sum.
        DWORD s = (toc->trackList.tracks[i].start + 150) / 75;
        while (s) {
            sum += s % 10;
            s /= 10;
        }
    }
    const DWORD first = n ? (toc->trackList.tracks[0].start + 150) / 75 : 0;
    const DWORD seconds = (toc->leadOut + 150) / 75 - first;
    return ((sum % 0xFF) << 24) | (seconds << 8) | n;
}

HRESULT cdr_SendCommand(HKWCD device, DWORD command, void* params) {
    // The handle starts out zeroed and cdr_Open gives a reader no command table, so commands sent
    // to a reader end here.
    if (!device || !device->commands || !device->commands->command) return E_INVALIDARG;
    return device->commands->command(device->commands->context, command, device, params);
}

// Nothing on this system notifies of inserted discs by itself.
BOOL AutoInsert_HotEnable(BOOL) { return TRUE; }
BOOL SystemAgent_HotEnable(BOOL) { return TRUE; }

const char* KwCdi_ErrorText(HRESULT result) {
    // HRESULT is signed, so the cast is what lets failure codes match the unsigned labels. The
    // strings are literals and need no freeing. A success code other than 0 would get the default
    // text, so callers here ask only about failures.
    switch (static_cast<DWORD>(result)) {
    case 0: return "";
    case 0x8004E002u: return "The disc does not have enough free space.";
    case 0x8004E008u: return "The audio could not be read.";
    case 0x8004E00Cu: return "The operation was cancelled.";
    case 0x8004E01Au: return "There is no audio to burn.";
    case 0x8004E02Cu: return "The drive did not respond in time.";
    case 0x8004E0BFu: return "The disc does not have enough free space for the audio.";
    case 0x8004E0C0u: return "The CD device could not be found.";
    case 0x8004E0C1u: return "The drive reported an error.";
    case 0x8004E0C2u: return "The drive ran out of data (buffer under-run).";
    case 0x8004E0C3u: return "The drive could not be opened for writing.";
    case 0x8004E0C5u: return "A block of the disc could not be read.";
    case 0x8004E0C6u: return "The disc image's cue sheet is damaged or not one this drive can read.";
    case 0x8004E0C9u: return "There is no disc in the drive.";
    case 0x8004E0CAu: return "The disc in the drive cannot be written.";
    case 0x8004E0CBu: return "The track does not fit on the disc.";
    case 0x8004E0CEu: return "The track layout is invalid.";
    case 0x8007000Eu: return "Not enough memory.";
    default: return "The CD operation failed.";
    }
}

HRESULT KwCDUI_CD_ShowErrorBox(HWND owner, HRESULT result, HKWCD, int) {
    if (SUCCEEDED(result)) return S_OK;
    KwMsgBox(owner, MB_OK | MB_ICONSTOP, "%s", KwCdi_ErrorText(result));
    return S_OK;
}

// Returns 1 when the layout may be burned, either because it passes or because the user agrees.
// The check stops at the first bad track, so the question is asked once at most.
int pqlist_ValidateFramePositions(HWND owner, HKWCD, tKWLIST*, tKWLIST* pq, int) {
    if (!pq) return 0;
    // Track entries: words type (3), number, start, length.
    DWORD lastEnd = 0;
    bool ok = true, any = false;
    for (LONG i = 0; i < pq->nItems && ok; ++i) {
        const auto* w = static_cast<const DWORD*>(KwList_Word(pq, i));
        if (!w || w[0] != 3) continue;
        // Lengths are in blocks, so 300 is 4 seconds at 75 a second. A track at 0 with length 400
        // ends at 400: a next start of 399 overlaps, while 400 is accepted. The first track has no
        // predecessor to compare with.
        if ((any && w[2] < lastEnd) || w[3] < 300) ok = false;
        lastEnd = w[2] + w[3];
        any = true;
    }
    if (ok) return 1;
    // Without an owner window nobody is asked, and a bad layout is simply refused.
    if (!owner) return 0;
    const int answer = KwMsgBox(owner, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2,
                                "Some tracks overlap or are shorter than 4 seconds, which many players and drives "
                                "refuse.\n\nBurn the disc anyway?");
    return answer == IDYES ? 1 : 0;
}

#ifdef KWCDI_TEST_CONTROLS
void KwCdiImage_Hold(BOOL hold) { Image_Hold(hold != FALSE); }


void KwCdiImage_Reset() { Image_Reset(); }
#endif

void KwCdi_SetMsgBoxHook(int (*hook)(void*, HWND, const char*, const char*, unsigned), void* data) {
    // This library's copy of the box code answers on the thread that sets it up.
    if (KwMsgBox_AppThread() != GetCurrentThreadId()) KwMsgBoxSetAppData(nullptr, nullptr, nullptr);
    KwMsgBoxSetHook(hook, data);
}
