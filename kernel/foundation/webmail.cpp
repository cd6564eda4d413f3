// Web pages through the desktop's opener (xdg-open) and mail through its composer (xdg-email).
// Addresses and subjects go to those programs as single arguments; the product-information
// address is built from settings with its parts escaped, and a host that is not a plain host
// name is refused. Without a mail composer the mail functions fail and show nothing.
#include "kernel/foundation/webmail.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "kernel/foundation/launcher.h"
#include "platform/window.h"

namespace {

constexpr size_t kSubjectMax = 254;
constexpr size_t kNameMax = 254;
constexpr size_t kPathMax = 259;

// Cut to a length in bytes, never inside a UTF-8 sequence.
std::string Cut(const char* text, size_t max) {
    std::string s = text ? text : "";
    if (s.size() <= max) return s;
    size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

bool PlainHost(const std::string& host) {
    if (host.empty() || host.size() > 253 || host[0] == '-' || host[0] == '.') return false;
    for (char c : host) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

// One plain mail address (after an optional "SMTP:"), or "".
std::string MailAddress(const char* address) {
    std::string a = Cut(address, kNameMax);
    if (a.size() >= 5 && strncasecmp(a.c_str(), "SMTP:", 5) == 0) a = a.substr(5);
    if (a.empty() || a[0] == '-' || a.find('@') == std::string::npos) return {};
    for (unsigned char c : a)
        if (c <= ' ' || c == 0x7F || c == ',' || c == ';' || c == '<' || c == '>' || c == '"' || c == '\\') return {};
    return a;
}

// Runs the composer with the caller's window disabled, as a modal step of the UI.
HRESULT Compose(HWND window, const std::vector<std::string>& args) {
    const std::string composer = kwf::FindProgram("xdg-email");
    if (composer.empty()) return E_FAIL;
    const bool disable = window && IsWindow(window) && IsWindowEnabled(window);
    if (disable) EnableWindow(window, FALSE);
    const int code = kwf::RunProgram(composer, args, true);
    if (disable) {
        EnableWindow(window, TRUE);
        SetActiveWindow(window);
        SetFocus(window);
    }
    return code == 0 ? S_OK : E_FAIL;
}

}  // namespace

std::string Internet_PlaceAddress(UINT_PTR place) {
    const std::string host = kwf::SharedSetting(KW_SETTING_WEBHOST, KW_DEFAULT_WEBHOST);
    if (!PlainHost(host)) return {};
    std::string query;
    switch (place) {
        case KW_PLACE_NEWS:
            query = "Place=News";
            break;
        case KW_PLACE_FAQ:
            query = "Place=FAQ";
            break;
        case KW_PLACE_SUPPORT:
            query = "Place=Support";
            break;
        case KW_PLACE_HOME:
            query = "Place=Home";
            break;
        case KW_PLACE_ENCODER:
            query = "Product=" + kwf::UrlEscape(kwf::SharedSetting(KW_SETTING_ENCODER, KW_DEFAULT_ENCODER), false);
            break;
        default:
            return {};
    }
    return "https://" + host + "/productinfo.asp?" + query;
}

INT_PTR Internet_BrowseWebPage(HWND, const char* placeOrAddress) {
    const auto value = reinterpret_cast<UINT_PTR>(placeOrAddress);
    std::string target;
    if (value >= KW_PLACE_NEWS && value <= KW_PLACE_ENCODER) {
        target = Internet_PlaceAddress(value);
    } else if (placeOrAddress && *placeOrAddress) {
        // An address goes as it stands; a file name is made absolute so it is never an option.
        target = std::strstr(placeOrAddress, "://") || std::strncmp(placeOrAddress, "mailto:", 7) == 0
                     ? std::string(placeOrAddress)
                     : kwf::AbsolutePath(placeOrAddress);
    }
    if (target.empty() || target[0] == '-') return 2;
    const std::string opener = kwf::FindProgram("xdg-open");
    if (opener.empty()) return 31;
    return kwf::RunOpener(opener, {"xdg-open", target}) == 0 ? 33 : 31;
}

HRESULT Internet_MailFile(HWND window, const char* path, const char* fileName, const char* subject) {
    const std::string file = Cut(kwf::AbsolutePath(path).c_str(), kPathMax);
    if (file.empty()) return E_FAIL;
    (void)fileName;  // the composer names an attachment after its file
    return Compose(window, {"xdg-email", "--subject", Cut(subject, kSubjectMax), "--attach", file});
}

HRESULT Internet_SendMail(HWND window, const char* subject, const char* recipientName, const char* recipientAddress) {
    (void)recipientName;  // the composer shows the address
    const std::string address = MailAddress(recipientAddress);
    if (address.empty()) return E_FAIL;
    return Compose(window, {"xdg-email", "--subject", Cut(subject, kSubjectMax), address});
}

HRESULT Internet_SendFeedback(HWND window, const char* subject) {
    const std::string address = kwf::SharedSetting(KW_SETTING_FEEDBACK, KW_DEFAULT_FEEDBACK);
    return Internet_SendMail(window, subject, address.c_str(), ("SMTP:" + address).c_str());
}
