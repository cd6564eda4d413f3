// Handing a task to one of the user's own programs (the desktop's opener, its mail composer):
// found on PATH, started with an argument vector and never through a shell, so no file name,
// address or subject can change what runs. Also the shared settings of the maker's services.
// Any thread; a started program is reaped in the background unless the caller waits.
#pragma once

#include <string>
#include <vector>

#include "kernel/foundation/kwbase.h"

namespace kwf {

// The full path of a program found on PATH, or "" when it is not there.
std::string FindProgram(const char* name);
// Starts the program with these arguments (argv[0] is its name). wait: returns its exit code
// (-1 when it could not run or ended abnormally); otherwise 0 once started, -1 when it could not.
int RunProgram(const std::string& path, const std::vector<std::string>& args, bool wait);
// A path made absolute against the current folder (an opener must not take it for an option).
std::string AbsolutePath(const char* path);
// Escapes a text for a URL query value or a file URL (RFC 3986 unreserved characters kept;
// keepSlash keeps '/').
std::string UrlEscape(const std::string& text, bool keepSlash);
// A string setting of the maker's shared information (per user, else per machine), else the default.
std::string SharedSetting(const char* name, const char* fallback);

// Starts the desktop's opener and waits a few seconds for it to give up: its exit code when it
// ended by then (an opener that finds no handler ends at once with one), 0 when it is still
// running (it opened something and stays with it), -1 when it could not run.
int RunOpener(const std::string& path, const std::vector<std::string>& args);

// What a probing process (one that loads installed plug-in libraries to ask them what they
// are) runs in: its output is added to `logName` in the program's settings folder (started
// over once it passes a megabyte; nowhere when it cannot be written), its standard input is empty, and its home folder is a
// private one removed when this ends, so libraries that print or drop caches into the home
// folder when loaded leave nothing behind. The settings folder, and with it the registry store,
// stays the program's. Made and used on the thread that starts the process.
class ProbeSandbox {
public:
    explicit ProbeSandbox(const char* logName);
    ~ProbeSandbox();
    ProbeSandbox(const ProbeSandbox&) = delete;
    ProbeSandbox& operator=(const ProbeSandbox&) = delete;
    // Adds the output and input to a spawn's actions (after the caller's own descriptors, which
    // must lie below `firstFree`, are placed).
    void AddActions(void* posixSpawnFileActions) const;
    char** Environment() { return envp_.data(); }
    const std::string& LogPath() const { return log_; }

private:
    std::string home_, log_;
    int logFd_ = -1;
    std::vector<std::string> env_;
    std::vector<char*> envp_;
};

// Tests: programs started without waiting are waited for too, so their effects are there.
void SetRunSynchronouslyForTest(bool on);

}  // namespace kwf
