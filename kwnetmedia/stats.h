// The usage report of the media download component: after each download the configuration
// manager's version XML, with a downloadmediastats element added under its one configinfo
// element, is posted to the statistics page. Only sent when the statistics address is set
// (empty by default); the outcome is only logged.
#pragma once

#include "platform/com.h"

DEFINE_GUID(CLSID_KwConfigMgr, 0xFD5AE863, 0xA28A, 0x4184, 0xB5, 0xC6, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA);
DEFINE_GUID(IID_IKwConfigMgr, 0x0FD68287, 0x5B99, 0x4AEA, 0x82, 0xCE, 0xF6, 0x98, 0x31, 0x55, 0x00, 0xC9);

struct IKwConfigMgr : IUnknown {
    // bytes: XML text in task memory (CoTaskMemFree).
    virtual HRESULT STDMETHODCALLTYPE GetXMLVersionData(LPCWSTR userName, DWORD appId, DWORD flags, DWORD* count,
                                                        BYTE** bytes) = 0;
};

// files: UTF-16 names, each ended by a terminator, an empty one at the end. *bytes comes from
// malloc (the caller frees it).
HRESULT Stats_BuildXml(DWORD appId, LPCWSTR providerName, LPCWSTR files, HMODULE configMgr, DWORD* size, BYTE** bytes);
// statsUrl: the statistics page ("<base>/gatherstats.asp"); empty or null sends nothing (S_FALSE).
HRESULT Stats_Post(DWORD appId, LPCWSTR providerName, LPCWSTR files, HMODULE configMgr, const char* statsUrl);
