// Helpers of the archive tests: files on disk, running Info-ZIP with fixed arguments on temp
// paths, comparing folder trees, and a progress object that can cancel after n calls.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/media/archives/archcommon.h"
#include "testing/tools.h"

namespace archtest {

using kwtest::HaveTool;
using kwtest::RunTool;
// What Info-ZIP prints, errors included, as it stands.
inline std::string Output(const std::string& cmd) {
    std::string out;
    // The added redirect folds error output into the same pipe, so a message can be searched
    // wherever the tool prints it. If the command can't be started, the result is an empty string.
    if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}
inline constexpr auto& Q = kwtest::Quote;

inline void WriteFile(const std::string& path, const std::string& data) {
    // The temporary stream closes at the end of this statement, so the data is on disk before a
    // tool or the code under test opens the file.
    std::ofstream(path, std::ios::binary) << data;
}
// A file that can't be opened reads as an empty string, just like an empty file, so a test that
// cares about the difference also needs Exists.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
inline bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a link whose target is gone still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}
inline void MkDir(const std::string& path) {
    ::mkdir(path.c_str(), 0755);
}

// Every file and folder below root: relative path -> contents ("/" for folders).
inline void Walk(const std::string& root, const std::string& rel, std::map<std::string, std::string>& out) {
    // Hidden files are listed too, so a leftover dot file shows up in the tree. If cd fails, ls
    // doesn't run, and a missing root gives the same empty map as an empty folder.
    const std::string cmd = "cd " + Q(root + "/" + rel) + " && ls -A";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return;
    char line[4096];
    std::vector<std::string> names;
    while (fgets(line, sizeof line, p)) {
        std::string n(line);
        while (!n.empty() && n.back() == '\n') n.pop_back();
        names.push_back(n);
    }
    pclose(p);
    // The names are collected and the pipe closed before this loop, so the recursion holds one
    // listing process open at a time, however deep the tree is.
    for (const auto& n : names) {
        const std::string r = rel.empty() ? n : rel + "/" + n;
        struct stat st;
        if (stat((root + "/" + r).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            out[r] = "/";
            Walk(root, r, out);
        } else {
            out[r] = ReadFile(root + "/" + r);
        }
    }
}
inline std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> out;
    Walk(root, "", out);
    return out;
}

// Pseudo-random bytes that deflate only a little, and text that deflates well.
inline std::string Noise(size_t n, unsigned seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; ++i) {
        // The same seed gives the same bytes on each run. Seed 7 becomes 3429651764 after one
        // step, and bits 16 to 23 of that give the first byte, 0x6C. The low bits of such a
        // generator repeat quickly, hence the shift.
        seed = seed * 1103515245u + 12345u;
        s[i] = static_cast<char>(seed >> 16);
    }
    return s;
}
inline std::string Text(size_t n) {
    std::string s;
    while (s.size() < n) s += "loop " + std::to_string(s.size() % 977) + " tempo key\n";
    s.resize(n);
    return s;
}

// Counts calls; cancels from the given SetPos/IsCancelled call on.
class Progress : public IKwProgress {
public:
    explicit Progress(int cancelAfter = -1) : cancelAfter_(cancelAfter) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetRange(DWORD, ULONGLONG total) override {
        ranges++;
        lastTotal = total;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reserved1(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetRange2(ULONGLONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetPos(ULONGLONG done) override {
        // The position is stored before Tick decides, so lastPos also holds the value of a call
        // that is answered with a cancel.
        lastPos = done;
        return Tick();
    }
    HRESULT STDMETHODCALLTYPE IsCancelled() override { return Tick(); }
    HRESULT STDMETHODCALLTYPE Reserved2(DWORD) override { return S_OK; }
    int calls = 0, ranges = 0;
    ULONGLONG lastTotal = 0, lastPos = 0;

private:
    // With a limit of 2, calls 1 and 2 return S_OK, and call 3 and later ones cancel. With the
    // default of -1 the test stops at its first half, so calls stays 0.
    HRESULT Tick() { return (cancelAfter_ >= 0 && ++calls > cancelAfter_) ? KWARC_E_CANCELLED : S_OK; }
    int cancelAfter_;
};

}  // namespace archtest
