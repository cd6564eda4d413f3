// Filter cache elements: one applied video effect with its live plug-in, its keyframes and its
// property page; the cache list that owns them; and an element's record in a project stream.
// A stream is outside input: every size in it is checked against the bytes it still holds
// before anything is read or allocated, and only classes of the enumerated video plug-in list
// are ever made from it.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kernel/foundation/pagesite.h"
#include "kernel/imaging/vfx/vfx_internal.h"

namespace {

// The smallest header a record may claim. A larger size in the stream is accepted and its extra
// bytes skipped, while a smaller one is refused.
constexpr DWORD kHeaderSize = 52;
constexpr DWORD kKeyHeaderSize = 28;

#pragma pack(push, 1)
// Packing matters: the fields add up to 52 bytes, but with natural alignment the LONGLONG would
// pad the struct to 56 and the record layout would no longer match.
struct StreamHeader {
    DWORD size;
    CLSID clsid;
    DWORD stateSize;
    DWORD keyCount;
    DWORD reserved;
    LONGLONG currentTime;
    DWORD type;
    DWORD flags;
    DWORD count;
};
// Packed for the same reason: 28 bytes here, but 32 if time were aligned to eight.
struct KeyHeader {
    DWORD size;
    LONGLONG time;
    DWORD curve;
    DWORD reserved;
    DWORD flags;
    DWORD blockSize;
};
#pragma pack(pop)
static_assert(sizeof(StreamHeader) == kHeaderSize, "element header");
static_assert(sizeof(KeyHeader) == kKeyHeaderSize, "keyframe header");

// Bytes from the stream's position to its end; 0 when the stream cannot tell.
ULONGLONG BytesLeft(IStream* s) {
    LARGE_INTEGER zero{};
    ULARGE_INTEGER here{}, end{};
    // The length is found by seeking to the end and back, so the caller's position is kept.
    // Answering 0 on failure makes the size checks refuse any non-empty block.
    if (FAILED(s->Seek(zero, STREAM_SEEK_CUR, &here))) return 0;
    if (FAILED(s->Seek(zero, STREAM_SEEK_END, &end))) return 0;
    LARGE_INTEGER back{};
    back.QuadPart = LONGLONG(here.QuadPart);
    s->Seek(back, STREAM_SEEK_SET, nullptr);
    return end.QuadPart > here.QuadPart ? end.QuadPart - here.QuadPart : 0;
}

// IStream::Read may succeed with fewer bytes than asked for, so a short read is turned into a
// fault here and callers need only test the result.
HRESULT ReadExact(IStream* s, void* buffer, ULONG size) {
    ULONG got = 0;
    const HRESULT hr = s->Read(buffer, size, &got);
    if (FAILED(hr) || got != size) return KWVFX_E_READFAULT;
    return S_OK;
}

HRESULT Skip(IStream* s, ULONGLONG bytes) {
    if (bytes == 0) return S_OK;
    // A seek past the end can succeed on a stream, so the distance is checked first; otherwise a
    // truncated record would go unnoticed until a later read.
    if (bytes > BytesLeft(s)) return KWVFX_E_READFAULT;
    LARGE_INTEGER move{};
    move.QuadPart = LONGLONG(bytes);
    return s->Seek(move, STREAM_SEEK_CUR, nullptr);
}

// A keyframe header, any extra bytes of a longer one skipped; its block must fit in the stream.
HRESULT ReadKeyHeader(IStream* s, KeyHeader* k) {
    HRESULT hr = ReadExact(s, k, sizeof *k);
    if (FAILED(hr)) return hr;
    // This test must come before the subtraction below, which is unsigned and would wrap to a huge
    // skip for a size under 28.
    if (k->size < kKeyHeaderSize) return KWVFX_E_READFAULT;
    hr = Skip(s, k->size - kKeyHeaderSize);
    if (FAILED(hr)) return hr;
    return k->blockSize > BytesLeft(s) ? KWVFX_E_READFAULT : S_OK;
}

// Rebuilds bits 1 to 5 of the element flags from the plug-in's description word and keeps the
// others. Bits 0x40 and 0x80 of d count when absent, and bits 8 and 9 move down to 4 and 5. With d
// = 0x1 and flags 0 the result is 0x2 | 0x4 | 0x8 = 0xE.
DWORD FlagsFromDescription(DWORD flags, DWORD d, DWORD type) {
    flags &= ~0x3Eu;
    if (!(d & 0x40)) flags |= 0x2;
    if (d & 0x1) flags |= 0x4;
    if (!(d & 0x80)) flags |= 0x8;
    flags |= ((d >> 8) & 0x3) << 4;
    if (type != 11) flags |= 0x4;
    return flags;
}

tKWVIDEOFILTERCACHE* Elem(tKWLIST* list, LONG i) {
    return static_cast<tKWVIDEOFILTERCACHE*>(KwList_Word(list, i));
}

// Takes a null element too, as both calls return at once for it. It does not touch the list, so
// the caller must drop the entry or the list itself. The memory must come from the C allocator, as
// in Create.
void FreeElement(tKWVIDEOFILTERCACHE* e) {
    KwVideoFilterCache_UnInitView(e);
    KwVideoFilterCache_UnInit(e);
    std::free(e);
}

// Shows the first listed page only. On failure the page may stay half set up in the view; InitView
// then calls UnInitView, which takes it down.
HRESULT KwVideoFilterCache_ActivatePage(tKWVFXVIEW* v) {
    if (!v->pages.pElems && !v->object) return E_INVALIDARG;
    if (!v->pages.pElems || v->pages.cElems == 0) return E_INVALIDARG;
    // Starting with S_FALSE sends the code to CoCreateInstance when there is no object map.
    HRESULT hr = S_FALSE;
    if (tKWLIST* map = kwvfx::NonSharedObjectMap())
        hr = KwCoCreateInstanceFromObjectMap(v->pages.pElems[0], nullptr, 3, IID_IPropertyPage,
                                             reinterpret_cast<void**>(&v->page), map);
    if (hr != S_OK || !v->page) {
        // A page left by an unsuccessful first attempt is released before the pointer is written
        // again, or its reference would be lost.
        if (v->page) kwvfx::Release(v->page);
        hr = CoCreateInstance(v->pages.pElems[0], nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                              IID_IPropertyPage, reinterpret_cast<void**>(&v->page));
    }
    if (FAILED(hr) || !v->page) {
        v->page = nullptr;
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    // A property page expects its site before its objects, and both before Activate, so these
    // calls keep that order.
    hr = v->page->SetPageSite(v->site);
    if (FAILED(hr)) return hr;
    IUnknown* objects[1] = {v->object};
    hr = v->page->SetObjects(1, objects);
    if (FAILED(hr)) return hr;
    // The structure size must be filled in before the call. The reported page size is used again
    // by KwVfxView_ShowPropPage, and the strings returned here are freed in UnInitView.
    v->info.cb = sizeof(PROPPAGEINFO);
    v->page->GetPageInfo(&v->info);
    const RECT r{0, 0, v->info.size.cx, v->info.size.cy};
    return v->page->Activate(v->parent, &r, FALSE);
}

}  // namespace

// ---- The cache list ---------------------------------------------------------------------------

HRESULT KwVideoPlugin_CreateCacheList(tKWLIST** out) {
    if (!out) return E_INVALIDARG;
    // Items are one pointer wide: the list holds pointers to separately allocated elements, so an
    // element keeps its address while the list changes.
    return KwList_CreateExZ(out, sizeof(void*), 4, 8, KWLIST_ANYTHREAD, 0, 0, 0);
}

void KwVideoPlugin_DestroyCacheList(tKWLIST* list) {
    if (!list) return;
    // The elements go first, since they can be reached only through the list.
    for (LONG i = 0; i < list->nItems; ++i) FreeElement(Elem(list, i));
    KwList_Destroy(list);
}

// Removes the first element of that class and leaves later duplicates in place. S_FALSE means
// nothing was removed, which includes a null list.
HRESULT KwVideoPlugin_DestroyCacheElem(tKWLIST* list, REFCLSID clsid) {
    if (!list) return S_FALSE;
    for (LONG i = 0; i < list->nItems; ++i) {
        tKWVIDEOFILTERCACHE* e = Elem(list, i);
        if (e && e->clsid == clsid) {
            FreeElement(e);
            KwList_DeleteList(list, i, 1, TRUE);
            return S_OK;
        }
    }
    return S_FALSE;
}

LONG KwVideoFilterCache_CreateNewCookie(tKWLIST* list) {
    // Cookies start at 17. The new one is one above the largest in use, so 17 and 20 give 21.
    // Uniqueness covers current elements only: once the highest is removed, its number can be
    // given out again.
    LONG largest = 16;
    if (list)
        for (LONG i = 0; i < list->nItems; ++i) largest = std::max(largest, Elem(list, i)->cookie);
    return largest + 1;
}

BOOL KwVideoFilterCache_FindByCookie(tKWVIDEOFILTERCACHE** element, LONG* index, tKWLIST* list, LONG cookie) {
    // The outputs are reset before the search, so a miss or a null list leaves null and -1.
    if (element) *element = nullptr;
    if (index) *index = -1;
    for (LONG i = 0; list && i < list->nItems; ++i) {
        tKWVIDEOFILTERCACHE* e = Elem(list, i);
        if (e && e->cookie == cookie) {
            if (element) *element = e;
            if (index) *index = i;
            return TRUE;
        }
    }
    return FALSE;
}

// Follows chains of replacements and returns how many were made: with A to B and B to C in the
// table, A becomes C and the count is 2.
LONG KwVideoFilterCache_TranslateGuid(const tKWGUIDTRANSLATIONTABLE* table, LONG length, GUID* id) {
    if (!table || !id) return 0;
    LONG count = 0;
    // The limit ends tables that loop. With A to B and B to A, the scan stops after 100
    // replacements.
    for (int scan = 0; scan < 100; ++scan) {
        bool replaced = false;
        for (LONG i = 0; i < length; ++i)
            if (table[i].from == *id) {
                *id = table[i].to;
                ++count;
                replaced = true;
                break;
            }
        if (!replaced) break;
    }
    return count;
}

// ---- One element ------------------------------------------------------------------------------

HRESULT KwVideoFilterCache_Init(tKWVIDEOFILTERCACHE* e, REFCLSID clsid, DWORD type, IUnknown* hostFactory,
                                DWORD flags, DWORD count) {
    if (!e) return E_POINTER;
    // This wipes the element without releasing anything, so it must be fresh or already passed
    // through UnInit.
    std::memset(static_cast<void*>(e), 0, sizeof *e);
    e->flags = flags;
    HRESULT hr = KwVideoPlugin_CreateTransform(&e->transform, hostFactory, &clsid);
    if (FAILED(hr) || !e->transform) {
        e->transform = nullptr;
        return FAILED(hr) ? hr : E_NOINTERFACE;
    }
    e->clsid = clsid;
    e->type = type;
    // Blending is optional. Without it the element still works, but Create steps over its
    // keyframes.
    if (FAILED(kwvfx::Query(e->transform, IID_IKwVideoParamBlend, &e->blend))) e->blend = nullptr;
    e->other = nullptr;
    e->count = count <= 1 ? 1 : count;
    IKwVideoEffectInfo* info = nullptr;
    if (FAILED(kwvfx::Query(e->transform, IID_IKwVideoEffectInfo, &info))) {
        // Without a description the caller's flags stay, with bits 0x2 and 0x4 added, and the
        // creation's success code is returned.
        e->flags |= 0x6;
        return hr;
    }
    tKWVIDEOEFFECTDESC desc{};
    // If GetInfo fails, its error is returned although the transform is already held, so the
    // caller must still uninitialise the element.
    hr = info->GetInfo(&desc, sizeof desc);
    info->Release();
    e->flags = FlagsFromDescription(e->flags, desc.words[6], type);
    return hr;
}

HRESULT KwVideoFilterCache_UnInit(tKWVIDEOFILTERCACHE* e) {
    if (!e) return S_OK;
    // The view goes first because its object pointer is borrowed from transform without a
    // reference. A second call finds a cleared view and does nothing harmful.
    KwVideoFilterCache_UnInitView(e);
    kwvfx::Release(e->other);
    kwvfx::Release(e->blend);
    kwvfx::Release(e->transform);
    if (e->keyframes) {
        // Each keyframe item points to its own parameter block, so the blocks are freed while the
        // items can still be read.
        for (LONG i = 0; i < e->keyframes->nItems; ++i)
            kwvfx::FreeLockedBlock(static_cast<tKWVIDEOKEYFRAME*>(KwList_ItemPtr(e->keyframes, i))->block);
        KwList_Destroy(e->keyframes);
    }
    // Clearing the pointers lets UnInit run again on the same element without a double release.
    std::memset(static_cast<void*>(e), 0, sizeof *e);
    return S_OK;
}

// Writes the header, the plug-in's state and then each keyframe with its block. The state is saved
// to memory first because the header, written before it, must give its size. A plug-in without
// IPersistStreamInit gets a state size of 0.
HRESULT tKWVIDEOFILTERCACHE::Persist(IStream* stream, DWORD) {
    if (!stream) return E_POINTER;
    BYTE* state = nullptr;
    ULONG stateSize = 0;
    IStream* memory = nullptr;
    IPersistStreamInit* persist = nullptr;
    if (transform && SUCCEEDED(kwvfx::Query(transform, IID_IPersistStreamInit, &persist))) {
        if (SUCCEEDED(kwvfx::NewMemoryStream(&memory))) {
            persist->Save(memory, TRUE);
            STATSTG st{};
            if (SUCCEEDED(memory->Stat(&st, STATFLAG_NONAME))) stateSize = ULONG(st.cbSize.QuadPart);
        }
        persist->Release();
        if (stateSize) {
            state = kwvfx::AllocLockedBlock(stateSize);
            if (!state) {
                kwvfx::Release(memory);
                return E_OUTOFMEMORY;
            }
            // Save leaves the position after its data, so reading must begin from the start again.
            // The size is then set to the bytes really read, which keeps the header true to what
            // follows.
            kwvfx::Rewind(memory);
            ULONG got = 0;
            memory->Read(state, stateSize, &got);
            stateSize = got;
        }
    }
    StreamHeader h{};
    h.size = kHeaderSize;
    h.clsid = clsid;
    h.stateSize = stateSize;
    h.keyCount = keyframes ? DWORD(keyframes->nItems) : 0;
    h.reserved = reserved;
    h.currentTime = currentTime;
    h.type = type;
    h.flags = flags;
    h.count = count;
    HRESULT hr = stream->Write(&h, sizeof h, nullptr);
    if (SUCCEEDED(hr) && stateSize) hr = stream->Write(state, stateSize, nullptr);
    for (LONG i = 0; SUCCEEDED(hr) && i < LONG(h.keyCount); ++i) {
        const auto* k = static_cast<const tKWVIDEOKEYFRAME*>(KwList_ItemPtr(keyframes, i));
        // Bits 0x2 and 0x4 of a keyframe's flags are dropped from the record; the others are
        // saved.
        KeyHeader kh{kKeyHeaderSize, k->time, k->curve, k->reserved2, k->flags & ~0x6u, k->size};
        hr = stream->Write(&kh, sizeof kh, nullptr);
        if (SUCCEEDED(hr) && k->size) hr = stream->Write(k->block, k->size, nullptr);
    }
    kwvfx::Release(memory);
    kwvfx::FreeLockedBlock(state);
    return hr;
}

// Reads one record as Persist writes it and appends the element to the list, which is made if
// null. The element joins the list as the last step, so a failed one never appears there.
HRESULT tKWVIDEOFILTERCACHE::Create(IStream* stream, DWORD, tKWLIST** list, const tKWGUIDTRANSLATIONTABLE* table,
                                    LONG tableLength, CLSID* outClsid) {
    if (outClsid) *outClsid = CLSID{};
    if (!stream || !list) return E_POINTER;
    StreamHeader h{};
    // The size is read alone so that a header that is too short is refused before the other 48
    // bytes are read.
    HRESULT hr = ReadExact(stream, &h.size, sizeof h.size);
    if (FAILED(hr)) return hr;
    if (h.size < kHeaderSize) return KWVFX_E_READFAULT;
    hr = ReadExact(stream, reinterpret_cast<BYTE*>(&h) + 4, kHeaderSize - 4);
    if (SUCCEEDED(hr)) hr = Skip(stream, h.size - kHeaderSize);
    if (FAILED(hr)) return hr;
    // Sizes the stream cannot hold are refused before anything is made or allocated.
    const ULONGLONG left = BytesLeft(stream);
    // Dividing avoids the overflow that multiplying the key count could cause. With 100 bytes
    // left, at most 100 / 28 = 3 keyframes are believable.
    if (h.stateSize > left || h.keyCount > left / kKeyHeaderSize) return KWVFX_E_READFAULT;
    if (!*list) {
        hr = KwVideoPlugin_CreateCacheList(list);
        if (FAILED(hr)) return hr;
    }
    // Zeroed memory lets FreeElement work even when Init was never called.
    auto* e = static_cast<tKWVIDEOFILTERCACHE*>(std::calloc(1, sizeof(tKWVIDEOFILTERCACHE)));
    if (!e) return E_OUTOFMEMORY;
    CLSID clsid = h.clsid;
    KwVideoFilterCache_TranslateGuid(table, tableLength, &clsid);
    if (outClsid) *outClsid = clsid;
    // Only a listed video plug-in is made; any other class counts as missing.
    hr = KwVideoPlugin_IsKnownClass(clsid) ? KwVideoFilterCache_Init(e, clsid, h.type, nullptr, h.flags, h.count)
                                           : REGDB_E_CLASSNOTREG;
    e->clsid = clsid;
    if (FAILED(hr)) {
        // Step over the element so that the next one can be read.
        HRESULT skip = Skip(stream, h.stateSize);
        for (DWORD i = 0; SUCCEEDED(skip) && i < h.keyCount; ++i) {
            KeyHeader k{};
            skip = ReadKeyHeader(stream, &k);
            if (SUCCEEDED(skip)) skip = Skip(stream, k.blockSize);
        }
        FreeElement(e);
        // A fault while skipping outranks the original error, because the next record's position
        // is then unknown; a KWVFX_E_READFAULT makes LoadCacheList stop.
        return FAILED(skip) ? skip : hr;
    }
    if (h.stateSize) {
        IPersistStreamInit* persist = nullptr;
        if (SUCCEEDED(kwvfx::Query(e->transform, IID_IPersistStreamInit, &persist))) {
            BYTE* state = kwvfx::AllocLockedBlock(h.stateSize);
            hr = state ? ReadExact(stream, state, h.stateSize) : E_OUTOFMEMORY;
            IStream* memory = nullptr;
            // The plug-in loads from a private copy. However much of it Load reads, the project
            // stream stays right after the state, where the keyframes begin.
            if (SUCCEEDED(hr) && SUCCEEDED(kwvfx::NewMemoryStream(&memory))) {
                memory->Write(state, h.stateSize, nullptr);
                kwvfx::Rewind(memory);
                persist->Load(memory);
                memory->Release();
            }
            kwvfx::FreeLockedBlock(state);
            persist->Release();
        } else {
            // A plug-in that cannot load state still has its bytes skipped, or they would be read
            // as keyframe headers.
            hr = Skip(stream, h.stateSize);
        }
    }
    for (DWORD i = 0; SUCCEEDED(hr) && i < h.keyCount; ++i) {
        KeyHeader k{};
        hr = ReadKeyHeader(stream, &k);
        if (FAILED(hr)) break;
        if (e->blend)
            hr = KwVideoKeyframe_Insert(e, k.time, k.curve, k.flags, stream, nullptr, k.blockSize, nullptr);
        else
            hr = Skip(stream, k.blockSize);
    }
    if (FAILED(hr)) {
        FreeElement(e);
        return hr;
    }
    e->cookie = KwVideoFilterCache_CreateNewCookie(*list);
    // From a successful insert on, the list owns the element; up to then each failure has to free
    // it here.
    hr = KwList_InsertList(*list, (*list)->nItems, &e, 1);
    if (FAILED(hr)) {
        FreeElement(e);
        return hr;
    }
    return S_OK;
}

// ---- Property pages ---------------------------------------------------------------------------

HRESULT KwVideoPlugin_GetPropPagesIDs(CAUUID* out, IUnknown* object) {
    // The caller owns the returned array and must free it with CoTaskMemFree. Once the arguments
    // pass, a failure of the query leaves an empty array.
    if (!object) return E_POINTER;
    if (!out) return E_INVALIDARG;
    *out = CAUUID{};
    ISpecifyPropertyPages* pages = nullptr;
    HRESULT hr = kwvfx::Query(object, IID_ISpecifyPropertyPages, &pages);
    if (FAILED(hr)) return hr;
    hr = pages->GetPages(out);
    pages->Release();
    return hr;
}

// Collects the page ids, makes a site and activates the first page. The view must be clear on
// entry, since an open one is not released here. After the null check each failure goes through
// UnInitView, so no partial view remains.
HRESULT KwVideoFilterCache_InitView(tKWVIDEOFILTERCACHE* e, DWORD, HWND parent, DWORD) {
    if (!e) return E_POINTER;
    tKWVFXVIEW* v = &e->view;
    v->object = e->transform;
    v->parent = parent;
    if (!v->object) {
        KwVideoFilterCache_UnInitView(e);
        return E_POINTER;
    }
    HRESULT hr = KwVideoPlugin_GetPropPagesIDs(&v->pages, v->object);
    // A plug-in without pages (or without the interface that lists them) has nothing to show.
    if (hr == E_NOINTERFACE) hr = S_OK;
    // Having no pages ends in S_OK with a cleared view, so ShowPropPage and HidePropPage then
    // simply return.
    if (FAILED(hr) || v->pages.cElems == 0 || !v->pages.pElems) {
        KwVideoFilterCache_UnInitView(e);
        return hr;
    }
    v->site = KwPageSite_Create(nullptr, nullptr);
    if (!v->site) {
        KwVideoFilterCache_UnInitView(e);
        return E_OUTOFMEMORY;
    }
    hr = KwVideoFilterCache_ActivatePage(v);
    if (FAILED(hr)) {
        KwVideoFilterCache_UnInitView(e);
        return hr;
    }
    return S_OK;
}

void KwVideoFilterCache_UnInitView(tKWVIDEOFILTERCACHE* e) {
    if (!e) return;
    tKWVFXVIEW* v = &e->view;
    if (v->pages.cElems && v->pages.pElems) CoTaskMemFree(v->pages.pElems);
    CoTaskMemFree(v->info.pszTitle);
    CoTaskMemFree(v->info.pszDocString);
    CoTaskMemFree(v->info.pszHelpFile);
    if (v->page) {
        // The page is deactivated and gives up its objects before its release, and the site is
        // released after the page that uses it.
        v->page->Deactivate();
        v->page->SetObjects(0, nullptr);
        v->shown = FALSE;
        kwvfx::Release(v->page);
    }
    kwvfx::Release(v->site);
    std::memset(static_cast<void*>(v), 0, sizeof *v);
}

void KwVfxView_ShowPropPage(tKWVFXVIEW* v) {
    if (!v || !v->page) return;
    const RECT r{0, 0, v->info.size.cx, v->info.size.cy};
    // The full size is set again before showing because HidePropPage shrinks the page to nothing.
    v->page->Move(&r);
    v->shown = TRUE;
    v->page->Show(1);
}

void KwVfxView_HidePropPage(tKWVFXVIEW* v) {
    if (!v || !v->page) return;
    // Hiding means an empty rectangle: the page stays active and keeps its objects, so it can be
    // shown again without a new InitView.
    const RECT r{0, 0, 0, 0};
    v->page->Move(&r);
}

// ---- Whole lists --------------------------------------------------------------------------------

HRESULT KwVideoPlugin_PersistCacheList(tKWLIST* list, IStream* stream) {
    if (!stream) return E_POINTER;
    // A null list is written as a count of 0, which loads back as an empty list.
    const DWORD count = list ? DWORD(list->nItems) : 0;
    HRESULT hr = stream->Write(&count, sizeof count, nullptr);
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) hr = Elem(list, LONG(i))->Persist(stream, 0);
    return hr;
}

// The result is handed over only at the end, so out stays null on failure. Plug-ins that cannot be
// made do not fail the load: S_OK is returned and missing tells how many elements were left out.
HRESULT KwVideoPlugin_LoadCacheList(IStream* stream, tKWLIST** out, const tKWGUIDTRANSLATIONTABLE* table,
                                    LONG tableLength, LONG* missing) {
    if (missing) *missing = 0;
    if (!stream || !out) return E_POINTER;
    *out = nullptr;
    DWORD count = 0;
    HRESULT hr = ReadExact(stream, &count, sizeof count);
    if (FAILED(hr)) return hr;
    // Each record needs at least 52 bytes, so 520 remaining bytes allow a count of 10 at most.
    if (count > BytesLeft(stream) / kHeaderSize) return KWVFX_E_READFAULT;
    tKWLIST* list = nullptr;
    hr = KwVideoPlugin_CreateCacheList(&list);
    if (FAILED(hr)) return hr;
    for (DWORD i = 0; i < count; ++i) {
        hr = tKWVIDEOFILTERCACHE::Create(stream, 0, &list, table, tableLength, nullptr);
        // These two errors end the load and free what was read so far. A class that is not known
        // has been stepped over by Create, so the loop can go on to the next record.
        if (hr == KWVFX_E_READFAULT || hr == E_OUTOFMEMORY) {
            KwVideoPlugin_DestroyCacheList(list);
            return hr;
        }
        if (FAILED(hr) && missing) ++*missing;
    }
    *out = list;
    return S_OK;
}
