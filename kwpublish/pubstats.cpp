// Owner: the publishing component. Thread: the wizard's, after an account or a publish. Load:
// one small document per report; its outcome is only logged.
#include "kwpublish/pubstats.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <string.h>

#include "netshared/kwinternet.h"
#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "netshared/usagereport.h"
#include "netshared/xmlbuild.h"

// Turns one account creation or one publish into a small usage report and posts it. The post
// function has the build function make the XML, and that one passes UsageReport_Build a callback
// which fills the publishstats element. A report needs at least one event: with accountCreated
// false and a null extension the build refuses with E_INVALIDARG. The post function owns the
// finished buffer and frees it after sending.
HRESULT PublishStats_BuildXml(HMODULE configMgr, DWORD appId, const char* provider, bool accountCreated,
                              const char* extension, DWORD* size, BYTE** bytes) {
    if (!size || !bytes || (!accountCreated && !extension)) return E_INVALIDARG;
    return UsageReport_Build(configMgr, appId, "publishstats", [&](xmlDoc* doc, xmlNode* stats) {
        HRESULT hr = S_OK;
        xmlNode* child = nullptr;
        if (provider && *provider) {
            hr = Xml_AppendElement(doc, stats, "provider", &child);
            if (SUCCEEDED(hr)) hr = Xml_AppendText(doc, child, provider, nullptr);
        }
        if (SUCCEEDED(hr) && accountCreated) hr = Xml_AppendElement(doc, stats, "accountcreated", &child);
        // Not an else: a call with both events puts both elements in one report.
        if (SUCCEEDED(hr) && extension) {
            hr = Xml_AppendElement(doc, stats, "filepublished", &child);
            // An empty extension still leaves an empty filepublished element, so a file without an
            // extension counts as published; a null one adds no element.
            if (SUCCEEDED(hr) && *extension) hr = Xml_AppendText(doc, child, extension, nullptr);
        }
        return hr;
    }, size, bytes);
}

HRESULT PublishStats_Post(HMODULE configMgr, DWORD appId, const char* provider, bool accountCreated,
                          const char* extension, const std::string& statsUrl) {
    // Tested before the build, so no XML is made for nothing. S_FALSE is a success code: SUCCEEDED
    // alone does not tell a caller that nothing was sent.
    if (statsUrl.empty()) {
        KWNETLOG(KWLOG_INFO, "No statistics address set: publishing stats not sent.");
        return S_FALSE;
    }
    DWORD size = 0;
    BYTE* body = nullptr;
    HRESULT hr = PublishStats_BuildXml(configMgr, appId, provider, accountCreated, extension, &size, &body);
    if (FAILED(hr)) return hr;
    hr = UsageReport_Post("KwPublish", statsUrl.c_str(), body, size, 30000, "publishing stats");
    // Freed whether or not the post succeeded; hr still holds the post's result.
    free(body);
    return hr;
}
