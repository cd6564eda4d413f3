// Owner: the publishing component's page view. Thread: the UI thread the pages run on. Load:
// a call per page action.
#include "netshared/webexternal.h"

#include <string.h>

#include <string>

#include "netshared/kwlog.h"
#include "platform/dialog.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

// The conversion runs twice, once with no buffer to learn the byte count and once to fill a string
// of that size. A null, empty or unconvertible text comes back as an empty string, so callers can
// use c_str() without a check.
std::string Ansi(BSTR text) {
    if (!text) return std::string();
    const int length = static_cast<int>(SysStringLen(text));
    if (length == 0) return std::string();
    const int need = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    if (need <= 0) return std::string();
    std::string out(static_cast<size_t>(need), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, &out[0], need, nullptr, nullptr);
    // A BSTR may carry embedded NULs: the name ends at the first.
    out.resize(strlen(out.c_str()));
    return out;
}

// Lives by its reference count: it starts with the creator's one reference and deletes itself when
// Release brings the count to zero.
class PublishBrowserExternal final : public IKwWebBrowserExternal {
public:
    explicit PublishBrowserExternal(IPublishExternalSite* site) : site_(site) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IKwWebBrowserExternal) {
            *out = static_cast<IKwWebBrowserExternal*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

    // The page gets S_OK whatever happens here. With no current provider nothing is recorded, and
    // the page's password is dropped in favour of kPublishNoPassword.
    HRESULT STDMETHODCALLTYPE AccountCreated(BSTR userName, BSTR /*password*/) override {
        PublishProvider* p = site_->CurrentProvider();
        if (!p) return S_OK;
        const std::string name = Ansi(userName);
        // The add comes first because the password is set by account name; a failed add skips both
        // the password and the usage report.
        if (SUCCEEDED(PublishProvider_AddAccount(p, name.c_str()))) {
            PublishProvider_SetAccountPassword(p, name.c_str(), kPublishNoPassword);
            site_->ReportAccountCreated(*p);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnOK() override { return End(IDOK); }
    HRESULT STDMETHODCALLTYPE OnCancel() override { return End(IDCANCEL); }
    HRESULT STDMETHODCALLTYPE SetCurrentAccount(BSTR userName) override {
        PublishProvider* p = site_->CurrentProvider();
        const std::string name = Ansi(userName);
        // A missing provider is turned into E_FAIL so that it takes the same logging path as a
        // failed call; the page still gets S_OK.
        const HRESULT hr = p ? PublishProvider_SetCurrentAccount(p, name.c_str()) : E_FAIL;
        if (FAILED(hr)) {
            KWNETLOG(KWLOG_ERR, "SetCurrentAccount() could not set user '%s' for provider '%s' hr=%x", name.c_str(),
                     p ? p->longName.c_str() : "", static_cast<unsigned>(hr));
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteAccount(BSTR userName) override {
        PublishProvider* p = site_->CurrentProvider();
        const std::string name = Ansi(userName);
        const HRESULT hr = p ? PublishProvider_DeleteAccount(p, name.c_str()) : E_FAIL;
        if (FAILED(hr)) {
            KWNETLOG(KWLOG_ERR, "DeleteAccount() could not delete user '%s' for provider '%s' hr=%x", name.c_str(),
                     p ? p->longName.c_str() : "", static_cast<unsigned>(hr));
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EmailURL(BSTR url, BSTR to, BSTR subject, BSTR message) override {
        // These strings must stay alive until ShowEmailWizard returns, since it is handed pointers
        // into them.
        const std::string u = Ansi(url), t = Ansi(to), s = Ansi(subject), m = Ansi(message);
        const HRESULT hr = site_->ShowEmailWizard(site_->OpenDialog(), u.c_str(), t.c_str(), s.c_str(), m.c_str());
        if (FAILED(hr)) {
            KWNETLOG(KWLOG_ERR,
                     "EmailURL() - ShowEmailWizard() URL:'%s' To:'%s' Subject:'%s' Message:'%s' failed hr=%x",
                     u.c_str(), t.c_str(), s.c_str(), m.c_str(), static_cast<unsigned>(hr));
        }
        // Unlike the account calls, this one passes its failure back to the caller.
        return hr;
    }

private:
    // Private, so that code outside the class can neither delete the object nor put one on the
    // stack; Release does the deleting.
    ~PublishBrowserExternal() = default;

    // Both OnOK and OnCancel end here, differing in the result the dialog closes with. With no
    // dialog open the call does nothing and still answers S_OK.
    HRESULT End(INT_PTR result) {
        HWND dialog = site_->OpenDialog();
        if (dialog) EndDialog(dialog, result);
        return S_OK;
    }

    // Borrowed, not owned: the site must outlive this object.
    IPublishExternalSite* site_;
    // Starts at 1, which is why the create function hands the object out without an AddRef.
    volatile LONG refs_ = 1;
};

}  // namespace

HRESULT PublishBrowserExternal_Create(IPublishExternalSite* site, IKwWebBrowserExternal** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!site) return E_INVALIDARG;
    *out = new PublishBrowserExternal(site);
    return S_OK;
}

HRESULT PublishBrowserExternal_Invoke(IKwWebBrowserExternal* external, LONG dispId, const VARIANT* args, UINT count) {
    if (!external) return E_POINTER;
    // Argument counts indexed by dispatch id; slot 0 is a filler because ids start at 1. For
    // example, id 6 (EmailURL) needs 4 arguments. The range check below must come before the
    // lookup.
    static const UINT kArgs[] = {0, 2, 0, 0, 1, 1, 4};
    if (dispId < 1 || dispId > 6) return KWNET_DISP_E_MEMBERNOTFOUND;
    if (count != kArgs[dispId] || (count && !args)) return KWNET_DISP_E_BADPARAMCOUNT;
    // Four slots match the largest count in kArgs. Slots that are not filled stay null, which
    // SysFreeString accepts.
    BSTR text[4] = {};
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count && SUCCEEDED(hr); ++i) {
        VARIANT v;
        VariantInit(&v);
        hr = VariantChangeType(&v, &args[i], 0, VT_BSTR);
        // The converted string passes from the variant to text[i], so the variant is not cleared:
        // that would free the string before the call uses it.
        if (SUCCEEDED(hr)) text[i] = V_BSTR(&v);
    }
    if (SUCCEEDED(hr)) {
        switch (dispId) {
            case 1:
                hr = external->AccountCreated(text[0], text[1]);
                break;
            case 2:
                hr = external->OnOK();
                break;
            case 3:
                hr = external->OnCancel();
                break;
            case 4:
                hr = external->SetCurrentAccount(text[0]);
                break;
            case 5:
                hr = external->DeleteAccount(text[0]);
                break;
            // The range check above leaves id 6 as the one value that reaches this case.
            default:
                hr = external->EmailURL(text[0], text[1], text[2], text[3]);
                break;
        }
    }
    // Runs after a failed conversion too, releasing the strings converted before it. The called
    // methods therefore only borrow their arguments.
    for (BSTR b : text) SysFreeString(b);
    return hr;
}
