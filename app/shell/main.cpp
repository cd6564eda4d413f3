// Entry point of the program. The application shell (frame window, message loop, start-up
// sequence, the files and switches of the command line) is not built yet; until it is, the
// program loads the kernel and the platform layer, says so and exits. Anything on the command
// line other than --help is refused with the usage text, so that nobody mistakes a file
// argument for one that was opened.
#include <cstdio>
#include <cstring>

#include "app/render/mixer/mixerprops.h"
#include "platform/types.h"

namespace {

// Exit codes: 0 after --help or a plain run, 2 for a command line the program does not take.
constexpr int kExitUsage = 2;

void PrintUsage(std::FILE* to) {
    std::fputs(
        "Usage: trel40 [--help]\n"
        "\n"
        "The application shell is not built yet: trel40 loads the kernel and the platform layer\n"
        "and exits. It opens no files and takes no other options yet.\n"
        "\n"
        "  --help   show this text and exit\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintUsage(stdout);
            return 0;
        }
    }
    if (argc > 1) {
        const bool option = argv[1][0] == '-' && argv[1][1] != '\0';
        std::fprintf(stderr, "trel40: %s '%s'\n", option ? "unknown option" : "cannot open files yet:", argv[1]);
        PrintUsage(stderr);
        return kExitUsage;
    }
    ProjMixer_InstallServices();  // the project model and its files reach the mixer model through this
    std::printf("trel40: the application shell is not built yet; the kernel and platform layer loaded.\n");
    return 0;
}
