// The CD-XA Video CD volume builder: see vcdfs.h.
#include "cddrvs/kwcdx/layout/vcdfs.h"
#include "cddrvs/kwcdx/layout/volbytes.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "cddrvs/kwcdx/layout/isofs.h"
#include "cddrvs/kwcdx/readpool/readpool.h"
#include "cddrvs/kwcdx/burners/vcdmpeg.h"
#include "cddrvs/kwcdx/layout/vcdtree.h"
#include "platform/files.h"

namespace {

using namespace kwvol;

// This is the room for one MPEG pack in a unit. CopyPack refuses a pack that does not fit and
// fills up a shorter one with zeros.
constexpr DWORD kPayload = KWVCD_PACK_BYTES;
constexpr DWORD kInfoSector = 150;
// The limit is exclusive: the last path table may fill sector 74 and no further, so that nextFree
// is at most 75 when LayoutVideoCd checks it.
constexpr DWORD kDirLimit = 75;  // directories and path tables end before this sector

// Packs a number from 0 to 99 into two decimal digits, tens in the high four bits: 42 gives 0x42.
// A larger number would not fit the byte.
BYTE Bcd(DWORD v) { return BYTE((v / 10) << 4 | v % 10); }

tKWVCDFSREC* Rec(const tKWCDNODE* n) { return static_cast<tKWVCDFSREC*>(n->builderRecord); }

bool Named(const tKWCDNODE* n, const char* name) { return n != nullptr && std::strcmp(n->name, name) == 0; }

// Where a sector of track 1 is on the disc (it starts at 00:02:00), as BCD minutes, seconds
// and frames.
void Msf(DWORD sector, BYTE* out) {
    // Sector 0 is 150 frames into the disc at 75 frames a second. Sector 4350 gives 4500 frames,
    // which is 01:00:00.
    const DWORD lba = sector + 150;
    out[0] = Bcd(lba / 75 / 60);
    out[1] = Bcd(lba / 75 % 60);
    out[2] = Bcd(lba % 75);
}

void RecordingDate(const tKWVCDFSCTX* ctx, BYTE* p) { Iso9660_RecordingDate(ctx->when, p); }

// The CD-XA attributes and file number of a node's record.
void XaField(const tKWCDNODE* n, BYTE* p) {
    // The field is 14 bytes at the end of a directory record. Bytes not set below must stay zero,
    // so it is cleared first.
    std::memset(p, 0, 14);
    DWORD attributes = 0x0D55;
    BYTE number = 0;
    if (CdNode_IsFolder(n)) {
        attributes = 0x8D55;
    } else if (Named(n->parent, "MPEGAV")) {
        attributes = 0x1555;
        // The file number is the node's place in MPEGAV plus one, the same value PackSubheader
        // puts into the sectors of the track. Both rest on the index that VcdFs_SortChildren keeps
        // current.
        number = BYTE(n->index + 1);
    } else if (Named(n, "CDI_IMAG.RTF")) {
        attributes = 0x1555;
    }
    PutBE16(p + 4, attributes);
    p[6] = 'X';
    p[7] = 'A';
    p[8] = number;
}

// A record is 33 fixed bytes, the identifier, a pad byte when the identifier has an even length,
// and the 14-byte XA field. The pad keeps the fixed part and the name even. A one-byte identifier
// gives 48, the size used for the two leading records of a directory; a ten-byte one gives 33 + 10
// + 1 + 14 = 58.
size_t DirRecordLength(const std::string& id) { return 33 + id.size() + (id.size() % 2 == 0 ? 1 : 0) + 14; }

// Appends a record, moving to the next sector when it would cross one.
void AddDirRecord(std::vector<BYTE>& dir, size_t length) {
    // With 2048-byte sectors, a directory of 2040 bytes that gets a 58-byte record is first filled
    // with zeros to 2048, and the record starts there. A record that ends exactly on the sector
    // boundary stays where it is.
    if (dir.size() % kSector + length > kSector) dir.resize((dir.size() + kSector - 1) / kSector * kSector, 0);
    dir.resize(dir.size() + length, 0);
}

// The byte count of a folder's directory with the sector rule.
size_t DirBytes(const tKWCDNODE* folder) {
    // The 96 bytes stand for the folder's own record and its parent's. The sum uses the same two
    // helpers as BuildDirectory and must keep doing so: PlaceDirs reserves sectors from this count
    // long before the records are written, and later extents depend on it.
    std::vector<BYTE> dir(96, 0);
    for (const tKWCDNODE* c : *folder->children) AddDirRecord(dir, DirRecordLength(Rec(c)->id));
    return dir.size();
}

// Fills a record in place and relies on the caller's buffer being zero, since the pad byte and the
// unused fields are not written. Extent and size are stored in both byte orders. The XA field is
// found from the end of the record, so length must come from DirRecordLength or be 48 for a
// one-byte identifier.
void WriteDirRecord(const tKWVCDFSCTX* ctx, BYTE* p, size_t length, const std::string& id, DWORD extent, DWORD size,
                    BYTE flags, const tKWCDNODE* xaNode) {
    p[0] = BYTE(length);
    PutBoth32(p + 2, extent);
    PutBoth32(p + 10, size);
    RecordingDate(ctx, p + 18);
    p[25] = flags;
    PutBoth16(p + 28, 1);
    p[32] = BYTE(id.size());
    std::memcpy(p + 33, id.data(), id.size());
    XaField(xaNode, p + length - 14);
}

// Writes the folder's records into r->dir. It copies extents and lengths out of the records of the
// parent and the children, so it may run only after every directory, file and track has been
// placed.
void BuildDirectory(const tKWVCDFSCTX* ctx, tKWVCDFSREC* r) {
    const tKWCDNODE* n = r->node;
    // The root is its own parent, so both of its leading records point to itself.
    const tKWVCDFSREC* parent = n->parent != nullptr ? Rec(n->parent) : r;
    r->dir.assign(96, 0);
    // Identifier byte 0 names the directory itself and byte 1 its parent, as ISO 9660 has it; flag
    // 2 marks a directory.
    WriteDirRecord(ctx, r->dir.data(), 48, std::string(1, '\0'), r->extent, r->dataLength, 2, n);
    WriteDirRecord(ctx, r->dir.data() + 48, 48, std::string(1, '\1'), parent->extent, parent->dataLength, 2, n);
    for (const tKWCDNODE* c : *n->children) {
        const tKWVCDFSREC* cr = Rec(c);
        const size_t length = DirRecordLength(cr->id);
        AddDirRecord(r->dir, length);
        const BYTE flags = BYTE((CdNode_IsFolder(c) ? 2 : 0) | ((c->attributes & FILE_ATTRIBUTE_HIDDEN) ? 1 : 0));
        // The new record is the last part of the vector. Its address is worked out after
        // AddDirRecord, because growing the vector can move the bytes and a sector change can
        // shift the start.
        WriteDirRecord(ctx, r->dir.data() + r->dir.size() - length, length, cr->id, cr->extent, cr->dataLength, flags,
                       c);
    }
    // EmitUnit copies whole sectors from this vector, so the last one is filled with zeros. The
    // result has the length that PlaceDirs already stored in dataLength.
    r->dir.resize(size_t(SectorsFor(r->dir.size())) * kSector, 0);
}

// Fields in the volume descriptor have a fixed width with spaces behind the text and no
// terminator. Longer text is cut at n, and an empty string leaves the field blank.
void PadText(BYTE* p, size_t n, const char* text) {
    std::memset(p, ' ', n);
    std::memcpy(p, text, std::min(n, std::strlen(text)));
}

// Adds a step to the plan and moves nextFree past it. Callers read nextFree before the call to
// learn where the run will start, so extents must be stored first.
void AddRun(tKWVCDFSCTX* ctx, DWORD kind, tKWCDNODE* node, DWORD count, BYTE file, BYTE channel, BYTE submode,
            BYTE coding) {
    ctx->runs.push_back(tKWVCDRUN{kind, count, {file, channel, submode, coding}, node});
    ctx->nextFree += count;
}

void AddEmpty(tKWVCDFSCTX* ctx, DWORD count) {
    if (count > 0) AddRun(ctx, KWVCDRUN_EMPTY, nullptr, count, 0, 0, 0x08, 0);
}

// Reserves sectors for a folder and then, depth first, for the folders below it. Only sizes are
// known at this point; the contents follow in BuildDirectory. The directory runs come out next to
// each other, which EmitUnit needs to find the last one. Depth starts at 1 for the root, as levels
// is indexed with depth - 1.
void PlaceDirs(tKWVCDFSCTX* ctx, tKWCDNODE* folder, DWORD depth) {
    tKWVCDFSREC* r = Rec(folder);
    r->depth = depth;
    if (ctx->levels.size() < depth) ctx->levels.resize(depth);
    ctx->levels[depth - 1].push_back(r);
    const DWORD sectors = SectorsFor(DirBytes(folder));
    r->extent = ctx->nextFree;
    r->dataLength = sectors * kSector;
    AddRun(ctx, KWVCDRUN_DIRECTORY, folder, sectors, 0, 0, 0x08, 0);
    for (tKWCDNODE* c : *folder->children)
        if (CdNode_IsFolder(c)) PlaceDirs(ctx, c, depth + 1);
}

// Path table order: level by level, each level in placing order; the records are numbered so.
void NumberDirs(tKWVCDFSCTX* ctx) {
    // Placing is depth first, so within a level the children of an earlier folder come before
    // those of a later one, and parent numbers rise through the table. The root gets 1.
    WORD next = 1;
    for (auto& level : ctx->levels)
        for (tKWVCDFSREC* r : level) r->number = next++;
    // The root has no parent and names itself, number 1.
    for (auto& level : ctx->levels)
        for (tKWVCDFSREC* r : level) r->parentNumber = r->node->parent != nullptr ? Rec(r->node->parent)->number : 1;
}

// Writes the same records twice, low byte first for pathL and high byte first for pathM. It needs
// the numbers from NumberDirs and the extents from PlaceDirs.
void BuildPathTables(tKWVCDFSCTX* ctx, DWORD sectors) {
    ctx->pathL.clear();
    ctx->pathM.clear();
    for (int big = 0; big < 2; ++big) {
        std::vector<BYTE>& out = big ? ctx->pathM : ctx->pathL;
        for (auto& level : ctx->levels)
            for (const tKWVCDFSREC* r : level) {
                // Eight fixed bytes, the identifier, and a pad byte when its length is odd: the
                // root takes 8 + 1 + 1 = 10 and a six-letter folder 14.
                const size_t length = 8 + r->id.size() + (r->id.size() & 1);
                if (out.size() % kSector + length > kSector) out.resize((out.size() + kSector - 1) / kSector * kSector, 0);
                const size_t at = out.size();
                out.resize(at + length, 0);
                BYTE* p = out.data() + at;
                p[0] = BYTE(r->id.size());
                if (big) {
                    PutBE32(p + 2, r->extent);
                    PutBE16(p + 6, r->parentNumber);
                } else {
                    PutLE32(p + 2, r->extent);
                    PutLE16(p + 6, r->parentNumber);
                }
                std::memcpy(p + 8, r->id.data(), r->id.size());
            }
        // Both tables get the size reserved for their runs, because EmitUnit copies full sectors
        // from them.
        out.resize(size_t(sectors) * kSector, 0);
    }
}

// The sum depends on identifiers alone, so it can be taken once PlaceDirs has filled the levels,
// before numbers or contents exist.
DWORD PathTableBytes(const tKWVCDFSCTX* ctx) {
    DWORD s = 0;
    for (auto& level : ctx->levels)
        for (const tKWVCDFSREC* r : level) s += DWORD(8 + r->id.size() + (r->id.size() & 1));
    return s;
}

// Walks the tree in child order and gives each file it places an extent and a run. The files of
// VCD get their places in LayoutVideoCd and those of MPEGAV in PlaceTracks, so they are passed
// over here. The first failure ends the walk.
HRESULT PlaceFiles(tKWVCDFSCTX* ctx, tKWCDNODE* folder, tKWVCDINFO* info) {
    for (tKWCDNODE* c : *folder->children) {
        if (CdNode_IsFolder(c)) {
            const HRESULT hr = PlaceFiles(ctx, c, info);
            if (FAILED(hr)) return hr;
            continue;
        }
        if (Named(folder, "VCD") || Named(folder, "KARAOKE") || Named(folder, "MPEGAV")) continue;
        tKWVCDFSREC* r = Rec(c);
        if (Named(folder, "SEGMENT")) {
            const auto* item = static_cast<const tKWVCDITEM*>(c->vcdRecord);
            if (item == nullptr || item->kind != KWVCDREC_ITEM) return E_INVALIDARG;
            // Moves up to the next multiple of 75, a full second. From sector 200 the remainder is
            // 50, so 25 empty sectors lead to 225; on a multiple the outer remainder turns 75 into
            // 0.
            AddEmpty(ctx, (75 - ctx->nextFree % 75) % 75);
            // An item occupies whole segments whatever its true length. The extent and dataLength
            // cover the reserved room, and the empty run below fills what the item's own packs
            // leave over.
            const DWORD sectors = item->segments * KWVCD_SEGMENT_SECTORS;
            r->extent = ctx->nextFree;
            r->dataLength = sectors * kSector;
            if (std::strcmp(c->name, "ITEM0001.DAT") == 0) {
                const DWORD lba = r->extent + 150;
                info->image[48] = Bcd(lba / 75 / 60);
                info->image[49] = Bcd(lba / 75 % 60);
                // The extent is a multiple of 75 and the added 150 is too, so the frame part is 0.
                // An extent of 225 gives 375, or 00:05:00.
                info->image[50] = 0;
            }
            AddRun(ctx, KWVCDRUN_SEGMENT, c, item->sectors, 1, 0, 0x62, 0);
            if (item->sectors < sectors) AddRun(ctx, KWVCDRUN_EMPTY, nullptr, sectors - item->sectors, 1, 0, 0x60, 0x1F);
        } else {
            // The directory record holds the length in 32 bits, so a file of 4 GB or more cannot
            // be described.
            if (c->size >= (ULONGLONG(1) << 32)) return E_INVALIDARG;
            r->extent = ctx->nextFree;
            r->dataLength = DWORD(c->size);
            // Larger files stream through the read pool; small ones are not worth its set-up.
            r->readAhead = ctx->pool != KWREADPOOL_INVALID && c->size > 128 * 1024 ? (c->size < 512 * 1024 ? 2 : 4) : 0;
            AddRun(ctx, KWVCDRUN_FILE, c, SectorsFor(c->size), 0, 0, 0x08, 0);
        }
    }
    return S_OK;
}

// Places one track for each file in MPEGAV and enters its start in the entries image. This runs
// after imageSize has been taken, because the tracks lie outside the volume of track 1.
HRESULT PlaceTracks(tKWVCDFSCTX* ctx, tKWCDNODE* mpegav, tKWVCDENTRIES* entries) {
    BYTE* e = entries->image;
    const DWORD n = DWORD(mpegav->children->size());
    // The entry list is written at a fixed offset in the image, four bytes for each track, so the
    // count is checked before the first write.
    if (n > KWVCD_MAX_TRACKS) return E_INVALIDARG;
    for (DWORD i = 0; i < n; ++i) {
        tKWCDNODE* c = (*mpegav->children)[i];
        const auto* seq = static_cast<const tKWVCDSEQUENCE*>(c->vcdRecord);
        if (seq == nullptr || seq->kind != KWVCDREC_SEQUENCE) return E_INVALIDARG;
        // The recorder leaves 150 sectors of pregap and TAO's 2 run-out blocks before the track.
        ctx->nextFree += 152;
        BYTE* entry = e + 12 + 4 * i;
        // Track 1 holds the file system, so the first sequence is track 2: i = 0 gives 0x02 and i
        // = 9 gives 0x11.
        entry[0] = Bcd(i + 2);
        Msf(ctx->nextFree, entry + 1);
        tKWVCDFSREC* r = Rec(c);
        r->extent = ctx->nextFree;
        r->dataLength = (seq->sectors + 45) * kSector;
        AddRun(ctx, KWVCDRUN_FRONT, nullptr, 30, 1, 0, 0x60, 0);
        const char* dot = std::strrchr(c->sourcePath, '.');
        if (dot == nullptr || strcasecmp(dot, ".mpg") != 0) return KWERR_CDX_READFAILED;
        AddRun(ctx, KWVCDRUN_TRACK, c, seq->sectors, 1, 1, 0x60, 0x0F);
        AddRun(ctx, KWVCDRUN_REAR, nullptr, 45, 1, 0, 0x60, 0);
    }
    PutBE16(e + 10, n);
    return S_OK;
}

// Ends whichever source is open and marks it closed, so repeated calls do nothing. The pool itself
// stays for the next file.
void CloseSources(tKWVCDFSCTX* ctx) {
    if (ctx->mpegOpen) MpegReader_Close(&ctx->mpeg);
    ctx->mpegOpen = false;
    if (ctx->file != INVALID_HANDLE_VALUE) CloseHandle(ctx->file);
    ctx->file = INVALID_HANDLE_VALUE;
    if (ctx->poolFileOpen) ReadPool_CloseFile(ctx->pool);
    ctx->poolFileOpen = false;
}

}  // namespace

// ---- The client's routines ------------------------------------------------------------------

HRESULT VcdFs_Open(void** context, ULONG_PTR) {
    auto* ctx = new (std::nothrow) tKWVCDFSCTX();
    if (ctx == nullptr) return E_OUTOFMEMORY;
    // The time is taken once, so every date in the image agrees and a second pass gives the same
    // bytes.
    ctx->when = std::time(nullptr);
    // Without a pool every file is read with plain reads.
    if (FAILED(ReadPool_Create(4, 0x20000, &ctx->pool))) ctx->pool = KWREADPOOL_INVALID;
    *context = ctx;
    return S_OK;
}

// The open sources go first, since one of them may be a file inside the pool. The node records are
// not freed here; VcdFs_NodeRemoved does that.
HRESULT VcdFs_Close(void* context) {
    auto* ctx = static_cast<tKWVCDFSCTX*>(context);
    if (ctx == nullptr) return S_OK;
    CloseSources(ctx);
    if (ctx->pool != KWREADPOOL_INVALID) ReadPool_Destroy(ctx->pool);
    delete ctx;
    return S_OK;
}

// Drops the plan but keeps the pool and the node records. With no runs left, VcdFs_ReadUnits
// returns 0 until the next layout. Runs and levels hold plain pointers to nodes and records, so
// they must not outlive a change of the tree.
HRESULT VcdFs_Reset(void* context) {
    auto* ctx = static_cast<tKWVCDFSCTX*>(context);
    CloseSources(ctx);
    ctx->runs.clear();
    ctx->levels.clear();
    ctx->run = 0;
    ctx->unit = 0;
    std::memset(ctx->primary, 0, sizeof ctx->primary);
    return S_OK;
}

// Gives the node its record, owned by the node until VcdFs_NodeRemoved. A second call for the same
// node changes nothing. The flag is set only once the record is complete.
HRESULT VcdFs_NodeAdded(void*, tKWCDNODE* node) {
    if (node->flags & KWCDNODE_HASRECORD) return S_OK;
    if (!CdNode_IsFolder(node) && node->size >= (ULONGLONG(1) << 32)) return E_INVALIDARG;
    auto* r = new (std::nothrow) tKWVCDFSREC();
    if (r == nullptr) return E_OUTOFMEMORY;
    r->node = node;
    if (node->parent == nullptr) {
        // The root's name is a single zero byte, not an empty string: the path table counts it as
        // length 1.
        r->id.assign(1, '\0');
    } else {
        r->id = IsoFs_Identifier(node);
        // Short names are upper-case 8.3 already; the conversion cuts folders to 31 characters.
        if (CdNode_IsFolder(node) && r->id.size() > 31) r->id.resize(31);
    }
    node->builderRecord = r;
    node->flags |= KWCDNODE_HASRECORD;
    return S_OK;
}

HRESULT VcdFs_NodeRemoved(void*, tKWCDNODE* node) {
    delete Rec(node);
    node->builderRecord = nullptr;
    node->flags &= ~KWCDNODE_HASRECORD;
    return S_OK;
}

// Sorts by identifier and then renumbers the children. The new index has to match the position,
// since PlaceTracks counts by position while the file numbers in sectors and directory records
// come from the index.
HRESULT VcdFs_SortChildren(void*, tKWCDNODE* folder) {
    if (folder == nullptr || folder->children == nullptr) return S_OK;
    auto& kids = *folder->children;
    std::stable_sort(kids.begin(), kids.end(), [](const tKWCDNODE* a, const tKWCDNODE* b) {
        return Rec(a) != nullptr && Rec(b) != nullptr && IsoFs_IdentifierLess(Rec(a)->id, Rec(b)->id);
    });
    for (size_t i = 0; i < kids.size(); ++i) kids[i]->index = LONG(i);
    return S_OK;
}

namespace {

// ---- Units ----------------------------------------------------------------------------------

void Subheader(BYTE* unit, const BYTE* sub) {
    // The four bytes are stored twice, one copy after the other, and the payload starts at byte 8
    // of the unit.
    std::memcpy(unit, sub, 4);
    std::memcpy(unit + 4, sub, 4);
}

// Copies one pack into a unit's payload; the reader stands on its pack start code.
HRESULT CopyPack(tKWMPEGREADER* m, BYTE* payload, bool* endRecord, bool* endFile) {
    // On success the reader stands on the next pack's start code or at the end of the stream. That
    // is what the next call needs, so the packs of a file must be copied in order.
    if (m->startCode != 0x1BA) return E_FAIL;
    DWORD at = 0;
    const auto put = [&](const void* p, DWORD n) {
        if (at + n > kPayload) return false;
        std::memcpy(payload + at, p, n);
        at += n;
        return true;
    };
    // The reader has already consumed the start code, so it is written again here. The 8 bytes
    // read next complete the 12-byte pack header of MPEG-1.
    const BYTE code[4] = {0, 0, 1, 0xBA};
    put(code, 4);
    DWORD got = 0;
    if (FAILED(MpegReader_Read(m, payload + at, 8, &got)) || got != 8) return KWERR_CDX_READFAILED;
    at += 8;
    while (SUCCEEDED(MpegReader_NextStartCode(m))) {
        const BYTE c[4] = {0, 0, 1, BYTE(m->startCode)};
        // The code of the next pack ends this one and must not be copied into it, so the test
        // comes before put.
        if (m->startCode == 0x1BA) break;
        if (!put(c, 4)) return E_FAIL;
        // The end codes 0x1B7 and 0x1B9 have no length field. They are copied as four bare bytes
        // and reported to the caller, which marks the sector.
        if (m->startCode == 0x1B7) {
            *endRecord = true;
        } else if (m->startCode == 0x1B9) {
            *endFile = true;
        } else {
            BYTE len[2];
            if (FAILED(MpegReader_Read(m, len, 2, &got)) || got != 2 || !put(len, 2)) return E_FAIL;
            // The body is read as one block by its length, so bytes inside it that look like a
            // start code are not taken for one.
            const DWORD n = GetBE16(len);
            // A pack longer than one unit cannot be written.
            if (at + n > kPayload) return E_FAIL;
            if (FAILED(MpegReader_Read(m, payload + at, n, &got)) || got != n) return KWERR_CDX_READFAILED;
            at += n;
        }
    }
    std::memset(payload + at, 0, kPayload - at);
    return S_OK;
}

// Works out the kind of a pack from the first start code after its 12-byte header, then builds the
// subheader on top of the run's defaults. Packets further into the pack play no part, and any
// other first code is refused.
HRESULT PackSubheader(const tKWVCDRUN& run, const BYTE* payload, bool endRecord, bool endFile, BYTE* sub) {
    enum { VIDEO, STILL, HISTILL, AUDIO, EMPTY } kind;
    const DWORD code = GetBE32(payload + 12);
    const bool segment = run.kind == KWVCDRUN_SEGMENT;
    // A system header carries no stream kind itself. Its byte 21 has the number of audio streams
    // in the upper six bits: 0x04 gives 1 and means audio, while 0x03 gives 0 and means video, or
    // a still in a segment.
    if (code == 0x1BB)
        kind = (payload[21] >> 2) == 0 ? (segment ? STILL : VIDEO) : AUDIO;
    else if (code >= 0x1C0 && code <= 0x1CF)
        kind = AUDIO;
    else if (code == 0x1E0)
        kind = VIDEO;
    else if (code == 0x1E1)
        kind = STILL;
    else if (code == 0x1E2)
        kind = HISTILL;
    else if (code == 0x1BE)
        kind = EMPTY;
    else
        return E_INVALIDARG;
    std::memcpy(sub, run.sub, 4);
    if (endRecord) sub[2] |= 0x01;
    if (endFile) sub[2] |= 0x80;
    sub[2] |= 0x60;
    if (!segment) {
        // Must equal the file number that XaField writes into the directory record of the same
        // file.
        sub[0] = BYTE(run.node->index + 1);
        sub[1] = 1;
        if (kind == AUDIO) {
            sub[2] |= 0x04;
            sub[3] = 0x7F;
        } else if (kind == EMPTY) {
            sub[3] = 0;
        } else {
            sub[2] |= 0x02;
            sub[3] = 0x0F;
        }
    } else {
        // In a segment the channel tells the pictures apart: 1 for motion video, 2 and 3 for the
        // two kinds of still.
        sub[0] = 1;
        switch (kind) {
            case VIDEO: sub[2] |= 0x02, sub[1] = 1, sub[3] = 0x0F; break;
            case STILL: sub[2] |= 0x02, sub[1] = 2, sub[3] = 0x1F; break;
            case HISTILL: sub[2] |= 0x02, sub[1] = 3, sub[3] = 0x3F; break;
            case AUDIO: sub[2] |= 0x04, sub[1] = 1; break;
            case EMPTY: sub[1] = 0x1F; break;
        }
    }
    return S_OK;
}

// Fills one unit of the current run.
HRESULT EmitUnit(tKWVCDFSCTX* ctx, BYTE* unit) {
    const tKWVCDRUN& run = ctx->runs[ctx->run];
    const bool last = ctx->unit + 1 == run.count;
    BYTE sub[4];
    std::memcpy(sub, run.sub, 4);
    BYTE* data = unit + 8;
    // Clearing the unit first gives the zeros behind the end of a file and in runs without
    // contents.
    std::memset(unit, 0, KWVCD_UNIT_BYTES);
    const DWORD at = ctx->unit * kSector;
    switch (run.kind) {
        // Returns before Subheader is called, so these units are zero throughout, subheader
        // included.
        case KWVCDRUN_POSTGAP: return S_OK;
        case KWVCDRUN_EMPTY:
        case KWVCDRUN_FRONT: break;
        case KWVCDRUN_REAR:
            // The run's usual 0x60 with the bits for end of record (0x01) and end of file (0x80),
            // as PackSubheader sets them.
            if (last) sub[2] = 0xE1;
            break;
        case KWVCDRUN_PRIMARY: std::memcpy(data, ctx->primary, kSector); break;
        case KWVCDRUN_TERMINATOR:
            data[0] = 0xFF;
            std::memcpy(data + 1, "CD001", 5);
            data[6] = 1;
            sub[2] = 0x89;
            break;
        // The image is taken from the tree while reading, not at layout, so it includes the
        // segment address that PlaceFiles stored.
        case KWVCDRUN_INFO: std::memcpy(data, VcdTree_GetInfo(ctx->tree->root)->image, kSector); break;
        case KWVCDRUN_ENTRIES: std::memcpy(data, VcdTree_GetEntries(ctx->tree->root)->image, kSector); break;
        case KWVCDRUN_LOT:
        case KWVCDRUN_PSD: {
            if (run.kind == KWVCDRUN_LOT)
                std::memcpy(data, VcdTree_GetLot(ctx->tree->root)->image + at, kSector);
            else
                std::memcpy(data, VcdTree_GetPsd(ctx->tree->root)->image.data() + at, kSector);
            if (last) sub[2] = 0x88;
            break;
        }
        case KWVCDRUN_PATHTABLE: {
            // Both tables have the same kind of run and follow each other. The first comes after a
            // directory run, so a path table run just before this one means that this is the
            // second, pathM.
            const bool big = ctx->run > 0 && ctx->runs[ctx->run - 1].kind == KWVCDRUN_PATHTABLE;
            std::memcpy(data, (big ? ctx->pathM : ctx->pathL).data() + at, kSector);
            if (last) sub[2] = 0x89;
            break;
        }
        case KWVCDRUN_DIRECTORY: {
            std::memcpy(data, Rec(run.node)->dir.data() + at, kSector);
            // Only the last sector of the last directory carries the end marks; the directories
            // count as one stretch.
            const bool nextIsDir = ctx->run + 1 < ctx->runs.size() && ctx->runs[ctx->run + 1].kind == KWVCDRUN_DIRECTORY;
            if (last && !nextIsDir) sub[2] = 0x89;
            break;
        }
        case KWVCDRUN_FILE: {
            const DWORD readAhead = Rec(run.node)->readAhead;
            if (ctx->unit == 0) {
                CloseSources(ctx);
                if (readAhead != 0) {
                    if (FAILED(ReadPool_Open(ctx->pool, run.node->sourcePath, 0, run.node->size, readAhead)))
                        return KWERR_CDX_OPENFAILED;
                    ctx->poolFileOpen = true;
                } else {
                    ctx->file = CreateFileA(run.node->sourcePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
                    if (ctx->file == INVALID_HANDLE_VALUE) return KWERR_CDX_NOFILE;
                }
            }
            // A file of 5000 bytes has three units. The third starts at 4096, reads 904 bytes and
            // leaves the rest zero.
            const DWORD want = DWORD(std::min<ULONGLONG>(kSector, run.node->size - at));
            DWORD got = 0;
            if (ctx->poolFileOpen) {
                if (FAILED(ReadPool_Read(ctx->pool, data, want, &got)) || got != want) return KWERR_CDX_READFAILED;
            } else if (!ReadFile(ctx->file, data, want, &got, nullptr) || got != want) {
                return KWERR_CDX_READFAILED;
            }
            if (last) {
                sub[2] |= 0x80;
                CloseSources(ctx);
            }
            break;
        }
        case KWVCDRUN_SEGMENT:
        case KWVCDRUN_TRACK: {
            // Both record types begin with their kind, so it can be read before knowing which of
            // them the node has.
            const DWORD kind = run.node->vcdRecord != nullptr ? *static_cast<DWORD*>(run.node->vcdRecord) : 0;
            if (kind != KWVCDREC_SEQUENCE && kind != KWVCDREC_ITEM) return E_INVALIDARG;
            if (ctx->unit == 0) {
                CloseSources(ctx);
                HRESULT hr = MpegReader_Open(&ctx->mpeg, run.node->sourcePath);
                if (FAILED(hr)) return hr;
                ctx->mpegOpen = true;
                // Brings the reader to the first start code, where CopyPack expects a pack. Later
                // units go on from where the previous one stopped.
                if (FAILED(hr = MpegReader_NextStartCode(&ctx->mpeg))) return hr;
            }
            bool endRecord = false, endFile = false;
            HRESULT hr = CopyPack(&ctx->mpeg, data, &endRecord, &endFile);
            // The kind is read from the copied payload, so the pack has to be in place first.
            if (SUCCEEDED(hr)) hr = PackSubheader(run, data, endRecord, endFile, sub);
            if (FAILED(hr)) return hr;
            if (last) CloseSources(ctx);
            break;
        }
        default: return E_FAIL;
    }
    Subheader(unit, sub);
    return S_OK;
}

}  // namespace

DWORD VcdFs_Read(void* context, void* buffer, DWORD bytes) { return VcdFs_ReadUnits(context, buffer, bytes); }

// Fills the fields that do not depend on placement. LayoutVideoCd adds the volume size, the path
// tables and the root's record once those are known.
HRESULT VcdFs_BuildVolumeDescriptor(tKWVCDFSCTX* ctx, tKWCDNODE* root) {
    if (ctx == nullptr || root == nullptr) return E_INVALIDARG;
    BYTE* p = ctx->primary;
    std::memset(p, 0, kSector);
    p[0] = 1;
    std::memcpy(p + 1, "CD001", 5);
    p[6] = 1;
    PadText(p + 8, 32, ctx->systemId);
    PadText(p + 40, 32, ctx->volumeId);
    PadText(p + 190, 128, ctx->volumeSet);
    PadText(p + 318, 128, "");
    PadText(p + 446, 128, "");
    PadText(p + 574, 128, "");
    const char* const special[3] = {"COPYRIGH.TXT", "ABSTRACT.TXT", "BIBLIO.TXT"};
    for (int i = 0; i < 3; ++i) {
        PadText(p + 702 + 37 * i, 37, "");
        const tKWCDNODE* f = CdTree_FindChild(root, special[i]);
        // The descriptor names one of these files only when it is a file in the root; otherwise
        // its field stays blank.
        if (f != nullptr && !CdNode_IsFolder(f) && Rec(f) != nullptr) PadText(p + 702 + 37 * i, 37, Rec(f)->id.c_str());
    }
    PutBoth16(p + 120, 1);
    PutBoth16(p + 124, 1);
    PutBoth16(p + 128, kSector);
    for (int i = 0; i < 2; ++i) Iso9660_VolumeDate(ctx->when, p + 813 + 17 * i, 0);
    // Sixteen zero digits and a zero byte mean that no date is given, here for expiration and
    // effective date.
    for (int i = 0; i < 2; ++i) std::memcpy(p + 847 + 17 * i, "0000000000000000", 16);
    p[881] = 1;
    std::memcpy(p + 1024, "CD-XA001", 8);
    return S_OK;
}

HRESULT VcdFs_Layout(void* context, tKWCDTREE* tree, BOOL, BOOL) {
    auto* ctx = static_cast<tKWVCDFSCTX*>(context);
    if (ctx == nullptr || tree == nullptr || tree->root == nullptr) return E_INVALIDARG;
    VcdFs_Reset(ctx);
    ctx->tree = tree;
    ctx->nextFree = 0;
    return VcdFs_LayoutVideoCd(ctx);
}

// Sizes come first and contents last. Directories and path tables get their room from names alone,
// then the information files, other files and tracks get their sectors, and only then can the
// tables and records that quote those sectors be written.
HRESULT VcdFs_LayoutVideoCd(tKWVCDFSCTX* ctx) {
    tKWCDTREE* tree = ctx->tree;
    tKWCDNODE* root = tree->root;
    tKWCDNODE* vcd = CdTree_FindChild(root, "VCD");
    tKWCDNODE* mpegav = CdTree_FindChild(root, "MPEGAV");
    tKWVCDINFO* info = VcdTree_GetInfo(root);
    tKWVCDENTRIES* entries = VcdTree_GetEntries(root);
    if (vcd == nullptr || mpegav == nullptr || info == nullptr || entries == nullptr) return E_INVALIDARG;
    try {
        VcdFs_BuildVolumeDescriptor(ctx, root);
        // Sectors 0 to 15 are the system area, which puts the primary descriptor on 16, its
        // terminator on 17 and the root directory on 18.
        AddEmpty(ctx, 16);
        AddRun(ctx, KWVCDRUN_PRIMARY, nullptr, 1, 0, 0, 0x09, 0);
        AddRun(ctx, KWVCDRUN_TERMINATOR, nullptr, 1, 0, 0, 0x89, 0);
        PlaceDirs(ctx, root, 1);
        const DWORD pathBytes = PathTableBytes(ctx);
        const DWORD pathSectors = SectorsFor(pathBytes);
        const DWORD pathL = ctx->nextFree;
        AddRun(ctx, KWVCDRUN_PATHTABLE, nullptr, pathSectors, 0, 0, 0x08, 0);
        const DWORD pathM = ctx->nextFree;
        AddRun(ctx, KWVCDRUN_PATHTABLE, nullptr, pathSectors, 0, 0, 0x08, 0);
        // The information files sit at fixed sectors: directories reaching them would overlap.
        if (ctx->nextFree > kDirLimit) return E_INVALIDARG;
        AddEmpty(ctx, kDirLimit - ctx->nextFree);
        if (CdTree_FindChild(root, "KARAOKE") == nullptr) AddEmpty(ctx, kInfoSector - kDirLimit);
        Rec(CdTree_FindChild(vcd, "INFO.VCD"))->extent = ctx->nextFree;
        Rec(CdTree_FindChild(vcd, "INFO.VCD"))->dataLength = kSector;
        AddRun(ctx, KWVCDRUN_INFO, nullptr, 1, 0, 0, 0x88, 0);
        Rec(CdTree_FindChild(vcd, "ENTRIES.VCD"))->extent = ctx->nextFree;
        Rec(CdTree_FindChild(vcd, "ENTRIES.VCD"))->dataLength = kSector;
        AddRun(ctx, KWVCDRUN_ENTRIES, nullptr, 1, 0, 0, 0x88, 0);
        if (tKWCDNODE* lot = CdTree_FindChild(vcd, "LOT.VCD"); lot != nullptr && VcdTree_GetLot(root) != nullptr) {
            Rec(lot)->extent = ctx->nextFree;
            Rec(lot)->dataLength = KWVCD_LOT_BYTES;
            AddRun(ctx, KWVCDRUN_LOT, nullptr, KWVCD_LOT_BYTES / kSector, 0, 0, 0x08, 0);
        } else {
            // The gap is as long as the table would be, so whatever follows starts at the same
            // sector either way.
            AddEmpty(ctx, KWVCD_LOT_BYTES / kSector);
        }
        if (tKWCDNODE* psd = CdTree_FindChild(vcd, "PSD.VCD"); psd != nullptr && VcdTree_GetPsd(root) != nullptr) {
            const DWORD capacity = DWORD(VcdTree_GetPsd(root)->image.size());
            Rec(psd)->extent = ctx->nextFree;
            Rec(psd)->dataLength = capacity;
            if (capacity > 0) AddRun(ctx, KWVCDRUN_PSD, nullptr, SectorsFor(capacity), 0, 0, 0x08, 0);
        }
        HRESULT hr = PlaceFiles(ctx, root, info);
        if (FAILED(hr)) return hr;
        AddRun(ctx, KWVCDRUN_POSTGAP, nullptr, 150, 0, 0, 0, 0);
        // Counts track 1 with its postgap. Taken after PlaceTracks, it would take in the MPEG
        // tracks as well.
        tree->imageSize = ctx->nextFree;
        PutBoth32(ctx->primary + 80, ctx->nextFree);
        if (FAILED(hr = PlaceTracks(ctx, mpegav, entries))) return hr;
        NumberDirs(ctx);
        BuildPathTables(ctx, pathSectors);
        // The descriptor has the exact byte count of a path table, not the padded size of its run.
        PutBoth32(ctx->primary + 132, pathBytes);
        PutLE32(ctx->primary + 140, pathL);
        PutBE32(ctx->primary + 148, pathM);
        for (auto& level : ctx->levels)
            for (tKWVCDFSREC* r : level) BuildDirectory(ctx, r);
        const tKWVCDFSREC* rr = Rec(root);
        // The root's record in the descriptor has no system use field.
        BYTE* rp = ctx->primary + 156;
        // 33 fixed bytes and the one-byte name. The name is a zero byte and is already there,
        // since the descriptor was cleared.
        rp[0] = 34;
        PutBoth32(rp + 2, rr->extent);
        PutBoth32(rp + 10, rr->dataLength);
        RecordingDate(ctx, rp + 18);
        rp[25] = 2;
        PutBoth16(rp + 28, 1);
        rp[32] = 1;
        // VcdFs_ReadUnits stops at this run; without it the run index would go past the last
        // entry.
        ctx->runs.push_back(tKWVCDRUN{KWVCDRUN_END, 0, {}, nullptr});
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    ctx->run = 0;
    ctx->unit = 0;
    return S_OK;
}

// Hands out whole units only: room for two and a half gives two. The position is kept in the
// context, so one call continues where the last stopped, and files stay open in between.
DWORD VcdFs_ReadUnits(void* context, void* buffer, DWORD bytes) {
    auto* ctx = static_cast<tKWVCDFSCTX*>(context);
    if (ctx == nullptr || ctx->runs.empty()) return 0;
    BYTE* out = static_cast<BYTE*>(buffer);
    DWORD done = 0;
    while (bytes - done >= KWVCD_UNIT_BYTES) {
        if (ctx->runs[ctx->run].kind == KWVCDRUN_END) {
            // The image starts over: a second pass reproduces it.
            ctx->run = 0;
            ctx->unit = 0;
            CloseSources(ctx);
            break;
        }
        if (ctx->unit >= ctx->runs[ctx->run].count) {
            // The loop starts again instead of emitting at once, because the next run may be the
            // end mark or have no sectors.
            ++ctx->run;
            ctx->unit = 0;
            continue;
        }
        // The caller learns of a failure only through the short count. The failed unit is not
        // counted and the position does not move.
        if (FAILED(EmitUnit(ctx, out + done))) {
            CloseSources(ctx);
            break;
        }
        ++ctx->unit;
        done += KWVCD_UNIT_BYTES;
    }
    return done;
}

HRESULT VcdFs_GetClient(tKWCDFSCLIENT* client) {
    if (client == nullptr) return E_INVALIDARG;
    *client = tKWCDFSCLIENT{};
    client->size = sizeof(tKWCDFSCLIENT);
    client->Open = VcdFs_Open;
    client->Close = VcdFs_Close;
    client->Layout = VcdFs_Layout;
    client->Reset = VcdFs_Reset;
    client->NodeAdded = VcdFs_NodeAdded;
    client->NodeRemoved = VcdFs_NodeRemoved;
    client->Read = VcdFs_Read;
    client->NodeChanged = VcdFs_SortChildren;
    return S_OK;
}
