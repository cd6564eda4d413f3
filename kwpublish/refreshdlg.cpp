// The publishing component's provider refresh: the shared refresh dialog over the publishing
// provider list (its texts sit 13 below the web media component's).
#include <utility>

#include "kwpublish/publish.h"
#include "netshared/refreshdlg.h"

INT_PTR PublishRefreshDlg_Run(HWND parent, const char* listUrl, bool force, HKWMETRIC,
                              ProviderRefresh::ReloadFn reload) {
    ProviderRefreshDialog how;
    how.module = Publish_Module();
    how.component = "kwpublish";
    how.text = [](int id) { return Publish_Text(id - 13); };
    how.animation = 191;
    how.endPicture = 193;
    how.make = [&](CKwInet* session) {
        return new ProviderRefresh(session, PublishProviderList_Folder, std::move(reload), force);
    };
    return ProviderRefreshDlg_Show(parent, listUrl, how);
}
