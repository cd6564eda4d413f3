// The PQ list file (pqlist.h): form KWPQ, or a "pqls" list inside another RIFF file, holding a
// "fmt " chunk with the catalog and an "idxl" list of "indx" entries. Readers take no size
// from the file on trust: every chunk must fit in what encloses it and in the file, track
// numbers must run 1 to 99, and a failure leaves the caller's list empty.
#include <cstring>
#include <vector>

#include "cddrvs/kwcdx/burners/pqlist.h"
#include "kernel/foundation/bytefields.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/media/chunks/riff.h"
#include "platform/files.h"

namespace {

constexpr FOURCC kKWPQ = KwFourCC("KWPQ");
constexpr FOURCC kPqls = KwFourCC("pqls");
constexpr FOURCC kFmt = KwFourCC("fmt ");
constexpr FOURCC kIdxl = KwFourCC("idxl");
constexpr FOURCC kIndx = KwFourCC("indx");
constexpr FOURCC kLIST = KwFourCC("LIST");
// Four bytes of flags followed by the 13 catalog characters, stored without a terminator; the odd
// size means the chunk is followed by a pad byte.
constexpr DWORD kFmtSize = 17;
// The fixed part of an "indx" entry: its own length (4), six DWORD fields (24), the ISRC (12) and
// the name's unit count (4), 44 bytes in all. The name follows directly.
constexpr DWORD kIndexHeader = 44;
// A limit in stored bytes, not characters: 512 one-byte units or 256 two-byte units. The rest of a
// longer name is skipped, not refused.
constexpr DWORD kNameKeep = 512;

using kwbytes::GetLE32;
using kwbytes::PutLE32;

// Patches a DWORD at an absolute offset and puts the file position back, so a size can be filled
// in once its contents are written and writing can go on at the end.
bool WriteAt(HANDLE file, DWORD at, DWORD value) {
    DWORD here = 0;
    riff_SaveLocation(file, &here);
    riff_RestoreLocation(file, at);
    BYTE b[4];
    PutLE32(b, value);
    DWORD written = 0;
    const bool ok = WriteFile(file, b, 4, &written, nullptr) && written == 4;
    riff_RestoreLocation(file, here);
    return ok;
}

bool ReadExact(HANDLE file, void* buffer, DWORD n) {
    DWORD got = 0;
    return n == 0 || (ReadFile(file, buffer, n, &got, nullptr) && got == n);
}

bool Skip(HANDLE file, DWORD n) {
    DWORD here = 0;
    riff_SaveLocation(file, &here);
    return SUCCEEDED(riff_RestoreLocation(file, here + n));
}

// Writes the list with a provisional size, adds up the chunks as they go out, then patches the
// real size in. A null list is written as an empty one, for which listBytes comes to 12: the
// 8-byte header and the list type.
HRESULT WriteEntries(HANDLE file, tKWLIST* list, DWORD* listBytes) {
    *listBytes = 0;
    DWORD at = 0;
    riff_SaveLocation(file, &at);
    if (FAILED(riff_WriteListHeader(file, kIdxl, 4))) return KWERR_WRITEFAILED;
    DWORD size = 4;
    std::vector<BYTE> data;
    std::vector<WCHAR> wide;
    for (LONG i = 0; list && i < list->nItems; ++i) {
        const KWPQENTRY* e = PQList_Entry(list, i);
        // One zeroed unit beyond the name's length. If the text converts to fewer wide units than
        // it has bytes, the zeros fill the rest, so the stored count can stay nameLength.
        wide.assign(size_t(e->nameLength) + 1, 0);
        KwMultiByteToWide(wide.data(), e->name, int(wide.size()));
        const DWORD units = e->nameLength;  // the terminator included
        data.assign(kIndexHeader + 2 * size_t(units), 0);
        PutLE32(&data[0], kIndexHeader);
        const DWORD words[6] = {e->type, e->number, e->start, e->length, e->flags, e->reserved5};
        for (int w = 0; w < 6; ++w) PutLE32(&data[4 + 4 * w], words[w]);
        std::memcpy(&data[28], e->isrc, 12);
        PutLE32(&data[40], units);
        for (DWORD u = 0; u < units; ++u) {
            data[kIndexHeader + 2 * u] = BYTE(wide[u]);
            data[kIndexHeader + 2 * u + 1] = BYTE(wide[u] >> 8);
        }
        DWORD total = 0;
        if (FAILED(riff_WriteChunk(file, kIndx, data.data(), DWORD(data.size()), &total))) return KWERR_WRITEFAILED;
        size += total;
    }
    if (!WriteAt(file, at + 4, size)) return KWERR_WRITEFAILED;
    *listBytes = size + 8;
    return S_OK;
}

// Walks an "idxl" list's entries within its size.
HRESULT ReadEntries(HANDLE file, DWORD budget, tKWLIST* list, DWORD version) {
    std::vector<BYTE> name;
    // A remainder of 8 bytes or less cannot hold a header and any data, so it ends the walk
    // without an error.
    while (budget > 8) {
        FOURCC id;
        DWORD size;
        if (FAILED(riff_ReadChunkHeader(file, &id, &size))) return KWERR_READFAILED;
        budget -= 8;
        if (size > budget) return KWERR_BADLENGTH;  // a chunk past its list
        const DWORD padded = size + (size & 1);
        // Chunks are padded to an even length, but a last chunk whose pad byte lies outside the
        // list is accepted: size 55 with 55 bytes left steps 55, with 56 left it steps 56. The
        // subtraction from budget therefore cannot wrap.
        const DWORD step = padded <= budget ? padded : size;
        if (id != kIndx) {
            if (!Skip(file, step)) return KWERR_READFAILED;
            budget -= step;
            continue;
        }
        if (size < kIndexHeader) return KWERR_BADLENGTH;
        BYTE h[kIndexHeader];
        if (!ReadExact(file, h, kIndexHeader)) return KWERR_READFAILED;
        const DWORD header = GetLE32(h);
        // The entry states its own header length, so a longer header is accepted and its extra
        // bytes skipped: 52 skips 8 and the name starts after them.
        if (header < kIndexHeader || header > size) return KWERR_BADLENGTH;
        if (!Skip(file, header - kIndexHeader)) return KWERR_READFAILED;
        KWPQENTRY e{};
        e.type = GetLE32(h + 4);
        e.number = GetLE32(h + 8);
        e.start = GetLE32(h + 12);
        e.length = GetLE32(h + 16);
        e.flags = GetLE32(h + 20);
        e.reserved5 = GetLE32(h + 24);
        std::memcpy(e.isrc, h + 28, 12);
        const DWORD units = GetLE32(h + 40);
        const bool ansi = version == 0x00010000;
        // Computed in 64 bits, since a count of 0x80000000 doubled in 32 bits would wrap to 0 and
        // pass the check below.
        const ULONGLONG nameBytes = ansi ? ULONGLONG(units) : ULONGLONG(units) * 2;
        if (nameBytes > size - header) return KWERR_BADLENGTH;  // a name past its chunk
        if (e.type == PQTYPE_TRACK && (e.number < 1 || e.number > DWORD(CDR_MAX_TRACKS))) return KWERR_BADLENGTH;
        const DWORD keep = DWORD(nameBytes < kNameKeep ? nameBytes : kNameKeep);
        name.assign(keep + 2, 0);
        if (!ReadExact(file, name.data(), keep)) return KWERR_READFAILED;
        // Skips the cut-off part of the name, anything after it and the pad byte. It cannot go
        // negative, because keep is at most size - header and step is at least size.
        if (!Skip(file, step - header - keep)) return KWERR_READFAILED;
        budget -= step;
        // Room for 256 wide units at three bytes each, 768, plus a terminator. An ANSI name fills
        // at most 512 bytes, and the zeros behind it end the string.
        char text[kNameKeep * 3 / 2 + 4] = {};
        if (ansi) {
            std::memcpy(text, name.data(), keep);
        } else {
            std::vector<WCHAR> wide(keep / 2 + 1, 0);
            for (DWORD u = 0; u < keep / 2; ++u) wide[u] = WCHAR(name[2 * u] | name[2 * u + 1] << 8);
            KwWideToMultiByte(text, wide.data(), int(sizeof text));
        }
        if (PQList_InsertAt(list, -1, &e, text) < 0) return E_OUTOFMEMORY;
    }
    // Tracks are numbered 1, 2, 3 ... in the file's order.
    DWORD expect = 1;
    // Entries of other types are passed over without advancing the count; tracks 1, 2, 4 fail at
    // the 4. The whole list is checked, so entries already in it when the read began count too.
    for (LONG i = 0; i < list->nItems; ++i) {
        const KWPQENTRY* e = PQList_Entry(list, i);
        if (e->type == PQTYPE_TRACK && e->number != expect++) return KWERR_BADLENGTH;
    }
    return S_OK;
}

// Reads the body of a KWPQ form or a pqls list: the chunks within budget.
HRESULT ReadBody(HANDLE file, DWORD budget, BOOL* catalogPresent, KWPQCATALOG* catalog, tKWLIST* list, DWORD version) {
    // Chunks may come in any order and unknown ones are skipped, but without an "idxl" list the
    // read fails with KWERR_NOTFOUND, even if a catalog was found.
    bool haveList = false;
    while (budget > 8) {
        FOURCC id;
        DWORD size;
        if (FAILED(riff_ReadChunkHeader(file, &id, &size))) return KWERR_READFAILED;
        budget -= 8;
        if (size > budget) return KWERR_BADLENGTH;
        const DWORD padded = size + (size & 1);
        const DWORD step = padded <= budget ? padded : size;
        if (id == kFmt) {
            BYTE f[kFmtSize] = {};
            // A shorter "fmt " chunk is accepted, its missing bytes reading as zero; a longer one
            // has its tail skipped.
            const DWORD n = size < kFmtSize ? size : kFmtSize;
            if (!ReadExact(file, f, n) || !Skip(file, step - n)) return KWERR_READFAILED;
            if (GetLE32(f) & 1) {
                *catalogPresent = TRUE;
                std::memcpy(catalog->text, f + 4, 13);
                catalog->text[13] = 0;
            }
        } else if (id == kLIST && size >= 4) {
            BYTE t[4];
            if (!ReadExact(file, t, 4)) return KWERR_READFAILED;
            // Only the first "idxl" list is read. A later one is skipped like any other list, so
            // its entries are not added to the first one's.
            if (GetLE32(t) == kIdxl && !haveList) {
                haveList = true;
                HRESULT hr = ReadEntries(file, size - 4, list, version);
                if (FAILED(hr)) return hr;
                // ReadEntries is given the size without the pad byte, so the pad is stepped over
                // here.
                if (step > size && !Skip(file, 1)) return KWERR_READFAILED;
            } else if (!Skip(file, step - 4)) {
                return KWERR_READFAILED;
            }
        } else if (!Skip(file, step)) {
            return KWERR_READFAILED;
        }
        budget -= step;
    }
    return haveList ? S_OK : KWERR_NOTFOUND;
}

}  // namespace

// Writes at the current position, either as a file of its own or as a list inside an open RIFF
// file. Names go out as two-byte units, so reading them back needs a version other than
// 0x00010000.
HRESULT PQFile_Write(HANDLE file, BOOL catalogPresent, const KWPQCATALOG* catalog, tKWLIST* list, BOOL embedded) {
    DWORD start = 0;
    riff_SaveLocation(file, &start);
    const HRESULT header = embedded ? riff_WriteListHeader(file, kPqls, 4) : riff_WriteFileID(file, kKWPQ, 4);
    if (FAILED(header)) return KWERR_WRITEFAILED;
    BYTE fmt[kFmtSize] = {};
    const bool present = catalogPresent && catalog;
    PutLE32(fmt, present ? 1 : 0);
    // Copies at most 13 characters and needs no terminator within them; a shorter catalog leaves
    // zeros behind it.
    if (present) std::memcpy(fmt + 4, catalog->text, strnlen(catalog->text, 13));
    DWORD fmtTotal = 0;
    if (FAILED(riff_WriteChunk(file, kFmt, fmt, kFmtSize, &fmtTotal))) return KWERR_WRITEFAILED;
    // The list is written even when empty, so that a reader finds the (empty) layout.
    DWORD listBytes = 0;
    if (HRESULT hr = WriteEntries(file, list, &listBytes); FAILED(hr)) return hr;
    // The size counts every byte after the size field, the "fmt " chunk's pad byte included.
    const DWORD size = 4 + fmtTotal + listBytes;
    if (!WriteAt(file, start + 4, size)) return KWERR_WRITEFAILED;
    // The enclosing RIFF has to take in the list's 8-byte header as well, which size leaves out.
    // With no entries, size is 4 + 26 + 12 = 42 and 50 is passed.
    if (embedded && FAILED(riff_UpdateRIFFSize(file, LONG(size + 8)))) return KWERR_WRITEFAILED;
    return S_OK;
}

// The list should come in empty, since a failure clears all of it, not just what was read. The
// version selects the name width: 0x00010000 means one byte per unit, any other value two.
HRESULT PQFile_Read(HANDLE file, BOOL* catalogPresent, KWPQCATALOG* catalog, tKWLIST* list, BOOL embedded, DWORD version) {
    if (!catalogPresent || !catalog || !list) return E_POINTER;
    *catalogPresent = FALSE;
    std::memset(catalog, 0, sizeof *catalog);
    DWORD fileSize = 0;
    fileSize = GetFileSize(file, nullptr);
    DWORD budget = 0;
    HRESULT hr;
    if (embedded) {
        DWORD size = 0;
        hr = riff_FindListChunkFromStart(file, kPqls, &size);
        budget = size;
    } else {
        FOURCC form = 0;
        hr = riff_ReadFileID(file, &budget, &form);
        if (SUCCEEDED(hr) && form != kKWPQ) hr = E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        DWORD here = 0;
        riff_SaveLocation(file, &here);
        // Tested first because the unsigned subtraction below would wrap. A zero budget makes
        // ReadBody return KWERR_NOTFOUND.
        if (here > fileSize) budget = 0;
        else if (budget > fileSize - here) budget = fileSize - here;  // never past the file's end
        hr = ReadBody(file, budget, catalogPresent, catalog, list, version);
    }
    if (FAILED(hr)) {
        // Entries read before the failure are already in the list and the catalog may be set, so
        // both are cleared to keep a caller from seeing half a layout.
        KwList_DeleteList(list, 0, -1, FALSE);
        *catalogPresent = FALSE;
        std::memset(catalog, 0, sizeof *catalog);
    }
    return hr;
}
