// The publishing component's provider list: the "Publish Providers" folder in the user's data
// folder (one folder per provider, unpacked from its archive when one lies beside it), the
// "KwPublish.ini" that describes a provider, the id list and the default provider in the
// component's settings, and expiry.
#pragma once

#include <string>
#include <vector>

#include "kernel/foundation/metric.h"
#include "netshared/publishaccounts.h"

constexpr const char* kPublishProvidersFolder = "Publish Providers";
constexpr const char* kPublishIniName = "KwPublish.ini";

struct PublishProviderList {
    std::vector<PublishProvider> providers;
    std::vector<std::string> ids;
};

// "<data folder>/Publish Providers/", created when missing.
bool PublishProviderList_Folder(char* buffer, DWORD size);
// Reads "<folder><id>/KwPublish.ini"; false when the provider is invalid (a missing key, a bad
// date, an image name that leaves the provider's folder, a page address that is not https).
bool PublishProvider_ReadIni(PublishProvider* provider, const char* folder);
bool PublishProvider_IsExpired(const PublishProvider& provider, LONGLONG now);
bool PublishProvider_InWarningPeriod(const PublishProvider& provider, LONGLONG now);
// ids: a refreshed id list to store (and to keep the account records in step with), or null
// for the stored one. Valid, unexpired providers in list order; the default provider setting
// falls back to the first one.
HRESULT PublishProviderList_Load(HKWMETRIC settings, PublishProviderList* list, const std::vector<std::string>* ids);
int PublishProviderList_DefaultIndex(HKWMETRIC settings, const PublishProviderList& list);
HRESULT PublishProviderList_SetDefault(HKWMETRIC settings, const PublishProvider& provider);
// "https://host[:port]" of an address; empty unless it is https.
std::string PublishProvider_HttpsOrigin(const std::string& address);
// Whether an address is https on one of the origins of the provider's three pages.
bool PublishProvider_OwnsAddress(const PublishProvider& provider, const std::string& address);
