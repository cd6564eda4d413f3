// Entry point of the program. The application shell (frame window, message loop, start-up
// sequence) is not built yet; until it is, the program loads the kernel and the platform
// layer, reports the program folder and exits.
#include <cstdio>

#include "app/render/mixer/mixerprops.h"
#include "platform/types.h"

int main() {
    ProjMixer_InstallServices();  // the project model and its files reach the mixer model through this
    std::printf("trel40: the application shell is not built yet; the kernel and platform layer loaded.\n");
    return 0;
}
