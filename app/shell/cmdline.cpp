// The command line: the tokenizer of a command-line text, the switch table, the parser and
// the two passes over the program's arguments (start-up switches before the frame exists;
// switches and files once it has started).
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <unistd.h>

#include "app/project/document/projsave.h"
#include "app/project/media/bgops.h"
#include "app/project/model/currentproject.h"
#include "app/project/model/project.h"
#include "app/project/model/tempomap.h"
#include "app/shell/frame.h"
#include "app/shell/shell.h"
#include "app/shell/openlist.h"
#include "app/shell/renderas.h"
#include "app/shell/standins.h"
#include "app/trackview/busrows/busrows.h"
#include "app/trackview/trackview.h"
#include "app/trackview/tvruler.h"
#include "kernel/foundation/kwstring.h"
#include "kernel/foundation/msgbox.h"
#include "kernel/media/chunks/summary.h"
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
        "  /SAVEAS file       save the project the files before it opened as this file\n"
        "  /RENDERAS file     render that project to this file; its extension picks the file\n"
        "                     type, written with the type's first template\n"
        "  /TIMESELECT start,end\n"
        "                     select that time (a render renders only it)\n"
        "  /TIMEFORMAT:format how /TIMESELECT is written: SEC (the default), SAMPLES, TIME,\n"
        "                     FRAMES, MEASURES, BEATS, SMPTE, SMPTE25, SMPTE24, SMPTEDROP, CD\n"
        "  @file              read more of the command line from a text file\n"
        "  With /SAVEAS or /RENDERAS the program ends when the line is done; its exit status\n"
        "  is 0 when everything was written.\n"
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

// What the output switches of a line did: whether there were any (the program then ends
// when the line is done) and whether one failed (the exit status says so).
struct OutputRun {
    bool any = false;
    bool failed = false;
};
OutputRun g_output;

// A failure of an output switch, on the terminal that started the program: a box would hold
// up a line that runs unattended.
void OutputFailed(const CommandLineEntry& e, const char* why) {
    g_output.failed = true;
    std::fprintf(stderr, "trel40: /%s %s: %s\n", SwitchName(e.code), e.argument ? e.argument : "", why);
}

// The time formats /TIMEFORMAT names, as the time displays' codes.
struct TimeFormatName {
    const char* name;
    DWORD code;
};
constexpr TimeFormatName kTimeFormats[] = {
    {"SAMPLES", 0},  {"TIME", 1},      {"SEC", 2},        {"SECONDS", 2},   {"FRAMES", 4},  {"MEASURES", 5},
    {"SMPTE", 7},    {"SMPTE30", 7},   {"SMPTE2997", 6},  {"SMPTEDROP", 8}, {"SMPTE25", 9}, {"SMPTE24", 10},
    {"BEATS", 14},   {"CD", 17},
};

// The switches that act on the project a batch opened, in the order given.
struct BatchActions {
    DWORD timeFormat = 2;      // seconds until /TIMEFORMAT says otherwise
    bool haveRange = false;
    LONGLONG start = 0, end = 0;  // 100 ns
};

bool ParseTime(const char* text, DWORD code, tKWPROJECT* p, LONGLONG* time) {
    AppPosFormat format = *Project_GetPosFormat(p);
    format.format = code;
    // The typed position without the ruler's offset: a line names project time.
    format.reserved[0] = format.reserved[2] = 0;
    const char* t = KwSkipSpaces(text);
    if (!*t) return false;
    return RulerText_Parse(t, &format, time) != 0 && *time >= 0;
}

// "start,end" in the batch's time format: the main view's selection and a render's range.
void ApplyTimeSelect(const CommandLineEntry& e, BatchActions* a) {
    tKWPROJECT* p = Project_GetCurrent();
    const char* comma = e.argument ? std::strchr(e.argument, ',') : nullptr;
    if (!p || !comma) {
        OutputFailed(e, "not a range: give start,end");
        return;
    }
    const std::string first(e.argument, size_t(comma - e.argument));
    LONGLONG start = 0, end = 0;
    if (!ParseTime(first.c_str(), a->timeFormat, p, &start) || !ParseTime(comma + 1, a->timeFormat, p, &end) ||
        end <= start) {
        OutputFailed(e, "not a range: give start,end with end after start");
        return;
    }
    a->haveRange = true;
    a->start = start;
    a->end = end;
    LONGLONG startTicks = 0, endTicks = 0;
    if (TrackViewWnd* view = TrackView_GetMainView();
        view && SUCCEEDED(TempoMap_TimeToTicks(&p->tempoMap, start, &startTicks)) &&
        SUCCEEDED(TempoMap_TimeToTicks(&p->tempoMap, end, &endTicks)))
        TrackView_SetSelection(view, startTicks, endTicks - startTicks, 0);
}

void ApplyTimeFormat(const CommandLineEntry& e, BatchActions* a) {
    for (const TimeFormatName& f : kTimeFormats)
        if (e.argument && lstrcmpiA(f.name, e.argument) == 0) {
            a->timeFormat = f.code;
            return;
        }
    OutputFailed(e, "unknown time format");
}

// A file the line names for writing, made absolute against the folder the program started in
// (the job that writes it runs elsewhere).
std::string OutputPath(const char* path) {
    if (!path || path[0] == '/') return path ? path : "";
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

void ApplySaveAs(const CommandLineEntry& e) {
    tKWPROJECT* p = Project_GetCurrent();
    if (!p) {
        OutputFailed(e, "no project is open");
        return;
    }
    const std::string path = OutputPath(e.argument);
    const HRESULT hr = Save_SaveProject(p, path.c_str(), FALSE, FALSE);
    BgOps_WaitUntilIdle();
    if (hr != S_OK || Save_GetLastResult() != S_OK) OutputFailed(e, "the project could not be saved there");
}

void ApplyRenderAs(const CommandLineEntry& e, const BatchActions& a) {
    if (!Project_GetCurrent()) {
        OutputFailed(e, "no project is open");
        return;
    }
    RenderRequest r{};
    const std::string path = OutputPath(e.argument);
    if (path.empty() || path.size() >= sizeof r.path) {
        OutputFailed(e, "the name is too long");
        return;
    }
    // No type or template named: the type from the extension, with its first template.
    KwStrCopyN(r.path, path.c_str(), int(sizeof r.path));
    if (a.haveRange) {
        r.start = a.start;
        r.length = a.end - a.start;
    }
    const HRESULT hr = Render_QueueRequest(&r);
    KwSummary_Free(&r.summary);
    if (FAILED(hr)) {
        OutputFailed(e, "the render could not start");
        return;
    }
    BgOps_WaitUntilIdle();
    if (BgOps_GetLastOutcome() != 0) OutputFailed(e, "nothing was rendered (no file type writes that extension, "
                                                     "nothing to render, or the file could not be written)");
}

// One batch from `at`: runs its entries up to the next separator and opens its files; the
// switches that act on a project then act on the one the files opened, in their order.
HRESULT RunCommandBatch(const std::vector<CommandLineEntry>& entries, size_t* at) {
    HRESULT result = 1;
    OpenList* list = nullptr;
    std::vector<const CommandLineEntry*> actions;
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
                actions.push_back(&e);
                break;
        }
        if (FAILED(result)) break;
    }
    if (list) {
        if (!list->entries.empty()) OpenList_OpenEntries(list);
        OpenList_Free(list);
    }
    if (!actions.empty() && !FAILED(result)) {
        // The files are open (their loads done, the project's length and views brought up to
        // date) before anything acts on the project.
        BgOps_WaitUntilIdle();
        App_FlushUiChangesForced();
        if (tKWPROJECT* p = Project_GetCurrent()) Project_UpdateLength(p, TRUE);
        BatchActions state;
        for (const CommandLineEntry* e : actions) {
            // After a failure the batch writes nothing more: a range that did not read must not
            // render the whole song in its place.
            if (g_output.failed) break;
            switch (e->code) {
                case kCmdTimeFormat: ApplyTimeFormat(*e, &state); break;
                case kCmdTimeSelect: ApplyTimeSelect(*e, &state); break;
                case kCmdSaveAs: ApplySaveAs(*e); break;
                case kCmdRenderAs: ApplyRenderAs(*e, state); break;
                default: break;
            }
        }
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

namespace {

constexpr int kResponseDepth = 8;                 // @file inside @file, at most this deep
constexpr long kResponseFileMax = 256 * 1024;     // a command line, not a document

// The entries of a response file ("@file"): its text tokenized as a command line, its own
// "@" entries read in their turn. The token blocks stay alive in `blocks` while the entries
// point into them.
HRESULT ExpandResponseFile(const char* path, int depth, std::vector<CommandLineEntry>* out,
                           std::vector<std::unique_ptr<char*, void (*)(char**)>>* blocks) {
    if (depth >= kResponseDepth) return E_INVALIDARG;
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    std::string text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        text.append(buffer, n);
        if (long(text.size()) > kResponseFileMax) {
            std::fclose(f);
            return E_INVALIDARG;
        }
    }
    std::fclose(f);
    // A text file's bytes that are no part of a command line.
    for (char& c : text)
        if (c == 0) c = ' ';
    char** block = App_TokenizeCommandLine(text.c_str());
    if (!block) return S_OK;  // an empty file adds nothing
    blocks->emplace_back(block, [](char** b) { GlobalFree(b); });
    int count = 0;
    while (block[count]) ++count;
    std::vector<CommandLineEntry> parsed;
    const HRESULT hr = App_ParseCommandLine(&parsed, block, 0, count);
    if (FAILED(hr)) return hr;
    for (const CommandLineEntry& e : parsed) {
        if (e.code == kCmdResponse) {
            const HRESULT inner = ExpandResponseFile(e.argument, depth + 1, out, blocks);
            if (FAILED(inner)) return inner;
        } else {
            out->push_back(e);
        }
    }
    return S_OK;
}

}  // namespace

HRESULT App_ProcessCommandLine(const std::vector<std::string>& args, int first) {
    if (static_cast<int>(args.size()) <= first) return 1;
    std::vector<const char*> tokens = Pointers(args);
    std::vector<CommandLineEntry> parsed;
    HRESULT hr = App_ParseCommandLine(&parsed, tokens.data(), first, static_cast<int>(args.size()));
    if (hr != S_OK) return FAILED(hr) ? hr : 1;
    // Response files read in place.
    std::vector<std::unique_ptr<char*, void (*)(char**)>> blocks;
    std::vector<CommandLineEntry> expanded;
    for (const CommandLineEntry& e : parsed) {
        if (e.code != kCmdResponse) {
            expanded.push_back(e);
            continue;
        }
        hr = ExpandResponseFile(e.argument, 0, &expanded, &blocks);
        if (FAILED(hr)) return hr;
    }
    // A file after a SAVEAS or RENDERAS starts a new batch when the batch opened files already:
    // "a.trd /SAVEAS b.trd c.trd" saves a.trd's project and then opens c.trd, while
    // "/RENDERAS out.wav song.trd" renders the song it names.
    std::vector<CommandLineEntry> entries;
    bool afterOutput = false, batchHasFile = false;
    for (const CommandLineEntry& e : expanded) {
        if (e.code == 0) return E_UNEXPECTED;
        if (e.code == kCmdOpen && afterOutput && batchHasFile) {
            entries.push_back(CommandLineEntry{0, FALSE, nullptr});
            afterOutput = batchHasFile = false;
        }
        if (e.code == kCmdOpen) batchHasFile = true;
        if (e.code == kCmdSaveAs || e.code == kCmdRenderAs) afterOutput = true;
        entries.push_back(e);
    }
    g_output = OutputRun{};
    for (const CommandLineEntry& e : entries)
        if (e.code == kCmdSaveAs || e.code == kCmdRenderAs) g_output.any = true;
    // A line that writes runs unattended: no progress or completion windows wait for a user,
    // and the user's window layout and preferences stay as they were.
    if (g_output.any) g_app.flags |= kAppNoWindow;
    HRESULT result = 1;
    for (size_t at = 0; at < entries.size();) {
        result = RunCommandBatch(entries, &at);
        if (FAILED(result)) break;
    }
    if (FAILED(result)) g_output.failed = true;
    return result;
}

BOOL App_CommandLineWroteOutput(BOOL* failed) {
    if (failed) *failed = g_output.failed ? TRUE : FALSE;
    return g_output.any ? TRUE : FALSE;
}
