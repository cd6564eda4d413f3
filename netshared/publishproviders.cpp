// Owner: the publishing component. Thread: the UI thread of its wizards and refresh; other
// processes are kept out by the publishing guard mutex. Load: a few provider folders, scanned
// when a wizard opens.
#include "netshared/publishproviders.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "kernel/foundation/paths.h"
#include "kernel/foundation/specialfolders.h"
#include "kernel/media/archives/zipreader.h"
#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "netshared/providers.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/profile.h"
#include "platform/sync.h"

namespace {

// Holds the publishing mutex for the length of a scope. The constructor tries once and the
// destructor undoes only what succeeded, so a caller has to ask Held() before it touches the
// settings and give up when the answer is false.
class PublishListGuard {
public:
    explicit PublishListGuard(DWORD ms) {
        mutex_ = CreateMutexA(nullptr, FALSE, kPublishProviderGuard);
        if (mutex_ && WaitForSingleObject(mutex_, ms) == WAIT_OBJECT_0) held_ = true;
    }
    ~PublishListGuard() {
        // After a timeout the handle exists but the mutex belongs to someone else, so releasing it
        // depends on held_ while closing it depends only on the handle.
        if (held_) ReleaseMutex(mutex_);
        if (mutex_) CloseHandle(mutex_);
    }
    // A copy would release the mutex and close the handle a second time.
    PublishListGuard(const PublishListGuard&) = delete;
    PublishListGuard& operator=(const PublishListGuard&) = delete;
    bool Held() const { return held_; }

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

// The fallback text "Default" doubles as the mark of a missing key, so a key whose value is
// exactly "Default" also counts as missing. A key that is present but empty succeeds with an empty
// text, which callers must check where they need a value.
bool ReadIniKey(const char* ini, const char* section, const char* key, std::string* out) {
    char buf[260];
    GetPrivateProfileStringA(section, key, "Default", buf, sizeof buf, ini);
    if (strcmp(buf, "Default") == 0) return false;
    *out = buf;
    return true;
}

// An image of the provider: a file name inside its own folder, made a full path.
bool ReadIniImage(const char* ini, const char* folder, const std::string& id, const char* section, const char* key,
               std::string* out) {
    std::string name;
    if (!ReadIniKey(ini, section, key, &name) || name.empty()) return false;
    // With separators and the dot names refused, the joined path cannot leave the provider's own
    // folder; "../logo.bmp" fails here.
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name == "." || name == "..")
        return false;
    char path[MAX_PATH];
    const int n = snprintf(path, sizeof path, "%s%s/%s", folder, id.c_str(), name.c_str());
    // snprintf returns the length it needed, so a cut path, which could name a different file, is
    // caught here.
    if (n < 0 || n >= static_cast<int>(sizeof path)) return false;
    *out = path;
    return true;
}

}  // namespace

// Leaves a path ending in "/" in the buffer, so callers append an id directly, and creates the
// folder when it is missing.
bool PublishProviderList_Folder(char* buffer, DWORD size) {
    char base[MAX_PATH];
    if (!KwWtsGetSpecialFolderPath(nullptr, base, CSIDL_LOCAL_APPDATA, TRUE)) return false;
    const size_t n = strlen(base);
    const int need =
        snprintf(buffer, size, "%s%s%s/", base, n && base[n - 1] == '/' ? "" : "/", kPublishProvidersFolder);
    // The needed length excludes the terminator, so a result equal to size is already cut. The
    // MAX_PATH limit holds even for a larger buffer.
    if (need < 0 || static_cast<DWORD>(need) >= size || static_cast<DWORD>(need) >= MAX_PATH) return false;
    if (GetFileAttributesA(buffer) == INVALID_FILE_ATTRIBUTES && !KwCreateDirectory(buffer, nullptr)) return false;
    return true;
}

std::string PublishProvider_HttpsOrigin(const std::string& address) {
    if (strncasecmp(address.c_str(), "https://", 8) != 0) return {};
    const size_t end = address.find_first_of("/?#", 8);
    std::string origin = address.substr(0, end);
    // Eight characters are the bare scheme without a host. An "@" before the path would put a
    // misleading name in front of the real host.
    if (origin.size() <= 8 || origin.find('@') != std::string::npos) return {};
    for (char& c : origin) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return origin;
}

bool PublishProvider_OwnsAddress(const PublishProvider& p, const std::string& address) {
    const std::string origin = PublishProvider_HttpsOrigin(address);
    // Without this, an address that is not https would equal any page whose origin is also empty.
    if (origin.empty()) return false;
    for (const std::string* page : {&p.publishUrl, &p.publishSetupUrl, &p.mediaRestrictionsUrl}) {
        if (PublishProvider_HttpsOrigin(*page) == origin) return true;
    }
    return false;
}

// Needs p->id set beforehand. It stops at the first bad value and leaves the record partly filled,
// so a caller must discard it on false. The two expiry keys may be absent; names, pages and all
// five images may not.
bool PublishProvider_ReadIni(PublishProvider* p, const char* folder) {
    char ini[MAX_PATH];
    const int n = snprintf(ini, sizeof ini, "%s%s/%s", folder, p->id.c_str(), kPublishIniName);
    if (n < 0 || n >= static_cast<int>(sizeof ini)) return false;
    char buf[260];
    GetPrivateProfileStringA("PROVIDER", "ExpirationDate", "Default", buf, sizeof buf, ini);
    if (strcmp(buf, "Default") != 0 && buf[0]) {
        if (!Provider_ParseExpiration(buf, &p->expiration)) return false;
        p->neverExpires = false;
    }
    GetPrivateProfileStringA("PROVIDER", "ExpirationWarningPeriod", "Default", buf, sizeof buf, ini);
    if (strcmp(buf, "Default") != 0 && buf[0]) {
        char* end = nullptr;
        const long days = strtol(buf, &end, 10);
        // Text after the number is accepted, so "30 days" reads as 30, while text without a
        // leading number fails.
        if (end == buf || days < 0 || days > 100000) return false;
        p->warningDays = static_cast<LONG>(days);
    }
    if (!ReadIniKey(ini, "PROVIDER", "shortname", &p->shortName) || !ReadIniKey(ini, "PROVIDER", "longname", &p->longName) ||
        !ReadIniKey(ini, "URL", "mediarestrictions", &p->mediaRestrictionsUrl) ||
        !ReadIniKey(ini, "URL", "publishsetup", &p->publishSetupUrl) || !ReadIniKey(ini, "URL", "publish", &p->publishUrl))
        return false;
    // The pages receive the user's accounts and files: only over https.
    if (PublishProvider_HttpsOrigin(p->mediaRestrictionsUrl).empty() ||
        PublishProvider_HttpsOrigin(p->publishSetupUrl).empty() || PublishProvider_HttpsOrigin(p->publishUrl).empty()) {
        KWNETLOG(KWLOG_ERR, "Provider %s names a page that is not https", p->id.c_str());
        return false;
    }
    const std::string& id = p->id;
    return ReadIniImage(ini, folder, id, "PROVIDER_IMAGE", "bannerbitmap", &p->bannerBitmap) &&
           ReadIniImage(ini, folder, id, "PROVIDER_IMAGE", "publishericon", &p->publisherIcon) &&
           ReadIniImage(ini, folder, id, "TOOLBAR_BITMAP", "upicon", &p->toolbarNormal) &&
           ReadIniImage(ini, folder, id, "TOOLBAR_BITMAP", "hoticon", &p->toolbarHot) &&
           ReadIniImage(ini, folder, id, "TOOLBAR_BITMAP", "disicon", &p->toolbarDisabled);
}

// The expiry second itself still counts as valid, matching the inclusive end of the warning
// period.
bool PublishProvider_IsExpired(const PublishProvider& p, LONGLONG now) {
    return !p.neverExpires && p.expiration < now;
}

bool PublishProvider_InWarningPeriod(const PublishProvider& p, LONGLONG now) {
    if (p.neverExpires) return false;
    // Widened before multiplying, since 100000 days is 8,640,000,000 seconds and passes 32 bits.
    // With 30 days and an expiry of 1,700,000,000, warnings run from 1,697,408,000 to the expiry,
    // both included.
    return now >= p.expiration - static_cast<LONGLONG>(p.warningDays) * 86400 && now <= p.expiration;
}

// Given ids replace the stored list first; a null pointer uses the list as stored. Afterwards
// list->ids can be longer than list->providers, because expired or unreadable providers keep their
// id, so an index into one does not fit the other.
HRESULT PublishProviderList_Load(HKWMETRIC settings, PublishProviderList* list, const std::vector<std::string>* ids) {
    if (!list) return E_INVALIDARG;
    list->providers.clear();
    list->ids.clear();
    if (ids) {
        std::vector<std::string> safe;
        for (const std::string& id : *ids)
            if (ProviderId_IsSafe(id)) safe.push_back(id);
        const HRESULT hr = PublishProviderList_StoreIds(settings, safe);
        if (FAILED(hr)) return hr;
    }
    std::string joined;
    {
        // The block ends the guard before the unpacking and ini reading below, so other processes
        // do not wait for that work.
        PublishListGuard guard(kProviderGuardWaitMsPublish);
        if (!guard.Held()) return E_FAIL;
        HKWMETRIC idKey = nullptr;
        if (SUCCEEDED(KwMetric_OpenSubKey(&idKey, settings, kPublishProvidersSubKey))) {
            char stored[260] = "";
            KwGetMetricStringEx(idKey, 1, stored, sizeof stored, "", FALSE);
            joined = stored;
            KwMetric_Close(idKey);
        }
    }
    // For "a|b|" this takes "a" at 0 and "b" at 2, then stops at 4. A last id without its bar is
    // taken as well.
    for (size_t pos = 0; pos < joined.size();) {
        size_t bar = joined.find('|', pos);
        if (bar == std::string::npos) bar = joined.size();
        const std::string id = joined.substr(pos, bar - pos);
        if (ProviderId_IsSafe(id)) list->ids.push_back(id);
        pos = bar + 1;
    }
    char folder[MAX_PATH];
    if (!PublishProviderList_Folder(folder, sizeof folder)) return S_OK;
    // An archive beside the folder is unpacked over it; one that cannot be unpacked drops its
    // provider.
    for (size_t i = list->ids.size(); i-- > 0;) {
        // The loop runs backwards so that erasing an entry does not shift those still to be
        // visited.
        char zipPath[MAX_PATH], target[MAX_PATH];
        const int z = snprintf(zipPath, sizeof zipPath, "%s%s.zip", folder, list->ids[i].c_str());
        const int t = snprintf(target, sizeof target, "%s%s", folder, list->ids[i].c_str());
        if (z <= 0 || z >= MAX_PATH || t <= 0 || t >= MAX_PATH) continue;
        if (GetFileAttributesA(zipPath) == INVALID_FILE_ATTRIBUTES) continue;
        if (FAILED(ProviderArchive_Unpack(zipPath, target))) list->ids.erase(list->ids.begin() + static_cast<long>(i));
    }
    const LONGLONG now = static_cast<LONGLONG>(time(nullptr));
    for (const std::string& id : list->ids) {
        PublishProvider p;
        p.id = id;
        if (!PublishProvider_ReadIni(&p, folder) || PublishProvider_IsExpired(p, now)) continue;
        list->providers.push_back(std::move(p));
    }
    // A stored default that is not among the loaded providers, for instance because it expired,
    // gives way to the first loaded one. Failing to store it does not fail the load.
    if (PublishProviderList_DefaultIndex(settings, *list) < 0 && !list->providers.empty())
        PublishProviderList_SetDefault(settings, list->providers[0]);
    return S_OK;
}

// Returns an index into list.providers, not list.ids. The default is setting 1 of the settings key
// itself; the id list is setting 1 of the sub key.
int PublishProviderList_DefaultIndex(HKWMETRIC settings, const PublishProviderList& list) {
    char id[260] = "";
    {
        PublishListGuard guard(kProviderGuardWaitMsPublish);
        if (!guard.Held()) return -1;
        if (KwGetMetricStringEx(settings, 1, id, sizeof id, nullptr, FALSE) <= 0) return -1;
    }
    for (size_t i = 0; i < list.providers.size(); ++i) {
        if (strcasecmp(list.providers[i].id.c_str(), id) == 0) return static_cast<int>(i);
    }
    return -1;
}

HRESULT PublishProviderList_SetDefault(HKWMETRIC settings, const PublishProvider& provider) {
    PublishListGuard guard(kProviderGuardWaitMsPublish);
    if (!guard.Held()) return KWNET_E_TIMEOUT;
    // Storing the id instead of a position keeps the default valid when the list changes order.
    return KwSetMetricString(settings, 1, provider.id.c_str());
}
