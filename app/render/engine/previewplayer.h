// The preview player: one media file played through the engine's preview bus. The engine's
// callbacks open and close it and ask it for the preview bus's blocks; it pulls them through
// a stage chain of its own, like a track, that loops over the file. On the mixing thread the
// chain of new parameters comes from the chain builder, like a track's.
#pragma once

#include "app/render/mediastream.h"
#include "platform/mmreg.h"
#include "platform/types.h"

struct tKWPROJECT;
struct tKWTRACK;
struct tKWLOOPINFO;
struct tKWMIXERCLIENT;

// What a preview plays besides its stream, named by the client context's preview object: an
// event's track (its loop information, type, pitch and flags), or a media file with its loop
// information and kind. Without one the stream plays as it is recorded. The record must stay
// while the preview runs.
constexpr LONG KWPREVIEW_MEDIA_LOOP = 2;        // follows the project's tempo and key
constexpr LONG KWPREVIEW_MEDIA_BEATMAPPED = 3;  // follows the project's tempo
struct tKWPREVIEWSOURCE {
    tKWTRACK* track;              // null for a media file
    const tKWLOOPINFO* loopInfo;  // the file's (a loop's samples in memory); null: none
    LONG kind;                    // a media file's kind (KWPREVIEW_MEDIA_*; anything else plays as it is)
};

// The build arguments of the chain last built. A new block equal to the stored one, field
// for field, keeps the chain (blocks are zeroed before they are filled, so padding compares
// equal too).
struct tKWPREVIEWPARAMS {
    DWORD valid;
    DWORD spare0;
    ULONGLONG key;
    IKwReadAudioStream* stream;
    const tKWLOOPINFO* loopInfo;
    DWORD ioMode;
    DWORD spare1;
    LONGLONG startTime;   // 100 ns
    LONGLONG offsetTime;  // 100 ns
    double rate;
    double stretchValue;
    DWORD preset;
    DWORD wrap;
    WAVEFORMATEX format;
    DWORD requestClass;
};

// The preview lock; made and destroyed by the engine's start-up and shutdown.
void Preview_Startup();
void Preview_Shutdown();

// Opens the preview of `stream` (null: the preview stays silent). Records the project and the
// block format in the render context when it has no format yet. Answers 0.
LONG Preview_Start(tKWPROJECT* project, IKwReadAudioStream* stream, const WAVEFORMATEX* format, LONGLONG position);
// Closes the preview. Answers 0.
LONG Preview_Stop();
// Writes `frames` frames of the preview bus's block at preview position `position` into
// `buffer` in `format`; silence while no preview is open. Answers the frames written.
LONG Preview_Render(const WAVEFORMATEX* format, void* buffer, LONG frames, LONGLONG position);

// The chain arguments for the next read of the preview and the frames it may cover.
HRESULT Engine_ComputePreviewRate(tKWPROJECT* project, IKwReadAudioStream* stream, const WAVEFORMATEX* format,
                                  LONGLONG blockPosition, LONGLONG previewPosition, LONG frames,
                                  tKWMIXERCLIENT* client, tKWPREVIEWPARAMS* parametersOut, LONG* framesOut);

// Whether previews of beat-mapped files follow the project's key as well (a preference).
void Preview_SetBeatmappedFollowsKey(BOOL on);

// The chain builder's part (its thread): makes the chain a render on an audio thread asked
// for, and empties the one it left.
void Preview_BuildWanted();

// Whether a chain is open, and how many times it was built since the preview opened (tests).
BOOL Preview_IsOpen();
LONG Preview_BuildCount();
