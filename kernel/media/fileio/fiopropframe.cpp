// The template property-page frame without its windows: the page test, the frame's argument
// checks and the template-name rules that the dialog applies on save, delete and OK, and the
// tab titles. Showing the dialog waits for the window system; until then the frame reports
// E_NOTIMPL after putting the caller's template back in place. UI thread only.
#include "kernel/media/fileio/fiopropframe.h"

#include <cstring>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/media/fileio/fiomanager.h"

namespace {

const char* Text(UINT id, const char* fallback) {
    const char* t = kwf::KernelString(id);
    return *t ? t : fallback;
}

const char* ProjectDefault() {
    return Text(48279, "Project Default");
}
const char* Untitled() {
    return Text(48287, "(Untitled)");
}

bool IsBuiltinName(IKwRenderFileClass* renderer, const char* name) {
    DWORD count = 0;
    if (!renderer || FAILED(renderer->GetBuiltinTemplateCount(&count))) return false;
    for (DWORD i = 0; i < count; ++i) {
        WCHAR wide[260] = {};
        char narrow[780] = {};
        if (FAILED(renderer->GetBuiltinTemplateName(i, wide, 260))) continue;
        wide[259] = 0;
        KwWideToMultiByte(narrow, wide, sizeof(narrow));
        if (std::strcmp(narrow, name) == 0) return true;
    }
    return false;
}

bool IsBlank(const char* name) {
    for (; *name; ++name)
        if (!KwIsSpace(*name)) return false;
    return true;
}

}  // namespace

namespace kwfio {

const char* TemplateNameOf(const char* text) {
    while (text && *text == '\\') ++text;
    return text ? text : "";
}

UINT CheckSaveName(IKwRenderFileClass* renderer, const char* name) {
    name = TemplateNameOf(name);
    if (std::strcmp(name, ProjectDefault()) == 0) return KWFIO_MSG_SAVE_PROJECT_DEFAULT;
    if (std::strcmp(name, Untitled()) == 0) return KWFIO_MSG_SAVE_UNTITLED;
    if (IsBuiltinName(renderer, name)) return KWFIO_MSG_SAVE_BUILTIN;
    if (IsBlank(name)) return KWFIO_MSG_SAVE_NO_NAME;
    return 0;
}

UINT CheckDeleteName(IKwRenderFileClass* renderer, const char* name) {
    name = TemplateNameOf(name);
    if (std::strcmp(name, ProjectDefault()) == 0) return KWFIO_MSG_DELETE_PROJECT_DEFAULT;
    if (std::strcmp(name, Untitled()) == 0 || IsBuiltinName(renderer, name)) return KWFIO_MSG_DELETE_BUILTIN;
    return 0;
}

bool IsReservedForOk(IKwRenderFileClass* renderer, const char* name) {
    name = TemplateNameOf(name);
    return std::strcmp(name, ProjectDefault()) == 0 || IsBuiltinName(renderer, name) || IsBlank(name);
}

void TabTitle(const WCHAR* title, char* out) {
    out[0] = 0;
    if (!title) return;
    const int n = KwWideLength(title);
    WCHAR cut[32];
    if (n >= 32) {
        for (int i = 0; i < 28; ++i) cut[i] = title[i];
        cut[28] = 0;
        char head[120] = {};
        KwWideToMultiByte(head, cut, sizeof(head));
        head[28 * 3] = 0;
        KwStrCopyN(out, head, 29);
        KwStrCat(out, "...");
        return;
    }
    char full[120] = {};
    KwWideToMultiByte(full, title, sizeof(full));
    KwStrCopyN(out, full, 32);
}

}  // namespace kwfio

BOOL KwPropPage_HasPages(IUnknown* object) {
    if (!object) return FALSE;
    IKwRenderFileClass* renderer = nullptr;
    if (FAILED(object->QueryInterface(IID_IKwRenderFileClass, reinterpret_cast<void**>(&renderer))) || !renderer)
        return FALSE;
    const BOOL has = renderer->GetPageCount() > 0 ? TRUE : FALSE;
    renderer->Release();
    return has;
}

HRESULT KwPropPage_CreateFrame(IUnknown* object, IKwFileIOManager* manager, DWORD rendererIndex, HWND, DWORD* index,
                               DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, IUnknown*) {
    if (!object || !manager) return E_POINTER;
    IKwRenderFileClass* renderer = nullptr;
    if (FAILED(object->QueryInterface(IID_IKwRenderFileClass, reinterpret_cast<void**>(&renderer))) || !renderer)
        return E_NOINTERFACE;
    // No dialog can be shown yet: the result is that of a cancelled frame without its answer.
    if (index) manager->SelectTemplate(rendererIndex, *index);
    renderer->Release();
    return E_NOTIMPL;
}

HRESULT CKwFileIOManager::EditTemplate(DWORD rendererIndex, HWND parent, DWORD* templateIndex, DWORD c1, DWORD c2,
                                       DWORD c3, DWORD c4, DWORD s1, DWORD s2, DWORD c5, IUnknown* provider) {
    IKwRenderFileClass* renderer = nullptr;
    if (HRESULT hr = CreateRendererById(&renderer, rendererIndex); FAILED(hr)) return hr;
    IUnknown* unknown = nullptr;
    HRESULT hr = renderer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (SUCCEEDED(hr)) {
        if (!KwPropPage_HasPages(unknown))
            hr = renderer->ShowSettingsDialog(parent, templateIndex);
        else
            hr = KwPropPage_CreateFrame(unknown, this, rendererIndex, parent, templateIndex, c1, c2, c3, c4, s1, s2, c5,
                                        provider);
        unknown->Release();
    }
    renderer->Release();
    return hr;
}
