// Rendering the project to media files: File > Render As and Render to New Track. The set-up
// (RenderSetup, renderdlg.h) becomes a render job with one output file per run; the job runs on
// the background worker, pulling the engine's bus render streams through the chosen type's
// writer into a temporary file beside the target, which replaces the target only after a good
// close. Each file's render session is opened and closed on the UI thread (the job's UI steps);
// the audio is written on the worker. The progress dialog (renderprogress.cpp) follows the job.
// UI thread, except Render_WriteFile and the progress sink (worker).
#pragma once

#include <string>
#include <vector>

#include "app/project/media/videolist.h"
#include "app/render/bgjob.h"
#include "app/render/loopinfo.h"
#include "app/shell/renderdlg.h"
#include "kernel/media/chunks/summary.h"

struct IKwReadAudioStream;
struct IKwRenderVideoStream;
class RenderMetaSource;

// Results of the render commands.
constexpr HRESULT KWRENDER_S_NOTHING = static_cast<HRESULT>(0x0004E001);      // no audio or video to render
constexpr HRESULT KWRENDER_E_CANCELLED = static_cast<HRESULT>(0x8004E00C);    // the user cancelled
constexpr HRESULT KWRENDER_E_NAMEINPOOL = static_cast<HRESULT>(0x8004E051);  // the project uses a file of that name

// Content flags of a set-up.
constexpr DWORD KWRENDER_CONTENT_BASE = 0x10;
constexpr DWORD KWRENDER_CONTENT_AUDIO = 0x1;
constexpr DWORD KWRENDER_CONTENT_VIDEO = 0x2;
constexpr DWORD KWRENDER_CONTENT_MIDIOUT = 0x4;  // a MIDI track plays to a port that is not an audio bus

// One file a job writes.
struct RenderOutputFile {
    LONG index = 0;
    BOOL empty = FALSE;        // its bus is silent: dropped
    std::string path;          // the target
    std::string temp;          // written here, renamed over the target after a good close
    DWORD channelFlags = 3;    // the engine's channel selection
    LONG bus = -1;             // -1 the whole mix, 0 the master, n sub bus n - 1
    std::string streamName;    // "Audio Stream:..."
    IKwReadAudioStream* stream = nullptr;
    IKwRenderVideoStream* video = nullptr;  // the project video (the first file of a type that writes video)
    RenderMetaSource* meta = nullptr;
};

// One render, built from a set-up and owned by its background job.
struct RenderJob {
    DWORD streams = 0;
    IKwRenderFileClass* renderer = nullptr;  // held
    std::string path, folder, base, ext;     // folder ends with '/'; ext with its dot
    WAVEFORMATEX format{};                   // what the files are written in
    BOOL hasFormat = FALSE;
    std::vector<RenderOutputFile> files;
    std::vector<std::string> kept;           // written files kept for opening
    LONGLONG start = 0, length = 0, end = 0; // 100 ns
    LONGLONG lengthSamples = 0;
    LONGLONG startTicks = 0, lengthTicks = 0;
    BOOL loopRegionOnly = FALSE, includeMarkers = TRUE, openResults = FALSE;
    BOOL givenRange = FALSE;                 // a request's range: start and length as given
    BOOL hasLoopInfo = FALSE;
    tKWLOOPCHUNK loop{};
    LONG mixerType = 1;
    BOOL surround = FALSE;
    // The picture the template writes (Render_SetupStreams): frame size and pixel type, frame
    // rate and pixel aspect; 0 takes the project video's own. The set-up's video options.
    LONG videoWidth = 0, videoHeight = 0, videoPixelType = 0;
    double videoRate = 0, videoAspect = 0;
    BOOL videoResizeFast = TRUE, videoStretch = FALSE;
    // The project's active video entry as it was before the render gave it the template's
    // picture; put back by Render_RestoreVideo (also from Render_FreeJob, whatever ended the job).
    tKWPROJECT* videoProject = nullptr;
    LONG videoIndex = -1;
    BOOL videoChanged = FALSE;
    tKWVIDEOENTRYFORMAT savedVideo{};
    // The files' sessions (UI steps) and the worker's state.
    enum Step { kPrepare, kWrite, kFinishFile, kDone } step = kPrepare;
    BOOL uiStepPending = FALSE;
    HRESULT writeResult = S_OK;
    BOOL sessionOpen = FALSE;
    size_t current = 0;
};

// The job record queued on the background worker.
struct RenderJobRecord : BackgroundJob {
    tKWPROJECT* project;
    RenderJob* render;
    LONG filesWritten;
    BOOL showOpenPlay;      // the results are not opened into the project
    BOOL finished;          // the progress dialog was told the render is complete
    BOOL countsLowered;     // the busy counts are lowered exactly once
    BOOL cleanedUp;
    HWND progress;          // the progress dialog while it exists
    // A render request (Render_QueueRequest): set up on the UI thread at its first step.
    BOOL requestPending;
    char requestType[260];      // the renderer class's name
    char requestTemplate[260];  // the template's name (exact)
    LONGLONG requestStart, requestLength;
    _summarylisttag requestSummary;  // set into the project's summary at the first step
};

// A render another part of the program asks for (the publishing host): the output file, the
// file type by its renderer class's name ("Wave" or "Wave (*.wav)"), the template by its exact
// name, the range (both 0: the whole project) and summary texts for the project and the file.
struct RenderRequest {
    char path[KW_NAME_MAX];
    char fileType[260];
    char templateName[260];
    LONGLONG start, length;     // 100 ns
    _summarylisttag summary;    // moved into the job (left empty)
};

// The set-up's video format record: size 64, format id -1, the frame size, pixel type and
// rate (1.0 when not positive), the rest 0.
void Render_InitVideoFormat(RenderVideoFormat* record, LONG width, LONG height, LONG pixelType, double frameRate);

// The set-up's output format from the project: content flags, mixer type and formats.
// KWRENDER_S_NOTHING when the project has neither audio nor video to render.
HRESULT Render_GetOutputFormat(tKWPROJECT* project, RenderSetup* setup);
// `to` as `from` with its output format recomputed (a reference on the template is taken).
HRESULT Render_CopySetup(tKWPROJECT* project, RenderSetup* to, const RenderSetup* from);

// Commands 40105 and 42900.
HRESULT Render_RenderAs(tKWPROJECT* project);
HRESULT Render_ToNewTrack(tKWPROJECT* project, LONG unused, DWORD dialogFlags);
// Renders the set-up as one job (its writer moves into the job).
HRESULT Render_Start(tKWPROJECT* project, RenderSetup* setup);
// One job per track (MIDI tracks and tracks muted at the start skipped), each waited for; every
// track's mute, solo and effective-mute bits are back as they were afterwards.
HRESULT Render_RenderEachTrack(tKWPROJECT* project, RenderSetup* setup);
// Queues a request; the job takes the current project, its type and template at its first
// step on the UI thread. The request's summary moves into the job. E_POINTER, E_OUTOFMEMORY
// or the queueing's failure (the counts raised for it lowered again).
HRESULT Render_QueueRequest(RenderRequest* request);
// A request's job from the output path, the file type's name (empty: the first type that writes
// the path's extension), the template's exact name (empty: the type's first template) and
// the range (either positive: only that range, as the loop region is rendered): the project's
// output format, the type's writer with that template, markers included, results not opened.
// The output format's failure or KWRENDER_S_NOTHING, E_FAIL for an unknown type or template.
HRESULT Render_SetupFromTemplate(RenderJob* job, tKWPROJECT* project, const char* outputPath, const char* fileTypeName,
                                 const char* templateName, LONGLONG start, LONGLONG length);

// The job's formats and output files from the set-up (its writer moves into the job).
HRESULT Render_SetupStreams(tKWPROJECT* project, RenderSetup* setup, RenderJob* job);
// The range and loop information, then the job queued (it then belongs to the worker).
// `simple`: the per-track form (loop information only when the results are opened).
HRESULT Render_QueueJob(tKWPROJECT* project, RenderJob* job, BOOL simple);
inline HRESULT Render_QueueJobSimple(tKWPROJECT* project, RenderJob* job) {
    return Render_QueueJob(project, job, TRUE);
}
// Frees the job; its video streams are released first and the project video restored.
void Render_FreeJob(RenderJob* job);

// The render video stream of output file `file` (the first file of a type that writes video):
// the project's active video entry, kept in the job, takes the template's frame size, pixel
// type and rate (with fast resizing a pixel aspect that keeps the picture's shape; full frames,
// not the preview's reduced ones), and the stream serves the job's range of frames at that
// rate; the Video pane is laid out for the render. S_OK without video to write.
HRESULT Render_CreateVideoStreams(tKWPROJECT* project, RenderJob* job, RenderOutputFile* file);
// Puts the active video entry back as it was before Render_CreateVideoStreams and lays the
// Video pane out again. Nothing when the render did not change it. UI thread.
void Render_RestoreVideo(RenderJob* job);

// The loop information of a rendered range: a one-shot up to `oneShotMs`, a loop of whole
// quarter notes below `loopMs` (beats and tempo from the range), else a one-shot when the tempo
// changes inside the range, else beat-mapped at the tempo at its start.
void Render_ClassifyLoop(const KwTrel_TempoMap* map, LONGLONG startTicks, LONGLONG lengthTicks, LONGLONG length,
                         LONG oneShotMs, LONG loopMs, tKWLOOPCHUNK* out);
// The per-track form: a loop of whole beats (truncated beat count) for a positive range of at
// most 60 s; FALSE (no loop information) otherwise.
BOOL Render_SimpleLoop(const KwTrel_TempoMap* map, LONGLONG startTicks, LONGLONG lengthTicks, LONGLONG length,
                       tKWLOOPCHUNK* out);

// The job's work (phase 0 on the worker, 1 on the UI thread) and its text.
HRESULT Render_JobWork(BackgroundJob* job, LONG phase);
void Render_JobText(BackgroundJob* job, char* buffer, int size);
// Writes one output file on the worker: the stream pulled through the job's writer into the
// file's temporary, closed, its metadata written, renamed over the target. Cancel (through the
// job's cancel bit) and every failure leave the target as it was and no temporary behind.
HRESULT Render_WriteFile(RenderJobRecord* record, RenderOutputFile* file);
// The overall percent of a job: file `written` of `count` at `done` of `total` frames.
LONG Render_OverallPercent(LONG written, LONG count, ULONGLONG done, ULONGLONG total);

void Render_InitWaveFormat(WAVEFORMATEX* format, WORD tag, DWORD rate, WORD bits, WORD channels);
LONGLONG Render_SamplesToNanos(LONGLONG samples, DWORD rate);
LONGLONG Render_NanosToSamples(LONGLONG time, DWORD rate);

// The name of output file `index` of a multi-file render: 5.1 channel names by mask ("Channel
// %d" beyond the six single-channel masks), else the bus's label with "Left"/"Right" for masks
// 1 and 2.
std::string Render_StreamName(BOOL surround, DWORD mask, const std::string& busLabel, LONG index);
// The file name of track `index` in an each-track render: the folder, then "Track %02d " and the
// media's base name made a valid file name, then the extension.
std::string Render_TrackFileName(const std::string& folder, LONG index, const char* mediaName, const std::string& ext);

// Saving loops for other programs and the job progress box get the project's output format,
// the Export Loops dialog and the frame (loopexportshell.cpp).
void LoopExportShell_Install();

// The progress dialog (renderprogress.cpp): the job's notify callback, the window of a render
// job's dialog (null for other jobs), and the estimate of the time left.
void Render_ProgressNotify(void* worker, BackgroundJob* job, UINT code);
INT_PTR CALLBACK Render_ProgressDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
HWND Render_GetJobProgressWindow(BackgroundJob* job);
void Render_ProgressUpdate(HWND dialog, RenderJobRecord* job);
// Remaining time (100 ns) of a job at overall fraction f after `elapsed`, `atChange` being the
// elapsed time when the job percent last changed.
LONGLONG Render_EstimateRemaining(double fraction, LONGLONG elapsed, LONGLONG atChange);
// Completion: the dialog shows the buttons and waits until closed (Close, Open Folder, Play).
constexpr UINT kRenderMsgComplete = 8041;
LONG_PTR Render_RunCompletionDialog(RenderJobRecord* job);
// The last rendered file (for the publishing host) and the media folder.
const char* Render_GetLastRenderedFile();
