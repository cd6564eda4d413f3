// The Video CD burner: see vcdburn.h.
#include "cddrvs/kwcdx/burners/vcdburn.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cddrvs/kwcdx/engine/burnsession.h"
#include "cddrvs/kwcdx/layout/vcdtree.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/media/cd/cdtoc.h"

namespace {

// This burner turns movie paths, or nested play lists and selection lists, into a Video CD file
// tree with playback descriptors, and hands the result to a burn session. Init creates the tree
// and must come first. SetPlaybackControl, which AddMovies also ends in, works in two passes:
// BuildPsd adds media and assigns descriptor offsets, then LinkPsd fills in the references between
// descriptors. Start calls PrepareBurn for the files, layout and table of contents, and the
// session then pulls its data through ReadUnits. The descriptors and offsets_ run in parallel and
// share one index.
constexpr WORD kNoOffset = 0xFFFF;

LONG Count(tKWLIST* list) { return list != nullptr ? list->nItems : 0; }
// The list stores pointers, so the address of the slot is read once more to get the item.
void* At(tKWLIST* list, LONG i) { return *static_cast<void**>(KwList_ItemPtr(list, i)); }

// Read callback given to the burn session, with the tree as its context. It returns 0 bytes when
// no client is attached to the tree.
DWORD ReadUnits(void* context, void* buffer, DWORD bytes) {
    auto* tree = static_cast<tKWCDTREE*>(context);
    if (tree == nullptr || tree->clientContext == nullptr || tree->client.Read == nullptr) return 0;
    return tree->client.Read(tree->clientContext, buffer, bytes);
}

// The PSD offset an item recorded (-1 when it has none).
LONG OffsetOf(const void* item) {
    if (item == nullptr) return -1;
    // Each item structure begins with its DWORD type, which is what makes reading it through an
    // untyped pointer possible.
    switch (*static_cast<const DWORD*>(item)) {
        case KWVCDITEM_PLAYLIST: return static_cast<const KWVCDPLAYLISTITEM*>(item)->psdOffset;
        case KWVCDITEM_SELECTION: return static_cast<const KWVCDSELECTIONITEM*>(item)->psdOffset;
        default: return -1;
    }
}

// One object implements both interfaces, and methods that both declare share a single body, so the
// state is the same whichever pointer the caller holds.
class VcdBurner final : public IKwCDBurnVCDBasic, public IKwCDBurnVCDAdvanced {
public:
    ~VcdBurner() { Cleanup(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // IUnknown is answered with the basic interface pointer every time, as COM identity
        // comparison requires; a direct cast would be ambiguous between the two bases.
        if (iid == IID_IUnknown || iid == IID_IKwCDBurnVCDBasic)
            *out = static_cast<IKwCDBurnVCDBasic*>(this);
        else if (iid == IID_IKwCDBurnVCDAdvanced)
            *out = static_cast<IKwCDBurnVCDAdvanced*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because no member may be touched after the delete.
        const LONG n = --refs_;
        if (n == 0) delete this;
        return ULONG(n < 0 ? 0 : n);
    }

    HRESULT STDMETHODCALLTYPE Init(const KWCDVCDSETTINGS* settings) override {
        // A repeated Init starts over: the earlier session, tree and table of contents are
        // dropped, even if the new settings turn out to be null.
        Cleanup();
        if (settings == nullptr) return E_POINTER;
        settings_ = *settings;
        // Cuts the label to 32 characters and guarantees a terminator.
        settings_.label[32] = 0;
        return VcdTree_Create(&tree_, settings_.label);
    }

    HRESULT STDMETHODCALLTYPE AddMovies(tKWLIST* paths) override {
        if (paths == nullptr) return E_POINTER;
        // The vector gets its full size up front because the list holds addresses of its elements,
        // which growth would invalidate. The items need to live only for this call: the
        // descriptors keep track numbers and offsets, not pointers to them.
        std::vector<KWVCDMOVIEITEM> movies(size_t(Count(paths)));
        tKWLIST* items = nullptr;
        tKWLIST* top = nullptr;
        HRESULT hr = KwList_CreateExZ(&items, sizeof(void*), 0, 16, KWLIST_ARRAY, 0, 0, 0);
        if (SUCCEEDED(hr)) hr = KwList_CreateExZ(&top, sizeof(void*), 0, 1, KWLIST_ARRAY, 0, 0, 0);
        for (LONG i = 0; SUCCEEDED(hr) && i < Count(paths); ++i) {
            movies[size_t(i)].type = KWVCDITEM_MOVIE;
            std::snprintf(movies[size_t(i)].path, MAX_PATH, "%s", static_cast<const char*>(At(paths, i)));
            void* p = &movies[size_t(i)];
            hr = KwList_InsertList(items, items->nItems, &p, 1);
        }
        // All movies become one play list, the sole top-level item, so the basic interface runs
        // through the same path as the advanced one. BuildPsd replaces the two -1 values.
        KWVCDPLAYLISTITEM play{KWVCDITEM_PLAYLIST, 0, 0, items, -1, -1};
        void* pp = &play;
        if (SUCCEEDED(hr)) hr = KwList_InsertList(top, 0, &pp, 1);
        if (SUCCEEDED(hr)) hr = SetPlaybackControl(top);
        if (items != nullptr) KwList_Destroy(items);
        if (top != nullptr) KwList_Destroy(top);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE SetPlaybackControl(tKWLIST* items) override {
        if (tree_ == nullptr) return E_UNEXPECTED;
        psdBytes_ = 0;
        // List ids start at 1 because NextListId returns 0 to say that none are left.
        nextList_ = 1;
        tKWVCDPSD* psd = VcdTree_GetPsd(tree_->root);
        tKWVCDLOT* lot = VcdTree_GetLot(tree_->root);
        if (psd == nullptr || lot == nullptr) return E_INVALIDARG;
        // Offsets restart at 0: what an earlier call left would collide with them.
        psd->descriptors.clear();
        lot->offsets.clear();
        offsets_.clear();
        // All offsets must be assigned before linking, since a selection may name a default or
        // timeout target that comes later in the lists.
        HRESULT hr = BuildPsd(-1, items);
        if (SUCCEEDED(hr)) hr = LinkPsd(-1, items);
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        // One session per preparation: session_ stays set even when its Init or Start fails, so
        // another Start is refused until Cleanup has run.
        if (session_ != nullptr) return E_UNEXPECTED;
        KWCDSESSIONPARAMS p{};
        HRESULT hr = PrepareBurn(&p);
        if (FAILED(hr)) return hr;
        session_ = new (std::nothrow) KwCDBurnSession();
        if (session_ == nullptr) return E_OUTOFMEMORY;
        hr = session_->Init(&p);
        if (SUCCEEDED(hr)) hr = session_->Start();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Cancel() override { return session_ != nullptr ? session_->Cancel() : S_OK; }

    HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) override {
        if (status == nullptr) return E_POINTER;
        if (session_ != nullptr) return session_->GetStatus(status);
        std::memset(status, 0, sizeof *status);
        // Before a session exists the status is all zeros apart from this state.
        status->state = KWCDSTATE_TRACKDONE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ClearToc() override {
        if (toc_.trackList.tracks != nullptr && toc_.trackList.count != 0) cdrtoc_FreeTrackList(&toc_.trackList);
        std::memset(&toc_, 0, sizeof toc_);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Cleanup() override {
        // The session goes first because its parameters refer to tree_, toc_ and sizeWords_, which
        // are torn down or cleared afterwards.
        if (session_ != nullptr) session_->Release();
        session_ = nullptr;
        // The tree is freed whether or not a burn was started, so a second Init leaks nothing.
        if (tree_ != nullptr) {
            CdTree_Reset(tree_);
            // The Video CD records are reached from the root, so they are freed while the tree
            // still exists.
            VcdTree_FreeRecords(tree_->root);
            CdTree_DetachClient(tree_);
            CdTree_Destroy(tree_);
            tree_ = nullptr;
        }
        ClearToc();
        started_ = false;
        return S_OK;
    }

    // Track 1 holds the file system image, and each child of MPEGAV adds one track in child order.
    // With an image of 1000 sectors and one movie of 2000, track 1 starts at 150 and ends at 1150,
    // track 2 starts at 1300 with length 2075 and ends at 3375, and the lead-out is 3525.
    HRESULT STDMETHODCALLTYPE BuildToc(_toc* toc) override {
        if (toc == nullptr) return E_POINTER;
        if (tree_ == nullptr) return E_UNEXPECTED;
        // Only the burner's own table has its old track list freed. A caller's table is treated as
        // uninitialised, so the caller must free any list it holds beforehand.
        if (toc == &toc_) ClearToc();
        else std::memset(toc, 0, sizeof *toc);
        tKWCDNODE* mpegav = CdTree_FindChild(tree_->root, "MPEGAV");
        if (mpegav == nullptr) return E_INVALIDARG;
        const DWORD n = DWORD(mpegav->children->size());
        toc->firstTrack = 1;
        toc->lastTrack = n + 1;
        toc->trackList.count = n + 1;
        HRESULT hr = cdrtoc_AllocTrackList(&toc->trackList);
        DWORD end = 0;
        for (DWORD i = 0; SUCCEEDED(hr) && i <= n; ++i) {
            _track& t = toc->trackList.tracks[i];
            t.number = i + 1;
            t.flags = CDRTRACK_FLAG_DATA;
            if (i == 0) {
                t.mode = 4;
                t.length = tree_->imageSize;
            } else {
                // Track index i belongs to child i - 1, as index 0 is the file system. A child
                // without a sequence record has no known length and is refused.
                const auto* seq = static_cast<const tKWVCDSEQUENCE*>((*mpegav->children)[i - 1]->vcdRecord);
                if (seq == nullptr) return E_INVALIDARG;
                t.mode = 8;
                t.length = seq->sectors + 75;
            }
            // The pregap runs from the end of the previous track to the start of this one, 150
            // sectors later.
            t.pregapStart = end;
            t.start = end + 150;
            hr = cdrtrack_SetIndex(&t, 0, t.start);
            end = t.start + t.length;
        }
        if (FAILED(hr)) return hr;
        toc->leadOut = end + 150;
        return cdrtoc_FillBytesPerFrame(toc);
    }

    HRESULT STDMETHODCALLTYPE PrepareBurn(KWCDSESSIONPARAMS* params) override {
        if (params == nullptr) return E_POINTER;
        if (tree_ == nullptr) return E_UNEXPECTED;
        std::memset(params, 0, sizeof *params);
        // The mask clears bits 1 to 15 of the caller's flags and keeps bit 0 and the upper half:
        // 0x00010007 becomes 0x00010001 before the track-at-once bit is added.
        params->flags = (settings_.flags & ~0xFFFEu) | KWCDBURN_TRACKATONCE;
        params->mode = 2;
        params->speed = settings_.speed;
        params->device = settings_.device;
        params->toc = &toc_;
        sizeWords_[3] = 0;
        // The parameters point into this object, so they are usable only while the burner lives
        // and has not been cleaned up.
        params->sizeObject = sizeWords_;
        params->read = ReadUnits;
        params->context = tree_;
        CdTree_Reset(tree_);
        // The order matters: files must exist before the layout can place them, and BuildToc takes
        // the length of the first track from the size of the image.
        HRESULT hr = VcdTree_BuildFiles(tree_->root);
        if (SUCCEEDED(hr)) hr = CdTree_Layout(tree_, FALSE, FALSE);
        if (SUCCEEDED(hr)) hr = BuildToc(&toc_);
        if (FAILED(hr)) return hr;
        sizeWords_[3] = toc_.leadOut;
        started_ = true;
        return S_OK;
    }

    // The item must be a non-null selection or play list, since anything that is not a selection
    // is measured as a play list. A refusal returns -1 and leaves the counter unchanged.
    LONG STDMETHODCALLTYPE AllocPsdOffset(void* item) override {
        DWORD size = 0;
        if (*static_cast<DWORD*>(item) == KWVCDITEM_SELECTION)
            size = 20 + 2 * DWORD(Count(static_cast<KWVCDSELECTIONITEM*>(item)->children));
        else
            size = 14 + 2 * DWORD(Count(static_cast<KWVCDPLAYLISTITEM*>(item)->items));
        // Rounds up to whole 8-byte units. A play list with 3 items needs 20 bytes and takes 24,
        // or 3 units; a selection with 3 children needs 26 and takes 32, or 4 units.
        size = (size + 7) / 8 * 8;
        // Offsets are 16-bit in 8-byte units and the PSD's size counter 16-bit: refuse rather
        // than wrap.
        if (psdBytes_ + size > KWVCD_MAX_PSD_BYTES) return -1;
        const LONG offset = LONG(psdBytes_ / 8);
        psdBytes_ += size;
        return offset;
    }

    WORD STDMETHODCALLTYPE NextListId() override { return nextList_ <= KWVCD_MAX_LISTS ? WORD(nextList_++) : 0; }

    // Second pass over the same lists BuildPsd has processed. Siblings are chained through their
    // previous and next offsets, and nested lists lead back to their parent. Two top-level lists
    // at offsets 0 and 3 get next 3 for the first, and previous 0 for the second, whose next is
    // the end descriptor.
    HRESULT STDMETHODCALLTYPE LinkPsd(LONG parent, tKWLIST* items) override {
        tKWVCDPSD* psd = VcdTree_GetPsd(tree_->root);
        if (psd == nullptr) return E_INVALIDARG;
        auto& ds = psd->descriptors;
        const WORD parentOffset = parent >= 0 ? WORD(offsets_[size_t(parent)]) : kNoOffset;
        LONG prev = -1;
        WORD prevOffset = kNoOffset;
        for (LONG i = 0; i < Count(items); ++i) {
            void* item = At(items, i);
            if (item == nullptr) return E_INVALIDARG;
            const DWORD type = *static_cast<DWORD*>(item);
            if (type != KWVCDITEM_SELECTION && type != KWVCDITEM_PLAYLIST) continue;
            const LONG index = type == KWVCDITEM_SELECTION ? static_cast<KWVCDSELECTIONITEM*>(item)->descriptor
                                                           : static_cast<KWVCDPLAYLISTITEM*>(item)->descriptor;
            // BuildPsd fills in the descriptor index; a negative one means the item was never
            // built.
            if (index < 0) return E_INVALIDARG;
            // The reference stays valid through the recursion below because linking changes
            // descriptors but never adds any.
            tKWVCDPSDENTRY& d = ds[size_t(index)];
            const WORD offset = WORD(offsets_[size_t(index)]);
            d.prevOffset = prevOffset;
            // The next offset of a sibling is known only once its successor is reached, so it is
            // written one step late.
            if (prev >= 0) ds[size_t(prev)].nextOffset = offset;
            prevOffset = offset;
            prev = index;
            if (type == KWVCDITEM_SELECTION) {
                auto* sel = static_cast<KWVCDSELECTIONITEM*>(item);
                d.returnOffset = parent >= 0 ? parentOffset : kNoOffset;
                // A missing target yields -1, which as a WORD is 0xFFFF, the same value as
                // kNoOffset.
                d.defaultOffset = WORD(OffsetOf(sel->defaultTarget));
                d.timeoutOffset = WORD(OffsetOf(sel->timeoutTarget));
                const HRESULT hr = LinkPsd(index, sel->children);
                if (FAILED(hr)) return hr;
            } else {
                // A top-level play list returns to offset 0, which is the first descriptor
                // allocated.
                ds[size_t(index)].returnOffset = parent >= 0 ? parentOffset : 0;
            }
        }
        // The last sibling has no successor: nested, it goes on to its parent; at the top level,
        // to the end descriptor.
        if (prev >= 0) ds[size_t(prev)].nextOffset = parent >= 0 ? parentOffset : WORD(endOffset_);
        return S_OK;
    }

    // First pass, depth first. The parent argument is a descriptor index, or -1 for the outermost
    // call. Items in the list that are neither play lists nor selections are skipped here, whereas
    // an unknown type inside a play list is an error.
    HRESULT STDMETHODCALLTYPE BuildPsd(LONG parent, tKWLIST* items) override {
        tKWVCDPSD* psd = VcdTree_GetPsd(tree_->root);
        tKWVCDLOT* lot = VcdTree_GetLot(tree_->root);
        if (psd == nullptr || lot == nullptr) return E_INVALIDARG;
        try {
            for (LONG i = 0; i < Count(items); ++i) {
                void* item = At(items, i);
                if (item == nullptr) return E_INVALIDARG;
                const DWORD type = *static_cast<DWORD*>(item);
                if (type == KWVCDITEM_PLAYLIST) {
                    auto* play = static_cast<KWVCDPLAYLISTITEM*>(item);
                    const LONG offset = AllocPsdOffset(item);
                    const WORD id = NextListId();
                    // Either limit, descriptor bytes or list ids, ends the whole build; the next
                    // SetPlaybackControl clears what was added to the descriptors.
                    if (offset < 0 || id == 0) return E_INVALIDARG;
                    tKWVCDPSDENTRY d{};
                    d.kind = KWVCDPSD_PLAY;
                    d.listId = id;
                    d.playTime = play->playTime;
                    d.waitTime = play->waitTime;
                    for (LONG k = 0; k < Count(play->items); ++k) {
                        const void* sub = At(play->items, k);
                        if (sub == nullptr) return E_INVALIDARG;
                        const DWORD subType = *static_cast<const DWORD*>(sub);
                        if (subType == KWVCDITEM_MOVIE) {
                            auto* movie = static_cast<const KWVCDMOVIEITEM*>(sub);
                            char path[MAX_PATH];
                            std::snprintf(path, sizeof path, "%s", movie->path);
                            tagKWVCD_VIDEO_TYPE video = KWVCD_VIDEO_NONE;
                            UINT packs = 0;
                            HRESULT hr = KwVCD_GetFileInfo(path, &video, &packs);
                            if (FAILED(hr)) return hr;
                            // A stream that is not Video CD material would make a disc no
                            // player reads: refuse it rather than burn it as PAL.
                            if (video == KWVCD_VIDEO_NONE) return E_INVALIDARG;
                            WORD track = 0;
                            hr = VcdTree_AddSequence(tree_, path, packs, video == KWVCD_VIDEO_NTSC ? 1 : 0, &track);
                            if (FAILED(hr)) return hr;
                            d.items.push_back(track);
                        } else if (subType == KWVCDITEM_SEGMENT) {
                            WORD number = 0;
                            const HRESULT hr = AddSegmentItem(static_cast<const KWVCDSEGMENTITEM*>(sub), &number);
                            if (FAILED(hr)) return hr;
                            // Segments share the item list with movie tracks, and the added 999
                            // keeps the two ranges apart: segment 1 is stored as 1000.
                            d.items.push_back(WORD(number + 999));
                        } else {
                            return E_INVALIDARG;
                        }
                    }
                    play->psdOffset = offset;
                    play->descriptor = Append(psd, lot, std::move(d), offset, parent);
                } else if (type == KWVCDITEM_SELECTION) {
                    auto* sel = static_cast<KWVCDSELECTIONITEM*>(item);
                    const LONG offset = AllocPsdOffset(item);
                    const WORD id = NextListId();
                    if (offset < 0 || id == 0) return E_INVALIDARG;
                    tKWVCDPSDENTRY d{};
                    d.kind = KWVCDPSD_SELECTION;
                    d.listId = id;
                    d.baseSelection = 1;
                    d.waitTime = BYTE(sel->waitTime);
                    // Bit 7 carries the jump timing flag beside the loop count, so a count of 5
                    // with jump timing gives 0x85.
                    d.loopCount = BYTE(sel->loopCount | (sel->jumpTiming ? 0x80 : 0));
                    WORD number = 0;
                    HRESULT hr = AddSegmentItem(&sel->background, &number);
                    if (FAILED(hr)) return hr;
                    d.playItem = WORD(number + 999);
                    sel->psdOffset = offset;
                    // The selection is appended before its children are built because each child
                    // adds its own offset to the parent's item list, in selection order.
                    sel->descriptor = Append(psd, lot, std::move(d), offset, parent);
                    // An index is passed down rather than a reference, since appending children
                    // can move the descriptors in memory.
                    if (FAILED(hr = BuildPsd(sel->descriptor, sel->children))) return hr;
                }
            }
            // Only the outermost call closes the table. For a single play list of 2 items, 18
            // bytes round up to 24, so the end descriptor sits at offset 3.
            if (parent < 0) {
                endOffset_ = LONG(psdBytes_ / 8);
                tKWVCDPSDENTRY end{};
                end.kind = KWVCDPSD_END;
                Append(psd, lot, std::move(end), endOffset_, -1);
            }
        } catch (const std::bad_alloc&) {
            // Growing the vectors can throw, and an exception must not leave a COM method, so it
            // becomes a result code.
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE AddSegmentItem(const KWVCDSEGMENTITEM* item, WORD* number) override {
        if (item == nullptr || number == nullptr) return E_POINTER;
        // PAL pictures use the codes 4 above the NTSC ones: a still is 1 for NTSC and 5 for PAL,
        // motion is 3 and 7. No picture is 0 in both cases.
        const BYTE video = item->picture == 0 ? 0 : BYTE(item->ntsc ? item->picture : item->picture + 4);
        return VcdTree_AddSegmentItem(tree_, item->path, item->sectors, video, BYTE(item->audio & 3), number);
    }

    tKWCDTREE* Tree() const { return tree_; }

private:
    // Adds to the descriptors, offsets_ and the offset table together, which keeps their indexes
    // equal. Ids are handed out in the same order, so after SetPlaybackControl list id n is found
    // at index n - 1.
    LONG Append(tKWVCDPSD* psd, tKWVCDLOT* lot, tKWVCDPSDENTRY&& d, LONG offset, LONG parent) {
        psd->descriptors.push_back(std::move(d));
        offsets_.push_back(offset);
        lot->offsets.push_back(DWORD(offset));
        if (parent >= 0) psd->descriptors[size_t(parent)].items.push_back(WORD(offset));
        return LONG(psd->descriptors.size() - 1);
    }

    std::atomic<LONG> refs_{0};
    KWCDVCDSETTINGS settings_{};
    tKWCDTREE* tree_ = nullptr;
    _toc toc_{};
    // Owned reference, set by Start and released in Cleanup.
    KwCDBurnSession* session_ = nullptr;
    bool started_ = false;
    // Bytes allocated so far, a multiple of 8 at all times, so the division into offset units is
    // exact.
    DWORD psdBytes_ = 0;
    DWORD nextList_ = 1;
    // Offset of the end descriptor in 8-byte units, set by BuildPsd for LinkPsd to use.
    LONG endOffset_ = 0;
    std::vector<LONG> offsets_;  // PSD offset of each descriptor
    DWORD sizeWords_[4] = {};
};

template <class I>
HRESULT Make(I** out, REFIID iid) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    auto* object = new (std::nothrow) VcdBurner();
    if (object == nullptr) return E_OUTOFMEMORY;
    // The count starts at 0, so a temporary reference holds the object during the query. On
    // success the caller is left with the single reference; on failure the Release deletes the
    // object.
    object->AddRef();
    const HRESULT hr = object->QueryInterface(iid, reinterpret_cast<void**>(out));
    object->Release();
    return hr;
}

}  // namespace

HRESULT KwCDGetIKwCDBurnVCDBasic(IKwCDBurnVCDBasic** out) { return Make(out, IID_IKwCDBurnVCDBasic); }

HRESULT KwCDGetIKwCDBurnVCDAdvanced(IKwCDBurnVCDAdvanced** out) { return Make(out, IID_IKwCDBurnVCDAdvanced); }

tKWCDTREE* VcdBurn_GetTree(IKwCDBurnVCDBasic* burner) {
    // The downcast is valid only for pointers obtained from KwCDGetIKwCDBurnVCDBasic. The burner
    // keeps ownership of the tree, and the pointer is dead after Cleanup or another Init.
    return burner != nullptr ? static_cast<VcdBurner*>(burner)->Tree() : nullptr;
}
