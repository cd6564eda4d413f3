// The records of the project document: project, tracks, events, tempo map and its changes,
// markers, FX entries and track timeline entries, with the change bits and flag constants.
// Owns declarations only; each record's operations live in the unit named for it. In memory
// only: nothing here is ever written to a stream by copying (the persistence code writes field
// by field). Read by the UI thread (writer) and the render threads (under the read lock).
#pragma once

#include <cstdint>

#include "app/base/basetypes.h"
#include "app/render/loopinfo.h"
#include "app/trackview/envelopes/envelope.h"
#include "kernel/engine/mixerprops.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/media/chunks/summary.h"
#include "platform/sync.h"
#include "platform/types.h"

struct tKWMEDIA;
struct tKWMEDIASTREAM;
struct tKWUNDOSTORE;
struct tKWPROJECT;
struct tKWTRACK;
struct IUnknown;
struct IStream;

// Musical time.
constexpr LONGLONG KW_TICKS_PER_QUARTER = 24576;
constexpr LONGLONG KW_TICKS_PER_WHOLE = 98304;
constexpr LONGLONG KW_LENGTH_MAX = 0x7FFFFFFFFFFFFFFFll;
constexpr LONGLONG KW_LENGTH_ENDLESS = 0x1FFFFFFFFFFFFFFFll;

// Change bits of the project's change word.
constexpr DWORD KWCHG_FADECURVES = 0x1;
constexpr DWORD KWCHG_EVENTS = 0x2;
constexpr DWORD KWCHG_EVENTPROPS = 0x4;
constexpr DWORD KWCHG_EVENTFLAGS = 0x8;
constexpr DWORD KWCHG_EVENTORDER = 0x20;
constexpr DWORD KWCHG_EVENTPOS = 0x40;
constexpr DWORD KWCHG_MEDIADISK = 0x800;
constexpr DWORD KWCHG_STRETCHQUALITY = 0x1000;
constexpr DWORD KWCHG_SOLOMUTE = 0x8000;
constexpr DWORD KWCHG_TRACKREMOVED = 0x10000;
constexpr DWORD KWCHG_TIMELINE = 0x20000;
constexpr DWORD KWCHG_VIDEOFORMAT = 0x40000;
constexpr DWORD KWCHG_CURRENT = 0x200000;
constexpr DWORD KWCHG_LENGTH = 0x400000;
constexpr DWORD KWCHG_TRACKLIST = 0x800000;
constexpr DWORD KWCHG_TRACKFLAGS = 0x1000000;
constexpr DWORD KWCHG_TRACKNAME = 0x2000000;
constexpr DWORD KWCHG_TRACKPITCH = 0x4000000;

// Type codes that open the persistent records.
constexpr DWORD KWTYPE_TRACK = 32;
constexpr DWORD KWTYPE_MIXBLOCK = 33;
constexpr DWORD KWTYPE_EVENT = 35;
constexpr DWORD KWTYPE_EVENTAUDIO = 36;
constexpr DWORD KWTYPE_EVENTMIDI = 37;
constexpr DWORD KWTYPE_ENVELOPESET = 65;

// Track kinds and types.
constexpr DWORD KWTRACK_AUDIO = 2;
constexpr DWORD KWTRACK_MIDI = 4;
constexpr DWORD KWTRACKTYPE_LOOP = 0;
constexpr DWORD KWTRACKTYPE_ONESHOT = 1;
constexpr DWORD KWTRACKTYPE_BEATMAPPED = 2;
constexpr DWORD KWTRACKTYPE_MIDIFILE = 3;

// A track's stored lane height is kept inside these: a height of 0 would stop every walk over
// the lanes, and one beyond the limit comes only from a damaged file.
constexpr LONG KWTRACK_MIN_HEIGHT = 24;
constexpr LONG KWTRACK_MAX_HEIGHT = 500;
inline LONG Track_ClampHeight(LONG height) {
    return height < KWTRACK_MIN_HEIGHT ? KWTRACK_MIN_HEIGHT : height > KWTRACK_MAX_HEIGHT ? KWTRACK_MAX_HEIGHT : height;
}

// Track flags.
constexpr DWORD KWTRACK_FLAG_SOLO = 1u << 0;
constexpr DWORD KWTRACK_FLAG_MUTE = 1u << 1;
constexpr DWORD KWTRACK_FLAG_RENUMBER = 1u << 2;
constexpr DWORD KWTRACK_FLAG_SELECTED = 1u << 4;
constexpr DWORD KWTRACK_FLAG_MUTED = 1u << 17;  // effective mute, derived from solo and mute
constexpr DWORD KWTRACK_FLAG_REBUILD = 1u << 19;
constexpr DWORD KWTRACK_FLAG_REMOVED = 1u << 20;
constexpr DWORD KWTRACK_FLAG_MIDIREFRESH = 1u << 21;
constexpr DWORD KWTRACK_FLAG_PRESERVEPITCH = 1u << 22;
constexpr DWORD KWTRACK_FLAG_LENGTHCHANGED = 1u << 23;  // copy of the rebuild bit after an audio rebuild

// Event flags and fade flags.
constexpr DWORD KWEVENT_FLAG_SELECTED = 1u << 4;
constexpr DWORD KWEVENT_FLAG_REVERSE = 1u << 5;
constexpr DWORD KWEVENT_FLAG_INDEPENDENT = 1u << 6;
constexpr DWORD KWEVENT_FLAG_NEWSWITCH = 1u << 16;
constexpr DWORD KWEVENT_FLAG_TIMELINE = 1u << 19;
constexpr DWORD KWFADE_AUTOIN = 1u << 0;
constexpr DWORD KWFADE_AUTOOUT = 1u << 1;
constexpr DWORD KWFADE_LEFTMOVED = 1u << 5;
constexpr DWORD KWFADE_RIGHTMOVED = 1u << 6;

// Loop information flags the model sets besides the renderer's one-shot and root-note bits
// (app/render/loopinfo.h, whose record tKWLOOPINFO the tracks embed).
constexpr DWORD KWLOOP_TEMPOCHANGED = (1u << 2) | (1u << 3);
constexpr DWORD KWLOOP_BEATMAPOFFSET = 1u << 4;

// The loop head's second word as one value: the root note in its low byte (0x8000003C: note 60
// with the root-present mark in the high half).
inline DWORD LoopHead_RootWord(const tKWLOOPCHUNK& head) {
    return static_cast<DWORD>(head.rootNote) | static_cast<DWORD>(head.reservedWord) << 16;
}
inline void LoopHead_SetRootWord(tKWLOOPCHUNK& head, DWORD word) {
    head.rootNote = static_cast<uint16_t>(word);
    head.reservedWord = static_cast<uint16_t>(word >> 16);
}

constexpr int KWTRACK_FXSENDS = 32;
constexpr int KWTRACK_BUSSENDS = 26;
constexpr int KWTRACK_MAXFX = 32;
constexpr int KWPROJECT_READERSLOTS = 16;
constexpr int KWTRACK_NAME_MAX = 128;

// The tempo map's change record (array list item).
struct KwTrel_TempoEvent {
    LONGLONG time;  // cumulative time of the change, derived
    LONGLONG tick;
    DWORD tempo;    // microseconds per quarter; 0 = unchanged here
    LONG key;       // 0 = unchanged here
    DWORD timeSig;  // numerator low, denominator high; 0 = unchanged here
    DWORD reserved1;
    DWORD orderMark;
    DWORD reserved2;
    double gridUnit;
};
static_assert(sizeof(KwTrel_TempoEvent) == 48);

struct KwTrel_TempoMap {
    DWORD ticksPerQuarter;
    DWORD defaultTempo;
    LONG defaultKey;
    DWORD defaultTimeSig;
    tKWLIST* changes;
    DWORD initialTempo;
    LONG initialKey;
    LONGLONG tickOffset;
    LONGLONG timeOffset;
    double defaultGridUnit;
};


// Media pool header embedded in the project (the tree lives in app/project/media/mediapool).
struct MediaPoolNode;
struct MediaPoolBlock;
struct tKWMEDIAPOOL {
    BYTE initialised;
    LONG count;
    MediaPoolNode* root;
    MediaPoolNode* nil;
    MediaPoolBlock* blocks;
    MediaPoolBlock* current;
    LONG reserved;
    tKWPROJECT* project;  // null for the process-wide pool
    tKWMEDIAPOOL* next;   // chain of every pool
};

// The project video: a video stream of a media placed on the timeline.
struct tKWPROJECTVIDEO {
    tKWMEDIA* media;
    LONGLONG start;  // ticks
    LONGLONG length;
    LONGLONG mediaOffset;
    LONGLONG startTime;  // 100-ns units
    LONG streamIndex;
    tKWMEDIASTREAM* stream;
    IUnknown* videoIface;  // the video subsystem's interface on the stream
    void* cacheClient;
    LONG cacheWord;  // taken (1) while the client is in use or going
    // The video's effects: a filter cache list of the video plug-in host, null until the first
    // effect. Changed under the writer lock; the renderer reads it under the reader lock. It
    // stays with the project when the video is replaced or removed, and goes with the video list.
    tKWLIST* effects;
    // While the lane edits the video: 0x1 the first frame changes, 0x2 the last one.
    LONG editFlags;
    // Taken when a lane edit begins.
    struct {
        LONGLONG startTicks;
        LONGLONG lengthTicks;
        LONGLONG startTime;
        LONGLONG saved[2];
    } editSnapshot;
};
constexpr LONG KWVIDEOEDIT_FIRSTFRAME = 0x1;
constexpr LONG KWVIDEOEDIT_LASTFRAME = 0x2;

// One send or bus entry of a track's mix block: four words, flags first.
struct tKWTRACKSEND {
    uint32_t flags;
    float level;
    uint32_t reserved[2];
};
constexpr uint32_t KWTRACKSEND_FOLLOWS_VOLUME = 1u << 2;

struct tKWTRACKFX {
    DWORD flags;  // bit 0 transient, bit 1 bypassed
    IUnknown* plugIn;
    CLSID clsid;
    DWORD reserved[4];
    IUnknown* filter;
    void* automation;  // the parameter-change callback object registered on the plug-in, or null
    IUnknown* mediaParams;
    IUnknown* mediaParamInfo;
};
constexpr DWORD KWFX_TRANSIENT = 1u << 0;
constexpr DWORD KWFX_BYPASSED = 1u << 1;

struct tKWFADEBLOCK {
    float gain;
    DWORD flags;
    LONG curveIn;
    LONG curveOut;
    LONGLONG fadeIn;
    LONGLONG fadeOut;
};

using KWRENDERRELEASEPROC = void (*)(void* owner);

struct tKWEVENT {
    DWORD typeCode;
    tKWTRACK* track;
    DWORD flags;
    DWORD reserved;
    LONGLONG start;
    ULONGLONG objectId;
    LONGLONG length;
    LONGLONG mediaOffset;
    float pitch;
    float rate;
    LONGLONG snapOffset;
    tKWFADEBLOCK fades;
    DWORD dataType;
    void* midiData;
    void* renderBlockPtr;
    struct {
        KWRENDERRELEASEPROC release;
        void* state[3];
    } renderBlock;
};

// One entry of a track's render timeline.
struct tKWTIMELINEENTRY {
    tKWEVENT* event;
    DWORD reserved0;
    LONGLONG startTime;
    LONGLONG playTime;
    LONGLONG startTick;
    LONGLONG anchorTime;
    LONGLONG anchorOffset;
    LONGLONG mediaOffset;
    tKWMEDIASTREAM* stream;
    tKWLOOPINFO* loopInfo;
    LONG curve;
    DWORD reserved1;
    DWORD gainIn;
    DWORD gainOut;
    DWORD reserved2[2];
    LONGLONG length;
    double pitchRatio;
    double rate;
    LONGLONG beatmapOffset;
    DWORD flags;
    DWORD reserved3[3];
    DWORD continuation;
};

struct tKWTRACK {
    DWORD typeCode;
    DWORD kind;
    DWORD trackType;
    tKWMEDIA* media;
    tKWPROJECT* project;
    char* name;
    DWORD flags;
    DWORD number;
    DWORD index;
    DWORD id;
    tKWLIST* events;
    float pitch;
    DWORD reserved[2];
    // Mix block (audio tracks); MIDI tracks use midiObject only.
    DWORD mixTypeCode;
    // The mix block's second word: a MIDI track's MIDI object, an audio track's output bus
    // index (0 the master) that the send-gain lookup compares bus numbers with.
    union {
        void* midiObject;
        LONG_PTR outputBus;
    };
    float volume;
    float mixFloat2;
    DWORD mixPrefs[3];
    tKWTRACKSEND fxSends[KWTRACK_FXSENDS];
    tKWTRACKSEND busSends[KWTRACK_BUSSENDS];
    DWORD mixPrefs2[2];
    tKWLIST* fxList;
    LONG fxFilterCount;
    void* trackGraph;
    // Render state of the engine side.
    CRITICAL_SECTION renderLock;
    tKWLIST* renderEvents;
    HGLOBAL renderBuffer;
    void* renderObjects[2];
    void* renderShared;
    BOOL renderStateCreated;
    DWORD fxChainVersion;
    EnvelopeSet envelopes;
    DWORD colourIndex;
    LONG height;
    void* renderHookPtr;
    tKWLOOPINFO loopInfo;
    tKWLIST* markers;
    LONGLONG mediaLength;
    BOOL mediaLoadPending;  // a loop track read from a stream still needs its audio in memory
    tKWLIST* timeline;
    LONGLONG endTicks;
    void* drawCache[3];
    void* companion;
    struct {
        KWRENDERRELEASEPROC release;
        void* state[3];
    } renderHook;
};

// A marker, region, time or command marker; the name is stored inline behind the record.
struct _kwtrelmarker {
    LONGLONG position;
    LONGLONG length;
    DWORD number;
    DWORD reserved[3];
    DWORD flags;  // bit 0 region
    HGLOBAL comment;
    char name[1];

    // The marker record's writer and reader as the persistence dispatcher calls them (the
    // same as Marker_Persist and Marker_Create).
    static HRESULT Persist(const _kwtrelmarker* marker, IStream* stream, BOOL deep);
    static HRESULT Create(IStream* stream, BOOL deep, tKWLIST* list, LONG index);
};
constexpr DWORD KWMARKER_REGION = 1u << 0;

struct tKWREADERSLOT {
    DWORD threadId;
    LONG holds;
};

struct tKWPROJECT {
    DWORD* changeFlags;
    DWORD ownChangeFlags;
    DWORD lockOwnerThread;
    LONG lockTries;
    LONG lockSleepMs;
    LONG readerCount;
    tKWREADERSLOT readerSlots[KWPROJECT_READERSLOTS];
    DWORD writerThread;
    LONG writerDepth;
    LONG writerInside;  // the writer stopped waiting for the readers (any thread reads it)
    char fileName[KW_NAME_MAX];
    _summarylisttag summary;
    BOOL untitled;
    LONGLONG lengthTicks;
    LONGLONG lengthTime;
    tKWLIST* tracks;
    tKWLIST* removedTracks;
    tKWMEDIAPOOL mediaPool;
    tKWLIST* markers;
    tKWLIST* timeMarkers;
    tKWLIST* commandMarkers;
    LONGLONG nextObjectId;
    KwTrel_TempoMap tempoMap;
    LONGLONG selectionStart;
    LONGLONG selectionEnd;
    DWORD loopSwitch;  // the loop switch saved with the selection: 0 not saved, 1 off, 2 on
    BOOL displayNameSet;
    char displayName[KW_NAME_MAX];
    char tempFolder[KW_NAME_MAX];
    tKWUNDOSTORE* undoStore;
    BOOL modifiedFlag;
    char movedFromBase[KW_NAME_MAX];
    char movedToBase[KW_NAME_MAX];
    AppPosFormat posFormat;
    char recordFolder[KW_NAME_MAX];
    _tmixerprops mixerProps;
    LONG mixerScratchCount;
    void* mixerScratch;
    LONG stretchQuality;
    BOOL lfeLowPass;
    LONG lfeCutoffHz;
    LONG lfeQuality;
    BYTE lfeFilterCache[464];
    tKWLIST* videoList;
    LONG activeVideo[2];
    tKWPROJECTVIDEO projectVideo;
    LONGLONG eventsEndTicks;
};
