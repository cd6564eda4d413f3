// Stand-ins of the subsystems the shell reaches that are not built yet (see standins.h): video,
// the media explorer and the network components. Nothing else belongs here.
#include "app/shell/standins.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/project/document/projopen.h"
#include "app/project/model/project.h"
#include "app/project/model/shell_services.h"
#include "app/shell/openlist.h"
#include "app/shell/shell.h"
#include "app/trackview/busrows/busrows.h"
#include "kernel/foundation/metric.h"
#include "kernel/foundation/paths.h"
#include "kernel/foundation/uilook.h"
#include "platform/gdi.h"
#include "platform/menu.h"
#include "platform/resource.h"
#include "platform/text.h"

// Every stand-in body sits in a section of its own, so that a check of the program's start-up
// can tell a slot that still points at a stand-in from one that points at the real thing.
#ifndef KW_STANDIN
#define KW_STANDIN __attribute__((section("kw_standins"), noinline))
#endif

namespace {

void Record(const char* name) {
    StandIns_Trace().emplace_back(name);
}

}  // namespace

std::vector<std::string>& StandIns_Trace() {
    static std::vector<std::string> trace;
    return trace;
}

// Replaced by the external video output's device manager.
KW_STANDIN void VideoDrv_CheckDevices() {
    Record("VideoDrv_CheckDevices");
}
// Replaced by the external video output's device manager.
KW_STANDIN void VideoDrv_SetOutputActive(BOOL active) {
    Record(active ? "VideoDrv_SetOutputActive 1" : "VideoDrv_SetOutputActive 0");
}
// Replaced by the external video output's device manager.
KW_STANDIN void VideoDrv_CloseSelected() {
    Record("VideoDrv_CloseSelected");
}

