// Inside the publishing component: the module, its texts, the settings ids, the dialogs the
// component object runs and what they are given.
#pragma once

#include <string>

#include "kernel/foundation/metric.h"
#include "netshared/providers.h"
#include "netshared/publishproviders.h"
#include "netshared/webexternal.h"
#include "platform/window.h"

// Settings of the component (through the host's settings handle).
constexpr LONG kPubSetLastRefresh = 1001;  // SYSTEMTIME, 16 bytes
constexpr LONG kPubSetRefreshDays = 1002;
constexpr LONG kPubSetLogPath = 1003;
constexpr LONG kPubSetSetupPlacement = 1014;
constexpr LONG kPubSetWizardPlacement = 1015;

// Private messages of the wizards.
constexpr UINT WM_PUBLISH_UPLOAD = 0x0D88;
constexpr UINT WM_PUBLISH_ERRORPAGE = 0x0D89;
constexpr UINT WM_PUBLISHSETUP_ERRORPAGE = 0x0D90;

// Control ids of the wizards.
constexpr int kPubBrowser = 500, kPubGrip = 514, kPubProgress = 530, kPubProviders = 1001;
// The library's pages (HTML resources).
constexpr UINT kPubWaitPage = 208, kPubTooBigPage = 209, kPubLoadErrorPage = 210;

HMODULE Publish_Module();
HRESULT Publish_GetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out);
HRESULT Publish_CanUnloadNow();
// A text of the component's string table ("" when missing).
std::string Publish_Text(UINT id);
// "res://<module path>/<id>".
std::string Publish_PageUrl(UINT id);

// A "kwexternal:Name?arg&arg" link of a page: the page's call of the external object, served
// only when the page shown is the provider's own (https on one of its origins). True when the
// address was such a link (the navigation is then cancelled either way).
bool PublishPages_ExternalLink(HWND view, const char* url, const PublishProvider* provider,
                               IKwWebBrowserExternal* external);

// Whether the wizards' pages may go to an address: network addresses only over https on one of
// the provider's origins (false after logging the refusal); other addresses are left to the
// page view and the wizards' own handling.
bool PublishPages_MayNavigate(const char* url, const PublishProvider* provider);

struct PublishWizardArgs {
    HKWMETRIC settings = nullptr;
    PublishProvider* provider = nullptr;
    std::string file;
    std::u16string metadata;  // items "key" U+00A7 "value" U+00C4, then "\r\n"
    std::string identity;
    DWORD appId = 0;
    HMODULE configMgr = nullptr;
    std::string statsUrl;
    HICON icon = nullptr;
    IKwWebBrowserExternal* external = nullptr;
    HWND* openDialog = nullptr;  // set while the wizard's window exists
};

// The metadata XML the publish page receives (UTF-8).
std::string PublishWizard_MetadataXml(const std::string& file, const std::string& identity,
                                      const std::u16string& metadata);
INT_PTR PublishWizard_Run(HWND parent, PublishWizardArgs* args);

struct PublishSetupArgs {
    HKWMETRIC settings = nullptr;
    PublishProviderList* providers = nullptr;
    int* current = nullptr;  // the component's current provider (the wizard changes it)
    HICON icon = nullptr;
    IKwWebBrowserExternal* external = nullptr;
    HWND* openDialog = nullptr;
};

// The account list XML the setup page receives (UTF-8).
std::string PublishSetup_AccountListXml(const PublishProvider& provider);
INT_PTR PublishSetup_Run(HWND parent, PublishSetupArgs* args);

// The wizards as modeless windows, for the component's tests.
HWND PublishWizard_CreateForTest(HWND parent, PublishWizardArgs* args);
HWND PublishSetup_CreateForTest(HWND parent, PublishSetupArgs* args);
// The page view of a wizard.
HWND PublishDialog_View(HWND dlg);
void PublishDialog_DestroyForTest(HWND dlg);

// Runs the provider refresh dialog; IDOK when the refresh completed (reload has been called
// with the refreshed ids).
INT_PTR PublishRefreshDlg_Run(HWND parent, const char* listUrl, bool force, HKWMETRIC settings,
                              ProviderRefresh::ReloadFn reload);
