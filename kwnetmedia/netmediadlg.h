// The browser dialog as a modeless window, for the component's tests: made over the same
// arguments as the modal one, with its state read back.
#pragma once

#include <string>
#include <vector>

#include "kwnetmedia/netmedia.h"

struct NetMediaDlgState {
    HWND view = nullptr;
    HWND queue = nullptr;
    HWND progressWindow = nullptr;
    struct Row {
        std::string localPath;
        UINT status;  // string id: 116 Active, 117 Pending, 118 Complete, 119 Failed
    };
    std::vector<Row> rows;
};

HWND NetMediaDlg_CreateForTest(HWND parent, NetMediaDlgArgs* args);
NetMediaDlgState NetMediaDlg_GetState(HWND dlg);
void NetMediaDlg_DestroyForTest(HWND dlg);
