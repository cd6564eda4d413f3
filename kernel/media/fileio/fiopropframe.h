// The template property-page frame's logic that does not need windows: whether a renderer
// has pages, the frame's argument checks, the rules for template names when saving, deleting
// and closing with OK, and tab titles. The modal dialog itself comes with the window system.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "kernel/media/fileio/fileioifaces.h"

// Kernel string ids of the frame's messages.
constexpr UINT KWFIO_MSG_SAVE_PROJECT_DEFAULT = 48280;
constexpr UINT KWFIO_MSG_SAVE_BUILTIN = 48281;
constexpr UINT KWFIO_MSG_SAVE_UNTITLED = 48282;
constexpr UINT KWFIO_MSG_DELETE_PROJECT_DEFAULT = 48283;
constexpr UINT KWFIO_MSG_DELETE_BUILTIN = 48284;
constexpr UINT KWFIO_MSG_SAVE_NO_NAME = 48285;

constexpr DWORD KWFIO_MAX_PAGES = 8;

extern "C" KWAPI BOOL KwPropPage_HasPages(IUnknown* object);
extern "C" KWAPI HRESULT KwPropPage_CreateFrame(IUnknown* object, IKwFileIOManager* manager, DWORD rendererIndex,
                                                HWND owner, DWORD* templateIndex, DWORD c1, DWORD c2, DWORD c3,
                                                DWORD c4, DWORD s1, DWORD s2, DWORD c5, IUnknown* provider);

namespace kwfio {

// The combo box text as a template name: leading backslashes removed.
const char* TemplateNameOf(const char* text);
// 0 when a template may be saved under name, else the id of the message that refuses it
// (the built-in names of the renderer included).
UINT CheckSaveName(IKwRenderFileClass* renderer, const char* name);
// 0 when the template name may be deleted, else the refusing message id.
UINT CheckDeleteName(IKwRenderFileClass* renderer, const char* name);
// A reserved name for OK: "Project Default", a built-in name or a blank name.
bool IsReservedForOk(IKwRenderFileClass* renderer, const char* name);
// A page title as a tab text: at most 31 bytes; 32 or more characters give 28 and "...".
void TabTitle(const WCHAR* title, char* out);

}  // namespace kwfio
