// Private to the template frame: the frame record that the entry point fills and the dialog
// works on, its page records and the page site object. Not for other units.
#pragma once

#include "kernel/foundation/lang.h"
#include "kernel/media/fileio/fiopropframe.h"

struct tKWFRAME;

struct tKWFRAMEPAGE {
    PROPPAGEINFO info;  // texts are the page's, freed with CoTaskMemFree
    int number;         // -1 until loaded
    IPropertyPage* page;
    BYTE unused[16];
    DWORD activated;
    DWORD shown;
    DWORD fromRenderer;  // renderer pages take the render context and reload their settings
};

// The frame's IPropertyPageSite: counted, but never freed by its count (the frame frees it).
struct CKwFramePageSite final : IPropertyPageSite {
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD flags) override;
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* locale) override;
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** container) override;
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg) override;
    LONG count = 0;
    tKWFRAME* frame = nullptr;
};

struct tKWFRAME {
    IUnknown* object;
    IKwRenderFileClass* renderer;
    IKwFileIOManager* manager;
    IKwTemplatePageProvider* provider;
    IUnknown* providerObject;
    BYTE* providerState;
    DWORD providerStateSize;
    DWORD rendererIndex;
    HWND owner;
    DWORD current;
    DWORD initial;
    DWORD context[4];
    DWORD stored[2];
    DWORD context5;
    HWND dialog;
    RECT dialogRect;
    SIZE initialSize;
    SIZE currentSize;
    tKWFRAMEPAGE* pages;
    DWORD pageCount;
    SIZE largestPage;
    DWORD currentPage;
    CKwFramePageSite* site;
    HWND siteWindow;
    RECT siteRect;
    int tabHeight;
    HWND tabs;
    HWND toolbar;
    HWND combo;
    RECT comboRect;
    HWND description;
    RECT descriptionRect;
    // Beyond the record of the dialog: pages loaded (the tabs use at most 8 of them), whether
    // pages were loaded, and whether WM_INITDIALOG still runs.
    DWORD pagesLoaded;
    BOOL pagesTried;
    BOOL starting;
};

namespace kwfio {

// The frame's dialog procedure (dialog 30020).
INT_PTR FrameDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
// Loads the pages once per frame; the number loaded.
DWORD LoadFramePages(tKWFRAME* frame);
// Deactivates (when active) and releases every page and frees the records.
void ReleaseFramePages(tKWFRAME* frame);
// The kernel's language handle for its dialogs.
HKWLANG FrameLang();

}  // namespace kwfio
