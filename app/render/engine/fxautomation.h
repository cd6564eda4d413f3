// Effect parameter automation of a track's effects run in its track graph: the callback the
// engine installs on every track graph turns the track's effect-parameter envelopes (points in
// ticks) into envelope segments on each plug-in's stream time, added just before the audio
// that needs them and flushed once used up, when the envelope changed, or when the stream
// stops or jumps. A pass through the play loop moves the feed's offset between the plug-in's
// stream time and the project's timeline.
// Attach and detach come on the thread that builds or tears down the chain; the time
// announcements on the thread that processes it (the mixing thread). Envelopes are read under
// the project's read lock, which the mixing thread only ever tries.
#pragma once

#include "app/trackview/envelopes/envelope.h"
#include "kernel/engine/enginetypes.h"
#include "kernel/plugins/dshow.h"
#include "kernel/plugins/fxnode.h"

struct tKWTRACK;
struct tKWTRACKFX;
class FxAutoUiCallback;

// The feed state of one parameter.
struct FxAutoParamCursor {
    LONGLONG flushStart;  // stream times bounding what may still be queued in the plug-in
    LONGLONG flushEnd;
    LONG envelopeIndex;  // where the parameter's envelope was last found in the set, -1 none
    BOOL hasSegments;    // segments were added since the last full flush
    BOOL open;           // the last segment added reaches beyond the range fed last
    MP_ENVELOPE_SEGMENT segment;
    MP_ENVELOPE_SEGMENT handOver;  // the copy given to the plug-in
    LONG lastPoint;                // the point the last segment started at, -1 none
    MP_PARAMINFO info;
};

// The automation state of one effect of a track's chain.
struct FxAutoFeed {
    FxAutoParamCursor* cursors;  // one per parameter, in parameter order; null when not built
    LONG cursorCount;
    LONG cursorCapacity;  // cursors allocated
    LONGLONG offset;  // stream time = timeline time + offset (100-ns)
    BOOL loopArmed;   // the stream has entered the loop region
    LONG fxIndex;
    const EnvelopeSet* envelopes;
    CLSID classId;
    // The parameter-change callback object registered on the plug-in (one reference), or null.
    // A track FX's object is its chain entry's; the feed of the FX in the running graph holds a
    // reference of its own so that building it registers no second one.
    FxAutoUiCallback* uiCallback;
};

// Envelope curve code to segment curve type.
DWORD FxAuto_MapCurve(LONG curve);

// Appends the cursor of the next parameter (its index the cursor count) with its description,
// its envelope looked up; the list grows when full.
HRESULT FxAuto_AddParamCursor(FxAutoFeed* feed, const MP_PARAMINFO& info);
// The envelope of the feed's effect's parameter p (not marked for removal): the cursor's cached
// index first, then the set from the start; the cache takes the index found, or -1.
const Envelope* FxAuto_FindParamEnvelope(const FxAutoFeed* feed, FxAutoParamCursor* cursor, LONG p);
// Feeds parameter p over the timeline range [start, end): takes back the segments that lie
// wholly before the open one (all of them after an edit) and adds those the range reaches.
HRESULT FxAuto_FeedParam(FxAutoFeed* feed, FxAutoParamCursor* cursor, LONG p, IMediaParams* params, LONGLONG start,
                         LONGLONG end);

// Builds the feed of the effect at `fxIndex` (a cursor per parameter the plug-in reports),
// then registers the parameter-change callback when the feed has none yet (that result is not
// used: a plug-in without the registration interface is fed all the same).
HRESULT FxAuto_BuildFeed(FxAutoFeed* feed, LONG fxIndex, REFCLSID classId, IMediaParamInfo* info,
                         IMediaParams* params, const EnvelopeSet* envelopes);

// Registers a new parameter-change callback object with the plug-in and keeps it in the feed:
// 1 when the feed has one already, the plug-in's failure when it has no registration
// interface, else the registration's result.
HRESULT FxAuto_AttachUiCallback(FxAutoFeed* feed, IMediaParams* params);
// Unregisters the feed's object with the plug-in (when the plug-in still answers) and lets it
// go; 1.
LONG FxAuto_DetachUiCallback(FxAutoFeed* feed, IMediaParams* params);
// A track FX entry's object is registered and unregistered through the project model's
// FxAuto_AttachTrackFxUiCallback and FxAuto_DetachTrackFx (plugin_services.h), which this
// library answers.
// Lets the feed's reference to its object go without unregistering it (the feed of a graph's
// FX, whose object the chain entry registered).
void FxAuto_DropUiCallback(FxAutoFeed* feed);
// Drops the cursors without flushing anything in the plug-in; 0.
LONG FxAuto_FreeFeedCursors(FxAutoFeed* feed);
// Takes back every queued segment and clears the cursors; 0.
LONG FxAuto_FlushFeed(FxAutoFeed* feed, IMediaParams* params);
// Flushes, sets the offset to -amount and feeds the timeline range [t + amount, t + amount +
// length). The last cursor's result, 1 without cursors.
HRESULT FxAuto_ResetFeed(FxAutoFeed* feed, IMediaParams* params, LONGLONG t, LONGLONG length, LONGLONG amount);
// Feeds the stream range [t, t + length).
HRESULT FxAuto_FeedStreamRange(FxAutoFeed* feed, IMediaParams* params, LONGLONG t, LONGLONG length);
// Feeds the timeline range [start, end) to every parameter; the last result (0 without).
HRESULT FxAuto_FeedRange(FxAutoFeed* feed, IMediaParams* params, LONGLONG start, LONGLONG end);
// Loop handling on the stream: once the stream has entered the loop, a stream time reaching
// the loop end maps back to the loop start (loop times quantised to samples of `rate`).
void FxAuto_AdjustForLoop(FxAutoFeed* feed, const _tag_looppoint& loop, LONGLONG t, DWORD rate);

// Loop handling on the program's own render path, where `position` is timeline time (the
// offset is not subtracted): the stream keeps running forward by one loop length per pass.
void FxAuto_AdjustForLoopAtPosition(FxAutoFeed* feed, const _tag_looppoint& loop, LONGLONG position, DWORD rate);

// The track FX the program renders itself (not in a track graph). The feed is the track's
// render state's slot for the FX index; null without a state or with the index out of range.
FxAutoFeed* FxAuto_GetTrackFxFeed(tKWTRACK* track, LONG fxIndex);
// Builds the feed of the entry (the entry's callback object shared, no second registration)
// when it has both automation interfaces; else 1. Allocates: call it when the entry becomes
// active, outside the real-time work.
HRESULT FxAuto_InitTrackFxFeed(tKWTRACK* track, tKWTRACKFX* entry, LONG fxIndex);
// Feeds the block [position, position + count) samples at `rate` (1 when the entry lacks an
// interface). With `reset` the feed restarts there: the plug-in's time counts from the block's
// start, and the first range fed is the block itself. Otherwise the loop is followed (when
// given) and the block's timeline range fed. No allocation: the mixing thread may call it.
HRESULT FxAuto_PrepareTrackFxFeed(tKWTRACK* track, tKWTRACKFX* entry, LONG fxIndex, LONGLONG position,
                                  LONG count, DWORD rate, const _tag_looppoint* loop, BOOL reset);
// Takes back what is queued in the plug-in and frees the cursors; 0, or 1 when the entry lacks
// an interface.
HRESULT FxAuto_ClearTrackFxFeed(tKWTRACK* track, tKWTRACKFX* entry, LONG fxIndex);

// The automation callback of track graphs; the context is the track.
LONG FxAuto_TrackGraphCallback(IKWGraphBuilder* graph, DWORD code, void* context, LONG fxIndex, IMediaParams* params,
                               IMediaParamInfo* info, DWORD word1, DWORD word2, DWORD word3, DWORD word4, DWORD word5);

// Installs the automation feed's table (FxAutoServices_Install); the program's start-up and the
// tests that need it call it.
void FxAutomation_InstallServices();
