// The command line: the tokenizer of a command-line text, the switch table, the parser and
// the two passes over the program's arguments (start-up switches before the frame exists;
// switches and files once it has started).
#include <cstdio>
#include <cstring>
#include <new>

#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "app/shell/openlist.h"
#include "app/shell/standins.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/foundation/paths.h"
#include "platform/dialog.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

struct CommandLineSwitch {
    const char* name;
    LONG code;
    BOOL takesArgument;
    const char* defaultArgument;
};

constexpr CommandLineSwitch kSwitches[] = {
    {"NOWINDOW", kCmdNoWindow, FALSE, nullptr},  {"NOLOGO", kCmdNoLogo, FALSE, nullptr},
    {"LOGO", kCmdLogo, FALSE, nullptr},          {"OPEN", kCmdOpen, TRUE, nullptr},
    {"EXIT", kCmdExit, FALSE, nullptr},          {"SAVEAS", kCmdSaveAs, TRUE, nullptr},
    {"RENDERAS", kCmdRenderAs, TRUE, nullptr},   {"TIMESELECT", kCmdTimeSelect, TRUE, nullptr},
    {"TIMEFORMAT", kCmdTimeFormat, TRUE, "SEC"},
};

const CommandLineSwitch* FindSwitch(const char* name) {
    for (const CommandLineSwitch& s : kSwitches)
        if (lstrcmpiA(s.name, name) == 0) return &s;
    return nullptr;
}

const char* SwitchName(LONG code) {
    for (const CommandLineSwitch& s : kSwitches)
        if (s.code == code) return s.name;
    return "@";
}

// "-NAME" or "/NAME" (optionally ":argument"). On this system absolute paths begin with "/"
// too: a token whose name part holds another "/" is a path, not a switch.
bool IsSwitchToken(const char* token) {
    if (!token || (token[0] != '-' && token[0] != '/')) return false;
    if (token[0] == '-') return true;
    const char* colon = std::strchr(token + 1, ':');
    const char* slash = std::strchr(token + 1, '/');
    return !slash || (colon && slash > colon);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::vector<std::string> g_args;

std::vector<const char*> Pointers(const std::vector<std::string>& args) {
    std::vector<const char*> p;
    p.reserve(args.size() + 1);
    for (const std::string& a : args) p.push_back(a.c_str());
    p.push_back(nullptr);
    return p;
}

}  // namespace

char** App_TokenizeCommandLine(const char* line) {
    if (!line || !line[0]) return nullptr;
    const size_t length = std::strlen(line);
    // At most one token per two characters, plus the terminating null pointer; sized for the
    // pointers of this machine (a block of length * 6 + 4 bytes held 4-byte pointers only).
    const size_t maxTokens = length / 2 + 2;
    const size_t bytes = maxTokens * sizeof(char*) + length + 1;
    auto* block = static_cast<char**>(GlobalAlloc(GPTR, bytes));
    if (!block) return nullptr;
    char* text = reinterpret_cast<char*>(block + maxTokens);
    std::memcpy(text, line, length + 1);
    size_t count = 0;
    char* p = text;
    for (;;) {
        while (*p && IsSpace(*p)) ++p;
        if (!*p) break;
        block[count++] = p;
        bool quoted = false;
        bool justDeleted = false;
        while (*p) {
            if (*p == '"') {
                if (quoted && justDeleted) {  // "" inside quotes: a literal quote
                    justDeleted = false;
                    ++p;
                    continue;
                }
                std::memmove(p, p + 1, std::strlen(p + 1) + 1);
                quoted = !quoted;
                justDeleted = true;
                continue;
            }
            justDeleted = false;
            if (IsSpace(*p)) {
                if (quoted) {
                    ++p;
                    continue;
                }
                *p++ = 0;
                break;
            }
            ++p;
        }
    }
    if (count == 0) {
        GlobalFree(block);
        return nullptr;
    }
    block[count] = nullptr;
    return block;
}

HRESULT App_ParseCommandLine(std::vector<CommandLineEntry>* out, const char* const* tokens, int first, int count) {
    if (!out) return E_POINTER;
    out->clear();
    for (int i = first; i < count; ++i) {
        const char* token = tokens[i];
        if (!token) break;
        CommandLineEntry entry{};
        if (IsSwitchToken(token)) {
            char name[64];
            const char* colon = std::strchr(token + 1, ':');
            const size_t nameLength = colon ? static_cast<size_t>(colon - token - 1) : std::strlen(token + 1);
            if (nameLength >= sizeof name) {
                out->clear();
                return E_INVALIDARG;
            }
            std::memcpy(name, token + 1, nameLength);
            name[nameLength] = 0;
            const CommandLineSwitch* sw = FindSwitch(name);
            const char* inlineArgument = colon ? colon + 1 : nullptr;
            if (!sw || (inlineArgument && !sw->takesArgument)) {
                out->clear();
                return E_INVALIDARG;
            }
            entry.code = sw->code;
            entry.takesArgument = sw->takesArgument;
            if (sw->takesArgument) {
                entry.argument = inlineArgument && inlineArgument[0] ? inlineArgument : sw->defaultArgument;
                if (!entry.argument && i + 1 < count && tokens[i + 1] && !IsSwitchToken(tokens[i + 1]))
                    entry.argument = tokens[++i];
                if (!entry.argument) {
                    out->clear();
                    return E_INVALIDARG;
                }
            }
        } else if (token[0] == '@') {
            entry.code = kCmdResponse;
            entry.takesArgument = TRUE;
            entry.argument = token[1] ? token + 1 : nullptr;
            if (!entry.argument && i + 1 < count && tokens[i + 1] && !IsSwitchToken(tokens[i + 1]))
                entry.argument = tokens[++i];
            if (!entry.argument) {
                out->clear();
                return E_INVALIDARG;
            }
        } else {
            entry.code = kCmdOpen;
            entry.takesArgument = TRUE;
            entry.argument = token;
        }
        out->push_back(entry);
    }
    return out->empty() ? S_FALSE : S_OK;
}

namespace {

void PrintUsage(FILE* to) {
    std::fputs(
        "Usage: trel40 [switches] [files...]\n"
        "\n"
        "Opens the program's window and the files given (a project file opens as the project).\n"
        "Every start runs as an instance of its own.\n"
        "\n"
        "  /NOWINDOW          save no window layout or preferences at exit, ask no save question\n"
        "  /NOLOGO, /LOGO     hide or show the splash picture\n"
        "  /OPEN file         open a file (the same as naming it)\n"
        "  /EXIT              leave the window up without opening any file\n"
        "  /SAVEAS file, /RENDERAS file, /TIMESELECT range, /TIMEFORMAT [format], @file\n"
        "                     accepted; the program says that it does not carry them out yet\n"
        "  -h, --help, /?     show this text and exit\n"
        "\n"
        "Switches begin with / or -; an argument follows the switch or comes after a colon\n"
        "(/OPEN:song.trd).\n",
        to);
}

bool IsHelpRequest(const std::string& a) {
    for (const char* h : {"-h", "--help", "-help", "/?", "-?", "/h", "/help"})
        if (lstrcmpiA(a.c_str(), h) == 0) return true;
    return false;
}

}  // namespace

int App_CheckArguments(const std::vector<std::string>& args, FILE* out, FILE* err) {
    for (size_t i = 1; i < args.size(); ++i)
        if (IsHelpRequest(args[i])) {
            PrintUsage(out);
            return 0;
        }
    if (args.size() < 2) return -1;
    std::vector<const char*> tokens = Pointers(args);
    std::vector<CommandLineEntry> entries;
    if (!FAILED(App_ParseCommandLine(&entries, tokens.data(), 1, static_cast<int>(args.size())))) return -1;
    // The word at fault: the first switch that does not parse with what follows it.
    std::string bad;
    for (size_t i = 1; i < args.size() && bad.empty(); ++i) {
        if (!IsSwitchToken(args[i].c_str()) && args[i][0] != '@') continue;
        const int count = i + 1 < args.size() ? 2 : 1;
        if (FAILED(App_ParseCommandLine(&entries, tokens.data() + i, 0, count))) bad = args[i];
    }
    if (bad.empty()) bad = args[1];
    std::fprintf(err, "trel40: unknown switch or switch without its argument: %s\n\n", bad.c_str());
    PrintUsage(err);
    return kUsageExit;
}

const std::vector<std::string>& App_GetArguments() {
    return g_args;
}

void App_SetArguments(const std::vector<std::string>& args) {
    g_args = args;
}

namespace {

void ApplyLogoSwitch(LONG code) {
    if (code == kCmdNoLogo) g_app.flags = (g_app.flags & ~kAppShowSplash) | kAppSplashFixed;
    if (code == kCmdLogo) g_app.flags |= kAppShowSplash | kAppSplashFixed;
}

// A switch the program accepts but does not carry out: said so, not silently dropped.
void ReportUnsupported(const CommandLineEntry& e) {
    KwMsgBox(g_app.frame, MB_ICONEXCLAMATION | MB_OK, "The command line option %s%s%s is not supported and was ignored.",
             e.code == kCmdResponse ? "" : "/", SwitchName(e.code), e.code == kCmdResponse && e.argument ? e.argument : "");
}

// One batch from `at`: runs its entries up to the next separator and opens its files.
HRESULT RunCommandBatch(const std::vector<CommandLineEntry>& entries, size_t* at) {
    HRESULT result = 1;
    OpenList* list = nullptr;
    size_t i = *at;
    for (; i < entries.size() && entries[i].code != 0; ++i) {
        const CommandLineEntry& e = entries[i];
        switch (e.code) {
            case kCmdNoWindow:
                g_app.flags |= kAppNoWindow;
                break;
            case kCmdNoLogo:
            case kCmdLogo:
                ApplyLogoSwitch(e.code);
                break;
            case kCmdExit:
                g_app.flags |= kAppExitSwitch;
                break;
            case kCmdOpen: {
                // The long name of a path of any length: Linux paths pass 260 bytes freely.
                std::string path(e.argument);
                std::vector<char> buffer(path.size() + 4096);
                const DWORD n = KwGetLongPathName(e.argument, buffer.data(), static_cast<DWORD>(buffer.size()));
                if (n > 0 && n < buffer.size()) path.assign(buffer.data(), n);
                result = OpenList_AddFile(&list, path.c_str());
                break;
            }
            default:
                ReportUnsupported(e);
                break;
        }
        if (FAILED(result)) break;
    }
    if (list) {
        if (!list->entries.empty()) OpenList_OpenEntries(list);
        OpenList_Free(list);
    }
    if (i < entries.size() && entries[i].code == 0) ++i;  // past the separator
    if (i == *at) return E_UNEXPECTED;
    *at = i;
    return result;
}

}  // namespace

void App_ReadStartupSwitches(const std::vector<std::string>& args) {
    if (args.size() < 2) return;
    std::vector<const char*> tokens = Pointers(args);
    std::vector<CommandLineEntry> entries;
    if (App_ParseCommandLine(&entries, tokens.data(), 1, static_cast<int>(args.size())) != S_OK) return;
    for (const CommandLineEntry& e : entries) {
        ApplyLogoSwitch(e.code);
        if (e.code == kCmdExit) g_app.flags |= kAppExitSwitch;
    }
}

HRESULT App_ProcessCommandLine(const std::vector<std::string>& args, int first) {
    if (static_cast<int>(args.size()) <= first) return 1;
    std::vector<const char*> tokens = Pointers(args);
    std::vector<CommandLineEntry> parsed;
    HRESULT hr = App_ParseCommandLine(&parsed, tokens.data(), first, static_cast<int>(args.size()));
    if (hr != S_OK) return FAILED(hr) ? hr : 1;
    // Files after a SAVEAS or RENDERAS start a new batch.
    std::vector<CommandLineEntry> entries;
    bool afterOutput = false;
    for (const CommandLineEntry& e : parsed) {
        if (e.code == 0) return E_UNEXPECTED;
        if (e.code == kCmdOpen && afterOutput) {
            entries.push_back(CommandLineEntry{0, FALSE, nullptr});
            afterOutput = false;
        }
        if (e.code == kCmdSaveAs || e.code == kCmdRenderAs) afterOutput = true;
        entries.push_back(e);
    }
    HRESULT result = 1;
    for (size_t at = 0; at < entries.size();) {
        result = RunCommandBatch(entries, &at);
        if (FAILED(result)) break;
    }
    return result;
}
