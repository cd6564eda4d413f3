// The publishing component's one object (IKwPublish and the pages' external object), its
// class factory, the provider refresh before each wizard, and the e-mail request.
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <atomic>
#include <new>
#include <string>

#include "kernel/foundation/metric.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "kernel/plugins/comhelpers.h"
#include "kwpublish/ikwpublish.h"
#include "kwpublish/mail.h"
#include "kwpublish/publish.h"
#include "kwpublish/pubstats.h"
#include "kwpublish/uploaddlg.h"
#include "netshared/kwinternet.h"
#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "platform/clock.h"
#include "platform/dialog.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/wininet.h"

namespace {

// Implements the publishing object and hands it out through a static class factory. Init opens the
// machine key, keeps the host's settings handle and loads the providers. The publish and setup
// wizards and the media restrictions request then refresh the provider list if it is due, reload
// the accounts and work on the provider at the current index. The object is also the site behind
// the pages' external object. Provider pointers point into the object's own list, so they last
// only until it is reloaded, trimmed or cleared.
std::atomic<LONG> g_objects{0};
// LockServer's count: the host can keep the library loaded while no object exists.
std::atomic<LONG> g_locks{0};

// Converts to UTF-8 in two calls, one to measure and one to write. max counts the terminator, as a
// buffer size would, so 101 keeps at most 100 bytes; null gives an empty string.
std::string Narrow(LPCWSTR text, size_t max = 260) {
    if (!text) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    if (out.size() >= max) out.resize(max - 1);
    return out;
}

// One text output of the getters: the size always receives what is needed; a null buffer or
// one too small gives 0x8004E03C.
HRESULT CopyOut(const std::string& text, LPWSTR buffer, DWORD* size) {
    // The measured size includes the terminator: "abc" needs 4. If the conversion cannot measure
    // the text, 1 is asked for, room for an empty string.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    const DWORD need = wide > 0 ? static_cast<DWORD>(wide) : 1;
    // The caller's capacity has to be read before the same variable receives the needed size.
    const DWORD have = *size;
    *size = need;
    if (!buffer || have < need) return KWNET_E_BUFFERSMALL;
    if (MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, buffer, static_cast<int>(have)) <= 0) buffer[0] = 0;
    return S_OK;
}

// Goes through the input once and appends to a separate string, so the '&' of an inserted entity
// is not escaped again.
std::string XmlEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out.push_back(c);
    }
    return out;
}

// Created with one reference, which the creator gives back. The constructor passes the object to
// its external object as the site, and the destructor releases that external object after the rest
// of the state is gone.
class CKwPublish final : public IKwPublish, public IPublishExternalSite {
public:
    CKwPublish() {
        ++g_objects;
        PublishBrowserExternal_Create(this, &external_);
    }
    ~CKwPublish() {
        FreeState();
        if (external_) external_->Release();
        --g_objects;
    }

    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // IUnknown and IKwPublish answer with the same pointer, as COM's identity rule asks; the
        // cast also settles which base is meant.
        if (riid == IID_IUnknown || riid == IID_IKwPublish) {
            *out = static_cast<IKwPublish*>(this);
            AddRef();
            return S_OK;
        }
        // The external object is a separate object, so its own QueryInterface fills out and does
        // the counting.
        if (riid == IID_IKwWebBrowserExternal && external_) return external_->QueryInterface(riid, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG Release() override {
        // The count is kept in a local because refs_ no longer exists after the delete.
        const LONG n = --refs_;
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

    HRESULT Init(LPCWSTR hive, void* baseMetric, LPCWSTR identity, DWORD appId) override {
        if (initialised_) return KWPUBLISH_E_NOTINIT;
        KwMsgBoxSetAppData(Publish_Module(), nullptr, "Vantorel Publisher");
        const std::string hiveA = Narrow(hive);
        // Null is tested separately because Narrow turns it into an empty string, and an empty
        // subkey name would open HKEY_LOCAL_MACHINE itself.
        if (!hive || RegOpenKeyExA(HKEY_LOCAL_MACHINE, hiveA.c_str(), 0, KEY_READ, &machineKey_) != ERROR_SUCCESS) {
            // Null tells FreeState and the registry readers below that there is no key to use.
            machineKey_ = nullptr;
            return E_INVALIDARG;
        }
        // The handle stays the host's: it is kept for the object's lifetime, and FreeState does
        // not close it.
        settings_ = static_cast<HKWMETRIC>(baseMetric);
        char logPath[MAX_PATH] = "";
        if (KwGetMetricStringEx(settings_, kPubSetLogPath, logPath, sizeof logPath, nullptr, FALSE) > 0 &&
            SUCCEEDED(NetLog()->Open(logPath, KWLOG_COMPONENT_FLAGS, KWLOG_COMPONENT_MAXSIZE)))
            KWNETLOG(KWLOG_INFO, "*** Publishing Component Started ***");
        // The machine key is open by now, so failures from here on go through FreeState, which
        // closes it and leaves the object ready for another Init.
        if (!identity) {
            FreeState();
            return E_INVALIDARG;
        }
        identity_ = Narrow(identity, 101);
        appId_ = appId;
        const HRESULT hr = PublishProviderList_Load(settings_, &providers_, nullptr);
        if (FAILED(hr)) {
            FreeState();
            return hr;
        }
        // Without a report: a provider whose accounts cannot be read drops out of the list and
        // does not make Init fail.
        LoadAllAccounts(false);
        // Set last, because the other methods take this flag as proof that the settings, the
        // identity and the provider list are in place.
        initialised_ = true;
        return S_OK;
    }
    HRESULT ReadConfiguration(IUnknown*) override { return E_NOTIMPL; }
    HRESULT WriteConfiguration(IUnknown*) override { return E_NOTIMPL; }

    HRESULT GetCurrentProviderInfo(LPWSTR name, DWORD* cchName, LPWSTR tbNormal, DWORD* cchTbNormal, LPWSTR tbHot,
                                   DWORD* cchTbHot, LPWSTR tbDisabled, DWORD* cchTbDisabled, LPWSTR normal,
                                   DWORD* cchNormal) override {
        if (!initialised_) return KWPUBLISH_E_NOTINIT;
        PublishProvider* p = CurrentProvider();
        if (!p) return KWPUBLISH_E_NOPROVIDER;
        HRESULT hr = S_OK;
        // The table refers to the provider's strings without copying them, which holds because
        // nothing changes the list during this call.
        const struct {
            const std::string& text;
            LPWSTR buffer;
            DWORD* size;
        } outs[] = {{p->longName, name, cchName},
                    {p->toolbarNormal, tbNormal, cchTbNormal},
                    {p->toolbarHot, tbHot, cchTbHot},
                    {p->toolbarDisabled, tbDisabled, cchTbDisabled},
                    {p->bannerBitmap, normal, cchNormal}};
        for (const auto& o : outs) {
            // The loop goes on after a short buffer, so one call reports the needed size of every
            // text that was asked for.
            if (o.size && FAILED(CopyOut(o.text, o.buffer, o.size))) hr = KWNET_E_BUFFERSMALL;
        }
        return hr;
    }

    HRESULT GetCurrentAccountInfo(LPWSTR name, DWORD* cchName, LPWSTR password, DWORD* cchPassword) override {
        if (!initialised_) return KWPUBLISH_E_NOTINIT;
        PublishProvider* p = CurrentProvider();
        if (!p) return KWPUBLISH_E_NOPROVIDER;
        const char* account = PublishProvider_CurrentAccountName(*p);
        if (!account) return KWPUBLISH_E_NOACCOUNT;
        HRESULT hr = S_OK;
        if (cchName && FAILED(CopyOut(account, name, cchName))) hr = KWNET_E_BUFFERSMALL;
        // An account without a stored password yields an empty text, for which the size comes back
        // as 1.
        const char* pw = PublishProvider_AccountPassword(*p, account);
        if (cchPassword && FAILED(CopyOut(pw ? pw : "", password, cchPassword))) hr = KWNET_E_BUFFERSMALL;
        return hr;
    }

    HRESULT GetCurrentAccountMediaRestrictions(HWND parent, DWORD* count, BYTE** bytes) override {
        if (!initialised_) return KWPUBLISH_E_NOTINIT;
        if (!count || !bytes) return E_INVALIDARG;
        *count = 0;
        *bytes = nullptr;
        if (InternetAttemptConnect(0) != ERROR_SUCCESS) return KWNET_E_NOCONNECTION;
        // The order matters: the refresh may replace the list and the reload may fail, so the
        // provider pointer is taken only after both.
        Refresh(parent);
        HRESULT hr = LoadAllAccounts(true);
        if (FAILED(hr)) return hr;
        PublishProvider* p = CurrentProvider();
        if (!p) return KWPUBLISH_E_NOPROVIDER;
        DWORD xmlSize = 0;
        BYTE* xml = nullptr;
        if (SUCCEEDED(LoadConfigMgr())) {
            IKwConfigMgr* mgr = nullptr;
            hr = KwDllCreateInstance(configMgr_, CLSID_KwConfigMgr, nullptr, IID_IKwConfigMgr,
                                     reinterpret_cast<void**>(&mgr));
            if (FAILED(hr)) return hr;
            std::u16string user;
            if (const char* account = PublishProvider_CurrentAccountName(*p)) {
                user.resize(strlen(account) + 1);
                MultiByteToWideChar(CP_UTF8, 0, account, -1, user.data(), static_cast<int>(user.size()));
            }
            // The account name goes in as UTF-16, or as null when the provider has no current
            // account.
            hr = mgr->GetXMLVersionData(user.empty() ? nullptr : user.c_str(), appId_, 1, &xmlSize, &xml);
            mgr->Release();
            if (FAILED(hr)) return hr;
        } else {
            // The configuration manager is an outside component that may be missing: the
            // version document then names the product alone.
            const std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><configinfo><product id=\"" +
                                    std::to_string(appId_) + "\">" + XmlEscape(identity_) + "</product></configinfo>";
            // Taken from the COM allocator because one CoTaskMemFree below releases the document
            // of either branch. The size is the plain byte count, without a terminator.
            xml = static_cast<BYTE*>(CoTaskMemAlloc(doc.size()));
            if (!xml) return E_OUTOFMEMORY;
            memcpy(xml, doc.data(), doc.size());
            xmlSize = static_cast<DWORD>(doc.size());
        }
        char url[INTERNET_MAX_URL_LENGTH + 64];
        // The version numbers are those of InitVersionInfo, or zeros if the host has not called
        // it.
        snprintf(url, sizeof url, "%s?VerMajor=%d&VerMinor=%d&VerBuild=%d", p->mediaRestrictionsUrl.c_str(),
                 version_[0], version_[1], version_[2]);
        CKwInet* inet = new CKwInet();
        hr = inet->Open("KwPublish");
        if (SUCCEEDED(hr)) hr = inet->SetLimits(KWINET_LIMITS_LIST);
        if (SUCCEEDED(hr)) hr = inet->Post(url, "text/xml", "Content-Type: text/xml\r\n", xml, xmlSize, nullptr);
        CoTaskMemFree(xml);
        // A quick answer shows no dialog: only a request still running after the first wait brings
        // up the wait dialog with the provider's name.
        if (hr == KWNET_S_QUEUED && inet->WaitForCompletion(2500) != S_OK) {
            char text[512];
            snprintf(text, sizeof text, Publish_Text(213).c_str(), p->longName.c_str());
            if (RequestWaitDlg_Run(parent, text, inet) != IDOK) {
                // The user gave up, but the request gets one more bounded wait to finish before
                // the object is released.
                inet->WaitForCompletion(30000);
                inet->Release();
                return KWNET_E_CANCELLED;
            }
        }
        // Two codes are at work: hr tells whether a result could be fetched, result tells how the
        // request itself ended. Each branch below folds them into the one code the host sees.
        HRESULT result = E_FAIL;
        CKwHttpResponse* resp = nullptr;
        if (SUCCEEDED(hr)) hr = inet->GetResult(&result, &resp);
        if (SUCCEEDED(hr) && (result == KWNET_E_REDIRECT || result == KWNET_E_TOOLARGE)) {
            // The provider answered, but not in a way that may be taken: not "no connection".
            KWNETLOG(KWLOG_ERR, "Media restrictions refused hr=0x%x", static_cast<unsigned>(result));
            hr = result;
        } else if (FAILED(hr) || !resp) {
            KWNETLOG(KWLOG_ERR, "Could not get http request result hr=0x%x", static_cast<unsigned>(hr));
            hr = KWNET_E_BADLIST;
        } else if (FAILED(result) || resp->statusCode < 200 || resp->statusCode > 299) {
            hr = KWNET_E_NOCONNECTION;
        } else {
            // An empty body still allocates one byte, so success comes with a non-null pointer and
            // a count of 0.
            DWORD length = 0;
            const BYTE* body = resp->GetBody(&length);
            *bytes = static_cast<BYTE*>(CoTaskMemAlloc(length ? length : 1));
            if (!*bytes) {
                hr = E_OUTOFMEMORY;
            } else {
                if (body && length) memcpy(*bytes, body, length);
                *count = length;
                hr = S_OK;
            }
        }
        if (resp) resp->Release();
        inet->Release();
        return hr;
    }

    HRESULT ShowPublishWizard(HWND parent, LPCWSTR file, LPCWSTR metadata) override {
        if (!initialised_) return KWPUBLISH_E_NOTINIT;
        if (!IsWindow(parent) || !file) return E_INVALIDARG;
        // The account, the file and the connection are checked only after the refresh and the
        // reload, since those can change which provider and account are current.
        Refresh(parent);
        HRESULT hr = LoadAllAccounts(true);
        if (FAILED(hr)) return hr;
        PublishProvider* p = CurrentProvider();
        if (!p) return KWPUBLISH_E_NOPROVIDER;
        if (!PublishProvider_CurrentAccountName(*p)) return KWPUBLISH_E_NOACCOUNT;
        const std::string path = Narrow(file);
        struct stat st {};
        if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return KWNET_E_FILEOPEN;
        if (InternetAttemptConnect(0) != ERROR_SUCCESS) return KWNET_E_NOCONNECTION;
        // The result is ignored on purpose: the module is optional, and the wizard is then given a
        // null handle.
        LoadConfigMgr();
        PublishWizardArgs args;
        args.settings = settings_;
        args.provider = p;
        args.file = path;
        args.metadata = metadata ? std::u16string(metadata) : std::u16string();
        // The metadata ends with CR LF in every case; without any from the host it is the CR LF
        // alone.
        args.metadata += u"\r\n";
        args.identity = identity_;
        args.appId = appId_;
        args.configMgr = configMgr_;
        args.statsUrl = StatsUrl();
        args.icon = icon_;
        args.external = external_;
        // The wizard gets the address of openDialog_, so OpenDialog and the message box in
        // LoadAllAccounts can use the window while the wizard runs.
        args.openDialog = &openDialog_;
        PublishWizard_Run(parent, &args);
        // Cleared once the wizard has returned, so that OpenDialog does not give out the handle of
        // a closed window.
        openDialog_ = nullptr;
        return S_OK;
    }

    HRESULT ShowPublishSetupWizard(HWND parent) override {
        if (!initialised_) return KWPUBLISH_E_NOTINIT;
        if (!IsWindow(parent)) return E_INVALIDARG;
        if (InternetAttemptConnect(0) != ERROR_SUCCESS) return KWNET_E_NOCONNECTION;
        Refresh(parent);
        HRESULT hr = LoadAllAccounts(true);
        if (FAILED(hr)) return hr;
        if (!CurrentProvider()) return KWPUBLISH_E_NOPROVIDER;
        PublishSetupArgs args;
        args.settings = settings_;
        // The wizard works on the object's own list and index, not on copies, so what it changes
        // there is what the loop below saves.
        args.providers = &providers_;
        args.current = &current_;
        args.icon = icon_;
        args.external = external_;
        args.openDialog = &openDialog_;
        const INT_PTR r = PublishSetup_Run(parent, &args);
        openDialog_ = nullptr;
        // A negative result is reported to the user, but the method still goes on to restore the
        // index and save the accounts.
        if (r < 0) {
            char text[256];
            snprintf(text, sizeof text, Publish_Text(134).c_str(), static_cast<unsigned>(E_FAIL));
            KwMessageBox(parent, text, nullptr, MB_OK | MB_ICONERROR);
        }
        // The settings have the last word on the default provider, whatever index the wizard left
        // behind.
        current_ = PublishProviderList_DefaultIndex(settings_, providers_);
        for (const PublishProvider& p : providers_.providers) {
            // The first failure ends the loop: providers before it are saved, those after it are
            // not, and the host gets the code.
            hr = PublishProvider_SaveAccounts(settings_, p);
            if (FAILED(hr)) {
                KWNETLOG(KWLOG_ERR, "SaveAccounts failed for provider %s hr=%d", p.longName.c_str(),
                         static_cast<int>(hr));
                char text[512];
                snprintf(text, sizeof text, Publish_Text(133).c_str(), p.longName.c_str(), static_cast<unsigned>(hr));
                KwMessageBox(parent, text, nullptr, MB_OK | MB_ICONERROR);
                return hr;
            }
        }
        return S_OK;
    }

    HRESULT ShowEmailWizard(HWND parent, LPCWSTR file, LPCWSTR url, LPCWSTR to, LPCWSTR subject,
                            LPCWSTR message) override {
        if (!initialised_) return KWPUBLISH_E_NOTINIT;
        // The path limit is far above what SendEmail accepts, so that a long path arrives long and
        // is refused there. A path of 300 bytes stays 300; the default limit would cut it to 259
        // and let it pass.
        return SendEmail(parent, Narrow(file, 4096), url ? Narrow(url, 2084) : std::string(), url != nullptr, Narrow(to),
                         Narrow(subject, 4096), Narrow(message, 16384));
    }
    HRESULT ImportParentIcon(HICON icon) override {
        // Only the handle is kept and nothing here destroys it, so the host must keep the icon
        // alive while wizards can run.
        icon_ = icon;
        return S_OK;
    }
    HRESULT SetSetupDialogSize(SIZE size) override {
        setupSize_ = size;
        return S_OK;
    }
    HRESULT SetPublishDialogSize(SIZE size) override {
        publishSize_ = size;
        return S_OK;
    }
    HRESULT UpdateKernelLCID(LCID) override { return S_OK; }
    HRESULT InitVersionInfo(int major, int minor, int build) override {
        version_[0] = major;
        version_[1] = minor;
        version_[2] = build;
        return S_OK;
    }

    // ---- IPublishExternalSite ----
    PublishProvider* CurrentProvider() override {
        // An index of -1, as after FreeState, or one past the end gives null, which callers turn
        // into KWPUBLISH_E_NOPROVIDER.
        return current_ >= 0 && current_ < static_cast<int>(providers_.providers.size())
                   ? &providers_.providers[static_cast<size_t>(current_)]
                   : nullptr;
    }
    HWND OpenDialog() override { return openDialog_; }
    void ReportAccountCreated(const PublishProvider& provider) override {
        // The report is posted with or without the configuration manager; the handle is then null.
        LoadConfigMgr();
        PublishStats_Post(configMgr_, appId_, provider.longName.c_str(), true, nullptr, StatsUrl());
    }
    HRESULT ShowEmailWizard(HWND parent, const char* url, const char* to, const char* subject,
                            const char* message) override {
        if (!initialised_) return KWPUBLISH_E_NOTINIT;
        return SendEmail(parent, {}, url ? url : "", url != nullptr, to ? to : "", subject ? subject : "",
                         message ? message : "");
    }

private:
    // Both e-mail entries end here, the host's and the pages'. A file takes precedence over an
    // address, and with neither the request is refused; pages have no way to name a file, as their
    // entry passes an empty one.
    HRESULT SendEmail(HWND parent, const std::string& file, const std::string& url, bool hasUrl,
                      const std::string& to, const std::string& subject, std::string message) {
        std::string attachment;
        if (!file.empty()) {
            // A path cut short could name another file: a longer one is refused.
            if (file.size() > 259) return E_INVALIDARG;
            attachment = file;
        } else if (hasUrl && !url.empty()) {
            // The address goes on its own line after the text: "Hi" becomes "Hi", a line feed and
            // the address. Without a text the address is the whole message.
            message = message.empty() ? url : message + "\n" + url;
        } else {
            return E_INVALIDARG;
        }
        struct stat st {};
        const bool fileExists = !attachment.empty() && stat(attachment.c_str(), &st) == 0;
        // A missing attachment alone does not stop the mail: it goes out without the file if there
        // is a message, and is refused if there is none.
        if (!fileExists && message.empty()) return E_INVALIDARG;
        // The binding lives for this one request, so the launcher is looked up on PATH again each
        // time.
        KwMapi mapi;
        const ULONG result = KwMapi_SendMail(&mapi, fileExists ? attachment.c_str() : nullptr, to.c_str(),
                                             subject.c_str(), message.c_str(), parent);
        KwMapi_Release(&mapi);
        // The mail code is passed on as a number: 2, a failure, is still a success code to
        // SUCCEEDED.
        return static_cast<HRESULT>(result);
    }

    // Every provider's accounts from the settings; a provider whose accounts cannot be read is
    // dropped (and, when asked, the failure is shown and returned).
    HRESULT LoadAllAccounts(bool report) {
        // Runs from the back, so erasing entry i moves only entries already visited. With three
        // providers and a failure at 1, the former entry 2 moves to 1 and the loop goes on with 0.
        for (size_t i = providers_.providers.size(); i-- > 0;) {
            PublishProvider& p = providers_.providers[i];
            const HRESULT hr = PublishProvider_LoadAccounts(settings_, &p);
            if (FAILED(hr)) {
                KWNETLOG(KWLOG_ERR, "LoadAccounts failed for provider %s hr=%d", p.longName.c_str(),
                         static_cast<int>(hr));
                if (report) {
                    char text[512];
                    snprintf(text, sizeof text, Publish_Text(132).c_str(), p.longName.c_str(),
                             static_cast<unsigned>(hr));
                    // Outside a wizard openDialog_ is null, and the box then has no owner window.
                    KwMessageBox(openDialog_, text, nullptr, MB_OK | MB_ICONERROR);
                    // A reporting call leaves at the first failure: the provider stays in the list
                    // and current_ keeps its old value.
                    return hr;
                }
                providers_.providers.erase(providers_.providers.begin() + static_cast<long>(i));
            }
        }
        // Erasing shifts positions, so the old index may name another provider; it is looked up
        // afresh.
        current_ = PublishProviderList_DefaultIndex(settings_, providers_);
        return S_OK;
    }

    HRESULT LoadConfigMgr() {
        // Loaded once and then kept until FreeState, so repeated calls cost nothing. After a
        // failure the next call tries again.
        if (configMgr_) return S_OK;
        char path[MAX_PATH];
        const DWORD n = KwGetModulePath(nullptr, path, sizeof path);
        // The name appended below takes 14 characters and a terminator; 16 leaves one spare. It is
        // appended directly, so the path must already end with a separator.
        if (n == 0 || n + 16 >= sizeof path) return KWNET_E_FILEOPEN;
        strcat(path, "kwconfigmgr.so");
        configMgr_ = LoadLibraryA(path);
        return configMgr_ ? S_OK : KWNET_E_FILEOPEN;
    }

    // The statistics page: the machine setting "PublishStats" (a base address); empty by
    // default, and then no report leaves the machine.
    std::string StatsUrl() const {
        char base[INTERNET_MAX_URL_LENGTH + 1] = "";
        // One byte less than the buffer is offered. As the buffer starts zeroed, the text is
        // terminated even if the stored value is not.
        DWORD type = 0, bytes = sizeof base - 1;
        if (!machineKey_ ||
            RegQueryValueExA(machineKey_, "PublishStats", nullptr, &type, reinterpret_cast<LPBYTE>(base), &bytes) !=
                ERROR_SUCCESS ||
            type != REG_SZ || !base[0])
            return {};
        std::string url = base;
        // "a/b" and "a/b/" both lead to "a/b/gatherstats.asp". back() is valid because an empty
        // value has already returned.
        if (url.back() != '/') url += '/';
        return url + "gatherstats.asp";
    }

    // Brings the provider list up to date when it is due. It reports nothing to its caller: if the
    // refresh is skipped, cancelled or fails, the wizard goes on with the list it has.
    void Refresh(HWND parent) {
        // A named mutex is shared between processes, so two hosts do not refresh the same settings
        // at once. If it is not obtained within three seconds, this refresh is skipped.
        HANDLE guard = CreateMutexA(nullptr, FALSE, "KwPublish Shared Refresh Guard");
        if (!guard) return;
        if (WaitForSingleObject(guard, 3000) != WAIT_OBJECT_0) {
            CloseHandle(guard);
            return;
        }
        const LONG days = KwGetMetricEx(settings_, kPubSetRefreshDays, 0, 365, 1);
        SYSTEMTIME last{};
        const DWORD got = KwGetMetricBinary(settings_, kPubSetLastRefresh, &last, sizeof last);
        SYSTEMTIME now{};
        GetSystemTime(&now);
        bool run = true, force = false;
        // Without a complete time stamp, or with no providers at all, the refresh runs whatever
        // the date and the keys say.
        if (got == sizeof last && !providers_.providers.empty()) {
            const bool ctrl = GetKeyState(VK_CONTROL) < 0;
            const bool shift = GetKeyState(VK_SHIFT) < 0;
            // Ctrl with Shift forces the refresh, Ctrl alone skips it, and Shift alone runs it
            // without looking at the date. With neither key the age of the last refresh decides.
            if (ctrl && shift) {
                force = true;
            } else if (ctrl) {
                run = false;
            } else if (!shift) {
                FILETIME a{}, b{};
                SystemTimeToFileTime(&last, &a);
                SystemTimeToFileTime(&now, &b);
                // FILETIME splits one 64-bit count of 100-nanosecond steps into two halves;
                // joined, the two times can be subtracted.
                const ULONGLONG ta = (static_cast<ULONGLONG>(a.dwHighDateTime) << 32) | a.dwLowDateTime;
                const ULONGLONG tb = (static_cast<ULONGLONG>(b.dwHighDateTime) << 32) | b.dwLowDateTime;
                // A day is 86400 * 10000000 steps and the division rounds down: 47 hours give 1,
                // enough for a setting of 1 but not of 2. A last refresh in the future would wrap
                // the unsigned subtraction, so it counts as 0 days.
                const LONGLONG wholeDays = tb > ta ? static_cast<LONGLONG>((tb - ta) / (86400ull * 10000000ull)) : 0;
                run = wholeDays >= days;
            }
        }
        if (run) {
            char listUrl[2084] = "";
            DWORD type = 0, bytes = sizeof listUrl - 1;
            // bytes is one less than the buffer, which keeps a terminating zero after a value that
            // fills it.
            const LONG ev = machineKey_ ? RegQueryValueExA(machineKey_, "PublishProviders", nullptr, &type,
                                                           reinterpret_cast<LPBYTE>(listUrl), &bytes)
                                        : ERROR_FILE_NOT_FOUND;
            if (ev != ERROR_SUCCESS || type != REG_SZ || !listUrl[0]) {
                KWNETLOG(KWLOG_ERR, "Could not read PublishProviders key from registry.  ev = %d  type = %d  cb = %d",
                         static_cast<int>(ev), static_cast<int>(type), static_cast<int>(bytes));
            } else {
                std::string address = listUrl;
                // Product joins an existing query with '&' or starts one with '?'.
                address += (address.find('?') == std::string::npos ? "?" : "&");
                address += "Product=" + identity_;
                // Handed to the dialog to rebuild this object's list from the given ids. The
                // accounts are loaded again because the new entries replace those that held them.
                auto reload = [this](const std::vector<std::string>& ids) {
                    const HRESULT hr = PublishProviderList_Load(settings_, &providers_, &ids);
                    if (SUCCEEDED(hr)) LoadAllAccounts(false);
                    return hr;
                };
                // Only a refresh that ends with IDOK moves the time stamp, so one that was
                // cancelled or failed is due again at the next wizard.
                if (PublishRefreshDlg_Run(parent, address.c_str(), force, settings_, reload) == IDOK) {
                    current_ = PublishProviderList_DefaultIndex(settings_, providers_);
                    // The time is read again because the dialog may have been open for a while
                    // since the first reading.
                    GetSystemTime(&now);
                    KwSetMetricBinary(settings_, kPubSetLastRefresh, &now, sizeof now);
                }
            }
        }
        // Every path after the wait has to come through here; a return added above would keep
        // other processes waiting for the mutex.
        ReleaseMutex(guard);
        CloseHandle(guard);
    }

    // Shared by a failing Init and the destructor. Each handle is set to null once it is closed,
    // so a second call does no harm. Any provider pointer taken earlier is invalid afterwards.
    void FreeState() {
        providers_.providers.clear();
        providers_.ids.clear();
        current_ = -1;
        identity_.clear();
        if (configMgr_) FreeLibrary(configMgr_);
        configMgr_ = nullptr;
        if (machineKey_) RegCloseKey(machineKey_);
        machineKey_ = nullptr;
        initialised_ = false;
    }

    // Starts at 1 for the creator, so the object cannot be deleted while its first QueryInterface
    // runs.
    std::atomic<LONG> refs_{1};
    bool initialised_ = false;
    HKWMETRIC settings_ = nullptr;
    HKEY machineKey_ = nullptr;
    PublishProviderList providers_;
    int current_ = -1;
    HWND openDialog_ = nullptr;
    std::string identity_;
    DWORD appId_ = 0;
    HMODULE configMgr_ = nullptr;
    HICON icon_ = nullptr;
    SIZE setupSize_{};
    SIZE publishSize_{};
    int version_[3] = {};
    IKwWebBrowserExternal* external_ = nullptr;
};

// There is one static factory, so its reference counts are fixed numbers and nothing ever deletes
// it. It does not count as an object either: only LockServer or a live object holds the library.
class Factory final : public IClassFactory {
public:
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // Starts with one reference; a successful query for IKwPublish makes it 2 and the Release
        // below brings it back to 1 for the host. If the query fails, the same Release deletes the
        // object.
        auto* object = new (std::nothrow) CKwPublish();
        if (!object) return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(riid, out);
        object->Release();
        return hr;
    }
    // Locks and unlocks must come in pairs, since the library may be unloaded only when the count
    // is exactly 0.
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            ++g_locks;
        else
            --g_locks;
        return S_OK;
    }
};

Factory g_factory;

}  // namespace

// Finds the library through the address of this very function, which lies inside it. The reference
// count stays unchanged, so the cached handle does not keep the library loaded; the lookup runs
// once.
HMODULE Publish_Module() {
    static HMODULE self = [] {
        HMODULE m = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&Publish_Module), &m);
        return m;
    }();
    return self;
}

// Gives at most 511 bytes, and an empty string if nothing is loaded. Several of these texts serve
// as printf formats above, so their placeholders must match the arguments there in number, type
// and order.
std::string Publish_Text(UINT id) {
    char text[512] = "";
    LoadStringA(Publish_Module(), id, text, sizeof text);
    return text;
}

std::string Publish_PageUrl(UINT id) {
    char module[MAX_PATH] = "";
    GetModuleFileNameA(Publish_Module(), module, sizeof module);
    return std::string("res://") + module + "/" + std::to_string(id);
}

// The factory is handed out for one class only, and out is null on every failure that follows the
// pointer check.
HRESULT Publish_GetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != CLSID_KwPublish) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}

// Both counts must be 0: an object still alive or an open lock needs the code in memory.
HRESULT Publish_CanUnloadNow() {
    return g_objects.load() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}
