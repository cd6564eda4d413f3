// The file type list: a small object the manager makes per request that turns the plug-in
// classes of one role (narrowed by stream type, a second role and a class id list) plus the
// caller's own items into the filter text of open and save dialogs and the item ids in the
// same order. One thread per list; the count is interlocked.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "kernel/foundation/comobject.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/media/fileio/fiomanager.h"

using namespace kwfio;

namespace {

// The list keeps a bytewise copy of this record, so the two strings, made by Copy, belong to the
// item in the list. Clear frees them.
struct tKWFILETYPEITEM {
    DWORD id;
    char* extensions;
    char* description;
    DWORD flags;
    GUID clsid;
};

constexpr DWORD kDescriptionOnly = 4;

// Null stays null, so an item can lack a text. The extra byte from calloc is the terminator;
// release the result with std::free.
char* Copy(const char* text) {
    if (!text) return nullptr;
    const size_t n = std::strlen(text);
    char* p = static_cast<char*>(std::calloc(n + 1, 1));
    if (p) std::memcpy(p, text, n);
    return p;
}

class CKwFileTypeList final : public KwComObject<IKwFileTypeList> {
public:
    CKwFileTypeList(IKwFileIOManager* manager, tKWLIST* records) : manager_(manager), records_(records) {
        if (manager_) manager_->AddRef();
    }

    // Any interface but the list's own is asked of the manager.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        const HRESULT hr = AnswerKeeping(iid, out, IID_IKwFileTypeList);
        if (hr != E_NOINTERFACE) return hr;
        return manager_ ? manager_->QueryInterface(iid, out) : E_FAIL;
    }

    // Walks the plug-in records and adds one item for each that passes the filters set beforehand,
    // with the class's index as the item id. No match is still S_OK. A failing AddItem ends the
    // walk, but items added before it stay.
    HRESULT STDMETHODCALLTYPE AddClasses(const GUID* list, DWORD count, DWORD role, DWORD flags) override {
        HRESULT hr = S_OK;
        for (LONG i = 0; i < RecordCount(records_); ++i) {
            tKWFIOPLUGIN* r = RecordAt(records_, i);
            tKWFIOCLASS* slot = ClassSlot(r, role);
            if (!slot || slot->loadState == KWFIO_LOAD_FAILED) continue;
            if (!FileIOClsidList_Filter(r->clsid, list, count, (flags & 1) ? TRUE : FALSE)) continue;
            if (mask_) {
                // With exact_ set, the stream type must equal the mask; otherwise one shared bit
                // is enough. For mask 3, a record of type 1 passes the loose test and fails the
                // exact one. Mask 0 switches the filter off.
                if (exact_ ? r->streamType != mask_ : !(r->streamType & mask_)) continue;
            }
            // The second role only has to be present and not failed; the item is still built from
            // the slot of the first role.
            if (requiredRole_) {
                tKWFIOCLASS* other = ClassSlot(r, requiredRole_);
                if (!other || other->loadState == KWFIO_LOAD_FAILED) continue;
            }
            hr = AddItem(slot->extensions, r->dialogName, slot->index, -1, flags, &slot->clsid);
            if (FAILED(hr)) break;
        }
        return hr;
    }
    // Affects later AddClasses calls only. Items already in the list stay, so the cached text
    // remains valid and dirty_ is left alone.
    HRESULT STDMETHODCALLTYPE SetStreamTypeFilter(DWORD exact, DWORD mask) override {
        exact_ = exact;
        mask_ = mask;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetRequiredRole(DWORD access) override {
        requiredRole_ = access;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetExtensionsOnly(DWORD on) override {
        // The cached text depends on this switch, so a changed value forces a rebuild in the next
        // GetFilter.
        if (on != extensionsOnly_) dirty_ = TRUE;
        extensionsOnly_ = on;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddItem(const char* extensions, const char* description, DWORD id, LONG index,
                                      DWORD flags, const GUID* clsid) override {
        // The list is created by the first item. Until then GetFilter, GetItem and GetCount fail,
        // while AddAllSupported and SortByDescription succeed without doing anything.
        if (!items_ &&
            FAILED(KwList_CreateExZ(&items_, sizeof(void*), RecordCount(records_) + 5, 32, KWLIST_HEAPITEMS, 0, 0, 0)))
            return E_OUTOFMEMORY;
        tKWFILETYPEITEM item{};
        item.id = id;
        item.flags = flags;
        if (clsid) item.clsid = *clsid;
        item.extensions = Copy(extensions);
        item.description = Copy(description);
        // An index outside the present items means append: with three items, 1 is passed on as it
        // is, while 3 and -1 both become -1.
        const HRESULT hr = KwList_AllocAndInsertItem(items_, &item, sizeof(item),
                                                     index < 0 || index >= items_->nItems ? -1 : index, nullptr);
        // Only a successful insert hands the strings to the list; after a failure nothing else
        // would free them.
        if (FAILED(hr)) {
            std::free(item.extensions);
            std::free(item.description);
        }
        dirty_ = TRUE;
        return hr;
    }
    // Joins the extensions of the items present now into one new item, so call it after the others
    // were added. "*.wav;*.bwf" and "*.bwf;*.aif" give "*.wav;*.bwf;*.aif;", with the last
    // semicolon kept. The comparison is case-sensitive, so "*.WAV" and "*.wav" both stay.
    HRESULT STDMETHODCALLTYPE AddAllSupported(const char* description, DWORD id, LONG index, DWORD flags,
                                              const GUID* clsid) override {
        if (!items_) return S_OK;
        std::string work;
        for (LONG i = 0; i < items_->nItems; ++i) {
            const char* ext = Item(i)->extensions;
            if (!ext) continue;
            std::string all(ext);
            size_t start = 0;
            while (start <= all.size()) {
                size_t end = all.find(';', start);
                if (end == std::string::npos) end = all.size();
                const std::string piece = all.substr(start, end - start) + ";";
                // Each piece carries its semicolon into the search, so "*.mp;" is not taken as
                // present because of "*.mp3;". A length of 1 is an empty piece, as after a
                // trailing semicolon.
                if (piece.size() > 1 && work.find(piece) == std::string::npos) work += piece;
                start = end + 1;
            }
        }
        return AddItem(work.c_str(), description, id, index, flags, clsid);
    }
    HRESULT STDMETHODCALLTYPE SortByDescription(DWORD descending) override {
        if (!items_) return S_OK;
        dirty_ = TRUE;
        // Missing descriptions sort as empty text. Whole records move, so each id stays with its
        // texts.
        return KwList_Sort(items_, descending, [](ULONG_PTR desc, const void* a, const void* b) -> LONG {
            const char* x = static_cast<const tKWFILETYPEITEM*>(a)->description;
            const char* y = static_cast<const tKWFILETYPEITEM*>(b)->description;
            const LONG c = KwStrCompareNoCase(x ? x : "", y ? y : "");
            return desc ? -c : c;
        });
    }
    // Serves both the size query and the fetch. A null buffer yields just the sizes; a buffer that
    // is too small yields E_FAIL, yet *size still receives the bytes needed. Too little room for
    // ids is not an error: the array stays untouched and *count tells how many there are.
    HRESULT STDMETHODCALLTYPE GetFilter(char* buffer, DWORD* size, DWORD* ids, DWORD* count) override {
        const DWORD capacity = size ? *size : 0;
        const DWORD idCapacity = count ? *count : 0;
        if (size) *size = 0;
        if (count) *count = 0;
        if (buffer && capacity) buffer[0] = 0;
        if (!items_) return E_FAIL;
        if (dirty_) {
            // A failed build leaves dirty_ set, so the next call tries again.
            if (HRESULT hr = BuildText(); FAILED(hr)) return hr;
            dirty_ = FALSE;
        }
        HRESULT hr = S_OK;
        if (buffer) {
            if (textSize_ <= capacity)
                std::memcpy(buffer, text_, textSize_);
            else
                hr = E_FAIL;
        }
        if (size) *size = textSize_;
        if (ids && DWORD(items_->nItems) <= idCapacity && items_->nItems > 0)
            for (LONG i = 0; i < items_->nItems; ++i) ids[i] = Item(i)->id;
        if (count) *count = DWORD(items_->nItems);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE SetReserved(DWORD a, DWORD b) override {
        reserved_[0] = a;
        reserved_[1] = b;
        return S_OK;
    }
    // Frees the strings first, since destroying the list would lose the last pointers to them. The
    // list object can be filled again afterwards.
    HRESULT STDMETHODCALLTYPE Clear() override {
        if (items_) {
            for (LONG i = 0; i < items_->nItems; ++i) {
                std::free(Item(i)->extensions);
                std::free(Item(i)->description);
            }
            KwList_Destroy(items_);
            items_ = nullptr;
        }
        dirty_ = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetItem(tKWFILETYPEINFO* out, LONG index) override {
        if (!out || !items_ || index < 0 || index >= items_->nItems || !Item(index)) return E_FAIL;
        const tKWFILETYPEITEM* item = Item(index);
        // Zeroed first, so an item without description or extensions gives empty texts.
        std::memset(out, 0, sizeof(*out));
        out->clsid = item->clsid;
        if (item->description) KwStrCopyN(out->description, item->description, 260);
        if (item->extensions) KwStrCopyN(out->extensions, item->extensions, 260);
        out->id = item->id;
        out->flags = item->flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        if (count) *count = items_ ? DWORD(items_->nItems) : 0;
        return items_ ? S_OK : E_FAIL;
    }
    // Releases everything the object holds and resets the pointers, so a second run finds nothing
    // to free. Only bit 0 of flags also deletes the object itself.
    void STDMETHODCALLTYPE DeletingDestructor(DWORD flags) override {
        if (manager_) manager_->Release();
        manager_ = nullptr;
        Clear();
        std::free(text_);
        text_ = nullptr;
        if (flags & 1) delete this;
    }

private:
    // Does no cleanup of its own; deletion has to go through DeletingDestructor, which is why this
    // is private.
    ~CKwFileTypeList() override = default;
    void Destroy() override { DeletingDestructor(1); }
    tKWFILETYPEITEM* Item(LONG i) { return static_cast<tKWFILETYPEITEM*>(KwList_Word(items_, i)); }

    // Builds the double-null-terminated pairs of a dialog filter. "Wave" with "*.wav" becomes
    // "Wave (*.wav)", 0, "*.wav", 0, 0, which is 20 bytes; with kDescriptionOnly the first part is
    // just "Wave" and the total 12. With extensionsOnly_ the description is left out, giving 7.
    HRESULT BuildText() {
        std::string out;
        for (LONG i = 0; i < items_->nItems; ++i) {
            const tKWFILETYPEITEM* item = Item(i);
            if (!item->extensions || !item->description) continue;
            if (!extensionsOnly_) {
                out += item->description;
                if (!(item->flags & kDescriptionOnly)) out += std::string(" (") + item->extensions + ")";
                out.push_back(0);
            }
            out += item->extensions;
            out.push_back(0);
        }
        out.push_back(0);
        char* text = static_cast<char*>(std::calloc(out.size(), 1));
        if (!text) return E_OUTOFMEMORY;
        std::memcpy(text, out.data(), out.size());
        // The old text goes only after the new block was obtained, so text_ and textSize_ still
        // match when memory runs out.
        std::free(text_);
        text_ = text;
        textSize_ = DWORD(out.size());
        return S_OK;
    }

    IKwFileIOManager* manager_;
    tKWLIST* items_ = nullptr;
    // Borrowed: read by AddClasses and AddItem and not freed here, so it must outlive those calls.
    tKWLIST* records_;
    BOOL dirty_ = TRUE;
    char* text_ = nullptr;
    DWORD textSize_ = 0;
    DWORD exact_ = 0;
    DWORD mask_ = 0;
    DWORD requiredRole_ = 0;
    DWORD extensionsOnly_ = 0;
    DWORD reserved_[2] = {};
};

}  // namespace

// Returns null when memory runs out, because of the nothrow new.
IKwFileTypeList* FileIOFileTypeList_New(IKwFileIOManager* manager, tKWLIST* records) {
    return new (std::nothrow) CKwFileTypeList(manager, records);
}
