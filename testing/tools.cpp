// The audio tools of the tests (see tools.h): commands through the shell with their output
// dropped or read back; sox-made fixtures.
#include "testing/tools.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace kwtest {

// Runs command lines through the shell and judges them by exit status or by the text they print.
// SoxMake goes through RunTool and quotes its path with Quote, while the options and effects reach
// the shell as they are. FreeDisplay uses no shell and reads the X lock files itself.
bool HaveTool(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string FreeDisplay(int from, int to) {
    for (int n = from; n < to; ++n) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        FILE* f = std::fopen(lock.c_str(), "r");
        if (!f) return ":" + std::to_string(n);
        long pid = 0;
        const bool read = std::fscanf(f, "%ld", &pid) == 1;
        std::fclose(f);
        // Signal 0 only tests whether the process exists. ESRCH alone proves that it has ended;
        // EPERM means it lives under another user, so the number stays taken.
        if (read && pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) return ":" + std::to_string(n);
    }
    return {};
}

bool RunTool(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string ToolOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\r')) out.pop_back();
    return out;
}

std::string Quote(const std::string& path) {
    std::string word = "'";
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote added and the word reopened: a'b becomes 'a'\''b'.
    for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

bool SoxMake(const std::string& path, const std::string& options, const std::string& effects) {
    return RunTool("sox " + options + " " + Quote(path) + " " + effects);
}

}  // namespace kwtest
