// The program's side of the audio engine's pull model: start-up and shutdown of the
// process-wide rendering objects (render context, render state, asynchronous media reader,
// shared scratch block), the mixer callback that answers the engine's messages (prepare,
// unprepare, loop, pump, bus renders, bus output processing), and the bus mix callback. The
// engine knows nothing of projects; it reaches them only through these callbacks, which the
// project's mixer properties hand to the mixer.
#pragma once

#include "app/render/asyncreader.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/engine/mixer.h"
#include "platform/mmreg.h"
#include "platform/types.h"

struct tKWPROJECT;
struct tKWTRACK;

// How far one bus of the mixer has rendered since the prepare: its stream position.
struct BusProgress {
    ULONGLONG framesDone;
    LONG blocksWithData;
    LONG hadData;
    LONG finished;
    // The bus's last block (stereo, made at the prepare for KWENGINE_HELD_FRAMES frames): a
    // block that cannot take the project's lock plays it back from its end, fading out, and
    // the block after that fades in, so a skipped block is never a cut to silence.
    float* held;
    LONG heldFrames;
    LONG fadeIn;
};
constexpr LONG KWENGINE_HELD_FRAMES = 8192;

struct RenderContext {
    DWORD ownerThreadId;  // nothing assigns it: 0 while a context exists
    LONG prepared;
    LONGLONG startPosition;
    ULONGLONG renderedFrames;  // frames rendered for bus 0 since the prepare
    tKWPROJECT* project;
    WAVEFORMATEX* format;  // &mixFormat once prepared
    // The tracks' format: the block format, two channels (tracks render in stereo; a
    // surround master places them on its speaker pairs).
    WAVEFORMATEX mixFormat;
    WAVEFORMATEX monoFormat;
    WAVEFORMATEX blockFormat;  // the engine's block format (more channels on a surround mixer)
    // The loop as the mixing thread and the render workers read it: while prepared, only the
    // mixing thread writes it.
    _tag_looppoint loopPoint;
    LONG loopActive;
    LONG loopSuspended;
    // A loop change made while playing, handed over: the thread that makes it copies it into
    // the pending record while it holds loopHandoff and counts loopPendingSeq on; the mixing
    // thread takes it at its next block when the word is free, never waiting for it.
    LONG loopHandoff;
    LONG loopPendingSeq;
    LONG loopTakenSeq;
    _tag_looppoint pendingLoop;
    LONG pendingLoopActive;
    LONG accommodateAsymmetricFilters;
    LONG mixerType;
    // The bus progress table: master slots, main and sub buses, FX buses.
    BusProgress* masterSlots;
    LONG masterCount;
    BusProgress* buses;
    LONG busCount;
    BusProgress* fxBuses;
    LONG fxCount;
    // Raised when a block could not take the project's lock: every track resynchronises at
    // its next render.
    volatile LONG resyncEpoch;
    // A render to a file: blocks wait for the media reader instead of playing silence.
    LONG renderToFile;
    // Stereo scratch of scratchFrames frames each, made at the prepare: a speaker pair's mix
    // before it goes to its channels, and the second buffer of two-stage track mixes.
    float* pairScratch;
    float* secondScratch;
    LONG scratchFrames;
    // The tracks of the block being rendered (the render workers' job list), made at the
    // prepare for twice the project's tracks and 16 more. As tracks are added while playing,
    // the chain builder makes a longer list before it is needed and hands it over by a state
    // word (Engine_GrowBlockTracks): Ready when made, Retired once the mixing thread swapped it
    // in and left the old list in its place for the builder to free.
    tKWTRACK** blockTracks;
    LONG blockTrackCapacity;
    LONG tracksHandoff;
    tKWTRACK** handedTracks;
    LONG handedTrackCapacity;
    // The block's tracks are mixed in fixed groups of consecutive tracks (Engine_MixGroupSize),
    // each group into a stereo buffer of its own, and the groups' sums are added in group
    // order: the same sums whichever thread mixes a group. groupScratchFrames stereo frames in
    // all, shared out among the block's groups; a flag per group says whether it mixed sound.
    float* groupScratch;
    LONG groupScratchFrames;
    LONG* groupMixed;
    LONG groupCapacity;
    // A block mixed in one piece renders one job per track: each group's count of tracks still
    // to render, on a cache line of its own (KWGROUP_PENDING_STRIDE words apart), for up to
    // groupPendingCount groups. The thread that renders a group's last track mixes the group
    // and marks it KWGROUP_SUMMED, so the mixing thread adds the groups' sums in order while
    // the later groups still render.
    LONG* groupPending;
    LONG groupPendingCount;
};
constexpr LONG KWGROUP_PENDING_STRIDE = 16;
constexpr LONG KWGROUP_SUMMED = -1;

// Tracks per group of the bus mix (RenderContext::groupScratch) for a block of `tracks`
// tracks: one for up to 31 tracks, so that a few heavy tracks still spread over the render
// threads, then up to four, so that adding the groups' sums stays a small share of the
// mixing thread's work. It depends on the track count alone, never on the threads.
inline LONG Engine_MixGroupSize(LONG tracks) {
    return tracks < 32 ? 1 : tracks < 48 ? 2 : tracks < 64 ? 3 : 4;
}

struct MixState {
    LONGLONG blockCount;         // pump messages since the prepare
    volatile LONG mediaShortage; // blocks of media that were not there in time (counted)
    LONG writeFault;             // a take write failed
    volatile LONG resyncs;       // blocks skipped for want of the project lock (played faded out)
    volatile LONG lockWaits;     // blocks that waited for an edit to let go of the project lock
    volatile LONG fxStalls;      // track effect chains bypassed for never giving their audio back
    volatile LONG unplayable;    // events whose media the renderer refused (counted per refusal)
};

// The mixer client context (its first word is the project being played; the preview
// fields are the preview player's; the take fields are set by the transport front end when it
// starts a recording and read by the record callback).
struct tKWMIXERCLIENT {
    tKWPROJECT* project;
    void* previewStream;
    void* previewObject;
    LONGLONG start;           // where the play or the take starts (100 ns)
    char takePath[MAX_PATH];  // the take's file
    LONG channelMode;         // what the take keeps: 0 both channels, 1 the left, 2 the right
    LONG takeStarted;         // the take's file was started for this recording
};

// The preferences the rendering reads (from the program's preference record).
struct tKWENGINEPREFS {
    LONG prebufferSamples = 44100;     // "Amount to prebuffer on playback start"
    LONG trackBufferFrames = 23148;    // "Track Buffer Initial Size"
    LONG stretchPreset = 2;            // "Default time stretch mode"
    LONG readBehindSamples = 11025;    // "playback disk read behind samples"
    LONG readAheadSamples = 65536;     // "playback disk read ahead samples"
    // "Accommodate asymmetric DX filters": tracks render through the latency-compensating
    // path, which keeps effects with latency aligned with the timeline.
    LONG accommodateAsymmetric = 1;
    tKWREADERSETTINGS reader;          // the asynchronous reader's
    // Threads that render a block's tracks, the mixing thread included.
    LONG renderThreads = 1;
    // The longest the play preparation waits for its first reads: a medium that never
    // answers then plays as counted silence instead of holding the program's start of play.
    DWORD prepareWaitMs = 10000;
    // The longest a seek while playing waits for its first reads (about one block): the seek
    // returns to the user's thread and the reads go on on the reader's.
    DWORD seekWaitMs = 10;
    // The longest a block waits for an edit that holds the project's lock; 0: the block's own
    // time, 2 to 20 ms.
    DWORD blockLockWaitMs = 0;
    LONG loopMemoryManagement = 1;       // "Enable loop memory management"
    LONGLONG playbackBufferTime = 3500000;  // setting 10059: a track graph's buffer (100-ns)
    // "Reset FPU Paranoia": the floating-point unit is reset before the program calls
    // plug-in code, which may have left its own rounding or exception masks behind.
    LONG resetFpuParanoia = 1;
};
tKWENGINEPREFS& Engine_Prefs();
// The floating-point reset before a call into plug-in code, when "Reset FPU Paranoia" is on.
void Engine_ResetFpu();

constexpr DWORD KWENGINE_SCRATCH_BYTES = 1582656;

HRESULT Engine_Startup();
void Engine_Shutdown();
HRESULT Engine_AcquireScratch();
void Engine_ReleaseScratch();
// The shared scratch block's 16-byte aligned pointer (null while nobody holds it).
void* Engine_GetScratch();
// Engine_GetRenderThreadId and Engine_GetActiveGraphContext (engine_services.h) answer from
// the render context through the table this library installs.
LONG Engine_GetPreviewFault();
// Unprepares the render context after the transport stopped.
void Engine_OnPlaybackStopped();
// The transport front end's hooks for a tempo change during playback and for a stop after a
// take: nothing to do on this side (the transport's own restart reprepares playback), 0.
LONG Engine_OnTempoChangeHook();
LONG Engine_OnStopHook(tKWPROJECT* project);
// After a change of the reader preferences: the reader is made again with them. Refused
// (KWE_NOCHANGE) while playback is prepared, whose chains hold the reader's blocks.
HRESULT AsyncRead_Restart();
// The process-wide objects (null before start-up), for the transport front end and tests.
RenderContext* Engine_GetRenderContext();
MixState* Engine_GetMixState();
tKWMIXERCLIENT* Engine_GetClientContext();

// What the recording side renders for the engine. The record module sits above the engine
// and installs these when it is linked; without them the metronome stays silent.
struct tKWENGINERECORDHOOKS {
    HRESULT (*createMetronome)();
    void (*destroyMetronome)();
    // Clicks for the block (frames, or -2 for silence); loop: the play loop while it is on.
    LONG(*renderMetronome)
    (LONGLONG position, void* buffer, LONG frames, const WAVEFORMATEX* format, const _tag_looppoint* loop);
    // The clicks made for the play's format at its prepare (off the mixing thread).
    void (*prepareMetronome)(const WAVEFORMATEX* format);
};
void Engine_InstallRecordHooks(const tKWENGINERECORDHOOKS* hooks);

// The mixer callback and the bus mix callback of the project's mixer properties.
LONG Engine_MixerCallback(_tmixercb* record, LONG message, void* context, ULONG_PTR userValue, void* buffer,
                          LONG frames, LONGLONG position);
LONG Engine_MixBusCallback(_tmixercb* record, const WAVEFORMATEX* destFormat, void* destination,
                           const WAVEFORMATEX* srcFormat, const void* source, LONG frames, const double* pan,
                           const double* gains, LONG stage, LONG panMode, LONG reserved);

// Prepare and unprepare of the render context around a playback (also run by the start,
// seek and stop messages).
HRESULT Engine_Prepare(tKWPROJECT* project, IKWMixer* mixer, const WAVEFORMATEX* format, LONGLONG position);
void Engine_Unprepare();

// Installs the engine side's answers to the model (app/project/model/engine_services.h); the
// program's start-up and the tests that need them call it.
void EngineCallbacks_InstallServices();
