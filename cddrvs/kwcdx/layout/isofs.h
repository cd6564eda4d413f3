// The ISO 9660 volume builder, with an optional Joliet volume (Unicode names): a file system
// builder for the disc layout tree. Layout names, orders and places every folder and file and
// makes a plan of segments; Read then produces the image from the plan sector by sector, with
// file data streamed through the small-file cache and the read pool, never the whole image.
// The owner sets the mode and the identifier texts between attaching and Layout; Read runs on
// the burn's reader thread, one caller at a time.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "cddrvs/kwcdx/layout/cdtree.h"
#include "cddrvs/kwcdx/readpool/readpool.h"

constexpr DWORD KWISO_MODE_ISO = 1;
constexpr DWORD KWISO_MODE_JOLIET = 2;
constexpr DWORD KWISO_CACHE_LIMIT = 131072;  // larger files go through the read pool

struct tKWCDISOREC;

// One step of the image plan.
struct KWISOSEGMENT {
    DWORD kind;
    DWORD sectors;
    tKWCDISOREC* rec;
};

enum : DWORD {
    KWISOSEG_PREGAP = 0,
    KWISOSEG_ZERO = 1,
    KWISOSEG_PRIMARY = 2,
    KWISOSEG_JOLIET = 3,
    KWISOSEG_TERMINATOR = 4,
    KWISOSEG_ISOPATH_M = 5,
    KWISOSEG_ISOPATH_L = 6,
    KWISOSEG_JOLPATH_M = 7,
    KWISOSEG_JOLPATH_L = 8,
    KWISOSEG_ISODIR = 9,
    KWISOSEG_JOLDIR = 10,
    KWISOSEG_FILES = 11,
    KWISOSEG_END = 12,
};

struct tKWCDISOREC {
    tKWCDNODE* node = nullptr;
    WORD version = 0;
    WORD isoNumber = 0, isoParent = 0;  // path table numbers
    WORD jolNumber = 0, jolParent = 0;
    DWORD fileSectors = 0;
    DWORD extent = 0;  // files: first sector
    // Folders.
    DWORD depth = 0;
    DWORD isoDirSectors = 0, isoDir = 0;  // size in sectors, first sector
    DWORD jolDirSectors = 0, jolDir = 0;
    std::vector<tKWCDISOREC*> isoOrder, jolOrder;  // children sorted by identifier
    std::vector<BYTE> isoDirBytes, jolDirBytes;     // the directories, built at layout
    // Files.
    DWORD readAhead = 0;
    DWORD source = 0;  // 1 small-file cache, 2 read pool, 0 read directly
    tKWCDISOREC* nextFile = nullptr;
    bool changed = false;  // the source's size was found changed since the layout
    // Identifiers.
    std::string iso;          // upper-case, ";1" on files
    std::u16string joliet;    // the name as it is, no version
};

struct tKWCDISOVOL {
    tKWCDTREE* tree = nullptr;
    DWORD maxDepth = 0;
    DWORD mode = KWISO_MODE_ISO;
    std::vector<KWISOSEGMENT> segments;
    size_t segIndex = 0;
    ULONGLONG segPos = 0;  // bytes produced within the current segment
    DWORD nextFree = 0;
    tKWFILECACHE* cache = KWFILECACHE_INVALID;
    tKWREADPOOL* pool = KWREADPOOL_INVALID;
    HMODULE module = nullptr;
    BYTE primary[2048] = {};
    BYTE joliet[2048] = {};
    BYTE terminator[2048] = {};
    std::vector<BYTE> isoPathL, isoPathM, jolPathL, jolPathM;
    char systemId[33] = {}, volumeId[33] = {};
    char volumeSet[129] = {}, publisher[129] = {}, preparer[129] = {}, application[129] = {};
    char copyrightFile[38] = {}, abstractFile[38] = {}, biblioFile[38] = {};
    std::time_t when = 0;  // the creation time; every recording date is it
    tKWCDISOREC* firstFile = nullptr;
    // Reading files.
    tKWCDISOREC* readFile = nullptr;
    ULONGLONG readFileDone = 0;  // bytes of the current file's sectors delivered
    bool fileOpen = false;
    HANDLE direct = INVALID_HANDLE_VALUE;
    DWORD changedSources = 0;  // sources whose size differed from the layout
};

HRESULT IsoFs_GetClient(tKWCDFSCLIENT* client);
// The ISO 9660 identifier of a node (from its short name: upper case, files with ";1") and the
// identifier order (name part, then extension), for other builders of ISO 9660 volumes.
std::string IsoFs_Identifier(const tKWCDNODE* node);
bool IsoFs_IdentifierLess(const std::string& a, const std::string& b);
// Sets the volume's times (creation, modification, effective; expiry ten years on) to `when`,
// in local time with the zone offset that is in force at that instant.
void IsoFs_SetVolumeTime(tKWCDISOVOL* vol, std::time_t when);

// The dates of ISO 9660 records at the local time of `when` with its offset from UTC: the
// 7-byte recording date of a directory record and the 17-byte text date of a volume
// descriptor (`addYears` later, for the expiration date).
void Iso9660_RecordingDate(time_t when, BYTE* out7);
void Iso9660_VolumeDate(time_t when, BYTE* out17, int addYears);
