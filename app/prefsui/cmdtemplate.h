// Command marker templates: named sets of command type, parameter and comment that the command
// marker dialog offers, kept in one XML file in the user's configuration folder
// ($XDG_CONFIG_HOME/vantorel/TREL/cmdtemp.xml). The program writes the file with a small XML
// writer of its own, atomically (a temporary file, flushed, renamed over it); libxml2 reads it
// without the network, without DTDs or entity expansion, and only up to a size cap. A file
// that does not read is set aside beside it, never overwritten by an empty list. UI thread.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

constexpr size_t kCmdTemplateNameMax = 255;    // characters of a template's name
constexpr size_t kCmdTemplateFieldMax = 1023;  // of its type, parameter and comment
constexpr size_t kCmdTemplateFileMax = 4u << 20;  // bytes of a file the reader takes

constexpr HRESULT KWERR_CMDTEMPLATE_CREATE = static_cast<HRESULT>(0x8004E006u);  // the file could not be made
constexpr HRESULT KWERR_CMDTEMPLATE_OPEN = static_cast<HRESULT>(0x8004E007u);    // it could not be opened
constexpr HRESULT KWERR_CMDTEMPLATE_READ = static_cast<HRESULT>(0x8004E008u);    // short read, or too large
constexpr HRESULT KWERR_CMDTEMPLATE_WRITE = static_cast<HRESULT>(0x8004E009u);   // short write
constexpr HRESULT KWERR_CMDTEMPLATE_NOROOT = static_cast<HRESULT>(0x8004E00Au);  // no TEMPLATES element
constexpr HRESULT KWERR_CMDTEMPLATE_CANCELLED = static_cast<HRESULT>(0x8004E00Cu);  // the dialog did not end with OK
constexpr HRESULT KWERR_CMDTEMPLATE_NODIALOG = static_cast<HRESULT>(0x8004E00Fu);   // it could not be made
constexpr HRESULT KWERR_CMDTEMPLATE_PARSE = static_cast<HRESULT>(0x8004E039u);   // not well-formed XML, or a DTD

struct CommandTemplate {
    std::string name, type, parameter, comment;
};

// The marker the command dialog edits (owned by its caller).
struct CommandMarkerEdit {
    HWND dialog;
    LONGLONG position;
    char comment[kCmdTemplateFieldMax + 1];
    char parameter[kCmdTemplateFieldMax + 1];
    char type[kCmdTemplateFieldMax + 1];
};

// ---- the XML writer: lines ended by CR LF, two spaces of indent per depth ----
struct XmlWriter {
    std::string text;
    int depth = 0;
    int indent = 2;
};
void XmlWriter_Begin(XmlWriter* w);  // the declaration line
void XmlWriter_OpenElement(XmlWriter* w, const char* name, const char* attributes);
void XmlWriter_CloseElement(XmlWriter* w, const char* name);
void XmlWriter_WriteElement(XmlWriter* w, const char* name, const char* text);
// Appends the current depth's indent to a line being built.
void XmlWriter_Indent(const XmlWriter* w, std::string* line);
// Whether the text holds anything XmlWriter_Escape changes (plain ASCII text is written as it is).
bool XmlWriter_NeedsEscape(const char* text);
// The text as element content: '&', '<' and '>' as entities, every control character and every
// byte that is not UTF-8 as a character reference of its own (so everything reads back as it
// was typed, "&amp;" included).
std::string XmlWriter_Escape(const char* text);

// ---- the templates ----
std::string CmdTemplate_GetFilePath();
// Reads the file into the list (made on first use); a missing file leaves it empty (S_FALSE).
// A file that does not read as templates is moved aside ("cmdtemp.xml.bad", numbered when
// taken) and the list starts empty; when it cannot be moved, saves are refused.
HRESULT CmdTemplate_Load();
// Writes the list (an empty TEMPLATES when it is empty); nothing when it was never made.
HRESULT CmdTemplate_Save();
// The frame's end: saves and forgets the list.
HRESULT CmdTemplate_Shutdown();
// Replaces the template of that name (ignoring case; it takes the new spelling) with the
// marker's command, or appends one. Names are cut to kCmdTemplateNameMax characters.
HRESULT CmdTemplate_Set(const CommandMarkerEdit* marker, const char* name);
// 0, or E_FAIL without a list or such a name.
HRESULT CmdTemplate_Delete(const char* name);
// 0 with the name of the first template whose type, parameter and comment equal the marker's
// (ignoring case), else 1 with "(Untitled)"; E_FAIL without a list.
HRESULT CmdTemplate_FindMatching(const CommandMarkerEdit* marker, char* name, size_t size);
// The list (null before it is made).
const std::vector<CommandTemplate>* CmdTemplate_GetList();
// Parses a file's bytes into templates (what the loader and the fuzz target run).
HRESULT CmdTemplate_Parse(const char* bytes, size_t size, std::vector<CommandTemplate>* out);
// The file's text for a list.
std::string CmdTemplate_Format(const std::vector<CommandTemplate>& list);

// The command marker dialog over `marker` (its fields and position are read back on OK and on
// Cancel): 0 when it ended with OK, KWERR_CMDTEMPLATE_CANCELLED otherwise or when a dialog was
// already open (which is then cancelled), KWERR_CMDTEMPLATE_NODIALOG when it could not be made.
HRESULT CmdTemplate_EditDialog(HWND owner, CommandMarkerEdit* marker);
