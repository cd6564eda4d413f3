// The publishing component's usage report: after an account was created and after a file was
// published, the configuration manager's version XML with a publishstats element added under
// its one configinfo element is posted to the statistics page. Only sent when the statistics
// address is set (empty by default); the outcome is only logged.
#pragma once

#include <string>

#include "platform/com.h"

DEFINE_GUID(CLSID_KwConfigMgr, 0xFD5AE863, 0xA28A, 0x4184, 0xB5, 0xC6, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA);
DEFINE_GUID(IID_IKwConfigMgr, 0x0FD68287, 0x5B99, 0x4AEA, 0x82, 0xCE, 0xF6, 0x98, 0x31, 0x55, 0x00, 0xC9);

struct IKwConfigMgr : IUnknown {
    // bytes: XML text in task memory (CoTaskMemFree).
    virtual HRESULT STDMETHODCALLTYPE GetXMLVersionData(LPCWSTR userName, DWORD appId, DWORD flags, DWORD* count,
                                                        BYTE** bytes) = 0;
};

// fileExtension: the published file's extension with its dot, or null. *bytes from malloc.
HRESULT PublishStats_BuildXml(HMODULE configMgr, DWORD appId, const char* providerLongName, bool accountCreated,
                              const char* fileExtension, DWORD* size, BYTE** bytes);
// statsUrl empty: nothing is sent (S_FALSE).
HRESULT PublishStats_Post(HMODULE configMgr, DWORD appId, const char* providerLongName, bool accountCreated,
                          const char* fileExtension, const std::string& statsUrl);
