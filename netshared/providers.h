// Provider lists of the media download component: the providers folder in the user's data
// folder, one zip archive per provider unpacked beside it, the ini file that describes a
// provider, the id list and the default provider in the component's settings, expiry, and
// the refresh that fetches the current archives (ProviderRefresh, driven by the refresh
// dialog through the session's completion messages).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kernel/foundation/metric.h"
#include "platform/types.h"

class CKwInet;
class CKwHttpResponse;

constexpr const char* kNetMediaProvidersFolder = "NetMedia Providers";
constexpr const char* kNetMediaProvidersSubKey = "KwNetMedia\\Providers";
constexpr const char* kNetMediaProviderGuard = "Vantorel NetMedia Provider Guard";
constexpr const char* kNetMediaIniName = "KwMedia.ini";
constexpr DWORD kProviderGuardWaitMs = 3000;
// Longest provider id taken from a list address: ids become folder and file names.
constexpr size_t kProviderIdMax = 64;

struct NetMediaProvider {
    std::string id;
    std::string name;
    std::string iconPath;
    std::string url;
    LONG warningDays = 0;
    LONGLONG expiration = 0;  // seconds since 1970
    bool neverExpires = true;
};

struct NetMediaProviderList {
    std::vector<NetMediaProvider> providers;
    std::vector<std::string> ids;
};

// "<data folder>/NetMedia Providers/", created when missing; false when it cannot be.
bool ProviderList_Folder(char* buffer, DWORD size);
// Whether an id may name a folder and an archive: letters, digits, '-', '_', '.' and spaces,
// not starting with '.', at most kProviderIdMax characters.
bool ProviderId_IsSafe(const std::string& id);
// The id of an archive address: the text after its last '/' (or '\'), without extension;
// empty when that is not a safe id.
std::string ProviderId_FromAddress(const std::string& address);

// What a provider archive may unpack to: each entry and all together, by the sizes the archive
// declares (the reader never writes past an entry's declared size).
constexpr ULONGLONG kProviderArchiveEntryMax = 16u * 1024 * 1024;
constexpr ULONGLONG kProviderArchiveTotalMax = 64u * 1024 * 1024;
constexpr LONG kProviderArchiveEntriesMax = 4096;
// Unpacks a provider's archive into target, entry by entry to disk. An archive past the limits,
// with a name that escapes target, or that fails to unpack is refused: target and the archive
// are deleted, so that nothing of it stays behind.
HRESULT ProviderArchive_Unpack(const char* zipPath, const char* target);

// settings: the component's settings; ids: the refreshed id list, or null for the stored one.
HRESULT ProviderList_Load(HKWMETRIC settings, NetMediaProviderList* list, const std::vector<std::string>* ids);
void ProviderList_Destroy(NetMediaProviderList* list);
// S_OK with the id; 1 when none is stored; 0x8004E03C with the size needed; 0x8004E02C when
// the guard could not be taken.
HRESULT ProviderList_GetDefault(HKWMETRIC settings, char* buffer, DWORD* size);
HRESULT ProviderList_SetDefault(HKWMETRIC settings, const NetMediaProvider& provider);
int ProviderList_DefaultIndex(HKWMETRIC settings, const NetMediaProviderList& list);

// Reads "<folder><id>/KwMedia.ini"; false when the provider is invalid.
bool Provider_ReadIni(NetMediaProvider* provider, const char* folder);
bool Provider_IsExpired(const NetMediaProvider& provider, LONGLONG now);
// "month/day/year" as the last second of that day, local time; false when malformed.
bool Provider_ParseExpiration(const char* text, LONGLONG* out);
bool Provider_InWarningPeriod(const NetMediaProvider& provider, LONGLONG now);

// The refresh: list request, one archive request after another, then the reload. The owner
// opens the session, makes itself its notify window and calls Start, then OnComplete for every
// WM_KWINET_COMPLETE until Finished().
class ProviderRefresh {
public:
    enum class State { Idle, ListRequested, ArchiveRequested, Failed, Complete };
    // Status texts (string ids of the component).
    static constexpr UINT kChecking = 135, kDownloading = 136, kFailed = 137, kContinue = 138, kReloadFailed = 139,
                          kUpToDate = 140;

    ProviderRefresh(HKWMETRIC settings, CKwInet* session, NetMediaProviderList* list, bool force);
    // Another component's providers: folder gives its providers folder (ending in '/'), reload
    // takes the refreshed ids.
    using FolderFn = std::function<bool(char* buffer, DWORD size)>;
    using ReloadFn = std::function<HRESULT(const std::vector<std::string>& ids)>;
    ProviderRefresh(CKwInet* session, FolderFn folder, ReloadFn reload, bool force);
    // Requests the list; false (state Failed) when the address is not https or the request
    // could not be queued.
    bool Start(const char* listUrl);
    void OnComplete();
    bool Finished() const { return state_ == State::Failed || state_ == State::Complete; }
    State GetState() const { return state_; }
    int Progress() const { return progress_; }
    // The status text id, and the numbers of "Downloading provider data (%d of %d)."
    UINT StatusId() const { return status_; }
    int Current() const { return current_; }
    int Count() const { return static_cast<int>(addresses_.size()); }
    HRESULT LastError() const { return error_; }
    // Set when reloading the refreshed list failed ("Error using new provider information.").
    bool ReloadFailed() const { return reloadFailed_; }

private:
    void NextArchive();
    void Fail(HRESULT hr);
    void Finish();

    CKwInet* session_;
    FolderFn folder_;
    ReloadFn reload_;
    bool force_;
    State state_ = State::Idle;
    std::vector<std::string> addresses_;
    size_t index_ = 0;
    std::string localPath_;
    int progress_ = 0;
    UINT status_ = 0;
    int current_ = 0;
    HRESULT error_ = S_OK;
    bool reloadFailed_ = false;
};
