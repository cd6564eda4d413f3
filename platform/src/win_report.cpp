// The window report: a text list of the visible windows (handle, class, text, screen
// rectangle, id, parent and owner) so that a program driving this one from outside (an
// end-to-end test with xdotool) knows where to click. VANTOREL_WINDOW_REPORT=<file> makes
// the UI thread rewrite the file whenever the list changed, at most every 100 ms, from its
// message waits; the file is replaced whole (written aside, then renamed), never seen half.
// Load: one walk of the window tree per 100 ms while waiting for messages; nothing when unset.
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/src/win_internal.h"
#include "platform/winsys.h"

namespace kwplat::win {
namespace {

std::string Hex(const void* p) {
    char b[32];
    std::snprintf(b, sizeof b, "%#zx", reinterpret_cast<size_t>(p));
    return b;
}

// Quotes a text on one line: backslash, quote and control characters escaped.
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void Describe(Window* w, int depth, std::string& out) {
    if (!w->created || w->destroying || !ReallyVisible(w)) return;
    const RECT r = ScreenRect(w);
    const POINT c = ClientOrigin(w);
    char nums[200];
    std::snprintf(nums, sizeof nums, " rect=%ld,%ld,%ld,%ld client=%ld,%ld,%ld,%ld id=%ld enabled=%d", long(r.left),
                  long(r.top), long(r.right), long(r.bottom), long(c.x), long(c.y),
                  long(c.x + (w->client.right - w->client.left)), long(c.y + (w->client.bottom - w->client.top)),
                  w->parent ? static_cast<long>(w->id) : 0L, (w->style & WS_DISABLED) ? 0 : 1);
    out += std::string(static_cast<size_t>(depth) * 2, ' ');
    out += "hwnd=" + Hex(w->hwnd) + " parent=" + Hex(w->parent ? w->parent->hwnd : nullptr) +
           " owner=" + Hex(w->owner ? w->owner->hwnd : nullptr) + " class=" + Quoted(w->cls ? w->cls->name : "") +
           " text=" + Quoted(w->text) + nums + "\n";
    for (Window* child : w->children) Describe(child, depth + 1, out);
}

}  // namespace

// Writes the report when VANTOREL_WINDOW_REPORT names a file and the list changed; called
// from the UI thread's message waits.
void MaybeWriteWindowReport() {
    static const char* path = std::getenv("VANTOREL_WINDOW_REPORT");
    if (!path || !*path) return;
    // Only the thread of the windows writes (workers wait for messages too).
    {
        Lock lock(WinLock());
        auto& tops = TopLevels();
        if (tops.empty() || tops.back()->threadId != GetCurrentThreadId()) return;
    }
    static std::mutex busy;
    std::unique_lock<std::mutex> once(busy, std::try_to_lock);
    if (!once.owns_lock()) return;
    static ULONGLONG last = 0;
    static std::string written;
    const ULONGLONG now = GetTickCount64();
    if (last && now - last < 100) return;
    last = now;
    std::string text = WinWindowReport();
    if (text == written) return;
    const std::string aside = std::string(path) + ".part";
    FILE* f = std::fopen(aside.c_str(), "wb");
    if (!f) return;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) == 0 && ok && std::rename(aside.c_str(), path) == 0) written = std::move(text);
}

}  // namespace kwplat::win

namespace kwplat {

std::string WinWindowReport() {
    using namespace kwplat::win;
    std::string out;
    Lock lock(WinLock());
    HWND active = GetActiveWindow();
    HWND focus = FocusWindow();
    out += "active=" + Hex(active) + " focus=" + Hex(focus) + "\n";
    for (Window* top : TopLevels()) Describe(top, 0, out);
    return out;
}

}  // namespace kwplat
