// Private parts of property sheets: the page record behind an HPROPSHEETPAGE (a copy of the
// caller's PROPSHEETPAGEA with any data appended to it, the page window once made) and the
// page operations the sheet uses. Nothing outside platform/src includes it.
#pragma once

#include <string>
#include <vector>

#include "platform/prsht.h"

struct PropSheetPage {
    std::vector<unsigned char> record;  // the caller's record, at least sizeof(PROPSHEETPAGEA)
    HWND hwnd = nullptr;
    bool changed = false;  // PSM_CHANGED since the last apply
    PROPSHEETPAGEA* Psp() { return reinterpret_cast<PROPSHEETPAGEA*>(record.data()); }
};

namespace kwplat::psheet {

// The page's template bytes and their size bound; false when it cannot be found.
bool PageTemplate(HPROPSHEETPAGE page, const void** bytes, size_t* size);
// The page's size in dialog units (0 x 0 when its template cannot be read).
SIZE PageSize(HPROPSHEETPAGE page);
// The tab text: the record's title (PSP_USETITLE), else the template's caption.
std::string PageTitle(HPROPSHEETPAGE page);
// The page's template id, 0 for an in-memory or named template.
int PageTemplateId(HPROPSHEETPAGE page);
// Makes the page window (hidden) in the sheet; false when the callback or creation refuses.
bool CreatePageWindow(HPROPSHEETPAGE page, HWND sheet);

}  // namespace kwplat::psheet
