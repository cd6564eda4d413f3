// The template frame's entry points and everything of it that needs no window: the page
// test, running the frame (arguments, provider state, page site, the modal dialog and the
// template selected afterwards), loading and releasing the pages, the page site object and
// the template-name rules. The dialog itself is in fioframedialog.cpp. UI thread only.
#include <cstring>
#include <new>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/langres.h"
#include "kernel/media/fileio/fioframe.h"
#include "kernel/media/fileio/fiomanager.h"
#include "platform/dialog.h"
#include "platform/memory.h"

namespace {

// Runs the modal template frame of a renderer. EditTemplate makes the renderer from its index and
// asks KwPropPage_HasPages whether to use the renderer's own settings dialog or
// KwPropPage_CreateFrame. The latter fills one zeroed tKWFRAME, which the dialog procedure, the
// page loader and the page site share, waits for the dialog to close, then writes back and selects
// the resulting template. LoadFramePages collects the provider's pages before the renderer's, and
// ReleaseFramePages has to run before FreeFrame, because the pages hold the frame's site. The name
// checks compare a typed name with the reserved texts and the renderer's built-in names.
constexpr HRESULT KWFIO_E_NOWINDOW = static_cast<HRESULT>(0x8004E00Fu);

// Looked up on each call, so the name checks compare with the text the string table gives, and
// with the English one when that entry is empty.
const char* ProjectDefault() {
    return kwfio::FrameText(KWFIO_STR_PROJECT_DEFAULT, "Project Default");
}
const char* Untitled() {
    return kwfio::FrameText(KWFIO_STR_UNTITLED, "(Untitled)");
}

// Exact, case-sensitive compare in narrow text. A null renderer or a failed count answers false,
// which the callers read as "not a built-in name".
bool IsBuiltinName(IKwRenderFileClass* renderer, const char* name) {
    DWORD count = 0;
    if (!renderer || FAILED(renderer->GetBuiltinTemplateCount(&count))) return false;
    for (DWORD i = 0; i < count; ++i) {
        WCHAR wide[260] = {};
        // Three bytes for each of the 260 wide characters.
        char narrow[780] = {};
        // A name that cannot be read is passed over; the remaining ones are still compared.
        if (FAILED(renderer->GetBuiltinTemplateName(i, wide, 260))) continue;
        wide[259] = 0;
        KwWideToMultiByte(narrow, wide, sizeof(narrow));
        if (std::strcmp(narrow, name) == 0) return true;
    }
    return false;
}

// An empty name counts as blank, since the loop then finds nothing to object to.
bool IsBlank(const char* name) {
    for (; *name; ++name)
        if (!KwIsSpace(*name)) return false;
    return true;
}

// FreeFrame relies on the zero fill to tell which members were set. GMEM_FIXED makes the returned
// handle the address itself, so GlobalFree can take the typed pointer.
template <class T>
T* AllocZeroed(SIZE_T bytes) {
    return static_cast<T*>(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, bytes));
}

// Accepts a frame that is only partly set up. The object and the manager are borrowed and so not
// released, and the site is deleted whatever its reference count, so pages must have let go of it
// by now.
void FreeFrame(tKWFRAME* frame) {
    if (frame->renderer) frame->renderer->Release();
    if (frame->provider) frame->provider->Release();
    if (frame->providerObject) frame->providerObject->Release();
    if (frame->providerState) GlobalFree(frame->providerState);
    delete frame->site;
    GlobalFree(frame);
}

// The provider's view of the renderer's built-in templates starts afresh with every frame.
HRESULT SetUpProvider(tKWFRAME* frame, IUnknown* provider) {
    if (FAILED(provider->QueryInterface(IID_IKwTemplatePageProvider, reinterpret_cast<void**>(&frame->provider))))
        frame->provider = nullptr;
    if (!frame->provider) return S_OK;  // an object that is no provider adds nothing
    // This IUnknown is what the provider's pages later receive through SetObjects, as the
    // renderer's pages receive the frame's object.
    provider->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&frame->providerObject));
    DWORD size = 0;
    // The null buffer asks for the size alone. A provider that leaves it at 0 gets no state block.
    frame->provider->GetCurrentState(nullptr, &size);
    frame->providerStateSize = size;
    if (size) {
        frame->providerState = AllocZeroed<BYTE>(size);
        // The half-filled frame stays with the caller, which frees it on any failure from here.
        if (!frame->providerState) return E_OUTOFMEMORY;
    }
    DWORD builtins = 0;
    if (SUCCEEDED(frame->renderer->GetBuiltinTemplateCount(&builtins))) {
        for (DWORD i = 0; i < builtins; ++i) {
            WCHAR wide[260] = {};
            char name[780] = {};
            if (FAILED(frame->renderer->GetBuiltinTemplateName(i, wide, 260))) continue;
            wide[259] = 0;
            KwWideToMultiByte(name, wide, sizeof(name));
            frame->provider->DropName(frame->renderer, name);
        }
    }
    return S_OK;
}

}  // namespace

// --- Page site object ---

HRESULT CKwFramePageSite::QueryInterface(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    if (std::memcmp(&iid, &IID_IUnknown, sizeof(GUID)) == 0 ||
        std::memcmp(&iid, &IID_IPropertyPageSite, sizeof(GUID)) == 0) {
        *out = static_cast<IPropertyPageSite*>(this);
        ++count;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG CKwFramePageSite::AddRef() {
    return ULONG(++count);
}
// Counts down without deleting, because the frame owns the site and FreeFrame deletes it. The
// count stops at 0 when a page releases once too often.
ULONG CKwFramePageSite::Release() {
    if (count > 0) --count;
    return ULONG(count);
}
HRESULT CKwFramePageSite::OnStatusChange(DWORD) {
    return S_OK;
}
HRESULT CKwFramePageSite::GetLocaleID(LCID* locale) {
    if (!locale) return E_POINTER;
    *locale = 0x400;
    return S_OK;
}
HRESULT CKwFramePageSite::GetPageContainer(IUnknown** container) {
    if (container) *container = nullptr;
    return S_FALSE;
}
// S_FALSE tells the page that its site did not handle the key.
HRESULT CKwFramePageSite::TranslateAccelerator(MSG*) {
    return S_FALSE;
}

namespace kwfio {

// An empty text is taken as a missing entry. The result is read without a null test, so
// KernelString has to return a string for every id.
const char* FrameText(UINT id, const char* fallback) {
    const char* t = kwf::KernelString(id);
    return *t ? t : fallback;
}

HKWLANG FrameLang() {
    if (HKWLANG lang = kwf::KernelLang()) return lang;
    // Before kernel start-up (and in programs that carry the kernel code) the module's own
    // resources serve; the handle is kept for the process.
    static HKWLANG const own = [] {
        // Runs once per process: a failed open is kept as null and not tried again.
        HKWLANG h = nullptr;
        return SUCCEEDED(KwLang_Open(&h, kwf::KernelModule(), 0, 0)) ? h : nullptr;
    }();
    return own;
}

// Returns a pointer into text itself, so it lives no longer than the argument; null gives an empty
// literal. A text of two backslashes and Draft gives Draft.
const char* TemplateNameOf(const char* text) {
    while (text && *text == '\\') ++text;
    return text ? text : "";
}

// The order of the tests picks the message when several fit: a built-in template that carries the
// untitled text is refused with the untitled message.
UINT CheckSaveName(IKwRenderFileClass* renderer, const char* name) {
    name = TemplateNameOf(name);
    if (std::strcmp(name, ProjectDefault()) == 0) return KWFIO_MSG_SAVE_PROJECT_DEFAULT;
    if (std::strcmp(name, Untitled()) == 0) return KWFIO_MSG_SAVE_UNTITLED;
    if (IsBuiltinName(renderer, name)) return KWFIO_MSG_SAVE_BUILTIN;
    if (IsBlank(name)) return KWFIO_MSG_SAVE_NO_NAME;
    return 0;
}

// The untitled name and the built-in names share one message here. A blank name is not refused.
UINT CheckDeleteName(IKwRenderFileClass* renderer, const char* name) {
    name = TemplateNameOf(name);
    if (std::strcmp(name, ProjectDefault()) == 0) return KWFIO_MSG_DELETE_PROJECT_DEFAULT;
    if (std::strcmp(name, Untitled()) == 0 || IsBuiltinName(renderer, name)) return KWFIO_MSG_DELETE_BUILTIN;
    return 0;
}

// Unlike CheckSaveName, this lets the untitled name pass.
bool IsReservedForOk(IKwRenderFileClass* renderer, const char* name) {
    name = TemplateNameOf(name);
    return std::strcmp(name, ProjectDefault()) == 0 || IsBuiltinName(renderer, name) || IsBlank(name);
}

// out needs 32 bytes: the cut form takes 28 bytes, three dots and the terminator. A null title
// leaves an empty text.
void TabTitle(const WCHAR* title, char* out) {
    out[0] = 0;
    if (!title) return;
    const int n = KwWideLength(title);
    WCHAR cut[32];
    // A title of 40 plain letters becomes its first 28 and three dots, while one of 31 letters is
    // copied whole below.
    if (n >= 32) {
        for (int i = 0; i < 28; ++i) cut[i] = title[i];
        cut[28] = 0;
        char head[120] = {};
        KwWideToMultiByte(head, cut, sizeof(head));
        // 28 characters of at most three bytes end by byte 84, so the terminator goes there.
        head[28 * 3] = 0;
        KwStrCopyN(out, head, 29);
        KwStrCat(out, "...");
        return;
    }
    char full[120] = {};
    KwWideToMultiByte(full, title, sizeof(full));
    KwStrCopyN(out, full, 32);
}

// Loads once per frame; later calls return the first call's count, even when that was 0. A failing
// page ends the loading but keeps the pages before it, so the loaded ones fill the array from 0
// without gaps.
DWORD LoadFramePages(tKWFRAME* frame) {
    if (frame->pagesTried) return frame->pagesLoaded;
    frame->pagesTried = TRUE;
    const DWORD fromProvider = frame->provider ? frame->provider->GetPageCount(frame->renderer) : 0;
    const DWORD fromRenderer = frame->renderer->GetPageCount();
    const DWORD total = fromProvider + fromRenderer;
    // The second test catches a sum that wrapped around: 0xFFFFFFFF provider pages and 2 renderer
    // pages would give 1.
    if (!total || total < fromProvider) return 0;
    frame->pages = AllocZeroed<tKWFRAMEPAGE>(SIZE_T(total) * sizeof(tKWFRAMEPAGE));
    if (!frame->pages) return 0;
    // 0 is a valid page number, so the zero fill cannot mark an empty slot; -1 does.
    for (DWORD i = 0; i < total; ++i) frame->pages[i].number = -1;
    for (DWORD i = 0; i < total; ++i) {
        tKWFRAMEPAGE& rec = frame->pages[i];
        // With 2 provider pages and 3 renderer pages, i = 2 asks the renderer for its page 0.
        const bool renderer = i >= fromProvider;
        IUnknown* made = nullptr;
        HRESULT hr = renderer ? frame->renderer->GetPage(i - fromProvider, &made)
                              : frame->provider->GetPage(frame->renderer, i, &made);
        IPropertyPage* page = nullptr;
        if (SUCCEEDED(hr) && made) hr = made->QueryInterface(IID_IPropertyPage, reinterpret_cast<void**>(&page));
        // page holds its own reference from QueryInterface, so the first pointer can go on success
        // and failure alike.
        if (made) made->Release();
        if (FAILED(hr) || !page) break;
        // Renderer pages are property pages with the render operations behind the standard ones.
        if (renderer)
            static_cast<IKwRenderPropertyPage*>(page)->SetRenderContext(
                frame->context[0], frame->context[1], frame->context[2], frame->context[3], frame->context5);
        IUnknown* objects[1] = {renderer ? frame->object : frame->providerObject};
        rec.info.cb = sizeof(PROPPAGEINFO);
        // The page gets its site and object before it is asked for its size and title. If any step
        // fails, the page is detached again and the strings it may have returned are freed.
        if (FAILED(page->SetPageSite(frame->site)) || FAILED(page->SetObjects(1, objects)) ||
            FAILED(page->GetPageInfo(&rec.info))) {
            page->SetObjects(0, nullptr);
            page->SetPageSite(nullptr);
            page->Release();
            CoTaskMemFree(rec.info.pszTitle);
            CoTaskMemFree(rec.info.pszDocString);
            CoTaskMemFree(rec.info.pszHelpFile);
            // Clears the freed string pointers from the record, which stays in the array.
            rec.info = PROPPAGEINFO{};
            break;
        }
        rec.page = page;
        rec.number = int(i);
        rec.fromRenderer = renderer ? 1 : 0;
        // Width and height grow separately, so the result may combine the width of one page with
        // the height of another.
        if (rec.info.size.cx > frame->largestPage.cx) frame->largestPage.cx = rec.info.size.cx;
        if (rec.info.size.cy > frame->largestPage.cy) frame->largestPage.cy = rec.info.size.cy;
        frame->pagesLoaded = i + 1;
    }
    // Counts the pages that loaded, which may be fewer than the provider and renderer announced.
    frame->pageCount = frame->pagesLoaded;
    return frame->pagesLoaded;
}

// A second call finds no array and does nothing, so both the closing dialog and
// KwPropPage_CreateFrame may call it. pagesTried stays set, so the pages are not loaded again
// afterwards.
void ReleaseFramePages(tKWFRAME* frame) {
    if (!frame->pages) return;
    for (DWORD i = 0; i < frame->pagesLoaded; ++i) {
        tKWFRAMEPAGE& rec = frame->pages[i];
        if (!rec.page) continue;
        // An active page is deactivated while it still has its site.
        if (rec.activated) rec.page->Deactivate();
        rec.page->SetPageSite(nullptr);
        rec.page->Release();
        CoTaskMemFree(rec.info.pszTitle);
        CoTaskMemFree(rec.info.pszDocString);
        CoTaskMemFree(rec.info.pszHelpFile);
    }
    GlobalFree(frame->pages);
    frame->pages = nullptr;
    frame->pagesLoaded = frame->pageCount = 0;
}

}  // namespace kwfio

// Looks at the renderer's pages alone. A template provider's pages do not count, so a renderer
// without pages gets its own settings dialog even when a provider is given.
BOOL KwPropPage_HasPages(IUnknown* object) {
    if (!object) return FALSE;
    IKwRenderFileClass* renderer = nullptr;
    if (FAILED(object->QueryInterface(IID_IKwRenderFileClass, reinterpret_cast<void**>(&renderer))) || !renderer)
        return FALSE;
    const BOOL has = renderer->GetPageCount() > 0 ? TRUE : FALSE;
    renderer->Release();
    return has;
}

// templateIndex is read as the starting template and written on return. The result is S_OK for OK,
// S_FALSE for cancel, KWFIO_E_NOWINDOW when the dialog could not be shown, or the error that
// stopped the set-up.
HRESULT KwPropPage_CreateFrame(IUnknown* object, IKwFileIOManager* manager, DWORD rendererIndex, HWND owner,
                               DWORD* templateIndex, DWORD c1, DWORD c2, DWORD c3, DWORD c4, DWORD s1, DWORD s2,
                               DWORD c5, IUnknown* provider) {
    if (!object || !manager || !templateIndex) return E_POINTER;
    auto* frame = AllocZeroed<tKWFRAME>(sizeof(tKWFRAME));
    if (!frame) return E_OUTOFMEMORY;
    // Object and manager are stored without AddRef; the caller has to keep both until this call
    // returns.
    frame->object = object;
    frame->manager = manager;
    frame->rendererIndex = rendererIndex;
    frame->owner = owner;
    // Two copies: current is what OK returns, initial is what a cancel goes back to.
    frame->current = frame->initial = *templateIndex;
    frame->context[0] = c1;
    frame->context[1] = c2;
    frame->context[2] = c3;
    frame->context[3] = c4;
    frame->stored[0] = s1;
    frame->stored[1] = s2;
    frame->context5 = c5;
    if (FAILED(object->QueryInterface(IID_IKwRenderFileClass, reinterpret_cast<void**>(&frame->renderer))) ||
        !frame->renderer) {
        frame->renderer = nullptr;
        FreeFrame(frame);
        return E_NOINTERFACE;
    }
    if (provider) {
        if (HRESULT hr = SetUpProvider(frame, provider); FAILED(hr)) {
            FreeFrame(frame);
            return hr;
        }
    }
    frame->site = new (std::nothrow) CKwFramePageSite;
    if (!frame->site) {
        FreeFrame(frame);
        return E_OUTOFMEMORY;
    }
    frame->site->frame = frame;
    const INT_PTR answer = KwDialogBoxParam(kwfio::FrameLang(), MAKEINTRESOURCEA(KWFIO_DLG_TEMPLATE_FRAME), owner,
                                            kwfio::FrameDialogProc, reinterpret_cast<LPARAM>(frame));
    // A dialog that could not be shown is reported as such, never as a cancel.
    const HRESULT result = answer == IDOK ? S_OK : answer == -1 ? KWFIO_E_NOWINDOW : S_FALSE;
    const DWORD chosen = answer == IDOK ? frame->current : frame->initial;
    *templateIndex = chosen;
    // Also runs after a cancel, to put the renderer back on the template it started with. Its
    // result does not change the answer.
    manager->SelectTemplate(rendererIndex, chosen);
    kwfio::ReleaseFramePages(frame);  // normally done as the dialog closed
    FreeFrame(frame);
    return result;
}

HRESULT CKwFileIOManager::EditTemplate(DWORD rendererIndex, HWND parent, DWORD* templateIndex, DWORD c1, DWORD c2,
                                       DWORD c3, DWORD c4, DWORD s1, DWORD s2, DWORD c5, IUnknown* provider) {
    IKwRenderFileClass* renderer = nullptr;
    // The renderer reference taken here is kept until the dialog has closed.
    if (HRESULT hr = CreateRendererById(&renderer, rendererIndex); FAILED(hr)) return hr;
    IUnknown* unknown = nullptr;
    HRESULT hr = renderer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (SUCCEEDED(hr)) {
        // The renderer's own dialog receives just the parent and the template index; the context
        // values and the provider serve the frame alone.
        if (!KwPropPage_HasPages(unknown))
            hr = renderer->ShowSettingsDialog(parent, templateIndex);
        else
            hr = KwPropPage_CreateFrame(unknown, this, rendererIndex, parent, templateIndex, c1, c2, c3, c4, s1, s2, c5,
                                        provider);
        unknown->Release();
    }
    renderer->Release();
    return hr;
}
