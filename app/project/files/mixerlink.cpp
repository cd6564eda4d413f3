// The mixer model's table for the project file code.
#include "app/project/files/mixerlink.h"
#include "kernel/foundation/installcheck.h"

namespace {
const tKWFILEMIXERSERVICES* g_services = nullptr;
}  // namespace

void ProjFile_InstallMixerServices(const tKWFILEMIXERSERVICES* services) {
    g_services = services;
}
KW_INSTALL_TABLE("project file's mixer", g_services);

const tKWFILEMIXERSERVICES* ProjFile_GetMixerServices() {
    return g_services;
}
