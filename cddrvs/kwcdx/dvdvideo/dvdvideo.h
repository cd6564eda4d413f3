// DVD-Video authoring for the UDF bridge volume: the video manager (VIDEO_TS.IFO), one title
// set (VTS_nn_0.IFO and its VOB files, scanned for the navigation packs that start their
// VOBUs), program chains and the one-title layout, and the pre-layout step that builds the
// information files in memory before every layout, pads the video manager set and writes the
// title set's start sector into the title search pointers. All of it runs on the burner's
// thread; the built bytes are read by the UDF builder's Read afterwards.
#pragma once

#include <array>
#include <vector>

#include "cddrvs/kwcdx/layout/cdtree.h"
#include "cddrvs/kwcdx/layout/udffs.h"

constexpr HRESULT TYPE_E_BUFFERTOOSMALL = static_cast<HRESULT>(0x80028016u);
constexpr ULONGLONG KWDVD_MAXVOB = 1073741824ull;  // a VOB file is at most 1 GiB
constexpr DWORD KWDVD_MAXPARTS = 9;                 // VTS_nn_1.VOB to VTS_nn_9.VOB

struct tKWDVDVIDEO;
struct tKWDVDVTS;

using KWDVDCMD = std::array<BYTE, 8>;

struct tKWDVDPGC {
    DWORD offset = 0, index = 0;
    BYTE angles = 0, stillTime = 0, cells = 0, programs = 0;
    BYTE playbackTime[4] = {};
    DWORD prohibited = 0;
    WORD audioControl[8] = {};
    DWORD subpictureControl[32] = {};
    WORD next = 0, previous = 0, goUp = 0;
    BYTE playbackMode = 0;
    BYTE palette[64] = {};
    std::vector<KWDVDCMD> pre, post, cell;
    // Command flags the title playback type is derived from.
    DWORD pre30 = 0, post30 = 0, cell30 = 0, cell20 = 0, any42 = 0;
    std::vector<BYTE> programMap;  // entry cell of each program
    std::vector<std::array<BYTE, 24>> cellPlayback;
    std::vector<std::array<BYTE, 4>> cellPosition;
};

// An entry of a PGC information table.
struct KWDVDPGCI {
    WORD parentalMask = 0;
    BYTE blockMode = 0, blockType = 0;
    DWORD title = 0;
    DWORD entry = 0;
    DWORD pgcIndex = 0;  // the entry whose PGC this one uses (its own index when it has its own)
    tKWDVDPGC* pgc = nullptr;
};

struct KWDVDCHAPTER {
    WORD pgcNumber = 0;
    BYTE program = 0;
    DWORD pgciIndex = 0;
};

struct KWDVDTITLE {
    BYTE number = 0;
    DWORD sequential = 0;
    DWORD options[2] = {};
    std::vector<KWDVDCHAPTER> chapters;
};

struct tKWDVDVOB {
    BYTE titleSet = 0, part = 0;
    DWORD sectors = 0;
    tKWDVDVTS* vts = nullptr;
    bool scanned = false;
    char ifoName[16] = {};
    char path[MAX_PATH] = {};
};

struct tKWDVDVTS {
    BYTE number = 0, version = 0x10, category = 0;
    tKWDVDVIDEO* owner = nullptr;
    std::vector<BYTE> ifo;  // the built VTS_nn_0.IFO
    std::vector<KWDVDTITLE> titles;
    std::vector<tKWDVDVOB*> vobs;  // by part number
    std::vector<DWORD> vobu;       // navigation packs, relative to the first title VOB's start
    DWORD sectors = 0;             // of all VOB files scanned so far
    WORD cellVobIds = 0;
    std::vector<std::array<BYTE, 12>> cells;
    std::vector<KWDVDPGCI> pgci;
    std::vector<tKWDVDPGC*> pgcs;
    WORD videoAttributes = 0;
    std::vector<std::array<BYTE, 8>> audio;
    std::vector<std::array<BYTE, 6>> subpicture;
    BYTE multichannel[192] = {};
};

struct tKWDVDVMG {
    BYTE version = 0x10, region = 0;
    WORD volumes = 1, volume = 1;
    BYTE side = 1;
    std::vector<tKWDVDVTS*> titleSets;  // by number
    std::vector<BYTE> ifo;              // the built VIDEO_TS.IFO
    DWORD firstPlay = 0;
    tKWDVDPGC* firstPlayPgc = nullptr;
    std::vector<std::array<BYTE, 12>> titles;  // TT_SRPT entries
};

struct tKWDVDVIDEO {
    tKWDVDVMG vmg;
    std::vector<tKWDVDVTS*> numbering;  // consulted when a title set is numbered; stays empty
    tKWCDTREE* tree = nullptr;
};

HRESULT DvdVideo_Create(tKWDVDVIDEO** out, tKWCDTREE* tree);
// Frees the record and everything it holds (not the tree).
void DvdVideo_Destroy(tKWDVDVIDEO* video);

HRESULT DvdVmg_Init(tKWDVDVIDEO* video, tKWDVDVMG** out);
HRESULT DvdVmg_AddTitleSet(tKWDVDVIDEO* video, tKWDVDVTS* vts);
HRESULT DvdVmg_AddTitle(tKWDVDVMG* vmg, tKWDVDVTS* vts, const KWDVDTITLE* title);
HRESULT DvdVmg_Build(tKWDVDVMG* vmg);

HRESULT DvdVts_AddTitleSet(tKWDVDVIDEO* video, tKWDVDVTS** out);
HRESULT DvdVts_AddVob(tKWDVDVIDEO* video, tKWDVDVTS* vts, const char* path);
HRESULT DvdVts_Build(tKWDVDVTS* vts);
HRESULT DvdVts_IsNavPack(const BYTE* sector);
// Scans a VOB file: the relative sectors of its navigation packs, its whole sectors.
HRESULT DvdVts_ScanVob(const char* path, DWORD base, std::vector<DWORD>* vobu, DWORD* sectors);

HRESULT DvdPgc_Create(tKWDVDPGC** out);
void DvdPgc_Destroy(tKWDVDPGC* pgc);
HRESULT DvdPgc_GetSize(const tKWDVDPGC* pgc, DWORD* size);
HRESULT DvdPgc_Write(const tKWDVDPGC* pgc, BYTE** buffer, DWORD* size);
// A title PGC information table appended to `out`; `size` gets its length.
HRESULT DvdPgc_WritePgcit(const std::vector<KWDVDPGCI>& entries, std::vector<BYTE>* out, DWORD* size);
HRESULT DvdVts_AddSimpleTitle(tKWDVDVIDEO* video, tKWDVDVTS* vts, const BYTE playbackTime[4]);

HRESULT DvdIfo_UpdateTree(tKWDVDVIDEO* video, tKWCDNODE* node);
HRESULT DvdIfo_UpdateNode(tKWDVDVIDEO* video, tKWCDNODE* node);
HRESULT DvdIfo_SetVtsStart(tKWDVDVIDEO* video, tKWCDNODE* vtsIfo);
