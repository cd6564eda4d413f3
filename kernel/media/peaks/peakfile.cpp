// Peak file header bytes, record arithmetic and file names. Called once per peak object
// open or build; the temporary-name counter is process-wide and, as peak objects are made
// on one worker thread at a time, atomic only to stay well defined.
#include "kernel/media/peaks/peakfile.h"

#include <atomic>
#include <cstring>

#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/printf.h"

using namespace kwbytes;

namespace {

// Turns a header struct into fixed little-endian bytes and back, derives the size and number of
// records from header values, and builds the two kinds of file name. Every stored field has an
// explicit offset, so struct padding never reaches the file. Both name builders clear the output
// first, so a later failure leaves an empty string. The counter is the only state kept between
// calls: KwAudioPeak_MakeTempName uses it up and KwAudioPeak_SetTempCounter overwrites it.
std::atomic<UINT> g_tempCounter{0};

}  // namespace

void KwAudioPeak_HeaderToBytes(const tKWAUDIOPEAK_HEADER& h, BYTE out[KWAUDIOPEAK_HEADERSIZE]) {
    std::memset(out, 0, KWAUDIOPEAK_HEADERSIZE);
    PutLE32(out + 0, h.magic);
    PutLE32(out + 4, h.version);
    PutLE32(out + 8, h.headerSize);
    PutLE32(out + 12, h.mediaDateTime);
    PutLE32(out + 16, h.bitsPerValue);
    PutLE32(out + 20, h.channels);
    PutLE32(out + 24, h.samplesPerPeak);
    // The length follows the seven 4-byte fields directly at offset 28, where a struct may be
    // padded. Bytes 36 to 63 stay zero from the memset, whatever h.reserved holds.
    PutLE64(out + 28, ULONGLONG(h.length));
}

// No field is checked here, so the caller must test the values before relying on them. Stored
// reserved bytes are not read back and come out as zero.
void KwAudioPeak_HeaderFromBytes(const BYTE in[KWAUDIOPEAK_HEADERSIZE], tKWAUDIOPEAK_HEADER* h) {
    std::memset(h, 0, sizeof *h);
    h->magic = GetLE32(in + 0);
    h->version = GetLE32(in + 4);
    h->headerSize = GetLE32(in + 8);
    h->mediaDateTime = GetLE32(in + 12);
    h->bitsPerValue = GetLE32(in + 16);
    h->channels = GetLE32(in + 20);
    h->samplesPerPeak = GetLE32(in + 24);
    h->length = LONGLONG(GetLE64(in + 28));
}

DWORD KwAudioPeak_RecordBytes(const tKWAUDIOPEAK_HEADER& h) {
    // The channel limit also keeps the product small: 16-bit stereo gives 2 x 2 x 2 = 8 bytes, and
    // 65,535 channels give 262,140.
    if ((h.bitsPerValue != 8 && h.bitsPerValue != 16) || h.channels == 0 || h.channels > 0xFFFF) return 0;
    return h.bitsPerValue / 8 * h.channels * 2;
}

LONGLONG KwAudioPeak_RecordCount(LONGLONG length, DWORD samplesPerPeak) {
    if (length < 1 || samplesPerPeak == 0) return 0;
    // With 256 samples per peak, 256 frames give 255 / 256 + 1 = 1 record and 257 frames give 256
    // / 256 + 1 = 2.
    return (length - 1) / LONGLONG(samplesPerPeak) + 1;  // ceil without overflow
}

void KwAudioPeak_MakeFileName(const char* mediaPath, LONG streamIndex, char* out, int size) {
    if (!out || size < 1) return;
    out[0] = 0;
    if (!mediaPath) return;
    char path[MAX_PATH];
    std::strncpy(path, mediaPath, 254);
    // strncpy adds no terminator when the source fills the whole count.
    path[254] = 0;
    char* name = KwGetFileNamePtrA(path);
    char* ext = KwGetFileNameExtensionPtrA(name);
    if (ext && strcasecmp(ext, ".wav") == 0) *ext = 0;
    char suffix[32];
    if (streamIndex < 0) std::strcpy(suffix, ".kwk");
    else KwPrintFN(suffix, sizeof suffix, "%s%d", ".kwk", int(streamIndex));
    size_t len = std::strlen(path);
    // With MAX_PATH at 260, ".kwk" leaves 255 bytes, so a 254-byte path is not cut; ".kwk12"
    // leaves 253 and costs it its last character.
    const size_t room = size_t(MAX_PATH - 1) - std::strlen(suffix);
    while (len > room) {
        --len;
        while (len > 0 && (BYTE(path[len]) & 0xC0) == 0x80) --len;  // whole UTF-8 characters
        path[len] = 0;
    }
    KwPrintFN(out, size, "%s%s", path, suffix);
}

BOOL KwAudioPeak_MakeTempName(const char* folder, char* out, int size) {
    if (!out || size < 1) return FALSE;
    out[0] = 0;
    for (;;) {
        const UINT n = g_tempCounter.load();
        if (n >= 10000) return FALSE;
        // The number is used up before the file test, so a name already taken is not tried again
        // and the loop must end at 10,000.
        g_tempCounter.store(n + 1);
        char name[MAX_PATH];
        KwPrintFN(name, sizeof name, "%sKWK%.04u.TMP", folder ? folder : "", n);
        if (!KwDoesFileExist(name)) {
            std::strncpy(out, name, size_t(size) - 1);
            out[size - 1] = 0;
            return TRUE;
        }
    }
}

void KwAudioPeak_SetTempCounter(UINT value) { g_tempCounter.store(value); }
