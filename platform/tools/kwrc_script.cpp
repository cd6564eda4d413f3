// Reading resource scripts: a line-based text format (UTF-8, '#' comments, texts in double
// quotes with C escapes, numbers decimal or 0x hex, style words joined with '|'), turned
// into the in-memory layouts the layer and the window system read: counted UTF-16 string
// blocks, plain and extended dialog and menu templates, accelerator entries, packed DIBs,
// version blocks and raw data. Every fault is reported with the script's file and line.
// The format is described in platform/tools/kwrc.cpp. Runs on the build machine.
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "platform/tools/kwrc.h"

namespace kwrc {
namespace {

// Parses a resource script line by line and appends the compiled resources to the caller's list.
// NextLine splits a line into tokens, TopLevel picks a handler by the first word, and the handler
// takes the tokens in order through a cursor, pulling further lines with BlockLine until "end".
// Handlers lay out their bytes with a Writer and pass them to Add, which refuses duplicates. Line
// number, tokens and cursor are shared by the whole reader, so a handler must use up a line before
// asking for the next. The first fault throws and ends the reading.
struct Token {
    enum Kind { Word, String, Bar } kind;
    std::string text;
};

// Named numbers a script may use for styles, types and keys.
const std::map<std::string, uint32_t>& Constants() {
    // Built on first use; names are matched exactly, including case. Button kinds are numbers
    // rather than separate bits, so joining two gives a third: BS_DEFPUSHBUTTON | BS_CHECKBOX is
    // 3, which is BS_AUTOCHECKBOX. Some bits have two names, such as WS_GROUP and WS_MINIMIZEBOX,
    // because their meaning depends on the window that carries them.
    static const std::map<std::string, uint32_t> table = {
        {"WS_OVERLAPPED", 0x00000000},
        {"WS_POPUP", 0x80000000},
        {"WS_CHILD", 0x40000000},
        {"WS_MINIMIZE", 0x20000000},
        {"WS_VISIBLE", 0x10000000},
        {"WS_DISABLED", 0x08000000},
        {"WS_CLIPSIBLINGS", 0x04000000},
        {"WS_CLIPCHILDREN", 0x02000000},
        {"WS_MAXIMIZE", 0x01000000},
        {"WS_CAPTION", 0x00C00000},
        {"WS_BORDER", 0x00800000},
        {"WS_DLGFRAME", 0x00400000},
        {"WS_VSCROLL", 0x00200000},
        {"WS_HSCROLL", 0x00100000},
        {"WS_SYSMENU", 0x00080000},
        {"WS_THICKFRAME", 0x00040000},
        {"WS_GROUP", 0x00020000},
        {"WS_TABSTOP", 0x00010000},
        {"WS_MINIMIZEBOX", 0x00020000},
        {"WS_MAXIMIZEBOX", 0x00010000},
        {"WS_EX_DLGMODALFRAME", 0x00000001},
        {"WS_EX_TOPMOST", 0x00000008},
        {"WS_EX_TRANSPARENT", 0x00000020},
        {"WS_EX_TOOLWINDOW", 0x00000080},
        {"WS_EX_CLIENTEDGE", 0x00000200},
        {"WS_EX_CONTEXTHELP", 0x00000400},
        {"WS_EX_STATICEDGE", 0x00020000},
        {"WS_EX_CONTROLPARENT", 0x00010000},
        {"DS_ABSALIGN", 0x01},
        {"DS_SYSMODAL", 0x02},
        {"DS_LOCALEDIT", 0x20},
        {"DS_SETFONT", 0x40},
        {"DS_MODALFRAME", 0x80},
        {"DS_NOIDLEMSG", 0x100},
        {"DS_SETFOREGROUND", 0x200},
        {"DS_3DLOOK", 0x04},
        {"DS_FIXEDSYS", 0x08},
        {"DS_NOFAILCREATE", 0x10},
        {"DS_CONTROL", 0x400},
        {"DS_CENTER", 0x800},
        {"DS_CENTERMOUSE", 0x1000},
        {"DS_CONTEXTHELP", 0x2000},
        {"DS_SHELLFONT", 0x48},
        {"BS_PUSHBUTTON", 0x00},
        {"BS_DEFPUSHBUTTON", 0x01},
        {"BS_CHECKBOX", 0x02},
        {"BS_AUTOCHECKBOX", 0x03},
        {"BS_RADIOBUTTON", 0x04},
        {"BS_3STATE", 0x05},
        {"BS_AUTO3STATE", 0x06},
        {"BS_GROUPBOX", 0x07},
        {"BS_AUTORADIOBUTTON", 0x09},
        {"BS_OWNERDRAW", 0x0B},
        {"BS_LEFTTEXT", 0x20},
        {"BS_BITMAP", 0x80},
        {"BS_FLAT", 0x8000},
        {"ES_LEFT", 0x00},
        {"ES_CENTER", 0x01},
        {"ES_RIGHT", 0x02},
        {"ES_MULTILINE", 0x04},
        {"ES_UPPERCASE", 0x08},
        {"ES_LOWERCASE", 0x10},
        {"ES_PASSWORD", 0x20},
        {"ES_AUTOVSCROLL", 0x40},
        {"ES_AUTOHSCROLL", 0x80},
        {"ES_NOHIDESEL", 0x100},
        {"ES_READONLY", 0x800},
        {"ES_WANTRETURN", 0x1000},
        {"ES_NUMBER", 0x2000},
        {"ACS_CENTER", 0x01},
        {"ACS_TRANSPARENT", 0x02},
        {"ACS_AUTOPLAY", 0x04},
        {"SS_LEFT", 0x00},
        {"SS_CENTER", 0x01},
        {"SS_RIGHT", 0x02},
        {"SS_ICON", 0x03},
        {"SS_BLACKRECT", 0x04},
        {"SS_GRAYRECT", 0x05},
        {"SS_ETCHEDHORZ", 0x10},
        {"SS_ETCHEDVERT", 0x11},
        {"SS_ETCHEDFRAME", 0x12},
        {"SS_LEFTNOWORDWRAP", 0x0C},
        {"SS_OWNERDRAW", 0x0D},
        {"SS_BITMAP", 0x0E},
        {"SS_NOTIFY", 0x100},
        {"SS_CENTERIMAGE", 0x200},
        {"SS_NOPREFIX", 0x80},
        {"SS_SUNKEN", 0x1000},
        {"LBS_NOTIFY", 0x01},
        {"LBS_SORT", 0x02},
        {"LBS_MULTIPLESEL", 0x08},
        {"LBS_OWNERDRAWFIXED", 0x10},
        {"LBS_HASSTRINGS", 0x40},
        {"LBS_NOINTEGRALHEIGHT", 0x100},
        {"LBS_WANTKEYBOARDINPUT", 0x400},
        {"LBS_EXTENDEDSEL", 0x800},
        {"LBS_DISABLENOSCROLL", 0x1000},
        {"CBS_SIMPLE", 0x01},
        {"CBS_DROPDOWN", 0x02},
        {"CBS_DROPDOWNLIST", 0x03},
        {"CBS_OWNERDRAWFIXED", 0x10},
        {"CBS_AUTOHSCROLL", 0x40},
        {"CBS_SORT", 0x100},
        {"CBS_HASSTRINGS", 0x200},
        {"RT_CURSOR", 1},
        {"RT_BITMAP", 2},
        {"RT_ICON", 3},
        {"RT_MENU", 4},
        {"RT_DIALOG", 5},
        {"RT_STRING", 6},
        {"RT_ACCELERATOR", 9},
        {"RT_RCDATA", 10},
        {"RT_VERSION", 16},
        {"RT_HTML", 23},
        {"VK_BACK", 0x08},
        {"VK_TAB", 0x09},
        {"VK_RETURN", 0x0D},
        {"VK_ESCAPE", 0x1B},
        {"VK_SPACE", 0x20},
        {"VK_PRIOR", 0x21},
        {"VK_NEXT", 0x22},
        {"VK_END", 0x23},
        {"VK_HOME", 0x24},
        {"VK_LEFT", 0x25},
        {"VK_UP", 0x26},
        {"VK_RIGHT", 0x27},
        {"VK_DOWN", 0x28},
        {"VK_INSERT", 0x2D},
        {"VK_DELETE", 0x2E},
        {"VK_ADD", 0x6B},
        {"VK_SUBTRACT", 0x6D},
        {"VK_F1", 0x70},
        {"VK_F2", 0x71},
        {"VK_F3", 0x72},
        {"VK_F4", 0x73},
        {"VK_F5", 0x74},
        {"VK_F6", 0x75},
        {"VK_F7", 0x76},
        {"VK_F8", 0x77},
        {"VK_F9", 0x78},
        {"VK_F10", 0x79},
        {"VK_F11", 0x7A},
        {"VK_F12", 0x7B},
    };
    return table;
}

// Predefined control classes, written as ordinals.
const std::map<std::string, uint32_t>& ControlClasses() {
    // Keys are upper case because Dialog passes the class word through Upper before the lookup.
    // Other class names must be quoted in the script and are stored as text.
    static const std::map<std::string, uint32_t> table = {{"BUTTON", 0x80},  {"EDIT", 0x81},      {"STATIC", 0x82},
                                                          {"LISTBOX", 0x83}, {"SCROLLBAR", 0x84}, {"COMBOBOX", 0x85}};
    return table;
}

// Changes ASCII letters only. Bytes of multi-byte UTF-8 characters lie above 0x7F and pass through
// unchanged, so the text stays intact and the result does not depend on the locale.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// A template field that is either nothing, an ordinal or a text.
struct NameOrOrdinal {
    // False is written as a single zero word, which differs from an ordinal 0, written as 0xFFFF
    // followed by 0.
    bool present = false;
    uint32_t ordinal = 0;  // used when text is empty
    std::u16string text;
};

// Reads one script. It keeps references to the caller's two lists, so both must outlive it.
// Parsing is a single forward pass with one token of lookahead; the methods that return a value
// also move the cursor past it.
class Script {
public:
    Script(const std::string& path, std::vector<Resource>& out, std::vector<std::string>& inputs)
        : path_(path), out_(out), inputs_(inputs) {
        // A path without a slash takes "." as its folder. For "/a.txt" the folder is the empty
        // text, and File then still builds a correct "/name" from it.
        size_t slash = path.rfind('/');
        folder_ = slash == std::string::npos ? "." : path.substr(0, slash);
    }

    // Loads the whole script first, then handles one top-level statement per round. A handler for
    // a block moves lineNo_ past its own "end", so the next round starts at the statement after
    // it.
    void Run() {
        std::ifstream in(path_, std::ios::binary);
        // No line has been read yet, so this message carries the path alone instead of going
        // through Fail.
        if (!in) throw ScriptError(path_ + ": cannot open the script");
        std::string line;
        while (std::getline(in, line)) lines_.push_back(line);
        while (NextLine()) TopLevel();
    }

private:
    // ---- lines and tokens ----
    bool NextLine() {
        // Moves to the next line that holds at least one token, so blank and comment lines are
        // invisible to the handlers. The former tokens are dropped, even unread ones; that is why
        // statements call EndOfLine first.
        while (lineNo_ < lines_.size()) {
            const std::string& line = lines_[lineNo_++];
            // lineNo_ has already been raised, so it is the 1-based number of this line and a
            // fault inside Tokenize names the right one.
            Tokenize(line);
            if (!toks_.empty()) return true;
        }
        return false;
    }

    // Does not return, which lets callers use it in branches that would otherwise have to produce
    // a value.
    [[noreturn]] void Fail(const std::string& what) const {
        throw ScriptError(path_ + ":" + std::to_string(lineNo_) + ": " + what);
    }
    // Gives the line being read at the time of the call. For a resource built from a block that is
    // its "end" line, for a one-line statement the statement itself.
    std::string Where() const { return path_ + ":" + std::to_string(lineNo_); }

    // Splits a line into words, quoted texts and bars. Blanks are not needed between tokens of
    // different kinds: A|B gives three tokens, and a quote directly after a word starts a text.
    void Tokenize(const std::string& line) {
        toks_.clear();
        pos_ = 0;
        size_t i = 0;
        if (line.size() >= 3 && line.compare(0, 3, "\xEF\xBB\xBF") == 0 && lineNo_ == 1) i = 3;
        while (i < line.size()) {
            char c = line[i];
            // The file is read in binary mode and getline removes just the line feed, so the
            // carriage return of a CRLF ending arrives here and counts as a blank.
            if (c == ' ' || c == '\t' || c == '\r') {
                ++i;
            } else if (c == '#') {
                break;
            } else if (c == '|') {
                toks_.push_back({Token::Bar, "|"});
                ++i;
            } else if (c == '"') {
                // ReadString advances i past the closing quote, so the loop goes on behind the
                // text. A '#' or '|' inside quotes is therefore plain text.
                toks_.push_back({Token::String, ReadString(line, i)});
            } else {
                size_t start = i;
                // A '#' ends a word even without a blank before it: in 12#note the word is 12 and
                // the rest is a comment.
                while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '|' &&
                       line[i] != '"' && line[i] != '#')
                    ++i;
                toks_.push_back({Token::Word, line.substr(start, i - start)});
            }
        }
    }

    // Expects i on the opening quote and leaves it just behind the closing one. The result is a
    // byte string that may hold NULs and, through \x, bytes that are not valid UTF-8; Utf16
    // rejects the latter where a text must be converted. A text cannot run over the end of its
    // line.
    std::string ReadString(const std::string& line, size_t& i) {
        std::string out;
        for (++i;; ++i) {
            if (i >= line.size()) Fail("text without its closing quote");
            char c = line[i];
            if (c == '"') {
                ++i;
                return out;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (++i >= line.size()) Fail("text without its closing quote");
            switch (line[i]) {
                case 'n':
                    out.push_back('\n');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 'a':
                    out.push_back('\a');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                // Takes the single digit 0 and no further octal digits: "\012" is a NUL followed
                // by the characters 1 and 2.
                case '0':
                    out.push_back('\0');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '"':
                    out.push_back('"');
                    break;
                case 'x': {
                    // Both digits must lie inside the line before they are looked at. isxdigit
                    // needs the cast, since a negative char is outside its allowed range.
                    if (i + 2 >= line.size() || !isxdigit(static_cast<unsigned char>(line[i + 1])) ||
                        !isxdigit(static_cast<unsigned char>(line[i + 2])))
                        Fail("\\x needs two hex digits");
                    out.push_back(static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16)));
                    i += 2;
                    break;
                }
                case 'u': {
                    if (i + 4 >= line.size()) Fail("\\u needs four hex digits");
                    std::string hex = line.substr(i + 1, 4);
                    for (char h : hex)
                        if (!isxdigit(static_cast<unsigned char>(h))) Fail("\\u needs four hex digits");
                    uint32_t cp = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
                    if (cp >= 0xD800 && cp <= 0xDFFF) Fail("\\u of a surrogate");
                    AppendUtf8(out, cp);
                    i += 4;
                    break;
                }
                default:
                    Fail(std::string("unknown escape \\") + line[i]);
            }
        }
    }

    // Covers code points up to 0xFFFF, the most that four hex digits can give. For example 0xE9
    // becomes C3 A9 and 0x20AC becomes E2 82 AC.
    static void AppendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    bool More() const { return pos_ < toks_.size(); }
    // The reference points into toks_ and stays valid while pos_ moves, but not after NextLine has
    // read another line.
    const Token& Peek() const {
        if (!More()) Fail("the line ends too early");
        return toks_[pos_];
    }
    // Tests without consuming. Quoted text does not match, so "end" in quotes is data while a bare
    // end is the keyword.
    bool PeekWord(const char* w) const { return More() && toks_[pos_].kind == Token::Word && toks_[pos_].text == w; }
    std::string Word() {
        const Token& t = Peek();
        if (t.kind != Token::Word) Fail("expected a word, found \"" + t.text + "\"");
        ++pos_;
        return t.text;
    }
    // Accepts quoted tokens only, so a forgotten pair of quotes is reported instead of being taken
    // as a name.
    std::string Text() {
        const Token& t = Peek();
        if (t.kind != Token::String) Fail("expected a text in double quotes");
        ++pos_;
        return t.text;
    }
    // Converted texts are measured in UTF-16 units: a character above U+FFFF counts as two in the
    // lengths written later.
    std::u16string Utf16(const std::string& s) {
        std::u16string out;
        if (!ToUtf16(s, out)) Fail("text is not valid UTF-8");
        return out;
    }
    // Rejects leftover tokens. Without this call a surplus or misspelled word would vanish when
    // the next line is read.
    void EndOfLine() {
        if (More()) Fail("unexpected \"" + toks_[pos_].text + "\"");
    }

    // A number: decimal, 0x hex, a negative decimal, or a named constant.
    int64_t Term() {
        std::string w = Word();
        // Constants come first and are unsigned, so WS_POPUP arrives in the 64-bit result as
        // 2147483648 and not as a negative number.
        if (auto it = Constants().find(w); it != Constants().end()) return it->second;
        size_t used = 0;
        int64_t v = 0;
        try {
            // Base 0 lets the prefix choose the radix, so 0x1F gives 31. Both a word that is no
            // number and one too large for 64 bits throw, and end in the same message.
            v = std::stoll(w, &used, 0);
        } catch (...) {
            Fail("\"" + w + "\" is no number");
        }
        // stoll stops at the first character it cannot use. For 12ab it reads two characters of
        // four, which is caught here.
        if (used != w.size()) Fail("\"" + w + "\" is no number");
        return v;
    }
    // Terms joined by '|'.
    uint32_t Expr() {
        // Joins in 64 bits and checks the range once at the end. Negative values down to INT32_MIN
        // are kept as their 32-bit pattern, so -1 becomes 0xFFFFFFFF.
        int64_t v = Term();
        while (More() && Peek().kind == Token::Bar) {
            ++pos_;
            v |= Term();
        }
        if (v < INT32_MIN || v > UINT32_MAX) Fail("number out of range");
        return static_cast<uint32_t>(v);
    }
    // Takes one term, so constants work but '|' does not: the bar is left over and makes the next
    // read or EndOfLine fail. The limit keeps the value within the field it is later written to.
    uint32_t Number(uint32_t max) {
        int64_t v = Term();
        if (v < 0 || v > int64_t(max)) Fail("number out of range (0 to " + std::to_string(max) + ")");
        return static_cast<uint32_t>(v);
    }
    // A control id; -1 is the usual id of controls nobody asks for.
    uint32_t ControlId(bool extended) {
        int64_t v = Term();
        // The all-ones value has the width of the id field, which is 16 bits in a plain template
        // and 32 in an extended one.
        if (v == -1) return extended ? 0xFFFFFFFFu : 0xFFFFu;
        if (v < 0 || v > int64_t(extended ? UINT32_MAX : 0xFFFF)) Fail("control id out of range");
        return static_cast<uint32_t>(v);
    }
    int16_t Coordinate() {
        int64_t v = Term();
        if (v < -32768 || v > 32767) Fail("coordinate out of range");
        return static_cast<int16_t>(v);
    }

    // A resource name or type: a number, a constant or a text (upper-cased, as lookups fold case).
    Id ReadId() {
        // A bare word that starts with a digit or names a constant becomes a number; everything
        // else becomes text. Quoting forces text: 10 is the number 10, "10" is a name made of two
        // characters.
        const Token& t = Peek();
        Id id;
        if (t.kind == Token::Word && (isdigit(static_cast<unsigned char>(t.text[0])) || Constants().count(t.text))) {
            id.number = Number(0xFFFF);
            // Number 0 is what an Id holding text carries, so a numbered resource has to start at
            // 1.
            if (id.number == 0) Fail("resource number 0 is not allowed");
            return id;
        }
        ++pos_;
        id.text = Upper(t.text);
        if (id.text.empty()) Fail("empty resource name");
        // In Windows resource lookups a name such as "#123" stands for number 123, so a text of
        // that form could not be found as text. Only a quoted name can get here with '#' in front,
        // as a bare one starts a comment.
        if (id.text.find('\0') != std::string::npos || id.text[0] == '#')
            Fail("resource name may not hold NUL or begin with #");
        return id;
    }

    // A language given in the statement applies to that resource alone. Otherwise the value of the
    // last top-level "language" statement holds, or 0 before the first one.
    uint16_t OptionalLanguage() {
        if (!PeekWord("language")) return language_;
        ++pos_;
        return static_cast<uint16_t>(Number(0xFFFF));
    }

    // ---- resources ----
    void Add(uint32_t type, const Id& name, uint16_t language, Bytes data) {
        Resource r;
        r.type.number = type;
        r.name = name;
        r.language = language;
        r.data = std::move(data);
        Add(std::move(r));
    }
    void Add(Resource r) {
        // Set before the search so that a later duplicate can name this place in its message.
        r.where = Where();
        // Compares with everything in the caller's list, so resources that were there before this
        // script was read count as well. The same type and name in another language is no
        // duplicate.
        for (const Resource& o : out_)
            if (o.type == r.type && o.name == r.name && o.language == r.language)
                Fail("resource defined twice (first at " + o.where + ")");
        out_.push_back(std::move(r));
    }

    // A path that starts with '/' is used as it is; others are taken from the script's folder, not
    // from the working directory.
    std::string File(const std::string& rel) {
        std::string p = (!rel.empty() && rel[0] == '/') ? rel : folder_ + "/" + rel;
        // Recorded before the file is opened, so the list also names a file whose reading then
        // fails.
        inputs_.push_back(p);
        return p;
    }

    // Keywords are matched in lower case. Each handler reads its own operands and ends its own
    // lines, so nothing is left to check after the call.
    void TopLevel() {
        std::string kw = Word();
        if (kw == "language") {
            language_ = static_cast<uint16_t>(Number(0xFFFF));
            EndOfLine();
        } else if (kw == "strings") {
            Strings();
        } else if (kw == "dialog" || kw == "dialogex") {
            Dialog(kw == "dialogex");
        } else if (kw == "menu" || kw == "menuex") {
            Menu(kw == "menuex");
        } else if (kw == "accelerators") {
            Accelerators();
        } else if (kw == "bitmap" || kw == "icon" || kw == "cursor") {
            Picture(kw);
        } else if (kw == "version") {
            Version();
        } else if (kw == "data") {
            Data();
        } else {
            Fail("unknown statement \"" + kw + "\"");
        }
    }

    // Lines of a block up to its "end"; false at "end".
    bool BlockLine() {
        // Shared by nested blocks: an "end" closes the innermost loop that is asking for lines,
        // which is how pop-up menus and version tables nest.
        if (!NextLine()) Fail("the script ends inside a block (missing \"end\")");
        if (PeekWord("end")) {
            ++pos_;
            EndOfLine();
            return false;
        }
        return true;
    }

    // Groups strings into blocks of 16, the unit in which string resources are stored and looked
    // up. The texts are collected first because ids may come in any order.
    void Strings() {
        uint16_t language = OptionalLanguage();
        EndOfLine();
        std::map<uint32_t, std::map<uint32_t, std::u16string>> blocks;  // block -> slot -> text
        while (BlockLine()) {
            uint32_t id = Number(0xFFFF);
            std::u16string text = Utf16(Text());
            EndOfLine();
            // The length goes into a 16-bit word in front of the text, so more than 65535 units
            // could not be written.
            if (text.size() > 0xFFFF) Fail("string too long");
            // Blocks count from 1. Id 100 goes to block 100 / 16 + 1 = 7, slot 100 % 16 = 4; id 0
            // goes to block 1, slot 0.
            auto& slot = blocks[id / 16 + 1];
            if (slot.count(id % 16)) Fail("string " + std::to_string(id) + " defined twice");
            slot[id % 16] = text;
        }
        for (auto& [block, slots] : blocks) {
            Writer w;
            // Writes 16 entries even when few are used, because a string is found by walking over
            // the entries before it. An unused slot is a length of 0, the same as an empty text.
            for (uint32_t i = 0; i < 16; ++i) {
                auto it = slots.find(i);
                if (it == slots.end()) {
                    w.U16(0);
                    continue;
                }
                // Counted strings have no terminator, so the units are written singly instead of
                // with Writer::Text, which would add a zero.
                w.U16(static_cast<uint32_t>(it->second.size()));
                for (char16_t c : it->second) w.U16(c);
            }
            Id name;
            name.number = block;
            MergeStrings(name, language, std::move(w.out));
        }
    }
    // Several string sections may fill one block; a second definition of a slot is a fault.
    void MergeStrings(const Id& name, uint16_t language, Bytes data) {
        // Looks for a block of the same number and language that is already stored. If there is
        // none, the new one is added as a resource of type 6.
        for (Resource& o : out_) {
            if (o.type.number != 6 || !(o.name == name) || o.language != language) continue;
            Bytes merged;
            Writer w;
            size_t a = 0, b = 0;
            for (int i = 0; i < 16; ++i) {
                // a and b stand on the length word of slot i in the old and the new block. Lengths
                // count UTF-16 units, hence the factor 2 when stepping over the text.
                size_t la = o.data[a] | o.data[a + 1] << 8, lb = data[b] | data[b + 1] << 8;
                // Undoes the block formula to name the string: block 7, slot 4 gives (7 - 1) * 16
                // + 4 = 100.
                if (la && lb) Fail("string " + std::to_string((name.number - 1) * 16 + i) + " defined twice");
                const Bytes& src = la ? o.data : data;
                size_t at = la ? a : b, len = la ? la : lb;
                // Copies the length word together with the text. When both slots are empty, len is
                // 0 and just the two zero bytes are copied.
                w.out.insert(w.out.end(), src.begin() + long(at), src.begin() + long(at + 2 + len * 2));
                a += 2 + la * 2;
                b += 2 + lb * 2;
            }
            // Replaced after all 16 slots have passed, so a clash leaves the stored block as it
            // was. The resource keeps the place of its first definition.
            o.data = std::move(w.out);
            return;
        }
        Add(6, name, language, std::move(data));
    }

    NameOrOrdinal ReadNameOrOrdinal() {
        NameOrOrdinal v;
        v.present = true;
        if (Peek().kind == Token::String) {
            v.text = Utf16(Text());
            // An empty text means that the field is absent. Without this it would be written as
            // ordinal 0, since an empty text selects the ordinal form.
            if (v.text.empty()) v.present = false;
        } else {
            v.ordinal = Number(0xFFFF);
        }
        return v;
    }
    // Writes one of the three forms templates use: a zero word, 0xFFFF with an ordinal, or a
    // terminated text. The class BUTTON comes out as the words FFFF 0080.
    static void WriteNameOrOrdinal(Writer& w, const NameOrOrdinal& v) {
        if (!v.present) {
            w.U16(0);
        } else if (v.text.empty()) {
            w.U16(0xFFFF);
            w.U16(v.ordinal);
        } else {
            w.Text(v.text);
        }
    }

    // One parsed control. Controls are held until the block ends because the template header,
    // which is written first, contains their number.
    struct Control {
        uint32_t helpId = 0, exStyle = 0, style = 0, id = 0;
        int16_t x = 0, y = 0, cx = 0, cy = 0;
        NameOrOrdinal cls, title;
        Bytes data;
    };

    // Statements of the block may come in any order and a repeated one replaces the earlier value;
    // controls keep their script order. Nothing is written before "end", when all header fields
    // are known.
    void Dialog(bool extended) {
        Id name = ReadId();
        uint16_t language = OptionalLanguage();
        EndOfLine();
        uint32_t style = 0x80000000 | 0x00C00000 | 0x00080000, exStyle = 0, helpId = 0;  // a captioned pop-up
        int16_t x = 0, y = 0, cx = 0, cy = 0;
        NameOrOrdinal menu, cls;
        std::u16string caption, face;
        uint32_t pointSize = 0, weight = 400, italic = 0, charset = 1;
        bool font = false;
        std::vector<Control> controls;
        while (BlockLine()) {
            std::string kw = Word();
            if (kw == "style") {
                // Replaces the default completely, so a script that gives a style must name the
                // caption and pop-up bits itself if it wants them.
                style = Expr();
            } else if (kw == "exstyle") {
                exStyle = Expr();
            } else if (kw == "helpid" && extended) {
                helpId = Expr();
            } else if (kw == "position") {
                // The comma operator runs these calls from left to right, so the tokens are taken
                // in the order x, y, cx, cy.
                x = Coordinate(), y = Coordinate(), cx = Coordinate(), cy = Coordinate();
            } else if (kw == "caption") {
                caption = Utf16(Text());
            } else if (kw == "menu") {
                menu = ReadNameOrOrdinal();
            } else if (kw == "class") {
                cls = ReadNameOrOrdinal();
            } else if (kw == "font") {
                font = true;
                pointSize = Number(0xFFFF);
                // The three extra values are required in an extended dialog and refused in a plain
                // one, where Text then meets a number instead of the quoted face name.
                if (extended) weight = Number(1000), italic = Number(1), charset = Number(255);
                face = Utf16(Text());
            } else if (kw == "control") {
                Control c;
                c.id = ControlId(extended);
                if (Peek().kind == Token::String) {
                    c.cls = ReadNameOrOrdinal();
                } else {
                    std::string w = Upper(Word());
                    auto it = ControlClasses().find(w);
                    if (it == ControlClasses().end()) Fail("unknown control class \"" + w + "\" (quote a class name)");
                    c.cls.present = true;
                    c.cls.ordinal = it->second;
                }
                c.title = ReadNameOrOrdinal();
                c.x = Coordinate(), c.y = Coordinate(), c.cx = Coordinate(), c.cy = Coordinate();
                c.style = Expr();
                while (More()) {
                    std::string opt = Word();
                    if (opt == "exstyle") {
                        c.exStyle = Expr();
                    } else if (opt == "helpid" && extended) {
                        // Help ids exist in the extended layout only; in a plain dialog this word
                        // is reported as an unknown option.
                        c.helpId = Expr();
                    } else if (opt == "data") {
                        while (More()) c.data.push_back(static_cast<uint8_t>(Number(255)));
                    } else {
                        Fail("unknown control option \"" + opt + "\"");
                    }
                }
                controls.push_back(std::move(c));
                // The header stores the number of controls in 16 bits.
                if (controls.size() > 0xFFFF) Fail("too many controls");
            } else {
                Fail("unknown dialog statement \"" + kw + "\"");
            }
            EndOfLine();
        }
        // This bit tells a reader that font fields follow the caption. It has to agree with what
        // is written below, or the fields after it would be read at wrong offsets.
        if (font) style |= 0x40;  // DS_SETFONT
        // DS_SHELLFONT is 0x48 and contains the 0x40 bit, so it needs a font statement too.
        if ((style & 0x40) && !font) Fail("DS_SETFONT without a font statement");
        Writer w;
        if (extended) {
            // Version 1 and the mark 0xFFFF tell an extended template from a plain one, which
            // begins directly with its style. The order of style and extended style is also
            // reversed between the two layouts.
            w.U16(1);
            w.U16(0xFFFF);
            w.U32(helpId);
            w.U32(exStyle);
            w.U32(style);
        } else {
            w.U32(style);
            w.U32(exStyle);
        }
        w.U16(static_cast<uint32_t>(controls.size()));
        w.U16(uint16_t(x)), w.U16(uint16_t(y)), w.U16(uint16_t(cx)), w.U16(uint16_t(cy));
        WriteNameOrOrdinal(w, menu);
        WriteNameOrOrdinal(w, cls);
        w.Text(caption);
        if (font) {
            w.U16(pointSize);
            if (extended) w.U16(weight), w.U8(italic), w.U8(charset);
            w.Text(face);
        }
        for (const Control& c : controls) {
            // Controls start on a 4-byte boundary counted from the start of the template. If the
            // text before ends at offset 30, two zero bytes follow and the control begins at 32.
            w.Align4();
            if (extended) {
                w.U32(c.helpId);
                w.U32(c.exStyle);
                w.U32(c.style);
            } else {
                w.U32(c.style);
                w.U32(c.exStyle);
            }
            w.U16(uint16_t(c.x)), w.U16(uint16_t(c.y)), w.U16(uint16_t(c.cx)), w.U16(uint16_t(c.cy));
            // The id is 32 bits wide in the extended layout and 16 in the plain one; ControlId has
            // already checked the matching range.
            if (extended)
                w.U32(c.id);
            else
                w.U16(c.id);
            WriteNameOrOrdinal(w, c.cls);
            WriteNameOrOrdinal(w, c.title);
            // With the 2 that the plain layout adds, 65533 bytes give 65535, the largest size the
            // word can hold. Three data bytes are announced as 5 in a plain template and as 3 in
            // an extended one.
            if (c.data.size() > 0xFFFD) Fail("control data too long");
            // The plain layout's size word counts itself; the extended one's does not.
            if (c.data.empty())
                w.U16(0);
            else
                w.U16(static_cast<uint32_t>(c.data.size() + (extended ? 0 : 2)));
            w.Put(c.data);
        }
        Add(5, name, language, std::move(w.out));
    }

    // One menu line, with the entries of its own block in items when it is a pop-up. helpId is
    // written for extended pop-ups only.
    struct MenuNode {
        std::u16string text;
        uint32_t id = 0, type = 0, state = 0, helpId = 0;
        bool popup = false;
        std::vector<MenuNode> items;
    };

    // Reads one menu level up to its "end" and calls itself for a pop-up, whose entries are the
    // lines that follow. Menu relies on this to get the whole tree before writing, as the last
    // entry of a level carries a mark.
    void MenuItems(std::vector<MenuNode>& items, bool extended) {
        while (BlockLine()) {
            std::string kw = Word();
            MenuNode n;
            if (kw == "separator") {
                n.type = 0x800;
            } else if (kw == "item" || kw == "popup") {
                n.popup = kw == "popup";
                n.text = Utf16(Text());
                // An item must have an id. A pop-up may have one in an extended menu, and it is
                // recognised by not being an option word: after the text, 100 is an id while
                // grayed is an option.
                if (!n.popup || (extended && More() && Peek().kind == Token::Word && !IsMenuOption(Peek().text)))
                    n.id = extended ? Expr() : Number(0xFFFF);
                while (More()) MenuOption(n, Word(), extended);
            } else {
                Fail("unknown menu statement \"" + kw + "\"");
            }
            EndOfLine();
            if (n.popup) {
                MenuItems(n.items, extended);
                // The end of a level is marked on its last entry, so a level without entries could
                // not be written.
                if (n.items.empty()) Fail("empty pop-up menu");
            }
            items.push_back(std::move(n));
        }
    }
    // Must list the words MenuOption accepts. An option missing here would be read as the id when
    // it directly follows the text of an extended pop-up.
    static bool IsMenuOption(const std::string& w) {
        static const char* kOptions[] = {"grayed", "disabled",  "checked",      "menubreak", "menubarbreak",
                                         "help",   "ownerdraw", "rightjustify", "radio",     "default",
                                         "type",   "state",     "helpid"};
        for (const char* o : kOptions)
            if (w == o) return true;
        return false;
    }
    // Adds one option to the entry. The two layouts use different bits for some states, for
    // example 0x3 for grayed in an extended menu and 0x1 in a plain one. Words limited to extended
    // menus fall through to the error in plain ones.
    void MenuOption(MenuNode& n, const std::string& opt, bool extended) {
        if (opt == "grayed")
            n.state |= extended ? 0x3 : 0x1;
        else if (opt == "disabled")
            n.state |= extended ? 0x3 : 0x2;
        else if (opt == "checked")
            n.state |= 0x8;
        else if (opt == "menubreak")
            n.type |= 0x40;
        else if (opt == "menubarbreak")
            n.type |= 0x20;
        else if (opt == "ownerdraw")
            n.type |= 0x100;
        else if (opt == "help" || opt == "rightjustify")
            n.type |= 0x4000;
        else if (opt == "radio" && extended)
            n.type |= 0x200;
        else if (opt == "default" && extended)
            n.state |= 0x1000;
        else if (opt == "type" && extended)
            n.type |= Expr();
        else if (opt == "state" && extended)
            n.state |= Expr();
        else if (opt == "helpid" && extended && n.popup)
            n.helpId = Expr();
        else
            Fail("unknown menu item option \"" + opt + "\"");
    }
    // Writes the entries depth first: those of a pop-up follow its text directly, and the entry
    // with 0x80 ends the level. A pop-up has no id word in this layout.
    static void WritePlain(Writer& w, const std::vector<MenuNode>& items) {
        for (size_t i = 0; i < items.size(); ++i) {
            const MenuNode& n = items[i];
            // Plain entries have one flag word for both type and state; the bits MenuOption sets
            // for plain menus do not overlap. A grayed last item with id 100 starts with the words
            // 0081 0064.
            uint32_t flags = (n.state | n.type) & ~0x800u;  // a separator is an empty item
            if (n.popup) flags |= 0x10;
            if (i + 1 == items.size()) flags |= 0x80;
            w.U16(flags);
            if (!n.popup) w.U16(n.id);
            w.Text(n.text);
            if (n.popup) WritePlain(w, n.items);
        }
    }
    // Same depth-first order as the plain writer, but type, state and id are separate 32-bit
    // fields.
    static void WriteExtended(Writer& w, const std::vector<MenuNode>& items) {
        for (size_t i = 0; i < items.size(); ++i) {
            const MenuNode& n = items[i];
            w.U32(n.type);
            w.U32(n.state);
            w.U32(n.id);
            w.U16((n.popup ? 0x01 : 0) | (i + 1 == items.size() ? 0x80 : 0));
            w.Text(n.text);
            // Entries and the help id behind a pop-up start on 4-byte boundaries. The fixed fields
            // take 14 bytes, so the text "Hi" with its terminator ends at 20 and needs no padding,
            // while "Hey" ends at 22 and gets two bytes.
            w.Align4();
            if (n.popup) {
                w.U32(n.helpId);
                WriteExtended(w, n.items);
            }
        }
    }

    void Menu(bool extended) {
        Id name = ReadId();
        uint16_t language = OptionalLanguage();
        EndOfLine();
        std::vector<MenuNode> items;
        MenuItems(items, extended);
        if (items.empty()) Fail("empty menu");
        Writer w;
        if (extended) {
            w.U16(1);
            // The distance from the end of this word to the first entry, which is the size of the
            // 32-bit help id in between.
            w.U16(4);
            w.U32(0);
            WriteExtended(w, items);
        } else {
            w.U16(0);
            w.U16(0);
            WritePlain(w, items);
        }
        Add(4, name, language, std::move(w.out));
    }

    // Reads lines of the form key, then a quoted character or a number, an id and options, and
    // writes 8 bytes for each of them.
    void Accelerators() {
        Id name = ReadId();
        uint16_t language = OptionalLanguage();
        EndOfLine();
        struct Key {
            uint32_t flags, key, id;
        };
        std::vector<Key> keys;
        while (BlockLine()) {
            if (Word() != "key") Fail("expected \"key\"");
            Key k{0, 0, 0};
            // Kept until the options are read, because "virtkey" comes after the text and decides
            // whether a lower-case letter must be folded.
            bool fromText = Peek().kind == Token::String;
            if (fromText) {
                std::string t = Text();
                // The range '@' to '_' maps to the control codes 0 to 31, so "^C" gives 3.
                // Lower-case letters lie outside it and are refused; a lone "^" is taken as the
                // character itself.
                if (t.size() == 2 && t[0] == '^' && t[1] >= '@' && t[1] <= '_') {
                    k.key = uint32_t(t[1] - '@');  // a control character
                } else if (t.size() == 1 && static_cast<unsigned char>(t[0]) < 0x80) {
                    k.key = static_cast<unsigned char>(t[0]);
                } else {
                    Fail("a key text is one ASCII character or ^ and a letter");
                }
            } else {
                std::string w = Peek().text;
                // A VK_ name implies a virtual key. A bare number such as 65 is a character code
                // unless the line also says virtkey.
                if (w.rfind("VK_", 0) == 0) k.flags |= 0x01;
                k.key = Number(0xFFFF);
            }
            k.id = Number(0xFFFF);
            while (More()) {
                std::string opt = Word();
                if (opt == "virtkey")
                    k.flags |= 0x01;
                else if (opt == "noinvert")
                    k.flags |= 0x02;
                else if (opt == "shift")
                    k.flags |= 0x04;
                else if (opt == "ctrl")
                    k.flags |= 0x08;
                else if (opt == "alt")
                    k.flags |= 0x10;
                else
                    Fail("unknown key option \"" + opt + "\"");
            }
            // A letter given as text names its key when taken as a virtual key.
            if (fromText && (k.flags & 0x01) && k.key >= 'a' && k.key <= 'z') k.key -= 32;
            keys.push_back(k);
        }
        if (keys.empty()) Fail("empty accelerator table");
        Writer w;
        for (size_t i = 0; i < keys.size(); ++i) {
            // 0x80 marks the last entry, which is how a reader finds the end of the table; it
            // holds no count.
            w.U16(keys[i].flags | (i + 1 == keys.size() ? 0x80 : 0));
            w.U16(keys[i].key);
            w.U16(keys[i].id);
            // Pads the three words to the fixed entry size of 8 bytes.
            w.U16(0);
        }
        Add(9, name, language, std::move(w.out));
    }

    // Handles bitmaps, icons and cursors alike: the picture is converted to a packed DIB and
    // stored under the matching type. The optional language comes last, after a cursor's hot spot.
    void Picture(const std::string& kind) {
        Id name = ReadId();
        std::string file = File(Text());
        uint32_t hotX = 0, hotY = 0;
        if (kind == "cursor") {
            if (!PeekWord("hotspot")) Fail("a cursor needs \"hotspot x y\"");
            ++pos_;
            hotX = Number(0xFFFF), hotY = Number(0xFFFF);
        }
        uint16_t language = OptionalLanguage();
        EndOfLine();
        Bytes dib = PngToPackedDib(file, Where());
        Writer w;
        // A cursor's hot spot takes the first four bytes, in front of the DIB; the other two kinds
        // start with the DIB itself.
        if (kind == "cursor") w.U16(hotX), w.U16(hotY);
        w.Put(dib);
        Add(kind == "bitmap" ? 2 : kind == "cursor" ? 1 : 3, name, language, std::move(w.out));
    }

    // A version block node: key, then either a binary value, a text value or children.
    struct VNode {
        std::u16string key;
        bool text = false;
        Bytes value;
        // Kept apart from value.size() because the unit differs: UTF-16 units with the terminator
        // for text, bytes for binary values.
        uint32_t valueLength = 0;
        std::vector<VNode> children;
    };
    // Writes a node and its children, then fills in the length at the front. Nodes and values
    // start on 4-byte boundaries counted from the start of the block. The root key has 15
    // characters, so header and key take 6 + 32 = 38 bytes and the value begins at 40.
    static void WriteNode(Writer& w, const VNode& n) {
        w.Align4();
        // Taken after the padding, so a node's length leaves out the zero bytes in front of it.
        size_t start = w.out.size();
        w.U16(0);
        w.U16(n.valueLength);
        w.U16(n.text ? 1 : 0);
        w.Text(n.key);
        w.Align4();
        w.Put(n.value);
        for (const VNode& c : n.children) WriteNode(w, c);
        size_t length = w.out.size() - start;
        // The total is known only now. It includes the children and the padding between them, and
        // replaces the zero word written at the start.
        w.out[start] = static_cast<uint8_t>(length & 0xFF);
        w.out[start + 1] = static_cast<uint8_t>(length >> 8);
    }

    void Version() {
        Id name = ReadId();
        uint16_t language = OptionalLanguage();
        EndOfLine();
        // Defaults for the fixed part; statements overwrite single entries and the others stay.
        // Entries 2 and 3 hold the file version, 4 and 5 the product version, 7 to 9 flags, system
        // and type.
        uint32_t fixed[13] = {0xFEEF04BD, 0x00010000, 0, 0, 0, 0, 0x3F, 0, 0x00040004, 2, 0, 0, 0};
        VNode strings{u"StringFileInfo", true, {}, 0, {}};
        VNode vars{u"VarFileInfo", true, {}, 0, {}};
        while (BlockLine()) {
            std::string kw = Word();
            if (kw == "fileversion" || kw == "productversion") {
                uint32_t v[4];
                for (uint32_t& p : v) p = Number(0xFFFF);
                int at = kw == "fileversion" ? 2 : 4;
                // Two 16-bit parts share a word, the more significant one on top: 1 2 3 4 is
                // stored as 0x00010002 and 0x00030004. All four numbers must be given.
                fixed[at] = v[0] << 16 | v[1];
                fixed[at + 1] = v[2] << 16 | v[3];
            } else if (kw == "fileflags") {
                fixed[7] = Expr();
            } else if (kw == "fileos") {
                fixed[8] = Expr();
            } else if (kw == "filetype") {
                fixed[9] = Expr();
            } else if (kw == "translation") {
                VNode t{u"Translation", false, {}, 0, {}};
                Writer tw;
                while (More()) {
                    // Takes a pair per round. An odd count fails on the missing code page, since
                    // the line has then ended.
                    uint32_t lang = Number(0xFFFF), codePage = Number(0xFFFF);
                    tw.U16(lang);
                    tw.U16(codePage);
                }
                if (tw.out.empty()) Fail("translation needs language and code-page pairs");
                t.value = tw.out;
                t.valueLength = static_cast<uint32_t>(tw.out.size());
                vars.children.push_back(std::move(t));
            } else if (kw == "block") {
                VNode table{Utf16(Text()), true, {}, 0, {}};
                EndOfLine();
                while (BlockLine()) {
                    if (Word() != "value") Fail("expected \"value\"");
                    VNode s{Utf16(Text()), true, {}, 0, {}};
                    std::u16string v = Utf16(Text());
                    Writer sw;
                    sw.Text(v);
                    s.value = sw.out;
                    // Counts units and not bytes: "1.0" gives 4 with its terminator, though the
                    // value takes 8 bytes.
                    s.valueLength = static_cast<uint32_t>(v.size() + 1);
                    table.children.push_back(std::move(s));
                    EndOfLine();
                }
                strings.children.push_back(std::move(table));
                // The nested loop has already ended and checked its last line, so the common
                // EndOfLine is passed over.
                continue;
            } else {
                Fail("unknown version statement \"" + kw + "\"");
            }
            EndOfLine();
        }
        // 52 is the size in bytes of the 13 fixed values, so the two must change together.
        VNode root{u"VS_VERSION_INFO", false, {}, 52, {}};
        Writer fw;
        for (uint32_t f : fixed) fw.U32(f);
        root.value = fw.out;
        // Group nodes are left out when the script gave no entries for them. The strings come
        // before the translations whatever their order in the script.
        if (!strings.children.empty()) root.children.push_back(std::move(strings));
        if (!vars.children.empty()) root.children.push_back(std::move(vars));
        Writer w;
        WriteNode(w, root);
        // Lengths are 16-bit. The root starts at offset 0 and contains the other nodes, so its
        // length equals the size tested here and one check covers them all.
        if (w.out.size() > 0xFFFF) Fail("version block too long");
        Add(16, name, language, std::move(w.out));
    }

    void Data() {
        // Stores bytes as given, either from a file or from a block of text, bytes and words
        // lines, which are appended in script order.
        Resource r;
        r.type = ReadId();
        r.name = ReadId();
        // MergeStrings walks the bytes of type 6 resources as 16 counted strings, which free-form
        // data need not be.
        if (r.type.number == 6 || r.type.number == 16) Fail("string tables and versions have statements of their own");
        if (PeekWord("file")) {
            ++pos_;
            std::string file = File(Text());
            r.language = OptionalLanguage();
            EndOfLine();
            std::ifstream in(file, std::ios::binary);
            if (!in) Fail("cannot read \"" + file + "\"");
            // Taken byte for byte from a stream opened in binary mode; an empty file gives a
            // resource without data.
            r.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else {
            r.language = OptionalLanguage();
            EndOfLine();
            while (BlockLine()) {
                std::string kw = Word();
                if (kw == "text") {
                    // The UTF-8 bytes go in unconverted and without a terminator; a script that
                    // needs one writes \0 at the end of the text.
                    std::string t = Text();
                    r.data.insert(r.data.end(), t.begin(), t.end());
                } else if (kw == "bytes") {
                    while (More()) r.data.push_back(static_cast<uint8_t>(Number(255)));
                } else if (kw == "words") {
                    while (More()) {
                        uint32_t v = Number(0xFFFF);
                        // Low byte first, whatever the build machine uses: 0x1234 becomes 34 12.
                        r.data.push_back(static_cast<uint8_t>(v & 0xFF));
                        r.data.push_back(static_cast<uint8_t>(v >> 8));
                    }
                } else {
                    Fail("unknown data statement \"" + kw + "\"");
                }
                EndOfLine();
            }
        }
        Add(std::move(r));
    }

    std::string path_, folder_;
    std::vector<Resource>& out_;
    std::vector<std::string>& inputs_;
    std::vector<std::string> lines_;
    // Index of the next line to read, and thereby also the 1-based number of the current one.
    size_t lineNo_ = 0;
    std::vector<Token> toks_;
    // Index of the next unread token; Tokenize resets it to 0 for a new line.
    size_t pos_ = 0;
    uint16_t language_ = 0;
};

}  // namespace

// Appends to both lists without clearing them, so several scripts can be read into one set. If it
// throws, the entries added up to the fault stay in the lists.
void ReadScript(const std::string& path, std::vector<Resource>& out, std::vector<std::string>& inputs) {
    Script(path, out, inputs).Run();
}

}  // namespace kwrc
