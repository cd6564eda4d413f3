// The save dialogs of rendered audio: the target file, its file type (one of the FileIO
// manager's renderer classes) and, for the project's renders, the type's template and the
// render options on a panel (child dialog 805) below the standard controls. Render As and
// Render to New Track fill a RenderSetup; the selection's dialog (the Chopper's "Chop to New
// Track") is the standard save dialog with the types as its filter. UI thread.
#pragma once

#include "app/base/basetypes.h"
#include "app/project/model/modeltypes.h"
#include "platform/mmreg.h"

struct IKwRenderFileClass;

// What a render writes and how.
struct RenderSetup {
    char path[KW_NAME_MAX];        // in: the proposed file; out: the chosen one
    BOOL proposedReserved;         // the proposed file is the caller's placeholder: chosen, it is not asked about
    WAVEFORMATEX format;           // the output format (the writer's own when it cannot take this one)
    IKwRenderFileClass* renderer;  // out: the chosen type's writer, set to `format` (held; RenderSetup_Clear)
    DWORD rendererIndex;           // out: its renderer class index
    BOOL audio;                    // audio is written
    // The project's renders (Render_GetOutputFormat and the Render As dialogs).
    DWORD contentFlags;            // 0x10, bit 0 audible audio, bit 1 video, bit 2 MIDI to an outside port
    DWORD streams;                 // bit 0 audio, bit 1 video: the chosen type's streams
    LONG templateIndex;            // the chosen template (-1 none)
    LONG audioStreams;             // audio streams the template writes (0 or 1: one)
    BOOL includeMarkers;           // markers and regions go into the file
    BOOL loopRegionOnly;           // only the main view's loop region
    BOOL eachTrack;                // one file per track
    LONG mixerType;                // 1 stereo, 2 5.1 surround
    WAVEFORMATEX deviceFormat;     // the device's format
    BOOL hasAudioBus;
    WAVEFORMATEX streamFormat;     // one stream's format
    BOOL hasVideo;
    BOOL saveWithMedia;
    BOOL videoResizeFast, videoStretch;
};
void RenderSetup_Clear(RenderSetup* setup);

// The selection's save dialog. `contentFilter` 1 offers only types that write audio. 0 on OK
// (the set-up then holds path, writer and format), 1 when cancelled, or a failure code (no
// type to offer). A chosen file that exists (other than the reserved proposal) is replaced
// only when the user says so; one the project's media pool uses is refused.
HRESULT RenderAs_SaveSelectionDlg(tKWPROJECT* project, HWND owner, RenderSetup* setup, DWORD contentFilter);

// Render As: 0 when a file was chosen (the set-up then holds path, format, writer, template and
// options; *eachTrack whether every track goes to a file of its own), non-zero when cancelled.
HRESULT RenderAs_RenderProjectDlg(HWND owner, RenderSetup* setup, BOOL* eachTrack);
// Render to New Track: the same in the temporary folder, with the overwrite prompt.
HRESULT RenderAs_RenderNewTrackDlg(tKWPROJECT* project, HWND owner, RenderSetup* setup, DWORD contentFilter);

// A media file saved in its own format (a track's Save As): 1 with the chosen path in `path`
// (which holds the proposal, else the track's media), 0 when cancelled or refused (a target in
// the temporary folder). `filter`: tab- or bar-separated pairs, null for the media's own type.
LONG RenderAs_SaveMediaAsDlg(tKWTRACK* track, HWND owner, char* path, DWORD size, const char* filter,
                             const char* title);
// Filter helpers over "label\0pattern\0...\0" filters: "|" made the terminating zero; the
// extension (no dot, at most 253 characters) of entry n (from 0); the entry (from 1) whose
// patterns hold an extension, 1 when none does.
void RenderAs_BarsToNulls(char* text);
void RenderAs_FilterExtension(char* out, const char* filter, int n);
int RenderAs_FindFilterIndex(const char* extension, const char* filter);
// Makes it the track properties' Save As question.
void RenderAs_InstallSaveMediaHook();

// Installs the Chopper's save dialog (the selection saved as a new file).
void RenderAs_InstallChopperHooks();
