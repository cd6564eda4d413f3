// The frame's size grip: a box at the right end of the status bar row that the status bar
// leaves to the frame, the grip drawn there and its corner sizing the frame unless the frame
// is maximised, and no box without a status bar.
#include <gtest/gtest.h>

#include <vector>

#include "app/chrome/dock.h"
#include "app/shell/tests/shellrig.h"
#include "platform/gdi.h"
#include "platform/winsys.h"

namespace {

using shelltest::RunningShell;

class SizeGrip : public RunningShell {
protected:
    LRESULT HitAt(int dx, int dy) {
        RECT rc;
        GetClientRect(frame_, &rc);
        POINT pt{rc.right - dx, rc.bottom - dy};
        ClientToScreen(frame_, &pt);
        return SendMessageA(frame_, WM_NCHITTEST, 0, MAKELPARAM(pt.x, pt.y));
    }
    // Whether the corner square, inside the box's edges, shows anything but the face colour.
    bool GripDrawn() {
        UpdateWindow(frame_);
        std::vector<uint32_t> px;
        int w = 0, h = 0;
        kwplat::WinReadWindowPixels(frame_, px, w, h);
        RECT client;
        GetClientRect(frame_, &client);
        POINT corner{client.right, client.bottom};
        ClientToScreen(frame_, &corner);
        RECT wr;
        GetWindowRect(frame_, &wr);
        const COLORREF face = GetSysColor(COLOR_BTNFACE);
        const uint32_t facePixel = ((face & 0xFF) << 16) | (face & 0xFF00) | ((face >> 16) & 0xFF);
        int other = 0;
        for (int y = corner.y - wr.top - kFrameGripSize + 2; y < corner.y - wr.top - 3; ++y)
            for (int x = corner.x - wr.left - kFrameGripSize + 2; x < corner.x - wr.left - 2; ++x)
                if (x >= 0 && y >= 0 && x < w && y < h && px[static_cast<size_t>(y) * w + x] != facePixel) ++other;
        return other > 8;
    }
};

TEST_F(SizeGrip, TheCornerSizesTheFrameUnlessItIsMaximised) {
    ShowWindow(frame_, SW_RESTORE);
    SetWindowPos(frame_, nullptr, 50, 50, 700, 500, SWP_NOZORDER);
    kwtest::PumpMessages();
    RECT bar, client;
    GetClientRect(frame_, &client);
    GetWindowRect(context_->statusBar, &bar);
    EXPECT_EQ(bar.right - bar.left, client.right - kFrameStatusBoxWidth);
    EXPECT_EQ(HitAt(1, 1), HTBOTTOMRIGHT);
    EXPECT_EQ(HitAt(kFrameGripSize, kFrameGripSize), HTBOTTOMRIGHT);
    EXPECT_EQ(HitAt(kFrameGripSize + 4, 2), HTCLIENT);
    EXPECT_TRUE(GripDrawn());
    EXPECT_TRUE(kwtest::SaveWindowPng(frame_, (kwtest::TestRoot() + "/trel40_sizegrip_headless.png").c_str()));
    ShowWindow(frame_, SW_MAXIMIZE);
    kwtest::PumpMessages();
    EXPECT_NE(HitAt(1, 1), HTBOTTOMRIGHT);
    EXPECT_FALSE(GripDrawn());
    // Without the status bar the bar's row and its box are gone.
    ShowWindow(frame_, SW_RESTORE);
    SendMessageA(frame_, WM_COMMAND, 40425, 0);
    kwtest::PumpMessages();
    EXPECT_EQ(Frame_StatusBoxWidth(context_), 0);
    SendMessageA(frame_, WM_COMMAND, 40425, 0);
}

}  // namespace
