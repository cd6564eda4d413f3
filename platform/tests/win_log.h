// A message recorder for window tests: a window procedure that logs (window name, message)
// for the messages a test cares about and passes everything on to DefWindowProcA.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window.h"

namespace wintest {

struct Entry {
    std::string who;
    UINT msg;
    bool operator==(const Entry& o) const { return who == o.who && msg == o.msg; }
};

inline std::mutex g_logLock;
inline std::vector<Entry> g_log;
inline std::map<HWND, std::string> g_names;
inline std::vector<UINT> g_watch;  // empty: log everything

inline LRESULT LoggingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    {
        std::lock_guard<std::mutex> lock(g_logLock);
        bool watched = g_watch.empty();
        for (UINT m : g_watch) watched |= m == msg;
        if (watched) g_log.push_back(Entry{g_names.count(hwnd) ? g_names[hwnd] : "?", msg});
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

inline std::vector<Entry> TakeLog() {
    std::lock_guard<std::mutex> lock(g_logLock);
    std::vector<Entry> out;
    out.swap(g_log);
    return out;
}

inline void Name(HWND hwnd, const std::string& name) {
    std::lock_guard<std::mutex> lock(g_logLock);
    g_names[hwnd] = name;
}

inline void RegisterOnce(const char* name, WNDPROC proc, UINT style = 0, HBRUSH background = nullptr, int extra = 0) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = style;
    wc.lpfnWndProc = proc;
    wc.cbWndExtra = extra;
    wc.hbrBackground = background;
    wc.lpszClassName = name;
    RegisterClassExA(&wc);
}

}  // namespace wintest

inline std::ostream& operator<<(std::ostream& os, const wintest::Entry& e) {
    return os << e.who << ":0x" << std::hex << e.msg << std::dec;
}
