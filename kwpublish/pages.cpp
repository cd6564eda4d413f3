// What both wizards share: the pages' calls of the external object through "kwexternal:"
// links, honoured only on the provider's own pages.
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "kwpublish/publish.h"
#include "netshared/kwlog.h"
#include "platform/oleauto.h"
#include "platform/pageview.h"
#include "platform/text.h"

namespace {

// Decides which addresses a wizard page may open and turns "kwexternal:" links into calls of the
// external object. The link's name selects a call number; its query is split at '&', and each
// piece is decoded and passed on as a string argument. Both decisions rest on
// PublishProvider_OwnsAddress: navigation tests the target, a call tests the page on show.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string Decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && Hex(text[i + 1]) >= 0 && Hex(text[i + 2]) >= 0) {
            // "%41" gives 4 * 16 + 1 = 65, which is 'A'. A '%' without two hex digits after it
            // goes to the last branch and stays as it is.
            out.push_back(static_cast<char>(Hex(text[i + 1]) * 16 + Hex(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

bool PublishPages_MayNavigate(const char* url, const PublishProvider* provider) {
    // Only http and https targets are tested against the provider; another scheme, such as the
    // res: addresses of Publish_PageUrl, passes.
    if (!url || (strncasecmp(url, "http:", 5) != 0 && strncasecmp(url, "https:", 6) != 0)) return true;
    if (provider && PublishProvider_OwnsAddress(*provider, url)) return true;
    KWNETLOG(KWLOG_ERR, "Refused a page outside the provider's https origins: '%s'", url);
    return false;
}

bool PublishPages_ExternalLink(HWND view, const char* url, const PublishProvider* provider,
                               IKwWebBrowserExternal* external) {
    if (!url || strncasecmp(url, "kwexternal:", 11) != 0) return false;
    char shown[2084] = "";
    // The right to call comes from the page the view is showing, not from anything in the link.
    SendMessageA(view, PVM_GETURL, sizeof shown, reinterpret_cast<LPARAM>(shown));
    if (!provider || !external || !PublishProvider_OwnsAddress(*provider, shown)) {
        KWNETLOG(KWLOG_ERR, "Ignored a call of the external object from a page that is not the provider's: '%s'",
                 shown);
        // True means that the link was a "kwexternal:" one and is dealt with, even if refused;
        // false is left for other links.
        return true;
    }
    const std::string rest = url + 11;
    const size_t query = rest.find('?');
    const std::string name = rest.substr(0, query);
    static const char* const kNames[] = {"AccountCreated", "OnOK", "OnCancel", "SetCurrentAccount", "DeleteAccount",
                                         "EmailURL"};
    LONG id = 0;
    // Call numbers follow the order of kNames from 1, so "OnCancel" is 3. Inserting a name shifts
    // the numbers passed to Invoke, and the 6 must match the table.
    for (LONG i = 0; i < 6; ++i)
        if (strcasecmp(name.c_str(), kNames[i]) == 0) id = i + 1;
    if (id == 0) {
        KWNETLOG(KWLOG_ERR, "Unknown call of the external object: '%s'", name.c_str());
        return true;
    }
    std::vector<VARIANT> args;
    if (query != std::string::npos) {
        const std::string list = rest.substr(query + 1);
        // Arguments go by position and empty ones are kept: "a&&b" gives three, a bare '?' gives
        // one empty argument, and no '?' gives none.
        for (size_t at = 0; at <= list.size();) {
            size_t end = list.find('&', at);
            if (end == std::string::npos) end = list.size();
            const std::string value = Decode(list.substr(at, end - at));
            at = end + 1;
            // One unit per byte and a terminator is enough: UTF-8 never needs fewer bytes than
            // UTF-16 needs units.
            std::u16string wide(value.size() + 1, u'\0');
            const int n = MultiByteToWideChar(CP_UTF8, 0, value.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
            VARIANT v;
            VariantInit(&v);
            v.vt = VT_BSTR;
            V_BSTR(&v) = SysAllocString(n > 0 ? wide.c_str() : u"");
            args.push_back(v);
        }
    }
    const HRESULT hr =
        PublishBrowserExternal_Invoke(external, id, args.data(), static_cast<UINT>(args.size()));
    if (FAILED(hr)) KWNETLOG(KWLOG_ERR, "The page's call %s failed hr=0x%x", name.c_str(), static_cast<unsigned>(hr));
    for (VARIANT& v : args) VariantClear(&v);
    return true;
}
