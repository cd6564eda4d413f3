// The independent audio tools of the tests (sox, soxi, ffmpeg, ffprobe): whether one is
// installed, running it with fixed arguments on temp paths, reading what it prints, and the
// fixtures that sox makes. Tests skip when a tool they need is not installed.
#pragma once

#include <string>

namespace kwtest {

bool HaveTool(const char* name);

// Runs a command built only from fixed text and temp paths, its output dropped; true on exit
// status 0.
bool RunTool(const std::string& command);

// The command's standard output, trailing white space removed; its errors dropped.
std::string ToolOutput(const std::string& command);

// A path as one shell word.
std::string Quote(const std::string& path);

// Makes an audio file with sox: "sox <options> <path> <effects>". options are sox's input and
// output options ("-n -r 44100 -c 2 -b 16" for a signal made by synth), effects what follows
// the output ("synth 0.5 sine 440"). False when sox is missing or fails.
bool SoxMake(const std::string& path, const std::string& options, const std::string& effects);

// The first X display number in [from, to) that a virtual display may take, as ":N"; empty
// when there is none. A number whose lock names a process that has ended is free: the server
// that starts there takes the stale lock over, so killed servers never use up the range.
std::string FreeDisplay(int from, int to);

}  // namespace kwtest
