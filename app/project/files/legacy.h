// Older project files (RIFF form "TREL"): recognising them, the parse into a legacy record of
// raw records (nothing interpreted) and the conversion of that record into a new project,
// embedded media written out of the file's wave pool. Read only; never written. Runs on the
// load job's worker with the new project not yet current (the worker is its lock owner).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/project/files/projformat.h"
#include "app/project/model/modeltypes.h"
#include "app/render/loopinfo.h"

constexpr HRESULT KWLEGACY_S_TRUNCATED = static_cast<HRESULT>(0x0004E000u);  // an older file ended early
constexpr HRESULT KWLEGACY_E_BADFILE = static_cast<HRESULT>(0x8004E00Bu);    // not legacy, or a bad count
constexpr HRESULT KWLEGACY_E_READ = static_cast<HRESULT>(0x8004E008u);       // short read or inconsistent size
constexpr HRESULT KWLEGACY_E_NOSPACE = static_cast<HRESULT>(0x8004E006u);    // no room for embedded media
constexpr HRESULT KWLEGACY_E_CANCELLED = static_cast<HRESULT>(0x8004E00Cu);

constexpr DWORD KWLEGACY_HEAD_SIZE = 564;
constexpr DWORD KWLEGACY_TRACKHEAD_SIZE = 52;
constexpr DWORD KWLEGACY_OLDTRACKHEAD_SIZE = 548;
constexpr DWORD KWLEGACY_REGIONHEAD_SIZE = 36;
constexpr DWORD KWLEGACY_MAXCHARS = 260;
constexpr LONG KWLEGACY_MAXBUS = 26;

// One chunk of an "xlst" list: its data kept whole (the first four bytes are its tag).
struct tKWLEGACYITEM {
    std::vector<BYTE> data;
};

struct tKWLEGACYREGION {
    BYTE head[KWLEGACY_REGIONHEAD_SIZE];  // the stored record, at most 36 bytes of it
    std::vector<BYTE> block;              // the attached data block (kept, not used)
    std::vector<tKWLEGACYITEM> items;     // " env" items
};

// The stretch marker block of a legacy track; its two lists belong to it until the conversion
// copies them into the track.
struct LegacyStretch {
    tKWSTRETCHMARKERS set{};
    LegacyStretch() = default;
    LegacyStretch(const LegacyStretch&) = delete;
    LegacyStretch& operator=(const LegacyStretch&) = delete;
    ~LegacyStretch() { Stretch_FreeMarkerLists(&set); }
};

struct tKWLEGACYTRACK {
    BYTE head[KWLEGACY_TRACKHEAD_SIZE];  // current form; the older form is mapped into it
    char mediaPath[KW_NAME_MAX];
    char name[KW_NAME_MAX];
    char thirdText[KW_NAME_MAX];
    std::vector<tKWLEGACYITEM> items;  // "send", "gain"
    std::vector<tKWLEGACYREGION> regions;
    BOOL hasLoopInfo;
    BYTE loopHead[24];  // completed as a head with no length and no rate
    BOOL hasStretch;
    LegacyStretch stretch;  // the "strc" chunk as the loop code reads it
};

struct tKWLEGACYMARKER {
    LONG position;
    LONG length;
    LONG number;
    char name[1024];
};

struct tKWLEGACYTEMPO {
    LONG position;
    DWORD tempo;
    LONG key;
};

struct tKWLEGACYPROJECT {
    BYTE head[KWLEGACY_HEAD_SIZE];
    DWORD tempo;  // microseconds per quarter note; 500,000 without a "tmap"
    LONG key;
    std::vector<tKWLEGACYTEMPO> tempoChanges;
    std::vector<std::string> files;  // "flst" names (not used by the conversion)
    std::vector<std::unique_ptr<tKWLEGACYTRACK>> tracks;
    std::vector<tKWLEGACYITEM> items;  // project "xlst" items ("fxdx")
    std::vector<tKWLEGACYMARKER> markers;
    std::vector<std::vector<BYTE>> parts;  // "prts" chunks (not used by the conversion)
    _summarylisttag summary{};             // the file's INFO items
};

// Little-endian fields of the raw records; 0 past the end.
DWORD Legacy_U32(const BYTE* data, size_t size, size_t offset);
inline LONG Legacy_I32(const BYTE* data, size_t size, size_t offset) {
    return static_cast<LONG>(Legacy_U32(data, size, offset));
}
float Legacy_F32(const BYTE* data, size_t size, size_t offset);

HRESULT LegacyProj_CheckFileType(HANDLE file, DWORD* formSize);
HRESULT LegacyProj_Read(HANDLE file, tKWPROJECT* project, tKWLOADJOB* job);
// formSize in: the form's size from its header; out: what of it was not read.
HRESULT LegacyProj_Parse(HANDLE file, tKWLEGACYPROJECT* record, DWORD* formSize);
void LegacyProj_Free(tKWLEGACYPROJECT* record);
HRESULT LegacyProj_Convert(HANDLE file, tKWLEGACYPROJECT* record, tKWPROJECT* project, tKWLOADJOB* job);
HRESULT LegacyProj_BuildProject(HANDLE file, tKWLEGACYPROJECT* record, tKWPROJECT* project, tKWLOADJOB* job,
                                BOOL embedded);
HRESULT LegacyProj_ExtractWave(HANDLE file, const char* path, DWORD index);

// Completes a stored 24-byte loop head as the loop code does for one without length and rate.
void LegacyProj_ValidateLoopHead(BYTE* head);

// Whether the file holds a LIST "WVPL" at the top of its form; its entry count (entries that lie
// whole inside it) and where the first one starts.
BOOL LegacyProj_FindWavePool(HANDLE file, DWORD* entries, ULONGLONG* firstEntry);
