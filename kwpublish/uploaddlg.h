// Two small modal windows that watch a request of the internet client for the publishing
// component: the upload progress window (its display only; the caller runs the request and
// feeds it the counters) and the request wait window (closes itself when the request ends,
// its Cancel cancels the request).
#pragma once

#include <string>

#include "platform/window.h"

class CKwInet;

// What the caller does when the user closes the window: OK after the upload ended, Cancel
// while it still runs.
struct UploadDlgCallback {
    virtual void OK(HWND window) = 0;
    virtual void Cancel(HWND window) = 0;

protected:
    ~UploadDlgCallback() = default;
};

struct UploadDlg {
    bool setUp = false;
    std::string filePath;
    std::string target;
    UploadDlgCallback* callback = nullptr;
    ULONGLONG startTick = 0;
    bool finished = false;
    HWND hwnd = nullptr;
};

// E_INVALIDARG when already set up or an argument is missing.
HRESULT UploadDlg_Setup(UploadDlg* dlg, const char* filePath, const char* target, UploadDlgCallback* callback);
// Refreshes the display from the counters; nothing while the expected size is 0.
void UploadDlg_Update(UploadDlg* dlg, ULONGLONG sent, ULONGLONG expected);
// The same with the milliseconds since the window opened given.
void UploadDlg_UpdateAt(UploadDlg* dlg, ULONGLONG sent, ULONGLONG expected, ULONGLONG elapsedMs);
// The end state: "File upload complete." or "File upload not complete."; Cancel reads "OK".
void UploadDlg_Finish(UploadDlg* dlg, bool complete);
// Modal over parent until the callback ends the window.
INT_PTR UploadDlg_Run(UploadDlg* dlg, HWND parent);
// The upload window that is open (null when none): for the tests.
HWND UploadDlg_Current();

// Modal; IDOK when the request has finished, IDCANCEL when the user cancelled it.
INT_PTR RequestWaitDlg_Run(HWND parent, const char* text, CKwInet* session);
// The wait window that is open (null when none): for the tests.
HWND RequestWaitDlg_Current();

// Control ids of the two windows.
constexpr int kUploadAnimation = 502, kUploadBar = 501, kUploadTimeLeft = 503, kUploadTarget = 504,
              kUploadRate = 505, kUploadEndPicture = 518, kUploadEndText = 519;
constexpr int kWaitText = 1002;
