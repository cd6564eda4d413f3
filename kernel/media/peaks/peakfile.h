// The peak file itself: its 64-byte little-endian header, the record layout, the file's name
// beside the media ("loop.wav" gives "loop.kwk") and the numbered temporary names. Only the
// peak object names, writes and reads these files; this unit fixes their bytes.
#pragma once

#include "kernel/foundation/kwbase.h"

constexpr DWORD KWAUDIOPEAK_MAGIC = 0x4B50574Bu;  // "KWPK" in file order
constexpr DWORD KWAUDIOPEAK_HEADERSIZE = 64;
constexpr LONG KWAUDIOPEAK_DEFAULTSPP = 256;
constexpr LONG KWAUDIOPEAK_MINSPP = 64;
constexpr LONG KWAUDIOPEAK_MAXSPP = 16777216;

struct tKWAUDIOPEAK_HEADER {
    DWORD magic;
    DWORD version;
    DWORD headerSize;      // records start here
    DWORD mediaDateTime;   // DOS date (high 16 bits) and time of the media file
    DWORD bitsPerValue;    // 8 or 16
    DWORD channels;
    DWORD samplesPerPeak;
    LONGLONG length;       // frames covered; -1: peaks not available
    BYTE reserved[28];
};

// The 64 bytes as stored, field by field.
void KwAudioPeak_HeaderToBytes(const tKWAUDIOPEAK_HEADER& h, BYTE out[KWAUDIOPEAK_HEADERSIZE]);
void KwAudioPeak_HeaderFromBytes(const BYTE in[KWAUDIOPEAK_HEADERSIZE], tKWAUDIOPEAK_HEADER* h);

// Bytes of one record: bits / 8 x channels x 2 (0 for a header that cannot describe one).
DWORD KwAudioPeak_RecordBytes(const tKWAUDIOPEAK_HEADER& h);
// Records of a length: ceil(length / samples per peak); 0 for a length below 1.
LONGLONG KwAudioPeak_RecordCount(LONGLONG length, DWORD samplesPerPeak);

// The peak file's path from the media path (at most 254 characters of it are used): a ".wav"
// extension (any case) is removed, ".kwk" appended, or ".kwk<n>" for stream index n >= 0; the
// path is cut between whole characters so that the result fits 259 characters.
void KwAudioPeak_MakeFileName(const char* mediaPath, LONG streamIndex, char* out, int size);
// The first free "KWK%.04u.TMP" in folder (with trailing separator) by the process-wide
// counter; FALSE when all 10,000 names were tried.
BOOL KwAudioPeak_MakeTempName(const char* folder, char* out, int size);
// For tests: sets the process-wide temporary-name counter.
void KwAudioPeak_SetTempCounter(UINT value);
