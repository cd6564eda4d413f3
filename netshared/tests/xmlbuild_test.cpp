// Building XML documents: elements and texts in order, markup in a text escaped, missing
// arguments refused.
#include <gtest/gtest.h>

#include <string>

#include "netshared/xmlbuild.h"

namespace {

// Builds a small document through the Xml_ helpers, dumps it with libxml2 and compares the text,
// so element order, nesting and escaping are checked together. Null arguments are then expected to
// give E_INVALIDARG.
TEST(XmlBuilding, ElementsAndEscapedTexts) {
    xmlDocPtr doc = nullptr;
    ASSERT_EQ(Xml_CreateDocument(&doc), S_OK);
    xmlNodePtr root = nullptr, stats = nullptr, provider = nullptr;
    // The document itself is the parent here, which makes configinfo the root; the cast works
    // because xmlDoc and xmlNode begin with the same linking fields.
    ASSERT_EQ(Xml_AppendElement(doc, reinterpret_cast<xmlNodePtr>(doc), "configinfo", &root), S_OK);
    ASSERT_EQ(Xml_AppendElement(doc, root, "publishstats", &stats), S_OK);
    ASSERT_EQ(Xml_AppendElement(doc, stats, "provider", &provider), S_OK);
    EXPECT_EQ(Xml_AppendText(doc, provider, "A&B <Loops>", nullptr), S_OK);
    EXPECT_EQ(Xml_AppendElement(doc, stats, "accountcreated", nullptr), S_OK);
    xmlChar* text = nullptr;
    int length = 0;
    xmlDocDumpMemoryEnc(doc, &text, &length, "UTF-8");
    const std::string xml(reinterpret_cast<char*>(text), static_cast<size_t>(length));
    xmlFree(text);
    EXPECT_NE(xml.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), std::string::npos) << xml;
    // The plain dump adds no indentation, so the nested elements can be matched as one run, with
    // the childless accountcreated closing itself.
    EXPECT_NE(xml.find("<configinfo><publishstats><provider>A&amp;B &lt;Loops&gt;</provider><accountcreated/>"
                       "</publishstats></configinfo>"),
              std::string::npos)
        << xml;
    EXPECT_EQ(Xml_AppendText(doc, nullptr, "x", nullptr), E_INVALIDARG);
    EXPECT_EQ(Xml_AppendElement(doc, root, nullptr, nullptr), E_INVALIDARG);
    EXPECT_EQ(Xml_CreateDocument(nullptr), E_INVALIDARG);
    xmlFreeDoc(doc);
}

}  // namespace
