// Track rendering for the engine's bus blocks: each audio track's timeline entries rendered
// through their stage chains into the track's render buffer, the track's effect chain run
// over the new frames, and the block of one bus filled from the buffers of the tracks that
// feed it. A track is rendered once per stream position however many buses read it. Mixing
// thread, under the project read lock taken by the caller.
#pragma once

#include <atomic>
#include <cstdint>

#include "app/render/engine/enginecb.h"
#include "app/render/engine/fxautomation.h"
#include "app/render/engine/trackbuffer.h"
#include "app/render/mediastream.h"
#include "app/render/surroundmix.h"

struct tKWTRACK;
struct tKWPROJECT;

// The continuation word's bit that makes an entry the second half of the entry before it: the
// other event of an overlap, playing over the same span, so that the two crossfade.
constexpr DWORD KWTIMELINE_SECONDHALF = 1u << 1;

// The build parameters of a stage chain; a chain is rebuilt only when they change.
struct ChainParams {
    IKwReadAudioStream* stream = nullptr;
    const tKWLOOPINFO* loopInfo = nullptr;
    LONG loopVersion = 0;  // the track's loopInfoVersion the chain was built from
    LONGLONG startTime = 0;
    double rateDivisor = 1.0;
    double stretchValue = 0.0;
    LONG preset = 0;
    BOOL wrap = FALSE;
    WAVEFORMATEX format{};
};

// The most effects a track's chain runs (and so the automation feeds it keeps).
constexpr LONG kTrackFxFeeds = 32;

// A reader block the track's read-ahead holds (one use of it), with its wanted bits.
struct ReadAheadEntry {
    tKWREADBLOCK* block;
    DWORD wanted;
    DWORD generation;  // of the reader the block came from
};
// The most blocks one track's read-ahead holds (the span of both halves of an overlap).
constexpr LONG kReadAheadBlocks = 64;

// A stage chain made ahead, off the audio threads, for an event about to play. Its state word
// hands it over: an audio thread asks for it (Wanted: the event and where it plays), the chain
// builder makes it (Ready: the chain and its parameters), the render that needs it swaps it in
// and leaves the chain it replaced (Retired) for the builder to free. Each state has one owner:
// the audio threads Free and Ready, the builder Wanted and Retired.
enum : LONG { KWPREP_FREE = 0, KWPREP_WANTED, KWPREP_READY, KWPREP_RETIRED };
struct PreparedChain {
    std::atomic<LONG> state{KWPREP_FREE};
    ULONGLONG key = 0;      // the event's identity
    LONGLONG position = 0;  // a timeline sample where it plays
    ChainParams params;
    AudioChain chain;
    HRESULT result = S_OK;  // the build's (a refused chain is handed over too, and reported)
};
constexpr LONG kPreparedChains = 4;

// What the engine keeps per audio track (hung on the track's render hook; freed with it).
struct TrackRenderState {
    TrackRenderBuffer buffer;
    AudioChain chains[2];
    ChainParams params[2];
    LONGLONG gapStart = -1;  // where the current gap began (stream position), -1 unknown
    LONGLONG tailEnd = -1;   // from where the track's output is known silent, -1 unknown
    BOOL resync = FALSE;     // the buffer is out of step: the next render discards it
    LONG resyncEpoch = 0;    // the render context's epoch this state last caught up with
    LONGLONG readAheadEnd = 0;
    ReadAheadEntry readAhead[kReadAheadBlocks]{};
    LONG readAheadCount = 0;
    // The whole pages of a loop held in memory that the reader was last asked to touch: a
    // block whose span lies inside them asks for nothing.
    uintptr_t touchedFrom = 0;
    uintptr_t touchedTo = 0;
    // Raised when the track's loop information was edited: the chains built from the old
    // information are rebuilt at the next render.
    LONG volatile loopInfoVersion = 0;
    // The latency-compensating path: the stream position up to which the buffer holds effects
    // output, and the frames fed into the effects whose output has not come out yet.
    LONGLONG fxOutputEnd = 0;
    LONGLONG fxLag = 0;
    // The track's effects run in the track's own graph (tKWTRACK::trackGraph) while playback
    // is prepared; without one (no effects, or none could be set up) the frames pass
    // unchanged.
    // The graph held back more than a second of audio (it never gives it back): it is left
    // out until it is set up again, and the track plays dry.
    BOOL fxBypassed = FALSE;
    // The automation feed of each effect of the graph, by its place in the chain.
    FxAutoFeed fxFeeds[kTrackFxFeeds]{};
    // The block being rendered: the track's level for the bus and whether it has audio
    // there (set by whichever render worker took the track).
    float blockLevel = 0.0f;
    LONG blockResult = 0;
    // Chains made ahead for the events the track is about to play.
    PreparedChain prepared[kPreparedChains];
    // Whether the block's track list found the buffer made. The mixing thread reads it for
    // every track and block; on a cache line of its own, which no render writes, it does not
    // pull the buffer's line away from the thread that renders the track.
    alignas(64) bool listed = false;
    TrackRenderState();
    ~TrackRenderState();
};

// The track's render state, made on first use (null without memory).
TrackRenderState* Track_GetRenderState(tKWTRACK* track);
// Frees the track's render state (the hook the model runs when the track is destroyed).
void Engine_FreeTrackRenderList(tKWTRACK* track);
// What a mixer reads of the track's render buffer at a stream position: the contiguous
// frames held from there, or none (before the buffer's first frame, firstFrame is that
// frame, so the driver plays silence up to it; past its end, silence to the block's end).
TrackRenderView Track_ViewAt(const TrackRenderState* state, LONGLONG position);
// Empties the track's chains, buffer and silence tracking for a new playback.
void Track_ResetRenderState(tKWTRACK* track, const WAVEFORMATEX* format, LONG capacityFrames);
// Keeps render states ready (buffers in the format, chains' source stages made) for tracks
// added while playing, so the mixing thread takes one instead of allocating (at the prepare);
// the shutdown frees those left.
void Engine_ReserveTrackStates(const WAVEFORMATEX* format, LONG capacityFrames);
void Engine_FreeSpareTrackStates();

// The chain builder's pass over the project (under its read lock, off the audio threads): the
// chains the tracks' renders asked for are made, those they left are freed, and the spare
// render states are made up again in the format. Whether it found anything to do.
bool Engine_BuildPreparedChains(tKWPROJECT* project, const WAVEFORMATEX* format, LONG capacityFrames);
// Frees the track's chains made ahead (playback over; no render and no builder pass runs).
void Engine_ResetPreparedChains(tKWTRACK* track);
// The chain builder's side of the block's track list: frees a list the mixing thread left,
// and makes a longer one (twice the tracks and 16 more) once a project of `tracks` tracks
// fills more than half of the list in use.
void Engine_GrowBlockTracks(RenderContext* context, LONG tracks);
// Frees a list handed over and not taken, or taken and not freed (no render and no builder
// pass runs).
void Engine_DropHandedTracks(RenderContext* context);

// 1 when the track has audio for stream positions [S, S + n) (timeline position T, in
// samples), 0 otherwise. With the render context's accommodateAsymmetricFilters the input is
// rendered ahead of the output by what the effects hold back, so that a chain with latency
// stays aligned with the timeline; a chain holding back more than a second is bypassed and
// counted in the mix state's fxStalls.
LONG Track_RenderForBus(RenderContext* context, MixState* state, tKWTRACK* track, LONGLONG timelinePosition,
                        LONGLONG busPosition, LONG frames, BOOL silent);

// The one place where a track's effect chain processes its freshly rendered frames in place
// (interleaved float of the mix format): through the track's graph when it has one, else the
// frames pass unchanged. Returns 1 when the output may hold sound, 0 when it is silent.
LONG Track_ProcessEffects(tKWTRACK* track, const WAVEFORMATEX* format, LONGLONG timelinePosition, float* buffer,
                          LONG frames, BOOL restart, BOOL inputSilent);

// Sets up (create) or takes down (!create) the track's effect graph for playback in the mix
// format: the track's own graph (the one the model and the mixer ask) made, its chain filled
// with the plug-ins in order with their bypass states, and started; taking it down stops and
// detaches it. Made here, off the mixing thread, so that processing neither allocates nor
// waits. A track without effects gets none (S_FALSE); a failure leaves the track without a
// graph, playing dry.
HRESULT Engine_SetupTrackGraph(tKWTRACK* track, const WAVEFORMATEX* format, BOOL create);

// Builds, off the mixing thread, the stage chains of the events playing at timeline sample p
// (at the prepare), so that the first blocks of play build none; a refused one is counted.
void Engine_PrebuildTrackChains(RenderContext* c, MixState* ms, tKWTRACK* t, LONGLONG p);

// Asks the reader for the media blocks the track will play over `frames` frames from
// timeline sample `position` (with the read-behind and read-ahead margins), so that they are
// read before the mixing thread needs them: blocks the track's list holds are marked wanted,
// the others requested and held. A loop held in memory has the pages its stretch rendering
// will read touched instead (with "Enable loop memory management").
void Engine_ReadAheadTrack(RenderContext* context, tKWTRACK* track, LONGLONG position, LONG frames);
// The read-ahead of every audio track for the span [position, position + frames) (mixing
// thread, under the project read lock): a track that feeds no bus is marked to resynchronise
// instead; afterwards every block no longer wanted is released.
void ReadAhead_Schedule(RenderContext* context, tKWPROJECT* project, LONGLONG position, LONG frames);
// Releases the blocks of the track's read-ahead list (making its render state when missing).
void ReadAhead_ResetTrack(tKWTRACK* track);

// Called around an edit of the track's loop information (under the project write lock). The
// stage chains keep copies of it, so the end of the edit has the track's chains rebuilt from
// the new information at its next render; the mixing thread neither waits nor stops.
void LoopInfo_BeginChange(tKWTRACK* track);
void LoopInfo_EndChange(tKWTRACK* track);

// The channel operations of a track's channel mode, in place on frames of the format.
enum : LONG {
    KWCHANOP_COPY_1_TO_2 = 1001,
    KWCHANOP_COPY_2_TO_1 = 1002,
    KWCHANOP_MUTE_1 = 1003,
    KWCHANOP_MUTE_2 = 1004,
    KWCHANOP_MONO = 1005,
    KWCHANOP_SWAP = 1006,
};
// E_INVALIDARG for another code; else the kernel operation's result.
HRESULT TrackChannel_Apply(LONG code, void* buffer, const WAVEFORMATEX* format, int frames);
// The operation's kind: 2 for muting one channel and for the swap, 1 for copying one channel
// onto the other and for mono, 0 for any other code.
LONG TrackChannel_Kind(LONG code);

// Takes the project's read lock for a block of `frames` frames on the mixing thread: waits for
// an edit that holds it a bounded time (the block's own time, 2 to 20 ms). False when the
// edit held on past that; the caller then renders without the project.
bool Engine_LockProjectForBlock(const RenderContext* context, tKWPROJECT* project, LONG frames);

// Fills a main, sub or master bus block (message 19) or an FX bus block (message 22) from
// the tracks. Returns the frame count, or -2 when nothing was mixed.
LONG Engine_RenderBusBlock(RenderContext* context, MixState* state, _tmixercb* record, LONG message, LONG busIndex,
                           BusProgress* progress, float* buffer, LONG frames, LONGLONG timelinePosition);
