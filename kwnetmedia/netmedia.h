// Inside the media download component: the module, its texts, the settings ids, and the
// dialogs the component object runs.
#pragma once

#include <string>

#include "kernel/foundation/metric.h"
#include "netshared/providers.h"
#include "platform/com.h"
#include "platform/window.h"

// Settings of the component (through the host's settings handle).
constexpr LONG kSetLastRefresh = 1001;  // SYSTEMTIME (UTC), 16 bytes
constexpr LONG kSetRefreshDays = 1002;
constexpr LONG kSetLogPath = 1003;
constexpr LONG kSetRecentFolder1 = 1005;
constexpr LONG kSetRecentFolder2 = 1006;
constexpr LONG kSetPlacement = 1007;
constexpr LONG kSetCloseWhenDone = 1009;
constexpr LONG kSetDetailsShown = 1010;
constexpr LONG kSetPanelHeight = 1012;

constexpr HRESULT KWNETMEDIA_E_NOTINIT = static_cast<HRESULT>(0x8004E01Bu);

HMODULE NetMedia_Module();
// The class library's entry points (the library's exports call them).
HRESULT NetMedia_GetClassObject(REFCLSID clsid, REFIID riid, LPVOID* out);
HRESULT NetMedia_CanUnloadNow();
// A text of the component's string table ("" when missing).
std::string NetMedia_Text(UINT id);

// What the browser dialog works with (Part of ShowNetMediaDlg).
struct NetMediaDlgArgs {
    HKWMETRIC settings = nullptr;
    HMODULE configMgr = nullptr;
    HICON icon = nullptr;
    int version[3] = {};
    DWORD flags = 0;
    NetMediaProviderList* providers = nullptr;
    int current = -1;
    LPWSTR fileBuffer = nullptr;
    DWORD* fileBufferSize = nullptr;
    std::string extensions;  // lower case, each "." + ext + "|"
    std::string defaultFolder;
    std::string identity;
    DWORD appId = 0;
    int registerValue = 0;
    std::string offlimits;
    std::string statsUrl;
    volatile LONG* okResult = nullptr;  // set by IKwNetMediaWebBrowserExternal::OnOK
};

// Runs the browser dialog modally; 0 after a normal close, -1 when it could not run.
INT_PTR NetMediaDlg_Run(HWND parent, NetMediaDlgArgs* args);
// Runs the provider refresh dialog; IDOK when the refresh completed (the list is reloaded).
INT_PTR ProviderRefreshDlg_Run(HWND parent, const char* listUrl, bool force, HKWMETRIC settings,
                               NetMediaProviderList* list);
