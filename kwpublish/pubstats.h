// The publishing component's usage report: after an account was created and after a file was
// published, the configuration manager's version XML with a publishstats element added under
// its one configinfo element is posted to the statistics page. Only sent when the statistics
// address is set (empty by default); the outcome is only logged.
#pragma once

#include <string>

#include "netshared/usagereport.h"
#include "platform/com.h"


// fileExtension: the published file's extension with its dot, or null. *bytes from malloc.
HRESULT PublishStats_BuildXml(HMODULE configMgr, DWORD appId, const char* providerLongName, bool accountCreated,
                              const char* fileExtension, DWORD* size, BYTE** bytes);
// statsUrl empty: nothing is sent (S_FALSE).
HRESULT PublishStats_Post(HMODULE configMgr, DWORD appId, const char* providerLongName, bool accountCreated,
                          const char* fileExtension, const std::string& statsUrl);
