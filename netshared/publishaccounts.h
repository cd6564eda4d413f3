// The publishing component's provider records and the accounts it keeps per provider: add,
// delete, choose, and the account record of each provider in the component's settings
// ("kwpublish\providers", settings 2 to 101, one "|"-separated record per provider, guarded by
// the publishing guard mutex). Passwords are never stored in the clear: they go to the
// desktop's secret store when a session keyring answers (the record then says "k1:"), else the
// record carries them sealed with a per-user key file (AccountSecret_Seal, "s1:"). A stored
// password that cannot be opened is reported to the user and kept as it was stored, never
// replaced by an empty one; a clear-text password is taken only from records written before
// passwords were protected, and the record is sealed at once.
#pragma once

#include <string>
#include <vector>

#include "kernel/foundation/metric.h"
#include "platform/types.h"

constexpr const char* kPublishProvidersSubKey = "kwpublish\\providers";
constexpr const char* kPublishProviderGuard = "Vantorel Publishing Provider Guard";
// Account records occupy settings 2 to 101 of the id-list sub key.
constexpr LONG kPublishFirstAccountRecord = 2;
constexpr int kPublishMaxAccountRecords = 100;
// The record is built in 64,000 characters; past 63,900 no further account is appended.
constexpr size_t kPublishRecordMax = 64000;
constexpr size_t kPublishRecordRoom = 63900;
// Every field of the record passes through a 260-character buffer.
constexpr size_t kPublishFieldMax = 259;
constexpr DWORD kProviderGuardWaitMsPublish = 3000;
// Setting of the id-list sub key present once the records hold no clear text: from then on a
// clear-text password is a damaged value, not an old record to take over.
constexpr LONG kPublishRecordFormat = 1000;

struct PublishAccount {
    std::string name;
    std::string password;
    std::string url;
    std::string mediaRestrictions;
    // A stored password that could not be opened: kept as it was stored, and written back as it
    // is by a save, until a new password is set.
    std::string storedPassword{};
    bool passwordUnreadable = false;
};

struct PublishProvider {
    std::string id;
    std::string longName;
    std::string shortName;
    std::string mediaRestrictionsUrl;
    std::string publishSetupUrl;
    std::string publishUrl;
    std::string bannerBitmap;
    std::string publisherIcon;
    std::string toolbarNormal;
    std::string toolbarHot;
    std::string toolbarDisabled;
    std::vector<PublishAccount> accounts;
    int currentAccount = -1;
    LONG warningDays = 0;
    LONGLONG expiration = 0;  // seconds since 1970
    bool neverExpires = true;
};

// Accounts by name, compared without regard to case.
HRESULT PublishProvider_AddAccount(PublishProvider* provider, const char* name);
HRESULT PublishProvider_DeleteAccount(PublishProvider* provider, const char* name);
HRESULT PublishProvider_SetCurrentAccount(PublishProvider* provider, const char* name);
HRESULT PublishProvider_SetAccountPassword(PublishProvider* provider, const char* name, const char* password);
HRESULT PublishProvider_SetAccountUrl(PublishProvider* provider, const char* name, const char* url);
HRESULT PublishProvider_SetAccountMediaRestrictions(PublishProvider* provider, const char* name, const char* text);
int PublishProvider_AccountCount(const PublishProvider& provider);
// Readers: null for an unknown name or index. The URL and the media restrictions read "NO URL"
// and "NO MEDIA RESTRICTIONS" when empty; an empty password reads as an empty text.
const char* PublishProvider_AccountName(const PublishProvider& provider, int index);
const char* PublishProvider_AccountPasswordAt(const PublishProvider& provider, int index);
const char* PublishProvider_AccountPassword(const PublishProvider& provider, const char* name);
const char* PublishProvider_AccountUrl(const PublishProvider& provider, const char* name);
const char* PublishProvider_AccountMediaRestrictions(const PublishProvider& provider, const char* name);
// The current account's name; null when there is none.
const char* PublishProvider_CurrentAccountName(const PublishProvider& provider);

// settings: the component's settings handle; the records live in its id-list sub key.
// Load replaces the provider's accounts with those of its record (none read when the guard
// cannot be taken within 3,000 ms); 0x8004E00A when the record's current account is missing.
HRESULT PublishProvider_LoadAccounts(HKWMETRIC settings, PublishProvider* provider);
// Overwrites the provider's record. E_OUTOFMEMORY (after "No more room for adding accounts")
// when the record would pass its room; E_INVALIDARG (with a message) for a field that is empty
// where a value is needed or longer than 259 characters once escaped; 0x8004E02C when the guard cannot be
// taken; 0x8004E00A when the provider has no record.
HRESULT PublishProvider_SaveAccounts(HKWMETRIC settings, const PublishProvider& provider);
// Shows a save failure to the user (an error box); replaceable so that tests run unattended.
extern void (*PublishAccounts_ShowError)(const char* text);
// Stores the id list (setting 1 of the id-list sub key, each id followed by "|") and keeps the
// account records in step: records of ids no longer listed go (none while the list is empty),
// the rest close up from setting 2, and every listed id without a record gets "<id>|".
// E_INVALIDARG, with a message, when the joined list passes 259 characters or more than 100 ids
// are given.
HRESULT PublishProviderList_StoreIds(HKWMETRIC settings, const std::vector<std::string>& ids);
// A field as the record holds it: "%" and "|" as %25 and %7C, and back.
std::string PublishRecord_Escape(const std::string& field);
std::string PublishRecord_Unescape(const std::string& field);
// The record as it is stored (passwords in the secret store or sealed); false when a field
// cannot be stored (problem: what to tell the user, when there is something).
bool PublishProvider_BuildRecord(const PublishProvider& provider, std::string* record, HRESULT* error,
                                 std::string* problem = nullptr);

// Sealing of stored passwords: AES-256-GCM with a random key kept in a file of the user's
// data folder readable by the user alone; the sealed text is "s1:" and base64 (no "|").
// False for a text that is not sealed or fails to open, or when the key file is unusable
// (problem: why, for the user, when it is the key file).
bool AccountSecret_Seal(const std::string& plain, std::string* sealed, std::string* problem = nullptr);
bool AccountSecret_Unseal(const std::string& stored, std::string* plain, std::string* problem = nullptr);
