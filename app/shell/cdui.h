// The CD front end: "Burn Track-at-Once Audio CD..." (the song rendered into the disc burning
// library's track-at-once dialog), the one scan for CD devices a process makes, and the audio
// source adapter the burn dialog reads the project through. UI thread; the burn library reads
// the source on its own reader thread.
#pragma once

#include "platform/window.h"

struct tKWPROJECT;
struct IKwCDAudioSource;
struct tKWCDRIPITEM;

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
