/*
 * Wraps WinINet sessions and requests, turning failures into HRESULTs. INet_Create fills the
 * session that INet_OpenURL works in, so it has to succeed first. The handle of an opened URL
 * belongs to the caller, who closes it apart from the session.
 */
#include "app/shell/inetsession.h"

#include <string.h>

#include "platform/wininet.h"

HRESULT INet_Create(inetsession_tag* session, const char* agent) {
    if (!session) return E_POINTER;
    // Tried before the structure is touched: a failure here leaves it as it was, while a failed
    // InternetOpenA leaves it with a null session.
    if (InternetAttemptConnect(0) != ERROR_SUCCESS) return KWINET_E_NOCONNECTION;
    memset(session, 0, sizeof *session);
    if (agent) {
        strncpy(session->agent, agent, sizeof session->agent - 1);
        session->agent[sizeof session->agent - 1] = 0;
    }
    session->session = InternetOpenA(session->agent, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    return session->session ? S_OK : KWINET_E_NOCONNECTION;
}

// Clearing the handle makes a repeated call close nothing; a null session also answers S_OK.
HRESULT INet_Destroy(inetsession_tag* session) {
    if (session && session->session) {
        InternetCloseHandle(session->session);
        session->session = nullptr;
    }
    return S_OK;
}

HRESULT INet_OpenURL(inetsession_tag* session, void** handle, const char* url, DWORD flags) {
    if (!session || !handle || !url) return E_POINTER;
    *handle = InternetOpenUrlA(session->session, url, nullptr, 0, flags, 0);
    if (*handle) return S_OK;
    // A refused redirect is told apart: the caller can say the server sent it somewhere unsafe.
    const DWORD error = GetLastError();
    return error == ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR || error == ERROR_HTTP_REDIRECT_FAILED ? KWINET_E_REDIRECT
                                                                                                 : KWINET_E_REQUEST;
}

HRESULT INet_CloseURL(void* handle) {
    if (handle) InternetCloseHandle(handle);
    return S_OK;
}

HRESULT INet_CloseHandle(void* handle) {
    if (handle) InternetCloseHandle(handle);
    return S_OK;
}
