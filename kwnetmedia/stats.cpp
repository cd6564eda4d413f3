// Owner: the media download component. Thread: the download's own thread, once after each
// download. Load: one small XML document built and posted; its outcome is only logged.
#include "kwnetmedia/stats.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "netshared/kwinternet.h"
#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "netshared/usagereport.h"
#include "netshared/xmlbuild.h"
#include "platform/text.h"

namespace {

std::string Narrow(LPCWSTR text) {
    if (!text || !*text) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

// Everything from the last dot of the name part, with the dot; empty without one.
std::string Extension(const std::string& name) {
    const size_t slash = name.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot < start ? std::string() : name.substr(dot);
}

}  // namespace

HRESULT Stats_BuildXml(DWORD appId, LPCWSTR providerName, LPCWSTR files, HMODULE configMgr, DWORD* size, BYTE** bytes) {
    if (!files || !size || !bytes) return E_INVALIDARG;
    return UsageReport_Build(configMgr, appId, "downloadmediastats", [&](xmlDoc* doc, xmlNode* stats) {
        HRESULT hr = S_OK;
        xmlNode* child = nullptr;
        const std::string provider = Narrow(providerName);
        if (!provider.empty()) {
            hr = Xml_AppendElement(doc, stats, "provider", &child);
            if (SUCCEEDED(hr)) hr = Xml_AppendText(doc, child, provider.c_str(), nullptr);
        }
        for (LPCWSTR f = files; SUCCEEDED(hr) && *f; f += std::char_traits<char16_t>::length(f) + 1) {
            hr = Xml_AppendElement(doc, stats, "mediafile", &child);
            const std::string ext = Extension(Narrow(f));
            if (SUCCEEDED(hr) && !ext.empty()) hr = Xml_AppendText(doc, child, ext.c_str(), nullptr);
        }
        return hr;
    }, size, bytes);
}

HRESULT Stats_Post(DWORD appId, LPCWSTR providerName, LPCWSTR files, HMODULE configMgr, const char* statsUrl) {
    if (!statsUrl || !*statsUrl) {
        KWNETLOG(KWLOG_INFO, "No statistics address set: download media stats not sent.");
        return S_FALSE;
    }
    DWORD size = 0;
    BYTE* body = nullptr;
    // Also the way a document without one configinfo element ends: no body to post.
    HRESULT hr = Stats_BuildXml(appId, providerName, files, configMgr, &size, &body);
    if (FAILED(hr)) return hr;
    hr = UsageReport_Post("KwNetMedia", statsUrl, body, size, 15000, "download media stats");
    free(body);
    return hr;
}
