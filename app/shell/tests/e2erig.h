// Driving the real program from outside as a user does: a virtual X display (Xvfb) of its
// own, the program started on it with a private settings store, the virtual sound card
// writing to a file and the window report (VANTOREL_WINDOW_REPORT) telling where its windows
// are; keys, clicks and drags through xdotool; screenshots with ImageMagick's import.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/tools.h"

namespace e2etest {

inline void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Polls `done` every 100 ms for up to `seconds`.
inline bool WaitFor(double seconds, const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(long(seconds * 1000));
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        SleepMs(100);
    }
}

// A child process with its own environment additions; ended by its id only.
class Child {
public:
    ~Child() { Kill(); }
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            for (const std::string& e : env) putenv(strdup(e.c_str()));
            if (!log.empty()) {
                if (FILE* f = std::fopen(log.c_str(), "w")) {
                    dup2(fileno(f), 1);
                    dup2(fileno(f), 2);
                }
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        return true;
    }
    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            status_ = status;
            pid_ = -1;
            return false;
        }
        return r == 0;
    }
    // Waits for the end; false when it did not come in time.
    bool WaitExit(double seconds) { return WaitFor(seconds, [this] { return !Running(); }); }
    void Signal(int sig) {
        if (pid_ > 0) kill(pid_, sig);
    }
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = status;
        pid_ = -1;
    }
    pid_t Pid() const { return pid_; }
    int Status() const { return status_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
};

// A virtual display on the first free number from 150.
class Display {
public:
    bool Start() {
        for (int n = 150; n < 250; ++n) {
            name_ = kwtest::FreeDisplay(n, n + 1);
            if (name_.empty()) continue;
            if (!xvfb_.Start({"Xvfb", name_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}, "/dev/null"))
                return false;
            if (WaitFor(10, [&] { return Run("xdpyinfo >/dev/null 2>&1"); })) return true;
            xvfb_.Kill();
        }
        return false;
    }
    const std::string& Name() const { return name_; }
    // A command run with this display.
    bool Run(const std::string& command) const {
        return std::system(("DISPLAY=" + name_ + " " + command).c_str()) == 0;
    }
    bool Xdo(const std::string& args) const { return Run("xdotool " + args + " >/dev/null 2>&1"); }
    void Click(int x, int y) const {
        Xdo("mousemove " + std::to_string(x) + " " + std::to_string(y));
        SleepMs(150);
        Xdo("click 1");
        SleepMs(300);
    }
    void Drag(int x0, int y0, int x1, int y1) const {
        Xdo("mousemove " + std::to_string(x0) + " " + std::to_string(y0));
        SleepMs(150);
        Xdo("mousedown 1");
        SleepMs(150);
        const int steps = 10;
        for (int i = 1; i <= steps; ++i) {
            Xdo("mousemove " + std::to_string(x0 + (x1 - x0) * i / steps) + " " + std::to_string(y0 + (y1 - y0) * i / steps));
            SleepMs(60);
        }
        Xdo("mouseup 1");
        SleepMs(400);
    }
    void Key(const std::string& keys) const {
        Xdo("key " + keys);
        SleepMs(300);
    }
    void Type(const std::string& text) const {
        Xdo("type --delay 40 " + kwtest::Quote(text));
        SleepMs(300);
    }
    bool Screenshot(const std::string& png) const {
        return Run("import -window root " + kwtest::Quote(png) + " >/dev/null 2>&1");
    }

private:
    Child xvfb_;
    std::string name_;
};

// One window of the report.
struct Win {
    int depth = 0;
    std::string hwnd, parent, owner, cls, text;
    long left = 0, top = 0, right = 0, bottom = 0;    // screen
    long cleft = 0, ctop = 0, cright = 0, cbottom = 0;  // client area, screen
    long id = 0;
    bool enabled = true;
    int CenterX() const { return int((left + right) / 2); }
    int CenterY() const { return int((top + bottom) / 2); }
};

inline std::string Unquote(const std::string& line, const std::string& key) {
    const size_t at = line.find(key + "=\"");
    if (at == std::string::npos) return "";
    std::string out;
    for (size_t i = at + key.size() + 2; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') break;
        if (c == '\\' && i + 1 < line.size()) {
            c = line[++i];
            if (c == 'n') c = '\n';
            if (c == 'x' && i + 2 < line.size()) {
                c = char(std::stoi(line.substr(i + 1, 2), nullptr, 16));
                i += 2;
            }
        }
        out += c;
    }
    return out;
}

inline std::string Word(const std::string& line, const std::string& key) {
    const size_t at = line.find(" " + key + "=");
    const size_t start = at == std::string::npos ? (line.rfind(key + "=", 0) == 0 ? 0 : std::string::npos) : at + 1;
    if (start == std::string::npos) return "";
    const size_t from = start + key.size() + 1;
    return line.substr(from, line.find(' ', from) - from);
}

inline std::vector<Win> ReadReport(const std::string& path, std::string* header = nullptr) {
    std::vector<Win> out;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return out;
    if (header) *header = line;
    while (std::getline(in, line)) {
        Win w;
        while (size_t(w.depth) * 2 < line.size() && line[size_t(w.depth) * 2] == ' ') ++w.depth;
        w.hwnd = Word(line, "hwnd");
        w.parent = Word(line, "parent");
        w.owner = Word(line, "owner");
        w.cls = Unquote(line, "class");
        w.text = Unquote(line, "text");
        std::sscanf(Word(line, "rect").c_str(), "%ld,%ld,%ld,%ld", &w.left, &w.top, &w.right, &w.bottom);
        std::sscanf(Word(line, "client").c_str(), "%ld,%ld,%ld,%ld", &w.cleft, &w.ctop, &w.cright, &w.cbottom);
        w.id = std::atol(Word(line, "id").c_str());
        w.enabled = Word(line, "enabled") != "0";
        out.push_back(w);
    }
    return out;
}

inline const Win* Find(const std::vector<Win>& report, const std::function<bool(const Win&)>& match) {
    for (const Win& w : report)
        if (match(w)) return &w;
    return nullptr;
}

inline std::string Describe(const std::vector<Win>& report) {
    std::ostringstream out;
    for (const Win& w : report)
        out << std::string(size_t(w.depth) * 2, ' ') << w.cls << " \"" << w.text << "\" id=" << w.id << " ["
            << w.left << "," << w.top << "," << w.right << "," << w.bottom << "]\n";
    return out.str();
}

// A display for a whole test program, with the back end that shows on it, started before the
// program's environment when it is registered first (its file comes first in the program).
// `*slot` stays null when one of `tools` is missing or the display does not start.
class DisplayEnvironment : public ::testing::Environment {
public:
    DisplayEnvironment(Display** slot, std::vector<std::string> tools) : slot_(slot), tools_(std::move(tools)) {}
    void SetUp() override {
        for (const std::string& tool : tools_)
            if (!kwtest::HaveTool(tool.c_str())) return;
        Display* display = new Display;
        if (!display->Start()) {
            delete display;
            return;
        }
        *slot_ = display;
        setenv("DISPLAY", display->Name().c_str(), 1);
        setenv("VANTOREL_BACKEND", "sdl", 1);
    }
    void TearDown() override {
        delete *slot_;
        *slot_ = nullptr;
    }

private:
    Display** slot_;
    std::vector<std::string> tools_;
};

}  // namespace e2etest
