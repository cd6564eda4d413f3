// The probing process: a small program beside the main program that the kernel starts to
// enumerate and probe audio plug-ins, so that a plug-in that crashes or hangs takes only this
// process down. Its name tells the kernel, when it loads, to start with base services only.
// Command line: <progress template id> <channel>, handed to KwPlugIn_Grovel as they stand; or
// --run <library> <function> <arguments...>: a driver plug-in's own probe, function(count,
// arguments) of the library, whose answer is the exit code (127 when it cannot be found).
#include <dlfcn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "kernel/foundation/msgbox.h"
#include "kernel/plugins/pluginlist.h"
#include "platform/winsys.h"

int main(int argc, char** argv) {
    // Never outlive the program that waits for us.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Without a display nobody can answer a question: take the unattended answers.
    if (std::strcmp(kwplat::WinBackendName(), "headless") == 0) {
        KwMsgBoxSetAppData(nullptr, nullptr, nullptr);
        KwMsgBoxSetNoUIHook(nullptr);
    }
    if (argc >= 4 && std::strcmp(argv[1], "--run") == 0) {
        void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
        auto run = library ? reinterpret_cast<int (*)(int, char**)>(dlsym(library, argv[3])) : nullptr;
        return run ? run(argc - 4, argv + 4) : 127;
    }
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return int(KwPlugIn_Grovel(nullptr, nullptr, line.data(), 0));
}
