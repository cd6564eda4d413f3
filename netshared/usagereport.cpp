// Owner: both network components' usage reports. Thread: the caller's, which waits a bounded
// time for the post to end. Load: one small document per report.
#include "netshared/usagereport.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <string.h>

#include "kernel/plugins/comhelpers.h"
#include "netshared/kwinternet.h"
#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
#include "netshared/xmlbuild.h"

namespace {

// Adds a caller-filled element to an application's version XML, and posts a finished body over
// HTTP. The search walks siblings and children depth first, keeps the first configinfo and counts
// every match, so the builder can insist on exactly one. The builder then appends the report
// element there, lets the fill callback populate it and serializes the whole document. Building
// and posting share no state: the caller carries the bytes from one to the other and owns them in
// between.
void FindConfigInfo(xmlNode* node, xmlNode** found, int* count) {
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST "configinfo") == 0) {
            if (*count == 0) *found = node;
            ++*count;
        }
        FindConfigInfo(node->children, found, count);
    }
}

}  // namespace

// The block handed back comes from malloc, so the caller releases it with free(); it holds *size
// bytes and no terminating null. Both outputs are cleared before the first step that can fail, so
// an error after that leaves them null and 0.
HRESULT UsageReport_Build(HMODULE configMgr, DWORD appId, const char* element,
                          const std::function<HRESULT(xmlDoc* doc, xmlNode* report)>& fill, DWORD* size, BYTE** bytes) {
    if (!size || !bytes) return E_INVALIDARG;
    *size = 0;
    *bytes = nullptr;
    IKwConfigMgr* mgr = nullptr;
    HRESULT hr = configMgr ? KwDllCreateInstance(configMgr, CLSID_KwConfigMgr, nullptr, IID_IKwConfigMgr,
                                                 reinterpret_cast<void**>(&mgr))
                           : E_FAIL;
    if (FAILED(hr)) {
        KWNETLOG(KWLOG_ERR, "Could not create KwConfigMgr COM object hr=0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    DWORD count = 0;
    BYTE* version = nullptr;
    hr = mgr->GetXMLVersionData(nullptr, appId, 1, &count, &version);
    mgr->Release();
    if (FAILED(hr)) {
        KWNETLOG(KWLOG_ERR, "IKwConfigMgr::GetXMLVersionData failed hr=0x%x", static_cast<unsigned>(hr));
        return hr;
    }
    // No network access and no entities: the document is data, nothing more.
    xmlDoc* doc = version
                      ? xmlReadMemory(reinterpret_cast<const char*>(version), static_cast<int>(count), "version.xml",
                                      nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)
                      : nullptr;
    // The parsed tree keeps its own copies of the text, so the buffer can go at once. It may be
    // null here, which CoTaskMemFree accepts.
    CoTaskMemFree(version);
    if (!doc) {
        hr = KWNET_E_XMLLOAD;
    } else {
        xmlNode* info = nullptr;
        int found = 0;
        FindConfigInfo(xmlDocGetRootElement(doc), &info, &found);
        // With no configinfo, or more than one, nothing is added: hr keeps its success value while
        // the outputs stay null and 0, so a caller has to look at the bytes as well.
        if (found == 1) {
            xmlNode* report = nullptr;
            hr = Xml_AppendElement(doc, info, element, &report);
            // A failure from fill becomes the return value, and the half-filled document is then
            // not copied out.
            if (SUCCEEDED(hr)) hr = fill(doc, report);
            xmlChar* text = nullptr;
            int length = 0;
            xmlDocDumpMemoryEnc(doc, &text, &length, "UTF-8");
            // The text belongs to libxml2's allocator, so it is copied into a malloc block and the
            // original goes back through xmlFree.
            if (SUCCEEDED(hr) && text && length > 0) {
                *bytes = static_cast<BYTE*>(malloc(static_cast<size_t>(length)));
                if (*bytes) {
                    memcpy(*bytes, text, static_cast<size_t>(length));
                    *size = static_cast<DWORD>(length);
                } else {
                    hr = E_OUTOFMEMORY;
                }
            }
            xmlFree(text);
        }
        xmlFreeDoc(doc);
    }
    if (FAILED(hr))
        KWNETLOG(KWLOG_ERR, "Something failed when adding XML %s elements hr=0x%x", element, static_cast<unsigned>(hr));
    return hr;
}

// Returns S_OK only for a 2xx answer. Failures of the calls themselves keep their own code, and a
// request that ran but did not succeed gives KWNET_E_NOCONNECTION.
HRESULT UsageReport_Post(const char* agent, const char* url, const BYTE* body, DWORD size, DWORD waitMs,
                         const char* what) {
    CKwInet* inet = new CKwInet();
    // Kept apart from hr: hr says whether the calls worked, result how the request itself ended.
    // Starting at E_FAIL means success has to be reported explicitly.
    HRESULT result = E_FAIL;
    CKwHttpResponse* resp = nullptr;
    HRESULT hr = inet->Open(agent);
    if (SUCCEEDED(hr)) hr = inet->SetLimits(KWINET_LIMITS_REPORT);
    if (SUCCEEDED(hr)) hr = inet->Post(url, "*/*", "Content-Type: text/xml\r\n", body, size, nullptr);
    if (FAILED(hr)) {
        KWNETLOG(KWLOG_ERR, "CKwInet::Post failed hr=0x%x", static_cast<unsigned>(hr));
    } else if (FAILED(hr = inet->WaitForCompletion(waitMs)) || FAILED(hr = inet->GetResult(&result, &resp))) {
        KWNETLOG(KWLOG_ERR, "Could not get http request result hr=0x%x", static_cast<unsigned>(hr));
    } else if (SUCCEEDED(result) && resp && resp->statusCode >= 200 && resp->statusCode <= 299) {
        KWNETLOG(KWLOG_INFO, "Successfully posted %s.", what);
        hr = S_OK;
    } else {
        // A 404 lands here with a response to log, while a request that got no answer may have
        // none, hence the two messages.
        if (resp)
            KWNETLOG(KWLOG_ERR, "Could not post %s - hrResult=0x%x, HTTP status code=%u", what,
                     static_cast<unsigned>(result), resp->statusCode);
        else
            KWNETLOG(KWLOG_ERR, "Could not post %s - hrResult=0x%x, no CKwHttpResponse object", what,
                     static_cast<unsigned>(result));
        hr = KWNET_E_NOCONNECTION;
    }
    // Released only now because the branches above still read statusCode.
    if (resp) resp->Release();
    inet->Release();
    return hr;
}
