// The media explorer's preview: plays what its explorer window asks to hear against the
// project's tempo through the transport front end, one file at a time (notification 10) or
// every selected file in turn for a bounded time (notification 63 with the window's preview
// record), and answers the window's summary requests (40, 41) and Properties. Two slots of
// media and loop information alternate so that the next file can be opened while one plays.
// UI thread only; the background open of a loop completes on the UI thread.
#pragma once

#include "kernel/explorer/explorer.h"
#include "kernel/explorer/expregions.h"
#include "platform/windows.h"

struct tKWMEDIA;
struct tKWLOOPINFO;
struct ExplorerPreview;
struct IKwMediaFile;

// The explorer window whose preview this is and the storage that relays to it (the pane sets
// them when it creates its window and clears them when it goes).
void MediaExplorer_AttachPreview(HWND explorer, IExpStorage* storage);
HWND MediaExplorer_PreviewWindow();

// The pane's answers to the window's preview and summary notifications (10, 11, 40, 41, 63);
// FALSE for any other code. `answer` gets what the pane returns.
BOOL MediaExplorer_PreviewNotify(const ExplorerNotify* n, LRESULT* answer);

// Notification 10: a manual preview of the file.
void MediaExplorer_PreviewFile(const char* path);
// Stops the preview: without force nothing happens while a loop is being opened. 1 when a
// preview was playing.
LONG MediaExplorer_StopPreview(BOOL force);
// Starts the next slot with the manual lengths.
HRESULT MediaExplorer_StartPreview();
// Notification 63: the current file of the window's selection preview.
void MediaExplorer_RestartPreview(ExplorerPreview* record);
// Notifications 40 and 41: the description and regions of a file, and freeing them.
LONG MediaExplorer_DescribeFile(ExpSummaryRequest* block);
void MediaExplorer_FreeFileInfo(ExpSummaryRequest* block);
// Properties of the one item of a list of explorer file records (shortcuts resolved), and the
// reader the sheet gets: the file's FileIO reader with the file's loop information as its
// metadata source (null when the file cannot be read).
void MediaExplorer_ShowFileProperties(tKWLIST* files, HWND owner);
IKwMediaFile* MediaExplorer_PropertiesReader(const char* path);

// The transport front end's calls: a preview stop it was asked for (a hold's stop among them),
// and the engine's report that the preview stopped (on the UI thread).
void MediaExplorer_OnPreviewStopRequested(BOOL byHold);
void MediaExplorer_OnPreviewStopped();

// What a preview plays, worked out from the media and the project (for the tests and the
// transport): preview kind, looped, start and length in 100-ns units.
struct MediaPreviewPlan {
    LONG kind;      // 5 MIDI, 2 loop, 1 one-shot, 3 beat-mapped
    BOOL looped;
    LONGLONG start;
    LONGLONG length;
};
// `trackType` is the type the loop information was read for (KWMEDIA_TYPE_*; -1: the loop
// information's flags decide); `files` is the number of files of a selection preview (0: a
// manual preview); the limits are the preferences 10445-10447.
MediaPreviewPlan MediaExplorer_PlanPreview(BOOL midi, const tKWLOOPINFO* loop, LONG trackType, LONGLONG streamLength,
                                           double projectBpm, LONG files, LONG loopRepeats, LONG beatmappedUnits,
                                           LONG oneShotSeconds);
