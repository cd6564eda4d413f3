// Dialogs and images through a language handle: the dialog template is taken from the
// language library in the handle's language while it is in use, else from the module.
// Images always come from the module. Dialogs are created a few at a time on the UI thread.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/foundation/langres.h"
#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/window.h"

namespace {

// The platform reads a template given in memory up to this many bytes.
constexpr size_t kIndirectReadLimit = size_t{1} << 20;
// Style, extended style, item count and the position words come before anything else.
constexpr size_t kTemplateHeader = 18;

bool LibraryInUse(HKWLANG h) {
    return h && h->languageLibrary && h->useLanguageLibrary;
}

// The library's template in the handle's language, copied into a zero-filled buffer the
// platform's reading limit cannot leave: a language library is a file from outside and its
// template may be cut short. Empty when the library has none.
std::vector<BYTE> LibraryTemplate(HKWLANG h, LPCSTR name) {
    if (!LibraryInUse(h) || !name) return {};
    HRSRC info = FindResourceExA(h->languageLibrary, RT_DIALOG, name, static_cast<WORD>(h->lcid & 0xFFFF));
    if (!info) return {};
    const void* bytes = LockResource(LoadResource(h->languageLibrary, info));
    const size_t size = SizeofResource(h->languageLibrary, info);
    if (!bytes || size < kTemplateHeader) return {};
    std::vector<BYTE> copy(std::max(size, kIndirectReadLimit), 0);
    std::memcpy(copy.data(), bytes, size);
    return copy;
}

LPCDLGTEMPLATEA AsTemplate(const std::vector<BYTE>& bytes) {
    return reinterpret_cast<LPCDLGTEMPLATEA>(bytes.data());
}

}  // namespace

HWND KwCreateDialogParam(HKWLANG h, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    if (!h) return nullptr;
    const std::vector<BYTE> t = LibraryTemplate(h, name);
    if (!t.empty())
        if (HWND dialog = CreateDialogIndirectParamA(h->languageLibrary, AsTemplate(t), parent, proc, param))
            return dialog;
    return CreateDialogParamA(h->module, name, parent, proc, param);
}

INT_PTR KwDialogBoxParam(HKWLANG h, LPCSTR name, HWND parent, DLGPROC proc, LPARAM param) {
    if (!h) return -1;
    const std::vector<BYTE> t = LibraryTemplate(h, name);
    if (!t.empty()) {
        const INT_PTR result = DialogBoxIndirectParamA(h->languageLibrary, AsTemplate(t), parent, proc, param);
        if (result != -1) return result;
    }
    return DialogBoxParamA(h->module, name, parent, proc, param);
}

HWND KwCreateDialogIndirectParam(HKWLANG h, LPCDLGTEMPLATEA dialogTemplate, HWND parent, DLGPROC proc, LPARAM param) {
    if (!h || !dialogTemplate) return nullptr;
    if (LibraryInUse(h))
        if (HWND dialog = CreateDialogIndirectParamA(h->languageLibrary, dialogTemplate, parent, proc, param))
            return dialog;
    return CreateDialogIndirectParamA(h->module, dialogTemplate, parent, proc, param);
}

INT_PTR KwDialogBoxIndirectParam(HKWLANG h, LPCDLGTEMPLATEA dialogTemplate, HWND parent, DLGPROC proc, LPARAM param) {
    if (!h || !dialogTemplate) return -1;
    return DialogBoxIndirectParamA(h->module, dialogTemplate, parent, proc, param);
}

BOOL KwGetDialogSize(HKWLANG h, WORD id, DLGPROC proc, LPARAM param, SIZE* outSize) {
    HWND dialog = KwCreateDialogParam(h, MAKEINTRESOURCEA(id), GetDesktopWindow(), proc, param);
    if (!dialog) return FALSE;
    RECT r{};
    GetWindowRect(dialog, &r);
    DestroyWindow(dialog);
    if (outSize) *outSize = SIZE{r.right - r.left, r.bottom - r.top};
    return TRUE;
}

HANDLE KwLoadImage(HKWLANG h, LPCSTR name, UINT type, int width, int height, UINT flags) {
    // The platform's pictures are placeholders over the resource data: they carry no size of
    // their own to load at, so width, height and flags have nothing to choose between.
    (void)width;
    (void)height;
    (void)flags;
    HMODULE from = h ? h->module : nullptr;
    switch (type) {
        case IMAGE_BITMAP:
            return LoadBitmapA(from, name);
        case IMAGE_ICON:
            return LoadIconA(from, name);
        case IMAGE_CURSOR:
            return KwLoadCursor(h, name);
        default:
            return nullptr;
    }
}

HIMAGELIST KwImageList_LoadImage(HKWLANG h, LPCSTR name, int width, int grow, COLORREF mask, UINT type, UINT flags) {
    return ImageList_LoadImageA(h ? h->module : nullptr, name, width, grow, mask, type, flags);
}
