// The site our windows give a hosted property page: the user's default locale, no page
// container and no accelerators of the site's own. Header only.
#pragma once

#include <new>

#include "kernel/foundation/comobject.h"
#include "platform/proppage.h"

// The plain answers, over any IPropertyPageSite base (a counted object or one with a lifetime
// of its own).
template <class Base>
class KwPageSiteAnswers : public Base {
public:
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override {
        if (!locale) return E_POINTER;
        *locale = 0x400;  // the user's default
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override {
        if (container) *container = nullptr;
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }
};

// A counted site that hands the page's status changes to its host's callback (none: ignored).
class KwPageSite final : public KwPageSiteAnswers<KwComObject<IPropertyPageSite>> {
public:
    using StatusCallback = void (*)(void* data, DWORD flags);
    KwPageSite(StatusCallback onStatus, void* data) : onStatus_(onStatus), data_(data) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return Answer(iid, out, IID_IPropertyPageSite);
    }
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override {
        if (onStatus_) onStatus_(data_, flags);
        return S_OK;
    }

private:
    StatusCallback onStatus_;
    void* data_;
};

// A new site holding one reference for the caller; null when out of memory.
inline IPropertyPageSite* KwPageSite_Create(KwPageSite::StatusCallback onStatus, void* data) {
    auto* site = new (std::nothrow) KwPageSite(onStatus, data);
    if (site) site->AddRef();
    return site;
}
