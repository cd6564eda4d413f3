// Private parts shared by the dialog units (dlg_*.cpp), the message box and the standard
// controls: a parsed dialog template, the per-dialog record, and the class registrations.
// Nothing outside platform/src includes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/gdi.h"
#include "platform/resource.h"

namespace kwplat::dlg {

// A name or an ordinal of a template (menu, class, title).
struct NameOrId {
    bool present = false;
    bool isId = false;
    WORD id = 0;
    std::string name;  // UTF-8
};

struct ItemDesc {
    DWORD helpId = 0, exStyle = 0, style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD id = 0;
    std::string cls;  // a name; predefined ordinals are mapped to their class names
    NameOrId title;
    std::vector<uint8_t> data;  // creation data (without the size word)
};

struct DialogDesc {
    bool extended = false;
    DWORD helpId = 0, exStyle = 0, style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    NameOrId menu, cls;
    std::string caption;
    WORD pointSize = 0, weight = FW_NORMAL;
    BYTE italic = 0, charset = DEFAULT_CHARSET;
    std::string face;
    std::vector<ItemDesc> items;
};

// Parses a plain or extended template of at most `size` bytes; false when it is malformed
// or runs past the end.
bool ParseTemplate(const uint8_t* bytes, size_t size, DialogDesc* out);

// The record behind a dialog window (kept at a private offset of its extra bytes).
struct DialogInfo {
    HFONT font = nullptr;
    bool ownsFont = false;
    int baseX = 0, baseY = 0;  // dialog base units of its font
    HWND focus = nullptr;      // the control to give the keyboard back to on activation
    WORD defId = IDOK;
    bool defIdSet = false;
    bool ended = false;
    INT_PTR result = 0;
    bool modal = false;
    HWND disabledOwner = nullptr;  // the owner the modal loop disabled, enabled again by EndDialog
};
DialogInfo* InfoOf(HWND dialog);
constexpr int kInfoOffset = 24;

// Base units (average character width, height) of a font; null: the system font.
void BaseUnitsOf(HFONT font, int* cx, int* cy);

// Gives a control the keyboard as the dialog manager does (selecting an edit's text).
void FocusControl(HWND dialog, HWND control);
// Class name test without regard to case.
bool IsClass(HWND hwnd, const char* name);
// A control's WM_GETDLGCODE answer.
UINT DlgCode(HWND control, WPARAM key = 0, MSG* msg = nullptr);

// Pixels of a font's point size at the screen's 96 dots per inch.
int MulDivPoints(int points);
// Creation from template bytes (at most `size`), the modal loop, and the resource form.
HWND CreateIndirect(HINSTANCE instance, const void* tmpl, size_t size, HWND owner, DLGPROC proc, LPARAM param,
                    bool modal);
INT_PTR RunModal(HWND dialog, HWND owner);
// A dialog from a template made a hidden child of `parent` at (0, 0) (a property sheet page,
// a file dialog's panel): caption, frame and popup styles give way to WS_CHILD | DS_CONTROL.
HWND CreateChildIndirect(HINSTANCE instance, const void* tmpl, size_t size, HWND parent, DLGPROC proc, LPARAM param);
// The push button with the keyboard shows as the default one; otherwise the default id's.
void UpdateDefaultLook(HWND dialog, HWND focus);

// Registration of each standard control's class (ctl_*.cpp).
void RegisterButtonClass();
void RegisterStaticClass();
void RegisterEditClass();
void RegisterScrollBarClass();
void RegisterDialogClass();

// Text with '&' mnemonics: the mnemonic character (lower case), 0 when none.
char32_t MnemonicOf(const std::string& text);
// Draws a system icon (IDI_* id, or a placeholder for other icons) of the given size.
void DrawStockIcon(HDC dc, int x, int y, int size, WORD id);
// The font a control draws with: what WM_SETFONT gave it, else the system font.
HFONT ControlFont(HFONT set);

}  // namespace kwplat::dlg
