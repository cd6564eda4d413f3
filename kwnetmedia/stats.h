// The usage report of the media download component: after each download the configuration
// manager's version XML, with a downloadmediastats element added under its one configinfo
// element, is posted to the statistics page. Only sent when the statistics address is set
// (empty by default); the outcome is only logged.
#pragma once

#include "netshared/usagereport.h"
#include "platform/com.h"


// files: UTF-16 names, each ended by a terminator, an empty one at the end. *bytes comes from
// malloc (the caller frees it).
HRESULT Stats_BuildXml(DWORD appId, LPCWSTR providerName, LPCWSTR files, HMODULE configMgr, DWORD* size, BYTE** bytes);
// statsUrl: the statistics page ("<base>/gatherstats.asp"); empty or null sends nothing (S_FALSE).
HRESULT Stats_Post(DWORD appId, LPCWSTR providerName, LPCWSTR files, HMODULE configMgr, const char* statsUrl);
