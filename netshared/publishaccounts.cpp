// Owner: the publishing component (its wizards and external object). Thread: the UI thread of
// the dialog in use; other processes are kept out by the publishing guard mutex. Load: a
// handful of providers and accounts, read and written whole on each change.
#include "netshared/publishaccounts.h"

#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "kernel/foundation/specialfolders.h"
#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "netshared/secretservice.h"
#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/handle.h"
#include "platform/sync.h"

namespace {

// These two stand in for empty fields in a record, because SplitRecord drops empty fields and all
// later ones would move up. After a load the account holds this text itself, not an empty string.
constexpr const char* kNoUrl = "NO URL";
constexpr const char* kNoRestrictions = "NO MEDIA RESTRICTIONS";
// The prefix tells OpenStoredPassword how a password is kept: "s1:" is followed by the sealed
// text, while "k1:" stands alone and points to the keyring.
constexpr const char* kSealPrefix = "s1:";
constexpr const char* kKeyringPrefix = "k1:";
// 32 bytes is the key length of AES-256; 12 and 16 bytes are the usual nonce and tag lengths of
// GCM. Sealed passwords already stored depend on all three.
constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;

class PublishGuard {
public:
    // The constructor does not report failure; Held() is false both when the mutex could not be
    // made and when the wait ran out.
    explicit PublishGuard(DWORD ms) {
        mutex_ = CreateMutexA(nullptr, FALSE, kPublishProviderGuard);
        if (mutex_ && WaitForSingleObject(mutex_, ms) == WAIT_OBJECT_0) held_ = true;
    }
    ~PublishGuard() {
        if (held_) ReleaseMutex(mutex_);
        if (mutex_) CloseHandle(mutex_);
    }
    // A copy would release the mutex and close the handle a second time.
    PublishGuard(const PublishGuard&) = delete;
    PublishGuard& operator=(const PublishGuard&) = delete;
    bool Held() const { return held_; }

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

// Names are compared without regard to case, so "Home" and "home" are the same account everywhere
// in this component. A null name gives -1, which callers treat as not found.
int FindAccount(const PublishProvider& p, const char* name) {
    if (!name) return -1;
    for (size_t i = 0; i < p.accounts.size(); ++i) {
        if (strcasecmp(p.accounts[i].name.c_str(), name) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Fields of a record: consecutive "|" count as one separator.
std::vector<std::string> SplitRecord(const std::string& text) {
    std::vector<std::string> fields;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t bar = text.find('|', pos);
        const size_t end = bar == std::string::npos ? text.size() : bar;
        // Empty pieces are dropped: "a||b|" gives "a" and "b". Fields are found by position, so a
        // writer must never produce an empty one; PublishProvider_BuildRecord checks this.
        if (end > pos) fields.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return fields;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Number of provider ids in the stored id list.
int StoredIdCount(HKWMETRIC key) {
    char ids[260] = "";
    KwGetMetricStringEx(key, 1, ids, sizeof ids, "", FALSE);
    return static_cast<int>(SplitRecord(ids).size());
}

// The record setting of a provider, or 0 when it has none.
LONG FindRecord(HKWMETRIC key, const std::string& id, std::string* record) {
    const int count = StoredIdCount(key);
    // Just as many settings are searched as there are listed ids. This relies on
    // PublishProviderList_StoreIds packing the records without gaps from the first setting on.
    for (LONG n = kPublishFirstAccountRecord; n < kPublishFirstAccountRecord + count; ++n) {
        std::vector<char> buf(kPublishRecordMax);
        if (KwGetMetricStringEx(key, n, buf.data(), static_cast<DWORD>(buf.size()), "", FALSE) <= 0) continue;
        const std::string text(buf.data());
        // A record without a bar is all id: find gives npos and substr takes the whole text.
        const size_t bar = text.find('|');
        if (strcasecmp(text.substr(0, bar).c_str(), id.c_str()) == 0) {
            if (record) *record = text;
            return n;
        }
    }
    return 0;
}

bool KeyPath(std::string* path) {
    char base[MAX_PATH];
    if (!KwWtsGetSpecialFolderPath(nullptr, base, CSIDL_LOCAL_APPDATA, TRUE)) return false;
    std::string dir = base;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    dir += "Publish Providers";
    // The folder is made on first use; *path is set only when the folder exists.
    if (GetFileAttributesA(dir.c_str()) == INVALID_FILE_ATTRIBUTES && !KwCreateDirectory(dir.c_str(), nullptr))
        return false;
    *path = dir + "/account.key";
    return true;
}

// The user's sealing key: made once, readable by the user alone. A key file that is there but
// unusable is never replaced (the passwords sealed with it would be lost): the user is told why.
bool LoadKey(unsigned char key[kKeySize], std::string* problem) {
    std::string path;
    // path is captured by reference, so the message names the file once KeyPath has found it.
    // ReportUnreadable recognises a key fault by the opening words "The key file"; change both
    // together.
    auto fail = [&](const std::string& why) {
        if (problem)
            *problem = "The key file '" + path + "' that protects the saved publishing passwords " + why +
                       ". Passwords can be neither saved nor read until it is fixed or removed.";
        return false;
    };
    if (!KeyPath(&path)) return fail("cannot be made: the data folder cannot be created");
    // O_EXCL makes the creation succeed for one process alone; another that comes at the same time
    // gets EEXIST and goes on to read the existing key. Mode 0600 gives access to the owner only,
    // which the check below demands.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        // fsync comes before success is reported, so the key is on disk before any password sealed
        // with it is stored.
        const bool ok = RAND_bytes(key, static_cast<int>(kKeySize)) == 1 &&
                        write(fd, key, kKeySize) == static_cast<ssize_t>(kKeySize) && fsync(fd) == 0;
        close(fd);
        // A half-written file has to go, otherwise each later call would find it and report a
        // damaged key.
        if (!ok) unlink(path.c_str());
        return ok ? true : fail("cannot be written");
    }
    if (errno != EEXIST) return fail(std::string("cannot be made (") + strerror(errno) + ")");
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // With O_NOFOLLOW, open reports a symbolic link as ELOOP, which gets its own wording.
        return fail(errno == ELOOP ? "is a link, not a file of its own"
                                   : std::string("cannot be read (") + strerror(errno) + ")");
    }
    struct stat st {};
    std::string why;
    // A key that others could read or that is not the user's own is not used.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "is not a plain file";
    } else if (st.st_uid != geteuid()) {
        why = "belongs to another user";
    } else if ((st.st_mode & 077) != 0) {
        why = "can be read by other users";
    } else if (st.st_size != static_cast<off_t>(kKeySize) ||
               read(fd, key, kKeySize) != static_cast<ssize_t>(kKeySize)) {
        why = "is damaged (it holds " + std::to_string(static_cast<long long>(st.st_size)) + " bytes, not " +
              std::to_string(kKeySize) + ")";
    }
    close(fd);
    return why.empty() ? true : fail(why);
}

}  // namespace

bool AccountSecret_Seal(const std::string& plain, std::string* sealed, std::string* problem) {
    unsigned char key[kKeySize];
    if (!sealed || !LoadKey(key, problem)) return false;
    // The layout is nonce, ciphertext, tag. GCM ciphertext is as long as the plain text, so an
    // empty password takes 12 + 0 + 16 = 28 bytes.
    std::vector<unsigned char> out(kNonceSize + plain.size() + kTagSize);
    // A fresh nonce for each call is essential: using one twice with the same key breaks GCM. It
    // also means that the same password seals to a different text each time.
    bool ok = RAND_bytes(out.data(), static_cast<int>(kNonceSize)) == 1;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The chain stops at the first failing step. The tag can be fetched only after
    // EVP_EncryptFinal_ex, so the order must stay.
    ok = ok && ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, out.data()) == 1 &&
         EVP_EncryptUpdate(ctx, out.data() + kNonceSize, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                           static_cast<int>(plain.size())) == 1 &&
         EVP_EncryptFinal_ex(ctx, out.data() + kNonceSize + len, &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                             out.data() + kNonceSize + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // The key is wiped before the result is looked at, so the failure path is covered as well.
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return false;
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // terminator, hence the + 1. 28 bytes give 40 characters; the resize below cuts the terminator
    // off.
    std::string text(4 * ((out.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), out.data(), static_cast<int>(out.size()));
    text.resize(static_cast<size_t>(n));
    *sealed = kSealPrefix + text;
    return true;
}

bool AccountSecret_Unseal(const std::string& stored, std::string* plain, std::string* problem) {
    // For malformed text *problem stays untouched; it is filled only by LoadKey.
    // OpenStoredPassword uses this to tell damaged text from a key file fault.
    if (!plain || stored.compare(0, strlen(kSealPrefix), kSealPrefix) != 0) return false;
    const std::string text = stored.substr(strlen(kSealPrefix));
    if (text.empty() || text.size() % 4 != 0) return false;
    std::vector<unsigned char> raw(text.size() / 4 * 3 + 1);
    int n =
        EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (text.size() >= 1 && text[text.size() - 1] == '=') --n;
    // 28 sealed bytes are 40 characters ending in "==". They decode to 30 bytes, and the two steps
    // bring n back to 28. Without them the tag would be read from the wrong place.
    if (text.size() >= 2 && text[text.size() - 2] == '=') --n;
    // Keeps the subtraction below from wrapping. Exactly 28 bytes is valid and stands for an empty
    // password.
    if (n < static_cast<int>(kNonceSize + kTagSize)) return false;
    const size_t cipherLen = static_cast<size_t>(n) - kNonceSize - kTagSize;
    unsigned char key[kKeySize];
    if (!LoadKey(key, problem)) return false;
    std::string out(cipherLen, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // EVP_DecryptFinal_ex compares the tag, which must be set before it. A wrong key or a changed
    // byte fails there, so out is not handed over until the whole chain has succeeded.
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, raw.data()) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &len, raw.data() + kNonceSize,
                                static_cast<int>(cipherLen)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                                  raw.data() + kNonceSize + cipherLen) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(&out[0]) + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key, sizeof key);
    if (!ok) return false;
    *plain = out;
    return true;
}

HRESULT PublishProvider_AddAccount(PublishProvider* p, const char* name) {
    if (!p || !name || !*name) return E_INVALIDARG;
    // The name also identifies the password in the keyring and the current account in the record,
    // so it must be unique within the provider.
    if (FindAccount(*p, name) >= 0) return KWNET_E_ACCOUNTEXISTS;
    PublishAccount a;
    a.name = name;
    p->accounts.push_back(a);
    // The first account added becomes the current one; later ones leave the choice alone.
    if (p->currentAccount < 0) p->currentAccount = static_cast<int>(p->accounts.size()) - 1;
    return S_OK;
}

HRESULT PublishProvider_DeleteAccount(PublishProvider* p, const char* name) {
    if (!p) return E_INVALIDARG;
    const int i = FindAccount(*p, name);
    if (i < 0) return KWNET_E_NOTFOUND;
    // Just the account in memory goes here. Its keyring entry is removed by
    // PublishProvider_SaveAccounts once the shorter record is stored.
    p->accounts.erase(p->accounts.begin() + i);
    if (p->accounts.empty()) {
        p->currentAccount = -1;
    } else if (p->currentAccount > 0 && p->currentAccount >= i) {
        // Keeps the index on the same account, or on a neighbour if that one was deleted. Of three
        // accounts with 2 current, deleting 0 gives 1, the same account; deleting 2 gives 1, the
        // one before. Index 0 stays and then means the new first account.
        --p->currentAccount;
    }
    return S_OK;
}

HRESULT PublishProvider_SetCurrentAccount(PublishProvider* p, const char* name) {
    if (!p) return E_INVALIDARG;
    const int i = FindAccount(*p, name);
    // An unknown name leaves the current account unchanged.
    if (i < 0) return KWNET_E_NOTFOUND;
    p->currentAccount = i;
    return S_OK;
}

namespace {
// field selects the member to set, so the public setters share one lookup and the same error
// codes. A null value is stored as an empty string.
HRESULT SetField(PublishProvider* p, const char* name, const char* value, std::string PublishAccount::*field) {
    if (!p) return E_INVALIDARG;
    const int i = FindAccount(*p, name);
    if (i < 0) return KWNET_E_NOTFOUND;
    p->accounts[static_cast<size_t>(i)].*field = value ? value : "";
    return S_OK;
}
}  // namespace

HRESULT PublishProvider_SetAccountPassword(PublishProvider* p, const char* name, const char* password) {
    const HRESULT hr = SetField(p, name, password, &PublishAccount::password);
    if (SUCCEEDED(hr)) {
        // A new password replaces the one that could not be opened.
        PublishAccount& a = p->accounts[static_cast<size_t>(FindAccount(*p, name))];
        // Both must be reset: while passwordUnreadable is set, PublishProvider_BuildRecord writes
        // storedPassword back and would ignore the new password.
        a.passwordUnreadable = false;
        a.storedPassword.clear();
    }
    return hr;
}
HRESULT PublishProvider_SetAccountUrl(PublishProvider* p, const char* name, const char* url) {
    return SetField(p, name, url, &PublishAccount::url);
}
HRESULT PublishProvider_SetAccountMediaRestrictions(PublishProvider* p, const char* name, const char* text) {
    return SetField(p, name, text, &PublishAccount::mediaRestrictions);
}

int PublishProvider_AccountCount(const PublishProvider& p) {
    return static_cast<int>(p.accounts.size());
}

const char* PublishProvider_AccountName(const PublishProvider& p, int index) {
    if (index < 0 || index >= PublishProvider_AccountCount(p)) return nullptr;
    // The pointer refers to the string inside p and is good until that account or the vector
    // changes.
    return p.accounts[static_cast<size_t>(index)].name.c_str();
}

const char* PublishProvider_AccountPasswordAt(const PublishProvider& p, int index) {
    if (index < 0 || index >= PublishProvider_AccountCount(p)) return nullptr;
    // For a password that could not be opened this gives an empty string, not null;
    // passwordUnreadable tells the two cases apart.
    return p.accounts[static_cast<size_t>(index)].password.c_str();
}

const char* PublishProvider_AccountPassword(const PublishProvider& p, const char* name) {
    // An unknown name arrives as -1, which the range check turns into null.
    return PublishProvider_AccountPasswordAt(p, FindAccount(p, name));
}

const char* PublishProvider_AccountUrl(const PublishProvider& p, const char* name) {
    const int i = FindAccount(p, name);
    if (i < 0) return nullptr;
    const std::string& url = p.accounts[static_cast<size_t>(i)].url;
    // An existing account never gives null here: an empty address is shown as "NO URL". Null means
    // that there is no such account.
    return url.empty() ? kNoUrl : url.c_str();
}

const char* PublishProvider_AccountMediaRestrictions(const PublishProvider& p, const char* name) {
    const int i = FindAccount(p, name);
    if (i < 0) return nullptr;
    const std::string& text = p.accounts[static_cast<size_t>(i)].mediaRestrictions;
    return text.empty() ? kNoRestrictions : text.c_str();
}

const char* PublishProvider_CurrentAccountName(const PublishProvider& p) {
    // With no current account the index is -1 and the result is null.
    return PublishProvider_AccountName(p, p.currentAccount);
}

std::string PublishRecord_Escape(const std::string& field) {
    std::string out;
    for (const char c : field) {
        // '%' has to be escaped along with '|', or a name containing the text "%7C" would come
        // back as a bar. "50%|a" becomes "50%25%7Ca".
        if (c == '%')
            out += "%25";
        else if (c == '|')
            out += "%7C";
        else
            out.push_back(c);
    }
    return out;
}

std::string PublishRecord_Unescape(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // An incomplete or non-hex sequence is kept literally, so "100%" stays "100%". "%7C" gives
        // 7 * 16 + 12 = 124, the bar.
        if (field[i] == '%' && i + 2 < field.size() && HexDigit(field[i + 1]) >= 0 && HexDigit(field[i + 2]) >= 0) {
            out.push_back(static_cast<char>(HexDigit(field[i + 1]) * 16 + HexDigit(field[i + 2])));
            // Decoded characters are not looked at again, so "%257C" becomes "%7C" and goes no
            // further, which exactly undoes one escaping.
            i += 2;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

namespace {

// The record's field for a password: in the secret store when a session keyring takes it, else
// sealed with the key file.
bool StorePassword(const PublishProvider& p, const PublishAccount& a, std::string* field, std::string* problem) {
    // The keyring entry is filed under provider id and account name, the same pair
    // OpenStoredPassword looks up, and the record keeps just "k1:". If there is no bus or the
    // store fails, the password is sealed instead. This happens while the record is being built,
    // before it is saved.
    if (SecretService_HasBus() &&
        SecretService_Store(p.id, a.name, a.password,
                            "Publishing password of " + a.name + " at " + (p.longName.empty() ? p.id : p.longName))) {
        *field = kKeyringPrefix;
        return true;
    }
    return AccountSecret_Seal(a.password, field, problem);
}

// Whether a stored text has the form of a protected value ("<kind>:"), known or not.
bool HasKindPrefix(const std::string& stored) {
    const size_t colon = stored.find(':');
    // The kind must have 1 to 8 characters: "s2:x" has its colon at 2 and counts, ":x" does not.
    if (colon == std::string::npos || colon == 0 || colon > 8) return false;
    for (size_t i = 0; i < colon; ++i)
        if (!isalnum(static_cast<unsigned char>(stored[i]))) return false;
    return true;
}

// Opens a stored password: true with the password, or false with why it cannot be opened.
// clearAllowed: a clear-text value is an old record's (taken over; *migrated is set).
bool OpenStoredPassword(const PublishProvider& p, const std::string& name, const std::string& stored, bool clearAllowed,
                        std::string* password, bool* migrated, std::string* why) {
    // The order of the tests matters: known forms first, then any other prefix, and clear text
    // last. Clear text tested earlier would accept a protected value as the password itself.
    if (stored.compare(0, strlen(kSealPrefix), kSealPrefix) == 0) {
        std::string keyProblem;
        if (AccountSecret_Unseal(stored, password, &keyProblem)) return true;
        *why = keyProblem.empty() ? "its sealed text is damaged or was sealed with another key" : keyProblem;
        return false;
    }
    // Compared whole, as nothing follows the prefix in the record.
    if (stored == kKeyringPrefix) {
        switch (SecretService_Lookup(p.id, name, password)) {
            case SecretLookup::Found:
                return true;
            case SecretLookup::Missing:
                *why = "the desktop's keyring holds no password for it";
                return false;
            case SecretLookup::NoAnswer:
                *why = "the desktop's keyring did not answer";
                return false;
        }
    }
    if (HasKindPrefix(stored)) {
        *why = "it is stored in a form this version does not know";
        return false;
    }
    // clearAllowed comes from the format marker that PublishProvider_SaveAccounts writes. Once the
    // marker is there, a clear value is refused.
    if (!clearAllowed) {
        *why = "it is stored in the clear, which this program never writes";
        return false;
    }
    *password = stored;
    *migrated = true;
    return true;
}

// Each unreadable value is reported once per run, not at every load.
void ReportUnreadable(const PublishProvider& p, const std::string& name, const std::string& stored,
                      const std::string& why) {
    static std::mutex lock;
    static std::set<std::string> told;
    // A key file that is unusable is one fault, however many passwords it holds.
    const bool keyFault = why.rfind("The key file", 0) == 0;
    {
        // The lock covers just the set and is released before the message is shown, which may wait
        // for the user.
        std::lock_guard<std::mutex> g(lock);
        // The stored text is part of the key, so a different unreadable value for the same account
        // is reported again, while repeated loads of the same one stay silent.
        if (!told.insert(keyFault ? why : p.id + "|" + name + "|" + stored).second) return;
    }
    KWNETLOG(KWLOG_ERR, "Could not read the stored password of account '%s' for provider %s: %s", name.c_str(),
             p.id.c_str(), why.c_str());
    if (keyFault) {
        PublishAccounts_ShowError((why + " The saved passwords are kept as they are.").c_str());
        return;
    }
    const std::string text = "The saved password of the account '" + name + "' at " +
                             (p.longName.empty() ? p.id : p.longName) + " could not be opened: " + why +
                             ". It is kept as it was; enter the password again on the provider's page to replace it.";
    PublishAccounts_ShowError(text.c_str());
}

}  // namespace

bool PublishProvider_BuildRecord(const PublishProvider& p, std::string* record, HRESULT* error, std::string* problem) {
    auto fail = [&](HRESULT hr) {
        if (error) *error = hr;
        return false;
    };
    // Every field must survive the tokenizer: not empty and within its buffer; a "|" (and the
    // escape character) inside a field is escaped.
    auto fieldOk = [](const std::string& f) { return !f.empty() && f.size() <= kPublishFieldMax; };
    // The id is written without escaping because FindRecord compares the raw text before the first
    // bar. A bar inside it therefore has to be refused.
    if (!fieldOk(p.id) || p.id.find('|') != std::string::npos) return fail(E_INVALIDARG);
    std::string r = p.id + "|";
    // A provider without accounts is stored as "alpha|", which PublishProvider_LoadAccounts reads
    // as no accounts. With one account named home it is "alpha|1|home|home|k1:|NO MEDIA
    // RESTRICTIONS|NO URL|": id, count, current name, then four fields per account.
    if (!p.accounts.empty()) {
        const char* current = PublishProvider_CurrentAccountName(p);
        // The current name must not be empty in the record, so the first account stands in when
        // none is chosen.
        if (!current) current = p.accounts[0].name.c_str();
        r += std::to_string(p.accounts.size()) + "|" + PublishRecord_Escape(current) + "|";
        for (const PublishAccount& a : p.accounts) {
            // Tested before the password is handled, so a full record does not send another one to
            // the keyring.
            if (r.size() > kPublishRecordRoom) {
                KWNETLOG(KWLOG_ERR, "No more room for adding accounts (provider %s)", p.id.c_str());
                return fail(E_OUTOFMEMORY);
            }
            std::string sealed;
            // A password is never stored in the clear; even an empty one seals to a non-empty field.
            // One that could not be opened goes back as it was stored.
            if (a.passwordUnreadable)
                sealed = a.storedPassword;
            else if (!StorePassword(p, a, &sealed, problem))
                return fail(E_FAIL);
            const std::string name = PublishRecord_Escape(a.name);
            const std::string url = PublishRecord_Escape(a.url.empty() ? kNoUrl : a.url);
            const std::string media = PublishRecord_Escape(a.mediaRestrictions.empty() ? kNoRestrictions : a.mediaRestrictions);
            // Lengths are taken after escaping, where each '%' or '|' counts as three characters.
            // A name can thus be refused although it looks short enough.
            if (!fieldOk(name) || !fieldOk(sealed) || !fieldOk(url) || !fieldOk(media)) {
                KWNETLOG(KWLOG_ERR, "Account field too long or empty (provider %s)", p.id.c_str());
                return fail(E_INVALIDARG);
            }
            // The order name, password, restrictions, address is what PublishProvider_LoadAccounts
            // expects at offsets 0 to 3; it must change in both places or in neither.
            const std::string group = name + "|" + sealed + "|" + media + "|" + url + "|";
            // >= leaves room for the terminator, since FindRecord reads into a buffer of
            // kPublishRecordMax characters.
            if (r.size() + group.size() >= kPublishRecordMax) {
                KWNETLOG(KWLOG_ERR, "No more room for adding accounts (provider %s)", p.id.c_str());
                return fail(E_OUTOFMEMORY);
            }
            r += group;
        }
    }
    *record = r;
    return true;
}

HRESULT PublishProvider_LoadAccounts(HKWMETRIC settings, PublishProvider* p) {
    if (!p) return E_INVALIDARG;
    // Cleared first, so the early S_OK returns below, such as for a guard timeout or no record,
    // leave a provider without accounts.
    p->accounts.clear();
    p->currentAccount = -1;
    std::string record;
    bool clearAllowed = false;
    {
        // The scope frees the guard before passwords are opened. That step may ask the keyring or
        // show a message, and the save at the end takes the guard itself.
        PublishGuard guard(kProviderGuardWaitMsPublish);
        if (!guard.Held()) return S_OK;
        HKWMETRIC key = nullptr;
        if (FAILED(KwMetric_OpenSubKey(&key, settings, kPublishProvidersSubKey))) return S_OK;
        const LONG n = FindRecord(key, p->id, &record);
        clearAllowed = KwDoesMetricExist(key, kPublishRecordFormat, KWMETRIC_STRING) != S_OK;
        KwMetric_Close(key);
        if (!n) return S_OK;
    }
    const std::vector<std::string> f = SplitRecord(record);
    if (f.size() < 2) return S_OK;
    char* end = nullptr;
    const long count = strtol(f[1].c_str(), &end, 10);
    // *end is not null when text follows the number; such a record is read as having no accounts.
    if (*end || count <= 0) return S_OK;
    // Three leading fields and four per account: two accounts need at least 11. A shorter record
    // is an error, as a group would be read past its end; extra fields are ignored.
    if (f.size() < 3 + static_cast<size_t>(count) * 4) return E_FAIL;
    bool migrated = false;
    for (long i = 0; i < count; ++i) {
        // Account 0 starts at field 3, account 1 at field 7.
        const size_t at = 3 + static_cast<size_t>(i) * 4;
        const std::string name = PublishRecord_Unescape(f[at]);
        HRESULT hr = PublishProvider_AddAccount(p, name.c_str());
        // A name that occurs twice ends the load with KWNET_E_ACCOUNTEXISTS, and the accounts read
        // so far remain in p.
        if (FAILED(hr)) return hr;
        std::string password, why;
        const bool opened = OpenStoredPassword(*p, name, f[at + 1], clearAllowed, &password, &migrated, &why);
        PublishProvider_SetAccountPassword(p, name.c_str(), opened ? password.c_str() : "");
        if (!opened) {
            // back() is the account just added. The flag must be set after
            // PublishProvider_SetAccountPassword, which clears it. The raw stored text is kept so
            // that the next save writes it back unchanged.
            PublishAccount& a = p->accounts.back();
            a.passwordUnreadable = true;
            a.storedPassword = f[at + 1];
            ReportUnreadable(*p, name, f[at + 1], why);
        }
        PublishProvider_SetAccountMediaRestrictions(p, name.c_str(), PublishRecord_Unescape(f[at + 2]).c_str());
        PublishProvider_SetAccountUrl(p, name.c_str(), PublishRecord_Unescape(f[at + 3]).c_str());
    }
    // If the stored current name matches no account, the result is KWNET_E_NOTFOUND. The accounts
    // are still loaded and the first one is current.
    const HRESULT hr = PublishProvider_SetCurrentAccount(p, PublishRecord_Unescape(f[2]).c_str());
    // Clear text of an old record is protected at once, not at the next change.
    if (SUCCEEDED(hr) && migrated && FAILED(PublishProvider_SaveAccounts(settings, *p)))
        KWNETLOG(KWLOG_ERR, "Could not protect the clear-text passwords of provider %s", p->id.c_str());
    return hr;
}

HRESULT PublishProvider_SaveAccounts(HKWMETRIC settings, const PublishProvider& p) {
    std::string record, problem;
    HRESULT hr = S_OK;
    // Built before the guard is taken, so neither keyring calls nor these messages keep other
    // processes waiting.
    if (!PublishProvider_BuildRecord(p, &record, &hr, &problem)) {
        if (hr == E_OUTOFMEMORY)
            PublishAccounts_ShowError("No more room for adding accounts");
        else if (hr == E_INVALIDARG)
            PublishAccounts_ShowError("An account name, address or restriction is empty or longer than 259 characters.");
        else if (!problem.empty())
            PublishAccounts_ShowError(problem.c_str());
        return hr;
    }
    PublishGuard guard(kProviderGuardWaitMsPublish);
    if (!guard.Held()) return KWNET_E_TIMEOUT;
    HKWMETRIC key = nullptr;
    if (FAILED(KwMetric_OpenSubKey(&key, settings, kPublishProvidersSubKey))) return E_FAIL;
    std::string old;
    const LONG n = FindRecord(key, p.id, &old);
    // A save replaces an existing record and never adds one. The provider must first have been
    // listed through PublishProviderList_StoreIds, which creates its "id|" record.
    hr = n ? KwSetMetricString(key, n, record.c_str()) : KWNET_E_NOTFOUND;
    if (SUCCEEDED(hr)) {
        // Written only after a record was stored successfully; from then on
        // PublishProvider_LoadAccounts no longer takes over clear text.
        KwSetMetricString(key, kPublishRecordFormat, "2");
        // The keyring's entries of accounts that are gone go with them.
        const std::vector<std::string> f = SplitRecord(old);
        const long count = f.size() > 1 ? strtol(f[1].c_str(), nullptr, 10) : 0;
        // The condition admits complete groups only: the first account needs 7 fields, the second
        // 11. A damaged old record just ends the cleanup early.
        for (long i = 0; i < count && f.size() >= 3 + static_cast<size_t>(i + 1) * 4; ++i) {
            const size_t at = 3 + static_cast<size_t>(i) * 4;
            const std::string name = PublishRecord_Unescape(f[at]);
            // Done after the new record is stored. If it came earlier and the write failed, the
            // old record would point to keyring entries that no longer exist.
            if (f[at + 1] == kKeyringPrefix && FindAccount(p, name.c_str()) < 0) SecretService_Clear(p.id, name);
        }
    }
    KwMetric_Close(key);
    return hr;
}

namespace {
void ShowBox(const char* text) {
    MessageBoxA(nullptr, text, nullptr, MB_OK | MB_ICONERROR);
}
}  // namespace

// Called through a pointer so that another way of showing errors can be set. It is called without
// a null test, so it must always point to a function.
void (*PublishAccounts_ShowError)(const char* text) = ShowBox;

HRESULT PublishProviderList_StoreIds(HKWMETRIC settings, const std::vector<std::string>& ids) {
    std::string joined;
    for (const std::string& id : ids) {
        // One bad id refuses the whole list. This and the two limits below are tested before
        // anything is stored, so a refusal leaves the old list and records intact.
        if (id.empty() || id.find('|') != std::string::npos) return E_INVALIDARG;
        joined += id + "|";
    }
    if (ids.size() > static_cast<size_t>(kPublishMaxAccountRecords)) {
        PublishAccounts_ShowError("At most 100 publishing providers can keep accounts; the provider list was not stored.");
        return E_INVALIDARG;
    }
    if (joined.size() > 259) {
        PublishAccounts_ShowError("The publishing provider list is longer than 259 characters and was not stored.");
        return E_INVALIDARG;
    }
    PublishGuard guard(kProviderGuardWaitMsPublish);
    if (!guard.Held()) return E_FAIL;
    HKWMETRIC key = nullptr;
    HRESULT hr = KwMetric_OpenSubKey(&key, settings, kPublishProvidersSubKey);
    if (FAILED(hr)) return hr;
    hr = KwSetMetricString(key, 1, joined.c_str());
    // An empty list clears the ids but leaves the records alone, so accounts are found again if
    // their providers are listed later.
    if (SUCCEEDED(hr) && !ids.empty()) {
        std::vector<std::string> kept;
        // All records are read into memory before the first is written. Packing them in place
        // could overwrite a record that has not been read yet.
        for (LONG n = kPublishFirstAccountRecord; n < kPublishFirstAccountRecord + kPublishMaxAccountRecords; ++n) {
            std::vector<char> buf(kPublishRecordMax);
            if (KwGetMetricStringEx(key, n, buf.data(), static_cast<DWORD>(buf.size()), "", FALSE) <= 0) continue;
            const std::string text(buf.data());
            const std::string id = text.substr(0, text.find('|'));
            for (const std::string& listed : ids) {
                if (strcasecmp(listed.c_str(), id.c_str()) == 0) {
                    // Kept with its full text, accounts included. A record whose provider is not
                    // listed is not collected and disappears in the write loop.
                    kept.push_back(text);
                    break;
                }
            }
        }
        for (const std::string& listed : ids) {
            bool has = false;
            for (const std::string& r : kept) {
                if (strcasecmp(r.substr(0, r.find('|')).c_str(), listed.c_str()) == 0) has = true;
            }
            // A newly listed provider gets an empty record here, the place
            // PublishProvider_SaveAccounts needs to find.
            if (!has) kept.push_back(listed + "|");
        }
        for (LONG n = kPublishFirstAccountRecord; n < kPublishFirstAccountRecord + kPublishMaxAccountRecords; ++n) {
            // Kept records fill the settings from the first on without gaps. If the settings held
            // alpha, beta and gamma and beta is no longer listed, gamma moves to the second and
            // the third is deleted. FindRecord depends on this.
            const size_t i = static_cast<size_t>(n - kPublishFirstAccountRecord);
            if (i < kept.size()) {
                // A failed write is remembered in hr but does not stop the loop, so the remaining
                // records are still written.
                if (FAILED(KwSetMetricString(key, n, kept[i].c_str()))) hr = E_FAIL;
            } else if (KwDoesMetricExist(key, n, KWMETRIC_STRING) == S_OK) {
                KwDeleteMetric(key, n, KWMETRIC_STRING);
            }
        }
    }
    KwMetric_Close(key);
    return hr;
}
