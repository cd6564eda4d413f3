// Command marker templates: the XML writer, the file's reading through libxml2, and the list.
#include "app/prefsui/cmdtemplate.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "platform/handle.h"
#include "platform/text.h"

namespace {

// Characters XML 1.0 cannot carry (control characters) and bytes that are no UTF-8 are kept
// as private-use characters U+F000 + byte; the bytes of a real U+F000..U+F0FF character are
// kept the same way, so the mapping reads back unambiguously.
constexpr unsigned kRawBase = 0xF000;

// The length of the valid UTF-8 sequence at `s` (of `n` bytes), 0 when it is not one.
size_t Utf8Length(const unsigned char* s, size_t n, unsigned* codePoint) {
    // Needs at least one byte at `s`. The lead byte gives the length, its payload bits and the
    // smallest code point that length may carry; the loop then shifts in six bits per continuation
    // byte. E2 82 AC starts as 2, becomes 0x82, then 0x20AC, length 3. `codePoint` is left
    // untouched when the result is 0.
    const unsigned char c = s[0];
    size_t len = 0;
    unsigned cp = 0, min = 0;
    if (c < 0x80) {
        *codePoint = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (n < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Rejects overlong forms, values past the Unicode range and UTF-16 surrogates. C0 80 decodes
    // to 0, below its minimum of 0x80, so both bytes end up kept raw instead of turning into a
    // different spelling of the same character.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    // XML 1.0 has no U+FFFE and U+FFFF.
    if (cp == 0xFFFE || cp == 0xFFFF) return 0;
    *codePoint = cp;
    return len;
}

// Writes one byte as a reference into the raw range: a tab (0x09) becomes "&#xF009;" and a lone
// 0xE9 becomes "&#xF0E9;". Unescape subtracts kRawBase again after the parser has resolved the
// reference.
void AppendRaw(std::string& out, unsigned char byte) {
    char ref[16];
    std::snprintf(ref, sizeof ref, "&#x%X;", kRawBase + byte);
    out += ref;
}

void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Parser text (UTF-8) back to the field's bytes: the private-use characters give their byte.
std::string Unescape(const std::string& in) {
    // Undoes AppendRaw. By now the parser has turned "&#xF009;" into the three bytes EF 80 89,
    // which decode to U+F009 and give back byte 0x09. Other valid sequences are copied whole, so
    // ordinary text passes through unchanged.
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    for (size_t i = 0; i < in.size();) {
        unsigned cp = 0;
        const size_t len = Utf8Length(s + i, in.size() - i, &cp);
        if (len == 3 && cp >= kRawBase && cp <= kRawBase + 0xFF) {
            out += static_cast<char>(cp - kRawBase);
        } else if (len) {
            out.append(in, i, len);
        } else {
            out += static_cast<char>(s[i]);  // the parser gives only UTF-8; kept as it came
            i += 1;
            continue;
        }
        i += len;
    }
    return out;
}

// The limit counts bytes. The reader calls this after Unescape, so a raw byte that took a whole
// character reference in the file counts as one.
std::string Cut(std::string text, size_t max) {
    if (text.size() > max) text.resize(max);
    return text;
}

void Line(XmlWriter* w, const std::string& body) {
    XmlWriter_Indent(w, &w->text);
    w->text += body;
    w->text += "\r\n";
}

// The text of an element: its text and CDATA children together.
std::string ElementText(xmlNode* element) {
    std::string text;
    for (xmlNode* c = element->children; c; c = c->next)
        if ((c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) && c->content)
            text += reinterpret_cast<const char*>(c->content);
    return text;
}

bool SameName(const xmlNode* node, const char* name) {
    // The type test comes first because libxml2 gives text and comment nodes names too. Case is
    // ignored, so <templates> in a hand-edited file is accepted.
    return node->type == XML_ELEMENT_NODE && node->name &&
           !xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name));
}

struct Store {
    // Null means the list was never made, which is different from an empty list: saving then does
    // nothing and lookups fail, while an empty list is written out as an empty TEMPLATES element.
    std::unique_ptr<std::vector<CommandTemplate>> list;
    bool saveRefused = false;  // the file did not read and could not be moved aside
};
Store g_store;

void EnsureList() {
    if (!g_store.list) g_store.list = std::make_unique<std::vector<CommandTemplate>>();
}

std::string ConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    // A relative XDG_CONFIG_HOME is ignored, so the folder never depends on the current directory.
    // An unset or empty HOME falls back to /tmp.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home && *home ? home : "/tmp") + "/.config";
    }
    return base + "/vantorel/TREL";
}

void MakeFolders(const std::string& folder) {
    // The search starts at 1 to skip the leading slash, then creates each parent in turn: "/a/b/c"
    // makes "/a", "/a/b" and finally "/a/b/c". Results are ignored because existing folders also
    // report failure; a folder that is really absent shows up when the temporary file cannot be
    // created.
    for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1))
        CreateDirectoryA(folder.substr(0, at).c_str(), nullptr);
    CreateDirectoryA(folder.c_str(), nullptr);
}

// Moves an unreadable file aside: "<file>.bad", else "<file>.bad-2", ...
bool SetAside(const std::string& path) {
    for (int n = 1; n < 100; ++n) {
        std::string aside = path + ".bad";
        if (n > 1) aside.append("-").append(std::to_string(n));
        // Names already taken are skipped so that earlier set-aside files survive. The first free
        // name gets the only move attempt; if that fails, or all 99 names are taken, the caller
        // has to block saving.
        if (GetFileAttributesA(aside.c_str()) != INVALID_FILE_ATTRIBUTES) continue;
        return MoveFileExA(path.c_str(), aside.c_str(), MOVEFILE_WRITE_THROUGH) != FALSE;
    }
    return false;
}

HRESULT WriteAtomically(const std::string& path, const std::string& text) {
    // The temporary file sits in the same folder as the target, so the final move is a rename
    // within one file system and readers see either the old file or the complete new one.
    // CREATE_ALWAYS truncates a leftover from an interrupted save.
    const std::string temp = path + ".tmp";
    HANDLE f = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return KWERR_CMDTEMPLATE_CREATE;
    DWORD written = 0;
    bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
    // The call stands before `&& ok` so that flushing and closing happen even after a failed
    // write; otherwise the handle would leak. Both must succeed before the rename, or an
    // incomplete file could replace the good one.
    ok = FlushFileBuffers(f) && ok;
    ok = CloseHandle(f) && ok;
    if (ok) ok = MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
    if (!ok) {
        DeleteFileA(temp.c_str());
        return KWERR_CMDTEMPLATE_WRITE;
    }
    return S_OK;
}

}  // namespace

// ---- writer -------------------------------------------------------------------------------

void XmlWriter_Indent(const XmlWriter* w, std::string* line) {
    if (w->depth > 0 && w->indent > 0) line->append(static_cast<size_t>(w->depth) * static_cast<size_t>(w->indent), ' ');
}

bool XmlWriter_NeedsEscape(const char* text) {
    // A quick test that may say true for text Escape leaves alone: any byte from 0x80 up counts,
    // since only the decoder can tell valid UTF-8 from raw bytes.
    for (const auto* s = reinterpret_cast<const unsigned char*>(text ? text : ""); *s; ++s)
        if (*s == '&' || *s == '<' || *s == '>' || *s < 0x20 || *s >= 0x80) return true;
    return false;
}

std::string XmlWriter_Escape(const char* text) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(text ? text : "");
    const size_t n = std::strlen(reinterpret_cast<const char*>(s));
    for (size_t i = 0; i < n;) {
        unsigned cp = 0;
        const size_t len = Utf8Length(s + i, n - i, &cp);
        // A real U+F041 must take this path too. Its bytes EF 81 81 are written as three
        // references, F0EF, F081 and F081; written as it is, it would read back as the single byte
        // 0x41.
        if (!len || cp < 0x20 || (cp >= kRawBase && cp <= kRawBase + 0xFF)) {
            // Not UTF-8, a control character, or a character of the raw range: byte by byte.
            const size_t bytes = len ? len : 1;
            for (size_t k = 0; k < bytes; ++k) AppendRaw(out, s[i + k]);
            i += bytes;
            continue;
        }
        switch (cp) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: AppendUtf8(out, cp); break;
        }
        i += len;
    }
    return out;
}

void XmlWriter_Begin(XmlWriter* w) {
    w->text.clear();
    w->depth = 0;
    Line(w, "<?xml version=\"1.0\" standalone=\"yes\"?>");
}

void XmlWriter_OpenElement(XmlWriter* w, const char* name, const char* attributes) {
    // `name` and `attributes` are inserted unescaped, so the caller supplies well-formed text,
    // including the space before the first attribute. The tag is written before the depth grows
    // and CloseElement lowers it first, which lines up both tags.
    Line(w, std::string("<") + name + (attributes ? attributes : "") + ">");
    ++w->depth;
}

void XmlWriter_CloseElement(XmlWriter* w, const char* name) {
    if (w->depth > 0) --w->depth;
    Line(w, std::string("</") + name + ">");
}

void XmlWriter_WriteElement(XmlWriter* w, const char* name, const char* text) {
    const char* body = text ? text : "";
    // Text and tags share one line because the reader keeps all whitespace inside a field;
    // indentation placed there would become part of the value.
    Line(w, std::string("<") + name + ">" + (XmlWriter_NeedsEscape(body) ? XmlWriter_Escape(body) : std::string(body)) +
                "</" + name + ">");
}

// ---- file ---------------------------------------------------------------------------------

std::string CmdTemplate_GetFilePath() {
    return ConfigFolder() + "/cmdtemp.xml";
}

std::string CmdTemplate_Format(const std::vector<CommandTemplate>& list) {
    XmlWriter w;
    XmlWriter_Begin(&w);
    XmlWriter_OpenElement(&w, "TEMPLATES", nullptr);
    for (const CommandTemplate& t : list) {
        XmlWriter_OpenElement(&w, "TEMPLATE", nullptr);
        XmlWriter_WriteElement(&w, "NAME", t.name.c_str());
        XmlWriter_WriteElement(&w, "TYPE", t.type.c_str());
        XmlWriter_WriteElement(&w, "PARAMETER", t.parameter.c_str());
        XmlWriter_WriteElement(&w, "COMMENT", t.comment.c_str());
        XmlWriter_CloseElement(&w, "TEMPLATE");
    }
    XmlWriter_CloseElement(&w, "TEMPLATES");
    return w.text;
}

HRESULT CmdTemplate_Parse(const char* bytes, size_t size, std::vector<CommandTemplate>* out) {
    // Cleared before any check, so a failed parse leaves the result empty. The size check also
    // keeps the cast to int below within range.
    out->clear();
    if (size > kCmdTemplateFileMax) return KWERR_CMDTEMPLATE_READ;
    // No network, no DTD loading or validation, entities left unexpanded, no huge-document
    // relaxations; errors are not printed.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDoc* doc = xmlReadMemory(bytes, static_cast<int>(size), "cmdtemp.xml", nullptr, options);
    if (!doc) return KWERR_CMDTEMPLATE_PARSE;
    // A document type declaration (and with it any entity) is refused outright.
    if (doc->intSubset || doc->extSubset) {
        xmlFreeDoc(doc);
        return KWERR_CMDTEMPLATE_PARSE;
    }
    xmlNode* root = nullptr;
    // The document's children can include comments and processing instructions before the root
    // element, so the search goes by name and not by position.
    for (xmlNode* n = doc->children; n && !root; n = n->next)
        if (SameName(n, "TEMPLATES")) root = n;
    if (!root) {
        xmlFreeDoc(doc);
        return KWERR_CMDTEMPLATE_NOROOT;
    }
    for (xmlNode* t = root->children; t; t = t->next) {
        if (t->type != XML_ELEMENT_NODE) continue;  // every element child is one template
        CommandTemplate item;
        // Fields may come in any order. Unknown elements are skipped, a missing field stays empty
        // and a repeated one takes its last value.
        for (xmlNode* f = t->children; f; f = f->next) {
            if (SameName(f, "NAME"))
                item.name = Cut(Unescape(ElementText(f)), kCmdTemplateNameMax);
            else if (SameName(f, "TYPE"))
                item.type = Cut(Unescape(ElementText(f)), kCmdTemplateFieldMax);
            else if (SameName(f, "PARAMETER"))
                item.parameter = Cut(Unescape(ElementText(f)), kCmdTemplateFieldMax);
            else if (SameName(f, "COMMENT"))
                item.comment = Cut(Unescape(ElementText(f)), kCmdTemplateFieldMax);
        }
        out->push_back(std::move(item));
    }
    xmlFreeDoc(doc);
    return S_OK;
}

HRESULT CmdTemplate_Load() {
    EnsureList();
    // Loading discards whatever the list held, so unsaved edits are lost. The refusal flag is
    // reset as well and describes only the latest load.
    g_store.list->clear();
    g_store.saveRefused = false;
    const std::string path = CmdTemplate_GetFilePath();
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) return S_FALSE;  // none yet
        g_store.saveRefused = true;  // there but not readable: keep it
        return KWERR_CMDTEMPLATE_OPEN;
    }
    DWORD high = 0;
    const DWORD low = GetFileSize(f, &high);
    std::string bytes;
    HRESULT hr = S_OK;
    // A nonzero high half means 4 GiB or more. A failed GetFileSize returns 0xFFFFFFFF, which is
    // above the cap and is rejected here too.
    if (high || low > kCmdTemplateFileMax) {
        hr = KWERR_CMDTEMPLATE_READ;
    } else {
        bytes.resize(low);
        DWORD got = 0;
        if (low && (!ReadFile(f, bytes.data(), low, &got, nullptr) || got != low)) hr = KWERR_CMDTEMPLATE_READ;
    }
    // Closed before SetAside, since renaming a file that is still open without delete sharing can
    // fail.
    CloseHandle(f);
    std::vector<CommandTemplate> parsed;
    if (SUCCEEDED(hr)) hr = CmdTemplate_Parse(bytes.data(), bytes.size(), &parsed);
    if (FAILED(hr)) {
        // What does not read is kept for the user, and the next save starts a new file.
        if (!SetAside(path)) g_store.saveRefused = true;
        return hr;
    }
    *g_store.list = std::move(parsed);
    return S_OK;
}

HRESULT CmdTemplate_Save() {
    if (!g_store.list) return S_FALSE;
    if (g_store.saveRefused) return KWERR_CMDTEMPLATE_CREATE;
    MakeFolders(ConfigFolder());
    return WriteAtomically(CmdTemplate_GetFilePath(), CmdTemplate_Format(*g_store.list));
}

HRESULT CmdTemplate_Shutdown() {
    // The list and the refusal flag are dropped even when saving fails; the result only reports
    // it. Pointers from CmdTemplate_GetList are invalid afterwards.
    const HRESULT hr = CmdTemplate_Save();
    g_store = Store{};
    return hr;
}

const std::vector<CommandTemplate>* CmdTemplate_GetList() {
    return g_store.list.get();
}

HRESULT CmdTemplate_Set(const CommandMarkerEdit* marker, const char* name) {
    if (!marker || !name) return E_INVALIDARG;
    EnsureList();
    // Cut before the search, so an overlong name finds the template stored under its shortened
    // form instead of appending a duplicate.
    const std::string cut = Cut(name, kCmdTemplateNameMax);
    CommandTemplate* target = nullptr;
    for (CommandTemplate& t : *g_store.list)
        if (!lstrcmpiA(t.name.c_str(), cut.c_str())) {
            target = &t;
            break;
        }
    // Appending can reallocate the vector, so element pointers or references a caller kept from
    // CmdTemplate_GetList may dangle after this.
    if (!target) target = &g_store.list->emplace_back();
    target->name = cut;
    target->type = Cut(marker->type, kCmdTemplateFieldMax);
    target->parameter = Cut(marker->parameter, kCmdTemplateFieldMax);
    target->comment = Cut(marker->comment, kCmdTemplateFieldMax);
    return S_OK;
}

HRESULT CmdTemplate_Delete(const char* name) {
    if (!g_store.list || !name) return E_FAIL;
    auto& list = *g_store.list;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (!lstrcmpiA(it->name.c_str(), name)) {
            list.erase(it);
            return S_OK;
        }
    return E_FAIL;
}

HRESULT CmdTemplate_FindMatching(const CommandMarkerEdit* marker, char* name, size_t size) {
    if (!g_store.list) return E_FAIL;
    for (const CommandTemplate& t : *g_store.list)
        if (!lstrcmpiA(t.type.c_str(), marker->type) && !lstrcmpiA(t.parameter.c_str(), marker->parameter) &&
            !lstrcmpiA(t.comment.c_str(), marker->comment)) {
            // `size` includes the terminator; a longer name is truncated to fit.
            lstrcpynA(name, t.name.c_str(), static_cast<int>(size));
            return S_OK;
        }
    lstrcpynA(name, "(Untitled)", static_cast<int>(size));
    return S_FALSE;
}
