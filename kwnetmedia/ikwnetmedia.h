// The media download component's interface as its host sees it: the class, IKwNetMedia in
// slot order, and the external interface of the browser pages. The host creates the object
// through the library's DllGetClassObject ("kwnetmedia.so" in the program folder).
#pragma once

#include "platform/com.h"
#include "platform/window.h"

// Fixes the binary contract between the host and the media download component: the ids that name
// the class and its interfaces, the vtables the calls go through and the flag bits ShowNetMediaDlg
// takes. The host gets an IKwNetMedia from the class factory and calls Init before the provider
// getters and the dialog, which fail with KWNETMEDIA_E_NOTINIT until then.
DEFINE_GUID(CLSID_KwNetMedia, 0x02048F40, 0xD0B8, 0x4041, 0x9A, 0x3E, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA);
DEFINE_GUID(LIBID_KWNETMEDIALib, 0x0D43E2E6, 0x4B6D, 0x4272, 0x86, 0xEA, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA);
DEFINE_GUID(IID_IKwNetMedia, 0x3BBE42FB, 0x5F0C, 0x44CD, 0x86, 0xC8, 0xD5, 0xA4, 0xF5, 0x88, 0xC3, 0xB9);
DEFINE_GUID(IID_IKwNetMediaWebBrowserExternal, 0x5CB908C9, 0xA58C, 0x4702, 0x83, 0xCB, 0xB7, 0xE9, 0xCC, 0x82, 0x2A,
            0x57);

// Calls go through the vtable by position, so a method moved, inserted or given other parameters
// breaks a host built against this order.
struct IKwNetMedia : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(LPCWSTR pszBaseAppRegHive, void* hBaseKey, LPCWSTR pszAppIdentity,
                                           DWORD dwAppID) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowNetMediaDlg(HWND hParent, LPWSTR pszFile, DWORD* pcchFile,
                                                      LPCWSTR pszMediaFileExt, LPCWSTR pszLocalPath,
                                                      IUnknown* pCallback, DWORD dwBitFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaProviderCount(int* piCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaProviderCurrentIndex(int* pixCurrent) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaProviderName(int ixProvider, LPWSTR pswzName, DWORD* pcchName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaProviderURL(int ixProvider, LPWSTR pswzURL, DWORD* pcchURL) = 0;
    virtual HRESULT STDMETHODCALLTYPE ImportParentIcon(HICON hParentIcon) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDialogSize(SIZE sizeDialog) = 0;
    virtual HRESULT STDMETHODCALLTYPE UpdateKernelLCID(LCID userLCID) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOfflimitsFolder(LPCWSTR pszwFolder) = 0;
    virtual HRESULT STDMETHODCALLTYPE InitVersionInfo(int iVerMajor, int iVerMinor, int iVerBuild) = 0;
};

struct IKwNetMediaWebBrowserExternal : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnOK() = 0;
};

// ShowNetMediaDlg flags.
constexpr DWORD KWNETMEDIA_REGISTER_MASK = 3;
// Lies above the two bits of KWNETMEDIA_REGISTER_MASK, so one DWORD carries both: flags 5 gives
// register value 1 (5 & 3) with this bit set.
constexpr DWORD KWNETMEDIA_HIDE_DETAILS = 4;
constexpr DWORD KWNETMEDIA_NO_FOLDER_PROMPT = 8;
