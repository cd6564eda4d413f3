// DVD-Video information files: the video manager, the title set and its VOB scan, program
// chains, the one-title layout and the pre-layout step. Multi-byte numbers are big-endian;
// every table starts at a sector boundary.
#include "cddrvs/kwcdx/dvdvideo/dvdvideo.h"
#include "cddrvs/kwcdx/layout/volbytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

using namespace kwvol;




// Grows the buffer to the next sector boundary and answers that sector's number.
DWORD NextTable(std::vector<BYTE>& b) {
    // A buffer that already ends on a boundary does not grow, so the answer is the sector where
    // the next append lands: 1024 bytes become one full sector and the answer is 1. The resize can
    // move the storage, so pointers into the buffer must be taken again afterwards.
    b.resize(size_t(SectorsFor(b.size())) * kSector, 0);
    return DWORD(b.size() / kSector);
}

// Pads the last table without reporting a sector, so the image length divides evenly by the sector
// size when the builders count sectors.
void FinishTable(std::vector<BYTE>& b) { b.resize(size_t(SectorsFor(b.size())) * kSector, 0); }

// A cell or VOBU address table: count, end address, entries.
void CellTable(std::vector<BYTE>& b, WORD vobIds, const std::vector<std::array<BYTE, 12>>& cells) {
    // The start is kept as an index because the resize may move the bytes. End addresses here are
    // the offset of the table's last byte counted from the table's start: one cell gives 8 + 12 -
    // 1 = 19.
    const size_t at = b.size();
    b.resize(at + 8 + 12 * cells.size(), 0);
    PutBE16(&b[at], vobIds);
    PutBE32(&b[at + 4], DWORD(12 * cells.size() + 7));
    for (size_t i = 0; i < cells.size(); ++i) std::memcpy(&b[at + 8 + 12 * i], cells[i].data(), 12);
}

// This table carries no count; its length follows from the end address alone. Three entries end at
// byte 4 + 12 - 1 = 15, and an empty table ends at 3.
void VobuTable(std::vector<BYTE>& b, const std::vector<DWORD>& vobu) {
    const size_t at = b.size();
    b.resize(at + 4 + 4 * vobu.size(), 0);
    PutBE32(&b[at], DWORD(4 * vobu.size() + 3));
    for (size_t i = 0; i < vobu.size(); ++i) PutBE32(&b[at + 4 + 4 * i], vobu[i]);
}

tKWCDUDFREC* RecOf(tKWCDNODE* node) { return UdfFs_Rec(node); }

// The kind stored in the node's record picks the branch in DvdIfo_UpdateNode, and the model is the
// raw pointer that branch casts back, so the two must match. Files built in memory are added with
// no source and size 0; their bytes arrive later through UdfFs_SetContents.
HRESULT AddFile(tKWDVDVIDEO* video, tKWCDNODE* folder, const char* name, const char* source, ULONGLONG size,
                DWORD kind, void* model, tKWCDNODE** out) {
    tKWCDNODE* node = nullptr;
    HRESULT hr = CdTree_AddNode(video->tree, folder, name, name, source, DWORD(size), DWORD(size >> 32), 0, TRUE, &node);
    if (FAILED(hr)) return hr;
    tKWCDUDFREC* r = RecOf(node);
    if (!r) {
        // Without a record the node could carry no kind or model, so it is removed again instead
        // of staying behind as an ordinary file.
        CdTree_DeleteNode(video->tree, node);
        return E_UNEXPECTED;
    }
    r->dvdKind = kind;
    r->model = model;
    if (out) *out = node;
    return S_OK;
}


}  // namespace

// ---- Program chains -------------------------------------------------------------------------

HRESULT DvdPgc_Create(tKWDVDPGC** out) {
    if (!out) return E_INVALIDARG;
    *out = new (std::nothrow) tKWDVDPGC();
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A null argument is harmless, which DvdVmg_Init relies on when no first-play chain exists yet.
void DvdPgc_Destroy(tKWDVDPGC* pgc) { delete pgc; }

// Adds a 236-byte header, the program map rounded up to an even length, 24 + 4 bytes per cell and,
// when there are commands, an 8-byte header plus 8 bytes each. The chain from
// DvdVts_AddSimpleTitle takes 236 + 2 + 28 + 16 = 282 bytes. DvdPgc_Write must lay out no more
// than this.
HRESULT DvdPgc_GetSize(const tKWDVDPGC* pgc, DWORD* size) {
    if (!pgc || !size) return E_INVALIDARG;
    DWORD n = 236 + ((DWORD(pgc->programs) + 1) & ~1u) + 24 * DWORD(pgc->cellPlayback.size()) +
              4 * DWORD(pgc->cellPosition.size());
    const size_t commands = pgc->pre.size() + pgc->post.size() + pgc->cell.size();
    if (commands) n += DWORD(8 + 8 * commands);
    *size = n;
    return S_OK;
}

// With a null *buffer the memory is allocated here by new[] and passes to the caller; *size is
// then output only. With a buffer supplied, *size must hold its capacity on entry, and when that
// is too small it returns the needed size and nothing is written.
HRESULT DvdPgc_Write(const tKWDVDPGC* pgc, BYTE** buffer, DWORD* size) {
    if (!pgc || !buffer || !size) return E_INVALIDARG;
    DWORD need = 0;
    DvdPgc_GetSize(pgc, &need);
    if (*buffer && *size < need) {
        *size = need;
        return TYPE_E_BUFFERTOOSMALL;
    }
    if (!*buffer) {
        *buffer = new (std::nothrow) BYTE[need];
        if (!*buffer) return E_OUTOFMEMORY;
    }
    BYTE* p = *buffer;
    // Clearing the whole length first gives the skipped fields, the absent tables' offsets and the
    // pad byte of an odd program map their zero value.
    std::memset(p, 0, need);
    p[2] = pgc->programs;
    p[3] = pgc->cells;
    std::memcpy(p + 4, pgc->playbackTime, 4);
    PutBE32(p + 8, pgc->prohibited);
    for (int i = 0; i < 8; ++i) PutBE16(p + 12 + 2 * i, pgc->audioControl[i]);
    for (int i = 0; i < 32; ++i) PutBE32(p + 28 + 4 * i, pgc->subpictureControl[i]);
    PutBE16(p + 156, pgc->next);
    PutBE16(p + 158, pgc->previous);
    PutBE16(p + 160, pgc->goUp);
    p[162] = pgc->stillTime;
    p[163] = pgc->playbackMode;
    std::memcpy(p + 164, pgc->palette, 64);
    DWORD at = 236;
    const size_t commands = pgc->pre.size() + pgc->post.size() + pgc->cell.size();
    // The variable tables follow the header in a fixed order, and each offset is stored from the
    // chain's start. For the simple title the commands start at 236, the program map at 252, cell
    // playback at 254 and cell position at 278, ending at 282.
    if (commands) {
        PutBE16(p + 228, at);
        PutBE16(p + at, DWORD(pgc->pre.size()));
        PutBE16(p + at + 2, DWORD(pgc->post.size()));
        PutBE16(p + at + 4, DWORD(pgc->cell.size()));
        PutBE16(p + at + 6, DWORD(8 * commands + 7));
        at += 8;
        // The three lists are written without gaps, so their order must match the three counts
        // above; a reader finds the post and cell commands only by adding up the earlier counts.
        for (const auto* list : {&pgc->pre, &pgc->post, &pgc->cell})
            for (const KWDVDCMD& c : *list) {
                std::memcpy(p + at, c.data(), 8);
                at += 8;
            }
    }
    if (!pgc->programMap.empty()) {
        PutBE16(p + 230, at);
        // The map always takes one byte per program; programs that have no entry in the vector get
        // 0.
        for (DWORD i = 0; i < pgc->programs; ++i) p[at + i] = i < pgc->programMap.size() ? pgc->programMap[i] : 0;
        at += (DWORD(pgc->programs) + 1) & ~1u;
    }
    if (!pgc->cellPlayback.empty()) {
        PutBE16(p + 232, at);
        // Bounded by both the cell count and the vector, so a disagreement between the two neither
        // reads past the vector nor writes more cells than the header announces.
        for (DWORD i = 0; i < pgc->cells && i < pgc->cellPlayback.size(); ++i) {
            std::memcpy(p + at, pgc->cellPlayback[i].data(), 24);
            at += 24;
        }
    }
    if (!pgc->cellPosition.empty()) {
        PutBE16(p + 234, at);
        for (DWORD i = 0; i < pgc->cells && i < pgc->cellPosition.size(); ++i) {
            std::memcpy(p + at, pgc->cellPosition[i].data(), 4);
            at += 4;
        }
    }
    *size = need;
    return S_OK;
}

// Appends to whatever `out` already holds, with all offsets counted from the table's own start.
// One entry with a 282-byte chain puts the chain at 16, the end address at 297 and the length at
// 298. On failure the part appended so far remains in `out`.
HRESULT DvdPgc_WritePgcit(const std::vector<KWDVDPGCI>& entries, std::vector<BYTE>* out, DWORD* size) {
    if (!out) return E_INVALIDARG;
    const size_t base = out->size();
    std::vector<BYTE>& b = *out;
    b.resize(base + 8 + 8 * entries.size(), 0);
    PutBE16(&b[base], DWORD(entries.size()));
    std::vector<DWORD> offsets(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        const KWDVDPGCI& e = entries[i];
        BYTE* sp = &b[base + 8 + 8 * i];
        sp[0] = BYTE((e.entry ? 0x80 : 0) | (e.title & 0x7F));
        sp[1] = BYTE(((e.blockMode & 3) << 4) | ((e.blockType & 3) << 6));
        PutBE16(sp + 2, e.parentalMask);
        // An entry pointing to an earlier one reuses that chain's offset and writes no second
        // copy. Any other index, its own included, writes the entry's own chain, so `pgc` must be
        // set there.
        if (e.pgcIndex < i) {
            offsets[i] = offsets[e.pgcIndex];
        } else {
            DWORD n = 0;
            HRESULT hr = DvdPgc_GetSize(e.pgc, &n);
            if (FAILED(hr)) return hr;
            offsets[i] = DWORD(b.size() - base);
            b.resize(b.size() + n, 0);
            // DvdPgc_Write gets a non-null buffer of exactly the needed size, so it writes in
            // place and allocates nothing.
            BYTE* at = &b[b.size() - n];
            hr = DvdPgc_Write(e.pgc, &at, &n);
            if (FAILED(hr)) return hr;
        }
        // Indexed from the vector again because the resize above may have left `sp` pointing at
        // the old storage.
        PutBE32(&b[base + 8 + 8 * i + 4], offsets[i]);
    }
    PutBE32(&b[base + 4], DWORD(b.size() - base - 1));
    if (size) *size = DWORD(b.size() - base);
    return S_OK;
}

// ---- The video manager ----------------------------------------------------------------------

HRESULT DvdVmg_Init(tKWDVDVIDEO* video, tKWDVDVMG** out) {
    if (!video) return E_INVALIDARG;
    tKWDVDVMG& v = video->vmg;
    // Freed before the assignment below, which overwrites the pointer. The manager lives inside
    // the video record, so the pointer handed out is valid only as long as that record.
    DvdPgc_Destroy(v.firstPlayPgc);
    v = tKWDVDVMG();
    const HRESULT hr = DvdPgc_Create(&v.firstPlayPgc);
    if (FAILED(hr)) return hr;
    if (out) *out = &v;
    return S_OK;
}

// From here on the video owns the title set: DvdVideo_Destroy frees what it finds in this list.
// The order by number is also the order in which DvdVmg_Build writes the attribute blocks.
HRESULT DvdVmg_AddTitleSet(tKWDVDVIDEO* video, tKWDVDVTS* vts) {
    if (!video || !vts) return E_INVALIDARG;
    auto& sets = video->vmg.titleSets;
    sets.push_back(vts);
    std::stable_sort(sets.begin(), sets.end(), [](const tKWDVDVTS* a, const tKWDVDVTS* b) { return a->number < b->number; });
    return S_OK;
}

HRESULT DvdVmg_AddTitle(tKWDVDVMG* vmg, tKWDVDVTS* vts, const KWDVDTITLE* title) {
    if (!vmg || !vts || !title) return E_INVALIDARG;
    size_t at = 0;
    for (; at < vmg->titles.size(); ++at) {
        const auto& e = vmg->titles[at];
        if (e[6] >= vts->number && e[7] >= title->number) {
            if (e[6] == vts->number && e[7] == title->number) return S_OK;
            break;
        }
    }
    // Bytes 8 to 11, the title set's start sector, stay zero here; DvdIfo_SetVtsStart fills them
    // in the built image, where the set's position is known.
    std::array<BYTE, 12> e{};
    BYTE angles = 0;
    bool cell3020 = false, group30 = false, any42 = false;
    for (const KWDVDCHAPTER& c : title->chapters) {
        // The chapters' chains must already be in the set's table, since the flags below are
        // gathered from them. A bad index returns before the title list is touched.
        if (c.pgciIndex >= vts->pgci.size()) return E_INVALIDARG;
        const tKWDVDPGC* pgc = vts->pgci[c.pgciIndex].pgc;
        angles = std::max(angles, pgc->angles);
        cell3020 |= pgc->cell30 || pgc->cell20;
        group30 |= pgc->pre30 || pgc->post30 || pgc->cell30;
        any42 |= pgc->any42 != 0;
    }
    // The type byte combines flags from all chapters' chains, not from the command bytes
    // themselves. The simple title has only post30 set and is sequential, so it gets 0x10 and,
    // through the last test, 0x04: 0x14 in total.
    BYTE type = 0;
    if (title->options[0] || title->options[1]) type |= 0x01;
    if (cell3020) type |= 0x20;
    if (group30) type |= 0x10;
    if (!title->sequential || any42) type |= 0x40;
    if (type & 0x30) type |= 0x04;
    e[0] = type;
    e[1] = angles;
    PutBE16(&e[2], DWORD(title->chapters.size() & 0xFF));
    e[6] = vts->number;
    e[7] = title->number;
    vmg->titles.insert(vmg->titles.begin() + LONG(at), e);
    return S_OK;
}

// Builds the image in a local buffer, a 1024-byte header followed by the tables, and swaps it into
// `ifo` only at the end, so a failed build leaves the previous image in place.
HRESULT DvdVmg_Build(tKWDVDVMG* vmg) {
    if (!vmg) return E_INVALIDARG;
    std::vector<BYTE> b(1024, 0);
    if (vmg->firstPlay && vmg->firstPlayPgc) {
        DWORD n = 0;
        DvdPgc_GetSize(vmg->firstPlayPgc, &n);
        b.resize(1024 + n, 0);
        BYTE* at = &b[1024];
        const HRESULT hr = DvdPgc_Write(vmg->firstPlayPgc, &at, &n);
        if (FAILED(hr)) return hr;
        PutBE32(&b[0x84], 1024);
        // Holds the last byte of the header together with the first-play chain, or 1023 when there
        // is none.
        PutBE32(&b[0x80], 1024 + n - 1);
    } else {
        PutBE32(&b[0x80], 1023);
    }
    // TT_SRPT.
    DWORD sector = NextTable(b);
    PutBE32(&b[0xC4], sector);
    size_t at = b.size();
    b.resize(at + 8 + 12 * vmg->titles.size(), 0);
    PutBE16(&b[at], DWORD(vmg->titles.size()));
    PutBE32(&b[at + 4], DWORD(12 * vmg->titles.size() + 7));
    for (size_t i = 0; i < vmg->titles.size(); ++i) std::memcpy(&b[at + 8 + 12 * i], vmg->titles[i].data(), 12);
    // VMG_VTS_ATRT: each title set's attributes as its VTSI_MAT lays them out from 0x100.
    sector = NextTable(b);
    PutBE32(&b[0xD0], sector);
    const size_t n = vmg->titleSets.size();
    at = b.size();
    // Each title set takes 780 bytes: a 4-byte offset in the list up front and a 776-byte block
    // behind it. For two sets the blocks start at 16 and 792.
    b.resize(at + 8 + 780 * n, 0);
    PutBE16(&b[at], DWORD(n));
    PutBE32(&b[at + 4], DWORD(8 + 780 * n - 1));
    for (size_t i = 0; i < n; ++i) {
        const DWORD offset = DWORD(4 * n + 8 + 776 * i);
        PutBE32(&b[at + 8 + 4 * i], offset);
        const tKWDVDVTS* vts = vmg->titleSets[i];
        BYTE* e = &b[at + offset];
        PutBE32(e, 775);
        PutBE32(e + 4, vts->category);
        // Attribute offsets in this block are those of DvdVts_Build less 0xF8: video 0x200 becomes
        // 0x108, multichannel 0x318 becomes 0x220. A change to the attribute layout has to be made
        // in both functions.
        PutBE16(e + 0x108, vts->videoAttributes);
        e[0x10B] = BYTE(vts->audio.size());
        for (size_t k = 0; k < vts->audio.size() && k < 8; ++k) std::memcpy(e + 0x10C + 8 * k, vts->audio[k].data(), 8);
        e[0x15D] = BYTE(vts->subpicture.size());
        // Thirty-two entries of 6 bytes end at 0x21E, just short of the multichannel data at
        // 0x220, so the limit keeps the two apart.
        for (size_t k = 0; k < vts->subpicture.size() && k < 32; ++k)
            std::memcpy(e + 0x15E + 6 * k, vts->subpicture[k].data(), 6);
        std::memcpy(e + 0x220, vts->multichannel, 192);
    }
    FinishTable(b);
    const DWORD sectors = DWORD(b.size() / kSector);
    std::memcpy(&b[0], "DVDVIDEO-VMG", 12);
    // The last sector of the manager set, counting on DvdIfo_UpdateNode padding a short
    // information file to 32 sectors. With 3 sectors the backup starts at 32 and its own data ends
    // at 34, which is 3 + 31.
    PutBE32(&b[0x0C], sectors + 31);
    PutBE32(&b[0x1C], sectors - 1);
    b[0x21] = vmg->version;
    b[0x23] = vmg->region;
    PutBE16(&b[0x26], vmg->volumes);
    PutBE16(&b[0x28], vmg->volume);
    b[0x2A] = vmg->side;
    PutBE16(&b[0x3E], DWORD(n));
    vmg->ifo.swap(b);
    return S_OK;
}

// ---- The title set --------------------------------------------------------------------------

HRESULT DvdVts_IsNavPack(const BYTE* s) {
    if (!s) return E_INVALIDARG;
    if (s[0] != 0 || s[1] != 0 || s[2] != 1 || s[3] != 0xBA) return E_FAIL;
    // The 22-bit multiplex rate straddles three bytes, with two marker bits below it. Bytes 01 89
    // C3 give 16384 + 8768 + 48 = 25200.
    if ((((DWORD(s[10]) << 14) | (DWORD(s[11]) << 6) | (s[12] >> 2)) != 25200)) return E_FAIL;
    // The system header must follow the 14-byte pack header directly; a pack with stuffing bytes
    // in between is not recognised.
    const BYTE* h = s + 14;
    if (h[0] != 0 || h[1] != 0 || h[2] != 1 || h[3] != 0xBB) return E_FAIL;
    const DWORD length = GetBE16(h + 4);
    if (!(h[6] & 0x80) || !(h[8] & 1)) return E_FAIL;
    if ((((DWORD(h[6]) & 0x7F) << 15) | (DWORD(h[7]) << 7) | (h[8] >> 1)) != 25200) return E_FAIL;
    if ((h[9] >> 2) > 8) return E_FAIL;
    if ((h[10] & 0xE0) != 0xE0 || (h[10] & 0x1F) > 1) return E_FAIL;
    if ((h[11] & 0x7F) != 0x7F) return E_FAIL;
    if (length < 6 + 12 || length > 6 + 12) return E_FAIL;  // exactly the four stream entries
    // The four stream entries: all video, all audio, private streams 1 and 2. Their buffer
    // bounds differ between authoring tools (232 or 230 KiB of video, 58 KiB or 0 for private
    // stream 1), so only the entries themselves are required.
    const BYTE* e = h + 12;
    for (BYTE id : {BYTE(0xB9), BYTE(0xB8), BYTE(0xBD), BYTE(0xBF)}) {
        bool found = false;
        // The four entries may stand in any order, but each must be present and have its two top
        // bits set.
        for (int i = 0; i < 4 && !found; ++i) found = e[3 * i] == id && (e[3 * i + 1] & 0xC0) == 0xC0;
        if (!found) return E_FAIL;
    }
    // The positions fit together exactly: 14 + 24 header bytes lead to 38, and 38 + 6 + 980 leads
    // to the second packet at 1024, which with 6 + 1018 bytes fills the sector. The byte after
    // each length tells the two packets apart, 0 for the first and 1 for the second.
    const BYTE* pci = s + 38;
    if (pci[0] != 0 || pci[1] != 0 || pci[2] != 1 || pci[3] != 0xBF || GetBE16(pci + 4) != 980 || pci[6] != 0)
        return E_FAIL;
    const BYTE* dsi = s + 1024;
    if (dsi[0] != 0 || dsi[1] != 0 || dsi[2] != 1 || dsi[3] != 0xBF || GetBE16(dsi + 4) != 1018 || dsi[6] != 1)
        return E_FAIL;
    return S_OK;
}

// Appends to `vobu` without clearing it, and on a read failure may already have added entries, so
// callers should pass a scratch vector. `sectors` is set only on success. `base` is added to each
// position, which makes it relative to the first VOB of the set.
HRESULT DvdVts_ScanVob(const char* path, DWORD base, std::vector<DWORD>* vobu, DWORD* sectors) {
    if (!path || !vobu || !sectors) return E_INVALIDARG;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return KWERR_CDX_NOFILE;
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return KWERR_CDX_READFAILED;
    }
    std::vector<BYTE> block(65536);
    ULONGLONG total = 0;
    DWORD count = 0;
    HRESULT hr = S_OK;
    for (;;) {
        size_t got = 0;
        // A read may return less than asked for, so the block is filled completely before it is
        // examined. Sectors then never straddle two blocks, and a block that is still short means
        // the end of the file.
        while (got < block.size()) {
            const ssize_t r = ::read(fd, block.data() + got, block.size() - got);
            if (r < 0) {
                hr = KWERR_CDX_READFAILED;
                break;
            }
            if (r == 0) break;
            got += size_t(r);
        }
        if (FAILED(hr)) break;
        total += got;
        // Only whole sectors are examined and counted: a 5000-byte file counts as 2.
        for (size_t at = 0; at + kSector <= got; at += kSector) {
            if (DvdVts_IsNavPack(block.data() + at) == S_OK) vobu->push_back(base + count);
            ++count;
        }
        if (got < block.size()) break;
    }
    ::close(fd);
    // A file that ended before its size did was not read whole.
    if (SUCCEEDED(hr) && total != ULONGLONG(st.st_size)) hr = KWERR_CDX_READFAILED;
    if (SUCCEEDED(hr)) *sectors = count;
    return hr;
}

// The tree must already have a VIDEO_TS folder. The information file gets the title set as its
// model, while the backup gets none because it is copied from its sibling during the update step.
HRESULT DvdVts_AddTitleSet(tKWDVDVIDEO* video, tKWDVDVTS** out) {
    if (!video || !video->tree) return E_INVALIDARG;
    tKWCDNODE* folder = CdTree_FindChild(video->tree->root, "VIDEO_TS");
    if (!folder || !folder->children) return E_INVALIDARG;
    auto* vts = new (std::nothrow) tKWDVDVTS();
    if (!vts) return E_OUTOFMEMORY;
    vts->number = BYTE(video->numbering.size() + 1);
    vts->owner = video;
    char name[16];
    std::snprintf(name, sizeof name, "VTS_%02u_0.IFO", unsigned(vts->number));
    HRESULT hr = AddFile(video, folder, name, nullptr, 0, KWDVDKIND_VTSIFO, vts, nullptr);
    if (SUCCEEDED(hr)) {
        std::snprintf(name, sizeof name, "VTS_%02u_0.BUP", unsigned(vts->number));
        hr = AddFile(video, folder, name, nullptr, 0, KWDVDKIND_VTSBUP, nullptr, nullptr);
    }
    if (SUCCEEDED(hr)) hr = DvdVmg_AddTitleSet(video, vts);
    if (FAILED(hr)) {
        delete vts;
        return hr;
    }
    if (out) *out = vts;
    return S_OK;
}

HRESULT DvdVts_AddVob(tKWDVDVIDEO* video, tKWDVDVTS* vts, const char* path) {
    if (!video || !vts || !path) return E_INVALIDARG;
    tKWCDNODE* folder = CdTree_FindChild(video->tree->root, "VIDEO_TS");
    if (!folder) return E_INVALIDARG;
    // Part numbers follow the order of the calls, so VOB files have to be added in playing order.
    const DWORD part = DWORD(vts->vobs.size() + 1);
    if (part > KWDVD_MAXPARTS) return E_INVALIDARG;  // the name has room for one digit
    struct stat st{};
    if (::stat(path, &st) != 0) return KWERR_CDX_NOFILE;
    if (ULONGLONG(st.st_size) > KWDVD_MAXVOB) return E_INVALIDARG;
    // Scanned before it is added: a file that cannot be read whole, or holds no navigation
    // pack, would give the title a broken VOBU map.
    std::vector<DWORD> found;
    DWORD sectors = 0;
    // Passing the set's running sector count as the base continues the numbering across files:
    // after a first VOB of 1000 sectors, a pack at the start of the second is recorded as 1000.
    HRESULT hr = DvdVts_ScanVob(path, vts->sectors, &found, &sectors);
    if (FAILED(hr)) return hr;
    if (found.empty()) return E_INVALIDARG;
    auto* vob = new (std::nothrow) tKWDVDVOB();
    if (!vob) return E_OUTOFMEMORY;
    vob->titleSet = vts->number;
    vob->part = BYTE(part);
    vob->vts = vts;
    vob->sectors = SectorsFor(ULONGLONG(st.st_size));
    vob->scanned = true;
    std::snprintf(vob->ifoName, sizeof vob->ifoName, "VTS_%02u_0.IFO", unsigned(vts->number));
    std::snprintf(vob->path, sizeof vob->path, "%s", path);
    char name[16];
    std::snprintf(name, sizeof name, "VTS_%02u_%01u.VOB", unsigned(vts->number), unsigned(part));
    hr = AddFile(video, folder, name, path, ULONGLONG(st.st_size), KWDVDKIND_VOB, vob, nullptr);
    if (FAILED(hr)) {
        delete vob;
        return hr;
    }
    // The set is changed only now, after the scan and the tree entry have succeeded. From here the
    // VOB record belongs to the set and is freed by DvdVideo_Destroy.
    vts->vobs.push_back(vob);
    vts->vobu.insert(vts->vobu.end(), found.begin(), found.end());
    // The running count takes the whole sectors; a partial last sector is left out of the scan
    // but still belongs to the file.
    vts->sectors += sectors;
    return S_OK;
}

// Sector 0 is reserved first and filled in last, since its fields need the table positions and the
// final length. The finished image replaces `ifo` only on success.
HRESULT DvdVts_Build(tKWDVDVTS* vts) {
    if (!vts) return E_INVALIDARG;
    std::vector<BYTE> b(kSector, 0);
    // VTS_PTT_SRPT.
    DWORD sector = NextTable(b);
    PutBE32(&b[0xC8], sector);
    size_t at = b.size();
    size_t chapters = 0;
    for (const KWDVDTITLE& t : vts->titles) chapters += t.chapters.size();
    b.resize(at + 8 + 4 * vts->titles.size() + 4 * chapters, 0);
    PutBE16(&b[at], DWORD(vts->titles.size()));
    PutBE32(&b[at + 4], DWORD(8 + 4 * vts->titles.size() + 4 * chapters - 1));
    // Offsets count from the start of this table, and the chapter entries follow the list of
    // offsets. One title with one chapter has its entry at 12 and the table ends at byte 15.
    DWORD offset = DWORD(4 * vts->titles.size() + 8);
    for (size_t i = 0; i < vts->titles.size(); ++i) {
        PutBE32(&b[at + 8 + 4 * i], offset);
        for (const KWDVDCHAPTER& c : vts->titles[i].chapters) {
            PutBE16(&b[at + offset], c.pgcNumber);
            b[at + offset + 3] = c.program;
            offset += 4;
        }
    }
    // VTS_PGCIT.
    sector = NextTable(b);
    PutBE32(&b[0xCC], sector);
    // The buffer ends on a sector boundary at this point, so the table's base coincides with the
    // sector stored just above.
    HRESULT hr = DvdPgc_WritePgcit(vts->pgci, &b, nullptr);
    if (FAILED(hr)) return hr;
    // VTS_C_ADT, when there are cells; VTS_VOBU_ADMAP always.
    if (!vts->cells.empty()) {
        sector = NextTable(b);
        PutBE32(&b[0xE0], sector);
        CellTable(b, vts->cellVobIds, vts->cells);
    }
    sector = NextTable(b);
    PutBE32(&b[0xE4], sector);
    VobuTable(b, vts->vobu);
    FinishTable(b);
    const DWORD sectors = DWORD(b.size() / kSector);
    PutBE16(&b[0x200], vts->videoAttributes);
    b[0x203] = BYTE(vts->audio.size());
    for (size_t k = 0; k < vts->audio.size() && k < 8; ++k) std::memcpy(&b[0x204 + 8 * k], vts->audio[k].data(), 8);
    b[0x255] = BYTE(vts->subpicture.size());
    for (size_t k = 0; k < vts->subpicture.size() && k < 32; ++k)
        std::memcpy(&b[0x256 + 6 * k], vts->subpicture[k].data(), 6);
    std::memcpy(&b[0x318], vts->multichannel, 192);
    std::memcpy(&b[0], "DVDVIDEO-VTS", 12);
    PutBE32(&b[0x1C], sectors - 1);
    b[0x21] = vts->version;
    b[0x25] = vts->category;
    PutBE32(&b[0x80], 2047);
    // The title VOBs begin right behind this file, so their start relative to the set equals the
    // file's length in sectors.
    PutBE32(&b[0xC4], sectors);
    ULONGLONG vobSectors = 0;
    for (const tKWDVDVOB* v : vts->vobs) vobSectors += v->sectors;
    // The last sector of the whole set: information file, VOBs and a backup of the same length.
    // With 5 information sectors and 1000 VOB sectors it is 10 + 1000 - 1 = 1009.
    PutBE32(&b[0x0C], DWORD(2 * sectors + vobSectors - 1));
    vts->ifo.swap(b);
    return S_OK;
}

// Makes one title of one chapter, one program and one cell that spans the set's VOBs. It takes the
// last VOBU and the sector count as they are now, so all VOB files must have been added before the
// call.
HRESULT DvdVts_AddSimpleTitle(tKWDVDVIDEO* video, tKWDVDVTS* vts, const BYTE playbackTime[4]) {
    if (!video || !vts || !playbackTime) return E_INVALIDARG;
    // The cell ends at the last VOBU: without one there is no cell to point at.
    if (vts->vobu.empty() || !vts->sectors) return E_INVALIDARG;
    tKWDVDPGC* pgc = nullptr;
    HRESULT hr = DvdPgc_Create(&pgc);
    if (FAILED(hr)) return hr;
    pgc->angles = 1;
    pgc->cells = 1;
    pgc->programs = 1;
    std::memcpy(pgc->playbackTime, playbackTime, 4);
    pgc->audioControl[0] = 0x8000;
    for (int i = 0; i < 16; ++i) {
        pgc->palette[4 * i + 1] = 0x10;
        pgc->palette[4 * i + 2] = 0x10;
        pgc->palette[4 * i + 3] = 0x10;
    }
    pgc->post.push_back(KWDVDCMD{0x30, 0x01, 0, 0, 0, 0, 0, 0});
    // Set by hand alongside the command, because DvdVmg_AddTitle derives the title type from these
    // flags and never looks at the command bytes.
    pgc->post30 = 1;
    pgc->programMap.push_back(1);
    std::array<BYTE, 24> cell{};
    cell[0] = 0x02;
    std::memcpy(&cell[4], playbackTime, 4);
    // The start of the last VOBU, followed by the cell's last sector. With VOBUs at 0, 300 and 700
    // in 1000 sectors these are 700 and 999; the start fields before them stay 0.
    PutBE32(&cell[16], vts->vobu.back());
    PutBE32(&cell[20], vts->sectors - 1);
    pgc->cellPlayback.push_back(cell);
    pgc->cellPosition.push_back({0, 1, 0, 1});
    // `pgcs` is the owning list that DvdVideo_Destroy frees; the table entry below merely refers
    // to the chain.
    vts->pgcs.push_back(pgc);
    KWDVDPGCI entry;
    entry.title = DWORD(vts->titles.size() + 1);
    entry.entry = 1;
    // Its own index, taken before the push, so DvdPgc_WritePgcit writes this chain instead of
    // sharing an earlier one.
    entry.pgcIndex = DWORD(vts->pgci.size());
    entry.pgc = pgc;
    vts->pgci.push_back(entry);
    KWDVDTITLE title;
    title.number = BYTE(vts->titles.size() + 1);
    title.sequential = 1;
    title.chapters.push_back({1, 1, entry.pgcIndex});
    vts->titles.push_back(title);
    vts->cellVobIds = WORD(vts->vobs.size());
    std::array<BYTE, 12> address{};
    PutBE16(&address[0], 1);
    address[2] = 1;
    PutBE32(&address[8], vts->sectors - 1);
    vts->cells.push_back(address);
    // Comes last because it looks the chapter's chain up in `pgci`. The title's address is used
    // only during the call, so later growth of `titles` does no harm.
    return DvdVmg_AddTitle(&video->vmg, vts, &vts->titles.back());
}

// ---- The DVD-Video record and the pre-layout step -------------------------------------------

HRESULT DvdVideo_Create(tKWDVDVIDEO** out, tKWCDTREE* tree) {
    if (!out || !tree) return E_INVALIDARG;
    tKWCDUDFVOL* vol = UdfFs_Vol(tree);
    if (!vol) return E_INVALIDARG;
    auto* video = new (std::nothrow) tKWDVDVIDEO();
    if (!video) return E_OUTOFMEMORY;
    video->tree = tree;
    // Creating the record also switches the tree's UDF volume to DVD-Video mode, which is why a
    // tree without a volume is refused.
    vol->mode = KWUDF_MODE_DVDVIDEO;
    *out = video;
    return S_OK;
}

// The tree stays, and its file records still hold raw model pointers to the objects freed here, so
// the update functions must not run on that tree afterwards.
void DvdVideo_Destroy(tKWDVDVIDEO* video) {
    if (!video) return;
    for (tKWDVDVTS* vts : video->vmg.titleSets) {
        for (tKWDVDVOB* v : vts->vobs) delete v;
        for (tKWDVDPGC* p : vts->pgcs) DvdPgc_Destroy(p);
        delete vts;
    }
    DvdPgc_Destroy(video->vmg.firstPlayPgc);
    delete video;
}

// Finds the set's start by adding up the files ahead of it in the folder, padding included, so
// those must already have their final sizes. A manager file and its backup, each 3 sectors padded
// to 32, put the first title set at 64.
HRESULT DvdIfo_SetVtsStart(tKWDVDVIDEO* video, tKWCDNODE* vtsIfo) {
    if (!video || !vtsIfo || !vtsIfo->parent) return E_INVALIDARG;
    tKWCDUDFREC* r = RecOf(vtsIfo);
    if (!r || !r->model) return E_INVALIDARG;
    const auto* vts = static_cast<const tKWDVDVTS*>(r->model);
    tKWCDNODE* folder = vtsIfo->parent;
    if (!CdTree_FindChild(folder, "VIDEO_TS.IFO")) return E_INVALIDARG;
    ULONGLONG start = 0;
    for (tKWCDNODE* c : *folder->children) {
        if (c == vtsIfo) break;
        start += SectorsFor(c->size);
        if (c->flags & KWCDNODE_PADDED) start += c->extraPadding;
    }
    std::vector<BYTE>& ifo = video->vmg.ifo;
    if (ifo.size() < kSector) return E_INVALIDARG;
    const size_t table = size_t(GetBE32(&ifo[0xC4])) * kSector;
    if (table + 8 > ifo.size()) return E_INVALIDARG;
    const DWORD n = GetBE16(&ifo[table]);
    // The second condition keeps the walk inside the image even if the stored count is larger than
    // the table.
    for (DWORD i = 0; i < n && table + 8 + 12 * (i + 1) <= ifo.size(); ++i) {
        BYTE* e = &ifo[table + 8 + 12 * i];
        // Goes into the built image, not into `vmg.titles`, so every DvdVmg_Build brings the zeros
        // back and this step has to follow it.
        if (e[6] == vts->number) PutBE32(e + 8, DWORD(start));
    }
    return S_OK;
}

namespace {

// A count of zero also clears the flag, so padding from an earlier pass does not linger after a
// file has grown.
void SetPadding(tKWCDNODE* node, DWORD count) {
    if (count) {
        node->flags |= KWCDNODE_PADDED;
        node->extraPadding = count;
    } else {
        node->flags &= ~KWCDNODE_PADDED;
        node->extraPadding = 0;
    }
}

// A backup file takes its information file's bytes and padding.
HRESULT CopyFrom(tKWCDNODE* backup, tKWCDNODE* ifo) {
    tKWCDUDFREC* from = RecOf(ifo);
    // The information file must have been given its contents already, so it has to be updated
    // before its backup.
    if (!from || !from->inMemory) return E_INVALIDARG;
    const HRESULT hr = UdfFs_SetContents(backup, from->memData, from->memLength);
    if (FAILED(hr)) return hr;
    SetPadding(backup, (ifo->flags & KWCDNODE_PADDED) ? ifo->extraPadding : 0);
    return S_OK;
}

}  // namespace

// Nodes without a record, and kinds not listed here such as VOB files, are left alone and count as
// success.
HRESULT DvdIfo_UpdateNode(tKWDVDVIDEO* video, tKWCDNODE* node) {
    if (!video || !node) return E_INVALIDARG;
    tKWCDUDFREC* r = RecOf(node);
    if (!r) return S_OK;
    switch (r->dvdKind) {
    case KWDVDKIND_VMGIFO: {
        auto* vmg = static_cast<tKWDVDVMG*>(r->model);
        HRESULT hr = DvdVmg_Build(vmg);
        if (FAILED(hr)) return hr;
        const DWORD sectors = DWORD(vmg->ifo.size() / kSector);
        // Fills a short manager file up to 32 sectors: one of 3 sectors gets 29 more. The end
        // sector stored by DvdVmg_Build depends on this.
        SetPadding(node, sectors < 32 ? 32 - sectors : 0);
        return UdfFs_SetContents(node, vmg->ifo.data(), vmg->ifo.size());
    }
    case KWDVDKIND_VMGBUP: {
        tKWCDNODE* ifo = CdTree_FindChild(node->parent, "VIDEO_TS.IFO");
        return ifo ? CopyFrom(node, ifo) : E_INVALIDARG;
    }
    case KWDVDKIND_VTSIFO: {
        auto* vts = static_cast<tKWDVDVTS*>(r->model);
        // The start depends only on the files ahead of this one, so it can be set before this
        // file's own size is known. The manager image must exist by then.
        HRESULT hr = DvdIfo_SetVtsStart(video, node);
        if (SUCCEEDED(hr)) hr = DvdVts_Build(vts);
        if (FAILED(hr)) return hr;
        return UdfFs_SetContents(node, vts->ifo.data(), vts->ifo.size());
    }
    case KWDVDKIND_VTSBUP: {
        char name[MAX_PATH];
        std::snprintf(name, sizeof name, "%s", node->name);
        char* dot = std::strrchr(name, '.');
        if (!dot) return E_INVALIDARG;
        // Turns the backup's name into its sibling's, VTS_01_0.BUP into VTS_01_0.IFO; the
        // extension has the same length, so the name still fits.
        std::strcpy(dot, ".IFO");
        tKWCDNODE* ifo = CdTree_FindChild(node->parent, name);
        return ifo ? CopyFrom(node, ifo) : E_INVALIDARG;
    }
    default:
        return S_OK;
    }
}

// Updates the node first and then its children in list order, stopping at the first failure with
// earlier nodes already changed. The order matters: the manager file must come before the title
// sets, and each information file before its backup.
HRESULT DvdIfo_UpdateTree(tKWDVDVIDEO* video, tKWCDNODE* node) {
    if (!video) return E_INVALIDARG;
    if (!node) return E_INVALIDARG;
    HRESULT hr = DvdIfo_UpdateNode(video, node);
    if (FAILED(hr) || !node->children) return hr;
    for (tKWCDNODE* c : *node->children) {
        hr = DvdIfo_UpdateTree(video, c);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}
