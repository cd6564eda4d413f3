// The track view's clip data and edit commands: the clip items a copy builds from the project
// (events cut to a range, envelope spans of tracks and buses, whole tracks), the byte stream
// they cross the clipboard as, cut, copy and paste (repeated, inserting, of whole tracks), and
// the time-range edits (delete, trim, split, insert time, join, cross-fade, fit to time). UI
// thread; every edit is one undo transaction, the model changed under its write lock.
#pragma once

#include <vector>

#include "app/project/model/modeltypes.h"
#include "app/trackview/envelopes/envelope.h"
#include "app/trackview/trackview.h"

struct IStream;

constexpr LONG KWCLIP_HEADER = 48;
constexpr LONG KWCLIP_EVENT = 49;
constexpr LONG KWCLIP_ENVELOPE = 50;
constexpr LONG KWCLIP_TRACK = 51;
constexpr ULONG KWCLIP_HEADER_BYTES = 40;
constexpr ULONG KWCLIP_ITEM_BYTES = 216;
// What a whole-range copy covers: all of time.
constexpr LONGLONG KWCLIP_ALL_TIME = 0x2000000000000000ll;

// The first item of a clip list: its 40 bytes are also its stream form.
struct ClipHeader {
    LONG kind;  // 48
    LONG contentKind;
    LONG itemCount;
    LONG firstTrackIndex;
    LONG trackSpan;
    LONG reserved;
    LONGLONG start;
    LONGLONG length;
};
static_assert(sizeof(ClipHeader) == KWCLIP_HEADER_BYTES);

// One event, envelope span or track. Its stream form is 216 little-endian bytes
// (TvEdit_WriteClipItem); the pointers live only in memory.
struct ClipItem {
    LONG kind;
    LONG trackKind;
    LONG trackIndex;  // for a bus span: the bus's number
    LONG trackId;
    DWORD eventFlags;
    LONGLONG start;
    LONGLONG length;
    LONGLONG snapOffset;  // events
    LONG trackDataSize;   // tracks
    HGLOBAL trackData;
    double pitch;
    double rate;
    tKWFADEBLOCK fades;
    LONGLONG mediaOffset;
    LONG nameSize;  // the media file name with its terminating zero
    char* name;
    EnvelopeSet envelopes;
    LONGLONG oneShotLength;
    LONG busKind;
};

// The event flags a pasted event may take over from its item.
constexpr DWORD KWCLIP_EVENT_FLAGS = 0x1FFFF;

// The parts of the track's selected events inside [start, start + length): where envelope
// points travel with their events.
struct TvSpan {
    LONGLONG start, length;
};
std::vector<TvSpan> TvEdit_SelectedEventSpans(tKWTRACK* track, LONGLONG start, LONGLONG length);

// --- Clip lists ---
void TvEdit_GetClipStats(tKWLIST* list, LONGLONG* start, LONG* firstTrack, LONGLONG* length, LONG* trackSpan,
                         LONG* kind, ClipHeader** header);
HRESULT TvEdit_AddClipHeader(tKWLIST* list, int useGiven, LONGLONG start, LONGLONG length, int wholeTracks);
HRESULT TvEdit_CopyEventsInRange(tKWPROJECT* project, tKWLIST* events, tKWLIST* list, LONGLONG rangeStart,
                                 LONGLONG rangeLength, DWORD startTime, HCURSOR* cursor);
HRESULT TvEdit_CopyTrackEnvelopeSpan(tKWPROJECT* project, tKWTRACK* track, tKWLIST* list, LONGLONG start,
                                     LONGLONG length, LONG envelopeId);
HRESULT TvEdit_CopyEnvelopeSpan(tKWPROJECT* project, EnvelopeSet* set, tKWLIST* list, LONGLONG start,
                                LONGLONG length, LONG envelopeId);
HRESULT TvEdit_CopyTrackItem(tKWPROJECT* project, tKWTRACK* track, tKWLIST* list);
HRESULT TvEdit_CopyEnvelopesOfTouchedTracks(tKWPROJECT* project, tKWLIST* list, LONGLONG start, LONGLONG length,
                                            int wholeRange);
// The envelope spans of the bus rows over the range (nothing without bus envelopes).
HRESULT TvEdit_CopyBusEnvelopeSpans(tKWPROJECT* project, tKWLIST* list, LONGLONG start, LONGLONG length);
HRESULT TvEdit_WriteClipList(tKWLIST* list, IStream* stream);
HRESULT TvEdit_WriteClipItem(const ClipItem* item, IStream* stream);
// The stream is outside input: every count is held to the bytes left before anything is
// allocated. A stream without a header is read item by item to its end.
HRESULT TvEdit_ReadClipList(tKWPROJECT* project, tKWLIST* list, IStream* stream);
HRESULT TvEdit_ReadClipItem(IStream* stream, tKWPROJECT* project, tKWLIST* list);
void TvEdit_FreeClipItem(ClipItem* item);
HRESULT TvEdit_SetDelayedClipboard(TrackViewWnd* view, tKWLIST* list);
int TvEdit_LoadClipboard(TrackViewWnd* view);
void TvEdit_ReleaseClipboard(TrackViewWnd* view);
// The view's window goes (or is replaced): an announced clip is rendered and left on the
// clipboard without an owner; the view keeps its items.
void TvEdit_HandOverClipboard(TrackViewWnd* view);
LONG TvEdit_CompareClipItems(ULONG_PTR criteria, const void* a, const void* b);
// The clip format registered under "Vantorel TREL 3".
UINT TvEdit_ClipFormat();

// --- Copy, cut and paste ---
HRESULT TvEdit_PasteItems(TrackViewWnd* view, tKWLIST* list, tKWLIST* outEvents, LONGLONG position, LONGLONG* end,
                          LONG startTrack, int pasteType, DWORD startTime, HCURSOR* cursor);
HRESULT TvEdit_CreateTrackFromClip(tKWPROJECT* project, const ClipItem* item, tKWTRACK** out, LONG insertIndex);
// Which track a clip item (a paste) or a dragged event goes to: init stores the project and
// the first destination track; map answers out[0] 1 (an existing track) and out[1] its index;
// setup (the drag map's) answers 1 when the destination cannot take the event. A null slot is
// not handled.
struct TvTrackMap;
struct TvTrackMapOps {
    void (*destroy)(TvTrackMap* map);
    void (*init)(TvTrackMap* map, tKWPROJECT* project, LONG firstTrack);
    HRESULT (*map)(TvTrackMap* map, LONG itemTrackIndex, LONG itemTrackKind, LONG trackCount, LONGLONG itemStart,
                   LONG reserved, LONG out[2]);
    int (*setup)(TvTrackMap* map, LONG trackCount, LONG destIndex, LONG destKind, LONGLONG start, LONG srcIndex);
};
struct TvTrackMap {
    const TvTrackMapOps* ops;
    tKWPROJECT* project;
    LONG firstTrack;
};
TvTrackMap* TvEdit_PasteTrackMap();
TvTrackMap* TvEdit_DragTrackMap();
// 1 when destIndex is negative but not -2 (below the last lane), or when the track there is of
// another kind than destKind; else 0.
int TvEdit_TrackMapperSetup(TvTrackMap* map, LONG trackCount, LONG destIndex, LONG destKind, LONGLONG start,
                            LONG srcIndex);
void TvEdit_MarkRippleTracks(TrackViewWnd* view, tKWLIST* list, LONG startTrack, TvTrackMap* map);
HRESULT TvEdit_CopyEventsByOffset(TrackViewWnd* view, tKWLIST* events, LONGLONG offset, LONG trackOffset);
// The whole-track deletion of the track commands (above this layer), which the shell installs.
using TvDeleteTracksProc = HRESULT (*)(tKWPROJECT* project, tKWTRACK* track);
void TrackView_SetDeleteTracksHook(TvDeleteTracksProc proc);
// The selected tracks deleted through it (S_FALSE when it is not installed).
HRESULT TvEdit_DeleteSelectedTracks(TrackViewWnd* view);

// --- Time-range and event edits ---
void TvEdit_DeleteTimeRange(TrackViewWnd* view, LONGLONG start, LONGLONG length, int ripple, int rippleMarkers,
                            LONG undoAction);
void TvEdit_DeleteSelectedEvents(TrackViewWnd* view);
HRESULT TvEdit_ClearTouchedEnvelopes(TrackViewWnd* view, LONGLONG start, LONGLONG length, int wholeRange, int shift);
HRESULT TvEdit_EnvelopeClearRange(tKWPROJECT* project, EnvelopeSet* set, LONGLONG start, LONGLONG length, LONG id,
                                  int shift);
void TvEdit_ShiftTouchedTracks(TrackViewWnd* view, LONGLONG position, LONGLONG delta);
void TvEdit_SortTouchedTracks(TrackViewWnd* view);
void TvEdit_ClearTrackRange(tKWTRACK* track, LONGLONG start, LONGLONG length);
LONG TvEdit_InsertTime(TrackViewWnd* view, DWORD trackMask, LONGLONG position, LONGLONG length, int insert,
                       int rippleMarkers);
LONG TvEdit_SplitSelectedEvents(TrackViewWnd* view, LONGLONG start, LONGLONG length);
void TvEdit_Split(TrackViewWnd* view);
void TvEdit_InsertSilence(TrackViewWnd* view);
void TvEdit_Trim(TrackViewWnd* view);
void TvEdit_TrimToRange(TrackViewWnd* view, LONGLONG start, LONGLONG end, LONG undoAction);
int TvEdit_ExtendEventTo(TrackViewWnd* view, tKWEVENT* event, LONGLONG end);
void TvEdit_JoinEvents(TrackViewWnd* view);
void TvEdit_FadeEvents(TrackViewWnd* view);
void TvEdit_FitToTime(TrackViewWnd* view);
// The project's tempo map scaled by ratio as one undo step ("Fit to Time").
HRESULT TvEdit_ScaleTempoMap(TrackViewWnd* view, double ratio);

// --- Dialogs ---
// The paste repeat dialog: 0 accepted (the four values written), 1 cancelled.
int TvEdit_PasteRepeatDlg(HWND parent, LONG* count, double* spacingTicks, LONG* endToEnd, LONG* unitIndex);
// The fit-to-time dialog: 0 accepted with ratio = new length / old, 1 otherwise.
int TvEdit_FitToTimeDlg(HWND parent, LONGLONG length, double* ratio);
// The insert time dialog, the length as the view's musical time: 0 accepted (length
// replaced), 1 cancelled.
int TvEdit_InsertTimeDlg(HWND parent, TrackViewWnd* view, LONGLONG* length);
// The custom length dialog (the chopper's): 0 accepted (lengthTicks rounded to a tick), 1
// cancelled; the focus returns to parent.
int TvEdit_NoteLengthDlg(HWND parent, LONGLONG* lengthTicks);
// The time signature dialog (beats in the low word, beat value in the high word): S_OK with
// *out, 0x8004E00C when cancelled or without out.
HRESULT TvEdit_TimeSignatureDlg(HWND parent, DWORD timeSig, DWORD* out);
