// The CD front end: "Burn Track-at-Once Audio CD..." (the song rendered into the disc burning
// library's track-at-once dialog), the one scan for CD devices a process makes, and the audio
// source adapter the burn dialog reads the project through. UI thread; the burn library reads
// the source on its own reader thread.
#pragma once

#include "platform/window.h"

struct tKWPROJECT;
struct IKwCDAudioSource;
struct tKWCDRIPITEM;
struct OpenListEntry;

// 50703 burns the current song, 50704 extracts songs from an audio CD into the project; other
// commands answer 0 and do nothing.
HRESULT CdUI_OnCommand(HWND owner, UINT command);
// Once per process: initialises the CD libraries and lists the drives; 1 when already done.
HRESULT CdUI_ScanDevices(HWND owner, BOOL* noWarning);
// At frame teardown: the drive list goes.
void CdUI_Terminate();
HRESULT CdUI_BurnProject(HWND owner, tKWPROJECT* project);
// The adapter over the project's rendered audio (reference count 1), null for an empty
// project or without memory.
IKwCDAudioSource* CdUI_BurnSourceAdapter(tKWPROJECT* project);

// Extract Songs: the library's extraction dialog, then each chosen item ripped to a wave file
// in the media folder and opened into the project; the first failure ends it.
HRESULT CdUI_ExtractTracks(HWND owner);
// The proposed name of an item's wave file in folder: "CD<id>-Track01-1.wav" (or "Entire Disc",
// "Range"), counting up past names taken; E_FAIL past 999.
HRESULT CdUI_MakeTrackFileName(const char* folder, const tKWCDRIPITEM* item, char* path, int size);
// The item ripped to path (named automatically, or by the user when automatic naming is off).
HRESULT CdUI_RipTrack(HWND owner, tKWCDRIPITEM* item, char* path, int size);

// The track number of a CD track file: a RIFF form "CDDA" whose "fmt " chunk is exactly 24 bytes
// with version 1. E_FAIL for anything else, or a number outside 1 to 99.
HRESULT CdUI_ReadCdaFile(const char* path, DWORD* track);
// The extraction item of a CD track file: the file must lie in a scanned drive's track folder
// and that drive's disc must have the track. E_FAIL otherwise.
HRESULT CdUI_FindCdTrack(const char* path, tKWCDRIPITEM* item);
// Opening a CD track file (the open list): stops what plays, scans, extracts the track into a
// wave file in the media folder and returns its path. 0x8004E016 for a file that is not a
// ".cda", E_FAIL when the track is not found, 0x8004E00C when the user cancels the naming.
HRESULT CdUI_OpenCdTrackFile(HWND owner, OpenListEntry* entry, char* path, int size);
