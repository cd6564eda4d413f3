// The data disc burner: a list of files with their places on the disc becomes a layout tree
// with the ISO 9660 (and Joliet) builder attached; the laid-out image is one data track that a
// burn session writes track-at-once before closing the session. Also a small search over the
// laid-out tree. Driven from the caller's thread; the session's reader pulls the image.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "cddrvs/kwcdx/engine/burnsession.h"
#include "cddrvs/kwcdx/layout/cdtree.h"
#include "cddrvs/kwcdx/layout/isofs.h"
#include "kernel/foundation/comobject.h"
#include "kernel/foundation/kwlist.h"
#include "kernel/foundation/paths.h"

namespace {

// Collects source and destination pairs, builds a disc tree from them, lays it out and hands it to
// a KwCDBurnSession that fetches the image through ReadImage. Init must come first, since AddItem
// and Prepare need the list it makes; Start runs Prepare, the layout and BuildToc by itself, in
// that order, because the table needs the image size. The session and the searches both work on
// tree_, so RemovePath and Prepare refuse during a burn and DropTree cuts the searches loose. A
// FindRecord holds one search: its folder, its pattern and the node it last returned.
struct FindRecord {
    tKWCDNODE* folder = nullptr;
    tKWCDNODE* last = nullptr;
    char pattern[MAX_PATH] = {};
};

DWORD ReadImage(void* context, void* buffer, DWORD bytes) {
    auto* tree = static_cast<tKWCDTREE*>(context);
    if (!tree || !tree->clientContext || !tree->client.Read) return 0;
    return tree->client.Read(tree->clientContext, buffer, bytes);
}

class KwCDBurnDataBasic final : public KwComObject<IKwCDBurnDataBasic> {
public:
    ~KwCDBurnDataBasic() override {
        // Cleanup comes first: DropTree still writes to the search records that are deleted after
        // it.
        Cleanup();
        for (FindRecord* r : searches_) delete r;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IKwCDBurnDataBasic);
    }

    HRESULT STDMETHODCALLTYPE Init(const KWCDDATASETTINGS* settings) override {
        Cleanup();
        if (!settings) return E_POINTER;
        // Only the two known file systems make a disc; anything else would be an empty track.
        if (settings->fileSystem != KWCDFS_ISO && settings->fileSystem != KWCDFS_JOLIET) return E_INVALIDARG;
        settings_ = *settings;
        // A label that fills its field may arrive without a terminating zero.
        settings_.label[sizeof settings_.label - 1] = 0;
        return KwList_CreateExZ(&items_, sizeof(KWCDITEM), 0, 64, KWLIST_ARRAY | KWLIST_ANYTHREAD, 0, 0, 0);
    }

    HRESULT STDMETHODCALLTYPE AddItem(const char* source, const char* destination) override {
        if (!items_) return E_UNEXPECTED;
        if (!source || !destination) return E_POINTER;
        KWCDITEM item{};
        std::snprintf(item.source, sizeof item.source, "%s", source);
        std::snprintf(item.destination, sizeof item.destination, "%s", destination);
        return KwList_InsertList(items_, items_->nItems, &item, 1);
    }

    HRESULT STDMETHODCALLTYPE RemovePath(const char* path) override {
        if (!tree_) return E_UNEXPECTED;
        // The running burn's reader walks the tree.
        if (Burning()) return E_UNEXPECTED;
        tKWCDNODE* node = nullptr;
        const HRESULT hr = CdTree_FindPath(tree_, path, FALSE, &node);
        if (FAILED(hr)) return hr;
        return CdTree_RemoveNode(tree_, node);
    }

    HRESULT STDMETHODCALLTYPE FindFirst(const char* pattern, KWCDFINDRESULT* result, HKWCDFIND* handle) override {
        if (handle) *handle = 0;
        if (!pattern || !result) return E_POINTER;
        if (!tree_) return E_UNEXPECTED;
        auto* rec = new (std::nothrow) FindRecord();
        if (!rec) return E_OUTOFMEMORY;
        std::snprintf(rec->pattern, sizeof rec->pattern, "%s", pattern);
        char folder[MAX_PATH];
        FolderPart(rec->pattern, folder);
        HRESULT hr = CdTree_FindPath(tree_, folder, FALSE, &rec->folder);
        if (FAILED(hr) || !rec->folder || !rec->folder->children) {
            delete rec;
            return E_INVALIDARG;
        }
        hr = FindNextMatch(rec, result);
        // The search is registered only once it has a first match; otherwise the record goes and
        // the handle stays 0. KWS_CDX_NOMOREFILES is tested by name beside the failures.
        if (FAILED(hr) || hr == KWS_CDX_NOMOREFILES) {
            delete rec;
            return hr;
        }
        // No exception may leave an interface method, so a failed push_back becomes an error code.
        try {
            searches_.push_back(rec);
        } catch (const std::bad_alloc&) {
            delete rec;
            return E_OUTOFMEMORY;
        }
        if (handle) *handle = reinterpret_cast<HKWCDFIND>(rec);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE FindNext(HKWCDFIND handle, KWCDFINDRESULT* result) override {
        const LONG i = FindHandle(handle);
        if (i < 0) return KWERR_CDX_NOTFOUND;
        if (!result) return E_POINTER;
        return FindNextMatch(searches_[size_t(i)], result);
    }

    HRESULT STDMETHODCALLTYPE FindClose(HKWCDFIND handle) override {
        const LONG i = FindHandle(handle);
        if (i < 0) return KWERR_CDX_NOTFOUND;
        delete searches_[size_t(i)];
        searches_.erase(searches_.begin() + i);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        // session_ stays set after a burn has ended, so a second burn needs Cleanup or Init first.
        if (session_) return E_UNEXPECTED;
        HRESULT hr = Prepare();
        if (SUCCEEDED(hr)) hr = CdTree_Layout(tree_, TRUE, FALSE);
        if (SUCCEEDED(hr)) hr = BuildToc(&toc_);
        if (FAILED(hr)) return hr;
        sizeWords_[3] = tree_->imageSize;
        KWCDSESSIONPARAMS p{};
        // Clears bits 1 to 15 of the caller's flags and keeps bit 0 and the upper half: 0x80000003
        // becomes 0x80000001 before the track-at-once flag is added.
        p.flags = (settings_.flags & ~0xFFFEu) | KWCDBURN_TRACKATONCE;
        p.mode = 0;
        p.speed = settings_.speed;
        p.device = settings_.device;
        // The session is given pointers to this object's table, size words and tree, which is why
        // ClearToc, Prepare and RemovePath refuse while it burns.
        p.toc = &toc_;
        p.sizeObject = sizeWords_;
        p.read = ReadImage;
        p.context = tree_;
        session_ = new (std::nothrow) KwCDBurnSession();
        if (!session_) return E_OUTOFMEMORY;
        hr = session_->Init(&p);
        if (FAILED(hr)) return hr;
        return session_->Start();
    }

    HRESULT STDMETHODCALLTYPE Cancel() override { return session_ ? session_->Cancel() : S_OK; }

    HRESULT STDMETHODCALLTYPE GetStatus(KWCDBURNSTATUS* status) override {
        if (!status) return E_POINTER;
        if (session_) return session_->GetStatus(status);
        std::memset(status, 0, sizeof *status);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ClearToc() override {
        if (Burning()) return E_UNEXPECTED;  // the running burn writes by this table
        if (toc_.trackList.tracks && toc_.trackList.count) cdrtoc_FreeTrackList(&toc_.trackList);
        std::memset(&toc_, 0, sizeof toc_);
        return S_OK;
    }

    // Describes the image as one data track whose length is tree_->imageSize, or 0 without a tree.
    // The caller's toc must be zeroed or hold a list from cdrtoc_AllocTrackList, because a list
    // found in it is freed.
    HRESULT STDMETHODCALLTYPE BuildToc(_toc* toc) override {
        if (!toc) return E_POINTER;
        if (toc == &toc_ && Burning()) return E_UNEXPECTED;
        if (toc->trackList.tracks && toc->trackList.count) cdrtoc_FreeTrackList(&toc->trackList);
        std::memset(toc, 0, sizeof *toc);
        const DWORD size = tree_ ? tree_->imageSize : 0;
        toc->firstTrack = toc->lastTrack = 1;
        // The count goes in first, as the allocation is given nothing else to size the list by.
        toc->trackList.count = 1;
        const HRESULT allocated = cdrtoc_AllocTrackList(&toc->trackList);
        if (FAILED(allocated) || !toc->trackList.tracks) {
            std::memset(toc, 0, sizeof *toc);
            return FAILED(allocated) ? allocated : E_OUTOFMEMORY;
        }
        _track& t = toc->trackList.tracks[0];
        t.number = 1;
        t.flags = CDRTRACK_FLAG_DATA;
        t.mode = 1;
        t.pregapStart = 0;
        // A CD data track starts after a pregap of 150 frames, two seconds at 75 frames a second.
        // An image size of 1000 gives a lead-out at 1150.
        t.start = 150;
        t.length = size;
        const HRESULT hr = cdrtrack_SetIndex(&t, 0, 150);
        toc->leadOut = size + 150;
        return hr;
    }

    // Builds the tree anew from items_; nothing done to the old tree carries over. A failure after
    // the tree is made drops it again.
    HRESULT STDMETHODCALLTYPE Prepare() override {
        if (!items_) return E_UNEXPECTED;
        if (Burning()) return E_UNEXPECTED;  // the tree is the running burn's
        DropTree();
        HRESULT hr = CdTree_Create(&tree_);
        if (FAILED(hr)) return hr;
        tKWCDFSCLIENT client{};
        hr = IsoFs_GetClient(&client);
        if (SUCCEEDED(hr)) hr = CdTree_AttachClient(&client, 0, tree_, 0);
        if (SUCCEEDED(hr)) {
            // The client context can be used only after the attach succeeded; the file system and
            // the label are set before AddItems fills the tree.
            auto* vol = static_cast<tKWCDISOVOL*>(tree_->clientContext);
            vol->mode = settings_.fileSystem == KWCDFS_ISO ? KWISO_MODE_ISO : KWISO_MODE_JOLIET;
            std::memset(vol->volumeId, 0, sizeof vol->volumeId);
            std::snprintf(vol->volumeId, sizeof vol->volumeId, "%.32s", settings_.label);
            hr = CdTree_AddItems(tree_, items_);
        }
        if (FAILED(hr)) DropTree();
        return hr;
    }

    HRESULT STDMETHODCALLTYPE Cleanup() override {
        // The session goes first, since it reads from the tree and was given the table. With
        // session_ null Burning is false, so ClearToc does not refuse.
        if (session_) session_->Release();
        session_ = nullptr;
        if (items_) KwList_Destroy(items_);
        items_ = nullptr;
        DropTree();
        ClearToc();
        return S_OK;
    }

    // True while a started session has not reported its end.
    bool Burning() {
        // A session that cannot report its status counts as not burning; one in any state but
        // KWCDSTATE_FINISHED counts as burning.
        if (!session_) return false;
        KWCDBURNSTATUS st{};
        return SUCCEEDED(session_->GetStatus(&st)) && st.state != KWCDSTATE_FINISHED;
    }

    LONG STDMETHODCALLTYPE FindHandle(HKWCDFIND handle) override {
        // Compares addresses without following them, so an unknown or closed handle gives -1.
        for (size_t i = 0; i < searches_.size(); ++i)
            if (reinterpret_cast<HKWCDFIND>(searches_[i]) == handle) return LONG(i);
        return -1;
    }

    HRESULT STDMETHODCALLTYPE FindNextMatch(void* record, KWCDFINDRESULT* result) override {
        auto* rec = static_cast<FindRecord*>(record);
        // DropTree nulls the folder of open searches; they end here with E_INVALIDARG, while their
        // handles can still be closed.
        if (!rec || !result || !rec->folder || !rec->folder->children) return E_INVALIDARG;
        const char* sep = std::strrchr(rec->pattern, '\\');
        const char* wanted = sep ? sep + 1 : rec->pattern;
        const auto& children = *rec->folder->children;
        // Resumes behind the node returned last, taking its index as its place among the children;
        // a new search starts at 0.
        size_t i = rec->last ? size_t(rec->last->index) + 1 : 0;
        // The last node found may have been removed meanwhile: look for it again.
        if (rec->last && (size_t(rec->last->index) >= children.size() || children[size_t(rec->last->index)] != rec->last))
            return KWS_CDX_NOMOREFILES;
        for (; i < children.size(); ++i) {
            tKWCDNODE* c = children[i];
            if (!KwIsMatchWildCard(wanted, c->name)) continue;
            rec->last = c;
            result->attributes = c->attributes;
            // A file of 5 GiB, 0x140000000 bytes, gives a low word of 0x40000000 and a high word
            // of 1.
            result->sizeLow = DWORD(c->size);
            result->sizeHigh = DWORD(c->size >> 32);
            std::snprintf(result->shortName, sizeof result->shortName, "%s", c->shortName);
            std::snprintf(result->name, sizeof result->name, "%s", c->name);
            FolderPart(rec->pattern, result->folder);
            return S_OK;
        }
        return KWS_CDX_NOMOREFILES;
    }

private:
    // The pattern without its last component ("ROOT\\a\\*.txt" gives "ROOT\\a").
    static void FolderPart(const char* pattern, char* out) {
        // out must hold MAX_PATH characters. A pattern without a backslash comes back whole.
        std::snprintf(out, MAX_PATH, "%s", pattern);
        char* sep = std::strrchr(out, '\\');
        if (sep) *sep = 0;
    }

    void DropTree() {
        if (!tree_) return;
        // Searches point into the tree.
        for (FindRecord* r : searches_) r->folder = r->last = nullptr;
        CdTree_Reset(tree_);
        CdTree_DetachClient(tree_);
        CdTree_Destroy(tree_);
        tree_ = nullptr;
    }

    KWCDDATASETTINGS settings_{};
    tKWLIST* items_ = nullptr;
    tKWCDTREE* tree_ = nullptr;
    _toc toc_{};
    // Only the last word is set, to the image size, before a burn.
    DWORD sizeWords_[4] = {};
    KwCDBurnSession* session_ = nullptr;
    std::vector<FindRecord*> searches_;
};

}  // namespace

HRESULT KwCDGetIKwCDBurnDataBasic(IKwCDBurnDataBasic** out) {
    if (!out) return E_POINTER;
    auto* object = new (std::nothrow) KwCDBurnDataBasic();
    if (!object) return E_OUTOFMEMORY;
    // The extra reference holds the object during QueryInterface; Release then leaves only the
    // caller's, or lets the object go if the interface was refused.
    object->AddRef();
    const HRESULT hr = object->QueryInterface(IID_IKwCDBurnDataBasic, reinterpret_cast<void**>(out));
    object->Release();
    return hr;
}
