// The probing process: a small program beside the main program that the kernel starts to
// enumerate and probe audio plug-ins, so that a plug-in that crashes or hangs takes only this
// process down. Its name tells the kernel, when it loads, to start with base services only.
// Command line: <progress template id> <channel>, handed to KwPlugIn_Grovel as they stand.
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
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return int(KwPlugIn_Grovel(nullptr, nullptr, line.data(), 0));
}
