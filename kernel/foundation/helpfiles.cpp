// Help files: finding them (module name with the help extension, language variants by name or
// by a wildcard, the shared help folder of the registry) and opening them with the desktop's
// opener, and the toolbar button under a help request's point. This system has neither help
// engine, so a topic is shown by opening the help file (an HTML help file at the topic's
// anchor); closing the engine has nothing to do.
#include "kernel/foundation/helpfiles.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <string>

#include "kernel/foundation/kernelstrings.h"
#include "kernel/foundation/lang.h"
#include "kernel/foundation/launcher.h"
#include "kernel/foundation/paths.h"
#include "platform/commctrl.h"
#include "platform/files.h"
#include "platform/gdi.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/window.h"

namespace {

constexpr int kWork = 260;  // the work buffer of the language search, as the file names allow

// Guards both entries of g_paths. It is held only while a path is copied in or out, so a reader
// gets a whole path and no file or opener work runs under it.
std::mutex g_pathsLock;
// Indexed directly by help kind (0 or 1), so each user checks the kind first. A stored path is cut
// at 259 bytes.
char g_paths[2][kWork] = {};

// Copies as much as fits and always ends the text: "deutsch" into 4 bytes gives "deu". A null
// buffer or a size below 1 is left alone, so the path builders below can pass their arguments on
// unchecked.
void CopyCut(char* buffer, int size, const std::string& text) {
    if (!buffer || size <= 0) return;
    const size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Null for an unknown kind, which WithExtension takes as "leave the path as it is".
const char* ExtensionOf(int kind) {
    return kind == KWHELP_WINHELP ? ".hlp" : kind == KWHELP_HTMLHELP ? ".chm" : nullptr;
}

// The position of the extension's dot in a path (after the last folder separator), or npos.
size_t DotOf(const std::string& path) {
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    // A dot inside a folder name is no extension: in "/opt/app.d/trel" the dot is at 8 and the
    // last slash at 10, so the answer is npos.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string::npos;
    return dot;
}

// Swaps the last extension, or appends one where there is none: "/opt/trel.so" and "/opt/trel"
// both become "/opt/trel.chm", while "libfx.so.2" becomes "libfx.so.chm".
std::string WithExtension(const std::string& path, const char* extension) {
    if (!extension) return path;
    const size_t dot = DotOf(path);
    return (dot == std::string::npos ? path : path.substr(0, dot)) + extension;
}

// A null module means the program's own file. The answer is empty when the name cannot be read.
std::string ModuleFile(HMODULE module) {
    char name[4096] = {};
    const DWORD n = GetModuleFileNameA(module, name, sizeof name);
    return n ? std::string(name, n) : std::string();
}

std::string BaseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// stat follows links, so a link to a folder counts; any failure of stat reads as "no folder".
bool FolderExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Empty until start-up has set the kernel's language handle. The variant search refuses an empty
// abbreviation, so paths then stay untranslated.
std::string KernelLanguage() {
    char abbrev[8] = {};
    if (!kwf::KernelLang() || !KwLang_GetLangAbbrev(kwf::KernelLang(), abbrev, sizeof abbrev)) return {};
    return abbrev;
}

// The path, or its variant in the kernel's language.
std::string Localised(const std::string& path) {
    // Left unfilled when the search answers 0, so it may be read only after a positive answer.
    char variant[kWork];
    if (KwHelp_FindLanguageHelpFile(path.c_str(), KernelLanguage().c_str(), variant, sizeof variant) > 0)
        return variant;
    return path;
}

// On success the folder ends with a slash, so callers append a bare file name directly. On failure
// the caller's string is not touched.
bool SharedFolder(std::string* folder) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Vantorel\\Shared Information", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char buffer[kWork] = {};
    // One byte less than the buffer is offered: a registry value may be stored without its
    // terminator, and the last zero byte then ends the text.
    DWORD size = sizeof buffer - 1, type = 0;
    const LONG r = RegQueryValueExA(key, "HelpFolder", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || !buffer[0]) return false;
    std::string f = buffer;
    if (!FolderExists(f)) return false;
    // back() needs a non-empty string, which the check of buffer[0] above has ensured.
    if (f.back() != '/') f += '/';
    *folder = f;
    return true;
}

// A file given by the caller wins, even an empty one; only a null falls back to the path stored
// for the kind. Other kinds give an empty path, which the callers treat as "no help".
std::string HelpPathOf(int kind, const char* file) {
    if (file) return file;
    if (kind != KWHELP_WINHELP && kind != KWHELP_HTMLHELP) return {};
    std::lock_guard<std::mutex> lock(g_pathsLock);
    // The returned string is built while the lock is still held, so it is a private copy.
    return g_paths[kind];
}

// Only the text is folded to lower case, so `end` must be given in lower case. Folding covers A to
// Z and does not depend on the locale.
bool EndsWithNoCase(const std::string& text, const char* end) {
    const size_t n = std::strlen(end);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char a = text[text.size() - n + i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != end[i]) return false;
    }
    return true;
}

// Opens the help file at a topic with the desktop's opener; 1 when it was started.
INT_PTR OpenHelp(const std::string& file, DWORD_PTR topic) {
    const std::string opener = kwf::FindProgram("xdg-open");
    if (opener.empty() || file.empty()) return 0;
    // The file URL built below needs an absolute path.
    std::string target = kwf::AbsolutePath(file.c_str());
    // Only an HTML page can take an anchor: topic 42 adds "#42" to its URL. Other files, and topic
    // 0, open by plain path at their start.
    if (topic && (EndsWithNoCase(target, ".html") || EndsWithNoCase(target, ".htm")))
        target = "file://" + kwf::UrlEscape(target, true) + "#" + std::to_string(topic);
    return kwf::RunOpener(opener, {"xdg-open", target}) == 0 ? 1 : 0;
}

}  // namespace

// Tries the exact abbreviation first, then a wildcard for its sub-languages. With "deu",
// "/h/trel40k.chm" is looked for as "/h/trel40kdeu.chm". `out` is written only when a variant is
// found.
int KwHelp_FindLanguageHelpFile(const char* path, const char* abbreviation, char* out, int size) {
    if (!path || !abbreviation || !*abbreviation || !out || size <= 0) return 0;
    if (strcasecmp(abbreviation, "enu") == 0) return 0;
    const std::string p = path;
    // The 1 is for the terminator: with a three-letter abbreviation a path of 256 bytes just fits
    // (256 + 3 + 1 = 260), and one of 257 is refused.
    if (p.size() + std::strlen(abbreviation) + 1 > static_cast<size_t>(kWork)) return 0;
    const size_t dot = DotOf(p);
    const std::string stem = dot == std::string::npos ? p : p.substr(0, dot);
    const std::string ext = dot == std::string::npos ? std::string() : p.substr(dot);
    std::string variant = stem + abbreviation + ext;
    if (!KwDoesFileExist(variant.c_str())) {
        // Any sub-language of the same language: "trel40kde*.chm".
        const std::string pattern = stem + std::string(abbreviation, std::strlen(abbreviation) - 1) + "*" + ext;
        WIN32_FIND_DATAA found{};
        HANDLE find = FindFirstFileA(pattern.c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return 0;
        // Only the first match is used, and its name is already in `found`, so the search can end
        // here.
        FindClose(find);
        const size_t slash = p.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
        // The search reports a bare file name, so the folder of the original path goes back in
        // front.
        variant = folder + found.cFileName;
        // The wildcard can match a name longer than the abbreviation allowed for above, so the
        // length is checked again.
        if (variant.size() + 1 > static_cast<size_t>(kWork)) return 0;
    }
    CopyCut(out, size, variant);
    // Measured after the copy, so a variant cut to fit reports its cut length.
    return static_cast<int>(std::strlen(out));
}

// A null path clears the entry; an unknown kind is ignored. The path is stored as given, with no
// language search.
void KwHelp_SetHelpFilePath(int kind, const char* path) {
    if (kind != KWHELP_WINHELP && kind != KWHELP_HTMLHELP) return;
    std::lock_guard<std::mutex> lock(g_pathsLock);
    CopyCut(g_paths[kind], kWork, path ? path : "");
}

void KwHelp_GetHelpFilePath(int kind, char* buffer, int size) {
    if (kind != KWHELP_WINHELP && kind != KWHELP_HTMLHELP) return;
    std::lock_guard<std::mutex> lock(g_pathsLock);
    CopyCut(buffer, size, g_paths[kind]);
}

// Gives the place beside the module whether or not a file is there: "/opt/trel/libfx.so" yields
// "/opt/trel/libfx.chm" for HTML help, or the translated name if that file exists.
void KwHelp_CreateHelpFilePath(int kind, HMODULE module, char* buffer, int size) {
    CopyCut(buffer, size, Localised(WithExtension(ModuleFile(module), ExtensionOf(kind))));
}

// TRUE means that the shared folder exists, not that the help file does; callers who need the file
// must check for it. On FALSE the buffer is unchanged.
BOOL KwHelp_CreateSharedHelpFilePath(int kind, HMODULE module, char* buffer, int size) {
    std::string folder;
    if (!SharedFolder(&folder)) return FALSE;
    CopyCut(buffer, size, Localised(folder + WithExtension(BaseName(ModuleFile(module)), ExtensionOf(kind))));
    return TRUE;
}

// Falls back to the module's folder only when there is no shared folder. A file missing from an
// existing shared folder does not trigger it.
void KwHelp_CreateHelpFilePathEX(int kind, HMODULE module, char* buffer, int size) {
    if (!KwHelp_CreateSharedHelpFilePath(kind, module, buffer, size))
        KwHelp_CreateHelpFilePath(kind, module, buffer, size);
}

// Looks beside the module, then beside the program, and answers TRUE only for a file that exists.
// On FALSE the buffer still holds the last path tried.
BOOL KwHelp_CreateUnsharedHelpFilePath(int kind, HMODULE module, char* buffer, int size) {
    KwHelp_CreateHelpFilePath(kind, module, buffer, size);
    if (buffer && size > 0 && KwDoesFileExist(buffer)) return TRUE;
    // Else beside the program.
    std::string program = ModuleFile(nullptr);
    // Keeps the closing slash. With no slash, npos + 1 wraps to 0 and the folder becomes empty.
    program = program.substr(0, program.rfind('/') + 1);
    const char* ext = kind == KWHELP_HTMLHELP ? ".chm" : ".hlp";
    CopyCut(buffer, size, Localised(program + WithExtension(BaseName(ModuleFile(module)), ext)));
    return buffer && size > 0 && KwDoesFileExist(buffer) ? TRUE : FALSE;
}

// preferShared only sets the order; the other place is tried when the first has no file. On
// failure the buffer is emptied, so a caller never gets a path to a missing file.
int KwHelp_CreatePluginHelpFilePath(int kind, HMODULE module, char* buffer, int size, BOOL preferShared) {
    if (!buffer || size <= 0) return 0;
    if (preferShared) {
        // The existence test is needed as well, since the shared variant answers TRUE for the
        // folder alone.
        if (!KwHelp_CreateSharedHelpFilePath(kind, module, buffer, size) || !KwDoesFileExist(buffer))
            KwHelp_CreateUnsharedHelpFilePath(kind, module, buffer, size);
    } else if (!KwHelp_CreateUnsharedHelpFilePath(kind, module, buffer, size)) {
        // The answer can be ignored: if there is no shared folder the buffer keeps the earlier
        // path, and the check below rejects it.
        KwHelp_CreateSharedHelpFilePath(kind, module, buffer, size);
    }
    if (KwDoesFileExist(buffer)) return 1;
    buffer[0] = '\0';
    return 0;
}

INT_PTR KwHelp_HtmlHelp(HWND, const char* file, UINT command, DWORD_PTR data) {
    if (!file || !*file) return 0;
    switch (command) {
        case KW_HH_DISPLAY_TOPIC:
            // This command's data is not a topic number, so it is dropped and the file opens at
            // its start.
            return OpenHelp(file, 0);
        case KW_HH_HELP_CONTEXT:
            return OpenHelp(file, data);
        case KW_HH_DISPLAY_TEXT_POPUP:
            // KwHelp_ContextPopupHelp passes the topic number as data, so a popup opens the file
            // just as a context topic does.
            return OpenHelp(file, data);
        default:
            return 0;  // closing: no viewer of ours to close
    }
}

// The command must belong to the engine chosen by `kind`. KW_HELP_CONTEXT (1) sent with the HTML
// kind, for instance, reaches the default case of KwHelp_HtmlHelp and opens nothing.
INT_PTR KwHelp_ContextHelp(int kind, HWND window, DWORD_PTR data, UINT command, const char* file) {
    const std::string path = HelpPathOf(kind, file);
    if (kind == KWHELP_WINHELP && (command == 0 || command == KW_HELP_QUIT) && !KwDoesFileExist(path.c_str())) return 0;
    if (path.empty()) return 0;
    if (kind == KWHELP_HTMLHELP) return KwHelp_HtmlHelp(window, path.c_str(), command, data);
    if (kind != KWHELP_WINHELP || command == KW_HELP_QUIT) return 0;
    // Only the two context commands carry a topic in `data`; contents and finder open the file at
    // its start.
    return OpenHelp(path, command == KW_HELP_CONTEXT || command == KW_HELP_CONTEXTPOPUP ? data : 0);
}

// The table holds pairs of control id and topic, ended by an id of 0. With {101, 5001, 102, 0, 0,
// 0}, control 101 shows topic 5001, control 102 shows nothing even if there is a default, and an
// unlisted 103 gets defaultTopic.
INT_PTR KwHelp_ContextPopupHelp(int kind, HWND dialog, DWORD defaultTopic, int controlId, const DWORD* table,
                                const char* file) {
    const std::string path = HelpPathOf(kind, file);
    if (path.empty()) return 0;
    if (kind == KWHELP_WINHELP && !table) return 0;  // closes the engine: nothing of ours is open
    // 0 is the table's end mark and -1 the usual id of static text, so neither names one control.
    if (controlId == 0 || controlId == -1) return 0;
    DWORD topic = defaultTopic;
    for (const DWORD* row = table; row && row[0]; row += 2) {
        // Compared as signed, so a negative id stored in a DWORD row still matches.
        if (static_cast<int>(row[0]) == controlId) {
            topic = row[1];
            break;
        }
    }
    if (!topic) return 0;
    if (kind == KWHELP_WINHELP) return OpenHelp(path, topic);
    return KwHelp_HtmlHelp(dialog, path.c_str(), KW_HH_DISPLAY_TEXT_POPUP, topic);
}

BOOL KwHelp_HitTestToolbar(HWND toolbar, HELPINFO* info) {
    if (!toolbar || !info) return FALSE;
    // Works on a copy, since the request's point must stay in screen coordinates.
    POINT at = info->MousePos;
    if (!ScreenToClient(toolbar, &at)) return FALSE;
    const int count = static_cast<int>(SendMessageA(toolbar, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        RECT r{};
        // A button whose rectangle cannot be had is passed over, and the search goes on with the
        // next.
        if (!SendMessageA(toolbar, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)) ||
            !PtInRect(&r, at))
            continue;
        // The first button that holds the point decides; a separator there means no button.
        TBBUTTON button{};
        if (!SendMessageA(toolbar, TB_GETBUTTON, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&button)) ||
            button.idCommand == 0)
            return FALSE;
        info->iCtrlId = button.idCommand;
        return TRUE;
    }
    return FALSE;
}
