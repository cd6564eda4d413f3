// The network components' progress animations and end pictures.
#include "netshared/progressanim.h"

#include "platform/commctrl.h"
#include "platform/controls.h"
#include "platform/dialog.h"
#include "platform/resource.h"
#include "platform/window.h"

// Drives a dialog's animation, picture and progress bar controls through window messages.
// NetAnim_Start loops the animation, NetAnim_ShowEnd replaces it with a still bitmap, and
// NetAnim_Release takes that bitmap back. Nothing is stored here: the picture control holds the
// current bitmap, and whoever swaps it out deletes the handle returned.
void NetAnim_Start(HWND dialog, int animationId, HINSTANCE module, int strip) {
    HWND anim = GetDlgItem(dialog, animationId);
    if (!anim) return;
    SendMessageA(anim, ACM_OPENA, reinterpret_cast<WPARAM>(module), reinterpret_cast<LPARAM>(MAKEINTRESOURCEA(strip)));
    SendMessageA(anim, ACM_PLAY, static_cast<WPARAM>(-1), MAKELONG(0, 0xFFFF));
    ShowWindow(anim, SW_SHOW);
}

void NetAnim_ShowEnd(HWND dialog, int animationId, int pictureId, HINSTANCE module, int picture) {
    HWND anim = GetDlgItem(dialog, animationId);
    HWND still = GetDlgItem(dialog, pictureId);
    RECT at{};
    if (anim) {
        SendMessageA(anim, ACM_STOP, 0, 0);
        ShowWindow(anim, SW_HIDE);
        GetWindowRect(anim, &at);
        // Child windows are placed in the dialog's client coordinates, so the screen rectangle is
        // converted as two points.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&at), 2);
    }
    if (!still) return;
    // If loading fails, the control keeps the picture it had.
    if (HBITMAP image = LoadBitmapA(module, MAKEINTRESOURCEA(picture))) {
        if (HGDIOBJ old = reinterpret_cast<HGDIOBJ>(
                SendMessageA(still, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image))))
            DeleteObject(old);
    }
    // Measured after the image is set, since a bitmap can resize its control.
    RECT own{};
    GetWindowRect(still, &own);
    const int width = own.right - own.left;
    // With the animation's right edge at 200 and a picture 32 wide, x becomes 168.
    if (anim) SetWindowPos(still, nullptr, at.right - width, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(still, SW_SHOW);
}

HWND NetAnim_MakeBar(HWND dialog, int id, int x, int y, int width, int height) {
    RECT r{x, y, x + width, y + height};
    // Converts all four edges, so the size in pixels is taken from their differences.
    MapDialogRect(dialog, &r);
    HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, dialog, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr,
                               nullptr);
    SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    return bar;
}

void NetAnim_Release(HWND dialog, int pictureId) {
    HWND still = GetDlgItem(dialog, pictureId);
    if (!still) return;
    if (HGDIOBJ old = reinterpret_cast<HGDIOBJ>(SendMessageA(still, STM_SETIMAGE, IMAGE_BITMAP, 0))) DeleteObject(old);
}
