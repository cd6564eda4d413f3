// Property sheet pages: the records CreatePropertySheetPageA copies (with the caller's
// appended data), their callbacks (add-ref, create, release), the reference count a caller
// may keep, and the page window made from the record's template when the sheet first shows
// it. Load: a dozen pages per sheet, created once each.
#include <algorithm>
#include <cstring>

#include "platform/resource.h"
#include "platform/src/cc_propsheet_internal.h"
#include "platform/src/dlg_internal.h"

namespace kwplat::psheet {

bool PageTemplate(HPROPSHEETPAGE page, const void** bytes, size_t* size) {
    PROPSHEETPAGEA* p = page->Psp();
    if (p->dwFlags & PSP_DLGINDIRECT) {
        if (!p->pResource) return false;
        *bytes = p->pResource;
        *size = 1u << 20;  // an in-memory template is read as far as it goes
        return true;
    }
    HMODULE module = reinterpret_cast<HMODULE>(p->hInstance);
    HRSRC r = FindResourceA(module, p->pszTemplate, RT_DIALOG);
    if (!r) return false;
    *bytes = LockResource(LoadResource(module, r));
    *size = SizeofResource(module, r);
    return *bytes != nullptr;
}

namespace {

bool Describe(HPROPSHEETPAGE page, kwplat::dlg::DialogDesc* d) {
    const void* bytes = nullptr;
    size_t size = 0;
    return PageTemplate(page, &bytes, &size) && kwplat::dlg::ParseTemplate(static_cast<const uint8_t*>(bytes), size, d);
}

}  // namespace

SIZE PageSize(HPROPSHEETPAGE page) {
    kwplat::dlg::DialogDesc d;
    if (!Describe(page, &d)) return SIZE{0, 0};
    return SIZE{std::max<LONG>(0, d.cx), std::max<LONG>(0, d.cy)};
}

std::string PageTitle(HPROPSHEETPAGE page) {
    PROPSHEETPAGEA* p = page->Psp();
    if ((p->dwFlags & PSP_USETITLE) && p->pszTitle) {
        if (!IS_INTRESOURCE(p->pszTitle)) return p->pszTitle;
        char buf[256] = {};
        LoadStringA(p->hInstance, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(p->pszTitle)), buf, sizeof buf);
        return buf;
    }
    kwplat::dlg::DialogDesc d;
    return Describe(page, &d) ? d.caption : std::string();
}

int PageTemplateId(HPROPSHEETPAGE page) {
    PROPSHEETPAGEA* p = page->Psp();
    if ((p->dwFlags & PSP_DLGINDIRECT) || !IS_INTRESOURCE(p->pszTemplate)) return 0;
    return static_cast<int>(reinterpret_cast<ULONG_PTR>(p->pszTemplate));
}

bool CreatePageWindow(HPROPSHEETPAGE page, HWND sheet) {
    if (page->hwnd) return true;
    PROPSHEETPAGEA* p = page->Psp();
    if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback && !p->pfnCallback(nullptr, PSPCB_CREATE, p)) return false;
    const void* bytes = nullptr;
    size_t size = 0;
    if (!PageTemplate(page, &bytes, &size)) return false;
    // The page procedure sees our copy of the record (and the caller's data behind it).
    page->hwnd = kwplat::dlg::CreateChildIndirect(p->hInstance, bytes, size, sheet, p->pfnDlgProc,
                                                  reinterpret_cast<LPARAM>(p));
    return page->hwnd != nullptr;
}

}  // namespace kwplat::psheet

extern "C" {

HPROPSHEETPAGE CreatePropertySheetPageA(LPCPROPSHEETPAGEA psp) {
    if (!psp || psp->dwSize < PROPSHEETPAGEA_V1_SIZE || psp->dwSize > 0x10000) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* page = new PropSheetPage();
    page->record.assign(std::max<size_t>(psp->dwSize, sizeof(PROPSHEETPAGEA)), 0);
    memcpy(page->record.data(), psp, psp->dwSize);
    PROPSHEETPAGEA* p = page->Psp();
    if (psp->dwSize < sizeof(PROPSHEETPAGEA)) p->pszHeaderTitle = p->pszHeaderSubTitle = nullptr;
    if ((p->dwFlags & PSP_USEREFPARENT) && p->pcRefParent) ++*p->pcRefParent;
    if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback) p->pfnCallback(nullptr, PSPCB_ADDREF, p);
    return page;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    if (!page) return FALSE;
    if (page->hwnd && IsWindow(page->hwnd)) DestroyWindow(page->hwnd);
    PROPSHEETPAGEA* p = page->Psp();
    if ((p->dwFlags & PSP_USECALLBACK) && p->pfnCallback) p->pfnCallback(nullptr, PSPCB_RELEASE, p);
    if ((p->dwFlags & PSP_USEREFPARENT) && p->pcRefParent && *p->pcRefParent) --*p->pcRefParent;
    delete page;
    return TRUE;
}

}  // extern "C"
