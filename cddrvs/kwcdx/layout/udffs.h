// The UDF bridge volume builder: a file system builder for the disc layout tree that makes the
// image of a DVD, a UDF 1.02 volume bridged with an ISO 9660 volume describing the same files,
// in DVD-Video file order. Layout places every descriptor, File Entry, directory and file and
// makes a plan of the image; Read then produces the image from the plan sector by sector,
// file data streamed through the read pool (or taken from memory for generated files), never
// the whole image. The owner sets the mode and the volume label between attaching and Layout;
// Read runs on the burn's reader thread, one caller at a time.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "cddrvs/kwcdx/layout/cdtree.h"
#include "cddrvs/kwcdx/readpool/readpool.h"

constexpr DWORD KWUDF_MODE_PLAIN = 1;
constexpr DWORD KWUDF_MODE_DVDVIDEO = 3;
constexpr LONG KWUDF_CLIENTID = 1;
constexpr WORD KWUDF_REVISION = 0x0102;

constexpr HRESULT KWERR_CDX_BADIFO = static_cast<HRESULT>(0x8004E00Bu);      // an information file lies
constexpr HRESULT KWERR_CDX_PATHTOOLONG = static_cast<HRESULT>(0x8004E00Du);
constexpr HRESULT KWS_UDF_NOSTATE = static_cast<HRESULT>(0x0004E001u);

// The longest run of bytes one allocation descriptor records (its length has 30 bits; every
// extent but the last is whole sectors).
constexpr ULONGLONG KWUDF_MAXEXTENT = 0x3FFFF800ull;
// The longest extent of one ISO 9660 directory record; a larger file gets several records
// (all but the last marked as not final).
constexpr ULONGLONG KWUDF_MAXISOEXTENT = 0xFFFFF800ull;
// The longest FID name, in bytes after the compression id.
constexpr size_t KWUDF_MAXNAME = 254;

// DVD-Video kinds of the files of VIDEO_TS (set by the DVD-Video code).
enum : DWORD {
    KWDVDKIND_NONE = 0,
    KWDVDKIND_VMGIFO = 2,
    KWDVDKIND_MENUVOB = 3,
    KWDVDKIND_VMGBUP = 4,
    KWDVDKIND_VTSIFO = 5,
    KWDVDKIND_VOB = 6,
    KWDVDKIND_VTSBUP = 7,
};

// One node's record.
struct tKWCDUDFREC {
    tKWCDNODE* node = nullptr;
    // DVD-Video.
    DWORD dvdKind = KWDVDKIND_NONE;
    void* model = nullptr;
    // Contents held in memory (generated information files) instead of a source file.
    bool inMemory = false;
    const BYTE* memData = nullptr;
    ULONGLONG memLength = 0;
    // Placement, by Layout.
    std::string udfName;      // the FID's name, compressed (its id and at most KWUDF_MAXNAME bytes)
    std::string iso;          // the ISO 9660 identifier
    DWORD feBlock = 0;        // partition block of the File Entry
    DWORD fidBlock = 0;       // folders: first block of the FID area
    DWORD fidBytes = 0;
    DWORD dataBlock = 0;      // files: first data block
    DWORD dataSectors = 0;
    DWORD padding = 0;        // zero sectors after the file
    DWORD isoDir = 0, isoDirSectors = 0;  // folders: absolute sector and size of the ISO directory
    WORD dirNumber = 0, parentNumber = 0;
    DWORD readAhead = 2;
    std::vector<BYTE> meta;    // the File Entry (and a folder's FIDs), whole sectors
    std::vector<BYTE> isoDirBytes;
    std::vector<ULONGLONG> extents;  // files: lengths of the allocation descriptors
};

// One step of the image plan.
struct KWUDFSEGMENT {
    DWORD kind;  // KWUDFSEG_*
    DWORD sectors;
    const BYTE* bytes;  // memory segments
    size_t length;
    tKWCDUDFREC* rec;  // file segments
};
enum : DWORD { KWUDFSEG_ZERO = 0, KWUDFSEG_MEMORY = 1, KWUDFSEG_FILE = 2 };

struct tKWCDUDFVOL {
    tKWCDTREE* tree = nullptr;
    DWORD mode = KWUDF_MODE_PLAIN;
    WORD revision = KWUDF_REVISION;
    BYTE osClass = 0, osId = 0;
    char volumeId[33] = "UNTITLED";
    char volumeSetSuffix[129] = "UNTITLED";
    BOOL noPregap = FALSE;
    std::time_t when = 0;
    // Placement.
    DWORD partitionStart = 0, partitionLength = 0;
    DWORD pathSectors = 0;
    std::vector<BYTE> pathM, pathL;
    std::vector<BYTE> fixed;  // sectors 16 to 65 (ISO descriptors, recognition, both sequences, integrity)
    BYTE anchor[2][2048] = {};
    BYTE fileSet[2 * 2048] = {};  // the File Set Descriptor, then its terminator
    std::vector<KWUDFSEGMENT> plan;
    size_t segIndex = 0;
    ULONGLONG segPos = 0;
    // Reading files.
    tKWREADPOOL* pool = KWREADPOOL_INVALID;
    bool fileOpen = false;
    HRESULT lastError = S_OK;
};

HRESULT UdfFs_GetClient(tKWCDFSCLIENT* client);
inline tKWCDUDFREC* UdfFs_Rec(const tKWCDNODE* node) {
    return node && (node->flags & KWCDNODE_HASRECORD) ? static_cast<tKWCDUDFREC*>(node->builderRecord) : nullptr;
}
inline tKWCDUDFVOL* UdfFs_Vol(const tKWCDTREE* tree) {
    return tree && tree->clientId == KWUDF_CLIENTID ? static_cast<tKWCDUDFVOL*>(tree->clientContext) : nullptr;
}
// Makes the node's contents the given bytes (kept by the caller until the next change).
HRESULT UdfFs_SetContents(tKWCDNODE* node, const BYTE* data, ULONGLONG length);
// Sets the volume identifier (at most 30 characters of a d-string; empty keeps "UNTITLED").
void UdfFs_SetLabel(tKWCDUDFVOL* vol, const char* label);
// The order a folder's children take in DVD-Video mode.
void UdfFs_SortChildren(tKWCDNODE* folder);
// The failure that ended the last Read early (S_OK when none did).
HRESULT UdfFs_LastError(const tKWCDUDFVOL* vol);
