// Internet session functions the program exports for code that loads its exports: a session
// record the caller owns, and URLs opened through it (http and https only).
#pragma once

#include "platform/types.h"

#define KW_INET_EXPORT extern "C" __attribute__((visibility("default")))

// The caller's session record: the agent name (cut to 259 characters) at the start, the
// session handle behind it, the rest zero.
struct inetsession_tag {
    char agent[260];
    void* session;
    BYTE reserved[532 - 260 - sizeof(void*) > 0 ? 532 - 260 - sizeof(void*) : 1];
};
static_assert(sizeof(inetsession_tag) >= 532, "the record keeps its documented room");

constexpr HRESULT KWINET_E_NOCONNECTION = static_cast<HRESULT>(0x8004E0ECu);
constexpr HRESULT KWINET_E_REQUEST = static_cast<HRESULT>(0x8004E0EDu);
constexpr HRESULT KWINET_E_REDIRECT = static_cast<HRESULT>(0x8004E0F8u);

// 0x8004E0EC without a connection (the record untouched) or when no session opens.
KW_INET_EXPORT HRESULT INet_Create(inetsession_tag* session, const char* agent);
// Closes the session when there is one; 0.
KW_INET_EXPORT HRESULT INet_Destroy(inetsession_tag* session);
// 0x8004E0ED when the address cannot be opened (also for any scheme but http and https);
// 0x8004E0F8 when the server redirects an https address to http.
KW_INET_EXPORT HRESULT INet_OpenURL(inetsession_tag* session, void** handle, const char* url, DWORD flags);
KW_INET_EXPORT HRESULT INet_CloseURL(void* handle);
KW_INET_EXPORT HRESULT INet_CloseHandle(void* handle);
