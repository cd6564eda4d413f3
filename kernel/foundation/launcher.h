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
// Tests: programs started without waiting are waited for too, so their effects are there.
void SetRunSynchronouslyForTest(bool on);

}  // namespace kwf
