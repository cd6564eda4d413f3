// The publishing component's interface as its host sees it: the class and IKwPublish in slot
// order. The host creates the object through the library's DllGetClassObject ("kwpublish.so"
// in the program folder).
#pragma once

#include "platform/com.h"
#include "platform/window.h"

// Declares the identifiers and the binary contract between the host and the component. Init has to
// succeed first: until then the getters and the wizards answer KWPUBLISH_E_NOTINIT. Texts go in
// and out as UTF-16, while the media restrictions come back as raw bytes.
DEFINE_GUID(CLSID_KwPublish, 0x06D36526, 0x3057, 0x4218, 0xAA, 0x4D, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA);
DEFINE_GUID(LIBID_KWPUBLISHLib, 0x1B327C36, 0x987A, 0x11D4, 0x8D, 0x25, 0x00, 0xAA, 0x00, 0x6B, 0xA2, 0xBA);
DEFINE_GUID(IID_IKwPublish, 0xD9220463, 0x345D, 0x42A8, 0xBB, 0x70, 0xCB, 0x3B, 0x6F, 0x68, 0x97, 0x64);

// Calls go by slot position, so a method added in the middle, removed or moved breaks a host built
// against the former order.
struct IKwPublish : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Init(LPCWSTR pszBaseAppRegHive, void* hBaseMetric, LPCWSTR pszAppIdentity,
                                           DWORD dwAppID) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReadConfiguration(IUnknown* pStream) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteConfiguration(IUnknown* pStream) = 0;
    // Sizes are in UTF-16 units with the terminator, and a null size pointer skips its text. The
    // needed sizes come back even for null or short buffers, so one call can measure and a second
    // fetch.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentProviderInfo(LPWSTR pszName, DWORD* pcchName,
                                                             LPWSTR pszTBNormalBitmapFilePath,
                                                             DWORD* pcchTBNormalBitmapFilePath,
                                                             LPWSTR pszTBHotBitmapFilePath, DWORD* pcchTBHotBitmapFilePath,
                                                             LPWSTR pszTBDisabledBitmapFilePath,
                                                             DWORD* pcchTBDisabledBitmapFilePath,
                                                             LPWSTR pszNormalBitmapFilePath,
                                                             DWORD* pcchNormalBitmapFilePath) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentAccountInfo(LPWSTR pszName, DWORD* pcchName, LPWSTR pszPassword,
                                                            DWORD* pcchPassword) = 0;
    // On success the host owns the block and frees it with CoTaskMemFree; the count is in bytes
    // and no terminator is added.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentAccountMediaRestrictions(HWND hParent, DWORD* pcbXMLinUTF8,
                                                                         BYTE** ppXMLinUTF8) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowPublishWizard(HWND hParent, LPCWSTR pszFile, LPCWSTR pszMetaData) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShowPublishSetupWizard(HWND hParent) = 0;
    // Once a launch is tried the result is the mail code 0, 1 or 2. All three pass SUCCEEDED, so
    // compare the value.
    virtual HRESULT STDMETHODCALLTYPE ShowEmailWizard(HWND hParent, LPCWSTR pszFile, LPCWSTR pszURL, LPCWSTR pszTo,
                                                      LPCWSTR pszSubject, LPCWSTR pszMessage) = 0;
    virtual HRESULT STDMETHODCALLTYPE ImportParentIcon(HICON hParentIcon) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSetupDialogSize(SIZE sizeBrowser) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPublishDialogSize(SIZE sizeBrowser) = 0;
    virtual HRESULT STDMETHODCALLTYPE UpdateKernelLCID(LCID userLCID) = 0;
    virtual HRESULT STDMETHODCALLTYPE InitVersionInfo(int iVerMajor, int iVerMinor, int iVerBuild) = 0;
};

// Result codes the host acts on.
constexpr HRESULT KWPUBLISH_E_NOTINIT = static_cast<HRESULT>(0x8004E01Bu);
// The current index names no provider, for instance because the list is empty.
constexpr HRESULT KWPUBLISH_E_NOPROVIDER = static_cast<HRESULT>(0x8004E0AEu);
constexpr HRESULT KWPUBLISH_E_NOACCOUNT = static_cast<HRESULT>(0x8004E0ADu);
