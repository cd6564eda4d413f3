// The two dispatchers by which every saveable model object is written and made again from a
// stream, selected by its type code: the project file, the undo snapshots and the clipboard
// all go through them. Stateless; the caller holds what the object's own operations need.
#pragma once

#include "platform/com.h"
#include "platform/types.h"

struct tKWPROJECT;

enum PersistTypeCode : DWORD {
    KWPERSIST_HEADER = 1,
    KWPERSIST_MIXERPROPS = 2,
    KWPERSIST_REFUSED = 3,
    KWPERSIST_BUSSTATE5 = 5,
    KWPERSIST_BUSSTATE6 = 6,
    KWPERSIST_BUSSTATE7 = 7,
    KWPERSIST_MARKER = 10,
    KWPERSIST_TRACK = 32,
    KWPERSIST_MIXBLOCK = 33,
    KWPERSIST_MIDITRACK = 34,
    KWPERSIST_EVENT = 35,
    KWPERSIST_EVENTAUDIO = 36,
    KWPERSIST_EVENTMIDI = 37,
    KWPERSIST_FX = 38,
    KWPERSIST_VIDEO = 39,
    KWPERSIST_ENVELOPE = 64,
    KWPERSIST_ENVELOPESET = 65,
    KWPERSIST_SUMMARY = 66,
    KWPERSIST_TEMPOMAP = 67,
    KWPERSIST_TEMPOEVENT = 68,
    KWPERSIST_LOOPINFO = 69,
    KWPERSIST_STRETCHBLOCK = 70,
    KWPERSIST_STRETCHMARKER = 71,
    KWPERSIST_STRETCHMARKER2 = 72,
    KWPERSIST_NOTHING = 73,
};

// object: the object of that type; owner: as each type needs (track for 33/35/38, ...).
HRESULT Project_PersistObject(void* object, DWORD typeCode, void* owner, IStream* stream, BOOL deep,
                              DWORD* bytesWritten);
// owner/index: for 10 and 68 the address of the list pointer and the entry to overwrite; for
// 32 a pointer to a rebuild flag with index the track; for 35 the track with the event index.
HRESULT Project_CreateObject(DWORD typeCode, tKWPROJECT* project, void* owner, LONG index, IStream* stream, BOOL deep,
                             DWORD* bytesRead);
