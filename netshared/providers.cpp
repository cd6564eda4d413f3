// Owner: the media download component (browser and refresh dialogs). Thread: the UI thread;
// other processes are kept out by the provider guard mutex. Load: a few provider folders and
// archives, unpacked on refresh.
#include "netshared/providers.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include "kernel/foundation/paths.h"
#include "kernel/foundation/specialfolders.h"
#include "kernel/media/archives/zipreader.h"
#include "netshared/kwinternet.h"
#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/profile.h"
#include "platform/sync.h"
#include "platform/wininet.h"

namespace {

// The guard mutex, held for the life of the object when taken.
class Guard {
public:
    // Failure shows in two ways: mutex_ stays null when the mutex could not be created or opened,
    // and held_ stays false when it was not taken within ms milliseconds. Nothing is thrown, so a
    // caller must test Held() before it touches the shared settings or folders.
    explicit Guard(DWORD ms) {
        mutex_ = CreateMutexA(nullptr, FALSE, kNetMediaProviderGuard);
        if (mutex_ && WaitForSingleObject(mutex_, ms) == WAIT_OBJECT_0) held_ = true;
    }
    // Release comes before close and depends on held_, because a thread may not release a mutex it
    // does not own. The handle is closed even when the wait failed.
    ~Guard() {
        if (held_) ReleaseMutex(mutex_);
        if (mutex_) CloseHandle(mutex_);
    }
    bool Held() const { return held_; }
    bool Exists() const { return mutex_ != nullptr; }

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

// The caller owns the returned key and closes it with KwMetric_Close. Null means that the id list
// can be neither read nor stored.
HKWMETRIC OpenIdKey(HKWMETRIC settings) {
    HKWMETRIC key = nullptr;
    if (FAILED(KwMetric_OpenSubKey(&key, settings, kNetMediaProvidersSubKey))) return nullptr;
    return key;
}

}  // namespace

// "M/D/Y" with month 1-12, day 1-31, year 2000-4000: 23:59:59 local time of that day.
bool Provider_ParseExpiration(const char* text, LONGLONG* out) {
    int month = 0, day = 0, year = 0;
    char extra = 0;
    // The %c catches trailing text: "12/31/2030" gives 3 conversions and passes, "12/31/2030x"
    // gives 4 and is refused.
    if (sscanf(text, "%d/%d/%d%c", &month, &day, &year, &extra) != 3) return false;
    if (month < 1 || month > 12 || day < 1 || day > 31 || year < 2000 || year > 4000) return false;
    struct tm t {};
    // struct tm counts years from 1900 and months from 0, so 12/31/2030 is stored as 130, 11, 31.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    // -1 lets mktime work out whether daylight saving applies on that day; a fixed value could
    // move the expiry by an hour.
    t.tm_isdst = -1;
    const time_t when = mktime(&t);
    // On each failure *out keeps its old value, so a caller's earlier expiration is not
    // overwritten.
    if (when == static_cast<time_t>(-1)) return false;
    *out = static_cast<LONGLONG>(when);
    return true;
}

namespace {

// A key that must be present: false when it reads "Default" (the default given for a missing
// key); an empty value is taken as empty.
bool ReadKey(const char* path, const char* section, const char* key, std::string* out) {
    // Values longer than 259 characters arrive cut to that length, as the buffer also holds the
    // terminator.
    char buf[260];
    GetPrivateProfileStringA(section, key, "Default", buf, sizeof buf, path);
    if (strcmp(buf, "Default") == 0) return false;
    *out = buf;
    return true;
}

}  // namespace

bool ProviderList_Folder(char* buffer, DWORD size) {
    char base[MAX_PATH];
    if (!KwWtsGetSpecialFolderPath(nullptr, base, CSIDL_LOCAL_APPDATA, TRUE)) return false;
    const size_t n = strlen(base);
    // The separator is added when the base folder does not end in one, so "/data" and "/data/"
    // both give "/data/NetMedia Providers/". Callers append names directly and rely on that last
    // '/'.
    const int need =
        snprintf(buffer, size, "%s%s%s/", base, n && base[n - 1] == '/' ? "" : "/", kNetMediaProvidersFolder);
    // snprintf returns the length without the terminator, so need == size already means a cut
    // path. The MAX_PATH test holds even for a larger buffer. The buffer has been written by now,
    // so its content means nothing when the result is false.
    if (need < 0 || static_cast<DWORD>(need) >= size || static_cast<DWORD>(need) >= MAX_PATH) return false;
    if (GetFileAttributesA(buffer) == INVALID_FILE_ATTRIBUTES && !KwCreateDirectory(buffer, nullptr)) return false;
    return true;
}

bool ProviderId_IsSafe(const std::string& id) {
    // Refusing a leading '.' also rules out "." and "..", which would name the providers folder
    // itself or its parent.
    if (id.empty() || id.size() > kProviderIdMax || id[0] == '.') return false;
    for (const char c : id) {
        // Neither path separators nor '|' are in this set. An id therefore stays one path
        // component and cannot split the "|"-joined id list that ProviderList_Load stores.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.' || c == ' ';
        if (!ok) return false;
    }
    return true;
}

std::string ProviderId_FromAddress(const std::string& address) {
    // The query goes first, because a '/' inside it would be taken for the last one of the path.
    // "packs/alpha.v2.zip?from=a/b" becomes "packs/alpha.v2.zip", then "alpha.v2.zip", and finally
    // "alpha.v2", since just the last extension is removed.
    std::string a = address.substr(0, address.find_first_of("?#"));
    size_t cut = a.rfind('/');
    if (cut == std::string::npos) cut = a.rfind('\\');
    std::string name = cut == std::string::npos ? a : a.substr(cut + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    // A name that is nothing but an extension, such as ".zip", is empty by now and is refused here
    // too.
    return ProviderId_IsSafe(name) ? name : std::string();
}

HRESULT ProviderList_GetDefault(HKWMETRIC settings, char* buffer, DWORD* size) {
    if (!size) return E_INVALIDARG;
    char id[260];
    int length = 0;
    {
        // The scope ends the guard right after the read; sizing and copying work on the local
        // buffer and need no lock.
        Guard guard(kProviderGuardWaitMs);
        // A guard that cannot be taken is a failure to read, not an empty answer.
        if (!guard.Held()) return KWNET_E_TIMEOUT;
        length = KwGetMetricStringEx(settings, 1, id, sizeof id, nullptr, FALSE);
    }
    // 1 is a success code, so SUCCEEDED() is true although the buffer was not filled. Callers have
    // to compare with S_OK.
    if (length <= 0) return 1;
    const DWORD need = static_cast<DWORD>(length) + 1;
    // A null buffer is a way to ask for the size: for the id "alpha" *size becomes 6, terminator
    // included.
    if (!buffer || *size < need) {
        *size = need;
        return KWNET_E_BUFFERSMALL;
    }
    memcpy(buffer, id, need);
    *size = need;
    return S_OK;
}

HRESULT ProviderList_SetDefault(HKWMETRIC settings, const NetMediaProvider& provider) {
    Guard guard(kProviderGuardWaitMs);
    if (!guard.Held()) return KWNET_E_TIMEOUT;
    // Setting 1 directly under settings is the default id; setting 1 under the providers subkey is
    // the id list. The two must not be mixed up.
    return KwSetMetricString(settings, 1, provider.id.c_str());
}

int ProviderList_DefaultIndex(HKWMETRIC settings, const NetMediaProviderList& list) {
    char id[260];
    DWORD size = sizeof id;
    // The test is against S_OK and not FAILED(), as "none stored" is the success code 1 and leaves
    // id unset. A guard timeout ends here as well, so -1 does not prove that no default exists.
    if (ProviderList_GetDefault(settings, id, &size) != S_OK) return -1;
    for (size_t i = 0; i < list.providers.size(); ++i) {
        if (strcasecmp(list.providers[i].id.c_str(), id) == 0) return static_cast<int>(i);
    }
    return -1;
}

bool Provider_ReadIni(NetMediaProvider* p, const char* folder) {
    char ini[MAX_PATH];
    // folder must end in '/': "/data/" and the id "alpha" give "/data/alpha/KwMedia.ini".
    const int n = snprintf(ini, sizeof ini, "%s%s/%s", folder, p->id.c_str(), kNetMediaIniName);
    if (n < 0 || n >= static_cast<int>(sizeof ini)) return false;
    char buf[260];
    // Optional keys: present with a value, or absent.
    GetPrivateProfileStringA("PROVIDER", "ExpirationDate", "Default", buf, sizeof buf, ini);
    // A missing or empty date leaves neverExpires at its initial true. A date that is present but
    // malformed makes the whole provider invalid.
    if (strcmp(buf, "Default") != 0 && buf[0]) {
        if (!Provider_ParseExpiration(buf, &p->expiration)) return false;
        p->neverExpires = false;
    }
    GetPrivateProfileStringA("PROVIDER", "ExpirationWarningPeriod", "Default", buf, sizeof buf, ini);
    if (strcmp(buf, "Default") != 0 && buf[0]) {
        char* end = nullptr;
        const long days = strtol(buf, &end, 10);
        // end == buf means that no digits were found. Text after the number is tolerated, so "14
        // days" counts as 14. The upper bound is checked before the value is narrowed to LONG.
        if (end == buf || days < 0 || days > 100000) return false;
        p->warningDays = static_cast<LONG>(days);
    }
    std::string icon;
    // All three keys must be present. When one is missing the function returns with p partly
    // filled, so the caller has to discard p, as ProviderList_Load does.
    if (!ReadKey(ini, "PROVIDER", "name", &p->name) || !ReadKey(ini, "PROVIDER", "URL", &p->url) ||
        !ReadKey(ini, "PROVIDER", "mediaicon", &icon))
        return false;
    // The icon stays inside the provider's folder.
    if (icon.find('/') != std::string::npos || icon.find('\\') != std::string::npos || icon == "." || icon == "..")
        return false;
    char path[MAX_PATH];
    const int m = snprintf(path, sizeof path, "%s%s/%s", folder, p->id.c_str(), icon.c_str());
    if (m < 0 || m >= static_cast<int>(sizeof path)) return false;
    p->iconPath = path;
    return true;
}

bool Provider_IsExpired(const NetMediaProvider& p, LONGLONG now) {
    // The comparison is strict: in the very second of expiration the provider is still valid,
    // which agrees with the closed end of the warning period.
    return !p.neverExpires && p.expiration < now;
}

bool Provider_InWarningPeriod(const NetMediaProvider& p, LONGLONG now) {
    if (p.neverExpires) return false;
    // The cast makes the product 64 bits wide: the 100000 days that Provider_ReadIni accepts are
    // 8,640,000,000 seconds, too many for 32 bits. With 14 days the period starts 1,209,600
    // seconds before expiration.
    return now >= p.expiration - static_cast<LONGLONG>(p.warningDays) * 86400 && now <= p.expiration;
}

void ProviderList_Destroy(NetMediaProviderList* list) {
    // The list object stays with its owner and can be loaded again; just its contents go.
    if (!list) return;
    list->providers.clear();
    list->ids.clear();
}

HRESULT ProviderList_Load(HKWMETRIC settings, NetMediaProviderList* list, const std::vector<std::string>* ids) {
    if (!list) return E_INVALIDARG;
    // Emptied before the guard is tried, so a load that fails on the guard leaves an empty list
    // and not the previous one.
    ProviderList_Destroy(list);
    // Held until the function returns. Unpacking, reading the ini files and rewriting the default
    // thus form one step for other processes that take the same guard.
    Guard guard(kProviderGuardWaitMs);
    if (!guard.Exists() || !guard.Held()) return E_FAIL;
    HKWMETRIC idKey = OpenIdKey(settings);
    std::string joined;
    if (ids) {
        // The loop stops at the first id that does not fit, even if a later, shorter one would.
        // Three ids of 64 characters take 195 characters with their bars; a fourth would make 260.
        for (const std::string& id : *ids) {
            if (!ProviderId_IsSafe(id)) continue;
            // The stored list holds at most 259 characters: ids that do not fit are left out.
            if (joined.size() + id.size() + 1 > 259) break;
            joined += id + "|";
        }
        // A given but empty id vector also gets here and clears the stored list. Without idKey the
        // new ids still serve this load but are not remembered.
        if (idKey) KwSetMetricString(idKey, 1, joined.c_str());
    } else if (idKey) {
        char stored[260];
        KwGetMetricStringEx(idKey, 1, stored, sizeof stored, "", FALSE);
        joined = stored;
    }
    if (idKey) KwMetric_Close(idKey);
    // Both sources go through the same split and check. "alpha|beta|" gives two ids; pos then
    // equals the size and the loop ends. Empty pieces fail ProviderId_IsSafe.
    for (size_t pos = 0; pos < joined.size();) {
        size_t bar = joined.find('|', pos);
        if (bar == std::string::npos) bar = joined.size();
        std::string id = joined.substr(pos, bar - pos);
        if (ProviderId_IsSafe(id)) list->ids.push_back(id);
        pos = bar + 1;
    }
    char folder[MAX_PATH];
    // Without the folder the load still succeeds: ids is filled and providers stays empty.
    if (!ProviderList_Folder(folder, sizeof folder)) return S_OK;
    // Unpack from the last to the first. An archive that cannot be opened or that holds an
    // entry escaping its folder drops its provider; the others are still unpacked.
    for (size_t i = list->ids.size(); i-- > 0;) {
        char zipPath[MAX_PATH], target[MAX_PATH];
        const int z = snprintf(zipPath, sizeof zipPath, "%s%s.zip", folder, list->ids[i].c_str());
        const int t = snprintf(target, sizeof target, "%s%s", folder, list->ids[i].c_str());
        const HRESULT hr =
            z > 0 && z < MAX_PATH && t > 0 && t < MAX_PATH ? ProviderArchive_Unpack(zipPath, target) : E_INVALIDARG;
        // Erasing shifts just the entries behind i, and those have been handled already. Going
        // forward, the entry after an erased one would be skipped.
        if (FAILED(hr)) list->ids.erase(list->ids.begin() + static_cast<long>(i));
    }
    char defaultId[260] = "";
    {
        const int n = KwGetMetricStringEx(settings, 1, defaultId, sizeof defaultId, nullptr, FALSE);
        if (n <= 0) defaultId[0] = '\0';
    }
    const LONGLONG now = static_cast<LONGLONG>(time(nullptr));
    bool defaultKept = false;
    for (const std::string& id : list->ids) {
        NetMediaProvider p;
        p.id = id;
        // An invalid or expired provider is left out of providers while its id stays in ids. The
        // two vectors can differ in length, so an index into one is not valid for the other.
        if (!Provider_ReadIni(&p, folder) || Provider_IsExpired(p, now)) continue;
        if (defaultId[0] && p.id == defaultId) defaultKept = true;
        list->providers.push_back(std::move(p));
    }
    // When the stored default is no longer usable, the first usable provider takes its place. With
    // no usable provider the stored default is left as it is.
    if (!defaultKept && !list->providers.empty()) KwSetMetricString(settings, 1, list->providers[0].id.c_str());
    return S_OK;
}

HRESULT ProviderArchive_Unpack(const char* zipPath, const char* target) {
    HKWZIP zip = nullptr;
    HRESULT hr = KwZip_Open(zipPath, 0, &zip);
    if (SUCCEEDED(hr)) {
        const LONG count = KwZipEnum_GetFileCount(zip);
        ULONGLONG total = 0;
        // The declared sizes are checked before anything is written, so an archive past the limits
        // never reaches the disk in unpacked form.
        if (count > kProviderArchiveEntriesMax) hr = KWNET_E_TOOLARGE;
        for (LONG i = 0; i < count && SUCCEEDED(hr); ++i) {
            const ULONGLONG size = KwZipEnum_GetUncompressedSizeFromIndex(zip, i);
            total += size;
            // Four entries of 16 MiB reach exactly 64 MiB and pass; a fifth is refused. A size
            // large enough to wrap the sum is caught by the test on the single entry.
            if (size > kProviderArchiveEntryMax || total > kProviderArchiveTotalMax) hr = KWNET_E_TOOLARGE;
        }
        if (SUCCEEDED(hr)) {
            // The result is not checked because the folder normally exists from an earlier load.
            KwCreateDirectory(target, nullptr);
            // Streamed: an entry goes to disk in blocks, never whole into memory.
            hr = KwZip_ExtractAll(zip, target, TRUE, nullptr);
        }
        // Closed before the cleanup below, which deletes the same archive file.
        KwZip_Close(zip);
    }
    if (FAILED(hr)) {
        KWNETLOG(KWLOG_ERR, "Could not unpack provider archive '%s' hr=0x%x", zipPath, static_cast<unsigned>(hr));
        // The contents go first, since RemoveDirectoryA removes nothing but an empty folder. With
        // the archive gone too, NextArchive finds no file date and asks for a full download at the
        // next refresh.
        KwDeleteDirectory(target, "*", TRUE);
        RemoveDirectoryA(target);
        DeleteFileA(zipPath);
    }
    return hr;
}

// ---- refresh ----

ProviderRefresh::ProviderRefresh(HKWMETRIC settings, CKwInet* session, NetMediaProviderList* list, bool force)
    : ProviderRefresh(
          session, ProviderList_Folder,
          [settings, list](const std::vector<std::string>& ids) {
              // settings and list are captured as plain handle and pointer, so both must outlive
              // the refresh.
              ProviderList_Destroy(list);
              return ProviderList_Load(settings, list, &ids);
          },
          force) {}

ProviderRefresh::ProviderRefresh(CKwInet* session, FolderFn folder, ReloadFn reload, bool force)
    : session_(session), folder_(std::move(folder)), reload_(std::move(reload)), force_(force) {}

bool ProviderRefresh::Start(const char* listUrl) {
    status_ = kChecking;
    // Provider data decides where files go: it is only taken over a verified connection.
    if (!listUrl || strncasecmp(listUrl, "https://", 8) != 0) {
        KWNETLOG(KWLOG_ERR, "Provider list address is not https: '%s'", listUrl ? listUrl : "");
        Fail(KWNET_E_SCHEME);
        return false;
    }
    session_->SetLimits(KWINET_LIMITS_LIST);
    const HRESULT hr = session_->Get(listUrl, "text/*", nullptr, nullptr);
    // Any code other than KWNET_S_QUEUED ends the refresh, even a success code, because no
    // completion would be expected for it.
    if (hr != KWNET_S_QUEUED) {
        Fail(hr);
        return false;
    }
    state_ = State::ListRequested;
    return true;
}

void ProviderRefresh::Fail(HRESULT hr) {
    error_ = hr;
    // This ends the refresh without calling reload_, so the provider list in memory stays as it
    // was. Archives already fetched remain on disk.
    state_ = State::Failed;
    status_ = kFailed;
}

void ProviderRefresh::OnComplete() {
    HRESULT result = E_FAIL;
    CKwHttpResponse* resp = nullptr;
    // Without a result there is nothing to handle; the state is unchanged and a later call can go
    // on. From here on each path has to release resp when it is not null.
    if (session_->GetResult(&result, &resp) != S_OK) return;
    const DWORD status = resp ? resp->statusCode : 0;
    if (state_ == State::ListRequested) {
        if (FAILED(result) || !resp) {
            if (resp) resp->Release();
            KWNETLOG(KWLOG_ERR, "Provider list request failed hr=0x%x", static_cast<unsigned>(result));
            Fail(FAILED(result) ? result : E_FAIL);
            return;
        }
        if (status < 200 || status > 299) {
            // Shown as a failure rather than left checking for ever.
            KWNETLOG(KWLOG_ERR, "Provider list request gave status code %u", status);
            resp->Release();
            Fail(KWNET_E_NOCONNECTION);
            return;
        }
        DWORD length = 0;
        const char* body = reinterpret_cast<const char*>(resp->GetBody(&length));
        if (!body || length == 0) {
            resp->Release();
            Fail(KWNET_E_BADLIST);
            return;
        }
        // The body is copied before Release, as it belongs to the response.
        const std::string text(body, length);
        resp->Release();
        // One '\r' anywhere selects '\r' as the line end, with a following '\n' skipped. In
        // "a\r\nb" the first line ends at 1, pos becomes 2, then 3 because of the '\n', and "b" is
        // next.
        const bool cr = text.find('\r') != std::string::npos;
        for (size_t pos = 0; pos < text.size();) {
            size_t end = text.find(cr ? '\r' : '\n', pos);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            if (cr && pos < text.size() && text[pos] == '\n') ++pos;
            if (!line.empty() && line.back() == '\n') line.pop_back();
            if (!line.empty() && line[0] == '\n') line.erase(0, 1);
            if (line.empty()) continue;
            if (strncasecmp(line.c_str(), "https://", 8) != 0 || ProviderId_FromAddress(line).empty()) {
                KWNETLOG(KWLOG_ERR, "Provider address refused: '%s'", line.c_str());
                continue;
            }
            addresses_.push_back(line);
        }
        // If no address was accepted, NextArchive goes straight to Finish, which reloads with an
        // empty id vector.
        index_ = 0;
        NextArchive();
        return;
    }
    // A completion that arrives after the end of the refresh is released and otherwise ignored.
    if (state_ != State::ArchiveRequested) {
        if (resp) resp->Release();
        return;
    }
    const std::string address = addresses_[index_];
    const std::string tmp = localPath_ + ".tmp";
    if (FAILED(result) || !resp) {
        // A failed request keeps the old archive and the provider.
        KWNETLOG(KWLOG_ERR, "Attempting to download provider file '%s' failed hr=0x%x", address.c_str(),
                 static_cast<unsigned>(result));
        DeleteFileA(tmp.c_str());
        // The address stays in addresses_, and Finish derives the ids from there, so the provider
        // remains listed with the archive it already has.
        ++index_;
    } else if (status == 304) {
        KWNETLOG(KWLOG_INFO, "Downloading provider file '%s' unnecessary as file on server is not newer.",
                 address.c_str());
        DeleteFileA(tmp.c_str());
        ++index_;
    } else if (status < 200 || status > 299) {
        KWNETLOG(KWLOG_ERR, "Attempting to download provider file '%s' gave status code %u", address.c_str(), status);
        DeleteFileA(tmp.c_str());
        // Erasing drops the provider from the refreshed list. index_ is not advanced, because the
        // next address has moved into this place: with index 1 of 3, the former third address is
        // now at 1.
        addresses_.erase(addresses_.begin() + static_cast<long>(index_));
    } else {
        bool ok = true;
        // The old archive has to go first, as MoveFileA does not replace an existing file.
        if (GetFileAttributesA(localPath_.c_str()) != INVALID_FILE_ATTRIBUTES && !DeleteFileA(localPath_.c_str()))
            ok = false;
        if (ok && !MoveFileA(tmp.c_str(), localPath_.c_str())) ok = false;
        if (ok) {
            // Last-Modified of the raw headers becomes the archive's time.
            const char* raw = resp->rawHeaders ? resp->rawHeaders : "";
            for (const char* line = raw; line && *line;) {
                const char* end = strstr(line, "\r\n");
                if (strncasecmp(line, "Last-Modified:", 14) == 0) {
                    // 14 is the length of "Last-Modified:". Without a closing "\r\n" the value
                    // runs to the end of the headers.
                    std::string value(line + 14, end ? static_cast<size_t>(end - line - 14) : strlen(line + 14));
                    SYSTEMTIME st{};
                    FILETIME ft{};
                    HANDLE f = INVALID_HANDLE_VALUE;
                    // NextArchive sends this file time back as If-Modified-Since, so the server
                    // compares its own date and the local clock plays no part. Without the header
                    // the file keeps the time of its download.
                    ok = InternetTimeToSystemTimeA(value.c_str(), &st, 0) && SystemTimeToFileTime(&st, &ft) &&
                         (f = CreateFileA(localPath_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)) !=
                             INVALID_HANDLE_VALUE &&
                         SetFileTime(f, nullptr, nullptr, &ft);
                    if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
                    break;
                }
                line = end ? end + 2 : nullptr;
            }
        }
        if (!ok) {
            KWNETLOG(KWLOG_ERR,
                     "Something failed when deleting old .zip (%s) and renaming new .zip (%s) and whacking timestamp "
                     "GLE=%u",
                     localPath_.c_str(), tmp.c_str(), GetLastError());
        }
        ++index_;
    }
    // Released here and not earlier, since rawHeaders is read above.
    if (resp) resp->Release();
    NextArchive();
}

void ProviderRefresh::NextArchive() {
    // Read anew on each call, because a refused archive shortens addresses_. The test below also
    // keeps n from being zero in the division.
    const size_t n = addresses_.size();
    if (index_ >= n) {
        Finish();
        return;
    }
    // Counts finished archives: with index 1 of 3 it shows 33, while current_ shows 2.
    progress_ = static_cast<int>(index_ * 100 / n);
    status_ = kDownloading;
    current_ = static_cast<int>(index_) + 1;
    char folder[MAX_PATH];
    if (!folder_(folder, sizeof folder)) {
        Fail(E_FAIL);
        return;
    }
    localPath_ = std::string(folder) + ProviderId_FromAddress(addresses_[index_]) + ".zip";
    std::string header;
    // With force_ the header stays empty and the request is unconditional. The same happens when
    // no archive can be opened, so a new provider is fetched in full.
    if (!force_) {
        HANDLE f = CreateFileA(localPath_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        if (f != INVALID_HANDLE_VALUE) {
            FILETIME written{};
            SYSTEMTIME st{};
            char date[INTERNET_RFC1123_BUFSIZE];
            if (GetFileTime(f, nullptr, nullptr, &written) && FileTimeToSystemTime(&written, &st) &&
                InternetTimeFromSystemTimeA(&st, INTERNET_RFC1123_FORMAT, date, sizeof date))
                header = std::string("If-Modified-Since: ") + date + "\r\n";
            CloseHandle(f);
        }
    }
    // The download goes to a separate file, so the old archive stays in place until OnComplete has
    // seen a good status. OnComplete builds the same name again; the two must agree.
    const std::string tmp = localPath_ + ".tmp";
    session_->SetLimits(KWINET_LIMITS_ARCHIVE);
    const HRESULT hr =
        session_->Get(addresses_[index_].c_str(), "*/*", header.empty() ? nullptr : header.c_str(), tmp.c_str());
    // A request that cannot be queued ends the whole refresh, unlike one that fails later, which
    // passes on to the next address.
    if (hr != KWNET_S_QUEUED) {
        Fail(hr);
        return;
    }
    state_ = State::ArchiveRequested;
}

void ProviderRefresh::Finish() {
    std::vector<std::string> ids;
    for (const std::string& a : addresses_) ids.push_back(ProviderId_FromAddress(a));
    // A failed reload still ends in Complete with the up-to-date status; just ReloadFailed() tells
    // the owner about it.
    if (FAILED(reload_(ids))) reloadFailed_ = true;
    progress_ = 100;
    status_ = kUpToDate;
    state_ = State::Complete;
}
