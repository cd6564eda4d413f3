// The toolbar's record, shared by the control (cc_toolbar.cpp) and its customisation and
// save/restore (cc_toolbar_custom.cpp). Private to platform/src.
// Load: one record per toolbar, touched on every mouse message and paint of it.
#pragma once

#include "platform/src/cc_internal.h"

namespace kwplat::cc {

struct TbButton {
    int bitmap = 0;
    int command = 0;
    BYTE state = 0;
    BYTE style = 0;
    DWORD_PTR data = 0;
    INT_PTR string = -1;  // index into the string pool, or -1 (`text` holds the text)
    std::string text;
    int cx = 0;  // width set by TB_SETBUTTONINFO (TBIF_SIZE), 0 automatic
    RECT rect{};
};

struct Toolbar {
    std::vector<TbButton> buttons;
    std::vector<std::string> strings;
    HIMAGELIST normal = nullptr, hot = nullptr, disabled = nullptr;
    HIMAGELIST own = nullptr;  // made by TB_ADDBITMAP, destroyed with the toolbar
    int bitmapCx = 16, bitmapCy = 15;
    int buttonCx = 0, buttonCy = 0;
    int indent = 0;
    DWORD exStyle = 0;
    HWND tooltip = nullptr;
    HWND notify = nullptr;
    HFONT font = nullptr;
    int hotItem = -1;
    int pressed = -1;  // index of the button held with the mouse
    bool pressedInside = false;
    bool dropPressed = false;
    bool moving = false;  // a button dragged with Shift to another place
};

Toolbar* ToolbarOf(HWND hwnd);
// Lays the buttons out again, updates tooltips and repaints.
void ToolbarRelayout(HWND hwnd);
TbButton ToolbarButtonFrom(Toolbar* tb, const TBBUTTON& b);
void ToolbarToTBBUTTON(const TbButton& b, TBBUTTON* out);
LRESULT ToolbarNotify(HWND hwnd, UINT code, NMHDR* hdr);
LRESULT ToolbarNotifyButton(HWND hwnd, UINT code, int item, const TbButton* b);
std::string ToolbarText(const Toolbar* tb, const TbButton& b);

// cc_toolbar_custom.cpp: the customise dialog and the registry layout.
void ToolbarCustomize(HWND hwnd);
BOOL ToolbarSaveRestore(HWND hwnd, bool save, const TBSAVEPARAMSA* params);

}  // namespace kwplat::cc
