// Owner: the publishing component's external object. Thread: the UI thread, which waits for
// the mail program's launcher to hand the message over. Load: one message per user request.
#include "kwpublish/mail.h"

#include <errno.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "netshared/kwlog.h"
#include "platform/dialog.h"

// Starts the desktop's mail launcher as a child process and waits for it to exit. KwMapi_SendMail
// loads the binding by walking PATH if it is not loaded yet, builds the argument list, spawns the
// launcher and turns its exit status into a result code. The binding keeps the launcher's path
// between calls until KwMapi_Release clears it.
extern char** environ;

namespace {

void ShowBox(HWND parent, const char* text) {
    MessageBoxA(parent, text, nullptr, MB_OK | MB_ICONERROR);
}

// The mail program's launcher on PATH, or empty.
std::string FindLauncher() {
    const char* path = getenv("PATH");
    if (!path) return {};
    const std::string all = path;
    // Here at may equal the size, so an empty last entry is still visited; end + 1 then passes the
    // size and stops the loop. "/a:/b" gives the ranges 0 to 2 and 3 to 5.
    for (size_t at = 0; at <= all.size();) {
        size_t end = all.find(':', at);
        if (end == std::string::npos) end = all.size();
        std::string dir = all.substr(at, end - at);
        at = end + 1;
        if (dir.empty() || dir[0] != '/') continue;  // never the working folder
        const std::string candidate = dir + "/xdg-email";
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

}  // namespace

void (*KwMapi_ShowError)(HWND parent, const char* text) = ShowBox;

ULONG KwMapi_Load(KwMapi* mapi) {
    if (!mapi) return KWMAIL_FAILURE;
    mapi->launcher = FindLauncher();
    mapi->loaded = !mapi->launcher.empty();
    if (!mapi->loaded) KWNETLOG(KWLOG_ERR, "No mail program launcher (xdg-email) found");
    return mapi->loaded ? KWMAIL_SUCCESS : KWMAIL_FAILURE;
}

void KwMapi_Release(KwMapi* mapi) {
    if (!mapi) return;
    mapi->launcher.clear();
    mapi->loaded = false;
}

ULONG KwMapi_SendMail(KwMapi* mapi, const char* file, const char* to, const char* subject, const char* note,
                      HWND parent) {
    if (!mapi) return KWMAIL_FAILURE;
    ULONG result = mapi->loaded ? KWMAIL_SUCCESS : KwMapi_Load(mapi);
    if (result == KWMAIL_SUCCESS) {
        // Failure is assumed until the child has exited normally with code 0.
        result = KWMAIL_FAILURE;
        const std::string& launcher = mapi->launcher;
        std::vector<std::string> args = {launcher, "--utf8"};
        if (subject) args.insert(args.end(), {"--subject", subject});
        if (note) args.insert(args.end(), {"--body", note});
        if (file && *file) args.insert(args.end(), {"--attach", file});
        if (to && *to && to[0] != '-') args.emplace_back(to);
        std::vector<char*> argv;
        // argv borrows the strings' own memory, so args must not grow or change from here until
        // the spawn has returned.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int err = posix_spawn(&pid, launcher.c_str(), nullptr, nullptr, argv.data(), environ);
        int status = 0;
        if (err == 0) {
            // A signal can interrupt the wait; repeating it collects the child and gives a valid
            // status.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) result = KWMAIL_SUCCESS;
        }
        if (result != KWMAIL_SUCCESS)
            KWNETLOG(KWLOG_ERR, "The mail program launcher failed (spawn %d, status %d)", err, status);
    }
    // A launcher that was not found also gives 2, so that case shows the box as well.
    if (result > KWMAIL_USER_ABORT) KwMapi_ShowError(parent, "Could not launch MAPI E-Mail application.");
    return result;
}
