// The Video CD file system in memory: a disc layout tree holding the folders CDI, EXT, MPEGAV,
// SEGMENT and VCD, the information files INFO.VCD, ENTRIES.VCD, LOT.VCD and PSD.VCD with the
// records they are composed from, the segment play items (SEGMENT/ITEMnnnn.DAT) and the MPEG
// tracks (MPEGAV/AVSEQnn.DAT). Each such file's node carries its record in vcdRecord; the
// records are freed by VcdTree_FreeRecords before the tree is destroyed. One thread at a time.
#pragma once

#include <vector>

#include "cddrvs/kwcdx/layout/cdtree.h"

// The formats' limits: the PAL bitmap holds 98 tracks, the segment content table 1,980
// segments, the LOT 32,767 list IDs, PSD offsets and its size counter 16 bits.
constexpr DWORD KWVCD_MAX_TRACKS = 98;
constexpr DWORD KWVCD_MAX_SEGMENTS = 1980;
constexpr DWORD KWVCD_MAX_LISTS = 32767;
constexpr DWORD KWVCD_MAX_PSD_BYTES = 65535;
constexpr DWORD KWVCD_SEGMENT_SECTORS = 150;
constexpr DWORD KWVCD_LOT_BYTES = 65536;

enum : DWORD {
    KWVCDREC_INFO = 0,
    KWVCDREC_ENTRIES = 1,
    KWVCDREC_LOT = 2,
    KWVCDREC_PSD = 3,
    KWVCDREC_SEQUENCE = 11,
    KWVCDREC_ITEM = 12,
};

struct tKWVCDINFO {
    DWORD kind;
    BYTE version;  // 2
    BYTE profile;  // 0
    char album[16];
    WORD volumes;
    WORD volume;
    BYTE status[7];  // composed into the status flags byte; never set
    DWORD psdSize;
    BYTE firstSegment[3];  // minutes, seconds, frames
    BYTE offsetMultiplier;
    WORD maxListId;
    std::vector<DWORD> palFlags;         // one per MPEG track, in MPEGAV order
    std::vector<DWORD> segmentContents;  // one per 150-sector segment, the content byte low
    BYTE image[2048];
};

struct tKWVCDENTRIES {
    DWORD kind;
    std::vector<DWORD> entries;
    BYTE image[2048];
};

struct tKWVCDLOT {
    DWORD kind;
    std::vector<DWORD> offsets;  // item i belongs to list ID i + 1; 8-byte units
    BYTE image[KWVCD_LOT_BYTES];
};

enum : DWORD { KWVCDPSD_PLAY = 0, KWVCDPSD_SELECTION = 1, KWVCDPSD_END = 2 };

// One playback control descriptor; the offsets are in 8-byte units.
struct tKWVCDPSDENTRY {
    DWORD kind;
    WORD listId;
    WORD prevOffset, nextOffset, returnOffset;
    WORD playTime;     // play list
    BYTE waitTime;
    BYTE autoPause;    // play list
    BYTE baseSelection;                 // selection list
    WORD defaultOffset, timeoutOffset;  // selection list
    BYTE loopCount;                     // selection list
    WORD playItem;                      // selection list
    std::vector<WORD> items;            // play item numbers, or selection offsets
};

struct tKWVCDPSD {
    DWORD kind;
    std::vector<tKWVCDPSDENTRY> descriptors;
    std::vector<BYTE> image;  // its size is the capacity, a multiple of 2048
    DWORD used;
};

struct tKWVCDSEQUENCE {
    DWORD kind;
    DWORD sectors;  // 2,324-byte packs, one per Form 2 sector
    DWORD ntsc;
};

struct tKWVCDITEM {
    DWORD kind;
    DWORD sectors;
    BYTE videoType;  // segment video type code 0..7
    BYTE audioType;  // 0..3
    DWORD segments;
};

// The out value receives the tree even when a later step fails, so that it can be destroyed.
HRESULT VcdTree_Create(tKWCDTREE** out, const char* label);
HRESULT VcdTree_AddSegmentItem(tKWCDTREE* tree, const char* source, DWORD sectors, BYTE videoType, BYTE audioType,
                               WORD* item);
HRESULT VcdTree_AddSequence(tKWCDTREE* tree, const char* source, DWORD sectors, DWORD ntsc, WORD* track);
tKWVCDINFO* VcdTree_GetInfo(tKWCDNODE* root);
tKWVCDENTRIES* VcdTree_GetEntries(tKWCDNODE* root);
tKWVCDLOT* VcdTree_GetLot(tKWCDNODE* root);
tKWVCDPSD* VcdTree_GetPsd(tKWCDNODE* root);
// Composes LOT.VCD, PSD.VCD, INFO.VCD and ENTRIES.VCD, in that order.
HRESULT VcdTree_BuildFiles(tKWCDNODE* root);
HRESULT VcdTree_FreeRecords(tKWCDNODE* node);
