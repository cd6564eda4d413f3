// The provider refresh dialog both network components show (their dialog 204): drives a
// ProviderRefresh with the internet session's completion messages, its status text and a
// progress bar under the component's animation, which gives way to its end picture when the
// refresh fails or completes; Cancel stops the request, or closes once the refresh failed. UI thread.
#pragma once

#include <functional>
#include <string>

#include "netshared/providers.h"
#include "platform/windows.h"

class CKwInet;

struct ProviderRefreshDialog {
    HINSTANCE module = nullptr;         // the component holding dialog 204
    const char* component = "";         // the internet session's agent name
    std::function<std::string(int)> text;  // the component's text for a refresh status id
    std::string errorCaption;           // of the box when reloading the list failed
    std::function<ProviderRefresh*(CKwInet* session)> make;  // the refresh, over the dialog's session
    int animation = 0;                  // the component's animation strip (bitmap resource)
    int endPicture = 0;                 // and its end picture
};

// IDOK once the refresh completed (or the user closed it after a failure), IDCANCEL when cancelled.
INT_PTR ProviderRefreshDlg_Show(HWND parent, const char* listUrl, const ProviderRefreshDialog& how);
