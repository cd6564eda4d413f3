// The template property-page frame: the modal custom-settings dialog of a renderer that offers
// property pages (template list, description, pages on tabs, save and delete), the test
// whether a renderer has pages, the template-name rules the dialog applies, and the tab page
// container dialog that the kernel's plug-in chain code embeds. UI thread only.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "kernel/media/fileio/fileioifaces.h"

// Kernel string ids of the frame's texts.
constexpr UINT KWFIO_STR_SAVE_TEMPLATE = 48277;
constexpr UINT KWFIO_STR_DELETE_TEMPLATE = 48278;
constexpr UINT KWFIO_STR_PROJECT_DEFAULT = 48279;
constexpr UINT KWFIO_MSG_SAVE_PROJECT_DEFAULT = 48280;
constexpr UINT KWFIO_MSG_SAVE_BUILTIN = 48281;
constexpr UINT KWFIO_MSG_SAVE_UNTITLED = 48282;
constexpr UINT KWFIO_MSG_DELETE_PROJECT_DEFAULT = 48283;
constexpr UINT KWFIO_MSG_DELETE_BUILTIN = 48284;
constexpr UINT KWFIO_MSG_SAVE_NO_NAME = 48285;
constexpr UINT KWFIO_STR_UNTITLED = 48287;
constexpr UINT KWFIO_STR_UNSAVED_DESCRIPTION = 48288;
constexpr UINT KWFIO_MSG_OVERWRITE = 48289;
constexpr UINT KWFIO_MSG_CANNOT_LOAD = 48290;

// The frame's dialog and its controls.
constexpr WORD KWFIO_DLG_TEMPLATE_FRAME = 30020;
constexpr int KWFIO_ID_TEMPLATE_COMBO = 28001;
constexpr int KWFIO_ID_DESCRIPTION = 28002;
constexpr int KWFIO_ID_TABS = 304;
constexpr int KWFIO_ID_PAGE_SITE = 305;
constexpr int KWFIO_ID_TOOLBAR = 306;
constexpr int KWFIO_ID_SAVE_TEMPLATE = 307;
constexpr int KWFIO_ID_DELETE_TEMPLATE = 308;
#define KWFIO_PAGE_SITE_CLASS "KwTempEdit_PropPageSite"

constexpr DWORD KWFIO_MAX_PAGES = 8;

// The tab page container: dialog 168 with the tab control 1078.
constexpr WORD KWFIO_DLG_PAGE_CONTAINER = 168;
constexpr int KWFIO_ID_CONTAINER_TABS = 1078;

// One page of a container tab; a tab item's lParam points to it.
struct tKWCONTAINERPAGE {
    void* page;   // the caller's page object
    DWORD shown;  // set while the page is shown
};

// The caller's page list, handed to the container as its WM_INITDIALOG parameter and kept in
// the dialog's user data.
struct tKWCONTAINERPAGELIST {
    void* context;
    // Inserts the tabs (TCM_INSERTITEM, lParam a tKWCONTAINERPAGE*); a failure leaves them empty.
    HRESULT (*FillTabs)(void* context, HWND tabControl);
    // Shows (show TRUE) or hides a page in area, given in the dialog's coordinates.
    void (*ShowPage)(void* context, tKWCONTAINERPAGE* page, HWND dialog, const RECT* area, BOOL show);
};

extern "C" {
KWAPI BOOL KwPropPage_HasPages(IUnknown* object);
KWAPI HRESULT KwPropPage_CreateFrame(IUnknown* object, IKwFileIOManager* manager, DWORD rendererIndex, HWND owner,
                                     DWORD* templateIndex, DWORD c1, DWORD c2, DWORD c3, DWORD c4, DWORD s1, DWORD s2,
                                     DWORD c5, IUnknown* provider);
KWAPI INT_PTR KwPageContainer_DlgProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);
}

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
// A kernel text by id, or the fallback when the string table lacks it.
const char* FrameText(UINT id, const char* fallback);

}  // namespace kwfio
