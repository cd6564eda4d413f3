// The audio tools of the tests (see tools.h): commands through the shell with their output
// dropped or read back; sox-made fixtures.
#include "testing/tools.h"

#include <cstdio>
#include <cstdlib>

namespace kwtest {

bool HaveTool(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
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
    for (char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

bool SoxMake(const std::string& path, const std::string& options, const std::string& effects) {
    return RunTool("sox " + options + " " + Quote(path) + " " + effects);
}

}  // namespace kwtest
