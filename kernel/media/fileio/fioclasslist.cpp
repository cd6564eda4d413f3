// The role lists of the FileIO manager: the reader and renderer class list objects (their
// enumeration, which loads a plug-in's classes on first need, and their building with the
// class filter, duplicate suppression and the fixed preferred order of readers), the plug-in
// description enumerator, and the network reader and editor lists. Built once per start-up.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kernel/foundation/comobject.h"
#include "kernel/media/fileio/fiomanager.h"

using namespace kwfio;

namespace {

// Plug-in class ids with a fixed place in the reader list.
constexpr GUID kFront1 = {0xBB9E52AD, 0xA6A5, 0x11D3, {0x8C, 0xCB, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}};
// Both front ids are put in at index 0, so the one met later in the record table ends up ahead of
// the other.
constexpr GUID kFront2 = {0xC6D72CA1, 0xC847, 0x11D3, {0xA4, 0x84, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}};
constexpr GUID kFirst = {0x2611DA5E, 0xFE84, 0x11D3, {0x8B, 0x09, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}};
// The array order is the order of these readers at the tail of the list. Adding an id here moves
// that plug-in out of the middle group, which otherwise keeps table order.
constexpr GUID kBack[] = {
    {0x3FA1F53B, 0x94DE, 0x4FA2, {0x96, 0x4E, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
    {0xCB705425, 0xCC6B, 0x4599, {0xB8, 0x81, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
    {0xB014DC30, 0xE11C, 0x4BB0, {0x91, 0x1A, 0xEB, 0xCB, 0xDD, 0xAD, 0xF6, 0x68}},
    {0x5864F4AB, 0x9C3B, 0x41DD, {0x9C, 0x11, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
    {0xC70B096E, 0x3E7E, 0x4F62, {0x8E, 0x1A, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
    {0xF009FBF0, 0xB1A6, 0x11D3, {0xBB, 0x34, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
    {0xDDDB20E0, 0x9EAE, 0x11D3, {0xBB, 0x2E, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
    {0x85CB92DF, 0x8309, 0x42F2, {0xAD, 0x61, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
    {0xDF171157, 0x6AAF, 0x4071, {0xA7, 0x4D, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA}},
};
constexpr int kBackCount = sizeof(kBack) / sizeof(kBack[0]);

// Only records below index are looked at, and one marked failed does not count, so a plug-in that
// was itself rejected cannot suppress a later twin. This relies on callers running Admit over the
// table in ascending order, because the earlier states must already belong to the current pass.
BOOL HasEarlierClass(tKWLIST* records, LONG index, const GUID& clsid, DWORD access, bool exact) {
    for (LONG i = 0; i < index; ++i) {
        tKWFIOPLUGIN* r = RecordAt(records, i);
        const bool same = exact ? SameGuid(r->clsid, clsid) : SameGuid10(r->clsid, clsid);
        if (same && ClassSlot(r, access)->loadState != KWFIO_LOAD_FAILED) return TRUE;
    }
    return FALSE;
}

// Steps shared by every role list: the role and filter tests and the duplicate test.
bool Admit(tKWLIST* records, LONG i, DWORD access, DWORD mode, const GUID* filter, DWORD count, bool dupAlways,
           bool exact) {
    tKWFIOPLUGIN* r = RecordAt(records, i);
    tKWFIOCLASS* slot = ClassSlot(r, access);
    // The slot starts as failed so that every early return below leaves the record rejected. It
    // becomes loadable again only after all tests pass.
    slot->loadState = KWFIO_LOAD_FAILED;
    if (!(r->access & access)) return false;
    // A null filter admits every class id. Otherwise bit 0 of mode is handed on as the flag of the
    // filter test.
    if (filter && !FileIOClsidList_Filter(r->clsid, filter, count, (mode & 1) ? TRUE : FALSE)) return false;
    // Without dupAlways, a record with dirty set skips the duplicate test and can be listed beside
    // an earlier twin.
    if ((dupAlways || !r->dirty) && HasEarlierClass(records, i, r->clsid, access, exact)) return false;
    slot->loadState = KWFIO_LOAD_NOTTRIED;
    return true;
}

// Skip of both enumerators: a count that reaches or passes the end leaves the position at the
// end and answers E_NOTIMPL.
HRESULT SkipOver(DWORD* position, DWORD count, DWORD total) {
    // The sum is taken in 64 bits because a huge count would wrap in 32 bits: position 2 plus
    // 0xFFFFFFFF would give 1 and move the cursor backwards. With a total of 5 and position 2, a
    // count of 2 moves to 4, while a count of 3 ends at 5 with E_NOTIMPL.
    if (ULONGLONG(*position) + count >= total) {
        *position = total;
        return E_NOTIMPL;
    }
    *position += count;
    return S_OK;
}

// The old list is destroyed and the pointer cleared before the new one is created, so a rebuild
// never appends to earlier entries. Items are pointer sized: the list refers to the caller's
// records and does not copy them, so the records must outlive it.
HRESULT NewRoleList(tKWLIST** list) {
    if (*list) {
        KwList_Destroy(*list);
        *list = nullptr;
    }
    return KwList_CreateExZ(list, sizeof(void*), 0, 0, KWLIST_LOCKED, 0, 0, 0);
}

class CKwFileClassList final : public KwComObject<IKwFileClassEnum> {
public:
    explicit CKwFileClassList(DWORD access) : access_(access) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return AnswerKeeping(iid, out, IID_IKwFileClassEnum);
    }
    // A plug-in that yields no object is passed over without using up an output place, and the
    // cursor does not return to it until Reset. The result is S_OK even when fewer than count
    // objects were found, so callers must go by fetched; S_FALSE means none were left.
    HRESULT STDMETHODCALLTYPE Next(DWORD count, IUnknown** objects, DWORD* fetched) override {
        DWORD n = 0;
        while (records_ && n < count && position_ < DWORD(records_->nItems)) {
            tKWFIOPLUGIN* r = RecordAt(records_, LONG(position_++));
            tKWFIOCLASS* slot = ClassSlot(r, access_);
            // Loading is tried only from the untried state, so a class marked failed is not loaded
            // again on each enumeration.
            if (!slot->object && slot->loadState == KWFIO_LOAD_NOTTRIED) FileIOPlugin_LoadClasses(manager_, r);
            if (!slot->object) continue;
            // Each returned pointer carries its own reference, which the caller must release.
            slot->object->AddRef();
            objects[n++] = slot->object;
        }
        if (fetched) *fetched = n;
        return n ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(DWORD count) override { return SkipOver(&position_, count, GetCount()); }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IKwFileClassEnum**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Unused7(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    // This counts listed plug-ins, including those whose class cannot be loaded, so Next may
    // deliver fewer objects in total.
    DWORD STDMETHODCALLTYPE GetCount() override { return records_ ? DWORD(records_->nItems) : 0; }
    // The list is freed here and not in the destructor, so deletion has to come through this
    // method. With bit 0 clear the object survives with a null list, which the other methods treat
    // as empty.
    void STDMETHODCALLTYPE DeletingDestructor(DWORD flags) override {
        if (records_) KwList_Destroy(records_);
        records_ = nullptr;
        if (flags & 1) delete this;
    }
    tKWFIOCLASS* STDMETHODCALLTYPE GetClassSlot(tKWFIOPLUGIN* r) override {
        return r ? ClassSlot(r, access_) : nullptr;
    }
    HRESULT STDMETHODCALLTYPE GetClassIid(GUID* iid) override {
        if (!iid) return E_POINTER;
        *iid = access_ == KWFIO_ACCESS_READER ? IID_IKwReadFileClass : IID_IKwRenderFileClass;
        return S_OK;
    }
    // Records are first sorted into groups, then joined, and only then numbered. For readers, a
    // table of X, kBack[2], kFront1, kFirst, kBack[0], kFront2 becomes kFirst, kFront2, kFront1,
    // X, kBack[0], kBack[2]. Renderers keep table order.
    HRESULT STDMETHODCALLTYPE Build(IKwFileIOManager* manager, DWORD mode, const GUID* filter, DWORD count, DWORD,
                                    DWORD, DWORD, tKWLIST* records) override {
        if (HRESULT hr = NewRoleList(&records_); FAILED(hr)) return hr;
        // The pointer is stored without taking a reference, so the manager must stay alive while
        // Next may still load classes.
        manager_ = manager;
        position_ = 0;
        const bool readers = access_ == KWFIO_ACCESS_READER;
        tKWFIOPLUGIN* first = nullptr;
        tKWFIOPLUGIN* back[kBackCount] = {};
        for (LONG i = 0; i < RecordCount(records); ++i) {
            // Renderers are always tested for duplicates, by SameGuid. Readers are compared by
            // SameGuid10, and dirty ones skip the test.
            if (!Admit(records, i, access_, mode, filter, count, !readers, !readers)) continue;
            tKWFIOPLUGIN* r = RecordAt(records, i);
            if (!readers) {
                KwList_InsertList(records_, -1, &r, 1);
                continue;
            }
            if (SameGuid10(r->clsid, kFront1) || SameGuid10(r->clsid, kFront2)) {
                KwList_InsertList(records_, 0, &r, 1);
                continue;
            }
            if (SameGuid10(r->clsid, kFirst)) {
                // Held back until the loop ends, since a front id met later would otherwise be
                // inserted ahead of it.
                first = r;
                continue;
            }
            bool kept = false;
            for (int b = 0; b < kBackCount && !kept; ++b)
                if (SameGuid10(r->clsid, kBack[b])) {
                    // Each id has one place, so a later match replaces an earlier one. The
                    // replaced record was admitted but is not listed, and the sweep further down
                    // marks it failed.
                    back[b] = r;
                    kept = true;
                }
            if (!kept) KwList_InsertList(records_, -1, &r, 1);
        }
        if (first) KwList_InsertList(records_, 0, &first, 1);
        for (tKWFIOPLUGIN* r : back)
            if (r) KwList_InsertList(records_, -1, &r, 1);
        // Records of this role that were not listed stay out of every lookup.
        for (LONG i = 0; i < RecordCount(records); ++i) {
            tKWFIOPLUGIN* r = RecordAt(records, i);
            bool listed = false;
            for (LONG p = 0; p < records_->nItems && !listed; ++p) listed = RecordAt(records_, p) == r;
            if (!listed) ClassSlot(r, access_)->loadState = KWFIO_LOAD_FAILED;
        }
        for (LONG p = 0; p < records_->nItems; ++p) {
            tKWFIOCLASS* slot = ClassSlot(RecordAt(records_, p), access_);
            // Positions are final only now, because every insertion at index 0 shifts the entries
            // behind it.
            slot->index = DWORD(p);
            // A reader object that survives from before this build is told its new position
            // directly. The reference gained by QueryInterface is released at once.
            if (readers && slot->object) {
                IKwReadFileClass* reader = nullptr;
                if (SUCCEEDED(slot->object->QueryInterface(IID_IKwReadFileClass, reinterpret_cast<void**>(&reader)))) {
                    reader->SetClassIndex(DWORD(p));
                    reader->Release();
                }
            }
        }
        return S_OK;
    }

    // The pointer is borrowed and becomes invalid at the next Build or on destruction.
    tKWLIST* Records() const { return records_; }

private:
    ~CKwFileClassList() override = default;
    void Destroy() override { DeletingDestructor(1); }
    DWORD access_;
    tKWLIST* records_ = nullptr;
    IKwFileIOManager* manager_ = nullptr;
    DWORD position_ = 0;
};

// Walks the record table it was given, without role or filter tests. It does not own the table, so
// nothing but the object itself is freed on deletion.
class CKwFioPluginEnum final : public KwComObject<IKwFioPluginEnum> {
public:
    CKwFioPluginEnum(tKWLIST* records, IKwFileIOManager* manager) : records_(records), manager_(manager) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return AnswerKeeping(iid, out, IID_IKwFioPluginEnum);
    }
    HRESULT STDMETHODCALLTYPE Next(DWORD count, tKWFIOPLUGININFO* infos, DWORD* fetched) override {
        if (fetched) *fetched = 0;
        // An empty table answers E_NOTIMPL, which callers can tell apart from the S_FALSE given at
        // the end of a filled one.
        if (GetCount() == 0) return E_NOTIMPL;
        DWORD n = 0;
        HRESULT hr = S_OK;
        while (n < count && position_ < GetCount()) {
            hr = FileIOPlugin_FillInfo(&infos[n], RecordAt(records_, LONG(position_)));
            // The cursor stays on the record that failed, so the next call tries it again. Entries
            // filled before it are still reported through fetched along with the error.
            if (FAILED(hr)) break;
            ++position_;
            ++n;
        }
        if (fetched) *fetched = n;
        if (FAILED(hr)) return hr;
        return n ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(DWORD count) override { return SkipOver(&position_, count, GetCount()); }
    HRESULT STDMETHODCALLTYPE Reset() override {
        position_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IKwFioPluginEnum**) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE FindByClsid(const GUID* clsid, tKWFIOPLUGININFO* info) override {
        if (!info || !clsid || info->size < sizeof(tKWFIOPLUGININFO)) return E_FAIL;
        // The whole table is searched with SameGuid before SameGuid10 is tried, so a full match
        // late in the table wins over a looser one near its start. The caller must set info->size
        // beforehand.
        for (int pass = 0; pass < 2; ++pass)
            for (LONG i = 0; i < RecordCount(records_); ++i) {
                const tKWFIOPLUGIN* r = RecordAt(records_, i);
                if (pass == 0 ? SameGuid(r->clsid, *clsid) : SameGuid10(r->clsid, *clsid))
                    return FileIOPlugin_FillInfo(info, r);
            }
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE Unused8(DWORD) override { return E_NOTIMPL; }
    DWORD STDMETHODCALLTYPE GetCount() override { return DWORD(RecordCount(records_)); }
    void STDMETHODCALLTYPE DeletingDestructor(DWORD flags) override {
        if (flags & 1) delete this;
    }

private:
    ~CKwFioPluginEnum() override = default;
    tKWLIST* records_;
    IKwFileIOManager* manager_;
    DWORD position_ = 0;
};

// Serves the roles without a preferred order: admitted records keep table order, and dirty ones
// skip the duplicate test. Any creation error is reported as E_FAIL, with the previous list
// already gone.
HRESULT BuildPlainList(tKWLIST** list, DWORD access, DWORD mode, const GUID* filter, DWORD count, tKWLIST* records) {
    if (*list) KwList_Destroy(*list);
    *list = nullptr;
    if (FAILED(KwList_CreateExZ(list, sizeof(void*), 0, 0, KWLIST_LOCKED, 0, 0, 0))) return E_FAIL;
    for (LONG i = 0; i < RecordCount(records); ++i) {
        if (!Admit(records, i, access, mode, filter, count, false, false)) continue;
        tKWFIOPLUGIN* r = RecordAt(records, i);
        // The count is read before the insertion, so it equals the place the record is about to
        // take: 0 for the first, 1 for the second.
        ClassSlot(r, access)->index = DWORD((*list)->nItems);
        KwList_InsertList(*list, -1, &r, 1);
    }
    return S_OK;
}

}  // namespace

// Returns null when memory runs out. The new object has no list until Build succeeds and
// enumerates as empty until then.
IKwFileClassEnum* FileIOClassList_New(DWORD access) {
    return new (std::nothrow) CKwFileClassList(access);
}

IKwFioPluginEnum* FileIOPluginEnum_New(tKWLIST* records, IKwFileIOManager* manager) {
    return new (std::nothrow) CKwFioPluginEnum(records, manager);
}

// The cast is unchecked, so the argument must come from FileIOClassList_New.
tKWLIST* CKwFileIOManager::ListRecords(IKwFileClassEnum* list) {
    return list ? static_cast<CKwFileClassList*>(list)->Records() : nullptr;
}

HRESULT FileIOManager_BuildNetReaderList(CKwFileIOManager* m, DWORD mode, const GUID* list, DWORD count,
                                         tKWLIST* records) {
    return BuildPlainList(&m->netReaders_, KWFIO_ACCESS_NETREADER, mode, list, count, records);
}

HRESULT FileIOManager_BuildEditorList(CKwFileIOManager* m, DWORD mode, const GUID* list, DWORD count,
                                      tKWLIST* records) {
    return BuildPlainList(&m->editors_, KWFIO_ACCESS_EDITOR, mode, list, count, records);
}
