// Runs the independent audio tools (sox, ffmpeg) of the tests with fixed arguments on temp
// paths, and reads back what they print. Tests skip when a tool is not installed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace chunktest {

inline bool HaveTool(const char* name) {
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a shell command built only from fixed text and temp paths; true on exit status 0.
inline bool RunTool(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The command's standard output, trailing white space removed.
inline std::string Output(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\r')) out.pop_back();
    return out;
}

inline std::string Quote(const std::string& path) { return "'" + path + "'"; }

}  // namespace chunktest
