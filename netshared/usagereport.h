// The usage report both network components send: the configuration manager's version document
// for the product, with the component's report element added under its one configinfo element,
// posted as text/xml to the address the machine settings name.
#pragma once

#include <functional>

#include "platform/com.h"
#include "platform/windows.h"

struct _xmlDoc;
struct _xmlNode;

// The configuration manager the report starts from (outside the program; tests stand one in).
DEFINE_GUID(CLSID_KwConfigMgr, 0xFD5AE863, 0xA28A, 0x4184, 0xB5, 0xC6, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA);
DEFINE_GUID(IID_IKwConfigMgr, 0x0FD68287, 0x5B99, 0x4AEA, 0x82, 0xCE, 0xF6, 0x98, 0x31, 0x55, 0x00, 0xC9);

struct IKwConfigMgr : IUnknown {
    // bytes: XML text in task memory (CoTaskMemFree).
    virtual HRESULT STDMETHODCALLTYPE GetXMLVersionData(LPCWSTR userName, DWORD appId, DWORD flags, DWORD* count,
                                                        BYTE** bytes) = 0;
};

// The report's UTF-8 bytes (malloc'd; the caller frees them) with `fill` adding the children of
// the element named `element`. Fails when the manager cannot be made, its document is not XML,
// or it holds no configinfo element or more than one.
HRESULT UsageReport_Build(HMODULE configMgr, DWORD appId, const char* element,
                          const std::function<HRESULT(_xmlDoc* doc, _xmlNode* report)>& fill, DWORD* size, BYTE** bytes);

// Posts a built report to `url` with the session agent `agent`, waiting at most `waitMs`: S_OK on
// a 2xx answer, KWNET_E_NOCONNECTION on any other answer. `what` names the report in the log.
HRESULT UsageReport_Post(const char* agent, const char* url, const BYTE* body, DWORD size, DWORD waitMs,
                         const char* what);
