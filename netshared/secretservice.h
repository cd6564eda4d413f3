// The desktop's secret store (the Secret Service, through libsecret), where account passwords go
// when a session keyring answers. Only a session bus the environment names is asked: none is
// started for it. Items are found by the provider's id and the account's name (lower case).
#pragma once

#include <string>

// Whether a session bus is named at all (else every call below fails at once).
bool SecretService_HasBus();
bool SecretService_Store(const std::string& provider, const std::string& account, const std::string& secret,
                         const std::string& label);
enum class SecretLookup { Found, Missing, NoAnswer };
SecretLookup SecretService_Lookup(const std::string& provider, const std::string& account, std::string* secret);
void SecretService_Clear(const std::string& provider, const std::string& account);
