// Beat detection behind the Beatmapper: the onset detector that turns a media file's audio into
// a sorted list of beats, the first downbeat and measure length estimates, the snapping of a
// measure's start and end to beats, and the refinement of the measure length over the whole
// file (measure extrapolation). The two long analyses run as background jobs; the estimates run
// on the UI thread once the worker is idle. Positions are sample frames of the media's first
// audio stream; the wizard's values are times in 100-ns units.
#pragma once

#include "app/project/model/modeltypes.h"

struct IKwReadAudioStream;
struct BackgroundJob;
struct tKWLIST;
struct tKWMEDIA;

// One detected beat. The level (the detector's peak in the onset window) is the beat's strength
// wherever beats are compared; it is kept in 64 bits as the detector signal of a full-scale
// float file does not fit 32.
struct BeatMapPoint {
    LONG position;    // frame of the zero crossing that begins the attack
    float rise;       // onset level / previous window's level (10 when that was 0)
    LONGLONG level;
};

// What the analysis reads and writes of the wizard's state. The offset pointers point to the
// same value: one is read as the value to snap, the other written as the offset.
struct BeatDetectContext {
    tKWLIST* beats;  // of BeatMapPoint; null until the first detection
    tKWMEDIA* media;
    LONGLONG* snapOffset;
    LONGLONG* offset;
    LONGLONG* measureLength;
};

// Sample rates under this are refused: the detector's windows would hold no frame.
constexpr DWORD KWBEAT_MIN_RATE = 8000;
// The detector's 2^31 scale level floor (about -60 dB of full scale).
constexpr LONGLONG KWBEAT_LEVEL_FLOOR = 2147483;

// Time (100 ns) to frames and back, rounding halves up; a rate of 0 gives 0.
LONGLONG BeatDetect_TimeToFrames(LONGLONG time, DWORD rate);
LONGLONG BeatDetect_FramesToTime(LONGLONG frames, DWORD rate);

// The beat list (created with its own lock) of a context, made when missing.
HRESULT BeatDetect_EnsureList(BeatDetectContext* context);
void BeatDetect_DestroyList(BeatDetectContext* context);

// Detects onsets in frames [start, start + count) of a stream and appends them to `beats`.
// `job` (may be null) gets progress as step `job->step` of `job->steps` and is polled for its
// cancel bit. E_FAIL for a rate under KWBEAT_MIN_RATE or an unknown format.
HRESULT BeatDetect_DetectRange(IKwReadAudioStream* reader, tKWLIST* beats, LONG start, LONG count,
                               BackgroundJob* job);
// The measure extrapolation over an open stream (the job's work): `mediaLength` in time.
HRESULT BeatDetect_Extrapolate(BeatDetectContext* context, IKwReadAudioStream* reader, LONGLONG mediaLength,
                               BackgroundJob* job);

// Queues "Detecting Beats" over [start, start + count) of the media's first audio stream:
// 1 when there is nothing to do, E_FAIL for offline media, no audio stream or a refused rate.
HRESULT BeatDetect_QueueDetect(BeatDetectContext* context, LONG start, LONG count);
// Queues "Extrapolating Measures".
HRESULT BeatDetect_QueueExtrapolate(BeatDetectContext* context);
// The background job's two routines (work and completion by phase) and their texts.
HRESULT BeatDetect_DetectJob(BackgroundJob* job, LONG phase);
// Asks the analysis jobs not completed yet to stop (other jobs of the worker run on); TRUE when
// there were any.
BOOL BeatDetect_CancelJobs();
HRESULT BeatDetect_ExtrapolateJob(BackgroundJob* job, LONG phase);

// The first downbeat estimate, stored into the offset; 0 without beats, audio or media.
LONGLONG BeatDetect_FindFirstDownbeat(BeatDetectContext* context);
// The measure length estimate: 1 when there was nothing to estimate from (length unchanged),
// E_FAIL / E_OUTOFMEMORY, else 0.
HRESULT BeatDetect_EstimateMeasureLength(BeatDetectContext* context);
// Snap the first measure's start / end to the nearest beat; the chosen beat's index or -1.
LONG BeatDetect_SnapDownbeat(BeatDetectContext* context);
LONG BeatDetect_SnapMeasureEnd(BeatDetectContext* context);
// The next range to detect in after the downbeat is confirmed: 1 with a range, 0 when none.
LONG BeatDetect_NextDetectWindow(BeatDetectContext* context, LONG* start, LONG* count);

// The stream under analysis (null when none): the media is not closed under a job.
tKWMEDIASTREAM* BeatDetect_StreamUnderAnalysis();
