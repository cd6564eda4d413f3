// Owner: the media download component (the browser dialog queues, each download runs on a
// thread of its own that the record holds). Load: one file at a time per download, streamed to
// a temporary file beside the target; the browser's cancel event is polled between chunks.
#include "kwnetmedia/downloads.h"

#include <stdio.h>
#include <string.h>

#include "kwnetmedia/stats.h"
#include "netshared/kwlog.h"
#include "platform/clock.h"
#include "platform/handle.h"
#include "platform/text.h"
#include "platform/urlmon.h"
#include "platform/wininet.h"

namespace {

// The bind status callback of one download: progress to the window, cancel from the event.
class DownloadBindCallback final : public IBindStatusCallback, public IAuthenticate {
public:
    // Stores the record pointer without adding a reference. The record stays valid because
    // Download_ThreadProc gives up its own reference only after Download_Run has returned.
    explicit DownloadBindCallback(DownloadRecord* record) : record_(record) {}
    HRESULT QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        // The two bases sit at different addresses in the object, so each interface needs its own
        // cast. IUnknown always maps to the IBindStatusCallback base, because COM compares
        // IUnknown pointers to tell whether two objects are the same.
        if (riid == IID_IUnknown || riid == IID_IBindStatusCallback) {
            *out = static_cast<IBindStatusCallback*>(this);
        } else if (riid == IID_IAuthenticate) {
            *out = static_cast<IAuthenticate*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG Release() override {
        const LONG n = InterlockedDecrement(&refs_);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    HRESULT OnStartBinding(DWORD, IBinding*) override { return S_OK; }
    HRESULT GetPriority(LONG*) override { return E_NOTIMPL; }
    HRESULT OnLowResource(DWORD) override { return S_OK; }
    // Called by urlmon on and off during the transfer. The zero timeout turns the wait into a
    // poll, and E_ABORT makes urlmon give up, so a cancel reaches Download_Run as a failed
    // HRESULT. The maximum can be 0 when the size is unknown; the larger value is posted, so
    // progress 5000 with maximum 0 goes out as 5000 of 5000.
    HRESULT OnProgress(ULONG progress, ULONG max, ULONG, LPCWSTR) override {
        if (record_->cancelEvent && WaitForSingleObject(record_->cancelEvent, 0) == WAIT_OBJECT_0) return E_ABORT;
        if (record_->progressWindow)
            PostMessageA(record_->progressWindow, WM_NETMEDIA_DL_PROGRESS, progress, max > progress ? max : progress);
        return S_OK;
    }
    HRESULT OnStopBinding(HRESULT, LPCWSTR) override { return S_OK; }
    HRESULT GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
    HRESULT OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
    HRESULT OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }
    // Reports success with no window, user name or password, so this callback supplies no
    // credentials and no parent for a prompt.
    HRESULT Authenticate(HWND* window, LPWSTR* user, LPWSTR* password) override {
        if (!window || !user || !password) return E_INVALIDARG;
        *window = nullptr;
        *user = nullptr;
        *password = nullptr;
        return S_OK;
    }

private:
    // Private, so the object can be destroyed only through Release and never lives on the stack.
    ~DownloadBindCallback() = default;
    DownloadRecord* record_;
    // Starts at 1 for the creator, which must call Release once.
    LONG refs_ = 1;
};

// The size test comes first because the unsigned subtraction would wrap for a tail longer than the
// string.
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

void DownloadRecord::Release() {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    // Closing the thread handle doesn't stop the thread, which lets the download thread itself
    // make this last call.
    if (refs.fetch_sub(1) == 1) {
        if (thread) CloseHandle(thread);
        if (cancelEvent) CloseHandle(cancelEvent);
        delete this;
    }
}

std::string Download_LinkFilePart(const std::string& lowerUrl) {
    const size_t at = lowerUrl.find("filename=");
    return at == std::string::npos ? lowerUrl : lowerUrl.substr(at + 9);
}

// Takes a '|' separated list such as ".mp3|.mp4". An extension may sit anywhere in the text from
// the last dot on, so "a.mp3?x=1" still matches.
bool Download_IsMediaLink(const std::string& lowerUrl, const std::string& extensions) {
    const std::string part = Download_LinkFilePart(lowerUrl);
    const size_t dot = part.rfind('.');
    if (dot == std::string::npos) return false;
    const std::string suffix = part.substr(dot);
    for (size_t pos = 0; pos < extensions.size();) {
        size_t bar = extensions.find('|', pos);
        if (bar == std::string::npos) bar = extensions.size();
        const std::string ext = extensions.substr(pos, bar - pos);
        pos = bar + 1;
        // Entries of one character or none are skipped; an empty one would be found in any suffix.
        if (ext.size() > 1 && suffix.find(ext) != std::string::npos) return true;
    }
    return false;
}

// Builds a bare file name with a listed extension, or returns an empty string when no listed
// extension fits.
std::string Download_LocalName(const std::string& lowerUrl, const std::string& extensions) {
    const std::string text = Download_LinkFilePart(lowerUrl);
    std::string path;
    char host[1024], urlPath[1024];
    URL_COMPONENTSA uc{};
    uc.dwStructSize = sizeof uc;
    uc.lpszHostName = host;
    uc.dwHostNameLength = sizeof host;
    uc.lpszUrlPath = urlPath;
    uc.dwUrlPathLength = sizeof urlPath;
    // Text without a scheme, such as the "a.mp3" taken from a filename= parameter, doesn't parse
    // as a URL and is used as it is.
    if (InternetCrackUrlA(text.c_str(), 0, ICU_DECODE | ICU_ESCAPE, &uc))
        path = urlPath;
    else
        path = text;
    // A bare name keeps no query or fragment text.
    path = path.substr(0, path.find_first_of("?&#"));
    // Keeping only what follows the last separator of either kind stops directories in the link
    // from reaching the local name.
    const size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    for (char& c : name) {
        // With a signed char, UTF-8 bytes from 0x80 up would be negative and pass as control
        // characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
            c == '|' || u == 0x7F)
            c = '_';
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    // The extension: the listed one the name ends with, else the first listed one the link's
    // suffix holds.
    std::string ext;
    std::string fallback;
    const size_t dot = text.rfind('.');
    const std::string suffix = dot == std::string::npos ? std::string() : text.substr(dot);
    for (size_t pos = 0; pos < extensions.size();) {
        size_t bar = extensions.find('|', pos);
        if (bar == std::string::npos) bar = extensions.size();
        const std::string e = extensions.substr(pos, bar - pos);
        pos = bar + 1;
        if (e.size() < 2) continue;
        // The longest match wins: "a.tar.gz" with ".gz|.tar.gz" gives ".tar.gz".
        if (EndsWith(name, e) && e.size() > ext.size()) ext = e;
        if (fallback.empty() && suffix.find(e) != std::string::npos) fallback = e;
    }
    if (ext.empty()) {
        if (fallback.empty()) return std::string();
        ext = fallback;
    } else {
        // The extension comes off so that the trimming and the length cut below touch only the
        // stem.
        name.erase(name.size() - ext.size());
    }
    // No hidden, "." or ".." names.
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    while (!name.empty() && (name.front() == '.' || name.front() == ' ')) name.erase(0, 1);
    if (name.empty()) name = "download";
    // Shortens the stem and keeps the extension whole. This relies on extensions no longer than
    // kDownloadNameMax, as the subtraction is unsigned.
    if (name.size() + ext.size() > kDownloadNameMax) name.resize(kDownloadNameMax - ext.size());
    return name + ext;
}

// Blocks until the transfer ends. The outcome is left in the record's result as well as returned,
// and a failure also empties localPath.
HRESULT Download_Run(DownloadRecord* r) {
    r->startTick = GetTickCount64();
    // Into a temporary file beside the target: the user's file stays until a download has
    // really arrived.
    char temp[MAX_PATH];
    // The thread id keeps two downloads to the same target running at once from sharing a
    // temporary file.
    const int n = snprintf(temp, sizeof temp, "%s.%lu.part", r->localPath.c_str(),
                           static_cast<unsigned long>(GetCurrentThreadId()));
    HRESULT hr = n > 0 && n < static_cast<int>(sizeof temp) ? S_OK : E_INVALIDARG;
    DownloadBindCallback* callback = new DownloadBindCallback(r);
    if (SUCCEEDED(hr)) hr = URLDownloadToFileA(nullptr, r->url.c_str(), temp, 0, callback);
    // Drops the creator's reference; the object goes away once urlmon has dropped its own too.
    callback->Release();
    if (SUCCEEDED(hr) && rename(temp, r->localPath.c_str()) != 0) hr = E_FAIL;
    if (FAILED(hr)) {
        remove(temp);
        KWNETLOG(KWLOG_ERR, "Downloading '%s' failed hr=0x%x", r->url.c_str(), static_cast<unsigned>(hr));
        r->localPath.clear();
        r->result = hr;
        return hr;
    }
    // The usage report: the file name part of the local path as a one-file list.
    std::u16string list;
    {
        // Length -1 counts the terminator too, so "a.mp3" gives 6. A failed conversion gives 0 and
        // leaves a single NUL, which reads as an empty name.
        const int wn = MultiByteToWideChar(CP_UTF8, 0, r->fileName.c_str(), -1, nullptr, 0);
        std::u16string w(wn > 0 ? static_cast<size_t>(wn) : 1, u'\0');
        MultiByteToWideChar(CP_UTF8, 0, r->fileName.c_str(), -1, w.data(), wn);
        // Assigning through c_str() drops the converted terminator, so the two NULs pushed next
        // end the name and then the list.
        list = w.c_str();
        list.push_back(u'\0');
        list.push_back(u'\0');
    }
    std::u16string provider;
    {
        const int wn = MultiByteToWideChar(CP_UTF8, 0, r->providerName.c_str(), -1, nullptr, 0);
        provider.assign(wn > 0 ? static_cast<size_t>(wn) : 1, u'\0');
        MultiByteToWideChar(CP_UTF8, 0, r->providerName.c_str(), -1, provider.data(), wn);
    }
    Stats_Post(r->appId, provider.c_str(), list.c_str(), r->configMgr, r->statsUrl.c_str());
    r->result = S_OK;
    return S_OK;
}

// Takes over one reference to the record, which whoever starts the thread must have counted for
// it.
DWORD WINAPI Download_ThreadProc(LPVOID param) {
    auto* r = static_cast<DownloadRecord*>(param);
    CoInitializeEx(nullptr, 0);
    const HRESULT hr = Download_Run(r);
    // Posted before Release, since the record may be gone afterwards. A failed or cancelled
    // download sends WM_CLOSE to the window instead of the done message.
    if (r->progressWindow) PostMessageA(r->progressWindow, SUCCEEDED(hr) ? WM_NETMEDIA_DL_DONE : WM_CLOSE, 0, 0);
    CoUninitialize();
    r->Release();
    return 0;
}
