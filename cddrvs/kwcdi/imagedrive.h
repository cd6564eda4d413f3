// The disc-image drive: a recorder whose disc is a folder. Audio is written as disc.cue with
// disc.bin (raw 2,352-byte frames from block 0), CD-XA tracks (2,332-byte Mode 2 units) into
// the same disc.bin as raw Mode 2 sectors with their EDC and ECC, other data as disc.iso;
// disc.state keeps what the image files cannot say (capacity, rewritable, closed). It emulates
// track-at-once run-outs and pauses, blank and closed discs, erase and session close, and reads
// its images back.
// Configured by VANTOREL_VIRTUAL_CD ("folder=...;capacity=74|80;blocks=n;rewritable=yes;
// blank=yes;dvd=no;erasems=n;closems=n;pace=n", pace being the writing speed as a multiple of
// single speed, 0 for as fast as the disk); unset or without a folder there is no such drive.
// One drive per process, its state guarded by one mutex; callers are the burn worker, the
// close and erase threads and the dialogs' UI thread.
#pragma once

#include <string>

#include "cddrvs/kwcdi/kwcdi.h"

namespace kwcdi {

constexpr LONG kImageId = 0x4B570001;  // the image drive's first id
constexpr DWORD kRunOutBlocks = 2;
constexpr DWORD kPauseBlocks = 150;

// Whether the variable configures a drive; fills the device record.
bool Image_Describe(tKWCDDEVICE* device);
bool Image_Matches(const tPARAMETERS_DEVDES* des);
HRESULT Image_Open(HKWCD device);
void Image_Close(HKWCD device);
HRESULT Image_GetMediaInfo(HKWCD device, _mediainfo* info);
HRESULT Image_Caps(cdrcaps_tag* caps);
HRESULT Image_CloseSession(HKWCD device, tCDRPARAMS_CLOSESESSION* params);
HRESULT Image_Erase(HKWCD device, tCDRPARAMS_ERASE* params);
HRESULT Image_ReadTOC(HKWCD device, _toc* toc);
HRESULT Image_Eject(HKWCD device, BOOL open);
// Forgets the drive's state so that the next use reads the variable again.
void Image_Reset();
#ifdef KWCDI_TEST_CONTROLS
void Image_Hold(bool hold);
#endif
// Checks that blocks [start, start + length) lie in the raw image of a readable disc and gives
// the image's path: KWERR_CDI_BADIMAGE for a refused cue sheet, KWERR_CDI_NODISC without a raw
// image, KWERR_CDI_READ for a range outside it.
HRESULT Image_AudioRange(DWORD start, DWORD length, std::string* bin);

}  // namespace kwcdi
