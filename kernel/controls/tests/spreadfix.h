// A spread in a test host window, with the geometry helpers its tests share.
#pragma once

#include <memory>
#include <vector>

#include "kernel/controls/kwcontrols.h"
#include "kernel/controls/spread.h"
#include "kernel/controls/tests/ctlhost.h"
#include "platform/module.h"
#include "testing/wintest.h"

namespace spreadtest {

// Drives a spread control through a real host window. Make builds the host first and the spread as
// its child, and the host hands the spread's WM_NOTIFY messages to a callback that appends them to
// notes. CellPoint turns a cell into the host coordinates that Click takes, while Codes and Has
// read what was recorded. Make has to run before the other helpers, and the callback keeps this
// pointer, so the fixture must stay where it is afterwards.
struct SpreadFixture {
    std::unique_ptr<ctltest::Host> host;
    HWND spread = nullptr;
    DWORD time = 300000;
    std::vector<tKWSPREADNOTIFY> notes;

    void Make(DWORD style, int width = 420, int height = 260) {
        KwControls_Initialize(GetModuleHandleA(nullptr));
        if (spread) DestroyWindow(spread);
        spread = nullptr;
        host.reset();  // one host at a time: the host's window procedure finds it through a global
        host = std::make_unique<ctltest::Host>(width + 20, height + 20);
        host->forward = [this](UINT msg, WPARAM, LPARAM lp, LRESULT&) {
            if (msg == WM_NOTIFY) {
                // The spread member is still null until CreateWindowExA returns, so notes sent
                // during creation are not recorded.
                const auto* n = reinterpret_cast<const NMHDR*>(lp);
                if (n->hwndFrom == spread) notes.push_back(*reinterpret_cast<const tKWSPREADNOTIFY*>(lp));
            }
            return false;
        };
        spread = CreateWindowExA(WS_EX_CLIENTEDGE, KWSPREAD_CLASSNAME, "",
                                 WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | style, 10, 10, width, height,
                                 host->hwnd, reinterpret_cast<HMENU>(UINT_PTR(7)), nullptr, nullptr);
    }
    ~SpreadFixture() {
        if (spread) DestroyWindow(spread);
        host.reset();
    }
    LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) { return SendMessageA(spread, msg, wp, lp); }

    // The centre of a cell in host client coordinates (x offset `dx` from the cell's left).
    POINT CellPoint(DWORD row, DWORD col, int dx = -1) {
        tKWSPREADLAYOUT l{};
        Send(KWSPRM_GETLAYOUT, 0, reinterpret_cast<LPARAM>(&l));
        const int rowH = int(Send(KWSPRM_GETROWHEIGHT));
        tKWSPREADCOLSET set{};
        Send(KWSPRM_GETCOLUMNS, 0, reinterpret_cast<LPARAM>(&set));
        int x = l.rowHeaderWidth;
        for (DWORD c = 0; c < col; ++c) x += set.columns[c].pixelWidth;
        // A row above the top one wraps in DWORD arithmetic and comes back negative through int:
        // row 2 with top row 5 gives -3 rows.
        const int top = int(row - DWORD(Send(KWSPRM_GETTOPROW))) * rowH + l.columnHeaderHeight;
        POINT p{x + (dx >= 0 ? dx : set.columns[col].pixelWidth / 2), top + rowH / 2};
        MapWindowPoints(spread, host->hwnd, &p, 1);
        return p;
    }
    void Click(POINT p, bool dbl = false) {
        // Presses of separate clicks lie 520 ms apart, past the default double-click time of 500;
        // the second press of a double comes 40 ms after the first.
        host->Press(p.x, p.y, time += 500);
        host->Release(p.x, p.y, time += 20);
        if (dbl) {
            host->Press(p.x, p.y, time += 20);
            host->Release(p.x, p.y, time += 20);
        }
    }
    void Key(UINT vk) {
        host->Key(vk, true, time += 50);
        host->Key(vk, false, time += 20);
    }
    std::vector<UINT> Codes() const {
        std::vector<UINT> out;
        for (const auto& n : notes) out.push_back(n.hdr.code);
        return out;
    }
    bool Has(UINT code) const {
        for (const auto& n : notes)
            if (n.hdr.code == code) return true;
        return false;
    }
    DWORD CurRow() {
        // The answer fills six values, row first and column second.
        DWORD six[6]{};
        Send(KWSPRM_GETSELECTION, 2, reinterpret_cast<LPARAM>(six));
        return six[0];
    }
    DWORD CurCol() {
        DWORD six[6]{};
        Send(KWSPRM_GETSELECTION, 2, reinterpret_cast<LPARAM>(six));
        return six[1];
    }
};

}  // namespace spreadtest
