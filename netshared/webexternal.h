// The publishing pages' external object: what the providers' setup and publish pages call
// (by dispatch id 1 to 6) to report a new account, choose or delete one, end the wizard or
// hand the user a prepared e-mail. PublishBrowserExternal answers these calls against the
// component through the site it is given.
#pragma once

#include "netshared/publishaccounts.h"
#include "platform/com.h"
#include "platform/oleauto.h"
#include "platform/window.h"

DEFINE_GUID(IID_IKwWebBrowserExternal, 0x23EC9A73, 0xBE92, 0x4379, 0xBB, 0x96, 0x36, 0xFB, 0x5B, 0xC3, 0x8F, 0xF5);

struct IKwWebBrowserExternal : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AccountCreated(BSTR userName, BSTR password) = 0;             // dispatch id 1
    virtual HRESULT STDMETHODCALLTYPE OnOK() = 0;                                                   // 2
    virtual HRESULT STDMETHODCALLTYPE OnCancel() = 0;                                               // 3
    virtual HRESULT STDMETHODCALLTYPE SetCurrentAccount(BSTR userName) = 0;                         // 4
    virtual HRESULT STDMETHODCALLTYPE DeleteAccount(BSTR userName) = 0;                             // 5
    virtual HRESULT STDMETHODCALLTYPE EmailURL(BSTR url, BSTR to, BSTR subject, BSTR message) = 0;  // 6
};

// The password an account created from a page is given: the page's password is not kept.
constexpr const char* kPublishNoPassword = "NO PASSWORD";

// What the external object needs from the component that owns it.
struct IPublishExternalSite {
    // The current provider, or null.
    virtual PublishProvider* CurrentProvider() = 0;
    // The wizard dialog that is open, or null.
    virtual HWND OpenDialog() = 0;
    // Records an account creation in the usage report.
    virtual void ReportAccountCreated(const PublishProvider& provider) = 0;
    virtual HRESULT ShowEmailWizard(HWND parent, const char* url, const char* to, const char* subject,
                                    const char* message) = 0;

protected:
    ~IPublishExternalSite() = default;
};

// Creates the external object (one reference) over a site that outlives it.
HRESULT PublishBrowserExternal_Create(IPublishExternalSite* site, IKwWebBrowserExternal** out);

constexpr HRESULT KWNET_DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT KWNET_DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);

// A page's call by dispatch id (1 to 6) with its arguments in call order, each converted to
// text; KWNET_DISP_E_MEMBERNOTFOUND for another id, KWNET_DISP_E_BADPARAMCOUNT for a wrong count.
HRESULT PublishBrowserExternal_Invoke(IKwWebBrowserExternal* external, LONG dispId, const VARIANT* args, UINT count);
