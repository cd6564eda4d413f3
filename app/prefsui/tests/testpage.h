// A hosted property page for the Preferences tests: a page of a given size and title that logs
// what its host asks and shows one static as its content.
#pragma once

#include <string>
#include <vector>

#include "kernel/foundation/comobject.h"
#include "platform/com.h"
#include "platform/proppage.h"
#include "platform/window.h"

namespace prefstest {

// Stands in for a method the tests do not need. The argument is the method's name with its
// parameter list.
#define NOT_USED(sig) \
    HRESULT STDMETHODCALLTYPE sig override { return E_NOTIMPL; }

class TestPage final : public KwComObject<IPropertyPage> {
public:
    // Takes a reference for the test that owns the page, so the host's releases cannot bring the
    // count to zero while the page is a member of a fixture.
    explicit TestPage(SIZE size, const char* title = "") : size_(size), title_(title) { AddRef(); }
    std::vector<std::string> calls;
    IPropertyPageSite* site = nullptr;
    HWND window = nullptr;
    int applies = 0;
    bool dirty = false;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPage);
    }
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* s) override {
        calls.push_back(s ? "site" : "no site");
        // The new site is referenced before the old one is released, so setting the same site
        // again cannot free it in between.
        if (s) s->AddRef();
        if (site) site->Release();
        site = s;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        calls.push_back("activate");
        // Without WS_VISIBLE the window stays hidden until the host calls Show. The rectangle's
        // edges become a size: 2, 2 to 298, 148 gives 296 by 146.
        window = CreateWindowExA(0, "STATIC", "hosted", WS_CHILD, rect->left, rect->top, rect->right - rect->left,
                                 rect->bottom - rect->top, parent, nullptr, nullptr, nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        calls.push_back("deactivate");
        if (window) DestroyWindow(window);
        // Tests read a null window as "not active", and a second Deactivate then destroys nothing.
        window = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        info->size = size_;
        // The caller frees the title with CoTaskMemFree, so it must come from that allocator. The
        // loop runs to size() inclusive to copy the terminator.
        auto* title = static_cast<OLECHAR*>(CoTaskMemAlloc((title_.size() + 1) * sizeof(OLECHAR)));
        for (size_t i = 0; i <= title_.size(); ++i) title[i] = static_cast<OLECHAR>(title_.c_str()[i]);
        info->pszTitle = title;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown**) override {
        calls.push_back(count ? "objects" : "no objects");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Show(UINT command) override {
        if (window) ShowWindow(window, static_cast<int>(command));
        return S_OK;
    }
    NOT_USED(Move(LPCRECT))
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return dirty ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override {
        // Just counts: dirty stays as the test set it.
        ++applies;
        return S_OK;
    }
    NOT_USED(Help(LPCOLESTR))
    NOT_USED(TranslateAccelerator(MSG*))

private:
    SIZE size_;
    std::string title_;
};

}  // namespace prefstest
