// The save dialogs of rendered audio: the target file, its file type (one of the FileIO
// manager's renderer classes) and, for the project's renders, the type's template and the
// render options on a panel (child dialog 805) below the standard controls. Render As and
// Render to New Track fill a RenderSetup; the selection's dialog (the Chopper's "Chop to New
// Track") is the standard save dialog with the types as its filter. UI thread.
#pragma once

#include "app/base/basetypes.h"
#include "app/project/model/modeltypes.h"
#include "platform/mmreg.h"

#include <string>
#include <vector>

struct IKwRenderFileClass;
struct IKwReadFileClass;

// The project's video format record of a set-up (Render_InitVideoFormat).
struct RenderVideoFormat {
    DWORD size;        // 64
    LONG formatId;     // -1
    LONG width, height;
    LONG pixelType;
    LONG reserved0;
    double frameRate;
    BYTE reserved[32];
};
static_assert(sizeof(RenderVideoFormat) == 64, "video format record");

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
    RenderVideoFormat videoFormat; // the project's video format (frames of pixel type 27)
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
// Export Loops: as Render As over the loop formats only, without the range, marker and
// each-track options.
HRESULT RenderAs_ExportLoopsDlg(HWND owner, RenderSetup* setup);

// The type list of a render dialog from the FileIO manager's filter builder: `*filter` gets a
// "label\0pattern\0...\0" filter from the global heap (GlobalFree), `classes` the renderer class
// index of each entry (room for kRenderFilterMaxEntries). With `restrictToContent` only the
// classes that can hold `contentFlags` (bit 0 audio, bit 1 video); `extraFlag16` marks the
// entries; with a class list, mode kRenderFilterOnlyListed offers only those classes,
// kRenderFilterExcludeListed all but them. Returns the entry count (0: none, no filter).
constexpr int kRenderFilterMaxEntries = 200;
constexpr DWORD kRenderFilterOnlyListed = 1;
constexpr DWORD kRenderFilterExcludeListed = 2;
int RenderAs_BuildFilter(char** filter, DWORD* classes, DWORD contentFlags, BOOL restrictToContent, BOOL extraFlag16,
                         BOOL useClassList, const GUID* classIds, DWORD classCount, DWORD mode);
// The classes a 5.1 project renders to (WAV, AIFF, Wave64) and those of Export Loops.
extern const GUID kRenderSurroundClasses[3];
extern const GUID kRenderLoopClasses[5];
// One filter entry of a reader: "name (wildcard)|wildcard|" (the pattern not repeated when the
// name shows it already).
void RenderAs_ReaderFilter(IKwReadFileClass* reader, char* out, int size);

// Recent names in the settings (the sub key `listName` of the program's settings; setting 100
// the length, default 15, at most 300; strings 1000, 1001, ... newest first): `name` goes to
// the top, the names above its old place (or above the first empty slot) move one down. 1, or
// 0 when the sub key cannot be opened.
LONG KwAddMRUNames(const char* listName, const char* name);
// Up to `count` non-empty names of a list, newest first; their number.
LONG FileDlg_ReadMruNames(const char* listName, std::vector<std::string>* out, LONG count);
// A combo box refilled with a list.
void FileDlg_FillMruCombo(const char* listName, HWND combo);
// An existing folder added to a recent-folder list and the combo refilled; anything else is
// left out.
void RenderAs_AddRecentFolder(HWND combo, const char* listName, const char* path);

// Numbered file names (the model's RenderAs_MakeUniqueFileName): installed over the stand-in.
void RenderAs_InstallServices();

// Makes it the track properties' Save As question.
void RenderAs_InstallSaveMediaHook();

// Installs the Chopper's save dialog (the selection saved as a new file).
void RenderAs_InstallChopperHooks();
