// The UDF bridge builder: DVD-Video order, names for both file systems, placement, the UDF
// descriptors, File Entries and FIDs, the ISO 9660 directories and path tables, and the sector
// stream. Metadata is built in memory at layout (a sector or two per node); file data is only
// streamed.
#include "cddrvs/kwcdx/layout/udffs.h"
#include "cddrvs/kwcdx/layout/volbytes.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <set>

#include "cddrvs/kwcdx/layout/isofs.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

using namespace kwvol;

// The anchor sector and the first path table sector are fixed positions. The plan at the end of
// LayoutVolume reaches them only by counting sectors, so a change here must be matched by the
// segment lengths there.
constexpr DWORD kAnchor = 256;
constexpr DWORD kPathStart = 257;
// Each descriptor sequence has 16 sectors, of which BuildDescriptors fills six. Main takes 32 to
// 47, reserve 48 to 63, and the integrity descriptor and its terminator 64 and 65, the last
// sectors of the `fixed` buffer.
constexpr DWORD kMainVds = 32, kReserveVds = 48, kIntegrity = 64;
constexpr char kImplId[] = "*Vantorel, Inc CDA";
constexpr char kCharset[] = "OSTA Compressed Unicode";



tKWCDUDFREC* Rec(const tKWCDNODE* n) { return static_cast<tKWCDUDFREC*>(n->builderRecord); }

// ---- UDF primitives -------------------------------------------------------------------------

WORD Crc(const BYTE* p, size_t n) {
    // Bitwise CRC-16 with polynomial 0x1021, start value 0 and the high bit first. A single byte
    // 0x01 becomes 0x0100, moves up to 0x8000 in seven shifts, and the eighth shift gives 0x1021.
    WORD crc = 0;
    for (size_t i = 0; i < n; ++i) {
        crc ^= WORD(p[i] << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? WORD((crc << 1) ^ 0x1021) : WORD(crc << 1);
    }
    return crc;
}

// Fills in a descriptor tag: the CRC over the `length` - 16 bytes of the body, then the checksum.
void Tag(BYTE* d, WORD id, DWORD location, size_t length) {
    PutLE16(d, id);
    // Descriptor version 2 is the one that goes with the NSR02 volume recognition identifier
    // written in sector 18 onwards.
    PutLE16(d + 2, 2);
    PutLE16(d + 6, 0);
    // The caller must have finished the body, since later changes would break the CRC. `length`
    // must be at least 16, or this unsigned subtraction wraps.
    const size_t body = length - 16;
    PutLE16(d + 8, Crc(d + 16, body));
    PutLE16(d + 10, WORD(body));
    // The location is counted in the descriptor's own address space: absolute sectors for the
    // volume descriptors and anchors, partition blocks for the file set, File Entries, attributes
    // and FIDs.
    PutLE32(d + 12, location);
    BYTE sum = 0;
    // The checksum covers the other 15 tag bytes, the CRC and location among them, so it has to be
    // computed last, and byte 4 itself is left out.
    for (int i = 0; i < 16; ++i)
        if (i != 4) sum = BYTE(sum + d[i]);
    d[4] = sum;
}

// Writes only the type and the text. The rest of the field must already be zero, which holds in
// the buffers that BuildDescriptors clears first.
void Charspec(BYTE* p) {
    p[0] = 0;
    std::memcpy(p + 1, kCharset, sizeof kCharset - 1);
}

// Fills the flags and up to 23 identifier bytes without clearing the remainder. The eight suffix
// bytes from offset 24 are left to the suffix helpers, so the target has to be zeroed beforehand.
void Regid(BYTE* p, const char* id, BYTE flags = 0) {
    p[0] = flags;
    std::memcpy(p + 1, id, std::min<size_t>(23, std::strlen(id)));
}

// Identifier suffixes: a domain's (revision, flags) and a UDF identifier's (revision, OS class
// and identifier); the implementation identifier's suffix is the OS class and identifier.
void DomainSuffix(const tKWCDUDFVOL* vol, BYTE* regid, BYTE flags) {
    PutLE16(regid + 24, vol->revision);
    regid[26] = flags;
}
void UdfSuffix(const tKWCDUDFVOL* vol, BYTE* regid) {
    PutLE16(regid + 24, vol->revision);
    regid[26] = vol->osClass;
    regid[27] = vol->osId;
}
void ImplRegid(const tKWCDUDFVOL* vol, BYTE* p) {
    Regid(p, kImplId);
    p[24] = vol->osClass;
    p[25] = vol->osId;
}

// The code points of UTF-8 text (a byte that is no valid UTF-8 stands for itself).
std::vector<char32_t> CodePoints(const std::string& s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 1;
        char32_t cp = c;
        if ((c & 0xE0) == 0xC0) n = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) n = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) n = 4, cp = c & 0x07;
        // A sequence cut off by the end of the text fails here before any byte past the end is
        // read. C3 A9 decodes to 3 << 6 | 0x29 = 0xE9, while a lone E9 looks like the start of
        // three bytes, fails, and is taken as 0xE9 itself.
        bool ok = n > 1 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) {
            const unsigned char t = static_cast<unsigned char>(s[i + k]);
            ok = (t & 0xC0) == 0x80;
            cp = (cp << 6) | (t & 0x3F);
        }
        if (n > 1 && !ok) {
            cp = c;
            n = 1;
        }
        out.push_back(cp);
        i += n;
    }
    return out;
}

// OSTA compressed Unicode of UTF-8 text, at most `room` bytes with the compression id: 8 (one
// byte a character) when every character fits a byte, else 16 (UTF-16 big-endian; characters
// outside the basic plane become '_').
std::string Cs0(const std::string& text, size_t room) {
    const std::vector<char32_t> cps = CodePoints(text);
    // One character above 0xFF switches the whole string to two bytes a character, which halves
    // how much of it fits.
    const bool wide = std::any_of(cps.begin(), cps.end(), [](char32_t c) { return c > 0xFF; });
    std::string out(1, char(wide ? 16 : 8));
    for (char32_t c : cps) {
        // The cut falls between characters, so a 16-bit string never ends in half a unit. With
        // room for 31 bytes, 30 narrow or 15 wide characters fit after the id.
        if (out.size() + (wide ? 2 : 1) > room) break;
        if (!wide) {
            out += char(c);
            continue;
        }
        // Surrogate values can come out of the decoder as plain code points. They are replaced
        // too, because a lone surrogate is not valid UTF-16.
        if (c > 0xFFFF || (c >= 0xD800 && c < 0xE000)) c = '_';
        out += char(c >> 8);
        out += char(c & 0xFF);
    }
    // Empty text gives an empty result, not a lone compression id. DString relies on this to leave
    // the whole field zero, its length byte included.
    return out.size() > 1 ? out : std::string();
}

// A d-string of `size` bytes: the compressed text, the used length in the last byte.
void DString(BYTE* p, size_t size, const char* text) {
    std::memset(p, 0, size);
    // One byte is held back for the length. "DISC" in a 32-byte field is stored as 08 44 49 53 43,
    // then zeros, and byte 31 holds 5, because the id counts as used.
    const std::string cs0 = Cs0(text, size - 1);
    if (cs0.empty()) return;
    std::memcpy(p, cs0.data(), cs0.size());
    p[size - 1] = BYTE(cs0.size());
}

int ZoneMinutes(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    // The offset is the one in force at `when`, daylight saving included, and is positive east of
    // UTC. It may therefore differ from the offset at the time of the run.
    return int(tm.tm_gmtoff / 60);
}

void Timestamp(const tKWCDUDFVOL* vol, BYTE* p) {
    std::tm tm{};
    localtime_r(&vol->when, &tm);
    // The top four bits hold type 1, local time, and the low twelve the zone in minutes as two's
    // complement. Five hours west is -300, masked to 0xED4, and the word becomes 0x1ED4. The three
    // bytes after the seconds are not written and stay zero.
    PutLE16(p, (1u << 12) | (DWORD(ZoneMinutes(vol->when)) & 0x0FFF));
    PutLE16(p + 2, DWORD(tm.tm_year + 1900));
    p[4] = BYTE(tm.tm_mon + 1);
    p[5] = BYTE(tm.tm_mday);
    p[6] = BYTE(tm.tm_hour);
    p[7] = BYTE(tm.tm_min);
    p[8] = BYTE(tm.tm_sec);
}

// The two top bits of the length are the extent type, and zero there means recorded and allocated,
// so lengths must stay below 2^30. The partition reference is 0, the only partition this builder
// describes.
void LongAd(BYTE* p, DWORD length, DWORD block) {
    PutLE32(p, length);
    PutLE32(p + 4, block);
    PutLE16(p + 8, 0);
}

// ---- ISO 9660 primitives --------------------------------------------------------------------

void RecordingDate(const tKWCDUDFVOL* vol, BYTE* p) { Iso9660_RecordingDate(vol->when, p); }

void VolumeDate(const tKWCDUDFVOL* vol, BYTE* p, int addYears) { Iso9660_VolumeDate(vol->when, p, addYears); }

// A directory record with 6 bytes of system use; none crosses a sector boundary.
void AppendIsoRecord(const tKWCDUDFVOL* vol, std::vector<BYTE>& dir, const std::string& id, DWORD extent,
                     DWORD length, BYTE flags) {
    // The 33 fixed bytes plus the identifier are rounded up to an even length before the system
    // use bytes are added. A 14-character identifier gives 48 + 6 = 54, and the one-byte
    // identifiers of the self and parent entries give 34 + 6 = 40.
    const size_t len = ((33 + id.size() + 1) & ~size_t(1)) + 6;
    const size_t used = dir.size() % kSector;
    // When the record does not fit in what is left of the sector, the rest is filled with zeros
    // and the record starts the next one. If `used` is 0 the position is already on a boundary and
    // nothing is added.
    if (used && used + len > kSector) dir.resize(dir.size() + (kSector - used), 0);
    const size_t at = dir.size();
    dir.resize(at + len, 0);
    // The pointer is taken only after the resize, which may move the vector's storage.
    BYTE* p = dir.data() + at;
    p[0] = BYTE(len);
    PutBoth32(p + 2, extent);
    PutBoth32(p + 10, length);
    RecordingDate(vol, p + 18);
    p[25] = flags;
    PutBoth16(p + 28, 1);
    p[32] = BYTE(id.size());
    std::memcpy(p + 33, id.data(), id.size());
}

void PadText(BYTE* p, size_t n, const char* text) {
    std::memset(p, ' ', n);
    // Text longer than the field is cut, and no terminating zero is written, as the descriptor's
    // text fields are padded with spaces.
    std::memcpy(p, text, std::min(n, std::strlen(text)));
}

// ---- Order and names ------------------------------------------------------------------------

// Rank of a VIDEO_TS file: the video manager's three files, then each title set's information
// file, VOBs by part and backup; anything else after them in its present order.
struct DvdRank {
    unsigned group, title, item;
};

DvdRank RankOf(const char* name) {
    if (strcasecmp(name, "VIDEO_TS.IFO") == 0) return {0, 0, 0};
    if (strcasecmp(name, "VIDEO_TS.VOB") == 0) return {0, 0, 1};
    if (strcasecmp(name, "VIDEO_TS.BUP") == 0) return {0, 0, 2};
    unsigned title = 0, part = 0;
    char ext[8] = {};
    int used = 0;
    // Twelve characters is the length of "VTS_01_0.IFO". The suppressed conversions and %n do not
    // count towards the result, so 3 means title, part and extension were read, and the test of
    // name[used] rejects names with something after the extension.
    if (std::strlen(name) >= 12 && (name[0] == 'V' || name[0] == 'v') &&
        std::sscanf(name, "%*1[Vv]%*1[Tt]%*1[Ss]_%2u_%u.%3s%n", &title, &part, ext, &used) == 3 &&
        name[used] == 0) {
        if (strcasecmp(ext, "IFO") == 0 && part == 0) return {1, title, 0};
        // Parts are shifted by one to leave item 0 to the information file: VTS_02_0.VOB ranks {1,
        // 2, 1} and VTS_02_1.VOB {1, 2, 2}. The backup's 1000 puts it behind parts numbered below
        // 999.
        if (strcasecmp(ext, "VOB") == 0) return {1, title, 1 + part};
        if (strcasecmp(ext, "BUP") == 0 && part == 0) return {1, title, 1000};
    }
    return {2, 0, 0};
}

bool RankLess(const DvdRank& a, const DvdRank& b) {
    if (a.group != b.group) return a.group < b.group;
    if (a.title != b.title) return a.title < b.title;
    return a.item < b.item;
}

unsigned RootRank(const char* name) {
    if (strcasecmp(name, "AUDIO_TS") == 0) return 0;
    if (strcasecmp(name, "VIDEO_TS") == 0) return 1;
    return 2;
}

// FID names: the node's name compressed, cut to the field's room; a cut name that meets a
// sibling's gets the node's index in place of its last characters.
void NameChildren(tKWCDNODE* folder) {
    std::set<std::string> used;
    for (tKWCDNODE* c : *folder->children) {
        std::string n = Cs0(c->name, KWUDF_MAXNAME + 1);
        // The set holds the names already given out in this folder, and the loop runs until an
        // insert succeeds. Names are compared as compressed bytes, so two that differ only in case
        // both stay as they are.
        for (unsigned round = 0; !used.insert(n).second; ++round) {
            const std::string suffix = "~" + std::to_string(c->index) + (round ? "_" + std::to_string(round) : "");
            // The suffix must use the same character width as the name it is joined to, so in a
            // 16-bit name each suffix character gets a zero high byte.
            const bool wide = n[0] == 16;
            std::string tail;
            for (char ch : suffix) {
                if (wide) tail += '\0';
                tail += ch;
            }
            // The suffix has to fit within the limit, so the name gives way. A name short enough
            // keeps all its characters and the suffix is simply appended.
            const size_t keep = KWUDF_MAXNAME + 1 - tail.size();
            n = n.substr(0, std::min(n.size(), keep)) + tail;
        }
        Rec(c)->udfName = n;
    }
}

// A FID's length for a name of `nameBytes` compressed bytes (the compression id included).
size_t FidLength(size_t nameBytes) { return (38 + nameBytes + 3) & ~size_t(3); }

// ---- Records --------------------------------------------------------------------------------

void DropRecord(tKWCDNODE* node) {
    // The flag tells whether builderRecord holds a record made by UdfNodeAdded. Clearing both
    // together keeps a second call from deleting it again.
    if (!(node->flags & KWCDNODE_HASRECORD)) return;
    delete Rec(node);
    node->builderRecord = nullptr;
    node->flags &= ~KWCDNODE_HASRECORD;
}

void CloseFile(tKWCDUDFVOL* vol) {
    if (vol->fileOpen && vol->pool != KWREADPOOL_INVALID) ReadPool_CloseFile(vol->pool);
    vol->fileOpen = false;
}

// The open file is closed before its pool is destroyed, and the handle is then marked invalid, so
// repeated calls do nothing.
void ClosePool(tKWCDUDFVOL* vol) {
    CloseFile(vol);
    if (vol->pool != KWREADPOOL_INVALID) ReadPool_Destroy(vol->pool);
    vol->pool = KWREADPOOL_INVALID;
}

// Throws away the layout result and rewinds the stream. Plan segments point into the volume's
// buffers and the nodes' records, so this must run whenever the tree changes. UdfRead then returns
// 0 until the next successful layout.
void Forget(tKWCDUDFVOL* vol) {
    ClosePool(vol);
    vol->plan.clear();
    vol->segIndex = 0;
    vol->segPos = 0;
}

HRESULT UdfOpen(void** context, ULONG_PTR) {
    if (!context) return E_POINTER;
    auto* vol = new (std::nothrow) tKWCDUDFVOL();
    if (!vol) return E_OUTOFMEMORY;
    vol->when = CdTree_VolumeTime();
    *context = vol;
    return S_OK;
}

// Frees the volume alone. The records hang on the nodes and are deleted when UdfNodeRemoved is
// called for them.
HRESULT UdfClose(void* context) {
    auto* vol = static_cast<tKWCDUDFVOL*>(context);
    if (!vol) return S_OK;
    Forget(vol);
    delete vol;
    return S_OK;
}

HRESULT UdfReset(void* context) {
    auto* vol = static_cast<tKWCDUDFVOL*>(context);
    if (!vol) return KWS_UDF_NOSTATE;
    Forget(vol);
    return S_OK;
}

HRESULT UdfNodeAdded(void* context, tKWCDNODE* node) {
    auto* vol = static_cast<tKWCDUDFVOL*>(context);
    if (!vol || !node) return E_INVALIDARG;
    // A node that already has a record keeps it, and the present layout stays valid.
    if (node->flags & KWCDNODE_HASRECORD) return S_OK;
    auto* r = new (std::nothrow) tKWCDUDFREC();
    if (!r) return E_OUTOFMEMORY;
    r->node = node;
    node->builderRecord = r;
    node->flags |= KWCDNODE_HASRECORD;
    Forget(vol);
    return S_OK;
}

HRESULT UdfNodeRemoved(void* context, tKWCDNODE* node) {
    auto* vol = static_cast<tKWCDUDFVOL*>(context);
    if (!vol || !node) return E_INVALIDARG;
    DropRecord(node);
    // The plan may still point at the record just deleted and at its bytes, so it has to go as
    // well.
    Forget(vol);
    return S_OK;
}

// Puts a folder's children in DVD-Video order. The sorts are stable, so children of equal rank
// keep their relative order. A folder that is neither the root nor VIDEO_TS is only renumbered.
void SortDvd(tKWCDNODE* folder, bool root) {
    auto& kids = *folder->children;
    if (root) {
        std::stable_sort(kids.begin(), kids.end(),
                         [](const tKWCDNODE* a, const tKWCDNODE* b) { return RootRank(a->name) < RootRank(b->name); });
    } else if (strcasecmp(folder->name, "VIDEO_TS") == 0) {
        std::stable_sort(kids.begin(), kids.end(), [](const tKWCDNODE* a, const tKWCDNODE* b) {
            return RankLess(RankOf(a->name), RankOf(b->name));
        });
    }
    // The index must equal the position after sorting, which also makes it distinct among
    // siblings, as NameChildren needs for its suffixes.
    for (size_t i = 0; i < kids.size(); ++i) kids[i]->index = LONG(i);
}

HRESULT UdfNodeChanged(void* context, tKWCDNODE* node) {
    auto* vol = static_cast<tKWCDUDFVOL*>(context);
    if (!vol || !node) return E_INVALIDARG;
    if (vol->mode == KWUDF_MODE_DVDVIDEO && node->children) SortDvd(node, node->parent == nullptr);
    Forget(vol);
    return S_OK;
}

// ---- Layout ---------------------------------------------------------------------------------

struct Walk {
    std::vector<tKWCDNODE*> preorder;  // every node, a folder before its children
    std::vector<tKWCDNODE*> folders;   // folders in preorder
    std::vector<tKWCDNODE*> levels;    // folders level by level (path table order)
};

void WalkTree(tKWCDNODE* node, Walk& w) {
    w.preorder.push_back(node);
    // A null child list marks a file. An empty folder has a list without entries and is still
    // recorded as a folder.
    if (!node->children) return;
    w.folders.push_back(node);
    for (tKWCDNODE* c : *node->children) WalkTree(c, w);
}

// The ISO 9660 records a file takes: one per extent of at most KWUDF_MAXISOEXTENT bytes.
size_t IsoRecords(const tKWCDNODE* node) {
    // An empty file still needs one record. A file of exactly KWUDF_MAXISOEXTENT bytes takes one,
    // and a single byte more makes it two.
    if (CdNode_IsFolder(node) || node->size <= KWUDF_MAXISOEXTENT) return 1;
    return size_t((node->size + KWUDF_MAXISOEXTENT - 1) / KWUDF_MAXISOEXTENT);
}

DWORD IsoDirBytes(const tKWCDNODE* folder) {
    // A dry run through the same append function, so that the zero fill at sector boundaries is
    // counted exactly as in the real directory. The 80 bytes stand for the self and parent records
    // of 40 each, and the scratch volume only supplies a date that is thrown away.
    std::vector<BYTE> dir(80, 0);
    tKWCDUDFVOL scratch;
    for (const tKWCDNODE* c : *folder->children)
        for (size_t k = IsoRecords(c); k; --k) AppendIsoRecord(&scratch, dir, Rec(c)->iso, 0, 0, 0);
    return DWORD(dir.size());
}

void BuildIsoDirectory(const tKWCDUDFVOL* vol, tKWCDNODE* folder) {
    tKWCDUDFREC* fr = Rec(folder);
    // The root has no parent and names itself in its ".." record.
    const tKWCDUDFREC* up = folder->parent ? Rec(folder->parent) : fr;
    std::vector<BYTE>& dir = fr->isoDirBytes;
    dir.clear();
    AppendIsoRecord(vol, dir, std::string(1, '\0'), fr->isoDir, fr->isoDirSectors * kSector, 2);
    AppendIsoRecord(vol, dir, std::string(1, '\1'), up->isoDir, up->isoDirSectors * kSector, 2);
    for (tKWCDNODE* c : *folder->children) {
        const tKWCDUDFREC* r = Rec(c);
        BYTE flags = 0;
        if (c->attributes & FILE_ATTRIBUTE_HIDDEN) flags |= 1;
        if (CdNode_IsFolder(c)) {
            AppendIsoRecord(vol, dir, r->iso, r->isoDir, r->isoDirSectors * kSector, BYTE(flags | 2));
        } else {
            // Several records for a file past one extent's reach, each but the last not final.
            const size_t n = IsoRecords(c);
            for (size_t k = 0; k < n; ++k) {
                // Extents follow each other without gaps, so the start sector is found by dividing
                // the offset, which requires KWUDF_MAXISOEXTENT to be a whole number of sectors. A
                // file one byte over the limit gets a full extent with flag 0x80, then a one-byte
                // extent without it.
                const ULONGLONG from = k * KWUDF_MAXISOEXTENT;
                const ULONGLONG length = std::min(c->size - std::min(c->size, from), KWUDF_MAXISOEXTENT);
                AppendIsoRecord(vol, dir, r->iso, DWORD(vol->partitionStart + r->dataBlock + from / kSector),
                                DWORD(length), BYTE(flags | (k + 1 < n ? 0x80 : 0)));
            }
        }
    }
    // Fills up to the size reserved at layout. IsoDirBytes and this method must append the same
    // records, or data would be cut off here and the following sectors would no longer match.
    dir.resize(size_t(fr->isoDirSectors) * kSector, 0);
}

// Writes both byte orders in one pass, with entries of equal length, so the single size in the
// primary descriptor is right for both tables. It needs the final folder positions and numbers.
void BuildPathTables(tKWCDUDFVOL* vol, const std::vector<tKWCDNODE*>& levels) {
    vol->pathM.clear();
    vol->pathL.clear();
    for (tKWCDNODE* f : levels) {
        const tKWCDUDFREC* r = Rec(f);
        const std::string id = f->parent ? r->iso : std::string(1, '\0');
        for (int big = 0; big < 2; ++big) {
            std::vector<BYTE>& t = big ? vol->pathM : vol->pathL;
            const size_t at = t.size();
            // An identifier of odd length gets a padding byte: the root takes 8 + 1 + 1 = 10
            // bytes, VIDEO_TS 8 + 8 = 16. The size computed in LayoutVolume uses the same rule and
            // must stay in step.
            t.resize(at + 8 + id.size() + (id.size() & 1), 0);
            BYTE* p = t.data() + at;
            p[0] = BYTE(id.size());
            if (big) {
                PutBE32(p + 2, r->isoDir);
                PutBE16(p + 6, r->parentNumber);
            } else {
                PutLE32(p + 2, r->isoDir);
                PutLE16(p + 6, r->parentNumber);
            }
            std::memcpy(p + 8, id.data(), id.size());
        }
    }
}

// The extended attributes every File Entry carries (132 bytes) at its partition block.
void ExtendedAttributes(const tKWCDUDFVOL* vol, BYTE* p, DWORD block) {
    // The implementation attributes begin at 24, right after this header. The application
    // attributes would begin at 132, the end of the area, so there are none. The total is 24 + 52
    // + 56.
    PutLE32(p + 16, 24);
    PutLE32(p + 20, 132);
    Tag(p, 262, block, 24);
    auto attribute = [&](BYTE* a, DWORD length, DWORD useLength, const char* id) {
        PutLE32(a, 2048);
        a[4] = 1;
        PutLE32(a + 8, length);
        PutLE32(a + 12, useLength);
        Regid(a + 16, id);
        UdfSuffix(vol, a + 16);
        DWORD sum = 0;
        // The header checksum sums the first 48 bytes, identifier and suffix included, so it comes
        // after them. It takes the first two bytes of the use area that `useLength` counts.
        for (int i = 0; i < 48; ++i) sum += a[i];
        PutLE16(a + 48, sum & 0xFFFF);
    };
    attribute(p + 24, 52, 4, "*UDF FreeEASpace");
    attribute(p + 76, 56, 8, "*UDF DVD CGMS Info");
}

// Builds a node's File Entry, and for a folder also reserves the zeroed area behind it that
// BuildFids fills. Block numbers, extents and FID sizes must be final by now.
void BuildFileEntry(const tKWCDUDFVOL* vol, tKWCDNODE* node, DWORD links) {
    tKWCDUDFREC* r = Rec(node);
    const bool folder = CdNode_IsFolder(node);
    std::vector<ULONGLONG> ads;
    DWORD first = 0;
    ULONGLONG length = 0, sectors = 0;
    if (folder) {
        ads.push_back(r->fidBytes);
        first = r->fidBlock;
        length = r->fidBytes;
        sectors = SectorsFor(r->fidBytes);
    } else {
        ads = r->extents;
        first = r->dataBlock;
        length = node->size;
        sectors = r->dataSectors;
    }
    // 176 fixed bytes, the extended attributes and 8 bytes per extent, 316 for a single one. The
    // layout reserves one block per entry and BuildFids starts at the second sector, so the entry
    // must not outgrow a sector.
    const size_t size = 176 + 132 + 8 * ads.size();
    r->meta.assign(size_t(SectorsFor(size)) * kSector + (folder ? size_t(SectorsFor(r->fidBytes)) * kSector : 0), 0);
    BYTE* p = r->meta.data();
    PutLE32(p + 16, 0);
    PutLE16(p + 20, 4);
    PutLE16(p + 24, 1);
    p[27] = folder ? 4 : 5;
    // The low three bits are zero, which selects the short, 8-byte allocation descriptors written
    // below. The other bits mark the file as archive, not relocatable and contiguous.
    PutLE16(p + 34, 0x0230);
    PutLE32(p + 36, 0xFFFFFFFFu);
    PutLE32(p + 40, 0xFFFFFFFFu);
    // Five permission bits each for others, group and owner: read and execute for folders, read
    // only for files.
    PutLE32(p + 44, folder ? 0x14A5 : 0x1084);
    PutLE16(p + 48, links);
    PutLE64(p + 56, length);
    PutLE64(p + 64, sectors);
    Timestamp(vol, p + 72);
    Timestamp(vol, p + 84);
    Timestamp(vol, p + 96);
    PutLE32(p + 108, 1);
    ImplRegid(vol, p + 128);
    // The root's unique id has to be 0. Elsewhere the absolute sector of the File Entry serves,
    // which is unique because no two nodes share a block.
    PutLE64(p + 160, node->parent ? vol->partitionStart + r->feBlock : 0);
    PutLE32(p + 168, 132);
    PutLE32(p + 172, DWORD(8 * ads.size()));
    ExtendedAttributes(vol, p + 176, r->feBlock);
    DWORD at = first;
    for (size_t i = 0; i < ads.size(); ++i) {
        PutLE32(p + 308 + 8 * i, DWORD(ads[i]));
        PutLE32(p + 312 + 8 * i, at);
        // Extents lie back to back, so each starts where the previous one's sectors end. An empty
        // file has one extent of length 0.
        at += SectorsFor(ads[i]);
    }
    Tag(p, 261, r->feBlock, size);
}

void BuildFids(const tKWCDUDFVOL* vol, tKWCDNODE* folder) {
    tKWCDUDFREC* fr = Rec(folder);
    // BuildFileEntry must have run first for this folder, since it allocates and clears this
    // buffer. The area's size came from the same FidLength as used here.
    BYTE* area = fr->meta.data() + kSector;
    size_t at = 0;
    auto fid = [&](const tKWCDNODE* target, BYTE characteristics, const std::string& name) {
        const size_t len = FidLength(name.size());
        BYTE* p = area + at;
        PutLE16(p + 16, 1);
        p[18] = characteristics;
        p[19] = BYTE(name.size());
        LongAd(p + 20, kSector, Rec(target)->feBlock);
        PutLE16(p + 36, 0);
        std::memcpy(p + 38, name.data(), name.size());
        // The tag names the block in which the FID begins. FIDs are packed without regard to
        // sector boundaries, unlike ISO 9660 records, so one may run on into the next block.
        Tag(p, 257, DWORD(fr->fidBlock + at / kSector), len);
        at += len;
    };
    // The first entry leads to the parent, with the bits for directory and parent and no name. The
    // root's leads to itself.
    fid(folder->parent ? folder->parent : folder, 0x0A, std::string());
    for (const tKWCDNODE* c : *folder->children) {
        BYTE ch = CdNode_IsFolder(c) ? 0x02 : 0x00;
        if (c->attributes & FILE_ATTRIBUTE_HIDDEN) ch |= 0x01;
        fid(c, ch, Rec(c)->udfName);
    }
    (void)vol;
}

void BuildDescriptors(tKWCDUDFVOL* vol, const tKWCDUDFREC* root, DWORD imageSize, DWORD files, DWORD folders) {
    // Sectors 16 to 65 in one zeroed buffer, so fields not written below are zero. The plan keeps
    // a pointer into it, which is why it must not be resized once the plan exists.
    vol->fixed.assign(size_t(66 - 16) * kSector, 0);
    auto sector = [&](DWORD n) { return vol->fixed.data() + size_t(n - 16) * kSector; };
    // ISO 9660 primary volume descriptor and terminator.
    BYTE* d = sector(16);
    d[0] = 1;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    PadText(d + 8, 32, "");
    PadText(d + 40, 32, vol->volumeId);
    PutBoth32(d + 80, imageSize);
    PutBoth16(d + 120, 1);
    PutBoth16(d + 124, 1);
    PutBoth16(d + 128, kSector);
    PutBoth32(d + 132, DWORD(vol->pathL.size()));
    PutLE32(d + 140, kPathStart + vol->pathSectors);
    PutBE32(d + 148, kPathStart);
    {
        // The root's record inside the descriptor has a fixed 34 bytes, without the 6 system use
        // bytes that AppendIsoRecord adds.
        BYTE* r = d + 156;
        r[0] = 34;
        PutBoth32(r + 2, root->isoDir);
        PutBoth32(r + 10, root->isoDirSectors * kSector);
        RecordingDate(vol, r + 18);
        r[25] = 2;
        PutBoth16(r + 28, 1);
        r[32] = 1;
    }
    PadText(d + 190, 128, vol->volumeSetSuffix);
    PadText(d + 318, 128, "");
    PadText(d + 446, 128, "");
    PadText(d + 574, 128, "");
    PadText(d + 702, 37, "");
    PadText(d + 739, 37, "");
    PadText(d + 776, 37, "");
    VolumeDate(vol, d + 813, 0);
    VolumeDate(vol, d + 830, 0);
    VolumeDate(vol, d + 847, 10);
    VolumeDate(vol, d + 864, 0);
    d[881] = 1;
    d = sector(17);
    d[0] = 255;
    std::memcpy(d + 1, "CD001", 5);
    d[6] = 1;
    // Volume recognition sequence.
    const char* vrs[3] = {"BEA01", "NSR02", "TEA01"};
    for (int i = 0; i < 3; ++i) {
        d = sector(DWORD(18 + i));
        std::memcpy(d + 1, vrs[i], 5);
        d[6] = 1;
    }
    // The volume descriptor sequence, main then reserve.
    char stamp[16];
    // Unique per volume; a volume of a fixed time (SOURCE_DATE_EPOCH) takes that time instead.
    const char* fixed = std::getenv("SOURCE_DATE_EPOCH");
    std::snprintf(stamp, sizeof stamp, "%08X", fixed && *fixed ? unsigned(vol->when) : unsigned(timeGetTime()));
    const std::string setId = std::string(stamp) + "VANTOREL" + vol->volumeSetSuffix;
    // The two sequences carry the same contents and differ only in their tag locations, so a
    // reader can fall back on the reserve if the main one is unreadable.
    for (DWORD base : {kMainVds, kReserveVds}) {
        d = sector(base);  // Primary Volume Descriptor
        PutLE32(d + 16, 0);
        PutLE32(d + 20, 0);
        DString(d + 24, 32, vol->volumeId);
        PutLE16(d + 56, 1);
        PutLE16(d + 58, 1);
        PutLE16(d + 60, 2);
        PutLE16(d + 62, 2);
        PutLE32(d + 64, 1);
        PutLE32(d + 68, 1);
        DString(d + 72, 128, setId.c_str());
        Charspec(d + 200);
        Charspec(d + 264);
        Timestamp(vol, d + 376);
        ImplRegid(vol, d + 388);
        Tag(d, 1, base, 512);

        d = sector(base + 1);  // Implementation Use Volume Descriptor
        PutLE32(d + 16, 1);
        Regid(d + 20, "*UDF LV Info");
        UdfSuffix(vol, d + 20);
        Charspec(d + 52);
        DString(d + 116, 128, vol->volumeId);
        DString(d + 244, 36, "Vantorel");
        DString(d + 280, 36, "Vantorel");
        DString(d + 316, 36, "Vantorel");
        ImplRegid(vol, d + 352);
        Tag(d, 4, base + 1, 512);

        d = sector(base + 2);  // Partition Descriptor
        PutLE32(d + 16, 2);
        PutLE16(d + 20, 1);
        PutLE16(d + 22, 0);
        Regid(d + 24, "+NSR02", 0x02);
        UdfSuffix(vol, d + 24);
        // Access type 1 declares the partition read-only.
        PutLE32(d + 184, 1);
        PutLE32(d + 188, vol->partitionStart);
        PutLE32(d + 192, vol->partitionLength);
        ImplRegid(vol, d + 196);
        Tag(d, 5, base + 2, 512);

        d = sector(base + 3);  // Logical Volume Descriptor
        PutLE32(d + 16, 3);
        Charspec(d + 20);
        DString(d + 84, 128, vol->volumeId);
        PutLE32(d + 212, kSector);
        Regid(d + 216, "*OSTA UDF Compliant");
        DomainSuffix(vol, d + 216, 3);
        // Here the logical volume points to its file set: two sectors at partition block 0, the
        // descriptor and its terminator.
        LongAd(d + 248, 2 * kSector, 0);
        PutLE32(d + 264, 6);
        PutLE32(d + 268, 1);
        ImplRegid(vol, d + 272);
        PutLE32(d + 432, 2 * kSector);
        PutLE32(d + 436, kIntegrity);
        d[440] = 1;
        d[441] = 6;
        PutLE16(d + 442, 1);
        PutLE16(d + 444, 0);
        // 440 fixed bytes plus the one 6-byte partition map, which is the part the CRC has to
        // cover.
        Tag(d, 6, base + 3, 446);

        d = sector(base + 4);  // Unallocated Space Descriptor
        PutLE32(d + 16, 4);
        PutLE32(d + 20, 0);
        Tag(d, 7, base + 4, 24);

        Tag(sector(base + 5), 8, base + 5, 512);
    }
    // Logical Volume Integrity Descriptor and its terminator.
    d = sector(kIntegrity);
    Timestamp(vol, d + 16);
    // Type 1 marks the volume as closed, meaning that its structures are complete and consistent.
    PutLE32(d + 28, 1);
    PutLE64(d + 40, 0x3FFFFFFFull);
    PutLE32(d + 72, 1);
    PutLE32(d + 76, 46);
    PutLE32(d + 80, 0);
    PutLE32(d + 84, vol->partitionLength);
    ImplRegid(vol, d + 88);
    PutLE32(d + 120, files);
    PutLE32(d + 124, folders);
    PutLE16(d + 128, vol->revision);
    PutLE16(d + 130, vol->revision);
    PutLE16(d + 132, vol->revision);
    // 80 fixed bytes, 4 each for free space and size of the one partition, and the 46 bytes of
    // implementation use announced above.
    Tag(d, 9, kIntegrity, 134);
    Tag(sector(kIntegrity + 1), 8, kIntegrity + 1, 512);
    // Anchors at 256 and at the last sector.
    for (int i = 0; i < 2; ++i) {
        d = vol->anchor[i];
        std::memset(d, 0, kSector);
        // Both anchors point to the same two sequences; only the tag's location differs, as it
        // must name the sector the anchor itself is in.
        PutLE32(d + 16, 16 * kSector);
        PutLE32(d + 20, kMainVds);
        PutLE32(d + 24, 16 * kSector);
        PutLE32(d + 28, kReserveVds);
        Tag(d, 2, i == 0 ? kAnchor : imageSize - 1, 512);
    }
    // File Set Descriptor and its terminator, partition blocks 0 and 1.
    d = vol->fileSet;
    std::memset(d, 0, sizeof vol->fileSet);
    Timestamp(vol, d + 16);
    PutLE16(d + 28, 3);
    PutLE16(d + 30, 3);
    PutLE32(d + 32, 1);
    PutLE32(d + 36, 1);
    Charspec(d + 48);
    DString(d + 112, 128, vol->volumeId);
    Charspec(d + 240);
    DString(d + 304, 32, vol->volumeId);
    LongAd(d + 400, kSector, root->feBlock);
    Regid(d + 416, "*OSTA UDF Compliant");
    DomainSuffix(vol, d + 416, 3);
    Tag(d, 256, 0, 512);
    Tag(vol->fileSet + kSector, 8, 1, 512);
}

HRESULT LayoutVolume(tKWCDUDFVOL* vol, tKWCDTREE* tree) {
    vol->when = CdTree_VolumeTime();
    if (vol->mode == KWUDF_MODE_DVDVIDEO) {
        // A walk of its own, because sorting changes the children's order and the lists collected
        // here would be stale afterwards. The second walk sees the final order.
        Walk sortWalk;
        WalkTree(tree->root, sortWalk);
        for (tKWCDNODE* f : sortWalk.folders) SortDvd(f, f == tree->root);
    }
    Walk w;
    WalkTree(tree->root, w);
    // The steps below use the records without checking, so a node that was never announced through
    // UdfNodeAdded stops the layout here.
    for (tKWCDNODE* n : w.preorder)
        if (!Rec(n)) return E_UNEXPECTED;
    // Names: UDF from the node's name, ISO 9660 from its staged 8.3 short name (d-characters,
    // unique in its folder).
    for (tKWCDNODE* f : w.folders) {
        NameChildren(f);
        for (tKWCDNODE* c : *f->children) Rec(c)->iso = IsoFs_Identifier(c);
    }
    // Path table numbers, level by level in children order (parents before children).
    w.levels.push_back(tree->root);
    Rec(tree->root)->dirNumber = 1;
    Rec(tree->root)->parentNumber = 1;
    // The list grows while it is being read, so it is walked by index. A folder's number is its
    // position counted from 1: with two folders in the root, those become 2 and 3, and their
    // subfolders go on from 4.
    for (size_t i = 0; i < w.levels.size(); ++i)
        for (tKWCDNODE* c : *w.levels[i]->children)
            if (c->children) {
                w.levels.push_back(c);
                Rec(c)->dirNumber = WORD(w.levels.size());
                Rec(c)->parentNumber = Rec(w.levels[i])->dirNumber;
            }
    // Path table numbers have 16 bits. Numbers that wrapped in the loop above do no harm, since
    // the layout is given up before they are written.
    if (w.levels.size() > 0xFFFF) return E_INVALIDARG;
    size_t pathBytes = 0;
    for (tKWCDNODE* f : w.levels) {
        const size_t id = f->parent ? Rec(f)->iso.size() : 1;
        pathBytes += 8 + id + (id & 1);
    }
    vol->pathSectors = SectorsFor(pathBytes);
    // ISO directories after both path tables, in preorder.
    ULONGLONG cursor = kPathStart + 2ull * vol->pathSectors;
    for (tKWCDNODE* f : w.folders) {
        tKWCDUDFREC* r = Rec(f);
        r->isoDirSectors = SectorsFor(IsoDirBytes(f));
        r->isoDir = DWORD(cursor);
        cursor += r->isoDirSectors;
    }
    // The partition: the file set, then File Entries and FID areas, then file data.
    vol->partitionStart = DWORD(cursor);
    // Blocks 0 and 1 belong to the file set. For a root holding one small file, the root's File
    // Entry gets block 2, its FIDs block 3, the file's entry block 4, and the data starts at 5.
    // The plan writes the metadata in this same preorder.
    ULONGLONG block = 2;
    for (tKWCDNODE* n : w.preorder) {
        tKWCDUDFREC* r = Rec(n);
        r->feBlock = DWORD(block);
        ++block;
        if (n->children) {
            size_t bytes = FidLength(0);
            for (tKWCDNODE* c : *n->children) bytes += FidLength(Rec(c)->udfName.size());
            r->fidBytes = DWORD(bytes);
            r->fidBlock = DWORD(block);
            block += SectorsFor(bytes);
        }
    }
    DWORD files = 0;
    for (tKWCDNODE* n : w.preorder) {
        if (n->children) continue;
        ++files;
        tKWCDUDFREC* r = Rec(n);
        // Contents in memory must still have the length the node claims, because ReadFileSegment
        // copies by the node's size.
        if (r->inMemory && r->memLength != n->size) return E_UNEXPECTED;
        r->dataBlock = DWORD(block);
        r->dataSectors = SectorsFor(n->size);
        r->padding = (n->flags & KWCDNODE_PADDED) ? n->extraPadding : 0;
        r->extents.clear();
        ULONGLONG left = n->size;
        // The loop body runs at least once, so an empty file gets one extent of length 0 while
        // using no data sectors.
        do {
            const ULONGLONG k = std::min(left, KWUDF_MAXEXTENT);
            r->extents.push_back(k);
            left -= k;
        } while (left);
        r->readAhead = n->size < 512 * 1024 ? 2 : 4;
        block += ULONGLONG(r->dataSectors) + r->padding;
    }
    // This sector, just behind the partition, holds the second anchor. The limit keeps the sector
    // numbers and the image size of `last` + 1 within 32 bits.
    const ULONGLONG last = vol->partitionStart + block;
    if (last >= 0xFFFFFFFFull) return E_INVALIDARG;
    vol->partitionLength = DWORD(block);
    const DWORD imageSize = DWORD(last + 1);
    // The bytes.
    for (tKWCDNODE* f : w.folders) BuildIsoDirectory(vol, f);
    BuildPathTables(vol, w.levels);
    for (tKWCDNODE* n : w.preorder) {
        // One link from the parent, plus one for each subfolder, whose parent entry points back
        // here.
        DWORD links = 1;
        if (n->children)
            for (tKWCDNODE* c : *n->children)
                if (c->children) ++links;
        BuildFileEntry(vol, n, links);
        if (n->children) BuildFids(vol, n);
    }
    BuildDescriptors(vol, Rec(tree->root), imageSize, files, DWORD(w.folders.size()));
    // The plan.
    auto zero = [&](DWORD n) { vol->plan.push_back({KWUDFSEG_ZERO, n, nullptr, 0, nullptr}); };
    auto memory = [&](const BYTE* p, size_t n) {
        vol->plan.push_back({KWUDFSEG_MEMORY, SectorsFor(n), p, n, nullptr});
    };
    // The sectors before 16 are zero, preceded by 150 sectors of pregap unless the caller wants
    // none. The pregap is not part of the sector numbers or of imageSize.
    zero(vol->noPregap ? 16 : 166);
    memory(vol->fixed.data(), vol->fixed.size());
    zero(kAnchor - 66);
    memory(vol->anchor[0], kSector);
    memory(vol->pathM.data(), vol->pathM.size());
    memory(vol->pathL.data(), vol->pathL.size());
    // The plan carries no sector numbers, so the order of these pushes is what puts each part
    // where the descriptors say it is. It must follow the order in which LayoutVolume handed out
    // the positions.
    for (tKWCDNODE* f : w.folders) memory(Rec(f)->isoDirBytes.data(), Rec(f)->isoDirBytes.size());
    memory(vol->fileSet, sizeof vol->fileSet);
    for (tKWCDNODE* n : w.preorder) memory(Rec(n)->meta.data(), Rec(n)->meta.size());
    for (tKWCDNODE* n : w.preorder) {
        if (n->children) continue;
        tKWCDUDFREC* r = Rec(n);
        if (r->dataSectors) vol->plan.push_back({KWUDFSEG_FILE, r->dataSectors, nullptr, 0, r});
        if (r->padding) zero(r->padding);
    }
    memory(vol->anchor[1], kSector);
    tree->imageSize = imageSize;
    return ReadPool_Create(4, 0x20000, &vol->pool);
}

HRESULT UdfLayout(void* context, tKWCDTREE* tree, BOOL noPregap, BOOL) {
    auto* vol = static_cast<tKWCDUDFVOL*>(context);
    if (!vol || !tree || !tree->root) return E_INVALIDARG;
    // Dropping the old plan and pool first also puts the stream back at the start, so a new layout
    // is needed before the image can be read again from the beginning.
    Forget(vol);
    vol->tree = tree;
    vol->noPregap = noPregap;
    vol->lastError = S_OK;
    HRESULT hr = S_OK;
    try {
        hr = LayoutVolume(vol, tree);
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) Forget(vol);
    return hr;
}

// ---- The stream -----------------------------------------------------------------------------

// Up to n bytes of the current file (its data, then zeros to its last sector's end); fewer when
// its source fails, with the failure kept.
DWORD ReadFileSegment(tKWCDUDFVOL* vol, tKWCDUDFREC* r, ULONGLONG pos, BYTE* out, DWORD n) {
    const ULONGLONG size = r->node->size;
    DWORD done = 0;
    if (pos < size) {
        const DWORD k = DWORD(std::min<ULONGLONG>(n, size - pos));
        if (r->inMemory) {
            std::memcpy(out, r->memData + pos, k);
        } else {
            // The source is opened on the first read of its data, so just one is open at a time.
            // The pool is given no position on reads, which means a file has to be read in order
            // from its beginning.
            if (!vol->fileOpen) {
                const HRESULT hr = ReadPool_Open(vol->pool, r->node->sourcePath, 0, size, r->readAhead);
                if (FAILED(hr)) {
                    vol->lastError = KWERR_CDX_NOFILE;
                    return 0;
                }
                vol->fileOpen = true;
            }
            DWORD got = 0;
            // A short read counts as a failure too: the layout has fixed the file's size, and
            // going on would shift what follows.
            if (FAILED(ReadPool_Read(vol->pool, out, k, &got)) || got != k) {
                vol->lastError = KWERR_CDX_READFAILED;
                return 0;
            }
        }
        done = k;
    }
    if (done < n) std::memset(out + done, 0, n - done);
    // Closing once the last sector is complete lets the next file segment open its own source.
    if (pos + n >= ULONGLONG(r->dataSectors) * kSector) CloseFile(vol);
    return n;
}

DWORD UdfRead(void* context, void* buffer, DWORD bytes) {
    auto* vol = static_cast<tKWCDUDFVOL*>(context);
    if (!vol || !buffer || vol->plan.empty()) return 0;
    BYTE* out = static_cast<BYTE*>(buffer);
    DWORD done = 0;
    while (done < bytes && vol->segIndex < vol->plan.size()) {
        const KWUDFSEGMENT& seg = vol->plan[vol->segIndex];
        const ULONGLONG segBytes = ULONGLONG(seg.sectors) * kSector;
        // Finished segments and those with no sectors are passed over here. A request may begin or
        // end anywhere in a segment, as the position is kept in bytes.
        if (vol->segPos >= segBytes) {
            ++vol->segIndex;
            vol->segPos = 0;
            continue;
        }
        const DWORD n = DWORD(std::min<ULONGLONG>(bytes - done, segBytes - vol->segPos));
        BYTE* to = out + done;
        DWORD got = n;
        switch (seg.kind) {
        case KWUDFSEG_MEMORY: {
            // Memory segments may be shorter than their sectors, such as path tables, and what is
            // missing is delivered as zeros.
            const size_t have = vol->segPos < seg.length ? size_t(seg.length - vol->segPos) : 0;
            const size_t k = std::min<size_t>(have, n);
            if (k) std::memcpy(to, seg.bytes + vol->segPos, k);
            std::memset(to + k, 0, n - k);
            break;
        }
        case KWUDFSEG_FILE:
            got = ReadFileSegment(vol, seg.rec, vol->segPos, to, n);
            break;
        default:
            std::memset(to, 0, n);
            break;
        }
        vol->segPos += got;
        done += got;
        // The caller gets fewer bytes than it asked for, as it also does at the image's end.
        // UdfFs_LastError tells the two apart.
        if (got < n) break;  // a source failed: the position stays at that file
    }
    return done;
}

}  // namespace

HRESULT UdfFs_GetClient(tKWCDFSCLIENT* client) {
    if (!client) return E_INVALIDARG;
    std::memset(client, 0, sizeof *client);
    client->size = sizeof *client;
    client->Open = UdfOpen;
    client->Close = UdfClose;
    client->Layout = UdfLayout;
    client->Reset = UdfReset;
    client->NodeAdded = UdfNodeAdded;
    client->NodeRemoved = UdfNodeRemoved;
    client->Read = UdfRead;
    client->NodeChanged = UdfNodeChanged;
    return S_OK;
}

// Makes a file take its data from memory instead of its source path. Only the pointer is kept, so
// the buffer must outlive the reading of the image. Call it before Layout, which places the file
// by the size set here.
HRESULT UdfFs_SetContents(tKWCDNODE* node, const BYTE* data, ULONGLONG length) {
    tKWCDUDFREC* r = UdfFs_Rec(node);
    if (!r || CdNode_IsFolder(node)) return E_INVALIDARG;
    r->inMemory = true;
    r->memData = data;
    r->memLength = length;
    node->size = length;
    return S_OK;
}

void UdfFs_SetLabel(tKWCDUDFVOL* vol, const char* label) {
    if (!vol) return;
    if (!label || !*label) label = "UNTITLED";
    // 30 characters are what a 32-byte d-string holds beside its compression id and length byte.
    std::snprintf(vol->volumeId, sizeof vol->volumeId, "%.30s", label);
}

// Applies the DVD order regardless of the volume's mode. An existing plan is not touched, so the
// new order shows only after another layout.
void UdfFs_SortChildren(tKWCDNODE* folder) {
    if (folder && folder->children) SortDvd(folder, folder->parent == nullptr);
}

// The failure is kept until the next UdfLayout clears it; UdfReset leaves it in place.
HRESULT UdfFs_LastError(const tKWCDUDFVOL* vol) { return vol ? vol->lastError : E_INVALIDARG; }
