// Waveform peaks of a media's audio streams: the sample reader a peak object reads a stream
// through, the background build of each stream's peak file, and the whole-media peak
// operations. Owns the peak objects and readers hung on the streams; not the peak file format
// (kernel peaks). Started on the UI thread; builds run on the background worker.
#pragma once

#include "app/project/media/media.h"

constexpr HRESULT KWMEDIA_E_NOPEAKSETTINGS = static_cast<HRESULT>(0x80004004);  // E_ABORT

// Starts the peak build of an audio stream. S_OK when a build was queued or nothing was to be
// done, 1 when an earlier build failed, an error when none could be started.
HRESULT Media_BuildPeaks(tKWMEDIASTREAM* stream);
// 1 when every usable audio stream has its peak object.
BOOL Media_ArePeaksReady(const tKWMEDIA* media);
// Asks running builds of the media to stop and waits for them.
void Media_StopPeakBuilds(tKWMEDIA* media);
BOOL Media_HasPeakBuild(const tKWMEDIA* media);
// Releases the peak objects (a temporary peak file goes with its object).
void Media_ReleasePeaks(tKWMEDIA* media);
// After a write that changed only the file's metadata: each peak file takes the media file's
// new date, so that the peaks stay valid instead of being built again. The first failure is
// returned; the other peak files are still done.
HRESULT Media_FlushPeaks(tKWMEDIA* media);
