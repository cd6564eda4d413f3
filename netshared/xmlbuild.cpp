// Owner: the network components' report and page builders. Thread: the caller's; no state.
// Load: documents of a few dozen nodes.
#include "netshared/xmlbuild.h"

HRESULT Xml_CreateDocument(xmlDocPtr* document) {
    if (!document) return E_INVALIDARG;
    *document = xmlNewDoc(BAD_CAST "1.0");
    if (!*document) return E_OUTOFMEMORY;
    (*document)->encoding = xmlStrdup(BAD_CAST "UTF-8");
    return S_OK;
}

HRESULT Xml_AppendChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr* appended) {
    if (appended) *appended = nullptr;
    if (!parent || !child) return E_INVALIDARG;
    xmlNodePtr node = xmlAddChild(parent, child);
    if (!node) return E_FAIL;
    if (appended) *appended = node;
    return S_OK;
}

HRESULT Xml_AppendElement(xmlDocPtr document, xmlNodePtr parent, const char* name, xmlNodePtr* appended) {
    if (appended) *appended = nullptr;
    if (!document || !parent || !name) return E_INVALIDARG;
    xmlNodePtr element = xmlNewDocNode(document, nullptr, BAD_CAST name, nullptr);
    if (!element) return E_OUTOFMEMORY;
    const HRESULT hr = Xml_AppendChild(parent, element, appended);
    if (FAILED(hr)) xmlFreeNode(element);
    return hr;
}

HRESULT Xml_AppendText(xmlDocPtr document, xmlNodePtr parent, const char* text, xmlNodePtr* appended) {
    if (appended) *appended = nullptr;
    if (!document || !parent || !text) return E_INVALIDARG;
    // The text is stored as text: markup characters in it are escaped when the document is saved.
    xmlNodePtr node = xmlNewDocText(document, BAD_CAST text);
    if (!node) return E_OUTOFMEMORY;
    const HRESULT hr = Xml_AppendChild(parent, node, appended);
    if (FAILED(hr)) xmlFreeNode(node);
    return hr;
}
