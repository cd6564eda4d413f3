#include "kwnetmedia/stats.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "kernel/plugins/comhelpers.h"
#include "netshared/kwinternet.h"
#include "netshared/kwlog.h"
#include "netshared/neterrors.h"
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

void FindAll(xmlNode* node, const char* name, xmlNode** found, int* count) {
    for (; node; node = node->next) {
        if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST name) == 0) {
            if (*count == 0) *found = node;
            ++*count;
        }
        FindAll(node->children, name, found, count);
    }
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
    CoTaskMemFree(version);
    if (!doc) {
        hr = KWNET_E_XMLLOAD;
    } else {
        xmlNode* info = nullptr;
        int found = 0;
        FindAll(xmlDocGetRootElement(doc), "configinfo", &info, &found);
        if (found == 1) {
            xmlNode* stats = nullptr;
            xmlNode* child = nullptr;
            hr = Xml_AppendElement(doc, info, "downloadmediastats", &stats);
            const std::string provider = Narrow(providerName);
            if (SUCCEEDED(hr) && !provider.empty()) {
                hr = Xml_AppendElement(doc, stats, "provider", &child);
                if (SUCCEEDED(hr)) hr = Xml_AppendText(doc, child, provider.c_str(), nullptr);
            }
            for (LPCWSTR f = files; SUCCEEDED(hr) && *f; f += std::char_traits<char16_t>::length(f) + 1) {
                hr = Xml_AppendElement(doc, stats, "mediafile", &child);
                const std::string ext = Extension(Narrow(f));
                if (SUCCEEDED(hr) && !ext.empty()) hr = Xml_AppendText(doc, child, ext.c_str(), nullptr);
            }
            xmlChar* text = nullptr;
            int length = 0;
            xmlDocDumpMemoryEnc(doc, &text, &length, "UTF-8");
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
        KWNETLOG(KWLOG_ERR, "Something failed when adding XML downloadmediastats elements hr=0x%x",
                 static_cast<unsigned>(hr));
    return hr;
}

HRESULT Stats_Post(DWORD appId, LPCWSTR providerName, LPCWSTR files, HMODULE configMgr, const char* statsUrl) {
    if (!statsUrl || !*statsUrl) {
        KWNETLOG(KWLOG_INFO, "No statistics address set: download media stats not sent.");
        return S_FALSE;
    }
    DWORD size = 0;
    BYTE* body = nullptr;
    HRESULT hr = Stats_BuildXml(appId, providerName, files, configMgr, &size, &body);
    if (FAILED(hr)) return hr;
    CKwInet* inet = new CKwInet();
    HRESULT result = E_FAIL;
    CKwHttpResponse* resp = nullptr;
    hr = inet->Open("KwNetMedia");
    if (SUCCEEDED(hr)) hr = inet->Post(statsUrl, "*/*", "Content-Type: text/xml\r\n", body, size, nullptr);
    if (FAILED(hr)) {
        // Also the way a document without one configinfo element ends: no body to post.
        KWNETLOG(KWLOG_ERR, "CKwInet::Post failed hr=0x%x", static_cast<unsigned>(hr));
    } else if (FAILED(hr = inet->WaitForCompletion(15000))) {
        KWNETLOG(KWLOG_ERR, "Error waiting for request to complete hr=0x%x", static_cast<unsigned>(hr));
    } else if (FAILED(hr = inet->GetResult(&result, &resp))) {
        KWNETLOG(KWLOG_ERR, "Could not get request result after completion hr=0x%x", static_cast<unsigned>(hr));
    } else if (SUCCEEDED(result) && resp && resp->statusCode >= 200 && resp->statusCode <= 299) {
        KWNETLOG(KWLOG_INFO, "Successfully posted download media stats.");
        hr = S_OK;
    } else {
        if (resp)
            KWNETLOG(KWLOG_ERR, "Could not post download media stats - hrResult=0x%x, HTTP status code=%u",
                     static_cast<unsigned>(result), resp->statusCode);
        else
            KWNETLOG(KWLOG_ERR, "Could not post download media stats - hrResult=0x%x, no CKwHttpResponse object",
                     static_cast<unsigned>(result));
        hr = KWNET_E_NOCONNECTION;
    }
    if (resp) resp->Release();
    inet->Release();
    free(body);
    return hr;
}
