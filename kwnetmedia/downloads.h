// Media downloads: the record of one queued download, the local name a link gives, and the
// download itself (run on a thread of its own): into a temporary file beside the target, kept
// and renamed over the target only after a 2xx answer, then the usage report.
#pragma once

#include <atomic>
#include <string>

#include "platform/sync.h"
#include "platform/window.h"

constexpr UINT WM_NETMEDIA_DL_START = 0x0F90;
constexpr UINT WM_NETMEDIA_DL_DONE = 0x0F91;
constexpr UINT WM_NETMEDIA_DL_PROGRESS = 0x0F92;
constexpr UINT WM_NETMEDIA_PAGE_ERROR = 0x0F93;

// Longest file name a link may give (the extension included).
constexpr size_t kDownloadNameMax = 100;

struct DownloadRecord {
    std::string url;  // as the page gave it
    std::string folder;
    std::string fileName;
    std::string localPath;  // empty after a failure or a cancel
    std::string providerName;
    DWORD appId = 0;
    HWND progressWindow = nullptr;
    HANDLE thread = nullptr;
    DWORD threadId = 0;
    HANDLE cancelEvent = nullptr;
    ULONGLONG startTick = 0;
    std::atomic<HRESULT> result{0};
    bool confirmed = false;
    HMODULE configMgr = nullptr;
    std::string statsUrl;
    // The queue row and the download thread each hold one reference: whichever lets go last
    // frees the record, so a thread that outlives its window's wait still writes to a live one.
    std::atomic<LONG> refs{1};

    void AddRef() { refs.fetch_add(1); }
    void Release();
};

// The file part of a link: the text after "filename=" when there is one, else the whole URL.
std::string Download_LinkFilePart(const std::string& lowerUrl);
// Whether a link goes to a file the host opens: the file part's text from its last dot
// contains one of the extensions ("." + ext + "|", lower case).
bool Download_IsMediaLink(const std::string& lowerUrl, const std::string& extensions);
// The local file name of a link: the name part of its file text, without query text, with
// characters that cannot stand in a file name replaced by '_', ending in a listed extension,
// at most kDownloadNameMax characters; never empty, "." or "..".
std::string Download_LocalName(const std::string& lowerUrl, const std::string& extensions);

// The download of one record: fetches record->url into record->localPath through a temporary
// file, posting WM_NETMEDIA_DL_PROGRESS (bytes, total) to the record's progress window; sets
// the result (0, E_ABORT when cancelled, or the failure) and clears the local path unless the
// download succeeded. Sends the usage report after a success.
HRESULT Download_Run(DownloadRecord* record);
// Thread routine: Download_Run, then WM_NETMEDIA_DL_DONE or WM_CLOSE to the progress window;
// releases the thread's reference.
DWORD WINAPI Download_ThreadProc(LPVOID record);
