// The web media component's provider refresh: the shared refresh dialog over its provider list.
#include "kwnetmedia/netmedia.h"
#include "netshared/refreshdlg.h"

INT_PTR ProviderRefreshDlg_Run(HWND parent, const char* listUrl, bool force, HKWMETRIC settings,
                               NetMediaProviderList* list) {
    ProviderRefreshDialog how;
    how.module = NetMedia_Module();
    how.component = "kwnetmedia";
    how.text = [](int id) { return NetMedia_Text(id); };
    how.errorCaption = NetMedia_Text(142);
    how.animation = 103;
    how.endPicture = 105;
    how.make = [&](CKwInet* session) { return new ProviderRefresh(settings, session, list, force); };
    return ProviderRefreshDlg_Show(parent, listUrl, how);
}
