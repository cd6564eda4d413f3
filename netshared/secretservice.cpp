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

// The session bus connection libsecret shares, made here rather than inside its calls: its notice
// that the bus went away is then queued on the default main context, which a failed call below
// dispatches, so that the dead connection is let go; and a bus that goes away does not end the
// program.
void PrepareBus() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
}

// libsecret keeps the connection to the keyring it made first, also one that failed or whose bus
// went away: a keyring that starts after the program first asked would never be reached. A call
// that fails drops that connection and is tried once more on a new one.
template <typename Call>
auto WithFreshService(Call call, GError** error) {
    PrepareBus();
    auto result = call(error);
    if (*error) {
        g_clear_error(error);
        secret_service_disconnect();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        PrepareBus();
        result = call(error);
    }
    return result;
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
    const std::string p = LowerText(provider), a = LowerText(account);
    const gboolean ok = WithFreshService(
        [&](GError** e) {
            return secret_password_store_sync(AccountSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                              nullptr, e, "provider", p.c_str(), "account", a.c_str(),
                                              static_cast<char*>(nullptr));
        },
        &error);
    if (!ok) LogError("storing a password", error);
    return ok != FALSE;
}

SecretLookup SecretService_Lookup(const std::string& provider, const std::string& account, std::string* secret) {
    if (!SecretService_HasBus()) return SecretLookup::NoAnswer;
    GError* error = nullptr;
    const std::string p = LowerText(provider), a = LowerText(account);
    gchar* found = WithFreshService(
        [&](GError** e) {
            return secret_password_lookup_sync(AccountSchema(), nullptr, e, "provider", p.c_str(), "account", a.c_str(),
                                               static_cast<char*>(nullptr));
        },
        &error);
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
    const std::string p = LowerText(provider), a = LowerText(account);
    WithFreshService(
        [&](GError** e) {
            return secret_password_clear_sync(AccountSchema(), nullptr, e, "provider", p.c_str(), "account", a.c_str(),
                                              static_cast<char*>(nullptr));
        },
        &error);
    if (error) LogError("removing a password", error);
}
