// The collection manager: every voice set loaded through DirectMusic's loader, in load order,
// the first being the default General MIDI set; and the merged collection that supplies the
// instruments a set lacks from a fallback set.
#include <cstring>
#include <new>

#include "kernel/explorer/filedlgs.h"
#include "platform/text.h"
#include "softsynths/dlssynth/dlssynth.h"

namespace dls {

namespace {

// Answered for a path too long for the loader, and by FindOrLoad in place of a whole range of
// loader errors, so callers have one code to test.
constexpr HRESULT kSetFileMissing = static_cast<HRESULT>(0x88781182u);

// The text may fill its field without a terminator: at most room characters are read. Because the
// length is passed explicitly, the conversion writes no terminator, so one byte is held back and
// the zero is set by hand. A conversion that yields nothing gives an empty string.
void Narrow(const WCHAR* text, size_t room, char* out, size_t size) {
    size_t n = 0;
    while (n < room && text[n]) ++n;
    out[0] = 0;
    if (!n) return;
    const int made = WideCharToMultiByte(CP_ACP, 0, text, int(n), out, int(size) - 1, nullptr, nullptr);
    out[made > 0 ? made : 0] = 0;
}

// The count comes from enumerating until the first answer other than S_OK; a null collection
// counts 0. For a merged collection it includes the instruments supplied by the fallback.
DWORD CountInstruments(IDirectMusicCollection* c) {
    DWORD n = 0;
    DWORD patch = 0;
    while (c && c->EnumInstrument(n, &patch, nullptr, 0) == S_OK) ++n;
    return n;
}

// A set that lacks instruments plays them from a fallback set.
class DlsMergedCollection final : public KwComObject<IDlsMergedCollection> {
public:
    // Apart from the plain collection interface, requests are answered against
    // IID_DlsMergedCollection. GetInstrumentInfo asks for that id to tell a merged set from an
    // ordinary one.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IDirectMusicCollection) return Answer(iid, out, IID_IDirectMusicCollection);
        return Answer(iid, out, IID_DlsMergedCollection);
    }
    HRESULT STDMETHODCALLTYPE GetInstrument(DWORD patch, IDirectMusicInstrument** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!primary_ && !fallback_) return S_FALSE;
        HRESULT hr = primary_ ? primary_->GetInstrument(patch, out) : DMUS_E_INVALIDPATCH;
        // Any answer but S_OK from the primary sends the request on to the fallback. The
        // invalid-patch code is just a starting value: without a primary there must be a fallback
        // here, and its answer replaces it.
        if (hr != S_OK && fallback_) hr = fallback_->GetInstrument(patch, out);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE EnumInstrument(DWORD index, DWORD* patch, LPWSTR name, DWORD length) override {
        if (index < primaryCount_) return primary_->EnumInstrument(index, patch, name, length);
        // Indexes run through the primary first and then through missing_. With 10 primary
        // instruments and missing_ holding 3 and 7, index 11 becomes extra 1 and reads the
        // fallback's instrument 7; index 12 ends the list with S_FALSE.
        const size_t extra = index - primaryCount_;
        if (!fallback_ || extra >= missing_.size()) return S_FALSE;
        return fallback_->EnumInstrument(missing_[extra], patch, name, length);
    }
    HRESULT STDMETHODCALLTYPE GetCollectionOf(DWORD patch, IDirectMusicCollection** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The same order as in GetInstrument, so the collection returned is the one that would
        // supply the patch. The instrument is fetched only as a probe and released at once; the
        // collection goes out with a reference.
        for (IDirectMusicCollection* c : {primary_, fallback_}) {
            if (!c) continue;
            IDirectMusicInstrument* found = nullptr;
            if (c->GetInstrument(patch, &found) != S_OK) continue;
            found->Release();
            c->AddRef();
            *out = c;
            return S_OK;
        }
        return S_FALSE;
    }

    // A primary without instruments is dropped.
    void SetPrimary(IDirectMusicCollection* c) {
        primaryCount_ = CountInstruments(c);
        // With no instruments primary_ stays null and the count 0, which is why EnumInstrument may
        // use primary_ whenever the index is below the count.
        if (!primaryCount_) return;
        c->AddRef();
        primary_ = c;
    }
    // Kept only when it has instruments the primary lacks.
    HRESULT SetFallback(IDirectMusicCollection* c) {
        // SetPrimary has to run first: the gaps are worked out against primary_, and without it
        // every fallback instrument would count as missing.
        const DWORD n = CountInstruments(c);
        std::vector<DWORD> missing;
        for (DWORD i = 0; i < n; ++i) {
            DWORD patch = 0;
            if (c->EnumInstrument(i, &patch, nullptr, 0) != S_OK) break;
            IDirectMusicInstrument* own = nullptr;
            // If the fallback lists patches 0, 1 and 2 and the primary has patch 1, indexes 0 and
            // 2 are recorded.
            if (primary_ && primary_->GetInstrument(patch, &own) == S_OK) {
                own->Release();
                continue;
            }
            missing.push_back(i);
        }
        // Nothing to add is a success too; fallback_ then stays null and no reference is taken.
        if (missing.empty()) return S_OK;
        missing_ = std::move(missing);
        c->AddRef();
        fallback_ = c;
        return S_OK;
    }

private:
    ~DlsMergedCollection() override {
        if (primary_) primary_->Release();
        if (fallback_) fallback_->Release();
    }
    IDirectMusicCollection* primary_ = nullptr;
    IDirectMusicCollection* fallback_ = nullptr;
    DWORD primaryCount_ = 0;
    // Enumeration indexes into fallback_, not patch numbers, in rising order.
    std::vector<DWORD> missing_;
};

}  // namespace

// The owner holds a reference on this manager and gets none in return; otherwise the two would
// keep each other alive.
DlsCollectionManager::DlsCollectionManager(DlsSynthClass* owner, IDirectMusic8* music) : owner_(owner), music_(music) {
    if (music_) music_->AddRef();
}

DlsCollectionManager::~DlsCollectionManager() {
    for (Item& item : items_) {
        // The loader lets go of the object while the item's own references still keep the pointer
        // valid. Each item then gives back two references, one for collection and one for source,
        // even where both point to the same object.
        if (loader_) loader_->ReleaseObjectByUnknown(item.source);
        item.collection->Release();
        item.source->Release();
    }
    if (loader_) {
        loader_->ClearCache(GUID_DirectMusicAllTypes);
        loader_->Release();
    }
    if (music_) music_->Release();
}

HRESULT DlsCollectionManager::Init() {
    items_.reserve(16);
    // Set before the default set is loaded, because SetDefaultCollection refuses to work without
    // it.
    listMade_ = true;
    HRESULT hr = CoCreateInstance(CLSID_DirectMusicLoader, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                  IID_IDirectMusicLoader8, reinterpret_cast<void**>(&loader_));
    if (FAILED(hr)) return hr;
    // The record carries an id and no path, so FindOrLoad goes to LoadById, and the General MIDI
    // set becomes item 0 and the default.
    DlsCollectionRecord gm{};
    gm.size = sizeof gm;
    gm.objectId = GUID_DefaultGMCollection;
    return SetDefaultCollection(&gm);
}

// Letter case is ignored here, unlike in SameSet and FindByText. Sets loaded by id have an empty
// path, so FindOrLoad calls this only with a path that is not empty.
LONG DlsCollectionManager::FindByPath(const char* path) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (strcasecmp(items_[i].record.path, path) == 0) return LONG(i);
    return -1;
}

LONG DlsCollectionManager::FindByText(const char* text) const {
    // An empty text would match the empty path of a set loaded by id, so it finds nothing.
    if (!text || !text[0]) return -1;
    for (size_t i = 0; i < items_.size(); ++i)
        if (std::strcmp(items_[i].record.name, text) == 0 || std::strcmp(items_[i].record.path, text) == 0)
            return LONG(i);
    return -1;
}

LONG DlsCollectionManager::FindById(const GUID& id) const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].record.objectId == id) return LONG(i);
    return -1;
}

// At most one item carries the flag, since SetDefaultCollection rewrites it on all of them. Until
// the first set has been made the default, the answer is -1.
LONG DlsCollectionManager::DefaultIndex() const {
    for (size_t i = 0; i < items_.size(); ++i)
        if (items_[i].record.isDefault) return LONG(i);
    return -1;
}

// The pointer is lent without a reference and lasts only as long as the item holds it. An index
// out of range, such as the -1 of a failed search, gives null.
IDirectMusicCollection* DlsCollectionManager::CollectionAt(LONG index) const {
    return index >= 0 && size_t(index) < items_.size() ? items_[size_t(index)].collection : nullptr;
}

HRESULT DlsCollectionManager::Append(IDirectMusicCollection* collection, const char* path, LONG* index) {
    Item item{};
    item.record.size = sizeof item.record;
    item.record.instrumentCount = CountInstruments(collection);
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof desc;
    IDirectMusicObject* object = nullptr;
    // A collection that cannot describe itself is still added, with an empty name and a zero id.
    if (SUCCEEDED(collection->QueryInterface(IID_IDirectMusicObject, reinterpret_cast<void**>(&object))) && object) {
        if (SUCCEEDED(object->GetDescriptor(&desc))) {
            Narrow(desc.wszName, DMUS_MAX_NAME, item.record.name, sizeof item.record.name);
            item.record.objectId = desc.guidObject;
        }
        object->Release();
    }
    if (path) {
        // The last byte is left alone and is already zero from Item{}, so the stored path is
        // always terminated.
        std::strncpy(item.record.path, path, sizeof item.record.path - 1);
    }
    // Both fields start on the same object with a reference each: the caller's goes to source, the
    // new one to collection. LoadFromFile can then put a merged collection in collection while
    // source stays the object the loader knows.
    item.collection = collection;
    item.source = collection;
    collection->AddRef();
    items_.push_back(item);
    *index = LONG(items_.size() - 1);
    return S_OK;
}

HRESULT DlsCollectionManager::LoadFromFile(const char* path, bool fallback, LONG* index) {
    if (!loader_) return E_UNEXPECTED;
    // Refused up front, since the path and its terminator must fit the descriptor's file name
    // field.
    if (std::strlen(path) >= DMUS_MAX_FILENAME) return kSetFileMissing;
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwValidData = DMUS_OBJ_CLASS | DMUS_OBJ_FILENAME | DMUS_OBJ_FULLPATH;
    desc.guidClass = CLSID_DirectMusicCollection;
    MultiByteToWideChar(CP_ACP, 0, path, -1, desc.wszFileName, DMUS_MAX_FILENAME);
    desc.wszFileName[DMUS_MAX_FILENAME - 1] = 0;
    IDirectMusicCollection* loaded = nullptr;
    HRESULT hr = loader_->GetObject(&desc, IID_IDirectMusicCollection, reinterpret_cast<void**>(&loaded));
    if (FAILED(hr) || !loaded) return FAILED(hr) ? hr : E_UNEXPECTED;
    hr = Append(loaded, path, index);  // the item takes over the reference
    if (fallback) {
        // The set plays the default set's instruments where it has none of its own; the item
        // keeps its own name and id.
        const LONG d = DefaultIndex();
        auto* merged = new (std::nothrow) DlsMergedCollection();
        if (!merged) {
            // Undoes Append completely: the loader lets go, both references are returned and the
            // item leaves the list.
            loader_->ReleaseObjectByUnknown(loaded);
            items_.back().collection->Release();
            items_.back().source->Release();
            items_.pop_back();
            return E_OUTOFMEMORY;
        }
        merged->AddRef();
        merged->SetPrimary(loaded);
        // The fallback is whatever set is the default at this moment; a later change of default
        // does not alter sets already merged.
        if (d >= 0) merged->SetFallback(items_[size_t(d)].collection);
        // Only the reference in collection is exchanged. The loaded set lives on through source
        // and, if it has instruments, as the merged collection's primary.
        items_.back().collection->Release();
        items_.back().collection = merged;
        // Counts again, with the borrowed instruments: 10 of its own and 118 from the fallback
        // make 128.
        items_.back().record.instrumentCount = CountInstruments(merged);
    }
    return hr;
}

HRESULT DlsCollectionManager::LoadById(const GUID& id, LONG* index) {
    if (!loader_) return E_UNEXPECTED;
    DMUS_OBJECTDESC desc{};
    desc.dwSize = sizeof desc;
    desc.dwValidData = DMUS_OBJ_OBJECT | DMUS_OBJ_CLASS;
    desc.guidObject = id;
    desc.guidClass = CLSID_DirectMusicCollection;
    IDirectMusicCollection* loaded = nullptr;
    const HRESULT hr = loader_->GetObject(&desc, IID_IDirectMusicCollection, reinterpret_cast<void**>(&loaded));
    if (FAILED(hr) || !loaded) return FAILED(hr) ? hr : E_UNEXPECTED;
    // The item's path stays empty, so such a set is found again by its id. It is not merged with
    // the default set either.
    return Append(loaded, nullptr, index);  // the item takes over the reference
}

// Finds the set the record names or loads it; the found item is copied back.
HRESULT DlsCollectionManager::FindOrLoad(DlsCollectionRecord* record, bool fallback) {
    if (!record) return E_POINTER;
    // Texts from a caller or a project file end within their fields.
    char path[260];
    std::memcpy(path, record->path, sizeof path);
    path[sizeof path - 1] = 0;
    HRESULT hr = E_INVALIDARG;
    LONG index = -1;
    // The path is tried first. The id is the second chance, also when the file failed to load; a
    // record with neither ends as E_INVALIDARG.
    if (path[0]) {
        index = FindByPath(path);
        hr = index >= 0 ? S_OK : LoadFromFile(path, fallback, &index);
    }
    if (hr != S_OK && record->objectId != GUID_NULL) {
        index = FindById(record->objectId);
        hr = index >= 0 ? S_OK : LoadById(record->objectId, &index);
    }
    if (hr != S_OK) {
        // Both limits are negative as HRESULT values but keep their order, so the signed
        // comparison works: 0x88781183 lies inside and is reported as kSetFileMissing.
        if (FAILED(hr) && hr >= HRESULT(0x88781180u) && hr <= HRESULT(0x88781186u)) return kSetFileMissing;
        return FAILED(hr) ? hr : E_INVALIDARG;
    }
    // On success index points at a listed item. The caller gets as much of its record as the size
    // field allows, with the name, id and count filled in.
    CopyRecord(record, items_[size_t(index)].record);
    return S_OK;
}

HRESULT DlsCollectionManager::AddCollection(DlsCollectionRecord* record) { return FindOrLoad(record, true); }

LONG DlsCollectionManager::OpenVoiceSet(HWND owner) {
    char title[128], filter[128];
    LoadText(1035, title, sizeof title);
    LoadText(1034, filter, sizeof filter);
    // The resource's tabs stand for the filter's separating zeros (the last one ends the list).
    const size_t length = std::strlen(filter);
    for (size_t i = 0; i < length; ++i)
        if (filter[i] == '\t') filter[i] = 0;
    // The list needs a second zero at its end. For "DLS\t*.dls" the length is 9: the string's own
    // zero is at 9 and the extra one goes to 10. A filter that fills the buffer gets its zero in
    // the last byte instead.
    filter[length + 1 < sizeof filter ? length + 1 : sizeof filter - 1] = 0;
    char path[MAX_PATH] = "";
    if (FAILED(KwSelectFileDlg(owner, title, path, sizeof path, filter, nullptr, owner_ ? owner_->Settings() : nullptr,
                               0, 0, nullptr, TRUE)))
        return -1;
    DlsCollectionRecord wanted{};
    wanted.size = sizeof wanted;
    std::memset(wanted.path, 0, sizeof wanted.path - 1);  // a bounded copy, padded as strncpy pads
    std::memcpy(wanted.path, path, ::strnlen(path, sizeof wanted.path - 1));
    // Without a fallback: a set first loaded here plays only its own instruments, while
    // AddCollection merges a newly loaded file with the default set.
    if (FindOrLoad(&wanted, false) != S_OK) return -1;
    return FindByPath(path);
}

HRESULT DlsCollectionManager::RemoveCollection(const DlsCollectionRecord* record) {
    if (!record) return E_POINTER;
    LONG index = -1;
    if (FindCollection(&index, record) != S_OK) return S_FALSE;
    // The default set is what every other set falls back to and what the synths of a removed
    // set switch to: it is not removed.
    if (items_[size_t(index)].record.isDefault) return E_ACCESSDENIED;
    // A copy, because the item it describes is about to be erased and the synths are matched
    // against it before that.
    const DlsCollectionRecord gone = items_[size_t(index)].record;
    if (owner_) owner_->SwitchSynths(gone, DefaultIndex());
    // The synths have let it go: the item can leave.
    FindCollection(&index, &gone);
    // Copied out so that its two references can still be released after the erase. The loader is
    // told to let go and collect first, while those references keep the object alive.
    const Item item = items_[size_t(index)];
    items_.erase(items_.begin() + index);
    if (loader_) {
        loader_->ReleaseObjectByUnknown(item.source);
        loader_->CollectGarbage();
    }
    item.collection->Release();
    item.source->Release();
    return S_OK;
}

HRESULT DlsCollectionManager::ReplaceCollection(const DlsCollectionRecord* newRecord,
                                                const DlsCollectionRecord* oldRecord) {
    if (!newRecord || !oldRecord) return E_POINTER;
    DlsCollectionRecord loaded{};
    loaded.size = sizeof loaded;
    CopyRecord(&loaded, *newRecord);
    loaded.size = sizeof loaded;
    // The new set is loaded before anything else changes, so a failure leaves the old set and its
    // synths as they were.
    const HRESULT hr = FindOrLoad(&loaded, true);
    if (FAILED(hr)) return hr;
    LONG index = -1;
    FindCollection(&index, &loaded);
    DlsCollectionRecord old{};
    old.size = sizeof old;
    CopyRecord(&old, *oldRecord);
    old.name[sizeof old.name - 1] = old.path[sizeof old.path - 1] = 0;
    // The synths move before the removal below; otherwise RemoveCollection would switch them to
    // the default set instead of the new one.
    if (owner_ && index >= 0) owner_->SwitchSynths(old, index);
    // Replacing a set by itself must stop here, or the set just found would be removed.
    if (SameSet(old, loaded)) return S_OK;
    // An old set that is not in the list gives S_FALSE, which counts as success. If it is the
    // default, E_ACCESSDENIED is passed on, with the synths already switched.
    const HRESULT removed = RemoveCollection(&old);
    return FAILED(removed) ? removed : S_OK;
}

HRESULT DlsCollectionManager::SetDefaultCollection(const DlsCollectionRecord* record) {
    if (!record) return E_POINTER;
    if (!listMade_) return E_UNEXPECTED;
    DlsCollectionRecord wanted{};
    // The size has to be in place before CopyRecord, which copies no more than the target claims
    // to hold.
    wanted.size = sizeof wanted;
    CopyRecord(&wanted, *record);
    wanted.size = sizeof wanted;
    const HRESULT hr = FindOrLoad(&wanted, false);
    if (FAILED(hr)) return hr;
    LONG index = -1;
    FindCollection(&index, &wanted);
    if (index < 0) return E_UNEXPECTED;
    // Read before the loop moves the flag. On the first call it is -1, and no synth needs
    // switching.
    const LONG previous = DefaultIndex();
    for (size_t i = 0; i < items_.size(); ++i) items_[i].record.isDefault = LONG(i) == index ? 1 : 0;
    // Synths on the old default follow to the new one. The changed flag does not disturb the
    // match, since SameSet ignores it.
    if (previous >= 0 && previous != index && owner_) owner_->SwitchSynths(items_[size_t(previous)].record, index);
    return S_OK;
}

HRESULT DlsCollectionManager::GetDefaultCollection(DlsCollectionRecord* record) {
    if (!record) return E_POINTER;
    if (!listMade_ || items_.empty()) return E_UNEXPECTED;
    const LONG d = DefaultIndex();
    if (d < 0) return S_FALSE;
    CopyRecord(record, items_[size_t(d)].record);
    return S_OK;
}

HRESULT DlsCollectionManager::GetCollection(LONG index, DlsCollectionRecord* record) {
    if (!record) return E_POINTER;
    // Index -1 stands for the default set. Counting up from 0 until S_FALSE lists all sets in load
    // order.
    if (index == -1) index = DefaultIndex();
    if (index < 0 || size_t(index) >= items_.size()) return S_FALSE;
    CopyRecord(record, items_[size_t(index)].record);
    return S_OK;
}

HRESULT DlsCollectionManager::FindCollection(LONG* index, const DlsCollectionRecord* record) {
    if (!index || !record) return E_POINTER;
    *index = -1;
    // The caller's record may be shorter or lack terminators, so the search works on a full-size
    // copy with zeros in whatever was not supplied. Among equal sets the first one wins.
    DlsCollectionRecord wanted{};
    wanted.size = sizeof wanted;
    CopyRecord(&wanted, *record);
    wanted.name[sizeof wanted.name - 1] = wanted.path[sizeof wanted.path - 1] = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (!SameSet(items_[i].record, wanted)) continue;
        *index = LONG(i);
        return S_OK;
    }
    return S_FALSE;
}

HRESULT DlsCollectionManager::GetInstrumentInfo(LONG instrument, LONG set, void* info) {
    if (!info) return E_POINTER;
    IDirectMusicCollection* collection = CollectionAt(set);
    if (!collection || instrument < 0) return S_FALSE;
    DWORD patch = 0;
    WCHAR name[64] = {};
    // For a merged set the number may lie beyond the set's own instruments; the enumeration then
    // reads from the fallback.
    if (collection->EnumInstrument(DWORD(instrument), &patch, name, 64) != S_OK) return S_FALSE;
    auto* out = static_cast<DlsInstrumentRecord*>(info);
    // The caller must provide room for a whole DlsInstrumentRecord: its size field is written
    // here, not consulted.
    std::memset(out, 0, sizeof *out);
    out->size = sizeof *out;
    out->patch = patch;
    Narrow(name, 64, out->name, sizeof out->name);
    IDirectMusicCollection* holder = nullptr;
    IDlsMergedCollection* merged = nullptr;
    if (SUCCEEDED(collection->QueryInterface(IID_DlsMergedCollection, reinterpret_cast<void**>(&merged))) && merged) {
        // Finds which of the two sets really supplies the patch, so that the id, name and file
        // reported below belong to that set and not to the merged wrapper.
        merged->GetCollectionOf(patch, &holder);
        merged->Release();
    }
    // For a plain set the collection itself is the holder. The extra reference balances the
    // Release at the end, which GetCollectionOf's result needs as well.
    if (!holder) {
        holder = collection;
        holder->AddRef();
    }
    IDirectMusicObject* object = nullptr;
    // The holder's description is optional: without it those fields stay zero and the call still
    // succeeds with patch and instrument name.
    if (SUCCEEDED(holder->QueryInterface(IID_IDirectMusicObject, reinterpret_cast<void**>(&object))) && object) {
        DMUS_OBJECTDESC desc{};
        desc.dwSize = sizeof desc;
        if (SUCCEEDED(object->GetDescriptor(&desc))) {
            out->objectId = desc.guidObject;
            Narrow(desc.wszName, DMUS_MAX_NAME, out->objectName, sizeof out->objectName);
            Narrow(desc.wszFileName, DMUS_MAX_FILENAME, out->fileName, sizeof out->fileName);
        }
        object->Release();
    }
    holder->Release();
    return S_OK;
}

// Every matching item is counted, not just the first; the default set's count is left as it is.
void DlsCollectionManager::RaiseUse(const DlsCollectionRecord& record) {
    for (Item& item : items_)
        if (!item.record.isDefault && SameSet(item.record, record)) ++item.record.useCount;
}

// The mirror of RaiseUse. The count stops at 0, so a surplus call does no harm.
void DlsCollectionManager::LowerUse(const DlsCollectionRecord& record) {
    for (Item& item : items_)
        if (!item.record.isDefault && SameSet(item.record, record) && item.record.useCount > 0)
            --item.record.useCount;
}

}  // namespace dls
