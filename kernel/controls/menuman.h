// The owner-drawn menu manager: a top-level window embeds a CKwMenuManager (or a class derived
// from it) and passes its messages through MenuMan_HandleMessage first. While one of its pop-up
// menus is open, every item is turned into an owner-drawn one that shows an image column (the
// command's image, or a check or radio mark), the label and the accelerator text at the right;
// when the pop-up closes the items are turned back. The owner supplies images, item states and
// accelerators through three virtual operations and hands the skin's image lists over with
// MenuMan_SetInfo.
//
// Ownership: the two fonts belong to the object (copies share them: the last MenuMan_DeInit of
// a set of copies deletes them); each converted item owns one record from the global heap from
// its pop-up's WM_INITMENUPOPUP to its WM_UNINITMENUPOPUP. Only records the manager made and
// that are still alive are taken for its own: other owner-drawn items (the owner's, or items
// left unconverted) go back to the owner. UI thread only.
#pragma once

#include "kernel/foundation/kwbase.h"
#include "platform/commctrl.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/window.h"

// One set of button images.
struct _kwmmskin_buttonimage {
    DWORD strip;         // the owner's; never read here
    int width, height;   // image size in pixels
    HIMAGELIST normal;   // for the check set, null: no check images
    HIMAGELIST hot;      // drawn while the item is selected; null: the normal list
    HIMAGELIST disabled; // drawn for grayed items; null: the normal image embossed
};

// The settings record MenuMan_SetInfo copies whole.
struct _kwmenuman_info {
    DWORD ownerDraw;  // non-zero: pop-up items are converted when their menu opens
    _kwmmskin_buttonimage commands;  // indexed by MenuMan_GetImageIndex
    _kwmmskin_buttonimage checks;    // image 0 the check mark, image 1 the radio mark
};

// Room of every text the manager keeps or builds (259 bytes and the terminator).
constexpr int KWMENUMAN_TEXT = 260;

// The record of one converted item; its address is the item's data while the pop-up is open.
struct _kwmenuman_item {
    char text[KWMENUMAN_TEXT];   // the item text, or label, backspace (8) and accelerator text
    int image;                   // command image index, -1 none
    MENUITEMINFOA saved;         // the item as it was (its dwTypeData points at savedText)
    char savedText[KWMENUMAN_TEXT];  // the item's own text, put back when the pop-up closes
};

class KWAPI CKwMenuManager {
public:
    CKwMenuManager();
    CKwMenuManager(const CKwMenuManager& other);
    CKwMenuManager& operator=(const CKwMenuManager& other);
    // Frees nothing; the owner calls MenuMan_DeInit first.
    virtual ~CKwMenuManager();

    // The command's index into the command images, or -1.
    virtual int MenuMan_GetImageIndex(UINT commandId);
    // Called before a pop-up opens so that the owner enables, grays and checks its items.
    virtual void MenuMan_InitMenuState(HWND window, HMENU menu);
    // Fills the command's accelerator; non-zero when there is one.
    virtual BOOL MenuMan_GetAcceleratorInfo(UINT commandId, ACCEL* accel);

    // Creates the menu font and its bold form: 0, 0x8004E01B when they exist already,
    // 0x8004E003 when one cannot be made.
    HRESULT MenuMan_Init();
    void MenuMan_DeInit();
    void MenuMan_SetInfo(const _kwmenuman_info* info);
    // TRUE: handled, *result holds the window procedure's answer.
    BOOL MenuMan_HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // TranslateAcceleratorA; pop-ups it announces update their states but are not converted.
    int MenuMan_TranslateAccelerator(HWND window, HACCEL table, MSG* msg);

protected:
    HFONT GetMenuFont(BOOL bold);
    BOOL OnMeasureItem(MEASUREITEMSTRUCT* mis);
    BOOL OnDrawItem(DRAWITEMSTRUCT* dis);
    void DrawMenuItem(HDC dc, RECT* rect, DRAWITEMSTRUCT* dis);
    void DrawMenuText(HDC dc, RECT& rect, const char* text, COLORREF color);
    BOOL Draw3DCheckmark(HDC dc, const RECT& cell, BOOL selected, HBITMAP bitmap);
    void DrawButton(HDC dc, const _kwmmskin_buttonimage* set, int index, const RECT* cell, DRAWITEMSTRUCT* dis);
    void AddButtons(HMENU menu, int enable);
    void FreeButtons(HMENU menu, int enable);
    void RefreshMenus(HMENU menu);

private:
    HRESULT AcceleratorToString(ACCEL* accel, char* out, int capacity);
    UINT VkToScanCode(UINT vk);
    UINT VkToLParam(UINT vk, BOOL extended);

protected:
    _kwmenuman_info m_info;
    int m_columnMin;   // the image column is never narrower
    int m_rowMin;      // an item is never lower
    int m_buttonWidth, m_buttonHeight;
    int m_inAccelerator;
    HFONT m_font, m_boldFont;
};

// Whether `data` is the record of an item a menu manager converted and has not restored yet.
KWAPI BOOL MenuMan_IsLiveRecord(ULONG_PTR data);
