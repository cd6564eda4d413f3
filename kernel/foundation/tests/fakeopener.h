// Test helper: fake desktop programs (xdg-open, xdg-email) on a private PATH that record
// their arguments, one per line, so tests see exactly what would have been opened and never
// start a real browser or mail program.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/foundation/launcher.h"
#include "testing/testenv.h"

class FakeOpeners {
public:
    // exitCode: what the fake programs answer.
    explicit FakeOpeners(const std::vector<std::string>& programs, int exitCode = 0) {
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        dir_ = kwtest::MakeTempDir("fakebin");
        log_ = dir_ + "/calls.log";
        for (const std::string& p : programs) {
            const std::string file = dir_ + "/" + p;
            std::ofstream(file) << "#!/bin/sh\n{ echo \"" << p
                                << "\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
                                << "echo .; } >> '" << log_ << "'\nexit " << exitCode << "\n";
            chmod(file.c_str(), 0755);
        }
        setenv("PATH", dir_.c_str(), 1);  // nothing real can be found
        kwf::SetRunSynchronouslyForTest(true);
    }
    ~FakeOpeners() {
        setenv("PATH", saved_.c_str(), 1);
        kwf::SetRunSynchronouslyForTest(false);
    }
    // Each call: the program's name and its arguments; the log is emptied.
    std::vector<std::vector<std::string>> Calls() {
        std::vector<std::vector<std::string>> calls;
        std::ifstream in(log_);
        std::string line;
        std::vector<std::string> current;
        while (std::getline(in, line)) {
            if (line == ".") {
                calls.push_back(current);
                current.clear();
            } else {
                current.push_back(line);
            }
        }
        in.close();
        std::remove(log_.c_str());
        return calls;
    }
    const std::string& Dir() const { return dir_; }

private:
    std::string saved_, dir_, log_;
};
