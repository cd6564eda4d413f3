// The Video CD file system in memory: see vcdtree.h.
#include "cddrvs/kwcdx/layout/vcdtree.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "cddrvs/kwcdx/readpool/readpool.h"
#include "cddrvs/kwcdx/layout/vcdfs.h"
#include "cddrvs/kwcdx/burners/vcdmpeg.h"
#include "kernel/foundation/bytefields.h"

namespace {

// Builds the Video CD folder tree and turns the records hanging on its nodes into the byte images
// of the four information files. Creation attaches the Video CD client, adds the fixed folders and
// gives the information files empty records. Adding segment items and sequences then hangs records
// on the new file nodes and extends the tables in the INFO.VCD record. The caller fills in list
// offsets, descriptors and entry points through the getters, then has the images composed. Nodes
// hold the records through untyped pointers, told apart by a leading kind number.
const char* const kFolders[] = {"CDI", "EXT", "MPEGAV", "SEGMENT", "VCD"};

using kwbytes::PutBE16;
using kwbytes::PutBE32;

// A plain file that happens to carry the folder's name counts as not found, so callers can use the
// result as a folder without checking again.
tKWCDNODE* VcdFolder(tKWCDNODE* root, const char* name) {
    tKWCDNODE* f = CdTree_FindChild(root, name);
    return f != nullptr && CdNode_IsFolder(f) ? f : nullptr;
}

// The cast relies on every record type having its DWORD kind as first member. A missing folder,
// file or record, or a record of another kind, gives null. The pointer is borrowed: the node keeps
// the record.
template <typename T>
T* VcdRecord(tKWCDNODE* root, const char* file, DWORD kind) {
    tKWCDNODE* vcd = root != nullptr ? VcdFolder(root, "VCD") : nullptr;
    tKWCDNODE* n = vcd != nullptr ? CdTree_FindChild(vcd, file) : nullptr;
    if (n == nullptr || n->vcdRecord == nullptr || *static_cast<DWORD*>(n->vcdRecord) != kind) return nullptr;
    return static_cast<T*>(n->vcdRecord);
}

// The kind picks the concrete type, because delete needs it to run the destructors of the vectors
// inside. Clearing the pointer makes a second call on the same node do nothing.
void FreeRecord(tKWCDNODE* n) {
    if (n->vcdRecord == nullptr) return;
    switch (*static_cast<DWORD*>(n->vcdRecord)) {
        case KWVCDREC_INFO: delete static_cast<tKWVCDINFO*>(n->vcdRecord); break;
        case KWVCDREC_ENTRIES: delete static_cast<tKWVCDENTRIES*>(n->vcdRecord); break;
        case KWVCDREC_LOT: delete static_cast<tKWVCDLOT*>(n->vcdRecord); break;
        case KWVCDREC_PSD: delete static_cast<tKWVCDPSD*>(n->vcdRecord); break;
        case KWVCDREC_SEQUENCE: delete static_cast<tKWVCDSEQUENCE*>(n->vcdRecord); break;
        case KWVCDREC_ITEM: delete static_cast<tKWVCDITEM*>(n->vcdRecord); break;
        default: break;
    }
    n->vcdRecord = nullptr;
}

// The size of a source file, or false when it cannot be found.
bool SourceSize(const char* path, ULONGLONG* size) {
    WIN32_FIND_DATAA fd;
    const HANDLE h = FindFirstFileA(path, &fd);
    if (h == INVALID_HANDLE_VALUE) return false;
    FindClose(h);
    *size = ULONGLONG(fd.nFileSizeHigh) << 32 | fd.nFileSizeLow;
    return true;
}

// Uses one name for both name arguments and splits the 64-bit size into low and high halves. The
// information files pass a null source and size 0, as their content comes from the record's image.
HRESULT AddFile(tKWCDTREE* tree, tKWCDNODE* folder, const char* name, const char* source, ULONGLONG size,
                tKWCDNODE** out) {
    return CdTree_AddNode(tree, folder, name, name, source, DWORD(size), DWORD(size >> 32), 0, TRUE, out);
}

// Besides the image this sets maxListId in the INFO record, so it has to run before BuildInfo.
HRESULT BuildLot(tKWCDNODE* root) {
    tKWVCDLOT* lot = VcdTree_GetLot(root);
    tKWVCDINFO* info = VcdTree_GetInfo(root);
    if (lot == nullptr || info == nullptr) return E_INVALIDARG;
    // Word 0 is list ID 0's place; 32,767 list IDs fill the rest.
    if (lot->offsets.size() > KWVCD_MAX_LISTS) return E_INVALIDARG;
    // List IDs without an offset keep the value 0xFFFF.
    std::memset(lot->image, 0xFF, sizeof lot->image);
    PutBE16(lot->image, 0);
    // offsets[i] belongs to list ID i + 1. With offsets {0, 4} the words read 0, 0, 4 and then
    // 0xFFFF to the end, and maxListId becomes 2.
    for (size_t i = 0; i < lot->offsets.size(); ++i) PutBE16(lot->image + 2 * (i + 1), lot->offsets[i] & 0xFFFF);
    info->maxListId = WORD(lot->offsets.size());
    return S_OK;
}

// Unpadded length: a fixed header plus two bytes per item. Any kind other than play and selection
// counts as the 8-byte end descriptor, matching the last branch in BuildPsd.
DWORD DescriptorBytes(const tKWVCDPSDENTRY& d) {
    switch (d.kind) {
        case KWVCDPSD_PLAY: return 14 + 2 * DWORD(d.items.size());
        case KWVCDPSD_SELECTION: return 20 + 2 * DWORD(d.items.size());
        default: return 8;
    }
}

// Places the descriptors in vector order and writes their offsets as the caller set them; nothing
// here computes or checks them. Reordering or resizing a descriptor therefore means recomputing
// the offsets in the other descriptors and in the LOT record.
HRESULT BuildPsd(tKWCDNODE* root) {
    tKWVCDPSD* psd = VcdTree_GetPsd(root);
    tKWVCDINFO* info = VcdTree_GetInfo(root);
    if (psd == nullptr || info == nullptr) return E_INVALIDARG;
    try {
        // Starting again from one zeroed block lets the build be repeated, and leaves zeros in the
        // padding and in the gaps at block ends.
        psd->image.assign(2048, 0);
        psd->used = 0;
        for (const tKWVCDPSDENTRY& d : psd->descriptors) {
            // Rounded up to 8 bytes, the unit of the offsets (offsetMultiplier is set to 8 at
            // creation). A play list of 3 items takes 14 + 6 = 20 bytes and occupies 24.
            const DWORD length = (DescriptorBytes(d) + 7) / 8 * 8;
            // A longer descriptor could not fit in one block, and the step below would have no
            // place for it.
            if (length > 2048) return E_INVALIDARG;
            // No descriptor crosses a 2,048-byte block.
            if (psd->used % 2048 + length > 2048) psd->used = (psd->used + 2047) / 2048 * 2048;
            // Offsets and the size counter are 16-bit: the PSD ends within 65,535 bytes.
            if (psd->used + length > KWVCD_MAX_PSD_BYTES) return E_INVALIDARG;
            // One more block is enough: a descriptor is at most 2,048 bytes long and starts either
            // inside the last block with room to spare or exactly at the image's end. For example,
            // at 2,040 a 24-byte descriptor has been moved to 2,048, and the image grows to 4,096.
            if (psd->used + length > psd->image.size()) psd->image.resize(psd->image.size() + 2048, 0);
            // Taken after the resize, which may move the buffer.
            BYTE* p = psd->image.data() + psd->used;
            const DWORD n = DWORD(d.items.size());
            if (d.kind == KWVCDPSD_PLAY) {
                p[0] = 0x10;
                p[1] = BYTE(n);
                PutBE16(p + 2, d.listId);
                PutBE16(p + 4, d.prevOffset);
                PutBE16(p + 6, d.nextOffset);
                PutBE16(p + 8, d.returnOffset);
                PutBE16(p + 10, d.playTime);
                p[12] = d.waitTime;
                p[13] = d.autoPause;
                for (DWORD i = 0; i < n; ++i) PutBE16(p + 14 + 2 * i, d.items[i]);
            } else if (d.kind == KWVCDPSD_SELECTION) {
                p[0] = 0x18;
                p[2] = BYTE(n);
                p[3] = d.baseSelection;
                PutBE16(p + 4, d.listId);
                PutBE16(p + 6, d.prevOffset);
                PutBE16(p + 8, d.nextOffset);
                PutBE16(p + 10, d.returnOffset);
                PutBE16(p + 12, d.defaultOffset);
                PutBE16(p + 14, d.timeoutOffset);
                p[16] = d.waitTime;
                p[17] = d.loopCount;
                PutBE16(p + 18, d.playItem);
                for (DWORD i = 0; i < n; ++i) PutBE16(p + 20 + 2 * i, d.items[i]);
            } else {
                // The other seven bytes stay zero from the fill.
                p[0] = 0x1F;
            }
            psd->used += length;
        }
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // BuildInfo copies this value into its image, so the PSD has to be built first.
    info->psdSize = DWORD(psd->image.size());
    return S_OK;
}

// Composes the image from the record's fields alone. The limits checked first keep the PAL bits
// within bytes 30 to 42 and the segment table, which starts at byte 56, inside the image.
HRESULT BuildInfo(tKWCDNODE* root) {
    tKWVCDINFO* info = VcdTree_GetInfo(root);
    if (info == nullptr) return E_INVALIDARG;
    if (info->palFlags.size() > KWVCD_MAX_TRACKS || info->segmentContents.size() > KWVCD_MAX_SEGMENTS)
        return E_INVALIDARG;
    BYTE* p = info->image;
    std::memset(p, 0, sizeof info->image);
    std::memcpy(p, "VIDEO_CD", 8);
    p[8] = info->version;
    p[9] = info->profile;
    std::memcpy(p + 10, info->album, 16);
    PutBE16(p + 26, info->volumes);
    PutBE16(p + 28, info->volume);
    // Lowest bit first: index 9, the tenth MPEG file, sets bit 1 of byte 31.
    for (size_t i = 0; i < info->palFlags.size(); ++i)
        if (info->palFlags[i] != 0) p[30 + i / 8] |= BYTE(1u << (i % 8));
    const BYTE* s = info->status;
    // Six one-bit flags go to bits 0 and 3 to 7, and the two-bit value s[6] fills bits 1 and 2.
    // With s[2] = 1 and s[6] = 2 the byte is 0x10 | 0x04 = 0x14.
    p[43] = BYTE((s[0] & 1) | (s[1] & 1) << 3 | (s[2] & 1) << 4 | (s[3] & 1) << 5 | (s[4] & 1) << 6 | (s[5] & 1) << 7 |
                 (s[6] & 3) << 1);
    PutBE32(p + 44, info->psdSize);
    std::memcpy(p + 48, info->firstSegment, 3);
    p[51] = info->offsetMultiplier;
    PutBE16(p + 52, info->maxListId);
    PutBE16(p + 54, DWORD(info->segmentContents.size()));
    for (size_t i = 0; i < info->segmentContents.size(); ++i) p[56 + i] = BYTE(info->segmentContents[i]);
    return S_OK;
}

HRESULT BuildEntries(tKWCDNODE* root) {
    tKWVCDENTRIES* e = VcdTree_GetEntries(root);
    if (e == nullptr) return E_INVALIDARG;
    // After the 12-byte header the 2,048-byte sector has room for 509 four-byte entries.
    if (e->entries.size() > (2048 - 12) / 4) return E_INVALIDARG;
    std::memset(e->image, 0, sizeof e->image);
    std::memcpy(e->image, "ENTRYVCD", 8);
    e->image[8] = 2;
    PutBE16(e->image + 10, DWORD(e->entries.size()));
    for (size_t i = 0; i < e->entries.size(); ++i) PutBE32(e->image + 12 + 4 * i, e->entries[i]);
    return S_OK;
}

}  // namespace

// The tree is handed out before the later steps, so after a failure the caller may hold a partly
// built tree and has to dispose of it.
HRESULT VcdTree_Create(tKWCDTREE** out, const char* label) {
    if (out == nullptr) return E_INVALIDARG;
    tKWCDTREE* tree = nullptr;
    HRESULT hr = CdTree_Create(&tree);
    *out = tree;
    if (FAILED(hr)) return hr;
    tKWCDFSCLIENT client{};
    VcdFs_GetClient(&client);
    if (FAILED(hr = CdTree_AttachClient(&client, KWVCD_CLIENT_ID, tree, 0))) return hr;
    // The context exists once the client is attached, so the volume names cannot be set earlier.
    auto* ctx = static_cast<tKWVCDFSCTX*>(tree->clientContext);
    const char* text = label != nullptr ? label : "";
    // The precision cuts the label to 32 characters, which with the terminator fills volumeId
    // exactly.
    std::snprintf(ctx->volumeId, sizeof ctx->volumeId, "%.32s", text);
    std::snprintf(ctx->volumeSet, sizeof ctx->volumeSet, "%.32s Volume Set Name", text);
    for (const char* name : kFolders) {
        hr = CdTree_AddNode(tree, tree->root, name, name, nullptr, 0, 0, FILE_ATTRIBUTE_DIRECTORY, TRUE, nullptr);
        if (FAILED(hr)) return hr;
    }
    tKWCDNODE* vcd = VcdFolder(tree->root, "VCD");
    const char* const files[] = {"INFO.VCD", "ENTRIES.VCD", "LOT.VCD", "PSD.VCD"};
    // The loop index doubles as the record kind, so the order of the names has to match the
    // KWVCDREC_ values; PSD.VCD takes the default branch.
    for (DWORD kind = 0; kind < 4; ++kind) {
        tKWCDNODE* node = nullptr;
        hr = AddFile(tree, vcd, files[kind], nullptr, 0, &node);
        if (FAILED(hr)) return hr;
        switch (kind) {
            case KWVCDREC_INFO: {
                auto* info = new (std::nothrow) tKWVCDINFO();
                if (info == nullptr) return E_OUTOFMEMORY;
                info->kind = KWVCDREC_INFO;
                info->version = 2;
                std::memset(info->album, ' ', sizeof info->album);
                info->volumes = 1;
                info->volume = 1;
                info->offsetMultiplier = 8;
                node->vcdRecord = info;
                break;
            }
            case KWVCDREC_ENTRIES: {
                auto* e = new (std::nothrow) tKWVCDENTRIES();
                if (e == nullptr) return E_OUTOFMEMORY;
                e->kind = KWVCDREC_ENTRIES;
                node->vcdRecord = e;
                break;
            }
            case KWVCDREC_LOT: {
                auto* lot = new (std::nothrow) tKWVCDLOT();
                if (lot == nullptr) return E_OUTOFMEMORY;
                lot->kind = KWVCDREC_LOT;
                node->vcdRecord = lot;
                break;
            }
            default: {
                auto* psd = new (std::nothrow) tKWVCDPSD();
                if (psd == nullptr) return E_OUTOFMEMORY;
                psd->kind = KWVCDREC_PSD;
                node->vcdRecord = psd;
                break;
            }
        }
    }
    return S_OK;
}

// Adds one file to SEGMENT and one content byte per segment it occupies to the INFO record. The
// item number returned counts the files in the folder from 1, and stays 0 on failure.
HRESULT VcdTree_AddSegmentItem(tKWCDTREE* tree, const char* source, DWORD sectors, BYTE videoType, BYTE audioType,
                               WORD* item) {
    if (item != nullptr) *item = 0;
    if (tree == nullptr || source == nullptr) return E_INVALIDARG;
    tKWCDNODE* folder = VcdFolder(tree->root, "SEGMENT");
    tKWVCDINFO* info = VcdTree_GetInfo(tree->root);
    if (folder == nullptr || info == nullptr) return E_INVALIDARG;
    ULONGLONG size = 0;
    if (!SourceSize(source, &size)) return KWERR_CDX_NOFILE;
    // Rounds up, so a partly filled last segment counts as a whole one; 0 sectors give 0 segments
    // and are refused below.
    const DWORD segments = (sectors + KWVCD_SEGMENT_SECTORS - 1) / KWVCD_SEGMENT_SECTORS;
    // The INFO content table has room for 1,980 segments.
    if (segments == 0 || info->segmentContents.size() + segments > KWVCD_MAX_SEGMENTS) return E_INVALIDARG;
    const DWORD n = DWORD(folder->children->size()) + 1;
    char name[16];
    // The zero padding makes name order equal to adding order, which the content table relies on
    // because its entries are appended.
    std::snprintf(name, sizeof name, "ITEM%04u.DAT", unsigned(n));
    auto* rec = new (std::nothrow) tKWVCDITEM();
    if (rec == nullptr) return E_OUTOFMEMORY;
    tKWCDNODE* node = nullptr;
    HRESULT hr = AddFile(tree, folder, name, source, size, &node);
    if (FAILED(hr)) {
        // Until the node takes the record it belongs to this function; afterwards
        // VcdTree_FreeRecords releases it.
        delete rec;
        return hr;
    }
    *rec = tKWVCDITEM{KWVCDREC_ITEM, sectors, videoType, audioType, segments};
    node->vcdRecord = rec;
    // Audio type in bits 0 and 1, video type in bits 2 to 4; bit 5 marks the segments that
    // continue an item. Audio 2 and video 3 over two segments give 0x0E, then 0x2E.
    const DWORD content = (audioType & 3u) | (videoType & 7u) << 2;
    try {
        for (DWORD i = 0; i < segments; ++i) info->segmentContents.push_back(content | (i > 0 ? 0x20u : 0u));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (item != nullptr) *item = WORD(n);
    return S_OK;
}

// Adds one MPEG file, which becomes a track of its own. The track number returned stays 0 on
// failure.
HRESULT VcdTree_AddSequence(tKWCDTREE* tree, const char* source, DWORD sectors, DWORD ntsc, WORD* track) {
    if (track != nullptr) *track = 0;
    if (tree == nullptr || source == nullptr) return E_INVALIDARG;
    tKWCDNODE* folder = VcdFolder(tree->root, "MPEGAV");
    if (folder == nullptr) return E_INVALIDARG;
    ULONGLONG size = 0;
    if (!SourceSize(source, &size)) return KWERR_CDX_NOFILE;
    tKWVCDINFO* info = VcdTree_GetInfo(tree->root);
    if (info == nullptr) return E_INVALIDARG;
    const DWORD c = DWORD(folder->children->size());
    // The PAL bitmap of INFO.VCD has 98 bits: one per MPEG track.
    if (c >= KWVCD_MAX_TRACKS) return E_INVALIDARG;
    char name[16];
    std::snprintf(name, sizeof name, "AVSEQ%02u.DAT", unsigned(c + 1));
    auto* rec = new (std::nothrow) tKWVCDSEQUENCE{KWVCDREC_SEQUENCE, sectors, ntsc};
    if (rec == nullptr) return E_OUTOFMEMORY;
    tKWCDNODE* node = nullptr;
    HRESULT hr = AddFile(tree, folder, name, source, size, &node);
    if (FAILED(hr)) {
        delete rec;
        return hr;
    }
    node->vcdRecord = rec;
    const bool pal = VcdMpeg_GetVideoType(source) == KWVCD_VIDEO_PAL;
    try {
        // The flag goes in at the node's position among its siblings, so that flag i describes
        // file i of the folder. An index outside the list appends it instead.
        const size_t at = node->index >= 0 && size_t(node->index) <= info->palFlags.size() ? size_t(node->index)
                                                                                          : info->palFlags.size();
        info->palFlags.insert(info->palFlags.begin() + ptrdiff_t(at), pal ? 1u : 0u);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // Track 1 holds the file system, so the first MPEG file is track 2: with two files present,
    // the next is AVSEQ03.DAT on track 4.
    if (track != nullptr) *track = WORD(c + 2);
    return S_OK;
}

tKWVCDINFO* VcdTree_GetInfo(tKWCDNODE* root) { return VcdRecord<tKWVCDINFO>(root, "INFO.VCD", KWVCDREC_INFO); }
tKWVCDENTRIES* VcdTree_GetEntries(tKWCDNODE* root) {
    return VcdRecord<tKWVCDENTRIES>(root, "ENTRIES.VCD", KWVCDREC_ENTRIES);
}
tKWVCDLOT* VcdTree_GetLot(tKWCDNODE* root) { return VcdRecord<tKWVCDLOT>(root, "LOT.VCD", KWVCDREC_LOT); }
tKWVCDPSD* VcdTree_GetPsd(tKWCDNODE* root) { return VcdRecord<tKWVCDPSD>(root, "PSD.VCD", KWVCDREC_PSD); }

// LOT and PSD come before INFO because they set the list count and PSD size it stores. The first
// failure stops the sequence, leaving the later images as they were.
HRESULT VcdTree_BuildFiles(tKWCDNODE* root) {
    HRESULT hr = BuildLot(root);
    if (SUCCEEDED(hr)) hr = BuildPsd(root);
    if (SUCCEEDED(hr)) hr = BuildInfo(root);
    if (SUCCEEDED(hr)) hr = BuildEntries(root);
    return hr;
}

// Releases the records of a node and everything below it but leaves the nodes in place. Pointers
// obtained from the getters dangle afterwards, and the getters return null for the freed records.
HRESULT VcdTree_FreeRecords(tKWCDNODE* node) {
    if (node == nullptr) return E_INVALIDARG;
    FreeRecord(node);
    if (node->children != nullptr)
        for (tKWCDNODE* c : *node->children) {
            const HRESULT hr = VcdTree_FreeRecords(c);
            if (FAILED(hr)) return hr;
        }
    return S_OK;
}
