// Building XML documents: a new document, elements and text nodes appended under a parent.
// Each routine answers S_OK or the failure of the first step that failed (E_INVALIDARG for a
// missing argument, E_OUTOFMEMORY when libxml2 could not make the node).
#pragma once

#include <libxml/tree.h>

#include "platform/types.h"

// A document (its XML declaration: version 1.0, UTF-8); the caller frees it (xmlFreeDoc).
HRESULT Xml_CreateDocument(xmlDocPtr* document);
// Appends child under parent (the document itself for its root element).
HRESULT Xml_AppendChild(xmlNodePtr parent, xmlNodePtr child, xmlNodePtr* appended);
HRESULT Xml_AppendElement(xmlDocPtr document, xmlNodePtr parent, const char* name, xmlNodePtr* appended);
// text: UTF-8.
HRESULT Xml_AppendText(xmlDocPtr document, xmlNodePtr parent, const char* text, xmlNodePtr* appended);
