// The mixer model's table for the project file code.
#include "app/project/files/mixerlink.h"

namespace {
const tKWFILEMIXERSERVICES* g_services = nullptr;
}  // namespace

void ProjFile_InstallMixerServices(const tKWFILEMIXERSERVICES* services) {
    g_services = services;
}

const tKWFILEMIXERSERVICES* ProjFile_GetMixerServices() {
    return g_services;
}
