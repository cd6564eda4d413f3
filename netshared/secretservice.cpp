#include "netshared/secretservice.h"

#include <libsecret/secret.h>
#include <stdlib.h>

#include "netshared/kwlog.h"

namespace {

const SecretSchema* AccountSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.vantorel.Publishing.Account";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "provider";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = "account";
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

std::string LowerText(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

void LogError(const char* what, GError* error) {
    KWNETLOG(KWLOG_ERR, "Secret store: %s failed: %s", what, error && error->message ? error->message : "?");
    if (error) g_error_free(error);
}

}  // namespace

bool SecretService_HasBus() {
    const char* bus = getenv("DBUS_SESSION_BUS_ADDRESS");
    return bus && *bus;
}

bool SecretService_Store(const std::string& provider, const std::string& account, const std::string& secret,
                         const std::string& label) {
    if (!SecretService_HasBus()) return false;
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(
        AccountSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error, "provider",
        LowerText(provider).c_str(), "account", LowerText(account).c_str(), static_cast<char*>(nullptr));
    if (!ok) LogError("storing a password", error);
    return ok != FALSE;
}

SecretLookup SecretService_Lookup(const std::string& provider, const std::string& account, std::string* secret) {
    if (!SecretService_HasBus()) return SecretLookup::NoAnswer;
    GError* error = nullptr;
    gchar* found =
        secret_password_lookup_sync(AccountSchema(), nullptr, &error, "provider", LowerText(provider).c_str(),
                                    "account", LowerText(account).c_str(), static_cast<char*>(nullptr));
    if (error) {
        LogError("reading a password", error);
        return SecretLookup::NoAnswer;
    }
    if (!found) return SecretLookup::Missing;
    *secret = found;
    secret_password_free(found);
    return SecretLookup::Found;
}

void SecretService_Clear(const std::string& provider, const std::string& account) {
    if (!SecretService_HasBus()) return;
    GError* error = nullptr;
    secret_password_clear_sync(AccountSchema(), nullptr, &error, "provider", LowerText(provider).c_str(), "account",
                               LowerText(account).c_str(), static_cast<char*>(nullptr));
    if (error) LogError("removing a password", error);
}
