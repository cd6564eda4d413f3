// The CD-XA Video CD volume builder: the file system builder of every Video CD tree. It names
// the nodes as ISO 9660 does, lays out track 1 (system area, volume descriptors, directories with
// their CD-XA system use fields, path tables, the information files at their fixed sectors, the
// segment play items and the postgap) and one track per MPEG file with its margins, and streams
// the image as 2,332-byte Mode 2 units: the 8-byte subheader and 2,324 bytes (Form 1 units carry
// 2,048 data bytes, the recorder adds the error codes). Layout runs on the burner's thread, Read
// on the burn's reader thread, never at the same time.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "cddrvs/kwcdx/layout/cdtree.h"
#include "cddrvs/kwcdx/readpool/mpegreader.h"

constexpr DWORD KWVCD_UNIT_BYTES = 2332;
constexpr DWORD KWVCD_CLIENT_ID = 2;

enum : DWORD {
    KWVCDRUN_EMPTY = 1,
    KWVCDRUN_PRIMARY = 2,
    KWVCDRUN_TERMINATOR = 3,
    KWVCDRUN_INFO = 5,
    KWVCDRUN_ENTRIES = 6,
    KWVCDRUN_LOT = 7,
    KWVCDRUN_PSD = 8,
    KWVCDRUN_PATHTABLE = 9,
    KWVCDRUN_DIRECTORY = 10,
    KWVCDRUN_FILE = 11,
    KWVCDRUN_SEGMENT = 12,
    KWVCDRUN_FRONT = 13,
    KWVCDRUN_REAR = 14,
    KWVCDRUN_TRACK = 15,
    KWVCDRUN_POSTGAP = 19,
    KWVCDRUN_END = 21,
};

struct tKWVCDRUN {
    DWORD kind;
    DWORD count;  // units
    BYTE sub[4];  // file number, channel, submode, coding (written twice)
    tKWCDNODE* node;
};

struct tKWVCDFSREC {
    tKWCDNODE* node = nullptr;
    std::string id;  // ISO identifier; the root's is one 0x00 byte
    DWORD extent = 0;
    DWORD dataLength = 0;
    WORD number = 0, parentNumber = 0;  // folders: path table numbers
    DWORD depth = 0;
    std::vector<BYTE> dir;  // folders: the directory's sectors, built at layout
    DWORD readAhead = 0;    // files: reads in flight when read through the pool (0: plain reads)
};

struct tKWVCDFSCTX {
    tKWCDTREE* tree = nullptr;
    std::vector<tKWVCDRUN> runs;
    DWORD nextFree = 0;
    std::vector<std::vector<tKWVCDFSREC*>> levels;  // folders by depth, in placing order
    BYTE primary[2048] = {};
    std::vector<BYTE> pathL, pathM;  // padded to whole sectors
    char systemId[33] = "CD-RTOS CD-BRIDGE";
    char volumeId[33] = "UNTITLED";
    char volumeSet[129] = {};
    std::time_t when = 0;
    // Reader state.
    size_t run = 0;
    DWORD unit = 0;  // units of the current run done
    tKWMPEGREADER mpeg = {};
    bool mpegOpen = false;
    HANDLE file = INVALID_HANDLE_VALUE;
    tKWREADPOOL* pool = KWREADPOOL_INVALID;  // 4 buffers of 128 KiB for the larger files
    bool poolFileOpen = false;
};

HRESULT VcdFs_GetClient(tKWCDFSCLIENT* client);
// The routines of the client table.
HRESULT VcdFs_Open(void** context, ULONG_PTR param);
HRESULT VcdFs_Close(void* context);
HRESULT VcdFs_Reset(void* context);
HRESULT VcdFs_NodeAdded(void* context, tKWCDNODE* node);
HRESULT VcdFs_NodeRemoved(void* context, tKWCDNODE* node);
DWORD VcdFs_Read(void* context, void* buffer, DWORD bytes);
// Keeps a folder's children in ISO 9660 identifier order.
HRESULT VcdFs_SortChildren(void* context, tKWCDNODE* folder);
// Composes the primary volume descriptor (Layout adds the sizes, path tables and root record).
HRESULT VcdFs_BuildVolumeDescriptor(tKWVCDFSCTX* ctx, tKWCDNODE* root);
HRESULT VcdFs_Layout(void* context, tKWCDTREE* tree, BOOL noPregap, BOOL second);
// The Video CD layout of track 1 and the tracks after it (the flags of Layout do not change it).
HRESULT VcdFs_LayoutVideoCd(tKWVCDFSCTX* ctx);
// Writes whole units (count a multiple of 2,332); fewer bytes than asked when a source fails.
DWORD VcdFs_ReadUnits(void* context, void* buffer, DWORD bytes);
