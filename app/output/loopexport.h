// Saving loops for other programs: every loop track's loop written as a file of its own at
// each tempo (and, for loops with a root note, each key) the project's tempo map uses, through
// the loop read stream (app/render/loopstream.h) and the chosen file type's writer, as one
// modal background job under the job progress box. The files are named after the media with
// the tempo (and key) added. The collecting and the questions run on the UI thread; the
// writing on the background worker, each file into a temporary beside its target that
// replaces the target only when whole. The project's output format and the Export Loops
// dialog are the shell's (LoopExport_InstallShellHooks).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "app/project/model/modeltypes.h"
#include "app/render/bgjob.h"

struct IKwRenderFileClass;

constexpr HRESULT KWLOOPEXPORT_E_CANCELLED = static_cast<HRESULT>(0x8004E00C);
// The job's text: "Saving %s".
constexpr UINT kLoopExportJobText = 1851;

// What the Export Loops dialog chose: a file whose folder and extension the loops take, and
// the file type's writer with its template selected (a reference the command releases).
struct LoopExportTarget {
    char path[KW_NAME_MAX];
    IKwRenderFileClass* renderer;
    LONG templateIndex;
};
struct LoopExportShellHooks {
    // The project's output format and the Export Loops dialog. S_OK with the target filled;
    // otherwise no target (renderer null) and the command's result: the project saved instead
    // when it has nothing to render, the cancel, a target refused.
    HRESULT (*chooseTarget)(tKWPROJECT* project, LoopExportTarget* target);
    HWND (*owner)();  // the questions' owner
};
void LoopExport_InstallShellHooks(const LoopExportShellHooks* hooks);

// One version of a loop: tempo (microseconds a quarter), key (127 none) and the name suffix.
struct LoopExportTempoKey {
    DWORD tempo;
    LONG key;
    std::string suffix;
};
struct LoopExportFile {
    DWORD tempo;
    LONG key;
    std::string path;
};
struct LoopExportTrack {
    tKWTRACK* track;
    std::vector<LoopExportFile> files;
};
struct LoopExportTracks {
    std::vector<LoopExportTrack> tracks;
};

// The job record on the worker.
struct LoopExportJob : BackgroundJob {
    tKWPROJECT* project;
    LONG templateIndex;
    IKwRenderFileClass* renderer;  // held
    LoopExportTracks* list;        // owned; read-only once queued, freed at the completion
    LONG filesWritten;
    std::atomic<LONG> current;     // the file being written, counted over all tracks (-1 none)
};

// Command 50769.
HRESULT LoopExport_SaveTracksOrLoops(tKWPROJECT* project);
// The versions the tempo map uses, in order, each once: the tempo and key at tick 0, then each
// change (0 keeps the value before). With keys, a suffix " 120.000 BPM G" and one entry per
// tempo and key; without, " 120.000 BPM" and one entry per tempo.
HRESULT LoopExport_TempoKeyList(tKWPROJECT* project, std::vector<LoopExportTempoKey>* list, BOOL withKey);
// The loop tracks to save and their files in the target's folder with its extension: online,
// not muted, loop tracks, each media once. An existing file is replaced only when the user
// says so (yes, yes to all, no skips it, cancel abandons everything: KWLOOPEXPORT_E_CANCELLED).
HRESULT LoopExport_CollectTracks(tKWPROJECT* project, LoopExportTracks* tracks, const char* outputPath);
// Collects and queues the job; *queued tells whether the worker took it.
HRESULT LoopExport_QueueJob(tKWPROJECT* project, const LoopExportTarget* target, BOOL* queued);
HRESULT LoopExport_JobWork(BackgroundJob* job, LONG phase);
// "Saving" and the name of the file being written (the UI thread asks while the worker writes).
void LoopExport_JobText(BackgroundJob* job, char* buffer, int size);
// Writes one file (worker): a temporary beside the target renamed over it when whole; a
// cancel or failure leaves the target as it was and no temporary behind.
HRESULT LoopExport_WriteFile(LoopExportJob* job, tKWTRACK* track, const LoopExportFile* file);
// Whole percent of `done` files of `total` (0 for no files).
LONG LoopExport_Percent(LONG done, LONG total);
