// The envelope control, the colour picker and the placement control as a client meets them:
// items of a dialog template named by class, created by the dialog manager. The picture
// ($KW_SCREENSHOT_DIR) is to be looked at; the checks make sure each control came up and drew.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kernel/controls/colorpick.h"
#include "kernel/controls/envelope.h"
#include "kernel/controls/placement.h"
#include "kernel/controls/tests/ctlhost.h"
#include "platform/tests/ctl_test_util.h"
#include "platform/module.h"
#include "platform/winsys.h"
#include "testing/wintest.h"

namespace {

// Returning FALSE for each message leaves everything to the dialog manager's default handling.
INT_PTR CALLBACK Quiet(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Creates the three controls from one template, gives each some content through messages, paints
// the dialog once and saves the picture. The checks on pixels stay coarse, so a change of look
// does not break them.
TEST(ControlDialog, EnvelopeColourPickerAndPlacementComeUpFromATemplate) {
    HMODULE self = GetModuleHandleA(nullptr);
    // The classes have to exist before the template is used: the dialog manager finds them by name
    // and fails the whole dialog if one is missing.
    ASSERT_EQ(KwControls_Initialize(self), 1);
    ctltest::Template t(WS_POPUP | WS_CAPTION | WS_VISIBLE, 330, 200, "Controls");
    t.Item(std::string(KWENVELOPE_CLASSNAME), "", 101, WS_BORDER, 5, 5, 150, 80)
        .Item(std::string(KWCOLORPICK_CLASSNAME), "", 102, KWCPS_EDITS | KWCPS_ALPHA | KWCPS_GAMUTCHECK, 160, 5, 165, 120)
        .Item(std::string(KWPLACEMENT_CLASSNAME), "", 103, 0, 5, 90, 150, 105);
    HWND dlg = CreateDialogIndirectParamA(self, t.Get(), nullptr, Quiet, 0);
    ASSERT_NE(dlg, nullptr);
    HWND env = GetDlgItem(dlg, 101), pick = GetDlgItem(dlg, 102), place = GetDlgItem(dlg, 103);
    ASSERT_NE(env, nullptr);
    ASSERT_NE(pick, nullptr);
    ASSERT_NE(place, nullptr);

    // A fresh envelope has room for two points, so the capacity is raised before the five are set.
    SendMessageA(env, KWECM_SETCAPACITY, 0, 8);
    const KWENVPOINT pts[5] = {{0, 20}, {25, 80}, {50, 60}, {70, 90}, {100, 30}};
    SendMessageA(env, KWECM_SETPOINTS, 5, LPARAM(pts));
    SendMessageA(env, KWECM_SETYGRID, 0, 4);
    SendMessageA(env, KWECM_ENABLEENDMARKER, 1, 0);
    SendMessageA(env, KWECM_SETENDMARKER, 0, 85);

    const KWDIBPIXEL yellow{0.0f, 1.0f, 1.0f, 0.6f};  // outside both broadcast limits
    SendMessageA(pick, KWCPM_SETCOLOR, 0, LPARAM(&yellow));

    struct Spec {
        double x, y;
        int shape;
        float r, g, b;
        const char* label;
        int where;
    } items[] = {{0.2, 0.25, 0, 0.9f, 0.2f, 0.2f, "Left", 2},
                 {0.8, 0.3, 0, 0.2f, 0.4f, 0.9f, "Right", 2},
                 {0.5, 0.05, 3, 0.0f, 0.0f, 0.0f, "Centre", 2},
                 {0.35, 0.75, 1, 0.1f, 0.6f, 0.1f, "LFE", 4}};
    for (const Spec& s : items) {
        tKWPLACEITEM it;
        // Runs first because the lines below fill in only some of the fields; keepInside and
        // edgeArrow, for example, are left as set here.
        KwPlaceItem_Init(&it);
        it.x = s.x;
        it.y = s.y;
        it.shape = s.shape;
        it.red = s.r;
        it.green = s.g;
        it.blue = s.b;
        std::snprintf(it.label, sizeof it.label, "%s", s.label);
        it.labelPosition = s.where;
        it.textColor = RGB(0, 0, 0);
        SendMessageA(place, KWPLM_ADDITEM, 0, LPARAM(&it));
    }
    tKWPLACEITEM outside;
    // The item is read, changed and written back, so its colour, label and shape survive. With
    // keepInside off, x may stay at 1.3.
    SendMessageA(place, KWPLM_GETITEM, 0, LPARAM(&outside));
    outside.keepInside = 0;
    outside.edgeArrow = 1;
    outside.x = 1.3;
    outside.y = 0.6;
    SendMessageA(place, KWPLM_SETITEM, 0, LPARAM(&outside));
    SendMessageA(place, KWPLM_REDRAW, 0, 0);
    SetFocus(dlg);
    // The children are invalidated along with the dialog and painted by the pump, so the saved
    // picture and the pixel counts see the final state.
    RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN | RDW_ERASE);
    kwtest::PumpMessages();
    EXPECT_TRUE(kwtest::SaveWindowPng(dlg, ctltest::ShotPath("envelope_colorpick_placement.png")));

    // Counts colour changes from one pixel to the next, not distinct colours: red, blue, red
    // counts three. A flat window counts one, because the start value has bits above the mask and
    // equals no pixel.
    const auto drew = [](HWND w) {
        std::vector<uint32_t> px;
        int pw = 0, ph = 0;
        EXPECT_TRUE(kwplat::WinReadWindowPixels(w, px, pw, ph));
        size_t kinds = 0;
        uint32_t last = 0xFFFFFFFF;
        for (uint32_t p : px)
            if ((p & 0xFFFFFF) != last) {
                last = p & 0xFFFFFF;
                ++kinds;
            }
        return kinds;
    };
    EXPECT_GT(drew(env), 10u);
    EXPECT_GT(drew(pick), 100u);
    EXPECT_GT(drew(place), 10u);
    // The control keeps a pointer to its structure in its window's extra bytes at offset 0. It is
    // read here while the window still exists, and the expected 3 follows from the yellow set
    // above.
    const auto* cp = reinterpret_cast<const tKWCOLORPICK*>(GetWindowLongPtrA(pick, 0));
    EXPECT_EQ(cp->gamut, 3u);
    DestroyWindow(dlg);
    kwtest::PumpMessages();
    KwControls_Terminate(self);
}

}  // namespace
