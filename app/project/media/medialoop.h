// Loop information of a media's first audio stream (the loop chunk head and stretch marker
// set read from the file), the track type it decides or suggests, the loop record it fills for
// a track type, and writing it back into the file. Owns the copies kept on the stream; not the
// loop chunk format (the renderer's loop chunk code). UI thread and worker, under the project
// writer lock.
#pragma once

#include "app/project/media/media.h"

constexpr LONG KWMEDIA_TYPE_LOOP = 0;
constexpr LONG KWMEDIA_TYPE_ONESHOT = 1;
constexpr LONG KWMEDIA_TYPE_BEATMAPPED = 2;
constexpr LONG KWMEDIA_TYPE_MIDI = 3;

// Reads the loop chunk head and the stretch marker set into the first audio stream. S_OK when
// read, S_FALSE when the file has no loop chunk (its valid flag clear), an error when the file
// is unreadable.
HRESULT Media_ReadLoopInfo(tKWMEDIA* media);
// The type the loop information gives; without it the type its length suggests
// (Media_GetSuggestedTrackType), and *noLoopInfo set. Every open and preview decides by it.
HRESULT Media_GetDefaultTrackType(const tKWMEDIA* media, LONG* type, BOOL* noLoopInfo);
// The type suggested for media without loop information, from its length.
HRESULT Media_GetSuggestedTrackType(const tKWMEDIA* media, LONG* type);
// Fills a loop record for a track of the type (loop, one-shot, beat-mapped) from the first
// audio stream: the stored head validated against the stream's length (or, without one, the
// beats the length suggests), turned into the type's kind, and a copy of the stored stretch
// markers (detection defaults without them). The record's old slices and marker lists are
// freed and it takes a new id; its sample data fields stay. Nothing changes on a failure.
HRESULT Media_GetLoopInfoForType(const tKWMEDIA* media, tKWLOOPINFO* info, LONG trackType);
// Writes the loop head and the stretch marker set (none when null) into the media file through
// the reader's file-format object, with the media's file closed meanwhile; proxies and peaks
// that were in order are kept, and the media is opened again and its loop information re-read.
// 0x8004E016 when the format cannot carry loop information.
HRESULT Media_SaveLoopInfo(tKWMEDIA* media, const tKWLOOPCHUNK* head, const tKWSTRETCHMARKERS* set);

// What a preview of the media follows, from the loop information read from the file: *kind
// 2 for a loop (the project's tempo and key), 3 for a beat-mapped file (the project's tempo),
// 0 for anything else; info gets the loop record of that type. A loop is rendered from its
// samples in memory: the media's memory copy (loaded when missing) stays locked in *samples,
// which info->data points at, until Media_EndPreview.
HRESULT Media_DescribePreview(tKWMEDIA* media, tKWLOOPINFO* info, void** samples, LONG* kind);
// Lets go of the samples Media_DescribePreview locked.
void Media_EndPreview(tKWMEDIA* media, void** samples);
