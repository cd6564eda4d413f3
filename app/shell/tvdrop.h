// Dropping files on the main track view: the track view pane's drop slot follows a drag with
// the drag set's outlines and the track list's insertion mark, and a drop adds the files to
// the project's media pool and makes one track per usable stream in one undo step; the open
// and import commands make tracks the same way. Dropped names are outside input: a track takes
// a bounded, printable form of the file's name, and only local files are taken. UI thread.
#pragma once

#include "app/project/model/modeltypes.h"
#include "app/trackview/tvdragset.h"
#include "platform/window.h"

struct OpenList;
struct OpenListEntry;
struct PlugInNodeInfo;

// What an in-program drag hangs on its entries (OpenListEntry::description): a plug-in (kind 8)
// or a package (kind 9) from the plug-in explorer is a PlugInNodeInfo (app/fxchain/plugintree.h);
// a chopper selection (kind 18) is a ChopperDropInfo (app/chopper/chopper.h).

// A package marked as holding track plug-ins only (its stored flags).
constexpr DWORD kFxPackageTrackOnly = 0x2;

// Drop phases of the pane's slot, and its answers.
constexpr int kTvDropOver = 0, kTvDropLeave = 1, kTvDropRight = 2, kTvDropLeft = 3;
constexpr LONG_PTR kTvDropRefused = 32648;  // the system "no" cursor
constexpr LONG_PTR kTvDropTaken = 16;
// The program's state bit that refuses media and chopper drops (a modal edit runs).
constexpr DWORD kAppDropsRefused = 0x800;
// The Add-as menu's commands (menu 125, sub-menu 5).
constexpr UINT kCmdAddAsLoop = 41163, kCmdAddAsOneShot = 41164, kCmdAddAsBeatMapped = 41165, kCmdAddAsDetect = 41166;

// The four kinds of drop, called by the slot with the point in client coordinates and the hit
// code there; same answers as the slot.
LONG_PTR TvDrop_MediaDrop(TrackViewWnd* view, OpenList* list, POINT screen, POINT client, DWORD hit, int phase);
LONG_PTR TvDrop_FxPackageDrop(TrackViewWnd* view, OpenList* list, POINT screen, POINT client, DWORD hit, int phase);
LONG_PTR TvDrop_PlugInDrop(TrackViewWnd* view, OpenList* list, POINT screen, POINT client, DWORD hit, int phase);
LONG_PTR TvDrop_ChopperDrop(TrackViewWnd* view, OpenList* list, POINT screen, POINT client, DWORD hit, int phase);

// The pane's drop slot: screen point, phase 0 over, 1 leave, 2 right-button drop, 3 drop.
// Over: 16 or 32648; the drops: 1 done, 0 refused (32648 where nothing can land).
LONG_PTR TvDrop_OnDrop(TrackViewWnd* view, OpenList* list, int x, int y, int phase);
// The drop code of a view hit word: 1..4 over the track area's parts, 5..10 over the track list
// (10: a header), 11 over the bars and ruler, 0 nowhere to drop.
int TvDrop_DropCodeForHit(DWORD hitCode);
// Ends a file drag: outlines erased, the set freed, the mark hidden, the hovered files' uses
// of the process-wide pool released.
void TvDrop_EndDrag(TrackViewWnd* view);

// The drop itself, in the undo transaction "DropOpDrop": the files into the project's pool and
// a track per item. 0 when tracks were made; a failure is shown in the kernel's error box and
// returned.
HRESULT TrkDropFile_DropFiles(TrackViewWnd* view, OpenList* list, DragSet* set, const LONG* typeFilter,
                              const DWORD* typeChoice);
// One file on a track header: that track takes the file's media.
HRESULT TrkDropFile_ReplaceTrackMedia(TrackViewWnd* view, OpenList* list, DragSet* set, const LONG* typeFilter);
// A new track named after the file (a bounded, printable name) at min(index, count).
HRESULT TrkDropFile_MakeDropTrack(TrackViewWnd* view, tKWPROJECT* project, DWORD kind, LONG index, tKWTRACK** out,
                                  LONG* outIndex, const char* path, BOOL select);
// Gives a new track its media and type; 100 or 101 for a beat-mapped track without loop
// information (detected or chosen).
HRESULT TrkDropFile_SetTrackMedia(tKWMEDIA* media, LONG streamIndex, tKWTRACK* track, DWORD typeFlags);
// A track per stream type of a media file at `index` (mask 0: audio, video and MIDI); 1 when
// the file yields none.
HRESULT TrkDropFile_MakeTracksForMedia(TrackViewWnd* view, tKWPROJECT* project, tKWMEDIA* media, LONG index,
                                       DWORD streamMask, tKWTRACK** first);
// The open and import commands: the file at the end of the track list of the current project.
HRESULT TrkDropFile_AddFileToProject(OpenListEntry* entry, LONG mode);
// The same in its own undo step (the model's view-services entry): S_OK when tracks were made.
HRESULT TrkDropFile_MakeNewTrackFromFile(TrackViewWnd* view, tKWPROJECT* project, const char* path, LONG index,
                                         tKWTRACK** out);
// The same, then the track that had the focus has it again (the chopper's new files).
HRESULT TrkDropFile_MakeTrackAndRefocus(TrackViewWnd* view, tKWPROJECT* project, const char* path, LONG index);
// Puts a package on an audio track in place of its chain, in one undo step. Strict: nothing
// changes when a plug-in of the package fails to load (the failure is returned); else the
// plug-ins that load are taken. Report: a plug-in the track cannot host adds a detail line.
HRESULT TrkDropFile_CreateFxGraph(tKWTRACK* track, REFGUID package, BOOL strict, BOOL report);
// One event at 0 as long as the one-shot track's media (audio beside a project video).
HRESULT TrkDropFile_AddOneShotEvent(tKWPROJECT* project, tKWTRACK* track);
void TvDrop_UpdateEventsEnd(tKWTRACK* track, TrackViewWnd* view);

// The printable track name of a dropped path: its file name without folder and extension,
// control characters left out, bad UTF-8 replaced, cut to whole characters below `size`.
void TvDrop_TrackNameFromPath(const char* path, char* out, int size);
// Whether a dropped name is a local file (a plain path or a file: URL of this host).
BOOL TvDrop_IsLocalPath(const char* path);

// The model's view-services entry (makeNewTrackFromFile).
void TvDrop_InstallServices();
