// Entry point of the program: hands the arguments to an instance that already runs, or starts
// the application shell (splash, frame, main loop) and returns its exit code.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/shell/instance.h"
#include "app/shell/shell.h"
#include "platform/module.h"

namespace {

void PrintUsage() {
    std::fputs(
        "Usage: trel40 [switches] [files...]\n"
        "\n"
        "Opens the program's window and the files given (project files open as the project).\n"
        "When the program already runs, the files are handed to it and this start ends.\n"
        "\n"
        "  /NOWINDOW       save no window layout or preferences at exit, ask no save question\n"
        "  /NOLOGO /LOGO   hide or show the splash picture\n"
        "  /OPEN file      open a file (the same as naming it)\n"
        "  /EXIT           leave the window up without opening any file\n"
        "  --help          show this text and exit\n",
        stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            PrintUsage();
            return 0;
        }
    }
    if (App_HandOffToRunningInstance(args)) return 0;
    return App_WinMain(GetModuleHandleA(nullptr), args, SW_SHOWDEFAULT);
}
